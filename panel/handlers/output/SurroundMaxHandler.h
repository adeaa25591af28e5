// The surround expansion pages (a panel named the endpoint word + "SurroundMax"):
// channel copy ("Enable_Channel_COPY_LFX") spreads a stereo signal over every speaker;
// the page switches it, shows the layout diagram of the endpoint's channel count and
// keeps "GFSControl" consistent with the headphone/speaker virtualiser. Without the
// virtual speaker room or the headphone virtual surround on, the content is greyed
// and the warning shown.
//
// The switch state is one integer for the whole process, shared by every surround
// expansion page: a refresh reads it from the current endpoint, a toggle flips it, so
// between a toggle on one page and the next refresh another page may see the flip.
//
// Every property addresses the driver-access object's current endpoint. A successful
// toggle pushes HID feature 7. User-interface thread only.
#pragma once

#include <string>

#include "BaseHandler.h"

class ISurroundMaxHandler {
 public:
  // 1 on success; 0 when a write fails or the virtualiser cannot be read while
  // switching off (then nothing is pushed to the HID device).
  virtual int ToggleSurroundMax() = 0;

 protected:
  ~ISurroundMaxHandler() = default;
};

class CSurroundMaxHandler : public CBaseHandler, public ISurroundMaxHandler {
 public:
  CSurroundMaxHandler() { m_name = u"SurroundMaxHandler"; }
  ~CSurroundMaxHandler() override = default;

  void Refresh() override;
  // 1 when a device value of the page differs from its recorded one.
  int PollState() override;
  // "BtnEnableSM" toggles, tells the owner and refreshes whatever the toggle
  // answered; "ChannelsSetting" posts the current endpoint's event. Always 1.
  int OnButtonClick(const std::u16string& name) override;
  int ToggleSurroundMax() override;
  // The three layout diagrams hidden.
  void HideDiagrams();

  // The process-wide switch state.
  static int SwitchState();
  static void SetSwitchState(int state);
};

class CSpeakerSurroundMaxHandler : public CSurroundMaxHandler {
 public:
  CSpeakerSurroundMaxHandler() { m_name = u"SpeakerSurroundMaxHandler"; }
};

class CHeadPhoneSurroundMaxHandler : public CSurroundMaxHandler {
 public:
  CHeadPhoneSurroundMaxHandler() { m_name = u"HeadPhoneSurroundMaxHandler"; }
};

class CHeadsetSurroundMaxHandler : public CSurroundMaxHandler {
 public:
  CHeadsetSurroundMaxHandler() { m_name = u"HeadsetSurroundMaxHandler"; }
};
