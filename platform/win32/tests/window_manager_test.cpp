// The window manager where a skinned program can tell it from Windows: activation and
// the z-order, update regions and WM_PAINT, destruction order, timers, mouse hover
// and coalescing, the non-client hit-test and the move loop, and the odd documented
// failures (GetMessage with a bad filter, the clipboard without an owner).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>
#include <win32/dialog_template.h>

#include "platform/clock.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"

namespace clk = platform::clock;
namespace t = platform::win32::test;

namespace {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// What every window of the test class heard, and how it answers a few messages.
struct Log {
  std::mutex mu;
  std::vector<Seen> seen;
  bool validate = true;  // WM_PAINT handled with BeginPaint/EndPaint (else ignored)
  int captionHeight = 0;  // WM_NCHITTEST answers HTCAPTION above this many pixels
  HWND transparent = nullptr;  // answers HTTRANSPARENT
};
Log gLog;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  {
    std::lock_guard lk(gLog.mu);
    gLog.seen.push_back({h, m, w, l});
  }
  if (m == WM_PAINT && !gLog.validate) return 0;
  if (m == WM_NCHITTEST) {
    if (h == gLog.transparent) return HTTRANSPARENT;
    RECT r;
    GetWindowRect(h, &r);
    if (gLog.captionHeight && static_cast<short>(HIWORD(l)) < r.top + gLog.captionHeight) return HTCAPTION;
  }
  return DefWindowProcW(h, m, w, l);
}

void Register() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"VarenWm";
  RegisterClassExW(&wc);
}

HWND Top(int x, int y, DWORD exStyle = 0, HWND owner = nullptr, DWORD visible = WS_VISIBLE) {
  Register();
  return CreateWindowExW(exStyle, u"VarenWm", u"", WS_POPUP | visible, x, y, 100, 100, owner, nullptr, nullptr,
                         nullptr);
}

HWND Child(HWND parent, int x, int y, int cx, int cy) {
  return CreateWindowExW(0, u"VarenWm", u"", WS_CHILD | WS_VISIBLE, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
}

void Pump() {
  MSG m;
  for (int i = 0; i < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::vector<Seen> Take(std::initializer_list<UINT> keep) {
  std::lock_guard lk(gLog.mu);
  std::vector<Seen> out;
  for (const Seen& s : gLog.seen)
    if (std::find(keep.begin(), keep.end(), s.msg) != keep.end()) out.push_back(s);
  gLog.seen.clear();
  return out;
}

std::vector<HWND> ZOrder() {
  std::vector<HWND> out;
  for (const auto& w : platform::win32::display::TopLevelWindows()) out.push_back(w.hwnd);
  return out;
}

class WindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.validate = true;
    gLog.captionHeight = 0;
    gLog.transparent = nullptr;
    Pump();
    Take({});
  }
  void TearDown() override {
    for (HWND h : ZOrder()) DestroyWindow(h);
    Pump();
  }
};

// ---- Activation and the z-order ------------------------------------------------------

TEST_F(WindowManager, EveryWayOfActivatingRaisesTheWindowBelowTheTopmostBand) {
  struct Way {
    const char* name;
    void (*activate)(HWND);
  } ways[] = {
      {"SetForegroundWindow", [](HWND h) { SetForegroundWindow(h); }},
      {"click", [](HWND) {
         t::LeftDown(2, 2);  // a point of the back window only
         t::LeftUp(2, 2);
         Pump();
       }},
      {"ShowWindow(SW_SHOW)", [](HWND h) {
         ShowWindow(h, SW_HIDE);
         ShowWindow(h, SW_SHOW);
       }},
      {"SetWindowPos", [](HWND h) { SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    HWND back = Top(0, 0);
    HWND owned = Top(300, 0, 0, back);
    HWND front = Top(50, 50);
    HWND topmost = Top(300, 300, WS_EX_TOPMOST);
    SetActiveWindow(front);
    ASSERT_EQ(ZOrder(), (std::vector<HWND>{topmost, front, owned, back}));
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), front);
    way.activate(back);
    // The owned window comes up with its owner and stays in front of it.
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{topmost, owned, back, front}));
    EXPECT_EQ(GetActiveWindow(), back);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), back);
    for (HWND h : {front, topmost, owned, back}) DestroyWindow(h);
  }
}

TEST_F(WindowManager, PlacesKeepTheTopmostBandAsWindowsDoes) {
  HWND a = Top(0, 0);
  HWND b = Top(0, 0);
  HWND tm = Top(0, 0, WS_EX_TOPMOST);
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  ASSERT_EQ(ZOrder(), (std::vector<HWND>{tm, b, a}));
  // A window placed after a top-most one stays below the band.
  SetWindowPos(a, tm, 0, 0, 0, 0, keep);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{tm, a, b}));
  // A top-most window placed behind an ordinary one leaves the band.
  SetWindowPos(tm, b, 0, 0, 0, 0, keep);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, b, tm}));
  EXPECT_FALSE(GetWindowLongW(tm, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // And so does one sent to the bottom.
  SetWindowPos(tm, HWND_TOPMOST, 0, 0, 0, 0, keep);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{tm, a, b}));
  SetWindowPos(tm, HWND_BOTTOM, 0, 0, 0, 0, keep);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, b, tm}));
  EXPECT_FALSE(GetWindowLongW(tm, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// ---- Update regions --------------------------------------------------------------------

TEST_F(WindowManager, UpdateRegionsAccumulateAndBeginPaintTakesThem) {
  HWND h = Top(0, 0);
  Pump();
  Take({});
  RECT r;
  EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
  RECT a{10, 10, 20, 20}, b{50, 60, 70, 80};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  const RECT bounds{10, 10, 70, 80};
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_TRUE(EqualRect(&r, &bounds));
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(h, rgn, FALSE), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(rgn, 15, 15));
  EXPECT_FALSE(PtInRegion(rgn, 30, 30));  // between the two: not invalid

  // Validating part leaves the rest.
  ValidateRect(h, &a);
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_TRUE(EqualRect(&r, &b));

  // BeginPaint: rcPaint is the bounds, no erase unless asked, valid afterwards.
  InvalidateRect(h, &a, FALSE);
  PAINTSTRUCT ps;
  ASSERT_NE(BeginPaint(h, &ps), nullptr);
  EXPECT_TRUE(EqualRect(&ps.rcPaint, &bounds));
  EndPaint(h, &ps);
  EXPECT_TRUE(Take({WM_ERASEBKGND}).empty());
  EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ(GetUpdateRgn(h, rgn, FALSE), NULLREGION);

  // An invalidation that asks for erasing gets WM_ERASEBKGND in BeginPaint, once.
  InvalidateRect(h, &a, TRUE);
  InvalidateRect(h, &b, FALSE);
  BeginPaint(h, &ps);
  EndPaint(h, &ps);
  EXPECT_EQ(Take({WM_ERASEBKGND}).size(), 1u);
  DeleteObject(rgn);
}

// Windows erases a window at the moment it is shown: a window that draws its face in
// WM_ERASEBKGND (a tooltip) shows it before any message is taken from the queue.
TEST_F(WindowManager, AWindowShownIsErasedAtOnce) {
  HWND h = Top(0, 0, 0, nullptr, 0);
  Pump();
  Take({});
  for (const int how : {SW_SHOWNA, SW_HIDE, SW_SHOW}) {
    ShowWindow(h, how);
    const std::vector<Seen> erased = Take({WM_ERASEBKGND});
    if (how == SW_HIDE) {
      EXPECT_TRUE(erased.empty());
      continue;
    }
    ASSERT_EQ(erased.size(), 1u) << how;
    EXPECT_NE(erased[0].wParam, 0u) << "through a DC";
    Pump();
    Take({});
  }
  DestroyWindow(h);
}

TEST_F(WindowManager, APaintHandlerThatNeverValidatesKeepsGettingWmPaint) {
  HWND h = Top(0, 0);
  Pump();
  Take({});
  gLog.validate = false;
  InvalidateRect(h, nullptr, FALSE);
  MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageW(&m);
  }
  EXPECT_EQ(Take({WM_PAINT}).size(), 3u);
  gLog.validate = true;
  ASSERT_TRUE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessageW(&m);  // the default handling validates
  EXPECT_FALSE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_REMOVE));
}

// ---- Destruction -------------------------------------------------------------------------

TEST_F(WindowManager, DestroyGoesDownWithWmDestroyAndUpWithWmNcDestroyAndFlushesTheQueue) {
  HWND parent = Top(0, 0);
  HWND first = Child(parent, 0, 0, 10, 10);
  HWND second = Child(parent, 20, 0, 10, 10);
  HWND inner = Child(second, 0, 0, 5, 5);
  Pump();
  Take({});
  PostMessageW(inner, WM_APP, 0, 0);
  PostMessageW(parent, WM_APP, 0, 0);
  SetTimer(first, 1, 10, nullptr);
  HWND other = Top(200, 0);
  PostMessageW(other, WM_APP + 1, 0, 0);
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const Seen& s : Take({WM_DESTROY, WM_NCDESTROY})) order.emplace_back(s.hwnd, s.msg);
  // Children are front to back: the last one created is in front.
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                        {second, WM_DESTROY},
                                                        {inner, WM_DESTROY},
                                                        {first, WM_DESTROY},
                                                        {inner, WM_NCDESTROY},
                                                        {second, WM_NCDESTROY},
                                                        {first, WM_NCDESTROY},
                                                        {parent, WM_NCDESTROY}}));
  for (HWND h : {parent, first, second, inner}) EXPECT_FALSE(IsWindow(h));
  clk::Advance(50 * clk::kMillisecond);
  MSG m;
  std::vector<UINT> left;
  for (int i = 0; i < 100 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (m.message >= WM_APP || m.message == WM_TIMER) left.push_back(m.message);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(left, std::vector<UINT>{WM_APP + 1});  // only the other window's post remains
}

// ---- Timers, mouse and queue rules ---------------------------------------------------------

TEST_F(WindowManager, TimersReloadAtTheirExpiryNotWhenTaken) {
  HWND h = Top(0, 0);
  Pump();
  SetTimer(h, 7, 100, nullptr);
  Take({});
  const clk::Nanos start = clk::Now();
  auto ticksAt = [&](int ms) {
    clk::Advance(start + ms * clk::kMillisecond - clk::Now());
    Pump();
    return Take({WM_TIMER}).size();
  };
  EXPECT_EQ(ticksAt(150), 1u);  // taken late
  EXPECT_EQ(ticksAt(199), 0u);
  EXPECT_EQ(ticksAt(200), 1u);  // still on its 100 ms beat
  EXPECT_EQ(ticksAt(450), 1u);  // missed expiries fold into one
  EXPECT_EQ(ticksAt(500), 1u);
  KillTimer(h, 7);
}

TEST_F(WindowManager, HoverComesAfterTheMouseRestsForTheHoverTime) {
  HWND h = Top(0, 0);
  t::MouseMove(50, 50);
  Pump();
  Take({});
  TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER, h, 100};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  clk::Advance(60 * clk::kMillisecond);
  t::MouseMove(51, 51);  // inside the hover rectangle: the time runs on
  clk::Advance(39 * clk::kMillisecond);
  Pump();
  EXPECT_TRUE(Take({WM_MOUSEHOVER}).empty());
  clk::Advance(1 * clk::kMillisecond);
  Pump();
  auto hover = Take({WM_MOUSEHOVER});
  ASSERT_EQ(hover.size(), 1u);
  EXPECT_EQ(hover[0].lParam, MAKELPARAM(51, 51));
  clk::Advance(500 * clk::kMillisecond);
  Pump();
  EXPECT_TRUE(Take({WM_MOUSEHOVER}).empty());  // once per request

  // Leaving the hover rectangle starts the time again.
  ASSERT_TRUE(TrackMouseEvent(&tme));
  clk::Advance(90 * clk::kMillisecond);
  t::MouseMove(70, 70);
  clk::Advance(90 * clk::kMillisecond);
  Pump();
  EXPECT_TRUE(Take({WM_MOUSEHOVER}).empty());
  clk::Advance(10 * clk::kMillisecond);
  Pump();
  EXPECT_EQ(Take({WM_MOUSEHOVER}).size(), 1u);
}

TEST_F(WindowManager, UnreadMouseMovesCoalesceIntoTheLatest) {
  HWND h = Top(0, 0);
  Pump();
  Take({});
  t::MouseMove(10, 10);
  t::MouseMove(20, 20);
  t::MouseMove(30, 30);
  t::LeftDown(30, 30);
  t::MouseMove(40, 40);
  Pump();
  auto moves = Take({WM_MOUSEMOVE, WM_LBUTTONDOWN});
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].msg, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(30, 30));
  EXPECT_EQ(moves[1].msg, static_cast<UINT>(WM_LBUTTONDOWN));  // a press ends the run
  EXPECT_EQ(moves[2].lParam, MAKELPARAM(40, 40));
  t::LeftUp(40, 40);
  Pump();
  (void)h;
}

TEST_F(WindowManager, GetMessageWithAFilterThatIsNoWindowFails) {
  HWND h = Top(0, 0);
  DestroyWindow(h);
  MSG m;
  SetLastError(0);
  EXPECT_EQ(GetMessageW(&m, h, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowManager, ClipboardOpenedWithoutAWindowRefusesData) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 4);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  CloseClipboard();
  EXPECT_EQ(GlobalFree(mem), nullptr);  // the block stayed the caller's
  HWND h = Top(0, 0);
  ASSERT_TRUE(OpenClipboard(h));
  EmptyClipboard();
  mem = GlobalAlloc(GMEM_MOVEABLE, 4);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);
  EmptyClipboard();
  CloseClipboard();
}

// ---- Non-client hit-test and the move loop ---------------------------------------------------

TEST_F(WindowManager, DefaultHitTestOfAFramelessWindowAndTransparentChildren) {
  HWND h = Top(100, 100);
  HWND child = Child(h, 10, 10, 20, 20);
  EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(150, 150)), HTCLIENT);
  EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(250, 150)), HTNOWHERE);
  EXPECT_EQ(WindowFromPoint(POINT{115, 115}), child);
  gLog.transparent = child;  // HTTRANSPARENT hands the point to what lies below
  EXPECT_EQ(WindowFromPoint(POINT{115, 115}), h);
  // A window region limits where the window is hit.
  SetWindowRgn(h, CreateRectRgn(0, 0, 50, 100), FALSE);
  EXPECT_EQ(WindowFromPoint(POINT{120, 150}), h);
  EXPECT_EQ(WindowFromPoint(POINT{170, 150}), nullptr);
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(h, got), SIMPLEREGION);
  DeleteObject(got);
}

// A disabled window hears no mouse: the owner a modal dialog disabled gets no click,
// and a disabled child's point goes to its parent.
TEST_F(WindowManager, ADisabledWindowGetsNoMouseInput) {
  HWND owner = Top(100, 100);
  HWND child = Child(owner, 10, 10, 20, 20);
  Pump();
  Take({});
  EnableWindow(owner, FALSE);
  t::Click(150, 150);
  t::MouseMove(160, 160);
  Pump();
  EXPECT_TRUE(Take({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE}).empty());
  EnableWindow(owner, TRUE);
  EnableWindow(child, FALSE);
  t::Click(115, 115);
  Pump();
  const auto seen = Take({WM_LBUTTONDOWN, WM_LBUTTONUP});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, owner);
  EXPECT_EQ(seen[0].lParam, MAKELPARAM(15, 15));
  EnableWindow(child, TRUE);
  t::Click(115, 115);
  Pump();
  EXPECT_EQ(Take({WM_LBUTTONDOWN}).at(0).hwnd, child);
}

TEST_F(WindowManager, DraggingTheCaptionRunsTheMoveLoop) {
  HWND h = Top(100, 100);
  gLog.captionHeight = 20;
  Pump();
  Take({});
  t::LeftDown(150, 105);
  t::MouseMove(160, 115);
  t::MouseMove(180, 135);
  t::LeftUp(190, 145);
  Pump();
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(r.top, 140);
  auto seen = Take({WM_NCLBUTTONDOWN, WM_ENTERSIZEMOVE, WM_MOVING, WM_EXITSIZEMOVE, WM_LBUTTONDOWN});
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().msg, static_cast<UINT>(WM_NCLBUTTONDOWN));
  EXPECT_EQ(seen.front().wParam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(seen[1].msg, static_cast<UINT>(WM_ENTERSIZEMOVE));
  EXPECT_EQ(seen.back().msg, static_cast<UINT>(WM_EXITSIZEMOVE));
  EXPECT_EQ(GetCapture(), nullptr);

  // SC_MOVE from the menu: the window follows the mouse from where it is until a
  // click. The mouse moves once the loop waits for it.
  gLog.captionHeight = 0;
  t::MouseMove(160, 160);
  Pump();
  const DWORD ui = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread mouse([ui, &done] {
    EXPECT_TRUE(t::WaitForIdle(ui));
    t::MouseMove(170, 180);
    t::LeftDown(170, 180);
    t::LeftUp(170, 180);
    done = true;
  });
  SendMessageW(h, WM_SYSCOMMAND, SC_MOVE, 0);
  // The click ends the loop, and the button's release may still be on its way: the
  // input hit-tests with a message sent to this thread, so keep answering sent
  // messages (without taking posted ones) until the mouse thread is through.
  MSG m;
  while (!done) {
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    std::this_thread::yield();
  }
  mouse.join();
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 160);
  Pump();
}

TEST_F(WindowManager, TheCaretBelongsToOneWindowAndCountsItsHides) {
  HWND h = Top(0, 0);
  EXPECT_FALSE(ShowCaret(h));  // no caret yet
  ASSERT_TRUE(CreateCaret(h, nullptr, 2, 14));
  EXPECT_FALSE(t::Caret().visible);  // a new caret is hidden
  EXPECT_TRUE(SetCaretPos(5, 6));
  EXPECT_TRUE(ShowCaret(h));
  EXPECT_TRUE(t::Caret().visible);
  HideCaret(h);
  HideCaret(h);
  ShowCaret(h);
  EXPECT_FALSE(t::Caret().visible);  // two hides need two shows
  ShowCaret(h);
  ShowCaret(h);  // a shown caret stays shown once
  EXPECT_TRUE(t::Caret().visible);
  HideCaret(h);
  EXPECT_FALSE(t::Caret().visible);
  POINT p;
  GetCaretPos(&p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(t::Caret().size.cy, 14);
  EXPECT_FALSE(ShowCaret(Top(200, 0)));  // not the owner
  EXPECT_TRUE(DestroyCaret());
  EXPECT_EQ(t::Caret().owner, nullptr);
  EXPECT_FALSE(DestroyCaret());
}

// ---- Modal dialogs ----------------------------------------------------------------------

// A dialog template of `controls` children of the test class, ids 1, 2 ..., tab stops.
std::vector<BYTE> DialogOf(int controls, short x) {
  platform::win32::DialogTemplate tmpl;
  tmpl.style = WS_POPUP | DS_SETFONT;
  tmpl.x = x;
  tmpl.cx = 100;
  tmpl.cy = 60;
  tmpl.pointSize = 8;
  tmpl.face = u"MS Shell Dlg";
  for (int i = 0; i < controls; ++i) {
    platform::win32::DialogItem item;
    item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    item.x = static_cast<short>(4 + 30 * i);
    item.y = 4;
    item.cx = 24;
    item.cy = 12;
    item.id = static_cast<DWORD>(i + 1);
    item.className = u"VarenWm";
    tmpl.items.push_back(item);
  }
  return platform::win32::BuildDialogTemplate(tmpl);
}

// How the modal dialog below is ended once its loop runs.
enum class Ending { kEnter, kEscape, kButton };
Ending gEnding = Ending::kEnter;

void Heard(HWND h, UINT m, WPARAM w, LPARAM l) {
  std::lock_guard lk(gLog.mu);
  gLog.seen.push_back({h, m, w, l});
}

// The owner dialog's procedure: it only reports what it hears.
INT_PTR CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Heard(h, m, w, l);
  return m == WM_INITDIALOG ? TRUE : FALSE;
}

INT_PTR CALLBACK EndedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Heard(h, m, w, l);
  if (m == WM_INITDIALOG) {
    PostMessageW(h, WM_APP, 0, 0);
    return TRUE;
  }
  if (m == WM_APP) {
    // A person's key goes to the dialog's focused control; the button's click reaches
    // the dialog as its notice.
    if (gEnding == Ending::kButton) {
      SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, 1)));
    } else {
      const int key = gEnding == Ending::kEnter ? VK_RETURN : VK_ESCAPE;
      t::KeyDown(key);
      t::KeyUp(key);
    }
    return TRUE;
  }
  if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// A modal dialog ended by Enter, Escape or its button hands everything back as it
// was, in Windows' order: the owner is enabled again before the dialog hides (so the
// activation goes to it, not to whatever window lies below), the dialog hears its
// deactivation in favour of the owner, the owner its activation, and the owner's
// control that had the focus before the dialog opened gets it back (the dialog
// manager keeps a dialog's focused control while the dialog is inactive).
TEST_F(WindowManager, AModalDialogEndedByAKeyOrItsButtonGivesTheOwnerBackItsActivationAndFocus) {
  const struct {
    Ending ending;
    INT_PTR result;
  } cases[] = {{Ending::kEnter, IDOK}, {Ending::kEscape, IDCANCEL}, {Ending::kButton, IDOK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    gEnding = c.ending;
    Register();
    HWND below = Top(0, 0);  // another window of the thread, under the owner
    const auto ownerTemplate = DialogOf(2, 0);
    HWND owner = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(ownerTemplate.data()),
                                            nullptr, OwnerProc, 0);
    ASSERT_NE(owner, nullptr);
    ShowWindow(owner, SW_SHOWNORMAL);
    HWND second = GetDlgItem(owner, 2);  // not the first tab stop, which a default focus would pick
    SetFocus(second);
    ASSERT_EQ(GetActiveWindow(), owner);
    ASSERT_EQ(GetFocus(), second);
    Pump();
    Take({});

    const auto modalTemplate = DialogOf(1, 200);
    HWND modal = nullptr;
    const INT_PTR result =
        DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(modalTemplate.data()), owner, EndedProc, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), second);

    // From the owner's re-enabling on: what the owner, the dialog and the owner's
    // control heard.
    std::vector<Seen> seen;
    bool ending = false;
    for (const Seen& s : Take({WM_INITDIALOG, WM_ENABLE, WM_SHOWWINDOW, WM_ACTIVATE, WM_SETFOCUS})) {
      if (s.msg == WM_INITDIALOG) modal = s.hwnd;
      if (s.hwnd == owner && s.msg == WM_ENABLE && s.wParam) ending = true;
      if (ending && (s.hwnd == owner || s.hwnd == modal || s.hwnd == second)) seen.push_back(s);
    }
    const std::vector<std::pair<HWND, UINT>> expected{{owner, WM_ENABLE},
                                                      {modal, WM_SHOWWINDOW},
                                                      {modal, WM_ACTIVATE},
                                                      {owner, WM_ACTIVATE},
                                                      {second, WM_SETFOCUS}};
    std::vector<std::pair<HWND, UINT>> got;
    for (const Seen& s : seen) got.emplace_back(s.hwnd, s.msg);
    EXPECT_EQ(got, expected);
    if (got == expected) {
      EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>(FALSE));  // hidden
      EXPECT_EQ(LOWORD(seen[2].wParam), WA_INACTIVE);
      EXPECT_EQ(seen[2].lParam, reinterpret_cast<LPARAM>(owner));  // in favour of the owner
      EXPECT_NE(LOWORD(seen[3].wParam), WA_INACTIVE);
    }
    DestroyWindow(owner);
    DestroyWindow(below);
    Pump();
  }
}


INT_PTR CALLBACK EndedAtOnceProc(HWND h, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    EndDialog(h, 9);
    return TRUE;
  }
  return FALSE;
}

// A dialog procedure may end its dialog in WM_INITDIALOG, before the modal loop
// disables the owner: the owner is enabled again when the call returns (a click reaches
// it), unless it was disabled before the dialog opened.
TEST_F(WindowManager, ADialogEndedInItsInitialisationLeavesItsOwnerAsItWas) {
  for (const bool enabledBefore : {true, false}) {
    SCOPED_TRACE(enabledBefore);
    HWND owner = Top(100, 100);
    EnableWindow(owner, enabledBefore);
    Pump();
    Take({});
    const auto tmpl = DialogOf(0, 0);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), owner,
                                      EndedAtOnceProc, 0),
              9);
    EXPECT_EQ(IsWindowEnabled(owner) != FALSE, enabledBefore);
    t::Click(150, 150);
    Pump();
    EXPECT_EQ(Take({WM_LBUTTONDOWN}).size(), enabledBefore ? 1u : 0u);
    DestroyWindow(owner);
    Pump();
  }
}

}  // namespace
