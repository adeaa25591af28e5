// Windows paths on the host file system: drive letters mapped to host folders,
// both separators, and a case-insensitive fallback for names that do not exist
// exactly.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <windows.h>

#include "platform/win32_test.h"
#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// Resolves Windows path strings to host paths and back, and answers the path, environment and
// command-line calls of the Windows API. A path is parsed into a drive and clean name parts, then
// walked part by part from the drive's host folder. The overrides in this struct (drive roots,
// current directory, module name, environment) are shared by the API calls and the test setters
// and guarded by its mutex. That mutex is not recursive, and the parser, root lookup and
// environment lookup take it themselves, so they must be called with it released.
struct PathState {
  std::mutex mu;
  std::map<char, std::string> roots;
  std::u16string currentDir;  // empty: the root of C
  std::u16string moduleFileName;
  std::map<std::u16string, std::optional<std::u16string>> env;  // keys upper-cased
};

// The state is allocated once and not freed, so code that runs while static objects are being
// destroyed can still use it.
PathState& P() {
  static PathState* s = new PathState;
  return *s;
}

// An explicit mapping wins; only C has a fallback, first the host environment variable and then
// "/". An empty result means the drive is not mapped, which HostPath turns into a path error.
std::string RootOf(char drive) {
  std::lock_guard lk(P().mu);
  auto it = P().roots.find(drive);
  if (it != P().roots.end()) return it->second;
  if (drive == 'C') {
    const char* env = std::getenv("VAREN_DRIVE_C");
    return env && *env ? env : "/";
  }
  return {};
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// Converts one UTF-16 unit at a time, so the length stays the same. Environment keys and file name
// matching both depend on this folding, so a change here affects both.
std::u16string UpperPath(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

// Separators are not listed because names reach this check already split on them. A colon is
// refused here, so the drive prefix has to be taken off first.
bool BadNameChar(char16_t c, bool wild) {
  if (c < 32) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
      return true;
    case u'*':
    case u'?':
      return !wild;
    default:
      return false;
  }
}

bool Exists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an exact match.
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

// With no parts the result is "C:\", the one form that ends in a backslash; parts "A" and "B" give
// "C:\A\B". The current directory is stored in this form, and ParseWinPath relies on its first two
// characters being the drive and colon.
std::u16string WinPath::ToString() const {
  std::u16string s;
  s.push_back(static_cast<char16_t>(drive));
  s += u":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += u"\\";
    s += parts[i];
  }
  return s;
}

// Picks a base folder from the form of the path, then applies the base's parts and the path's own
// parts to one list, so ".." in the path can climb out of the base. Nothing is looked up on disk.
// `error` is written only on failure, and `wildLast` admits "*" and "?" in the final name alone.
std::optional<WinPath> ParseWinPath(std::u16string_view path, DWORD* error, bool wildLast) {
  auto fail = [&](DWORD e) -> std::optional<WinPath> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == u'?' && IsSep(path[3]))
    path.remove_prefix(4);
  WinPath out;
  std::u16string_view rest = path;
  if (IsSep(path[0]) && path.size() > 1 && IsSep(path[1])) return fail(ERROR_BAD_PATHNAME);  // UNC
  // The test against 0x80 comes before isalpha, which is only defined for values in the unsigned
  // char range.
  bool hasDrive = path.size() >= 2 && path[1] == u':' && path[0] < 0x80 && std::isalpha(static_cast<int>(path[0]));
  std::u16string base;
  if (hasDrive) {
    out.drive = static_cast<char>(std::toupper(static_cast<int>(path[0])));
    rest = path.substr(2);
    if (rest.empty() || !IsSep(rest[0])) {
      // "C:name" is relative to the current directory when that is on the same drive.
      std::u16string cur;
      {
        std::lock_guard lk(P().mu);
        cur = P().currentDir;
      }
      // With the current directory at "C:\A", "C:x" becomes "C:\A\x" but "D:x" becomes "D:\x",
      // since the base stays empty for another drive.
      if (!cur.empty() && static_cast<char>(std::toupper(static_cast<int>(cur[0]))) == out.drive) base = cur;
    }
  } else if (IsSep(path[0])) {
    std::lock_guard lk(P().mu);
    // A path such as "\x" starts at the root of the current drive, so only the drive is taken and
    // the base stays empty.
    if (!P().currentDir.empty()) out.drive = static_cast<char>(std::toupper(static_cast<int>(P().currentDir[0])));
  } else {
    std::lock_guard lk(P().mu);
    base = P().currentDir.empty() ? u"C:\\" : P().currentDir;
  }
  std::vector<std::u16string> parts;
  auto addParts = [&](std::u16string_view s, bool last) -> bool {
    std::size_t i = 0;
    // Empty pieces from doubled or trailing separators fall through without adding a part. The
    // bound includes s.size(), so "a\" ends with an empty last piece; in "a\*\" the star is
    // therefore not last and is refused even with wildcards allowed.
    while (i <= s.size()) {
      std::size_t j = i;
      while (j < s.size() && !IsSep(s[j])) ++j;
      std::u16string comp(s.substr(i, j - i));
      bool isLast = last && j >= s.size();
      if (comp == u"..") {
        // At the root there is nothing to remove, so "C:\..\x" is "C:\x".
        if (!parts.empty()) parts.pop_back();
      } else if (!comp.empty() && comp != u".") {
        // Windows drops trailing dots and spaces of a name.
        while (!comp.empty() && (comp.back() == u'.' || comp.back() == u' ')) comp.pop_back();
        for (char16_t c : comp)
          if (BadNameChar(c, isLast && wildLast)) return false;
        // A name made only of dots and spaces, such as "...", is empty after the trimming and is
        // dropped.
        if (!comp.empty()) parts.push_back(comp);
      }
      i = j + 1;
    }
    return true;
  };
  if (!base.empty()) {
    out.drive = static_cast<char>(std::toupper(static_cast<int>(base[0])));
    // The base is never the last piece of the path, so wildcards are not accepted in it. Skipping
    // two characters removes its "C:".
    if (!addParts(std::u16string_view(base).substr(2), false)) return fail(ERROR_INVALID_NAME);
  }
  if (!addParts(rest, true)) return fail(ERROR_INVALID_NAME);
  out.parts = std::move(parts);
  return out;
}

// Walks the parts from the drive's host folder, trying the exact spelling before reading a
// directory. Success does not mean the file exists: names that are not found are kept as written,
// so the result can be used to create them.
std::optional<std::string> HostPath(const WinPath& path, DWORD* error) {
  std::string cur = RootOf(path.drive);
  if (cur.empty()) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
  bool missing = false;
  for (const auto& part : path.parts) {
    std::string name = Utf16ToUtf8(part);
    std::string exact = (cur == "/" ? "" : cur) + "/" + name;
    // Once one part is missing nothing below it can exist, so the remaining parts are appended
    // without touching the disk.
    if (missing || Exists(exact)) {
      cur = exact;
      continue;
    }
    // Case-insensitive match, first in name order so the choice is repeatable.
    std::vector<std::string> matches;
    // A folder that cannot be opened gives no matches, and the part is then treated as missing.
    if (DIR* d = opendir(cur.c_str())) {
      std::u16string want = UpperPath(part);
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (UpperPath(Utf8ToUtf16(n)) == want) matches.push_back(n);
      }
      closedir(d);
    }
    if (!matches.empty()) {
      // readdir gives no fixed order. For "ReadMe" with both "README" and "readme" present, the
      // byte order of the sort picks "README".
      std::sort(matches.begin(), matches.end());
      cur = (cur == "/" ? "" : cur) + "/" + matches.front();
    } else {
      cur = exact;
      missing = true;
    }
  }
  return cur;
}

std::optional<std::string> HostPath(std::u16string_view path, DWORD* error) {
  auto wp = ParseWinPath(path, error);
  if (!wp) return std::nullopt;
  return HostPath(*wp, error);
}

std::optional<std::u16string> WinPathOfHost(const std::string& host) {
  std::vector<std::pair<char, std::string>> roots;
  {
    std::lock_guard lk(P().mu);
    for (auto& [d, r] : P().roots) roots.emplace_back(d, r);
  }
  if (!P().roots.count('C')) roots.emplace_back('C', RootOf('C'));
  // The longest root that holds the path wins.
  std::sort(roots.begin(), roots.end(), [](auto& a, auto& b) { return a.second.size() > b.second.size(); });
  for (auto& [d, r] : roots) {
    std::string root = r;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The added slash keeps a root from claiming a sibling: "/srv/c" holds "/srv/c/a" but not
    // "/srv/cd".
    if (root == "/" || host == root || host.rfind(root + "/", 0) == 0) {
      std::string rest = root == "/" ? host : host.substr(root.size());
      std::u16string w;
      w.push_back(static_cast<char16_t>(d));
      w += u":";
      for (char16_t c : Utf8ToUtf16(rest)) w.push_back(c == u'/' ? u'\\' : c);
      // A host path equal to the root leaves only "C:", which would mean the current directory of
      // that drive, so the backslash is added.
      if (w.size() == 2) w += u"\\";
      return w;
    }
  }
  return std::nullopt;
}

// Maps errno to a Windows error. `host` matters only for ENOENT, where Windows tells a missing
// file from a missing folder.
DWORD ErrorFromErrno(int err, const std::string& host) {
  switch (err) {
    case ENOENT: {
      if (host.empty()) return ERROR_FILE_NOT_FOUND;
      auto slash = host.find_last_of('/');
      std::string parent = slash == 0 ? "/" : host.substr(0, slash);
      struct stat st;
      // For "/srv/c/a/b.txt" the answer is file-not-found when "/srv/c/a" is a folder, and
      // path-not-found otherwise.
      return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_ACCESS_DENIED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

namespace {
// Copies `s` to a caller's buffer with the Windows size protocol: the length
// without terminator when it fits, else the size needed including it.
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  // For "C:\" a size of 4 copies and returns 3, while a size of 3 returns 4 and leaves the buffer
  // untouched. A null buffer is a pure size query.
  if (s.size() + 1 > size || !buf) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

// Looks in the overrides, then the host environment, then the built-in folders. Overrides and
// built-ins ignore case, but the host is asked with the name exactly as given.
std::optional<std::u16string> EnvLookup(std::u16string_view name) {
  std::u16string key = UpperPath(std::u16string(name));
  {
    std::lock_guard lk(P().mu);
    auto it = P().env.find(key);
    // An entry without a value marks a removed variable; returning it here hides the host's value
    // and the built-in one.
    if (it != P().env.end()) return it->second;
  }
  std::string n = Utf16ToUtf8(name);
  if (const char* v = std::getenv(n.c_str())) return Utf8ToUtf16(v);
  // Windows' well-known folders, on the mapped drive.
  if (key == u"SYSTEMROOT" || key == u"WINDIR") return u"C:\\Windows";
  if (key == u"PROGRAMDATA" || key == u"ALLUSERSPROFILE") return u"C:\\ProgramData";
  if (key == u"PROGRAMFILES") return u"C:\\Program Files";
  if (key == u"SYSTEMDRIVE") return u"C:";
  if (key == u"USERPROFILE") return u"C:\\Users\\User";
  if (key == u"APPDATA") return u"C:\\Users\\User\\AppData\\Roaming";
  if (key == u"LOCALAPPDATA") return u"C:\\Users\\User\\AppData\\Local";
  if (key == u"TEMP" || key == u"TMP") return u"C:\\Users\\User\\AppData\\Local\\Temp";
  return std::nullopt;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

namespace platform::win32::test {
void SetDriveRoot(char letter, const std::string& hostFolder) {
  std::lock_guard lk(P().mu);
  // Drives are stored in upper case because the parser produces them that way.
  P().roots[static_cast<char>(std::toupper(letter))] = hostFolder;
}
// Also resets the current directory, which may name a drive that is no longer mapped. Environment
// overrides and the module name stay.
void ClearDriveRoots() {
  std::lock_guard lk(P().mu);
  P().roots.clear();
  P().currentDir.clear();
}
void SetCurrentDirectory(const std::u16string& winPath) {
  DWORD err = 0;
  // Parsing takes the lock itself, so it must finish before the lock below. A path that does not
  // parse resets the current directory to the root of C.
  auto wp = ParseWinPath(winPath, &err);
  std::lock_guard lk(P().mu);
  P().currentDir = wp ? wp->ToString() : u"";
}
void SetModuleFileName(const std::u16string& winPath) {
  std::lock_guard lk(P().mu);
  P().moduleFileName = winPath;
}
void SetEnvironmentVariable(const std::u16string& name, std::optional<std::u16string> value) {
  std::lock_guard lk(P().mu);
  P().env[UpperPath(name)] = std::move(value);
}
std::string HostPathOf(const std::u16string& winPath) {
  DWORD err = 0;
  return HostPath(winPath, &err).value_or("");
}
}  // namespace platform::win32::test

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (hModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string name;
  {
    std::lock_guard lk(P().mu);
    name = P().moduleFileName;
  }
  if (name.empty()) {
    char buf[4096];
    // readlink does not terminate the text, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string host = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/program.exe");
    name = WinPathOfHost(host).value_or(u"C:\\program.exe");
  }
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Windows cuts the name to the buffer, terminates it, and answers the size.
  if (name.size() + 1 > nSize) {
    // With nSize 4, "C:\a.exe" is cut to "C:\" plus the terminator and the answer is 4. The zero
    // size was handled above, so nSize - 1 cannot wrap.
    std::copy_n(name.begin(), nSize - 1, lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(name.begin(), name.end(), lpFilename);
  lpFilename[name.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

DWORD WINAPI GetCurrentDirectoryW(DWORD n, LPWSTR buf) {
  std::u16string cur;
  {
    std::lock_guard lk(P().mu);
    cur = P().currentDir.empty() ? u"C:\\" : P().currentDir;
  }
  return CopyOut(cur, buf, n);
}

// The folder must exist on the host before it is accepted, and a failure leaves the old current
// directory in place. The stored text keeps the caller's spelling, not the case found on disk.
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  DWORD err = 0;
  auto wp = ParseWinPath(path ? path : u"", &err);
  if (!wp) {
    SetLastError(err);
    return FALSE;
  }
  auto host = HostPath(*wp, &err);
  struct stat st;
  if (!host || stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Without a host path, `err` already holds the reason from HostPath; otherwise the target is
    // absent or not a folder.
    SetLastError(host ? ERROR_PATH_NOT_FOUND : err);
    return FALSE;
  }
  std::lock_guard lk(P().mu);
  P().currentDir = wp->ToString();
  return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD n, LPWSTR buf, LPWSTR* filePart) {
  DWORD err = 0;
  auto wp = ParseWinPath(name ? name : u"", &err, true);
  if (!wp) {
    SetLastError(err);
    return 0;
  }
  std::u16string s = wp->ToString();
  // A trailing separator is kept, as Windows keeps it.
  std::u16string_view in(name);
  // A null name cannot get here, since it was parsed as an empty path and failed. The root already
  // ends in a backslash and gets no second one.
  if (!in.empty() && IsSep(in.back()) && s.back() != u'\\') s += u"\\";
  DWORD r = CopyOut(s, buf, n);
  if (filePart && r < n) {
    auto slash = s.find_last_of(u'\\');
    *filePart = (slash + 1 < s.size()) ? buf + slash + 1 : nullptr;
  }
  return r;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buf, UINT n) { return CopyOut(u"C:\\Windows", buf, n); }
UINT WINAPI GetSystemDirectoryW(LPWSTR buf, UINT n) { return CopyOut(u"C:\\Windows\\System32", buf, n); }
DWORD WINAPI GetTempPathW(DWORD n, LPWSTR buf) {
  // EnvLookup has a built-in value for TEMP, so this fallback is used only after TEMP was
  // explicitly removed.
  return CopyOut(EnvLookup(u"TEMP").value_or(u"C:\\Windows\\Temp") + u"\\", buf, n);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD n) {
  auto v = name ? EnvLookup(name) : std::nullopt;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(*v, buf, n);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(P().mu);
  // A null value is stored as an empty entry instead of erasing the key; erasing would let the
  // host's variable show through again. The host environment itself is not changed.
  P().env[UpperPath(name)] = value ? std::optional<std::u16string>(value) : std::nullopt;
  return TRUE;
}

// "%NAME%" is replaced by the variable's value; an unknown name and a lone "%" are
// kept as written. The answer counts the terminator.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD n) {
  if (!src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string out;
  std::u16string_view s(src);
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == u'%') {
      auto end = s.find(u'%', i + 1);
      // "%%" encloses no name, so its first "%" is copied and the second may open a name.
      if (end != std::u16string_view::npos && end > i + 1) {
        auto v = EnvLookup(s.substr(i + 1, end - i - 1));
        if (v) {
          out += *v;
          i = end + 1;
          continue;
        }
        out.append(s.substr(i, end - i));
        // Scanning resumes at the closing "%", which may open the next name: in "%NOPE%TEMP%" the
        // text "%NOPE" is kept and "%TEMP%" is expanded.
        i = end;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  DWORD need = static_cast<DWORD>(out.size() + 1);
  // A buffer that is too small is left untouched, and the needed size is returned either way.
  if (dst && n >= need) {
    std::copy(out.begin(), out.end(), dst);
    dst[out.size()] = 0;
  }
  return need;
}

LPWSTR WINAPI GetCommandLineW() {
  // Built on the first call and kept, so each call returns the same writable buffer and a caller's
  // edits stay visible to later ones.
  static std::u16string* line = [] {
    auto* s = new std::u16string;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    std::string raw;
    if (f) {
      char buf[4096];
      std::size_t k;
      while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, k);
      std::fclose(f);
    }
    std::size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
      // Arguments in the file are each ended by a zero byte. The last one puts `start` at the end
      // of the data, so no extra empty argument appears.
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      std::u16string arg = Utf8ToUtf16(raw.substr(start, end - start));
      if (!first) *s += u" ";
      // An empty argument must be quoted or it would vanish from the line; a b in one argument
      // becomes "a b".
      bool quote = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string::npos;
      if (quote) *s += u"\"";
      for (char16_t c : arg) {
        if (c == u'"') *s += u"\\";
        s->push_back(c);
      }
      if (quote) *s += u"\"";
      first = false;
      start = end + 1;
    }
    return s;
  }();
  return line->data();
}
