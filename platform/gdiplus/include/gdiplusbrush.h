// Brushes: solid and linear-gradient. One family of the GDI+ classes over the flat API,
// reached through <gdiplus.h> or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusbitmap.h"

namespace Gdiplus {

// ---- Brushes ---------------------------------------------------------------------------------
class Brush : public GdiplusBase {
 public:
  // Graphics reads nativeBrush in its NativeOf() helper, which is why it is a friend.
  friend class Graphics;
  friend class Pen;

  // Virtual, so that a solid or gradient brush can be deleted through a Brush pointer. The wrapper
  // owns its handle, and copying is deleted below because two wrappers would release the same one.
  virtual ~Brush() { DllExports::GdipDeleteBrush(nativeBrush); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

  // The caller owns the returned wrapper, which is made even when cloning fails. It starts with
  // this brush's kept status, so the failure can be read from either object.
  virtual Brush* Clone() const {
    GpBrush* clone = nullptr;
    SetStatus(DllExports::GdipCloneBrush(nativeBrush, &clone));
    return new Brush(clone, lastResult);
  }
  BrushType GetType() const {
    // Minus one is not a brush type, so a failed query cannot be taken for a solid brush, whose
    // type is 0.
    BrushType type = static_cast<BrushType>(-1);
    SetStatus(DllExports::GdipGetBrushType(nativeBrush, &type));
    return type;
  }
  // Reading resets the status to Ok. After one failure followed by two successes the first call
  // returns the failure and the second returns Ok.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  // Derived constructors start here with no handle, then fill in lastResult and the handle from
  // their own create call.
  Brush() : nativeBrush(nullptr), lastResult(Ok) {}
  Brush(GpBrush* native, Status status) : nativeBrush(native), lastResult(status) {}
  VOID SetNativeBrush(GpBrush* native) { nativeBrush = native; }
  // Success leaves an earlier failure in place, so a run of calls can be checked once at the end;
  // a later failure replaces an earlier one.
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpBrush* nativeBrush;
  // Mutable because const getters record their failures here too.
  mutable Status lastResult;
};

class SolidBrush : public Brush {
 public:
  friend class Pen;
  explicit SolidBrush(const Color& color) {
    GpSolidFill* brush = nullptr;
    lastResult = DllExports::GdipCreateSolidFill(color.GetValue(), &brush);
    SetNativeBrush(brush);
  }
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status status = SetStatus(DllExports::GdipGetSolidFillColor(NativeFill(), &argb));
    // The caller's colour is written on success alone, and a null pointer just skips the write.
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetColor(const Color& color) {
    return SetStatus(DllExports::GdipSetSolidFillColor(NativeFill(), color.GetValue()));
  }

 protected:
  SolidBrush(GpBrush* native, Status status) : Brush(native, status) {}
  // The downcast holds because the public constructor stores a GpSolidFill; a handle given to the
  // protected constructor must be one as well.
  GpSolidFill* NativeFill() const { return static_cast<GpSolidFill*>(nativeBrush); }
};

class LinearGradientBrush : public Brush {
 public:
  friend class Pen;
  LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1, const Color& color2) {
    GpLineGradient* brush = nullptr;
    // The first colour lies at point1 and the second at point2. WrapModeTile repeats the ramp
    // beyond them: with points at x = 0 and x = 100, x = 150 gets the same colour as x = 50.
    lastResult = DllExports::GdipCreateLineBrush(&point1, &point2, color1.GetValue(), color2.GetValue(),
                                                 WrapModeTile, &brush);
    SetNativeBrush(brush);
  }
  LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1, const Color& color2)
      : LinearGradientBrush(PointF(static_cast<REAL>(point1.X), static_cast<REAL>(point1.Y)),
                            PointF(static_cast<REAL>(point2.X), static_cast<REAL>(point2.Y)), color1, color2) {}
  LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, LinearGradientMode mode) {
    GpLineGradient* brush = nullptr;
    // Here the rectangle and mode set the ramp's direction and length instead of two points.
    lastResult = DllExports::GdipCreateLineBrushFromRect(&rect, color1.GetValue(), color2.GetValue(), mode,
                                                         WrapModeTile, &brush);
    SetNativeBrush(brush);
  }
  LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2, LinearGradientMode mode)
      : LinearGradientBrush(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y),
                                  static_cast<REAL>(rect.Width), static_cast<REAL>(rect.Height)),
                            color1, color2, mode) {}

  Status SetLinearColors(const Color& color1, const Color& color2) {
    return SetStatus(DllExports::GdipSetLineColors(NativeGradient(), color1.GetValue(), color2.GetValue()));
  }
  // Two colours: start and end.
  Status GetLinearColors(Color* colors) const {
    // The flat call fills two values, so a local array takes them first and the caller's colours
    // stay unchanged on failure.
    ARGB argb[2] = {0, 0};
    Status status = SetStatus(DllExports::GdipGetLineColors(NativeGradient(), argb));
    if (status == Ok && colors) {
      colors[0].SetValue(argb[0]);
      colors[1].SetValue(argb[1]);
    }
    return status;
  }
  Status GetRectangle(RectF* rect) const { return SetStatus(DllExports::GdipGetLineRect(NativeGradient(), rect)); }
  Status SetWrapMode(WrapMode wrapMode) {
    return SetStatus(DllExports::GdipSetLineWrapMode(NativeGradient(), wrapMode));
  }
  WrapMode GetWrapMode() const {
    // A failed query returns this default, which is also a real mode; GetLastStatus() tells the
    // two apart.
    WrapMode mode = WrapModeTile;
    SetStatus(DllExports::GdipGetLineWrapMode(NativeGradient(), &mode));
    return mode;
  }

 protected:
  LinearGradientBrush(GpBrush* native, Status status) : Brush(native, status) {}
  GpLineGradient* NativeGradient() const { return static_cast<GpLineGradient*>(nativeBrush); }
};

}  // namespace Gdiplus
