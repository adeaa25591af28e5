// The "Shape" element: a CxSkinShape made with the element; after the common
// attributes, its own, compared exactly (an empty value takes nothing; every own
// name answers 1, also when its value was not understood):
//   Type                 "Ellipse" 1, "Triangle" 2, anything else 0 (rectangle)
//   Fill                 "Gradient" 2, "Solid" 1, anything else 0 (outline)
//   Solid.Color          colour
//   Gradient.StartPoint  "x,y" fractions of the size the shape has at that moment,
//   Gradient.EndPoint    so Width and Height come first; any other count of parts
//                        changes nothing
//   Gradient.Stops       "offset,colour;offset,colour;..." in increasing offsets;
//                        pieces without exactly two parts are skipped
#pragma once

#include <windows.h>

#include "SknObject.h"

class CxSkinShape;

class CSknShape : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  CxSkinShape* GetShape() const;

 protected:
  CSknShape() = default;
  ~CSknShape() override = default;
  friend CSknObject* NewSknShape();
};

CSknObject* NewSknShape();
