// The skin lint as the script command "lint" runs it: the main window, each page a
// person reaches, a shown dialog or menu, in a language the panel changes to.
#include "Runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "DriverInstance.h"
#include "EffectProperty.h"
#include "LayerWnd.h"
#include "PanelDeviceListHandler.h"
#include "PanelShell.h"
#include "SkinDialog.h"
#include "SkinLint.h"
#include "SkinMenu.h"
#include "SkinTextBox.h"
#include "XmlReader.h"

namespace varen_panel {

namespace {

namespace ep = effect_property;

// The boost box's other texts: the ends of the endpoint's boost range, read as the
// boost page reads them (selectors 1 and 2 of "BoostControl") and shown as it shows
// its value, a whole number.
std::vector<std::u16string> BoostBoxEnds(IDriverInstance* driver) {
  std::vector<std::u16string> ends;
  for (INT32 selector : {1, 2}) {
    float value = 0;
    void* out = &value;
    void* aux = &selector;
    if (driver->GetProperty(u"BoostControl", &out, 2, 4, &aux, 0, 4, 1, 0) != 0 || !std::isfinite(value)) continue;
    ends.push_back(ep::Decimal(ep::Truncate(value)));
  }
  return ends;
}

// The other texts a value box of a page can show: for a level box of a volume page the
// ends of the shown endpoint's volume range (the listen-to range for an "AA" box), in
// the format of the level it shows now (its digits after the point); for the boost box
// the ends of the boost range. A box shows a value between them and nothing wider than
// the longer end.
std::vector<std::u16string> ValueBoxEnds(CxSkinCtrl* ctrl) {
  std::vector<std::u16string> ends;
  auto* box = dynamic_cast<CxSkinTextBox*>(ctrl);
  IDriverInstance* driver = GetDriverInstance();
  if (box == nullptr || driver == nullptr) return ends;
  const std::u16string name = ctrl->GetName();
  if (name == u"BoostValue") return BoostBoxEnds(driver);
  if (name.size() < 3 || name.compare(name.size() - 2, 2, u"dB") != 0) return ends;
  const std::u16string shown = box->GetText();
  const size_t point = shown.find(u'.');
  const int decimals = point == std::u16string::npos ? 0 : static_cast<int>(shown.size() - point - 1);
  const bool listenTo = name.compare(0, 2, u"AA") == 0;
  for (const char16_t* property :
       {listenTo ? u"GetAAMinVol" : u"GetMinVol", listenTo ? u"GetAAMaxVol" : u"GetMaxVol"}) {
    float value = 0;
    void* out = &value;
    if (driver->GetProperty(property, &out, 2, 4, nullptr, 0, 0, 1, 0) != 0 || !std::isfinite(value)) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 6), static_cast<double>(value));
    ends.push_back(Wide(text));
  }
  return ends;
}

}  // namespace

std::string Runner::FileOf(CxSkinCtrl* ctrl, CLayerWnd* page, const std::string& pageName) {
  for (CLayerWnd* at = ctrl; at != nullptr; at = at->GetParent()) {
    if (at == page) return "apo" + pageName + ".skn";
    auto* c = dynamic_cast<CxSkinCtrl*>(at);
    if (c == nullptr) continue;
    const std::u16string name = c->GetName();
    if (name == u"PanelStatus" || name == u"PanelProfile" || name == u"PanelDeviceList") return Narrow(name) + ".skn";
  }
  return "MainWindow.skn";
}

std::vector<std::string> Runner::EndpointPages() {
  std::vector<std::string> pages;
  CMainHandler* main = MainHandler();
  IDriverInstance* driver = GetDriverInstance();
  if (main == nullptr || driver == nullptr) return pages;
  for (int row = 0; row < kDeviceListRows; ++row) {
    CxSkinCtrl* panel = main->MainControl(kEndpointPanels[row]);
    if (panel == nullptr || !panel->IsVisible()) continue;
    // Only what the device has: a row of an endpoint type the driver no longer holds
    // (the device gone) shows nothing a person reaches. The light row is no endpoint's:
    // its page shows whenever its row does.
    const bool lights = std::u16string_view(kEndpointKeys[row]) == u"LEDLight";
    if (!lights && driver->EndpointTypeFromName(kEndpointKeys[row]) >= 0 &&
        driver->GetEndpointState(kEndpointKeys[row]) == 0)
      continue;
    XmlDocument doc;
    const std::u16string file = u"P:\\Skin\\Lumetra\\" + std::u16string(kEndpointMenuItems[row]) + u".skn";
    if (!XmlLoadFile(doc, file.c_str())) continue;
    for (XmlNode n = XmlFirstChild(XmlGetRoot(doc)); n; n = XmlNextSibling(n)) {
      std::u16string name;
      for (UINT32 a = 0; a < XmlAttributeCount(n); ++a)
        if (std::u16string(XmlAttributeName(n, a)) == u"Name") name = XmlAttributeValue(n, a);
      const std::u16string pageFile = u"P:\\Skin\\Lumetra\\apo" + name + u".skn";
      // The light row's page is its own panel, which its entry shows; the setting
      // page, which the menu never keeps, is where the pages' speaker-setup buttons
      // lead.
      const bool setting = name.size() > 7 && name.compare(name.size() - 7, 7, u"Setting") == 0;
      const bool reached = name == kEndpointPanels[row] || setting || driver->IsFeatureSupported(name.c_str());
      if (!name.empty() && reached && GetFileAttributesW(pageFile.c_str()) != INVALID_FILE_ATTRIBUTES)
        pages.push_back(Narrow(name));
    }
    XmlFreeDocument(doc);
  }
  return pages;
}

bool Runner::ChangeLanguage(const std::string& tag) {
  CPanelShell* shell = ThePanelShell();
  auto* main = TheApp() != nullptr ? dynamic_cast<CLayerWnd*>(TheApp()->m_pMainWnd) : nullptr;
  if (shell == nullptr || main == nullptr) return false;
  // A tag without its folder would fall back to another language.
  const std::u16string folder = u"P:\\lang\\" + Wide(tag);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  RetranslatePanel(main, 0);
  const bool loaded = shell->LoadLanguage(Wide(tag)) != 0;
  RetranslatePanel(main, 1);
  if (CMainHandler* handler = MainHandler()) {
    handler->RefreshDeviceList();
    handler->RefreshStatusPanel();
    handler->ReloadContentPanel();
  }
  main->Invalidate(1);
  if (loaded && shell->GetSettings() != nullptr) shell->GetSettings()->m_language = Wide(tag);
  return loaded;
}

std::string Runner::LintWindow(const Command& c) {
  std::vector<std::string> failures;
  bool found = false;
  calls_->Settle();
  calls_->Run([&] {
    if (c.window == "menu") {
      // Every shown pop-up menu: each item's text drawn whole, inside the menu.
      for (const display::WindowInfo& w : SeenWindows()) {
        auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
        if (menu == nullptr) continue;
        found = true;
        RECT client{};
        ::GetClientRect(w.hwnd, &client);
        const std::string file = menu->GetName().empty() ? std::string("the menu") : Narrow(menu->GetName()) + ".skn";
        for (int i = 0; i < menu->GetItemCount(); ++i) {
          IxSkinMenuItem* item = menu->GetItem(i);
          if (item == nullptr) continue;
          const std::string name = Narrow(item->GetName()) + ": ";
          if (item->IsTextCut())
            failures.push_back(file + ": " + name + "the text \"" + Narrow(item->GetText()) +
                               "\" is cut at the menu's width");
          RECT r{};
          item->GetRect(r);
          RECT inside{};
          if (!::IntersectRect(&inside, &r, &client) || !::EqualRect(&inside, &r))
            failures.push_back(file + ": " + name + "lies outside the menu's box");
        }
      }
      return;
    }
    const HWND window = FindWindowNamed(Wide(c.window));
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(window));
    if (dialog == nullptr) return;
    found = true;
    LintScope scope;
    scope.root = dialog;
    const std::string file = c.window + ".skn";
    scope.fileOf = [file](CxSkinCtrl*) { return file; };
    LintTree(scope, &failures);
  });
  if (!found)
    return "error " + c.text + ": no shown " + (c.window == "menu" ? std::string("menu") : "window " + c.window);
  {
    std::lock_guard lock(outMu_);
    for (const std::string& f : failures) std::fprintf(stderr, "lint: %s\n", f.c_str());
    std::fflush(stderr);
  }
  if (failures.empty()) return "ok " + c.text;
  return "error " + c.text + ": " + std::to_string(failures.size()) + " failures";
}

std::string Runner::Lint(const Command& c) {
  if (!c.window.empty()) return LintWindow(c);
  std::vector<std::string> pages;
  std::vector<std::string> failures;
  bool languageLoaded = true;
  bool mainShown = false;
  bool ran = calls_->Run([&] {
    if (!c.argument.empty()) languageLoaded = ChangeLanguage(c.argument);
    auto* main = TheApp() != nullptr ? TheApp()->m_pMainWnd : nullptr;
    mainShown = main != nullptr && ::IsWindowVisible(main->GetSafeHwnd());
    if (!mainShown) return;
    if (c.name.empty()) {
      pages = EndpointPages();
    } else {
      pages.push_back(c.name);
    }
  });
  if (!ran) return "error " + c.text + ": the panel did not answer";
  if (!languageLoaded) return "error " + c.text + ": no language " + c.argument;
  // The lint judges what a person sees: with the main window hidden (the device
  // pulled out, the panel in the tray) there is no page to judge.
  if (!mainShown) return "ok " + c.text + ": nothing shown, the main window is hidden";
  calls_->Settle();
  int linted = 0;
  for (size_t i = 0; i <= pages.size(); ++i) {
    // The main window first, with whatever page it shows left out.
    const std::string page = i == 0 ? std::string() : pages[i - 1];
    if (!page.empty()) {
      calls_->Run([&] {
        if (CMainHandler* main = MainHandler()) main->ShowContentPanel(Wide(page), 0);
      });
      calls_->Settle();
      Snapshot();
    }
    calls_->Run([&] {
      CMainHandler* main = MainHandler();
      if (main == nullptr) return;
      CLayerWnd* shown = main->GetShownPanelElement();
      LintScope scope;
      if (page.empty()) {
        scope.root = dynamic_cast<CLayerWnd*>(TheApp()->m_pMainWnd);
        if (shown != nullptr) scope.skip.push_back(shown);
        scope.fileOf = [](CxSkinCtrl* ctrl) { return FileOf(ctrl, nullptr, std::string()); };
      } else {
        if (Narrow(main->GetContentPanelName()) != page || shown == nullptr) {
          failures.push_back("apo" + page + ".skn: the page could not be shown");
          return;
        }
        scope.root = shown;
        scope.fileOf = [shown, page](CxSkinCtrl* ctrl) { return FileOf(ctrl, shown, page); };
        scope.valueTexts = ValueBoxEnds;
      }
      LintTree(scope, &failures);
      ++linted;
    });
  }
  {
    std::lock_guard lock(outMu_);
    // A lint in another language marks where its lines begin.
    if (!c.argument.empty()) std::fprintf(stderr, "lint-language: %s\n", c.argument.c_str());
    for (const std::string& f : failures) std::fprintf(stderr, "lint: %s\n", f.c_str());
    std::fflush(stderr);
  }
  const std::string counted = std::to_string(linted - 1) + " pages and the main window";
  if (failures.empty()) return "ok " + c.text + ": " + counted;
  return "error " + c.text + ": " + std::to_string(failures.size()) + " failures on " + counted;
}

}  // namespace varen_panel
