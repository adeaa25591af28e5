// The handler of the notification-area icon's two pop-ups: the volume panel's mute
// button and slider mirror and set the default playback endpoint's master mute and
// volume; the menu's items open the main window, start four Windows programs, open
// the device's ASIO panel and the application settings, or close the application.
//
// The tray makes one instance per pop-up. The panel's instance works on the panel's
// own tree; the menu's is bound into the main dialog's tree, so its owner is the
// main-window handler. Everything runs on the user-interface thread.
#pragma once

#include <string>

#include "BaseHandler.h"

class CSystemTrayHandler : public CBaseHandler {
 public:
  CSystemTrayHandler() { m_name = u"SystemTrayHandler"; }

  void Refresh() override;
  // "SpeakerMute" turns the master mute over; 1 for every name.
  int OnButtonClick(const std::u16string& name) override;
  // Any slider sets the master volume to its position / 100, at every report.
  int OnSliderChanged(const std::u16string& name, float position, int dragging) override;
  // The chosen item by its name; an empty name (nothing chosen) does nothing.
  int OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) override;

  // The mute button and the volume slider from the driver, each redrawn when asked.
  void UpdateVolumeControls(int redraw);
};
