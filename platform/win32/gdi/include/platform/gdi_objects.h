// Objects behind gdi32 handles, shared by the DC, blit and layered-window code and by
// the GDI+ layer (which draws into the bitmaps selected into DCs). Stand-in code only:
// the system's own code reaches GDI through <windows.h>.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <windows.h>

namespace platform::win32::gdi {

enum class Kind { Bitmap, Brush, Pen, Font, Region, Dc };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // DCs that hold it selected; DeleteObject refuses such objects
};

// A 32-bit surface. Rows are `stride` bytes apart in memory; a bottom-up DIB keeps its
// last row first in memory, as Windows does, so `Row(0)` is the top row in both cases.
struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;
  int width = 0, height = 0;
  int reportedBpp = 32;
  bool dib = false;
  bool bottomUp = false;
  int stride = 0;  // bytes per row, always positive
  std::vector<uint32_t> storage;
  uint8_t* bits = nullptr;  // start of the memory block
  pixman_image_t* image = nullptr;  // a view of the pixels, top row first
  uint32_t* Row(int y) const {
    int memRow = bottomUp ? height - 1 - y : y;
    return reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(memRow) * stride);
  }
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  bool hollow = false;
  COLORREF color = 0;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  bool null = false;
  int style = PS_SOLID;  // PS_SOLID .. PS_INSIDEFRAME, as created
  int width = 1;         // device pixels, at least 1
  int createdWidth = 1;  // as given to CreatePen (0 is the one-pixel pen); GetObject reports it
  COLORREF color = 0;
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTW log{};
};

struct Region : Object {
  Region() : Object(Kind::Region) {}
  std::vector<RECT> rects;  // disjoint is not required; the union is the region
};

struct DcState {
  HGDIOBJ bitmap = nullptr, brush = nullptr, pen = nullptr, font = nullptr;
  POINT viewport{0, 0};
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  POINT position{0, 0};  // current position (logical), moved by MoveToEx and LineTo
  int polyFillMode = ALTERNATE;
  std::optional<std::vector<RECT>> clip;  // device coordinates
};

struct Dc : Object {
  Dc() : Object(Kind::Dc) {}
  bool memory = false;
  HWND window = nullptr;  // window or screen DC (null hwnd + !memory = screen)
  DcState st;
  std::vector<DcState> saved;
};

std::recursive_mutex& Lock();
HGDIOBJ AddObject(std::unique_ptr<Object> obj);
Object* Find(HGDIOBJ h);
template <class T>
T* FindAs(HGDIOBJ h, Kind k) {
  Object* o = Find(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}
Dc* FindDc(HDC h);
// The bitmap a DC draws into (never null for a live DC: the stock 1x1 bitmap at least).
Bitmap* SurfaceOf(Dc* dc);
// Allocates a 32-bit bitmap of its own (not a DIB section), cleared to zero.
std::unique_ptr<Bitmap> NewBitmap(int width, int height, bool bottomUp);

// Pixels of the surface of `dc` that drawing may touch: inside the surface and the
// DC's clip. Writes colour with a zero alpha byte, as GDI's fills do.
class Raster {
 public:
  Raster(Dc* dc, Bitmap* b);
  ~Raster();
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
  bool Inside(long x, long y) const;
  void Plot(long x, long y, COLORREF c) {
    if (Inside(x, y)) bitmap_->Row(static_cast<int>(y))[x] = Pixel(c);
  }
  // Pixels x0 <= x < x1 of row y.
  void Span(long y, long x0, long x1, COLORREF c);
  static uint32_t Pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

 private:
  Bitmap* bitmap_;
  bool clipped_ = false;
  pixman_region32_t clip_;
};

// Normalises a list of rectangles (any overlap) into pixman's banded form.
std::vector<RECT> NormaliseRects(const std::vector<RECT>& rects);

// A DC drawing into `bitmap`, owned by the caller (window and screen DCs).
HDC CreateSurfaceDc(HWND window, HBITMAP bitmap);

}  // namespace platform::win32::gdi
