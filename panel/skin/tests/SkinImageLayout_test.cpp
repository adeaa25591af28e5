/*
 * Checks the layout arithmetic of skin images by comparing computed rectangles and factors with
 * values worked out by hand, so no window or bitmap is needed. The drawing cases pair a target
 * rectangle with the part of the image that fills it, and compare both through the equality
 * operator below. The last two tests cover the opacity factor and the split of a pixel buffer into
 * rectangles that leave out its key colour.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SkinImageLayout.h"

// Comparison and printing for the checks (ImageDrawArea lives in the global namespace).
static bool operator==(const ImageDrawArea& a, const ImageDrawArea& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.sourceX == b.sourceX &&
         a.sourceY == b.sourceY && a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageDrawArea. A failed check then prints, for example, (10,35 100x50 from 0,0 100x50) instead
// of raw bytes.
static void PrintTo(const ImageDrawArea& a, std::ostream* os) {
  *os << "(" << a.x << "," << a.y << " " << a.width << "x" << a.height << " from " << a.sourceX << "," << a.sourceY
      << " " << a.sourceWidth << "x" << a.sourceHeight << ")";
}

namespace {

TEST(ImageLayoutTest, Stretch) {
  // Uniform centres the scaled image: 100 - 50 leaves 50, half of it is 25, so y is 10 + 25 = 35.
  // An odd rest rounds down, (101 - 50) / 2 = 25. Uniform to fill crops the source instead: a
  // 200x50 target doubles a 100x100 image, so 50 / 2 = 25 source rows are used, starting at (100 -
  // 25) / 2 = 37.
  struct Case {
    const char* what;
    int x, y, w, h, iw, ih, mode;
    ImageDrawArea area;
  } cases[] = {
      {"uniform, wide image", 10, 10, 100, 100, 100, 50, kStretchUniform, {10, 35, 100, 50, 0, 0, 100, 50}},
      {"uniform, tall image", 0, 0, 100, 100, 50, 100, kStretchUniform, {25, 0, 50, 100, 0, 0, 50, 100}},
      {"uniform, odd remainder", 0, 0, 101, 100, 50, 100, kStretchUniform, {25, 0, 50, 100, 0, 0, 50, 100}},
      {"none, image fits", 5, 6, 100, 100, 40, 30, kStretchNone, {5, 6, 40, 30, 0, 0, 40, 30}},
      {"none, image too wide", 5, 6, 20, 100, 40, 30, kStretchNone, {5, 6, 20, 30, 0, 0, 40, 30}},
      {"uniform to fill, wide target", 0, 0, 200, 50, 100, 100, kStretchUniformToFill, {0, 0, 200, 50, 0, 37, 100, 25}},
      {"uniform to fill, tall target", 0, 0, 50, 200, 100, 100, kStretchUniformToFill,
       {0, 0, 50, 200, 37, 0, 25, 100}},
      {"fill", 1, 2, 30, 40, 7, 9, 0, {1, 2, 30, 40, 0, 0, 7, 9}},
      {"unknown mode fills", 1, 2, 30, 40, 7, 9, 42, {1, 2, 30, 40, 0, 0, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageDrawArea area{};
    ASSERT_TRUE(StretchedImageArea(c.x, c.y, c.w, c.h, c.iw, c.ih, c.mode, &area));
    EXPECT_EQ(area, c.area);
  }
}

TEST(ImageLayoutTest, StretchDrawsNothingForEmptySizes) {
  // Each row has one target or image dimension that is zero or negative; the result must be false
  // in every mode.
  const int sizes[][4] = {{0, 10, 10, 10}, {10, 0, 10, 10}, {10, 10, 0, 10}, {10, 10, 10, 0}, {-5, 10, 10, 10},
                          {10, 10, -1, 10}};
  for (int mode : {kStretchNone, kStretchUniform, kStretchUniformToFill, 0}) {
    for (const auto& s : sizes) {
      ImageDrawArea area{1, 1, 1, 1, 1, 1, 1, 1};
      EXPECT_FALSE(StretchedImageArea(0, 0, s[0], s[1], s[2], s[3], mode, &area)) << mode;
    }
  }
}

TEST(ImageLayoutTest, ThreePart) {
  ImageDrawArea areas[3];
  // As wide as the image: one draw, unsplit.
  ASSERT_EQ(ThreePartImageAreas(3, 4, 60, 20, 60, 24, true, 10, 12, areas), 1);
  EXPECT_EQ(areas[0], (ImageDrawArea{3, 4, 60, 20, 0, 0, 60, 24}));
  // Without the flag: the whole image stretched.
  ASSERT_EQ(ThreePartImageAreas(3, 4, 200, 20, 60, 24, false, 10, 12, areas), 1);
  EXPECT_EQ(areas[0], (ImageDrawArea{3, 4, 200, 20, 0, 0, 60, 24}));

  // The ends keep their source widths of 10 and 12, and the middle takes the rest: 200 - 22 = 178
  // target pixels from 60 - 22 = 38 source pixels. The right end starts at 3 + 200 - 12 = 191,
  // read from 60 - 12 = 48. Heights still stretch from 24 to 20.
  ASSERT_EQ(ThreePartImageAreas(3, 4, 200, 20, 60, 24, true, 10, 12, areas), 3);
  EXPECT_EQ(areas[0], (ImageDrawArea{3, 4, 10, 20, 0, 0, 10, 24}));
  EXPECT_EQ(areas[1], (ImageDrawArea{13, 4, 178, 20, 10, 0, 38, 24}));
  EXPECT_EQ(areas[2], (ImageDrawArea{191, 4, 12, 20, 48, 0, 12, 24}));
}

TEST(ImageLayoutTest, AlphaScale) {
  // The factor is the opaque share, times 0.4 when dimmed: 50 percent gives 0.5 * 0.4 = 0.2. Zero
  // or negative transparency counts as opaque.
  struct Case {
    int transparency;
    bool dim;
    bool attributes;
    float scale;
  } cases[] = {
      {0, false, false, 0}, {-3, false, false, 0}, {25, false, true, 0.75f}, {100, false, true, 0.0f},
      {0, true, true, 0.4f}, {-1, true, true, 0.4f}, {50, true, true, 0.2f},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a factor that was never written fails the comparison.
    float scale = -1;
    EXPECT_EQ(ImageAlphaScale(c.transparency, c.dim, &scale), c.attributes);
    if (c.attributes) {
      EXPECT_FLOAT_EQ(scale, c.scale);
    }
  }
}

TEST(ImageLayoutTest, KeyColorRectangles) {
  // Turns each RECT into a plain vector, which googletest can compare and print. Right and bottom
  // are exclusive: pixels 1 and 2 of row 0 give {1, 0, 3, 1}.
  auto rects = [](const std::vector<DWORD>& pixels, int w, int h) {
    std::vector<std::vector<LONG>> out;
    for (const RECT& r : KeyColorRectangles(pixels.data(), w, h, w)) out.push_back({r.left, r.top, r.right, r.bottom});
    return out;
  };
  using Rects = std::vector<std::vector<LONG>>;
  const DWORD K = 0x00FF00FF;  // a transparent key
  const DWORD X = 0xFF123456;
  // An opaque top-left pixel: the whole image.
  EXPECT_EQ(rects({X, K, K, X}, 2, 2), (Rects{{0, 0, 2, 2}}));
  // An alpha of 0xFB is enough to keep the whole image; it need not be 0xFF.
  EXPECT_EQ(rects({0xFB000000, K}, 2, 1), (Rects{{0, 0, 2, 1}}));
  // Runs of other colours, row by row; the compare takes all four bytes.
  EXPECT_EQ(rects({K, X, X, K, X,  //
                   X, K, K, K, 0x01FF00FF},
                  5, 2),
            (Rects{{1, 0, 3, 1}, {4, 0, 5, 1}, {0, 1, 1, 2}, {4, 1, 5, 2}}));
  EXPECT_EQ(rects({K, K}, 2, 1), Rects{});
  // Nothing to read: the key is opaque black and the shape the whole (empty) bitmap.
  EXPECT_EQ(rects({}, 0, 0), (Rects{{0, 0, 0, 0}}));
}

}  // namespace
