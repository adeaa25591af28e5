// The "CheckBox" element: makes a CxSkinCheckbox and applies the button's attributes
// (SknButton.h) and then the check box's own, each image named by check state:
//
//   Image.Uncheck.Normal Image.Uncheck.MouseOver Image.Check.Normal Image.Check.MouseOver
//
// "Image.Normal" and "Image.Uncheck.Normal" set the same image, as do
// "Image.Selected" and "Image.Check.Normal": the later one in the markup wins. An
// image that cannot be loaded is dropped without a message, as for the button.
#pragma once

#include <windows.h>

#include "SknButton.h"

class CxSkinCheckbox;

class CSknCheckbox : public CSknButton {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  CSknCheckbox() = default;
  ~CSknCheckbox() override = default;
  friend CSknObject* NewSknCheckbox();
};

CSknObject* NewSknCheckbox();
