// The automatic gain control of an input endpoint (any panel whose name contains
// "AGC"): the power button "BtnEnableAGC" toggles "AGCControl" on the current
// endpoint and the slider "AGC" sets it on from a whole position of 1 on. Neither
// gives a property-changed notice; a failed read counts as off. No start-up sync, no
// HID feature. User-interface thread only.
#pragma once

#include "BaseHandler.h"

class CAGCHandler : public CBaseHandler {
 public:
  CAGCHandler();
  ~CAGCHandler() override;

  void Refresh() override;
  int PollState() override;
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // 1 when the write succeeded.
  virtual int SetAgc(float position);
  // Writes 1 - GetAgc (the result not looked at); 1.
  virtual int ToggleAgc();
  // 1 when "AGCControl" reads nonzero, else 0 (a failed read too).
  virtual int GetAgc();
};
