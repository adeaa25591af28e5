// What the panel shows against what the driver holds, page by page, on the devices
// people meet: every page of every endpoint row is reached through the row's jack
// menu, one control of each kind is changed on it (a radio of each group, the
// effect's switch, a value box), and after each change the page's values and the
// status panel are compared with the driver's read-back of the same properties
// (`property`, read at the driver past every cache of the panel's); a restart on the
// same run folder reaches each page again and compares again. The volume pages'
// levels are ShownLevels_test's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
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

// How a control shows a property of the endpoint its page acts on.
enum class Shows {
  Radio,    // chosen exactly when the property holds `value`
  Enables,  // drawn enabled exactly when the property (a switch) is on
  Text,     // its text is the property's number
  Slider,   // its thumb, over the range low..high, stands at the property's number
};
struct Shown {
  const char* page;  // the page's kind: its name after the endpoint's ("SamplingRate")
  const char* control;
  const char* property;
  Shows how;
  int value;
  int low = 0, high = 0;  // a slider's range, as its style gives it
};
constexpr Shown kShown[] = {
    {"SamplingRate", "Hz16000", "DevSampleRateControl", Shows::Radio, 16000},
    {"SamplingRate", "Hz44100", "DevSampleRateControl", Shows::Radio, 44100},
    {"SamplingRate", "Hz48000", "DevSampleRateControl", Shows::Radio, 48000},
    {"SamplingRate", "Hz88200", "DevSampleRateControl", Shows::Radio, 88200},
    {"SamplingRate", "Hz96000", "DevSampleRateControl", Shows::Radio, 96000},
    {"SamplingRate", "Hz176400", "DevSampleRateControl", Shows::Radio, 176400},
    {"SamplingRate", "Hz192000", "DevSampleRateControl", Shows::Radio, 192000},
    {"SamplingRate", "Hz384000", "DevSampleRateControl", Shows::Radio, 384000},
    {"SamplingRate", "BitDepth16", "DevBitDepthControl", Shows::Radio, 16},
    {"SamplingRate", "BitDepth24", "DevBitDepthControl", Shows::Radio, 24},
    {"SamplingRate", "BitDepth32", "DevBitDepthControl", Shows::Radio, 32},
    {"Vol", "BtnDeviceSpecificControlHP", "DeviceSpecificControl", Shows::Radio, 0},
    {"Vol", "BtnDeviceSpecificControlRCA", "DeviceSpecificControl", Shows::Radio, 1},
    {"EQ", "Hz1K", "Enable_EQ_GFX", Shows::Enables, 0},
    {"FlexBass", "BassLevel", "Enable_BM_GFX", Shows::Enables, 0},
    {"DTSNeoPC", "BtnMusicMode", "Enable_NEOPC_LFX", Shows::Enables, 0},
    {"ZorvAudioBrilliant", "BrilliantLevel", "Enable_AUDIOBRILLIANT_LFX", Shows::Enables, 0},
    {"ZorvAudioBrilliant", "LevelTextBox", "AUDIOBRILLIANT_LEVEL", Shows::Text, 0},
    {"ZorvDynamicBass", "BassLevel", "Enable_VIRTUALBASS_LFX", Shows::Enables, 0},
    {"ZorvDynamicBass", "LevelTextBox", "VIRTUALBASS_Level", Shows::Text, 0},
    {"ZorvDynamicBass", "FrequencyTextBox", "VIRTUALBASS_CutOffFrequency", Shows::Text, 0},
    {"ZorvSmartVolume", "VolumeLevel", "Enable_ADAPTIVEVOLUME_GFX", Shows::Enables, 0},
    {"ZorvSmartVolume", "LevelTextBox", "ADAPTIVEVOLUME_LEVEL", Shows::Text, 0},
    {"ZorvVoiceClarity", "VoiceClarityLevel", "Enable_VOICECLARITY_LFX", Shows::Enables, 0},
    {"ZorvVoiceClarity", "LevelTextBox", "VOICECLARITY_LEVEL", Shows::Text, 0},
    {"ZorvVoiceClarity", "SuppLevelTextBox", "VOICECLARITY_NOISESUPP_LEVEL", Shows::Text, 0},
    {"Boost", "BoostValue", "BoostControl", Shows::Text, 0},
    {"EM", "BtnSmallRoom", "RFX_ROOMSIZE", Shows::Radio, 0},
    {"EM", "BtnMediumRoom", "RFX_ROOMSIZE", Shows::Radio, 1},
    {"EM", "BtnLargeRoom", "RFX_ROOMSIZE", Shows::Radio, 2},
    {"EM", "BtnSmallRoom", "Enable_RFX_GFX", Shows::Enables, 0},
    {"EM", "EffectList", "Enable_RFX_GFX", Shows::Enables, 0},
    {"Karaoke", "KeyShifting", "Enable_KEYSHIFT_GFX", Shows::Enables, 0},
    {"Karaoke", "KeyShiftValue", "KEYSHIFT_LEVEL", Shows::Text, 0},
    {"Karaoke", "VocalCanellation", "Enable_VOCALCANCEL_GFX", Shows::Enables, 0},
    {"Karaoke", "VocalCancelValue", "VOCALCANCEL_LEVEL", Shows::Text, 0},
    {"DTSSS", "ModeSpeaker", "Enable_SURRSENS_USEHP", Shows::Radio, 0},
    {"DTSSS", "ModeHeadphone", "Enable_SURRSENS_USEHP", Shows::Radio, 1},
    {"DTSSS", "ContentTypeMovie", "SURRSENS_CONTENTTYPE", Shows::Radio, 0},
    {"DTSSS", "ContentTypeMusic", "SURRSENS_CONTENTTYPE", Shows::Radio, 1},
    {"Virtual", "LF_dB_Bar", "Enable_SS_LFX", Shows::Enables, 0},
    {"ZorvSurroundSpeakers", "BtnZorvMusic", "TARNEL_HPSPK_MODE", Shows::Radio, 0},
    {"ZorvSurroundSpeakers", "BtnZorvMovie", "TARNEL_HPSPK_MODE", Shows::Radio, 1},
    {"ZorvSurroundHeadPhone", "BtnZorvMusic", "TARNEL_HPSPK_MODE", Shows::Radio, 0},
    {"ZorvSurroundHeadPhone", "BtnZorvMovie", "TARNEL_HPSPK_MODE", Shows::Radio, 1},
    {"ZorvSurroundHeadPhone", "RoomSizeL", "TARNEL_HPSPK_ROOMSIZE", Shows::Radio, 0},
    {"ZorvSurroundHeadPhone", "RoomSizeM", "TARNEL_HPSPK_ROOMSIZE", Shows::Radio, 1},
    {"ZorvSurroundHeadPhone", "RoomSizeS", "TARNEL_HPSPK_ROOMSIZE", Shows::Radio, 2},
    {"HWEQ", "BassLevel", "HWEQBassControl", Shows::Slider, 0, -12, 12},
    {"HWEQ", "TrebleLevel", "HWEQTrebleControl", Shows::Slider, 0, -12, 12},
};

// Sliders dragged, after the page's other changes, to a fraction of their track.
struct Drag {
  const char* page;
  const char* slider;
  const char* to;
};
constexpr Drag kDrags[] = {
    {"HWEQ", "BassLevel", "0.75"},
    {"HWEQ", "TrebleLevel", "0.25"},
};

// The effect's switch of a page kind, and a value typed into its first value box once
// the effect is on ("" typed: the middle of the range the page's two range texts show).
struct Change {
  const char* page;
  const char* button;  // "" for none
  const char* box;     // "" for none
  const char* typed;
};
constexpr Change kChanges[] = {
    {"EQ", "BtnEnableEQ", "", ""},
    {"FlexBass", "BtnEnableFlexBass", "", ""},
    {"DTSNeoPC", "BtnEnableDTSNeoPC", "", ""},
    {"ZorvAudioBrilliant", "BtnEnableAudioBrilliant", "LevelTextBox", "3"},
    {"ZorvDynamicBass", "BtnEnableDynamicBass", "FrequencyTextBox", "150"},
    {"ZorvSmartVolume", "BtnEnableSmartVol", "LevelTextBox", "40"},
    {"ZorvVoiceClarity", "BtnEnableVoiceClarity", "SuppLevelTextBox", "12"},
    {"Boost", "", "BoostValue", ""},
    {"EM", "BtnEnableEM", "", ""},
    {"Karaoke", "BtnEnableKeyShifting", "KeyShiftValue", "3"},
    {"Karaoke", "BtnEnableVocalCanellation", "VocalCancelValue", "80"},
    {"DTSSS", "EnableDTSSS", "", ""},
    {"Virtual", "BtnEnableSpeakerVirtual", "", ""},
    {"ZorvSurroundSpeakers", "BtnEnableZorvSurroundSpeakers", "", ""},
    {"ZorvSurroundHeadPhone", "BtnEnableZorvSurroundHeadPhone", "", ""},
};

// The page's kind: what follows the endpoint's name ("SpeakerSamplingRate" ->
// "SamplingRate"), for the endpoints of the row table.
std::string KindOf(const std::string& page) {
  static const char* const kEndpoints[] = {"CommunicationSpeaker", "SpeakerQuarter", "SPDIFInRCA", "HeadPhone",
                                           "DesktopMic", "StereoMix", "SPDIFOut", "SPDIFIn", "Speaker",
                                           "Headset", "LineIn", "MicIn", "HDMI"};
  for (const char* e : kEndpoints) {
    const std::string prefix(e);
    if (page.rfind(prefix, 0) == 0) return page.substr(prefix.size());
  }
  return page;
}

struct Property {
  bool read = false;
  std::string text;
  double number = 0;
};
Property PropertyOf(PanelProcess& panel, const std::string& endpoint, const std::string& name) {
  const std::string answer = panel.Ask("property " + endpoint + " " + name);
  const std::string prefix = "property " + endpoint + " " + name + " ";
  Property p;
  if (answer.rfind(prefix, 0) != 0) return p;
  p.text = answer.substr(prefix.size());
  char* end = nullptr;
  p.number = std::strtod(p.text.c_str(), &end);
  p.read = end != p.text.c_str();
  return p;
}

// A shown control's listing line: its state, whether it is enabled and its text.
struct Listed {
  std::string kind, state, text;
  bool enabled = false;
};
std::map<std::string, Listed> ShownControls(PanelProcess& panel) {
  std::map<std::string, Listed> shown;
  const std::vector<std::string> head = Words(panel.Ask("controls"));
  if (head.size() != 2 || head[0] != "controls") {
    ADD_FAILURE() << "controls answered " << (head.empty() ? std::string("nothing") : head[0]);
    return shown;
  }
  for (int i = std::stoi(head[1]); i > 0; --i) {
    const std::string line = panel.Line();
    const std::vector<std::string> w = Words(line);
    // control WINDOW NAME KIND L T R B STATE enabled|disabled shown|hidden ["TEXT"]
    if (w.size() < 11 || w[0] != "control" || w[1] != "main" || w[10] != "shown") continue;
    Listed l{w[3], w[8], "", w[9] == "enabled"};
    const std::size_t open = line.find('"');
    if (open != std::string::npos) l.text = line.substr(open + 1, line.rfind('"') - open - 1);
    shown.emplace(w[2], l);
  }
  return shown;
}

// The status panel's label of a channel count ("" for a count without one).
std::string LabelOfChannels(int count) {
  switch (count) {
    case 2: return "2";
    case 4: return "4";
    case 6: return "5.1";
    case 8: return "7.1";
    default: return "";
  }
}

// The status panel against the driver's first playback endpoint (the default one on
// these devices): its rate, its channel configuration lit, and a recording field
// exactly when the device records.
void ExpectStatusOfTheDriver(PanelProcess& panel, const std::map<std::string, Listed>& shown) {
  const auto rate = shown.find("KHzVaule");
  if (rate == shown.end()) return;  // the status panel is not shown
  const Property driverRate = PropertyOf(panel, "playback", "DevSampleRateControl");
  if (driverRate.read) {
    const int hz = int(driverRate.number);
    char text[32];
    if (hz % 1000 == 0) std::snprintf(text, sizeof text, "%d", hz / 1000);
    else std::snprintf(text, sizeof text, "%d.%d", hz / 1000, hz / 100 % 10);
    EXPECT_EQ(rate->second.text, text) << "the status rate";
    bool unit = false;
    for (const char* name : {"KHz", "KHz2", "KHz3"}) unit = unit || shown.count(name) != 0;
    EXPECT_TRUE(unit) << "the status rate " << rate->second.text << " is shown without its unit";
  }
  const Property channels = PropertyOf(panel, "playback", "DevChannelNumControl");
  const std::string label = channels.read ? LabelOfChannels(int(channels.number)) : "";
  if (!label.empty()) {
    const auto it = shown.find(label);
    EXPECT_TRUE(it != shown.end() && it->second.enabled)
        << "the status does not show " << label << " lit for the driver's " << channels.text << " channels";
  }
  const bool records = panel.Ask("property capture DevSampleRateControl").rfind("error property capture", 0) != 0 ||
                       panel.Ask("volume capture").rfind("volume", 0) == 0;
  const auto recording = shown.find("Capture_Method");
  EXPECT_EQ(recording != shown.end() && !recording->second.text.empty(), records) << "the status recording device";
  if (recording != shown.end()) {
    EXPECT_EQ(shown.count("RecordingCaption") != 0, !recording->second.text.empty()) << "the recording caption";
  }
}

// The shown page's values against the driver's, by the table, and the status panel.
void ExpectValuesOfTheDriver(PanelProcess& panel, const std::string& page, const std::string& when) {
  SCOPED_TRACE(page + ", " + when);
  const std::string kind = KindOf(page);
  const std::map<std::string, Listed> shown = ShownControls(panel);
  for (const Shown& row : kShown) {
    if (kind != row.page) continue;
    const auto it = shown.find(row.control);
    if (it == shown.end()) continue;
    const Property p = PropertyOf(panel, "shown", row.property);
    switch (row.how) {
      case Shows::Radio:
        // A property the driver cannot read shows its first choice (the headphone
        // output of a device without the switch).
        if (p.read) {
          EXPECT_EQ(it->second.state == "on", int(p.number) == row.value)
              << row.control << " is " << it->second.state << " while the driver holds " << row.property << " "
              << p.text;
        }
        break;
      case Shows::Enables:
        if (p.read) {
          EXPECT_EQ(it->second.enabled, p.number != 0)
              << row.control << " is drawn " << (it->second.enabled ? "enabled" : "disabled") << " while "
              << row.property << " is " << p.text;
        }
        break;
      case Shows::Text:
        EXPECT_TRUE(p.read) << row.control << " shows " << it->second.text << " for " << row.property
                            << ", which the driver does not read";
        if (p.read) {
          char* end = nullptr;
          const double text = std::strtod(it->second.text.c_str(), &end);
          EXPECT_TRUE(end != it->second.text.c_str() && std::lround(text) == std::lround(p.number))
              << row.control << " shows \"" << it->second.text << "\" while the driver holds " << row.property << " "
              << p.text;
        }
        break;
      case Shows::Slider: {
        EXPECT_TRUE(p.read) << row.control << " stands at " << it->second.state << " for " << row.property
                            << ", which the driver does not read";
        char* end = nullptr;
        const double fraction = std::strtod(it->second.state.c_str(), &end);
        const double level = row.low + fraction * (row.high - row.low);
        // Within half a step of the range's whole numbers: the thumb's position is
        // listed to three places.
        if (p.read) {
          EXPECT_TRUE(end != it->second.state.c_str() && std::fabs(level - p.number) < 0.5)
              << row.control << " stands at " << it->second.state << " (" << level << ") while the driver holds "
              << row.property << " " << p.text;
        }
        break;
      }
    }
  }
  ExpectStatusOfTheDriver(panel, shown);
}

bool Clickable(PanelProcess& panel, const std::string& control) {
  const std::vector<std::string> w = Words(panel.Ask("rect " + control));
  return !w.empty() && w[0] == "rect" && w.back() != "disabled";
}

// One change of each kind the page has, each followed by the comparison: the effect's
// switch, another radio of each group, a value typed into its box, then a drag of
// each slider.
void ChangeEachKind(PanelProcess& panel, const std::string& page) {
  const std::string kind = KindOf(page);
  // The effect's switch first: a page's radios are enabled only while it is on.
  for (const Change& change : kChanges) {
    if (kind != change.page || change.button[0] == 0 || !Clickable(panel, change.button)) continue;
    EXPECT_EQ(panel.Ask(std::string("click ") + change.button), std::string("ok click ") + change.button);
    EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
    ExpectValuesOfTheDriver(panel, page, std::string(change.button) + " clicked");
  }
  std::set<std::string> groups;
  for (const Shown& row : kShown) {
    if (kind != row.page || row.how != Shows::Radio || groups.count(row.property)) continue;
    const std::string state = Words(panel.Ask(std::string("state ") + row.control)).back();
    if (state != "off" || !Clickable(panel, row.control)) continue;
    groups.insert(row.property);
    EXPECT_EQ(panel.Ask(std::string("click ") + row.control), std::string("ok click ") + row.control);
    EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
    ExpectValuesOfTheDriver(panel, page, std::string(row.control) + " clicked");
  }
  for (const Change& change : kChanges) {
    if (kind != change.page) continue;
    if (change.box[0] != 0 && Clickable(panel, change.box)) {
      std::string typed = change.typed;
      if (typed.empty()) {
        const std::map<std::string, Listed> shown = ShownControls(panel);
        const auto low = shown.find("BoostLowValue"), high = shown.find("BoostHighValue");
        if (low == shown.end() || high == shown.end()) continue;
        typed = std::to_string((std::atoi(low->second.text.c_str()) + std::atoi(high->second.text.c_str())) / 2);
      }
      EXPECT_EQ(panel.Ask(std::string("dblclick ") + change.box), std::string("ok dblclick ") + change.box);
      panel.Ask("type " + typed);
      panel.Ask("key Enter");
      EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
      ExpectValuesOfTheDriver(panel, page, typed + " typed into " + change.box);
    }
  }
  for (const Drag& drag : kDrags) {
    if (kind != drag.page || !Clickable(panel, drag.slider)) continue;
    EXPECT_EQ(panel.Ask(std::string("drag ") + drag.slider + " " + drag.to),
              std::string("ok drag ") + drag.slider + " " + drag.to);
    EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
    ExpectValuesOfTheDriver(panel, page, std::string(drag.slider) + " dragged to " + drag.to);
  }
}

// Each page of each row's jack menu, reached as a person does: `visit` runs on it.
template <class Visit>
std::vector<std::string> EveryPageThroughTheJackMenus(PanelProcess& panel, Visit visit) {
  std::vector<std::string> pages;
  for (const std::string& entry : RowEntries()) {
    if (!Clickable(panel, entry)) continue;
    EXPECT_EQ(panel.Ask("rclick " + entry), "ok rclick " + entry);
    const std::vector<std::string> menu = Words(panel.Ask("menu"));
    panel.Ask("key Escape");
    for (std::size_t i = 1; i < menu.size(); ++i) {
      const std::string& item = menu[i];
      if (item.rfind("Nahimic", 0) == 0) continue;  // starts another program
      EXPECT_EQ(panel.Ask("rclick " + entry), "ok rclick " + entry);
      EXPECT_EQ(panel.Ask("menu " + item), "ok menu " + item);
      EXPECT_EQ(panel.Ask("wait page " + item), "ok wait page " + item);
      pages.push_back(item);
      visit(item);
    }
  }
  return pages;
}

class ShownValues : public ::testing::TestWithParam<int> {};

#if !defined(__SANITIZE_ADDRESS__)
TEST_P(ShownValues, EveryPageShowsTheDriversValuesAfterEachChangeAndARestart) {
  const char* device = kTriedDevices[GetParam()];
  const std::vector<std::string> names = ListedDevices();
  const std::set<std::string> listed(names.begin(), names.end());
  ASSERT_TRUE(listed.count("uac2-device")) << "varen-panel --list names no device";
  if (listed.count(device) == 0) GTEST_SKIP() << device << " is a recording this machine lacks";
  SCOPED_TRACE(device);
  platform::testing::ScratchFolder out("varen-panel-values");
  out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
  const std::vector<std::string> args = {"--out", out.Path(), "--device", device, "--virtual-clock", "--control"};
  {
    PanelProcess panel(args, "", out / "stderr.txt");
    ASSERT_TRUE(panel.Started());
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
    const std::vector<std::string> pages = EveryPageThroughTheJackMenus(panel, [&](const std::string& page) {
      ExpectValuesOfTheDriver(panel, page, "as shown");
      ChangeEachKind(panel, page);
    });
    EXPECT_FALSE(pages.empty()) << "no page was reached";
    EXPECT_EQ(panel.Ask("quit"), "ok quit");
    panel.CloseInput();
    EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
  }
  PanelProcess again(args, "", out / "stderr.txt");
  ASSERT_TRUE(again.Started());
  ASSERT_EQ(again.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
  EveryPageThroughTheJackMenus(again,
                               [&](const std::string& page) { ExpectValuesOfTheDriver(again, page, "after the restart"); });
  EXPECT_EQ(again.Ask("quit"), "ok quit");
  again.CloseInput();
  EXPECT_EQ(again.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(Devices, ShownValues, ::testing::Range(0, int(std::size(kTriedDevices))));
#endif

}  // namespace
}  // namespace panel_journeys
