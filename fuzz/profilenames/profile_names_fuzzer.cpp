// The input's bytes as UTF-16 text (little-endian pairs), taken both as a typed
// profile name and as a profile file path. A name the check accepts must make a file
// name that stays in its folder and keys back to itself; every path operation answers
// a piece of its path in the documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ProfileName.h"
#include "ProfilePaths.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool EndsWith(const std::u16string& s, const std::u16string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void AsName(const std::u16string& typed) {
  const std::u16string name = TrimProfileName(typed);
  Check(typed.find(name) != std::u16string::npos);
  Check(name.empty() || (name.front() != u' ' && name.back() != u' '));
  const ProfileNameCheck verdict = CheckProfileName(name);
  Check((verdict == ProfileNameCheck::kEmpty) == name.empty());
  Check(FoldProfileKey(name).size() == name.size());
  if (verdict != ProfileNameCheck::kOk) return;
  for (char16_t c : name) Check(c >= 0x20 && c != 0x7f && c != u'\\' && c != u'/' && c != u':');
  Check(name.back() != u'.');
  // The saved files stay in the endpoint's folder and key back to the name.
  const std::u16string entry = u"M:\\Profile\\Speaker\\" + name + u".skn";
  Check(ProfileFolderOf(entry) == u"M:\\Profile\\Speaker\\");
  Check(ProfileBaseName(entry) == name);
  Check(ProfileKeyFromPath(entry, false) == JoinProfileKey(u"Speaker", name));
  Check(ProfileCompanionPath(entry) == u"M:\\Profile\\Speaker\\" + name + u".profile");
}

void AsPath(const std::u16string& path) {
  const std::u16string companion = ProfileCompanionPath(path);
  Check(companion.empty() == (path.find(u'.') == std::u16string::npos));
  if (!companion.empty()) Check(EndsWith(companion, u".profile"));
  const std::u16string folder = ProfileFolderOf(path);
  Check(path.compare(0, folder.size(), folder) == 0);
  Check(folder.empty() || folder.back() == u'\\');
  const std::u16string base = ProfileBaseName(path);
  Check(base.find(u'\\') == std::u16string::npos);
  if (!base.empty()) Check(path.find(u'\\' + base + u'.', folder.size() - 1) == folder.size() - 1);
  Check(ProfileCompanionFileName(path) == base + u".profile");
  const std::u16string builtIn = ProfileKeyFromPath(path, true);
  Check(builtIn.empty() == base.empty());
  if (!builtIn.empty()) Check(IsBuiltInProfileKey(builtIn));
  const std::u16string user = ProfileKeyFromPath(path, false);
  if (!user.empty()) Check(EndsWith(user, u"_" + base));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  AsName(text);
  AsPath(text);
  return 0;
}
