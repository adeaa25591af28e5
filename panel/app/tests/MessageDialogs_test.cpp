// The message box, the welcome dialog and the noise-cancellation prompt of the default
// skin, run modally as the application runs them while a second thread looks at the
// pushed window and clicks as a person does: which icon and which buttons each
// message type shows, the result each button gives, and the two "do not show again"
// switches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "LumetraApp.h"
#include "MessageDialogHandlers.h"
#include "SkinButton.h"
#include "Settings.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "UIDialog.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

namespace {

namespace gt = platform::win32::gdi::test;
namespace t = platform::win32::test;

// The application with the program folder laid out by skingen; it remembers the
// dialogs that open, as the main dialog's list would (a window object without a
// window stands in for the main dialog).
class App : public CLumetraApp {
 public:
  explicit App(CSettings* settings) : CLumetraApp(u"P:\\", u"P:\\Skin\\Lumetra\\", settings) {
    SetMainWindow(&mainStandIn);
  }
  CWnd mainStandIn;
  int AttachChildDialog(CWnd* dialog) override {
    opened = dialog->GetSafeHwnd();
    return 1;
  }
  std::atomic<HWND> opened{nullptr};
};

class MessageDialogsTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra"));
    t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    settings_ = std::make_unique<CSettings>(u"C:\\");
    app_ = std::make_unique<App>(settings_.get());
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());  // the controller reads its style dictionary from the skin folder
    controller_ = CSknController::Create();
    ASSERT_NE(controller_, nullptr);
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);
  }
  void TearDown() override {
    SetSknEmbedController(nullptr);
    SetSkinShell(nullptr);
    app_.reset();
    controller_->Release();
    GdiplusFixture::TearDown();
  }

  // Runs `modal` on this thread, the user-interface thread, while `person` acts on
  // another: it gets the dialog's window once the dialog is shown and the loop idles
  // (null when none came within 20 s), and must end the dialog. Answers the modal
  // call's result. (The windows and their device contexts live on the thread that
  // runs the program, as in the program.)
  int Run(std::function<int()> modal, std::function<void(HWND)> person) {
    app_->opened = nullptr;
    uiThread_ = GetCurrentThreadId();
    done_ = false;
    std::thread helper([this, person] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while ((app_->opened.load() == nullptr || !t::WaitForIdle(uiThread_, 100)) && !done_ &&
             std::chrono::steady_clock::now() < deadline) {
        platform::testing::LetOthersRun();
      }
      person(done_ ? nullptr : app_->opened.load());
    });
    const int result = modal();
    done_ = true;
    helper.join();
    return result;
  }
  // A click at (x, y) of the window, then until the loop idles again or the modal
  // run returned.
  void ClickAt(HWND window, int x, int y) {
    if (window == nullptr) return;
    RECT r;
    ::GetWindowRect(window, &r);
    t::Click(r.left + x, r.top + y);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done_ && !t::WaitForIdle(uiThread_, 20) && std::chrono::steady_clock::now() < deadline) {
    }
  }

  // How many pixels of `rect` (window coordinates) lie near `argb` in the pushed image.
  static int CountNear(HWND window, RECT rect, uint32_t argb) {
    gt::LayeredImage image = gt::LayeredImageOf(window);
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < image.height; ++y)
      for (int x = rect.left; x < rect.right && x < image.width; ++x) {
        const uint32_t p = image.pixels[y * image.width + x];
        bool near = true;
        for (int s = 0; s < 24; s += 8)
          near = near && std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((argb >> s) & 0xFF)) <= 24;
        count += near ? 1 : 0;
      }
    return count;
  }

  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<App> app_;
  CSknController* controller_ = nullptr;
  std::atomic<DWORD> uiThread_{0};
  std::atomic<bool> done_{false};
};

// Where the default skin's message box puts what it shows.
constexpr RECT kIcon{22, 66, 50, 94};
constexpr RECT kYesOnly{122, 216, 135, 222};
constexpr RECT kCloseOnly{203, 216, 217, 222};
constexpr RECT kNoOnly{285, 216, 298, 222};
constexpr uint32_t kConfirm = 0xFF4FB0FF, kWarning = 0xFFFFC040, kError = 0xFFFF5050, kPushButton = 0xFF2F4A78;

TEST_F(MessageDialogsTest, TheTypeChoosesIconAndButtonsAndEachButtonItsResult) {
  struct Case {
    int type;
    uint32_t icon;  // 0: none
    bool yesNo;
    POINT click;
    int result;
  } cases[] = {
      {MB_ICONERROR, kError, false, {210, 227}, IDOK},
      {MB_ICONWARNING | MB_YESNO, kWarning, true, {290, 227}, IDNO},
      {MB_ICONWARNING | MB_YESNO, kWarning, true, {130, 227}, IDYES},
      {0x20, 0, false, {401, 17}, IDCANCEL},  // the window's own close button
      {0x20, 0, false, {210, 227}, IDOK},
      {MB_OKCANCEL, 0, true, {130, 227}, IDYES},
      {MB_OKCANCEL, 0, true, {290, 227}, IDNO},
      {MB_ICONINFORMATION, kConfirm, false, {210, 227}, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const int result = Run([&] { return app_->ShowMessageBox(app_.get(), nullptr, u"Some text", u"A title", c.type); },
                           [&](HWND box) {
                             ASSERT_NE(box, nullptr);
                             for (uint32_t icon : {kConfirm, kWarning, kError}) {
                               EXPECT_EQ(CountNear(box, kIcon, icon) > 20, icon == c.icon) << std::hex << icon;
                             }
                             EXPECT_EQ(CountNear(box, kYesOnly, kPushButton) > 20, c.yesNo);
                             EXPECT_EQ(CountNear(box, kNoOnly, kPushButton) > 20, c.yesNo);
                             EXPECT_EQ(CountNear(box, kCloseOnly, kPushButton) > 20, !c.yesNo);
                             ClickAt(box, c.click.x, c.click.y);
                           });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(app_->GetString(u"Message_Text"), u"Some text");
    EXPECT_EQ(app_->GetString(u"Message_Title"), u"A title");
  }
}

TEST_F(MessageDialogsTest, TheWelcomeSwitchSavesAtOnceAndStartsAtOneEachOpening) {
  const std::filesystem::path ini = std::filesystem::path(Drive().Path()) / "setting.ini";
  const auto stored = [&] {
    CSettings read(u"C:\\");
    return read.m_welcomeMsg;
  };
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    std::vector<int> seen;
    const int result = Run(
        [] {
          CUIDialog dialog(201, nullptr);
          dialog.SetMarkupPath(u"P:\\Skin\\Lumetra\\Dialog_WelcomeMsg.skn");
          return static_cast<int>(dialog.DoModal());
        },
        [&](HWND welcome) {
          ASSERT_NE(welcome, nullptr);
          ClickAt(welcome, 28, 226);
          seen.push_back(std::filesystem::exists(ini) ? stored() : -1);
          ClickAt(welcome, 28, 226);
          seen.push_back(stored());
          if (opening == 0) ClickAt(welcome, 28, 226);  // leaves 0 stored for the next opening
          ClickAt(welcome, 360, 227);
        });
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(result, IDCANCEL);
  }
}

TEST_F(MessageDialogsTest, TheNoiseCancellationPromptSwitchLastsUntilTheProgramEnds) {
  int during = -1;
  const int result = Run(
      [this] {
        app_->ShowEncPrompt();
        return 7;
      },
      [&](HWND prompt) {
        ASSERT_NE(prompt, nullptr);
        ClickAt(prompt, 28, 226);
        during = settings_->m_noiseCancelPrompt;
        ClickAt(prompt, 360, 227);
      });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(during, 0);
  EXPECT_EQ(settings_->m_noiseCancelPrompt, 0);
  // Saved with the file, but not in it: the next start prompts again.
  CSettings next(u"C:\\");
  EXPECT_EQ(next.m_noiseCancelPrompt, 1);
  EXPECT_EQ(Drive().Read("setting.ini").find("ENC"), std::string::npos);
  EXPECT_NE(Drive().Read("setting.ini").find("WelcomeMsg"), std::string::npos);
}

// The user-interface thread's timer asks for the same box again while it is open.
CLumetraApp* g_nestedApp = nullptr;
std::atomic<bool> g_nestedReturned{false};
void CALLBACK AskAgain(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_nestedApp->ShowDeviceNotExist();
  g_nestedReturned = true;
}

TEST_F(MessageDialogsTest, AFixedBoxAlreadyOpenIgnoresASecondRequest) {
  g_nestedApp = app_.get();
  g_nestedReturned = false;
  HWND opened = nullptr, after = nullptr;
  bool nestedReturned = false;
  Run(
      [this] {
        SetTimer(nullptr, 0, 10, &AskAgain);
        app_->ShowDeviceNotExist();
        return 0;
      },
      [&](HWND first) {
        ASSERT_NE(first, nullptr);
        opened = first;
        platform::clock::Advance(10 * platform::clock::kMillisecond);
        t::WaitForIdle(uiThread_, 5000);
        nestedReturned = g_nestedReturned.load();
        after = app_->opened.load();
        ClickAt(first, 210, 227);
      });
  EXPECT_TRUE(nestedReturned);
  EXPECT_EQ(after, opened);
  EXPECT_EQ(app_->GetString(u"Message_Text"), app_->GetString(u"ml_Main_DeviceNotExist"));
  EXPECT_EQ(app_->GetString(u"Message_Title"), u"Information");
  EXPECT_EQ(app_->GetString(u"Message_Type"), u"16");
}

TEST_F(MessageDialogsTest, AControlIdActsAsAClickOnTheButtonOfItsName) {
  CLayerWnd root;
  const struct {
    const char16_t* name;
    int id;
  } controls[] = {{u"BtnNo", 5}, {u"Other", 6}, {u"BtnClose", 7}};
  for (const auto& c : controls) {
    auto* button = new CxSkinButton;
    button->SetName(c.name);
    button->Create(RECT{0, 0, 10, 10}, &root, c.id);
  }
  CMessageBoxHandler handler;
  handler.SetPanel(&root);  // no dialog around it: nothing to end
  EXPECT_EQ(handler.ActivateById(5), 0);
  EXPECT_EQ(handler.ActivateById(7), 0);
  EXPECT_EQ(handler.ActivateById(6), -1);
  EXPECT_EQ(handler.ActivateById(8), -1);
  EXPECT_EQ(handler.OnButtonClick(u"Anything"), 1);
  root.DestroyChildren();
}

}  // namespace
