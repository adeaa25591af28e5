// The content area of the main window: the first page, page switches with the kept
// pages, reloads, refreshes that follow the endpoints, and the two names that start
// the outside effects suite instead of showing a page.
#include <algorithm>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "Settings.h"
#include "SkinCtrl.h"
#include "SkinObject.h"
#include "SkinText.h"
#include "SknController.h"
#include "SknWindow.h"
#include "PanelDeviceListHandler.h"

namespace {

// The effects suite's two command names, its launcher and the switch of each.
constexpr const char16_t* kAudioEffectsCommand = u"NahimicAudioEffects";
constexpr const char16_t* kMicEffectsCommand = u"NahimicMicEffects";
// Kept unexpanded: LaunchEffectSuite resolves %ProgramFiles% when the suite is started, so the
// path follows the folder of the machine it runs on.
constexpr const char16_t* kEffectSuiteLauncher =
    u"%ProgramFiles%\\Nahimic\\Nahimic2\\UserInterface\\Nahimic2UILauncher.exe";
// Handled apart from the endpoint pages: it skips the driver's feature check at start, has its own
// entry in the device list, and RefreshContentPanel refreshes it without asking for an endpoint's
// state.
constexpr const char16_t* kLedPage = u"PanelLEDLight";

bool IsEmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

CSettings* PagesAppSettings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

// The default playback endpoint's last page, else the default recording endpoint's.
std::u16string DefaultEndpointsLastPanel(IDriverInstance* driver) {
  std::u16string name = driver->GetLastPanel(driver->GetDefaultRenderName().c_str());
  if (name.empty()) name = driver->GetLastPanel(driver->GetDefaultCaptureName().c_str());
  return name;
}

}  // namespace

// Asks the page's root control for its name, not m_contentName. The result is empty when that
// element is no CxSkinCtrl, so a search for a word in it then finds nothing.
std::u16string CMainHandler::ShownPanelControlName() const {
  auto* control = dynamic_cast<CxSkinCtrl*>(GetShownPanelElement());
  return control != nullptr ? control->GetName() : std::u16string();
}

// Without a driver or an endpoint only the rectangle is kept, so that a later ShowContentPanel
// knows where to load. Otherwise the name is chosen in steps: the saved one if it is still
// offered, then the last page of the default playback endpoint, then that of the default recording
// endpoint.
void CMainHandler::CreateContentPanel(IxSkinObject*, const RECT& rect) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr || driver->GetEndpointCount() < 1) {
    m_contentRect = rect;
    return;
  }
  CSettings* settings = PagesAppSettings();
  m_contentName = settings != nullptr ? settings->m_lastApoName : std::u16string();
  // Only a page the driver offers is taken from the settings file, so its text never
  // reaches the page path unchecked.
  if (m_contentName != kLedPage && !m_contentName.empty() && !driver->IsFeatureSupported(m_contentName.c_str())) {
    m_contentName.clear();
  }
  if (m_contentName.empty()) m_contentName = DefaultEndpointsLastPanel(driver);
  // A rectangle such as {0, 0, 0, 0} must not replace a usable one, as every later page switch
  // loads into m_contentRect.
  if (!IsEmptyRect(rect)) m_contentRect = rect;
  m_contentLoaded = LoadApoPanel(m_contentName.c_str(), m_contentRect);
}

// Returns 1 only when the markup gave an object with an element. On failure m_shownPanel and
// m_contentName keep their values. The caller must have dealt with the old page first, because
// m_shownPanel is simply overwritten on success.
int CMainHandler::LoadApoPanel(const char16_t* name, const RECT& rect) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver != nullptr) driver->SelectEndpointByPanel(name);
  if (auto* list = dynamic_cast<CPanelDeviceListHandler*>(HandlerOf(MainControl(u"PanelDeviceList")))) {
    if (std::u16string(name) == kLedPage) {
      list->SelectLEDLightEntry();
    } else {
      list->SelectCurrentEndpointEntry();
    }
  }
  int result = 0;
  CPanelShell* app = ThePanelShell();
  CSknController* controller = app != nullptr ? app->GetMarkupController() : nullptr;
  auto* dialog = dynamic_cast<CxSkinObject*>(m_panel);
  if (CSknObject* window = dialog != nullptr ? NewSknWindow(dialog) : nullptr) {
    // For "MicInENC" the path is the skin folder followed by "apoMicInENC.skn". No separator is
    // added here, so the folder text has to bring its own.
    const std::u16string path = FormatString(u"%sapo%s.skn", app != nullptr ? app->SkinFolder().c_str() : u"", name);
    IxSkinObject* page = controller != nullptr ? controller->LoadFile(path.c_str(), window, &rect) : nullptr;
    if (auto* object = dynamic_cast<CxSkinObject*>(page); object != nullptr && object->GetElement() != nullptr) {
      m_shownPanel = object;
      m_contentName = name;
      result = 1;
      // The frame shows the new page (the old one was only taken out of the tree).
      if (m_panel != nullptr) m_panel->InvalidateRect(rect, 0);
    } else if (m_panel != nullptr) {
      m_panel->Invalidate(0);
    }
    // Gives back what NewSknWindow returned, after success and failure alike; a return added
    // inside this block would skip it.
    window->Release();
  }
  // No control of the old page stays in its hover state.
  if (m_panel != nullptr) m_panel->OnMouseMove(0, POINT{0, 0});
  // Runs after a failed load too, and then saves the name m_contentName already had.
  SaveLastPanel();
  return result;
}

void CMainHandler::SaveLastPanel() {
  if (CSettings* settings = PagesAppSettings()) settings->m_lastApoName = m_contentName;
}

void CMainHandler::LaunchEffectSuite(const std::u16string& name) {
  WCHAR file[MAX_PATH] = {};
  ExpandEnvironmentStringsW(kEffectSuiteLauncher, file, MAX_PATH);
  // Any name but the audio command ends up as the microphone switch, so callers must filter first,
  // as ShowContentPanel does.
  const char16_t* parameters = name == kAudioEffectsCommand ? u"/SHOW_AUDIO" : u"/SHOW_MIC";
  const HINSTANCE result = ShellExecuteW(nullptr, nullptr, file, parameters, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; 2, for example, means that the file was
  // not found.
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    if (CPanelShell* app = ThePanelShell()) app->ShowEffectSuiteMissing();
  }
}

// With `force` 0 the name already shown is a no-op and the old page may be kept for reuse. With
// `force` 1 the old page is closed and retired, even if it could be kept, so the same name is
// loaded again from its file.
void CMainHandler::ShowContentPanel(const std::u16string& name, int force) {
  // Tested before anything else: the suite's two names leave the shown page, m_contentName and the
  // saved name as they are.
  if (name == kAudioEffectsCommand || name == kMicEffectsCommand) {
    LaunchEffectSuite(name);
    return;
  }
  if (name.empty()) return;
  if (force == 0 && name == m_contentName) return;
  // RefreshContentPanel calls in here with the lock already held, which works because a critical
  // section can be entered again by its own thread. Every entry needs its leave, so do not return
  // between here and the end.
  EnterCriticalSection(&m_lock);
  IDriverInstance* driver = GetDriverInstance();
  if (m_shownPanel != nullptr) {
    CLayerWnd* element = m_shownPanel->GetElement();
    if (m_panel != nullptr) m_panel->RemoveChild(element);
    IHandler* handler = m_shownPanel->GetHandler();
    if (force == 0 && handler != nullptr && handler->IsKeptWhenHidden()) {
      // m_contentName still names the old page here, so this must come before the new name is
      // stored. A page keeps its record while it is shown again, and the lookup prevents a second
      // record when it is hidden once more.
      if (FindKeptPanel(m_contentName) == nullptr) {
        m_keptPanels.push_back(std::make_unique<KeptPanel>(KeptPanel{m_contentName, m_shownPanel}));
      }
      element->SetVisible(0, 1);
    } else {
      // OnClose has to come before RetirePage, which may delete the page's element at once.
      if (handler != nullptr) handler->OnClose();
      RetirePage(m_shownPanel);
    }
    // If the load below fails, no pointer to a retired or hidden page is left behind as the shown
    // one.
    m_shownPanel = nullptr;
  }
  // After a forced reload of the shown page this lookup misses, because RetirePage has erased its
  // record, and the file is read again.
  if (CxSkinObject* kept = FindKeptPanel(name)) {
    m_shownPanel = kept;
    CLayerWnd* element = kept->GetElement();
    element->SetVisible(1, 1);
    m_contentName = name;
    if (m_panel != nullptr) m_panel->AddChild(element);
    if (driver != nullptr) driver->SelectEndpointByPanel(name.c_str());
    // The page may have been out of the tree while values changed, so it is refreshed on its
    // return.
    if (IHandler* handler = kept->GetHandler()) handler->Refresh();
  } else {
    const int loaded = LoadApoPanel(name.c_str(), m_contentRect);
    // Once set, the flag survives later failed loads; ReleaseContentPanel resets it.
    if (m_contentLoaded == 0) m_contentLoaded = loaded;
  }
  SaveLastPanel();
  if (name == u"MicInENC" || name == u"MicInBeamForming") {
    CSettings* settings = PagesAppSettings();
    // Switching to either microphone page hands the saved listen choice to the driver, or 0 when
    // there are no settings.
    if (driver != nullptr) driver->SetListenToDevice(2, settings != nullptr ? settings->m_micInListen : 0);
  }
  LeaveCriticalSection(&m_lock);
}

CxSkinObject* CMainHandler::FindKeptPanel(const std::u16string& name) const {
  for (const auto& kept : m_keptPanels) {
    if (kept->name == name) return kept->page;
  }
  return nullptr;
}

void CMainHandler::DestroyPage(CxSkinObject* page) {
  if (page == nullptr) return;
  // The record goes before the element is deleted, so FindKeptPanel cannot hand out a destroyed
  // page.
  m_keptPanels.erase(std::remove_if(m_keptPanels.begin(), m_keptPanels.end(),
                                    [page](const std::unique_ptr<KeptPanel>& kept) { return kept->page == page; }),
                     m_keptPanels.end());
  if (CLayerWnd* element = page->GetElement()) {
    element->DestroyChildren();
    delete element;
  }
}

// Destroys the page at once unless the main dialog runs a modal loop. In that case it is hidden
// and parked until FreeRetiredPages, so nothing is deleted while the loop runs. Callers must drop
// their pointer either way.
void CMainHandler::RetirePage(CxSkinObject* page) {
  if (page == nullptr) return;
  auto* dialog = dynamic_cast<CLumetraDlg*>(m_panel);
  if (dialog == nullptr || !dialog->IsModalLoopRunning()) {
    DestroyPage(page);
    return;
  }
  m_keptPanels.erase(std::remove_if(m_keptPanels.begin(), m_keptPanels.end(),
                                    [page](const std::unique_ptr<KeptPanel>& kept) { return kept->page == page; }),
                     m_keptPanels.end());
  if (CLayerWnd* element = page->GetElement()) element->SetVisible(0, 1);
  // A page listed twice would be deleted twice by FreeRetiredPages.
  if (std::find(m_retiredPages.begin(), m_retiredPages.end(), page) == m_retiredPages.end()) {
    m_retiredPages.push_back(page);
  }
}

void CMainHandler::FreeRetiredPages() {
  std::vector<CxSkinObject*> retired;
  // The member list is emptied first, so a page retired during the destruction lands in a fresh
  // list and not in the one being walked.
  retired.swap(m_retiredPages);
  for (CxSkinObject* page : retired) DestroyPage(page);
}

void CMainHandler::ClearKeptPanels() {
  std::vector<std::unique_ptr<KeptPanel>> kept;
  // RetirePage erases from m_keptPanels, so the loop walks a swapped-out copy. The shown page
  // loses only its record and stays on screen.
  kept.swap(m_keptPanels);
  for (const auto& record : kept) {
    if (record->page != nullptr && record->page != m_shownPanel) RetirePage(record->page);
  }
}

void CMainHandler::ReleaseContentPanel() {
  EnterCriticalSection(&m_lock);
  if (m_shownPanel != nullptr) {
    if (m_panel != nullptr) m_panel->RemoveChild(m_shownPanel->GetElement());
    if (IHandler* handler = m_shownPanel->GetHandler()) handler->OnClose();
    RetirePage(m_shownPanel);
    m_shownPanel = nullptr;
  }
  // Comes after the shown page was retired, which also erased that page's record, so it is not
  // retired a second time here.
  ClearKeptPanels();
  // The settings keep the page's name: the device's return shows it again.
  m_contentName.clear();
  m_contentLoaded = 0;
  if (m_panel != nullptr) m_panel->Invalidate(0);
  LeaveCriticalSection(&m_lock);
}

void CMainHandler::ReloadContentPanel() {
  // Kept pages go too; otherwise a later switch would bring back a page built before the reload.
  ClearKeptPanels();
  ShowContentPanel(m_contentName, 1);
}

void CMainHandler::RefreshContentPanel() {
  EnterCriticalSection(&m_lock);
  IDriverInstance* driver = GetDriverInstance();
  IHandler* handler = GetShownPanelHandler();
  if (m_shownPanel != nullptr) {
    if (m_contentName == kLedPage) {
      if (handler != nullptr) handler->Refresh();
    } else if (driver != nullptr) {
      const int type = driver->EndpointTypeFromPrefix(m_contentName.c_str());
      // State 1 counts as usable. In any other state the view moves to the last page of a default
      // endpoint; an empty name, or the one already shown, changes nothing.
      if (driver->GetEndpointState(driver->EndpointNameFromType(type).c_str()) == 1) {
        if (handler != nullptr) handler->Refresh();
      } else {
        ShowContentPanel(DefaultEndpointsLastPanel(driver), 0);
      }
    }
  }
  LeaveCriticalSection(&m_lock);
}

// Matches part of the name, so "Vol" finds "SpeakerVol". The result tells whether the shown page
// matched, not whether it was refreshed: it is 1 even when PollState saw no change.
int CMainHandler::RefreshPanelByName(const char16_t* word) {
  IHandler* handler = GetShownPanelHandler();
  if (m_shownPanel == nullptr || word == nullptr || ShownPanelControlName().find(word) == std::u16string::npos) {
    return 0;
  }
  if (handler != nullptr && handler->PollState()) handler->Refresh();
  return 1;
}

// Reaches hidden kept pages as well as the shown one, and stops the worker after the room panels
// were told.
void CMainHandler::RefreshVirtualHandlers() {
  auto stopRoom = [](IHandler* handler) {
    if (handler == nullptr || handler->GetName().find(u"VirtualHandler") == std::u16string::npos) return;
    if (auto* room = dynamic_cast<IVirtualRoomHandler*>(handler)) room->RefreshRoomPanel(1);
  };
  stopRoom(GetShownPanelHandler());
  for (const auto& kept : m_keptPanels) stopRoom(kept->page != nullptr ? kept->page->GetHandler() : nullptr);
  StopWorker(1);
}

void CMainHandler::ShowEndpointSettingPanel(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  const std::u16string endpoint = driver != nullptr ? driver->EndpointNameFromType(endpointType) : std::u16string();
  // Endpoint "Speaker" gives the page "SpeakerSetting".
  if (!endpoint.empty()) ShowContentPanel(endpoint + u"Setting", 0);
}

void CMainHandler::ShowEndpointSurroundPanel(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  const std::u16string endpoint = driver != nullptr ? driver->EndpointNameFromType(endpointType) : std::u16string();
  if (endpoint.empty()) return;
  const std::u16string speakers = endpoint + u"ZorvSurroundSpeakers";
  const std::u16string headphone = endpoint + u"ZorvSurroundHeadPhone";
  const std::u16string* order[2];
  // Types 1 and 12 try the speaker page first and type 7 the headphone page; other types show
  // nothing. The first page the driver supports wins, and with neither supported the current page
  // stays.
  if (endpointType == 1 || endpointType == 12) {
    order[0] = &speakers, order[1] = &headphone;
  } else if (endpointType == 7) {
    order[0] = &headphone, order[1] = &speakers;
  } else {
    return;
  }
  for (const std::u16string* candidate : order) {
    // The driver needs no null test here: without one the endpoint name was empty and the method
    // has already returned.
    if (driver->IsFeatureSupported(candidate->c_str())) {
      ShowContentPanel(*candidate, 0);
      return;
    }
  }
}
