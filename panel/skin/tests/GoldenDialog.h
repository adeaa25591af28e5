// The dialog of the golden-image tests: a small settings window as the application
// draws one, loaded from markup through the SKN controller into an application
// dialog with the real element classes: a background image, a logo, a title and a
// caption, a volume slider made of images and an image push button with its text,
// and one hidden element. The images are drawn here, pixel by pixel (anti-aliased
// edges by 4 x 4 supersampling in integers), so the picture depends on no file
// outside the test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SkinListeners.h"
#include "SkinShell.h"
#include "SknController.h"
#include "UIDialog.h"
#include "platform/gdi_test.h"
#include "platform/testing.h"

namespace skin_golden {

constexpr int kWidth = 200, kHeight = 120;

class IdleHandler : public IHandler {
 public:
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
};

// The application shell of the golden tests: the skin folder is "C:\", the markup
// goes through a real controller and the window's name binds an idle handler, as
// the handler factory binds a dialog's handler.
class GoldenShell : public ISkinShell {
 public:
  GoldenShell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~GoldenShell() override {
    if (controller_) controller_->Release();
    SetSkinShell(previous_);
  }
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return SkinFolder() + path;
  }
  std::u16string SkinFolder() override { return u"C:\\"; }
  std::u16string DataFolder() override { return u"C:\\"; }
  std::u16string ProgramFolder() override { return u"C:\\"; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string& name) override { return name == u"Golden" ? new IdleHandler : nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    if (!controller_) controller_ = CSknController::Create();
    return controller_ ? controller_->LoadInto(path.c_str(), target, nullptr) : 0;
  }

 private:
  ISkinShell* previous_;
  CSknController* controller_ = nullptr;
};

// The style dictionary merges one file of styles per element class, as the
// application's skin does.
constexpr char kDictionary[] =
    "<ResourceDictionary.MergedDictionaries>\n"
    "  <ResourceDictionary Source=\"Styles\\Text.skn\"/>\n"
    "  <ResourceDictionary Source=\"Styles\\Buttons.skn\"/>\n"
    "  <ResourceDictionary Source=\"Styles\\Sliders.skn\"/>\n"
    "</ResourceDictionary.MergedDictionaries>\n";
constexpr char kTextStyles[] =
    "<TextBlockImage>\n"
    "  <Setter Property=\"FontFamily\" Value=\"DejaVu Sans\"/>\n"
    "  <Setter Property=\"FontSize\" Value=\"8\"/>\n"
    "  <Setter Property=\"Foreground\" Value=\"#FFB8C2D6\"/>\n"
    "  <Style Key=\"Title\">\n"
    "    <Setter Property=\"FontSize\" Value=\"9\"/>\n"
    "    <Setter Property=\"FontWeight\" Value=\"Bold\"/>\n"
    "    <Setter Property=\"Foreground\" Value=\"#FFF0F4FA\"/>\n"
    "    <Setter Property=\"Text.HorizontalAlignment\" Value=\"Left\"/>\n"
    "  </Style>\n"
    "</TextBlockImage>\n";
constexpr char kButtonStyles[] =
    "<Button>\n"
    "  <Setter Property=\"FontFamily\" Value=\"DejaVu Sans\"/>\n"
    "  <Setter Property=\"FontSize\" Value=\"8\"/>\n"
    "  <Setter Property=\"Foreground\" Value=\"#FFF0F4FA\"/>\n"
    "  <Style Key=\"PushButton\">\n"
    "    <Setter Property=\"Width\" Value=\"64\"/>\n"
    "    <Setter Property=\"Height\" Value=\"22\"/>\n"
    "    <Setter Property=\"Image.Normal\" Value=\"Push_Normal.png\"/>\n"
    "    <Setter Property=\"Image.MouseOver\" Value=\"Push_Over.png\"/>\n"
    "    <Setter Property=\"Image.Down\" Value=\"Push_Down.png\"/>\n"
    "    <Setter Property=\"Image.Disable\" Value=\"Push_Disable.png\"/>\n"
    "  </Style>\n"
    "</Button>\n";
constexpr char kSliderStyles[] =
    "<Slider>\n"
    "  <Setter Property=\"Orientation\" Value=\"Horizontal\"/>\n"
    "  <Setter Property=\"Minimum\" Value=\"0\"/>\n"
    "  <Setter Property=\"Maximum\" Value=\"100\"/>\n"
    "</Slider>\n";
constexpr char kMarkup[] =
    "<Window Name=\"Golden\" Width=\"200\" Height=\"120\" Background.Image=\"Back.png\">\n"
    "  <Image Name=\"Logo\" Left=\"8\" Top=\"4\" Width=\"16\" Height=\"16\" Source=\"Logo.png\"/>\n"
    "  <TextBlock Name=\"Title\" Left=\"30\" Top=\"4\" Width=\"160\" Height=\"16\" Style=\"Title\""
    " Text=\"Varen HD Audio\"/>\n"
    "  <TextBlock Name=\"VolumeCaption\" Left=\"12\" Top=\"42\" Width=\"52\" Height=\"14\""
    " Text.HorizontalAlignment=\"Left\" Text=\"Volume\"/>\n"
    "  <Slider Name=\"Volume\" Left=\"70\" Top=\"43\" Width=\"116\" Height=\"12\" Pos=\"60\""
    " Image.Bar.Normal=\"Bar.png\" Image.Bar.Color=\"BarColor.png\" Image.Thumb.Normal=\"Thumb.png\"/>\n"
    "  <TextBlock Name=\"Hint\" Left=\"12\" Top=\"64\" Width=\"170\" Height=\"14\" Visibility=\"Hidden\""
    " Text=\"never shown\"/>\n"
    "  <Button Name=\"Apply\" Left=\"124\" Top=\"88\" Style=\"PushButton\" Text=\"Apply\"/>\n"
    "</Window>\n";

// ---- The images ------------------------------------------------------------------------

inline uint32_t Argb(int a, int r, int g, int b) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// The share (0..16) of the 4 x 4 sub-samples of pixel (x, y) that `inside` holds; the
// predicate takes coordinates in quarter pixels.
inline int Coverage(int x, int y, const std::function<bool(int, int)>& inside) {
  int n = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) n += inside(4 * x + sx, 4 * y + sy) ? 1 : 0;
  return n;
}

// A rounded rectangle of w x h pixels with corner radius r, in quarter pixels.
inline std::function<bool(int, int)> RoundRect(int w, int h, int r) {
  return [=](int qx, int qy) {
    const int x = 2 * qx + 1, y = 2 * qy + 1;  // sub-sample centres in eighths
    const int W = 8 * w, H = 8 * h, R = 8 * r;
    const int cx = x < R ? R : (x > W - R ? W - R : x);
    const int cy = y < R ? R : (y > H - R ? H - R : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R;
  };
}

// A disc filling an image of size x size pixels, its radius in eighths of a pixel.
inline std::function<bool(int, int)> Disc(int size, int radius) {
  return [=](int qx, int qy) {
    const int x = 2 * qx + 1 - 4 * size, y = 2 * qy + 1 - 4 * size;  // from the centre, in eighths
    return x * x + y * y <= radius * radius;
  };
}

// The squared distance of pixel (x, y)'s centre from the middle of a size x size
// image, in half pixels.
inline int HalfPixelDistance2(int x, int y, int size) {
  return (2 * x + 1 - size) * (2 * x + 1 - size) + (2 * y + 1 - size) * (2 * y + 1 - size);
}

inline int Mix(int a, int b, int t, int range) { return a + (b - a) * t / range; }

// An image of w x h: `colour` (x, y) gives the opaque colour, `shape` the coverage
// that becomes its alpha.
inline std::vector<uint32_t> Draw(int w, int h, const std::function<bool(int, int)>& shape,
                                  const std::function<uint32_t(int, int)>& colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int alpha = Coverage(x, y, shape) * 255 / 16;
      pixels[static_cast<size_t>(y) * w + x] = alpha == 0 ? 0 : (colour(x, y) & 0x00FFFFFF) | Argb(alpha, 0, 0, 0);
    }
  return pixels;
}

// A push button look: a rounded face in a vertical gradient with a one-pixel rim.
inline std::vector<uint32_t> ButtonFace(int top, int bottom, int rim) {
  const int w = 64, h = 22;
  const auto outer = RoundRect(w, h, 5);
  return Draw(w, h, outer, [=](int x, int y) {
    const bool onRim =
        x == 0 || y == 0 || x == w - 1 || y == h - 1 || !RoundRect(w - 2, h - 2, 4)(4 * x - 4, 4 * y - 4);
    const int r = (top >> 16 & 0xFF), g = (top >> 8 & 0xFF), b = (top & 0xFF);
    const int r2 = (bottom >> 16 & 0xFF), g2 = (bottom >> 8 & 0xFF), b2 = (bottom & 0xFF);
    return onRim ? static_cast<uint32_t>(rim)
                 : Argb(255, Mix(r, r2, y, h - 1), Mix(g, g2, y, h - 1), Mix(b, b2, y, h - 1));
  });
}

inline void WritePng(const platform::testing::ScratchFolder& drive, const std::string& name,
                     const std::vector<uint32_t>& pixels, int w, int h) {
  platform::win32::gdi::test::SavePng(drive / name, pixels, w, h, false);
}

// Writes the dictionary, the images and the markup into the host folder behind the
// skin folder "C:\" and returns the markup's Windows path.
inline std::u16string WriteGoldenSkin(const platform::testing::ScratchFolder& drive) {
  // The window: a title band over a body that darkens downward, a rule between.
  WritePng(drive, "Back.png",
           Draw(
               kWidth, kHeight, [](int, int) { return true; },
               [](int, int y) {
                 if (y < 24) return Argb(255, 0x2C, 0x34, 0x46);
                 if (y == 24) return Argb(255, 0x4A, 0x58, 0x74);
                 return Argb(255, Mix(0x22, 0x12, y - 25, kHeight - 26), Mix(0x28, 0x16, y - 25, kHeight - 26),
                             Mix(0x36, 0x20, y - 25, kHeight - 26));
               }),
           kWidth, kHeight);
  // The logo: an orange disc with a light centre, its edge anti-aliased.
  WritePng(drive, "Logo.png",
           Draw(16, 16, Disc(16, 60),
                [](int x, int y) {
                  return HalfPixelDistance2(x, y, 16) <= 36 ? Argb(255, 0xFF, 0xD8, 0x90) : Argb(255, 0xF0, 0x8C, 0x1C);
                }),
           16, 16);
  // The slider: a dark track with a rim, its coloured part, and a round thumb.
  WritePng(drive, "Bar.png",
           Draw(116, 6, RoundRect(116, 6, 3),
                [](int x, int y) {
                  return (y == 0 || y == 5 || x == 0 || x == 115) ? Argb(255, 0x3A, 0x44, 0x58)
                                                                  : Argb(255, 0x0C, 0x0F, 0x16);
                }),
           116, 6);
  WritePng(drive, "BarColor.png",
           Draw(116, 6, RoundRect(116, 6, 3),
                [](int x, int) { return Argb(255, Mix(0x20, 0x40, x, 115), Mix(0x70, 0xC8, x, 115), 0xF0); }),
           116, 6);
  WritePng(drive, "Thumb.png",
           Draw(12, 12, Disc(12, 44),
                [](int x, int y) {
                  return HalfPixelDistance2(x, y, 12) >= 64 ? Argb(255, 0x8A, 0x96, 0xAC) : Argb(255, 0xF0, 0xF4, 0xFA);
                }),
           12, 12);
  // The push button's four looks.
  WritePng(drive, "Push_Normal.png", ButtonFace(0x3C6AB0, 0x24467E, Argb(255, 0x6C, 0x90, 0xCC)), 64, 22);
  WritePng(drive, "Push_Over.png", ButtonFace(0x4C80CC, 0x2C5494, Argb(255, 0x8C, 0xB0, 0xE8)), 64, 22);
  WritePng(drive, "Push_Down.png", ButtonFace(0x1E3C6C, 0x30569A, Argb(255, 0x6C, 0x90, 0xCC)), 64, 22);
  WritePng(drive, "Push_Disable.png", ButtonFace(0x40444C, 0x30343A, Argb(255, 0x54, 0x58, 0x60)), 64, 22);
  drive.Write("DesignDictResource.skn", kDictionary);
  drive.Write("Styles/Text.skn", kTextStyles);
  drive.Write("Styles/Buttons.skn", kButtonStyles);
  drive.Write("Styles/Sliders.skn", kSliderStyles);
  drive.Write("Golden.skn", kMarkup);
  return u"C:\\Golden.skn";
}

}  // namespace skin_golden
