// The control panel run as a person runs it (varen-panel, its own process, the driver
// on the built-in UAC 2.0 reference device): headless with a script that visits three
// pages, headless on every listed device visiting each endpoint's pages, and on a
// private X server with real X input (XTest) at the rectangles the
// host reports, a new user's first session from the welcome box to the end. Skipped
// where there is no Xvfb.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JourneyFiles.h"
#include "PanelProcess.h"
#include "platform/testing.h"
#if VAREN_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/x11_testing.h"
#endif

namespace panel_journeys {
namespace {

using std::chrono::seconds;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

// The screen rectangle of a `rect` answer ("rect NAME l t r b ...").
bool BoxOf(const std::string& answer, Box* box, std::vector<std::string>* words = nullptr) {
  const auto w = Words(answer);
  if (w.size() < 6 || w[0] != "rect") return false;
  *box = Box{std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])};
  if (words != nullptr) *words = w;
  return true;
}

// A picture as opaque 0xRRGGBB, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  // The pixels inside `box` (window coordinates), row by row.
  std::vector<std::uint32_t> Region(const Box& box) const {
    std::vector<std::uint32_t> out;
    for (int y = std::max(0, box.top); y < std::min(height, box.bottom); ++y)
      for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x)
        out.push_back(pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF);
    return out;
  }
};

Picture LoadPng(const fs::path& path) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(s) != CAIRO_FORMAT_INVALID) {
    cairo_surface_flush(s);
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      p.pixels.insert(p.pixels.end(), row, row + p.width);
    }
  }
  cairo_surface_destroy(s);
  return p;
}

std::size_t Colours(const std::vector<std::uint32_t>& pixels) {
  return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
}

// Asks `command` until its answer satisfies `done` or a minute went by; each answer
// comes after the panel settled, so no round waits a fixed time.
bool Until(PanelProcess& panel, const std::string& command, const std::function<bool(const std::string&)>& done,
           std::string* last = nullptr) {
  const auto deadline = Clock::now() + seconds(60);
  std::string answer;
  while (Clock::now() < deadline) {
    answer = panel.Ask(command);
    if (done(answer)) break;
    panel.Ask("wait idle");
  }
  if (last != nullptr) *last = answer;
  return done(answer);
}

bool Ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }
bool Refused(const std::string& answer) { return answer.rfind("error", 0) == 0; }

// A `volume` answer ("volume playback master 0.400 -13.50 dB device unit 2 channel 1
// -36.00 dB"): the driver's scalar (-1 for none), and the device's own level ("" when
// the answer has none).
double VolumeScalarOf(const std::string& answer) {
  const auto w = Words(answer);
  return w.size() >= 6 && w[0] == "volume" ? std::stod(w[3]) : -1;
}
std::string DeviceLevelOf(const std::string& answer) {
  const auto w = Words(answer);
  return w.size() == 13 && w[0] == "volume" && w[6] == "device" ? w[11] : std::string();
}

// A person's steps through every dialog and pop-up of the default skin, each with one
// click, the same on both back ends (the panel's commands send real X input on a
// server). `shot --window NAME` answers "ok" exactly while the window NAME is shown.
class PersonSteps {
 public:
  PersonSteps(PanelProcess& panel, const fs::path& out) : panel_(panel), out_(out) {}

  std::string Ask(const std::string& command) { return panel_.Ask(command); }
  // One step: the command is taken at once ("ok ...").
  void Do(const std::string& command) { EXPECT_EQ(Ask(command), "ok " + command); }
  bool Shown(const std::string& window) { return Ok(Ask("shot --window " + window + " probe.png")); }
  // The window shows (or is gone) once the step settled; a dialog's own opening
  // animation is waited for.
  void ExpectShown(const std::string& window, bool shown = true) {
    std::string last;
    EXPECT_TRUE(Until(
        panel_, "shot --window " + window + " probe.png", [&](const std::string& a) { return Ok(a) == shown; }, &last))
        << window << (shown ? " is not shown: " : " still shows: ") << last;
  }
  void ExpectControl(const std::string& name, bool shown = true) {
    std::string last;
    EXPECT_TRUE(Until(
        panel_, "rect " + name, [&](const std::string& a) { return !Refused(a) == shown; }, &last))
        << name << ": " << last;
  }

  void StartAsANewUser() {
    ASSERT_EQ(Ask("wait shown"), "ok wait shown");
    ASSERT_EQ(Ask("wait idle"), "ok wait idle");
    ExpectShown("Dialog_WelcomeMsg");
    Do("dismiss");
    ExpectShown("Dialog_WelcomeMsg", false);
    EXPECT_EQ(Ask("dismiss"), "ok dismiss (no welcome box)");
  }

  // Information with its detail and legal windows, each opened and closed with one
  // click (the legal window's button shows for a device the driver offers ASIO for, as
  // the reference device).
  void InformationAndDetails() {
    Do("click BtnInfo");
    ExpectShown("DialogInfo");
    Do("click BtnDetail");
    ExpectShown("DialogInfo_DetailWindow");
    Do("click DetailWindowClose");
    ExpectShown("DialogInfo_DetailWindow", false);
    ExpectShown("DialogInfo");
    Do("click BtnLegal");
    ExpectControl("LegalText");
    Do("click BtnClose");  // the legal window's, the front one
    ExpectControl("LegalText", false);
    ExpectControl("BtnDetail");  // the information dialog stays
    Do("click BtnClose");
    ExpectShown("DialogInfo", false);
  }

  // Settings closed with Cancel, then with Apply (it stays) and OK.
  void Settings() {
    for (const char* close : {"Cancel", "OK"}) {
      Do("click BtnSetting");
      ExpectShown("Dialog_AppSetting");
      if (std::string(close) == "OK") {
        Do("click Apply");
        ExpectShown("Dialog_AppSetting");
      }
      Do(std::string("click ") + close);
      ExpectShown("Dialog_AppSetting", false);
    }
  }

  // The noise-cancellation prompt that turning the effect on shows the first time.
  void NoiseCancellationPrompt() {
    Do("click EnableENC");
    ExpectShown("Dialog_ENCPromptMsg");
    Do("click BtnExit");
    ExpectShown("Dialog_ENCPromptMsg", false);
  }

  // The files below the run folder whose names hold `text`.
  std::vector<fs::path> FilesNamed(const std::string& text) {
    std::vector<fs::path> found;
    std::error_code why;
    for (const auto& entry : fs::recursive_directory_iterator(out_, why)) {
      if (entry.is_regular_file(why) && entry.path().filename().string().find(text) != std::string::npos)
        found.push_back(entry.path());
    }
    return found;
  }

  // A profile added under a typed name is listed and saved in the run folder; the
  // delete dialog, that profile picked from its list and the deletion confirmed, takes
  // it from the list and from the folder.
  void AddAndDeleteProfiles() {
    Do("click PanelSwitchButton");  // the profile panel in place of the status panel
    ExpectControl("AddProfile");
    Do("click AddProfile");
    ExpectShown("Dialog_AddProFile");
    Do("click AddProfileName");
    Do("type Journey");
    Do("click AddProFileBtnYes");
    ExpectShown("Dialog_AddProFile", false);
    std::string listed;
    EXPECT_TRUE(Until(
        panel_, "rect Speaker_Journey", [](const std::string& a) { return !Refused(a); }, &listed))
        << "the new profile is not listed: " << listed;
    EXPECT_FALSE(FilesNamed("Journey").empty()) << "the profile is not saved";
    Do("click DeleteProfile");
    ExpectShown("Dialog_DelProFile");
    Do("click DelProfileBox");  // its drop list
    EXPECT_EQ(Ask("menu"), "menu Journey.profile");
    Do("menu Journey.profile");
    Do("click DelProFileBtnYes");
    ExpectShown("DialogMessageBox");  // "delete it?"
    Do("click BtnYes");
    ExpectShown("DialogMessageBox", false);
    ExpectShown("Dialog_DelProFile", false);  // its last profile gone, the dialog closes
    ExpectControl("Speaker_Journey", false);
    EXPECT_EQ(FilesNamed("Journey"), std::vector<fs::path>{}) << "the profile's files stay";
  }

  // A device row's jack menu (a right click) and a page picked from it.
  void JackMenu() {
    Do("rclick MenuSpeakers");
    Do("menu SpeakerSamplingRate");
    EXPECT_EQ(Ask("wait page SpeakerSamplingRate"), "ok wait page SpeakerSamplingRate");
  }

  // A jack menu closed by Escape: nothing is chosen, the menu is gone and the next click
  // reaches the main window (its information button opens the dialog).
  void JackMenuClosedByEscape() {
    Do("rclick MenuSpeakers");
    ASSERT_EQ(Ask("menu").rfind("menu ", 0), 0u) << "the jack menu is not shown";
    Do("key Escape");
    EXPECT_EQ(Ask("menu"), "error menu: no pop-up menu is shown");
    Do("click BtnInfo");
    ExpectShown("DialogInfo");
    Do("click BtnExit");
    ExpectShown("DialogInfo", false);
  }

  // The tray icon: a left click shows the volume pop-up, a right click the menu, and
  // its Settings item opens the settings dialog.
  void Tray() {
    ASSERT_EQ(Ask("wait tray"), "ok wait tray");
    Do("tray left");
    ExpectControl("TrayCaption");
    Do("tray right");
    Do("menu Settings");
    ExpectShown("Dialog_AppSetting");
    Do("click Cancel");
    ExpectShown("Dialog_AppSetting", false);
  }

  // "-10" typed into the speakers' left-front dB box (its text selected by a double
  // click) with Enter: that channel is at -10 dB on the device.
  void TypedDecibels() {
    EXPECT_EQ(Ask("page SpeakerVol"), "page SpeakerVol");
    Do("dblclick LFdB");
    Do("type -10");
    Do("key Enter");
    std::string volume;
    EXPECT_TRUE(Until(
        panel_, "volume playback 0", [](const std::string& a) { return DeviceLevelOf(a) == "-10.00"; },
        &volume))
        << volume;
  }

 private:
  PanelProcess& panel_;
  fs::path out_;
};

// The main window's areas (its markup's rectangles, window coordinates).
constexpr Box kTitleArea{0, 0, 760, 40};
constexpr Box kDeviceList{10, 48, 160, 488};
constexpr Box kContentArea{170, 48, 570, 408};

// Headless: a script closes the welcome box a new user meets, visits three pages and
// quits. The run writes main.png and one picture per page; the pictures' content
// areas all differ, their title bars do not, and the device list marks the line
// input's row only on its page.
TEST(HeadlessJourney, AScriptVisitingThreePagesWritesMainAndAPicturePerPage) {
  platform::testing::ScratchFolder out("varen-panel-headless");
  const std::string script = out.Write("script.txt",
                                       "wait idle\n"
                                       "click BtnExit\n"
                                       "page SpeakerSamplingRate\n"
                                       "page SpeakerSetting\n"
                                       "page LineInVol\n"
                                       "quit\n");
  PanelProcess panel({"--out", out.Path(), "--virtual-clock", "--script", script}, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  panel.CloseInput();
  const auto status = panel.Exit(seconds(240));
  ASSERT_TRUE(status.has_value()) << "the panel did not end";
  const std::string answers = panel.Rest();
  EXPECT_EQ(*status, 0) << answers << Read(out / "stderr.txt");
  for (const char* line : {"ok wait idle\n", "ok click BtnExit\n", "page SpeakerSamplingRate\n", "page SpeakerSetting\n",
                           "page LineInVol\n", "ok quit\n"}) {
    EXPECT_NE(answers.find(line), std::string::npos) << line << " missing from:\n" << answers;
  }
  const Picture main = LoadPng(out / "main.png");
  ASSERT_EQ(main.width, 760);
  ASSERT_EQ(main.height, 500);
  const Picture rate = LoadPng(out / "SpeakerSamplingRate.png");
  const Picture setting = LoadPng(out / "SpeakerSetting.png");
  const Picture lineIn = LoadPng(out / "LineInVol.png");
  for (const Picture* p : {&rate, &setting, &lineIn}) ASSERT_EQ(p->width, 760);

  EXPECT_NE(rate.Region(kContentArea), setting.Region(kContentArea));
  EXPECT_NE(rate.Region(kContentArea), lineIn.Region(kContentArea));
  EXPECT_NE(setting.Region(kContentArea), lineIn.Region(kContentArea));
  EXPECT_GT(Colours(rate.Region(kContentArea)), 8u) << "a page shows more than a plain colour";
  EXPECT_EQ(rate.Region(kTitleArea), setting.Region(kTitleArea));
  EXPECT_EQ(rate.Region(kTitleArea), lineIn.Region(kTitleArea));
  EXPECT_EQ(rate.Region(kDeviceList), setting.Region(kDeviceList)) << "both speaker pages mark the same row";
  EXPECT_NE(rate.Region(kDeviceList), lineIn.Region(kDeviceList)) << "the line input's page marks its own row";
}

// Headless, a new user goes through every dialog and pop-up with one click per step,
// and a whole-screen shot with the information dialog open shows it over the main
// window.
TEST(HeadlessJourney, EveryDialogAndPopUpWithOneClickPerStep) {
  platform::testing::ScratchFolder out("varen-panel-person");
  PanelProcess panel({"--out", out.Path(), "--virtual-clock", "--control"}, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  PersonSteps person(panel, out.Path());
  person.StartAsANewUser();
  person.InformationAndDetails();
  person.Settings();
  person.NoiseCancellationPrompt();
  person.AddAndDeleteProfiles();
  person.JackMenu();
  person.JackMenuClosedByEscape();
  person.TypedDecibels();
  person.Tray();

  // The screen with the information dialog over the main window.
  person.Do("click BtnInfo");
  person.ExpectShown("DialogInfo");
  person.Do("shot screen.png");
  person.Do("shot --window DialogInfo info.png");
  person.Do("shot --window main main-alone.png");
  // Every field of the dialog holds its text on the screen: more colours (the text's
  // edges) than the dialog's blank band below the last field.
  {
    const Picture shown = LoadPng(out / "screen.png");
    Box codec;
    ASSERT_TRUE(BoxOf(person.Ask("rect AudioCodec"), &codec));
    const Box blank{codec.left, codec.top + 116, codec.right, codec.bottom + 116};  // between the fields and the logos
    const std::size_t blankColours = Colours(shown.Region(blank));
    for (const char* field : {"AudioCodec", "DriverVer", "FirmwareVer", "DirectXVer", "CPLVer"}) {
      Box at;
      ASSERT_TRUE(BoxOf(person.Ask(std::string("rect ") + field), &at)) << field;
      EXPECT_GT(Colours(shown.Region(at)), blankColours + 8) << field << " shows no text";
    }
  }
  Box exit;
  ASSERT_TRUE(BoxOf(person.Ask("rect BtnExit"), &exit));
  const Picture screen = LoadPng(out / "screen.png");
  const Picture info = LoadPng(out / "info.png");
  const Picture main = LoadPng(out / "main-alone.png");
  ASSERT_GE(screen.width, main.width) << "the screen holds the main window";
  ASSERT_GT(info.width, 0);
  // The dialog's close button lies 492, 8 into it (its markup).
  const Box dialog{exit.left - 492, exit.top - 8, exit.left - 492 + info.width, exit.top - 8 + info.height};
  const Box inside{20, 40, info.width - 20, info.height - 20};  // clear of the rounded, blended edge
  EXPECT_EQ(screen.Region(Box{dialog.left + inside.left, dialog.top + inside.top, dialog.left + inside.right,
                              dialog.top + inside.bottom}),
            info.Region(inside))
      << "the dialog shows over everything";
  EXPECT_NE(screen.Region(Box{dialog.left + inside.left, dialog.top + inside.top, dialog.left + inside.right,
                              dialog.top + inside.bottom}),
            main.Region(Box{dialog.left + inside.left, dialog.top + inside.top, dialog.left + inside.right,
                            dialog.top + inside.bottom}))
      << "not the main window under it";
  person.Do("click BtnExit");
  person.ExpectShown("DialogInfo", false);

  EXPECT_EQ(panel.Ask("quit"), "ok quit");
  const auto status = panel.Exit(seconds(240));
  ASSERT_TRUE(status.has_value()) << "the panel did not end";
  EXPECT_EQ(*status, 0) << Read(out / "stderr.txt");
}

// Headless, a skin dialog over the main window as a person meets it: Enter and Escape
// do not end it (a skin dialog takes every key itself and its message filter eats
// Enter), so it stays shown and the main window it disabled takes no click or typing;
// its own button ends it and hands the main window back, enabled and active, so a
// click on the equaliser's preset name box and typing reach the box. The cases: the
// preset name's error box (a reserved name, "con.eq", saved) closed by its close
// button and by its caption's close button, and each dialog the main window opens.
TEST(HeadlessJourney, KeysLeaveASkinDialogOpenAndItsButtonGivesTheMainWindowBack) {
  platform::testing::ScratchFolder out("varen-panel-modal");
  PanelProcess panel({"--out", out.Path(), "--control"}, "", out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  PersonSteps person(panel, out.Path());
  person.StartAsANewUser();
  Box info;
  ASSERT_TRUE(BoxOf(person.Ask("rect BtnInfo"), &info));
  const int originX = info.left - 672, originY = info.top - 10;  // the button lies 672, 10 into the window
  const auto mainPicture = [&](const std::string& name) {
    person.Do("wait idle");
    person.Do("shot --window main " + name);
    return LoadPng(out / name);
  };

  const struct {
    const char* open;    // the click that opens the dialog
    const char* window;  // its markup name
    const char* close;   // the click of its button that ends it
  } dialogs[] = {
      {"click BtnInfo", "DialogInfo", "click BtnClose"},
      {"click BtnSetting", "Dialog_AppSetting", "click Cancel"},
      {"click EnableENC", "Dialog_ENCPromptMsg", "click BtnExit"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.window);
    person.Do(d.open);
    person.ExpectShown(d.window);
    for (const char* key : {"key Enter", "key Escape"}) {
      person.Do(key);
      person.ExpectShown(d.window);
    }
    person.Do(d.close);
    person.ExpectShown(d.window, false);
  }

  // The equaliser on, a band moved (a built-in preset's bands cannot be saved), and a
  // reserved name typed and saved: the error box.
  EXPECT_EQ(person.Ask("page SpeakerEQ"), "page SpeakerEQ");
  person.Do("click BtnEnableEQ");
  person.Do("drag Hz120 0.3");
  person.Do("click EQProfileName");
  person.Do("type con.eq");
  Box nameBox;
  ASSERT_TRUE(BoxOf(person.Ask("rect EQProfileName"), &nameBox));
  const Box name{nameBox.left - originX, nameBox.top - originY, nameBox.right - originX, nameBox.bottom - originY};
  for (const char* close : {"click BtnClose", "click BtnWinClose"}) {
    SCOPED_TRACE(close);
    person.Do("click BtnSave");
    person.ExpectShown("DialogMessageBox");
    const Picture opened = mainPicture("opened.png");
    ASSERT_EQ(opened.width, 760);
    for (const char* key : {"key Enter", "key Escape"}) {
      person.Do(key);
      person.ExpectShown("DialogMessageBox");
      person.Do("click EQProfileName");
      person.Do("type x");
      EXPECT_EQ(mainPicture("keyed.png").Region(name), opened.Region(name))
          << key << ": the name box took typing while the box was shown";
    }
    person.Do(close);
    person.ExpectShown("DialogMessageBox", false);
    // The name ("con.eq" and one more letter, still reserved) is typed on at once.
    person.Do("click EQProfileName");
    person.Do("type x");
    EXPECT_NE(mainPicture("typed.png").Region(name), opened.Region(name))
        << "the name box took no typing after the box was closed";
  }

  EXPECT_EQ(panel.Ask("quit"), "ok quit");
  const auto status = panel.Exit(seconds(240));
  ASSERT_TRUE(status.has_value()) << "the panel did not end";
  EXPECT_EQ(*status, 0) << Read(out / "stderr.txt");
}

// Forty panel starts one after another under AddressSanitizer take longer than a test
// program's whole run may (and most of CI's budget on two cores), so the sanitizer
// build leaves the device journeys out; the main build runs every one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAREN_JOURNEYS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VAREN_JOURNEYS_UNDER_ASAN 1
#endif

#ifndef VAREN_JOURNEYS_UNDER_ASAN
// The skin's endpoint rows: the endpoint key, the row's entry and its jack menu's page
// items.
struct EndpointRow {
  std::string key;
  std::string entry;  // the row's button, which opens its jack menu
  std::vector<std::string> pages;
};
std::vector<EndpointRow> EndpointRows() {
  std::vector<EndpointRow> rows;
  std::istringstream in(Read(VAREN_ENDPOINT_TABLE));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 7 || w[4] == "led") continue;
    rows.push_back({w[0], w[2], std::vector<std::string>(w.begin() + 6, w.end())});
  }
  return rows;
}

// One listed device as a person goes through it, on the virtual clock: each endpoint
// row the device list shows has its jack menu opened (a right click, or a double click
// on every other opening) and every item of it picked in turn; a page item shows its
// page, the effects suite's item (its program is not installed) its error box, closed
// with its button. `pagesSeen` gets the pages shown, `onPage` is called on each the
// first time it shows.
void EveryJackMenuItem(PanelProcess& panel, const std::vector<EndpointRow>& rows, std::set<std::string>* pagesSeen,
                       const std::function<void(const std::string& page)>& onPage) {
  Box list;
  ASSERT_TRUE(BoxOf(panel.Ask("rect PanelDeviceIconList"), &list));
  int endpoints = 0, openings = 0;
  for (const EndpointRow& row : rows) {
    Box entry;
    std::vector<std::string> words;
    if (!BoxOf(panel.Ask("rect " + row.entry), &entry, &words)) continue;  // the device has no such endpoint
    if (words.back() == "disabled") continue;  // greyed (not the active output): no menu opens
    SCOPED_TRACE(row.entry);
    EXPECT_TRUE(entry.top >= list.top && entry.bottom <= list.bottom) << "the row lies outside the list's view";
    ++endpoints;
    auto open = [&] {
      const std::string how = openings++ % 2 == 0 ? "rclick " : "dblclick ";
      EXPECT_EQ(panel.Ask(how + row.entry), "ok " + how + row.entry);
    };
    open();
    const std::vector<std::string> answer = Words(panel.Ask("menu"));
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer[0], "menu") << "no jack menu opened";
    const std::vector<std::string> items(answer.begin() + 1, answer.end());
    EXPECT_FALSE(items.empty()) << "an empty jack menu";
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& item = items[i];
      const bool suite = item.rfind("Nahimic", 0) == 0;
      EXPECT_TRUE(suite || std::find(row.pages.begin(), row.pages.end(), item) != row.pages.end())
          << item << " is not one of the row's pages";
      if (i > 0) open();
      EXPECT_EQ(panel.Ask("menu " + item), "ok menu " + item);
      if (suite) {
        EXPECT_EQ(panel.Ask("rect Message_Text").rfind("rect", 0), 0u) << item << " shows no box";
        EXPECT_EQ(panel.Ask("click BtnClose"), "ok click BtnClose");
        EXPECT_TRUE(Refused(panel.Ask("rect Message_Text"))) << "the box stays";
        continue;
      }
      EXPECT_EQ(panel.Ask("wait page " + item), "ok wait page " + item);
      if (pagesSeen->insert(item).second) onPage(item);
    }
  }
  EXPECT_GT(endpoints, 0) << "the device list shows no endpoint row";
}

// The controls of a page's markup by kind (a switch, a slider, a radio button, a list),
// each kind in the file's order.
struct PageControls {
  std::vector<std::string> kinds[4];
};
constexpr const char* kKinds[] = {"CheckBox", "Slider", "RadioButton", "ComboBox"};
PageControls ControlsOf(const std::string& page) {
  PageControls controls;
  const std::string text = Read(fs::path(VAREN_PANEL_SKIN) / ("apo" + page + ".skn"));
  static const std::regex element(R"re(<(CheckBox|Slider|RadioButton|ComboBox)\s[^>]*?Name="([^"]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
    for (int k = 0; k < 4; ++k)
      if ((*it)[1] == kKinds[k]) controls.kinds[k].push_back((*it)[2]);
  }
  return controls;
}

// What a change left a control showing.
struct Change {
  std::string page, control, state;
  bool slider = false;
};

// A box a change may bring up (the noise-cancellation prompt, a message box), closed
// with its button.
void CloseAnyBox(PanelProcess& panel) {
  if (Ok(panel.Ask("shot --window Dialog_ENCPromptMsg probe.png"))) panel.Ask("click BtnExit");
  if (Ok(panel.Ask("shot --window DialogMessageBox probe.png"))) panel.Ask("click BtnClose");
}

// On the shown page `page`, one change of each kind it shows enabled: a switch
// clicked, a slider dragged to a quarter or three quarters of its track (the farther
// from where it is), a radio button not chosen clicked, a list's other item picked
// from its drop list; each must change what the control shows (`state`). The changes
// go into `changes`.
void ChangeOneOfEachKind(PanelProcess& panel, const std::string& page, std::vector<Change>* changes) {
  const PageControls controls = ControlsOf(page);
  for (int k = 0; k < 4; ++k) {
    for (const std::string& name : controls.kinds[k]) {
      // The line-output button of the volume page: its property is refused on purpose
      // (no simulated device has the control), so a click must leave the page showing
      // what the device holds.
      const bool refused = name == "BtnDeviceSpecificControlRCA";
      // The output's terminal type (the setting page's list) changes which endpoints
      // the device has, and with them what the other pages show: it is changed last,
      // on its own (AnotherTerminalType).
      if (name == "OutputTerminalTypeControl") continue;
      Box at;
      std::vector<std::string> words;
      if (!BoxOf(panel.Ask("rect " + name), &at, &words) || words.back() == "disabled") continue;
      const std::string before = panel.Ask("state " + name);
      if (before.rfind("state ", 0) != 0) continue;
      const std::string was = before.substr(before.find(' ', 6) + 1);
      if (k == 0) {
        EXPECT_EQ(panel.Ask("click " + name), "ok click " + name);
      } else if (k == 1) {
        const std::string to = std::stod(was) < 0.5 ? "0.75" : "0.25";
        EXPECT_EQ(panel.Ask("drag " + name + " " + to), "ok drag " + name + " " + to);
      } else if (k == 2) {
        if (was == "on") continue;
        EXPECT_EQ(panel.Ask("click " + name), "ok click " + name);
      } else {
        EXPECT_EQ(panel.Ask("click " + name), "ok click " + name);
        const std::vector<std::string> items = Words(panel.Ask("menu"));
        const auto other = std::find_if(items.begin() + (items.empty() ? 0 : 1), items.end(),
                                        [&](const std::string& item) { return item != was; });
        if (items.empty() || items[0] != "menu" || other == items.end()) {
          panel.Ask("key Escape");
          continue;  // no drop list, or nothing else to pick
        }
        EXPECT_EQ(panel.Ask("menu " + *other), "ok menu " + *other);
      }
      EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
      CloseAnyBox(panel);
      if (panel.Ask("page") != "page " + page) panel.Ask("page " + page);  // a change that reloads the page
      const std::string after = panel.Ask("state " + name);
      if (refused) {
        EXPECT_EQ(after, before) << page << ": " << name << " shows a change the device refused";
        continue;
      }
      EXPECT_NE(after, before) << page << ": " << name << " did not change";
      changes->push_back({page, name, after, k == 1});
      break;
    }
  }
}

// The main window's master after one channel of the primary output moved alone: on the
// output's volume page the balance link off and the first channel slider dragged, then
// the master on the main window dragged. The driver moves every channel from where it
// stands, so a restart must give back each channel's level, not only the master's.
// The master and every channel slider shown go into `changes`; `device` gets the
// device's own level as `volume` answers it. False where the device has no output
// volume page with its master enabled, or no volume control of its own (the master
// is then the system's, which the bench does not keep).
bool MasterAfterAChannel(PanelProcess& panel, const std::set<std::string>& pages, std::vector<Change>* changes,
                         std::string* device) {
  Box at;
  std::vector<std::string> words;
  if (!BoxOf(panel.Ask("rect SpeakerVol"), &at, &words) || words.back() == "disabled") return false;
  if (panel.Ask("volume").rfind("volume ", 0) != 0) return false;
  std::string page;
  for (const char* p : {"SpeakerVol", "HeadPhoneVol", "HeadsetVol"})
    if (pages.count(p) != 0) {
      page = p;
      break;
    }
  if (page.empty()) return false;
  EXPECT_EQ(panel.Ask("page " + page), "page " + page);
  const PageControls controls = ControlsOf(page);
  for (const std::string& balance : controls.kinds[0]) {
    if (balance.find("Balance") == std::string::npos) continue;
    if (panel.Ask("state " + balance) == "state " + balance + " on") panel.Ask("click " + balance);
    break;
  }
  std::vector<std::string> sliders;
  for (const std::string& slider : controls.kinds[1]) {
    if (slider == "MasterVol") continue;
    if (BoxOf(panel.Ask("rect " + slider), &at, &words) && words.back() != "disabled") sliders.push_back(slider);
  }
  if (sliders.empty()) return false;
  EXPECT_EQ(panel.Ask("drag " + sliders[0] + " 0.6"), "ok drag " + sliders[0] + " 0.6");
  EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
  EXPECT_EQ(panel.Ask("drag SpeakerVol 0.3"), "ok drag SpeakerVol 0.3");
  EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
  changes->push_back({"", "SpeakerVol", panel.Ask("state SpeakerVol"), true});
  for (const std::string& slider : sliders) changes->push_back({page, slider, panel.Ask("state " + slider), true});
  const std::string volume = panel.Ask("volume");
  *device = DeviceLevelOf(volume);
  EXPECT_FALSE(device->empty()) << volume;
  return true;
}

// What the main window's device list shows of each endpoint row: its entry's rect
// answer ("disabled" at its end for a greyed row), or its error for a row not shown.
std::vector<std::string> RowsShown(PanelProcess& panel, const std::vector<EndpointRow>& rows) {
  std::vector<std::string> shown;
  for (const EndpointRow& row : rows) shown.push_back(panel.Ask("rect " + row.entry));
  return shown;
}

// The device list once it settled: the same over three idle waits (and, with
// `differentFrom`, unlike that), for a minute of real time at most. The device's
// endpoints go and come one notice at a time as the driver reports a new terminal type.
std::vector<std::string> SettledRows(PanelProcess& panel, const std::vector<EndpointRow>& endpointRows,
                                     const std::vector<std::string>* differentFrom = nullptr) {
  const auto deadline = Clock::now() + seconds(60);
  std::vector<std::string> rows, last;
  for (int same = 0; same < 3 && Clock::now() < deadline;) {
    EXPECT_EQ(panel.Ask("wait idle"), "ok wait idle");
    rows = RowsShown(panel, endpointRows);
    same = (differentFrom == nullptr || rows != *differentFrom) && rows == last ? same + 1 : 0;
    last = rows;
  }
  return rows;
}

// The output's terminal type, which decides which endpoints the device has: on the
// first output setting page that shows its list, another item picked, which must
// change the device list. `rows` gets the device list as it shows then. False where no
// page shows the list with another item.
bool AnotherTerminalType(PanelProcess& panel, const std::vector<EndpointRow>& endpointRows,
                         std::vector<std::string>* rows) {
  for (const char* page : {"SpeakerSetting", "HeadPhoneSetting", "SPDIFOutSetting", "HeadsetSetting"}) {
    if (panel.Ask(std::string("page ") + page) != std::string("page ") + page) continue;
    Box at;
    std::vector<std::string> words;
    if (!BoxOf(panel.Ask("rect OutputTerminalTypeControl"), &at, &words) || words.back() == "disabled") continue;
    const std::string state = panel.Ask("state OutputTerminalTypeControl");
    const std::string was = state.substr(std::string("state OutputTerminalTypeControl ").size());
    const std::vector<std::string> before = RowsShown(panel, endpointRows);
    EXPECT_EQ(panel.Ask("click OutputTerminalTypeControl"), "ok click OutputTerminalTypeControl");
    const std::vector<std::string> items = Words(panel.Ask("menu"));
    const auto other = std::find_if(items.begin() + (items.empty() ? 0 : 1), items.end(),
                                    [&](const std::string& item) { return was.rfind(item, 0) != 0; });
    if (items.empty() || items[0] != "menu" || other == items.end()) {
      panel.Ask("key Escape");
      continue;
    }
    EXPECT_EQ(panel.Ask("menu " + *other), "ok menu " + *other);
    *rows = SettledRows(panel, endpointRows, &before);
    EXPECT_NE(*rows, before) << page << ": " << *other << " left the device list as it was";
    return true;
  }
  return false;
}

// Every listed device, in four shards that run side by side, on the virtual clock:
// every item of every endpoint row's jack menu (EveryJackMenuItem), one change of each
// control kind on every page shown (ChangeOneOfEachKind); the information dialog
// opens; every property name the pages sent had a route in the driver backend (or
// was refused on purpose); the panel ends cleanly. Started again with the same run
// folder, every page shows what its changes left, the master and the channels the
// main window's master moved included (MasterAfterAChannel); then the output's
// terminal type is changed and a third start shows the endpoint rows of the kept one.
// A recording the driver does not start on ends with its error and status 1.
class DeviceJourneys : public ::testing::TestWithParam<int> {};

TEST_P(DeviceJourneys, EveryItemOfEveryJackMenuAndEveryNameIsRouted) {
  constexpr int kShards = 4;
  const std::vector<std::string> devices = ListedDevices();
  ASSERT_GT(devices.size(), 3u);
  const std::vector<EndpointRow> rows = EndpointRows();
  ASSERT_FALSE(rows.empty());
  for (std::size_t d = GetParam(); d < devices.size(); d += kShards) {
    const std::string& device = devices[d];
    SCOPED_TRACE(device);
    platform::testing::ScratchFolder out("varen-panel-device");
    out.Write("C/ProgramData/Varen_A7_Crest/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
    PanelProcess panel({"--out", out.Path(), "--device", device, "--virtual-clock", "--control"}, "",
                       out / "stderr.txt");
    ASSERT_TRUE(panel.Started());
    ASSERT_EQ(panel.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
    if (panel.Ask("unrouted") == "error unrouted: no driver runs") {
      // A recording whose descriptors the driver does not start on (the README lists
      // them): its error box, closed by the end of the control lines, and status 2
      // with the driver's reason and the panel's refusal.
      panel.CloseInput();
      EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(2));
      const std::string err = Read(out / "stderr.txt");
      EXPECT_NE(err.find("did not start on"), std::string::npos) << err;
      EXPECT_NE(err.find("varen-panel: the panel did not start: "), std::string::npos) << err;
      continue;
    }
    std::set<std::string> pages;
    std::vector<Change> changes;
    EveryJackMenuItem(panel, rows, &pages, [&](const std::string& page) { ChangeOneOfEachKind(panel, page, &changes); });
    std::string deviceLevel;
    const bool master = MasterAfterAChannel(panel, pages, &changes, &deviceLevel);
    if (device == "uac2-device" || device == "uac1-headset") {
      EXPECT_TRUE(master) << "no master was dragged";
    }
    // What each changed control shows at the end (a later change on another page may
    // move it: the microphone's level under its automatic gain).
    std::string shown;
    for (Change& c : changes) {
      if (c.page != shown && !c.page.empty()) {
        EXPECT_EQ(panel.Ask("page " + c.page), "page " + c.page);
      }
      shown = c.page;
      c.state = panel.Ask("state " + c.control);
    }
    EXPECT_EQ(panel.Ask("click BtnInfo"), "ok click BtnInfo");
    EXPECT_EQ(panel.Ask("unrouted"), "unrouted none");
    EXPECT_EQ(panel.Ask("quit"), "ok quit");
    panel.CloseInput();
    EXPECT_EQ(panel.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");

    // Started again with the same run folder: every change shows again (a slider within
    // a step of its track: the device keeps its level in its own steps, and the coarsest,
    // the Birch's 4 dB over 60 dB, are 0.067 of the track).
    PanelProcess again({"--out", out.Path(), "--device", device, "--virtual-clock", "--control"}, "",
                       out / "stderr.txt");
    ASSERT_TRUE(again.Started());
    ASSERT_EQ(again.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
    shown.clear();
    // The device holds the master's level again.
    if (master) {
      const std::string answer = again.Ask("volume");
      EXPECT_EQ(DeviceLevelOf(answer), deviceLevel)
          << "after the second start: " << answer << ", the device held " << deviceLevel << " dB";
    }
    for (const Change& c : changes) {
      if (c.page != shown && !c.page.empty()) {
        EXPECT_EQ(again.Ask("page " + c.page), "page " + c.page);
      }
      shown = c.page;
      const std::string now = again.Ask("state " + c.control);
      const std::vector<std::string> was = Words(c.state), is = Words(now);
      if (c.slider && was.size() == 3 && is.size() == 3) {
        EXPECT_NEAR(std::stod(is[2]), std::stod(was[2]), 0.07) << c.page << ": " << now << " after the second start; kept:\n"
                                                         << Read(out / "kept-properties.txt");
      } else {
        EXPECT_EQ(now, c.state) << c.page << " after the second start";
      }
    }
    // Last, as it changes which endpoints there are: another output terminal type,
    // and a third start shows the endpoint rows of the kept one.
    std::vector<std::string> rowsShown;
    const bool terminal = AnotherTerminalType(again, rows, &rowsShown);
    EXPECT_EQ(again.Ask("quit"), "ok quit");
    again.CloseInput();
    EXPECT_EQ(again.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
    if (!terminal) continue;
    PanelProcess third({"--out", out.Path(), "--device", device, "--virtual-clock", "--control"}, "",
                       out / "stderr.txt");
    ASSERT_TRUE(third.Started());
    ASSERT_EQ(third.Ask("wait idle"), "ok wait idle") << Read(out / "stderr.txt");
    EXPECT_EQ(SettledRows(third, rows), rowsShown) << "the device list after the third start";
    EXPECT_EQ(third.Ask("quit"), "ok quit");
    third.CloseInput();
    EXPECT_EQ(third.Exit(seconds(120)), std::optional<int>(0)) << Read(out / "stderr.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, DeviceJourneys, ::testing::Range(0, 4));
#endif  // VAREN_JOURNEYS_UNDER_ASAN

#if VAREN_HAVE_XTEST

namespace xt = platform::win32::x11::test;

// A connection of the test's own to the server: real pointer input and what the
// server shows of the panel's main window.
class Person {
 public:
  explicit Person(const std::string& display) : name_(display), x_(XOpenDisplay(display.c_str())) {}
  ~Person() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool Connected() const { return x_ != nullptr; }
  void Move(int x, int y) {
    XTestFakeMotionEvent(x_, DefaultScreen(x_), x, y, 0);
    XFlush(x_);
  }
  void Press(unsigned button, bool down) {
    XTestFakeButtonEvent(x_, button, down ? True : False, 0);
    XFlush(x_);
  }
  void Click(const Box& at, unsigned button = 1) {
    Move(at.CentreX(), at.CentreY());
    Press(button, true);
    Press(button, false);
  }
  // What the server shows of the window titled `title`, and where it lies on the screen.
  Picture Shown(const std::string& title, Box* where) {
    Picture p;
    const unsigned long xid = xt::FindTopLevelByTitle(name_, title);
    if (xid == 0) return p;
    p.pixels = xt::ShownInXWindow(name_, xid, &p.width, &p.height);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(x_, xid, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    *where = Box{x, y, x + p.width, y + p.height};
    return p;
  }

 private:
  std::string name_;
  Display* x_;
};

constexpr const char* kTitle = "Varen HD Audio";

class X11Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Installed()) GTEST_SKIP() << server_.Error();
    ASSERT_TRUE(server_.Running()) << server_.Error();
    person_ = std::make_unique<Person>(server_.Name());
    ASSERT_TRUE(person_->Connected());
  }
  std::unique_ptr<PanelProcess> Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--out", out_.Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PanelProcess>(args, server_.Name(), out_ / "stderr.txt");
  }
  // The main window's pixels inside a screen rectangle, once the server shows the
  // window (and, with `differentFrom`, once they differ from those).
  std::vector<std::uint32_t> ShownAt(PanelProcess& panel, const Box& screen,
                                     const std::vector<std::uint32_t>* differentFrom = nullptr) {
    const auto deadline = Clock::now() + seconds(60);
    std::vector<std::uint32_t> region;
    while (Clock::now() < deadline) {
      Box where;
      const Picture shown = person_->Shown(kTitle, &where);
      region = shown.Region(Box{screen.left - where.left, screen.top - where.top, screen.right - where.left,
                                screen.bottom - where.top});
      if (!region.empty() && (differentFrom == nullptr || region != *differentFrom)) break;
      panel.Ask("wait idle");
    }
    return region;
  }
  Box RectOf(PanelProcess& panel, const std::string& name, std::vector<std::string>* words = nullptr) {
    Box box;
    std::string answer;
    EXPECT_TRUE(Until(
        panel, "rect " + name, [&](const std::string& a) { return BoxOf(a, &box, words); }, &answer))
        << answer;
    return box;
  }
  // The welcome box a new user meets, closed with its button.
  void CloseWelcome(PanelProcess& panel) {
    const Box exit = RectOf(panel, "BtnExit");
    person_->Click(exit);
    EXPECT_TRUE(Until(panel, "rect BtnExit", [](const std::string& a) { return a.rfind("error", 0) == 0; }));
  }

  xt::XvfbServer server_;
  std::unique_ptr<Person> person_;
  platform::testing::ScratchFolder out_{"varen-panel-x11"};
};

TEST_F(X11Journey, ANewUsersFirstSession) {
  auto panel = Start({"--control"});
  ASSERT_TRUE(panel->Started());
  ASSERT_EQ(panel->Ask("wait shown"), "ok wait shown") << Read(out_ / "stderr.txt");
  EXPECT_EQ(panel->Ask("wait tray"), "ok wait tray") << "the tray icon is on by default";
  CloseWelcome(*panel);

  // The main window with its title, its status panel, device rows and content area.
  Box where;
  Picture shown;
  ASSERT_TRUE(Until(*panel, "wait idle", [&](const std::string&) {
    shown = person_->Shown(kTitle, &where);
    return shown.width == 760 && shown.height == 500;
  })) << "the server shows no window titled \"Varen HD Audio\"";
  const Box status = RectOf(*panel, "PanelStatus");
  const Box speakers = RectOf(*panel, "MenuSpeakers");
  const Box lineIn = RectOf(*panel, "MenuLineIn");
  const Box content{where.left + kContentArea.left, where.top + kContentArea.top, where.left + kContentArea.right,
                    where.top + kContentArea.bottom};
  EXPECT_GT(Colours(ShownAt(*panel, status)), 8u) << "the status panel shows its texts";
  EXPECT_GT(Colours(ShownAt(*panel, speakers)), 8u) << "the speakers' row shows its label";
  const auto firstContent = ShownAt(*panel, content);
  EXPECT_GT(Colours(firstContent), 8u);
  const std::string firstPage = panel->Ask("page");
  ASSERT_EQ(firstPage, "page SpeakerVol");

  // A device row shows its endpoint's page.
  const auto speakerRow = ShownAt(*panel, speakers);
  person_->Click(lineIn);
  ASSERT_EQ(panel->Ask("wait page LineInVol"), "ok wait page LineInVol");
  EXPECT_EQ(panel->Ask("page"), "page LineInVol");
  const auto lineInContent = ShownAt(*panel, content, &firstContent);
  EXPECT_NE(lineInContent, firstContent);
  EXPECT_NE(ShownAt(*panel, speakers, &speakerRow), speakerRow) << "the speakers' row is no longer the marked one";

  // The speakers' jack menu (a right click on the row) and one of its items.
  person_->Click(speakers, 3);
  const Box item = RectOf(*panel, "SpeakerSamplingRate");
  person_->Click(item);
  ASSERT_EQ(panel->Ask("wait page SpeakerSamplingRate"), "ok wait page SpeakerSamplingRate");
  EXPECT_NE(ShownAt(*panel, content, &lineInContent), lineInContent);

  // The master slider dragged to its middle: the driver's volume is about a half and
  // the device's level moved.
  const std::string before = panel->Ask("volume");
  std::vector<std::string> words;
  RectOf(*panel, "SpeakerVol", &words);
  ASSERT_GE(words.size(), 13u) << "a slider's rect names its thumb and track";
  const int thumbX = std::stoi(words[7]), thumbY = std::stoi(words[8]);
  const int lowX = std::stoi(words[10]), highX = std::stoi(words[12]);
  person_->Move(thumbX, thumbY);
  person_->Press(1, true);
  const int middle = (lowX + highX) / 2;
  for (int step = 1; step <= 4; ++step) person_->Move(thumbX + (middle - thumbX) * step / 4, thumbY);
  person_->Press(1, false);
  EXPECT_EQ(panel->Ask("wait volume 0.5"), "ok wait volume 0.5");
  const std::string after = panel->Ask("volume");
  ASSERT_FALSE(DeviceLevelOf(after).empty()) << after;
  EXPECT_NEAR(VolumeScalarOf(after), 0.5, 0.03);
  EXPECT_NE(DeviceLevelOf(after), DeviceLevelOf(before)) << before << " / " << after;

  // A turn of the device's knob moves the slider's thumb on the screen.
  Box slider = RectOf(*panel, "SpeakerVol");
  const auto halfway = ShownAt(*panel, slider);
  ASSERT_EQ(panel->Ask("knob 0.25"), "ok knob 0.25");
  EXPECT_EQ(panel->Ask("wait value SpeakerVol 0.25"), "ok wait value SpeakerVol 0.25");
  EXPECT_NE(ShownAt(*panel, slider, &halfway), halfway) << "the thumb did not move on the screen";

  // Pulled out: the window hides, the tray icon goes and no page is left; plugged in
  // again: the icon and the window come back with the page it showed.
  const std::string pageBefore = panel->Ask("page");
  ASSERT_EQ(panel->Ask("unplug"), "ok unplug");
  EXPECT_EQ(panel->Ask("wait hidden"), "ok wait hidden");
  EXPECT_EQ(panel->Ask("wait no-tray"), "ok wait no-tray");
  EXPECT_EQ(panel->Ask("page"), "page ");
  ASSERT_EQ(panel->Ask("plug"), "ok plug");
  EXPECT_EQ(panel->Ask("wait tray"), "ok wait tray");
  EXPECT_EQ(panel->Ask("wait shown"), "ok wait shown");
  EXPECT_EQ(panel->Ask("wait idle"), "ok wait idle");
  EXPECT_EQ(panel->Ask("page"), pageBefore);
  // Closed to the tray, for the second start below to bring back.
  EXPECT_EQ(panel->Ask("click BtnClose"), "ok click BtnClose");
  EXPECT_EQ(panel->Ask("wait hidden"), "ok wait hidden");

  // A second start with "/h" hands over and ends; the first shows again with its page.
  {
    auto second = Start({"--", "/h"});
    ASSERT_TRUE(second->Started());
    EXPECT_EQ(second->Exit(seconds(120)), std::optional<int>(0));
  }
  EXPECT_EQ(panel->Ask("wait shown"), "ok wait shown");
  EXPECT_EQ(panel->Ask("page"), pageBefore);

  // "/q" from a third start ends the first, which unloads the driver cleanly.
  {
    auto third = Start({"--", "/q"});
    ASSERT_TRUE(third->Started());
    EXPECT_EQ(third->Exit(seconds(120)), std::optional<int>(0));
  }
  EXPECT_EQ(panel->Exit(seconds(120)), std::optional<int>(0)) << Read(out_ / "stderr.txt");
}

// On the X server, the same steps with real X input from the panel's own commands.
TEST_F(X11Journey, EveryDialogAndPopUpWithOneClickPerStep) {
  auto panel = Start({"--control"});
  ASSERT_TRUE(panel->Started());
  PersonSteps person(*panel, out_.Path());
  person.StartAsANewUser();
  person.InformationAndDetails();
  person.Settings();
  person.NoiseCancellationPrompt();
  person.AddAndDeleteProfiles();
  person.JackMenu();
  person.TypedDecibels();
  person.Tray();

  // What the server shows of its whole screen with the information dialog open.
  person.Do("click BtnInfo");
  person.ExpectShown("DialogInfo");
  person.Do("shot screen.png");
  person.Do("shot --window DialogInfo info.png");
  Box exit;
  ASSERT_TRUE(BoxOf(person.Ask("rect BtnExit"), &exit));
  const Picture screen = LoadPng(out_ / "screen.png");
  const Picture info = LoadPng(out_ / "info.png");
  ASSERT_EQ(screen.width, 1024);
  ASSERT_GT(info.width, 0);
  const Box at{exit.left - 492 + 20, exit.top - 8 + 40, exit.left - 492 + info.width - 20,
               exit.top - 8 + info.height - 20};
  EXPECT_EQ(screen.Region(at), info.Region(Box{20, 40, info.width - 20, info.height - 20}));
  person.Do("click BtnExit");
  person.ExpectShown("DialogInfo", false);
  EXPECT_EQ(panel->Ask("quit"), "ok quit");
  EXPECT_EQ(panel->Exit(seconds(120)), std::optional<int>(0)) << Read(out_ / "stderr.txt");
}

// Without the tray icon the close button ends the program; setting.ini keeps the
// page last shown and the language.
TEST_F(X11Journey, WithoutTheTrayTheCloseButtonEndsThePanelAndKeepsItsPageAndLanguage) {
  out_.Write("C/ProgramData/Varen_A7_Crest/setting.ini",
             "[Setting]\r\nMultiLanguage=de-DE\r\nSystemTray=0\r\nWelcomeMsg=0\r\n");
  auto panel = Start({"--control", "--page", "SpeakerSamplingRate"});
  ASSERT_TRUE(panel->Started());
  ASSERT_EQ(panel->Line(), "page SpeakerSamplingRate") << Read(out_ / "stderr.txt");  // the answer to --page
  ASSERT_EQ(panel->Ask("wait shown"), "ok wait shown");
  person_->Click(RectOf(*panel, "BtnClose"));
  EXPECT_EQ(panel->Exit(seconds(120)), std::optional<int>(0)) << Read(out_ / "stderr.txt");
  const std::string ini = Read(out_ / "C/ProgramData/Varen_A7_Crest/setting.ini");
  EXPECT_NE(ini.find("LastAPOName=SpeakerSamplingRate"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MultiLanguage=de-DE"), std::string::npos) << ini;
}

#endif  // VAREN_HAVE_XTEST

}  // namespace
}  // namespace panel_journeys
