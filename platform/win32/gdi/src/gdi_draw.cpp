// Blits, alpha blending and the simple fills of gdi32 on 32-bit surfaces. GDI's own
// fills write colour with a zero alpha byte, as Windows does on 32-bit DIB sections;
// SRCCOPY copies all four bytes, AlphaBlend composes premultiplied pixels.
//
// Lines, polygons and closed figures drawn with the DC's pen and brush, the shaped
// region constructors and the region fills. Everything is rasterised without
// anti-aliasing, as GDI does: a pixel belongs to a figure when its centre does (top
// and left edges in, right and bottom edges out); one-pixel lines step from pixel to
// pixel and leave out their last point.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gdi_objects.h"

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

// ---- Lines, figures and region fills -------------------------------------------------------

namespace platform::win32::gdi {

Raster::Raster(Dc* dc, Bitmap* b) : bitmap_(b) {
  if (!dc->st.clip) return;
  std::vector<pixman_box32_t> boxes;
  for (const RECT& r : *dc->st.clip)
    if (r.right > r.left && r.bottom > r.top) boxes.push_back({r.left, r.top, r.right, r.bottom});
  pixman_region32_init_rects(&clip_, boxes.data(), static_cast<int>(boxes.size()));
  clipped_ = true;
}

Raster::~Raster() {
  if (clipped_) pixman_region32_fini(&clip_);
}

bool Raster::Inside(long x, long y) const {
  if (x < 0 || y < 0 || x >= bitmap_->width || y >= bitmap_->height) return false;
  return !clipped_ ||
         pixman_region32_contains_point(const_cast<pixman_region32_t*>(&clip_), static_cast<int>(x),
                                        static_cast<int>(y), nullptr);
}

void Raster::Span(long y, long x0, long x1, COLORREF c) {
  if (y < 0 || y >= bitmap_->height) return;
  x0 = std::max(x0, 0L);
  x1 = std::min(x1, static_cast<long>(bitmap_->width));
  if (x0 >= x1) return;
  uint32_t px = Pixel(c);
  uint32_t* row = bitmap_->Row(static_cast<int>(y));
  if (!clipped_) {
    std::fill(row + x0, row + x1, px);
    return;
  }
  int n = 0;
  pixman_box32_t* boxes = pixman_region32_rectangles(&clip_, &n);
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    if (y < b.y1 || y >= b.y2) continue;
    long l = std::max(x0, static_cast<long>(b.x1)), r = std::min(x1, static_cast<long>(b.x2));
    if (l < r) std::fill(row + l, row + r, px);
  }
}

}  // namespace platform::win32::gdi

using namespace platform::win32::gdi;

namespace {

struct PointD {
  double x, y;
};

// Figures far larger than any surface are cut to this range before rasterising, so
// a wild coordinate costs no memory or time.
constexpr long kLimit = 1L << 16;

long Clamp(long v) { return std::clamp(v, -kLimit, kLimit); }

// A set of pixels kept as runs per row: rows[i] holds the runs [x0, x1) of row top + i.
struct Mask {
  using Run = std::pair<long, long>;
  long top = 0;
  std::vector<std::vector<Run>> rows;
  template <class Fn>
  void ForEachRun(Fn fn) const {
    for (size_t i = 0; i < rows.size(); ++i)
      for (const Run& r : rows[i]) fn(top + static_cast<long>(i), r.first, r.second);
  }
  // This mask minus `o`, row by row.
  Mask Minus(const Mask& o) const {
    Mask m;
    m.top = top;
    m.rows.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      long y = top + static_cast<long>(i);
      const std::vector<Run> empty;
      const std::vector<Run>& cut = y >= o.top && y < o.top + static_cast<long>(o.rows.size()) ? o.rows[y - o.top] : empty;
      for (Run r : rows[i]) {
        std::vector<Run> pieces{r};
        for (const Run& c : cut) {
          std::vector<Run> next;
          for (const Run& p : pieces) {
            if (c.second <= p.first || c.first >= p.second) {
              next.push_back(p);
              continue;
            }
            if (p.first < c.first) next.push_back({p.first, c.first});
            if (c.second < p.second) next.push_back({c.second, p.second});
          }
          pieces.swap(next);
        }
        m.rows[i].insert(m.rows[i].end(), pieces.begin(), pieces.end());
      }
    }
    return m;
  }
};

// Rows a figure is rasterised over: all of them for a region, only those of the
// surface when drawing.
struct RowRange {
  long first = -kLimit, last = kLimit;  // last exclusive
};

// A rectangle with elliptic corners of `ew` x `eh` (0 for square corners; the full
// width and height give an ellipse), left-top inclusive, right-bottom exclusive.
Mask RoundRectMask(long l, long t, long r, long b, long ew, long eh, RowRange rows = {}) {
  l = Clamp(l), t = Clamp(t), r = Clamp(r), b = Clamp(b);
  Mask m;
  if (r <= l || b <= t) return m;
  double rx = std::clamp(ew, 0L, r - l) / 2.0, ry = std::clamp(eh, 0L, b - t) / 2.0;
  bool round = rx > 0 && ry > 0;
  long y0 = std::max(t, rows.first), y1 = std::min(b, rows.last);
  if (y1 <= y0) return m;
  m.top = y0;
  m.rows.resize(y1 - y0);
  for (long y = y0; y < y1; ++y) {
    double py = y + 0.5;
    long x0 = l, x1 = r;
    if (round && (py < t + ry || py > b - ry)) {
      double cy = py < t + ry ? t + ry : b - ry;
      double dy = (py - cy) / ry;
      if (dy * dy > 1.0) continue;
      double hx = rx * std::sqrt(1.0 - dy * dy);
      // Pixel centres px with l + rx - hx <= px <= r - rx + hx.
      x0 = std::max(l, static_cast<long>(std::ceil(l + rx - hx - 0.5)));
      x1 = std::min(r, static_cast<long>(std::floor(r - rx + hx - 0.5)) + 1);
    }
    if (x1 > x0) m.rows[y - y0].push_back({x0, x1});
  }
  return m;
}

// Scan conversion of a closed polygon: pixels whose centres lie inside, by the
// even-odd (ALTERNATE) or non-zero (WINDING) rule.
Mask PolygonMask(const std::vector<PointD>& pts, bool winding, RowRange rows = {}) {
  Mask m;
  if (pts.size() < 3) return m;
  double minY = pts[0].y, maxY = minY;
  for (const PointD& p : pts) minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  long t = std::max(Clamp(static_cast<long>(std::floor(minY))), rows.first);
  long b = std::min(Clamp(static_cast<long>(std::ceil(maxY)) + 1), rows.last);
  if (b <= t) return m;
  m.top = t;
  m.rows.resize(b - t);
  std::vector<std::pair<double, int>> cross;
  for (long y = t; y < b; ++y) {
    double yc = y + 0.5;
    cross.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const PointD& p = pts[i];
      const PointD& q = pts[(i + 1) % pts.size()];
      if (p.y == q.y) continue;
      double lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
      if (yc < lo || yc >= hi) continue;
      double x = p.x + (yc - p.y) * (q.x - p.x) / (q.y - p.y);
      cross.push_back({x, q.y > p.y ? 1 : -1});
    }
    std::sort(cross.begin(), cross.end());
    int count = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      count += winding ? cross[i].second : 1;
      bool inside = winding ? count != 0 : (count & 1) != 0;
      if (!inside) continue;
      // Pixels whose centres lie in [xa, xb).
      long x0 = Clamp(static_cast<long>(std::ceil(cross[i].first - 0.5)));
      long x1 = Clamp(static_cast<long>(std::ceil(cross[i + 1].first - 0.5)));
      if (x1 <= x0) continue;
      auto& row = m.rows[y - t];
      if (!row.empty() && row.back().second >= x0) row.back().second = std::max(row.back().second, x1);
      else row.push_back({x0, x1});
    }
  }
  return m;
}

// The pen stroke of a wide segment: a capsule of the pen's width around the line
// through the pixel centres, with round ends (GDI's wide pens have round caps and
// joins).
Mask CapsuleMask(PointD a, PointD b, double width, RowRange rows) {
  double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  double ux = len > 0 ? dx / len : 1.0, uy = len > 0 ? dy / len : 0.0;
  double r = width / 2.0;
  std::vector<PointD> pts;
  constexpr int kSteps = 12;
  const double pi = std::acos(-1.0);
  double base = std::atan2(uy, ux);
  for (int i = 0; i <= kSteps; ++i) {  // half circle round b
    double ang = base - pi / 2 + pi * i / kSteps;
    pts.push_back({b.x + r * std::cos(ang), b.y + r * std::sin(ang)});
  }
  for (int i = 0; i <= kSteps; ++i) {  // half circle round a
    double ang = base + pi / 2 + pi * i / kSteps;
    pts.push_back({a.x + r * std::cos(ang), a.y + r * std::sin(ang)});
  }
  return PolygonMask(pts, true, rows);
}

// Dash patterns of one-pixel styled pens, in pixels: on, off, on, off...
const std::vector<int>& PatternOf(int style) {
  static const std::vector<int> solid{}, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3};
  switch (style) {
    case PS_DASH: return dash;
    case PS_DOT: return dot;
    case PS_DASHDOT: return dashDot;
    case PS_DASHDOTDOT: return dashDotDot;
    default: return solid;
  }
}

// How a pen draws: one-pixel lines (solid or styled) or wide strokes. A styled
// style on a pen wider than one pixel draws solid, as GDI's cosmetic pens do.
struct Stroke {
  Stroke(Dc* dc, Pen* pen) {
    if (!pen || pen->null) return;
    visible = true;
    color = pen->color;
    width = pen->width;
    if (width == 1) pattern = &PatternOf(pen->style);
    opaqueGaps = dc->st.bkMode == OPAQUE;
    gapColor = dc->st.bkColor;
  }
  // Colour of the next pixel along a styled line, or false for a gap left alone.
  bool Next(COLORREF& c) {
    if (!pattern || pattern->empty()) {
      c = color;
      return true;
    }
    int period = 0;
    for (int v : *pattern) period += v;
    int at = position++ % period;
    size_t i = 0;
    while (at >= (*pattern)[i]) at -= (*pattern)[i++];
    bool on = (i % 2) == 0;
    c = on ? color : gapColor;
    return on || opaqueGaps;
  }
  bool visible = false;
  COLORREF color = 0, gapColor = 0;
  int width = 1;
  const std::vector<int>* pattern = nullptr;
  bool opaqueGaps = true;
  int position = 0;  // along the figure, so that a pattern runs on across its segments
};

// A one-pixel line from (x0, y0) towards (x1, y1); the last point is drawn only when
// `last` is set.
void ThinLine(Raster& ras, Stroke& s, long x0, long y0, long x1, long y1, bool last) {
  long dx = std::labs(x1 - x0), dy = -std::labs(y1 - y0);
  long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  long err = dx + dy;
  // Lines that run far off the surface are walked only as far as they could matter.
  long steps = std::max(dx, -dy);
  if (steps > 4 * kLimit) return;
  for (long i = 0;; ++i) {
    bool end = x0 == x1 && y0 == y1;
    if (end && !last) break;
    COLORREF c;
    if (s.Next(c)) ras.Plot(x0, y0, c);
    if (end) break;
    long e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

PointD Centre(POINT p) { return {p.x + 0.5, p.y + 0.5}; }

void Paint(Raster& ras, const Mask& m, COLORREF c) {
  m.ForEachRun([&](long y, long x0, long x1) { ras.Span(y, x0, x1, c); });
}

// Draws the segments p[0]-p[1]-...; `closed` adds the segment back to p[0] and, for
// one-pixel pens, draws every vertex (an open line leaves out its last point).
void StrokePath(Raster& ras, Stroke& s, const std::vector<POINT>& p, bool closed, RowRange rows) {
  if (!s.visible || p.empty()) return;
  size_t n = p.size();
  size_t segs = closed ? n : n - 1;
  if (s.width == 1) {
    for (size_t i = 0; i < segs; ++i) {
      const POINT& a = p[i];
      const POINT& b = p[(i + 1) % n];
      ThinLine(ras, s, a.x, a.y, b.x, b.y, false);
    }
    return;
  }
  if (n == 1) {
    Paint(ras, CapsuleMask(Centre(p[0]), Centre(p[0]), s.width, rows), s.color);
    return;
  }
  for (size_t i = 0; i < segs; ++i)
    Paint(ras, CapsuleMask(Centre(p[i]), Centre(p[(i + 1) % n]), s.width, rows), s.color);
}

struct Target {
  explicit Target(HDC hdc) : lk(Lock()), dc(FindDc(hdc)), bitmap(SurfaceOf(dc)) {}
  std::unique_lock<std::recursive_mutex> lk;
  Dc* dc;
  Bitmap* bitmap;
  POINT Device(long x, long y) const {
    return {static_cast<LONG>(Clamp(x + dc->st.viewport.x)), static_cast<LONG>(Clamp(y + dc->st.viewport.y))};
  }
  Pen* pen() const { return FindAs<Pen>(dc->st.pen, Kind::Pen); }
  RowRange rows() const { return {0, bitmap->height}; }
  Brush* brush() const {
    Brush* b = FindAs<Brush>(dc->st.brush, Kind::Brush);
    return b && !b->hollow ? b : nullptr;
  }
};

// Rectangle, RoundRect and Ellipse: the interior filled with the brush, the outline
// drawn with the pen. A one-pixel or PS_INSIDEFRAME pen lies inside the bounding
// box; other wide pens are centred on the one-pixel outline. With the null pen the
// figure is one pixel smaller on the right and bottom.
BOOL ClosedFigure(HDC hdc, int left, int top, int right, int bottom, long ew, long eh, bool ellipse) {
  Target t(hdc);
  if (!t.bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  POINT a = t.Device(std::min(left, right), std::min(top, bottom));
  POINT b = t.Device(std::max(left, right), std::max(top, bottom));
  if (b.x <= a.x || b.y <= a.y) return TRUE;
  Raster ras(t.dc, t.bitmap);
  Pen* pen = t.pen();
  Brush* brush = t.brush();
  auto figure = [&](long l, long tp, long r, long bt) {
    // The corners grow and shrink with the figure; an ellipse keeps its full size.
    long cw = ellipse ? r - l : ew + (r - l) - (b.x - a.x);
    long ch = ellipse ? bt - tp : eh + (bt - tp) - (b.y - a.y);
    return RoundRectMask(l, tp, r, bt, std::max(cw, 0L), std::max(ch, 0L), t.rows());
  };
  if (!pen || pen->null) {
    if (brush) Paint(ras, figure(a.x, a.y, b.x - 1, b.y - 1), brush->color);
    return TRUE;
  }
  long w = pen->width;
  long grow0 = pen->style == PS_INSIDEFRAME ? 0 : (w - 1) / 2;
  long grow1 = pen->style == PS_INSIDEFRAME ? 0 : w / 2;
  Mask outer = figure(a.x - grow0, a.y - grow0, b.x + grow1, b.y + grow1);
  Mask inner = figure(a.x - grow0 + w, a.y - grow0 + w, b.x + grow1 - w, b.y + grow1 - w);
  if (brush) Paint(ras, inner, brush->color);
  Mask frame = outer.Minus(inner);
  Stroke s(t.dc, pen);
  if (!s.pattern || s.pattern->empty()) {
    Paint(ras, frame, s.color);
    return TRUE;
  }
  // A styled outline: the ring's pixels in order round the figure, clockwise from
  // the left, so that the pattern runs along it.
  struct RingPixel {
    double angle;
    long x, y;
  };
  std::vector<RingPixel> ring;
  double cx = (a.x + b.x) / 2.0, cy = (a.y + b.y) / 2.0;
  long width = t.bitmap->width;
  frame.ForEachRun([&](long y, long x0, long x1) {
    for (long x = std::max(x0, -1L); x < std::min(x1, width + 1); ++x)
      ring.push_back({std::atan2(-(y + 0.5 - cy), -(x + 0.5 - cx)), x, y});
  });
  std::sort(ring.begin(), ring.end(), [](const RingPixel& p, const RingPixel& q) {
    return p.angle != q.angle ? p.angle > q.angle : (p.y != q.y ? p.y < q.y : p.x < q.x);
  });
  for (const RingPixel& p : ring) {
    COLORREF c;
    if (s.Next(c)) ras.Plot(p.x, p.y, c);
  }
  return TRUE;
}

std::vector<RECT> MaskRects(const Mask& m) {
  std::vector<RECT> rects;
  m.ForEachRun([&](long y, long x0, long x1) {
    rects.push_back({static_cast<LONG>(x0), static_cast<LONG>(y), static_cast<LONG>(x1), static_cast<LONG>(y + 1)});
  });
  return NormaliseRects(rects);
}

HRGN RegionOf(const Mask& m) {
  auto r = std::make_unique<Region>();
  r->rects = MaskRects(m);
  return static_cast<HRGN>(AddObject(std::move(r)));
}

}  // namespace

// ---- Figures ------------------------------------------------------------------------------

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return ClosedFigure(hdc, left, top, right, bottom, 0, 0, false);
}

BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return ClosedFigure(hdc, left, top, right, bottom, std::abs(width), std::abs(height), false);
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return ClosedFigure(hdc, left, top, right, bottom, 0, 0, true);
}

BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt) {
  Target t(hdc);
  if (!t.bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!apt || cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<POINT> dev;
  std::vector<PointD> fill;
  for (int i = 0; i < cpt; ++i) {
    dev.push_back(t.Device(apt[i].x, apt[i].y));
    fill.push_back({static_cast<double>(dev.back().x), static_cast<double>(dev.back().y)});
  }
  Raster ras(t.dc, t.bitmap);
  if (Brush* br = t.brush()) Paint(ras, PolygonMask(fill, t.dc->st.polyFillMode == WINDING, t.rows()), br->color);
  Stroke s(t.dc, t.pen());
  StrokePath(ras, s, dev, true, t.rows());
  return TRUE;
}

BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
  Target t(hdc);
  if (!t.bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!apt || cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<POINT> dev;
  for (int i = 0; i < cpt; ++i) dev.push_back(t.Device(apt[i].x, apt[i].y));
  Raster ras(t.dc, t.bitmap);
  Stroke s(t.dc, t.pen());
  StrokePath(ras, s, dev, false, t.rows());
  return TRUE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  Target t(hdc);
  if (!t.dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (old) *old = t.dc->st.position;
  t.dc->st.position = {x, y};
  return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  Target t(hdc);
  if (!t.bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  POINT from = t.dc->st.position;
  std::vector<POINT> dev{t.Device(from.x, from.y), t.Device(x, y)};
  Raster ras(t.dc, t.bitmap);
  Stroke s(t.dc, t.pen());
  StrokePath(ras, s, dev, false, t.rows());
  t.dc->st.position = {x, y};
  return TRUE;
}

BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT pt) {
  Target t(hdc);
  if (!t.dc || !pt) return FALSE;
  *pt = t.dc->st.position;
  return TRUE;
}

int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  Target t(hdc);
  if (!t.dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = t.dc->st.polyFillMode;
  t.dc->st.polyFillMode = mode;
  return old;
}

int WINAPI GetPolyFillMode(HDC hdc) {
  Target t(hdc);
  return t.dc ? t.dc->st.polyFillMode : 0;
}

// ---- Shaped regions and region fills --------------------------------------------------------

HRGN WINAPI CreateEllipticRgn(int x1, int y1, int x2, int y2) {
  long l = std::min(x1, x2), t = std::min(y1, y2), r = std::max(x1, x2), b = std::max(y1, y2);
  return RegionOf(RoundRectMask(l, t, r, b, r - l, b - t));
}

HRGN WINAPI CreateEllipticRgnIndirect(const RECT* rc) {
  if (!rc) return nullptr;
  return CreateEllipticRgn(rc->left, rc->top, rc->right, rc->bottom);
}

HRGN WINAPI CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
  long l = std::min(x1, x2), t = std::min(y1, y2), r = std::max(x1, x2), b = std::max(y1, y2);
  return RegionOf(RoundRectMask(l, t, r, b, std::abs(w), std::abs(h)));
}

HRGN WINAPI CreatePolygonRgn(const POINT* pts, int n, int mode) {
  if (!pts || n < 2 || (mode != ALTERNATE && mode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<PointD> p;
  for (int i = 0; i < n; ++i) p.push_back({static_cast<double>(Clamp(pts[i].x)), static_cast<double>(Clamp(pts[i].y))});
  return RegionOf(PolygonMask(p, mode == WINDING));
}

namespace {

// The region's rectangles in device units of the DC (regions are given in logical
// units when they are painted).
std::vector<RECT> DeviceRects(const Target& t, const Region& rg) {
  std::vector<RECT> out = rg.rects;
  for (RECT& r : out) OffsetRect(&r, t.dc->st.viewport.x, t.dc->st.viewport.y);
  return out;
}

Brush* SolidBrush(HBRUSH h) { return FindAs<Brush>(h, Kind::Brush); }

}  // namespace

BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
  Target t(hdc);
  Region* rg = FindAs<Region>(hrgn, Kind::Region);
  Brush* br = SolidBrush(hbr);
  if (!t.bitmap || !rg || !br) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (br->hollow) return TRUE;
  Raster ras(t.dc, t.bitmap);
  for (const RECT& r : DeviceRects(t, *rg))
    for (long y = r.top; y < r.bottom; ++y) ras.Span(y, r.left, r.right, br->color);
  return TRUE;
}

BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
  Target t(hdc);
  Region* rg = FindAs<Region>(hrgn, Kind::Region);
  Brush* br = SolidBrush(hbr);
  if (!t.bitmap || !rg || !br) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (w <= 0 || h <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (br->hollow) return TRUE;
  w = std::min(w, 1 << 12);
  h = std::min(h, 1 << 12);
  // The frame is what lies within w pixels (across) or h pixels (up and down) of
  // the region's outside: the region minus the region shrunk by those amounts.
  std::vector<pixman_box32_t> boxes;
  for (const RECT& r : DeviceRects(t, *rg)) boxes.push_back({r.left, r.top, r.right, r.bottom});
  pixman_region32_t region, inner, moved, frame;
  pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
  pixman_region32_init(&inner);
  pixman_region32_copy(&inner, &region);
  pixman_region32_init(&moved);
  for (int d = -w; d <= w; ++d) {
    pixman_region32_copy(&moved, &region);
    pixman_region32_translate(&moved, d, 0);
    pixman_region32_intersect(&inner, &inner, &moved);
  }
  for (int d = -h; d <= h; ++d) {
    pixman_region32_copy(&moved, &region);
    pixman_region32_translate(&moved, 0, d);
    pixman_region32_intersect(&inner, &inner, &moved);
  }
  pixman_region32_init(&frame);
  pixman_region32_subtract(&frame, &region, &inner);
  Raster ras(t.dc, t.bitmap);
  int n = 0;
  pixman_box32_t* fb = pixman_region32_rectangles(&frame, &n);
  for (int i = 0; i < n; ++i)
    for (long y = fb[i].y1; y < fb[i].y2; ++y) ras.Span(y, fb[i].x1, fb[i].x2, br->color);
  pixman_region32_fini(&frame);
  pixman_region32_fini(&moved);
  pixman_region32_fini(&inner);
  pixman_region32_fini(&region);
  return TRUE;
}
