// The logical units that stand for whole USB entities and keep their state on the
// device: the effect unit switched by a vendor feature control (its change flags),
// the clock unit and the value-array unit.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "USBUAUnitClock.h"
#include "USBUAUnitEffect.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitValueArray.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_logical_test {
namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

// Checks what three logical units keep, send and report. The effect tests run against a simulated
// USB device whose vendor route reads and writes deviceEnable_, so the device's state, the unit's
// own state and the saved setting can be told apart. The clock and value-array tests use no
// device: fakes derived from CUSBUnit answer the control interface and record what reached them.
// An effect test calls MakeEffect before the helpers that use effect_, and clears the request log
// when it wants to count later requests alone.
constexpr UCHAR kFeature = 2;
constexpr ULONG kEffectControl = 0x8C;
// wIndex of a class or vendor request to an entity: the entity id in the high byte, the interface
// number in the low one. 2 << 8 gives 0x0200, which is unit 2 on interface 0.
constexpr USHORT kAt = kFeature << 8;

// A feature unit whose vendor control block (GET_MEM, 21 bytes) names the vendor
// effect switch 0x8C on the master channel; the device answers that switch as a
// vendor request.
class EffectUnitTest : public usb_test::UsbUnitFixture {
 protected:
  void SetUp() override {
    UsbUnitFixture::SetUp();
    const ConfigBuilder builder = ConfigBuilder()
                                      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                                      .Uac1Header({})
                                      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
                                      .Uac1FeatureUnit(kFeature, 1, 1, {0x01, 0x00, 0x00})
                                      .Uac1OutputTerminal(3, kTermSpeaker, kFeature);
    auto model = usb_test::MakeDevice(builder);
    Bytes memory(21, 0);
    memory[16] = 21;
    // The control's bit is stored low byte first: 1 << 11 is 0x0800, so byte 19 holds 0x00 and
    // byte 20 holds 0x08. Another control number moves the bit and may move it to another byte.
    memory[18] = 2;
    memory[19] = 0x00;
    memory[20] = 0x08;  // bit (0x8C - 1) mod 32 = 11
    model->SetEntityMemory(kFeature, memory);
    // 0xC1 is a vendor read and 0x41 a vendor write, both addressed to an interface. wValue 0x8C00
    // carries the control in its high byte and channel 0, the master, in its low one. The lambda
    // reads deviceEnable_ when the request arrives, so a test can change the device's answer
    // between two calls.
    model->Router().Route(RequestMatch(0xC1, 0x81, 0x8C00), [this](const SetupPacket&, std::span<const UCHAR>) {
      return ControlReply::Ack({deviceEnable_});
    });
    model->Router().Route(RequestMatch(0x41, 0x01, 0x8C00), [this](const SetupPacket&, std::span<const UCHAR> out) {
      // The switch is one byte; a payload of another size is stalled and leaves deviceEnable_ as
      // it was.
      if (out.size() != 1) return ControlReply::Stall();
      deviceEnable_ = out[0];
      return ControlReply::Ack();
    });
    // Ownership of the model passes on here, so the entity memory and the routes have to be set up
    // before it. Later code reaches the device through Model().
    PlugStarted(std::move(model));
    feature_ = Create<CUSB10FeatureUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(builder.Build(), 6, kFeature);
    ASSERT_EQ(feature_->InitFeatureUnit10(d.data(), Device(), Hal()), STATUS_SUCCESS);
    // Stops the setup if the vendor block was not understood, so that a failure in a test body
    // points at the effect unit and not at the feature unit beneath it.
    ASSERT_TRUE(feature_->HasControl(kEffectControl));
    // Plugging in and reading the feature unit cause requests of their own; dropping them lets the
    // tests compare the whole log with the effect unit's requests.
    Model().Router().ClearLog();
  }
  // Releases the units in reverse order of creation, the effect unit before the feature unit it
  // was initialised from, and both before the base fixture takes the device down.
  void TearDown() override {
    Drop(effect_);
    Drop(feature_);
    UsbUnitFixture::TearDown();
  }

  // Id 5 is what makes the setting's name "Unit05_" in the tests. The pointer is simply
  // overwritten, so a test that calls this twice has to drop the earlier unit first.
  NTSTATUS MakeEffect() {
    effect_ = Create<CUSBEffectUnit>(5u);
    return effect_->InitFromFeatureUnit(static_cast<PAUDIOUNIT>(feature_), kEffectControl, Hal()->GetDeviceContext());
  }
  // Returns the state the unit holds, not a fresh read of the device: with a saved 0 over a device
  // at 1 it gives 0. The 0xFF start value would show up if the call succeeded without writing its
  // output.
  UCHAR Enable() {
    UCHAR enable = 0xFF;
    EXPECT_EQ(effect_->GetEffectEnable(&enable), STATUS_SUCCESS);
    return enable;
  }
  // Reading consumes: a second call straight after the first gives {false, false}. The braces fix
  // the order, flag 0 before flag 1.
  std::pair<bool, bool> Flags() { return {effect_->ConsumeChangeFlag(0), effect_->ConsumeChangeFlag(1)}; }

  static Request Get() { return {0xC1, 0x81, 0x8C00, kAt, 1}; }
  static Request Set() { return {0x41, 0x01, 0x8C00, kAt, 1}; }

  std::uint8_t deviceEnable_ = 1;
  CUSB10FeatureUnit* feature_ = nullptr;
  CUSBEffectUnit* effect_ = nullptr;
};

TEST_F(EffectUnitTest, StartsFromTheDeviceOverriddenByTheSavedStateWithoutRaisingTheFlags) {
  struct Case {
    const char* label;
    std::uint8_t device;
    std::optional<UCHAR> saved;
    UCHAR expected;
  } cases[] = {{"device on", 1, std::nullopt, 1}, {"device off", 0, std::nullopt, 0}, {"saved off over on", 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what an earlier round saved, so that the rounds without a saved value really start
    // from the device alone.
    km::io::test::ResetRegistry();
    // The saved state has to be in place before MakeEffect, because initialisation is where it
    // replaces the value read from the device.
    if (c.saved) SaveSetting(u"Unit05_", {*c.saved});
    deviceEnable_ = c.device;
    Drop(effect_);
    Model().Router().ClearLog();
    ASSERT_EQ(MakeEffect(), STATUS_SUCCESS);
    // One read and no write, even in the round where the saved 0 overrides a device at 1. The unit
    // then reports 0 while the device still holds 1; initialising does not bring the two together.
    EXPECT_EQ(Requests(Model()), (std::vector<Request>{Get()}));
    EXPECT_EQ(Enable(), c.expected);
    EXPECT_EQ(effect_->GetUnitType(), ULONG(UnitKindEffect));
    EXPECT_EQ(Flags(), std::make_pair(false, false));
  }
}

TEST_F(EffectUnitTest, EverySendAndReadRaisesBothFlagsAndOnlyAcceptedValuesAreKept) {
  ASSERT_EQ(MakeEffect(), STATUS_SUCCESS);
  Model().Router().ClearLog();

  EXPECT_EQ(effect_->SetEffectEnable(0), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{Set()}));
  EXPECT_EQ(deviceEnable_, 0);
  EXPECT_EQ(Enable(), 0);
  EXPECT_EQ(Setting(u"Unit05_"), (std::vector<UCHAR>{0}));
  EXPECT_EQ(Flags(), std::make_pair(true, true));
  EXPECT_EQ(Flags(), std::make_pair(false, false)) << "a flag is consumed once";

  // Refused by the device: still flagged (it was sent), nothing kept or saved.
  Model().Router().Fail(RequestMatch(0x41, 0x01, 0x8C00), 1);
  // The unit held 0 and asked for 1. Since the one scheduled failure hits this write, the value
  // and the setting must both still be 0, while both flags are up because they follow the sending
  // and not the outcome.
  EXPECT_NE(effect_->SetEffectEnable(1), STATUS_SUCCESS);
  EXPECT_EQ(Enable(), 0);
  EXPECT_EQ(Setting(u"Unit05_"), (std::vector<UCHAR>{0}));
  EXPECT_EQ(Flags(), std::make_pair(true, true));

  // Changed on the device: Update reads it, flags it and saves it.
  deviceEnable_ = 1;
  Model().Router().ClearLog();
  // deviceEnable_ was changed behind the unit's back, from 0 to 1, so the 1 seen afterwards can
  // have come only from this read.
  EXPECT_EQ(effect_->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{Get()}));
  EXPECT_EQ(Enable(), 1);
  EXPECT_EQ(Setting(u"Unit05_"), (std::vector<UCHAR>{1}));
  EXPECT_EQ(Flags(), std::make_pair(true, true));

  // A failed read changes nothing.
  Model().Router().Fail(RequestMatch(0xC1, 0x81, 0x8C00), 1);
  // Unlike a refused write, a refused read leaves both flags down.
  EXPECT_NE(effect_->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Enable(), 1);
  EXPECT_EQ(Flags(), std::make_pair(false, false));

  // Restore sends the stored state.
  deviceEnable_ = 0;
  Model().Router().ClearLog();
  // The device was put back to 0 while the unit still holds 1, so finding 1 on the device shows
  // that Restore sent the unit's state and did not read the device's.
  EXPECT_EQ(effect_->Restore(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{Set()}));
  EXPECT_EQ(deviceEnable_, 1);
}

TEST_F(EffectUnitTest, ANullEnablePointerIsRefusedAndLeavesTheMutexFree) {
  ASSERT_EQ(MakeEffect(), STATUS_SUCCESS);
  EXPECT_EQ(effect_->GetEffectEnable(nullptr), STATUS_INVALID_PARAMETER);
  // Another thread can take the mutex at once.
  std::atomic<bool> done{false};
  UCHAR enable = 0xFF;
  // The check needs a second thread: a mutex that its owner may take again would let this thread
  // through even if the refused call had kept it.
  unit_test::SystemThread thread([&] {
    effect_->GetEffectEnable(&enable);
    done = true;
  });
  EXPECT_TRUE(unit_test::Eventually([&] { return done.load(); }));
  // enable is a plain variable written by the other thread, so it is read only after the join.
  thread.Join();
  EXPECT_EQ(enable, 1);
}

TEST_F(EffectUnitTest, StreamControlFaceKeepsTheFormat) {
  ASSERT_EQ(MakeEffect(), STATUS_SUCCESS);
  // The query hands back a reference of its own, which is given up by the Release below, before
  // TearDown drops the unit.
  auto* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(effect_), IID_IStreamControl);
  ASSERT_NE(stream, nullptr);
  WAVEFORMATEXTENSIBLE format = {};
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = 48000;
  EXPECT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  EXPECT_EQ(stream->Process(&format, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(stream->Reset(), STATUS_SUCCESS);
  stream->Release();
  EXPECT_TRUE(Model().Router().Log().size() == 1) << "only the initial read reached the device";
}

// ---------------------------------------------------------------------------
// Clock and value array, against USB unit objects that answer the control
// interface directly.

class FakeClockSource : public IClockControl, public CUSBUnit {
 public:
  // Stands in for a USB clock source. Both bases bring in IUnknown; the macro supplies one set of
  // its methods for the two and declares the NonDelegatingQueryInterface defined below. The public
  // fields let a test choose the answers and see what was asked.
  DECLARE_STD_UNKNOWN();
  FakeClockSource(PUNKNOWN outer, ULONG id) : CUSBUnit(outer, id) {}

  // count is the capacity on entry and the number copied on return: room for 2 with 30 rates
  // copies 2 and returns 2. this-> is needed because the parameter hides the member of the same
  // name. rateReads lets a test prove that no list was fetched.
  STDMETHODIMP_(NTSTATUS) GetSampleRates(PULONG count, PULONG rates) override {
    ++rateReads;
    const ULONG n = std::min<ULONG>(*count, ULONG(this->rates.size()));
    for (ULONG i = 0; i < n; ++i) rates[i] = this->rates[i];
    *count = n;
    return STATUS_SUCCESS;
  }
  // The count is filled in even when countStatus is a failure, so the "count refused" case offers
  // a usable count of 2 and must be turned down on the status alone.
  STDMETHODIMP_(NTSTATUS) GetNumOfSampleRates(PULONG count) override {
    *count = ULONG(rates.size());
    return countStatus;
  }
  // Recorded before the status is returned, so a refused rate also appears in requested.
  STDMETHODIMP_(NTSTATUS) SetCurrentSampleRate(ULONG rate) override {
    requested.push_back(rate);
    return setStatus;
  }
  STDMETHODIMP_(NTSTATUS) GetCurrentSampleRate(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) IsClockValid(PUCHAR valid) override {
    *valid = 1;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetSampleRates(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

  std::vector<ULONG> rates;
  std::vector<ULONG> requested;
  NTSTATUS countStatus = STATUS_SUCCESS;
  NTSTATUS setStatus = STATUS_SUCCESS;
  int rateReads = 0;
};

// The cast chooses the IClockControl part of the object, whose address may differ from the
// CUSBUnit part. As COM requires, the pointer goes out with a reference that the caller must
// release. Other interfaces are left to CUSBUnit.
NTSTATUS FakeClockSource::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IClockControl)) {
    *object = static_cast<IClockControl*>(this);
    static_cast<IClockControl*>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUSBUnit::NonDelegatingQueryInterface(iid, object);
}

class ClockAndValueArrayTest : public unit_test::PoolBalanced {};

TEST_F(ClockAndValueArrayTest, ClockRatesComeFromTheSourceUpToThirty) {
  struct Case {
    const char* label;
    ULONG count;
    NTSTATUS countStatus;
    NTSTATUS expected;
  } cases[] = {
      {"one rate", 1, STATUS_SUCCESS, STATUS_SUCCESS},
      {"thirty rates", 30, STATUS_SUCCESS, STATUS_SUCCESS},
      {"thirty-one rates", 31, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES},
      {"65535 rates", 65535, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES},
      {"no rate", 0, STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
      {"count refused", 2, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto* source = Create<FakeClockSource>(10u);
    // Gives distinct rising rates, so a lost or misplaced entry shows: thirty of them run from
    // 8000 to 10900.
    for (ULONG i = 0; i < c.count; ++i) source->rates.push_back(8000 + i * 100);
    source->countStatus = c.countStatus;
    auto* clock = Create<CUSBClockUnit>(4u);
    EXPECT_EQ(clock->InitFromClockSource(static_cast<PAUDIOUNIT>(source)), c.expected);
    if (c.expected == STATUS_SUCCESS) {
      ULONG n = 0;
      EXPECT_EQ(clock->GetNumOfSampleRates(&n), STATUS_SUCCESS);
      EXPECT_EQ(n, c.count);
      std::vector<ULONG> rates(n);
      // n goes in as the capacity of the vector, which was sized from the count just read.
      EXPECT_EQ(clock->GetSampleRates(&n, rates.data()), STATUS_SUCCESS);
      EXPECT_EQ(rates, source->rates);
    } else {
      EXPECT_EQ(source->rateReads, 0) << "no rates are read for a count out of range";
      // Checked while the clock unit is still alive, so a buffer that a failed initialisation left
      // for the destructor would be caught.
      EXPECT_EQ(km::test::PoolUsageOf(TAG_CLOC).blocks, 0u);
    }
    Drop(clock);
    Drop(source);
  }
}

TEST_F(ClockAndValueArrayTest, ANewRateIsCurrentOnlyWhenTheSourceTookItAndValidityIsAskedOfIt) {
  auto* source = Create<FakeClockSource>(10u);
  source->rates = {44100, 48000};
  auto* clock = Create<CUSBClockUnit>(4u);
  ASSERT_EQ(clock->InitFromClockSource(static_cast<PAUDIOUNIT>(source)), STATUS_SUCCESS);
  EXPECT_EQ(clock->SetCurrentSampleRate(48000), STATUS_SUCCESS);
  ULONG rate = 0;
  EXPECT_EQ(clock->GetCurrentSampleRate(&rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 48000u);
  source->setStatus = STATUS_UNSUCCESSFUL;
  // The source refuses 44100, so the clock still reports 48000, although requested shows that both
  // rates were passed on.
  EXPECT_EQ(clock->SetCurrentSampleRate(44100), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(clock->GetCurrentSampleRate(&rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(source->requested, (std::vector<ULONG>{48000, 44100}));
  UCHAR valid = 0;
  EXPECT_EQ(clock->IsClockValid(&valid), STATUS_SUCCESS);
  EXPECT_EQ(valid, 1);
  Drop(clock);
  Drop(source);
}

// Stands in for the USB unit behind a value array. Its range calls succeed whatever the range, so
// a refusal seen in the test comes from the value-array unit itself, and calls shows whether the
// request got this far.
class FakeValueHolder : public IValueArrayControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  FakeValueHolder(PUNKNOWN outer, ULONG id) : CUSBUnit(outer, id) {}
  STDMETHODIMP_(NTSTATUS) GetArrayId(GUID*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetValueCount(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetValues(ULONG first, ULONG count, PLONG) override {
    calls.push_back({0, first, count});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetValues(ULONG first, ULONG count, const LONG*) override {
    calls.push_back({1, first, count});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetValueInfo(ULONG index, PULONG, PULONG, PULONG) override {
    calls.push_back({2, index, 0});
    return STATUS_SUCCESS;
  }
  // Declaring this Init hides the overloads of the same name in CUSBUnit; the using-declaration
  // after it brings them back.
  STDMETHODIMP_(NTSTATUS) Init(ULONG) override { return STATUS_SUCCESS; }
  using CUSBUnit::Init;
  // An entry is {operation, first or index, count}, with 0 for reading values, 1 for writing them
  // and 2 for GetValueInfo, which logs a count of 0.
  std::vector<std::array<ULONG, 3>> calls;
};

NTSTATUS FakeValueHolder::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IValueArrayControl)) {
    *object = static_cast<IValueArrayControl*>(this);
    static_cast<IValueArrayControl*>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUSBUnit::NonDelegatingQueryInterface(iid, object);
}

// The per-controller classes set the value count; four values here.
class FourValues : public CUSBValueArrayUnit {
 public:
  // With four values a range is valid when first plus count is at most 4, and an index when it is
  // at most 3.
  FourValues(PUNKNOWN outer, ULONG id, PAUDIOUNIT unit) : CUSBValueArrayUnit(outer, id, unit) { m_ValueCount = 4; }
};

TEST_F(ClockAndValueArrayTest, ValueArrayRangesAreCheckedBeforeTheUsbUnitIsAsked) {
  auto* holder = Create<FakeValueHolder>(9u);
  auto* values = Create<FourValues>(3u, static_cast<PAUDIOUNIT>(holder));
  LONG buffer[8] = {};
  ULONG a, b, c;
  struct Case {
    ULONG first, count;
    bool accepted;
  } ranges[] = {{0, 4, true}, {3, 1, true}, {4, 0, true}, {0, 5, false}, {3, 2, false}, {0xFFFFFFFF, 2, false}};
  // {4, 0} is an empty range right at the end and is accepted. {3, 2} ends at 5 and is refused.
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a plain comparison of the sum with 4 would let it
  // through.
  for (const Case& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.first << "+" << r.count);
    holder->calls.clear();
    EXPECT_EQ(values->GetValues(r.first, r.count, buffer) == STATUS_SUCCESS, r.accepted);
    EXPECT_EQ(values->SetValues(r.first, r.count, buffer) == STATUS_SUCCESS, r.accepted);
    // An accepted range reaches the holder twice, once to read and once to write; a refused one
    // must not reach it at all.
    EXPECT_EQ(holder->calls.size(), r.accepted ? 2u : 0u);
  }
  holder->calls.clear();
  EXPECT_EQ(values->GetValueInfo(3, &a, &b, &c), STATUS_SUCCESS);
  EXPECT_EQ(values->GetValueInfo(4, &a, &b, &c), STATUS_INVALID_PARAMETER);
  // The single entry is the query for index 3, the last value; index 4 was refused before the
  // holder was asked.
  EXPECT_EQ(holder->calls, (std::vector<std::array<ULONG, 3>>{{2, 3, 0}}));
  Drop(values);
  Drop(holder);
}

}  // namespace
}  // namespace usbuaunit_logical_test
