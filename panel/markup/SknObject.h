// The base of every SKN element class: links the element and its skin control into
// the trees, and applies the attributes every control has in common.
//
// Ownership: an element owns its child elements; the skin tree owns the controls. An
// element whose control never joined a tree (a load that ended before the element's
// CreateControl, or a parent element without a control to hold it) frees that
// control when it is released, as nothing else holds it; an element standing for an
// existing skin object (Wrap) never frees it.
//
// The common attributes (names and keywords compared exactly; the empty value and an
// element without a control take nothing):
//   Name Left Top Width Height          integers are the leading decimal number,
//                                       clamped to 32 bits; a negative Width or
//                                       Height is taken and changes nothing
//   Tooltip ToolTip Tag Text            translated; a translated tooltip keeps its key
//                                       for the next language switch; a Text the
//                                       language does not translate is marked as not
//                                       to be translated again
//   Visibility                          "Hidden", anything else shows
//   Opacity                             0..1, transparency trunc(100 - 100 v)
//   TransformOrigin                     "x,y", each 0..1; any other form ignored
//   RotateAngle                         0..360 degrees
//   ScaleX ScaleY                       below 0.1 gives 1.0, above 10 gives 10
//   SkewAngleX SkewAngleY               integer degrees -45..45, stored as degrees/45
//   Cursor                              a name of the cursor table, else the arrow
//   Background Foreground DisableForeground   colours; Background "Transparent"
//                                       paints none
//   FontFamily FontSize FontWeight FontItalic FontUnderline
//                                       size in points 1..100, given to the control in
//                                       pixels as size * 96 / ScreenDpi (a ScreenDpi
//                                       of 0 or below counts as 96)
//   Text.HorizontalAlignment Text.VerticalAlignment   Left/Right, Top/Bottom
//   Freeze                              "True"
// A decimal that does not read as a number (also "nan") counts as 0 before clamping.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ISknParser.h"

class CxSkinCtrl;
class IxSkinObject;

class CSknObject : public ISknObject {
 public:
  // An element standing for `existing` (a dialog, menu or panel a file is loaded
  // into), with no id and no parent; null when memory is short.
  static CSknObject* Wrap(IxSkinObject* existing);

  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  int CreateControl() override;
  void Complete() override;
  std::u16string GetTypeName() override;
  void SetId(int id) override;
  void SetParent(ISknObject* parent) override;
  IxSkinObject* GetSkinObject() override { return skinObject_; }
  ISknObject* GetParent() override { return parent_; }
  SIZE GetSize() override { return SIZE{width_, height_}; }
  void Release() override;

  // Creates the element's skin control; the base creates none. The element classes'
  // creation functions call it.
  virtual void NewControl() {}

  // The caller takes the control over: it is not freed with the element, even when
  // it is in no tree (the control a load answers).
  void HandOverControl();

  int GetChildCount() const { return static_cast<int>(children_.size()); }
  ISknObject* GetChild(int index) const;

 protected:
  CSknObject() = default;
  virtual ~CSknObject();
  CSknObject(const CSknObject&) = delete;
  CSknObject& operator=(const CSknObject&) = delete;

  // A control this element made (NewControl): freed with the element when it never
  // joined a tree.
  void SetNewControl(IxSkinObject* control);
  // A skin object that exists already and is never freed by the element.
  void SetSkinObject(IxSkinObject* existing);
  // The skin object as a control, or null when it is none (a dialog, a menu).
  CxSkinCtrl* GetControl() const { return control_; }
  // Whether the skin object was made here and not handed over (a menu, which is no
  // control, is freed by its own element class).
  bool OwnsNewControl() const { return madeControl_; }
  // Records `parent` and joins its children, without touching the controls (for
  // element classes without a control of their own).
  void LinkTo(CSknObject* parent);

  std::vector<ISknObject*> children_;
  CSknObject* parent_ = nullptr;
  IxSkinObject* skinObject_ = nullptr;
  int width_ = 0;
  int height_ = 0;

 private:
  CxSkinCtrl* control_ = nullptr;
  bool madeControl_ = false;
};

// Markup integers: the leading decimal number (none: 0), clamped to 32 bits.
int ReadMarkupInt(LPCWSTR value);
// Markup decimals as ParseDouble reads them; a value that is not a number gives 0.
double ReadMarkupDouble(LPCWSTR value);
// A markup font size (the common "FontSize", and every element's "FontHeight"): the
// number truncated, raised to 1 and lowered to 100, then scaled for the screen as
// size x 96 / the screen resolution (integer division; a resolution not read yet
// counts as 96). The result is a point size for the screen, never a pixel height:
// the controls make their fonts from it in points.
int ReadMarkupFontHeight(LPCWSTR value);
