// GDI+ regions and the clips of graphics. A region is a tree of rectangles and paths
// joined by the six combine modes; point tests walk the tree, and drawing turns it into
// whole device pixels (pixel centres inside), which become the clip of the context.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/text/cairo_text.h"
#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {

// What GDI+ reports as the extent of an infinite region.
constexpr double kInfinite = 4194304.0;

bool ValidMode(CombineMode mode) { return mode >= CombineModeReplace && mode <= CombineModeComplement; }

bool Combined(CombineMode mode, bool a, bool b) {
  switch (mode) {
    case CombineModeReplace: return b;
    case CombineModeIntersect: return a && b;
    case CombineModeUnion: return a || b;
    case CombineModeXor: return a != b;
    case CombineModeExclude: return a && !b;
    case CombineModeComplement: return b && !a;
  }
  return false;
}

bool Invertible(const cairo_matrix_t& m) {
  cairo_matrix_t c = m;
  return cairo_matrix_invert(&c) == CAIRO_STATUS_SUCCESS;
}

bool AxisAligned(const cairo_matrix_t& m) { return m.xy == 0 && m.yx == 0; }

// A context on a one-pixel surface for path geometry.
using Scratch = platform::text::ScratchSurface;

struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  bool Empty() const { return !(x1 > x0) || !(y1 > y0); }
  void Add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

// Adds the leaf's outline to `cr`'s path, mapped by the leaf's matrix then `m`.
bool AddLeaf(cairo_t* cr, const RegionNode& n, const cairo_matrix_t& m) {
  cairo_matrix_t full;
  cairo_matrix_multiply(&full, &n.m, &m);
  if (!Invertible(full)) return false;  // flattened to a line: it covers nothing
  cairo_set_matrix(cr, &full);
  if (n.kind == RegionNode::Rect) {
    cairo_new_path(cr);
    cairo_rectangle(cr, n.x, n.y, n.w, n.h);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  } else {
    Replay(cr, *n.path);
  }
  cairo_identity_matrix(cr);
  return true;
}

// The polygon `in` (closed) cut to the box, in doubles (Sutherland-Hodgman): inside a
// convex window every point keeps its winding number, so the fill there is the same.
std::vector<std::pair<double, double>> CutToBox(const std::vector<std::pair<double, double>>& in, const Box& w) {
  std::vector<std::pair<double, double>> poly = in, next;
  auto side = [&](int edge, const std::pair<double, double>& p) {
    switch (edge) {
      case 0: return p.first >= w.x0;
      case 1: return p.first <= w.x1;
      case 2: return p.second >= w.y0;
      default: return p.second <= w.y1;
    }
  };
  auto cross = [&](int edge, const std::pair<double, double>& p, const std::pair<double, double>& q) {
    const double at = edge == 0 ? w.x0 : edge == 1 ? w.x1 : edge == 2 ? w.y0 : w.y1;
    const double t = edge < 2 ? (at - p.first) / (q.first - p.first) : (at - p.second) / (q.second - p.second);
    return std::pair<double, double>{p.first + (q.first - p.first) * t, p.second + (q.second - p.second) * t};
  };
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    next.clear();
    for (size_t k = 0; k < poly.size(); ++k) {
      const auto& p = poly[k];
      const auto& q = poly[(k + 1) % poly.size()];
      const bool pin = side(edge, p), qin = side(edge, q);
      if (pin) next.push_back(p);
      if (pin != qin) next.push_back(cross(edge, p, q));
    }
    poly.swap(next);
  }
  return poly;
}

// As AddLeaf, for a leaf that may reach past cairo's fixed-point range (whose
// coordinates wrap there, so that a shape at the ends of an int fills the wrong
// pixels and costs minutes): such a leaf is flattened and cut to `window` (in the
// coordinates `m` maps to) in doubles first, as draws are cut; its text, which only
// stands near the window when it shows at all, is left to cairo where it lies near.
bool AddLeafWithin(cairo_t* cr, const RegionNode& n, const cairo_matrix_t& m, const Box& window) {
  cairo_matrix_t full;
  cairo_matrix_multiply(&full, &n.m, &m);
  if (!Invertible(full)) return false;
  constexpr double kReach = 1 << 22;
  auto far = [&](double x0, double y0, double x1, double y1) { return std::max({-x0, x1, -y0, y1}) > kReach; };
  using Polygon = std::vector<std::pair<double, double>>;
  std::vector<Polygon> polygons;
  std::vector<const PathOp*> texts;
  auto at = [&](double x, double y) {
    cairo_matrix_transform_point(&full, &x, &y);
    return std::pair<double, double>{x, y};
  };
  if (n.kind == RegionNode::Rect) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double cx : {n.x, n.x + n.w})
      for (double cy : {n.y, n.y + n.h}) {
        auto p = at(cx, cy);
        x0 = std::min(x0, p.first), x1 = std::max(x1, p.first), y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
      }
    if (!far(x0, y0, x1, y1)) return AddLeaf(cr, n, m);
    polygons.push_back({at(n.x, n.y), at(n.x + n.w, n.y), at(n.x + n.w, n.y + n.h), at(n.x, n.y + n.h)});
  } else {
    double x0, y0, x1, y1;
    if (!PathBoxThrough(full, *n.path, 0, &x0, &y0, &x1, &y1)) return false;
    if (!far(x0, y0, x1, y1)) return AddLeaf(cr, n, m);
    Polygon current;
    std::pair<double, double> start{0, 0};
    bool open = false;
    auto flush = [&] {
      if (current.size() > 2) polygons.push_back(current);
      current.clear();
      open = false;
    };
    for (const PathOp& op : n.path->ops) {
      switch (op.kind) {
        case PathOp::Move:
          flush();
          start = at(op.a[0], op.a[1]);
          current.push_back(start);
          open = true;
          break;
        case PathOp::Line:
          if (!open) {
            current.push_back(start);
            open = true;
          }
          current.push_back(at(op.a[0], op.a[1]));
          break;
        case PathOp::Close:
          flush();
          break;
        case PathOp::Arc: {
          // As Replay lays an arc this far out: a polygon of fixed steps.
          if (!std::isfinite(op.a[4]) || !std::isfinite(op.a[5])) break;
          const double sweep = std::clamp(op.a[5], -360.0, 360.0);
          const double first = std::fmod(op.a[4], 360.0) * 3.14159265358979323846 / 180;
          const double last = first + sweep * 3.14159265358979323846 / 180;
          constexpr int kSteps = 256;
          for (int k = 0; k <= kSteps; ++k) {
            const double t = first + (last - first) * k / kSteps;
            auto p = at(op.a[0] + op.a[2] * std::cos(t), op.a[1] + op.a[3] * std::sin(t));
            if (!open) {
              start = p;
              open = true;
            }
            current.push_back(p);
          }
          break;
        }
        case PathOp::Text: texts.push_back(&op); break;
      }
    }
    flush();
  }
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  for (const Polygon& polygon : polygons) {
    const Polygon cut = CutToBox(polygon, window);
    if (cut.size() < 3) continue;
    cairo_move_to(cr, cut[0].first, cut[0].second);
    for (size_t k = 1; k < cut.size(); ++k) cairo_line_to(cr, cut[k].first, cut[k].second);
    cairo_close_path(cr);
  }
  for (const PathOp* op : texts) {
    Path one;
    one.ops.push_back(*op);
    double x0, y0, x1, y1;
    if (!PathBoxThrough(full, one, 0, &x0, &y0, &x1, &y1) || far(x0, y0, x1, y1)) continue;
    cairo_save(cr);
    cairo_set_matrix(cr, &full);
    cairo_path_t* kept = cairo_copy_path(cr);
    Replay(cr, one);  // starts a new path: the polygons are put back in front of it
    cairo_path_t* glyphs = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    cairo_append_path(cr, kept);
    cairo_set_matrix(cr, &full);
    cairo_append_path(cr, glyphs);
    cairo_path_destroy(kept);
    cairo_path_destroy(glyphs);
    cairo_restore(cr);
  }
  cairo_set_fill_rule(cr, n.kind == RegionNode::Rect || n.path->fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING
                                                                                         : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_identity_matrix(cr);
  return true;
}

// Bounds of every finite shape in the tree, in region coordinates.
void LeafBounds(const RegionTree& t, Box& box, bool& rectsOnly) {
  switch (t->kind) {
    case RegionNode::Empty:
    case RegionNode::Infinite: return;
    case RegionNode::Combine:
      LeafBounds(t->a, box, rectsOnly);
      LeafBounds(t->b, box, rectsOnly);
      return;
    case RegionNode::Rect:
      if (!AxisAligned(t->m)) rectsOnly = false;
      for (double cx : {t->x, t->x + t->w})
        for (double cy : {t->y, t->y + t->h}) {
          double px = cx, py = cy;
          cairo_matrix_transform_point(&t->m, &px, &py);
          box.Add(px, py);
        }
      return;
    case RegionNode::Shape: {
      rectsOnly = false;
      double x0, y0, x1, y1;
      if (!Invertible(t->m) || !PathBoxThrough(t->m, *t->path, 0, &x0, &y0, &x1, &y1)) return;
      // Near the target cairo's extents are the outline's own; far out its fixed-point
      // coordinates wrap, and the box worked out in doubles holds instead.
      if (std::max({-x0, x1, -y0, y1}) > (1 << 22)) {
        if (x1 > x0 && y1 > y0) {
          box.Add(x0, y0);
          box.Add(x1, y1);
        }
        return;
      }
      Scratch s;
      cairo_matrix_t id;
      cairo_matrix_init_identity(&id);
      if (!AddLeaf(s.cr, *t, id)) return;
      cairo_path_extents(s.cr, &x0, &y0, &x1, &y1);
      if (x1 > x0 && y1 > y0) {
        box.Add(x0, y0);
        box.Add(x1, y1);
      }
      return;
    }
  }
}

// The box outside which the tree answers as it does far from every shape, and that far
// answer (`far`). A leaf differs from its far answer (outside) only within its bounds;
// a combination only within its sides' boxes, and only within one side's box where
// that side's far answer decides the result alone (an intersection with a side that is
// outside far away, a union with one that is inside): a shape cut to a window differs
// only within the window, however far the shape reaches.
Box CombinedDiffer(CombineMode mode, const Box& a, bool fa, const Box& b, bool fb, bool* far) {
  auto join = [](const Box& p, const Box& q) {
    if (q.Empty()) return p;
    if (p.Empty()) return q;
    Box out = p;
    out.Add(q.x0, q.y0);
    out.Add(q.x1, q.y1);
    return out;
  };
  auto meet = [](const Box& p, const Box& q) {
    Box out;
    if (p.Empty() || q.Empty()) return out;
    out.x0 = std::max(p.x0, q.x0), out.y0 = std::max(p.y0, q.y0);
    out.x1 = std::min(p.x1, q.x1), out.y1 = std::min(p.y1, q.y1);
    return out.Empty() ? Box{} : out;
  };
  // The box of an operation whose result is the far answer `absorbing` outside a side
  // whose far answer is `absorbing` (false for an intersection, true for a union).
  auto absorbed = [&](bool absorbing, bool farA, bool farB) {
    if (farA == absorbing && farB == absorbing) return meet(a, b);
    if (farA == absorbing) return a;
    if (farB == absorbing) return b;
    return join(a, b);
  };
  *far = Combined(mode, fa, fb);
  switch (mode) {
    case CombineModeReplace: return b;
    case CombineModeIntersect: return absorbed(false, fa, fb);
    case CombineModeUnion: return absorbed(true, fa, fb);
    case CombineModeExclude: return absorbed(false, fa, !fb);
    case CombineModeComplement: return absorbed(false, !fa, fb);
    case CombineModeXor: return join(a, b);
  }
  return join(a, b);
}

Box DifferBounds(const RegionTree& t, bool* far) {
  Box box;
  *far = false;
  switch (t->kind) {
    case RegionNode::Empty: return box;
    case RegionNode::Infinite: *far = true; return box;
    case RegionNode::Rect:
    case RegionNode::Shape: {
      bool rectsOnly = true;
      LeafBounds(t, box, rectsOnly);
      return box;
    }
    case RegionNode::Combine: break;
  }
  bool fa = false, fb = false;
  const Box a = DifferBounds(t->a, &fa), b = DifferBounds(t->b, &fb);
  return CombinedDiffer(t->mode, a, fa, b, fb, far);
}

// Edges of the rectangles of a tree of axis-aligned rectangles.
void RectEdges(const RegionTree& t, std::vector<double>& xs, std::vector<double>& ys) {
  if (t->kind == RegionNode::Combine) {
    RectEdges(t->a, xs, ys);
    RectEdges(t->b, xs, ys);
  } else if (t->kind == RegionNode::Rect) {
    for (double cx : {t->x, t->x + t->w})
      for (double cy : {t->y, t->y + t->h}) {
        double px = cx, py = cy;
        cairo_matrix_transform_point(&t->m, &px, &py);
        xs.push_back(std::clamp(px, -kInfinite, kInfinite));
        ys.push_back(std::clamp(py, -kInfinite, kInfinite));
      }
  }
}

void SortUnique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// What a tree covers, as exactly as it can be told: the bounds, and whether it is empty
// or covers everything. Trees of axis-aligned rectangles are answered exactly on the
// grid of their edges; others by their pixels at a scale that keeps the grid small.
struct Extent {
  Box box;
  bool infinite = false;
};
// Bounds of a tree of upright rectangles and other shapes (paths, turned rectangles)
// whose differing box is too large for one grid of pixels: a far rectangle combined
// with a near path. The plane is cut on the edges of every node's differing box; each
// cell outside the areas where a shape decides the answer is one answer, told at its
// centre, and only those areas take pixels. Cells count whole pixels (centres inside),
// as the pixels of a near tree do.
class MixedBounds {
 public:
  explicit MixedBounds(const RegionTree& t) : root_(t) {
    bool far = false;
    Differ(t, &far);
    Box all;
    all.Add(-kInfinite, -kInfinite);
    all.Add(kInfinite, kInfinite);
    Areas(t, all);
  }

  // As Measure: the covered box (only when the far answer is outside) and whether
  // every pixel is covered.
  void Into(Extent* e, bool outside) {
    std::vector<double> xs{-kInfinite, kInfinite}, ys{-kInfinite, kInfinite};
    for (const auto& [node, d] : differ_) {
      (void)node;
      if (d.box.Empty()) continue;
      xs.push_back(Clamped(d.box.x0)), xs.push_back(Clamped(d.box.x1));
      ys.push_back(Clamped(d.box.y0)), ys.push_back(Clamped(d.box.y1));
    }
    for (const Box& a : areas_) {
      xs.push_back(a.x0), xs.push_back(a.x1);
      ys.push_back(a.y0), ys.push_back(a.y1);
    }
    SortUnique(xs);
    SortUnique(ys);
    bool all = true;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      const double px0 = std::ceil(xs[i] - 0.5), px1 = std::ceil(xs[i + 1] - 0.5);
      if (!(px1 > px0)) continue;  // no pixel centre in the column
      const double cx = (xs[i] + xs[i + 1]) / 2;
      for (size_t j = 0; j + 1 < ys.size(); ++j) {
        const double py0 = std::ceil(ys[j] - 0.5), py1 = std::ceil(ys[j + 1] - 0.5);
        if (!(py1 > py0)) continue;
        const double cy = (ys[j] + ys[j + 1]) / 2;
        if (std::any_of(areas_.begin(), areas_.end(), [&](const Box& a) { return Inside(a, cx, cy); })) continue;
        if (Contains(root_, cx, cy)) {
          if (!outside) {
            e->box.Add(px0, py0);
            e->box.Add(px1, py1);
          }
        } else {
          all = false;
        }
      }
    }
    if (areas_.empty()) {
      e->infinite = outside && all;
      return;
    }
    Box u;
    for (const Box& a : areas_) {
      u.Add(a.x0, a.y0);
      u.Add(a.x1, a.y1);
    }
    const double span = std::max(u.x1 - u.x0, u.y1 - u.y0);
    const double scale = span > 2048 ? 2048 / span : 1;
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, scale, scale);
    PixelRect d{SaturatedInt(std::floor(u.x0 * scale) - 1), SaturatedInt(std::floor(u.y0 * scale) - 1),
                SaturatedInt(std::ceil(u.x1 * scale) + 1), SaturatedInt(std::ceil(u.y1 * scale) + 1)};
    long covered = 0;
    for (const PixelRect& r : RasterizeTree(root_, m, d)) {
      covered += static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0);
      if (!outside) {
        e->box.Add(r.x0 / scale, r.y0 / scale);
        e->box.Add(r.x1 / scale, r.y1 / scale);
      }
    }
    e->infinite = outside && all && covered == static_cast<long>(d.x1 - d.x0) * (d.y1 - d.y0);
  }

 private:
  struct Node {
    Box box;
    bool far = false;
  };

  static double Clamped(double v) { return std::clamp(v, -kInfinite, kInfinite); }
  static bool Inside(const Box& b, double x, double y) { return x > b.x0 && x < b.x1 && y > b.y0 && y < b.y1; }
  static bool Upright(const RegionNode& n) { return n.kind == RegionNode::Rect && AxisAligned(n.m); }

  // Each node's differing box and far answer, as DifferBounds works them out, once.
  const Node& Differ(const RegionTree& t, bool* far) {
    auto it = differ_.find(t.get());
    if (it == differ_.end()) {
      Node n;
      if (t->kind == RegionNode::Combine) {
        bool fa = false, fb = false;
        const Box a = Differ(t->a, &fa).box, b = Differ(t->b, &fb).box;
        n.box = CombinedDiffer(t->mode, a, fa, b, fb, &n.far);
      } else {
        n.box = DifferBounds(t, &n.far);
      }
      it = differ_.emplace(t.get(), n).first;
    }
    *far = it->second.far;
    return it->second;
  }

  // The area of each shape that is not an upright rectangle: its bounds cut to the
  // boxes of the combinations above it (outside its box a combination answers its far
  // answer whatever the shape holds there).
  void Areas(const RegionTree& t, const Box& within) {
    const Node& n = differ_.at(t.get());
    Box cut;
    if (!n.box.Empty()) {
      cut.x0 = std::max(within.x0, Clamped(n.box.x0)), cut.y0 = std::max(within.y0, Clamped(n.box.y0));
      cut.x1 = std::min(within.x1, Clamped(n.box.x1)), cut.y1 = std::min(within.y1, Clamped(n.box.y1));
    }
    if (cut.Empty()) return;
    if (t->kind == RegionNode::Combine) {
      Areas(t->a, cut);
      Areas(t->b, cut);
    } else if ((t->kind == RegionNode::Rect && !Upright(*t)) || t->kind == RegionNode::Shape) {
      areas_.push_back(cut);
    }
  }

  // The answer at the centre of a cell outside every area: a combination outside its
  // box answers its far answer; a shape other than an upright rectangle is not there.
  bool Contains(const RegionTree& t, double x, double y) const {
    switch (t->kind) {
      case RegionNode::Empty: return false;
      case RegionNode::Infinite: return true;
      case RegionNode::Combine: {
        const Node& n = differ_.at(t.get());
        if (!Inside(n.box, x, y)) return n.far;
        return Combined(t->mode, Contains(t->a, x, y), Contains(t->b, x, y));
      }
      case RegionNode::Rect: return Upright(*t) && TreeContains(t, x, y);
      case RegionNode::Shape: return false;
    }
    return false;
  }

  RegionTree root_;
  std::unordered_map<const RegionNode*, Node> differ_;
  std::vector<Box> areas_;
};

Extent Measure(const RegionTree& t) {
  Extent e;
  if (t->kind == RegionNode::Empty) return e;
  if (t->kind == RegionNode::Infinite) {
    e.infinite = true;
    e.box.Add(-kInfinite, -kInfinite);
    e.box.Add(kInfinite, kInfinite);
    return e;
  }
  Box leaves;
  bool rectsOnly = true;
  LeafBounds(t, leaves, rectsOnly);
  if (t->kind == RegionNode::Shape) {
    e.box = leaves;  // one path: its own outline's bounds
    return e;
  }
  if (rectsOnly) {
    std::vector<double> xs{-kInfinite, kInfinite}, ys{-kInfinite, kInfinite};
    RectEdges(t, xs, ys);
    SortUnique(xs);
    SortUnique(ys);
    bool all = true;
    for (size_t i = 0; i + 1 < xs.size(); ++i)
      for (size_t j = 0; j + 1 < ys.size(); ++j) {
        if (TreeContains(t, (xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2)) {
          e.box.Add(xs[i], ys[j]);
          e.box.Add(xs[i + 1], ys[j + 1]);
        } else {
          all = false;
        }
      }
    e.infinite = all;
    return e;
  }
  // Far outside every shape the tree answers as it does for everything outside them.
  bool outside = TreeContains(t, -kInfinite + 1, -kInfinite + 1);
  if (outside) {
    e.box.Add(-kInfinite, -kInfinite);
    e.box.Add(kInfinite, kInfinite);
  }
  if (leaves.Empty()) {
    e.infinite = outside;
    return e;
  }
  {
    // Only where the tree differs from its far answer needs a grid (a shape cut to a
    // window leaves the grid the window's, not the far shape's).
    bool far = false;
    leaves = DifferBounds(t, &far);
    if (leaves.Empty()) {
      e.infinite = outside;
      return e;
    }
    leaves.x0 = std::max(leaves.x0, -kInfinite), leaves.y0 = std::max(leaves.y0, -kInfinite);
    leaves.x1 = std::min(leaves.x1, kInfinite), leaves.y1 = std::min(leaves.y1, kInfinite);
  }
  double span = std::max(leaves.x1 - leaves.x0, leaves.y1 - leaves.y0);
  if (span > 2048) {
    // Too large for one grid of pixels at their own size.
    MixedBounds(t).Into(&e, outside);
    return e;
  }
  double scale = 1;
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, scale, scale);
  PixelRect d{SaturatedInt(std::floor(leaves.x0 * scale) - 1), SaturatedInt(std::floor(leaves.y0 * scale) - 1),
              SaturatedInt(std::ceil(leaves.x1 * scale) + 1), SaturatedInt(std::ceil(leaves.y1 * scale) + 1)};
  std::vector<PixelRect> px = RasterizeTree(t, m, d);
  long covered = 0;
  for (const PixelRect& r : px) {
    covered += static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0);
    if (!outside) {
      e.box.Add(r.x0 / scale, r.y0 / scale);
      e.box.Add(r.x1 / scale, r.y1 / scale);
    }
  }
  e.infinite = outside && covered == static_cast<long>(d.x1 - d.x0) * (d.y1 - d.y0);
  return e;
}

// Pixel columns [first, last) whose centres lie in [a, b).
void CentresIn(double a, double b, int lo, int hi, int& first, int& last) {
  if (std::isnan(a) || std::isnan(b)) {
    first = last = lo;
    return;
  }
  first = static_cast<int>(std::clamp(std::ceil(a - 0.5), static_cast<double>(lo), static_cast<double>(hi)));
  last = static_cast<int>(std::clamp(std::ceil(b - 0.5), static_cast<double>(lo), static_cast<double>(hi)));
}

std::vector<uint8_t> Bits(const RegionTree& t, const cairo_matrix_t& toDevice, const PixelRect& d) {
  const int w = d.x1 - d.x0, h = d.y1 - d.y0;
  const size_t n = static_cast<size_t>(w) * h;
  switch (t->kind) {
    case RegionNode::Empty: return std::vector<uint8_t>(n, 0);
    case RegionNode::Infinite: return std::vector<uint8_t>(n, 1);
    case RegionNode::Combine: {
      std::vector<uint8_t> a = Bits(t->a, toDevice, d), b = Bits(t->b, toDevice, d);
      for (size_t i = 0; i < n; ++i) a[i] = Combined(t->mode, a[i], b[i]);
      return a;
    }
    case RegionNode::Rect:
    case RegionNode::Shape: break;
  }
  std::vector<uint8_t> out(n, 0);
  cairo_matrix_t full;
  cairo_matrix_multiply(&full, &t->m, &toDevice);
  if (t->kind == RegionNode::Rect && AxisAligned(full)) {
    double x0 = t->x, y0 = t->y, x1 = t->x + t->w, y1 = t->y + t->h;
    cairo_matrix_transform_point(&full, &x0, &y0);
    cairo_matrix_transform_point(&full, &x1, &y1);
    int cx0, cx1, cy0, cy1;
    CentresIn(std::min(x0, x1), std::max(x0, x1), d.x0, d.x1, cx0, cx1);
    CentresIn(std::min(y0, y1), std::max(y0, y1), d.y0, d.y1, cy0, cy1);
    for (int y = cy0; y < cy1; ++y)
      std::fill(out.begin() + static_cast<size_t>(y - d.y0) * w + (cx0 - d.x0),
                out.begin() + static_cast<size_t>(y - d.y0) * w + (cx1 - d.x0), 1);
    return out;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_matrix_t shift;
  cairo_matrix_init_translate(&shift, -d.x0, -d.y0);
  cairo_matrix_t m;
  cairo_matrix_multiply(&m, &toDevice, &shift);
  Box window;
  window.Add(-1, -1);
  window.Add(w + 1, h + 1);
  if (AddLeafWithin(cr, *t, m, window)) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
  }
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h && data; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = data[static_cast<size_t>(y) * stride + x] >= 128;
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

Region* R(GpRegion* r) { return static_cast<Region*>(r); }
Graphics* RegionGraphics(GpGraphics* g) { return static_cast<Graphics*>(g); }

cairo_matrix_t Inverse(const cairo_matrix_t& m) {
  cairo_matrix_t c = m;
  if (cairo_matrix_invert(&c) != CAIRO_STATUS_SUCCESS) cairo_matrix_init_identity(&c);
  return c;
}

// Combines a shape given in world coordinates into the clip.
GpStatus ClipWith(Graphics* g, const RegionTree& world, CombineMode mode) {
  if (!ValidMode(mode)) return InvalidParameter;
  RegionTree shape = TransformTree(world, WorldToPixels(g));
  // A path that reaches far past the target (at the ends of an int, or through a large
  // transform) matters only on the target: as draws are, it is cut to the target and
  // a margin, so that the clip's pixels and bounds never take a grid of the far plane.
  Box reach;
  bool rectsOnly = true;
  LeafBounds(shape, reach, rectsOnly);
  constexpr double kReach = 1 << 22, kMargin = 64;
  if (!rectsOnly && !reach.Empty() && std::max({-reach.x0, reach.x1, -reach.y0, reach.y1}) > kReach) {
    const PixelRect t = TargetExtent(g);
    const cairo_matrix_t toGraphics = Inverse(g->device);
    Box window;
    for (double x : {t.x0 - kMargin, t.x1 + kMargin}) {
      for (double y : {t.y0 - kMargin, t.y1 + kMargin}) {
        double px = x, py = y;
        cairo_matrix_transform_point(&toGraphics, &px, &py);
        window.Add(px, py);
      }
    }
    shape = CombineTrees(shape, RectTree(window.x0, window.y0, window.x1 - window.x0, window.y1 - window.y0),
                         CombineModeIntersect);
  }
  RegionTree now = g->clip ? g->clip : InfiniteTree();
  RegionTree next = CombineTrees(now, shape, mode);
  g->clip = next->kind == RegionNode::Infinite ? nullptr : next;
  ApplyClip(g);
  return Ok;
}

// The clip in world coordinates of the present transform.
RegionTree WorldClip(const Graphics* g) {
  if (!g->clip) return InfiniteTree();
  return TransformTree(g->clip, Inverse(WorldToPixels(g)));
}

void StoreBounds(const Extent& e, RectF* out) {
  if (e.box.Empty()) {
    *out = RectF(0, 0, 0, 0);
    return;
  }
  *out = RectF(static_cast<REAL>(e.box.x0), static_cast<REAL>(e.box.y0), static_cast<REAL>(e.box.x1 - e.box.x0),
               static_cast<REAL>(e.box.y1 - e.box.y0));
}

}  // namespace

RegionTree InfiniteTree() {
  static const RegionTree t = [] {
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Infinite;
    return n;
  }();
  return t;
}
RegionTree EmptyTree() {
  static const RegionTree t = std::make_shared<RegionNode>();
  return t;
}
RegionTree RectTree(double x, double y, double w, double h) {
  // GDI+ keeps a rectangle with a negative size as the rectangle it spans.
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  if (w == 0 || h == 0 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
    return EmptyTree();
  auto n = std::make_shared<RegionNode>();
  n->kind = RegionNode::Rect;
  cairo_matrix_init_identity(&n->m);
  n->x = x;
  n->y = y;
  n->w = w;
  n->h = h;
  return n;
}
RegionTree PathTree(const Path& p) {
  auto n = std::make_shared<RegionNode>();
  n->kind = RegionNode::Shape;
  cairo_matrix_init_identity(&n->m);
  auto copy = std::make_shared<Path>();
  copy->fill = p.fill;
  copy->ops = p.ops;
  n->path = copy;
  return n;
}
RegionTree CombineTrees(const RegionTree& a, const RegionTree& b, CombineMode mode) {
  // The cases that keep trees short: the panel narrows and widens clips over and over.
  switch (mode) {
    case CombineModeReplace: return b;
    case CombineModeIntersect:
      if (a->kind == RegionNode::Infinite || b->kind == RegionNode::Empty) return b;
      if (b->kind == RegionNode::Infinite || a->kind == RegionNode::Empty) return a;
      if (a->kind == RegionNode::Rect && b->kind == RegionNode::Rect && AxisAligned(a->m) && AxisAligned(b->m)) {
        // Two upright rectangles meet in one.
        auto span = [](const RegionNode& n, double& x0, double& y0, double& x1, double& y1) {
          x0 = n.x, y0 = n.y, x1 = n.x + n.w, y1 = n.y + n.h;
          cairo_matrix_transform_point(&n.m, &x0, &y0);
          cairo_matrix_transform_point(&n.m, &x1, &y1);
          if (x1 < x0) std::swap(x0, x1);
          if (y1 < y0) std::swap(y0, y1);
        };
        double ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
        span(*a, ax0, ay0, ax1, ay1);
        span(*b, bx0, by0, bx1, by1);
        double x0 = std::max(ax0, bx0), y0 = std::max(ay0, by0), x1 = std::min(ax1, bx1), y1 = std::min(ay1, by1);
        if (!(x1 > x0) || !(y1 > y0)) return EmptyTree();
        return RectTree(x0, y0, x1 - x0, y1 - y0);
      }
      break;
    case CombineModeUnion:
      if (a->kind == RegionNode::Infinite || b->kind == RegionNode::Empty) return a;
      if (b->kind == RegionNode::Infinite || a->kind == RegionNode::Empty) return b;
      break;
    case CombineModeXor:
      if (a->kind == RegionNode::Empty) return b;
      if (b->kind == RegionNode::Empty) return a;
      break;
    case CombineModeExclude:
      if (a->kind == RegionNode::Empty || b->kind == RegionNode::Empty) return a;
      if (b->kind == RegionNode::Infinite) return EmptyTree();
      break;
    case CombineModeComplement:
      if (b->kind == RegionNode::Empty || a->kind == RegionNode::Empty) return b;
      if (a->kind == RegionNode::Infinite) return EmptyTree();
      break;
  }
  auto n = std::make_shared<RegionNode>();
  n->kind = RegionNode::Combine;
  n->mode = mode;
  n->a = a;
  n->b = b;
  return n;
}
RegionTree TransformTree(const RegionTree& t, const cairo_matrix_t& m) {
  switch (t->kind) {
    case RegionNode::Empty:
    case RegionNode::Infinite: return t;
    case RegionNode::Combine: {
      auto n = std::make_shared<RegionNode>(*t);
      n->a = TransformTree(t->a, m);
      n->b = TransformTree(t->b, m);
      return n;
    }
    case RegionNode::Rect:
    case RegionNode::Shape: {
      auto n = std::make_shared<RegionNode>(*t);
      cairo_matrix_multiply(&n->m, &t->m, &m);
      return n;
    }
  }
  return t;
}
bool TreeContains(const RegionTree& t, double x, double y) {
  switch (t->kind) {
    case RegionNode::Empty: return false;
    case RegionNode::Infinite: return true;
    case RegionNode::Combine: return Combined(t->mode, TreeContains(t->a, x, y), TreeContains(t->b, x, y));
    case RegionNode::Rect: {
      if (!Invertible(t->m)) return false;
      cairo_matrix_t inv = Inverse(t->m);
      double px = x, py = y;
      cairo_matrix_transform_point(&inv, &px, &py);
      return px >= t->x && px < t->x + t->w && py >= t->y && py < t->y + t->h;
    }
    case RegionNode::Shape: {
      Scratch s;
      cairo_matrix_t id;
      cairo_matrix_init_identity(&id);
      Box window;
      window.Add(x - 1, y - 1);
      window.Add(x + 1, y + 1);
      return AddLeafWithin(s.cr, *t, id, window) && cairo_in_fill(s.cr, x, y);
    }
  }
  return false;
}
bool TreeIsInfinite(const RegionTree& t) { return Measure(t).infinite; }

std::vector<PixelRect> RasterizeTree(const RegionTree& t, const cairo_matrix_t& toDevice, const PixelRect& domain) {
  std::vector<PixelRect> out;
  PixelRect d = domain;
  if (t->kind == RegionNode::Empty) return out;
  if (t->kind != RegionNode::Infinite) {
    // Beyond every shape the tree answers as it does far away; when that is "outside",
    // only the shapes' bounds need pixels.
    RegionTree dev = TransformTree(t, toDevice);
    if (!TreeContains(dev, -kInfinite + 1, -kInfinite + 1)) {
      bool far = false;
      Box leaves = DifferBounds(dev, &far);
      if (leaves.Empty()) return out;
      // Shapes may reach past the ends of an int: their bounds are held within the
      // plane's far edge on both sides.
      auto within = [](double v) { return SaturatedInt(std::clamp(v, -kInfinite, kInfinite)); };
      d.x0 = std::max(d.x0, within(std::floor(leaves.x0)));
      d.y0 = std::max(d.y0, within(std::floor(leaves.y0)));
      d.x1 = std::min(d.x1, within(std::ceil(leaves.x1)));
      d.y1 = std::min(d.y1, within(std::ceil(leaves.y1)));
    }
  }
  const int w = d.x1 - d.x0, h = d.y1 - d.y0;
  if (w <= 0 || h <= 0) return out;
  std::vector<uint8_t> bits = Bits(t, toDevice, d);
  // Runs of each row; a row with the same runs as the band above widens that band.
  std::vector<std::pair<int, int>> runs, band;
  size_t bandStart = 0;
  auto flush = [&](int yEnd) {
    for (size_t i = 0; i < band.size(); ++i) out[bandStart + i].y1 = yEnd;
  };
  for (int y = 0; y < h; ++y) {
    runs.clear();
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int s = x;
      while (x < w && row[x]) ++x;
      runs.push_back({s, x});
    }
    if (runs == band && !band.empty()) continue;
    flush(d.y0 + y);
    band = runs;
    bandStart = out.size();
    for (auto [s, e] : runs) out.push_back({d.x0 + s, d.y0 + y, d.x0 + e, d.y0 + y + 1});
  }
  flush(d.y1);
  return out;
}

cairo_matrix_t WorldToPixels(const Graphics* g) {
  // `base` is the page transform followed by `device`; take `device` off again.
  cairo_matrix_t page = g->base, inv = Inverse(g->device), m;
  cairo_matrix_multiply(&page, &g->base, &inv);
  cairo_matrix_multiply(&m, &g->world, &page);
  return m;
}

PixelRect TargetExtent(const Graphics* g) {
  return {0, 0, cairo_image_surface_get_width(g->target), cairo_image_surface_get_height(g->target)};
}

void ApplyClip(Graphics* g) {
  cairo_t* cr = g->cr;
  cairo_reset_clip(cr);
  g->clipPixels.clear();
  if (!g->clip && !g->dcClip) return;
  cairo_matrix_t keep;
  cairo_get_matrix(cr, &keep);
  cairo_identity_matrix(cr);
  cairo_antialias_t aa = cairo_get_antialias(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  auto clipTo = [cr](const std::vector<PixelRect>& rects) {
    cairo_new_path(cr);
    for (const PixelRect& r : rects) cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_clip(cr);  // no rectangles: nothing is drawn
  };
  if (g->dcClip) clipTo(*g->dcClip);
  if (g->clip) {
    g->clipPixels = RasterizeTree(g->clip, g->device, TargetExtent(g));
    clipTo(g->clipPixels);
  }
  cairo_set_antialias(cr, aa);
  cairo_set_matrix(cr, &keep);
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreateRegion(GpRegion** region) {
  if (!region) return InvalidParameter;
  *region = new Region;
  return Ok;
}
GpStatus WINAPI GdipCreateRegionRect(const GpRectF* rect, GpRegion** region) {
  if (!rect || !region) return InvalidParameter;
  auto* r = new Region;
  r->tree = RectTree(rect->X, rect->Y, rect->Width, rect->Height);
  *region = r;
  return Ok;
}
GpStatus WINAPI GdipCreateRegionRectI(const GpRect* rect, GpRegion** region) {
  if (!rect) return InvalidParameter;
  RectF f(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
          static_cast<REAL>(rect->Height));
  return GdipCreateRegionRect(&f, region);
}
GpStatus WINAPI GdipCreateRegionPath(GpPath* path, GpRegion** region) {
  if (!path || !region) return InvalidParameter;
  auto* r = new Region;
  r->tree = PathTree(*static_cast<Path*>(path));
  *region = r;
  return Ok;
}
GpStatus WINAPI GdipCloneRegion(GpRegion* region, GpRegion** clone) {
  if (!region || !clone) return InvalidParameter;
  auto* r = new Region;
  r->tree = R(region)->tree;
  *clone = r;
  return Ok;
}
GpStatus WINAPI GdipDeleteRegion(GpRegion* region) {
  if (!region) return InvalidParameter;
  delete region;
  return Ok;
}
GpStatus WINAPI GdipSetInfinite(GpRegion* region) {
  if (!region) return InvalidParameter;
  R(region)->tree = InfiniteTree();
  return Ok;
}
GpStatus WINAPI GdipSetEmpty(GpRegion* region) {
  if (!region) return InvalidParameter;
  R(region)->tree = EmptyTree();
  return Ok;
}
GpStatus WINAPI GdipCombineRegionRect(GpRegion* region, const GpRectF* rect, CombineMode mode) {
  if (!region || !rect || !ValidMode(mode)) return InvalidParameter;
  R(region)->tree = CombineTrees(R(region)->tree, RectTree(rect->X, rect->Y, rect->Width, rect->Height), mode);
  return Ok;
}
GpStatus WINAPI GdipCombineRegionRectI(GpRegion* region, const GpRect* rect, CombineMode mode) {
  if (!rect) return InvalidParameter;
  RectF f(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
          static_cast<REAL>(rect->Height));
  return GdipCombineRegionRect(region, &f, mode);
}
GpStatus WINAPI GdipCombineRegionPath(GpRegion* region, GpPath* path, CombineMode mode) {
  if (!region || !path || !ValidMode(mode)) return InvalidParameter;
  R(region)->tree = CombineTrees(R(region)->tree, PathTree(*static_cast<Path*>(path)), mode);
  return Ok;
}
GpStatus WINAPI GdipCombineRegionRegion(GpRegion* region, GpRegion* region2, CombineMode mode) {
  if (!region || !region2 || !ValidMode(mode)) return InvalidParameter;
  R(region)->tree = CombineTrees(R(region)->tree, R(region2)->tree, mode);
  return Ok;
}
GpStatus WINAPI GdipTranslateRegion(GpRegion* region, REAL dx, REAL dy) {
  if (!region) return InvalidParameter;
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, dx, dy);
  R(region)->tree = TransformTree(R(region)->tree, m);
  return Ok;
}
GpStatus WINAPI GdipTranslateRegionI(GpRegion* region, INT dx, INT dy) {
  return GdipTranslateRegion(region, static_cast<REAL>(dx), static_cast<REAL>(dy));
}
GpStatus WINAPI GdipTransformRegion(GpRegion* region, GpMatrix* matrix) {
  if (!region || !matrix) return InvalidParameter;
  R(region)->tree = TransformTree(R(region)->tree, static_cast<Matrix*>(matrix)->m);
  return Ok;
}
GpStatus WINAPI GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* rect) {
  if (!region || !graphics || !rect) return InvalidParameter;
  StoreBounds(Measure(R(region)->tree), rect);
  return Ok;
}
GpStatus WINAPI GdipGetRegionBoundsI(GpRegion* region, GpGraphics* graphics, GpRect* rect) {
  if (!rect) return InvalidParameter;
  RectF f;
  GpStatus st = GdipGetRegionBounds(region, graphics, &f);
  if (st != Ok) return st;
  // The smallest whole rectangle around the bounds.
  *rect = WholeRectAround(f);
  return Ok;
}
GpStatus WINAPI GdipIsEmptyRegion(GpRegion* region, GpGraphics* graphics, BOOL* result) {
  if (!region || !graphics || !result) return InvalidParameter;
  Extent e = Measure(R(region)->tree);
  *result = e.box.Empty() && !e.infinite;
  return Ok;
}
GpStatus WINAPI GdipIsInfiniteRegion(GpRegion* region, GpGraphics* graphics, BOOL* result) {
  if (!region || !graphics || !result) return InvalidParameter;
  *result = TreeIsInfinite(R(region)->tree);
  return Ok;
}
GpStatus WINAPI GdipIsVisibleRegionPoint(GpRegion* region, REAL x, REAL y, GpGraphics*, BOOL* result) {
  if (!region || !result) return InvalidParameter;
  *result = TreeContains(R(region)->tree, x, y);
  return Ok;
}
GpStatus WINAPI GdipIsVisibleRegionPointI(GpRegion* region, INT x, INT y, GpGraphics* graphics, BOOL* result) {
  return GdipIsVisibleRegionPoint(region, static_cast<REAL>(x), static_cast<REAL>(y), graphics, result);
}

GpStatus WINAPI GdipFillRegion(GpGraphics* graphics, GpBrush* brush, GpRegion* region) {
  if (!graphics || !brush || !region) return InvalidParameter;
  Graphics* g = RegionGraphics(graphics);
  cairo_matrix_t toTarget, w2p = WorldToPixels(g);
  cairo_matrix_multiply(&toTarget, &w2p, &g->device);
  std::vector<PixelRect> px = RasterizeTree(R(region)->tree, toTarget, TargetExtent(g));
  DrawScope scope(g);
  cairo_t* cr = g->cr;
  if (!SetBrushSource(cr, brush)) return NotImplemented;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  for (const PixelRect& r : px) cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  return Ok;
}

GpStatus WINAPI GdipSetClipRegion(GpGraphics* graphics, GpRegion* region, CombineMode mode) {
  if (!graphics || !region) return InvalidParameter;
  return ClipWith(RegionGraphics(graphics), R(region)->tree, mode);
}
GpStatus WINAPI GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode) {
  if (!graphics || !path) return InvalidParameter;
  return ClipWith(RegionGraphics(graphics), PathTree(*static_cast<Path*>(path)), mode);
}
GpStatus WINAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL w, REAL h, CombineMode mode) {
  if (!graphics) return InvalidParameter;
  return ClipWith(RegionGraphics(graphics), RectTree(x, y, w, h), mode);
}
GpStatus WINAPI GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT w, INT h, CombineMode mode) {
  return GdipSetClipRect(graphics, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                         static_cast<REAL>(h), mode);
}
GpStatus WINAPI GdipResetClip(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  RegionGraphics(graphics)->clip = nullptr;
  ApplyClip(RegionGraphics(graphics));
  return Ok;
}
GpStatus WINAPI GdipGetClip(GpGraphics* graphics, GpRegion* region) {
  if (!graphics || !region) return InvalidParameter;
  R(region)->tree = WorldClip(RegionGraphics(graphics));
  return Ok;
}
GpStatus WINAPI GdipGetClipBounds(GpGraphics* graphics, GpRectF* rect) {
  if (!graphics || !rect) return InvalidParameter;
  StoreBounds(Measure(WorldClip(RegionGraphics(graphics))), rect);
  return Ok;
}
GpStatus WINAPI GdipGetClipBoundsI(GpGraphics* graphics, GpRect* rect) {
  if (!rect) return InvalidParameter;
  RectF f;
  GpStatus st = GdipGetClipBounds(graphics, &f);
  if (st != Ok) return st;
  *rect = WholeRectAround(f);
  return Ok;
}
GpStatus WINAPI GdipIsClipEmpty(GpGraphics* graphics, BOOL* result) {
  if (!graphics || !result) return InvalidParameter;
  const Graphics* g = RegionGraphics(graphics);
  if (!g->clip) {
    *result = FALSE;
    return Ok;
  }
  Extent e = Measure(g->clip);
  *result = e.box.Empty() && !e.infinite;
  return Ok;
}
GpStatus WINAPI GdipIsVisiblePoint(GpGraphics* graphics, REAL x, REAL y, BOOL* result) {
  if (!graphics || !result) return InvalidParameter;
  const Graphics* g = RegionGraphics(graphics);
  // Visible means inside the clip and on the target.
  cairo_matrix_t w2p = WorldToPixels(g);
  double px = x, py = y;
  cairo_matrix_transform_point(&w2p, &px, &py);
  double tx = px, ty = py;
  cairo_matrix_transform_point(&g->device, &tx, &ty);
  PixelRect e = TargetExtent(g);
  bool on = tx >= e.x0 && tx < e.x1 && ty >= e.y0 && ty < e.y1;
  if (on && g->dcClip)
    on = std::any_of(g->dcClip->begin(), g->dcClip->end(),
                     [&](const PixelRect& r) { return tx >= r.x0 && tx < r.x1 && ty >= r.y0 && ty < r.y1; });
  *result = on && (!g->clip || TreeContains(g->clip, px, py));
  return Ok;
}
GpStatus WINAPI GdipIsVisiblePointI(GpGraphics* graphics, INT x, INT y, BOOL* result) {
  return GdipIsVisiblePoint(graphics, static_cast<REAL>(x), static_cast<REAL>(y), result);
}
GpStatus WINAPI GdipTranslateClip(GpGraphics* graphics, REAL dx, REAL dy) {
  if (!graphics) return InvalidParameter;
  Graphics* g = RegionGraphics(graphics);
  if (!g->clip) return Ok;
  // Moved by (dx, dy) in world units: to world, along, and back.
  cairo_matrix_t w2p = WorldToPixels(g), p2w = Inverse(w2p), t, m, full;
  cairo_matrix_init_translate(&t, dx, dy);
  cairo_matrix_multiply(&m, &p2w, &t);
  cairo_matrix_multiply(&full, &m, &w2p);
  g->clip = TransformTree(g->clip, full);
  ApplyClip(g);
  return Ok;
}
GpStatus WINAPI GdipTranslateClipI(GpGraphics* graphics, INT dx, INT dy) {
  return GdipTranslateClip(graphics, static_cast<REAL>(dx), static_cast<REAL>(dy));
}

}  // namespace Gdiplus::DllExports
