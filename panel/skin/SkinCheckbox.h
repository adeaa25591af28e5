// The skinned check box: a button whose power state is its checked state. The power
// images are the checked look, the normal, over, down and disabled images the
// unchecked look; the interface below names them by check state. A release inside
// flips the state (redrawn) before the button's release handling, so the listener's
// OnButtonClick sees the new state; the state change itself is never reported.
// User-interface thread only.
#pragma once

#include <string>

#include "SkinButton.h"

class IxSkinCheckbox {
 public:
  virtual ~IxSkinCheckbox() = default;
  // Each loads its path into the button image it names, with that setter's rules and
  // messages (see SkinButton.h).
  virtual void SetUncheckNormalImage(const std::u16string& path) = 0;
  virtual void SetUncheckDownImage(const std::u16string& path) = 0;
  virtual void SetUncheckOverImage(const std::u16string& path) = 0;
  virtual void SetUncheckDisableImage(const std::u16string& path) = 0;
  virtual void SetCheckNormalImage(const std::u16string& path) = 0;
  virtual void SetCheckDownImage(const std::u16string& path) = 0;
  virtual void SetCheckOverImage(const std::u16string& path) = 0;
  virtual void SetCheckDisableImage(const std::u16string& path) = 0;
};

class CxSkinCheckbox : public CxSkinButton, public IxSkinCheckbox {
  DECLARE_DYNAMIC(CxSkinCheckbox)
 public:
  CxSkinCheckbox() = default;

  void SetUncheckNormalImage(const std::u16string& path) override { SetNormalSkin(path); }
  void SetUncheckDownImage(const std::u16string& path) override { SetDownImage(path); }
  void SetUncheckOverImage(const std::u16string& path) override { SetOverImage(path); }
  void SetUncheckDisableImage(const std::u16string& path) override { SetDisableImage(path); }
  void SetCheckNormalImage(const std::u16string& path) override { SetPowerImage(path); }
  void SetCheckDownImage(const std::u16string& path) override { SetPowerSkin(u"", path, u"", u""); }
  void SetCheckOverImage(const std::u16string& path) override { SetPowerOverImage(path); }
  void SetCheckDisableImage(const std::u16string& path) override { SetPowerSkin(u"", u"", u"", path); }

  void OnLButtonUp(UINT flags, POINT point) override;
};
