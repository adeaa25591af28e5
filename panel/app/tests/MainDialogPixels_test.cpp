// What the main dialog shows: its first image is the main window's markup at the
// stored transparency with the application name as its title, and while minimised it
// paints its icon centred.
#include "LumetraDlg.h"

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MainDialogFixture.h"
#include "platform/gdi_test.h"
#include "win32/resource_script.h"

// The program's icon, as its resource script declares it beside the executable.
VAREN_ICON_RESOURCE(128, u"Skin\\Lumetra\\Main\\SystemTray.ico");

namespace {

using namespace main_dialog_test;
namespace gt = platform::win32::gdi::test;

bool NearPixel(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

class MainDialogPixelsTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    t::SetModuleFileName(u"P:\\Varen HD Audio.exe");  // the icon is read beside it
  }
};

TEST_F(MainDialogPixelsTest, TheFirstImageIsTheMainWindowAtTheStoredTransparency) {
  settings_->m_transparency = 20;
  CLumetraDlg* dialog = Start();
  const HWND window = dialog->GetSafeHwnd();
  const gt::LayeredImage image = gt::LayeredImageOf(window);
  ASSERT_TRUE(image.valid);
  EXPECT_GE(image.pushes, 1);
  ASSERT_EQ(image.width, 760);
  ASSERT_EQ(image.height, 500);
  EXPECT_EQ(image.constantAlpha, 204);  // 20 % transparent
  WCHAR title[64] = {};
  ::GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::u16string(title), u"Varen HD Audio");

  // Places no control covers show the background image: between the title and the
  // window buttons, below the device list, in the content area's gap, and a corner
  // outside the rounded frame.
  Gdiplus::Bitmap background(u"P:\\Skin\\Lumetra\\Main\\Background.png");
  ASSERT_EQ(background.GetLastStatus(), Gdiplus::Ok);
  for (POINT p : {POINT{600, 24}, POINT{80, 494}, POINT{575, 300}, POINT{1, 1}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    Gdiplus::Color color;
    ASSERT_EQ(background.GetPixel(p.x, p.y, &color), Gdiplus::Ok);
    const uint32_t argb = color.GetValue();
    const uint32_t a = argb >> 24;
    const auto premultiplied = [a](uint32_t c) { return (c * a + 127) / 255; };
    const uint32_t expected = (a << 24) | (premultiplied((argb >> 16) & 0xFF) << 16) |
                              (premultiplied((argb >> 8) & 0xFF) << 8) | premultiplied(argb & 0xFF);
    EXPECT_TRUE(NearPixel(image.pixels[p.y * 760 + p.x], expected))
        << std::hex << image.pixels[p.y * 760 + p.x] << " vs " << expected;
  }
}

TEST_F(MainDialogPixelsTest, MinimisedTheWindowPaintsItsIconCentred) {
  CLumetraDlg* dialog = Start();
  const HWND window = dialog->GetSafeHwnd();
  const HICON icon = reinterpret_cast<HICON>(dialog->SendMessage(WM_QUERYDRAGICON, 0, 0));
  ASSERT_NE(icon, nullptr);
  int iw = 0, ih = 0;
  const std::vector<uint32_t> iconPixels = t::IconPixels(icon, &iw, &ih);
  ASSERT_GT(iw, 0);

  // How many of the icon's opaque pixels the window's own painting holds, centred
  // in the client area, after a repaint.
  const auto iconPainted = [&] {
    ::InvalidateRect(window, nullptr, TRUE);
    Pump();
    const gt::LayeredImage painted = gt::PaintedImageOf(window);
    RECT client;
    ::GetClientRect(window, &client);
    const int left = (client.right - iw + 1) / 2, top = (client.bottom - ih + 1) / 2;
    int opaque = 0, matching = 0;
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) {
        const uint32_t p = iconPixels[y * iw + x];
        if ((p >> 24) != 0xFF) continue;
        ++opaque;
        const size_t at = static_cast<size_t>(top + y) * painted.width + left + x;
        matching += painted.valid && at < painted.pixels.size() && NearPixel(painted.pixels[at] | 0xFF000000u, p);
      }
    EXPECT_GT(opaque, iw * ih / 4);
    return opaque > 0 && matching == opaque;
  };
  EXPECT_FALSE(iconPainted());  // shown, the skin's layered image is the window
  ::ShowWindow(window, SW_MINIMIZE);
  Pump();
  ASSERT_TRUE(::IsIconic(window));
  EXPECT_TRUE(iconPainted());
}

}  // namespace
