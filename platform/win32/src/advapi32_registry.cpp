// The registry: keys and values in memory, optionally kept in a file so that a test
// can seed it and a second process can read it.
#include <algorithm>
#include <string_view>
#include <vector>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <windows.h>

#include "platform/win32_test.h"
#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// Keeps a registry in memory as one flat map from upper-case full path to key, so the tree exists
// just as path prefixes. A Reg call takes the single lock, turns its handle and sub-key into a
// full path through PathOfLocked, and looks that path up. Calls that change something copy the map
// first, edit it, and pass the copy to CommitLocked, which writes the file or puts the copy back.
// Init fills in the default machine and takes the lock itself, so it has to run before the caller
// locks. Functions with Locked in their name expect the mutex to be held already.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  // Raw bytes as handed in, with no conversion by type; a string's terminator is part of them if
  // the writer supplied one.
  std::string data;
};

struct Key {
  std::u16string path;                  // as first created
  std::map<std::u16string, Value> values;  // by upper-case name
};

struct Registry {
  std::mutex mu;
  std::map<std::u16string, Key> keys;       // by upper-case full path ("HKLM\...")
  // A handle maps to a path and not to a Key pointer, because a rollback or a deletion replaces
  // map nodes. A handle whose key is gone still resolves, and the calls then find no key under its
  // path.
  std::map<std::uintptr_t, std::u16string> open;  // open handle -> upper-case path
  std::uintptr_t next = 0x1000;
  // Empty means memory only: SaveLocked then succeeds without writing.
  std::string file;
};

// A registry file past this size is refused unread.
constexpr std::size_t kMaxRegistryFileBytes = 16u << 20;

// Allocated once and not freed, so calls made while static objects are being destroyed still find
// a live registry.
Registry& R() {
  static Registry* r = [] {
    auto* reg = new Registry;
    return reg;
  }();
  return *r;
}

// Map keys must go through here, both when stored and when looked up, or the same name in another
// case would make a second entry.
std::u16string UpperKeyName(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

std::u16string Normalise(std::u16string_view p) {
  std::u16string out;
  for (char16_t c : p) {
    if (c == u'\\' && (out.empty() || out.back() == u'\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == u'\\') out.pop_back();
  return out;
}

// A handle that is none of these four roots gives nullopt and is then looked up among the open
// handles, so any other predefined root ends as an invalid handle.
std::optional<std::u16string> RootName(HKEY h) {
  if (h == HKEY_LOCAL_MACHINE) return u"HKLM";
  if (h == HKEY_CURRENT_USER) return u"HKCU";
  if (h == HKEY_CLASSES_ROOT) return u"HKCR";
  if (h == HKEY_USERS) return u"HKU";
  return std::nullopt;
}

// Full upper-case path of `sub` below the open key `h` (caller holds the lock).
std::optional<std::u16string> PathOfLocked(HKEY h, LPCWSTR sub, std::u16string* display = nullptr) {
  std::u16string base;
  if (auto r = RootName(h)) {
    base = *r;
  } else {
    auto it = R().open.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == R().open.end()) return std::nullopt;
    auto k = R().keys.find(it->second);
    // The stored spelling is preferred so that a sub-key created below keeps its parent's original
    // case in `display`. The upper-case path serves when the key has been deleted under its
    // handle.
    base = k != R().keys.end() ? k->second.path : it->second;
  }
  std::u16string s = sub ? Normalise(sub) : u"";
  std::u16string full = s.empty() ? base : base + u"\\" + s;
  if (display) *display = full;
  return UpperKeyName(full);
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would shift to negative
  // table indexes. Byte 0x4A gives "4a".
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // std::stoi throws on text that is not hexadecimal, so callers check with IsHex first. An odd
  // last digit would be left out by the loop bound.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the registry to its file, whole or not at all (ERROR_SUCCESS without a file).
DWORD SaveLocked() {
  if (R().file.empty()) return ERROR_SUCCESS;
  std::ostringstream out;
  // Value lines carry no key name; they belong to the key line above them, which is how LoadLocked
  // reads them back. Names and data are written in hex so that a tab or line end inside them
  // cannot break the format.
  for (auto& [up, key] : R().keys) {
    out << "key\t" << Hex(Utf16ToUtf8(key.path)) << "\n";
    for (auto& [vn, v] : key.values)
      out << "value\t" << Hex(Utf16ToUtf8(v.name)) << "\t" << v.type << "\t" << Hex(v.data) << "\n";
  }
  // The last argument lets the test bench's injected create, write and move failures apply to this
  // save too.
  return ReplaceHostFile(R().file, out.str(), true);
}

// Saves after a change made since `before` was taken. When the file cannot be written
// the change is undone, so that what a read answers is what the file holds, and the
// error is returned for the call that made the change.
DWORD CommitLocked(std::map<std::u16string, Key> before) {
  const DWORD error = SaveLocked();
  // This replaces the whole map, so iterators into the changed one must not be used after a failed
  // commit.
  if (error != ERROR_SUCCESS) R().keys = std::move(before);
  return error;
}

void EnsureKeyLocked(const std::u16string& display) {
  // Every parent exists too.
  std::size_t pos = 0;
  // For HKLM\A\B the backslashes at 4 and 6 give the prefixes HKLM and HKLM\A, then the search
  // finds no more and the full path is added as the last round. A key that exists already is left
  // with its values.
  while (true) {
    pos = display.find(u'\\', pos + 1);
    std::u16string prefix = display.substr(0, pos);
    auto& k = R().keys[UpperKeyName(prefix)];
    // An empty path marks an entry that operator[] has just made; an older key keeps the spelling
    // it was first created with.
    if (k.path.empty()) k.path = prefix;
    if (pos == std::u16string::npos) break;
  }
}

// Creates the key if needed and replaces the value whole, including its type and the case of its
// name. It does not save; that is left to the caller, which lets LoadLocked use it while reading
// the file.
void SetValueLocked(const std::u16string& display, const std::u16string& name, DWORD type, std::string data) {
  EnsureKeyLocked(display);
  Value v{name, type, std::move(data)};
  R().keys[UpperKeyName(display)].values[UpperKeyName(name)] = std::move(v);
}

std::string WideBytes(const std::u16string& s) {
  // The terminator is counted in, as registry strings are stored with it: "Tahoma" becomes (6 + 1)
  // * 2 = 14 bytes.
  std::string b(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(char16_t));
  return b;
}

void DefaultsLocked() {
  // Handles already open are kept; they resolve again if their path is among the defaults.
  R().keys.clear();
  SetValueLocked(u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Common AppData",
                 REG_SZ, WideBytes(u"C:\\ProgramData"));
  SetValueLocked(u"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", u"MS Shell Dlg 2", REG_SZ,
                 WideBytes(u"Tahoma"));
  SetValueLocked(u"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", u"MS Shell Dlg", REG_SZ,
                 WideBytes(u"Microsoft Sans Serif"));
}

// Empty text passes, since an unnamed value and empty data are both written as nothing. Upper-case
// digits are refused because Hex does not write them.
bool IsHex(std::string_view text) {
  return text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads the registry from its file. The file is read whole and every line checked
// before anything changes: a file that is too large, cut or not of this form leaves
// the default machine in place and is answered false. A missing file is the default
// machine.
bool LoadLocked() {
  std::ifstream in(R().file, std::ios::binary);
  if (!in) {
    DefaultsLocked();
    return true;
  }
  std::string text;
  char chunk[65536];
  // The last chunk is usually short: read then fails but gcount still tells how many bytes
  // arrived, and they must be kept.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxRegistryFileBytes) break;
  }
  // Set before the checks below, so that an early refusal already leaves the default machine in
  // place.
  DefaultsLocked();
  if (in.bad() || text.size() > kMaxRegistryFileBytes) return false;
  // The defaults are put aside while the file is built up in the live map, so that the Locked
  // helpers can be used for it; they come back if a line is refused.
  auto defaults = std::move(R().keys);
  R().keys.clear();
  std::u16string current;
  bool whole = true;
  for (std::size_t at = 0; at < text.size() && whole;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      whole = false;  // every line a save writes ends with a line end
      break;
    }
    std::vector<std::string_view> fields;
    // Splits the line at its tabs. A tab at the very end yields an empty last field, so a value
    // with no data still counts four fields.
    for (std::string_view rest(text.data() + at, end - at);;) {
      const std::size_t tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    at = end + 1;
    if (fields.size() == 2 && fields[0] == "key" && !fields[1].empty() && IsHex(fields[1])) {
      current = Utf8ToUtf16(Unhex(std::string(fields[1])));
      EnsureKeyLocked(current);
    } else if (fields.size() == 4 && fields[0] == "value" && !current.empty() && IsHex(fields[1]) &&
               !fields[2].empty() && fields[2].size() <= 10 &&
               std::all_of(fields[2].begin(), fields[2].end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::stoull(std::string(fields[2])) <= 0xFFFFFFFFull && IsHex(fields[3])) {
      // The limit of ten digits keeps std::stoull from overflowing, and the comparison then holds
      // the type to 32 bits: 4294967295 is accepted, 4294967296 is not.
      SetValueLocked(current, Utf8ToUtf16(Unhex(std::string(fields[1]))),
                     static_cast<DWORD>(std::stoull(std::string(fields[2]))), Unhex(std::string(fields[3])));
    } else {
      whole = false;
    }
  }
  if (!whole) R().keys = std::move(defaults);
  return whole;
}

std::once_flag gInit;
// Runs its body once per process, so a later call does not undo a file that was loaded or a key
// that was seeded. Calling it with the lock held could deadlock, as the mutex is not recursive.
void Init() {
  std::call_once(gInit, [] {
    std::lock_guard lk(R().mu);
    DefaultsLocked();
  });
}

// Numbers are handed out as 0x1000, 0x1004 and so on and not reused after a close, so a stale
// handle does not quietly name another key. `upper` must be upper-case already.
HKEY NewKeyHandleLocked(const std::u16string& upper) {
  std::uintptr_t h = R().next;
  R().next += 4;
  R().open[h] = upper;
  return reinterpret_cast<HKEY>(h);
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

namespace platform::win32::test {
bool UseRegistryFile(const std::string& hostFile) {
  // Must come first: if the one-time default fill ran later, it would wipe what is loaded here.
  Init();
  std::lock_guard lk(R().mu);
  // LoadLocked takes the name from here, so it is set before the load and cleared again on
  // refusal. From then on changes stay in memory.
  R().file = hostFile;
  if (hostFile.empty()) {
    DefaultsLocked();
    return true;
  }
  if (LoadLocked()) return true;
  // A refused file is never written over: what it holds may still be wanted.
  R().file.clear();
  return false;
}
void ResetRegistry() {
  Init();
  std::lock_guard lk(R().mu);
  DefaultsLocked();
  SaveLocked();
}
// A root that RootName does not know is taken as HKLM, so an open key handle cannot serve as the
// base here.
static std::u16string SeedPath(HKEY root, const std::u16string& key) {
  return RootName(root).value_or(u"HKLM") + u"\\" + Normalise(key);
}
void SeedRegistryString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  Init();
  std::lock_guard lk(R().mu);
  // No copy of the map is taken, so unlike with RegSetValueExW the seeded value stays in memory
  // whatever the save answers.
  SetValueLocked(SeedPath(root, key), name, REG_SZ, WideBytes(value));
  SaveLocked();
}
void SeedRegistryDword(HKEY root, const std::u16string& key, const std::u16string& name, DWORD value) {
  Init();
  std::lock_guard lk(R().mu);
  SetValueLocked(SeedPath(root, key), name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
  SaveLocked();
}
void RemoveRegistryKey(HKEY root, const std::u16string& key) {
  Init();
  std::lock_guard lk(R().mu);
  std::u16string up = UpperKeyName(SeedPath(root, key));
  // Removes the key and everything below it, which RegDeleteKeyW would refuse. The backslash added
  // to the prefix keeps a neighbour: removing ...\Foo leaves ...\Foobar alone.
  for (auto it = R().keys.begin(); it != R().keys.end();)
    it = (it->first == up || it->first.rfind(up + u"\\", 0) == 0) ? R().keys.erase(it) : std::next(it);
  SaveLocked();
}
}  // namespace platform::win32::test

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR sub, DWORD, REGSAM, PHKEY result) {
  Init();
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, sub);
  if (!path) return ERROR_INVALID_HANDLE;
  // Opening does not create anything, and the requested access is not recorded with the handle.
  if (!R().keys.count(*path)) return ERROR_FILE_NOT_FOUND;
  *result = NewKeyHandleLocked(*path);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM, const LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
  Init();
  if (!result || !sub) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  std::u16string display;
  auto path = PathOfLocked(hKey, sub, &display);
  if (!path) return ERROR_INVALID_HANDLE;
  bool existed = R().keys.count(*path) > 0;
  if (!existed) {
    // The copy covers the whole map because one call may add several missing parents, and a failed
    // save has to take all of them back.
    auto before = R().keys;
    EnsureKeyLocked(display);
    // On failure no handle is made, and neither `result` nor `disposition` is written.
    if (const DWORD error = CommitLocked(std::move(before)); error != ERROR_SUCCESS) return error;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewKeyHandleLocked(*path);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb) {
  Init();
  if (reserved || (data && !cb)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, nullptr);
  if (!path) return ERROR_INVALID_HANDLE;
  auto k = R().keys.find(*path);
  if (k == R().keys.end()) return ERROR_FILE_NOT_FOUND;
  // A null name means the key's default value, which is stored under the empty name.
  auto v = k->second.values.find(UpperKeyName(name ? name : u""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  // Written before the size check, so a caller learns the type even when its buffer turns out too
  // small.
  if (type) *type = v->second.type;
  DWORD size = static_cast<DWORD>(v->second.data.size());
  if (!cb) return ERROR_SUCCESS;
  // Callers may ask twice: once without a buffer to learn the size, then with one. A buffer that
  // is too small gets the needed size and no data.
  if (!data) {
    *cb = size;
    return ERROR_SUCCESS;
  }
  if (*cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  std::copy(v->second.data.begin(), v->second.data.end(), data);
  *cb = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD cb) {
  Init();
  if (!data && cb) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, nullptr);
  if (!path) return ERROR_INVALID_HANDLE;
  auto k = R().keys.find(*path);
  if (k == R().keys.end()) return ERROR_FILE_NOT_FOUND;
  std::u16string n = name ? name : u"";
  // A copy leaves the live map untouched, so the iterator `k` stays valid for the change below.
  auto before = R().keys;
  k->second.values[UpperKeyName(n)] = Value{n, type, std::string(reinterpret_cast<const char*>(data), cb)};
  return CommitLocked(std::move(before));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR name) {
  Init();
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, nullptr);
  if (!path) return ERROR_INVALID_HANDLE;
  auto k = R().keys.find(*path);
  // Checked before the copy and the save, so a value that is not there costs no write to the file.
  if (k == R().keys.end() || !k->second.values.count(UpperKeyName(name ? name : u""))) return ERROR_FILE_NOT_FOUND;
  auto before = R().keys;
  k->second.values.erase(UpperKeyName(name ? name : u""));
  return CommitLocked(std::move(before));
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR sub) {
  Init();
  // An empty sub-key would resolve to the handle's own key, so it is refused and a handle cannot
  // delete itself.
  if (!sub || !*sub) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, sub);
  if (!path) return ERROR_INVALID_HANDLE;
  if (!R().keys.count(*path)) return ERROR_FILE_NOT_FOUND;
  for (auto& [k, v] : R().keys)
    if (k.rfind(*path + u"\\", 0) == 0) return ERROR_ACCESS_DENIED;  // keys with sub-keys cannot be deleted
  auto before = R().keys;
  // Handles open on this key stay in the table. Value calls on them answer ERROR_FILE_NOT_FOUND
  // until the path is created again.
  R().keys.erase(*path);
  return CommitLocked(std::move(before));
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // Predefined roots have no table entry, so closing one succeeds and changes nothing. Closing
  // another handle twice answers ERROR_INVALID_HANDLE the second time.
  if (RootName(hKey)) return ERROR_SUCCESS;
  std::lock_guard lk(R().mu);
  return R().open.erase(reinterpret_cast<std::uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {
// Copies `name` into a caller buffer of `*cch` characters (terminator included) and
// sets `*cch` to its length; ERROR_MORE_DATA when it does not fit.
LSTATUS CopyName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  // The comparison includes equality to leave room for the terminator: a name of 3 characters
  // needs *cch of at least 4.
  if (*cch <= name.size()) {
    *cch = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}
}  // namespace

// Sub-keys come in the order of their names, case-insensitively.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR cls,
                             LPDWORD cchClass, PFILETIME lastWrite) {
  Init();
  if (reserved) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, nullptr);
  if (!path) return ERROR_INVALID_HANDLE;
  if (!R().keys.count(*path)) return ERROR_FILE_NOT_FOUND;
  // Paths that share this prefix lie side by side in the sorted map, so the walk starts at the
  // first and stops at the first path without it.
  const std::u16string prefix = *path + u"\\";
  DWORD i = 0;
  for (auto it = R().keys.lower_bound(prefix); it != R().keys.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    if (it->first.find(u'\\', prefix.size()) != std::u16string::npos) continue;  // deeper down
    // `i` counts direct sub-keys only, since deeper paths were passed over above; `index` refers
    // to that count.
    if (i++ != index) continue;
    const std::u16string& display = it->second.path;
    // Takes the part after the last backslash of the stored path, so the caller sees the original
    // case although the order follows upper case.
    LSTATUS r = CopyName(display.substr(display.find_last_of(u'\\') + 1), name, cchName);
    if (r != ERROR_SUCCESS) return r;
    if (cls && cchClass && *cchClass) cls[0] = 0;
    if (cchClass) *cchClass = 0;
    if (lastWrite) *lastWrite = FILETIME{};
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_ITEMS;
}

// Values come in the order of their names; Windows promises no order.
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD cb) {
  Init();
  if (reserved || (data && !cb)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lk(R().mu);
  auto path = PathOfLocked(hKey, nullptr);
  if (!path) return ERROR_INVALID_HANDLE;
  auto k = R().keys.find(*path);
  if (k == R().keys.end()) return ERROR_FILE_NOT_FOUND;
  if (index >= k->second.values.size()) return ERROR_NO_MORE_ITEMS;
  // The bound check above keeps this step inside the map. Values have no numbers of their own, so
  // adding or deleting one between calls shifts the index of those after it.
  const Value& v = std::next(k->second.values.begin(), index)->second;
  LSTATUS r = CopyName(v.name, name, cchName);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = v.type;
  const DWORD size = static_cast<DWORD>(v.data.size());
  if (!cb) return ERROR_SUCCESS;
  // A null `data` with a count is a question for the size and falls through to success; an actual
  // buffer that is too small gets the size and ERROR_MORE_DATA.
  if (data && *cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  if (data) std::copy(v.data.begin(), v.data.end(), data);
  *cb = size;
  return ERROR_SUCCESS;
}
