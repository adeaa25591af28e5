// Paths. One family of the GDI+ classes over the flat API, reached through <gdiplus.h>
// or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusfont.h"

namespace Gdiplus {

// ---- Paths ------------------------------------------------------------------------------
class GraphicsPath : public GdiplusBase {
 public:
  friend class Graphics;
  friend class Region;

  // Alternate fill counts boundary crossings, so a rectangle added inside another leaves a hole
  // when the path is filled. The handle starts null and the creation status goes straight to
  // lastResult.
  explicit GraphicsPath(FillMode fillMode = FillModeAlternate) : nativePath(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePath(fillMode, &nativePath);
  }
  ~GraphicsPath() { DllExports::GdipDeletePath(nativePath); }
  // Copying would leave two objects deleting one native path; Clone makes a separate one.
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;

  // The caller must delete the result. It is created even if cloning fails, and it takes over this
  // path's lastResult, so test its status before use.
  GraphicsPath* Clone() const {
    GpPath* clone = nullptr;
    SetStatus(DllExports::GdipClonePath(nativePath, &clone));
    return new GraphicsPath(clone, lastResult);
  }
  Status Reset() { return SetStatus(DllExports::GdipResetPath(nativePath)); }
  // Leaves the current figure open and makes the next segment begin a new one. Without this call,
  // a new line or arc is joined to the end of the open figure.
  Status StartFigure() { return SetStatus(DllExports::GdipStartPathFigure(nativePath)); }
  // Joins the figure's last point to its first with a line; later segments then belong to a new
  // figure.
  Status CloseFigure() { return SetStatus(DllExports::GdipClosePathFigure(nativePath)); }

  Status AddLine(const PointF& pt1, const PointF& pt2) { return AddLine(pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
    return SetStatus(DllExports::GdipAddPathLine(nativePath, x1, y1, x2, y2));
  }
  // Point members are INT, so overload resolution picks the integer version below and not the REAL
  // one.
  Status AddLine(const Point& pt1, const Point& pt2) { return AddLine(pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status AddLine(INT x1, INT y1, INT x2, INT y2) {
    return SetStatus(DllExports::GdipAddPathLineI(nativePath, x1, y1, x2, y2));
  }
  // Joined segments through the points, added one line at a time.
  Status AddLines(const PointF* points, INT count) {
    // One point makes no segment, so fewer than two are rejected before the path is touched, and
    // the error is also recorded for GetLastStatus.
    if (!points || count < 2) return SetStatus(InvalidParameter);
    for (INT i = 1; i < count; ++i) {
      // Each segment starts where the previous one ended, which keeps them in one figure. Four
      // points give three calls: 0-1, 1-2 and 2-3.
      Status status = AddLine(points[i - 1], points[i]);
      // Stops at the first failure; segments added before it remain in the path.
      if (status != Ok) return status;
    }
    return Ok;
  }
  // Same rules as the PointF version, but through the integer AddLine.
  Status AddLines(const Point* points, INT count) {
    if (!points || count < 2) return SetStatus(InvalidParameter);
    for (INT i = 1; i < count; ++i) {
      Status status = AddLine(points[i - 1], points[i]);
      if (status != Ok) return status;
    }
    return Ok;
  }
  // The rectangle bounds the whole ellipse from which the arc is cut. Angles are in degrees,
  // measured clockwise from the x axis, so start 0 and sweep 90 cover the lower right quarter in
  // default coordinates.
  Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle) {
    return AddArc(rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(DllExports::GdipAddPathArc(nativePath, x, y, width, height, startAngle, sweepAngle));
  }
  Status AddArc(const Rect& rect, REAL startAngle, REAL sweepAngle) {
    return AddArc(rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(DllExports::GdipAddPathArcI(nativePath, x, y, width, height, startAngle, sweepAngle));
  }
  // Adds a closed figure of its own, so no CloseFigure is needed afterwards.
  Status AddRectangle(const RectF& rect) {
    return SetStatus(DllExports::GdipAddPathRectangle(nativePath, rect.X, rect.Y, rect.Width, rect.Height));
  }
  Status AddRectangle(const Rect& rect) {
    return SetStatus(DllExports::GdipAddPathRectangleI(nativePath, rect.X, rect.Y, rect.Width, rect.Height));
  }
  Status AddEllipse(const RectF& rect) { return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height); }
  Status AddEllipse(REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipAddPathEllipse(nativePath, x, y, width, height));
  }
  Status AddEllipse(const Rect& rect) { return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height); }
  Status AddEllipse(INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipAddPathEllipseI(nativePath, x, y, width, height));
  }
  // The figure is closed automatically, so the first point need not be repeated at the end. Unlike
  // AddLines, the pointer and count are checked by the flat call alone.
  Status AddPolygon(const PointF* points, INT count) {
    return SetStatus(DllExports::GdipAddPathPolygon(nativePath, points, count));
  }
  Status AddPolygon(const Point* points, INT count) {
    return SetStatus(DllExports::GdipAddPathPolygonI(nativePath, points, count));
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format) {
    // The origin becomes a layout rectangle of zero size, which positions the text without setting
    // a width to wrap at or a height to clip to.
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return AddString(string, length, family, style, emSize, layout, format);
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format) {
    // Text is stored as glyph outlines, so it is later filled or stroked like other figures. A
    // null family or format is passed on as a null handle and not dereferenced.
    return SetStatus(DllExports::GdipAddPathString(nativePath, string, length, family ? family->nativeFamily : nullptr,
                                                   style, emSize, &layoutRect,
                                                   format ? format->nativeFormat : nullptr));
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const Point& origin, const StringFormat* format) {
    Rect layout(origin.X, origin.Y, 0, 0);
    return AddString(string, length, family, style, emSize, layout, format);
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const Rect& layoutRect, const StringFormat* format) {
    return SetStatus(DllExports::GdipAddPathStringI(nativePath, string, length,
                                                    family ? family->nativeFamily : nullptr, style, emSize,
                                                    &layoutRect, format ? format->nativeFormat : nullptr));
  }

  // The matrix transforms the path for the measurement only, and the pen enlarges the box to allow
  // for its stroke. Leaving both null measures the bare path.
  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const {
    return SetStatus(DllExports::GdipGetPathWorldBounds(nativePath, bounds, matrix ? matrix->nativeMatrix : nullptr,
                                                        pen ? pen->nativePen : nullptr));
  }
  Status GetBounds(Rect* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const {
    return SetStatus(DllExports::GdipGetPathWorldBoundsI(nativePath, bounds, matrix ? matrix->nativeMatrix : nullptr,
                                                         pen ? pen->nativePen : nullptr));
  }
  // Declared inline without a body, so a source file that calls it must also see the definition.
  // The PointF overload forwards here.
  inline BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  inline BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const Point& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  // Returns the most recent recorded failure and resets it to Ok, even on a const path.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  // Used by Clone to wrap an existing handle, which this object then owns.
  GraphicsPath(GpPath* native, Status status) : nativePath(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    // Only failures are stored, so one followed by successful calls is still reported by
    // GetLastStatus.
    if (status != Ok) lastResult = status;
    return status;
  }
  // Owned by this object and released in the destructor; null until creation succeeds.
  GpPath* nativePath;
  mutable Status lastResult;
};

}  // namespace Gdiplus
