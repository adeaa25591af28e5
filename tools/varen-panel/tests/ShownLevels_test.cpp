// What the panel shows of a level against what the driver reads back, on the devices
// people meet: each volume page is reached through its endpoint row's jack menu, a
// level is typed into its first channel box and the main window's master dragged;
// after each change, and again after a restart with the same run folder, every
// channel's box and slider, the master's and the main window's master show the
// driver's level of the same channel (`volume shown N`; the texts as `controls` lists
// them), to its step; a channel the
// driver has no level for shows greyed with an empty box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JourneyFiles.h"
#include "PanelProcess.h"
#include "platform/testing.h"

namespace panel_journeys {
namespace {

using std::chrono::seconds;

// A channel's box and slider; the listen-to path's pair reads other properties.
struct Level {
  const char* box;
  const char* slider;
};
constexpr Level kLevels[] = {{"LdB", "LeftChannel"}, {"RdB", "RightChannel"}, {"LFdB", "FrontLeft"},
                             {"RFdB", "FrontRight"}, {"LBdB", "RearLeft"},    {"RBdB", "RearRight"},
                             {"CdB", "CWLeft"},      {"WdB", "CWRight"},      {"LSdB", "SideLeft"},
                             {"RSdB", "SideRight"}};

// The channel of each slider of a page: its Tag in the page's markup.
std::map<std::string, int> SliderChannels(const std::string& page) {
  std::map<std::string, int> channels;
  const std::string text = Read(fs::path(VAREN_PANEL_SKIN) / ("apo" + page + ".skn"));
  static const std::regex slider(R"re(<Slider\s[^>]*?Name="([^"]+)"[^>]*?Tag="(-?[0-9]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), slider); it != std::sregex_iterator(); ++it)
    channels[(*it)[1]] = std::stoi((*it)[2]);
  return channels;
}

// A `volume` answer's driver scalar and dB ("volume shown 1 0.667 -7.50 dB ...").
struct ReadBack {
  bool read = false;
  double scalar = 0;
  std::string dB;
};
ReadBack VolumeOf(const std::string& answer) {
  const std::vector<std::string> w = Words(answer);
  ReadBack r;
  if (w.size() < 6 || w[0] != "volume" || w[5] != "dB") return r;
  r.read = true;
  r.scalar = std::stod(w[3]);
  r.dB = w[4] == "-0.00" ? "0.00" : w[4];
  return r;
}

bool Shown(PanelProcess& panel, const std::string& control) {
  const std::vector<std::string> w = Words(panel.Ask("rect " + control));
  return !w.empty() && w[0] == "rect";
}

std::string StateOf(PanelProcess& panel, const std::string& control) {
  const std::string answer = panel.Ask("state " + control);
  const std::string prefix = "state " + control + " ";
  return answer.rfind(prefix, 0) == 0 ? answer.substr(prefix.size()) : "<" + answer + ">";
}

// The text each named control of the main window shows, from the `controls` listing
// ("control main LdB textbox l t r b - enabled shown "-7.50""; no quotes for none).
std::map<std::string, std::string> ShownTexts(PanelProcess& panel) {
  std::map<std::string, std::string> texts;
  const std::vector<std::string> head = Words(panel.Ask("controls"));
  if (head.size() != 2 || head[0] != "controls") {
    ADD_FAILURE() << "controls answered " << (head.empty() ? std::string("nothing") : head[0]);
    return texts;
  }
  for (int i = std::stoi(head[1]); i > 0; --i) {
    const std::string line = panel.Line();
    const std::vector<std::string> w = Words(line);
    if (w.size() < 3 || w[0] != "control" || w[1] != "main") continue;
    const std::size_t open = line.find('"');
    texts[w[2]] = open == std::string::npos ? std::string() : line.substr(open + 1, line.rfind('"') - open - 1);
  }
  return texts;
}

// The shown volume page and the main window against the driver: each shown channel's
// box (its text) and slider (its fraction, within a hundredth), the master's pair,
// and the main window's master slider against the playback master.
void ExpectLevelsOfTheDriver(PanelProcess& panel, const std::string& page, const std::string& when) {
  SCOPED_TRACE(page + ", " + when);
  const std::map<std::string, int> channels = SliderChannels(page);
  std::map<std::string, std::string> texts = ShownTexts(panel);
  for (const Level& level : kLevels) {
    const auto tag = channels.find(level.slider);
    const std::vector<std::string> rect = Words(panel.Ask(std::string("rect ") + level.slider));
    if (tag == channels.end() || rect.empty() || rect[0] != "rect") continue;
    if (rect.back() == "disabled") {
      // A channel without a level: greyed, and its box claims none.
      if (Shown(panel, level.box)) {
        EXPECT_EQ(texts[level.box], "") << level.box;
      }
      continue;
    }
    const std::string answer = panel.Ask("volume shown " + std::to_string(tag->second));
    const ReadBack driver = VolumeOf(answer);
    EXPECT_TRUE(driver.read) << level.slider << " is shown for a channel the driver does not read: " << answer;
    if (!driver.read) continue;
    if (Shown(panel, level.box)) {
      EXPECT_EQ(texts[level.box], driver.dB) << level.box << ": " << answer;
    }
    EXPECT_NEAR(std::stod("0" + StateOf(panel, level.slider)), driver.scalar, 0.01) << level.slider << ": " << answer;
  }
  if (Shown(panel, "MasterVol")) {
    const std::string answer = panel.Ask("volume shown master");
    const ReadBack driver = VolumeOf(answer);
    ASSERT_TRUE(driver.read) << answer;
    EXPECT_EQ(texts["MasterdB"], driver.dB) << answer;
    EXPECT_NEAR(std::stod("0" + StateOf(panel, "MasterVol")), driver.scalar, 0.01) << answer;
  }
  // The main window's master: enabled while the device plays at a level the driver
  // reads, and showing it.
  const std::vector<std::string> rect = Words(panel.Ask("rect SpeakerVol"));
  const std::string answer = panel.Ask("volume playback master");
  const ReadBack driver = VolumeOf(answer);
  if (!rect.empty() && rect[0] == "rect" && driver.read) {
    EXPECT_NE(rect.back(), "disabled") << "the main window's master is greyed: " << answer;
    EXPECT_NEAR(std::stod("0" + StateOf(panel, "SpeakerVol")), driver.scalar, 0.01) << answer;
  }
}

// Each volume page of the device's rows, through the row's jack menu: a level typed
// into the first channel box shown, then the main window's master dragged, the page
// compared with the driver after each. The pages reached go into `pages`.
void TypeAndDragOnEachVolumePage(PanelProcess& panel, std::vector<std::string>* pages) {
  for (const std::string& entry : RowEntries()) {
    std::vector<std::string> w = Words(panel.Ask("rect " + entry));
    if (w.empty() || w[0] != "rect" || w.back() == "disabled") continue;
    EXPECT_EQ(panel.Ask("rclick " + entry), "ok rclick " + entry);
    const std::vector<std::string> menu = Words(panel.Ask("menu"));
    panel.Ask("key Escape");
    for (std::size_t i = 1; i < menu.size(); ++i) {
      const std::string& item = menu[i];
      if (item.size() < 4 || item.compare(item.size() - 3, 3, "Vol") != 0) continue;
      EXPECT_EQ(panel.Ask("rclick " + entry), "ok rclick " + entry);
      EXPECT_EQ(panel.Ask("menu " + item), "ok menu " + item);
      EXPECT_EQ(panel.Ask("wait page " + item), "ok wait page " + item);
      pages->push_back(item);
      ExpectLevelsOfTheDriver(panel, item, "as shown");
      for (const Level& level : kLevels) {
        w = Words(panel.Ask("rect " + std::string(level.box)));
        if (w.empty() || w[0] != "rect" || w.back() == "disabled") continue;
        EXPECT_EQ(panel.Ask(std::string("dblclick ") + level.box), std::string("ok dblclick ") + level.box);
        panel.Ask("type -7");
        panel.Ask("key Enter");
        EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
        ExpectLevelsOfTheDriver(panel, item, std::string("-7 typed into ") + level.box);
        break;
      }
      w = Words(panel.Ask("rect SpeakerVol"));
      if (!w.empty() && w[0] == "rect" && w.back() != "disabled") {
        EXPECT_EQ(panel.Ask("drag SpeakerVol 0.4"), "ok drag SpeakerVol 0.4");
        EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
        ExpectLevelsOfTheDriver(panel, item, "the main window's master at 0.4");
      }
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(ShownLevels, EveryBoxAndSliderShowsTheDriversLevelAfterEachChangeAndARestart) {
  const std::vector<std::string> names = ListedDevices();
  const std::set<std::string> listed(names.begin(), names.end());
  ASSERT_TRUE(listed.count("uac2-device")) << "varen-panel --list names no device";
  for (const char* device : kTriedDevices) {
    if (listed.count(device) == 0) continue;  // a recording this machine lacks
    SCOPED_TRACE(device);
    platform::testing::ScratchFolder out("varen-panel-levels");
    out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
    std::vector<std::string> pages;
    {
      PanelProcess panel({"--out", out.Path(), "--device", device, "--virtual-clock", "--control"}, "",
                         out / "stderr.txt");
      ASSERT_TRUE(panel.Started());
      ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
      TypeAndDragOnEachVolumePage(panel, &pages);
      EXPECT_EQ(panel.Ask("quit"), "ok quit");
      panel.CloseInput();
      EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
    }
    EXPECT_FALSE(pages.empty()) << "no volume page was reached";
    PanelProcess again({"--out", out.Path(), "--device", device, "--virtual-clock", "--control"}, "",
                       out / "stderr.txt");
    ASSERT_TRUE(again.Started());
    ASSERT_EQ(again.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
    for (const std::string& page : pages) {
      EXPECT_EQ(again.Ask("page " + page), "page " + page);
      EXPECT_EQ(again.Ask("wait idle"), "ok wait idle");
      ExpectLevelsOfTheDriver(again, page, "after the restart");
    }
    EXPECT_EQ(again.Ask("quit"), "ok quit");
    again.CloseInput();
    EXPECT_EQ(again.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
  }
}
#endif

}  // namespace
}  // namespace panel_journeys
