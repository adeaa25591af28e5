/*
 * Derives the names, folders and keys of profile files from their paths and searches the disk for
 * them. The string helpers build on each other: ProfileBaseName supplies the name part of keys and
 * companion names, and FindProfileFiles uses ProfileCompanionPath to test for a settings file.
 * CollectProfileSources runs one search after another into a single path list and turns each newly
 * added stretch into keyed sources.
 */
#include "ProfilePaths.h"

#include <windows.h>

#include "DriverInstance.h"

namespace {

constexpr std::u16string::size_type npos = std::u16string::npos;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::u16string ProfileCompanionPath(const std::u16string& path) {
  const auto dot = path.rfind(u'.');
  if (dot == npos) return {};
  return path.substr(0, dot) + u".profile";
}

std::u16string ProfileFolderOf(const std::u16string& path) {
  const auto slash = path.rfind(u'\\');
  if (slash == npos) return {};
  return path.substr(0, slash + 1);
}

std::u16string ProfileBaseName(const std::u16string& path) {
  const auto slash = path.rfind(u'\\');
  const auto dot = path.rfind(u'.');
  // A last dot inside the folder part, as in "C:\My.Dir\file", means that the file has no
  // extension.
  if (slash == npos || dot == npos || dot < slash) return {};
  // For "C:\P\Rock.skn" the backslash is at 4 and the dot at 9, so 9 - 4 - 1 = 4 characters are
  // taken: "Rock".
  return path.substr(slash + 1, dot - slash - 1);
}

std::u16string ProfileKeyFromPath(const std::u16string& path, bool builtIn) {
  const std::u16string base = ProfileBaseName(path);
  if (base.empty()) return {};
  if (builtIn) return base + u"*";
  // A non-empty base name proves that a backslash exists, so this rfind cannot fail.
  // "D:\Data\Profile\Speaker\Rock.skn" gives the folder "D:\Data\Profile\Speaker" and the key
  // "Speaker_Rock".
  const std::u16string folder = path.substr(0, path.rfind(u'\\'));
  const auto slash = folder.rfind(u'\\');
  if (slash == npos) return {};
  return JoinProfileKey(folder.substr(slash + 1), base);
}

// Never empty: a path without a usable base name gives just ".profile".
std::u16string ProfileCompanionFileName(const std::u16string& path) { return ProfileBaseName(path) + u".profile"; }

std::u16string JoinProfileKey(const std::u16string& word, const std::u16string& name) { return word + u"_" + name; }

bool IsBuiltInProfileKey(const std::u16string& key) { return key.find(u'*') != npos; }

std::u16string UserProfileFolder(const std::u16string& dataFolder, const std::u16string& word) {
  return dataFolder + u"Profile\\" + word + u"\\";
}

bool CreateProfileFolder(const std::u16string& folder) {
  if (folder.empty()) return false;
  // Every prefix that ends before a separator, then the whole path: a parent that
  // exists already refuses with ERROR_ALREADY_EXISTS, which is fine.
  for (std::u16string::size_type i = 1; i <= folder.size(); ++i) {
    // For "C:\Data\Profile\" the prefixes are "C:", "C:\Data", "C:\Data\Profile" and finally the
    // whole path.
    if (i < folder.size() && !IsSeparator(folder[i])) continue;
    const std::u16string prefix = folder.substr(0, i);
    if (prefix.size() == 2 && prefix[1] == u':') continue;  // the drive itself
    if (!IsFolder(prefix)) CreateDirectoryW(prefix.c_str(), nullptr);
  }
  // The outcome is judged by this last test alone; failures of single CreateDirectoryW calls are
  // not tracked.
  return IsFolder(folder);
}

int FindProfileFiles(std::vector<std::u16string>& out, const std::vector<std::u16string>& exclusions,
                     const std::u16string& pattern, bool requireSettings) {
  // Where this search's results start, so a caller sharing one list between searches can pick out
  // the new ones.
  const int first = static_cast<int>(out.size());
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return first;
  // The search reports bare file names, so the pattern's folder is put back in front of each.
  const std::u16string folder = ProfileFolderOf(pattern);
  do {
    const std::u16string path = folder + found.cFileName;
    bool excluded = false;
    for (const std::u16string& e : exclusions) excluded = excluded || e == path;
    // In a do-while loop, continue goes to the FindNextFileW condition, so the search still
    // advances.
    if (excluded) continue;
    bool listed = !requireSettings;
    if (requireSettings) {
      const std::u16string companion = ProfileCompanionPath(path);
      WIN32_FIND_DATAW settings{};
      // The search serves only as an existence test, but a handle it opens must still be closed.
      HANDLE second = companion.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(companion.c_str(), &settings);
      if (second != INVALID_HANDLE_VALUE) {
        listed = true;
        FindClose(second);
      }
    }
    if (listed) out.push_back(path);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return first;
}

std::vector<ProfileSource> CollectProfileSources(const std::u16string& builtInFolder, const std::u16string& dataFolder,
                                                 const std::function<std::u16string(int)>& wordOf,
                                                 const std::function<bool(const std::u16string&)>& present) {
  std::vector<ProfileSource> sources;
  // The template lies directly in the built-in folder, so this matters for the last search, whose
  // pattern would match it.
  const std::vector<std::u16string> exclusions{builtInFolder + kProfileTemplateName};
  std::vector<std::u16string> paths;
  // Turns only the paths from index `from` onwards into sources. If the first search adds three
  // paths, the next one answers 3 and the earlier ones are not taken twice.
  auto take = [&](int from, auto keyOf) {
    for (std::size_t i = static_cast<std::size_t>(from); i < paths.size(); ++i)
      sources.push_back({keyOf(paths[i]), paths[i]});
  };
  take(FindProfileFiles(paths, exclusions, builtInFolder + u"default\\*.skn", true),
       [](const std::u16string& p) { return ProfileKeyFromPath(p, true); });
  for (int type : kProfileEndpointTypes) {
    // Without both callbacks no endpoint can be resolved, so the user profiles are left out while
    // the other two sources are still collected.
    if (!wordOf || !present) break;
    const std::u16string word = wordOf(type);
    if (word.empty() || !present(word)) continue;
    const std::u16string folder = UserProfileFolder(dataFolder, word);
    CreateProfileFolder(folder);  // a failure leaves a search that finds nothing
    take(FindProfileFiles(paths, exclusions, folder + u"*.skn", true),
         [](const std::u16string& p) { return ProfileKeyFromPath(p, false); });
  }
  // No settings file is needed here, and every file found gets the same key.
  take(FindProfileFiles(paths, exclusions, builtInFolder + u"*.skn", false),
       [](const std::u16string&) { return std::u16string(kUserDefineProfileKey); });
  return sources;
}

std::vector<ProfileSource> CollectProfileSources(const std::u16string& builtInFolder, const std::u16string& dataFolder,
                                                 IDriverInstance* driver) {
  // Null callbacks skip the endpoint loop, so the driver is never touched.
  if (driver == nullptr) return CollectProfileSources(builtInFolder, dataFolder, nullptr, nullptr);
  return CollectProfileSources(
      builtInFolder, dataFolder, [driver](int type) { return driver->EndpointNameFromType(type); },
      [driver](const std::u16string& word) { return driver->GetEndpointState(word.c_str()) != 0; });
}
