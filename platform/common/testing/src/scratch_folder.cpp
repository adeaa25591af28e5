// The scratch folder of the shared test helpers: one mkdtemp folder per object under
// the test runner's temporary folder.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <cstdlib>

#include "platform/testing.h"

namespace platform::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& label) {
  std::string tmpl = (fs::temp_directory_path() / (label + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so the template goes into a writable,
  // null-terminated buffer, and path_ takes the finished name from it.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("ScratchFolder: cannot create " + tmpl);
  path_ = buf.data();
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of a destructor; the error is
  // dropped.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("ScratchFolder: cannot write " + p.string());
  return p.string();
}

std::string ScratchFolder::Read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  // A file that cannot be opened reads as empty; Exists tells a missing file from an empty one.
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ScratchFolder::Exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::path(path_) / name, ec);
}

std::string ScratchFolder::Link(const std::string& name, const std::string& target) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  // The target is stored as given: a relative one resolves from the link's own folder, and it need
  // not exist.
  fs::create_symlink(target, p);
  return p.string();
}

}  // namespace platform::testing
