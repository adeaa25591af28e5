// The running panel's outside programs and its lint after the device leaves, through
// its control lines: each tray item that starts a program asks the shell for it (the
// `launched` answer names the program and its arguments), and a lint after `unplug`
// judges only what is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PanelProcess.h"
#include "platform/testing.h"

namespace {

using namespace panel_journeys;
using std::chrono::seconds;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PanelLaunches, EachTrayProgramIsAskedForWithItsArgumentsAndNothingElseStarts) {
  platform::testing::ScratchFolder out("varen-panel-launches");
  out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
  PanelProcess panel({"--out", out.Path(), "--virtual-clock", "--control"}, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << ReadFile(out / "stderr.txt");
  EXPECT_EQ(panel.Ask("launched"), "launched none");
  // (tray item, what the shell is asked for) on the Windows 10 the stand-in reports;
  // none of these programs is on the mapped drives, so none starts.
  const struct {
    const char* item;
    const char* asked;
  } items[] = {
      {"VolumeControl", "sndvol.exe (not started)"},
      {"WindowMediaPlayer", "wmplayer.exe (not started); mplayer2.exe (not started)"},
      {"MultimediaProperties", "control.exe mmsys.cpl (not started)"},
  };
  std::string expected = "launched";
  for (const auto& i : items) {
    SCOPED_TRACE(i.item);
    ASSERT_EQ(panel.Ask("tray right"), "ok tray right");
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle");
    ASSERT_EQ(panel.Ask(std::string("menu ") + i.item), std::string("ok menu ") + i.item);
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle");
    expected += (expected == "launched" ? " " : "; ") + std::string(i.asked);
    EXPECT_EQ(panel.Ask("launched"), expected);
  }
  EXPECT_EQ(panel.Ask("quit"), "ok quit");
  EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << ReadFile(out / "stderr.txt");
}

// The tray's ASIO item opens the device's ASIO panel through the library. The program
// folder the build lays out names no ASIO panel, so the item is not offered; one whose
// ASIO.ini names a panel for the device offers it, and when the library opens nothing
// the refusal is traced (the panel itself shows no word).
TEST(PanelLaunches, TheAsioItemIsOfferedWhereAPanelIsNamedAndARefusalIsTraced) {
  platform::testing::ScratchFolder out("varen-panel-asio");
  out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
  // The built program folder, its entries linked, with an ASIO.ini for the reference
  // device (vendor 1209, product A702).
  const fs::path built = fs::path(VAREN_PANEL_SKIN).parent_path().parent_path();
  const fs::path named = fs::path(out / "program");
  fs::create_directories(named);
  for (const auto& entry : fs::directory_iterator(built))
    fs::create_symlink(entry.path(), named / entry.path().filename());
  out.Write("program/ASIO.ini", "[1209A702]\r\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\r\n");
  const struct {
    const char* label;
    std::vector<std::string> program;
    const char* items;
  } cases[] = {
      {"built",
       {},
       "menu OpenMainWnd VolumeControl WindowMediaPlayer SoundRecorder MultimediaProperties Settings AppClose"},
      {"named",
       {"--program", named.string()},
       "menu OpenMainWnd VolumeControl WindowMediaPlayer SoundRecorder MultimediaProperties ASIO Settings AppClose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path err = out / (std::string(c.label) + "-stderr.txt");
    std::vector<std::string> args = {"--out", out / c.label, "--virtual-clock", "--control"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    PanelProcess panel(args, "", err);
    ASSERT_TRUE(panel.Started());
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << ReadFile(err);
    ASSERT_EQ(panel.Ask("tray right"), "ok tray right");
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle");
    EXPECT_EQ(panel.Ask("menu"), c.items);
    if (!c.program.empty()) {
      ASSERT_EQ(panel.Ask("menu ASIO"), "ok menu ASIO");
      ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle");
    }
    EXPECT_EQ(panel.Ask("launched"), "launched none");
    EXPECT_EQ(panel.Ask("quit"), "ok quit");
    EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << ReadFile(err);
    const std::string traced = "varen-panel: the library opened no ASIO panel (error 50)";
    EXPECT_EQ(ReadFile(err).find(traced) != std::string::npos, !c.program.empty()) << ReadFile(err);
  }
}

TEST(PanelLintAfterUnplug, TheLintJudgesOnlyWhatIsShown) {
  platform::testing::ScratchFolder out("varen-panel-unplug-lint");
  out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
  PanelProcess panel({"--out", out.Path(), "--virtual-clock", "--control"}, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << ReadFile(out / "stderr.txt");
  // While the device is there every row's pages are judged, the light row's too (no
  // endpoint is its): each page judged is shown, and headless its picture written.
  const std::string before = panel.Ask("lint");
  EXPECT_EQ(before.rfind("ok lint", 0), 0u) << before << "\n" << ReadFile(out / "stderr.txt");
  EXPECT_TRUE(fs::exists(out / "PanelColorPicker.png"));
  ASSERT_EQ(panel.Ask("unplug"), "ok unplug");
  ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle");
  // The removed device's pages are not walked: no page of it is shown to judge (its
  // lists with no item chosen failed the lint).
  const std::string lint = panel.Ask("lint");
  EXPECT_EQ(lint.rfind("ok lint", 0), 0u) << lint << "\n" << ReadFile(out / "stderr.txt");
  EXPECT_EQ(lint.find("pages and the main window"), std::string::npos) << lint;
  EXPECT_EQ(panel.Ask("quit"), "ok quit");
  EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << ReadFile(out / "stderr.txt");
}

}  // namespace
