// The headset's setting page ("HeadsetSetting"): a two-channel endpoint whose every
// refresh puts the device back to 2 channels and selects the headphone choice, with
// channel copy where the endpoint supports surround expansion, the headphone
// amplifier's gain steps trimmed to the device's range, and a speaker test of the
// front pair. The output-terminal box, the toggles, the speaker pictures and the
// player's notices are the setting page's own (SettingHandler.h).
//
// Every property goes to the driver-access object's current endpoint; no HID state.
// User-interface thread only.
#pragma once

#include <string>

#include "SettingHandler.h"

class CHeadsetSettingHandler : public CSettingHandler {
 public:
  CHeadsetSettingHandler() { m_name = u"HeadsetSettingHandler"; }

  void Refresh() override;
  // 1 at the first of the channel count, the amplifier and channel copy whose device
  // value differs from the cached one. A read that fails keeps the value the previous
  // read left in its buffer.
  int PollState() override;
  // Front left, then front right.
  void PlaySpeakerTest() override;
  // Writes the count (2 bytes) unless it is the page's; noticed on success.
  void SetChannelCount(int count) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  // The output-terminal box first; then for "Amplifier" the item's gain.
  void OnAmplifierSelected(const std::u16string& name, int index);

  int GetAmplifierMinimum() const { return m_amplifier.minimum; }
  int GetAmplifierMaximum() const { return m_amplifier.maximum; }
  int GetAmplifierStep() const { return m_amplifier.step; }

 private:
  AmplifierRange m_amplifier;
};
