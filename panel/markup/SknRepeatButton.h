// The "RepeatButton" element: makes a CxSkinRepeatButton and applies exactly the
// button's attributes (SknButton.h).
#pragma once

#include "SknButton.h"

class CSknRepeatButton : public CSknButton {
 public:
  void NewControl() override;

 protected:
  CSknRepeatButton() = default;
  ~CSknRepeatButton() override = default;
  friend CSknObject* NewSknRepeatButton();
};

CSknObject* NewSknRepeatButton();
