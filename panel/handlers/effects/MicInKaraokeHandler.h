// The microphone effect page of the microphone inputs: a singing echo (switch, level
// slider, reset, four level labels) and a magic voice (switch, four voice radios).
// The two exclude each other; each section shows only where the current endpoint
// supports it ("SingingEcho", "MagicVoice"), and a voice-only endpoint has the voice
// section moved up to the echo section's top edge (keeping its own left edge and
// size). The magic voice pushes HID feature 9; switching it off plays the
// normal-voice sample (test sound 10) through the owner's player.
//
// A refused switch write keeps the state the effect had and shows it. Closing the page
// stops the player with the listener detached first, so no end report reaches a page
// that is gone.
//
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <array>
#include <string>

#include "BaseHandler.h"

class IMicInKaraokeHandler {
 public:
  virtual int ToggleEcho() = 0;
  virtual int SetEchoLevel(float level) = 0;
  virtual int ToggleMagicVoice() = 0;
  virtual int SelectVoice(int index) = 0;

 protected:
  ~IMicInKaraokeHandler() = default;
};

// The voice radios, by the "MagicVoice_Selection" value each selects.
inline constexpr std::array<const char16_t*, 4> kVoiceEffectButtons = {u"BtnMonster", u"BtnCartoon", u"BtnMan",
                                                                        u"BtnWoman"};
// The echo-level labels, enabled while the echo is on.
inline constexpr std::array<const char16_t*, 4> kEchoLevelNames = {u"Tick", u"Low", u"Defaul", u"High"};

// The normal-voice sample played when the magic voice goes off.
constexpr int kNormalVoiceSound = 10;

class CMicInKaraokeHandler : public CBaseHandler, public IMicInKaraokeHandler {
 public:
  CMicInKaraokeHandler();

  void Refresh() override;
  int PollState() override;
  void OnClose() override;
  int IsControlVisible(const std::u16string&) override { return 1; }
  int IsControlEnabled(const std::u16string&) override { return 1; }
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  int ToggleEcho() override;
  int SetEchoLevel(float level) override;
  int ToggleMagicVoice() override;
  int SelectVoice(int index) override;

  void ReadState();
  void UpdateControls(int echo, int voice);
  int ResetEchoLevel();
  static void SyncOnStartup(int endpointType, int echo, int voice);

  int GetEchoOn() const { return m_echoOn; }
  int GetVoiceOn() const { return m_voiceOn; }
  float GetEchoLevel() const { return m_echoLevel; }
  int GetVoiceSelection() const { return m_voiceSelection; }

 private:
  void NotifyBoth();
  void Invalidate();

  int m_echoOn = 0;
  int m_voiceOn = 0;
  float m_echoLevel = 0.0f;
  int m_voiceSelection = 0;
  int m_echoSupported = 0;
  int m_voiceSupported = 0;
};
