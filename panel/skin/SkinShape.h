// A passive vector-drawn control for the markup's "Shape": a rectangle, an ellipse
// or a triangle with its apex at the top centre, outlined (a 2-pixel pen), filled
// with one colour, or filled with a banded linear gradient.
//
// Gradient: the stops split the shape along the gradient into bands, each filled with
// a two-colour linear brush from its first stop's colour to its second's; the
// gradient runs vertically when the start and end points lie within 2 pixels of each
// other horizontally, else horizontally (the points serve for nothing else). The
// points are fractions of the size the shape has when they are set. Stops keep
// strictly increasing offsets: one not above every stop held is refused.
//
// Nothing here redraws; the caller redraws after changing a shape. The default
// colour is fully transparent, so a shape without one shows nothing.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "SkinCtrl.h"

class CGradientStop : public CObject {
 public:
  double offset = 0;
  Gdiplus::ARGB color = 0xFFFFFFFF;
};

// Shape and fill types.
constexpr int kShapeRectangle = 0;
constexpr int kShapeEllipse = 1;
constexpr int kShapeTriangle = 2;
constexpr int kFillSolid = 1;
constexpr int kFillGradient = 2;

class IxSkinShape {
 public:
  virtual ~IxSkinShape() = default;
  virtual void SetShapeType(int type) = 0;
  virtual void SetFillType(int type) = 0;
  virtual void SetColor(Gdiplus::ARGB color) = 0;
  // The point (width * fx, height * fy), truncated, at the current size; returns y.
  virtual int SetGradientStartPoint(double fx, double fy) = 0;
  virtual int SetGradientEndPoint(double fx, double fy) = 0;
  // 0, and nothing added, unless `offset` is above every stop's.
  virtual int AddGradientStop(double offset, Gdiplus::ARGB color) = 0;
};

class CxSkinShape : public CxSkinCtrl, public IxSkinShape {
  DECLARE_DYNAMIC(CxSkinShape)
 public:
  CxSkinShape();
  ~CxSkinShape() override;

  using CxSkinCtrl::Create;
  BOOL Create() override;
  void Paint(CDC* dc, const RECT* clip) override;

  void SetShapeType(int type) override { m_shapeType = type; }
  void SetFillType(int type) override { m_fillType = type; }
  void SetColor(Gdiplus::ARGB color) override { m_color = color; }
  int SetGradientStartPoint(double fx, double fy) override;
  int SetGradientEndPoint(double fx, double fy) override;
  int AddGradientStop(double offset, Gdiplus::ARGB color) override;

  // With exactly three stops: x - 0.4 (not below 0), x and x + 0.4 (not above 1), for
  // a highlight that follows a value. Neither redraws nor checks the order.
  void SetGradientOffset(double x);

  int GetShapeType() const { return m_shapeType; }
  int GetFillType() const { return m_fillType; }
  Gdiplus::ARGB GetColor() const { return m_color; }
  POINT GetGradientStart() const { return m_start; }
  POINT GetGradientEnd() const { return m_end; }
  const std::vector<CGradientStop*>& GetStops() const { return m_stops; }
  bool IsVerticalGradient() const { return std::abs(m_start.x - m_end.x) < 2; }

  // The triangle's outline corners for an extent of w x h: apex, right, left.
  static void TriangleOutline(float w, float h, Gdiplus::Point points[4]);

 private:
  void FillShape(Gdiplus::Graphics* graphics, const Gdiplus::Brush* brush, float x, float y, float w, float h);

  int m_shapeType = kShapeRectangle;
  int m_fillType = kFillSolid;
  Gdiplus::ARGB m_color = 0;
  POINT m_start{0, 0};
  POINT m_end{0, 0};
  std::vector<CGradientStop*> m_stops;
};
