// The runner: the script's commands or the control lines, each answered with one line
// on stdout, the waits, and the pictures of the headless back end. It runs on a thread
// of its own and hands its work to the user-interface thread (UiCalls).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Conversions.h"
#include "LazyDriver.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "Options.h"
#include "PersonInput.h"
#include "Script.h"
#include "SkinCtrl.h"
#include "UiThread.h"
#include "platform/oleacc_test.h"

class CLayerWnd;

namespace varen_panel {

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

  void Start() {
    joiner_ = GetCurrentThreadId();
    thread_ = std::thread([this] {
      Run();
      finished_.store(true);
      // Wakes the user-interface thread's wait in Join.
      PostThreadMessageW(joiner_, WM_NULL, 0, 0);
    });
  }
  // On the user-interface thread once the panel ended: until the runner has finished,
  // the sends it makes to this thread (the hit test of a click given just as the panel
  // went) are still answered, so that it never waits for a loop that has ended.
  void Join();
  // Lines from stdin (its reader is never joined: a read may block past the end).
  void StartReadingStdin();

 private:
  HWND MainWindow();
  CMainHandler* MainHandler() {  // user-interface thread
    auto* dialog = TheApp() != nullptr ? dynamic_cast<CLumetraDlg*>(TheApp()->m_pMainWnd) : nullptr;
    return dialog != nullptr ? dynamic_cast<CMainHandler*>(dialog->GetHandler()) : nullptr;
  }
  std::string ShownPage() {  // user-interface thread
    CMainHandler* main = MainHandler();
    auto* page = main != nullptr ? dynamic_cast<CxSkinCtrl*>(main->GetShownPanelElement()) : nullptr;
    return page != nullptr ? Narrow(page->GetName()) : std::string();
  }

  // ---- The skin lint (Lint.cpp) ----------------------------------------------------------

  // The markup file a control of the main window comes from: the shown page's (below
  // `page`, named `pageName`), a side panel's or the main window's own.
  static std::string FileOf(CxSkinCtrl* ctrl, CLayerWnd* page, const std::string& pageName);

  // On the user-interface thread: the pages of every endpoint the device list shows,
  // each item of its jack menu that names a page file and that the menu keeps (the
  // driver offers it) or that a page's button leads to, as a person reaches them.
  std::vector<std::string> EndpointPages();

  // On the user-interface thread: the panel in the language `tag`, as its settings
  // dialog changes it (every text of the main window back to its key, the language's
  // table loaded, the keys to texts again, the lists and the page refreshed). False,
  // changing nothing, when the program folder has no folder for that language.
  bool ChangeLanguage(const std::string& tag);

  // One shown dialog, with its markup file's name.
  std::string LintWindow(const Command& c);

  // The main window (without its page) and each page in turn, shown as the page
  // command shows it. Failures go to stderr, one line each.
  std::string Lint(const Command& c);

  // ---- The run (Runner.cpp) ----------------------------------------------------------------

  static std::vector<HWND> ShownWindows();

  void Answer(const std::string& line);

  void Run();

  // Headless only: main.png once the main window shows, and "<page>.png" for each
  // page shown after it.
  void Snapshot();

  // Whether the condition holds; `now` says what was seen instead, where that helps.
  bool Holds(const Command& wait, std::string* now);

  // Lets `d` go by: on real time a wait (cut short when the panel ends); on the virtual
  // clock the clock moved 10 ms at a time, the panel settling after each step.
  void Pass(std::chrono::milliseconds d);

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
  void Paced(unsigned button);

  // After input: until it became messages and the panel handled them.
  std::string Settled(const Command& c);

  // ---- The random journey (Monkey.cpp) -------------------------------------------------------

  // --monkey: the steps, each written to the journey's script before it runs, then quit.
  // A finding ends the process at once with status 3.
  void Monkey();

  // ---- The commands (Commands.cpp) --------------------------------------------------------

  // On the user-interface thread, once: the desktop's taskbar along the screen's bottom
  // edge, its notification area holding the panel's icon near the right end, as the
  // shell lays them out (the windows, and the toolbar's accessible tree that tells
  // where an icon lies), so that the tray's pop-ups open beside the icon on the screen.
  void LayOutTaskbar();

  // The notification-area icon clicked: its callback messages as the shell sends them
  // for a person's click (there is no notification area on an X server either, so both
  // back ends post them). A left click shows its pop-up only once the double-click time
  // has passed without a second click, so the answer waits until the shown windows
  // change or twice that time went by.
  std::string ClickTray(const Command& c);

  // A control's value as it shows it: a switch's or radio button's check, a slider's
  // position within its range, a list's chosen item by its name (its text where it has
  // none).
  std::string State(const Command& c);
  // The control a command names (its window's, with --window), found on the
  // user-interface thread, where `then` (if given) runs on it at once; false with the
  // reason in `why`.
  bool Locate(const Command& c, Found* found, std::string* why, const std::function<void(const Found&)>& then = {});
  std::string AtPoint(const Command& c);
  std::string Dragged(const Command& c, POINT from, POINT to);
  std::string Controls();

  // The whole screen as a person sees it (on an X server, what the server shows), or
  // one shown window alone.
  std::string Shot(const Command& c);

  // The heap in use (glibc's arenas and its mapped blocks), the resident set, and the
  // kernel stand-in's pool in use once it booted: what a long run's growth shows in.
  static std::string Memory();

  std::string Execute(const Command& c);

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
  DWORD joiner_ = 0;
  std::atomic<bool> finished_{false};
  std::mutex mu_;
  std::condition_variable lines_;
  std::deque<std::string> input_;
  bool inputEnded_ = false;
  bool uiEnded_ = false;
  std::mutex outMu_;
};

}  // namespace varen_panel
