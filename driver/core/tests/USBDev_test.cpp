// The USB device object against simulated devices: what it reads and selects at
// start, the synchronous URB with its time-out on the virtual clock, port checks and
// recovery, device names, the ASIO defaults it writes back, and removal of the
// device at any point leaving nothing behind.
#include <gtest/gtest.h>

#include <ks.h>
#include <ksmedia.h>
#include <usbdlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "PoolTags.h"
#include "UnitTestSupport.h"
#include "UsbDevFixture.h"
#include "VendorRequest.h"
#include "platform/clock.h"

namespace usbdev_test {
namespace {

using platform::clock::kMillisecond;

// Waits (real time) until a thread sleeps or waits on the virtual clock: one timer
// more than `timersBefore`, so moving the clock now reaches its deadline.
platform::usb::Fault FaultOn(USHORT function, platform::usb::FaultKind kind, platform::clock::Nanos delay = 0) {
  // The match is on the URB function alone. A caller that needs one particular request narrows it
  // afterwards, as the model-string removal test does with `match.wValue`. The two success
  // statuses are starting values that a caller can overwrite in the returned fault.
  platform::usb::Fault fault;
  fault.match.function = function;
  fault.kind = kind;
  fault.irpStatus = STATUS_SUCCESS;
  fault.urbStatus = USBD_STATUS_SUCCESS;
  fault.delay = delay;
  return fault;
}

// Waits (real time) until a URB of `function` (and of `wValue` when given) is held
// outstanding by a never-complete fault: only then is pulling the device certain to
// meet that request and no other.
bool HeldUrb(platform::usb::HostController& host, USHORT function, std::optional<USHORT> wValue = {}) {
  // Polls the host's URB log, where a request that has not completed still shows STATUS_PENDING.
  // Callers assert on the result, because unplugging before the request is out would test a
  // different path.
  return unit_test::Eventually([&] {
    for (const auto& urb : host.Urbs()) {
      // Without `wValue` a pending URB of the right function is enough. Descriptor requests share
      // one function code, so a test that means a certain descriptor has to pass its value.
      if (urb.function == function && urb.irpStatus == STATUS_PENDING && (!wValue || urb.setup.wValue == *wValue)) {
        return true;
      }
    }
    return false;
  });
}

// The caller must sample `timersBefore` before it starts its thread. If the thread's timer were
// already in that count, the strict comparison would not see it and the wait would run out.
bool ClockWaiter(std::size_t timersBefore) {
  return unit_test::Eventually([&] { return platform::clock::PendingTimers() > timersBefore; });
}

// Spells the value out in little-endian order, as the registry stores it: 96000 is 0x00017700 and
// becomes 00 77 01 00.
std::vector<UCHAR> Dword(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }

// Adds nothing to the fixture and starts no device by itself, so each test can script the HAL, the
// model, the registry or a fault before it calls Start.
class UsbDevStart : public UsbDevFixture {};

TEST_F(UsbDevStart, KeepsTheDescriptorsAndSelectsEveryInterfaceAtAlternateSettingZero) {
  Plug(MakeDevice({0x1209, 0x0042}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);

  const Bytes& config = Model().ConfigurationBytes();
  PUSB_CONFIGURATION_DESCRIPTOR copy = Dev()->GetConfigurationDescriptor();
  ASSERT_NE(copy, nullptr);
  // The lengths are asserted before the bytes are compared: memcmp reads `config.size()` bytes
  // from the copy and would run past the end of a shorter one.
  ASSERT_EQ(copy->wTotalLength, config.size());
  EXPECT_EQ(std::memcmp(copy, config.data(), config.size()), 0);
  EXPECT_EQ(Dev()->VendorId(), 0x1209);
  EXPECT_EQ(Dev()->ProductId(), 0x0042);

  EXPECT_EQ(Model().Configuration(), 1);
  EXPECT_NE(Dev()->GetConfigurationHandle(), nullptr);
  ASSERT_EQ(Dev()->InterfaceCount(), 2u);
  EXPECT_EQ(Dev()->InterfaceInformation(0)->InterfaceNumber, 0);
  EXPECT_EQ(Dev()->InterfaceInformation(1)->InterfaceNumber, 1);
  EXPECT_EQ(Dev()->InterfaceInformation(1)->AlternateSetting, 0);
  // Two interfaces give the valid indexes 0 and 1. The first index past them must answer null
  // instead of reading beyond the list.
  EXPECT_EQ(Dev()->InterfaceInformation(2), nullptr);
  EXPECT_EQ(Dev()->GetAudioInterfaceNumber(), 0);
  EXPECT_EQ(Dev()->GetLowerDevice(), Pdo());
  EXPECT_EQ(Dev()->DeviceActive(), 1);
}

TEST_F(UsbDevStart, TheBusInterfaceTellsTheSpeedAndTheFrameAndIsReleasedWithTheObject) {
  DeviceSpec spec;
  spec.speed = platform::usb::Speed::kHigh;
  Plug(MakeDevice(spec));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_TRUE(Dev()->IsHighSpeed());
  // The start takes one reference on the bus interface and the object keeps it for its whole life;
  // the check after Release below is the other half of this pair.
  EXPECT_EQ(Host().BusInterfaceReferences(), 1);

  ULONG frame = 0;
  EXPECT_EQ(Dev()->GetCurrentFrameNumber(&frame), STATUS_SUCCESS);
  EXPECT_EQ(frame, Host().CurrentFrame());
  Host().FailQueryBusTime(true);
  // A value other than 0 is put in first, so the 0 expected below shows that the method wrote the
  // result itself. A bus-time query that fails is reported as frame 0 with a success status, not
  // as an error.
  frame = 7;
  EXPECT_EQ(Dev()->GetCurrentFrameNumber(&frame), STATUS_SUCCESS);
  EXPECT_EQ(frame, 0u);
  Host().FailQueryBusTime(false);

  Release();
  EXPECT_EQ(Host().BusInterfaceReferences(), 0);
}

TEST_F(UsbDevStart, FullSpeedDevicesAreNotHighSpeed) {
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_FALSE(Dev()->IsHighSpeed());
}

TEST_F(UsbDevStart, DescriptorsShorterThanTheyClaimFailTheStart) {
  // A configuration header whose total length is below its own size.
  auto model = MakeDevice({});
  // The reply is a 9-byte configuration header whose bytes 2 and 3 give a total length of 4, less
  // than the header itself. Request 0x80/0x06 with value 0x0200 is the standard GET_DESCRIPTOR for
  // configuration 0.
  model->Router().Answer(usbdevices::RequestMatch(0x80, 0x06, 0x0200),
                         platform::usb::ControlReply::Ack({9, 2, 4, 0, 1, 1, 0, 0x80, 50}));
  Plug(std::move(model));
  EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
  // The device object outlives its failed start and can still be asked. It must hold no
  // descriptor, and no HAL may have been created from the bad one.
  EXPECT_EQ(Dev()->GetConfigurationDescriptor(), nullptr);
  EXPECT_TRUE(Record().created.empty());
}

// The whole configuration must say again the total length its header gave: a copy
// that claims more than was read would have every walk read past its end.
TEST_F(UsbDevStart, AConfigurationWhoseTotalLengthChangedFailsTheStart) {
  // This model is never plugged; it only supplies the true descriptor bytes. Each round builds its
  // own device, because Plug takes ownership of the one it is given.
  auto model = MakeDevice({});
  usbdevices::Bytes whole = model->ConfigurationBytes();
  const USHORT total = static_cast<USHORT>(whole.size());
  // Both directions are tried: a total that grew would lead past the buffer, and one that shrank
  // disagrees with the header just the same.
  for (int grown : {8, -8}) {
    SCOPED_TRACE(grown);
    usbdevices::Bytes changed = whole;
    // The total length is little-endian at offsets 2 and 3. A total of 250 grown by 8 would be
    // 258, or 0x0102, stored as 02 01, so the carry into the high byte has to be written too.
    changed[2] = static_cast<UCHAR>((total + grown) & 0xFF);
    changed[3] = static_cast<UCHAR>((total + grown) >> 8);
    auto device = MakeDevice({});
    // The header is read first and tells the true total; the full read then answers
    // every byte of it with another total inside.
    device->Router().Answer(usbdevices::RequestMatch(0x80, 0x06, 0x0200),
                            platform::usb::ControlReply::Ack(usbdevices::Bytes(whole.begin(), whole.begin() + 9)), 1);
    device->Router().Answer(usbdevices::RequestMatch(0x80, 0x06, 0x0200), platform::usb::ControlReply::Ack(changed),
                            1);
    Plug(std::move(device));
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Dev()->GetConfigurationDescriptor(), nullptr);
    EXPECT_TRUE(Record().created.empty());
    // GoogleTest runs SetUp and TearDown once per test, so the loop runs them itself to give each
    // round a fresh host and ledger. The pointers are cleared because what they named went with
    // the teardown, and the last SetUp leaves a valid fixture for the framework's own TearDown.
    TearDown();
    driver_ = nullptr;
    pdo_ = nullptr;
    fdo_ = nullptr;
    SetUp();
  }
}

TEST_F(UsbDevStart, ComponentIdFollowsTheUsbAudioRules) {
  Plug(MakeDevice({0x0B05, 0x17F3}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  KSCOMPONENTID id;
  // The structure is filled with a pattern so that a field the method leaves alone shows up.
  // GUID_NULL and the two zeros expected below must have been written by it.
  std::memset(&id, 0xAB, sizeof id);
  ASSERT_EQ(Dev()->GetComponentId(&id), STATUS_SUCCESS);
  GUID mid, pid;
  // The ksmedia.h macros build the expected GUIDs from the 16-bit vendor and product IDs.
  INIT_USBAUDIO_MID(&mid, 0x0B05);
  INIT_USBAUDIO_PID(&pid, 0x17F3);
  EXPECT_TRUE(IsEqualGUID(id.Manufacturer, mid));
  EXPECT_TRUE(IsEqualGUID(id.Product, pid));
  EXPECT_TRUE(IsEqualGUID(id.Component, KSCOMPONENTID_USBAUDIO));
  EXPECT_TRUE(IsEqualGUID(id.Name, GUID_NULL));
  EXPECT_EQ(id.Version, 0u);
  EXPECT_EQ(id.Revision, 0u);
}

TEST_F(UsbDevStart, ForwardsTheHalSlotsAndAnswersItsOwn) {
  // Scripted before Start, since the HAL is created during the start.
  Script().engines = 2;
  Script().caps.Flags = 0x3E087;
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(Dev()->GetStreamEngineCount(), 2u);
  HAL_CAPS caps = {};
  EXPECT_EQ(Dev()->GetHalCaps(1, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.Flags, 0x3E087u);
  EXPECT_EQ(Dev()->Start(), STATUS_SUCCESS);
  EXPECT_EQ(Record().started, 1);
  EXPECT_EQ(Dev()->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Record().stopped, 1);
  EXPECT_EQ(Dev()->Reserved19(), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(Dev()->InstallSubdevices(), STATUS_SUCCESS);
  EXPECT_EQ(Dev()->PreDispatchIrp(nullptr), STATUS_SUCCESS);
  // Both calls return the count after the change, so the pair reads 1 and then 0 and leaves no I/O
  // reference behind for the teardown.
  EXPECT_EQ(Dev()->AcquireIoReference(), 1);
  EXPECT_EQ(Dev()->ReleaseIoReference(), 0);

  PVOID face = nullptr;
  GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // A refused interface must also clear the caller's pointer and take no reference; the count of 1
  // below would be 2 if it had.
  EXPECT_EQ(unknown_->QueryInterface(other, &face), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(Dev()->GetRefCount(), 1);
}

TEST_F(UsbDevStart, PowerChangesReachTheHalOnlyWhenTheStateChanges) {
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  POWER_STATE state;
  // The object is in D0 after its start, so this first call asks for the state it already has and
  // must be dropped before it reaches the HAL.
  state.DeviceState = PowerDeviceD0;
  Dev()->PowerChangeState(state);
  EXPECT_TRUE(Record().powerStates.empty()) << "D0 to D0 changes nothing";
  state.DeviceState = PowerDeviceD3;
  Dev()->PowerChangeState(state);
  state.DeviceState = PowerDeviceD0;
  Dev()->PowerChangeState(state);
  EXPECT_EQ(Record().powerStates, (std::vector<ULONG>{PowerDeviceD3, PowerDeviceD0}));
}

// The 1 ms timer resolution is the object's only while it is in D0; another client's
// request, counted by the system beside it, survives every way the object goes.
TEST_F(UsbDevStart, TheTimerResolutionIsGivenBackExactlyOnce) {
  // The states are applied in order after the start and the object is released in the last one; an
  // empty list means that it is released while still in D0.
  struct Case {
    const char* label;
    std::vector<DEVICE_POWER_STATE> states;  // before the release
  } cases[] = {
      {"released in D0", {}},
      {"released in D3", {PowerDeviceD3}},
      {"released in D2 after D3", {PowerDeviceD3, PowerDeviceD2}},
      {"back in D0 before the release", {PowerDeviceD3, PowerDeviceD0}},
  };
  // Counts are compared with this starting value, because requests may be outstanding from before
  // the test.
  const int before = km::test::TimerResolutionRequests();
  // The unit is 100 ns, so 10000 is 1 ms. This stands for a second client: if the object gave its
  // own request back twice, the second time would take this one away.
  ExSetTimerResolution(10000, TRUE);  // another client's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Plug(MakeDevice({}));
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // One request is the other client's and one is the object's, which it made on starting in D0.
    EXPECT_EQ(km::test::TimerResolutionRequests(), before + 2);
    for (DEVICE_POWER_STATE s : c.states) {
      POWER_STATE state;
      state.DeviceState = s;
      Dev()->PowerChangeState(state);
      // In the row D3 then D2 the count falls to `before + 1` at D3 and must stay there at D2,
      // since moving between two low states has nothing left to give back. A return to D0 raises
      // it to `before + 2` again.
      EXPECT_EQ(km::test::TimerResolutionRequests(), before + (s == PowerDeviceD0 ? 2 : 1));
    }
    Release();
    EXPECT_EQ(km::test::TimerResolutionRequests(), before + 1) << "the other client's request is kept";
    TearDown();
    driver_ = nullptr;
    pdo_ = nullptr;
    fdo_ = nullptr;
    SetUp();
  }
  // Passing FALSE withdraws the request made at the top of the test; the time argument has no
  // effect then.
  ExSetTimerResolution(0, FALSE);
  EXPECT_EQ(km::test::TimerResolutionRequests(), before);
}

TEST_F(UsbDevStart, SelectiveSuspendIsReadFromTheHardwareKey) {
  Plug(MakeDevice({}));
  // The value has to be written between Plug and Start: the key path comes from the physical
  // device object, and the start is when the setting is read.
  io::SetValue(io::DeviceKeyPath(Pdo()), u"SelectiveSuspendEnabled", REG_DWORD, Dword(1));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_TRUE(Dev()->SelectiveSuspendEnabled());
}

TEST_F(UsbDevStart, TheIniFileIsImportedWhenItIsNewerThanTheStoredVersion) {
  // The hardware ID line must match the default model, and it leads to the section DEV, whose
  // entries go to the settings key. The version ends up there as "IniVersion".
  root_.Write(
      "VAREN_A7_CREST.INI",
      "[VERSION]\r\nVersion = 3\r\n[KELVANE]\r\nUSB\\VID_1209&PID_0001&REV_0100 = DEV\r\n[DEV]\r\nNumber = 5\r\n");
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  auto number = io::GetValue(SettingsPath(), u"Number");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->data, Dword(5));
  EXPECT_EQ(io::GetValue(SettingsPath(), u"IniVersion")->data, Dword(3));
}

TEST_F(UsbDevStart, WithoutMemoryForTheIniReaderTheStartFailsBeforeTheDeviceIsAsked) {
  Plug(MakeDevice({}));
  km::test::FailTag(TAG_INI_READER);
  EXPECT_EQ(Start(), STATUS_INSUFFICIENT_RESOURCES);
  // The failure is switched off straight after the start, so that it does not reach the teardown
  // or a later test.
  km::test::FailTag(TAG_INI_READER, false);
  // An empty URB log proves the order: the INI reader is allocated before the first request goes
  // to the device.
  EXPECT_TRUE(Host().Urbs().empty());
}

// ---------------------------------------------------------------------------
// Device names

struct NameCase {
  // For the two expected names at the end of the row, nullopt means that the property must not
  // exist at all, which is not the same as an empty string.
  const char* label;
  USHORT vendorId;
  USHORT productId;
  std::optional<std::u16string> product;       // nullopt: iProduct 0
  std::optional<std::u16string> manufacturer;  // nullopt: iManufacturer 0
  std::optional<std::u16string> friendlyName;
  std::optional<std::u16string> manufacturerName;
};

// Sixty characters: 26 capitals, 26 small letters and 8 digits. Cut to 50, the name ends at the
// small "x".
const std::u16string k60 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// The last three rows share vendor 0x0D8C and the same strings. Product 0x0001 gets no
// manufacturer name although the device offers one, while 0x0068 and 0x0161 get theirs. The
// product string is used in all three.
const NameCase kNames[] = {
    {"BothStrings", 0x1209, 1, u"Crest Headset", u"Varen", u"Crest Headset", u"Varen"},
    {"TrailingBlanksDropped", 0x1209, 1, u"Crest   ", u"Varen  ", u"Crest", u"Varen"},
    {"LongNameCutTo50", 0x1209, 1, k60, {}, k60.substr(0, 50), {}},
    {"NoProductString", 0x1209, 1, {}, u"Varen", {}, u"Varen"},
    {"NoManufacturerString", 0x1209, 1, u"Crest", {}, u"Crest", {}},
    {"Vendor0D8CWithoutManufacturer", 0x0D8C, 0x0001, u"Crest", u"Maker", u"Crest", {}},
    {"Vendor0D8CProduct0068", 0x0D8C, 0x0068, u"Crest", u"Maker", u"Crest", u"Maker"},
    {"Vendor0D8CProduct0161", 0x0D8C, 0x0161, u"Crest", u"Maker", u"Crest", u"Maker"},
};

class UsbDevNames : public UsbDevFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UsbDevNames, SetsTheFriendlyNameAndManufacturerFromTheStrings) {
  const NameCase& c = GetParam();
  DeviceSpec spec;
  spec.vendorId = c.vendorId;
  spec.productId = c.productId;
  // String index 0 in a device descriptor means that there is no such string. The indexes 2 and 1
  // must agree with the SetString calls below.
  spec.iProduct = c.product ? 2 : 0;
  spec.iManufacturer = c.manufacturer ? 1 : 0;
  auto model = MakeDevice(spec);
  if (c.product) model->SetString(2, *c.product);
  if (c.manufacturer) model->SetString(1, *c.manufacturer);
  Plug(std::move(model));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(io::GetDevicePropertyString(Pdo(), DEVPKEY_Device_FriendlyName), c.friendlyName);
  EXPECT_EQ(io::GetDevicePropertyString(Pdo(), DEVPKEY_Device_Manufacturer), c.manufacturerName);
}

// The label becomes the last part of the test's name, so labels must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Strings, UsbDevNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST_F(UsbDevStart, AProductStringTheDeviceDoesNotAnswerSetsNoName) {
  auto model = MakeDevice({});
  // Here the string itself is taken away, in contrast to the NoProductString row, where the
  // descriptor has no index for it. The name is optional: the start still succeeds and the
  // property stays unset.
  model->RemoveString(2);
  Plug(std::move(model));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(io::GetDevicePropertyString(Pdo(), DEVPKEY_Device_FriendlyName), std::nullopt);
}

// ---------------------------------------------------------------------------
// ASIO defaults

struct AsioCase {
  // `stored` is put in the registry before the start, `sampleType` is what the object must report
  // after it, and `afterwards` is what the registry must then hold.
  const char* label;
  USHORT vendorId;
  USHORT productId;
  ULONG asioWord;
  std::optional<ULONG> stored;
  ULONG sampleType;
  std::optional<ULONG> afterwards;  // the stored value after the start
};

// A write-back needs three things together: no stored value, a device with a sample type of its
// own, and an engine that permits ASIO. Where one is missing, the registry stays as it was. For
// the permission bit, 18 is binary 10010 and 3 is 11, both with bit 1 set; 16 is 10000 and 1 is
// 01, both without it.
const AsioCase kAsio[] = {
    {"Absent0B05_17F3WritesBack17", 0x0B05, 0x17F3, HAL_CAPS_ASIO, {}, 17, 17},
    {"Absent30BE_0101WritesBack17", 0x30BE, 0x0101, HAL_CAPS_ASIO, {}, 17, 17},
    {"Absent1043_8593WritesBack27", 0x1043, 0x8593, HAL_CAPS_ASIO, {}, 27, 27},
    {"PresentWritesNothing", 0x0B05, 0x17F3, HAL_CAPS_ASIO, 24, 24, 24},
    {"OtherDeviceGets16Unwritten", 0x1209, 0x0001, HAL_CAPS_ASIO, {}, 16, {}},
    {"NoAsioEngineNoWrite", 0x0B05, 0x17F3, 0, {}, 16, {}},
    // The ASIO permission is bit 1 of the word, whatever else the word holds.
    {"Word18IsAsio", 0x0B05, 0x17F3, 18, {}, 17, 17},
    {"Word3IsAsio", 0x0B05, 0x17F3, 3, {}, 17, 17},
    {"Word1IsNotAsio", 0x0B05, 0x17F3, 1, {}, 16, {}},
    {"Word16IsNotAsio", 0x0B05, 0x17F3, 16, {}, 16, {}},
};

class UsbDevAsio : public UsbDevFixture, public ::testing::WithParamInterface<AsioCase> {};

TEST_P(UsbDevAsio, DefaultsAreReadAndTheDevicesOwnSampleTypeIsWrittenBack) {
  const AsioCase& c = GetParam();
  Script().engines = 1;
  Script().caps.AsioWord = c.asioWord;
  Plug(MakeDevice({c.vendorId, c.productId}));
  if (c.stored) io::SetValue(SettingsPath(), u"ASIOMLDataBitDepth", REG_BINARY, Dword(*c.stored));
  // The sample rate is preset in each case, so 96000 below shows that it was read. The latency
  // index is not preset, so the 4 expected below is the object's default.
  io::SetValue(SettingsPath(), u"ASIOMLSampleRate", REG_BINARY, Dword(96000));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(Dev()->AsioSampleType(), c.sampleType);
  EXPECT_EQ(Dev()->AsioCurrentSampleType(), c.sampleType);
  EXPECT_EQ(Dev()->AsioLatencyIndex(), 4u);
  EXPECT_EQ(Dev()->AsioSampleRate(), 96000u);
  auto stored = io::GetValue(SettingsPath(), u"ASIOMLDataBitDepth");
  // Presence is asserted first, so that `afterwards` holds a value wherever it is dereferenced
  // below.
  ASSERT_EQ(stored.has_value(), c.afterwards.has_value());
  if (stored) {
    EXPECT_EQ(stored->type, ULONG(REG_BINARY));
    EXPECT_EQ(stored->data, Dword(*c.afterwards));
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, UsbDevAsio, ::testing::ValuesIn(kAsio),
                         [](const ::testing::TestParamInfo<AsioCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// The synchronous URB on the virtual clock

class UsbDevUrb : public UsbDevFixture {
 protected:
  // The device is already started when a test body begins, so a fault injected there meets the
  // test's own requests and none of the start's. The port tests inherit this.
  void SetUp() override {
    UsbDevFixture::SetUp();
    Plug(MakeDevice({}));
    ASSERT_EQ(Start(), STATUS_SUCCESS);
  }
  // One vendor read of register 0x10 on a system thread, waiting on the clock.
  struct Read {
    // STATUS_PENDING marks a read that has not returned yet. `length` goes in as the buffer size
    // and comes back as the number of bytes read, 0 on failure.
    NTSTATUS status = STATUS_PENDING;
    UCHAR byte = 0;
    ULONG length = 1;
  };
};

TEST_F(UsbDevUrb, ARequestTheDeviceNeverAnswersIsCancelledAfter500Milliseconds) {
  Host().InjectFault(FaultOn(URB_FUNCTION_VENDOR_OTHER, platform::usb::FaultKind::kNeverComplete));
  Read read;
  const std::size_t timers = platform::clock::PendingTimers();
  {
    // ReadData blocks until the URB ends, so it runs on a thread of its own while this one moves
    // the clock.
    unit_test::SystemThread thread([&] { read.status = Dev()->ReadData(&read.byte, &read.length, 2, 0x10); });
    // Both waits are needed before the clock moves. Without an armed timer the advance would be
    // spent before the deadline was set, and without a held URB there would be nothing to cancel.
    ASSERT_TRUE(ClockWaiter(timers));
    ASSERT_TRUE(HeldUrb(Host(), URB_FUNCTION_VENDOR_OTHER));
    // The two steps of 499 ms and 1 ms pin the time-out to exactly 500 ms: the request must still
    // be in flight after the first and be over after the second.
    platform::clock::Advance(499 * kMillisecond);
    EXPECT_FALSE(thread.Ended()) << "still waiting before the time-out";
    EXPECT_EQ(Host().InFlight(0), 1u);
    platform::clock::Advance(1 * kMillisecond);
    thread.Join();
  }
  EXPECT_EQ(read.status, STATUS_CANCELLED);
  EXPECT_EQ(read.length, 0u);
  EXPECT_EQ(Host().InFlight(0), 0u);
  EXPECT_EQ(Dev()->DeviceActive(), 1) << "a cancelled request does not mark the device gone";
}

TEST_F(UsbDevUrb, ALateAnswerWithinTheTimeOutIsTaken) {
  Model().SetRegister(0x10, 0x5A);
  Host().InjectFault(FaultOn(URB_FUNCTION_VENDOR_OTHER, platform::usb::FaultKind::kLate, 200 * kMillisecond));
  Read read;
  const std::size_t timers = platform::clock::PendingTimers();
  {
    unit_test::SystemThread thread([&] { read.status = Dev()->ReadData(&read.byte, &read.length, 2, 0x10); });
    // The late answer's own timer and the time-out's.
    ASSERT_TRUE(unit_test::Eventually([&] { return platform::clock::PendingTimers() >= timers + 2; }));
    // Reaches the answer's timer at 200 ms but leaves the time-out 300 ms away, so the read can
    // end only through the answer.
    platform::clock::Advance(200 * kMillisecond);
    thread.Join();
  }
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(read.length, 1u);
  EXPECT_EQ(read.byte, 0x5A);
}

TEST_F(UsbDevUrb, AGoneDeviceSendsNothingAndDeviceNotConnectedMarksItGone) {
  Host().Unplug();
  UCHAR byte = 0;
  ULONG length = 1;
  // This first read still goes to the host, and its status is what marks the device gone. The
  // second read below is refused inside the object, hence the different status.
  EXPECT_EQ(Dev()->ReadData(&byte, &length, 2, 0x10), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Dev()->DeviceActive(), 0);
  // The log is cleared so that the empty check below speaks of the second read alone. `length` is
  // set to 1 again for the same reason: the 0 must come from that call.
  Host().ClearUrbLog();
  length = 1;
  EXPECT_EQ(Dev()->ReadData(&byte, &length, 2, 0x10), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(Host().Urbs().empty()) << "nothing is sent while the device is gone";
  EXPECT_TRUE(Dev()->CheckPortStatus());
}

// ---------------------------------------------------------------------------
// Port status and recovery

class UsbDevPort : public UsbDevUrb {
 protected:
  // Meant for the STATUS_NO_SUCH_DEVICE cases, which wait on the clock. A check that answers at
  // once arms no timer and would fail the wait here, so the other tests call CheckPortStatus
  // directly. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  BOOLEAN CheckOnThread() {
    BOOLEAN gone = FALSE;
    const std::size_t timers = platform::clock::PendingTimers();
    unit_test::SystemThread thread([&] { gone = Dev()->CheckPortStatus(); });
    // A STATUS_NO_SUCH_DEVICE answer waits 100 ms before it asks again.
    EXPECT_TRUE(ClockWaiter(timers));
    platform::clock::Advance(100 * kMillisecond);
    thread.Join();
    return gone;
  }
};

TEST_F(UsbDevPort, AConnectedPortKeepsTheDeviceAndAnUnpluggedOneMarksItGone) {
  EXPECT_FALSE(Dev()->CheckPortStatus());
  EXPECT_EQ(Dev()->DeviceActive(), 1);
  Host().Unplug();
  EXPECT_TRUE(Dev()->CheckPortStatus());
  EXPECT_EQ(Dev()->DeviceActive(), 0);
  // An unplugged port is reported as it is, without an attempt to recover it by cycling.
  EXPECT_EQ(Host().PortCycles(), 0);
}

TEST_F(UsbDevPort, AFailedPortQueryMarksTheDeviceGone) {
  // A failure other than STATUS_NO_SUCH_DEVICE is final: the device is marked gone without the 100
  // ms wait and without a port reset.
  Host().FailPortStatus(STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Dev()->CheckPortStatus());
  EXPECT_EQ(Host().PortResets(), 0);
}

TEST_F(UsbDevPort, NoSuchDeviceTwiceCyclesThePortOnceAndNeverAgain) {
  // The count of 2 covers the first query and the one repeated after the wait, so both fail and
  // the recovery goes as far as cycling the port.
  Host().FailPortStatus(STATUS_NO_SUCH_DEVICE, 2);
  EXPECT_TRUE(CheckOnThread());
  EXPECT_EQ(Host().PortCycles(), 1);
  EXPECT_EQ(Dev()->DeviceActive(), 0);

  // The device comes back; the next recovery does not cycle again.
  Host().Plug(&Model());
  // The first recovery left the flag at 0, so it is set by hand to let the second check begin with
  // a device that counts as present.
  Dev()->SetDeviceActive(1);
  Host().FailPortStatus(STATUS_NO_SUCH_DEVICE, 2);
  EXPECT_FALSE(CheckOnThread()) << "the second cycle does nothing, so the device stays";
  EXPECT_EQ(Host().PortCycles(), 1);
  // Called directly to show that the limit of one cycle is kept by CyclePort itself, whoever calls
  // it, and that it reports the refusal by returning false.
  EXPECT_FALSE(Dev()->CyclePort());
  EXPECT_EQ(Host().PortCycles(), 1);
}

TEST_F(UsbDevPort, NoSuchDeviceOnceResetsThePortAndPowerCyclesTheHal) {
  // Only the first query fails. The repeated one finds the device, which leads to the milder
  // recovery: a port reset, with the HAL taken to D3 and back to D0.
  Host().FailPortStatus(STATUS_NO_SUCH_DEVICE, 1);
  EXPECT_FALSE(CheckOnThread());
  EXPECT_EQ(Host().PortResets(), 1);
  EXPECT_EQ(Host().PortCycles(), 0);
  EXPECT_EQ(Record().powerStates, (std::vector<ULONG>{PowerDeviceD3, PowerDeviceD0}));
  EXPECT_EQ(Dev()->DeviceActive(), 1);
}

// ---------------------------------------------------------------------------
// Removal

TEST_F(UsbDevStart, UnpluggedAfterStartTheObjectGoesWithAnEmptyLedger) {
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  Host().Unplug();
  // Marks the device gone before the release, so the object has to free all it holds without the
  // device's help.
  EXPECT_TRUE(Dev()->CheckPortStatus());
  Release();
  EXPECT_EQ(Record().alive, 0);
  EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
}

TEST_F(UsbDevStart, SurpriseRemovalWhileTheModelStringIsReadFailsTheStartCleanly) {
  auto model = MakeDevice({});
  Plug(std::move(model));
  // The model-string request hangs until the device is pulled.
  platform::usb::Fault hang =
      FaultOn(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, platform::usb::FaultKind::kNeverComplete);
  // The high byte 3 is the string descriptor type and the low byte 0x50 the string index. Without
  // this the fault would catch the first descriptor request of the start instead of the model
  // string.
  hang.match.wValue = 0x0350;
  Host().InjectFault(hang);
  NTSTATUS status = STATUS_PENDING;
  {
    unit_test::SystemThread thread([&] { status = Start(); });
    ASSERT_TRUE(HeldUrb(Host(), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 0x0350));
    // The virtual clock is never moved here, so the 500 ms time-out cannot end the request; the
    // unplugging is what completes it and lets Start return.
    Host().Unplug();
    thread.Join();
  }
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_TRUE(Record().created.empty()) << "no HAL is made for a device that left";
  EXPECT_EQ(Dev()->DeviceActive(), 0);
  // A failed start does not destroy the object. The caller still owns its reference, and dropping
  // it must bring the pool back to the baseline.
  Release();
  EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
}

TEST_F(UsbDevStart, SurpriseRemovalWhileTheHalProbesFailsTheStartCleanly) {
  // Makes the scripted HAL read a vendor register while it probes, which gives the fault below a
  // request to hold. Both are set before Start because the probe is part of it.
  Script().probeReadsRegister = true;
  Plug(MakeDevice({}));
  Host().InjectFault(FaultOn(URB_FUNCTION_VENDOR_OTHER, platform::usb::FaultKind::kNeverComplete));
  NTSTATUS status = STATUS_PENDING;
  {
    unit_test::SystemThread thread([&] { status = Start(); });
    ASSERT_TRUE(HeldUrb(Host(), URB_FUNCTION_VENDOR_OTHER));
    Host().Unplug();
    thread.Join();
  }
  // The status of the probe's failed read comes out of Start unchanged.
  EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
  // The caller's reference is the only one left, so the release below is the last and takes the
  // HAL with it.
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  Release();
  EXPECT_EQ(Record().alive, 0);
}

}  // namespace
}  // namespace usbdev_test
