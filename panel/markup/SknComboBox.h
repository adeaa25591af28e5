// The "ComboBox" element makes a CxSkinComboBox and styles its label, drop button,
// drop list, items and scroll bar; "ComboBoxItem" adds one entry to the combo box of
// its parent element and has no control of its own.
//
// ComboBox attributes, after the common ones (names exact; an empty value or an
// unknown name takes nothing):
//   Image.Background                     the label background (path)
//   Label.Left .Top .Width .Height       the label rectangle
//   Label.Text.Color                     colour
//   Dropbutton.Left .Top .Width .Height  the drop button's rectangle
//   Dropbutton.Image.Normal .MouseOver .Selected .Disable   paths
//   Droplist.Margin                      "left,top,right,bottom"
//   Droplist.Width  Droplist.Height      integers (the height is the maximum)
//   Droplist.DynamicWidth                exactly "False" turns it off, anything else on
//   Droplist.Background                  the list's fill colour (item state 0)
//   Droplist.Image.Background  Droplist.Image.BottomHeight
//   Item.Height                          integer
//   Item.Image.Normal  Item.Image.Selected                  paths (states 0 and 1)
//   Item.Background.Selected             colour of state 1
//   Item.Text.Color.Normal  Item.Text.Color.Selected        colours
//   Item.Text.FontName  Item.Text.FontWeight ("Bold")  Item.Text.FontHeight
//                                        each for both states at once
//   Scroll.Image.Background  Scroll.Image.Thumb             paths
//   ScrollButton.Top.Image.Normal .MouseOver .Selected .Disable      the upper
//   ScrollButton.Bottom.Image.Normal .MouseOver .Selected .Disable   and lower button
// A skin exception from these setters (an image that cannot be loaded, an empty drop
// button image) is deleted here and the attribute counts as taken; loading goes on.
//
// ComboBoxItem attributes (no common handling): "Name" as written, "Content" the
// translated text. The entry is added when the element's control would be created,
// after all its attributes, so the two may come in either order. An item whose parent
// element's skin object is not a combo box (markup that puts it elsewhere) adds
// nothing.
#pragma once

#include <windows.h>

#include <string>

#include "SknObject.h"

class CSknComboBox : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  friend CSknObject* NewSknComboBox();
  CSknComboBox() = default;
  ~CSknComboBox() override = default;
};

class CSknComboBoxItem : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  // Adds the entry to the parent's combo box; answers 1.
  int CreateControl() override;
  void Complete() override {}
  // Records the parent and joins its children; nothing else.
  void SetParent(ISknObject* parent) override;
  void NewControl() override {}

  const std::u16string& GetItemName() const { return itemName_; }
  const std::u16string& GetItemText() const { return itemText_; }

 protected:
  friend CSknObject* NewSknComboBoxItem();
  CSknComboBoxItem() = default;
  ~CSknComboBoxItem() override = default;

 private:
  std::u16string itemName_;
  std::u16string itemText_;
};

// New elements; null when memory is short.
CSknObject* NewSknComboBox();
CSknObject* NewSknComboBoxItem();
