/*
 * Loads the stored settings into the dialog's controls and into members holding the pending
 * choices, and writes them back once confirmed. Refresh does the loading; each later edit sets
 * m_changed, which enables Apply and decides whether OK commits and whether Cancel or OnClose
 * restores the transparency. Check box choices wait in members and the language choice waits in
 * its combo box, until Commit moves them into the settings object and saves it. The slider instead
 * changes the main window and the settings object at once, so two members keep the values to go
 * back to.
 */
#include "AppSettingHandler.h"

#include <afxwin.h>

#include "LanguageTags.h"
#include "LayerWnd.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "MessageDialogHandlers.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinSlider.h"

namespace {

CSettings* AppSettings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

// Null when there is no shell or the main dialog is of another type, so callers test the result
// before using it.
CxSkinDialog* MainSkinDialog() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? dynamic_cast<CxSkinDialog*>(app->MainDialog()) : nullptr;
}

IMainHandler* MainWindowHandler(CxSkinDialog* dialog) {
  return dialog != nullptr ? dynamic_cast<IMainHandler*>(dialog->GetHandler()) : nullptr;
}

// The stretch from 2 upward, shared by the slider's notice and Apply.
int StretchPercent(double c) {
  if (c > 1.1) return static_cast<int>(c * 70 / 9.0);
  return static_cast<int>(c);
}

}  // namespace

int TransparencyPercentOfPosition(float position) {
  const double c = 10.0 - position;
  // The test takes the whole part of c, but the stretch keeps its fraction: position 7.5 gives c =
  // 2.5 and 2.5 * 70 / 9, cut to 19, while 8.5 gives c = 1.5, whose whole part 1 skips the stretch
  // and returns 1.
  if (static_cast<int>(c) > 1.1) return StretchPercent(c);
  return static_cast<int>(c);
}

float PositionOfTransparencyPercent(int percent) {
  // The quotient is cut before the subtraction: percent 10 gives 90 / 70 = 1.28, cut to 1, so
  // position 8, which the other mapping turns into 15. Percent 0 gives 9, so position 10 does not
  // come back from it.
  return static_cast<float>(9 - static_cast<int>(percent * 9 / 70.0));
}

int CAppSettingHandler::IsControlEnabled(const std::u16string& name) {
  if (name == u"Apply") return m_changed != 0 ? 1 : 0;
  return 1;
}

// Reads m_changed through IsControlEnabled, so it has to run after the flag is set or cleared.
void CAppSettingHandler::UpdateApplyButton() {
  if (CxSkinCtrl* apply = FindControl(u"Apply")) apply->SetEnabled(IsControlEnabled(u"Apply"), 1);
}

void CAppSettingHandler::ShowCheck(const char16_t* name, int on) {
  if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(name))) button->SetPowerState(on ? 1 : 0, 1);
}

void CAppSettingHandler::FillFixedList(const char16_t* name, const std::u16string& text) {
  auto* combo = dynamic_cast<CxSkinComboBox*>(FindControl(name));
  if (combo == nullptr) return;
  // Only an empty box gets the item, so a repeated Refresh does not add it twice.
  if (combo->GetCount() == 0) {
    const int index = combo->AddString(text);
    if (index >= 0) combo->SetItemName(index, text);
  }
  combo->SetCurSel(0, 1);
  combo->SetEnabled(0, 1);
}

void CAppSettingHandler::FillAudioDeviceList() {
  CSettings* settings = AppSettings();
  FillFixedList(u"AudioDevice", settings != nullptr ? settings->m_audioDevice : std::u16string());
}

void CAppSettingHandler::FillSkinList() {
  CSettings* settings = AppSettings();
  FillFixedList(u"Skin", settings != nullptr ? settings->m_skin : std::u16string());
}

void CAppSettingHandler::FillLanguageList() {
  auto* combo = dynamic_cast<CxSkinComboBox*>(FindControl(u"MultiLanguage"));
  CPanelShell* app = ThePanelShell();
  // A list already filled is left alone, which also keeps a selection the user has made but not
  // yet applied.
  if (combo == nullptr || app == nullptr || combo->GetCount() != 0) return;
  int current = -1;
  for (const auto& tag : kLanguageTags) {
    const std::u16string text = app->GetString(tag);
    if (text.empty()) continue;
    const int index = combo->AddString(text);
    if (index < 0) continue;
    // The item shows the translated text but carries the tag as its name, which is how
    // ApplyLanguage gets from the selection back to a tag.
    combo->SetItemName(index, tag);
    if (m_languageTag == tag) current = index;
  }
  if (current >= 0) combo->SetCurSel(current, 1);
}

void CAppSettingHandler::Refresh() {
  CSettings* settings = AppSettings();
  if (settings == nullptr) return;
  UpdateApplyButton();
  FillAudioDeviceList();
  if (FindControl(u"SystemTray") != nullptr) {
    m_trayChoice = settings->m_systemTray;
    ShowCheck(u"SystemTray", m_trayChoice);
  }
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"UITransparent"))) {
    // The window takes the value held to 0..100; Cancel gives the settings back what
    // they held, out of range or not.
    m_foundTransparency = settings->m_transparency;
    m_committedTransparency = settings->Transparency();
    slider->SetPos(PositionOfTransparencyPercent(m_committedTransparency), 1);
  }
  if (FindControl(u"MultiLanguage") != nullptr) {
    // Has to precede FillLanguageList, which compares each tag with this member to preselect the
    // current language.
    m_languageTag = settings->m_language;
    FillLanguageList();
  }
  FillSkinList();
  if (FindControl(u"DisableWelcomeMsg") != nullptr) {
    // The check box means the opposite of the setting: a stored 0 shows as checked. Commit inverts
    // it back.
    m_noWelcomeChoice = settings->m_welcomeMsg == 0 ? 1 : 0;
    ShowCheck(u"DisableWelcomeMsg", m_noWelcomeChoice);
  }
  if (FindControl(u"VolumeOSD") != nullptr) {
    m_osdChoice = settings->m_volumeOsd;
    ShowCheck(u"VolumeOSD", m_osdChoice);
  }
}

int CAppSettingHandler::OnComboBoxSelect(const std::u16string&, int) {
  m_changed = 1;
  UpdateApplyButton();
  return 1;
}

int CAppSettingHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  m_changed = 1;
  UpdateApplyButton();
  if (name != u"UITransparent") return 0;
  const int percent = TransparencyPercentOfPosition(position);
  if (CxSkinDialog* main = MainSkinDialog()) main->SetTransparency(percent, TRUE);
  // Changes the setting in memory only; Commit's Save stores it.
  if (CSettings* settings = AppSettings()) settings->m_transparency = percent;
  return 1;
}

void CAppSettingHandler::RestoreTransparency() {
  // The two values can differ: with 150 stored, the window returns to the held 100 and the setting
  // to 150.
  if (CxSkinDialog* main = MainSkinDialog()) main->SetTransparency(m_committedTransparency, TRUE);
  if (CSettings* settings = AppSettings()) settings->m_transparency = m_foundTransparency;
}

void CAppSettingHandler::OnClose() {
  if (m_changed) RestoreTransparency();
}

int CAppSettingHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnWinClose" || name == u"Cancel") {
    if (m_changed) RestoreTransparency();
    EndPanelDialog(m_panel, IDCANCEL);
  } else if (name == u"OK") {
    if (m_changed) Commit();
    EndPanelDialog(m_panel, IDOK);
  } else if (name == u"Apply") {
    m_changed = 0;
    UpdateApplyButton();
    Commit();
    if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"UITransparent"))) {
      // Apply recomputes from the whole position, as the dialog always did.
      m_committedTransparency = StretchPercent(10 - static_cast<int>(slider->GetPos()));
      // From here a later Cancel goes back to the applied value, not to the one Refresh found.
      m_foundTransparency = m_committedTransparency;
    }
  } else if (name == u"SystemTray" || name == u"DisableWelcomeMsg" || name == u"VolumeOSD") {
    // The flag is not compared with the stored state, so toggling a box twice still counts as a
    // waiting change.
    m_changed = 1;
    UpdateApplyButton();
    int& choice = name == u"SystemTray" ? m_trayChoice : name == u"VolumeOSD" ? m_osdChoice : m_noWelcomeChoice;
    choice = choice == 0 ? 1 : 0;
  } else {
    return 0;
  }
  return 1;
}

void CAppSettingHandler::Commit() {
  // Comes first because it puts the language into the settings object, which the Save below then
  // includes.
  ApplyLanguage();
  CSettings* settings = AppSettings();
  if (settings == nullptr) return;
  CPanelShell* app = ThePanelShell();
  if (auto* host = dynamic_cast<ISettingsTrayHost*>(app != nullptr ? app->MainDialog() : nullptr)) {
    settings->SetSystemTray(*host, m_trayChoice);
  } else {
    settings->m_systemTray = m_trayChoice;
  }
  settings->m_welcomeMsg = m_noWelcomeChoice == 0 ? 1 : 0;
  settings->m_volumeOsd = m_osdChoice;
  settings->Save();
}

void CAppSettingHandler::ApplyLanguage() {
  std::u16string tag = m_languageTag;
  if (auto* combo = dynamic_cast<CxSkinComboBox*>(FindControl(u"MultiLanguage"))) {
    const int selected = combo->GetCurSel();
    if (selected >= 0) tag = combo->GetItemName(selected);
  }
  CPanelShell* app = ThePanelShell();
  if (tag != m_languageTag && app != nullptr) {
    CxSkinDialog* main = MainSkinDialog();
    IMainHandler* mainHandler = MainWindowHandler(main);
    CLayerWnd* mainPanel = main;
    // Both panels go back to keys while the language that produced their texts is still loaded;
    // after LoadLanguage the same keys yield the new texts.
    RetranslatePanel(m_panel, 0);
    RetranslatePanel(mainPanel, 0);
    app->LoadLanguage(tag);
    RetranslatePanel(m_panel, 1);
    RetranslatePanel(mainPanel, 1);
    if (mainHandler != nullptr) {
      mainHandler->RefreshDeviceList();
      mainHandler->RefreshStatusPanel();
      mainHandler->ReloadContentPanel();
    }
    if (m_panel != nullptr) m_panel->Invalidate(1);
    if (mainPanel != nullptr) mainPanel->Invalidate(1);
    m_languageTag = tag;
  }
  if (CSettings* settings = AppSettings()) settings->m_language = m_languageTag;
}
