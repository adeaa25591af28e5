// The application-settings dialog of the default skin over the running main window:
// the two transparency mappings, the live transparency and its undoing, the pending
// switches committed by OK and Apply, and a language switch that retranslates both
// windows and renews the main window's lists and page.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "AppSettingHandler.h"
#include "MainWindowFixture.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SystemTray.h"

namespace main_window {
namespace {

TEST(TransparencyMappings, PositionsToPercentsAndBack) {
  const int percents[] = {77, 70, 62, 54, 46, 38, 31, 23, 15, 1, 0};
  for (int p = 0; p <= 10; ++p) EXPECT_EQ(TransparencyPercentOfPosition(static_cast<float>(p)), percents[p]) << p;
  // The way back is not the inverse: 70 and 77 both show at 0, the default 1 at 9.
  const struct {
    int percent;
    float position;
  } back[] = {{70, 0.f}, {77, 0.f}, {15, 8.f}, {1, 9.f}, {0, 9.f}, {62, 2.f}};
  for (const auto& c : back) EXPECT_EQ(PositionOfTransparencyPercent(c.percent), c.position) << c.percent;
}

class AppSettingTest : public Fixture {
 protected:
  // The dialog over the main window, modeless, so that the test drives it.
  CAppSettingHandler* Open() {
    settingsDialog_ = std::make_unique<CUIDialog>(201, dialog_.get());
    settingsDialog_->SetMarkupPath(u"P:\\Skin\\Lumetra\\Dialog_AppSetting.skn");
    EXPECT_TRUE(settingsDialog_->Create(201, dialog_.get()));
    Pump();
    auto* handler = dynamic_cast<CAppSettingHandler*>(settingsDialog_->GetHandler());
    EXPECT_NE(handler, nullptr) << Ascii(controller_->LastError());
    return handler;
  }
  void TearDown() override {
    if (settingsDialog_ && ::IsWindow(settingsDialog_->GetSafeHwnd())) settingsDialog_->DestroyWindow();
    Pump();
    settingsDialog_.reset();
    Fixture::TearDown();
  }
  template <class Control>
  Control* In(const char16_t* name) {
    return dynamic_cast<Control*>(Find(settingsDialog_.get(), name));
  }
  static CLayerWnd* Find(CLayerWnd* element, const std::u16string& name) {
    for (CLayerWnd* child = element->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      if (auto* control = dynamic_cast<CxSkinCtrl*>(child); control != nullptr && control->GetName() == name) return child;
      if (CLayerWnd* found = Find(child, name)) return found;
    }
    return nullptr;
  }
  BYTE MainAlpha() {
    Pump();
    return gt::LayeredImageOf(dialog_->GetSafeHwnd()).constantAlpha;
  }
  // The width of what is drawn inside `r` (window coordinates) over the colour at its
  // top-left corner: the columns holding a pixel that differs from it.
  static int InkWidth(const gt::LayeredImage& image, RECT r) {
    if (!image.valid || r.left < 0 || r.top < 0 || r.right > image.width || r.bottom > image.height) return -1;
    const uint32_t ground = image.pixels[r.top * image.width + r.left];
    int first = -1, last = -1;
    for (int x = r.left; x < r.right; ++x) {
      for (int y = r.top; y < r.bottom; ++y) {
        const uint32_t p = image.pixels[y * image.width + x];
        int diff = 0;
        for (int shift = 0; shift < 24; shift += 8) diff += std::abs(int((p >> shift) & 0xFF) - int((ground >> shift) & 0xFF));
        if (diff > 96) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return first < 0 ? 0 : last - first + 1;
  }
  // What the settings file holds now.
  std::unique_ptr<CSettings> Stored() { return std::make_unique<CSettings>(u"M:\\"); }
  std::unique_ptr<CUIDialog> settingsDialog_;
};

TEST_F(AppSettingTest, OpeningShowsTheSettingsWithFixedDeviceAndSkinLists) {
  Start();
  settings_->m_transparency = 15;
  settings_->m_audioDevice = u"";
  settings_->m_welcomeMsg = 0;
  settings_->m_volumeOsd = 1;
  CAppSettingHandler* handler = Open();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(In<CxSkinSlider>(u"UITransparent")->GetPos(), 8.f);
  EXPECT_EQ(handler->m_committedTransparency, 15);
  for (const char16_t* name : {u"AudioDevice", u"Skin"}) {
    auto* combo = In<CxSkinComboBox>(name);
    EXPECT_EQ(combo->GetCount(), 1) << Ascii(name);
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_FALSE(combo->IsEnabled(0));
  }
  EXPECT_EQ(Ascii(In<CxSkinComboBox>(u"Skin")->GetItemName(0)), "Lumetra");
  EXPECT_EQ(In<CxSkinButton>(u"SystemTray")->GetPowerState(), 1);
  EXPECT_EQ(In<CxSkinButton>(u"DisableWelcomeMsg")->GetPowerState(), 1);
  EXPECT_EQ(In<CxSkinButton>(u"VolumeOSD")->GetPowerState(), 1);
  EXPECT_FALSE(In<CxSkinCtrl>(u"Apply")->IsEnabled(0));
  // Both languages of the program folder, the one in force selected.
  auto* languages = In<CxSkinComboBox>(u"MultiLanguage");
  ASSERT_EQ(languages->GetCount(), 2);
  EXPECT_EQ(Ascii(languages->GetItemName(0)), "de-DE");
  EXPECT_EQ(Ascii(languages->GetItemName(1)), "en-US");
  EXPECT_EQ(languages->GetCurSel(), 1);
}

TEST_F(AppSettingTest, CancelAfterADragRestoresTheExactAlphaAndApplyCommitsTheSlider) {
  Start();
  settings_->m_transparency = 15;
  dialog_->SetTransparency(15, TRUE);
  const BYTE opened = MainAlpha();
  CAppSettingHandler* handler = Open();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->OnSliderChanged(u"UITransparent", 2.f, 1), 1);
  EXPECT_EQ(settings_->m_transparency, 62);
  EXPECT_NE(MainAlpha(), opened);
  EXPECT_TRUE(In<CxSkinCtrl>(u"Apply")->IsEnabled(0));
  EXPECT_EQ(handler->OnButtonClick(u"Cancel"), 1);
  EXPECT_EQ(MainAlpha(), opened);
  EXPECT_EQ(settings_->m_transparency, 15);

  // A stored value outside 0..100: the window shows it held to the range, and after a
  // drag Cancel gives the window that and the settings what they held.
  for (const int stored : {-50, 150}) {
    SCOPED_TRACE(stored);
    settings_->m_transparency = stored;
    dialog_->SetTransparency(settings_->Transparency(), TRUE);
    const BYTE held = MainAlpha();
    handler = Open();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->m_committedTransparency, std::clamp(stored, 0, 100));
    handler->OnSliderChanged(u"UITransparent", 2.f, 1);
    EXPECT_EQ(handler->OnButtonClick(u"Cancel"), 1);
    EXPECT_EQ(dialog_->GetTransparency(), std::clamp(stored, 0, 100));
    EXPECT_EQ(MainAlpha(), held);
    EXPECT_EQ(settings_->m_transparency, stored);
    settingsDialog_->DestroyWindow();
    Pump();
  }
  settings_->m_transparency = 15;

  // Apply takes the slider's whole position as the new value to come back to.
  const struct {
    float position;
    int committed;
  } applies[] = {{9.f, 1}, {8.f, 15}, {0.f, 77}, {8.6f, 15}};
  for (const auto& c : applies) {
    handler = Open();
    ASSERT_NE(handler, nullptr);
    In<CxSkinSlider>(u"UITransparent")->SetPos(c.position, 0);
    handler->OnSliderChanged(u"UITransparent", c.position, 0);
    handler->OnButtonClick(u"Apply");
    EXPECT_EQ(handler->m_committedTransparency, c.committed) << c.position;
    EXPECT_FALSE(In<CxSkinCtrl>(u"Apply")->IsEnabled(0));
    handler->OnSliderChanged(u"UITransparent", 5.f, 1);
    handler->OnButtonClick(u"BtnWinClose");
    EXPECT_EQ(settings_->m_transparency, c.committed) << c.position;
    EXPECT_EQ(dialog_->GetTransparency(), c.committed) << c.position;
    settingsDialog_->DestroyWindow();
    Pump();
  }

  // Closed from outside with a drag pending: the committed value comes back too.
  settings_->m_transparency = 15;
  handler = Open();
  handler->OnSliderChanged(u"UITransparent", 0.f, 1);
  handler->OnClose();
  EXPECT_EQ(settings_->m_transparency, 15);
}

TEST_F(AppSettingTest, SwitchesWaitForOkWhichSavesOnlyAfterAChange) {
  Start();
  ASSERT_NE(dialog_->GetTray(), nullptr);
  // OK without a change writes nothing, not even what memory holds.
  settings_->m_volumeOsd = 1;
  CAppSettingHandler* handler = Open();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->OnButtonClick(u"OK"), 1);
  EXPECT_EQ(Stored()->m_volumeOsd, 0);

  // The tray switched twice: the icon stays as it was, but the file is saved.
  settingsDialog_->DestroyWindow();
  Pump();
  settings_->m_volumeOsd = 0;
  settings_->m_welcomeMsg = 1;
  handler = Open();
  ASSERT_EQ(t::TrayIcons().size(), 1u);
  handler->OnButtonClick(u"SystemTray");
  handler->OnButtonClick(u"SystemTray");
  handler->OnButtonClick(u"VolumeOSD");
  handler->OnButtonClick(u"DisableWelcomeMsg");
  EXPECT_EQ(settings_->m_volumeOsd, 0);  // pending until OK
  EXPECT_EQ(handler->OnButtonClick(u"OK"), 1);
  EXPECT_EQ(t::TrayIcons().size(), 1u);
  EXPECT_EQ(dialog_->GetTray()->IsHidden(), 0);
  std::unique_ptr<CSettings> stored = Stored();
  EXPECT_EQ(stored->m_systemTray, 1);
  EXPECT_EQ(stored->m_volumeOsd, 1);
  EXPECT_EQ(stored->m_welcomeMsg, 0);
  EXPECT_EQ(Ascii(stored->m_language), "en-US");
  EXPECT_EQ(handler->OnButtonClick(u"Title"), 0);

  // The tray switched off for good hides the icon.
  settingsDialog_->DestroyWindow();
  Pump();
  handler = Open();
  handler->OnButtonClick(u"SystemTray");
  handler->OnButtonClick(u"Apply");
  EXPECT_TRUE(t::TrayIcons().empty());
  EXPECT_EQ(dialog_->GetTray()->IsHidden(), 1);
  EXPECT_EQ(Stored()->m_systemTray, 0);
}

TEST_F(AppSettingTest, ALanguageSwitchRetranslatesBothWindowsAndRenewsTheMainWindow) {
  Start();
  CAppSettingHandler* handler = Open();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(Ascii(Ctl<CxSkinCtrl>(u"MainTitle")->GetText()), "Varen HD Audio");
  EXPECT_EQ(Ascii(In<CxSkinCtrl>(u"Title")->GetText()), "Settings");

  // The same language again reloads nothing, but is written.
  DeviceList()->calls.clear();
  handler->OnComboBoxSelect(u"MultiLanguage", 1);
  handler->OnButtonClick(u"Apply");
  EXPECT_EQ(DeviceList()->calls, std::vector<std::u16string>{});
  EXPECT_EQ(Ascii(Stored()->m_language), "en-US");

  // The width of the title's text, by the pushed pixels.
  const auto inked = [this](const char16_t* name) {
    RECT r;
    In<CxSkinCtrl>(name)->GetRectInRoot(&r);
    return InkWidth(gt::LayeredImageOf(settingsDialog_->GetSafeHwnd()), r);
  };
  const int titleBefore = inked(u"Title");
  ASSERT_GT(titleBefore, 0);

  auto* languages = In<CxSkinComboBox>(u"MultiLanguage");
  languages->SetCurSel(0, 0);
  handler->OnComboBoxSelect(u"MultiLanguage", 0);
  handler->OnButtonClick(u"OK");
  Pump();
  // "Einstellungen" is drawn, wider than "Settings" was.
  EXPECT_GT(inked(u"Title"), titleBefore);
  EXPECT_EQ(app_->GetString(u"ml_Main_Title"), u"Varen HD-Audio-Steuerung");
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"MainTitle")->GetText(), u"Varen HD-Audio-Steuerung");
  EXPECT_EQ(In<CxSkinCtrl>(u"Title")->GetText(), u"Einstellungen");
  EXPECT_EQ(In<CxSkinCtrl>(u"Apply")->GetText(), u"Übernehmen");
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"StatusTitle")->GetText(), app_->GetString(u"ml_Status_Title"));
  EXPECT_NE(std::find(DeviceList()->calls.begin(), DeviceList()->calls.end(), u"UpdateToolTips"), DeviceList()->calls.end());
  EXPECT_EQ(Ascii(Stored()->m_language), "de-DE");
  EXPECT_EQ(Ascii(handler->m_languageTag), "de-DE");
}

}  // namespace
}  // namespace main_window
