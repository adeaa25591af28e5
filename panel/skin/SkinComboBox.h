// The skinned drop-down selector: a label (a background image with the text of the
// current selection), a drop button (a CxSkinButton child that shows content images
// only) and a drop list, a layered popup window of its own made at the first opening
// and placed directly below the combo box, left-aligned with it. The list reports the
// user's choice to the combo box, which updates its label and tells the combo-box
// face of the nearest bound handler (found once, at Create) its name and the index.
//
// Opening and closing. A click on the drop button, or a release on the combo box
// itself, toggles the list. The list closes itself on a click in it, on a key or when
// it loses the focus; a click on the combo box while the list is open takes the focus
// from the list first, so the list closes with no choice while the pointer is over
// the combo box, and the combo box then swallows the click that follows (suppress
// next open) instead of opening the list again. The next click opens it.
//
// Size of the list. Its height is the content height (margins plus item height times
// the count, three items for an empty list) bounded by the maximum height (0 gives a
// list of height 0); its width the drop-list width (the combo box's own width when
// none was set), or with dynamic width the widest item (plus the scroll bar when the
// content is taller than the maximum) kept between one and two drop-list widths. The
// list is never moved to stay on the screen.
//
// Items live in the list; index errors answer -1 or leave outputs as they were and
// never throw. Setters do not redraw unless they say so. Image setters throw
// CxSkinControlsException* (see IxSkinComboBox). Fonts of the items are made at the
// first AddString from the state records as they are then (a face or a size the
// markup did not give the items is the box's own); later font settings do not change
// them.
//
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>

#include "SkinCtrl.h"
#include "SkinListeners.h"

class CxSkinButton;
class CxSkinDropList;
class SkinBitmap;

class IxSkinComboBox {
 public:
  virtual ~IxSkinComboBox() = default;
  virtual int GetCount() = 0;
  virtual int GetCurSel() = 0;
  // -1 or an index below the count becomes the selection and is returned; the label
  // takes the item's text (-1 keeps the label). Anything else is refused with -1.
  // The listener is not told.
  virtual int SetCurSel(int index, int redraw) = 0;
  // Empties the list and the label.
  virtual void ResetContent() = 0;
  // The new index, or -1 when no item could be made.
  virtual int AddString(const std::u16string& text) = 0;
  // The new count, or -1 for a bad index. Deleting the selected item empties the
  // label; deleting one before it keeps the same item selected.
  virtual int DeleteString(int index) = 0;
  virtual int SetItemName(int index, const std::u16string& name) = 0;
  virtual std::u16string GetItemName(int index) = 0;
  virtual INT_PTR GetItemData(int index) = 0;
  virtual int SetItemData(int index, INT_PTR data) = 0;
  virtual void GetItemText(int index, std::u16string& out) = 0;
  // Throws "SetLabelBkImage: failed to load %s" (the label then has no background).
  virtual void SetLabelBkImage(const std::u16string& path) = 0;
  // Stored only: the combo box does not paint a background colour.
  virtual void SetLabelBackColor(Gdiplus::ARGB color) = 0;
  virtual void SetLabelTextColor(Gdiplus::ARGB color) = 0;
  virtual void SetLabelRect(int left, int top, int width, int height) = 0;
  // Left and top move the rectangle (its size kept); width and height size it.
  virtual void SetLabelLeft(int left) = 0;
  virtual void SetLabelTop(int top) = 0;
  virtual void SetLabelWidth(int width) = 0;
  virtual void SetLabelHeight(int height) = 0;
  virtual void SetDropButtonRect(const RECT& rect) = 0;
  virtual void SetDropButtonLeft(int left) = 0;
  virtual void SetDropButtonTop(int top) = 0;
  virtual void SetDropButtonWidth(int width) = 0;
  virtual void SetDropButtonHeight(int height) = 0;
  // The drop button's content images: normal (an empty path throws "Drop Buttom
  // Normal: Empty" after it is stored), selected (shown while the list is open),
  // mouse over and disabled. The button's own load errors go on to the caller.
  virtual void SetDropButtonNormalImage(const std::u16string& path) = 0;
  virtual void SetDropButtonSelectedImage(const std::u16string& path) = 0;
  virtual void SetDropButtonOverImage(const std::u16string& path) = 0;
  virtual void SetDropButtonDisableImage(const std::u16string& path) = 0;
  virtual void SetDropListWidth(int width) = 0;
  virtual void SetDropListDynamicWidth(int dynamic) = 0;
  virtual void SetDropListHeight(int height) = 0;
  virtual void SetItemHeight(int height) = 0;
  // The list's background; throws "DropList background: failed to load %s". A
  // maximum height still 0 becomes the image's height.
  virtual void SetDropListBkImage(const std::u16string& path) = 0;
  virtual void SetDropListBottomHeight(int height) = 0;
  // The state setters take 0 (normal) or 1 (highlighted); the list ignores others.
  virtual void SetItemImage(int state, const std::u16string& path) = 0;
  virtual void SetDropListMargin(int left, int top, int right, int bottom) = 0;
  virtual void SetItemBackColor(int state, Gdiplus::ARGB color) = 0;
  virtual void SetItemTextColor(int state, Gdiplus::ARGB color) = 0;
  virtual void SetItemFontName(int state, const std::u16string& family) = 0;
  virtual void SetItemFontWeight(int state, int style) = 0;
  // In points, already scaled for the screen by the markup.
  virtual void SetItemFontHeight(int state, int height) = 0;
  virtual void SetScrollBkImage(const std::u16string& path) = 0;
  virtual void SetScrollThumbImage(const std::u16string& path) = 0;
  // `top` non-zero for the upper button; state 0 normal, 1 over, 2 down, 3 disabled.
  virtual void SetScrollButtonImage(const std::u16string& path, int top, int state) = 0;
};

class CxSkinComboBox : public CxSkinCtrl,
                       public IxSkinComboBox,
                       public IxSkinComboBoxListener,
                       public IxSkinButtonListener {
  DECLARE_DYNAMIC(CxSkinComboBox)
 public:
  // The drop button's element id.
  static constexpr int kDropButtonId = 100;

  CxSkinComboBox();
  ~CxSkinComboBox() override;

  // IxSkinComboBox.
  int GetCount() override;
  int GetCurSel() override;
  int SetCurSel(int index, int redraw) override;
  void ResetContent() override;
  int AddString(const std::u16string& text) override;
  int DeleteString(int index) override;
  int SetItemName(int index, const std::u16string& name) override;
  std::u16string GetItemName(int index) override;
  INT_PTR GetItemData(int index) override;
  int SetItemData(int index, INT_PTR data) override;
  void GetItemText(int index, std::u16string& out) override;
  void SetLabelBkImage(const std::u16string& path) override;
  void SetLabelBackColor(Gdiplus::ARGB color) override { m_backgroundColor = color; }
  void SetLabelTextColor(Gdiplus::ARGB color) override { m_foregroundColor = color; }
  void SetLabelRect(int left, int top, int width, int height) override;
  void SetLabelLeft(int left) override;
  void SetLabelTop(int top) override;
  void SetLabelWidth(int width) override;
  void SetLabelHeight(int height) override;
  void SetDropButtonRect(const RECT& rect) override;
  void SetDropButtonLeft(int left) override;
  void SetDropButtonTop(int top) override;
  void SetDropButtonWidth(int width) override;
  void SetDropButtonHeight(int height) override;
  void SetDropButtonNormalImage(const std::u16string& path) override;
  void SetDropButtonSelectedImage(const std::u16string& path) override;
  void SetDropButtonOverImage(const std::u16string& path) override;
  void SetDropButtonDisableImage(const std::u16string& path) override;
  void SetDropListWidth(int width) override { m_dropListWidth = width; }
  void SetDropListDynamicWidth(int dynamic) override { m_dynamicWidth = dynamic; }
  void SetDropListHeight(int height) override { m_dropListMaxHeight = height; }
  void SetItemHeight(int height) override;
  void SetDropListBkImage(const std::u16string& path) override;
  void SetDropListBottomHeight(int height) override;
  void SetItemImage(int state, const std::u16string& path) override;
  void SetDropListMargin(int left, int top, int right, int bottom) override;
  void SetItemBackColor(int state, Gdiplus::ARGB color) override;
  void SetItemTextColor(int state, Gdiplus::ARGB color) override;
  void SetItemFontName(int state, const std::u16string& family) override;
  void SetItemFontWeight(int state, int style) override;
  void SetItemFontHeight(int state, int height) override;
  void SetScrollBkImage(const std::u16string& path) override;
  void SetScrollThumbImage(const std::u16string& path) override;
  void SetScrollButtonImage(const std::u16string& path, int top, int state) override;

  // The list's report when it hides (empty name): an index, -1 (no choice) or -2
  // (closed by a key).
  int OnComboBoxSelect(const std::u16string&, int index) override { return OnDropListClosed(index); }
  // The drop button's reports.
  int OnButtonClick(const std::u16string&) override { return OnDropButtonClick(); }
  int OnButtonRightClick(const std::u16string&) override;
  int OnButtonDoubleClick(const std::u16string&) override;
  int OnButtonMouseEnter(const std::u16string&) override { return 0; }

  // Skin object: creates the element, its drop button (id 100) and finds the listener.
  using CxSkinCtrl::Create;
  BOOL Create() override;

  // Element operations.
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  void OnRButtonUp(UINT flags, POINT point) override;

  // A suppressed open is only cleared; otherwise the list is toggled. Answers 1.
  int OnDropButtonClick();
  void ToggleDropList();
  int OnDropListClosed(int index);

  // Reads, for the markup and for tests.
  CxSkinDropList* GetDropList() const { return m_dropList; }
  CxSkinButton* GetDropButton() const;
  IxSkinComboBoxListener* GetComboListener() const { return m_listener; }
  const std::u16string& GetLabelText() const { return m_labelText; }
  RECT GetLabelRect() const { return m_labelRect; }
  RECT GetDropButtonRect() const { return m_dropButtonRect; }
  SkinBitmap* GetLabelBackground() const { return m_labelBackground; }
  int GetDropListWidth() const { return m_dropListWidth; }
  int GetDropListHeight() const { return m_dropListMaxHeight; }
  int GetDropListDynamicWidth() const { return m_dynamicWidth; }
  int IsOpenSuppressed() const { return m_suppressNextOpen; }
  const std::u16string& GetDropButtonNormalPath() const { return m_normalPath; }
  const std::u16string& GetDropButtonSelectedPath() const { return m_selectedPath; }
  const std::u16string& GetDropButtonOverPath() const { return m_overPath; }

 private:
  class DropButton;

  // The combo box's rectangle on the screen (null host: in root coordinates).
  RECT ScreenRect();
  // The drop button back to its normal images, its check state off with a redraw.
  void RestoreDropButton();
  void LabelChanged(BOOL redraw);

  IxSkinComboBoxListener* m_listener = nullptr;
  SkinBitmap* m_labelBackground = nullptr;
  RECT m_labelRect{0, 0, 0, 0};
  RECT m_dropButtonRect{0, 0, 0, 0};
  int m_dropListWidth = 0;
  int m_dropListMaxHeight = 0;
  int m_dynamicWidth = 1;
  std::u16string m_labelText;
  CxSkinDropList* m_dropList = nullptr;
  std::u16string m_normalPath, m_selectedPath, m_overPath;
  DropButton* m_dropButton = nullptr;
  // The button joins the element tree at Create; before that the combo box owns it.
  bool m_dropButtonJoined = false;
  // Whether the markup set the items' font face or size (else they take the box's).
  bool m_itemFontNamed = false, m_itemFontSized = false;
  int m_suppressNextOpen = 0;
  // The generic family that stands in for a label family that cannot be made.
  Gdiplus::GpFontFamily* m_fallbackFamily = nullptr;
};
