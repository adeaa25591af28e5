// What a test of another process reads from the server: a top-level X window found by
// its title, and the pixels the server shows in it. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/gdi_test.h"
#include "platform/x11_display.h"
#include "platform/x11_testing.h"

namespace xt = platform::win32::x11::test;

namespace {

TEST(X11Find, TopLevelWindowFoundByTitleShowsItsPixels) {
  xt::XvfbServer server;
  if (!server.Installed()) GTEST_SKIP() << server.Error();
  ASSERT_TRUE(server.Running()) << server.Error();
  ASSERT_TRUE(platform::win32::x11::UseX11(server.Name()));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"VarenFindTest";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND h = CreateWindowExW(WS_EX_LAYERED, u"VarenFindTest", u"Varen HD Audio", WS_POPUP | WS_VISIBLE, 10, 10, 40, 30,
                           nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Push an opaque image: red on the left half, green on the right.
  HDC screen = GetDC(nullptr), mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, -30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) bits[y * 40 + x] = x < 20 ? 0xFFFF0000u : 0xFF00FF00u;
  POINT src{0, 0}, dst{10, 10};
  SIZE size{40, 30};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(h, screen, &dst, &size, mem, &src, 0, &bf, ULW_ALPHA));

  EXPECT_EQ(xt::FindTopLevelByTitle(server.Name(), "No such window"), 0ul);
  unsigned long xid = 0;
  std::vector<uint32_t> shown;
  int w = 0, ht = 0;
  // The back end's own connection carries the image: read until it arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!xid) xid = xt::FindTopLevelByTitle(server.Name(), "Varen HD Audio");
    if (!xid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    shown = xt::ShownInXWindow(server.Name(), xid, &w, &ht);
    if (w == 40 && ht == 30 && shown[15 * 40 + 5] == 0xFFFF0000u && shown[15 * 40 + 35] == 0xFF00FF00u) break;
  }
  ASSERT_NE(xid, 0ul);
  EXPECT_EQ(xid, platform::win32::x11::XWindowOf(h));
  ASSERT_EQ(w, 40);
  ASSERT_EQ(ht, 30);
  EXPECT_EQ(shown[15 * 40 + 5], 0xFFFF0000u);
  EXPECT_EQ(shown[15 * 40 + 35], 0xFF00FF00u);

  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  DestroyWindow(h);
  platform::win32::x11::StopX11();
}

}  // namespace
