// The UAC 2.0 walks through the hardware abstraction's probe, against simulated UAC
// 2.0 devices: the reference device's engines, clocks and formats, and the
// descriptors the walks refuse or complete (a stream mute between bare terminals).
#include <gtest/gtest.h>

#include <ksmedia.h>

#include <functional>

#include "HalUAC20Fixture.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;

// Helpers the tests share for reaching into a probed HAL. Each test plugs a simulated device with
// PlugHal, runs the probe with InitHal, and then reads the engines and units the walk left behind.
class Uac20Walk : public usb_test::HalUAC20Fixture {
 protected:
  // Folds a failed lookup and a null engine into one nullptr, so a test must assert on the result
  // before using it. The cast down relies on the HAL's engines being CUSBStreamEngine objects.
  CUSBStreamEngine* Engine(ULONG index) {
    PSTREAMENGINE engine = nullptr;
    if (!NT_SUCCESS(Audio()->GetStreamEngine(index, &engine)) || !engine) return nullptr;
    return static_cast<CUSBStreamEngine*>(engine);
  }
  // Translates a descriptor's entity id into the HAL's logical id of the unit that carries the
  // entity's output. The two numberings differ, so ids from descriptors can't be compared with
  // GetUnitId directly. An entity that isn't found leaves 0xFFFF.
  ULONG OutputId(ULONG entity) {
    PUSBUNIT unit = nullptr;
    ULONG id = 0xFFFF;
    if (NT_SUCCESS(uac_->FindUsbUnitById(entity, &unit))) unit->GetOutputUnitId(&id);
    return id;
  }
  // Builds the format a client would ask for. slotBytes is the container size and bits the valid
  // bits inside it: Pcm(6, 3, 24, 96000, 0x3F) gives a block of 18 bytes, 1728000 bytes per second
  // and 24-bit containers.
  static WAVEFORMATEXTENSIBLE Pcm(WORD channels, WORD slotBytes, WORD bits, ULONG rate, ULONG mask) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.nBlockAlign = static_cast<WORD>(channels * slotBytes);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = static_cast<WORD>(slotBytes * 8);
    // 22 is the size of the extensible part that follows the 18-byte WAVEFORMATEX; an extensible
    // format must declare it.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
  }
};

TEST_F(Uac20Walk, TheReferenceDeviceGivesARenderAndACaptureEngineOnItsClock) {
  PlugHal(MakeUac2Device());
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  EXPECT_EQ(uac_->AudioControlInterfaceNumber(), 0);
  ASSERT_EQ(Audio()->GetStreamEngineCount(), 2u);
  CUSBStreamEngine* render = Engine(0);
  CUSBStreamEngine* capture = Engine(1);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(render->GetEngineType(), static_cast<ULONG>(STREAM_ENGINE_RENDER));
  EXPECT_EQ(render->InterfaceNumber(), uac2device::kRenderInterface);
  EXPECT_EQ(capture->GetEngineType(), static_cast<ULONG>(STREAM_ENGINE_CAPTURE));
  EXPECT_EQ(capture->InterfaceNumber(), uac2device::kCaptureInterface);
  // The engines hold the clock's logical id, so the descriptor's id is translated before the
  // comparison.
  const ULONG clock = OutputId(uac2device::kClockSource);
  EXPECT_EQ(static_cast<CUSBStream20Render*>(render)->ClockEntityId(), clock) << "the clock's logical unit";
  EXPECT_EQ(static_cast<CUSBStream20Capture*>(capture)->ClockEntityId(), clock);
  // Six clock rates on each of nine render and three capture alternate settings; the
  // capture formats are not offered a second time without a mask.
  EXPECT_EQ(render->AlternateSettingCount(), 54u);
  EXPECT_EQ(capture->AlternateSettingCount(), 18u);
  // One lookup and its expected answer; alternate counts only when status is a success. Each
  // refused row differs from an accepted one in a single property, either the rate or the channel
  // mask, so the refusal can be pinned on that property.
  struct Lookup {
    CUSBStreamEngine* engine;
    WAVEFORMATEXTENSIBLE format;
    NTSTATUS status;
    UCHAR alternate;
  } lookups[] = {
      {render, Pcm(8, 2, 16, 48000, 0x63F), STATUS_SUCCESS, 1},
      {render, Pcm(8, 4, 32, 192000, 0x63F), STATUS_SUCCESS, 3},
      {render, Pcm(6, 3, 24, 96000, 0x3F), STATUS_SUCCESS, 5},
      {render, Pcm(6, 4, 32, 176400, 0x3F), STATUS_SUCCESS, 6},
      {render, Pcm(2, 2, 16, 44100, 0x3), STATUS_SUCCESS, 7},
      {render, Pcm(2, 4, 32, 88200, 0x3), STATUS_SUCCESS, 9},
      {render, Pcm(8, 4, 32, 32000, 0x63F), STATUS_INVALID_PARAMETER, 0},
      {render, Pcm(8, 2, 16, 48000, 0x3F), STATUS_INVALID_PARAMETER, 0},
      {capture, Pcm(2, 2, 16, 44100, 0x3), STATUS_SUCCESS, 1},
      {capture, Pcm(2, 2, 16, 44100, 0), STATUS_INVALID_PARAMETER, 0},
      {capture, Pcm(2, 2, 16, 32000, 0x3), STATUS_INVALID_PARAMETER, 0},
  };
  for (const Lookup& l : lookups) {
    UCHAR alternate = 0;
    // The size covers the whole extensible structure, not just the WAVEFORMATEX at its start,
    // since the mask and subformat lie behind it.
    EXPECT_EQ(l.engine->FindAlternateSetting(&l.format.Format, sizeof(l.format), &alternate), l.status)
        << l.format.Format.nChannels << " ch " << l.format.Format.nSamplesPerSec << " mask " << l.format.dwChannelMask;
    if (NT_SUCCESS(l.status)) {
      EXPECT_EQ(alternate, l.alternate);
    }
  }
  // Each path holds its terminals and the feature unit's units, no stream mute.
  EXPECT_GT(render->GetUnitCount(), 2u);
  // Unit ids are indexes into the HAL's own unit list, so an id at or above the HAL's count would
  // name no unit.
  for (ULONG i = 0; i < render->GetUnitCount(); ++i) {
    PAUDIOUNIT unit = nullptr;
    ASSERT_EQ(render->GetUnit(i, &unit), STATUS_SUCCESS);
    EXPECT_LT(unit->GetUnitId(), Audio()->GetUnitCount());
  }
  // The clock's rates were read with one RANGE request to the clock.
  size_t ranges = 0;
  // 0xA1 is a class read addressed to an interface and 0x02 is RANGE. The high byte of wValue
  // selects the sampling frequency control, and the high byte of wIndex names the clock entity,
  // with interface 0 in the low byte.
  for (const auto& r : Host().Urbs()) {
    if (r.setup.bmRequestType == 0xA1 && r.setup.bRequest == 0x02 && r.setup.wValue == 0x0100 &&
        r.setup.wIndex == (uac2device::kClockSource << 8)) {
      ++ranges;
    }
  }
  EXPECT_GE(ranges, 1u);
  for (const auto& r : Host().Urbs()) {
    // A zero high byte in wIndex means the request goes to an interface itself. Without that test
    // a read of control 2 on the clock entity, which has the same wValue, would be counted here
    // too.
    EXPECT_FALSE(r.setup.bmRequestType == 0xA1 && r.setup.wValue == 0x0200 && (r.setup.wIndex & 0xFF00) == 0)
        << "a PCM interface is not asked for its valid settings";
  }
}

// A configuration of the UAC 2.0 shape: clock 10, IT 1 (streaming), `path` between it
// and OT 3 (speaker), and one streaming interface whose alternate setting 1 the
// caller writes.
Bytes Config(const std::function<void(ConfigBuilder&)>& control, const std::function<void(ConfigBuilder&)>& stream) {
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2).Uac2Header(0x08).Uac2ClockSource(10, 0x03, 0x07);
  // The caller's units must be written before the next interface descriptor, because
  // class-specific descriptors belong to the interface they follow.
  control(b);
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  b.Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  stream(b);
  // The endpoint comes after the stream callback, so AS_GENERAL and the format type stay directly
  // behind their interface descriptor.
  b.Endpoint(0x01, kEpIsochronous | kEpAsync, 392, 1).Uac2IsoEndpointGeneral();
  return b.Build();
}

// The shortest render path: input terminal 1 feeds output terminal 3 with nothing between, both on
// clock 10. This is the two-unit shape that makes the walk add a stream mute.
void Terminals(ConfigBuilder& b) {
  b.Uac2InputTerminal(1, kTermUsbStreaming, 10, 2, 0x3).Uac2OutputTerminal(3, kTermSpeaker, 1, 10);
}

// A valid 16-bit stereo PCM setting linked to input terminal 1. AS_GENERAL comes first because the
// walk refuses a format type that arrives before it.
void Stereo16(ConfigBuilder& b) { b.Uac2AsGeneral(1, 0x05, kFormatTypeI, 0x00000001, 2, 0x3).Uac2FormatTypeI(2, 16); }

// Each case breaks one thing in an otherwise valid configuration and expects the status the probe
// then returns.
TEST_F(Uac20Walk, DescriptorsTheWalksRefuseEndTheWalk) {
  // control writes the units and stream writes alternate setting 1. engines defaults to 0 because
  // a refused walk leaves no engine; a row that keeps one has to say so.
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> control, stream;
    NTSTATUS status;
    ULONG engines = 0;
  } cases[] = {
      {"a clock selector", [](ConfigBuilder& b) { b.Uac2ClockSelector(11, {10}); Terminals(b); }, Stereo16,
       STATUS_NOT_SUPPORTED},
      {"a format before AS_GENERAL", Terminals, [](ConfigBuilder& b) { b.Uac2FormatTypeI(2, 16); },
       STATUS_INVALID_PARAMETER},
      {"a link naming a feature unit",
       [](ConfigBuilder& b) {
         // Entity 2 exists and lies on the path, but it is a feature unit. The stream below links
         // to it instead of a terminal, which gives a different status from a link to an id that
         // doesn't exist.
         b.Uac2InputTerminal(1, kTermUsbStreaming, 10, 2, 0x3)
             .Uac2FeatureUnit(2, 1, {0x03, 0, 0})
             .Uac2OutputTerminal(3, kTermSpeaker, 2, 10);
       },
       [](ConfigBuilder& b) { b.Uac2AsGeneral(2, 0x05, kFormatTypeI, 1, 2, 0x3).Uac2FormatTypeI(2, 16); },
       STATUS_INVALID_PARAMETER},
      {"a link naming no entity", Terminals,
       [](ConfigBuilder& b) { b.Uac2AsGeneral(9, 0x05, kFormatTypeI, 1, 2, 0x3).Uac2FormatTypeI(2, 16); },
       STATUS_UNSUCCESSFUL},
      {"a type II format", Terminals,
       [](ConfigBuilder& b) {
         b.Uac2AsGeneral(1, 0x05, 2, 1, 2, 0x3);
         // The list is eight bytes long, as its first byte states, so its length gives the walk no
         // reason to stop.
         b.Raw({8, 0x24, 0x02, 0x02, 0x00, 0x01, 0x01, 0x00});
       },
       // The walk fails after its engine was made: the probe keeps the engine
       // (without formats) and goes on.
       STATUS_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(0x1209, 0x0002),
                                               std::vector<Bytes>{Config(c.control, c.stream)});
    // The clock answers with a usable rate in every case, so a failure comes from the descriptors
    // and not from reading the clock.
    model->SetClockRates(10, {48000});
    PlugHal(std::move(model));
    EXPECT_EQ(InitHal(), c.status);
    EXPECT_EQ(Audio()->GetStreamEngineCount(), c.engines);
    // The cases share one fixture object, so each has to clear up before the next PlugHal. The HAL
    // is released while its device is still plugged in, and the device goes last.
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

// The descriptors are the ones the stream mute test probes successfully; only the clock's RANGE
// answer differs. The step of 1 Hz makes it a span of rates instead of a list of single ones, and
// the probe must then end without engines.
TEST_F(Uac20Walk, AContinuousClockRangeFailsTheProbe) {
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(0x1209, 0x0002),
                                             std::vector<Bytes>{Config(Terminals, Stereo16)});
  // One sub-range 44.1 to 96 kHz by 1 Hz.
  model->SetRawRange(10, kCs2SamFreq, 0,
                     Bytes{1, 0, 0x44, 0xAC, 0, 0, 0x00, 0x77, 0x01, 0, 1, 0, 0, 0});
  PlugHal(std::move(model));
  EXPECT_NE(InitHal(), STATUS_SUCCESS);
  EXPECT_EQ(Audio()->GetStreamEngineCount(), 0u);
}

TEST_F(Uac20Walk, BareTerminalsGetAStreamMuteBetweenThem) {
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(0x1209, 0x0002),
                                             std::vector<Bytes>{Config(Terminals, Stereo16)});
  model->SetClockRates(10, {44100, 48000});
  PlugHal(std::move(model));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  ASSERT_EQ(Audio()->GetStreamEngineCount(), 1u);
  CUSBStreamEngine* render = Engine(0);
  ASSERT_EQ(render->GetUnitCount(), 3u);
  PAUDIOUNIT mute = nullptr;
  // The two terminals take indexes 0 and 1, and the inserted mute is appended behind them,
  // although it sits between them on the signal path.
  ASSERT_EQ(render->GetUnit(2, &mute), STATUS_SUCCESS);
  EXPECT_EQ(mute->GetUnitType(), static_cast<ULONG>(UnitKindMute));
  EXPECT_EQ(mute->GetUnitId(), Audio()->GetUnitCount() - 1) << "the software unit takes the next unit id";
  ULONG source = 0;
  // The count is passed by address and may be written by the call, which is why it is set to 1
  // again before the next one.
  ULONG one = 1;
  ASSERT_EQ(mute->GetSourceIds(&one, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, OutputId(1)) << "input terminal -> mute";
  PAUDIOUNIT output = nullptr;
  ASSERT_EQ(Audio()->GetUnit(OutputId(3), &output), STATUS_SUCCESS);
  one = 1;
  ASSERT_EQ(output->GetSourceIds(&one, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, mute->GetUnitId()) << "mute -> output terminal";
  EXPECT_EQ(render->AlternateSettingCount(), 2u);
}

// A raw-data interface: the clock is set to each rate and the interface asked which
// alternate settings run at it; only those carry the raw format. PCM interfaces ask
// nothing.
TEST_F(Uac20Walk, ARawFormatIsOfferedOnlyOnTheSettingsTheInterfaceCallsValid) {
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2).Uac2Header(0x08).Uac2ClockSource(10, 0x03, 0x07);
  Terminals(b);
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  // Both settings carry identical descriptors, so nothing but the interface's own answer can tell
  // them apart.
  for (std::uint8_t alt : {1, 2}) {
    b.Interface(1, alt, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Uac2AsGeneral(1, 0x05, kFormatTypeI, 0x80000000, 2, 0x3)
        .Uac2FormatTypeI(2, 16)
        .Endpoint(0x01, kEpIsochronous | kEpAsync, 392, 1)
        .Uac2IsoEndpointGeneral();
  }
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh, DeviceWithIds(0x1209, 0x0002),
                                             std::vector<Bytes>{b.Build()});
  model->SetClockRates(10, {44100, 48000});
  // Matches a read of the current valid-settings control on interface 1, with entity 0 in the high
  // byte of wIndex. The reply is the same at both clock rates, so setting 1 ends up with 44100 and
  // 48000.
  const RequestMatch valid(0xA1, 0x01, 0x0200, 1);
  model->Router().Answer(valid, ControlReply::Ack({0x01, 0x02}));  // settings 0 and 1
  PlugHal(std::move(model));
  // Drops whatever plugging in the device logged, so that the steps collected below come from
  // InitHal alone.
  Model().Router().ClearLog();
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  ASSERT_EQ(Audio()->GetStreamEngineCount(), 1u);
  CUSBStreamEngine* render = Engine(0);
  EXPECT_EQ(render->AlternateSettingCount(), 2u) << "two rates on setting 1, none on setting 2";
  WAVEFORMATEXTENSIBLE raw = Pcm(2, 2, 16, 48000, 0x3);
  // Pcm fills in the PCM subformat. Replacing it leaves channels, rate and mask alone, so the
  // lookup succeeds through the raw subformat.
  raw.SubFormat = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  UCHAR alternate = 0;
  ASSERT_EQ(render->FindAlternateSetting(&raw.Format, sizeof(raw), &alternate), STATUS_SUCCESS);
  EXPECT_EQ(alternate, 1);
  // Each rate of each setting: the clock's SET_CUR, then the interface's question.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> steps;
  for (const auto& r : Model().Router().Log()) {
    // A class write to entity 10 on interface 0 that carries a four-byte rate, lowest byte first.
    // Three bytes are enough for these rates: 48000 is 0xBB80, sent as 0x80, 0xBB, 0, 0.
    if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && r.setup.wValue == 0x0100 &&
        r.setup.wIndex == 0x0A00 && r.outData.size() == 4) {
      steps.push_back({0x0100, r.outData[0] | (r.outData[1] << 8) | (r.outData[2] << 16)});
    } else if (r.setup.bmRequestType == 0xA1 && r.setup.bRequest == 0x01 && r.setup.wValue == 0x0200) {
      EXPECT_EQ(r.setup.wIndex, 1) << "the streaming interface";
      EXPECT_EQ(r.setup.wLength, 5);
      steps.push_back({0x0200, 0});
    }
  }
  // Two settings times two rates times two requests make eight steps. The order matters because
  // the interface answers for the rate the clock runs at, so the rate must be set before the
  // question is asked.
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> expected = {
      {0x0100, 44100}, {0x0200, 0}, {0x0100, 48000}, {0x0200, 0},
      {0x0100, 44100}, {0x0200, 0}, {0x0100, 48000}, {0x0200, 0}};
  EXPECT_EQ(steps, expected);
}

}  // namespace
