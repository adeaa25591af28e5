/*
 * Keeps a scrollable column of device rows in step with what the driver reports, and turns clicks
 * on those rows into page changes or a pop-up menu. Refresh drives the layout: it measures the
 * markup, has LayoutRows place the rows, then updates tooltips, default indicators and scrolling
 * from the result. The row tables tie everything together, since one index gives a row's driver
 * key, its element, its entry and its indicator. The LED row takes its visibility from
 * m_ledSupport, which the counting pass in LayoutRows brings up to date before the placing pass
 * reads it.
 */
#include "PanelDeviceListHandler.h"

#include <new>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinMenu.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinShell.h"
#include "SknController.h"

namespace {

constexpr const char16_t* kIconList = u"PanelDeviceIconList";
constexpr const char16_t* kScrollUp = u"ScrollUp";
constexpr const char16_t* kScrollDown = u"ScrollDown";
constexpr const char16_t* kLedKey = u"LEDLight";
constexpr const char16_t* kLedPageName = u"PanelLEDLight";
constexpr UINT kMenuTemplate = 201;
// The two items that start the outside effects suite; they stay in every menu.
constexpr const char16_t* kSuiteItems[] = {u"NahimicAudioEffects", u"NahimicMicEffects"};

// Shared by every list for the rest of the run once measured.
int g_rowPitch = 0;

// A missing control gives an all-zero rectangle, so callers can do their arithmetic without
// testing for it.
RECT RectOf(CxSkinCtrl* control) {
  RECT r{0, 0, 0, 0};
  if (control != nullptr) control->GetRect(&r);
  return r;
}

// An endpoint that is listed, active or present but unplugged.
bool IsPresentState(int state) { return state == 1 || state == 2 || state == 3 || state == 4 || state == 8; }

bool IsLedKind(int kind) { return kind == 1 || kind == 2; }

CSettings* ListSettings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

}  // namespace

int CPanelDeviceListHandler::RowPitch() { return g_rowPitch; }

CPanelDeviceListHandler::CPanelDeviceListHandler() { m_name = u"PanelDeviceListHandler"; }

CPanelDeviceListHandler::~CPanelDeviceListHandler() { CloseJackMenu(); }

// Not a pure query: asking about the LED row also stores the reported kind in m_ledSupport, which
// LayoutRows relies on afterwards.
bool CPanelDeviceListHandler::IsRowShown(int i) {
  if (FindControl(kEndpointPanels[i]) == nullptr) return false;
  IDriverInstance* driver = GetDriverInstance();
  if (i == kLedRow) {
    // A device that reports no LED support keeps the kind it had.
    int kind = 0;
    if (auto* access = dynamic_cast<CDriverInstance*>(driver); access != nullptr && access->GetLedSupport(&kind) == 1) {
      m_ledSupport = kind;
    }
    return IsLedKind(m_ledSupport);
  }
  return driver != nullptr && IsPresentState(driver->GetEndpointState(kEndpointKeys[i]));
}

// Works in two passes, because the number of shown rows must be known before the first one can be
// centred.
void CPanelDeviceListHandler::LayoutRows(RECT& row, int pitch) {
  const RECT list = RectOf(FindControl(kIconList));
  int shown = 0;
  for (int i = 0; i < kDeviceListRows; ++i) shown += IsRowShown(i) ? 1 : 0;
  const int listHeight = list.bottom - list.top;
  // With a list 400 high and five rows at a pitch of 60, the rows take 300 and the first starts at
  // 50. When they do not fit, `row` keeps the top the caller gave it.
  if (listHeight > shown * pitch) {
    const int height = row.bottom - row.top;
    row.top = (listHeight - shown * pitch) / 2;
    row.bottom = row.top + height;
  }
  IDriverInstance* driver = GetDriverInstance();
  for (int i = 0; i < kDeviceListRows; ++i) {
    CxSkinCtrl* element = FindControl(kEndpointPanels[i]);
    if (element == nullptr) continue;
    bool place = false;
    if (i == kLedRow) {
      // Uses the kind the counting pass has just stored, so the driver is not asked twice.
      place = IsLedKind(m_ledSupport);
    } else if (driver != nullptr) {
      const int state = driver->GetEndpointState(kEndpointKeys[i]);
      if (IsPresentState(state)) {
        // State 1 is the one that enables the row; the other listed states show it disabled.
        element->SetEnabled(state == 1 ? 1 : 0, 0);
        place = true;
      }
    }
    if (!place) {
      element->SetVisible(0, 0);
      continue;
    }
    element->SetVisible(1, 0);
    // The rectangle is used before it moves on, and hidden rows skip the move, so they leave no
    // gap.
    element->SetRect(row, 0);
    ::OffsetRect(&row, 0, pitch);
  }
}

void CPanelDeviceListHandler::Refresh() {
  IDriverInstance* driver = GetDriverInstance();
  // Without endpoints the rows stay where they were.
  if (driver == nullptr || driver->GetEndpointCount() < 1) {
    if (m_panel != nullptr) m_panel->Invalidate(0);
    return;
  }
  RECT row = RectOf(FindControl(kEndpointPanels[0]));
  // An earlier refresh may have left the first row centred. Moving it back to the top keeps that
  // offset from being taken as the starting point again.
  if (row.top > 0) ::OffsetRect(&row, 0, -row.top);
  const int top = row.top;
  const int height = row.bottom - row.top;
  // Has to be measured before LayoutRows moves the elements, because a hidden second row is no
  // longer placed and its distance to the first would mean nothing. A result of 0 is measured
  // again on the next refresh.
  if (g_rowPitch == 0) g_rowPitch = RectOf(FindControl(kEndpointPanels[1])).top - top;
  // The space between the bottom of the default indicator and the bottom of its row. It is left
  // out of the scroll extent below, so the list does not scroll just to show blank space.
  const int gap = height - RectOf(FindControl(kDefaultEndpointControls[0])).bottom;

  LayoutRows(row, g_rowPitch);
  // Runs after the layout because it skips rows that are not visible.
  UpdateToolTips();
  UpdateDefaultButtons(0);

  bool scrolling = false;
  if (CxSkinCtrl* container = FindControl(kIconList)) {
    const RECT list = RectOf(container);
    const int listHeight = list.bottom - list.top;
    // `row.top` is now one pitch past the start of the last row. Eight rows at a pitch of 60 from
    // top 0 end at 480; with a gap of 10 the extent is 470, so a list 400 high scrolls by up to
    // 70.
    const int extent = row.top - gap - top;
    scrolling = extent > listHeight;
    if (auto* panel = dynamic_cast<IxSkinPanel*>(container)) {
      panel->SetScrollMax(extent - listHeight, 1);
      // Rows that fit must not stay shifted by a position left from a longer list.
      if (!scrolling) panel->SetScrollPos(0, 1, 1);
    }
  }
  for (const char16_t* name : {kScrollUp, kScrollDown}) {
    if (CxSkinCtrl* button = FindControl(name)) button->SetVisible(scrolling ? 1 : 0, 0);
    if (scrolling) SetControlState(name, 0);
  }
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// Up is enabled away from position 0 and down until the maximum is reached: with a maximum of 70,
// position 0 gives down alone and 70 gives up alone. Other names, or a list that is not a scroll
// panel, count as enabled.
int CPanelDeviceListHandler::IsControlEnabled(const std::u16string& name) {
  auto* panel = dynamic_cast<IxSkinPanel*>(FindControl(kIconList));
  if (panel == nullptr) return 1;
  if (name == kScrollUp) return panel->GetScrollPos(1) != 0 ? 1 : 0;
  if (name == kScrollDown) return panel->GetScrollPos(1) < panel->GetScrollMax(1) ? 1 : 0;
  return 1;
}

void CPanelDeviceListHandler::OnPanelScroll(int, int) {
  // Both buttons are updated, since one movement can leave one end of the range and reach the
  // other.
  SetControlState(kScrollUp, 1);
  SetControlState(kScrollDown, 1);
}

int CPanelDeviceListHandler::OnButtonClick(const std::u16string& name) {
  bool matched = false;
  if (name == kScrollUp || name == kScrollDown) {
    if (auto* panel = dynamic_cast<IxSkinPanel*>(FindControl(kIconList))) {
      if (name == kScrollUp) {
        panel->PageBackward(1);
      } else {
        panel->PageForward(1);
      }
      SetControlState(kScrollUp, 1);
      SetControlState(kScrollDown, 1);
    }
    // The name is ours even when the list panel is missing, so the click still counts as handled.
    matched = true;
  } else {
    for (int i = 0; i < kDeviceListRows && !matched; ++i) {
      if (name == kEndpointMenuItems[i]) {
        ShowEndpointPage(kEndpointKeys[i]);
        matched = true;
      } else if (name == kDefaultEndpointControls[i]) {
        // The indicators show the driver's defaults again: a click chooses no default.
        UpdateDefaultButtons(1);
        ShowEndpointPage(kEndpointKeys[i]);
        matched = true;
      }
    }
  }
  if (!matched) return 0;
  // Reached after scrolling as well as after a page change; unknown names have already returned 0.
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->RefreshMainAndSidePanels();
  return 1;
}

void CPanelDeviceListHandler::ShowEndpointPage(const std::u16string& key) {
  IDriverInstance* driver = GetDriverInstance();
  // The LED light has a fixed page, while an endpoint opens the page the driver gives as its last
  // one. Without a driver the page name is empty.
  const std::u16string page =
      key == kLedKey ? std::u16string(kLedPageName) : driver != nullptr ? driver->GetLastPanel(key.c_str()) : std::u16string();
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->ShowContentPanel(page, 0);
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

int CPanelDeviceListHandler::OnButtonRightClick(const std::u16string& name) {
  // Only the rows' entries open a menu. The default indicators and scroll buttons are not in this
  // table and return 0.
  for (const char16_t* entry : kEndpointMenuItems) {
    if (name == entry) {
      ShowJackMenu(name);
      return 1;
    }
  }
  return 0;
}

int CPanelDeviceListHandler::OnButtonDoubleClick(const std::u16string& name) { return OnButtonRightClick(name); }

void CPanelDeviceListHandler::CloseJackMenu() {
  CxSkinMenu* menu = m_jackMenu;
  // The member is cleared before the window is destroyed, so a call that arrives during
  // DestroyWindow finds no menu to delete a second time.
  m_jackMenu = nullptr;
  if (menu == nullptr) return;
  if (menu->GetSafeHwnd() != nullptr && ::IsWindow(menu->GetSafeHwnd())) menu->DestroyWindow();
  delete menu;
}

void CPanelDeviceListHandler::ShowJackMenu(const std::u16string& entry) {
  CloseJackMenu();
  auto* menu = new (std::nothrow) CxSkinMenu();
  if (menu == nullptr) return;
  // Stored before the menu is set up, so that CloseJackMenu can free it if a later step fails.
  m_jackMenu = menu;
  ISkinShell* shell = GetSkinShell();
  // Bound into the main window's tree, so that the main-window handler is its owner.
  if (IHandler* handler = shell != nullptr ? shell->CreateHandler(u"PanelJackMenu") : nullptr) {
    handler->SetPanel(m_panel);
    menu->SetHandler(handler);
  }
  menu->SetModelessPopup(1);
  CPanelShell* app = ThePanelShell();
  CSknController* controller = app != nullptr ? app->GetMarkupController() : nullptr;
  const std::u16string path = (app != nullptr ? app->SkinFolder() : std::u16string()) + entry + u".skn";
  // The order matters: the window is created first and the markup is then loaded into it. If
  // either fails, or there is no controller, the half-built menu is destroyed.
  if (!menu->Create(kMenuTemplate, shell != nullptr ? shell->MainDialog() : nullptr) || controller == nullptr ||
      !controller->LoadInto(path.c_str(), menu, nullptr)) {
    CloseJackMenu();
    return;
  }
  CSettings* settings = ListSettings();
  menu->SetTransparency(settings != nullptr ? settings->Transparency() : 0, 0);
  // Done before the menu is shown, so that it opens with its final items.
  PruneJackMenu();

  CxSkinCtrl* item = FindControl(entry);
  if (item == nullptr) return;
  RECT r;
  item->GetRectInRoot(&r);
  // The menu opens at the centre of the entry, not at the mouse: an entry from 20 to 120 across
  // gives 70. The point is in root coordinates until the host window converts it to the screen.
  POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  if (CWnd* host = item->GetHostWnd()) ::ClientToScreen(host->GetSafeHwnd(), &at);
  menu->TrackPopup(at.x, at.y);
}

void CPanelDeviceListHandler::PruneJackMenu() {
  if (m_jackMenu == nullptr) return;
  IDriverInstance* driver = GetDriverInstance();
  // The loop ends when GetItem returns null. The index advances only past a kept item, because a
  // removal brings the next one to the same index: when B goes from A, B, C, index 1 is read again
  // and gives C.
  for (int i = 0; IxSkinMenuItem* item = m_jackMenu->GetItem(i);) {
    const std::u16string name = item->GetName();
    // Without a driver no feature counts as supported, and only the suite's items are left.
    bool keep = driver != nullptr && driver->IsFeatureSupported(name.c_str());
    for (const char16_t* launcher : kSuiteItems) keep = keep || name == launcher;
    if (keep) {
      ++i;
    } else {
      m_jackMenu->RemoveItem(i);
    }
  }
}

void CPanelDeviceListHandler::UpdateDefaultButtons(int redraw) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const std::u16string defaults[2] = {driver->GetDefaultRenderName(), driver->GetDefaultCaptureName()};
  // Half-open ranges, 0 to 6 for playback and 7 to 13 for recording, so each side is searched for
  // its own default.
  const int ranges[2][2] = {{0, kFirstRecordingRow}, {kFirstRecordingRow, kDeviceListRows}};
  for (int side = 0; side < 2; ++side) {
    for (int i = ranges[side][0]; i < ranges[side][1]; ++i) {
      CxSkinCtrl* control = FindControl(kDefaultEndpointControls[i]);
      if (control == nullptr) continue;
      if (defaults[side] == kEndpointKeys[i]) {
        // The rest of the group goes off with the selection.
        if (auto* radio = dynamic_cast<CxSkinRadioButton*>(control)) radio->Select(redraw);
        // Rows after the default are left to the radio group. Rows before it have already been
        // switched off one by one, and when no row matches, the whole side ends up off.
        break;
      }
      if (auto* button = dynamic_cast<IxSkinButton*>(control); button != nullptr && button->GetPowerState()) {
        button->SetPowerState(0, redraw);
      }
    }
  }
}

void CPanelDeviceListHandler::SelectCurrentEndpointEntry() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const std::u16string current = driver->GetCurrentEndpointName();
  for (int i = 0; i < kDeviceListRows; ++i) {
    // Keys are unique, so the first match ends the search. If no key matches, the selection stays
    // as it was.
    if (current != kEndpointKeys[i]) continue;
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(kEndpointMenuItems[i]))) radio->Select(1);
    return;
  }
}

void CPanelDeviceListHandler::SelectLEDLightEntry() {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(kEndpointMenuItems[kLedRow]))) radio->Select(1);
}

void CPanelDeviceListHandler::UpdateToolTips() {
  CSettings* settings = ListSettings();
  const std::u16string device = settings != nullptr ? settings->m_audioDevice : std::u16string();
  for (const char16_t* row : kEndpointPanels) {
    CxSkinCtrl* element = FindControl(row);
    if (element == nullptr || !element->IsVisible()) continue;
    // The tooltip belongs to the row's first child, not to the row element itself.
    auto* entry = dynamic_cast<CxSkinCtrl*>(element->GetFirstChild());
    if (entry == nullptr) continue;
    // The stored tip stays as it is, so the name is added once however often this runs.
    const std::u16string& tip = entry->GetToolTip();
    if (tip.find(u'(') != std::u16string::npos) continue;
    entry->UpdateToolTipText(tip + u"(" + device + u")");
  }
}

int CPanelJackMenuHandler::OnMenuShow(const std::u16string&, int shown) {
  // The flag is inverted: opening the menu passes 0 to switch tooltips off, and closing it passes
  // 1.
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->EnableTooltips(shown ? 0 : 1);
  return 0;
}

int CPanelJackMenuHandler::OnMenuCommand(const std::u16string&, int, const std::u16string& itemName) {
  // An item without a name has no page to show, so the content panel is left alone.
  if (itemName.empty()) return 0;
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->ShowContentPanel(itemName, 0);
  return 0;
}
