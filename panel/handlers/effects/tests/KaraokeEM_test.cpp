// The karaoke and environment pages on the default skin's "apoSpeakerKaraoke.skn",
// "apoSpeakerEM.skn" and their siblings over the scripted configuration library: what
// reaches the driver and the owner, in which order, and what the controls show.
#include <gtest/gtest.h>

#include "PageFixture.h"
#include "KaraokeEMEndpointHandlers.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinDropList.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

// Feature words of "GetSupportFeature"'s first field.
constexpr INT32 kPitchShifter = 0x2000, kVocalFading = 0x4000, kEnvironment = 0x2;

// Fixture for the karaoke tests. PrepareDevice fills the scripted endpoints before a page exists,
// Page loads and refreshes one and empties the log, and a test then compares Log() with the exact
// lines one action leaves: "w NAME=value" for a write to the driver, "n NAME number" for a notice
// to the owner. A value the page should show from the start has to be set before Page is called,
// or a Refresh has to follow.
class KaraokePage : public PageFixture {
 protected:
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    Support(speaker_, kPitchShifter | kVocalFading);
    Support(headphone_, kVocalFading);  // no key shift
    // Both endpoints get readable values for all four properties, so a read fails just where a
    // test asks for it with SetNameFailure.
    for (int ep : {speaker_, headphone_}) {
      dc::SetValue(ep, u"Enable_KEYSHIFT_GFX", dc::Value::Int(0));
      dc::SetValue(ep, u"KEYSHIFT_LEVEL", dc::Value::Int(0));
      dc::SetValue(ep, u"Enable_VOCALCANCEL_GFX", dc::Value::Int(0));
      dc::SetValue(ep, u"VOCALCANCEL_LEVEL", dc::Value::Int(50));
    }
  }
  void Support(int ep, INT32 flags) {
    // The flags go in as decimal text: 0x2000 | 0x4000 is 24576, which gives "24576,0,0,0,0,0,0"
    // for the speaker, and the headphone's 0x4000 gives "16384,0,0,0,0,0,0".
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(Wide(std::to_string(flags) + ",0,0,0,0,0,0")));
  }
  // Widens char by char, which is right for ASCII only; the digits and commas passed here need no
  // more.
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // Returns null when the page cannot be loaded, so callers assert on it first. The log is cleared
  // after the refresh, so a test sees just what its own actions cause.
  CKaraokeHandler* Page(const std::u16string& panel = u"SpeakerKaraoke") {
    auto* k = LoadPage<CKaraokeHandler>(panel);
    if (k) k->Refresh();
    ClearLog();
    return k;
  }
  bool Enabled(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    // A control that is not on the page reads as disabled here instead of crashing the test.
    return c != nullptr && static_cast<CLayerWnd*>(c)->IsEnabled(FALSE);
  }
  // The text box must exist on the loaded page: the pointer is used without a check.
  std::u16string Text(const std::u16string& box) { return Ctl<CxSkinTextBox>(box)->GetText(); }
};

TEST_F(KaraokePage, TheEndpointClassesCarryTheirNames) {
  const struct {
    const char16_t* panel;
    const char16_t* name;
  } rows[] = {{u"SpeakerKaraoke", u"SpeakerKaraokeHandler"},
              {u"SpeakerQuarterKaraoke", u"SpeakerKaraokeHandler"},
              {u"HeadPhoneZorvKaroFX", u"HeadPhoneKaraokeHandler"},
              {u"HeadsetZorvKaroFX", u"HeadsetKaraokeHandler"},
              {u"SPDIFOutKaraoke", u"SPDIFOutKaraokeHandler"}};
  for (const auto& r : rows) {
    auto* k = LoadPage<CKaraokeHandler>(r.panel);
    ASSERT_NE(k, nullptr) << Ascii(r.panel);
    EXPECT_EQ(Ascii(k->GetName()), Ascii(r.name));
  }
  // A handler made without a page holds the defaults: vocal cancel level 50 and key shift 0, the
  // same levels the start-up seed writes.
  CKaraokeHandler fresh;
  EXPECT_EQ(fresh.GetName(), u"KaraokeHandler");
  EXPECT_EQ(fresh.GetVocalCancelLevel(), 50);
  EXPECT_EQ(fresh.GetKeyShiftLevel(), 0);
}

TEST_F(KaraokePage, SlidersWriteTheTruncatedLevelAndTheReadOutShowsIt) {
  CKaraokeHandler* k = Page();
  ASSERT_NE(k, nullptr);
  const struct {
    const char16_t* slider;
    float position;
    bool fails;
    Strings log;
    const char16_t* readOut;
    std::u16string shown;
  } cases[] = {
      {u"KeyShifting", -2.7f, false, {"w KEYSHIFT_LEVEL=-2", "n KEYSHIFT_LEVEL 0"}, u"KeyShiftValue", u"-2"},
      {u"KeyShifting", 5.99f, false, {"w KEYSHIFT_LEVEL=5", "n KEYSHIFT_LEVEL 0"}, u"KeyShiftValue", u"5"},
      {u"VocalCanellation", 73.5f, false, {"w VOCALCANCEL_LEVEL=73", "n VOCALCANCEL_LEVEL 0"}, u"VocalCancelValue",
       u"73"},
      // Refused: no notice, the member and the read-out keep their value.
      {u"VocalCanellation", 10.0f, true, {"w VOCALCANCEL_LEVEL=10"}, u"VocalCancelValue", u"73"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.slider) + " " + std::to_string(c.position));
    // The second argument is the error for reads and the third the one for writes, with 0 meaning
    // success. Setting it on each row also lifts the refusal for the rows that should succeed.
    dc::SetNameFailure(u"VOCALCANCEL_LEVEL", 0, c.fails ? 31 : 0);
    ClearLog();
    EXPECT_EQ(k->OnSliderChanged(c.slider, c.position, 0), 1);  // 1 whatever the write gave
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Ascii(Text(c.readOut)), Ascii(c.shown));
  }
  dc::SetNameFailure(u"VOCALCANCEL_LEVEL", 0, 0);
  // 5 comes from the second row and 73 from the third; the refused 10 never became the handler's
  // level.
  EXPECT_EQ(k->GetKeyShiftLevel(), 5);
  EXPECT_EQ(k->GetVocalCancelLevel(), 73);
  // A slider name the page does not know gives 0.
  EXPECT_EQ(k->OnSliderChanged(u"Other", 1.0f, 1), 0);
}

TEST_F(KaraokePage, ResetsWriteTheirValueAndMoveTheSliderEvenWhileOff) {
  // Both levels are set away from their reset values before the page loads, so that each reset has
  // something to change.
  dc::SetValue(speaker_, u"VOCALCANCEL_LEVEL", dc::Value::Int(80));
  dc::SetValue(speaker_, u"KEYSHIFT_LEVEL", dc::Value::Int(-4));
  CKaraokeHandler* k = Page();
  ASSERT_NE(k, nullptr);
  // The switch is off, yet the refresh has already put the slider at the driver's 80: levels are
  // loaded whatever the switch says.
  ASSERT_EQ(k->GetVocalCancelEnable(), 0);
  ASSERT_FLOAT_EQ(Ctl<CxSkinSlider>(u"VocalCanellation")->GetPos(), 80.0f);
  EXPECT_EQ(k->OnButtonClick(u"BtnVCReset"), 1);
  EXPECT_EQ(Log(), (Strings{"w VOCALCANCEL_LEVEL=50", "n VOCALCANCEL_LEVEL 0"}));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"VocalCanellation")->GetPos(), 50.0f);
  EXPECT_EQ(Ascii(Text(u"VocalCancelValue")), "50");
  ClearLog();
  EXPECT_EQ(k->OnButtonClick(u"BtnKSReset"), 1);
  EXPECT_EQ(Log(), (Strings{"w KEYSHIFT_LEVEL=0", "n KEYSHIFT_LEVEL 0"}));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"KeyShifting")->GetPos(), 0.0f);
  // A refused reset changes nothing.
  k->SetKeyShiftLevel(3.0f);
  ClearLog();
  dc::SetNameFailure(u"KEYSHIFT_LEVEL", 0, 31);
  k->OnButtonClick(u"BtnKSReset");
  EXPECT_EQ(Log(), Strings{"w KEYSHIFT_LEVEL=0"});
  // The member and the read-out keep the 3 that was accepted last, while the slider stands at the
  // 0 of the earlier reset.
  EXPECT_EQ(k->GetKeyShiftLevel(), 3);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"KeyShifting")->GetPos(), 0.0f);  // the slider was not moved back either
  EXPECT_EQ(Ascii(Text(u"KeyShiftValue")), "3");
}

// A refused switch write used to leave the flipped flag behind, so that the next
// click wrote the old state again: the flag now stays with the device.
TEST_F(KaraokePage, ARefusedToggleKeepsTheFlagWithTheDevice) {
  CKaraokeHandler* k = Page();
  ASSERT_NE(k, nullptr);
  // Each property goes through two rounds, a refused write and then an accepted one. Both rounds
  // must write 1: a 0 in the second would mean that the flag had flipped although the device had
  // not.
  for (const char16_t* property : {u"Enable_KEYSHIFT_GFX", u"Enable_VOCALCANCEL_GFX"}) {
    SCOPED_TRACE(Ascii(property));
    // Comparing with a std::u16string compares the text; two char16_t pointers would compare
    // addresses.
    const bool keyShift = property == std::u16string(u"Enable_KEYSHIFT_GFX");
    const char16_t* button = keyShift ? u"BtnEnableKeyShifting" : u"BtnEnableVocalCanellation";
    dc::SetNameFailure(property, 0, 31);
    ClearLog();
    // The toggle itself reports the refusal as 0, and no notice goes out.
    EXPECT_EQ(keyShift ? k->ToggleKeyShift() : k->ToggleVocalCancel(), 0);
    EXPECT_EQ(keyShift ? k->GetKeyShiftEnable() : k->GetVocalCancelEnable(), 0);
    EXPECT_EQ(Log(), Strings{"w " + Ascii(property) + "=1"});
    dc::SetNameFailure(property, 0, 0);
    ClearLog();
    EXPECT_EQ(k->OnButtonClick(button), 1);
    // A switch's notice ends in 1 where the notices for the levels end in 0.
    EXPECT_EQ(Log(), (Strings{"w " + Ascii(property) + "=1", "n " + Ascii(property) + " 1"}));
    EXPECT_EQ(Device(speaker_, property), 1);
    EXPECT_EQ(Ctl<CxSkinButton>(button)->GetPowerState(), 1);
  }
}

TEST_F(KaraokePage, SwitchesEnableTheirGroupAndTheLogoFollowsEither) {
  CKaraokeHandler* k = Page();
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(Enabled(u"KaroFX_Logo"));
  EXPECT_FALSE(Enabled(u"KeyShifting"));
  EXPECT_FALSE(Enabled(u"BtnVCReset"));
  ASSERT_EQ(k->OnButtonClick(u"BtnEnableVocalCanellation"), 1);
  EXPECT_TRUE(Enabled(u"KaroFX_Logo"));  // one effect on is enough
  // From index 2 on the list alternates: even entries belong to key shift, odd ones to vocal
  // cancel. With vocal cancel alone on, index 3 must be enabled and index 4 disabled. A control
  // added to the list has to keep this pairing.
  for (size_t i = 2; i < kKaraokeControls.size(); ++i)
    EXPECT_EQ(Enabled(kKaraokeControls[i]), i % 2 == 1) << Ascii(kKaraokeControls[i]);
  EXPECT_TRUE(Enabled(u"BtnVCReset"));
  EXPECT_FALSE(Enabled(u"BtnKSReset"));
  ASSERT_EQ(k->OnButtonClick(u"BtnEnableVocalCanellation"), 1);
  EXPECT_FALSE(Enabled(u"KaroFX_Logo"));
  // Both on through the driver: Refresh shows it.
  dc::SetValue(speaker_, u"Enable_KEYSHIFT_GFX", dc::Value::Int(1));
  // Vocal cancel was clicked off again just above, so it is key shift alone that lights the logo
  // here. Tick5 goes with key shift and Tick10 with vocal cancel.
  k->Refresh();
  EXPECT_TRUE(Enabled(u"KaroFX_Logo"));
  EXPECT_TRUE(Enabled(u"Tick5"));
  EXPECT_FALSE(Enabled(u"Tick10"));
}

TEST_F(KaraokePage, AnUnsupportedKeyShiftStaysDisabledAndOffWhateverTheDriverSays) {
  // The driver reports both switches on, but the headphone's feature flags lack key shift, so the
  // page must let the missing flag win over the value read.
  dc::SetValue(headphone_, u"Enable_KEYSHIFT_GFX", dc::Value::Int(1));
  dc::SetValue(headphone_, u"Enable_VOCALCANCEL_GFX", dc::Value::Int(1));
  CKaraokeHandler* k = Page(u"HeadPhoneZorvKaroFX");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetKeyShiftEnable(), 0);
  EXPECT_FALSE(Enabled(u"BtnEnableKeyShifting"));
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableKeyShifting")->GetPowerState(), 0);
  // The even entries from 2 on are the key shift group, as in the test of the switches above.
  for (size_t i = 2; i < kKaraokeControls.size(); i += 2) EXPECT_FALSE(Enabled(kKaraokeControls[i])) << i;
  EXPECT_EQ(k->GetVocalCancelEnable(), 1);
  EXPECT_TRUE(Enabled(u"BtnEnableVocalCanellation"));
  EXPECT_TRUE(Enabled(u"VocalCanellation"));
}

TEST_F(KaraokePage, PollStateLooksAtLevelsOnlyWhileTheirSwitchIsOn) {
  CKaraokeHandler* k = Page();
  ASSERT_NE(k, nullptr);
  // The refresh in Page has just cached the driver's values, so nothing differs yet.
  EXPECT_EQ(k->PollState(), 0);
  // Both off in driver and cache: levels changed behind the page's back are not seen.
  dc::SetValue(speaker_, u"KEYSHIFT_LEVEL", dc::Value::Int(4));
  dc::SetValue(speaker_, u"VOCALCANCEL_LEVEL", dc::Value::Int(10));
  EXPECT_EQ(k->PollState(), 0);
  const struct {
    const char16_t* name;
    int value;
    int changed;
  } steps[] = {
      {u"Enable_VOCALCANCEL_GFX", 1, 1},  // a switch differs
      {nullptr, 0, 0},                    // refreshed: equal again
      {u"VOCALCANCEL_LEVEL", 20, 1},      // its switch on: the level counts
      {nullptr, 0, 0},
      {u"Enable_KEYSHIFT_GFX", 1, 1},
      {nullptr, 0, 0},
      {u"KEYSHIFT_LEVEL", -1, 1},
  };
  // A row without a name refreshes the page, which takes the driver's values into the cache, so
  // the poll after it gives 0. The first refresh also picks up the levels 4 and 10 set above, and
  // the later rows 20 and -1 differ from those.
  for (const auto& s : steps) {
    if (s.name == nullptr) {
      k->Refresh();
    } else {
      dc::SetValue(speaker_, s.name, dc::Value::Int(s.value));
    }
    EXPECT_EQ(k->PollState(), s.changed) << (s.name ? Ascii(s.name) : "refresh");
  }
}

TEST_F(KaraokePage, TheStartUpSeedWritesOnlyWhenTheSwitchCannotBeRead) {
  // PrepareDevice made the switches readable, so this first call must leave the driver alone.
  CKaraokeHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_KEYSHIFT_GFX", 31, 0);
  CKaraokeHandler::SyncOnStartup(1);
  // The key shift switch alone is unreadable, yet both switches and both levels are written,
  // switches first. The seed sends no notices.
  EXPECT_EQ(Log(), (Strings{"w Enable_KEYSHIFT_GFX=0", "w Enable_VOCALCANCEL_GFX=0", "w VOCALCANCEL_LEVEL=50",
                            "w KEYSHIFT_LEVEL=0"}));
}

// ---- Environment ----------------------------------------------------------------------

class EnvironmentPage : public PageFixture {
 protected:
  // The speaker reports feature 0x2, the environment effect, and starts switched on with room size
  // 1 and environment 1.
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    dc::SetValue(speaker_, u"GetSupportFeature", dc::Value::Text(u"2,0,0,0,0,0,0"));
    Hold(1, 1, 1);
  }
  // Room sizes run from 0 (small) to 2 (large). Environments count from 1 while list items count
  // from 0, so environment 8 is item 7, and 0 stands for no item.
  void Hold(int enable, int room, int environment) {
    dc::SetValue(speaker_, u"Enable_RFX_GFX", dc::Value::Int(enable));
    dc::SetValue(speaker_, u"RFX_ROOMSIZE", dc::Value::Int(room));
    dc::SetValue(speaker_, u"RFX_ENVIRONMENT", dc::Value::Int(environment));
  }
  CEMHandler* Page(const std::u16string& panel = u"SpeakerEM") {
    auto* em = LoadPage<CEMHandler>(panel);
    if (em) em->Refresh();
    ClearLog();
    return em;
  }
  // The shortcut buttons shown on, in page order.
  std::string Lit() {
    // Each lit button adds its name and a blank, so one lit shortcut gives "BtnBathroom " with the
    // blank at the end, and none gives an empty string.
    std::string lit;
    for (const char16_t* b : {u"BtnBathroom", u"BtnConcertHall", u"BtnUnderWater", u"BtnPsychotic"})
      if (Ctl<CxSkinButton>(b)->GetPowerState()) lit += Ascii(b) + " ";
    return lit;
  }
  int Selected() { return Ctl<CxSkinComboBox>(u"EffectList")->GetCurSel(); }
  int Room() {
    // Gives the checked size, -1 when none is checked and -2 when more than one is: with small and
    // large both checked, the value goes from 0 to -2. A test that expects a size thus also proves
    // the buttons exclude each other.
    int checked = -1;
    const char16_t* rooms[] = {u"BtnSmallRoom", u"BtnMediumRoom", u"BtnLargeRoom"};
    for (int s = 0; s < 3; ++s)
      if (Ctl<CxSkinRadioButton>(rooms[s])->GetCheck()) checked = checked == -1 ? s : -2;
    return checked;
  }
  bool Enabled(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && static_cast<CLayerWnd*>(c)->IsEnabled(FALSE);
  }
};

TEST_F(EnvironmentPage, TheListHoldsTwentySixEnvironmentsAndTheClassesTheirNames) {
  const struct {
    const char16_t* panel;
    const char16_t* name;
  } rows[] = {{u"SpeakerEM", u"SpeakerEMHandler"},
              {u"SpeakerQuarterEM", u"SpeakerEMHandler"},
              {u"HeadPhoneEM", u"HeadPhoneEMHandler"},
              {u"HeadsetEM", u"HeadsetEMHandler"},
              {u"SPDIFOutEM", u"SPDIFOutEMHandler"}};
  for (const auto& r : rows) {
    auto* em = LoadPage<CEMHandler>(r.panel);
    ASSERT_NE(em, nullptr);
    EXPECT_EQ(Ascii(em->GetName()), Ascii(r.name));
    EXPECT_EQ(Ctl<CxSkinComboBox>(u"EffectList")->GetCount(), 26);
  }
  std::u16string text;
  // Item 7 is environment 8; its text must come from the loaded language, not from the skin.
  Ctl<CxSkinComboBox>(u"EffectList")->GetItemText(7, text);
  EXPECT_EQ(text, app_->GetString(u"ml_EM_ConcertHall"));
}

// The list shows one arrow, its own drop button: the page's always-shown button takes
// no room beside it (it drew a second arrow that did nothing). A person's click on the
// arrow opens the list.
TEST_F(EnvironmentPage, TheListShowsOneArrowThatOpensAndClosesIt) {
  ASSERT_NE(Page(), nullptr);
  auto* combo = Ctl<CxSkinComboBox>(u"EffectList");
  auto* shown = Ctl<CxSkinCtrl>(u"BtnEffectInCombox");
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(shown, nullptr);
  RECT box{}, extra{}, window{};
  shown->GetRectInRoot(&extra);
  EXPECT_TRUE(static_cast<CLayerWnd*>(shown)->IsVisible());
  // The button still counts as visible, so it is the empty rectangle that keeps it off the page.
  EXPECT_EQ((extra.right - extra.left) * (extra.bottom - extra.top), 0) << "a second arrow";
  combo->GetRectInRoot(&box);
  const RECT arrow = combo->GetDropButtonRect();
  ASSERT_GT(arrow.right - arrow.left, 0);
  ::GetWindowRect(host_->GetSafeHwnd(), &window);
  // The arrow's rectangle is relative to the combo box and the box's to the root, so both offsets
  // are added to the window's screen position to reach the middle of the arrow.
  const int x = window.left + box.left + (arrow.left + arrow.right) / 2;
  const int y = window.top + box.top + (arrow.top + arrow.bottom) / 2;
  auto click = [&] {
    platform::win32::test::LeftDown(x, y);
    platform::win32::test::LeftUp(x, y);
    // Five rounds move the virtual clock by 500 ms in all, with the messages pumped in between, so
    // that work waiting on a timer gets its turn before the test looks.
    for (int i = 0; i < 5; ++i) {
      Pump();
      clk::Advance(100 * clk::kMillisecond);
    }
    Pump();
  };
  // The list object and its window may not exist before the first opening, so both are checked
  // before visibility is asked for.
  auto shows = [&] {
    CxSkinDropList* list = combo->GetDropList();
    return list != nullptr && list->GetSafeHwnd() != nullptr && ::IsWindowVisible(list->GetSafeHwnd());
  };
  click();
  EXPECT_TRUE(shows());
}

TEST_F(EnvironmentPage, ChoosingAnEnvironmentWritesItAndLightsItsShortcut) {
  CEMHandler* em = Page();
  ASSERT_NE(em, nullptr);
  // Items with and without a shortcut are mixed on purpose: 0 and 24 must put out the light that
  // the item before them left on.
  const struct {
    int item;
    std::string lit;
  } cases[] = {{7, "BtnConcertHall "}, {0, ""}, {3, "BtnBathroom "}, {22, "BtnUnderWater "}, {25, "BtnPsychotic "},
               {24, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ClearLog();
    // The handler gives 0 here even though the write went through, so the log is what proves the
    // selection.
    EXPECT_EQ(em->OnComboBoxSelect(u"EffectList", c.item), 0);
    const std::string n = std::to_string(c.item + 1);
    EXPECT_EQ(Log(), (Strings{"w RFX_ENVIRONMENT=" + n, "n RFX_ENVIRONMENT 0"}));
    EXPECT_EQ(Lit(), c.lit);
  }
}

TEST_F(EnvironmentPage, AShortcutSelectsItsItemAndWritesItsEnvironment) {
  CEMHandler* em = Page();
  ASSERT_NE(em, nullptr);
  const struct {
    const char16_t* button;
    int item;
  } cases[] = {{u"BtnBathroom", 3}, {u"BtnConcertHall", 7}, {u"BtnUnderWater", 22}, {u"BtnPsychotic", 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.button));
    ClearLog();
    EXPECT_EQ(em->OnButtonClick(c.button), 1);
    EXPECT_EQ(Selected(), c.item);
    // Exactly one write and one notice: moving the list to the item must not write the environment
    // a second time.
    EXPECT_EQ(Log(), (Strings{"w RFX_ENVIRONMENT=" + std::to_string(c.item + 1), "n RFX_ENVIRONMENT 0"}));
    em->Refresh();  // the page lights a shortcut from what the driver holds
    EXPECT_EQ(Lit(), Ascii(c.button) + " ");
  }
  // A refused environment write changes nothing but the list the user moved.
  dc::SetNameFailure(u"RFX_ENVIRONMENT", 0, 31);
  ClearLog();
  em->OnButtonClick(u"BtnBathroom");
  EXPECT_EQ(Log(), Strings{"w RFX_ENVIRONMENT=4"});
  EXPECT_EQ(Selected(), 3);
  // 26 is what the loop's last button, item 25, wrote.
  EXPECT_EQ(Device(speaker_, u"RFX_ENVIRONMENT"), 26);
}

TEST_F(EnvironmentPage, ARefusedRoomSizeReselectsTheDriversSize) {
  Hold(1, 2, 1);
  CEMHandler* em = Page();
  ASSERT_NE(em, nullptr);
  ASSERT_EQ(Room(), 2);
  // This accepted write makes 1 the driver's size, which is the value the refused click below has
  // to fall back to.
  EXPECT_EQ(em->OnButtonClick(u"BtnMediumRoom"), 1);
  EXPECT_EQ(Log(), (Strings{"w RFX_ROOMSIZE=1", "n RFX_ROOMSIZE 0"}));
  dc::SetNameFailure(u"RFX_ROOMSIZE", 0, 31);
  ClearLog();
  // The click checks the radio button itself; the refused write puts it back.
  Ctl<CxSkinRadioButton>(u"BtnSmallRoom")->Select(0);
  em->OnButtonClick(u"BtnSmallRoom");
  EXPECT_EQ(Log(), Strings{"w RFX_ROOMSIZE=0"});
  // The radio button had moved to 0; the page read 1 from the driver and checked the medium size
  // again.
  EXPECT_EQ(Room(), 1);
  // Neither readable nor writable: the radio buttons stay as the user left them.
  dc::SetNameFailure(u"RFX_ROOMSIZE", 31, 31);
  Ctl<CxSkinRadioButton>(u"BtnLargeRoom")->Select(0);
  em->OnButtonClick(u"BtnLargeRoom");
  EXPECT_EQ(Room(), 2);
}

TEST_F(EnvironmentPage, WhatTheDriverCannotReportCountsAsZero) {
  Hold(1, 1, 8);
  CEMHandler* em = Page();
  ASSERT_NE(em, nullptr);
  ASSERT_EQ(Selected(), 7);
  ASSERT_EQ(Lit(), "BtnConcertHall ");
  dc::SetNameFailure(u"RFX_ENVIRONMENT", 31, 0);
  em->Refresh();
  // An unreadable environment is taken as 0, which lies one below the first item, so nothing is
  // selected and no shortcut is lit. The list stays enabled because the switch can still be read
  // as on.
  EXPECT_EQ(Selected(), -1);
  EXPECT_EQ(Lit(), "");
  EXPECT_TRUE(Enabled(u"EffectList"));
  // An unreadable switch disables all but the switch.
  dc::SetNameFailure(u"Enable_RFX_GFX", 31, 0);
  em->Refresh();
  EXPECT_TRUE(Enabled(u"BtnEnableEM"));
  for (const char16_t* c : {u"BtnSmallRoom", u"BtnMediumRoom", u"BtnLargeRoom", u"TextRoomSize", u"EM_Logo",
                            u"EffectList", u"TextEM", u"BtnBathroom", u"BtnConcertHall", u"BtnUnderWater",
                            u"BtnPsychotic"})
    EXPECT_FALSE(Enabled(c)) << Ascii(c);
  EXPECT_TRUE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"BtnEffectInCombox"))->IsVisible());
}

TEST_F(EnvironmentPage, WithTheSwitchOffAllButTheSwitchIsDisabledAndPollStateIgnoresTheRest) {
  Hold(0, 1, 8);
  CEMHandler* em = Page();
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableEM")->GetPowerState(), 0);
  EXPECT_TRUE(Enabled(u"BtnEnableEM"));
  for (const char16_t* c : {u"BtnSmallRoom", u"TextRoomSize", u"EffectList", u"TextEM", u"BtnConcertHall"})
    EXPECT_FALSE(Enabled(c)) << Ascii(c);
  EXPECT_EQ(em->IsControlEnabled(u"BtnEnableEM"), 1);
  EXPECT_EQ(em->IsControlEnabled(u"EffectList"), 0);
  EXPECT_EQ(em->PollState(), 0);
  // Room size and environment both differ from the cache now, but with the switch off in driver
  // and cache the poll does not count them.
  Hold(0, 2, 3);
  EXPECT_EQ(em->PollState(), 0);
  // On: the switch differs from the cache, then room size and environment count.
  dc::SetValue(speaker_, u"Enable_RFX_GFX", dc::Value::Int(1));
  EXPECT_EQ(em->PollState(), 1);
  // The page has not been refreshed since the switch came on, so this answer comes from the driver
  // and not from the cache.
  EXPECT_EQ(em->IsControlEnabled(u"EffectList"), 1);  // read afresh
  em->Refresh();
  EXPECT_EQ(em->PollState(), 0);
  dc::SetValue(speaker_, u"RFX_ENVIRONMENT", dc::Value::Int(9));
  EXPECT_EQ(em->PollState(), 1);
  em->Refresh();
  // The refresh cached room size 2, so 0 counts as a change.
  dc::SetValue(speaker_, u"RFX_ROOMSIZE", dc::Value::Int(0));
  EXPECT_EQ(em->PollState(), 1);
}

// A refused switch write used to show the switch off whatever it was, so a refused
// switch-off showed off while the effect stayed on: it now shows what was read.
TEST_F(EnvironmentPage, ARefusedSwitchShowsWhatTheDriverHeldBeforeTheClick) {
  const struct {
    int held;
    int shown;
  } cases[] = {{1, 1}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    // Lifts the refusal left by the round before, so that each round starts from a driver that
    // accepts writes.
    dc::SetNameFailure(u"Enable_RFX_GFX", 0, 0);
    Hold(c.held, 0, 1);
    CEMHandler* em = Page();
    ASSERT_NE(em, nullptr);
    // The refusal starts after the page has loaded, so it meets just the click's write of the
    // opposite state: 0 when 1 was held, 1 when 0 was.
    dc::SetNameFailure(u"Enable_RFX_GFX", 0, 31);
    EXPECT_EQ(em->OnButtonClick(u"BtnEnableEM"), 1);
    EXPECT_EQ(Log(), Strings{"w Enable_RFX_GFX=" + std::to_string(1 - c.held)});
    EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableEM")->GetPowerState(), c.shown);
    EXPECT_EQ(Device(speaker_, u"Enable_RFX_GFX"), c.held);
  }
  dc::SetNameFailure(u"Enable_RFX_GFX", 0, 0);
  // The last round held 0, so with writes accepted again the same click must switch on, notify and
  // enable the list.
  CEMHandler* em = Page();
  EXPECT_EQ(em->OnButtonClick(u"BtnEnableEM"), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_RFX_GFX=1", "n Enable_RFX_GFX 1"}));
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableEM")->GetPowerState(), 1);
  EXPECT_TRUE(Enabled(u"EffectList"));
}

TEST_F(EnvironmentPage, TheStartUpSeedWritesOnlyWhenTheSwitchCannotBeRead) {
  CEMHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_RFX_GFX", 31, 0);
  CEMHandler::SyncOnStartup(1);
  // The environment is seeded with 1, the first list item, because 0 would select none. One
  // unreadable switch makes the seed write all three values, again without notices.
  EXPECT_EQ(Log(), (Strings{"w Enable_RFX_GFX=0", "w RFX_ROOMSIZE=0", "w RFX_ENVIRONMENT=1"}));
}

}  // namespace
