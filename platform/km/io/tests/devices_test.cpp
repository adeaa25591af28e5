// Driver and device objects: what a driver's unload leaves in pool, routines that
// need the physical device object, and device names.
#include "io_fixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace iotest;

namespace {

constexpr ULONG kEntryTag = km::test::MakeTag("Ent1");
constexpr ULONG kOtherTag = km::test::MakeTag("Ent2");
constexpr ULONG kDispatchTag = km::test::MakeTag("Dsp ");

// What the test driver allocated, for the test to free after the stop.
std::vector<void*> g_kept;

NTSTATUS KeepingDispatch(PDEVICE_OBJECT, PIRP irp) {
  g_kept.push_back(ExAllocatePoolWithTag(NonPagedPoolNx, 8, kDispatchTag));
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS KeepingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  g_kept.push_back(ExAllocatePoolWithTag(NonPagedPoolNx, 40, kEntryTag));
  g_kept.push_back(ExAllocatePoolWithTag(PagedPool, 24, kOtherTag));
  for (auto& f : driver->MajorFunction) f = KeepingDispatch;
  driver->DriverUnload = [](PDRIVER_OBJECT) {};
  return STATUS_SUCCESS;
}

void FreeKept() {
  for (void* p : g_kept) ExFreePool(p);
  g_kept.clear();
}

class Devices : public Stack {
 protected:
  void TearDown() override {
    FreeKept();
    Stack::TearDown();
  }
};

}  // namespace

// The pool a driver's own code allocated and left is a stop at its unload naming the
// driver and each tag; what it freed and what others hold are not its leak.
TEST_F(Devices, UnloadWithPoolItAllocatedIsAStopNamingTheTags) {
  g_kept.clear();
  void* notTheDrivers = ExAllocatePoolWithTag(NonPagedPoolNx, 16, km::test::MakeTag("Tst "));
  PDRIVER_OBJECT driver = io::CreateDriverObject(u"leaky");
  ASSERT_EQ(io::LoadDriver(driver, KeepingEntry, u"\\Registry\\Machine\\System\\Leaky"), STATUS_SUCCESS);
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_SOUND, 0, FALSE, &device), STATUS_SUCCESS);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  // Its dispatch allocates a block that it frees again below.
  ASSERT_EQ(io::SendPnp(device, IRP_MN_QUERY_CAPABILITIES).status, STATUS_SUCCESS);
  ASSERT_EQ(g_kept.size(), 3u);
  ExFreePool(g_kept.back());
  g_kept.pop_back();
  IoDeleteDevice(device);

  platform::StopTrap trap;
  try {
    io::UnloadDriver(driver);
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "driver unloaded with pool allocated");
    const std::string& d = e.report().detail;
    EXPECT_NE(d.find("\\Driver\\leaky"), std::string::npos) << d;
    EXPECT_NE(d.find("tag 'Ent1': 1 block(s), 40 bytes"), std::string::npos) << d;
    EXPECT_NE(d.find("tag 'Ent2': 1 block(s), 24 bytes"), std::string::npos) << d;
    EXPECT_EQ(d.find("'Dsp '"), std::string::npos) << d;
    EXPECT_EQ(d.find("'Tst '"), std::string::npos) << d;
  }
  FreeKept();
  ExFreePool(notTheDrivers);
}

// Named objects a driver's code created and left in the namespace are a stop at its
// unload naming each: a permanent one never made temporary stays even with no
// reference, a temporary one stays while referenced. One made temporary before its
// last reference goes, and one dropped, are not left; nor is one created outside the
// driver.
namespace {

std::vector<PCALLBACK_OBJECT> g_objects;

PCALLBACK_OBJECT CreateNamed(PCWSTR name, ULONG attributes) {
  UNICODE_STRING n;
  RtlInitUnicodeString(&n, name);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &n, OBJ_CASE_INSENSITIVE | attributes, nullptr, nullptr);
  PCALLBACK_OBJECT object = nullptr;
  EXPECT_EQ(ExCreateCallback(&object, &oa, TRUE, TRUE), STATUS_SUCCESS);
  return object;
}

NTSTATUS NamingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  g_objects = {CreateNamed(u"\\Callback\\IoTestNeverTemporary", OBJ_PERMANENT),
               CreateNamed(u"\\Callback\\IoTestStillReferenced", 0),
               CreateNamed(u"\\Callback\\IoTestMadeTemporary", OBJ_PERMANENT),
               CreateNamed(u"\\Callback\\IoTestDropped", 0)};
  ObDereferenceObject(g_objects[0]);
  ObMakeTemporaryObject(g_objects[2]);
  ObDereferenceObject(g_objects[2]);
  ObDereferenceObject(g_objects[3]);
  driver->DriverUnload = [](PDRIVER_OBJECT) {};
  return STATUS_SUCCESS;
}

}  // namespace

TEST_F(Devices, UnloadWithNamedObjectsItLeftIsAStopNamingThem) {
  PCALLBACK_OBJECT notTheDrivers = CreateNamed(u"\\Callback\\IoTestNotTheDrivers", OBJ_PERMANENT);
  PDRIVER_OBJECT driver = io::CreateDriverObject(u"naming");
  ASSERT_EQ(io::LoadDriver(driver, NamingEntry, u"\\Registry\\Machine\\System\\Naming"), STATUS_SUCCESS);
  platform::StopTrap trap;
  try {
    io::UnloadDriver(driver);
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "driver unloaded with named objects");
    const std::string& d = e.report().detail;
    EXPECT_NE(d.find("\\Driver\\naming unloaded with 2 named object(s)"), std::string::npos) << d;
    EXPECT_NE(d.find("\\Callback\\IoTestNeverTemporary (permanent, 0 references)"), std::string::npos) << d;
    EXPECT_NE(d.find("\\Callback\\IoTestStillReferenced (1 references)"), std::string::npos) << d;
    for (const char* clean : {"IoTestMadeTemporary", "IoTestDropped", "IoTestNotTheDrivers"})
      EXPECT_EQ(d.find(clean), std::string::npos) << d;
  }
  ObMakeTemporaryObject(g_objects[0]);
  ObDereferenceObject(g_objects[1]);
  ObMakeTemporaryObject(notTheDrivers);
  ObDereferenceObject(notTheDrivers);
  EXPECT_TRUE(km::test::CallbackObjects().empty());
  g_objects.clear();
}

// A block overrun that was never freed is found when a driver unloads.
TEST_F(Devices, UnloadFindsAnOverrunBlock) {
  PDRIVER_OBJECT driver = io::CreateDriverObject(u"overrun");
  auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolNx, 20, kOtherTag));
  ASSERT_NE(block, nullptr);
  const unsigned char guard = block[21];
  block[21] = 0;
  EXPECT_STOP("pool block overrun", io::UnloadDriver(driver));
  block[21] = guard;
  ExFreePool(block);
}

// Routines that need the physical device object bug-check when given a function
// device object, as Windows does.
TEST_F(Devices, PdoOnlyRoutinesGivenAnFdoAreABugCheck) {
  WCHAR buffer[64];
  ULONG length = 0;
  DEVPROPTYPE type = 0;
  HANDLE key = nullptr;
  UNICODE_STRING link{};
  const GUID anyClass{0x5D3DF0CD, 0x897E, 0x40E1, {0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2B}};
  struct Case {
    const char* routine;
    std::function<void()> call;
  } const cases[] = {
      {"IoGetDeviceProperty",
       [&] { IoGetDeviceProperty(fdo_, DevicePropertyHardwareID, sizeof buffer, buffer, &length); }},
      {"IoGetDevicePropertyData",
       [&] { IoGetDevicePropertyData(fdo_, &DEVPKEY_Device_FriendlyName, 0, 0, sizeof buffer, buffer, &length, &type); }},
      {"IoSetDevicePropertyData",
       [&] {
         IoSetDevicePropertyData(fdo_, &DEVPKEY_Device_FriendlyName, 0, 0, DEVPROP_TYPE_STRING, 0, nullptr);
       }},
      {"IoOpenDeviceRegistryKey", [&] { IoOpenDeviceRegistryKey(fdo_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key); }},
      {"IoRegisterDeviceInterface", [&] { IoRegisterDeviceInterface(fdo_, &anyClass, nullptr, &link); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    platform::StopTrap trap;
    try {
      c.call();
      ADD_FAILURE() << "no stop";
    } catch (const platform::StopError& e) {
      EXPECT_EQ(e.report().rule, "bug check 0xCA");
      EXPECT_NE(e.report().detail.find(c.routine), std::string::npos) << e.report().detail;
    }
  }
  // The PDO itself answers.
  EXPECT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, sizeof buffer, buffer, &length), STATUS_SUCCESS);
}

// A device name is the device's own while it lives, whatever the case it is given in.
TEST_F(Devices, CreatingADeviceWithANameInUseIsACollision) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\VarenWave0");
  UNICODE_STRING sameIgnoringCase;
  RtlInitUnicodeString(&sameIgnoringCase, u"\\DEVICE\\varenwave0");
  PDEVICE_OBJECT first = nullptr, second = nullptr;
  ASSERT_EQ(IoCreateDevice(function_, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &first), STATUS_SUCCESS);
  EXPECT_EQ(IoCreateDevice(function_, 0, &sameIgnoringCase, FILE_DEVICE_SOUND, 0, FALSE, &second),
            STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(second, nullptr);
  // Unnamed devices never collide.
  PDEVICE_OBJECT unnamed = nullptr;
  ASSERT_EQ(IoCreateDevice(function_, 0, nullptr, FILE_DEVICE_SOUND, 0, FALSE, &unnamed), STATUS_SUCCESS);
  IoDeleteDevice(unnamed);
  // Once the first is deleted, the name is free again.
  IoDeleteDevice(first);
  ASSERT_EQ(IoCreateDevice(function_, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &second), STATUS_SUCCESS);
  IoDeleteDevice(second);
}

// A remove lock admits requests until removal starts, then refuses new ones, and the
// remover waits until the requests in flight have released it.
TEST_F(Devices, RemoveLockDrainsRequestsInFlightBeforeRemovalGoesOn) {
  IO_REMOVE_LOCK lock;
  IoInitializeRemoveLock(&lock, km::test::MakeTag("RmLk"), 0, 0);
  int a = 0, b = 0;
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &a), STATUS_SUCCESS);  // the remover's own
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &b), STATUS_SUCCESS);  // a request in flight
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    IoReleaseRemoveLockAndWait(&lock, &a);
    removed = true;
  });
  while (!ReadAcquire(&lock.Common.Removed)) std::this_thread::yield();
  EXPECT_EQ(IoAcquireRemoveLock(&lock, &a), STATUS_DELETE_PENDING);
  EXPECT_FALSE(removed.load());
  IoReleaseRemoveLock(&lock, &b);
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_STOP("remove lock released too often", IoReleaseRemoveLock(&lock, &b));
}

TEST_F(Devices, DeviceInterfacesListByClassStateAndDevice) {
  const GUID render{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  const GUID other{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x97}};
  UNICODE_STRING wave{}, topo{}, unrelated{};
  UNICODE_STRING refWave, refTopo;
  RtlInitUnicodeString(&refWave, u"Wave");
  RtlInitUnicodeString(&refTopo, u"Topology");
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &render, &refWave, &wave), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &render, &refTopo, &topo), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &other, nullptr, &unrelated), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(&wave, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(&unrelated, TRUE), STATUS_SUCCESS);
  auto list = [&](PDEVICE_OBJECT pdo, ULONG flags) {
    PZZWSTR links = nullptr;
    EXPECT_EQ(IoGetDeviceInterfaces(&render, pdo, flags, &links), STATUS_SUCCESS);
    std::vector<std::u16string> out;
    for (PWSTR p = links; p && *p; p += std::char_traits<char16_t>::length(p) + 1) out.push_back(p);
    if (links) ExFreePool(links);
    return out;
  };
  auto text = [](const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / 2); };
  EXPECT_EQ(list(nullptr, 0), (std::vector<std::u16string>{text(wave)}));
  EXPECT_EQ(list(pdo_, DEVICE_INTERFACE_INCLUDE_NONACTIVE).size(), 2u);
  EXPECT_TRUE(list(fdo_, DEVICE_INTERFACE_INCLUDE_NONACTIVE).empty());  // no interface on that device
  IoSetDeviceInterfaceState(&wave, FALSE);
  IoSetDeviceInterfaceState(&unrelated, FALSE);
  RtlFreeUnicodeString(&wave);
  RtlFreeUnicodeString(&topo);
  RtlFreeUnicodeString(&unrelated);
}

TEST_F(Devices, WmiRegistrationLastsUntilDeregisteredOrDeleted) {
  EXPECT_EQ(IoWMIRegistrationControl(fdo_, WMIREG_ACTION_REGISTER), STATUS_SUCCESS);
  EXPECT_TRUE(io::IsWmiRegistered(fdo_));
  EXPECT_EQ(IoWMIRegistrationControl(fdo_, WMIREG_ACTION_UPDATE_GUIDS), STATUS_SUCCESS);
  EXPECT_EQ(IoWMIRegistrationControl(fdo_, WMIREG_ACTION_DEREGISTER), STATUS_SUCCESS);
  EXPECT_FALSE(io::IsWmiRegistered(fdo_));
  EXPECT_EQ(IoWMIRegistrationControl(fdo_, WMIREG_ACTION_UPDATE_GUIDS), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoWMIRegistrationControl(fdo_, 99), STATUS_INVALID_PARAMETER);
  km::test::AtIrql(DISPATCH_LEVEL,
                   [&] { EXPECT_STOP("IRQL too high", IoWMIRegistrationControl(fdo_, WMIREG_ACTION_REGISTER)); });
}
