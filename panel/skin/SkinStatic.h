// The passive picture-and-text control of the markup's "Image" and "TextBlock": an
// image (or the background colour), up to four one-pixel border lines and a text,
// wrapped or on one line. Without a size from the markup it takes its image's size,
// or its text's, capped at 600 x 400.
//
// Pick mode turns a static into a screen colour picker: from a press on it to the
// release it holds the dialog's capture and reports, on every mouse move, the
// virtual-screen pixel under the cursor (other windows included) to its listener,
// then once that picking ended.
//
// A static never counts as a control under the point when the dialog decides between
// a control press and a window drag, so a press on a static that stands directly in
// the window drags the window. The static owns its image. User-interface thread only.
//
// A static can be the caption of a check box, radio button or switch beside it (the
// markup's "Target" names the button among the static's siblings): as the text of a
// Windows check box is part of the control, a click on the caption is a click on the
// control, while the control is shown and enabled, and the press is a control's press;
// while the control is greyed its caption is drawn greyed too.
#pragma once

#include <windows.h>

#include <string>

#include "SkinCtrl.h"

class CxSkinButton;
class IxSkinStaticListener;
class SkinBitmap;

// The GDI+ no-wrap flag: the text stays on one line.
constexpr int kStaticNoWrap = 4096;
// The largest size a static takes from its text.
constexpr int kStaticMaxTextWidth = 600;
constexpr int kStaticMaxTextHeight = 400;

class IxSkinStatic {
 public:
  virtual ~IxSkinStatic() = default;
  // Replaces the image; throws CxSkinControlsException* when the path (also an empty
  // one) cannot be loaded, leaving no image.
  virtual BOOL SetImage(const std::u16string& path) = 0;
  // 0 lets the text wrap; kStaticNoWrap keeps it on one line.
  virtual BOOL SetTextFormatFlags(int flags) = 0;
};

class CxSkinStatic : public CxSkinCtrl, public IxSkinStatic {
  DECLARE_DYNAMIC(CxSkinStatic)
 public:
  CxSkinStatic();
  ~CxSkinStatic() override;

  using CxSkinCtrl::Create;
  BOOL Create() override;
  void Paint(CDC* dc, const RECT* clip) override;
  // Never hit for the window-drag decision (flag 1), nor while frozen.
  BOOL HitTest(POINT point, int flag) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  // Ends a colour pick with its final report, as a release does.
  void OnCaptureLost() override;
  void SetText(const std::u16string& text) override;
  CxSkinCtrl* Clone() override;
  void CopyTo(CxSkinCtrl* target) override;

  BOOL SetImage(const std::u16string& path) override;
  BOOL SetTextFormatFlags(int flags) override {
    m_formatFlags = flags;
    return 1;
  }

  virtual void SetBorderColor(Gdiplus::ARGB color) { m_borderColor = color; }
  // "left,top,right,bottom" switches; anything but exactly four parts is ignored.
  virtual void SetBorderLine(const std::u16string& text);
  // Copies the background capture to (0, 0) of `dc`; 0 without one.
  virtual BOOL CopyBackgroundCapture(CDC* dc);

  void SetPickMode(int mode) { m_pickMode = mode; }
  // The name of the sibling button (a check box, radio button or switch) this static
  // is the caption of; empty for none.
  void SetCaptionTarget(const std::u16string& name) { m_captionTarget = name; }
  const std::u16string& GetCaptionTarget() const { return m_captionTarget; }
  int GetPickMode() const { return m_pickMode; }
  int IsPicking() const { return m_picking; }
  int GetTextFormatFlags() const { return m_formatFlags; }
  Gdiplus::ARGB GetBorderColor() const { return m_borderColor; }
  const std::u16string& GetBorderLine() const { return m_borderString; }
  // Left, top, right, bottom.
  RECT GetBorders() const { return RECT{m_borderLeft, m_borderTop, m_borderRight, m_borderBottom}; }
  SkinBitmap* GetImage() const { return m_image; }
  SIZE GetMeasuredTextSize() const { return m_measuredText; }

 private:
  void MeasureCapped();
  // The shown, enabled sibling button the caption belongs to, or null.
  CxSkinButton* CaptionTarget();
  // True when the caption's button is there and greyed.
  bool CaptionOfGreyedControl();

  SkinBitmap* m_image = nullptr;
  int m_formatFlags = kStaticNoWrap;
  Gdiplus::ARGB m_borderColor = 0xFFFFFFFF;
  std::u16string m_borderString;
  int m_borderLeft = 0, m_borderTop = 0, m_borderRight = 0, m_borderBottom = 0;
  int m_pickMode = 0;
  int m_picking = 0;
  std::u16string m_captionTarget;
  bool m_captionPressed = false;
  IxSkinStaticListener* m_listener = nullptr;
};
