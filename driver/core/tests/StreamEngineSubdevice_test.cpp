// The stream engine's WaveRT subdevice against port-class: installed when the jack
// is plugged, joined to the topology filter in the direction the audio flows,
// removed when it is unplugged, and left uninstalled (with every interface it
// obtained released) by each step that can fail, so that a later update tries again.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <optional>
#include <string>
#include <vector>

#include "HalFakes.h"
#include "StreamEngine.h"
#include "StreamEngineFakes.h"
#include "UnitTestSupport.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "portcls/test.h"

namespace {

namespace io = km::io::test;
using engine_test::FakeTerminal;
using unit_test::Create;
using unit_test::Drop;

// Drives a stream engine through installing and removing its WaveRT subdevice, with fake miniports
// behind the port-class calls. The fixture starts an adapter device and registers a topology
// filter; MakeEngine then adds an engine with one jack to a fake hardware abstraction. An update
// makes the engine read the jack and, when plugged, call CreateFakeWave, whose answers and records
// live in the global g_wave, so that script is reset before each engine is made. Tests change the
// jack, the script or the topology between updates, then check registrations, connections, live
// ports and miniports. Reference counts, read by a balanced AddRef and Release, are compared with
// those taken before the step to find interfaces that were not released.
ULONG RefCount(PUNKNOWN object) {
  object->AddRef();
  return object->Release();
}

// ---- Miniports ----------------------------------------------------------------------

// A topology miniport with one pin per listed unit id; GetConnectionId turns a unit
// id into the index of its pin, as the driver's topology miniport does.
class FakeTopology : public IMiniportTopology, public ISubdeviceInfo, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  // pins_ is sized from the member pinUnits_, because the parameter has been moved from by then.
  // This works only while pinUnits_ is declared before pins_.
  FakeTopology(PUNKNOWN outer, std::vector<ULONG> pinUnits, bool answersInfo)
      : CUnknown(outer), pinUnits_(std::move(pinUnits)), pins_(pinUnits_.size()), answersInfo_(answersInfo) {
    descriptor_.PinSize = sizeof(PCPIN_DESCRIPTOR);
    descriptor_.PinCount = static_cast<ULONG>(pins_.size());
    // The descriptor points into the vector, so pins_ must not be resized after this.
    descriptor_.Pins = pins_.data();
  }
  ULONG forcedPin = ~0u;  // when set, the pin GetConnectionId answers whatever the unit

  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &descriptor_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override { return STATUS_SUCCESS; }
  // The argument goes both ways: a unit id comes in and a pin index goes out. With units 3, 7, 12
  // and 20, id 12 becomes 2. An unknown unit gives 0 and a failure status.
  STDMETHODIMP_(NTSTATUS) GetConnectionId(PULONG id) override {
    if (forcedPin != ~0u) {
      *id = forcedPin;
      return STATUS_SUCCESS;
    }
    for (ULONG pin = 0; pin < pinUnits_.size(); ++pin) {
      if (pinUnits_[pin] == *id) {
        *id = pin;
        return STATUS_SUCCESS;
      }
    }
    *id = 0;
    return STATUS_UNSUCCESSFUL;
  }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceName(PWSTR* name) override {
    // A static array, because the interface hands out a pointer to writable characters that must
    // outlive the call.
    static WCHAR topology[] = u"Topology";
    *name = topology;
    return STATUS_SUCCESS;
  }

 private:
  std::vector<ULONG> pinUnits_;
  std::vector<PCPIN_DESCRIPTOR> pins_;
  PCFILTER_DESCRIPTOR descriptor_{};
  // When false, QueryInterface denies ISubdeviceInfo, and the engine cannot ask this miniport for
  // its name or its pins.
  bool answersInfo_;
};

NTSTATUS FakeTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
    *object = PVOID(static_cast<PMINIPORTTOPOLOGY>(this));
  } else if (answersInfo_ && IsEqualGUID(iid, IID_ISubdeviceInfo)) {
    *object = PVOID(static_cast<PSUBDEVICEINFO>(this));
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// What the WaveRT creation function makes and what it was asked for.
struct WaveScript {
  NTSTATUS createAnswer = STATUS_SUCCESS;
  NTSTATUS initAnswer = STATUS_SUCCESS;
  bool answersInfo = true;
  bool keepsPort = false;  // as the driver's miniport does, until port-class lets go
  std::u16string name = u"SPKOut00";
  ULONG hostTerminal = 12;  // what GetConnectionId writes
  // Counts the miniports made since the script was reset, while live counts those not yet
  // destroyed. Together they tell an install that never happened from one that was undone.
  int created = 0;
  int live = 0;
  // This and the starting values of outer and pool differ from what the tests expect, so a check
  // passes only if the creation function really recorded its arguments.
  ULONG index = ~0u;
  GUID classId{};
  PUNKNOWN outer = reinterpret_cast<PUNKNOWN>(1);
  POOL_TYPE pool = PagedPool;
};
// Global because the creation function is passed as a plain function pointer and has no argument
// through which a test could hand it state.
WaveScript g_wave;

// A WaveRT miniport with a streaming pin and a bridge pin (pin 1); it keeps its
// port only when told to.
class FakeWave : public IMiniportWaveRT, public ISubdeviceInfo, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  // The name is copied at creation, so a later change to g_wave.name affects the next miniport and
  // not this one.
  explicit FakeWave(PUNKNOWN outer) : CUnknown(outer), name_(g_wave.name) {
    ++g_wave.live;
    descriptor_.PinSize = sizeof(PCPIN_DESCRIPTOR);
    descriptor_.PinCount = 2;
    descriptor_.Pins = pins_;
  }
  ~FakeWave() override {
    if (port_) port_->Release();
    --g_wave.live;
  }

  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &descriptor_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // The port is kept only when Init succeeds and is released in the destructor. If port and
  // miniport held each other after a removal, both would stay alive and show in the port count and
  // in g_wave.live.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT port) override {
    if (NT_SUCCESS(g_wave.initAnswer) && g_wave.keepsPort) {
      port_ = port;
      port_->AddRef();
    }
    return g_wave.initAnswer;
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVERTSTREAM*, PPORTWAVERTSTREAM, ULONG, BOOLEAN, PKSDATAFORMAT) override {
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_NOT_SUPPORTED; }
  // Unit 12 is what the topology miniport's GetConnectionId then turns into pin 2, the topology
  // end of the connection.
  STDMETHODIMP_(NTSTATUS) GetConnectionId(PULONG id) override {
    *id = g_wave.hostTerminal;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceName(PWSTR* name) override {
    if (!name) return STATUS_INVALID_PARAMETER;
    *name = name_.data();
    return STATUS_SUCCESS;
  }

 private:
  PPORTWAVERT port_ = nullptr;
  std::u16string name_;
  PCPIN_DESCRIPTOR pins_[2] = {};
  PCFILTER_DESCRIPTOR descriptor_{};
};

NTSTATUS FakeWave::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveRT)) {
    *object = PVOID(static_cast<PMINIPORTWAVERT>(this));
  } else if (g_wave.answersInfo && IsEqualGUID(iid, IID_ISubdeviceInfo)) {
    *object = PVOID(static_cast<PSUBDEVICEINFO>(this));
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CreateFakeWave(PUNKNOWN* out, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool, ULONG index) {
  // The arguments are recorded before the scripted failure, so they can be examined even when
  // nothing is created.
  g_wave.index = index;
  g_wave.classId = classId;
  g_wave.outer = outer;
  g_wave.pool = pool;
  *out = nullptr;
  if (!NT_SUCCESS(g_wave.createAnswer)) return g_wave.createAnswer;
  // The pool form of new answers null when memory runs out instead of throwing, hence the check
  // that follows.
  FakeWave* wave = new (pool, unit_test::kTestObjectTag) FakeWave(outer);
  if (!wave) return STATUS_INSUFFICIENT_RESOURCES;
  // Counted after the allocation, so a scripted or real failure leaves the count alone. The AddRef
  // below gives the caller its reference, as a CUnknown object starts at zero.
  ++g_wave.created;
  *out = wave->GetNonDelegatingUnknown();
  (*out)->AddRef();
  return STATUS_SUCCESS;
}

// ---- The adapter device ---------------------------------------------------------------

NTSTATUS StartAdapter(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }
NTSTATUS AddAdapter(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartAdapter, 8, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS AdapterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddAdapter);
}

// The topology pins are made from these units; the engine's host-stream terminal is
// unit 12, so its topology pin is 2.
const std::vector<ULONG> kTopologyUnits = {3, 7, 12, 20};
// The index of unit 12 in the list above: 3 is pin 0, 7 is pin 1, 12 is pin 2.
constexpr ULONG kTopologyPin = 2;

// Owns the device, the topology filter and the engine under test. Tests that run several engines
// drop each one themselves and set engine_ and hal_ to null, so that TearDown does not drop them
// twice.
class EngineSubdevice : public unit_test::PoolBalanced {
 public:
  void SetUp() override {
    PoolBalanced::SetUp();
    g_wave = WaveScript{};
    io::PhysicalDeviceInfo info;
    info.instancePath = u"USB\\VID_1234&PID_0001\\0000";
    bus_.emplace(u"enginebus", info);
    pdo_ = bus_->Pdo();
    driver_ = io::CreateDriverObject(u"engineadapter");
    ASSERT_EQ(io::LoadDriver(driver_, AdapterEntry, u"\\Registry\\Machine\\System\\EngineAdapter"), STATUS_SUCCESS);
    ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
    // Borrowed without a reference; it stays good until TearDown sends the removal.
    fdo_ = pdo_->AttachedDevice;
    ASSERT_EQ(io::SendPnp(pdo_, IRP_MN_START_DEVICE).status, STATUS_SUCCESS);

    // Taken before the topology port exists. That is why ExpectNothingInstalled allows one port
    // more, while TearDown, after the removal, expects exactly this number.
    portsBefore_ = portcls::test::LivePorts();
    topology_ = Create<FakeTopology>(kTopologyUnits, true);
    ASSERT_EQ(PcNewPort(&topologyPort_, CLSID_PortTopology), STATUS_SUCCESS);
    ASSERT_EQ(topologyPort_->Init(fdo_, nullptr, topology_->GetNonDelegatingUnknown(), nullptr, nullptr),
              STATUS_SUCCESS);
    // The filter takes the name "Topology" on this device, which the registration failure cases
    // use to provoke a name collision.
    static WCHAR topologyName[] = u"Topology";
    ASSERT_EQ(PcRegisterSubdevice(fdo_, topologyName, topologyPort_), STATUS_SUCCESS);
  }

  void TearDown() override {
    if (engine_) Drop(engine_);
    if (hal_) Drop(hal_);
    for (FakeTerminal* t : terminals_) Drop(t);
    if (topologyPort_) topologyPort_->Release();
    Drop(topology_);
    // The test's own references are gone by now, so what is left of the topology port hangs on its
    // registration. The removal ends that, and only then can the port count return to its first
    // value.
    EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_SURPRISE_REMOVAL).status, STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_REMOVE_DEVICE).status, STATUS_SUCCESS);
    io::UnloadDriver(driver_);
    bus_.reset();
    EXPECT_EQ(portcls::test::LivePorts(), portsBefore_);
    EXPECT_EQ(portcls::test::AdapterDevices(), 0u);
    EXPECT_EQ(g_wave.live, 0);
    PoolBalanced::TearDown();
  }

  // An engine of the type with one plugged terminal (jack connected), named and given
  // its port information and the topology, listed second by the hardware abstraction.
  CStreamEngine* MakeEngine(ULONG type, bool listed = true) {
    CStreamEngine* e = Create<CStreamEngine>(ULONG{1});
    EXPECT_EQ(e->Init(type, 0), STATUS_SUCCESS);
    const ULONG kind = type == STREAM_ENGINE_CAPTURE ? UnitKindInputTerminal : UnitKindOutputTerminal;
    // The terminal's id is the unit that g_wave.hostTerminal names, and its kind follows the
    // direction: input for capture, output for render.
    FakeTerminal* t = Create<FakeTerminal>(ULONG{12}, kind, ULONG{TerminalTypeSpeaker});
    JACK_RECORD jack{};
    jack.IsConnected = 1;
    // AddUnit comes after this, with the jack already connected, so the first update finds the
    // engine plugged.
    t->jacks.push_back(jack);
    EXPECT_EQ(e->AddUnit(t), STATUS_SUCCESS);
    terminals_.push_back(t);
    EXPECT_EQ(e->SetPortInfo(CreateFakeWave, &CLSID_PortWaveRT), STATUS_SUCCESS);
    EXPECT_EQ(e->SetSubdevice(topologyPort_, topology_->GetNonDelegatingUnknown()), STATUS_SUCCESS);
    hal_ = Create<hal_test::FakeHal>(
        hal_test::FakeHal::Probe([e, listed](hal_test::FakeHal* h) {
          // Takes place 0 in the engine list, so the tested engine lands at 1 and an index left at
          // 0 by mistake would be noticed.
          h->AddFakeEngine(STREAM_ENGINE_RENDER, "other");
          if (listed) {
            EXPECT_EQ(h->AddStreamEngine(e), STATUS_SUCCESS);
          }
          return STATUS_SUCCESS;
        }),
        &log_, false);
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal_)->Init(nullptr, fdo_, nullptr, nullptr), STATUS_SUCCESS);
    engine_ = e;
    return e;
  }
  // Changes the newest terminal. Earlier engines' terminals stay in the list until TearDown, so
  // back() is the one that belongs to the current engine. The change takes effect at the next
  // update.
  void Plug(bool on) { terminals_.back()->jacks[0].IsConnected = on ? 1 : 0; }
  PUNKNOWN Adapter() { return hal_->GetNonDelegatingUnknown(); }
  NTSTATUS Update() { return engine_->UpdateMiniport(fdo_, nullptr, Adapter()); }

  // The subdevices other than the topology filter.
  std::vector<portcls::test::SubdeviceInfo> Waves() {
    // The topology filter is registered for the whole test and is skipped here, so an empty result
    // means no wave subdevice.
    std::vector<portcls::test::SubdeviceInfo> out;
    for (auto& s : portcls::test::Subdevices(fdo_)) {
      if (s.name != u"Topology") out.push_back(s);
    }
    return out;
  }
  // Nothing of a subdevice is left: no registration, no connection, no port and no
  // miniport beyond the topology's.
  void ExpectNothingInstalled(const std::string& what) {
    EXPECT_TRUE(Waves().empty()) << what;
    EXPECT_TRUE(portcls::test::Connections(fdo_).empty()) << what;
    // The one port allowed is the topology port the fixture made.
    EXPECT_EQ(portcls::test::LivePorts(), portsBefore_ + 1) << what;
    EXPECT_EQ(g_wave.live, 0) << what;
  }

  std::optional<io::BusDevice> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::size_t portsBefore_ = 0;
  FakeTopology* topology_ = nullptr;
  PPORT topologyPort_ = nullptr;
  hal_test::Log log_;
  hal_test::FakeHal* hal_ = nullptr;
  CStreamEngine* engine_ = nullptr;
  // Gathers the terminal of each engine MakeEngine builds. The fixture holds its reference to them
  // until the engines have been dropped.
  std::vector<FakeTerminal*> terminals_;
};

TEST_F(EngineSubdevice, PlugInstallsOnceWithTheConnectionInTheAudioDirectionAndUnplugRemoves) {
  struct Case {
    ULONG type;
    bool keepsPort;
  } const cases[] = {{STREAM_ENGINE_RENDER, false}, {STREAM_ENGINE_CAPTURE, false}, {STREAM_ENGINE_RENDER, true}};
  for (const Case& c : cases) {
    const ULONG type = c.type;
    const std::string what =
        std::string(type == STREAM_ENGINE_RENDER ? "render" : "capture") + (c.keepsPort ? " keeping its port" : "");
    g_wave = WaveScript{};
    g_wave.keepsPort = c.keepsPort;
    MakeEngine(type);
    // Counts are taken after the engine is set up and before its first update, so they include
    // what the engine holds for good but nothing an install adds.
    const ULONG halRefs = RefCount(Adapter());
    const ULONG topologyRefs = RefCount(topology_->GetNonDelegatingUnknown());

    ASSERT_EQ(Update(), STATUS_SUCCESS) << what;
    // A second update with the jack still plugged must find the subdevice installed and do
    // nothing; created stays 1.
    EXPECT_EQ(Update(), STATUS_SUCCESS) << what;
    EXPECT_EQ(g_wave.created, 1) << what << ": installed once";
    // The miniport is made for the engine's place in the engine list.
    EXPECT_EQ(g_wave.index, 1u) << what;
    EXPECT_TRUE(IsEqualGUID(g_wave.classId, CLSID_PortWaveRT)) << what;
    EXPECT_EQ(g_wave.outer, nullptr) << what;
    EXPECT_EQ(g_wave.pool, NonPagedPoolNx) << what;

    auto waves = Waves();
    ASSERT_EQ(waves.size(), 1u) << what;
    EXPECT_EQ(waves[0].name, u"SPKOut00") << what;
    auto connections = portcls::test::Connections(fdo_);
    ASSERT_EQ(connections.size(), 1u) << what;
    // Sound flows from the wave filter's bridge pin 1 to topology pin 2 for render, and from
    // topology pin 2 to wave pin 1 for capture.
    if (type == STREAM_ENGINE_RENDER) {
      EXPECT_EQ(connections[0].fromName, u"SPKOut00");
      EXPECT_EQ(connections[0].fromPin, 1u);
      EXPECT_EQ(connections[0].toName, u"Topology");
      EXPECT_EQ(connections[0].toPin, kTopologyPin);
    } else {
      EXPECT_EQ(connections[0].fromName, u"Topology");
      EXPECT_EQ(connections[0].fromPin, kTopologyPin);
      EXPECT_EQ(connections[0].toName, u"SPKOut00");
      EXPECT_EQ(connections[0].toPin, 1u);
    }

    Plug(false);
    EXPECT_EQ(Update(), STATUS_SUCCESS) << what;
    ExpectNothingInstalled(what + " unplugged");
    // Unplugged with nothing installed, the update still answers success.
    EXPECT_EQ(Update(), STATUS_SUCCESS) << what;

    // Plugged again it comes back; removal takes it out, a second removal has nothing
    // to do.
    Plug(true);
    ASSERT_EQ(Update(), STATUS_SUCCESS) << what;
    // Plugging in again makes a new miniport; the first one was destroyed at the unplug, as
    // g_wave.live showed.
    EXPECT_EQ(g_wave.created, 2) << what;
    ASSERT_EQ(Waves().size(), 1u) << what;
    // The jack is still connected here: RemoveMiniport takes the subdevice out whatever the jack
    // says.
    EXPECT_EQ(engine_->RemoveMiniport(fdo_, nullptr, Adapter()), STATUS_SUCCESS) << what;
    ExpectNothingInstalled(what + " removed");
    EXPECT_EQ(engine_->RemoveMiniport(fdo_, nullptr, Adapter()), STATUS_SUCCESS) << what;

    // After two installs and two removals the counts are back where they began, so neither path
    // keeps an interface.
    EXPECT_EQ(RefCount(Adapter()), halRefs) << what;
    EXPECT_EQ(RefCount(topology_->GetNonDelegatingUnknown()), topologyRefs) << what;
    Drop(engine_);
    engine_ = nullptr;
    Drop(hal_);
    hal_ = nullptr;
  }
}

TEST_F(EngineSubdevice, EveryFailingStepKeepsNoSubdeviceAndALaterUpdateTriesAgain) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas cannot capture; they reach the fixture through their
    // argument.
    void (*breakIt)(EngineSubdevice*);
    void (*mend)(EngineSubdevice*);
    NTSTATUS want;  // STATUS_SUCCESS: any failure
  };
  // Static because breakIt creates it and mend drops it, and lambdas without captures can share
  // only such a variable.
  static FakeTopology* noInfo = nullptr;
  const Case cases[] = {
      {"creation fails", [](EngineSubdevice*) { g_wave.createAnswer = STATUS_INSUFFICIENT_RESOURCES; },
       [](EngineSubdevice*) { g_wave.createAnswer = STATUS_SUCCESS; }, STATUS_INSUFFICIENT_RESOURCES},
      {"port Init fails", [](EngineSubdevice*) { g_wave.initAnswer = STATUS_DEVICE_CONFIGURATION_ERROR; },
       [](EngineSubdevice*) { g_wave.initAnswer = STATUS_SUCCESS; }, STATUS_DEVICE_CONFIGURATION_ERROR},
      {"no subdevice information", [](EngineSubdevice*) { g_wave.answersInfo = false; },
       [](EngineSubdevice*) { g_wave.answersInfo = true; }, STATUS_SUCCESS},
      {"no topology information",
       [](EngineSubdevice* t) {
         // This topology refuses ISubdeviceInfo. SetSubdevice already reports that, and the update
         // after it must fail too instead of joining filters with half the information.
         noInfo = Create<FakeTopology>(kTopologyUnits, false);
         EXPECT_FALSE(NT_SUCCESS(t->engine_->SetSubdevice(t->topologyPort_, noInfo->GetNonDelegatingUnknown())));
       },
       [](EngineSubdevice* t) {
         EXPECT_EQ(t->engine_->SetSubdevice(t->topologyPort_, t->topology_->GetNonDelegatingUnknown()),
                   STATUS_SUCCESS);
         Drop(noInfo);
       },
       STATUS_UNSUCCESSFUL},
      // The name is taken by the topology filter.
      {"registration fails", [](EngineSubdevice*) { g_wave.name = u"Topology"; },
       [](EngineSubdevice*) { g_wave.name = u"SPKOut00"; }, STATUS_OBJECT_NAME_COLLISION},
      // A pin the topology filter does not have: the subdevice is taken out again.
      {"connection fails", [](EngineSubdevice* t) { t->topology_->forcedPin = 9; },
       [](EngineSubdevice* t) { t->topology_->forcedPin = ~0u; }, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    for (ULONG type : {ULONG{STREAM_ENGINE_RENDER}, ULONG{STREAM_ENGINE_CAPTURE}}) {
      const std::string what = std::string(c.what) + (type == STREAM_ENGINE_RENDER ? " render" : " capture");
      g_wave = WaveScript{};
      MakeEngine(type);
      const ULONG halRefs = RefCount(Adapter());
      const ULONG topologyRefs = RefCount(topology_->GetNonDelegatingUnknown());
      const ULONG topologyPortRefs = RefCount(topologyPort_);
      // Breaks one step of the install, from creation to the connection. In the last case the
      // topology miniport answers pin 9 while its filter has pins 0 to 3, so the failure comes
      // after the subdevice has been registered.
      c.breakIt(this);
      const NTSTATUS status = Update();
      EXPECT_FALSE(NT_SUCCESS(status)) << what;
      if (c.want != STATUS_SUCCESS) {
        EXPECT_EQ(status, c.want) << what;
      }
      ExpectNothingInstalled(what);
      EXPECT_EQ(RefCount(Adapter()), halRefs) << what;
      EXPECT_EQ(RefCount(topologyPort_), topologyPortRefs) << what;

      c.mend(this);
      // Compared after the mend, unlike the other two counts, because in the topology case it is
      // the mend that hands the engine its usual topology back.
      EXPECT_EQ(RefCount(topology_->GetNonDelegatingUnknown()), topologyRefs) << what;
      // This also proves the clean-up of the late failures: a subdevice left registered under the
      // same name would make the second attempt collide.
      EXPECT_EQ(Update(), STATUS_SUCCESS) << what << ": tried again";
      EXPECT_EQ(Waves().size(), 1u) << what;
      EXPECT_EQ(portcls::test::Connections(fdo_).size(), 1u) << what;
      EXPECT_EQ(engine_->RemoveMiniport(fdo_, nullptr, Adapter()), STATUS_SUCCESS) << what;
      ExpectNothingInstalled(what + " removed");
      Drop(engine_);
      engine_ = nullptr;
      Drop(hal_);
      hal_ = nullptr;
    }
  }
}

TEST_F(EngineSubdevice, ARemovalThatFailsReturnsItsStatusKeepsTheSubdeviceAndReleasesWhatItObtained) {
  // Each failure is made by changing what the engine unregisters after the install:
  // the topology port it names, or the subdevice behind its wave port.
  PPORT otherPort = nullptr;
  // Created but not initialised or registered. It answers the port interfaces, yet no connection
  // was ever made with it.
  ASSERT_EQ(PcNewPort(&otherPort, CLSID_PortTopology), STATUS_SUCCESS);
  ++portsBefore_;  // counted with the test's own ports until released at the end
  struct Case {
    const char* what;
    ULONG type;
    int breakWith;  // 0 a topology port without IUnregisterPhysicalConnection,
                    // 1 a topology port with no such connection, 2 the subdevice gone
    NTSTATUS want;
    bool connectionLeft;
  } const cases[] = {
      {"capture: the source answers no IUnregisterPhysicalConnection", STREAM_ENGINE_CAPTURE, 0,
       STATUS_INVALID_PARAMETER, true},
      {"render: UnregisterPhysicalConnection finds no connection", STREAM_ENGINE_RENDER, 1, STATUS_NOT_FOUND, true},
      {"capture: UnregisterPhysicalConnection finds no connection", STREAM_ENGINE_CAPTURE, 1, STATUS_NOT_FOUND,
       true},
      {"render: UnregisterSubdevice finds no subdevice", STREAM_ENGINE_RENDER, 2, STATUS_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    g_wave = WaveScript{};
    MakeEngine(c.type);
    ASSERT_EQ(Update(), STATUS_SUCCESS) << c.what;
    ASSERT_EQ(Waves().size(), 1u) << c.what;
    // Borrowed from the registration list. The engine's own reference keeps the port alive, even
    // in the case where its subdevice is unregistered below.
    PUNKNOWN wavePort = Waves()[0].port;
    if (c.breakWith == 0) {
      // A miniport passed where a port belongs. SetSubdevice accepts it, but it does not answer
      // the unregister interface. Capture is used because there the topology side is the source of
      // the connection, the end that is asked for it.
      PUNKNOWN notAPort = topology_->GetNonDelegatingUnknown();
      EXPECT_EQ(engine_->SetSubdevice(notAPort, notAPort), STATUS_SUCCESS) << c.what;
    } else if (c.breakWith == 1) {
      EXPECT_EQ(engine_->SetSubdevice(otherPort, topology_->GetNonDelegatingUnknown()), STATUS_SUCCESS) << c.what;
    } else {
      // Unregisters the subdevice behind the engine's back, so that the engine's own attempt later
      // finds nothing.
      PUNREGISTERSUBDEVICE unregister = nullptr;
      ASSERT_EQ(wavePort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&unregister)),
                STATUS_SUCCESS);
      EXPECT_EQ(unregister->UnregisterSubdevice(fdo_, wavePort), STATUS_SUCCESS) << c.what;
      unregister->Release();
    }
    // Taken after the change above, so the comparison measures the failed removal alone.
    const ULONG waveRefs = RefCount(wavePort);
    const ULONG topologyRefs = RefCount(topology_->GetNonDelegatingUnknown());
    const ULONG otherRefs = RefCount(otherPort);

    EXPECT_EQ(engine_->RemoveMiniport(fdo_, nullptr, Adapter()), c.want) << c.what;
    EXPECT_EQ(RefCount(wavePort), waveRefs) << c.what << ": the engine keeps its wave port, nothing more";
    EXPECT_EQ(RefCount(topology_->GetNonDelegatingUnknown()), topologyRefs) << c.what;
    EXPECT_EQ(RefCount(otherPort), otherRefs) << c.what;
    EXPECT_EQ(portcls::test::Connections(fdo_).size(), c.connectionLeft ? 1u : 0u) << c.what;
    // Still installed as far as the engine knows: an update while plugged does nothing.
    EXPECT_EQ(Update(), STATUS_SUCCESS) << c.what;
    EXPECT_EQ(g_wave.created, 1) << c.what;

    // The last case cannot be repaired, as its subdevice is gone for good. There the engine is
    // simply dropped, and the port count in TearDown shows whether it released its wave port.
    if (c.breakWith != 2) {
      EXPECT_EQ(Waves().size(), 1u) << c.what;
      // With the topology port it was joined to, the removal goes through.
      EXPECT_EQ(engine_->SetSubdevice(topologyPort_, topology_->GetNonDelegatingUnknown()), STATUS_SUCCESS);
      EXPECT_EQ(engine_->RemoveMiniport(fdo_, nullptr, Adapter()), STATUS_SUCCESS) << c.what;
      ExpectNothingInstalled(c.what);
    }
    Drop(engine_);
    engine_ = nullptr;
    Drop(hal_);
    hal_ = nullptr;
  }
  otherPort->Release();
  // Undoes the increment made at the start, so that TearDown compares with the original number.
  --portsBefore_;
}

TEST_F(EngineSubdevice, WithoutTheEngineInTheHardwareAbstractionNothingIsCreated) {
  struct Case {
    const char* what;
    bool listed;
    bool halAdapter;  // else an adapter that does not answer IAudioHal
  } const cases[] = {{"not listed", false, true}, {"no IAudioHal", true, false}};
  for (const Case& c : cases) {
    g_wave = WaveScript{};
    MakeEngine(STREAM_ENGINE_RENDER, c.listed);
    // The topology miniport serves as an adapter object that is valid but does not answer
    // IAudioHal.
    PUNKNOWN adapter = c.halAdapter ? Adapter() : topology_->GetNonDelegatingUnknown();
    const ULONG adapterRefs = RefCount(adapter);
    const NTSTATUS status = engine_->UpdateMiniport(fdo_, nullptr, adapter);
    EXPECT_FALSE(NT_SUCCESS(status)) << c.what;
    // Only the unlisted engine has a fixed status. For the other adapter any failure will do.
    if (!c.listed) {
      EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << c.what;
    }
    EXPECT_EQ(g_wave.created, 0) << c.what;
    ExpectNothingInstalled(c.what);
    EXPECT_EQ(RefCount(adapter), adapterRefs) << c.what;
    // A null adapter is refused as a bad parameter before anything is created.
    EXPECT_EQ(engine_->CreateSubdevice(fdo_, nullptr, nullptr), STATUS_INVALID_PARAMETER) << c.what;
    Drop(engine_);
    engine_ = nullptr;
    Drop(hal_);
    hal_ = nullptr;
  }
  // Without port information there is no port class to make a port of and no
  // creation function: nothing is created and no port is left.
  CStreamEngine* bare = Create<CStreamEngine>(ULONG{5});
  ASSERT_EQ(bare->Init(STREAM_ENGINE_RENDER, 0), STATUS_SUCCESS);
  hal_test::FakeHal* hal = Create<hal_test::FakeHal>(
      hal_test::FakeHal::Probe([bare](hal_test::FakeHal* h) { return h->AddStreamEngine(bare); }), &log_, false);
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, fdo_, nullptr, nullptr), STATUS_SUCCESS);
  // Called directly, because this engine has no terminal whose jack could ask for an install.
  EXPECT_EQ(bare->CreateSubdevice(fdo_, nullptr, hal->GetNonDelegatingUnknown()), STATUS_INVALID_PARAMETER);
  ExpectNothingInstalled("no port information");
  // Both are local to the test and unknown to TearDown, so they have to be dropped here.
  Drop(bare);
  Drop(hal);
}

TEST_F(EngineSubdevice, TracesTellTheJackStateAndWhyAnInstallFailed) {
  MakeEngine(STREAM_ENGINE_CAPTURE);
  auto traced = [](const std::string& function, const std::string& text) {
    for (const auto& r : km::test::TraceRecords()) {
      // The rfind from position 0 matches the function name only at the start of the message. Name
      // and text must occur in the same record.
      if (r.message.rfind(function, 0) == 0 && r.message.find(text) != std::string::npos) return true;
    }
    return false;
  };
  // Drops earlier records, so that a line traced during the set-up cannot satisfy the checks
  // below.
  km::test::ClearTraceRecords();
  Plug(false);
  EXPECT_EQ(Update(), STATUS_SUCCESS);
  EXPECT_TRUE(traced("CStreamEngine::JackPluged", "terminal 12 type 1"));
  EXPECT_TRUE(traced("CStreamEngine::JackPluged", "plugged 0"));

  km::test::ClearTraceRecords();
  Plug(true);
  // The name is already taken by the topology filter, so creation and port Init succeed and the
  // install stops at the registration. 0xC0000035 in the traces is STATUS_OBJECT_NAME_COLLISION.
  g_wave.name = u"Topology";
  EXPECT_EQ(Update(), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_TRUE(traced("CStreamEngine::JackPluged", "plugged 1"));
  EXPECT_TRUE(traced("CStreamEngine::CreateSubdevice", "registers \"Topology\" 0xC0000035"));
  EXPECT_TRUE(traced("CStreamEngine::UpdateMiniport", "install 0xC0000035"));
}

}  // namespace
