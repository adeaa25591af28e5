// Windows, queues, timers, activation order, modal loops, clipboard, tray and the
// hand-over between two processes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <oleacc.h>
#include <shellapi.h>
#include <unistd.h>
#include <windows.h>
#include <win32/dialog_template.h>

#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/win32_display.h"
#include "platform/oleacc_test.h"
#include "platform/win32_test.h"

namespace clk = platform::clock;
namespace t = platform::win32::test;

namespace {

struct Logged {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Logged> gLog;
std::mutex gLogMu;

LRESULT CALLBACK LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  {
    std::lock_guard lk(gLogMu);
    gLog.push_back({h, m, w, l});
  }
  return DefWindowProcW(h, m, w, l);
}

void RegisterLogClass() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = u"VarenLog";
  wc.style = CS_DBLCLKS;
  wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(RegisterClassExW(&wc), 0);
}

HWND Make(const char16_t* title, int x, int y, DWORD exStyle = 0) {
  RegisterLogClass();
  return CreateWindowExW(exStyle, u"VarenLog", title, WS_POPUP | WS_VISIBLE, x, y, 100, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

std::vector<UINT> TakeLog(HWND only = nullptr, std::initializer_list<UINT> keep = {}) {
  std::lock_guard lk(gLogMu);
  std::vector<UINT> out;
  for (auto& e : gLog) {
    if (only && e.hwnd != only) continue;
    if (keep.size() && std::find(keep.begin(), keep.end(), e.msg) == keep.end()) continue;
    out.push_back(e.msg);
  }
  gLog.clear();
  return out;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

TEST(Queues, PostFromWorkerReachesTheWindowsThread) {
  HWND h = Make(u"q", 0, 0);
  std::thread worker([h] { EXPECT_TRUE(PostMessageW(h, WM_APP + 1, 7, 0)); });
  worker.join();
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, WM_APP + 1, WM_APP + 1));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_EQ(m.wParam, 7u);
  TakeLog();
  DispatchMessageW(&m);
  EXPECT_EQ(TakeLog(h), std::vector<UINT>{WM_APP + 1});
  DestroyWindow(h);
}

TEST(Queues, PeekSeesOnlyTheCallingThreadsQueue) {
  HWND mine = Make(u"mine", 0, 0);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> posted{false}, checked{false}, done{false};
  std::thread other([&] {
    theirs = Make(u"theirs", 200, 0);
    while (!posted) std::this_thread::yield();
    MSG m;
    // Its own queue has the message; a peek for this thread's window finds nothing.
    EXPECT_FALSE(PeekMessageW(&m, mine, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&m, theirs, WM_APP + 2, WM_APP + 2, PM_REMOVE));
    checked = true;
    while (!done) std::this_thread::yield();
    DestroyWindow(theirs);
  });
  while (!theirs) std::this_thread::yield();
  PostMessageW(theirs, WM_APP + 2, 0, 0);
  posted = true;
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_APP + 2, WM_APP + 2, PM_NOREMOVE));
  while (!checked) std::this_thread::yield();
  // A cross-thread send waits for the other thread to run it.
  done = true;
  other.join();
  DestroyWindow(mine);
}

TEST(Queues, WaitForIdleSeesTheUiThreadFinishItsWork) {
  std::atomic<DWORD> tid{0};
  std::atomic<HWND> h{nullptr};
  std::atomic<int> handled{0};
  std::thread ui([&] {
    h = Make(u"idle", 0, 0);
    tid = GetCurrentThreadId();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_APP + 7) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++handled;
      }
      DispatchMessageW(&m);
    }
    DestroyWindow(h);
  });
  while (!tid) std::this_thread::yield();
  ASSERT_TRUE(t::WaitForIdle(tid));
  PostMessageW(h, WM_APP + 7, 0, 0);
  PostMessageW(h, WM_APP + 7, 0, 0);
  ASSERT_TRUE(t::WaitForIdle(tid));
  EXPECT_EQ(handled.load(), 2);
  PostThreadMessageW(tid, WM_QUIT, 0, 0);
  ui.join();
}

TEST(Queues, CrossThreadSendWaitsForTheAnswer) {
  std::atomic<HWND> h{nullptr};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    h = Make(u"owner", 0, 0);
    while (!stop) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(h);
  });
  while (!h) std::this_thread::yield();
  EXPECT_TRUE(SendMessageW(h, WM_NCACTIVATE, 0, 0));  // answered by the owner's default procedure
  EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"renamed")), TRUE);
  char16_t buf[16];
  EXPECT_EQ(GetWindowTextW(h, buf, 16), 7);
  stop = true;
  owner.join();
}

TEST(Timers, SameIdRestartsAndTimersWaitForAnEmptyQueue) {
  HWND h = Make(u"timer", 0, 0);
  Pump();
  TakeLog();
  SetTimer(h, 5, 100, nullptr);
  clk::Advance(80 * clk::kMillisecond);
  SetTimer(h, 5, 100, nullptr);  // restarts: next due 100 ms from now
  clk::Advance(80 * clk::kMillisecond);
  Pump();
  EXPECT_TRUE(TakeLog(h, {WM_TIMER}).empty());
  clk::Advance(20 * clk::kMillisecond);
  // Posted messages come first; only one WM_TIMER is pending however long it waited.
  PostMessageW(h, WM_APP + 3, 0, 0);
  clk::Advance(500 * clk::kMillisecond);
  Pump();
  EXPECT_EQ(TakeLog(h, {WM_TIMER, WM_APP + 3}), (std::vector<UINT>{WM_APP + 3, WM_TIMER}));
  EXPECT_TRUE(KillTimer(h, 5));
  EXPECT_FALSE(KillTimer(h, 5));
  clk::Advance(500 * clk::kMillisecond);
  Pump();
  EXPECT_TRUE(TakeLog(h, {WM_TIMER}).empty());
  DestroyWindow(h);
}

TEST(Activation, ClickOnAnInactiveWindowInWindowsOrder) {
  HWND a = Make(u"A", 0, 0);
  HWND b = Make(u"B", 300, 0);
  SetActiveWindow(a);
  EXPECT_EQ(GetFocus(), a);
  Pump();
  TakeLog();
  t::LeftDown(350, 50);
  t::LeftUp(350, 50);
  Pump();
  std::vector<UINT> seen = TakeLog(nullptr, {WM_MOUSEACTIVATE, WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS, WM_SETCURSOR,
                                             WM_LBUTTONDOWN, WM_LBUTTONUP});
  EXPECT_EQ(seen, (std::vector<UINT>{WM_MOUSEACTIVATE, WM_ACTIVATE, WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS,
                                     WM_SETCURSOR, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(t::CursorName(t::CurrentCursor()), "IDC_HAND");
  // A second press soon after on a CS_DBLCLKS window is a double click.
  t::LeftDown(351, 51);
  Pump();
  EXPECT_EQ(TakeLog(b, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}), std::vector<UINT>{WM_LBUTTONDBLCLK});
  t::LeftUp(351, 51);
  // Capture sends the mouse to the capturing window wherever it is.
  SetCapture(a);
  t::MouseMove(350, 50);
  Pump();
  EXPECT_EQ(TakeLog(a, {WM_MOUSEMOVE}), std::vector<UINT>{WM_MOUSEMOVE});
  ReleaseCapture();
  DestroyWindow(a);
  DestroyWindow(b);
}

// ---- Mouse capture ---------------------------------------------------------------------

// The capture messages of the log, with the window and what each says.
struct CaptureEvent {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const CaptureEvent& o) const {
    return hwnd == o.hwnd && msg == o.msg && wParam == o.wParam && lParam == o.lParam;
  }
};
std::ostream& operator<<(std::ostream& os, const CaptureEvent& e) {
  return os << "{" << e.hwnd << " 0x" << std::hex << e.msg << std::dec << " " << e.wParam << " " << e.lParam << "}";
}
std::vector<CaptureEvent> TakeCaptureLog() {
  std::lock_guard lk(gLogMu);
  std::vector<CaptureEvent> out;
  for (auto& e : gLog) {
    if (e.msg == WM_CANCELMODE || e.msg == WM_CAPTURECHANGED || e.msg == WM_ENABLE)
      out.push_back({e.hwnd, e.msg, e.wParam, e.lParam});
  }
  gLog.clear();
  return out;
}

// A window procedure that takes WM_CANCELMODE itself and never passes it on.
LRESULT CALLBACK KeepsCancelModeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CANCELMODE) {
    std::lock_guard lk(gLogMu);
    gLog.push_back({h, m, w, l});
    return 0;
  }
  return LogProc(h, m, w, l);
}

HWND MakeKeepsCancelMode(int x, int y) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = KeepsCancelModeProc;
    wc.lpszClassName = u"VarenKeepsCancelMode";
    registered = RegisterClassExW(&wc) != 0;
  }
  return CreateWindowExW(0, u"VarenKeepsCancelMode", u"Keeps", WS_POPUP | WS_VISIBLE, x, y, 100, 100, nullptr, nullptr,
                         nullptr, nullptr);
}

// WM_CANCELMODE sent straight to a window (as a modal loop or a menu does, with no
// EnableWindow): DefWindowProc lets go of the capture when that window holds it, with
// WM_CAPTURECHANGED to it, and leaves a capture another window holds alone.
TEST(Capture, CancelModeSentDirectlyReleasesOnlyTheReceiversCapture) {
  HWND holder = Make(u"Holder", 0, 0);
  HWND other = Make(u"Other", 200, 0);
  SetCapture(holder);
  TakeCaptureLog();
  EXPECT_EQ(SendMessageW(other, WM_CANCELMODE, 0, 0), 0);
  EXPECT_EQ(GetCapture(), holder);
  EXPECT_EQ(TakeCaptureLog(), (std::vector<CaptureEvent>{{other, WM_CANCELMODE, 0, 0}}));
  EXPECT_EQ(SendMessageW(holder, WM_CANCELMODE, 0, 0), 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(TakeCaptureLog(),
            (std::vector<CaptureEvent>{{holder, WM_CANCELMODE, 0, 0}, {holder, WM_CAPTURECHANGED, 0, 0}}));
  DestroyWindow(other);
  DestroyWindow(holder);
  TakeCaptureLog();
}

// Disabling a window in Windows' order: WM_CANCELMODE to it, the capture released when
// it or one of its children holds it (WM_CAPTURECHANGED to the loser, naming no new
// holder), WM_ENABLE last; a capture held elsewhere stays.
TEST(Capture, DisablingTheHolderOrAnAncestorCancelsTheModeAndReleasesTheCapture) {
  RegisterLogClass();
  enum Holder { Itself, ItsChild, ItsGrandchild, OwnedPopup, OtherWindow, KeepsCancelMode };
  struct Case {
    const char* name;
    Holder holder;
    bool released;
  };
  const Case cases[] = {
      {"the window itself", Itself, true},
      {"a child", ItsChild, true},
      {"a grandchild", ItsGrandchild, true},
      {"an owned pop-up (not a child)", OwnedPopup, false},
      {"another top-level window", OtherWindow, false},
      {"itself, taking WM_CANCELMODE without DefWindowProc", KeepsCancelMode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND top = c.holder == KeepsCancelMode ? MakeKeepsCancelMode(0, 0) : Make(u"Top", 0, 0);
    HWND child = CreateWindowExW(0, u"VarenLog", u"Child", WS_CHILD | WS_VISIBLE, 10, 10, 60, 60, top, nullptr, nullptr,
                                 nullptr);
    HWND grandchild = CreateWindowExW(0, u"VarenLog", u"Grandchild", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, child, nullptr,
                                      nullptr, nullptr);
    HWND popup = CreateWindowExW(0, u"VarenLog", u"Owned", WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, top, nullptr, nullptr,
                                 nullptr);
    HWND other = Make(u"Other", 400, 0);
    const HWND holder = c.holder == ItsChild        ? child
                        : c.holder == ItsGrandchild ? grandchild
                        : c.holder == OwnedPopup    ? popup
                        : c.holder == OtherWindow   ? other
                                                    : top;
    SetCapture(holder);
    ASSERT_EQ(GetCapture(), holder);
    TakeCaptureLog();

    EXPECT_FALSE(EnableWindow(top, FALSE)) << "it was enabled";
    std::vector<CaptureEvent> expected{{top, WM_CANCELMODE, 0, 0}};
    if (c.released) expected.push_back({holder, WM_CAPTURECHANGED, 0, 0});
    expected.push_back({top, WM_ENABLE, FALSE, 0});
    EXPECT_EQ(TakeCaptureLog(), expected);
    EXPECT_EQ(GetCapture(), c.released ? nullptr : holder);

    // Disabled again: nothing changes, nothing is said.
    EXPECT_TRUE(EnableWindow(top, FALSE));
    EXPECT_TRUE(TakeCaptureLog().empty());
    // Enabling sends WM_ENABLE alone and gives no capture back.
    EXPECT_TRUE(EnableWindow(top, TRUE));
    EXPECT_EQ(TakeCaptureLog(), (std::vector<CaptureEvent>{{top, WM_ENABLE, TRUE, 0}}));
    EXPECT_EQ(GetCapture(), c.released ? nullptr : holder);
    ReleaseCapture();
    DestroyWindow(other);
    DestroyWindow(top);
    TakeCaptureLog();
  }
}

// Disabling the window that has the keyboard focus, or an ancestor of it, takes the
// focus away in Windows' order: WM_CANCELMODE, WM_KILLFOCUS to the loser naming no
// window, WM_ENABLE; GetFocus answers null after it. A focus elsewhere stays, and
// enabling again gives none back.
TEST(Focus, DisablingTheFocusWindowOrAnAncestorTakesTheFocusWithKillFocus) {
  RegisterLogClass();
  enum Holder { Itself, ItsChild, ItsGrandchild, OtherWindow };
  struct Case {
    const char* name;
    Holder holder;
    bool lost;
  };
  const Case cases[] = {
      {"the window itself", Itself, true},
      {"a child", ItsChild, true},
      {"a grandchild", ItsGrandchild, true},
      {"another top-level window", OtherWindow, false},
  };
  auto focusLog = [] {
    std::lock_guard lk(gLogMu);
    std::vector<CaptureEvent> out;
    for (auto& e : gLog) {
      if (e.msg == WM_CANCELMODE || e.msg == WM_KILLFOCUS || e.msg == WM_SETFOCUS || e.msg == WM_ENABLE)
        out.push_back({e.hwnd, e.msg, e.wParam, e.lParam});
    }
    gLog.clear();
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND top = Make(u"Top", 0, 0);
    HWND child = CreateWindowExW(0, u"VarenLog", u"Child", WS_CHILD | WS_VISIBLE, 10, 10, 60, 60, top, nullptr, nullptr,
                                 nullptr);
    HWND grandchild = CreateWindowExW(0, u"VarenLog", u"Grandchild", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, child, nullptr,
                                      nullptr, nullptr);
    HWND other = Make(u"Other", 400, 0);
    const HWND holder = c.holder == ItsChild        ? child
                        : c.holder == ItsGrandchild ? grandchild
                        : c.holder == OtherWindow   ? other
                                                    : top;
    SetFocus(holder);
    ASSERT_EQ(GetFocus(), holder);
    focusLog();

    EnableWindow(top, FALSE);
    std::vector<CaptureEvent> expected{{top, WM_CANCELMODE, 0, 0}};
    if (c.lost) expected.push_back({holder, WM_KILLFOCUS, 0, 0});
    expected.push_back({top, WM_ENABLE, FALSE, 0});
    EXPECT_EQ(focusLog(), expected);
    EXPECT_EQ(GetFocus(), c.lost ? nullptr : holder);
    EXPECT_EQ(SetFocus(top), nullptr) << "a disabled window takes no focus";
    EXPECT_EQ(GetFocus(), c.lost ? nullptr : holder);
    focusLog();

    EnableWindow(top, TRUE);
    EXPECT_EQ(focusLog(), (std::vector<CaptureEvent>{{top, WM_ENABLE, TRUE, 0}}));
    EXPECT_EQ(GetFocus(), c.lost ? nullptr : holder);
    DestroyWindow(other);
    DestroyWindow(top);
    focusLog();
  }
}

// SetCapture on a disabled window, or a child of one, does not take: the holder keeps
// the capture and hears nothing. A capture that moves tells the loser who took it.
TEST(Capture, ADisabledWindowCannotTakeTheCaptureAndTheLoserHearsWhoTookIt) {
  HWND a = Make(u"A", 0, 0);
  HWND b = Make(u"B", 200, 0);
  HWND bChild = CreateWindowExW(0, u"VarenLog", u"B child", WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, b, nullptr, nullptr,
                                nullptr);
  EXPECT_EQ(SetCapture(a), nullptr);
  TakeCaptureLog();
  EXPECT_EQ(SetCapture(b), a);
  EXPECT_EQ(TakeCaptureLog(), (std::vector<CaptureEvent>{{a, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(b)}}));
  EXPECT_EQ(SetCapture(a), b);
  TakeCaptureLog();

  EnableWindow(b, FALSE);
  TakeCaptureLog();
  EXPECT_EQ(SetCapture(b), nullptr);
  EXPECT_EQ(SetCapture(bChild), nullptr) << "its parent is disabled";
  EXPECT_EQ(GetCapture(), a);
  EXPECT_TRUE(TakeCaptureLog().empty()) << "the holder keeps the capture";
  EnableWindow(b, TRUE);
  EXPECT_EQ(SetCapture(bChild), a);
  EXPECT_EQ(GetCapture(), bChild);

  // Released: the loser hears it with no new holder; a second release says nothing.
  TakeCaptureLog();
  ReleaseCapture();
  ReleaseCapture();
  EXPECT_EQ(TakeCaptureLog(), (std::vector<CaptureEvent>{{bChild, WM_CAPTURECHANGED, 0, 0}}));
  DestroyWindow(a);
  DestroyWindow(b);
}

// A button press captured by a window whose click opens a modal dialog (the owner is
// disabled while the button is still held): the dialog's first click reaches it.
TEST(Capture, TheFirstClickInAModalDialogOpenedByAClickReachesTheDialog) {
  HWND owner = Make(u"Owner", 0, 0);
  HWND dialog = CreateWindowExW(0, u"VarenLog", u"Dialog", WS_POPUP | WS_VISIBLE, 300, 0, 100, 100, owner, nullptr,
                                nullptr, nullptr);
  SetActiveWindow(owner);
  SetCapture(owner);  // as a button does on its press
  EnableWindow(owner, FALSE);  // the modal loop starts before the release
  SetActiveWindow(dialog);
  Pump();
  TakeLog();
  t::LeftDown(350, 50);
  t::LeftUp(350, 50);
  Pump();
  std::vector<std::pair<HWND, UINT>> buttons;
  {
    std::lock_guard lk(gLogMu);
    for (auto& e : gLog)
      if (e.msg == WM_LBUTTONDOWN || e.msg == WM_LBUTTONUP) buttons.emplace_back(e.hwnd, e.msg);
    gLog.clear();
  }
  EXPECT_EQ(buttons, (std::vector<std::pair<HWND, UINT>>{{dialog, WM_LBUTTONDOWN}, {dialog, WM_LBUTTONUP}}));
  EXPECT_EQ(GetCapture(), nullptr);
  EnableWindow(owner, TRUE);
  DestroyWindow(owner);
}

TEST(Windows, ZOrderPositionsAndFind) {
  HWND a = Make(u"Varen HD Audio", 10, 10);
  HWND b = Make(u"Other", 20, 20, WS_EX_TOPMOST);
  HWND c = Make(u"Third", 30, 30);
  auto order = [] {
    std::vector<std::u16string> titles;
    for (auto& w : platform::win32::display::TopLevelWindows()) titles.push_back(w.title);
    return titles;
  };
  EXPECT_EQ(order(), (std::vector<std::u16string>{u"Other", u"Third", u"Varen HD Audio"}));
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<std::u16string>{u"Varen HD Audio", u"Other", u"Third"}));
  SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(order(), (std::vector<std::u16string>{u"Other", u"Varen HD Audio", u"Third"}));
  EXPECT_EQ(FindWindowW(nullptr, u"Varen HD Audio"), a);
  EXPECT_EQ(FindWindowW(u"varenlog", u"Third"), c);
  // The desktop's first child and its next ones walk the top-level windows in order.
  std::vector<HWND> walked;
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) walked.push_back(h);
  EXPECT_EQ(walked, (std::vector<HWND>{b, a, c}));
  EXPECT_EQ(FindWindowW(nullptr, u"Nobody"), nullptr);
  MoveWindow(a, 100, 200, 50, 60, TRUE);
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom, 260);
  POINT p{5, 5};
  ClientToScreen(a, &p);
  EXPECT_EQ(p.x, 105);
  EXPECT_EQ(WindowFromPoint(POINT{110, 210}), a);
  ShowWindow(a, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(a));
  EXPECT_NE(WindowFromPoint(POINT{110, 210}), a);
  ShowWindow(a, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(a));
  ShowWindow(a, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(a));
  ShowWindow(a, SW_RESTORE);
  EXPECT_FALSE(IsIconic(a));
  EXPECT_EQ(RegisterWindowMessageW(u"Varen HD Audio.exe"), RegisterWindowMessageW(u"VAREN HD AUDIO.EXE"));
  EXPECT_GE(RegisterWindowMessageW(u"Varen HD Audio.exe"), 0xC000u);
  for (HWND h : {a, b, c}) DestroyWindow(h);
  EXPECT_FALSE(IsWindow(a));
}

// ---- Modal loops ----------------------------------------------------------------

std::vector<BYTE> EmptyPopupTemplate() {
  platform::win32::DialogTemplate tmpl;
  tmpl.style = WS_POPUP | DS_SETFONT;
  tmpl.cx = 186;
  tmpl.cy = 103;
  tmpl.pointSize = 8;
  tmpl.face = u"MS Shell Dlg";
  return platform::win32::BuildDialogTemplate(tmpl);
}

struct ModalState {
  int outerTicks = 0;
  int depth = 0;
  HWND outer = nullptr;
  bool destroyOuter = false;
};
ModalState gModal;

INT_PTR CALLBACK InnerProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    SetTimer(h, 2, 1000, nullptr);
    return TRUE;
  }
  if (m == WM_TIMER && w == 2) {
    EndDialog(h, 77);
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK OuterProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    gModal.outer = h;
    SetTimer(h, 1, 100, nullptr);
    PostMessageW(h, WM_APP, 0, 0);
    return TRUE;
  }
  if (m == WM_APP) {
    auto tmpl = EmptyPopupTemplate();
    INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), h, InnerProc, 0);
    EXPECT_EQ(r, 77);
    if (gModal.destroyOuter) DestroyWindow(h);
    else EndDialog(h, 5);
    return TRUE;
  }
  if (m == WM_TIMER && w == 1) {
    ++gModal.outerTicks;
    return TRUE;
  }
  return FALSE;
}

TEST(ModalLoops, NestedDialogKeepsOuterTimersRunningAndDestroyEndsTheLoop) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    gModal = ModalState{};
    gModal.destroyOuter = destroy;
    std::atomic<bool> finished{false};
    INT_PTR result = 0;
    std::thread ui([&] {
      auto tmpl = EmptyPopupTemplate();
      result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), nullptr, OuterProc, 0);
      finished = true;
    });
    // Let the UI thread reach the inner loop, then move time: the outer dialog's
    // 100 ms timer fires while the inner dialog's loop runs.
    for (int i = 0; i < 2000 && platform::win32::display::TopLevelWindows().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 20 && !finished; ++i) {
      clk::Advance(100 * clk::kMillisecond);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(finished.load());
    ui.join();
    EXPECT_GE(gModal.outerTicks, 5);
    EXPECT_EQ(result, destroy ? -1 : 5);
    EXPECT_FALSE(IsWindow(gModal.outer));
  }
}

// ---- Clipboard, tray, shell ----------------------------------------------------------

TEST(Shell, ClipboardTrayAndProgramStarts) {
  HWND h = Make(u"clip", 0, 0);
  ASSERT_TRUE(OpenClipboard(h));
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 8);
  std::memcpy(GlobalLock(mem), u"abc", 8);
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // not open
  OpenClipboard(h);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)))), u"abc");
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();

  UINT cb = RegisterWindowMessageW(u"Lumetra tray notification");
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = 484;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = cb;
  wcscpy_s(nid.szTip, u"Varen HD Audio");
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  ASSERT_EQ(t::TrayIcons().size(), 1u);
  EXPECT_EQ(t::TrayIcons()[0].tip, u"Varen HD Audio");
  Pump();
  TakeLog();
  t::ClickTrayIcon(484, WM_LBUTTONUP);
  Pump();
  EXPECT_EQ(TakeLog(h, {cb}), std::vector<UINT>{cb});
  nid.uFlags = 0;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_TRUE(t::TrayIcons().empty());
  void* acc = nullptr;
  EXPECT_TRUE(FAILED(AccessibleObjectFromWindow(h, OBJID_WINDOW, IID_IAccessible, &acc)));  // no taskbar

  // A registered program starts for real with its parameters as separate arguments.
  platform::testing::ScratchFolder scratch("varen-shell");
  std::string out = scratch / "out.txt";
  t::RegisterProgram(u"touchit.exe", "/usr/bin/touch");
  HINSTANCE r = ShellExecuteW(nullptr, nullptr, u"touchit.exe",
                              std::u16string(out.begin(), out.end()).c_str(), nullptr, SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  // The program runs on its own: a loaded machine may take seconds to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"wmplayer.exe", nullptr, nullptr, SW_SHOWNORMAL)), 32);
  // Both are recorded, in order, with their parameters and whether a process started.
  const auto calls = t::ShellExecuteCalls();
  ASSERT_GE(calls.size(), 2u);
  const t::ShellExecuteCall& touched = calls[calls.size() - 2];
  EXPECT_EQ(touched.file, u"touchit.exe");
  EXPECT_EQ(touched.parameters, std::u16string(out.begin(), out.end()));
  EXPECT_TRUE(touched.started);
  EXPECT_EQ(calls.back().file, u"wmplayer.exe");
  EXPECT_EQ(calls.back().parameters, u"");
  EXPECT_FALSE(calls.back().started);
  t::ClearPrograms();
  DestroyWindow(h);
}

// ---- Two processes ---------------------------------------------------------------------

TEST(Shell, AnAccessibleTreeAnswersAsWindowsObjectsDoAndCountsItsReferences) {
  // The window object's children: an object, a simple element, another object.
  t::AccessibleNode* root = t::AccessibleNode::CreateRoot(u"Toolbar", RECT{0, 0, 100, 20});
  t::AccessibleNode* client = root->AddObject(u"Client", RECT{0, 0, 100, 20});
  root->AddElement(u"Plain", RECT{1, 2, 5, 8});
  root->AddObject(u"Last");
  client->AddElement(u"Icon", RECT{10, 2, 26, 18});
  HWND h = CreateWindowExW(0, u"ToolbarWindow32", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  t::SetAccessibleTaskbar(h, root);

  void* object = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(h, OBJID_WINDOW, IID_IAccessible, &object), S_OK);
  auto* acc = static_cast<IAccessible*>(object);
  EXPECT_EQ(t::AccessibleReferencesHeld(), 1);
  LONG count = 0;
  ASSERT_EQ(acc->get_accChildCount(&count), S_OK);
  EXPECT_EQ(count, 3);

  // Asked for more than there are: what there is, and S_FALSE.
  VARIANT children[5];
  LONG got = 0;
  EXPECT_EQ(AccessibleChildren(acc, 0, 5, children, &got), S_FALSE);
  ASSERT_EQ(got, 3);
  EXPECT_EQ(children[0].vt, VT_DISPATCH);
  EXPECT_EQ(children[1].vt, VT_I4);
  EXPECT_EQ(children[1].lVal, 2);
  EXPECT_EQ(children[2].vt, VT_DISPATCH);
  EXPECT_EQ(t::AccessibleReferencesHeld(), 3);
  children[0].pdispVal->Release();
  children[2].pdispVal->Release();

  // A simple element has no object; an id out of range is refused; 0 is the object itself.
  VARIANT id{};
  id.vt = VT_I4;
  IDispatch* child = nullptr;
  id.lVal = 2;
  EXPECT_EQ(acc->get_accChild(id, &child), S_FALSE);
  EXPECT_EQ(child, nullptr);
  id.lVal = 4;
  EXPECT_EQ(acc->get_accChild(id, &child), E_INVALIDARG);
  BSTR name = nullptr;
  EXPECT_EQ(acc->get_accName(id, &name), E_INVALIDARG);
  id.lVal = CHILDID_SELF;
  ASSERT_EQ(acc->get_accName(id, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Toolbar");
  SysFreeString(name);
  id.lVal = 2;
  LONG x = 0, y = 0, w = 0, hgt = 0;
  ASSERT_EQ(acc->accLocation(&x, &y, &w, &hgt, id), S_OK);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(hgt, 6);
  acc->Release();
  EXPECT_EQ(t::AccessibleReferencesHeld(), 0);

  // Another window has no accessible object.
  HWND other = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(AccessibleObjectFromWindow(other, OBJID_WINDOW, IID_IAccessible, &object), E_FAIL);
  EXPECT_EQ(object, nullptr);

  // The test's reference goes last and takes the tree.
  t::SetAccessibleTaskbar(nullptr, nullptr);
  root->Release();
  DestroyWindow(other);
  DestroyWindow(h);
}

TEST(Processes, SecondInstanceFindsMutexAndActivatesTheFirst) {
  platform::testing::ScratchFolder session("varen-session");
  t::SetSessionDirectory(session.Path());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Varen HD Audio.exeVaren HD AudioKVRowanVarenA7_Crest");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  UINT activate = RegisterWindowMessageW(u"Varen HD Audio.exeVaren HD Audio");
  HWND main = Make(u"Varen HD Audio", 0, 0);
  Pump();
  TakeLog();
  t::RegisterProgram(u"second.exe", VAREN_SECOND_INSTANCE_PATH);
  ShellExecuteW(nullptr, nullptr, u"second.exe",
                u"\"Varen HD Audio.exeVaren HD AudioKVRowanVarenA7_Crest\" \"Varen HD Audio\" "
                u"\"Varen HD Audio.exeVaren HD Audio\"",
                nullptr, SW_SHOWNORMAL);
  Logged got{};
  bool arrived = false;
  for (int i = 0; i < 2000 && !arrived; ++i) {
    Pump();
    std::lock_guard lk(gLogMu);
    for (auto& e : gLog)
      if (e.msg == activate) {
        got = e;
        arrived = true;
      }
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(got.hwnd, main);
  EXPECT_EQ(got.wParam, 0x11u);  // the second process saw ERROR_ALREADY_EXISTS
  t::ClearPrograms();
  DestroyWindow(main);
  CloseHandle(mutex);
}

// A window of another process reaches SetWindowPos for its z-order: top-most, and not
// again, each asked by a process of its own.
TEST(Processes, AnotherProcessMakesTheWindowTopMostAndNotAgain) {
  platform::testing::ScratchFolder session("varen-session");
  t::SetSessionDirectory(session.Path());
  HWND main = Make(u"Varen HD Audio", 0, 0);
  HWND other = Make(u"other", 0, 0);
  Pump();
  t::RegisterProgram(u"zorder.exe", VAREN_ZORDER_INSTANCE_PATH);
  auto topmost = [&] { return (GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  auto waitFor = [&](bool wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (topmost() != wanted && std::chrono::steady_clock::now() < deadline) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return topmost() == wanted;
  };
  EXPECT_FALSE(topmost());
  ShellExecuteW(nullptr, nullptr, u"zorder.exe", u"\"Varen HD Audio\" topmost", nullptr, SW_SHOWNORMAL);
  ASSERT_TRUE(waitFor(true));
  EXPECT_EQ(platform::win32::display::TopLevelWindows().front().hwnd, main);  // above the later window
  ShellExecuteW(nullptr, nullptr, u"zorder.exe", u"\"Varen HD Audio\" notopmost", nullptr, SW_SHOWNORMAL);
  ASSERT_TRUE(waitFor(false));
  t::ClearPrograms();
  DestroyWindow(other);
  DestroyWindow(main);
}

// Another process's window records in the session folder: one that is half written,
// not hex or not named "<pid>-<window>" is passed over, and the whole ones are found.
TEST(Processes, FindWindowPassesOverRecordsThatAreNotWhole) {
  platform::testing::ScratchFolder session("varen-session");
  t::SetSessionDirectory(session.Path());
  const std::string windows = session.Path() + "/windows";
  std::filesystem::create_directories(windows);
  const std::string other = std::to_string(getppid());  // alive for the test's length
  const std::pair<std::string, std::string> records[] = {
      {other + "-x1", "4869\n\n"},       // not a window number
      {other + "-98", "4869"},           // cut before its line end
      {other + "-99", "zz\n\n"},         // not hex
      {other + "-96.new", "4869\n\n"},   // a record being written
      {"-95", "4869\n\n"},               // no process
      {other + "-97", "4869\n\n"},       // "Hi", no title
  };
  for (const auto& [name, text] : records) {
    std::ofstream out(windows + "/" + name, std::ios::binary);
    out << text;
  }
  EXPECT_EQ(FindWindowW(u"Hi", nullptr), reinterpret_cast<HWND>(std::uintptr_t{97}));
  EXPECT_EQ(FindWindowW(u"Nobody", nullptr), nullptr);
}

}  // namespace
