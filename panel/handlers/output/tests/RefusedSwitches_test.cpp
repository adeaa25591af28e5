// Every switch and radio button of the default skin's effect and volume pages, clicked
// as a person clicks it while the device refuses the set: the control goes on showing
// what the device holds, and when the device cannot be read either, what the page shows
// for an unreadable value; never the choice the device refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "EffectPageHandlers.h"
#include "OutputPageHandlers.h"
#include "VolPageFixture.h"
#include "platform/clock.h"

// Both layers' pages in one shell, as the program's factory has them.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings) {
  auto shell = std::make_unique<CPanelShell>(std::move(programFolder), std::move(skinFolder), settings);
  shell->SetHandlerMaker([](const std::u16string& name) -> IHandler* {
    if (IHandler* handler = MakeOutputPageHandler(name)) return handler;
    return MakeEffectPageHandler(name);
  });
  return shell;
}

namespace {

using namespace vol_pages;
namespace fs = std::filesystem;

constexpr std::int32_t kRefused = 50;  // ERROR_NOT_SUPPORTED, as a device without the control answers

// The switches of a page's markup: check boxes, radio buttons and the buttons drawn as
// switches (an effect's on/off, a toggle, a mute button), in the file's order.
std::vector<std::u16string> SwitchesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  static const std::regex element(R"re(<(CheckBox|RadioButton|Button)\s([^>]*))re");
  static const std::regex name(R"re(\bName="([^"]+)")re");
  static const std::regex style(R"re(\bStyle="(EffectSwitch|ToggleSwitch|MuteButton)")re");
  std::vector<std::u16string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[2];
    std::smatch n;
    if (!std::regex_search(attributes, n, name)) continue;
    if ((*it)[1] == "Button" && !std::regex_search(attributes, style)) continue;
    const std::string s = n[1];
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

class RefusedSwitches : public VolPageFixture {
 protected:
  void PrepareDevice() override {
    VolPageFixture::PrepareDevice();
    for (int type : {8, 11}) {  // the stereo mix and the coaxial S/PDIF input
      const int ep = dc::AddEndpoint(1, dc::Key{0, type, 1, 1});
      dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
      dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
      SetLimits(ep, -40, 0);
      dc::SetValue(ep, u"MuteControl", dc::Value::Int(0));
    }
  }

  // The shown page taken down as the main window does when it shows another.
  void ClosePage() {
    if (page_ == nullptr) return;
    if (auto* object = dynamic_cast<CxSkinObject*>(page_))
      if (IHandler* handler = object->GetHandler()) handler->OnClose();
    if (CLayerWnd* parent = page_->GetParent()) parent->RemoveChild(page_);
    page_->DestroyChildren();
    delete page_;
    page_ = nullptr;
    Pump();
  }
  void TearDown() override {
    ClosePage();
    VolPageFixture::TearDown();
  }

  // Shown and enabled with every layer it lies in: a person can click it.
  bool Clickable(const std::u16string& name) {
    CxSkinCtrl* control = Ctl<CxSkinCtrl>(name);
    if (control == nullptr || !static_cast<CLayerWnd*>(control)->IsEnabled(TRUE)) return false;
    for (CLayerWnd* layer = control; layer != nullptr; layer = layer->GetParent())
      if (!layer->IsVisible()) return false;
    return true;
  }
  int State(const std::u16string& name) {
    auto* button = Ctl<CxSkinButton>(name);
    return button != nullptr ? button->GetPowerState() : -1;
  }
  std::vector<int> States(const std::vector<std::u16string>& names) {
    std::vector<int> out;
    for (const std::u16string& n : names) out.push_back(State(n));
    return out;
  }
  // A left click at the control's centre, through the window manager's input, then
  // the time a page's delayed work takes; the next click comes after a pause longer
  // than the double-click time.
  void ClickAsAPerson(const std::u16string& name) {
    RECT r{}, window{};
    Ctl<CxSkinCtrl>(name)->GetRectInRoot(&r);
    ::GetWindowRect(host_->GetSafeHwnd(), &window);
    const int x = window.left + (r.left + r.right) / 2, y = window.top + (r.top + r.bottom) / 2;
    platform::win32::test::LeftDown(x, y);
    platform::win32::test::LeftUp(x, y);
    for (int i = 0; i < 10; ++i) {
      Pump();
      clk::Advance(100 * clk::kMillisecond);
    }
    Pump();
  }
  // The property names the library was asked for since the log was cleared.
  static std::set<std::u16string> Asked(bool sets) {
    std::set<std::u16string> names;
    for (const dc::PropertyRequest& r : dc::PropertyRequests())
      if (r.set == sets) names.insert(r.name);
    return names;
  }
};

// For each page and each of its switches a person can click: the page shown as it
// comes up, every property name a switch of the skin writes refused for a set (and, as
// the second case, for a read as well), and the switch clicked. Refused sets change
// nothing, so the first case must leave every switch of the page as it was; in the
// second, the clicked switch must show what a refresh of the page shows with nothing
// readable. The names the switches write are learnt first by clicking each one with
// every set let through, on a device made again afterwards.
TEST_F(RefusedSwitches, EachSwitchShowsWhatTheDeviceHoldsAfterARefusedSet) {
  const fs::path skin = fs::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(skin)) {
    const std::string file = entry.path().filename().string();
    // The light page drives the HID library, not the configuration library.
    if (file.rfind("apo", 0) == 0 && entry.path().extension() == ".skn" && file != "apoPanelLEDLight.skn")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 50u);

  struct Row {
    std::u16string panel, control;
    std::vector<std::u16string> switches;  // every switch of the page
  };
  std::vector<Row> rows;
  for (const fs::path& file : files) {
    const std::string stem = file.stem().string().substr(3);
    const std::u16string panel(stem.begin(), stem.end());
    // A page of an endpoint the scripted device does not list cannot be shown.
    driver_->SelectEndpointByPanel(panel.c_str());
    if (driver_->GetCurrentEndpointName() != driver_->EndpointNameFromType(driver_->EndpointTypeFromPrefix(panel.c_str())))
      continue;
    const std::vector<std::u16string> switches = SwitchesOf(file);
    for (const std::u16string& control : switches) rows.push_back({panel, control, switches});
  }
  ASSERT_GT(rows.size(), 200u);

  // Shown and clickable, the page as it comes up: the page's handler.
  auto show = [&](const Row& row) -> CBaseHandler* {
    ClosePage();
    CBaseHandler* page = LoadPage<CBaseHandler>(row.panel);
    if (page == nullptr) return nullptr;
    page->Refresh();
    Pump();
    return page;
  };
  // A switch whose click sets nothing on the device (the balance links and the
  // listen-to switch are the panel's own) has nothing to refuse.
  std::set<std::u16string> written;
  std::vector<const Row*> deviceSwitches;
  for (const Row& row : rows) {
    SCOPED_TRACE(Ascii(row.panel) + " " + Ascii(row.control) + ", learning");
    ASSERT_NE(show(row), nullptr);
    if (!Clickable(row.control)) continue;
    ClearLog();
    ClickAsAPerson(row.control);
    const std::set<std::u16string> sets = Asked(true);
    if (!sets.empty()) deviceSwitches.push_back(&row);
    written.insert(sets.begin(), sets.end());
  }
  // The device made again, with every value as it started.
  ClosePage();
  TearDown();
  fs::remove(scratch_ / "program/Driver/x64/vista/DevCfgLink.dll");
  fs::remove(scratch_ / "program/Driver/HIDDLL/HidCfgLink_X64.dll");
  ASSERT_NO_FATAL_FAILURE(SetUp());

  int clicked = 0;
  for (const Row* switched : deviceSwitches) {
    const Row& row = *switched;
    for (const bool unreadable : {false, true}) {
      SCOPED_TRACE(Ascii(row.panel) + " " + Ascii(row.control) + (unreadable ? ", unreadable" : ""));
      CBaseHandler* page = show(row);
      ASSERT_NE(page, nullptr);
      if (!Clickable(row.control)) continue;
      std::set<std::u16string> refused = written;
      for (const std::u16string& name : Asked(false)) refused.insert(name);
      const std::vector<int> before = States(row.switches);
      for (const std::u16string& name : refused) dc::SetNameFailure(name, unreadable ? kRefused : 0, kRefused);
      ClearLog();
      ClickAsAPerson(row.control);
      std::set<std::u16string> passed;
      for (const std::u16string& name : Asked(true))
        if (refused.count(name) == 0) passed.insert(name);
      const std::vector<int> after = States(row.switches);
      const int shown = State(row.control);
      page->Refresh();
      Pump();
      const int unreadableShows = State(row.control);
      for (const std::u16string& name : refused) dc::SetNameFailure(name, 0, 0);
      for (const std::u16string& name : passed) ADD_FAILURE() << "a set of " << Ascii(name) << " was not refused";
      ++clicked;
      if (!unreadable) {
        EXPECT_EQ(after, before) << "a refused set changed what the page shows";
      } else {
        EXPECT_EQ(shown, unreadableShows) << "the refused choice stays shown where the page shows " << unreadableShows
                                          << " for an unreadable value";
      }
    }
  }
  EXPECT_GT(clicked, 60);
}

}  // namespace
