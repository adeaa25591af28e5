// The status panel in the running main window with the default skin, over the
// scripted configuration library: the default endpoints' names, the channel
// configuration, the sample rate with its unit, the effect labels (shown by the
// default endpoint's features, lit by their switches, by pixels too), their columns,
// the poll against the property cache and the relighting by a changed switch.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"

namespace main_window {
namespace {

class StatusPanelTest : public Fixture {
 protected:
  // The speakers and the microphone, both defaults; stereo, 48 kHz.
  void PrepareEndpoints() override {
    speaker_ = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
    mic_ = dc::AddEndpoint(1, dc::Key{0, 2, 1, 1});
    for (int e : {speaker_, mic_}) {
      Script(e, 0);
      dc::SetValue(e, u"DefaultDeviceControl", dc::Value::Int(1));
    }
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(2));
    dc::SetValue(speaker_, u"DevSampleRateControl", dc::Value::Int(48000));
    OfferChannels(2);
  }
  // The largest channel count the speakers' formats allow.
  void OfferChannels(int most) {
    dc::SetResponder(u"IsSupportFormat", [most](const dc::PropertyRequest&, std::uint8_t* aux) {
      UINT16 channels = 0;
      std::memcpy(&channels, aux, 2);
      return std::optional<std::u16string>(channels <= most ? u"1" : u"0");
    });
  }
  // The endpoint's support words (the first and the fifth of seven), seen after the
  // endpoints are read again.
  void Support(int endpoint, int flags, int flags2 = 0) {
    dc::SetValue(endpoint, u"GetSupportFeature",
                 dc::Value::Text(Wide(std::to_string(flags) + ",0,0,0," + std::to_string(flags2) + ",0,0")));
  }
  void Set(int endpoint, const char16_t* name, int value) { dc::SetValue(endpoint, name, dc::Value::Int(value)); }
  // The endpoints read again (the channel count probed anew) and the panel rebuilt.
  void Reread() {
    driver_->RefreshEndpoints();
    driver_->RefreshDefaultEndpoints();
    Status()->Refresh();
  }

  CxSkinCtrl* Label(const char16_t* name) { return Ctl<CxSkinCtrl>(name); }
  // "hidden", "lit" or "grey".
  std::string Look(const char16_t* name) {
    CxSkinCtrl* label = Label(name);
    if (!label->IsVisible()) return "hidden";
    return label->IsEnabled(0) ? "lit" : "grey";
  }
  POINT At(const char16_t* name) {
    RECT r;
    Label(name)->GetRect(&r);
    return POINT{r.left, r.top};
  }
  std::vector<uint32_t> PixelsOf(const char16_t* name) {
    RECT r;
    Label(name)->GetRectInRoot(&r);
    Pump();
    return Pixels(r);
  }
};

TEST_F(StatusPanelTest, TheDefaultEndpointsAreNamedAsWrittenAndGoWithTheirEndpoint) {
  Start();
  EXPECT_EQ(Ascii(Label(u"Render_Method")->GetText()), "Speakers Out");
  EXPECT_EQ(Ascii(Label(u"Capture_Method")->GetText()), "Mic In");

  // No default recording endpoint: no name and no recording label, the group's title
  // hidden with them.
  Support(mic_, 0x1000 | 0x800 | 0x400);
  Reread();
  EXPECT_EQ(Look(u"ENC"), "grey");
  EXPECT_TRUE(Label(u"In")->IsVisible());
  Set(mic_, u"DefaultDeviceControl", 0);
  Reread();
  EXPECT_EQ(Ascii(driver_->GetDefaultCaptureName()), "");
  EXPECT_EQ(Ascii(Label(u"Capture_Method")->GetText()), "");
  EXPECT_FALSE(Label(u"RecordingCaption")->IsVisible());
  EXPECT_TRUE(Label(u"PlaybackCaption")->IsVisible());
  for (const char16_t* label : {u"KR", u"MV", u"BF", u"ENC", u"AEC", u"NR", u"AINRIn"}) EXPECT_EQ(Look(label), "hidden");
  EXPECT_FALSE(Label(u"In")->IsVisible());
  EXPECT_EQ(Ascii(Label(u"Render_Method")->GetText()), "Speakers Out");
  // Back as the default: the caption with it.
  Set(mic_, u"DefaultDeviceControl", 1);
  Reread();
  EXPECT_TRUE(Label(u"RecordingCaption")->IsVisible());
  EXPECT_EQ(Ascii(Label(u"Capture_Method")->GetText()), "Mic In");
}

TEST_F(StatusPanelTest, TheEndpointNamesAreInTheLanguageShownWhicheverWayTheTextsAreRenewed) {
  Start();
  ASSERT_EQ(app_->LoadLanguage(u"de-DE"), 1);
  // A language switch retranslates the panel's texts; a rebuild sets the names anew;
  // a page shown later retranslates once more. Each way gives the one German name.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) {
      Status()->Refresh();
    } else {
      Status()->ApplyLanguage();
    }
    EXPECT_EQ(Ascii(Label(u"Render_Method")->GetText()), "Lautsprecherausgang");
    EXPECT_EQ(Ascii(Label(u"Capture_Method")->GetText()), "Mikrofoneingang");
  }
  ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
  Status()->ApplyLanguage();
  EXPECT_EQ(Ascii(Label(u"Capture_Method")->GetText()), "Mic In");
}

TEST_F(StatusPanelTest, TheSampleRateShowsInKilohertzWithTheUnitPlacedForItsWidth) {
  Start();
  const struct {
    int rate;  // 0: the read fails
    const char* text;
    const char* unit;  // the one unit element shown, or none
  } cases[] = {{44100, "44.1", "KHz2"}, {48000, "48", "KHz3"},  {88200, "88.2", "KHz2"}, {176400, "176.4", "KHz"},
               {192000, "192", "KHz2"}, {16000, "16", "KHz3"}, {384000, "384", "KHz2"}, {0, "", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    dc::SetValue(speaker_, u"DevSampleRateControl", c.rate ? dc::Value::Int(c.rate) : dc::Value::Failing(1168));
    // Both ways in: the rebuild and the page's notice of the rate.
    for (bool notice : {false, true}) {
      if (notice) {
        main_->OnPropertyChanged(u"Speaker.DevSampleRateControl", 1);
      } else {
        Status()->Refresh();
      }
      EXPECT_EQ(Ascii(Label(u"KHzVaule")->GetText()), c.text);
      for (const char* unit : {"KHz", "KHz2", "KHz3"}) {
        EXPECT_EQ(Label(Wide(unit).c_str())->IsVisible() != 0, c.unit != nullptr && std::string(c.unit) == unit) << unit;
      }
    }
  }
}

// The endpoint's channel configuration shows lit at the first label's place; a count
// without a label leaves the best one the endpoint offers, greyed.
TEST_F(StatusPanelTest, TheChannelConfigurationInUseShowsAtTheFirstPlaceLit) {
  OfferChannels(8);
  Start();
  const POINT first{10, 126};  // the "2" label's place in the markup
  const struct {
    int most, current;
    const char* shown;
    bool lit;
  } cases[] = {{8, 2, "2", true}, {8, 8, "7.1", true}, {8, 6, "5.1", true}, {6, 6, "5.1", true},
               {4, 2, "2", true}, {2, 2, "2", true},   {8, 1, "7.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.most) + "/" + std::to_string(c.current));
    OfferChannels(c.most);
    Set(speaker_, u"DevChannelNumControl", c.current);
    Reread();
    for (const char16_t* label : {u"2", u"4", u"5.1", u"7.1"}) {
      const bool shown = Ascii(label) == c.shown;
      EXPECT_EQ(Label(label)->IsVisible() != 0, shown) << Ascii(label);
      if (shown) {
        EXPECT_EQ(Label(label)->IsEnabled(0) != 0, c.lit);
        EXPECT_EQ(At(label).x, first.x);
        EXPECT_EQ(At(label).y, first.y);
      }
    }
    for (const char16_t* separator : {u"2/", u"4/", u"5.1/"}) EXPECT_FALSE(Label(separator)->IsVisible());
  }
  // An unreadable count claims none.
  OfferChannels(8);
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Failing(1168));
  Reread();
  EXPECT_EQ(Look(u"7.1"), "grey");
}

TEST_F(StatusPanelTest, EffectLabelsShowByTheDefaultEndpointsFeaturesAndLightByTheirSwitches) {
  // The speakers: equaliser, DTS sound stage and Neo:PC; the microphone: karaoke.
  Support(speaker_, 0x4, 0x80 | 0x40);
  Support(mic_, 0x8000 | 0x20000);
  OfferChannels(6);
  Start();
  const struct {
    const char* label;
    int channels;
    const char16_t* name;  // the speakers' switch, set on
    int value;
    const char16_t* shown;
    const char* look;
  } cases[] = {
      {"EQ on", 2, u"Enable_EQ_GFX", 1, u"EQ", "lit"},
      {"EQ off", 2, u"Enable_EQ_GFX", 0, u"EQ", "grey"},
      {"sound stage on in stereo", 2, u"Enable_SURRSENS_LFX", 1, u"SS", "lit"},
      {"sound stage on in 5.1", 6, u"Enable_SURRSENS_LFX", 1, u"SS", "grey"},
      {"Neo:PC on in 5.1", 6, u"Enable_NEOPC_LFX", 1, u"Neo:PC", "lit"},
      {"Neo:PC on in stereo", 2, u"Enable_NEOPC_LFX", 1, u"Neo:PC", "grey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Set(speaker_, u"DevChannelNumControl", c.channels);
    Set(speaker_, c.name, c.value);
    Status()->Refresh();
    EXPECT_EQ(Look(c.shown), c.look);
  }
  // Not offered: hidden whatever the switch says.
  EXPECT_EQ(Look(u"EM"), "hidden");

  // "KR" lights with the echo or the magic voice, and stays grey with neither.
  const struct {
    int echo, magic;  // -1: the read fails
    const char* look;
  } karaoke[] = {{1, 0, "lit"}, {0, 1, "lit"}, {-1, 1, "lit"}, {0, 0, "grey"}, {-1, -1, "grey"}};
  for (const auto& k : karaoke) {
    SCOPED_TRACE(std::to_string(k.echo) + "/" + std::to_string(k.magic));
    dc::SetValue(mic_, u"Enable_MICECHO", k.echo < 0 ? dc::Value::Failing(1168) : dc::Value::Int(k.echo));
    dc::SetValue(mic_, u"Enable_MAGICVOICE", k.magic < 0 ? dc::Value::Failing(1168) : dc::Value::Int(k.magic));
    Status()->Refresh();
    EXPECT_EQ(Look(u"KR"), k.look);
  }

  // By pixels: a lit label, the same label greyed, and its place without it.
  Set(speaker_, u"Enable_EQ_GFX", 1);
  Status()->Refresh();
  const std::vector<uint32_t> lit = PixelsOf(u"EQ");
  Set(speaker_, u"Enable_EQ_GFX", 0);
  Status()->Refresh();
  const std::vector<uint32_t> grey = PixelsOf(u"EQ");
  Support(speaker_, 0, 0x80 | 0x40);
  Reread();
  const std::vector<uint32_t> none = PixelsOf(u"EQ");
  EXPECT_NE(lit, grey);
  EXPECT_NE(grey, none);
  EXPECT_NE(lit, none);
}

TEST_F(StatusPanelTest, LabelsFillColumnsOfThreeAndAnEmptyGroupHidesItsTitle) {
  // Eight playback effects: equaliser, environment, virtual speakers, bass, key shift
  // and vocal fading (karaoke), the Zorv speakers' surround and (always) its
  // headphone surround. The skin's group is 48 high: rows of 16.
  Support(speaker_, 0x4 | 0x2 | 0x1 | 0x8 | 0x2000 | 0x40);
  Start();
  const struct {
    const char16_t* label;
    POINT at;
  } placed[] = {{u"EQ", {0, 0}},   {u"EM", {0, 16}},  {u"VSS", {0, 32}}, {u"FB", {25, 0}},
                {u"KS", {25, 16}}, {u"VF", {25, 32}}, {u"ZSS", {50, 0}}, {u"ZSH", {50, 16}}};
  for (const auto& p : placed) {
    SCOPED_TRACE(Ascii(p.label));
    EXPECT_NE(Look(p.label), "hidden");
    EXPECT_EQ(At(p.label).x, p.at.x);
    EXPECT_EQ(At(p.label).y, p.at.y);
  }
  EXPECT_TRUE(Label(u"Out")->IsVisible());
  // Nothing of DTS and nothing of the microphone.
  EXPECT_FALSE(Label(u"dts")->IsVisible());
  EXPECT_FALSE(Label(u"In")->IsVisible());

  // A label going closes the gap.
  Support(speaker_, 0x4 | 0x1 | 0x8 | 0x2000 | 0x40);
  Reread();
  EXPECT_EQ(Look(u"EM"), "hidden");
  EXPECT_EQ(At(u"VSS").y, 16);
  EXPECT_EQ(At(u"ZSH").x, 50);
  EXPECT_EQ(At(u"ZSH").y, 0);

  // The magic voice's label keeps the echo's slot when the echo's is hidden.
  Support(mic_, 0x20000 | 0x1000);
  Reread();
  EXPECT_EQ(Look(u"KR"), "hidden");
  EXPECT_NE(Look(u"MV"), "hidden");
  EXPECT_EQ(At(u"ENC").y, 16);
  EXPECT_TRUE(Label(u"In")->IsVisible());
}

TEST_F(StatusPanelTest, ThePollComparesTheDeviceWithTheCacheForEachShownSwitch) {
  Support(speaker_, 0x4 | 0x40);
  Support(mic_, 0x8000 | 0x20000);
  Set(mic_, u"Enable_MICECHO", 0);
  Set(mic_, u"Enable_MAGICVOICE", 0);
  Start();
  EXPECT_EQ(Status()->PollState(), 0);
  const struct {
    const char* label;
    int endpoint;
    const char16_t* name;
    int changed;
    int polled;
  } cases[] = {
      {"channel count", 0, u"DevChannelNumControl", 6, 1},
      {"sample rate", 0, u"DevSampleRateControl", 44100, 1},
      {"a shown switch", 0, u"Enable_EQ_GFX", 1, 1},
      {"the shared surround switch", 0, u"Enable_TARNEL_HPSPK_LFX", 1, 1},
      {"its headphone choice", 0, u"TARNEL_HPSPK_USEHP", 1, 1},
      {"the echo", 1, u"Enable_MICECHO", 1, 1},
      {"the magic voice beside the echo", 1, u"Enable_MAGICVOICE", 1, 1},
      {"a switch whose label is not shown", 0, u"Enable_RFX_GFX", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int endpoint = c.endpoint == 0 ? speaker_ : mic_;
    const std::optional<dc::Value> before = dc::GetValue(endpoint, c.name);
    Set(endpoint, c.name, c.changed);
    EXPECT_EQ(Status()->PollState(), c.polled);
    // Back as it was: the cache agrees again.
    if (before) {
      dc::SetValue(endpoint, c.name, *before);
    } else {
      Set(endpoint, c.name, 0);
    }
    EXPECT_EQ(Status()->PollState(), 0);
  }
}

TEST_F(StatusPanelTest, AChangedSwitchRelightsEveryLabelItNamesAndNothingElse) {
  Support(speaker_, 0x4 | 0x40);  // the Zorv speakers' surround; its headphone one always
  Start();
  EXPECT_EQ(Look(u"ZSS"), "grey");
  EXPECT_EQ(Look(u"ZSH"), "grey");
  Set(speaker_, u"Enable_TARNEL_HPSPK_LFX", 1);
  Set(speaker_, u"Enable_EQ_GFX", 1);
  main_->OnPropertyChanged(u"Speaker.Enable_TARNEL_HPSPK_LFX", 1);
  EXPECT_EQ(Look(u"ZSS"), "lit");
  EXPECT_EQ(Look(u"ZSH"), "lit");
  EXPECT_EQ(Look(u"EQ"), "grey");  // not named
  // A level's notice (notify 0) does not reach the shown status panel at all.
  main_->OnPropertyChanged(u"Speaker.Enable_EQ_GFX", 0);
  EXPECT_EQ(Look(u"EQ"), "grey");
  main_->OnPropertyChanged(u"Enable_EQ_GFX", 1);
  EXPECT_EQ(Look(u"EQ"), "lit");

  // Relighting only: a label the device no longer offers stays where the last
  // rebuild put it; a name no row lists changes nothing.
  Support(speaker_, 0x40);
  driver_->RefreshEndpoints();
  main_->OnPropertyChanged(u"Enable_EQ_GFX", 1);
  EXPECT_NE(Look(u"EQ"), "hidden");
  main_->OnPropertyChanged(u"NoSuchSwitch", 1);
  EXPECT_NE(Look(u"EQ"), "hidden");
  // The channel count rebuilds the DTS labels with it.
  main_->OnPropertyChanged(u"Speaker.DevChannelNumControl", 1);
  EXPECT_EQ(Look(u"EQ"), "hidden");
}

TEST_F(StatusPanelTest, EveryReadOfTheAiNoiseReductionSwitchPushesItsStateToTheHidDevice) {
  Support(mic_, 0x4000000);
  Start();
  namespace hl = testbench::hidcfglink;
  hl::SetEntryResult("HidLinkInit", 1);
  hl::SetSupport(std::vector<INT32>(14, 1));
  hl::SetLedSupport(0, -1);
  RunWithClock([&] { driver_->OpenHidDevice(dialog_->GetSafeHwnd()); });
  ASSERT_TRUE(hl::IsOpen());
  hl::ClearCalls();
  Status()->Refresh();
  EXPECT_EQ(Look(u"AINRIn"), "grey");
  EXPECT_EQ(hl::Calls("HidLinkAINoiseReductionStatus").size(), 1u);
  main_->OnPropertyChanged(u"AI_NR_Enable", 1);
  EXPECT_EQ(hl::Calls("HidLinkAINoiseReductionStatus").size(), 2u);
  // Not offered: not read, nothing pushed.
  Support(mic_, 0);
  Reread();
  EXPECT_EQ(Look(u"AINRIn"), "hidden");
  EXPECT_EQ(hl::Calls("HidLinkAINoiseReductionStatus").size(), 2u);
}

TEST(SplitAtBarTest, SplitsAtEveryBar) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> parts;
  } cases[] = {{u"", {}},
               {u"EQ", {u"EQ"}},
               {u"KR|ENC|AEC", {u"KR", u"ENC", u"AEC"}},
               {u"A||B", {u"A", u"", u"B"}},
               {u"A|", {u"A", u""}},
               {u"|", {u"", u""}}};
  for (const auto& c : cases) EXPECT_EQ(SplitAtBar(c.text), c.parts) << Ascii(c.text);
}

}  // namespace
}  // namespace main_window
