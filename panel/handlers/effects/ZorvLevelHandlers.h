// The pages of the four branded level effects (audio brilliant, dynamic bass, smart
// volume, voice clarity): a power switch, one or two levels each shown on a slider and
// in a text box that takes a typed value within a fixed range, reset buttons and (smart
// volume) a mode list. One shape, CZorvLevelHandler, does the work; a description per
// class (ZorvLevelHandlers.cpp) names its properties, controls, ranges, reset values,
// start-up defaults and HID feature.
//
// What every page does:
// - the switch writes its property, and on success refreshes the page, tells the owner
//   (notify 1) and pushes the effect's HID feature (3 to 6); dynamic bass then writes
//   "VIRTUALBASS_Mode" = 1 when switched on, also after a refused switch write;
// - a slider writes its level at every report (the final flag is not looked at) and
//   tells the owner (notify 0); only voice clarity's sliders push HID feature 6;
// - a typed value is parsed as a signed decimal (leading blanks and a sign, up to the
//   first non-digit, none read as 0, beyond 32 bits the end of the range), compared
//   unsigned with the text range (so a negative entry is refused) and, in range, shown
//   in canonical form and written unless it is the stored value; out of range the box
//   gets the stored value back and the fixed English message "Please input LOW -- HIGH"
//   is shown (type 64, the caption "ml_Message_Caption");
// - a reset writes the reset value unless it is the stored one;
// - smart volume's list writes "ADAPTIVEVOLUME_MODE"; its member follows reads only.
// Members follow every successful write and every successful read; a refused write
// changes nothing and tells nobody.
//
// The start-up seeds write, per property, the default where the driver cannot report
// the value (the brilliant and clarity levels' 7 lies above their text range of 0 to
// 6: a seeded page shows a value its box would refuse).
//
// User-interface thread only; the seeds run at start-up before any page exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "BaseHandler.h"

// The typed-value rule of the level boxes.
INT32 ParseTypedLevel(std::u16string_view text);
bool TypedLevelInRange(INT32 value, UINT32 low, UINT32 high);

// One level of a page: property, controls, text range, reset and seed.
struct ZorvLevelValue {
  const char16_t* property;
  const char16_t* slider;
  const char16_t* textBox;
  UINT32 low, high;
  const char16_t* rangeMessage;
  const char16_t* resetButton;  // null: none
  INT32 resetValue;
  INT32 startupDefault;
  INT32 initial;
};

struct ZorvLevelDescription {
  const char16_t* handlerName;
  const char16_t* enableProperty;
  const char16_t* enableButton;
  const char16_t* logo;
  int hidFeature;
  int valueCount;
  ZorvLevelValue values[2];
  bool sliderPushesHid;     // voice clarity
  bool writesBassMode;      // dynamic bass: "VIRTUALBASS_Mode" = 1 when switched on
  const char16_t* modeProperty;  // smart volume: "ADAPTIVEVOLUME_MODE" (list "Mode"), else null
};

class CZorvLevelHandler : public CBaseHandler {
 public:
  explicit CZorvLevelHandler(const ZorvLevelDescription& description);
  ~CZorvLevelHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;

  // Per property: the default where the driver of `endpointType` cannot report it.
  static void SyncDescription(const ZorvLevelDescription& description, int endpointType);

  int GetOnFlag() const { return m_on; }
  INT32 GetValue(int index) const { return m_values[index]; }
  INT32 GetMode() const { return m_mode; }
  const ZorvLevelDescription& Description() const { return m_description; }

 protected:
  int SwitchTo(int value);
  int WriteLevel(int index, INT32 value);
  // The text box's apply: written unless it is the stored value.
  void ApplyTyped(int index, INT32 value);
  int WriteMode(int index);

 private:
  int IndexOfSlider(const std::u16string& name) const;
  int IndexOfTextBox(const std::u16string& name) const;
  void Reset(int index);
  void Notify(const char16_t* property, int flag);
  void RedrawPanel();

  const ZorvLevelDescription& m_description;
  INT32 m_on = 0;
  INT32 m_values[2] = {};
  INT32 m_mode = 0;
};

class IZorvAudioBrilliantHandler {
 public:
  virtual int SetEnable(int value) = 0;
  virtual int SetLevel(int value) = 0;

 protected:
  ~IZorvAudioBrilliantHandler() = default;
};

class IZorvDynamicBassHandler {
 public:
  virtual int SetEnable(int value) = 0;
  virtual int Reserved(int value) = 0;  // does nothing, 0
  virtual int SetLevel(int value) = 0;
  virtual int SetCutOffFrequency(int value) = 0;

 protected:
  ~IZorvDynamicBassHandler() = default;
};

class IZorvSmartVolHandler {
 public:
  virtual int SetEnable(int value) = 0;
  virtual int SetMode(int index) = 0;
  virtual int SetLevel(int value) = 0;

 protected:
  ~IZorvSmartVolHandler() = default;
};

class IZorvVoiceClarityHandler {
 public:
  virtual int SetEnable(int value) = 0;
  virtual int SetLevel(int value) = 0;
  virtual int SetNoiseSuppression(int value) = 0;

 protected:
  ~IZorvVoiceClarityHandler() = default;
};

extern const ZorvLevelDescription kZorvAudioBrilliant;
extern const ZorvLevelDescription kZorvDynamicBass;
extern const ZorvLevelDescription kZorvSmartVolume;
extern const ZorvLevelDescription kZorvVoiceClarity;

class CZorvAudioBrilliantHandler : public CZorvLevelHandler, public IZorvAudioBrilliantHandler {
 public:
  CZorvAudioBrilliantHandler();
  ~CZorvAudioBrilliantHandler() override;
  int SetEnable(int value) override { return SwitchTo(value); }
  int SetLevel(int value) override { return WriteLevel(0, value); }
  void ApplyTypedLevel(int value) { ApplyTyped(0, value); }
  static void SyncOnStartup(int endpointType) { SyncDescription(kZorvAudioBrilliant, endpointType); }
};

class CZorvDynamicBassHandler : public CZorvLevelHandler, public IZorvDynamicBassHandler {
 public:
  CZorvDynamicBassHandler();
  ~CZorvDynamicBassHandler() override;
  int OnComboBoxSelect(const std::u16string&, int) override { return 0; }
  int SetEnable(int value) override { return SwitchTo(value); }
  int Reserved(int) override { return 0; }
  int SetLevel(int value) override { return WriteLevel(0, value); }
  int SetCutOffFrequency(int value) override { return WriteLevel(1, value); }
  void ApplyTypedLevel(int value) { ApplyTyped(0, value); }
  void ApplyTypedCutOffFrequency(int value) { ApplyTyped(1, value); }
  static void SyncOnStartup(int endpointType) { SyncDescription(kZorvDynamicBass, endpointType); }
};

class CZorvSmartVolHandler : public CZorvLevelHandler, public IZorvSmartVolHandler {
 public:
  CZorvSmartVolHandler();
  ~CZorvSmartVolHandler() override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  int SetEnable(int value) override { return SwitchTo(value); }
  int SetMode(int index) override { return WriteMode(index); }
  int SetLevel(int value) override { return WriteLevel(0, value); }
  void ApplyTypedLevel(int value) { ApplyTyped(0, value); }
  static void SyncOnStartup(int endpointType) { SyncDescription(kZorvSmartVolume, endpointType); }
};

class CZorvVoiceClarityHandler : public CZorvLevelHandler, public IZorvVoiceClarityHandler {
 public:
  CZorvVoiceClarityHandler();
  ~CZorvVoiceClarityHandler() override;
  int SetEnable(int value) override { return SwitchTo(value); }
  int SetLevel(int value) override { return WriteLevel(0, value); }
  int SetNoiseSuppression(int value) override { return WriteLevel(1, value); }
  void ApplyTypedLevel(int value) { ApplyTyped(0, value); }
  void ApplyTypedNoiseSuppression(int value) { ApplyTyped(1, value); }
  static void SyncOnStartup(int endpointType) { SyncDescription(kZorvVoiceClarity, endpointType); }
};
