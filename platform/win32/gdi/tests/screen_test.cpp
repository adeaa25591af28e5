// The composed screen of the headless back end: what layered and ordinary windows
// show, how the mouse finds them through transparent pixels, and a scene of a
// skinned panel's windows end to end.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <vector>

#include <windows.h>

#include "platform/gdi_test.h"
#include "platform/testing.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"

namespace gt = platform::win32::gdi::test;
namespace t = platform::win32::test;

namespace {

struct Painted {
  COLORREF colour;
  int captionAll;  // answers HTCAPTION everywhere but the client's top-left 20x20 "button"
};
std::vector<std::pair<HWND, UINT>> gSeen;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* p = reinterpret_cast<Painted*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (m == WM_LBUTTONDOWN || m == WM_NCLBUTTONDOWN || m == WM_ACTIVATE) gSeen.emplace_back(h, m);
  if (m == WM_PAINT && p) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH b = CreateSolidBrush(p->colour);
    FillRect(dc, &ps.rcPaint, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_NCHITTEST && p && p->captionAll) {
    POINT pt{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
    ScreenToClient(h, &pt);
    return (pt.x < 20 && pt.y < 20) ? HTCLIENT : HTCAPTION;
  }
  return DefWindowProcW(h, m, w, l);
}

HWND Make(DWORD exStyle, int x, int y, int cx, int cy, Painted* p, bool show = true) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"ScreenTest";
    RegisterClassExW(&wc);
  }
  HWND h = CreateWindowExW(exStyle, u"ScreenTest", u"", WS_POPUP, x, y, cx, cy, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p));
  if (show) ShowWindow(h, (exStyle & WS_EX_TOPMOST) ? SW_SHOWNOACTIVATE : SW_SHOW);
  return h;
}

void Pump() {
  MSG m;
  for (int i = 0; i < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A premultiplied BGRA picture pushed to a layered window at its place.
struct Picture {
  Picture(int w, int h) : width(w), height(h) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Picture() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  uint32_t& At(int x, int y) { return bits[static_cast<size_t>(y) * width + x]; }
  BOOL Push(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    POINT dst{r.left, r.top}, src{0, 0};
    SIZE size{width, height};
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    return UpdateLayeredWindow(h, nullptr, &dst, &size, dc, &src, 0, &bf, ULW_ALPHA);
  }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
};

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    gt::UseHeadless();
    gSeen.clear();
  }
  void TearDown() override {
    for (const auto& w : platform::win32::display::TopLevelWindows()) DestroyWindow(w.hwnd);
    Pump();
  }
  uint32_t At(int x, int y) {
    int w = 0, h = 0;
    std::vector<uint32_t> s = gt::ComposeScreen(&w, &h);
    return s[static_cast<size_t>(y) * w + x] & 0xFFFFFFu;
  }
};

constexpr uint32_t kBlue = 0x0000FF, kRed = 0xFF0000, kYellow = 0xFFFF00, kGreen = 0x00FF00;

TEST_F(Screen, OrdinaryWindowsShowWhatTheyAndTheirChildrenPaint) {
  Painted blue{RGB(0, 0, 255), 0}, green{RGB(0, 255, 0), 0};
  HWND h = Make(0, 10, 10, 50, 50, &blue);
  HWND child = CreateWindowExW(0, u"ScreenTest", u"", WS_CHILD | WS_VISIBLE, 40, 40, 30, 30, h, nullptr, nullptr,
                               nullptr);
  SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&green));
  InvalidateRect(child, nullptr, FALSE);
  const uint32_t desk = At(5, 5);
  Pump();
  EXPECT_EQ(At(20, 20), kBlue);
  EXPECT_EQ(At(55, 55), kGreen);  // the child, at its place in the parent
  EXPECT_EQ(At(65, 65), desk);    // clipped to its parent
  // The screen DC reads the composed screen.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, 20, 20), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(screen, 55, 55), RGB(0, 255, 0));
  ReleaseDC(nullptr, screen);
  // A partial invalidation repaints that part only (BeginPaint clips to it).
  blue.colour = RGB(255, 0, 0);
  RECT part{0, 0, 5, 5};
  InvalidateRect(h, &part, FALSE);
  Pump();
  EXPECT_EQ(At(12, 12), kRed);
  EXPECT_EQ(At(20, 20), kBlue);
  ShowWindow(h, SW_HIDE);
  EXPECT_EQ(At(20, 20), desk);
}

TEST_F(Screen, LayeredWindowsPassTheMouseWhereTheyAreFullyTransparent) {
  Painted blue{RGB(0, 0, 255), 0};
  HWND back = Make(0, 0, 0, 100, 100, &blue);
  HWND layered = Make(WS_EX_LAYERED, 0, 0, 100, 100, nullptr);
  Pump();
  Picture pic(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) pic.At(x, y) = x < 50 ? 0xFFFF0000u : (x < 75 ? 0x01010000u : 0u);
  ASSERT_TRUE(pic.Push(layered));
  EXPECT_EQ(WindowFromPoint(POINT{10, 10}), layered);
  EXPECT_EQ(WindowFromPoint(POINT{60, 10}), layered);  // alpha 1 still takes the mouse
  EXPECT_EQ(WindowFromPoint(POINT{80, 10}), back);     // alpha 0 passes it on
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(80, 10), kBlue);
  // Click-through: a layered window with WS_EX_TRANSPARENT never takes the mouse.
  SetWindowLongW(layered, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_EQ(WindowFromPoint(POINT{10, 10}), back);
}

TEST_F(Screen, UpdateLayeredWindowFailsAfterSetLayeredWindowAttributesUntilTheStyleIsSetAgain) {
  Painted red{RGB(255, 0, 0), 0}, blue{RGB(0, 0, 255), 0};
  Make(0, 0, 0, 40, 40, &blue);
  HWND h = Make(WS_EX_LAYERED, 0, 0, 40, 40, &red);
  ASSERT_TRUE(SetLayeredWindowAttributes(h, 0, 128, LWA_ALPHA));
  Pump();
  // Layered by attributes: it shows what it paints at the overall alpha.
  const uint32_t mixed = At(5, 5);
  EXPECT_NEAR(static_cast<int>(mixed >> 16), 128, 2);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 127, 2);
  Picture pic(40, 40);
  SetLastError(0);
  EXPECT_FALSE(pic.Push(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetWindowLongW(h, GWL_EXSTYLE, 0);
  SetWindowLongW(h, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_TRUE(pic.Push(h));
}

TEST_F(Screen, AFreshMemoryDcMakesMonochromeCompatibleBitmaps) {
  HDC mem = CreateCompatibleDC(nullptr);
  HDC screen = GetDC(nullptr);
  BITMAP bm{};
  HBITMAP mono = CreateCompatibleBitmap(mem, 10, 10);
  GetObjectW(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidth, 10);
  HBITMAP colour = CreateCompatibleBitmap(screen, 10, 10);
  GetObjectW(colour, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // With a colour bitmap selected, the memory DC makes colour bitmaps.
  HGDIOBJ old = SelectObject(mem, colour);
  HBITMAP again = CreateCompatibleBitmap(mem, 4, 4);
  GetObjectW(again, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  SelectObject(mem, old);
  for (HBITMAP b : {mono, colour, again}) DeleteObject(b);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// The panel's windows: a layered dialog with rounded, partly transparent edges, a
// plain tooltip above it, and a second dialog behind.
TEST_F(Screen, SkinnedPanelSceneEndToEnd) {
  Painted backPaint{RGB(0, 0, 255), 0}, tipPaint{RGB(255, 255, 0), 0}, dialogHit{0, 1};
  HWND back = Make(0, 100, 100, 300, 200, &backPaint);
  HWND dialog = Make(WS_EX_LAYERED, 150, 150, 300, 200, &dialogHit);
  HWND tip = Make(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 200, 130, 80, 20, &tipPaint);
  Pump();
  Picture pic(300, 200);
  const int radius = 24;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      // Outside the rounded corners nothing; a half-transparent rim; red inside.
      int cx = x < radius ? radius : (x >= 300 - radius ? 300 - radius - 1 : x);
      int cy = y < radius ? radius : (y >= 200 - radius ? 200 - radius - 1 : y);
      double d = std::hypot(x - cx, y - cy);
      uint32_t px = 0xFFFF0000u;
      if (d > radius) px = 0;
      else if (d > radius - 4 || x < 4 || y < 4 || x >= 296 || y >= 196) px = 0x80800000u;
      pic.At(x, y) = px;
    }
  ASSERT_TRUE(pic.Push(dialog));
  ASSERT_EQ(GetActiveWindow(), dialog);

  EXPECT_EQ(At(300, 250), kRed);     // the dialog's body
  EXPECT_EQ(At(152, 152), kBlue);    // its transparent corner shows the dialog behind
  EXPECT_EQ(At(220, 140), kYellow);  // the tooltip above everything
  EXPECT_NEAR(static_cast<int>(At(300, 151) & 0xFF), 0x7F, 1);  // the rim: half red over blue
  EXPECT_NEAR(static_cast<int>(At(300, 151) >> 16), 0x80, 1);

  // A click in the transparent corner reaches the dialog behind and raises it.
  gSeen.clear();
  t::LeftDown(152, 152);
  t::LeftUp(152, 152);
  Pump();
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back(), (std::pair<HWND, UINT>{back, WM_LBUTTONDOWN}));
  EXPECT_EQ(GetActiveWindow(), back);
  EXPECT_EQ(At(300, 250), kBlue);  // now in front of the layered dialog
  EXPECT_EQ(At(220, 140), kYellow);
  EXPECT_EQ(WindowFromPoint(POINT{220, 140}), tip);

  // Dragging the dialog by an empty area of it activates, raises and moves it.
  t::LeftDown(420, 320);
  t::MouseMove(430, 325);
  t::MouseMove(440, 330);
  t::LeftUp(440, 330);
  Pump();
  RECT r;
  GetWindowRect(dialog, &r);
  EXPECT_EQ(r.left, 170);
  EXPECT_EQ(r.top, 160);
  EXPECT_EQ(GetActiveWindow(), dialog);
  EXPECT_EQ(At(320, 260), kRed);
  EXPECT_EQ(At(220, 140), kYellow);

  // The composed screen as a PNG shows the tooltip.
  int w = 0, h = 0;
  std::vector<uint32_t> screen = gt::ComposeScreen(&w, &h);
  platform::testing::ScratchFolder scratch("varen-screen");
  const std::string file = scratch / "screen.png";
  ASSERT_TRUE(gt::SavePng(file, screen, w, h, false));
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, file.c_str()));
  img.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> read(PNG_IMAGE_SIZE(img) / 4);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(read[static_cast<size_t>(140) * w + 220] & 0xFFFFFFu, kYellow);
}

}  // namespace
