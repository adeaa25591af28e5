// The second face of the main window's handler: what the panels inside the main
// window (their owner handler) and the main dialog ask of it, and the one test-sound
// player that every page borrows. The operations after the player are the ones the
// main dialog drives; they answer neutrally unless the handler gives them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

class CSoundPlayer;

// Process-wide: set by the speaker setting page after it changed the output terminal;
// the main window reads and clears it on the next device arrival.
std::atomic<int>& OutputTerminalSwitchFlag();

// What the main window asks of a virtual-speaker page before a profile is applied:
// with `flag` 1 a turning speaker room is switched to manual rotation.
class IVirtualRoomHandler {
 public:
  virtual void RefreshRoomPanel(int flag) = 0;

 protected:
  ~IVirtualRoomHandler() = default;
};

class IMainHandler {
 public:
  virtual void ShowInfoDialog() = 0;
  virtual void ShowSettingsDialog() = 0;
  virtual void RestoreMainWindow() = 0;
  virtual void MinimizeMainWindow() = 0;
  // To the tray or out of the program, by the setting "SystemTray".
  virtual void CloseMainWindow() = 0;
  virtual void ShowAsioPanel() = 0;
  virtual int OnEvent(unsigned int message, unsigned int kind, std::intptr_t data) = 0;
  virtual void OpenLink(const std::u16string& text) = 0;
  // Mode 1 the status panel, 2 the profile panel.
  virtual void ShowSidePanel(int mode, int animate) = 0;
  // A page changed `name` ("Enable_EQ_GFX", or "Speaker.EXControl"); `notify` 1 for
  // on/off switches, 0 for levels and modes.
  virtual void OnPropertyChanged(const char16_t* name, int notify) = 0;
  // The player every page borrows; it lives as long as the handler.
  virtual CSoundPlayer* GetTestSoundPlayer() = 0;

  // The pages: by name (force: even when it is the shown one), the shown one
  // refreshed when its handler name holds `word` (1 when one did), the setting or
  // surround page of an endpoint type, the content area made when it is missing.
  virtual void ShowContentPanel(const std::u16string& /*name*/, int /*force*/) {}
  virtual int RefreshPanelByName(const char16_t* /*word*/) { return 0; }
  virtual void ShowEndpointSettingPanel(int /*endpointType*/) {}
  virtual void ShowEndpointSurroundPanel(int /*endpointType*/) {}
  virtual void EnsureContentPanel() {}
  // The shown and kept pages closed and destroyed (the last device went: their
  // endpoints are gone); the next EnsureContentPanel makes the content area again.
  virtual void ReleaseContentPanel() {}
  // The shown page refreshed (or replaced when its endpoint went), reloaded from its
  // file with the kept pages cleared, the virtual-speaker rooms stopped turning.
  virtual void RefreshContentPanel() {}
  virtual void ReloadContentPanel() {}
  // Every modal loop of the main window's children has unwound: the pages taken out
  // while one ran, and kept since (a call of their handler may have been below it),
  // are freed.
  virtual void FreeRetiredPages() {}
  virtual void RefreshVirtualHandlers() {}
  // The main window's controls and the shown side panel refreshed.
  virtual void RefreshMainAndSidePanels() {}
  // The master volume sliders and mute buttons read again from the driver.
  virtual void SyncMasterVolume() {}
  virtual void SyncMasterMute() {}
  // 1 when the processor has what the AI noise-reduction pages need.
  virtual int IsCpuFeatureAvailable() { return 0; }
  // Devices and endpoints changed (`arrived` 1 after an arrival or removal).
  virtual void OnDevicesChanged(int /*arrived*/) {}
  virtual void OnDefaultEndpointChanged(int /*reserved*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {}
  // Master volume: a notice arrived; the poll's four outputs (main window, side
  // panel and page flags, the changed property's key), nonzero when anything
  // differs; applying them; whether the old mixer saw the volume change.
  virtual void OnVolumeChanged() {}
  virtual int PollVolume(int* /*main*/, int* /*side*/, int* /*page*/, std::u16string* /*key*/) { return 0; }
  virtual void ApplyPolledState(int /*main*/, int /*side*/, int /*page*/, const std::u16string& /*key*/) {}
  virtual int HasMixerVolumeChanged() { return 0; }
  virtual void ShowVolumeOsd() {}
  virtual void OnTestSoundEnded(int /*reserved*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {}
  virtual void CloseJackMenu() {}
  virtual void RestoreFactoryDefaults() {}
  // The main dialog's tooltips on or off (off also hides a shown tip).
  virtual void EnableTooltips(int /*on*/) {}
  // After the application settings: the device list's tooltips and the status
  // panel's texts again.
  virtual void RefreshDeviceList() {}
  virtual void RefreshStatusPanel() {}

 protected:
  ~IMainHandler() = default;
};
