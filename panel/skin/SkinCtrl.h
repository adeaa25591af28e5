// The base of every skin control: an element of the tree (CLayerWnd) joined with a
// skin object, implementing the control interface through which the markup readers
// set the common attributes and the handlers read and change controls.
//
// Layout box and transform: the markup gives the layout box (left, top, width,
// height). UpdateTransform centres a box of the layout size on the element's current
// rectangle and, while the control is transformed (rotation above 0, a scale or shear
// away from the identity, or a transform published by a running animation), makes the
// element's rectangle the bounding box of that box turned about the pivot (origin X
// and Y as fractions of the size). Hit tests and invalidation use that bounding box;
// painting places the control's origin at the untransformed layout box and
// ApplyWorldTransform turns the drawing about the pivot.
//
// Setters never redraw unless a redraw argument says so. Deleting any control clears
// the dialog's focus and capture elements, whoever holds them (the focus holder is
// told through OnKillFocus). User-interface thread only; the default font face and
// the shared arrow cursor are process-wide values set by the first control built.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <climits>
#include <string>

#include "LayerWnd.h"
#include "SkinObject.h"

class IxSkinCtrl {
 public:
  virtual ~IxSkinCtrl() = default;
  virtual BOOL Create(const RECT& rect, CLayerWnd* parent, int id) = 0;
  virtual void Paint(CDC* dc, const RECT* clip) = 0;
  virtual BOOL CaptureBackground(CDC* dc) = 0;
  virtual BOOL IsContainer() = 0;
  virtual void Redraw(BOOL full) = 0;
  virtual void UpdateLayout() = 0;
  virtual void SetRotateAngle(double degrees, BOOL redraw) = 0;
  virtual void SetScale(double x, double y, BOOL redraw) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual std::u16string GetName() = 0;
  virtual void SetLeft(int left) = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual void SetBackgroundColor(Gdiplus::ARGB color) = 0;
  virtual void SetForegroundColor(Gdiplus::ARGB color) = 0;
  virtual void SetDisableForegroundColor(Gdiplus::ARGB color) = 0;
  // Throws CxSkinControlsException* for a size above 200 or below 0.
  virtual void SetFontSize(int size) = 0;
  virtual void SetFontStyle(int style) = 0;
  virtual void SetFontFamily(const std::u16string& family) = 0;
  virtual void SetTag(const std::u16string& tag) = 0;
  virtual std::u16string GetTag() = 0;
  virtual void SetToolTip(std::u16string text) = 0;
  virtual void SetTransparency(int percent) = 0;
  virtual void SetTextHorizontalAlignment(int alignment) = 0;
  virtual void SetTextVerticalAlignment(int alignment) = 0;
  virtual void SetScaleX(double x) = 0;
  virtual void SetScaleY(double y) = 0;
  // `name` is a cursor resource id (MAKEINTRESOURCE); `system` picks the system's
  // cursors rather than the program's.
  virtual void SetCursor(LPCWSTR name, BOOL system) = 0;
  virtual void SetFreeze(int freeze) = 0;
  virtual void SetEnabled(BOOL enabled, BOOL redraw) = 0;
  virtual void SetClipAngle(int angle, BOOL redraw) = 0;
};

// The face name "MS Shell Dlg 2" stands for in the registry's font substitutes, or
// "Tahoma" when it cannot be read.
std::u16string ReadDefaultFontFace();

class CxSkinCtrl : public CLayerWnd, public CxSkinObject, public virtual IxSkinCtrl {
  DECLARE_DYNAMIC(CxSkinCtrl)
 public:
  CxSkinCtrl();
  ~CxSkinCtrl() override;

  // Element operations.
  BOOL Create(const RECT& rect, CLayerWnd* parent, int id) override;
  void Paint(CDC* dc, const RECT* clip) override;
  void GetLayoutRect(LPRECT rect) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnRButtonDown(UINT flags, POINT point) override;
  BOOL HitTest(POINT point, int flag) override;
  BOOL IsContainer() override;

  // Skin-object operations: Create builds the element from the layout box.
  BOOL Create() override;
  std::u16string GetTypeName() override { return u"control"; }
  void SetId(int id) override { m_controlId = id; }
  void SetParent(IxSkinObject* parent) override;

  // Appended virtual operations.
  void Redraw(BOOL full) override;
  virtual CxSkinCtrl* Clone();
  virtual void CopyTo(CxSkinCtrl* target);
  virtual void OnPrePaint(CDC* dc, const RECT* clip);
  virtual void ApplyCursor(BOOL on);

  // The control interface.
  BOOL CaptureBackground(CDC* dc) override;
  void UpdateLayout() override;
  void SetRotateAngle(double degrees, BOOL redraw) override;
  void SetScale(double x, double y, BOOL redraw) override;
  void SetName(const std::u16string& name) override { m_name = name; }
  std::u16string GetName() override { return m_name; }
  // The name without a copy, for lookups that compare it at every node of a tree.
  const std::u16string& Name() const { return m_name; }
  void SetLeft(int left) override { m_left = left; }
  void SetTop(int top) override { m_top = top; }
  void SetWidth(int width) override { m_width = width; }
  void SetHeight(int height) override { m_height = height; }
  void SetText(const std::u16string& text) override { m_text = text; }
  void SetBackgroundColor(Gdiplus::ARGB color) override {
    m_backgroundColor = color;
    m_hasBackground = 1;
  }
  void SetForegroundColor(Gdiplus::ARGB color) override { m_foregroundColor = color; }
  void SetDisableForegroundColor(Gdiplus::ARGB color) override { m_disabledForegroundColor = color; }
  void SetFontSize(int size) override;
  void SetFontStyle(int style) override { m_fontStyle = style; }
  void SetFontFamily(const std::u16string& family) override { m_fontFamily = family; }
  void SetTag(const std::u16string& tag) override { m_tag = tag; }
  std::u16string GetTag() override { return m_tag; }
  void SetToolTip(std::u16string text) override { m_toolTip = std::move(text); }
  void SetTransparency(int percent) override { m_transparency = percent; }
  void SetTextHorizontalAlignment(int alignment) override { m_textHAlign = alignment; }
  void SetTextVerticalAlignment(int alignment) override { m_textVAlign = alignment; }
  void SetScaleX(double x) override { m_scaleX = x; }
  void SetScaleY(double y) override { m_scaleY = y; }
  void SetCursor(LPCWSTR name, BOOL system) override;
  void SetFreeze(int freeze) override { m_freeze = freeze; }
  void SetEnabled(BOOL enabled, BOOL redraw) override;
  void SetClipAngle(int angle, BOOL redraw) override;

  // Further operations.
  void MeasureText(SIZE* size);
  void FitToText();
  void UpdateTransform(BOOL redraw);
  BOOL IsTransformed();
  void ApplyWorldTransform(Gdiplus::Graphics* graphics);
  void ResetWorldTransform(Gdiplus::Graphics* graphics);
  void UpdateToolTipText(const std::u16string& text);

  // Plain stores of the markup's transform attributes (no layout update).
  void SetSkew(double x, double y) { m_skewX = x, m_skewY = y; }
  void SetTransformOrigin(double x, double y) { m_originX = x, m_originY = y; }
  void SetToolTipKey(const std::u16string& key) { m_toolTipKey = key; }
  void SetAutoSize(int autoSize) { m_autoSize = autoSize; }
  void SetRetranslate(int retranslate) { m_retranslate = retranslate; }
  void ClearBackground() { m_hasBackground = 0; }

  // Reads.
  int GetControlId() const { return m_controlId; }
  // The markup's position and size, which it reads as any 32-bit values: the far edges
  // stop at the ends of an int instead of wrapping.
  RECT GetLayoutBox() const {
    return RECT{m_left, m_top, EdgeAfter(m_left, m_width), EdgeAfter(m_top, m_height)};
  }
  double GetRotateAngle() const { return m_rotateAngle; }
  double GetScaleX() const { return m_scaleX; }
  double GetScaleY() const { return m_scaleY; }
  double GetSkewX() const { return m_skewX; }
  double GetSkewY() const { return m_skewY; }
  Gdiplus::PointF GetPivot() const { return m_pivot; }
  Gdiplus::Matrix* GetTransformMatrix() const { return m_transform; }
  Gdiplus::GraphicsPath* GetClipPath() const { return m_clipPath; }
  int GetClipAngle() const { return m_clipAngle; }
  HCURSOR GetCursorHandle() const { return m_cursor; }
  BOOL IsCursorShown() const { return m_cursorShown; }
  const std::u16string& GetText() const { return m_text; }
  const std::u16string& GetToolTip() const { return m_toolTip; }
  const std::u16string& GetToolTipKey() const { return m_toolTipKey; }
  int GetTransparency() const { return m_transparency; }
  double GetFontSize() const { return m_fontSize; }
  const std::u16string& GetFontFamily() const { return m_fontFamily; }
  int GetFontStyle() const { return m_fontStyle; }
  Gdiplus::ARGB GetForegroundColor() const { return m_foregroundColor; }
  Gdiplus::ARGB GetBackgroundColor() const { return m_backgroundColor; }
  int HasBackground() const { return m_hasBackground; }
  int GetTextHorizontalAlignment() const { return m_textHAlign; }
  int GetTextVerticalAlignment() const { return m_textVAlign; }
  int GetFreeze() const { return m_freeze; }
  int GetAutoSize() const { return m_autoSize; }
  int GetRetranslate() const { return m_retranslate; }
  CDC* GetBackgroundCapture() const { return m_captureDC; }

  // The process-wide shared arrow and default face (set by the first control built).
  static HCURSOR SharedArrow();
  static const std::u16string& DefaultFontFace();

 protected:
  void ReleaseBackgroundCapture();
  // start + length, held to the range of an int.
  static LONG EdgeAfter(int start, int length) {
    const long long edge = static_cast<long long>(start) + length;
    return static_cast<LONG>(edge > INT_MAX ? INT_MAX : edge < INT_MIN ? INT_MIN : edge);
  }

  int m_controlId = 1;
  std::u16string m_name;
  int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  Gdiplus::Matrix* m_transform = nullptr;
  double m_rotateAngle = 0;
  double m_scaleX = 1.0, m_scaleY = 1.0;
  double m_skewX = 0, m_skewY = 0;
  double m_originX = 0.5, m_originY = 0.5;
  Gdiplus::PointF m_pivot{0, 0};
  int m_transparency = 0;
  Gdiplus::GraphicsPath* m_clipPath = nullptr;
  int m_clipAngle = 361;
  HCURSOR m_cursor = nullptr;
  BOOL m_cursorShown = 0;
  std::u16string m_toolTip;
  std::u16string m_toolTipKey;
  std::u16string m_tag;
  std::u16string m_text;
  SIZE m_measuredText{0, 0};
  int m_autoSize = 0;
  int m_freeze = 0;
  int m_hasBackground = 0;
  Gdiplus::ARGB m_backgroundColor = 0xFF000000;
  Gdiplus::ARGB m_foregroundColor = 0xFFD3D3D3;
  Gdiplus::ARGB m_disabledForegroundColor = 0xFF808080;
  double m_fontSize = 10.0;
  std::u16string m_fontFamily;
  int m_fontStyle = 0;
  int m_textHAlign = 1;
  int m_textVAlign = 1;
  CDC* m_captureDC = nullptr;
  CBitmap* m_captureBitmap = nullptr;
  HGDIOBJ m_capturePrevious = nullptr;
  int m_retranslate = 1;
};
