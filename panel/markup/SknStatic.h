// The "Image" and "TextBlock" element (the two make the same element): a CxSkinStatic
// made with the element; after the common attributes, its own, compared exactly (an
// empty value takes nothing):
//   Source            image path (skin folder in front of a relative one); a file
//                     that cannot be loaded leaves the static without an image and
//                     the load goes on
//   Stretch           "None" 1, "Uniform" 2, "UniformToFill" 3; else unchanged
//   TextWrapping      exactly "Wrap" wraps; anything else keeps one line
//   BorderLine        "left,top,right,bottom" border switches
//   BorderLineColor   colour
//   PickColorControl  exactly "True" makes the static a screen colour picker
#pragma once

#include <windows.h>

#include "SknObject.h"

class CxSkinStatic;

class CSknStatic : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  CxSkinStatic* GetStatic() const;

 protected:
  CSknStatic() = default;
  ~CSknStatic() override = default;
  friend CSknObject* NewSknStatic();
};

CSknObject* NewSknStatic();
