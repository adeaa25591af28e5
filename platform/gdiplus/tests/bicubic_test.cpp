// The bicubic resampler on its own (flat pictures stay flat, the edge rules, valid
// premultiplied output), and a golden scene drawn through GDI+'s bicubic mode.
#include "platform/bicubic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "platform/bicubic_test.h"
#include "platform/dsp_test.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

using namespace Gdiplus;
using platform::gdiplus::Edge;
using platform::gdiplus::ResampleBicubic;

namespace {

struct Map {
  const char* what;
  double m[6];  // target -> source
  int w, h;     // target size for a 6 x 4 source
};
// Enlarged, reduced, flipped, and turned (about the source's centre).
const Map kMaps[] = {
    {"enlarged 4:3", {0.75, 0, 0, 0.75, 0, 0}, 8, 5},
    {"enlarged 5x", {0.2, 0, 0, 0.2, 0, 0}, 30, 20},
    {"reduced 2:1", {2, 0, 0, 2, 0, 0}, 3, 2},
    {"mirrored", {-0.5, 0, 0, 0.5, 6, 0}, 12, 8},
    {"turned", {0.94, 0.34, -0.34, 0.94, 1.2, -1.0}, 6, 4},
};

std::vector<uint32_t> Resampled(const std::vector<uint32_t>& source, Edge edge, const Map& map) {
  std::vector<uint32_t> out(static_cast<size_t>(map.w) * map.h, 0x12345678u);
  ResampleBicubic(source.data(), 6, 4, 6 * 4, edge, map.m, out.data(), map.w, map.h, map.w * 4);
  return out;
}

TEST(Bicubic, FlatPicturesStayFlatAndEdgesFollowTheirRule) {
  const std::vector<uint32_t> flat(24, 0xFF3060C0u);
  for (const Map& map : kMaps) {
    SCOPED_TRACE(map.what);
    for (Edge edge : {Edge::Mirror, Edge::Clamp, Edge::Repeat}) {
      for (uint32_t p : Resampled(flat, edge, map)) EXPECT_EQ(p, 0xFF3060C0u) << "edge rule " << static_cast<int>(edge);
    }
    if (map.m[1] != 0) continue;  // a turned picture's corners leave the source
    // Transparency past the edges: the outermost pixels fade, the inside keeps the colour.
    std::vector<uint32_t> faded = Resampled(flat, Edge::Transparent, map);
    EXPECT_LT(faded[0] >> 24, 0xFFu);
    EXPECT_LT(faded.back() >> 24, 0xFFu);
    for (uint32_t p : faded) {
      uint32_t a = p >> 24;
      EXPECT_LE(p & 0xFF, a);
      EXPECT_LE((p >> 8) & 0xFF, a);
      EXPECT_LE((p >> 16) & 0xFF, a);
    }
  }
}

TEST(Bicubic, OvershootNeverMakesColoursBrighterThanAlpha) {
  // A hard step from transparent to white rings past both levels.
  std::vector<uint32_t> step(24, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 6; ++x) step[static_cast<size_t>(y) * 6 + x] = 0xFFFFFFFFu;
  for (const Map& map : kMaps) {
    SCOPED_TRACE(map.what);
    for (uint32_t p : Resampled(step, Edge::Clamp, map)) {
      uint32_t a = p >> 24;
      EXPECT_TRUE((p & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && ((p >> 16) & 0xFF) <= a) << std::hex << p;
    }
  }
}

// At scale 1 the kernel weighs only the tap under each target pixel: a shift by whole
// pixels takes the source's pixels as they are (a colour above its alpha is held to
// it), and past the source's edges what the edge rule gives, transparency included.
TEST(Bicubic, AWholePixelShiftTakesTheSourcePixelsAsTheyAre) {
  std::vector<uint32_t> source(24);
  for (int i = 0; i < 24; ++i) source[static_cast<size_t>(i)] = 0xF0000000u | static_cast<uint32_t>(i * 0x030201);
  source[7] = 0x40FF8020u;  // colours above alpha
  auto at = [&](int x, int y) { return source[static_cast<size_t>(y) * 6 + x]; };
  const Map identity{"identity", {1, 0, 0, 1, 0, 0}, 6, 4};
  std::vector<uint32_t> same = Resampled(source, Edge::Transparent, identity);
  for (int i = 0; i < 24; ++i) {
    if (i == 7) continue;
    EXPECT_EQ(same[static_cast<size_t>(i)], source[static_cast<size_t>(i)]) << "pixel " << i;
  }
  EXPECT_EQ(same[7], 0x40404020u);
  // Two pixels right and one up: the target's first row reads row -1, its last two
  // columns columns 6 and 7.
  const Map shifted{"shifted", {1, 0, 0, 1, 2, -1}, 6, 4};
  std::vector<uint32_t> clear = Resampled(source, Edge::Transparent, shifted);
  std::vector<uint32_t> clamped = Resampled(source, Edge::Clamp, shifted);
  std::vector<uint32_t> repeated = Resampled(source, Edge::Repeat, shifted);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(clear[static_cast<size_t>(x)], 0u) << x;
  EXPECT_EQ(clear[6 + 0], at(2, 0));
  EXPECT_EQ(clear[6 + 3], at(5, 0));
  EXPECT_EQ(clear[6 + 4], 0u);
  EXPECT_EQ(clamped[0], at(2, 0));
  EXPECT_EQ(clamped[5], at(5, 0));
  EXPECT_EQ(clamped[3 * 6 + 5], at(5, 2));
  EXPECT_EQ(repeated[0], at(2, 3));
  EXPECT_EQ(repeated[6 + 5], at(1, 0));
}

// Each form the processor runs gives the portable form's bytes: enlargements (the wide
// form's 4 x 4 taps) at widths that leave partial groups of four, fractional shifts,
// flips, each edge rule (repeat and mirror wrap the first and last taps), sources with
// hard steps and colours above their alpha, and a sweep of random maps, since a
// product and sum fused into one rounding changes a level only here and there.
TEST(Bicubic, EveryFormGivesTheSameBytes) {
  struct Case {
    int sw, sh, w, h;
    double m[6];
  };
  std::vector<Case> cases = {
      {48, 32, 64, 40, {0.75, 0, 0, -0.8, 0, 32}},  // the skin's 4:3 draw, bottom-up
      {6, 4, 8, 5, {0.75, 0, 0, 0.75, 0, 0}},
      {5, 3, 9, 7, {0.5, 0, 0, 0.4, 0.3, -0.2}},
      {7, 5, 1, 3, {0.9, 0, 0, 0.9, 2.5, 1}},
      {3, 2, 30, 11, {0.1, 0, 0, 0.2, -0.5, -0.5}},
      {9, 6, 13, 6, {1, 0, 0, 1, 0.25, -0.5}},  // a fractional shift at scale 1
      {12, 8, 18, 12, {-0.66, 0, 0, 0.66, 12, 0}},
      {11, 7, 6, 9, {1.8, 0, 0, 0.7, 0, 0}},  // reduced across, enlarged down
  };
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 3000; ++i) {
    Case c{1 + static_cast<int>(next() % 40), 1 + static_cast<int>(next() % 30), 1 + static_cast<int>(next() % 60),
           1 + static_cast<int>(next() % 40), {}};
    const double sx = 0.05 + (next() % 1000) / 1000.0, sy = 0.05 + (next() % 1000) / 1000.0;
    c.m[0] = next() % 4 == 0 ? -sx : sx;
    c.m[3] = next() % 4 == 0 ? -sy : sy;
    c.m[4] = (c.m[0] < 0 ? c.sw : 0) + static_cast<double>(next() % 800) / 100.0 - 4;
    c.m[5] = (c.m[3] < 0 ? c.sh : 0) + static_cast<double>(next() % 800) / 100.0 - 4;
    cases.push_back(c);
  }
  const std::vector<std::string> forms = platform::gdiplus::test::AvailableResamplers();
  int index = 0;
  for (const Case& c : cases) {
    std::vector<uint32_t> source(static_cast<size_t>(c.sw + 2) * c.sh);
    for (uint32_t& p : source) {
      const uint32_t r = next();
      p = r % 5 == 0 ? 0 : r % 5 == 1 ? 0xFFFFFFFFu : r % 5 == 2 ? (r << 8) | 0x40u : 0xFF000000u | r;
    }
    const Edge edge = static_cast<Edge>(index++ % 4);
    SCOPED_TRACE(testing::Message() << "case " << index - 1 << ": " << c.sw << "x" << c.sh << " to " << c.w << "x"
                                    << c.h << " edge " << static_cast<int>(edge));
    std::vector<std::vector<uint32_t>> out;
    for (const std::string& form : forms) {
      ASSERT_TRUE(platform::gdiplus::test::UseResampler(form));
      out.emplace_back(static_cast<size_t>(c.w + 1) * c.h, 0x12345678u);
      ResampleBicubic(source.data(), c.sw, c.sh, (c.sw + 2) * 4, edge, c.m, out.back().data(), c.w, c.h,
                      (c.w + 1) * 4);
    }
    for (size_t f = 1; f < forms.size(); ++f) ASSERT_EQ(out[f], out[0]) << forms[f];
    // The column past each row is not the target's.
    for (int y = 0; y < c.h; ++y) ASSERT_EQ(out.back()[static_cast<size_t>(y) * (c.w + 1) + c.w], 0x12345678u);
  }
  platform::gdiplus::test::UseResampler("");
}

// The kernel set named at start-up (VAREN_KERNELS) picks the resampler's form as well:
// the portable set runs the baseline form on any processor, the AVX2 set the 256-bit
// one where the processor has AVX-512 too. The choice is made once per process: each
// set runs in a process of its own (a threadsafe death test runs this program again).
TEST(BicubicKernelsDeathTest, TheNamedKernelSetPicksTheForm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string& name : platform::dsp::test::AvailableKernels()) {
    setenv("VAREN_KERNELS", name.c_str(), 1);
    EXPECT_EXIT(std::exit(platform::gdiplus::test::ResamplerInUse() == name ? 0 : 1), testing::ExitedWithCode(0), "")
        << name;
  }
  unsetenv("VAREN_KERNELS");
}

// ---- The golden scene ------------------------------------------------------------------

ARGB ScenePixel(int x, int y) {
  // Smooth ramps with a hard-edged disc and a thin bar across them.
  int dx = x - 14, dy = y - 7;
  if (dx * dx + dy * dy < 20) return 0xFF2040E0u;
  if (y == 11) return 0xFFFFFFFFu;
  return 0xFF000000u | (static_cast<ARGB>(x * 10) << 16) | (static_cast<ARGB>(y * 15) << 8) | 0x30;
}
constexpr int kSceneW = 160, kSceneH = 100;

// Enlarged 4:3 (the skin's usual case) and 3x, reduced 2:1, a cut enlarged 2x, and
// turned, all with mirrored edges.
void DrawScene(GpGraphics* g, GpBitmap* picture, GpImageAttributes* attrs) {
  GdipGraphicsClear(g, 0xFF808080u);
  GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
  GdipDrawImageRectRectI(g, picture, 4, 4, 32, 21, 0, 0, 24, 16, UnitPixel, attrs, nullptr, nullptr);
  GdipDrawImageRectRectI(g, picture, 40, 4, 72, 48, 0, 0, 24, 16, UnitPixel, attrs, nullptr, nullptr);
  GdipDrawImageRectRectI(g, picture, 120, 4, 12, 8, 0, 0, 24, 16, UnitPixel, attrs, nullptr, nullptr);
  GdipDrawImageRectRectI(g, picture, 120, 20, 30, 10, 4, 2, 15, 10, UnitPixel, attrs, nullptr, nullptr);
  GdipTranslateWorldTransform(g, 40, 58, MatrixOrderPrepend);
  GdipRotateWorldTransform(g, 20, MatrixOrderPrepend);
  GdipDrawImageRectRectI(g, picture, 0, 0, 48, 32, 0, 0, 24, 16, UnitPixel, attrs, nullptr, nullptr);
  GdipResetWorldTransform(g);
}

using BicubicScene = platform::gdiplus::test::GdiplusFixture;

// The golden image is this filter's own output. Against cairo's best filter, which
// drew these modes before, the scene differs by at most 1 level at 4:3, 2:1 and
// turned, 4 in the cut at 2x, and up to 63 at hard edges at 3x, where cairo's filter
// turns to square pixels and GDI+'s cubic does not. A deliberate update: run with
// VAREN_UPDATE_GOLDENS=1 and commit the file.
TEST_F(BicubicScene, MatchesTheGoldenImageWithinOneLevel) {
  constexpr int kTolerance = 1;  // per channel, for compilers that round differently
  GpBitmap* picture = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(24, 16, 0, PixelFormat32bppARGB, nullptr, &picture), Ok);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) GdipBitmapSetPixel(picture, x, y, ScenePixel(x, y));
  GpBitmap* canvas = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kSceneW, kSceneH, 0, PixelFormat32bppARGB, nullptr, &canvas), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
  GpImageAttributes* mirrored = nullptr;
  GdipCreateImageAttributes(&mirrored);
  GdipSetImageAttributesWrapMode(mirrored, WrapModeTileFlipXY, 0, FALSE);
  DrawScene(g, picture, mirrored);
  std::vector<uint32_t> drawn;
  for (int y = 0; y < kSceneH; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      ARGB c = 0;
      GdipBitmapGetPixel(canvas, x, y, &c);
      drawn.push_back(c);
    }
  GdipDisposeImageAttributes(mirrored);
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  GdipDisposeImage(picture);

  const std::string golden = std::string(VAREN_GDIPLUS_TEST_DATA) + "/bicubic_scene.png";
  if (std::getenv("VAREN_UPDATE_GOLDENS")) {
    ASSERT_TRUE(platform::win32::gdi::test::SavePng(golden, drawn, kSceneW, kSceneH, false));
    GTEST_SKIP() << "golden image written: " << golden;
  }
  platform::win32::test::SetDriveRoot('D', VAREN_GDIPLUS_TEST_DATA);
  GpBitmap* want = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"D:\\bicubic_scene.png", &want), Ok);
  int worst = 0, at = -1;
  for (int y = 0; y < kSceneH; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      ARGB w = 0;
      GdipBitmapGetPixel(want, x, y, &w);
      const ARGB d = drawn[static_cast<size_t>(y) * kSceneW + x];
      for (int sh = 0; sh < 32; sh += 8) {
        int diff = std::abs(static_cast<int>((w >> sh) & 0xFF) - static_cast<int>((d >> sh) & 0xFF));
        if (diff > worst) worst = diff, at = y * kSceneW + x;
      }
    }
  GdipDisposeImage(want);
  EXPECT_LE(worst, kTolerance) << "at " << at % kSceneW << "," << at / kSceneW;
}

}  // namespace

namespace {

// A source point far past the ends of an int (a destination at INT_MIN drawn through
// a scale, or a source offset that large) reads what lies that far out: nothing past
// a transparent edge, the edge pixels past a clamped one, the pattern's own pixels
// where it repeats or mirrors. Each direction and each kind of pass (separable,
// whole shift, general 4 x 4) is run; under the sanitizers no sum may overflow.
TEST(BicubicFarOut, SourcePointsBeyondAnIntReadWhatLiesThatFarOut) {
  const std::vector<uint32_t> source = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u,
                                        0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};  // 3 x 2, columns repeat down
  constexpr double kFar = 2147483648.0 * 3;  // a whole number of 3-pixel periods
  struct Case {
    const char* label;
    double m[6];
  } cases[] = {
      {"separable, far left", {1.5, 0, 0, 1.5, -kFar, 0}},
      {"separable, far right", {0.75, 0, 0, 1, kFar, 0}},
      {"separable, far up", {1, 0, 0, 1.25, 0, -kFar}},
      {"whole shift, far left", {1, 0, 0, 1, -kFar, 0}},
      {"general, far left", {1, 0.25, 0.25, 1, -kFar, 0}},
      {"general, far down", {1, 0.25, 0.25, 1, 0, kFar * 1e6}},
      {"no number", {1, 0, 0, 1, std::nan(""), 0}},
      {"infinity", {1, 0, 0, 1, -INFINITY, 0}},
  };
  for (const Case& c : cases) {
    for (Edge edge : {Edge::Transparent, Edge::Clamp, Edge::Repeat, Edge::Mirror}) {
      std::vector<uint32_t> target(4 * 2, 0x12345678u);
      platform::gdiplus::ResampleBicubic(source.data(), 3, 2, 12, edge, c.m, target.data(), 4, 2, 16);
      for (uint32_t p : target) {
        const uint32_t alpha = p >> 24;
        if (edge == Edge::Transparent) {
          EXPECT_EQ(p, 0u) << c.label << ": nothing lies that far out";
        } else {
          EXPECT_EQ(alpha, 0xFFu) << c.label << ": an opaque source read at its edge or in its pattern";
        }
      }
    }
  }
}

}  // namespace
