// The application object's start-up and exit as the program runs them: the switches,
// the data folder from the registry (environment variables in it expanded), "/q" with
// and without "/u" and "/i", a missing language, a missing device with and without
// "/d", and the clean-up that keeps dot files; then whole runs with the main dialog
// modal on the test's thread while a second thread looks and acts as a person does:
// what each switch set ran, both device boxes, the start-up seeding of the pages and
// the effect pages' message box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "BaseHandler.h"
#include "EffectMessageBox.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "StartupFixture.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

using namespace startup_test;

TEST(StartSwitches, EachArgumentIsComparedWholeInLowerCase) {
  // The bits are 0x01 for "/d", 0x02 for "/h", 0x04 for "/u", 0x08 for "/q" and 0x10 for "/i", and
  // they are joined by OR. So "/q /u" gives 0x08 | 0x04 = 0x0C, while a repeated "/d" stays 0x01;
  // adding would make it 0x02, the bit of "/h". Quotes round a switch are dropped, unknown words
  // are passed over, and "/d/h" is one word that matches nothing.
  const struct {
    const char16_t* line;
    int flags;
  } cases[] = {
      {u"", 0},          {u"/D", 0},          {u"/dx", 0},           {u"/d /h", 0x03},   {u"/q", 0x08},
      {u"/q /u", 0x0C},  {u"/q /i", 0x18},    {u"/u /i", 0x14},      {u"/d  /d", 0x01},  {u"x /i y", 0x10},
      {u"\"/h\"", 0x02}, {u"/d/h", 0},        {u"-d", 0},
  };
  for (const auto& c : cases) {
    // The line is copied unit by unit into a narrow string for the failure text, which is enough
    // because the lines in the table are plain ASCII.
    EXPECT_EQ(ParseStartSwitches(c.line), c.flags) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
  }
}

// Two applications run in turn over the same scratch folder, so the second finds the files the
// first one left.
TEST_F(StartupTest, QuitEndsAFirstInstanceAtOnceAndWithCleanUpDeletesTheDataFilesFirst) {
  CLumetraApp& quit = App(u"/q");
  EXPECT_FALSE(quit.InitInstance());
  EXPECT_EQ(quit.GetStartFlags(), 0x08);
  // Drive D stands for the scratch folder's "data", so this is the same folder that the fixture's
  // DataFolder() names on the real disk.
  EXPECT_EQ(quit.DataFolder(), u"D:\\ProgramData\\Varen_A7_Crest\\");
  EXPECT_EQ(quit.SkinFolder(), u"P:\\Skin\\Lumetra\\");
  EXPECT_EQ(quit.ProfileFolder(), u"P:\\profile\\");
  EXPECT_TRUE(fs::is_directory(DataFolder() / "Profile"));
  EXPECT_TRUE(fs::is_directory(DataFolder() / "EffectPlugins"));
  EXPECT_EQ(quit.GetDriver(), nullptr);
  EXPECT_EQ(quit.ExitInstance(), 0);  // nothing but the settings was made
  // The file must be there before the second run, or its absence afterwards would prove nothing
  // about the clean-up.
  ASSERT_TRUE(fs::exists(DataFolder() / "setting.ini"));
  // The two files the clean-up has to leave: one whose own name starts with a dot, and one that
  // lies in a subfolder rather than in the data folder itself.
  scratch_.Write("data/ProgramData/Varen_A7_Crest/.hidden", "x");
  scratch_.Write("data/ProgramData/Varen_A7_Crest/Profile/kept.xml", "x");

  // App() destroys the first application before it makes this one, so the reference "quit" must
  // not be used from here on.
  CLumetraApp& cleanUp = App(u"/q /u");
  EXPECT_FALSE(cleanUp.InitInstance());
  EXPECT_FALSE(fs::exists(DataFolder() / "setting.ini"));
  EXPECT_TRUE(fs::exists(DataFolder() / ".hidden"));
  EXPECT_TRUE(fs::exists(DataFolder() / "Profile" / "kept.xml"));
  cleanUp.ExitInstance();
}

// The dot test must look at a file's own name. Were it made on the whole path, the ".config"
// folder above would protect setting.ini as well and nothing would be deleted.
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

// A value that still holds a percent sign after expansion is not used, and the program's own
// folder on P takes its place. That covers an unset variable as well as the single sign in
// "D:\100%", and a missing registry value ends the same way.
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
  // Each value needs an application of its own, as the folder is looked up during InitInstance.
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
  // TearDown resets the registry and the drives but has no step for environment variables, so the
  // test takes its own one back.
  t::SetEnvironmentVariable(u"VAREN_SHARED", std::nullopt);
}

TEST_F(StartupTest, NoLanguageShowsThePlainBoxAndEndsWithWhatWasMade) {
  // Only the program drive moves to a folder without "lang" and "Skin"; the data folder on D stays
  // usable, so the language is what stops the start.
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
  // The application object itself lives until TearDown, so it can still be asked after
  // ExitInstance has released the settings.
  EXPECT_EQ(app.GetSettings(), nullptr);
}

TEST_F(StartupTest, BackgroundStartWithoutDeviceOrTrayShowsNothingAndEnds) {
  WithLibraries();  // the libraries load, but no device is there
  scratch_.Write("data/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nSystemTray=0\r\n");
  // The boxes are counted against this number, not against zero, so that boxes recorded earlier do
  // not matter.
  const size_t boxes = t::MessageBoxes().size();
  CLumetraApp& background = App(u"/d");
  EXPECT_FALSE(background.InitInstance());
  // 0x21 is 0x01 for "/d" and 0x20, which no switch on the command line gives: the run adds it
  // when a background start finds no device. With a device, the same switch and tray setting leave
  // 0x01.
  EXPECT_EQ(background.GetStartFlags(), 0x21);
  EXPECT_NE(background.GetDriver(), nullptr);
  EXPECT_EQ(t::MessageBoxes().size(), boxes);
  EXPECT_EQ(background.ExitInstance(), 0);
  EXPECT_EQ(background.GetDriver(), nullptr);
}

// RegisterWindowMessageW returns the same number for the same text, so comparing the numbers
// compares the texts. The title is put straight after the program's file name, and an entry that
// is missing or empty adds nothing to it.
TEST_F(StartupTest, TheTitleNamesTheWindowAndTheActivationMessageAndAnEmptyOneLeavesTheDefault) {
  const struct {
    const char* entry;  // the title's entry in the language file, or none
    const char16_t* name;
    const char16_t* message;
  } cases[] = {
      {"", u"Varen HD Audio", u"Varen HD Audio.exe"},
      {"<sys:String x:Key=\"ml_Main_Title\"></sys:String>", u"Varen HD Audio", u"Varen HD Audio.exe"},
      {"<sys:String x:Key=\"ml_Main_Title\">Other Title</sys:String>", u"Other Title", u"Varen HD Audio.exeOther Title"},
  };
  t::SetDriveRoot('P', scratch_ / "titled");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The same language file is written again for each case, before the application that reads it
    // is made.
    scratch_.Write("titled/lang/en-US/common.xaml",
                   std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ResourceDictionary>\n"
                               "  <sys:String x:Key=\"LanguageName\">en-US</sys:String>\n"
                               "  <sys:String x:Key=\"ml_Main_Info\">Information</sys:String>\n  ") +
                       c.entry + "\n</ResourceDictionary>\n");
    CLumetraApp& app = App(u"/q");
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.GetString(u"ml_Main_Info"), u"Information");  // the file was read
    EXPECT_EQ(app.ApplicationName(), c.name);
    EXPECT_EQ(app.ActivationMessage(), RegisterWindowMessageW(c.message));
    app.ExitInstance();
  }
}

TEST_F(StartupRunTest, EachSwitchSetRunsWhatItAsks) {
  const struct {
    const char16_t* line;
    int systemTray;
    int flags;
    bool dialog;      // the main dialog ran
    bool shown;       // its window was shown when the loop idled
    bool minimised;   // and minimised
    bool endsItself;  // the run ended without the person
    bool restores;    // factory defaults restored through the main-window handler
    bool cleansUp;    // the data folder's files were deleted
  } cases[] = {
      {u"/D", 1, 0x00, true, true, false, false, false, false},
      {u"/dx", 1, 0x00, true, true, false, false, false, false},
      {u"/d /h", 1, 0x03, true, false, false, false, false, false},
      {u"/h", 0, 0x02, true, true, true, false, false, false},  // no tray icon to hide to
      {u"/d", 0, 0x01, false, false, false, true, false, false},
      {u"/q", 1, 0x08, false, false, false, true, false, false},
      {u"/q /u", 1, 0x0C, false, false, false, true, false, true},
      {u"/q /i", 1, 0x18, true, false, false, true, true, false},
      {u"/u", 1, 0x04, true, true, false, false, false, true},
  };
  // One device serves all the cases; without it the starts would end at the missing-device path
  // instead of reaching what the switches ask for.
  const int speaker = WithDevice();
  (void)speaker;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)) + " tray " +
                 std::to_string(c.systemTray));
    // Both files are written anew for each case because the "/u" cases delete them.
    WriteSettings(c.systemTray);
    scratch_.Write("data/ProgramData/Varen_A7_Crest/note.txt", "x");
    RunningApp& app = Running(c.line);
    const size_t plainBoxes = t::MessageBoxes().size();
    // The helper thread sets these and the test reads them after Run has joined it, so plain
    // variables do. They stay false when the run ended before a window was seen.
    bool sawMain = false, shown = false, minimised = false;
    EXPECT_FALSE(Run(app, [&](HWND window) {
      // The null test is needed: with no main window FindWindowW returns null too, and a null
      // window would count as the main one.
      sawMain = window != nullptr && window == FindWindowW(nullptr, kTitle);
      shown = sawMain && IsWindowVisible(window);
      minimised = sawMain && IsIconic(window);
    }));
    EXPECT_EQ(app.GetStartFlags(), c.flags);
    EXPECT_EQ(app.Count("ShowVolumeOsd"), c.dialog ? 1 : 0);
    // The flag decides, not the window's look: "/h" without a tray icon shows a minimised window
    // and still gets no Refresh, while "/q /i" (0x18) gets one though its window is never seen.
    EXPECT_EQ(app.Count("Refresh"), c.dialog && (c.flags & 0x02) == 0 ? 1 : 0);  // hidden starts skip it
    EXPECT_EQ(sawMain, !c.endsItself);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(minimised, c.minimised);
    EXPECT_EQ(app.Count("RestoreFactoryDefaults"), c.restores ? 1 : 0);
    EXPECT_EQ(!fs::exists(DataFolder() / "note.txt"), c.cleansUp);
    EXPECT_EQ(t::MessageBoxes().size(), plainBoxes);
    EXPECT_EQ(app.ExitInstance(), 0);
  }
}

TEST_F(StartupRunTest, WithoutADeviceTheMatchingBoxShowsAndTheProgramEnds) {
  // The order matters: once WithLibraries has linked the libraries they stay for the rest of the
  // test, so the case without them has to come first.
  const struct {
    bool libraries;
    std::int32_t state;  // 0: no endpoint
    const char16_t* key;
  } cases[] = {
      {false, 0, u"ml_Main_DeviceNotExist"},
      {true, 0, u"ml_Main_DeviceNotExist"},
      {true, 8, u"ml_Main_DeviceJackEmpty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)) + " " +
                 std::to_string(c.state));
    // Drops the endpoint of the case before, so that each case meets only its own device state.
    dc::Reset();
    if (c.state != 0) {
      WithDevice(c.state);
    } else if (c.libraries) {
      WithLibraries();
    }
    WriteSettings(1);
    RunningApp& app = Running(u"");
    bool boxShown = false;
    EXPECT_FALSE(Run(app, [&](HWND window) {
      // SeenWindow falls back to the main window, even a hidden one, so a box is proved only by a
      // visible window that is not the main one. The person merely looks; Run's helper then closes
      // the box with Cancel.
      boxShown = window != nullptr && IsWindowVisible(window) && window != FindWindowW(nullptr, kTitle);
    }));
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(app.GetString(u"Message_Text"), app.GetString(c.key));
    // A key missing from the language file could make both sides of the comparison above empty and
    // equal.
    EXPECT_FALSE(app.GetString(c.key).empty());
    EXPECT_EQ(app.GetString(u"Message_Title"), app.GetString(u"ml_Main_Info"));
    // The box's style as decimal text: MB_ICONERROR (16) with MB_OK (0).
    EXPECT_EQ(app.GetString(u"Message_Type"), u"16");
    EXPECT_TRUE(app.Log().empty());  // no main dialog
    EXPECT_EQ(app.GetStartFlags(), 0);
    app.ExitInstance();
  }
}

TEST_F(StartupRunTest, AStartedProgramSeedsThePagesAndAsksTheEffectPagesQuestionsInItsSkinnedBox) {
  const int speaker = WithDevice();
  WriteSettings(1);
  RunningApp& app = Running(u"");
  // The start value 0 is no button's number, so a box that was never answered cannot pass for
  // "No".
  std::atomic<int> answer{0};
  // Runs on the user-interface thread when the main window hears message 5120, and does not return
  // until the box is answered.
  app.step = [&] {
    answer = ShowEffectMessageBox(nullptr, u"ml_Main_DeviceNotExist", u"ml_Main_Info", MB_ICONWARNING | MB_YESNO);
  };
  EXPECT_FALSE(Run(app, [&](HWND main) {
    // A failed ASSERT leaves only this function; Run's helper still closes the windows, so the
    // test does not hang.
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main, FindWindowW(nullptr, kTitle));
    // Posted, not sent: a sent message would hold this thread until the box closed, and this
    // thread is the one that has to click it.
    PostMessageW(main, 5120, 1, 0);
    Settle();
    const HWND box = SeenWindow();
    ASSERT_NE(box, main);
    // ClickAt also waits for the loop to idle, so the click is handled before Run's helper starts
    // posting Cancel to whatever box is open.
    ClickAt(box, 290, 227);  // "No"
  }));
  EXPECT_EQ(answer.load(), IDNO);
  EXPECT_EQ(app.GetString(u"Message_Text"), app.GetString(u"ml_Main_DeviceNotExist"));
  // MB_ICONWARNING (48) and MB_YESNO (4) make 52.
  EXPECT_EQ(app.GetString(u"Message_Type"), u"52");
  // The equaliser's start-up seed ran for the speaker: its switch could not be read,
  // so the switch and the ten bands were written.
  int seeded = 0;
  // Only writes to the speaker count. A search with rfind from position 0 matches a name that
  // begins with "EQ_Slider", so one switch and ten bands make 11, and a second seeding would show
  // as 22.
  for (const dc::PropertyRequest& request : dc::PropertyRequests()) {
    if (request.endpoint == speaker && request.set &&
        (request.name == u"Enable_EQ_GFX" || request.name.rfind(u"EQ_Slider", 0) == 0)) {
      ++seeded;
    }
  }
  EXPECT_EQ(seeded, 11);
  app.ExitInstance();
  // Once the program ended, the pages' boxes are declined without a window.
  EXPECT_EQ(ShowEffectMessageBox(nullptr, u"ml_Main_DeviceNotExist", u"ml_Main_Info", MB_YESNO), IDCANCEL);
}

}  // namespace
