/*
 * Keeps a volume page's sliders, dB boxes, mute, balance link and listen button in step with the
 * driver's properties. Small helpers wrap the driver object; the listeners look up a control's
 * channel and partner in tables, write a property and read it back to fill the controls. Refresh
 * fills the page with recorded reads, and PollState later compares unrecorded reads with those
 * cached values. Refresh also loads the listen flags that OnButtonClick flips. The endpoint
 * classes wrap these base methods to sync the main window or to grey the channel controls.
 */
#include "VolHandler.h"

#include <cmath>

#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "LayerWnd.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinSlider.h"
#include "SkinText.h"
#include "SkinTextBox.h"
#include "win32/wcrt.h"

namespace {

// The value type passed to the driver picks the buffer: kVolInteger goes with an INT32 and
// kVolFloat with a float, both sent with a size of 4 bytes.
constexpr int kVolInteger = 1;
constexpr int kVolFloat = 2;
constexpr int kVolChannelAux = 1;
constexpr int kVolSpdifOutType = 4;
constexpr int kVolErrorBox = 16;
// Values count as equal below these differences.
constexpr float kVolScalarTolerance = 0.0019f;

// Accepts the sliders and the dB boxes alike, because GetChannelLevel, GetVolumeLimit and
// SetVolume are called with either kind of name.
bool VolIsListenToName(const std::u16string& name) {
  return name == u"AALeft" || name == u"AARight" || name == u"AALdB" || name == u"AARdB";
}
// Narrower than VolIsListenToName: a box name such as "AALdB" gives false here, so code that uses
// this test has to be handed the slider's name.
bool VolIsListenToSlider(const std::u16string& name) { return name == u"AALeft" || name == u"AARight"; }

bool VolIsBalanceButton(const std::u16string& name) {
  return name == u"Balance" || name == u"AABalance" || name == u"FrontBalance" || name == u"RearBalance" ||
         name == u"CWBalance" || name == u"SideBalance";
}

// One float of the current endpoint with a channel: recorded or not, or from the cache.
bool VolReadFloat(const char16_t* name, int channel, int record, int fromCache, float& out) {
  // Zeroed before anything can fail, so callers that ignore the result work with 0 instead of an
  // unset value.
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  float value = 0;
  INT32 ch = channel;
  // GetProperty takes the address of a pointer for both the value and the auxiliary data, unlike
  // SetProperty, which takes the pointers themselves; hence the two extra locals.
  void* buffer = &value;
  void* aux = &ch;
  // Any result but 0 is a failure, and then `out` keeps its 0 whatever the driver left in `value`.
  if (driver->GetProperty(name, &buffer, kVolFloat, 4, &aux, kVolChannelAux, 4, record, fromCache) != 0) return false;
  out = value;
  return true;
}

// The limits are read without auxiliary data: they hold for the endpoint as a whole, so no channel
// is passed.
bool VolReadLimit(const char16_t* name, float& out) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  float value = 0;
  void* buffer = &value;
  if (driver->GetProperty(name, &buffer, kVolFloat, 4, nullptr, 0, 0, 1, 0) != 0) return false;
  out = value;
  return true;
}

bool VolReadInt(const char16_t* name, int record, int fromCache, INT32& out) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  INT32 value = 0;
  void* buffer = &value;
  if (driver->GetProperty(name, &buffer, kVolInteger, 4, nullptr, 0, 0, record, fromCache) != 0) return false;
  out = value;
  return true;
}

// Returns the driver's own result, which callers compare with 0 for success; without a driver
// object it is kPropertyNoEndpoint.
int VolWriteInt(const char16_t* name, INT32 value) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->SetProperty(name, &value, kVolInteger, 4, nullptr, 0, 0) : kPropertyNoEndpoint;
}

// Takes the channel by value and sends the address of a local INT32, so the auxiliary size of 4
// holds whatever the width of int.
int VolWriteFloat(const char16_t* name, int channel, float value) {
  IDriverInstance* driver = GetDriverInstance();
  INT32 ch = channel;
  return driver != nullptr ? driver->SetProperty(name, &value, kVolFloat, 4, &ch, kVolChannelAux, 4)
                           : kPropertyNoEndpoint;
}

CSettings* VolSettings() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetSettings() : nullptr;
}

// Without a shell object the answer is true, which keeps the pre-Vista paths (fixed S/PDIF input,
// rounded slider positions) for a system known to be older.
bool VolIsVista() {
  CPanelShell* app = ThePanelShell();
  return app == nullptr || app->IsVistaOrLater();
}

// Replaces one occurrence only and leaves the text as it is when `what` is absent, so a message
// lacking a placeholder still comes through whole.
std::u16string VolReplaceFirst(std::u16string text, const std::u16string& what, const std::u16string& with) {
  const size_t at = text.find(what);
  if (at != std::u16string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

CVolHandler::CVolHandler() { m_name = u"VolHandler"; }

CVolHandler::~CVolHandler() = default;

// The number comes from the control's Tag, so a panel that changes a slider's Tag changes the
// channel written. A missing control gives 0, the same result as a Tag of "0".
int CVolHandler::ChannelOf(const std::u16string& name) const {
  CxSkinCtrl* control = FindControl(name);
  if (control == nullptr) return 0;
  const std::u16string tag = control->GetTag();
  return static_cast<int>(_wtoi(tag.c_str()));
}

void CVolHandler::SyncOwnerMasterVolume() const {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->SyncMasterVolume();
}

void CVolHandler::SyncOwnerMasterMute() const {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->SyncMasterMute();
}

void CVolHandler::ShowCheck(const std::u16string& name, int state) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(state, 0);
}

void CVolHandler::InvalidateParentOf(const std::u16string& name) {
  CxSkinCtrl* control = FindControl(name);
  if (control != nullptr && control->GetParent() != nullptr) control->GetParent()->Invalidate(1);
}

// Appended operations.

int CVolHandler::SetSliderPosition(const std::u16string& name, float position) {
  auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(name));
  if (slider == nullptr) return 0;
  slider->SetPos(position, 0);
  return 1;
}

int CVolHandler::SetControlText(const std::u16string& name, const std::u16string& text) {
  CxSkinCtrl* control = FindControl(name);
  if (control == nullptr) return 0;
  // The text box has its own SetText with a second argument, so the cast is tried first; other
  // controls take the plain one.
  if (auto* box = dynamic_cast<CxSkinTextBox*>(control)) box->SetText(text, 0);
  else control->SetText(text);
  return 1;
}

// Reads the same property twice, from the device and from the cache, both with record 0 so that
// the comparison does not overwrite the value it compares against. When neither can be read both
// stay 0 and count as equal.
int CVolHandler::ChannelDiffersFromStore(const std::u16string& slider) {
  const int channel = ChannelOf(slider);
  const char16_t* property = VolIsListenToSlider(slider) ? u"AAVolumeScalarControl" : u"VolumeScalarControl";
  float device = 0, cached = 0;
  VolReadFloat(property, channel, 0, 0, device);
  VolReadFloat(property, channel, 0, 1, cached);
  // With 0.500 on the device and 0.501 cached the difference of 0.001 is below 0.0019 and gives 0;
  // 0.50 against 0.51 gives 1.
  return std::fabs(device - cached) < kVolScalarTolerance ? 0 : 1;
}

void CVolHandler::SetButtonCheck(const std::u16string& name, int state) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(state, 1);
}

// Works in two stages: first it decides whether the level is fixed, then it reads dB and scalar
// separately and shows each on its own control. The reads are recorded, which gives PollState its
// reference.
int CVolHandler::RefreshChannel(const std::u16string& slider) {
  const int channel = ChannelOf(slider);
  const ChannelControlNames names = LookupChannelControls(slider);
  bool fixed = false;
  if (!VolIsVista() && m_name == u"SPDIFInVolHandler") {
    fixed = true;
  } else if (m_name == u"SPDIFOutVolHandler") {
    // The probe asks for the scalar by endpoint type instead of through the current endpoint, and
    // only its success counts; the value read is dropped.
    IDriverInstance* driver = GetDriverInstance();
    float value = 0;
    INT32 master = -1;
    void* buffer = &value;
    void* aux = &master;
    fixed = driver == nullptr || driver->GetPropertyByType(kVolSpdifOutType, u"VolumeScalarControl", &buffer, kVolFloat,
                                                           4, &aux, kVolChannelAux, 4, 1, 0) != 0;
  }
  // A fixed level is shown as full scale, 0.00 dB and slider 100. Returning before the SetEnabled
  // loop matters: the S/PDIF classes have greyed these controls already, and the loop could enable
  // them again.
  if (fixed) {
    SetControlText(names.sliderText, u"0.00");
    SetSliderPosition(slider, 100);
    return 1;
  }
  const bool listenTo = VolIsListenToSlider(slider);
  float db = 0;
  // Both reads must succeed for the controls to be enabled. The return value looks at the scalar
  // alone, so an unreadable dB level still returns 1 with an empty box.
  const bool dbRead = VolReadFloat(listenTo ? u"AAVolumeControl" : u"VolumeControl", channel, 1, 0, db);
  float scalar = 0;
  const bool read = VolReadFloat(listenTo ? u"AAVolumeScalarControl" : u"VolumeScalarControl", channel, 1, 0, scalar);
  // A channel the device has no level for (an input without a volume control) shows
  // none: its slider and box greyed and the box empty, not a 0 dB it does not hold.
  for (const std::u16string& name : {slider, std::u16string(names.sliderText)})
    if (CxSkinCtrl* control = name.empty() ? nullptr : FindControl(name)) control->SetEnabled(read && dbRead ? 1 : 0, 0);
  SetControlText(names.sliderText, read && dbRead ? ClampDbText(slider, db) : std::u16string());
  // Before Vista the position is cut to a whole number, with 0.1 added so a value just under a
  // step is not lost: 0.4999 gives 49.99 + 0.1 and so 50, while 0.437 gives 43.8 and so 43.
  const float position = VolIsVista() ? static_cast<float>(static_cast<double>(scalar) * 100.0)
                                   : static_cast<float>(std::floor(static_cast<double>(scalar) * 100.0 + 0.1));
  SetSliderPosition(slider, position);
  return read ? 1 : 0;
}

// A state that cannot be read, like any name but the two mute buttons, counts as not muted.
int CVolHandler::IsMuted(const std::u16string& name) {
  INT32 value = 0;
  if (name == u"Mute") VolReadInt(u"MuteControl", 1, 0, value);
  else if (name == u"AAMute") VolReadInt(u"AAMuteControl", 1, 0, value);
  return value != 0 ? 1 : 0;
}

int CVolHandler::GetInitialListenState() { return 0; }

// The link is kept under the button's name with two underscores in front, "__Balance" for
// "Balance". The empty name of a failed table lookup fails the first test and so reads as
// unlinked.
int CVolHandler::IsBalanceLinked(const std::u16string& name) {
  if (!VolIsBalanceButton(name)) return 0;
  INT32 value = 0;
  VolReadInt((u"__" + name).c_str(), 1, 0, value);
  return value != 0 ? 1 : 0;
}

// IHandler.

void CVolHandler::Refresh() {
  // Stays open for the whole refresh. Clamping two channels asks for the limits four times, but
  // the device is read only twice, once per limit.
  const LimitReadScope limits(*this);
  if (FindControl(u"Mute") != nullptr) ShowCheck(u"Mute", IsMuted(u"Mute"));
  if (FindControl(u"Balance") != nullptr) ShowCheck(u"Balance", IsBalanceLinked(u"Balance"));
  if (CxSkinCtrl* listen = FindControl(u"ListenToDevice")) {
    IDriverInstance* driver = GetDriverInstance();
    // The button's Tag holds an endpoint name, not a channel number, and the driver turns it into
    // the type that selects the setting.
    const int type = driver != nullptr ? driver->EndpointTypeFromName(listen->GetTag().c_str()) : 0;
    CSettings* settings = VolSettings();
    int state = 0;
    // The listen state comes from the saved settings, not from the device. It is copied into the
    // member too, since OnButtonClick toggles from the member.
    if (type == 2 || type == 10) state = m_micListen = settings != nullptr ? settings->m_micInListen : 0;
    else if (type == 3) state = m_lineInListen = settings != nullptr ? settings->m_lineInListen : 0;
    else if (type == 5) state = m_auxListen = settings != nullptr ? settings->m_auxInListen : 0;
    ShowCheck(u"ListenToDevice", state);
  }
  if (GetOwnerHandler() != nullptr) SyncOwnerMasterVolume();
  RefreshChannel(u"LeftChannel");
  RefreshChannel(u"RightChannel");
  // ShowCheck and the slider updates leave the drawing to this single redraw of the panel, so it
  // has to come last.
  if (m_panel != nullptr) m_panel->Invalidate(1);
}

// Stops at the first difference, as one is enough to call for a refresh. Mute states are compared
// exactly, scalars with a tolerance.
int CVolHandler::PollState() {
  for (const char16_t* mute : {u"MuteControl", u"AAMuteControl"}) {
    INT32 device = 0, cached = 0;
    VolReadInt(mute, 0, 0, device);
    VolReadInt(mute, 0, 1, cached);
    if (device != cached) return 1;
  }
  for (const char16_t* slider : {u"LeftChannel", u"RightChannel", u"AALeft", u"AARight"})
    if (ChannelDiffersFromStore(slider)) return 1;
  return 0;
}

// Listeners.

int CVolHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  const double moved = static_cast<double>(position) / 100.0;
  const float scalar = static_cast<float>(moved);
  const ChannelControlNames names = LookupChannelControls(name);
  const int channel = ChannelOf(name);
  const std::u16string partner = names.partnerSlider;
  const int partnerChannel = ChannelOf(partner);
  // Both old levels must be read before the first write; afterwards the distance moved could no
  // longer be worked out.
  const float old = GetChannelLevel(name, channel, 1);
  const float partnerOld = GetChannelLevel(partner, partnerChannel, 1);
  const int linked = IsBalanceLinked(names.balance);
  SetVolumeScalar(name, channel, scalar);
  SetControlText(names.sliderText, ClampDbText(name, GetChannelLevel(name, channel, 0)));
  SyncOwnerMasterVolume();
  if (linked) {
    // The partner keeps its distance until it meets an end. Moving 0.50 to 0.60 takes a partner at
    // 0.30 to 0.40; moving 0.50 to 0.90 would take one at 0.80 to 1.20, which becomes 1.
    const float partnerNew = ClampScalar(static_cast<float>(moved - old + partnerOld));
    SetVolumeScalar(partner, partnerChannel, partnerNew);
    SetSliderPosition(partner, GetChannelLevel(partner, partnerChannel, 1) * 100);
    SetControlText(names.partnerText, ClampDbText(partner, GetChannelLevel(partner, partnerChannel, 0)));
  }
  InvalidateParentOf(name);
  return 1;
}

// Checks the characters first and converts afterwards. A "-" is allowed at index 0 only, so "1e-5"
// and " -5" are refused too; "-12.5" passes and gives -12.5. `value` stays 0 on every refusal.
int CVolHandler::ParseDbText(const std::u16string& text, float& value) {
  value = 0;
  int points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'-' && i != 0) return 1;
    if (text[i] == u'.' && ++points > 1) return 1;
  }
  if (text == u"-" || text == u".") return 1;
  // No leading number at all (an empty box, "abc") would read as 0 dB, often the
  // loudest setting: refused like the other malformed texts.
  char16_t* end = nullptr;
  // Conversion stops at the first character that does not fit, so "-6.5dB" is accepted as -6.5.
  const double number = wcstod(text.c_str(), &end);
  if (end == text.c_str()) return 1;
  // "nan", "inf" and numbers beyond a float are no level: NaN would pass every range
  // test (it compares false with both limits) and reach the device.
  if (!std::isfinite(number) || !std::isfinite(static_cast<float>(number))) return 1;
  value = static_cast<float>(number);
  return 0;
}

// Parses, checks the range, writes, then shows what the device took. `name` is the box; the table
// supplies the slider that carries the channel in its Tag.
int CVolHandler::OnTextCommitted(const std::u16string& name, const std::u16string& text) {
  const ControlNamePair pair = LookupLevelText(name);
  const std::u16string slider = pair.second;
  const int channel = ChannelOf(slider);
  float value = 0;
  if (ParseDbText(text, value)) {
    ShowRangeError(name);
    SetControlText(name, ClampDbText(slider, GetChannelLevel(slider, channel, 0)));
    return 0;
  }
  const float upper = GetVolumeLimit(name, 1);
  const float lower = GetVolumeLimit(name, 0);
  // A value out of range is refused, not clamped: with limits of -60 and 0, typing 3 shows the
  // message and puts the old level back. Limits that cannot be read are both 0, which lets only 0
  // through.
  if (!(lower <= value && value <= upper)) {
    ShowRangeError(name);
    SetControlText(name, ClampDbText(slider, GetChannelLevel(slider, channel, 0)));
    return 0;
  }
  // The device sets the level on its own steps (or not at all): each box shows the
  // level read back, and a linked partner moves by the step the device took.
  const float old = GetChannelLevel(name, channel, 0);
  SetVolume(name, channel, value);
  const float taken = GetChannelLevel(name, channel, 0);
  SetControlText(name, ClampDbText(slider, taken));
  SetSliderPosition(slider, static_cast<float>(static_cast<double>(GetChannelLevel(name, channel, 1)) * 100.0));
  const ChannelControlNames names = LookupChannelControls(slider);
  if (IsBalanceLinked(names.balance)) {
    const std::u16string partnerBox = names.partnerText;
    const int partnerChannel = ChannelOf(names.partnerSlider);
    const float partnerOld = GetChannelLevel(partnerBox, partnerChannel, 0);
    // With the channel at -20, -10 typed and -10.5 taken by the device, the step is 9.5, so a
    // partner at -30 goes to -20.5. Using the typed value would let the pair drift apart. The sum
    // is clamped because the partner may be nearer a limit.
    const float partnerNew = ClampDbToRange(partnerBox, partnerOld + (taken - old));
    SetVolume(partnerBox, partnerChannel, partnerNew);
    SetControlText(partnerBox, ClampDbText(names.partnerSlider, GetChannelLevel(partnerBox, partnerChannel, 0)));
    SetSliderPosition(names.partnerSlider,
                      static_cast<float>(static_cast<double>(GetChannelLevel(partnerBox, partnerChannel, 1)) * 100.0));
  }
  InvalidateParentOf(name);
  return 1;
}

// Leaving a box never writes to the device: text that was not committed with Enter is replaced by
// the current level. Equal text is left alone to spare the control a needless update.
int CVolHandler::NormalizeDbText(const std::u16string& name, const std::u16string& text) {
  const std::u16string slider = LookupLevelText(name).second;
  const std::u16string shown = ClampDbText(slider, GetChannelLevel(slider, ChannelOf(slider), 0));
  if (shown != text) SetControlText(name, shown);
  return 1;
}

int CVolHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  return OnTextCommitted(name, text);
}

int CVolHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  return NormalizeDbText(name, text);
}

int CVolHandler::OnButtonClick(const std::u16string& name) {
  if (VolIsBalanceButton(name)) {
    // The new state is the opposite of the stored one, read afresh, not of the button's look, so
    // the click is right even if the page has not been refreshed yet.
    const int state = IsBalanceLinked(name) ? 0 : 1;
    SetBalance(name, state);
    SetButtonCheck(name, state);
  } else if (name == u"Mute" || name == u"AAMute") {
    SetMute(name, IsMuted(name) ? 0 : 1);
  } else if (name == u"ListenToDevice") {
    IDriverInstance* driver = GetDriverInstance();
    CxSkinCtrl* button = FindControl(name);
    const int type = driver != nullptr && button != nullptr ? driver->EndpointTypeFromName(button->GetTag().c_str()) : 0;
    CSettings* settings = VolSettings();
    int state = 0;
    if (type == 2 || type == 10) {
      // The toggle starts from the member that Refresh loaded from the settings. A change to the
      // setting made elsewhere is therefore seen here only after a refresh.
      state = m_micListen = m_micListen ? 0 : 1;
      if (settings != nullptr) settings->m_micInListen = state;
    } else if (type == 3) {
      state = m_lineInListen = m_lineInListen ? 0 : 1;
      if (settings != nullptr) settings->m_lineInListen = state;
    } else if (type == 5) {
      state = m_auxListen = m_auxListen ? 0 : 1;
      if (settings != nullptr) settings->m_auxInListen = state;
    }
    // The driver is told first and the settings are saved afterwards, so the next Refresh shows
    // the same state.
    if (driver != nullptr) driver->SetListenToDevice(type, state);
    if (settings != nullptr) settings->Save();
  }
  return 1;
}

// IVolHandler.

int CVolHandler::SetMute(const std::u16string& name, int on) {
  const char16_t* property = name == u"Mute" ? u"MuteControl" : name == u"AAMute" ? u"AAMuteControl" : nullptr;
  if (property == nullptr) return 0;
  return VolWriteInt(property, on ? 1 : 0) == 0 ? 1 : 0;
}

int CVolHandler::SetBalance(const std::u16string& name, int on) {
  if (!VolIsBalanceButton(name)) return 0;
  return VolWriteInt((u"__" + name).c_str(), on ? 1 : 0) == 0 ? 1 : 0;
}

// Expects a slider name: "AALeft" selects the AA property, but the box name "AALdB" would select
// the plain one.
int CVolHandler::SetVolumeScalar(const std::u16string& name, int channel, float scalar) {
  return VolWriteFloat(VolIsListenToSlider(name) ? u"AAVolumeScalarControl" : u"VolumeScalarControl", channel, scalar) == 0
             ? 1
             : 0;
}

int CVolHandler::SetVolume(const std::u16string& name, int channel, float db) {
  return VolWriteFloat(VolIsListenToName(name) ? u"AAVolumeControl" : u"VolumeControl", channel, db) == 0 ? 1 : 0;
}

// Helpers.

float CVolHandler::GetChannelLevel(const std::u16string& name, int channel, int scalar) {
  const bool listenTo = VolIsListenToName(name);
  const char16_t* property = scalar ? (listenTo ? u"AAVolumeScalarControl" : u"VolumeScalarControl")
                                    : (listenTo ? u"AAVolumeControl" : u"VolumeControl");
  float value = 0;
  VolReadFloat(property, channel, 1, 0, value);
  return value;
}

float CVolHandler::GetVolumeLimit(const std::u16string& name, int upper) {
  const bool listenTo = VolIsListenToName(name);
  const char16_t* property = upper ? (listenTo ? u"GetAAMaxVol" : u"GetMaxVol") : (listenTo ? u"GetAAMinVol" : u"GetMinVol");
  // The two indexes keep four limits apart: [1][0] is the lower AA limit, [0][1] the upper plain
  // one.
  const int kind = listenTo ? 1 : 0;
  const int end = upper ? 1 : 0;
  if (m_limitScope && m_limitRead[kind][end]) return m_limit[kind][end];
  float value = 0;
  VolReadLimit(property, value);
  if (m_limitScope) {
    // Marked as read even when the driver gave nothing, so a failing limit is asked for once per
    // scope and counts as 0 until the scope closes.
    m_limitRead[kind][end] = true;
    m_limit[kind][end] = value;
  }
  return value;
}

// outer_ is set from the flag before the body raises it, so a scope opened inside another knows it
// is not the first.
CVolHandler::LimitReadScope::LimitReadScope(CVolHandler& handler) : handler_(handler), outer_(!handler.m_limitScope) {
  handler_.m_limitScope = true;
}

CVolHandler::LimitReadScope::~LimitReadScope() {
  // An inner scope leaves everything as it is; ending the reuse here would make the rest of the
  // outer refresh read the limits again.
  if (!outer_) return;
  handler_.m_limitScope = false;
  // Only the flags are cleared. The old numbers remain in m_limit but are ignored, so the next
  // scope reads the device anew.
  for (auto& kind : handler_.m_limitRead) kind[0] = kind[1] = false;
}

float CVolHandler::ClampDbToRange(const std::u16string& name, float db) {
  const float upper = GetVolumeLimit(name, 1);
  const float lower = GetVolumeLimit(name, 0);
  if (db >= upper) return upper;
  if (db < lower) return lower;
  return db;
}

float CVolHandler::ClampScalar(float scalar) {
  if (scalar >= 1) return 1;
  if (scalar < 0) return 0;
  return scalar;
}

// A small negative level such as -0.004 rounds to "-0.00" and is shown as "0.00"; -0.006 stays
// "-0.01".
std::u16string CVolHandler::FormatDb(float db) {
  std::u16string text = FormatString(u"%.2f", static_cast<double>(db));
  if (text == u"-0.00") text = u"0.00";
  return text;
}

// Only the shown text is limited, the device's level is not changed: with limits of -60 and 0, a
// level of -75 reads "-60.00".
void CVolHandler::ClampDbText(const std::u16string& name, float db, std::u16string& text) {
  const float upper = GetVolumeLimit(name, 1);
  const float lower = GetVolumeLimit(name, 0);
  if (db >= upper) text = FormatDb(upper);
  else if (db <= lower) text = FormatDb(lower);
  else text = FormatDb(db);
}

std::u16string CVolHandler::ClampDbText(const std::u16string& name, float db) {
  std::u16string text;
  ClampDbText(name, db, text);
  return text;
}

// An unknown slider gets empty names. Callers pass them on unchecked: an empty balance name reads
// as unlinked, so no partner is moved.
ChannelControlNames CVolHandler::LookupChannelControls(const std::u16string& slider) {
  for (const ChannelControlNames& names : kChannelControlTable)
    if (slider == names.slider) return names;
  return {u"", u"", u"", u"", u""};
}

ControlNamePair CVolHandler::LookupLevelText(const std::u16string& box) {
  for (const ControlNamePair& pair : kChannelLevelTextTable)
    if (box == pair.first) return pair;
  return {u"", u""};
}

void CVolHandler::ShowRangeError(const std::u16string& box) {
  IDriverInstance* driver = GetDriverInstance();
  CPanelShell* app = ThePanelShell();
  std::u16string endpoint = driver != nullptr ? driver->GetCurrentEndpointName() : u"";
  // Endpoints that share a message are mapped to one name before the key is built:
  // "SpeakerQuarter" becomes "Speaker" and asks for ml_SpeakerVol_VoldB_Range_Error.
  if (endpoint == u"DesktopMic") endpoint = u"MicIn";
  else if (endpoint == u"SpeakerQuarter") endpoint = u"Speaker";
  auto text = [&](const std::u16string& ep) {
    return app != nullptr ? app->GetString(FormatString(u"ml_%sVol_VoldB_Range_Error", ep.c_str())) : u"";
  };
  std::u16string message = text(endpoint);
  // The key is tried in a second spelling, with a small "p", when the first one finds no text.
  if (endpoint == u"HeadPhone" && message.empty()) message = text(u"Headphone");
  if (message.find(u"{0:F2}") != std::u16string::npos) {
    // The lower limit fills the first placeholder and the upper the second, in the same
    // two-decimal form as the boxes. `box` decides between the plain and the AA limits.
    message = VolReplaceFirst(message, u"{0:F2}", FormatDb(GetVolumeLimit(box, 0)));
    message = VolReplaceFirst(message, u"{1:F2}", FormatDb(GetVolumeLimit(box, 1)));
  }
  if (message.empty()) return;
  ShowEffectMessageText(m_panel, message, u"ml_Message_Caption", kVolErrorBox);
}

// Endpoint classes.

int CMasterFollowVolHandler::OnButtonClick(const std::u16string& name) {
  CVolHandler::OnButtonClick(name);
  SyncOwnerMasterMute();
  return 1;
}

// The base method syncs before it moves a linked partner; this second sync comes after both
// channels have been written.
int CMasterFollowVolHandler::OnSliderChanged(const std::u16string& name, float position, int flag) {
  CVolHandler::OnSliderChanged(name, position, flag);
  SyncOwnerMasterVolume();
  return 1;
}

// OnTextCommitted does not sync the master volume itself. Its result is dropped, so a refused text
// returns 1 here as well.
int CMasterFollowVolHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  CVolHandler::OnTextCommitted(name, text);
  SyncOwnerMasterVolume();
  return 1;
}

namespace {
void VolDisableChannelControls(CBaseHandler& page) {
  for (const char16_t* name : {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"})
    if (CxSkinCtrl* control = page.FindControl(name)) control->SetEnabled(0, 0);
}
}  // namespace

void CSPDIFInVolHandler::Refresh() {
  // Greying comes before the base refresh, whose RefreshChannel returns early for this page and so
  // leaves the controls disabled.
  if (!VolIsVista()) VolDisableChannelControls(*this);
  CVolHandler::Refresh();
}

void CSPDIFOutVolHandler::Refresh() {
  IDriverInstance* driver = GetDriverInstance();
  float value = 0;
  INT32 master = -1;
  void* buffer = &value;
  void* aux = &master;
  // This is the same probe that RefreshChannel makes for this page; the two must stay alike, or
  // controls greyed here would be enabled again there.
  if (driver == nullptr || driver->GetPropertyByType(kVolSpdifOutType, u"VolumeScalarControl", &buffer, kVolFloat, 4,
                                                     &aux, kVolChannelAux, 4, 1, 0) != 0)
    VolDisableChannelControls(*this);
  CVolHandler::Refresh();
}

int CSPDIFOutVolHandler::OnButtonClick(const std::u16string& name) {
  CVolHandler::OnButtonClick(name);
  SyncOwnerMasterMute();
  return 1;
}
