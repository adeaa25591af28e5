/*
 * Runs the LED page: on/off, light mode, speed and colour, chosen by wheel, preset, typed RGB or
 * screen picker. Refresh loads the driver's settings into the members and the controls are drawn
 * from those. The listeners work the other way: they change a member, let ApplyLed send the whole
 * state to the driver and bring the dependent controls into line. Which modes exist, and whether
 * colour and speed can be edited, depends on the LED kind, 1 or 2, that the driver reports. For
 * kind 1 m_lightMode is the position in the list, not the device's mode number, so Refresh and
 * ApplyLed must translate in opposite directions.
 */
#include "ColorPickerHandler.h"

#include <algorithm>

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "SkinButton.h"
#include "SkinColorSelect.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "ZorvLevelHandlers.h"

namespace ep = effect_property;

// The cycle is the driver-access object's colour wheel.
const LedColorTables& kLedColorCycleTable = kLedColorWheel;

// Limits a parsed number to one colour byte: 300 becomes 255 and -5 becomes 0.
int ParseRgbComponent(std::u16string_view text) { return std::clamp<INT32>(ParseTypedLevel(text), 0, 255); }

namespace {

constexpr const char16_t* kRgbBoxes[3] = {u"EditRGB_R", u"EditRGB_G", u"EditRGB_B"};
constexpr const char16_t* kPresetButtons[7] = {u"Color01", u"Color02", u"Color03", u"Color04",
                                               u"Color05", u"Color06", u"Color07"};
// Also the length passed along with the colour wheel's tables, so those must hold at least this
// many entries.
constexpr int kLedTableSize = 128;
constexpr int kFeatureLedOnOff = 11;
constexpr int kFeatureLedMode = 12;

// A COLORREF keeps red in its lowest byte: for 0x00FF8040 index 0 gives 64 (red), 1 gives 128
// (green) and 2 gives 255 (blue).
int ColorComponent(COLORREF color, int index) { return static_cast<int>((color >> (8 * index)) & 0xFF); }

}  // namespace

CColorPickerHandler::CColorPickerHandler() {
  m_name = u"ColorPickerHandler";
  // The LED calls are made on the concrete class, hence the cast. Without a driver, or with one of
  // another class, the pointer is null; the page then still shows its controls but sends nothing.
  m_driver = dynamic_cast<CDriverInstance*>(GetDriverInstance());
  if (m_driver != nullptr) m_driver->ApplyLedConfiguration(1);
}

CColorPickerHandler::~CColorPickerHandler() = default;

void CColorPickerHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

bool CColorPickerHandler::Editable() const {
  // Kind 1 plays the colour wheel in list mode 2, so a chosen colour would have no effect there.
  // Kind 2 locks the colour in modes 2 and 3, and without a known kind it stays editable.
  if (m_kind1) return m_lightMode != 2;
  return !m_kind2 || (m_lightMode != 2 && m_lightMode != 3);
}

bool CColorPickerHandler::SpeedUsable() const {
  // For kind 1 this leaves modes 1 and 2, exactly those for which ApplyLed sends m_speed; modes 0
  // and 3 send 0 instead. A change to one place needs the same change in the other.
  if (m_kind1) return m_lightMode != 0 && m_lightMode != 3;
  if (m_kind2) return m_lightMode != 0 && m_lightMode != 4 && m_lightMode != 5;
  return true;
}

int CColorPickerHandler::IsPresetColor(int preset) const {
  if (preset < 0 || preset >= static_cast<int>(m_presets.size())) return 0;
  return (m_presets[static_cast<size_t>(preset)] & 0xFFFFFF) == (m_color & 0xFFFFFF) ? 1 : 0;
}

// ---- Display ------------------------------------------------------------------------

void CColorPickerHandler::Refresh() {
  // Zeros stand in when there is no driver: mode 0, speed 0 and black.
  int status = 0, mode = 0, period = 0, color = 0;
  int kind = 0;
  if (m_driver != nullptr) {
    m_driver->GetLedSettings(&status, &mode, &period, &color);
    // The reported kind counts only if the call returns 1; otherwise the page is treated as
    // neither kind and shows neither mode list.
    if (m_driver->GetLedSupport(&kind) != 1) kind = 0;
  }
  m_lightMode = mode;
  m_speed = period;
  m_color = static_cast<COLORREF>(color) & 0xFFFFFF;
  // A status other than 1 or 2 leaves the switch as it was.
  if (status == 1) m_ledOn = 1;
  else if (status == 2) m_ledOn = 0;
  m_kind1 = kind == 1 ? 1 : 0;
  m_kind2 = kind == 2 ? 1 : 0;
  // Kind 1's device modes 1 and 2 stand in the list the other way round.
  if (m_kind1) {
    // Device mode 1 becomes list position 2, and device mode 2 position 1, as does a number
    // outside 0 to 3. ApplyLed holds the inverse mapping.
    switch (mode) {
      case 0:
      case 3:
        m_lightMode = mode;
        break;
      case 1:
        m_lightMode = 2;
        break;
      default:
        m_lightMode = 1;
        break;
    }
  }
  if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableLED")) button->SetPowerState(m_ledOn, 1);
  UpdateRgbBoxes();
  UpdateModeControls();
  UpdatePicker();
  RedrawPanel();
}

void CColorPickerHandler::UpdateRgbBoxes() {
  const BOOL enabled = m_ledOn && Editable() ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    auto* box = ep::Control<CxSkinTextBox>(*this, kRgbBoxes[i]);
    if (box == nullptr) continue;
    box->SetText(ep::Decimal(ColorComponent(m_color, i)), 0);
    box->SetEnabled(enabled, 0);
  }
  UpdatePresetButtons(Editable() ? 1 : 0);
}

// The caller says whether the mode allows a colour; the LED being on is added here. A preset equal
// to the current colour is shown pressed, also when that colour came from the wheel or the boxes,
// but not while the LED is off.
void CColorPickerHandler::UpdatePresetButtons(int enabled) {
  for (int i = 0; i < 7; ++i) {
    auto* button = ep::Control<CxSkinButton>(*this, kPresetButtons[i]);
    if (button == nullptr) continue;
    button->SetEnabled(enabled && m_ledOn ? 1 : 0, 0);
    button->SetPowerState(IsPresetColor(i) && m_ledOn ? 1 : 0, 1);
  }
}

void CColorPickerHandler::UpdateModeControls() {
  const struct {
    const char16_t* combo;
    int shown;
  } lists[] = {{u"ComboBoxLightMode", m_kind1}, {u"ComboBoxMultiLightMode", m_kind2}};
  for (const auto& list : lists) {
    auto* combo = ep::Control<CxSkinComboBox>(*this, list.combo);
    if (combo == nullptr) continue;
    // Both lists get the same position, but only the one for the reported kind is made visible.
    combo->SetCurSel(m_lightMode, 1);
    combo->SetEnabled(m_ledOn ? 1 : 0, 0);
    combo->SetVisible(list.shown ? 1 : 0, 1);
  }
  auto* speed = ep::Control<CxSkinSlider>(*this, u"SldSpeed");
  if (speed == nullptr) return;
  speed->SetEnabled(m_ledOn ? 1 : 0, 0);
  // With the LED off the slider is only disabled and keeps its last position.
  if (!m_ledOn) return;
  speed->SetEnabled(SpeedUsable() ? 1 : 0, 0);
  speed->SetPos(static_cast<float>(m_speed), 1);
  speed->Redraw(0);
}

void CColorPickerHandler::UpdatePicker() {
  const BOOL enabled = Editable() && m_ledOn ? 1 : 0;
  if (auto* picker = ep::Control<CxSkinColorSelect>(*this, u"ColorPicker")) {
    picker->SetColor(m_color, 1);
    picker->SetEnabled(enabled, 0);
  }
  if (CxSkinCtrl* dropper = FindControl(u"BtnPickColor")) dropper->SetEnabled(enabled, 0);
  UpdatePresetButtons(Editable() ? 1 : 0);
}

void CColorPickerHandler::UpdateAll() {
  ApplyLed();
  UpdateRgbBoxes();
  UpdateModeControls();
  UpdatePicker();
  RedrawPanel();
}

// The wheel follows a colour chosen elsewhere, at once.
void CColorPickerHandler::ShowPickerColor() {
  if (auto* picker = ep::Control<CxSkinColorSelect>(*this, u"ColorPicker")) {
    picker->SetColor(m_color, 1);
    picker->Redraw(1);
  }
}

// ---- Sending ------------------------------------------------------------------------

void CColorPickerHandler::ApplyLed() {
  if (m_driver == nullptr) return;
  // Only entry 0 carries the chosen colour; the other 127 stay zero.
  BYTE red[kLedTableSize] = {}, green[kLedTableSize] = {}, blue[kLedTableSize] = {};
  red[0] = static_cast<BYTE>(ColorComponent(m_color, 0));
  green[0] = static_cast<BYTE>(ColorComponent(m_color, 1));
  blue[0] = static_cast<BYTE>(ColorComponent(m_color, 2));
  // Status 2 means off and 1 means on, as Refresh reads them. A kind 1 device is switched off
  // before its configuration and colours change and is switched on again at the end.
  if (m_kind1) m_driver->SetLedStatus(2, 1);
  else m_driver->SetCachedLedStatus(2, 1);
  if (!m_ledOn) {
    // The device gets status 1 without the stored status following it: that stays 2.
    if (m_kind1) m_driver->SetLedStatus(1, 0);
    m_driver->SaveLedStatus();
  } else if (m_kind1) {
    const LedColorTables& cycle = kLedColorCycleTable;
    switch (m_lightMode) {
      case 0:
        m_driver->SetLedConfiguration(0, kLedTableSize, 0, 1);
        m_driver->SetLedColorArray(kLedTableSize, red, green, blue, 1, 1);
        break;
      case 1:
        // List mode 1 goes out as device mode 2, and list mode 2 below as device mode 1; modes 0
        // and 3 keep their numbers.
        m_driver->SetLedConfiguration(2, kLedTableSize, m_speed, 1);
        m_driver->SetLedColorArray(kLedTableSize, red, green, blue, 1, 1);
        break;
      case 2:
        m_driver->SetLedConfiguration(1, kLedTableSize, m_speed, 1);
        // The whole wheel is sent in place of the chosen colour, which m_color still keeps for the
        // other modes.
        m_driver->SetLedColorArray(kLedTableSize, cycle.red, cycle.green, cycle.blue, 1, 1);
        break;
      case 3:
        m_driver->SetLedConfiguration(3, kLedTableSize, 0, 1);
        m_driver->SetLedColorArray(kLedTableSize, red, green, blue, 1, 1);
        break;
      default:
        break;
    }
    // Comes last, so that the LED lights up only with the new mode and colours in place. It is
    // also sent for a mode outside the list, which sends no configuration.
    m_driver->SetLedStatus(1, 1);
  }
  if (m_kind1 || m_kind2) m_driver->SaveLedConfiguration();
}

void CColorPickerHandler::SelectPreset(COLORREF color) {
  m_color = color & 0xFFFFFF;
  // Sets the preset buttons too, so the clicked one is shown pressed and the former one released.
  UpdateRgbBoxes();
  ShowPickerColor();
  ApplyLed();
}

// ---- Listeners ------------------------------------------------------------------------

int CColorPickerHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableLED") {
    // Inverts the member rather than asking the button for its state, so the member must be
    // current, which Refresh sees to.
    m_ledOn = m_ledOn ? 0 : 1;
    UpdateAll();
    ep::PushHid(kFeatureLedOnOff);
  } else if (name == u"BtnSave") {
    if (m_driver != nullptr) m_driver->SaveLedToFlash();
  } else {
    for (int i = 0; i < 7; ++i)
      if (name == kPresetButtons[i]) SelectPreset(m_presets[static_cast<size_t>(i)]);
  }
  return 1;
}

int CColorPickerHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  if (name != u"ComboBoxLightMode" && name != u"ComboBoxMultiLightMode") return 0;
  // Has to be set before the calls below: ApplyLed picks what to send by it, and the controls are
  // enabled or locked by it.
  m_lightMode = index;
  ApplyLed();
  UpdateModeControls();
  UpdateRgbBoxes();
  UpdatePicker();
  ep::PushHid(kFeatureLedMode);
  RedrawPanel();
  return 1;
}

int CColorPickerHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  if (std::find(std::begin(kRgbBoxes), std::end(kRgbBoxes), name) == std::end(kRgbBoxes)) return 0;
  // The corrected text goes into the box first because the loop below reads the colour back from
  // the boxes, the edited one included.
  if (auto* box = ep::Control<CxSkinTextBox>(*this, name)) box->SetText(ep::Decimal(ParseRgbComponent(text)), 1);
  // Every box as the edited one: what it shows is what is applied.
  COLORREF color = 0;
  // Typed values of 300, 16 and 1 are corrected to 255, 16 and 1 and give 0x0110FF. A box missing
  // from the page adds nothing, so its component becomes 0.
  for (int i = 0; i < 3; ++i) {
    auto* box = ep::Control<CxSkinTextBox>(*this, kRgbBoxes[i]);
    if (box == nullptr) continue;
    const int component = ParseRgbComponent(box->GetText());
    if (box->GetText() != ep::Decimal(component)) box->SetText(ep::Decimal(component), 1);
    color |= static_cast<COLORREF>(component) << (8 * i);
  }
  m_color = color;
  ApplyLed();
  ShowPickerColor();
  UpdatePresetButtons(1);
  return 1;
}

int CColorPickerHandler::OnSliderChanged(const std::u16string& name, float position, int final) {
  // Positions during the drag are accepted with 1 but neither stored nor sent.
  if (name != u"SldSpeed") return 0;
  // The speed is sent once, on release.
  if (final == 1) {
    m_speed = ep::Truncate(position);
    ApplyLed();
  }
  return 1;
}

void CColorPickerHandler::OnColorChanged(const std::u16string& name, unsigned long color, int final) {
  if (name != u"ColorPicker" || !final) return;
  m_color = static_cast<COLORREF>(color) & 0xFFFFFF;
  UpdateRgbBoxes();
  // In mode 2 the colour is kept and shown in the boxes but not sent, as Editable rules it out
  // there for both kinds.
  if (m_lightMode != 2) {
    ApplyLed();
    RedrawPanel();
  }
}

void CColorPickerHandler::OnPickColor(const std::u16string& name, unsigned long color) {
  if (name != u"BtnPickColor") return;
  // Only the display follows while a colour is being picked; OnPickColorEnd sends the last one
  // shown, so a pick costs one transfer to the device however many colours it passes over.
  m_color = static_cast<COLORREF>(color) & 0xFFFFFF;
  UpdateRgbBoxes();
  ShowPickerColor();
}

void CColorPickerHandler::OnPickColorEnd(const std::u16string& name, int) {
  if (name == u"BtnPickColor") ApplyLed();
}
