// Regions as unions of rectangles, combined with pixman's region algebra, and the
// clip regions of DCs (kept in device coordinates).
#include <algorithm>

#include "gdi_internal.h"

using namespace platform::win32::gdi;

namespace {

struct PixRegion {
  PixRegion() { pixman_region32_init(&r); }
  explicit PixRegion(const std::vector<RECT>& rects) {
    std::vector<pixman_box32_t> boxes;
    for (const RECT& x : rects)
      if (x.right > x.left && x.bottom > x.top) boxes.push_back({x.left, x.top, x.right, x.bottom});
    pixman_region32_init_rects(&r, boxes.data(), static_cast<int>(boxes.size()));
  }
  ~PixRegion() { pixman_region32_fini(&r); }
  std::vector<RECT> Rects() {
    int n = 0;
    pixman_box32_t* b = pixman_region32_rectangles(&r, &n);
    std::vector<RECT> out;
    for (int i = 0; i < n; ++i) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  pixman_region32_t r;
};

int Complexity(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

std::vector<RECT> Normalised(const std::vector<RECT>& rects) { return PixRegion(rects).Rects(); }

Region* Rgn(HRGN h) { return FindAs<Region>(h, Kind::Region); }

}  // namespace

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  auto r = std::make_unique<Region>();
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
  rg->rects.clear();
  RECT rc{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
  if (rc.right > rc.left && rc.bottom > rc.top) rg->rects.push_back(rc);
  return TRUE;
}

int WINAPI CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  std::lock_guard lk(Lock());
  Region* d = Rgn(dst);
  Region* a = Rgn(src1);
  Region* b = mode == RGN_COPY ? a : Rgn(src2);
  if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  PixRegion ra(a->rects), rb(b->rects), out;
  switch (mode) {
    case RGN_AND: pixman_region32_intersect(&out.r, &ra.r, &rb.r); break;
    case RGN_OR: pixman_region32_union(&out.r, &ra.r, &rb.r); break;
    case RGN_DIFF: pixman_region32_subtract(&out.r, &ra.r, &rb.r); break;
    case RGN_XOR: {
      PixRegion ab, ba;
      pixman_region32_subtract(&ab.r, &ra.r, &rb.r);
      pixman_region32_subtract(&ba.r, &rb.r, &ra.r);
      pixman_region32_union(&out.r, &ab.r, &ba.r);
      break;
    }
    case RGN_COPY: pixman_region32_copy(&out.r, &ra.r); break;
  }
  d->rects = out.Rects();
  return Complexity(d->rects);
}

BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg) return FALSE;
  for (const RECT& r : rg->rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return TRUE;
  return FALSE;
}

int WINAPI GetRgnBox(HRGN h, LPRECT out) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg || !out) return ERROR;
  PixRegion p(rg->rects);
  pixman_box32_t* e = pixman_region32_extents(&p.r);
  *out = rg->rects.empty() ? RECT{0, 0, 0, 0} : RECT{e->x1, e->y1, e->x2, e->y2};
  return Complexity(Normalised(rg->rects));
}

int WINAPI OffsetRgn(HRGN h, int x, int y) {
  std::lock_guard lk(Lock());
  Region* rg = Rgn(h);
  if (!rg) return ERROR;
  for (RECT& r : rg->rects) OffsetRect(&r, x, y);
  return Complexity(Normalised(rg->rects));
}

int WINAPI SelectClipRgn(HDC hdc, HRGN h) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) return ERROR;
  if (!h) {  // no region: no clipping
    dc->st.clip.reset();
    return SIMPLEREGION;
  }
  Region* rg = Rgn(h);
  if (!rg) return ERROR;
  // The region is copied, in device units: later changes to it do not affect the DC.
  dc->st.clip = Normalised(rg->rects);
  return Complexity(*dc->st.clip);
}

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) return ERROR;
  RECT rc{l + dc->st.viewport.x, t + dc->st.viewport.y, r + dc->st.viewport.x, b + dc->st.viewport.y};
  std::vector<RECT> cur;
  if (dc->st.clip) cur = *dc->st.clip;
  else if (Bitmap* bm = SurfaceOf(dc)) cur.push_back({0, 0, bm->width, bm->height});
  PixRegion a(cur), c(std::vector<RECT>{rc}), out;
  pixman_region32_intersect(&out.r, &a.r, &c.r);
  dc->st.clip = out.Rects();
  return Complexity(*dc->st.clip);
}

int WINAPI GetClipBox(HDC hdc, LPRECT out) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* bm = SurfaceOf(dc);
  if (!bm || !out) return ERROR;
  std::vector<RECT> area = dc->st.clip ? *dc->st.clip : std::vector<RECT>{{0, 0, bm->width, bm->height}};
  PixRegion p(area), bounds(std::vector<RECT>{{0, 0, bm->width, bm->height}}), in;
  pixman_region32_intersect(&in.r, &p.r, &bounds.r);
  auto rects = in.Rects();
  pixman_box32_t* e = pixman_region32_extents(&in.r);
  *out = rects.empty() ? RECT{0, 0, 0, 0} : RECT{e->x1, e->y1, e->x2, e->y2};
  OffsetRect(out, -dc->st.viewport.x, -dc->st.viewport.y);  // logical units
  return Complexity(rects);
}
