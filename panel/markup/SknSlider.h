// The "Slider" element: a slider or progress bar (CxSkinSlider) made with the
// element, configured by the attributes below after the common ones, and created in
// its parent when the element's control is created.
//
//   Orientation        "Horizontal", anything else vertical
//   Type               "ProgressBar", anything else a slider
//   Image.Bar.Normal Image.Bar.Color Image.Bar.Disable Image.Thumb.Normal
//                      paths in the skin folder
//   Minimum Maximum    integers (the leading decimal number, none: 0)
//   SmallChange        a decimal: its digits after the point set the decimal scale
//                      (0.5 gives scale 10 and a step of 5 internal units)
//   Pos                the starting value in external units, stored as it is
//   Tooltip.Show       "True" shows the value tip
//   Ticks              integers separated by ","
//
// Nothing here catches the slider's exceptions: an image that cannot be loaded, or a
// slider created without its bar or thumb image, ends the load of the file at the
// controller, which reports it.
#pragma once

#include "SknObject.h"

class CSknSlider : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  friend CSknObject* NewSknSlider();
  CSknSlider() = default;
  ~CSknSlider() override = default;
};

// A new slider element with its slider; null when memory is short.
CSknObject* NewSknSlider();
