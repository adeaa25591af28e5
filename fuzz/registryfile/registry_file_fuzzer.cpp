// Feeds arbitrary bytes as a saved registry file to the kernel stand-in's loader. A
// file it accepts must save back to a file that loads to the same text; one it
// refuses must leave the registry as it was. Any crash or overrun is a finding.
#include <ntddk.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "km/io_test.h"

namespace {

namespace io = km::io::test;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream is(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), {});
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("varen-registry-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = Folder() / "input.reg";
  const auto before = Folder() / "before.reg";
  const auto after = Folder() / "after.reg";
  {
    std::ofstream os(input, std::ios::binary | std::ios::trunc);
    os.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  io::ResetRegistry();
  io::SetString(u"\\Registry\\Machine\\SOFTWARE\\Fuzz", u"Kept", u"yes");
  if (!io::SaveRegistry(before)) std::abort();
  if (io::LoadRegistry(input)) {
    if (!io::SaveRegistry(after)) std::abort();
    const std::string saved = ReadAll(after);
    if (!io::LoadRegistry(after) || !io::SaveRegistry(after) || ReadAll(after) != saved) std::abort();
  } else {
    if (!io::SaveRegistry(after) || ReadAll(after) != ReadAll(before)) std::abort();
  }
  return 0;
}
