// The environment (room effect) page of a playback endpoint: a power switch, three
// room sizes, an environment from the list "EffectList" (item k is environment k + 1)
// or from four shortcut buttons, written as "Enable_RFX_GFX", "RFX_ROOMSIZE" and
// "RFX_ENVIRONMENT" on the driver's current endpoint, each followed by the owner's
// property-changed notice (1 for the switch, 0 for the others). No HID push.
//
// The handler keeps no effect state: every display step reads the driver (with the
// update-cache flag), and a failed read counts as 0, which also disables every
// control but the switch. A refused switch write shows the switch as it was before
// the click; a refused room-size write puts the radio buttons back to the driver's
// size when that can be read.
//
// The endpoint classes only rename the handler (KaraokeEMEndpointHandlers.h).
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <string>

#include "BaseHandler.h"

class IEMHandler {
 public:
  virtual int ToggleEnable() = 0;             // 1
  virtual void SetEnvironment(int number) = 0;  // 1-based
  virtual void SetRoomSize(int size) = 0;      // 0 small, 1 medium, 2 large

 protected:
  ~IEMHandler() = default;
};

class CEMHandler : public CBaseHandler, public IEMHandler {
 public:
  CEMHandler();
  ~CEMHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;
  int IsControlVisible(const std::u16string&) override { return 1; }
  // 1 for the switch; for any other control the driver's switch, read afresh (0 when
  // it cannot be read).
  int IsControlEnabled(const std::u16string& name) override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;

  // IEMHandler.
  int ToggleEnable() override;
  void SetEnvironment(int number) override;
  void SetRoomSize(int size) override;

  // Seeds an endpoint that cannot report its switch: off, small room, environment 1.
  static void SyncOnStartup(int endpointType);
  void UpdateControls(bool full, bool redraw);

 private:
  void RedrawPanel();
  void SelectRoomButton(int size, int redraw);
};
