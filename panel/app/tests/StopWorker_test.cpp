// Stopping the shared test-sound player from a page: at once when nothing plays; a
// stop that hangs costs the user-interface thread 5000 ms of the clock and no more;
// a stop that ends after the wait gave up tells no handler (the page it would tell
// may be gone by then), one that ends in time tells the listener kept for it, on the
// stopping thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "BaseHandler.h"
#include "MainHandlerInterface.h"
#include "LayerWnd.h"
#include "SkinObject.h"
#include "platform/clock.h"
#include "stubs/SoundPlayer.h"

namespace {

namespace clk = platform::clock;

// Waits in real time for `condition`, at most 10 s.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
  void SetUp() override {
    owner_ = new OwnerHandler;
    root_.SetHandler(owner_);
    panel_.Create(RECT{0, 0, 100, 100}, &root_, 7);
    page_.SetPanel(&panel_);
  }
  void TearDown() override {
    owner_->player.ReleaseStops();
    EXPECT_TRUE(Eventually([&] { return owner_->player.StopsFinished() == owner_->player.StopsEntered(); }));
  }

  // Plays a sound with the page as the player's listener, as a page does.
  void PagePlays() {
    const int started = page_.started.load();
    owner_->player.SetListener(&page_);
    owner_->player.PlaySound(3);
    ASSERT_EQ(page_.started.load(), started + 1);
  }

  // StopWorker on a thread of its own (the user-interface thread of this test) while
  // the test thread moves the clock; how much clock time the call took.
  struct Run {
    std::thread thread;
    std::atomic<bool> returned{false};
    clk::Nanos took = -1;
  };

  CWnd host_;
  WindowRoot root_{&host_};
  CLayerWnd panel_;
  Page page_;
  OwnerHandler* owner_ = nullptr;
};

TEST_F(StopWorkerTest, NothingPlayingOrNoOwnerReturnsAtOnce) {
  const clk::Nanos before = clk::Now();
  page_.StopWorker(0);
  EXPECT_EQ(owner_->player.StopsEntered(), 0);

  PagePlays();
  Page unbound;
  unbound.StopWorker(0);  // no panel, so no owner
  EXPECT_EQ(owner_->player.StopsEntered(), 0);
  EXPECT_EQ(owner_->player.GetListener(), &page_);
  EXPECT_EQ(clk::Now(), before);
}

TEST_F(StopWorkerTest, AStopInTimeTellsTheKeptListenerOnTheStoppingThread) {
  PagePlays();
  page_.StopWorker(1);
  EXPECT_EQ(owner_->player.StopsFinished(), 1);
  EXPECT_EQ(owner_->player.IsPlaying(), 0);
  EXPECT_EQ(page_.ended.load(), 1);
  EXPECT_NE(page_.endedOn.load(), std::this_thread::get_id());
  EXPECT_EQ(owner_->player.GetListener(), &page_);

  // Without the flag the listener goes first and hears nothing.
  PagePlays();
  page_.StopWorker(0);
  EXPECT_EQ(owner_->player.StopsFinished(), 2);
  EXPECT_EQ(page_.ended.load(), 1);
  EXPECT_EQ(owner_->player.GetListener(), nullptr);
}

TEST_F(StopWorkerTest, AHungStopCostsFiveSecondsAndReportsToNoHandlerWhenItEnds) {
  for (int keepListener : {0, 1}) {
    SCOPED_TRACE(keepListener);
    page_.ended = 0;
    PagePlays();
    owner_->player.HoldStops();
    const int entered = owner_->player.StopsEntered();
    Run run;
    const size_t timers = clk::PendingTimers();
    run.thread = std::thread([this, &run, keepListener] {
      const clk::Nanos before = clk::Now();
      page_.StopWorker(keepListener);
      run.took = clk::Now() - before;
      run.returned = true;
    });
    ASSERT_TRUE(Eventually([&] { return owner_->player.StopsEntered() == entered + 1; }));
    ASSERT_TRUE(Eventually([&] { return clk::PendingTimers() > timers; }));

    clk::Advance(4999 * clk::kMillisecond);
    EXPECT_FALSE(run.returned.load());
    clk::Advance(clk::kMillisecond);
    run.thread.join();
    EXPECT_EQ(run.took, 5000 * clk::kMillisecond);
    EXPECT_EQ(owner_->player.GetListener(), nullptr);

    // The stop ends later, on its own: nobody hears of it.
    owner_->player.ReleaseStops();
    ASSERT_TRUE(Eventually([&] { return owner_->player.StopsFinished() == entered + 1; }));
    EXPECT_EQ(owner_->player.IsPlaying(), 0);
    EXPECT_EQ(page_.ended.load(), 0);
  }
}

}  // namespace
