// The Zorv headphone surround page (a panel named the endpoint word +
// "ZorvSurroundHeadPhone"; the headset's is "HeadsetZorvSurroundHeadphone"): the
// headphone/speaker virtualiser ("Enable_TARNEL_HPSPK_LFX") switched with its target
// ("TARNEL_HPSPK_USEHP") set to headphones, its room size and mode, channel copy, and
// the speaker test with each speaker's picture lit while its sound plays.
//
// The switch shows the virtualiser on for headphones: on an endpoint that also has the
// speaker page the target must be headphones, elsewhere the switch alone counts. The
// other controls follow the shared switch, read anew for each control. A refused
// switch or channel-copy write keeps the flag the page had (the next click asks for the
// same change again); a refused room size or mode selects the device's value again.
//
// Every property addresses the driver-access object's current endpoint, except the
// start-up sync, which addresses the endpoint of its type. User-interface thread only;
// the one other thread is the base's stop worker started from OnClose, after the
// player's listener was cleared.
#pragma once

#include <string>

#include "SurroundPage.h"

class CZorvSurroundHeadPhoneHandler : public CBaseHandler, public IZorvSurroundHeadPhoneHandler {
 public:
  CZorvSurroundHeadPhoneHandler() = default;
  ~CZorvSurroundHeadPhoneHandler() override = default;

  // Reads the switch of the active endpoint of `endpointType`; only when that fails
  // writes the defaults: switch off, target headphones, channel copy off, medium room,
  // music.
  static void SyncOnStartup(int endpointType);

  void Refresh() override { UpdatePanel(); }
  // Stops a running test sound, its listener cleared first.
  void OnClose() override;
  int PollState() override;
  // "SpeakerTestView" follows the switch flag; every other control is visible.
  int IsControlVisible(const std::u16string& name) override;
  // The switch button answers 1, every other control the device's switch.
  int IsControlEnabled(const std::u16string& name) override;
  // 1, or 0 when the write was refused.
  virtual int ToggleChannelCopy();
  // Always 0.
  virtual int SetMode(int mode);
  int OnButtonClick(const std::u16string& name) override;
  void OnSoundStarted(int soundId) override;
  void OnSoundEnded(int soundId) override;

  int ToggleEnable() override;
  // Always 1.
  int SetRoomSize(int size) override;

  void UpdatePanel();
  static std::u16string SpeakerImageName(int position) { return surround_page::SpeakerImageName(position); }
  static int SpeakerPositionFromImage(const std::u16string& name) {
    return surround_page::SpeakerPositionFromImage(name);
  }

  int GetSwitchFlag() const { return m_switch; }
  int GetChannelCopyFlag() const { return m_channelCopy; }

 private:
  int m_switch = 1;
  int m_channelCopy = 1;
};

class CSpeakerZorvSurroundHeadPhoneHandler : public CZorvSurroundHeadPhoneHandler {
 public:
  CSpeakerZorvSurroundHeadPhoneHandler() { m_name = u"SpeakerZorvSurroundHeadPhoneHandler"; }
};

// Also the headset's "HeadsetZorvSurroundHeadphone" panel.
class CHeadPhoneZorvSurroundHeadPhoneHandler : public CZorvSurroundHeadPhoneHandler {
 public:
  CHeadPhoneZorvSurroundHeadPhoneHandler() { m_name = u"HeadPhoneZorvSurroundHeadPhoneHandler"; }
};
