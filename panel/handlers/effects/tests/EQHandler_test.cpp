// The equaliser page on the default skin's "apoSpeakerEQ.skn" (and its siblings) over
// the scripted configuration library: what reaches the driver, the owner and the HID
// device, in which order, and what the page's controls show.
#include "EQHandler.h"

#include <gtest/gtest.h>

#include <functional>

#include "EQEndpointHandlers.h"
#include "PageFixture.h"
#include "EqualizerBandNames.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

class EQPage : public PageFixture {
 protected:
  // Bands as the device holds them, the switch on.
  void Hold(const std::array<int, 10>& bands, int enable = 1) {
    dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(enable));
    for (int b = 0; b < 10; ++b) dc::SetValue(speaker_, Band(b + 1), dc::Value::Int(bands[b]));
  }
  CEQHandler* Speaker() {
    CEQHandler* eq = LoadPage<CEQHandler>(u"SpeakerEQ");
    if (eq) eq->Refresh();
    ClearLog();
    return eq;
  }
  int Lit() {  // the one preset button shown on, -1 for none, -2 for more
    int lit = -1;
    for (int k = 0; k < 13; ++k) {
      auto* b = Ctl<CxSkinButton>(kEqPresetButtons[k]);
      if (b && b->GetPowerState()) lit = lit == -1 ? k : -2;
    }
    return lit;
  }
};

TEST_F(EQPage, ASliderWritesTheTruncatedBandThenNoticeThenPushEvenWhenTheWriteFails) {
  CEQHandler* eq = Speaker();
  ASSERT_NE(eq, nullptr);
  ASSERT_EQ(eq->GetName(), u"SpeakerEQHandler");
  const struct {
    const char* name;
    const char16_t* slider;
    float position;
    bool fails;
    int result;
    std::string write;  // what the library was asked
    float kept;
  } cases[] = {
      {"3.9 writes 3", u"Hz30", 3.9f, false, 1, "w EQ_Slider1=3", 3.9f},
      {"-0.5 writes 0", u"Hz30", -0.5f, false, 1, "w EQ_Slider1=0", -0.5f},
      {"-7.9 writes -7", u"Hz16K", -7.9f, false, 1, "w EQ_Slider10=-7", -7.9f},
      {"a failed write keeps the band", u"Hz30", 12.0f, true, 0, "w EQ_Slider1=12", -0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int band = c.slider == std::u16string(u"Hz30") ? 0 : 9;
    dc::SetNameFailure(Band(band + 1), 0, c.fails ? 31 : 0);
    ClearLog();
    EXPECT_EQ(eq->OnSliderChanged(c.slider, c.position, 0), c.result);
    const std::string property = "EQ_Slider" + std::to_string(band + 1);
    Strings expected;
    if (!c.write.empty()) expected.push_back(c.write);
    expected.push_back("n " + property + " 0");
    expected.push_back("h HidLinkEqualizerStatus");
    EXPECT_EQ(Log(), expected);
    EXPECT_FLOAT_EQ(eq->GetBandValue(band), c.kept);
    dc::SetNameFailure(Band(band + 1), 0, 0);
  }
  // The push carries the switch and the bands + 20 as the driver holds them.
  const auto pushes = hl::Calls("HidLinkEqualizerStatus");
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back().args[2], 20 + Device(speaker_, u"EQ_Slider1"));
  EXPECT_EQ(eq->OnSliderChanged(u"NotABand", 4.0f, 1), 0);
}

TEST_F(EQPage, MovingOntoARowLightsItsButtonAndMovingOffLightsUserDefined) {
  // Rock but the last band: user-defined.
  Hold({6, 3, -8, -12, -4, 3, 8, 10, 10, 0});
  CEQHandler* eq = Speaker();
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->GetCurrentPreset(), 12);
  EXPECT_EQ(Lit(), 12);
  const struct {
    float position;
    int preset;
  } moves[] = {{7.04f, 5}, {6.96f, 5}, {7.06f, 12}, {6.94f, 12}, {7.0f, 5}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.position);
    eq->OnSliderChanged(u"Hz16K", m.position, 0);
    EXPECT_EQ(eq->GetCurrentPreset(), m.preset);
    EXPECT_EQ(Lit(), m.preset);
  }
  // The lit look is the on image: the page's pixels differ from the normal look.
  host_->Invalidate(1);
  Pump();
  namespace gt = platform::win32::gdi::test;
  auto on = gt::LayeredImageOf(host_->GetSafeHwnd());
  ASSERT_TRUE(on.valid);
  RECT rock;
  Ctl<CxSkinButton>(u"BtnRock")->GetRectInRoot(&rock);
  RECT jazz;
  Ctl<CxSkinButton>(u"BtnJazz")->GetRectInRoot(&jazz);
  // A pixel near each button's left edge, clear of the caption.
  const uint32_t lit = on.pixels[(rock.top + 3) * on.width + rock.left + 3];
  const uint32_t plain = on.pixels[(jazz.top + 3) * on.width + jazz.left + 3];
  EXPECT_NE(lit, plain);
  eq->OnSliderChanged(u"Hz16K", 3.0f, 0);
  host_->Invalidate(1);
  Pump();
  auto off = gt::LayeredImageOf(host_->GetSafeHwnd());
  EXPECT_EQ(off.pixels[(rock.top + 3) * off.width + rock.left + 3], plain);
}

TEST_F(EQPage, SelectPresetWritesTheRowWithTenNoticesAndOnePush) {
  CEQHandler* eq = Speaker();
  ASSERT_NE(eq, nullptr);
  for (unsigned p : {12u, 13u, 0xFFFFFFFFu}) {
    EXPECT_EQ(eq->SelectPreset(p), 0);
    EXPECT_EQ(Log(), Strings{});
  }
  dc::SetNameFailure(u"EQ_Slider3", 0, 31);
  EXPECT_EQ(eq->OnButtonClick(u"BtnRock"), 0);
  Strings expected;
  const int rock[10] = {6, 3, -8, -12, -4, 3, 8, 10, 10, 7};
  for (int b = 0; b < 10; ++b) {
    expected.push_back("w EQ_Slider" + std::to_string(b + 1) + "=" + std::to_string(rock[b]));
    expected.push_back("n EQ_Slider" + std::to_string(b + 1) + " 0");
  }
  expected.push_back("h HidLinkEqualizerStatus");
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(eq->GetCurrentPreset(), 5);
  EXPECT_FLOAT_EQ(eq->GetBandValue(2), 0.0f);  // the failed band kept its value
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"Hz16K")->GetPos(), 7.0f);
}

// A preset repaints only where sliders moved or changed look; what the window shows
// afterwards is what a repaint of the whole window shows, with the switch on and off,
// after a slider or a scale text was greyed the other way (the preset puts it back).
TEST_F(EQPage, APresetShowsWhatAWholeRepaintShows) {
  namespace gt = platform::win32::gdi::test;
  for (int enable : {1, 0}) {
    SCOPED_TRACE(enable ? "switch on" : "switch off");
    Hold({6, 3, -8, -12, -4, 3, 8, 10, 10, 0}, enable);
    CEQHandler* eq = Speaker();
    ASSERT_NE(eq, nullptr);
    const gt::LayeredImage start = Painted();
    const struct {
      const char* label;
      std::function<void()> before;  // a control greyed the other way, then shown so
      unsigned preset;
      bool changes;  // the window shows something else than before the preset
    } steps[] = {
        {"every slider moves", nullptr, 1, true},
        {"another row", nullptr, 5, true},
        {"the same row again", nullptr, 5, false},
        {"a slider greyed the other way",
         [&] { Ctl<CxSkinCtrl>(u"Hz60")->CxSkinCtrl::SetEnabled(enable ? FALSE : TRUE, FALSE); }, 5, true},
        {"a scale text greyed the other way",
         [&] { Ctl<CxSkinCtrl>(u"Text0")->SetEnabled(enable ? FALSE : TRUE, FALSE); }, 1, true},
    };
    gt::LayeredImage shown = start;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.label);
      if (step.before) {
        step.before();
        shown = Painted();
      }
      eq->SelectPreset(step.preset);
      const gt::LayeredImage after = gt::LayeredImageOf(host_->GetSafeHwnd());
      ASSERT_TRUE(after.valid);
      EXPECT_EQ(after.pixels != shown.pixels, step.changes);
      const gt::LayeredImage whole = Painted();
      EXPECT_TRUE(after.pixels == whole.pixels);
      shown = whole;
    }
    EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"Hz16K")->GetPos(), static_cast<float>(kEqPresetTable[1][9]));
  }
}

TEST_F(EQPage, AFailedSwitchWriteKeepsTheFlagSoTheNextClickWritesTheSameState) {
  CEQHandler* eq = Speaker();
  ASSERT_NE(eq, nullptr);
  ASSERT_EQ(eq->GetEnableFlag(), 0);
  dc::SetNameFailure(u"Enable_EQ_GFX", 0, 31);
  EXPECT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 0);
  EXPECT_EQ(Log(), Strings{"w Enable_EQ_GFX=1"});  // asked, refused: no notice, no push
  ClearLog();
  EXPECT_EQ(eq->GetEnableFlag(), 0);
  dc::SetNameFailure(u"Enable_EQ_GFX", 0, 0);
  EXPECT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_EQ_GFX=1", "n Enable_EQ_GFX 1", "h HidLinkEqualizerStatus"}));
  EXPECT_EQ(Device(speaker_, u"Enable_EQ_GFX"), 1);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableEQ")->GetPowerState(), 1);
  EXPECT_TRUE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"Hz30"))->IsEnabled(FALSE));
}

TEST_F(EQPage, PollStateComparesBandsOnlyWhileTheSwitchIsOn) {
  Hold({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0);
  CEQHandler* eq = Speaker();
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->PollState(), 0);
  dc::SetValue(speaker_, u"EQ_Slider4", dc::Value::Int(-4));
  EXPECT_EQ(eq->PollState(), 0);  // switch off: bands not compared
  dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(1));
  EXPECT_EQ(eq->PollState(), 1);  // the switch itself differs
  eq->Refresh();
  EXPECT_EQ(eq->PollState(), 0);
  dc::SetValue(speaker_, u"EQ_Slider10", dc::Value::Int(0));
  EXPECT_EQ(eq->PollState(), 1);
}

TEST_F(EQPage, TheStartUpSeedWritesZerosOnlyWhenTheSwitchCannotBeRead) {
  CEQHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_EQ_GFX", 31, 0);
  dc::SetValue(headset_, u"EQ_Slider5", dc::Value::Int(9));
  CEQHandler::SyncOnStartup(13);
  Strings expected{"w Enable_EQ_GFX=0"};
  for (int b = 1; b <= 10; ++b) expected.push_back("w EQ_Slider" + std::to_string(b) + "=0");
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Device(headset_, u"EQ_Slider5"), 0);
  EXPECT_EQ(Device(speaker_, u"EQ_Slider5"), 0);
}

TEST_F(EQPage, MembersBeforeTheFirstRefreshAreZeroWithTheUserDefinedPreset) {
  CEQHandler fresh;
  EXPECT_EQ(fresh.GetName(), u"EQHandler");
  EXPECT_EQ(fresh.GetEnableFlag(), 0);
  EXPECT_EQ(fresh.GetCurrentPreset(), 12);
  EXPECT_EQ(fresh.GetSelectedUserPreset(), 0);
  for (int b = 0; b < 10; ++b) EXPECT_EQ(fresh.GetBandValue(b), 0.0f);
}

// ---- User presets -----------------------------------------------------------------

class EQUserPresets : public EQPage {
 protected:
  void SetUp() override {
    EQPage::SetUp();
    Hold({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    eq_ = Speaker();
    ASSERT_NE(eq_, nullptr);
  }
  int Save(const std::u16string& name) {
    Ctl<CxSkinTextBox>(u"EQProfileName")->SetText(name, 0);
    boxes_.clear();
    return eq_->OnButtonClick(u"BtnSave");
  }
  std::u16string Key(const std::u16string& key) { return app_->GetString(key); }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> out;
    for (const auto& e : eq_->GetUserPresets()) out.push_back(e.first);
    return out;
  }
  void Bands(float v) {
    for (int b = 0; b < 10; ++b) eq_->SetBand(b, v + static_cast<float>(b));
    eq_->OnSliderChanged(u"Hz30", v, 0);
  }
  CEQHandler* eq_ = nullptr;
};

TEST_F(EQUserPresets, SavingAName) {
  const std::u16string prompt = Key(u"ml_SpeakerEQ_ProfileName_Prompt");
  ASSERT_FALSE(prompt.empty());
  const std::u16string rock = Key(u"ml_EQ_Rock");
  ASSERT_EQ(Ctl<CxSkinButton>(u"BtnRock")->GetText(), rock);
  const struct {
    const char* label;
    std::u16string typed;
    int result;
    const char16_t* errorKey;  // null: no message
    std::u16string stored;     // the name stored, empty for none
  } cases[] = {
      {"trimmed, inner spaces kept", u"  My  mix ", 1, nullptr, u"My  mix"},
      {"spaces only", u"   ", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"the placeholder", prompt, 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a slash", u"a/b", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a colon", u"a:b", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a bar", u"rock|pop", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      // The names Windows reserves for devices, in any case, with any extension.
      {"CON", u"con", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"NUL with an extension", u"Nul.eq", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"AUX, spaces before the dot", u"AUX  .x", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"PRN", u"PRN", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"COM9", u"com9", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"LPT1", u"LPT1.a.b", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"CONIN$", u"CONIN$", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"CONOUT$", u"conout$.txt", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"COM superscript two", u"COM\u00b2", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"LPT superscript three", u"lpt\u00b3", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"COM0 is a name", u"COM0", 1, nullptr, u"COM0"},
      {"COM superscript four is a name", u"COM\u2074", 1, nullptr, u"COM\u2074"},
      {"a longer name", u"Console", 1, nullptr, u"Console"},
      // Lone surrogates; a pair is one character.
      {"a lone high surrogate", u"a\xD800" u"b", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a lone low surrogate", u"\xDC00x", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a high surrogate at the end", u"end\xD83C", 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
      {"a pair", u"\U0001F3B5 Music", 1, nullptr, u"\U0001F3B5 Music"},
      {"a tab is kept", u"\tx", 1, nullptr, u"\tx"},
      {"a caption", rock, 0, u"ml_SpeakerEQ_ProfileName_NameSameAsPreset", u""},
      {"255 units", std::u16string(255, u'n'), 1, nullptr, std::u16string(255, u'n')},
      {"256 units", std::u16string(256, u'm'), 0, u"ml_SpeakerEQ_ProfileName_Invalid", u""},
  };
  float level = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bands(level += 0.5f);  // new values, so equal bands do not refuse it
    const size_t before = eq_->GetUserPresets().size();
    EXPECT_EQ(Save(c.typed), c.result);
    if (c.errorKey) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, Key(c.errorKey));
      EXPECT_EQ(boxes_[0].caption, Key(u"ml_DialogMsgBox_Error"));
      EXPECT_EQ(boxes_[0].type, 16);
      EXPECT_EQ(eq_->GetUserPresets().size(), before);
    } else {
      EXPECT_TRUE(boxes_.empty());
      ASSERT_EQ(eq_->GetUserPresets().count(c.stored), 1u);
      EXPECT_EQ(Ctl<CxSkinTextBox>(u"EQProfileName")->GetText(), u"");
      auto* list = Ctl<CxSkinComboBox>(u"EQProfileList");
      EXPECT_EQ(list->GetItemName(eq_->GetSelectedUserPreset()), c.stored);
    }
  }
}

TEST_F(EQUserPresets, EqualValuesABuiltInPresetAndTheOverwriteQuestion) {
  Bands(2);
  ASSERT_EQ(Save(u"First"), 1);
  // The same values under another name: refused, and the name box was emptied first.
  EXPECT_EQ(Save(u"Second"), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, Key(u"ml_PanelProfile_HasTheSameSettingInProfileList"));
  EXPECT_EQ(Ctl<CxSkinTextBox>(u"EQProfileName")->GetText(), u"");
  // A built-in preset current: refused before the name is looked at.
  eq_->SelectPreset(3);
  EXPECT_EQ(Save(u"Jazzy"), 0);
  EXPECT_EQ(boxes_[0].text, Key(u"ml_SpeakerEQ_ProfileName_ContentSameAsPreset"));
  // The same name again with new values: the question, answered No, then Yes.
  Bands(5);
  answer_ = IDNO;
  EXPECT_EQ(Save(u"First"), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, Key(u"ml_SpeakerEQ_HasTheSameUserDefineName"));
  EXPECT_EQ(boxes_[0].caption, Key(u"ml_DialogMsgBox_Warning"));
  EXPECT_EQ(boxes_[0].type, 68);
  EXPECT_FLOAT_EQ(eq_->GetUserPresets().at(u"First")[0], 2.0f);
  EXPECT_EQ(Ctl<CxSkinTextBox>(u"EQProfileName")->GetText(), u"");
  answer_ = IDYES;
  EXPECT_EQ(Save(u"First"), 1);
  EXPECT_FLOAT_EQ(eq_->GetUserPresets().at(u"First")[0], 5.0f);
  EXPECT_EQ(eq_->GetUserPresets().size(), 1u);
}

TEST_F(EQUserPresets, DeletingKeepsTheIndexUnlessTheLastGoes) {
  for (auto [name, v] : {std::pair{u"A", 1.5f}, {u"B", 2.5f}, {u"C", 3.5f}, {u"D", 4.5f}}) {
    Bands(v);
    ASSERT_EQ(Save(name), 1);
  }
  auto* list = Ctl<CxSkinComboBox>(u"EQProfileList");
  ASSERT_EQ(list->GetCount(), 4);
  eq_->OnComboBoxSelect(u"EQProfileList", 1);  // B
  EXPECT_EQ(settings_->m_eqIndex, 1);
  EXPECT_EQ(eq_->OnButtonClick(u"BtnDelete"), 1);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"C", u"D"}));
  EXPECT_EQ(eq_->GetSelectedUserPreset(), 1);  // C took B's place
  EXPECT_EQ(list->GetItemName(list->GetCurSel()), u"C");
  eq_->OnComboBoxSelect(u"EQProfileList", 2);  // D, the last
  EXPECT_EQ(eq_->OnButtonClick(u"BtnDelete"), 1);  // the index moves up to the new last
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"C"}));
  EXPECT_EQ(eq_->GetSelectedUserPreset(), 1);
  EXPECT_EQ(list->GetItemName(list->GetCurSel()), u"C");
  EXPECT_EQ(eq_->OnButtonClick(u"BtnDelete"), 1);  // C, the last again
  EXPECT_EQ(eq_->GetSelectedUserPreset(), 0);
  EXPECT_EQ(eq_->OnButtonClick(u"BtnDelete"), 1);  // A, the only one
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(eq_->GetSelectedUserPreset(), 0);
  // Nothing left to delete or load.
  boxes_.clear();
  EXPECT_EQ(eq_->DeleteUserPreset(0), 0);
  EXPECT_EQ(boxes_.at(0).text, Key(u"ml_SpeakerEQ_ProfileName_DeleteError"));
  boxes_.clear();
  EXPECT_EQ(eq_->LoadUserPreset(0), 0);
  EXPECT_EQ(boxes_.at(0).text, Key(u"ml_SpeakerEQ_ProfileName_LoadError"));
}

// The stored index comes from setting.ini and may be anything: one outside the list
// (past its end or negative) selects the last preset once the page shows, and the
// user-defined button applies that one, never an item past the list.
TEST_F(EQUserPresets, AStoredIndexOutsideTheListSelectsTheLastPreset) {
  for (auto [name, v] : {std::pair{u"A", 1.5f}, {u"B", 2.5f}, {u"C", 3.5f}}) {
    Bands(v);
    ASSERT_EQ(Save(name), 1);
  }
  for (int stored : {3, 0x7FFFFFFF, -1, static_cast<int>(0x80000000u)}) {
    SCOPED_TRACE(stored);
    settings_->m_eqIndex = stored;
    CEQHandler* eq = Speaker();
    ASSERT_NE(eq, nullptr);
    auto* list = Ctl<CxSkinComboBox>(u"EQProfileList");
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(eq->GetSelectedUserPreset(), 2);
    EXPECT_EQ(list->GetCurSel(), 2);
    eq->SelectPreset(0);
    boxes_.clear();
    eq->OnButtonClick(u"BtnUserDefine");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(eq->GetCurrentPreset(), 12);
    EXPECT_FLOAT_EQ(eq->GetBandValue(0), 3.0f);  // C's first band, as the driver holds it
  }
}

TEST_F(EQUserPresets, LoadingWritesOnlyWhatDiffersAndSelectionStoresItsSettingsKey) {
  Bands(4);
  ASSERT_EQ(Save(u"Four"), 1);
  ClearLog();
  // Equal within 0.03: nothing written, the preset still user-defined.
  eq_->SelectPreset(11);
  EXPECT_EQ(eq_->GetCurrentPreset(), 11);
  const auto four = eq_->GetUserPresets().find(u"Four");
  ASSERT_NE(four, eq_->GetUserPresets().end()) << "the saved preset";
  const auto saved = four->second;
  for (int b = 0; b < 10; ++b) eq_->SetBand(b, saved[b] + 0.02f);
  ClearLog();
  EXPECT_EQ(eq_->LoadUserPreset(0), 0);
  EXPECT_EQ(Log(), Strings{});
  EXPECT_EQ(eq_->GetCurrentPreset(), 12);
  // 0.04 apart is different: written.
  eq_->SelectPreset(11);
  for (int b = 0; b < 10; ++b) eq_->SetBand(b, saved[b] + (b == 9 ? 0.04f : 0.0f));
  ClearLog();
  EXPECT_EQ(eq_->LoadUserPreset(0), 0);
  const Strings apart = Log();
  EXPECT_EQ(std::count(apart.begin(), apart.end(), "w EQ_Slider10=13"), 1) << "one band 0.04 apart";
  // Different: ten writes, each with its notice and push.
  eq_->SelectPreset(11);
  ClearLog();
  eq_->OnComboBoxSelect(u"EQProfileList", 0);
  const Strings log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "h HidLinkEqualizerStatus"), 10);
  EXPECT_EQ(log.front(), "w EQ_Slider1=4");
  EXPECT_EQ(settings_->m_eqIndex, 0);

  // The quarter page keeps its index under its own key.
  settings_->m_eqIndex = 5;
  settings_->m_quarterEqIndex = 0;
  CEQHandler* quarter = LoadPage<CEQHandler>(u"SpeakerQuarterEQ");
  ASSERT_NE(quarter, nullptr);
  EXPECT_EQ(quarter->GetName(), u"SpeakerQuarterEQHandler");
  quarter->OnComboBoxSelect(u"EQProfileList", 3);
  EXPECT_EQ(settings_->m_quarterEqIndex, 3);
  EXPECT_EQ(settings_->m_eqIndex, 5);
}

}  // namespace
