// The main window's own buttons and the commands other parts ask of the main window:
// the window buttons, the three effect switches (smart volume, the "EXControl" effect
// and noise cancellation) kept in step with the driver, the ASIO panel, the two
// dialogs, the factory defaults with the default endpoints they choose, and the small
// services for the main dialog, the jack menu and the application-settings dialog.
#include <shellapi.h>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "PanelDeviceListHandler.h"
#include "PanelStatusHandler.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinText.h"
#include "UIDialog.h"
#include "PanelProfileHandler.h"

namespace {

constexpr UINT kDialogTemplate = 201;
constexpr const char16_t* kSmartVolumeSwitch = u"Enable_SMART_VOLUME_GFX";
constexpr const char16_t* kExSwitch = u"EXControl";
// The HID table reports feature 8 under this same name, so a change by button and one by HID event
// reach the side panels as the same switch.
constexpr const char16_t* kEncSwitch = u"Enable_ENC_LFX";
// The wait before the driver is asked again after the factory defaults.
constexpr DWORD kFactoryDefaultsSettleMs = 300;

// Null when there is no application object, so callers test the pointer and fall back to their own
// default.
CSettings* CommandSettings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

IxSkinButton* SwitchButtonOf(CxSkinCtrl* control) { return dynamic_cast<IxSkinButton*>(control); }

// Result 0 means that the read succeeded. A failed read counts as off whatever value holds, so a
// toggle after it asks for 1.
INT32 ReadSwitch(int result, INT32 value) { return result == 0 ? value : 0; }

// A switch's button after its write: off when the write failed, else the new value.
// 1 when the write went through.
bool ShowSwitchResult(CxSkinCtrl* control, int writeResult, INT32 value) {
  // The button is null when the control is missing or is no skin button; the answer then still
  // tells how the write went.
  IxSkinButton* button = SwitchButtonOf(control);
  if (writeResult != 0) {
    if (button != nullptr) button->SetPowerState(0, 1);
    return false;
  }
  // The value is reduced to 0 or 1 before it is compared, so a button that already shows the right
  // state is not set again.
  if (button != nullptr && button->GetPowerState() != (value ? 1 : 0)) button->SetPowerState(value ? 1 : 0, 1);
  return true;
}

}  // namespace

// ---- Buttons ----------------------------------------------------------------------

int CMainHandler::OnButtonClick(const std::u16string& name) {
  // The dialog buttons return only after their modal dialog has closed, while close and minimise
  // merely post a command and return at once. A name that matches nothing falls through.
  if (name == u"BtnClose") {
    CloseMainWindow();
  } else if (name == u"BtnMinimize") {
    MinimizeMainWindow();
  } else if (name == u"BtnMainLogo") {
    CxSkinCtrl* logo = MainControl(u"BtnMainLogo");
    // The link's target is the logo control's tag; without a logo or with an empty tag the click
    // does nothing.
    const std::u16string tag = logo != nullptr ? logo->GetTag() : std::u16string();
    if (!tag.empty()) OpenLink(tag);
  } else if (name == u"BtnSetting") {
    ShowSettingsDialog();
  } else if (name == u"BtnInfo") {
    ShowInfoDialog();
  } else if (name == u"PanelSwitchButton") {
    ToggleSidePanel();
  } else if (name == u"SpeakerMute") {
    ToggleSpeakerMute();
  } else if (name == u"CommuniSpeakerMute") {
    ToggleCommunicationMute();
  } else if (name == u"EnableSmartVol") {
    ToggleSmartVolume();
  } else if (name == u"EnableGX") {
    ToggleGx();
  } else if (name == u"BtnASIO") {
    ShowAsioPanel();
  } else if (name == u"EnableENC") {
    ToggleEnc();
  }
  return 1;
}

// ---- The main window's commands ----------------------------------------------------

void CMainHandler::RunDialog(const char16_t* markup) {
  // DoModal does not return until the dialog ends, yet messages are still dispatched meanwhile, so
  // other methods of this handler can run underneath this call. The file name is appended directly
  // to the skin folder, which must therefore end in its own separator.
  CPanelShell* app = ThePanelShell();
  CUIDialog dialog(kDialogTemplate, m_panel != nullptr ? m_panel->GetHostWnd() : nullptr);
  dialog.SetMarkupPath(FormatString(u"%s%s.skn", app != nullptr ? app->SkinFolder().c_str() : u"", markup));
  dialog.DoModal();
}

void CMainHandler::ShowInfoDialog() { RunDialog(u"DialogInfo"); }

void CMainHandler::ShowSettingsDialog() { RunDialog(u"Dialog_AppSetting"); }

void CMainHandler::PostWindowCommand(UINT command) {
  // Posted rather than sent: the button's handler returns before the window acts, so a command
  // that ends the program does not tear the window down below its own click.
  if (m_panel != nullptr) m_panel->PostMessageToHost(WM_COMMAND, command, 0);
}

void CMainHandler::RestoreMainWindow() { PostWindowCommand(kCommandShowMainWindow); }

void CMainHandler::MinimizeMainWindow() { PostWindowCommand(kCommandMinimize); }

void CMainHandler::CloseMainWindow() {
  CSettings* settings = CommandSettings();
  // With the tray setting on, closing only hides the window (1001); with it off, or without
  // settings, it closes the children and exits (32888).
  PostWindowCommand(settings != nullptr && settings->m_systemTray != 0 ? kCommandHideToTray : kCommandCloseAndExit);
}

void CMainHandler::ShowAsioPanel() {
  if (IDriverInstance* driver = GetDriverInstance()) driver->ShowAsioPanel();
}

void CMainHandler::OpenLink(const std::u16string& text) {
  // What the shell answers is not used: a link that does not open changes nothing.
  ShellExecuteW(nullptr, u"open", text.c_str(), nullptr, nullptr, SW_SHOW);
}

// ---- The effect switches ------------------------------------------------------------

void CMainHandler::ToggleRenderSwitch(const char16_t* buttonName, const char16_t* property, bool readByType) {
  // Both the button and the driver are needed before anything is read, so a skin without this
  // button cannot flip the switch through here.
  CxSkinCtrl* button = MainControl(buttonName);
  IDriverInstance* driver = GetDriverInstance();
  if (button == nullptr || driver == nullptr) return;
  const std::u16string endpoint = driver->GetDefaultRenderName();
  // The type derived from the endpoint's name addresses the write in both variants; readByType
  // only chooses how the old value is read.
  const int type = driver->EndpointTypeFromPrefix(endpoint.c_str());
  INT32 value = 0;
  void* out = &value;
  const int read = readByType ? driver->GetPropertyByType(type, property, &out, 1, 4, nullptr, 0, 0, 0, 0)
                              : driver->GetDefaultRenderProperty(property, &out, 1, 4, nullptr, 0, 0, 0, 0);
  // The new value is the opposite of what was read: a good read of 1 writes 0, a good read of 0
  // writes 1, and a failed read also writes 1.
  const INT32 next = ReadSwitch(read, value) ? 0 : 1;
  const int written = driver->SetPropertyByType(type, property, &next, 1, 4, nullptr, 0, 0);
  // After a failed write the button shows off and no notice goes out, so the side panel does not
  // react to a change that did not happen.
  if (!ShowSwitchResult(button, written, next)) return;
  // The key carries the endpoint, as in "Speaker.EXControl", so OnPropertyChanged uses it
  // unchanged for the profile panel. With notify 0 a visible status panel ignores it.
  OnPropertyChanged(FormatString(u"%s.%s", endpoint.c_str(), property).c_str(), 0);
}

void CMainHandler::ToggleSmartVolume() { ToggleRenderSwitch(u"EnableSmartVol", kSmartVolumeSwitch, false); }

void CMainHandler::ToggleGx() { ToggleRenderSwitch(u"EnableGX", kExSwitch, true); }

// Works like ToggleRenderSwitch but on the default capture endpoint, and it also tells the page
// and the status panel directly.
void CMainHandler::ToggleEnc() {
  CxSkinCtrl* button = MainControl(u"EnableENC");
  IDriverInstance* driver = GetDriverInstance();
  if (button == nullptr || driver == nullptr) return;
  const std::u16string endpoint = driver->GetDefaultCaptureName();
  const int type = driver->EndpointTypeFromPrefix(endpoint.c_str());
  INT32 value = 0;
  void* out = &value;
  const int read = driver->GetPropertyByType(type, kEncSwitch, &out, 1, 4, nullptr, 0, 0, 0, 0);
  const INT32 next = ReadSwitch(read, value) ? 0 : 1;
  const int written = driver->SetPropertyByType(type, kEncSwitch, &next, 1, 4, nullptr, 0, 0);
  if (ShowSwitchResult(button, written, next)) {
    OnPropertyChanged(FormatString(u"%s.%s", endpoint.c_str(), kEncSwitch).c_str(), 0);
  }
  // The notice goes with notify 0, which a shown status panel does not hear: it and
  // the shown page are told here, whatever the write did.
  if (IHandler* page = GetShownPanelHandler()) page->Refresh();
  // This calls the status handler itself and so passes by the notify filter of OnPropertyChanged;
  // the name is bare, the form the status panel gets there too.
  if (m_statusHandler != nullptr) m_statusHandler->OnPropertyChanged(kEncSwitch);
  CSettings* settings = CommandSettings();
  // Only a switch towards 1 raises the prompt, and only while m_noiseCancelPrompt is set.
  if (next == 1 && settings != nullptr && settings->m_noiseCancelPrompt) {
    if (CPanelShell* app = ThePanelShell()) app->ShowEncPrompt();
  }
}

void CMainHandler::SyncEffectButtons(int redraw) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const std::u16string endpoint = driver->GetDefaultRenderName();
  const int type = driver->EndpointTypeFromPrefix(endpoint.c_str());
  const struct {
    const char16_t* button;
    const char16_t* feature;
    const char16_t* property;
  } switches[] = {{u"EnableSmartVol", u"SVN", kSmartVolumeSwitch}, {u"EnableGX", u"EX", kExSwitch}};
  // The table holds the two playback switches only; the button "EnableENC" belongs to the capture
  // endpoint and is not synchronised here.
  for (const auto& s : switches) {
    CxSkinCtrl* control = MainControl(s.button);
    if (control == nullptr) continue;
    IxSkinButton* button = SwitchButtonOf(control);
    // The feature is asked for as endpoint name plus short word, for example "SpeakerSVN". Without
    // a default playback endpoint the button is hidden and the driver is not asked.
    if (endpoint.empty() || !driver->IsFeatureSupported((endpoint + s.feature).c_str())) {
      if (control->IsVisible()) control->SetVisible(0, redraw);
      continue;
    }
    control->SetVisible(1, redraw);
    INT32 value = 0;
    void* out = &value;
    if (driver->GetDefaultRenderProperty(s.property, &out, 1, 4, nullptr, 0, 0, 0, 0) == 0) {
      if (button != nullptr && button->GetPowerState() != (value ? 1 : 0)) button->SetPowerState(value ? 1 : 0, redraw);
    } else {
      // An unreadable effect is written off.
      const INT32 off = 0;
      // Writing 0 brings the driver into line with the button, which is switched off below
      // whatever this write answers.
      driver->SetPropertyByType(type, s.property, &off, 1, 4, nullptr, 0, 0);
      if (button != nullptr && button->GetPowerState()) button->SetPowerState(0, redraw);
    }
  }
}

// ---- Factory defaults and the default endpoints -------------------------------------

void CMainHandler::RestoreFactoryDefaults() {
  // The handler is looked up afresh because m_profileHandler is filled only by ShowSidePanel and
  // may still be null.
  auto* profile = dynamic_cast<CPanelProfileHandler*>(HandlerOf(MainControl(u"PanelProfile")));
  IDriverInstance* driver = GetDriverInstance();
  if (profile == nullptr || driver == nullptr) return;
  RefreshVirtualHandlers();
  // An answer of 0 stops here, leaving endpoints, page and side panel as they are.
  if (profile->RestoreFactoryDefault() == 0) return;
  if (driver->GetCurrentEndpointName().empty()) {
    // Sleep blocks the user-interface thread. If the playback endpoint is missing below as well,
    // the two waits add up to 600 ms.
    Sleep(kFactoryDefaultsSettleMs);
    driver->RefreshEndpoints();
    SetDefaultEndpoints();
  }
  // The default endpoints are read again before the name is asked for, since the defaults may just
  // have been chosen anew above.
  driver->RefreshDefaultEndpoints();
  std::u16string playback = driver->GetDefaultRenderName();
  if (playback.empty()) {
    Sleep(kFactoryDefaultsSettleMs);
    driver->RefreshDefaultEndpoints();
    driver->RefreshEndpoints();
    playback = driver->GetDefaultRenderName();
  }
  if (!playback.empty()) {
    // The page shown is the last one recorded for the playback endpoint. If there is still no such
    // endpoint, the page stays and is only refreshed below.
    ShowContentPanel(driver->GetLastPanel(playback.c_str()), 0);
    if (auto* list = dynamic_cast<IPanelDeviceListHandler*>(HandlerOf(MainControl(u"PanelDeviceList")))) {
      list->UpdateDefaultButtons(1);
    }
  }
  RefreshContentPanel();
  if (m_sidePanelMode == 1) {
    if (m_statusHandler != nullptr) m_statusHandler->Refresh();
  } else if (m_profileHandler != nullptr) {
    m_profileHandler->ClearCurrentProfile();
    m_profileHandler->Refresh();
  }
}

void CMainHandler::SetDefaultEndpoints() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  // Each line tries its first name and goes on to the second only when the first is refused:
  // without "MicIn", "DesktopMic" is tried. The three choices are independent, so a failure in one
  // does not hold back the others.
  if (!driver->SelectEndpointByPanel(u"SpeakerVol")) driver->SelectEndpointByPanel(u"SpeakerQuarterVol");
  if (!driver->SetDefaultRenderEndpoint(u"Speaker")) driver->SetDefaultRenderEndpoint(u"SpeakerQuarter");
  if (!driver->SetDefaultCaptureEndpoint(u"MicIn")) driver->SetDefaultCaptureEndpoint(u"DesktopMic");
}

// ---- Services for the dialog, the jack menu and the settings dialog ------------------

void CMainHandler::EnableTooltips(int on) {
  // A missing panel, or one that is no CxSkinDialog, makes the cast null and the call does
  // nothing; any nonzero argument is passed on as 1.
  if (auto* dialog = dynamic_cast<CxSkinDialog*>(m_panel)) dialog->SetToolTipEnabled(on ? 1 : 0);
}

void CMainHandler::CloseJackMenu() {
  if (auto* list = dynamic_cast<CPanelDeviceListHandler*>(HandlerOf(MainControl(u"PanelDeviceList")))) {
    list->CloseJackMenu();
  }
}

void CMainHandler::RefreshDeviceList() {
  // Only the tooltips are renewed here; a refresh of the whole list is part of OnDevicesChanged.
  if (auto* list = dynamic_cast<IPanelDeviceListHandler*>(HandlerOf(MainControl(u"PanelDeviceList")))) {
    list->UpdateToolTips();
  }
}

void CMainHandler::RefreshStatusPanel() {
  // Found through the control rather than m_statusHandler, so the language is applied even before
  // ShowSidePanel has filled that pointer.
  if (auto* status = dynamic_cast<CPanelStatusHandler*>(HandlerOf(MainControl(u"PanelStatus")))) {
    status->ApplyLanguage();
  }
}
