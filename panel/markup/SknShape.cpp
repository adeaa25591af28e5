/*
 * Makes shape elements and translates their attributes into CxSkinShape calls. SetAttribute tries
 * CSknObject first, then hands non-empty values to ApplyShapeAttribute, which compares names
 * exactly. Points and gradient stops are split into parts and checked for their count before the
 * shape is touched.
 */
#include "SknShape.h"

#include <new>
#include <string>
#include <vector>

#include "SkinShape.h"
#include "SkinValueParsers.h"

namespace {

bool SameShapeText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// The two numbers of "x,y", or false for another count of parts.
bool ReadPair(LPCWSTR value, double* x, double* y) {
  const std::vector<std::u16string> parts = SplitString(value, u",");
  // The count is checked before either output is written, so "0.5" or "0,0,1" leaves x and y as
  // they were.
  if (parts.size() != 2) return false;
  *x = ReadMarkupDouble(parts[0].c_str());
  *y = ReadMarkupDouble(parts[1].c_str());
  return true;
}

int ApplyShapeAttribute(CxSkinShape* shape, LPCWSTR name, LPCWSTR value) {
  double x = 0, y = 0;
  if (SameShapeText(name, u"Type")) {
    shape->SetShapeType(SameShapeText(value, u"Ellipse") ? kShapeEllipse : SameShapeText(value, u"Triangle") ? kShapeTriangle : 0);
  } else if (SameShapeText(name, u"Fill")) {
    shape->SetFillType(SameShapeText(value, u"Gradient") ? kFillGradient : SameShapeText(value, u"Solid") ? kFillSolid : 0);
  } else if (SameShapeText(name, u"Solid.Color")) {
    shape->SetColor(ParseColor(value));
  } else if (SameShapeText(name, u"Gradient.StartPoint")) {
    // A malformed pair skips the setter, yet the name still counts as taken and the function
    // returns 1.
    if (ReadPair(value, &x, &y)) shape->SetGradientStartPoint(x, y);
  } else if (SameShapeText(name, u"Gradient.EndPoint")) {
    if (ReadPair(value, &x, &y)) shape->SetGradientEndPoint(x, y);
  } else if (SameShapeText(name, u"Gradient.Stops")) {
    for (const std::u16string& piece : SplitString(value, u";")) {
      const std::vector<std::u16string> parts = SplitString(piece.c_str(), u",");
      // Each piece stands alone: in "0,A;0.5;1,B" the middle one has a single part and is passed
      // over, while the stops at 0 and 1 are added in written order.
      if (parts.size() == 2) shape->AddGradientStop(ReadMarkupDouble(parts[0].c_str()), ParseColor(parts[1].c_str()));
    }
  } else {
    return 0;
  }
  return 1;
}

}  // namespace

CSknObject* NewSknShape() {
  auto* element = new (std::nothrow) CSknShape;
  if (element == nullptr) return nullptr;
  auto* control = new (std::nothrow) CxSkinShape;
  if (control == nullptr) {
    // The element already exists here, so it is released before null is returned; a caller never
    // receives one whose shape could not be allocated.
    element->Release();
    return nullptr;
  }
  element->SetNewControl(control);
  return element;
}

CxSkinShape* CSknShape::GetShape() const { return dynamic_cast<CxSkinShape*>(GetControl()); }

int CSknShape::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (CSknObject::SetAttribute(name, value) == 1) return 1;
  CxSkinShape* shape = GetShape();
  if (shape == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  return ApplyShapeAttribute(shape, name, value);
}
