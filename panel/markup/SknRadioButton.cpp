/*
 * Makes the radio button element with its control and lets the check box code see each attribute
 * first, so GroupName and RepeatClick are tried only when that does not answer 1.
 */
#include "SknRadioButton.h"

#include <new>

#include "SkinRadioButton.h"

CSknObject* NewSknRadioButton() {
  auto* element = new (std::nothrow) CSknRadioButton;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknRadioButton::NewControl() { SetNewControl(new (std::nothrow) CxSkinRadioButton); }

int CSknRadioButton::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (CSknCheckbox::SetAttribute(name, value) == 1) return 1;
  auto* radio = dynamic_cast<CxSkinRadioButton*>(GetButton());
  if (radio == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  if (wcscmp(name, u"GroupName") == 0) {
    radio->SetGroupName(value);
    return 1;
  }
  if (wcscmp(name, u"RepeatClick") == 0) {
    // The match is exact and case-sensitive: "true" passes 0 just as "False" does.
    radio->SetRepeatClick(wcscmp(value, u"True") == 0 ? 1 : 0);
    return 1;
  }
  return 0;
}
