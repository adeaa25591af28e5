// Smoke test of the X11 back end under its own Xvfb: a pushed layered image reaches
// the X window, and a click and key strokes on the X window reach the window
// procedure. With the XTEST extension the input goes through the server's own input
// path (pointer position, keyboard focus); without it, events are sent to the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/gdi_test.h"
#include "platform/win32_test.h"
#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef VAREN_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

namespace {

std::vector<UINT> gSeen;
std::vector<std::pair<UINT, WPARAM>> gKeys;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_MOUSEWHEEL) gSeen.push_back(m);
  if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR) gKeys.emplace_back(m, w);
  return DefWindowProcW(h, m, w, l);
}

// Runs the message loop (with TranslateMessage, as programs do) until `done` or the
// time is up.
template <class Pred>
void PumpUntil(Pred done, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

unsigned Channel(unsigned long px, unsigned long mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return static_cast<unsigned>(((px >> s) & mask) * 255 / mask);
}

class X11Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string xvfb = FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    for (int n = 90 + static_cast<int>(getpid() % 50); n < 400; ++n) {
      if (Exists("/tmp/.X" + std::to_string(n) + "-lock") || Exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      name_ = ":" + std::to_string(n);
      break;
    }
    ASSERT_FALSE(name_.empty());
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(xvfb.c_str(), "Xvfb", name_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!peer_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "Xvfb exited before it answered";
      }
      peer_ = XOpenDisplay(name_.c_str());
      if (!peer_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(peer_, nullptr) << "Xvfb did not answer on " << name_;
    ASSERT_TRUE(platform::win32::x11::UseX11(name_));
  }

  void TearDown() override {
    platform::win32::x11::StopX11();
    if (peer_) XCloseDisplay(peer_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

  void SendButton(Window xid, int type, unsigned button, int x, int y) {
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.display = peer_;
    ev.xbutton.window = xid;
    ev.xbutton.root = DefaultRootWindow(peer_);
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.button = button;
    ev.xbutton.same_screen = True;
    XSendEvent(peer_, xid, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  }

  void SendKey(Window xid, int type, KeySym sym, unsigned state) {
    XEvent ev{};
    ev.xkey.type = type;
    ev.xkey.display = peer_;
    ev.xkey.window = xid;
    ev.xkey.root = DefaultRootWindow(peer_);
    ev.xkey.keycode = XKeysymToKeycode(peer_, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    XSendEvent(peer_, xid, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  }

  std::string name_;
  pid_t pid_ = -1;
  Display* peer_ = nullptr;
};

TEST_F(X11Smoke, LayeredImageIsShownAndClickArrives) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"X11SmokeTest";
  RegisterClassExW(&wc);
  const int W = 40, H = 30, L = 100, T = 120;
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, u"X11SmokeTest", u"smoke", WS_POPUP | WS_VISIBLE, L, T, W, H, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);

  // Left half opaque red, right half green at half alpha (premultiplied).
  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  uint32_t* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) bits[y * W + x] = x < W / 2 ? 0xFFFF0000u : 0x80008000u;
  POINT dst{L, T}, src{0, 0};
  SIZE size{W, H};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, &dst, &size, mem, &src, 0, &bf, ULW_ALPHA));

  Window xid = platform::win32::x11::XWindowOf(hwnd);
  ASSERT_NE(xid, 0u);
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(peer_, xid, &wa));
  EXPECT_EQ(wa.x, L);
  EXPECT_EQ(wa.y, T);
  EXPECT_EQ(wa.width, W);
  EXPECT_EQ(wa.map_state, IsViewable);
  XImage* img = XGetImage(peer_, xid, 0, 0, W, H, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  Visual* v = wa.visual;
  unsigned long red = XGetPixel(img, 5, 5), half = XGetPixel(img, 30, 5);
  EXPECT_EQ(Channel(red, v->red_mask), 255u);
  EXPECT_EQ(Channel(red, v->green_mask), 0u);
  EXPECT_EQ(Channel(red, v->blue_mask), 0u);
  if (platform::win32::x11::UsesArgbVisual()) {
    EXPECT_EQ(wa.depth, 32);
    unsigned long amask = ~(v->red_mask | v->green_mask | v->blue_mask) & 0xFFFFFFFFul;
    EXPECT_EQ(Channel(red, amask), 255u);
    EXPECT_NEAR(static_cast<int>(Channel(half, amask)), 0x80, 1);
    EXPECT_NEAR(static_cast<int>(Channel(half, v->green_mask)), 0x80, 1);
    EXPECT_EQ(Channel(half, v->red_mask), 0u);
  } else {
    COLORREF desk = GetSysColor(COLOR_DESKTOP);
    int g = 0x80 + (GetGValue(desk) * 127 + 127) / 255;
    EXPECT_NEAR(static_cast<int>(Channel(half, v->green_mask)), std::min(g, 255), 2);
    EXPECT_NEAR(static_cast<int>(Channel(half, v->red_mask)), (GetRValue(desk) * 127 + 127) / 255, 2);
  }
  XDestroyImage(img);

  gSeen.clear();
#ifdef VAREN_HAVE_XTEST
  XTestFakeMotionEvent(peer_, DefaultScreen(peer_), L + 10, T + 10, 0);
  XTestFakeButtonEvent(peer_, 1, True, 0);
  XTestFakeButtonEvent(peer_, 1, False, 0);
  XTestFakeButtonEvent(peer_, 4, True, 0);
  XTestFakeButtonEvent(peer_, 4, False, 0);
#else
  SendButton(xid, ButtonPress, Button1, 10, 10);
  SendButton(xid, ButtonRelease, Button1, 10, 10);
  SendButton(xid, ButtonPress, Button4, 10, 10);
#endif
  XSync(peer_, False);
#ifdef VAREN_HAVE_XTEST
  {
    // A mark sent after the input: once the back end reports it, every message the
    // input caused is in the queue.
    XEvent mark{};
    mark.xclient.type = ClientMessage;
    mark.xclient.window = xid;
    mark.xclient.message_type = XInternAtom(peer_, platform::win32::x11::kInputMarkAtom, False);
    mark.xclient.format = 32;
    mark.xclient.data.l[0] = platform::win32::x11::InputMark() + 1;
    XSendEvent(peer_, xid, False, NoEventMask, &mark);
    XSync(peer_, False);
    // The back end sends some messages to this thread (WM_SETCURSOR), so it pumps.
    auto pump = [] {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    };
    const auto markDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (platform::win32::x11::InputMark() < mark.xclient.data.l[0] &&
           std::chrono::steady_clock::now() < markDeadline) {
      pump();
      std::this_thread::yield();
    }
    EXPECT_EQ(platform::win32::x11::InputMark(), mark.xclient.data.l[0]);
    pump();
    EXPECT_EQ(gSeen.size(), 3u) << "all of the input was queued when the mark came";
  }
#endif

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gSeen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(gSeen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEWHEEL}));

  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  DestroyWindow(hwnd);
  EXPECT_EQ(platform::win32::x11::XWindowOf(hwnd), 0u);
}

TEST_F(X11Smoke, KeyStrokesArriveAsKeyAndCharMessages) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"X11KeyTest";
  RegisterClassExW(&wc);
  const int W = 40, H = 30, L = 200, T = 150;
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, u"X11KeyTest", u"keys", WS_POPUP | WS_VISIBLE, L, T, W, H, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SetFocus(hwnd);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, W, H);
  HGDIOBJ old = SelectObject(mem, bmp);
  POINT dst{L, T}, src{0, 0};
  SIZE size{W, H};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, 0};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, &dst, &size, mem, &src, 0, &bf, ULW_ALPHA));
  Window xid = platform::win32::x11::XWindowOf(hwnd);
  ASSERT_NE(xid, 0u);
  XSync(peer_, False);

  gKeys.clear();
#ifdef VAREN_HAVE_XTEST
  // Keyboard input goes to the focus window; put the pointer there too.
  XTestFakeMotionEvent(peer_, DefaultScreen(peer_), L + 5, T + 5, 0);
  XSetInputFocus(peer_, xid, RevertToParent, CurrentTime);
  XSync(peer_, False);
#endif
  // One stroke at a time, as a person types: each key's messages arrive before the next.
  struct Stroke {
    KeySym sym;
    bool press;
    unsigned state;  // modifiers the event carries when sent directly
    std::vector<std::pair<UINT, WPARAM>> want;
  } strokes[] = {
      {XK_a, true, 0, {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}}},
      {XK_a, false, 0, {{WM_KEYUP, 'A'}}},
      {XK_Shift_L, true, 0, {{WM_KEYDOWN, VK_SHIFT}}},
      {XK_a, true, ShiftMask, {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}}},
      {XK_a, false, ShiftMask, {{WM_KEYUP, 'A'}}},
      {XK_Shift_L, false, ShiftMask, {{WM_KEYUP, VK_SHIFT}}},
  };
  for (const auto& s : strokes) {
    gKeys.clear();
#ifdef VAREN_HAVE_XTEST
    (void)s.state;
    XTestFakeKeyEvent(peer_, XKeysymToKeycode(peer_, s.sym), s.press ? True : False, 0);
#else
    SendKey(xid, s.press ? KeyPress : KeyRelease, s.sym, s.state);
#endif
    XSync(peer_, False);
    PumpUntil([&] { return gKeys.size() >= s.want.size(); });
    PumpUntil([] { return false; }, 50);  // nothing more may follow: a second WM_CHAR would be a fault
    EXPECT_EQ(gKeys, s.want) << XKeysymToString(s.sym) << (s.press ? " down" : " up");
  }

  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  DestroyWindow(hwnd);
}

// The panel's windows on a real server: a layered dialog with a transparent rounded
// corner, a plain tooltip popup above it (painted with GDI, not pushed) and a dialog
// behind. The tooltip shows; a click in the corner reaches the dialog behind and
// raises it; a drag on an empty area of the dialog moves it.
std::vector<std::pair<HWND, UINT>> gScene;
COLORREF gTipColour = RGB(255, 255, 0);

LRESULT CALLBACK SceneProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN || m == WM_NCLBUTTONDOWN) gScene.emplace_back(h, m);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH b = CreateSolidBrush(GetWindowLongPtrW(h, GWLP_USERDATA) ? gTipColour : RGB(0, 0, 255));
    FillRect(dc, &ps.rcPaint, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_NCHITTEST && (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    LRESULT hit = DefWindowProcW(h, m, w, l);
    return hit == HTCLIENT ? HTCAPTION : hit;  // the whole dialog drags
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(X11Smoke, SkinnedPanelScene) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = SceneProc;
  wc.lpszClassName = u"X11Scene";
  RegisterClassExW(&wc);
  HWND back = CreateWindowExW(0, u"X11Scene", u"back", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, nullptr,
                              nullptr, nullptr);
  HWND dialog = CreateWindowExW(WS_EX_LAYERED, u"X11Scene", u"dialog", WS_POPUP | WS_VISIBLE, 150, 150, 200, 150,
                                nullptr, nullptr, nullptr, nullptr);
  HWND tip = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"X11Scene", u"tip", WS_POPUP, 160, 130, 60, 16,
                             nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(tip, GWLP_USERDATA, 1);
  ShowWindow(tip, SW_SHOWNOACTIVATE);

  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -150, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      const int dx = std::max(0, 20 - x), dy = std::max(0, 20 - y);
      bits[y * 200 + x] = dx * dx + dy * dy > 400 ? 0u : 0xFFFF0000u;  // top-left corner rounded away
    }
  POINT dst{150, 150}, src{0, 0};
  SIZE size{200, 150};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(dialog, nullptr, &dst, &size, mem, &src, 0, &bf, ULW_ALPHA));
  PumpUntil([] { return false; }, 100);

  // The tooltip is painted, not pushed, and its X window shows it.
  Window tipX = platform::win32::x11::XWindowOf(tip);
  ASSERT_NE(tipX, 0u);
  XSync(peer_, False);
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(peer_, tipX, &wa));
  XImage* img = XGetImage(peer_, tipX, 0, 0, 60, 16, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  unsigned long px = XGetPixel(img, 30, 8);
  EXPECT_EQ(Channel(px, wa.visual->red_mask), 255u);
  EXPECT_EQ(Channel(px, wa.visual->green_mask), 255u);
  EXPECT_EQ(Channel(px, wa.visual->blue_mask), 0u);
  XDestroyImage(img);

  auto click = [&](HWND on, int sx, int sy) {
#ifdef VAREN_HAVE_XTEST
    (void)on;
    XTestFakeMotionEvent(peer_, DefaultScreen(peer_), sx, sy, 0);
    XTestFakeButtonEvent(peer_, 1, True, 0);
    XTestFakeButtonEvent(peer_, 1, False, 0);
#else
    RECT r;
    GetWindowRect(on, &r);
    Window xid = platform::win32::x11::XWindowOf(on);
    SendButton(xid, ButtonPress, Button1, sx - r.left, sy - r.top);
    SendButton(xid, ButtonRelease, Button1, sx - r.left, sy - r.top);
#endif
    XSync(peer_, False);
  };

  // The transparent corner of the dialog lets the click through to the one behind.
  ASSERT_EQ(GetActiveWindow(), dialog);
  gScene.clear();
  click(dialog, 152, 152);
  PumpUntil([&] { return !gScene.empty(); });
  ASSERT_FALSE(gScene.empty());
  EXPECT_EQ(gScene.front(), (std::pair<HWND, UINT>{back, WM_LBUTTONDOWN}));
  EXPECT_EQ(GetActiveWindow(), back);
  // The X stacking order follows: the tooltip on top, then the raised dialog behind.
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &kids, &n);
  std::vector<Window> stack(kids, kids + n);  // bottom to top
  if (kids) XFree(kids);
  auto pos = [&](HWND h) {
    return std::find(stack.begin(), stack.end(), platform::win32::x11::XWindowOf(h)) - stack.begin();
  };
  EXPECT_LT(pos(dialog), pos(back));
  EXPECT_LT(pos(back), pos(tip));

  // A drag on the dialog moves it by the mouse's way. The move loop is modal, so the
  // mouse moves on from another thread whenever the loop waits for it.
  const DWORD ui = GetCurrentThreadId();
  std::thread mouse([&] {
#ifdef VAREN_HAVE_XTEST
    XTestFakeMotionEvent(peer_, DefaultScreen(peer_), 320, 270, 0);
    XTestFakeButtonEvent(peer_, 1, True, 0);
    XSync(peer_, False);
    for (int i = 1; i <= 4; ++i) {
      platform::win32::test::WaitForIdle(ui);
      XTestFakeMotionEvent(peer_, DefaultScreen(peer_), 320 + 5 * i, 270 + 5 * i, 0);
      XSync(peer_, False);
    }
    platform::win32::test::WaitForIdle(ui);
    XTestFakeButtonEvent(peer_, 1, False, 0);
    XSync(peer_, False);
#else
    // Events sent straight to a window carry no pointer grab: the same input goes
    // through the synthetic-input calls the back end makes of X events.
    platform::win32::test::LeftDown(320, 270);
    platform::win32::test::WaitForIdle(ui);
    platform::win32::test::MouseMove(340, 290);
    platform::win32::test::LeftUp(340, 290);
#endif
  });
  PumpUntil([&] {
    RECT r;
    GetWindowRect(dialog, &r);
    return GetCapture() == nullptr && r.left == 170;
  });
  RECT r;
  GetWindowRect(dialog, &r);
  EXPECT_EQ(r.left, 170);
  EXPECT_EQ(r.top, 170);
  EXPECT_EQ(GetActiveWindow(), dialog);
  XWindowAttributes moved;
  XSync(peer_, False);
  ASSERT_TRUE(XGetWindowAttributes(peer_, platform::win32::x11::XWindowOf(dialog), &moved));
  EXPECT_EQ(moved.x, 170);
  mouse.join();

  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  for (HWND h : {tip, dialog, back}) DestroyWindow(h);
}

}  // namespace
