// Golden image of a skin dialog: a small settings window (background image, logo,
// texts, an image slider and an image push button) loads through the SKN controller
// into an application dialog on the headless back end, and what the dialog pushes to
// the screen matches tests/golden/UIDialog.png.
//
// The comparison allows each colour channel to differ by at most kTolerance from the
// golden picture (anti-aliased edges and text may round differently between
// compilers); sizes, positions and alpha must match. To regenerate the picture on
// purpose, run the test with VAREN_UPDATE_GOLDEN=1 in the environment: it writes the
// file into the source tree and fails, so that a regeneration is never a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "GoldenDialog.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;

namespace {

constexpr int kTolerance = 2;

// Straight-alpha ARGB of a premultiplied BGRA pixel, as the PNG writer keeps it.
uint32_t Straight(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  uint32_t out = a << 24;
  for (int shift = 0; shift < 24; shift += 8)
    out |= std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift;
  return out;
}

bool UpdateRequested() {
  WCHAR value[8] = {};
  return GetEnvironmentVariableW(u"VAREN_UPDATE_GOLDEN", value, 8) > 0 && value[0] == u'1';
}

class UIDialogGoldenTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    t::SetSystemMetric(SM_CXSCREEN, 800);
    t::SetSystemMetric(SM_CYSCREEN, 600);
    t::SetWorkArea(RECT{0, 0, 800, 600});  // CenterWindow centres on the work area
    markup_ = skin_golden::WriteGoldenSkin(Drive());
  }

  std::u16string markup_;
};

TEST_F(UIDialogGoldenTest, LoadedDialogMatchesTheGoldenImage) {
  skin_golden::GoldenShell shell;
  CUIDialog dialog(201, nullptr);
  dialog.SetMarkupPath(markup_);
  ASSERT_TRUE(dialog.Create(201u, nullptr));
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  ASSERT_TRUE(::IsWindow(dialog.GetSafeHwnd())) << "the load failed and the dialog cancelled itself";
  ASSERT_EQ(dialog.GetChildCount(), 6);

  const gt::LayeredImage shown = gt::LayeredImageOf(dialog.GetSafeHwnd());
  ASSERT_TRUE(shown.valid);
  ASSERT_EQ(shown.width, skin_golden::kWidth);
  ASSERT_EQ(shown.height, skin_golden::kHeight);
  EXPECT_EQ(shown.constantAlpha, 255);
  EXPECT_EQ(shown.position.x, 300);
  EXPECT_EQ(shown.position.y, 240);

  const std::string golden = std::string(VAREN_SKIN_GOLDEN_DIR) + "/UIDialog.png";
  if (UpdateRequested()) {
    ASSERT_TRUE(gt::SavePng(golden, shown.pixels, shown.width, shown.height, true));
    FAIL() << "wrote " << golden << "; run again without VAREN_UPDATE_GOLDEN to compare";
  }

  t::SetDriveRoot('G', VAREN_SKIN_GOLDEN_DIR);
  Gdiplus::GpBitmap* expected = nullptr;
  ASSERT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromFile(u"G:\\UIDialog.png", &expected), Gdiplus::Ok)
      << golden << " is missing; VAREN_UPDATE_GOLDEN=1 writes it";
  UINT width = 0, height = 0;
  Gdiplus::DllExports::GdipGetImageWidth(expected, &width);
  Gdiplus::DllExports::GdipGetImageHeight(expected, &height);
  ASSERT_EQ(width, static_cast<UINT>(skin_golden::kWidth));
  ASSERT_EQ(height, static_cast<UINT>(skin_golden::kHeight));
  int differing = 0;
  std::string first;
  for (int y = 0; y < skin_golden::kHeight; ++y) {
    for (int x = 0; x < skin_golden::kWidth; ++x) {
      Gdiplus::ARGB want = 0;
      Gdiplus::DllExports::GdipBitmapGetPixel(expected, x, y, &want);
      const uint32_t got = Straight(shown.pixels[static_cast<size_t>(y) * skin_golden::kWidth + x]);
      bool close = true;
      for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > (shift == 24 ? 0 : kTolerance)) close = false;
      }
      if (!close && differing++ == 0)
        first =
            std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " vs " + std::to_string(want);
    }
  }
  Gdiplus::DllExports::GdipDisposeImage(expected);
  EXPECT_EQ(differing, 0) << "first difference at " << first;

  // A few pixels by hand, so that a wrong picture cannot be blessed unnoticed.
  auto channel = [&](int x, int y, int shift) { return static_cast<int>(shown.Shown(x, y) >> shift & 0xFF); };
  auto brightest = [&](RECT r) {
    int most = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) most = std::max(most, channel(x, y, 8));
    return most;
  };
  EXPECT_EQ(shown.Shown(100, 2), 0xFF2C3446u) << "the background image's title band";
  EXPECT_EQ(shown.Shown(100, 24), 0xFF4A5874u) << "the rule under it";
  EXPECT_EQ(shown.Shown(100, 70), 0xFF1B202Cu) << "the body's gradient; the hidden text is not painted";
  EXPECT_EQ(shown.Shown(16, 12), 0xFFFFD890u) << "the logo's centre";
  EXPECT_EQ(shown.Shown(9, 12), 0xFFF08C1Cu) << "the logo's disc";
  EXPECT_GT(channel(8, 12, 16), 0x2C) << "the logo's anti-aliased edge over the band";
  EXPECT_LT(channel(8, 12, 16), 0xF0);
  EXPECT_GT(brightest({34, 6, 140, 18}), 0xE0) << "the title's text";
  EXPECT_GT(brightest({12, 42, 64, 56}), 0xA0) << "the caption's text";
  EXPECT_EQ(shown.Shown(137, 49), 0xFFF0F4FAu) << "the thumb at 60 of 0 to 100";
  EXPECT_EQ(shown.Shown(170, 49), 0xFF0C0F16u) << "the bar's track beyond the thumb";
  EXPECT_EQ(channel(80, 49, 0), 0xF0) << "the bar's coloured part before it";
  EXPECT_LT(channel(80, 49, 16), 0x40);
  EXPECT_GT(channel(130, 90, 0), channel(130, 90, 16) + 0x30) << "the push button's image";
  EXPECT_GT(brightest({140, 92, 172, 106}), 0xE0) << "the button's text over its image";
}

}  // namespace
