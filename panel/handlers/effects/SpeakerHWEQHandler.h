// The hardware tone-control page of the playback endpoints ("SpeakerHWEQ",
// "SpeakerQuarterHWEQ", "HeadPhoneHWEQ"): the sliders "BassLevel" and "TrebleLevel"
// write the device's "HWEQBassControl" and "HWEQTrebleControl" (floats, the slider
// position as it is) on the current endpoint. A failed write leaves the slider where
// the user put it; the next Refresh shows the device's level. No start-up sync, no
// HID feature. User-interface thread only.
#pragma once

#include "BaseHandler.h"

class ISpeakerHWEQHandler {
 public:
  virtual int Reserved1() = 0;
  virtual int Reserved2() = 0;
  virtual int Reserved3() = 0;

 protected:
  ~ISpeakerHWEQHandler() = default;
};

class CSpeakerHWEQHandler : public CBaseHandler, public ISpeakerHWEQHandler {
 public:
  CSpeakerHWEQHandler();
  ~CSpeakerHWEQHandler() override;

  void Refresh() override;
  int PollState() override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  int Reserved1() override { return 1; }
  int Reserved2() override { return 1; }
  int Reserved3() override { return 1; }

  // Each successful read replaces its level; a failed one keeps the last.
  void ReadLevels();
  // 0 on success (followed by the owner's notice with notify 0), else the driver's code.
  int SetBass(float level);
  int SetTreble(float level);

  float GetBassLevel() const { return m_bass; }
  float GetTrebleLevel() const { return m_treble; }

 private:
  int SetLevel(const char16_t* property, float level);

  float m_bass = 0.0f;
  float m_treble = 0.0f;
};
