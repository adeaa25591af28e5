/*
 * Turns a button's markup into setter calls on its control. The factory makes element and control
 * together, so the control is there before the first attribute. SetAttribute then offers each pair
 * to CSknObject and after that to a chain of exact names, where paths are resolved and the tooltip
 * is translated on the way to the setter.
 */
#include "SknButton.h"

#include <new>

#include "SkinButton.h"
#include "SkinControlsException.h"
#include "SkinShell.h"

// The path must not be null: without a shell the string is built straight from the pointer.
std::u16string ResolveMarkupPath(LPCWSTR path) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->ResolveSkinPath(path) : std::u16string(path);
}

std::u16string TranslateMarkupText(LPCWSTR text) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->TranslateText(text) : std::u16string(text);
}

namespace {

bool SameButtonText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// 1 when `name` is one of the button's own attributes (applied), else 0.
int ApplyButtonAttribute(CxSkinButton* button, LPCWSTR name, LPCWSTR value) {
  if (SameButtonText(name, u"Image.Normal"))
    button->SetNormalSkin(ResolveMarkupPath(value));
  else if (SameButtonText(name, u"Image.MouseOver"))
    button->SetOverImage(ResolveMarkupPath(value));
  else if (SameButtonText(name, u"Image.Selected"))
    button->SetPowerSkin(ResolveMarkupPath(value), u"", u"", u"");
  else if (SameButtonText(name, u"Image.Down"))
    button->SetDownImage(ResolveMarkupPath(value));
  else if (SameButtonText(name, u"Image.Disable"))
    button->SetDisableImage(ResolveMarkupPath(value));
  else if (SameButtonText(name, u"Image.Content"))
    button->SetContentSkin(ResolveMarkupPath(value));
  else if (SameButtonText(name, u"Tooltip.Check"))
    button->SetCheckedToolTip(TranslateMarkupText(value));
  else
    return 0;
  return 1;
}

}  // namespace

CSknObject* NewSknButton() {
  auto* element = new (std::nothrow) CSknButton;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknButton::NewControl() { SetNewControl(new (std::nothrow) CxSkinButton); }

CxSkinButton* CSknButton::GetButton() const { return dynamic_cast<CxSkinButton*>(GetControl()); }

int CSknButton::SetAttribute(LPCWSTR name, LPCWSTR value) {
  // Only 1 ends the search here; after another answer the button's own names are still tried.
  if (CSknObject::SetAttribute(name, value) == 1) return 1;
  CxSkinButton* button = GetButton();
  if (button == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  try {
    return ApplyButtonAttribute(button, name, value);
  } catch (CxSkinControlsException* exception) {
    // The image stays empty; the markup goes on with the next attribute.
    exception->Delete();
    // Answering 1 also stops CSknCheckbox::SetAttribute, which tries its own names only after a
    // different answer.
    return 1;
  }
}
