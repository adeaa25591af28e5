// The setting pages on their default-skin pages over the scripted configuration
// library: the start-up defaults, the channel count with the speaker pictures and the
// virtualiser switch, the output-terminal box and its flag, the headphone amplifier's
// items (also with a step of 0 and a maximum below the minimum), the toggles, and the
// speaker test through the test-sound player on the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "PageFixture.h"
#include "HeadsetSettingHandler.h"
#include "MainHandlerInterface.h"
#include "SettingHandler.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinRadioButton.h"
#include "SoundPlayer.h"

namespace {

using namespace effect_pages;

class SettingPage : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    // "OutputTerminalTypeControl" and "HPAmplifierControl" answer by their aux value.
    dc::SetResponder(u"OutputTerminalTypeControl", [this](const dc::PropertyRequest& r, std::uint8_t*) {
      INT32 aux = -1;
      if (r.aux.size() >= 4) std::memcpy(&aux, r.aux.data(), 4);
      if (terminalFails_) return std::optional<std::u16string>();
      return std::optional<std::u16string>(Text(aux == 2 ? mask_ : terminal_));
    });
    dc::SetResponder(u"HPAmplifierControl", [this](const dc::PropertyRequest& r, std::uint8_t*) {
      INT32 aux = -1;
      if (r.aux.size() >= 4) std::memcpy(&aux, r.aux.data(), 4);
      if (aux < 0 || aux > 3) return std::optional<std::u16string>();
      return std::optional<std::u16string>(Text(amp_[aux]));
    });
    for (int ep : {speaker_, headphone_, spdif_}) {
      dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
      dc::SetValue(ep, u"Enable_Channel_COPY_LFX", dc::Value::Int(0));
      dc::SetValue(ep, u"Enable_SwapLfeCn_LFX", dc::Value::Int(0));
      dc::SetValue(ep, u"Enable_SwapSrBk_LFX", dc::Value::Int(0));
      dc::SetValue(ep, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(0));
    }
    driver_->RefreshEndpoints();  // the headphone's amplifier is seen now
    player_ = &player;
    OutputTerminalSwitchFlag().store(0);
  }
  void TearDown() override {
    player.SetListener(nullptr);
    PageFixture::TearDown();
    OutputTerminalSwitchFlag().store(0);
  }
  static std::u16string Text(int v) {
    std::u16string out;
    for (char c : std::to_string(v)) out += static_cast<char16_t>(c);
    return out;
  }
  // Clicks a button as the skin reports it.
  template <class Page>
  void Click(Page* page, const char16_t* name) {
    RunWithClock([&] { page->OnButtonClick(name); });
  }
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const std::string& e : Log())
      if (e.rfind("w ", 0) == 0 || e.rfind("n ", 0) == 0) out.push_back(e);
    ClearLog();
    return out;
  }
  // The test sounds the library was asked to play, by file.
  std::vector<std::string> Played() {
    std::vector<std::string> out;
    for (const dc::Call& c : dc::Calls())
      if (c.entry == "PlayTestSound") out.push_back(Ascii(c.text.substr(c.text.rfind(u'\\') + 1)));
    return out;
  }
  // Whether any request (read or write) named `name` since the last ClearLog.
  static bool Asked(const char16_t* name) {
    for (const dc::PropertyRequest& r : dc::PropertyRequests())
      if (r.name == name) return true;
    return false;
  }
  bool Checked(const char16_t* name) {
    auto* r = Ctl<CxSkinRadioButton>(name);
    return r != nullptr && r->GetCheck() != 0;
  }
  // The default skin's headset page with `edit` applied, written to the data folder;
  // its path there.
  std::u16string HeadsetVariant(const std::string& file, const std::function<void(std::string&)>& edit) {
    std::ifstream in(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra" / "apoHeadsetSetting.skn");
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    EXPECT_NE(page.find("Name=\"HeadPhone\""), std::string::npos);
    edit(page);
    scratch_.Write("data/" + file, page);
    return u"M:\\" + std::u16string(file.begin(), file.end());
  }
  bool Visible(const char16_t* name) {
    CxSkinCtrl* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && c->IsVisible();
  }
  int Lit(const char16_t* name) {
    auto* b = Ctl<CxSkinButton>(name);
    return b != nullptr ? b->GetPowerState() : -1;
  }

  CSoundPlayer player;
  int terminal_ = 1, mask_ = 1;
  bool terminalFails_ = false;
  int amp_[4] = {6, 21, 0, 3};  // current, maximum, minimum, step
};

TEST_F(SettingPage, StartUpWritesTheDefaultsOnlyWhenTheChannelCountIsUnreadable) {
  ClearLog();
  CSettingHandler::SyncOnStartup(1);
  EXPECT_TRUE(Writes().empty());
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Failing(1168));
  CSettingHandler::SyncOnStartup(1);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=2", "w Enable_SwapSrBk_LFX=0",
                                                "w Enable_SwapLfeCn_LFX=0", "w Enable_Channel_COPY_LFX=0",
                                                "w OutputTerminalTypeControl=1"}));
}

TEST_F(SettingPage, SpeakerChannelCountShowsItsPicturesAndSwitchesTheVirtualiserOffAboveTwo) {
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(Visible(u"ImgCenter"));
  EXPECT_FALSE(Visible(u"ImgLB"));
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  Click(page, u"Channels8");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=8", "w Enable_TARNEL_HPSPK_LFX=0",
                                                "w GFSControl=0", "n Enable_TARNEL_HPSPK_LFX 1",
                                                "n DevChannelNumControl 1"}));
  for (const char16_t* name : {u"ImgCenter", u"ImgWoofer", u"ImgLB", u"ImgRB", u"ImgLS", u"ImgRS"})
    EXPECT_TRUE(Visible(name)) << Ascii(name);
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  Click(page, u"Channels2");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=2", "n DevChannelNumControl 1"}));
  Click(page, u"Channels2");  // the same count again writes nothing
  EXPECT_TRUE(Writes().empty());
  // Four channels are above two as well.
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  Click(page, u"Channels4");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=4", "w Enable_TARNEL_HPSPK_LFX=0",
                                                "w GFSControl=0", "n Enable_TARNEL_HPSPK_LFX 1",
                                                "n DevChannelNumControl 1"}));
  EXPECT_TRUE(Visible(u"ImgLB"));
  EXPECT_FALSE(Visible(u"ImgCenter"));
  Click(page, u"Channels2");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=2", "n DevChannelNumControl 1"}));
  // A refused write changes nothing.
  dc::SetNameFailure(u"DevChannelNumControl", 0, 5);
  Click(page, u"Channels6");
  EXPECT_EQ(page->GetChannelCountField(), 2);
  EXPECT_FALSE(Visible(u"ImgCenter"));
}

// A refused count: the page shows what the device holds. A radio the person clicked
// stays ticked when the device holds that count already (set elsewhere since the page
// last read it), and is unticked, with the held count's radio ticked, when it does not.
TEST_F(SettingPage, ARefusedCountShowsTheCountTheDeviceHolds) {
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(Checked(u"Channels2"));
  dc::SetNameFailure(u"DevChannelNumControl", 0, 5);
  // As a click ticks the radio before the page hears of it.
  auto clickRadio = [&](const char16_t* name) {
    Ctl<CxSkinRadioButton>(name)->Select(0);
    Click(page, name);
  };
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(6));
  clickRadio(u"Channels6");
  EXPECT_EQ(page->GetChannelCountField(), 6);
  EXPECT_TRUE(Checked(u"Channels6"));
  EXPECT_FALSE(Checked(u"Channels2"));
  EXPECT_TRUE(Visible(u"ImgCenter"));
  clickRadio(u"Channels8");
  EXPECT_EQ(page->GetChannelCountField(), 6);
  EXPECT_FALSE(Checked(u"Channels8"));
  EXPECT_TRUE(Checked(u"Channels6"));
  EXPECT_FALSE(Visible(u"ImgLS"));
}

TEST_F(SettingPage, TestListFollowsTheChannelCount) {
  struct Case {
    int channels;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {2, {"L-Front.wav", "R-Front.wav"}},
      {6, {"L-Front.wav", "Center.wav", "R-Front.wav", "R-BackSurround.wav", "L-BackSurround.wav", "Subwoofer.wav"}},
      {8,
       {"L-Front.wav", "Center.wav", "R-Front.wav", "R-Surround.wav", "R-BackSurround.wav", "L-BackSurround.wav", "L-Surround.wav",
        "Subwoofer.wav"}},
  };
  for (const Case& c : cases) {
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(c.channels));
    auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Visible(u"ImgLS"), c.channels >= 8);
    clk::Advance(1000 * clk::kMillisecond);
    Click(page, u"BtnSpeakerTest");
    EXPECT_EQ(Lit(u"BtnSpeakerTest"), 1);
    for (size_t i = 1; i < c.files.size(); ++i) RunWithClock([&] { player.OnPlaybackEnded(); });
    RunWithClock([&] { player.OnPlaybackEnded(); });
    EXPECT_EQ(Played(), c.files) << c.channels;
    EXPECT_EQ(player.IsPlaying(), 0);
    EXPECT_EQ(Lit(u"BtnSpeakerTest"), 0);
    page->OnClose();
  }
}

// A test list that meets a missing sound file half way ends there: the player's end
// report of the list unlights the test button and arms the pictures again, nothing
// plays, and the missing speaker's picture never lit. The program folder is the
// built one with that one file left out.
TEST_F(SettingPage, ATestListEndingAtAMissingFileUnlightsTheButton) {
  struct Case {
    int channels;
    std::string missing;
    const char16_t* missingImage;
    std::vector<std::string> played;  // up to the missing file
  };
  const std::vector<Case> cases = {
      {6, "Center.wav", u"ImgCenter", {"L-Front.wav"}},
      {8, "R-BackSurround.wav", u"ImgRB", {"L-Front.wav", "Center.wav", "R-Front.wav", "R-Surround.wav"}},
  };
  namespace fs = std::filesystem;
  const fs::path program(VAREN_PANEL_PROGRAM);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    const std::string folder = "without-" + c.missing;
    for (const auto& entry : fs::directory_iterator(program)) {
      const std::string name = entry.path().filename().string();
      if (name != "sound") scratch_.Link(folder + "/" + name, entry.path().string());
    }
    for (const auto& entry : fs::directory_iterator(program / "sound")) {
      const std::string name = entry.path().filename().string();
      if (name != c.missing) scratch_.Link(folder + "/sound/" + name, entry.path().string());
    }
    platform::win32::test::SetDriveRoot('P', scratch_ / folder);
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(c.channels));
    auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Visible(c.missingImage));
    clk::Advance(1000 * clk::kMillisecond);
    dc::ClearCalls();
    Click(page, u"BtnSpeakerTest");
    for (size_t i = 1; i < c.played.size(); ++i) RunWithClock([&] { player.OnPlaybackEnded(); });
    EXPECT_EQ(Lit(u"BtnSpeakerTest"), 1) << "lit while the list plays";
    EXPECT_EQ(player.IsPlaying(), 1);
    RunWithClock([&] { player.OnPlaybackEnded(); });  // the end of the sound before the missing one
    EXPECT_EQ(Played(), c.played);
    EXPECT_EQ(player.IsPlaying(), 0);
    EXPECT_EQ(player.IsListMode(), 0);
    EXPECT_EQ(Lit(u"BtnSpeakerTest"), 0);
    EXPECT_EQ(Lit(c.missingImage), 0);
    EXPECT_EQ(Ctl<CxSkinButton>(u"ImgLF")->IsClickArmed(), 1);
    page->OnClose();
  }
  platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
}

TEST_F(SettingPage, TestClicksWithinHalfASecondAreIgnoredAlsoAcrossTheTickWrap) {
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  // Just before the 32-bit millisecond tick count wraps.
  const DWORD now = GetTickCount();
  clk::Advance((static_cast<clk::Nanos>(0xFFFFFFFFu - now) - 200) * clk::kMillisecond);
  Click(page, u"BtnSpeakerTest");
  EXPECT_EQ(player.IsPlaying(), 1);
  EXPECT_EQ(Ctl<CxSkinButton>(u"ImgLF")->IsClickArmed(), 0);
  clk::Advance(400 * clk::kMillisecond);  // wrapped, 400 ms later
  Click(page, u"BtnSpeakerTest");
  EXPECT_EQ(player.IsPlaying(), 1);
  // A picture clicked while the list plays only unlights itself.
  Ctl<CxSkinButton>(u"ImgRF")->SetPowerState(1, 0);
  clk::Advance(200 * clk::kMillisecond);
  Click(page, u"ImgRF");
  EXPECT_EQ(Lit(u"ImgRF"), 0);
  EXPECT_EQ(player.GetCurrentId(), 0);
  clk::Advance(600 * clk::kMillisecond);
  Click(page, u"BtnSpeakerTest");  // stops and arms the pictures
  EXPECT_EQ(player.IsPlaying(), 0);
  EXPECT_EQ(Lit(u"BtnSpeakerTest"), 0);
  EXPECT_EQ(Ctl<CxSkinButton>(u"ImgLF")->IsClickArmed(), 1);
  // The boundary: 500 ms after the last taken click is still too soon, 501 ms is not.
  const DWORD last = page->GetLastTestClick();
  ASSERT_LE(GetTickCount() - last, 500u) << "the click itself took the clock past the boundary";
  clk::Advance(static_cast<clk::Nanos>(500 - (GetTickCount() - last)) * clk::kMillisecond);
  ASSERT_EQ(GetTickCount() - last, 500u);
  Click(page, u"BtnSpeakerTest");
  EXPECT_EQ(player.IsPlaying(), 0) << "500 ms after the last click";
  EXPECT_EQ(page->GetLastTestClick(), last);
  clk::Advance(1 * clk::kMillisecond);
  Click(page, u"BtnSpeakerTest");
  EXPECT_EQ(player.IsPlaying(), 1) << "501 ms after the last click";
  clk::Advance(600 * clk::kMillisecond);
  Click(page, u"BtnSpeakerTest");
  ASSERT_EQ(player.IsPlaying(), 0);
  // A picture plays its own speaker and lights until its end.
  clk::Advance(600 * clk::kMillisecond);
  dc::ClearCalls();
  Click(page, u"ImgLF");
  EXPECT_EQ(Played(), std::vector<std::string>{"L-Front.wav"});
  EXPECT_EQ(Lit(u"ImgLF"), 1);
  RunWithClock([&] { player.OnPlaybackEnded(); });
  EXPECT_EQ(Lit(u"ImgLF"), 0);
  EXPECT_EQ(Ctl<CxSkinButton>(u"ImgLF")->IsClickArmed(), 1);
}

TEST_F(SettingPage, OutputTerminalBoxOffersTheMaskAndSetsTheSwitchFlagEvenWhenTheWriteFails) {
  mask_ = 3;
  terminal_ = 2;
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  auto* box = Ctl<CxSkinComboBox>(u"OutputTerminalTypeControl");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetCount(), 2);
  EXPECT_EQ(box->GetItemName(0), u"Speaker");
  EXPECT_EQ(box->GetItemName(1), u"HeadPhone");
  EXPECT_EQ(box->GetCurSel(), 1);
  EXPECT_TRUE(box->IsVisible());
  // Current type 3 is not offered: the selection and visibility stay.
  terminal_ = 3;
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(box->GetCurSel(), 1);
  EXPECT_TRUE(box->IsVisible());
  // An unreadable type hides the box.
  terminalFails_ = true;
  RunWithClock([&] { page->Refresh(); });
  EXPECT_FALSE(box->IsVisible());
  terminalFails_ = false;
  ClearLog();
  dc::SetNameFailure(u"OutputTerminalTypeControl", 0, 5);
  page->OnComboBoxSelect(u"OutputTerminalTypeControl", 0);
  EXPECT_EQ(Writes(), std::vector<std::string>{"w OutputTerminalTypeControl=1"});
  EXPECT_EQ(OutputTerminalSwitchFlag().load(), 1);
}

TEST_F(SettingPage, TogglesNoticeOrPutTheirButtonBack) {
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  Click(page, u"ChannelCopy");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w Enable_Channel_COPY_LFX=1", "w Enable_NEOPC_LFX=0",
                                                "n Enable_NEOPC_LFX 1", "n Enable_Channel_COPY_LFX 1"}));
  dc::SetValue(speaker_, u"Enable_SwapSrBk_LFX", dc::Value::Int(1));
  dc::SetNameFailure(u"Enable_SwapSrBk_LFX", 0, 5);
  Ctl<CxSkinButton>(u"SideBackSwap")->SetPowerState(0, 0);
  Click(page, u"SideBackSwap");
  EXPECT_EQ(Writes(), std::vector<std::string>{"w Enable_SwapSrBk_LFX=0"});
  EXPECT_EQ(Lit(u"SideBackSwap"), 1);
}

TEST_F(SettingPage, HeadphonePageForcesTwoChannelsAndKeepsTheAmplifierRange) {
  dc::SetValue(headphone_, u"DevChannelNumControl", dc::Value::Int(6));
  auto* page = LoadPage<CHeadPhoneSettingHandler>(u"HeadPhoneSetting");
  ASSERT_NE(page, nullptr);
  auto* hp = Ctl<CxSkinRadioButton>(u"HeadPhone");
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(Device(headphone_, u"DevChannelNumControl"), 2);
  auto* amp = Ctl<CxSkinComboBox>(u"Amplifier");
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(amp->GetCount(), 8);  // (21 - 0) / 3 + 1
  EXPECT_EQ(amp->GetCurSel(), 2);
  ClearLog();
  Click(page, u"HeadPhone");  // already 2: nothing
  EXPECT_TRUE(Writes().empty());
  page->OnComboBoxSelect(u"Amplifier", 3);
  EXPECT_EQ(Writes(), std::vector<std::string>{"w HPAmplifierControl=9"});
  // Range (0, 6, 2), current 4: item 2 of four.
  amp_[0] = 4, amp_[1] = 6, amp_[2] = 0, amp_[3] = 2;
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(amp->GetCount(), 4);
  EXPECT_EQ(amp->GetCurSel(), 2);
  // A step of 0 and a maximum below the minimum select and delete nothing, and a
  // selection writes nothing (the refresh ends: no endless delete loop).
  for (auto range : {std::array<int, 4>{4, 6, 0, 0}, std::array<int, 4>{0, -12, 3, 3}}) {
    std::copy(range.begin(), range.end(), amp_);
    amp->SetCurSel(1, 0);
    RunWithClock([&] { page->Refresh(); });
    EXPECT_EQ(amp->GetCount(), 4);
    EXPECT_EQ(amp->GetCurSel(), 1);
    ClearLog();
    page->OnComboBoxSelect(u"Amplifier", 1);
    EXPECT_TRUE(Writes().empty());
  }
}

// The headset page is a two-channel page: every refresh puts 6 channels back to 2
// without a notice; its own count writes are noticed; the amplifier box keeps the
// items of the device's range; only "Amplifier" writes a gain; the test plays the
// front pair.
TEST_F(SettingPage, HeadsetPageHoldsTwoChannelsAndKeepsTheAmplifierRange) {
  dc::SetValue(headset_, u"DevChannelNumControl", dc::Value::Int(6));
  amp_[0] = 4, amp_[1] = 6, amp_[2] = 0, amp_[3] = 2;  // current 4 of (0, 6, step 2)
  auto* page = LoadPage<CHeadsetSettingHandler>(u"HeadsetSetting");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetName(), u"HeadsetSettingHandler");
  EXPECT_EQ(Device(headset_, u"DevChannelNumControl"), 2);
  EXPECT_TRUE(Checked(u"HeadPhone"));
  auto* amp = Ctl<CxSkinComboBox>(u"Amplifier");
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(amp->GetCount(), 4);  // eight in the markup, (6 - 0) / 2 + 1 kept
  EXPECT_EQ(amp->GetCurSel(), 2);
  EXPECT_EQ(page->GetAmplifierMaximum(), 6);
  // Without "SurroundMax" channel copy is hidden and not read.
  ClearLog();
  dc::SetValue(headset_, u"DevChannelNumControl", dc::Value::Int(6));
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(Writes(), std::vector<std::string>{"w DevChannelNumControl=2"});
  EXPECT_FALSE(Visible(u"ChannelCopy"));
  EXPECT_FALSE(Asked(u"Enable_Channel_COPY_LFX"));
  // The poll compares what its buffers hold: the amplifier read without a selector
  // fails and leaves the channel count's 2 to compare with the recorded gain, 4.
  EXPECT_EQ(page->PollState(), 1);
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(amp->GetCount(), 4) << "a box holding fewer items than the range gets none added";

  // Item 3 of (-12, step 3) is -3; another box writes no gain.
  amp_[1] = 9, amp_[2] = -12, amp_[3] = 3;
  RunWithClock([&] { page->Refresh(); });
  ClearLog();
  page->OnComboBoxSelect(u"Amplifier", 3);
  EXPECT_EQ(Writes(), std::vector<std::string>{"w HPAmplifierControl=-3"});
  page->OnComboBoxSelect(u"OutputTerminalTypeControl", 0);
  EXPECT_EQ(Writes(), std::vector<std::string>{"w OutputTerminalTypeControl=1"});
  // A step of 0 selects, deletes and writes nothing.
  amp_[3] = 0;
  amp->SetCurSel(1, 0);
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(amp->GetCurSel(), 1);
  ClearLog();
  page->OnComboBoxSelect(u"Amplifier", 1);
  EXPECT_TRUE(Writes().empty());

  // 2 is the page's count: its two-channel buttons write nothing; 6 is written and
  // noticed, and the next refresh puts 2 back without a notice.
  Click(page, u"HeadPhone");
  Click(page, u"Channels2");
  EXPECT_TRUE(Writes().empty());
  page->SetChannelCount(6);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=6", "n DevChannelNumControl 1"}));
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(Writes(), std::vector<std::string>{"w DevChannelNumControl=2"});

  clk::Advance(1000 * clk::kMillisecond);
  dc::ClearCalls();
  Click(page, u"BtnSpeakerTest");
  EXPECT_EQ(Lit(u"ImgLF"), 1);
  RunWithClock([&] { player.OnPlaybackEnded(); });
  EXPECT_EQ(Lit(u"ImgRF"), 1);
  RunWithClock([&] { player.OnPlaybackEnded(); });
  EXPECT_EQ(Played(), (std::vector<std::string>{"L-Front.wav", "R-Front.wav"}));
  EXPECT_EQ(player.IsPlaying(), 0);
}

// On a headset page holding both two-channel choices only "HeadPhone" is selected;
// one without "HeadPhone" selects "Channels2".
TEST_F(SettingPage, HeadsetPagePrefersHeadPhoneToChannelsTwo) {
  const std::u16string both = HeadsetVariant("both.skn", [](std::string& page) {
    const std::string marker = "<Canvas Name=\"Canvas_Channels4\"";
    page.insert(page.find(marker),
                "<RadioButton Name=\"Channels2\" GroupName=\"Other\" Left=\"130\" Top=\"22\" Width=\"30\" Height=\"16\" "
                "Style=\"CheckSetting\"/>\n    ");
  });
  const std::u16string without = HeadsetVariant("without.skn", [](std::string& page) {
    for (size_t at = page.find("HeadPhone\""); at != std::string::npos; at = page.find("HeadPhone\"", at))
      page.replace(at, 9, "Channels2");
  });
  auto* first = LoadPage<CHeadsetSettingHandler>(u"HeadsetSetting", both);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(Checked(u"HeadPhone"));
  EXPECT_FALSE(Checked(u"Channels2"));
  first->OnClose();
  ASSERT_NE(LoadPage<CHeadsetSettingHandler>(u"HeadsetSetting", without), nullptr);
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"HeadPhone"), nullptr);
  EXPECT_TRUE(Checked(u"Channels2"));
}

// The S/PDIF page: 2 channels select "Channels2"; without "SPDIFOutSurroundMax" the
// channel-copy canvas goes, with it "ChannelCopy" shows the device's state; its
// count is written and noticed; the test plays the front pair.
TEST_F(SettingPage, SpdifPageShowsItsCountAndChannelCopyByItsFeature) {
  auto* page = LoadPage<CSPDIFOutSettingHandler>(u"SPDIFOutSetting");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(Checked(u"Channels2"));
  EXPECT_FALSE(Visible(u"Canvas_ChannelCopy"));
  dc::SetValue(spdif_, u"GetSupportFeature", dc::Value::Text(u"128,0,0,0,0,0,0"));
  dc::SetValue(spdif_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  driver_->RefreshEndpoints();
  driver_->SelectEndpointByPanel(u"SPDIFOutSetting");
  Ctl<CxSkinCtrl>(u"Canvas_ChannelCopy")->SetVisible(TRUE, FALSE);
  RunWithClock([&] { page->Refresh(); });
  EXPECT_TRUE(Visible(u"Canvas_ChannelCopy"));
  EXPECT_EQ(Lit(u"ChannelCopy"), 1);
  ClearLog();
  Click(page, u"Channels2");
  EXPECT_TRUE(Writes().empty());
  Click(page, u"Channels6");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"w DevChannelNumControl=6", "n DevChannelNumControl 1"}));
  EXPECT_EQ(page->GetChannelCountField(), 6);
  EXPECT_EQ(page->PollState(), 0) << "the page has no poll of its own";
  clk::Advance(1000 * clk::kMillisecond);
  Click(page, u"BtnSpeakerTest");
  RunWithClock([&] { player.OnPlaybackEnded(); });
  RunWithClock([&] { player.OnPlaybackEnded(); });
  EXPECT_EQ(Played(), (std::vector<std::string>{"L-Front.wav", "R-Front.wav"}));
}

}  // namespace
