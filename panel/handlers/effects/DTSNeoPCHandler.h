// The speakers' Neo:PC page ("SpeakerDTSNeoPC", "SpeakerQuarterDTSNeoPC"): an on/off
// switch, music and movie modes, a centre gain and a dimension with the pictures that
// follow them ("Fan" opens from 90 degrees at gain 0 to 10 at the slider's maximum,
// "Shape" moves its gradient with the dimension) and a reset to 5 and 7, written as
// "Enable_NEOPC_LFX", "NEOPC_MODE" (1 music, 0 movie), "NEOPC_SLIDER_CENTERGAIN" and
// "NEOPC_SLIDER_DIMENSION" on the driver's current endpoint. No HID push.
//
// The page is usable only with more than two speaker channels ("DevChannelNumControl",
// a 2-byte value); otherwise, and when the count cannot be read, it shows its warning.
// The handler keeps nothing: every decision reads the driver (with the update-cache
// flag). The switch's and the modes' write results are not looked at: the update that
// follows reads the driver again. A slider writes at every step and tells the owner
// only on release. Switching on also switches channel copy off.
//
// Both panels carry the handler name "SpeakerDTSNeoPC", so "ChannelsSetting" on the
// quarter page posts the speaker endpoint's type.
//
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <array>
#include <string>

#include "BaseHandler.h"

class ISpeakerDTSNeoPCHandler {
 public:
  virtual int ToggleEnable() = 0;                     // 1
  virtual int SetCenterGain(int value, int notify) = 0;  // 1 written, 0 refused
  virtual int SetDimension(int value, int notify) = 0;   // the same
  virtual int Reset() = 0;                            // 1

 protected:
  ~ISpeakerDTSNeoPCHandler() = default;
};

// The switch, then the 22 controls whose enabled state follows IsControlEnabled.
extern const std::array<const char16_t*, 23> kNeoPcControls;

class CSpeakerDTSNeoPCHandler : public CBaseHandler, public ISpeakerDTSNeoPCHandler {
 public:
  CSpeakerDTSNeoPCHandler();
  ~CSpeakerDTSNeoPCHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;
  // The switch always; the logo and the mode buttons while on; the rest while on in
  // music mode. A read that fails disables.
  int IsControlEnabled(const std::u16string& name) override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // ISpeakerDTSNeoPCHandler.
  int ToggleEnable() override;
  int SetCenterGain(int value, int notify) override;
  int SetDimension(int value, int notify) override;
  int Reset() override;

  void SelectMusicMode();
  void SelectMovieMode();
  void UpdateControls(int withSwitch);
  // A slider whose maximum is 0 or less leaves its picture as it is.
  void UpdateShapes(int redraw);
  // Seeds an endpoint that cannot report its switch: off, movie, gain 5, dimension 7.
  static void SyncOnStartup(int endpointType);

 private:
  void SelectMode(int mode);
  int SetLevel(const char16_t* property, int value, int notify);
  void RedrawPanel();
};
