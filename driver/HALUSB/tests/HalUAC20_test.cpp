// The UAC 2.0 hardware abstraction: faces, the capability rows, the status pipes
// Start picks, the interrupt messages the status thread acts on, the unit
// notification and the connector re-registration, the renaming of engines after a
// type change, and the ASIO entry of the one device that gets it.
#include "HalUAC20.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "HalUAC20Fixture.h"
#include "TerminalUnits.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitTerminal20.h"
#include "USBUAUnitTerminalType.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;
namespace io = km::io::test;

// One endpoint of the model's audio-control interface. Bit 7 of the address marks the IN
// direction, as in USB. The place of an entry in its list is also the pipe index the tests expect,
// since they look the address up again with endpoints[index].
struct EndpointSpec {
  UCHAR address;
  UCHAR type;
  USHORT maxPacket;
};

// A UAC 2.0 device with only an audio-control interface (a header) and the
// endpoints given; every IN endpoint answers queued messages.
std::unique_ptr<AudioDevice> ControlOnlyDevice(USHORT vendor, USHORT product, const std::vector<EndpointSpec>& eps) {
  // The endpoints go into the descriptor in list order, and that order fixes the pipe indexes:
  // {0x88, 0x87} gives index 0 to 0x88 and index 1 to 0x87.
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2).Uac2Header(0x08);
  for (const EndpointSpec& e : eps) b.Endpoint(e.address, e.type, e.maxPacket, 4);
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(vendor, product),
                                             std::vector<Bytes>{b.Build()});
  // A second pass, because endpoint objects can be added only once the model exists. An address
  // that already has a message queue keeps it. A bulk IN endpoint gets the same queue class, so a
  // test can push data on 0x88 just as on 0x87; an OUT address such as 0x05 fails the bit 7 test
  // and gets nothing.
  for (const EndpointSpec& e : eps) {
    if ((e.address & 0x80) && !model->Endpoint<InterruptInEndpoint>(e.address)) {
      model->AddEndpoint(e.address, std::make_shared<InterruptInEndpoint>());
    }
  }
  return model;
}

class HalUAC20Test : public usb_test::HalUAC20Fixture {};

// The class has several bases, so its faces can lie at different addresses; the expected pointers
// come from casts of the same object. IUnknown has to give the same address as IAudioHal, which is
// why both rows cast through PAUDIOHAL.
TEST_F(HalUAC20Test, FacesAndQueries) {
  PlugHal(ControlOnlyDevice(0x1209, 0x0002, {}));
  struct Case {
    const char* name;
    REFIID iid;
    PVOID face;
  } cases[] = {
      {"IUnknown", IID_IUnknown, static_cast<PAUDIOHAL>(uac_)},
      {"IAudioHal", IID_IAudioHal, static_cast<PAUDIOHAL>(uac_)},
      {"IAdapterPowerManagement", IID_IAdapterPowerManagement, static_cast<PADAPTERPOWERMANAGEMENT>(uac_)},
      {"IUsbAudioHal (the 13-slot layout)", IID_IUsbAudioHal, static_cast<PUSBAUDIOHAL20>(uac_)},
  };
  // The query goes through the non-delegating inner unknown, yet the reference it adds is counted
  // by the outer object. Releasing through the returned face brings that count back to 0, so the
  // next row again expects exactly 1.
  for (const Case& c : cases) {
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(c.iid, &face), STATUS_SUCCESS) << c.name;
    EXPECT_EQ(face, c.face) << c.name;
    EXPECT_EQ(outer_->References(), 1) << c.name << ": the reference lands on the device object";
    static_cast<PUNKNOWN>(face)->Release();
  }
  PVOID face = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(inner_->QueryInterface(IID_IStreamEngine, &face), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS) << "a header alone: no units, no engines";
  EXPECT_EQ(uac_->UsbUnitList()->GetCount(), 0u);
  EXPECT_EQ(Audio()->GetStreamEngineCount(), 0u);
  PCALLBACK_OBJECT callback = nullptr;
  EXPECT_EQ(Usb()->GetHalCallbackObject(nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Usb()->GetHalCallbackObject(&callback), STATUS_SUCCESS);
  EXPECT_NE(callback, nullptr);
  EXPECT_EQ(Usb()->NeedReenumStreamEngineType(nullptr), STATUS_UNSUCCESSFUL) << "no stream engine";
  // A descriptor the creators' initialisers refuse never reaches the unit list.
  const UCHAR notAClock[] = {8, 0x24, 0x0B, 9, 0, 0, 0, 0};
  // Subtype 0x0B in the third byte is that of a UAC 2.0 clock selector; a clock source carries
  // 0x0A. The feature unit creator is given no descriptor at all. The count checked afterwards
  // shows that neither refusal leaves a unit behind.
  EXPECT_NE(Usb()->CreateClockSource20(notAClock), STATUS_SUCCESS);
  EXPECT_EQ(Usb()->CreateFeatureUnit20(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(uac_->UsbUnitList()->GetCount(), 0u);
}

// The capability record with a chosen probe record and engine count.
class CapsHal : public CHalUAC20 {
 public:
  CapsHal(PUNKNOWN outer, USHORT vendor, USHORT product) : CHalUAC20(outer, vendor, product) {}
  // Writes the probe's record directly, so that the rows can be computed without a device or an
  // Init.
  void SetCaps(const HAL_CAPS& caps) { m_Caps = caps; }
  // Replaces the count of really added engines. The S/PDIF render rows depend on it: the same
  // device and terminal give an AsioWord of 6 with one engine and 0 with two.
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override { return engines; }
  ULONG engines = 1;
};

// The record starts with all flag bits set, so word0 shows what each row makes of a full record,
// and an expected 0 means the row gives no flags whatever was probed. DeviceValue and AsioWord are
// given different small numbers, so that a word taken from the wrong field shows up in word6.
TEST(HalUAC20Caps, RowsPerDeviceEngineAndTerminal) {
  HAL_CAPS record = {};
  record.Flags = 0xFFFFFFFF;
  record.DeviceValue = 12;
  record.AsioWord = 6;
  constexpr ULONG R = STREAM_ENGINE_RENDER;
  constexpr ULONG C = STREAM_ENGINE_CAPTURE;
  struct Case {
    const char* name;
    USHORT vendor, product;
    ULONG engines, engine, terminal;
    ULONG word0, word6;
  } cases[] = {
      {"0438/0101 speaker", 0x0438, 0x0101, 1, R, 1, 0x3C008E, 0},
      {"0438/0101 headphones", 0x0438, 0x0101, 1, R, 2, 0x3C00AE, 0},
      {"0438/0101 microphone", 0x0438, 0x0101, 1, C, 7, 0x28200, 0},
      {"0438/0101 other", 0x0438, 0x0101, 1, C, 6, 0, 0},
      {"0B05/189D speaker", 0x0B05, 0x189D, 1, R, 1, 0x3C0087, 2},
      {"0B05/192E headphones", 0x0B05, 0x192E, 1, R, 2, 0x3C0026, 2},
      {"0B05/192E S/PDIF", 0x0B05, 0x192E, 1, R, 3, 0, 2},
      {"0B05/192E line", 0x0B05, 0x192E, 1, C, 6, 0, 2},
      {"0B05/189D type 20", 0x0B05, 0x189D, 1, C, 20, 0, 2},
      {"0B05/189D microphone", 0x0B05, 0x189D, 1, C, 7, 0x28000, 2},
      {"0B05/192E other", 0x0B05, 0x192E, 1, R, 5, 0, 0},
      {"0B05/17B1 headphones", 0x0B05, 0x17B1, 1, R, 2, 0x603F, 3},
      {"0B05/17B1 microphone", 0x0B05, 0x17B1, 1, C, 7, 0x29000, 0},
      {"0B05/17B1 other", 0x0B05, 0x17B1, 1, R, 1, 0, 0},
      {"0D8C/01E1 headphones", 0x0D8C, 0x01E1, 1, R, 2, 0, 2},
      {"0D8C/01E1 microphone", 0x0D8C, 0x01E1, 1, C, 7, 0, 2},
      {"0D8C/01E1 S/PDIF render", 0x0D8C, 0x01E1, 1, R, 3, 0, 2},
      {"0D8C/01E1 S/PDIF capture", 0x0D8C, 0x01E1, 1, C, 3, 0, 0},
      {"0D8C/01E1 other", 0x0D8C, 0x01E1, 1, R, 1, 0, 0},
      {"other capture S/PDIF", 0x1209, 0x0002, 1, C, 3, 0, 0},
      {"other capture microphone", 0x1209, 0x0002, 1, C, 7, 0x4020000, 18},
      {"other capture type 11", 0x1209, 0x0002, 1, C, 11, 0x4020000, 18},
      {"other capture type 20", 0x1209, 0x0002, 1, C, 20, 0x4020000, 18},
      {"other capture line", 0x1209, 0x0002, 1, C, 6, 0, 18},
      {"0B05/180F capture microphone", 0x0B05, 0x180F, 1, C, 7, 0x4020000, 16},
      {"0B05/180F capture line", 0x0B05, 0x180F, 1, C, 6, 0, 16},
      {"other render S/PDIF, one engine", 0x1209, 0x0002, 1, R, 3, 0, 6},
      {"other render S/PDIF, two engines", 0x1209, 0x0002, 2, R, 3, 0, 0},
      {"other render speaker", 0x1209, 0x0002, 2, R, 1, 0x23FE0FF, 6},
  };
  // Each row gets its own object, since the vendor and product ids are fixed in the constructor.
  for (const Case& c : cases) {
    auto* hal = unit_test::Create<CapsHal>(c.vendor, c.product);
    ASSERT_NE(hal, nullptr);
    hal->SetCaps(record);
    hal->engines = c.engines;
    HAL_CAPS caps;
    // Filled with a pattern other than zero, so that a word the call forgets to write reads
    // 0xCCCCCCCC and fails the comparison instead of passing as a zero.
    std::memset(&caps, 0xCC, sizeof(caps));
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetHalCapsFor(c.engine, c.terminal, &caps), STATUS_SUCCESS) << c.name;
    EXPECT_EQ(caps.Flags, c.word0) << c.name;
    EXPECT_EQ(caps.AsioWord, c.word6) << c.name;
    // The OR of the six words is zero only when each of them is. DeviceValue is among them: the 12
    // in the record must not be copied to the caller's field of the same name.
    EXPECT_EQ(caps.Reserved1 | caps.Reserved2 | caps.Reserved3 | caps.DeviceValue | caps.Reserved5 | caps.Reserved7,
              0u)
        << c.name << ": words 1 to 5 and 7 are zero";
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetHalCapsFor(c.engine, c.terminal, nullptr), STATUS_UNSUCCESSFUL);
    unit_test::Drop(hal);
  }
}

// Counts the transfers submitted to one endpoint address from the host's log. The one still
// waiting for data is included, so a pipe that has delivered n messages and is being read again
// shows n + 1. The count does not fall when a transfer completes, which lets tests wait for it to
// reach a number.
size_t InTransfers(platform::usb::HostController& host, UCHAR endpoint) {
  size_t n = 0;
  for (const auto& r : host.Urbs()) {
    if (r.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER && r.endpoint == endpoint) ++n;
  }
  return n;
}

// The rows give the rules of the scan. An interrupt pipe must be IN and hold the 6 bytes of a UAC
// 2.0 interrupt message, so one of 2 bytes is not taken. Skipped pipes still count: with OUT 0x05
// first, 0x86 has index 1. A bulk pipe is used only beside an interrupt pipe, and a second bulk
// pipe stops the scan before the interrupt pipe behind it is seen.
TEST_F(HalUAC20Test, StartTakesTheFirstSixByteInterruptPipeAndTheFirstBulkPipe) {
  constexpr UCHAR I = kEpInterrupt;
  constexpr UCHAR B = kEpBulk;
  struct Case {
    const char* name;
    std::vector<EndpointSpec> endpoints;
    UCHAR interrupt, bulk;  // pipe indexes, HAL_NO_PIPE for none
  } cases[] = {
      {"no endpoint", {}, HAL_NO_PIPE, HAL_NO_PIPE},
      {"an interrupt pipe of 2 bytes", {{0x87, I, 2}}, HAL_NO_PIPE, HAL_NO_PIPE},
      {"two interrupt pipes of 6 bytes", {{0x87, I, 6}, {0x86, I, 6}}, 0, HAL_NO_PIPE},
      {"an OUT interrupt pipe is passed over", {{0x05, I, 6}, {0x86, I, 6}}, 1, HAL_NO_PIPE},
      {"bulk and interrupt", {{0x88, B, 512}, {0x87, I, 6}}, 1, 0},
      {"a bulk pipe alone is not used", {{0x88, B, 512}}, HAL_NO_PIPE, HAL_NO_PIPE},
      {"a second bulk pipe ends the scan", {{0x88, B, 512}, {0x89, B, 512}, {0x87, I, 6}}, HAL_NO_PIPE, HAL_NO_PIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, c.endpoints));
    // Start looks for its pipes in the selected configuration, so this has to come first. Init is
    // not needed for the pipes or the thread, and this test leaves it out.
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
    EXPECT_EQ(uac_->InterruptPipeIndex(), c.interrupt);
    EXPECT_EQ(uac_->BulkPipeIndex(), c.bulk);
    EXPECT_EQ(uac_->HasStatusThread(), c.interrupt != HAL_NO_PIPE);
    // The thread submits its reads on its own time, so the checks poll. Exactly one transfer per
    // pipe is expected to be pending while no message is queued.
    if (c.interrupt != HAL_NO_PIPE) {
      const UCHAR interruptEp = c.endpoints[c.interrupt].address;
      EXPECT_TRUE(unit_test::Eventually([&] { return Host().InFlight(interruptEp) == 1; }));
      if (c.bulk != HAL_NO_PIPE) {
        const UCHAR bulkEp = c.endpoints[c.bulk].address;
        EXPECT_TRUE(unit_test::Eventually([&] { return Host().InFlight(bulkEp) == 1; })) << "the bulk pipe is read";
        // Whatever arrives there is taken and the pipe read again.
        auto bulk = static_cast<AudioDevice&>(Model()).Endpoint<InterruptInEndpoint>(bulkEp);
        bulk->Push(Bytes(100, 0x5A));
        bulk->Push(Bytes(7, 0x01));
        // Two buffers are delivered and a third read is left waiting, hence at least 3 submissions
        // for 2 deliveries. The lengths 100 and 7 differ on purpose from the 6 bytes of a status
        // message: the content of this pipe does not matter.
        EXPECT_TRUE(unit_test::Eventually([&] { return InTransfers(Host(), bulkEp) >= 3; }));
        EXPECT_EQ(bulk->Delivered(), 2u);
      }
    }
    // A second Start succeeds without effect. Stop then has to end the thread, forget both pipe
    // indexes and leave nothing in flight, and it must also succeed in the rows where no thread
    // was ever started.
    EXPECT_EQ(Audio()->Start(), STATUS_SUCCESS) << "started twice: one thread";
    EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(uac_->HasStatusThread());
    EXPECT_EQ(uac_->InterruptPipeIndex(), HAL_NO_PIPE);
    EXPECT_EQ(uac_->BulkPipeIndex(), HAL_NO_PIPE);
    EXPECT_EQ(Host().InFlightTotal(), 0u) << "every transfer cancelled and completed";
    // Done by hand in each round because the next PlugHal replaces outer_ and inner_. The HAL must
    // let go first: it is aggregated by the outer object, whose count has to be 0 before it is
    // destroyed. After the last round TearDown finds both pointers null and skips them.
    ReleaseHal();
    EXPECT_EQ(outer_->References(), 0);
    outer_.reset();
    Unplug();
  }
}

TEST_F(HalUAC20Test, AFailedThreadCreationFailsStartAndStopDoesNotWaitForIt) {
  PlugHal(ControlOnlyDevice(0x1209, 0x0002, {{0x87, kEpInterrupt, 6}}));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  // Acts on the next thread creation, so it is armed directly before Start and nothing that
  // creates a thread may be put between the two.
  km::test::FailNextThreadCreation();
  EXPECT_EQ(Audio()->Start(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(uac_->HasStatusThread());
  // Pipe 0 was found before the thread was attempted, and the failed Start does not undo that;
  // Stop is what resets the index. With no thread to wait for, Stop must return at once instead of
  // blocking.
  EXPECT_EQ(uac_->InterruptPipeIndex(), 0) << "the pipe stays recorded";
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(uac_->InterruptPipeIndex(), HAL_NO_PIPE);
}

TEST_F(HalUAC20Test, AFailingTransferEndsTheThreadAndStopStillReturns) {
  // The thread reads both pipes, so each of them takes a turn as the failing one. Whichever fails,
  // the read pending on the other has to be cancelled too.
  for (UCHAR failing : {UCHAR{0x87}, UCHAR{0x88}}) {
    SCOPED_TRACE(failing);
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, {{0x88, kEpBulk, 512}, {0x87, kEpInterrupt, 6}}));
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    platform::usb::Fault fail;
    fail.match.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    fail.match.endpoint = failing;
    fail.kind = platform::usb::FaultKind::kFail;
    Host().InjectFault(fail);
    ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
    // Waiting for a submission first matters: before the thread has run, the number of transfers
    // in flight is also 0, and the next check would pass without showing anything.
    ASSERT_TRUE(unit_test::Eventually([&] { return InTransfers(Host(), failing) >= 1; }));
    ASSERT_TRUE(unit_test::Eventually([&] { return Host().InFlightTotal() == 0; }))
        << "the other transfer is cancelled as the thread ends";
    EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
    // The fault stays armed until after this check, so a thread that retried would have logged a
    // second transfer by now.
    EXPECT_EQ(InTransfers(Host(), failing), 1u) << "no resubmission after a failure";
    // Without this the fault for 0x87 would still be active in the second round, where only 0x88
    // is meant to fail.
    Host().ClearFaults();
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

// A USB unit object that records the refreshes it is asked for and answers a
// logical unit id of 100 + its entity id.
class RecordingUsbUnit : public CUSBUnit {
 public:
  // Overwrites the kind set by the base class with a UAC 2.0 descriptor subtype, 6 for a feature
  // unit or 3 for an output terminal, which is how the HAL can tell a connector change from a
  // feature control.
  RecordingUsbUnit(PUNKNOWN outer, ULONG entity, ULONG subtype) : CUSBUnit(outer, entity) { m_UnitKind = subtype; }
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override {
    // The call can come from the status thread while the test reads the record, hence the lock
    // here and the copy made under it in Calls.
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back({Control, Channel});
    // With names off, the caller's variable is left as it was, and the HAL has to take that as
    // having nobody to notify. With it on, entity 7 answers 107. The id is written even when the
    // call is set to fail.
    if (names) *UnitId = 100 + m_UnitId;
    return fail ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
  }
  std::vector<std::pair<ULONG, ULONG>> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::pair<ULONG, ULONG>> calls;
  bool fail = false;
  bool names = true;  // false: success without naming a logical unit
};

// The HAL's notifications by unit id.
struct Notifications {
  // Guards ids, because the callback runs on whichever thread refreshes the unit: the test's own
  // in a direct RefreshUnit20 call, or the status thread after Start.
  std::mutex mu;
  std::vector<ULONG> ids;
  static VOID Callback(PVOID context, PVOID argument1, PVOID) {
    // The context is the pointer given at registration, so this object has to outlive the
    // registration. Only the unit id is copied out; the notification record itself is not kept
    // after the callback returns.
    auto* self = static_cast<Notifications*>(context);
    std::lock_guard<std::mutex> lock(self->mu);
    self->ids.push_back(static_cast<PHAL_NOTIFICATION>(argument1)->UnitId);
  }
  std::vector<ULONG> Ids() {
    std::lock_guard<std::mutex> lock(mu);
    return ids;
  }
};

// An engine whose subdevice steps are recorded instead of reaching port-class.
class RecordingRender20 : public CUSBStream20Render {
 public:
  RecordingRender20(PUNKNOWN outer, ULONG number, ULONG clock) : CUSBStream20Render(outer, number, clock) {}
  STDMETHODIMP_(NTSTATUS) UpdateMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    // Counted before the result is chosen, so a call that is set to fail is counted as well. The
    // check that re-registration stops at the first failing engine relies on that.
    ++updates;
    return updateStatus;
  }
  STDMETHODIMP_(NTSTATUS) RemoveMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    ++removes;
    return STATUS_SUCCESS;
  }
  // Atomic because the status thread, or the calling thread of the delay test, raises it while the
  // test polls it.
  std::atomic<int> updates{0};
  int removes = 0;
  NTSTATUS updateStatus = STATUS_SUCCESS;
};

class HalUAC20Units : public HalUAC20Test {
 protected:
  // Called by the test body instead of SetUp, because each test chooses its own endpoints. It
  // leaves an initialised HAL with a registered callback, feature unit 7, output terminal 3 and
  // two render engines numbered 1 and 2. Start is left to the test.
  void SetUpHal(const std::vector<EndpointSpec>& endpoints) {
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, endpoints));
    ASSERT_EQ(InitHal(), STATUS_SUCCESS);
    ASSERT_EQ(Audio()->RegisterHalCallback(Notifications::Callback, &seen_, &registration_), STATUS_SUCCESS);
    feature_ = AddUnit(7, 6);
    terminal_ = AddUnit(3, 3);
    for (ULONG i = 0; i < 2; ++i) {
      auto* engine = unit_test::Create<RecordingRender20>(1u + i, 10u);
      ASSERT_EQ(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(Audio()), 0), STATUS_SUCCESS);
      ASSERT_EQ(uac_->AddStreamEngine(engine), STATUS_SUCCESS);
      engines_.push_back(engine);
    }
  }
  // Adds the unit to the HAL's list and remembers it, so that TearDown can drop it.
  RecordingUsbUnit* AddUnit(ULONG entity, ULONG subtype) {
    auto* unit = unit_test::Create<RecordingUsbUnit>(entity, subtype);
    EXPECT_EQ(uac_->AddUsbUnit(unit), STATUS_SUCCESS);
    units_.push_back(unit);
    return unit;
  }
  // The sum over both engines: one complete re-registration adds 2, and one that stops at the
  // first engine adds 1.
  int Updates() {
    int n = 0;
    for (auto* e : engines_) n += e->updates;
    return n;
  }
  // The callback goes first, while the HAL is still there to unregister it from. Engines and units
  // are dropped before the base class releases the HAL and checks the references, as one still
  // held here would be reported as a leak.
  void TearDown() override {
    if (registration_) Audio()->UnregisterHalCallback(registration_);
    for (auto* e : engines_) unit_test::Drop(e);
    for (auto* u : units_) unit_test::Drop(u);
    HalUAC20Test::TearDown();
  }
  Notifications seen_;
  PVOID registration_ = nullptr;
  RecordingUsbUnit* feature_ = nullptr;
  RecordingUsbUnit* terminal_ = nullptr;
  std::vector<RecordingRender20*> engines_;
  std::vector<RecordingUsbUnit*> units_;
};

TEST_F(HalUAC20Units, RefreshNotifiesAUnitAndReRegistersTheEnginesOnAConnectorChange) {
  // No endpoints and no Start, so no status thread runs. The refreshes happen on this thread,
  // which is why the records can be cleared without their locks and read as soon as the call
  // returns.
  SetUpHal({});
  struct Case {
    const char* name;
    UCHAR entity, selector, channel;
    NTSTATUS status;
    std::vector<ULONG> notified;
    int updates;
    bool names = true;
  } cases[] = {
      {"a feature unit control", 7, 2, 1, STATUS_SUCCESS, {107}, 0},
      {"a feature unit control no logical unit holds", 7, 2, 1, STATUS_SUCCESS, {}, 0, false},
      {"a terminal's connector control", 3, 2, 0, STATUS_SUCCESS, {}, 2},
      {"another terminal control", 3, 4, 0, STATUS_SUCCESS, {}, 0},
      {"an entity without a unit", 9, 1, 0, STATUS_UNSUCCESSFUL, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feature_->names = c.names;
    seen_.ids.clear();
    feature_->calls.clear();
    terminal_->calls.clear();
    // The engines' counters run on from row to row, so the difference is compared. A connector
    // change gives 2, one for each engine, and no notification; a feature control gives a
    // notification and 0.
    const int before = Updates();
    EXPECT_EQ(uac_->RefreshUnit20(c.entity, c.selector, c.channel), c.status);
    EXPECT_EQ(seen_.Ids(), c.notified);
    EXPECT_EQ(Updates() - before, c.updates);
    // Entity 9 belongs to no unit, so there is no record to look at. For the others the selector
    // and channel must arrive unchanged and exactly once.
    RecordingUsbUnit* unit = c.entity == 7 ? feature_ : c.entity == 3 ? terminal_ : nullptr;
    if (unit) {
      EXPECT_EQ(unit->Calls(), (std::vector<std::pair<ULONG, ULONG>>{{c.selector, c.channel}}));
    }
  }
  // A failing CheckUpdateUnit, and a failing re-registration, are the result.
  feature_->fail = true;
  EXPECT_EQ(uac_->RefreshUnit20(7, 2, 1), STATUS_DEVICE_DATA_ERROR);
  // Only the first of the two engines fails. Its status becomes the result, and the difference of
  // 1 comes from its own counted call, so engine 2 was not reached.
  engines_[0]->updateStatus = STATUS_INVALID_DEVICE_STATE;
  const int before = Updates();
  EXPECT_EQ(uac_->RefreshUnit20(3, 2, 0), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(Updates() - before, 1) << "the engines after a failing one are not re-registered";
}

// A UAC 2.0 interrupt message holds info, attribute, value and index. The value carries the
// control selector in its high byte and the channel in its low byte; the index carries the entity
// and the interface the same way. So 0x0201 with 0x0700 is control 2, channel 1, entity 7,
// interface 0. Info bit 0 marks vendor-specific messages and bit 1 an endpoint originator;
// attribute 1 is CUR and 2 is RANGE.
TEST_F(HalUAC20Units, TheStatusThreadActsOnlyOnCurrentValueMessagesOfTheControlInterface) {
  SetUpHal({{0x87, kEpInterrupt, 6}});
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(uac_->HasStatusThread());
  auto status = static_cast<AudioDevice&>(Model()).Endpoint<InterruptInEndpoint>(0x87);
  ASSERT_NE(status, nullptr);
  struct Message {
    const char* name;
    UCHAR info, attribute;
    USHORT value, index;
  } ignored[] = {
      {"an endpoint originator", 0x02, 1, 0x0201, 0x0700},
      {"vendor-specific", 0x01, 1, 0x0201, 0x0700},
      {"a RANGE change", 0x00, 2, 0x0201, 0x0700},
      {"another interface", 0x00, 1, 0x0201, 0x0701},
  };
  // Each ignored message names control 2 of unit 7 and differs from a valid one in a single field,
  // so that field alone must cause the rejection. They are queued ahead of the valid ones: once
  // the last message has taken effect, these have been handled too.
  for (const Message& m : ignored) status->PushUac2Interrupt(m.info, m.attribute, m.value, m.index);
  status->Push(Bytes{0x00, 0x01, 0x01});  // a short message
  // Control 2 of channel 1 of feature unit 7, then the terminal's connector.
  status->PushUac2Interrupt(0x00, 1, 0x0201, 0x0700);
  // Value 0x0200 is control 2 of channel 0, and index 0x0300 is entity 3 on interface 0.
  status->PushUac2Interrupt(0x00, 1, 0x0200, 0x0300);
  // Four ignored messages, the short one and two valid ones make seven deliveries; the eighth
  // transfer is the read that waits for more. The engines' updates are awaited separately, as they
  // are the effect of the last message.
  ASSERT_TRUE(unit_test::Eventually([&] { return InTransfers(Host(), 0x87) >= 8; }));
  ASSERT_TRUE(unit_test::Eventually([&] { return Updates() == 2; }));
  // The connector message re-registers the engines but notifies nobody, so 107 from the feature
  // unit is the only entry.
  EXPECT_EQ(seen_.Ids(), std::vector<ULONG>{107});
  EXPECT_EQ(feature_->Calls(), (std::vector<std::pair<ULONG, ULONG>>{{2, 1}})) << "the ignored messages reach no unit";
  EXPECT_EQ(terminal_->Calls(), (std::vector<std::pair<ULONG, ULONG>>{{2, 0}}));
  // The thread has to be gone before TearDown drops the units and engines it works on.
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Host().InFlightTotal(), 0u);
}

// A render engine with a selectable-type unit whose types are Types (the first is
// current), named Name.
RecordingRender20* TypedEngine(PAUDIOHAL hal, ULONG number, std::vector<ULONG> types, const char16_t* name,
                               CTerminalTypeUnit** typeUnit) {
  // The engine and its type unit both go to the caller, who has to drop both. The unit id is
  // derived from the engine number (engine 1 gets unit 21), which keeps ids distinct across
  // engines. A null name leaves the name the engine has after Init.
  auto* engine = unit_test::Create<RecordingRender20>(number, 10u);
  EXPECT_EQ(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(hal), 0), STATUS_SUCCESS);
  *typeUnit = unit_test::Create<CTerminalTypeUnit>(20u + number);
  EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(*typeUnit)->Init(5, static_cast<ULONG>(types.size()), types.data()),
            STATUS_SUCCESS);
  EXPECT_EQ(engine->AddUnit(*typeUnit), STATUS_SUCCESS);
  if (name) {
    EXPECT_EQ(engine->SetName(name), STATUS_SUCCESS);
  }
  return engine;
}

// A functional device object over a bus's physical device, as the adapter's: the
// port-class area, then the adapter's record with the name counters. The settings
// ("UpdateMiniportDelay") are under the physical device's driver key.
class AdapterFdo {
 public:
  AdapterFdo() : bus_(u"hal20bus") {
    driver_ = io::CreateDriverObject(u"VAREN_A7_CREST");
    // One extension holds both records: the port-class area first and the counters directly behind
    // it. IoCreateDevice zeroes the extension, so counters a test does not set start at 0.
    const ULONG bytes = PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_NAME_COUNTERS_VIEW);
    EXPECT_EQ(IoCreateDevice(driver_, bytes, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_), STATUS_SUCCESS);
    lower_ = IoAttachDeviceToDeviceStack(fdo_, bus_.Pdo());
    EXPECT_NE(lower_, nullptr);
  }
  ~AdapterFdo() {
    // The reverse of the construction: the device leaves the stack before it is deleted, the bus
    // device goes once nothing is attached above it, and the driver object is dereferenced last,
    // after its device is gone.
    IoDetachDevice(lower_);
    IoDeleteDevice(fdo_);
    bus_.Remove();
    ObDereferenceObject(driver_);
  }
  PDEVICE_OBJECT Fdo() const { return fdo_; }
  // Must use the same offset as the size computed in the constructor, since the HAL finds the
  // counters in the same place behind the port-class area.
  PADAPTER_NAME_COUNTERS_VIEW Counters() const {
    return reinterpret_cast<PADAPTER_NAME_COUNTERS_VIEW>(static_cast<PUCHAR>(fdo_->DeviceExtension) +
                                                         PORT_CLASS_DEVICE_EXTENSION_SIZE);
  }
  void SetDelay(ULONG milliseconds) {
    // Stored as four raw bytes, lowest first, not as a REG_DWORD: 250 becomes FA 00 00 00, and
    // 3600000 becomes 80 EE 36 00.
    io::SetValue(io::DriverKeyPath(bus_.Pdo()) + u"\\Settings", u"UpdateMiniportDelay", REG_BINARY,
                 std::vector<UCHAR>{static_cast<UCHAR>(milliseconds), static_cast<UCHAR>(milliseconds >> 8),
                                    static_cast<UCHAR>(milliseconds >> 16), static_cast<UCHAR>(milliseconds >> 24)});
  }

 private:
  io::BusDevice bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr;
};

// The counter bounds the search but is not itself the new number. With counter 2 and only HPOut01
// in use, the gap at 00 is taken; with 00 and 01 both in use the result is 02.
TEST_F(HalUAC20Test, ARenamedEngineTakesTheSmallestNumberNoOtherEngineCarries) {
  struct Case {
    const char* name;
    UCHAR counter;
    std::vector<const char16_t*> others;
    const char16_t* expected;
  } cases[] = {
      {"counter 1, HPOut00 taken", 1, {u"HPOut00"}, u"HPOut01"},
      {"counter 2, HPOut00 and HPOut01 taken", 2, {u"HPOut00", u"HPOut01"}, u"HPOut02"},
      {"counter 2, only HPOut01 taken", 2, {u"HPOut01"}, u"HPOut00"},
      {"counter 0", 0, {}, u"HPOut00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, {}));
    // Declared inside the loop, so it is destroyed at the end of the round, after ReleaseHal and
    // Unplug. The HAL that was given this device object is gone by then.
    AdapterFdo adapter;
    // Slot 2 is the one for terminal type 2, headphones, the type the engine is about to change
    // to.
    adapter.Counters()->RenderNameCounters[2] = c.counter;
    ASSERT_EQ(InitHal(adapter.Fdo()), STATUS_SUCCESS);
    std::vector<RecordingRender20*> engines;
    std::vector<CTerminalTypeUnit*> typeUnits;
    CTerminalTypeUnit* typeUnit = nullptr;
    // The engine that changes from speaker to headphones, then the others, all
    // headphones already.
    engines.push_back(TypedEngine(Audio(), 1, {1, 2}, u"SpkOut00", &typeUnit));
    typeUnits.push_back(typeUnit);
    for (const char16_t* other : c.others) {
      // The new engine's number follows from the list: the first of the others gets 2, the next 3.
      // Headphones come first in their types, so they are current from the start and these engines
      // have no change pending.
      engines.push_back(TypedEngine(Audio(), static_cast<ULONG>(engines.size() + 1), {2, 1}, other, &typeUnit));
      typeUnits.push_back(typeUnit);
    }
    for (auto* e : engines) ASSERT_EQ(uac_->AddStreamEngine(e), STATUS_SUCCESS);
    // This plain unit only notes that its type changed. Nothing calls the HAL by itself, so the
    // test makes the call on the next line; the USB unit in a later test does that on its own.
    ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnits[0])->SetTerminalTypeValue(2), STATUS_SUCCESS);
    EXPECT_EQ(Usb()->NeedReenumStreamEngineType(nullptr), STATUS_SUCCESS);
    WCHAR name[64] = {};
    ASSERT_EQ(engines[0]->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), std::u16string(c.expected));
    // The subdevice is removed and registered once, so that it appears under its new name.
    EXPECT_EQ(engines[0]->removes, 1);
    EXPECT_EQ(engines[0]->updates, 1);
    EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnits[0])->IsTypeChanged(), 0u) << "the change is taken";
    for (size_t i = 1; i < engines.size(); ++i) {
      EXPECT_EQ(engines[i]->removes, 0) << "an engine without a change keeps its subdevice";
      ASSERT_EQ(engines[i]->GetName(name), STATUS_SUCCESS);
      // Entry 0 of engines is the renamed one, so engine i was named from others[i - 1].
      EXPECT_EQ(std::u16string(name), std::u16string(c.others[i - 1]));
    }
    for (auto* t : typeUnits) unit_test::Drop(t);
    for (auto* e : engines) unit_test::Drop(e);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(HalUAC20Test, TheRenamingWaitsUpdateMiniportDelayBeforeTheEngineReRegisters) {
  // The waits reach 10 s and are checked to the millisecond, which is practical only on a clock
  // the test moves itself.
  ASSERT_TRUE(platform::clock::IsVirtual());
  // A quarter second is waited as stored; a stored hour or the largest number is held
  // to 10 s, since nothing cuts the wait short and a removal waits for it.
  const std::pair<ULONG, ULONG> cases[] = {{250u, 250u}, {3600000u, 10000u}, {0xFFFFFFFFu, 10000u}};
  for (const auto& [stored, delay] : cases) {
    SCOPED_TRACE(stored);
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, {}));
    AdapterFdo adapter;
    adapter.Counters()->RenderNameCounters[2] = 1;
    adapter.SetDelay(stored);
    ASSERT_EQ(InitHal(adapter.Fdo()), STATUS_SUCCESS);
    CTerminalTypeUnit* typeUnit = nullptr;
    RecordingRender20* engine = TypedEngine(Audio(), 1, {1, 2}, u"SpkOut00", &typeUnit);
    ASSERT_EQ(uac_->AddStreamEngine(engine), STATUS_SUCCESS);
    ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->SetTerminalTypeValue(2), STATUS_SUCCESS);
    NTSTATUS result = STATUS_PENDING;
    // Taken before the thread starts, so that a timer beyond this number can be put down to the
    // caller's wait.
    const std::size_t timers = platform::clock::PendingTimers();
    // The call blocks until the clock moves, and this thread is the one that moves it, so the call
    // needs a thread of its own. The result is read only after join, which makes the plain
    // variable enough.
    std::thread caller([&] { result = Usb()->NeedReenumStreamEngineType(nullptr); });
    // The caller sleeps on the clock once its wake is scheduled.
    ASSERT_TRUE(unit_test::Eventually([&] { return platform::clock::PendingTimers() > timers; }));
    // The old subdevice is removed before the wait and the new one registered after it, so at this
    // point there is one removal and no update.
    EXPECT_EQ(engine->removes, 1);
    // Milliseconds to nanoseconds, stopping one short: 249 ms for a delay of 250. The cast comes
    // before the multiplication because 9999 * 1000000 does not fit in 32 bits.
    platform::clock::Advance(platform::clock::Nanos(delay - 1) * 1000000);
    EXPECT_EQ(engine->updates, 0) << "still waiting a millisecond before the end";
    platform::clock::Advance(1000000);
    caller.join();
    EXPECT_EQ(result, STATUS_SUCCESS);
    EXPECT_EQ(engine->updates, 1);
    WCHAR name[64] = {};
    ASSERT_EQ(engine->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"HPOut00");
    unit_test::Drop(typeUnit);
    unit_test::Drop(engine);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

// The terminal-type unit of a UAC 2.0 output terminal with two selectable types, on
// this hardware abstraction (not a stand-in with the UAC 1.0 layout): choosing
// headphones selects them on the device, and the unit reaches the abstraction's
// re-enumeration and callback object through the face its query answers, so the
// engine is renamed and re-registered.
TEST_F(HalUAC20Test, ATerminalTypeUnitRenamesTheEnginesThroughTheFaceItsQueryAnswers) {
  // No "UpdateMiniportDelay" left by another test of this program on the same bus
  // device: the renaming would wait for it on the virtual clock.
  io::ResetRegistry();
  constexpr UCHAR kClock = 10, kStreamIn = 1, kOutput = 3;
  // The smallest playback path that gives the output terminal a source and a clock: USB streaming
  // terminal 1 feeds speaker terminal 3, both on clock 10.
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
      .Uac2Header(0x04)
      .Uac2ClockSource(kClock, 0x01, 0x07)
      .Uac2InputTerminal(kStreamIn, kTermUsbStreaming, kClock, 2, 0x3)
      .Uac2OutputTerminal(kOutput, kTermSpeaker, kStreamIn, kClock);
  const Bytes config = b.Build();
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(0x1209, 0x0002),
                                             std::vector<Bytes>{config});
  AudioDevice::TerminalJacks jacks;
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  jacks.currentType = kTermSpeaker;
  model->SetTerminalJacks(kOutput, jacks);
  // Kept because PlugHal takes ownership of the model; the pointer stays usable while the device
  // is plugged, and the test needs it to ask for the type the device was set to.
  AudioDevice* device = model.get();
  PlugHal(std::move(model));
  AdapterFdo adapter;
  adapter.Counters()->RenderNameCounters[2] = 1;
  ASSERT_EQ(InitHal(adapter.Fdo()), STATUS_SUCCESS);

  auto* terminal = unit_test::Create<CUSB20OutputTerminalUnit>(0u);
  // Subtype 3 is the output terminal descriptor; the lookup takes it from the same configuration
  // bytes the device reports.
  const Bytes descriptor = usb_test::ClassDescriptor(config, 3, kOutput);
  ASSERT_EQ(terminal->InitOutputTerminal20(descriptor.data(), Audio(), Audio()), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = nullptr;
  ULONG count = 0;
  ASSERT_EQ(terminal->GetUnitCount(&count), STATUS_SUCCESS);
  // Initialising the terminal creates its logical units, and the type unit is picked out by kind.
  // The downcast relies on that kind check, as the list hands out plain unit pointers.
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    ASSERT_EQ(terminal->GetUnitAt(i, &unit), STATUS_SUCCESS);
    if (unit->GetUnitType() == UnitKindTerminalType) typeUnit = static_cast<CUSBTerminalTypeUnit*>(unit);
  }
  ASSERT_NE(typeUnit, nullptr);
  auto* engine = unit_test::Create<RecordingRender20>(1u, 10u);
  ASSERT_EQ(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(Audio()), 0), STATUS_SUCCESS);
  ASSERT_EQ(engine->AddUnit(typeUnit), STATUS_SUCCESS);
  ASSERT_EQ(engine->SetName(u"SpkOut00"), STATUS_SUCCESS);
  ASSERT_EQ(uac_->AddStreamEngine(engine), STATUS_SUCCESS);

  // The one call that drives everything checked below: the device is switched, then the HAL
  // renames and re-registers the engine before the call returns. The test does not call
  // NeedReenumStreamEngineType itself here.
  EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->SetTerminalTypeValue(2), STATUS_SUCCESS);
  EXPECT_EQ(device->TerminalCurrentType(kOutput), kTermHeadphones);
  WCHAR name[64] = {};
  ASSERT_EQ(engine->GetName(name), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"HPOut00");
  EXPECT_EQ(engine->removes, 1);
  EXPECT_EQ(engine->updates, 1);
  EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->IsTypeChanged(), 0u) << "the abstraction took the change";

  // The type unit was made by the terminal and not by the test, so it is not dropped on its own.
  // The engine that refers to it goes first, then the terminal.
  unit_test::Drop(engine);
  unit_test::Drop(terminal);
}

// The probe's jack-flag step on engines made by hand.
class JackHal : public CHalUAC20 {
 public:
  using CHalUAC20::CHalUAC20;
  // Makes the protected step callable, so that it can run on engines added by hand instead of
  // after a descriptor walk.
  NTSTATUS Flag() { return FlagMicrophoneJacks(); }
};

class KindUnit : public CAudioUnit {
 public:
  // A unit that has nothing but an id and a kind, enough for code that looks units up by their
  // kind.
  KindUnit(PUNKNOWN outer, ULONG id, ULONG kind) : CAudioUnit(outer, id, kind) {}
};

class NoInfoTerminal : public CInputTerminalUnit {
 public:
  using CInputTerminalUnit::CInputTerminalUnit;
  // Makes reading the information fail, so the flagging step has nothing to add its bits to and
  // must pass this status on.
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS) override { return STATUS_NOT_SUPPORTED; }
};

TEST_F(HalUAC20Test, TheFirstMicrophoneEnginesTerminalGetsTheFlagsOfItsSwitches) {
  struct Case {
    const char* name;
    std::vector<ULONG> kinds;
    bool keepsNoInfo;
    NTSTATUS status;
    ULONG flags;
  } cases[] = {
      {"switch B", {UnitKindExtSwitchB}, false, STATUS_SUCCESS, 0x1001},
      {"switch C", {UnitKindExtSwitchC}, false, STATUS_SUCCESS, 0x201},
      {"both", {UnitKindExtSwitchC, UnitKindExtSwitchB}, false, STATUS_SUCCESS, 0x1201},
      {"neither", {UnitKindMute}, false, STATUS_SUCCESS, 0x1},
      {"a terminal that keeps no information", {UnitKindExtSwitchB}, true, STATUS_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugHal(ControlOnlyDevice(0x1209, 0x0002, {}));
    // PlugHal has made an ordinary HAL. It is replaced by the derived one on the same outer
    // object, and must be released first because the outer object holds a single inner pointer.
    ReleaseHal();
    auto* hal = new (NonPagedPoolNx, TAG_UAC2) JackHal(outer_.get(), 0x1209, 0x0002);
    ASSERT_NE(hal, nullptr);
    // Repeats by hand what CreateHal does: inner_ holds the non-delegating unknown with a
    // reference of its own, which ReleaseHal gives back, and the outer object is pointed at the
    // new inner so that its queries reach this HAL.
    inner_ = hal->GetNonDelegatingUnknown();
    inner_->AddRef();
    outer_->inner_ = inner_;
    uac_ = hal;
    ASSERT_EQ(InitHal(), STATUS_SUCCESS);
    std::vector<CAudioUnit*> units;
    std::vector<CUSBStreamEngine*> engines;
    std::vector<CInputTerminalUnit*> terminals;
    // A line engine with both switches, the microphone engine, and a second
    // microphone engine that is not looked at.
    const ULONG types[] = {6, 7, 7};
    for (ULONG e = 0; e < 3; ++e) {
      auto* engine = unit_test::Create<CUSBStream20Capture>(e + 1, 10u);
      ASSERT_EQ(engine->Init(STREAM_ENGINE_CAPTURE, static_cast<PUNKNOWN>(Audio()), 0), STATUS_SUCCESS);
      // Ids are spaced by ten for each engine: the terminals get 0, 10 and 20 and their switches
      // follow, such as 11 and 12. Only the microphone engine under test, at index 1, can get the
      // terminal without information.
      CInputTerminalUnit* terminal = (e == 1 && c.keepsNoInfo) ? unit_test::Create<NoInfoTerminal>(10 * e)
                                                               : unit_test::Create<CInputTerminalUnit>(10 * e);
      ASSERT_EQ(terminal->Init(1, &types[e], 0, nullptr), STATUS_SUCCESS);
      HAL_CAPS info = {};
      // Starting with bit 0 set shows that the step adds to the flags and does not replace them.
      // Switch B adds 0x1000 and switch C 0x200, so both together give 0x1 | 0x1000 | 0x200 =
      // 0x1201.
      info.Flags = 1;
      terminal->SetTerminalInfo(&info);
      ASSERT_EQ(engine->AddUnit(terminal), STATUS_SUCCESS);
      // The line engine and the second microphone engine carry both switches, so if the step
      // touched either of them its flags would change from 1 and the check at the end would
      // notice.
      const std::vector<ULONG> kinds = e == 1 ? c.kinds : std::vector<ULONG>{UnitKindExtSwitchB, UnitKindExtSwitchC};
      for (ULONG k = 0; k < kinds.size(); ++k) {
        auto* unit = unit_test::Create<KindUnit>(10 * e + k + 1, kinds[k]);
        ASSERT_EQ(engine->AddUnit(unit), STATUS_SUCCESS);
        units.push_back(unit);
      }
      ASSERT_EQ(uac_->AddStreamEngine(engine), STATUS_SUCCESS);
      engines.push_back(engine);
      terminals.push_back(terminal);
    }
    // The step picks its engine by terminal type, so the engine has to report the type of the
    // terminal just added; otherwise the flags would say nothing about the choice.
    ASSERT_EQ(engines[1]->GetTerminalType(), 7u);
    EXPECT_EQ(hal->Flag(), c.status);
    if (!c.keepsNoInfo) {
      HAL_CAPS info = {};
      ASSERT_EQ(terminals[1]->GetTerminalInfo(&info), STATUS_SUCCESS);
      EXPECT_EQ(info.Flags, c.flags);
    }
    for (ULONG e : {0u, 2u}) {
      HAL_CAPS info = {};
      ASSERT_EQ(terminals[e]->GetTerminalInfo(&info), STATUS_SUCCESS);
      EXPECT_EQ(info.Flags, 1u) << "engine " << e << " is not looked at";
    }
    for (auto* u : units) unit_test::Drop(u);
    for (auto* t : terminals) unit_test::Drop(t);
    for (auto* e : engines) unit_test::Drop(e);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(HalUAC20Test, TheAsioDeviceRegistersItsDriverInBothRegistryViews) {
  // The parents of both views are made beforehand, because the driver's entries are created below
  // them.
  io::CreateKey(u"\\Registry\\Machine\\SOFTWARE");
  io::CreateKey(u"\\Registry\\Machine\\SOFTWARE\\WOW6432Node");
  struct View {
    const char16_t* key;
    const char16_t* name;
  } views[] = {
      {u"\\Registry\\Machine\\SOFTWARE\\ASIO\\Pellar SoundCard(64)", u"Pellar SoundCard(64)"},
      {u"\\Registry\\Machine\\SOFTWARE\\WOW6432Node\\ASIO\\Pellar SoundCard", u"Pellar SoundCard"},
  };
  // Another device of the vendor writes nothing.
  PlugHal(ControlOnlyDevice(0x0B05, 0x189D, {}));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  // The product id matters and not just the vendor: this device shares its vendor id with the next
  // one but must leave both keys absent.
  for (const View& v : views) EXPECT_FALSE(io::KeyExists(v.key));
  ReleaseHal();
  outer_.reset();
  Unplug();

  PlugHal(ControlOnlyDevice(0x0B05, 0x192E, {}));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  auto text = [](const std::u16string& s) {
    // The values have a fixed size of 102 bytes, 51 UTF-16 units with the low byte first. The 38
    // characters of the class id fill 76 bytes and the other 26 stay zero, which also ends the
    // string. A text longer than 51 units would run past the buffer.
    Bytes data(102, 0);
    for (size_t i = 0; i < s.size(); ++i) {
      data[2 * i] = static_cast<std::uint8_t>(s[i]);
      data[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
    return data;
  };
  for (const View& v : views) {
    SCOPED_TRACE(std::string(v.key, v.key + std::char_traits<char16_t>::length(v.key)).c_str());
    ASSERT_TRUE(io::KeyExists(v.key));
    auto clsid = io::GetValue(v.key, u"CLSID");
    ASSERT_TRUE(clsid.has_value());
    EXPECT_EQ(clsid->type, static_cast<ULONG>(REG_SZ));
    EXPECT_EQ(clsid->data, text(u"{A1FE1944-3A40-4EEE-89C3-CF87E70F88E5}")) << "the text zero-padded to 102 bytes";
    auto description = io::GetValue(v.key, u"Description");
    ASSERT_TRUE(description.has_value());
    // The description repeats the key's own name, so the two views differ here while their class
    // id is the same.
    EXPECT_EQ(description->data, text(v.name));
  }
}

// The descriptor walk's last step: on a capture engine every sum unit (a mixer or
// extension unit on the recording path) is switched to terminal mode, so that it
// shows itself as the path's input (kind 0, no sources); a render engine's sums stay
// sums with their sources.
TEST_F(HalUAC20Test, ACaptureEnginesSumsBecomeItsInputAndARenderEnginesStaySums) {
  // One HAL serves both rows: the engines are handed straight to the finishing step and not added
  // to the HAL's list, so nothing has to be released or plugged again in between.
  PlugHal(ControlOnlyDevice(0x1209, 0x0002, {}));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  struct Case {
    ULONG type;
    ULONG kindAfter;
    ULONG sourcesAfter;
  };
  const Case cases[] = {{STREAM_ENGINE_CAPTURE, UnitKindInputTerminal, 0}, {STREAM_ENGINE_RENDER, UnitKindSum, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CUSBStreamEngine* engine = c.type == STREAM_ENGINE_CAPTURE
                                   ? static_cast<CUSBStreamEngine*>(unit_test::Create<CUSBStream20Capture>(1u, 10u))
                                   : static_cast<CUSBStreamEngine*>(unit_test::Create<CUSBStream20Render>(1u, 10u));
    ASSERT_EQ(engine->Init(c.type, static_cast<PUNKNOWN>(Audio()), 0), STATUS_SUCCESS);
    auto* sum = unit_test::Create<CSumUnit>(5u);
    const ULONG sources[] = {1, 2};
    // Two sources to begin with, so that the 0 expected on the capture engine is a real change and
    // the 2 on the render engine shows the sum left as it was.
    ASSERT_EQ(sum->Init(2, sources), STATUS_SUCCESS);
    auto* mute = unit_test::Create<KindUnit>(6u, ULONG(UnitKindMute));
    auto* volume = unit_test::Create<KindUnit>(7u, ULONG(UnitKindVolume));
    for (CAudioUnit* unit : {static_cast<CAudioUnit*>(sum), static_cast<CAudioUnit*>(mute),
                             static_cast<CAudioUnit*>(volume)})
      ASSERT_EQ(engine->AddUnit(unit), STATUS_SUCCESS);
    // Called directly, so that the step is tested on hand-made units without any descriptors. The
    // units must be in the engine before this, as it works on those the engine holds.
    EXPECT_EQ(uac_->FinishStreamEngine20(engine), STATUS_SUCCESS);
    EXPECT_EQ(sum->GetUnitType(), c.kindAfter);
    EXPECT_EQ(sum->GetNumOfSource(), c.sourcesAfter);
    unit_test::Drop(volume);
    unit_test::Drop(mute);
    unit_test::Drop(sum);
    unit_test::Drop(engine);
  }
}

}  // namespace
