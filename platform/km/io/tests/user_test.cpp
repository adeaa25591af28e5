// The user-mode side: interfaces opened by a process, buffered device control, the
// 32-bit flag, handles and events, and memory mapped into a process.
#include "io_fixture.h"

#include <cstring>
#include <vector>

using namespace iotest;

namespace {

// The tests act as a process using a device stack and check both what the driver's handler
// receives and what the caller gets back. The fixture publishes one enabled interface, and a test
// opens it by path to get a handle for later calls. Tests that watch requests put a lambda in
// g_upper before the open, because the open itself sends a create that the lambda must complete.
// The lambda reports through locals captured by reference. Calls that depend on the current
// process run inside an io::Process::Scope, and broken rules are checked by comparing the name
// that StopRule returns.
DEFINE_GUID(kTestInterface, 0x5D3DF0CD, 0x897E, 0x40E1, 0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A);

constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_SOUND, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The access bits in this code demand a handle opened for writing, while kEcho accepts a handle
// with any access.
constexpr ULONG kWriteOnly = CTL_CODE(FILE_DEVICE_SOUND, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS);

// Adds to Stack an interface on pdo_ that is registered with a reference string and already
// enabled when a test body starts.
class UserSide : public Stack {
 protected:
  void SetUp() override {
    // The base must run first because the registration below needs pdo_.
    Stack::SetUp();
    UNICODE_STRING ref;
    RtlInitUnicodeString(&ref, u"KVEnumPrivateInterface");
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestInterface, &ref, &link_), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link_, TRUE), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The link names the interface to disable, so its buffer, allocated by
    // IoRegisterDeviceInterface, is freed after this call and before the stack goes down.
    IoSetDeviceInterfaceState(&link_, FALSE);
    RtlFreeUnicodeString(&link_);
    Stack::TearDown();
  }
  // Disabled interfaces stay in the list, so this also gives a path while the interface is off;
  // at(0) throws if nothing is registered.
  std::u16string UserPath() { return io::ListInterfaces(kTestInterface).at(0).userPath; }

  UNICODE_STRING link_{};
};

}  // namespace

TEST_F(UserSide, OpenSendsCreateWithTheReferenceStringAndCloseSendsCleanupThenClose) {
  std::vector<std::pair<UCHAR, std::u16string>> seen;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) {
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    // FileName.Length counts bytes, so it is halved to get the number of UTF-16 units.
    seen.push_back({stack->MajorFunction, std::u16string(stack->FileObject->FileName.Buffer,
                                                         stack->FileObject->FileName.Length / 2)});
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  auto list = io::ListInterfaces(kTestInterface);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].enabled);
  EXPECT_EQ(list[0].referenceString, u"KVEnumPrivateInterface");
  EXPECT_EQ(list[0].symbolicLink, std::u16string(link_.Buffer, link_.Length / 2));
  {
    io::Process app("app");
    HANDLE h = nullptr;
    ASSERT_EQ(app.Open(UserPath(), &h), STATUS_SUCCESS);
    HANDLE copy = nullptr;
    // Both handles refer to one open file. Cleanup is sent when the last handle closes, so closing
    // h leaves just the create in the list, and closing copy adds the cleanup and the close.
    ASSERT_EQ(app.Duplicate(h, &copy), STATUS_SUCCESS);
    EXPECT_EQ(app.Close(h), STATUS_SUCCESS);
    EXPECT_EQ(seen.size(), 1u);  // another handle is still open
    EXPECT_EQ(app.Close(copy), STATUS_SUCCESS);
    EXPECT_EQ(app.Close(copy), STATUS_INVALID_HANDLE);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, IRP_MJ_CREATE);
  // The reference string reaches the driver as the file name with a backslash in front, which is
  // how a driver can tell apart several interfaces on one device.
  EXPECT_EQ(seen[0].second, u"\\KVEnumPrivateInterface");
  EXPECT_EQ(seen[1].first, IRP_MJ_CLEANUP);
  EXPECT_EQ(seen[2].first, IRP_MJ_CLOSE);
}

TEST_F(UserSide, DisabledInterfaceCannotBeOpenedAndAFailedCreateSendsNothingMore) {
  io::Process app("app");
  HANDLE h = nullptr;
  EXPECT_EQ(IoSetDeviceInterfaceState(&link_, FALSE), STATUS_SUCCESS);
  // Disabling an interface that is already off is an error and is not counted: SetUp and the call
  // below make two enables, against one disable.
  EXPECT_EQ(IoSetDeviceInterfaceState(&link_, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(app.Open(UserPath(), &h), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link_, TRUE), STATUS_SUCCESS);
  auto info = io::ListInterfaces(kTestInterface).at(0);
  EXPECT_EQ(info.enables, 2);
  EXPECT_EQ(info.disables, 1);
  int requests = 0;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) {
    ++requests;
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_UNSUCCESSFUL;
  };
  // A refused create leaves no open file, so no cleanup or close follows: the handler runs once
  // and the process holds no handle.
  EXPECT_EQ(app.Open(UserPath(), &h), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(app.HandleCount(), 0u);
}

// METHOD_BUFFERED: one system buffer of max(in, out) bytes; the output overwrites the
// input in that buffer, and only Information bytes come back on success or warning.
TEST_F(UserSide, BufferedDeviceControlSharesOneBufferForInputAndOutput) {
  // Copies of what the handler saw, taken during the request because the system buffer does not
  // outlive it.
  struct Seen {
    PVOID systemBuffer;
    ULONG in, out;
    std::vector<UCHAR> inputAsSeen;
    std::vector<UCHAR> inputAfterOutput;
  } seen{};
  // The handler reads these two by reference, so the steps below change its answer without
  // installing a new one.
  NTSTATUS answer = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) {
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      seen.systemBuffer = irp->AssociatedIrp.SystemBuffer;
      seen.in = stack->Parameters.DeviceIoControl.InputBufferLength;
      seen.out = stack->Parameters.DeviceIoControl.OutputBufferLength;
      auto* buf = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
      // The pointer is null when both lengths are 0, as the later zero-length request shows.
      if (buf) {
        seen.inputAsSeen.assign(buf, buf + seen.in);
        // The driver writes its output first ...
        std::memset(buf, 0xAB, seen.out);
        // ... and so finds its input gone, as on Windows.
        seen.inputAfterOutput.assign(buf, buf + seen.in);
      }
      irp->IoStatus.Information = information;
    }
    irp->IoStatus.Status = stack->MajorFunction == IRP_MJ_DEVICE_CONTROL ? answer : STATUS_SUCCESS;
    // The status is copied first because the IRP may be gone once IoCompleteRequest returns.
    NTSTATUS st = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
  };
  io::Process app("app");
  HANDLE h = nullptr;
  ASSERT_EQ(app.Open(UserPath(), &h), STATUS_SUCCESS);

  // Output overlapping its input: the same user buffer for both.
  UCHAR buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With 8 bytes in and 4 out, the system buffer holds 8 bytes. The handler fills the first 4 with
  // 0xAB, so its input becomes AB AB AB AB 5 6 7 8. Four bytes are then copied back, and the
  // caller's buffer ends up the same.
  information = 4;
  auto r = app.DeviceIoControl(h, kEcho, buffer, 8, buffer, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(seen.in, 8u);
  EXPECT_EQ(seen.out, 4u);
  EXPECT_EQ(seen.inputAsSeen, (std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(seen.inputAfterOutput, (std::vector<UCHAR>{0xAB, 0xAB, 0xAB, 0xAB, 5, 6, 7, 8}));
  EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + 8), (std::vector<UCHAR>{0xAB, 0xAB, 0xAB, 0xAB, 5, 6, 7, 8}));

  // A warning still copies Information bytes back; an error copies nothing.
  UCHAR out[4] = {};
  answer = STATUS_BUFFER_OVERFLOW;
  // The handler fills all 4 bytes of the system buffer, but just 2 are reported, so out[0] changes
  // and out[2] keeps its 0.
  information = 2;
  r = app.DeviceIoControl(h, kEcho, nullptr, 0, out, 4);
  EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[2], 0);
  // Clears the bytes left by the warning case, so that a copy made on the error would show.
  // Information is still 2, which means the status alone prevents the copy.
  std::memset(out, 0, sizeof out);
  answer = STATUS_INVALID_PARAMETER;
  r = app.DeviceIoControl(h, kEcho, nullptr, 0, out, 4);
  EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(out[0], 0);

  // Both lengths 0: no system buffer at all.
  answer = STATUS_SUCCESS;
  information = 0;
  r = app.DeviceIoControl(h, kEcho, nullptr, 0, nullptr, 0);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(seen.systemBuffer, nullptr);

  // Information larger than the output buffer is a verifier stop.
  information = 5;
  EXPECT_EQ(StopRule([&] { app.DeviceIoControl(h, kEcho, nullptr, 0, out, 4); }), "buffered I/O overrun");

  // A code that needs write access on a handle opened for reading only.
  HANDLE readOnly = nullptr;
  ASSERT_EQ(app.Open(UserPath(), &readOnly, GENERIC_READ), STATUS_SUCCESS);
  // The next two requests have no output buffer, so the 5 left from the overrun case would trip
  // the same stop again.
  information = 0;
  // The handler would answer STATUS_SUCCESS here, so the refusal comes from the handle's access;
  // the same code works through h on the next line.
  EXPECT_EQ(app.DeviceIoControl(readOnly, kWriteOnly, buffer, 4, nullptr, 0).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(app.DeviceIoControl(h, kWriteOnly, buffer, 4, nullptr, 0).status, STATUS_SUCCESS);
}

// A direct-method request whose MDL cannot be had fails before any driver sees it, from
// a user process and from a kernel caller alike, and leaves nothing allocated.
TEST_F(UserSide, DirectDeviceControlWithoutItsMdlFailsBeforeReachingTheDriver) {
  // With METHOD_OUT_DIRECT the output buffer is described by an MDL, so this code needs
  // IoAllocateMdl where a buffered one does not.
  constexpr ULONG kDirectOut = CTL_CODE(FILE_DEVICE_SOUND, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
  int controls = 0;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) {
    // The open also passes through this handler, so creates are left out of the count.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) ++controls;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  io::Process app("app");
  HANDLE h = nullptr;
  ASSERT_EQ(app.Open(UserPath(), &h), STATUS_SUCCESS);
  UCHAR in[4] = {1, 2, 3, 4};
  UCHAR out[16] = {};

  // An armed failure is used up by the call it hits. It is therefore armed again for each of the
  // three paths, and the last request succeeds without any reset.
  io::FailCall("IoAllocateMdl");
  EXPECT_EQ(app.DeviceIoControl(h, kDirectOut, in, sizeof in, out, sizeof out).status, STATUS_INSUFFICIENT_RESOURCES);
  io::FailCall("IoAllocateMdl");
  EXPECT_EQ(io::SendDeviceControl(fdo_, kDirectOut, in, sizeof in, out, sizeof out, false).status,
            STATUS_INSUFFICIENT_RESOURCES);
  io::FailCall("IoAllocateMdl");
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // This function reports failure by returning null. There is then no IRP to send, and nothing
  // will signal done, so it must not be waited on.
  EXPECT_EQ(IoBuildDeviceIoControlRequest(kDirectOut, fdo_, in, sizeof in, out, sizeof out, FALSE, &done, &iosb),
            nullptr);
  EXPECT_EQ(controls, 0);
  // Comparing with the count in before_ catches an MDL that a failing path allocated and did not
  // release.
  EXPECT_EQ(io::Outstanding().mdls, before_.mdls);

  EXPECT_EQ(app.DeviceIoControl(h, kDirectOut, in, sizeof in, out, sizeof out).status, STATUS_SUCCESS);
  EXPECT_EQ(controls, 1);
}

TEST_F(UserSide, Is32bitProcessAnswersFromTheRequestingProcess) {
  std::vector<BOOLEAN> answers;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL)
      answers.push_back(IoIs32bitProcess(irp));
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  io::Process wow("asio32", true);
  io::Process native("asio64", false);
  // Handle values are per process, so these two may be equal. In that case the last check uses
  // another value, since h32 would then be valid in the native process.
  HANDLE h32 = nullptr, h64 = nullptr;
  ASSERT_EQ(wow.Open(UserPath(), &h32), STATUS_SUCCESS);
  ASSERT_EQ(native.Open(UserPath(), &h64), STATUS_SUCCESS);
  wow.DeviceIoControl(h32, kEcho, nullptr, 0, nullptr, 0);
  native.DeviceIoControl(h64, kEcho, nullptr, 0, nullptr, 0);
  io::SendDeviceControl(fdo_, kEcho, nullptr, 0, nullptr, 0, false);  // from the kernel
  // The answers are in sending order: the 32-bit process, the 64-bit process, then the kernel
  // caller, which counts as not 32-bit.
  EXPECT_EQ(answers, (std::vector<BOOLEAN>{TRUE, FALSE, FALSE}));
  // A handle belongs to its own process only.
  EXPECT_EQ(native.DeviceIoControl(h32 == h64 ? reinterpret_cast<HANDLE>(0x400) : h32, kEcho, nullptr, 0, nullptr, 0)
                .status,
            STATUS_INVALID_HANDLE);
}

TEST_F(UserSide, PendedRequestCompletesLaterOrIsCancelled) {
  PIRP held = nullptr;
  g_upper = [&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      // Marking the IRP pending and returning STATUS_PENDING go together: the first tells the I/O
      // manager that completion comes later, and the second tells the caller the same.
      IoMarkIrpPending(irp);
      held = irp;
      IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP i) {
        // A cancel routine is entered holding the cancel spin lock. It must release it, at the
        // IRQL saved in the IRP, before completing the request.
        IoReleaseCancelSpinLock(i->CancelIrql);
        i->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(i, IO_NO_INCREMENT);
      });
      return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  io::Process app("app");
  HANDLE h = nullptr;
  ASSERT_EQ(app.Open(UserPath(), &h), STATUS_SUCCESS);
  auto first = app.DeviceIoControlAsync(h, kEcho, nullptr, 0, nullptr, 0);
  EXPECT_FALSE(first->Done());
  // Taking the routine back decides who completes the IRP. A non-null result means cancellation
  // has not claimed it, so this side may complete it; on null the cancel routine would own it, and
  // completing it here would be a second completion.
  ASSERT_NE(IoSetCancelRoutine(held, nullptr), nullptr);
  held->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(held, IO_NO_INCREMENT);
  ASSERT_TRUE(first->Done());
  EXPECT_EQ(first->Result().status, STATUS_SUCCESS);

  auto second = app.DeviceIoControlAsync(h, kEcho, nullptr, 0, nullptr, 0);
  // The routine is still set this time, so Cancel runs it and the request is finished with
  // STATUS_CANCELLED by the time Cancel returns.
  EXPECT_TRUE(second->Cancel());
  ASSERT_TRUE(second->Done());
  EXPECT_EQ(second->Result().status, STATUS_CANCELLED);
}

TEST_F(UserSide, EventHandlesAreCheckedForTypeAccessAndProcess) {
  io::Process app("app");
  HANDLE event = app.CreateEvent(false, false);
  // This handle allows waiting but not setting, so asking for EVENT_MODIFY_STATE through it is
  // refused in user mode.
  HANDLE weak = app.CreateEventWithAccess(false, false, SYNCHRONIZE);
  HANDLE file = nullptr;
  ASSERT_EQ(app.Open(UserPath(), &file), STATUS_SUCCESS);
  {
    // User handles are looked up in the current process, so app is made current for these calls.
    io::Process::Scope in(app);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    // A successful lookup adds a reference that the caller must drop; the refused lookups below
    // add none.
    ObDereferenceObject(object);
    EXPECT_EQ(ObReferenceObjectByHandle(weak, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(ObReferenceObjectByHandle(file, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x7FF0), EVENT_MODIFY_STATE, *ExEventObjectType,
                                        UserMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    // Kernel mode skips the access check.
    ASSERT_EQ(ObReferenceObjectByHandle(weak, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
  }
  // The signal set through the object pointer is seen through the handle, because both lead to one
  // event.
  EXPECT_EQ(app.ReadEvent(event), 1);
  // The same handle value means nothing in another process.
  io::Process other("other");
  {
    io::Process::Scope in(other);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(event, 0, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
  }
  // A thread handle from the kernel is refused from user mode, accepted from kernel mode.
  HANDLE thread = nullptr;
  // No process scope is active here, so the handle belongs to the kernel and not to app.
  ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 [](PVOID) { PsTerminateSystemThread(STATUS_SUCCESS); }, nullptr),
            STATUS_SUCCESS);
  PVOID threadObject = nullptr;
  {
    io::Process::Scope in(app);
    EXPECT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, UserMode, &threadObject, nullptr),
              STATUS_INVALID_HANDLE);
  }
  ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &threadObject, nullptr),
            STATUS_SUCCESS);
  // Kernel mode does not skip the type check: a thread handle is still refused as an event.
  EXPECT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *ExEventObjectType, KernelMode, &threadObject, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &threadObject, nullptr),
            STATUS_SUCCESS);
  // The wait lets the thread finish while the references still keep its object alive.
  KeWaitForSingleObject(threadObject, Executive, KernelMode, FALSE, nullptr);
  // Two lookups succeeded and the mismatch between them added no reference, so two are dropped.
  ObDereferenceObject(threadObject);
  ObDereferenceObject(threadObject);
  EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(thread), STATUS_INVALID_HANDLE);
}

// A block of pool mapped into the process: what the process writes through its
// mapping the kernel sees, and the mapping must be unmapped in that process.
TEST_F(UserSide, UserMappingIsASecondViewOfTheSameMemory) {
  io::Process asio("asio");
  // Three whole pages and 100 bytes, so the block ends inside a page and the tail of the mapping
  // can be tested.
  const ULONG size = 3 * PAGE_SIZE + 100;
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, 'dBSU'));
  std::memset(block, 0, size);
  PMDL mdl = IoAllocateMdl(block, size, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  // Fills in the MDL's page list from the pool block; without it there are no pages to map.
  MmBuildMdlForNonPagedPool(mdl);
  EXPECT_EQ(StopRule([&] { MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority); }),
            "user mapping outside a user process");
  PVOID user = nullptr;
  {
    io::Process::Scope in(asio);
    user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                        HighPagePriority | MdlMappingNoExecute);
  }
  ASSERT_NE(user, nullptr);
  // The process gets a different address for the same pages. Mapping works in whole pages, so the
  // offset within the page is the same in both views.
  EXPECT_NE(user, static_cast<PVOID>(block));
  auto address = reinterpret_cast<ULONG_PTR>(user);
  EXPECT_EQ(address % PAGE_SIZE, reinterpret_cast<ULONG_PTR>(block) % PAGE_SIZE);
  UCHAR data[4] = {9, 8, 7, 6};
  // These are the last 4 bytes of the block, beyond the third page, so the mapping must cover the
  // partial tail too.
  asio.Write(address + size - 4, data, 4);
  EXPECT_EQ(std::memcmp(block + size - 4, data, 4), 0);
  block[0] = 0x55;
  UCHAR first = 0;
  asio.Read(address, &first, 1);
  EXPECT_EQ(first, 0x55);
  // The first byte past the end is refused, so the range ends at the MDL's byte count and not at a
  // page boundary.
  EXPECT_EQ(StopRule([&] { asio.Read(address + size, &first, 1); }), "access to unmapped user memory");
  // Another process has no such mapping and may not unmap it.
  io::Process other("other");
  EXPECT_EQ(StopRule([&] { other.Read(address, &first, 1); }), "access to unmapped user memory");
  EXPECT_EQ(StopRule([&] {
              io::Process::Scope in(other);
              MmUnmapLockedPages(user, mdl);
            }),
            "user mapping unmapped outside its process");
  // The refused unmap above left the mapping in place, so the MDL still cannot be freed. Teardown
  // goes in order: unmap inside asio, free the MDL, then free the pool it describes.
  EXPECT_EQ(StopRule([&] { IoFreeMdl(mdl); }), "MDL freed while mapped");
  {
    io::Process::Scope in(asio);
    MmUnmapLockedPages(user, mdl);
  }
  EXPECT_TRUE(asio.Mappings().empty());
  IoFreeMdl(mdl);
  ExFreePoolWithTag(block, 'dBSU');
}

TEST_F(UserSide, ThirtyTwoBitProcessGetsAddressesBelowFourGigabytes) {
  io::Process wow("wow", true);
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, 'dBSU'));
  PMDL mdl = IoAllocateMdl(block, 64, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  // This scope lasts to the end of the test, so the unmap also runs in the owning process.
  io::Process::Scope in(wow);
  PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
  // The bound checked is 2 GB, the default top of the user address range in a 32-bit process.
  EXPECT_LT(reinterpret_cast<ULONG_PTR>(user), 0x80000000ULL);
  MmUnmapLockedPages(user, mdl);
  IoFreeMdl(mdl);
  ExFreePoolWithTag(block, 'dBSU');
}

TEST_F(UserSide, PagesAllocatedForAnMdlMapIntoKernelAndProcess) {
  PHYSICAL_ADDRESS low{}, high{}, skip{};
  // All bits set means no upper limit on the physical address; the zero low and skip values add no
  // other restriction.
  high.QuadPart = -1;
  PMDL mdl = MmAllocatePagesForMdlEx(low, high, skip, 5000, MmCached, MM_ALLOCATE_FULLY_REQUIRED);
  ASSERT_NE(mdl, nullptr);
  // Pages are handed out whole, so 5000 bytes become two pages and the MDL reports the rounded
  // size.
  EXPECT_EQ(MmGetMdlByteCount(mdl), 2u * PAGE_SIZE);
  auto* kernel = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  ASSERT_NE(kernel, nullptr);
  io::Process app("app");
  PVOID user;
  {
    io::Process::Scope in(app);
    user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
  }
  // Offset 4999 is the last byte asked for and lies in the second page, so the check covers more
  // than the first page of both views.
  kernel[4999] = 42;
  UCHAR b = 0;
  app.Read(reinterpret_cast<ULONG_PTR>(user) + 4999, &b, 1);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(StopRule([&] { MmFreePagesFromMdl(mdl); }), "pages freed while mapped");
  {
    io::Process::Scope in(app);
    MmUnmapLockedPages(user, mdl);
  }
  // The kernel view is a mapping as well and must go before the pages do.
  MmUnmapLockedPages(kernel, mdl);
  MmFreePagesFromMdl(mdl);
  // MmFreePagesFromMdl releases the pages but not the MDL that listed them, so the MDL is freed
  // separately.
  ExFreePool(mdl);

  io::FailCall("MmAllocatePagesForMdl:partial");
  // This call does not require the full amount, so it can succeed with less: four pages are asked
  // for and two arrive. A caller must therefore read the byte count rather than rely on a non-null
  // result.
  mdl = MmAllocatePagesForMdl(low, high, skip, 4 * PAGE_SIZE);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 2u * PAGE_SIZE);  // fewer pages than asked, as Windows may give
  MmFreePagesFromMdl(mdl);
  ExFreePool(mdl);
}
