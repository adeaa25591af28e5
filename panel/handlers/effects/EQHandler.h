// The ten-band graphic equaliser page of one endpoint: slider moves, the twelve
// built-in preset buttons and the user-preset list become writes of "Enable_EQ_GFX"
// and "EQ_Slider1" ... "EQ_Slider10" on the driver's current endpoint, each followed
// by the owner's property-changed notice and the equaliser's HID push (feature 1).
//
// The user presets (named sets of ten band gains) live in a small record file per
// endpoint group in the data folder's "EffectPlugins" folder (EQPresetFile.h); the
// index of the selected one lives in the settings ("QuarterEQIndex" for the speaker
// quarter page, "EQIndex" for every other page). The handler name, which an endpoint
// class sets before it loads the presets, picks the file, the settings key and the
// group of message keys.
//
// Members hold 0 (the current preset 12, user-defined) until the first Refresh reads
// the driver. A failed write leaves the member it would have changed as it was.
//
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <array>
#include <map>
#include <string>

#include "BaseHandler.h"

class IEQHandler {
 public:
  virtual int SetEnable() = 0;
  virtual int SetBand(int band, float dB) = 0;
  virtual int SelectPreset(unsigned preset) = 0;
  virtual int LoadUserPreset(int listIndex) = 0;
  virtual int DeleteUserPreset(int listIndex) = 0;
  virtual int SaveUserPreset() = 0;

 protected:
  ~IEQHandler() = default;
};

using EqBands = std::array<float, 10>;
// Names in plain UTF-16 code-unit order (case-sensitive, a prefix first).
using EqUserPresetMap = std::map<std::u16string, EqBands>;

class CEQHandler : public CBaseHandler, public IEQHandler {
 public:
  CEQHandler();
  ~CEQHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // IEQHandler.
  int SetEnable() override;
  int SetBand(int band, float dB) override;
  int SelectPreset(unsigned preset) override;
  int LoadUserPreset(int listIndex) override;
  int DeleteUserPreset(int listIndex) override;
  int SaveUserPreset() override;

  // Seeds an endpoint that cannot report its switch: switch and bands 0.
  static void SyncOnStartup(int endpointType);
  void UpdateControls(bool sliders, bool presets, bool list);
  void ReadState();
  // 0-11: the first built-in row every band lies within 0.05 dB of; 12: none.
  int MatchBuiltInPreset() const;
  // The user-preset file: read into the map (the path formed from the handler name),
  // written from it. Both carry the selected index to and from the settings.
  void LoadUserPresets();
  void SaveUserPresets();

  int GetEnableFlag() const { return m_enable; }
  float GetBandValue(int band) const { return m_bands[band]; }
  int GetCurrentPreset() const { return m_currentPreset; }
  int GetSelectedUserPreset() const { return m_selectedUserPreset; }
  const std::u16string& GetPresetFilePath() const { return m_presetFilePath; }
  const EqUserPresetMap& GetUserPresets() const { return m_userPresets; }

 private:
  // The message keys of the handler's group ("ml_SpeakerEQ_" ...) and the settings
  // key of the selected index.
  std::u16string MessageKey(const char16_t* situation) const;
  const char16_t* IndexSettingName() const;
  void StoreSelectedIndex();
  void ShowError(const std::u16string& key);
  void PushEqualizer();
  void NotifyBand(int band);
  void RedrawPanel();
  // The sliders to the bands, greyed with their scale and the logo as the switch is
  // (UpdateControls' slider part), and one repaint of the part of the page where
  // sliders moved or changed look: choosing a preset changes nothing else there.
  void MoveSlidersAndRedraw();

  int m_enable = 0;
  EqBands m_bands{};
  int m_currentPreset = 12;
  int m_selectedUserPreset = 0;
  std::u16string m_presetFilePath;
  EqUserPresetMap m_userPresets;
  // The file held records past the reader's limits: it is kept aside before a save.
  bool m_presetFileCut = false;
};
