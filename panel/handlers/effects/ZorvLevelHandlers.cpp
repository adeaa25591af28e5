/*
 * Runs four effect pages from one base class, with constant tables supplying whatever differs
 * between them. Listeners map a control name to a table index and pass it to WriteLevel,
 * ApplyTyped or Reset; these write the driver property first and touch m_values and the other
 * controls when the write succeeded. Refresh goes the opposite way, from driver to members to
 * controls, and PollState tells whether the device has drifted from the cached values.
 * SyncDescription needs a table and an endpoint type but no handler object, so it can run without
 * a page.
 */
#include "ZorvLevelHandlers.h"

#include <cstdint>

#include "EffectMessageBox.h"
#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace ep = effect_property;

namespace {

constexpr int kZorvType = 1;
constexpr int kRangeMessageType = 64;  // MB_ICONINFORMATION

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

// ---- The typed-value rule ----------------------------------------------------------

INT32 ParseTypedLevel(std::u16string_view text) {
  // For "  -12ab" the two blanks are skipped, the sign is taken, the digits build 1 and then 12,
  // and the letter ends the loop, giving -12.
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  // One sign is consumed at most: in "+-5" the minus then stands where a digit is expected, so the
  // result is 0.
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  // Saturates at the 32-bit ends (clamped here: the host's long is wider).
  std::int64_t magnitude = 0;
  // The limit is 2147483648, one above INT32_MAX, so that -2147483648 can still be formed.
  // Clamping after each digit also keeps the next multiplication by 10 far inside 64 bits, however
  // long the text is.
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - u'0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // A typed 2147483648 passes the loop unchanged and is brought down to 2147483647 here.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<INT32>(value);
}

bool TypedLevelInRange(INT32 value, UINT32 low, UINT32 high) {
  // The cast turns -1 into 4294967295, which lies above each upper bound in the tables, so one
  // pair of comparisons also rejects negatives. Both ends are included: for 100 to 400, 99 fails
  // while 100 and 400 pass.
  const UINT32 u = static_cast<UINT32>(value);
  return u >= low && u <= high;
}

// ---- The four pages ------------------------------------------------------------------

const ZorvLevelDescription kZorvAudioBrilliant = {
    .handlerName = u"ZorvAudioBrilliantHandler",
    .enableProperty = u"Enable_AUDIOBRILLIANT_LFX",
    .enableButton = u"BtnEnableAudioBrilliant",
    .logo = u"AudioBrilliant_Logo",
    .hidFeature = 3,
    .valueCount = 1,
    .values = {{.property = u"AUDIOBRILLIANT_LEVEL", .slider = u"BrilliantLevel", .textBox = u"LevelTextBox",
                .low = 0, .high = 6, .rangeMessage = u"Please input 0 -- 6", .resetButton = u"ResetBrilliant",
                .resetValue = 3, .startupDefault = 7, .initial = 3},
               {}},
    .sliderPushesHid = false,
    .writesBassMode = false,
    .modeProperty = nullptr};

// The order of the two values is fixed by the class: SetLevel and ApplyTypedLevel use index 0,
// SetCutOffFrequency and ApplyTypedCutOffFrequency index 1.
const ZorvLevelDescription kZorvDynamicBass = {
    .handlerName = u"ZorvDynamicBassHandler",
    .enableProperty = u"Enable_VIRTUALBASS_LFX",
    .enableButton = u"BtnEnableDynamicBass",
    .logo = u"DynamicBass_Logo",
    .hidFeature = 4,
    .valueCount = 2,
    .values = {{.property = u"VIRTUALBASS_Level", .slider = u"BassLevel", .textBox = u"LevelTextBox",
                .low = 0, .high = 10, .rangeMessage = u"Please input 0 -- 10", .resetButton = u"ResetBassLevel",
                .resetValue = 5, .startupDefault = 5, .initial = 5},
               {.property = u"VIRTUALBASS_CutOffFrequency", .slider = u"CutoffFrequency",
                .textBox = u"FrequencyTextBox", .low = 100, .high = 400, .rangeMessage = u"Please input 100 -- 400",
                .resetButton = u"ResetFrequency", .resetValue = 200, .startupDefault = 200, .initial = 200}},
    .sliderPushesHid = false,
    .writesBassMode = true,
    .modeProperty = nullptr};

// The null resetButton makes OnButtonClick pass over this value. The non-null modeProperty is what
// turns on the mode handling in WriteMode, Refresh, PollState and SyncDescription.
const ZorvLevelDescription kZorvSmartVolume = {
    .handlerName = u"ZorvSmartVolHandler",
    .enableProperty = u"Enable_ADAPTIVEVOLUME_GFX",
    .enableButton = u"BtnEnableSmartVol",
    .logo = u"SmartVol_Logo",
    .hidFeature = 5,
    .valueCount = 1,
    .values = {{.property = u"ADAPTIVEVOLUME_LEVEL", .slider = u"VolumeLevel", .textBox = u"LevelTextBox",
                .low = 0, .high = 100, .rangeMessage = u"Please input 0 -- 100", .resetButton = nullptr,
                .resetValue = 0, .startupDefault = 70, .initial = 70},
               {}},
    .sliderPushesHid = false,
    .writesBassMode = false,
    .modeProperty = u"ADAPTIVEVOLUME_MODE"};

// Index 0 must stay the clarity level and index 1 the noise suppression, because the class's
// setters pass these numbers. sliderPushesHid is looked at in WriteLevel, so those setters push
// the HID feature as well, while typed values and resets do not.
const ZorvLevelDescription kZorvVoiceClarity = {
    .handlerName = u"ZorvVoiceClarityHandler",
    .enableProperty = u"Enable_VOICECLARITY_LFX",
    .enableButton = u"BtnEnableVoiceClarity",
    .logo = u"VoiceClarity_Logo",
    .hidFeature = 6,
    .valueCount = 2,
    .values = {{.property = u"VOICECLARITY_LEVEL", .slider = u"VoiceClarityLevel", .textBox = u"LevelTextBox",
                .low = 0, .high = 6, .rangeMessage = u"Please input 0 -- 6", .resetButton = u"ResetVoiceLevel",
                .resetValue = 3, .startupDefault = 7, .initial = 3},
               {.property = u"VOICECLARITY_NOISESUPP_LEVEL", .slider = u"SuppLevel", .textBox = u"SuppLevelTextBox",
                .low = 0, .high = 20, .rangeMessage = u"Please input 0 -- 20", .resetButton = u"ResetSuppLevel",
                .resetValue = 0, .startupDefault = 0, .initial = 0}},
    .sliderPushesHid = true,
    .writesBassMode = false,
    .modeProperty = nullptr};

// Refresh and PollState do not read this property, so a change to it alone does not make the page
// reload.
constexpr const char16_t* kBassModeProperty = u"VIRTUALBASS_Mode";

CZorvAudioBrilliantHandler::CZorvAudioBrilliantHandler() : CZorvLevelHandler(kZorvAudioBrilliant) {}
CZorvAudioBrilliantHandler::~CZorvAudioBrilliantHandler() = default;
CZorvDynamicBassHandler::CZorvDynamicBassHandler() : CZorvLevelHandler(kZorvDynamicBass) {}
CZorvDynamicBassHandler::~CZorvDynamicBassHandler() = default;
CZorvSmartVolHandler::CZorvSmartVolHandler() : CZorvLevelHandler(kZorvSmartVolume) {}
CZorvSmartVolHandler::~CZorvSmartVolHandler() = default;
CZorvVoiceClarityHandler::CZorvVoiceClarityHandler() : CZorvLevelHandler(kZorvVoiceClarity) {}
CZorvVoiceClarityHandler::~CZorvVoiceClarityHandler() = default;

// The result is 0 for the "Mode" list too, and a refused write is not reported to the caller.
int CZorvSmartVolHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  if (name == u"Mode") SetMode(index);
  return 0;
}

// ---- The shape -------------------------------------------------------------------------

CZorvLevelHandler::CZorvLevelHandler(const ZorvLevelDescription& description) : m_description(description) {
  // The base keeps a reference to the description, so it must outlive the handler; the tables
  // above have static storage.
  m_name = description.handlerName;
  // These values stand until the first successful read. Audio brilliant starts at 3 here, although
  // its start-up seed is 7.
  for (int i = 0; i < description.valueCount; ++i) m_values[i] = description.values[i].initial;
}

CZorvLevelHandler::~CZorvLevelHandler() = default;

void CZorvLevelHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CZorvLevelHandler::Notify(const char16_t* property, int flag) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, flag);
}

// The search stops at valueCount because an unused second entry has null names, which must not be
// compared with a string. A result of -1 tells the listeners that the control is not one of the
// sliders.
int CZorvLevelHandler::IndexOfSlider(const std::u16string& name) const {
  for (int i = 0; i < m_description.valueCount; ++i)
    if (name == m_description.values[i].slider) return i;
  return -1;
}

int CZorvLevelHandler::IndexOfTextBox(const std::u16string& name) const {
  for (int i = 0; i < m_description.valueCount; ++i)
    if (name == m_description.values[i].textBox) return i;
  return -1;
}

// Returns 1 on success, whereas ep::Write gives 0 for success. Any non-zero value counts as
// switching on for the bass mode.
int CZorvLevelHandler::SwitchTo(int value) {
  int result = 0;
  if (ep::Write(m_description.enableProperty, value, kZorvType) == 0) {
    // The member is set before Refresh, which then reads the property back into it and redraws the
    // page; the owner and the HID feature follow once the page is up to date.
    m_on = value;
    Refresh();
    Notify(m_description.enableProperty, 1);
    ep::PushHid(m_description.hidFeature);
    result = 1;
  }
  // Dynamic bass writes its mode whenever it is switched on, whatever the switch gave.
  if (m_description.writesBassMode && value != 0) ep::Write(kBassModeProperty, 1, kZorvType);
  // The result speaks for the switch write alone; that of the bass mode write is dropped.
  return result;
}

// Unlike ApplyTyped, this does not compare with the stored value, so repeated reports of the same
// position are written and announced again.
int CZorvLevelHandler::WriteLevel(int index, INT32 value) {
  if (index < 0 || index >= m_description.valueCount) return 0;
  const ZorvLevelValue& v = m_description.values[index];
  if (ep::Write(v.property, value, kZorvType) != 0) return 0;
  // The owner is told before m_values changes, so a GetValue call made from within this notice
  // still returns the previous level. ApplyTyped and Reset keep the same order.
  Notify(v.property, 0);
  m_values[index] = value;
  // The slider is the source of the change on this path, so just the text box needs to follow.
  if (auto* box = ep::Control<CxSkinTextBox>(*this, v.textBox)) box->SetText(ep::Decimal(value), 1);
  if (m_description.sliderPushesHid) ep::PushHid(m_description.hidFeature);
  return 1;
}

void CZorvLevelHandler::ApplyTyped(int index, INT32 value) {
  // An unchanged value ends here with no write and no notice, so pressing Enter twice on the same
  // number writes once if the first write succeeds.
  if (index < 0 || index >= m_description.valueCount || value == m_values[index]) return;
  const ZorvLevelValue& v = m_description.values[index];
  if (ep::Write(v.property, value, kZorvType) != 0) return;
  Notify(v.property, 0);
  m_values[index] = value;
  // The box is left alone because OnTextBoxEnter has already put the canonical text there.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, v.slider)) slider->SetPos(static_cast<float>(value), 1);
}

// The index is not checked here; OnButtonClick passes one that its loop keeps below valueCount.
void CZorvLevelHandler::Reset(int index) {
  const ZorvLevelValue& v = m_description.values[index];
  if (m_values[index] == v.resetValue) return;
  if (ep::Write(v.property, v.resetValue, kZorvType) != 0) return;
  Notify(v.property, 0);
  m_values[index] = v.resetValue;
  // The change came from a button, so both the slider and the box have to be moved.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, v.slider)) slider->SetPos(static_cast<float>(v.resetValue), 1);
  if (auto* box = ep::Control<CxSkinTextBox>(*this, v.textBox)) box->SetText(ep::Decimal(v.resetValue), 1);
}

int CZorvLevelHandler::WriteMode(int index) {
  if (m_description.modeProperty == nullptr) return 0;
  // m_mode is not set here; it takes the new value when Refresh next reads the property.
  if (ep::Write(m_description.modeProperty, index, kZorvType) != 0) return 0;
  Notify(m_description.modeProperty, 0);
  return 1;
}

// ---- State -----------------------------------------------------------------------------

void CZorvLevelHandler::Refresh() {
  ep::Read(m_description.enableProperty, kZorvType, 1, 0, &m_on);
  if (auto* button = ep::Control<CxSkinButton>(*this, m_description.enableButton)) button->SetPowerState(m_on, 0);
  for (int i = 0; i < m_description.valueCount; ++i) {
    const ZorvLevelValue& v = m_description.values[i];
    // After a failed read the slider stays where it is, while the box below is still filled from
    // m_values.
    if (ep::Read(v.property, kZorvType, 1, 0, &m_values[i]) == 0) {
      if (auto* slider = ep::Control<CxSkinSlider>(*this, v.slider)) slider->SetPos(static_cast<float>(m_values[i]), 0);
    }
    if (auto* box = ep::Control<CxSkinTextBox>(*this, v.textBox)) box->SetText(ep::Decimal(m_values[i]), 0);
  }
  if (m_description.modeProperty != nullptr) {
    INT32 mode = 0;
    if (ep::Read(m_description.modeProperty, kZorvType, 1, 0, &mode) == 0) {
      // The list has the selections 0 and 1 here, so a device value of 3, for instance, is shown
      // as 1.
      m_mode = mode != 0 ? 1 : 0;
      if (auto* list = ep::Control<CxSkinComboBox>(*this, u"Mode")) list->SetCurSel(m_mode, 0);
    }
  }
  // Worked out after the switch has been read, so the content and the logo follow the value just
  // stored in m_on.
  const BOOL enabled = m_on != 0 ? TRUE : FALSE;
  if (CxSkinCtrl* content = FindControl(u"MainContent")) content->SetEnabled(enabled, FALSE);
  if (CxSkinCtrl* logo = FindControl(m_description.logo)) logo->SetEnabled(enabled, FALSE);
  RedrawPanel();
}

int CZorvLevelHandler::PollState() {
  // The two reads differ in their last argument, 0 for the device and 1 for the cached value. The
  // device value is handed back through the pointer, which lets the caller use the switch state
  // without another read.
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    ep::Read(name, kZorvType, 0, 0, device);
    ep::Read(name, kZorvType, 0, 1, &cached);
    return *device != cached;
  };
  INT32 on = 0, value = 0;
  if (differs(m_description.enableProperty, &on)) return 1;
  // While the effect is off the levels and the mode are not compared, so a change to them does not
  // cause a reload; SwitchTo reads them again through Refresh when the effect is switched on.
  if (on == 0) return 0;
  for (int i = 0; i < m_description.valueCount; ++i)
    if (differs(m_description.values[i].property, &value)) return 1;
  if (m_description.modeProperty != nullptr && differs(m_description.modeProperty, &value)) return 1;
  return 0;
}

// ---- Listeners -------------------------------------------------------------------------

int CZorvLevelHandler::OnButtonClick(const std::u16string& name) {
  if (name == m_description.enableButton) {
    // Any non-zero state switches to 0. The click counts as handled even if the write is refused.
    SwitchTo(m_on == 0 ? 1 : 0);
    return 1;
  }
  for (int i = 0; i < m_description.valueCount; ++i) {
    const char16_t* reset = m_description.values[i].resetButton;
    // The null test has to come first, since comparing a string with a null pointer is undefined.
    if (reset != nullptr && name == reset) {
      Reset(i);
      return 1;
    }
  }
  return 0;
}

int CZorvLevelHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  const int index = IndexOfSlider(name);
  if (index < 0) return 0;
  WriteLevel(index, ep::Truncate(position));
  return 1;
}

int CZorvLevelHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  const int index = IndexOfTextBox(name);
  if (index < 0) return 0;
  const ZorvLevelValue& v = m_description.values[index];
  auto* box = ep::Control<CxSkinTextBox>(*this, v.textBox);
  const INT32 typed = ParseTypedLevel(text);
  // Text without digits parses as 0, so "abc" is refused for the cut-off frequency (100 to 400)
  // but taken as 0 for the bass level (0 to 10).
  if (!TypedLevelInRange(typed, v.low, v.high)) {
    // The stored value goes back into the box before the message is opened.
    if (box != nullptr) box->SetText(ep::Decimal(m_values[index]), 1);
    ShowEffectMessageText(m_panel, v.rangeMessage, u"ml_Message_Caption", kRangeMessageType);
    return 1;
  }
  // Done even when nothing will be written: with 7 stored, typing "+07" shows "7" and ApplyTyped
  // then returns at once.
  if (box != nullptr) box->SetText(ep::Decimal(typed), 1);
  ApplyTyped(index, typed);
  return 1;
}

int CZorvLevelHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  const int index = IndexOfTextBox(name);
  // A foreign name gives 1 here, while OnTextBoxEnter gives 0.
  if (index < 0) return 1;
  const std::u16string stored = ep::Decimal(m_values[index]);
  // Text typed but not confirmed with Enter is discarded: "9" over a stored 5 becomes "5" again.
  // The same happens to a confirmed value whose write was refused, because m_values kept the old
  // level.
  if (text != stored) {
    if (auto* box = ep::Control<CxSkinTextBox>(*this, name)) box->SetText(stored, 0);
  }
  return 1;
}

// ---- Start-up --------------------------------------------------------------------------

void CZorvLevelHandler::SyncDescription(const ZorvLevelDescription& description, int endpointType) {
  // A value the driver can report is left as it is, so existing settings survive each start; the
  // result of the seeding write is not looked at.
  auto seed = [&](const char16_t* property, INT32 value) {
    if (ep::ReadByType(endpointType, property, kZorvType) != 0)
      ep::WriteByType(endpointType, property, value, kZorvType);
  };
  // An effect whose switch cannot be read starts switched off.
  seed(description.enableProperty, 0);
  for (int i = 0; i < description.valueCount; ++i)
    seed(description.values[i].property, description.values[i].startupDefault);
  if (description.modeProperty != nullptr) seed(description.modeProperty, 0);
  // This write has no read before it, so the bass mode is set to 1 at every call, whatever it
  // held.
  if (description.writesBassMode) ep::WriteByType(endpointType, kBassModeProperty, 1, kZorvType);
}
