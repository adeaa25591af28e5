// The "TextBox" element: makes a CxSkinTextBox with the element and applies the box's
// own attributes after the common ones.
//
//   BackgroundImage            path in the skin folder (a file that cannot be read
//                              leaves the box without one; nothing is thrown)
//   ClearText Password IsNumberOnly IsNatural IsReadOnly
//                              switches: exactly "True" sets, exactly "False" clears;
//                              any other value changes nothing but is still taken
//   MaxLength                  integer (the leading decimal number, none: 0)
//   InputHintText              translated
//   SelectedBackColor CaretColor   colours
//
// Names are compared exactly; an empty value or an unknown name takes nothing. The
// box shows its hint only once it is created in its parent.
#pragma once

#include "SknObject.h"

class CSknTextbox : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  friend CSknObject* NewSknTextbox();
  CSknTextbox() = default;
  ~CSknTextbox() override = default;
};

// A new text box element with its text box; null when memory is short.
CSknObject* NewSknTextbox();
