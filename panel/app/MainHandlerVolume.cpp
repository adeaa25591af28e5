// Master volume and mute of the primary playback endpoint and of the communication
// speaker (endpoint type 20), the volume notice and the timer's poll, and the
// on-screen volume window, which is made once and then only moved on and off the
// screen.
#include <cmath>

#include "DriverInstance.h"
#include "LumetraDlg.h"
#include "LumetraApp.h"
#include "MainHandler.h"
#include "PanelStatusHandler.h"
#include "PanelProfileHandler.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinShell.h"
#include "SkinSlider.h"
#include "SknController.h"
#include "UIDialog.h"

namespace {

constexpr int kCommunicationSpeaker = 20;
constexpr UINT kOsdTemplate = 201;
constexpr int kOsdShownTransparency = 10;
constexpr int kOsdHiddenTransparency = 100;

constexpr int kHeadset = 13;

// One endpoint's master volume and mute, read and written through the driver: the
// primary playback endpoint, or the first active endpoint of a type. A device whose
// only output is a headset has no primary playback endpoint: the headset's master is
// the main window's then, rather than a greyed slider beside a headset that plays.
struct MasterEndpoint {
  IDriverInstance* driver;
  int type;  // 0: the primary playback endpoint

  // Worked out anew on each call, so it follows devices that come and go. Type 20 passes through
  // unchanged. Type 0 stays 0 with a primary endpoint, becomes 13 when there is none and the
  // headset's state is 1, and otherwise is 0 again, which Present() then reports as missing.
  int Resolved() const {
    if (type != 0 || driver->HasPrimaryPlayback()) return type;
    return driver->GetEndpointState(u"Headset") == 1 ? kHeadset : 0;
  }
  // Type 13 needs no further check, because Resolved() turns 0 into 13 only after seeing the
  // headset active. The communication speaker is answered by HasHeadsetEndpoint.
  int Present() const {
    const int t = Resolved();
    return t == 0 ? driver->HasPrimaryPlayback() : t == kHeadset ? 1 : driver->HasHeadsetEndpoint();
  }
  // Returns the driver's result, where 0 is success. Value type 2 goes with a float and also
  // passes the channel -1; type 0 goes with an INT32 and passes no channel. `value` must point to
  // a variable of the matching type.
  int Get(LPCWSTR name, void* value, int valueType, int updateCache, int fromCache) const {
    INT32 channel = -1;
    void* out = value;
    void* aux = &channel;
    void** auxRef = valueType == 2 ? &aux : nullptr;
    const int t = Resolved();
    return t == 0 ? driver->GetPrimaryPlaybackProperty(name, &out, valueType, 4, auxRef, 0, 4, updateCache, fromCache)
                  : driver->GetPropertyByType(t, name, &out, valueType, 4, auxRef, 0, 4, updateCache, fromCache);
  }
  // Picks its target in the same way as Get, so a value set through one MasterEndpoint is read
  // back from the same endpoint while the devices stay the same.
  int Set(LPCWSTR name, const void* value, int valueType) const {
    const INT32 channel = -1;
    const void* aux = valueType == 2 ? &channel : nullptr;
    const int t = Resolved();
    return t == 0 ? driver->SetPrimaryPlaybackProperty(name, value, valueType, 4, aux, 0, 4)
                  : driver->SetPropertyByType(t, name, value, valueType, 4, aux, 0, 4);
  }
  // The volume read into the cache; false when the read failed.
  bool Volume(float* value) const { return Get(u"VolumeScalarControl", value, 2, 1, 0) == 0; }
  // The mute state: 0 when the read fails.
  int Mute() const {
    INT32 mute = 0;
    return Get(u"MuteControl", &mute, 0, 1, 0) == 0 ? mute : 0;
  }
};

IxSkinSlider* SliderOf(CxSkinCtrl* control) { return dynamic_cast<IxSkinSlider*>(control); }
IxSkinButton* ButtonOf(CxSkinCtrl* control) { return dynamic_cast<IxSkinButton*>(control); }

// The master controls of one endpoint from the driver, each enabled while the
// endpoint is there.
void SyncMasterControls(const MasterEndpoint& endpoint, CxSkinCtrl* mute, CxSkinCtrl* volume, int redraw) {
  // A missing endpoint only disables its controls, which keep their last state and position. A
  // missing control is skipped, since the cast of a null pointer gives null.
  const int present = endpoint.Present();
  if (IxSkinButton* button = ButtonOf(mute)) {
    if (present) {
      mute->SetEnabled(1, 0);
      INT32 state = 0;
      // Result 0 shows the state read, -1 shows muted, and any other failure shows not muted.
      const int result = endpoint.Get(u"MuteControl", &state, 0, 1, 0);
      // Without the library or the endpoint's record the button shows muted.
      button->SetPowerState(result == 0 ? state : result == -1 ? 1 : 0, 0);
    } else {
      mute->SetEnabled(0, 0);
    }
    if (redraw) mute->Redraw(1);
  }
  if (IxSkinSlider* slider = SliderOf(volume)) {
    if (present) {
      volume->SetEnabled(1, 0);
      float value = 0;
      // The driver counts from 0 to 1 and the slider from 0 to 100, so 0.35 becomes 35. After a
      // failed read the slider stays where it is rather than jumping to 0.
      if (endpoint.Volume(&value)) slider->SetPos(value * 100.0f, 0);
    } else {
      volume->SetEnabled(0, 0);
    }
    if (redraw) volume->Redraw(1);
  }
}

// Whether the device's value of a master property differs from the cached one.
bool DeviceDiffersFromCache(const MasterEndpoint& endpoint, LPCWSTR name, int valueType) {
  // Both reads pass updateCache 0, so polling does not take over the new value: the difference
  // stays visible until a sync reads with updateCache 1. Floats are compared with a tolerance,
  // because tiny rounding differences would otherwise count as a change.
  if (valueType == 2) {
    float device = 0, cached = 0;
    endpoint.Get(name, &device, 2, 0, 0);
    endpoint.Get(name, &cached, 2, 0, 1);
    return std::fabs(device - cached) >= kMasterVolumeTolerance;
  }
  // Both start at 0, so two failed reads that write nothing count as no change.
  INT32 device = 0, cached = 0;
  endpoint.Get(name, &device, valueType, 0, 0);
  endpoint.Get(name, &cached, valueType, 0, 1);
  return device != cached;
}

CSettings* SettingsOfApp() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

}  // namespace

// The full sync: unlike SyncMasterVolume and SyncMasterMute, it also enables or disables the
// controls as endpoints come and go.
void CMainHandler::SyncVolumeControls(int redraw) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  SyncMasterControls(MasterEndpoint{driver, 0}, MainControl(u"SpeakerMute"), MainControl(u"SpeakerVol"), redraw);
  SyncMasterControls(MasterEndpoint{driver, kCommunicationSpeaker}, MainControl(u"CommuniSpeakerMute"),
                     MainControl(u"CommuniSpeakerVol"), redraw);
}

void CMainHandler::SyncMasterVolume() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  float value = 0;
  // Moves the slider only after a successful read, which is also why `value` can be reused for the
  // second endpoint.
  if (IxSkinSlider* slider = SliderOf(MainControl(u"SpeakerVol")); slider && MasterEndpoint{driver, 0}.Volume(&value)) {
    slider->SetPos(value * 100.0f, 1);
  }
  if (IxSkinSlider* slider = SliderOf(MainControl(u"CommuniSpeakerVol"));
      slider && MasterEndpoint{driver, kCommunicationSpeaker}.Volume(&value)) {
    slider->SetPos(value * 100.0f, 1);
  }
}

void CMainHandler::SyncMasterMute() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  // Mute() gives 0 for a failed read, so the button then shows not muted, unlike
  // SyncMasterControls, which shows muted for result -1.
  if (IxSkinButton* button = ButtonOf(MainControl(u"SpeakerMute")))
    button->SetPowerState(MasterEndpoint{driver, 0}.Mute(), 1);
  if (IxSkinButton* button = ButtonOf(MainControl(u"CommuniSpeakerMute"))) {
    button->SetPowerState(MasterEndpoint{driver, kCommunicationSpeaker}.Mute(), 1);
  }
}

// Returns 1 when the name is one of the two master sliders, even without a driver, and 0 for a
// slider that is not handled here.
int CMainHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  int type;
  if (name == u"SpeakerVol") {
    type = 0;
  } else if (name == u"CommuniSpeakerVol") {
    type = kCommunicationSpeaker;
  } else {
    return 0;
  }
  if (IDriverInstance* driver = GetDriverInstance()) {
    // Back from the slider's scale to the driver's: position 50 is written as 0.5.
    const float value = position / 100.0f;
    MasterEndpoint{driver, type}.Set(u"VolumeScalarControl", &value, 2);
  }
  // A shown volume page such as "SpeakerVol" has to follow the master. Its refresh is posted
  // instead of called, with the handler in WPARAM to say which page is meant.
  if (m_shownPanel != nullptr && m_contentName.find(u"Vol") != std::u16string::npos && m_panel != nullptr) {
    m_panel->PostMessageToHost(kRefreshHandlerMessage, reinterpret_cast<WPARAM>(GetShownPanelHandler()),
                               kRefreshFollowingMaster);
  }
  return 1;
}

namespace {

// Flips one master mute: the button shows the new state, and the named volume pages
// (exact names) follow.
void ToggleMute(IDriverInstance* driver, int type, CxSkinCtrl* control, const std::u16string& shownName,
                IHandler* shownHandler, std::initializer_list<const char16_t*> pages) {
  const MasterEndpoint endpoint{driver, type};
  // A failed read counts as not muted, so the first press then asks for mute.
  const INT32 muted = endpoint.Mute() ? 0 : 1;
  endpoint.Set(u"MuteControl", &muted, 0);
  if (IxSkinButton* button = ButtonOf(control)) button->SetPowerState(muted, 1);
  // Only the shown page can follow at once; a kept page catches up through the refresh
  // ShowContentPanel gives it on its return.
  if (shownHandler == nullptr) return;
  for (const char16_t* page : pages) {
    if (shownName == page) {
      shownHandler->Refresh();
      return;
    }
  }
}

}  // namespace

void CMainHandler::ToggleSpeakerMute() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  // Type 0 can stand for the speaker, the headphone or, without a primary endpoint, the headset,
  // so the volume page of each may have to follow.
  ToggleMute(driver, 0, MainControl(u"SpeakerMute"), ShownPanelControlName(), GetShownPanelHandler(),
             {u"SpeakerVol", u"HeadPhoneVol", u"HeadsetVol"});
}

void CMainHandler::ToggleCommunicationMute() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  ToggleMute(driver, kCommunicationSpeaker, MainControl(u"CommuniSpeakerMute"), ShownPanelControlName(),
             GetShownPanelHandler(), {u"CommunicationSpeakerVol"});
}

void CMainHandler::ShowCommunicationControls(int visible) {
  for (const char16_t* name : {u"Img_CommuniSpeaker_HPMini", u"Img_CommuniSpeaker_VolUp", u"Img_CommuniSpeaker_VolDown",
                               u"CommuniSpeakerVol", u"CommuniSpeakerMute"}) {
    // A skin may lack some of these controls, so each is looked up and skipped when missing.
    if (CxSkinCtrl* control = MainControl(name)) control->SetVisible(visible ? 1 : 0, 1);
  }
}

void CMainHandler::ShowPlaybackDeviceIcon() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const std::u16string primary = driver->GetPrimaryPlaybackName();
  // Only turns an icon on: the other icon is left as it is, and a primary endpoint with another
  // name, or none, changes nothing.
  const char16_t* icon = primary == u"Speaker"     ? u"Img_Speaker_Mini"
                         : primary == u"HeadPhone" ? u"Img_Headphone_Mini"
                                                   : nullptr;
  if (CxSkinCtrl* control = icon != nullptr ? MainControl(icon) : nullptr) control->SetVisible(1, 1);
}

void CMainHandler::OnVolumeChanged() {
  EnterCriticalSection(&m_lock);
  // Reads present endpoints with updateCache 1, so the next HasMixerVolumeChanged compares against
  // the new values and does not report the same change again.
  SyncVolumeControls(1);
  if (m_contentName.find(u"Vol") != std::u16string::npos) {
    if (IHandler* page = GetShownPanelHandler()) page->Refresh();
  }
  CSettings* settings = SettingsOfApp();
  // Moves the window into view only if ShowVolumeOsd has made it; otherwise SetVolumeOsdVisible
  // returns at once.
  if (settings != nullptr && settings->m_volumeOsd != 0) SetVolumeOsdVisible(1);
  LeaveCriticalSection(&m_lock);
}

// Checks the primary mute first, then the volume if there is a slider and an endpoint to show it,
// and last the shown page, if its handler's name contains "VolHandler". The first difference ends
// the search.
int CMainHandler::HasMixerVolumeChanged() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  const MasterEndpoint primary{driver, 0};
  if (DeviceDiffersFromCache(primary, u"MuteControl", 0)) return 1;
  if (MainControl(u"SpeakerVol") != nullptr && primary.Present() &&
      DeviceDiffersFromCache(primary, u"VolumeScalarControl", 2)) {
    return 1;
  }
  IHandler* page = GetShownPanelHandler();
  if (page != nullptr && page->GetName().find(u"VolHandler") != std::u16string::npos) return page->PollState();
  return 0;
}

// Watches two effect properties of the default playback endpoint, not its volume. For "Speaker"
// the features asked for are "SpeakerSVN" and "SpeakerEX", and a property is compared only if its
// feature is supported.
int CMainHandler::PollState() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  const std::u16string name = driver->GetDefaultRenderName();
  if (name.empty()) return 0;
  auto differs = [driver](LPCWSTR property) {
    INT32 device = 0, cached = 0;
    void* out = &device;
    // The last argument picks the source, 0 the device and 1 the cache. The one before it is 0 in
    // both calls, so the poll leaves the cache alone.
    driver->GetDefaultRenderProperty(property, &out, 0, 4, nullptr, 0, 0, 0, 0);
    out = &cached;
    driver->GetDefaultRenderProperty(property, &out, 0, 4, nullptr, 0, 0, 0, 1);
    return device != cached;
  };
  if (driver->IsFeatureSupported((name + u"SVN").c_str()) && differs(u"Enable_SMART_VOLUME_GFX")) return 1;
  if (driver->IsFeatureSupported((name + u"EX").c_str())) return differs(u"EXControl") ? 1 : 0;
  return 0;
}

// Gathers the flags without changing the view or taking m_lock; ApplyPolledState acts on them
// later under the lock. All three sources are asked even after a first hit, so each flag is valid
// by itself. Every out pointer may be null.
int CMainHandler::PollVolume(int* main, int* side, int* page, std::u16string* key) {
  int mainFlag = PollState();
  int sideFlag = 0;
  std::u16string changed;
  if (m_sidePanelMode == 1) {
    if (m_statusHandler != nullptr) sideFlag = m_statusHandler->PollState();
  } else if (m_sidePanelMode == 2) {
    if (m_profileHandler != nullptr) sideFlag = m_profileHandler->FindChangedProperty(changed);
  }
  IHandler* shown = GetShownPanelHandler();
  const int pageFlag = shown != nullptr ? shown->PollState() : 0;
  if (main != nullptr) *main = mainFlag;
  if (side != nullptr) *side = sideFlag;
  if (page != nullptr) *page = pageFlag;
  // The key is written only with the side flag set. In mode 1 it is then empty, because only the
  // profile panel names the changed property.
  if (key != nullptr && sideFlag) *key = changed;
  return mainFlag || sideFlag || pageFlag;
}

void CMainHandler::ApplyPolledState(int main, int side, int page, const std::u16string& key) {
  EnterCriticalSection(&m_lock);
  if (main) SyncEffectButtons(1);
  if (page) {
    // The handler is looked up again, not carried over from the poll, because the page may have
    // been switched between the two calls.
    if (IHandler* shown = GetShownPanelHandler()) shown->Refresh();
  }
  if (side) OnPropertyChanged(key.c_str(), 1);
  LeaveCriticalSection(&m_lock);
}

void CMainHandler::OnTestSoundEnded(int, WPARAM, LPARAM) { m_player.OnPlaybackEnded(); }

// ---- The on-screen volume window --------------------------------------------------

void CMainHandler::ShowVolumeOsd() {
  // An existing window is only refreshed. If the object exists without a window, it is reused for
  // a new Create below.
  if (m_osd != nullptr && m_osd->GetSafeHwnd() != nullptr) {
    if (IHandler* handler = m_osd->GetHandler()) handler->Refresh();
    return;
  }
  if (m_osd == nullptr) {
    m_osd = new (std::nothrow) CxSkinDialog();
    if (m_osd == nullptr) return;
  }
  ISkinShell* shell = GetSkinShell();
  // The handler and the dialog are tied together in both directions before the window and its
  // markup are made. Without a handler the window still comes up, which is why later code tests
  // GetHandler().
  if (IHandler* handler = shell != nullptr ? shell->CreateHandler(u"VolumeOSD") : nullptr) {
    handler->SetPanel(m_osd);
    m_osd->SetHandler(handler);
  }
  m_osd->SetDragMove(0);
  m_osd->SetModelessPopup(1);
  CWnd* mainWindow = shell != nullptr ? shell->MainDialog() : nullptr;
  const BOOL created = m_osd->Create(kOsdTemplate, mainWindow);
  CPanelShell* app = ThePanelShell();
  CSknController* controller = app != nullptr ? app->GetMarkupController() : nullptr;
  const std::u16string path = (app != nullptr ? app->SkinFolder() : std::u16string()) + u"VolumeOSD.skn";
  // The checks run in order, so markup is loaded only into a created window. Any failure removes
  // the dialog altogether, and the next call starts from nothing.
  if (!created || controller == nullptr || !controller->LoadInto(path.c_str(), m_osd, nullptr)) {
    DestroyVolumeOsd();
    return;
  }
  m_osd->SetTransparency(kOsdHiddenTransparency, 1);
  if (IHandler* handler = m_osd->GetHandler()) handler->Refresh();
  // Moved to the hidden place and made transparent before it is first shown, so it does not flash
  // up. SW_SHOWNOACTIVATE then leaves the focus with the window the user is working in.
  SetVolumeOsdVisible(0);
  ::ShowWindow(m_osd->GetSafeHwnd(), SW_SHOWNOACTIVATE);
}

// The window stays shown in the Windows sense all the time; hiding means another position and
// transparency. Does nothing before ShowVolumeOsd has made the window. The size is taken from the
// current rectangle, so only the place changes.
void CMainHandler::SetVolumeOsdVisible(int visible) {
  if (m_osd == nullptr || m_osd->GetSafeHwnd() == nullptr) return;
  const HWND window = m_osd->GetSafeHwnd();
  RECT r;
  ::GetWindowRect(window, &r);
  POINT to;
  if (visible) {
    if (m_panel != nullptr) m_panel->PostMessageToHost(kOsdShownMessage, 0, 0);
    // Refreshed before the move, so the window comes into view with current values.
    if (IHandler* handler = m_osd->GetHandler()) handler->Refresh();
    m_osd->SetTransparency(kOsdShownTransparency, 1);
    to = kOsdShownAt;
  } else {
    m_osd->SetTransparency(kOsdHiddenTransparency, 1);
    to = kOsdHiddenAt;
  }
  ::MoveWindow(window, to.x, to.y, r.right - r.left, r.bottom - r.top, FALSE);
}

void CMainHandler::DestroyVolumeOsd() {
  if (m_osd == nullptr) return;
  // The main window was passed as its parent, and Windows destroys such a window along with it, so
  // the handle is checked before use. The window has to go before the object is deleted.
  if (m_osd->GetSafeHwnd() != nullptr && ::IsWindow(m_osd->GetSafeHwnd())) m_osd->DestroyWindow();
  delete m_osd;
  // The null pointer makes ShowVolumeOsd build a new dialog and turns a second call here into a
  // no-op.
  m_osd = nullptr;
}
