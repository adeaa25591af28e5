// The adapter through the plug-and-play manager of the test bench, on a root device,
// with fakes behind the creator table: entry and its gates, the two device
// interfaces, the engine names, the version gate of StartDevice, what a failed
// start leaves, the removal orders and the ASIO create and close route.
#include "Adapter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "AdapterFakes.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "portcls/test.h"

namespace adapter_test {

namespace io = km::io::test;

// One script shared by the tests and the fakes. The engine list is read when a FakeDevice is
// constructed, so it must be filled before the start; the init, start, asioOpen and answersAsio
// values are read at each call and may change while the device runs.
FakeScript& Script() {
  static FakeScript script;
  return script;
}

// The alive counters go up in the fakes' constructors and down in their destructors, so the record
// may be replaced only while no fake is alive; otherwise a later destructor would take a counter
// below zero.
FakeRecord& Record() {
  static FakeRecord record;
  return record;
}

// Each engine keeps its own copy of its spec, so changing the script later does not alter an
// engine that exists. The index equals the engine's place in the list and appears in the recorded
// "Update n" and "Remove n" calls.
FakeDevice::FakeDevice() : CAudioHal(nullptr) {
  ++Record().devicesAlive;
  ULONG index = 0;
  for (const auto& spec : Script().engines) {
    auto engine = new (NonPagedPoolNx, kFakeTag) FakeEngine(index++, spec);
    engine->AddRef();
    engines_.push_back(engine);
  }
}

FakeDevice::~FakeDevice() {
  // Gives back the reference the constructor took on each engine, which lets enginesAlive return
  // to zero.
  for (auto engine : engines_) engine->Release();
  --Record().devicesAlive;
}

// Answers the ASIO interface only while the script allows it. The flag is read at every query, so
// a test can turn the interface on for a device that is already started. Everything else goes to
// the base class.
NTSTATUS FakeDevice::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IASIOPrivateInterface)) {
    if (!Script().answersAsio) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    *object = PVOID(static_cast<PASIOPRIVATEINTERFACE>(this));
    // The reference is taken through the same face that is handed out, as the caller will release
    // it there.
    static_cast<PASIOPRIVATEINTERFACE>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CAudioHal::NonDelegatingQueryInterface(iid, object);
}

namespace {

const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
// A filter with no pins, nodes or connections, only its categories. The category count of 2 has to
// match the length of kTopologyCategories.
PCFILTER_DESCRIPTOR kTopologyFilter = {
    0,       nullptr, sizeof(PCPIN_DESCRIPTOR), 0, nullptr, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0,
    nullptr, 2,       kTopologyCategories};

// Carries two faces on one reference count: the miniport that a topology port drives, and the
// subdevice information that supplies the name "Topology", under which the start test finds the
// subdevice registered.
class FakeTopology : public IMiniportTopology, public ISubdeviceInfo, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  FakeTopology() : CUnknown(nullptr) { ++Record().miniportsAlive; }
  ~FakeTopology() override { --Record().miniportsAlive; }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &kTopologyFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetConnectionId(PULONG id) override {
    *id = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceName(PWSTR* name) override {
    // Static and writable, because the caller receives a plain PWSTR into it that must stay valid
    // after the return.
    static WCHAR topology[] = u"Topology";
    *name = topology;
    return STATUS_SUCCESS;
  }
};

// IID_IMiniport gets the topology pointer too, since IMiniportTopology derives from IMiniport.
// Unknown ids leave through the base class before the AddRef below.
NTSTATUS FakeTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
    *object = PVOID(static_cast<PMINIPORTTOPOLOGY>(this));
  } else if (IsEqualGUID(iid, IID_ISubdeviceInfo)) {
    *object = PVOID(static_cast<PSUBDEVICEINFO>(this));
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // One AddRef serves both branches: the two faces share the object's single count, so it does not
  // matter through which of them it is raised.
  static_cast<PUNKNOWN>(static_cast<PMINIPORTTOPOLOGY>(this))->AddRef();
  return STATUS_SUCCESS;
}

// The object starts with a count of zero, so the AddRef here makes the one reference the caller
// receives and later releases.
NTSTATUS CreateFakeTopology(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG) {
  auto miniport = new (NonPagedPoolNx, kFakeTag) FakeTopology();
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = miniport->GetNonDelegatingUnknown();
  (*unknown)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CreateFakeWave(PUNKNOWN*, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG) { return STATUS_NOT_IMPLEMENTED; }

// Hands out IAudioHal with one reference. The temporary reference keeps the object alive across
// the query: after a successful query the caller's reference is the only one left, and after a
// failed one the Release destroys the device.
NTSTATUS CreateFakeDevice(PAUDIOHAL* hal) {
  if (Script().createFails) return STATUS_INSUFFICIENT_RESOURCES;
  auto device = new (NonPagedPoolNx, kFakeTag) FakeDevice();
  if (!device) return STATUS_INSUFFICIENT_RESOURCES;
  PUNKNOWN unknown = device->GetNonDelegatingUnknown();
  unknown->AddRef();
  NTSTATUS status = unknown->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(hal));
  unknown->Release();
  return status;
}

}  // namespace

PCADAPTER_CREATORS FakeCreators() {
  // Static, because the creators are called when a device starts, long after the driver's entry
  // has returned. The order is device, topology, wave.
  static const ADAPTER_CREATORS table = {CreateFakeDevice, CreateFakeTopology, CreateFakeWave};
  return &table;
}

namespace {

// Gives AdapterDriverEntry the two-argument shape of a driver entry that the loader calls, with
// the fakes filled in as its creators.
NTSTATUS FakeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return AdapterDriverEntry(driver, path, FakeCreators());
}

const FakeEngineSpec kSpeaker{STREAM_ENGINE_RENDER, TerminalTypeSpeaker};
const FakeEngineSpec kHeadphones{STREAM_ENGINE_RENDER, TerminalTypeHeadphones};
const FakeEngineSpec kMicrophone{STREAM_ENGINE_CAPTURE, TerminalTypeMicrophone};

int Count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// The interface of `classGuid` registered on `pdo` (it must be there).
io::InterfaceInfo InterfaceOn(const GUID& classGuid, PDEVICE_OBJECT pdo) {
  for (auto& i : io::ListInterfaces(classGuid))
    if (i.pdo == pdo) return i;
  // A non-fatal failure, as a function that returns a value cannot use the ASSERT macros. The test
  // goes on with an empty record.
  ADD_FAILURE() << "no interface of that class on the device";
  return {};
}
// The quiet counterpart of InterfaceOn, for tests in which a missing interface is a valid answer.
bool HasInterface(const GUID& classGuid, PDEVICE_OBJECT pdo) {
  for (auto& i : io::ListInterfaces(classGuid))
    if (i.pdo == pdo) return true;
  return false;
}

// Each test gets a fresh script and record, a plug-and-play manager and one root device. The
// helpers go in the order Load, Add, Start, Remove; driver_ and added_ remember how far a test
// got, so that TearDown undoes just that much.
class Adapter : public ::testing::Test {
 protected:
  void SetUp() override {
    Script() = FakeScript{};
    Record() = FakeRecord{};
    io::ClearFaults();
    // A version that passes the adapter's gate, which lies at 11.
    portcls::test::SetPortClsVersion(13);
    // Taken last, so that whatever the bench allocated up to here belongs to the baseline TearDown
    // compares with.
    poolBefore_ = km::test::PoolBlocks();
  }
  // Removes the device first, then unloads the driver, and only then looks for leftovers: tracing,
  // fakes, subdevices, ports and pool blocks may all legitimately exist until both are gone. A
  // test that unloads the driver itself must set driver_ to null, or it would be unloaded twice.
  void TearDown() override {
    if (added_) pnp_.RemoveDevice(root_.pdo());
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    io::ClearFaults();
    portcls::test::SetPortClsVersion(13);
    EXPECT_FALSE(km::test::TracingStarted()) << "tracing outlived the driver";
    EXPECT_EQ(Record().devicesAlive, 0);
    EXPECT_EQ(Record().enginesAlive, 0);
    EXPECT_EQ(Record().miniportsAlive, 0);
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_EQ(portcls::test::LivePorts(), 0u);
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }
  void Load() { ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", FakeEntry, &driver_), STATUS_SUCCESS); }
  NTSTATUS Add() {
    NTSTATUS status = pnp_.AddDevice(driver_, root_.pdo());
    // Only a device that was really added is removed in TearDown.
    added_ = NT_SUCCESS(status);
    return status;
  }
  NTSTATUS Start() { return pnp_.StartDevice(root_.pdo()); }
  void Install() {
    Load();
    ASSERT_EQ(Add(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
  }
  void Remove() {
    EXPECT_EQ(pnp_.RemoveDevice(root_.pdo()), STATUS_SUCCESS);
    added_ = false;
  }
  // The functional device object is the first of the stack. This holds only after a successful
  // Add; before it, the stack has nothing but the bus's device object.
  PDEVICE_OBJECT Fdo() { return hostos::PnpManager::Stack(root_.pdo()).front(); }

  hostos::PnpManager pnp_;
  hostos::RootDevice root_;
  PDRIVER_OBJECT driver_ = nullptr;
  bool added_ = false;
  size_t poolBefore_ = 0;
};

// Compares the dispatch table entry by entry: first the routines the adapter puts in, then the
// power entry as a sample of what it leaves to port-class.
TEST_F(Adapter, EntryChainsItsRoutinesBeforePortClass) {
  Load();
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_PNP], DispatchPnp);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_CREATE], DispatchCreate);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_CLOSE], DispatchClose);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL], PrivateDeviceControl);
  // The cleanup of an ASIO open completes the stop it may have left held.
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_CLEANUP], DispatchCleanup);
  // Everything else stays with port-class.
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_POWER], PcDispatchIrp);
  EXPECT_EQ(driver_->DriverExtension->AddDevice, AddDevice);
  EXPECT_TRUE(km::test::TracingStarted());
}

TEST_F(Adapter, EntryRefusesASystemOlderThanXpBeforePortClass) {
  // Version 5.0 lies just below XP's 5.1. The driver object is made here and not through Load, so
  // driver_ stays null and TearDown does not try to unload it.
  km::test::SetSystemVersion(5, 0, 2195, 0x05000000);
  PDRIVER_OBJECT driver = io::CreateDriverObject(u"VAREN_A7_CREST");
  EXPECT_EQ(io::LoadDriver(driver, FakeEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\VAREN"),
            STATUS_UNSUCCESSFUL);
  // Put back straight after the load, since the version belongs to the bench and would reach the
  // tests that follow.
  km::test::SetSystemVersion(10, 0, 19045, 0x0A00000B);
  EXPECT_EQ(driver->DriverExtension->AddDevice, nullptr);
  // Neither the adapter's routine nor port-class's is in the table: the refusal came before either
  // had touched the driver object.
  EXPECT_NE(driver->MajorFunction[IRP_MJ_PNP], DispatchPnp);
  EXPECT_NE(driver->MajorFunction[IRP_MJ_PNP], PcDispatchIrp);
  // A failed entry is never unloaded, so it leaves no tracing session behind.
  EXPECT_FALSE(km::test::TracingStarted());
  // With no unload routine set, taking the driver object down runs no driver code, in keeping with
  // an entry that failed.
  driver->DriverUnload = nullptr;
  io::UnloadDriver(driver);
}

// Shared body of the replacements for NtQuerySystemInformation. It checks how the adapter asks
// (class 0xE3, a one-byte buffer, no pointer for the returned length), then gives the scripted
// value and status.
NTSTATUS ZeroingAnswer(ULONG cls, PVOID info, ULONG length, PULONG returned, NTSTATUS status, UCHAR value) {
  EXPECT_EQ(cls, 0xE3u);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(returned, nullptr);
  *static_cast<PUCHAR>(info) = value;
  return status;
}
NTSTATUS ZeroingOn(ULONG c, PVOID i, ULONG l, PULONG r) { return ZeroingAnswer(c, i, l, r, STATUS_SUCCESS, 1); }
NTSTATUS ZeroingOff(ULONG c, PVOID i, ULONG l, PULONG r) { return ZeroingAnswer(c, i, l, r, STATUS_SUCCESS, 0); }
// Writes 1 into the buffer and still fails, so the case passes only if the adapter goes by the
// status and not by the byte alone.
NTSTATUS ZeroingFails(ULONG c, PVOID i, ULONG l, PULONG r) {
  return ZeroingAnswer(c, i, l, r, STATUS_INVALID_INFO_CLASS, 1);
}

TEST_F(Adapter, PoolZeroingIsTakenFromTheSystemWhenItCanTell) {
  struct Case {
    const char* label;
    PVOID routine;
    BOOLEAN expected;
  } cases[] = {
      {"routine absent", nullptr, FALSE},
      {"kernel zeroes", reinterpret_cast<PVOID>(&ZeroingOn), TRUE},
      {"kernel does not", reinterpret_cast<PVOID>(&ZeroingOff), FALSE},
      {"class unknown", reinterpret_cast<PVOID>(&ZeroingFails), FALSE},
  };
  for (const auto& c : cases) {
    // Preset to the opposite of the expected value. Without this, the FALSE cases would pass even
    // if the entry never wrote the flag.
    PoolZeroingSupported = !c.expected;
    km::test::SetSystemRoutine(u"NtQuerySystemInformation", c.routine);
    // A local driver, loaded and unloaded within the round; driver_ stays null, so TearDown has
    // nothing to unload.
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", FakeEntry, &driver), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(PoolZeroingSupported, c.expected) << c.label;
    EXPECT_EQ(pnp_.UnloadDriver(driver), "") << c.label;
  }
  // The replaced routine would otherwise stay in place for later tests.
  km::test::ResetSystemRoutines();
}

TEST_F(Adapter, AddDeviceRegistersBothInterfacesDisabled) {
  Load();
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  auto enumeration = InterfaceOn(GUID_KVEnumPrivateInterface, root_.pdo());
  auto asio = InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo());
  EXPECT_EQ(enumeration.referenceString, u"KVEnumPrivateInterface");
  EXPECT_EQ(asio.referenceString, u"KVASIOPrivateInterface");
  EXPECT_FALSE(enumeration.enabled);
  EXPECT_FALSE(asio.enabled);
  PADAPTER_EXTENSION extension = AdapterExtensionOf(Fdo());
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->PhysicalDeviceObject, root_.pdo());
  // The next-lower and the physical device are the same object here, because the stack held only
  // the bus's device when the adapter attached.
  EXPECT_EQ(extension->NextLowerDeviceObject, root_.pdo());
  // AddDevice creates no hardware object; this field is filled by the start.
  EXPECT_EQ(extension->DeviceObject, nullptr);
  EXPECT_EQ(AdapterExtensionOf(root_.pdo()), nullptr) << "the bus's device object has no adapter record";
}

TEST_F(Adapter, AddDeviceReportsTheAsioRegistrationButNotTheEnumerationOne) {
  Load();
  // The fault strikes a single call. The expectations below show which one: the enumeration
  // interface is missing while the ASIO one, registered after it, is there.
  io::FailCall("IoRegisterDeviceInterface", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Add(), STATUS_SUCCESS) << "the enumeration registration failing is not reported";
  EXPECT_FALSE(HasInterface(GUID_KVEnumPrivateInterface, root_.pdo()));
  EXPECT_TRUE(HasInterface(GUID_KVASIOPrivateInterface, root_.pdo()));
  // Without its enumeration interface the device cannot start.
  Script().engines = {kSpeaker};
  EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
  // The start got as far as starting the hardware object before it failed on the missing
  // interface, so exactly one Stop has to follow.
  EXPECT_EQ(Count(Record().calls, "Stop"), 1) << "the started device object was stopped again";
}

// A device object that port-class could not make: AddDevice fails with that status,
// registers nothing and gives back its reference on the stack's top.
TEST_F(Adapter, AddDeviceWithoutAFunctionalDeviceLeavesTheStackAsItWas) {
  Load();
  // Read before the attempt, so that a reference kept by the failed AddDevice would show as a
  // difference.
  const LONG_PTR references = io::ReferenceCount(root_.pdo());
  io::FailCall("IoCreateDevice", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Add(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(io::ReferenceCount(root_.pdo()), references);
  EXPECT_EQ(hostos::PnpManager::Stack(root_.pdo()).size(), 1u);
  EXPECT_FALSE(HasInterface(GUID_KVEnumPrivateInterface, root_.pdo()));
}

TEST_F(Adapter, StartEnablesTheAsioInterfaceOnlyWithAnAsioEngine) {
  // The permission is bit 1 of the engine's word 6; 0 is an engine without one.
  for (ULONG word : {0u, 2u, 1u, 3u, 16u, 18u}) {
    SCOPED_TRACE(testing::Message() << "word 6 is " << word);
    // Only the bit with value 2 counts: 2, 3 and 18 (16 + 2) enable the interface, while 1 and 16
    // do not, although they are not zero.
    const bool asio = (word & 2) != 0;
    Script().engines = {kSpeaker, kMicrophone};
    // For word 0 the engine's capability query succeeds without writing AsioWord, which covers an
    // engine that reports no ASIO word at all.
    Script().engines[1].asio = word != 0;
    Script().engines[1].asioWord = word;
    Install();
    EXPECT_TRUE(InterfaceOn(GUID_KVEnumPrivateInterface, root_.pdo()).enabled);
    EXPECT_EQ(InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo()).enabled, asio);
    Remove();
    EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    // Each round loads the driver anew; null keeps TearDown from unloading the last one again.
    driver_ = nullptr;
  }
}

TEST_F(Adapter, StartNamesEnginesPerTerminalTypeAndDirection) {
  Script().engines = {kSpeaker, kSpeaker, kMicrophone, kHeadphones, {STREAM_ENGINE_CAPTURE, TerminalTypeSpeaker}};
  Install();
  // Numbers count up separately for each pair of terminal type and direction. The two render
  // speakers get 00 and 01, while the capture engine with a speaker terminal starts again at 00 as
  // SPKIn00.
  EXPECT_EQ(Record().names,
            (std::vector<std::u16string>{u"SPKOut00", u"SPKOut01", u"MicIn00", u"HPOut00", u"SPKIn00"}));
  // The subdevices are updated in index order, after Init and before the hardware is started.
  EXPECT_EQ(Record().calls,
            (std::vector<std::string>{"Init", "Update 0", "Update 1", "Update 2", "Update 3", "Update 4", "Start"}));
  // Init gets the functional, next-lower and physical device objects.
  EXPECT_EQ(Record().initArguments, (std::vector<PVOID>{Fdo(), root_.pdo(), root_.pdo()}));
  // Only the topology is registered, as the fake engines record the update and register nothing.
  ASSERT_EQ(portcls::test::Subdevices().size(), 1u);
  EXPECT_EQ(portcls::test::Subdevices()[0].name, u"Topology");
  EXPECT_NE(AdapterExtensionOf(Fdo())->DeviceObject, nullptr);
}

// Tries both sides of the limit: 10 is refused, 11 is the lowest that starts. The record is
// replaced at the top of a round, when the previous round's device is already removed.
TEST_F(Adapter, PortClassOlderThanElevenFailsTheStart) {
  struct Case {
    DWORD version;
    NTSTATUS expected;
  } cases[] = {{10, STATUS_UNSUCCESSFUL}, {11, STATUS_SUCCESS}, {13, STATUS_SUCCESS}};
  Load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Script().engines = {kSpeaker};
    Record() = FakeRecord{};
    portcls::test::SetPortClsVersion(c.version);
    ASSERT_EQ(Add(), STATUS_SUCCESS);
    EXPECT_EQ(Start(), c.expected);
    // An empty call list for version 10 shows that the gate comes before the hardware object's
    // Init.
    EXPECT_EQ(Record().calls.empty(), !NT_SUCCESS(c.expected)) << "no device object before the version check";
    Remove();
  }
  EXPECT_EQ(portcls::test::LivePorts(), 0u) << "the version port was released";
}

// Each failing step of StartDevice returns its status and leaves nothing running and
// no subdevice; the removal that follows leaves no device object.
TEST_F(Adapter, AFailedStartKeepsNoDeviceObject) {
  // In the subdevice case engine 1 is the one that fails, yet the last call expected is "Remove
  // 2": the cleanup runs to the end of the engine list and does not stop at the engine that
  // failed.
  struct Case {
    const char* label;
    void (*arrange)();
    NTSTATUS expected;
    const char* lastCall;
  } cases[] = {
      {"creation fails", [] { Script().createFails = true; }, STATUS_INSUFFICIENT_RESOURCES, nullptr},
      {"Init fails", [] { Script().init = STATUS_DEVICE_NOT_CONNECTED; }, STATUS_DEVICE_NOT_CONNECTED, "Init"},
      {"an engine's subdevice fails", [] { Script().engines[1].update = STATUS_OBJECT_NAME_COLLISION; },
       STATUS_OBJECT_NAME_COLLISION, "Remove 2"},
      {"Start fails", [] { Script().start = STATUS_DEVICE_DATA_ERROR; }, STATUS_DEVICE_DATA_ERROR, "Remove 2"},
      {"an engine reports no terminal type", [] { Script().engines[2].terminal = ULONG(STATUS_UNSUCCESSFUL); },
       STATUS_INVALID_DEVICE_STATE, "Remove 2"},
      {"an engine reports code 21", [] { Script().engines[2].terminal = 21; }, STATUS_INVALID_DEVICE_STATE, "Remove 2"},
  };
  Load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Script() = FakeScript{};
    Script().engines = {kSpeaker, kSpeaker, kMicrophone};
    Record() = FakeRecord{};
    // Runs after the script is reset and the engines are set, because several cases change a
    // single engine of that list.
    c.arrange();
    ASSERT_EQ(Add(), STATUS_SUCCESS);
    EXPECT_EQ(Start(), c.expected);
    // Null where no hardware object was ever made, so there is no call to look at.
    if (c.lastCall) {
      ASSERT_FALSE(Record().calls.empty());
      EXPECT_EQ(Record().calls.back(), c.lastCall);
    }
    // Both counts are 0 when the failure comes before Start. When Start itself fails they are both
    // 1: a failed Start must be followed by a Stop too.
    EXPECT_EQ(Count(Record().calls, "Start"), Count(Record().calls, "Stop")) << "started and not stopped";
    EXPECT_TRUE(portcls::test::Subdevices().empty()) << "a subdevice of the failed start stayed registered";
    EXPECT_EQ(AdapterExtensionOf(Fdo())->DeviceObject, nullptr);
    EXPECT_FALSE(InterfaceOn(GUID_KVEnumPrivateInterface, root_.pdo()).enabled);
    EXPECT_FALSE(InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo()).enabled);
    Remove();
    EXPECT_EQ(Record().devicesAlive, 0);
    // Checked again after the removal, which must not add a second Stop for a device the failed
    // start has already cleaned up.
    EXPECT_EQ(Count(Record().calls, "Start"), Count(Record().calls, "Stop")) << "the removal stopped it again";
  }
}

TEST_F(Adapter, RemovalStopsTheDeviceUnregistersEnginesAndFreesTheLinks) {
  Script().engines = {kSpeaker, kMicrophone};
  Script().engines[0].asio = true;
  Install();
  // The start also passes the pre-dispatch, so only the difference made by the removal is
  // compared.
  const int before = Record().preDispatches;
  Remove();
  EXPECT_EQ(Record().preDispatches, before + 1) << "the removal passed the pre-dispatch";
  // The hardware is stopped before the engines are unregistered, and these go in index order.
  EXPECT_EQ(Record().calls,
            (std::vector<std::string>{"Init", "Update 0", "Update 1", "Start", "Stop", "Remove 0", "Remove 1"}));
  // Both interfaces disabled once; the links' buffers are freed (the pool ledger at
  // unload shows it).
  for (const GUID* g : {&GUID_KVEnumPrivateInterface, &GUID_KVASIOPrivateInterface}) {
    auto i = InterfaceOn(*g, root_.pdo());
    EXPECT_FALSE(i.enabled);
    EXPECT_EQ(i.disables, 1);
  }
  EXPECT_EQ(Record().devicesAlive, 0);
  EXPECT_TRUE(portcls::test::Subdevices().empty());
}

// Splits the removal into its two steps. The surprise removal stops the hardware, unregisters the
// engines and disables the interfaces, but the hardware object lives on; the final removal
// destroys it.
TEST_F(Adapter, SurpriseRemovalDisablesOnceAndTheRemovalFreesTheLinks) {
  Script().engines = {kSpeaker, kMicrophone};
  Script().engines[1].asio = true;
  Install();
  ASSERT_EQ(pnp_.SurpriseRemove(root_.pdo()), STATUS_SUCCESS);
  EXPECT_EQ(Record().calls.back(), "Remove 1");
  EXPECT_EQ(Count(Record().calls, "Stop"), 1);
  for (const GUID* g : {&GUID_KVEnumPrivateInterface, &GUID_KVASIOPrivateInterface}) {
    auto i = InterfaceOn(*g, root_.pdo());
    EXPECT_FALSE(i.enabled);
    EXPECT_EQ(i.disables, 1);
  }
  EXPECT_NE(AdapterExtensionOf(Fdo())->DeviceObject, nullptr) << "the device object stays until the removal";
  EXPECT_EQ(Record().devicesAlive, 1);

  // Cleared so that the list below holds the final removal's calls alone. It repeats the Stop and
  // the engine removals, so the hardware object and its engines must accept both a second time.
  Record().calls.clear();
  Remove();
  EXPECT_EQ(Record().calls, (std::vector<std::string>{"Stop", "Remove 0", "Remove 1"}));
  for (const GUID* g : {&GUID_KVEnumPrivateInterface, &GUID_KVASIOPrivateInterface}) {
    EXPECT_EQ(InterfaceOn(*g, root_.pdo()).disables, 1) << "disabled once, at the surprise removal";
  }
  EXPECT_EQ(Record().devicesAlive, 0);
}

TEST_F(Adapter, TracingEndsWithTheLastRemovalOnly) {
  Script().engines = {kSpeaker};
  Install();
  // Needs its own instance path to stand beside the fixture's root device.
  hostos::RootDevice second(u"ROOT\\MEDIA\\0001");
  ASSERT_EQ(pnp_.Install(driver_, second.pdo()), STATUS_SUCCESS);
  EXPECT_EQ(pnp_.RemoveDevice(second.pdo()), STATUS_SUCCESS);
  EXPECT_TRUE(km::test::TracingStarted()) << "one device is still there";
  Remove();
  // Tracing has ended although the driver is still loaded: it goes with the last device and not
  // with the unload.
  EXPECT_FALSE(km::test::TracingStarted());
}

// A create or close on a file object named as the ASIO interface (in any case) goes
// to the device object's ASIO face; any other name goes to port-class.
TEST_F(Adapter, AsioCreateAndCloseReachTheDeviceObject) {
  Script().engines = {kSpeaker};
  Script().answersAsio = true;
  Install();
  // The second name differs only in case and must match. The last one adds a character to the
  // right name and must not, so a comparison of the beginning alone would fail here.
  struct Case {
    const char16_t* name;
    bool asio;
  } cases[] = {
      {u"\\KVASIOPrivateInterface", true},
      {u"\\kvasioprivateINTERFACE", true},
      {u"\\KVEnumPrivateInterface", false},
      {u"\\KVASIOPrivateInterface2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    for (UCHAR major : {UCHAR(IRP_MJ_CREATE), UCHAR(IRP_MJ_CLOSE)}) {
      Record().calls.clear();
      Record().asioFiles.clear();
      // A bare file object that was never opened: nothing but its name can decide the route. It
      // also lets a close be sent without a create before it.
      FILE_OBJECT file{};
      RtlInitUnicodeString(&file.FileName, reinterpret_cast<PCWSTR>(c.name));
      auto result = io::SendIrp(
          Fdo(), [&](PIO_STACK_LOCATION s) { s->MajorFunction = major; }, STATUS_NOT_SUPPORTED, &file);
      if (c.asio) {
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(Record().calls, (std::vector<std::string>{major == IRP_MJ_CREATE ? "ASIOOpen" : "ASIOClose"}));
        // The device gets the very file object of the request, not a copy or another one.
        EXPECT_EQ(Record().asioFiles, (std::vector<PFILE_OBJECT>{&file}));
      } else {
        EXPECT_TRUE(Record().calls.empty());
      }
    }
  }
}

TEST_F(Adapter, AsioOpenFailsWithoutTheInterfaceOrWhenTheDeviceRefuses) {
  Script().engines = {kSpeaker};
  Script().engines[0].asio = true;
  Script().answersAsio = false;
  Install();
  // Through the enabled interface, as the ASIO driver opens it.
  io::Process user("asio");
  HANDLE handle = nullptr;
  // The device does not answer the ASIO interface, so the open fails although the interface itself
  // is enabled.
  EXPECT_EQ(user.Open(InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo()).userPath, &handle), STATUS_UNSUCCESSFUL);
  Script().answersAsio = true;
  Script().asioOpen = STATUS_INSUFFICIENT_RESOURCES;
  // The device's own status, STATUS_INSUFFICIENT_RESOURCES, is not passed on; the caller sees
  // STATUS_UNSUCCESSFUL as in the case above.
  EXPECT_EQ(user.Open(InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo()).userPath, &handle), STATUS_UNSUCCESSFUL);
  Script().asioOpen = STATUS_SUCCESS;
  // Succeeds on the same device after two failed opens, so neither of them may leave anything
  // behind that blocks a later one.
  ASSERT_EQ(user.Open(InterfaceOn(GUID_KVASIOPrivateInterface, root_.pdo()).userPath, &handle), STATUS_SUCCESS);
  Record().calls.clear();
  EXPECT_EQ(user.Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(Count(Record().calls, "ASIOClose"), 1);
}

// Before the start the adapter's record has no hardware object, so a create on the ASIO name has
// nobody to go to and fails. No pre-dispatch is counted either.
TEST_F(Adapter, AsioOpenBeforeStartFails) {
  Load();
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  FILE_OBJECT file{};
  RtlInitUnicodeString(&file.FileName, u"\\KVASIOPrivateInterface");
  auto result = io::SendIrp(
      Fdo(), [](PIO_STACK_LOCATION s) { s->MajorFunction = IRP_MJ_CREATE; }, STATUS_NOT_SUPPORTED, &file);
  EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Record().preDispatches, 0);
}

TEST_F(Adapter, DeviceControlsOutsideTheAsioFileGoToPortClassAfterThePreDispatch) {
  Script().engines = {kSpeaker};
  Install();
  const int before = Record().preDispatches;
  // Sent without a file object or buffers, so port-class has nothing to act on and the request
  // cannot succeed. What matters is that the pre-dispatch saw it exactly once.
  auto result = io::SendDeviceControl(Fdo(), IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, false);
  EXPECT_NE(result.status, STATUS_SUCCESS);
  EXPECT_EQ(Record().preDispatches, before + 1);
}

}  // namespace
}  // namespace adapter_test
