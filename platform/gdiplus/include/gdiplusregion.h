// Regions. One family of the GDI+ classes over the flat API, reached through <gdiplus.h>
// or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdipluspath.h"

namespace Gdiplus {

// ---- Regions ------------------------------------------------------------------------------
class Region : public GdiplusBase {
 public:
  // Lets Graphics reach the protected nativeRegion, for which there is no public accessor.
  friend class Graphics;

  // The infinite region.
  Region() : nativeRegion(nullptr), lastResult(Ok) { lastResult = DllExports::GdipCreateRegion(&nativeRegion); }
  // Explicit, so that a rectangle is not silently turned into a temporary region where a Region is
  // expected.
  explicit Region(const RectF& rect) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionRect(&rect, &nativeRegion);
  }
  explicit Region(const Rect& rect) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionRectI(&rect, &nativeRegion);
  }
  // Path handles are read through path->nativePath; a null path is passed on as a null handle and
  // the flat call's status is kept.
  explicit Region(const GraphicsPath* path) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionPath(path ? path->nativePath : nullptr, &nativeRegion);
  }
  ~Region() { DllExports::GdipDeleteRegion(nativeRegion); }
  // Two objects sharing one handle would delete it twice, so duplicating goes through Clone().
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Returns an object even on failure, with a null handle and the failing status; test the clone's
  // GetLastStatus(), not the pointer.
  Region* Clone() const {
    GpRegion* clone = nullptr;
    SetStatus(DllExports::GdipCloneRegion(nativeRegion, &clone));
    return new Region(clone, lastResult);
  }
  // Resets the shape behind the existing handle, so the object can be reused without building a
  // new one.
  Status MakeInfinite() { return SetStatus(DllExports::GdipSetInfinite(nativeRegion)); }
  Status MakeEmpty() { return SetStatus(DllExports::GdipSetEmpty(nativeRegion)); }

  // The set operations from here on replace this region with the result and leave the operand as
  // it was. With this region spanning x 0 to 10 and the operand 5 to 15, at equal heights,
  // Intersect leaves 5 to 10 and Union 0 to 15.
  Status Intersect(const Rect& rect) { return Combine(rect, CombineModeIntersect); }
  Status Intersect(const RectF& rect) { return Combine(rect, CombineModeIntersect); }
  Status Intersect(const GraphicsPath* path) { return Combine(path, CombineModeIntersect); }
  Status Intersect(const Region* region) { return Combine(region, CombineModeIntersect); }
  Status Union(const Rect& rect) { return Combine(rect, CombineModeUnion); }
  Status Union(const RectF& rect) { return Combine(rect, CombineModeUnion); }
  Status Union(const GraphicsPath* path) { return Combine(path, CombineModeUnion); }
  Status Union(const Region* region) { return Combine(region, CombineModeUnion); }
  // Keeps what lies in exactly one of the two: for spans 0 to 10 and 5 to 15, that is 0 to 5 and
  // 10 to 15.
  Status Xor(const Rect& rect) { return Combine(rect, CombineModeXor); }
  Status Xor(const RectF& rect) { return Combine(rect, CombineModeXor); }
  Status Xor(const GraphicsPath* path) { return Combine(path, CombineModeXor); }
  Status Xor(const Region* region) { return Combine(region, CombineModeXor); }
  // This region minus the operand: 0 to 10 excluding 5 to 15 leaves 0 to 5.
  Status Exclude(const Rect& rect) { return Combine(rect, CombineModeExclude); }
  Status Exclude(const RectF& rect) { return Combine(rect, CombineModeExclude); }
  Status Exclude(const GraphicsPath* path) { return Combine(path, CombineModeExclude); }
  Status Exclude(const Region* region) { return Combine(region, CombineModeExclude); }
  // The reverse of Exclude, the operand minus this region: 0 to 10 complemented with 5 to 15
  // leaves 10 to 15.
  Status Complement(const Rect& rect) { return Combine(rect, CombineModeComplement); }
  Status Complement(const RectF& rect) { return Combine(rect, CombineModeComplement); }
  Status Complement(const GraphicsPath* path) { return Combine(path, CombineModeComplement); }
  Status Complement(const Region* region) { return Combine(region, CombineModeComplement); }

  // Both offsets must be of one type: a call mixing an INT and a REAL matches neither overload
  // better and does not compile.
  Status Translate(REAL dx, REAL dy) { return SetStatus(DllExports::GdipTranslateRegion(nativeRegion, dx, dy)); }
  Status Translate(INT dx, INT dy) { return SetStatus(DllExports::GdipTranslateRegionI(nativeRegion, dx, dy)); }
  Status Transform(const Matrix* matrix) {
    return SetStatus(DllExports::GdipTransformRegion(nativeRegion, matrix ? matrix->nativeMatrix : nullptr));
  }
  // Only declared here, since a body that looks inside g needs the complete Graphics class, and
  // gdipluswrappers.h includes gdiplusgraphics.h after this header.
  inline Status GetBounds(Rect* rect, const Graphics* g) const;
  inline Status GetBounds(RectF* rect, const Graphics* g) const;
  inline BOOL IsEmpty(const Graphics* g) const;
  inline BOOL IsInfinite(const Graphics* g) const;
  inline BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  // PointF members are REAL and so pick the REAL overload; the Point version below picks the INT
  // one in the same way.
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  inline BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const Point& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Region(GpRegion* native, Status status) : nativeRegion(native), lastResult(status) {}
  // The operand's type picks the flat function and the mode picks the set operation, so a new
  // operation needs only one-line forwarders to these four overloads.
  Status Combine(const Rect& rect, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionRectI(nativeRegion, &rect, mode));
  }
  Status Combine(const RectF& rect, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionRect(nativeRegion, &rect, mode));
  }
  Status Combine(const GraphicsPath* path, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionPath(nativeRegion, path ? path->nativePath : nullptr, mode));
  }
  // A null region becomes a null handle, leaving the flat call to report the outcome.
  Status Combine(const Region* region, CombineMode mode) {
    return SetStatus(
        DllExports::GdipCombineRegionRegion(nativeRegion, region ? region->nativeRegion : nullptr, mode));
  }
  // Keeps the latest failure until GetLastStatus() resets it; a later success does not erase it.
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpRegion* nativeRegion;
  // Mutable, so that const queries can record a failure and GetLastStatus() can reset it.
  mutable Status lastResult;
};

}  // namespace Gdiplus
