// The USB unit framework: the descriptor copy, the unit list and its chaining, the
// terminal-type maps and the names of the settings values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LevelUnits.h"
#include "OnOffUnits.h"
#include "SelectorUnit.h"
#include "TerminalUnits.h"
#include "USBSettingsNames.h"
#include "USBTerminalTypeMap.h"
#include "USBUnit.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using namespace usbdevices;

// The first class-specific descriptor after the interface descriptor.
Bytes FirstClassDescriptor(ConfigBuilder builder) {
  Bytes cfg = builder.Build();
  // A configuration descriptor comes first, so cfg[0] is its length and cfg[cfg[0]] the length of
  // the interface descriptor behind it. With the standard sizes 9 and 9 the result is offset 18.
  // This holds only while nothing stands between the two, such as an interface association.
  const std::size_t at = cfg[0] + cfg[cfg[0]];
  return Bytes(cfg.begin() + at, cfg.begin() + at + cfg[at]);
}

// Unit 2 fed by source 1, with one byte of controls for the master and each of two channels: 7 + 3
// * 1 = 10 bytes.
Bytes FeatureUnit10() {
  return FirstClassDescriptor(ConfigBuilder()
                                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                                  .Uac1FeatureUnit(2, 1, 1, {0x03, 0x02, 0x02}));
}

std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  // The spare element keeps data() a usable pointer for a unit without sources. The count goes in
  // by address and is read back, so the final size is what GetSourceIds reported.
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

int device;  // stands for the device object; never called here
PVOID FakeDevice() { return &device; }

// Adds a logical unit as the initialisers do: the list takes its own reference.
template <class T>
T* Add(CUSBUnit* owner, ULONG id, std::vector<ULONG> sources = {}) {
  T* unit = Create<T>(id);
  EXPECT_NE(unit, nullptr);
  auto* audio = static_cast<PAUDIOUNIT>(unit);
  if (!sources.empty()) {
    EXPECT_EQ(audio->Init(static_cast<ULONG>(sources.size()), sources.data()), STATUS_SUCCESS);
  }
  EXPECT_EQ(owner->AddUnit(audio), STATUS_SUCCESS);
  // From here the owner's list keeps the unit alive. The returned pointer is borrowed: use it only
  // while the owner exists, and do not drop it again.
  Drop(unit);
  return unit;
}

class USBUnitTest : public unit_test::PoolBalanced {
 protected:
  void SetUp() override {
    // The pool baseline is taken before the owner is made, and TearDown drops the owner before the
    // balance is checked. Swapping either pair would upset the count.
    PoolBalanced::SetUp();
    owner_ = Create<CUSBUnit>(7u);
    ASSERT_NE(owner_, nullptr);
    const Bytes fu = FeatureUnit10();
    // This also makes the unit list, so the tests can add units to owner_ straight away.
    ASSERT_EQ(owner_->SetDescriptor(fu.data(), FakeDevice()), STATUS_SUCCESS);
  }
  void TearDown() override {
    Drop(owner_);
    PoolBalanced::TearDown();
  }
  CUSBUnit* owner_ = nullptr;
};

TEST_F(USBUnitTest, TheDescriptorIsCopiedToItsLengthUnderItsTag) {
  const Bytes fu = FeatureUnit10();
  std::size_t size = 0;
  ULONG tag = 0;
  // Starts as a different pool type, so the PagedPool seen below must have been written by
  // IsPoolBlock.
  POOL_TYPE type = NonPagedPoolNx;
  ASSERT_TRUE(km::test::IsPoolBlock(owner_->Descriptor(), &size, &tag, &type));
  EXPECT_EQ(size, fu.size());
  EXPECT_EQ(tag, km::test::MakeTag("AUAT"));
  EXPECT_EQ(type, PagedPool);
  EXPECT_EQ(Bytes(owner_->Descriptor(), owner_->Descriptor() + size), fu);
  EXPECT_EQ(owner_->Device(), FakeDevice());
  EXPECT_EQ(owner_->GetUnitType(), 0u) << "the kind is set by a class initialiser";

  EXPECT_EQ(owner_->SetDescriptor(nullptr, FakeDevice()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(owner_->SetDescriptor(fu.data(), nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(USBUnitTest, ADescriptorCopyThatCannotBeMadeFailsAndLeavesNothing) {
  CUSBUnit* fresh = Create<CUSBUnit>(3u);
  ASSERT_NE(fresh, nullptr);
  const Bytes fu = FeatureUnit10();
  // owner_ already has its copy from SetUp, so the forced failure meets only the new unit's
  // allocation.
  km::test::FailTag(km::test::MakeTag("AUAT"));
  EXPECT_EQ(fresh->SetDescriptor(fu.data(), FakeDevice()), STATUS_INSUFFICIENT_RESOURCES);
  km::test::FailTag(km::test::MakeTag("AUAT"), false);
  EXPECT_EQ(fresh->Descriptor(), nullptr);
  // A unit without a list reports failure, not a count of zero, which tells it apart from an owner
  // whose list is merely empty.
  ULONG count = 0;
  EXPECT_EQ(fresh->GetUnitCount(&count), STATUS_UNSUCCESSFUL) << "no list was made";
  Drop(fresh);
}

// A feature unit with mute and volume: the volume unit (made second) heads the list
// and takes the feature unit's source, the mute unit follows it and is the output.
TEST_F(USBUnitTest, AFeatureUnitsUnitsChainInReverseCreationOrder) {
  auto* mute = Add<CMuteUnit>(owner_, 4);
  auto* volume = Add<CVolumeUnit>(owner_, 5);
  ULONG ids[] = {9};
  EXPECT_EQ(owner_->SetHeadSourceIds(1, ids), STATUS_SUCCESS);
  // The list now runs 5, 4. Source 9 was given to the head, unit 5; chaining then gives unit 4 its
  // predecessor's id, so the signal path is 9, 5, 4 and the last unit in the list is the output.
  owner_->ChainUnits();
  EXPECT_EQ(Sources(volume), std::vector<ULONG>{9});
  EXPECT_EQ(Sources(mute), std::vector<ULONG>{5});
  ULONG output = 0;
  EXPECT_EQ(owner_->GetOutputUnitId(&output), STATUS_SUCCESS);
  EXPECT_EQ(output, 4u);
  PAUDIOUNIT head = nullptr;
  EXPECT_EQ(owner_->GetUnitAt(0, &head), STATUS_SUCCESS);
  EXPECT_EQ(head, static_cast<PAUDIOUNIT>(volume));
  ULONG count = 0;
  EXPECT_EQ(owner_->GetUnitCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  // With two units the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(owner_->GetUnitAt(2, &head), STATUS_UNSUCCESSFUL);

  // The odd starting value shows that a refused call leaves the caller's variable untouched.
  ULONG updated = 77;
  EXPECT_EQ(owner_->CheckUpdateUnit(0, 0, &updated), STATUS_UNSUCCESSFUL) << "two units";
  EXPECT_EQ(updated, 77u);
}

TEST_F(USBUnitTest, AllOutputTerminalUnitsOfOneTerminalTakeTheTerminalTypeUnit) {
  auto* a = Add<COutputTerminalUnit>(owner_, 0, {1});
  auto* b = Add<COutputTerminalUnit>(owner_, 1, {1});
  auto* c = Add<COutputTerminalUnit>(owner_, 2, {1});
  Add<CTerminalTypeUnit>(owner_, 3, {1});
  // The list runs 3, 2, 1, 0. Plain chaining would give unit 1 the source 2 and unit 0 the source
  // 1; instead all three output terminal units take 3, because they are parallel ends of one
  // terminal. The last in the list, unit 0, is reported as the output.
  owner_->ChainUnits();
  for (auto* unit : {a, b, c}) EXPECT_EQ(Sources(unit), std::vector<ULONG>{3});
  ULONG output = 0;
  EXPECT_EQ(owner_->GetOutputUnitId(&output), STATUS_SUCCESS);
  EXPECT_EQ(output, 0u);
}

TEST_F(USBUnitTest, OneUnitIsTheUnitAnUpdateConcerns) {
  ULONG id = 0;
  EXPECT_EQ(owner_->CheckUpdateUnit(0, 0, &id), STATUS_UNSUCCESSFUL) << "no unit";
  EXPECT_EQ(owner_->GetOutputUnitId(&id), STATUS_UNSUCCESSFUL) << "empty list";
  ULONG ids[] = {1};
  EXPECT_EQ(owner_->SetHeadSourceIds(1, ids), STATUS_UNSUCCESSFUL) << "empty list";
  Add<CMuteUnit>(owner_, 6);
  EXPECT_EQ(owner_->CheckUpdateUnit(1, 2, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, 6u);
  // The status depends on the call: a null result pointer or null source array gives
  // STATUS_UNSUCCESSFUL, while a null unit gives STATUS_INVALID_PARAMETER.
  EXPECT_EQ(owner_->CheckUpdateUnit(1, 2, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(owner_->AddUnit(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(owner_->SetHeadSourceIds(1, nullptr), STATUS_UNSUCCESSFUL);
}

TEST_F(USBUnitTest, ASelectorHeadTakesSourcesOnlyWhenTheCountMatches) {
  auto* selector = Add<CSelectorUnit>(owner_, 2, {1, 2});
  ULONG three[] = {7, 8, 9};
  // A count of three against two stored sources still returns success and changes nothing, so a
  // caller cannot learn from the status whether the ids were taken.
  EXPECT_EQ(owner_->SetHeadSourceIds(3, three), STATUS_SUCCESS);
  EXPECT_EQ(Sources(selector), (std::vector<ULONG>{1, 2}));
  ULONG two[] = {7, 8};
  EXPECT_EQ(owner_->SetHeadSourceIds(2, two), STATUS_SUCCESS);
  EXPECT_EQ(Sources(selector), (std::vector<ULONG>{7, 8}));
}

// Kinds 0, 4, 5 and 12 keep their sources in the chain; the reserved effect kind 26
// takes the chained source but, as a head, no translated one.
TEST_F(USBUnitTest, TheChainSkipsTerminalsSelectorsSumsAndClocksButReachesKind26) {
  // Made by hand because Add passes only an id, and the kind is a second constructor argument
  // here. The test therefore keeps its own reference and must drop it.
  auto* reserved = Create<CAudioUnit>(0u, ULONG(UnitKindReservedEffect));
  ULONG one = 1;
  ASSERT_EQ(static_cast<PAUDIOUNIT>(reserved)->Init(1, &one), STATUS_SUCCESS);
  ASSERT_EQ(owner_->AddUnit(reserved), STATUS_SUCCESS);
  auto* selector = Add<CSelectorUnit>(owner_, 3, {1, 2});
  Add<CVolumeUnit>(owner_, 4, {1});
  // The list runs 4, 3, 0. The selector is passed over and keeps 1 and 2 instead of taking 4, yet
  // it still serves as the predecessor whose id, 3, goes to the kind 26 unit.
  owner_->ChainUnits();
  EXPECT_EQ(Sources(selector), (std::vector<ULONG>{1, 2})) << "a selector keeps its sources";
  EXPECT_EQ(Sources(reserved), std::vector<ULONG>{3});
  Drop(reserved);

  // A second owner is needed to put a kind 26 unit at the head, since owner_ already holds others.
  // SetHeadSourceIds succeeds there, but source 1 stays and 9 is ignored.
  CUSBUnit* other = Create<CUSBUnit>(8u);
  const Bytes fu = FeatureUnit10();
  ASSERT_EQ(other->SetDescriptor(fu.data(), FakeDevice()), STATUS_SUCCESS);
  auto* alone = Create<CAudioUnit>(5u, ULONG(UnitKindReservedEffect));
  ASSERT_EQ(static_cast<PAUDIOUNIT>(alone)->Init(1, &one), STATUS_SUCCESS);
  ASSERT_EQ(other->AddUnit(alone), STATUS_SUCCESS);
  ULONG ids[] = {9};
  EXPECT_EQ(other->SetHeadSourceIds(1, ids), STATUS_SUCCESS);
  EXPECT_EQ(Sources(alone), std::vector<ULONG>{1});
  Drop(alone);
  Drop(other);
}

// A descriptor that fails the check never reaches SetDescriptor.
class InitProbe : public CUSBUnit {
 public:
  using CUSBUnit::CUSBUnit;
  // No buffer size is handed over, so the check can judge the extent only by the descriptor's own
  // bLength.
  NTSTATUS Begin(const Bytes& d, UCHAR protocol, UCHAR subtype, PAUDIOHAL hal) {
    return BeginInit(d.data(), FakeDevice(), hal, protocol, subtype);
  }
};

TEST_F(USBUnitTest, TheInitialiserProtocolRejectsWhatTheCheckRejects) {
  auto* probe = Create<InitProbe>(1u);
  ASSERT_NE(probe, nullptr);
  auto* hal = reinterpret_cast<PAUDIOHAL>(&device);  // only tested for null here
  Bytes fu = FeatureUnit10();
  EXPECT_EQ(probe->Begin(fu, kProtocolUac1, kAcSelectorUnit, hal), STATUS_INVALID_PARAMETER) << "subtype";
  EXPECT_EQ(probe->Begin(fu, kProtocolUac1, kAcFeatureUnit, nullptr), STATUS_INVALID_PARAMETER);
  Bytes cut = fu;
  // With two-byte control fields the master bitmap fills offsets 6 and 7 and ends at 8, beyond the
  // declared 7. The vector itself keeps its full size, so only the declared length causes the
  // refusal.
  cut[0] = 7;  // iFeature and the master bitmap outside bLength
  cut[5] = 2;
  EXPECT_EQ(probe->Begin(cut, kProtocolUac1, kAcFeatureUnit, hal), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(probe->Descriptor(), nullptr);
  Bytes wrongType = fu;
  wrongType[1] = kDescCsEndpoint;
  EXPECT_EQ(probe->Begin(wrongType, kProtocolUac1, kAcFeatureUnit, hal), STATUS_INVALID_PARAMETER);
  // The same probe is used again on purpose: earlier refusals must not stop a valid descriptor
  // from being accepted.
  EXPECT_EQ(probe->Begin(fu, kProtocolUac1, kAcFeatureUnit, hal), STATUS_SUCCESS);
  EXPECT_NE(probe->Descriptor(), nullptr);
  Drop(probe);
}

TEST(USBTerminalTypeMap, InputAndOutputCodes) {
  const struct {
    USHORT usb;
    ULONG input, output;
  } cases[] = {
      {0x0201, 7, 1},   {0x0202, 11, 1},  {0x0302, 2, 2},   {0x0306, 6, 19}, {0x0401, 13, 13}, {0x0402, 14, 14},
      {0x0404, 18, 18}, {0x0601, 6, 6},   {0x0603, 6, 6},   {0x0605, 3, 3},  {0x0301, 6, 1},   {0x0101, 6, 1},
      {0x0000, 6, 1},   {0xFFFF, 6, 1},
  };
  // Direction matters: 0x0201 is 7 as an input but 1 as an output. Codes such as 0x0000 and 0xFFFF
  // still get a value, 6 for input and 1 for output, so callers have no error case to handle.
  for (const auto& c : cases) {
    EXPECT_EQ(MapInputTerminalType(c.usb), c.input) << std::hex << c.usb;
    EXPECT_EQ(MapOutputTerminalType(c.usb), c.output) << std::hex << c.usb;
  }
}

TEST(USBSettingsNames, NamesCarryTheUnitIdAndTerminalType) {
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  const struct {
    ULONG unit, type;
    const char16_t* expected;
  } channel[] = {
      {7, 2, u"Unit07_ 2_"}, {7, 19, u"Unit07_19_"}, {12, 2, u"Unit12_ 2_"},
      {5, 19, u"Unit05_19_"}, {100, 2, u"Unit100_ 2_"}, {7, 0, u"Unit07_ 0_"},
  };
  // The unit id is padded to two places with a zero and the type with a space, so 7 and 2 give
  // "Unit07_ 2_". Two places is a minimum: 100 is written in full. The padding is part of the
  // name, and a changed format would no longer match names already stored.
  for (const auto& c : channel) {
    ASSERT_EQ(USBFormatChannelValueName(name, c.unit, c.type), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), c.expected);
  }
  // A result longer than the buffer is cut to 18 characters.
  ASSERT_EQ(USBFormatChannelValueName(name, 4000000000u, 4000000000u), STATUS_SUCCESS);
  // Uncut, the name would have 4 + 10 + 1 + 10 + 1 = 26 characters. Building the string reads up
  // to the terminator, so a size of 18 also shows that the cut name is terminated.
  EXPECT_EQ(std::u16string(name).size(), 18u);
  ASSERT_EQ(USBFormatUnitValueName(name, 3), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Unit03_");
  ASSERT_EQ(USBFormatTerminalValueName(name, 6), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"UACUnit06");
  EXPECT_EQ(USBFormatUnitValueName(nullptr, 3), STATUS_INVALID_PARAMETER);
}

}  // namespace
