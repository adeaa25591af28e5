// The script's ways of naming what it acts on, through the running panel (varen-panel
// as its own process, headless, on the virtual clock, the driver on the built-in UAC
// 2.0 reference device): the controls listing, clicks by point, by index and by text,
// the topmost window that has a name, and --window.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PanelProcess.h"
#include "platform/testing.h"

namespace panel_journeys {
namespace {

using std::chrono::seconds;

// One line of a `controls` answer.
struct Listed {
  std::string window, name, kind, state, text;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false, shown = false;
};

// "control WINDOW NAME KIND L T R B STATE enabled|disabled shown|hidden ["TEXT"]"
bool ParseListed(const std::string& line, Listed* out) {
  static const std::regex kLine(
      R"re(control (\S+) (\S+) (\S+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) (\S+) (enabled|disabled) (shown|hidden)(?: "([^"]*)")?)re");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return false;
  *out = Listed{m[1], m[2], m[3], m[8], m[11], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]),
                m[9] == "enabled", m[10] == "shown"};
  return true;
}

// The answer's lines after its "controls N" line, each parsed (a line that does not
// parse fails the test).
std::vector<Listed> Controls(PanelProcess& panel) {
  const auto head = Words(panel.Ask("controls"));
  std::vector<Listed> out;
  if (head.size() != 2 || head[0] != "controls") {
    ADD_FAILURE() << "controls answered " << (head.empty() ? std::string("nothing") : head[0]);
    return out;
  }
  const int n = std::stoi(head[1]);
  for (int i = 0; i < n; ++i) {
    const std::string line = panel.Line();
    Listed l;
    EXPECT_TRUE(ParseListed(line, &l)) << line;
    out.push_back(l);
  }
  return out;
}

// The Name of every element of a markup file but its lists' items (which its drop
// list shows, not the page).
std::set<std::string> MarkupNames(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  static const std::regex kElement(R"re(<(\w+)\s[^>]*?\bName="([^"]+)")re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kElement); it != std::sregex_iterator(); ++it)
    if ((*it)[1] != "ComboBoxItem") names.insert((*it)[2]);
  return names;
}

class ScriptCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.Started());
    ASSERT_EQ(panel_.Ask("wait shown"), "ok wait shown");
    ASSERT_EQ(Words(panel_.Ask("dismiss"))[0], "ok");
  }
  std::string Ask(const std::string& line) { return panel_.Ask(line); }
  void Do(const std::string& line) { EXPECT_EQ(Ask(line), "ok " + line); }
  // The centre of a `rect` answer's rectangle as "X Y".
  std::string CentreOf(const std::string& control) {
    const auto w = Words(Ask("rect " + control));
    if (w.size() < 6 || w[0] != "rect") return "no rect for " + control;
    return std::to_string((std::stoi(w[2]) + std::stoi(w[4])) / 2) + " " +
           std::to_string((std::stoi(w[3]) + std::stoi(w[5])) / 2);
  }

  platform::testing::ScratchFolder out_{"varen-panel-commands"};
  PanelProcess panel_{{"--out", out_.Path(), "--virtual-clock", "--control"}, "", out_ / "stderr.txt"};
};

// Every element the page's markup names is listed, in the main window, shown, with
// the rectangle `rect` answers and the state `state` answers; kinds and enabled
// follow the controls (the room sizes are greyed while the effect is off).
TEST_F(ScriptCommands, ControlsListsEveryControlOfTheShownPage) {
  ASSERT_EQ(Ask("page SpeakerEM"), "page SpeakerEM");
  const std::vector<Listed> listed = Controls(panel_);
  std::map<std::string, Listed> byName;
  for (const Listed& l : listed) byName.emplace(l.name, l);

  const std::set<std::string> names = MarkupNames(fs::path(VAREN_PANEL_SKIN) / "apoSpeakerEM.skn");
  ASSERT_GT(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = byName.find(name);
    ASSERT_NE(it, byName.end()) << "not listed";
    const Listed& l = it->second;
    EXPECT_EQ(l.window, "main");
    EXPECT_TRUE(l.shown);
    const auto rect = Words(Ask("rect " + name));
    ASSERT_GE(rect.size(), 6u);
    EXPECT_EQ(std::vector<int>({l.left, l.top, l.right, l.bottom}),
              std::vector<int>({std::stoi(rect[2]), std::stoi(rect[3]), std::stoi(rect[4]), std::stoi(rect[5])}));
    const std::string state = Ask("state " + name);
    EXPECT_EQ(l.state, state.rfind("state ", 0) == 0 ? Words(state).back() : std::string("-")) << state;
  }

  const struct {
    const char* name;
    const char* kind;
    bool enabled;
    const char* text;
  } kinds[] = {
      {"BtnSmallRoom", "radio", false, ""},   {"EffectList", "list", false, ""},
      {"BtnEnableEM", "button", true, "On"},  {"TextLargeRoom", "text", true, "Large"},
      {"SpeakerVol", "slider", true, ""},     {"SpeakerEM", "panel", true, ""},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(byName.count(k.name), 1u);
    EXPECT_EQ(byName[k.name].kind, k.kind);
    EXPECT_EQ(byName[k.name].enabled, k.enabled);
    EXPECT_EQ(byName[k.name].text, k.text);
  }
  // The main window's own controls are there too, and another page's are not.
  EXPECT_EQ(byName.count("BtnClose"), 1u);
  EXPECT_EQ(byName.count("BtnEnableEQ"), 0u);
}

// A click at a point, on a control's text and on the index-th of a shared name each
// reach that control and no other; a drag between two points moves the slider under
// them; a point off the screen and an index past the controls of the name are refused.
TEST_F(ScriptCommands, ClicksReachTheControlAtAPointByItsTextAndByItsIndex) {
  ASSERT_EQ(Ask("page SpeakerEM"), "page SpeakerEM");
  Do("click BtnEnableEM");
  EXPECT_EQ(Ask("state BtnLargeRoom"), "state BtnLargeRoom off");
  Do("click \"Large\"");  // the radio's label
  EXPECT_EQ(Ask("state BtnLargeRoom"), "state BtnLargeRoom on");
  const std::string medium = CentreOf("BtnMediumRoom");
  Do("click " + medium);
  EXPECT_EQ(Ask("state BtnMediumRoom"), "state BtnMediumRoom on");
  EXPECT_EQ(Ask("state BtnLargeRoom"), "state BtnLargeRoom off");
  EXPECT_EQ(Ask("state BtnSmallRoom"), "state BtnSmallRoom off");

  // The sampling-rate page's caption shares its name with the status panel's.
  ASSERT_EQ(Ask("page SpeakerSamplingRate"), "page SpeakerSamplingRate");
  std::vector<std::string> listed;
  for (const Listed& l : Controls(panel_))
    if (l.name.rfind("RateCaption", 0) == 0) listed.push_back(l.name + " " + std::to_string(l.left));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].substr(0, 14), "RateCaption#1 ");
  EXPECT_EQ(listed[1].substr(0, 14), "RateCaption#2 ");
  const auto first = Words(Ask("rect RateCaption#1")), second = Words(Ask("rect RateCaption#2"));
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(Words(Ask("rect RateCaption"))[2], first[2]);  // no index: the first
  EXPECT_EQ("RateCaption#1 " + first[2], listed[0]);
  EXPECT_EQ("RateCaption#2 " + second[2], listed[1]);
  EXPECT_NE(first[2], second[2]);
  EXPECT_EQ(Ask("rect RateCaption#3"), "error rect RateCaption#3: the topmost window that has it shows 2 of that name");

  // The volume slider's thumb dragged by points to its track's low end.
  const auto slider = Words(Ask("rect SpeakerVol"));
  ASSERT_EQ(slider.size(), 14u);  // rect NAME l t r b thumb x y track x y x y
  Do("drag " + slider[7] + " " + slider[8] + " " + slider[10] + " " + slider[11]);
  EXPECT_EQ(Ask("state SpeakerVol"), "state SpeakerVol 0.000");
  EXPECT_EQ(Ask("click -1 10"), "error click -1 10: the point lies off the 1920 x 1080 screen");
  EXPECT_EQ(Ask("click \"No such text\""), "error click \"No such text\": no shown control shows that text");
}

// A name is looked up in the topmost window that has it: with the jack menu open,
// "SpeakerVol" is its volume item, and --window main reaches the slider behind it.
// With a message box over the main window, "click BtnClose" closes the box and
// nothing else; once the box is gone, --window keeps a late close from reaching the
// main window's button of the same name.
TEST_F(ScriptCommands, ANameIsTheTopmostWindowsAndWindowPicksAnother) {
  Do("rclick MenuSpeakers");
  const auto item = Words(Ask("rect SpeakerVol")), slider = Words(Ask("rect --window main SpeakerVol"));
  EXPECT_EQ(item.size(), 6u);     // a menu item: no thumb
  EXPECT_EQ(slider.size(), 14u);  // the slider
  Do("key Escape");
  EXPECT_EQ(Ask("rect --window menu SpeakerVol"), "error rect --window menu SpeakerVol: no shown window menu");

  // A reserved name saved as an equaliser preset: the error box.
  ASSERT_EQ(Ask("page SpeakerEQ"), "page SpeakerEQ");
  Do("click BtnEnableEQ");
  Do("drag Hz120 0.3");
  Do("click EQProfileName");
  Do("type con.eq");
  Do("click BtnSave");
  std::string shown;
  for (int i = 0; i < 100 && shown.rfind("ok", 0) != 0; ++i) {
    shown = Ask("shot --window DialogMessageBox box.png");
    if (shown.rfind("ok", 0) != 0) Do("wait idle");
  }
  ASSERT_EQ(shown, "ok shot --window DialogMessageBox box.png");
  Do("click BtnClose");
  Do("wait idle");
  EXPECT_EQ(Ask("shot --window DialogMessageBox box.png"),
            "error shot --window DialogMessageBox box.png: no shown window of that name");
  EXPECT_EQ(Ask("wait shown"), "ok wait shown");
  EXPECT_EQ(Ask("page"), "page SpeakerEQ");
  EXPECT_EQ(Ask("click --window DialogMessageBox BtnClose"),
            "error click --window DialogMessageBox BtnClose: no shown window DialogMessageBox");
  EXPECT_EQ(Ask("wait shown"), "ok wait shown");
  EXPECT_EQ(Ask("page"), "page SpeakerEQ");

  Do("quit");
  EXPECT_EQ(panel_.Exit(seconds(120)), 0);
}

}  // namespace
}  // namespace panel_journeys
