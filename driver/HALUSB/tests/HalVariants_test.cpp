// The hardware-abstraction variants of the maker's controllers and customers'
// editions, one table per table of their description: creator → class, pool tag and
// QueryInterface answers; the capability words each probe writes (against the
// simulated family device under the row's ids); the answers by engine, terminal type
// and Larch model byte; the Olive idle value; the Maple register sequence in the
// device's request log; the Alder start without a status thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "HalRowan.h"
#include "HalUAC10Fixture.h"
#include "HalBirch.h"
#include "HalVariants.h"
#include "TerminalType.h"
#include "USBStreamVariants.h"
#include "USBUAUnitAlder.h"
#include "USBUAUnitChipEffect.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitKVOlive.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitFeature.h"
#include "km/testapi.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;
using usb_test::TerminalTypeInConfiguration;

// Ids for the rows whose answer must not depend on a product. Rows that test an id branch pass
// their own pair; with this one a Maple device of code 6, for example, gets 0x3E10A4, the same
// words as an unlisted product.
constexpr USHORT kVid = 0x1209;
constexpr USHORT kPid = 0x5555;

// Fixes the model byte at 1 so that a five-argument Larch creator fits the four-argument pointer
// of WalkRow and the create call in PlugVariantWith. By the kLarch rows, model 1 of this class
// answers render with 0x4000000 and leaves the count at 2 channels.
NTSTATUS CreateLarchAModel1(PUNKNOWN* hal, PUNKNOWN outer, USHORT vendor, USHORT product) {
  return CreateHalLarchA(hal, outer, vendor, product, 1);
}

// One creator of the table: what it makes, with which tag, and whether the object
// answers IUsbAudioHal.
struct CreatorCase {
  // Becomes the suffix of the generated test's name, so it has to be unique in the table and made
  // of letters, digits and underscores.
  const char* name;
  // Already bound to the ids (and the model byte for Larch), which gives the four- and
  // five-argument creators one signature in the table.
  std::function<NTSTATUS(PUNKNOWN*, PUNKNOWN)> create;
  // A reference is enough because type_info objects live until the program ends. It is compared
  // with the dynamic type, so a creator that made a base or a sibling class fails its row.
  const std::type_info& type;
  // Used twice: to count the live blocks of the object and to make its allocation fail. Several
  // classes share a tag (the three Cedar rows, for instance), so the tag alone does not tell which
  // class was made.
  ULONG tag;
  // False means that the query must fail with STATUS_INVALID_PARAMETER and write null, not just
  // that it is left untested.
  bool answersUsbAudioHal;
};

// The creator is a template argument and not a captured value, so the lambda captures nothing and
// each creator gets its own instantiation.
template <NTSTATUS (*Create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT)>
std::function<NTSTATUS(PUNKNOWN*, PUNKNOWN)> Plain() {
  return [](PUNKNOWN* hal, PUNKNOWN outer) { return Create(hal, outer, kVid, kPid); };
}
// The same for the creators with a fifth parameter, the model byte. It is 1 in these rows; what
// the byte changes in the answers is checked by HalLarchAnswers.
template <NTSTATUS (*Create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT, UCHAR)>
std::function<NTSTATUS(PUNKNOWN*, PUNKNOWN)> Larch() {
  return [](PUNKNOWN* hal, PUNKNOWN outer) { return Create(hal, outer, kVid, kPid, 1); };
}

// Each row runs through both tests of HalVariantCreators. A new class needs a row here with its
// exact type and the tag it is allocated under: a wrong tag makes the block count 0 instead of 1
// in the first test, and in the second the creation succeeds where it should fail.
const CreatorCase kCreators[] = {
    {"Birch", Plain<CreateHalBirch>(), typeid(CHalBirch), TAG_BIRCH, true},
    {"Sorrel", Plain<CreateHalSorrel>(), typeid(CHalSorrel), TAG_SORREL, false},
    {"Juniper", Plain<CreateHalJuniper>(), typeid(CHalJuniper), TAG_JUNIPER, false},
    {"Alder", Plain<CreateHalAlder>(), typeid(CHalAlder), TAG_ALDER, false},
    {"Maple", Plain<CreateHalMaple>(), typeid(CHalMaple), km::test::MakeTag("ASPN"), false},
    {"Cedar", Plain<CreateHalCedar>(), typeid(CHalCedar), TAG_CEDAR, false},
    {"CedarB", Plain<CreateHalCedarB>(), typeid(CHalCedarB), TAG_CEDAR, false},
    {"CedarC", Plain<CreateHalCedarC>(), typeid(CHalCedarC), TAG_CEDAR, false},
    {"KVMaple", Plain<CreateHalKVMaple>(), typeid(CHalKVMaple), km::test::MakeTag("MAPX"), true},
    {"CRVMapleWQX", Plain<CreateHalCRVMapleWQX>(), typeid(CHalCRVMapleWQX), km::test::MakeTag("MAPX"), true},
    {"CorvaneMaple", Plain<CreateHalCorvaneMaple>(), typeid(CHalCorvaneMaple), km::test::MakeTag("MAPX"), true},
    {"Rowan", Plain<CreateHalRowan>(), typeid(CHalRowan), km::test::MakeTag("RWNA"), false},
    {"ZDLRowanWQX", Plain<CreateHalZDLRowanWQX>(), typeid(CHalZDLRowanWQX), km::test::MakeTag("RWNA"), false},
    {"QLMRowanT40GRANDE", Plain<CreateHalQLMRowanT40GRANDE>(), typeid(CHalQLMRowanT40GRANDE),
     km::test::MakeTag("RWNA"), false},
    {"QLMRowanT40R", Plain<CreateHalQLMRowanT40R>(), typeid(CHalQLMRowanT40R), km::test::MakeTag("RWNA"), true},
    {"Hazel", Plain<CreateHalHazel>(), typeid(CHalHazel), TAG_HAZEL, false},
    {"LarchA", Larch<CreateHalLarchA>(), typeid(CHalLarchA), TAG_LARCH, false},
    {"LarchB", Larch<CreateHalLarchB>(), typeid(CHalLarchB), TAG_LARCH, false},
    {"LarchC", Larch<CreateHalLarchC>(), typeid(CHalLarchC), TAG_LARCH, false},
    {"LarchD", Larch<CreateHalLarchD>(), typeid(CHalLarchD), TAG_LARCH, false},
    {"LarchE", Larch<CreateHalLarchE>(), typeid(CHalLarchE), TAG_LARCH, false},
    {"LarchF", Larch<CreateHalLarchF>(), typeid(CHalLarchF), TAG_LARCH, false},
    {"Olive", Plain<CreateHalOlive>(), typeid(CHalOlive), km::test::MakeTag("OLVX"), false},
    {"MirroweOlive", Plain<CreateHalMirroweOlive>(), typeid(CHalMirroweOlive), km::test::MakeTag("OLVX"), false},
    {"OliveB", Plain<CreateHalOliveB>(), typeid(CHalOliveB), km::test::MakeTag("OLVX"), false},
    {"TandiOlive", Plain<CreateHalTandiOlive>(), typeid(CHalTandiOlive), km::test::MakeTag("OLVX"), false},
};

// Brackets each creator test with a pool count, so a block lost on a success or a failure path is
// reported in the test that lost it.
class HalVariantCreators : public ::testing::TestWithParam<CreatorCase> {
 protected:
  // Taken before the test body allocates anything; what earlier tests still hold is part of the
  // baseline and does not count as a leak here.
  void SetUp() override { baseline_ = km::test::PoolBlocks(); }
  // Injected failures are cleared here as well as in the test, because an ASSERT that returns
  // early would skip the test's own reset and the next test using that tag would fail to allocate.
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolBlocks(), baseline_) << km::test::LeakReport();
  }
  size_t baseline_ = 0;
};

// The creator's own reference stays on the inner object, while each successful QueryInterface adds
// one to the outer. The test therefore pairs every successful query with one outer.Release(),
// finds the outer at 0 and then destroys the object with the single hal->Release().
TEST_P(HalVariantCreators, MakeTheirClassWithTheirTagAndAnswerTheirFaces) {
  const CreatorCase& c = GetParam();
  usb_test::TestDeviceObject outer(nullptr);
  PUNKNOWN hal = nullptr;
  ASSERT_EQ(c.create(&hal, &outer), STATUS_SUCCESS);
  ASSERT_NE(hal, nullptr);
  // Exactly one block: the object itself, with nothing further allocated under its tag during
  // construction.
  EXPECT_EQ(km::test::PoolUsageOf(c.tag).blocks, 1u) << km::test::TagName(c.tag);

  PVOID face = nullptr;
  ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  // A void pointer may only be cast back to the type it was made from, so the face goes to
  // PAUDIOHAL first and from there to CAudioHal. A direct cast would skip the address adjustment
  // that a class with several bases can need.
  auto* audio = static_cast<PAUDIOHAL>(face);
  EXPECT_TRUE(typeid(*static_cast<CAudioHal*>(audio)) == c.type) << typeid(*static_cast<CAudioHal*>(audio)).name();
  outer.Release();
  for (REFIID iid : {IID_IUnknown, IID_IAdapterPowerManagement}) {
    face = nullptr;
    EXPECT_EQ(hal->QueryInterface(iid, &face), STATUS_SUCCESS);
    EXPECT_NE(face, nullptr);
    outer.Release();
  }
  // A non-null start value shows that a refused query writes null itself; with null to begin with,
  // the check in the else branch would pass even if the pointer were never touched.
  face = reinterpret_cast<PVOID>(1);
  const NTSTATUS usb = hal->QueryInterface(IID_IUsbAudioHal, &face);
  if (c.answersUsbAudioHal) {
    EXPECT_EQ(usb, STATUS_SUCCESS);
    EXPECT_NE(face, nullptr);
    outer.Release();
  } else {
    // No outer.Release() in this branch: a refused query has taken no reference, and releasing
    // here would leave the count below 0.
    EXPECT_EQ(usb, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(face, nullptr);
  }
  // Checked before hal->Release(), while the object is still alive, so that a reference dropped
  // only by its destruction cannot hide a missing or an extra one.
  EXPECT_EQ(outer.References(), 0) << "every face's reference lands on the outer object";
  hal->Release();
  EXPECT_EQ(km::test::PoolUsageOf(c.tag).blocks, 0u);
}

// The creator must report the failed allocation, write null over the caller's pointer and leave no
// reference on the outer object. TearDown adds the check that no block remains.
TEST_P(HalVariantCreators, AFailedAllocationMakesNothing) {
  const CreatorCase& c = GetParam();
  usb_test::TestDeviceObject outer(nullptr);
  km::test::FailTag(c.tag);
  // Non-null on entry for the same reason as the face above: it proves that the creator clears the
  // output on failure.
  PUNKNOWN hal = reinterpret_cast<PUNKNOWN>(1);
  EXPECT_EQ(c.create(&hal, &outer), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(hal, nullptr);
  km::test::FailTag(c.tag, false);
  EXPECT_EQ(outer.References(), 0);
}

// The lambda names each instance after its row instead of its index, so a failure report and a
// test filter show the class directly.
INSTANTIATE_TEST_SUITE_P(Classes, HalVariantCreators, ::testing::ValuesIn(kCreators),
                         [](const ::testing::TestParamInfo<CreatorCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The probes against the UAC 1.0 family configuration.

class HalVariantProbe : public usb_test::HalUAC10Fixture {
 protected:
  // Plugs the family configuration under the ids, with string 0x50 (when given) and
  // the registers, and creates the HAL through Create.
  template <class Create>
  void PlugVariant(USHORT vendor, USHORT product, const std::u16string& model, Create create,
                   std::vector<std::pair<USHORT, UCHAR>> registers = {}, USHORT output = kTermHeadphones) {
    PlugVariantWith(FamilyUac1Configuration(output), vendor, product, model, create, std::move(registers));
  }
  // The same with a configuration of the test's own.
  template <class Create>
  void PlugVariantWith(Bytes configuration, USHORT vendor, USHORT product, const std::u16string& model, Create create,
                       std::vector<std::pair<USHORT, UCHAR>> registers = {}) {
    // The device carries one configuration and runs at full speed, which gives it the 1 ms frames
    // that the endpoint sizes in these configurations are made for.
    auto device = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(vendor, product),
                                                std::vector<Bytes>{std::move(configuration)});
    // An empty model means no string at all under 0x50, not an empty one. The rows with u"" thus
    // test a device that has no such descriptor.
    if (!model.empty()) device->SetString(0x50, model);
    // Registers get their start values before the device is plugged, so the HAL meets them already
    // set at its first read.
    for (auto [address, value] : registers) device->SetRegister(address, value);
    // Read before the move in the next line, after which the pointer is empty.
    const UCHAR control = device->AudioControlInterface();
    Plug(std::move(device), FALSE);
    // The device object has to know its audio-control interface before the HAL is created on it
    // and before InitHal walks that interface.
    Dev().SetAudioInterfaceNumber(control);
    outer_ = std::make_unique<usb_test::TestDeviceObject>(&Dev());
    ASSERT_EQ(create(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    // Completes the aggregation: the creator was given the outer object, and now the outer object
    // learns its inner one.
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    // A borrowed pointer: the reference taken by the query is given back at once, and inner_ keeps
    // the object alive. It must not be used after ReleaseHal.
    uac_ = static_cast<CHalUAC10*>(static_cast<PAUDIOHAL>(face));
    outer_->Release();
  }
  // Null when the plugged class does not derive from CHalUAC10Variant. The probe tests go through
  // it to reach the capability record.
  CHalUAC10Variant* Variant() { return dynamic_cast<CHalUAC10Variant*>(uac_); }
  PAUDIOHAL Audio() { return static_cast<PAUDIOHAL>(uac_); }
};

// One device and the record its probe must leave. The label names the test; model is the text of
// string 0x50, or empty for none; word4 is compared with DeviceValue and word6 with AsioWord.
struct ProbeCase {
  const char* label;
  NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
  USHORT vendor;
  USHORT product;
  const char16_t* model;
  ULONG flags;
  ULONG word4;
  ULONG word6;
  // Defaults to success, so a row only names a status when its probe is expected to fail.
  NTSTATUS init = STATUS_SUCCESS;
};

// Ids and model code both steer the words. Alder gives 0x28000 for its ten listed products but
// 0x28200, one bit more (0x200), for 01B8 and for another vendor. Maple looks at the ids only
// under code 6: 17EF/6073 gives 0x3E00A4 and AsioWord 0x41 there, while the same ids under code 7
// or without a code give 0x3E10A4 and 0, like an unlisted product. Code 5 and code 2 have words of
// their own.
const ProbeCase kProbeCases[] = {
    {"Sorrel", CreateHalSorrel, kVid, kPid, u"Sorrel", 0x3FE02F, 12, 0},
    {"Juniper_1B1C_0A06", CreateHalJuniper, 0x1B1C, 0x0A06, u"Juniper", 0x24, 0, 0},
    // The shared walk's quirk of this product wants output terminals 16 and 64, which
    // the family configuration lacks; the Juniper walk leaves that quirk out.
    {"Juniper_1B1C_0A04", CreateHalJuniper, 0x1B1C, 0x0A04, u"Juniper", 0x0F, 0, 0},
    {"Juniper_other", CreateHalJuniper, kVid, 0x0A06, u"Juniper", 0x0F, 0, 0},
    {"Alder_00A0", CreateHalAlder, 0x3224, 0x00A0, u"", 0x28000, 0, 0},
    {"Alder_00B0", CreateHalAlder, 0x3224, 0x00B0, u"", 0x28000, 0, 0},
    {"Alder_00C0", CreateHalAlder, 0x3224, 0x00C0, u"", 0x28000, 0, 0},
    {"Alder_00D0", CreateHalAlder, 0x3224, 0x00D0, u"", 0x28000, 0, 0},
    {"Alder_01A0", CreateHalAlder, 0x3224, 0x01A0, u"", 0x28000, 0, 0},
    {"Alder_01B0", CreateHalAlder, 0x3224, 0x01B0, u"", 0x28000, 0, 0},
    {"Alder_01B8", CreateHalAlder, 0x3224, 0x01B8, u"", 0x28200, 0, 0},
    {"Alder_01C0", CreateHalAlder, 0x3224, 0x01C0, u"", 0x28000, 0, 0},
    {"Alder_01D0", CreateHalAlder, 0x3224, 0x01D0, u"", 0x28000, 0, 0},
    {"Alder_01E0", CreateHalAlder, 0x3224, 0x01E0, u"", 0x28000, 0, 0},
    {"Alder_01F0", CreateHalAlder, 0x3224, 0x01F0, u"", 0x28000, 0, 0},
    {"Alder_other_vendor", CreateHalAlder, 0x3225, 0x01B0, u"", 0x28200, 0, 0},
    {"Maple_code5", CreateHalMaple, kVid, kPid, u"Maple5", 0x20026, 0, 0},
    {"Maple_code2", CreateHalMaple, kVid, kPid, u"Maple2", 0x3E10A4, 0, 0},
    {"Maple_code6_17EF_6073", CreateHalMaple, 0x17EF, 0x6073, u"Maple6", 0x3E00A4, 0, 0x41},
    {"Maple_code6_264A_20483", CreateHalMaple, 0x264A, 20483, u"Maple6", 0x3E00A4, 0, 0},
    {"Maple_code6_2B0D_0080", CreateHalMaple, 0x2B0D, 0x0080, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_2B0D_0084", CreateHalMaple, 0x2B0D, 0x0084, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_2B0D_0085", CreateHalMaple, 0x2B0D, 0x0085, u"Maple6", 0x3E10A4, 0, 0},
    {"Maple_code6_2B0D_0086", CreateHalMaple, 0x2B0D, 0x0086, u"Maple6", 0x3E10A0, 0, 0},
    {"Maple_code6_2B0D_0087", CreateHalMaple, 0x2B0D, 0x0087, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_2B0D_008F", CreateHalMaple, 0x2B0D, 0x008F, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_2B0D_0090", CreateHalMaple, 0x2B0D, 0x0090, u"Maple6", 0x3E10A4, 0, 0},
    {"Maple_code6_0D8C_0161", CreateHalMaple, 0x0D8C, 0x0161, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_0D8C_0166", CreateHalMaple, 0x0D8C, 0x0166, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_2D99_0024", CreateHalMaple, 0x2D99, 0x0024, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_12CF_0801", CreateHalMaple, 0x12CF, 0x0801, u"Maple6", 0x3E00A4, 0, 0x40},
    {"Maple_code6_0D62_2192", CreateHalMaple, 0x0D62, 0x2192, u"Maple6", 0x3E02A4, 0, 0},
    {"Maple_code6_0D8C_032A", CreateHalMaple, 0x0D8C, 0x032A, u"Maple6", 0x3E10A4, 0, 0},
    {"Maple_code6_other", CreateHalMaple, kVid, kPid, u"Maple6", 0x3E10A4, 0, 0},
    {"Maple_other_code", CreateHalMaple, 0x17EF, 0x6073, u"Maple7", 0x3E10A4, 0, 0},
    {"Maple_without_code", CreateHalMaple, 0x17EF, 0x6073, u"Maple", 0x3E10A4, 0, 0},
    {"KVMaple", CreateHalKVMaple, kVid, kPid, u"Maple5", 0x3E02A4, 0, 0},
    {"CRVMapleWQX", CreateHalCRVMapleWQX, kVid, kPid, u"", 0x3E02A4, 0, 0},
    {"CorvaneMaple", CreateHalCorvaneMaple, kVid, kPid, u"", 0x3A02A4, 0, 0},
    // The probes that write nothing: their record stays the zero-filled one.
    {"Cedar", CreateHalCedar, kVid, kPid, u"", 0, 0, 0},
    {"Hazel", CreateHalHazel, kVid, kPid, u"", 0, 0, 0},
    {"Olive", CreateHalOlive, 0x0D8C, 0x0334, u"", 0, 0, 0},
};

// WithParamInterface adds only the parameter. TestWithParam would bring a second testing::Test
// base next to the one that HalVariantProbe already has.
class HalVariantProbeWords : public HalVariantProbe, public ::testing::WithParamInterface<ProbeCase> {};

// Plugs the row's device, runs the probe through InitHal and reads the record back from the
// object. Each field is compared, so a flag written into the wrong word shows up twice: missing in
// one and surplus in the other.
TEST_P(HalVariantProbeWords, WriteTheRowsCapabilityWordsAndParseTheDevice) {
  const ProbeCase& c = GetParam();
  PlugVariant(c.vendor, c.product, c.model, c.create);
  ASSERT_EQ(InitHal(), c.init);
  const HAL_CAPS& caps = Variant()->Capabilities();
  EXPECT_EQ(caps.Flags, c.flags);
  EXPECT_EQ(caps.DeviceValue, c.word4);
  EXPECT_EQ(caps.AsioWord, c.word6);
  // Or-ing the reserved words tests them in one step: a single bit set in one of them makes the
  // result non-zero.
  EXPECT_EQ(caps.Reserved1 | caps.Reserved2 | caps.Reserved3 | caps.Reserved5 | caps.Reserved7, 0u);
  // Every variant comes up through the shared walks: a render and a capture engine.
  if (NT_SUCCESS(c.init)) {
    // Asked only after a successful start, since a failed walk promises no engines.
    EXPECT_EQ(Audio()->GetStreamEngineCount(), 2u);
  }
  // Limited to the plain Maple creator, which also keeps the index below in range: other rows have
  // shorter model strings, down to the empty one.
  if (c.create == CreateHalMaple) {
    // Index 5 is the character after the five letters of "Maple". For u"Maple6" it is '6' and the
    // code must be 6; for u"Maple" it is the terminating zero and the code must be 0. A code with
    // no branch of its own, 7, is still reported as 7.
    const char16_t digit = c.model[5];
    EXPECT_EQ(dynamic_cast<CHalMaple*>(uac_)->ModelCode(), digit ? digit - u'0' : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HalVariantProbeWords, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.label; });

// Vendor 0x0D8C product 0x032A: read register 0xC4, write it back with bit 7 set,
// read 0xC0, write it back with bit 7 clear, all before the first class request of
// the walks; the other bits stay.
// The register requests of the log (vendor requests to wValue 0xC0 or 0xC4), as
// "type request value index data", and where the first class request stands.
struct RegisterLog {
  std::vector<std::string> requests;
  // Position in the log of the latest register request. It is overwritten at each match, so
  // comparing it with firstClass covers all the register requests at once.
  size_t lastRegister = 0;
  // SIZE_MAX means that no class request was seen. As any position is below it, an order check
  // against it passes by itself, so the test also asserts that it was replaced.
  size_t firstClass = SIZE_MAX;
};

// Works on the simulated device's request log, in the order the requests arrived.
RegisterLog RegisterRequests(const std::vector<LoggedRequest>& log) {
  RegisterLog out;
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& s = log[i].setup;
    // Bits 5 and 6 of bmRequestType hold the kind of request: 0x40 is vendor and 0x20 is class.
    // Both 0xC3 (a read) and 0x43 (a write) leave 0x40 under the mask, so the direction does not
    // matter here.
    if ((s.bmRequestType & 0x60) == 0x40 && (s.wValue == 0xC0 || s.wValue == 0xC4)) {
      char line[64];
      std::snprintf(line, sizeof(line), "%02X %02X %04X %04X", s.bmRequestType, s.bRequest, s.wValue, s.wIndex);
      std::string entry = line;
      // The setup fields are printed in hexadecimal but the data byte in decimal, so a written
      // 0x95 appears as 149. Only the first byte is taken, and a request without outgoing data,
      // such as a read, gets no suffix.
      if (!log[i].outData.empty()) entry += " " + std::to_string(log[i].outData[0]);
      out.requests.push_back(entry);
      out.lastRegister = i;
    } else if ((s.bmRequestType & 0x60) == 0x20 && out.firstClass == SIZE_MAX) {
      // Set at the first class request only; later ones fail the SIZE_MAX test in the condition.
      out.firstClass = i;
    }
  }
  return out;
}

// Vendor 0x0D8C product 0x032A: read register 0xC4, write it back with bit 7 set,
// read 0xC0, write it back with bit 7 clear, all before the first class request of
// the walks; the other bits stay.
TEST_F(HalVariantProbe, TheMapleRegisterDeviceGetsBit7OfC4SetAndOfC0ClearedBeforeTheWalks) {
  // Both start values have bit 7 the wrong way round, so each write must change something: 0x15 |
  // 0x80 = 0x95 (149) for 0xC4, and 0xF3 & 0x7F = 0x73 (115) for 0xC0. The mixed lower bits would
  // expose a write of a fixed value in place of read, change and write back.
  PlugVariant(0x0D8C, 0x032A, u"Maple6", CreateHalMaple, {{0xC0, 0xF3}, {0xC4, 0x15}});
  // Drops what plugging and creation sent, so the log holds only the requests made by InitHal.
  Model().Router().ClearLog();
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  const RegisterLog log = RegisterRequests(Model().Router().Log());
  const std::vector<std::string> expected = {"C3 02 00C4 0000", "43 01 00C4 0000 149", "C3 02 00C0 0000",
                                             "43 01 00C0 0000 115"};
  // Comparing the whole list fixes the order and the number of requests as well: an extra read or
  // a swapped pair fails too.
  EXPECT_EQ(log.requests, expected);
  EXPECT_LT(log.lastRegister, log.firstClass) << "the register writes come before the walks";
  EXPECT_NE(log.firstClass, SIZE_MAX);
  // The log shows what was sent; the last two checks show what the device holds afterwards.
  EXPECT_EQ(Model().Register(0xC4), 0x95);
  EXPECT_EQ(Model().Register(0xC0), 0x73);
}

// The counterpart with the same model code, start values and vendor, but product 0x0161. It shows
// that the product id triggers the sequence, and not the vendor or code 6 alone.
TEST_F(HalVariantProbe, OtherMapleDevicesLeaveTheRegistersAlone) {
  PlugVariant(0x0D8C, 0x0161, u"Maple6", CreateHalMaple, {{0xC0, 0xF3}, {0xC4, 0x15}});
  Model().Router().ClearLog();
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  EXPECT_TRUE(RegisterRequests(Model().Router().Log()).requests.empty());
  EXPECT_EQ(Model().Register(0xC4), 0x15);
  EXPECT_EQ(Model().Register(0xC0), 0xF3);
}

// Alder's start and stop leave the status thread alone even though the device has
// a status endpoint; the plain UAC 1.0 class starts one.
TEST_F(HalVariantProbe, AlderStartsNoStatusThread) {
  // The family configuration has the status endpoint, so the missing thread is the class's choice
  // and not a lack of something to listen to. Stop must also succeed with no thread to end.
  PlugVariant(0x3224, 0x01B0, u"", CreateHalAlder);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  EXPECT_EQ(Audio()->Start(), STATUS_SUCCESS);
  EXPECT_FALSE(uac_->HasStatusThread());
  EXPECT_EQ(Audio()->Stop(), STATUS_SUCCESS);
}

// The probe that fails half-way (a streaming interface whose format comes before its
// general descriptor) keeps the units it made until the object goes, and then
// nothing is left.
TEST_F(HalVariantProbe, AProbeFailingInTheStreamingWalkLeavesNothingAfterRelease) {
  ConfigBuilder b(1, 0x80, 50);
  // The control interface is complete, so the walk has made units for terminals 1 and 3 by the
  // time the streaming interface is reached. They are what has to be cleaned up.
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(3, kTermHeadphones, 1);
  // Setting 1 has no general descriptor ahead of its format descriptor, and this is the point
  // where the streaming walk stops with STATUS_INVALID_PARAMETER.
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {48000})
      .AudioEndpoint(0x01, kEpIsochronous | kEpAdaptive, 196, 1)
      .Uac1IsoEndpointGeneral(0x01);
  PlugVariantWith(b.Build(), 0x0D8C, 0x0334, u"", CreateHalOlive);
  // Counted with the HAL already created but nothing probed. After the release the count must be
  // strictly lower, because the HAL's own block is gone as well.
  const size_t before = km::test::PoolBlocks();
  EXPECT_EQ(InitHal(), STATUS_INVALID_PARAMETER);
  ReleaseHal();
  EXPECT_LT(km::test::PoolBlocks(), before) << "the object and what its probe made are gone";
  // The comparison above could still pass with a block left over if several others were freed, so
  // the HAL's tag and the unit tag are each checked for exactly zero.
  EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("OLVX")).blocks, 0u);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_UAC1).blocks, 0u);
}

// The vendor 0x1B1C quirks are each walk's own: the shared walk's (speaker terminal
// 16 becomes headphones; product 0x0A04 must have output terminals 16 and 64) are
// left out of the controllers' walks, and the Juniper walk has its one (speaker
// terminal 6 becomes headphones), in the configuration the device object keeps.
TEST_F(HalVariantProbe, TheVendorQuirksAreEachWalksOwn) {
  // type6 and type16 are the types that terminals 6 and 16 must have after the walk. Both are
  // built as speakers, so kTermHeadphones in a row means that the walk rewrote that one.
  struct Case {
    const char* label;
    NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
    const char16_t* model;
    USHORT vendor;
    USHORT product;
    USHORT type6;
    USHORT type16;
  } const cases[] = {
      {"Juniper on 1B1C", CreateHalJuniper, u"Juniper", 0x1B1C, 0x0B00, kTermHeadphones, kTermSpeaker},
      {"Juniper on 1B1C/0A04 without terminal 64", CreateHalJuniper, u"Juniper", 0x1B1C, 0x0A04, kTermHeadphones,
       kTermSpeaker},
      {"Juniper on another vendor", CreateHalJuniper, u"Juniper", kVid, 0x0B00, kTermSpeaker, kTermSpeaker},
      // Its speaker terminals are the shared class's, built without the quirk.
      {"Olive on 1B1C", CreateHalOlive, u"", 0x1B1C, 0x0B00, kTermSpeaker, kTermSpeaker},
      {"Sorrel on 1B1C/0A04", CreateHalSorrel, u"Sorrel", 0x1B1C, 0x0A04, kTermSpeaker, kTermSpeaker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Two speaker terminals on one input and no streaming interface: the control walk is all that
    // runs here, and InitHal still has to succeed.
    ConfigBuilder b(1, 0x80, 50);
    b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
        .Uac1Header({})
        .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
        .Uac1OutputTerminal(6, kTermSpeaker, 1)
        .Uac1OutputTerminal(16, kTermSpeaker, 1);
    PlugVariantWith(b.Build(), c.vendor, c.product, c.model, c.create);
    EXPECT_EQ(InitHal(), STATUS_SUCCESS);
    // Fetched after InitHal from the device object, since the quirk edits the copy kept there and
    // the bytes handed to PlugVariantWith do not show it.
    PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
    EXPECT_EQ(TerminalTypeInConfiguration(config, 6), c.type6);
    EXPECT_EQ(TerminalTypeInConfiguration(config, 16), c.type16);
    // Each case needs a freshly plugged device, so the fixture is taken down and set up again by
    // hand. The last round ends with a SetUp, which the framework's own TearDown then matches.
    TearDown();
    SetUp();
  }
}

// A source id that names no unit is kept by the controllers' walks as by the shared
// one (the Birch walk, which refuses it, is in its own tests), and each walk ends
// with a trace in its class's name.
TEST_F(HalVariantProbe, AnUnknownSourceIsKeptAndTheWalkTracesItsClass) {
  // Terminal 3 names source 99 while the only other unit is 1. The walk must accept this with
  // success and leave a trace of the unresolved id.
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(3, kTermHeadphones, 99);
  // Emptied before the device is plugged, so a record from an earlier test cannot satisfy the
  // search.
  km::test::ClearTraceRecords();
  PlugVariantWith(b.Build(), 0x0D8C, 0x0334, u"", CreateHalOlive);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  bool kept = false;
  bool traced = false;
  for (const auto& r : km::test::TraceRecords()) {
    // Searched as a part of the message, because the trace may carry text around it; the next
    // check compares the whole message and so pins the class name and the final status 0.
    kept |= r.message.find("UsbTranslateSourceIds unit 3 source 99 names no unit") != std::string::npos;
    traced |= r.message == "CHalOlive::UsbParseAudioControl10Interface status 0";
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(traced);
}

// The Larch wiring step puts the stream mute of a two-unit engine behind a sum unit
// too: a microphone through a mixer to the streaming terminal gets one (mixer sum →
// mute → terminal). The shared step shows the mixer as the capture path's input
// (terminal mode) and puts the mute behind it: the path is never left without one.
TEST_F(HalVariantProbe, TheLarchStreamMuteFollowsASumUnit) {
  // A capture path only: microphone 4 → mixer 5 → streaming terminal 6, with one streaming
  // interface linked to terminal 6. This is the shortest path on which the two wiring steps treat
  // the mixer differently.
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1})
      .Uac1InputTerminal(4, kTermMicrophone, 1, 0x0000)
      .Uac1MixerUnit(5, {4}, 1, 0x0000, {0x00})
      .Uac1OutputTerminal(6, kTermUsbStreaming, 5);
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(6, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 1, 2, 16, {48000})
      .AudioEndpoint(0x82, kEpIsochronous | kEpAsync, 98, 1)
      .Uac1IsoEndpointGeneral(0x01);
  // Built once and copied into each call, so both classes get identical bytes and a difference in
  // the result comes from the class.
  const Bytes configuration = b.Build();
  for (const bool larch : {true, false}) {
    SCOPED_TRACE(larch ? "Larch" : "Cedar");
    if (larch) {
      PlugVariantWith(configuration, kVid, kPid, u"", CreateLarchAModel1);
    } else {
      PlugVariantWith(configuration, kVid, kPid, u"", CreateHalCedar);
    }
    ASSERT_EQ(InitHal(), STATUS_SUCCESS);
    ASSERT_EQ(Audio()->GetStreamEngineCount(), 1u);
    PSTREAMENGINE engine = nullptr;
    ASSERT_EQ(Audio()->GetStreamEngine(0, &engine), STATUS_SUCCESS);
    PAUDIOUNIT sum = nullptr;
    PAUDIOUNIT mute = nullptr;
    PAUDIOUNIT terminal = nullptr;
    // Sorts the engine's units by kind. A second unit of a kind would overwrite the first here,
    // and the unit count of 3 checked below rules that out.
    for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
      PAUDIOUNIT unit = nullptr;
      ASSERT_EQ(engine->GetUnit(i, &unit), STATUS_SUCCESS);
      if (unit->GetUnitType() == UnitKindSum) sum = unit;
      if (unit->GetUnitType() == UnitKindMute) mute = unit;
      if (unit->GetUnitType() == UnitKindOutputTerminal) terminal = unit;
    }
    // With Cedar the mixer reports itself as an input terminal, so it is looked up under that kind
    // and no sum unit may be found.
    if (!larch) {
      PAUDIOUNIT mixer = nullptr;
      for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
        PAUDIOUNIT unit = nullptr;
        ASSERT_EQ(engine->GetUnit(i, &unit), STATUS_SUCCESS);
        if (unit->GetUnitType() == UnitKindInputTerminal) mixer = unit;
      }
      ASSERT_TRUE(mixer && mute && terminal);
      EXPECT_EQ(sum, nullptr) << "the mixer is in terminal mode";
      // In terminal mode the mixer is the start of the path: it names no source, and the
      // microphone in front of it is not among the engine's three units.
      EXPECT_EQ(mixer->GetNumOfSource(), 0u);
      EXPECT_EQ(engine->GetUnitCount(), 3u);
      // The count goes in by address and is set to 1 again before the next query, so the second
      // call does not depend on what the first left in it.
      ULONG one = 1;
      ULONG source = 0;
      ASSERT_EQ(terminal->GetSourceIds(&one, &source), STATUS_SUCCESS);
      EXPECT_EQ(source, mute->GetUnitId());
      one = 1;
      ASSERT_EQ(mute->GetSourceIds(&one, &source), STATUS_SUCCESS);
      EXPECT_EQ(source, mixer->GetUnitId());
    } else {
      // The Larch path is read from its end towards its start: the terminal's source must be the
      // mute and the mute's source must be the sum, again three units in all.
      ASSERT_TRUE(sum && terminal);
      ULONG one = 1;
      ULONG source = 0;
      ASSERT_EQ(terminal->GetSourceIds(&one, &source), STATUS_SUCCESS);
      ASSERT_NE(mute, nullptr);
      EXPECT_EQ(engine->GetUnitCount(), 3u);
      EXPECT_EQ(source, mute->GetUnitId()) << "the terminal follows the mute";
      one = 1;
      ASSERT_EQ(mute->GetSourceIds(&one, &source), STATUS_SUCCESS);
      EXPECT_EQ(source, sum->GetUnitId()) << "the mute follows the sum";
    }
    // Replugs for the second class, as each round needs its own device and HAL.
    TearDown();
    SetUp();
  }
}

// ---------------------------------------------------------------------------
// Answers by engine and terminal type.

struct AnswerCase {
  // One query and its answer. A refused combination has flags 0, because the record must come back
  // cleared and not merely untouched.
  const char* label;
  NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
  ULONG engine;
  ULONG terminal;
  ULONG flags;
  NTSTATUS status;
};

// Short names that keep each row of the answer tables on one line.
constexpr ULONG R = STREAM_ENGINE_RENDER;
constexpr ULONG C = STREAM_ENGINE_CAPTURE;
constexpr ULONG SPK = TerminalTypeSpeaker;
constexpr ULONG HP = TerminalTypeHeadphones;
constexpr ULONG MIC = TerminalTypeMicrophone;
constexpr ULONG LINE = TerminalTypeLine;
constexpr ULONG STREAM = TerminalTypeStream;
constexpr NTSTATUS OK = STATUS_SUCCESS;
constexpr NTSTATUS NO = STATUS_UNSUCCESSFUL;

// The rows show which classes look at the terminal type. Cedar gives render 0x3C0024 for a speaker
// and for a stream alike. Olive accepts only headphones for render and only the microphone for
// capture, while OliveB also takes the speaker. Hazel accepts both speaker and headphones, with
// different flags: 0x3C0024 and 0x4000000.
const AnswerCase kAnswers[] = {
    {"Cedar_capture_Mic", CreateHalCedar, C, MIC, 0x20000, OK},
    {"Cedar_capture_Line", CreateHalCedar, C, LINE, 0x20000, OK},
    {"Cedar_render_SPK", CreateHalCedar, R, SPK, 0x3C0024, OK},
    {"Cedar_render_Stream", CreateHalCedar, R, STREAM, 0x3C0024, OK},
    {"CedarB_capture", CreateHalCedarB, C, MIC, 0x20000, OK},
    {"CedarB_render_HP", CreateHalCedarB, R, HP, 0x3C0024, OK},
    {"CedarC_capture", CreateHalCedarC, C, MIC, 0x3E000, OK},
    {"CedarC_render_HP", CreateHalCedarC, R, HP, 0x3C0024, OK},
    {"Hazel_capture_Mic", CreateHalHazel, C, MIC, 0x4020000, OK},
    {"Hazel_capture_Line", CreateHalHazel, C, LINE, 0, NO},
    {"Hazel_render_SPK", CreateHalHazel, R, SPK, 0x3C0024, OK},
    {"Hazel_render_HP", CreateHalHazel, R, HP, 0x4000000, OK},
    {"Hazel_render_Stream", CreateHalHazel, R, STREAM, 0, NO},
    {"Olive_capture_Mic", CreateHalOlive, C, MIC, 0x20200, OK},
    {"Olive_capture_Stream", CreateHalOlive, C, STREAM, 0, NO},
    {"Olive_render_HP", CreateHalOlive, R, HP, 0x3C00A4, OK},
    {"Olive_render_SPK", CreateHalOlive, R, SPK, 0, NO},
    {"MirroweOlive_render_HP", CreateHalMirroweOlive, R, HP, 0x3C00A4, OK},
    {"MirroweOlive_render_SPK", CreateHalMirroweOlive, R, SPK, 0, NO},
    {"MirroweOlive_capture_Mic", CreateHalMirroweOlive, C, MIC, 0x20200, OK},
    {"TandiOlive_render_HP", CreateHalTandiOlive, R, HP, 0x3C00A4, OK},
    {"TandiOlive_render_SPK", CreateHalTandiOlive, R, SPK, 0, NO},
    {"TandiOlive_capture_Line", CreateHalTandiOlive, C, LINE, 0, NO},
    {"OliveB_render_SPK", CreateHalOliveB, R, SPK, 0x3C00A4, OK},
    {"OliveB_render_HP", CreateHalOliveB, R, HP, 0x3C00A4, OK},
    {"OliveB_render_Line", CreateHalOliveB, R, LINE, 0, NO},
    {"OliveB_capture_Mic", CreateHalOliveB, C, MIC, 0x20200, OK},
};

class HalVariantAnswers : public ::testing::TestWithParam<AnswerCase> {};

// No device is plugged and InitHal is not called: the answers have to come from the class alone,
// on an object that has just been created.
TEST_P(HalVariantAnswers, WriteTheWholeRecordAndRefuseTheUnlistedCombinations) {
  const AnswerCase& c = GetParam();
  usb_test::TestDeviceObject outer(nullptr);
  PUNKNOWN hal = nullptr;
  ASSERT_EQ(c.create(&hal, &outer, kVid, kPid), STATUS_SUCCESS);
  PVOID face = nullptr;
  ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  outer.Release();
  auto* audio = static_cast<PAUDIOHAL>(face);
  HAL_CAPS caps;
  // A filled record shows that each byte is written. A field that the method skipped would still
  // read 0xEE and fail the memcmp, on a refused combination as well as on an accepted one.
  std::memset(&caps, 0xEE, sizeof(caps));
  EXPECT_EQ(audio->GetHalCapsFor(c.engine, c.terminal, &caps), c.status);
  // Apart from Flags everything is expected to be zero, DeviceValue and AsioWord included.
  HAL_CAPS expected = {};
  expected.Flags = c.flags;
  EXPECT_EQ(std::memcmp(&caps, &expected, sizeof(caps)), 0) << std::hex << caps.Flags << " " << caps.AsioWord;
  // A null record is refused with the same status as an unlisted combination, even for rows whose
  // query succeeds with a record.
  EXPECT_EQ(audio->GetHalCapsFor(c.engine, c.terminal, nullptr), STATUS_UNSUCCESSFUL);
  hal->Release();
}

INSTANTIATE_TEST_SUITE_P(Rows, HalVariantAnswers, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.label; });

// The Larch classes by model byte: render answer, the render channel count it sets,
// the capture answer; the terminal type plays no part.
struct LarchCase {
  // One class and model byte with the answers they must give. The creator type has the extra UCHAR
  // parameter, which is why these classes have a table apart from kAnswers.
  const char* label;
  NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT, UCHAR);
  UCHAR model;
  ULONG renderFlags;
  NTSTATUS render;
  LONG channels;  // RenderChannelCount after the render query
  NTSTATUS capture;
};

// Status, flags and channel count are separate facts. C with model 1 accepts render although its
// flags are 0. A refused render leaves the count at 2, an accepted one sets 8, and A with model 1
// is the exception that accepts and stays at 2. B answers alike for the models 0, 1 and 4.
const LarchCase kLarch[] = {
    {"A_m1", CreateHalLarchA, 1, 0x4000000, OK, 2, OK},   {"A_m4", CreateHalLarchA, 4, 0x3C0024, OK, 8, NO},
    {"A_m2", CreateHalLarchA, 2, 0, NO, 2, NO},          {"B_m1", CreateHalLarchB, 1, 0x3C0004, OK, 8, OK},
    {"B_m4", CreateHalLarchB, 4, 0x3C0004, OK, 8, OK},   {"B_m0", CreateHalLarchB, 0, 0x3C0004, OK, 8, OK},
    {"C_m1", CreateHalLarchC, 1, 0, OK, 8, OK},          {"C_m4", CreateHalLarchC, 4, 0, NO, 2, NO},
    {"D_m1", CreateHalLarchD, 1, 0x3C0024, OK, 8, OK},   {"D_m4", CreateHalLarchD, 4, 0, NO, 2, NO},
    {"E_m1", CreateHalLarchE, 1, 0x3C0024, OK, 8, OK},   {"E_m3", CreateHalLarchE, 3, 0, NO, 2, NO},
    {"F_m1", CreateHalLarchF, 1, 0x3C0024, OK, 8, OK},   {"F_m4", CreateHalLarchF, 4, 0, NO, 2, NO},
};

class HalLarchAnswers : public ::testing::TestWithParam<LarchCase> {};

TEST_P(HalLarchAnswers, FollowTheModelByte) {
  const LarchCase& c = GetParam();
  usb_test::TestDeviceObject outer(nullptr);
  PUNKNOWN hal = nullptr;
  ASSERT_EQ(c.create(&hal, &outer, kVid, kPid, c.model), STATUS_SUCCESS);
  PVOID face = nullptr;
  ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  outer.Release();
  auto* audio = static_cast<PAUDIOHAL>(face);
  // The cast succeeds for the rows B to F too, so these classes derive from CHalLarchA and share
  // its channel count.
  auto* larch = dynamic_cast<CHalLarchA*>(static_cast<CAudioHal*>(audio));
  ASSERT_NE(larch, nullptr);
  EXPECT_EQ(larch->RenderChannelCount().Count, 2) << "the constructor's count";
  // The same object is asked three times, so the loop also shows that repeated queries keep giving
  // the same answer and the same count.
  for (ULONG terminal : {SPK, HP, STREAM}) {
    HAL_CAPS caps = {};
    EXPECT_EQ(audio->GetHalCapsFor(R, terminal, &caps), c.render) << terminal;
    EXPECT_EQ(caps.Flags, c.renderFlags) << terminal;
    // The render query has a side effect: it stores the channel count that the render engine is
    // later built with. It is read before the capture query, so it reflects the render answer
    // alone.
    EXPECT_EQ(larch->RenderChannelCount().Count, c.channels);
    // All bits set beforehand, so an expected 0 after a refused capture proves that the flags were
    // cleared.
    caps.Flags = 0xFFFFFFFF;
    EXPECT_EQ(audio->GetHalCapsFor(C, terminal, &caps), c.capture) << terminal;
    EXPECT_EQ(caps.Flags, c.capture == OK ? 0x4020000u : 0u);
  }
  hal->Release();
}

INSTANTIATE_TEST_SUITE_P(Rows, HalLarchAnswers, ::testing::ValuesIn(kLarch),
                         [](const ::testing::TestParamInfo<LarchCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// The Olive idle value and the render channel count before its terminal set it.

TEST(HalOliveIdle, TheValueRoundTripsOnTheThreeClassesAndOliveBKeepsTheBase) {
  // The four creators have the same pointer type, so they can share one list and be compared with
  // CreateHalOliveB below.
  for (auto create : {CreateHalOlive, CreateHalTandiOlive, CreateHalMirroweOlive, CreateHalOliveB}) {
    usb_test::TestDeviceObject outer(nullptr);
    PUNKNOWN hal = nullptr;
    ASSERT_EQ(create(&hal, &outer, kVid, kPid), STATUS_SUCCESS);
    PVOID face = nullptr;
    ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    outer.Release();
    auto* audio = static_cast<PAUDIOHAL>(face);
    // This class keeps no idle value: it reports 1, refuses to set another and still reports 1
    // after the refused call.
    if (create == CreateHalOliveB) {
      EXPECT_EQ(audio->GetIdleState(), 1u);
      EXPECT_EQ(audio->SetIdleState(7), STATUS_NOT_IMPLEMENTED);
      EXPECT_EQ(audio->GetIdleState(), 1u);
    } else {
      EXPECT_EQ(audio->GetIdleState(), 0u) << "0 before the first set";
      // The 0 after 0xFFFFFFFF matters: it shows that zero is stored like other values and not
      // taken for "not set", and the values around it cover the full 32 bits.
      for (ULONG value : {1u, 0xFFFFFFFFu, 0u, 0x12345678u}) {
        EXPECT_EQ(audio->SetIdleState(value), STATUS_SUCCESS);
        EXPECT_EQ(audio->GetIdleState(), value);
      }
    }
    hal->Release();
  }
}

// Checks the rule that turns the class's count into a format's channels: 0 passes the descriptor's
// number through, so 2 stays 2 and 6 stays 6, while a count of 8 replaces it and makes 2 into 8.
TEST(HalRenderChannels, ACountOfZeroAnnouncesTheDescriptorsChannels) {
  usb_test::TestDeviceObject outer(nullptr);
  PUNKNOWN hal = nullptr;
  ASSERT_EQ(CreateHalMirroweOlive(&hal, &outer, kVid, kPid), STATUS_SUCCESS);
  PVOID face = nullptr;
  ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  outer.Release();
  auto* olive = dynamic_cast<CHalOliveFamily*>(static_cast<CAudioHal*>(static_cast<PAUDIOHAL>(face)));
  ASSERT_NE(olive, nullptr);
  EXPECT_EQ(olive->RenderChannelCount().Count, 0);
  EXPECT_EQ(olive->RenderChannelCount().FormatChannels(2), 2) << "not 0 channels and block alignment 0";
  EXPECT_EQ(olive->RenderChannelCount().FormatChannels(6), 6);
  // The accessor returns a reference, so this changes the count inside the HAL object, and the
  // next line sees it.
  olive->RenderChannelCount().Count = 8;
  EXPECT_EQ(olive->RenderChannelCount().FormatChannels(2), 8);
  hal->Release();

  // The pointers and the outer object are used again, which works because the first HAL has been
  // released and its references on the outer object given back.
  ASSERT_EQ(CreateHalOlive(&hal, &outer, kVid, kPid), STATUS_SUCCESS);
  ASSERT_EQ(hal->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  outer.Release();
  olive = dynamic_cast<CHalOliveFamily*>(static_cast<CAudioHal*>(static_cast<PAUDIOHAL>(face)));
  EXPECT_EQ(olive->RenderChannelCount().Count, 2) << "the other Olive classes start at 2";
  hal->Release();
}

// ---------------------------------------------------------------------------
// The audio-control walk of each class: which class it makes for each descriptor of
// a configuration with one unit of every kind the walks choose by (terminal types,
// feature-unit ids, a selector). The Birch rows are in the Birch units' tests.

// The family layout with more units: render IT 1 (USB streaming) → FU 2 → FU 9 →
// FU 10 → FU 13 → SU 7 → OT 3 (the row's type); capture IT 4 (microphone) → FU 5 →
// OT 6 (USB streaming).
Bytes WalkConfiguration(USHORT outputType) {
  // The feature units 9, 10 and 13 are there because the Sorrel and Juniper walks choose their
  // class by the unit id. The output type is a parameter because other walks choose by it.
  ConfigBuilder b(1, 0x80, 50);
  // In the feature units the first byte is the master control and the rest are the channels, with
  // bit 0 for mute and bit 1 for volume. The render units thus have a master mute and a volume for
  // each of two channels; capture unit 5 has both on the master and none on its channel.
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({family::kRenderInterface, family::kCaptureInterface})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
      .Uac1FeatureUnit(9, 2, 1, {0x01, 0x02, 0x02})
      .Uac1FeatureUnit(10, 9, 1, {0x01, 0x02, 0x02})
      .Uac1FeatureUnit(13, 10, 1, {0x01, 0x02, 0x02})
      .Uac1SelectorUnit(7, {13})
      .Uac1OutputTerminal(3, outputType, 7)
      .Uac1InputTerminal(4, kTermMicrophone, 1, 0x0000)
      .Uac1FeatureUnit(5, 4, 1, {0x03, 0x00})
      .Uac1OutputTerminal(6, kTermUsbStreaming, 5)
      .AudioEndpoint(family::kStatusEndpoint, kEpInterrupt, 2, 32);
  // Terminal link 1 ties this setting to the render input terminal. The packet size is one audio
  // frame above the 48 kHz need: 48 frames of 2 channels and 2 bytes are 192 bytes, and 4 more
  // make 196.
  b.Interface(family::kRenderInterface, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(family::kRenderInterface, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(family::kRenderEndpoint, kEpIsochronous | kEpAdaptive, 196, 1)
      .Uac1IsoEndpointGeneral(0x01);
  // Linked to terminal 6, the end of the capture path. One channel needs 48 × 2 = 96 bytes a
  // millisecond, and one more frame makes 98.
  b.Interface(family::kCaptureInterface, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(family::kCaptureInterface, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(6, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 1, 2, 16, {44100, 48000})
      .AudioEndpoint(family::kCaptureEndpoint, kEpIsochronous | kEpAsync, 98, 1)
      .Uac1IsoEndpointGeneral(0x01);
  return b.Build();
}

// The descriptor ids of WalkConfiguration, in the order of WalkRow::classes.
constexpr UCHAR kWalkIds[] = {1, 4, 3, 6, 2, 5, 9, 10, 13, 7};

// One device and the ten classes its walk must make. The entries of classes follow kWalkIds and
// not the order of the descriptors, so a change to one list has to be made in the other.
struct WalkRow {
  const char* label;
  NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
  USHORT vendor, product;
  const char16_t* model;
  USHORT output;  // the type of OT 3
  // IT 1, IT 4, OT 3, OT 6, FU 2, FU 5, FU 9, FU 10, FU 13, SU 7.
  std::vector<const std::type_info*> classes;
};

// The shared UAC 1.0 classes. Where a row names one of these, the walk must not put a class of its
// own in that place.
const std::type_info* const kIt = &typeid(CUSB10InputTerminalUnit);
const std::type_info* const kOt = &typeid(CUSB10OutputTerminalUnit);
const std::type_info* const kFu = &typeid(CUSB10FeatureUnit);
const std::type_info* const kSu = &typeid(CUSB10SelectorUnit);

// Sorrel and Juniper replace all four terminals and choose feature units by id: 9 gets A, 13 gets
// B, 10 gets C, and 2 and 5 stay shared. Alder, Cedar, Hazel, Larch and the Olives leave the USB
// streaming terminals 1 and 6 shared and replace the microphone and, depending on its type, the
// output. The KVMaple group gives unit 2 a class apart from the other feature units; of that
// group, CRVMapleWQX and CorvaneMaple also replace the selector. Plain Maple replaces only feature
// units.
const WalkRow kWalkRows[] = {
    {"Sorrel", CreateHalSorrel, 0x1209, 0xA721, u"Sorrel", kTermHeadphones,
     {&typeid(CUSBSorrelInputTerminalUnit), &typeid(CUSBSorrelInputTerminalUnit), &typeid(CUSBSorrelOutputTerminalUnit),
      &typeid(CUSBSorrelOutputTerminalUnit), kFu, kFu, &typeid(CUSBSorrelFeatureUnitA), &typeid(CUSBSorrelFeatureUnitC),
      &typeid(CUSBSorrelFeatureUnitB), kSu}},
    {"Juniper", CreateHalJuniper, 0x1B1C, 0x0A06, u"Juniper", kTermHeadphones,
     {&typeid(CUSBJuniperInputTerminalUnit), &typeid(CUSBJuniperInputTerminalUnit),
      &typeid(CUSBJuniperOutputTerminalUnit), &typeid(CUSBJuniperOutputTerminalUnit), kFu, kFu,
      &typeid(CUSBJuniperFeatureUnitA), &typeid(CUSBJuniperFeatureUnitC), &typeid(CUSBJuniperFeatureUnitB), kSu}},
    {"Alder_headphones", CreateHalAlder, 0x3224, 0x01B0, u"AlderRC", kTermHeadphones,
     {kIt, &typeid(CUSBAlderInputTerminal), &typeid(CUSBAlderOutputTerminal), kOt, kFu, kFu, kFu, kFu, kFu, kSu}},
    {"Alder_speaker", CreateHalAlder, 0x3224, 0x01B0, u"AlderRC", kTermSpeaker,
     {kIt, &typeid(CUSBAlderInputTerminal), &typeid(CUSBAlderOutputTerminal), kOt, kFu, kFu, kFu, kFu, kFu, kSu}},
    {"Maple", CreateHalMaple, 0x0D8C, 0x032A, u"Maple6", kTermHeadphones,
     {kIt, kIt, kOt, kOt, &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit), kSu}},
    {"KVMaple_speaker", CreateHalKVMaple, 0x1209, 0xA722, u"KVMaple", kTermSpeaker,
     {kIt, &typeid(CUSBMapleInputTerminal), &typeid(CUSBMapleOutputTerminal), kOt, &typeid(CKVMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), kSu}},
    {"CRVMapleWQX", CreateHalCRVMapleWQX, 0x1209, 0xA723, u"CRVMapleWQX", kTermHeadphones,
     {kIt, &typeid(CUSBMapleInputTerminal), &typeid(CUSBMapleOutputTerminal), kOt, &typeid(CKVMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleSelectorUnit)}},
    {"CorvaneMaple", CreateHalCorvaneMaple, 0x1209, 0xA724, u"Corvane", kTermHeadphones,
     {kIt, &typeid(CUSBMapleInputTerminal), &typeid(CUSBMapleOutputTerminal), kOt, &typeid(CKVMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleFeatureUnit),
      &typeid(CUSBMapleFeatureUnit), &typeid(CUSBMapleSelectorUnit)}},
    {"Cedar_speaker", CreateHalCedar, 0x1209, 0xA725, u"Cedar", kTermSpeaker,
     {kIt, &typeid(CUSBCedarInputTerminal), &typeid(CUSBCedarOutputTerminal), kOt, &typeid(CUSBCedarFeatureUnit),
      &typeid(CUSBCedarFeatureUnit), &typeid(CUSBCedarFeatureUnit), &typeid(CUSBCedarFeatureUnit),
      &typeid(CUSBCedarFeatureUnit), kSu}},
    {"CedarC_headset", CreateHalCedarC, 0x1209, 0xA727, u"CedarC", kTermHeadset,
     {kIt, &typeid(CUSBCedarInputTerminal), &typeid(CUSBCedarOutputTerminal), kOt, &typeid(CUSBCedarFeatureUnit),
      &typeid(CUSBCedarFeatureUnit), &typeid(CUSBCedarFeatureUnit), &typeid(CUSBCedarFeatureUnit),
      &typeid(CUSBCedarFeatureUnit), kSu}},
    {"Hazel_headphones", CreateHalHazel, 0x1209, 0xA728, u"Hazel", kTermHeadphones,
     {kIt, &typeid(CUSBHazelInputTerminal), &typeid(CUSBHazelOutputTerminal), kOt, kFu, kFu, kFu, kFu, kFu, kSu}},
    {"LarchA_speaker", CreateLarchAModel1, 0x1209, 0xA730, u"LarchA1", kTermSpeaker,
     {kIt, &typeid(CUSBLarchInputTerminal), &typeid(CUSBLarchOutputTerminal), kOt, &typeid(CUSBLarchFeatureUnit),
      &typeid(CUSBLarchFeatureUnit), &typeid(CUSBLarchFeatureUnit), &typeid(CUSBLarchFeatureUnit),
      &typeid(CUSBLarchFeatureUnit), kSu}},
    {"Olive_headphones", CreateHalOlive, 0x0D8C, 0x0334, u"OliveM", kTermHeadphones,
     {kIt, &typeid(CUSBOliveInputTerminalUnit), &typeid(CUSBOliveOutputTerminalUnit), kOt,
      &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit),
      &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit), kSu}},
    // Without a headphone terminal the shared class takes the speaker.
    {"Olive_speaker", CreateHalOlive, 0x0D8C, 0x0334, u"OliveM", kTermSpeaker,
     {kIt, &typeid(CUSBOliveInputTerminalUnit), kOt, kOt, &typeid(CUSBKVOliveFeatureUnit),
      &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit),
      &typeid(CUSBKVOliveFeatureUnit), kSu}},
    {"TandiOlive", CreateHalTandiOlive, 0x1209, 0xA737, u"TandiOlive", kTermHeadphones,
     {kIt, &typeid(CUSBOliveInputTerminalUnit), &typeid(CUSBOliveOutputTerminalUnit), kOt,
      &typeid(CUSBTandiOliveFeatureUnit), &typeid(CUSBTandiOliveFeatureUnit), &typeid(CUSBTandiOliveFeatureUnit),
      &typeid(CUSBTandiOliveFeatureUnit), &typeid(CUSBTandiOliveFeatureUnit), kSu}},
    {"OliveB_speaker", CreateHalOliveB, 0x1209, 0xA736, u"OliveB", kTermSpeaker,
     {kIt, &typeid(CUSBOliveInputTerminalUnit), &typeid(CUSBOliveOutputTerminalUnit), kOt,
      &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit),
      &typeid(CUSBKVOliveFeatureUnit), &typeid(CUSBKVOliveFeatureUnit), kSu}},
    {"MirroweOlive_headphones", CreateHalMirroweOlive, 0x0BDA, 0x8773, u"", kTermHeadphones,
     {kIt, &typeid(CUSBMirroweOliveInputTerminalUnit), &typeid(CUSBMirroweOliveOutputTerminalUnit), kOt, kFu, kFu, kFu,
      kFu, kFu, kSu}},
    {"MirroweOlive_speaker", CreateHalMirroweOlive, 0x0BDA, 0x8773, u"", kTermSpeaker,
     {kIt, &typeid(CUSBMirroweOliveInputTerminalUnit), kOt, kOt, kFu, kFu, kFu, kFu, kFu, kSu}},
};

class HalVariantWalk : public HalVariantProbe, public ::testing::WithParamInterface<WalkRow> {};

TEST_P(HalVariantWalk, MakesTheRowsClassForEachDescriptor) {
  const WalkRow& c = GetParam();
  // Guards the indexing below: a row with a class too few would otherwise be read past its end.
  ASSERT_EQ(c.classes.size(), std::size(kWalkIds));
  PlugVariantWith(WalkConfiguration(c.output), c.vendor, c.product, c.model, c.create);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  for (size_t i = 0; i < std::size(kWalkIds); ++i) {
    PUSBUNIT unit = nullptr;
    ASSERT_EQ(uac_->FindUsbUnitById(kWalkIds[i], &unit), STATUS_SUCCESS) << "id " << int(kWalkIds[i]);
    ASSERT_NE(unit, nullptr);
    // typeid gives the exact dynamic type, so a shared class does not pass for one derived from
    // it, nor the reverse. This is needed because many of the rows differ in just that.
    EXPECT_TRUE(typeid(*unit) == *c.classes[i])
        << "id " << int(kWalkIds[i]) << " is " << typeid(*unit).name() << ", not " << c.classes[i]->name();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HalVariantWalk, ::testing::ValuesIn(kWalkRows),
                         [](const ::testing::TestParamInfo<WalkRow>& info) { return info.param.label; });

// The Hazel parser passes no DSP flag with a headphone terminal: no effect unit stands
// behind it, while its speaker terminal gets one.
class HazelEffectUnit : public HalVariantProbe, public ::testing::WithParamInterface<std::pair<USHORT, ULONG>> {};

// The parameter pairs the output terminal's type with the number of effect units expected.
// WalkConfiguration describes no effect unit, so one that is found was added by the parser.
TEST_P(HazelEffectUnit, StandsBehindTheSpeakerTerminalOnly) {
  PlugVariantWith(WalkConfiguration(GetParam().first), 0x1209, 0xA728, u"Hazel", CreateHalHazel);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  ULONG effects = 0;
  for (ULONG i = 0; i < Audio()->GetUnitCount(); ++i) {
    PAUDIOUNIT unit = nullptr;
    ASSERT_EQ(Audio()->GetUnit(i, &unit), STATUS_SUCCESS);
    // The comparison adds 1 for an effect unit and 0 for others. The units are counted through the
    // HAL's list because an added unit has no descriptor id in kWalkIds to look it up by.
    effects += dynamic_cast<CUSBCedarEffectUnit*>(unit) != nullptr;
  }
  EXPECT_EQ(effects, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Terminals, HazelEffectUnit,
                         ::testing::Values(std::pair<USHORT, ULONG>{kTermHeadphones, 0},
                                           std::pair<USHORT, ULONG>{kTermSpeaker, 1}),
                         [](const ::testing::TestParamInfo<std::pair<USHORT, ULONG>>& info) {
                           return info.param.first == kTermHeadphones ? "Headphones" : "Speaker";
                         });

// ---------------------------------------------------------------------------
// The streaming walk of each class on the family configuration (a 2-channel and an
// 8-channel render setting): the engine classes it makes and the channels and masks
// of the render formats, with the output terminal's type deciding where the audio-
// control walk sets the render channel count.

struct EngineCase {
  // The expected engines for a class and an output type. When init is a failure the other
  // expectations are not read; such rows fill the type references with typeid(void), since a
  // reference has to be bound to something.
  const char* label;
  NTSTATUS (*create)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
  USHORT output;
  const std::type_info& render;
  const std::type_info& capture;
  // One count for the 2-channel and one for the 8-channel setting, in that order.
  USHORT renderChannels[2];  // the channel counts of the two render settings' formats
  NTSTATUS init = STATUS_SUCCESS;
};



// {8, 8} means that the class's count of 8 replaced the 2 of the first setting, and {2, 8} that
// each setting kept its own channels. Olive on a speaker gives {2, 2}, in line with its starting
// count of 2, which only its own output terminal raises. Cedar with type 0x0303 and Hazel with a
// headset find no terminal class for the output, and InitHal as a whole fails.
const EngineCase kEngineCases[] = {
    // On a headphone terminal the shared engine offers its two-channel formats only.
    {"Sorrel", CreateHalSorrel, kTermSpeaker, typeid(CUSBStream10Render), typeid(CUSBStream10Capture), {2, 8}},
    {"Juniper", CreateHalJuniper, kTermSpeaker, typeid(CUSBStream10Render), typeid(CUSBStream10Capture),
     {2, 8}},
    {"Alder", CreateHalAlder, kTermHeadphones, typeid(CUSBAlderRender), typeid(CUSBStream10Capture), {8, 8}},
    {"Maple", CreateHalMaple, kTermHeadphones, typeid(CUSBMapleRender), typeid(CUSBStream10Capture), {8, 8}},
    {"KVMaple", CreateHalKVMaple, kTermSpeaker, typeid(CUSBMapleRender), typeid(CUSBStream10Capture), {8, 8}},
    {"CRVMapleWQX", CreateHalCRVMapleWQX, kTermHeadphones, typeid(CUSBMapleRender), typeid(CUSBStream10Capture),
     {8, 8}},
    {"CorvaneMaple", CreateHalCorvaneMaple, kTermHeadphones, typeid(CUSBMapleRender), typeid(CUSBStream10Capture),
     {8, 8}},
    {"Cedar", CreateHalCedar, kTermHeadphones, typeid(CUSBCedarRender), typeid(CUSBCedarCapture), {8, 8}},
    {"CedarC_headset", CreateHalCedarC, kTermHeadset, typeid(CUSBCedarRender), typeid(CUSBCedarCapture), {8, 8}},
    {"Cedar_0303", CreateHalCedar, 0x0303, typeid(void), typeid(void), {}, STATUS_UNSUCCESSFUL},
    {"Hazel_headphones", CreateHalHazel, kTermHeadphones, typeid(CUSBStream10Render), typeid(CUSBStream10Capture),
     {2, 2}},
    {"Hazel_speaker", CreateHalHazel, kTermSpeaker, typeid(CUSBCedarRender), typeid(CUSBStream10Capture), {8, 8}},
    {"Hazel_headset", CreateHalHazel, kTermHeadset, typeid(void), typeid(void), {}, STATUS_UNSUCCESSFUL},
    {"Olive_headphones", CreateHalOlive, kTermHeadphones, typeid(CUSBOliveRender), typeid(CUSBOliveCapture), {8, 8}},
    {"Olive_speaker", CreateHalOlive, kTermSpeaker, typeid(CUSBStream10Render), typeid(CUSBOliveCapture), {2, 2}},
    {"TandiOlive", CreateHalTandiOlive, kTermHeadphones, typeid(CUSBOliveRender), typeid(CUSBOliveCapture), {8, 8}},
    {"OliveB_speaker", CreateHalOliveB, kTermSpeaker, typeid(CUSBOliveRender), typeid(CUSBOliveCapture), {8, 8}},
    {"MirroweOlive_headphones", CreateHalMirroweOlive, kTermHeadphones, typeid(CUSBOliveRender),
     typeid(CUSBStream10Capture), {8, 8}},
    // Its count stays 0 without the headphone terminal: the descriptor's channels.
    {"MirroweOlive_speaker", CreateHalMirroweOlive, kTermSpeaker, typeid(CUSBStream10Render),
     typeid(CUSBStream10Capture), {2, 8}},
};

class HalVariantEngines : public HalVariantProbe, public ::testing::WithParamInterface<EngineCase> {
 protected:
  // Returns the first engine of the given type, or null if there is none, so the test can assert
  // on a missing engine instead of relying on the order in which the walk made them.
  CUSBStreamEngine* EngineOf(ULONG type) {
    for (ULONG i = 0; i < Audio()->GetStreamEngineCount(); ++i) {
      PSTREAMENGINE engine = nullptr;
      if (NT_SUCCESS(Audio()->GetStreamEngine(i, &engine)) && engine && engine->GetEngineType() == type) {
        return static_cast<CUSBStreamEngine*>(engine);
      }
    }
    return nullptr;
  }
};

TEST_P(HalVariantEngines, MakeTheClassesEnginesWithItsRenderChannels) {
  const EngineCase& c = GetParam();
  // All rows use the same ids and no model string, so the result depends on the class and the
  // output type only.
  PlugVariant(0x0D8C, 0x0334, u"", c.create, {}, c.output);
  ASSERT_EQ(InitHal(), c.init);
  // A failed start leaves no engines to look at, and the row's type references mean nothing in
  // that case.
  if (!NT_SUCCESS(c.init)) return;
  CUSBStreamEngine* render = EngineOf(STREAM_ENGINE_RENDER);
  CUSBStreamEngine* capture = EngineOf(STREAM_ENGINE_CAPTURE);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(typeid(*render) == c.render) << typeid(*render).name();
  EXPECT_TRUE(typeid(*capture) == c.capture) << typeid(*capture).name();
  // Two rates a setting: the counts of every other format.
  std::vector<USHORT> channels;
  // Each setting lists two sample rates, so the formats 0 and 1 belong to the first setting and 2
  // and 3 to the second. Reading 0 and 2 gives one count for each.
  for (ULONG i = 0; i < render->GetNumOfSupportFormat(); i += 2) {
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(render->GetSupportFormat(i, &f), STATUS_SUCCESS);
    channels.push_back(f.Format.nChannels);
  }
  // Comparing whole vectors also checks that there are two settings: a missing or an additional
  // one changes the length.
  EXPECT_EQ(channels, (std::vector<USHORT>{c.renderChannels[0], c.renderChannels[1]}));
  for (ULONG i = 0; i < render->GetNumOfSupportFormat(); ++i) {
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(render->GetSupportFormat(i, &f), STATUS_SUCCESS);
    // 0x63F has eight bits set, the 7.1 layout with side speakers, and 0x3 is front left and
    // right. The mask must follow the announced channels and not the descriptor's: a 2-channel
    // setting raised to 8 needs 0x63F as well.
    EXPECT_EQ(f.dwChannelMask, f.Format.nChannels == 8 ? 0x63Fu : 0x3u) << i;
    // Two bytes a sample: 8 channels give 16 and 2 channels give 4. An alignment still computed
    // from the descriptor's channels would fail here for a raised setting.
    EXPECT_EQ(f.Format.nBlockAlign, f.Format.nChannels * 2u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HalVariantEngines, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.label; });

// The Larch render channel count comes from its capability answer, which its output
// terminal asks during the audio-control walk: the render engine follows it.
TEST_F(HalVariantProbe, TheLarchRenderEngineFollowsTheCountItsAnswerSet) {
  // A speaker output with model byte 1, whose render answer leaves the count at 2 by the A_m1 row.
  PlugVariant(0x0D8C, 0x0334, u"", CreateLarchAModel1, {}, kTermSpeaker);
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  auto* larch = dynamic_cast<CHalLarchA*>(uac_);
  ASSERT_NE(larch, nullptr);
  // Read after InitHal, because the output terminal's query during the walk is what sets it;
  // before that only the constructor's 2 would be seen.
  const LONG count = larch->RenderChannelCount().Count;
  bool sawRender = false;
  bool sawCapture = false;
  for (ULONG i = 0; i < Audio()->GetStreamEngineCount(); ++i) {
    PSTREAMENGINE face = nullptr;
    ASSERT_EQ(Audio()->GetStreamEngine(i, &face), STATUS_SUCCESS);
    auto* engine = static_cast<CUSBStreamEngine*>(face);
    if (face->GetEngineType() == STREAM_ENGINE_CAPTURE) {
      sawCapture = true;
      EXPECT_TRUE(typeid(*engine) == typeid(CUSBLarchCapture)) << typeid(*engine).name();
      continue;
    }
    sawRender = true;
    // Holds in both directions: a CUSBCedarRender engine exactly when the count is 8. With the
    // count of 2 the cast has to give null.
    EXPECT_EQ(dynamic_cast<CUSBCedarRender*>(engine) != nullptr, count == 8) << count;
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(engine->GetSupportFormat(0, &f), STATUS_SUCCESS);
    // A count of 0 would leave the descriptor's channels, which are 2 in the family's first render
    // setting; otherwise the count itself is announced.
    EXPECT_EQ(f.Format.nChannels, count > 0 ? count : 2);
  }
  // Without this the test would pass on a HAL with no engines, since the checks above sit inside
  // the loop.
  EXPECT_TRUE(sawRender && sawCapture);
}

}  // namespace
