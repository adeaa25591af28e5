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
// with one line on stdout; its clicks and keys are real input (XTest) on an X server and
// the window manager's synthetic input headless, so a script runs the same on both.
//
// Exit status: 0 when the panel ended and a driver that was booted unloaded with
// nothing left in the pool; 1 when the driver did not start or left something; 2 for
// a bad command line, an unknown device, an unreadable script or a program folder
// without the skin's "MainWindow.skn" or "DesignDictResource.skn", with one line on
// stderr, and 2 when the panel could not start from its skin (the main window's file
// refused, or a main window of no area), the reason on the last line of stderr.
// Everything the panel traces (a file it refuses or cuts: which file, which limit) goes
// to stderr as it happens, one "panel: ..." line each.
#include <windows.h>

#include <malloc.h>
#include <unistd.h>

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
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BaseHandler.h"
#include "LayerWnd.h"
#include "LazyDriver.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "DriverInstance.h"
#include "PanelDeviceListHandler.h"
#include "PanelShell.h"
#include "Script.h"
#include "SkinLint.h"
#include "XmlReader.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinCheckbox.h"
#include "SkinComboBox.h"
#include "SkinDropList.h"
#include "SkinMenu.h"
#include "SkinSlider.h"
#include "devcfglink/backend.h"
#include "hostos/driver_bench.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/oleacc_test.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"
#if VAREN_PANEL_X11
#include "X11Screen.h"
#include "platform/x11_display.h"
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
// The markup's name of the box a new user meets first.
constexpr const char16_t* kWelcomeBox = u"Dialog_WelcomeMsg";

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
  bool virtualClock = false;
};

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: varen-panel [--device NAME] [--page NAME] [--script FILE] [--control] [--out FOLDER]\n"
               "                   [--program FOLDER] [--virtual-clock] [--list] [--help] [-- SWITCHES]\n"
               "  --device NAME     the simulated device the driver runs on (default %s; --list shows them)\n"
               "  --page NAME       the page shown first\n"
               "  --script FILE     commands to run, one a line (click, rclick, dblclick, drag, type, key,\n"
               "                    tray, menu, dismiss, page, rect, shot, volume, knob, unplug, plug,\n"
               "                    wait, quit)\n"
               "  --control         the same commands from stdin, each answered on stdout\n"
               "  --out FOLDER      the run's folder: drive C (the data folder), the session, PNG files\n"
               "                    (default: the current folder)\n"
               "  --program FOLDER  the panel's program folder (default: the built panel-program)\n"
               "  --virtual-clock   headless only: time moves while the panel works and as the commands\n"
               "                    let it pass, not with the machine's clock\n"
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
    } else if (a == "--virtual-clock") {
      o.virtualClock = true;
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

namespace clk = platform::clock;

// With --virtual-clock the clock moves only while the panel works: whenever the
// user-interface thread is not waiting for messages (it computes, or it waits for time
// to pass: a driver call, a modal box's timer, the end of the run), a millisecond at a
// time, so that what it waits for comes; and when a command lets time pass (Runner).
// An idle panel's time stands still, so its timers never run up work between commands
// and a run does not depend on the machine's load.
class ClockMover {
 public:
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
      const bool idle = t::WaitForIdle(ui_, 2);
      if (!idle) clk::Advance(clk::kMillisecond);
      lock.lock();
      // Idle: look again soon. Not idle at once (no queue yet): not a busy loop either.
      if (idle || Clock::now() - asked < std::chrono::milliseconds(1))
        stopped_.wait_for(lock, std::chrono::milliseconds(idle ? 5 : 1), [&] { return stop_; });
    }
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

// ---- Controls by name ----------------------------------------------------------------

struct Found {
  RECT screen{};
  bool slider = false;
  POINT thumb{};                 // a slider's thumb centre
  POINT trackLow{}, trackHigh{};  // where its minimum and maximum lie
  double fraction = 0;           // its position within its range
  CxSkinCtrl* control = nullptr;  // valid on the user-interface thread, while it shows
  bool disabled = false;         // greyed: it takes no click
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

// The top-level windows a person sees, front to back: shown, and not parked off the
// screen (the volume display between its showings).
std::vector<display::WindowInfo> SeenWindows() {
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  std::vector<display::WindowInfo> seen;
  for (const display::WindowInfo& w : display::TopLevelWindows()) {
    RECT part{};
    if (w.visible && ::IntersectRect(&part, &w.rect, &screen)) seen.push_back(w);
  }
  return seen;
}

// On the user-interface thread: the shown skin window whose markup names it `name`.
HWND FindWindowNamed(const std::u16string& name) {
  for (const display::WindowInfo& w : SeenWindows()) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w.hwnd));
    if (dialog != nullptr && dialog->GetName() == name) return w.hwnd;
  }
  return nullptr;
}

// On the user-interface thread: the item of a shown pop-up menu or a combo box's shown
// drop list (front to back) whose name or text is `item`, as a screen rectangle;
// `anyMenu` tells whether one is shown. A drop list's item scrolled out of its view
// has no size, and is not found.
bool FindMenuItem(const std::u16string& item, RECT* screen, bool* anyMenu) {
  *anyMenu = false;
  for (const display::WindowInfo& w : SeenWindows()) {
    if (auto* list = dynamic_cast<CxSkinDropList*>(CWnd::FromHandlePermanent(w.hwnd))) {
      *anyMenu = true;
      for (int i = 0; i < list->GetCount(); ++i) {
        CxSkinDropListItem* entry = list->GetItem(i);
        if (entry == nullptr || entry->width <= 0 || entry->height <= 0 || (entry->name != item && entry->text != item))
          continue;
        POINT origin{0, 0};
        ::ClientToScreen(w.hwnd, &origin);
        *screen = Offset(entry->GetRect(), origin);
        return true;
      }
      return false;
    }
    auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
    if (menu == nullptr) continue;
    *anyMenu = true;
    for (int i = 0; i < menu->GetItemCount(); ++i) {
      IxSkinMenuItem* entry = menu->GetItem(i);
      if (entry == nullptr || (entry->GetName() != item && entry->GetText() != item)) continue;
      RECT r{};
      entry->GetRect(r);
      *screen = Offset(r, POINT{w.rect.left, w.rect.top});
      return true;
    }
  }
  return false;
}

// On the user-interface thread: the items of the front shown pop-up menu or drop list,
// by name (by text where one has none), a menu's separators left out; `anyMenu` tells
// whether one is shown.
std::vector<std::u16string> ShownMenuItems(bool* anyMenu) {
  std::vector<std::u16string> items;
  *anyMenu = false;
  for (const display::WindowInfo& w : SeenWindows()) {
    if (auto* list = dynamic_cast<CxSkinDropList*>(CWnd::FromHandlePermanent(w.hwnd))) {
      *anyMenu = true;
      for (int i = 0; i < list->GetCount(); ++i) {
        if (CxSkinDropListItem* entry = list->GetItem(i))
          items.push_back(entry->name.empty() ? entry->text : entry->name);
      }
      break;
    }
    auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
    if (menu == nullptr) continue;
    *anyMenu = true;
    for (int i = 0; i < menu->GetItemCount(); ++i) {
      IxSkinMenuItem* entry = menu->GetItem(i);
      if (entry == nullptr || entry->GetId() == 0) continue;
      const std::u16string name = entry->GetName();
      items.push_back(name.empty() ? entry->GetText() : name);
    }
    break;
  }
  return items;
}

// On the user-interface thread: the named control in the shown windows, front to back
// (in `only` alone when it is given).
bool FindControl(const std::u16string& name, Found* out, HWND only = nullptr) {
  for (const display::WindowInfo& w : SeenWindows()) {
    if (only != nullptr && w.hwnd != only) continue;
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
    out->disabled = !found->IsEnabled(TRUE);
    out->control = found;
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

// ---- Input as a person gives it ---------------------------------------------------------

// UTF-8 text (checked by the script's reader) as UTF-16.
std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t point = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += static_cast<std::size_t>(more) + 1;
    if (point >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

// UTF-16 text as UTF-8 (a lone surrogate as U+FFFD).
std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

// Pointer, buttons and keys: on the headless back end the synthetic input of the window
// manager; on an X server real input events (XTest), which the X11 back end turns into
// the same messages, so a script runs the same on both.
class PersonInput {
 public:
  virtual ~PersonInput() = default;
  virtual void Move(POINT at) = 0;
  virtual void Button(unsigned button, bool down) = 0;  // 1 left, 3 right
  // False for a key or character this keyboard cannot give.
  virtual bool Key(int virtualKey, bool down) = 0;
  virtual bool Character(char c) = 0;
  // Until all input sent so far became window messages (false when not in time).
  virtual bool Delivered() = 0;
  // A click at a point with either button, `times` clicks at once (2: a double click).
  void Click(POINT at, unsigned button, int times) {
    Move(at);
    for (int i = 0; i < times; ++i) {
      Button(button, true);
      Button(button, false);
    }
  }
};

class HeadlessInput : public PersonInput {
 public:
  void Move(POINT at) override {
    at_ = at;
    t::MouseMove(at.x, at.y);
  }
  void Button(unsigned button, bool down) override {
    if (button == 1) {
      down ? t::LeftDown(at_.x, at_.y) : t::LeftUp(at_.x, at_.y);
    } else {
      down ? t::RightDown(at_.x, at_.y) : t::RightUp(at_.x, at_.y);
    }
  }
  bool Key(int virtualKey, bool down) override {
    down ? t::KeyDown(virtualKey) : t::KeyUp(virtualKey);
    return true;
  }
  // As the keyboard gives it: a letter, digit or space as its key (a capital with
  // Shift held), whose WM_CHAR the program's loop makes; any other character as the
  // WM_CHAR alone.
  bool Character(char c) override {
    const bool capital = c >= 'A' && c <= 'Z';
    if (capital || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') {
      const int vk = c >= 'a' && c <= 'z' ? c - 32 : c;
      if (capital) t::KeyDown(VK_SHIFT);
      t::KeyDown(vk);
      t::KeyUp(vk);
      if (capital) t::KeyUp(VK_SHIFT);
    } else {
      t::Char(static_cast<char16_t>(c));
    }
    return true;
  }
  bool Delivered() override { return true; }

 private:
  POINT at_{0, 0};
};

#if VAREN_PANEL_X11
class XTestInput : public PersonInput {
 public:
  bool Open(const char* displayName, std::string* error) { return x_.Open(displayName, error); }
  void Move(POINT at) override { x_.Move(at.x, at.y); }
  void Button(unsigned button, bool down) override { x_.Button(button, down); }
  bool Key(int virtualKey, bool down) override {
    FocusActive();
    return x_.Key(virtualKey, down);
  }
  bool Character(char c) override {
    FocusActive();
    return x_.Character(c);
  }
  bool Delivered() override {
    unsigned long xid = 0;
    for (const display::WindowInfo& w : SeenWindows()) {
      if ((xid = platform::win32::x11::XWindowOf(w.hwnd)) != 0) break;
    }
    if (xid == 0) return true;  // no window of the panel's shows: the input reached none
    const long mark = x_.Mark(xid, platform::win32::x11::kInputMarkAtom);
    const auto deadline = Clock::now() + kCallDeadline;
    while (platform::win32::x11::InputMark() < mark) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  // The keys go to the X window of the active window, as a window manager gives them.
  void FocusActive() { x_.Focus(platform::win32::x11::XWindowOf(::GetActiveWindow())); }
  X11Input x_;
};
#endif

// ---- The runner: script or control lines, waits, pictures ------------------------------

class Runner {
 public:
  Runner(const Options& options, UiCalls* calls, LazyDriver* driver, std::vector<Command> script, PersonInput* input,
         const char* xDisplay)
      : options_(options),
        calls_(calls),
        driver_(driver),
        script_(std::move(script)),
        person_(input),
        headless_(xDisplay == nullptr),
        xDisplay_(xDisplay != nullptr ? xDisplay : "") {}

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Join() {
    {
      std::lock_guard lock(mu_);
      uiEnded_ = true;
    }
    lines_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (taskbarTree_ != nullptr) {
      t::SetAccessibleTaskbar(nullptr, nullptr);
      taskbarTree_->Release();
      taskbarTree_ = nullptr;
    }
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

  // ---- The skin lint -------------------------------------------------------------------

  // The markup file a control of the main window comes from: the shown page's (below
  // `page`, named `pageName`), a side panel's or the main window's own.
  static std::string FileOf(CxSkinCtrl* ctrl, CLayerWnd* page, const std::string& pageName) {
    for (CLayerWnd* at = ctrl; at != nullptr; at = at->GetParent()) {
      if (at == page) return "apo" + pageName + ".skn";
      auto* c = dynamic_cast<CxSkinCtrl*>(at);
      if (c == nullptr) continue;
      const std::u16string name = c->GetName();
      if (name == u"PanelStatus" || name == u"PanelProfile" || name == u"PanelDeviceList") return Narrow(name) + ".skn";
    }
    return "MainWindow.skn";
  }

  // On the user-interface thread: the pages of every endpoint the device list shows,
  // each item of its jack menu that names a page file and that the menu keeps (the
  // driver offers it) or that a page's button leads to, as a person reaches them.
  std::vector<std::string> EndpointPages() {
    std::vector<std::string> pages;
    CMainHandler* main = MainHandler();
    IDriverInstance* driver = GetDriverInstance();
    if (main == nullptr || driver == nullptr) return pages;
    for (int row = 0; row < kDeviceListRows; ++row) {
      CxSkinCtrl* panel = main->MainControl(kEndpointPanels[row]);
      if (panel == nullptr || !panel->IsVisible()) continue;
      XmlDocument doc;
      const std::u16string file = u"P:\\Skin\\Lumetra\\" + std::u16string(kEndpointMenuItems[row]) + u".skn";
      if (!XmlLoadFile(doc, file.c_str())) continue;
      for (XmlNode n = XmlFirstChild(XmlGetRoot(doc)); n; n = XmlNextSibling(n)) {
        std::u16string name;
        for (UINT32 a = 0; a < XmlAttributeCount(n); ++a)
          if (std::u16string(XmlAttributeName(n, a)) == u"Name") name = XmlAttributeValue(n, a);
        const std::u16string pageFile = u"P:\\Skin\\Lumetra\\apo" + name + u".skn";
        // The light row's page is its own panel, which its entry shows; the setting
        // page, which the menu never keeps, is where the pages' speaker-setup buttons
        // lead.
        const bool setting = name.size() > 7 && name.compare(name.size() - 7, 7, u"Setting") == 0;
        const bool reached = name == kEndpointPanels[row] || setting || driver->IsFeatureSupported(name.c_str());
        if (!name.empty() && reached && GetFileAttributesW(pageFile.c_str()) != INVALID_FILE_ATTRIBUTES)
          pages.push_back(Narrow(name));
      }
      XmlFreeDocument(doc);
    }
    return pages;
  }

  // The main window (without its page) and each page in turn, shown as the page
  // command shows it. Failures go to stderr, one line each.
  // On the user-interface thread: the panel in the language `tag`, as its settings
  // dialog changes it (every text of the main window back to its key, the language's
  // table loaded, the keys to texts again, the lists and the page refreshed). False,
  // changing nothing, when the program folder has no folder for that language.
  bool ChangeLanguage(const std::string& tag) {
    CPanelShell* shell = ThePanelShell();
    auto* main = TheApp() != nullptr ? dynamic_cast<CLayerWnd*>(TheApp()->m_pMainWnd) : nullptr;
    if (shell == nullptr || main == nullptr) return false;
    // A tag without its folder would fall back to another language.
    const std::u16string folder = u"P:\\lang\\" + Wide(tag);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    RetranslatePanel(main, 0);
    const bool loaded = shell->LoadLanguage(Wide(tag)) != 0;
    RetranslatePanel(main, 1);
    if (CMainHandler* handler = MainHandler()) {
      handler->RefreshDeviceList();
      handler->RefreshStatusPanel();
      handler->ReloadContentPanel();
    }
    main->Invalidate(1);
    if (loaded && shell->GetSettings() != nullptr) shell->GetSettings()->m_language = Wide(tag);
    return loaded;
  }

  // One shown dialog, with its markup file's name.
  std::string LintWindow(const Command& c) {
    std::vector<std::string> failures;
    bool found = false;
    calls_->Settle();
    calls_->Run([&] {
      if (c.window == "menu") {
        // Every shown pop-up menu: each item's text drawn whole, inside the menu.
        for (const display::WindowInfo& w : SeenWindows()) {
          auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
          if (menu == nullptr) continue;
          found = true;
          RECT client{};
          ::GetClientRect(w.hwnd, &client);
          const std::string file = menu->GetName().empty() ? std::string("the menu") : Narrow(menu->GetName()) + ".skn";
          for (int i = 0; i < menu->GetItemCount(); ++i) {
            IxSkinMenuItem* item = menu->GetItem(i);
            if (item == nullptr) continue;
            const std::string name = Narrow(item->GetName()) + ": ";
            if (item->IsTextCut())
              failures.push_back(file + ": " + name + "the text \"" + Narrow(item->GetText()) +
                                 "\" is cut at the menu's width");
            RECT r{};
            item->GetRect(r);
            RECT inside{};
            if (!::IntersectRect(&inside, &r, &client) || !::EqualRect(&inside, &r))
              failures.push_back(file + ": " + name + "lies outside the menu's box");
          }
        }
        return;
      }
      const HWND window = FindWindowNamed(Wide(c.window));
      auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(window));
      if (dialog == nullptr) return;
      found = true;
      LintScope scope;
      scope.root = dialog;
      const std::string file = c.window + ".skn";
      scope.fileOf = [file](CxSkinCtrl*) { return file; };
      LintTree(scope, &failures);
    });
    if (!found)
      return "error " + c.text + ": no shown " + (c.window == "menu" ? std::string("menu") : "window " + c.window);
    {
      std::lock_guard lock(outMu_);
      for (const std::string& f : failures) std::fprintf(stderr, "lint: %s\n", f.c_str());
      std::fflush(stderr);
    }
    if (failures.empty()) return "ok " + c.text;
    return "error " + c.text + ": " + std::to_string(failures.size()) + " failures";
  }

  std::string Lint(const Command& c) {
    if (!c.window.empty()) return LintWindow(c);
    std::vector<std::string> pages;
    std::vector<std::string> failures;
    bool languageLoaded = true;
    bool ran = calls_->Run([&] {
      if (!c.argument.empty()) languageLoaded = ChangeLanguage(c.argument);
      if (c.name.empty()) {
        pages = EndpointPages();
      } else {
        pages.push_back(c.name);
      }
    });
    if (!ran) return "error " + c.text + ": the panel did not answer";
    if (!languageLoaded) return "error " + c.text + ": no language " + c.argument;
    calls_->Settle();
    int linted = 0;
    for (size_t i = 0; i <= pages.size(); ++i) {
      // The main window first, with whatever page it shows left out.
      const std::string page = i == 0 ? std::string() : pages[i - 1];
      if (!page.empty()) {
        calls_->Run([&] {
          if (CMainHandler* main = MainHandler()) main->ShowContentPanel(Wide(page), 0);
        });
        calls_->Settle();
        Snapshot();
      }
      calls_->Run([&] {
        CMainHandler* main = MainHandler();
        if (main == nullptr) return;
        CLayerWnd* shown = main->GetShownPanelElement();
        LintScope scope;
        if (page.empty()) {
          scope.root = dynamic_cast<CLayerWnd*>(TheApp()->m_pMainWnd);
          if (shown != nullptr) scope.skip.push_back(shown);
          scope.fileOf = [](CxSkinCtrl* ctrl) { return FileOf(ctrl, nullptr, std::string()); };
        } else {
          if (Narrow(main->GetContentPanelName()) != page || shown == nullptr) {
            failures.push_back("apo" + page + ".skn: the page could not be shown");
            return;
          }
          scope.root = shown;
          scope.fileOf = [shown, page](CxSkinCtrl* ctrl) { return FileOf(ctrl, shown, page); };
        }
        LintTree(scope, &failures);
        ++linted;
      });
    }
    {
      std::lock_guard lock(outMu_);
      // A lint in another language marks where its lines begin.
      if (!c.argument.empty()) std::fprintf(stderr, "lint-language: %s\n", c.argument.c_str());
      for (const std::string& f : failures) std::fprintf(stderr, "lint: %s\n", f.c_str());
      std::fflush(stderr);
    }
    const std::string counted = std::to_string(linted - 1) + " pages and the main window";
    if (failures.empty()) return "ok " + c.text + ": " + counted;
    return "error " + c.text + ": " + std::to_string(failures.size()) + " failures on " + counted;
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

  // Lets `d` go by: on real time a wait (cut short when the panel ends); on the virtual
  // clock the clock moved 10 ms at a time, the panel settling after each step.
  void Pass(std::chrono::milliseconds d) {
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

  // A wait's end: `d` of the panel's time (on the virtual clock also at most a minute of
  // real time more, should the clock not move).
  class Deadline {
   public:
    Deadline(bool virtualClock, std::chrono::milliseconds d)
        : virtual_(virtualClock),
          real_(Clock::now() + (virtualClock ? std::max<Clock::duration>(d, kWaitDeadline) : Clock::duration(d))),
          clock_(clk::Now() + d.count() * clk::kMillisecond) {}
    bool Passed() const { return Clock::now() >= real_ || (virtual_ && clk::Now() >= clock_); }

   private:
    bool virtual_;
    Clock::time_point real_;
    clk::Nanos clock_;
  };
  Deadline After(std::chrono::milliseconds d) const { return Deadline(options_.virtualClock, d); }

  // On the virtual clock a person's separate presses of one button lie more than the
  // double-click time apart, as a person's do (on real time the commands' own pace
  // keeps them apart): called before each press of `button` (1 left, 3 right).
  void Paced(unsigned button) {
    if (!options_.virtualClock) return;
    const clk::Nanos gap = (clk::Nanos(::GetDoubleClickTime()) + 10) * clk::kMillisecond;
    clk::Nanos& last = lastPress_[button == 1 ? 0 : 1];
    const clk::Nanos since = clk::Now() - last;
    if (since < gap) Pass(std::chrono::milliseconds((gap - since) / clk::kMillisecond + 1));
    last = clk::Now();
  }

  // After input: until it became messages and the panel handled them.
  std::string Settled(const Command& c) {
    if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
    calls_->Settle();
    return "ok " + c.text;
  }

  // On the user-interface thread, once: the desktop's taskbar along the screen's bottom
  // edge, its notification area holding the panel's icon near the right end, as the
  // shell lays them out (the windows, and the toolbar's accessible tree that tells
  // where an icon lies), so that the tray's pop-ups open beside the icon on the screen.
  void LayOutTaskbar() {
    if (taskbar_ != nullptr) return;
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    const RECT bar{0, height - 40, width, height};
    taskbarIcon_ = RECT{width - 120, height - 32, width - 96, height - 8};
    const HWND taskbar = ::CreateWindowExW(WS_EX_TOOLWINDOW, u"Shell_TrayWnd", u"", WS_POPUP, bar.left, bar.top, width,
                                           40, nullptr, nullptr, nullptr, nullptr);
    const HWND area =
        ::CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD, width - 200, 0, 200, 40, taskbar, nullptr, nullptr, nullptr);
    const HWND toolbar =
        ::CreateWindowExW(0, u"ToolbarWindow32", u"", WS_CHILD, 0, 0, 200, 40, area, nullptr, nullptr, nullptr);
    if (taskbar == nullptr || area == nullptr || toolbar == nullptr) return;
    taskbar_ = taskbar;
    // The toolbar's window object: system menu, title bar, menu bar, then the client
    // area with one element per icon.
    taskbarTree_ = t::AccessibleNode::CreateRoot(u"Notification Area", bar);
    taskbarTree_->AddObject(u"System");
    taskbarTree_->AddElement(u"", RECT{});
    taskbarTree_->AddObject(u"Application");
    t::AccessibleNode* icons = taskbarTree_->AddObject(u"Client");
    const std::u16string name = TheApp() != nullptr ? TheApp()->ApplicationName() : std::u16string();
    icons->AddElement(name, taskbarIcon_);
    t::SetAccessibleTaskbar(toolbar, taskbarTree_);
  }

  // The notification-area icon clicked: its callback messages as the shell sends them
  // for a person's click (there is no notification area on an X server either, so both
  // back ends post them). A left click shows its pop-up only once the double-click time
  // has passed without a second click, so the answer waits until the shown windows
  // change or twice that time went by.
  std::string ClickTray(const Command& c) {
    const std::vector<t::TrayIcon> icons = t::TrayIcons();
    if (icons.empty()) return "error " + c.text + ": no tray icon";
    const UINT id = icons.front().id;
    std::vector<HWND> before;
    calls_->Run([&] {
      LayOutTaskbar();
      for (const display::WindowInfo& w : SeenWindows()) before.push_back(w.hwnd);
    });
    // The pointer rests on the icon, as a person's does.
    ::SetCursorPos(Centre(taskbarIcon_).x, Centre(taskbarIcon_).y);
    Paced(c.tray == TrayClick::Right ? 3 : 1);
    switch (c.tray) {
      case TrayClick::Left:
        for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP}) t::ClickTrayIcon(id, m);
        break;
      case TrayClick::Right:
        for (UINT m : {WM_RBUTTONDOWN, WM_RBUTTONUP}) t::ClickTrayIcon(id, m);
        break;
      case TrayClick::Double:
        for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) t::ClickTrayIcon(id, m);
        break;
    }
    calls_->Settle();
    if (c.tray == TrayClick::Left) {
      const Deadline deadline = After(std::chrono::milliseconds(2 * ::GetDoubleClickTime() + 1000));
      for (;;) {
        std::vector<HWND> now;
        calls_->Run([&] {
          for (const display::WindowInfo& w : SeenWindows()) now.push_back(w.hwnd);
        });
        if (now != before || deadline.Passed() || calls_->Ended()) break;
        calls_->Settle(50);
        Pass(std::chrono::milliseconds(20));
      }
      calls_->Settle();
    }
    return "ok " + c.text;
  }

  // A control's value as it shows it: a switch's or radio button's check, a slider's
  // position within its range, a list's chosen item by its name (its text where it has
  // none).
  std::string State(const Command& c) {
    std::string answer;
    calls_->Run([&] {
      Found found;
      if (!FindControl(Wide(c.name), &found)) {
        answer = "error " + c.text + ": no shown control of that name";
      } else if (found.slider) {
        answer = "state " + c.name + " " + Decimal(found.fraction);
      } else if (auto* check = dynamic_cast<CxSkinCheckbox*>(found.control)) {
        answer = "state " + c.name + (check->GetCheck() ? " on" : " off");
      } else if (auto* list = dynamic_cast<IxSkinComboBox*>(found.control)) {
        const int chosen = list->GetCurSel();
        std::u16string item;
        if (chosen >= 0) {
          item = list->GetItemName(chosen);
          if (item.empty()) list->GetItemText(chosen, item);
        }
        answer = "state " + c.name + " " + (chosen < 0 ? std::string("none") : Utf8Of(item));
      } else {
        answer = "error " + c.text + ": not a switch, radio button, slider or list";
      }
    });
    return answer.empty() ? "error " + c.text + ": the panel did not answer" : answer;
  }

  // The whole screen as a person sees it (on an X server, what the server shows), or
  // one shown window alone.
  std::string Shot(const Command& c) {
    const std::string path = (options_.out / c.name).string();
    bool saved = false;
    if (!c.window.empty()) {
      calls_->Run([&] {
        const HWND window = c.window == "main" ? main_ : FindWindowNamed(Wide(c.window));
        if (window == nullptr || !::IsWindowVisible(window)) return;
        const gt::LayeredImage image = gt::ShownImageOf(window);
        saved = image.valid && gt::SavePng(path, image.pixels, image.width, image.height, true);
      });
      return saved ? "ok " + c.text : "error " + c.text + ": no shown window of that name";
    }
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
#if VAREN_PANEL_X11
    if (!headless_) pixels = X11ScreenPixels(xDisplay_.c_str(), &width, &height);
#endif
    if (headless_) calls_->Run([&] { pixels = gt::ComposeScreen(&width, &height); });
    saved = !pixels.empty() && gt::SavePng(path, pixels, width, height, false);
    return saved ? "ok " + c.text : "error " + c.text + ": the screen could not be written";
  }

  // The heap in use (glibc's arenas and its mapped blocks), the resident set, and the
  // kernel stand-in's pool in use once it booted: what a long run's growth shows in.
  static std::string Memory() {
    const struct mallinfo2 heap = ::mallinfo2();
    long residentPages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long size = 0;
      if (std::fscanf(statm, "%ld %ld", &size, &residentPages) != 2) residentPages = 0;
      std::fclose(statm);
    }
    char text[256];
    int n = std::snprintf(text, sizeof text, "memory heap %zu resident %lld", heap.uordblks + heap.hblkhd,
                          static_cast<long long>(residentPages) * ::sysconf(_SC_PAGESIZE));
    LazyDriver::PoolUse pool;
    if (LazyDriver::Pool(&pool)) {
      std::snprintf(text + n, sizeof text - n, " pool paged %zu nonpaged %zu blocks %zu", pool.pagedBytes,
                    pool.nonPagedBytes, pool.blocks);
    } else {
      std::snprintf(text + n, sizeof text - n, " pool none");
    }
    return text;
  }

  std::string Execute(const Command& c) {
    if (calls_->Ended()) return "error " + c.text + ": the panel has ended";
    if (main_ == nullptr) main_ = MainWindow();  // a box came first
    switch (c.verb) {
      case Verb::Click:
      case Verb::RightClick:
      case Verb::DoubleClick:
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
          if (found.disabled) answer += " disabled";
          return answer;
        }
        if (c.verb != Verb::Drag) {
          Paced(c.verb == Verb::RightClick ? 3 : 1);
          person_->Click(Centre(found.screen), c.verb == Verb::RightClick ? 3 : 1, c.verb == Verb::DoubleClick ? 2 : 1);
          return Settled(c);
        }
        if (!found.slider) return "error " + c.text + ": not a slider";
        const POINT to{found.trackLow.x + LONG(std::lround(c.number * (found.trackHigh.x - found.trackLow.x))),
                       found.trackLow.y + LONG(std::lround(c.number * (found.trackHigh.y - found.trackLow.y)))};
        person_->Move(found.thumb);
        Paced(1);
        person_->Button(1, true);
        if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
        calls_->Settle();
        person_->Move(to);
        if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
        calls_->Settle();
        person_->Button(1, false);
        return Settled(c);
      }
      case Verb::Type: {
        for (char ch : c.argument) {
          if (!person_->Character(ch)) return "error " + c.text + ": the keyboard has no key for '" + ch + "'";
        }
        return Settled(c);
      }
      case Verb::Key: {
        static constexpr std::pair<int, int> kModifiers[] = {{kShift, VK_SHIFT}, {kCtrl, VK_CONTROL}, {kAlt, VK_MENU}};
        bool ok = true;
        for (auto [bit, vk] : kModifiers)
          if (c.modifiers & bit) ok = person_->Key(vk, true) && ok;
        ok = ok && person_->Key(c.key, true) && person_->Key(c.key, false);
        for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it)
          if (c.modifiers & it->first) person_->Key(it->second, false);
        if (!ok) return "error " + c.text + ": the keyboard has no such key";
        return Settled(c);
      }
      case Verb::Tray: return ClickTray(c);
      case Verb::Menu: {
        if (c.argument.empty()) {
          std::vector<std::u16string> items;
          bool anyMenu = false;
          calls_->Run([&] { items = ShownMenuItems(&anyMenu); });
          if (!anyMenu) return "error menu: no pop-up menu is shown";
          std::string text = "menu";
          for (const std::u16string& item : items) text += " " + Utf8Of(item);
          return text;
        }
        RECT item{};
        bool found = false, anyMenu = false;
        calls_->Run([&] { found = FindMenuItem(FromUtf8(c.argument), &item, &anyMenu); });
        if (!anyMenu) return "error " + c.text + ": no pop-up menu is shown";
        if (!found) return "error " + c.text + ": the shown menu has no item of that name or text";
        Paced(1);
        person_->Click(Centre(item), 1, 1);
        return Settled(c);
      }
      case Verb::Dismiss: {
        Found exit;
        bool shown = false, found = false;
        calls_->Run([&] {
          HWND welcome = FindWindowNamed(kWelcomeBox);
          shown = welcome != nullptr;
          found = shown && FindControl(u"BtnExit", &exit, welcome);
        });
        if (!shown) return "ok dismiss (no welcome box)";
        if (!found) return "error dismiss: the welcome box has no close button";
        Paced(1);
        person_->Click(Centre(exit.screen), 1, 1);
        const std::string answer = Settled(c);
        calls_->Run([&] { shown = FindWindowNamed(kWelcomeBox) != nullptr; });
        return shown ? "error dismiss: the welcome box stays" : answer;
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
      case Verb::State: return State(c);
      case Verb::Lint: return Lint(c);
      case Verb::Shot: return Shot(c);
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
      case Verb::Unrouted: {
        hostos::DriverBench* bench = driver_->Bench();
        if (bench == nullptr) return "error unrouted: no driver runs";
        std::string text = "unrouted";
        for (const std::u16string& name : bench->UnroutedNames()) {
          text += ' ';
          for (char16_t ch : name) text += ch < 0x80 ? char(ch) : '?';
        }
        return text == "unrouted" ? "unrouted none" : text;
      }
      case Verb::Memory: return Memory();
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
        const Deadline deadline = After(kWaitDeadline);
        std::string now;
        while (!Holds(c, &now)) {
          if (deadline.Passed() || calls_->Ended())
            return "timeout " + c.text + (now.empty() ? std::string() : " (" + now + ")");
          Pass(std::chrono::milliseconds(20));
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
  PersonInput* person_;
  HWND taskbar_ = nullptr;  // the desktop's, laid out at the first tray command
  RECT taskbarIcon_{};
  t::AccessibleNode* taskbarTree_ = nullptr;
  bool headless_;
  std::string xDisplay_;
  HWND main_ = nullptr;
  clk::Nanos lastPress_[2] = {-clk::kSecond * 60, -clk::kSecond * 60};  // left, right (virtual clock)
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

// One trace of the panel on stderr, a line for each line it holds.
void PrintTrace(const std::u16string& text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(u'\n', from);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!line.empty()) out += "panel: " + Narrow(line) + "\n";
    from = end + 1;
  }
  if (!out.empty()) std::fputs(out.c_str(), stderr);
}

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
  std::string warning;
  std::unique_ptr<LazyDriver> driver = LazyDriver::Make(options.device, (options.out / "system").string(),
                                                        (options.out / "kept-properties.txt").string(), &error, &warning);
  if (!driver) {
    std::fprintf(stderr, "varen-panel: %s\n", error.c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "varen-panel: %s\n", warning.c_str());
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

  const char* displayName = std::getenv("DISPLAY");
  if (options.virtualClock && displayName != nullptr && *displayName != '\0') {
    std::fprintf(stderr, "varen-panel: --virtual-clock runs headless only, and DISPLAY is set\n");
    return 2;
  }
  if (!options.virtualClock) platform::clock::UseRealTime();
  // The session first: named objects and windows belong to it.
  t::SetSessionDirectory((options.out / "session").string());
  t::SetDriveRoot('P', program.string());
  t::SetDriveRoot('C', (options.out / "C").string());
  t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
  dc::KeepCallLog(false);
  bool headless = true;
  if (displayName != nullptr && *displayName != '\0') {
#if VAREN_PANEL_X11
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

  // The script's input: real input on an X server, else the window manager's own.
  HeadlessInput headlessInput;
  PersonInput* input = &headlessInput;
#if VAREN_PANEL_X11
  XTestInput xInput;
  if (!headless) {
    if (!xInput.Open(displayName, &error)) {
      std::fprintf(stderr, "varen-panel: %s on '%s'\n", error.c_str(), displayName);
      platform::win32::x11::StopX11();
      return 2;
    }
    input = &xInput;
  }
#endif

  // What the panel traces (a file refused or cut, and why) is what a person would see
  // in a debugger's output: each line goes to stderr as "panel: ...".
  t::SetDebugOutputListener([](const std::u16string& text) { PrintTrace(text); });
  driver->SetSoundResolver([](const std::u16string& path) { return t::HostPathOf(path); });
  dc::SetBackend(driver.get());
  UiCalls calls(GetCurrentThreadId());
  // This thread's message queue exists before the runner posts its first call: a
  // thread message posted to a thread without one is lost.
  MSG first;
  PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
  // On the virtual clock, time moves while this thread works, to the driver's unload.
  std::optional<ClockMover> mover;
  if (options.virtualClock) mover.emplace(GetCurrentThreadId());
  int status = 0;
  std::u16string startFailure;
  {
    HostApp app(&calls);
    std::u16string commandLine = options.switches;
    app.m_lpCmdLine = commandLine.data();
    Runner runner(options, &calls, driver.get(), std::move(script), input, headless ? nullptr : displayName);
    if (options.control) runner.StartReadingStdin();
    runner.Start();
    app.InitInstance();
    calls.End();
    runner.Join();
    app.ExitInstance();
    startFailure = app.StartFailure();
  }
  t::SetDebugOutputListener(nullptr);
  const std::string problem = driver->Close();
  mover.reset();
  dc::SetBackend(nullptr);
  if (!startFailure.empty()) {
    std::fprintf(stderr, "varen-panel: the panel did not start: %s\n", Narrow(startFailure).c_str());
    status = 2;
  } else if (!problem.empty()) {
    std::fprintf(stderr, "varen-panel: %s\n", problem.c_str());
    status = 1;
  }
#if VAREN_PANEL_X11
  if (!headless) platform::win32::x11::StopX11();
#endif
  std::fflush(stdout);
  return status;
}
