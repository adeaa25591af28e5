// Image loading and the drawing helpers, read back from the pixels of a target
// bitmap. The target uses nearest-neighbour sampling so that stretched images keep
// hard edges and pixels can be compared exactly (with a small channel tolerance).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "SkinDrawing.h"
#include "SkinImageLayout.h"
#include "platform/gdi_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

using namespace Gdiplus;

namespace {

constexpr ARGB kRed = 0xFFFF0000;
constexpr ARGB kGreen = 0xFF00FF00;
constexpr ARGB kBlue = 0xFF0000FF;

::testing::AssertionResult Near(ARGB got, ARGB want, int tol = 3) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((got >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::win32::test::ClearDriveRoots();
    platform::win32::test::SetDriveRoot('C', folder_.Path());
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    ASSERT_EQ(GdipCreateBitmapFromScan0(120, 120, 0, PixelFormat32bppARGB, nullptr, &target_), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(target_, &graphics_.handle), Ok);
    GdipGraphicsClear(graphics_.handle, 0);
    GdipSetInterpolationMode(graphics_.handle, InterpolationModeNearestNeighbor);
  }
  void TearDown() override {
    GdipDeleteGraphics(graphics_.handle);
    GdipDisposeImage(target_);
    GdiplusShutdown(token_);
    platform::win32::test::ClearDriveRoots();
  }

  // A bitmap whose columns take the colours of `columns`, each `columnWidth` wide.
  static SkinBitmap* Columns(const std::vector<ARGB>& columns, int columnWidth, int height) {
    GpBitmap* bitmap = nullptr;
    const int width = static_cast<int>(columns.size()) * columnWidth;
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) GdipBitmapSetPixel(bitmap, x, y, columns[static_cast<size_t>(x / columnWidth)]);
    return new SkinBitmap(bitmap);
  }
  static SkinBitmap* Solid(ARGB color, int width, int height) {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) GdipBitmapSetPixel(bitmap, x, y, color);
    return new SkinBitmap(bitmap);
  }
  ARGB At(int x, int y) {
    ARGB color = 0;
    EXPECT_EQ(GdipBitmapGetPixel(target_, x, y, &color), Ok);
    return color;
  }
  // Number of target pixels that are not fully transparent.
  int Inked() {
    int count = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) count += (At(x, y) >> 24) != 0 ? 1 : 0;
    return count;
  }
  // A second target in the state the fixture gives the first, for reference draws.
  struct Target {
    GpBitmap* bitmap = nullptr;
    GpGraphics* graphics = nullptr;
    Target() {
      EXPECT_EQ(GdipCreateBitmapFromScan0(120, 120, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
      EXPECT_EQ(GdipGetImageGraphicsContext(bitmap, &graphics), Ok);
      GdipGraphicsClear(graphics, 0);
      GdipSetInterpolationMode(graphics, InterpolationModeNearestNeighbor);
    }
    ~Target() {
      GdipDeleteGraphics(graphics);
      GdipDisposeImage(bitmap);
    }
  };
  // The number of pixels in which the fixture's target differs from `other`.
  int Differences(const Target& other) {
    int count = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        ARGB color = 0;
        GdipBitmapGetPixel(other.bitmap, x, y, &color);
        count += At(x, y) != color ? 1 : 0;
      }
    return count;
  }
  // The world transform's six elements.
  static std::vector<REAL> Transform(GpGraphics* graphics) {
    GpMatrix* matrix = nullptr;
    GdipCreateMatrix(&matrix);
    GdipGetWorldTransform(graphics, matrix);
    std::vector<REAL> elements(6);
    GdipGetMatrixElements(matrix, elements.data());
    GdipDeleteMatrix(matrix);
    return elements;
  }

  void WriteBytes(const std::string& name, const std::string& bytes) { folder_.Write(name, bytes); }

  platform::testing::ScratchFolder folder_;
  ULONG_PTR token_ = 0;
  GpBitmap* target_ = nullptr;
  SkinGraphics graphics_;
};

TEST_F(DrawingTest, LoadBitmapFromFileLoadsGoodFilesAndRefusesTheRest) {
  std::vector<uint32_t> pixels(6 * 4, 0xFF204060u);
  pixels[0] = 0x80FF0000u;
  ASSERT_TRUE(platform::win32::gdi::test::SavePng(folder_ / "good.png", pixels, 6, 4, false));
  const std::string good = folder_.Read("good.png");
  WriteBytes("truncated.png", good.substr(0, good.size() / 2));
  WriteBytes("garbage.png", good.substr(0, 8) + std::string(100, '\x5A'));
  WriteBytes("empty.png", "");
  WriteBytes("text.png", "not an image");

  SkinBitmap* loaded = LoadBitmapFromFile(u"C:\\good.png");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Width(), 6);
  EXPECT_EQ(loaded->Height(), 4);
  ARGB color = 0;
  ASSERT_EQ(GdipBitmapGetPixel(loaded->handle, 0, 0, &color), Ok);
  EXPECT_TRUE(Near(color, 0x80FF0000u));
  ASSERT_EQ(GdipBitmapGetPixel(loaded->handle, 5, 3, &color), Ok);
  EXPECT_TRUE(Near(color, 0xFF204060u));
  delete loaded;

  const char16_t* refused[] = {nullptr,           u"",           u"C:\\missing.png", u"C:\\no\\such\\dir\\a.png",
                               u"C:\\truncated.png", u"C:\\garbage.png", u"C:\\empty.png",    u"C:\\text.png"};
  for (const char16_t* path : refused) {
    SkinBitmap* bitmap = LoadBitmapFromFile(path);
    EXPECT_EQ(bitmap, nullptr) << (path ? std::string(path, path + std::char_traits<char16_t>::length(path)) : "null");
    delete bitmap;
  }
}

TEST_F(DrawingTest, DrawImageStretchedPlacesTheImageByMode) {
  // 100 x 50 image, rectangle (10, 10)-(110, 110).
  struct Case {
    const char* what;
    int mode;
    int inX, inY;    // a pixel that gets the image
    int outX, outY;  // a pixel inside the rectangle that stays empty
  } cases[] = {
      {"fill", 0, 60, 100, 5, 5},
      {"none keeps the size", kStretchNone, 100, 55, 60, 70},
      {"uniform centres a band", kStretchUniform, 60, 36, 60, 30},
      {"uniform to fill covers all", kStretchUniformToFill, 12, 108, 5, 5},
  };
  std::unique_ptr<SkinBitmap> image(Solid(kRed, 100, 50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdipGraphicsClear(graphics_.handle, 0);
    DrawImageStretched(&graphics_, image.get(), RECT{10, 10, 110, 110}, c.mode, 0, false);
    EXPECT_TRUE(Near(At(c.inX, c.inY), kRed));
    EXPECT_EQ(At(c.outX, c.outY) >> 24, 0u);
    EXPECT_EQ(At(115, 115) >> 24, 0u);
  }
  EXPECT_EQ(graphics_.lastStatus, Ok);

  // Uniform: the band is exactly rows 35..84.
  GdipGraphicsClear(graphics_.handle, 0);
  DrawImageStretched(&graphics_, image.get(), RECT{10, 10, 110, 110}, kStretchUniform, 0, false);
  EXPECT_EQ(At(60, 34) >> 24, 0u);
  EXPECT_TRUE(Near(At(60, 35), kRed));
  EXPECT_TRUE(Near(At(60, 84), kRed));
  EXPECT_EQ(At(60, 85) >> 24, 0u);

  // Uniform to fill takes the centre of a wide image: a red | green | blue image
  // into a square shows only green.
  std::unique_ptr<SkinBitmap> bands(Columns({kRed, kGreen, kBlue}, 20, 20));
  GdipGraphicsClear(graphics_.handle, 0);
  DrawImageStretched(&graphics_, bands.get(), RECT{0, 0, 40, 40}, kStretchUniformToFill, 0, false);
  EXPECT_TRUE(Near(At(1, 20), kGreen));
  EXPECT_TRUE(Near(At(38, 20), kGreen));
}

TEST_F(DrawingTest, TransparencyAndDimScaleTheAlpha) {
  struct Case {
    int transparency;
    bool dim;
    int alpha;
  } cases[] = {{0, false, 255}, {-5, false, 255}, {50, false, 127}, {0, true, 102}, {50, true, 51}, {100, false, 0}};
  std::unique_ptr<SkinBitmap> image(Solid(kBlue, 10, 10));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transparency << (c.dim ? " dimmed" : ""));
    GdipGraphicsClear(graphics_.handle, 0);
    DrawImageStretched(&graphics_, image.get(), RECT{0, 0, 10, 10}, 0, c.transparency, c.dim);
    EXPECT_NEAR(static_cast<int>(At(5, 5) >> 24), c.alpha, 2);
  }
}

TEST_F(DrawingTest, DrawImageThreePartKeepsTheCaps) {
  std::unique_ptr<SkinBitmap> skin(Columns({kRed, kGreen, kBlue}, 10, 10));
  DrawImageThreePart(&graphics_, skin.get(), RECT{0, 0, 90, 10}, 0, false, true, 10, 10);
  EXPECT_TRUE(Near(At(0, 5), kRed));
  EXPECT_TRUE(Near(At(9, 5), kRed));
  EXPECT_TRUE(Near(At(10, 5), kGreen));
  EXPECT_TRUE(Near(At(79, 5), kGreen));
  EXPECT_TRUE(Near(At(80, 5), kBlue));
  EXPECT_TRUE(Near(At(89, 5), kBlue));
  EXPECT_EQ(At(90, 5) >> 24, 0u);

  // Without the flag the whole skin stretches: red covers the first third.
  GdipGraphicsClear(graphics_.handle, 0);
  DrawImageThreePart(&graphics_, skin.get(), RECT{0, 0, 90, 10}, 0, false, false, 10, 10);
  EXPECT_TRUE(Near(At(25, 5), kRed));
  EXPECT_TRUE(Near(At(45, 5), kGreen));

  // A rectangle as wide as the image takes it unsplit, moved to the rectangle.
  GdipGraphicsClear(graphics_.handle, 0);
  DrawImageThreePart(&graphics_, skin.get(), RECT{5, 20, 35, 30}, 0, false, true, 15, 15);
  EXPECT_TRUE(Near(At(14, 25), kRed));
  EXPECT_TRUE(Near(At(15, 25), kGreen));
  EXPECT_TRUE(Near(At(25, 25), kBlue));
  EXPECT_EQ(At(4, 25) >> 24, 0u);
}

TEST_F(DrawingTest, DrawsWithoutAreaDrawNothing) {
  std::unique_ptr<SkinBitmap> image(Solid(kRed, 20, 20));
  const RECT rects[] = {{10, 10, 10, 50}, {10, 10, 50, 10}, {50, 10, 10, 50}, {10, 50, 50, 10}, {0, 0, -4, -4}};
  for (const RECT& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    for (int mode = 0; mode <= 3; ++mode) DrawImageStretched(&graphics_, image.get(), r, mode, 0, false);
    DrawImageThreePart(&graphics_, image.get(), r, 0, false, true, 15, 15);
    DrawImageThreePart(&graphics_, image.get(), r, 30, true, false, 15, 15);
    DrawImageSupersampled(&graphics_, image.get(), r, 0, 0, false, nullptr);
    DrawShapeGlow(&graphics_, r.left, r.top, r.right - r.left, r.bottom - r.top, image.get(), kGreen, 2);
    DrawTextBlock(&graphics_, u"Text", r, nullptr, nullptr, nullptr);
    DrawTextGlow(&graphics_, r.left, r.top, r.right - r.left, r.bottom - r.top, u"Glow", u"Arial", 12, kGreen, 2);
    EXPECT_EQ(Inked(), 0);
  }
  // Glows smaller than five pixels have no small surface to draw on.
  DrawShapeGlow(&graphics_, 0, 0, 4, 40, image.get(), kGreen, 2);
  // No bitmap, or a holder without one.
  SkinBitmap empty;
  DrawImageStretched(&graphics_, nullptr, RECT{0, 0, 50, 50}, 0, 0, false);
  DrawImageStretched(&graphics_, &empty, RECT{0, 0, 50, 50}, 0, 0, false);
  DrawImageThreePart(&graphics_, &empty, RECT{0, 0, 50, 50}, 0, false, true, 15, 15);
  DrawImageSupersampled(&graphics_, nullptr, RECT{0, 0, 50, 50}, 0, 0, false, nullptr);
  DrawShapeGlow(&graphics_, 0, 0, 50, 50, nullptr, kGreen, 2);
  EXPECT_EQ(Inked(), 0);
}

TEST_F(DrawingTest, KeyColorPathLeavesTheKeyOut) {
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(kGreen, &brush), Ok);

  // Transparent key in the corner, an L of red pixels and a blue pixel.
  GpBitmap* raw = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(6, 4, 0, PixelFormat32bppARGB, nullptr, &raw), Ok);
  SkinBitmap shaped(raw);
  for (int x = 1; x < 5; ++x) GdipBitmapSetPixel(raw, x, 1, kRed);
  GdipBitmapSetPixel(raw, 1, 2, kRed);
  GdipBitmapSetPixel(raw, 4, 3, kBlue);
  GpPath* path = CreateKeyColorPath(&shaped);
  ASSERT_NE(path, nullptr);
  GdipSetSmoothingMode(graphics_.handle, SmoothingModeNone);
  ASSERT_EQ(GdipFillPath(graphics_.handle, brush, path), Ok);
  GdipDeletePath(path);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      ARGB source = 0;
      GdipBitmapGetPixel(raw, x, y, &source);
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(At(x, y) >> 24, source != 0 ? 0xFFu : 0u);
    }
  }
  EXPECT_EQ(Inked(), 6);

  // An opaque top-left pixel (alpha 251 and up) gives the whole image, even over
  // pixels of the key's own colour.
  for (ARGB key : {0xFF000000u, 0xFB123456u}) {
    std::unique_ptr<SkinBitmap> opaque(Solid(key, 7, 5));
    GdipGraphicsClear(graphics_.handle, 0);
    path = CreateKeyColorPath(opaque.get());
    ASSERT_NE(path, nullptr);
    GdipFillPath(graphics_.handle, brush, path);
    GdipDeletePath(path);
    EXPECT_EQ(Inked(), 35);
  }
  // Alpha 250 is a real key: the all-key image has no shape.
  std::unique_ptr<SkinBitmap> keyed(Solid(0xFA000000u, 7, 5));
  GdipGraphicsClear(graphics_.handle, 0);
  path = CreateKeyColorPath(keyed.get());
  ASSERT_NE(path, nullptr);
  GdipFillPath(graphics_.handle, brush, path);
  GdipDeletePath(path);
  EXPECT_EQ(Inked(), 0);
  GdipDeleteBrush(brush);
}

TEST_F(DrawingTest, SupersampledDrawAndShapeGlowCoverTheirRectangles) {
  std::unique_ptr<SkinBitmap> image(Solid(kRed, 30, 30));
  DrawImageSupersampled(&graphics_, image.get(), RECT{10, 10, 40, 40}, 0, 0, false, nullptr);
  EXPECT_TRUE(Near(At(25, 25), kRed, 8));
  EXPECT_EQ(At(45, 25) >> 24, 0u);
  EXPECT_EQ(At(25, 5) >> 24, 0u);

  // A clip to the left half of the large surface leaves the right half empty.
  GpPath* clip = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &clip), Ok);
  GdipAddPathRectangleI(clip, 0, 0, 15, 40);
  GdipGraphicsClear(graphics_.handle, 0);
  DrawImageSupersampled(&graphics_, image.get(), RECT{10, 10, 40, 40}, 0, 0, false, clip);
  GdipDeletePath(clip);
  EXPECT_TRUE(Near(At(15, 25), kRed, 8));
  EXPECT_EQ(At(35, 25) >> 24, 0u);

  GdipGraphicsClear(graphics_.handle, 0);
  std::unique_ptr<SkinBitmap> shape(Solid(kRed, 50, 50));
  DrawShapeGlow(&graphics_, 60, 60, 50, 50, shape.get(), kBlue, 2);
  EXPECT_TRUE(Near(At(85, 85) | 0xFF000000u, kBlue, 12));
  EXPECT_GT(At(85, 85) >> 24, 0u);
  EXPECT_EQ(At(30, 30) >> 24, 0u);
  EXPECT_EQ(graphics_.lastStatus, Ok);

  // The text glow stays in its rectangle and leaves ink there.
  GdipGraphicsClear(graphics_.handle, 0);
  DrawTextGlow(&graphics_, 20, 30, 100, 60, u"WWWW", u"Arial", 40, kBlue, 2);
  EXPECT_GT(Inked(), 0);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (x < 20 || y < 30 || y >= 90) {
        ASSERT_EQ(At(x, y) >> 24, 0u) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(graphics_.lastStatus, Ok);
}

// The large surface is drawn through (3, 0, 0, 3, -3, -3): the image lands one
// target pixel up and to the left, so the rectangle's last column and row stay
// empty while its first ones are covered.
TEST_F(DrawingTest, SupersampledDrawIsShiftedByOneTargetPixel) {
  std::unique_ptr<SkinBitmap> image(Solid(kRed, 30, 30));
  DrawImageSupersampled(&graphics_, image.get(), RECT{10, 10, 40, 40}, 0, 0, false, nullptr);
  for (int i : {10, 25, 38}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Near(At(i, 25), kRed, 8));
    EXPECT_TRUE(Near(At(25, i), kRed, 8));
  }
  EXPECT_LT(At(39, 25) >> 24, 40u);
  EXPECT_LT(At(25, 39) >> 24, 40u);
  EXPECT_EQ(graphics_.lastStatus, Ok);
}

// Both glows draw the halo in the small-surface recipe: a surface of a fifth of the
// size, the path through (s, 0, 0, s, -0.2, -0.2) with s 0.2 for shapes and 0.202
// for text, outlined and filled in the colour, enlarged onto the target with
// anti-aliasing and high-quality bicubic. The text path is the bold text at em size
// + 3. The reference below follows that recipe call by call; the shape glow leaves
// the target's world transform reset, the text glow leaves it as it was.
TEST_F(DrawingTest, GlowsFollowTheSmallSurfaceRecipe) {
  auto reference = [](GpGraphics* target, int x, int y, int w, int h, REAL s, GpPath* path, ARGB color, REAL pen) {
    GpBitmap* small = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromGraphics(w / 5, h / 5, target, &small), Ok);
    GpGraphics* onSmall = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(small, &onSmall), Ok);
    GdipSetSmoothingMode(onSmall, SmoothingModeAntiAlias);
    GpMatrix* shrink = nullptr;
    GdipCreateMatrix2(s, 0, 0, s, -0.2f, -0.2f, &shrink);
    GdipSetWorldTransform(onSmall, shrink);
    GdipDeleteMatrix(shrink);
    GpPen* outline = nullptr;
    GdipCreatePen1(color, pen, UnitWorld, &outline);
    GdipDrawPath(onSmall, outline, path);
    GdipDeletePen(outline);
    GpSolidFill* fill = nullptr;
    GdipCreateSolidFill(color, &fill);
    GdipFillPath(onSmall, fill, path);
    GdipDeleteBrush(fill);
    GdipDeleteGraphics(onSmall);
    GdipSetSmoothingMode(target, SmoothingModeAntiAlias);
    GdipSetInterpolationMode(target, InterpolationModeHighQualityBicubic);
    GdipDrawImageRectRectI(target, small, x, y, w, h, 0, 0, w / 5, h / 5, UnitPixel, nullptr, nullptr, nullptr);
    GdipDisposeImage(small);
  };
  const std::vector<REAL> shifted{1, 0, 0, 1, 3, 2};
  const std::vector<REAL> identity{1, 0, 0, 1, 0, 0};
  auto shift = [](GpGraphics* graphics) { GdipTranslateWorldTransform(graphics, 3, 2, MatrixOrderPrepend); };

  // A shape of the left half of an image with a transparent key.
  std::unique_ptr<SkinBitmap> shape(Solid(0, 100, 90));
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 50; ++x) GdipBitmapSetPixel(shape->handle, x, y, kRed);
  {
    SCOPED_TRACE("shape");
    Target expected;
    shift(graphics_.handle);
    shift(expected.graphics);
    DrawShapeGlow(&graphics_, 7, 11, 100, 90, shape.get(), kBlue, 3);
    GpPath* path = CreateKeyColorPath(shape.get());
    reference(expected.graphics, 7, 11, 100, 90, 0.2f, path, kBlue, 3);
    GdipDeletePath(path);
    GdipResetWorldTransform(expected.graphics);
    EXPECT_GT(Inked(), 1000);
    EXPECT_EQ(Differences(expected), 0);
    EXPECT_EQ(Transform(graphics_.handle), identity);
  }
  SmoothingMode smoothing = SmoothingModeDefault;
  InterpolationMode interpolation = InterpolationModeDefault;
  GdipGetSmoothingMode(graphics_.handle, &smoothing);
  GdipGetInterpolationMode(graphics_.handle, &interpolation);
  EXPECT_EQ(smoothing, SmoothingModeAntiAlias);
  EXPECT_EQ(interpolation, InterpolationModeHighQualityBicubic);

  {
    SCOPED_TRACE("text");
    GdipResetWorldTransform(graphics_.handle);
    GdipSetInterpolationMode(graphics_.handle, InterpolationModeNearestNeighbor);
    GdipSetSmoothingMode(graphics_.handle, SmoothingModeNone);
    GdipGraphicsClear(graphics_.handle, 0);
    Target expected;
    shift(graphics_.handle);
    shift(expected.graphics);
    DrawTextGlow(&graphics_, 5, 10, 110, 100, u"Wg", u"Arial", 40, kGreen, 2);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    GpFontFamily* family = nullptr;
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family), Ok);
    const Rect origin{0, 100 / 5, 0, 0};
    GdipAddPathStringI(path, u"Wg", -1, family, FontStyleBold, 43.0f, &origin, nullptr);
    GdipDeleteFontFamily(family);
    reference(expected.graphics, 5, 10, 110, 100, 0.202f, path, kGreen, 2);
    GdipDeletePath(path);
    EXPECT_GT(Inked(), 100);
    EXPECT_EQ(Differences(expected), 0);
    EXPECT_EQ(Transform(graphics_.handle), shifted);
    GdipGetSmoothingMode(graphics_.handle, &smoothing);
    GdipGetInterpolationMode(graphics_.handle, &interpolation);
    EXPECT_EQ(smoothing, SmoothingModeAntiAlias);
    EXPECT_EQ(interpolation, InterpolationModeHighQualityBicubic);
  }
  EXPECT_EQ(graphics_.lastStatus, Ok);
}

// Failures are not reported to callers: the holder keeps the status, later
// successful calls leave it, and drawing goes on.
TEST_F(DrawingTest, FailuresAreRecordedInTheHolder) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 14.0f, FontStyleRegular, UnitPixel, &font), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000u, &brush), Ok);
  std::unique_ptr<SkinBitmap> image(Solid(kRed, 10, 10));

  struct Case {
    const char* what;
    std::function<void(SkinGraphics*)> draw;
    Status status;
  } cases[] = {
      {"measuring without a font", [&](SkinGraphics* g) { MeasureString(g, u"x", nullptr, 0); }, InvalidParameter},
      {"text without a font", [&](SkinGraphics* g) { DrawTextBlock(g, u"x", RECT{0, 0, 20, 20}, nullptr, brush, nullptr); },
       InvalidParameter},
      {"text without a brush", [&](SkinGraphics* g) { DrawTextBlock(g, u"x", RECT{0, 0, 20, 20}, font, nullptr, nullptr); },
       InvalidParameter},
      {"glow in an unknown family",
       [&](SkinGraphics* g) { DrawTextGlow(g, 0, 0, 50, 50, u"x", u"No Such Family", 12, kGreen, 2); },
       FontFamilyNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinGraphics graphics{graphics_.handle};
    c.draw(&graphics);
    EXPECT_EQ(graphics.lastStatus, c.status);
    // Drawing goes on, and success does not clear the record.
    GdipGraphicsClear(graphics_.handle, 0);
    DrawImageStretched(&graphics, image.get(), RECT{0, 0, 10, 10}, 0, 0, false);
    EXPECT_TRUE(Near(At(5, 5), kRed));
    EXPECT_EQ(graphics.lastStatus, c.status);
  }
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
}

TEST_F(DrawingTest, TextIsMeasuredAndCutToItsRectangle) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 14.0f, FontStyleBold, UnitPixel, &font), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000u, &brush), Ok);

  const SIZE size = MeasureString(&graphics_, u"WWWW", font, 0.0f);
  EXPECT_GT(size.cx, 20);
  EXPECT_GT(size.cy, 10);
  EXPECT_EQ(MeasureString(&graphics_, u"WWWW", font, 5.0f).cx, size.cx + 5);

  DrawTextBlock(&graphics_, u"WWWWWWWWWWWW", RECT{10, 10, 40, 40}, font, brush, nullptr);
  const int inked = Inked();
  EXPECT_GT(inked, 0);
  // Anti-aliased text: its edges hold partly covered pixels.
  int partial = 0;
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 40; ++x) partial += (At(x, y) >> 24) != 0 && (At(x, y) >> 24) != 0xFF ? 1 : 0;
  EXPECT_GT(partial, 10);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      if (x < 10 || x >= 40 || y < 10 || y >= 40) {
        ASSERT_EQ(At(x, y) >> 24, 0u) << x << "," << y;
      }
    }

  // A layout size wider than the rectangle lays the text out on that surface; the
  // rectangle still cuts it.
  GdipGraphicsClear(graphics_.handle, 0);
  const SIZE wide{200, 30};
  DrawTextBlock(&graphics_, u"WWWWWWWWWWWW", RECT{10, 10, 40, 40}, font, brush, nullptr, &wide);
  EXPECT_GT(Inked(), 0);
  for (int y = 0; y < 120; ++y) ASSERT_EQ(At(40, y) >> 24, 0u);

  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
}

}  // namespace
