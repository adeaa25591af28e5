// The "ColorSelect" element: makes a CxSkinColorSelect with the element; its one own
// attribute, "Source", is the background image (a path in the skin folder). An image
// that cannot be loaded leaves the picker without one and the load goes on (the skin
// exception is deleted here and the attribute counts as taken). The palette is built
// when the control is created in its parent.
#pragma once

#include "SknObject.h"

class CSknColorSelect : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  friend CSknObject* NewSknColorSelect();
  CSknColorSelect() = default;
  ~CSknColorSelect() override = default;
};

// A new colour select element with its control; null when memory is short.
CSknObject* NewSknColorSelect();
