// The application-side store and its file: values by endpoint type and name, shared
// lists, and Profile.xml written, read back and survived when it is bad.
#include "DeviceInfoSetting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "ItemValues.h"
#include "ProfileControl.h"
#include "XmlReader.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

using device_test::ItemValuesGuard;

// Converts unit by unit with no encoding step, so only ASCII text comes through unchanged.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A compact picture of a profile tree: one line per element with its attributes.
class TreePicture : public IProfileControllerListener {
 public:
  // The root arrives with a reference that this listener gives back after the walk; nodes reached
  // through GetChild are used without a Release.
  void OnLoaded(IXmlObject* root) override {
    Walk(root, 0);
    root->Release();
  }
  // Replaces the picture with a word that no tree picture equals, so a file that fails to parse
  // shows up as a mismatch wherever a picture is compared.
  void OnLoadError(std::u16string) override { text = "error"; }
  // Writes the node before its children, one leading space per level: a Property under Profile,
  // Endpoint and ApoEffect gets three. Elements and attributes keep the order in which the tree
  // yields them, so comparing pictures checks order as well as content.
  void Walk(IXmlObject* node, int depth) {
    text += std::string(depth, ' ') + Narrow(node->GetName());
    std::u16string name, value;
    // The attribute count is not asked for: the walk goes by index until GetAttributeAt returns
    // false.
    for (int i = 0; node->GetAttributeAt(name, value, i); ++i) text += " " + Narrow(name) + "=" + Narrow(value);
    text += "\n";
    for (int i = 0; i < node->GetChildCount(); ++i) Walk(node->GetChild(i), depth + 1);
  }
  std::string text;
};

// Points drive D: at a scratch folder for each test, so the stores made on "D:\\" and the direct
// reads and writes through scratch_ meet in the same Profile.xml. Tests compare the file either as
// a parsed picture or byte for byte.
class DeviceInfoSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write(".keep", "");
    platform::win32::test::SetDriveRoot('D', scratch_.Path());
  }
  void TearDown() override { platform::win32::test::ClearDriveRoots(); }

  // Parses the file again through the shared profile control, independently of any store, so it
  // shows what is on disk and not what a store holds in memory. The text is read as soon as Load
  // returns, which relies on the listener being called during Load.
  std::string FilePicture() {
    TreePicture picture;
    CProfileControl* control = CProfileControl::GetInstance();
    control->SetListener(&picture);
    control->Load(u"D:\\Profile.xml");
    // The control is a shared instance and picture is a local, so the listener must be cleared
    // before this function returns.
    control->SetListener(nullptr);
    return picture.text;
  }

  // Get as text through a cleared 1024-byte buffer.
  int Get(CDeviceInfoSetting& s, int type, const char16_t* name, std::u16string* text) {
    // 512 units of two bytes are the 1024 passed as the size. The zero fill ends the text wherever
    // the call stops writing, and wcsnlen stays within the buffer even if all of it is filled.
    char16_t buf[512] = {};
    // Kind 3 is text; the tests below pass 2 with a float and 1 with an INT32. The last argument
    // selects reading (0) or writing (1).
    int r = s.ValueControl(type, name, buf, 3, 1024, 0);
    *text = std::u16string(buf, wcsnlen(buf, 512));
    return r;
  }
  int SetText(CDeviceInfoSetting& s, int type, const char16_t* name, const std::u16string& text) {
    // ValueControl uses the same pointer parameter for reading and writing, so it is given a
    // mutable copy instead of the caller's constant text.
    std::u16string copy = text;
    // The size is in bytes and counts the terminator: "0" gives (1 + 1) * 2 = 4.
    return s.ValueControl(type, name, copy.data(), 3, static_cast<int>((copy.size() + 1) * 2), 1);
  }

  ItemValuesGuard values_;
  platform::testing::ScratchFolder scratch_{"profile"};
};

// The file written from the built-in values.
const char kDefaultProfile[] =
    "Profile Name=Backup\n"
    " Endpoint Name=SpeakersQuarter DataFlow=Out\n"
    "  ApoEffect Name=SpeakerQuarterVolume\n"
    "   Property Name= Value=1 UIName=__FrontBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__CWBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__RearBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__SideBalance ValueType=System.Boolean Args= ArgsType=\n"
    "  ApoEffect Name=VirtualSpeakerQuarter\n"
    "   Property Name= Value=0 UIName=__WiseArround ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__CounterClockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Clockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Manual ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Speakers DataFlow=Out\n"
    "  ApoEffect Name=SpeakerVolume\n"
    "   Property Name= Value=1 UIName=__FrontBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__CWBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__RearBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__SideBalance ValueType=System.Boolean Args= ArgsType=\n"
    "  ApoEffect Name=VirtualSpeaker\n"
    "   Property Name= Value=0 UIName=__WiseArround ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__CounterClockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Clockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Manual ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=SPDIF DataFlow=Out\n"
    "  ApoEffect Name=SPDIFOutVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    "  ApoEffect Name=SPDIFOutVirtual\n"
    "   Property Name= Value=0 UIName=__WiseArround ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__CounterClockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Clockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Manual ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Mic DataFlow=In\n"
    "  ApoEffect Name=MicInVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__AABalance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=DesktopMic DataFlow=In\n"
    "  ApoEffect Name=DesktopMicVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__AABalance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Line DataFlow=In\n"
    "  ApoEffect Name=LineInVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__AABalance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=SPDIF DataFlow=In\n"
    "  ApoEffect Name=SPDIFInVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Headphone DataFlow=Out\n"
    "  ApoEffect Name=HeadphoneVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    "  ApoEffect Name=HeadphoneVirtual\n"
    "   Property Name= Value=0 UIName=__WiseArround ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__CounterClockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Clockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Manual ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Headset DataFlow=Out\n"
    "  ApoEffect Name=HeadsetVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=StereoMix DataFlow=In\n"
    "  ApoEffect Name=StereoMixVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=Aux DataFlow=Out\n"
    " Endpoint Name=CDPlayer DataFlow=Out\n"
    " Endpoint Name=HDMI DataFlow=Out\n"
    "  ApoEffect Name=HDMIVolume\n"
    "   Property Name= Value=1 UIName=__Balance ValueType=System.Boolean Args= ArgsType=\n"
    " Endpoint Name=CommunicationSpeaker DataFlow=Out\n"
    "  ApoEffect Name=CommuniSpeakerVolume\n"
    "   Property Name= Value=1 UIName=__FrontBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__CWBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__RearBalance ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=1 UIName=__SideBalance ValueType=System.Boolean Args= ArgsType=\n"
    "  ApoEffect Name=VirtualCommuniSpeaker\n"
    "   Property Name= Value=0 UIName=__WiseArround ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__CounterClockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Clockwise ValueType=System.Boolean Args= ArgsType=\n"
    "   Property Name= Value=0 UIName=__Manual ValueType=System.Boolean Args= ArgsType=\n";

// The two calls report success the same way, nonzero for done and 0 for failed, so the first
// expectation says that no file was there to load. The picture then pins the order of endpoints,
// groups and properties along with the values.
TEST_F(DeviceInfoSettingTest, MissingFileIsWrittenWithTheBuiltInTable) {
  CDeviceInfoSetting store(u"D:\\");
  EXPECT_EQ(store.LoadProfile(), 0);
  EXPECT_NE(store.SaveProfile(), 0);
  EXPECT_EQ(FilePicture(), kDefaultProfile);
}

// Reads built-in values only. A row with -1 stands for a name that the type does not hold, either
// because its group lacks it, as __AABalance for type 7, or because the type has no such value, as
// __Balance for type 5.
TEST_F(DeviceInfoSettingTest, ValuesByTypeAndName) {
  CDeviceInfoSetting store(u"D:\\");
  struct Case {
    int type;
    const char16_t* name;
    int result;
    const char16_t* text;
  } cases[] = {
      {1, u"__Balance", -1, u""},  // the speaker groups hold pair and rotation names only
      {1, u"__FrontBalance", 0, u"1"},   {1, u"__Manual", 0, u"0"},   {2, u"__AABalance", 0, u"1"},
      {2, u"__ListenToDevice", -1, u""}, {13, u"__Balance", 0, u"1"}, {7, u"__AABalance", -1, u""},
      {5, u"__Balance", -1, u""},        {6, u"__Balance", -1, u""},  {21, u"__Balance", -1, u""},
      {4, u"__WiseArround", 0, u"0"},
  };
  for (const Case& c : cases) {
    std::u16string text = u"untouched";
    EXPECT_EQ(Get(store, c.type, c.name, &text), c.result) << c.type << " " << Narrow(c.name);
    // For a refused read only the return code is checked; the empty text in those rows is a
    // filler.
    if (c.result == 0) {
      EXPECT_EQ(text, c.text) << c.type << " " << Narrow(c.name);
    }
  }
}

// Never calls SaveProfile: the pictures come from the file that each set rewrites by itself. A
// float is stored with six decimals, so 0.5 becomes "0.500000", while the integer 0 becomes "0".
TEST_F(DeviceInfoSettingTest, SetFormatsByKindAndRewritesTheFile) {
  CDeviceInfoSetting store(u"D:\\");
  float half = 0.5f;
  ASSERT_EQ(store.ValueControl(7, u"__Balance", &half, 2, 4, 1), 0);
  std::u16string text;
  Get(store, 7, u"__Balance", &text);
  EXPECT_EQ(text, u"0.500000");
  INT32 zero = 0;
  // Written through type 12 alone, then read back through 1, 12 and 20, so two of the three reads
  // go through a type that was not set.
  ASSERT_EQ(store.ValueControl(12, u"__FrontBalance", &zero, 1, 4, 1), 0);
  // One shared list for the three speaker-like endpoints, in memory and in the file.
  for (int type : {1, 12, 20}) {
    Get(store, type, u"__FrontBalance", &text);
    EXPECT_EQ(text, u"0") << type;
  }
  // Taken once after both sets, so the rewrite for the second has to carry the first value too.
  std::string file = FilePicture();
  // The search text runs across the line end from the group to its first property, which ties the
  // value to that group; several other groups also have a __Balance line.
  EXPECT_NE(file.find("HeadphoneVolume\n   Property Name= Value=0.500000 UIName=__Balance"), std::string::npos);
  for (const char* group : {"SpeakerQuarterVolume", "SpeakerVolume", "CommuniSpeakerVolume"}) {
    EXPECT_NE(file.find(std::string(group) + "\n   Property Name= Value=0 UIName=__FrontBalance"), std::string::npos)
        << group;
  }
}

// Each save after a set writes what a store made afresh from the same values writes:
// the tree kept between saves takes every change (a value that grows, shrinks, needs
// entities or is no ASCII, one list shared by three groups, a set whose file could
// not be written, a load) and nothing else.
TEST_F(DeviceInfoSettingTest, EverySaveWritesTheBytesOfAFreshStore) {
  CDeviceInfoSetting store(u"D:\\");
  // The first save comes before any set, so each step below changes a file that has already been
  // written once.
  ASSERT_NE(store.SaveProfile(), 0);
  // Makes the bytes to compare with: a second store saves to the same path without a load, and the
  // file is then put back. The comparison rests on that store seeing the values set through the
  // first one.
  auto freshBytes = [&] {
    const std::string kept = scratch_.Read("Profile.xml");
    CDeviceInfoSetting fresh(u"D:\\");
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
    // returns a string.
    EXPECT_NE(fresh.SaveProfile(), 0);
    const std::string bytes = scratch_.Read("Profile.xml");
    // Putting the old bytes back lets EXPECT_EQ evaluate its two arguments in either order, and
    // leaves the file as the store under test wrote it for the next step.
    scratch_.Write("Profile.xml", kept);
    return bytes;
  };
  // The steps capture half and zero by reference, so both must stay alive until the loop is done.
  float half = 0.5f;
  INT32 zero = 0;
  // The steps build on each other and their order matters: the second shrinks the "0.500000" left
  // by the first to "1", and the last repeats the one before it so that a set without a change is
  // covered.
  const struct {
    const char* label;
    std::function<int()> set;
  } steps[] = {
      {"a float, longer than the value it replaces", [&] { return store.ValueControl(7, u"__Balance", &half, 2, 4, 1); }},
      {"back to one digit", [&] { return SetText(store, 7, u"__Balance", u"1"); }},
      {"the shared speaker list", [&] { return store.ValueControl(1, u"__FrontBalance", &zero, 1, 4, 1); }},
      {"entities", [&] { return SetText(store, 2, u"__AABalance", u"<\"a&b'>"); }},
      {"no ASCII, a pair and a lone surrogate", [&] { return SetText(store, 13, u"__Balance", u"\u00e9\U0001F3B5\xD800x"); }},
      {"the same value again", [&] { return SetText(store, 13, u"__Balance", u"\u00e9\U0001F3B5\xD800x"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    // The set runs here, not when the table is built, so each comparison sees exactly the steps up
    // to its own.
    ASSERT_EQ(step.set(), 0);
    EXPECT_EQ(scratch_.Read("Profile.xml"), freshBytes());
  }
  // Checks the escaped form itself, since two stores that made the same mistake would still agree.
  // The five characters become &lt; &quot; &amp; &apos; and &gt;; later steps touch only type 13,
  // so the value is still in the file.
  EXPECT_NE(scratch_.Read("Profile.xml").find("Value=\"&lt;&quot;a&amp;b&apos;&gt;\" UIName=\"__AABalance\""),
            std::string::npos);
  // In UTF-8, U+00E9 is C3 A9 and the pair for U+1F3B5 is F0 9F 8E B5. The lone D800 has no
  // encoding and is written as U+FFFD, EF BF BD, with the x after it kept.
  EXPECT_NE(scratch_.Read("Profile.xml").find("Value=\"\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBDx\""), std::string::npos);

  // A set whose file cannot be written is still saved by the next set.
  HANDLE held = CreateFileW(u"D:\\Profile.xml", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The file was opened with share mode 0, so while this handle is open a further open of it is
  // refused.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The set still returns 0: the result speaks for the value in memory, not for the file.
  ASSERT_EQ(SetText(store, 9, u"__Balance", u"0"), 0);
  CloseHandle(held);
  // This set is for type 8, yet its save must also bring out the type 9 value that could not be
  // written before.
  ASSERT_EQ(SetText(store, 8, u"__Balance", u"0"), 0);
  const std::string both = scratch_.Read("Profile.xml");
  EXPECT_EQ(both, freshBytes());
  // Matches the written layout exactly: two spaces per level put a Property at six, with Name
  // ahead of Value.
  EXPECT_NE(both.find("HDMIVolume\">\n      <Property Name=\"\" Value=\"0\""), std::string::npos);
  EXPECT_NE(both.find("StereoMixVolume\">\n      <Property Name=\"\" Value=\"0\""), std::string::npos);

  // A load replaces the values; the next save writes them.
  scratch_.Write("Profile.xml",
                 "<Profile Name=\"Mine\"><Endpoint><ApoEffect Name=\"HeadphoneVolume\">"
                 "<Property UIName=\"__Balance\" Value=\"0.25\"/></ApoEffect></Endpoint></Profile>");
  // The loaded file names a single property. What it leaves out is not lost, because the save
  // after it still has to equal the full file of a fresh store.
  ASSERT_NE(store.LoadProfile(), 0);
  ASSERT_NE(store.SaveProfile(), 0);
  EXPECT_EQ(scratch_.Read("Profile.xml"), freshBytes());
  EXPECT_NE(scratch_.Read("Profile.xml").find("HeadphoneVolume\">\n      <Property Name=\"\" Value=\"0.25\""),
            std::string::npos);
}

// Sets one value in a shared list and one in a list of its own. The rotation value set through
// type 1 must appear for 12 and 20 but not for 4 and 7, and __AABalance set for type 2 must leave
// types 3 and 10 at their built-in "1".
TEST_F(DeviceInfoSettingTest, SharedRotationListAndIndependentInputLists) {
  CDeviceInfoSetting store(u"D:\\");
  ASSERT_EQ(SetText(store, 1, u"__WiseArround", u"1"), 0);
  ASSERT_EQ(SetText(store, 2, u"__AABalance", u"0"), 0);
  std::u16string text;
  struct Case {
    int type;
    const char16_t* name;
    const char16_t* text;
  } cases[] = {{12, u"__WiseArround", u"1"}, {20, u"__WiseArround", u"1"}, {4, u"__WiseArround", u"0"},
               {7, u"__WiseArround", u"0"},  {2, u"__AABalance", u"0"},    {3, u"__AABalance", u"1"},
               {10, u"__AABalance", u"1"}};
  for (const Case& c : cases) {
    Get(store, c.type, c.name, &text);
    EXPECT_EQ(text, c.text) << c.type;
  }
}

// The set succeeds and reads back, but the file gets no trace of it.
TEST_F(DeviceInfoSettingTest, TypeElevenLivesInMemoryOnly) {
  CDeviceInfoSetting store(u"D:\\");
  ASSERT_EQ(SetText(store, 11, u"__Balance", u"0"), 0);
  std::u16string text;
  Get(store, 11, u"__Balance", &text);
  EXPECT_EQ(text, u"0");
  EXPECT_EQ(FilePicture().find("SPDIFInRCA"), std::string::npos);
  // The search above would also succeed on the picture of a failed load, so this comparison is
  // what proves that a complete file was written and that it holds nothing but built-in values.
  EXPECT_EQ(FilePicture(), kDefaultProfile);
}

TEST_F(DeviceInfoSettingTest, LoadAppliesKnownGroupsAnywhereAndSkipsTheRest) {
  // HeadphoneVolume sits under the Speakers endpoint on purpose: groups are found by their own
  // name, whatever endpoint encloses them. The entries to be skipped lack a name, a UIName or a
  // Value, or carry an unknown one; those with a value use 7, which no built-in value equals, so
  // one applied by mistake would show.
  scratch_.Write("Profile.xml",
                 "<Profile Name=\"Mine\">\n"
                 " <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n"
                 "  <ApoEffect Name=\"HeadphoneVolume\"><Property UIName=\"__Balance\" Value=\"0\"/></ApoEffect>\n"
                 "  <ApoEffect><Property UIName=\"__Balance\" Value=\"7\"/></ApoEffect>\n"
                 "  <ApoEffect Name=\"NoSuchGroup\"><Property UIName=\"__Balance\" Value=\"7\"/></ApoEffect>\n"
                 "  <ApoEffect Name=\"MicInVolume\"><Property Value=\"7\"/>"
                 "<Property UIName=\"__AABalance\"/><Property UIName=\"__Nothing\" Value=\"7\"/></ApoEffect>\n"
                 " </Endpoint>\n"
                 "</Profile>\n");
  CDeviceInfoSetting store(u"D:\\");
  // Entries that cannot be used do not make the load fail.
  ASSERT_NE(store.LoadProfile(), 0);
  std::u16string text;
  Get(store, 7, u"__Balance", &text);
  EXPECT_EQ(text, u"0");
  Get(store, 2, u"__Balance", &text);
  EXPECT_EQ(text, u"1");
  // A property without a Value attribute leaves the old value in place instead of emptying it.
  Get(store, 2, u"__AABalance", &text);
  EXPECT_EQ(text, u"1");
  // The file calls the profile "Mine", but a load does not take over that name.
  EXPECT_EQ(store.SetName(), u"Backup");
}

// Covers an empty file, one that ends with elements still open, one with crossed tags and one that
// is not text. A failed load must leave the built-in balance of 1 readable.
TEST_F(DeviceInfoSettingTest, BadFilesFailToLoadAndKeepTheValues) {
  const char* bad[] = {
      "",
      "<Profile Name=\"Backup\"><Endpoint Name=\"Headphone\"><ApoEffect Name=\"HeadphoneVolume\">",  // truncated
      "<Profile><Endpoint></Profile>",                                                               // malformed
      "\xff\xfe\x00garbage",
  };
  for (const char* content : bad) {
    scratch_.Write("Profile.xml", content);
    CDeviceInfoSetting store(u"D:\\");
    EXPECT_EQ(store.LoadProfile(), 0) << content;
    std::u16string text;
    Get(store, 7, u"__Balance", &text);
    EXPECT_EQ(text, u"1");
  }
}

// A Profile.xml of exactly `size` bytes: a headphone group of many properties the
// store does not know, the headphone balance as the very last one, padding between
// the elements.
std::string ProfileOfSize(std::size_t size) {
  // The size must be at least that of head and tail together.
  const std::string head =
      "<Profile Name=\"Big\">\n<Endpoint Name=\"Headphone\" DataFlow=\"Out\">\n<ApoEffect Name=\"HeadphoneVolume\">\n";
  // A name the store does not know, with a value other than the balance's, so however many copies
  // are added they do not affect the result.
  const std::string filler = "<Property UIName=\"__Other\" Value=\"7\"/>\n";
  const std::string tail = "<Property UIName=\"__Balance\" Value=\"0\"/>\n</ApoEffect>\n</Endpoint>\n</Profile>\n";
  std::string text = head;
  while (text.size() + filler.size() + tail.size() <= size) text += filler;
  // The loop stops when one more 39-byte filler would not fit, so between 0 and 38 spaces make up
  // the exact size. For a size below head plus tail this unsigned subtraction would wrap.
  text += std::string(size - text.size() - tail.size(), ' ');
  text += tail;
  return text;
}

// The reader takes files up to 4 MiB: one at the limit loads whole and is applied
// (its last property included); one byte more is refused and changes nothing.
TEST_F(DeviceInfoSettingTest, ProfileAtTheSizeLimitLoadsAndOneByteMoreIsRefused) {
  ItemValuesGuard values;
  std::u16string text;
  // The refused file goes first, so the 1 expected after it is the built-in value and not
  // something an accepted file left behind.
  scratch_.Write("Profile.xml", ProfileOfSize(kXmlMaxFileSize + 1));
  {
    CDeviceInfoSetting store(u"D:\\");
    EXPECT_EQ(store.LoadProfile(), 0);
    Get(store, 7, u"__Balance", &text);
    EXPECT_EQ(text, u"1");
  }
  scratch_.Write("Profile.xml", ProfileOfSize(kXmlMaxFileSize));
  // Checks the helper before relying on it: a file even one byte short would not test the limit.
  ASSERT_EQ(scratch_.Read("Profile.xml").size(), kXmlMaxFileSize);
  CDeviceInfoSetting store(u"D:\\");
  ASSERT_NE(store.LoadProfile(), 0);
  // The balance is the last property in the file, so reading 0 shows that the content was taken to
  // its end.
  Get(store, 7, u"__Balance", &text);
  EXPECT_EQ(text, u"0");
}

// Start-up as the driver-access object runs it: a file that does not load is set
// aside when the reader refused what it holds, and the default written only where
// nothing of the user's is lost.
void StartUp(CDeviceInfoSetting& store) {
  // The default is saved only if the load failed and the setting aside returned nonzero. The tests
  // below need that result to be nonzero for a missing file, an empty one and a refused one that
  // was moved, and zero when the file could not be read or moved.
  if (!store.LoadProfile() && store.SetAsideRefusedProfile()) store.SaveProfile();
}

TEST_F(DeviceInfoSettingTest, ARefusedProfileIsKeptAsideBeforeTheDefaultIsWritten) {
  std::vector<std::u16string> traces;
  // The listener appends to a local vector, so it is removed at the end of the test, before that
  // vector goes away.
  platform::win32::test::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  const struct {
    const char* label;
    std::string content;
    const char16_t* why;  // in the trace
  } cases[] = {
      {"over the size limit", ProfileOfSize(kXmlMaxFileSize + 1), u"File too large (above 4194304 bytes)"},
      {"malformed", "<Profile><Endpoint></Profile>", u"Unmatched closing tag"},
      {"not UTF-8", "<Profile Name=\"\xff\xfe\"/>", u"File is not UTF-8"},
      {"no element", "<!-- nothing -->", u"holds no element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The round before left a ".bad1" behind. Removing it starts every round with exactly one
    // older copy, so the shift is the same each time and never reaches the point of dropping one.
    std::remove((scratch_ / "Profile.xml.bad1").c_str());
    scratch_.Write("Profile.xml.bad", "an older refused file");
    scratch_.Write("Profile.xml", c.content);
    traces.clear();
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
    // Compared byte for byte, which also covers the content that is not valid UTF-8 and the one
    // above the size limit.
    EXPECT_EQ(scratch_.Read("Profile.xml.bad"), c.content);  // the user's bytes
    EXPECT_EQ(scratch_.Read("Profile.xml.bad1"), "an older refused file");  // and the older ones
    EXPECT_EQ(FilePicture(), kDefaultProfile);
    // One message has to carry the whole event, both the reason for the refusal and the name under
    // which the file was kept.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(u"D:\\Profile.xml: refused: " + std::u16string(c.why)), std::u16string::npos);
    EXPECT_NE(traces[0].find(u"kept as D:\\Profile.xml.bad"), std::u16string::npos);
  }
  // An empty file holds nothing to keep: the kept one stays and the default is written.
  scratch_.Write("Profile.xml.bad", "kept");
  scratch_.Write("Profile.xml", "");
  {
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
  }
  // Had the empty file been set aside, "kept" would have moved on to ".bad1".
  EXPECT_EQ(scratch_.Read("Profile.xml.bad"), "kept");
  EXPECT_EQ(FilePicture(), kDefaultProfile);
  // No file at all (the first start): the default, nothing set aside, nothing traced.
  std::remove((scratch_ / "Profile.xml").c_str());
  // The copy from the check above must go, or the later test for a ".bad" file would find that
  // one.
  std::remove((scratch_ / "Profile.xml.bad").c_str());
  traces.clear();
  {
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
  }
  EXPECT_FALSE(scratch_.Exists("Profile.xml.bad"));
  EXPECT_EQ(FilePicture(), kDefaultProfile);
  EXPECT_TRUE(traces.empty());
  platform::win32::test::SetDebugOutputListener(nullptr);
}

// Refused file after refused file: each is kept, the newest as ".bad" and the older
// ones a number older, three in all; the fourth drops the oldest, and says so. A
// kept copy that cannot be renamed stops the setting aside: nothing is written over,
// the refused file stays, and the trace says what failed.
TEST_F(DeviceInfoSettingTest, RefusedProfilesAreKeptThreeDeepAndTheOldestDroppedWithATrace) {
  std::vector<std::u16string> traces;
  platform::win32::test::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  // Copies move along one place per round: file 1 is ".bad" after the first, ".bad1" after the
  // second and ".bad2" after the third. The fourth pushes it out and leaves 4, 3 and 2.
  for (int start = 1; start <= 4; ++start) {
    SCOPED_TRACE(start);
    // The number makes the content of each round unique, so the checks can tell which file ended
    // up under which name.
    scratch_.Write("Profile.xml", "<Profile><refused " + std::to_string(start) + "></Profile>");
    traces.clear();
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
    EXPECT_EQ(FilePicture(), kDefaultProfile);
    ASSERT_EQ(traces.size(), 1u);
    // Comparing two truth values checks both directions: the word must appear in round 4 and must
    // be absent from rounds 1 to 3.
    EXPECT_EQ(traces[0].find(u"dropped") != std::u16string::npos, start == 4);
  }
  EXPECT_EQ(scratch_.Read("Profile.xml.bad"), "<Profile><refused 4></Profile>");
  EXPECT_EQ(scratch_.Read("Profile.xml.bad1"), "<Profile><refused 3></Profile>");
  EXPECT_EQ(scratch_.Read("Profile.xml.bad2"), "<Profile><refused 2></Profile>");
  EXPECT_FALSE(scratch_.Exists("Profile.xml.bad3"));
  // traces is cleared at the start of a round, so after the loop it still holds the message of the
  // fourth.
  EXPECT_NE(traces[0].find(u"the oldest kept copy D:\\Profile.xml.bad2 was dropped"), std::u16string::npos);

  scratch_.Write("Profile.xml", "<Profile><refused 5></Profile>");
  // All three copies exist by now, so the chain begins by renaming ".bad2" out of the way and this
  // is the step that fails.
  platform::win32::test::FailNextMoves(ERROR_ACCESS_DENIED);  // the first rename of the chain
  traces.clear();
  {
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
  }
  platform::win32::test::ClearWriteFailures();
  // StartUp must not save either: the default would otherwise have replaced the refused file that
  // could not be moved.
  EXPECT_EQ(scratch_.Read("Profile.xml"), "<Profile><refused 5></Profile>");
  EXPECT_EQ(scratch_.Read("Profile.xml.bad"), "<Profile><refused 4></Profile>");
  EXPECT_EQ(scratch_.Read("Profile.xml.bad1"), "<Profile><refused 3></Profile>");
  EXPECT_EQ(scratch_.Read("Profile.xml.bad2"), "<Profile><refused 2></Profile>");
  ASSERT_EQ(traces.size(), 1u);
  // The inner part is the failure text built by the renaming code: the step, the path and the
  // error, where 5 is ERROR_ACCESS_DENIED.
  EXPECT_NE(traces[0].find(u"cannot be moved aside (cannot rename the oldest kept copy D:\\Profile.xml.bad2 (error 5))"),
            std::u16string::npos)
      << std::string(traces[0].begin(), traces[0].end());
  platform::win32::test::SetDebugOutputListener(nullptr);
}

// A file that cannot be read (another program holds it) is not the reader's refusal:
// it is neither moved nor written over.
TEST_F(DeviceInfoSettingTest, AProfileThatCannotBeReadIsLeftAsItIs) {
  // The content is well formed, so the only thing that can stop the load is the open handle.
  scratch_.Write("Profile.xml", "<Profile Name=\"Mine\"/>");
  // Share mode 0 keeps others from opening the file, and the handle stays open for the whole life
  // of the store below.
  HANDLE held = CreateFileW(u"D:\\Profile.xml", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    CDeviceInfoSetting store(u"D:\\");
    StartUp(store);
  }
  CloseHandle(held);
  // The bytes are still the user's, so the default was not written, even though the load failed
  // just as it does for a missing file.
  EXPECT_EQ(scratch_.Read("Profile.xml"), "<Profile Name=\"Mine\"/>");
  EXPECT_FALSE(scratch_.Exists("Profile.xml.bad"));
}

TEST_F(DeviceInfoSettingTest, OverLongValueIsCutAt255Characters) {
  std::string longValue(2000, '9');
  scratch_.Write("Profile.xml",
                 "<Profile><Endpoint><ApoEffect Name=\"HDMIVolume\"><Property UIName=\"__Balance\" Value=\"" +
                     longValue + "\"/></ApoEffect></Endpoint></Profile>");
  CDeviceInfoSetting store(u"D:\\");
  // An overlong value is shortened without failing the load.
  ASSERT_NE(store.LoadProfile(), 0);
  char16_t buf[512];
  std::memset(buf, 0x55, sizeof buf);
  std::memset(buf, 0, 1024);
  // The buffer has room for 512 units, so a length of 255 comes from the limit on the stored value
  // and not from the space offered here.
  ASSERT_EQ(store.ValueControl(9, u"__Balance", buf, 3, 1024, 0), 0);
  EXPECT_EQ(wcsnlen(buf, 512), 255u);
}

// Memory and file may differ after a failed write: the set returns 0 and the new value reads back,
// while the file keeps its old bytes in full and is not left cut short or empty.
TEST_F(DeviceInfoSettingTest, FileThatCannotBeWrittenStaysAsItWas) {
  CDeviceInfoSetting store(u"D:\\");
  ASSERT_NE(store.SaveProfile(), 0);
  // Taken before the handle is opened, as the state that the failed write must leave behind.
  const std::string before = scratch_.Read("Profile.xml");
  // Another program holds the file open without sharing it.
  HANDLE held = CreateFileW(u"D:\\Profile.xml", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetText(store, 7, u"__Balance", u"0"), 0);  // the value is taken in memory
  CloseHandle(held);
  EXPECT_EQ(scratch_.Read("Profile.xml"), before);
  std::u16string text;
  Get(store, 7, u"__Balance", &text);
  EXPECT_EQ(text, u"0");
}

}  // namespace
