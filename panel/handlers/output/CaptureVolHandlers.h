// The volume pages of the microphone inputs and the line input: the stereo page with
// a second group for the input's listen-to path ("AALeft", "AARight", "AALdB",
// "AARdB", "AAMute", "AABalance"), shown only when the endpoint supports
// "AAVolumeControl"; while it is hidden the main group stands centred, half the
// distance between the two groups to the right of where the markup put it. The
// layout is taken once, at the first refresh, from the markup.
//
// The microphone page also forces the balance link on (and disables its button) when
// the microphone supports noise cancellation or has echo cancellation, beam forming
// or noise reduction switched on, copying the left level to the right. The microphone
// and line pages show a one-channel layout for good when the device cannot report two
// channel levels.
// A panel without "AALeft" counts as having no listen-to group.
#pragma once

#include "VolHandler.h"

class CCaptureVolHandler : public CVolHandler {
 public:
  void Refresh() override;

  // The one-channel layout, for good, when the device cannot report two channel levels.
  void CheckStereoLevels();
  void ShowMonoLayout();

  int IsLayoutPending() const { return m_layoutPending; }
  int WasListenToGroupToggled() const { return m_listenToToggled; }
  int GetCentringOffset() const { return m_centringOffset; }
  const RECT& GetMainGroupRect() const { return m_mainGroup; }

 protected:
  // The microphone's balance rules and channel check, before the base refresh.
  virtual void ApplyPageRules() {}

 private:
  int m_layoutPending = 1;
  int m_listenToToggled = 0;
  int m_centringOffset = 0;
  RECT m_mainGroup{};
};

class CMicrophoneVolHandler : public CCaptureVolHandler {
 public:
  CMicrophoneVolHandler() { m_name = u"MicrophoneVolHandler"; }
  int PollState() override;

  void ApplyVoiceProcessingBalance();

 protected:
  void ApplyPageRules() override;
};

class CLineInVolHandler : public CCaptureVolHandler {
 public:
  CLineInVolHandler() { m_name = u"LineInVolHandler"; }

 protected:
  // A line input of one channel shows one, as the microphone does.
  void ApplyPageRules() override { CheckStereoLevels(); }
};
