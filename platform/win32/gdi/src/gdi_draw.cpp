// Blits, alpha blending and the simple fills of gdi32 on 32-bit surfaces. GDI's own
// fills write colour with a zero alpha byte, as Windows does on 32-bit DIB sections;
// SRCCOPY copies all four bytes, AlphaBlend composes premultiplied pixels.
#include <algorithm>
#include <cmath>

#include "gdi_internal.h"

namespace platform::win32::gdi {
namespace {

// The clip of a DC as a pixman region (null when the DC has no clip).
struct ClipScope {
  ClipScope(Dc* dc, Bitmap* b) : image(b->image) {
    if (!dc->st.clip) return;
    std::vector<pixman_box32_t> boxes;
    for (const RECT& r : *dc->st.clip)
      if (r.right > r.left && r.bottom > r.top) boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
    pixman_image_set_clip_region32(image, &region);
    active = true;
  }
  ~ClipScope() {
    if (!active) return;
    pixman_image_set_clip_region32(image, nullptr);
    pixman_region32_fini(&region);
  }
  pixman_image_t* image;
  pixman_region32_t region;
  bool active = false;
};

// Applies `fn(x, y)` to every device pixel of `r` (device coordinates) inside the
// surface and the DC's clip.
template <class Fn>
void ForEachPixel(Dc* dc, Bitmap* b, RECT r, Fn fn) {
  RECT bounds{0, 0, b->width, b->height};
  std::vector<RECT> areas;
  if (dc->st.clip) areas = *dc->st.clip;
  else areas.push_back(bounds);
  for (RECT a : areas) {
    LONG l = std::max({a.left, r.left, bounds.left}), t = std::max({a.top, r.top, bounds.top});
    LONG rr = std::min({a.right, r.right, bounds.right}), bb = std::min({a.bottom, r.bottom, bounds.bottom});
    for (LONG y = t; y < bb; ++y)
      for (LONG x = l; x < rr; ++x) fn(x, y);
  }
}

uint32_t GdiPixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

RECT ToDevice(Dc* dc, RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  OffsetRect(&r, dc->st.viewport.x, dc->st.viewport.y);
  return r;
}

bool Compose(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
             pixman_op_t op, BYTE constantAlpha, bool srcHasAlpha) {
  std::lock_guard lk(Lock());
  Dc* d = FindDc(hdcDest);
  Dc* s = FindDc(hdcSrc);
  if (!d || !s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  Bitmap* db = SurfaceOf(d);
  Bitmap* sb = SurfaceOf(s);
  if (!db || !sb) return false;
  if (wd == 0 || hd == 0) return true;
  if (wd < 0 || hd < 0 || ws <= 0 || hs <= 0) return false;
  xd += d->st.viewport.x;
  yd += d->st.viewport.y;
  xs += s->st.viewport.x;
  ys += s->st.viewport.y;
  pixman_image_t* src = sb->image;
  pixman_image_t* view = nullptr;
  if (!srcHasAlpha) {
    // The source's alpha byte is ignored: read it as opaque.
    int stride = sb->bottomUp ? -sb->stride : sb->stride;
    uint8_t* top = sb->bottomUp ? sb->bits + static_cast<size_t>(sb->height - 1) * sb->stride : sb->bits;
    view = pixman_image_create_bits(PIXMAN_x8r8g8b8, sb->width, sb->height, reinterpret_cast<uint32_t*>(top), stride);
    src = view;
  }
  pixman_image_ref(src);
  if (ws != wd || hs != hd) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(ws) / wd),
                                pixman_double_to_fixed(static_cast<double>(hs) / hd));
    pixman_image_set_transform(src, &t);
    // StretchBlt picks pixels (its default stretch mode); AlphaBlend filters, holding
    // the edge pixels rather than fading into nothing past the border.
    pixman_image_set_filter(src, op == PIXMAN_OP_SRC ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  }
  pixman_image_t* mask = nullptr;
  if (constantAlpha != 255) {
    pixman_color_t c{0, 0, 0, static_cast<uint16_t>(constantAlpha * 257)};
    mask = pixman_image_create_solid_fill(&c);
  }
  {
    ClipScope clip(d, db);
    // Source coordinates are given in destination space when scaled.
    int sx = ws != wd ? static_cast<int>(std::lround(static_cast<double>(xs) * wd / ws)) : xs;
    int sy = hs != hd ? static_cast<int>(std::lround(static_cast<double>(ys) * hd / hs)) : ys;
    pixman_image_composite32(op, src, mask, db->image, sx, sy, 0, 0, xd, yd, wd, hd);
  }
  if (ws != wd || hs != hd) {
    pixman_image_set_transform(src, nullptr);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  }
  pixman_image_unref(src);
  if (view) pixman_image_unref(view);
  if (mask) pixman_image_unref(mask);
  return true;
}

void FillDevice(Dc* dc, Bitmap* b, RECT r, COLORREF c) {
  uint32_t px = GdiPixel(c);
  ForEachPixel(dc, b, r, [&](LONG x, LONG y) { b->Row(y)[x] = px; });
}

Brush* BrushOf(HBRUSH h) {
  return FindAs<Brush>(h, Kind::Brush);
}

}  // namespace
}  // namespace platform::win32::gdi

using namespace platform::win32::gdi;

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (rop == BLACKNESS || rop == WHITENESS) {
    std::lock_guard lk(Lock());
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    FillDevice(dc, SurfaceOf(dc), ToDevice(dc, RECT{x, y, x + cx, y + cy}), rop == BLACKNESS ? 0 : 0xFFFFFF);
    return TRUE;
  }
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Compose(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, PIXMAN_OP_SRC, 255, true);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
                       DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Compose(hdcDest, xd, yd, wd, hd, hdcSrc, xs, ys, ws, hs, PIXMAN_OP_SRC, 255, true);
}

BOOL WINAPI AlphaBlend(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
                       BLENDFUNCTION f) {
  if (f.BlendOp != AC_SRC_OVER || f.BlendFlags != 0 || (f.AlphaFormat & ~AC_SRC_ALPHA) || wd < 0 || hd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The source rectangle must lie inside the source surface.
  {
    std::lock_guard lk(Lock());
    Dc* s = FindDc(hdcSrc);
    Bitmap* sb = SurfaceOf(s);
    if (!sb) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    int x0 = xs + s->st.viewport.x, y0 = ys + s->st.viewport.y;
    if (x0 < 0 || y0 < 0 || ws < 0 || hs < 0 || x0 + ws > sb->width || y0 + hs > sb->height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  return Compose(hdcDest, xd, yd, wd, hd, hdcSrc, xs, ys, ws, hs, PIXMAN_OP_OVER, f.SourceConstantAlpha,
                 (f.AlphaFormat & AC_SRC_ALPHA) != 0);
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b) return CLR_INVALID;
  x += dc->st.viewport.x;
  y += dc->st.viewport.y;
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
  uint32_t p = b->Row(y)[x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF c) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b) return CLR_INVALID;
  RECT r = ToDevice(dc, RECT{x, y, x + 1, y + 1});
  bool done = false;
  FillDevice(dc, b, r, c);
  ForEachPixel(dc, b, r, [&](LONG, LONG) { done = true; });
  return done ? (c & 0xFFFFFF) : CLR_INVALID;
}

int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b || !rc) return 0;
  COLORREF c;
  uintptr_t v = reinterpret_cast<uintptr_t>(hbr);
  if (v > 0 && v <= 31) c = GetSysColor(static_cast<int>(v - 1));  // COLOR_xxx + 1
  else if (Brush* br = BrushOf(hbr)) {
    if (br->hollow) return 1;
    c = br->color;
  } else
    return 0;
  RECT r = *rc;
  if (r.right <= r.left || r.bottom <= r.top) return 1;
  OffsetRect(&r, dc->st.viewport.x, dc->st.viewport.y);
  FillDevice(dc, b, r, c);
  return 1;
}

int WINAPI FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  Brush* br = BrushOf(hbr);
  if (!b || !rc || !br) return 0;
  RECT r = *rc;
  if (r.right <= r.left || r.bottom <= r.top || br->hollow) return 1;
  OffsetRect(&r, dc->st.viewport.x, dc->st.viewport.y);
  FillDevice(dc, b, RECT{r.left, r.top, r.right, r.top + 1}, br->color);
  FillDevice(dc, b, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br->color);
  FillDevice(dc, b, RECT{r.left, r.top, r.left + 1, r.bottom}, br->color);
  FillDevice(dc, b, RECT{r.right - 1, r.top, r.right, r.bottom}, br->color);
  return 1;
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b) return FALSE;
  RECT r = ToDevice(dc, RECT{left, top, right, bottom});
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  Brush* br = BrushOf(static_cast<HBRUSH>(dc->st.brush));
  Pen* pen = FindAs<Pen>(dc->st.pen, Kind::Pen);
  if (br && !br->hollow) FillDevice(dc, b, r, br->color);
  if (pen && !pen->null) {
    int w = pen->width;
    FillDevice(dc, b, RECT{r.left, r.top, r.right, r.top + w}, pen->color);
    FillDevice(dc, b, RECT{r.left, r.bottom - w, r.right, r.bottom}, pen->color);
    FillDevice(dc, b, RECT{r.left, r.top, r.left + w, r.bottom}, pen->color);
    FillDevice(dc, b, RECT{r.right - w, r.top, r.right, r.bottom}, pen->color);
  }
  return TRUE;
}
