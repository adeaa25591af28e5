/*
 * Turns the bytes of a text file into one flat vector of strings, three entries for each line that
 * names a module. ReadModuleListFile gathers the bytes, ParseModuleList cuts them at newlines, and
 * ParseModuleLine pulls the quoted values out of each piece. The values come through ValueAfter,
 * which carries one search position forward, so the tags have to stand in the order name, version,
 * date.
 */
#include "ModuleList.h"

#include <windows.h>

namespace {

constexpr std::string_view kNameTag = "<Module Name=\"";
constexpr std::string_view kVersionTag = "Version=\"";
constexpr std::string_view kDateTag = "ModifiedDate=\"";
// Information.info is a small file; anything larger is not read.
constexpr DWORD kMostBytes = 16u << 20;

std::u16string FromAnsi(std::string_view text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the second call fills the string exactly.
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::u16string out(static_cast<std::size_t>(wide), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), wide);
  return out;
}

// The quoted value after `tag`, searched from `from`; `from` moves past its closing
// quote. False, `from` unchanged, when the tag or the closing quote is missing.
bool ValueAfter(std::string_view line, std::string_view tag, std::size_t& from, std::string_view& value) {
  const std::size_t at = line.find(tag, from);
  if (at == std::string_view::npos) return false;
  const std::size_t begin = at + tag.size();
  const std::size_t end = line.find('"', begin);
  if (end == std::string_view::npos) return false;
  value = line.substr(begin, end - begin);
  from = end + 1;
  return true;
}

}  // namespace

void ParseModuleLine(std::string_view line, std::vector<std::u16string>& out) {
  std::size_t from = 0;
  std::string_view name, version, date;
  if (!ValueAfter(line, kNameTag, from, name)) return;
  out.push_back(FromAnsi(name));
  // A missing version leaves `from` just after the name, so the date is still found: a line with
  // name A and date D but no version gives A, an empty string, D.
  out.push_back(ValueAfter(line, kVersionTag, from, version) ? FromAnsi(version) : std::u16string());
  out.push_back(ValueAfter(line, kDateTag, from, date) ? FromAnsi(date) : std::u16string());
}

std::vector<std::u16string> ParseModuleList(std::string_view bytes) {
  std::vector<std::u16string> out;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // On a last line without a newline `end` is npos, and substr then takes all the rest. A
    // carriage return before the newline stays in the piece but lies outside the quoted values.
    ParseModuleLine(bytes.substr(0, end), out);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return out;
}

bool ReadModuleListFile(const std::u16string& path, std::vector<std::u16string>& out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  // A successful read of zero bytes is the end of the file. An empty file therefore gives true
  // with nothing appended.
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (bytes.size() + got > kMostBytes) break;
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  std::vector<std::u16string> read = ParseModuleList(bytes);
  out.insert(out.end(), read.begin(), read.end());
  return true;
}
