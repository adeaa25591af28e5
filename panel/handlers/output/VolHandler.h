// The volume page of an endpoint: the left and right channel on a slider (the device's
// scalar × 100) and in a dB box each, the balance link that moves a pair together,
// mute, and for an input listening to it. The endpoint classes bind it to their
// panels; the capture and multi-channel pages build on it (CaptureVolHandlers.h,
// SpeakerVolHandler.h).
//
// Every property addresses the driver-access object's current endpoint; a channel is
// the Tag of its slider, sent as a 4-byte auxiliary value (-1 the master). The page
// never converts between dB and scalar: it writes one and reads the other back, so the
// controls show what the device took. Reads during a refresh record the values in the
// property-value cache; the poll compares the device with the cache, so only changes
// made outside the page refresh it. The page sends no notice and no HID state; after a
// slider move and a refresh the main window's master controls re-read the device.
//
// A typed dB value is refused (range message, the box back to the device's level)
// when it has a "-" not in front, two points, is "-" or "." alone, has no leading
// number at all (an empty box or "abc", which would otherwise become 0 dB) or lies
// outside the device's limits.
//
// User-interface thread only; no lock of its own. A missing control is skipped.
#pragma once

#include <string>

#include "BaseHandler.h"
#include "ChannelControlTables.h"

// The page's writes, each on the current endpoint; 1 when the write succeeded.
class IVolHandler {
 public:
  // "Mute" → "MuteControl", "AAMute" → "AAMuteControl"; other names write nothing.
  virtual int SetMute(const std::u16string& name, int on) = 0;
  // A balance-link button → its app-side setting ("__" + name); others write nothing.
  virtual int SetBalance(const std::u16string& name, int on) = 0;
  // "VolumeScalarControl" (the "AA" one for "AALeft" and "AARight") of `channel`.
  virtual int SetVolumeScalar(const std::u16string& name, int channel, float scalar) = 0;
  // "VolumeControl" (the "AA" one for the listen-to sliders and boxes) of `channel`.
  virtual int SetVolume(const std::u16string& name, int channel, float db) = 0;

 protected:
  ~IVolHandler() = default;
};

class CVolHandler : public CBaseHandler, public IVolHandler {
 public:
  CVolHandler();
  ~CVolHandler() override;

  void Refresh() override;
  // 1 when a mute state or a channel's scalar differs between device and cache.
  int PollState() override;

  // Appended operations.
  virtual int SetSliderPosition(const std::u16string& name, float position);
  virtual int SetControlText(const std::u16string& name, const std::u16string& text);
  virtual int ChannelDiffersFromStore(const std::u16string& slider);
  virtual void SetButtonCheck(const std::u16string& name, int state);
  // The channel's level on its slider and dB box; 1 when the scalar could be read.
  virtual int RefreshChannel(const std::u16string& slider);
  virtual int IsMuted(const std::u16string& name);
  virtual int GetInitialListenState();
  virtual int IsBalanceLinked(const std::u16string& name);

  // Listeners: Enter in a dB box commits it, leaving it puts the device's level back.
  int OnButtonClick(const std::u16string& name) override;
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;
  int OnSliderChanged(const std::u16string& name, float position, int flag) override;

  int SetMute(const std::u16string& name, int on) override;
  int SetBalance(const std::u16string& name, int on) override;
  int SetVolumeScalar(const std::u16string& name, int channel, float scalar) override;
  int SetVolume(const std::u16string& name, int channel, float db) override;

  // 1 when the text was applied, 0 when it was refused.
  int OnTextCommitted(const std::u16string& name, const std::u16string& text);
  int NormalizeDbText(const std::u16string& name, const std::u16string& text);

  // Device read of one channel (recorded): scalar 0 to 1 or dB; 0 when unreadable.
  float GetChannelLevel(const std::u16string& name, int channel, int scalar);
  // "GetMaxVol"/"GetMinVol" (the "AA" ones for listen-to names); 0 when unreadable.
  float GetVolumeLimit(const std::u16string& name, int upper);
  float ClampDbToRange(const std::u16string& name, float db);
  static float ClampScalar(float scalar);
  // "%.2f", "-0.00" shown as "0.00".
  static std::u16string FormatDb(float db);
  void ClampDbText(const std::u16string& name, float db, std::u16string& text);
  std::u16string ClampDbText(const std::u16string& name, float db);
  static ChannelControlNames LookupChannelControls(const std::u16string& slider);
  static ControlNamePair LookupLevelText(const std::u16string& box);
  void ShowRangeError(const std::u16string& box);
  // The Tag of the control as a decimal integer; 0 when there is no such control.
  int ChannelOf(const std::u16string& name) const;

  int GetMicListenState() const { return m_micListen; }
  int GetLineInListenState() const { return m_lineInListen; }
  int GetAuxListenState() const { return m_auxListen; }

 protected:
  // The owner's master slider (and mute buttons) follow the device.
  void SyncOwnerMasterVolume() const;
  void SyncOwnerMasterMute() const;
  // The checked state of a button, without redraw.
  void ShowCheck(const std::u16string& name, int state);
  // Redraws the parent element of the control.
  void InvalidateParentOf(const std::u16string& name);

  // While one lives, each volume limit is read from the device once and then kept:
  // a refresh clamps the text of every channel against the same two limits, which
  // do not change between its reads.
  class LimitReadScope {
   public:
    explicit LimitReadScope(CVolHandler& handler);
    ~LimitReadScope();
    LimitReadScope(const LimitReadScope&) = delete;
    LimitReadScope& operator=(const LimitReadScope&) = delete;

   private:
    CVolHandler& handler_;
    bool outer_;
  };
  // 1 when the dB text is malformed (see the header's comment), `value` its number.
  static int ParseDbText(const std::u16string& text, float& value);

  int m_micListen = 0;
  int m_lineInListen = 0;
  int m_auxListen = 0;

 private:
  // The limits read inside the open LimitReadScope: [listen-to][upper].
  bool m_limitScope = false;
  bool m_limitRead[2][2] = {};
  float m_limit[2][2] = {};
};

// The endpoint classes that add nothing but their name.
#define VAREN_VOL_ENDPOINT_HANDLER(Class, Name) \
  class Class : public CVolHandler {            \
   public:                                      \
    Class() { m_name = Name; }                  \
    ~Class() override = default;                \
  };

VAREN_VOL_ENDPOINT_HANDLER(CHDMIVolHandler, u"HDMIVolHandler")
VAREN_VOL_ENDPOINT_HANDLER(CStereoMixVolHandler, u"StereoMixVolHandler")

#undef VAREN_VOL_ENDPOINT_HANDLER

// Headphone and headset: after every click the main window's mute, after every
// slider move and committed text its master volume re-read; always handled.
class CMasterFollowVolHandler : public CVolHandler {
 public:
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int flag) override;
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
};

class CHeadPhoneVolHandler : public CMasterFollowVolHandler {
 public:
  CHeadPhoneVolHandler() { m_name = u"HeadPhoneVolHandler"; }
};

class CHeadsetVolHandler : public CMasterFollowVolHandler {
 public:
  CHeadsetVolHandler() { m_name = u"HeadsetVolHandler"; }
};

// S/PDIF input: before Vista its channel controls are disabled.
class CSPDIFInVolHandler : public CVolHandler {
 public:
  CSPDIFInVolHandler() { m_name = u"SPDIFInVolHandler"; }
  void Refresh() override;
};

// S/PDIF output: channel controls disabled while the output's master scalar cannot
// be read; every click re-reads the main window's mute.
class CSPDIFOutVolHandler : public CVolHandler {
 public:
  CSPDIFOutVolHandler() { m_name = u"SPDIFOutVolHandler"; }
  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;
};

// Declared without a role: no panel makes them.
class CSpeakerHandler : public CBaseHandler {
 public:
  void Refresh() override {}
};

class CStereoMixHandler : public CBaseHandler {};
