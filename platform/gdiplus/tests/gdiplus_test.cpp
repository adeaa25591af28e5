// GDI+ bitmaps, files, graphics on bitmaps and DCs, image drawing and fills, checked
// against expected pixels with a small per-channel tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gdiplus.h>

// The Windows headers already declare INT32; keep libjpeg from declaring it again.
#define XMD_H
#include <cstdio>
#include <jpeglib.h>

#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/image_draw_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;

namespace {

namespace gt = platform::win32::gdi::test;

// Channels of two BGRA words differ by at most `tol`.
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tol = 2) {
  for (int sh = 0; sh < 32; sh += 8) {
    int a = (got >> sh) & 0xFF, b = (want >> sh) & 0xFF;
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// Image draws take the general path while it lives.
struct GeneralImageDraws {
  GeneralImageDraws() { platform::gdiplus::test::UseDirectImageDraws(false); }
  ~GeneralImageDraws() { platform::gdiplus::test::UseDirectImageDraws(true); }
};

class GdiplusTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  // A PNG with straight alpha from BGRA words, top row first.
  void WritePng(const std::string& name, const std::vector<uint32_t>& px, int w, int h) {
    ASSERT_TRUE(gt::SavePng(Drive() / name, px, w, h, false));
  }
  void WriteBytes(const std::string& name, const std::string& bytes) { WriteFile(name, bytes); }
  std::string ReadBytes(const std::string& name) { return Drive().Read(name); }
  static ARGB Pixel(GpBitmap* b, int x, int y) {
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(b, x, y, &c), Ok);
    return c;
  }
};

TEST(GdiplusStartupTest, CallsNeedAStartedLibrary) {
  GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &b), GdiplusNotInitialized);
  EXPECT_EQ(b, nullptr);
  ULONG_PTR token = 0;
  GdiplusStartupInput bad;
  bad.GdiplusVersion = 3;
  EXPECT_EQ(GdiplusStartup(&token, &bad, nullptr), UnsupportedGdiplusVersion);
  GdiplusStartupInput in;
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
  GdipDisposeImage(b);
  GdiplusShutdown(token);
}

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
  EXPECT_EQ(GdipBitmapGetPixel(argb, 3, 0, &c), InvalidParameter);
  EXPECT_EQ(GdipBitmapSetPixel(argb, 0, -1, 0), InvalidParameter);
  GpBitmap* none = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 0, PixelFormat32bppARGB, nullptr, &none), InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, 0x00021808 /* 24 bpp */, nullptr, &none), InvalidParameter);
  GdipDisposeImage(argb);
  GdipDisposeImage(pargb);
}

TEST_F(GdiplusTest, LoadsPngWithAlpha) {
  WritePng("a.png", {0xFFFF0000u, 0x8000FF00u, 0x000000FFu, 0xFF123456u}, 2, 2);
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\a.png", &b), Ok);
  UINT w = 0;
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFFF0000u);
  EXPECT_TRUE(Near(Pixel(b, 1, 0), 0x8000FF00u));
  EXPECT_EQ(Pixel(b, 0, 1) >> 24, 0u);
  EXPECT_EQ(Pixel(b, 1, 1), 0xFF123456u);
  GdipDisposeImage(b);
}

TEST_F(GdiplusTest, BadImageFilesFailWithoutABitmap) {
  WritePng("good.png", std::vector<uint32_t>(64 * 64, 0xFF808080u), 64, 64);
  std::string good = ReadBytes("good.png");
  WriteBytes("truncated.png", good.substr(0, good.size() / 2));
  WriteBytes("corrupt.png", good.substr(0, 8) + std::string(200, '\x5A'));
  WriteBytes("empty.png", "");
  WriteBytes("text.png", "not an image at all");
  struct Case {
    const char16_t* path;
  } cases[] = {{u"C:\\missing.png"}, {u"C:\\truncated.png"}, {u"C:\\corrupt.png"}, {u"C:\\empty.png"},
               {u"C:\\text.png"}};
  for (const auto& c : cases) {
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(c.path), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
  GpBitmap* b = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromFile(u"C:\\missing.png", &b), FileNotFound);
  EXPECT_EQ(GdipCreateBitmapFromFile(u"C:\\text.png", &b), UnknownImageFormat);
}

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

TEST_F(GdiplusTest, BitmapsOnCallerMemoryShareItBothWays) {
  // Rows of five words for four pixels; the fifth of each row must never be touched.
  constexpr int kW = 4, kH = 3, kStride = 5 * 4;
  struct Case {
    const char* what;
    PixelFormat format;
    bool bottomUp;  // scan0 at the last row in memory, negative stride
    uint32_t translucent;  // what a translucent red is in this format
  } cases[] = {{"premultiplied rows going down", PixelFormat32bppPARGB, false, 0x80800000u},
               {"premultiplied rows going up", PixelFormat32bppPARGB, true, 0x80800000u},
               {"straight alpha", PixelFormat32bppARGB, false, 0x80FF0000u},
               {"no alpha", PixelFormat32bppRGB, true, 0xFFFF0000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> memory(5 * kH, 0xFF102030u);
    for (int y = 0; y < kH; ++y) memory[static_cast<size_t>(y) * 5 + 4] = 0xDEADBEEFu;
    BYTE* base = reinterpret_cast<BYTE*>(memory.data());
    BYTE* scan0 = c.bottomUp ? base + (kH - 1) * kStride : base;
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
    GdipSetCompositingMode(g, CompositingModeSourceCopy);
    ASSERT_EQ(GdipFillRectangleI(g, fill, 2, 0, 1, 1), Ok);
    EXPECT_TRUE(Near(at(2, 0), c.translucent));
    EXPECT_EQ(at(0, 0), 0xFF102030u) << "pixels not drawn keep the caller's values";
    EXPECT_EQ(at(1, 2), 0xFF00FF00u);
    ASSERT_EQ(GdipBitmapSetPixel(b, 3, 1, 0x40FFFFFFu), Ok);
    if (c.format == PixelFormat32bppARGB) {
      EXPECT_EQ(at(3, 1), 0x40FFFFFFu) << "the colour as given";
    }
    for (int y = 0; y < kH; ++y) EXPECT_EQ(memory[static_cast<size_t>(y) * 5 + 4], 0xDEADBEEFu) << "row padding";
    GdipDeleteBrush(fill);
    GdipDeleteGraphics(g);
    GdipDisposeImage(b);
  }
  std::vector<uint32_t> memory(16);
  GpBitmap* b = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 10, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory.data()), &b),
            InvalidParameter)
      << "rows start on four-byte bounds";
}

TEST_F(GdiplusTest, FillsBlendPremultipliedIntoBottomUpDibs) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(dc, dib);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0x80FF0000u, &red);
  ASSERT_EQ(GdipFillRectangleI(g, red, 0, 0, 2, 1), Ok);
  // The top row of a bottom-up DIB is the last row in memory.
  EXPECT_TRUE(Near(bits[3 * 4 + 0], 0x80800000u));
  EXPECT_TRUE(Near(bits[3 * 4 + 1], 0x80800000u));
  EXPECT_EQ(bits[3 * 4 + 2], 0u);
  EXPECT_EQ(bits[0], 0u);
  // GDI and GDI+ take turns on the same pixels.
  RECT r{0, 3, 1, 4};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &r, blue);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFFu, &white);
  GdipFillRectangleI(g, white, 3, 3, 1, 1);
  EXPECT_EQ(bits[0], 0x000000FFu);
  EXPECT_EQ(bits[3], 0xFFFFFFFFu);
  GdipDeleteBrush(red);
  GdipDeleteBrush(white);
  GdipDeleteGraphics(g);
  DeleteObject(blue);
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
  ASSERT_EQ(GetObjectW(h, sizeof ds, &ds), static_cast<int>(sizeof ds));
  const uint32_t* px = static_cast<const uint32_t*>(ds.dsBm.bmBits);
  EXPECT_TRUE(Near(px[0], 0x80800000u));
  EXPECT_EQ(px[1], 0xFF00FF00u);
  DeleteObject(h);
  GdipDisposeImage(b);
}

TEST_F(GdiplusTest, ColourMatricesScaleAlphaAndMakeGrey) {
  WritePng("c.png", {0xFFFF0000u, 0x80FFFFFFu}, 2, 1);
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\c.png", &img), Ok);
  GpBitmap* canvas = nullptr;
  GdipCreateBitmapFromScan0(8, 1, 0, PixelFormat32bppPARGB, nullptr, &canvas);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(canvas, &g);
  GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);

  ColorMatrix alpha{};
  for (int i = 0; i < 5; ++i) alpha.m[i][i] = 1;
  alpha.m[3][3] = 0.5f;
  ColorMatrix grey{};
  for (int row = 0; row < 3; ++row) {
    grey.m[0][row] = 0.299f;
    grey.m[1][row] = 0.587f;
    grey.m[2][row] = 0.114f;
  }
  grey.m[3][3] = 1;
  grey.m[4][4] = 1;
  struct Case {
    const ColorMatrix* m;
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
  EXPECT_NEAR(e[1], 1.0f, 1e-5);  // m12
  EXPECT_NEAR(e[4], 4.0f, 1e-5);  // dx
  GdipDeleteMatrix(m);

  // A shear (x' = x + y) moves the second row one pixel right.
  GdipGraphicsClear(g, 0);
  GpMatrix* shear = nullptr;
  GdipCreateMatrix2(1, 0, 1, 1, 0, 0, &shear);
  ASSERT_EQ(GdipSetWorldTransform(g, shear), Ok);
  GdipDrawImageRectRectI(g, img, 0, 0, 1, 2, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 0, 1), 0u);
  GdipDeleteMatrix(shear);
  GpMatrix* flat = nullptr;
  GdipCreateMatrix2(1, 0, 1, 0, 0, 0, &flat);
  EXPECT_EQ(GdipSetWorldTransform(g, flat), InvalidParameter) << "a matrix without an inverse";
  GdipDeleteMatrix(flat);

  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  GdipDisposeImage(img);
}

class TextTest : public GdiplusTest {
 protected:
  void SetUp() override {
    GdiplusTest::SetUp();
    ASSERT_EQ(GdipCreateBitmapFromScan0(200, 40, 0, PixelFormat32bppPARGB, nullptr, &canvas_), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(canvas_, &g_), Ok);
    ASSERT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"Tahoma"), nullptr, &family_), Ok);
    ASSERT_EQ(GdipCreateFont(family_, 12, FontStyleRegular, UnitPixel, &font_), Ok);
  }
  void TearDown() override {
    GdipDeleteFont(font_);
    GdipDeleteFontFamily(family_);
    GdipDeleteGraphics(g_);
    GdipDisposeImage(canvas_);
    GdiplusTest::TearDown();
  }
  RectF Measure(const char16_t* text, const GpFont* font = nullptr, const GpStringFormat* fmt = nullptr) {
    RectF layout{0, 0, 0, 0}, box{};
    EXPECT_EQ(GdipMeasureString(g_, reinterpret_cast<const WCHAR*>(text), -1, font ? font : font_, &layout, fmt, &box,
                                nullptr, nullptr),
              Ok);
    return box;
  }
  int InkOutside(const RectF& r) {
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) {
        bool inside = x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height;
        if (!inside && (Pixel(canvas_, x, y) >> 24) != 0) ++n;
      }
    return n;
  }
  GpBitmap* canvas_ = nullptr;
  GpGraphics* g_ = nullptr;
  GpFontFamily* family_ = nullptr;
  GpFont* font_ = nullptr;
};

TEST_F(TextTest, MeasurementGrowsWithTheString) {
  RectF a = Measure(u"Volume"), b = Measure(u"Volume up"), c = Measure(u"Volume up and down");
  EXPECT_GT(a.Width, 0);
  EXPECT_LT(a.Width, b.Width);
  EXPECT_LT(b.Width, c.Width);
  EXPECT_GT(a.Height, 10);
  EXPECT_EQ(a.Height, c.Height) << "one line, one height";
  EXPECT_EQ(Measure(u"").Width, 0);

  // Trailing spaces count only when the format asks.
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(StringFormatFlagsMeasureTrailingSpaces, 0, &fmt);
  EXPECT_EQ(Measure(u"Volume   ").Width, a.Width);
  EXPECT_GT(Measure(u"Volume   ", nullptr, fmt).Width, a.Width);
  GdipDeleteStringFormat(fmt);

  GpFont* bold = nullptr;
  GpFont* big = nullptr;
  GdipCreateFont(family_, 12, FontStyleBold, UnitPixel, &bold);
  GdipCreateFont(family_, 12, FontStyleRegular, UnitPoint, &big);  // 12 pt is 16 px
  EXPECT_GT(Measure(u"Volume", bold).Width, a.Width);
  EXPECT_NEAR(Measure(u"Volume", big).Width, a.Width * 16 / 12, 0.5);
  GdipDeleteFont(bold);
  GdipDeleteFont(big);
}

TEST_F(TextTest, FamiliesFallBackToTheDejaVuFaces) {
  GpFontFamily* f = nullptr;
  for (const char16_t* name : {u"MS Shell Dlg 2", u"SimSun", u"tahoma"}) {
    EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(name), nullptr, &f), Ok);
    GdipDeleteFontFamily(f);
  }
  f = reinterpret_cast<GpFontFamily*>(1);
  EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"No Such Face"), nullptr, &f),
            FontFamilyNotFound);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&f), Ok);
  GpFont* font = nullptr;
  EXPECT_EQ(GdipCreateFont(f, 0, 0, UnitPixel, &font), InvalidParameter);
  GdipDeleteFontFamily(f);
}

TEST_F(TextTest, DrawnTextStaysInItsBox) {
  GpSolidFill* black = nullptr;
  GdipCreateSolidFill(0xFF000000u, &black);
  RectF box{10, 5, 40, 20};
  ASSERT_EQ(GdipDrawString(g_, reinterpret_cast<const WCHAR*>(u"A long label that does not fit"), -1, font_, &box,
                           nullptr, black),
            Ok);
  EXPECT_EQ(InkOutside(box), 0) << "cut at the layout box";
  EXPECT_GT(InkOutside(RectF{0, 0, 0, 0}), 20) << "some ink inside";

  // Centred in a wide box: ink on both sides of the middle, none at the far edges.
  GdipGraphicsClear(g_, 0);
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(0, 0, &fmt);
  GdipSetStringFormatAlign(fmt, StringAlignmentCenter);
  RectF wide{0, 0, 200, 40};
  GdipDrawString(g_, reinterpret_cast<const WCHAR*>(u"Mid"), -1, font_, &wide, fmt, black);
  EXPECT_EQ(InkOutside(RectF{70, 0, 60, 40}), 0);
  EXPECT_GT(InkOutside(RectF{0, 0, 100, 40}), 0);
  EXPECT_GT(InkOutside(RectF{100, 0, 100, 40}), 0);
  GdipDeleteStringFormat(fmt);
  GdipDeleteBrush(black);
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
  EXPECT_TRUE(Near(Pixel(canvas, 0, 5), 0xFFF20000u | 0x0Du, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 9, 5), 0xFF0D00F2u, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 5, 5), 0xFF730089u, 12));
  EXPECT_TRUE(Near(Pixel(canvas, 10, 5), Pixel(canvas, 0, 5), 1)) << "tiled";
  GdipDeleteBrush(grad);
  GpPointF same{3, 3};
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
  EXPECT_EQ(Pixel(canvas, 10, 0) >> 24, 0xFFu);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0u);
  EXPECT_EQ(Pixel(canvas, 19, 19), 0u);
  GdipResetClip(g);
  GdipFillRectangleI(g, green, 0, 0, 1, 1);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFF00FF00u);

  // A filled triangle and a stroked line.
  GdipGraphicsClear(g, 0);
  GpPath* tri = nullptr;
  GdipCreatePath(FillModeAlternate, &tri);
  GpPoint pts[] = {{0, 0}, {20, 0}, {0, 20}};
  ASSERT_EQ(GdipAddPathPolygonI(tri, pts, 3), Ok);
  GdipFillPath(g, green, tri);
  EXPECT_EQ(Pixel(canvas, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(Pixel(canvas, 18, 18), 0u);
  GpPath* line = nullptr;
  GdipCreatePath(FillModeAlternate, &line);
  GdipAddPathLineI(line, 0, 15, 20, 15);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFF0000u, 2, UnitPixel, &pen);
  GdipDrawPath(g, pen, line);
  EXPECT_EQ(Pixel(canvas, 17, 14), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 17, 12), 0u);
  EXPECT_EQ(GdipAddPathPolygonI(tri, pts, 2), InvalidParameter);

  GdipDeletePen(pen);
  GdipDeletePath(line);
  GdipDeletePath(tri);
  GdipDeletePath(circle);
  GdipDeleteBrush(green);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
}

TEST_F(TextTest, StringPathsFillLikeText) {
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
  Rect at{0, 0, 0, 0};
  ASSERT_EQ(GdipAddPathStringI(path, reinterpret_cast<const WCHAR*>(u"Glow"), -1, family_, FontStyleBold, 20, &at,
                               nullptr),
            Ok);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFFu, &white);
  GdipFillPath(g_, white, path);
  int ink = InkOutside(RectF{0, 0, 0, 0});
  EXPECT_GT(ink, 40);
  EXPECT_EQ(InkOutside(RectF{0, 0, 80, 40}), 0) << "four bold letters at 20 px fit in 80 px";
  GdipDeleteBrush(white);
  GdipDeletePath(path);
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
  GdipSetClipRectI(g, 0, 0, 1, 1, CombineModeReplace);
  GdipTranslateWorldTransform(g, 2, 2, MatrixOrderPrepend);
  GraphicsState inner = 0;
  GdipSaveGraphics(g, &inner);
  GdipFillRectangleI(g, red, -2, -2, 4, 4);
  EXPECT_EQ(Pixel(canvas, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(canvas, 1, 1), 0u) << "clipped";
  ASSERT_EQ(GdipRestoreGraphics(g, s), Ok);  // drops the inner state too
  GdipFillRectangleI(g, red, 3, 3, 1, 1);
  EXPECT_EQ(Pixel(canvas, 3, 3), 0xFFFF0000u) << "no clip, no translation";
  EXPECT_EQ(GdipRestoreGraphics(g, inner), Ok);
  GdipDeleteBrush(red);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
}

// The whole path of a skinned window: GDI+ draws a PNG into the back buffer, which
// is pushed with 50 % overall alpha and read back as the screen shows it.
class LayeredPush : public GdiplusTest {
 protected:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
};

TEST_F(LayeredPush, HalfAlphaPushReadsBackPremultiplied) {
  gt::UseHeadless();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"GdiplusLayered";
  RegisterClassExW(&wc);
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
  ASSERT_EQ(GdipDrawImageRectRectI(g, skin, 0, 0, 4, 4, 0, 0, 2, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  GdipDeleteGraphics(g);

  POINT dst{100, 50}, src{0, 0};
  SIZE size{4, 4};
  BYTE alpha = (100 - 50) * 255 / 100;
  BLENDFUNCTION bf{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, screen, &dst, &size, back, &src, 0, &bf, ULW_ALPHA));
  ReleaseDC(nullptr, screen);

  gt::LayeredImage img = gt::LayeredImageOf(hwnd);
  ASSERT_TRUE(img.valid);
  EXPECT_EQ(img.constantAlpha, 127);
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

}  // namespace

// ---- JPEG, BMP and ICO files ---------------------------------------------------------------
namespace {
void Put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// A DIB header and its rows, top row first in `px` (BGRA words). `bitfields` writes the
// three colour masks after a 40-byte header.
std::string Dib(const std::vector<uint32_t>& px, int w, int h, int bpp, bool topDown, bool bitfields,
                int heightFactor = 1) {
  std::string s;
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(w));
  Put32(s, static_cast<uint32_t>(topDown ? -h * heightFactor : h * heightFactor));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(bpp));
  Put32(s, bitfields ? 3 : 0);
  for (int i = 0; i < 5; ++i) Put32(s, 0);
  if (bitfields) Put32(s, 0x000000FFu), Put32(s, 0x0000FF00u), Put32(s, 0x00FF0000u);  // R and B swapped
  int stride = (w * bpp / 8 + 3) & ~3;
  for (int r = 0; r < h; ++r) {
    int y = topDown ? r : h - 1 - r;
    std::string row;
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[static_cast<size_t>(y) * w + x];
      if (bitfields) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
      if (bpp == 24) row += char(p & 0xFF), row += char((p >> 8) & 0xFF), row += char((p >> 16) & 0xFF);
      else Put32(row, p);
    }
    row.resize(static_cast<size_t>(stride), '\0');
    s += row;
  }
  return s;
}

std::string Bmp(const std::string& dib, int extraHeader = 0) {
  std::string s = "BM";
  Put32(s, static_cast<uint32_t>(14 + dib.size()));
  Put32(s, 0);
  Put32(s, static_cast<uint32_t>(14 + 40 + extraHeader));
  return s + dib;
}

std::string Ico(const std::vector<std::pair<int, std::string>>& entries) {
  std::string s;
  Put16(s, 0), Put16(s, 1), Put16(s, static_cast<uint32_t>(entries.size()));
  uint32_t off = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const auto& [side, bytes] : entries) {
    s += char(side & 0xFF), s += char(side & 0xFF), s += '\0', s += '\0';
    Put16(s, 1), Put16(s, 32), Put32(s, static_cast<uint32_t>(bytes.size())), Put32(s, off);
    off += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& e : entries) s += e.second;
  return s;
}
}  // namespace

TEST_F(GdiplusTest, LoadsBmpFilesOfEachLayout) {
  const std::vector<uint32_t> px = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF123456u, 0xFFFFFFFFu, 0xFF000000u};
  struct Case {
    const char* name;
    int bpp;
    bool topDown, bitfields;
  } cases[] = {{"b24.bmp", 24, false, false}, {"t24.bmp", 24, true, false}, {"b32.bmp", 32, false, false},
               {"t32f.bmp", 32, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, Bmp(Dib(px, 3, 2, c.bpp, c.topDown, c.bitfields), c.bitfields ? 12 : 0));
    std::u16string path = u"C:\\";
    for (const char* p = c.name; *p; ++p) path += char16_t(*p);
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), Ok);
    UINT w = 0, h = 0;
    GdipGetImageWidth(b, &w);
    GdipGetImageHeight(b, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(b, x, y), px[static_cast<size_t>(y) * 3 + x]) << x << "," << y;
    GdipDisposeImage(b);
  }
}

TEST_F(GdiplusTest, IconsGiveTheirLargestUsableEntry) {
  std::vector<uint32_t> small(4, 0xFFFF0000u), big(16, 0x8000FF00u);
  // A 32-bit DIB entry keeps its alpha; the AND mask rows follow the colour rows.
  std::string bigDib = Dib(big, 4, 4, 32, false, false, 2) + std::string(4 * 4, '\0');
  WriteBytes("i.ico", Ico({{2, Dib(small, 2, 2, 32, false, false, 2) + std::string(8, '\0')}, {4, bigDib}}));
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\i.ico", &b), Ok);
  UINT w = 0;
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 4u);
  EXPECT_TRUE(Near(Pixel(b, 3, 3), 0x8000FF00u));
  GdipDisposeImage(b);
  // A PNG entry is read as a PNG.
  WritePng("e.png", std::vector<uint32_t>(9, 0xFF0000FFu), 3, 3);
  WriteBytes("p.ico", Ico({{2, Dib(small, 2, 2, 32, false, false, 2) + std::string(8, '\0')}, {3, ReadBytes("e.png")}}));
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\p.ico", &b), Ok);
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(Pixel(b, 1, 1), 0xFF0000FFu);
  GdipDisposeImage(b);
}

TEST_F(GdiplusTest, DamagedBmpAndIcoFilesFail) {
  std::vector<uint32_t> px(16, 0xFF808080u);
  std::string bmp = Bmp(Dib(px, 4, 4, 24, false, false));
  std::string dib = Dib(px, 4, 4, 32, false, false, 2) + std::string(16, '\0');
  std::string ico = Ico({{4, dib}});
  std::string hugeWidth = bmp;
  hugeWidth[18] = '\xFF', hugeWidth[19] = '\xFF', hugeWidth[20] = '\xFF', hugeWidth[21] = '\x7F';
  std::string pastEnd = bmp;
  pastEnd[10] = '\xF0', pastEnd[11] = '\xFF';  // pixel offset beyond the file
  std::string badBpp = bmp;
  badBpp[28] = 8;
  std::string icoPastEnd = ico;
  icoPastEnd[18] = '\x00', icoPastEnd[19] = '\x10';  // entry offset far past the end
  std::string ico24 = Ico({{4, Dib(px, 4, 4, 24, false, false, 2) + std::string(16, '\0')}});
  const std::pair<const char*, std::string> cases[] = {
      {"cut-header.bmp", bmp.substr(0, 30)}, {"cut-rows.bmp", bmp.substr(0, bmp.size() - 3)},
      {"huge.bmp", hugeWidth},               {"offset.bmp", pastEnd},
      {"bpp.bmp", badBpp},                   {"cut.ico", ico.substr(0, ico.size() - 5)},
      {"dir.ico", ico.substr(0, 12)},        {"entry.ico", icoPastEnd},
      {"no32.ico", ico24},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(name, bytes);
    std::u16string path = u"C:\\";
    for (const char* p = name; *p; ++p) path += char16_t(*p);
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
}

namespace {
// A baseline JPEG of one flat colour, written with libjpeg.
std::string Jpeg(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string s(reinterpret_cast<char*>(out), size);
  free(out);
  return s;
}
}  // namespace

TEST_F(GdiplusTest, LoadsJpegAndRefusesDamagedOnes) {
  std::string good = Jpeg(16, 8, 200, 100, 50);
  WriteBytes("g.jpg", good);
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\g.jpg", &b), Ok);
  UINT w = 0, h = 0;
  GdipGetImageWidth(b, &w);
  GdipGetImageHeight(b, &h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 8u);
  EXPECT_TRUE(Near(Pixel(b, 7, 5), 0xFFC86432u, 4));
  GdipDisposeImage(b);
  std::string garbled = good.substr(0, 20) + std::string(good.size() - 20, '\x33');
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"C:\\cut.jpg", good.substr(0, good.size() / 2)}, {u"C:\\head.jpg", good.substr(0, 4)},
      {u"C:\\garbled.jpg", garbled}};
  int i = 0;
  for (const auto& [path, bytes] : cases) {
    SCOPED_TRACE(i);
    std::string name = i == 0 ? "cut.jpg" : i == 1 ? "head.jpg" : "garbled.jpg";
    ++i;
    WriteBytes(name, bytes);
    b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(GdiplusTest, LockBitsReadsAndWritesInTheAskedFormat) {
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 3, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
  ASSERT_EQ(GdipBitmapSetPixel(b, 2, 1, 0x80FF0000u), Ok);
  Rect r{1, 1, 2, 2};
  BitmapData d{};
  ASSERT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_TRUE(Near(static_cast<uint32_t*>(d.Scan0)[1], 0x80800000u));
  BitmapData again{};
  EXPECT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again), WrongState)
      << "already locked";
  ASSERT_EQ(GdipBitmapUnlockBits(b, &d), Ok);
  EXPECT_EQ(GdipBitmapUnlockBits(b, &d), WrongState) << "unlocked already";
  BitmapData never{};
  EXPECT_EQ(GdipBitmapUnlockBits(b, &never), WrongState) << "never locked";
  ASSERT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  auto* row1 = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(d.Scan0) + d.Stride);
  EXPECT_TRUE(Near(static_cast<uint32_t*>(d.Scan0)[1], 0x80FF0000u));
  row1[0] = 0x8000FF00u;
  ASSERT_EQ(GdipBitmapUnlockBits(b, &d), Ok);
  EXPECT_TRUE(Near(Pixel(b, 1, 2), 0x8000FF00u));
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
  EXPECT_EQ(Pixel(b, 0, 1), 0xFF112233u);
  PixelFormat f = 0;
  GdipGetImagePixelFormat(b, &f);
  EXPECT_EQ(f, PixelFormat32bppRGB);
  GdipDisposeImage(b);
  DeleteObject(h);
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(nullptr, nullptr, &b), InvalidParameter);
}
