// The choice of hardware abstraction against simulated devices: which creator the
// device object calls for each combination of class version, ids, model text and
// register bits, which strings it reads to decide, and that the aggregation leaves
// the device object's reference count as it found it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>

#include "UsbDevFixture.h"
#include "platform/clock.h"
#include "usbdevices/family_devices.h"

namespace usbdev_test {
namespace {

// The request type is made of bit fields: 0x80 for device to host, 0x40 for a vendor request and 3
// for the recipient "other".
constexpr UCHAR kVendorIn = 0xC3;
// Device to host, standard request, addressed to the device. Together with request 0x06,
// GET_DESCRIPTOR, it marks the string reads in the log.
constexpr UCHAR kStandardIn = 0x80;
// The wValue of a string request: descriptor type 3 in the high byte and the string index, here
// 0x50, in the low byte.
constexpr USHORT kString50 = 0x0350;
constexpr USHORT kString32 = 0x0332;

// One simulated device and the outcome expected for it. An empty optional means the device is not
// given that string at all, which is different from a string with other text.
struct SelectionCase {
  const char* label;
  USHORT vendorId;
  USHORT productId;
  UCHAR protocol;
  std::optional<std::u16string> string50;
  std::optional<std::u16string> string32;
  // Addresses left out keep the model's default. The row "Alder 0x1A bit 3 clear" sets nothing and
  // relies on that default.
  std::map<USHORT, UCHAR> registers;
  const char* creator;  // "" when no creator may be called
  NTSTATUS status;
  // Counts the request, not the answer: it is true for "UAC 2.0 without string 0x32", where the
  // driver asks and the device has nothing to give.
  bool reads32;  // string 0x32 is asked for
};

// Must stay above kCases: objects in one source file are initialised in order, and the Birch row
// copies this text. The braces list three code units, and "-7" adds two more.
const std::u16string kBirchText = std::u16string{0x000B, 0x0005, 0x0050} + u"-7";

// Unknown model text falls back to UAC10 or UAC20, while a recognised Alder or Larch text with an
// unsupported model fails and creates nothing. Alder worked through: 0x20 = 0xF5 has bit 1 clear
// and gives 0, 0x1A = 0xF9 gives (0xF9 >> 1) & 7 = 4, so the code is 4. With 0x02 and 0x08 it is 8
// | 4 = 12. For the second model 0x7E gives 2, 0xC0 gives 6 and 0x41 gives 3.
const SelectionCase kCases[] = {
    // UAC 2.0: the model text in string 0x32, Rowan by ids.
    {"Rowan T40R ids", 0x0D8C, 0x0326, 0x20, {}, u"Rowan T40", {}, "QLMRowanT40R", STATUS_SUCCESS, true},
    {"Rowan T40 GRANDE ids", 0x36F9, 0xD000, 0x20, {}, u"Rowan", {}, "QLMRowanT40GRANDE", STATUS_SUCCESS, true},
    {"Rowan WQX ids", 0x260D, 0x2019, 0x20, {}, u"Rowan", {}, "ZDLRowanWQX", STATUS_SUCCESS, true},
    {"Rowan with other ids", 0x36F9, 0xD001, 0x20, {}, u"Rowan", {}, "Rowan", STATUS_SUCCESS, true},
    {"UAC 2.0 without string 0x32", 0x36F9, 0xD001, 0x20, {}, {}, {}, "UAC20", STATUS_SUCCESS, true},
    {"UAC 2.0 model text is case-sensitive", 0x36F9, 0xD001, 0x20, {}, u"rowan", {}, "UAC20", STATUS_SUCCESS, true},
    {"UAC 2.0 ignores string 0x50", 0x36F9, 0xD001, 0x20, u"Rowan", {}, {}, "UAC20", STATUS_SUCCESS, true},
    // MirroweOlive by ids, whatever the protocol, before any string is read.
    {"MirroweOlive UAC 1.0", 0x0BDA, 0x8773, 0x00, u"Sorrel", {}, {}, "MirroweOlive", STATUS_SUCCESS, false},
    {"MirroweOlive UAC 2.0", 0x0BDA, 0x8773, 0x20, {}, u"Rowan", {}, "MirroweOlive", STATUS_SUCCESS, false},
    {"MirroweOlive protocol 0x30", 0x0BDA, 0x8773, 0x30, {}, {}, {}, "MirroweOlive", STATUS_SUCCESS, false},
    {"protocol 0x30", 0x1209, 0x0001, 0x30, {}, {}, {}, "", STATUS_UNSUCCESSFUL, false},
    // UAC 1.0: string 0x50 first, 0x32 only when 0x50 is not answered.
    {"0x50 answered, 0x32 never read",
     0x1209,
     0x0001,
     0x00,
     u"Sorrel 2",
     u"Juniper",
     {},
     "Sorrel",
     STATUS_SUCCESS,
     false},
    {"0x50 missing, 0x32 read", 0x1209, 0x0001, 0x00, {}, u"Juniper", {}, "Juniper", STATUS_SUCCESS, true},
    {"no model text", 0x1209, 0x0001, 0x00, {}, {}, {}, "UAC10", STATUS_SUCCESS, true},
    {"other model text", 0x1209, 0x0001, 0x00, u"Headset", {}, {}, "UAC10", STATUS_SUCCESS, false},
    {"Birch code units", 0x1209, 0x0001, 0x00, kBirchText, {}, {}, "Birch", STATUS_SUCCESS, false},
    {"Olive ids 0D8C:0334", 0x0D8C, 0x0334, 0x00, u"OliveM 1", {}, {}, "Olive", STATUS_SUCCESS, false},
    {"Olive ids 0E6A:0111", 0x0E6A, 0x0111, 0x00, u"OliveM", {}, {}, "Olive", STATUS_SUCCESS, false},
    {"Olive text, other ids", 0x0D8C, 0x0335, 0x00, u"OliveM", {}, {}, "UAC10", STATUS_SUCCESS, false},
    {"Olive text too short", 0x0D8C, 0x0334, 0x00, u"Olive", {}, {}, "UAC10", STATUS_SUCCESS, false},
    // The first Alder model: ((0x20 & 2) << 2) | ((0x1A >> 1) & 7) must be 4.
    {"Alder code 4",
     0x1209,
     0x0001,
     0x00,
     u"AlderRC",
     {},
     {{0x20, 0xF5}, {0x1A, 0xF9}},
     "Alder",
     STATUS_SUCCESS,
     false},
    {"Alder 0x20 bit 1 set",
     0x1209,
     0x0001,
     0x00,
     u"AlderRC",
     {},
     {{0x20, 0x02}, {0x1A, 0x08}},
     "",
     STATUS_UNSUCCESSFUL,
     false},
    {"Alder 0x1A bit 1 set", 0x1209, 0x0001, 0x00, u"AlderRC", {}, {{0x1A, 0x0A}}, "", STATUS_UNSUCCESSFUL, false},
    {"Alder 0x1A bit 3 clear", 0x1209, 0x0001, 0x00, u"AlderRC", {}, {}, "", STATUS_UNSUCCESSFUL, false},
    // The second Alder model: ((0x1A >> 5) & 6) | (0x1A & 1) must be 2.
    {"Alder idle model code 2", 0x1209, 0x0001, 0x00, u"AlderS", {}, {{0x1A, 0x7E}}, "Alder", STATUS_SUCCESS, false},
    {"Alder idle model bit 7 set", 0x1209, 0x0001, 0x00, u"AlderS", {}, {{0x1A, 0xC0}}, "", STATUS_UNSUCCESSFUL, false},
    {"Alder idle model bit 0 set", 0x1209, 0x0001, 0x00, u"AlderS", {}, {{0x1A, 0x41}}, "", STATUS_UNSUCCESSFUL, false},
    // The other controllers and editions by their model texts.
    {"Maple", 0x2B0D, 0x0085, 0x00, u"Maple6 USB", {}, {}, "Maple", STATUS_SUCCESS, false},
    {"Maple from string 0x32", 0x2B0D, 0x0085, 0x00, {}, u"Maple2", {}, "Maple", STATUS_SUCCESS, true},
    {"KVMaple", 0x1209, 0x0001, 0x00, u"KVMaple", {}, {}, "KVMaple", STATUS_SUCCESS, false},
    {"CRVMaple", 0x1209, 0x0001, 0x00, u"CRVMapleWQX", {}, {}, "CRVMapleWQX", STATUS_SUCCESS, false},
    {"Corvane", 0x1209, 0x0001, 0x00, u"Corvane M", {}, {}, "CorvaneMaple", STATUS_SUCCESS, false},
    {"Cedar", 0x1209, 0x0001, 0x00, u"Cedar", {}, {}, "Cedar", STATUS_SUCCESS, false},
    {"CedarB", 0x1209, 0x0001, 0x00, u"CedarB", {}, {}, "CedarB", STATUS_SUCCESS, false},
    {"CedarC", 0x1209, 0x0001, 0x00, u"CedarC 2", {}, {}, "CedarC", STATUS_SUCCESS, false},
    {"Cedar other letter", 0x1209, 0x0001, 0x00, u"CedarD", {}, {}, "Cedar", STATUS_SUCCESS, false},
    {"Hazel", 0x1209, 0x0001, 0x00, u"Hazel", {}, {}, "Hazel", STATUS_SUCCESS, false},
    {"LarchA model 1", 0x1209, 0x0001, 0x00, u"LarchA1", {}, {}, "LarchA model 1", STATUS_SUCCESS, false},
    {"LarchF model 4", 0x1209, 0x0001, 0x00, u"LarchF4 USB", {}, {}, "LarchF model 4", STATUS_SUCCESS, false},
    {"Larch without model byte", 0x1209, 0x0001, 0x00, u"LarchB", {}, {}, "", STATUS_UNSUCCESSFUL, false},
    {"Larch edition G", 0x1209, 0x0001, 0x00, u"LarchG1", {}, {}, "", STATUS_UNSUCCESSFUL, false},
    {"OliveB", 0x1209, 0x0001, 0x00, u"OliveB", {}, {}, "OliveB", STATUS_SUCCESS, false},
    {"TandiOlive", 0x1209, 0x0001, 0x00, u"TandiOlive", {}, {}, "TandiOlive", STATUS_SUCCESS, false},
    {"texts are case-sensitive", 0x1209, 0x0001, 0x00, u"hazel", {}, {}, "UAC10", STATUS_SUCCESS, false},
    {"a UAC 2.0 device never gets a UAC 1.0 variant", 0x1209, 0x0001, 0x20, {}, u"Hazel", {}, "UAC20",
     STATUS_SUCCESS, true},
};

class HalSelection : public UsbDevFixture, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(HalSelection, ChoosesTheCreatorOfTheRow) {
  const SelectionCase& c = GetParam();
  DeviceSpec spec;
  spec.vendorId = c.vendorId;
  spec.productId = c.productId;
  spec.protocol = c.protocol;
  auto model = MakeDevice(spec);
  // The strings and registers are set before Plug, which takes over the model.
  if (c.string50) model->SetString(0x50, *c.string50);
  if (c.string32) model->SetString(0x32, *c.string32);
  for (auto [address, value] : c.registers) model->SetRegister(address, value);
  Plug(std::move(model));

  EXPECT_EQ(Start(), c.status);
  std::vector<std::string> expected;
  // An empty creator name leaves the expected list empty. Comparing whole lists also catches a
  // second creator being called after the right one.
  if (*c.creator) expected.push_back(c.creator);
  EXPECT_EQ(Record().created, expected);
  // Checked in both directions: a needless read of string 0x32 fails the row just as a missing one
  // does.
  EXPECT_EQ(Seen(kStandardIn, 0x06, kString32) > 0, c.reads32);
  // Reference count after the selection: only the adapter's own reference.
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  // A chosen HAL is still alive after the start; when the selection fails, none may be left over.
  EXPECT_EQ(Record().alive, NT_SUCCESS(c.status) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, HalSelection, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                           // GoogleTest wants names of letters, digits and underscores, so "Rowan
                           // T40R ids" becomes "Rowan_T40R_ids". Two labels that differ only in
                           // punctuation would end up with the same name, which is not allowed.
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A suite of its own, because HalSelection takes parameters and its tests must be written with
// TEST_P.
class HalSelectionRules : public UsbDevFixture {};

TEST_F(HalSelectionRules, TheFirstAudioControlInterfaceGivesItsNumberAndWithoutOneNothingIsCreated) {
  DeviceSpec spec;
  spec.audioControl = false;
  Plug(MakeDevice(spec));
  EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Record().created.empty());
  // The search for the interface comes before the model text: without the interface the selection
  // ends and string 0x50 is not requested.
  EXPECT_EQ(Seen(kStandardIn, 0x06, kString50), 0u) << "no string is read without an audio-control interface";
}

TEST_F(HalSelectionRules, AlderRegistersAreReadAsOneByteVendorRequestsAndAFailedReadEndsTheSelection) {
  auto model = MakeDevice({});
  model->SetString(0x50, u"AlderRC");
  // Only the request for register 0x1A is made to fail. Register 0x20 still answers, so it is the
  // second read that ends the selection.
  model->Router().Fail(usbdevices::RequestMatch(kVendorIn, 0x00, 0x1A));
  Plug(std::move(model));
  EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Record().created.empty());
  auto log = Model().Router().Log();
  std::vector<USHORT> registers;
  for (const auto& entry : log) {
    // The log also holds the standard requests, such as those for the strings, so only vendor
    // reads are checked and collected.
    if (entry.setup.bmRequestType == kVendorIn) {
      EXPECT_EQ(entry.setup.bRequest, 0);
      EXPECT_EQ(entry.setup.wLength, 1);
      EXPECT_EQ(entry.setup.wIndex, 0);
      registers.push_back(entry.setup.wValue);
    }
  }
  // Comparing the whole list fixes the order, 0x20 before 0x1A, and shows that the failed read is
  // not repeated.
  EXPECT_EQ(registers, (std::vector<USHORT>{0x20, 0x1A}));
}

TEST_F(HalSelectionRules, OnlyTheSecondAlderModelStopsTheIdleTimer) {
  auto model = MakeDevice({});
  model->SetString(0x50, u"AlderS");
  // (0x40 >> 5) & 6 is 2 and bit 0 is clear, so the code is the 2 this model needs. Another code
  // would fail the start before the timer could be checked.
  model->SetRegister(0x1A, 0x40);
  Plug(std::move(model));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_FALSE(Dev()->IdleTimerAllowed());
}

TEST_F(HalSelectionRules, AnyOtherModelKeepsTheIdleTimerAllowed) {
  auto model = MakeDevice({});
  model->SetString(0x50, u"AlderRC");
  // (0x08 >> 1) & 7 is 4, the code the first Alder model needs. Register 0x20 is left at its
  // default, whose bit 1 must be clear for this to hold.
  model->SetRegister(0x1A, 0x08);
  Plug(std::move(model));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_TRUE(Dev()->IdleTimerAllowed());
}

// The string request: type 3, the index, language 0x0409, 104 bytes.
TEST_F(HalSelectionRules, TheModelStringIsAskedForAs104BytesInEnglish) {
  Plug(MakeDevice({}));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  // Without this flag the test would pass when the string is never requested, since the checks in
  // the loop would not run.
  bool seen = false;
  for (const auto& entry : Model().Router().Log()) {
    if (entry.setup.bmRequestType == kStandardIn && entry.setup.wValue == kString50) {
      EXPECT_EQ(entry.setup.wIndex, 0x0409);
      EXPECT_EQ(entry.setup.wLength, 104);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// Aggregation: whichever faces the HAL answers, the device object ends the selection
// with the count it started with, and a HAL it refuses is gone at once.
struct FacesCase {
  // Used unchanged as the test name, so it may hold only letters, digits and underscores.
  const char* label;
  bool usbAudioHal;
  bool power;
  NTSTATUS status;
};

class HalAggregation : public UsbDevFixture, public ::testing::WithParamInterface<FacesCase> {};

TEST_P(HalAggregation, TheReferenceCountIsUnchangedWhicheverFacesTheHalAnswers) {
  // The script must be set before Start, because the HAL is created and asked for its interfaces
  // during the selection.
  Script().answersUsbAudioHal = GetParam().usbAudioHal;
  Script().answersPower = GetParam().power;
  Plug(MakeDevice({}));
  EXPECT_EQ(Start(), GetParam().status);
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  EXPECT_EQ(Record().alive, NT_SUCCESS(GetParam().status) ? 1 : 0);

  PVOID face = nullptr;
  NTSTATUS usb = unknown_->QueryInterface(IID_IUsbAudioHal, &face);
  // Both flags are needed: in the NoPowerFace row the HAL would answer this interface, but it was
  // refused, so the device object has nothing to pass the query on to.
  EXPECT_EQ(NT_SUCCESS(usb), GetParam().usbAudioHal && GetParam().power);
  if (NT_SUCCESS(usb)) {
    // The count going from 1 to 2 shows that the HAL delegates its references to the device
    // object; releasing the face must bring it back to 1.
    EXPECT_EQ(Dev()->GetRefCount(), 2) << "the HAL's face counts on the device object";
    static_cast<PUNKNOWN>(face)->Release();
  }
  EXPECT_EQ(Dev()->GetRefCount(), 1);
}

// The power interface is required and the USB audio interface is not: without the first the start
// fails with STATUS_INVALID_PARAMETER, without the second it still succeeds.
const FacesCase kFaces[] = {
    {"AllFaces", true, true, STATUS_SUCCESS},
    {"NoUsbAudioHal", false, true, STATUS_SUCCESS},
    {"NoPowerFace", true, false, STATUS_INVALID_PARAMETER},
    {"NeitherOptionalFace", false, false, STATUS_INVALID_PARAMETER},
};
INSTANTIATE_TEST_SUITE_P(Faces, HalAggregation, ::testing::ValuesIn(kFaces),
                         [](const ::testing::TestParamInfo<FacesCase>& info) { return info.param.label; });

TEST_F(HalSelectionRules, AFailedProbeReleasesNothingTwice) {
  Script().probeStatus = STATUS_DEVICE_DATA_ERROR;
  Plug(MakeDevice({}));
  // The probe's own status must come back unchanged, not replaced by a general failure code.
  EXPECT_EQ(Start(), STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  // This gives up the one reference counted above. A release too many on the failure path would
  // already have brought the count below 1.
  Release();
  EXPECT_EQ(Record().alive, 0);
}

TEST_F(HalSelectionRules, AllocationFailuresDuringTheSelectionLeakNothing) {
  // Every allocation the selection makes, failed in turn: the buffer and URB, and
  // the creator's object.
  for (ULONG tag : {TAG_MODEL_STRING, kFakeHalTag}) {
    Plug(MakeDevice({}));
    km::test::FailTag(tag);
    EXPECT_EQ(Start(), STATUS_INSUFFICIENT_RESOURCES) << km::test::TagName(tag);
    // Switched off before the teardown, so that the injected failure touches only the selection.
    km::test::FailTag(tag, false);
    EXPECT_EQ(Dev()->GetRefCount(), 1);
    // Each round takes the whole setup down before counting pool blocks: first the device object,
    // then the device and the driver, and last the simulated host and the model. Blocks still held
    // by one of these would otherwise look like a leak.
    Release();
    io::SendPnp(fdo_, IRP_MN_REMOVE_DEVICE);
    io::UnloadDriver(driver_);
    // Cleared so that the fixture no longer points at objects that are gone when the next round
    // plugs a new device.
    driver_ = nullptr;
    fdo_ = nullptr;
    host_.reset();
    model_.reset();
    // Compared after each tag, so a leak is reported in the round that caused it.
    EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
  }
}

}  // namespace
}  // namespace usbdev_test

namespace usbdev_test {
namespace {

// Every controller family's simulated device through the driver's own creators: the
// selection makes the family's class, its probe parses the device, and the device
// object's reference count is what it was before the selection.
class HalSelectionFamilies : public UsbDevFixture, public ::testing::WithParamInterface<usbdevices::FamilyDevice> {};

TEST_P(HalSelectionFamilies, MakeTheFamilysClassAndLeaveTheReferenceCount) {
  const usbdevices::FamilyDevice& family = GetParam();
  Plug(usbdevices::MakeFamilyDevice(family.name));
  // The Birch controller's register restore pauses 1 ms: its start runs while the
  // clock moves.
  NTSTATUS started = STATUS_PENDING;
  // The simulated clock moves only when a test advances it. A start on this thread would wait for
  // the pause while nobody moved the clock, so it runs on a second thread.
  if (std::string(family.halClass) == "CHalBirch") {
    std::atomic<bool> done{false};
    std::thread start([&] {
      // The result is written before the flag is set, and the test reads it only after join, so
      // the two threads never touch it at the same time.
      started = Start(UsbHalCreatorTable());
      done = true;
    });
    while (!done) {
      // Time moves only while a timer is waiting. Each step is 1 ms, the full length of the pause,
      // so one step is enough to end it.
      if (platform::clock::PendingTimers() > 0) platform::clock::Advance(platform::clock::kMillisecond);
      std::this_thread::yield();
    }
    start.join();
  } else {
    started = Start(UsbHalCreatorTable());
  }
  ASSERT_EQ(started, STATUS_SUCCESS);
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  PVOID face = nullptr;
  // A successful query adds a reference, given back once the type name is read. The void pointer
  // must first return to PAUDIOHAL, the type it was handed out as, before the cast down to
  // CAudioHal can adjust the address. Applied to the object itself, typeid gives its actual class,
  // not the base.
  ASSERT_EQ(Dev()->HalObject()->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
  // A class of the global namespace: its mangled name is its length and its name.
  const std::string mangled = typeid(*static_cast<CAudioHal*>(static_cast<PAUDIOHAL>(face))).name();
  static_cast<PAUDIOHAL>(face)->Release();
  // For "CHalBirch", nine characters long, the expected name is "9CHalBirch". This form belongs to
  // compilers that follow the Itanium C++ ABI, such as GCC and Clang, and to classes outside a
  // namespace.
  EXPECT_EQ(mangled, std::to_string(std::strlen(family.halClass)) + family.halClass);
  // At least one stream engine shows that the probe built something from the device's descriptors
  // and did not merely return success.
  EXPECT_GT(Dev()->GetStreamEngineCount(), 0u);
  EXPECT_EQ(Dev()->GetRefCount(), 1);
  Release();
}

INSTANTIATE_TEST_SUITE_P(Devices, HalSelectionFamilies, ::testing::ValuesIn(usbdevices::FamilyDevices()),
                         [](const ::testing::TestParamInfo<usbdevices::FamilyDevice>& info) {
                           std::string name;
                           // Family names go through the same replacement as the row labels, so
                           // they too must stay distinct once punctuation has become underscores.
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace usbdev_test
