// Geometry calls not drawn yet.
#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace Gdiplus::DllExports {

// Answers a block of GDI+ flat calls for graphics, images, matrices, clips, paths, pens, regions
// and brushes with the status NotImplemented and does nothing else. Each body is a single return,
// so arguments are neither read nor checked: a null pointer gets the same status as a valid one,
// not InvalidParameter. Nothing is written through output pointers, so the status is the one
// result a caller can use. The calls share no state and need no order among themselves. Parameters
// are unnamed because no body uses them, yet their types still make up the signature that callers
// link against.
GpStatus WINAPI GdipSetCompositingMode(GpGraphics*, CompositingMode) { return NotImplemented; }
// The caller's variable keeps its earlier value: one preset to CompositingModeSourceCopy still
// holds that afterwards, which must not be taken for the mode of the graphics.
GpStatus WINAPI GdipGetCompositingMode(GpGraphics*, CompositingMode*) { return NotImplemented; }
GpStatus WINAPI GdipSetCompositingQuality(GpGraphics*, CompositingQuality) { return NotImplemented; }
GpStatus WINAPI GdipGetCompositingQuality(GpGraphics*, CompositingQuality*) { return NotImplemented; }
GpStatus WINAPI GdipSetPixelOffsetMode(GpGraphics*, PixelOffsetMode) { return NotImplemented; }
GpStatus WINAPI GdipGetPixelOffsetMode(GpGraphics*, PixelOffsetMode*) { return NotImplemented; }
GpStatus WINAPI GdipSetPageUnit(GpGraphics*, GpUnit) { return NotImplemented; }
GpStatus WINAPI GdipGetPageUnit(GpGraphics*, GpUnit*) { return NotImplemented; }
GpStatus WINAPI GdipSetPageScale(GpGraphics*, REAL) { return NotImplemented; }
GpStatus WINAPI GdipGetPageScale(GpGraphics*, REAL*) { return NotImplemented; }
// The points would be changed in place, so here the array stays in its source space: (3, 4) is
// still (3, 4) afterwards. The count is not looked at either, so 0 or a negative count gives the
// same status as 3.
GpStatus WINAPI GdipTransformPoints(GpGraphics*, GpCoordinateSpace, GpCoordinateSpace, GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipTransformPointsI(GpGraphics*, GpCoordinateSpace, GpCoordinateSpace, GpPoint*, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawImage(GpGraphics*, GpImage*, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipDrawImagePointRect(GpGraphics*, GpImage*, REAL, REAL, REAL, REAL, REAL, REAL, GpUnit) { return NotImplemented; }
GpStatus WINAPI GdipDrawImagePoints(GpGraphics*, GpImage*, const GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawImagePointsI(GpGraphics*, GpImage*, const GpPoint*, INT) { return NotImplemented; }
// The abort callback is not called and its data pointer is not passed on, so a caller must not
// rely on the callback to release that data.
GpStatus WINAPI GdipDrawImagePointsRect(GpGraphics*, GpImage*, const GpPointF*, INT, REAL, REAL, REAL, REAL, GpUnit, const GpImageAttributes*, DrawImageAbort, VOID*) { return NotImplemented; }
GpStatus WINAPI GdipDrawImagePointsRectI(GpGraphics*, GpImage*, const GpPoint*, INT, INT, INT, INT, INT, GpUnit, const GpImageAttributes*, DrawImageAbort, VOID*) { return NotImplemented; }
// No matrix is allocated, so there is nothing to delete afterwards. A caller that cleans up
// without looking at the status needs its pointer set to null before the call.
GpStatus WINAPI GdipCloneMatrix(GpMatrix*, GpMatrix**) { return NotImplemented; }
GpStatus WINAPI GdipSetMatrixElements(GpMatrix*, REAL, REAL, REAL, REAL, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipMultiplyMatrix(GpMatrix*, GpMatrix*, GpMatrixOrder) { return NotImplemented; }
// The matrix keeps its elements and the order value goes unchecked, so a chain of translate, scale
// and rotate calls leaves it as it was, whether prepended or appended.
GpStatus WINAPI GdipTranslateMatrix(GpMatrix*, REAL, REAL, GpMatrixOrder) { return NotImplemented; }
GpStatus WINAPI GdipScaleMatrix(GpMatrix*, REAL, REAL, GpMatrixOrder) { return NotImplemented; }
GpStatus WINAPI GdipRotateMatrix(GpMatrix*, REAL, GpMatrixOrder) { return NotImplemented; }
GpStatus WINAPI GdipShearMatrix(GpMatrix*, REAL, REAL, GpMatrixOrder) { return NotImplemented; }
// A singular matrix and an invertible one get the same answer, so this status says nothing about
// whether an inverse exists.
GpStatus WINAPI GdipInvertMatrix(GpMatrix*) { return NotImplemented; }
GpStatus WINAPI GdipTransformMatrixPoints(GpMatrix*, GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipTransformMatrixPointsI(GpMatrix*, GpPoint*, INT) { return NotImplemented; }
GpStatus WINAPI GdipVectorTransformMatrixPoints(GpMatrix*, GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipVectorTransformMatrixPointsI(GpMatrix*, GpPoint*, INT) { return NotImplemented; }
// The BOOL is not set. A caller that preset it to FALSE would read "not invertible" unless it
// looks at the status first.
GpStatus WINAPI GdipIsMatrixInvertible(const GpMatrix*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsMatrixIdentity(const GpMatrix*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsMatrixEqual(const GpMatrix*, const GpMatrix*, BOOL*) { return NotImplemented; }
// The clip stays as it was before the call, so drawing that follows is not narrowed by the region
// passed here.
GpStatus WINAPI GdipSetClipRegion(GpGraphics*, GpRegion*, CombineMode) { return NotImplemented; }
GpStatus WINAPI GdipGetClip(GpGraphics*, GpRegion*) { return NotImplemented; }
GpStatus WINAPI GdipGetClipBounds(GpGraphics*, GpRectF*) { return NotImplemented; }
GpStatus WINAPI GdipGetClipBoundsI(GpGraphics*, GpRect*) { return NotImplemented; }
GpStatus WINAPI GdipIsClipEmpty(GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisiblePoint(GpGraphics*, REAL, REAL, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisiblePointI(GpGraphics*, INT, INT, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipTranslateClip(GpGraphics*, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipTranslateClipI(GpGraphics*, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipClonePath(GpPath*, GpPath**) { return NotImplemented; }
GpStatus WINAPI GdipResetPath(GpPath*) { return NotImplemented; }
// The rectangle is not zeroed, so its contents must not be read as the bounds of an empty path.
GpStatus WINAPI GdipGetPathWorldBounds(GpPath*, GpRectF*, const GpMatrix*, const GpPen*) { return NotImplemented; }
GpStatus WINAPI GdipGetPathWorldBoundsI(GpPath*, GpRect*, const GpMatrix*, const GpPen*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisiblePathPoint(GpPath*, REAL, REAL, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisiblePathPointI(GpPath*, INT, INT, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipCreatePen2(GpBrush*, REAL, GpUnit, GpPen**) { return NotImplemented; }
GpStatus WINAPI GdipClonePen(GpPen*, GpPen**) { return NotImplemented; }
GpStatus WINAPI GdipSetPenWidth(GpPen*, REAL) { return NotImplemented; }
GpStatus WINAPI GdipGetPenWidth(GpPen*, REAL*) { return NotImplemented; }
GpStatus WINAPI GdipSetPenColor(GpPen*, ARGB) { return NotImplemented; }
GpStatus WINAPI GdipGetPenColor(GpPen*, ARGB*) { return NotImplemented; }
GpStatus WINAPI GdipSetPenBrushFill(GpPen*, GpBrush*) { return NotImplemented; }
// In GDI+ the brush handed back is a copy that the caller deletes; here none is handed back, so
// there is nothing to release.
GpStatus WINAPI GdipGetPenBrushFill(GpPen*, GpBrush**) { return NotImplemented; }
GpStatus WINAPI GdipSetPenDashStyle(GpPen*, GpDashStyle) { return NotImplemented; }
GpStatus WINAPI GdipGetPenDashStyle(GpPen*, GpDashStyle*) { return NotImplemented; }
GpStatus WINAPI GdipSetPenLineJoin(GpPen*, GpLineJoin) { return NotImplemented; }
GpStatus WINAPI GdipGetPenLineJoin(GpPen*, GpLineJoin*) { return NotImplemented; }
GpStatus WINAPI GdipSetPenStartCap(GpPen*, GpLineCap) { return NotImplemented; }
GpStatus WINAPI GdipGetPenStartCap(GpPen*, GpLineCap*) { return NotImplemented; }
GpStatus WINAPI GdipSetPenEndCap(GpPen*, GpLineCap) { return NotImplemented; }
GpStatus WINAPI GdipGetPenEndCap(GpPen*, GpLineCap*) { return NotImplemented; }
GpStatus WINAPI GdipDrawLine(GpGraphics*, GpPen*, REAL, REAL, REAL, REAL) { return NotImplemented; }
// The integer form does not forward to the REAL form. As with the other pairs here, giving one of
// them a body leaves the other answering NotImplemented.
GpStatus WINAPI GdipDrawLineI(GpGraphics*, GpPen*, INT, INT, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawLines(GpGraphics*, GpPen*, const GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawLinesI(GpGraphics*, GpPen*, const GpPoint*, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawRectangle(GpGraphics*, GpPen*, REAL, REAL, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipDrawRectangleI(GpGraphics*, GpPen*, INT, INT, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawEllipse(GpGraphics*, GpPen*, REAL, REAL, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipDrawEllipseI(GpGraphics*, GpPen*, INT, INT, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipFillEllipse(GpGraphics*, GpBrush*, REAL, REAL, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipFillEllipseI(GpGraphics*, GpBrush*, INT, INT, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawArc(GpGraphics*, GpPen*, REAL, REAL, REAL, REAL, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipDrawArcI(GpGraphics*, GpPen*, INT, INT, INT, INT, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipDrawPolygon(GpGraphics*, GpPen*, const GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipDrawPolygonI(GpGraphics*, GpPen*, const GpPoint*, INT) { return NotImplemented; }
GpStatus WINAPI GdipFillPolygon(GpGraphics*, GpBrush*, const GpPointF*, INT, GpFillMode) { return NotImplemented; }
GpStatus WINAPI GdipFillPolygonI(GpGraphics*, GpBrush*, const GpPoint*, INT, GpFillMode) { return NotImplemented; }
// This form takes no fill mode; in GDI+ it fills with the alternate rule. It does not call
// GdipFillPolygon, so the two have to be changed separately.
GpStatus WINAPI GdipFillPolygon2(GpGraphics*, GpBrush*, const GpPointF*, INT) { return NotImplemented; }
GpStatus WINAPI GdipFillPolygon2I(GpGraphics*, GpBrush*, const GpPoint*, INT) { return NotImplemented; }
// Like the other region creators below, this stores no pointer, so a caller has no new region to
// combine, fill or delete after it.
GpStatus WINAPI GdipCreateRegion(GpRegion**) { return NotImplemented; }
GpStatus WINAPI GdipCreateRegionRect(const GpRectF*, GpRegion**) { return NotImplemented; }
GpStatus WINAPI GdipCreateRegionRectI(const GpRect*, GpRegion**) { return NotImplemented; }
GpStatus WINAPI GdipCreateRegionPath(GpPath*, GpRegion**) { return NotImplemented; }
GpStatus WINAPI GdipCloneRegion(GpRegion*, GpRegion**) { return NotImplemented; }
// Frees nothing: the caller still holds whatever it passed in, and the status must not be read as
// a completed delete.
GpStatus WINAPI GdipDeleteRegion(GpRegion*) { return NotImplemented; }
GpStatus WINAPI GdipSetInfinite(GpRegion*) { return NotImplemented; }
GpStatus WINAPI GdipSetEmpty(GpRegion*) { return NotImplemented; }
// The region keeps its area and the combine mode is not range-checked, so a bad mode is not told
// apart from a good one.
GpStatus WINAPI GdipCombineRegionRect(GpRegion*, const GpRectF*, CombineMode) { return NotImplemented; }
GpStatus WINAPI GdipCombineRegionRectI(GpRegion*, const GpRect*, CombineMode) { return NotImplemented; }
GpStatus WINAPI GdipCombineRegionPath(GpRegion*, GpPath*, CombineMode) { return NotImplemented; }
GpStatus WINAPI GdipCombineRegionRegion(GpRegion*, GpRegion*, CombineMode) { return NotImplemented; }
GpStatus WINAPI GdipTranslateRegion(GpRegion*, REAL, REAL) { return NotImplemented; }
GpStatus WINAPI GdipTranslateRegionI(GpRegion*, INT, INT) { return NotImplemented; }
GpStatus WINAPI GdipTransformRegion(GpRegion*, GpMatrix*) { return NotImplemented; }
GpStatus WINAPI GdipGetRegionBounds(GpRegion*, GpGraphics*, GpRectF*) { return NotImplemented; }
GpStatus WINAPI GdipGetRegionBoundsI(GpRegion*, GpGraphics*, GpRect*) { return NotImplemented; }
GpStatus WINAPI GdipIsEmptyRegion(GpRegion*, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsInfiniteRegion(GpRegion*, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisibleRegionPoint(GpRegion*, REAL, REAL, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipIsVisibleRegionPointI(GpRegion*, INT, INT, GpGraphics*, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipFillRegion(GpGraphics*, GpBrush*, GpRegion*) { return NotImplemented; }
// The brush keeps its colour, so a later fill with it does not show the one passed here.
GpStatus WINAPI GdipSetSolidFillColor(GpSolidFill*, ARGB) { return NotImplemented; }
GpStatus WINAPI GdipCloneBrush(GpBrush*, GpBrush**) { return NotImplemented; }
GpStatus WINAPI GdipGetBrushType(GpBrush*, GpBrushType*) { return NotImplemented; }
// GDI+ writes two colours through this pointer, the start and the end one, so callers pass an
// array of two; here both elements stay as they were.
GpStatus WINAPI GdipGetLineColors(GpLineGradient*, ARGB*) { return NotImplemented; }
GpStatus WINAPI GdipSetLineColors(GpLineGradient*, ARGB, ARGB) { return NotImplemented; }
GpStatus WINAPI GdipGetLineRect(GpLineGradient*, GpRectF*) { return NotImplemented; }
GpStatus WINAPI GdipGetLineWrapMode(GpLineGradient*, WrapMode*) { return NotImplemented; }
GpStatus WINAPI GdipSetLineWrapMode(GpLineGradient*, WrapMode) { return NotImplemented; }

}  // namespace Gdiplus::DllExports
