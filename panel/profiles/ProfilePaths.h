// Where profiles live and how the two files of a profile belong together.
//
// A profile is an entry file (base name + ".skn", the markup of its button) and a
// settings file (base name + ".profile") in one folder. Built-in profiles lie in the
// program folder's "profile\default\"; user profiles in the data folder's
// "Profile\<endpoint word>\". The panel keeps every entry under a key: "<name>*" for a
// built-in profile, "<word>_<name>" for a user profile, "UserDefine$" for the
// user-defined entry.
//
// The path operations are pure string functions ("last" is the last occurrence in the
// whole path, folder part included); each answers an empty string when the path lacks
// the backslash or dot it needs, which callers treat as "no such file".
#pragma once

#include <functional>
#include <string>
#include <vector>

class IDriverInstance;

// The path up to its last dot, then ".profile"; empty for an empty path or one
// without a dot.
std::u16string ProfileCompanionPath(const std::u16string& path);
// The path up to and including its last backslash; empty without one.
std::u16string ProfileFolderOf(const std::u16string& path);
// The text between the last backslash and the last dot; empty unless both exist and
// the backslash comes first.
std::u16string ProfileBaseName(const std::u16string& path);
// "<base>*" with the built-in flag; else "<folder word>_<base>", the folder word being
// the name of the file's own folder. Empty when the base name or the folder word
// cannot be had.
std::u16string ProfileKeyFromPath(const std::u16string& path, bool builtIn);
// The base name followed by ".profile", without a folder.
std::u16string ProfileCompanionFileName(const std::u16string& path);
// "<word>_<name>".
std::u16string JoinProfileKey(const std::u16string& word, const std::u16string& name);
// A key holding "*" anywhere is a built-in profile's.
bool IsBuiltInProfileKey(const std::u16string& key);

// The key of the user-defined entry.
inline constexpr char16_t kUserDefineProfileKey[] = u"UserDefine$";
// The entry template, in the built-in profile folder.
inline constexpr char16_t kProfileTemplateName[] = u"UserDefineFormwork.skn";

// The user profile folder of an endpoint word: "<data folder>Profile\<word>\".
std::u16string UserProfileFolder(const std::u16string& dataFolder, const std::u16string& word);
// Creates `folder` (a Windows path, ending in a backslash or not) with every missing
// parent. TRUE when the folder exists afterwards.
bool CreateProfileFolder(const std::u16string& folder);

// Appends to `out` the full paths of the files that `pattern` (a folder and a
// wildcard name, as FindFirstFileW takes it) finds, in the file system's order,
// leaving out every path `exclusions` holds exactly and, when `requireSettings` is
// set, every file without its settings file. Folders that match are not skipped.
// Answers the size `out` had on entry; never clears it.
int FindProfileFiles(std::vector<std::u16string>& out, const std::vector<std::u16string>& exclusions,
                     const std::u16string& pattern, bool requireSettings);

// One listed entry file and its key.
struct ProfileSource {
  std::u16string key;
  std::u16string path;
};

// The endpoint types whose user profile folders are searched, in search order.
inline constexpr int kProfileEndpointTypes[5] = {1, 7, 4, 12, 13};

// The three sources, in the order the profile panel loads them: the built-in
// profiles (settings required), the user profiles of every present endpoint of the
// five types (its folder created first; settings required), and the user-defined
// entry (every other ".skn" of the built-in profile folder, key "UserDefine$"). The
// template is never listed. `builtInFolder` is the program folder's "profile\",
// `dataFolder` the data folder; both end in a backslash. `wordOf` gives an endpoint
// type's word, `present` whether the endpoint of a word is present.
std::vector<ProfileSource> CollectProfileSources(const std::u16string& builtInFolder, const std::u16string& dataFolder,
                                                 const std::function<std::u16string(int)>& wordOf,
                                                 const std::function<bool(const std::u16string&)>& present);
// The same through the driver-access object.
std::vector<ProfileSource> CollectProfileSources(const std::u16string& builtInFolder, const std::u16string& dataFolder,
                                                 IDriverInstance* driver);
