// The colour picker of the LED colour page: a hue-saturation field at medium
// luminance with a crosshair marker, a luminance bar for the chosen hue and
// saturation with two arrows at the chosen luminance, and a swatch of the colour.
// Pressing and dragging in the field or on the bar changes the colour and reports it
// on every move and once more, as final, on the release.
//
// Layout (fixed, in control pixels; the control should be at least 286 x 178): the
// field is (0, 3, 177, 177), saturation growing upwards and hue to the right; the bar
// is (190, 3, 200, 177) with its arrows beside it; the swatch is the 65 x 65 square
// at (221, 4). The picture is built pixel by pixel in a bitmap of the control's size
// at every paint.
//
// Colours are COLORREF values (red in the low byte); hue runs 0..239, saturation and
// luminance 0..240. A new control starts as if SetColor(white, 1) had been called,
// unless a colour was set before it was created. User-interface thread only.
#pragma once

#include <windows.h>

#include <string>

#include "SkinCtrl.h"

class IxSkinColorSelectListener;
class SkinBitmap;

// The conventional hue-saturation-luminance model on the 0..240 scale.
struct HslValues {
  double hue, saturation, luminance;
};
HslValues ColorRefToHsl(COLORREF color);
// Rounded to bytes: hue at most 239, saturation and luminance at most 240.
void ColorRefToHslBytes(COLORREF color, BYTE* hue, BYTE* saturation, BYTE* luminance);
COLORREF HslToColorRef(double hue, double saturation, double luminance);

class IxSkinColorSelect {
 public:
  virtual ~IxSkinColorSelect() = default;
  // Replaces the background image; throws CxSkinControlsException* when the path
  // (also an empty one) cannot be loaded, leaving none.
  virtual BOOL SetImage(const std::u16string& path) = 0;
};

class CxSkinColorSelect : public CxSkinCtrl, public IxSkinColorSelect {
  DECLARE_DYNAMIC(CxSkinColorSelect)
 public:
  CxSkinColorSelect();
  ~CxSkinColorSelect() override;

  using CxSkinCtrl::Create;
  BOOL Create() override;
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  // Ends a drag with its final report, as a release does.
  void OnCaptureLost() override;

  BOOL SetImage(const std::u16string& path) override;
  // Copies the background capture to (0, 0) of `dc`; 0 without one.
  virtual BOOL CopyBackgroundCapture(CDC* dc);

  // Sets the colour from outside: hue, saturation and luminance follow it (a
  // luminance within 1 of the current one is kept, so that a round trip through RGB
  // does not move the arrows), the marker moves to it when `placeMarker` is set and
  // otherwise only when it stands outside the field, and the arrows follow the
  // luminance. Neither redraws nor reports.
  void SetColor(COLORREF color, int placeMarker);

  COLORREF GetColor() const { return m_color; }
  BYTE GetHue() const { return m_hue; }
  BYTE GetSaturation() const { return m_saturation; }
  BYTE GetLuminance() const { return m_luminance; }
  POINT GetMarker() const { return POINT{m_markerX, m_markerY}; }
  int GetBarOffset() const { return m_barOffset; }

 private:
  void CreatePaletteBitmap();
  void PickFromPalette(int x, int y);
  void PickLuminance(int y);
  void MarkerFromColor(int placeMarker);
  void BarOffsetFromLuminance();
  // Writes the field, the marker, the bar and the swatch into the palette bitmap.
  void GeneratePalette(DWORD* pixels, int stride, int width, int height);
  void DrawMarker(DWORD* pixels, int stride, int width, int height);
  void DrawBarAndSwatch(DWORD* pixels, int stride, int width, int height);
  void Report(int final);

  int PaletteWidth() const { return m_palette.right - m_palette.left; }
  int PaletteHeight() const { return m_palette.bottom - m_palette.top; }

  IxSkinColorSelectListener* m_listener = nullptr;
  SkinBitmap* m_image = nullptr;
  SkinBitmap* m_paletteBitmap = nullptr;
  RECT m_palette{0, 3, 177, 177};
  RECT m_bar{190, 3, 200, 177};
  int m_barLeft = 190, m_barTop = 3;
  int m_markerX = 0, m_markerY = 0;
  int m_barOffset = 0;
  COLORREF m_color = 0;
  BYTE m_hue = 0, m_saturation = 0, m_luminance = 0;
  int m_barDrag = 0, m_fieldDrag = 0;
  bool m_colorSet = false;
};
