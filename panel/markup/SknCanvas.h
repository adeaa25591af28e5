// The "Canvas" and "Panel" element: a panel control (CxSkinPanel), new or one that a
// file is loaded into. A panel whose Name the handler factory knows gets that
// handler bound here, which is how a page of the control panel meets its code.
//
// Attributes, after the common ones (whose result is not the element's answer),
// compared exactly; an empty value takes nothing:
//   Name                  the handler factory's handler for the name is bound to the
//                         panel (which owns it from then on) and given the panel
//   Background.Image      path (skin folder in front of a relative one); a file that
//                         cannot be loaded changes nothing and answers 0
//   Stretch               "None" 1, "Uniform" 2, "UniformToFill" 3; else unchanged
//   Scroll.cx Scroll.cy   the scroll maxima (integers)
//   Page.cx Page.cy       the page sizes (integers)
//   Animate.Style         "D3D" 2, "2D" 1, anything else 0
//   Visibility            "Hidden" hides, anything else shows
// A skin exception raised by the panel's own names is dropped here.
#pragma once

#include <windows.h>

#include "SknObject.h"

class CxSkinPanel;
class IxSkinObject;

class CSknCanvas : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;

  CxSkinPanel* GetPanel() const;

 protected:
  CSknCanvas() = default;
  ~CSknCanvas() override = default;
  friend CSknObject* NewSknCanvas(IxSkinObject* existing);
};

// With `existing` the element stands for that panel (a load into it); without, it
// makes a new panel. Null when memory is short.
CSknObject* NewSknCanvas(IxSkinObject* existing);
// The element factory's form: a new panel.
CSknObject* NewSknCanvas();
