// Colours as ARGB values. One family of the GDI+ classes over the flat API, reached
// through <gdiplus.h> or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusbase.h"

namespace Gdiplus {

// ---- Colours ---------------------------------------------------------------------------
class Color {
 public:
  // A default colour is opaque black, not a transparent one.
  Color() : Argb(static_cast<ARGB>(Black)) {}
  Color(BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(a, r, g, b)) {}
  // Being implicit, this lets a raw ARGB value or a constant such as Color::Red be passed where a
  // Color is expected.
  Color(ARGB argb) : Argb(argb) {}  // NOLINT: implicit, as in GDI+

  // The shift moves the channel to the low byte and the cast drops what is above it. For Orange,
  // 0xFFFFA500, the green shift gives 0x00FFFFA5 and the cast leaves 0xA5.
  BYTE GetAlpha() const { return static_cast<BYTE>(Argb >> AlphaShift); }
  BYTE GetA() const { return GetAlpha(); }
  BYTE GetRed() const { return static_cast<BYTE>(Argb >> RedShift); }
  BYTE GetR() const { return GetRed(); }
  BYTE GetGreen() const { return static_cast<BYTE>(Argb >> GreenShift); }
  BYTE GetG() const { return GetGreen(); }
  BYTE GetBlue() const { return static_cast<BYTE>(Argb >> BlueShift); }
  BYTE GetB() const { return GetBlue(); }
  ARGB GetValue() const { return Argb; }
  VOID SetValue(ARGB argb) { Argb = argb; }
  // COLORREF is 0x00BBGGRR; the colour made from one is opaque.
  VOID SetFromCOLORREF(COLORREF rgb) {
    Argb = MakeARGB(255, static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16));
  }
  // Alpha is dropped and red moves to the low byte: Orange becomes 0x0000A5FF.
  COLORREF ToCOLORREF() const {
    return static_cast<COLORREF>(GetRed()) | (static_cast<COLORREF>(GetGreen()) << 8) |
           (static_cast<COLORREF>(GetBlue()) << 16);
  }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    // Each byte is widened first, since a BYTE would promote to a signed int and 255 shifted by 24
    // does not fit in one.
    return (static_cast<ARGB>(a) << AlphaShift) | (static_cast<ARGB>(r) << RedShift) |
           (static_cast<ARGB>(g) << GreenShift) | (static_cast<ARGB>(b) << BlueShift);
  }

  enum : ARGB {
    Black = 0xFF000000u,
    White = 0xFFFFFFFFu,
    // Alpha is 0 but the other channels are full, so this value differs from a plain 0.
    Transparent = 0x00FFFFFFu,
    Red = 0xFFFF0000u,
    Lime = 0xFF00FF00u,
    // Green is half intensity; Lime is the full green channel.
    Green = 0xFF008000u,
    Blue = 0xFF0000FFu,
    Yellow = 0xFFFFFF00u,
    Cyan = 0xFF00FFFFu,
    Magenta = 0xFFFF00FFu,
    Gray = 0xFF808080u,
    DarkGray = 0xFFA9A9A9u,
    LightGray = 0xFFD3D3D3u,
    Silver = 0xFFC0C0C0u,
    Navy = 0xFF000080u,
    Maroon = 0xFF800000u,
    Purple = 0xFF800080u,
    Teal = 0xFF008080u,
    Olive = 0xFF808000u,
    Orange = 0xFFFFA500u,
  };
  enum { AlphaShift = 24, RedShift = 16, GreenShift = 8, BlueShift = 0 };
  enum : ARGB { AlphaMask = 0xFF000000u, RedMask = 0x00FF0000u, GreenMask = 0x0000FF00u, BlueMask = 0x000000FFu };

 protected:
  ARGB Argb;
};

}  // namespace Gdiplus
