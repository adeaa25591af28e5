// The handler of the on-screen volume window ("VolumeOSD"): its sliders "SpeakerVol"
// and "CommuniSpeakerVol" show the master volume of the speaker and of the
// communication speaker (the markup decides which is there), and a move of either
// writes the master volume of the default playback endpoint, whichever slider moved,
// then brings the main window's slider and shown page along. When and where the
// window shows is the main-window handler's business. User-interface thread only.
#pragma once

#include "BaseHandler.h"

class CVolumeOSDHandler : public CBaseHandler {
 public:
  CVolumeOSDHandler() { m_name = u"VolumeOSDHandler"; }

  // The sliders from the driver, then the window redrawn later.
  void Refresh() override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  // Each slider that exists from its endpoint's "VolumeScalarControl" (master channel,
  // read from the device into the cache); a failed read leaves it where it is.
  void RefreshVolumes();
};
