// Modules: LoadLibraryW is dlopen of the mapped path; a few system libraries are
// built in. Tests can hide an export or refuse a library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include <windows.h>

#include "platform/win32_test.h"
#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// The address of a record is the HMODULE given to callers. Records are not deleted, so an old
// handle can still be looked up after its library is freed. A loaded record has either a dlopen
// handle or a built-in export table, and its reference count is above zero.
struct Module {
  std::u16string fileName;  // without folder, as loaded
  std::string host;         // empty for built-in modules
  void* dl = nullptr;
  int refs = 0;
  // Points into the builtins map, whose nodes stay put as others are added. Registering the same
  // file name again changes the exports this module sees.
  const std::map<std::string, void*>* builtin = nullptr;
};

// One mutex guards all of these maps. A record is in `byKey` while loaded and in `unloaded` once
// freed or after a failed load, and it stays in `live` throughout.
struct Modules {
  std::mutex mu;
  std::map<std::u16string, std::map<std::string, void*>> builtins;  // upper-case file name
  std::map<std::string, Module*> byKey;                             // host path or "builtin:NAME"
  // Records of freed modules by key: loading the same library again takes its old
  // record (and handle) back, so a program that loads and frees a library over and
  // over keeps one record of it, not one per load.
  std::map<std::string, Module*> unloaded;
  std::set<Module*> live;
  std::set<std::pair<std::u16string, std::string>> hidden;  // upper file name, export
  std::set<std::u16string> refused;
};

// Names used as map keys or test rules all pass through this, which makes their comparison ignore
// case.
std::u16string UpperModuleName(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

std::u16string BaseName(std::u16string_view p) {
  auto slash = p.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? p : p.substr(slash + 1));
}

// Callers must hold VersionLock while they use the reference.
test::VersionInfo& Version() {
  static test::VersionInfo v;
  return v;
}
std::mutex& VersionLock() {
  static std::mutex m;
  return m;
}

// Reports the real version fields, while GetVersion and GetVersionExW report the other set, so a
// test can make the two disagree.
void WINAPI RtlGetNtVersionNumbersImpl(DWORD* major, DWORD* minor, DWORD* build) {
  std::lock_guard lk(VersionLock());
  if (major) *major = Version().realMajor;
  if (minor) *minor = Version().realMinor;
  if (build) *build = Version().realBuild;
}

Modules& ModuleTable() {
  static Modules* m = [] {
    auto* s = new Modules;
    s->builtins[u"NTDLL.DLL"] = {{"RtlGetNtVersionNumbers", reinterpret_cast<void*>(&RtlGetNtVersionNumbersImpl)}};
    // With an empty table the module loads, but export lookups in it fail until a test registers
    // some.
    s->builtins[u"KERNEL32.DLL"] = {};
    s->builtins[u"USER32.DLL"] = {};
    return s;
  }();
  return *m;
}

std::u16string WithDll(std::u16string name) {
  // A name without an extension gets ".dll", as LoadLibrary adds it.
  auto base = BaseName(name);
  // Only the last path part is searched for a dot, so C:\v1.2\foo still becomes C:\v1.2\foo.dll.
  if (base.find(u'.') == std::u16string::npos) name += u".dll";
  return name;
}

bool FileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

namespace platform::win32::test {
void RegisterBuiltinModule(const std::u16string& fileName, std::map<std::string, void*> exports) {
  std::lock_guard lk(ModuleTable().mu);
  ModuleTable().builtins[UpperModuleName(BaseName(fileName))] = std::move(exports);
}
void HideExport(const std::u16string& moduleFileName, const std::string& exportName) {
  std::lock_guard lk(ModuleTable().mu);
  // The rule is read at each GetProcAddress call, so it also affects modules already loaded, but
  // not pointers already fetched.
  ModuleTable().hidden.insert({UpperModuleName(BaseName(moduleFileName)), exportName});
}
void RefuseLibrary(const std::u16string& moduleFileName) {
  std::lock_guard lk(ModuleTable().mu);
  // Checked on load only: a module already loaded stays usable, though loading it again fails.
  ModuleTable().refused.insert(UpperModuleName(BaseName(moduleFileName)));
}
void ClearModuleRules() {
  std::lock_guard lk(ModuleTable().mu);
  ModuleTable().hidden.clear();
  ModuleTable().refused.clear();
}
int LoadedModuleCount() {
  std::lock_guard lk(ModuleTable().mu);
  int n = 0;
  // Freed records remain in `live`, so only those with references count. A library loaded twice
  // counts once.
  for (Module* m : ModuleTable().live) n += m->refs > 0 ? 1 : 0;
  return n;
}
void SetVersion(const VersionInfo& v) {
  std::lock_guard lk(VersionLock());
  Version() = v;
}
}  // namespace platform::win32::test

// The file handle and flags are ignored, so each successful call is a full load.
HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE, DWORD) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string file = WithDll(name);
  std::u16string base = UpperModuleName(BaseName(file));
  bool hasFolder = file.find_first_of(u"\\/") != std::u16string::npos;
  std::lock_guard lk(ModuleTable().mu);
  if (ModuleTable().refused.count(base)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string key;
  const std::map<std::string, void*>* builtin = nullptr;
  std::string host;
  // Only a bare name can pick a built-in: "ntdll" becomes NTDLL.DLL and matches, while a name with
  // a folder is looked for on disk.
  if (!hasFolder && ModuleTable().builtins.count(base)) {
    key = "builtin:" + Utf16ToUtf8(base);
    builtin = &ModuleTable().builtins[base];
  } else {
    DWORD err = 0;
    std::vector<std::u16string> candidates;
    if (hasFolder) {
      candidates.push_back(file);
    } else {
      // The program's folder, then the current folder.
      char16_t exe[MAX_PATH];
      GetModuleFileNameW(nullptr, exe, MAX_PATH);
      std::u16string dir(exe);
      // Keeps the trailing backslash: C:\app\main.exe gives C:\app\. With no backslash, npos + 1
      // wraps to 0 and the folder is empty.
      dir = dir.substr(0, dir.find_last_of(u'\\') + 1);
      candidates.push_back(dir + file);
      candidates.push_back(file);
    }
    // The first candidate that is a regular file wins. Path errors are not passed on; the caller
    // sees ERROR_MOD_NOT_FOUND.
    for (const auto& c : candidates) {
      auto h = HostPath(c, &err);
      if (h && FileExists(*h)) {
        host = *h;
        break;
      }
    }
    if (host.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    key = host;
  }
  auto it = ModuleTable().byKey.find(key);
  if (it != ModuleTable().byKey.end()) {
    // A repeated load returns the same handle, and each load needs its own FreeLibrary.
    ++it->second->refs;
    return reinterpret_cast<HMODULE>(it->second);
  }
  Module* m = nullptr;
  auto old = ModuleTable().unloaded.find(key);
  if (old != ModuleTable().unloaded.end()) {
    m = old->second;
    ModuleTable().unloaded.erase(old);
  } else {
    m = new Module;
    ModuleTable().live.insert(m);
  }
  m->fileName = BaseName(file);
  m->host = host;
  m->builtin = builtin;
  m->refs = 1;
  if (!builtin) {
    // RTLD_NOW makes unresolved functions fail the load here instead of at a later call;
    // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded afterwards.
    m->dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->dl) {
      // Kept as a freed record: a handle given out before stays stale.
      m->refs = 0;
      ModuleTable().unloaded[key] = m;
      SetLastError(193);  // ERROR_BAD_EXE_FORMAT
      return nullptr;
    }
  }
  ModuleTable().byKey[key] = m;
  return reinterpret_cast<HMODULE>(m);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

FARPROC WINAPI GetProcAddress(HMODULE h, LPCSTR proc) {
  std::lock_guard lk(ModuleTable().mu);
  auto* m = reinterpret_cast<Module*>(h);
  // Membership in `live` is tested first because the handle may be any value; the record is read
  // only once its address is known.
  if (!ModuleTable().live.count(m) || m->refs <= 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Must precede any use of the name as a string, since a small value is an ordinal and not a
  // pointer.
  if (reinterpret_cast<std::uintptr_t>(proc) <= 0xFFFF) {  // ordinals are not supported
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (ModuleTable().hidden.count({UpperModuleName(m->fileName), proc})) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = nullptr;
  if (m->builtin) {
    auto it = m->builtin->find(proc);
    if (it != m->builtin->end()) sym = it->second;
  } else {
    sym = dlsym(m->dl, proc);
  }
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL WINAPI FreeLibrary(HMODULE h) {
  std::lock_guard lk(ModuleTable().mu);
  auto* m = reinterpret_cast<Module*>(h);
  if (!ModuleTable().live.count(m) || m->refs <= 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (--m->refs == 0) {
    if (m->dl) dlclose(m->dl);
    m->dl = nullptr;
    // The record does not store its key, so the entry is found by value. The key is copied to
    // `unloaded` before the erase, and the loop ends there because the iterator is no longer
    // valid.
    for (auto it = ModuleTable().byKey.begin(); it != ModuleTable().byKey.end(); ++it)
      if (it->second == m) {
        ModuleTable().unloaded[it->first] = m;
        ModuleTable().byKey.erase(it);
        break;
      }
    // The record stays in `live` (with no references) so a stale handle is recognised,
    // until the same library is loaded again.
  }
  return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  // Its address is a unique non-null handle for the program. It is not a Module record, so it must
  // not be read as one.
  static int exeModule;
  if (!name) return reinterpret_cast<HMODULE>(&exeModule);
  std::u16string base = UpperModuleName(BaseName(WithDll(name)));
  std::lock_guard lk(ModuleTable().mu);
  // Finds loaded modules only, by file name without folder, and adds no reference.
  for (Module* m : ModuleTable().live)
    if (m->refs > 0 && UpperModuleName(m->fileName) == base) return reinterpret_cast<HMODULE>(m);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard lk(VersionLock());
  const auto& v = Version();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platformId;
  // At most 127 units are copied, which leaves room for the terminator in the 128-unit field.
  std::size_t n = std::min<std::size_t>(v.servicePack.size(), 127);
  std::copy_n(v.servicePack.begin(), n, info->szCSDVersion);
  info->szCSDVersion[n] = 0;
  // The extra fields exist only if the caller declared the larger structure; writing them
  // otherwise would run past its buffer.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x100;
    ex->wProductType = 1;
  }
  return TRUE;
}

DWORD WINAPI GetVersion() {
  std::lock_guard lk(VersionLock());
  const auto& v = Version();
  // Major goes in the low byte, minor in the next and build in the high word: 6.1 build 7601 gives
  // 0x1DB10106.
  DWORD r = (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0xFFFF) << 16);
  if (v.platformId != VER_PLATFORM_WIN32_NT) r |= 0x80000000u;
  return r;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO si) {
  std::memset(si, 0, sizeof *si);
  si->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  si->dwPageSize = 4096;
  si->dwAllocationGranularity = 65536;
  // A fixed count, not the host's. The mask below has one bit per processor, so the two must
  // change together.
  si->dwNumberOfProcessors = 4;
  si->dwActiveProcessorMask = 0xF;
}
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO si) { GetSystemInfo(si); }
BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow) {
  if (wow) *wow = FALSE;
  return TRUE;
}

BOOL WINAPI MakeSureDirectoryPathExists(PCSTR dirPath) {
  if (!dirPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string p = Utf8ToUtf16(dirPath);
  auto cut = p.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return TRUE;
  p = p.substr(0, cut);
  DWORD err = 0;
  auto wp = ParseWinPath(p, &err);
  if (!wp) {
    SetLastError(err);
    return FALSE;
  }
  WinPath step = *wp;
  // Keeps the parsed root and adds one folder per round, so a parent exists before its child:
  // first C:\a, then C:\a\b. Folders already made stay if a later one fails.
  step.parts.clear();
  for (const auto& part : wp->parts) {
    step.parts.push_back(part);
    auto host = HostPath(step, &err);
    if (!host) {
      SetLastError(err);
      return FALSE;
    }
    struct stat st;
    if (stat(host->c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
      }
      continue;
    }
    // EEXIST is accepted because another thread or process may create the folder between the stat
    // and this call.
    if (::mkdir(host->c_str(), 0777) != 0 && errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno, *host));
      return FALSE;
    }
  }
  return TRUE;
}
