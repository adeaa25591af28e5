// The user-mode side of the I/O manager, for the test bench: device interfaces,
// processes that open them, file objects with create, cleanup and close, and
// DeviceIoControl with the Windows buffer rules; user events a driver can reference.
#include "io_internal.h"

#include <km/io_test.h>

#include <platform/stop.h>

#include <cstdlib>

namespace km::io {
namespace {

// Plays user mode against the drivers under test. Drivers register and enable interface records;
// Process::Open matches a link to an enabled record, and OpenFileIn sends the create and, if it is
// accepted, records the file and hands out a handle. Closing the last handle sends cleanup, and
// dropping the last reference sends close, both with the opening process as the current one.
// Device control builds an IRP whose completion fills in a PendingIo that callers can wait on or
// cancel. Interfaces and open files each have a table with its own mutex, which is let go before a
// request is sent, because driver code may call back into these functions.
struct InterfaceRecord {
  GUID classGuid;
  std::u16string reference;
  std::u16string link;  // "\??\...": what IoRegisterDeviceInterface returns
  PDEVICE_OBJECT pdo;
  bool enabled = false;
  int enables = 0;
  int disables = 0;
};

std::mutex g_ifMu;
std::vector<InterfaceRecord> g_interfaces;

// An entry exists from an accepted create until DestroyFile takes it out. The entry stands for one
// reference on the device.
struct FileState {
  PDEVICE_OBJECT device = nullptr;  // the device the open went to (the PDO of the interface)
  PEPROCESS process = nullptr;
  // Starts at 1 for the handle of the open; Duplicate adds one and OnFileHandleClosed takes one
  // off.
  int handles = 0;
  // Keeps cleanup from being sent twice and bars relative opens on this file.
  bool cleanedUp = false;
};
std::mutex g_fileMu;
// Keyed by the address of the file object's body.
std::map<void*, FileState> g_files;

// Turns the instance path into a single link component by replacing its separators:
// ROOT\UNKNOWN\0000 becomes ROOT#UNKNOWN#0000.
std::u16string InstanceText(PDEVICE_OBJECT pdo) {
  std::u16string s = pdo->DeviceObjectExtension->instancePath;
  if (s.empty()) s = u"ROOT\\UNKNOWN\\0000";
  for (auto& c : s)
    if (c == u'\\') c = u'#';
  return s;
}

// Runs when a file object is destroyed, whether or not its open succeeded. A failed open has no
// table entry, so it skips the close request and only frees what OpenFileIn set up.
void DestroyFile(void* body) {
  auto* file = static_cast<PFILE_OBJECT>(body);
  FileState state;
  {
    std::lock_guard lk(g_fileMu);
    auto it = g_files.find(body);
    if (it != g_files.end()) {
      // The state is copied out and the entry erased under the lock, so the close below runs
      // unlocked.
      state = it->second;
      g_files.erase(it);
    }
  }
  if (state.device) {
    // The last reference to an opened file object: the close request goes down.
    PEPROCESS previous = CurrentProcess();
    // The driver must see the opener as the current process, whichever process happened to drop
    // the last reference.
    SetCurrentProcess(state.process);
    test::SendIrp(
        state.device,
        [&](PIO_STACK_LOCATION s) { s->MajorFunction = IRP_MJ_CLOSE; },
        STATUS_SUCCESS, file);
    SetCurrentProcess(previous);
    // Gives back the reference OpenFileIn took, and only after the close, so the device outlives
    // its last request.
    ObDereferenceObject(state.device);
  }
  // The file opened relative to another held it until now.
  if (file->RelatedFileObject) km::internal::DereferenceObject(file->RelatedFileObject);
  file->RelatedFileObject = nullptr;
  delete[] file->FileName.Buffer;
  file->FileName.Buffer = nullptr;
}

}  // namespace

const km::internal::ObjectType kFileType{"File", DestroyFile};

// Takes one handle off the file's count and sends cleanup when none is left. The file object
// itself may live on, for example while a device-control request still holds a reference.
void OnFileHandleClosed(void* body) {
  PDEVICE_OBJECT device = nullptr;
  PEPROCESS process = nullptr;
  {
    std::lock_guard lk(g_fileMu);
    auto it = g_files.find(body);
    // Bodies that are not opened files, such as events, have no entry and need no cleanup.
    if (it == g_files.end()) return;
    // After one Duplicate the count is 2: the first close makes it 1 and returns, the second makes
    // it 0 and goes on.
    if (--it->second.handles > 0 || it->second.cleanedUp) return;
    // Marked under the lock before the request goes out, so no later call can send a second
    // cleanup.
    it->second.cleanedUp = true;
    device = it->second.device;
    process = it->second.process;
  }
  if (!device) return;
  PEPROCESS previous = CurrentProcess();
  SetCurrentProcess(process);
  test::SendIrp(
      device, [&](PIO_STACK_LOCATION s) { s->MajorFunction = IRP_MJ_CLEANUP; }, STATUS_SUCCESS,
      static_cast<PFILE_OBJECT>(body));
  SetCurrentProcess(previous);
}

// Removes the device's records, enabled or not, so its links no longer open and no record keeps
// the pointer.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo) {
  std::lock_guard lk(g_ifMu);
  std::erase_if(g_interfaces, [&](const InterfaceRecord& r) { return r.pdo == pdo; });
}

}  // namespace km::io

using namespace km::io;

// Builds the link from the instance path, the class and the optional reference string, records it
// once, and returns a pool copy of it.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  if (PhysicalDeviceObject == nullptr || PhysicalDeviceObject->DeviceObjectExtension == nullptr ||
      InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr)
    platform::Stop("invalid parameter", "IoRegisterDeviceInterface needs a PDO, a class and a link string");
  // Emptied first, so a caller that gets a failure status finds no stale buffer to free.
  SymbolicLinkName->Buffer = nullptr;
  SymbolicLinkName->Length = SymbolicLinkName->MaximumLength = 0;
  RequirePhysical(PhysicalDeviceObject, "IoRegisterDeviceInterface");
  NTSTATUS failure;
  if (ShouldFail("IoRegisterDeviceInterface", &failure)) return failure;
  std::u16string reference = FromUnicodeString(ReferenceString);
  // The reference becomes the last component of the link, so it may not contain a separator
  // itself.
  if (reference.find(u'\\') != std::u16string::npos || reference.find(u'/') != std::u16string::npos)
    return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string link = u"\\??\\" + InstanceText(PhysicalDeviceObject) + u"#" + GuidText(*InterfaceClassGuid);
  if (!reference.empty()) link += u"\\" + reference;
  {
    std::lock_guard lk(g_ifMu);
    // Registering the same link again keeps the existing record with its enabled state and
    // counters; the caller still gets a fresh copy of the string.
    bool known = false;
    for (auto& r : g_interfaces)
      if (r.pdo == PhysicalDeviceObject && EqualsNoCase(r.link, link)) known = true;
    if (!known) g_interfaces.push_back(InterfaceRecord{*InterfaceClassGuid, reference, link, PhysicalDeviceObject});
  }
  // The caller owns the string and frees it with RtlFreeUnicodeString.
  SIZE_T bytes = (link.size() + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes, 'rtsU'));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, link.c_str(), bytes);
  SymbolicLinkName->Buffer = buffer;
  // Length leaves out the terminator and MaximumLength includes it: a link of 40 characters gives
  // 80 and 82.
  SymbolicLinkName->Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
  SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// Finds the record by its link, ignoring case, and flips its state. The counters move only on a
// real change, so tests can tell repeated calls from effective ones.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  NTSTATUS failure;
  if (ShouldFail("IoSetDeviceInterfaceState", &failure)) return failure;
  std::u16string link = FromUnicodeString(SymbolicLinkName);
  std::lock_guard lk(g_ifMu);
  for (auto& r : g_interfaces) {
    if (!EqualsNoCase(r.link, link)) continue;
    if (Enable) {
      // This is an informational status that passes NT_SUCCESS, whereas disabling a disabled
      // interface below is an error.
      if (r.enabled) return STATUS_OBJECT_NAME_EXISTS;
      r.enabled = true;
      ++r.enables;
    } else {
      if (!r.enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
      r.enabled = false;
      ++r.disables;
    }
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Returns the matching links as one pool block: each link ends in a null and one more null ends
// the list. Links of 10 and 12 characters take 11 + 13 + 1 = 25 characters.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PZZWSTR* SymbolicLinkList) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces");
  if (InterfaceClassGuid == nullptr || SymbolicLinkList == nullptr)
    platform::Stop("invalid parameter", "IoGetDeviceInterfaces needs a class and a place for the list");
  *SymbolicLinkList = nullptr;
  std::u16string list;
  {
    std::lock_guard lk(g_ifMu);
    for (auto& r : g_interfaces) {
      if (std::memcmp(&r.classGuid, InterfaceClassGuid, sizeof(GUID)) != 0) continue;
      // A null device means interfaces of any device in the class.
      if (PhysicalDeviceObject && r.pdo != PhysicalDeviceObject) continue;
      // Disabled interfaces are listed only when the caller asks for them by flag.
      if (!r.enabled && !(Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE)) continue;
      list += r.link;
      list += u'\0';
    }
  }
  list += u'\0';  // an empty list is a single empty string
  auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, list.size() * sizeof(WCHAR), 'lfIU'));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
  *SymbolicLinkList = buffer;
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
  // The device lock covers the walk, so the stack is not read while a holder of that lock changes
  // it.
  std::lock_guard lk(DeviceLock());
  return TopOf(FileObject->DeviceObject);
}

namespace km::io {
namespace {

// Creates a file object named `name` on `pdo` (below `related`, whose reference it
// takes over), sends IRP_MJ_CREATE and, when the driver accepts it, gives the process
// a handle.
NTSTATUS OpenFileIn(PEPROCESS process, PDEVICE_OBJECT pdo, std::u16string_view name, PFILE_OBJECT related,
                    ACCESS_MASK access, HANDLE* handle) {
  // The creation reference belongs to this function until the end, where either path drops it.
  auto* file = static_cast<PFILE_OBJECT>(km::internal::CreateObject(&kFileType, sizeof(FILE_OBJECT)));
  file->Type = 5;  // IO_TYPE_FILE
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = pdo;
  // From here DestroyFile releases the related file, even if the open fails, so callers must not
  // release it themselves.
  file->RelatedFileObject = related;
  file->FileName.Buffer = new WCHAR[name.size() + 1];
  std::memcpy(file->FileName.Buffer, name.data(), name.size() * sizeof(WCHAR));
  // A string_view need not end in a null, so one is added; Length does not count it.
  file->FileName.Buffer[name.size()] = 0;
  file->FileName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  file->FileName.MaximumLength = static_cast<USHORT>((name.size() + 1) * sizeof(WCHAR));
  file->ReadAccess = (access & (GENERIC_READ | FILE_READ_DATA)) ? TRUE : FALSE;
  file->WriteAccess = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) ? TRUE : FALSE;
  KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
  KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
  InitializeListHead(&file->IrpList);

  auto result = test::SendIrp(
      pdo,
      [&](PIO_STACK_LOCATION s) {
        s->MajorFunction = IRP_MJ_CREATE;
        // The top byte of Options carries the create disposition, so FILE_OPEN, which is 1,
        // becomes 0x01000000.
        s->Parameters.Create.Options = FILE_OPEN << 24;
        s->Parameters.Create.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
      },
      STATUS_SUCCESS, file);
  if (!NT_SUCCESS(result.status)) {
    // A failed open sends no cleanup or close.
    km::internal::DereferenceObject(file);
    return result.status;
  }
  // Held for as long as the file has a table entry; DestroyFile gives it back.
  ObReferenceObject(pdo);
  {
    std::lock_guard lk(g_fileMu);
    // Entered before the handle exists, with that handle already counted, so a close right after
    // the insert finds the entry.
    g_files[file] = FileState{pdo, process, 1, false};
  }
  ACCESS_MASK granted = access;
  // Generic rights are widened to the specific ones because DeviceIoControlAsync tests
  // FILE_READ_DATA and FILE_WRITE_DATA, not the generic bits.
  if (granted & GENERIC_READ) granted |= FILE_GENERIC_READ;
  if (granted & GENERIC_WRITE) granted |= FILE_GENERIC_WRITE;
  *handle = InsertUserHandle(process, file, granted);
  km::internal::DereferenceObject(file);  // the handle holds it now
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace km::io

// ---- Test API -----------------------------------------------------------------------

namespace km::io::test {

// Counts files until their close request, so one whose handles are all gone but which is still
// referenced is included.
std::size_t OpenFiles(PDEVICE_OBJECT pdo) {
  std::lock_guard lk(g_fileMu);
  std::size_t n = 0;
  for (auto& [body, state] : g_files)
    if (state.device == pdo) ++n;
  return n;
}

// Returns copies, disabled interfaces included, with both the kernel and the user form of the
// link.
std::vector<InterfaceInfo> ListInterfaces(const GUID& classGuid) {
  std::vector<InterfaceInfo> out;
  std::lock_guard lk(g_ifMu);
  for (auto& r : g_interfaces) {
    if (!IsEqualGUID(r.classGuid, classGuid)) continue;
    std::u16string userPath = r.link;
    userPath[1] = u'\\';  // "\??\" -> "\\?\"
    out.push_back(InterfaceInfo{r.link, userPath, r.reference, r.pdo, r.enabled, r.enables, r.disables});
  }
  return out;
}

// ---- Processes -----------------------------------------------------------------------

Process::Process(std::string name, bool is32bit) : process_(new _EPROCESS) {
  static std::atomic<std::uint64_t> nextId{0x100};
  process_->name = std::move(name);
  process_->is32bit = is32bit;
  // Ids are multiples of 4; the first process gets 0x104.
  process_->id = nextId += 4;
}

// Declared noexcept(false) so that an exception raised by a close or by the mapping check can
// leave the destructor.
Process::~Process() noexcept(false) {
  // Ending a process closes its handles (cleanup and close reach the drivers in its
  // context) and then finds any mapping a driver left in it.
  for (;;) {
    HANDLE h;
    {
      // The lock covers only the choice of a handle, since closing runs driver code. Each pass
      // takes the first entry afresh because a close changes the table.
      std::lock_guard lk(process_->mu);
      if (process_->handles.empty()) break;
      h = reinterpret_cast<HANDLE>(process_->handles.begin()->first);
    }
    Scope scope(*this);
    CloseHandleIn(process_, h);
  }
  // Comes after the last close, since drivers may remove their mappings during cleanup or close.
  CheckNoMappings(process_);
  delete process_;
}

Process::Scope::Scope(Process& p) : previous_(CurrentProcess()) { SetCurrentProcess(p.process_); }
// The system process is restored as null, the setting for no particular process; any other is
// restored as itself, so scopes can nest.
Process::Scope::~Scope() { SetCurrentProcess(previous_->system ? nullptr : previous_); }

// Accepts a link in kernel or user form, finds its enabled interface, and opens a file there named
// after the reference string.
NTSTATUS Process::Open(std::u16string_view path, HANDLE* handle, ACCESS_MASK access) {
  *handle = nullptr;
  std::u16string wanted(path);
  if (wanted.size() > 4 && wanted[1] == u'\\' && wanted[2] == u'?') wanted[1] = u'?';  // "\\?\" -> "\??\"
  PDEVICE_OBJECT pdo = nullptr;
  std::u16string reference;
  {
    std::lock_guard lk(g_ifMu);
    for (auto& r : g_interfaces) {
      if (EqualsNoCase(r.link, wanted)) {
        // A disabled interface gives the same status as a link that was never registered.
        if (!r.enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
        pdo = r.pdo;
        reference = r.reference;
      }
    }
  }
  if (!pdo) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Entered after the interface lock is released, so the driver's create handler can itself call
  // the interface functions.
  Scope scope(*this);
  std::u16string name = reference.empty() ? std::u16string() : u"\\" + reference;
  return OpenFileIn(process_, pdo, name, nullptr, access, handle);
}

// Opens a name below an already open file on the same device. The name goes to the driver as
// given, with no separator added.
NTSTATUS Process::OpenRelative(HANDLE root, std::u16string_view name, HANDLE* handle, ACCESS_MASK access) {
  *handle = nullptr;
  Scope scope(*this);
  void* body = nullptr;
  NTSTATUS status = LookupHandle(root, UserMode, &kFileType, &body, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PDEVICE_OBJECT pdo = nullptr;
  {
    std::lock_guard lk(g_fileMu);
    auto it = g_files.find(body);
    // A root whose last handle has closed may still be referenced, but it no longer accepts opens.
    if (it != g_files.end() && !it->second.cleanedUp) pdo = it->second.device;
  }
  if (!pdo) {
    // OpenFileIn is not reached on this path, so the lookup's reference must be dropped here.
    km::internal::DereferenceObject(body);
    return STATUS_INVALID_HANDLE;
  }
  // The lookup's reference on the root becomes the new file's.
  return OpenFileIn(process_, pdo, name, static_cast<PFILE_OBJECT>(body), access, handle);
}

NTSTATUS Process::Close(HANDLE handle) {
  Scope scope(*this);
  return CloseHandleIn(process_, handle);
}

// Makes a second handle in the same process to the same object, of any type, with the same granted
// access.
NTSTATUS Process::Duplicate(HANDLE handle, HANDLE* copy) {
  void* body = nullptr;
  ACCESS_MASK granted = 0;
  Scope scope(*this);
  NTSTATUS status = LookupHandle(handle, UserMode, nullptr, &body, &granted);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard lk(g_fileMu);
    auto it = g_files.find(body);
    // Counted before the copy is inserted, so closing the original from here on leaves one handle
    // and sends no cleanup.
    if (it != g_files.end()) ++it->second.handles;
  }
  *copy = InsertUserHandle(process_, body, granted);
  km::internal::DereferenceObject(body);
  return STATUS_SUCCESS;
}

// Checks the handle and its access, builds the IRP and sends it to the top of the device stack.
// Errors found before sending come back through an already finished PendingIo, so the returned
// pointer is not null.
std::shared_ptr<PendingIo> Process::DeviceIoControlAsync(HANDLE handle, ULONG code, const void* in, ULONG inLen,
                                                         void* out, ULONG outLen) {
  auto pending = std::make_shared<PendingIo>();
  Scope scope(*this);
  void* body = nullptr;
  ACCESS_MASK granted = 0;
  NTSTATUS status = LookupHandle(handle, UserMode, &kFileType, &body, &granted);
  if (!NT_SUCCESS(status)) {
    pending->Finish(status, 0);
    return pending;
  }
  auto* file = static_cast<PFILE_OBJECT>(body);
  // Bits 14 and 15 of a control code hold the required access. For 0x22E004 the shift and mask
  // give 3, so the handle needs both read and write; 0 demands neither.
  ULONG accessBits = (code >> 14) & 3;
  if (((accessBits & FILE_READ_ACCESS) && !(granted & FILE_READ_DATA)) ||
      ((accessBits & FILE_WRITE_ACCESS) && !(granted & FILE_WRITE_DATA))) {
    km::internal::DereferenceObject(file);
    pending->Finish(STATUS_ACCESS_DENIED, 0);
    return pending;
  }
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
  PIRP irp = AllocateManagedIrp(top->StackSize, IrpKind::UserDeviceControl);
  if (irp) {
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = file;
    // The next location is filled in because IoCallDriver makes it the current one for the driver
    // it calls.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    status = SetUpDeviceControl(irp, UserMode, code, in, inLen, out, outLen, false);
    if (!NT_SUCCESS(status)) DiscardManagedIrp(irp);
  }
  // The status is tested as well because irp still holds its old pointer after being discarded.
  if (!irp || !NT_SUCCESS(status)) {
    km::internal::DereferenceObject(file);
    pending->Finish(STATUS_INSUFFICIENT_RESOURCES, 0);
    return pending;
  }
  // Set before the call, since the driver may complete the IRP inside it; a later store would undo
  // the reset made by the completion callback.
  pending->irp_ = irp;
  // The captured pointer keeps the PendingIo alive even if the caller drops its own. The file's
  // lookup reference is held until completion, so close cannot overtake the request.
  ShadowOf(irp)->onComplete = [pending, file](PIRP done) {
    pending->irp_ = nullptr;
    pending->Finish(done->IoStatus.Status, done->IoStatus.Information);
    km::internal::DereferenceObject(file);
  };
  status = IoCallDriver(top, irp);
  // Any status but STATUS_PENDING promises that the IRP has been completed, which by now must have
  // run Finish.
  if (status != STATUS_PENDING && !pending->Done())
    platform::Stop("dispatch returned without completing",
                   "a device-control dispatch returned a status other than STATUS_PENDING without completing the IRP");
  return pending;
}

// Blocks with no time limit, so a driver that never completes the request hangs the caller; use
// the async form with WaitFor to bound it.
IoResult Process::DeviceIoControl(HANDLE handle, ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen) {
  auto pending = DeviceIoControlAsync(handle, code, in, inLen, out, outLen);
  pending->Wait();
  return pending->Result();
}

// Stores the result and the flag under one lock, so a waiter that sees done also sees the matching
// status.
void PendingIo::Finish(NTSTATUS status, ULONG_PTR information) {
  std::lock_guard lk(mu_);
  result_ = {status, information};
  done_ = true;
  cv_.notify_all();
}

bool PendingIo::Done() {
  std::lock_guard lk(mu_);
  return done_;
}

void PendingIo::Wait() {
  std::unique_lock lk(mu_);
  // The predicate makes this return at once if the request has already finished, and ignores
  // spurious wakeups.
  cv_.wait(lk, [&] { return done_; });
}

// Returns false when the time runs out; the request stays in flight and can be waited on again or
// cancelled.
bool PendingIo::WaitFor(std::chrono::milliseconds realTime) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, realTime, [&] { return done_; });
}

IoResult PendingIo::Result() {
  std::lock_guard lk(mu_);
  return result_;
}

// Returns false if the request has finished or if IoCancelIrp does not cancel it. True does not
// mean completed, so wait before reading the result.
bool PendingIo::Cancel() {
  PIRP irp;
  {
    std::lock_guard lk(mu_);
    if (done_) return false;
    irp = irp_;
  }
  // Called with the mutex released, because a cancel routine may complete the IRP at once, and
  // Finish takes the same mutex.
  return irp && IoCancelIrp(irp);
}

HANDLE Process::CreateEvent(bool manualReset, bool initialState) {
  auto* event = static_cast<PKEVENT>(km::internal::CreateObject(&kEventType, sizeof(KEVENT)));
  KeInitializeEvent(event, manualReset ? NotificationEvent : SynchronizationEvent, initialState ? TRUE : FALSE);
  HANDLE h = InsertUserHandle(process_, event, EVENT_ALL_ACCESS);
  // The handle now holds the event, so closing it can free the event unless a driver has its own
  // reference.
  km::internal::DereferenceObject(event);
  return h;
}

// Like CreateEvent, but with the caller's choice of access, for testing how drivers treat handles
// with limited rights.
HANDLE Process::CreateEventWithAccess(bool manualReset, bool initialState, ACCESS_MASK access) {
  auto* event = static_cast<PKEVENT>(km::internal::CreateObject(&kEventType, sizeof(KEVENT)));
  KeInitializeEvent(event, manualReset ? NotificationEvent : SynchronizationEvent, initialState ? TRUE : FALSE);
  HANDLE h = InsertUserHandle(process_, event, access);
  km::internal::DereferenceObject(event);
  return h;
}

// Returns a borrowed pointer, valid only while the handle stays open, or null if the handle does
// not resolve to an event.
PKEVENT Process::EventObject(HANDLE handle) {
  void* body = nullptr;
  Scope scope(*this);
  if (!NT_SUCCESS(LookupHandle(handle, UserMode, &kEventType, &body, nullptr))) return nullptr;
  km::internal::DereferenceObject(body);  // the handle keeps it alive
  return static_cast<PKEVENT>(body);
}

LONG Process::ReadEvent(HANDLE handle) {
  PKEVENT event = EventObject(handle);
  // A bad handle reads as -1, which sets it apart from the 0 of an unsignaled event.
  return event ? KeReadStateEvent(event) : -1;
}

void Process::SetEvent(HANDLE handle) {
  // A handle that is not an event is silently ignored, here and in ResetEvent.
  if (PKEVENT event = EventObject(handle)) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

void Process::ResetEvent(HANDLE handle) {
  if (PKEVENT event = EventObject(handle)) KeClearEvent(event);
}

NTSTATUS Process::WaitEvent(HANDLE handle, LONGLONG timeout100ns) {
  PKEVENT event = EventObject(handle);
  if (!event) return STATUS_INVALID_HANDLE;
  LARGE_INTEGER t;
  // Kernel waits take relative times as negative values: 10,000,000 units, one second, becomes
  // -10,000,000. Zero polls without blocking, and a negative argument passes no timeout and waits
  // forever.
  t.QuadPart = -timeout100ns;
  return KeWaitForSingleObject(event, UserRequest, UserMode, FALSE, timeout100ns < 0 ? nullptr : &t);
}

size_t Process::HandleCount() {
  std::lock_guard lk(process_->mu);
  return process_->handles.size();
}

// Returns a snapshot taken under the process lock; later mappings and unmappings do not show in
// it.
std::vector<MappingInfo> Process::Mappings() {
  std::vector<MappingInfo> out;
  std::lock_guard lk(process_->mu);
  for (auto& m : process_->mappings) out.push_back({m.userAddress, m.length, m.mdl});
  return out;
}

// Turns an address in this process into a pointer the test can use. It stops on an unmapped range
// instead of returning null, so Read and Write copy without a check.
void* Process::Translate(ULONG_PTR userAddress, SIZE_T length) {
  PUCHAR p = TranslateUser(process_, userAddress, length);
  if (!p) platform::Stop("access to unmapped user memory", "process \"" + process_->name + "\" has no mapping there");
  return p;
}

void Process::Read(ULONG_PTR userAddress, void* out, SIZE_T length) {
  std::memcpy(out, Translate(userAddress, length), length);
}

void Process::Write(ULONG_PTR userAddress, const void* data, SIZE_T length) {
  std::memcpy(Translate(userAddress, length), data, length);
}

}  // namespace km::io::test

namespace km::io::test {
bool Process::Is32Bit() const { return process_->is32bit; }
}  // namespace km::io::test
