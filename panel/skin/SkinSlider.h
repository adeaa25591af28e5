// The skinned slider and progress bar: a bar image, an optional fill image that
// grows with the value, and a thumb with four state images (normal, mouse over,
// pressed, disabled). The user drags the thumb, presses on the bar (one step toward
// the point at once, then repeated while the button is held) or uses the arrow keys;
// every change the user makes is reported to the listener, never a change made
// through the interface.
//
// Units: the markup, SetPos, the listener and the value tip speak the external unit;
// minimum, maximum, position, small change and ticks are held in internal units, the
// external ones times the decimal scale (1, 10, 100 ... from the decimals of the
// markup's step). The scale is applied to minimum, maximum and position once, at
// Create, so the order of the setters before it does not matter.
//
// Ranges: a maximum at or below the minimum (the plain setters do not check) leaves
// the thumb at the minimum's end of the track and draws no fill; presses, drags and
// page steps then do nothing. A drag never reports a value outside the range.
//
// Threads: everything runs on the host window's thread except the page-repeat timer's
// callback, which only reads the mouse button and posts kSliderPageMessage (the
// slider as wParam) to the host; the host looks the slider up before it hands the
// message back, and the step runs here. The repeat's timer id and state are shared
// with that callback under one lock; the destructor stops the repeat and waits for a
// running callback, so none ever reads a slider that is gone.
#pragma once

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "SkinCtrl.h"

class CIntelliTip;
class IxSkinSliderListener;
class SkinBitmap;

// The private element message of the page repeat.
constexpr UINT kSliderPageMessage = 0x7E9;

class IxSkinSlider {
 public:
  virtual ~IxSkinSlider() = default;
  // 1 horizontal (the value grows to the right), 0 vertical (it grows upward).
  virtual void SetOrientation(int orientation) = 0;
  // 0 slider, 1 progress bar (no thumb, no input).
  virtual void SetType(int type) = 0;
  // The image setters throw CxSkinControlsException* when a file cannot be loaded
  // (the old image is gone by then); an empty path changes nothing.
  virtual void SetBarImage(const std::u16string& path) = 0;
  virtual void SetBarColorImage(const std::u16string& path) = 0;
  virtual void SetBarDisableImage(const std::u16string& path) = 0;
  virtual void SetThumbImage(const std::u16string& path) = 0;
  virtual void SetThumbOverImage(const std::u16string& path) = 0;
  virtual void SetThumbDownImage(const std::u16string& path) = 0;
  virtual void SetThumbDisableImage(const std::u16string& path) = 0;
  virtual int IsEnabled() = 0;
  virtual void SetEnabled(int enabled) = 0;
  // Throws CxSkinControlsException* for max <= min and stores nothing.
  virtual void SetRange(int minimum, int maximum) = 0;
  virtual void SetMaximum(int maximum) = 0;
  virtual void SetMinimum(int minimum) = 0;
  // `value` in external units; 1 when stored, 0 while the thumb is dragged or when
  // the value is the current one.
  virtual int SetPos(float value, int redraw) = 0;
  virtual int GetMaximum() = 0;
  virtual int GetMinimum() = 0;
  // Internal units.
  virtual float GetPos() = 0;
  virtual int GetSmallChange() = 0;
  virtual void SetSmallChange(int step) = 0;
  // Appends the values to the ticks (earlier ticks stay).
  virtual void SetTicks(std::vector<int> ticks) = 0;
  virtual void SetTooltipShow(int show) = 0;
};

class CxSkinSlider : public CxSkinCtrl, public IxSkinSlider {
  DECLARE_DYNAMIC(CxSkinSlider)
 public:
  CxSkinSlider();
  ~CxSkinSlider() override;

  // IxSkinSlider.
  void SetOrientation(int orientation) override { m_orientation = orientation; }
  void SetType(int type) override;
  void SetBarImage(const std::u16string& path) override { SetSkinImage(m_barImage, path); }
  void SetBarColorImage(const std::u16string& path) override { SetSkinImage(m_fillImage, path); }
  void SetBarDisableImage(const std::u16string& path) override { SetSkinImage(m_disabledBarImage, path); }
  void SetThumbImage(const std::u16string& path) override { SetSkinImage(m_thumbImages[0], path); }
  void SetThumbOverImage(const std::u16string& path) override { SetSkinImage(m_thumbImages[1], path); }
  void SetThumbDownImage(const std::u16string& path) override { SetSkinImage(m_thumbImages[2], path); }
  void SetThumbDisableImage(const std::u16string& path) override { SetSkinImage(m_thumbImages[3], path); }
  int IsEnabled() override { return CLayerWnd::IsEnabled(1); }
  void SetEnabled(int enabled) override;
  void SetRange(int minimum, int maximum) override;
  // A new end moves the thumb to where the kept position now stands on the track (a
  // position set before the range would otherwise stay drawn where the old range put
  // it, and setting the same position again changes nothing).
  void SetMaximum(int maximum) override {
    m_maximum = maximum;
    KeepPositionInRange();
  }
  void SetMinimum(int minimum) override {
    m_minimum = minimum;
    KeepPositionInRange();
  }
  int SetPos(float value, int redraw) override;
  int GetMaximum() override { return m_maximum; }
  int GetMinimum() override { return m_minimum; }
  float GetPos() override { return m_position; }
  int GetSmallChange() override { return m_smallChange; }
  void SetSmallChange(int step) override { m_smallChange = step; }
  void SetTicks(std::vector<int> ticks) override;
  void SetTooltipShow(int show) override;

  // The element's names stay reachable beside the interface's.
  using CLayerWnd::IsEnabled;
  using CxSkinCtrl::SetEnabled;

  // Skin object: creates the element, applies the decimal scale, lays out and places
  // the thumb. Throws CxSkinControlsException* without a usable bar image, or for a
  // slider without a usable thumb image.
  BOOL Create() override;

  // Element operations.
  void DestroyChildren() override;
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  void OnLButtonDblClk(UINT flags, POINT point) override;
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam) override;
  BOOL OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  LRESULT OnSkinMessage(UINT message, LPARAM lParam, int reserved) override;

  // Internal units per external unit: below 10 it is 1; 10, 100 ... also make the
  // value tip's format ("%.1f", "%.2f" ...).
  void SetDecimalScale(unsigned scale);
  unsigned GetDecimalScale() const { return m_decimalScale; }
  // The position field as the markup writes it before Create (external units).
  // A value that is not a finite number is refused (the field keeps its value).
  void SetPositionField(float value) {
    if (std::isfinite(value)) m_position = value;
  }
  // Replaces the listener found at Create (the drop list listens to its own scroll bar).
  void SetListener(IxSkinSliderListener* listener) { m_listener = listener; }

  // Reads, for the drop list and for tests.
  int GetOrientation() const { return m_orientation; }
  int GetType() const { return m_type; }
  const std::vector<int>& GetTicks() const { return m_ticks; }
  RECT GetThumbRect() const { return m_thumbRect; }
  RECT GetTrackRect() const { return m_trackRect; }
  RECT GetBarRect() const { return m_barRect; }
  int GetThumbState() const { return m_thumbState; }
  BOOL IsDragging() const { return m_dragging; }
  int IsPageRepeating();
  CIntelliTip* GetValueTip() const { return m_valueTip; }
  std::u16string GetValueTipText();

 private:
  void SetSkinImage(SkinBitmap*& field, const std::u16string& path);
  void SetMap();
  int SetPositionValue(float value, BOOL redraw);
  void PlaceThumb();
  // After an end changed: the kept position held within the range (when it is one)
  // and the thumb placed for it.
  void KeepPositionInRange();
  void DrawSlider(CDC* dc);
  void DragTo(POINT point);
  bool SnapDragValue(float* candidate);
  bool IsOnTick(float value) const;
  int StepValue(int up);
  int PageTowards(POINT point);
  int StopPaging();
  void StartPageRepeat();
  void StopPageRepeat();
  void NotifyListener(int final);
  void ShowValueTip();
  void HideValueTip();
  void DestroyValueTip();
  int TrackLength() const;
  // maximum - minimum without overflow.
  long long Span() const;
  static void CALLBACK PageRepeatProc(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

  int m_orientation = 1;
  int m_type = 0;
  float m_position = -10000.0f;
  int m_maximum = 100;
  int m_minimum = 0;
  int m_smallChange = 0;
  CIntelliTip* m_valueTip = nullptr;
  int m_valueTipEnabled = 0;
  BOOL m_dragging = 0;
  int m_grabX = 0, m_grabY = 0;
  int m_positionSet = 0;
  RECT m_thumbRect{0, 0, 0, 0};
  RECT m_trackRect{0, 0, 0, 0};
  RECT m_barRect{0, 0, 0, 0};
  SkinBitmap* m_barImage = nullptr;
  SkinBitmap* m_fillImage = nullptr;
  SkinBitmap* m_disabledBarImage = nullptr;
  SkinBitmap* m_thumbImages[4] = {nullptr, nullptr, nullptr, nullptr};
  int m_thumbVisible = 1;
  int m_interactive = 1;
  int m_thumbState = 0;
  POINT m_pagingPoint{0, 0};
  POINT m_lastTipPoint{-1, -1};
  IxSkinSliderListener* m_listener = nullptr;
  std::vector<int> m_ticks;
  unsigned m_decimalScale = 1;
  std::u16string m_tipFormat;
  // Shared with the timer's callback under the repeat lock.
  UINT m_repeatTimer = 0;
  int m_repeatState = 0;
  HWND m_repeatHost = nullptr;
  int m_pageDirection = 1;
};
