// The application object's start-up and exit as the program runs them: the switches,
// the data folder from the registry (environment variables in it expanded), "/q" with
// and without "/u" and "/i", a missing language, a missing device with and without
// "/d", and the clean-up that keeps dot files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "LumetraApp.h"
#include "Settings.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;
namespace t = platform::win32::test;
namespace fs = std::filesystem;

const char16_t* kShellFolders = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(StartSwitches, EachArgumentIsComparedWholeInLowerCase) {
  const struct {
    const char16_t* line;
    int flags;
  } cases[] = {
      {u"", 0},          {u"/D", 0},          {u"/dx", 0},           {u"/d /h", 0x03},   {u"/q", 0x08},
      {u"/q /u", 0x0C},  {u"/q /i", 0x18},    {u"/u /i", 0x14},      {u"/d  /d", 0x01},  {u"x /i y", 0x10},
      {u"\"/h\"", 0x02}, {u"/d/h", 0},        {u"-d", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStartSwitches(c.line), c.flags) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
  }
}

// A program folder with the default skin's files and the two library stand-ins; the
// data folder below D:.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc::Reset();
    testbench::hidcfglink::Reset();
    t::ClearDriveRoots();
    t::ResetRegistry();
    const fs::path program = VAREN_PANEL_PROGRAM;
    scratch_.Link("program/Skin", (program / "Skin").string());
    scratch_.Link("program/lang", (program / "lang").string());
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('P', scratch_ / "program");
    t::SetDriveRoot('D', scratch_ / "data");
    t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
    t::SeedRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, u"Common AppData", u"D:\\ProgramData");
  }
  void TearDown() override {
    app_.reset();
    dc::Reset();
    testbench::hidcfglink::Reset();
    t::ClearModuleRules();
    t::ClearDriveRoots();
    t::ResetRegistry();
  }
  void WithLibraries() {
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
  }
  CLumetraApp& App(const char16_t* commandLine) {
    app_ = std::make_unique<CLumetraApp>();
    line_ = commandLine;
    app_->m_lpCmdLine = line_.data();
    return *app_;
  }
  fs::path DataFolder() const { return fs::path(scratch_.Path()) / "data" / "ProgramData" / "Varen_A7_Crest"; }

  platform::testing::ScratchFolder scratch_{"app-startup"};
  std::unique_ptr<CLumetraApp> app_;
  std::u16string line_;
};

TEST_F(StartupTest, QuitEndsAFirstInstanceAtOnceAndWithCleanUpDeletesTheDataFilesFirst) {
  CLumetraApp& quit = App(u"/q");
  EXPECT_FALSE(quit.InitInstance());
  EXPECT_EQ(quit.GetStartFlags(), 0x08);
  EXPECT_EQ(quit.DataFolder(), u"D:\\ProgramData\\Varen_A7_Crest\\");
  EXPECT_EQ(quit.SkinFolder(), u"P:\\Skin\\Lumetra\\");
  EXPECT_EQ(quit.ProfileFolder(), u"P:\\profile\\");
  EXPECT_TRUE(fs::is_directory(DataFolder() / "Profile"));
  EXPECT_TRUE(fs::is_directory(DataFolder() / "EffectPlugins"));
  EXPECT_EQ(quit.GetDriver(), nullptr);
  EXPECT_EQ(quit.ExitInstance(), 0);  // nothing but the settings was made
  ASSERT_TRUE(fs::exists(DataFolder() / "setting.ini"));
  scratch_.Write("data/ProgramData/Varen_A7_Crest/.hidden", "x");
  scratch_.Write("data/ProgramData/Varen_A7_Crest/Profile/kept.xml", "x");

  CLumetraApp& cleanUp = App(u"/q /u");
  EXPECT_FALSE(cleanUp.InitInstance());
  EXPECT_FALSE(fs::exists(DataFolder() / "setting.ini"));
  EXPECT_TRUE(fs::exists(DataFolder() / ".hidden"));
  EXPECT_TRUE(fs::exists(DataFolder() / "Profile" / "kept.xml"));
  cleanUp.ExitInstance();
}

TEST_F(StartupTest, FilesBelowADottedFolderAreCleanedUpByTheirOwnNames) {
  t::SeedRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, u"Common AppData", u"D:\\.config\\ProgramData");
  scratch_.Write("data/.config/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\n");
  scratch_.Write("data/.config/ProgramData/Varen_A7_Crest/.dot", "");
  CLumetraApp& app = App(u"/q /u");
  EXPECT_FALSE(app.InitInstance());
  const fs::path data = fs::path(scratch_.Path()) / "data" / ".config" / "ProgramData" / "Varen_A7_Crest";
  EXPECT_FALSE(fs::exists(data / "setting.ini"));
  EXPECT_TRUE(fs::exists(data / ".dot"));
  app.ExitInstance();
}

TEST_F(StartupTest, TheDataFolderFollowsEnvironmentVariablesAndFallsBackWhenOneStays) {
  t::SetEnvironmentVariable(u"VAREN_SHARED", u"D:\\Shared");
  const struct {
    const char16_t* value;
    const char16_t* folder;
  } cases[] = {
      {u"%VAREN_SHARED%\\Data", u"D:\\Shared\\Data\\Varen_A7_Crest\\"},
      {u"%VAREN_UNSET%\\Data", u"P:\\Varen_A7_Crest\\"},
      {u"D:\\100%", u"P:\\Varen_A7_Crest\\"},
      {u"D:\\Plain", u"D:\\Plain\\Varen_A7_Crest\\"},
  };
  for (const auto& c : cases) {
    t::SeedRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, u"Common AppData", c.value);
    CLumetraApp& app = App(u"/q");
    app.InitInstance();
    EXPECT_EQ(app.DataFolder(), c.folder);
    app.ExitInstance();
  }
  t::RemoveRegistryKey(HKEY_LOCAL_MACHINE, kShellFolders);
  CLumetraApp& app = App(u"/q");
  app.InitInstance();
  EXPECT_EQ(app.DataFolder(), u"P:\\Varen_A7_Crest\\");
  app.ExitInstance();
  t::SetEnvironmentVariable(u"VAREN_SHARED", std::nullopt);
}

TEST_F(StartupTest, NoLanguageShowsThePlainBoxAndEndsWithWhatWasMade) {
  t::SetDriveRoot('P', scratch_ / "empty");
  scratch_.Write("empty/.keep", "");
  CLumetraApp& app = App(u"");
  EXPECT_FALSE(app.InitInstance());
  const auto boxes = t::MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, u"Failed to find language resource!");
  EXPECT_EQ(app.GetMarkupController(), nullptr);
  EXPECT_EQ(app.GetDriver(), nullptr);
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(app.GetSettings(), nullptr);
}

TEST_F(StartupTest, BackgroundStartWithoutDeviceOrTrayShowsNothingAndEnds) {
  WithLibraries();  // the libraries load, but no device is there
  scratch_.Write("data/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nSystemTray=0\r\n");
  const size_t boxes = t::MessageBoxes().size();
  CLumetraApp& background = App(u"/d");
  EXPECT_FALSE(background.InitInstance());
  EXPECT_EQ(background.GetStartFlags(), 0x21);
  EXPECT_NE(background.GetDriver(), nullptr);
  EXPECT_EQ(t::MessageBoxes().size(), boxes);
  EXPECT_EQ(background.ExitInstance(), 0);
  EXPECT_EQ(background.GetDriver(), nullptr);
}

}  // namespace
