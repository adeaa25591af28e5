// Driver and device objects, device stacks, device properties.
#include "io_internal.h"

#include <km/io_test.h>

#include <platform/stop.h>

#include <algorithm>
#include <map>
#include <cstdlib>

namespace km::io {

namespace {
// Implements driver and device objects as reference-counted kernel objects, the links that stack
// devices on each other, and the property tables of physical devices. IoCreateDevice enters a
// device in its driver's list and, if named, in the name table; IoDeleteDevice takes it out of
// both and then drops a reference, so the memory can outlive the delete. DeviceLock guards changes
// to these lists, links and tables, while driver object extensions have a lock of their own. A
// driver goes through CreateDriverObject, LoadDriver and UnloadDriver, and a device must pass
// through MakePhysicalDevice before the Io property routines accept it.
void DestroyDevice(void* body) {
  auto* device = static_cast<PDEVICE_OBJECT>(body);
  delete device->DeviceObjectExtension;
  device->DeviceObjectExtension = nullptr;
}
// Frees what CreateDriverObject allocated. The ServiceKeyName buffer that LoadDriver adds is not
// freed here: UnloadDriver does that before it drops its reference.
void DestroyDriver(void* body) {
  auto* driver = static_cast<PDRIVER_OBJECT>(body);
  delete driver->DriverExtension;
  delete[] driver->DriverName.Buffer;
  driver->DriverExtension = nullptr;
}
}  // namespace

const km::internal::ObjectType kDeviceType{"Device", DestroyDevice};
const km::internal::ObjectType kDriverType{"Driver", DestroyDriver};

// The mutex is not recursive, so code that already holds it walks the stack with TopOf or BottomOf
// and must not call IoGetAttachedDevice and its relatives, which lock it again.
std::mutex& DeviceLock() {
  static std::mutex mu;
  return mu;
}

// Names of the named device objects alive now (upper case), under DeviceLock.
static std::map<std::u16string, PDEVICE_OBJECT>& DeviceNames() {
  // Allocated on first use and never deleted, so the table stays usable while other static objects
  // are being destroyed at exit.
  static auto* names = new std::map<std::u16string, PDEVICE_OBJECT>;
  return *names;
}

// Takes no lock itself; the callers here hold DeviceLock so that the links cannot change during
// the walk. A device with nothing attached is its own top.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT BottomOf(PDEVICE_OBJECT device) {
  // The extension is tested before it is read because DestroyDevice sets it to null; the walk ends
  // at such a device.
  while (device->DeviceObjectExtension && device->DeviceObjectExtension->attachedTo)
    device = device->DeviceObjectExtension->attachedTo;
  return device;
}

// Fills the whole dispatch table of a new driver. It completes the IRP itself, so it returns the
// constant and does not read the status back from an IRP that may be freed.
static NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Both lengths count bytes, and Length leaves out the terminator: "\Driver\testbus" has 15
// characters, which gives Length 30 and MaximumLength 32. The caller owns the new buffer and must
// release it with delete[].
static void CopyToUnicode(UNICODE_STRING* dst, std::u16string_view text) {
  dst->Buffer = new WCHAR[text.size() + 1];
  std::copy(text.begin(), text.end(), dst->Buffer);
  dst->Buffer[text.size()] = 0;
  dst->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  dst->MaximumLength = static_cast<USHORT>(dst->Length + sizeof(WCHAR));
}

// Accepts any device object, physical or not: only a null pointer or a missing extension stops.
// RequirePhysical makes the stricter test.
static void RequirePdo(PDEVICE_OBJECT device, const char* routine) {
  if (device == nullptr || device->DeviceObjectExtension == nullptr)
    platform::Stop("invalid device object", std::string(routine) + " on something that is not a device object");
}

// Reads the extension without a check, so callers run RequirePdo first. The flag it tests is set
// by MakePhysicalDevice.
void RequirePhysical(PDEVICE_OBJECT device, const char* routine) {
  if (device->DeviceObjectExtension->physical) return;
  char detail[200];
  std::snprintf(detail, sizeof detail,
                "PNP_DETECTED_FATAL_ERROR (0xCA, 0x2, %p): %s was given a device object that is not a physical "
                "device object (a function or filter device?)",
                static_cast<void*>(device), routine);
  platform::Stop("bug check 0xCA", detail);
}

}  // namespace km::io

using namespace km::io;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        ULONG DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  *DeviceObject = nullptr;
  NTSTATUS failure;
  // The output pointer is already null here, so an injected failure leaves the caller no stale
  // device.
  if (ShouldFail("IoCreateDevice", &failure)) return failure;
  if (DriverObject == nullptr) platform::Stop("invalid parameter", "IoCreateDevice without a driver object");
  const std::u16string name = FromUnicodeString(DeviceName);
  // Upper case makes the collision test ignore case, while the extension keeps the name as the
  // driver spelled it.
  const std::u16string key = ToUpper(name);
  if (!name.empty()) {
    // This early test avoids building an object for a name already taken. The lock is released
    // afterwards, so the name has to be tested again at insertion.
    std::lock_guard lk(DeviceLock());
    if (DeviceNames().count(key)) return STATUS_OBJECT_NAME_COLLISION;
  }
  // Rounds the header size up to a multiple of 16, so a size of 330 would give 336. The driver's
  // extension follows in the same allocation, is freed with the device, and begins at this offset.
  size_t extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
  auto* device = static_cast<PDEVICE_OBJECT>(
      km::internal::CreateObject(&kDeviceType, extensionOffset + DeviceExtensionSize));
  device->Type = 3;  // IO_TYPE_DEVICE
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
  device->DriverObject = DriverObject;
  device->DeviceExtension = DeviceExtensionSize ? reinterpret_cast<PUCHAR>(device) + extensionOffset : nullptr;
  device->DeviceType = DeviceType;
  device->Characteristics = DeviceCharacteristics;
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  // A device on its own needs one stack location; IoAttachDeviceToDeviceStack raises this when the
  // device is put on top of another.
  device->StackSize = 1;
  device->AlignmentRequirement = 0;
  InitializeListHead(&device->Queue);
  // This member is an event belonging to the one device and has nothing to do with the
  // DeviceLock() mutex used throughout this file.
  KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
  device->DeviceObjectExtension = new _DEVOBJ_EXTENSION;
  device->DeviceObjectExtension->device = device;
  device->DeviceObjectExtension->name = name;
  {
    std::lock_guard lk(DeviceLock());
    // emplace tests and inserts in one step under the lock, so of two threads creating the same
    // name just one succeeds. The loser's device has not joined the driver's list yet and needs no
    // unlinking.
    if (!name.empty() && !DeviceNames().emplace(key, device).second) {
      // Another thread took the name meanwhile.
      delete device->DeviceObjectExtension;
      // Cleared so that DestroyDevice, when the last reference goes, deletes null and not the same
      // extension a second time.
      device->DeviceObjectExtension = nullptr;
      km::internal::DereferenceObject(device);
      return STATUS_OBJECT_NAME_COLLISION;
    }
    // New devices go in at the head, so a driver that walks its list meets the newest first.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  RequirePdo(DeviceObject, "IoDeleteDevice");
  auto* ext = DeviceObject->DeviceObjectExtension;
  if (ext->deleted) platform::Stop("device deleted twice", "IoDeleteDevice on a device already deleted");
  bool physical;
  {
    std::lock_guard lk(DeviceLock());
    if (ext->attachedTo != nullptr)
      platform::Stop("device deleted while attached",
                     "IoDeleteDevice on a device still attached to a lower device (call IoDetachDevice first)");
    // Set under the lock, where IoAttachDeviceToDeviceStack tests it, so no new device can attach
    // on top of this one from here on.
    ext->deleted = true;
    if (!ext->name.empty()) DeviceNames().erase(ToUpper(ext->name));
    physical = ext->physical;
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    // link points at the list head or at some device's NextDevice field, so the first and later
    // entries are removed by the same assignment. With A, B, C in the list, removing B ends with
    // link at A's NextDevice, which then receives C.
    PDEVICE_OBJECT* link = &driver->DeviceObject;
    while (*link && *link != DeviceObject) link = &(*link)->NextDevice;
    if (*link) *link = DeviceObject->NextDevice;
    DeviceObject->NextDevice = nullptr;
  }
  // Registrations are dropped before the dereference because that call may free the device they
  // are keyed to.
  ForgetWmiRegistration(DeviceObject);
  if (physical) ForgetInterfacesOf(DeviceObject);
  km::internal::DereferenceObject(DeviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
  RequirePdo(SourceDevice, "IoAttachDeviceToDeviceStack");
  RequirePdo(TargetDevice, "IoAttachDeviceToDeviceStack");
  std::lock_guard lk(DeviceLock());
  // The source goes on top of the whole stack, not directly on TargetDevice. If a filter already
  // sits on the target, the filter is what gets linked and returned.
  PDEVICE_OBJECT top = TopOf(TargetDevice);
  // Null tells the caller that the stack is going away; nothing has been linked at this point.
  if (top->DeviceObjectExtension->deleted) return nullptr;
  top->AttachedDevice = SourceDevice;
  SourceDevice->DeviceObjectExtension->attachedTo = top;
  // An IRP needs one location for each device it passes: a physical device has 1, a function
  // device on it gets 2 and a filter above that gets 3.
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  SourceDevice->SectorSize = top->SectorSize;
  return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the one that is
// leaving. Just this one link is cut, so devices stacked above the leaving one stay attached to
// it.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  RequirePdo(TargetDevice, "IoDetachDevice");
  std::lock_guard lk(DeviceLock());
  PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
  if (above == nullptr) platform::Stop("detach of an unattached device", "IoDetachDevice: nothing is attached");
  above->DeviceObjectExtension->attachedTo = nullptr;
  TargetDevice->AttachedDevice = nullptr;
}

// Adds no reference, so the result is good only as long as something else keeps the top device
// alive.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard lk(DeviceLock());
  return TopOf(DeviceObject);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  RequirePdo(DeviceObject, "IoGetAttachedDeviceReference");
  std::lock_guard lk(DeviceLock());
  PDEVICE_OBJECT top = TopOf(DeviceObject);
  // Referenced while the lock is still held, so the top cannot be detached and freed between
  // finding it and counting the reference. The caller owes a dereference.
  km::internal::ReferenceObject(top);
  return top;
}

// Returns null for the bottom device of a stack; any other result carries a reference the caller
// must drop.
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject) {
  RequirePdo(DeviceObject, "IoGetLowerDeviceObject");
  std::lock_guard lk(DeviceLock());
  PDEVICE_OBJECT lower = DeviceObject->DeviceObjectExtension->attachedTo;
  if (lower) km::internal::ReferenceObject(lower);
  return lower;
}

PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject) {
  RequirePdo(DeviceObject, "IoGetDeviceAttachmentBaseRef");
  std::lock_guard lk(DeviceLock());
  PDEVICE_OBJECT bottom = BottomOf(DeviceObject);
  km::internal::ReferenceObject(bottom);
  return bottom;
}

// ---- Driver object extensions ---------------------------------------------------

namespace {
std::mutex g_driverExtMu;
// Keyed by driver and client address together, so one driver can hold several blocks and two
// drivers can use the same address without clashing. UnloadDriver frees the blocks.
std::map<std::pair<PDRIVER_OBJECT, PVOID>, void*> g_driverExtensions;
}  // namespace

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress) {
  std::lock_guard lk(g_driverExtMu);
  auto it = g_driverExtensions.find({DriverObject, ClientIdentificationAddress});
  return it == g_driverExtensions.end() ? nullptr : it->second;
}

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension) {
  std::lock_guard lk(g_driverExtMu);
  *DriverObjectExtension = nullptr;
  auto key = std::make_pair(DriverObject, ClientIdentificationAddress);
  // A second request for the same key fails and leaves the first block as it was;
  // IoGetDriverObjectExtension is the way to reach it.
  if (g_driverExtensions.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  // The block starts zeroed. A size of zero asks for one byte, since calloc may answer a zero-size
  // request with null, which would be mistaken for lack of memory.
  void* block = std::calloc(1, DriverObjectExtensionSize ? DriverObjectExtensionSize : 1);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  g_driverExtensions[key] = block;
  *DriverObjectExtension = block;
  return STATUS_SUCCESS;
}

// ---- Device properties -------------------------------------------------------------

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
  RequirePdo(DeviceObject, "IoGetDeviceProperty");
  if (ResultLength) *ResultLength = 0;
  NTSTATUS failure;
  if (ShouldFail("IoGetDeviceProperty", &failure)) return failure;
  auto* ext = DeviceObject->DeviceObjectExtension;
  RequirePhysical(DeviceObject, "IoGetDeviceProperty");
  std::vector<UCHAR> value;
  {
    std::lock_guard lk(DeviceLock());
    auto it = ext->registryProperties.find(DeviceProperty);
    if (it == ext->registryProperties.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Copied out so that the caller's buffer is written after the lock is released.
    value = it->second;
  }
  // Set before the size test so that a caller can ask for the size first: for the description
  // "Mic", a call with length 0 returns STATUS_BUFFER_TOO_SMALL and reports 8 bytes, terminator
  // included.
  if (ResultLength) *ResultLength = static_cast<ULONG>(value.size());
  if (BufferLength < value.size()) return STATUS_BUFFER_TOO_SMALL;
  if (!value.empty()) std::memcpy(PropertyBuffer, value.data(), value.size());
  return STATUS_SUCCESS;
}

// Properties of one category share the GUID and differ in pid, so both parts are needed to tell
// them apart.
static std::pair<std::u16string, ULONG> KeyOf(const DEVPROPKEY* key) { return {GuidText(key->fmtid), key->pid}; }

NTSTATUS IoSetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID, ULONG, DEVPROPTYPE Type,
                                 ULONG Size, PVOID Data) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDevicePropertyData");
  RequirePdo(Pdo, "IoSetDevicePropertyData");
  NTSTATUS failure;
  if (ShouldFail("IoSetDevicePropertyData", &failure)) return failure;
  auto* ext = Pdo->DeviceObjectExtension;
  RequirePhysical(Pdo, "IoSetDevicePropertyData");
  if (PropertyKey == nullptr) return STATUS_INVALID_PARAMETER;
  std::lock_guard lk(DeviceLock());
  // Must come before the string test, which would index before the start of the data if Size were
  // 0. Deleting a property that is not there also succeeds.
  if (Data == nullptr || Size == 0) {
    // Setting no data deletes the property.
    ext->properties.erase(KeyOf(PropertyKey));
    return STATUS_SUCCESS;
  }
  // An odd size is refused before any character is read. For "ab" with its terminator Size is 6,
  // so the character at index 2 is the one that must be zero.
  if (Type == DEVPROP_TYPE_STRING) {
    // A string property must hold its terminator within Size.
    if (Size % 2 != 0 || static_cast<const WCHAR*>(Data)[Size / 2 - 1] != 0) return STATUS_INVALID_PARAMETER;
  }
  auto* bytes = static_cast<const UCHAR*>(Data);
  // Replaces both type and bytes of an earlier value, and copies the data so the caller's buffer
  // need not outlive the call.
  ext->properties[KeyOf(PropertyKey)] = {Type, std::vector<UCHAR>(bytes, bytes + Size)};
  return STATUS_SUCCESS;
}

NTSTATUS IoGetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID, ULONG, ULONG Size,
                                 PVOID Data, PULONG RequiredSize, PDEVPROPTYPE Type) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDevicePropertyData");
  RequirePdo(Pdo, "IoGetDevicePropertyData");
  auto* ext = Pdo->DeviceObjectExtension;
  RequirePhysical(Pdo, "IoGetDevicePropertyData");
  std::lock_guard lk(DeviceLock());
  auto it = ext->properties.find(KeyOf(PropertyKey));
  if (it == ext->properties.end()) {
    if (Type) *Type = DEVPROP_TYPE_EMPTY;
    if (RequiredSize) *RequiredSize = 0;
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (Type) *Type = it->second.type;
  if (RequiredSize) *RequiredSize = static_cast<ULONG>(it->second.data.size());
  // Type and size are already reported by now, so a call with a short buffer still learns what to
  // allocate.
  if (Size < it->second.data.size()) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(Data, it->second.data.data(), it->second.data.size());
  return STATUS_SUCCESS;
}

// ---- Test API ------------------------------------------------------------------------

namespace km::io::test {

PDRIVER_OBJECT CreateDriverObject(std::u16string_view name) {
  auto* driver = static_cast<PDRIVER_OBJECT>(km::internal::CreateObject(&kDriverType, sizeof(DRIVER_OBJECT)));
  driver->Type = 4;  // IO_TYPE_DRIVER
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = new DRIVER_EXTENSION{};
  driver->DriverExtension->DriverObject = driver;
  CopyToUnicode(&driver->DriverName, std::u16string(u"\\Driver\\") + std::u16string(name));
  for (auto& fn : driver->MajorFunction) fn = InvalidDeviceRequest;
  return driver;
}

NTSTATUS LoadDriver(PDRIVER_OBJECT driver, PDRIVER_INITIALIZE entry, std::u16string_view registryPath) {
  // The path passed to the entry point lives in a local string, so a driver that needs it later
  // must copy it; ServiceKeyName gets a separate copy that lasts until UnloadDriver. A failing
  // entry status is returned as it is and the driver object is kept, so UnloadDriver is still
  // needed to release it.
  driver->DriverInit = entry;
  std::u16string path(registryPath);
  UNICODE_STRING regPath;
  regPath.Buffer = path.data();
  regPath.Length = static_cast<USHORT>(path.size() * sizeof(WCHAR));
  regPath.MaximumLength = regPath.Length;
  CopyToUnicode(&driver->DriverExtension->ServiceKeyName, path);
  km::internal::DriverScope scope(driver);
  return entry(driver, &regPath);
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  // Runs before the device list is tested because the unload routine is where a driver deletes its
  // devices.
  if (driver->DriverUnload) {
    km::internal::DriverScope scope(driver);
    driver->DriverUnload(driver);
  }
  if (driver->DeviceObject != nullptr)
    platform::Stop("driver unloaded with devices", "the driver's unload left device objects behind");
  // For a driver that never went through LoadDriver, such as the one in BusDevice, the buffer is
  // still null from the extension's initialization and delete[] does nothing.
  delete[] driver->DriverExtension->ServiceKeyName.Buffer;
  driver->DriverExtension->ServiceKeyName = {};
  {
    std::lock_guard lk(g_driverExtMu);
    for (auto it = g_driverExtensions.begin(); it != g_driverExtensions.end();) {
      if (it->first.first == driver) {
        std::free(it->second);
        // erase returns the next entry, which is why the loop advances only in the other branch.
        it = g_driverExtensions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Taken before the dereference, which can run DestroyDriver and free the name's buffer; the
  // checks below still need the text.
  const std::string name = ToUtf8(FromUnicodeString(&driver->DriverName));
  km::internal::DereferenceObject(driver);
  km::internal::CheckNamedObjectsAtUnload(driver, name);
  km::internal::CheckPoolAtUnload(driver, name);
}

// Each string gets its own terminator and the list one more: a single "AB" becomes 41 00 42 00 00
// 00 00 00. An empty list still yields the two bytes of the final terminator.
static std::vector<UCHAR> MultiSz(const std::vector<std::u16string>& items) {
  std::vector<UCHAR> bytes;
  auto put = [&](char16_t c) {
    bytes.push_back(static_cast<UCHAR>(c & 0xFF));
    bytes.push_back(static_cast<UCHAR>(c >> 8));
  };
  for (auto& s : items) {
    for (char16_t c : s) put(c);
    put(0);
  }
  put(0);
  return bytes;
}

static std::vector<UCHAR> Sz(std::u16string_view s) {
  std::vector<UCHAR> bytes;
  for (char16_t c : s) {
    bytes.push_back(static_cast<UCHAR>(c & 0xFF));
    bytes.push_back(static_cast<UCHAR>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void MakePhysicalDevice(PDEVICE_OBJECT device, const PhysicalDeviceInfo& info) {
  // A device instance keeps its driver key when it comes back, as on Windows: a
  // re-plugged device finds the settings it left.
  static std::map<std::u16string, ULONG> indexOfInstance;
  auto* ext = device->DeviceObjectExtension;
  {
    std::lock_guard lk(DeviceLock());
    ext->physical = true;
    ext->instancePath = info.instancePath;
    // The size is read before the insertion, so the first path gets 0, a second gets 1, and the
    // first path seen again gets 0 back because try_emplace leaves existing entries alone.
    const auto known = indexOfInstance.try_emplace(info.instancePath, static_cast<ULONG>(indexOfInstance.size()));
    ext->instanceIndex = known.first->second;
    // Empty fields are skipped, so IoGetDeviceProperty reports them as not found and not as empty
    // strings.
    if (!info.hardwareIds.empty()) ext->registryProperties[DevicePropertyHardwareID] = MultiSz(info.hardwareIds);
    if (!info.compatibleIds.empty())
      ext->registryProperties[DevicePropertyCompatibleIDs] = MultiSz(info.compatibleIds);
    if (!info.description.empty()) ext->registryProperties[DevicePropertyDeviceDescription] = Sz(info.description);
    if (!info.manufacturer.empty()) ext->registryProperties[DevicePropertyManufacturer] = Sz(info.manufacturer);
    ext->registryProperties[DevicePropertyPhysicalDeviceObjectName] =
        Sz(u"\\Device\\" + std::u16string(info.deviceName.empty() ? u"USBPDO-0" : info.deviceName));
    // The enumerator is the text before the first backslash: "USB\VID_0000&PID_0000\0000" gives
    // "USB". A path without a backslash is used whole.
    ext->registryProperties[DevicePropertyEnumeratorName] =
        Sz(info.instancePath.substr(0, info.instancePath.find(u'\\')));
  }
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  EnsureDeviceKeys(device);
}

void SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR> bytes) {
  std::lock_guard lk(DeviceLock());
  if (bytes.empty())
    pdo->DeviceObjectExtension->registryProperties.erase(property);
  else
    pdo->DeviceObjectExtension->registryProperties[property] = std::move(bytes);
}

void SetHardwareIds(PDEVICE_OBJECT pdo, const std::vector<std::u16string>& ids) {
  // An empty list is passed on as no bytes, which erases the property; MultiSz would have turned
  // it into a present but empty list.
  SetDeviceProperty(pdo, DevicePropertyHardwareID, ids.empty() ? std::vector<UCHAR>{} : MultiSz(ids));
}

std::optional<std::u16string> GetDevicePropertyString(PDEVICE_OBJECT pdo, const DEVPROPKEY& key) {
  std::lock_guard lk(DeviceLock());
  auto& props = pdo->DeviceObjectExtension->properties;
  auto it = props.find(KeyOf(&key));
  if (it == props.end()) return std::nullopt;
  std::u16string s;
  // Joins bytes low half first, so 48 00 becomes 0x0048, and stops at the first null or before an
  // odd last byte. The stored type is not looked at.
  for (size_t i = 0; i + 1 < it->second.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(it->second.data[i] | (it->second.data[i + 1] << 8));
    if (c == 0) break;
    s += c;
  }
  return s;
}

void SetDevicePropertyString(PDEVICE_OBJECT pdo, const DEVPROPKEY& key, std::u16string_view value) {
  std::lock_guard lk(DeviceLock());
  // Skips the physical-device test and the injected failures of IoSetDevicePropertyData. An empty
  // value is stored as a lone terminator and does not delete the property.
  pdo->DeviceObjectExtension->properties[KeyOf(&key)] = {DEVPROP_TYPE_STRING, Sz(value)};
}

DevicePowerInfo PowerOf(PDEVICE_OBJECT device) {
  // Holding the lock keeps the two states and the count from changing through DeviceLock holders
  // while they are copied.
  std::lock_guard lk(DeviceLock());
  auto* ext = device->DeviceObjectExtension;
  return {ext->devicePower, ext->systemPower, ext->powerStateSets};
}

// A snapshot: another thread can change the count as soon as it has been read.
LONG_PTR ReferenceCount(PVOID object) { return km::internal::HeaderOf(object)->pointerCount.load(); }

bool IsLiveObject(PVOID object) { return km::internal::IsObject(object); }

}  // namespace km::io::test
