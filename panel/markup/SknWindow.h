// The element that stands for an existing skin dialog while the dialog's own markup
// file is loaded into it: its attributes configure the window and bind the dialog's
// handler. Only the controller's load into a dialog makes one; a "Window" tag inside a
// file makes no element.
//
// Attributes (exact names; the common attributes do not apply; with no dialog or an
// empty value nothing happens and the answer is 1):
//   Name               the handler factory's handler is bound to the dialog (which
//                      owns it) and given the dialog's root layer; the dialog is
//                      named either way
//   Title              the window text
//   Background.Image   path (skin folder in front of a relative one)
//   Stretch            "None" 1, "Uniform" 2, "UniformToFill" 3 for the root layer
//   AllowsTransparency taken, no effect
//   Opacity            0..1, transparency trunc(100 - 100 v)
//   Topmost            "True" topmost, anything else not
//   AutoHidden         "True" hides the dialog when it is deactivated
//   Width Height       the element's recorded size and the dialog's frame size; a
//                      side larger than the virtual screen's is refused with a
//                      trace (its buffers alone would take gigabytes), keeping the
//                      size before
//   CornerRadius       the rounded frame's corner
#pragma once

#include <windows.h>

#include "SknObject.h"

class IxSkinObject;

class CSknWindow : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;

 protected:
  CSknWindow() = default;
  ~CSknWindow() override = default;
  friend CSknObject* NewSknWindow(IxSkinObject* dialog);
};

// The element for an existing dialog; null when memory is short.
CSknObject* NewSknWindow(IxSkinObject* dialog);
