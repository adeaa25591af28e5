// Test API of the kernel's I/O half, for tests and the test bench: make driver and
// physical device objects, send PnP, power and device-control requests, play user
// processes that open device interfaces and map memory, seed and read the registry
// and the system-root folder, inject failures and read what is outstanding.
#pragma once

#include <wdm.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km::io::test {

// ---- Failures ---------------------------------------------------------------------

// Makes the routine named `routine` fail: after `skip` successful calls, the next
// `count` calls fail (count < 0: every call from then on). Routines that return a
// status return `status`; those that return a pointer return null. Names:
// "IoAllocateIrp", "IoAllocateMdl", "IoAllocateWorkItem", "IoCreateDevice",
// "IoBuildDeviceIoControlRequest", "IoSetCompletionRoutineEx", "IoRegisterDeviceInterface",
// "IoSetDeviceInterfaceState", "IoGetDeviceProperty", "IoSetDevicePropertyData",
// "IoOpenDeviceRegistryKey", "PoRequestPowerIrp", "MmAllocatePagesForMdl",
// "MmAllocatePagesForMdl:partial" (hands back half the pages), "MmMapLockedPagesSpecifyCache",
// "MmGetSystemAddressForMdlSafe", "ZwCreateKey", "ZwOpenKey", "ZwQueryValueKey",
// "ZwSetValueKey", "ZwCreateFile", "ZwReadFile", "ZwQueryInformationFile" (the host cannot read
// the file's attributes).
void FailCall(std::string routine, NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES, int skip = 0, int count = 1);
void ClearFaults();

// ---- Outstanding I/O objects -----------------------------------------------------

struct IoLedger {
  long irps;          // IRPs allocated and not yet freed (by drivers or the I/O manager)
  long mdls;          // MDLs not yet freed
  long workItems;     // work items not yet freed
  long userMappings;  // user-mode mappings not yet unmapped
  long pageAllocations;  // MmAllocatePagesForMdl blocks not yet freed
};
IoLedger Outstanding();

// ---- Drivers and devices ---------------------------------------------------------

// A driver object named "\Driver\<name>" whose dispatch table answers every request
// with STATUS_INVALID_DEVICE_REQUEST until the driver fills it.
PDRIVER_OBJECT CreateDriverObject(std::u16string_view name);
// Runs the driver's entry point with the registry path of its service key.
NTSTATUS LoadDriver(PDRIVER_OBJECT driver, PDRIVER_INITIALIZE entry, std::u16string_view registryPath);
// Calls DriverUnload; a device object still in the driver's list is a verifier stop.
// Releases the driver object. Then, as Driver Verifier does, a pool block whose guard
// bytes were overwritten is the stop "pool block overrun", and pool the driver's code
// allocated (in its entry, unload, dispatch and completion routines, work items and
// system threads) and did not free is the stop "driver unloaded with pool allocated"
// naming the driver and each tag.
void UnloadDriver(PDRIVER_OBJECT driver);

struct PhysicalDeviceInfo {
  std::u16string instancePath = u"USB\\VID_0000&PID_0000\\0000";  // device instance path
  std::vector<std::u16string> hardwareIds;   // DevicePropertyHardwareID (multi-string)
  std::vector<std::u16string> compatibleIds;
  std::u16string description;
  std::u16string manufacturer;
  std::u16string deviceName;  // "\Device\<deviceName>"
};
// Turns a device object the bus driver created into a physical device object (PDO):
// it gets its properties, device key and driver key, and may carry interfaces.
void MakePhysicalDevice(PDEVICE_OBJECT device, const PhysicalDeviceInfo& info);
void SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR> bytes);
void SetHardwareIds(PDEVICE_OBJECT pdo, const std::vector<std::u16string>& ids);  // empty: none
// Unified properties set with IoSetDevicePropertyData (friendly name, manufacturer ...).
std::optional<std::u16string> GetDevicePropertyString(PDEVICE_OBJECT pdo, const DEVPROPKEY& key);
void SetDevicePropertyString(PDEVICE_OBJECT pdo, const DEVPROPKEY& key, std::u16string_view value);

// A bus driver ("\Driver\<name>") with one physical device object that completes every
// request it gets, as the bus below a function driver under test: PnP and power requests
// with STATUS_SUCCESS (power ones after PoStartNextPowerIrp), every other request with
// the status it already carries. A test that scripts the bus sets a dispatch of its own;
// it can hand any request back to the default with CompleteRequest.
class BusDevice {
 public:
  using Dispatch = std::function<NTSTATUS(PDEVICE_OBJECT pdo, PIRP irp)>;

  explicit BusDevice(std::u16string_view driverName = u"testbus", const PhysicalDeviceInfo& info = {});
  // Removes the device and the driver if Remove() has not. A destructor cannot throw
  // (test fixtures hold a bus as a member): a stop raised there under a StopTrap is
  // kept in the stop record; without a trap it aborts as any stop does. A test that
  // expects a stop at removal calls Remove() itself.
  ~BusDevice();
  BusDevice(const BusDevice&) = delete;
  BusDevice& operator=(const BusDevice&) = delete;

  PDRIVER_OBJECT Driver() const { return driver_; }
  PDEVICE_OBJECT Pdo() const { return pdo_; }

  // Every request from now on goes to `dispatch` (empty: the default). Safe to call
  // while requests are in flight on other threads.
  void SetDispatch(Dispatch dispatch);
  // The default handling of one request, for a scripted dispatch to fall back on.
  static NTSTATUS CompleteRequest(PIRP irp);

  // Deletes the physical device and unloads the bus driver (detach whatever is
  // attached above it first). Called again, or after a failed construction, it does nothing.
  void Remove();

 private:
  static NTSTATUS DispatchAny(PDEVICE_OBJECT device, PIRP irp);

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::mutex mu_;
  std::shared_ptr<Dispatch> dispatch_;
};

struct DevicePowerInfo {
  DEVICE_POWER_STATE device;  // as last told with PoSetPowerState
  SYSTEM_POWER_STATE system;
  int sets;                   // PoSetPowerState calls
};
DevicePowerInfo PowerOf(PDEVICE_OBJECT device);

// Registered with IoWMIRegistrationControl and not deregistered since.
bool IsWmiRegistered(PDEVICE_OBJECT device);

LONG_PTR ReferenceCount(PVOID object);  // of a device, driver, file or event object
bool IsLiveObject(PVOID object);

// ---- Requests ---------------------------------------------------------------------

struct IoResult {
  NTSTATUS status;
  ULONG_PTR information;
};

// Sends an IRP that the I/O manager owns to the top of `device`'s stack and waits
// (real time, on this thread) until it has completed. `setUp` fills the first stack
// location (major and minor function, parameters).
IoResult SendIrp(PDEVICE_OBJECT device, const std::function<void(PIO_STACK_LOCATION)>& setUp,
                 NTSTATUS initialStatus = STATUS_NOT_SUPPORTED, PFILE_OBJECT fileObject = nullptr);
IoResult SendPnp(PDEVICE_OBJECT device, UCHAR minor);
IoResult SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
// A kernel-mode device control (internal or not) with the buffer rules of its method.
IoResult SendDeviceControl(PDEVICE_OBJECT device, ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen,
                           bool internal);

// ---- Device interfaces -------------------------------------------------------------

struct InterfaceInfo {
  std::u16string symbolicLink;  // "\??\..." as the driver got it
  std::u16string userPath;      // "\\?\..." as a user process opens it
  std::u16string referenceString;
  PDEVICE_OBJECT pdo;
  bool enabled;
  int enables;   // times it went from disabled to enabled
  int disables;  // times it went from enabled to disabled
};
std::vector<InterfaceInfo> ListInterfaces(const GUID& classGuid);
// Files user processes opened on the physical device `pdo` (through its interfaces)
// that have not been closed yet: the plug-and-play manager removes a device only
// when this is zero.
std::size_t OpenFiles(PDEVICE_OBJECT pdo);

// ---- User processes ---------------------------------------------------------------

struct MappingInfo {
  ULONG_PTR userAddress;
  SIZE_T length;
  PMDL mdl;
};

// A device-control request in flight from a user process.
class PendingIo {
 public:
  bool Done();
  void Wait();                                   // real time
  bool WaitFor(std::chrono::milliseconds realTime);
  IoResult Result();                             // valid once Done()
  bool Cancel();                                 // IoCancelIrp, as CancelIo would

  void Finish(NTSTATUS status, ULONG_PTR information);  // for the I/O manager
  PIRP irp_ = nullptr;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  IoResult result_{STATUS_PENDING, 0};
};

// A user process: its own handle table and address space, 32-bit or 64-bit.
// Destroying it closes every handle it still has (cleanup and close go to the
// drivers in its context), then a user mapping a driver left in it is a verifier stop.
class Process {
 public:
  explicit Process(std::string name = "user", bool is32bit = false);
  ~Process() noexcept(false);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  PEPROCESS Get() const { return process_; }
  bool Is32Bit() const;

  // While alive, this process is the current process of the calling thread.
  class Scope {
   public:
    explicit Scope(Process& p);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PEPROCESS previous_;
  };

  // Opens a device interface by its user path or symbolic link: IRP_MJ_CREATE goes
  // down with FileObject->FileName = "\" + the reference string.
  NTSTATUS Open(std::u16string_view path, HANDLE* handle, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE);
  // Opens an object below an open file, as NtCreateFile with a root-directory handle
  // does (KS clients create pins so): IRP_MJ_CREATE goes to the root file's device with
  // FileObject->RelatedFileObject = the root's file object, which the new file keeps
  // referenced until its close, and FileName = `name` (it may carry binary create
  // parameters after a text prefix).
  NTSTATUS OpenRelative(HANDLE root, std::u16string_view name, HANDLE* handle,
                        ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE);
  // Closing the last handle of a file sends IRP_MJ_CLEANUP; the last reference, IRP_MJ_CLOSE.
  NTSTATUS Close(HANDLE handle);
  NTSTATUS Duplicate(HANDLE handle, HANDLE* copy);
  size_t HandleCount();

  // DeviceIoControl on an open handle, with the buffer rules of the code's method.
  IoResult DeviceIoControl(HANDLE handle, ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen);
  // The same without waiting: a request the driver pends stays in flight.
  std::shared_ptr<PendingIo> DeviceIoControlAsync(HANDLE handle, ULONG code, const void* in, ULONG inLen, void* out,
                                                  ULONG outLen);

  // Events (CreateEvent-like) the driver can reference by handle and signal.
  HANDLE CreateEvent(bool manualReset, bool initialState);
  HANDLE CreateEventWithAccess(bool manualReset, bool initialState, ACCESS_MASK access);
  PKEVENT EventObject(HANDLE handle);  // null for a bad handle
  LONG ReadEvent(HANDLE handle);
  void SetEvent(HANDLE handle);
  void ResetEvent(HANDLE handle);
  // Waits on the process clock; timeout100ns < 0 waits without limit.
  NTSTATUS WaitEvent(HANDLE handle, LONGLONG timeout100ns);

  // Memory drivers mapped into this process with MmMapLockedPagesSpecifyCache(UserMode).
  std::vector<MappingInfo> Mappings();
  // The memory behind a user address as this process sees it; an address it has no
  // mapping for is a verifier stop.
  void* Translate(ULONG_PTR userAddress, SIZE_T length);
  void Read(ULONG_PTR userAddress, void* out, SIZE_T length);
  void Write(ULONG_PTR userAddress, const void* data, SIZE_T length);

 private:
  PEPROCESS process_;
};

// ---- Registry ------------------------------------------------------------------------

struct RegistryValue {
  ULONG type;
  std::vector<UCHAR> data;
};

// Paths are full kernel paths ("\Registry\Machine\SOFTWARE\..."), case-insensitive.
// Seeding creates every missing key on the way.
void SetValue(std::u16string_view keyPath, std::u16string_view name, ULONG type, std::vector<UCHAR> data);
void SetDword(std::u16string_view keyPath, std::u16string_view name, ULONG value);
void SetString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view value);
std::optional<RegistryValue> GetValue(std::u16string_view keyPath, std::u16string_view name);
std::vector<std::u16string> ValueNames(std::u16string_view keyPath);
std::vector<std::u16string> SubkeyNames(std::u16string_view keyPath);
bool KeyExists(std::u16string_view keyPath);
void CreateKey(std::u16string_view keyPath);
void DeleteKeyTree(std::u16string_view keyPath);
// Back to the default tree (\Registry\Machine\SOFTWARE, SOFTWARE\WOW6432Node, and under
// SYSTEM\CurrentControlSet: Control\Class, Enum, Services); keys of live physical devices are
// made again when they are next opened.
void ResetRegistry();
// The command-line host keeps the tree in a file between runs (non-volatile keys only).
// A save writes the whole tree beside the file and renames it over the file; false when
// any write, the close or the rename failed, the file then as the last save left it.
// A load reads the whole file (at most 16 MiB) and checks it before the tree changes.
bool SaveRegistry(const std::filesystem::path& file);
bool LoadRegistry(const std::filesystem::path& file);
std::size_t OpenKeyHandles();

// The hardware key ("...\Enum\<instance>\Device Parameters") and the driver (software)
// key ("...\Control\Class\{media class}\NNNN") of a physical device.
std::u16string DeviceKeyPath(PDEVICE_OBJECT pdo);
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo);

// ---- Files ----------------------------------------------------------------------------

// The folder "\SystemRoot\" stands for (default: a "SystemRoot" folder under the
// system's temporary directory). Names are matched case-insensitively when the exact
// name does not exist.
void SetSystemRoot(const std::filesystem::path& folder);
std::filesystem::path SystemRoot();
std::size_t OpenFileHandles();

}  // namespace km::io::test
