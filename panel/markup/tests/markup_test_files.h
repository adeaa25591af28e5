// Scratch files for the reader and parser tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Creates a folder of its own under the system's temporary directory and removes it with its
// contents when the object goes out of scope, so paths from Write and Path are good for the
// object's lifetime.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("varen-markup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(++serial));
    std::filesystem::create_directories(dir_);
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A file of the folder with exactly these bytes; answers its path.
  std::u16string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string; Exists tells it from an empty file.
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::u16string Path(const std::string& name) const {
    const std::string s = (dir_ / name).string();
    return std::u16string(s.begin(), s.end());
  }

 private:
  std::filesystem::path dir_;
};
