// The virtual speaker room page of an output endpoint (a panel named the endpoint
// word + "Virtual"): the room switch "Enable_SS_LFX", eight speakers the user places
// on the room panel "PanelVSRoom" around the listener (each with an angle and a
// distance property on the device, SpeakerPositionNames.h), their levels in dB as a
// number and a bar with 1 dB steps for all of them, the rotation modes of the room
// and the channel-copy switch where the endpoint supports "SurroundMax".
//
// Levels and distances: only the configuration library knows how one becomes the
// other; the page asks it ("GetSpeakerShiftDistanceByDB", "GetSpeakerShiftVolumeLevel")
// and has no formula of its own. A distance d shows at radius d × 0.02 (50 is the
// room's edge); a radius r becomes trunc(r × 50), at least 19. When a query fails the
// page writes no distance and changes nothing of that speaker (a distance of 0 would
// put the speaker onto the listener).
//
// Rotation modes (the room panel's mode and the settings "__Manual", "__Clockwise",
// "__CounterClockwise", "__WiseArround", which stay in the panel's own store): 0
// manual, 1 clockwise, 2 counter-clockwise (the panel turns on its own), 3 the whole
// room dragged. A refresh takes the mode from the settings (the later of them wins,
// so "__Manual" beats the others; turning needs the switch on); closing the page
// stops the turning but keeps the settings, so the page resumes it when shown again.
//
// The page is kept while hidden, so a turning room goes on turning and writing its
// angles. Those writes go to the endpoint of the page's own type, whatever endpoint
// is current meanwhile; every other property goes to the current endpoint.
//
// Threads: the room panel turns on a timer of the user-interface thread, so its angle
// notices reach the page there, one after another; the page's lock keeps the angle
// writes of a turn and a level step's loop apart all the same, and no notice to the
// main window's handler is made while it is held.
#pragma once

#include <utility>
#include <vector>

#include <windows.h>

#include <string>

#include "BaseHandler.h"
#include "MainHandlerInterface.h"

class CPanelVirtualSpeaker;

// The page's own face.
class IVirtualHandler {
 public:
  virtual int ToggleSurroundSet() = 0;
  virtual int SetRotationMode(int mode) = 0;
  virtual int ResetSpeakers() = 0;
  virtual int IncreaseLevels() = 0;
  virtual int DecreaseLevels() = 0;
  // One speaker's angle (radians) and radius written, its level shown.
  virtual int SetSpeakerPosition(int index, float angle, float radius, int redraw) = 0;
  virtual int ToggleChannelCopy() = 0;

 protected:
  ~IVirtualHandler() = default;
};

// The controls whose enabled state follows the room switch ("BtnEnableSpeakerVirtual"
// itself is not among them, so it can always be pressed).
inline constexpr int kVirtualSpeakerControlCount = 44;
inline constexpr const char16_t* kVirtualSpeakerControls[kVirtualSpeakerControlCount] = {
    u"Clockwise", u"CounterClockwise", u"WiseArround", u"Manual", u"Reset", u"BtnSubdB", u"BtnAdddB", u"IMG_VOLUME",
    u"ChannelCopy", u"ChannelCopyTB", u"PanelVSRoom",
    u"LF_title", u"LF_dB", u"LF_dB_text", u"LF_dB_Bar", u"RF_title", u"RF_dB", u"RF_dB_text", u"RF_dB_Bar",
    u"C_title", u"C_dB", u"C_dB_text", u"C_dB_Bar", u"W_title", u"W_dB", u"W_dB_text", u"W_dB_Bar",
    u"LB_title", u"LB_dB", u"LB_dB_text", u"LB_dB_Bar", u"RB_title", u"RB_dB", u"RB_dB_text", u"RB_dB_Bar",
    u"LS_title", u"LS_dB", u"LS_dB_text", u"LS_dB_Bar", u"RS_title", u"RS_dB", u"RS_dB_text", u"RS_dB_Bar",
    u"VSS_Logo",
};

class CVirtualHandler : public CBaseHandler, public IVirtualHandler, public IVirtualRoomHandler {
 public:
  static constexpr int kLevelMinimum = -13;
  static constexpr int kLevelMaximum = 4;
  static constexpr int kDefaultLevel = -4;
  static constexpr int kFallbackDistance = 30;
  static constexpr int kNearestDistance = 19;

  CVirtualHandler();
  ~CVirtualHandler() override;

  // Reads "Enable_SS_LFX" of the endpoint of `endpointType`; only when that fails
  // writes the room off and every speaker at its default angle and at the distance
  // of -4 dB (no distance when the library cannot say it).
  static void SyncOnStartup(int endpointType);

  // The speakers, then the switch, the enabled states and the rotation mode.
  void Refresh() override;
  // Stops a turning room and keeps its settings.
  void OnClose() override;
  int IsKeptWhenHidden() override { return 1; }
  int PollState() override;
  int IsControlEnabled(const std::u16string& name) override;
  int OnButtonClick(const std::u16string& name) override;
  // A speaker's level bar dragged: the level (to its 1 dB step) written as the
  // speaker's distance, the bar and its dB text showing the level the device took.
  int OnSliderChanged(const std::u16string& name, float position, int flag) override;
  // The room panel: one speaker dragged (mode 0); the eight angles after a turn or a
  // whole-room drag; one step of the turn done.
  int OnSpeakerMoved(int index, float angle, float radius, int redraw) override;
  int OnSpeakersRotated(const float angles[8], int redraw) override;
  int OnRotationStep() override;

  int ToggleSurroundSet() override;
  int SetRotationMode(int mode) override;
  int ResetSpeakers() override;
  int IncreaseLevels() override;
  int DecreaseLevels() override;
  int SetSpeakerPosition(int index, float angle, float radius, int redraw) override;
  int ToggleChannelCopy() override;
  // A turning room stops; with `storeManual` the settings say manual from now on,
  // without it they stay, so the next refresh turns it again.
  void RefreshRoomPanel(int storeManual) override;

  // The library's answers for the current endpoint; 0, with *ok false, when it has
  // none.
  static int DistanceFromLevel(int level, bool* ok = nullptr);
  static int LevelFromDistance(int distance, bool* ok = nullptr);
  // The device's whole degrees of an angle in radians, and back (with the constants
  // 57.3 and 0.0175 the stored angles were always made with; an angle below -180
  // degrees is not brought back into range).
  static int DegreesFromRadians(float radians);
  static float RadiansFromDegrees(int degrees);
  // The distance written for a radius of the room panel.
  static int DistanceFromRadius(float radius);

  int IsSurroundSetOn();
  void SetSurroundSet(int on);
  void UpdateSpeakers();
  void UpdateControls();
  void SelectModeButton(int redraw);
  void ApplyDefaultSpeakers();
  void StepAllLevels(int upward);

 protected:
  CVirtualHandler(const char16_t* name, int endpointType) : CVirtualHandler() {
    m_name = name;
    m_endpointType = endpointType;
  }
  CPanelVirtualSpeaker* Room() const;
  // Bar and text of one speaker's level: 0 when the bar is missing (the text is then
  // left as it is).
  int ShowLevel(int index, int level, int redraw);
  void Tell(const char16_t* property, int status);
  // LevelFromDistance, each answer kept for the page's life: the library's conversion
  // of a distance does not change, so a refresh asks only about distances it has not
  // seen (a kept page shown again asks nothing for speakers that did not move).
  int KeptLevelFromDistance(int distance);

  CRITICAL_SECTION m_lock;

 private:
  // The answered conversions, distance and level; a few dozen at most.
  std::vector<std::pair<int, int>> m_levelOfDistance;
};

// The endpoint pages: a handler name and the endpoint type a turning room writes to.
class CSpeakerVirtualHandler : public CVirtualHandler {
 public:
  CSpeakerVirtualHandler() : CVirtualHandler(u"SpeakerVirtualHandler", 1) {}
};
class CSpeakerQuarterVirtualHandler : public CVirtualHandler {
 public:
  CSpeakerQuarterVirtualHandler() : CVirtualHandler(u"SpeakerQuarterVirtualHandler", 12) {}
};
class CSPDIFOutVirtualHandler : public CVirtualHandler {
 public:
  CSPDIFOutVirtualHandler() : CVirtualHandler(u"SPDIFOutVirtualHandler", 4) {}
};
class CHeadPhoneVirtualHandler : public CVirtualHandler {
 public:
  CHeadPhoneVirtualHandler() : CVirtualHandler(u"HeadPhoneVirtualHandler", 7) {}
};
class CHeadsetVirtualHandler : public CVirtualHandler {
 public:
  CHeadsetVirtualHandler() : CVirtualHandler(u"HeadsetVirtualHandler", 13) {}
};
