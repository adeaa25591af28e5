/*
 * Refreshes the microphone and line input volume pages in a fixed order: the listen-to group is
 * shown or hidden and its controls filled in, the main group moves if that visibility changed, the
 * page's own rules run, and the base refresh comes last. The microphone's rules read the voice
 * processing switches from the driver and can force the balance link before the channel levels are
 * probed. Either probe failing turns the page into its one-channel form. Polling compares the
 * device's switches with the cached ones before handing over to the base class.
 */
#include "CaptureVolHandlers.h"

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "SkinCtrl.h"

namespace {

// The value is read into a local first, so `out` is 0 after a failure and callers may use it
// without testing the result.
bool CaptureReadInt(const char16_t* name, int record, int fromCache, INT32& out) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  INT32 value = 0;
  void* buffer = &value;
  if (driver->GetProperty(name, &buffer, 1, 4, nullptr, 0, 0, record, fromCache) != 0) return false;
  out = value;
  return true;
}

// `aux` passes the channel index, 0 for left and 1 for right, as a 4-byte integer beside the
// 4-byte float buffer.
bool CaptureReadChannel(const char16_t* name, int channel, float& out) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  float value = 0;
  INT32 ch = channel;
  void* buffer = &value;
  void* aux = &ch;
  if (driver->GetProperty(name, &buffer, 2, 4, &aux, 1, 4, 1, 0) != 0) return false;
  out = value;
  return true;
}

int CaptureSupported(const char16_t* name) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr && driver->IsFeatureSupported(name) ? 1 : 0;
}

}  // namespace

void CCaptureVolHandler::Refresh() {
  CxSkinCtrl* left = FindControl(u"LeftChannel");
  CxSkinCtrl* listenLeft = FindControl(u"AALeft");
  CLayerWnd* mainGroup = left != nullptr ? left->GetParent() : nullptr;
  CLayerWnd* listenGroup = listenLeft != nullptr ? listenLeft->GetParent() : nullptr;
  // The rectangles must be read before the main group is first moved below, otherwise the shifted
  // place would be taken for the original one.
  if (m_layoutPending) {
    if (mainGroup != nullptr) mainGroup->GetRect(&m_mainGroup);
    RECT listenRect{};
    if (listenGroup != nullptr) listenGroup->GetRect(&listenRect);
    // Without a listen-to group there is nothing to centre against.
    m_centringOffset = listenGroup != nullptr ? (listenRect.left - m_mainGroup.left) / 2 : 0;
    m_layoutPending = 0;
  }
  // A panel without "AALeft" has no listen-to group: it is neither shown nor
  // counted as toggled.
  const int supported = listenGroup != nullptr && CaptureSupported(u"AAVolumeControl") ? 1 : 0;
  // This has to be worked out before SetVisible below, which changes what IsVisible is compared
  // with. When the visibility already matches, the result is 0 and the main group is left where it
  // stands.
  m_listenToToggled = listenGroup != nullptr && (supported != 0) != (listenGroup->IsVisible() != 0) ? 1 : 0;
  if (listenGroup != nullptr) listenGroup->SetVisible(supported, 0);
  if (supported) {
    if (FindControl(u"AAMute") != nullptr) ShowCheck(u"AAMute", IsMuted(u"AAMute"));
    if (FindControl(u"AABalance") != nullptr) ShowCheck(u"AABalance", IsBalanceLinked(u"AABalance"));
    RefreshChannel(u"AALeft");
    RefreshChannel(u"AARight");
    if (CxSkinCtrl* listen = FindControl(u"ListenToDevice")) listen->SetVisible(0, 1);
  } else {
    ShowCheck(u"ListenToDevice", GetInitialListenState());
  }
  if (m_listenToToggled && mainGroup != nullptr) {
    // Starting from the stored rectangle keeps repeated toggles from adding up. With the main
    // group at left 20 and the listen-to group at 220 the offset is 100: hiding puts the main
    // group at 120, showing brings it back to 20.
    RECT place = m_mainGroup;
    if (!supported) {
      place.left += m_centringOffset;
      place.right += m_centringOffset;
    }
    mainGroup->SetRect(place, 0);
  }
  ApplyPageRules();
  CVolHandler::Refresh();
}

void CMicrophoneVolHandler::ApplyPageRules() {
  // Support for the feature is enough here, no switch is read. The link is set only when it is not
  // on yet, so later refreshes do not set it again.
  if (CaptureSupported(u"MicInENC")) {
    if (CxSkinCtrl* balance = FindControl(u"Balance")) balance->SetEnabled(0, 0);
    if (!IsBalanceLinked(u"Balance")) SetBalance(u"Balance", 1);
  } else {
    ApplyVoiceProcessingBalance();
  }
  CheckStereoLevels();
}

void CMicrophoneVolHandler::ApplyVoiceProcessingBalance() {
  INT32 on = 0;
  // Each later switch is read only while the result is still 0, and a failed read also leaves 0,
  // so the first switch found on settles it.
  if (CaptureSupported(u"MicInAEC")) CaptureReadInt(u"Enable_AEC_LFX", 1, 0, on);
  if (on == 0 && CaptureSupported(u"MicInBeamForming")) CaptureReadInt(u"Enable_MICARRAY_LFX", 1, 0, on);
  if (on == 0 && CaptureSupported(u"MicInNoiseReduction")) CaptureReadInt(u"Enable_NOISEREDUCTION_LFX", 1, 0, on);
  if (CxSkinCtrl* balance = FindControl(u"Balance")) balance->SetEnabled(on == 0 ? 1 : 0, 0);
  if (on != 1) return;
  SetBalance(u"Balance", 1);
  // An unreadable left level is not copied: writing its 0 would silence the right.
  float left = 0;
  if (!CaptureReadChannel(u"VolumeScalarControl", 0, left)) return;
  if (IDriverInstance* driver = GetDriverInstance()) {
    INT32 right = 1;
    driver->SetProperty(u"VolumeScalarControl", &left, 2, 4, &right, 1, 4);
  }
}

void CCaptureVolHandler::CheckStereoLevels() {
  float level = 0;
  // Only the success of the reads counts, not the levels: a device that answers for channel 0 but
  // fails for channel 1 gets the one-channel layout.
  if (!CaptureReadChannel(u"VolumeControl", 0, level) || !CaptureReadChannel(u"VolumeControl", 1, level)) ShowMonoLayout();
}

void CCaptureVolHandler::ShowMonoLayout() {
  for (const char16_t* name : {u"RightChannel", u"RdB", u"Balance", u"LeftTB", u"RightTB", u"AARight", u"AARdB",
                               u"AABalance", u"AALeftTB", u"AARightTB"})
    if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(0, 1);
  struct Place {
    const char16_t* name;
    int x, y;
  };
  // The level box centred under the slider as it is wide (56 pixels, room for the
  // lower end of a device's range such as -90.00), its unit 4 pixels after it.
  static constexpr Place kPlaces[] = {{u"LeftChannel", 90, 31}, {u"AALeft", 90, 31}, {u"LdB", 79, 251},
                                      {u"AALdB", 79, 251},      {u"Mute", 95, 275},  {u"AAMute", 95, 275},
                                      {u"dBTB", 139, 255},      {u"AAdBTB", 139, 255}};
  // The level box starts at x 79 and ends at 79 + 56 = 135, and 4 pixels more give the unit's 139.
  // Names the panel lacks are skipped.
  for (const Place& p : kPlaces)
    if (CxSkinCtrl* control = FindControl(p.name)) control->MoveTo(p.x, p.y);
}

int CMicrophoneVolHandler::PollState() {
  for (const char16_t* name : {u"Enable_NOISEREDUCTION_LFX", u"Enable_MICARRAY_LFX", u"Enable_AEC_LFX"}) {
    INT32 device = 0, cached = 0;
    // The device read does not record its value, so the cached read after it still returns the
    // earlier one and a change can be seen.
    CaptureReadInt(name, 0, 0, device);
    CaptureReadInt(name, 0, 1, cached);
    if (device != cached) return 1;
  }
  return CVolHandler::PollState();
}
