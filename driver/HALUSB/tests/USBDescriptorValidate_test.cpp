// The central descriptor check: malformed descriptors of every kind are rejected,
// traced and never read past their bytes; the descriptors of real devices pass.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "USBDescriptorValidate.h"
#include "descriptor_dumps.h"
#include "km/testapi.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace {

using usbdevices::Bytes;
using usbdevices::ConfigBuilder;
using namespace usbdevices;

// The class-specific descriptors that follow the first interface descriptor of a
// built configuration.
std::vector<Bytes> ClassDescriptors(const ConfigBuilder& builder) {
  // The walk steps from descriptor to descriptor by length byte: the first step passes the
  // configuration header, the second the interface descriptor, and copying starts there. The
  // lengths are taken as they stand, so the builder must hold descriptors whose lengths match
  // their bytes.
  Bytes cfg = builder.Build();
  std::vector<Bytes> out;
  std::size_t at = cfg[0];
  at += cfg[at];  // the interface descriptor
  // Both header bytes must lie inside the vector before they are read. A length of 0 would keep
  // the loop at one offset forever, so lengths below 2 end it.
  while (at + 2 <= cfg.size() && cfg[at] >= 2 && cfg[at + 1] != kDescInterface) {
    out.emplace_back(cfg.begin() + at, cfg.begin() + at + cfg[at]);
    at += cfg[at];
  }
  return out;
}

// With no class-specific descriptor in the builder, at(0) throws instead of handing an invalid
// reference to the case being built.
Bytes One(const ConfigBuilder& builder) { return ClassDescriptors(builder).at(0); }

// Supplies the interface descriptor that ClassDescriptors steps over, so a case can chain the one
// descriptor it needs and take it out again with One.
ConfigBuilder Ac(std::uint8_t protocol) {
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, protocol);
  return b;
}
ConfigBuilder As(std::uint8_t protocol) {
  ConfigBuilder b;
  b.Interface(1, 1, kClassAudio, kSubclassAudioStreaming, protocol);
  return b;
}

// The descriptor cut to one byte less, with bLength saying so.
Bytes OneShort(Bytes d) {
  // Size and bLength shrink together, so the result is refused for what it lacks and not for a
  // length past its bytes. The input must not be empty.
  d.pop_back();
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

Bytes WithLength(Bytes d, std::uint8_t length) {
  // Growing pads with zeros, shrinking drops the tail. The length must be at least 1, because the
  // first byte is written afterwards.
  d.resize(length);
  d[0] = length;
  return d;
}

// The bytes as sent, with a length byte that does not describe them.
Bytes Claiming(Bytes d, std::uint8_t length) {
  d[0] = length;
  return d;
}

// Checks `d` from a heap block exactly its size, so that a read past it is caught
// by the address sanitizer.
const char* Check(std::uint8_t subclass, std::uint8_t protocol, const Bytes& d) {
  // The vendor and product IDs are arbitrary; the subclass and the protocol are what select the
  // rules for the descriptor.
  USB_AUDIO_INTERFACE_INFO info = {0x1234, 0x5678, 0, subclass, protocol};
  // An empty input still gets one byte of storage, and the copy is skipped because data() of an
  // empty vector may be null. The size passed on stays 0.
  std::unique_ptr<UCHAR[]> exact(new UCHAR[d.size() ? d.size() : 1]);
  if (!d.empty()) std::memcpy(exact.get(), d.data(), d.size());
  return USBAudioCheckDescriptor(&info, exact.get(), static_cast<ULONG>(d.size()));
}

// These texts must match the validator's word for word: one test compares them with the returned
// string, another searches for them in the trace messages.
constexpr char kShortHeader[] = "bLength below 2";
constexpr char kNoSubtype[] = "no subtype";
constexpr char kMinimum[] = "shorter than the subtype's minimum";
constexpr char kSourceList[] = "source list past bLength";
constexpr char kAfterSources[] = "fields after the source list past bLength";
constexpr char kBitmap[] = "control bitmap past bLength";
constexpr char kPartial[] = "partial control bitmap";
constexpr char kInterfaces[] = "interface list past bLength";
constexpr char kRates[] = "rate table past bLength";

// One malformed descriptor and the interface it belongs to. Both the direct check and the
// configuration walk run over the same list, so a new case has to hold for both.
struct MalformedCase {
  const char* label;
  std::uint8_t subclass;
  std::uint8_t protocol;
  Bytes bytes;
  const char* rule;  // null: any rule
};

// The protocol byte tells the audio class revisions apart. AC1 and AC2 serve the streaming cases
// as well as the control ones.
constexpr std::uint8_t AC1 = kProtocolUac1;
constexpr std::uint8_t AC2 = kProtocolUac2;
constexpr std::uint8_t kAc = kSubclassAudioControl;
constexpr std::uint8_t kAs = kSubclassAudioStreaming;

// Takes the whole descriptor, length byte included, and corrects nothing, so the first value has
// to agree with the count unless the case wants otherwise.
Bytes Hand(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> c;
  // These three are valid and serve as raw material. The feature unit has 10 bytes: six up to the
  // control size, three one-byte bitmaps and the closing string index.
  const Bytes fu1 = One(Ac(AC1).Uac1FeatureUnit(2, 1, 1, {0x03, 0x02, 0x02}));
  const Bytes su1 = One(Ac(AC1).Uac1SelectorUnit(4, {1, 2, 3}));
  const Bytes mu1 = One(Ac(AC1).Uac1MixerUnit(5, {1, 2}, 2, 0x3, {0xFF}));
  c.push_back({"bLength 0", kAc, AC1, Claiming(fu1, 0), kShortHeader});
  c.push_back({"bLength 1", kAc, AC1, Claiming(fu1, 1), kShortHeader});
  // Two bytes make a complete header, so the length rule is met and the missing third byte, the
  // subtype, is what gets reported.
  c.push_back({"bLength 2", kAc, AC1, WithLength(fu1, 2), kNoSubtype});
  // The byte claims 9, yet the expected rule is the short header: with a single byte present there
  // is no full header to judge.
  c.push_back({"only the first byte sent", kAc, AC1, Hand({9}), kShortHeader});
  // bLength still says 10 while 8 bytes are left.
  c.push_back({"bLength past the bytes", kAc, AC1, Bytes(fu1.begin(), fu1.end() - 2), "bLength past the interface"});

  // One byte short of the minimum of every subtype (each built at its minimum).
  const struct {
    const char* label;
    std::uint8_t subclass, protocol;
    Bytes d;
  } minimal[] = {
      {"uac1 header", kAc, AC1, One(Ac(AC1).Uac1Header({}))},
      {"uac1 input terminal", kAc, AC1, One(Ac(AC1).Uac1InputTerminal(1, kTermUsbStreaming, 2, 3))},
      {"uac1 output terminal", kAc, AC1, One(Ac(AC1).Uac1OutputTerminal(3, kTermSpeaker, 2))},
      {"uac1 mixer", kAc, AC1, One(Ac(AC1).Uac1MixerUnit(5, {}, 2, 3, {}))},
      {"uac1 selector", kAc, AC1, One(Ac(AC1).Uac1SelectorUnit(4, {}))},
      {"uac1 feature, size 0", kAc, AC1, Hand({7, 0x24, 6, 2, 1, 0, 0})},
      {"uac1 processing", kAc, AC1, Hand({13, 0x24, 7, 6, 1, 0, 0, 2, 3, 0, 0, 0, 0})},
      {"uac1 extension", kAc, AC1, Hand({13, 0x24, 8, 6, 1, 0, 0, 2, 3, 0, 0, 0, 0})},
      {"uac1 as general", kAs, AC1, One(As(AC1).Uac1AsGeneral(1, 1, 1))},
      {"uac1 format type", kAs, AC1, One(As(AC1).Uac1FormatType(kFormatTypeI, 2, 2, 16, {48000}))},
      {"uac1 format specific", kAs, AC1, Hand({5, 0x24, 3, 0x01, 0x10})},
      {"uac1 iso endpoint", kAs, AC1, One(As(AC1).Uac1IsoEndpointGeneral(1))},
      {"uac2 header", kAc, AC2, One(Ac(AC2).Uac2Header(1))},
      {"uac2 input terminal", kAc, AC2, One(Ac(AC2).Uac2InputTerminal(1, kTermUsbStreaming, 9, 2, 3))},
      {"uac2 output terminal", kAc, AC2, One(Ac(AC2).Uac2OutputTerminal(3, kTermSpeaker, 2, 9))},
      {"uac2 mixer", kAc, AC2, One(Ac(AC2).Uac2MixerUnit(5, {}, 2, 3, {}))},
      {"uac2 selector", kAc, AC2, One(Ac(AC2).Uac2SelectorUnit(4, {}))},
      {"uac2 feature", kAc, AC2, One(Ac(AC2).Uac2FeatureUnit(2, 1, {0x0F}))},
      {"uac2 effect", kAc, AC2, Hand({12, 0x24, 7, 6, 1, 0, 2, 0, 0, 0, 0, 0})},
      {"uac2 processing", kAc, AC2, Hand({17, 0x24, 8, 6, 1, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"uac2 extension", kAc, AC2, Hand({16, 0x24, 9, 6, 1, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0})},
      {"uac2 clock source", kAc, AC2, One(Ac(AC2).Uac2ClockSource(9, 3, 7))},
      {"uac2 clock selector", kAc, AC2, One(Ac(AC2).Uac2ClockSelector(8, {}))},
      {"uac2 clock multiplier", kAc, AC2, Hand({7, 0x24, 0x0C, 7, 9, 0, 0})},
      {"uac2 rate converter", kAc, AC2, Hand({8, 0x24, 0x0D, 7, 1, 9, 9, 0})},
      {"uac2 as general", kAs, AC2, One(As(AC2).Uac2AsGeneral(1, 0, 1, 1, 2, 3))},
      {"uac2 format type I", kAs, AC2, One(As(AC2).Uac2FormatTypeI(2, 16))},
      {"uac2 iso endpoint", kAs, AC2, One(As(AC2).Uac2IsoEndpointGeneral())},
  };
  // Passing at the minimum first shows that the single byte removed is what causes the rejection.
  // The rule stays open, since the cut may fall below the fixed minimum or into a variable part,
  // depending on the subtype.
  for (const auto& m : minimal) {
    EXPECT_EQ(Check(m.subclass, m.protocol, m.d), nullptr) << m.label << " at its minimum passes";
    c.push_back({m.label, m.subclass, m.protocol, OneShort(m.d), nullptr});
  }

  // Variable parts past bLength.
  c.push_back({"uac1 header interface list", kAc, AC1, OneShort(One(Ac(AC1).Uac1Header({1, 2}))), kInterfaces});
  // A copy, because the intact unit is cut in another way further down.
  Bytes su1Long = su1;
  su1Long[4] = 40;  // bNrInPins claims 40 sources in 9 bytes
  c.push_back({"uac1 selector source list", kAc, AC1, su1Long, kSourceList});
  // Eight bytes remain: five fixed ones and the three sources. The list itself fits, so the rule
  // has to be the one for the field behind it.
  c.push_back({"uac1 selector without iSelector", kAc, AC1, OneShort(su1), kAfterSources});
  Bytes mu1Long = mu1;
  mu1Long[4] = 200;
  c.push_back({"uac1 mixer source list", kAc, AC1, mu1Long, kSourceList});
  // Eleven bytes satisfy the mixer's minimum of 10, but that minimum counts no sources. With two
  // of them the fixed fields alone need 12.
  c.push_back({"uac1 mixer channel cluster", kAc, AC1, WithLength(mu1, 11), kAfterSources});
  // The control size is 2, but between it and the closing string index lies a single byte, so not
  // even the master bitmap fits.
  c.push_back({"uac1 feature master bitmap", kAc, AC1, Hand({8, 0x24, 6, 2, 1, 2, 0x01, 0}), kBitmap});
  // Built with 11 bytes and cut to 10, this leaves three bitmap bytes for a control size of 2: one
  // whole bitmap and half of another. That is the partial rule, not the missing bitmap.
  c.push_back({"uac1 feature partial bitmap", kAc, AC1, OneShort(One(Ac(AC1).Uac1FeatureUnit(2, 1, 2, {1, 2}))),
               kPartial});
  // The same bytes passed above with a control size of 0. Now 9 bitmap bytes are claimed where one
  // byte is left.
  c.push_back({"uac1 processing bitmap", kAc, AC1, Hand({13, 0x24, 7, 6, 1, 0, 0, 2, 3, 0, 0, 9, 0}), kBitmap});
  Bytes su2Long = One(Ac(AC2).Uac2SelectorUnit(4, {1, 2}));
  su2Long[4] = 255;
  c.push_back({"uac2 selector source list", kAc, AC2, su2Long, kSourceList});
  c.push_back({"uac2 feature partial bitmap", kAc, AC2, OneShort(One(Ac(AC2).Uac2FeatureUnit(2, 1, {0xF, 0xF}))),
               kPartial});
  Bytes cx2 = One(Ac(AC2).Uac2ClockSelector(8, {9, 10}));
  // Nine bytes with three claimed sources: the list takes offsets 5 to 7 and still fits, leaving
  // one byte for the two fields after it. Hence the rule for the fields, not the one for the list.
  cx2[4] = 3;
  c.push_back({"uac2 clock selector source list", kAc, AC2, cx2, kAfterSources});
  Bytes rates = One(As(AC1).Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000}));
  // Five rates of three bytes would need 8 + 15 = 23 bytes, while the two real ones end at 14.
  rates[7] = 5;
  c.push_back({"uac1 rate table", kAs, AC1, rates, kRates});
  c.push_back({"uac1 continuous range cut", kAs, AC1,
               OneShort(One(As(AC1).Uac1FormatTypeContinuous(kFormatTypeI, 2, 2, 16, 8000, 96000))), kRates});
  return c;
}

// Each test must leave the pool as it found it, so a block kept by the validator on a rejection
// path fails the test that caused it.
class USBDescriptorValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    km::test::ClearTraceRecords();
    // Taken per test, so blocks allocated earlier by others do not count as leaks.
    baseline_ = km::test::PoolBlocks();
  }
  void TearDown() override { EXPECT_EQ(km::test::PoolBlocks(), baseline_) << km::test::LeakReport(); }

 private:
  std::size_t baseline_ = 0;
};

TEST_F(USBDescriptorValidateTest, MalformedDescriptorsAreRejectedByTheirRule) {
  for (const MalformedCase& c : MalformedCases()) {
    const char* rule = Check(c.subclass, c.protocol, c.bytes);
    // Fatal, so the first case that slips through ends the loop and the later ones are not run.
    ASSERT_NE(rule, nullptr) << c.label;
    if (c.rule != nullptr) {
      EXPECT_STREQ(rule, c.rule) << c.label;
    }
  }
}

// Keeps the addresses handed to the visitor, not copies of the bytes. They can be compared only
// while the configuration's buffer is alive.
struct Visited {
  std::vector<const UCHAR*> seen;
  // Static, because the validator takes a plain function and passes the object back through the
  // context pointer.
  static VOID Visit(PVOID self, const UCHAR* d) { static_cast<Visited*>(self)->seen.push_back(d); }
  bool Saw(const UCHAR* d) const {
    for (const UCHAR* s : seen) {
      if (s == d) return true;
    }
    return false;
  }
};

// In a configuration each malformed descriptor is skipped with a trace naming the
// interface, the offset and the rule; a valid descriptor after it is still handed
// on unless the length byte makes the rest unreadable.
TEST_F(USBDescriptorValidateTest, AWalkSkipsAndTracesEachMalformedDescriptor) {
  const Bytes after1 = One(Ac(AC1).Uac1OutputTerminal(3, kTermSpeaker, 2));
  const Bytes after2 = One(Ac(AC2).Uac2OutputTerminal(3, kTermSpeaker, 2, 9));
  for (const MalformedCase& c : MalformedCases()) {
    // Every case puts its descriptor at the same interface and offset, so a record left by the
    // case before could satisfy this one.
    km::test::ClearTraceRecords();
    // The walk finds the next descriptor through bLength. That fails when the header is
    // incomplete, when the length is below 2, or when it reaches beyond the bytes, where it would
    // swallow part of a follower.
    const bool walkEnds = c.bytes.size() < 2 || c.bytes[0] < 2 || c.bytes[0] > c.bytes.size();
    ConfigBuilder b;
    b.Interface(2, 0, kClassAudio, c.subclass, c.protocol);
    if (walkEnds) {
      b.Raw(c.bytes);  // last: what follows it could not be found anyway
    } else if (c.subclass == kAc) {
      // The follower must suit the subclass and the revision of the case, or it would be rejected
      // too and spoil the count of one.
      b.Raw(c.bytes).Raw(c.protocol == AC2 ? after2 : after1);
    } else {
      b.Raw(c.bytes).Raw(c.protocol == AC2 ? One(As(AC2).Uac2AsGeneral(1, 0, 1, 1, 2, 3))
                                           : One(As(AC1).Uac1AsGeneral(1, 1, 1)));
    }
    Bytes cfg = b.Build();
    std::unique_ptr<UCHAR[]> exact(new UCHAR[cfg.size()]);
    std::memcpy(exact.get(), cfg.data(), cfg.size());
    Visited v;
    const ULONG rejected =
        USBAudioValidateConfiguration(0x1234, 0x5678, exact.get(), static_cast<ULONG>(cfg.size()), Visited::Visit, &v);
    // Nine bytes of configuration header and nine of interface descriptor come first.
    const UCHAR* bad = exact.get() + 18;
    EXPECT_GE(rejected, 1u) << c.label;
    EXPECT_FALSE(v.Saw(bad)) << c.label << ": a rejected descriptor is not handed on";
    if (!walkEnds) {
      EXPECT_EQ(rejected, 1u) << c.label;
      // Adding the size finds the follower only because bLength equals the byte count in the cases
      // that get here. A new case claiming 2 or more but fewer than its bytes would break this.
      EXPECT_TRUE(v.Saw(bad + c.bytes.size())) << c.label << ": the descriptor after it is still read";
    }
    bool traced = false;
    for (const auto& r : km::test::TraceRecords()) {
      // The space after 18 keeps offsets such as 180 from matching.
      if (r.message.find("interface 2 offset 18 ") != std::string::npos &&
          (c.rule == nullptr || r.message.find(c.rule) != std::string::npos)) {
        traced = true;
      }
    }
    EXPECT_TRUE(traced) << c.label;
  }
}

TEST_F(USBDescriptorValidateTest, SubtypesOfOtherSubclassesAndRevisionsAreNotMistaken) {
  // A UAC 2.0 feature unit read as UAC 1.0 has bControlSize = its bSourceID's
  // successor byte; the revision decides which table applies.
  const Bytes fu2 = One(Ac(AC2).Uac2FeatureUnit(2, 1, {0x0F, 0x0C, 0x0C}));
  EXPECT_EQ(Check(kAc, AC2, fu2), nullptr);
  // An audio-streaming general descriptor of UAC 1.0 is too short for UAC 2.0.
  const Bytes gen1 = One(As(AC1).Uac1AsGeneral(1, 1, 1));
  EXPECT_EQ(Check(kAs, AC1, gen1), nullptr);
  // The UAC 1.0 descriptor has 7 bytes, the UAC 2.0 one needs 16.
  EXPECT_STREQ(Check(kAs, AC2, gen1), kMinimum);
  // Subtypes no code reads, and revisions the driver does not know, pass on their header.
  EXPECT_EQ(Check(kAc, AC1, Hand({3, 0x24, 0x7F})), nullptr);
  // Subtype 6 is a feature unit in UAC 1.0, where three bytes would be too few. Under a protocol
  // byte of 0x30 that minimum must not be applied.
  EXPECT_EQ(Check(kAc, 0x30, Hand({3, 0x24, 0x06})), nullptr);
  // A feature unit whose control size is 0 carries no bitmap and passes.
  EXPECT_EQ(Check(kAc, AC1, Hand({7, 0x24, 6, 2, 1, 0, 0})), nullptr);
}

TEST_F(USBDescriptorValidateTest, AnInterfaceWalkStopsAtTheNextInterface) {
  Bytes cfg = Ac(AC1)
                  .Uac1Header({1})
                  .Uac1InputTerminal(1, kTermUsbStreaming, 2, 3)
                  .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, AC1)
                  .Raw(Hand({2, 0x24}))  // would be rejected in the control interface's walk
                  .Build();
  USB_AUDIO_INTERFACE_INFO info = {0, 0, 0, kAc, AC1};
  Visited v;
  ULONG consumed = 0;
  // The walk begins behind the interface's own descriptor. The range handed over runs to the end
  // of the configuration, so only the next interface descriptor can stop it early.
  const ULONG begin = 18;
  EXPECT_EQ(USBAudioValidateInterface(&info, cfg.data() + begin, static_cast<ULONG>(cfg.size() - begin),
                                      Visited::Visit, &v, &consumed),
            0u);
  EXPECT_EQ(v.seen.size(), 2u);
  // The header with one interface has 9 bytes and the input terminal 12. The count therefore ends
  // exactly where the next interface descriptor starts.
  EXPECT_EQ(consumed, 9u + 12u);
}

// Every audio interface of the real devices' configurations passes.
TEST_F(USBDescriptorValidateTest, RealDevicesPassWithoutAFalseRejection) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  // Checked at the end, so that a directory with few or no matching files cannot pass unnoticed.
  int configurations = 0;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".cfg") == std::string::npos || entry.path().extension() != ".bin") continue;
    // The part before ".cfg" leads to the device descriptor: a file "x.cfg1.bin" belongs with
    // "x.dev.bin", and several configurations may share one.
    const std::string stem = name.substr(0, name.find(".cfg"));
    auto read = [](const std::filesystem::path& p) {
      // A file that cannot be opened yields an empty vector, which the size assertions below turn
      // into a failure.
      std::ifstream in(p, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const Bytes dev = read(entry.path().parent_path() / (stem + ".dev.bin"));
    const Bytes cfg = read(entry.path());
    // Twelve bytes cover the vendor ID at offset 8 and the product ID at 10, both read below.
    ASSERT_GE(dev.size(), 12u) << stem;
    ASSERT_GE(cfg.size(), 9u) << name;
    // A dump may hold more bytes than the configuration's total length or fewer, so the smaller of
    // the two bounds the walk.
    const ULONG total = std::min<ULONG>(static_cast<ULONG>(cfg.size()), GetU16(&cfg[2]));
    km::test::ClearTraceRecords();
    struct Count {
      int classSpecific = 0;
      static VOID Visit(PVOID self, const UCHAR* d) {
        if (d[1] == 0x24) ++static_cast<Count*>(self)->classSpecific;
      }
    } count;
    EXPECT_EQ(USBAudioValidateConfiguration(GetU16(&dev[8]), GetU16(&dev[10]), cfg.data(), total, Count::Visit,
                                            &count),
              0u)
        << name << (km::test::TraceRecords().empty() ? "" : ": " + km::test::TraceRecords().front().message);
    // Without this, a walk that never reached the class-specific descriptors would also report
    // zero rejections.
    EXPECT_GT(count.classSpecific, 3) << name;
    ++configurations;
  }
  EXPECT_GE(configurations, 12);
}

}  // namespace
