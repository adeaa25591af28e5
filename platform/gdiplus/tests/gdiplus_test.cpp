// GDI+ bitmaps and graphics on bitmaps and DCs: pixel formats, caller memory, fills,
// colour matrices, transforms, gradients and paths, saved states and the layered push,
// checked against expected pixels with a small per-channel tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "gdiplus_testing.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/image_draw_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;
using gdiplus_testing::GdiplusTest;
using gdiplus_testing::Near;

namespace {

namespace gt = platform::win32::gdi::test;

// Drives the flat GDI+ calls on bitmaps a few pixels wide and compares the words read back with
// values worked out by hand. The first test starts and shuts down the library itself, because it
// checks what happens before startup; the others take a started library from their fixture. A
// typical test makes a bitmap or DC, gets a graphics on it, draws, and reads pixels through the
// bitmap, the DIB's memory or the layered window. Blended results go through Near, since rounding
// may move a channel, while untouched or opaque pixels are mostly compared exactly. The graphics
// is deleted before the bitmap or DC it draws on.
TEST(GdiplusStartupTest, CallsNeedAStartedLibrary) {
  // The pointer starts as a non-null dummy, so the null check after the call proves that a failed
  // create clears its output.
  GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &b), GdiplusNotInitialized);
  EXPECT_EQ(b, nullptr);
  ULONG_PTR token = 0;
  GdiplusStartupInput bad;
  bad.GdiplusVersion = 3;
  EXPECT_EQ(GdiplusStartup(&token, &bad, nullptr), UnsupportedGdiplusVersion);
  GdiplusStartupInput in;
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  // The same call that was refused above now succeeds, so startup is the one thing that changed
  // between them.
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
  GdipDisposeImage(b);
  GdiplusShutdown(token);
}

// Straight and premultiplied bitmaps are tested side by side. In the premultiplied one a pixel is
// the stored word: 0x80800000 is red at half alpha, its red channel already scaled down to 0x80.
TEST_F(GdiplusTest, PixelAccessFollowsTheDeclaredFormat) {
  GpBitmap* argb = nullptr;
  GpBitmap* pargb = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 0, PixelFormat32bppARGB, nullptr, &argb), Ok);
  ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 0, PixelFormat32bppPARGB, nullptr, &pargb), Ok);
  EXPECT_EQ(Pixel(argb, 2, 1), 0u) << "new bitmaps are transparent black";
  EXPECT_EQ(GdipBitmapSetPixel(argb, 2, 1, 0x80FF4000u), Ok);
  EXPECT_TRUE(Near(Pixel(argb, 2, 1), 0x80FF4000u));
  EXPECT_EQ(GdipBitmapSetPixel(pargb, 0, 0, 0x80800000u), Ok);
  EXPECT_EQ(Pixel(pargb, 0, 0), 0x80800000u);
  UINT w = 0, h = 0;
  PixelFormat f = 0;
  GdipGetImageWidth(argb, &w);
  GdipGetImageHeight(argb, &h);
  GdipGetImagePixelFormat(pargb, &f);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(f, PixelFormat32bppPARGB);
  ARGB c;
  // Valid columns of a bitmap three wide are 0 to 2, so x = 3 is the first one past the edge. The
  // call fails, and c is never read.
  EXPECT_EQ(GdipBitmapGetPixel(argb, 3, 0, &c), InvalidParameter);
  EXPECT_EQ(GdipBitmapSetPixel(argb, 0, -1, 0), InvalidParameter);
  GpBitmap* none = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 0, PixelFormat32bppARGB, nullptr, &none), InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, 0x00021808 /* 24 bpp */, nullptr, &none), InvalidParameter);
  GdipDisposeImage(argb);
  GdipDisposeImage(pargb);
}

// For each format the test goes both ways over one block of memory: the caller writes and GDI+
// reads, then GDI+ draws and the caller reads. Coordinates count from the top row in either memory
// layout.
TEST_F(GdiplusTest, BitmapsOnCallerMemoryShareItBothWays) {
  // Rows of five words for four pixels; the fifth of each row must never be touched.
  constexpr int kW = 4, kH = 3, kStride = 5 * 4;
  struct Case {
    const char* what;
    PixelFormat format;
    bool bottomUp;  // scan0 at the last row in memory, negative stride
    // The fill is red at alpha 0x80. Premultiplied storage scales red to 0x80, straight storage
    // keeps 0xFF, and the format without alpha keeps full red and reads as opaque.
    uint32_t translucent;  // what a translucent red is in this format
  } cases[] = {{"premultiplied rows going down", PixelFormat32bppPARGB, false, 0x80800000u},
               {"premultiplied rows going up", PixelFormat32bppPARGB, true, 0x80800000u},
               {"straight alpha", PixelFormat32bppARGB, false, 0x80FF0000u},
               {"no alpha", PixelFormat32bppRGB, true, 0xFFFF0000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting colour is opaque, so its word is the same in straight, premultiplied and
    // alpha-less formats and one expected value serves every case.
    std::vector<uint32_t> memory(5 * kH, 0xFF102030u);
    // Words 4, 9 and 14 are the padding. They hold a marker that is checked after the drawing, so
    // a row written one pixel too wide shows up.
    for (int y = 0; y < kH; ++y) memory[static_cast<size_t>(y) * 5 + 4] = 0xDEADBEEFu;
    BYTE* base = reinterpret_cast<BYTE*>(memory.data());
    // Going up, scan0 is byte 2 * 20 = 40, the start of the last row in memory, and the negative
    // stride leads back towards the base.
    BYTE* scan0 = c.bottomUp ? base + (kH - 1) * kStride : base;
    // Finds a pixel's word without asking GDI+. For (1, 2) going down the offset is 40 + 4, which
    // is word 11; going up it is 40 - 40 + 4, which is word 1.
    auto at = [&](int x, int y) -> uint32_t& {
      return *reinterpret_cast<uint32_t*>(scan0 + (c.bottomUp ? -y : y) * kStride + x * 4);
    };
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, c.bottomUp ? -kStride : kStride, c.format, scan0, &b), Ok);
    EXPECT_EQ(Pixel(b, 0, 0), 0xFF102030u);

    // The caller's write is what GDI+ reads next, by pixel and when drawing it.
    at(1, 2) = 0xFF00FF00u;
    EXPECT_EQ(Pixel(b, 1, 2), 0xFF00FF00u);
    GpBitmap* copy = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &copy), Ok);
    GpGraphics* onCopy = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(copy, &onCopy), Ok);
    ASSERT_EQ(GdipDrawImageI(onCopy, b, 0, 0), Ok);
    EXPECT_EQ(Pixel(copy, 1, 2), 0xFF00FF00u);
    GdipDeleteGraphics(onCopy);
    GdipDisposeImage(copy);

    // Drawing lands in the caller's memory, in the bitmap's format, and nowhere else.
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(b, &g), Ok);
    GpSolidFill* fill = nullptr;
    GdipCreateSolidFill(0x80FF0000u, &fill);
    // Source copy replaces the pixel instead of blending it over the opaque background. With
    // blending the result would be opaque and could not show how each format stores a translucent
    // colour.
    GdipSetCompositingMode(g, CompositingModeSourceCopy);
    ASSERT_EQ(GdipFillRectangleI(g, fill, 2, 0, 1, 1), Ok);
    EXPECT_TRUE(Near(at(2, 0), c.translucent));
    EXPECT_EQ(at(0, 0), 0xFF102030u) << "pixels not drawn keep the caller's values";
    EXPECT_EQ(at(1, 2), 0xFF00FF00u);
    // The value is read back for the straight format alone. As a premultiplied word 0x40FFFFFF
    // would be out of range, because its colour channels exceed its alpha. In the other formats
    // the call still has to succeed and leave the padding as it was.
    ASSERT_EQ(GdipBitmapSetPixel(b, 3, 1, 0x40FFFFFFu), Ok);
    if (c.format == PixelFormat32bppARGB) {
      EXPECT_EQ(at(3, 1), 0x40FFFFFFu) << "the colour as given";
    }
    for (int y = 0; y < kH; ++y) EXPECT_EQ(memory[static_cast<size_t>(y) * 5 + 4], 0xDEADBEEFu) << "row padding";
    GdipDeleteBrush(fill);
    GdipDeleteGraphics(g);
    GdipDisposeImage(b);
  }
  // Two pixels need 8 bytes, so a stride of 10 is wide enough and the buffer is large enough. What
  // remains wrong is that 10 is not a multiple of four.
  std::vector<uint32_t> memory(16);
  GpBitmap* b = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 10, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory.data()), &b),
            InvalidParameter)
      << "rows start on four-byte bounds";
}

// The DIB section's bits are read directly, so the test sees what GDI+ stored and not what a GDI+
// read would make of it.
TEST_F(GdiplusTest, FillsBlendPremultipliedIntoBottomUpDibs) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // A positive height makes the DIB bottom-up: row y of the picture starts at word (3 - y) * 4.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(dc, dib);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0x80FF0000u, &red);
  // The DIB starts out zeroed, so blending over it leaves the source itself in premultiplied form:
  // alpha 0x80 and red 0xFF * 0x80 / 0xFF = 0x80.
  ASSERT_EQ(GdipFillRectangleI(g, red, 0, 0, 2, 1), Ok);
  // The top row of a bottom-up DIB is the last row in memory.
  EXPECT_TRUE(Near(bits[3 * 4 + 0], 0x80800000u));
  EXPECT_TRUE(Near(bits[3 * 4 + 1], 0x80800000u));
  EXPECT_EQ(bits[3 * 4 + 2], 0u);
  EXPECT_EQ(bits[0], 0u);
  // GDI and GDI+ take turns on the same pixels.
  RECT r{0, 3, 1, 4};
  // The rectangle covers the pixel at (0, 3), the bottom-left one, which is word 0 in memory.
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &r, blue);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFFu, &white);
  GdipFillRectangleI(g, white, 3, 3, 1, 1);
  // GDI's FillRect leaves the alpha byte at zero, while the opaque GDI+ fill beside it writes
  // 0xFF. Code that mixes the two on one DIB has to expect this difference.
  EXPECT_EQ(bits[0], 0x000000FFu);
  EXPECT_EQ(bits[3], 0xFFFFFFFFu);
  GdipDeleteBrush(red);
  GdipDeleteBrush(white);
  GdipDeleteGraphics(g);
  DeleteObject(blue);
  // The DIB has to leave the DC before it is deleted, since GDI does not delete a bitmap that is
  // still selected.
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
}

TEST_F(GdiplusTest, HbitmapFromBitmapHoldsPremultipliedPixels) {
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
  GdipBitmapSetPixel(b, 0, 0, 0x80FF0000u);
  GdipBitmapSetPixel(b, 1, 0, 0xFF00FF00u);
  HBITMAP h = nullptr;
  ASSERT_EQ(GdipCreateHBITMAPFromBitmap(b, &h, 0), Ok);
  DIBSECTION ds{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns the
  // smaller BITMAP size. The equality therefore also shows that bmBits can be read.
  ASSERT_EQ(GetObjectW(h, sizeof ds, &ds), static_cast<int>(sizeof ds));
  // The bitmap is one row high, so the indices hold whether the DIB is top-down or bottom-up.
  const uint32_t* px = static_cast<const uint32_t*>(ds.dsBm.bmBits);
  EXPECT_TRUE(Near(px[0], 0x80800000u));
  EXPECT_EQ(px[1], 0xFF00FF00u);
  // The HBITMAP belongs to the caller and is deleted apart from the GDI+ bitmap it was made from.
  DeleteObject(h);
  GdipDisposeImage(b);
}

// Each matrix is applied to one opaque and one translucent source pixel. The canvas is
// premultiplied, so the expected words carry the new alpha in their colour channels too.
TEST_F(GdiplusTest, ColourMatricesScaleAlphaAndMakeGrey) {
  WritePng("c.png", {0xFFFF0000u, 0x80FFFFFFu}, 2, 1);
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\c.png", &img), Ok);
  GpBitmap* canvas = nullptr;
  GdipCreateBitmapFromScan0(8, 1, 0, PixelFormat32bppPARGB, nullptr, &canvas);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(canvas, &g);
  // Nearest neighbour keeps the two source pixels from mixing, so each destination pixel depends
  // on one source colour.
  GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);

  ColorMatrix alpha{};
  for (int i = 0; i < 5; ++i) alpha.m[i][i] = 1;
  // An identity matrix with alpha halved: opaque red becomes alpha 0x80 with red premultiplied to
  // 0x80, and white at 0x80 falls to 0x40 in every channel.
  alpha.m[3][3] = 0.5f;
  ColorMatrix grey{};
  // The first index of m is the input channel and the second the output, so the loop variable
  // picks the output. Red gives 0.299 * 255 = 76 = 0x4C in all three. The weights add up to 1, so
  // white stays white.
  for (int row = 0; row < 3; ++row) {
    grey.m[0][row] = 0.299f;
    grey.m[1][row] = 0.587f;
    grey.m[2][row] = 0.114f;
  }
  // Alpha has to pass through unchanged. With a zero here the grey pixels would come out fully
  // transparent.
  grey.m[3][3] = 1;
  grey.m[4][4] = 1;
  struct Case {
    const ColorMatrix* m;
    // The left edge of the destination. The cases draw at 0 and 4, two pixels wide, so they do not
    // overlap on the shared canvas.
    int x;
    uint32_t red, white;  // premultiplied results for the two source pixels
  } cases[] = {{&alpha, 0, 0x80800000u, 0x40404040u}, {&grey, 4, 0xFF4C4C4Cu, 0x80808080u}};
  for (const auto& c : cases) {
    GpImageAttributes* ia = nullptr;
    ASSERT_EQ(GdipCreateImageAttributes(&ia), Ok);
    ASSERT_EQ(GdipSetImageAttributesColorMatrix(ia, ColorAdjustTypeBitmap, TRUE, c.m, nullptr, ColorMatrixFlagsDefault),
              Ok);
    ASSERT_EQ(GdipDrawImageRectRectI(g, img, c.x, 0, 2, 1, 0, 0, 2, 1, UnitPixel, ia, nullptr, nullptr), Ok);
    EXPECT_TRUE(Near(Pixel(canvas, c.x, 0), c.red)) << c.x;
    EXPECT_TRUE(Near(Pixel(canvas, c.x + 1, 0), c.white)) << c.x;
    GdipDisposeImageAttributes(ia);
  }
  GpImageAttributes* ia = nullptr;
  GdipCreateImageAttributes(&ia);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(ia, ColorAdjustTypeBitmap, TRUE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  GdipDisposeImageAttributes(ia);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  GdipDisposeImage(img);
}

TEST_F(GdiplusTest, WorldTransformsRotateShearAndCompose) {
  WritePng("r.png", {0xFFFF0000u, 0xFF00FF00u}, 2, 1);
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\r.png", &img), Ok);
  GpBitmap* canvas = nullptr;
  GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppPARGB, nullptr, &canvas);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(canvas, &g);
  GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);

  // Rotate a quarter turn clockwise, then move right: (x, y) -> (4 - y, x).
  GdipRotateWorldTransform(g, 90, MatrixOrderPrepend);
  // Append applies the move after the rotation. The turn alone sends (x, y) to (-y, x), left of
  // the canvas, and adding 4 brings the image into column 3, red in row 0 and green in row 1.
  // Prepended, the move would be rotated as well and go downwards.
  GdipTranslateWorldTransform(g, 4, 0, MatrixOrderAppend);
  ASSERT_EQ(GdipDrawImageRectI(g, img, 0, 0, 2, 1), Ok);
  EXPECT_EQ(Pixel(canvas, 3, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 3, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0u);
  GpMatrix* m = nullptr;
  GdipCreateMatrix(&m);
  GdipGetWorldTransform(g, m);
  REAL e[6];
  GdipGetMatrixElements(m, e);
  // The elements come as m11, m12, m21, m22, dx, dy, so index 1 is the sine of the quarter turn
  // and index 4 the horizontal move.
  EXPECT_NEAR(e[1], 1.0f, 1e-5);  // m12
  EXPECT_NEAR(e[4], 4.0f, 1e-5);  // dx
  GdipDeleteMatrix(m);

  // A shear (x' = x + y) moves the second row one pixel right.
  GdipGraphicsClear(g, 0);
  GpMatrix* shear = nullptr;
  // With m21 = 1, x' = x * m11 + y * m21 becomes x + y. Setting this matrix replaces the rotation
  // and does not add to it.
  GdipCreateMatrix2(1, 0, 1, 1, 0, 0, &shear);
  ASSERT_EQ(GdipSetWorldTransform(g, shear), Ok);
  // Takes the red source pixel alone and stretches it to one column of two rows. The centre of
  // pixel (1, 1) maps back to x = 1.5 - 1.5 = 0, the rectangle's left edge, which counts as
  // inside; that of (0, 1) maps to -1 and stays empty.
  GdipDrawImageRectRectI(g, img, 0, 0, 1, 2, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 0, 1), 0u);
  GdipDeleteMatrix(shear);
  GpMatrix* flat = nullptr;
  // The determinant is 1 * 0 - 0 * 1 = 0: every point lands on one line, so device points cannot
  // be mapped back.
  GdipCreateMatrix2(1, 0, 1, 0, 0, 0, &flat);
  EXPECT_EQ(GdipSetWorldTransform(g, flat), InvalidParameter) << "a matrix without an inverse";
  GdipDeleteMatrix(flat);

  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  GdipDisposeImage(img);
}

TEST_F(GdiplusTest, GradientsPathsAndPathClips) {
  GpBitmap* canvas = nullptr;
  GdipCreateBitmapFromScan0(20, 20, 0, PixelFormat32bppPARGB, nullptr, &canvas);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(canvas, &g);

  // A horizontal gradient over 10 pixels, tiled: it starts again at x = 10.
  GpLineGradient* grad = nullptr;
  RectF band{0, 0, 10, 20};
  ASSERT_EQ(GdipCreateLineBrushFromRect(&band, 0xFFFF0000u, 0xFF0000FFu, LinearGradientModeHorizontal, WrapModeTile,
                                        &grad),
            Ok);
  ASSERT_EQ(GdipFillRectangleI(g, grad, 0, 0, 20, 20), Ok);
  // Colours are taken at pixel centres. Pixel 0 lies at 0.5 / 10 = 5 %, so red is 0.95 * 255 = 242
  // = 0xF2 and blue 13 = 0x0D. One pixel along the band changes a channel by about 25, so a
  // tolerance of 12 still catches a shift by a whole pixel.
  EXPECT_TRUE(Near(Pixel(canvas, 0, 5), 0xFFF20000u | 0x0Du, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 9, 5), 0xFF0D00F2u, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 5, 5), 0xFF730089u, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 10, 5), Pixel(canvas, 0, 5), 1)) << "tiled";
  GdipDeleteBrush(grad);
  GpPointF same{3, 3};
  // Two equal points give the gradient no direction. The test asks for a failure but leaves open
  // which status it is.
  EXPECT_NE(GdipCreateLineBrush(&same, &same, 0, 0, WrapModeTile, &grad), Ok);

  // A circle clip: filling everything paints only inside it.
  GdipGraphicsClear(g, 0);
  GpPath* circle = nullptr;
  GdipCreatePath(FillModeAlternate, &circle);
  GdipAddPathEllipseI(circle, 0, 0, 20, 20);
  ASSERT_EQ(GdipSetClipPath(g, circle, CombineModeReplace), Ok);
  GpSolidFill* green = nullptr;
  GdipCreateSolidFill(0xFF00FF00u, &green);
  GdipFillRectangleI(g, green, 0, 0, 20, 20);
  EXPECT_EQ(Pixel(canvas, 10, 10), 0xFF00FF00u);
  // The circle touches the top edge here and covers about 98 % of this pixel. Full alpha shows
  // that the clip's edge is hard and not blended by coverage.
  EXPECT_EQ(Pixel(canvas, 10, 0) >> 24, 0xFFu);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0u);
  EXPECT_EQ(Pixel(canvas, 19, 19), 0u);
  GdipResetClip(g);
  // The corner lay outside the circle, so painting it now proves that the clip is gone.
  GdipFillRectangleI(g, green, 0, 0, 1, 1);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFF00FF00u);

  // A filled triangle and a stroked line.
  GdipGraphicsClear(g, 0);
  GpPath* tri = nullptr;
  GdipCreatePath(FillModeAlternate, &tri);
  GpPoint pts[] = {{0, 0}, {20, 0}, {0, 20}};
  ASSERT_EQ(GdipAddPathPolygonI(tri, pts, 3), Ok);
  GdipFillPath(g, green, tri);
  // The long side runs along x + y = 20, which puts (2, 2) well inside and (18, 18) well outside.
  EXPECT_EQ(Pixel(canvas, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(Pixel(canvas, 18, 18), 0u);
  GpPath* line = nullptr;
  GdipCreatePath(FillModeAlternate, &line);
  GdipAddPathLineI(line, 0, 15, 20, 15);
  GpPen* pen = nullptr;
  // A pen two pixels wide centred on y = 15 covers rows 14 and 15. Column 17 is read because it
  // lies right of the triangle in those rows, so the green fill cannot affect the result.
  GdipCreatePen1(0xFFFF0000u, 2, UnitPixel, &pen);
  GdipDrawPath(g, pen, line);
  EXPECT_EQ(Pixel(canvas, 17, 14), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 17, 12), 0u);
  // Two points do not make a polygon; three are the least it takes.
  EXPECT_EQ(GdipAddPathPolygonI(tri, pts, 2), InvalidParameter);

  GdipDeletePen(pen);
  GdipDeletePath(line);
  GdipDeletePath(tri);
  GdipDeletePath(circle);
  GdipDeleteBrush(green);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
}

TEST_F(GdiplusTest, SaveAndRestoreBringBackTransformAndClip) {
  GpBitmap* canvas = nullptr;
  GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppPARGB, nullptr, &canvas);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(canvas, &g);
  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0xFFFF0000u, &red);
  GraphicsState s = 0;
  ASSERT_EQ(GdipSaveGraphics(g, &s), Ok);
  // The clip is set while the transform is still the identity, so it covers device pixel (0, 0).
  // The translation that follows does not move it.
  GdipSetClipRectI(g, 0, 0, 1, 1, CombineModeReplace);
  GdipTranslateWorldTransform(g, 2, 2, MatrixOrderPrepend);
  GraphicsState inner = 0;
  GdipSaveGraphics(g, &inner);
  // Moved by (2, 2), this rectangle covers the whole 4 x 4 canvas, so the clip alone decides what
  // is painted.
  GdipFillRectangleI(g, red, -2, -2, 4, 4);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 1, 1), 0u) << "clipped";
  ASSERT_EQ(GdipRestoreGraphics(g, s), Ok);  // drops the inner state too
  // A leftover translation would put this square at (5, 5), off the canvas, and a leftover clip
  // would cut it away, so one pixel checks both.
  GdipFillRectangleI(g, red, 3, 3, 1, 1);
  EXPECT_EQ(Pixel(canvas, 3, 3), 0xFFFF0000u) << "no clip, no translation";
  // The inner state went away with the outer restore, yet asking for it again still reports Ok and
  // not an error.
  EXPECT_EQ(GdipRestoreGraphics(g, inner), Ok);
  GdipDeleteBrush(red);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
}

// The whole path of a skinned window: GDI+ draws a PNG into the back buffer, which
// is pushed with 50 % overall alpha and read back as the screen shows it.
class LayeredPush : public GdiplusTest {
 protected:
  // Default handling is enough, because the window's content comes from UpdateLayeredWindow and
  // not from painting.
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
};

TEST_F(LayeredPush, HalfAlphaPushReadsBackPremultiplied) {
  gt::UseHeadless();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"GdiplusLayered";
  RegisterClassExW(&wc);
  // WS_EX_LAYERED is required: UpdateLayeredWindow fails on a window without it.
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, u"GdiplusLayered", u"", WS_POPUP | WS_VISIBLE, 0, 0, 4, 4, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  WritePng("skin.png", {0xFFFF8000u, 0x80FFFFFFu}, 2, 1);
  GpBitmap* skin = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\skin.png", &skin), Ok);

  HDC screen = GetDC(nullptr);
  HDC back = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(back, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(back, dib);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(back, &g), Ok);
  GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
  // The 2 x 1 skin is stretched to 4 x 4, so columns 0 and 1 are opaque orange and columns 2 and 3
  // half-transparent white. The rows are alike, so the bottom-up order of the DIB does not affect
  // the checks.
  ASSERT_EQ(GdipDrawImageRectRectI(g, skin, 0, 0, 4, 4, 0, 0, 2, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  // Deleting the graphics ends its drawing before the window reads the back buffer through the DC.
  GdipDeleteGraphics(g);

  POINT dst{100, 50}, src{0, 0};
  SIZE size{4, 4};
  // Integer division: 50 * 255 / 100 = 12750 / 100 = 127, not 128.
  BYTE alpha = (100 - 50) * 255 / 100;
  // AC_SRC_ALPHA declares the source pixels premultiplied. Their own alpha and the overall alpha
  // then both apply.
  BLENDFUNCTION bf{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, screen, &dst, &size, back, &src, 0, &bf, ULW_ALPHA));
  ReleaseDC(nullptr, screen);

  gt::LayeredImage img = gt::LayeredImageOf(hwnd);
  ASSERT_TRUE(img.valid);
  EXPECT_EQ(img.constantAlpha, 127);
  // The pushed pixels are kept without the overall alpha. Shown applies it: 0xFF * 127 / 255 =
  // 0x7F, green 0x80 becomes 0x40, and the translucent white drops from 0x80 to 0x40.
  EXPECT_EQ(img.pixels[0], 0xFFFF8000u);
  EXPECT_TRUE(Near(img.pixels[3 * 4 + 3], 0x80808080u));
  EXPECT_TRUE(Near(img.Shown(0, 0), 0x7F7F4000u));
  EXPECT_TRUE(Near(img.Shown(3, 3), 0x40404040u));

  SelectObject(back, old);
  DeleteObject(dib);
  DeleteDC(back);
  GdipDisposeImage(skin);
  DestroyWindow(hwnd);
}

TEST_F(GdiplusTest, LockBitsReadsAndWritesInTheAskedFormat) {
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 3, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
  ASSERT_EQ(GdipBitmapSetPixel(b, 2, 1, 0x80FF0000u), Ok);
  // The locked area starts at (1, 1), so bitmap pixel (2, 1) is word 1 of the first locked row.
  Rect r{1, 1, 2, 2};
  BitmapData d{};
  ASSERT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_TRUE(Near(static_cast<uint32_t*>(d.Scan0)[1], 0x80800000u));
  BitmapData again{};
  // A null rectangle asks for the whole bitmap. The refusal comes from the lock still held, since
  // one bitmap takes one lock at a time.
  EXPECT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again), WrongState)
      << "already locked";
  ASSERT_EQ(GdipBitmapUnlockBits(b, &d), Ok);
  EXPECT_EQ(GdipBitmapUnlockBits(b, &d), WrongState) << "unlocked already";
  BitmapData never{};
  EXPECT_EQ(GdipBitmapUnlockBits(b, &never), WrongState) << "never locked";
  ASSERT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  // The second row is found through the returned stride, because locked rows need not lie exactly
  // two pixels apart.
  auto* row1 = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(d.Scan0) + d.Stride);
  EXPECT_TRUE(Near(static_cast<uint32_t*>(d.Scan0)[1], 0x80FF0000u));
  // This word is bitmap pixel (1, 2). The change is looked for after the unlock, the point by
  // which written data must have reached the bitmap.
  row1[0] = 0x8000FF00u;
  ASSERT_EQ(GdipBitmapUnlockBits(b, &d), Ok);
  EXPECT_TRUE(Near(Pixel(b, 1, 2), 0x8000FF00u));
  // The area begins inside the 4 x 3 bitmap but reaches x = 5 and y = 4. It is refused and not cut
  // down to the part that fits.
  Rect outside{3, 2, 2, 2};
  EXPECT_EQ(GdipBitmapLockBits(b, &outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  GdipDisposeImage(b);
}

TEST_F(GdiplusTest, BitmapFromHbitmapIsOpaqueRgb) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = 2;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(h, nullptr);
  static_cast<uint32_t*>(bits)[0] = 0x00112233u;  // bottom-left, alpha byte zero
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(h, nullptr, &b), Ok);
  // Word 0 of a bottom-up DIB two rows high is pixel (0, 1). GDI often leaves the alpha byte zero,
  // so it is ignored here and the pixel reads as opaque.
  EXPECT_EQ(Pixel(b, 0, 1), 0xFF112233u);
  PixelFormat f = 0;
  GdipGetImagePixelFormat(b, &f);
  EXPECT_EQ(f, PixelFormat32bppRGB);
  GdipDisposeImage(b);
  DeleteObject(h);
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(nullptr, nullptr, &b), InvalidParameter);
}

}  // namespace
