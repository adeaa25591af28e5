// The profile panel on our driver and the pages' test device, as a new user meets it:
// settings made, saved as "Movie" through the add dialog, changed, and brought back by
// a click on the new entry; the device's profile control; the delete dialog; and the
// factory-default reset on the device's switchable output terminal.
//
// The panel is the default skin's "PanelProfile" in a window of its own, its handler
// the real one; the add and delete dialogs are the real dialogs with their handlers,
// driven by name instead of through their modal loop (the panel's one stand-in). The
// settings are made on their pages (sample rate, hardware tone, equaliser), each in a
// window of its own; the HID library is open on the device's HID function.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <thread>

#include "EQHandler.h"
#include "LumetraApp.h"
#include "PanelProfileHandler.h"
#include "ProfileAddingDlgHandler.h"
#include "ProfileDeletingDlgHandler.h"
#include "ProfileDialogFixture.h"
#include "SkinButton.h"
#include "SamplingRateHandler.h"
#include "SkinRadioButton.h"
#include "SpeakerHWEQHandler.h"
#include "devcfglink/backend.h"
#include "hidcfglink/hidcfglink_test.h"
#include "hostos/driver_bench.h"
#include "platform/clock.h"
#include "usbdevices/page_device.h"

namespace {

using namespace profile_dialogs;
namespace clk = platform::clock;

// The real panel; its dialogs open without a modal loop and `person` works them.
class DrivenProfile : public CPanelProfileHandler {
 public:
  std::function<void(CBaseHandler*)> person;

 protected:
  INT_PTR RunDialog(CUIDialog& dialog) override {
    if (!dialog.Create(201u, nullptr)) return IDCANCEL;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (person) person(dynamic_cast<CBaseHandler*>(dialog.GetHandler()));
    // The add dialog leaves the saved name only when it saved.
    return dialog.GetParam(u"AddingFile").empty() ? IDNO : IDYES;
  }
};

class PanelApp : public CLumetraApp {
 public:
  explicit PanelApp(CSettings* settings) : CLumetraApp(u"P:\\", u"P:\\Skin\\Lumetra\\", settings) {}
  IHandler* CreateHandler(const std::u16string& name) override {
    if (name == u"PanelProfile") return new DrivenProfile();
    return CLumetraApp::CreateHandler(name);
  }
};

class ProfilePanelOnTheDriver : public DialogFixture {
 protected:
  CPanelShell* MakeApp(CSettings* settings) override { return new PanelApp(settings); }
  void PrepareDevice() override {
    scratch_.Write("system/.keep", "");
    bench_ = std::make_unique<hostos::DriverBench>(scratch_ / "system", hostos::DriverBench::Device::Pages);
    ASSERT_TRUE(bench_->Started()) << bench_->Problem();
    bench_->SetSupportFeature(u"4,0,0,0,0,0,0");  // the equaliser
    // The HID library, which the driver-access object opens on the device's HID
    // function when a test asks (OpenHid).
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
  }
  void OpenHid() {
    WithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
    ASSERT_TRUE(testbench::hidcfglink::IsOpen());
  }
  void ReleaseDevice() override { bench_.reset(); }

  EndpointInfo* OfType(int type) {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.type == type) return driver_->Endpoint(i);
    return nullptr;
  }
  // A setting as its page writes it, on the speaker.
  int WriteInt(const char16_t* name, INT32 value) {
    return driver_->SetPropertyByType(1, name, &value, 0, 0, nullptr, 0, 0);
  }
  INT32 ReadInt(const char16_t* name) {
    INT32 v = -999;
    void* out = &v;
    driver_->GetPropertyByType(1, name, &out, 0, 0, nullptr, 0, 0, 0, 0);
    return v;
  }
  std::vector<std::uint8_t> Bass() {
    return bench_->ControlValue(usbdevices::pagedevice::kRenderFeatureUnit, kBassSelector, 0);
  }
  // A feature page of the speaker in a window of its own, refreshed as when shown.
  template <class Handler>
  Handler* ShowPage(const std::u16string& page) {
    driver_->SelectEndpointByPanel(page.c_str());
    pages_.push_back(std::make_unique<TestDialog>());
    pages_.back()->SetMarkupPath(u"P:\\Skin\\Lumetra\\apo" + page + u".skn");
    EXPECT_TRUE(pages_.back()->Create(201u, nullptr));
    Pump();
    auto* handler = dynamic_cast<Handler*>(pages_.back()->GetHandler());
    EXPECT_NE(handler, nullptr) << Ascii(page);
    if (handler != nullptr) handler->Refresh();
    return handler;
  }
  // The panel in a window of its own, as the main window embeds it.
  DrivenProfile* OpenPanel() {
    panelWindow_ = std::make_unique<TestDialog>();
    panelWindow_->SetMarkupPath(u"P:\\Skin\\Lumetra\\PanelProfile.skn");
    EXPECT_TRUE(panelWindow_->Create(201u, nullptr));
    Pump();
    auto* panel = dynamic_cast<DrivenProfile*>(panelWindow_->GetHandler());
    EXPECT_NE(panel, nullptr);
    return panel;
  }
  // Runs `action` while a second thread moves the clock whenever something waits on it.
  template <class Fn>
  static void WithClock(Fn action) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        if (clk::PendingTimers() > 0)
          clk::Advance(10 * clk::kMillisecond);
        else
          platform::testing::LetOthersRun();
      }
    });
    action();
    done = true;
    clock.join();
  }
  void TearDown() override {
    pages_.clear();
    panelWindow_.reset();
    DialogFixture::TearDown();
    testbench::hidcfglink::Reset();
  }

  static constexpr std::uint8_t kBassSelector = 3;
  std::unique_ptr<hostos::DriverBench> bench_;
  std::unique_ptr<TestDialog> panelWindow_;
  std::vector<std::unique_ptr<TestDialog>> pages_;
};

TEST_F(ProfilePanelOnTheDriver, ASavedProfileBringsItsSettingsBackAndGoesWithItsFiles) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "Speaker");
  ASSERT_TRUE(bench_->StartEngineStream(speaker->key.id));
  bench_->RunFor(100);
  // 96 kHz, the bass at +6 dB, the equaliser on, each on its page.
  auto* rate = ShowPage<CSamplingRateHandler>(u"SpeakerSamplingRate");
  auto* tone = ShowPage<CSpeakerHWEQHandler>(u"SpeakerHWEQ");
  auto* eq = ShowPage<CEQHandler>(u"SpeakerEQ");
  ASSERT_TRUE(rate != nullptr && tone != nullptr && eq != nullptr);
  ASSERT_EQ(rate->OnButtonClick(u"Hz96000"), 1);
  ASSERT_EQ(tone->OnSliderChanged(u"BassLevel", 6.0f, 1), 1);
  ASSERT_EQ(ReadInt(u"Enable_EQ_GFX"), -999) << "never set: the backend holds no value";
  ASSERT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  ASSERT_EQ(ReadInt(u"Enable_EQ_GFX"), 1);
  bench_->RunFor(100);
  ASSERT_EQ(bench_->ClockRate(), 96000u);
  ASSERT_EQ(Bass(), std::vector<std::uint8_t>{0x18});

  ASSERT_NO_FATAL_FAILURE(OpenHid());
  DrivenProfile* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  panel->Refresh();
  ASSERT_EQ(Ascii(panel->GetCurrentProfile()), "P_UD");
  auto* userDefine = dynamic_cast<CxSkinRadioButton*>(panel->FindControl(u"UserDefine$"));
  ASSERT_NE(userDefine, nullptr);
  EXPECT_EQ(userDefine->GetPowerState(), 1);

  // "Movie" through the add dialog.
  panel->person = [&](CBaseHandler* handler) {
    auto* add = dynamic_cast<CProfileAddingDlgHandler*>(handler);
    ASSERT_NE(add, nullptr);
    auto* name = dynamic_cast<CxSkinTextBox*>(add->FindControl(u"AddProfileName"));
    ASSERT_NE(name, nullptr);
    name->SetText(u"Movie", 0);
    add->OnButtonClick(u"AddProFileBtnYes");
  };
  EXPECT_EQ(panel->OnButtonClick(u"AddProfile"), 1);
  EXPECT_TRUE(DataExists("Profile/Speaker/Movie.skn"));
  EXPECT_TRUE(DataExists("Profile/Speaker/Movie.profile"));
  auto* movie = dynamic_cast<CxSkinRadioButton*>(panel->FindControl(u"Speaker_Movie"));
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(Ascii(panel->GetCurrentProfile()), "Speaker_Movie");
  const int count = driver_->GetProfileCount();
  EXPECT_EQ(count, static_cast<int>(panel->GetProfileOrder().size()));

  // 48 kHz, 0 dB and the equaliser off: the panel moves to the user-defined entry.
  ASSERT_EQ(rate->OnButtonClick(u"Hz48000"), 1);
  ASSERT_EQ(tone->OnSliderChanged(u"BassLevel", 0.0f, 1), 1);
  ASSERT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  ASSERT_EQ(ReadInt(u"Enable_EQ_GFX"), 0);
  ASSERT_EQ(Bass(), std::vector<std::uint8_t>{0x00});
  bench_->RunFor(100);
  ASSERT_EQ(bench_->ClockRate(), 48000u);
  EXPECT_EQ(panel->OnPropertyChanged(u"Speaker.Enable_EQ_GFX"), 1);
  panel->UpdateUserDefineEntry(1);
  EXPECT_EQ(Ascii(panel->GetCurrentProfile()), "P_UD");
  EXPECT_EQ(userDefine->GetPowerState(), 1);
  EXPECT_EQ(movie->GetPowerState(), 0);

  // A click on the entry brings the saved settings back.
  EXPECT_EQ(panel->OnButtonClick(u"Speaker_Movie"), 1);
  bench_->RunFor(100);
  EXPECT_EQ(bench_->ClockRate(), 96000u);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 96000u);
  EXPECT_EQ(Bass(), std::vector<std::uint8_t>{0x18});
  EXPECT_EQ(ReadInt(u"Enable_EQ_GFX"), 1);
  EXPECT_EQ(Ascii(panel->GetCurrentProfile()), "Speaker_Movie");
  panel->UpdateUserDefineEntry(1);
  EXPECT_EQ(movie->GetPowerState(), 1);
  // The count and the entry's 1-based place in the order went to the device, in its
  // profile report.
  int place = 0;
  for (std::size_t i = 0; i < panel->GetProfileOrder().size(); ++i)
    if (panel->GetProfileOrder()[i] == u"Speaker_Movie") place = static_cast<int>(i) + 1;
  ASSERT_GT(place, 0);
  EXPECT_EQ(driver_->GetProfileCount(), count);
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), place);
  const std::vector<std::uint8_t> report = bench_->HidFeatureReport(kProfileHidFeature);
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[0], kProfileHidFeature);
  EXPECT_EQ(report[1], count);
  EXPECT_EQ(report[2], place);

  // The device's profile button selects the next profile: the device's report says
  // so, the main window reads it back on the device's notice and the panel follows.
  const int next = place % count + 1;
  bench_->SetHidFeatureReport(kProfileHidFeature, {static_cast<std::uint8_t>(kProfileHidFeature),
                                                   static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(next)});
  driver_->SyncHidFeature(kProfileHidFeature, 0);
  ASSERT_EQ(driver_->GetCurrentProfileIndex(), next);
  panel->SyncWithDeviceProfile();
  EXPECT_EQ(Ascii(panel->GetCurrentProfile()), Ascii(panel->GetProfileOrder()[next - 1]));
  EXPECT_EQ(panel->GetProfileIndex(), next);

  // Deleted through the dialog: both files and the entry go.
  answer_ = IDYES;
  panel->person = [&](CBaseHandler* handler) {
    auto* del = dynamic_cast<CProfileDeletingDlgHandler*>(handler);
    ASSERT_NE(del, nullptr);
    del->OnButtonClick(u"DelProFileBtnYes");
  };
  panel->OnButtonClick(u"DeleteProfile");
  EXPECT_FALSE(DataExists("Profile/Speaker/Movie.skn"));
  EXPECT_FALSE(DataExists("Profile/Speaker/Movie.profile"));
  EXPECT_EQ(panel->FindControl(u"Speaker_Movie"), nullptr);
  EXPECT_EQ(panel->GetProfiles().count(u"Speaker_Movie"), 0u);
  EXPECT_EQ(driver_->GetProfileCount(), count - 1);
  bench_->StopEngineStreams();
}

// The program folder of its own, with a factory-default file that names the
// headphone as the default playback device.
class FactoryResetOnTheDriver : public ProfilePanelOnTheDriver {
 protected:
  CPanelShell* MakeApp(CSettings* settings) override {
    scratch_.Write("factory/FactoryDefault.xml",
                   "<Profile Name=\"FactoryDefault\">\n"
                   "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerEQ\">"
                   "<Property Name=\"Enable_EQ_GFX\" Value=\"0\"/></ApoEffect></Endpoint>\n"
                   "  <Endpoint Name=\"Headphone\" DataFlow=\"Out\"><ApoEffect Name=\"HeadPhoneEQ\">"
                   "<Property Name=\"EQ_Slider1\" Value=\"5\"/><Property Name=\"DefaultDeviceControl\" Value=\"1\"/>"
                   "</ApoEffect></Endpoint>\n</Profile>\n");
    scratch_.Link("factory/lang", std::string(VAREN_PANEL_PROGRAM) + "/lang");
    platform::win32::test::SetDriveRoot('Q', scratch_ / "factory");
    return new FactoryApp(settings);
  }
  class FactoryApp : public CLumetraApp {
   public:
    explicit FactoryApp(CSettings* settings) : CLumetraApp(u"Q:\\", u"P:\\Skin\\Lumetra\\", settings) {}
    IHandler* CreateHandler(const std::u16string& name) override {
      if (name == u"PanelProfile") return new DrivenProfile();
      return CLumetraApp::CreateHandler(name);
    }
  };
  // A property of an endpoint read by its key from the library's backend, which
  // answers whether or not the endpoint is present now.
  INT32 BackendInt(const testbench::devcfglink::Key& key, const char16_t* name) {
    std::uint8_t value[dc::kPropertyBufferBytes] = {};
    if (bench_->backend()->Property(key, name, value, nullptr, false) != 0) return -999;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < sizeof value && (value[i] | value[i + 1]) != 0; i += 2)
      text.push_back(static_cast<char16_t>(value[i] | (value[i + 1] << 8)));
    return static_cast<INT32>(std::stol(Ascii(text)));
  }
};

TEST_F(FactoryResetOnTheDriver, BothTerminalsArePassedAndTheFilesDefaultIsTheLastOne) {
  constexpr std::uint16_t kSpeakerType = 0x0301, kHeadphonesType = 0x0302;
  ASSERT_EQ(bench_->TerminalType(usbdevices::pagedevice::kSpeakerTerminal), kSpeakerType);
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  const dc::Key speakerKey{speaker->key.id, speaker->key.type, speaker->key.flow, speaker->key.state};
  ASSERT_EQ(WriteInt(u"Enable_EQ_GFX", 1), 0);
  DrivenProfile* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  int result = -1;
  WithClock([&] { result = panel->RestoreFactoryDefault(); });
  EXPECT_EQ(result, 1);
  // The speaker's section reached the speaker while its terminal was selected, the
  // headphone's the headphone, and the terminal ends on the headphone.
  EXPECT_EQ(BackendInt(speakerKey, u"Enable_EQ_GFX"), 0);
  EXPECT_EQ(bench_->TerminalType(usbdevices::pagedevice::kSpeakerTerminal), kHeadphonesType);
  driver_->RefreshEndpoints();
  EndpointInfo* headphone = OfType(7);
  ASSERT_NE(headphone, nullptr);
  EXPECT_EQ(headphone->key.state, 1);
  INT32 slider = -1;
  void* out = &slider;
  EXPECT_EQ(driver_->GetPropertyByType(7, u"EQ_Slider1", &out, 0, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(slider, 5);
  EXPECT_TRUE(panel->GetProfiles().empty() || panel->GetProfiles().count(u"FactoryDefault") == 0);
}

}  // namespace
