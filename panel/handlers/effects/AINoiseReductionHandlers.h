// The AI noise-reduction pages: the microphone's ("AI_NR_Enable", "AI_NR_Level", HID
// feature 14 after every switch, reset and slider move whatever the write's result)
// and the playback endpoints' ("AI_Playback_NR_Enable", "AI_Playback_NR_Level", no
// HID push). Each has a check box, a suppression-level slider and a reset (to 2).
// They work only on a processor the main window's handler reports as able (AVX2 or
// SSE2; no owner counts as unable); otherwise
// the page is greyed, its warning shown and the effect written off. No start-up seed.
//
// The on/off state is one process-wide flag per class. User-interface thread only.
#pragma once

#include <string>

#include "BaseHandler.h"

class IAINoiseReductionHandler {
 public:
  virtual int SetEnable(const std::u16string& name, int on) = 0;

 protected:
  ~IAINoiseReductionHandler() = default;
};

// The shared behaviour; each page class names its properties and whether it pushes.
class CAINoiseReductionHandlerBase : public CBaseHandler, public IAINoiseReductionHandler {
 public:
  void Refresh() override;
  int PollState() override;
  virtual int SetLevel(float level);
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  int SetEnable(const std::u16string& name, int on) override;
  int ResetLevel();
  float GetLevel() const { return m_level; }

 protected:
  CAINoiseReductionHandlerBase(const char16_t* name, const char16_t* enableProperty, const char16_t* levelProperty,
                               bool pushes, int* flag);

 private:
  void Push();
  const char16_t* m_enableProperty;
  const char16_t* m_levelProperty;
  bool m_pushes;
  int* m_flag;
  float m_level = 0.0f;
};

class CMicInAINoiseReductionHandler : public CAINoiseReductionHandlerBase {
 public:
  CMicInAINoiseReductionHandler();
  static int GetFlag();
};

class CSpeakerAINoiseReductionHandler : public CAINoiseReductionHandlerBase {
 public:
  CSpeakerAINoiseReductionHandler();
  static int GetFlag();
};

class CCommunicationSpeakerAINoiseReductionHandler : public CAINoiseReductionHandlerBase {
 public:
  CCommunicationSpeakerAINoiseReductionHandler();
  static int GetFlag();
};
