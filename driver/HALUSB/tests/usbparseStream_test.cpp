// The audio-streaming walk: engines per interface, their formats, the units on
// their paths, the stream mute on two-unit paths; and every UAC 1.0 device of the
// descriptor dumps walked into the engines and formats its listing describes.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "HalUAC10.h"
#include "HalUAC10Fixture.h"
#include "descriptor_dumps.h"
#include "km/testapi.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbparse_stream_test {
namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;

// Both subformats share the tail common to GUIDs made from wave format tags and differ in Data1,
// which is why comparing Data1 is enough to tell them apart in Format.
const GUID kAc3 = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kWmaPro = {0x00000164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Render: IT 1 (streaming) → OT 2 (speaker); capture: IT 3 (microphone) → OT 4
// (streaming). `as` adds the streaming interfaces.
std::unique_ptr<AudioDevice> AsDevice(const std::function<void(ConfigBuilder&)>& as,
                                      const std::function<void(ConfigBuilder&)>& ac = {}) {
  ConfigBuilder cfg;
  // The header lists streaming interfaces 1 and 2 whatever the callback adds, so a configuration
  // may hold just one of them.
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1).Uac1Header({1, 2});
  // A caller's units replace the default ones and are not added to them. A test that passes `ac`
  // must write all the terminals its streams link to.
  if (ac) {
    ac(cfg);
  } else {
    cfg.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(2, kTermSpeaker, 1);
    cfg.Uac1InputTerminal(3, kTermMicrophone, 2, 0x3).Uac1OutputTerminal(4, kTermUsbStreaming, 3);
  }
  // The streaming interfaces follow the control interface's units, to which their terminal links
  // refer by id.
  as(cfg);
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(0x1209, 0x0001),
                                             std::vector<Bytes>{cfg.Build()});
  model->SetString(0x50, u"USB Audio");
  return model;
}

// One streaming interface: alternate setting 0, then alternate setting `alt` with
// AS_GENERAL and the format type `format` adds.
void Streaming(ConfigBuilder& c, UCHAR number, UCHAR alt, UCHAR link, USHORT tag,
               const std::function<void(ConfigBuilder&)>& format, bool first = true) {
  // Alternate setting 0 carries no stream and may appear once per interface. A second call for the
  // same interface passes false for `first`.
  if (first) c.Interface(number, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1);
  c.Interface(number, alt, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Uac1AsGeneral(link, 1, tag);
  // The callback may do more than write one format type: some cases open a further alternate
  // setting in it. The endpoint below then lands behind the last setting the callback opened, and
  // the earlier one has no endpoint.
  format(c);
  c.AudioEndpoint(number, kEpIsochronous | kEpAdaptive, 200, 1).Uac1IsoEndpointGeneral(0x01);
}

// One offered format flattened for comparison: `bits` is the container size, `valid` the bits used
// in it, and `alt` the alternate setting that FindAlternateSetting returns for it.
struct Format {
  ULONG channels, bits, valid, rate, mask;
  GUID sub;
  UCHAR alt;
  // The order lets the dump test sort its lists. GUID has no ordering of its own, so the subformat
  // takes part through Data1, which is distinct for PCM and the two type III subformats used here.
  bool operator<(const Format& o) const {
    return std::tie(channels, bits, valid, rate, mask, alt, sub.Data1) <
           std::tie(o.channels, o.bits, o.valid, o.rate, o.mask, o.alt, o.sub.Data1);
  }
  // Equality is derived from the order, so the two can't disagree. It also means that a difference
  // in the GUID's tail goes unseen.
  bool operator==(const Format& o) const { return !(*this < o) && !(o < *this); }
};

// Makes a failed comparison readable: stereo 16-bit PCM at 48000 on setting 1 prints as
// 2ch/16(16)/48000/m3/s1/alt1. The stream must return to decimal after the mask and subformat
// because std::hex stays in force, and `alt` is cast since a UCHAR would print as a character.
std::ostream& operator<<(std::ostream& os, const Format& f) {
  return os << f.channels << "ch/" << f.bits << "(" << f.valid << ")/" << f.rate << "/m" << std::hex << f.mask << "/s"
            << f.sub.Data1 << std::dec << "/alt" << int(f.alt);
}

// Runs the walk on a built device and reads its engines back as plain lists of formats and unit
// kinds, which the tests compare with expected lists.
class UsbParseStreamTest : public usb_test::HalUAC10Fixture {
 protected:
  // Plugs the model in and returns the probe's status. highSpeed is handed on separately from the
  // speed the model was built with, so the caller has to keep the two in agreement; the default
  // suits the full-speed devices of AsDevice.
  NTSTATUS Walk(std::unique_ptr<AudioDevice> model, BOOLEAN highSpeed = FALSE) {
    PlugHal(std::move(model), highSpeed);
    return InitHal();
  }
  // A failed lookup is recorded as a test failure but doesn't end the test, so the result can
  // still be null. Formats and UnitKinds check for that.
  CUSBStreamEngine* Engine(ULONG index) {
    PSTREAMENGINE engine = nullptr;
    EXPECT_EQ(uac_->GetStreamEngine(index, &engine), STATUS_SUCCESS);
    return static_cast<CUSBStreamEngine*>(engine);
  }
  // Reads each supported format and feeds it straight back into FindAlternateSetting. The list
  // therefore also proves that whatever the engine offers, it accepts again and can tie to a
  // setting.
  std::vector<Format> Formats(ULONG index) {
    CUSBStreamEngine* engine = Engine(index);
    std::vector<Format> out;
    if (!engine) return out;
    for (ULONG i = 0; i < engine->GetNumOfSupportFormat(); ++i) {
      WAVEFORMATEXTENSIBLE f = {};
      EXPECT_EQ(engine->GetSupportFormat(i, &f), STATUS_SUCCESS);
      // 0xFF is a setting that no expected list uses, so a lookup that writes nothing shows up in
      // the comparison.
      UCHAR alt = 0xFF;
      EXPECT_EQ(engine->FindAlternateSetting(&f.Format, sizeof(f), &alt), STATUS_SUCCESS);
      // The byte rate must equal frames per second times the block size: 48000 Hz in stereo 16-bit
      // is 48000 * 4 = 192000.
      EXPECT_EQ(f.Format.nAvgBytesPerSec, f.Format.nSamplesPerSec * f.Format.nBlockAlign);
      out.push_back({f.Format.nChannels, f.Format.wBitsPerSample, f.Samples.wValidBitsPerSample,
                     f.Format.nSamplesPerSec, f.dwChannelMask, f.SubFormat, alt});
    }
    return out;
  }
  // Lists the unit types in the engine's own order, which is not the order of the signal path, so
  // the tests count kinds instead of checking positions.
  std::vector<ULONG> UnitKinds(ULONG index) {
    std::vector<ULONG> kinds;
    CUSBStreamEngine* engine = Engine(index);
    for (ULONG i = 0; engine && i < engine->GetUnitCount(); ++i) {
      PAUDIOUNIT unit = nullptr;
      EXPECT_EQ(engine->GetUnit(i, &unit), STATUS_SUCCESS);
      kinds.push_back(unit->GetUnitType());
    }
    return kinds;
  }
};

// Expected PCM formats, one per rate in the order given. The container is passed in bytes: Pcm(2,
// 3, 24, {48000}, 0x3, 2) gives one entry with 24-bit containers, 24 valid bits and setting 2.
std::vector<Format> Pcm(ULONG channels, ULONG bytes, ULONG valid, std::vector<ULONG> rates, ULONG mask, UCHAR alt) {
  std::vector<Format> out;
  for (ULONG r : rates) out.push_back({channels, bytes * 8, valid, r, mask, KSDATAFORMAT_SUBTYPE_PCM, alt});
  return out;
}

// Joins the lists without sorting. Most tests compare in order, so the parts must stand in the
// order the engine offers them.
std::vector<Format> Cat(std::vector<std::vector<Format>> parts) {
  std::vector<Format> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The table fixes three rules. A channel count maps to a default mask, such as 0x33 for 4 render
// channels, and 3 channels get none. Mono and stereo capture formats are offered twice, with the
// mask and then with mask 0. A continuous range turns into the table rates inside it; a range
// without one is skipped, but a range reaching to 192000 fails the probe.
TEST_F(UsbParseStreamTest, RatesChannelMasksAndCaptureDuplicates) {
  // `format` writes what follows AS_GENERAL of alternate setting 1. `formats` is compared in
  // order, and only when the probe succeeds.
  struct Case {
    const char* name;
    bool capture;
    std::function<void(ConfigBuilder&)> format;
    NTSTATUS status;
    std::vector<Format> formats;
  } cases[] = {
      {"continuous 44100..48000", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 2, 2, 16, 44100, 48000); }, STATUS_SUCCESS,
       Pcm(2, 2, 16, {44100, 48000}, 0x3, 1)},
      // A continuous range offers the table rates inside it, never one past a bound
      // (the device would refuse it when the stream sets it).
      {"continuous 40000..55010, inside the table", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 2, 2, 16, 40000, 55010); }, STATUS_SUCCESS,
       Pcm(2, 2, 16, {44100, 48000}, 0x3, 1)},
      {"continuous 48000..44100, bounds reversed", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 2, 2, 16, 48000, 44100); }, STATUS_SUCCESS,
       Pcm(2, 2, 16, {44100, 48000}, 0x3, 1)},
      {"continuous 7000..9000, across the table's start", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 1, 2, 16, 7000, 9000); }, STATUS_SUCCESS,
       Pcm(1, 2, 16, {8000}, 0x4, 1)},
      {"continuous 90000..96000, at the table's end", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 2, 2, 16, 90000, 96000); }, STATUS_SUCCESS,
       Pcm(2, 2, 16, {96000}, 0x3, 1)},
      {"continuous 45000..47000 holds no table rate: that setting adds nothing", false,
       [](ConfigBuilder& c) {
         // No table rate lies between 44100 and 48000, so setting 1 yields nothing. Setting 2 is
         // opened by hand inside the callback to show that the walk carries on and still makes a
         // working engine.
         c.Uac1FormatTypeContinuous(1, 2, 2, 16, 45000, 47000);
         c.Interface(1, 2, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Uac1AsGeneral(1, 1, 1);
         c.Uac1FormatType(1, 2, 3, 24, {48000});
       },
       STATUS_SUCCESS, Pcm(2, 3, 24, {48000}, 0x3, 2)},
      {"continuous 1000..7000, below the table", true,
       [](ConfigBuilder& c) {
         // The same idea on the capture side, so the second setting belongs to interface 2 and
         // links to terminal 4. Its single rate is expected twice, with mask 0x3 and with 0.
         c.Uac1FormatTypeContinuous(1, 2, 2, 16, 1000, 7000);
         c.Interface(2, 2, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Uac1AsGeneral(4, 1, 1);
         c.Uac1FormatType(1, 2, 2, 16, {16000});
       },
       STATUS_SUCCESS, Cat({Pcm(2, 2, 16, {16000}, 0x3, 2), Pcm(2, 2, 16, {16000}, 0, 2)})},
      {"continuous 8000..192000, beyond the table", false,
       [](ConfigBuilder& c) { c.Uac1FormatTypeContinuous(1, 2, 2, 16, 8000, 192000); },
       STATUS_INVALID_PARAMETER,
       {}},
      {"stereo capture, two rates", true,
       [](ConfigBuilder& c) {
         // The repeated formats come as a block: both rates with the mask first, then both again
         // with mask 0, not in pairs per rate.
         c.Uac1FormatType(1, 2, 2, 16, {44100, 48000});
       },
       STATUS_SUCCESS, Cat({Pcm(2, 2, 16, {44100, 48000}, 0x3, 1), Pcm(2, 2, 16, {44100, 48000}, 0, 1)})},
      {"mono capture", true, [](ConfigBuilder& c) { c.Uac1FormatType(1, 1, 3, 24, {48000}); }, STATUS_SUCCESS,
       Cat({Pcm(1, 3, 24, {48000}, 0x4, 1), Pcm(1, 3, 24, {48000}, 0, 1)})},
      {"6-channel render", false, [](ConfigBuilder& c) { c.Uac1FormatType(1, 6, 2, 16, {48000}); }, STATUS_SUCCESS,
       Pcm(6, 2, 16, {48000}, 0x3F, 1)},
      {"6-channel capture", true, [](ConfigBuilder& c) { c.Uac1FormatType(1, 6, 2, 16, {48000}); }, STATUS_SUCCESS,
       Pcm(6, 2, 16, {48000}, 0, 1)},
      {"4 and 8 channels render", false,
       [](ConfigBuilder& c) {
         // Two settings with different channel counts share one engine, and each keeps its own
         // mask.
         c.Uac1FormatType(1, 4, 2, 16, {48000});
         c.Interface(1, 2, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Uac1AsGeneral(1, 1, 1);
         c.Uac1FormatType(1, 8, 2, 16, {48000});
       },
       STATUS_SUCCESS, Cat({Pcm(4, 2, 16, {48000}, 0x33, 1), Pcm(8, 2, 16, {48000}, 0x63F, 2)})},
      {"3 channels render", false, [](ConfigBuilder& c) { c.Uac1FormatType(1, 3, 2, 16, {48000}); }, STATUS_SUCCESS,
       Pcm(3, 2, 16, {48000}, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These numbers follow the default units of AsDevice: render links interface 1 to input
    // terminal 1, and capture links interface 2 to output terminal 4.
    const UCHAR number = c.capture ? 2 : 1;
    const UCHAR link = c.capture ? 4 : 1;
    EXPECT_EQ(Walk(AsDevice([&](ConfigBuilder& b) { Streaming(b, number, 1, link, 1, c.format); })), c.status);
    if (NT_SUCCESS(c.status)) {
      ASSERT_EQ(uac_->GetStreamEngineCount(), 1u);
      EXPECT_EQ(Engine(0)->GetEngineType(), c.capture ? STREAM_ENGINE_CAPTURE : STREAM_ENGINE_RENDER);
      EXPECT_EQ(Engine(0)->InterfaceNumber(), number);
      EXPECT_EQ(Formats(0), c.formats);
    } else {
      EXPECT_EQ(uac_->GetStreamEngineCount(), 0u) << "a failed probe releases the engines";
    }
    // Gives each case a new HAL and device. The test framework calls TearDown once more after the
    // test body, so the loop has to end with SetUp and not with TearDown.
    TearDown();
    SetUp();
  }
}

// One type III setting can yield several formats per rate, depending on its format tag. Tag 0x2001
// gives two subformats, while tag 0x1002 is refused although its format type is written the same
// way.
TEST_F(UsbParseStreamTest, TypeThreeFormatsNeedTheirTagBits) {
  ASSERT_EQ(Walk(AsDevice([](ConfigBuilder& b) {
              Streaming(b, 1, 1, 1, 0x2001, [](ConfigBuilder& c) { c.Uac1FormatType(3, 2, 2, 16, {44100, 48000}); });
            })),
            STATUS_SUCCESS);
  // The rates form the outer order and the subformats the inner one, so two rates times two
  // subformats give four entries, all on setting 1.
  const std::vector<Format> expected = {
      {2, 16, 16, 44100, 0x3, kAc3, 1},
      {2, 16, 16, 44100, 0x3, kWmaPro, 1},
      {2, 16, 16, 48000, 0x3, kAc3, 1},
      {2, 16, 16, 48000, 0x3, kWmaPro, 1},
  };
  EXPECT_EQ(Formats(0), expected);
  TearDown();
  SetUp();
  // The refused setting is the only one on the device, so there is nothing to fall back on and the
  // whole probe fails.
  EXPECT_EQ(Walk(AsDevice([](ConfigBuilder& b) {
              Streaming(b, 1, 1, 1, 0x1002, [](ConfigBuilder& c) { c.Uac1FormatType(3, 2, 2, 16, {48000}); });
            })),
            STATUS_UNSUCCESSFUL);
}

// Both settings belong to interface 1 and must end in one engine. The engine has to keep the
// setting number beside each format, as a client asking for 24 bits needs setting 2 and one asking
// for 16 bits needs setting 1.
TEST_F(UsbParseStreamTest, AlternateSettingsSharingOneEngineRememberTheirSetting) {
  ASSERT_EQ(Walk(AsDevice([](ConfigBuilder& b) {
              Streaming(b, 1, 1, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
              Streaming(
                  b, 1, 2, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 3, 24, {48000}); }, false);
            })),
            STATUS_SUCCESS);
  ASSERT_EQ(uac_->GetStreamEngineCount(), 1u);
  EXPECT_EQ(Formats(0), Cat({Pcm(2, 2, 16, {48000}, 0x3, 1), Pcm(2, 3, 24, {48000}, 0x3, 2)}));
}

// Of five settings just number 4 is usable. The others have nine channels, a truncated rate list,
// a vendor class, and a sample size of zero; each must drop out without taking the engine or the
// later settings with it.
TEST_F(UsbParseStreamTest, RefusedFormatsAndVendorSettingsSkipOnlyTheirAlternateSetting) {
  ASSERT_EQ(Walk(AsDevice([](ConfigBuilder& b) {
              Streaming(b, 1, 1, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 9, 2, 16, {48000}); });
              // Two rates claimed, one present.
              Streaming(
                  b, 1, 2, 1, 1,
                  [](ConfigBuilder& c) {
                    c.Raw({11, kDescCsInterface, 0x02, 0x01, 2, 2, 16, 2, 0x80, 0xBB, 0x00});
                  },
                  false);
              // The descriptor has the subtype of a format type, but it stands behind a vendor
              // interface, where that number has no audio meaning. The walk must go by the
              // interface's class before it reads the contents.
              b.Interface(1, 3, 0xFF, 0, 0).Raw({7, kDescCsInterface, 0x02, 0x02, 0x55, 0x66, 0x77});
              Streaming(
                  b, 1, 4, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {44100}); }, false);
              Streaming(
                  b, 1, 5, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 0, 0, {48000}); }, false);
            })),
            STATUS_SUCCESS);
  // The single surviving format also shows that the setting number comes from the interface
  // descriptor: it is 4, not the count of accepted settings.
  EXPECT_EQ(Formats(0), Pcm(2, 2, 16, {44100}, 0x3, 4));
}

// These faults end the whole probe, unlike the refused formats that cost one alternate setting.
// Each case has a single fault and names the status expected for it.
TEST_F(UsbParseStreamTest, MalformedStreamingInterfacesFailTheProbe) {
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> as;
    NTSTATUS status;
  } cases[] = {
      {"format before AS_GENERAL",
       [](ConfigBuilder& b) {
         b.Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Uac1FormatType(1, 2, 2, 16, {48000});
       },
       STATUS_INVALID_PARAMETER},
      {"terminal link names no unit",
       [](ConfigBuilder& b) {
         // The default units have the ids 1 to 4, so link 9 leads nowhere.
         Streaming(b, 1, 1, 9, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
       },
       STATUS_UNSUCCESSFUL},
      {"format type II",
       [](ConfigBuilder& b) {
         Streaming(b, 1, 1, 1, 0x1001, [](ConfigBuilder& c) {
           c.Raw({12, kDescCsInterface, 0x02, 0x02, 0x00, 0x01, 0x00, 0x01, 1, 0x80, 0xBB, 0x00});
         });
       },
       STATUS_INVALID_PARAMETER},
      {"bLength 0",
       [](ConfigBuilder& b) {
         // A walk moves on by each descriptor's length. A length of 0 would keep it on the same
         // descriptor for good, so it has to be refused and not skipped.
         b.Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1).Raw({0, kDescCsInterface, 1});
       },
       STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(AsDevice(c.as)), c.status);
    TearDown();
    SetUp();
  }
}

// A mute is added only when a path has nothing between its two terminals. The test builds one path
// of each kind on the same device, so both outcomes come from a single probe.
TEST_F(UsbParseStreamTest, TwoUnitPathsGetAStreamMuteAndLongerOnesDoNot) {
  // Render IT 1 → OT 2 (two units); capture IT 3 → FU 5 → OT 4.
  ASSERT_EQ(Walk(AsDevice(
                [](ConfigBuilder& b) {
                  Streaming(b, 1, 1, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
                  Streaming(b, 2, 1, 4, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
                },
                [](ConfigBuilder& c) {
                  // Passing own units replaces the defaults, so the render terminals are written
                  // out again next to the capture path with its feature unit.
                  c.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(2, kTermSpeaker, 1);
                  c.Uac1InputTerminal(3, kTermMicrophone, 2, 0x3).Uac1FeatureUnit(5, 3, 1, {0x01, 0x00, 0x00});
                  c.Uac1OutputTerminal(4, kTermUsbStreaming, 5);
                })),
            STATUS_SUCCESS);
  ASSERT_EQ(uac_->GetStreamEngineCount(), 2u);
  // Two terminals plus the inserted mute make three units. The capture engine further down gets to
  // three or more through its feature unit.
  const std::vector<ULONG> render = UnitKinds(0);
  ASSERT_EQ(render.size(), 3u);
  EXPECT_EQ(std::count(render.begin(), render.end(), ULONG(UnitKindMute)), 1);
  // The mute sits between the terminals: the output terminal's source is the mute.
  CUSBStreamEngine* engine = Engine(0);
  // The units are found by kind because their index says nothing about their place on the path;
  // the source ids checked afterwards do.
  PAUDIOUNIT mute = nullptr;
  PAUDIOUNIT output = nullptr;
  PAUDIOUNIT input = nullptr;
  for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
    PAUDIOUNIT unit = nullptr;
    engine->GetUnit(i, &unit);
    if (unit->GetUnitType() == UnitKindMute) mute = unit;
    if (unit->GetUnitType() == UnitKindOutputTerminal) output = unit;
    if (unit->GetUnitType() == UnitKindInputTerminal) input = unit;
  }
  ASSERT_TRUE(mute && output && input);
  // `one` tells GetSourceIds how many ids fit. It is passed by address, so it is set again before
  // the second call.
  ULONG source = 0, one = 1;
  ASSERT_EQ(output->GetSourceIds(&one, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, mute->GetUnitId());
  one = 1;
  ASSERT_EQ(mute->GetSourceIds(&one, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, input->GetUnitId());
  EXPECT_EQ(mute->GetUnitId(), uac_->GetUnitCount() - 1) << "the mute is the HAL's newest unit";

  const std::vector<ULONG> capture = UnitKinds(1);
  // The feature unit may be split into several logical units, so the count is a lower bound. The
  // two checks below make sure that the extra units are not additional terminals.
  EXPECT_GE(capture.size(), 3u);
  EXPECT_EQ(std::count(capture.begin(), capture.end(), ULONG(UnitKindInputTerminal)), 1);
  EXPECT_EQ(std::count(capture.begin(), capture.end(), ULONG(UnitKindOutputTerminal)), 1);
  // Calls the insertion directly through the HAL interface to check that a null engine is refused
  // with a status and not dereferenced.
  PUSBAUDIOHAL face = uac_;
  EXPECT_EQ(face->InsertStreamMute(nullptr), STATUS_INVALID_PARAMETER);
}

// Before Windows Vista a capture path gets a selector in front of its recording
// terminal: after the stream mute on a two-unit path, or after the path's units.
class PreVistaTest : public UsbParseStreamTest {
 protected:
  // The base sets up the fixture first, then the simulated system is made to report 5.1, which is
  // Windows XP. This has to happen before Walk, as the probe decides on the selector while it
  // builds the paths.
  void SetUp() override {
    UsbParseStreamTest::SetUp();
    km::test::SetSystemVersion(5, 1, 2600, 0x05010000);
  }
  void TearDown() override {
    // The simulated version outlives the fixture, so it is put back to a Windows 10 version here.
    // Otherwise tests that run later in the same process would get capture selectors too.
    km::test::SetSystemVersion(10, 0, 19045, 0x0A000008);
    UsbParseStreamTest::TearDown();
  }
  // The unit of `kind` among the engine's, and the id of its first source.
  PAUDIOUNIT Find(ULONG engine, ULONG kind, PULONG source = nullptr) {
    // Takes the first unit of the kind in the engine's order. When there is none, it returns
    // nullptr and leaves `source` untouched, so callers check the pointer before they rely on the
    // id.
    CUSBStreamEngine* e = Engine(engine);
    for (ULONG i = 0; i < e->GetUnitCount(); ++i) {
      PAUDIOUNIT unit = nullptr;
      e->GetUnit(i, &unit);
      if (unit->GetUnitType() != kind) continue;
      ULONG one = 1;
      if (source) unit->GetSourceIds(&one, source);
      return unit;
    }
    return nullptr;
  }
};

// Covers both places where the selector can go in. The links are checked backwards from the output
// terminal, since each unit knows its sources and not its consumers.
TEST_F(PreVistaTest, CapturePathsGetASelectorBeforeTheRecordingTerminal) {
  // Capture A: IT 3 → OT 4 (two units). Capture B: IT 5 → FU 6 → OT 7.
  ASSERT_EQ(Walk(AsDevice(
                [](ConfigBuilder& b) {
                  // Both interfaces link to a USB-streaming output terminal, which makes them
                  // capture engines. The interface number plays no part in the direction: here
                  // number 1 records.
                  Streaming(b, 1, 1, 4, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
                  Streaming(b, 2, 1, 7, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
                },
                [](ConfigBuilder& c) {
                  c.Uac1InputTerminal(3, kTermMicrophone, 2, 0x3).Uac1OutputTerminal(4, kTermUsbStreaming, 3);
                  c.Uac1InputTerminal(5, kTermLineConnector, 2, 0x3).Uac1FeatureUnit(6, 5, 1, {0x01, 0x00, 0x00});
                  c.Uac1OutputTerminal(7, kTermUsbStreaming, 6);
                })),
            STATUS_SUCCESS);
  ASSERT_EQ(uac_->GetStreamEngineCount(), 2u);
  ULONG terminalSource = 0, selectorSource = 0, muteSource = 0;
  // A: input terminal → stream mute → selector → output terminal.
  ASSERT_NE(Find(0, UnitKindOutputTerminal, &terminalSource), nullptr);
  PAUDIOUNIT selector = Find(0, UnitKindSelector, &selectorSource);
  PAUDIOUNIT mute = Find(0, UnitKindMute, &muteSource);
  PAUDIOUNIT input = Find(0, UnitKindInputTerminal);
  ASSERT_TRUE(selector && mute && input);
  // Two terminals, the stream mute and the selector.
  EXPECT_EQ(Engine(0)->GetUnitCount(), 4u);
  EXPECT_EQ(terminalSource, selector->GetUnitId());
  EXPECT_EQ(selectorSource, mute->GetUnitId());
  EXPECT_EQ(muteSource, input->GetUnitId());
  // The mute is created first and the selector straight after it, so their ids are consecutive.
  EXPECT_EQ(selector->GetUnitId(), mute->GetUnitId() + 1);
  // B: the feature unit's last unit → selector → output terminal.
  ASSERT_NE(Find(1, UnitKindOutputTerminal, &terminalSource), nullptr);
  // The variables are used again for engine 1. This path has a feature unit and so gets no stream
  // mute, and the selector's source must come from the path's own units.
  selector = Find(1, UnitKindSelector, &selectorSource);
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(terminalSource, selector->GetUnitId());
  EXPECT_NE(selectorSource, selector->GetUnitId());
  PAUDIOUNIT before = nullptr;
  // The id is resolved through the HAL to prove that it names a real unit. The selector must not
  // be fed by the output terminal, which would close the path into a loop.
  ASSERT_EQ(uac_->FindUnitById(selectorSource, &before), STATUS_SUCCESS);
  EXPECT_NE(before->GetUnitType(), ULONG(UnitKindOutputTerminal));
}

// A render engine is not a single chain: the walk follows every branch from the input terminal.
// The units here give it two branches to take, one to leave out because it has another source, and
// one to leave out because it leads back to the host.
TEST_F(UsbParseStreamTest, RenderPathsFollowEveryOutputTheStreamReaches) {
  // IT 1 (streaming) feeds OT 2 directly and OT 6 through FU 5; IT 3 feeds OT 7 only.
  // OT 8 records what FU 5 carries back to the host: a USB-streaming output, which
  // no render path ends in.
  ASSERT_EQ(Walk(AsDevice(
                [](ConfigBuilder& b) {
                  Streaming(b, 1, 1, 1, 1, [](ConfigBuilder& c) { c.Uac1FormatType(1, 2, 2, 16, {48000}); });
                },
                [](ConfigBuilder& c) {
                  c.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(2, kTermSpeaker, 1);
                  c.Uac1FeatureUnit(5, 1, 1, {0x01, 0x00, 0x00}).Uac1OutputTerminal(6, kTermHeadphones, 5);
                  c.Uac1InputTerminal(3, kTermLineConnector, 2, 0x3).Uac1OutputTerminal(7, kTermSpeaker, 3);
                  c.Uac1OutputTerminal(8, kTermUsbStreaming, 5);
                })),
            STATUS_SUCCESS);
  // Output terminals 2 and 6 are reached; 7 hangs on input 3 and 8 is USB streaming. Input 1 feeds
  // both branches and must still be listed once.
  const std::vector<ULONG> kinds = UnitKinds(0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ULONG(UnitKindOutputTerminal)), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ULONG(UnitKindInputTerminal)), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ULONG(UnitKindMute)), 1) << "the feature unit's mute";
}

// Checks the ready-made headset model from end to end: a stereo render engine and a mono capture
// engine. The capture formats appear twice, with mask 0x4 and with 0.
TEST_F(UsbParseStreamTest, ReferenceHeadset) {
  auto model = MakeUac1Headset();
  // AsDevice sets the same string on its own models; a model made elsewhere needs it set by hand.
  model->SetString(0x50, u"USB Audio");
  ASSERT_EQ(Walk(std::move(model)), STATUS_SUCCESS);
  ASSERT_EQ(uac_->GetStreamEngineCount(), 2u);
  EXPECT_EQ(Engine(0)->GetEngineType(), STREAM_ENGINE_RENDER);
  EXPECT_EQ(Formats(0), Pcm(2, 2, 16, {44100, 48000}, 0x3, 1));
  EXPECT_EQ(Engine(1)->GetEngineType(), STREAM_ENGINE_CAPTURE);
  EXPECT_EQ(Formats(1), Cat({Pcm(1, 2, 16, {44100, 48000}, 0x4, 1), Pcm(1, 2, 16, {44100, 48000}, 0, 1)}));
  // IT → FU (mute, volume) → OT: no stream mute is added.
  for (ULONG e = 0; e < 2; ++e) {
    const auto kinds = UnitKinds(e);
    EXPECT_GT(kinds.size(), 2u);
  }
}

// ---------------------------------------------------------------------------
// The real devices' descriptor dumps.

struct DumpEngine {
  // The position in DumpCase::engines is the engine index in the HAL, so the entries must stand in
  // the order in which the walk makes the engines.
  ULONG type;
  ULONG interfaceNumber;
  std::vector<Format> formats;
};

// One device: `name` is the stem of its two dump files, and highSpeed picks both the model's speed
// and the flag given to Walk.
struct DumpCase {
  const char* name;
  NTSTATUS status;
  bool highSpeed;
  std::vector<DumpEngine> engines;
  UCHAR probeAlt;  // an alternate setting whose packets per millisecond are checked
  ULONG packets;
};

// Expected capture formats, following the rule that mono and stereo are offered a second time
// without a mask. Capture(1, 2, 16, {8000}, 1) gives two entries, with masks 0x4 and 0, while six
// channels give one with mask 0.
std::vector<Format> Capture(ULONG channels, ULONG bytes, ULONG valid, std::vector<ULONG> rates, UCHAR alt) {
  const ULONG mask = channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0);
  auto out = Pcm(channels, bytes, valid, rates, mask, alt);
  if (channels < 4) {
    auto again = Pcm(channels, bytes, valid, rates, 0, alt);
    out.insert(out.end(), again.begin(), again.end());
  }
  return out;
}

// Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty result and no
// error, so the caller has to check the size.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares real descriptors with hand-written expectations, so it exercises layouts that the built
// configurations above don't have. It is skipped where the dumps are not available.
TEST_F(UsbParseStreamTest, EveryUac1DeviceOfTheDumpsWalksToItsEnginesAndFormats) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  // Rate lists that several entries use; the capture and render sides of one device can differ in
  // their rates.
  const std::vector<ULONG> fiioCapture = {8000, 16000, 32000, 44100, 48000, 96000};
  const std::vector<ULONG> fiioRender = {32000, 44100, 48000, 96000};
  const std::vector<ULONG> g633 = {8000, 16000, 24000, 32000, 44100, 48000};
  const DumpCase cases[] = {
      {"uac1-allenheath-xone43c-0x22f0-0x000f",
       STATUS_SUCCESS,
       true,
       {{STREAM_ENGINE_RENDER, 1, Pcm(2, 3, 24, {48000}, 0x3, 1)},
        {STREAM_ENGINE_CAPTURE, 2, Capture(2, 3, 24, {48000}, 1)}},
       1,
       1},
      {"uac1-fiio-digihug-0x1852-0x7022",
       STATUS_SUCCESS,
       false,
       {{STREAM_ENGINE_CAPTURE, 2,
         Cat({Pcm(2, 2, 16, fiioCapture, 0x3, 1), Pcm(2, 2, 16, fiioCapture, 0, 1), Pcm(2, 3, 24, fiioCapture, 0x3, 2),
              Pcm(2, 3, 24, fiioCapture, 0, 2)})},
        {STREAM_ENGINE_RENDER, 3,
         Cat({Pcm(2, 2, 16, fiioRender, 0x3, 1),
              Pcm(2, 3, 24, fiioRender, 0x3, 2),
              {{2, 16, 16, 48000, 0x3, kAc3, 3}, {2, 16, 16, 48000, 0x3, kWmaPro, 3}}})}},
       1,
       1},
      // Feature unit 2 has only a delay control: it is transparent, and the line
      // input reaches the mixer through it.
      {"uac1-hercules-dj-console-0x06f8-0xb000",
       STATUS_SUCCESS,
       false,
       {{STREAM_ENGINE_RENDER, 7, Pcm(6, 2, 16, {48000}, 0x3F, 1)},
        {STREAM_ENGINE_CAPTURE, 8, Capture(2, 2, 16, {48000}, 1)}},
       1,
       1},
      {"uac1-logitech-g633-0x046d-0x0a5c",
       STATUS_SUCCESS,
       false,
       {{STREAM_ENGINE_CAPTURE, 1, Capture(1, 2, 16, g633, 1)},
        {STREAM_ENGINE_RENDER, 2, Pcm(2, 2, 16, {8000, 16000, 24000, 32000, 44100, 48000, 96000}, 0x3, 1)}},
       1,
       1},
      {"uac1-razer-kraken-x-0x1532-0x0526",
       STATUS_SUCCESS,
       false,
       {{STREAM_ENGINE_CAPTURE, 1, Capture(2, 2, 16, {24000, 32000, 44100, 48000}, 1)},
        {STREAM_ENGINE_RENDER, 2, Pcm(2, 2, 16, {8000, 16000, 24000, 32000, 44100, 48000}, 0x3, 1)}},
       1,
       1},
      {"uac1-sony-dualsense-0x054c-0x0ce6",
       STATUS_SUCCESS,
       true,
       {{STREAM_ENGINE_RENDER, 1, Pcm(4, 2, 16, {48000}, 0x33, 1)},
        {STREAM_ENGINE_CAPTURE, 2, Capture(2, 2, 16, {48000}, 1)}},
       1,
       1},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = usbtest::DescriptorDumps();
    Bytes device = ReadFile(folder / (std::string(c.name) + ".dev.bin"));
    Bytes config = ReadFile(folder / (std::string(c.name) + ".cfg.bin"));
    // A USB device descriptor is 18 bytes long. With the check on the configuration this catches a
    // missing or cut file before it could pass for a failure of the walk.
    ASSERT_EQ(device.size(), 18u);
    ASSERT_FALSE(config.empty());
    auto model =
        MakeFromDescriptors(c.highSpeed ? platform::usb::Speed::kHigh : platform::usb::Speed::kFull, device, {config});
    model->SetString(0x50, u"USB Audio");
    // Empties the trace first, so that the messages printed on a mismatch belong to this device's
    // walk.
    km::test::ClearTraceRecords();
    const NTSTATUS walked = Walk(std::move(model), c.highSpeed ? TRUE : FALSE);
    // The trace is reported before the assertion below ends the test, since it tells which
    // function of the walk gave up and why.
    if (walked != c.status) {
      for (const auto& r : km::test::TraceRecords()) ADD_FAILURE() << r.function << ": " << r.message;
    }
    ASSERT_EQ(walked, c.status);
    if (!NT_SUCCESS(walked)) {
      TearDown();
      SetUp();
      continue;
    }
    ASSERT_EQ(uac_->GetStreamEngineCount(), c.engines.size());
    for (ULONG e = 0; e < c.engines.size(); ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(Engine(e)->GetEngineType(), c.engines[e].type);
      EXPECT_EQ(Engine(e)->InterfaceNumber(), c.engines[e].interfaceNumber);
      auto got = Formats(e);
      auto want = c.engines[e].formats;
      // Both lists are sorted, so for real devices the set of formats counts and not the order
      // they are offered in. Duplicates still matter, because sorting doesn't merge them.
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      EXPECT_GE(Engine(e)->GetUnitCount(), 2u);
    }
    // Looks at engine 0 only, on the setting that the table names for it.
    EXPECT_EQ(Engine(0)->GetPacketsPerMillisecond(c.probeAlt), c.packets);
    // After the probe the HAL must hold no reference on the device object. This is checked while
    // the HAL still exists, because tearing it down could hide a reference that the walk left
    // behind.
    EXPECT_EQ(Dev().References(), 0);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace usbparse_stream_test
