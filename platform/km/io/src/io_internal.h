// Internals shared by the files of the I/O half of the kernel stand-in.
#pragma once

#include <wdm.h>

#include <km/internal/core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km::io {

// ---- Text -------------------------------------------------------------------
std::u16string FromUnicodeString(PCUNICODE_STRING s);
std::u16string ToUpper(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
std::u16string GuidText(const GUID& g);  // "{xxxxxxxx-xxxx-...}" in lower case

// ---- Fault injection ----------------------------------------------------------
// True when the routine named `routine` is to fail this time; `status` gets the
// status it fails with.
bool ShouldFail(std::string_view routine, NTSTATUS* status = nullptr);

// ---- Object types -------------------------------------------------------------
extern const km::internal::ObjectType kEventType;
extern const km::internal::ObjectType kFileType;
extern const km::internal::ObjectType kDeviceType;
extern const km::internal::ObjectType kDriverType;
extern const km::internal::ObjectType kKeyType;
extern const km::internal::ObjectType kDiskFileType;
extern const km::internal::ObjectType kProcessType;

// The ObjectType behind a POBJECT_TYPE (null when it has none).
const km::internal::ObjectType* ImplOf(POBJECT_TYPE type);

// ---- Processes and handles ----------------------------------------------------
struct UserMapping {
  ULONG_PTR userAddress = 0;  // first byte the process sees
  SIZE_T length = 0;
  PUCHAR backing = nullptr;   // the same byte in the kernel's view
  PMDL mdl = nullptr;
};

struct HandleEntry {
  void* body = nullptr;
  ACCESS_MASK access = 0;
};

}  // namespace km::io

struct _EPROCESS {
  std::string name;
  bool is32bit = false;
  bool system = false;
  std::uint64_t id = 0;
  std::mutex mu;  // guards the fields below
  std::map<ULONG_PTR, km::io::HandleEntry> handles;
  ULONG_PTR nextHandle = 4;
  std::vector<km::io::UserMapping> mappings;
  ULONG_PTR nextUserAddress = 0;
};

namespace km::io {

PEPROCESS SystemProcess();
PEPROCESS CurrentProcess();
void SetCurrentProcess(PEPROCESS process);  // null: the system process

// Inserts a handle for `body` (taking a new reference) in the current process's table,
// or in the kernel table when `kernelHandle` or the current process is the system.
HANDLE InsertHandle(void* body, ACCESS_MASK access, bool kernelHandle);
// Handle in a given user process's table.
HANDLE InsertUserHandle(PEPROCESS process, void* body, ACCESS_MASK access);
// Looks a handle up for `mode` (a kernel handle is refused from user mode) with a new
// reference on the object; `granted` receives the handle's access.
NTSTATUS LookupHandle(HANDLE handle, KPROCESSOR_MODE mode, const km::internal::ObjectType* type, void** body,
                      ACCESS_MASK* granted);
NTSTATUS CloseHandleIn(PEPROCESS process, HANDLE handle);
// The last handle of a file object went: the cleanup request goes down.
void OnFileHandleClosed(void* fileBody);

// ---- Devices ------------------------------------------------------------------
struct DeviceExtensionState;
}  // namespace km::io

struct _DEVOBJ_EXTENSION {
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT attachedTo = nullptr;  // the device this one is attached above
  bool physical = false;
  bool deleted = false;
  std::u16string name;
  std::u16string instancePath;  // physical devices: "USB\VID_...\..."
  ULONG instanceIndex = 0;      // number of the driver key under the class key
  std::map<int, std::vector<UCHAR>> registryProperties;  // DEVICE_REGISTRY_PROPERTY -> bytes
  struct DevProp {
    DEVPROPTYPE type;
    std::vector<UCHAR> data;
  };
  std::map<std::pair<std::u16string, ULONG>, DevProp> properties;  // (fmtid text, pid)
  DEVICE_POWER_STATE devicePower = PowerDeviceD0;
  SYSTEM_POWER_STATE systemPower = PowerSystemWorking;
  int powerStateSets = 0;
};

namespace km::io {

std::mutex& DeviceLock();  // guards attachment links and device lists
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device);     // with DeviceLock held or not
PDEVICE_OBJECT BottomOf(PDEVICE_OBJECT device);  // the physical device of a stack

// Routines that need a physical device object bug-check on anything else, as Windows
// does (PNP_DETECTED_FATAL_ERROR, invalid PDO): the stop "bug check 0xCA".
void RequirePhysical(PDEVICE_OBJECT device, const char* routine);

// Called when a device goes: drops its WMI registration.
void ForgetWmiRegistration(PDEVICE_OBJECT device);

// Called when a physical device goes: drops its interfaces.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);

// ---- IRPs ---------------------------------------------------------------------
enum class IrpKind { Driver, DeviceControl, UserDeviceControl, Power, Create, Cleanup, Close, Sync };

struct IrpShadow {
  IrpKind kind = IrpKind::Driver;
  bool ioManagerOwned = false;
  PEPROCESS requestor = nullptr;
  // The pending rule, by CurrentLocation. `markedPending`: the driver at that location
  // called IoMarkIrpPending during its current call. `returnedPending`: its dispatch
  // returned STATUS_PENDING. `passed`/`markedWhenPassed`: completion has passed the
  // location, and whether it was marked then. Guarded by `pendingMu`, since a dispatch
  // may return on one thread while the IRP completes on another.
  std::mutex pendingMu;
  std::array<bool, 130> markedPending{};
  std::array<bool, 130> returnedPending{};
  std::array<bool, 130> passed{};
  std::array<bool, 130> markedWhenPassed{};
  // `pendingBelow`: a call the location's dispatch made down the stack returned
  // STATUS_PENDING, so its own mark may still come from its completion routine.
  std::array<bool, 130> pendingBelow{};
  // Bumped by every reuse, so that a dispatch that returns after its IRP completed and
  // was reused (IoReuseIrp on the completion's thread) leaves the new use's records alone.
  unsigned generation = 0;
  void ResetPending() {
    std::lock_guard lk(pendingMu);
    ++generation;
    markedPending.fill(false);
    returnedPending.fill(false);
    passed.fill(false);
    markedWhenPassed.fill(false);
    pendingBelow.fill(false);
  }
  bool completed = false;  // reached the top of its stack
  // Buffered device control: where the output goes back to.
  PVOID userOutput = nullptr;
  ULONG outputLength = 0;
  // Power requests.
  PREQUEST_POWER_COMPLETE powerCompletion = nullptr;
  PVOID powerContext = nullptr;
  PDEVICE_OBJECT powerTarget = nullptr;
  POWER_STATE powerState{};
  UCHAR powerMinor = 0;
  // Called last, after the I/O manager's own completion work.
  std::function<void(PIRP)> onComplete;
};

std::shared_ptr<IrpShadow> ShadowOf(PIRP irp);  // null for an unknown IRP
// An IRP the I/O manager owns (it completes it to the top and frees it).
PIRP AllocateManagedIrp(CCHAR stackSize, IrpKind kind);

// Sends a freshly built IRP (next location set up) to `target` and waits until it
// has completed to the top. Returns its final status and information.
struct SyncResult {
  NTSTATUS status;
  ULONG_PTR information;
};
SyncResult SendAndWait(PDEVICE_OBJECT target, PIRP irp);

// Fills the next stack location and the buffers of a device-control request as the
// I/O manager does for a caller in `mode`: a system buffer for METHOD_BUFFERED (output
// copied back on completion), a system buffer for the input and a locked MDL for the
// output of the direct methods, the caller's pointers for METHOD_NEITHER. Returns
// STATUS_INSUFFICIENT_RESOURCES when a buffer or the MDL cannot be had; the IRP then
// goes back with DiscardManagedIrp, never to a driver.
NTSTATUS SetUpDeviceControl(PIRP irp, KPROCESSOR_MODE mode, ULONG code, const void* in, ULONG inLen, void* out,
                            ULONG outLen, bool internal);
// Frees an I/O-manager IRP that was set up but never sent, with its buffer and MDL.
void DiscardManagedIrp(PIRP irp);

// ---- MDLs ---------------------------------------------------------------------
// Kernel address behind a user address of the current process (null if unmapped).
PUCHAR TranslateUser(PEPROCESS process, ULONG_PTR address, SIZE_T length);
// Stops if the process still has user mappings (called when it goes).
void CheckNoMappings(PEPROCESS process);

// ---- Registry -----------------------------------------------------------------
void EnsureDeviceKeys(PDEVICE_OBJECT pdo);
std::u16string DeviceKeyPathOf(PDEVICE_OBJECT pdo);
std::u16string DriverKeyPathOf(PDEVICE_OBJECT pdo);

// ---- Ledger -------------------------------------------------------------------
struct Counters {
  std::atomic<long> irps{0};
  std::atomic<long> mdls{0};
  std::atomic<long> workItems{0};
  std::atomic<long> userMappings{0};
  std::atomic<long> pageAllocations{0};
};
Counters& Ledger();

}  // namespace km::io
