// The speakers' bass-management page ("SpeakerFlexBass"): a power switch, a cut-off
// frequency, a bass level and, per speaker position, small or large, written as
// "Enable_BM_GFX", "BM_Slider_Frequency", "BM_Slider_BassLevel" (the level + 12) and
// "BM_LargeSpeaker" (a speaker mask in the Windows channel-mask layout) on the
// driver's current endpoint, each followed by the owner's property-changed notice
// (1 for the switch, 0 for the others). No HID push.
//
// The page shows only the positions the endpoint's channel count
// ("DevChannelNumControl", a 2-byte value) provides: 2 the front pair, 4 also the back
// pair, 6 all but the sides; any other count hides nothing.
//
// A choice of speaker size is kept even when its write fails (the next Refresh reads
// the driver's mask again); every other member changes only after a successful
// write or read. The pair choices write the whole mask once per position.
//
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <array>
#include <string>

#include "BaseHandler.h"

class IFlexBassHandler {
 public:
  // Each 1 on success, 0 when the property write failed; any nonzero `large` is 1.
  virtual int SetEnable(int value) = 0;
  virtual int SetFrequency(int value) = 0;
  virtual int SetBassLevel(int level) = 0;
  virtual int SetFrontLarge(int large) = 0;   // positions 0 and 2
  virtual int SetSideLarge(int large) = 0;    // 3 and 4
  virtual int SetBackLarge(int large) = 0;    // 5 and 6
  virtual int SetCenterLarge(int large) = 0;  // 1

 protected:
  ~IFlexBassHandler() = default;
};

// The seven speaker positions: the picture names (small; the large one adds
// "_LARGE") and the bit of each in "BM_LargeSpeaker".
struct FlexBassPosition {
  const char16_t* picture;
  INT32 bit;
};
extern const std::array<FlexBassPosition, 7> kFlexBassPositions;

class CFlexBassHandler : public CBaseHandler, public IFlexBassHandler {
 public:
  CFlexBassHandler();
  ~CFlexBassHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // IFlexBassHandler.
  int SetEnable(int value) override;
  int SetFrequency(int value) override;
  int SetBassLevel(int level) override;
  int SetFrontLarge(int large) override;
  int SetSideLarge(int large) override;
  int SetBackLarge(int large) override;
  int SetCenterLarge(int large) override;

  // Seeds an endpoint that cannot report its switch: off, 100, level 0, all small.
  static void SyncOnStartup(int endpointType);
  // 0 for a position past 6.
  int SetLargeSpeaker(int position, int large);
  void ReadState();

  int GetEnable() const { return m_enable; }
  int GetFrequency() const { return m_frequency; }
  int GetBassLevel() const { return m_bassLevel; }
  int GetLarge(int position) const { return m_large[static_cast<size_t>(position)]; }
  int GetChannelCount() const { return m_channelCount; }
  INT32 SpeakerMask() const;

 private:
  void RedrawPanel();

  int m_frequency = 100;
  int m_bassLevel = 0;
  int m_enable = 0;
  std::array<int, 7> m_large{};
  int m_channelCount = 2;
};
