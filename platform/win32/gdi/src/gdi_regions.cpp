// Regions as unions of rectangles, combined with pixman's region algebra, and the
// clip regions of DCs (kept in device coordinates).
#include <algorithm>

#include "platform/gdi_objects.h"

using namespace platform::win32::gdi;

namespace {

// Does region arithmetic by loading rectangle lists into pixman regions, combining them there and
// storing the resulting list back. The same path serves region objects and the clip of a DC, which
// is an optional rectangle list: no list means the whole surface, while an empty list hides
// everything. Rectangles are half-open, so right and bottom edges lie outside. Functions that look
// a handle up hold the GDI lock while they work on the object. Clip lists are in device units, so
// calls taking logical coordinates add the viewport origin first.
struct PixRegion {
  PixRegion() { pixman_region32_init(&r); }
  explicit PixRegion(const std::vector<RECT>& rects) {
    std::vector<pixman_box32_t> boxes;
    // Rectangles without area are dropped here, so a list made up of them becomes the empty
    // region.
    for (const RECT& x : rects)
      if (x.right > x.left && x.bottom > x.top) boxes.push_back({x.left, x.top, x.right, x.bottom});
    pixman_region32_init_rects(&r, boxes.data(), static_cast<int>(boxes.size()));
  }
  ~PixRegion() { pixman_region32_fini(&r); }
  std::vector<RECT> Rects() {
    int n = 0;
    // The returned array belongs to the region, so the boxes are copied out before the region can
    // change or be freed.
    pixman_box32_t* b = pixman_region32_rectangles(&r, &n);
    std::vector<RECT> out;
    for (int i = 0; i < n; ++i) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  pixman_region32_t r;
};

// Counts rectangles, so the list must already be merged by pixman: {0,0,10,10} beside {10,0,20,10}
// is one rectangle after merging but would count as COMPLEXREGION before it.
int Complexity(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// A round trip through pixman removes overlaps and joins abutting rectangles, giving one fixed
// form for any one area.
std::vector<RECT> Normalised(const std::vector<RECT>& rects) { return PixRegion(rects).Rects(); }

// Applies a combine mode to `a` and `b` (pixman regions) into `out`.
bool Combine(pixman_region32_t* out, pixman_region32_t* a, pixman_region32_t* b, int mode) {
  switch (mode) {
    case RGN_AND: pixman_region32_intersect(out, a, b); return true;
    case RGN_OR: pixman_region32_union(out, a, b); return true;
    case RGN_DIFF: pixman_region32_subtract(out, a, b); return true;
    case RGN_XOR: {
      // Built from the two differences: spans 0-10 and 5-15 leave 0-5 and 10-15. The temporaries
      // keep both inputs intact until the second subtraction is done.
      PixRegion ab, ba;
      pixman_region32_subtract(&ab.r, a, b);
      pixman_region32_subtract(&ba.r, b, a);
      pixman_region32_union(out, &ab.r, &ba.r);
      return true;
    }
    case RGN_COPY: pixman_region32_copy(out, a); return true;
    default: return false;
  }
}

// The clip of a DC as drawing sees it: its clip region, or the whole surface.
std::vector<RECT> CurrentClip(Dc* dc) {
  // Tests whether a clip is set, not whether it has rectangles: a set but empty clip is returned
  // as empty and does not fall back to the surface.
  if (dc->st.clip) return *dc->st.clip;
  if (Bitmap* bm = SurfaceOf(dc)) return {RECT{0, 0, bm->width, bm->height}};
  return {};
}

// Combines the DC's clip with `rects` (device units) by `mode`.
int CombineClip(Dc* dc, const std::vector<RECT>& rects, int mode) {
  PixRegion cur(CurrentClip(dc)), other(rects), out;
  // RGN_COPY takes its first operand, so the new rectangles go there and the current clip is
  // ignored. An unknown mode leaves the clip as it was.
  if (!Combine(&out.r, mode == RGN_COPY ? &other.r : &cur.r, &other.r, mode)) return ERROR;
  dc->st.clip = out.Rects();
  return Complexity(*dc->st.clip);
}

Region* Rgn(HRGN h) { return FindAs<Region>(h, Kind::Region); }

}  // namespace

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  auto r = std::make_unique<Region>();
  // The corners may come in any order: (10, 10, 0, 0) gives {0, 0, 10, 10}. Equal edges leave a
  // valid region with no rectangles.
  RECT rc{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  if (rc.right > rc.left && rc.bottom > rc.top) r->rects.push_back(rc);
  return static_cast<HRGN>(AddObject(std::move(r)));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* rc) {
  if (!rc) return nullptr;
  return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

BOOL WINAPI SetRectRgn(HRGN h, int l, int t, int r, int b) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg) return FALSE;
  // The old area goes first, so equal edges leave the region empty but its handle usable.
  rg->rects.clear();
  RECT rc{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
  if (rc.right > rc.left && rc.bottom > rc.top) rg->rects.push_back(rc);
  return TRUE;
}

int WINAPI CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  std::lock_guard lk(Lock());
  Region* d = Rgn(dst);
  Region* a = Rgn(src1);
  // RGN_COPY ignores src2, which may then be null; using src1 in its place lets the check below
  // pass.
  Region* b = mode == RGN_COPY ? a : Rgn(src2);
  if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // Both sources are copied before the destination is written, so dst may be the same region as
  // src1 or src2.
  PixRegion ra(a->rects), rb(b->rects), out;
  Combine(&out.r, &ra.r, &rb.r, mode);
  d->rects = out.Rects();
  return Complexity(d->rects);
}

BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg) return FALSE;
  // Half-open test: {0,0,10,10} holds (9,9) but not (10,10).
  for (const RECT& r : rg->rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return TRUE;
  return FALSE;
}

int WINAPI GetRgnBox(HRGN h, LPRECT out) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg || !out) return ERROR;
  PixRegion p(rg->rects);
  // The extents are the smallest box around all the rectangles and point into p, so they are read
  // while p is alive.
  pixman_box32_t* e = pixman_region32_extents(&p.r);
  *out = rg->rects.empty() ? RECT{0, 0, 0, 0} : RECT{e->x1, e->y1, e->x2, e->y2};
  return Complexity(Normalised(rg->rects));
}

int WINAPI OffsetRgn(HRGN h, int x, int y) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg) return ERROR;
  // Moving every rectangle by the same amount keeps their arrangement, so the list needs no
  // rebuilding.
  for (RECT& r : rg->rects) OffsetRect(&r, x, y);
  return Complexity(Normalised(rg->rects));
}

// Takes no lock itself, as the call it forwards to does. A null region removes the clip.
int WINAPI SelectClipRgn(HDC hdc, HRGN h) { return ExtSelectClipRgn(hdc, h, RGN_COPY); }

int WINAPI ExtSelectClipRgn(HDC hdc, HRGN h, int mode) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  if (!h) {
    // Only RGN_COPY takes no region: it removes the clip.
    if (mode != RGN_COPY) return ERROR;
    // Clears the optional itself; storing an empty list would stop all drawing instead.
    dc->st.clip.reset();
    return SIMPLEREGION;
  }
  Region* rg = Rgn(h);
  if (!rg) return ERROR;
  // The region is copied, in device units: later changes to it do not affect the DC.
  return CombineClip(dc, rg->rects, mode);
}

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) return ERROR;
  // The arguments are logical: with the viewport at (10, 0), a left of 5 becomes device 15.
  RECT rc{l + dc->st.viewport.x, t + dc->st.viewport.y, r + dc->st.viewport.x, b + dc->st.viewport.y};
  return CombineClip(dc, {rc}, RGN_AND);
}

int WINAPI ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) return ERROR;
  RECT rc{l + dc->st.viewport.x, t + dc->st.viewport.y, r + dc->st.viewport.x, b + dc->st.viewport.y};
  // Without a clip the subtraction starts from the whole surface, so the DC has an explicit clip
  // afterwards.
  return CombineClip(dc, {rc}, RGN_DIFF);
}

int WINAPI GetClipRgn(HDC hdc, HRGN h) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Region* rg = Rgn(h);
  if (!dc || !rg) return -1;
  if (!dc->st.clip) return 0;  // no clip region: the region is left as it was
  // The copy stays in device units, so it can be handed back to SelectClipRgn unchanged.
  rg->rects = *dc->st.clip;
  return 1;
}

BOOL WINAPI EqualRgn(HRGN h1, HRGN h2) {
  std::lock_guard lk(Lock());
  Region* a = Rgn(h1);
  Region* b = Rgn(h2);
  if (!a || !b) return ERROR;
  // Comparing through pixman makes the split irrelevant: two abutting halves equal the one
  // rectangle that covers them.
  PixRegion ra(a->rects), rb(b->rects);
  return pixman_region32_equal(&ra.r, &rb.r) ? TRUE : FALSE;
}

BOOL WINAPI RectInRegion(HRGN h, const RECT* rc) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg || !rc) return FALSE;
  // The rectangle is taken with its corners in either order.
  RECT r{std::min(rc->left, rc->right), std::min(rc->top, rc->bottom), std::max(rc->left, rc->right),
         std::max(rc->top, rc->bottom)};
  // The strict comparisons mean that rectangles sharing just an edge do not overlap.
  for (const RECT& x : rg->rects)
    if (x.left < r.right && r.left < x.right && x.top < r.bottom && r.top < x.bottom) return TRUE;
  return FALSE;
}

int WINAPI GetClipBox(HDC hdc, LPRECT out) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* bm = SurfaceOf(dc);
  if (!bm || !out) return ERROR;
  std::vector<RECT> area = dc->st.clip ? *dc->st.clip : std::vector<RECT>{{0, 0, bm->width, bm->height}};
  PixRegion p(area), bounds(std::vector<RECT>{{0, 0, bm->width, bm->height}}), in;
  // A selected clip may reach past the bitmap, so it is cut to the surface: a clip of 0-500 on a
  // bitmap 100 wide reports 0-100.
  pixman_region32_intersect(&in.r, &p.r, &bounds.r);
  auto rects = in.Rects();
  pixman_box32_t* e = pixman_region32_extents(&in.r);
  *out = rects.empty() ? RECT{0, 0, 0, 0} : RECT{e->x1, e->y1, e->x2, e->y2};
  OffsetRect(out, -dc->st.viewport.x, -dc->st.viewport.y);  // logical units
  return Complexity(rects);
}

std::vector<RECT> platform::win32::gdi::NormaliseRects(const std::vector<RECT>& rects) { return Normalised(rects); }
