// The application-settings dialog ("Dialog_AppSetting"): the interface language,
// the main window's transparency, the tray icon, the welcome dialog and the
// on-screen volume display, with the audio device and skin shown read-only.
//
// Choices wait for OK or Apply, except the transparency, which the main window takes
// while the slider moves and gets back on Cancel (or when the main dialog closes the
// dialog from outside). The slider's positions 0 to 10 map to percents of
// transparency of the main window; the two mappings are not each other's inverse.
#pragma once

#include <string>

#include "BaseHandler.h"

// The slider position's percent of transparency: c = trunc(10 - p), stretched by 70/9
// from 2 upward. Positions 0 to 10 give 77, 70, 62, 54, 46, 38, 31, 23, 15, 1, 0.
int TransparencyPercentOfPosition(float position);
// The percent's slider position: 9 - trunc(percent * 9 / 70).
float PositionOfTransparencyPercent(int percent);

class CAppSettingHandler : public CBaseHandler {
 public:
  CAppSettingHandler() { m_name = u"AppSettingHandler"; }

  void Refresh() override;
  void OnClose() override;
  // "Apply" is enabled exactly while a change waits; everything else answers 1.
  int IsControlEnabled(const std::u16string& name) override;
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  int OnSliderChanged(const std::u16string& name, float position, int dragging) override;

  // The selected language, when it differs from the one in force: both panels turned
  // back into keys, the language loaded, both turned into texts again, the main
  // window's lists and page renewed. The setting "MultiLanguage" is written always.
  void ApplyLanguage();
  void FillLanguageList();
  void FillAudioDeviceList();
  void FillSkinList();
  void UpdateApplyButton();

  int m_changed = 0;
  int m_committedTransparency = 10;  // what the main window shows when the dialog closes
  int m_foundTransparency = 10;      // "UITransparent" as the dialog found it, for Cancel
  std::u16string m_languageTag = u"zh-CN";
  int m_trayChoice = 1;
  int m_noWelcomeChoice = 1;
  int m_osdChoice = 0;

 private:
  // The language, tray, welcome and OSD choices into the settings, saved.
  void Commit();
  // The main window back at the committed transparency.
  void RestoreTransparency();
  // One read-only combo box holding `text` as its only item.
  void FillFixedList(const char16_t* name, const std::u16string& text);
  void ShowCheck(const char16_t* name, int on);
};
