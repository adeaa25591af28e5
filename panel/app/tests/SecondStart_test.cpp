// A second start as a process of its own, sharing the session (named mutexes,
// registered messages, top-level windows) with the running program in this one: it
// finds the first, hands it its switches and ends. "/h" arrives as no flags, so the
// hidden first window shows; "/u /i" arrives as flags (the data files deleted, the
// factory defaults restored) and leaves the window not top-most; "/q" ends the first.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "LumetraDlg.h"
#include "StartupFixture.h"
#include "platform/win32_test.h"

namespace {

using namespace startup_test;

class SecondStartTest : public StartupRunTest {
 protected:
  void SetUp() override {
    t::SetSessionDirectory(session_.Path());
    StartupRunTest::SetUp();
    t::RegisterProgram(u"second.exe", VAREN_SECOND_START_PATH);
    scratch_.Write("second/.keep", "");
  }
  void TearDown() override {
    t::ClearPrograms();
    StartupRunTest::TearDown();
  }
  // Starts the second program with `commandLine`; its data folder is its own.
  void SecondStart(const std::string& commandLine) {
    const std::string parameters = "\"" + (fs::path(scratch_.Path()) / "program").string() + "\" \"" +
                                   (fs::path(scratch_.Path()) / "second").string() + "\" \"" + commandLine + "\"";
    const std::u16string wide(parameters.begin(), parameters.end());
    ASSERT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"second.exe", wide.c_str(), nullptr, SW_SHOWNORMAL)),
              32);
  }
  // Until `condition` holds or 60 s went by (the second process starts meanwhile),
  // then until the program's loop, which runs on the test's thread all along, has
  // finished what it was doing.
  bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline) Settle();
    Settle();
    return condition();
  }
  static bool TopMost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

  platform::testing::ScratchFolder session_{"app-second-start-session"};
};

TEST_F(SecondStartTest, HiddenArrivesAsNoFlagsAndTheFirstShows) {
  WithDevice();
  WriteSettings(1);
  RunningApp& app = Running(u"/h");
  bool hiddenFirst = false, shown = false, topMost = true;
  Run(app, [&](HWND main) {
    ASSERT_NE(main, nullptr);
    hiddenFirst = !IsWindowVisible(main);
    SecondStart("/h");
    shown = WaitFor([&] { return IsWindowVisible(main) != FALSE; });
    topMost = TopMost(main);
  });
  EXPECT_TRUE(hiddenFirst);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(topMost);
  EXPECT_EQ(app.Count("OnDevicesChanged 0"), 1);
  EXPECT_EQ(app.Count("RestoreFactoryDefaults"), 0);
  EXPECT_EQ(app.GetStartFlags(), 0x02);  // no flags arrived
  app.ExitInstance();
}

TEST_F(SecondStartTest, CleanUpAndRestoreArriveAsFlagsAndLeaveTheWindowNotTopMost) {
  WithDevice();
  WriteSettings(1);
  RunningApp& app = Running(u"");
  bool restored = false, visible = false, topMost = true, noteKept = false;
  Run(app, [&](HWND main) {
    ASSERT_NE(main, nullptr);
    scratch_.Write("data/ProgramData/Varen_A7_Crest/note.txt", "x");
    noteKept = fs::exists(DataFolder() / "note.txt");
    SecondStart("/u /i");
    restored = WaitFor([&] { return app.Count("RestoreFactoryDefaults") == 1; });
    visible = IsWindowVisible(main) != FALSE;
    topMost = TopMost(main);
  });
  EXPECT_TRUE(noteKept);
  EXPECT_TRUE(restored);
  EXPECT_FALSE(fs::exists(DataFolder() / "note.txt"));
  EXPECT_TRUE(visible);
  EXPECT_FALSE(topMost);
  EXPECT_EQ(app.GetStartFlags(), 0x14);
  app.ExitInstance();
}

TEST_F(SecondStartTest, QuitClosesTheFirst) {
  WithDevice();
  WriteSettings(1);
  RunningApp& app = Running(u"");
  bool ended = false;
  Run(app, [&](HWND main) {
    ASSERT_NE(main, nullptr);
    SecondStart("/q");
    ended = WaitFor([&] { return done_.load(); });
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(app.GetStartFlags(), 0x08);
  app.ExitInstance();
}

}  // namespace
