// Golden image of a skin dialog: a markup file with a handful of elements loads
// through the SKN controller into an application dialog on the headless back end,
// and what the dialog pushes to the screen matches tests/golden/UIDialog.png.
//
// The comparison allows each colour channel to differ by at most kTolerance from the
// golden picture (anti-aliased edges and text may round differently between
// compilers); sizes, positions and alpha must match. To regenerate the picture on
// purpose, run the test with VAREN_UPDATE_GOLDEN=1 in the environment: it writes the
// file into the source tree and fails, so that a regeneration is never a pass.
#include <gtest/gtest.h>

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
    WriteFile("DesignDictResource.skn", skin_golden::kDictionary);
    markup_ = WriteFile("Golden.skn", skin_golden::kMarkup);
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
  ASSERT_EQ(dialog.GetChildCount(), 3);

  const gt::LayeredImage shown = gt::LayeredImageOf(dialog.GetSafeHwnd());
  ASSERT_TRUE(shown.valid);
  ASSERT_EQ(shown.width, 160);
  ASSERT_EQ(shown.height, 100);
  EXPECT_EQ(shown.constantAlpha, 255);
  EXPECT_EQ(shown.position.x, 320);
  EXPECT_EQ(shown.position.y, 250);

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
  ASSERT_EQ(width, 160u);
  ASSERT_EQ(height, 100u);
  int differing = 0;
  std::string first;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      Gdiplus::ARGB want = 0;
      Gdiplus::DllExports::GdipBitmapGetPixel(expected, x, y, &want);
      const uint32_t got = Straight(shown.pixels[static_cast<size_t>(y) * 160 + x]);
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
  EXPECT_EQ(shown.Shown(2, 2), 0xFF808080u) << "grey background without an image";
  EXPECT_EQ(shown.Shown(12, 12), 0xFF2060C0u) << "the button";
  EXPECT_EQ(shown.Shown(82, 12), 0xFF508F60u) << "green at alpha 127 over grey";
  EXPECT_EQ(shown.Shown(12, 87), 0xFFC04020u) << "the canvas";
  EXPECT_EQ(shown.Shown(40, 67), 0xFFFFFFFFu) << "the turned square's centre";
  EXPECT_EQ(shown.Shown(27, 54), 0xFFC04020u) << "a corner the turn moved away";
  EXPECT_EQ(shown.Shown(105, 67), 0xFFC04020u) << "the hidden element is not painted";
}

}  // namespace
