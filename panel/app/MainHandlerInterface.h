// The second face of the main window's handler: what the panels inside the main
// window (their owner handler) and the main dialog ask of it, and the one test-sound
// player that every page borrows.
#pragma once

#include <cstdint>
#include <string>

class CSoundPlayer;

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

 protected:
  ~IMainHandler() = default;
};
