/*
 * Adds images per check state to the button element. It builds on CSknButton for the common and
 * button attributes, and replaces only the kind of control made and the names tried last.
 */
#include "SknCheckBox.h"

#include <new>

#include "SkinCheckbox.h"
#include "SkinControlsException.h"

namespace {

bool SameCheckBoxText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

int ApplyCheckboxAttribute(CxSkinCheckbox* box, LPCWSTR name, LPCWSTR value) {
  if (SameCheckBoxText(name, u"Image.Uncheck.Normal"))
    box->SetUncheckNormalImage(ResolveMarkupPath(value));
  else if (SameCheckBoxText(name, u"Image.Uncheck.MouseOver"))
    box->SetUncheckOverImage(ResolveMarkupPath(value));
  else if (SameCheckBoxText(name, u"Image.Check.Normal"))
    box->SetCheckNormalImage(ResolveMarkupPath(value));
  else if (SameCheckBoxText(name, u"Image.Check.MouseOver"))
    box->SetCheckOverImage(ResolveMarkupPath(value));
  else
    return 0;
  return 1;
}

}  // namespace

CSknObject* NewSknCheckbox() {
  auto* element = new (std::nothrow) CSknCheckbox;
  if (element != nullptr) element->NewControl();
  return element;
}

// Takes the place of the button's NewControl, so the inherited GetButton finds a check box.
void CSknCheckbox::NewControl() { SetNewControl(new (std::nothrow) CxSkinCheckbox); }

int CSknCheckbox::SetAttribute(LPCWSTR name, LPCWSTR value) {
  // The button's names, and the common ones before them, go first; the four names here are tried
  // only when that answer is not 1.
  if (CSknButton::SetAttribute(name, value) == 1) return 1;
  auto* box = dynamic_cast<CxSkinCheckbox*>(GetButton());
  if (box == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  try {
    return ApplyCheckboxAttribute(box, name, value);
  } catch (CxSkinControlsException* exception) {
    exception->Delete();
    return 1;
  }
}
