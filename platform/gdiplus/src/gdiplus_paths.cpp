// GDI+ paths (lines, arcs, rectangles, ellipses, polygons), pens, fills and strokes,
// clips by rectangle and path, and linear gradient brushes.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <functional>
#include <string>
#include <vector>

#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {

struct PathOp {
  enum Kind { Move, Line, Arc, Close, Text };
  PathOp(Kind k, std::initializer_list<double> v = {}) : kind(k) {
    std::copy(v.begin(), v.begin() + std::min<size_t>(v.size(), 6), a);
  }
  Kind kind;
  double a[6] = {};
  std::string text, face;
  int style = 0;
};

struct Path : GpPath {
  FillMode fill = FillModeAlternate;
  std::vector<PathOp> ops;
  bool open = false;  // a figure is in progress
  void Point(double x, double y) {
    ops.push_back(PathOp(open ? PathOp::Line : PathOp::Move, {x, y}));
    open = true;
  }
  void Close() {
    if (open) ops.push_back(PathOp(PathOp::Close));
    open = false;
  }
};

struct Pen : GpPen {
  ARGB color = 0;
  REAL width = 1;
};

struct LineGradient : GpLineGradient {
  double x1, y1, x2, y2;
  ARGB c1, c2;
  WrapMode wrap;
};

constexpr double kPi = 3.14159265358979323846;

void Replay(cairo_t* cr, const Path& p) {
  cairo_new_path(cr);
  for (const PathOp& op : p.ops) {
    switch (op.kind) {
      case PathOp::Move: cairo_move_to(cr, op.a[0], op.a[1]); break;
      case PathOp::Line: cairo_line_to(cr, op.a[0], op.a[1]); break;
      case PathOp::Close: cairo_close_path(cr); break;
      case PathOp::Text: {
        // x, y of the line's top-left, em size
        cairo_save(cr);
        cairo_select_font_face(cr, op.face.c_str(), (op.style & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                               (op.style & FontStyleBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, op.a[2]);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_move_to(cr, op.a[0] + op.a[2] / 6.0, op.a[1] + fe.ascent);
        cairo_text_path(cr, op.text.c_str());
        cairo_restore(cr);
        break;
      }
      case PathOp::Arc: {
        // centre x, y, radii, start and sweep in degrees (clockwise on screen)
        cairo_save(cr);
        cairo_translate(cr, op.a[0], op.a[1]);
        cairo_scale(cr, op.a[2], op.a[3]);
        double a1 = op.a[4] * kPi / 180, a2 = (op.a[4] + op.a[5]) * kPi / 180;
        if (op.a[5] >= 0) cairo_arc(cr, 0, 0, 1, a1, a2);
        else cairo_arc_negative(cr, 0, 0, 1, a1, a2);
        cairo_restore(cr);
        break;
      }
    }
  }
  cairo_set_fill_rule(cr, p.fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
}

void SetArgb(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

void AddStop(cairo_pattern_t* p, double at, ARGB c) {
  cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                    (c >> 24) / 255.0);
}

bool SetBrush(cairo_t* cr, const GpBrush* brush) {
  if (auto* s = dynamic_cast<const SolidFill*>(brush)) {
    SetArgb(cr, s->color);
    return true;
  }
  if (auto* lg = dynamic_cast<const LineGradient*>(brush)) {
    cairo_pattern_t* p = cairo_pattern_create_linear(lg->x1, lg->y1, lg->x2, lg->y2);
    AddStop(p, 0, lg->c1);
    AddStop(p, 1, lg->c2);
    cairo_pattern_set_extend(p, lg->wrap == WrapModeTile ? CAIRO_EXTEND_REPEAT
                                : lg->wrap == WrapModeClamp ? CAIRO_EXTEND_PAD
                                                            : CAIRO_EXTEND_REFLECT);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return true;
  }
  return false;
}

// Drawing state shared with the graphics calls: transform, antialiasing, flushes.
struct Scope {
  explicit Scope(Graphics* g) : g(g) {
    cairo_surface_mark_dirty(g->target);
    cairo_save(g->cr);
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &g->world, &g->base);
    cairo_set_matrix(g->cr, &m);
    cairo_set_antialias(g->cr, g->smoothing == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  }
  ~Scope() {
    cairo_restore(g->cr);
    cairo_surface_flush(g->target);
  }
  Graphics* g;
};

Path* P(GpPath* p) { return static_cast<Path*>(p); }

}  // namespace

bool SetBrushSource(cairo_t* cr, const GpBrush* brush) { return SetBrush(cr, brush); }
}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreatePath(FillMode mode, GpPath** path) {
  if (!path || (mode != FillModeAlternate && mode != FillModeWinding)) return InvalidParameter;
  auto* p = new Path;
  p->fill = mode;
  *path = p;
  return Ok;
}
GpStatus WINAPI GdipDeletePath(GpPath* path) {
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}
GpStatus WINAPI GdipStartPathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  P(path)->open = false;
  return Ok;
}
GpStatus WINAPI GdipClosePathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  P(path)->Close();
  return Ok;
}
GpStatus WINAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!path) return InvalidParameter;
  P(path)->Point(x1, y1);
  P(path)->Point(x2, y2);
  return Ok;
}
GpStatus WINAPI GdipAddPathLineI(GpPath* path, INT x1, INT y1, INT x2, INT y2) {
  return GdipAddPathLine(path, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                         static_cast<REAL>(y2));
}
GpStatus WINAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  if (!path || !(w > 0) || !(h > 0)) return InvalidParameter;
  Path* p = P(path);
  // The arc joins the open figure with a line from its last point.
  double a = start * kPi / 180;
  double sx = x + w / 2.0 + w / 2.0 * std::cos(a), sy = y + h / 2.0 + h / 2.0 * std::sin(a);
  p->Point(sx, sy);
  p->ops.push_back(PathOp(PathOp::Arc, {x + w / 2.0, y + h / 2.0, w / 2.0, h / 2.0, start, sweep}));
  return Ok;
}
GpStatus WINAPI GdipAddPathArcI(GpPath* path, INT x, INT y, INT w, INT h, REAL start, REAL sweep) {
  return GdipAddPathArc(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h),
                        start, sweep);
}
GpStatus WINAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL w, REAL h) {
  if (!path) return InvalidParameter;
  if (!(w > 0) || !(h > 0)) return Ok;  // an empty rectangle adds nothing
  Path* p = P(path);
  p->open = false;
  p->Point(x, y);
  p->Point(x + w, y);
  p->Point(x + w, y + h);
  p->Point(x, y + h);
  p->Close();
  return Ok;
}
GpStatus WINAPI GdipAddPathRectangleI(GpPath* path, INT x, INT y, INT w, INT h) {
  return GdipAddPathRectangle(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                              static_cast<REAL>(h));
}
GpStatus WINAPI GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL w, REAL h) {
  if (!path) return InvalidParameter;
  if (!(w > 0) || !(h > 0)) return Ok;
  Path* p = P(path);
  p->open = false;
  GdipAddPathArc(path, x, y, w, h, 0, 360);
  p->Close();
  return Ok;
}
GpStatus WINAPI GdipAddPathEllipseI(GpPath* path, INT x, INT y, INT w, INT h) {
  return GdipAddPathEllipse(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                            static_cast<REAL>(h));
}
GpStatus WINAPI GdipAddPathPolygon(GpPath* path, const GpPointF* pts, INT count) {
  if (!path || !pts || count < 3) return InvalidParameter;
  Path* p = P(path);
  p->open = false;
  for (INT i = 0; i < count; ++i) p->Point(pts[i].X, pts[i].Y);
  p->Close();
  return Ok;
}
GpStatus WINAPI GdipAddPathPolygonI(GpPath* path, const GpPoint* pts, INT count) {
  if (!path || !pts || count < 3) return InvalidParameter;
  std::vector<GpPointF> f;
  for (INT i = 0; i < count; ++i) f.push_back({static_cast<REAL>(pts[i].X), static_cast<REAL>(pts[i].Y)});
  return GdipAddPathPolygon(path, f.data(), count);
}

GpStatus WINAPI GdipAddPathString(GpPath* path, const WCHAR* string, INT length, const GpFontFamily* family, INT style,
                                  REAL emSize, const RectF* layout, const GpStringFormat*) {
  if (!path || !string || !family || !layout || !(emSize > 0) || length < -1) return InvalidParameter;
  Path* p = P(path);
  p->open = false;
  PathOp op(PathOp::Text, {layout->X, layout->Y, emSize});
  op.text = Utf8Of(string, length);
  op.face = FaceOfFamily(family);
  op.style = style;
  p->ops.push_back(std::move(op));
  return Ok;
}
GpStatus WINAPI GdipAddPathStringI(GpPath* path, const WCHAR* string, INT length, const GpFontFamily* family,
                                   INT style, REAL emSize, const Rect* layout, const GpStringFormat* format) {
  if (!layout) return InvalidParameter;
  RectF r{static_cast<REAL>(layout->X), static_cast<REAL>(layout->Y), static_cast<REAL>(layout->Width),
          static_cast<REAL>(layout->Height)};
  return GdipAddPathString(path, string, length, family, style, emSize, &r, format);
}

GpStatus WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!graphics || !brush || !path) return InvalidParameter;
  Scope s(static_cast<Graphics*>(graphics));
  if (!SetBrush(s.g->cr, brush)) return NotImplemented;
  Replay(s.g->cr, *P(path));
  cairo_fill(s.g->cr);
  return Ok;
}

GpStatus WINAPI GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (!pen || width < 0 || (unit != UnitWorld && unit != UnitPixel)) return InvalidParameter;
  auto* p = new Pen;
  p->color = color;
  p->width = width;
  *pen = p;
  return Ok;
}
GpStatus WINAPI GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}
GpStatus WINAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!graphics || !pen || !path) return InvalidParameter;
  auto* p = static_cast<Pen*>(pen);
  Scope s(static_cast<Graphics*>(graphics));
  SetArgb(s.g->cr, p->color);
  // A pen of width 0 draws one device pixel wide, as GDI+ does.
  double w = p->width;
  if (w <= 0) {
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(s.g->cr, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(s.g->cr, w);
  cairo_set_line_join(s.g->cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(s.g->cr, CAIRO_LINE_CAP_BUTT);
  Replay(s.g->cr, *P(path));
  cairo_stroke(s.g->cr);
  return Ok;
}

namespace {
// Clips are applied to the context outside any saved state, in device space at the
// time they are set, so later transforms do not move them.
GpStatus Clip(Graphics* g, CombineMode mode, const std::function<void(cairo_t*)>& shape) {
  if (mode != CombineModeReplace && mode != CombineModeIntersect) return NotImplemented;
  if (mode == CombineModeReplace) cairo_reset_clip(g->cr);
  cairo_matrix_t m;
  cairo_matrix_multiply(&m, &g->world, &g->base);
  cairo_set_matrix(g->cr, &m);
  shape(g->cr);
  cairo_antialias_t aa = cairo_get_antialias(g->cr);
  cairo_set_antialias(g->cr, CAIRO_ANTIALIAS_NONE);  // clips cover whole pixels, as GDI+ regions do
  cairo_clip(g->cr);
  cairo_set_antialias(g->cr, aa);
  cairo_set_matrix(g->cr, &g->base);
  return Ok;
}
}  // namespace

GpStatus WINAPI GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode) {
  if (!graphics || !path) return InvalidParameter;
  return Clip(static_cast<Graphics*>(graphics), mode, [&](cairo_t* cr) { Replay(cr, *P(path)); });
}
GpStatus WINAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL w, REAL h, CombineMode mode) {
  if (!graphics) return InvalidParameter;
  return Clip(static_cast<Graphics*>(graphics), mode, [&](cairo_t* cr) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
  });
}
GpStatus WINAPI GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT w, INT h, CombineMode mode) {
  return GdipSetClipRect(graphics, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                         static_cast<REAL>(h), mode);
}
GpStatus WINAPI GdipResetClip(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  cairo_reset_clip(static_cast<Graphics*>(graphics)->cr);
  return Ok;
}

GpStatus WINAPI GdipCreateLineBrush(const GpPointF* p1, const GpPointF* p2, ARGB c1, ARGB c2, WrapMode wrap,
                                    GpLineGradient** brush) {
  if (!brush || !p1 || !p2 || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
  if (p1->X == p2->X && p1->Y == p2->Y) return OutOfMemory;  // what GDI+ answers for a zero-length gradient
  auto* b = new LineGradient;
  b->x1 = p1->X;
  b->y1 = p1->Y;
  b->x2 = p2->X;
  b->y2 = p2->Y;
  b->c1 = c1;
  b->c2 = c2;
  b->wrap = wrap;
  *brush = b;
  return Ok;
}
GpStatus WINAPI GdipCreateLineBrushFromRect(const GpRectF* r, ARGB c1, ARGB c2, LinearGradientMode mode,
                                            WrapMode wrap, GpLineGradient** brush) {
  if (!brush || !r || !(r->Width > 0) || !(r->Height > 0)) return InvalidParameter;
  GpPointF a{r->X, r->Y}, b{r->X + r->Width, r->Y};
  switch (mode) {
    case LinearGradientModeHorizontal: break;
    case LinearGradientModeVertical: b = {r->X, r->Y + r->Height}; break;
    case LinearGradientModeForwardDiagonal: b = {r->X + r->Width, r->Y + r->Height}; break;
    case LinearGradientModeBackwardDiagonal:
      a = {r->X + r->Width, r->Y};
      b = {r->X, r->Y + r->Height};
      break;
    default: return InvalidParameter;
  }
  return GdipCreateLineBrush(&a, &b, c1, c2, wrap, brush);
}

}  // namespace Gdiplus::DllExports
