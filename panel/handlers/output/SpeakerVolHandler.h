// The volume page of the multi-channel playback endpoints: a master slider
// "MasterVol" with its box "MasterdB", the master mute "BtnMute", up to four channel
// pairs in their groups ("FrontChannels", "RearChannels", "CWChannels",
// "SideChannels"), and the two-way output switch ("BtnDeviceSpecificControlHP",
// "BtnDeviceSpecificControlRCA") on "DeviceSpecificControl".
//
// The groups are shown, hidden and moved by the channel count the endpoint reports,
// always from the positions the markup gave (taken at the first refresh); with one
// channel the front pair's controls are hidden for good. The page handles at most
// eight channels: a larger or negative count never reads past the eight rows.
//
// After a channel moves, the master scalar is written back as read and the master
// controls show the device again. A step of the main window's master slider (1125 with
// kRefreshFollowingMaster) moves the page's master slider to what was written, as the
// value cache holds it, the device's master level in dB and each channel's level and
// position (the driver moves every channel with the master), clamped to the limits of
// the last whole refresh; it repaints only the controls that changed, pushing the
// window to the screen once for them all, and does not
// read mute, channel count, output switch or limits again (a change to those comes
// with the library's notices, whose refresh re-reads the page). A typed master value is refused like a channel's.
// User-interface thread only; no lock of its own.
#pragma once

#include "VolHandler.h"

class CSpeakerVolHandler : public CVolHandler {
 public:
  CSpeakerVolHandler();
  ~CSpeakerVolHandler() override;

  void Refresh() override;
  int PollState() override;
  int RefreshFollowingMaster() override;
  virtual void SetDeviceSpecificControl(int index);

  int OnButtonClick(const std::u16string& name) override;
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;
  int OnSliderChanged(const std::u16string& name, float position, int flag) override;

  float ReadChannelVolume(int channel, bool scalar);
  float ReadVolumeLimit(bool max);
  bool VolumeDiffersFromStore(const std::u16string& name, bool scalar);
  int UpdateVolumeControls(const std::u16string& name);
  void CaptureGroupRects();
  void LayoutChannelGroups();
  void HideFrontPairControls();

  int GetChannelCount() const { return m_channelCount; }
  int GetGroupSpacing() const { return m_groupSpacing; }

 private:
  // The rows the count asks for, held to the eight the page has.
  int RowCount() const;

  // The master's text: a level within 0.05 dB of a limit as it is, else clamped.
  std::u16string MasterDbText(float db, float upper, float lower);
  // The text of a control set and repainted where it differs from what it shows.
  void ShowTextIfChanged(CxSkinCtrl* control, const std::u16string& text);

  int m_channelCount = 8;
  int m_capturePending = 1;
  // The limits the last whole refresh read: [lower, upper].
  bool m_limitsRead = false;
  float m_limits[2] = {};
  int m_groupSpacing = 0;
  RECT m_front{}, m_rear{}, m_centreWoofer{}, m_side{};
};

class CCommunicationSpeakerVolHandler : public CSpeakerVolHandler {
 public:
  CCommunicationSpeakerVolHandler() { m_name = u"CommunicationSpeakerVolHandler"; }
};
