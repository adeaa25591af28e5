// The Zorv speaker surround page (a panel named the endpoint word +
// "ZorvSurroundSpeakers"): the headphone/speaker virtualiser
// ("Enable_TARNEL_HPSPK_LFX") switched with its target ("TARNEL_HPSPK_USEHP") set to
// speakers, its sound-field expansion and speaker angle, its mode, channel copy and
// the speaker test. The page is for two channels: with any other count its content is
// greyed and the warning shown.
//
// The device keeps the speaker angle as an index 0 .. 4, the slider shows degrees
// (5, 10, 15, 20, 30); a slider position is held to an index of that range. After a
// write the slider stays where the user put it until the next refresh. A refused
// switch or channel-copy write keeps the flag the page had; no click pushes HID state.
//
// Also the placeholder family of the Zorv surround pages, which does nothing of its own.
//
// Every property addresses the driver-access object's current endpoint, except the
// start-up sync, which addresses the endpoint of its type. User-interface thread only;
// the one other thread is the base's stop worker started from OnClose, after the
// player's listener was cleared.
#pragma once

#include <string>

#include "SurroundPage.h"

// The controls enabled with the switch by every refresh, in order.
inline constexpr const char16_t* kZorvSurroundSpeakerControls[19] = {
    u"ZorvSurroundSpeakers_ChannelCopySF",
    u"Diagram",
    u"Zorv_Logo_BW",
    u"ZorvSurroundSpeakers_Sound_Field_Expansion",
    u"ZorvSurroundSpeakers_Speaker_Angle",
    u"Tick1",
    u"Tick2",
    u"Tick3",
    u"Tick4",
    u"Tick5",
    u"Tick6",
    u"Tick7",
    u"ZorvSurroundSpeakers_Narrow",
    u"ZorvSurroundSpeakers_Wide",
    u"Angle5",
    u"Angle10",
    u"Angle15",
    u"Angle20",
    u"Angle30",
};

class IZorvSurroundSpeakersHandler {
 public:
  virtual int ToggleEnable() = 0;
  virtual int ToggleChannelCopy() = 0;
  virtual int SetSoundFieldExpansion(float value) = 0;
  virtual int SetSpeakerAngle(float degrees) = 0;

 protected:
  ~IZorvSurroundSpeakersHandler() = default;
};

class CZorvSurroundSpeakersHandler : public CBaseHandler, public IZorvSurroundSpeakersHandler {
 public:
  CZorvSurroundSpeakersHandler() { m_name = u"ZorvSurroundSpeakersHandler"; }
  ~CZorvSurroundSpeakersHandler() override = default;

  // Reads the switch of the active endpoint of `endpointType`; only when that fails
  // writes 0 to the switch, the target, channel copy, the angle and the mode (the
  // expansion level is left alone). Runs after the headphone page's sync.
  static void SyncOnStartup(int endpointType);

  void Refresh() override;
  // Stops a running test sound, its listener cleared first.
  void OnClose() override;
  int PollState() override;
  // Always 0.
  virtual int SetMode(int mode);
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float value, int) override;
  void OnSoundStarted(int soundId) override;
  void OnSoundEnded(int soundId) override;

  int ToggleEnable() override;
  int ToggleChannelCopy() override;
  int SetSoundFieldExpansion(float value) override;
  int SetSpeakerAngle(float degrees) override;

  // The four members from the device.
  void ReadState();

  // The device's angle index of a slider position in degrees, held to 0 .. 4; the
  // degrees the slider shows for an index.
  static INT32 AngleIndex(float degrees);
  static float AngleDegrees(INT32 index);

  int GetSwitchFlag() const { return m_switch; }
  int GetChannelCopyFlag() const { return m_channelCopy; }
  float GetSoundFieldExpansion() const { return m_expansion; }
  float GetSpeakerAngle() const { return m_angle; }

 private:
  int m_switch = 0;
  int m_channelCopy = 0;
  float m_expansion = 0;
  float m_angle = 0;
};

class CSpeakerZorvSurroundSpeakersHandler : public CZorvSurroundSpeakersHandler {
 public:
  CSpeakerZorvSurroundSpeakersHandler() { m_name = u"SpeakerZorvSurroundSpeakersHandler"; }
};

// The headphone and headset classes carry their panel's name.
class CHeadPhoneZorvSurroundSpeakersHandler : public CZorvSurroundSpeakersHandler {
 public:
  CHeadPhoneZorvSurroundSpeakersHandler() { m_name = u"HeadPhoneZorvSurroundSpeakers"; }
};

class CHeadsetZorvSurroundSpeakersHandler : public CZorvSurroundSpeakersHandler {
 public:
  CHeadsetZorvSurroundSpeakersHandler() { m_name = u"HeadsetZorvSurroundSpeakers"; }
};

// The placeholders: a page without controls of its own.
class CZorvSurroundHandler : public CBaseHandler {
 public:
  CZorvSurroundHandler() { m_name = u"ZorvSurroundHandler"; }
  ~CZorvSurroundHandler() override = default;
  void Refresh() override {}
};

class CSpeakerZorvSurroundHandler : public CZorvSurroundHandler {
 public:
  CSpeakerZorvSurroundHandler() { m_name = u"SpeakerZorvSurroundHandler"; }
  void Refresh() override {}
};

class CHeadsetZorvSurroundHandler : public CZorvSurroundHandler {
 public:
  CHeadsetZorvSurroundHandler() { m_name = u"HeadsetZorvSurroundHandler"; }
};
