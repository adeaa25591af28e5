/*
 * Turns clicks and list choices on the room-effect page into driver property writes, and sets the
 * controls from what the driver reports. The listeners route a control name or list index to
 * ToggleEnable, SetRoomSize or SetEnvironment, which write first and notify the owner only when
 * the write returned 0. UpdateControls reads the driver again for each step, so it must run after
 * a write to show the new state. PollState compares the device with the cached values and changes
 * nothing on the page.
 */
#include "EMHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinRadioButton.h"

namespace ep = effect_property;

namespace {

constexpr const char16_t* kRfxEnable = u"Enable_RFX_GFX";
constexpr const char16_t* kRfxRoomSize = u"RFX_ROOMSIZE";
constexpr const char16_t* kRfxEnvironment = u"RFX_ENVIRONMENT";
constexpr int kRfxType = 1;

// The room-size radio buttons by size.
constexpr const char16_t* kRoomButtons[3] = {u"BtnSmallRoom", u"BtnMediumRoom", u"BtnLargeRoom"};

// The shortcut buttons and their environments, in the order the page updates them.
struct Shortcut {
  const char16_t* button;
  // Counted from 1, as the driver takes it; the row in "EffectList" is one lower, so environment
  // 23 is item 22.
  int environment;
};
constexpr Shortcut kShortcuts[4] = {
    {u"BtnUnderWater", 23}, {u"BtnPsychotic", 26}, {u"BtnBathroom", 4}, {u"BtnConcertHall", 8}};

// The driver's value with the update-cache flag; 0 when it cannot be read.
INT32 ReadRfx(const char16_t* name) {
  INT32 value = 0;
  if (ep::Read(name, kRfxType, 1, 0, &value) != 0) return 0;
  return value;
}

}  // namespace

CEMHandler::CEMHandler() = default;

CEMHandler::~CEMHandler() = default;

void CEMHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// The switch is exempt so that an effect that is off can be turned on again. Other names get the
// driver's raw value, which may be any nonzero number; UpdateControls turns it into TRUE or FALSE.
int CEMHandler::IsControlEnabled(const std::u16string& name) {
  if (name == u"BtnEnableEM") return 1;
  return ReadRfx(kRfxEnable);
}

void CEMHandler::SelectRoomButton(int size, int redraw) {
  // The size can come straight from the driver and indexes a three-element array, so a value such
  // as 3 leaves the buttons as they are.
  if (size < 0 || size > 2) return;
  if (auto* radio = ep::Control<CxSkinRadioButton>(*this, kRoomButtons[size])) radio->Select(redraw);
}

// ---- IEMHandler ---------------------------------------------------------------------

int CEMHandler::ToggleEnable() {
  // Read before the write, because the refused path below needs the old state. Any nonzero value
  // counts as on and is inverted to 0.
  const INT32 before = ReadRfx(kRfxEnable);
  const INT32 wanted = before == 0 ? 1 : 0;
  auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableEM");
  if (ep::Write(kRfxEnable, wanted, kRfxType) != 0) {
    // The device kept its state: the switch shows what it held before the click
    // (a refused switch-off leaves the effect on).
    if (button != nullptr) button->SetPowerState(before != 0 ? 1 : 0, 1);
    return 1;
  }
  if (button != nullptr) button->SetPowerState(wanted, 0);
  // Not a full update: the switch was set just above and the room selection has not changed. The
  // greying follows the new state because IsControlEnabled reads the driver after the write.
  UpdateControls(false, true);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kRfxEnable, 1);
  return 1;
}

void CEMHandler::SetEnvironment(int number) {
  if (ep::Write(kRfxEnvironment, number, kRfxType) != 0) return;
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kRfxEnvironment, 0);
}

void CEMHandler::SetRoomSize(int size) {
  if (ep::Write(kRfxRoomSize, size, kRfxType) == 0) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kRfxRoomSize, 0);
    return;
  }
  // Refused: the radio buttons show the driver's size again.
  INT32 held = 0;
  if (ep::Read(kRfxRoomSize, kRfxType, 1, 0, &held) == 0) SelectRoomButton(held, 1);
}

// ---- State --------------------------------------------------------------------------

void CEMHandler::UpdateControls(bool full, bool redraw) {
  if (full) {
    if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableEM"))
      button->SetPowerState(ReadRfx(kRfxEnable) != 0 ? 1 : 0, 0);
  }
  const INT32 room = ReadRfx(kRfxRoomSize);
  for (int size = 2; size >= 0; --size) {
    auto* radio = ep::Control<CxSkinRadioButton>(*this, kRoomButtons[size]);
    if (radio == nullptr) continue;
    radio->SetEnabled(IsControlEnabled(kRoomButtons[size]) ? TRUE : FALSE, FALSE);
    // Only a full update moves the selection. Room 1 selects "BtnMediumRoom"; a value outside 0 to
    // 2 selects none of the three.
    if (full && room == size) radio->Select(0);
  }
  for (const char16_t* label : {u"TextRoomSize", u"EM_Logo"}) {
    if (CxSkinCtrl* control = FindControl(label)) control->SetEnabled(IsControlEnabled(label) ? TRUE : FALSE, FALSE);
  }
  const INT32 environment = ReadRfx(kRfxEnvironment);
  if (auto* list = ep::Control<CxSkinComboBox>(*this, u"EffectList")) {
    list->SetEnabled(IsControlEnabled(u"EffectList") ? TRUE : FALSE, FALSE);
    list->SetCurSel(environment - 1, 0);
  }
  if (CxSkinCtrl* inCombo = FindControl(u"BtnEffectInCombox"))
    inCombo->SetVisible(IsControlVisible(u"BtnEffectInCombox") ? TRUE : FALSE, FALSE);
  if (CxSkinCtrl* text = FindControl(u"TextEM")) text->SetEnabled(IsControlEnabled(u"TextEM") ? TRUE : FALSE, FALSE);
  for (const Shortcut& s : kShortcuts) {
    auto* button = ep::Control<CxSkinButton>(*this, s.button);
    if (button == nullptr) continue;
    button->SetEnabled(IsControlEnabled(s.button) ? TRUE : FALSE, FALSE);
    // The shortcut numbers differ, so at most one button lights; environment 5, for instance,
    // belongs to no shortcut and puts out all four.
    button->SetPowerState(environment == s.environment ? 1 : 0, 0);
  }
  if (redraw) RedrawPanel();
}

void CEMHandler::Refresh() {
  UpdateControls(true, false);
  RedrawPanel();
}

int CEMHandler::PollState() {
  // Compares the device's value with the cached one. Both reads pass 0 for the update-cache flag,
  // so polling does not itself take over the new value. The device value goes back through the
  // pointer for the caller's next decision.
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    ep::Read(name, kRfxType, 0, 0, device);
    ep::Read(name, kRfxType, 0, 1, &cached);
    return *device != cached;
  };
  INT32 enable = 0, room = 0, environment = 0;
  if (differs(kRfxEnable, &enable)) return 1;
  // While the effect is off, changes of room size or environment are not reported.
  if (enable == 0) return 0;
  if (differs(kRfxRoomSize, &room)) return 1;
  return differs(kRfxEnvironment, &environment) ? 1 : 0;
}

// ---- Listeners ----------------------------------------------------------------------

int CEMHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableEM") {
    ToggleEnable();
  } else if (name == u"BtnLargeRoom") {
    SetRoomSize(2);
  } else if (name == u"BtnMediumRoom") {
    SetRoomSize(1);
  } else if (name == u"BtnSmallRoom") {
    SetRoomSize(0);
  } else {
    for (const Shortcut& s : kShortcuts) {
      if (name != s.button) continue;
      if (auto* list = ep::Control<CxSkinComboBox>(*this, u"EffectList")) list->SetCurSel(s.environment - 1, 1);
      SetEnvironment(s.environment);
      break;
    }
  }
  return 1;
}

int CEMHandler::OnComboBoxSelect(const std::u16string&, int index) {
  const int environment = index + 1;
  SetEnvironment(environment);
  // All shortcuts go out before the matching one is lit, so the previous choice cannot stay lit.
  // Item 7 is environment 8 and lights "BtnConcertHall"; item 0 lights none.
  for (const Shortcut& s : kShortcuts) {
    if (auto* button = ep::Control<CxSkinButton>(*this, s.button)) button->SetPowerState(0, 1);
  }
  for (const Shortcut& s : kShortcuts) {
    if (s.environment != environment) continue;
    if (auto* button = ep::Control<CxSkinButton>(*this, s.button)) button->SetPowerState(1, 1);
  }
  return 0;
}

// ---- Start-up -----------------------------------------------------------------------

void CEMHandler::SyncOnStartup(int endpointType) {
  // A switch that can be read, on or off, ends the work here, so settings the endpoint already
  // holds are not overwritten.
  if (ep::ReadByType(endpointType, kRfxEnable, kRfxType) == 0) return;
  ep::WriteByType(endpointType, kRfxEnable, 0, kRfxType);
  ep::WriteByType(endpointType, kRfxRoomSize, 0, kRfxType);
  ep::WriteByType(endpointType, kRfxEnvironment, 1, kRfxType);
}
