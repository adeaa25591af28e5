// The headphone virtual surround page (a panel named the endpoint word +
// "VirtualZorvSurroundHeadPhone"): the effect's switch ("EnableVirtualSurroundEffect"),
// its room size and music or movie mode, and the speaker test with each speaker's
// picture lit while its sound plays. The page is for eight channels: with any other
// count its content is greyed and the warning shown.
//
// Switching the effect off also switches channel copy off and keeps what it was in the
// driver-access object's application-side store; switching it on restores channel
// copy from there. Every click on the switch pushes HID feature 2, also after a
// refused write. A refused switch write keeps the effect flag the page had, so that the
// next click asks for the same change again. Every read also records its value; the
// page never answers a poll (it is refreshed only when asked).
//
// Every property addresses the driver-access object's current endpoint.
// User-interface thread only; the one other thread is the base's stop worker started
// from OnClose, after the player's listener was cleared.
#pragma once

#include <string>

#include "SurroundPage.h"

class CVirtualZorvSurroundHeadPhoneHandler : public CBaseHandler, public IZorvSurroundHeadPhoneHandler {
 public:
  CVirtualZorvSurroundHeadPhoneHandler() = default;
  ~CVirtualZorvSurroundHeadPhoneHandler() override = default;

  // The channel-count warning, then UpdatePanel.
  void Refresh() override;
  // Stops a running test sound, its listener cleared first.
  void OnClose() override;
  // "SpeakerTestView" follows the effect flag, every other control is visible.
  int IsControlVisible(const std::u16string& name) override;
  // The switch is always enabled, every other control follows the effect flag.
  int IsControlEnabled(const std::u16string& name) override;
  // Writes the mode; a refused write selects the device's mode again. Always 0.
  virtual int SetMode(int mode);
  int OnButtonClick(const std::u16string& name) override;
  void OnSoundStarted(int soundId) override;
  void OnSoundEnded(int soundId) override;

  // 1, or 0 when the switch write was refused.
  int ToggleEnable() override;
  // Writes the room size; a refused write selects the device's room size again.
  // Always 1.
  int SetRoomSize(int size) override;

  void UpdatePanel();
  static std::u16string SpeakerImageName(int position) { return surround_page::SpeakerImageName(position); }
  static int SpeakerPositionFromImage(const std::u16string& name) {
    return surround_page::SpeakerPositionFromImage(name);
  }

  int GetEffectFlag() const { return m_effect; }

 private:
  int m_effect = 1;
};

class CSpeakerVirtualZorvSurroundHeadPhoneHandler : public CVirtualZorvSurroundHeadPhoneHandler {
 public:
  CSpeakerVirtualZorvSurroundHeadPhoneHandler() { m_name = u"SpeakerVirtualZorvSurroundHeadPhoneHandler"; }
};
