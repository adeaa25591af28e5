// The ways out of the panel and of its device, each as the script a person's steps make
// (varen-panel, its own process, headless on the virtual clock): the end of the panel
// while a box or dialog is up (each volume handler's range-error box, the equaliser's
// user-preset error box, the add-profile dialog, a page flipped under a box), an unplug
// under the user-preset box, a double click on the close button that ends the panel,
// a second unplug and a second plug, and a plug of the Birch family, whose driver
// start waits for the clock on the script's thread. Each run must end by itself with status 0 and
// no report of a sanitizer or the verifier; in the sanitizer build a handler freed
// under its box is a use after free.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PanelProcess.h"
#include "platform/testing.h"

namespace panel_journeys {
namespace {

using std::chrono::seconds;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct WayOut {
  const char* name;
  const char* device;  // empty: the default device
  std::vector<std::string> script;
  std::vector<std::string> answers;  // lines the run must answer, in order
  const char* settings = nullptr;     // setting.ini's text, when the case needs one
};

// The first-start welcome box is closed first (a case with settings of its own shows
// none); a box that must be up when the panel ends is asked for by its window's name
// just before `quit`.
const WayOut kWaysOut[] = {
    {"SpeakersChannelBox",
     "",
     {"dismiss", "dblclick RFdB", "type W", "key Enter", "shot --window DialogMessageBox box.png", "quit"},
     {"ok key Enter", "ok shot --window DialogMessageBox box.png", "ok quit"}},
    {"SpeakersMasterBox",
     "",
     {"dismiss", "dblclick MasterdB", "type 1e30", "key Enter", "shot --window DialogMessageBox box.png", "quit"},
     {"ok shot --window DialogMessageBox box.png", "ok quit"}},
    {"HeadphoneFollowingTheMasterBox",
     "uac1-headset",
     {"dismiss", "page HeadPhoneVol", "dblclick RdB", "type 5", "key Enter", "shot --window DialogMessageBox box.png",
      "quit"},
     {"page HeadPhoneVol", "ok shot --window DialogMessageBox box.png", "ok quit"}},
    {"MicrophoneBox",
     "alder",
     {"dismiss", "page MicInVol", "dblclick LdB", "type -", "key Enter", "shot --window DialogMessageBox box.png",
      "quit"},
     {"page MicInVol", "ok shot --window DialogMessageBox box.png", "ok quit"}},
    {"EqualiserUserPresetBox",
     "",
     {"dismiss", "page SpeakerEQ", "click BtnEnableEQ", "click BtnUserDefine", "shot --window DialogMessageBox box.png",
      "quit"},
     {"page SpeakerEQ", "ok shot --window DialogMessageBox box.png", "ok quit"}},
    // The unplug closes the box and takes the pages while the button's call still
    // waits for the box: the page's handler must outlive that call.
    {"UnplugUnderTheUserPresetBox",
     "juniper",
     {"dismiss", "page HeadPhoneEQ", "click BtnEnableEQ", "click BtnUserDefine",
      "shot --window DialogMessageBox box.png", "unplug", "page", "quit"},
     {"page HeadPhoneEQ", "ok shot --window DialogMessageBox box.png", "ok unplug", "page ", "ok quit"}},
    {"AddProfileDialog",
     "",
     {"dismiss", "click PanelSwitchButton", "click AddProfile", "shot --window Dialog_AddProFile dialog.png", "quit"},
     {"ok shot --window Dialog_AddProFile dialog.png", "ok quit"}},
    {"PageFlippedUnderABox",
     "",
     {"dismiss", "dblclick RFdB", "type W", "key Enter", "page SpeakerEQ", "shot --window DialogMessageBox box.png",
      "quit"},
     {"page SpeakerEQ", "ok shot --window DialogMessageBox box.png", "ok quit"}},
    {"TwoUnplugsAndTwoPlugs",
     "",
     {"dismiss", "unplug", "unplug", "plug", "plug", "page SpeakerVol", "quit"},
     {"ok unplug", "error unplug: the device is not plugged in", "ok plug",
      "error plug: the device is plugged in or did not start", "page SpeakerVol", "ok quit"}},
    // Without the tray the close button ends the panel at the first click of the two;
    // the second is given as the panel goes, and its hit test must still be answered
    // (the run waited for ever on a loop that had ended, about one run in three).
    {"DoubleClickOnCloseWithoutTheTray",
     "",
     {"click PanelLEDLight", "dblclick BtnClose", "quit"},
     {"ok click PanelLEDLight", "ok dblclick BtnClose"},
     "[Setting]\r\nSystemTray=0\r\nWelcomeMsg=0\r\n"},
    {"BirchPlugOnTheVirtualClock",
     "birch",
     {"dismiss", "unplug", "plug", "wait idle", "quit"},
     {"ok unplug", "ok plug", "ok wait idle", "ok quit"}},
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class WaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(WaysOut, TheRunEndsByItselfCleanly) {
  const WayOut& way = GetParam();
  platform::testing::ScratchFolder out(std::string("varen-panel-ways-out-") + way.name);
  std::string text;
  for (const std::string& line : way.script) text += line + "\n";
  const std::string script = out.Write("script.txt", text);
  if (way.settings != nullptr) out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", way.settings);
  std::vector<std::string> args{"--out", out.Path(), "--virtual-clock", "--script", script};
  if (*way.device != '\0') args.insert(args.end(), {"--device", way.device});
  PanelProcess panel(args, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  panel.CloseInput();
  const auto status = panel.Exit(seconds(240));
  ASSERT_TRUE(status.has_value()) << "the panel did not end";
  const std::string answers = panel.Rest();
  const std::string errors = Read(out / "stderr.txt");
  EXPECT_EQ(*status, 0) << answers << errors;
  std::size_t at = 0;
  for (const std::string& line : way.answers) {
    const std::size_t found = answers.find(line + "\n", at);
    EXPECT_NE(found, std::string::npos) << "'" << line << "' missing (in order) from:\n" << answers;
    if (found != std::string::npos) at = found + line.size();
  }
  for (const char* report : {"Sanitizer", "runtime error", "VERIFIER STOP"}) {
    EXPECT_EQ(errors.find(report), std::string::npos) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panel_journeys
