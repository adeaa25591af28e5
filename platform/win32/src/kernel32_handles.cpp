// The handle table of kernel objects. Handles are small numbers so that a closed or
// made-up handle is recognised: using one is a verifier stop, as with handle checks on.
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <windows.h>

#include "platform/stop.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// Each entry holds one shared reference to its object, so removing an entry ends the handle but
// destroys the object only when nobody else holds it. The mutex guards both the map and the
// counter.
struct HandleTable {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Numbers go out as 0x100, 0x104, 0x108 and are not handed back on close, so a closed handle
  // does not come to name a newer object.
  std::uintptr_t next = 0x100;
};

// Allocated once and not deleted, so code that still runs during process exit finds a live table.
HandleTable& T() {
  static HandleTable* t = new HandleTable;
  return *t;
}

struct AttrStore {
  std::mutex mu;
  std::map<std::string, DWORD> attrs;
};
AttrStore& A() {
  static AttrStore* a = new AttrStore;
  return *a;
}

}  // namespace

std::mutex& WaitLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& WaitCv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> obj) {
  std::lock_guard lk(T().mu);
  std::uintptr_t h = T().next;
  T().next += 4;
  T().objects[h] = std::move(obj);
  return reinterpret_cast<HANDLE>(h);
}

// The shared pointer is copied under the lock, so the object outlives a close by another thread.
// An unknown handle gives null and leaves the last error alone.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  std::lock_guard lk(T().mu);
  auto it = T().objects.find(reinterpret_cast<std::uintptr_t>(h));
  return it == T().objects.end() ? nullptr : it->second;
}

std::uint64_t CurrentThreadKey() {
  static std::atomic<std::uint64_t> next{1};
  // Zero-initialised, so that reading it needs no guard (every critical section's
  // enter and leave asks); given its number on the thread's first call.
  thread_local std::uint64_t id = 0;
  // Numbering starts at 1, which leaves 0 free to mean "not numbered yet".
  if (id == 0) id = next++;
  return id;
}

DWORD StoredAttributes(const std::string& host, DWORD fallback) {
  std::lock_guard lk(A().mu);
  auto it = A().attrs.find(host);
  return it == A().attrs.end() ? fallback : it->second;
}

void StoreAttributes(const std::string& host, DWORD attrs) {
  std::lock_guard lk(A().mu);
  A().attrs[host] = attrs;
}

void ForgetAttributes(const std::string& host) {
  std::lock_guard lk(A().mu);
  A().attrs.erase(host);
}

}  // namespace platform::win32

using namespace platform::win32;

void platform::win32::DropHandle(HANDLE h) {
  // Declared before the lock guard so that it is destroyed after it: the object's destructor then
  // runs with the table unlocked and may use the table itself. Unlike CloseHandle, an unknown
  // handle is ignored here.
  std::shared_ptr<KernelObject> obj;
  std::lock_guard lk(T().mu);
  auto it = T().objects.find(reinterpret_cast<std::uintptr_t>(h));
  if (it != T().objects.end()) {
    obj = std::move(it->second);
    T().objects.erase(it);
  }
}

BOOL WINAPI CloseHandle(HANDLE h) {
  // These two fixed values, -1 and -2, have no table entry, so closing them succeeds and removes
  // nothing.
  if (h == GetCurrentProcess() || h == GetCurrentThread()) return TRUE;
  // Outlives the locked block below, so a last reference is released only after the mutex is free.
  std::shared_ptr<KernelObject> obj;
  {
    std::lock_guard lk(T().mu);
    auto it = T().objects.find(reinterpret_cast<std::uintptr_t>(h));
    if (it != T().objects.end()) {
      obj = std::move(it->second);
      T().objects.erase(it);
    }
  }
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    // A null handle just fails with the error code; a stale or made-up number also reaches the
    // stop.
    if (h && h != INVALID_HANDLE_VALUE) platform::Stop("invalid handle", "CloseHandle of a handle that is not open");
    return FALSE;
  }
  if (obj->kind == ObjectKind::kFind) {
    // Find handles close with FindClose; CloseHandle on one is a program error.
    platform::Stop("invalid handle", "CloseHandle of a search handle (FindClose closes it)");
  }
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
// The id is the process's own thread count cut to 32 bits, not the host system's thread id.
DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(CurrentThreadKey()); }

// The copy is a second number for the same object, not a second object; closing either one leaves
// the other usable. The process handles, access and inherit arguments are ignored.
BOOL WINAPI DuplicateHandle(HANDLE, HANDLE src, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD options) {
  auto obj = LookupHandle(src);
  if (!obj || !target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = NewHandle(obj);
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(src);
  return TRUE;
}
