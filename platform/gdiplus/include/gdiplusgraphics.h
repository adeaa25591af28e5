// Graphics, and the members of other classes that need it complete. One family of the
// GDI+ classes over the flat API, reached through <gdiplus.h> or <gdipluswrappers.h>,
// which declare the flat API first.
#pragma once

#include "gdiplusregion.h"

namespace Gdiplus {

// ---- Graphics ------------------------------------------------------------------------------
class Graphics : public GdiplusBase {
 public:
  // These classes take an optional Graphics in some of their members and need its native handle;
  // the bodies stand at the end of this header.
  friend class Bitmap;
  friend class Font;
  friend class GraphicsPath;
  friend class Region;

  // The caller deletes the result. It is not null when the flat call fails, so check
  // GetLastStatus() before drawing.
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  explicit Graphics(HDC hdc) : nativeGraphics(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFromHDC(hdc, &nativeGraphics);
  }
  // Draws into the image's own pixels, so the image must outlive this object. A null image is
  // passed on as a null handle, and the status of that call is kept.
  explicit Graphics(Image* image) : nativeGraphics(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipGetImageGraphicsContext(image ? image->nativeImage : nullptr, &nativeGraphics);
  }
  // Delete the Graphics before its DC is released or its image destroyed, since the handle still
  // refers to them.
  ~Graphics() { DllExports::GdipDeleteGraphics(nativeGraphics); }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status Clear(const Color& color) { return SetStatus(DllExports::GdipGraphicsClear(nativeGraphics, color.GetValue())); }

  // ---- modes
  Status SetInterpolationMode(InterpolationMode mode) {
    return SetStatus(DllExports::GdipSetInterpolationMode(nativeGraphics, mode));
  }
  InterpolationMode GetInterpolationMode() const {
    // The Invalid values here and in several getters below mark a failed query, as no successful
    // one should return them.
    InterpolationMode mode = InterpolationModeInvalid;
    SetStatus(DllExports::GdipGetInterpolationMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetSmoothingMode(SmoothingMode mode) {
    return SetStatus(DllExports::GdipSetSmoothingMode(nativeGraphics, mode));
  }
  SmoothingMode GetSmoothingMode() const {
    SmoothingMode mode = SmoothingModeInvalid;
    SetStatus(DllExports::GdipGetSmoothingMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetTextRenderingHint(TextRenderingHint hint) {
    return SetStatus(DllExports::GdipSetTextRenderingHint(nativeGraphics, hint));
  }
  TextRenderingHint GetTextRenderingHint() const {
    // The system default is a real setting, so a failed query can be told from it by
    // GetLastStatus() alone. The same goes for the compositing mode and page unit getters.
    TextRenderingHint hint = TextRenderingHintSystemDefault;
    SetStatus(DllExports::GdipGetTextRenderingHint(nativeGraphics, &hint));
    return hint;
  }
  Status SetCompositingMode(CompositingMode mode) {
    return SetStatus(DllExports::GdipSetCompositingMode(nativeGraphics, mode));
  }
  CompositingMode GetCompositingMode() const {
    CompositingMode mode = CompositingModeSourceOver;
    SetStatus(DllExports::GdipGetCompositingMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetCompositingQuality(CompositingQuality quality) {
    return SetStatus(DllExports::GdipSetCompositingQuality(nativeGraphics, quality));
  }
  CompositingQuality GetCompositingQuality() const {
    CompositingQuality quality = CompositingQualityInvalid;
    SetStatus(DllExports::GdipGetCompositingQuality(nativeGraphics, &quality));
    return quality;
  }
  Status SetPixelOffsetMode(PixelOffsetMode mode) {
    return SetStatus(DllExports::GdipSetPixelOffsetMode(nativeGraphics, mode));
  }
  PixelOffsetMode GetPixelOffsetMode() const {
    PixelOffsetMode mode = PixelOffsetModeInvalid;
    SetStatus(DllExports::GdipGetPixelOffsetMode(nativeGraphics, &mode));
    return mode;
  }
  // The page unit and page scale turn page coordinates into device ones, after the world transform
  // has been applied. A pen width or a rectangle given as 1 therefore covers more pixels in
  // UnitInch than in UnitPixel.
  Status SetPageUnit(Unit unit) { return SetStatus(DllExports::GdipSetPageUnit(nativeGraphics, unit)); }
  Unit GetPageUnit() const {
    Unit unit = UnitWorld;
    SetStatus(DllExports::GdipGetPageUnit(nativeGraphics, &unit));
    return unit;
  }
  Status SetPageScale(REAL scale) { return SetStatus(DllExports::GdipSetPageScale(nativeGraphics, scale)); }
  REAL GetPageScale() const {
    // A real page scale is positive, so 0 shows that the query failed.
    REAL scale = 0;
    SetStatus(DllExports::GdipGetPageScale(nativeGraphics, &scale));
    return scale;
  }

  // ---- world transform
  Status SetTransform(const Matrix* matrix) {
    // The matrix values are taken over into the graphics; a null matrix goes on as a null handle.
    return SetStatus(DllExports::GdipSetWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr));
  }
  // Writes into the handle the caller's Matrix already owns, so the Matrix must have been created
  // before the call and no handle changes owner.
  Status GetTransform(Matrix* matrix) const {
    return SetStatus(DllExports::GdipGetWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr));
  }
  Status ResetTransform() { return SetStatus(DllExports::GdipResetWorldTransform(nativeGraphics)); }
  // With the default prepend order the newest transform acts on the points first. After
  // TranslateTransform(10, 0) and ScaleTransform(2, 2), the point (3, 0) is scaled to 6 and then
  // moved to 16; appending the scale instead gives (3 + 10) * 2 = 26.
  Status MultiplyTransform(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(
        DllExports::GdipMultiplyWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr, order));
  }
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipTranslateWorldTransform(nativeGraphics, dx, dy, order));
  }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipScaleWorldTransform(nativeGraphics, sx, sy, order));
  }
  // The angle is in degrees, and positive angles turn clockwise on screen because y grows
  // downwards.
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipRotateWorldTransform(nativeGraphics, angle, order));
  }
  // The points are converted in place, so keep a copy if the originals are still needed. Note the
  // order of the arguments: the destination space comes before the source.
  Status TransformPoints(CoordinateSpace destSpace, CoordinateSpace srcSpace, PointF* pts, INT count) const {
    return SetStatus(DllExports::GdipTransformPoints(nativeGraphics, destSpace, srcSpace, pts, count));
  }
  Status TransformPoints(CoordinateSpace destSpace, CoordinateSpace srcSpace, Point* pts, INT count) const {
    // Results are stored as whole numbers, so fractions are lost; use the PointF form when
    // converting back and forth.
    return SetStatus(DllExports::GdipTransformPointsI(nativeGraphics, destSpace, srcSpace, pts, count));
  }

  // ---- clips
  Status SetClip(const Rect& rect, CombineMode combineMode = CombineModeReplace) {
    // The flat call takes a width and a height, not right and bottom edges. The combine mode
    // decides whether the rectangle replaces the current clip or is merged with it.
    return SetStatus(
        DllExports::GdipSetClipRectI(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
  }
  Status SetClip(const RectF& rect, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(
        DllExports::GdipSetClipRect(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
  }
  // A path or region is reached through its native handle, and a null pointer is passed on as a
  // null handle.
  Status SetClip(const GraphicsPath* path, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(DllExports::GdipSetClipPath(nativeGraphics, path ? path->nativePath : nullptr, combineMode));
  }
  Status SetClip(const Region* region, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(
        DllExports::GdipSetClipRegion(nativeGraphics, region ? region->nativeRegion : nullptr, combineMode));
  }
  // Keeps the part common to both areas: a clip from x = 0 to 100 intersected with one from 50 to
  // 150 leaves 50 to 100.
  Status IntersectClip(const Rect& rect) { return SetClip(rect, CombineModeIntersect); }
  Status IntersectClip(const RectF& rect) { return SetClip(rect, CombineModeIntersect); }
  Status IntersectClip(const Region* region) { return SetClip(region, CombineModeIntersect); }
  // Removes the area from the current clip: excluding x = 50 to 150 from a clip of 0 to 100 leaves
  // 0 to 50.
  Status ExcludeClip(const Rect& rect) { return SetClip(rect, CombineModeExclude); }
  Status ExcludeClip(const RectF& rect) { return SetClip(rect, CombineModeExclude); }
  Status ExcludeClip(const Region* region) { return SetClip(region, CombineModeExclude); }
  // Goes back to an unbounded clip, not to the one set before; use Save() and Restore() to return
  // to an earlier clip.
  Status ResetClip() { return SetStatus(DllExports::GdipResetClip(nativeGraphics)); }
  Status TranslateClip(REAL dx, REAL dy) { return SetStatus(DllExports::GdipTranslateClip(nativeGraphics, dx, dy)); }
  Status TranslateClip(INT dx, INT dy) { return SetStatus(DllExports::GdipTranslateClipI(nativeGraphics, dx, dy)); }
  // Fills the region the caller already has, replacing what it described, and leaves the clip
  // itself unchanged.
  Status GetClip(Region* region) const {
    return SetStatus(DllExports::GdipGetClip(nativeGraphics, region ? region->nativeRegion : nullptr));
  }
  Status GetClipBounds(RectF* rect) const { return SetStatus(DllExports::GdipGetClipBounds(nativeGraphics, rect)); }
  Status GetClipBounds(Rect* rect) const { return SetStatus(DllExports::GdipGetClipBoundsI(nativeGraphics, rect)); }
  BOOL IsClipEmpty() const {
    // FALSE is also the answer when the query fails, so a failure reads as a clip that still has
    // area.
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsClipEmpty(nativeGraphics, &result));
    return result;
  }
  // The visibility test takes the clip into account. A failed query gives FALSE, the same as a
  // hidden point.
  BOOL IsVisible(INT x, INT y) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsVisiblePointI(nativeGraphics, x, y, &result));
    return result;
  }
  // X and Y are INT in a Point and REAL in a PointF, and these types pick the overload that is
  // called.
  BOOL IsVisible(const Point& point) const { return IsVisible(point.X, point.Y); }
  BOOL IsVisible(REAL x, REAL y) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsVisiblePoint(nativeGraphics, x, y, &result));
    return result;
  }
  BOOL IsVisible(const PointF& point) const { return IsVisible(point.X, point.Y); }

  // ---- saved states: 0 when the state could not be saved
  GraphicsState Save() const {
    GraphicsState state = 0;
    SetStatus(DllExports::GdipSaveGraphics(nativeGraphics, &state));
    return state;
  }
  // Saves nest: restoring an outer state also discards the states saved after it. Each saved value
  // is good for one restore.
  Status Restore(GraphicsState state) { return SetStatus(DllExports::GdipRestoreGraphics(nativeGraphics, state)); }

  // ---- images
  Status DrawImage(Image* image, INT x, INT y) {
    return SetStatus(DllExports::GdipDrawImageI(nativeGraphics, NativeOf(image), x, y));
  }
  Status DrawImage(Image* image, const Point& point) { return DrawImage(image, point.X, point.Y); }
  // The REAL overloads mirror the INT ones. Mixing the two types in one call, as in (1, 2.5f), is
  // ambiguous to the compiler, so convert the arguments to a single type first.
  Status DrawImage(Image* image, REAL x, REAL y) {
    return SetStatus(DllExports::GdipDrawImage(nativeGraphics, NativeOf(image), x, y));
  }
  Status DrawImage(Image* image, const PointF& point) { return DrawImage(image, point.X, point.Y); }
  // Stretches the whole image to width by height; the proportions are not kept unless the caller
  // works them out.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawImageRectI(nativeGraphics, NativeOf(image), x, y, width, height));
  }
  Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawImageRect(nativeGraphics, NativeOf(image), x, y, width, height));
  }
  Status DrawImage(Image* image, const RectF& rect) {
    return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
  }
  // The part (srcx, srcy, srcwidth, srcheight) unscaled at (x, y).
  Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit) {
    return SetStatus(DllExports::GdipDrawImagePointRectI(nativeGraphics, NativeOf(image), x, y, srcx, srcy, srcwidth,
                                                         srcheight, srcUnit));
  }
  // srcUnit applies to the source rectangle, while x and y are in the coordinates of the graphics.
  Status DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit) {
    return SetStatus(DllExports::GdipDrawImagePointRect(nativeGraphics, NativeOf(image), x, y, srcx, srcy, srcwidth,
                                                        srcheight, srcUnit));
  }
  // Both rectangles are given, so the source part is scaled to fit the destination: a 10 by 10
  // part drawn into 40 by 20 grows four times across and twice down.
  Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                   const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    // The attributes are optional and become a null handle when absent. The callback and its data
    // are passed through untouched, so whatever callbackData points to must stay valid during the
    // call.
    return SetStatus(DllExports::GdipDrawImageRectRectI(
        nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
        srcwidth, srcheight, srcUnit, imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback,
        callbackData));
  }
  Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                   Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImageRectRect(
        nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
        srcwidth, srcheight, srcUnit, imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback,
        callbackData));
  }
  // Three points: where the image's top-left, top-right and bottom-left corners go.
  Status DrawImage(Image* image, const Point* destPoints, INT count) {
    return SetStatus(DllExports::GdipDrawImagePointsI(nativeGraphics, NativeOf(image), destPoints, count));
  }
  // The fourth corner follows from the other three, which allows rotation, shear and mirroring.
  // With (100, 0), (0, 0) and (100, 50) the top-left corner lands on the right, so the image is
  // mirrored left to right.
  Status DrawImage(Image* image, const PointF* destPoints, INT count) {
    return SetStatus(DllExports::GdipDrawImagePoints(nativeGraphics, NativeOf(image), destPoints, count));
  }
  // count belongs to destPoints and stands before the source rectangle. The part chosen by that
  // rectangle is mapped to the three corners instead of the whole image.
  Status DrawImage(Image* image, const Point* destPoints, INT count, INT srcx, INT srcy, INT srcwidth, INT srcheight,
                   Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImagePointsRectI(
        nativeGraphics, NativeOf(image), destPoints, count, srcx, srcy, srcwidth, srcheight, srcUnit,
        imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback, callbackData));
  }
  Status DrawImage(Image* image, const PointF* destPoints, INT count, REAL srcx, REAL srcy, REAL srcwidth,
                   REAL srcheight, Unit srcUnit, const ImageAttributes* imageAttributes = nullptr,
                   DrawImageAbort callback = nullptr, VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImagePointsRect(
        nativeGraphics, NativeOf(image), destPoints, count, srcx, srcy, srcwidth, srcheight, srcUnit,
        imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback, callbackData));
  }

  // ---- fills
  Status FillRectangle(const Brush* brush, const Rect& rect) {
    // Unpacks the rectangle and leaves the work to the overload with four numbers; INT members
    // select the INT form, and the RectF version reaches the REAL one in the same way.
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipFillRectangleI(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillRectangle(const Brush* brush, const RectF& rect) {
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipFillRectangle(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillEllipse(const Brush* brush, const Rect& rect) {
    return FillEllipse(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  // The four numbers describe the box around the ellipse, not its centre and radii: (0, 0, 20, 10)
  // has its centre at (10, 5).
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipFillEllipseI(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillEllipse(const Brush* brush, const RectF& rect) {
    return FillEllipse(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipFillEllipse(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  // Without a fill mode the flat call uses the alternate rule, where an area enclosed an even
  // number of times stays empty: the middle of a five-pointed star drawn in one stroke is left
  // open.
  Status FillPolygon(const Brush* brush, const Point* points, INT count) {
    return SetStatus(DllExports::GdipFillPolygon2I(nativeGraphics, NativeOf(brush), points, count));
  }
  // The caller picks the rule here. FillModeWinding also fills the middle of such a star, as its
  // edges run round it in the same direction.
  Status FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode) {
    return SetStatus(DllExports::GdipFillPolygonI(nativeGraphics, NativeOf(brush), points, count, fillMode));
  }
  Status FillPolygon(const Brush* brush, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipFillPolygon2(nativeGraphics, NativeOf(brush), points, count));
  }
  Status FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode) {
    return SetStatus(DllExports::GdipFillPolygon(nativeGraphics, NativeOf(brush), points, count, fillMode));
  }
  // Null brushes and paths become null handles, so the flat call reports on them and the status
  // ends up in lastResult.
  Status FillPath(const Brush* brush, const GraphicsPath* path) {
    return SetStatus(DllExports::GdipFillPath(nativeGraphics, NativeOf(brush), path ? path->nativePath : nullptr));
  }
  Status FillRegion(const Brush* brush, const Region* region) {
    return SetStatus(
        DllExports::GdipFillRegion(nativeGraphics, NativeOf(brush), region ? region->nativeRegion : nullptr));
  }

  // ---- lines and outlines
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
    return SetStatus(DllExports::GdipDrawLineI(nativeGraphics, NativeOf(pen), x1, y1, x2, y2));
  }
  // The coordinates are spread out to reach the overload with four numbers, so both forms draw the
  // same line.
  Status DrawLine(const Pen* pen, const Point& pt1, const Point& pt2) {
    return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y);
  }
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    return SetStatus(DllExports::GdipDrawLine(nativeGraphics, NativeOf(pen), x1, y1, x2, y2));
  }
  Status DrawLine(const Pen* pen, const PointF& pt1, const PointF& pt2) {
    return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y);
  }
  // Joins the points in order without closing the shape: four points give three segments.
  // DrawPolygon() adds the closing edge.
  Status DrawLines(const Pen* pen, const Point* points, INT count) {
    return SetStatus(DllExports::GdipDrawLinesI(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawLines(const Pen* pen, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipDrawLines(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawRectangle(const Pen* pen, const Rect& rect) {
    return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  // The outline runs along the right and bottom edges as well. With a one-pixel pen, (0, 0, 10,
  // 10) touches columns 0 to 10, while FillRectangle() with the same numbers covers 0 to 9.
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawRectangleI(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawRectangle(const Pen* pen, const RectF& rect) {
    return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawRectangle(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawEllipse(const Pen* pen, const Rect& rect) {
    return DrawEllipse(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  // The outline follows the ellipse that fits in this box, and the pen's width lies around that
  // line, so a thick pen reaches outside the box.
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawEllipseI(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawEllipse(const Pen* pen, const RectF& rect) {
    return DrawEllipse(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawEllipse(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  // The box is that of the full ellipse. Angles are in degrees, clockwise from the positive x
  // axis: start 0 and sweep 90 runs from the rightmost point to the lowest one. The second angle
  // is the length of the arc, not its end.
  Status DrawArc(const Pen* pen, INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(
        DllExports::GdipDrawArcI(nativeGraphics, NativeOf(pen), x, y, width, height, startAngle, sweepAngle));
  }
  Status DrawArc(const Pen* pen, const Rect& rect, REAL startAngle, REAL sweepAngle) {
    return DrawArc(pen, rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(
        DllExports::GdipDrawArc(nativeGraphics, NativeOf(pen), x, y, width, height, startAngle, sweepAngle));
  }
  Status DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle) {
    return DrawArc(pen, rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  // The last point is joined to the first, so three points give a closed triangle with three
  // edges.
  Status DrawPolygon(const Pen* pen, const Point* points, INT count) {
    return SetStatus(DllExports::GdipDrawPolygonI(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawPolygon(const Pen* pen, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipDrawPolygon(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawPath(const Pen* pen, const GraphicsPath* path) {
    return SetStatus(DllExports::GdipDrawPath(nativeGraphics, NativeOf(pen), path ? path->nativePath : nullptr));
  }

  // ---- text
  Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                    const StringFormat* stringFormat, const Brush* brush) {
    // length counts WCHARs, and -1 stands for a string that ends in a null character. The layout
    // rectangle is passed by address, and a missing format goes on as a null handle.
    return SetStatus(DllExports::GdipDrawString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                NativeOf(stringFormat), NativeOf(brush)));
  }
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush) {
    // A layout of zero width and height sets the position without a limit, so the text is neither
    // wrapped nor cut to a box.
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return DrawString(string, length, font, layout, nullptr, brush);
  }
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                    const StringFormat* stringFormat, const Brush* brush) {
    // Same open-ended layout as above, but the format still matters: its alignment places the text
    // relative to the origin.
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return DrawString(string, length, font, layout, stringFormat, brush);
  }
  // Measures with the settings of this graphics, such as its text rendering hint, so measure on
  // the object that will draw. The two counters are optional outputs; they tell how much of the
  // string fitted in layoutRect.
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       const StringFormat* stringFormat, RectF* boundingBox, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const {
    return SetStatus(DllExports::GdipMeasureString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                   NativeOf(stringFormat), boundingBox, codepointsFitted,
                                                   linesFilled));
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                       const StringFormat* stringFormat, SizeF* size, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const {
    // Checked here because size is written by this method itself and not by the flat call.
    if (!size) return SetStatus(InvalidParameter);
    // Only the extent is of interest, so the layout is placed at the origin and the position in
    // the resulting box is ignored.
    RectF layout(0.0f, 0.0f, layoutRectSize.Width, layoutRectSize.Height);
    RectF box;
    Status status = MeasureString(string, length, font, layout, stringFormat, &box, codepointsFitted, linesFilled);
    // On failure the caller's size keeps its former value.
    if (status == Ok) {
      size->Width = box.Width;
      size->Height = box.Height;
    }
    return status;
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       const StringFormat* stringFormat, RectF* boundingBox) const {
    // The box comes back unlimited by any layout width, at the place the text would take when
    // drawn from this origin.
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return MeasureString(string, length, font, layout, stringFormat, boundingBox);
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       RectF* boundingBox) const {
    // The null format selects the default layout, matching the DrawString() overload that takes no
    // format.
    return MeasureString(string, length, font, layoutRect, nullptr, boundingBox);
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       RectF* boundingBox) const {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return MeasureString(string, length, font, layout, nullptr, boundingBox);
  }

  // Returns the latest failure since the previous call and clears it. Several drawing calls can be
  // made in a row and checked once, though this does not tell which of them failed.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  // These helpers turn a wrapper pointer into its native handle, with null staying null, so
  // drawing methods need no checks of their own. The overload follows from the declared type of
  // the argument, so a bare nullptr would be ambiguous here.
  static GpImage* NativeOf(Image* image) { return image ? image->nativeImage : nullptr; }
  static GpBrush* NativeOf(const Brush* brush) { return brush ? brush->nativeBrush : nullptr; }
  static GpPen* NativeOf(const Pen* pen) { return pen ? pen->nativePen : nullptr; }
  static GpFont* NativeOf(const Font* font) { return font ? font->nativeFont : nullptr; }
  static GpStringFormat* NativeOf(const StringFormat* format) { return format ? format->nativeFormat : nullptr; }
  // Drawing methods return this call's own status, while lastResult keeps the latest failure until
  // it is read.
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpGraphics* nativeGraphics;
  // Mutable so that const members such as Save() and MeasureString() can record a failure.
  mutable Status lastResult;
};

// ---- Members that need Graphics --------------------------------------------------------------
inline Bitmap::Bitmap(INT width, INT height, Graphics* target) {
  // Image's default constructor has already set a null handle and Ok; the results of the flat call
  // replace both. target serves as a model for the new bitmap, and drawing into it needs a
  // Graphics made from the bitmap.
  GpBitmap* bitmap = nullptr;
  lastResult = DllExports::GdipCreateBitmapFromGraphics(width, height, target ? target->nativeGraphics : nullptr,
                                                        &bitmap);
  SetNativeImage(bitmap);
}

// The graphics matters because LOGFONTW holds its height in device units, so the same font can
// give different values on a screen and on a printer.
inline Status Font::GetLogFontW(const Graphics* g, LOGFONTW* logfontW) const {
  return SetStatus(DllExports::GdipGetLogFontW(nativeFont, g ? g->nativeGraphics : nullptr, logfontW));
}
inline REAL Font::GetHeight(const Graphics* graphics) const {
  REAL height = 0;
  // The graphics supplies the unit and resolution, unlike GetHeight(dpi), where the caller names
  // the resolution.
  SetStatus(DllExports::GdipGetFontHeight(nativeFont, graphics ? graphics->nativeGraphics : nullptr, &height));
  return height;
}

// Tests the filled area, not the outline. The optional graphics gives the test its transform and
// resolution; without one the handle passed is null.
inline BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisiblePathPoint(nativePath, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
// Whole-number form of the test above; as there, a failed query gives FALSE and looks like a point
// outside.
inline BOOL GraphicsPath::IsVisible(INT x, INT y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisiblePathPointI(nativePath, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}

// The result is the smallest upright rectangle around the region, so for an L-shaped one it also
// takes in the missing corner.
inline Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  return SetStatus(DllExports::GdipGetRegionBoundsI(nativeRegion, g ? g->nativeGraphics : nullptr, rect));
}
inline Status Region::GetBounds(RectF* rect, const Graphics* g) const {
  return SetStatus(DllExports::GdipGetRegionBounds(nativeRegion, g ? g->nativeGraphics : nullptr, rect));
}
// FALSE can mean either that the region has area or that the query failed; GetLastStatus()
// separates the two.
inline BOOL Region::IsEmpty(const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsEmptyRegion(nativeRegion, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
// An infinite region covers the whole plane, so its bounds are no use as a size; test for it
// before relying on GetBounds().
inline BOOL Region::IsInfinite(const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsInfiniteRegion(nativeRegion, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
// Tests the region itself, whereas Graphics::IsVisible() tests the clip of the graphics.
inline BOOL Region::IsVisible(REAL x, REAL y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisibleRegionPoint(nativeRegion, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
// INT coordinates come here and REAL ones go to the overload above, so both arguments should have
// the same type.
inline BOOL Region::IsVisible(INT x, INT y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisibleRegionPointI(nativeRegion, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}

}  // namespace Gdiplus
