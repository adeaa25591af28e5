/*
 * Connects the tray's two pop-ups to the audio driver and the main window. The volume panel's mute
 * button and slider are filled from the default playback endpoint, and a user's change is written
 * straight back to it, after which the main-window handler is asked to bring its own display into
 * line. Menu commands are matched by item name and start system tools or go to the main window. No
 * volume or mute value is kept here; each refresh reads the driver again.
 */
#include "SystemTrayHandler.h"

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SkinSlider.h"
#include "SystemHelpers.h"

namespace {

constexpr INT32 kTrayMasterChannel = -1;

// The master mute of the default playback endpoint; a failed read counts as sound on.
int ReadMute() {
  // The getter takes the address of a pointer to the result, while the setters below take the
  // value's address itself. A return of 0 means success.
  IDriverInstance* driver = GetDriverInstance();
  INT32 muted = 0;
  void* out = &muted;
  if (driver == nullptr || driver->GetDefaultRenderProperty(u"MuteControl", &out, 0, 4, nullptr, 0, 4, 1, 0) != 0) {
    return 0;
  }
  return muted;
}

// The main-window handler of the application's main dialog. The volume panel is a
// dialog of its own, so its owner is not the main window's handler.
IMainHandler* MainWindowHandler() {
  // Each step may yield null, and dynamic_cast passes null through, so callers need only test the
  // final result.
  ISkinShell* shell = GetSkinShell();
  auto* dialog = dynamic_cast<CxSkinObject*>(shell != nullptr ? shell->MainDialog() : nullptr);
  return dynamic_cast<IMainHandler*>(dialog != nullptr ? dialog->GetHandler() : nullptr);
}

}  // namespace

void CSystemTrayHandler::Refresh() { UpdateVolumeControls(1); }

// Each control is optional and handled separately. If the volume cannot be read the slider keeps
// its position, whereas the mute button falls back to sound on.
void CSystemTrayHandler::UpdateVolumeControls(int redraw) {
  if (CxSkinCtrl* control = FindControl(u"SpeakerMute")) {
    if (auto* button = dynamic_cast<IxSkinButton*>(control)) button->SetPowerState(ReadMute(), 1);
    if (redraw) control->Redraw(1);
  }
  if (CxSkinCtrl* control = FindControl(u"SpeakerVol")) {
    IDriverInstance* driver = GetDriverInstance();
    float value = 0;
    INT32 channel = kTrayMasterChannel;
    void* out = &value;
    void* aux = &channel;
    auto* slider = dynamic_cast<IxSkinSlider*>(control);
    if (slider != nullptr && driver != nullptr &&
        driver->GetDefaultRenderProperty(u"VolumeScalarControl", &out, 2, 4, &aux, 0, 4, 1, 0) == 0) {
      // The driver's scalar is scaled by 100 for the slider: 0.35 becomes 35.
      slider->SetPos(value * 100.0f, 1);
    }
    if (redraw) control->Redraw(1);
  }
}

int CSystemTrayHandler::OnButtonClick(const std::u16string& name) {
  if (name != u"SpeakerMute") return 1;
  // The new state is the opposite of what the driver reports now, not of what the button shows.
  // Any nonzero value turns into 0, and a failed read counts as 0, so the click then asks for
  // mute.
  const INT32 muted = ReadMute() == 0 ? 1 : 0;
  if (IDriverInstance* driver = GetDriverInstance()) {
    driver->SetDefaultRenderProperty(u"MuteControl", &muted, 0, 4, nullptr, 0, 4);
  }
  if (IMainHandler* main = MainWindowHandler()) {
    main->SyncMasterMute();
    main->RefreshContentPanel();
  }
  return 1;
}

// The slider's name is not checked, so every slider on the panel would set the master volume.
// Position 35 is written as 0.35, the reverse of the scaling in UpdateVolumeControls.
int CSystemTrayHandler::OnSliderChanged(const std::u16string&, float position, int) {
  if (IDriverInstance* driver = GetDriverInstance()) {
    const float value = position / 100.0f;
    const INT32 channel = kTrayMasterChannel;
    driver->SetDefaultRenderProperty(u"VolumeScalarControl", &value, 2, 4, &channel, 0, 4);
  }
  if (IMainHandler* main = MainWindowHandler()) {
    main->SyncMasterVolume();
    main->RefreshContentPanel();
  }
  return 1;
}

int CSystemTrayHandler::OnMenuCommand(const std::u16string&, int, const std::u16string& item) {
  // This is the handler that owns the tree the menu was bound into, and it may be null, so each
  // use tests it.
  IMainHandler* owner = GetOwnerMainHandler();
  if (item == u"OpenMainWnd") {
    if (owner != nullptr) owner->RestoreMainWindow();
  } else if (item == u"VolumeControl") {
    StartVolumeMixer();
  } else if (item == u"WindowMediaPlayer") {
    StartMediaPlayer();
  } else if (item == u"SoundRecorder") {
    CPanelShell* app = ThePanelShell();
    StartSoundRecorder(app != nullptr ? app->ProgramFolder() : std::u16string());
  } else if (item == u"MultimediaProperties") {
    OpenSoundControlPanel();
  } else if (item == u"ASIO") {
    if (owner != nullptr) owner->ShowAsioPanel();
  } else if (item == u"Settings") {
    // Posted to the host window, so the command is handled after this menu call has returned.
    if (m_panel != nullptr) m_panel->PostMessageToHost(WM_COMMAND, kCommandAppSettings, 0);
  } else if (item == u"AppClose") {
    if (owner != nullptr) {
      owner->RestoreMainWindow();
      // The main-window handler stops listening on every input before the exit.
      owner->OnEvent(0, kCommandCloseAndExit, 0);
    }
    // The exit is posted while OnEvent above is a direct call, so the handler's part is finished
    // before the host window receives the command.
    if (m_panel != nullptr) m_panel->PostMessageToHost(WM_COMMAND, kCommandCloseAndExit, 0);
  }
  return 1;
}
