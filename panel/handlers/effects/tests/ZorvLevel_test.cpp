// The four branded level pages on the default skin's "apoSpeakerZorv….skn" over the
// scripted configuration and HID libraries: typed values, sliders, resets, switches,
// the mode list and the start-up seeds, with what reaches the driver, the owner and
// the HID device.
#include "ZorvLevelHandlers.h"

#include <gtest/gtest.h>

#include "EMHandler.h"
#include "PageFixture.h"
#include "FlexBassHandler.h"
#include "KaraokeHandler.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace {


using namespace effect_pages;
using Strings = std::vector<std::string>;

// These tests run the four level handlers against a speaker seeded with known values and check
// everything a user action causes. Page loads a handler, refreshes it from the device and empties
// the log, so each expected log holds only what the test itself provoked. Log entries keep their
// order: "w" is an attempted write, "n" a notice to the owner and "h" a push to the HID device.
// Failures are scripted per property name, separately for reads and writes, and stay in force
// until they are reset.
class ZorvPage : public PageFixture {
 protected:
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    // This is the baseline the expected values are worked out from, with every feature on. The
    // cut-off of 250 differs from the 200 a new handler starts with, so seeing 250 shows that it
    // was read from the device.
    for (const auto& [name, value] : std::vector<std::pair<std::u16string, int>>{
             {u"Enable_AUDIOBRILLIANT_LFX", 1},
             {u"AUDIOBRILLIANT_LEVEL", 3},
             {u"Enable_VIRTUALBASS_LFX", 1},
             {u"VIRTUALBASS_Level", 5},
             {u"VIRTUALBASS_CutOffFrequency", 250},
             {u"VIRTUALBASS_Mode", 0},
             {u"Enable_ADAPTIVEVOLUME_GFX", 1},
             {u"ADAPTIVEVOLUME_LEVEL", 70},
             {u"ADAPTIVEVOLUME_MODE", 0},
             {u"Enable_VOICECLARITY_LFX", 1},
             {u"VOICECLARITY_LEVEL", 3},
             {u"VOICECLARITY_NOISESUPP_LEVEL", 0}})
      dc::SetValue(speaker_, name, dc::Value::Int(value));
  }
  // Refresh runs before the log is cleared, so loading and reading leave no entries behind. A
  // failed load comes back as null, which callers must check before using the handler.
  template <class Handler>
  Handler* Page(const std::u16string& word) {
    auto* h = LoadPage<Handler>(u"Speaker" + word);
    if (h) h->Refresh();
    ClearLog();
    return h;
  }
  // Reads what the control shows, not what the handler stores, so a test can tell the two apart.
  // The named control must be on the page loaded last.
  std::string Box(const std::u16string& name) { return Ascii(Ctl<CxSkinTextBox>(name)->GetText()); }
  float Slider(const std::u16string& name) { return Ctl<CxSkinSlider>(name)->GetPos(); }
};

TEST_F(ZorvPage, ATypedValueIsParsedComparedUnsignedAndWrittenUnlessItIsStored) {
  auto* db = Page<CZorvDynamicBassHandler>(u"ZorvDynamicBass");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->GetValue(0), 5);
  // The rows run in order on one handler, and each starts from the value the last accepted row
  // stored. "5x" writes 5 because "abc" had just stored 0; "05" then parses to the same 5 and
  // writes nothing. Moving or removing a row changes what later rows should expect.
  const struct {
    const char* label;
    const char16_t* box;
    std::u16string typed;
    std::string shown;   // the box afterwards
    Strings log;
    bool refused;        // the range message
  } cases[] = {
      {"a negative entry is out of range", u"LevelTextBox", u"-1", "5", {}, true},
      {"no digits read as 0", u"LevelTextBox", u"abc", "0", {"w VIRTUALBASS_Level=0", "n VIRTUALBASS_Level 0"}, false},
      {"up to the first non-digit", u"LevelTextBox", u"5x", "5", {"w VIRTUALBASS_Level=5", "n VIRTUALBASS_Level 0"},
       false},
      {"the stored value retyped", u"LevelTextBox", u"05", "5", {}, false},
      {"blanks and a plus", u"LevelTextBox", u" +7", "7", {"w VIRTUALBASS_Level=7", "n VIRTUALBASS_Level 0"}, false},
      {"beyond 32 bits saturates", u"LevelTextBox", u"99999999999", "7", {}, true},
      {"below the range", u"FrequencyTextBox", u"99", "250", {}, true},
      {"the stored cut-off", u"FrequencyTextBox", u"250", "250", {}, false},
      {"a new cut-off", u"FrequencyTextBox", u"150",
       "150", {"w VIRTUALBASS_CutOffFrequency=150", "n VIRTUALBASS_CutOffFrequency 0"}, false},
      {"the range's top", u"FrequencyTextBox", u"400",
       "400", {"w VIRTUALBASS_CutOffFrequency=400", "n VIRTUALBASS_CutOffFrequency 0"}, false},
      {"one past it", u"FrequencyTextBox", u"401", "400", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClearLog();
    // The box gets the raw text first, as if it had been typed, so the later check shows that the
    // handler rewrote it: "05" becomes "5", and a refused "-1" goes back to the stored 5.
    Ctl<CxSkinTextBox>(c.box)->SetText(c.typed, 0);
    EXPECT_EQ(db->OnTextBoxEnter(c.box, c.typed), 1);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Box(c.box), c.shown);
    // A refused entry gives exactly one message and an accepted or unchanged one gives none. This
    // is an ASSERT because the lines below index the first message.
    ASSERT_EQ(boxes_.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      // Wrapping one side in a string compares the characters; two bare pointers would compare
      // addresses.
      const bool level = c.box == std::u16string(u"LevelTextBox");
      EXPECT_EQ(Ascii(boxes_[0].text), level ? "Please input 0 -- 10" : "Please input 100 -- 400");
      EXPECT_EQ(boxes_[0].caption, app_->GetString(u"ml_Message_Caption"));
      EXPECT_EQ(boxes_[0].type, 64);
    }
  }
  // A typed value moves its slider; no HID push from a typed value.
  EXPECT_FLOAT_EQ(Slider(u"CutoffFrequency"), 400.0f);
  // The last accepted bass entry was 7; the oversized number after it was refused and left the
  // slider alone.
  EXPECT_FLOAT_EQ(Slider(u"BassLevel"), 7.0f);
  EXPECT_EQ(db->GetValue(1), 400);
  EXPECT_EQ(Device(speaker_, u"VIRTUALBASS_CutOffFrequency"), 400);
  EXPECT_TRUE(hl::Calls("HidLinkZorvDynamicBassStatus").empty());
}

TEST_F(ZorvPage, TheTypedValueRuleOnItsOwn) {
  // Leading blanks and tabs are skipped, then one optional sign, then digits up to the first other
  // character. In "- 4" the blank after the sign ends the number, giving 0. U+0660 is a digit in
  // Unicode but not here, so that row stops at 7. Results outside 32 bits are held at the nearest
  // limit: 2147483648 becomes 2147483647, while -2147483648 fits exactly.
  const struct {
    std::u16string text;
    INT32 value;
  } cases[] = {{u"", 0},           {u"12", 12},         {u"  \t-3", -3},         {u"+", 0},
               {u"- 4", 0},        {u"2147483647", INT32_MAX}, {u"2147483648", INT32_MAX},
               {u"-2147483648", INT32_MIN}, {u"-99999999999999999999", INT32_MIN}, {u"7\x0660", 7},
               // Past 19 digits the magnitude saturates: 2^64 + 5 would wrap to 5 without it.
               {u"18446744073709551621", INT32_MAX}, {u"-18446744073709551621", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(ParseTypedLevel(c.text), c.value) << Ascii(c.text);
  // Both ends of the range belong to it: 0 passes for 0 to 6 and 7 fails. Negative values fail
  // down to the smallest integer.
  EXPECT_FALSE(TypedLevelInRange(-1, 0, 100));
  EXPECT_FALSE(TypedLevelInRange(INT32_MIN, 0, 100));
  EXPECT_TRUE(TypedLevelInRange(0, 0, 6));
  EXPECT_FALSE(TypedLevelInRange(7, 0, 6));
}

TEST_F(ZorvPage, LeavingABoxWithoutEnterPutsTheStoredValueBack) {
  auto* vc = Page<CZorvVoiceClarityHandler>(u"ZorvVoiceClarity");
  ASSERT_NE(vc, nullptr);
  Ctl<CxSkinTextBox>(u"SuppLevelTextBox")->SetText(u"12", 0);
  // The text passed in is ignored: 12 is neither stored nor written, and the box returns to the
  // seeded 0.
  EXPECT_EQ(vc->OnTextBoxKillFocus(u"SuppLevelTextBox", u"12"), 1);
  EXPECT_EQ(Box(u"SuppLevelTextBox"), "0");
  EXPECT_EQ(Log(), Strings{});
}

TEST_F(ZorvPage, EverySliderReportWritesAndOnlyVoiceClarityPushes) {
  auto* ab = Page<CZorvAudioBrilliantHandler>(u"ZorvAudioBrilliant");
  ASSERT_NE(ab, nullptr);
  // Intermediate and final reports are treated alike, and a repeated value is written again,
  // unlike a retyped one in a text box. The position 4.8 is cut to 4 each time.
  for (int final : {0, 0, 1}) {
    ClearLog();
    EXPECT_EQ(ab->OnSliderChanged(u"BrilliantLevel", 4.8f, final), 1);
    EXPECT_EQ(Log(), (Strings{"w AUDIOBRILLIANT_LEVEL=4", "n AUDIOBRILLIANT_LEVEL 0"}));
  }
  EXPECT_EQ(Box(u"LevelTextBox"), "4");
  EXPECT_EQ(ab->OnSliderChanged(u"Other", 1.0f, 1), 0);

  // Loading a second page moves the control lookups to it, so the first handler is not used after
  // this point.
  auto* vc = Page<CZorvVoiceClarityHandler>(u"ZorvVoiceClarity");
  ASSERT_NE(vc, nullptr);
  EXPECT_EQ(vc->OnSliderChanged(u"SuppLevel", 15.2f, 0), 1);
  // The order matters here: the write comes first, then the notice, and the HID push last, once
  // the new level is stored.
  EXPECT_EQ(Log(), (Strings{"w VOICECLARITY_NOISESUPP_LEVEL=15", "n VOICECLARITY_NOISESUPP_LEVEL 0",
                            "h HidLinkZorvVoiceClarityStatus"}));
  ClearLog();
  // A typed value and a reset do not push.
  vc->OnTextBoxEnter(u"LevelTextBox", u"5");
  // The slider left this level at 15, so the reset has something to change and its write of 0
  // appears in the log.
  vc->OnButtonClick(u"ResetSuppLevel");
  EXPECT_EQ(Log(), (Strings{"w VOICECLARITY_LEVEL=5", "n VOICECLARITY_LEVEL 0", "w VOICECLARITY_NOISESUPP_LEVEL=0",
                            "n VOICECLARITY_NOISESUPP_LEVEL 0"}));
  // A refused slider write tells nobody and pushes nothing.
  dc::SetNameFailure(u"VOICECLARITY_LEVEL", 0, 31);
  ClearLog();
  // The refused write is still logged as an attempt, and the call returns 1 because the slider
  // name is known. The handler keeps the typed 5, so its stored value still matches the device.
  EXPECT_EQ(vc->OnSliderChanged(u"VoiceClarityLevel", 2.0f, 1), 1);
  EXPECT_EQ(Log(), Strings{"w VOICECLARITY_LEVEL=2"});
  EXPECT_EQ(vc->GetValue(0), 5);
}

TEST_F(ZorvPage, AResetAtItsValueWritesNothing) {
  // Seeded before the page loads so that Refresh picks up 5. Starting from the baseline 3, the
  // first reset would already match and write nothing.
  dc::SetValue(speaker_, u"AUDIOBRILLIANT_LEVEL", dc::Value::Int(5));
  auto* ab = Page<CZorvAudioBrilliantHandler>(u"ZorvAudioBrilliant");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->OnButtonClick(u"ResetBrilliant"), 1);
  EXPECT_EQ(Log(), (Strings{"w AUDIOBRILLIANT_LEVEL=3", "n AUDIOBRILLIANT_LEVEL 0"}));
  EXPECT_FLOAT_EQ(Slider(u"BrilliantLevel"), 3.0f);
  EXPECT_EQ(Box(u"LevelTextBox"), "3");
  ClearLog();
  // The second press finds 3 already stored and skips both the write and the notice.
  ab->OnButtonClick(u"ResetBrilliant");
  EXPECT_EQ(Log(), Strings{});
}

TEST_F(ZorvPage, SwitchingWritesRefreshesTellsAndPushesItsFeature) {
  // Dynamic bass is left out because switching it on also writes a mode, which the next test
  // covers. The other three share one sequence, so they can be driven through the base class.
  const struct {
    const char16_t* word;
    const char16_t* button;
    std::string property;
    std::string push;
  } rows[] = {
      {u"ZorvAudioBrilliant", u"BtnEnableAudioBrilliant", "Enable_AUDIOBRILLIANT_LFX", "HidLinkZorvAudioBrilliantStatus"},
      {u"ZorvSmartVolume", u"BtnEnableSmartVol", "Enable_ADAPTIVEVOLUME_GFX", "HidLinkZorvSmartVolumeStatus"},
      {u"ZorvVoiceClarity", u"BtnEnableVoiceClarity", "Enable_VOICECLARITY_LFX", "HidLinkZorvVoiceClarityStatus"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Ascii(r.word));
    auto* h = Page<CZorvLevelHandler>(r.word);
    ASSERT_NE(h, nullptr);
    // The click inverts the stored flag, so the expected write of 0 depends on the page starting
    // switched on.
    ASSERT_EQ(h->GetOnFlag(), 1);
    EXPECT_EQ(h->OnButtonClick(r.button), 1);
    // A switch's notice ends in 1 where a level's ends in 0, so the owner can tell the two kinds
    // apart.
    EXPECT_EQ(Log(), (Strings{"w " + r.property + "=0", "n " + r.property + " 1", "h " + r.push}));
    EXPECT_EQ(Ctl<CxSkinButton>(r.button)->GetPowerState(), 0);
    // With the feature off the page's content is disabled too, while its switch button shows power
    // state 0.
    EXPECT_FALSE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"MainContent"))->IsEnabled(FALSE));
  }
}

TEST_F(ZorvPage, DynamicBassWritesItsModeWhenSwitchedOnEvenAfterARefusal) {
  // Set before the page loads so the handler starts with its flag at 0 and the first call is a
  // real switch-on.
  dc::SetValue(speaker_, u"Enable_VIRTUALBASS_LFX", dc::Value::Int(0));
  auto* db = Page<CZorvDynamicBassHandler>(u"ZorvDynamicBass");
  ASSERT_NE(db, nullptr);
  dc::SetNameFailure(u"Enable_VIRTUALBASS_LFX", 0, 31);
  EXPECT_EQ(db->SetEnable(1), 0);
  // The refusal stops the notice and the push but not the mode write. The call returns 0 and the
  // flag stays 0, so the next click tries to switch on again.
  EXPECT_EQ(Log(), (Strings{"w Enable_VIRTUALBASS_LFX=1", "w VIRTUALBASS_Mode=1"}));
  EXPECT_EQ(db->GetOnFlag(), 0);
  dc::SetNameFailure(u"Enable_VIRTUALBASS_LFX", 0, 0);
  ClearLog();
  EXPECT_EQ(db->OnButtonClick(u"BtnEnableDynamicBass"), 1);
  // The mode is written last, after the owner and the HID device have been told about the switch.
  EXPECT_EQ(Log(), (Strings{"w Enable_VIRTUALBASS_LFX=1", "n Enable_VIRTUALBASS_LFX 1", "h HidLinkZorvDynamicBassStatus",
                            "w VIRTUALBASS_Mode=1"}));
  ClearLog();
  EXPECT_EQ(db->OnButtonClick(u"BtnEnableDynamicBass"), 1);  // off: no mode
  EXPECT_EQ(Log(), (Strings{"w Enable_VIRTUALBASS_LFX=0", "n Enable_VIRTUALBASS_LFX 1", "h HidLinkZorvDynamicBassStatus"}));
  EXPECT_EQ(db->Reserved(5), 0);
  EXPECT_EQ(db->OnComboBoxSelect(u"Mode", 1), 0);
  // The log still holds the three entries of the switch-off, so neither of the two calls above
  // wrote or announced anything.
  EXPECT_EQ(Log().size(), 3u);
}

TEST_F(ZorvPage, SmartVolumesModeFollowsReadsOnly) {
  dc::SetValue(speaker_, u"ADAPTIVEVOLUME_MODE", dc::Value::Int(2));
  auto* sv = Page<CZorvSmartVolHandler>(u"ZorvSmartVolume");
  ASSERT_NE(sv, nullptr);
  // A stored mode of 2 is read as 1, so the two-way list selects its second entry.
  EXPECT_EQ(sv->GetMode(), 1);
  EXPECT_EQ(Ctl<CxSkinComboBox>(u"Mode")->GetCurSel(), 1);
  // The selected index is the value written. The return is 0 although the write and the notice
  // both happened, so it cannot be used to detect success.
  EXPECT_EQ(sv->OnComboBoxSelect(u"Mode", 0), 0);
  EXPECT_EQ(Log(), (Strings{"w ADAPTIVEVOLUME_MODE=0", "n ADAPTIVEVOLUME_MODE 0"}));
  EXPECT_EQ(sv->GetMode(), 1);  // only a Refresh reads it
  sv->Refresh();
  EXPECT_EQ(sv->GetMode(), 0);
  dc::SetNameFailure(u"ADAPTIVEVOLUME_MODE", 0, 31);
  EXPECT_EQ(sv->SetMode(1), 0);
  // The page has no reset; its box takes 0 to 100.
  ClearLog();
  sv->OnTextBoxEnter(u"LevelTextBox", u"100");
  EXPECT_EQ(Log(), (Strings{"w ADAPTIVEVOLUME_LEVEL=100", "n ADAPTIVEVOLUME_LEVEL 0"}));
  // The top of the range is accepted and one past it is refused. The message is fetched with at(),
  // so a missing one fails the test instead of reading past the end.
  sv->OnTextBoxEnter(u"LevelTextBox", u"101");
  EXPECT_EQ(Ascii(boxes_.at(0).text), "Please input 0 -- 100");
}

TEST_F(ZorvPage, RefreshKeepsWhatCannotBeReadAndPollStateLooksOnlyWhileOn) {
  auto* db = Page<CZorvDynamicBassHandler>(u"ZorvDynamicBass");
  ASSERT_NE(db, nullptr);
  // This puts 8 in both the handler and the driver before reads start failing, so the value kept
  // afterwards can be told from the seeded 5.
  db->SetLevel(8);
  dc::SetNameFailure(u"VIRTUALBASS_Level", 31, 0);
  dc::SetValue(speaker_, u"VIRTUALBASS_CutOffFrequency", dc::Value::Int(300));
  // The slider is moved away from the stored 8 on purpose: if Refresh set it despite the failed
  // read, it would jump from 2 to 8.
  Ctl<CxSkinSlider>(u"BassLevel")->SetPos(2.0f, 0);
  db->Refresh();
  EXPECT_EQ(db->GetValue(0), 8);
  EXPECT_EQ(Box(u"LevelTextBox"), "8");  // the box shows the stored value
  EXPECT_FLOAT_EQ(Slider(u"BassLevel"), 2.0f);  // the slider stays where it was
  // One unreadable level does not stop the refresh; the cut-off after it is still read and shown.
  EXPECT_FLOAT_EQ(Slider(u"CutoffFrequency"), 300.0f);
  dc::SetNameFailure(u"VIRTUALBASS_Level", 0, 0);
  // Reading everything again brings the stored values in line with the driver, which the poll's 0
  // on the next line relies on.
  db->Refresh();
  EXPECT_EQ(db->PollState(), 0);
  dc::SetValue(speaker_, u"VIRTUALBASS_CutOffFrequency", dc::Value::Int(100));
  EXPECT_EQ(db->PollState(), 1);
  dc::SetValue(speaker_, u"Enable_VIRTUALBASS_LFX", dc::Value::Int(0));
  // The handler has to learn that the feature is off before the level changes; a flag that
  // differed from the driver would not test the skipped comparison.
  db->Refresh();
  dc::SetValue(speaker_, u"VIRTUALBASS_Level", dc::Value::Int(1));
  EXPECT_EQ(db->PollState(), 0);  // off in driver and cache: levels not compared
}

TEST_F(ZorvPage, TheSeedsWriteEachDefaultTheDriverCannotReport) {
  // The seeds are static and need no page or handler. In this first round every value can be read,
  // so the existing settings are left as they are.
  for (auto fn : {&CZorvAudioBrilliantHandler::SyncOnStartup, &CZorvDynamicBassHandler::SyncOnStartup,
                  &CZorvSmartVolHandler::SyncOnStartup, &CZorvVoiceClarityHandler::SyncOnStartup})
    fn(1);
  EXPECT_EQ(Log(), Strings{"w VIRTUALBASS_Mode=1"});  // written without a read
  ClearLog();
  // Only these six names fail to read, so the properties not listed here keep their values and
  // must not show up in the log.
  for (const char16_t* name : {u"AUDIOBRILLIANT_LEVEL", u"VIRTUALBASS_CutOffFrequency", u"Enable_ADAPTIVEVOLUME_GFX",
                               u"ADAPTIVEVOLUME_MODE", u"VOICECLARITY_LEVEL", u"VOICECLARITY_NOISESUPP_LEVEL"})
    dc::SetNameFailure(name, 31, 0);
  CZorvAudioBrilliantHandler::SyncOnStartup(1);
  CZorvDynamicBassHandler::SyncOnStartup(1);
  CZorvSmartVolHandler::SyncOnStartup(1);
  CZorvVoiceClarityHandler::SyncOnStartup(1);
  // The fallback for the two levels is 7, not the 3 a new handler starts with. The log has no "n"
  // or "h" entries, so seeding tells neither the owner nor the HID device.
  EXPECT_EQ(Log(), (Strings{"w AUDIOBRILLIANT_LEVEL=7", "w VIRTUALBASS_CutOffFrequency=200", "w VIRTUALBASS_Mode=1",
                            "w Enable_ADAPTIVEVOLUME_GFX=0", "w ADAPTIVEVOLUME_MODE=0", "w VOICECLARITY_LEVEL=7",
                            "w VOICECLARITY_NOISESUPP_LEVEL=0"}));
}

// The panel name only has to contain the word, and the handler's own name does not follow it: the
// panel ending in SmartVolume yields ZorvSmartVolHandler.
TEST_F(ZorvPage, AnyPanelNameHoldingTheWordGetsTheHandlerUnderItsFixedName) {
  const struct {
    const char16_t* panel;
    const char16_t* name;
  } rows[] = {{u"SpeakerZorvAudioBrilliant", u"ZorvAudioBrilliantHandler"},
              {u"SpeakerZorvDynamicBass", u"ZorvDynamicBassHandler"},
              {u"SpeakerZorvSmartVolume", u"ZorvSmartVolHandler"},
              {u"SpeakerZorvVoiceClarity", u"ZorvVoiceClarityHandler"}};
  for (const auto& r : rows) {
    auto* h = LoadPage<CZorvLevelHandler>(r.panel);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Ascii(h->GetName()), Ascii(r.name));
  }
  // These handlers are created without a page and never refreshed, so they show the values held
  // before any read: level first, then the cut-off or the noise suppression where there is one.
  // Nothing else holds them, so each is given up with Release after its checks.
  const struct {
    CZorvLevelHandler* handler;
    std::vector<INT32> initial;
  } fresh[] = {{new CZorvAudioBrilliantHandler, {3}},
               {new CZorvDynamicBassHandler, {5, 200}},
               {new CZorvSmartVolHandler, {70}},
               {new CZorvVoiceClarityHandler, {3, 0}}};
  for (const auto& f : fresh) {
    for (size_t i = 0; i < f.initial.size(); ++i) EXPECT_EQ(f.handler->GetValue(int(i)), f.initial[i]);
    EXPECT_EQ(f.handler->GetOnFlag(), 0);
    f.handler->Release();
  }
}

}  // namespace
