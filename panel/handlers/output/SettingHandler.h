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

  // The headphone amplifier's gain range as the last refresh read it.
  struct AmplifierRange {
    int minimum = 0;
    int maximum = 0;
    int step = 0;
    // (maximum - minimum) / step + 1; 0 for a step of 0 or less, where the arithmetic
    // has no answer, and below 1 for a maximum under the minimum. The device's numbers
    // are taken in 64 bits, so no range overflows.
    long long Items() const { return step > 0 ? (static_cast<long long>(maximum) - minimum) / step + 1 : 0; }
    // The item that holds `value`, and the value of item `index`, in 32 bits.
    int ItemOf(int value) const { return static_cast<int>((static_cast<long long>(value) - minimum) / step); }
    INT32 ValueOf(int index) const { return static_cast<INT32>(static_cast<long long>(index) * step + minimum); }
  };
  // The body of the two-channel pages (headphone, headset) after the base refresh:
  // the device held at 2 channels without a notice, "HeadPhone" (else "Channels2")
  // selected, channel copy where "SurroundMax" is supported, the amplifier range read
  // into `range` and the "Amplifier" box trimmed to it, then a redraw.
  void RefreshTwoChannelPage(AmplifierRange& range);
  // "HPAmplifierControl" := item `index` of `range` for the "Amplifier" box (nothing
  // for another box or a range without items); result ignored, no notice.
  static void WriteAmplifierItem(const std::u16string& name, int index, const AmplifierRange& range);
  // The two-channel pages' count: written as 2 bytes, noticed on success.
  void WriteChannelCount(int count);
  // After the device refused `count` channels: the page shows the count it holds again,
  // and the clicked radio, when it is not that count's, is no longer chosen.
  void ShowRefusedChannelCount(int count);
  // {0, 1}: front left, then front right.
  void PlayFrontPair();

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

  int GetAmplifierMinimum() const { return m_amplifier.minimum; }
  int GetAmplifierMaximum() const { return m_amplifier.maximum; }
  int GetAmplifierStep() const { return m_amplifier.step; }

 private:
  AmplifierRange m_amplifier;
};

class CSPDIFOutSettingHandler : public CSettingHandler {
 public:
  CSPDIFOutSettingHandler() { m_name = u"SPDIFOutSettingHandler"; }
  void Refresh() override;
  void PlaySpeakerTest() override;
  void SetChannelCount(int count) override;
};
