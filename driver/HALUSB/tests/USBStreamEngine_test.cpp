// The USB stream engine's alternate-setting table and the requests of its
// streaming interface, against simulated devices and their request logs.
#include "USBStreamCapture.h"
#include "USBStreamEngine.h"
#include "USBStreamRender.h"

#include <gtest/gtest.h>
#include <ksmedia.h>

#include <cstring>
#include <vector>

#include "UsbTestDev.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbstream_engine_test {
namespace {

using namespace usbdevices;

// The vendor-format test puts this SubFormat on a format otherwise equal to a PCM one, so that the
// SubFormat alone decides the outcome.
const GUID kRawData = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Builds a complete, consistent extensible format; the tests copy it and spoil single fields. Two
// channels of 24 bits give a block of 2 x 24 / 8 = 6 bytes, and at 48000 Hz 288000 bytes a second.
WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate, WORD bits, DWORD mask) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  // 22 is the number of bytes that follow the 18-byte WAVEFORMATEX in the 40-byte extensible
  // record.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// The tests hand this client straight to SelectAlternateSetting without opening or starting a
// stream; fields not set here stay zero.
USB_STREAM_CLIENT ClientFor(const WAVEFORMATEXTENSIBLE& format) {
  USB_STREAM_CLIENT client = {};
  client.Kind = USB_STREAM_CLIENT_WAVERT;
  client.FramesPerUrb = 10;
  client.UrbsInFlight = 3;
  client.Format = format;
  return client;
}

// Exposes the UAC 2.0 requests of the base for the tests.
class TestEngine : public CUSBStream10Render {
 public:
  // The using declarations make inherited members callable from the tests. Nothing is overridden,
  // so the engine's own code runs.
  TestEngine(PUNKNOWN outer, ULONG number, ULONG link) : CUSBStream10Render(outer, number, link) {}
  using CUSBStreamEngine::PrepareVendorFormat;
  using CUSBStreamEngine::QueryValidAlternateSetting;
  using CUSBStreamEngine::ResetPipe;
};

class USBStreamEngineTest : public usb_test::UsbDeviceFixture {
 protected:
  // Creates and initialises an engine of the given class and hands it to the fixture, so a test
  // must not drop it itself. EXPECT is used because gtest's ASSERT macros need a function that
  // returns void.
  template <class T>
  T* MakeEngine(ULONG type, ULONG number) {
    T* engine = unit_test::Create<T>(number, 0u);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(engine->Init(type, static_cast<PUNKNOWN>(Hal()), 0), STATUS_SUCCESS);
    engines_.push_back(engine);
    return engine;
  }
  // The engines go before the base fixture is torn down, since they were initialised with its
  // Hal(). The list is emptied because the sampling-frequency test calls TearDown itself in a
  // loop; entries left behind would be dropped a second time.
  void TearDown() override {
    for (CUSBStreamEngine* e : engines_) unit_test::Drop(e);
    engines_.clear();
    usb_test::UsbDeviceFixture::TearDown();
  }
  // Returns copies of the matching records in the order the host logged them, so clearing the log
  // later doesn't affect them.
  std::vector<platform::usb::UrbRecord> UrbsOf(USHORT function) {
    std::vector<platform::usb::UrbRecord> out;
    for (const auto& r : Host().Urbs()) {
      if (r.function == function) out.push_back(r);
    }
    return out;
  }
  // The class requests to endpoints (the sampling frequency); the select-interface
  // requests the bus sends are left out.
  std::vector<LoggedRequest> EndpointRequests() {
    std::vector<LoggedRequest> out;
    for (const auto& r : Model().Router().Log()) {
      // Type 1 is a class request and recipient 2 an endpoint, together 0x22 for a request to the
      // device. A standard SET_INTERFACE has type 0 and recipient 1 and is passed over.
      if (r.setup.Type() == 1 && r.setup.Recipient() == 2) out.push_back(r);
    }
    return out;
  }
  std::vector<CUSBStreamEngine*> engines_;
};

TEST_F(USBStreamEngineTest, FindAlternateSettingMatchesExtensibleExactlyAndPlainPcmByItsThreeValues) {
  Plug(MakeUac1Headset());
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface);
  ASSERT_EQ(engine->AddFormat(nullptr, 1), STATUS_INVALID_PARAMETER);
  const WAVEFORMATEXTENSIBLE alt1 = Pcm(2, 48000, 16, 0x3);
  const WAVEFORMATEXTENSIBLE alt2 = Pcm(2, 48000, 24, 0x3);
  ASSERT_EQ(engine->AddFormat(&alt1, 1), STATUS_SUCCESS);
  ASSERT_EQ(engine->AddFormat(&alt2, 2), STATUS_SUCCESS);
  ASSERT_EQ(engine->AddFormat(&alt1, 3), STATUS_SUCCESS);  // a later duplicate never wins
  // The duplicate is stored and counted all the same. The search takes the first match, so this
  // format yields setting 1 and not 3.
  EXPECT_EQ(engine->AlternateSettingCount(), 3u);

  // A format the engine refuses is neither offered nor remembered.
  const WAVEFORMATEXTENSIBLE nine = Pcm(9, 48000, 16, 0);
  EXPECT_EQ(engine->AddFormat(&nine, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine->AlternateSettingCount(), 3u);
  EXPECT_EQ(engine->GetNumOfSupportFormat(), 3u);

  // The block size and byte rate stay zero on purpose: for a plain format only channels, rate and
  // bits are compared. 2, 48000 and 24 lead to setting 2.
  WAVEFORMATEX plain = {};
  plain.wFormatTag = WAVE_FORMAT_PCM;
  plain.nChannels = 2;
  plain.nSamplesPerSec = 48000;
  plain.wBitsPerSample = 24;
  WAVEFORMATEXTENSIBLE otherMask = alt1;
  otherMask.dwChannelMask = 0x4;
  WAVEFORMATEXTENSIBLE noCbSize = alt1;
  // The tag still says extensible, but the record now claims no extra bytes. Passed with 18 bytes
  // its length is consistent, so the refusal must come from comparing cbSize.
  noCbSize.Format.cbSize = 0;
  WAVEFORMATEXTENSIBLE hugeCbSize = alt1;
  // 18 + 200 = 218 bytes is more than the 40 of an extensible record, and more than the size
  // passed with it.
  hugeCbSize.Format.cbSize = 200;
  // It has the same channels, rate and bits as the plain PCM format, so only the tag can make the
  // search fail.
  WAVEFORMATEX ieee = plain;
  ieee.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;

  // Each row gives the format, the byte count the caller claims for it, and the expected result.
  // The too-short row passes a good format with 18 bytes although its cbSize of 22 calls for 40.
  struct Case {
    const char* name;
    const WAVEFORMATEX* format;
    ULONG bytes;
    NTSTATUS status;
    UCHAR alternate;
  } cases[] = {
      {"extensible, exact", &alt2.Format, sizeof(alt2), STATUS_SUCCESS, 2},
      {"first entry wins", &alt1.Format, sizeof(alt1), STATUS_SUCCESS, 1},
      {"extensible, other channel mask", &otherMask.Format, sizeof(otherMask), STATUS_INVALID_PARAMETER, 0},
      {"plain PCM finds the PCM SubFormat", &plain, sizeof(plain), STATUS_SUCCESS, 2},
      {"plain float finds no PCM entry", &ieee, sizeof(ieee), STATUS_INVALID_PARAMETER, 0},
      {"cbSize compared first", &noCbSize.Format, sizeof(WAVEFORMATEX), STATUS_INVALID_PARAMETER, 0},
      {"a record shorter than 18 + cbSize", &alt1.Format, sizeof(WAVEFORMATEX), STATUS_INVALID_PARAMETER, 0},
      {"cbSize beyond 40 bytes", &hugeCbSize.Format, sizeof(hugeCbSize), STATUS_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    // No entry has the setting 0xEE, so a success that forgot to write the output would show.
    // After a failure the value is not checked, so callers must go by the status.
    UCHAR alternate = 0xEE;
    EXPECT_EQ(engine->FindAlternateSetting(c.format, c.bytes, &alternate), c.status) << c.name;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(alternate, c.alternate) << c.name;
    }
  }
  UCHAR alternate = 0;
  EXPECT_EQ(engine->FindAlternateSetting(&alt1.Format, sizeof(alt1), nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine->FindAlternateSetting(nullptr, sizeof(alt1), &alternate), STATUS_INVALID_PARAMETER);
}

// One streaming interface whose alternate settings 1 to 6 have data endpoints of
// bInterval 0 to 5.
std::unique_ptr<AudioDevice> IntervalDevice(platform::usb::Speed speed) {
  ConfigBuilder cfg;
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
      .Uac1OutputTerminal(2, kTermSpeaker, 1)
      .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1);
  // Setting n + 1 gets bInterval n, because setting 0 is the one without an endpoint; bInterval 3,
  // for example, is found at setting 4.
  for (UCHAR interval = 0; interval <= 5; ++interval) {
    cfg.Interface(1, static_cast<UCHAR>(interval + 1), kClassAudio, kSubclassAudioStreaming, kProtocolUac1, 0)
        .Uac1AsGeneral(1, 1, 1)
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .AudioEndpoint(0x01, 0x09, 192, interval)
        .Uac1IsoEndpointGeneral(0x01);
  }
  DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0001;
  // The speed is the only thing that varies, so the high-speed and full-speed tests read the same
  // descriptors and must still reach different answers.
  return std::make_unique<AudioDevice>(speed, DeviceDescriptor(spec), std::vector<Bytes>{cfg.Build()});
}

TEST_F(USBStreamEngineTest, PacketsPerMillisecondFollowTheHighSpeedIntervalAndNeverReachZero) {
  Plug(IntervalDevice(platform::usb::Speed::kHigh), TRUE);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1);
  // At high speed an endpoint is served every 2^(bInterval - 1) microframes, and a millisecond has
  // 8 of them: bInterval 3 means every 4th, so 2 packets. bInterval 5 means every 16th, half a
  // packet, which is raised to 1. The value 0, outside the valid range, also gives 1.
  const struct {
    UCHAR interval;
    ULONG packets;
  } cases[] = {{0, 1}, {1, 8}, {2, 4}, {3, 2}, {4, 1}, {5, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(engine->GetPacketsPerMillisecond(static_cast<UCHAR>(c.interval + 1)), c.packets)
        << "bInterval " << int(c.interval);
  }
  // The interface ends at setting 6, and an unknown setting still gives 1, so the result can be
  // used as a divisor.
  EXPECT_EQ(engine->GetPacketsPerMillisecond(9), 1u) << "an alternate setting the interface lacks";
  // Looking up the descriptors must give back every reference taken on the device, also when the
  // setting isn't found.
  EXPECT_EQ(Dev().References(), 0);
}

TEST_F(USBStreamEngineTest, FullSpeedEndpointsCarryOnePacketPerMillisecond) {
  Plug(IntervalDevice(platform::usb::Speed::kFull), FALSE);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1);
  // Setting 2 has bInterval 1, which means 8 packets at high speed. A full-speed bus has one frame
  // per millisecond, so here it means 1.
  EXPECT_EQ(engine->GetPacketsPerMillisecond(2), 1u);
}

TEST_F(USBStreamEngineTest, RenderSelectionSendsTheSamplingFrequencyAndHoldsOneIoReference) {
  Plug(MakeUac1Headset());
  // A USB device must be configured before an alternate setting can be selected on one of its
  // interfaces.
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface);
  const WAVEFORMATEXTENSIBLE format = Pcm(2, 48000, 16, 0x3);
  USB_STREAM_CLIENT client = ClientFor(format);
  // Both logs are cleared after configuration and Init, so the requests counted below come from
  // the selection alone.
  Model().Router().ClearLog();
  Host().ClearUrbLog();
  ASSERT_EQ(engine->SelectAlternateSetting(1, &client), STATUS_SUCCESS);
  ASSERT_NE(engine->InterfaceInformation(), nullptr);
  EXPECT_EQ(engine->InterfaceInformation()->AlternateSetting, 1);
  // The index is asserted first because the next check uses it to reach into Pipes, and
  // USB_STREAM_NO_PIPE is not a valid position there.
  ASSERT_NE(engine->DataPipeIndex(), USB_STREAM_NO_PIPE);
  EXPECT_EQ(engine->InterfaceInformation()->Pipes[engine->DataPipeIndex()].EndpointAddress, headset::kPlaybackEndpoint);
  EXPECT_EQ(UrbsOf(URB_FUNCTION_SELECT_INTERFACE).size(), 1u);

  auto log = EndpointRequests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].setup.bmRequestType, 0x22);  // class, endpoint, host to device
  EXPECT_EQ(log[0].setup.bRequest, 0x01);
  // The high byte of wValue is the control selector, 1 for the sampling frequency; the low byte is
  // 0.
  EXPECT_EQ(log[0].setup.wValue, 0x0100);
  EXPECT_EQ(log[0].setup.wIndex, headset::kPlaybackEndpoint);
  EXPECT_EQ(log[0].setup.wLength, 3);
  // The rate travels as three bytes, lowest first: 48000 is 0x00BB80, hence 80 BB 00.
  EXPECT_EQ(log[0].outData, (Bytes{0x80, 0xBB, 0x00}));
  EXPECT_EQ(Dev().IoReferences(), 1);

  // A restart selects the running setting again: still one reference.
  ASSERT_EQ(engine->SelectAlternateSetting(1, &client), STATUS_SUCCESS);
  EXPECT_EQ(Dev().IoReferences(), 1);
  ASSERT_EQ(engine->SelectZeroBandwidth(), STATUS_SUCCESS);
  EXPECT_EQ(Dev().IoReferences(), 0);
  // Selecting setting 0 twice succeeds and gives back no second reference, so the count stays at 0
  // and callers needn't track whether it was done.
  ASSERT_EQ(engine->SelectZeroBandwidth(), STATUS_SUCCESS);
  EXPECT_EQ(Dev().IoReferences(), 0);
  // The two requests belong to the two selections of setting 1; the repeated selection sends the
  // frequency again.
  EXPECT_EQ(EndpointRequests().size(), 2u) << "setting 0 sends no sampling frequency";

  // The headset's interface has no setting 7, so the selection is refused, and the check below
  // shows no device reference left behind.
  EXPECT_EQ(engine->SelectAlternateSetting(7, &client), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Dev().References(), 0);
}

// The headset's two streaming interfaces, their endpoints' class-specific
// descriptors declaring the sampling-frequency control (bmAttributes bit 0) or not.
std::unique_ptr<AudioDevice> SamplingDevice(bool declared) {
  const std::uint8_t attributes = declared ? 0x01 : 0x00;
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1, 2})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(3, kTermHeadphones, 1)
      .Uac1InputTerminal(4, kTermMicrophone, 1, 0x0000)
      .Uac1OutputTerminal(6, kTermUsbStreaming, 4);
  // The packet size leaves room for one frame more than the 48 of a millisecond at 48000 Hz: 49
  // frames x 4 bytes = 196.
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(headset::kPlaybackEndpoint, kEpIsochronous | kEpAdaptive, 196, 1)
      .Uac1IsoEndpointGeneral(attributes);
  // The capture side is mono, so the same 49 frames need 49 x 2 = 98 bytes.
  b.Interface(2, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(6, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 1, 2, 16, {44100, 48000})
      .AudioEndpoint(headset::kCaptureEndpoint, kEpIsochronous | kEpAsync, 98, 1)
      .Uac1IsoEndpointGeneral(attributes);
  DeviceDescriptorSpec spec;
  spec.bcdUSB = 0x0110;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0001;
  auto d = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceDescriptor(spec),
                                         std::vector<Bytes>{b.Build()});
  d->AddEndpoint(headset::kPlaybackEndpoint, std::make_shared<IsoOutSink>());
  d->AddEndpoint(headset::kCaptureEndpoint, std::make_shared<IsoInSource>());
  return d;
}

// The sampling-frequency request goes out only when the endpoint declares the
// control. A refused one fails the selection in both directions, and the interface
// is back at setting 0 with no pipes kept and no I/O reference held; an undeclared
// one is never sent (the device would stall it) and the stream runs at the setting's
// own rate.
TEST_F(USBStreamEngineTest, TheSamplingFrequencyIsSentWhereDeclaredAndARefusalFailsTheSelectionToSettingZero) {
  // In the rows, sent equals declared, and selected is false only where a declared control is also
  // refused. A refusal armed for an undeclared control must have no effect.
  struct Case {
    const char* name;
    bool capture;
    bool declared;
    bool refused;
    bool sent;
    bool selected;
  } cases[] = {
      {"render, declared, taken", false, true, false, true, true},
      {"render, declared, refused", false, true, true, true, false},
      {"render, not declared", false, false, false, false, true},
      {"render, not declared, the device refuses it", false, false, true, false, true},
      {"capture, declared, taken", true, true, false, true, true},
      {"capture, declared, refused", true, true, true, true, false},
      {"capture, not declared", true, false, false, false, true},
      {"capture, not declared, the device refuses it", true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declaration is part of the descriptors, so each case needs a device of its own.
    Plug(SamplingDevice(c.declared));
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    const UCHAR number = c.capture ? headset::kCaptureInterface : headset::kPlaybackInterface;
    const UCHAR endpoint = c.capture ? headset::kCaptureEndpoint : headset::kPlaybackEndpoint;
    // Both branches of the conditional must agree on a type, so one engine is cast to the common
    // base and the other converts to it.
    CUSBStreamEngine* engine = c.capture ? static_cast<CUSBStreamEngine*>(
                                               MakeEngine<CUSBStream10Capture>(STREAM_ENGINE_CAPTURE, number))
                                         : MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, number);
    const WAVEFORMATEXTENSIBLE format = c.capture ? Pcm(1, 44100, 16, 0x4) : Pcm(2, 44100, 16, 0x3);
    USB_STREAM_CLIENT client = ClientFor(format);
    Model().Router().ClearLog();
    // The fault matches the request type and code seen in the test above. In the undeclared rows
    // it is armed but never met; an engine that sent the request anyway would show up in the log.
    if (c.refused) Model().Router().Fail(RequestMatch(0x22, 0x01), 1);
    const NTSTATUS status = engine->SelectAlternateSetting(1, &client);
    auto log = EndpointRequests();
    if (c.sent) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].setup.wValue, 0x0100);
      EXPECT_EQ(log[0].setup.wIndex, endpoint);
      // 44100 is 0x00AC44, sent lowest byte first as 44 AC 00.
      EXPECT_EQ(log[0].outData, (Bytes{0x44, 0xAC, 0x00}));
    } else {
      EXPECT_TRUE(log.empty());
    }
    if (c.selected) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      ASSERT_NE(engine->InterfaceInformation(), nullptr);
      EXPECT_EQ(Model().AlternateSetting(number), 1);
      EXPECT_EQ(Dev().IoReferences(), 1);
      // A selection that succeeded has to be undone here, so that its I/O reference is returned
      // before the device goes away.
      EXPECT_EQ(engine->SelectZeroBandwidth(), STATUS_SUCCESS);
    } else {
      EXPECT_FALSE(NT_SUCCESS(status));
      EXPECT_EQ(engine->InterfaceInformation(), nullptr) << "no interface information kept";
      EXPECT_EQ(engine->DataPipeIndex(), USB_STREAM_NO_PIPE);
      // This asks the simulated device and not the engine, so it proves that setting 0 was really
      // selected and not just recorded.
      EXPECT_EQ(Model().AlternateSetting(number), 0) << "the bandwidth is given back";
      EXPECT_EQ(Dev().IoReferences(), 0);
    }
    EXPECT_EQ(Dev().References(), 0);
    // The next case plugs another device, so the fixture is taken down and set up again by hand.
    // SetUp also follows the last case, which leaves a live fixture for the TearDown that gtest
    // calls.
    TearDown();
    SetUp();
  }
}

TEST_F(USBStreamEngineTest, AbortAndResetNameTheSelectedPipes) {
  Plug(MakeUac1Headset());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<TestEngine>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface);
  EXPECT_EQ(engine->AbortDataPipe(), STATUS_INVALID_DEVICE_STATE) << "no selection yet";
  // A null client is accepted when a setting is selected directly; the pipes are all this test
  // needs.
  ASSERT_EQ(engine->SelectAlternateSetting(1, nullptr), STATUS_SUCCESS);
  Host().ClearUrbLog();
  EXPECT_EQ(engine->AbortDataPipe(), STATUS_SUCCESS);
  // ResetPipe takes an index into the selected pipes and not an endpoint address; the endpoint
  // checks below show that the index led to the right pipe.
  EXPECT_EQ(engine->ResetPipe(engine->DataPipeIndex()), STATUS_SUCCESS);
  auto aborts = UrbsOf(URB_FUNCTION_ABORT_PIPE);
  auto resets = UrbsOf(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
  ASSERT_EQ(aborts.size(), 1u);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(aborts[0].endpoint, headset::kPlaybackEndpoint);
  EXPECT_EQ(resets[0].endpoint, headset::kPlaybackEndpoint);
  // Having no pipe gives the same status as having no selection, even though a setting is selected
  // at this point.
  EXPECT_EQ(engine->ResetPipe(USB_STREAM_NO_PIPE), STATUS_INVALID_DEVICE_STATE);
  ASSERT_EQ(engine->SelectZeroBandwidth(), STATUS_SUCCESS);
}

TEST_F(USBStreamEngineTest, ValidAlternateSettingsAreReadFromTheBitmapTheDeviceReturned) {
  Plug(MakeUac2Device(), TRUE);
  auto* engine = MakeEngine<TestEngine>(STREAM_ENGINE_RENDER, uac2device::kRenderInterface);
  // This is a class request to the interface, device to host, reading the current value of control
  // 2, the valid alternate settings in UAC 2.0.
  const RequestMatch valid(0xA1, 0x01, 0x0200, uac2device::kRenderInterface);
  struct Case {
    const char* name;
    // The answer is a size byte followed by a bitmap in which setting n is bit n % 8 of byte n /
    // 8. 0x05 has bits 0 and 2 set, so setting 1 is invalid and 2 valid. Setting 9 is bit 1 of the
    // second byte, 0x02. A bit counts only if it lies within both the stated size and the bytes
    // received.
    Bytes answer;
    UCHAR alternate;
    BOOLEAN valid;
  } cases[] = {
      {"setting 0 asks nothing", {0x01, 0x00}, 0, TRUE},
      {"bit 1 clear", {0x01, 0x05}, 1, FALSE},
      {"bit 2 set", {0x01, 0x05}, 2, TRUE},
      {"outside an 8-bit bitmap", {0x01, 0xFF, 0xFF}, 8, FALSE},
      {"second bitmap byte", {0x02, 0x00, 0x02}, 9, TRUE},
      {"bControlSize larger than the answer", {0x04, 0xFF}, 9, FALSE},
      {"bControlSize 0", {0x00, 0xFF}, 1, FALSE},
  };
  for (const Case& c : cases) {
    // The answer of the previous case is removed first, so each query meets its own reply and a
    // log holding at most its own request.
    Model().Router().ClearFaults();
    Model().Router().ClearLog();
    Model().Router().Answer(valid, ControlReply::Ack(c.answer));
    EXPECT_EQ(engine->QueryValidAlternateSetting(c.alternate), c.valid) << c.name;
    auto log = Model().Router().Log();
    if (c.alternate == 0) {
      EXPECT_TRUE(log.empty()) << c.name;
    } else {
      ASSERT_EQ(log.size(), 1u) << c.name;
      // Five bytes are the size byte and up to four bitmap bytes, enough for settings 0 to 31.
      EXPECT_EQ(log[0].setup.wLength, 5) << c.name;
    }
  }
  Model().Router().ClearFaults();
  Model().Router().Fail(valid);
  // When the device can't answer, the setting counts as invalid, so a failed request is not taken
  // for permission.
  EXPECT_FALSE(engine->QueryValidAlternateSetting(1)) << "a stalled request";
  // The failing answer is still armed, yet the base accepts the setting: this method doesn't rest
  // on the request tested above.
  EXPECT_TRUE(engine->IsAlternateSettingValid(5, 48000)) << "the base answers TRUE";
  EXPECT_EQ(Dev().References(), 0);
}

TEST_F(USBStreamEngineTest, VendorRawFormatRequestOnlyForTheRawDataSubFormat) {
  Plug(MakeUac2Device(), TRUE);
  auto* engine = MakeEngine<TestEngine>(STREAM_ENGINE_RENDER, uac2device::kRenderInterface);
  Model().Router().Answer(RequestMatch(0x41, 0x10), ControlReply::Ack());
  // The two formats are equal in all but the SubFormat, so rate, width and channels can't be what
  // triggers the request.
  WAVEFORMATEXTENSIBLE raw = Pcm(2, 48000, 32, 0x3);
  raw.SubFormat = kRawData;
  const WAVEFORMATEXTENSIBLE pcm = Pcm(2, 48000, 32, 0x3);
  Model().Router().ClearLog();
  EXPECT_EQ(engine->PrepareVendorFormat(&pcm), STATUS_SUCCESS);
  EXPECT_EQ(engine->PrepareVendorFormat(nullptr), STATUS_SUCCESS);
  // For PCM and for a null format success means there was nothing to do, so callers may call this
  // for any format without checking first.
  EXPECT_TRUE(Model().Router().Log().empty());
  EXPECT_EQ(engine->PrepareVendorFormat(&raw), STATUS_SUCCESS);
  auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].setup.bmRequestType, 0x41);  // vendor, interface, host to device
  EXPECT_EQ(log[0].setup.bRequest, 0x10);
  EXPECT_EQ(log[0].setup.wValue, 0);
  EXPECT_EQ(log[0].setup.wIndex, uac2device::kRenderInterface);
  // The request has no data stage: no rate or width is passed along, and the request itself is the
  // whole message.
  EXPECT_EQ(log[0].setup.wLength, 0);
  EXPECT_EQ(Dev().References(), 0);
}

}  // namespace
}  // namespace usbstream_engine_test
