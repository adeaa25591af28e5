// gdi32 on 32-bit surfaces: DIB sections in both row orders, object selection and
// deletion rules, blits, alpha blending, fills, and layered-window pushes as the
// headless screen keeps them.
#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>

#include "platform/gdi_test.h"

namespace {

namespace gt = platform::win32::gdi::test;

// Describes the pixel format the tests use, 32-bit uncompressed RGB. The sign of `h` passes
// through unchanged and picks the row order: a positive height puts the bottom row first in
// memory, a negative one the top row. The fields not set here stay zero.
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

// Owns a memory DC with a DIB section selected into it. `bits` points straight at the section's
// memory, so a test can write source pixels and read results without going through GDI, alpha byte
// included. `At` hides the row order: with height 3 and bottom-up rows, y = 0 maps to row 2 in
// memory.
struct Surface {
  Surface(int w, int h, bool bottomUp = false) : width(w), height(h), bottomUp(bottomUp) {
    dc = CreateCompatibleDC(nullptr);
    // GDI takes a positive height as bottom-up, so the sign is flipped for the default top-down
    // surface, where (x, y) is simply bits[y * width + x].
    BITMAPINFO bi = Header(w, bottomUp ? h : -h);
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    // The bitmap the DC started with is kept, because the destructor has to put it back before
    // `bmp` can be deleted.
    old = SelectObject(dc, bmp);
  }
  // The order matters: a bitmap still selected into a DC cannot be deleted, so the old one goes
  // back first, then the section is deleted, and the DC last.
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
    // Four columns by three rows: the sizes differ so that a mix-up of width and height would show
    // in the checks below.
    Surface s(4, 3, bottomUp);
    ASSERT_NE(s.bmp, nullptr);
    ASSERT_NE(s.bits, nullptr);
    // SetPixel addresses from the top; memory order depends on the header.
    SetPixel(s.dc, 1, 0, RGB(10, 20, 30));
    // RGB() keeps red in the low byte, while the pixel keeps it in bits 16 to 23, so 10, 20, 30
    // reads back as 0x0A, 0x14, 0x1E from the top. The top row is memory row 2 of 3 when
    // bottom-up, giving index 2 * 4 + 1 = 9, and index 1 when top-down.
    EXPECT_EQ(s.bits[(bottomUp ? 2 : 0) * 4 + 1], 0x000A141Eu) << bottomUp;  // BGRA, alpha byte 0
    EXPECT_EQ(GetPixel(s.dc, 1, 0), RGB(10, 20, 30));
    // The size passed to GetObjectW selects the record: the DIBSECTION form carries the creation
    // header with its signed height, while the plain BITMAP form further down reports the height
    // as a positive 3 in both row orders.
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(s.bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, s.bits);
    // Four pixels of four bytes each make a 16-byte row.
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
  // Starts non-null so that the null found after the first refusal shows that the call itself
  // cleared the pointer.
  void* bits = reinterpret_cast<void*>(1);
  // Each case spoils one field of an otherwise valid 4 x 4 header. The lambdas capture nothing,
  // which is what lets them convert to plain function pointers.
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
    // A fresh copy per case, so that the defects do not pile up and each refusal has a single
    // cause.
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
  // The first bitmap seen here is the one a new memory DC holds, which is why drawing on a DC
  // needs a real bitmap selected first.
  BITMAP stock{};
  ASSERT_EQ(GetObjectW(GetCurrentObject(a, OBJ_BITMAP), sizeof stock, &stock), static_cast<int>(sizeof stock));
  EXPECT_EQ(stock.bmWidth, 1);  // a memory DC starts with a 1x1 monochrome bitmap
  EXPECT_EQ(stock.bmBitsPixel, 1);

  HBITMAP bmp = CreateCompatibleBitmap(a, 8, 8);
  HGDIOBJ old = SelectObject(a, bmp);
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(b, bmp), nullptr) << "a bitmap is in one DC at a time";
  EXPECT_FALSE(DeleteObject(bmp)) << "a selected bitmap cannot be deleted";
  // SelectObject returns what it replaces, so putting the stock bitmap back hands out `bmp` and
  // frees it from the DC. The same DeleteObject call that failed two lines up now succeeds.
  EXPECT_EQ(SelectObject(a, old), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp)) << "a handle dies once";
  EXPECT_EQ(GetObjectType(bmp), 0u);

  HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
  LOGBRUSH lb{};
  EXPECT_EQ(GetObjectW(br, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  // The call reports success yet the brush stays usable, as the type check below shows. Code may
  // therefore pass any brush to DeleteObject without asking whether it is a stock one, and `Tools`
  // further down relies on that.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
  EXPECT_NE(GetObjectType(GetStockObject(WHITE_BRUSH)), 0u);
  DeleteObject(br);
  EXPECT_TRUE(DeleteDC(a));
  // A second deletion of the same DC has to fail cleanly, just as it does for the bitmap above.
  EXPECT_FALSE(DeleteDC(a));
  DeleteDC(b);
  EXPECT_EQ(CreateCompatibleBitmap(b, 8, 8), nullptr) << "dead DC";
}

TEST(Blit, SrcCopyKeepsAlphaAndRespectsViewportAndClip) {
  // The source is bottom-up and the destination top-down, so a blit that copied memory rows
  // without converting the order would land them upside down.
  Surface src(4, 4, true), dst(8, 8, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.At(x, y) = 0x80000000u | (y << 8) | x;  // premultiplied, half alpha
  ASSERT_TRUE(BitBlt(dst.dc, 2, 3, 4, 4, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(2, 3), 0x80000000u);
  // Each source pixel encodes its own coordinates, y in the second byte and x in the lowest.
  // Destination (5, 6) minus the offset (2, 3) is source (3, 3), hence 0x80000303; the alpha 0x80
  // comes across unchanged.
  EXPECT_EQ(dst.At(5, 6), 0x80000303u);
  EXPECT_EQ(dst.At(1, 3), 0u);

  POINT prev{};
  SetViewportOrgEx(dst.dc, 4, 0, &prev);
  POINT now{};
  GetViewportOrgEx(dst.dc, &now);
  EXPECT_EQ(now.x, 4);
  std::memset(dst.bits, 0, 8 * 8 * 4);
  BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 2, 2, SRCCOPY);
  // With the viewport origin at (4, 0), logical (0, 0) is device (4, 0). The source rectangle
  // starts at (2, 2), so that pixel's code 0x80000202 must appear there.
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
  // Source-over on premultiplied pixels adds the source to the destination scaled by 255 - 128 =
  // 127. Blue becomes 255 * 127 / 255 = 127 (0x7F), red stays 0x40 because the destination has
  // none, and alpha is 128 + 127 = 255. The tolerance of 1 leaves room for different rounding.
  uint32_t p = dst.At(0, 0);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x40, 1);
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x7F, 1);
  EXPECT_EQ(dst.At(1, 0), 0xFF0000FFu) << "a transparent pixel leaves the destination alone";

  // Half overall alpha without per-pixel alpha: the source counts as opaque.
  dst.At(0, 0) = 0xFF000000u;
  src.At(0, 0) = 0x00FF0000u;
  // The last field is 0, not AC_SRC_ALPHA, so the zero alpha byte in the source pixel is ignored
  // and the constant alone weighs it: 255 * 128 / 255 = 128.
  BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, half));
  EXPECT_NEAR(static_cast<int>((dst.At(0, 0) >> 16) & 0xFF), 128, 1);

  // Starting at x = 1, a width of 2 ends at 3, past the two-pixel source.
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 1, 0, 2, 1, bf)) << "source outside its bitmap";
}

TEST(Blit, StretchBltScales) {
  Surface src(2, 2), dst(4, 4);
  // With one colour everywhere, the result does not depend on which source pixel is sampled or
  // whether samples are mixed. The test shows that the whole target is reached and that alpha
  // survives.
  src.At(0, 0) = src.At(1, 0) = src.At(0, 1) = src.At(1, 1) = 0xFF112233u;
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(dst.At(1, 1), 0xFF112233u);
  EXPECT_EQ(dst.At(3, 3) >> 24, 0xFFu);
}

TEST(Fill, FillFrameAndRectangleWriteColourWithZeroAlpha) {
  Surface s(6, 6);
  // The surface starts with alpha 0xFF everywhere, so the alpha byte of 0 expected after a fill
  // must have been written by the fill.
  std::fill(s.bits, s.bits + 36, 0xFFFFFFFFu);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{1, 1, 3, 3};
  EXPECT_TRUE(FillRect(s.dc, &r, red));
  // The rectangle (1, 1)-(3, 3) covers pixels 1 and 2 in each direction, so (1, 1) is filled while
  // (3, 3) keeps its starting value.
  EXPECT_EQ(s.At(1, 1), 0x00FF0000u);
  EXPECT_EQ(s.At(3, 3), 0xFFFFFFFFu) << "right and bottom edges are exclusive";

  HRGN none = nullptr;
  (void)none;
  RECT frame{0, 0, 6, 6};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  EXPECT_TRUE(FrameRect(s.dc, &frame, blue));
  // FrameRect paints a border one pixel thick just inside the rectangle: column 5 belongs to it,
  // (4, 4) does not.
  EXPECT_EQ(s.At(5, 2), 0x000000FFu);
  EXPECT_EQ(s.At(4, 4), 0xFFFFFFFFu);

  HGDIOBJ oldBrush = SelectObject(s.dc, red);
  HGDIOBJ oldPen = SelectObject(s.dc, GetStockObject(NULL_PEN));
  // The box spans pixels 3 and 4 in each direction. The null pen drops the last column and row,
  // which leaves (3, 3) alone to be filled.
  Rectangle(s.dc, 3, 3, 5, 5);
  EXPECT_EQ(s.At(3, 3), 0x00FF0000u);
  EXPECT_EQ(s.At(4, 4), 0xFFFFFFFFu) << "with the null pen the figure is one pixel smaller";
  // The brushes are put back first so that `red` is no longer selected when it is deleted.
  SelectObject(s.dc, oldBrush);
  SelectObject(s.dc, oldPen);
  DeleteObject(red);
  DeleteObject(blue);
}

// Gives each test its own visible 4 x 2 layered window at (10, 20) that has received no push yet,
// so push counts start from zero and an image found later comes from the test itself.
class LayeredTest : public ::testing::Test {
 protected:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
  void SetUp() override {
    // The headless back end has to be in place before the window exists, so that its DCs, pushes
    // and destruction are all seen by the back end the tests read from.
    gt::UseHeadless();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"GdiLayeredTest";
    // Runs again for each test and the class is not unregistered in between, so the result is not
    // checked. The ASSERT on the window handle catches a class that is really missing.
    RegisterClassExW(&wc);
    // WS_EX_LAYERED is needed from the start: PushLayered refuses a window without it.
    hwnd_ = CreateWindowExW(WS_EX_LAYERED, u"GdiLayeredTest", u"", WS_POPUP | WS_VISIBLE, 10, 20, 4, 2, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  // Destroying the window also drops its pushed image and painted surface. A test that destroys
  // the window itself must clear `hwnd_` afterwards so that the handle is not destroyed twice.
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

  // LayeredImageOf returns a copy, so `img` stays as it is whatever is pushed later; a new state
  // has to be fetched again.
  gt::LayeredImage img = gt::LayeredImageOf(hwnd_);
  ASSERT_TRUE(img.valid);
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.constantAlpha, 128);
  EXPECT_EQ(img.pixels[0], 0xFF204060u) << "top row first, whatever the source's row order";
  // 50 % overall alpha scales every premultiplied channel.
  EXPECT_EQ(img.Shown(0, 0), 0x80102030u);
  // Shown scales each byte as (c * 128 + 127) / 255, rounding down. 0x80 gives 16511 / 255 = 64
  // (0x40) and 0x40 gives 8319 / 255 = 32 (0x20). Alpha shrinks along with the colours, so the
  // pixel stays premultiplied.
  EXPECT_EQ(img.Shown(3, 1), 0x40200000u);
  // A push with a destination point also moves the window: it has to have left (10, 20) for (30,
  // 40).
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  EXPECT_EQ(wr.left, 30);
  EXPECT_EQ(wr.top, 40);

  int sw = 0, sh = 0;
  auto screenPx = gt::ComposeScreen(&sw, &sh);
  // Guards the index below: column 30 has to exist in a screen row.
  ASSERT_GT(sw, 40);
  // This is the window's top-left pixel. It was pushed at half alpha, but composing blends it over
  // the opaque desktop and writes alpha 0xFF.
  EXPECT_EQ(screenPx[static_cast<size_t>(40) * sw + 30] >> 24, 0xFFu);

  // A source area outside the bitmap is refused and leaves the last image in place.
  SIZE big{5, 2};
  EXPECT_FALSE(UpdateLayeredWindow(hwnd_, nullptr, nullptr, &big, back.dc, &src, 0, &bf, ULW_ALPHA));
  // A width of 5 exceeds the four-pixel bitmap, and that check comes before anything is moved or
  // stored, so the count stays at the one good push.
  EXPECT_EQ(gt::LayeredImageOf(hwnd_).pushes, 1);
}

TEST_F(LayeredTest, ADirtyPushTakesOnlyItsPartAndNeedsAnEarlierPushOfTheSameSize) {
  Surface back(4, 2, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) back.At(x, y) = 0xFF000000u | static_cast<uint32_t>(y * 4 + x);
  POINT dst{30, 40}, src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Right and bottom are exclusive, so this part is row 1, columns 1 and 2: two of the eight
  // pixels.
  RECT dirty{1, 1, 3, 2};
  // The record holds pointers to the locals above. Changing `bf` later therefore changes what the
  // next push sends, without building the record anew.
  UPDATELAYEREDWINDOWINFO info{sizeof info, nullptr, &dst, &size, back.dc, &src, 0, &bf, ULW_ALPHA, &dirty};
  // Nothing pushed yet: there is no rest of the window to keep.
  EXPECT_FALSE(UpdateLayeredWindowIndirect(hwnd_, &info));
  // The refused push looks the window up without inserting it, so no half-made image is left
  // behind.
  EXPECT_FALSE(gt::LayeredImageOf(hwnd_).valid);
  // A full push lays down the base image, in which each pixel holds its own index y * 4 + x.
  // Pixels that a later partial push must not touch can be recognised by that number.
  ASSERT_TRUE(UpdateLayeredWindow(hwnd_, nullptr, &dst, &size, back.dc, &src, 0, &bf, ULW_ALPHA));

  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) back.At(x, y) = 0xFF00FF00u;
  // Takes effect through the pointer in `info`. Only two pixels are copied by the next push, yet
  // the new alpha applies to the whole image.
  bf.SourceConstantAlpha = 128;
  ASSERT_TRUE(UpdateLayeredWindowIndirect(hwnd_, &info));
  gt::LayeredImage img = gt::LayeredImageOf(hwnd_);
  EXPECT_EQ(img.pushes, 2);
  EXPECT_EQ(img.constantAlpha, 128) << "the overall alpha is the whole window's";
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The source is green all over by now, so a pixel outside the part that turned green would
      // mean that too much was copied.
      const bool inside = y == 1 && (x == 1 || x == 2);
      EXPECT_EQ(img.pixels[static_cast<size_t>(y) * 4 + x],
                inside ? 0xFF00FF00u : 0xFF000000u | static_cast<uint32_t>(y * 4 + x))
          << x << "," << y;
    }
  }

  // A part reaching past the window is clipped to it.
  RECT past{-5, -5, 9, 1};
  info.prcDirty = &past;
  // Clipping (-5, -5)-(9, 1) to the 4 x 2 window leaves (0, 0)-(4, 1), the whole top row. Pixel 4
  // is the first of row 1 and keeps the value from the full push.
  ASSERT_TRUE(UpdateLayeredWindowIndirect(hwnd_, &info));
  img = gt::LayeredImageOf(hwnd_);
  EXPECT_EQ(img.pixels[0], 0xFF00FF00u);
  EXPECT_EQ(img.pixels[3], 0xFF00FF00u);
  EXPECT_EQ(img.pixels[4], 0xFF000004u);

  // Another size, a part without a source, a record of the wrong size: refused, the
  // image as it was.
  Surface bigger(5, 2, true);
  SIZE five{5, 2};
  // The 5 x 2 source really is large enough, so the refusal comes from the size differing from the
  // stored 4 x 2 image.
  UPDATELAYEREDWINDOWINFO resized{sizeof info, nullptr, &dst, &five, bigger.dc, &src, 0, &bf, ULW_ALPHA, &dirty};
  EXPECT_FALSE(UpdateLayeredWindowIndirect(hwnd_, &resized));
  UPDATELAYEREDWINDOWINFO sourceless = info;
  // The copy still carries the dirty rectangle, and a part of the window cannot be taken without a
  // source DC to read it from.
  sourceless.hdcSrc = nullptr;
  EXPECT_FALSE(UpdateLayeredWindowIndirect(hwnd_, &sourceless));
  UPDATELAYEREDWINDOWINFO shortRecord = info;
  // cbSize is compared with the exact size of the record, so even a record that is otherwise
  // complete is turned away.
  shortRecord.cbSize = sizeof info - 8;
  EXPECT_FALSE(UpdateLayeredWindowIndirect(hwnd_, &shortRecord));
  EXPECT_FALSE(UpdateLayeredWindowIndirect(hwnd_, nullptr));
  // One full push and two partial ones were accepted. The refusals around them neither count nor
  // alter the stored size.
  EXPECT_EQ(gt::LayeredImageOf(hwnd_).pushes, 3);
  EXPECT_EQ(gt::LayeredImageOf(hwnd_).width, 4);
}

TEST_F(LayeredTest, RefusedForAWindowThatIsNotLayered) {
  // Everything about the push below is valid except that this window was created without
  // WS_EX_LAYERED, which leaves the style as the reason for the refusal.
  HWND plain = CreateWindowExW(0, u"GdiLayeredTest", u"", WS_POPUP, 0, 0, 4, 2, nullptr, nullptr, nullptr, nullptr);
  Surface back(4, 2);
  POINT src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, nullptr, &size, back.dc, &src, 0, &bf, ULW_ALPHA));
  EXPECT_FALSE(gt::LayeredImageOf(plain).valid);
  DestroyWindow(plain);
  // The fixture's window is layered but was never pushed to, so a refusal for another window must
  // not give it an image.
  EXPECT_FALSE(gt::LayeredImageOf(hwnd_).valid);
}

TEST_F(LayeredTest, WhatTheWindowsOwnDeviceContextPaintedIsKeptBesideThePushedImage) {
  HDC dc = GetDC(hwnd_);
  HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  RECT r{1, 0, 3, 1};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  // Releasing deletes the DC but not the window's surface, which the back end keeps per window.
  // That is why the painting can still be read afterwards.
  ReleaseDC(hwnd_, dc);
  const gt::LayeredImage painted = gt::PaintedImageOf(hwnd_);
  ASSERT_TRUE(painted.valid);
  ASSERT_EQ(painted.width, 4);
  // The comparison masks off alpha because copying out of the surface forces it to 0xFF. The fill
  // covers row 0, columns 1 and 2; index 5 is (1, 1), which was not painted and stays black.
  EXPECT_EQ(painted.pixels[1] & 0xFFFFFFu, 0x102030u);
  EXPECT_EQ(painted.pixels[2] & 0xFFFFFFu, 0x102030u);
  EXPECT_EQ(painted.pixels[5] & 0xFFFFFFu, 0u);
  // The screen shows the pushed image, not the painting.
  EXPECT_FALSE(gt::ShownImageOf(hwnd_).valid);
}

TEST_F(LayeredTest, DestroyingTheWindowDropsItsImage) {
  Surface back(4, 2);
  POINT src{0, 0};
  SIZE size{4, 2};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd_, nullptr, nullptr, &size, back.dc, &src, 0, &bf, ULW_ALPHA));
  EXPECT_TRUE(gt::LayeredImageOf(hwnd_).valid);
  // The back end hears of the destruction and erases the pushed image, the spare buffer and the
  // painted surface together, so a later lookup finds nothing.
  DestroyWindow(hwnd_);
  EXPECT_FALSE(gt::LayeredImageOf(hwnd_).valid);
  // Keeps TearDown from destroying the same handle a second time.
  hwnd_ = nullptr;
}

}  // namespace

namespace {

TEST(Regions, CombineAndHitTest) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 15, 15);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  // The squares overlap in (5, 5)-(10, 10). That one rectangle is SIMPLEREGION, while the L-shapes
  // and the other results need several and are COMPLEXREGION. The OR case's outside point (12, 2)
  // lies within the bounding box but in neither square, so testing the box alone would fail.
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
  // AND needs both sources; a null second region gives ERROR, not an empty result.
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), ERROR);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(out);
}

TEST(Regions, ClipRegionLimitsDrawingAndIsACopy) {
  Surface s(8, 8, true);
  HRGN clip = CreateRectRgn(2, 2, 4, 4);
  EXPECT_EQ(SelectClipRgn(s.dc, clip), SIMPLEREGION);
  // Widening the caller's region after selecting it must not widen the clip, so the fill below
  // still reaches just pixels 2 and 3 in each direction.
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
  // (5, 5) is outside the clip and was missed by the earlier fill too, so it still holds its
  // starting zero.
  EXPECT_EQ(s.At(5, 5), 0u) << "blits obey the clip too";

  // A null region takes the clip away, after which the same fill reaches the far corner.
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
  // A negative height asks for the size of the characters themselves, without the line's internal
  // leading.
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  // sizeof the literal includes its terminator, so the face name arrives properly ended.
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof u"Tahoma");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(s.dc, font);
  SIZE a{}, b{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc, u"Bass", 4, &a));
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc, u"Bass boost", 10, &b));
  EXPECT_GT(a.cx, 0);
  EXPECT_LT(a.cx, b.cx);
  // Height belongs to the font and not to the string, so both extents share it and it equals the
  // tmHeight checked below.
  EXPECT_EQ(a.cy, b.cy);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(s.dc, &tm));
  EXPECT_EQ(tm.tmHeight, a.cy);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);

  // Starts as an empty rectangle at (5, 5). DT_CALCRECT widens it to the measured text and returns
  // the height without painting.
  RECT calc{5, 5, 5, 5};
  EXPECT_EQ(DrawTextW(s.dc, u"Bass", -1, &calc, DT_CALCRECT | DT_SINGLELINE), a.cy);
  EXPECT_EQ(calc.right - calc.left, a.cx);
  for (int i = 0; i < 120 * 30; ++i) EXPECT_EQ(s.bits[i], 0u) << "DT_CALCRECT draws nothing";

  // In opaque mode the background behind the glyphs would be painted as well and be counted as
  // text; in transparent mode the counted pixels are glyph pixels.
  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(255, 255, 255));
  RECT box{10, 5, 40, 25};
  // The text is much wider than the 30-pixel box and DT_NOCLIP is not given, so DrawTextW has to
  // cut it at the box edges. That is what the zero `outside` count checks.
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
  // Without a lower bound, a call that drew nothing at all would pass the clipping check.
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  SelectObject(s.dc, old);
  DeleteObject(font);
}

}  // namespace

namespace {

// Pictures of small surfaces: '.' untouched, '#' pen colour, 'o' brush colour,
// '-' background colour, '?' anything else. Rows are separated by spaces.
constexpr COLORREF kPen = RGB(0, 0, 0);
// As a COLORREF, blue sits in the high colour byte; in the surface it is 0x000000FF, the value Art
// compares with.
constexpr COLORREF kBrush = RGB(0, 0, 255);
constexpr COLORREF kBack = RGB(0, 255, 0);
// Drawing leaves alpha 0, so a value with alpha 0xFF cannot be mistaken for something painted, not
// even for white, which would be 0x00FFFFFF.
constexpr uint32_t kUntouched = 0xFFFFFFFFu;

// A top-down surface filled with a marker value, which lets a test compare a whole drawing with a
// string and so catch stray pixels as well as missing ones. The background colour is set apart
// from pen and brush so that gaps in styled lines can be recognised.
struct Canvas : Surface {
  Canvas(int w, int h) : Surface(w, h) {
    std::fill(bits, bits + w * h, kUntouched);
    SetBkColor(dc, kBack);
  }
  std::string Art() {
    std::string out;
    for (int y = 0; y < height; ++y) {
      if (y) out += ' ';
      for (int x = 0; x < width; ++x) {
        uint32_t p = At(x, y);
        // Whole pixels are compared, alpha included: black with a non-zero alpha becomes '?' and
        // not '#'.
        out += p == kUntouched ? '.' : p == 0 ? '#' : p == 0xFFu ? 'o' : p == 0xFF00u ? '-' : '?';
      }
    }
    return out;
  }
};

// Selects a pen of the given style and width and the blue brush for the life of
// the object.
struct Tools {
  Tools(HDC dc, int style, int width, bool brush = true) : dc(dc) {
    pen = CreatePen(style, width, kPen);
    // Without a brush the stock null brush is selected, and figures leave their inside untouched.
    br = brush ? CreateSolidBrush(kBrush) : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    oldPen = SelectObject(dc, pen);
    oldBrush = SelectObject(dc, br);
  }
  // Declare a `Tools` after the surface it draws on: it is then destroyed first, while the DC is
  // still alive to take the old objects back. Deleting the stock null brush is harmless because
  // stock objects ignore it.
  ~Tools() {
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(br);
  }
  HDC dc;
  HPEN pen;
  HBRUSH br;
  HGDIOBJ oldPen, oldBrush;
};

TEST(Figures, PensAndBrushesDrawTheDocumentedPixels) {
  // Figures exclude the right and bottom of their box: Rectangle(1, 1, 6, 5) covers columns 1 to 5
  // and rows 1 to 4. The three-pixel pen on (2, 2)-(6, 5) is centred on an outline in columns 2 to
  // 5 and rows 2 to 4 and adds one pixel on each side, reaching columns 1 to 6 and rows 1 to 5.
  struct Case {
    const char* what;
    int style, width;
    bool brush;
    void (*draw)(HDC);
    const char* art;  // 8 x 6
  } cases[] = {
      {"one-pixel frame round the brush", PS_SOLID, 1, true, [](HDC d) { Rectangle(d, 1, 1, 6, 5); },
       "........ .#####.. .#ooo#.. .#ooo#.. .#####.. ........"},
      {"null pen: one pixel smaller on the right and bottom", PS_NULL, 1, true,
       [](HDC d) { Rectangle(d, 1, 1, 6, 5); }, "........ .oooo... .oooo... .oooo... ........ ........"},
      {"pen width 0 is one pixel", PS_SOLID, 0, false, [](HDC d) { Rectangle(d, 1, 1, 6, 5); },
       "........ .#####.. .#...#.. .#...#.. .#####.. ........"},
      {"inside frame keeps a wide pen in the box", PS_INSIDEFRAME, 2, true, [](HDC d) { Rectangle(d, 1, 0, 7, 6); },
       ".######. .######. .##oo##. .##oo##. .######. .######."},
      {"a wide solid pen is centred on the outline", PS_SOLID, 3, true, [](HDC d) { Rectangle(d, 2, 2, 6, 5); },
       "........ .######. .######. .######. .######. .######."},
      {"corners swapped", PS_SOLID, 1, true, [](HDC d) { Rectangle(d, 6, 5, 1, 1); },
       "........ .#####.. .#ooo#.. .#ooo#.. .#####.. ........"},
      {"empty figure draws nothing", PS_SOLID, 1, true, [](HDC d) { Rectangle(d, 3, 3, 3, 5); },
       "........ ........ ........ ........ ........ ........"},
      {"ellipse", PS_SOLID, 1, true, [](HDC d) { Ellipse(d, 0, 0, 8, 6); },
       "..####.. .#oooo#. #oooooo# #oooooo# .#oooo#. ..####.."},
      {"round rectangle", PS_SOLID, 1, true, [](HDC d) { RoundRect(d, 0, 0, 8, 6, 4, 4); },
       ".######. #oooooo# #oooooo# #oooooo# #oooooo# .######."},
      {"round rectangle with square corners", PS_SOLID, 1, false, [](HDC d) { RoundRect(d, 0, 0, 8, 6, 0, 0); },
       "######## #......# #......# #......# #......# ########"},
  };
  for (const auto& c : cases) {
    // A new canvas per case, so no case sees the pixels or DC settings of the one before.
    Canvas s(8, 6);
    Tools tools(s.dc, c.style, c.width, c.brush);
    c.draw(s.dc);
    EXPECT_EQ(s.Art(), c.art) << c.what;
  }
}

TEST(Figures, StyledOutlinesFollowTheFigure) {
  // A dotted outline covers the pixels of the solid one: pen colour on the dots, and
  // the background colour (or nothing, when transparent) in the gaps.
  for (auto draw : {+[](HDC d) { Ellipse(d, 0, 0, 16, 10); }, +[](HDC d) { RoundRect(d, 0, 0, 16, 10, 6, 6); },
                    +[](HDC d) { Rectangle(d, 0, 0, 16, 10); }}) {
    // The same figure is drawn three ways on equal canvases, so one string index names the same
    // pixel in all three pictures.
    Canvas solid(16, 10), opaque(16, 10), clear(16, 10);
    {
      Tools t(solid.dc, PS_SOLID, 1);
      draw(solid.dc);
    }
    {
      Tools t(opaque.dc, PS_DOT, 1);
      draw(opaque.dc);
    }
    {
      Tools t(clear.dc, PS_DOT, 1);
      SetBkMode(clear.dc, TRANSPARENT);
      draw(clear.dc);
    }
    std::string a = solid.Art(), b = opaque.Art(), c = clear.Art();
    int dots = 0, gaps = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // The solid picture decides what is outline. There the dotted versions may differ from it,
      // but must agree with each other on which pixels are dots; elsewhere, fill and untouched
      // pixels included, all three must be identical.
      if (a[i] == '#') {
        EXPECT_TRUE(b[i] == '#' || b[i] == '-') << i;
        EXPECT_EQ(c[i], b[i] == '#' ? '#' : '.') << i;
        (b[i] == '#' ? dots : gaps)++;
      } else {
        EXPECT_EQ(b[i], a[i]) << i;
        EXPECT_EQ(c[i], a[i]) << i;
      }
    }
    // Both counts need a floor: an outline drawn fully solid, or entirely as gaps, would satisfy
    // the loop above.
    EXPECT_GT(dots, 8);
    EXPECT_GT(gaps, 8);
  }
}

TEST(Figures, PolygonFillModesAndOutline) {
  // A square drawn twice round: ALTERNATE leaves it empty, WINDING fills it.
  const POINT twice[] = {{1, 1}, {6, 1}, {6, 5}, {1, 5}, {1, 1}, {6, 1}, {6, 5}, {1, 5}};
  // Two overlapping squares drawn the same way round.
  const POINT pair[] = {{0, 0}, {5, 0}, {5, 4}, {0, 4}, {0, 0}, {3, 2}, {8, 2}, {8, 6}, {3, 6}, {3, 2}};
  // `pair` is one closed path, so it also runs from (0, 0) to (3, 2) and back again at the close;
  // the two passes cancel and leave no mark in the fill. The last case uses the first four points
  // of `twice`, which is the square traced once. Its outline reaches column 6 and row 5, where the
  // fill without a pen stops short.
  struct Case {
    const char* what;
    int mode;
    bool pen;
    const POINT* pts;
    int n;
    const char* art;
  } cases[] = {
      {"alternate, traced twice", ALTERNATE, false, twice, 8, "........ ........ ........ ........ ........ ........"},
      {"winding, traced twice", WINDING, false, twice, 8, "........ .ooooo.. .ooooo.. .ooooo.. .ooooo.. ........"},
      {"alternate, overlap is a hole", ALTERNATE, false, pair, 10,
       "ooooo... ooooo... ooo..ooo ooo..ooo ...ooooo ...ooooo"},
      {"winding, overlap is filled", WINDING, false, pair, 10,
       "ooooo... ooooo... oooooooo oooooooo ...ooooo ...ooooo"},
      {"outline covers every vertex, fill stays inside", WINDING, true, twice, 4,
       "........ .######. .#oooo#. .#oooo#. .#oooo#. .######."},
  };
  for (const auto& c : cases) {
    Canvas s(8, 6);
    Tools tools(s.dc, c.pen ? PS_SOLID : PS_NULL, 1);
    // The setter returns the previous mode, and each case has a fresh DC, so the answer is
    // ALTERNATE whatever mode is being set.
    EXPECT_EQ(SetPolyFillMode(s.dc, c.mode), ALTERNATE);
    EXPECT_EQ(GetPolyFillMode(s.dc), c.mode);
    EXPECT_TRUE(Polygon(s.dc, c.pts, c.n)) << c.what;
    EXPECT_EQ(s.Art(), c.art) << c.what;
  }
  Canvas s(8, 6);
  EXPECT_EQ(SetPolyFillMode(s.dc, 7), 0);
  EXPECT_FALSE(Polygon(s.dc, twice, 1)) << "a polygon needs two points";
  EXPECT_FALSE(Polygon(s.dc, nullptr, 4));
  EXPECT_FALSE(Polygon(nullptr, twice, 4));
}

TEST(Lines, CurrentPositionAndLastPointLeftOut) {
  Canvas s(8, 4);
  Tools tools(s.dc, PS_SOLID, 1);
  // Starts at (-1, -1) so that the (0, 0) read back is known to have been written by the call.
  POINT old{-1, -1};
  EXPECT_TRUE(MoveToEx(s.dc, 1, 1, &old));
  EXPECT_EQ(old.x, 0);
  EXPECT_EQ(old.y, 0);
  EXPECT_TRUE(LineTo(s.dc, 5, 1));
  POINT pos{};
  EXPECT_TRUE(GetCurrentPositionEx(s.dc, &pos));
  EXPECT_EQ(pos.x, 5);
  EXPECT_EQ(pos.y, 1);
  EXPECT_TRUE(LineTo(s.dc, 5, 3)) << "goes on from the current position";
  // Each line omits its end point. The first paints columns 1 to 4 of row 1; the second starts at
  // (5, 1), paints rows 1 and 2, and leaves (5, 3) empty.
  EXPECT_EQ(s.Art(), "........ .#####.. .....#.. ........");

  Canvas p(8, 4);
  Tools ptools(p.dc, PS_SOLID, 1);
  const POINT diag[] = {{0, 0}, {3, 3}, {7, 3}};
  EXPECT_TRUE(Polyline(p.dc, diag, 3));
  // The corner (3, 3) is painted because the second segment starts there; just the final point (7,
  // 3) is left out.
  EXPECT_EQ(p.Art(), "#....... .#...... ..#..... ...####.");
  EXPECT_TRUE(GetCurrentPositionEx(p.dc, &pos));
  // `pos` still held 5 from the first canvas, so a 0 here was really read from this DC.
  EXPECT_EQ(pos.x, 0) << "Polyline leaves the current position alone";
  EXPECT_FALSE(Polyline(p.dc, diag, 1));
  EXPECT_FALSE(LineTo(nullptr, 1, 1));
}

TEST(Lines, StyledAndWidePens) {
  // The line covers x = 0 to 30, since its end point 31 is left out. The pictures give the
  // patterns: a dash is 18 on and 6 off, a dot 3 and 3, a dash-dot 9, 6, 3, 6. The final 7-pixel
  // run is a dash cut short, 18 + 6 + 7 = 31.
  struct Case {
    const char* what;
    int style, width, bkMode;
    const char* art;  // 32 x 3, a line from (0, 1) to (31, 1)
  } cases[] = {
      {"dash, gaps in the background colour", PS_DASH, 1, OPAQUE,
       "................................ ##################------#######. ................................"},
      {"dash, transparent gaps", PS_DASH, 1, TRANSPARENT,
       "................................ ##################......#######. ................................"},
      {"dot", PS_DOT, 1, TRANSPARENT,
       "................................ ###...###...###...###...###...#. ................................"},
      {"dash-dot", PS_DASHDOT, 1, TRANSPARENT,
       "................................ #########......###......#######. ................................"},
      {"a styled pen wider than one pixel draws solid", PS_DASH, 3, OPAQUE,
       "################################ ################################ ################################"},
      {"null pen", PS_NULL, 1, OPAQUE,
       "................................ ................................ ................................"},
  };
  for (const auto& c : cases) {
    Canvas s(32, 3);
    Tools tools(s.dc, c.style, c.width);
    SetBkMode(s.dc, c.bkMode);
    MoveToEx(s.dc, 0, 1, nullptr);
    LineTo(s.dc, 31, 1);
    EXPECT_EQ(s.Art(), c.art) << c.what;
  }
  // A wide pen has round ends that reach past both points.
  Canvas w(9, 7);
  Tools tools(w.dc, PS_SOLID, 5);
  MoveToEx(w.dc, 3, 3, nullptr);
  LineTo(w.dc, 5, 3);
  // Width 5 reaches two pixels past the line on all sides: from (3, 3)-(5, 3) to columns 1 to 7
  // and rows 1 to 5, with the corners missing because the ends are round.
  EXPECT_EQ(w.Art(), "......... ..#####.. .#######. .#######. .#######. ..#####.. .........");
  LOGPEN lp{};
  ASSERT_EQ(GetObjectW(tools.pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_SOLID));
  EXPECT_EQ(lp.lopnWidth.x, 5);
  EXPECT_EQ(CreatePen(7, 1, 0), nullptr) << "unknown style";
  HPEN zero = CreatePen(PS_DOT, 0, RGB(1, 2, 3));
  ASSERT_EQ(GetObjectW(zero, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DOT));
  // Width 0 draws one pixel wide but is reported as the caller gave it, so the value must not be
  // normalised when the pen is created.
  EXPECT_EQ(lp.lopnWidth.x, 0) << "the width as created";
  EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
  DeleteObject(zero);
}

TEST(Figures, ViewportAndClipApply) {
  Canvas s(8, 6);
  Tools tools(s.dc, PS_SOLID, 1);
  SetViewportOrgEx(s.dc, 2, 1, nullptr);
  ExcludeClipRect(s.dc, 1, 1, 3, 2);  // logical: device (3, 2)-(5, 3)
  // The origin (2, 1) moves the box to device columns 2 to 6 and rows 1 to 4. The excluded
  // rectangle removes columns 3 and 4 of row 2, which therefore stay untouched inside the figure.
  Rectangle(s.dc, 0, 0, 5, 4);
  // Negative logical coordinates are fine here: the origin shifts these corners to device (0, 5),
  // (3, 5) and (0, 2).
  const POINT tri[] = {{-2, 4}, {1, 4}, {-2, 1}};
  Polygon(s.dc, tri, 3);
  EXPECT_EQ(s.Art(),
            "........ ..#####. #.#..o#. ###ooo#. #o#####. ####....");
}

}  // namespace

namespace {

// A region's pixels over (0, 0)-(w, h) as '#' and '.', rows separated by spaces.
std::string RegionArt(HRGN r, int w, int h) {
  std::string out;
  // Asks pixel by pixel through PtInRegion, so the picture shows which pixels are covered and not
  // how the region is split into rectangles.
  for (int y = 0; y < h; ++y) {
    if (y) out += ' ';
    for (int x = 0; x < w; ++x) out += PtInRegion(r, x, y) ? '#' : '.';
  }
  return out;
}

// Owns a region handle and converts to HRGN, so it can be passed straight to GDI calls. Handles
// taken from it, as in the case tables, are borrowed and are valid while the object lives.
struct Rgn {
  explicit Rgn(HRGN h) : h(h) {}
  Rgn(int l, int t, int r, int b) : h(CreateRectRgn(l, t, r, b)) {}
  ~Rgn() { DeleteObject(h); }
  operator HRGN() const { return h; }
  HRGN h;
};

TEST(Regions, CombineModesAreExact) {
  Rgn a(0, 0, 4, 3), b(2, 1, 6, 4), far(7, 0, 8, 1), out(0, 0, 0, 0);
  struct Case {
    const char* what;
    HRGN s1, s2;
    int mode, kind;
    const char* art;  // 8 x 4
  } cases[] = {
      {"and", a, b, RGN_AND, SIMPLEREGION, "........ ..##.... ..##.... ........"},
      {"or", a, b, RGN_OR, COMPLEXREGION, "####.... ######.. ######.. ..####.."},
      {"xor", a, b, RGN_XOR, COMPLEXREGION, "####.... ##..##.. ##..##.. ..####.."},
      {"diff", a, b, RGN_DIFF, COMPLEXREGION, "####.... ##...... ##...... ........"},
      {"copy ignores the second region", a, nullptr, RGN_COPY, SIMPLEREGION, "####.... ####.... ####.... ........"},
      {"and of disjoint regions is empty", a, far, RGN_AND, NULLREGION, "........ ........ ........ ........"},
      {"diff of a region with itself", b, b, RGN_DIFF, NULLREGION, "........ ........ ........ ........"},
      {"or of disjoint regions", a, far, RGN_OR, COMPLEXREGION, "####...# ####.... ####.... ........"},
  };
  // `out` is reused for all cases: a combine replaces its contents entirely, with nothing carried
  // over from the case before.
  for (const auto& c : cases) {
    EXPECT_EQ(CombineRgn(out, c.s1, c.s2, c.mode), c.kind) << c.what;
    EXPECT_EQ(RegionArt(out, 8, 4), c.art) << c.what;
  }
  // The destination may be one of the sources.
  Rgn acc(0, 0, 2, 2);
  // The first source is also the destination, so the result must be complete before the old
  // contents are overwritten.
  EXPECT_EQ(CombineRgn(acc, acc, b, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(RegionArt(acc, 8, 4), "##...... ######.. ..####.. ..####..");
  // Failures leave the destination as it was.
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), ERROR);
  // The valid modes run from RGN_AND (1) to RGN_COPY (5); 0 and 6 lie just outside that range.
  EXPECT_EQ(CombineRgn(out, a, b, 0), ERROR);
  EXPECT_EQ(CombineRgn(out, a, b, 6), ERROR);
  EXPECT_EQ(CombineRgn(nullptr, a, b, RGN_OR), ERROR);
  HBRUSH notARegion = CreateSolidBrush(0);
  EXPECT_EQ(CombineRgn(out, a, reinterpret_cast<HRGN>(notARegion), RGN_OR), ERROR);
  DeleteObject(notARegion);
  // This is the picture of the last table case, which shows that none of the failed calls touched
  // `out`. A case appended to the table changes what has to be expected here.
  EXPECT_EQ(RegionArt(out, 8, 4), "####...# ####.... ####.... ........");
}

TEST(Regions, QueriesAndOffsets) {
  Rgn a(0, 0, 4, 3), b(2, 1, 6, 4), same(0, 0, 4, 3), empty(5, 5, 5, 9), u(0, 0, 0, 0);
  CombineRgn(u, a, b, RGN_OR);
  EXPECT_TRUE(EqualRgn(a, same));
  EXPECT_FALSE(EqualRgn(a, u));
  // The two halves share the edge x = 2 without overlapping. Their union must collapse into one
  // rectangle to be equal to `a` and to count as SIMPLEREGION.
  Rgn pieces(0, 0, 2, 3), rest(2, 0, 4, 3), joined(0, 0, 0, 0);
  CombineRgn(joined, pieces, rest, RGN_OR);
  EXPECT_TRUE(EqualRgn(joined, a)) << "the same pixels make equal regions";
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(GetRgnBox(joined, &box), SIMPLEREGION) << "touching rectangles merge";
  EXPECT_EQ(GetRgnBox(u, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 4);
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  // `box` held a right edge of 6 from the query before, so the 0 shows that an empty region
  // rewrites the box.
  EXPECT_EQ(box.right, 0);

  // A rectangle hits when it shares at least one pixel with the region. (4, 0)-(6, 1) lies inside
  // the bounding box but in the notch right of `a`, so it misses. {6, 0, 3, 2} is read as (3,
  // 0)-(6, 2) and hits.
  struct Hit {
    RECT r;
    BOOL in;
  } hits[] = {
      {{3, 2, 5, 3}, TRUE}, {{4, 0, 6, 1}, FALSE}, {{5, 0, 4, 1}, FALSE}, {{6, 0, 3, 2}, TRUE},  // corners swapped
      {{0, 3, 2, 9}, FALSE},                                                                      // below a
  };
  for (const auto& h : hits) EXPECT_EQ(RectInRegion(u, &h.r), h.in) << h.r.left << "," << h.r.top;
  EXPECT_FALSE(RectInRegion(u, nullptr));

  EXPECT_EQ(OffsetRgn(u, 2, -1), COMPLEXREGION);
  // Moved right by 2 and up by 1: the old top row now lies at y = -1, above the picture, and old
  // rows 1 to 3 appear as rows 0 to 2.
  EXPECT_EQ(RegionArt(u, 8, 4), "..###### ..###### ....#### ........");
  EXPECT_EQ(OffsetRgn(empty, 1, 1), NULLREGION);
  EXPECT_EQ(OffsetRgn(nullptr, 1, 1), ERROR);
}

TEST(Regions, ShapedRegions) {
  const POINT tri[] = {{0, 0}, {8, 0}, {0, 4}};
  const POINT star[] = {{5, 0}, {8, 10}, {0, 4}, {10, 4}, {2, 10}};
  struct Case {
    const char* what;
    HRGN r;
    const char* art;  // 8 x 6
  } cases[] = {
      {"ellipse", CreateEllipticRgn(0, 0, 8, 6), "..####.. .######. ######## ######## .######. ..####.."},
      {"ellipse, corners swapped", CreateEllipticRgn(8, 6, 0, 0), "..####.. .######. ######## ######## .######. ..####.."},
      {"round rectangle", CreateRoundRectRgn(0, 0, 8, 6, 4, 4), ".######. ######## ######## ######## ######## .######."},
      {"triangle", CreatePolygonRgn(tri, 3, ALTERNATE), "#######. #####... ###..... #....... ........ ........"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.r, nullptr) << c.what;
    EXPECT_EQ(RegionArt(c.r, 8, 6), c.art) << c.what;
    // The regions were created in the table as raw handles, so the loop has to delete each one
    // after use.
    DeleteObject(c.r);
  }
  // A five-pointed star: the pentagon in the middle is inside only by the winding rule.
  Rgn alternate(CreatePolygonRgn(star, 5, ALTERNATE)), winding(CreatePolygonRgn(star, 5, WINDING));
  // The path winds round the middle twice. Twice is even, so ALTERNATE leaves a hole there, while
  // WINDING counts any non-zero number as inside.
  EXPECT_EQ(RegionArt(alternate, 10, 10),
            ".......... .......... ....##.... ....##.... .###..###. ..#....#.. .......... ...####... ..##..##.. "
            "..#....#..");
  EXPECT_EQ(RegionArt(winding, 10, 10),
            ".......... .......... ....##.... ....##.... .########. ..######.. ...####... ...####... ..##..##.. "
            "..#....#..");
  EXPECT_EQ(CreatePolygonRgn(tri, 3, 0), nullptr) << "unknown fill mode";
  EXPECT_EQ(CreatePolygonRgn(tri, 1, ALTERNATE), nullptr);
  // The width of this ellipse, 4,000,000,000, does not fit a signed 32-bit integer, so the bounds
  // have to be limited before sizes are computed from them.
  Rgn huge(CreateEllipticRgn(-2000000000, -2000000000, 2000000000, 2000000000));
  EXPECT_TRUE(PtInRegion(huge, 0, 0)) << "wild coordinates are cut, not allocated";
}

TEST(Regions, FillAndFrame) {
  Canvas s(8, 6);
  HBRUSH brush = CreateSolidBrush(kBrush);
  HBRUSH pen = CreateSolidBrush(kPen);
  Rgn a(0, 0, 5, 4), b(3, 2, 8, 6), u(0, 0, 0, 0);
  CombineRgn(u, a, b, RGN_OR);
  EXPECT_TRUE(FillRgn(s.dc, u, brush));
  // The frame goes on after the fill because it is painted inside the region's edge, over brush
  // pixels. It follows the outline of the union, with no line where the two rectangles overlap.
  EXPECT_TRUE(FrameRgn(s.dc, u, pen, 1, 1));
  EXPECT_EQ(s.Art(), "#####... #ooo#... #oooo### ###oooo# ...#ooo# ...#####");
  Canvas t(8, 6);
  SetViewportOrgEx(t.dc, 1, 1, nullptr);  // regions are painted in logical units
  EXPECT_TRUE(FrameRgn(t.dc, a, pen, 2, 1));
  // The frame is two pixels wide on the vertical sides and one high on the horizontal ones. The
  // region covers columns 1 to 5, so column 3 in rows 2 and 3 is all that stays free.
  EXPECT_EQ(t.Art(), "........ .#####.. .##.##.. .##.##.. .#####.. ........");
  EXPECT_FALSE(FrameRgn(t.dc, a, pen, 0, 1));
  EXPECT_FALSE(FillRgn(t.dc, nullptr, brush));
  EXPECT_FALSE(FillRgn(t.dc, a, nullptr));
  EXPECT_FALSE(FillRgn(nullptr, a, brush));
  DeleteObject(brush);
  DeleteObject(pen);
}

TEST(Regions, ClipModes) {
  // Without a clip, the starting point is the whole surface: AND then yields the region itself,
  // and DIFF the surface with a hole. One picture per case serves two checks, the region read back
  // and the pixels a fill reaches.
  struct Case {
    const char* what;
    bool startClipped;  // start from the clip (0, 0)-(4, 4), else from no clip
    int mode, kind;
    const char* art;  // what a fill of the whole 8 x 4 surface then reaches
  } cases[] = {
      {"and, no clip yet", false, RGN_AND, SIMPLEREGION, "........ ..####.. ..####.. ........"},
      {"and", true, RGN_AND, SIMPLEREGION, "........ ..##.... ..##.... ........"},
      {"or", true, RGN_OR, COMPLEXREGION, "####.... ######.. ######.. ####...."},
      {"xor", true, RGN_XOR, COMPLEXREGION, "####.... ##..##.. ##..##.. ####...."},
      {"diff", true, RGN_DIFF, COMPLEXREGION, "####.... ##...... ##...... ####...."},
      {"diff, no clip yet: the surface minus the region", false, RGN_DIFF, COMPLEXREGION,
       "######## ##....## ##....## ########"},
      {"copy", true, RGN_COPY, SIMPLEREGION, "........ ..####.. ..####.. ........"},
  };
  Rgn start(0, 0, 4, 4), with(2, 1, 6, 3);
  for (const auto& c : cases) {
    Canvas s(8, 4);
    if (c.startClipped) SelectClipRgn(s.dc, start);
    EXPECT_EQ(ExtSelectClipRgn(s.dc, with, c.mode), c.kind) << c.what;
    Rgn got(0, 0, 0, 0);
    // Copies the clip into an existing region and returns 1. `got` has to be a valid region
    // beforehand, which is why it is created empty.
    EXPECT_EQ(GetClipRgn(s.dc, got), 1) << c.what;
    EXPECT_EQ(RegionArt(got, 8, 4), c.art) << c.what;
    HBRUSH br = CreateSolidBrush(kPen);
    RECT all{0, 0, 8, 4};
    FillRect(s.dc, &all, br);
    DeleteObject(br);
    std::string painted = s.Art();
    EXPECT_EQ(painted, c.art) << c.what;
  }
  Canvas s(8, 4);
  // A recognisable single pixel, so the check after the next call can show that the region was not
  // written when there is no clip to copy.
  Rgn got(1, 1, 2, 2);
  EXPECT_EQ(GetClipRgn(s.dc, got), 0) << "no clip region";
  EXPECT_EQ(RegionArt(got, 3, 3), "... .#. ...") << "the region is left alone";
  EXPECT_EQ(ExtSelectClipRgn(s.dc, nullptr, RGN_AND), ERROR) << "only RGN_COPY takes no region";
  EXPECT_EQ(ExtSelectClipRgn(s.dc, with, 9), ERROR);
  // The two failed calls above left the DC without a clip, so this intersection starts from the
  // full surface and gives a plain 4 x 4 square.
  EXPECT_EQ(IntersectClipRect(s.dc, 0, 0, 4, 4), SIMPLEREGION);
  EXPECT_EQ(ExcludeClipRect(s.dc, 1, 1, 3, 3), COMPLEXREGION);
  EXPECT_EQ(GetClipRgn(s.dc, got), 1);
  EXPECT_EQ(RegionArt(got, 8, 4), "####.... #..#.... #..#.... ####....");
  EXPECT_EQ(ExcludeClipRect(s.dc, 0, 0, 8, 8), NULLREGION);
  RECT box{};
  // A clip that excludes everything is still a clip: it is empty and blocks all drawing, unlike
  // having none, which allows it everywhere.
  EXPECT_EQ(GetClipBox(s.dc, &box), NULLREGION);
  EXPECT_EQ(ExtSelectClipRgn(s.dc, nullptr, RGN_COPY), SIMPLEREGION) << "removes the clip";
  EXPECT_EQ(GetClipRgn(s.dc, got), 0);
  // Three answers to keep apart: 1 for a clip that was copied, 0 for no clip, -1 for an error such
  // as a null DC.
  EXPECT_EQ(GetClipRgn(nullptr, got), -1);
  // For a region the return value is its kind and not the previous object, so it must not be
  // selected back later as other objects are.
  EXPECT_EQ(SelectObject(s.dc, with), reinterpret_cast<HGDIOBJ>(SIMPLEREGION)) << "selecting a region clips";
  EXPECT_EQ(GetClipRgn(s.dc, got), 1);
  EXPECT_TRUE(EqualRgn(got, with));
}

}  // namespace
