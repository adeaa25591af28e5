// The run: the script, then the control lines, the waits and the headless pictures.
#include "Runner.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "hostos/driver_bench.h"

namespace varen_panel {

void Runner::Join() {
  {
    std::lock_guard lock(mu_);
    uiEnded_ = true;
  }
  lines_.notify_all();
  // Posted messages have no loop to take them any more and are dropped; a send runs as
  // the peek takes it.
  MSG message;
  for (;;) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (finished_.load() || !thread_.joinable()) break;
    WaitMessage();
  }
  if (thread_.joinable()) thread_.join();
  if (taskbarTree_ != nullptr) {
    t::SetAccessibleTaskbar(nullptr, nullptr);
    taskbarTree_->Release();
    taskbarTree_ = nullptr;
  }
}

void Runner::StartReadingStdin() {
  std::thread([this] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lock(mu_);
      input_.push_back(line);
      lines_.notify_all();
    }
    std::lock_guard lock(mu_);
    inputEnded_ = true;
    lines_.notify_all();
  }).detach();
}

HWND Runner::MainWindow() {
  HWND main = nullptr;
  calls_->Run([&] {
    CWnd* window = TheApp() != nullptr ? TheApp()->m_pMainWnd : nullptr;
    main = window != nullptr ? window->GetSafeHwnd() : nullptr;
  });
  return main;
}

std::vector<HWND> Runner::ShownWindows() {
  std::vector<HWND> shown;
  for (const display::WindowInfo& w : display::TopLevelWindows())
    if (w.visible) shown.push_back(w.hwnd);
  return shown;
}

void Runner::Answer(const std::string& line) {
  std::lock_guard lock(outMu_);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Runner::Run() {
  // The main window exists (shown or hidden to the tray) and the panel is idle.
  // Or a box the panel shows before it (the device is missing): then the commands
  // can answer that box, and the end of the input closes it.
  while (!calls_->Ended() && (main_ = MainWindow()) == nullptr && ShownWindows().empty()) calls_->Settle(200);
  if (calls_->Ended()) return;
  calls_->Settle();
  Snapshot();
  if (!options_.page.empty()) {
    Command page;
    std::string error;
    bool empty = false;
    if (ParseLine("page " + options_.page, &page, &empty, &error) && !empty) {
      Answer(Execute(page));
    } else {
      Answer("error --page: " + error);
    }
    Snapshot();
  }
  if (options_.monkey) {
    Monkey();
    return;
  }
  bool quit = false;
  for (const Command& c : script_) {
    if (calls_->Ended()) break;
    Answer(Execute(c));
    Snapshot();
    if (c.verb == Verb::Quit) {
      quit = true;
      break;
    }
  }
  if (options_.control && !quit) {
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mu_);
        lines_.wait(lock, [&] { return !input_.empty() || inputEnded_ || uiEnded_; });
        if (input_.empty()) break;
        line = input_.front();
        input_.pop_front();
      }
      Command c;
      bool empty = false;
      std::string error;
      if (!ParseLine(line, &c, &empty, &error)) {
        Answer("error " + error);
        continue;
      }
      if (empty) continue;
      Answer(Execute(c));
      Snapshot();
      if (c.verb == Verb::Quit) {
        quit = true;
        break;
      }
    }
    // The end of the input ends the panel.
    if (!quit && !calls_->Ended()) {
      Command c;
      c.verb = Verb::Quit;
      Execute(c);
    }
  }
  // Pictures of what changes from now on, until the panel ends.
  while (!calls_->Ended()) {
    {
      std::unique_lock lock(mu_);
      if (lines_.wait_for(lock, std::chrono::milliseconds(250), [&] { return uiEnded_; })) break;
    }
    if (calls_->Settle(250)) Snapshot();
  }
}

void Runner::Snapshot() {
  if (!headless_ || calls_->Ended()) return;
  calls_->Run([&] {
    if (!::IsWindowVisible(main_)) return;
    const gt::LayeredImage image = gt::ShownImageOf(main_);
    if (!image.valid) return;
    if (!mainWritten_) {
      mainWritten_ = gt::SavePng((options_.out / "main.png").string(), image.pixels, image.width, image.height, true);
    }
    const std::string page = ShownPage();
    Command probe;
    bool empty = false;
    std::string error;
    // Page names are the skin's; one that could not be a plain file name is not written.
    if (page.empty() || page == lastPage_ || !ParseLine("rect " + page, &probe, &empty, &error)) return;
    if (gt::SavePng((options_.out / (page + ".png")).string(), image.pixels, image.width, image.height, true))
      lastPage_ = page;
  });
}

bool Runner::Holds(const Command& wait, std::string* now) {
  if (main_ == nullptr) main_ = MainWindow();
  switch (wait.condition) {
    case Condition::Shown: return main_ != nullptr && ::IsWindowVisible(main_) != FALSE;
    case Condition::Hidden: return main_ == nullptr || ::IsWindowVisible(main_) == FALSE;
    case Condition::Tray: return !t::TrayIcons().empty();
    case Condition::NoTray: return t::TrayIcons().empty();
    case Condition::Idle:
      // On the virtual clock "idle" also lets a little time pass, so that a wait for
      // what a timer brings (an animation's end) comes closer at every ask.
      if (options_.virtualClock) Pass(std::chrono::milliseconds(100));
      return calls_->Settle(200);
    case Condition::Page: {
      std::string page;
      calls_->Run([&] { page = ShownPage(); });
      *now = page;
      return page == wait.name;
    }
    case Condition::Value: {
      Found found;
      bool ok = false;
      calls_->Run([&] { ok = FindControl(Wide(wait.name), &found); });
      *now = !ok ? "no such control" : !found.slider ? "not a slider" : Decimal(found.fraction);
      return ok && found.slider && std::abs(found.fraction - wait.number) <= kFractionSlack;
    }
    case Condition::Volume: {
      hostos::DriverBench* bench = driver_->Bench();
      double scalar = 0;
      const bool read = bench != nullptr && bench->DriverVolumeScalar(&scalar);
      *now = read ? Decimal(scalar) : "no playback endpoint";
      return read && std::abs(scalar - wait.number) <= kFractionSlack;
    }
  }
  return false;
}

void Runner::Pass(std::chrono::milliseconds d) {
  if (!options_.virtualClock) {
    std::unique_lock lock(mu_);
    lines_.wait_for(lock, d, [&] { return uiEnded_; });
    return;
  }
  constexpr std::chrono::milliseconds kStep(10);
  for (auto left = d; left.count() > 0 && !calls_->Ended(); left -= kStep) {
    clk::Advance(std::min(left, kStep).count() * clk::kMillisecond);
    calls_->Settle();
  }
}

void Runner::Paced(unsigned button) {
  if (!options_.virtualClock) return;
  const clk::Nanos gap = (clk::Nanos(::GetDoubleClickTime()) + 10) * clk::kMillisecond;
  clk::Nanos& last = lastPress_[button == 1 ? 0 : 1];
  const clk::Nanos since = clk::Now() - last;
  if (since < gap) Pass(std::chrono::milliseconds((gap - since) / clk::kMillisecond + 1));
  last = clk::Now();
}

std::string Runner::Settled(const Command& c) {
  if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
  calls_->Settle();
  return "ok " + c.text;
}

}  // namespace varen_panel
