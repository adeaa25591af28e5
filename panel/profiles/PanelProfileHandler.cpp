// The profile panel's panel side: loading the entries, laying out and scrolling the
// strip, the add and delete dialogs, and the profile order the device sees.
#include "PanelProfileHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gdiplus.h>

#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "ProfilePaths.h"
#include "ProfilePropertyTable.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinObject.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinText.h"
#include "SknCanvas.h"
#include "SknController.h"
#include "UIDialog.h"

namespace {

using namespace Gdiplus;

// Control names as the markup spells them; FindControl and the click handler match on them.
constexpr char16_t kList[] = u"PanelProfileList";
constexpr char16_t kScrollLeft[] = u"ScrollLeft";
constexpr char16_t kScrollRight[] = u"ScrollRight";
constexpr UINT kProfileDialogTemplate = 201;

IDriverInstance* PanelDriver() { return GetDriverInstance(); }

// Empty without a driver. PlaceEntry hides an entry when this is empty, and the add dialog's
// result path uses it as the folder name.
std::u16string PanelRenderWord() {
  IDriverInstance* driver = PanelDriver();
  return driver != nullptr ? driver->GetDefaultRenderName() : std::u16string();
}

// The mask bit of the default playback endpoint, tested against a profile's endpointMask to decide
// whether the profile belongs in the strip. Without a driver the mask of type -1 stands in.
INT32 DefaultEndpointBit() {
  IDriverInstance* driver = PanelDriver();
  if (driver == nullptr) return EndpointTypeToMask(-1);
  return EndpointTypeToMask(driver->EndpointTypeFromPrefix(driver->GetDefaultRenderName().c_str()));
}

// A null element gives an empty rectangle at the origin, so callers need no check of their own.
RECT RectOf(CLayerWnd* element) {
  RECT r{0, 0, 0, 0};
  if (element != nullptr) element->GetRect(&r);
  return r;
}

// The encoding of a row's kind for a read: value type and length.
void KindEncoding(INT32 kind, int* type, int* size) {
  *type = kind == kPropertyKindShort ? 1 : kind == kPropertyKindFloat ? 2 : 0;
  *size = kind == kPropertyKindShort ? 2 : 0;
}

// Whether `text` shows whole in the entry's text area of `width` x `height` in the
// entry's font: wrapped at spaces, as the entry draws it, with no word wider than the
// area (a word wider is broken inside, over lines the entry does not have).
bool FitsEntry(CxSkinCtrl* entry, const std::u16string& text, int width, int height) {
  // Tries the entry's own font first; when the family or the font cannot be made, the generic sans
  // serif takes its place at the same size and style.
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  if (GdipCreateFontFamilyFromName(entry->GetFontFamily().c_str(), nullptr, &family) == Ok)
    GdipCreateFont(family, static_cast<float>(entry->GetFontSize()), entry->GetFontStyle(), UnitPoint, &font);
  if (font == nullptr) {
    if (family != nullptr) GdipDeleteFontFamily(family);
    family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
    GdipCreateFont(family, static_cast<float>(entry->GetFontSize()), entry->GetFontStyle(), UnitPoint, &font);
  }
  // A memory DC is enough, as the text is measured and not drawn.
  HDC dc = ::CreateCompatibleDC(nullptr);
  GpGraphics* g = nullptr;
  GdipCreateFromHDC(dc, &g);
  // Stays true when no graphics or font could be made, so the name is then shown whole rather than
  // cut on a guess.
  bool fits = true;
  if (g != nullptr && font != nullptr) {
    // A layout width or height of 0 sets no limit in that direction: single words are measured at
    // their natural width, the whole text at the natural height of its wrapped lines.
    auto measure = [&](const std::u16string& piece, float layoutWidth, INT flags) {
      GpStringFormat* format = nullptr;
      GdipCreateStringFormat(flags, 0, &format);
      RectF layout{0, 0, layoutWidth, 0}, box{0, 0, 0, 0};
      GdipMeasureString(g, piece.c_str(), -1, font, &layout, format, &box, nullptr, nullptr);
      if (format != nullptr) GdipDeleteStringFormat(format);
      return box;
    };
    // Measures word by word. Two spaces in a row give an empty word, which is skipped; after the
    // last word, at passes the end of the text and stops the loop.
    size_t at = 0;
    while (fits && at < text.size()) {
      size_t end = text.find(u' ', at);
      if (end == std::u16string::npos) end = text.size();
      if (end > at && measure(text.substr(at, end - at), 0, StringFormatFlagsNoWrap).Width > width) fits = false;
      at = end + 1;
    }
    if (fits && measure(text, static_cast<float>(width), 0).Height > height) fits = false;
  }
  // The graphics object goes before the DC it was created from, and the font before its family.
  if (g != nullptr) GdipDeleteGraphics(g);
  ::DeleteDC(dc);
  if (font != nullptr) GdipDeleteFont(font);
  if (family != nullptr) GdipDeleteFontFamily(family);
  return fits;
}

// A profile's name as its entry shows it: whole when it fits, else its longest start
// that fits with an ellipsis after it (a long one-word name would otherwise break
// inside the word over more lines than the entry has). The entry's tip keeps the
// whole name.
void ShowNameInEntry(CxSkinCtrl* entry, const std::u16string& name) {
  RECT r{0, 0, 0, 0};
  entry->GetRect(&r);
  // The button's text area: 2 pixels in from each side.
  const int width = r.right - r.left - 4, height = r.bottom - r.top;
  // Also covers an entry without a usable area, where no cut could ever fit.
  if (width <= 0 || height <= 0 || FitsEntry(entry, name, width, height)) {
    entry->SetText(name);
    return;
  }
  size_t low = 0, high = name.size();  // the longest start that fits lies in [low, high)
  // Halves the range on the assumption that a longer start is no narrower. With 10 characters of
  // which 6 fit, it tries 5 (fits), 7 (too long) and 6 (fits), then stops at low 6 and high 7. The
  // full length is not tried again, since the check above has already failed for it.
  while (high - low > 1) {
    const size_t middle = (low + high) / 2;
    if (FitsEntry(entry, name.substr(0, middle) + u"\u2026", width, height)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  entry->SetText(name.substr(0, low) + u"\u2026");
  // A tip that the entry already has is kept; the full name fills in only where there is none.
  if (entry->GetToolTip().empty()) entry->SetToolTip(name);
}

// Loads `path` under `parent` in `rect`; the root's control, or null.
CxSkinCtrl* LoadEntry(IxSkinObject* parent, const std::u16string& path, const RECT& rect) {
  CPanelShell* app = ThePanelShell();
  CSknController* controller = app != nullptr ? app->GetMarkupController() : nullptr;
  if (controller == nullptr || parent == nullptr) return nullptr;
  // The file is loaded under a canvas made for it below the given parent, not directly under the
  // parent.
  CSknObject* wrapper = NewSknCanvas(parent);
  if (wrapper == nullptr) return nullptr;
  IxSkinObject* loaded = controller->LoadFile(path.c_str(), wrapper, &rect);
  // Released whatever the load returned; from here on only the loaded root is used.
  wrapper->Release();
  // Gives null both for a failed load and for a root of another type, so callers have one test to
  // make.
  auto* button = dynamic_cast<CxSkinCtrl*>(loaded);
  // The add dialog writes a user's entry from the template, which carries no text:
  // the entry shows the profile's name, as the file names it, rather than a blank
  // face.
  if (button != nullptr && button->GetText().empty()) ShowNameInEntry(button, ProfileBaseName(path));
  return button;
}

}  // namespace

CPanelProfileHandler::CPanelProfileHandler() {
  m_name = u"PanelProfile";
  // emplace keeps the first kind of a property name that occurs in several rows.
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) m_propertyKinds.emplace(row.name, row.kind);
}

CPanelProfileHandler::~CPanelProfileHandler() {
  // The button map holds plain pointers, so clearing it destroys no control; ShowDeleteDialog
  // deletes the controls it removes itself.
  m_profiles.clear();
  m_buttons.clear();
  m_profileOrder.clear();
}

CxSkinCtrl* CPanelProfileHandler::FindList() const { return FindControl(kList); }

// ---- Loading ---------------------------------------------------------------------------

void CPanelProfileHandler::EnumerateProfiles(IxSkinObject* parent, const RECT& rect) {
  IDriverInstance* driver = PanelDriver();
  // Loading waits for a driver with at least one endpoint. Until then the parent and rectangle are
  // kept, and Refresh calls again with them; once loaded, further calls do nothing.
  if (m_enumerated != 0 || driver == nullptr || driver->GetEndpointCount() < 1) {
    if (m_enumerated == 0) {
      m_savedParent = parent;
      m_savedRect = rect;
    }
    return;
  }
  CPanelShell* app = ThePanelShell();
  const std::u16string builtIn = app != nullptr ? app->ProgramFolder() + u"profile\\" : std::u16string();
  const std::u16string data = app != nullptr ? app->DataFolder() : std::u16string();
  // The three groups differ by their flags: shipped profiles (1, 1), the user's profiles per
  // endpoint (1, 0), and entries in the profile folder itself (0, 0), which take the user-define
  // key and have no settings file read.
  AddProfileEntries(builtIn + u"default\\*.skn", parent, rect, 1, 1);
  for (int type : kProfileEndpointTypes) {
    const std::u16string word = driver->EndpointNameFromType(type);
    // An endpoint with no name or with state 0 gets neither a folder nor entries.
    if (word.empty() || driver->GetEndpointState(word.c_str()) == 0) continue;
    const std::u16string folder = UserProfileFolder(data, word);
    CreateProfileFolder(folder);
    AddProfileEntries(folder + u"*.skn", parent, rect, 1, 0);
  }
  AddProfileEntries(builtIn + u"*.skn", parent, rect, 0, 0);

  // Read-ahead: fills the property-value cache the changed-property poll compares with.
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
    for (INT32 bit : kProfileMaskVisitOrder) {
      if ((row.deviceMask & bit) == 0) continue;
      const int type = MaskToEndpointType(bit);
      // The feature name is the endpoint's name followed by the row's group; unsupported features
      // are not read.
      const std::u16string feature = driver->EndpointNameFromType(type) + row.group;
      if (!driver->IsFeatureSupported(feature.c_str())) continue;
      int valueType = 0, size = 0;
      KindEncoding(row.kind, &valueType, &size);
      // Four bytes hold each kind: a short uses two of them, a float is read as its bit pattern.
      // The driver gets the address of the pointer, not the buffer itself.
      INT32 value = 0;
      void* buffer = &value;
      driver->GetPropertyByType(type, row.name, &buffer, valueType, size, nullptr, 0, 0, 1, 0);
    }
  }
  // Set after the loading is done; this is the flag that turns later calls into no-ops.
  m_enumerated = 1;
  m_compareAll = 1;
  m_currentProfile.clear();
}

void CPanelProfileHandler::AddProfileEntries(const std::u16string& pattern, IxSkinObject* parent, const RECT& rect,
                                             int profileFlag, int builtInFlag) {
  CPanelShell* app = ThePanelShell();
  const std::u16string builtIn = app != nullptr ? app->ProgramFolder() + u"profile\\" : std::u16string();
  // The template that new entries are written from lies among the shipped files and must not
  // appear as a profile.
  const std::vector<std::u16string> exclusions{builtIn + kProfileTemplateName};
  std::vector<std::u16string> paths;
  FindProfileFiles(paths, exclusions, pattern, profileFlag != 0);
  for (const std::u16string& path : paths) {
    if (CxSkinCtrl* button = LoadEntry(parent, path, rect)) {
      // Files loaded without the profile flag share one fixed key, whatever their file name.
      const std::u16string key =
          profileFlag ? ProfileKeyFromPath(path, builtInFlag != 0) : std::u16string(kUserDefineProfileKey);
      button->SetName(key);
      m_buttons.emplace(key, button);  // the first button of a key keeps it
    }
    // A profile's settings lie in a companion file beside its entry; an empty companion path means
    // there is nothing to read.
    if (profileFlag) {
      const std::u16string companion = ProfileCompanionPath(path);
      if (!companion.empty()) ReadProfileCompanion(companion, builtInFlag);
    }
  }
}

void CPanelProfileHandler::ReadProfileCompanion(const std::u16string& path, int builtInFlag) {
  CProfileControl* controller = CProfileControl::GetInstance();
  if (controller == nullptr) return;
  controller->SetListener(this);
  // Load is given just the path, so the key the settings belong to is left in m_pendingKey
  // beforehand, and this handler is made the listener first.
  m_pendingKey = ProfileKeyFromPath(path, builtInFlag != 0);
  controller->Load(path.c_str());
}

// ---- Refresh and layout ----------------------------------------------------------------

void CPanelProfileHandler::Refresh() {
  // Picks up a load that had to wait for the driver.
  if (m_enumerated == 0) EnumerateProfiles(m_savedParent, m_savedRect);
  // Must precede the measuring below, which reads the positions and shown flags that PlaceEntry
  // sets.
  LayoutEntries();

  RECT leftmost{0, 0, 0, 0}, rightmost{0, 0, 0, 0};
  bool first = true;
  // Finds the outer edges of the strip. The first entry of the map seeds both ends; entries whose
  // profile is not shown for the current endpoint are passed over.
  for (const auto& [key, button] : m_buttons) {
    const bool isFirst = first;
    first = false;
    if (button == nullptr) continue;
    auto record = m_profiles.find(key);
    if (record != m_profiles.end() && record->second != nullptr && record->second->shown == 0) continue;
    const RECT r = RectOf(button);
    if (isFirst) {
      leftmost = rightmost = r;
      continue;
    }
    if (r.left < leftmost.left) leftmost = r;
    if (r.left >= rightmost.left) rightmost = r;
  }
  CxSkinCtrl* list = FindList();
  if (auto* panel = dynamic_cast<IxSkinPanel*>(list)) {
    const RECT r = RectOf(list);
    const int width = r.right - r.left;
    // The difference of the two edges does not depend on the scroll position. Three entries 100
    // wide in a list of 250 give 300 - 0 - 250 = 50; scrolled by 50 they span -50 to 250, and 250
    // + 50 - 250 is 50 again.
    panel->SetScrollMax(rightmost.right - leftmost.left - width, 0);
    // When the strip ends before the list's right edge, for instance after deletions, it goes back
    // to the start.
    if (rightmost.right < width) panel->SetScrollPos(0, 0, 0);
  }
  for (const char16_t* name : {kScrollLeft, kScrollRight}) {
    if (CxSkinCtrl* button = FindControl(name)) button->SetEnabled(IsControlEnabled(name), 0);
  }
  UpdateUserDefineEntry(0);
  ScrollChosenIntoView();
  // The device is told the profile count on the first refresh; later changes send it from the
  // places that make them.
  if (m_deviceSynced == 0) {
    m_deviceSynced = 1;
    SyncProfileCountToDevice();
  }
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CPanelProfileHandler::LayoutEntries() {
  int step = 0, offset = 0;
  if (auto* panel = dynamic_cast<IxSkinPanel*>(FindList())) {
    // The page size doubles as the width of one slot: an entry goes to slot * step - offset. With
    // a step of 120 and an offset of 240, slot 0 lies at -240 and slot 2 at 0.
    step = panel->GetPageSize(0);
    offset = panel->GetScrollPos(0);
  }
  const INT32 bit = DefaultEndpointBit();
  int slot = 0;
  // One slot counter runs through both loops, so built-in profiles come first, the user's follow,
  // and the user-define entry closes the strip.
  for (const auto& [key, button] : m_buttons) {
    if (IsBuiltInProfileKey(key)) PlaceEntry(button, bit, slot, step, offset);
  }
  for (const auto& [key, button] : m_buttons) {
    if (IsBuiltInProfileKey(key) || button == nullptr || button->GetName() == kUserDefineProfileKey) continue;
    PlaceEntry(button, bit, slot, step, offset);
  }
  // Placed after the last used slot without an endpoint check, as it belongs to no single
  // endpoint's list.
  if (CxSkinCtrl* userDefine = FindControl(kUserDefineProfileKey)) {
    userDefine->MoveTo(slot * step - offset, RectOf(userDefine).top);
  }
}

void CPanelProfileHandler::PlaceEntry(CxSkinCtrl* button, INT32 endpointBit, int& slot, int step, int offset) {
  if (button == nullptr) return;
  const BOOL visible = button->IsEnabled(1) && !PanelRenderWord().empty();
  button->SetVisible(visible, 0);
  if (!visible) return;
  auto record = m_profiles.find(button->GetName());
  // An entry whose settings were not read has no endpoint mask to test, so it stays hidden.
  if (record == m_profiles.end() || record->second == nullptr) {
    button->SetVisible(0, 0);
    return;
  }
  // The mask may hold several endpoints; one common bit is enough. The slot advances only for
  // shown entries, so hidden ones leave no gap.
  if ((record->second->endpointMask & endpointBit) != 0) {
    button->SetVisible(1, 0);
    record->second->shown = 1;
    button->MoveTo(step * slot - offset, RectOf(button).top);
    ++slot;
  } else {
    button->SetVisible(0, 0);
    record->second->shown = 0;
  }
}

// ---- Scrolling and clicks --------------------------------------------------------------

int CPanelProfileHandler::IsControlEnabled(const std::u16string& name) {
  // Left is enabled away from position 0 and right below the maximum. Without a scrollable list
  // both count as enabled, as does any other control name.
  auto* panel = dynamic_cast<IxSkinPanel*>(FindList());
  if (name == kScrollLeft) return panel == nullptr || panel->GetScrollPos(0) != 0 ? 1 : 0;
  if (name == kScrollRight) return panel == nullptr || panel->GetScrollPos(0) < panel->GetScrollMax(0) ? 1 : 0;
  return 1;
}

void CPanelProfileHandler::EnableScrollButtons(BOOL redraw) {
  SetControlState(kScrollLeft, redraw);
  SetControlState(kScrollRight, redraw);
}

void CPanelProfileHandler::OnPanelScroll(int, int) { EnableScrollButtons(1); }

void CPanelProfileHandler::ScrollChosenIntoView() {
  CxSkinCtrl* list = FindList();
  auto* panel = dynamic_cast<IxSkinPanel*>(list);
  if (panel == nullptr) return;
  // Nothing is scrolled while the list or one of its ancestors is hidden.
  for (CLayerWnd* up = list; up != nullptr; up = up->GetParent())
    if (!up->IsVisible()) return;
  CxSkinCtrl* chosen = nullptr;
  for (const auto& [key, button] : m_buttons) {
    auto* radio = dynamic_cast<CxSkinButton*>(button);
    // Takes the first visible entry that is checked, in map order.
    if (radio != nullptr && radio->IsVisible() && radio->GetCheck()) {
      chosen = button;
      break;
    }
  }
  if (chosen == nullptr) return;
  const RECT box = RectOf(list);
  const int width = box.right - box.left;
  const RECT r = RectOf(chosen);  // in the list, where the scroll position puts it
  const int position = panel->GetScrollPos(0);
  const int step = panel->GetPageSize(0);
  int target = position;
  // Cut off on the left: the target is rounded down to a whole step so that the entry's start
  // shows. At position 240 with left -60 and a step of 100, 180 becomes 100.
  if (r.left < 0) {
    target = position + r.left;
    if (step > 0) target = target >= 0 ? target / step * step : 0;
  } else if (r.right > width) {
    // Cut off on the right: rounded up instead. At position 0, with right 300, a width of 250 and
    // a step of 100, 50 becomes 100.
    target = position + r.right - width;
    if (step > 0) target = (target + step - 1) / step * step;
  }
  // The inner max keeps the upper bound from falling below 0, since std::clamp requires ordered
  // bounds.
  target = std::clamp(target, 0, std::max(0, panel->GetScrollMax(0)));
  if (target == position) return;
  panel->SetScrollPos(target, 0, 0);
  for (const char16_t* name : {kScrollLeft, kScrollRight}) {
    if (CxSkinCtrl* button = FindControl(name)) button->SetEnabled(IsControlEnabled(name), 0);
  }
}

bool CPanelProfileHandler::IsProfileEntry(const std::u16string& name) {
  CxSkinCtrl* control = FindControl(name);
  if (control == nullptr) return false;
  // Compares the control itself rather than its name, so a control that is not in the button map
  // does not pass as a profile entry.
  for (const auto& [key, button] : m_buttons) {
    if (button == control) return true;
  }
  return false;
}

// Answers 1 for a click it has dealt with and 0 for a name it does not know.
int CPanelProfileHandler::OnButtonClick(const std::u16string& name) {
  if (name == kScrollLeft || name == kScrollRight) {
    if (auto* panel = dynamic_cast<IxSkinPanel*>(FindList())) {
      if (name == kScrollLeft) {
        panel->PageBackward(0);
      } else {
        panel->PageForward(0);
      }
      EnableScrollButtons(1);
    }
    return 1;
  }
  if (IsProfileEntry(name)) {
    // Applied before the sync, which looks up the current profile to work out the index it sends.
    ApplyProfile(name);
    SyncProfileCountToDevice();
    return 1;
  }
  if (name == u"AddProfile") {
    AddProfile();
    return 1;
  }
  if (name == u"DeleteProfile") {
    DeleteProfiles();
    return 1;
  }
  return 0;
}

// ---- Adding and deleting ----------------------------------------------------------------

int CPanelProfileHandler::AddProfile() {
  auto* userDefine = dynamic_cast<CxSkinButton*>(FindControl(kUserDefineProfileKey));
  // A new profile can be added only while the user-define entry is on and its settings are not yet
  // saved in a profile; otherwise a warning is shown.
  if (userDefine != nullptr && userDefine->GetPowerState() && IsUnsavedSetting()) {
    CPanelShell* app = ThePanelShell();
    ShowAddDialog((app != nullptr ? app->SkinFolder() : std::u16string()) + u"Dialog_AddProFile.skn");
    // Asked again after the dialog, so the answer reflects what was saved in it.
    return IsUnsavedSetting();
  }
  ShowEffectMessageBox(m_panel, u"ml_PanelProfile_HasTheSameSettingInProfileList", u"ml_DialogMsgBox_Warning", 48);
  return 0;
}

CUIDialog* CPanelProfileHandler::MakeDialog(const std::u16string& markupPath) {
  CWnd* host = m_panel != nullptr ? m_panel->GetHostWnd() : nullptr;
  // The caller owns the dialog and deletes it. It is given the names of the user's profiles for
  // the current endpoint.
  auto* dialog = new CUIDialog(kProfileDialogTemplate, host);
  dialog->SetMarkupPath(markupPath);
  std::vector<std::u16string> names;
  CollectUserProfiles(names, 1);
  dialog->SetNameList(std::move(names));
  return dialog;
}

INT_PTR CPanelProfileHandler::RunDialog(CUIDialog& dialog) { return dialog.DoModal(); }

void CPanelProfileHandler::ShowAddDialog(const std::u16string& markupPath) {
  CUIDialog* dialog = MakeDialog(markupPath);
  CxSkinCtrl* list = nullptr;
  // The list is looked up after the modal loop has ended, not before, and the result counts only
  // if it is still there.
  if (RunDialog(*dialog) == IDYES && (list = FindList()) != nullptr) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->RefreshVirtualHandlers();
    CPanelShell* app = ThePanelShell();
    const std::u16string name = dialog->GetParam(u"AddingFile");
    // The entry's path is rebuilt from the dialog's name parameter: the data folder, Profile, the
    // playback endpoint's name, then the name with .skn.
    const std::u16string entry =
        (app != nullptr ? app->DataFolder() : std::u16string()) + u"Profile\\" + PanelRenderWord() + u"\\" + name +
        u".skn";
    const std::u16string settings = ProfileCompanionPath(entry);
    const std::u16string key = ProfileKeyFromPath(entry, false);
    auto existing = m_buttons.find(key);
    if (existing == m_buttons.end()) {
      RECT client{0, 0, 0, 0};
      list->GetClientRect(&client);
      if (CxSkinCtrl* button = LoadEntry(list, entry, client)) {
        button->SetName(key);
        m_buttons.emplace(key, button);
        m_currentProfile = key;
        // Read before Refresh, because PlaceEntry hides an entry that has no profile record.
        ReadProfileCompanion(settings, 0);
        Refresh();
        // The key must be in the order before the sync, which searches the order for the current
        // profile.
        UpdateProfileOrder(key, 0);
        SyncProfileCountToDevice();
      }
    } else {
      // Saving under an existing name keeps the control and its place; its tips take the new
      // description and the settings are read again.
      if (CxSkinCtrl* button = existing->second) {
        const std::u16string description = dialog->GetParam(u"DescriptionName");
        button->SetToolTip(description);
        if (auto* skinButton = dynamic_cast<IxSkinButton*>(button)) skinButton->SetCheckedToolTip(description);
      }
      m_currentProfile = key;
      ReadProfileCompanion(settings, 0);
      Refresh();
    }
  }
  delete dialog;
}

int CPanelProfileHandler::DeleteProfiles() {
  std::vector<std::u16string> keys;
  CollectUserProfiles(keys, 1);
  if (!keys.empty()) {
    CPanelShell* app = ThePanelShell();
    ShowDeleteDialog((app != nullptr ? app->SkinFolder() : std::u16string()) + u"Dialog_DelProFile.skn");
  }
  return 0;
}

void CPanelProfileHandler::ShowDeleteDialog(const std::u16string& markupPath) {
  CUIDialog* dialog = MakeDialog(markupPath);
  // The result is not looked at: the DeletingFileCount parameter tells what was deleted, and with
  // none the loop below does not run.
  RunDialog(*dialog);
  if (FindList() != nullptr) {
    const std::u16string countText = dialog->GetParam(u"DeletingFileCount");
    int count = 0;
    for (char16_t c : countText) {
      if (c < u'0' || c > u'9') break;
      // Digits stop being added once the count has six of them, so a long text cannot overflow the
      // int. Empty text gives 0.
      if (count < 100000) count = count * 10 + (c - u'0');
    }
    for (int i = 0; i < count; ++i) {
      // The deleted paths are parameters named by their number: "0", "1" and so on.
      const std::u16string path = dialog->GetParam(FormatString(u"%d", i));
      const std::u16string key = ProfileKeyFromPath(path, false);
      if (key.empty()) continue;
      if (CxSkinCtrl* control = FindControl(key)) {
        // Detached from its parent before it is deleted, so the parent keeps no pointer to a dead
        // control.
        if (CLayerWnd* parent = control->GetParent()) parent->RemoveChild(control);
        control->DestroyChildren();
        delete control;
      }
      // The key is then dropped from the button map, the order and the records, so that Refresh
      // meets no trace of it.
      m_buttons.erase(key);
      UpdateProfileOrder(key, 1);
      m_profiles.erase(key);
      if (m_currentProfile == key) m_currentProfile = kUserDefinedProfileName;
    }
    Refresh();
    SyncProfileCountToDevice();
    if (m_panel != nullptr) m_panel->Invalidate(0);
  }
  dialog->ClearParams();
  delete dialog;
}

void CPanelProfileHandler::CollectUserProfiles(std::vector<std::u16string>& out, int endpointFilter) {
  // Without the filter the mask is not tested, and the user's profiles of every endpoint are
  // collected.
  const INT32 bit = endpointFilter ? DefaultEndpointBit() : 0;
  for (const auto& [key, record] : m_profiles) {
    if (IsBuiltInProfileKey(key) || record == nullptr) continue;
    if (endpointFilter && (record->endpointMask & bit) == 0) continue;
    out.push_back(key);
  }
}

// ---- The device's profile control ------------------------------------------------------

void CPanelProfileHandler::UpdateProfileOrder(const std::u16string& key, int remove) {
  // The order is kept sorted, and this is where the key belongs: B added to A, C goes in at index
  // 1. The position stays valid below, since the duplicate search changes nothing.
  auto at = std::lower_bound(m_profileOrder.begin(), m_profileOrder.end(), key);
  if (remove) {
    for (auto it = m_profileOrder.begin(); it != m_profileOrder.end(); ++it) {
      if (*it == key) {
        m_profileOrder.erase(it);
        break;
      }
    }
    return;
  }
  if (std::find(m_profileOrder.begin(), m_profileOrder.end(), key) != m_profileOrder.end()) return;
  m_profileOrder.insert(at, key);
}

void CPanelProfileHandler::SyncProfileCountToDevice() {
  m_profileCount = static_cast<int>(m_profileOrder.size());
  for (std::size_t i = 0; i < m_profileOrder.size(); ++i) {
    if (m_profileOrder[i] == m_currentProfile) {
      // The device counts from 1: with the order A, B, C and B current, it gets count 3 and index
      // 2.
      m_profileIndex = static_cast<int>(i) + 1;
      break;
    }
  }
  IDriverInstance* driver = PanelDriver();
  if (driver == nullptr) return;
  driver->SetProfileCount(m_profileCount);
  driver->SetCurrentProfileIndex(m_profileIndex);
  driver->SyncHidFeature(kProfileHidFeature, 1);
}

void CPanelProfileHandler::SyncWithDeviceProfile() {
  IDriverInstance* driver = PanelDriver();
  // A differing count means that the device's index refers to another list, so it is ignored.
  if (driver == nullptr || driver->GetProfileCount() != m_profileCount) return;
  const int index = driver->GetCurrentProfileIndex();
  // The member holds the 1-based index the device sees, as SyncProfileCountToDevice
  // sends it.
  m_profileIndex = index;
  const int i = index - 1;
  // Index 0 from the device becomes -1 here and applies nothing.
  if (i >= 0 && i < m_profileCount && i < static_cast<int>(m_profileOrder.size())) ApplyProfile(m_profileOrder[i]);
}

// ---- Changed-property poll ---------------------------------------------------------------

int CPanelProfileHandler::FindChangedProperty(std::u16string& key) {
  IDriverInstance* driver = PanelDriver();
  if (driver == nullptr) return 0;
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
    // Rows without the stored flag are left out of the comparison.
    if ((row.flags & kPropertyFlagStored) == 0) continue;
    for (INT32 bit : kProfileMaskVisitOrder) {
      if ((row.deviceMask & bit) == 0) continue;
      const int type = MaskToEndpointType(bit);
      const std::u16string word = driver->EndpointNameFromType(type);
      const std::u16string feature = word + row.group;
      if (!driver->IsFeatureSupported(feature.c_str())) continue;
      int valueType = 0, size = 0;
      KindEncoding(row.kind, &valueType, &size);
      INT32 device = 0, cached = 0;
      void* deviceBuffer = &device;
      void* cachedBuffer = &cached;
      driver->GetPropertyByType(type, row.name, &deviceBuffer, valueType, size, nullptr, 0, 0, 0, 0);
      // The same read as above except for the last argument, which asks for the cached value
      // instead of the device's.
      driver->GetPropertyByType(type, row.name, &cachedBuffer, valueType, size, nullptr, 0, 0, 0, 1);
      bool differs;
      if (row.kind == kPropertyKindShort) {
        // A short fills two of the four bytes, so just those are compared.
        differs = static_cast<UINT16>(device) != static_cast<UINT16>(cached);
      } else if (row.kind == kPropertyKindFloat) {
        float a, b;
        std::memcpy(&a, &device, 4);
        std::memcpy(&b, &cached, 4);
        // Differences below 0.03 count as unchanged: 0.50 against 0.52 is equal, against 0.54 is
        // not. The negated form makes a NaN count as changed.
        differs = !(static_cast<double>(std::fabs(a - b)) < static_cast<double>(0.03f));
      } else {
        differs = device != cached;
      }
      if (differs) {
        // The first difference ends the search; the key joins endpoint and property with a dot.
        key = word + u"." + row.name;
        return 1;
      }
    }
  }
  return 0;
}

void CPanelProfileHandler::ClearCurrentProfile() { m_currentProfile.clear(); }

void CPanelProfileHandler::Reload() {
  ClearCurrentProfile();
  // Lays the strip out again from what is loaded; the files are read here only if the first load
  // is still waiting.
  Refresh();
}
