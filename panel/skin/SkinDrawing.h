// Image loading and the GDI+ drawing helpers with which controls draw images and
// text: stretch modes, transparency and dimming, three-part skins, supersampled
// clipped draws and the key-colour shape of a bitmap.
#pragma once

#include <windows.h>
#include <gdiplus.h>

// A GDI+ Graphics handle with the last failure any helper met on it. Does not own
// the handle.
struct SkinGraphics {
  Gdiplus::GpGraphics* handle = nullptr;
  Gdiplus::Status lastStatus = Gdiplus::Ok;
};

// A GDI+ bitmap with the last failure met on it; owns the bitmap.
class SkinBitmap {
 public:
  explicit SkinBitmap(Gdiplus::GpBitmap* bitmap = nullptr) : handle(bitmap) {}
  ~SkinBitmap();
  SkinBitmap(const SkinBitmap&) = delete;
  SkinBitmap& operator=(const SkinBitmap&) = delete;

  int Width();
  int Height();

  Gdiplus::GpBitmap* handle;
  Gdiplus::Status lastStatus = Gdiplus::Ok;
};

// The image in the file, or null for an empty path or a file that cannot be read
// or decoded. The caller owns the result.
SkinBitmap* LoadBitmapFromFile(LPCWSTR path);

// A new path covering the bitmap without its key colour (its top-left pixel); the
// whole bitmap when that pixel is (nearly) opaque. The caller owns the path; null
// only when GDI+ cannot make a path at all.
Gdiplus::GpPath* CreateKeyColorPath(SkinBitmap* bitmap);

// The size of the text in the font, with `extraWidth` added to the width.
SIZE MeasureString(SkinGraphics* graphics, LPCWSTR text, Gdiplus::GpFont* font, float extraWidth);

// The text laid out on a bitmap of `layoutSize` (or of the rectangle's size when
// null) and the rectangle's share of it copied to the rectangle's top-left.
void DrawTextBlock(SkinGraphics* graphics, LPCWSTR text, const RECT& rect, Gdiplus::GpFont* font,
                   Gdiplus::GpBrush* brush, Gdiplus::GpStringFormat* format, const SIZE* layoutSize = nullptr);

// The image drawn into the rectangle in the stretch mode, with the transparency
// (percent) and dimmed to 40 % when `dim` is set. Nothing is drawn when the
// rectangle or the image has no area.
void DrawImageStretched(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int stretchMode,
                        int transparency, bool dim);

// The image stretched into the rectangle; with `threePart` set and a rectangle
// wider or narrower than the image, the left and right caps keep their widths and
// only the middle stretches.
void DrawImageThreePart(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int transparency, bool dim,
                        bool threePart, int leftWidth, int rightWidth);

// DrawImageStretched at three times the size on a temporary bitmap, clipped to
// `clip` when given, then scaled down onto the target for smooth clip edges.
void DrawImageSupersampled(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int stretchMode,
                           int transparency, bool dim, Gdiplus::GpPath* clip);

// A soft halo of the bitmap's key-colour shape in the colour, drawn at a fifth of
// the size and stretched up into (x, y, width, height).
void DrawShapeGlow(SkinGraphics* graphics, int x, int y, int width, int height, SkinBitmap* bitmap,
                   Gdiplus::ARGB color, int penWidth);

// A soft halo of the text's bold outline (em size `size` + 3, family by name) in
// the colour, drawn small and stretched up into (x, y, width, height).
void DrawTextGlow(SkinGraphics* graphics, int x, int y, int width, int height, LPCWSTR text, LPCWSTR familyName,
                  int size, Gdiplus::ARGB color, int penWidth);
