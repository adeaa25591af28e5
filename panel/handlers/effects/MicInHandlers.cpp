/*
 * Connects the switches and levels of the microphone pages to driver properties. A Refresh reads
 * the driver with the update-cache flag and sets the controls from the result, so after a switch
 * has been clicked the page shows what the driver reports and not just what was asked for.
 * PollState compares the driver's value with the cached one and leaves the cache alone, so a
 * difference lasts until a Refresh takes it in. The boost page picks a float or an integer form of
 * its property by Windows version and updates its own value after a successful write.
 */
#include "MicInHandlers.h"

#include <cmath>

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace ep = effect_property;

namespace {

constexpr const char16_t* kAecProperty = u"Enable_AEC_LFX";
constexpr const char16_t* kEncProperty = u"Enable_ENC_LFX";
constexpr const char16_t* kBeamProperty = u"Enable_MICARRAY_LFX";
constexpr const char16_t* kNrProperty = u"Enable_NOISEREDUCTION_LFX";
constexpr const char16_t* kNrLevelProperty = u"NoiseReduction_Level";
constexpr const char16_t* kBoostProperty = u"BoostControl";
constexpr int kMicInSwitchType = 1;
constexpr int kNrHidFeature = 13;
constexpr INT32 kNrDefaultLevel = 14;

// The process-wide switch flags of the classes that share one state across pages.
int g_aecFlag = 0;
int g_encFlag = 0;
int g_nrFlag = 0;

void Invalidate(CLayerWnd* panel) {
  if (panel != nullptr) panel->Invalidate(0);
}

// Shows one diagram and hides the other, so the pair always reads as one state; a page without one
// of them just skips it.
void ShowDiagrams(const CBaseHandler& handler, const char16_t* on, const char16_t* off, bool isOn) {
  if (CxSkinCtrl* d = handler.FindControl(on)) d->SetVisible(isOn ? TRUE : FALSE, FALSE);
  if (CxSkinCtrl* d = handler.FindControl(off)) d->SetVisible(isOn ? FALSE : TRUE, FALSE);
}

void SetPower(const CBaseHandler& handler, const char16_t* name, int state, int redraw) {
  if (auto* button = ep::Control<CxSkinButton>(handler, name)) button->SetPowerState(state, redraw);
}

// The driver's value against the cache's, failed reads as 0.
bool Differs(const char16_t* name, INT32* device = nullptr) {
  // Neither read passes the update-cache flag, so polling cannot hide the change it looks for: the
  // answer stays the same until a Refresh brings the cache up to date.
  INT32 fromDevice = 0, cached = 0;
  ep::Read(name, kMicInSwitchType, 0, 0, &fromDevice);
  ep::Read(name, kMicInSwitchType, 0, 1, &cached);
  // Hands out the driver's value, not the cached one, so the noise reduction poll can tell whether
  // the effect is on without a further read.
  if (device != nullptr) *device = fromDevice;
  return fromDevice != cached;
}

// Reads a switch with the update-cache flag; a failed read is 0.
INT32 ReadSwitch(const char16_t* name) {
  INT32 value = 0;
  ep::Read(name, kMicInSwitchType, 1, 0, &value);
  return value;
}

// Writes 0 only when the read returns nonzero, that is, when it failed. An endpoint that reports
// its switch keeps its setting, whether on or off.
void SeedSwitch(int endpointType, const char16_t* name) {
  if (ep::ReadByType(endpointType, name, kMicInSwitchType) != 0) ep::WriteByType(endpointType, name, 0, kMicInSwitchType);
}

void Notify(const CBaseHandler& handler, const char16_t* name, int notify) {
  if (IMainHandler* owner = handler.GetOwnerMainHandler()) owner->OnPropertyChanged(name, notify);
}

// Without a shell the answer is yes, so the boost then uses its float form.
bool VistaOrLater() {
  CPanelShell* app = ThePanelShell();
  return app == nullptr || app->IsVistaOrLater();
}

// "BoostControl" as a float through its selector.
int ReadBoost(INT32 selector, int updateCache, int fromCache, float* out) {
  // Writes *out only on success, so a caller can keep its default when the read fails. The value
  // and the selector both go to the driver as pointers to pointers to locals, which only have to
  // live for this one call.
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  float value = 0.0f;
  void* buffer = &value;
  void* aux = &selector;
  const int result = driver->GetProperty(kBoostProperty, &buffer, 2, 4, &aux, 0, 4, updateCache, fromCache);
  if (result == 0) *out = value;
  return result;
}

// Selector 0 is the boost itself; the other selectors describe its range and are only read here. A
// missing driver gives a nonzero code, which SetBoost treats like any refused write.
int WriteBoost(float value) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyNoEndpoint;
  INT32 selector = 0;
  return driver->SetProperty(kBoostProperty, &value, 2, 4, &selector, 0, 4);
}

}  // namespace

// ---- Echo cancellation --------------------------------------------------------------

CMicInAECHandler::CMicInAECHandler() { m_name = u"MicInAECHandler"; }

int CMicInAECHandler::GetFlag() { return g_aecFlag; }

// Any nonzero request is written as 1. The noise cancellation is touched only after the driver has
// accepted a 1, so a refused write leaves it as it was.
int CMicInAECHandler::SetEnable(const std::u16string&, int on) {
  const INT32 value = on != 0 ? 1 : 0;
  if (ep::Write(kAecProperty, value, kMicInSwitchType) != 0) return 0;
  if (value == 1) SwitchEnc();
  return 1;
}

int CMicInAECHandler::OnButtonClick(const std::u16string&) {
  // The flip only decides what to ask for. The result of the write is not needed here, because
  // Refresh overwrites the flag with the driver's value: after a refused write the old state comes
  // back on the page.
  g_aecFlag = g_aecFlag == 0 ? 1 : 0;
  SetEnable(u"BtnEnableAEC", g_aecFlag);
  Notify(*this, kAecProperty, 1);
  Refresh();
  return 1;
}

void CMicInAECHandler::Refresh() {
  // Folds any nonzero value to 1, which the comparison for the diagrams below relies on.
  g_aecFlag = ReadSwitch(kAecProperty) != 0 ? 1 : 0;
  SetPower(*this, u"BtnEnableAEC", g_aecFlag, 0);
  ShowDiagrams(*this, u"Diagram_AECOn", u"Diagram_AECOff", g_aecFlag == 1);
  Invalidate(m_panel);
}

int CMicInAECHandler::PollState() { return Differs(kAecProperty) ? 1 : 0; }

void CMicInAECHandler::SyncOnStartup(int endpointType) { SeedSwitch(endpointType, kAecProperty); }

// ---- Noise cancellation -------------------------------------------------------------

CMicInENCHandler::CMicInENCHandler() { m_name = u"MicInENCHandler"; }

int CMicInENCHandler::GetFlag() { return g_encFlag; }

int CMicInENCHandler::SetEnable(const std::u16string&, int on) {
  if (ep::Write(kEncProperty, on != 0 ? 1 : 0, kMicInSwitchType) != 0) return 0;
  // The push follows a successful write only, so a refused change is not announced to the HID
  // side.
  ep::PushHid(8);
  return 1;
}

int CMicInENCHandler::OnButtonClick(const std::u16string&) {
  // As with echo cancellation, the flipped flag is provisional until Refresh reads the driver
  // again.
  g_encFlag = g_encFlag == 0 ? 1 : 0;
  SetEnable(u"BtnEnableENC", g_encFlag);
  Notify(*this, kEncProperty, 1);
  Refresh();
  return 1;
}

void CMicInENCHandler::Refresh() {
  g_encFlag = ReadSwitch(kEncProperty) != 0 ? 1 : 0;
  SetPower(*this, u"BtnEnableENC", g_encFlag, 0);
  // The logo stays on the page and is only greyed out when the effect is off.
  if (CxSkinCtrl* logo = FindControl(u"MicInENC_Logo_Image")) logo->SetEnabled(g_encFlag ? TRUE : FALSE, FALSE);
  ShowDiagrams(*this, u"Diagram_ENCOn", u"Diagram_ENCOff", g_encFlag == 1);
  Invalidate(m_panel);
}

int CMicInENCHandler::PollState() { return Differs(kEncProperty) ? 1 : 0; }

void CMicInENCHandler::SyncOnStartup(int endpointType) { SeedSwitch(endpointType, kEncProperty); }

// ---- Beam forming -------------------------------------------------------------------

CMicInBeamFormingHandler::CMicInBeamFormingHandler() { m_name = u"MicInBeamForming"; }

int CMicInBeamFormingHandler::SetEnable(const std::u16string&, int) { return 0; }

int CMicInBeamFormingHandler::OnButtonClick(const std::u16string&) {
  // The old value is kept because the driver may hold something other than 0 or 1. A state of 2
  // counts as on, so a click asks for 0, and if that is refused the state goes back to 2, not to
  // 1.
  const int previous = m_state;
  m_state = previous == 0 ? 1 : 0;
  if (ep::Write(kBeamProperty, m_state, kMicInSwitchType) != 0) {
    // The device kept its state, and so does the page.
    m_state = previous;
    return 1;
  }
  // Reached only after an accepted write, so the owner gets no notice of a refused click. The
  // noise cancellation is dealt with before Refresh redraws the page.
  Notify(*this, kBeamProperty, 1);
  if (m_state == 1) SwitchEncOther();
  Refresh();
  return 1;
}

void CMicInBeamFormingHandler::Refresh() {
  // Cleared first so that a failed read shows the effect as off instead of leaving the last state
  // standing.
  m_state = 0;
  ep::Read(kBeamProperty, kMicInSwitchType, 1, 0, &m_state);
  SetPower(*this, u"BtnEnableBeamForming", m_state, 0);
  ShowDiagrams(*this, u"Diagram_BEAMOn", u"Diagram_BEAMOff", m_state != 0);
  Invalidate(m_panel);
}

int CMicInBeamFormingHandler::PollState() { return Differs(kBeamProperty) ? 1 : 0; }

void CMicInBeamFormingHandler::SyncOnStartup(int endpointType) { SeedSwitch(endpointType, kBeamProperty); }

// ---- Boost --------------------------------------------------------------------------

CMicInBoostHandler::CMicInBoostHandler() { m_name = u"MicInBoostHandler"; }

// Takes 0 for the slider group and 1 for the check box group. Any other value would hide both.
void CMicInBoostHandler::ShowBoostMode(int checkBoxMode) {
  if (CxSkinCtrl* group = FindControl(u"ShowSlider")) group->SetVisible(checkBoxMode == 0 ? TRUE : FALSE, FALSE);
  if (CxSkinCtrl* group = FindControl(u"ShowCheckBox")) group->SetVisible(checkBoxMode == 1 ? TRUE : FALSE, FALSE);
}

void CMicInBoostHandler::UpdateCheckBox() {
  SetPower(*this, u"BtnEnableBoost", m_value != 0 ? 1 : 0, 1);
  Invalidate(m_panel);
}

void CMicInBoostHandler::Refresh() {
  // Before Vista there is only on or off. On is kept as 20, the initial m_maximum, so the value
  // fits the range the class starts with; a failed read keeps the last value.
  if (!VistaOrLater()) {
    INT32 on = 0;
    if (ep::Read(kBoostProperty, 1, 1, 0, &on) == 0) m_value = on != 0 ? 20 : 0;
    ShowBoostMode(1);
    UpdateCheckBox();
    return;
  }
  // Fallbacks for a device that does not report its maximum or step. With a minimum of 0 they give
  // 30 steps and therefore the slider.
  m_maximum = 30;
  m_step = 1;
  float f = 0.0f;
  if (ReadBoost(1, 0, 0, &f) == 0) m_maximum = ep::Truncate(f);
  if (ReadBoost(2, 0, 0, &f) == 0) m_minimum = ep::Truncate(f);
  // A step of 0 or less cannot divide the range: it counts as not reported.
  if (ReadBoost(3, 0, 0, &f) == 0 && ep::Truncate(f) > 0) m_step = ep::Truncate(f);
  // Only the boost itself is read with the update-cache flag: it is the value PollState compares,
  // while the range is not polled.
  if (ReadBoost(0, 1, 0, &f) == 0) m_value = ep::Truncate(f);
  // The subtraction is done in 64 bits so that extreme limits cannot overflow. A range of 0 to 20
  // with step 20 gives 1 and shows the check box; 0 to 30 with step 10 gives 3 and shows the
  // slider. An empty or reversed range also ends up as the check box.
  const int64_t steps = (static_cast<int64_t>(m_maximum) - m_minimum) / m_step;
  const int checkBoxMode = steps <= 1 ? 1 : 0;
  ShowBoostMode(checkBoxMode);
  if (checkBoxMode == 1) {
    UpdateCheckBox();
    return;
  }
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"Boost")) {
    // The limits go in before the position, so the slider already has the range the value belongs
    // to.
    slider->SetMaximum(m_maximum);
    slider->SetMinimum(m_minimum);
    slider->SetSmallChange(m_step);
    slider->SetPos(static_cast<float>(m_value), 0);
  }
  if (CxSkinCtrl* low = FindControl(u"BoostLowValue")) low->SetText(ep::Decimal(m_minimum));
  if (CxSkinCtrl* high = FindControl(u"BoostHighValue")) high->SetText(ep::Decimal(m_maximum));
  if (auto* box = ep::Control<CxSkinTextBox>(*this, u"BoostValue")) box->SetText(ep::Decimal(m_value), 0);
  Invalidate(m_panel);
}

// From Vista on the driver gets the float as it came, while m_value keeps the truncated number.
// The older form stores only whether that number is nonzero, so 20 is written as 1. m_value
// changes only after a successful write, and the text box is set either way, which puts the old
// number back after a refusal.
int CMicInBoostHandler::SetBoost(float boost) {
  int result = 0;
  const INT32 t = ep::Truncate(boost);
  if (VistaOrLater()) {
    if (WriteBoost(boost) == 0) {
      m_value = t;
      result = 1;
    }
  } else if (ep::Write(kBoostProperty, t != 0 ? 1 : 0, 0) == 0) {
    m_value = t;
    result = 1;
  }
  if (auto* box = ep::Control<CxSkinTextBox>(*this, u"BoostValue")) box->SetText(ep::Decimal(m_value), 1);
  return result;
}

void CMicInBoostHandler::ToggleBoost() {
  // Decides from a fresh read, not from m_value, so a change made elsewhere is respected. With a
  // range of 0 to 20, a held 0 becomes 20 and anything else becomes 0. If the state cannot be
  // read, the boost is set to 0 and never raised blindly.
  if (VistaOrLater()) {
    float f = 0.0f;
    if (ReadBoost(0, 1, 0, &f) != 0) SetBoost(0.0f);
    else if (f == 0.0f) SetBoost(static_cast<float>(m_maximum));
    else SetBoost(static_cast<float>(m_minimum));
    return;
  }
  INT32 on = 0;
  if (ep::Read(kBoostProperty, 1, 1, 0, &on) != 0) SetBoost(0.0f);
  else if (on == 0) SetBoost(static_cast<float>(m_maximum));
  else SetBoost(static_cast<float>(m_minimum));
}

// Answers 1 for every name, including buttons it does not act on.
int CMicInBoostHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableBoost") ToggleBoost();
  return 1;
}

int CMicInBoostHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  return name == u"Boost" ? SetBoost(position) : 0;
}

namespace {

// A typed boost: an optional sign and one to six digits, nothing else.
bool ParseBoost(const std::u16string& text, INT32* out) {
  std::size_t at = 0;
  // The index moves only when a sign is there: text[at++] is evaluated after the sign test has
  // passed, and it both skips the sign and tells minus from plus. For "-12" this leaves at on the
  // 1 and negative true.
  const bool negative = !text.empty() && (text[0] == u'-' || text[0] == u'+') && text[at++] == u'-';
  // Rejects an empty text and a lone sign. The limit of six digits keeps the value at 999999 or
  // less, so the loop below cannot overflow an INT32.
  if (at == text.size() || text.size() - at > 6) return false;
  INT32 value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return false;
    value = value * 10 + (text[at] - u'0');
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace

int CMicInBoostHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  if (name != u"BoostValue") return 0;
  INT32 typed = 0;
  // The range is the one from the last Refresh. Before Vista no typed value is accepted, and the
  // box simply goes back to m_value.
  if (VistaOrLater() && ParseBoost(text, &typed) && typed >= m_minimum && typed <= m_maximum) {
    SetBoost(static_cast<float>(typed));
    // The slider and the box show the level the device took.
    float held = 0.0f;
    // Read with the update-cache flag, so the next poll does not take the page's own change for
    // one made elsewhere.
    if (ReadBoost(0, 1, 0, &held) == 0) m_value = ep::Truncate(held);
    if (auto* slider = ep::Control<CxSkinSlider>(*this, u"Boost")) slider->SetPos(static_cast<float>(m_value), 1);
  }
  if (auto* box = ep::Control<CxSkinTextBox>(*this, u"BoostValue")) box->SetText(ep::Decimal(m_value), 1);
  return 1;
}

int CMicInBoostHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  if (name != u"BoostValue") return 1;
  // Leaving the box never writes to the driver: typed text counts only when entered. The box is
  // set only when its text really differs.
  if (text != ep::Decimal(m_value)) {
    if (auto* box = ep::Control<CxSkinTextBox>(*this, u"BoostValue")) box->SetText(ep::Decimal(m_value), 0);
  }
  return 1;
}

int CMicInBoostHandler::PollState() {
  if (!ep::SupportsFeature(u"Boost")) return 0;
  if (VistaOrLater()) {
    float device = 0.0f, cached = 0.0f;
    ReadBoost(0, 0, 0, &device);
    ReadBoost(0, 0, 1, &cached);
    // Floats are compared with a tolerance: 20.0 against 20.01 counts as unchanged, 20.0 against
    // 21.0 as changed.
    return std::fabs(static_cast<double>(device) - static_cast<double>(cached)) < 0.03 ? 0 : 1;
  }
  return Differs(kBoostProperty) ? 1 : 0;
}

void CMicInBoostHandler::SyncOnStartup(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  if (VistaOrLater()) {
    float value = 0.0f;
    INT32 selector = 0;
    void* buffer = &value;
    void* aux = &selector;
    // Only the result of the read matters here; the value is dropped. A boost that can be read
    // stays as it is, a failed read leads to a write of 0.
    if (driver->GetPropertyByType(endpointType, kBoostProperty, &buffer, 2, 4, &aux, 0, 4, 0, 0) != 0) {
      float zero = 0.0f;
      driver->SetPropertyByType(endpointType, kBoostProperty, &zero, 2, 4, &selector, 0, 4);
    }
    return;
  }
  INT32 value = 0;
  void* buffer = &value;
  const int result = driver->GetPropertyByType(endpointType, kBoostProperty, &buffer, 1, 4, nullptr, 0, 0, 1, 0);
  // The integer form must hold 0 or 1. The unsigned cast catches negative values with the same
  // test: -1 becomes 4294967295 and is reset to 0 like a 2.
  if (result != 0 || static_cast<UINT32>(value) >= 2) ep::WriteByType(endpointType, kBoostProperty, 0, 1);
}

// ---- Noise reduction ----------------------------------------------------------------

CMicInNoiseReductionHandler::CMicInNoiseReductionHandler() { m_name = u"MicInNoiseReductionHandler"; }

int CMicInNoiseReductionHandler::GetFlag() { return g_nrFlag; }

int CMicInNoiseReductionHandler::SetEnable(const std::u16string&, int on) {
  if (ep::Write(kNrProperty, on != 0 ? 1 : 0, kMicInSwitchType) != 0) return 0;
  ep::PushHid(kNrHidFeature);
  return 1;
}

// The driver gets a whole number while m_level keeps the slider's float, until the next Refresh
// replaces it with the stored level.
int CMicInNoiseReductionHandler::SetLevel(float level) {
  if (ep::Write(kNrLevelProperty, ep::Truncate(level), kMicInSwitchType) != 0) return 0;
  m_level = level;
  ep::PushHid(kNrHidFeature);
  return 1;
}

int CMicInNoiseReductionHandler::ResetLevel() {
  if (ep::Write(kNrLevelProperty, kNrDefaultLevel, kMicInSwitchType) != 0) return 0;
  m_level = static_cast<float>(kNrDefaultLevel);
  ep::PushHid(kNrHidFeature);
  // The slider moves only after the write was accepted, so a refused reset leaves it at the level
  // still in force.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"SuppressionLevel")) slider->SetPos(m_level, 1);
  return 1;
}

int CMicInNoiseReductionHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableNR") {
    g_nrFlag = g_nrFlag == 0 ? 1 : 0;
    // Here the result of the write is returned to the caller, but the notice and the Refresh
    // follow in both cases.
    const int result = SetEnable(u"BtnEnableNR", g_nrFlag);
    Notify(*this, kNrProperty, 1);
    Refresh();
    return result;
  }
  if (name == u"BtnSLReset") return ResetLevel();
  return 0;
}

int CMicInNoiseReductionHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  return name == u"SuppressionLevel" ? SetLevel(position) : 0;
}

void CMicInNoiseReductionHandler::Refresh() {
  g_nrFlag = ReadSwitch(kNrProperty) != 0 ? 1 : 0;
  const BOOL on = g_nrFlag ? TRUE : FALSE;
  SetPower(*this, u"BtnEnableNR", g_nrFlag, 0);
  ShowDiagrams(*this, u"Diagram_NROn", u"Diagram_NROff", g_nrFlag == 1);
  if (CxSkinCtrl* logo = FindControl(u"NR_Logo")) logo->SetEnabled(on, FALSE);
  INT32 level = 0;
  const bool read = ep::Read(kNrLevelProperty, kMicInSwitchType, 1, 0, &level) == 0;
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"SuppressionLevel")) {
    // A level that cannot be read disables the slider even while the effect is on, and m_level
    // keeps its last value. The reset button below follows the switch alone, so a default level
    // can still be written.
    if (read) {
      m_level = static_cast<float>(static_cast<UINT32>(level));
      slider->SetPos(m_level, 0);
      slider->SetEnabled(on, FALSE);
    } else {
      slider->SetEnabled(FALSE, FALSE);
    }
  }
  if (CxSkinCtrl* reset = FindControl(u"BtnSLReset")) reset->SetEnabled(on, FALSE);
  Invalidate(m_panel);
}

int CMicInNoiseReductionHandler::PollState() {
  INT32 device = 0;
  if (Differs(kNrProperty, &device)) return 1;
  // The switch is the same on both sides and off, so a changed level would not matter and is not
  // read.
  if (device == 0) return 0;
  return Differs(kNrLevelProperty) ? 1 : 0;
}

void CMicInNoiseReductionHandler::SyncOnStartup(int endpointType) {
  // The switch read stands for both properties: if it works, neither is touched; if it fails, the
  // level is seeded along with the switch, without being read first.
  if (ep::ReadByType(endpointType, kNrProperty, kMicInSwitchType) == 0) return;
  ep::WriteByType(endpointType, kNrProperty, 0, kMicInSwitchType);
  ep::WriteByType(endpointType, kNrLevelProperty, kNrDefaultLevel, kMicInSwitchType);
}
