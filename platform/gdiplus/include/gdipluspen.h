// Pens. One family of the GDI+ classes over the flat API, reached through <gdiplus.h> or
// <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusbrush.h"

namespace Gdiplus {

// ---- Pens ----------------------------------------------------------------------------------
class Pen : public GdiplusBase {
 public:
  // Friendship opens the protected nativePen to these two classes; the pen has no public accessor
  // for its handle.
  friend class Graphics;
  friend class GraphicsPath;

  // UnitWorld measures the width in world units, so a width of 2 under a 3x world scale draws 6
  // units thick.
  Pen(const Color& color, REAL width = 1.0f) : nativePen(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePen1(color.GetValue(), width, UnitWorld, &nativePen);
  }
  // A null brush goes on as a null handle, so the flat call decides the outcome and its status
  // lands in lastResult.
  Pen(const Brush* brush, REAL width = 1.0f) : nativePen(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePen2(brush ? brush->nativeBrush : nullptr, width, UnitWorld, &nativePen);
  }
  ~Pen() { DllExports::GdipDeletePen(nativePen); }
  // A copy would hold the same handle, and the two destructors would delete it twice.
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

  // The result is a new object even when the flat call fails: it then holds a null handle and the
  // failing status, so check its GetLastStatus() rather than the pointer.
  Pen* Clone() const {
    GpPen* clone = nullptr;
    SetStatus(DllExports::GdipClonePen(nativePen, &clone));
    return new Pen(clone, lastResult);
  }
  Status SetWidth(REAL width) { return SetStatus(DllExports::GdipSetPenWidth(nativePen, width)); }
  REAL GetWidth() const {
    REAL width = 0;
    SetStatus(DllExports::GdipGetPenWidth(nativePen, &width));
    return width;
  }
  Status SetColor(const Color& color) { return SetStatus(DllExports::GdipSetPenColor(nativePen, color.GetValue())); }
  // The colour is written only on Ok, so the caller's value survives a failure. A null pointer is
  // skipped and the status still returned.
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status status = SetStatus(DllExports::GdipGetPenColor(nativePen, &argb));
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetBrush(const Brush* brush) {
    return SetStatus(DllExports::GdipSetPenBrushFill(nativePen, brush ? brush->nativeBrush : nullptr));
  }
  // A new brush of the pen's fill, of its own kind, that the caller deletes; null when
  // the pen has none.
  Brush* GetBrush() const {
    GpBrush* native = nullptr;
    if (SetStatus(DllExports::GdipGetPenBrushFill(nativePen, &native)) != Ok || !native) return nullptr;
    BrushType type = BrushTypeSolidColor;
    DllExports::GdipGetBrushType(native, &type);
    if (type == BrushTypeSolidColor) return new SolidBrush(native, Ok);
    if (type == BrushTypeLinearGradient) return new LinearGradientBrush(native, Ok);
    // Kinds without a branch above are wrapped in the base class, which takes the handle all the
    // same.
    return new Brush(native, Ok);
  }
  Status SetDashStyle(DashStyle dashStyle) { return SetStatus(DllExports::GdipSetPenDashStyle(nativePen, dashStyle)); }
  DashStyle GetDashStyle() const {
    DashStyle style = DashStyleSolid;
    SetStatus(DllExports::GdipGetPenDashStyle(nativePen, &style));
    return style;
  }
  Status SetLineJoin(LineJoin lineJoin) { return SetStatus(DllExports::GdipSetPenLineJoin(nativePen, lineJoin)); }
  LineJoin GetLineJoin() const {
    LineJoin join = LineJoinMiter;
    SetStatus(DllExports::GdipGetPenLineJoin(nativePen, &join));
    return join;
  }
  Status SetStartCap(LineCap startCap) { return SetStatus(DllExports::GdipSetPenStartCap(nativePen, startCap)); }
  Status SetEndCap(LineCap endCap) { return SetStatus(DllExports::GdipSetPenEndCap(nativePen, endCap)); }
  LineCap GetStartCap() const {
    LineCap cap = LineCapFlat;
    SetStatus(DllExports::GdipGetPenStartCap(nativePen, &cap));
    return cap;
  }
  LineCap GetEndCap() const {
    LineCap cap = LineCapFlat;
    SetStatus(DllExports::GdipGetPenEndCap(nativePen, &cap));
    return cap;
  }
  // Reading clears the status. If SetWidth fails and SetColor then succeeds, the first call here
  // returns SetWidth's failure and the second returns Ok.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  // Adopts the handle without cloning it: the destructor deletes it, so the caller must not.
  Pen(GpPen* native, Status status) : nativePen(native), lastResult(status) {}
  // Ok never overwrites an earlier failure. Const, because getters record their status through it
  // too.
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpPen* nativePen;
  mutable Status lastResult;
};

}  // namespace Gdiplus
