// Stopping the shared test-sound player from a page: at once when nothing plays; a
// stop that hangs (here: in the library's StopTestSound) costs the user-interface
// thread 5000 ms of the clock and no more; a stop that ends after the wait gave up
// tells no handler (the page it would tell may be gone by then), one that ends in time
// tells the listener kept for it, on the stopping thread; a player destroyed while
// such a stop still runs waits for it. The real player over the driver-access object
// and the configuration-library stand-in with one speaker endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "LayerWnd.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinObject.h"
#include "SoundPlayer.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

namespace clk = platform::clock;
namespace dc = testbench::devcfglink;

// Waits in real time for `condition`, at most `bound`.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The main window's handler as far as a page needs it: the player it lends.
class OwnerHandler : public CBaseHandler, public IMainHandler {
 public:
  void ShowInfoDialog() override {}
  void ShowSettingsDialog() override {}
  void RestoreMainWindow() override {}
  void MinimizeMainWindow() override {}
  void CloseMainWindow() override {}
  void ShowAsioPanel() override {}
  int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
  void OpenLink(const std::u16string&) override {}
  void ShowSidePanel(int, int) override {}
  void OnPropertyChanged(const char16_t*, int) override {}
  CSoundPlayer* GetTestSoundPlayer() override { return &player; }
  CSoundPlayer player;
};

// A page that borrowed the player: what it hears, and on which thread.
class Page : public CBaseHandler {
 public:
  void OnSoundStarted(int) override { ++started; }
  void OnSoundEnded(int) override {
    ++ended;
    endedOn = std::this_thread::get_id();
  }
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<std::thread::id> endedOn{};
};

// The root of a window's element tree with the main window's handler bound to it.
class WindowRoot : public CLayerWnd, public CxSkinObject {
 public:
  explicit WindowRoot(CWnd* host) {
    SetHostWnd(host);
    SetElement(this);
  }
};

class StopWorkerTest : public ::testing::Test {
 protected:
  class Shell final : public IDriverShell {
   public:
    std::u16string ProgramFolder() override { return u"L:\\"; }
    std::u16string DataFolder() override { return u"M:\\"; }
    bool IsVistaOrLater() override { return true; }
    bool IsX64System() override { return true; }
    std::u16string GetSettingString(const std::u16string&) override { return u""; }
    void SetSettingString(const std::u16string&, const std::u16string&) override {}
    int GetSettingInt(const std::u16string&) override { return 0; }
  };

  void SetUp() override {
    namespace t = platform::win32::test;
    dc::Reset();
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Write("program/sound/R-BackSurround.wav", "RIFF");  // the library stand-in reads nothing
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&shell_);
    settings_ = std::make_unique<CSettings>(u"M:\\");
    app_ = std::make_unique<CPanelShell>(u"L:\\", u"L:\\Skin\\Lumetra\\", settings_.get());
    const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
    dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);
    driver_->RefreshEndpoints();
    ASSERT_NE(driver_->SelectEndpointByPanel(u"SpeakerSetting"), 0);

    owner_ = new OwnerHandler;
    root_.SetHandler(owner_);
    panel_.Create(RECT{0, 0, 100, 100}, &root_, 7);
    page_.SetPanel(&panel_);
  }
  void TearDown() override {
    dc::ReleaseEntry("StopTestSound");
    if (owner_ != nullptr) {
      EXPECT_TRUE(Eventually([&] { return owner_->player.IsStopRunning() == 0; }));
      root_.SetHandler(nullptr);
      owner_->Release();
    }
    if (driver_) driver_->Release();
    app_.reset();
    settings_.reset();
    SetDriverShell(nullptr);
    dc::Reset();
    platform::win32::test::ClearModuleRules();
  }

  // Plays a sound with the page as the player's listener, as a page does.
  void PagePlays() {
    const int started = page_.started.load();
    owner_->player.SetListener(&page_);
    owner_->player.PlaySound(3);
    ASSERT_EQ(page_.started.load(), started + 1);
    ASSERT_EQ(owner_->player.IsPlaying(), 1);
  }
  size_t Stops() { return dc::Calls("StopTestSound").size(); }

  // StopWorker with the stop hung in the library, on a thread of its own (the
  // user-interface thread of this test) while the test thread moves the clock: the
  // clock time the call took.
  clk::Nanos HungStopWorker(int keepListener) {
    dc::HoldEntry("StopTestSound");
    std::atomic<bool> returned{false};
    clk::Nanos took = -1;
    const size_t timers = clk::PendingTimers();
    std::thread thread([&] {
      const clk::Nanos before = clk::Now();
      page_.StopWorker(keepListener);
      took = clk::Now() - before;
      returned = true;
    });
    EXPECT_TRUE(Eventually([&] { return dc::WaitingInEntry("StopTestSound") == 1; }));
    EXPECT_TRUE(Eventually([&] { return clk::PendingTimers() > timers; }));
    clk::Advance(4999 * clk::kMillisecond);
    EXPECT_FALSE(returned.load());
    clk::Advance(clk::kMillisecond);
    thread.join();
    return took;
  }

  platform::testing::ScratchFolder scratch_{"stop-worker"};
  Shell shell_;
  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<CPanelShell> app_;
  CDriverInstance* driver_ = nullptr;
  CWnd host_;
  WindowRoot root_{&host_};
  CLayerWnd panel_;
  Page page_;
  OwnerHandler* owner_ = nullptr;
};

TEST_F(StopWorkerTest, NothingPlayingOrNoOwnerReturnsAtOnce) {
  const clk::Nanos before = clk::Now();
  page_.StopWorker(0);
  EXPECT_EQ(Stops(), 0u);

  PagePlays();
  Page unbound;
  unbound.StopWorker(0);  // no panel, so no owner
  EXPECT_EQ(Stops(), 0u);
  EXPECT_EQ(owner_->player.GetListener(), &page_);
  EXPECT_EQ(clk::Now(), before);
}

TEST_F(StopWorkerTest, AStopInTimeTellsTheKeptListenerOnTheStoppingThread) {
  PagePlays();
  page_.StopWorker(1);
  EXPECT_EQ(Stops(), 1u);
  EXPECT_EQ(owner_->player.IsPlaying(), 0);
  EXPECT_EQ(page_.ended.load(), 1);
  EXPECT_NE(page_.endedOn.load(), std::this_thread::get_id());
  EXPECT_EQ(owner_->player.GetListener(), &page_);

  // Without the flag the listener goes first and hears nothing.
  PagePlays();
  page_.StopWorker(0);
  EXPECT_EQ(Stops(), 2u);
  EXPECT_EQ(page_.ended.load(), 1);
  EXPECT_EQ(owner_->player.GetListener(), nullptr);
}

TEST_F(StopWorkerTest, AHungStopCostsFiveSecondsAndReportsToNoHandlerWhenItEnds) {
  for (int keepListener : {0, 1}) {
    SCOPED_TRACE(keepListener);
    page_.ended = 0;
    PagePlays();
    EXPECT_EQ(HungStopWorker(keepListener), 5000 * clk::kMillisecond);
    EXPECT_EQ(owner_->player.GetListener(), nullptr);
    EXPECT_EQ(owner_->player.IsStopRunning(), 1);

    // The stop ends later, on its own: nobody hears of it.
    dc::ReleaseEntry("StopTestSound");
    ASSERT_TRUE(Eventually([&] { return owner_->player.IsStopRunning() == 0; }));
    EXPECT_EQ(owner_->player.IsPlaying(), 0);
    EXPECT_EQ(page_.ended.load(), 0);
  }
}

// The main window's handler goes while the stop it lent its player to still hangs:
// the player's destructor waits for the stop, which then ends on a player that is
// still there (the sanitizer build sees any use of it after it went).
TEST_F(StopWorkerTest, APlayerDestroyedDuringAHungStopWaitsForIt) {
  PagePlays();
  EXPECT_EQ(HungStopWorker(1), 5000 * clk::kMillisecond);
  root_.SetHandler(nullptr);
  OwnerHandler* owner = owner_;
  owner_ = nullptr;
  std::atomic<bool> destroyed{false};
  dc::ClearCalls();  // the held stop is logged once it is let go
  std::thread destroying([&] {
    owner->Release();
    destroyed = true;
  });
  // A destructor that did not wait would be done at once, its own stop and close
  // made; give it a second to show that it is not.
  EXPECT_FALSE(Eventually([&] { return destroyed.load() || !dc::Calls("CloseTestSound").empty(); },
                          std::chrono::seconds(1)));
  EXPECT_EQ(dc::WaitingInEntry("StopTestSound"), 1);
  dc::ReleaseEntry("StopTestSound");
  destroying.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(page_.ended.load(), 0);
  // The worker's stop, then the destructor's close (its own stop found nothing).
  EXPECT_EQ(Stops(), 1u);
  EXPECT_EQ(dc::Calls("CloseTestSound").size(), 1u);
}

}  // namespace
