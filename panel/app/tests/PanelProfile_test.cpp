// The profile panel in the running main window over the scripted library: the strip's
// slots, hiding, scrolling, clicks, the dialogs' results and the device's profile
// control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectMessageBox.h"
#include "MainWindowFixture.h"
#include "platform/win32_test.h"
#include "PanelProfileHandler.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"

namespace {

using namespace main_window;

class PanelProfileTest : public Fixture {
 protected:
  // An entry file and its settings file; `sections` is the Profile element's content.
  void WriteProfile(const std::string& folder, const std::string& base, const std::string& sections) {
    scratch_.Write(folder + "/" + base + ".skn",
                   "<RadioButton Name=\"" + base + "\" GroupName=\"Profile\" Width=\"74\" Height=\"34\" Text=\"" + base +
                       "\" Tooltip=\"" + base + "\"/>\n");
    scratch_.Write(folder + "/" + base + ".profile", "<Profile Name=\"UserDefine\">\n" + sections + "</Profile>\n");
  }
  static std::string Speakers(const std::string& properties) {
    return "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerVol\">" + properties +
           "</ApoEffect></Endpoint>\n";
  }
  static std::string Headphone(const std::string& properties) {
    return "  <Endpoint Name=\"Headphone\" DataFlow=\"Out\"><ApoEffect Name=\"HeadPhoneVol\">" + properties +
           "</ApoEffect></Endpoint>\n";
  }
  static std::string Property(const std::string& name, const std::string& value) {
    return "<Property Name=\"" + name + "\" Value=\"" + value + "\"/>";
  }
  // The user-defined entry, two built-in profiles and one user profile of the speaker.
  void WriteStandardSet() {
    scratch_.Write("program/profile/UserDefine.skn",
                   "<RadioButton Name=\"UserDefine\" GroupName=\"Profile\" Width=\"74\" Height=\"34\"/>\n");
    scratch_.Write("program/profile/UserDefineFormwork.skn",
                   "<RadioButton Name=\"Template\" GroupName=\"Profile\" Width=\"74\" Height=\"34\"/>\n");
    // The device's slider is at 0: no profile matches it.
    dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(0));
    WriteProfile("program/profile/default", "B", Speakers(Property("EQ_Slider1", "2")));
    WriteProfile("program/profile/default", "A", Speakers(Property("EQ_Slider1", "1")));
    WriteProfile("data/Profile/Speaker", "Game", Speakers(Property("EQ_Slider1", "3")));
  }
  void ShowProfiles() {
    main_->ShowSidePanel(2, 0);
    Pump();
  }
  CxSkinCtrl* Entry(const std::u16string& key) { return Profile()->FindControl(key); }
  int Left(const std::u16string& key) {
    RECT r{};
    Entry(key)->GetRect(&r);
    return r.left;
  }
  // Where the entry stands in the strip, scrolled or not: its slot times the step.
  int Placed(const std::u16string& key) { return Left(key) + List()->GetScrollPos(0); }
  // An entry wholly inside the list's 150 pixels.
  bool InSight(const std::u16string& key) { return Shown(key) && Left(key) >= 0 && Left(key) + 74 <= 150; }
  IxSkinPanel* List() { return dynamic_cast<IxSkinPanel*>(Profile()->FindControl(u"PanelProfileList")); }
  bool Enabled(const std::u16string& name) { return Profile()->FindControl(name)->IsEnabled(0) != 0; }
  bool Shown(const std::u16string& key) { return Entry(key)->IsVisible() != 0; }
  // The pushed pixels of a control of the profile panel.
  std::vector<uint32_t> PixelsOf(const std::u16string& name) {
    RECT r{};
    Profile()->FindControl(name)->GetRectInRoot(&r);
    return Pixels(r);
  }
  void Click(const std::u16string& name) {
    Profile()->OnButtonClick(name);
    for (int i = 0; i < 40; ++i) Advance(20);  // the list's scroll animation
  }
};

TEST_F(PanelProfileTest, BuiltInProfilesThenUserProfilesThenTheUserDefinedEntryTakeTheSlots) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  ASSERT_NE(List(), nullptr);
  EXPECT_EQ(List()->GetPageSize(0), 76);
  const std::vector<std::pair<std::u16string, int>> slots = {{u"A*", 0}, {u"B*", 1}, {u"Speaker_Game", 2}, {u"UserDefine$", 3}};
  for (const auto& [key, slot] : slots) {
    SCOPED_TRACE(Ascii(key));
    ASSERT_NE(Entry(key), nullptr);
    EXPECT_TRUE(Shown(key));
    RECT r{};
    Entry(key)->GetRect(&r);
    EXPECT_EQ(Placed(key), 76 * slot);
    EXPECT_EQ(r.right - r.left, 74);
    EXPECT_EQ(r.top, 0);
  }
  // The template is never an entry; nothing matches the device, so the user-defined
  // entry is the selected one and the device learned three profiles.
  EXPECT_EQ(Entry(u"Template"), nullptr);
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "P_UD");
  EXPECT_EQ(dynamic_cast<CxSkinRadioButton*>(Entry(u"UserDefine$"))->GetPowerState(), 1);
  EXPECT_EQ(driver_->GetProfileCount(), 3);
}

// A user profile past the reader's 4 MiB is left out of the list, and the trace names
// its file; the others are listed as before.
TEST_F(PanelProfileTest, AUserProfilePastTheReadersLimitIsLeftOutWithATrace) {
  WriteStandardSet();
  WriteProfile("data/Profile/Speaker", "Huge",
               Speakers(Property("EQ_Slider1", "5")) + "<!--" + std::string(4u << 20, 'x') + "-->\n");
  std::vector<std::u16string> traces;
  platform::win32::test::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  Start();
  ShowProfiles();
  platform::win32::test::SetDebugOutputListener(nullptr);
  EXPECT_TRUE(Shown(u"Speaker_Game"));
  const auto& profiles = Profile()->GetProfiles();
  const auto huge = profiles.find(u"Speaker_Huge");
  EXPECT_TRUE(huge == profiles.end() || huge->second->shown == 0);
  bool traced = false;
  for (const auto& line : traces)
    traced = traced || (line.find(u"Huge.profile") != std::u16string::npos &&
                        line.find(u"the profile is left out") != std::u16string::npos);
  EXPECT_TRUE(traced);
}

TEST_F(PanelProfileTest, AProfileOfAnotherEndpointIsHiddenAndNoDefaultEndpointHidesEveryProfile) {
  WriteStandardSet();
  WriteProfile("data/Profile/Speaker", "Phones", Headphone(Property("EQ_Slider1", "4")));
  Start();
  ShowProfiles();
  EXPECT_FALSE(Shown(u"Speaker_Phones"));
  EXPECT_EQ(Profile()->GetProfiles().at(u"Speaker_Phones")->shown, 0);
  EXPECT_EQ(Placed(u"UserDefine$"), 228);  // the hidden entry takes no slot

  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  driver_->RefreshEndpoints();
  ASSERT_TRUE(driver_->GetDefaultRenderName().empty());
  Profile()->Reload();
  for (const char16_t* key : {u"A*", u"B*", u"Speaker_Game", u"Speaker_Phones"}) EXPECT_FALSE(Shown(key)) << Ascii(key);
  EXPECT_TRUE(Shown(u"UserDefine$"));
  EXPECT_EQ(Left(u"UserDefine$"), 0);
}

TEST_F(PanelProfileTest, WhenEverythingFitsNeitherScrollButtonIsEnabled) {
  scratch_.Write("program/profile/UserDefine.skn",
                 "<RadioButton Name=\"UserDefine\" GroupName=\"Profile\" Width=\"74\" Height=\"34\"/>\n");
  Start();
  ShowProfiles();
  EXPECT_EQ(Left(u"UserDefine$"), 0);
  EXPECT_EQ(List()->GetScrollMax(0), 0);
  EXPECT_FALSE(Enabled(u"ScrollLeft"));
  EXPECT_FALSE(Enabled(u"ScrollRight"));
  // A click changes nothing: the list stays and the buttons keep their look.
  const std::vector<uint32_t> left = PixelsOf(u"ScrollLeft");
  Click(u"ScrollRight");
  EXPECT_EQ(List()->GetScrollPos(0), 0);
  EXPECT_EQ(PixelsOf(u"ScrollLeft"), left);
}

TEST_F(PanelProfileTest, TheScrollButtonsFollowThePositionAndShowIt) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  // Four slots of 76 in a list 150 wide: two entries in sight. The chosen entry, the
  // user-defined one in the last slot, was brought into sight.
  ASSERT_EQ(List()->GetScrollMax(0), 152);
  EXPECT_EQ(List()->GetScrollPos(0), 152);
  EXPECT_TRUE(InSight(u"Speaker_Game"));
  EXPECT_TRUE(InSight(u"UserDefine$"));
  EXPECT_TRUE(Enabled(u"ScrollLeft"));
  EXPECT_FALSE(Enabled(u"ScrollRight"));
  Advance(20);
  const std::vector<uint32_t> leftOn = PixelsOf(u"ScrollLeft");
  const std::vector<uint32_t> rightOff = PixelsOf(u"ScrollRight");
  Click(u"ScrollLeft");
  EXPECT_EQ(List()->GetScrollPos(0), 76);
  EXPECT_TRUE(Enabled(u"ScrollLeft"));
  EXPECT_TRUE(Enabled(u"ScrollRight"));
  EXPECT_NE(PixelsOf(u"ScrollRight"), rightOff);
  EXPECT_EQ(Left(u"B*"), 0);  // the strip moved one slot
  Click(u"ScrollLeft");
  Click(u"ScrollLeft");  // clamped at the start
  EXPECT_EQ(List()->GetScrollPos(0), 0);
  EXPECT_FALSE(Enabled(u"ScrollLeft"));
  EXPECT_NE(PixelsOf(u"ScrollLeft"), leftOn);
  EXPECT_EQ(Left(u"A*"), 0);
  // A layout while scrolled keeps the strip where it is while the chosen entry is in
  // sight.
  Click(u"ScrollRight");
  ASSERT_EQ(List()->GetScrollPos(0), 76);
  Profile()->OnButtonClick(u"Speaker_Game");
  Profile()->Refresh();
  EXPECT_EQ(List()->GetScrollPos(0), 76);
  EXPECT_EQ(Left(u"Speaker_Game"), 76);
  Click(u"ScrollRight");
  EXPECT_EQ(List()->GetScrollPos(0), 152);
  EXPECT_FALSE(Enabled(u"ScrollRight"));
}

TEST_F(PanelProfileTest, AProfileAddedOrChosenIsBroughtIntoSight) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  Click(u"ScrollLeft");
  Click(u"ScrollLeft");
  ASSERT_EQ(List()->GetScrollPos(0), 0);
  ASSERT_FALSE(InSight(u"UserDefine$"));
  // A new profile takes the slot after Speaker_Game, out of sight on the right: the
  // strip moves to it by whole slots.
  Profile()->runDialog = [&](CUIDialog& dialog) -> INT_PTR {
    WriteProfile("data/Profile/Speaker", "Zoo", Speakers(Property("EQ_Slider1", "5")));
    dialog.SetParam(u"AddingFile", u"Zoo");
    return IDYES;
  };
  Profile()->OnButtonClick(u"AddProfile");
  ASSERT_NE(Entry(u"Speaker_Zoo"), nullptr);
  EXPECT_EQ(Placed(u"Speaker_Zoo"), 228);
  EXPECT_EQ(List()->GetScrollPos(0), 152);
  EXPECT_TRUE(InSight(u"Speaker_Zoo"));
  EXPECT_TRUE(Enabled(u"ScrollLeft"));
  EXPECT_TRUE(Enabled(u"ScrollRight"));
  // The device's profile button picks the first profile, out of sight on the left;
  // the main window reloads the shown panel, which moves back to it.
  driver_->SetProfileCount(static_cast<int>(Profile()->GetProfileOrder().size()));
  driver_->SetCurrentProfileIndex(1);
  Profile()->SyncWithDeviceProfile();
  Profile()->Reload();
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "A*");
  EXPECT_EQ(List()->GetScrollPos(0), 0);
  EXPECT_TRUE(InSight(u"A*"));
  EXPECT_FALSE(Enabled(u"ScrollLeft"));
}

// A list narrower than a whole number of slots: the entry brought into sight on the
// right moves the strip by whole slots (to the next step past the shortest move), so
// the strip still starts at a button's edge; the position never exceeds the range.
TEST_F(PanelProfileTest, BringingAnEntryIntoSightMovesTheStripByWholeSlots) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  CxSkinCtrl* list = Profile()->FindControl(u"PanelProfileList");
  RECT r{};
  list->GetRect(&r);
  r.right = r.left + 140;  // slots are 76 apart: 140 is no multiple of them
  list->SetRect(r, FALSE);
  Profile()->Reload();
  List()->SetScrollPos(0, 0, 0);
  ASSERT_EQ(List()->GetScrollPos(0), 0);
  Profile()->runDialog = [&](CUIDialog& dialog) -> INT_PTR {
    WriteProfile("data/Profile/Speaker", "Zoo", Speakers(Property("EQ_Slider1", "5")));
    dialog.SetParam(u"AddingFile", u"Zoo");
    return IDYES;
  };
  Profile()->OnButtonClick(u"AddProfile");
  ASSERT_NE(Entry(u"Speaker_Zoo"), nullptr);
  ASSERT_EQ(Placed(u"Speaker_Zoo"), 228);
  // The shortest move (228 + 74 − 140 = 162) rounded up to whole slots.
  EXPECT_EQ(List()->GetScrollPos(0), 228);
  EXPECT_EQ(Left(u"Speaker_Zoo"), 0);
  EXPECT_LE(List()->GetScrollPos(0), List()->GetScrollMax(0));
}

TEST_F(PanelProfileTest, ClickingAnEntryAppliesItAndTellsTheDevice) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  dc::ClearCalls();
  // The user-defined entry has no record: nothing is applied, count and index go out.
  driver_->SetProfileCount(0);
  EXPECT_EQ(Profile()->OnButtonClick(u"UserDefine$"), 1);
  EXPECT_EQ(driver_->GetProfileCount(), 3);
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "P_UD");
  // A profile's entry: its section is written, it becomes current, index 3.
  EXPECT_EQ(Profile()->OnButtonClick(u"Speaker_Game"), 1);
  EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), std::vector<int>{3});
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "Speaker_Game");
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), 3);
  EXPECT_EQ(Profile()->OnButtonClick(u"NoSuchButton"), 0);
}

TEST_F(PanelProfileTest, TheDevicesProfileButtonAppliesTheProfileAtItsIndex) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  ASSERT_EQ(Profile()->GetProfileOrder(), (std::vector<std::u16string>{u"A*", u"B*", u"Speaker_Game"}));
  dc::ClearCalls();
  driver_->SetProfileCount(4);
  driver_->SetCurrentProfileIndex(2);
  Profile()->SyncWithDeviceProfile();
  EXPECT_TRUE(IntWrites(speaker_, u"EQ_Slider1").empty());
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "P_UD");

  driver_->SetProfileCount(3);
  Profile()->SyncWithDeviceProfile();
  EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), std::vector<int>{2});
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "B*");
  // The member holds the device's own 1-based index, so the next push sends it back.
  EXPECT_EQ(Profile()->GetProfileIndex(), 2);
  Profile()->SetCurrentProfile(u"P_UD");
  Profile()->SyncProfileCountToDevice();
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), 2);
}

TEST_F(PanelProfileTest, AnAddUnderAnExistingNameKeepsTheEntryAndTheOrder) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  ASSERT_EQ(dynamic_cast<CxSkinRadioButton*>(Entry(u"UserDefine$"))->GetPowerState(), 1);
  CxSkinCtrl* before = Entry(u"Speaker_Game");
  std::vector<std::string> markups;
  Profile()->runDialog = [&](CUIDialog& dialog) -> INT_PTR {
    markups.push_back(Ascii(dialog.GetMarkupPath()));
    EXPECT_EQ(dialog.GetNameList(), std::vector<std::u16string>{u"Speaker_Game"});
    scratch_.Write("data/Profile/Speaker/Game.profile",
                   "<Profile Name=\"UserDefine\">\n" + Speakers(Property("EQ_Slider1", "7")) + "</Profile>\n");
    dialog.SetParam(u"AddingFile", u"Game");
    dialog.SetParam(u"DescriptionName", u"Louder");
    return IDYES;
  };
  EXPECT_EQ(Profile()->OnButtonClick(u"AddProfile"), 1);
  EXPECT_EQ(markups, std::vector<std::string>{"P:\\Skin\\Lumetra\\Dialog_AddProFile.skn"});
  EXPECT_EQ(Entry(u"Speaker_Game"), before);
  EXPECT_EQ(Ascii(before->GetToolTip()), "Louder");
  EXPECT_EQ(Ascii(dynamic_cast<CxSkinButton*>(before)->GetCheckedToolTip()), "Louder");
  EXPECT_EQ(Ascii(Profile()->GetProfiles().at(u"Speaker_Game")->properties.at(u"Speaker.EQ_Slider1").value), "7");
  EXPECT_EQ(Profile()->GetProfileOrder().size(), 3u);
  EXPECT_EQ(driver_->GetProfileCount(), 3);
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "Speaker_Game");
}

TEST_F(PanelProfileTest, AnAddOfANewProfileLoadsItsEntryIntoTheList) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  Profile()->runDialog = [&](CUIDialog& dialog) -> INT_PTR {
    WriteProfile("data/Profile/Speaker", "Movie", Speakers(Property("EQ_Slider1", "5")));
    dialog.SetParam(u"AddingFile", u"Movie");
    return IDYES;
  };
  Profile()->OnButtonClick(u"AddProfile");
  ASSERT_NE(Entry(u"Speaker_Movie"), nullptr);
  EXPECT_EQ(Placed(u"Speaker_Movie"), 228);  // after Speaker_Game in key order
  EXPECT_EQ(Placed(u"UserDefine$"), 304);
  EXPECT_TRUE(InSight(u"Speaker_Movie"));
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "Speaker_Movie");
  EXPECT_EQ(driver_->GetProfileCount(), 4);
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), 4);
  EXPECT_EQ(dynamic_cast<CxSkinRadioButton*>(Entry(u"Speaker_Movie"))->GetPowerState(), 1);
}

TEST_F(PanelProfileTest, ANameTooLongForItsEntryIsCutWithAnEllipsisAndKeptWholeInTheTip) {
  WriteStandardSet();
  // Entries as the add dialog writes them: no text, the name is the file's.
  const std::string longWord(64, 'W');
  const struct {
    std::string name;
    bool whole;
  } cases[] = {{"Quiet", true}, {"Late night film", true}, {longWord, false}, {"Mix " + longWord, false}};
  for (const auto& c : cases) {
    scratch_.Write("data/Profile/Speaker/" + c.name + ".skn",
                   "<RadioButton Name=\"" + c.name + "\" GroupName=\"Profile\" Width=\"74\" Height=\"34\" FontSize=\"8\" "
                   "Tooltip=\"\" Tooltip.Check=\"\"/>\n");
    scratch_.Write("data/Profile/Speaker/" + c.name + ".profile",
                   "<Profile Name=\"UserDefine\">\n" + Speakers(Property("EQ_Slider1", "9")) + "</Profile>\n");
  }
  Start();
  ShowProfiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CxSkinCtrl* entry = Entry(u"Speaker_" + Wide(c.name));
    ASSERT_NE(entry, nullptr);
    const std::u16string text = entry->GetText();
    if (c.whole) {
      EXPECT_EQ(Ascii(text), c.name);
      continue;
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\u2026');
    EXPECT_EQ(Wide(c.name).compare(0, text.size() - 1, text, 0, text.size() - 1), 0) << "the name's start";
    EXPECT_EQ(Ascii(entry->GetToolTip()), c.name);
    // Its longest word on one line inside the entry's 70-pixel text area (the
    // measurement adds 5 pixels).
    const std::u16string lastWord = text.substr(text.find_last_of(u' ') == std::u16string::npos
                                                    ? 0
                                                    : text.find_last_of(u' ') + 1);
    entry->SetText(lastWord);
    SIZE size{};
    entry->MeasureText(&size);
    entry->SetText(text);
    EXPECT_LE(size.cx - 5, 70);
    EXPECT_GT(text.size(), 4u) << "as much of the name as fits";
  }
}

TEST_F(PanelProfileTest, AnAddWhileAProfileMatchesWarnsAndOpensNoDialog) {
  WriteStandardSet();
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(1));  // A* matches
  std::vector<std::u16string> boxes;
  SetEffectMessageBoxHook([&](CWnd*, const std::u16string& text, const std::u16string&, int type) {
    boxes.push_back(text + u"/" + Wide(std::to_string(type)));
    return IDOK;
  });
  Start();
  ShowProfiles();
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "A*");
  int dialogs = 0;
  Profile()->runDialog = [&](CUIDialog&) -> INT_PTR {
    ++dialogs;
    return IDNO;
  };
  EXPECT_EQ(Profile()->AddProfile(), 0);
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Ascii(boxes[0]), Ascii(app_->GetString(u"ml_PanelProfile_HasTheSameSettingInProfileList")) + "/48");
  SetEffectMessageBoxHook(nullptr);
}

TEST_F(PanelProfileTest, DeletingTheCurrentProfileLeavesTheUserDefinedStateAndTheOldIndex) {
  WriteStandardSet();
  Start();
  ShowProfiles();
  ASSERT_EQ(Profile()->OnButtonClick(u"Speaker_Game"), 1);
  ASSERT_EQ(driver_->GetCurrentProfileIndex(), 3);
  Profile()->runDialog = [&](CUIDialog& dialog) -> INT_PTR {
    EXPECT_EQ(Ascii(dialog.GetMarkupPath()), "P:\\Skin\\Lumetra\\Dialog_DelProFile.skn");
    dialog.SetParam(u"DeletingFileCount", u"1");
    dialog.SetParam(u"0", u"M:\\Profile\\Speaker\\Game.skn");
    return IDNO;
  };
  Profile()->OnButtonClick(u"DeleteProfile");
  EXPECT_EQ(Entry(u"Speaker_Game"), nullptr);
  EXPECT_EQ(Profile()->GetButtons().count(u"Speaker_Game"), 0u);
  EXPECT_EQ(Profile()->GetProfiles().count(u"Speaker_Game"), 0u);
  EXPECT_EQ(Ascii(Profile()->GetCurrentProfile()), "P_UD");
  EXPECT_EQ(driver_->GetProfileCount(), 2);
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), 3);
  EXPECT_EQ(Placed(u"UserDefine$"), 152);
  // Without user profiles of the endpoint the dialog does not open.
  int opened = 0;
  Profile()->runDialog = [&](CUIDialog&) -> INT_PTR {
    ++opened;
    return IDNO;
  };
  EXPECT_EQ(Profile()->DeleteProfiles(), 0);
  EXPECT_EQ(opened, 0);
}

TEST_F(PanelProfileTest, ASecondEntryFileInTheBuiltInFolderIsLoadedWithoutAnEntryOfItsOwn) {
  WriteStandardSet();
  scratch_.Write("program/profile/Second.skn",
                 "<RadioButton Name=\"Second\" GroupName=\"Profile\" Width=\"74\" Height=\"34\"/>\n");
  Start();
  ShowProfiles();
  CLayerWnd* list = dynamic_cast<CLayerWnd*>(List());
  int named = 0;
  for (int i = 0; i < list->GetChildCount(); ++i) {
    auto* child = dynamic_cast<CxSkinCtrl*>(list->GetChild(i));
    named += child != nullptr && child->GetName() == u"UserDefine$" ? 1 : 0;
  }
  EXPECT_EQ(named, 2);
  EXPECT_EQ(Profile()->GetButtons().count(u"UserDefine$"), 1u);
  EXPECT_EQ(Profile()->GetButtons().size(), 4u);
}

}  // namespace

namespace {

using namespace main_window;

class PanelProfileDeviceTest : public PanelProfileTest {};

TEST_F(PanelProfileDeviceTest, AProfileWithAnEffectTheDeviceLacksIsDisabledAndLeftOut) {
  WriteStandardSet();
  WriteProfile("data/Profile/Speaker", "Stage",
               "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerDTSSS\">"
               "<Property Name=\"Enable_SURRSENS_LFX\" Value=\"1\"/></ApoEffect></Endpoint>\n");
  Start();
  ShowProfiles();
  ASSERT_NE(Entry(u"Speaker_Stage"), nullptr);
  EXPECT_EQ(Profile()->GetProfiles().at(u"Speaker_Stage")->applicable, 0);
  EXPECT_FALSE(Entry(u"Speaker_Stage")->IsEnabled(0));
  EXPECT_FALSE(Shown(u"Speaker_Stage"));
  EXPECT_EQ(Profile()->GetProfileOrder(), (std::vector<std::u16string>{u"A*", u"B*", u"Speaker_Game"}));
  EXPECT_EQ(Placed(u"UserDefine$"), 228);
}

// The reset's private message to the main window (1129) goes out only after the
// terminal passes; a device without a switchable terminal gets one load and no wait.
TEST_F(PanelProfileDeviceTest, TheFactoryResetTellsTheMainWindowOnlyAfterSwitchingTerminals) {
  scratch_.Write("program/FactoryDefault.xml",
                 "<Profile Name=\"FactoryDefault\">\n" + Speakers(Property("EQ_Slider1", "0")) + "</Profile>\n");
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(4));
  Start();
  ShowProfiles();
  const HWND window = dialog_->GetSafeHwnd();
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    if (terminal) {
      dc::SetResponder(u"OutputTerminalTypeControl",
                       [](const dc::PropertyRequest&, std::uint8_t*) -> std::optional<std::u16string> { return u"1"; });
    }
    Pump();
    dc::ClearCalls();
    const clk::Nanos start = clk::Now();
    int result = -1;
    if (terminal) {
      WithClock([&] { result = Profile()->CPanelProfileHandler::RestoreFactoryDefault(); });
    } else {
      // Nothing may wait here: a guard moves the clock only if the reset still runs
      // after 20 s of real time, which the test then reports.
      std::atomic<bool> done{false}, waited{false};
      std::thread guard([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) platform::testing::LetOthersRun();
        while (!done) {
          waited = true;
          clk::Advance(10 * clk::kMillisecond);
          std::this_thread::yield();
        }
      });
      result = Profile()->CPanelProfileHandler::RestoreFactoryDefault();
      done = true;
      guard.join();
      EXPECT_FALSE(waited);
      EXPECT_EQ(clk::Now(), start);
    }
    EXPECT_EQ(result, 1);
    MSG m;
    EXPECT_EQ(PeekMessageW(&m, window, kDefaultEndpointsMessage, kDefaultEndpointsMessage, PM_NOREMOVE) != 0, terminal);
    if (terminal) {
      EXPECT_GE(clk::Now() - start, 900 * clk::kMillisecond);
    } else {
      EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), std::vector<int>{0});
    }
    Pump();
  }
}

}  // namespace
