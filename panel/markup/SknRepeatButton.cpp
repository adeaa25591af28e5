/*
 * Makes the repeat button element with its control; attribute handling is inherited unchanged from
 * CSknButton.
 */
#include "SknRepeatButton.h"

#include <new>

#include "SkinRepeatButton.h"

CSknObject* NewSknRepeatButton() {
  auto* element = new (std::nothrow) CSknRepeatButton;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknRepeatButton::NewControl() { SetNewControl(new (std::nothrow) CxSkinRepeatButton); }
