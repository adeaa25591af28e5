// The "RadioButton" element: makes a CxSkinRadioButton and applies the check box's
// attributes (SknCheckBox.h) and then its own:
//
//   GroupName      as written: the radio button's group
//   RepeatClick    "True" lets a checked radio button report clicks; any other
//                  value clears that
#pragma once

#include <windows.h>

#include "SknCheckBox.h"

class CSknRadioButton : public CSknCheckbox {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  CSknRadioButton() = default;
  ~CSknRadioButton() override = default;
  friend CSknObject* NewSknRadioButton();
};

CSknObject* NewSknRadioButton();
