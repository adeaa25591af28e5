/*
 * Makes a text box element and applies its markup attributes. After the base class has declined an
 * attribute, the name is looked up in a table of on/off switches, then in a chain of attributes
 * that carry paths, numbers, text or colours. A name found in neither gives 0, which tells the
 * caller that nothing took it.
 */
#include "SknTextBox.h"

#include <new>

#include "SkinTextBox.h"
#include "SkinValueParsers.h"
#include "SknButton.h"

namespace {

bool SameTextBoxText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// A switch of the box: exactly "True" or exactly "False"; -1 for any other value.
int ReadSwitch(LPCWSTR value) {
  if (SameTextBoxText(value, u"True")) return 1;
  if (SameTextBoxText(value, u"False")) return 0;
  return -1;
}

using SwitchSetter = void (*)(IxSkinTextBox*, int);

// One on/off attribute and the call that applies it. The lambdas in the table capture nothing,
// which is what lets them convert to this plain function pointer.
struct Switch {
  const WCHAR* name;
  SwitchSetter set;
};

const Switch kSwitches[] = {
    {u"ClearText", [](IxSkinTextBox* box, int on) { box->SetClearText(on); }},
    {u"Password", [](IxSkinTextBox* box, int on) { box->SetPassword(on); }},
    {u"IsNumberOnly", [](IxSkinTextBox* box, int on) { box->SetNumberOnly(on); }},
    {u"IsNatural", [](IxSkinTextBox* box, int on) { box->SetNatural(on); }},
    {u"IsReadOnly", [](IxSkinTextBox* box, int on) { box->SetReadOnly(on); }},
};

}  // namespace

CSknObject* NewSknTextbox() {
  auto* element = new (std::nothrow) CSknTextbox;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknTextbox::NewControl() { SetNewControl(new (std::nothrow) CxSkinTextBox); }

int CSknTextbox::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (const int taken = CSknObject::SetAttribute(name, value)) return taken;
  IxSkinTextBox* box = dynamic_cast<IxSkinTextBox*>(GetControl());
  if (box == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;

  for (const Switch& entry : kSwitches) {
    if (!SameTextBoxText(name, entry.name)) continue;
    // Password with the value "true" reads as -1: the setter is skipped, and 1 is still returned,
    // so the search ends here.
    if (const int on = ReadSwitch(value); on >= 0) entry.set(box, on);
    return 1;
  }
  if (SameTextBoxText(name, u"BackgroundImage"))
    box->SetBackgroundImage(ResolveMarkupPath(value));
  else if (SameTextBoxText(name, u"MaxLength"))
    box->SetMaxLength(ReadMarkupInt(value));
  else if (SameTextBoxText(name, u"InputHintText"))
    box->SetInputHintText(TranslateMarkupText(value));
  else if (SameTextBoxText(name, u"SelectedBackColor"))
    box->SetSelectedBackColor(ParseColor(value));
  else if (SameTextBoxText(name, u"CaretColor"))
    box->SetCaretColor(ParseColor(value));
  else
    return 0;
  return 1;
}
