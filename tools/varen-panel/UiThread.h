// The host's work on the panel's user-interface thread: calls handed to it (UiCalls),
// the virtual clock that moves while it works (ClockMover), and the application object
// that takes those calls from its message loop (HostApp); with the names and deadlines
// the host's sources share.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "LumetraApp.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"

namespace varen_panel {

namespace fs = std::filesystem;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace display = platform::win32::display;
namespace clk = platform::clock;
using Clock = std::chrono::steady_clock;


// How long a wait, a call into the user-interface thread and the settling after input
// may take (real time).
inline constexpr auto kWaitDeadline = std::chrono::seconds(60);
inline constexpr auto kCallDeadline = std::chrono::seconds(30);
inline constexpr DWORD kSettleMs = 10000;
// A slider's or the driver's volume within this of the fraction a wait names.
inline constexpr double kFractionSlack = 0.02;
// The markup's name of the box a new user meets first.
inline constexpr const char16_t* kWelcomeBox = u"Dialog_WelcomeMsg";

class HostApp;

// Work handed to the user-interface thread: a thread message that the application's
// PreTranslateMessage takes (every modal loop of the panel offers it there).
class UiCalls {
 public:
  explicit UiCalls(DWORD uiThread) : ui_(uiThread), message_(RegisterWindowMessageW(u"varen-panel host call")) {}
  UINT Message() const { return message_; }
  DWORD Thread() const { return ui_; }

  // Runs `fn` on the user-interface thread and waits for it; false when the thread did
  // not take it in time or no longer runs its loop.
  bool Run(std::function<void()> fn) {
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      pending_.push_back(job);
    }
    if (!PostThreadMessageW(ui_, message_, 0, 0)) {
      // No queue to take it (the thread has none yet, or no longer): nothing would run it.
      std::lock_guard lock(mu_);
      auto waiting = std::find(pending_.begin(), pending_.end(), job);
      if (waiting != pending_.end()) {
        pending_.erase(waiting);
        return false;
      }
    }
    std::unique_lock lock(mu_);
    if (done_.wait_until(lock, Clock::now() + kCallDeadline, [&] { return job->done || ended_; })) return job->done;
    // Not taken in time (the thread is busy, a driver booting): withdrawn, since `fn`
    // refers to the caller's frame. One already running is waited for.
    auto waiting = std::find(pending_.begin(), pending_.end(), job);
    if (waiting != pending_.end()) {
      pending_.erase(waiting);
      return false;
    }
    done_.wait(lock, [&] { return job->done; });
    return true;
  }
  // On the user-interface thread.
  void RunPending() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::lock_guard lock(mu_);
        if (pending_.empty()) return;
        job = pending_.front();
        pending_.pop_front();
      }
      job->fn();
      {
        std::lock_guard lock(mu_);
        job->done = true;
      }
      done_.notify_all();
    }
  }
  // The thread left its loop: nothing pending runs any more.
  void End() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      pending_.clear();
    }
    done_.notify_all();
  }
  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  // Until the thread waits for messages with none left, or `ms` passed. Waited in
  // slices, so that a thread that left its loop for good (the panel ended, as when its
  // main window could not be loaded) ends the wait at once.
  bool Settle(DWORD ms = kSettleMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (Ended()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (t::WaitForIdle(ui_, static_cast<DWORD>(std::min<long long>(left, 100)))) return true;
    }
  }

 private:
  struct Job {
    std::function<void()> fn;
    bool done = false;
  };
  DWORD ui_;
  UINT message_;
  std::mutex mu_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> pending_;
  bool ended_ = false;
};

// ---- The virtual clock ----------------------------------------------------------------


// With --virtual-clock the clock moves only while the panel works: whenever the
// user-interface thread is not waiting for messages (it computes, or it waits for time
// to pass: a driver call, a modal box's timer, the end of the run), a millisecond at a
// time, so that what it waits for comes; and when a command lets time pass (Runner).
// An idle panel's time stands still, so its timers never run up work between commands
// and a run does not depend on the machine's load. Time moves too while a command on
// another thread may wait for it (a Waiting scope open): a plug starts the driver on
// the runner's thread, and a start that waits a millisecond for the device would wait
// for ever beside an idle user-interface thread.
class ClockMover {
 public:
  class Waiting {
   public:
    Waiting() { Count().fetch_add(1); }
    ~Waiting() { Count().fetch_sub(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
  };

  explicit ClockMover(DWORD uiThread) : ui_(uiThread), thread_([this] { Run(); }) {}
  ~ClockMover() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  ClockMover(const ClockMover&) = delete;
  ClockMover& operator=(const ClockMover&) = delete;

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      lock.unlock();
      const auto asked = Clock::now();
      const bool idle = Count().load() == 0 && t::WaitForIdle(ui_, 2);
      if (!idle) clk::Advance(clk::kMillisecond);
      lock.lock();
      // Idle: look again soon. Not idle at once (no queue yet): not a busy loop either.
      if (idle || Clock::now() - asked < std::chrono::milliseconds(1))
        stopped_.wait_for(lock, std::chrono::milliseconds(idle ? 5 : 1), [&] { return stop_; });
    }
  }

  static std::atomic<int>& Count() {
    static std::atomic<int> count{0};
    return count;
  }

  DWORD ui_;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

class HostApp : public CLumetraApp {
 public:
  explicit HostApp(UiCalls* calls) : calls_(calls) {}
  BOOL PreTranslateMessage(MSG* message) override {
    if (message->hwnd == nullptr && message->message == calls_->Message()) {
      calls_->RunPending();
      return TRUE;
    }
    return CLumetraApp::PreTranslateMessage(message);
  }

 private:
  UiCalls* calls_;
};

}  // namespace varen_panel
