/*
 * Keeps a working copy of the equaliser switch and band gains, and moves it between the driver,
 * the page's controls and the map of user presets. ReadState fills the copy from the driver,
 * SetBand and SetEnable write changes back, and UpdateControls and MoveSlidersAndRedraw show the
 * copy without reading the driver, so the members must be current before either runs. The current
 * preset is derived from the gains or set by a choice, and decides whether SaveUserPreset accepts
 * them. The selected user preset is a position in the map's sorted order, which holds only while
 * the list is filled from the map in that order.
 */
#include "EQHandler.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <new>
#include <string_view>

#include "DriverInstance.h"
#include "EQPresetFile.h"
#include "EffectMessageBox.h"
#include "EqualizerBandNames.h"
#include "LayerWnd.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "ReservedNames.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace {

constexpr const char16_t* kEnableProperty = u"Enable_EQ_GFX";
constexpr int kSwitchType = 1;
constexpr int kBandType = 0;

// Whether a selected index lies past the end of a list of `count` items, compared
// unsigned: the stored index comes from setting.ini, and a negative one is as far
// outside the list as one past its end.
bool OutsideList(int index, int count) { return static_cast<unsigned>(index) >= static_cast<unsigned>(count); }
// A band on a built-in row, and two equal sets of bands.
constexpr double kPresetTolerance = 0.05;
constexpr double kSameValueTolerance = 0.03;
constexpr int kMessageIconError = 16;   // MB_ICONERROR
constexpr int kMessageYesNoInfo = 68;   // MB_YESNO | MB_ICONINFORMATION
constexpr int kAnswerYes = 6;           // IDYES

// dB to the driver's whole dB, truncated toward zero; what is no number is 0.
INT32 WholeDb(float dB) {
  // Tested before the cast, since converting NaN or an out-of-range value to an integer is
  // undefined. An infinity also becomes 0 here, while large finite values are clamped below; -3.7
  // becomes -3.
  if (!std::isfinite(dB)) return 0;
  const double t = std::trunc(static_cast<double>(dB));
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<INT32>(t);
}

int WriteInt(const char16_t* name, INT32 value, int type) {
  IDriverInstance* driver = GetDriverInstance();
  // The 4 is the size of an INT32 in bytes. Callers take any result but 0 as a refused write.
  return driver != nullptr ? driver->SetProperty(name, &value, type, 4, nullptr, 0, 0) : kPropertyNoEndpoint;
}

// 0 on success with the value in `out`; `out` unchanged otherwise.
int ReadInt(const char16_t* name, int type, int updateCache, int fromCache, INT32* out) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  // GetProperty takes the address of a buffer pointer, so a local pointer is aimed at the caller's
  // integer.
  void* buffer = out;
  return driver->GetProperty(name, &buffer, type, 4, nullptr, 0, 0, updateCache, fromCache);
}

template <class Face>
Face* Find(const CBaseHandler& handler, const std::u16string& name) {
  // The result is null both when the control is absent and when it is of another class, so callers
  // need a single test.
  return dynamic_cast<Face*>(handler.FindControl(name));
}

bool SameBands(const EqBands& a, const EqBands& b) {
  for (int i = 0; i < kEqBandCount; ++i) {
    // Gains of 3.0 and 3.02 count as equal, 3.0 and 3.04 do not. Written as a negated "less than"
    // so that a NaN gain makes the sets differ.
    if (!(std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])) < kSameValueTolerance)) return false;
  }
  return true;
}

// Strips only the space character, not tabs. Text made of nothing but spaces becomes empty, which
// SaveUserPreset refuses as a name.
std::u16string TrimSpaces(const std::u16string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == u' ') ++begin;
  while (end > begin && text[end - 1] == u' ') --end;
  return text.substr(begin, end - begin);
}

CSettings* Settings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

}  // namespace

// An endpoint class replaces this name in its own constructor body, which runs after this one.
CEQHandler::CEQHandler() { m_name = u"EQHandler"; }

CEQHandler::~CEQHandler() = default;

// ---- Names by handler -------------------------------------------------------------

std::u16string CEQHandler::MessageKey(const char16_t* situation) const {
  // The group for every page not named below, headset and communication speaker included.
  // "SpeakerEQHandler" with "ProfileName_Invalid" gives "ml_SpeakerEQ_ProfileName_Invalid".
  const char16_t* group = u"SPDIFOut";
  if (m_name == u"SpeakerEQHandler" || m_name == u"SpeakerQuarterEQHandler") group = u"Speaker";
  else if (m_name == u"HeadPhoneEQHandler") group = u"HeadPhone";
  return std::u16string(u"ml_") + group + u"EQ_" + situation;
}

const char16_t* CEQHandler::IndexSettingName() const {
  return m_name == u"SpeakerQuarterEQHandler" ? u"QuarterEQIndex" : u"EQIndex";
}

void CEQHandler::StoreSelectedIndex() {
  if (CSettings* settings = Settings()) {
    // Must test the same name as IndexSettingName, or the index would be kept under one page's key
    // and read under another's.
    if (m_name == u"SpeakerQuarterEQHandler") settings->m_quarterEqIndex = m_selectedUserPreset;
    else settings->m_eqIndex = m_selectedUserPreset;
  }
}

void CEQHandler::ShowError(const std::u16string& key) {
  ShowEffectMessageBox(m_panel, key, u"ml_DialogMsgBox_Error", kMessageIconError);
}

// ---- Small steps --------------------------------------------------------------------

void CEQHandler::PushEqualizer() {
  if (IDriverInstance* driver = GetDriverInstance()) driver->SyncHidFeature(1, 1);
}

void CEQHandler::NotifyBand(int band) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kEqBandControls[band].property.c_str(), 0);
}

void CEQHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CEQHandler::MoveSlidersAndRedraw() {
  if (m_panel == nullptr) {
    // Without a panel there is nothing to repaint, but the controls still take the new gains and
    // greying.
    UpdateControls(true, false, false);
    return;
  }
  const BOOL enabled = m_enable != 0 ? TRUE : FALSE;
  // What a slider's own redraw invalidates (its rectangle in its parent), for each
  // one that moved or was greyed or ungreyed; the whole page when another control
  // changed or the sliders have no one parent.
  bool whole = false;
  CLayerWnd* parent = nullptr;
  // UnionRect ignores an empty rectangle, so the first changed slider's rectangle replaces this
  // one instead of being stretched to the origin.
  RECT dirty{0, 0, 0, 0};
  for (int i = 0; i < kEqBandCount; ++i) {
    auto* slider = Find<CxSkinSlider>(*this, kEqBandControls[i].slider);
    if (slider == nullptr) continue;
    const BOOL wasEnabled = slider->IsEnabled(FALSE);
    const bool moved = slider->SetPos(m_bands[i], 0) != 0;
    // The qualified name calls the base class version directly, bypassing any override in
    // CxSkinSlider.
    slider->CxSkinCtrl::SetEnabled(enabled, FALSE);
    if (!moved && slider->IsEnabled(FALSE) == wasEnabled) continue;
    if (parent == nullptr) parent = slider->GetParent();
    // Each rectangle is relative to the slider's parent, so rectangles from different parents
    // cannot be merged and the whole page is repainted instead.
    if (parent == nullptr || slider->GetParent() != parent) whole = true;
    RECT placed;
    slider->GetRect(&placed);
    ::UnionRect(&dirty, &dirty, &placed);
  }
  auto enable = [&](const std::u16string& name) {
    if (CxSkinCtrl* control = FindControl(name)) {
      const BOOL was = control->IsEnabled(FALSE);
      control->SetEnabled(enabled, FALSE);
      if (control->IsEnabled(FALSE) != was) whole = true;
    }
  };
  for (const std::u16string& label : kEqScaleTexts) enable(label);
  enable(u"EQ_Logo");
  // If no slider moved and no control changed its enabled state, "parent" is still null and
  // nothing is repainted.
  if (whole) {
    RedrawPanel();
  } else if (parent != nullptr) {
    parent->InvalidateRect(dirty, 0);
  }
}

int CEQHandler::MatchBuiltInPreset() const {
  for (int p = 0; p < kEqBuiltInPresetCount; ++p) {
    bool match = true;
    for (int i = 0; i < kEqBandCount && match; ++i) {
      // The limit is inclusive and applies to every band: 3.04 fits a row's 3.0, 3.06 does not.
      // The first band that fails ends the row, and the lowest matching row wins.
      match = std::fabs(static_cast<double>(kEqPresetTable[p][i]) - static_cast<double>(m_bands[i])) <=
              kPresetTolerance;
    }
    if (match) return p;
  }
  return kEqUserDefinedPreset;
}

// ---- IEQHandler ---------------------------------------------------------------------

int CEQHandler::SetBand(int band, float dB) {
  // Returns 1 only when the driver took the value. The member keeps the fraction that the driver
  // loses: 2.7 is written as 2 but stays 2.7 here until ReadState replaces it with 2.0.
  if (band < 0 || band >= kEqBandCount) return 0;
  if (WriteInt(kEqBandControls[band].property.c_str(), WholeDb(dB), kBandType) != 0) return 0;
  m_bands[band] = dB;
  return 1;
}

int CEQHandler::SetEnable() {
  const int previous = m_enable;
  m_enable = m_enable == 0 ? 1 : 0;
  if (WriteInt(kEnableProperty, m_enable, kSwitchType) != 0) {
    // The device still holds the old state: keep the flag with it, so the next
    // click writes the inverted state again.
    m_enable = previous;
    return 0;
  }
  // Reads the driver again, so the page shows the switch and gains it now holds. This comes before
  // the notice and the push, so both go out with the members up to date.
  Refresh();
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kEnableProperty, 1);
  PushEqualizer();
  return 1;
}

int CEQHandler::SelectPreset(unsigned preset) {
  // Being unsigned, a negative number passed by a caller wraps to a huge one and is refused by the
  // same test.
  if (preset > 11) return 0;
  m_currentPreset = static_cast<int>(preset);
  for (int i = 0; i < kEqBandCount; ++i) {
    SetBand(i, kEqPresetTable[preset][i]);
    NotifyBand(i);
  }
  // One push after the loop covers all ten bands.
  PushEqualizer();
  MoveSlidersAndRedraw();
  return 0;
}

int CEQHandler::LoadUserPreset(int listIndex) {
  auto* list = Find<CxSkinComboBox>(*this, u"EQProfileList");
  if (list == nullptr) return 0;
  if (list->GetCount() == 0) {
    ShowError(MessageKey(u"ProfileName_LoadError"));
    return 0;
  }
  // Looked up by the item's name, which UpdateControls sets to the map key, not by its position.
  auto found = m_userPresets.find(list->GetItemName(listIndex));
  if (found == m_userPresets.end()) return 0;
  const EqBands values = found->second;
  // When the gains already match within the tolerance, nothing is written, notified or pushed.
  if (!SameBands(values, m_bands)) {
    for (int i = 0; i < kEqBandCount; ++i) {
      SetBand(i, values[i]);
      NotifyBand(i);
      PushEqualizer();
    }
    Refresh();
  }
  // Set after Refresh, because ReadState inside it derives the preset from the gains and could
  // pick a built-in row.
  m_currentPreset = kEqUserDefinedPreset;
  return 0;
}

int CEQHandler::DeleteUserPreset(int listIndex) {
  auto* list = Find<CxSkinComboBox>(*this, u"EQProfileList");
  if (list == nullptr) {
    UpdateControls(false, false, true);
    return 1;
  }
  // Taken before DeleteString, which removes the item that carries the name.
  const std::u16string name = list->GetItemName(listIndex);
  if (name.empty()) {
    ShowError(MessageKey(u"ProfileName_DeleteError"));
    return 0;
  }
  list->DeleteString(listIndex);
  // UpdateControls fills the list only when it is empty, so it is cleared here to be rebuilt from
  // the map.
  list->ResetContent();
  auto found = m_userPresets.find(name);
  if (found == m_userPresets.end()) {
    ShowError(MessageKey(u"ProfileName_DeleteError"));
    return 0;
  }
  m_userPresets.erase(found);
  SaveUserPresets();
  UpdateControls(false, false, true);
  const int count = list->GetCount();
  if (count > 0) {
    if (OutsideList(m_selectedUserPreset, count)) m_selectedUserPreset = count - 1;
    // The preset that takes the deleted one's place is loaded only if user-defined gains are in
    // use; with a built-in preset active the driver's gains stay as they are.
    if (m_currentPreset == kEqUserDefinedPreset) {
      LoadUserPreset(m_selectedUserPreset);
      list->Redraw(0);
    }
  }
  return 1;
}

// The checks run from cheap to interactive: built-in gains, the name, equal gains, then the
// question about an existing name. A refusal with a message returns 0; a save, a missing name box
// and a declined overwrite all return 1.
int CEQHandler::SaveUserPreset() {
  if (m_currentPreset != kEqUserDefinedPreset) {
    ShowError(MessageKey(u"ProfileName_ContentSameAsPreset"));
    return 0;
  }
  auto* box = Find<CxSkinTextBox>(*this, u"EQProfileName");
  if (box == nullptr) return 1;
  const std::u16string name = TrimSpaces(box->GetText());

  CPanelShell* app = ThePanelShell();
  const std::u16string prompt = app != nullptr ? app->GetString(u"ml_SpeakerEQ_ProfileName_Prompt") : u"";
  // The file holds at most 255 code units of a name: a longer one would be written
  // as a record the reader stops at, losing it and every preset after it.
  bool invalid = name.empty() || name == prompt || name.size() > kEqPresetNameMax;
  for (char16_t c : name) invalid = invalid || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos;
  // The names a profile name refuses too: a reserved device name, and a lone
  // surrogate, which no UTF-8 text (a language file, a log) can carry.
  invalid = invalid || IsReservedDeviceName(name) || HasUnpairedSurrogate(name);
  if (invalid) {
    ShowError(MessageKey(u"ProfileName_Invalid"));
    return 0;
  }
  for (int k = 0; k < kEqBuiltInPresetCount; ++k) {
    auto* button = Find<CxSkinCtrl>(*this, kEqPresetButtons[k]);
    // Compared with the text shown on the button, so the names refused depend on the panel's
    // language.
    if (button != nullptr && name == button->GetText()) {
      ShowError(MessageKey(u"ProfileName_NameSameAsPreset"));
      return 0;
    }
  }
  box->SetText(u"", 0);
  box->KillFocus();

  // One set of gains may be stored under one name only. This runs before the name check, so saving
  // unchanged gains under their own name gives this error, not the overwrite question.
  for (const auto& entry : m_userPresets) {
    if (SameBands(entry.second, m_bands)) {
      ShowError(u"ml_PanelProfile_HasTheSameSettingInProfileList");
      return 0;
    }
  }
  auto existing = m_userPresets.find(name);
  if (existing != m_userPresets.end()) {
    if (ShowEffectMessageBox(m_panel, MessageKey(u"HasTheSameUserDefineName"), u"ml_DialogMsgBox_Warning",
                             kMessageYesNoInfo) != kAnswerYes)
      return 1;
    // emplace leaves an existing key untouched, so the old entry has to go before the new gains
    // can be stored.
    m_userPresets.erase(existing);
  }
  EqUserPresetMap::iterator inserted;
  try {
    inserted = m_userPresets.emplace(name, m_bands).first;
  } catch (const std::bad_alloc&) {
    ShowError(MessageKey(u"ProfileName_SaveError"));
    return 0;
  }
  if (auto* list = Find<CxSkinComboBox>(*this, u"EQProfileList")) {
    // The list shows the map in its sorted order, so the position in the map is the list index:
    // "B" saved beside "A" and "C" gets 1.
    m_selectedUserPreset = static_cast<int>(std::distance(m_userPresets.begin(), inserted));
    list->ResetContent();
  }
  UpdateControls(false, false, true);
  RedrawPanel();
  SaveUserPresets();
  return 1;
}

// ---- State --------------------------------------------------------------------------

void CEQHandler::ReadState() {
  INT32 enable = 0;
  // Reads with the update-cache flag, so that PollState later compares the device with the values
  // taken here. Each failed read counts as 0 on its own and does not stop the others.
  if (ReadInt(kEnableProperty, kSwitchType, 1, 0, &enable) != 0) enable = 0;
  m_enable = enable;
  for (int i = 0; i < kEqBandCount; ++i) {
    INT32 band = 0;
    if (ReadInt(kEqBandControls[i].property.c_str(), kBandType, 1, 0, &band) != 0) band = 0;
    m_bands[i] = static_cast<float>(band);
  }
  // Has to follow the loop, since it compares the gains just read.
  m_currentPreset = MatchBuiltInPreset();
}

void CEQHandler::Refresh() {
  ReadState();
  // Set here because UpdateControls does not touch the power switch.
  if (auto* button = Find<CxSkinButton>(*this, u"BtnEnableEQ")) button->SetPowerState(m_enable != 0 ? 1 : 0, 0);
  UpdateControls(true, true, true);
  RedrawPanel();
}

// Each flag selects a group of controls and leaves the others alone; the logo is updated every
// time.
void CEQHandler::UpdateControls(bool sliders, bool presets, bool list) {
  const BOOL enabled = m_enable != 0 ? TRUE : FALSE;
  auto enable = [&](const std::u16string& name) {
    if (CxSkinCtrl* control = FindControl(name)) control->SetEnabled(enabled, FALSE);
  };
  if (sliders) {
    for (int i = 0; i < kEqBandCount; ++i) {
      if (auto* slider = Find<CxSkinSlider>(*this, kEqBandControls[i].slider)) {
        slider->SetPos(m_bands[i], 0);
        slider->CxSkinCtrl::SetEnabled(enabled, FALSE);
      }
    }
    for (const std::u16string& label : kEqScaleTexts) enable(label);
  }
  enable(u"EQ_Logo");
  if (presets) {
    // The upper bound is inclusive: the user-defined button follows the built-in ones and lights
    // when no row matches.
    for (int k = 0; k <= kEqUserDefinedPreset; ++k) {
      if (auto* button = Find<CxSkinButton>(*this, kEqPresetButtons[k])) {
        button->SetPowerState(k == m_currentPreset ? 1 : 0, 0);
        button->SetEnabled(enabled, FALSE);
      }
    }
  }
  if (list) {
    enable(u"BtnSave");
    enable(u"BtnDelete");
    enable(u"EQProfileName");
    enable(u"EQProfileList");
    if (auto* combo = Find<CxSkinComboBox>(*this, u"EQProfileList")) {
      // A filled list is kept as it is, so whoever changes the map must call ResetContent first
      // for the change to appear.
      if (combo->GetCount() == 0) {
        for (const auto& entry : m_userPresets) {
          const int index = combo->AddString(entry.first);
          if (index >= 0) combo->SetItemName(index, entry.first);
        }
      }
      const int count = combo->GetCount();
      // With three items, a stored index of 5 or -1 becomes 2, the last one.
      if (count > 0 && OutsideList(m_selectedUserPreset, count)) m_selectedUserPreset = count - 1;
      if (count <= 0) m_selectedUserPreset = 0;
      combo->SetCurSel(m_selectedUserPreset, 0);
    }
  }
}

int CEQHandler::PollState() {
  INT32 device = 0, cached = 0;
  ReadInt(kEnableProperty, kSwitchType, 0, 0, &device);
  ReadInt(kEnableProperty, kSwitchType, 0, 1, &cached);
  if (device != cached) return 1;
  // With the equaliser off, differences in the bands are not reported.
  if (device == 0) return 0;
  for (const EqBandControl& band : kEqBandControls) {
    // Reset for each band: ReadInt leaves them alone on failure, so two failed reads count as no
    // change.
    INT32 d = 0, c = 0;
    ReadInt(band.property.c_str(), kBandType, 0, 0, &d);
    ReadInt(band.property.c_str(), kBandType, 0, 1, &c);
    if (d != c) return 1;
  }
  return 0;
}

// ---- Listeners ----------------------------------------------------------------------

int CEQHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  int result = 0;
  for (int i = 0; i < kEqBandCount; ++i) {
    if (kEqBandControls[i].slider != name) continue;
    // The unnamed last argument is ignored, so every reported position is written, final or not.
    result = SetBand(i, position);
    // The notice and the push follow a failed write too: the owner and the HID
    // device re-read what the driver holds.
    NotifyBand(i);
    PushEqualizer();
    break;
  }
  // Worked out from the members, so after a refused write it still describes the old gain. Moving
  // a band off a built-in row lights the user-defined button, which is what allows saving.
  m_currentPreset = MatchBuiltInPreset();
  UpdateControls(false, true, false);
  RedrawPanel();
  return result;
}

int CEQHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableEQ") return SetEnable();
  if (name == u"BtnSave") return SaveUserPreset();
  if (name == u"BtnDelete") return DeleteUserPreset(m_selectedUserPreset);
  for (int k = 0; k <= kEqUserDefinedPreset; ++k) {
    if (kEqPresetButtons[k] != name) continue;
    if (k < kEqBuiltInPresetCount) return SelectPreset(static_cast<unsigned>(k));
    const int result = LoadUserPreset(m_selectedUserPreset);
    // LoadUserPreset returns 0 on every path, so the page is read again from the driver even when
    // no preset was found.
    if (result == 0) Refresh();
    return result;
  }
  return 0;
}

int CEQHandler::OnComboBoxSelect(const std::u16string&, int index) {
  // Recorded and stored whether or not the load finds a preset under that item.
  m_selectedUserPreset = index;
  LoadUserPreset(index);
  StoreSelectedIndex();
  return 0;
}

// ---- Start-up -----------------------------------------------------------------------

void CEQHandler::SyncOnStartup(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  INT32 enable = 0;
  void* buffer = &enable;
  if (driver->GetPropertyByType(endpointType, kEnableProperty, &buffer, kSwitchType, 4, nullptr, 0, 0, 1, 0) == 0)
    return;
  // One zero serves the switch and every band; the results are not checked, so a refused write
  // does not stop the rest.
  INT32 zero = 0;
  driver->SetPropertyByType(endpointType, kEnableProperty, &zero, kSwitchType, 4, nullptr, 0, 0);
  for (const EqBandControl& band : kEqBandControls)
    driver->SetPropertyByType(endpointType, band.property.c_str(), &zero, kBandType, 4, nullptr, 0, 0);
}
