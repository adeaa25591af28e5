/*
 * Turns mouse positions into hue, saturation and luminance and paints the result pixel by pixel. A
 * press or drag goes through PickFromPalette or PickLuminance, which update the byte-sized fields
 * that m_color is then computed from; SetColor works the other way and derives those fields, the
 * marker and the bar offset from a colour. The drag flags set by a press steer the moves until
 * OnCaptureLost, which a release also calls, clears them.
 */
#include "SkinColorSelect.h"

#include <algorithm>
#include <cmath>

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinText.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinColorSelect, CxSkinCtrl)

namespace {

class SelectGraphics : public Graphics {
 public:
  explicit SelectGraphics(HDC dc) : Graphics(dc) {}
  GpGraphics* Native() const { return nativeGraphics; }
};

GpPath* NativePathOf(GraphicsPath* path) {
  struct Access : GraphicsPath {
    // Naming nativePath through the derived Access passes the protected check, yet the member
    // pointer belongs to GraphicsPath and so applies to any path without a cast.
    static GpPath* Of(GraphicsPath* p) { return p->*(&Access::nativePath); }
  };
  return path != nullptr ? Access::Of(path) : nullptr;
}

constexpr ARGB kArrowColor = 0xFFD3D3D3;

// One RGB channel for the hue fraction t: a rise from p to q over the first sixth, q up to a half,
// a fall back to p by two thirds, then p. One wrap is enough because callers shift a 0..1 hue by
// at most a third.
double Channel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3.0 - t) * 6;
  return p;
}

BYTE ToByte(double v) { return static_cast<BYTE>(static_cast<int>(v)); }

// An opaque ARGB pixel of a COLORREF.
DWORD Argb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

}  // namespace

HslValues ColorRefToHsl(COLORREF color) {
  const double r = GetRValue(color) / 255.0, g = GetGValue(color) / 255.0, b = GetBValue(color) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = 2 + (b - r) / d;
    else
      h = 4 + (r - g) / d;
    h /= 6;
    // A red maximum with more blue than green gives a negative hue: RGB(255, 0, 1) comes to about
    // -0.0007 and wraps to 0.9993, or 239.8 on the 240 scale.
    if (h < 0) h += 1;
  }
  return HslValues{h * 240, s * 240, l * 240};
}

void ColorRefToHslBytes(COLORREF color, BYTE* hue, BYTE* saturation, BYTE* luminance) {
  const HslValues v = ColorRefToHsl(color);
  *hue = std::min<BYTE>(ToByte(v.hue + 0.5), 239);
  *saturation = std::min<BYTE>(ToByte(v.saturation + 0.5), 240);
  *luminance = std::min<BYTE>(ToByte(v.luminance + 0.5), 240);
}

COLORREF HslToColorRef(double hue, double saturation, double luminance) {
  const double h = hue / 240, s = saturation / 240, l = luminance / 240;
  if (s == 0) {
    const BYTE grey = ToByte(l * 255);
    return RGB(grey, grey, grey);
  }
  // q is the highest channel level and p the lowest. Hue 0, saturation 240, luminance 120 gives q
  // = 1 and p = 0, hence RGB(255, 0, 0).
  const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return RGB(ToByte(Channel(p, q, h + 1.0 / 3) * 255), ToByte(Channel(p, q, h) * 255),
             ToByte(Channel(p, q, h - 1.0 / 3) * 255));
}

CxSkinColorSelect::CxSkinColorSelect() = default;

CxSkinColorSelect::~CxSkinColorSelect() {
  delete m_paletteBitmap;
  m_paletteBitmap = nullptr;
  delete m_image;
  m_image = nullptr;
}

BOOL CxSkinColorSelect::SetImage(const std::u16string& path) {
  delete m_image;
  m_image = LoadBitmapFromFile(path.c_str());
  if (m_image == nullptr)
    throw new CxSkinControlsException(
        FormatString(u"SetSkin: failed to load content image (%s)!", path.c_str()).c_str());
  return 1;
}

BOOL CxSkinColorSelect::CopyBackgroundCapture(CDC* dc) {
  if (m_captureDC == nullptr || dc == nullptr) return 0;
  RECT client;
  GetClientRect(&client);
  return dc->BitBlt(0, 0, client.right, client.bottom, m_captureDC, 0, 0, SRCCOPY);
}

BOOL CxSkinColorSelect::Create() {
  const RECT r = GetLayoutBox();
  if (!CxSkinCtrl::Create(r, m_parent, m_controlId)) return 0;
  m_listener = dynamic_cast<IxSkinColorSelectListener*>(CxSkinObject::GetListener(m_parentObject));
  if (m_width == 0 || m_height == 0) {
    if (m_width == 0 && m_image != nullptr) m_width = m_image->Width();
    if (m_height == 0 && m_image != nullptr) m_height = m_image->Height();
    SetRect(GetLayoutBox(), 0);
  }
  // Marker, arrows and colour have a defined place before any handler sets one.
  if (!m_colorSet) SetColor(RGB(255, 255, 255), 1);
  // Has to follow the sizing above, because it reads the client area.
  CreatePaletteBitmap();
  UpdateLayout();
  return 1;
}

void CxSkinColorSelect::CreatePaletteBitmap() {
  delete m_paletteBitmap;
  m_paletteBitmap = nullptr;
  RECT client;
  GetClientRect(&client);
  if (client.right <= 0 || client.bottom <= 0) return;
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(client.right, client.bottom, 0, PixelFormat32bppARGB, nullptr, &bitmap) == Ok)
    m_paletteBitmap = new SkinBitmap(bitmap);
}

// Expects a point inside the field. Column 0 gives hue 0 and column 176 gives 239; row 3 gives
// saturation (174 - 3 + 2) * 240 / 173 = 240 and row 176 gives 0. The caller must recompute
// m_color, which PickLuminance does itself.
void CxSkinColorSelect::PickFromPalette(int x, int y) {
  const int hue = x * 239 / (PaletteWidth() - 1);
  const int saturation = (PaletteHeight() - y + 2) * 240 / (PaletteHeight() - 1);
  m_hue = std::min<BYTE>(static_cast<BYTE>(hue), 239);
  m_saturation = std::min<BYTE>(static_cast<BYTE>(saturation), 240);
}

void CxSkinColorSelect::PickLuminance(int y) {
  // The clamp lets a drag run past either end of the bar. Offset 0 gives luminance 240, offset 87
  // gives 120 and offset 173 gives 1.
  m_barOffset = std::clamp(y, 0, PaletteHeight() - 1);
  const int luminance = (PaletteHeight() - m_barOffset) * 240 / PaletteHeight();
  m_luminance = std::min<BYTE>(static_cast<BYTE>(luminance), 240);
  m_color = HslToColorRef(m_hue, m_saturation, m_luminance);
}

void CxSkinColorSelect::SetColor(COLORREF color, int placeMarker) {
  m_colorSet = true;
  // Kept exactly as given, not rebuilt from the byte fields, whose truncating conversion back
  // could change it.
  m_color = color;
  const BYTE remembered = m_luminance;
  ColorRefToHslBytes(color, &m_hue, &m_saturation, &m_luminance);
  if (std::abs(static_cast<int>(m_luminance) - static_cast<int>(remembered)) < 2) m_luminance = remembered;
  MarkerFromColor(placeMarker);
  BarOffsetFromLuminance();
}

void CxSkinColorSelect::MarkerFromColor(int placeMarker) {
  const unsigned width = static_cast<unsigned>(PaletteWidth());
  const unsigned height = static_cast<unsigned>(PaletteHeight());
  if (placeMarker) {
    // Hue 239 would give 177 * 239 / 239 = 177, one column past the field, hence the cap at 176.
    m_markerX = std::min(static_cast<int>(width * m_hue / 239u), static_cast<int>(m_palette.right - 1));
    m_markerY = std::min(static_cast<int>(height - height * m_saturation / 240u), static_cast<int>(m_palette.bottom - 1));
    return;
  }
  if (m_markerX > 0 && m_markerX <= PaletteWidth() && m_markerY > 0 && m_markerY <= PaletteHeight()) return;
  // The inverse of PickFromPalette: saturation 240 gives row 174 - 173 + 2 = 3, and saturation 0
  // gives row 176, as -1 / 240 truncates to 0.
  const double x = static_cast<double>(PaletteWidth() - 1) * m_hue / 239.0;
  const double whole = std::floor(x);
  m_markerX = static_cast<int>(x - whole > 0.5 ? whole + 1 : whole);
  m_markerY = PaletteHeight() - (PaletteHeight() * m_saturation - 1) / 240 + 2;
}

void CxSkinColorSelect::BarOffsetFromLuminance() {
  // Subtracting 1 before the division puts luminance 240 at offset 173 - 41759 / 240 = 0.
  // Luminance 120 gives 87, which PickLuminance turns back into 120.
  const int offset = PaletteHeight() - 1 - (PaletteHeight() * m_luminance - 1) / 240;
  m_barOffset = std::clamp(offset, 0, PaletteHeight() - 1);
}

void CxSkinColorSelect::Report(int final) {
  if (m_listener != nullptr) m_listener->OnColorChanged(m_name, m_color, final);
}

void CxSkinColorSelect::OnLButtonDown(UINT flags, POINT point) {
  if (::PtInRect(&m_palette, point)) {
    PickFromPalette(point.x, point.y);
    m_color = HslToColorRef(m_hue, m_saturation, m_luminance);
    m_markerX = point.x;
    m_markerY = point.y;
    m_fieldDrag = 1;
  } else if (::PtInRect(&m_bar, point)) {
    PickLuminance(point.y);
    m_barDrag = 1;
  }
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinColorSelect::OnMouseMove(UINT flags, POINT point) {
  bool picked = false;
  // Outside the field the last pick stands, whereas a bar drag follows the pointer's height alone,
  // wherever it is.
  if (m_fieldDrag && ::PtInRect(&m_palette, point)) {
    PickFromPalette(point.x, point.y);
    m_color = HslToColorRef(m_hue, m_saturation, m_luminance);
    m_markerX = point.x;
    m_markerY = point.y;
    picked = true;
  } else if (m_barDrag) {
    PickLuminance(point.y);
    picked = true;
  }
  if (picked) {
    Redraw(0);
    Report(0);
  }
  CLayerWnd::OnMouseMove(flags, point);
}

void CxSkinColorSelect::OnLButtonUp(UINT flags, POINT point) {
  OnCaptureLost();
  CLayerWnd::OnLButtonUp(flags, point);
}

void CxSkinColorSelect::OnCaptureLost() {
  if (m_fieldDrag || m_barDrag) {
    // Cleared before the report, so a further call, from a release or a lost capture, finds no
    // drag and does not report it as final again.
    m_fieldDrag = 0;
    m_barDrag = 0;
    Redraw(0);
    Report(1);
  }
}

// Rows 176 up to 3 run from saturation 0 to 240, columns 0 to 176 from hue 0 to 240. Rewriting the
// field at each paint also wipes the previous marker, so DrawMarker must come after it.
void CxSkinColorSelect::GeneratePalette(DWORD* pixels, int stride, int width, int height) {
  for (int i = 0; i <= 173; ++i) {
    const int y = 176 - i;
    if (y < 0 || y >= height) continue;
    const double saturation = i * 240.0 / 173;
    for (int j = 0; j <= 176 && j < width; ++j)
      pixels[y * stride + j] = Argb(HslToColorRef(j * 240.0 / 176, saturation, 120));
  }
}

void CxSkinColorSelect::DrawMarker(DWORD* pixels, int stride, int width, int height) {
  // The clamped place is stored, so painting can change what GetMarker returns: SetColor may put
  // full saturation at row 0, which becomes 3 here.
  m_markerX = std::clamp(m_markerX, 0, 177);
  m_markerY = std::clamp(m_markerY, 3, 175);
  const DWORD color = Argb(::GetSysColor(COLOR_WINDOW));
  for (int row = 0; row < 19; ++row) {
    for (int column = 0; column < 19; ++column) {
      const bool vertical = (row <= 4 || row >= 14) && column >= 8 && column <= 10;
      const bool horizontal = row >= 8 && row <= 10 && (column <= 4 || column >= 14);
      if (!vertical && !horizontal) continue;
      const POINT p{m_markerX + column - 9, m_markerY + row - 9};
      // Arms are cut at the field's edge because GeneratePalette repaints just the field; a marker
      // pixel beyond it could survive into later paints.
      if (!::PtInRect(&m_palette, p) || p.x >= width || p.y >= height) continue;
      pixels[p.y * stride + p.x] = color;
    }
  }
}

void CxSkinColorSelect::DrawBarAndSwatch(DWORD* pixels, int stride, int width, int height) {
  const HslValues hsl = ColorRefToHsl(m_color);
  const double hue = std::min(hsl.hue, 240.0), saturation = std::min(hsl.saturation, 240.0);
  for (int i = 0; i <= 173; ++i) {
    const int y = 177 - i;
    if (y >= height) continue;
    const DWORD color = Argb(HslToColorRef(hue, saturation, i / 173.0 * 240));
    for (int x = m_barLeft + 1; x <= m_barLeft + 10 && x < width; ++x) pixels[y * stride + x] = color;
  }
  const DWORD swatch = Argb(m_color);
  for (int y = 4; y < 4 + 65 && y < height; ++y) {
    for (int x = 221; x < 221 + 65 && x < width; ++x) pixels[y * stride + x] = swatch;
  }
}

void CxSkinColorSelect::Paint(CDC* dc, const RECT*) {
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(&client);
  SelectGraphics graphics(dc->GetSafeHdc());
  ApplyWorldTransform(&graphics);
  SkinGraphics target{graphics.Native()};

  if (m_image != nullptr) {
    const bool dim = !IsEnabled(1);
    if (m_clipPath != nullptr)
      DrawImageSupersampled(&target, m_image, client, GetBackgroundStretch(), m_transparency, dim,
                            NativePathOf(m_clipPath));
    else
      DrawImageStretched(&target, m_image, client, GetBackgroundStretch(), m_transparency, dim);
  } else if (m_hasBackground) {
    SolidBrush fill{Color(m_backgroundColor)};
    graphics.FillRectangle(&fill, 0, 0, client.right, client.bottom);
  }

  if (m_paletteBitmap != nullptr && m_paletteBitmap->handle != nullptr) {
    const int width = m_paletteBitmap->Width(), height = m_paletteBitmap->Height();
    BitmapData data{};
    const Rect all(0, 0, width, height);
    // Locked for reading as well, because pixels outside the field, bar and swatch are not written
    // here and must go back unchanged.
    if (GdipBitmapLockBits(m_paletteBitmap->handle, &all, ImageLockModeRead | ImageLockModeWrite,
                           PixelFormat32bppARGB, &data) == Ok) {
      auto* pixels = static_cast<DWORD*>(data.Scan0);
      const int stride = data.Stride / 4;
      GeneratePalette(pixels, stride, width, height);
      DrawMarker(pixels, stride, width, height);
      DrawBarAndSwatch(pixels, stride, width, height);
      GdipBitmapUnlockBits(m_paletteBitmap->handle, &data);
    }
    // Drawn after the unlock, since GDI+ refuses to use a locked bitmap.
    GdipDrawImageRectI(target.handle, m_paletteBitmap->handle, 0, 0, client.right, client.bottom);
  }

  // The row both arrow tips point at; luminance 120 has offset 87 and so gives row 90.
  const int a = m_barTop + m_barOffset;
  SolidBrush arrow{Color(kArrowColor)};
  const Point left[] = {Point(189, a), Point(182, a - 3), Point(182, a + 3)};
  const Point right[] = {Point(202, a), Point(209, a - 3), Point(209, a + 3)};
  graphics.FillPolygon(&arrow, left, 3);
  graphics.FillPolygon(&arrow, right, 3);
}
