// The "SkinMenu" and "SkinMenuItem" elements: a popup menu (CxSkinMenu) and one entry
// of the menu of its parent element (CxSkinMenuItem).
//
// SkinMenu makes a new menu, or stands for an existing one that a file is loaded
// into (the controller's load into a skin object whose type name is "SkinMenu"). It
// takes no common attributes, only its own (names exact; an empty value is ignored):
//   Background Border.Color          colours
//   Image.Background                 a path in the skin folder
//   Margin.Background Margin.Item    "left,top,right,bottom"
//   MaxWidth Border                  integers
//   DynamicWidth                     "True" 1, anything else 0
//   TrackingAlign                    "Top" 1 (above the point), anything else 0
//   TrackingOffset                   "x,y"
//   Opacity                          0..1, transparency trunc(100 - 100 v), no redraw
// A new menu that the load does not hand to its caller (one nested in another file's
// elements) belongs to nobody and goes with its element; an existing menu is never
// freed by its element.
//
// SkinMenuItem takes no common attributes either (an empty value is ignored):
//   Name                             as written
//   Content                          translated; the item's text
//   Height TitleWidth                integers
//   SkipTitleDrawing DrawTextContent "True" 1, anything else 0
//   Effect                           "Image" 1, "ColorMasking" 2, anything else 3 (glow)
//   Flags                            the value is searched for "Separator" (0x800),
//                                    then "Checked" (8), then "Disabled" (2); the
//                                    first found sets the flags, none changes nothing
//   Image.Icon Image.Check Image.SubMenu Image.Separator   paths in the skin folder
// and, after the prefix "Normal." (state 0) or "Over." (state 1, highlighted):
//   Background Text.Foreground       colours
//   Image.Background Image.Content   paths
//   Text.FontName                    as written
//   Text.FontWeight                  "Bold" 1, anything else 0
//   Text.FontHeight                  read like the common FontSize: truncated, 1..100,
//                                    x 96 / the screen's DPI; the item makes its font
//                                    from it in points
//   LightColor                       the item's one glow colour, after either prefix
// The item joins its parent element's menu when its attributes are done, so entries
// keep the markup's order; its command id is the element's control id. Under a parent
// whose skin object is not a menu it joins nothing and goes with its element.
//
// Neither element catches the items' image exceptions: an image that cannot be loaded
// ends the load of the file at the controller.
#pragma once

#include "SknObject.h"

class CxSkinMenu;
class CxSkinMenuItem;

class CSknMenu : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void Release() override;

 protected:
  friend CSknObject* NewSknMenu(IxSkinObject* existing);
  CSknMenu() = default;
  ~CSknMenu() override = default;

 private:
  CxSkinMenu* menu_ = nullptr;
  CxSkinMenu* made_ = nullptr;
};

class CSknMenuItem : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  int CreateControl() override;
  void Complete() override {}
  void Release() override;

 protected:
  friend CSknObject* NewSknMenuItem();
  CSknMenuItem() = default;
  ~CSknMenuItem() override = default;

 private:
  int SetStateAttribute(int state, LPCWSTR rest, LPCWSTR value);

  CxSkinMenuItem* item_ = nullptr;
  bool joined_ = false;
};

// A menu element on `existing` (a skin object whose type name is "SkinMenu"), or on a
// new menu when `existing` is null; null when memory is short.
CSknObject* NewSknMenu(IxSkinObject* existing);
// The element factory's entry: a menu element with a new menu.
CSknObject* NewSknMenu();
// A menu item element with its new item; null when memory is short.
CSknObject* NewSknMenuItem();
