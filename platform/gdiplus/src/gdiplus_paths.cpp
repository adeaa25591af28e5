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

struct Pen : GpPen {
  ~Pen() override { delete brush; }
  ARGB color = 0;
  REAL width = 1;
  Unit unit = UnitWorld;
  GpBrush* brush = nullptr;  // a brush other than one solid colour
  DashStyle dash = DashStyleSolid;
  LineJoin join = LineJoinMiter;
  LineCap startCap = LineCapFlat, endCap = LineCapFlat;
};

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// A box around every point of the path, widened by `grow` of its own units, through
// `m`, in doubles: its points, each arc's box and each text's generous box. False when
// a coordinate is not a finite number.
bool PathBoxThrough(const cairo_matrix_t& m, const Path& p, double grow, double* x0, double* y0, double* x1,
                    double* y1) {
  *x0 = 1e300, *y0 = 1e300, *x1 = -1e300, *y1 = -1e300;
  auto box = [&](double ax, double ay, double bx, double by) {
    for (double x : {ax - grow, bx + grow}) {
      for (double y : {ay - grow, by + grow}) {
        double dx = x, dy = y;
        cairo_matrix_transform_point(&m, &dx, &dy);
        *x0 = std::min(*x0, dx), *x1 = std::max(*x1, dx), *y0 = std::min(*y0, dy), *y1 = std::max(*y1, dy);
      }
    }
  };
  for (const PathOp& op : p.ops) {
    for (double v : op.a)
      if (!std::isfinite(v)) return false;
    switch (op.kind) {
      case PathOp::Move:
      case PathOp::Line: box(op.a[0], op.a[1], op.a[0], op.a[1]); break;
      case PathOp::Arc: {
        const double rx = std::fabs(op.a[2]), ry = std::fabs(op.a[3]);
        box(op.a[0] - rx, op.a[1] - ry, op.a[0] + rx, op.a[1] + ry);
        break;
      }
      case PathOp::Text: {
        const double em = std::fabs(op.a[2]);
        box(op.a[0] - em, op.a[1] - em, op.a[0] + em * (2.0 * op.text.size() + 2), op.a[1] + 3 * em);
        break;
      }
      case PathOp::Close: break;
    }
  }
  return true;
}

// Whether any part of the path, widened by `grow` of its own units, may fall on the
// target, through the context's transform. A path that cannot is not handed to cairo,
// whose coordinates wrap far out (a shape at the ends of an int would cost it minutes
// to fill).
bool PathMayReachTarget(cairo_t* cr, const Path& p, double grow, const PixelRect& extent) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double x0, y0, x1, y1;
  if (!PathBoxThrough(m, p, grow, &x0, &y0, &x1, &y1)) return false;
  return x1 >= extent.x0 && x0 <= extent.x1 && y1 >= extent.y0 && y0 <= extent.y1;
}

void AddPathOp(cairo_t* cr, const PathOp& op) {
  {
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
        // Glyphs larger on the target than a face can be set to have no outline.
        double ex = op.a[2], ey = 0, fx = 0, fy = op.a[2];
        cairo_user_to_device_distance(cr, &ex, &ey);
        cairo_user_to_device_distance(cr, &fx, &fy);
        if (!(std::max(std::hypot(ex, ey), std::hypot(fx, fy)) <= kLargestFaceEm)) {
          cairo_restore(cr);
          break;
        }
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
        // A sweep past a whole turn draws the whole ellipse once (cairo would go
        // round it as many times as the sweep says); no number draws nothing.
        if (!std::isfinite(op.a[4]) || !std::isfinite(op.a[5])) {
          cairo_restore(cr);
          break;
        }
        const double sweep = std::clamp(op.a[5], -360.0, 360.0);
        const double start = std::fmod(op.a[4], 360.0);
        double a1 = start * kPi / 180, a2 = (start + sweep) * kPi / 180;
        // An arc whose radius on the target is beyond cairo's fixed-point range would
        // cost it minutes of segments that land nowhere sensible: it goes as a polygon
        // of fixed steps instead (far out, where a step's error is not seen).
        double rx = 1, ry = 0, sx = 0, sy = 1;
        cairo_user_to_device_distance(cr, &rx, &ry);
        cairo_user_to_device_distance(cr, &sx, &sy);
        if (std::max(std::hypot(rx, ry), std::hypot(sx, sy)) > (1 << 22)) {
          constexpr int kSteps = 256;
          for (int i = 0; i <= kSteps; ++i) {
            const double t = a1 + (a2 - a1) * i / kSteps;
            if (i == 0 && !cairo_has_current_point(cr))
              cairo_move_to(cr, std::cos(t), std::sin(t));
            else
              cairo_line_to(cr, std::cos(t), std::sin(t));
          }
        } else if (sweep >= 0) {
          cairo_arc(cr, 0, 0, 1, a1, a2);
        } else {
          cairo_arc_negative(cr, 0, 0, 1, a1, a2);
        }
        cairo_restore(cr);
        break;
      }
    }
  }
}

void Replay(cairo_t* cr, const Path& p) {
  cairo_new_path(cr);
  for (const PathOp& op : p.ops) AddPathOp(cr, op);
  cairo_set_fill_rule(cr, p.fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
}

namespace {

// Where segment p-q crosses the line x = at (axis 0) or y = at (axis 1), worked out
// from the end nearer the line: from the far end of a segment 1e30 long the
// difference would be lost in the rounding.
DevicePoint Crossing(const DevicePoint& p, const DevicePoint& q, int axis, double at) {
  const double pa = axis == 0 ? p.first : p.second, qa = axis == 0 ? q.first : q.second;
  const double pb = axis == 0 ? p.second : p.first, qb = axis == 0 ? q.second : q.first;
  const double other = std::fabs(at - pa) <= std::fabs(at - qa) ? pb + (qb - pb) * ((at - pa) / (qa - pa))
                                                                : qb + (pb - qb) * ((at - qa) / (pa - qa));
  return axis == 0 ? DevicePoint{at, other} : DevicePoint{other, at};
}

}  // namespace

std::vector<DevicePoint> CutPolygonToBox(const std::vector<DevicePoint>& in, const DeviceBox& box) {
  std::vector<DevicePoint> poly = in, next;
  auto inside = [&](int edge, const DevicePoint& p) {
    switch (edge) {
      case 0: return p.first >= box.x0;
      case 1: return p.first <= box.x1;
      case 2: return p.second >= box.y0;
      default: return p.second <= box.y1;
    }
  };
  auto cross = [&](int edge, const DevicePoint& p, const DevicePoint& q) {
    const double at = edge == 0 ? box.x0 : edge == 1 ? box.x1 : edge == 2 ? box.y0 : box.y1;
    return Crossing(p, q, edge < 2 ? 0 : 1, at);
  };
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    next.clear();
    for (size_t k = 0; k < poly.size(); ++k) {
      const DevicePoint& p = poly[k];
      const DevicePoint& q = poly[(k + 1) % poly.size()];
      const bool pin = inside(edge, p), qin = inside(edge, q);
      if (pin) next.push_back(p);
      if (pin != qin) next.push_back(cross(edge, p, q));
    }
    poly.swap(next);
  }
  return poly;
}

bool FlattenNear(const cairo_matrix_t& m, const Path& p, const DeviceBox& window, std::vector<DeviceFigure>* figures,
                 std::vector<const PathOp*>* texts) {
  figures->clear();
  DeviceFigure current;
  bool hasPoint = false;  // as cairo's current point
  DevicePoint start{0, 0};  // the figure's first point, where a close returns
  auto at = [&](double x, double y) {
    cairo_matrix_transform_point(&m, &x, &y);
    return DevicePoint{x, y};
  };
  auto flush = [&] {
    if (!current.points.empty()) figures->push_back(std::move(current));
    current = DeviceFigure{};
  };
  auto lineTo = [&](DevicePoint q) {
    if (!hasPoint) {
      flush();
      start = q;
      hasPoint = true;
    } else if (current.points.empty()) {
      current.points.push_back(start);  // a line after a close starts where the figure did
    }
    current.points.push_back(q);
  };
  for (const PathOp& op : p.ops) {
    for (double v : op.a)
      if (!std::isfinite(v)) return false;
    switch (op.kind) {
      case PathOp::Move:
        flush();
        start = at(op.a[0], op.a[1]);
        current.points.push_back(start);
        hasPoint = true;
        break;
      case PathOp::Line: lineTo(at(op.a[0], op.a[1])); break;
      case PathOp::Close:
        if (!current.points.empty()) {
          current.closed = true;
          flush();
        }
        break;
      case PathOp::Text:
        flush();
        hasPoint = false;
        if (texts) texts->push_back(&op);
        break;
      case PathOp::Arc: {
        // p(t) = c + u cos t + v sin t on the target; no point of it lies further than
        // |u| + |v| from c, so a piece of angle d lies within (|u| + |v|)(1 - cos d/2)
        // of its chord.
        const double sweep = std::clamp(op.a[5], -360.0, 360.0);
        const double a1 = std::fmod(op.a[4], 360.0) * kPi / 180, a2 = a1 + sweep * kPi / 180;
        const DevicePoint c = at(op.a[0], op.a[1]);
        const double ux = m.xx * op.a[2], uy = m.yx * op.a[2], vx = m.xy * op.a[3], vy = m.yy * op.a[3];
        const double reach = std::hypot(ux, uy) + std::hypot(vx, vy);
        auto point = [&](double t) {
          return DevicePoint{c.first + ux * std::cos(t) + vx * std::sin(t), c.second + uy * std::cos(t) + vy * std::sin(t)};
        };
        constexpr double kTolerance = 0.05;
        std::function<void(double, double, DevicePoint, DevicePoint, int)> piece =
            [&](double t0, double t1, DevicePoint p0, DevicePoint p1, int depth) {
              const double off = reach * (1 - std::cos((t1 - t0) / 2));
              const bool away = std::max(p0.first, p1.first) + off < window.x0 ||
                                std::min(p0.first, p1.first) - off > window.x1 ||
                                std::max(p0.second, p1.second) + off < window.y0 ||
                                std::min(p0.second, p1.second) - off > window.y1;
              if (away || off <= kTolerance || depth >= 48) {
                lineTo(p1);
                return;
              }
              const double tm = (t0 + t1) / 2;
              const DevicePoint pm = point(tm);
              piece(t0, tm, p0, pm, depth + 1);
              piece(tm, t1, pm, p1, depth + 1);
            };
        lineTo(point(a1));
        // Quarter turns at most to begin with, so that every chord's bound holds.
        const int quarters = std::max(1, static_cast<int>(std::ceil(std::fabs(a2 - a1) / (kPi / 2))));
        DevicePoint from = point(a1);
        for (int k = 0; k < quarters; ++k) {
          const double t0 = a1 + (a2 - a1) * k / quarters, t1 = a1 + (a2 - a1) * (k + 1) / quarters;
          const DevicePoint to = point(t1);
          piece(t0, t1, from, to, 0);
          from = to;
        }
        break;
      }
    }
  }
  flush();
  for (const DeviceFigure& f : *figures)
    for (const DevicePoint& d : f.points)
      if (!std::isfinite(d.first) || !std::isfinite(d.second)) return false;
  return true;
}

namespace {

// Whether the path, widened by `reach` device units, may go past cairo's fixed-point
// range through the context's transform.
bool ReachesPastFixedPoint(cairo_t* cr, const Path& p, double reach) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double x0, y0, x1, y1;
  if (!PathBoxThrough(m, p, 0, &x0, &y0, &x1, &y1)) return true;
  return std::max({-x0, x1, -y0, y1}) + reach > kFixedReach;
}

// The target's box widened by `margin` device units.
DeviceBox Widened(const PixelRect& extent, double margin) {
  return DeviceBox{extent.x0 - margin, extent.y0 - margin, extent.x1 + margin, extent.y1 + margin};
}

// Texts of a far path that stand near the target, added to the current path where they
// lie (in user space); one that reaches far is left out.
void AddNearTexts(cairo_t* cr, const cairo_matrix_t& m, const std::vector<const PathOp*>& texts) {
  for (const PathOp* op : texts) {
    Path one;
    one.ops.push_back(*op);
    double x0, y0, x1, y1;
    if (!PathBoxThrough(m, one, 0, &x0, &y0, &x1, &y1) || std::max({-x0, x1, -y0, y1}) > kFixedReach) continue;
    AddPathOp(cr, *op);
  }
}

// As Replay for a fill, with the figures cut to `window` (device space) in doubles
// first; the context's transform is kept.
void ReplayCutForFill(cairo_t* cr, const Path& p, const DeviceBox& window) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_new_path(cr);
  std::vector<DeviceFigure> figures;
  std::vector<const PathOp*> texts;
  if (FlattenNear(m, p, window, &figures, &texts)) {
    cairo_identity_matrix(cr);
    for (const DeviceFigure& f : figures) {
      if (f.points.size() < 3) continue;
      const std::vector<DevicePoint> cut = CutPolygonToBox(f.points, window);
      if (cut.size() < 3) continue;
      cairo_move_to(cr, cut[0].first, cut[0].second);
      for (size_t k = 1; k < cut.size(); ++k) cairo_line_to(cr, cut[k].first, cut[k].second);
      cairo_close_path(cr);
    }
    cairo_set_matrix(cr, &m);
    AddNearTexts(cr, m, texts);
  }
  cairo_set_fill_rule(cr, p.fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
}

// The part of segment p-q inside the box (Liang-Barsky): its ends, and whether each
// is the segment's own.
bool SegmentInBox(const DevicePoint& p, const DevicePoint& q, const DeviceBox& box, DevicePoint* from,
                  DevicePoint* to, bool* ownStart, bool* ownEnd) {
  double t0 = 0, t1 = 1;
  int enter = -1, leave = -1;  // the box's side that cut each end
  const double dx = q.first - p.first, dy = q.second - p.second;
  const double num[4] = {p.first - box.x0, box.x1 - p.first, p.second - box.y0, box.y1 - p.second};
  const double den[4] = {-dx, dx, -dy, dy};
  for (int k = 0; k < 4; ++k) {
    if (den[k] == 0) {
      if (num[k] < 0) return false;
      continue;
    }
    const double t = num[k] / den[k];
    if (den[k] < 0 && t > t0) t0 = t, enter = k;
    if (den[k] > 0 && t < t1) t1 = t, leave = k;
  }
  if (t0 > t1) return false;
  const double sides[4] = {box.x0, box.x1, box.y0, box.y1};
  *from = enter < 0 ? p : Crossing(p, q, enter < 2 ? 0 : 1, sides[enter]);
  *to = leave < 0 ? q : Crossing(p, q, leave < 2 ? 0 : 1, sides[leave]);
  *ownStart = enter < 0, *ownEnd = leave < 0;
  return true;
}

// As Replay for a stroke, with the figures cut to `window` (device space, wide enough
// that no join or cap of a cut end shows on the target) in doubles first: the parts of
// a figure inside it stay figures of their own, laid in the context's user space (its
// pen is in those units). A dash pattern starts again at each cut.
void ReplayCutForStroke(cairo_t* cr, const Path& p, const DeviceBox& window) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_new_path(cr);
  cairo_matrix_t inverse = m;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return;
  std::vector<DeviceFigure> figures;
  std::vector<const PathOp*> texts;
  if (!FlattenNear(m, p, window, &figures, &texts)) return;
  auto lay = [&](const DevicePoint& d, bool move) {
    double x = d.first, y = d.second;
    cairo_matrix_transform_point(&inverse, &x, &y);
    if (move) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  };
  for (DeviceFigure& f : figures) {
    std::vector<DevicePoint>& pts = f.points;
    if (pts.size() < 2) continue;
    const auto outside = std::find_if(pts.begin(), pts.end(), [&](const DevicePoint& d) { return !window.Holds(d.first, d.second); });
    if (outside == pts.end()) {
      for (size_t k = 0; k < pts.size(); ++k) lay(pts[k], k == 0);
      if (f.closed) cairo_close_path(cr);
      continue;
    }
    // A closed figure is walked from a point outside, back to it: every join inside
    // the window keeps both its sides.
    if (f.closed) {
      std::rotate(pts.begin(), outside, pts.end());
      pts.push_back(pts.front());
    }
    bool joined = false;  // the last segment's part ended at its own end
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
      DevicePoint from, to;
      bool ownStart, ownEnd;
      if (!SegmentInBox(pts[k], pts[k + 1], window, &from, &to, &ownStart, &ownEnd)) {
        joined = false;
        continue;
      }
      if (!(joined && ownStart)) lay(from, true);
      lay(to, false);
      joined = ownEnd;
    }
  }
  AddNearTexts(cr, m, texts);
}

}  // namespace

void SetArgb(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

namespace {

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

Path* P(GpPath* p) { return static_cast<Path*>(p); }
Pen* PenOf(GpPen* p) { return static_cast<Pen*>(p); }

std::vector<GpPointF> ToF(const GpPoint* pts, INT count) {
  std::vector<GpPointF> f;
  for (INT i = 0; i < count; ++i) f.push_back(GpPointF(static_cast<REAL>(pts[i].X), static_cast<REAL>(pts[i].Y)));
  return f;
}

bool ValidCap(LineCap c) {
  return (c >= LineCapFlat && c <= LineCapTriangle) || (c >= LineCapNoAnchor && c <= LineCapArrowAnchor);
}

// The cap drawn for a pen cap: anchors and triangles end as the nearest plain cap.
cairo_line_cap_t CairoCap(LineCap c) {
  switch (c) {
    case LineCapRound:
    case LineCapRoundAnchor: return CAIRO_LINE_CAP_ROUND;
    case LineCapSquare:
    case LineCapSquareAnchor:
    case LineCapDiamondAnchor: return CAIRO_LINE_CAP_SQUARE;
    default: return CAIRO_LINE_CAP_BUTT;
  }
}

// A cap of width `w` at (x, y), reaching out along the unit vector (dx, dy).
void AddCap(cairo_t* cr, cairo_line_cap_t cap, double x, double y, double dx, double dy, double w) {
  double r = w / 2;
  if (cap == CAIRO_LINE_CAP_ROUND) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_close_path(cr);
  } else if (cap == CAIRO_LINE_CAP_SQUARE) {
    double nx = -dy * r, ny = dx * r;
    cairo_move_to(cr, x + nx, y + ny);
    cairo_line_to(cr, x + nx + dx * r, y + ny + dy * r);
    cairo_line_to(cr, x - nx + dx * r, y - ny + dy * r);
    cairo_line_to(cr, x - nx, y - ny);
    cairo_close_path(cr);
  }
}

// Adds the start and end caps of every open figure of `cp` (user space) to the path.
void AddCaps(cairo_t* cr, const cairo_path_t* cp, cairo_line_cap_t start, cairo_line_cap_t end, double w) {
  std::vector<std::pair<double, double>> pts;
  bool closed = false;
  auto finish = [&] {
    // Leave out repeated points so that each end has a direction.
    std::vector<std::pair<double, double>> u;
    for (auto& p : pts)
      if (u.empty() || u.back() != p) u.push_back(p);
    if (!closed && u.size() >= 2) {
      auto cap = [&](cairo_line_cap_t c, std::pair<double, double> at, std::pair<double, double> from) {
        double dx = at.first - from.first, dy = at.second - from.second, len = std::hypot(dx, dy);
        AddCap(cr, c, at.first, at.second, dx / len, dy / len, w);
      };
      cap(start, u[0], u[1]);
      cap(end, u[u.size() - 1], u[u.size() - 2]);
    }
    pts.clear();
    closed = false;
  };
  for (int i = 0; i < cp->num_data; i += cp->data[i].header.length) {
    const cairo_path_data_t* d = &cp->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        finish();
        pts.push_back({d[1].point.x, d[1].point.y});
        break;
      case CAIRO_PATH_LINE_TO: pts.push_back({d[1].point.x, d[1].point.y}); break;
      case CAIRO_PATH_CURVE_TO:
        for (int k = 1; k <= 3; ++k) pts.push_back({d[k].point.x, d[k].point.y});
        break;
      case CAIRO_PATH_CLOSE_PATH: closed = true; break;
    }
  }
  finish();
}

// Strokes the path with the pen inside a drawing scope.
GpStatus Stroke(Graphics* g, const Pen& pen, const Path& path) {
  cairo_t* cr = g->cr;
  if (pen.brush) {
    if (!SetBrush(cr, pen.brush)) return NotImplemented;
  } else {
    SetArgb(cr, pen.color);
  }
  // A pen of width 0 draws one device pixel wide, as GDI+ does.
  double w = pen.width;
  if (w <= 0) {
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr, w);
  cairo_set_line_join(cr, pen.join == LineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                          : pen.join == LineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
  // Dashes and gaps are multiples of the pen's width.
  std::vector<double> dashes;
  switch (pen.dash) {
    case DashStyleDash: dashes = {3, 1}; break;
    case DashStyleDot: dashes = {1, 1}; break;
    case DashStyleDashDot: dashes = {3, 1, 1, 1}; break;
    case DashStyleDashDotDot: dashes = {3, 1, 1, 1, 1, 1}; break;
    default: break;
  }
  for (double& d : dashes) d *= std::max(w, 1.0);
  cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  const cairo_line_cap_t start = CairoCap(pen.startCap), end = CairoCap(pen.endCap);
  // GDI+ puts pixel centres on whole coordinates unless the pixel offset is a half:
  // a one-pixel line along y = 2 covers row 2. Strokes follow that; fills keep cairo's
  // pixel squares, which give the same pixels for whole rectangles without smoothing.
  if (g->pixelOffset != PixelOffsetModeHalf && g->pixelOffset != PixelOffsetModeHighQuality) {
    cairo_matrix_t w2p = WorldToPixels(g), half, shifted, m;
    cairo_matrix_init_translate(&half, 0.5, 0.5);
    cairo_matrix_multiply(&shifted, &w2p, &half);
    cairo_matrix_multiply(&m, &shifted, &g->device);
    cairo_set_matrix(cr, &m);
  }
  // A pen's reach past its path on the target: half its width, a miter join's point
  // (ten widths at most), a cap. Geometry that goes past cairo's fixed-point range is
  // cut to the target and that reach first; a pen wider on the target than that range
  // allows is narrowed to what still covers the target from as far.
  double ex = w, ey = 0, fx = 0, fy = w;
  cairo_user_to_device_distance(cr, &ex, &ey);
  cairo_user_to_device_distance(cr, &fx, &fy);
  const double deviceWidth = std::max(std::hypot(ex, ey), std::hypot(fx, fy));
  const double reach = 10 * deviceWidth + 2;
  if (ReachesPastFixedPoint(cr, path, reach)) {
    constexpr double kWidest = 1 << 18;
    if (deviceWidth > kWidest) {
      w *= kWidest / deviceWidth;
      cairo_set_line_width(cr, w);
      for (double& d : dashes) d *= kWidest / deviceWidth;
      cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
    }
    ReplayCutForStroke(cr, path, Widened(TargetExtent(g), 10 * std::min(deviceWidth, kWidest) + 2));
  } else {
    Replay(cr, path);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  if (dashes.empty() && start == end) {
    cairo_set_line_cap(cr, start);
    cairo_stroke(cr);
    return Ok;
  }
  // Dashes end flat, and the figure's two ends get their own caps, added as shapes.
  // Drawn into a group with the source copied, the caps and the line do not blend
  // twice where they overlap.
  cairo_path_t* cp = cairo_copy_path(cr);
  bool group = g->compositing == CompositingModeSourceOver;
  if (group) {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  }
  cairo_new_path(cr);
  cairo_append_path(cr, cp);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  AddCaps(cr, cp, start, end, w);
  cairo_fill(cr);
  cairo_path_destroy(cp);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
  }
  return Ok;
}

}  // namespace

bool SetBrushSource(cairo_t* cr, const GpBrush* brush) { return SetBrush(cr, brush); }
GpBrush* CopyBrush(const GpBrush* brush) {
  if (auto* s = dynamic_cast<const SolidFill*>(brush)) return new SolidFill(*s);
  if (auto* lg = dynamic_cast<const LineGradient*>(brush)) return new LineGradient(*lg);
  return nullptr;
}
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
  DrawScope s(static_cast<Graphics*>(graphics));
  if (!s.drawable || !PathMayReachTarget(s.g->cr, *P(path), 1, TargetExtent(s.g))) return Ok;
  if (!SetBrush(s.g->cr, brush)) return NotImplemented;
  if (ReachesPastFixedPoint(s.g->cr, *P(path), 2)) ReplayCutForFill(s.g->cr, *P(path), Widened(TargetExtent(s.g), 2));
  else Replay(s.g->cr, *P(path));
  cairo_fill(s.g->cr);
  return Ok;
}

GpStatus WINAPI GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (!pen || width < 0 || (unit != UnitWorld && unit != UnitPixel)) return InvalidParameter;
  auto* p = new Pen;
  p->color = color;
  p->width = width;
  p->unit = unit;
  *pen = p;
  return Ok;
}
GpStatus WINAPI GdipCreatePen2(GpBrush* brush, REAL width, GpUnit unit, GpPen** pen) {
  if (!pen || !brush || width < 0 || (unit != UnitWorld && unit != UnitPixel)) return InvalidParameter;
  auto* p = new Pen;
  p->width = width;
  p->unit = unit;
  if (auto* solid = dynamic_cast<const SolidFill*>(brush)) {
    p->color = solid->color;
  } else if (!(p->brush = CopyBrush(brush))) {
    delete p;
    return NotImplemented;
  }
  *pen = p;
  return Ok;
}
GpStatus WINAPI GdipClonePen(GpPen* pen, GpPen** clone) {
  if (!pen || !clone) return InvalidParameter;
  auto* c = new Pen(*PenOf(pen));
  if (c->brush) c->brush = CopyBrush(c->brush);
  *clone = c;
  return Ok;
}
GpStatus WINAPI GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}
GpStatus WINAPI GdipSetPenWidth(GpPen* pen, REAL width) {
  if (!pen || width < 0) return InvalidParameter;
  PenOf(pen)->width = width;
  return Ok;
}
GpStatus WINAPI GdipGetPenWidth(GpPen* pen, REAL* width) {
  if (!pen || !width) return InvalidParameter;
  *width = PenOf(pen)->width;
  return Ok;
}
GpStatus WINAPI GdipSetPenColor(GpPen* pen, ARGB argb) {
  if (!pen) return InvalidParameter;
  Pen* p = PenOf(pen);
  delete p->brush;
  p->brush = nullptr;
  p->color = argb;
  return Ok;
}
GpStatus WINAPI GdipGetPenColor(GpPen* pen, ARGB* argb) {
  if (!pen || !argb) return InvalidParameter;
  if (PenOf(pen)->brush) return InvalidParameter;  // a gradient pen has no one colour
  *argb = PenOf(pen)->color;
  return Ok;
}
GpStatus WINAPI GdipSetPenBrushFill(GpPen* pen, GpBrush* brush) {
  if (!pen || !brush) return InvalidParameter;
  Pen* p = PenOf(pen);
  if (auto* solid = dynamic_cast<const SolidFill*>(brush)) return GdipSetPenColor(pen, solid->color);
  GpBrush* copy = CopyBrush(brush);
  if (!copy) return NotImplemented;
  delete p->brush;
  p->brush = copy;
  return Ok;
}
GpStatus WINAPI GdipGetPenBrushFill(GpPen* pen, GpBrush** brush) {
  if (!pen || !brush) return InvalidParameter;
  Pen* p = PenOf(pen);
  if (p->brush) {
    *brush = CopyBrush(p->brush);
    return Ok;
  }
  auto* s = new SolidFill;
  s->color = p->color;
  *brush = s;
  return Ok;
}
GpStatus WINAPI GdipSetPenDashStyle(GpPen* pen, GpDashStyle dash) {
  if (!pen || dash < DashStyleSolid || dash > DashStyleCustom) return InvalidParameter;
  PenOf(pen)->dash = dash;
  return Ok;
}
GpStatus WINAPI GdipGetPenDashStyle(GpPen* pen, GpDashStyle* dash) {
  if (!pen || !dash) return InvalidParameter;
  *dash = PenOf(pen)->dash;
  return Ok;
}
GpStatus WINAPI GdipSetPenLineJoin(GpPen* pen, GpLineJoin join) {
  if (!pen || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
  PenOf(pen)->join = join;
  return Ok;
}
GpStatus WINAPI GdipGetPenLineJoin(GpPen* pen, GpLineJoin* join) {
  if (!pen || !join) return InvalidParameter;
  *join = PenOf(pen)->join;
  return Ok;
}
GpStatus WINAPI GdipSetPenStartCap(GpPen* pen, GpLineCap cap) {
  if (!pen || !ValidCap(cap)) return InvalidParameter;
  PenOf(pen)->startCap = cap;
  return Ok;
}
GpStatus WINAPI GdipGetPenStartCap(GpPen* pen, GpLineCap* cap) {
  if (!pen || !cap) return InvalidParameter;
  *cap = PenOf(pen)->startCap;
  return Ok;
}
GpStatus WINAPI GdipSetPenEndCap(GpPen* pen, GpLineCap cap) {
  if (!pen || !ValidCap(cap)) return InvalidParameter;
  PenOf(pen)->endCap = cap;
  return Ok;
}
GpStatus WINAPI GdipGetPenEndCap(GpPen* pen, GpLineCap* cap) {
  if (!pen || !cap) return InvalidParameter;
  *cap = PenOf(pen)->endCap;
  return Ok;
}

GpStatus WINAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!graphics || !pen || !path) return InvalidParameter;
  DrawScope s(static_cast<Graphics*>(graphics));
  if (!s.drawable) return Ok;
  if (!PathMayReachTarget(s.g->cr, *P(path), 10.0 * PenOf(pen)->width + 1, TargetExtent(s.g))) return Ok;
  return Stroke(s.g, *PenOf(pen), *P(path));
}

// ---- Shapes, drawn as paths ----------------------------------------------------------------------
GpStatus WINAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  GpPointF pts[2] = {{x1, y1}, {x2, y2}};
  return GdipDrawLines(graphics, pen, pts, 2);
}
GpStatus WINAPI GdipDrawLineI(GpGraphics* graphics, GpPen* pen, INT x1, INT y1, INT x2, INT y2) {
  return GdipDrawLine(graphics, pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                      static_cast<REAL>(y2));
}
GpStatus WINAPI GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* pts, INT count) {
  if (!graphics || !pen || !pts || count < 2) return InvalidParameter;
  Path p;
  for (INT i = 0; i < count; ++i) p.Point(pts[i].X, pts[i].Y);
  return GdipDrawPath(graphics, pen, &p);
}
GpStatus WINAPI GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  std::vector<GpPointF> f = ToF(pts, count);
  return GdipDrawLines(graphics, pen, f.data(), count);
}
GpStatus WINAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!graphics || !pen) return InvalidParameter;
  Path p;
  GdipAddPathRectangle(&p, x, y, w, h);
  return GdipDrawPath(graphics, pen, &p);
}
GpStatus WINAPI GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT w, INT h) {
  return GdipDrawRectangle(graphics, pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                           static_cast<REAL>(h));
}
GpStatus WINAPI GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!graphics || !pen) return InvalidParameter;
  Path p;
  GdipAddPathEllipse(&p, x, y, w, h);
  return GdipDrawPath(graphics, pen, &p);
}
GpStatus WINAPI GdipDrawEllipseI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT w, INT h) {
  return GdipDrawEllipse(graphics, pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                         static_cast<REAL>(h));
}
GpStatus WINAPI GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!graphics || !brush) return InvalidParameter;
  Path p;
  GdipAddPathEllipse(&p, x, y, w, h);
  return GdipFillPath(graphics, brush, &p);
}
GpStatus WINAPI GdipFillEllipseI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT w, INT h) {
  return GdipFillEllipse(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                         static_cast<REAL>(h));
}
GpStatus WINAPI GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h, REAL start,
                            REAL sweep) {
  if (!graphics || !pen) return InvalidParameter;
  Path p;
  GpStatus st = GdipAddPathArc(&p, x, y, w, h, start, sweep);
  if (st != Ok) return st;
  return GdipDrawPath(graphics, pen, &p);
}
GpStatus WINAPI GdipDrawArcI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT w, INT h, REAL start, REAL sweep) {
  return GdipDrawArc(graphics, pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                     static_cast<REAL>(h), start, sweep);
}
GpStatus WINAPI GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* pts, INT count) {
  if (!graphics || !pen || !pts || count < 2) return InvalidParameter;
  Path p;
  for (INT i = 0; i < count; ++i) p.Point(pts[i].X, pts[i].Y);
  p.Close();
  return GdipDrawPath(graphics, pen, &p);
}
GpStatus WINAPI GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  std::vector<GpPointF> f = ToF(pts, count);
  return GdipDrawPolygon(graphics, pen, f.data(), count);
}
GpStatus WINAPI GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* pts, INT count, GpFillMode mode) {
  if (!graphics || !brush || !pts || count <= 0 || (mode != FillModeAlternate && mode != FillModeWinding))
    return InvalidParameter;
  if (count < 3) return Ok;  // no area
  Path p;
  p.fill = mode;
  for (INT i = 0; i < count; ++i) p.Point(pts[i].X, pts[i].Y);
  p.Close();
  return GdipFillPath(graphics, brush, &p);
}
GpStatus WINAPI GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* pts, INT count, GpFillMode mode) {
  if (!pts || count <= 0) return InvalidParameter;
  std::vector<GpPointF> f = ToF(pts, count);
  return GdipFillPolygon(graphics, brush, f.data(), count, mode);
}
GpStatus WINAPI GdipFillPolygon2(GpGraphics* graphics, GpBrush* brush, const GpPointF* pts, INT count) {
  return GdipFillPolygon(graphics, brush, pts, count, FillModeAlternate);
}
GpStatus WINAPI GdipFillPolygon2I(GpGraphics* graphics, GpBrush* brush, const GpPoint* pts, INT count) {
  return GdipFillPolygonI(graphics, brush, pts, count, FillModeAlternate);
}

// ---- Whole paths ------------------------------------------------------------------------------------
GpStatus WINAPI GdipClonePath(GpPath* path, GpPath** clone) {
  if (!path || !clone) return InvalidParameter;
  *clone = new Path(*P(path));
  return Ok;
}
GpStatus WINAPI GdipResetPath(GpPath* path) {
  if (!path) return InvalidParameter;
  *P(path) = Path();
  return Ok;
}
GpStatus WINAPI GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
  if (!path || !bounds) return InvalidParameter;
  *bounds = RectF(0, 0, 0, 0);
  if (P(path)->ops.empty()) return Ok;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  if (matrix) {
    const cairo_matrix_t& m = static_cast<const Matrix*>(matrix)->m;
    cairo_matrix_t c = m;
    if (cairo_matrix_invert(&c) == CAIRO_STATUS_SUCCESS) cairo_set_matrix(cr, &m);
  }
  double x0, y0, x1, y1;
  if (ReachesPastFixedPoint(cr, *P(path), 0)) {
    // cairo's extents wrap this far out: the box worked out in doubles (each arc's
    // whole ellipse, each text's generous box), or none for a coordinate that is no
    // finite number.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (!PathBoxThrough(m, *P(path), 0, &x0, &y0, &x1, &y1)) x0 = y0 = x1 = y1 = 0;
  } else {
    Replay(cr, *P(path));
    cairo_identity_matrix(cr);
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  // A pen widens the bounds by half its width on every side.
  double grow = pen ? static_cast<const Pen*>(pen)->width / 2.0 : 0;
  *bounds = RectF(static_cast<REAL>(x0 - grow), static_cast<REAL>(y0 - grow), static_cast<REAL>(x1 - x0 + 2 * grow),
                  static_cast<REAL>(y1 - y0 + 2 * grow));
  return Ok;
}
GpStatus WINAPI GdipGetPathWorldBoundsI(GpPath* path, GpRect* bounds, const GpMatrix* matrix, const GpPen* pen) {
  if (!bounds) return InvalidParameter;
  RectF f;
  GpStatus st = GdipGetPathWorldBounds(path, &f, matrix, pen);
  if (st != Ok) return st;
  *bounds = WholeRectAround(f);
  return Ok;
}
GpStatus WINAPI GdipIsVisiblePathPoint(GpPath* path, REAL x, REAL y, GpGraphics*, BOOL* result) {
  if (!path || !result) return InvalidParameter;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  // The point is the scratch surface's origin; a path that goes past cairo's
  // fixed-point range from there is cut to a box around it first.
  cairo_translate(cr, -static_cast<double>(x), -static_cast<double>(y));
  if (ReachesPastFixedPoint(cr, *P(path), 4)) ReplayCutForFill(cr, *P(path), DeviceBox{-2, -2, 2, 2});
  else Replay(cr, *P(path));
  *result = cairo_in_fill(cr, x, y) ? TRUE : FALSE;
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return Ok;
}
GpStatus WINAPI GdipIsVisiblePathPointI(GpPath* path, INT x, INT y, GpGraphics* graphics, BOOL* result) {
  return GdipIsVisiblePathPoint(path, static_cast<REAL>(x), static_cast<REAL>(y), graphics, result);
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
  b->rect = RectF(std::min(p1->X, p2->X), std::min(p1->Y, p2->Y), std::abs(p2->X - p1->X), std::abs(p2->Y - p1->Y));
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
  GpStatus st = GdipCreateLineBrush(&a, &b, c1, c2, wrap, brush);
  if (st == Ok) static_cast<LineGradient*>(*brush)->rect = *r;
  return st;
}

// ---- Brush kinds and their colours ----------------------------------------------------------------
GpStatus WINAPI GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
  auto* s = dynamic_cast<SolidFill*>(static_cast<GpBrush*>(brush));
  if (!s) return InvalidParameter;
  s->color = color;
  return Ok;
}
GpStatus WINAPI GdipCloneBrush(GpBrush* brush, GpBrush** clone) {
  if (!brush || !clone) return InvalidParameter;
  *clone = CopyBrush(brush);
  return *clone ? Ok : NotImplemented;
}
GpStatus WINAPI GdipGetBrushType(GpBrush* brush, GpBrushType* type) {
  if (!brush || !type) return InvalidParameter;
  if (dynamic_cast<const SolidFill*>(brush)) *type = BrushTypeSolidColor;
  else if (dynamic_cast<const LineGradient*>(brush)) *type = BrushTypeLinearGradient;
  else return InvalidParameter;
  return Ok;
}
GpStatus WINAPI GdipGetLineColors(GpLineGradient* brush, ARGB* colors) {
  if (!brush || !colors) return InvalidParameter;
  auto* lg = static_cast<LineGradient*>(brush);
  colors[0] = lg->c1;
  colors[1] = lg->c2;
  return Ok;
}
GpStatus WINAPI GdipSetLineColors(GpLineGradient* brush, ARGB color1, ARGB color2) {
  if (!brush) return InvalidParameter;
  auto* lg = static_cast<LineGradient*>(brush);
  lg->c1 = color1;
  lg->c2 = color2;
  return Ok;
}
GpStatus WINAPI GdipGetLineRect(GpLineGradient* brush, GpRectF* rect) {
  if (!brush || !rect) return InvalidParameter;
  *rect = static_cast<LineGradient*>(brush)->rect;
  return Ok;
}
GpStatus WINAPI GdipGetLineWrapMode(GpLineGradient* brush, WrapMode* wrap) {
  if (!brush || !wrap) return InvalidParameter;
  *wrap = static_cast<LineGradient*>(brush)->wrap;
  return Ok;
}
GpStatus WINAPI GdipSetLineWrapMode(GpLineGradient* brush, WrapMode wrap) {
  if (!brush || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
  static_cast<LineGradient*>(brush)->wrap = wrap;
  return Ok;
}

}  // namespace Gdiplus::DllExports
