// The on/off and level pages of the microphone inputs: echo cancellation, noise
// cancellation and beam forming (one switch and two diagrams each), the microphone
// boost (a slider with its range or a check box), and noise reduction (a switch and a
// suppression level).
//
// Echo cancellation, noise cancellation and noise reduction keep their on/off state in
// one process-wide flag per class, shared by the "MicIn" and "DesktopMic" pages; every
// Refresh reads it again from the driver. Switching echo cancellation or beam forming
// on switches noise cancellation off, after their own write succeeded.
//
// User-interface thread only; the SyncOnStartup seeds run on it before any page exists.
#pragma once

#include <string>

#include "BaseHandler.h"

class IMicInAECHandler {
 public:
  // 1 when written, 0 when the write failed (the name is not used).
  virtual int SetEnable(const std::u16string& name, int on) = 0;

 protected:
  ~IMicInAECHandler() = default;
};

class IMicInENCHandler {
 public:
  virtual int SetEnable(const std::u16string& name, int on) = 0;

 protected:
  ~IMicInENCHandler() = default;
};

class IMicInBeamFormingHandler {
 public:
  // The click writes the property itself: this does nothing and answers 0.
  virtual int SetEnable(const std::u16string& name, int on) = 0;

 protected:
  ~IMicInBeamFormingHandler() = default;
};

class IMicInBoostHandler {
 public:
  virtual int SetBoost(float boost) = 0;

 protected:
  ~IMicInBoostHandler() = default;
};

class IMicInNoiseReductionHandler {
 public:
  virtual int SetEnable(const std::u16string& name, int on) = 0;

 protected:
  ~IMicInNoiseReductionHandler() = default;
};

// "Enable_AEC_LFX"; on after a successful write also switches noise cancellation off.
class CMicInAECHandler : public CBaseHandler, public IMicInAECHandler {
 public:
  CMicInAECHandler();
  void Refresh() override;
  int PollState() override;
  int OnButtonClick(const std::u16string& name) override;
  int SetEnable(const std::u16string& name, int on) override;
  static void SyncOnStartup(int endpointType);
  static int GetFlag();
};

// "Enable_ENC_LFX"; a successful write pushes HID feature 8.
class CMicInENCHandler : public CBaseHandler, public IMicInENCHandler {
 public:
  CMicInENCHandler();
  void Refresh() override;
  int PollState() override;
  int OnButtonClick(const std::u16string& name) override;
  int SetEnable(const std::u16string& name, int on) override;
  static void SyncOnStartup(int endpointType);
  static int GetFlag();
};

// "Enable_MICARRAY_LFX", kept as read (2 shows on). A refused write puts the state
// back, so the page keeps showing what the device holds.
class CMicInBeamFormingHandler : public CBaseHandler, public IMicInBeamFormingHandler {
 public:
  CMicInBeamFormingHandler();
  void Refresh() override;
  int PollState() override;
  int IsControlVisible(const std::u16string&) override { return 1; }
  int IsControlEnabled(const std::u16string&) override { return 1; }
  int OnButtonClick(const std::u16string& name) override;
  int SetEnable(const std::u16string& name, int on) override;
  static void SyncOnStartup(int endpointType);
  int GetState() const { return m_state; }

 private:
  int m_state = 0;
};

// "BoostControl": from Vista on a float with its range read through a selector (0 the
// boost, 1 maximum, 2 minimum, 3 step), before Vista an on/off integer. A range of at
// most one step shows the check box, else the slider. A step the device reports as 0
// or less counts as unread (the Refresh's 1).
class CMicInBoostHandler : public CBaseHandler, public IMicInBoostHandler {
 public:
  CMicInBoostHandler();
  void Refresh() override;
  int PollState() override;
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  // "BoostValue": a whole number within the range typed and entered sets the boost;
  // anything else, or leaving the box, puts back the value the driver holds.
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;
  int SetBoost(float boost) override;
  void ToggleBoost();
  void ShowBoostMode(int checkBoxMode);
  static void SyncOnStartup(int endpointType);

  int GetValue() const { return m_value; }
  int GetMaximum() const { return m_maximum; }
  int GetMinimum() const { return m_minimum; }
  int GetStep() const { return m_step; }

 private:
  void UpdateCheckBox();
  int m_value = 0;
  int m_maximum = 20;
  int m_minimum = 0;
  int m_step = 20;
};

// "Enable_NOISEREDUCTION_LFX" and "NoiseReduction_Level" (reset and seed 14); HID
// feature 13 after every successful write.
class CMicInNoiseReductionHandler : public CBaseHandler, public IMicInNoiseReductionHandler {
 public:
  CMicInNoiseReductionHandler();
  void Refresh() override;
  int PollState() override;
  virtual int SetLevel(float level);
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  int SetEnable(const std::u16string& name, int on) override;
  int ResetLevel();
  static void SyncOnStartup(int endpointType);
  static int GetFlag();
  float GetLevel() const { return m_level; }

 private:
  float m_level = 0.0f;
};
