// GDI+ image drawing: stretched and cut source rectangles, the bicubic and unscaled
// direct paths held to the general one, kept resampling results and edge fades.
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

using gdiplus_testing::GeneralImageDraws;

TEST_F(GdiplusTest, DrawImageStretchesAndCutsSourceRectangles) {
  // Four opaque quadrant colours, drawn nearest-neighbour into 4x4.
  WritePng("q.png", {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}, 2, 2);
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\q.png", &img), Ok);
  GpBitmap* canvas = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(6, 6, 0, PixelFormat32bppARGB, nullptr, &canvas), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
  EXPECT_EQ(GdipDisposeImage(canvas), ObjectBusy) << "a bitmap with a graphics on it stays";
  ASSERT_EQ(GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor), Ok);
  ASSERT_EQ(GdipDrawImageRectRectI(g, img, 1, 1, 4, 4, 0, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0u) << "outside the destination";
  EXPECT_EQ(Pixel(canvas, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 3, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(canvas, 1, 4), 0xFF0000FFu);
  EXPECT_EQ(Pixel(canvas, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(canvas, 5, 5), 0u);

  // One source pixel at its own size, and the bilinear default does not bleed the
  // neighbouring source pixels into a cut.
  GdipGraphicsClear(g, 0);
  ASSERT_EQ(GdipDrawImagePointRectI(g, img, 0, 0, 1, 1, 1, 1, UnitPixel), Ok);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(canvas, 1, 0), 0u);
  GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
  ASSERT_EQ(GdipDrawImageRectRectI(g, img, 0, 2, 4, 4, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  ARGB corner = Pixel(canvas, 3, 5);
  EXPECT_LT(corner >> 24, 0xFFu) << "the one source pixel fades towards its edges";
  EXPECT_EQ(corner & 0x0000FFFFu, 0u) << "red only, no neighbour bleeds in";
  EXPECT_EQ(GdipDrawImageRectRectI(g, img, 0, 0, 4, 4, 0, 0, 0, 2, UnitPixel, nullptr, nullptr, nullptr),
            InvalidParameter);
  GdipDeleteGraphics(g);
  EXPECT_EQ(GdipDisposeImage(canvas), Ok);
  GdipDisposeImage(img);
}

// A bicubic draw that lands on whole target pixels with no clip is laid on the
// target directly; the same draw under a clip that covers the whole canvas goes
// through cairo. Both give the same bytes: over and copied, enlarged and at its own
// size, half outside the canvas, and (through cairo both times) at a fraction.
// (Unscaled draws have a direct path of their own, which the next test holds to
// these.)
TEST_F(GdiplusTest, BicubicDrawsOnWholePixelsLayAsCairoDoes) {
  const GeneralImageDraws general;
  constexpr int kW = 40, kH = 30;
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(12, 8, 0, PixelFormat32bppARGB, nullptr, &img), Ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      GdipBitmapSetPixel(img, x, y, (static_cast<ARGB>((x * 41 + y * 23) % 256) << 24) | (x * 20 << 16) | (y * 30 << 8) | 0x5A);
  struct Case {
    CompositingMode mode;
    REAL x, y, w, h;
  } cases[] = {
      {CompositingModeSourceOver, 3, 4, 16, 12},  {CompositingModeSourceCopy, 3, 4, 16, 12},
      {CompositingModeSourceOver, 5, 6, 12, 8},   {CompositingModeSourceCopy, 5, 6, 12, 8},
      {CompositingModeSourceOver, -6, 20, 18, 14}, {CompositingModeSourceOver, 2.5f, 3.25f, 16, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.x << "," << c.y << " " << c.w << "x" << c.h);
    std::vector<uint32_t> got[2];
    for (int clipped = 0; clipped < 2; ++clipped) {
      GpBitmap* canvas = nullptr;
      ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &canvas), Ok);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          GdipBitmapSetPixel(canvas, x, y, (static_cast<ARGB>((x * 7 + y * 13) % 256) << 24) | (x * 6 << 16) | (y * 8 << 8) | 0xC0);
      GpGraphics* g = nullptr;
      ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
      GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
      GdipSetCompositingMode(g, c.mode);
      if (clipped) GdipSetClipRectI(g, 0, 0, kW, kH, CombineModeReplace);
      ASSERT_EQ(GdipDrawImageRectRect(g, img, c.x, c.y, c.w, c.h, 0, 0, 12, 8, UnitPixel, nullptr, nullptr, nullptr), Ok);
      GdipDeleteGraphics(g);
      BitmapData data{};
      ASSERT_EQ(GdipBitmapLockBits(canvas, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
      for (int y = 0; y < kH; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(data.Scan0) + y * data.Stride);
        got[clipped].insert(got[clipped].end(), row, row + kW);
      }
      GdipBitmapUnlockBits(canvas, &data);
      GdipDisposeImage(canvas);
    }
    EXPECT_EQ(got[0], got[1]);
  }
  GdipDisposeImage(img);
}

// An unscaled draw (whole source pixels one for one onto whole target pixels,
// OVER) is laid on the target directly; the general path gives the same bytes for
// it: with each filter, an image of every alpha (colours above alpha included, which
// the bicubic filter lowers), cuts of the source, partly off the target on each side,
// under a rectangle clip, an elliptic path clip and the DC's own clip region, and
// through a world translation. Draws that are not unscaled stay on the general path.
TEST_F(GdiplusTest, UnscaledDrawsLayAsTheGeneralPathDoes) {
  namespace pt = platform::gdiplus::test;
  constexpr int kW = 48, kH = 30, kImageW = 21, kImageH = 11;
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kImageW, kImageH, 0, PixelFormat32bppPARGB, nullptr, &img), Ok);
  {
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(img, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
    for (int y = 0; y < kImageH; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(data.Scan0) + y * data.Stride);
      for (int x = 0; x < kImageW; ++x) {
        const uint32_t a = (x + y) % 5 == 0 ? 0xFF : (x * 37 + y * 11) % 256;
        // Mostly valid premultiplied colours; every seventh pixel has colours above
        // its alpha (transparent ones too).
        const uint32_t top = (x * 3 + y) % 7 == 0 ? 255 : a;
        row[x] = (a << 24) | ((x * 53 % 256) * top / 255 << 16) | ((y * 71 % 256) * top / 255 << 8) | (top * 3 / 4);
      }
    }
    ASSERT_EQ(GdipBitmapUnlockBits(img, &data), Ok);
  }
  enum Clip { kNoClip, kRectClip, kPathClip, kDcClip, kDcAndRectClip };
  struct Case {
    const char* label;
    InterpolationMode mode;
    int x, y, sx, sy, w, h;
    Clip clip = kNoClip;
    int tx = 0, ty = 0;  // world translation
    bool bottomUp = false;
    bool direct = true;
  } cases[] = {
      {"bicubic, whole image", InterpolationModeHighQualityBicubic, 5, 4, 0, 0, kImageW, kImageH},
      {"bilinear, whole image", InterpolationModeBilinear, 5, 4, 0, 0, kImageW, kImageH},
      {"nearest, a cut", InterpolationModeNearestNeighbor, 9, 7, 3, 2, 13, 6},
      {"high-quality bilinear, a cut", InterpolationModeHighQualityBilinear, 9, 7, 4, 1, 17, 9},
      {"bicubic, off the left and top", InterpolationModeHighQualityBicubic, -7, -3, 0, 0, kImageW, kImageH},
      {"bilinear, off the right and bottom", InterpolationModeBilinear, kW - 9, kH - 4, 0, 0, kImageW, kImageH},
      {"bicubic, wholly off", InterpolationModeHighQualityBicubic, kW + 2, 3, 0, 0, kImageW, kImageH},
      {"bicubic, rectangle clip", InterpolationModeHighQualityBicubic, 2, 2, 0, 0, kImageW, kImageH, kRectClip},
      {"bilinear, path clip", InterpolationModeBilinear, 6, 5, 1, 1, 19, 9, kPathClip},
      {"bicubic, path clip", InterpolationModeHighQualityBicubic, 6, 5, 1, 1, 19, 9, kPathClip},
      {"bicubic, DC clip", InterpolationModeHighQualityBicubic, 1, 3, 0, 0, kImageW, kImageH, kDcClip},
      {"bilinear, DC and rectangle clips", InterpolationModeBilinear, 20, 12, 0, 0, kImageW, kImageH, kDcAndRectClip},
      {"bicubic, translated", InterpolationModeHighQualityBicubic, 2, 1, 2, 0, 15, 11, kNoClip, 11, 6},
      {"bicubic, translated by a fraction", InterpolationModeHighQualityBicubic, 2, 1, 0, 0, kImageW, kImageH, kNoClip,
       3, 0, false, false},
      {"bilinear, bottom-up DIB", InterpolationModeBilinear, 5, 4, 0, 0, kImageW, kImageH, kNoClip, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint32_t> got[2];
    unsigned long directDraws[2] = {};
    for (int direct = 0; direct < 2; ++direct) {
      pt::UseDirectImageDraws(direct == 1);
      HDC dc = CreateCompatibleDC(nullptr);
      BITMAPINFO bi{};
      bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, c.bottomUp ? kH : -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      uint32_t* bits = nullptr;
      HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
      ASSERT_NE(dib, nullptr);
      HGDIOBJ old = SelectObject(dc, dib);
      for (int i = 0; i < kW * kH; ++i) {
        const uint32_t a = (i * 29) % 256;
        bits[i] = (a << 24) | ((i * 5 % 256) * a / 255 << 16) | ((i * 3 % 256) * a / 255 << 8) | a / 2;
      }
      if (c.clip == kDcClip || c.clip == kDcAndRectClip) {
        // Two overlapping rectangles: a region of three bands.
        HRGN r = CreateRectRgn(3, 2, 20, 12), more = CreateRectRgn(12, 8, 40, 26);
        CombineRgn(r, r, more, RGN_OR);
        SelectClipRgn(dc, r);
        DeleteObject(r);
        DeleteObject(more);
      }
      GpGraphics* g = nullptr;
      ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
      GdipSetInterpolationMode(g, c.mode);
      if (c.clip == kRectClip || c.clip == kDcAndRectClip) GdipSetClipRectI(g, 4, 5, 23, 20, CombineModeReplace);
      GpPath* path = nullptr;
      if (c.clip == kPathClip) {
        GdipCreatePath(FillModeAlternate, &path);
        GdipAddPathEllipseI(path, 4, 3, 22, 13);
        GdipSetClipPath(g, path, CombineModeReplace);
      }
      if (c.tx != 0 || c.ty != 0)
        GdipTranslateWorldTransform(g, static_cast<REAL>(c.tx), static_cast<REAL>(c.ty), MatrixOrderPrepend);
      if (!c.direct && c.tx != 0) GdipTranslateWorldTransform(g, 0.5f, 0, MatrixOrderPrepend);
      const unsigned long before = pt::DirectImageDraws();
      ASSERT_EQ(GdipDrawImageRectRectI(g, img, c.x, c.y, c.w, c.h, c.sx, c.sy, c.w, c.h, UnitPixel, nullptr, nullptr,
                                       nullptr),
                Ok);
      directDraws[direct] = pt::DirectImageDraws() - before;
      GdipDeleteGraphics(g);
      if (path) GdipDeletePath(path);
      got[direct].assign(bits, bits + kW * kH);
      SelectObject(dc, old);
      DeleteObject(dib);
      DeleteDC(dc);
    }
    pt::UseDirectImageDraws(true);
    EXPECT_EQ(directDraws[0], 0u);
    EXPECT_EQ(directDraws[1], c.direct ? 1u : 0u);
    ASSERT_EQ(got[0].size(), got[1].size());
    int differing = 0;
    for (size_t i = 0; i < got[0].size(); ++i) {
      if (got[0][i] != got[1][i] && differing++ < 4)
        ADD_FAILURE() << "pixel (" << i % kW << ", " << i / kW << "): general 0x" << std::hex << got[0][i]
                      << ", direct 0x" << got[1][i];
    }
    EXPECT_EQ(differing, 0);
  }
  GdipDisposeImage(img);
}

// A bicubic draw of the same source pixels through the same map takes the pixels kept
// from the first; every change of the source (through each way a bitmap's pixels
// change: a pixel set, locked bits written, a graphics drawing on it, the caller's
// memory written behind its back) and every change of the map (a fractional shift, a
// size, the edge rule) resamples anew. Either way the target gets the bytes a fresh
// resampling gives. A second bitmap of the same pixels takes the first one's result;
// a piece whose pixels change on every draw pushes out no other result.
TEST_F(GdiplusTest, KeptBicubicResultsFollowTheSourceAndTheMap) {
  namespace pt = platform::gdiplus::test;
  constexpr int kW = 60, kH = 40, kImageW = 12, kImageH = 9;
  std::vector<uint32_t> callerPixels(static_cast<size_t>(kImageW) * kImageH);
  for (int i = 0; i < kImageW * kImageH; ++i) {
    const uint32_t a = (i * 37) % 256;
    callerPixels[static_cast<size_t>(i)] =
        (a << 24) | ((i * 53 % 256) * a / 255 << 16) | ((i * 7 % 256) * a / 255 << 8);
  }
  // Premultiplied rows in the caller's memory are drawn in place.
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kImageW, kImageH, kImageW * 4, PixelFormat32bppPARGB,
                                      reinterpret_cast<BYTE*>(callerPixels.data()), &img),
            Ok);
  GpBitmap* twin = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kImageW, kImageH, 0, PixelFormat32bppPARGB, nullptr, &twin), Ok);
  {
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(twin, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
    for (int y = 0; y < kImageH; ++y)
      std::memcpy(static_cast<unsigned char*>(data.Scan0) + y * data.Stride, callerPixels.data() + y * kImageW,
                  kImageW * 4);
    ASSERT_EQ(GdipBitmapUnlockBits(twin, &data), Ok);
  }
  struct Draw {
    GpBitmap* image;
    REAL x, y, w, h;
    WrapMode wrap;
    bool clipped = false;  // drawn through a clip (cairo lays the pixels)
  };
  // The target after the draw, with keeping on or off.
  auto drawn = [&](const Draw& d, bool keep) {
    pt::KeepResamples(keep);
    std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
    for (int i = 0; i < kW * kH; ++i) target[static_cast<size_t>(i)] = 0xFF000000u | (i * 2654435761u >> 8);
    GpBitmap* canvas = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(kW, kH, kW * 4, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(target.data()),
                                        &canvas),
              Ok);
    GpGraphics* g = nullptr;
    EXPECT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    if (d.clipped) GdipSetClipRectI(g, 7, 5, 30, 21, CombineModeReplace);
    GpImageAttributes* attrs = nullptr;
    GdipCreateImageAttributes(&attrs);
    GdipSetImageAttributesWrapMode(attrs, d.wrap, 0, FALSE);
    EXPECT_EQ(GdipDrawImageRectRect(g, d.image, d.x, d.y, d.w, d.h, 0, 0, kImageW, kImageH, UnitPixel, attrs, nullptr,
                                    nullptr),
              Ok);
    GdipDisposeImageAttributes(attrs);
    GdipDeleteGraphics(g);
    GdipDisposeImage(canvas);
    pt::KeepResamples(true);
    return target;
  };
  const Draw enlarged{img, 3, 2, 40, 30, WrapModeClamp};
  struct Case {
    const char* label;
    std::function<void()> change;
    Draw draw;
    bool taken;
  } cases[] = {
      {"the same draw again", [] {}, enlarged, true},
      {"a second bitmap of the same pixels", [] {}, Draw{twin, 3, 2, 40, 30, WrapModeClamp}, true},
      {"one pixel set", [&] { GdipBitmapSetPixel(img, 5, 4, 0x80FF0000u); }, enlarged, false},
      {"locked bits written",
       [&] {
         const Rect r(2, 1, 3, 2);
         BitmapData data{};
         ASSERT_EQ(GdipBitmapLockBits(img, &r, ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
         static_cast<uint32_t*>(data.Scan0)[1] = 0xFF00FF00u;
         ASSERT_EQ(GdipBitmapUnlockBits(img, &data), Ok);
       },
       enlarged, false},
      {"a fill through a graphics on the bitmap",
       [&] {
         GpGraphics* on = nullptr;
         ASSERT_EQ(GdipGetImageGraphicsContext(img, &on), Ok);
         GpSolidFill* brush = nullptr;
         GdipCreateSolidFill(0xFF0000FFu, &brush);
         GdipFillRectangleI(on, brush, 8, 6, 2, 2);
         GdipDeleteBrush(brush);
         GdipDeleteGraphics(on);
       },
       enlarged, false},
      {"the caller's memory written", [&] { callerPixels[static_cast<size_t>(kImageW * 8 + 11)] = 0xFFFFFFFFu; },
       enlarged, false},
      {"shifted by a fraction", [] {}, Draw{img, 3.5f, 2, 40, 30, WrapModeClamp}, false},
      {"another size", [] {}, Draw{img, 3, 2, 41, 30, WrapModeClamp}, false},
      {"another edge rule", [] {}, Draw{img, 3, 2, 40, 30, WrapModeTileFlipXY}, false},
      {"through a clip", [] {}, Draw{img, 3, 2, 40, 30, WrapModeClamp, true}, false},
      {"through a clip, a pixel set", [&] { GdipBitmapSetPixel(img, 0, 0, 0xFF123456u); },
       Draw{img, 3, 2, 40, 30, WrapModeClamp, true}, false},
  };
  drawn(enlarged, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.change();
    const unsigned long before = pt::KeptResamplesTaken();
    const std::vector<uint32_t> kept = drawn(c.draw, true);
    EXPECT_EQ(pt::KeptResamplesTaken() - before, c.taken ? 1u : 0u);
    const std::vector<uint32_t> fresh = drawn(c.draw, false);
    EXPECT_EQ(pt::KeptResamplesTaken() - before, c.taken ? 1u : 0u);
    int differing = 0;
    for (size_t i = 0; i < fresh.size(); ++i)
      if (kept[i] != fresh[i] && differing++ < 4)
        ADD_FAILURE() << "pixel (" << i % kW << ", " << i / kW << "): kept 0x" << std::hex << kept[i] << ", fresh 0x"
                      << fresh[i];
    EXPECT_EQ(differing, 0);
    // The draw again takes what this one kept.
    const unsigned long again = pt::KeptResamplesTaken();
    EXPECT_EQ(drawn(c.draw, true), fresh);
    EXPECT_EQ(pt::KeptResamplesTaken() - again, 1u);
  }
  // Eight sizes kept, then a piece whose pixels change before each of its draws: it
  // takes its own earlier place, and the other seven stay kept.
  for (int i = 0; i < 8; ++i) drawn(Draw{twin, 1, 1, static_cast<REAL>(20 + i), 20, WrapModeClamp}, true);
  for (int frame = 0; frame < 12; ++frame) {
    GdipBitmapSetPixel(img, frame % kImageW, 3, 0xFF000000u | static_cast<ARGB>(frame * 20));
    drawn(enlarged, true);
  }
  const unsigned long before = pt::KeptResamplesTaken();
  for (int i = 1; i < 8; ++i) drawn(Draw{twin, 1, 1, static_cast<REAL>(20 + i), 20, WrapModeClamp}, true);
  EXPECT_EQ(pt::KeptResamplesTaken() - before, 7u);
  GdipDisposeImage(twin);
  GdipDisposeImage(img);
}

TEST_F(GdiplusTest, ScaledImagesFadeAtTheirEdgesUnlessMirrored) {
  GpBitmap* red = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &red), Ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) GdipBitmapSetPixel(red, x, y, 0xFFFF0000u);
  GpBitmap* canvas = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(20, 20, 0, PixelFormat32bppPARGB, nullptr, &canvas), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
  GpImageAttributes* mirrored = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&mirrored), Ok);
  ASSERT_EQ(GdipSetImageAttributesWrapMode(mirrored, WrapModeTileFlipXY, 0, FALSE), Ok);
  EXPECT_EQ(GdipSetImageAttributesWrapMode(mirrored, static_cast<WrapMode>(5), 0, FALSE), InvalidParameter);
  struct Case {
    InterpolationMode mode;
    bool fades;  // with the default wrap mode
  } cases[] = {{InterpolationModeBilinear, true},
               {InterpolationModeHighQualityBilinear, true},
               {InterpolationModeHighQualityBicubic, true},
               {InterpolationModeNearestNeighbor, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    GdipSetInterpolationMode(g, c.mode);
    for (GpImageAttributes* attrs : {static_cast<GpImageAttributes*>(nullptr), mirrored}) {
      GdipGraphicsClear(g, 0);
      ASSERT_EQ(GdipDrawImageRectRectI(g, red, 2, 2, 16, 16, 0, 0, 4, 4, UnitPixel, attrs, nullptr, nullptr), Ok);
      EXPECT_EQ(Pixel(canvas, 10, 10), 0xFFFF0000u) << "the inside is the image's own colour";
      EXPECT_EQ(Pixel(canvas, 1, 10), 0u) << "nothing outside the destination";
      for (auto [x, y] : {std::pair{2, 2}, std::pair{17, 10}, std::pair{10, 17}}) {
        ARGB edge = Pixel(canvas, x, y);
        EXPECT_EQ(edge & 0xFFFFu, 0u) << x << "," << y;
        EXPECT_EQ((edge >> 16) & 0xFF, edge >> 24) << x << "," << y << ": premultiplied red";
        if (attrs || !c.fades)
          EXPECT_EQ(edge >> 24, 0xFFu) << x << "," << y << ": edges stay opaque";
        else
          EXPECT_LT(edge >> 24, 0xF0u) << x << "," << y << ": the outermost pixels fade";
      }
    }
  }
  GdipDisposeImageAttributes(mirrored);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  GdipDisposeImage(red);
}

}  // namespace
