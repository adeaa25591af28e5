// The Birch hardware abstraction against the simulated Birch controller: the
// configuration rewrite (golden shapes for the switches, full golden bytes for the
// defaults, descriptors it must leave alone), the device table, the chip id reads, the
// chip registers and their shadow (also written from two threads at once), the
// restore, the button thread on the virtual clock and the stream control object.
#include "HalBirch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "HalUAC10Fixture.h"
#include "USBStreamCapture.h"
#include "USBStreamVariants.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "usbdevices/birch_device.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
namespace clk = platform::clock;

// ---------------------------------------------------------------------------
// The rewrite on its own

// The descriptor as a line of tokens: "IT1" (input terminal 1), "MU12(1,9,11)" (mixer
// and its sources), "SU17(8,15)", "OT7<8" (output terminal and its source), "FU13/14"
// (feature unit 13, 14 bytes long), "A5@96000" (streaming setting and its first rate),
// "R" for the recording interface's settings.
std::string Shape(const Bytes& d) {
  std::string out;
  auto add = [&](const std::string& t) { out += (out.empty() ? "" : " ") + t; };
  std::size_t i = 0;
  int iface = -1;
  // Stops at a length byte below 2 or at a descriptor that would run past the buffer, so broken
  // bytes give a shortened shape rather than an endless loop or a read beyond the end.
  while (i + 2 <= d.size() && d[i] >= 2 && i + d[i] <= d.size()) {
    const std::uint8_t* p = d.data() + i;
    // An interface descriptor decides how the class-specific ones after it are read: interface 0
    // is audio control, 1 is playback, and 2 adds a single token for its setting 0.
    if (p[1] == 0x04) {
      iface = p[2];
      if (iface == 1) add("A" + std::to_string(p[3]));
      if (iface == 2 && p[3] == 0) add("R");
    } else if (p[1] == 0x24 && iface == 0) {
      const std::string id = std::to_string(p[3]);
      switch (p[2]) {
        case 2:
          // The channel count is shown only when it is not 2, so a stereo terminal is "IT5" and
          // the eight-channel stream "IT1x8".
          add("IT" + id + (p[7] != 2 ? "x" + std::to_string(p[7]) : ""));
          break;
        case 3:
          add("OT" + id + "<" + std::to_string(p[7]));
          break;
        case 4: {
          std::string t = "MU" + id + "(";
          for (int k = 0; k < p[4]; ++k) t += (k ? "," : "") + std::to_string(p[5 + k]);
          // The length is part of the token because it depends on the channel counts: 10 bytes,
          // one per source and one bit per input and output channel pair. Sources of 8, 2 and 2
          // channels into 8 outputs need 96 bits, or 12 bytes, hence 10 + 3 + 12 = 25; with six
          // playback channels it is 60 bits, 8 bytes and a length of 21.
          add(t + ")/" + std::to_string(p[0]));
          break;
        }
        case 5: {
          std::string t = "SU" + id + "(";
          for (int k = 0; k < p[4]; ++k) t += (k ? "," : "") + std::to_string(p[5 + k]);
          add(t + ")");
          break;
        }
        case 6:
          // Ten bytes is the stereo feature unit with one control byte each for master, left and
          // right: 7 + 3. Unit 13 has 7 + 9 = 16 for eight channels and 7 + 7 = 14 for six. Only
          // its source is shown, since it moves from mixer 12 to terminal 1 when the mixer goes.
          add("FU" + id + (p[0] != 10 ? "/" + std::to_string(p[0]) : "") + (id == "13" ? "<" + std::to_string(p[4]) : ""));
          break;
        default:
          break;
      }
    } else if (p[1] == 0x24 && iface == 1 && p[2] == 2) {
      // Appended without a space so that the rate sticks to the setting's token. Settings with two
      // rates get no suffix. The rate is three bytes, low byte first: 0x00, 0x77, 0x01 is 96000.
      if (p[7] == 1) out += "@" + std::to_string(p[8] | (p[9] << 8) | (p[10] << 16));
    }
    i += d[i];
  }
  return out;
}

// Both wTotalLength fields agree with the descriptors that are there.
void ExpectLengthsHold(const Bytes& d) {
  // The audio-control header starts at offset 18, behind the 9-byte configuration and 9-byte
  // interface descriptors, and ends at 28; the fixed offsets below need those bytes.
  ASSERT_GE(d.size(), 28u);
  const std::size_t total = d[2] | (d[3] << 8);
  std::size_t walked = 0;
  std::size_t controlEnd = 0;
  while (walked < total && walked < d.size() && d[walked] >= 2) {
    // The first interface descriptor behind the header ends the audio-control part. The header's
    // own total counts from the header, so 18 is taken off before the comparison.
    if (walked > 18 && controlEnd == 0 && d[walked + 1] == 0x04) controlEnd = walked;
    walked += d[walked];
  }
  EXPECT_EQ(walked, total) << "descriptors chain exactly to wTotalLength";
  EXPECT_EQ(static_cast<std::size_t>(d[18 + 5] | (d[18 + 6] << 8)), controlEnd - 18)
      << "the header's wTotalLength covers the audio-control descriptors";
}

// The outcome of one rewrite: the returned status and the buffer as the call left it.
struct Rewritten {
  NTSTATUS status;
  Bytes bytes;  // cut to the new wTotalLength on success
};

Rewritten Rewrite(Bytes source, BIRCH_FEATURE_SWITCHES s) {
  Bytes before = source;
  const NTSTATUS status = RewriteConfigurationDescriptor(source.data(), static_cast<ULONG>(source.size()), &s);
  // The rewrite works in place and may leave a shorter descriptor, so the buffer is cut to the
  // total length now stored in bytes 2 and 3. On failure it keeps its full size, which lets a
  // caller see that nothing changed.
  if (NT_SUCCESS(status)) source.resize(source[2] | (source[3] << 8));
  return {status, source};
}

// Starts from the defaults, sets the switches named in the first list and then clears those in the
// second, so a name in both ends up cleared. Names are compared with the switch table's rows; one
// that matches no row changes nothing, so a misspelt name shows only as an unexpected shape.
BIRCH_FEATURE_SWITCHES With(std::initializer_list<const char16_t*> set, std::initializer_list<const char16_t*> clear = {}) {
  BIRCH_FEATURE_SWITCHES s = BirchDefaultSwitches();
  for (ULONG i = 0; i < BIRCH_SWITCH_COUNT; ++i) {
    const BIRCH_SWITCH_ROW& row = BirchSwitchRows()[i];
    for (auto* name : set)
      if (std::u16string(row.Name) == name) s.*(row.Field) = 1;
    for (auto* name : clear)
      if (std::u16string(row.Name) == name) s.*(row.Field) = 0;
  }
  return s;
}

const std::string kPlayback8 = "A0 A1 A2 A3 A4 A5@96000";

// The label becomes part of the test's name, so it must be unique and made of letters and digits
// only.
struct ShapeCase {
  const char* label;
  BIRCH_FEATURE_SWITCHES switches;
  std::string shape;
};

// The Part's edge cases and each switch alone (from the defaults, where stereo mix is
// already off).
const std::vector<ShapeCase>& ShapeCases() {
  // Built on the first call and then shared. The defaults must stay first, because the probe test
  // takes element 0 as the shape of an untouched configuration. Some cases show blocks vanishing
  // as well as shrinking: with both listen units off, mixer 12 has only the playback stream left
  // and goes, so unit 13 is fed from terminal 1; with stereo mix as the only recording source,
  // selector 17 goes and terminal 7 is fed from unit 2; with no input terminal, the recording
  // terminal and interface go too.
  static const std::vector<ShapeCase> cases = {
      {"Defaults", With({}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 +
           " R"},
      {"StereoMixOn", With({}, {u"DisableStereoMixRecUnit"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 MU14(12)/13 OT7<17 SU17(8,15,16,2) IT6 FU15 FU11 IT4 FU2 "
       "FU16 " + kPlayback8 + " R"},
      {"SixChannels", With({u"Disable8ChOutSupported"}),
       "IT1x6 IT5 FU8 FU9 MU12(1,9,11)/21 FU13/14<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 A0 A2 A3 A4 "
       "A5@96000 R"},
      {"MicTerminal", With({u"DisableMicInTerminal"}),
       "IT1x8 MU12(1,11)/22 FU13/16<12 OT3<13 OT7<17 SU17(15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 + " R"},
      {"OnlyStereoMixRecords",
       With({u"DisableMicInRecUnit", u"DisableLineInRecUnit", u"DisableSpdifInTerminal"}, {u"DisableStereoMixRecUnit"}),
       "IT1x8 IT5 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 MU14(12)/13 OT7<2 IT6 FU11 FU2 " + kPlayback8 + " R"},
      {"MicListen", With({u"DisableMicInAAUnit"}),
       "IT1x8 IT5 FU8 MU12(1,11)/22 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 + " R"},
      {"LineListen", With({u"DisableLineInAAUnit"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9)/22 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 IT4 FU16 " + kPlayback8 + " R"},
      {"BothListen", With({u"DisableMicInAAUnit", u"DisableLineInAAUnit"}),
       "IT1x8 IT5 FU8 FU13/16<1 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 IT4 FU16 " + kPlayback8 + " R"},
      {"MicRec", With({u"DisableMicInRecUnit"}),
       "IT1x8 IT5 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 + " R"},
      {"LineRec", With({u"DisableLineInRecUnit"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,16) IT6 FU11 IT4 FU16 " + kPlayback8 + " R"},
      {"LineTerminal", With({u"DisableLineInTerminal"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9)/22 FU13/16<12 OT3<13 OT7<17 SU17(8,16) IT4 FU16 " + kPlayback8 + " R"},
      {"SpdifTerminal", With({u"DisableSpdifInTerminal"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15) IT6 FU15 FU11 " + kPlayback8 + " R"},
      {"HPOutOff", With({}, {u"SupportHPOut"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 +
           " R"},
      {"SpdifOutOff", With({}, {u"SupportSpdifOut"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 " + kPlayback8 +
           " R"},
      {"TwoChannels", With({u"Disable2ChOutSupported"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 A0 A1 A3 A4 "
       "A5@96000 R"},
      {"FourChannels", With({u"Disable4ChOutSupported"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 A0 A1 A2 A4 "
       "A5@96000 R"},
      {"SixChannelSetting", With({u"Disable6ChOutSupported"}),
       "IT1x8 IT5 FU8 FU9 MU12(1,9,11)/25 FU13/16<12 OT3<13 OT7<17 SU17(8,15,16) IT6 FU15 FU11 IT4 FU16 A0 A1 A2 A3 "
       "A5@96000 R"},
      {"NoInputs", With({u"DisableMicInTerminal", u"DisableLineInTerminal", u"DisableSpdifInTerminal"}),
       "IT1x8 FU13/16<1 OT3<13 " + kPlayback8},
      // A microphone terminal whose recording unit is off and nothing else counted: the
      // recording terminal keeps the source byte it had.
      {"NoCountedSource",
       With({u"DisableMicInRecUnit", u"DisableLineInTerminal", u"DisableSpdifInTerminal"}),
       "IT1x8 IT5 FU9 MU12(1,9)/22 FU13/16<12 OT3<13 OT7<17 " + kPlayback8 + " R"},
  };
  return cases;
}

class BirchRewrite : public ::testing::TestWithParam<ShapeCase> {};

// Runs every shape case on a fresh copy of the controller's configuration. The shape shows which
// blocks and links remain, and the length check catches a total that was not updated after blocks
// were removed.
TEST_P(BirchRewrite, GivesTheShapeWithBothLengthsFixed) {
  const ShapeCase& c = GetParam();
  const Rewritten r = Rewrite(BirchConfiguration(), c.switches);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(Shape(r.bytes), c.shape);
  ExpectLengthsHold(r.bytes);
}

// Uses each case's label as the test name, so a failure names the switch combination.
INSTANTIATE_TEST_SUITE_P(Cases, BirchRewrite, ::testing::ValuesIn(ShapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.label; });

TEST(BirchRewriteBytes, TheDefaultsGiveTheseBytes) {
  // Built independently: the controller's blocks without the stereo-mix pair, the
  // generated mixer as zero controls, and the single-rate setting at 96 kHz.
  ConfigBuilder b(1, 0x80, 50);
  // The order is the one the rewrite leaves, not ascending by id: unit 8 comes before 9 and 12,
  // and selector 17 before terminal 6. The mixer gets 12 zero bytes for its 12 input and 8 output
  // channels.
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1, 2})
      .Uac1InputTerminal(1, kTermUsbStreaming, 8, 0x063F)
      .Uac1InputTerminal(5, kTermMicrophone, 2, 0x0003)
      .Uac1FeatureUnit(8, 5, 1, {0x03, 0x00, 0x00})
      .Uac1FeatureUnit(9, 5, 1, {0x03, 0x00, 0x00})
      .Uac1MixerUnit(12, {1, 9, 11}, 8, 0x063F, Bytes(12, 0))
      .Uac1FeatureUnit(13, 12, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
      .Uac1OutputTerminal(3, kTermSpeaker, 13)
      .Uac1OutputTerminal(7, kTermUsbStreaming, 17)
      .Uac1SelectorUnit(17, {8, 15, 16})
      .Uac1InputTerminal(6, kTermLineConnector, 2, 0x0003)
      .Uac1FeatureUnit(15, 6, 1, {0x03, 0x00, 0x00})
      .Uac1FeatureUnit(11, 6, 1, {0x03, 0x00, 0x00})
      .Uac1InputTerminal(4, kTermSpdif, 2, 0x0003)
      .Uac1FeatureUnit(16, 4, 1, {0x03, 0x00, 0x00});
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0);
  // Adds one playback setting with 16-bit samples. Only the setting number, channel count, rates
  // and packet size differ between the five.
  auto setting = [&](std::uint8_t alt, std::uint8_t channels, std::vector<std::uint32_t> rates, std::uint16_t packet) {
    b.Interface(1, alt, kClassAudio, kSubclassAudioStreaming, 0)
        .Uac1AsGeneral(1, 1, 0x0001)
        .Uac1FormatType(kFormatTypeI, channels, 2, 16, rates)
        .AudioEndpoint(0x01, kEpIsochronous | kEpAdaptive, packet, 1)
        .Uac1IsoEndpointGeneral(0x01);
  };
  // A packet holds one millisecond plus one spare frame: 49 frames at 48 kHz, each of 8 channels
  // with 2 bytes, give 784 bytes.
  setting(1, 8, {44100, 48000}, 49 * 16);
  setting(2, 2, {44100, 48000}, 49 * 4);
  setting(3, 4, {44100, 48000}, 49 * 8);
  setting(4, 6, {44100, 48000}, 49 * 12);
  setting(5, 2, {96000}, 45 * 4);  // the source's packet size, for 44.1 kHz, is kept
  b.Interface(2, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(7, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(0x82, kEpIsochronous | kEpAsync, 196, 1)
      .Uac1IsoEndpointGeneral(0x01);
  Bytes expected = b.OverrideNumInterfaces(3).Build();
  const Rewritten r = Rewrite(BirchConfiguration(), BirchDefaultSwitches());
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  // Compares every byte, so it also catches fields the shape leaves out, such as control bitmaps,
  // packet sizes and endpoint attributes.
  EXPECT_EQ(r.bytes, expected);
  // Of the 509 source bytes, the stereo mix takes away its 13-byte mixer, its 10-byte feature unit
  // and one source byte of the selector, which leaves 485.
  EXPECT_EQ(r.bytes.size(), 509u - 13 - 10 - 1) << "no stereo mix pair, a selector of three";
}

TEST(BirchRewriteBytes, TheSourceIsExactly509BytesInTheLayout) {
  const Bytes source = BirchConfiguration();
  // Guards the test data: the rewrite tests mean something only if the simulated controller's
  // descriptor is accepted by the layout check.
  EXPECT_EQ(source.size(), birch::kConfigurationBytes);
  EXPECT_TRUE(BirchConfigurationHasLayout(source.data(), static_cast<ULONG>(source.size())));
}

TEST(BirchRewriteBytes, EightAndSixChannelsOffTogetherAreRefusedWithTheDescriptorUntouched) {
  Bytes source = BirchConfiguration();
  const Bytes before = source;
  // Each of these switches is accepted alone in the shape cases; only the pair is refused. The
  // status is STATUS_UNSUCCESSFUL, not the STATUS_NOT_SUPPORTED given for a foreign layout, so the
  // two reasons can be told apart.
  BIRCH_FEATURE_SWITCHES s = With({u"Disable8ChOutSupported", u"Disable6ChOutSupported"});
  EXPECT_EQ(RewriteConfigurationDescriptor(source.data(), static_cast<ULONG>(source.size()), &s), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(source, before);
}

TEST(BirchRewriteBytes, AFailedWorkBufferLeavesTheDescriptorUntouched) {
  Bytes source = BirchConfiguration();
  const Bytes before = source;
  BIRCH_FEATURE_SWITCHES s = BirchDefaultSwitches();
  // Makes allocations with the Birch tag fail. The setting is global to the simulated kernel, so
  // it is lifted right after the call or later tests would fail too.
  km::test::FailTag(TAG_BIRCH);
  EXPECT_EQ(RewriteConfigurationDescriptor(source.data(), static_cast<ULONG>(source.size()), &s), STATUS_UNSUCCESSFUL);
  km::test::FailTag(TAG_BIRCH, false);
  EXPECT_EQ(source, before);
}

// Descriptors of another layout are left as they are (and not read past their end).
TEST(BirchRewriteBytes, ShortForeignAndShiftedDescriptorsAreLeftAlone) {
  struct Case {
    const char* label;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"family configuration", FamilyUac1Configuration(kTermHeadphones)});
  // Shortened by one byte with its total length corrected to 508 (0x01FC), so only the size itself
  // gives it away as another layout.
  Bytes cut = BirchConfiguration();
  cut.resize(508);
  cut[2] = static_cast<std::uint8_t>(508);
  cut[3] = static_cast<std::uint8_t>(508 >> 8);
  cases.push_back({"508 bytes", cut});
  Bytes claims = BirchConfiguration();
  claims.resize(508);  // wTotalLength still says 509
  cases.push_back({"wTotalLength past the buffer", claims});
  // Offset 40 is the second terminal: 28 bytes up to the end of the header and 12 for terminal 1.
  // The lengths still chain, so the subtype must be compared.
  Bytes shifted = BirchConfiguration();
  shifted[40 + 2] = 0x03;  // the microphone terminal's subtype
  cases.push_back({"subtype changed", shifted});
  Bytes typed = BirchConfiguration();
  typed[365 + 1] = 0x05;  // a playback setting's interface descriptor
  cases.push_back({"type changed", typed});
  // The two inserted bytes form a well-formed small descriptor, so the chain still walks but no
  // later block is at its expected offset. Cutting back to 509 keeps the buffer as long as the
  // total length says.
  Bytes moved = BirchConfiguration();
  moved.insert(moved.begin() + 28, {0x02, 0x24});  // every block behind shifted by 2
  moved.resize(509);
  cases.push_back({"blocks shifted", moved});
  const Bytes whole = BirchConfiguration();
  cases.push_back({"short", Bytes(whole.begin(), whole.begin() + 100)});
  // A walk that advances by this length would never move on, so the check has to reject it instead
  // of looping.
  Bytes empty = BirchConfiguration();
  empty[454 + 9] = 0;  // inside the recording stream's block: a descriptor of length 0
  cases.push_back({"zero-length descriptor inside a block", empty});
  // The block still starts where it should, so a check of the block starts alone would accept it.
  Bytes across = BirchConfiguration();
  across[227 + 9] = 60;  // the 8-channel setting's second descriptor runs into the next block
  cases.push_back({"descriptor across a block's end", across});
  for (const Case& c : cases) {
    // Works on a copy so that the bytes can be compared with the original afterwards; a refusal
    // must not leave a half-rewritten descriptor.
    Bytes buffer = c.bytes;
    BIRCH_FEATURE_SWITCHES s = BirchDefaultSwitches();
    EXPECT_EQ(RewriteConfigurationDescriptor(buffer.data(), static_cast<ULONG>(buffer.size()), &s),
              STATUS_NOT_SUPPORTED)
        << c.label;
    EXPECT_EQ(buffer, c.bytes) << c.label;
  }
}

// ---------------------------------------------------------------------------
// The device table

struct RowCase {
  const char* label;
  USHORT vendor;
  USHORT product;
  // Whether the chip id counts as matching; the same vendor and product can get different results
  // for TRUE and FALSE.
  BOOLEAN chip;
  // Only differences from the defaults are listed, so a switch named in neither list must keep its
  // default.
  std::vector<const char16_t*> set;    // switches set after the table (from the defaults)
  std::vector<const char16_t*> clear;  // switches cleared
  ULONG flags;
  USHORT register1;
  BOOLEAN thread;
};

// Covers listed products, listed products with another chip, and unlisted ones. The pairs show how
// the chip counts: 0x0D8C/0x0053 gets its own row only with a matching chip and otherwise the
// plain defaults, while 0x28DA/0x268E gets its row without a match. An unlisted product with a
// matching chip loses just the eight-channel setting, and so does a listed vendor with an unlisted
// product.
const RowCase kRows[] = {
    {"ButtonProduct", 0x1E7D, 0x3750, TRUE,
     {u"DisableSpdifInTerminal", u"Disable4ChOutSupported", u"Disable8ChOutSupported", u"DisableLineInRecUnit"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3E0084, 0x3032, TRUE},
    {"ButtonProductOtherChip", 0x1E7D, 0x3750, FALSE, {}, {}, 0x3FE08F, 0x3002, FALSE},
    {"Product001C", 0x5131, 0x001C, TRUE,
     {u"DisableSpdifInTerminal", u"Disable2ChOutSupported", u"Disable4ChOutSupported", u"Disable8ChOutSupported"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0, 0x3002, FALSE},
    {"Product268E", 0x28DA, 0x268E, FALSE, {u"DisableLineInTerminal", u"DisableSpdifInTerminal"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3E09F, 0x3002, FALSE},
    {"Product0163", 0x0D8C, 0x0163, TRUE, {u"DisableLineInTerminal", u"DisableSpdifInTerminal"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3FE08F, 0x3002, FALSE},
    {"Product0053", 0x0D8C, 0x0053, TRUE,
     {u"DisableLineInTerminal", u"DisableSpdifInTerminal", u"Disable8ChOutSupported"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3FE08F, 0x3002, FALSE},
    {"Product0053OtherChip", 0x0D8C, 0x0053, FALSE, {}, {}, 0x3FE08F, 0x3002, FALSE},
    {"Product0078", 0x0D8C, 0x0078, TRUE,
     {u"DisableLineInTerminal", u"DisableSpdifInTerminal", u"Disable8ChOutSupported"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3FE08F, 0x3002, FALSE},
    {"Product0078OtherChip", 0x0D8C, 0x0078, FALSE, {}, {}, 0x3FE08F, 0x3002, FALSE},
    {"Product0110", 0x0A1B, 0x0110, FALSE,
     {u"DisableLineInTerminal", u"DisableSpdifInTerminal", u"Disable8ChOutSupported"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3FE08F, 0x3002, FALSE},
    {"Product0160KeepsEightChannels", 0x0A6A, 0x0160, TRUE, {u"DisableLineInTerminal", u"DisableSpdifInTerminal"},
     {u"SupportHPOut", u"SupportSpdifOut"}, 0x3FE08F, 0x3002, FALSE},
    {"UnlistedMatching", 0x1209, 0xA720, TRUE, {u"Disable8ChOutSupported"}, {}, 0x3FE08F, 0x3002, FALSE},
    {"UnlistedOtherChip", 0x1209, 0xA720, FALSE, {}, {}, 0x3FE08F, 0x3002, FALSE},
    {"ListedVendorOtherProduct", 0x0D8C, 0x0054, TRUE, {u"Disable8ChOutSupported"}, {}, 0x3FE08F, 0x3002, FALSE},
};

class BirchDeviceTable : public ::testing::TestWithParam<RowCase> {};

// Applies the table to the default switches and compares every switch, not only the listed ones,
// so a row that changes something extra fails as well. The flags, register 1 and the thread
// decision come back in the separate decision structure.
TEST_P(BirchDeviceTable, DecidesTheSwitchesFlagsRegisterAndThread) {
  const RowCase& c = GetParam();
  BIRCH_FEATURE_SWITCHES s = BirchDefaultSwitches();
  BIRCH_DEVICE_DECISION d = {};
  BirchApplyDeviceTable(c.vendor, c.product, c.chip, &s, &d);
  BIRCH_FEATURE_SWITCHES expected = BirchDefaultSwitches();
  for (ULONG i = 0; i < BIRCH_SWITCH_COUNT; ++i) {
    const BIRCH_SWITCH_ROW& row = BirchSwitchRows()[i];
    for (auto* name : c.set)
      if (std::u16string(row.Name) == name) expected.*(row.Field) = 1;
    for (auto* name : c.clear)
      if (std::u16string(row.Name) == name) expected.*(row.Field) = 0;
    // The name is plain ASCII in 16-bit characters, so copying it character by character gives a
    // readable message.
    EXPECT_EQ(s.*(row.Field), expected.*(row.Field)) << std::string(row.Name, row.Name + std::u16string(row.Name).size());
  }
  EXPECT_EQ(d.Flags, c.flags);
  EXPECT_EQ(d.Register1, c.register1);
  EXPECT_EQ(d.ButtonThread, c.thread);
}

INSTANTIATE_TEST_SUITE_P(Rows, BirchDeviceTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.label; });

TEST(BirchDeviceTableRules, TwoChannelsOffTurnsBothOutputTypesOff) {
  // Set before the table runs, for a product and chip that change nothing by themselves; both
  // output types are on by default, so the zeros below can come only from this rule.
  BIRCH_FEATURE_SWITCHES s = With({u"Disable2ChOutSupported"});
  BIRCH_DEVICE_DECISION d = {};
  BirchApplyDeviceTable(0x1209, 0xA720, FALSE, &s, &d);
  EXPECT_EQ(s.SupportHPOut, 0);
  EXPECT_EQ(s.SupportSpdifOut, 0);
}

TEST(BirchDeviceTableRules, TheChipMatchesOnBothBytes) {
  // Takes register 9 first and register 8 second; 0x9F with 0x03 is the one accepted pair here,
  // and a change in either byte breaks the match.
  EXPECT_TRUE(BirchChipMatches(0x9F, 0x03));
  EXPECT_FALSE(BirchChipMatches(0x9F, 0x02));
  EXPECT_FALSE(BirchChipMatches(0x9E, 0x03));
}

TEST(BirchSwitchNames, AreReadInTheProbesOrderWithTheirDefaults) {
  // Pins names, order and defaults together. Both arrays are indexed up to BIRCH_SWITCH_COUNT, so
  // a new switch needs an entry in each at the same position.
  const char16_t* names[] = {u"DisableMicInAAUnit",     u"DisableLineInAAUnit",   u"DisableMicInRecUnit",
                             u"DisableLineInRecUnit",   u"DisableStereoMixRecUnit", u"DisableLineInTerminal",
                             u"DisableMicInTerminal",   u"DisableSpdifInTerminal", u"SupportHPOut",
                             u"SupportSpdifOut",        u"Disable2ChOutSupported", u"Disable4ChOutSupported",
                             u"Disable6ChOutSupported", u"Disable8ChOutSupported"};
  const UCHAR defaults[] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  for (ULONG i = 0; i < BIRCH_SWITCH_COUNT; ++i) {
    EXPECT_EQ(std::u16string(BirchSwitchRows()[i].Name), names[i]);
    EXPECT_EQ(BirchSwitchRows()[i].Default, defaults[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// The stream control object

TEST(BirchStreamControl, SilencesOrAttenuatesPcmOnlyAndAnswersItsFaces) {
  // Runs one object through the modes and formats, then checks the other stream control calls,
  // which either do nothing and return 0 or are not implemented.
  CBirchStreamControl* control = nullptr;
  ASSERT_EQ(CreateBirchStreamControl(&control), STATUS_SUCCESS);
  auto* face = static_cast<PSTREAMCONTROL>(control);
  // Samples are planar: one buffer of four frames per channel, eight channels in all.
  float data[8][4];
  float* buffers[8];
  for (int c = 0; c < 8; ++c) buffers[c] = data[c];
  // Process changes the samples in place, so each case starts again from 0.5.
  auto fill = [&] {
    for (int c = 0; c < 8; ++c)
      for (int f = 0; f < 4; ++f) data[c][f] = 0.5f;
  };
  WAVEFORMATEXTENSIBLE pcm = {};
  pcm.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  pcm.Format.nChannels = 2;
  pcm.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEXTENSIBLE ieee = pcm;
  ieee.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  WAVEFORMATEXTENSIBLE plain = {};
  plain.Format.wFormatTag = WAVE_FORMAT_PCM;
  plain.Format.nChannels = 12;  // more than the eight buffers: held to them
  struct Case {
    LONG mode;
    const WAVEFORMATEXTENSIBLE* format;
    float first, third;  // channel 0 and channel 2 after Process
  };
  // Attenuation leaves a quarter, 0.5 to 0.125. With a two-channel format channel 2 must stay at
  // 0.5, which shows that the channel count limits the work. Float formats pass unchanged in every
  // mode, and so does PCM with the unknown mode 3. The plain PCM case claims 12 channels and
  // therefore reaches channel 2 too.
  const Case cases[] = {
      {BIRCH_MODE_PASS, &pcm, 0.5f, 0.5f},         {BIRCH_MODE_SILENCE, &pcm, 0.0f, 0.5f},
      {BIRCH_MODE_ATTENUATE, &pcm, 0.125f, 0.5f},  {BIRCH_MODE_SILENCE, &ieee, 0.5f, 0.5f},
      {BIRCH_MODE_ATTENUATE, &ieee, 0.5f, 0.5f},   {BIRCH_MODE_PASS, &ieee, 0.5f, 0.5f},
      {BIRCH_MODE_SILENCE, &plain, 0.0f, 0.0f},    {3, &pcm, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    fill();
    control->SetMode(c.mode);
    EXPECT_EQ(face->Process(c.format, buffers, 4), 0);
    // Checks the last frame of the first two channels and the first frame of the third, so a loop
    // that stops a frame or a channel early is noticed.
    EXPECT_EQ(data[0][3], c.first) << c.mode;
    EXPECT_EQ(data[1][3], c.first) << c.mode;
    EXPECT_EQ(data[2][0], c.third) << c.mode;
  }
  EXPECT_EQ(control->ClearMode(), STATUS_SUCCESS);
  EXPECT_EQ(control->Mode(), BIRCH_MODE_PASS);
  EXPECT_EQ(face->QueryControl(nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(face->ConfigureControl(nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(face->SetFormat(&pcm), 0);
  EXPECT_EQ(face->Flush(), 0);
  EXPECT_EQ(face->Reset(), 0);
  // Starts as a non-null value so the check below proves that a failed query clears the pointer.
  PVOID other = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(face->QueryInterface(IID_IUSBDev, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);
  PVOID same = nullptr;
  ASSERT_EQ(face->QueryInterface(IID_IUnknown, &same), STATUS_SUCCESS);
  EXPECT_EQ(same, face);
  // Two references are held, one from the creation and one from the successful query, hence two
  // releases.
  face->Release();
  face->Release();
}

// ---------------------------------------------------------------------------
// The hardware abstraction on the simulated controller

// Runs fn on a thread while the virtual clock moves a millisecond at a time whenever a
// timer is waiting (the restore's 1 ms pause).
template <class Fn>
void WithClock(Fn fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  // The limit is in real time and only ends the clock's movement; the join still waits for fn to
  // return.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < limit) {
    // Time moves only while a timer is pending, so a wait that has not begun yet is not skipped.
    if (clk::PendingTimers() > 0) clk::Advance(clk::kMillisecond);
    std::this_thread::yield();
  }
  t.join();
}

// Puts a Birch hardware abstraction on a simulated device, aggregated into a test device object as
// its outer. Each test plugs a device first and then calls Probe; before that, the chip registers
// and their shadow can already be used, but there are no stream engines.
class HalBirchTest : public usb_test::HalUAC10Fixture {
 protected:
  // The default chip bytes 0x9F and 0x03 are the matching pair. The returned pointer is borrowed,
  // since the model itself is moved into the fixture.
  BirchDevice* PlugBirch(USHORT vendor, USHORT product, UCHAR chip9 = 0x9F, UCHAR chip8 = 0x03) {
    auto model = MakeBirchDevice(vendor, product, chip9, chip8);
    BirchDevice* device = model.get();
    Plug(std::move(model), FALSE);
    Dev().SetAudioInterfaceNumber(0);
    outer_ = std::make_unique<usb_test::TestDeviceObject>(&Dev());
    EXPECT_EQ(CreateHalBirch(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    EXPECT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    uac_ = static_cast<CHalUAC10*>(static_cast<PAUDIOHAL>(face));
    // The query for IAudioHal counted a reference on the outer object; it is dropped here, and
    // uac_ stays a borrowed pointer for the test.
    outer_->Release();
    return device;
  }
  // A device under the Birch ids whose configuration is not the controller's own
  // layout (the probe walks it as it is).
  void PlugForeign(Bytes configuration) {
    auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, usb_test::DeviceWithIds(0x1209, 0xA720),
                                               std::vector<Bytes>{std::move(configuration)});
    model->AddHidInterface({3, {}, 0});
    // Every chip register read answers 0, so the chip does not match and the device table adds
    // nothing for this unlisted product.
    model->Router().Route(RequestMatch(0xC3, 0x81), [](const SetupPacket&, auto) { return ControlReply::Ack({0}); });
    Plug(std::move(model), FALSE);
    Dev().SetAudioInterfaceNumber(0);
    outer_ = std::make_unique<usb_test::TestDeviceObject>(&Dev());
    ASSERT_EQ(CreateHalBirch(&inner_, outer_.get(), 0x1209, 0xA720), STATUS_SUCCESS);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    uac_ = static_cast<CHalUAC10*>(static_cast<PAUDIOHAL>(face));
    outer_->Release();
  }
  // Gives null if the abstraction is of another class, since the fixture's pointer has the UAC 1.0
  // base type.
  CHalBirch* Birch() { return dynamic_cast<CHalBirch*>(uac_); }
  PAUDIOHAL Audio() { return static_cast<PAUDIOHAL>(uac_); }
  NTSTATUS Probe() {
    // A value the probe does not end with, so a call that never finished cannot look like success.
    NTSTATUS status = STATUS_PENDING;
    // Init runs the probe.
    WithClock([&] { status = InitHal(); });
    return status;
  }
  BirchDevice& Device() { return static_cast<BirchDevice&>(Model()); }
};

TEST_F(HalBirchTest, TheProbeReadsTheChipRewritesAndRestoresTheRegisters) {
  BirchDevice* device = PlugBirch(0x1209, 0xA720, 0x9F, 0xFF);  // register 8 masked to 0x63: matches
  ASSERT_EQ(Probe(), STATUS_SUCCESS);
  EXPECT_EQ(Birch()->ChipRegister9(), 0x9F);
  EXPECT_EQ(Birch()->ChipRegister8(), 0x63 & 0xFF);
  // Collects the vendor reads of the chip id in the order they were sent: one byte each, register
  // 9 and then register 8.
  std::vector<USHORT> chipReads;
  for (const auto& r : device->Router().Log()) {
    if (r.setup.bmRequestType == 0xC3 && r.setup.bRequest == 0x81) {
      EXPECT_EQ(r.setup.wValue, 0);
      EXPECT_EQ(r.setup.wLength, 1);
      chipReads.push_back(r.setup.wIndex);
    }
  }
  EXPECT_EQ(chipReads, (std::vector<USHORT>{9, 8}));
  // 0x63 is not 3: no match, so eight channels stay.
  EXPECT_EQ(Birch()->Switches().Disable8ChOutSupported, 0);
  EXPECT_EQ(Birch()->Capabilities().Flags, 0x3FE08Fu);
  // The stored descriptor is the rewritten one.
  PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
  const Bytes stored(reinterpret_cast<PUCHAR>(config), reinterpret_cast<PUCHAR>(config) + config->wTotalLength);
  // The probe must have replaced the device's stored configuration, since everything after it
  // walks these bytes.
  EXPECT_EQ(Shape(stored), ShapeCases()[0].shape);
  // The output terminal's speaker registers (2, 1, 0) at its initialisation; the
  // restore: register 5 pulsed, then 0 to 4 from the shadow (register 2 as the
  // terminal left it); the terminal-type unit's restore selects speakers again.
  using R = std::array<std::uint8_t, 4>;
  // Each report is 0x20, the value's low byte, its high byte and the register number, so 0x20,
  // 0x02, 0x30, 1 writes 0x3002 to register 1.
  const std::vector<R> speaker = {R{0x20, 0x00, 0xE0, 2}, R{0x20, 0x02, 0x30, 1}, R{0x20, 0x04, 0x20, 0}};
  std::vector<R> expected = speaker;
  for (const R& r : {R{0x20, 0x00, 0x00, 5}, R{0x20, 0x00, 0x30, 5}, R{0x20, 0x04, 0x20, 0}, R{0x20, 0x02, 0x30, 1},
                     R{0x20, 0x00, 0xE0, 2}, R{0x20, 0x3F, 0x14, 3}, R{0x20, 0x00, 0x00, 4}})
    expected.push_back(r);
  expected.insert(expected.end(), speaker.begin(), speaker.end());
  // Compares the whole sequence, so an extra write or another order fails even when the registers
  // end up with the right values.
  EXPECT_EQ(device->OutputReports(), expected);
  EXPECT_EQ(device->ChipRegister(1), 0x3002);
  EXPECT_GT(Audio()->GetStreamEngineCount(), 0u);
}

TEST_F(HalBirchTest, TheButtonProductGetsItsRegisterAndThreadAndAMatchingChipSixChannels) {
  BirchDevice* device = PlugBirch(0x1E7D, 0x3750);
  ASSERT_EQ(Probe(), STATUS_SUCCESS);
  EXPECT_TRUE(Birch()->ButtonThreadEnabled());
  // The table's value for this product in place of the usual 0x3002. It must be in the shadow and,
  // through the restore, in the chip.
  EXPECT_EQ(Birch()->Shadow(1).Value, 0x3032);
  EXPECT_EQ(device->ChipRegister(1), 0x3032);
  EXPECT_EQ(Birch()->Capabilities().Flags, 0x3E0084u);
  EXPECT_NE(Birch()->StreamControl(), nullptr);
  PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
  const Bytes stored(reinterpret_cast<PUCHAR>(config), reinterpret_cast<PUCHAR>(config) + config->wTotalLength);
  // The product's switches work together here: without S/PDIF and the line recording unit only
  // unit 8 can record, so the selector goes and terminal 7 is fed from 8. Settings 1 and 3, with
  // eight and four channels, are gone, and the mixer and unit 13 have their six-channel lengths.
  EXPECT_EQ(Shape(stored), "IT1x6 IT5 FU8 FU9 MU12(1,9,11)/21 FU13/14<12 OT3<13 OT7<8 IT6 FU11 A0 A2 A4 A5@96000 R");
}

TEST_F(HalBirchTest, AFailedSecondChipReadFailsTheProbeBeforeAnySwitch) {
  BirchDevice* device = PlugBirch(0x1209, 0xA720);
  // Matches only the read of register 8, so the read of register 9 still succeeds and the failure
  // comes half-way through the chip id.
  RequestMatch second(0xC3, 0x81, 0, 8);
  device->Router().Fail(second);
  EXPECT_NE(Probe(), STATUS_SUCCESS);
  // No report and no stream engine: the probe ended before it touched the chip's registers or
  // walked the descriptor.
  EXPECT_TRUE(device->OutputReports().empty());
  EXPECT_EQ(Audio()->GetStreamEngineCount(), 0u);
}

TEST_F(HalBirchTest, AForeignDescriptorIsWalkedAsItIs) {
  PlugForeign(FamilyUac1Configuration(kTermHeadphones));
  const Bytes before = FamilyUac1Configuration(kTermHeadphones);
  // A configuration the rewrite does not support is no error for the probe; it goes on with the
  // original bytes.
  ASSERT_EQ(Probe(), STATUS_SUCCESS);
  PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
  EXPECT_EQ(Bytes(reinterpret_cast<PUCHAR>(config), reinterpret_cast<PUCHAR>(config) + config->wTotalLength), before);
  ASSERT_EQ(Audio()->GetStreamEngineCount(), 2u);
  // The render engine is the Birch class, the capture engine the shared one.
  for (ULONG i = 0; i < 2; ++i) {
    PSTREAMENGINE face = nullptr;
    ASSERT_EQ(Audio()->GetStreamEngine(i, &face), STATUS_SUCCESS);
    auto* engine = static_cast<CUSBStreamEngine*>(face);
    const std::type_info& expected =
        face->GetEngineType() == STREAM_ENGINE_RENDER ? typeid(CUSBBirchRender) : typeid(CUSBStream10Capture);
    // Compares the exact dynamic type, so a class derived from the expected one, or its base, does
    // not pass.
    EXPECT_TRUE(typeid(*engine) == expected) << typeid(*engine).name();
  }
}

// The Birch walk refuses a source id that names no unit (the other walks keep it):
// the probe fails with STATUS_UNSUCCESSFUL and the walk's last trace says so in the
// class's name.
TEST_F(HalBirchTest, ASourceThatNamesNoUnitEndsTheWalk) {
  // A valid topology except for the output terminal, whose source 99 belongs to no unit or
  // terminal.
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
      .Uac1OutputTerminal(3, kTermHeadphones, 99);
  PlugForeign(b.Build());
  // Drops earlier traces so that only records of this probe can satisfy the search; c0000001 is
  // STATUS_UNSUCCESSFUL in hexadecimal.
  km::test::ClearTraceRecords();
  EXPECT_EQ(Probe(), STATUS_UNSUCCESSFUL);
  bool traced = false;
  for (const auto& r : km::test::TraceRecords())
    traced |= r.message == "CHalBirch::UsbParseAudioControl10Interface status c0000001";
  EXPECT_TRUE(traced);
  EXPECT_EQ(Audio()->GetStreamEngineCount(), 0u);
}

TEST_F(HalBirchTest, ChipRegisterWritesMergeUnderTheMaskAndKeepTheShadow) {
  BirchDevice* device = PlugBirch(0x1209, 0xA720);
  ASSERT_EQ(Birch()->Shadow(1).Value, 0x3002);
  // Only the bits under the mask change: 0x3002 without 0x0030 is 0x3002, and with 0x0010 it
  // becomes 0x3012. The report carries it as 0x12, 0x30 and the register number.
  ASSERT_EQ(Birch()->WriteChipRegister(1, 0x0010, 0x0030), STATUS_SUCCESS);
  using R = std::array<std::uint8_t, 4>;
  EXPECT_EQ(device->OutputReports(), (std::vector<R>{R{0x20, 0x12, 0x30, 0x01}}));
  EXPECT_EQ(Birch()->Shadow(1).Value, 0x3012);
  const auto log = device->Router().Log();
  ASSERT_FALSE(log.empty());
  // The write is a HID SET_REPORT to interface 3: an output report with id 0 and four bytes of
  // data.
  EXPECT_EQ(log.back().setup.bmRequestType, 0x21);
  EXPECT_EQ(log.back().setup.bRequest, 0x09);
  EXPECT_EQ(log.back().setup.wValue, 0x0200);
  EXPECT_EQ(log.back().setup.wIndex, 3);
  EXPECT_EQ(log.back().setup.wLength, 4);

  EXPECT_EQ(Birch()->WriteChipRegister(2, 0x1234, 0), STATUS_SUCCESS) << "a mask of 0 sends nothing";
  // Register 6 is refused before any transfer, so the report count below is still 1.
  EXPECT_EQ(Birch()->WriteChipRegister(6, 0x1234, 0xFFFF), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device->OutputReports().size(), 1u);
  EXPECT_EQ(Birch()->WriteChipRegister(3, 0xABCD, 0xFFFF), STATUS_SUCCESS);
  EXPECT_EQ(Birch()->Shadow(3).Value, 0xABCD);

  // A refused transfer leaves the shadow.
  device->Router().Fail(RequestMatch(0x21, 0x09), 1);
  // The shadow may change only after the device has accepted the write. Otherwise a later masked
  // write would merge with bits the chip never received.
  EXPECT_NE(Birch()->WriteChipRegister(3, 0x0000, 0xFFFF), STATUS_SUCCESS);
  EXPECT_EQ(Birch()->Shadow(3).Value, 0xABCD);
  km::test::FailTag(TAG_BIRCH);
  EXPECT_EQ(Birch()->WriteChipRegister(3, 0x0000, 0xFFFF), STATUS_INSUFFICIENT_RESOURCES);
  km::test::FailTag(TAG_BIRCH, false);
  EXPECT_EQ(Birch()->Shadow(3).Value, 0xABCD);
}

// A masked write reads the shadow, merges and sends. If two threads could interleave in those
// steps, one would write back the other's old bit; this test makes both write the same register
// 10000 times to provoke that.
TEST_F(HalBirchTest, TwoWritersOfDifferentBitsOfOneRegisterLoseNeither) {
  BirchDevice* device = PlugBirch(0x1209, 0xA720);
  constexpr int kWrites = 10000;
  std::atomic<int> lost{0};
  // Returns the thread's body with its own copy of the bit, since the parameter is gone by the
  // time the thread runs.
  auto writer = [&](USHORT bit) {
    return [&, bit] {
      for (int i = 0; i < kWrites; ++i) {
        // Alternates between clear and set, so a lost write shows as the opposite value in the
        // shadow.
        const USHORT value = (i & 1) ? bit : 0;
        if (Birch()->WriteChipRegister(4, value, bit) != STATUS_SUCCESS) ++lost;
        // Only this writer changes its bit: the shadow must show what it wrote.
        if ((Birch()->Shadow(4).Value & bit) != value) ++lost;
      }
      // Leaves the bit set whatever the loop ended with, so the final value is 0x0001 | 0x0100 =
      // 0x0101.
      Birch()->WriteChipRegister(4, bit, bit);
    };
  };
  {
    // The checks behind this scope count on both threads having ended when it closes.
    unit_test::SystemThread a(writer(0x0001));
    unit_test::SystemThread b(writer(0x0100));
  }
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(Birch()->Shadow(4).Value, 0x0101);
  EXPECT_EQ(device->ChipRegister(4), 0x0101);
}

TEST_F(HalBirchTest, StopWithoutAThreadReturnsAtOnce) {
  PlugBirch(0x1209, 0xA720);
  ASSERT_EQ(Probe(), STATUS_SUCCESS);
  EXPECT_FALSE(Birch()->ButtonThreadEnabled());
  // Start succeeds without creating a thread for a product that has no button, and Stop must then
  // not wait for one, even when called twice.
  EXPECT_EQ(Audio()->Start(), STATUS_SUCCESS);
  EXPECT_FALSE(Birch()->ButtonThreadRunning());
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
}

// The button thread polls on the virtual clock; the device's hook records what the
// HAL shows while each poll is answered (every earlier poll has been judged by then).
class BirchButtonTest : public HalBirchTest {
 protected:
  // What the abstraction showed at one poll: the button state, the forced mute and the stream
  // control's mode.
  struct Seen {
    LONG state, mute, mode;
  };
  void StartButtonProduct() {
    device_ = PlugBirch(0x1E7D, 0x3750);
    ASSERT_EQ(Probe(), STATUS_SUCCESS);
    ASSERT_NE(Birch()->StreamControl(), nullptr);
    // Polls are numbered from 1. The hook runs while the button thread is being answered and the
    // test reads the map from its own thread, so both take the mutex.
    device_->OnPoll([this](std::size_t poll) {
      std::lock_guard g(mu_);
      seen_[poll] = {Birch()->ButtonState(), Birch()->ForcedMute(), Birch()->StreamControl()->Mode()};
    });
  }
  // Moves the clock a millisecond at a time, while the poll timer has not fired
  // unseen, until `polls` GET_REPORTs were answered (the polls are counted, not the
  // time: ticks round the timer's expiries up).
  void RunPolls(std::size_t polls) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device_->Polls() < polls) {
      // The assertion leaves only this function, so after a timeout the test goes on and At fails
      // for the polls that were not reached.
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "poll " << device_->Polls() + 1;
      // A timer that has fired but has not been noticed by the thread must not be overtaken:
      // moving the clock further would let expiries merge.
      if (!Birch()->ButtonTimerSignaled()) clk::Advance(clk::kMillisecond);
      std::this_thread::yield();
    }
  }
  Seen At(std::size_t poll) {
    std::lock_guard g(mu_);
    // Throws for a poll that was never recorded instead of quietly giving zeros, which would look
    // like state 0.
    return seen_.at(poll);
  }
  BirchDevice* device_ = nullptr;
  std::mutex mu_;
  std::map<std::size_t, Seen> seen_;
};

TEST_F(BirchButtonTest, TheThreeStatesFollowTheReportHistory) {
  StartButtonProduct();
  // Poll 1 is the thread's first read (bit clear); 2..30 clear; 31..60 set; 61..90
  // clear; 91..100 toggling.
  std::vector<bool> script(1, false);
  // Entry 0 answers poll 1, so the loops keep the script's index one below the poll number.
  for (int i = 2; i <= 30; ++i) script.push_back(false);
  for (int i = 31; i <= 60; ++i) script.push_back(true);
  for (int i = 61; i <= 90; ++i) script.push_back(false);
  for (int i = 91; i <= 100; ++i) script.push_back(i % 2 == 0);
  device_->ScriptButton(script);
  // Forgets the probe's requests, so the mute list at the end starts with the one sent by Start.
  device_->Router().ClearLog();
  ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(Birch()->ButtonThreadRunning());
  RunPolls(102);
  // Seen at poll k: polls 1..k-1 judged.
  EXPECT_EQ(At(2).state, 0) << "after the first read: state 0";
  EXPECT_EQ(At(2).mute, 1) << "the forced mute set at the start";
  EXPECT_EQ(At(3).state, 1) << "a mixed history from state 0: silence";
  EXPECT_EQ(At(3).mute, 0);
  EXPECT_EQ(At(3).mode, BIRCH_MODE_SILENCE);
  // At poll 30 only 29 clear samples have been judged, one short of a full history; poll 31 is the
  // first to show all 30.
  EXPECT_EQ(At(30).state, 1) << "28 polls of mixed history";
  EXPECT_EQ(At(31).state, 2) << "30 samples with the bit clear";
  EXPECT_EQ(At(31).mute, 0);
  EXPECT_EQ(At(31).mode, BIRCH_MODE_ATTENUATE);
  EXPECT_EQ(At(60).state, 2) << "a mixed history in state 2 changes nothing";
  // Polls 31 to 60 were set, so the history is full of set bits for the first time at poll 61. One
  // clear sample at poll 61 mixes it again, which gives state 1 at poll 62.
  EXPECT_EQ(At(61).state, 0) << "30 samples with the bit set";
  EXPECT_EQ(At(61).mute, 1);
  EXPECT_EQ(At(61).mode, BIRCH_MODE_PASS);
  EXPECT_EQ(At(62).state, 1);
  EXPECT_EQ(At(91).state, 2);
  EXPECT_EQ(At(91).mode, BIRCH_MODE_ATTENUATE);
  // With the bit changing at every poll, no run of 30 equal samples can form, so state 2 has to
  // hold.
  for (std::size_t k = 92; k <= 102; ++k) {
    EXPECT_EQ(At(k).state, 2) << "toggling from state 2, poll " << k;
    EXPECT_EQ(At(k).mode, BIRCH_MODE_ATTENUATE) << k;
  }
  // The forced mute reached the line-input listen-to unit: set at the start, cleared
  // in states 1 and 2, set again in state 0, cleared in states 1 and 2.
  std::vector<Bytes> mutes;
  for (const auto& r : device_->Router().Log()) {
    // Picks the class requests that set the mute control (0x01) on the master channel (0) of unit
    // 11 on interface 0.
    if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && r.setup.wIndex == (11 << 8) &&
        r.setup.wValue == 0x0100)
      mutes.push_back(r.outData);
  }
  EXPECT_EQ(mutes, (std::vector<Bytes>{Bytes{1}, Bytes{0}, Bytes{0}, Bytes{1}, Bytes{0}, Bytes{0}}));
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(Birch()->ButtonThreadRunning());
  const std::size_t polls = device_->Polls();
  // Ten poll periods pass after Stop; a thread or timer left behind would add to the count.
  clk::Advance(10 * BIRCH_BUTTON_POLL_MS * clk::kMillisecond);
  EXPECT_EQ(device_->Polls(), polls) << "no poll after Stop";
}

TEST_F(BirchButtonTest, ABitHeldSetFromTheStartKeepsStateZeroAndTheMute) {
  StartButtonProduct();
  // A single entry stands for a button that keeps its bit set throughout. State 0 belongs to a
  // history of set bits only, so neither the state nor the mute may move, even before 30 polls
  // have been made.
  device_->ScriptButton({true});
  ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
  RunPolls(35);
  for (std::size_t k = 2; k <= 35; ++k) {
    EXPECT_EQ(At(k).state, 0) << k;
    EXPECT_EQ(At(k).mute, 1) << k;
    EXPECT_EQ(At(k).mode, BIRCH_MODE_PASS) << k;
  }
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
}

TEST_F(BirchButtonTest, UnplugEndsTheThreadAtItsNextPoll) {
  StartButtonProduct();
  ASSERT_EQ(Audio()->Start(), STATUS_SUCCESS);
  RunPolls(3);
  // The device goes while the thread waits for its next poll.
  device_->OnPoll(nullptr);
  Host().Unplug();
  // One poll period is enough to wake the waiting thread, whose next poll then finds the device
  // gone.
  clk::Advance(BIRCH_BUTTON_POLL_MS * clk::kMillisecond);
  ASSERT_TRUE(unit_test::Eventually([&] { return Birch()->ButtonThreadEnded(); }));
  // No fourth poll reached the device. Stop is still called afterwards, and it must succeed
  // although the thread has already ended by itself.
  EXPECT_EQ(device_->Polls(), 3u);
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Birch()->StreamControl()->Mode(), BIRCH_MODE_SILENCE) << "the last mode stays";
}

TEST_F(BirchButtonTest, AFailedThreadCreationIsReturnedAndNothingRuns) {
  StartButtonProduct();
  // Affects only the next thread creation, so the probe, which ran before it, is not disturbed.
  km::test::FailNextThreadCreation();
  EXPECT_NE(Audio()->Start(), STATUS_SUCCESS);
  EXPECT_FALSE(Birch()->ButtonThreadRunning());
  // Stop has to be callable after a Start that failed, with no thread to wait for.
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
}

}  // namespace
