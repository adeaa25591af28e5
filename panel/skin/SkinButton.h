// The skinned push button: a state image chosen from the button's state, an optional
// small content image beside or over it, and its text; it reports clicks, right
// clicks, double clicks and mouse entry to the button face of the nearest bound
// handler (found once, at Create). It is also the base of the check box, the radio
// button and the repeat button, which reuse its images, drawing and click rule.
//
// Images. The button owns twelve bitmaps. The state image is the normal image (the
// power image while the power state is on and one is set), replaced by the over
// image (power over while on) when hovered and enabled, or by the disabled image
// (power disabled while on) when disabled; a disabled button without its disabled
// image draws the base image dimmed to 40 %. Whenever the normal image is the one
// chosen and a down image is set, the down image is drawn in its place, so a button
// with a down image shows it at rest too. The content down and power down images
// are kept but never drawn. The content setters, SetPowerImage, SetPowerOverImage
// and each path of SetPowerSkin ignore an empty path; SetNormalSkin, SetOverImage,
// SetDisableImage and SetDownImage drop their image first, so an empty path removes
// it. A path that cannot be loaded leaves the image empty and throws
// CxSkinControlsException* naming the setter and the path. No setter redraws.
//
// Clicks. A press makes the button the dialog's focus and capture element; the
// release fires OnButtonClick when it lands inside the button, the button and its
// ancestors are enabled, a listener is set and the click is armed (the repeat button
// disarms it once it has repeated; the release then re-arms it instead). Mouse entry
// is reported once per entry: the name reported is remembered until a leave that
// finds the button hovered or pressed.
//
// A state set through the interface (SetPowerState, SetCheck) never notifies.
// User-interface thread only, except FireClick, which the repeat button calls from
// its own tick handling on that same thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "SkinCtrl.h"

class IxSkinButtonListener;
class SkinBitmap;

class IxSkinButton {
 public:
  virtual ~IxSkinButton() = default;
  // Loads each non-empty path: power, power down, power over, power disabled, in that
  // order; a failure stops after the images already loaded.
  virtual void SetPowerSkin(const std::u16string& power, const std::u16string& powerDown,
                            const std::u16string& powerOver, const std::u16string& powerDisabled) = 0;
  virtual void SetContentSkin(const std::u16string& path) = 0;
  virtual void SetContentDownSkin(const std::u16string& path) = 0;
  virtual void SetContentOverSkin(const std::u16string& path) = 0;
  virtual void SetContentDisableSkin(const std::u16string& path) = 0;
  virtual void SetNormalSkin(const std::u16string& path) = 0;
  virtual void SetOverImage(const std::u16string& path) = 0;
  virtual void SetDisableImage(const std::u16string& path) = 0;
  virtual void SetDownImage(const std::u16string& path) = 0;
  virtual void SetPowerImage(const std::u16string& path) = 0;
  virtual void SetPowerOverImage(const std::u16string& path) = 0;
  // Draw state images with unstretched 15-pixel ends.
  virtual void SetThreePartStretch(int threePart) = 0;
  virtual int GetCheck() = 0;
  virtual void SetCheck(int value, int redraw) = 0;
  virtual int GetPowerState() = 0;
  // Stores the state when it changes; redraws when asked; swaps the dialog's tooltip
  // text between the tooltip and the checked tooltip when both are set.
  virtual void SetPowerState(int value, int redraw) = 0;
  // 1 left, 0 or 2 centred; anything else throws CxSkinControlsException* and keeps
  // the previous alignment.
  virtual void SetContentImageAlign(int align) = 0;
  // The tooltip while the power state is on (stored only).
  virtual void SetCheckedToolTip(const std::u16string& text) = 0;
};

class CxSkinButton : public CxSkinCtrl, public IxSkinButton {
  DECLARE_DYNAMIC(CxSkinButton)
 public:
  CxSkinButton();
  ~CxSkinButton() override;

  // IxSkinButton.
  void SetPowerSkin(const std::u16string& power, const std::u16string& powerDown, const std::u16string& powerOver,
                    const std::u16string& powerDisabled) override;
  void SetContentSkin(const std::u16string& path) override;
  void SetContentDownSkin(const std::u16string& path) override;
  void SetContentOverSkin(const std::u16string& path) override;
  void SetContentDisableSkin(const std::u16string& path) override;
  void SetNormalSkin(const std::u16string& path) override;
  void SetOverImage(const std::u16string& path) override;
  void SetDisableImage(const std::u16string& path) override;
  void SetDownImage(const std::u16string& path) override;
  void SetPowerImage(const std::u16string& path) override;
  void SetPowerOverImage(const std::u16string& path) override;
  void SetThreePartStretch(int threePart) override { m_threePartStretch = threePart; }
  int GetCheck() override { return GetPowerState(); }
  void SetCheck(int value, int redraw) override { SetPowerState(value, redraw); }
  int GetPowerState() override { return m_powerState; }
  void SetPowerState(int value, int redraw) override;
  // Also redraws the captions that name the button (they look greyed with it).
  void SetEnabled(BOOL enabled, BOOL redraw) override;
  void SetContentImageAlign(int align) override;
  void SetCheckedToolTip(const std::u16string& text) override { m_checkedToolTip = text; }

  // Skin object: sizes the button from its normal image and text when the markup
  // left a side at 0, creates it in its parent, finds the listener, lays it out.
  using CxSkinCtrl::Create;
  BOOL Create() override;

  // Element operations.
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  void OnLButtonDblClk(UINT flags, POINT point) override;
  void OnRButtonUp(UINT flags, POINT point) override;
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam) override;

  // Reports a click when the button (with its ancestors) is enabled and has a listener.
  void FireClick();
  // The normal image's size, (0, 0) without one.
  SIZE GetNormalImageSize();

  // Reads for the families built on the button and for tests.
  IxSkinButtonListener* GetButtonListener() const { return m_listener; }
  int IsClickArmed() const { return m_clickArmed; }
  // A disarmed button swallows the next release of the mouse button and arms itself.
  void SetClickArmed(int armed) { m_clickArmed = armed; }
  bool IsHovering() const { return m_hovering; }
  bool IsPressed() const { return m_pressed; }
  int GetContentImageAlign() const { return m_contentAlign; }
  int GetThreePartStretch() const { return m_threePartStretch; }
  const std::u16string& GetCheckedToolTip() const { return m_checkedToolTip; }
  SkinBitmap* GetNormalImage() const { return m_normalImage; }
  SkinBitmap* GetDownImage() const { return m_downImage; }
  SkinBitmap* GetOverImage() const { return m_overImage; }
  SkinBitmap* GetDisabledImage() const { return m_disabledImage; }
  SkinBitmap* GetPowerImage() const { return m_powerImage; }
  SkinBitmap* GetPowerDownImage() const { return m_powerDownImage; }
  SkinBitmap* GetPowerOverImage() const { return m_powerOverImage; }
  SkinBitmap* GetPowerDisabledImage() const { return m_powerDisabledImage; }
  SkinBitmap* GetContentImage() const { return m_contentImage; }
  SkinBitmap* GetContentDownImage() const { return m_contentDownImage; }
  SkinBitmap* GetContentOverImage() const { return m_contentOverImage; }
  SkinBitmap* GetContentDisabledImage() const { return m_contentDisabledImage; }

 protected:
  // Inside means the point, in the button's coordinates, lies in its client area.
  BOOL IsInside(POINT point);
  // Puts the bitmap at `path` into `slot`, deleting what was there; null and a throw
  // of `message` (with the path) when it cannot be loaded.
  static void LoadImageInto(SkinBitmap*& slot, const std::u16string& path, LPCWSTR message);

  bool m_hovering = false;
  bool m_pressed = false;
  std::u16string m_hoverName;
  SkinBitmap* m_contentImage = nullptr;
  SkinBitmap* m_contentDownImage = nullptr;
  SkinBitmap* m_contentOverImage = nullptr;
  SkinBitmap* m_contentDisabledImage = nullptr;
  SkinBitmap* m_normalImage = nullptr;
  SkinBitmap* m_downImage = nullptr;
  SkinBitmap* m_disabledImage = nullptr;
  SkinBitmap* m_overImage = nullptr;
  SkinBitmap* m_powerImage = nullptr;
  SkinBitmap* m_powerDownImage = nullptr;
  SkinBitmap* m_powerOverImage = nullptr;
  SkinBitmap* m_powerDisabledImage = nullptr;
  int m_contentAlign = 2;
  std::u16string m_checkedToolTip;
  int m_clickArmed = 1;
  int m_powerState = 0;
  int m_threePartStretch = 0;
  IxSkinButtonListener* m_listener = nullptr;
  // Expires with the button: a report whose listener deleted it returns at once.
  std::shared_ptr<const char> m_life = std::make_shared<const char>(0);
};
