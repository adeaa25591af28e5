// The profile dialogs' fixture: a test-made application dialog (template 201) that
// loads a default-skin dialog (build/panel-program, laid out by tools/skingen) and
// binds its handler through the real handler factory; the real driver-access object
// over the scripted configuration library with a speaker as the default playback
// endpoint and a headphone; the data folder a scratch folder (drive M); every message
// box recorded and answered with `answer_`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "PanelShell.h"
#include "ProfileHandlers.h"
#include "Settings.h"
#include "SkinCtrl.h"
#include "SkinTextBox.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "UIDialog.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace profile_dialogs {

namespace dc = testbench::devcfglink;

inline std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct Box {
  std::string text, caption;
  int type;
};

// The dialog as the profile panel makes it; its result is read back.
class TestDialog : public CUIDialog {
 public:
  TestDialog() : CUIDialog(201u, nullptr) {}
  int Result() const { return static_cast<int>(m_nModalResult); }
};

class DialogFixture : public platform::gdiplus::test::GdiplusFixture {
 protected:
  class DriverShell final : public IDriverShell {
   public:
    std::u16string ProgramFolder() override { return u"P:\\"; }
    std::u16string DataFolder() override { return u"M:\\"; }
    bool IsVistaOrLater() override { return true; }
    bool IsX64System() override { return true; }
    std::u16string GetSettingString(const std::u16string&) override { return u""; }
    void SetSettingString(const std::u16string&, const std::u16string&) override {}
    int GetSettingInt(const std::u16string&) override { return 0; }
  };

  void SetUp() override {
    GdiplusFixture::SetUp();
    namespace t = platform::win32::test;
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "profile" / kTemplate));
    t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    dc::Reset();
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&driverShell_);
    settings_ = std::make_unique<CSettings>(u"M:\\");
    app_.reset(MakeApp(settings_.get()));
    app_->SetDataFolder(u"M:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    controller_ = CSknController::Create();
    ASSERT_NE(controller_, nullptr);
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);
    ASSERT_NO_FATAL_FAILURE(PrepareDevice());
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);
    driver_->RefreshEndpoints();
    SetEffectMessageBoxHook([this](CWnd*, const std::u16string& text, const std::u16string& caption, int type) {
      boxes_.push_back({Ascii(text), Ascii(caption), type});
      return answer_;
    });
  }

  // The application; a fixture whose handlers stand in for the user makes its own.
  virtual CPanelShell* MakeApp(CSettings* settings) {
    auto* shell = new CPanelShell(u"P:\\", u"P:\\Skin\\Lumetra\\", settings);
    shell->SetHandlerMaker(&MakeProfileHandler);
    return shell;
  }

  // The scripted endpoints; a fixture of the running driver plugs its device here.
  virtual void PrepareDevice() {
    speaker_ = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
    headphone_ = dc::AddEndpoint(0, dc::Key{0, 7, 0, 1});
    for (int ep : {speaker_, headphone_}) {
      dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
      dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    }
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
  }

  // Before the driver-access object goes (a fixture of the running driver unplugs here).
  virtual void ReleaseDevice() {}

  void TearDown() override {
    dialog_.reset();
    Pump();
    SetEffectMessageBoxHook(nullptr);
    if (driver_) driver_->Release();
    driver_ = nullptr;
    ReleaseDevice();
    SetDriverShell(nullptr);
    SetSknEmbedController(nullptr);
    if (controller_) controller_->Release();
    SetSkinShell(nullptr);
    app_.reset();
    settings_.reset();
    dc::Reset();
    platform::win32::test::ClearModuleRules();
    GdiplusFixture::TearDown();
  }

  // Opens the dialog of `markup` (in the skin folder) with `names` as its name list
  // and answers the handler it bound.
  template <class Handler>
  Handler* Open(const std::u16string& markup, std::vector<std::u16string> names) {
    dialog_ = std::make_unique<TestDialog>();
    dialog_->SetMarkupPath(u"P:\\Skin\\Lumetra\\" + markup + u".skn");
    dialog_->SetNameList(std::move(names));
    EXPECT_TRUE(dialog_->Create(201u, nullptr));
    Pump();
    auto* handler = dynamic_cast<Handler*>(dialog_->GetHandler());
    EXPECT_NE(handler, nullptr);
    boxes_.clear();
    return handler;
  }

  template <class Control>
  Control* Ctl(const std::u16string& name) {
    return dynamic_cast<Control*>(FindIn(dialog_.get(), name));
  }
  static CxSkinCtrl* FindIn(CLayerWnd* layer, const std::u16string& name) {
    if (layer == nullptr) return nullptr;
    for (int i = 0; i < layer->GetChildCount(); ++i) {
      CLayerWnd* child = layer->GetChild(i);
      if (auto* c = dynamic_cast<CxSkinCtrl*>(child); c && c->GetName() == name) return c;
      if (CxSkinCtrl* found = FindIn(child, name)) return found;
    }
    return nullptr;
  }

  static void Pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  std::string ReadData(const std::string& name) const {
    return scratch_.Exists("data/" + name) ? scratch_.Read("data/" + name) : std::string("<missing>");
  }
  bool DataExists(const std::string& name) const { return scratch_.Exists("data/" + name); }

  static constexpr const char* kTemplate = "UserDefineFormwork.skn";
  platform::testing::ScratchFolder scratch_{"profile-dialogs"};
  DriverShell driverShell_;
  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<CPanelShell> app_;
  CSknController* controller_ = nullptr;
  CDriverInstance* driver_ = nullptr;
  std::unique_ptr<TestDialog> dialog_;
  std::vector<Box> boxes_;
  int answer_ = IDOK;
  int speaker_ = -1, headphone_ = -1;
};

}  // namespace profile_dialogs
