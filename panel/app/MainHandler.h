// The main window's handler ("MainWindow"): the hub of the control panel. It hears
// every page's property-changed notice and hands it to the side panel that shows
// (the status panel only hears switches, the profile panel every notice), turns the
// main dialog's timer, HID, device and volume notices into refreshes, switches the
// content area "FrameContent" between the feature pages of the endpoints (keeping
// the pages that ask for it hidden for reuse), flips between the status and the
// profile panel, keeps the master volume and mute controls of the primary playback
// endpoint and the communication speaker in step with the driver, drives the
// on-screen volume window, and owns the one test-sound player every page borrows.
//
// Ownership: the shown page belongs to the main window's element tree (the handler
// only points at it); kept pages are detached from the tree and owned here until
// they are shown again or cleared; the on-screen volume window is owned. A page is
// destroyed only through DestroyPage, which also drops every kept record of it, so a
// kept record never names a page that is gone.
//
// Threads: the user-interface thread only; the configuration library's notices reach
// it as messages the main dialog posts. The handler lock (a re-entrant critical
// section) is held while the content page switches or refreshes and while the polled
// state and volume notices are applied; the lock order is this lock first, then the
// driver-access object's locks inside its calls.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "BaseHandler.h"
#include "MainHandlerInterface.h"
#include "SknEmbed.h"
#include "SoundPlayer.h"

class CPanelProfileHandler;
class CPanelStatusHandler;
class CxSkinCtrl;
class CxSkinDialog;
class CxSkinObject;

// Where the on-screen volume window shows, and where it waits off-screen.
constexpr POINT kOsdShownAt{60, 50};
constexpr POINT kOsdHiddenAt{10000, 10000};
// Two master volumes differ from this distance on (device against cache).
constexpr float kMasterVolumeTolerance = 0.0019f;

// A page hidden for reuse, under the name it was shown as.
struct KeptPanel {
  std::u16string name;
  CxSkinObject* page;
};

class CMainHandler : public CBaseHandler, public IMainHandler, public IFrameContentHandler {
 public:
  CMainHandler();
  // Destroys the kept pages (not the shown one, which the tree owns) and the
  // on-screen window; the player stops.
  ~CMainHandler() override;

  // IHandler.
  void Refresh() override;
  int OnEvent(unsigned int message, unsigned int kind, std::intptr_t data) override;
  void OnClose() override;
  int PollState() override;
  // The main window's own controls (answers 1 for every name).
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // IMainHandler: the dialogs (modal), the main window's commands (posted to it),
  // the ASIO panel and a link opened by the shell.
  void ShowInfoDialog() override;
  void ShowSettingsDialog() override;
  void RestoreMainWindow() override;
  void MinimizeMainWindow() override;
  void CloseMainWindow() override;
  void ShowAsioPanel() override;
  void OpenLink(const std::u16string& text) override;
  void ShowSidePanel(int mode, int animate) override;
  void OnPropertyChanged(const char16_t* name, int notify) override;
  CSoundPlayer* GetTestSoundPlayer() override { return &m_player; }
  int IsCpuFeatureAvailable() override;

  // Pages.
  void ShowContentPanel(const std::u16string& name, int force) override;
  int RefreshPanelByName(const char16_t* word) override;
  void ShowEndpointSettingPanel(int endpointType) override;
  void ShowEndpointSurroundPanel(int endpointType) override;
  void EnsureContentPanel() override;
  void ReleaseContentPanel() override;
  void RefreshContentPanel() override;
  void ReloadContentPanel() override;
  void FreeRetiredPages() override;
  void RefreshVirtualHandlers() override;
  // The embed "FrameContent": the first page, from "LastAPOName" or the default
  // endpoints' last pages (`parent` is not used; an empty `rect` keeps the stored one).
  void CreateContentPanel(IxSkinObject* parent, const RECT& rect) override;
  int LoadApoPanel(const char16_t* name, const RECT& rect);
  CxSkinObject* FindKeptPanel(const std::u16string& name) const;
  void ClearKeptPanels();
  void SaveLastPanel();

  // Devices and endpoints.
  void OnDevicesChanged(int reload) override;
  void RefreshMainAndSidePanels() override;
  void OnDefaultEndpointChanged(int reserved, WPARAM wParam, LPARAM lParam) override;
  void ToggleSidePanel();

  // Master volume and mute, polling, the on-screen window.
  void SyncVolumeControls(int redraw);
  void SyncMasterVolume() override;
  void SyncMasterMute() override;
  void ToggleSpeakerMute();
  void ToggleCommunicationMute();
  void ShowCommunicationControls(int visible);
  void ShowPlaybackDeviceIcon();
  void OnVolumeChanged() override;
  int HasMixerVolumeChanged() override;
  int PollVolume(int* main, int* side, int* page, std::u16string* key) override;
  void ApplyPolledState(int main, int side, int page, const std::u16string& key) override;
  void ShowVolumeOsd() override;
  void SetVolumeOsdVisible(int visible);
  void DestroyVolumeOsd();
  void OnTestSoundEnded(int reserved, WPARAM wParam, LPARAM lParam) override;

  // The three effect switches, and their buttons from the driver (an effect the
  // default playback endpoint does not offer hides its button; an unreadable one is
  // written off).
  void ToggleSmartVolume();
  void ToggleGx();
  void ToggleEnc();
  void SyncEffectButtons(int redraw);
  // The profile panel's factory defaults, then the endpoints, pages and side panel
  // after them; the default endpoints they fall back to.
  void RestoreFactoryDefaults() override;
  void SetDefaultEndpoints();
  void EnableTooltips(int on) override;
  void CloseJackMenu() override;
  void RefreshDeviceList() override;
  void RefreshStatusPanel() override;

  // A control of the main window itself, never one inside the shown page (the page
  // "SpeakerVol" is named like the master volume slider).
  CxSkinCtrl* MainControl(const char16_t* name) const { return FindControlOutside(name, GetShownPanelElement()); }

  // What tests and the dialog look at.
  CxSkinObject* GetShownPanel() const { return m_shownPanel; }
  CLayerWnd* GetShownPanelElement() const;
  IHandler* GetShownPanelHandler() const;
  const std::u16string& GetContentPanelName() const { return m_contentName; }
  const RECT& GetContentRect() const { return m_contentRect; }
  int GetSidePanelMode() const { return m_sidePanelMode; }
  int IsContentLoaded() const { return m_contentLoaded; }
  const std::vector<std::unique_ptr<KeptPanel>>& GetKeptPanels() const { return m_keptPanels; }
  CxSkinDialog* GetVolumeOsd() const { return m_osd; }

 private:
  // A modal dialog of the skin folder's markup `markup`, under the main window.
  void RunDialog(const char16_t* markup);
  void PostWindowCommand(UINT command);
  // Flips a switch of the default playback endpoint (read by endpoint type or from
  // the default endpoint) and tells the side panel with notify 0.
  void ToggleRenderSwitch(const char16_t* buttonName, const char16_t* property, bool readByType);
  // Closes nothing: destroys `page` and its children and drops its kept records.
  void DestroyPage(CxSkinObject* page);
  // DestroyPage at once, or, while a child of the main window runs its modal loop (a
  // call of the page's handler may be waiting below it), hidden and kept out of the
  // tree until FreeRetiredPages.
  void RetirePage(CxSkinObject* page);
  // The name of the shown page's root control, empty when none.
  std::u16string ShownPanelControlName() const;
  void LaunchEffectSuite(const std::u16string& name);
  static IHandler* HandlerOf(CxSkinCtrl* control);

  CxSkinDialog* m_osd = nullptr;
  CxSkinObject* m_shownPanel = nullptr;
  std::u16string m_contentName;
  RECT m_contentRect{0, 0, 0, 0};
  int m_sidePanelMode = 0;
  CPanelStatusHandler* m_statusHandler = nullptr;
  CPanelProfileHandler* m_profileHandler = nullptr;
  CSoundPlayer m_player;
  std::vector<std::unique_ptr<KeptPanel>> m_keptPanels;
  std::vector<CxSkinObject*> m_retiredPages;
  CRITICAL_SECTION m_lock;
  int m_contentLoaded = 0;
};
