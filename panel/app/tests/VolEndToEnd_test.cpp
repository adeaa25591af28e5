// The speaker volume page on our driver and the pages' test device: a slider, a typed
// level, the balance link and the mute button, through the handler, the driver-access
// object, the configuration library's driver backend and the driver, to the volume and
// mute controls of the device's render feature unit; and a level changed on the device
// back to the page.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "MainHandler.h"
#include "SpeakerVolHandler.h"
#include "platform/gdi_test.h"
#include "VolPageFixture.h"

namespace {

using namespace effect_pages;

constexpr std::uint8_t kFeatureUnit = hostos::DriverBench::kRenderFeatureUnit;
constexpr std::uint8_t kMuteSelector = 1;
constexpr std::uint8_t kVolumeSelector = 2;

class VolEndToEnd : public DriverPageFixture {
 public:
  void RecordEvent(const std::string& e) { Record(e); }

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriverPageFixture::SetUp());
    vol_pages::HostVolumePages(this, host_.get());
  }

  // The device's volume of a feature-unit channel (1/256 dB, channel 1 front left).
  int DeviceLevel(std::uint8_t channel) {
    const auto v = bench_->ControlValue(kFeatureUnit, kVolumeSelector, channel);
    if (v.size() < 2) return 0x7FFF'FFFF;
    return static_cast<std::int16_t>(v[0] | (v[1] << 8));
  }
  static std::u16string Db(int level) { return CVolHandler::FormatDb(static_cast<float>(level / 256.0)); }
  std::u16string BoxText(const std::u16string& name) {
    auto* box = Ctl<CxSkinTextBox>(name);
    return box ? box->GetText() : u"<none>";
  }
  float Position(const std::u16string& name) {
    auto* s = Ctl<CxSkinSlider>(name);
    return s ? s->GetPos() : -1;
  }

  CSpeakerVolHandler* SpeakerPage() {
    auto* page = LoadPage<CSpeakerVolHandler>(u"SpeakerVol");
    if (page == nullptr) return nullptr;
    page->Refresh();
    page->SetBalance(u"FrontBalance", 0);
    return page;
  }
};

TEST_F(VolEndToEnd, ASliderReachesItsChannelAndTheBoxShowsTheLevelReadBack) {
  auto* page = SpeakerPage();
  ASSERT_NE(page, nullptr);
  const float lower = page->GetVolumeLimit(u"FrontLeft", 0), upper = page->GetVolumeLimit(u"FrontLeft", 1);
  ASSERT_LT(lower, upper);
  const int rightBefore = DeviceLevel(2);
  page->OnSliderChanged(u"FrontLeft", 50, 1);
  // Half way in dB between the node's limits, on its steps.
  EXPECT_NEAR(DeviceLevel(1) / 256.0, lower + 0.5 * (upper - lower), 1.0);
  EXPECT_EQ(Ascii(BoxText(u"LFdB")), Ascii(Db(DeviceLevel(1))));
  EXPECT_EQ(DeviceLevel(2), rightBefore);
}

TEST_F(VolEndToEnd, ATypedLevelReachesItsChannelAndTheSliderShowsTheScalarReadBack) {
  auto* page = SpeakerPage();
  ASSERT_NE(page, nullptr);
  const float lower = page->GetVolumeLimit(u"LFdB", 0), upper = page->GetVolumeLimit(u"LFdB", 1);
  ASSERT_LE(lower, -10);
  EXPECT_EQ(page->OnTextBoxEnter(u"LFdB", u"-10"), 1);
  EXPECT_EQ(bench_->ControlValue(kFeatureUnit, kVolumeSelector, 1), (std::vector<std::uint8_t>{0x00, 0xF6}));
  EXPECT_EQ(Ascii(BoxText(u"LFdB")), "-10.00");
  EXPECT_NEAR(Position(u"FrontLeft"), (-10 - lower) / (upper - lower) * 100, 0.01);
  // Out of the node's range: refused, nothing sent.
  EXPECT_EQ(page->OnTextBoxEnter(u"LFdB", u"500"), 0);
  EXPECT_EQ(bench_->ControlValue(kFeatureUnit, kVolumeSelector, 1), (std::vector<std::uint8_t>{0x00, 0xF6}));
}

TEST_F(VolEndToEnd, ALinkedPairMovesBothChannelsAndMuteReachesTheUnit) {
  auto* page = SpeakerPage();
  ASSERT_NE(page, nullptr);
  page->OnSliderChanged(u"FrontLeft", 40, 1);
  page->OnSliderChanged(u"FrontRight", 60, 1);
  const int left = DeviceLevel(1), right = DeviceLevel(2);
  page->SetBalance(u"FrontBalance", 1);
  page->OnSliderChanged(u"FrontLeft", 50, 1);
  EXPECT_GT(DeviceLevel(1), left);
  EXPECT_GT(DeviceLevel(2), right);
  EXPECT_NEAR(Position(u"FrontRight"), 70, 0.01);
  EXPECT_EQ(Ascii(BoxText(u"RFdB")), Ascii(Db(DeviceLevel(2))));
  // The master moves every channel by one step: the balance stays.
  const int difference = DeviceLevel(2) - DeviceLevel(1);
  page->OnSliderChanged(u"MasterVol", 60, 1);
  EXPECT_EQ(DeviceLevel(2) - DeviceLevel(1), difference);

  const auto muteBefore = bench_->ControlValue(kFeatureUnit, kMuteSelector, 0);
  ASSERT_EQ(muteBefore, (std::vector<std::uint8_t>{0}));
  page->OnButtonClick(u"BtnMute");
  EXPECT_EQ(bench_->ControlValue(kFeatureUnit, kMuteSelector, 0), (std::vector<std::uint8_t>{1}));
  page->OnButtonClick(u"BtnMute");
  EXPECT_EQ(bench_->ControlValue(kFeatureUnit, kMuteSelector, 0), (std::vector<std::uint8_t>{0}));
}

TEST_F(VolEndToEnd, AKnobTurnOnTheDeviceReachesThePageThroughThePoll) {
  auto* page = SpeakerPage();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->PollState(), 0);
  // -20 dB on front left, as the device's own knob would set it.
  bench_->ChangeFromDevice(kFeatureUnit, kVolumeSelector, 1, {0x00, 0xEC});
  ASSERT_TRUE(RunUntil([&] { return page->PollState() != 0; }));
  page->Refresh();
  EXPECT_EQ(Ascii(BoxText(u"LFdB")), "-20.00");
  const float lower = page->GetVolumeLimit(u"LFdB", 0), upper = page->GetVolumeLimit(u"LFdB", 1);
  EXPECT_NEAR(Position(u"FrontLeft"), (-20 - lower) / (upper - lower) * 100, 0.01);
  EXPECT_EQ(page->PollState(), 0);
}

// The main window with its handler from the factory and the speaker's page in its
// content area: the page's root Canvas and the main window's master slider are both
// named "SpeakerVol". A level turned up on the device reaches the main window's slider
// through the volume notice's path, on the screen.
TEST_F(VolEndToEnd, TheMainWindowsMasterSliderFollowsTheDevice) {
  auto mainHost = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
  ASSERT_TRUE(mainHost->Create(201u, nullptr));
  mainHost->SetFrameSize(760, 500);
  mainHost->CreateFrame();
  IHandler* handler = app_->CreateHandler(u"MainWindow");
  auto* main = dynamic_cast<CMainHandler*>(handler);
  ASSERT_NE(main, nullptr);
  mainHost->SetHandler(handler);
  handler->SetPanel(mainHost.get());
  ASSERT_EQ(app_->LoadMarkupInto(u"P:\\Skin\\Lumetra\\MainWindow.skn", mainHost.get()), 1);
  ::ShowWindow(mainHost->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  main->Refresh();
  main->ShowContentPanel(u"SpeakerVol", 0);
  auto* page = dynamic_cast<CSpeakerVolHandler*>(main->GetShownPanelHandler());
  ASSERT_NE(page, nullptr);
  auto* shown = dynamic_cast<CxSkinCtrl*>(main->GetShownPanelElement());
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(Ascii(shown->GetName()), "SpeakerVol");
  page_ = main->GetShownPanelElement();  // the page's controls for Ctl
  auto* slider = dynamic_cast<CxSkinSlider*>(main->FindControlOutside(u"SpeakerVol", main->GetShownPanelElement()));
  ASSERT_NE(slider, nullptr);

  // Every channel quiet, then front right turned to the top on the device.
  const float upper = page->GetVolumeLimit(u"FrontLeft", 1);
  page->OnSliderChanged(u"MasterVol", 10, 1);
  main->OnVolumeChanged();
  Pump();
  EXPECT_NEAR(slider->GetPos(), 10, 0.5);
  RECT place{};
  static_cast<CLayerWnd*>(slider)->GetRectInRoot(&place);
  auto pixels = [&] {
    Pump();
    const auto image = platform::win32::gdi::test::ShownImageOf(mainHost->GetSafeHwnd());
    std::vector<uint32_t> out;
    for (int y = place.top; y < place.bottom && y < image.height; ++y)
      for (int x = place.left; x < place.right && x < image.width; ++x) out.push_back(image.Shown(x, y));
    return out;
  };
  const auto quiet = pixels();
  ASSERT_FALSE(quiet.empty());

  const int top = static_cast<int>(std::lround(upper * 256));
  bench_->ChangeFromDevice(kFeatureUnit, kVolumeSelector, 2,
                           {static_cast<std::uint8_t>(top & 0xFF), static_cast<std::uint8_t>((top >> 8) & 0xFF)});
  ASSERT_TRUE(RunUntil([&] { return main->HasMixerVolumeChanged() != 0; }));
  main->OnVolumeChanged();
  EXPECT_NEAR(slider->GetPos(), 100, 0.5);
  EXPECT_NEAR(Position(u"FrontRight"), 100, 0.5);
  EXPECT_EQ(Ascii(BoxText(u"MasterdB")), Ascii(CVolHandler::FormatDb(upper)));
  const auto loud = pixels();
  EXPECT_NE(loud, quiet) << "the master slider's thumb did not move on the screen";
  // Back down from the page: the screen shows the quiet slider again.
  page->OnSliderChanged(u"MasterVol", 10, 1);
  main->OnVolumeChanged();
  EXPECT_NEAR(slider->GetPos(), 10, 0.5);
  EXPECT_EQ(pixels(), quiet);
  page_ = nullptr;
  mainHost.reset();
}

}  // namespace
