// Feeds arbitrary bytes as the file of the win32 layer's registry store. A file it
// takes must, after a change is saved, load again to the same machine (its next save
// gives the same bytes); a file it refuses must be left as it was, byte for byte, and
// the default machine answer. Any crash or overrun is a finding.
#include <unistd.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32_test.h"

namespace {

namespace t = platform::win32::test;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream is(file, std::ios::binary);
  std::ostringstream text;
  text << is.rdbuf();
  return text.str();
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("varen-win32-registry-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// Sets HKCU\Software\Fuzz "Mark" = 1, which saves the store.
void Mark() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    std::abort();
  DWORD one = 1;
  if (RegSetValueExW(key, u"Mark", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) != ERROR_SUCCESS) std::abort();
  RegCloseKey(key);
}

bool DefaultMachine() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fuzz", 0, KEY_READ, &key) == ERROR_SUCCESS ? (RegCloseKey(key), false)
                                                                                                  : true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = Folder() / "registry.txt";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream os(file, std::ios::binary | std::ios::trunc);
    os << input;
  }
  if (t::UseRegistryFile(file)) {
    Mark();
    const std::string saved = ReadAll(file);
    if (!t::UseRegistryFile(file)) std::abort();
    Mark();
    if (ReadAll(file) != saved) std::abort();
  } else {
    if (!DefaultMachine()) std::abort();
    Mark();
    if (ReadAll(file) != input) std::abort();
  }
  t::UseRegistryFile("");
  return 0;
}
