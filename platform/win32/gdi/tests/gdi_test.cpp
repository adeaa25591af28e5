// gdi32 on 32-bit surfaces: DIB sections in both row orders, object selection and
// deletion rules, blits, alpha blending, fills, and layered-window pushes as the
// headless screen keeps them.
#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>

#include "platform/gdi_test.h"

namespace {

namespace gt = platform::win32::gdi::test;

BITMAPINFO Header(int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

struct Surface {
  Surface(int w, int h, bool bottomUp = false) : width(w), height(h), bottomUp(bottomUp) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = Header(w, bottomUp ? h : -h);
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(dc, bmp);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // Pixel at (x, y) counted from the top, whatever the row order in memory.
  uint32_t& At(int x, int y) { return bits[(bottomUp ? height - 1 - y : y) * width + x]; }
  int width, height;
  bool bottomUp;
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
};

TEST(DibSection, RowOrderFollowsTheSignOfTheHeight) {
  for (bool bottomUp : {false, true}) {
    Surface s(4, 3, bottomUp);
    ASSERT_NE(s.bmp, nullptr);
    ASSERT_NE(s.bits, nullptr);
    // SetPixel addresses from the top; memory order depends on the header.
    SetPixel(s.dc, 1, 0, RGB(10, 20, 30));
    EXPECT_EQ(s.bits[(bottomUp ? 2 : 0) * 4 + 1], 0x000A141Eu) << bottomUp;  // BGRA, alpha byte 0
    EXPECT_EQ(GetPixel(s.dc, 1, 0), RGB(10, 20, 30));
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(s.bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, s.bits);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(ds.dsBmih.biHeight, bottomUp ? 3 : -3);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(s.bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmHeight, 3);
  }
}

TEST(DibSection, RefusesWhatIsNot32BitRgb) {
  BITMAPINFO bi = Header(4, 4);
  void* bits = reinterpret_cast<void*>(1);
  struct Case {
    const char* what;
    void (*edit)(BITMAPINFO&);
  } cases[] = {
      {"24 bpp", [](BITMAPINFO& b) { b.bmiHeader.biBitCount = 24; }},
      {"zero width", [](BITMAPINFO& b) { b.bmiHeader.biWidth = 0; }},
      {"zero height", [](BITMAPINFO& b) { b.bmiHeader.biHeight = 0; }},
      {"negative width", [](BITMAPINFO& b) { b.bmiHeader.biWidth = -4; }},
      {"short header", [](BITMAPINFO& b) { b.bmiHeader.biSize = 12; }},
      {"compressed", [](BITMAPINFO& b) { b.bmiHeader.biCompression = 3; }},
      {"huge", [](BITMAPINFO& b) { b.bmiHeader.biWidth = 1 << 20; }},
  };
  for (const auto& c : cases) {
    BITMAPINFO b = bi;
    c.edit(b);
    EXPECT_EQ(CreateDIBSection(nullptr, &b, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Objects, SelectionAndDeletionRules) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  BITMAP stock{};
  ASSERT_EQ(GetObjectW(GetCurrentObject(a, OBJ_BITMAP), sizeof stock, &stock), static_cast<int>(sizeof stock));
  EXPECT_EQ(stock.bmWidth, 1);  // a memory DC starts with a 1x1 monochrome bitmap
  EXPECT_EQ(stock.bmBitsPixel, 1);

  HBITMAP bmp = CreateCompatibleBitmap(a, 8, 8);
  HGDIOBJ old = SelectObject(a, bmp);
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(b, bmp), nullptr) << "a bitmap is in one DC at a time";
  EXPECT_FALSE(DeleteObject(bmp)) << "a selected bitmap cannot be deleted";
  EXPECT_EQ(SelectObject(a, old), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp)) << "a handle dies once";
  EXPECT_EQ(GetObjectType(bmp), 0u);

  HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
  LOGBRUSH lb{};
  EXPECT_EQ(GetObjectW(br, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
  EXPECT_NE(GetObjectType(GetStockObject(WHITE_BRUSH)), 0u);
  DeleteObject(br);
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_FALSE(DeleteDC(a));
  DeleteDC(b);
  EXPECT_EQ(CreateCompatibleBitmap(b, 8, 8), nullptr) << "dead DC";
}

TEST(Blit, SrcCopyKeepsAlphaAndRespectsViewportAndClip) {
  Surface src(4, 4, true), dst(8, 8, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.At(x, y) = 0x80000000u | (y << 8) | x;  // premultiplied, half alpha
  ASSERT_TRUE(BitBlt(dst.dc, 2, 3, 4, 4, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(2, 3), 0x80000000u);
  EXPECT_EQ(dst.At(5, 6), 0x80000303u);
  EXPECT_EQ(dst.At(1, 3), 0u);

  POINT prev{};
  SetViewportOrgEx(dst.dc, 4, 0, &prev);
  POINT now{};
  GetViewportOrgEx(dst.dc, &now);
  EXPECT_EQ(now.x, 4);
  std::memset(dst.bits, 0, 8 * 8 * 4);
  BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 2, 2, SRCCOPY);
  EXPECT_EQ(dst.At(4, 0), 0x80000202u);
  SetViewportOrgEx(dst.dc, 0, 0, nullptr);

  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 0x00EE0086)) << "only the raster operations in use";
}

TEST(Blit, AlphaBlendComposesPremultipliedPixels) {
  Surface src(2, 1), dst(2, 1);
  src.At(0, 0) = 0x80400000u;  // red 0x40 at alpha 0x80, premultiplied
  src.At(1, 0) = 0x00000000u;
  dst.At(0, 0) = dst.At(1, 0) = 0xFF0000FFu;  // opaque blue
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, bf));
  uint32_t p = dst.At(0, 0);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x40, 1);
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x7F, 1);
  EXPECT_EQ(dst.At(1, 0), 0xFF0000FFu) << "a transparent pixel leaves the destination alone";

  // Half overall alpha without per-pixel alpha: the source counts as opaque.
  dst.At(0, 0) = 0xFF000000u;
  src.At(0, 0) = 0x00FF0000u;
  BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, half));
  EXPECT_NEAR(static_cast<int>((dst.At(0, 0) >> 16) & 0xFF), 128, 1);

  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 1, 0, 2, 1, bf)) << "source outside its bitmap";
}

TEST(Blit, StretchBltScales) {
  Surface src(2, 2), dst(4, 4);
  src.At(0, 0) = src.At(1, 0) = src.At(0, 1) = src.At(1, 1) = 0xFF112233u;
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(dst.At(1, 1), 0xFF112233u);
  EXPECT_EQ(dst.At(3, 3) >> 24, 0xFFu);
}

TEST(Fill, FillFrameAndRectangleWriteColourWithZeroAlpha) {
  Surface s(6, 6);
  std::fill(s.bits, s.bits + 36, 0xFFFFFFFFu);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{1, 1, 3, 3};
  EXPECT_TRUE(FillRect(s.dc, &r, red));
  EXPECT_EQ(s.At(1, 1), 0x00FF0000u);
  EXPECT_EQ(s.At(3, 3), 0xFFFFFFFFu) << "right and bottom edges are exclusive";

  HRGN none = nullptr;
  (void)none;
  RECT frame{0, 0, 6, 6};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  EXPECT_TRUE(FrameRect(s.dc, &frame, blue));
  EXPECT_EQ(s.At(5, 2), 0x000000FFu);
  EXPECT_EQ(s.At(4, 4), 0xFFFFFFFFu);

  HGDIOBJ oldBrush = SelectObject(s.dc, red);
  HGDIOBJ oldPen = SelectObject(s.dc, GetStockObject(NULL_PEN));
  Rectangle(s.dc, 3, 3, 5, 5);
  EXPECT_EQ(s.At(4, 4), 0x00FF0000u);
  SelectObject(s.dc, oldBrush);
  SelectObject(s.dc, oldPen);
  DeleteObject(red);
  DeleteObject(blue);
}

class LayeredTest : public ::testing::Test {
 protected:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
  void SetUp() override {
    gt::UseHeadless();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"GdiLayeredTest";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_LAYERED, u"GdiLayeredTest", u"", WS_POPUP | WS_VISIBLE, 10, 20, 4, 2, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override { DestroyWindow(hwnd_); }
  HWND hwnd_ = nullptr;
};

TEST_F(LayeredTest, PushKeepsBufferPositionAndOverallAlpha) {
  Surface back(4, 2, true);
  back.At(0, 0) = 0xFF204060u;
  back.At(3, 1) = 0x80400000u;
  HDC screen = GetDC(nullptr);
  POINT dst{30, 40}, src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd_, screen, &dst, &size, back.dc, &src, 0, &bf, ULW_ALPHA));
  ReleaseDC(nullptr, screen);

  gt::LayeredImage img = gt::LayeredImageOf(hwnd_);
  ASSERT_TRUE(img.valid);
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.constantAlpha, 128);
  EXPECT_EQ(img.pixels[0], 0xFF204060u) << "top row first, whatever the source's row order";
  // 50 % overall alpha scales every premultiplied channel.
  EXPECT_EQ(img.Shown(0, 0), 0x80102030u);
  EXPECT_EQ(img.Shown(3, 1), 0x40200000u);
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  EXPECT_EQ(wr.left, 30);
  EXPECT_EQ(wr.top, 40);

  int sw = 0, sh = 0;
  auto screenPx = gt::ComposeScreen(&sw, &sh);
  ASSERT_GT(sw, 40);
  EXPECT_EQ(screenPx[static_cast<size_t>(40) * sw + 30] >> 24, 0xFFu);

  // A source area outside the bitmap is refused and leaves the last image in place.
  SIZE big{5, 2};
  EXPECT_FALSE(UpdateLayeredWindow(hwnd_, nullptr, nullptr, &big, back.dc, &src, 0, &bf, ULW_ALPHA));
  EXPECT_EQ(gt::LayeredImageOf(hwnd_).pushes, 1);
}

TEST_F(LayeredTest, RefusedForAWindowThatIsNotLayered) {
  HWND plain = CreateWindowExW(0, u"GdiLayeredTest", u"", WS_POPUP, 0, 0, 4, 2, nullptr, nullptr, nullptr, nullptr);
  Surface back(4, 2);
  POINT src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, nullptr, &size, back.dc, &src, 0, &bf, ULW_ALPHA));
  EXPECT_FALSE(gt::LayeredImageOf(plain).valid);
  DestroyWindow(plain);
  EXPECT_FALSE(gt::LayeredImageOf(hwnd_).valid);
}

TEST_F(LayeredTest, DestroyingTheWindowDropsItsImage) {
  Surface back(4, 2);
  POINT src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd_, nullptr, nullptr, &size, back.dc, &src, 0, &bf, ULW_ALPHA));
  EXPECT_TRUE(gt::LayeredImageOf(hwnd_).valid);
  DestroyWindow(hwnd_);
  EXPECT_FALSE(gt::LayeredImageOf(hwnd_).valid);
  hwnd_ = nullptr;
}

}  // namespace

namespace {

TEST(Regions, CombineAndHitTest) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 15, 15);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode, expect;
    POINT in, outside;
  } cases[] = {
      {RGN_AND, SIMPLEREGION, {6, 6}, {2, 2}},
      {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
      {RGN_DIFF, COMPLEXREGION, {2, 2}, {6, 6}},
      {RGN_XOR, COMPLEXREGION, {12, 12}, {6, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.expect) << c.mode;
    EXPECT_TRUE(PtInRegion(out, c.in.x, c.in.y)) << c.mode;
    EXPECT_FALSE(PtInRegion(out, c.outside.x, c.outside.y)) << c.mode;
  }
  EXPECT_FALSE(PtInRegion(a, 10, 5)) << "right edge is outside";
  RECT box{};
  CombineRgn(out, a, b, RGN_OR);
  EXPECT_EQ(GetRgnBox(out, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 15);
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), ERROR);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(out);
}

TEST(Regions, ClipRegionLimitsDrawingAndIsACopy) {
  Surface s(8, 8, true);
  HRGN clip = CreateRectRgn(2, 2, 4, 4);
  EXPECT_EQ(SelectClipRgn(s.dc, clip), SIMPLEREGION);
  SetRectRgn(clip, 0, 0, 8, 8);  // the DC keeps its own copy
  RECT all{0, 0, 8, 8};
  HBRUSH br = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(s.dc, &all, br);
  EXPECT_EQ(s.At(2, 2), 0x000000FFu);
  EXPECT_EQ(s.At(1, 1), 0u);
  EXPECT_EQ(s.At(4, 4), 0u);
  RECT box{};
  EXPECT_EQ(GetClipBox(s.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);

  Surface src(8, 8);
  std::fill(src.bits, src.bits + 64, 0xFF00FF00u);
  BitBlt(s.dc, 0, 0, 8, 8, src.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(s.At(3, 3), 0xFF00FF00u);
  EXPECT_EQ(s.At(5, 5), 0u) << "blits obey the clip too";

  SelectClipRgn(s.dc, nullptr);
  FillRect(s.dc, &all, br);
  EXPECT_EQ(s.At(7, 7), 0x000000FFu);
  DeleteObject(br);
  DeleteObject(clip);
}

}  // namespace

namespace {

TEST(Text, MeasuresGrowAndDrawingStaysInTheRectangle) {
  Surface s(120, 30);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof u"Tahoma");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(s.dc, font);
  SIZE a{}, b{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc, u"Bass", 4, &a));
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc, u"Bass boost", 10, &b));
  EXPECT_GT(a.cx, 0);
  EXPECT_LT(a.cx, b.cx);
  EXPECT_EQ(a.cy, b.cy);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(s.dc, &tm));
  EXPECT_EQ(tm.tmHeight, a.cy);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);

  RECT calc{5, 5, 5, 5};
  EXPECT_EQ(DrawTextW(s.dc, u"Bass", -1, &calc, DT_CALCRECT | DT_SINGLELINE), a.cy);
  EXPECT_EQ(calc.right - calc.left, a.cx);
  for (int i = 0; i < 120 * 30; ++i) EXPECT_EQ(s.bits[i], 0u) << "DT_CALCRECT draws nothing";

  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(255, 255, 255));
  RECT box{10, 5, 40, 25};
  DrawTextW(s.dc, u"A label much wider than its box", -1, &box, DT_SINGLELINE | DT_VCENTER);
  int inside = 0, outside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) {
      uint32_t p = s.At(x, y);
      bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      if (p) (in ? inside : outside)++;
      if (p) {
        EXPECT_EQ(p >> 24, 0u) << "GDI text leaves alpha 0";
      }
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  SelectObject(s.dc, old);
  DeleteObject(font);
}

}  // namespace
