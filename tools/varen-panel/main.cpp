// varen-panel: the control panel as a person runs it. It starts the application
// object on real time with the program folder laid out by skingen, the data folder,
// drive C and the session's folder inside --out (so a run leaves the user's files
// alone, and a second start with the same --out meets the first), and the
// configuration library's driver backend behind the library: when the panel first
// initialises the library, the kernel stand-in boots and our driver starts on the
// chosen simulated device (a second start that hands over to the first boots none).
// With DISPLAY set the windows show on that X server, else on the headless back end,
// which writes main.png and a PNG for each page shown into --out. A script (--script)
// or stdin (--control) drives the panel one command a line (Script.h), each answered
// with one line on stdout.
//
// Exit status: 0 when the panel ended and a driver that was booted unloaded with
// nothing left in the pool; 1 when the driver did not start or left something; 2 for
// a bad command line, an unknown device, an unreadable script or a program folder
// without the skin's "MainWindow.skn" or "DesignDictResource.skn", with one line on
// stderr.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LayerWnd.h"
#include "LazyDriver.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "Script.h"
#include "SkinCtrl.h"
#include "SkinMenu.h"
#include "SkinSlider.h"
#include "devcfglink/backend.h"
#include "hostos/driver_bench.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"
#if __has_include("platform/x11_display.h")
#include "X11Screen.h"
#include "platform/x11_display.h"
#define VAREN_PANEL_X11 1
#endif

namespace {

namespace fs = std::filesystem;
namespace dc = testbench::devcfglink;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace display = platform::win32::display;
using namespace varen_panel;
using Clock = std::chrono::steady_clock;

// How long a wait, a call into the user-interface thread and the settling after input
// may take (real time).
constexpr auto kWaitDeadline = std::chrono::seconds(60);
constexpr auto kCallDeadline = std::chrono::seconds(30);
constexpr DWORD kSettleMs = 10000;
// A slider's or the driver's volume within this of the fraction a wait names.
constexpr double kFractionSlack = 0.02;

struct Options {
  std::string device = "uac2-device";
  std::string page;
  std::string script;
  bool control = false;
  fs::path out = ".";
  fs::path program = VAREN_PANEL_PROGRAM;
  std::u16string switches;
  bool list = false;
  bool help = false;
};

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: varen-panel [--device NAME] [--page NAME] [--script FILE] [--control] [--out FOLDER]\n"
               "                   [--program FOLDER] [--list] [--help] [-- SWITCHES]\n"
               "  --device NAME     the simulated device the driver runs on (default %s; --list shows them)\n"
               "  --page NAME       the page shown first\n"
               "  --script FILE     commands to run, one a line (click, drag, page, rect, shot, volume,\n"
               "                    knob, unplug, plug, wait, quit)\n"
               "  --control         the same commands from stdin, each answered on stdout\n"
               "  --out FOLDER      the run's folder: drive C (the data folder), the session, PNG files\n"
               "                    (default: the current folder)\n"
               "  --program FOLDER  the panel's program folder (default: the built panel-program)\n"
               "  -- SWITCHES       the panel's own command line (/d /h /u /q /i)\n",
               "uac2-device");
}

std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out += static_cast<char16_t>(c);
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

Options Parse(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& option) -> std::optional<std::string> {
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        *error = option + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--") {
      for (int j = i + 1; j < argc; ++j) {
        const std::string s = argv[j];
        if (!o.switches.empty()) o.switches += u' ';
        o.switches += s.find(' ') != std::string::npos ? u"\"" + Wide(s) + u"\"" : Wide(s);
      }
      break;
    }
    std::optional<std::string> v;
    if (a == "--device" || a == "--page" || a == "--script" || a == "--out" || a == "--program") {
      v = value(a);
      if (!v) return o;
      if (a == "--device") o.device = *v;
      if (a == "--page") o.page = *v;
      if (a == "--script") o.script = *v;
      if (a == "--out") o.out = *v;
      if (a == "--program") o.program = *v;
    } else if (a == "--control") {
      o.control = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return o;
    }
  }
  if (!o.script.empty() && o.control) *error = "--script and --control exclude each other";
  return o;
}

// ---- Calls on the user-interface thread ----------------------------------------------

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
  // Until the thread waits for messages with none left, or `ms` passed.
  bool Settle(DWORD ms = kSettleMs) { return Ended() || t::WaitForIdle(ui_, ms); }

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

// ---- Controls by name ----------------------------------------------------------------

struct Found {
  RECT screen{};
  bool slider = false;
  POINT thumb{};                 // a slider's thumb centre
  POINT trackLow{}, trackHigh{};  // where its minimum and maximum lie
  double fraction = 0;           // its position within its range
};

std::string Decimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

RECT Offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Depth-first through the shown elements; a named element that holds no other
// (a control) wins over a container of the same name (a page's root).
void Search(CLayerWnd* parent, const std::u16string& name, CxSkinCtrl** control, CxSkinCtrl** container) {
  for (int i = 0; i < parent->GetChildCount() && *control == nullptr; ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (child == nullptr || !child->IsVisible()) continue;
    auto* ctrl = dynamic_cast<CxSkinCtrl*>(child);
    if (ctrl != nullptr && ctrl->GetName() == name) {
      if (!ctrl->IsContainer()) {
        *control = ctrl;
        return;
      }
      if (*container == nullptr) *container = ctrl;
    }
    Search(child, name, control, container);
  }
}

// On the user-interface thread: the named control in the shown windows, front to back.
bool FindControl(const std::u16string& name, Found* out) {
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  for (const display::WindowInfo& w : display::TopLevelWindows()) {
    // A window parked off the screen (the volume display between its showings) is not seen.
    RECT seen{};
    if (!w.visible || !::IntersectRect(&seen, &w.rect, &screen)) continue;
    CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
    if (auto* menu = dynamic_cast<CxSkinMenu*>(window)) {
      for (int i = 0; i < menu->GetItemCount(); ++i) {
        IxSkinMenuItem* item = menu->GetItem(i);
        if (item == nullptr || item->GetName() != name) continue;
        RECT r{};
        item->GetRect(r);
        out->screen = Offset(r, POINT{w.rect.left, w.rect.top});
        return true;
      }
    }
    auto* root = dynamic_cast<CLayerWnd*>(window);
    if (root == nullptr) continue;
    CxSkinCtrl* control = nullptr;
    CxSkinCtrl* container = nullptr;
    Search(root, name, &control, &container);
    CxSkinCtrl* found = control != nullptr ? control : container;
    if (found == nullptr) continue;
    RECT r{};
    found->GetRectInRoot(&r);
    POINT origin{0, 0};
    ::ClientToScreen(w.hwnd, &origin);
    out->screen = Offset(r, origin);
    if (auto* slider = dynamic_cast<CxSkinSlider*>(found)) {
      const POINT at{out->screen.left, out->screen.top};
      const RECT thumb = Offset(slider->GetThumbRect(), at);
      const RECT track = Offset(slider->GetTrackRect(), at);
      out->slider = true;
      out->thumb = Centre(thumb);
      if (slider->GetOrientation() == 1) {
        out->trackLow = POINT{track.left, out->thumb.y};
        out->trackHigh = POINT{track.right, out->thumb.y};
      } else {
        out->trackLow = POINT{out->thumb.x, track.bottom};
        out->trackHigh = POINT{out->thumb.x, track.top};
      }
      const double span = double(slider->GetMaximum()) - slider->GetMinimum();
      out->fraction = span > 0 ? (double(slider->GetPos()) - slider->GetMinimum()) / span : 0;
    }
    return true;
  }
  return false;
}

// ---- The runner: script or control lines, waits, pictures ------------------------------

class Runner {
 public:
  Runner(const Options& options, UiCalls* calls, LazyDriver* driver, std::vector<Command> script, bool headless)
      : options_(options), calls_(calls), driver_(driver), script_(std::move(script)), headless_(headless) {}

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Join() {
    {
      std::lock_guard lock(mu_);
      uiEnded_ = true;
    }
    lines_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Lines from stdin (its reader is never joined: a read may block past the end).
  void StartReadingStdin() {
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

 private:
  HWND MainWindow() {
    HWND main = nullptr;
    calls_->Run([&] {
      CWnd* window = TheApp() != nullptr ? TheApp()->m_pMainWnd : nullptr;
      main = window != nullptr ? window->GetSafeHwnd() : nullptr;
    });
    return main;
  }
  CMainHandler* MainHandler() {  // user-interface thread
    auto* dialog = TheApp() != nullptr ? dynamic_cast<CLumetraDlg*>(TheApp()->m_pMainWnd) : nullptr;
    return dialog != nullptr ? dynamic_cast<CMainHandler*>(dialog->GetHandler()) : nullptr;
  }
  std::string ShownPage() {  // user-interface thread
    CMainHandler* main = MainHandler();
    auto* page = main != nullptr ? dynamic_cast<CxSkinCtrl*>(main->GetShownPanelElement()) : nullptr;
    return page != nullptr ? Narrow(page->GetName()) : std::string();
  }

  static std::vector<HWND> ShownWindows() {
    std::vector<HWND> shown;
    for (const display::WindowInfo& w : display::TopLevelWindows())
      if (w.visible) shown.push_back(w.hwnd);
    return shown;
  }

  void Answer(const std::string& line) {
    std::lock_guard lock(outMu_);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  void Run() {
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

  // Headless only: main.png once the main window shows, and "<page>.png" for each
  // page shown after it.
  void Snapshot() {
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

  // Whether the condition holds; `now` says what was seen instead, where that helps.
  bool Holds(const Command& wait, std::string* now) {
    if (main_ == nullptr) main_ = MainWindow();
    switch (wait.condition) {
      case Condition::Shown: return main_ != nullptr && ::IsWindowVisible(main_) != FALSE;
      case Condition::Hidden: return main_ == nullptr || ::IsWindowVisible(main_) == FALSE;
      case Condition::Tray: return !t::TrayIcons().empty();
      case Condition::NoTray: return t::TrayIcons().empty();
      case Condition::Idle: return calls_->Settle(200);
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

  std::string Execute(const Command& c) {
    if (calls_->Ended()) return "error " + c.text + ": the panel has ended";
    if (main_ == nullptr) main_ = MainWindow();  // a box came first
    switch (c.verb) {
      case Verb::Click:
      case Verb::Drag:
      case Verb::Rect: {
        Found found;
        bool ok = false;
        calls_->Run([&] { ok = FindControl(Wide(c.name), &found); });
        if (!ok) return "error " + c.text + ": no shown control of that name";
        if (c.verb == Verb::Rect) {
          char text[256];
          std::snprintf(text, sizeof text, "rect %s %ld %ld %ld %ld", c.name.c_str(), long(found.screen.left),
                        long(found.screen.top), long(found.screen.right), long(found.screen.bottom));
          std::string answer = text;
          if (found.slider) {
            std::snprintf(text, sizeof text, " thumb %ld %ld track %ld %ld %ld %ld", long(found.thumb.x),
                          long(found.thumb.y), long(found.trackLow.x), long(found.trackLow.y), long(found.trackHigh.x),
                          long(found.trackHigh.y));
            answer += text;
          }
          return answer;
        }
        if (c.verb == Verb::Click) {
          const POINT p = Centre(found.screen);
          t::MouseMove(p.x, p.y);
          t::Click(p.x, p.y);
          calls_->Settle();
          return "ok " + c.text;
        }
        if (!found.slider) return "error " + c.text + ": not a slider";
        const POINT to{found.trackLow.x + LONG(std::lround(c.number * (found.trackHigh.x - found.trackLow.x))),
                       found.trackLow.y + LONG(std::lround(c.number * (found.trackHigh.y - found.trackLow.y)))};
        t::MouseMove(found.thumb.x, found.thumb.y);
        t::LeftDown(found.thumb.x, found.thumb.y);
        calls_->Settle();
        t::MouseMove(to.x, to.y);
        calls_->Settle();
        t::LeftUp(to.x, to.y);
        calls_->Settle();
        return "ok " + c.text;
      }
      case Verb::Page: {
        std::string shown;
        const bool ran = calls_->Run([&] {
          if (!c.name.empty()) {
            if (CMainHandler* main = MainHandler()) main->ShowContentPanel(Wide(c.name), 0);
          }
          shown = ShownPage();
        });
        calls_->Settle();
        if (!ran) return "error " + c.text + ": the panel did not answer";
        if (!c.name.empty() && shown != c.name) return "error " + c.text + ": the shown page is '" + shown + "'";
        return "page " + shown;
      }
      case Verb::Shot: {
        bool saved = false;
        calls_->Run([&] {
          const gt::LayeredImage image = gt::ShownImageOf(main_);
          saved = image.valid &&
                  gt::SavePng((options_.out / c.name).string(), image.pixels, image.width, image.height, true);
        });
        return saved ? "ok " + c.text : "error " + c.text + ": nothing shown to write";
      }
      case Verb::Volume: {
        hostos::DriverBench* bench = driver_->Bench();
        double scalar = 0, dB = 0;
        if (bench == nullptr || !bench->DriverVolumeScalar(&scalar)) return "error volume: no playback endpoint";
        char text[96];
        if (bench->DeviceVolumeDb(&dB)) {
          std::snprintf(text, sizeof text, "volume %.3f device %.2f dB", scalar, dB);
        } else {
          std::snprintf(text, sizeof text, "volume %.3f", scalar);
        }
        return text;
      }
      case Verb::Knob: {
        hostos::DriverBench* bench = driver_->Bench();
        if (bench == nullptr || !bench->TurnVolumeKnob(c.number)) return "error " + c.text + ": no volume on the device";
        return "ok " + c.text;
      }
      case Verb::Unplug:
      case Verb::Plug: {
        hostos::DriverBench* bench = driver_->Bench();
        if (bench == nullptr) return "error " + c.text + ": no driver runs";
        if (c.verb == Verb::Unplug) {
          bench->Unplug();
        } else if (!bench->Replug()) {
          return "error plug: the device is plugged in or did not start";
        }
        return "ok " + c.text;
      }
      case Verb::Wait: {
        const auto deadline = Clock::now() + kWaitDeadline;
        std::string now;
        while (!Holds(c, &now)) {
          if (Clock::now() >= deadline || calls_->Ended())
            return "timeout " + c.text + (now.empty() ? std::string() : " (" + now + ")");
          std::unique_lock lock(mu_);
          lines_.wait_for(lock, std::chrono::milliseconds(20), [&] { return uiEnded_; });
        }
        return "ok " + c.text;
      }
      case Verb::Quit: {
        if (main_ != nullptr) {
          PostMessageW(main_, WM_COMMAND, kCommandExit, 0);
        } else {
          for (HWND box : ShownWindows()) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
        const auto deadline = Clock::now() + kWaitDeadline;
        while (!calls_->Ended() && Clock::now() < deadline) {
          std::unique_lock lock(mu_);
          lines_.wait_for(lock, std::chrono::milliseconds(20), [&] { return uiEnded_; });
        }
        return calls_->Ended() ? "ok quit" : "timeout quit";
      }
    }
    return "error " + c.text;
  }

  const Options& options_;
  UiCalls* calls_;
  LazyDriver* driver_;
  std::vector<Command> script_;
  bool headless_;
  HWND main_ = nullptr;
  bool mainWritten_ = false;
  std::string lastPage_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable lines_;
  std::deque<std::string> input_;
  bool inputEnded_ = false;
  bool uiEnded_ = false;
  std::mutex outMu_;
};

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  Options options = Parse(argc, argv, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "varen-panel: %s (--help shows the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  if (options.list) {
    LazyDriver::PrintDevices();
    return 0;
  }
  std::error_code why;
  options.out = fs::absolute(options.out, why);
  // The device is made now, so that an unknown one is refused before anything starts.
  std::unique_ptr<LazyDriver> driver = LazyDriver::Make(options.device, (options.out / "system").string(), &error);
  if (!driver) {
    std::fprintf(stderr, "varen-panel: %s\n", error.c_str());
    return 2;
  }
  std::vector<Command> script;
  if (!options.script.empty()) {
    std::ifstream in(options.script, std::ios::binary);
    std::string text;
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
    std::error_code why;
    if (!in || !fs::is_regular_file(options.script, why)) {
      std::fprintf(stderr, "varen-panel: cannot read the script '%s'\n", options.script.c_str());
      return 2;
    }
    if (!ParseScript(text, &script, &error)) {
      std::fprintf(stderr, "varen-panel: script '%s', %s\n", options.script.c_str(), error.c_str());
      return 2;
    }
  }
  const fs::path program = fs::absolute(options.program, why);
  const fs::path skin = program / "Skin" / "Lumetra";
  for (const char* file : {"MainWindow.skn", "DesignDictResource.skn"}) {
    if (!IsFile(skin / file)) {
      std::fprintf(stderr, "varen-panel: the program folder '%s' has no skin file '%s'\n", program.string().c_str(),
                   file);
      return 2;
    }
  }
  for (const char* folder : {"C", "session", "system"}) fs::create_directories(options.out / folder, why);
  for (const char* folder : {"C", "session", "system"}) {
    if (!fs::is_directory(options.out / folder)) {
      std::fprintf(stderr, "varen-panel: cannot write to '%s'\n", options.out.string().c_str());
      return 2;
    }
  }

  platform::clock::UseRealTime();
  // The session first: named objects and windows belong to it.
  t::SetSessionDirectory((options.out / "session").string());
  t::SetDriveRoot('P', program.string());
  t::SetDriveRoot('C', (options.out / "C").string());
  t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
  dc::KeepCallLog(false);
  bool headless = true;
  const char* displayName = std::getenv("DISPLAY");
  if (displayName != nullptr && *displayName != '\0') {
#ifdef VAREN_PANEL_X11
    // The panel's screen is the server's (it places its windows on it).
    int width = 0, height = 0;
    if (varen_panel::X11ScreenSize(displayName, &width, &height)) {
      t::SetSystemMetric(SM_CXSCREEN, width);
      t::SetSystemMetric(SM_CYSCREEN, height);
      t::SetWorkArea(RECT{0, 0, width, height});
    }
    if (!platform::win32::x11::UseX11(displayName)) {
      std::fprintf(stderr, "varen-panel: no X server answers on '%s'\n", displayName);
      return 2;
    }
    headless = false;
#else
    std::fprintf(stderr, "varen-panel: built without X11, so DISPLAY cannot be used\n");
    return 2;
#endif
  }

  driver->SetSoundResolver([](const std::u16string& path) { return t::HostPathOf(path); });
  dc::SetBackend(driver.get());
  UiCalls calls(GetCurrentThreadId());
  // This thread's message queue exists before the runner posts its first call: a
  // thread message posted to a thread without one is lost.
  MSG first;
  PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
  int status = 0;
  {
    HostApp app(&calls);
    std::u16string commandLine = options.switches;
    app.m_lpCmdLine = commandLine.data();
    Runner runner(options, &calls, driver.get(), std::move(script), headless);
    if (options.control) runner.StartReadingStdin();
    runner.Start();
    app.InitInstance();
    calls.End();
    runner.Join();
    app.ExitInstance();
  }
  const std::string problem = driver->Close();
  dc::SetBackend(nullptr);
  if (!problem.empty()) {
    std::fprintf(stderr, "varen-panel: %s\n", problem.c_str());
    status = 1;
  }
#ifdef VAREN_PANEL_X11
  if (!headless) platform::win32::x11::StopX11();
#endif
  std::fflush(stdout);
  return status;
}
