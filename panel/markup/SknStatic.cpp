/*
 * Makes an element together with its static control and feeds markup attributes to it. The base
 * class sees an attribute first; the rest go through one helper that matches the name and calls
 * the setter. That helper runs inside a try block, so a control exception costs one attribute and
 * not the load.
 */
#include "SknStatic.h"

#include <new>

#include "SkinControlsException.h"
#include "SkinStatic.h"
#include "SkinValueParsers.h"
#include "SknMarkupValues.h"

namespace {

bool SameStaticText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// Needs a control and non-null strings, since wcscmp reads them unchecked; SetAttribute tests them
// before the call.
int ApplyStaticAttribute(CxSkinStatic* control, LPCWSTR name, LPCWSTR value) {
  if (SameStaticText(name, u"Source")) {
    control->SetImage(ResolveElementPath(value));
  } else if (SameStaticText(name, u"Stretch")) {
    // Mode 0 stands for a value that names no mode: the stretch stays, yet the attribute counts as
    // taken.
    if (const int mode = ReadStretchMode(value); mode != 0) control->SetBackgroundStretch(mode);
  } else if (SameStaticText(name, u"TextWrapping")) {
    control->SetTextFormatFlags(SameStaticText(value, u"Wrap") ? 0 : kStaticNoWrap);
  } else if (SameStaticText(name, u"BorderLine")) {
    control->SetBorderLine(value);
  } else if (SameStaticText(name, u"BorderLineColor")) {
    control->SetBorderColor(ParseColor(value));
  } else if (SameStaticText(name, u"PickColorControl")) {
    control->SetPickMode(SameStaticText(value, u"True") ? 1 : 0);
  } else if (SameStaticText(name, u"Target")) {
    control->SetCaptionTarget(value);
  } else {
    return 0;
  }
  return 1;
}

}  // namespace

CSknObject* NewSknStatic() {
  auto* element = new (std::nothrow) CSknStatic;
  if (element == nullptr) return nullptr;
  auto* control = new (std::nothrow) CxSkinStatic;
  if (control == nullptr) {
    // Releasing the element here means the caller gets a complete pair or null.
    element->Release();
    return nullptr;
  }
  element->SetNewControl(control);
  return element;
}

CxSkinStatic* CSknStatic::GetStatic() const { return dynamic_cast<CxSkinStatic*>(GetControl()); }

int CSknStatic::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (CSknObject::SetAttribute(name, value) == 1) return 1;
  CxSkinStatic* control = GetStatic();
  if (control == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  // Only the static's own attributes are covered; an exception from the base call above passes to
  // the caller.
  try {
    return ApplyStaticAttribute(control, name, value);
  } catch (CxSkinControlsException* exception) {
    // A missing image leaves an empty static; the rest of the file loads.
    exception->Delete();
    return 1;
  }
}
