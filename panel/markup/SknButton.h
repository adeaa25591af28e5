// The "Button" element: makes a CxSkinButton as soon as it is made and applies the
// button's image and checked-tooltip attributes after the common ones.
//
//   Image.Normal Image.MouseOver Image.Down Image.Disable Image.Content
//                          paths (the skin folder in front of a relative one) of
//                          the normal, over, down, disabled and content images
//   Image.Selected         path of the power (selected) image
//   Tooltip.Check          translated: the tooltip while the power state is on
//
// Names are compared exactly; an empty value or an unknown name takes nothing. An
// image that cannot be loaded is dropped here without a message (the skin exception
// is deleted and the attribute counts as taken), so the attributes after it still
// apply; a skin exception from the common attributes goes on to the controller.
#pragma once

#include <windows.h>

#include <string>

#include "SknObject.h"

class CxSkinButton;

// The skin folder in front of a relative markup path, and a text in the current
// language, as the application shell gives them (unchanged without a shell).
std::u16string ResolveMarkupPath(LPCWSTR path);
std::u16string TranslateMarkupText(LPCWSTR text);

class CSknButton : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  CSknButton() = default;
  ~CSknButton() override = default;
  friend CSknObject* NewSknButton();

  // The button this element made (or its derived control), or null.
  CxSkinButton* GetButton() const;
};

CSknObject* NewSknButton();
