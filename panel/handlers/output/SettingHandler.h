// The setting pages of the playback outputs (a panel named the endpoint word +
// "Setting"): the device's channel count, channel copy and the two channel swaps, the
// output terminal the device plays on, the headphone amplifier's gain step, and the
// speaker test through the main window's test-sound player, each speaker's picture
// lit while its sound plays.
//
// Every property operation addresses the driver-access object's current endpoint,
// except the static start-up sync, which addresses the endpoint of its type. No HID
// state. User-interface thread only (the player's notices arrive there too); the one
// other thread is the base's stop worker started from OnClose, after the player's
// listener was cleared.
#pragma once

#include <string>

#include "BaseHandler.h"

// An output terminal the output-terminal box can offer.
struct SettingOutput {
  const char16_t* name;  // the item's text and value
  int maskBit;           // its bit in the device's mask of available terminals
  int terminalType;      // the "OutputTerminalTypeControl" value that selects it
};

inline constexpr SettingOutput kSettingOutputs[3] = {
    {u"Speaker", 1, 1},
    {u"HeadPhone", 2, 2},
    {u"SPDIF Out", 4, 3},
};

// The page's own face.
class ISettingHandler {
 public:
  virtual void SetChannelCount(int count) = 0;
  virtual void ToggleChannelCopy() = 0;
  virtual void ToggleWooferCenterSwap() = 0;
  virtual void ToggleSideBackSwap() = 0;

 protected:
  ~ISettingHandler() = default;
};

class CSettingHandler : public CBaseHandler, public ISettingHandler {
 public:
  CSettingHandler();
  ~CSettingHandler() override;

  // Reads the channel count of the active endpoint of `endpointType`; only when that
  // fails writes the defaults (2 channels, swaps and copy off, the speaker terminal).
  static void SyncOnStartup(int endpointType);

  // The output-terminal box, then this page becomes the player's listener.
  void Refresh() override;
  // Stops a test sound that still plays, its listener cleared first.
  void OnClose() override;
  int IsControlVisible(const std::u16string&) override { return 1; }
  int IsControlEnabled(const std::u16string&) override { return 1; }
  // Always 1.
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  void OnSoundStarted(int soundId) override;
  void OnSoundEnded(int soundId) override;

  // "OutputTerminalTypeControl" := the chosen item's terminal type, result ignored,
  // and the application-wide terminal-switch flag set.
  void OnOutputTerminalSelected(const std::u16string& name, int index);
  // Starts the page's test-sound list.
  virtual void PlaySpeakerTest() = 0;

  void SetChannelCount(int) override {}
  void ToggleChannelCopy() override;
  void ToggleWooferCenterSwap() override;
  void ToggleSideBackSwap() override;

  // 1 when more than 500 ms (unsigned, so across the tick wrap) passed since the last
  // accepted click; an accepted click stores the tick count now.
  int AcceptTestClick();
  // Every speaker picture's click-armed flag := `armed`.
  void ArmSpeakerImages(int armed);

  static const char16_t* SpeakerImageName(int position);
  // 0 for a name that is no speaker picture.
  static int SpeakerPositionFromImage(const std::u16string& name);

  int GetChannelCountField() const { return m_channelCount; }
  int GetTerminalMask() const { return m_terminalMask; }
  unsigned int GetLastTestClick() const { return m_lastTestClick; }

 protected:
  void RefreshOutputTerminal();
  void Toggle(const char16_t* property, const char16_t* button, bool switchNeoPc);
  void NotifyOf(const char16_t* property);
  class CSoundPlayer* Player() const;
  // Sets the lit state of a button that exists.
  void Light(const char16_t* name, int lit, int redraw);
  void Show(const char16_t* name, int visible, int redraw);
  // Selects the radio button of that name when it exists.
  void SelectRadio(const char16_t* name);
  // "ChannelCopy" lit := "Enable_Channel_COPY_LFX" is 1.
  void LightChannelCopy();
  void RedrawPanel();

  int m_channelCount = 2;
  int m_terminalMask = 0;
  unsigned int m_lastTestClick = 0;

 private:
  void OnSpeakerTestClick();
  void OnSpeakerImageClick(const std::u16string& name);
};

class CSpeakerSettingHandler : public CSettingHandler {
 public:
  CSpeakerSettingHandler() { m_name = u"SpeakerSettingHandler"; }
  void Refresh() override;
  int PollState() override;
  int IsControlVisible(const std::u16string& name) override;
  void PlaySpeakerTest() override;
  void SetChannelCount(int count) override;
  // The speaker pictures and the two canvases by the rule, then a redraw if asked.
  void UpdateSpeakerVisibility(int redraw);
};

class CHeadPhoneSettingHandler : public CSettingHandler {
 public:
  CHeadPhoneSettingHandler() { m_name = u"HeadPhoneSettingHandler"; }
  void Refresh() override;
  int PollState() override;
  void PlaySpeakerTest() override;
  void SetChannelCount(int count) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  void OnComboSelected(const std::u16string& name, int index);

  int GetAmplifierMinimum() const { return m_amplifierMin; }
  int GetAmplifierMaximum() const { return m_amplifierMax; }
  int GetAmplifierStep() const { return m_amplifierStep; }

 private:
  int m_amplifierMin = 0;
  int m_amplifierMax = 0;
  int m_amplifierStep = 0;
};

class CSPDIFOutSettingHandler : public CSettingHandler {
 public:
  CSPDIFOutSettingHandler() { m_name = u"SPDIFOutSettingHandler"; }
  void Refresh() override;
  void PlaySpeakerTest() override;
  void SetChannelCount(int count) override;
};
