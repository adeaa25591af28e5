// The container control: an optional background bitmap behind its children, the
// whole picture composed off-screen on top of what the parent drew, and two-axis
// scrolling of the children with a short step animation, driven by the wheel or by
// the interface.
//
// Scrolling: each direction has a shown and a target offset, a maximum (0 switches
// the direction off) and a page. The interface and the wheel move the target and then
// bring the children there (ScrollChildren): every step moves each child control by
// its share of the distance, the fractions gathered in an accumulator so that the
// steps add up exactly, and repaints the panel. The wheel goes to the children first,
// then scrolls vertically, then horizontally, and otherwise is left to the parent; a
// wheel scroll is reported to the nearest bound handler's panel listener.
// SetScrollPos takes its target unclamped; later page and wheel steps clamp it again.
//
// The panel owns its background bitmap; a new one replaces and frees the old one.
// User-interface thread only.
#pragma once

#include <windows.h>

#include <cstddef>

#include "SkinCtrl.h"

class SkinBitmap;

class IxSkinPanel {
 public:
  virtual ~IxSkinPanel() = default;
  // `vertical` is nonzero for y, 0 for x throughout.
  virtual BOOL SetBackgroundBitmap(SkinBitmap* bitmap) = 0;
  // A negative value stores 0; returns the stored value.
  virtual int SetScrollMax(int value, int vertical) = 0;
  virtual int GetScrollMax(int vertical) = 0;
  // Moves to `value` unclamped: in 20 steps when `smooth` is nonzero, else in one.
  virtual void SetScrollPos(int value, int vertical, int smooth) = 0;
  virtual int GetScrollPos(int vertical) = 0;
  // A negative value is ignored.
  virtual void SetPageSize(int value, int vertical) = 0;
  virtual int GetPageSize(int vertical) = 0;
  virtual void PageForward(int vertical) = 0;
  virtual void PageBackward(int vertical) = 0;
  // 0 none, 1 two-dimensional, 2 three-dimensional (read by the panel switch).
  virtual void SetAnimateStyle(int style) = 0;
  virtual int GetAnimateStyle() = 0;
};

class CxSkinPanel : public CxSkinCtrl, public IxSkinPanel {
  DECLARE_DYNAMIC(CxSkinPanel)
 public:
  CxSkinPanel();
  ~CxSkinPanel() override;

  using CxSkinCtrl::Create;
  // Creates the layer from the layout box, unless it exists already.
  BOOL Create() override;
  void Paint(CDC* dc, const RECT* clip) override;
  // Presses go straight to the children: an empty part of a panel takes neither the
  // focus nor the capture.
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnRButtonDown(UINT flags, POINT point) override;
  BOOL OnMouseWheel(UINT flags, short delta, POINT screenPoint) override;
  BOOL IsContainer() override { return 1; }
  // Only with a background bitmap, which is then drawn into the capture too.
  BOOL CaptureBackground(CDC* dc) override;

  BOOL SetBackgroundBitmap(SkinBitmap* bitmap) override;
  int SetScrollMax(int value, int vertical) override;
  int GetScrollMax(int vertical) override { return vertical ? m_maxY : m_maxX; }
  void SetScrollPos(int value, int vertical, int smooth) override;
  int GetScrollPos(int vertical) override { return vertical ? m_targetY : m_targetX; }
  void SetPageSize(int value, int vertical) override;
  int GetPageSize(int vertical) override { return vertical ? m_pageY : m_pageX; }
  void PageForward(int vertical) override;
  void PageBackward(int vertical) override;
  void SetAnimateStyle(int style) override { m_animateStyle = style; }
  int GetAnimateStyle() override { return m_animateStyle; }

  // Moves the target by `delta` within 0..maximum; nonzero when it changed. Does
  // nothing in a direction whose maximum is 0.
  BOOL ScrollBy(int vertical, int delta);
  // Brings the children from the shown to the target offset in `steps` steps.
  void ScrollChildren(int steps);
  // The background bitmap into (0, 0, width, height), with the world transform when
  // asked.
  // `area` (the panel's coordinates): only that part is drawn.
  void DrawBackground(CDC* dc, BOOL withTransform, const RECT* area = nullptr);

  SkinBitmap* GetBackgroundBitmap() const { return m_background; }
  int GetShownOffset(int vertical) const { return vertical ? m_shownY : m_shownX; }

 private:
  SkinBitmap* m_background = nullptr;
  int m_shownX = 0, m_shownY = 0;
  int m_targetX = 0, m_targetY = 0;
  int m_maxX = 0, m_maxY = 0;
  int m_pageX = 0, m_pageY = 0;
  int m_animateStyle = 0;
  // The bitmap the last paint composed in, taken again (cleared) by the next paint of
  // the same size: a fresh one for every paint costs its allocation and its pages.
  // A window keeps at most kKeptComposeBytesPerWindow of these between paints, over all
  // its panels (a skin of many full-window canvases would keep one each); a panel past
  // the budget composes in a bitmap made for the paint and freed after it.
  HBITMAP m_composeBitmap = nullptr;
  void* m_composeBits = nullptr;
  SIZE m_composeSize{0, 0};
  const void* m_composeWindow = nullptr;  // the window whose budget holds the bitmap
  void KeepOrFreeComposeBitmap();
  void ForgetComposeBitmap();
};

constexpr std::size_t kKeptComposeBytesPerWindow = 24u << 20;
// The bytes of compose bitmaps the panels of `rootLayer` keep between paints.
std::size_t KeptComposeBytes(const void* rootLayer);
