// The sound-stage page of a playback endpoint ("SpeakerDTSSS", "SpeakerQuarterDTSSS",
// "HeadPhoneDTSSS", "HeadsetDTSSS"): an on/off switch, speaker or headphone listening,
// movie or music content, the sound-stage expansion, the physical speaker angle,
// dialog clarity with its gain and the LFE mix, all 32-bit integers of the driver's
// current endpoint ("Enable_SURRSENS_LFX", "Enable_SURRSENS_USEHP",
// "SURRSENS_CONTENTTYPE", "SURRSENS_EXPFACTOR", "SURRSENS_SPEAKERANGLE",
// "ENABLE_SURRSENS_DIALOGCLARITY", "SURRSENS_DIALOGCLARITY_GAIN", "SURRSENS_MIXLFE").
// No HID push.
//
// The page is usable only while the endpoint runs exactly two channels
// ("DevChannelNumControl", a 2-byte value); otherwise, and when the count cannot be
// read, it shows only its warning. The handler keeps nothing: each getter reads the
// driver (with the update-cache flag) and answers 0 when that fails. The level and
// mode setters tell the owner whatever the write answered; the switch and dialog
// clarity stop at a refused write and answer 0 on success. Switching the effect on
// switches virtual surround off: the two surround effects are never on together.
// The expansion and angle canvases work in speaker mode only.
//
// The endpoint classes only rename the handler. User-interface thread only;
// SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <string>

#include "BaseHandler.h"

class IDTSSSHandler {
 public:
  // Setters answer the write's result (0 on success), getters the value (0 unread).
  virtual int ToggleEnable() = 0;
  virtual int GetEnable() = 0;
  virtual int SetUseHeadphone(int value) = 0;
  virtual int GetUseHeadphone() = 0;
  virtual int SetContentType(int value) = 0;
  virtual int GetContentType() = 0;
  virtual int SetExpansionFactor(int value) = 0;
  virtual int GetExpansionFactor() = 0;
  virtual int SetSpeakerAngle(int value) = 0;
  virtual int GetSpeakerAngle() = 0;
  virtual int SetMixLfe(int value) = 0;
  virtual int GetMixLfe() = 0;
  virtual int SetDialogClarity(int value) = 0;
  virtual int GetDialogClarity() = 0;
  virtual int SetDialogClarityGain(int value) = 0;
  virtual int GetDialogClarityGain() = 0;

 protected:
  ~IDTSSSHandler() = default;
};

class CDTSSSHandler : public CBaseHandler, public IDTSSSHandler {
 public:
  CDTSSSHandler();
  ~CDTSSSHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;
  int IsControlEnabled(const std::u16string& name) override;

  // Listeners: 1 for the page's buttons, 0 for any other name; a slider answers its
  // setter's result.
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // IDTSSSHandler.
  int ToggleEnable() override;
  int GetEnable() override;
  int SetUseHeadphone(int value) override;
  int GetUseHeadphone() override;
  int SetContentType(int value) override;
  int GetContentType() override;
  int SetExpansionFactor(int value) override;
  int GetExpansionFactor() override;
  int SetSpeakerAngle(int value) override;
  int GetSpeakerAngle() override;
  int SetMixLfe(int value) override;
  int GetMixLfe() override;
  int SetDialogClarity(int value) override;
  int GetDialogClarity() override;
  int SetDialogClarityGain(int value) override;
  int GetDialogClarityGain() override;

  // The diagram of the listening mode, and the canvases that follow it.
  void ShowDiagram(int redraw);
  // Seeds an endpoint that cannot report its switch: angle 5, everything else 0.
  static void SyncOnStartup(int endpointType);

 private:
  int SetAndNotify(const char16_t* property, int value);
  void RedrawPanel();
};

#define VAREN_DTSSS_ENDPOINT_HANDLER(Class, Name) \
  class Class : public CDTSSSHandler {            \
   public:                                        \
    Class() { m_name = Name; }                    \
  };

VAREN_DTSSS_ENDPOINT_HANDLER(CSpeakerDTSSSHandler, u"SpeakerDTSSSHandler")
VAREN_DTSSS_ENDPOINT_HANDLER(CHeadPhoneDTSSSHandler, u"HeadPhoneDTSSSHandler")
VAREN_DTSSS_ENDPOINT_HANDLER(CHeadsetDTSSSHandler, u"HeadsetDTSSSHandler")

#undef VAREN_DTSSS_ENDPOINT_HANDLER
