// Pixel probes of the default skin on the headless back end: the main window shows
// its background, a disabled device row looks unlike an enabled one, a check box's on
// and off looks differ, and the tray icon drawn with DrawIcon is the generated image.
#include <png.h>
#include <shellapi.h>

#include "SkinButton.h"
#include "SkinProgramFixture.h"

namespace {

using namespace skin_program;
namespace gt = platform::win32::gdi::test;

// A PNG of the program folder as premultiplied BGRA (0 pixels when unreadable).
std::vector<uint32_t> ReadPng(const std::filesystem::path& path, int* w, int* h) {
  // libpng's simplified API needs the structure zeroed and the version set before the first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  *w = *h = 0;
  // Both failure returns leave `w` and `h` at 0, so a caller that asserts the size stops before it
  // indexes the empty vector.
  if (!png_image_begin_read_from_file(&img, path.string().c_str())) return {};
  // On a little-endian machine, B, G, R, A bytes read as one uint32_t give 0xAARRGGBB, the layout
  // the shifts below rely on.
  img.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> px(static_cast<size_t>(img.width) * img.height);
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  for (uint32_t& p : px) {
    uint32_t a = p >> 24;
    // Adding 127 rounds to nearest: c = 255 with a = 128 gives 32767 / 255 = 128. Alpha 255 leaves
    // a channel unchanged and alpha 0 clears it.
    auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
    p = (a << 24) | (m((p >> 16) & 0xFF) << 16) | (m((p >> 8) & 0xFF) << 8) | m(p & 0xFF);
  }
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return px;
}

// Compares each of the four bytes separately, alpha included, so one channel off by 4 is enough to
// fail at the default tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

// The pixels of `rect` (dialog coordinates) in the dialog's last pushed image.
std::vector<uint32_t> Region(CxSkinDialog* dialog, RECT rect) {
  gt::LayeredImage image = gt::LayeredImageOf(dialog->GetSafeHwnd());
  std::vector<uint32_t> out;
  // Pixels beyond the right or bottom edge, or of an invalid image, become 0 rather than being
  // skipped, so two calls with the same rectangle can be compared index by index.
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      out.push_back(image.valid && x < image.width && y < image.height ? image.pixels[y * image.width + x] : 0);
  return out;
}

class SkinProbes : public ProgramFixture {};

TEST_F(SkinProbes, MainWindowShowsItsBackground) {
  CxSkinDialog* main = LoadDialog("MainWindow.skn", new NamedHandler(u"MainWindow"));
  ASSERT_NE(main, nullptr);
  gt::LayeredImage image = gt::LayeredImageOf(main->GetSafeHwnd());
  ASSERT_TRUE(image.valid);
  ASSERT_EQ(image.width, 760);
  ASSERT_EQ(image.height, 500);
  int w = 0, h = 0;
  auto background = ReadPng(HostSkin() / "Main" / "Background.png", &w, &h);
  ASSERT_EQ(w, 760);
  // Places no control covers: between the title and the window buttons, below the
  // device list, and a corner outside the rounded frame.
  for (POINT p : {POINT{600, 24}, POINT{80, 494}, POINT{575, 300}, POINT{1, 1}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // The size assertions above justify 760 as the row stride: point (600, 24) is index 24 * 760 +
    // 600 = 18840.
    EXPECT_TRUE(Near(image.pixels[p.y * 760 + p.x], background[p.y * 760 + p.x]))
        << std::hex << image.pixels[p.y * 760 + p.x] << " vs " << background[p.y * 760 + p.x];
  }
}

TEST_F(SkinProbes, DisabledDeviceRowLooksUnlikeAnEnabledOne) {
  CxSkinDialog* main = LoadDialog("MainWindow.skn", new NamedHandler(u"MainWindow"));
  ASSERT_NE(main, nullptr);
  CxSkinCtrl* entry = Find(main, u"MenuHeadPhone");
  ASSERT_NE(entry, nullptr);
  RECT r;
  entry->GetRectInRoot(&r);
  // A zero-width row would yield no pixels, and the final check would then blame the look instead
  // of the layout.
  ASSERT_GT(r.right - r.left, 0);
  // Region reads the last pushed image, so each state change is followed by an invalidation and a
  // Pump that dispatches the repaint.
  main->Invalidate(1);
  Pump();
  auto enabled = Region(main, r);
  entry->SetEnabled(0, 1);
  main->Invalidate(1);
  Pump();
  auto disabled = Region(main, r);
  int differing = 0;
  for (size_t i = 0; i < enabled.size(); ++i) differing += !Near(enabled[i], disabled[i]);
  // A quarter of the pixels must differ beyond the tolerance, so a few changed edge pixels don't
  // pass: of 8000 pixels, at least 2001.
  EXPECT_GT(differing, static_cast<int>(enabled.size() / 4)) << "the disabled row looks like the enabled one";
}

TEST_F(SkinProbes, CheckBoxOnAndOffLooksDiffer) {
  CxSkinDialog* settings = LoadDialog("Dialog_AppSetting.skn");
  ASSERT_NE(settings, nullptr);
  // The cast gives null both for a missing control and for one of another type, so one assertion
  // covers both.
  auto* box = dynamic_cast<CxSkinButton*>(Find(settings, u"SystemTray"));
  ASSERT_NE(box, nullptr);
  RECT r;
  box->GetRectInRoot(&r);
  // Off is set explicitly so the result doesn't depend on the state the markup loads.
  box->SetPowerState(0, 1);
  settings->Invalidate(1);
  Pump();
  auto off = Region(settings, r);
  box->SetPowerState(1, 1);
  settings->Invalidate(1);
  Pump();
  auto on = Region(settings, r);
  int differing = 0;
  for (size_t i = 0; i < on.size(); ++i) differing += !Near(on[i], off[i]);
  EXPECT_GT(differing, static_cast<int>(on.size() / 4)) << "the check box looks the same on and off";
}

TEST_F(SkinProbes, TrayIconDrawnWithDrawIconIsItsGeneratedImage) {
  HICON icon = static_cast<HICON>(
      LoadImageW(nullptr, u"P:\\Skin\\Lumetra\\Main\\SystemTray.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  ASSERT_NE(icon, nullptr);
  CxSkinDialog* owner = LoadDialog("DialogInfo_Legal.skn");
  ASSERT_NE(owner, nullptr);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner->GetSafeHwnd();
  // The window and this ID together identify the icon, so the same structure serves to delete it
  // at the end.
  data.uID = 484;
  data.uFlags = NIF_ICON;
  data.hIcon = icon;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  auto tray = platform::win32::test::TrayIcons();
  ASSERT_EQ(tray.size(), 1u);

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height makes the bitmap top-down, matching the row order of ReadPng; a bottom-up
  // one would compare mirrored rows.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  // Pixels the icon leaves untouched stay 0, which is also what fully transparent PNG pixels
  // become after premultiplying.
  std::fill(bits, bits + 32 * 32, 0u);
  ASSERT_TRUE(DrawIcon(dc, 0, 0, tray[0].icon));
  int w = 0, h = 0;
  auto generated = ReadPng(HostSkin() / "Main" / "SystemTray_32.png", &w, &h);
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 32);
  int differing = 0, opaque = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    differing += !Near(bits[i], generated[i]);
    opaque += (generated[i] >> 24) == 255;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(opaque, 300);  // the picture is there, not an empty square on both sides

  Shell_NotifyIconW(NIM_DELETE, &data);
  // GDI can't delete a bitmap still selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  DestroyIcon(icon);
}

}  // namespace
