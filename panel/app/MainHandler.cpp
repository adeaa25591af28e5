/*
 * Turns messages and notices into refreshes of the page and the side panel that show. For a HID
 * feature, OnEvent lets the driver synchronise first, then refreshes the shown page if its
 * handler's name qualifies, and passes the changed switch names to OnPropertyChanged, which picks
 * a side panel by visibility. ShowSidePanel records m_sidePanelMode and caches both side-panel
 * handlers; the device and endpoint methods branch on that mode and use those pointers, so Refresh
 * opens a side panel when none was chosen yet.
 */
#include "MainHandler.h"

#include <cstring>

#include "CpuFeatures.h"
#include "DriverInstance.h"
#include "LumetraDlg.h"
#include "Flip3DTransition.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinMessages.h"
#include "SkinObject.h"
#include "SkinPanel.h"
#include "PanelDeviceListHandler.h"
#include "PanelStatusHandler.h"
#include "PanelProfileHandler.h"

namespace {

// The pages a HID feature event refreshes: those whose handler name holds one of
// these words.
constexpr const char16_t* kHidRefreshedHandlers[] = {
    u"EQHandler",
    u"VirtualZorvSurroundHeadPhoneHandler",
    u"SurroundMaxHandler",
    u"ZorvVoiceClarityHandler",
    u"ZorvSmartVolHandler",
    u"ZorvDynamicBassHandler",
    u"ZorvAudioBrilliantHandler",
    u"MicInENCHandler",
    u"MicInZorvMagicVoiceHandler",
    u"MicInKaraokeHandler",
    u"ColorPickerHandler",
    u"MicInNoiseReductionHandler",
    u"SpeakerZorvSurroundHeadPhoneHandler",
    u"HeadPhoneZorvSurroundHeadPhoneHandler",
    u"MicInAINoiseReductionHandler",
};

// The switches a HID feature event reports as changed, by feature number (index
// feature - 1); feature 10 (the profile) and the LED features 11 and 12 report none.
struct HidFeatureNotices {
  // Slots a row does not fill are null, and OnEvent skips them: feature 1 gives one notice,
  // feature 2 three.
  const char16_t* names[3];
};
// The range check in OnEvent (1 to 14) is what keeps the index inside this table, so a further
// feature needs a new row, a new size here and a new upper bound there.
constexpr HidFeatureNotices kHidFeatureNotices[14] = {
    {{u"Enable_EQ_GFX"}},
    {{u"EnableVirtualSurroundEffect", u"Enable_TARNEL_HPSPK_LFX", u"Enable_Channel_COPY_LFX"}},
    {{u"Enable_AUDIOBRILLIANT_LFX"}},
    {{u"Enable_VIRTUALBASS_LFX"}},
    {{u"Enable_ADAPTIVEVOLUME_GFX"}},
    {{u"Enable_VOICECLARITY_LFX"}},
    {{u"Enable_Channel_COPY_LFX"}},
    {{u"Enable_ENC_LFX"}},
    {{u"Enable_MAGICVOICE"}},
    {{}},
    {{}},
    {{}},
    {{u"Enable_NOISEREDUCTION_LFX"}},
    {{u"AI_NR_Enable"}},
};
constexpr unsigned kProfileFeature = 10;

}  // namespace

// Null in gives null out, so callers can chain this with MainControl and a dynamic_cast and test
// only the final pointer.
IHandler* CMainHandler::HandlerOf(CxSkinCtrl* control) { return control != nullptr ? control->GetHandler() : nullptr; }

CMainHandler::CMainHandler() {
  m_name = u"MainWindow";
  InitializeCriticalSection(&m_lock);
}

CMainHandler::~CMainHandler() {
  // The handler goes with its window, which is never torn down under a modal loop:
  // the pages go at once (the window may be partly destroyed, so it is not asked).
  m_panel = nullptr;
  FreeRetiredPages();
  ClearKeptPanels();
  DestroyVolumeOsd();
  DeleteCriticalSection(&m_lock);
}

CLayerWnd* CMainHandler::GetShownPanelElement() const {
  return m_shownPanel != nullptr ? m_shownPanel->GetElement() : nullptr;
}

IHandler* CMainHandler::GetShownPanelHandler() const {
  return m_shownPanel != nullptr ? m_shownPanel->GetHandler() : nullptr;
}

int CMainHandler::IsCpuFeatureAvailable() { return ::IsCpuFeatureAvailable(TheCpuFeatureInfo()); }

// ---- The property-changed notice --------------------------------------------------

void CMainHandler::OnPropertyChanged(const char16_t* name, int notify) {
  const std::u16string full = name != nullptr ? name : u"";
  // A visible status panel takes the notice and ends the method, even when notify is 0 and the
  // notice is dropped; the profile panel hears nothing then.
  if (CxSkinCtrl* status = MainControl(u"PanelStatus"); status != nullptr && status->IsVisible()) {
    if (notify == 0 || m_statusHandler == nullptr) return;
    // The status panel gets the bare switch name: "Speaker.EXControl" becomes "EXControl", and a
    // name without a dot passes unchanged.
    const std::size_t dot = full.find(u'.');
    m_statusHandler->OnPropertyChanged(dot == std::u16string::npos ? full : full.substr(dot + 1));
    return;
  }
  CxSkinCtrl* profile = MainControl(u"PanelProfile");
  if (profile == nullptr || !profile->IsVisible() || m_profileHandler == nullptr) return;
  // The profile panel wants the endpoint in the key. A name with a dot is used as it is; a bare
  // one, such as those of the HID table, gets the current endpoint's name in front, so
  // "Enable_EQ_GFX" on "Speaker" becomes "Speaker.Enable_EQ_GFX". A null or empty name stays an
  // empty key.
  std::u16string key;
  if (!full.empty()) {
    if (full.find(u'.') != std::u16string::npos) {
      key = full;
    } else {
      IDriverInstance* driver = GetDriverInstance();
      key = (driver != nullptr ? driver->GetCurrentEndpointName() : std::u16string()) + u"." + full;
    }
  }
  if (m_profileHandler->OnPropertyChanged(key)) m_profileHandler->UpdateUserDefineEntry(1);
}

// ---- Events -------------------------------------------------------------------------

int CMainHandler::OnEvent(unsigned int message, unsigned int kind, std::intptr_t) {
  if (message == kOsdShownMessage) {
    SetVolumeOsdVisible(0);
    return 0;
  }
  IDriverInstance* driver = GetDriverInstance();
  if (message == kHidFeatureMessage) {
    if (kind < 1 || kind > 14) return 0;
    // The driver synchronises before the page and the side panels refresh, since those refreshes
    // are meant to show the state after the event.
    if (driver != nullptr) driver->SyncHidFeature(static_cast<int>(kind), 0);
    if (IHandler* page = GetShownPanelHandler()) {
      const std::u16string handlerName = page->GetName();
      for (const char16_t* word : kHidRefreshedHandlers) {
        // A word may stand anywhere in the handler's name, and the first match is enough: the
        // break keeps a name that holds several words from refreshing the page twice.
        if (handlerName.find(word) != std::u16string::npos) {
          page->Refresh();
          break;
        }
      }
    }
    if (kind == kProfileFeature) {
      // The profile handler follows the device even while the status panel shows; only the
      // redisplay after it depends on the mode. Feature 10 returns here because its table row
      // holds no notices.
      if (m_profileHandler != nullptr) m_profileHandler->SyncWithDeviceProfile();
      if (m_sidePanelMode == 1) {
        if (m_statusHandler != nullptr) m_statusHandler->Refresh();
      } else if (m_profileHandler != nullptr) {
        m_profileHandler->Reload();
      }
      return 0;
    }
    // The notices go to the owner handler, which is this one.
    for (const char16_t* notice : kHidFeatureNotices[kind - 1].names) {
      if (notice != nullptr) OnPropertyChanged(notice, 1);
    }
    return 0;
  }
  if (message != 0) return 0;
  switch (kind) {
    case 512:
      if (driver != nullptr) driver->RestoreListenToDevice();
      break;
    // This is the number of kCommandCloseAndExit, arriving here as an event kind with message 0.
    case 32888:
      if (driver != nullptr) driver->StopAllListenToDevice(0);
      break;
    case 0:
      if (IHandler* page = GetShownPanelHandler()) page->Refresh();
      break;
    default:  // 128, 256: nothing
      break;
  }
  return 0;
}

void CMainHandler::OnClose() {
  // Only the page in the content area hears the close; pages kept hidden for reuse are not told.
  if (IHandler* page = GetShownPanelHandler()) page->OnClose();
}

// ---- Refresh and the side panels ----------------------------------------------------

void CMainHandler::Refresh() {
  // Mode 0 means that no side panel was chosen yet. ShowSidePanel stores mode 1, so later
  // refreshes leave the user's choice alone.
  if (m_sidePanelMode == 0) ShowSidePanel(1, 0);
  SyncVolumeControls(0);
  ShowPlaybackDeviceIcon();
  IDriverInstance* driver = GetDriverInstance();
  // The ASIO button shows where it opens a panel, as the tray's ASIO item does.
  if (CxSkinCtrl* asio = MainControl(u"BtnASIO")) {
    asio->SetVisible(driver != nullptr && driver->IsAsioSupported() && driver->CanShowAsioPanel(), 0);
  }
  ShowCommunicationControls(driver != nullptr ? driver->HasSpeakerAndHeadsetOutputs() : 0);
  SyncEffectButtons(0);
  if (m_panel != nullptr) m_panel->Invalidate(1);
}

void CMainHandler::ShowSidePanel(int mode, int animate) {
  // The mode and the handler pointers are set before the check for missing panels, so they are up
  // to date even when nothing can be switched. Mode 1 is the status panel; any other value is
  // treated as the profile panel.
  m_sidePanelMode = mode;
  CxSkinCtrl* status = MainControl(u"PanelStatus");
  CxSkinCtrl* profile = MainControl(u"PanelProfile");
  if (status != nullptr) m_statusHandler = dynamic_cast<CPanelStatusHandler*>(HandlerOf(status));
  if (profile != nullptr) m_profileHandler = dynamic_cast<CPanelProfileHandler*>(HandlerOf(profile));
  if (status == nullptr || profile == nullptr) return;

  auto* profilePanel = dynamic_cast<IxSkinPanel*>(profile);
  // The flip runs only for an animated switch with animate style 2. If its device cannot be
  // created, control falls through to the plain switch below, which refreshes the arriving panel
  // once more.
  if (animate && profilePanel != nullptr && profilePanel->GetAnimateStyle() == 2) {
    auto flip = std::make_unique<CFlip3DTransition>();
    if (mode == 1) {
      if (m_statusHandler != nullptr) m_statusHandler->Refresh();
    } else if (m_profileHandler != nullptr) {
      m_profileHandler->ClearCurrentProfile();
      m_profileHandler->Refresh();
    }
    flip->SetPanels(status, profile);
    if (CxSkinCtrl* button = MainControl(u"PanelSwitchButton")) flip->SetSwitchButton(button);
    if (flip->CreateDevice()) {
      auto* dialog = dynamic_cast<IxSkinDialog*>(m_panel);
      // The window's input stays locked until the flip has ended and the panels' visibility is
      // settled. The return below skips the plain switch, so the unlock and the purge of mouse
      // messages must stay on this path.
      if (dialog != nullptr) dialog->SetInputLocked(1);
      flip->Run(mode == 1);
      CxSkinCtrl* leaving = mode == 1 ? profile : status;
      CxSkinCtrl* arriving = mode == 1 ? status : profile;
      // The leaving panel is hidden without a redraw and the arriving one shown with it, so the
      // swap asks for one redraw.
      leaving->SetVisible(0, 0);
      arriving->SetVisible(1, 1);
      if (mode != 1 && m_profileHandler != nullptr) m_profileHandler->ScrollChosenIntoView();
      flip->ReleaseDevice();
      flip.reset();
      if (dialog != nullptr) dialog->SetInputLocked(0);
      PurgeMouseMessages();
      return;
    }
    flip->ReleaseDevice();
  }

  // In the plain switch only the profile panel is animated, in or out; the status panel is simply
  // shown or hidden. The redraw flag for hiding is 0 when an animation runs.
  if (mode == 1) {
    if (m_statusHandler != nullptr) m_statusHandler->Refresh();
    status->SetVisible(1, 0);
    if (animate) profile->StartShowAnimation(0);
    profile->SetVisible(0, animate ? 0 : 1);
  } else {
    if (m_profileHandler != nullptr) {
      m_profileHandler->ClearCurrentProfile();
      m_profileHandler->Refresh();
    }
    if (animate) {
      profile->StartShowAnimation(1);
    } else {
      // Without the animation nothing else would make the profile panel appear.
      profile->SetVisible(1, 1);
    }
    status->SetVisible(0, animate ? 0 : 1);
    // Shown, the strip brings its chosen entry into sight.
    if (m_profileHandler != nullptr) m_profileHandler->ScrollChosenIntoView();
  }
}

// Starting from mode 0 or 2 this goes to the status panel, and only from mode 1 to the profile
// panel.
void CMainHandler::ToggleSidePanel() { ShowSidePanel(m_sidePanelMode == 1 ? 2 : 1, 1); }

// ---- Devices and endpoints ----------------------------------------------------------

void CMainHandler::OnDevicesChanged(int reload) {
  // Refresh comes first because it may open the side panel, which fills the handler pointers and
  // the mode tested below.
  Refresh();
  if (IHandler* list = HandlerOf(MainControl(u"PanelDeviceList"))) list->Refresh();
  if (m_sidePanelMode == 1) {
    if (m_statusHandler != nullptr) m_statusHandler->Refresh();
  } else if (m_sidePanelMode == 2 && m_profileHandler != nullptr) {
    m_profileHandler->ClearCurrentProfile();
    m_profileHandler->m_compareAll = 1;
    m_profileHandler->UpdateUserDefineEntry(reload ? 0 : 1);
    if (reload) m_profileHandler->Reload();
  }
  RefreshContentPanel();
}

// Lighter than OnDevicesChanged: the device list and the content page are left alone.
void CMainHandler::RefreshMainAndSidePanels() {
  Refresh();
  if (m_sidePanelMode == 1) {
    if (m_statusHandler != nullptr) m_statusHandler->Refresh();
  } else if (m_profileHandler != nullptr) {
    m_profileHandler->Reload();
  }
}

void CMainHandler::OnDefaultEndpointChanged(int, WPARAM, LPARAM) {
  IDriverInstance* driver = GetDriverInstance();
  // A zero answer from the driver ends the method, so neither the listening state nor the buttons
  // and panels are touched.
  if (driver == nullptr || !driver->RefreshDefaultEndpoints()) return;
  driver->RestoreListenToDevice();
  if (auto* list = dynamic_cast<CPanelDeviceListHandler*>(HandlerOf(MainControl(u"PanelDeviceList")))) {
    list->UpdateDefaultButtons(1);
  }
  RefreshMainAndSidePanels();
}

void CMainHandler::EnsureContentPanel() {
  // Once m_contentLoaded is set, further calls do nothing, so callers need not check it
  // themselves.
  if (m_contentLoaded == 0) CreateContentPanel(nullptr, RECT{0, 0, 0, 0});
}
