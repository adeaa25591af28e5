// Internals shared by the kernel32/advapi32 parts of the layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace platform::win32 {

// ---- Paths ----------------------------------------------------------------

// A Windows path taken apart: drive letter (upper case) and the normalised
// components below the drive's root.
struct WinPath {
  char drive = 'C';
  std::vector<std::u16string> parts;
  std::u16string ToString() const;  // "C:\a\b"
};

// Makes a full, normalised Windows path of `path` (relative paths against the
// current directory). Fails with a Win32 error code.
std::optional<WinPath> ParseWinPath(std::u16string_view path, DWORD* error, bool allowWildcardsInLast = false);

// Maps a Windows path to the host file system: the drive's root, then each
// component by its exact name or, when that does not exist, by a case-insensitive
// match in its folder. Components that do not exist are kept as given.
std::optional<std::string> HostPath(const WinPath& path, DWORD* error);
std::optional<std::string> HostPath(std::u16string_view path, DWORD* error);

// The Windows path of a host path, when it lies below a mapped drive.
std::optional<std::u16string> WinPathOfHost(const std::string& host);

// The Win32 error for an errno value; `host` lets ENOENT tell a missing file from a
// missing folder.
DWORD ErrorFromErrno(int err, const std::string& host = {});

// Puts `bytes` in the host file `host` whole, as platform::ReplaceFileWhole does: a
// full disk or a failed write leaves the old file as it was. With `injectable`,
// the creation, write and rename failures the test bench injects apply as they do to
// CreateFileW, WriteFile and MoveFileExW. Returns ERROR_SUCCESS or the error; after an
// error the new file is gone.
DWORD ReplaceHostFile(const std::string& host, std::string_view bytes, bool injectable);

// ---- Kernel objects and handles -------------------------------------------

enum class ObjectKind { kFile, kFind, kEvent, kMutex, kSemaphore, kThread, kProcess, kFileMapping };

// Every waitable object's signal state is guarded by WaitLock(); a change calls
// WaitCv().notify_all().
std::mutex& WaitLock();
std::condition_variable& WaitCv();

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  const ObjectKind kind;
  std::u16string name;  // named objects
  // Waitable objects: signalled state (under WaitLock) and what a satisfied wait does.
  virtual bool Waitable() const { return false; }
  virtual bool SignalledLocked(std::uint64_t /*threadId*/) const { return false; }
  virtual void AcquireLocked(std::uint64_t /*threadId*/) {}
};

HANDLE NewHandle(std::shared_ptr<KernelObject> obj);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
// Removes a handle from the table without the checks of CloseHandle.
void DropHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h, ObjectKind kind) {
  auto o = LookupHandle(h);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
std::uint64_t CurrentThreadKey();

// Attributes the host file system cannot hold (hidden, system), by host path.
DWORD StoredAttributes(const std::string& host, DWORD fallback);
void StoreAttributes(const std::string& host, DWORD attrs);
void ForgetAttributes(const std::string& host);

}  // namespace platform::win32

// ---- Icons with pixels (drawing layer) -------------------------------------

namespace platform::win32::icons {
// An icon read from an .ico file (a Windows path): the entry that fits cx x cy best,
// scaled to that size when no entry has it. cx or cy 0 takes SM_CXICON with
// LR_DEFAULTSIZE, else the first entry's size. Null with the last error set when the
// file is missing or holds no usable entry.
HICON LoadFromFile(LPCWSTR path, int cx, int cy, UINT flags);
// The program's icon resource `id` as declared with VAREN_ICON_RESOURCE; null when
// no icon of that id is declared or its file cannot be read.
HICON LoadResource(int id, int cx, int cy, UINT flags);
// Frees an icon of this layer; false when `icon` is none of them.
bool Destroy(HICON icon);
}  // namespace platform::win32::icons
