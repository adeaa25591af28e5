// The golden dialog on the X11 back end under a private Xvfb: a markup file loaded
// through the SKN controller into an application dialog, shown, and what the X
// server shows in the dialog's X window is what the dialog pushed. Skipped when Xvfb
// is not installed, as the X11 smoke test is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GoldenDialog.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"
#include "platform/x11_display.h"
#include "platform/x11_testing.h"

namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace xt = platform::win32::x11::test;

namespace {

class UIDialogX11Test : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    if (!server_.Installed()) GTEST_SKIP() << server_.Error();
    ASSERT_TRUE(server_.Running()) << server_.Error();
    ASSERT_TRUE(platform::win32::x11::UseX11(server_.Name()));
    t::SetWorkArea(RECT{0, 0, 1024, 768});
    markup_ = skin_golden::WriteGoldenSkin(Drive());
  }
  void TearDown() override {
    platform::win32::x11::StopX11();
    GdiplusFixture::TearDown();
  }

  xt::XvfbServer server_;
  std::u16string markup_;
};

TEST_F(UIDialogX11Test, TheServerShowsWhatTheDialogPushed) {
  skin_golden::GoldenShell shell;
  CUIDialog dialog(201, nullptr);
  dialog.SetMarkupPath(markup_);
  ASSERT_TRUE(dialog.Create(201u, nullptr));
  ::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  ASSERT_TRUE(::IsWindow(dialog.GetSafeHwnd())) << "the load failed and the dialog cancelled itself";
  dialog.Invalidate(1);
  const gt::LayeredImage pushed = gt::LayeredImageOf(dialog.GetSafeHwnd());
  ASSERT_TRUE(pushed.valid);
  ASSERT_EQ(pushed.width, skin_golden::kWidth);
  ASSERT_EQ(pushed.height, skin_golden::kHeight);

  // The server takes the image from the back end's own connection: read until it is
  // there (each read is a round trip to the server), then compare every pixel.
  std::vector<uint32_t> onServer;
  int width = 0, height = 0, differing = -1;
  std::string first;
  for (int attempt = 0; attempt < 200 && differing != 0; ++attempt) {
    onServer = xt::ShownOnServer(server_.Name(), dialog.GetSafeHwnd(), &width, &height);
    if (width != skin_golden::kWidth || height != skin_golden::kHeight) continue;
    differing = 0;
    for (int y = 0; y < skin_golden::kHeight; ++y)
      for (int x = 0; x < skin_golden::kWidth; ++x) {
        const uint32_t want = pushed.Shown(x, y), got = onServer[static_cast<size_t>(y) * skin_golden::kWidth + x];
        for (int shift = 0; shift < 24; shift += 8) {
          if (std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)) > 2) {
            if (differing++ == 0)
              first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " vs " +
                      std::to_string(want);
            break;
          }
        }
      }
  }
  ASSERT_EQ(width, skin_golden::kWidth);
  ASSERT_EQ(height, skin_golden::kHeight);
  EXPECT_EQ(differing, 0) << "first difference at " << first;
  EXPECT_EQ(onServer[2 * skin_golden::kWidth + 100], 0xFF2C3446u) << "the title band";
  EXPECT_EQ(onServer[49 * skin_golden::kWidth + 137], 0xFFF0F4FAu) << "the slider's thumb";
  dialog.DestroyWindow();
}

}  // namespace
