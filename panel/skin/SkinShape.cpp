/*
 * Draws one vector shape with GDI+, sized to the client area less two pixels, through the
 * control's world transform. The setters store what the next Paint reads, and gradient points
 * become pixels at the moment they are set, so they have to follow the size. A gradient is painted
 * as one clipped pass over the full shape for each pair of neighbouring stops. Solid fills share
 * the same FillShape, while outlines are drawn with a pen.
 */
#include "SkinShape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinShape, CxSkinCtrl)

CxSkinShape::CxSkinShape() = default;

// The stops are raw pointers this object owns, so whatever GetStops handed out ends with the
// shape.
CxSkinShape::~CxSkinShape() {
  for (CGradientStop* stop : m_stops) delete stop;
  m_stops.clear();
}

BOOL CxSkinShape::Create() {
  const RECT r = GetLayoutBox();
  const BOOL created = CxSkinCtrl::Create(r, m_parent, m_controlId);
  if (created) UpdateLayout();
  return created;
}

namespace {

// The point at the fractions of the shape's size; false when a coordinate is not a
// finite number. Far-off points stop at the ends of the coordinate range.
bool GradientPoint(int width, int height, double fx, double fy, POINT* point) {
  const double x = width * fx, y = height * fy;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Casting a double beyond LONG's range is undefined, so the product is held within a billion
  // either way first.
  constexpr double kLow = -1e9, kHigh = 1e9;
  *point = POINT{static_cast<LONG>(std::clamp(x, kLow, kHigh)), static_cast<LONG>(std::clamp(y, kLow, kHigh))};
  return true;
}

}  // namespace

// A product that is not finite leaves the earlier point in place and returns its y. With a height
// of 40 and fy 0.25 the stored y is 10.
int CxSkinShape::SetGradientStartPoint(double fx, double fy) {
  GradientPoint(m_width, m_height, fx, fy, &m_start);
  return m_start.y;
}

int CxSkinShape::SetGradientEndPoint(double fx, double fy) {
  GradientPoint(m_width, m_height, fx, fy, &m_end);
  return m_end.y;
}

// An equal offset is refused too: after 0.0 and 0.5, another 0.5 returns 0, while 0.8 is taken.
int CxSkinShape::AddGradientStop(double offset, ARGB color) {
  for (const CGradientStop* stop : m_stops) {
    if (stop->offset >= offset) return 0;
  }
  auto* stop = new CGradientStop;
  stop->offset = offset;
  stop->color = color;
  m_stops.push_back(stop);
  return 1;
}

// With x = 0.5 the stops move to 0.1, 0.5 and 0.9; with x = 0.2 the first is held at 0 and the
// last lands at 0.6. Colours stay as they were.
void CxSkinShape::SetGradientOffset(double x) {
  if (m_stops.size() != 3) return;
  m_stops[0]->offset = x - 0.4 < 0 ? 0 : x - 0.4;
  m_stops[1]->offset = x;
  m_stops[2]->offset = x + 0.4 > 1 ? 1 : x + 0.4;
}

// Truncates to whole pixels and repeats the apex to close the outline: 100 x 50 gives (50, 0),
// (100, 50), (0, 50), (50, 0).
void CxSkinShape::TriangleOutline(float w, float h, Point points[4]) {
  points[0] = Point(static_cast<INT>(w * 0.5f), 0);
  points[1] = Point(static_cast<INT>(w), static_cast<INT>(h));
  points[2] = Point(0, static_cast<INT>(h));
  points[3] = points[0];
}

void CxSkinShape::FillShape(Graphics* graphics, const Brush* brush, float x, float y, float w, float h) {
  if (m_shapeType == kShapeEllipse) {
    graphics->FillEllipse(brush, x, y, w, h);
  } else if (m_shapeType == kShapeTriangle) {
    const PointF corners[] = {PointF(x + w * 0.5f, y), PointF(x + w, y + h), PointF(x, y + h)};
    GraphicsPath path;
    path.AddPolygon(corners, 3);
    Region region(&path);
    graphics->FillRegion(brush, &region);
  } else {
    graphics->FillRectangle(brush, x, y, w, h);
  }
}

void CxSkinShape::Paint(CDC* dc, const RECT*) {
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(&client);
  // The shape is drawn from (0, 0); the two pixels left over make room for the outline.
  const float w = static_cast<float>(client.right - 2);
  const float h = static_cast<float>(client.bottom - 2);
  Graphics graphics(dc->GetSafeHdc());
  ApplyWorldTransform(&graphics);

  if (m_fillType == kFillGradient) {
    // One stop bounds no band, so with fewer than two nothing is drawn.
    if (m_stops.size() < 2) return;
    // Each band replaces the clip outright, so the clip in force on entry is kept and put back
    // after the last one.
    Region saved;
    graphics.GetClip(&saved);
    const bool vertical = IsVerticalGradient();
    // With w = 100 and horizontal offsets 0, 0.4 and 1, the first pass shows x from 0 to 40 and
    // the second from 40 to 100. Nothing appears before the first stop or after the last.
    for (size_t k = 1; k < m_stops.size(); ++k) {
      const double from = m_stops[k - 1]->offset, to = m_stops[k]->offset;
      RectF band = vertical ? RectF(0, static_cast<REAL>(h * from), w, static_cast<REAL>(h * to - h * from))
                            : RectF(static_cast<REAL>(w * from), 0, static_cast<REAL>(w * to - w * from), h);
      graphics.SetClip(band, CombineModeReplace);
      // One pixel more on each side, so that no seam shows between the bands.
      if (vertical) {
        band.Y -= 1;
        // Just the brush's rectangle grows; the clip was already set from the exact band.
        band.Height += 2;
      } else {
        band.X -= 1;
        band.Width += 2;
      }
      LinearGradientBrush brush(band, Color(m_stops[k - 1]->color), Color(m_stops[k]->color),
                                vertical ? LinearGradientModeVertical : LinearGradientModeHorizontal);
      brush.SetWrapMode(WrapModeTile);
      FillShape(&graphics, &brush, 0, 0, w, h);
    }
    graphics.SetClip(&saved, CombineModeReplace);
    return;
  }
  if (m_fillType == kFillSolid) {
    SolidBrush brush{Color(m_color)};
    FillShape(&graphics, &brush, 0, 0, w, h);
    return;
  }
  // Any fill type other than solid and gradient ends here as an outline.
  Pen pen(Color(m_color), 2.0f);
  if (m_shapeType == kShapeEllipse) {
    graphics.DrawEllipse(&pen, 0.0f, 0.0f, w, h);
  } else if (m_shapeType == kShapeTriangle) {
    Point points[4];
    TriangleOutline(w, h, points);
    graphics.DrawPolygon(&pen, points, 4);
  } else {
    graphics.DrawRectangle(&pen, 0.0f, 0.0f, w, h);
  }
}
