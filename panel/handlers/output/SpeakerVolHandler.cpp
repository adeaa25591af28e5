/*
 * Drives the speaker volume page: master and channel levels, mute, balance buttons and the choice
 * between two device outputs. Refresh captures where the channel groups stand, lays them out for
 * the device's channel count and then fills the controls from the driver. Levels travel in two
 * forms, a scalar that is multiplied by 100 for sliders and decibels for texts, with channel -1
 * standing for the master. User input is written to the driver first and then read back, so the
 * controls show what the device holds. RefreshFollowingMaster is the lighter path for a moving
 * master and needs the limits that UpdateVolumeControls stored.
 */
#include "SpeakerVolHandler.h"

#include <algorithm>
#include <cmath>

#include "DriverInstance.h"
#include "LayerDialog.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace {

constexpr int kSpeakerRows = 8;
// Rows 4 to 11 of the level table are channels 1 to 8.
constexpr int kSpeakerFirstChannelRow = 4;
constexpr float kSpeakerScalarTolerance = 0.0019f;
constexpr float kSpeakerDbTolerance = 0.0009f;

// On failure `out` is left at 0, so callers that ignore the result work with 0. `zeroAux` adds a
// 4-byte auxiliary value of 0, which the reads of "DeviceSpecificControl" here use.
bool SpeakerReadInt(const char16_t* name, int record, int fromCache, INT32& out, bool zeroAux = false) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  INT32 value = 0, auxValue = 0;
  void* buffer = &value;
  void* aux = &auxValue;
  if (driver->GetProperty(name, &buffer, 1, 4, zeroAux ? &aux : nullptr, zeroAux ? 1 : 0, zeroAux ? 4 : 0, record,
                          fromCache) != 0)
    return false;
  out = value;
  return true;
}

// The channel travels as the auxiliary value, -1 for the master. The level goes into a local first
// and is copied out only on success, so a failed call yields 0.
bool SpeakerReadFloat(const char16_t* name, int channel, int record, int fromCache, float& out) {
  out = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  float value = 0;
  INT32 ch = channel;
  void* buffer = &value;
  void* aux = &ch;
  if (driver->GetProperty(name, &buffer, 2, 4, &aux, 1, 4, record, fromCache) != 0) return false;
  out = value;
  return true;
}

void SpeakerSelectRadio(CxSkinCtrl* control, int redraw = 0) {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(control)) radio->Select(redraw);
}

// Moves both edges by the same distance, so the width is kept.
void SpeakerShift(RECT& r, int d) {
  r.left += d;
  r.right += d;
}

}  // namespace

CSpeakerVolHandler::CSpeakerVolHandler() { m_name = u"SpeakerVolHandler"; }

CSpeakerVolHandler::~CSpeakerVolHandler() = default;

// The count comes from the device, so it is clamped: table rows are indexed from it, and 8
// channels already reach the last channel row, 11.
int CSpeakerVolHandler::RowCount() const { return std::clamp(m_channelCount, 0, kSpeakerRows); }

float CSpeakerVolHandler::ReadChannelVolume(int channel, bool scalar) {
  float value = 0;
  SpeakerReadFloat(scalar ? u"VolumeScalarControl" : u"VolumeControl", channel, 1, 0, value);
  return value;
}

float CSpeakerVolHandler::ReadVolumeLimit(bool max) { return GetVolumeLimit(u"MasterVol", max ? 1 : 0); }

bool CSpeakerVolHandler::VolumeDiffersFromStore(const std::u16string& name, bool scalar) {
  const int channel = name == u"MasterVol" ? -1 : ChannelOf(name);
  const char16_t* property = scalar ? u"VolumeScalarControl" : u"VolumeControl";
  float device = 0, cached = 0;
  // A failed read leaves its side at 0, so a level that is unreadable both ways counts as
  // unchanged.
  SpeakerReadFloat(property, channel, 0, 0, device);
  SpeakerReadFloat(property, channel, 0, 1, cached);
  // Levels are floats, so small differences are ignored: scalars 0.500 and 0.501 count as equal,
  // while 0.500 and 0.503 differ.
  return std::fabs(device - cached) >= (scalar ? kSpeakerScalarTolerance : kSpeakerDbTolerance);
}

// Has to run before the first layout, because LayoutChannelGroups moves the groups and later
// positions are no longer the originals.
void CSpeakerVolHandler::CaptureGroupRects() {
  struct Group {
    const char16_t* name;
    RECT* rect;
  };
  for (const Group& g : {Group{u"FrontChannels", &m_front}, Group{u"RearChannels", &m_rear},
                         Group{u"CWChannels", &m_centreWoofer}, Group{u"SideChannels", &m_side}})
    if (CxSkinCtrl* control = FindControl(g.name)) control->GetRect(g.rect);
  // Half the distance between the rear and side groups, the unit for the shifts in the layout:
  // left edges at 200 and 400 give 100.
  m_groupSpacing = (m_side.left - m_rear.left) / 2;
}

// For the one-channel layout: the front group stays, but its left, right and balance controls have
// nothing to show.
void CSpeakerVolHandler::HideFrontPairControls() {
  for (const char16_t* name : {u"FrontBalance", u"FrontLeft", u"FrontRight", u"LFdB", u"RFdB", u"TXT_FRONT", u"TXT_L",
                               u"TXT_R", u"TXT_DB"})
    if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(0, 1);
}

// Places start from the captured rectangles, not from where the groups stand now, so repeated
// refreshes do not drift. With a spacing of 100 the groups move right by 192, 150, 100, 50 and 0
// for 1, 2, 4, 6 and 8 channels.
void CSpeakerVolHandler::LayoutChannelGroups() {
  INT32 count = 0;
  // A failed read keeps the count already held.
  if (SpeakerReadInt(u"GetVolumeChannelCount", 1, 0, count)) m_channelCount = count;
  const int s = m_groupSpacing;
  CxSkinCtrl* front = FindControl(u"FrontChannels");
  CxSkinCtrl* rear = FindControl(u"RearChannels");
  CxSkinCtrl* cw = FindControl(u"CWChannels");
  CxSkinCtrl* side = FindControl(u"SideChannels");
  // Neither helper draws; Refresh repaints the panel once when it is done.
  auto show = [](CxSkinCtrl* group, RECT place) {
    if (group == nullptr) return;
    group->SetVisible(1, 0);
    group->SetRect(place, 0);
  };
  auto hide = [](CxSkinCtrl* group) {
    if (group != nullptr) group->SetVisible(0, 0);
  };
  // Takes the rectangle by value, so the captured one stays untouched for the next layout.
  auto moved = [](RECT r, int d) {
    SpeakerShift(r, d);
    return r;
  };
  switch (m_channelCount) {
    case 1: {
      RECT r = m_front;
      r.left = static_cast<LONG>(r.left + s * 1.92);
      r.right = static_cast<LONG>(r.right + s * 1.92);
      if (front != nullptr) HideFrontPairControls();
      show(front, r);
      hide(rear), hide(cw), hide(side);
      break;
    }
    case 2:
      show(front, moved(m_front, (3 * s) / 2));
      hide(rear), hide(cw), hide(side);
      break;
    case 4:
      show(front, moved(m_front, s));
      show(rear, moved(m_rear, s));
      hide(cw), hide(side);
      break;
    case 6:
      show(front, moved(m_front, s / 2));
      show(rear, moved(m_rear, s / 2));
      show(cw, moved(m_centreWoofer, s / 2));
      hide(side);
      break;
    case 8:
      show(front, m_front);
      show(rear, m_rear);
      show(cw, m_centreWoofer);
      show(side, m_side);
      break;
    default:
      show(front, m_front);
      break;
  }
}

// Within 0.05 of a limit the level is formatted as it is; further outside it is cut to the limit.
// With limits of -60 and 0, a level of 0.03 passes through unchanged, while 0.4 is shown as 0.
std::u16string CSpeakerVolHandler::MasterDbText(float db, float upper, float lower) {
  if (std::fabs(db - upper) < 0.05f || std::fabs(db - lower) < 0.05f) return FormatDb(db);
  if (db >= upper) return FormatDb(upper);
  if (db <= lower) return FormatDb(lower);
  return FormatDb(db);
}

// The name is not used: whichever control changed, the master text and the rows in use are read
// again.
int CSpeakerVolHandler::UpdateVolumeControls(const std::u16string& name) {
  const float d = ReadChannelVolume(-1, false);
  const float upper = ReadVolumeLimit(true), lower = ReadVolumeLimit(false);
  // Kept so that RefreshFollowingMaster can clamp without asking for the limits again; it does
  // nothing until m_limitsRead is set.
  m_limits[0] = lower, m_limits[1] = upper;
  m_limitsRead = true;
  (void)name;
  SetControlText(u"MasterdB", MasterDbText(d, upper, lower));
  int channel = 0;
  for (int i = 1; i <= RowCount(); ++i) {
    const ControlNamePair& row = kChannelLevelTextTable[kSpeakerFirstChannelRow + i - 1];
    // The channel number is taken from the row's slider; a row whose slider is missing keeps the
    // number of the row before.
    if (FindControl(row.second) != nullptr) channel = ChannelOf(row.second);
    SetControlText(row.first, ClampDbText(row.second, ReadChannelVolume(channel, false)));
    SetSliderPosition(row.second, ReadChannelVolume(channel, true) * 100.0f);
  }
  return 1;
}

void CSpeakerVolHandler::Refresh() {
  const LimitReadScope limits(*this);
  // The flag is cleared after the capture, so that a later refresh does not take already moved
  // groups for the original places.
  if (m_capturePending) {
    CaptureGroupRects();
    m_capturePending = 0;
  }
  LayoutChannelGroups();
  // Becomes true once the mute state or the master level could be read. The balance buttons are
  // set only then, so they keep their look when the driver answers neither.
  bool answered = false;
  if (auto* mute = dynamic_cast<CxSkinButton*>(FindControl(u"BtnMute"))) {
    INT32 value = 0;
    if (SpeakerReadInt(u"MuteControl", 1, 0, value)) {
      mute->SetPowerState(value, 0);
      answered = true;
    }
  }
  if (auto* master = dynamic_cast<CxSkinSlider*>(FindControl(u"MasterVol"))) {
    float value = 0;
    if (SpeakerReadFloat(u"VolumeScalarControl", -1, 1, 0, value)) {
      master->SetPos(value * 100.0f, 0);
      UpdateVolumeControls(u"MasterVol");
      answered = true;
    }
  }
  static constexpr const char16_t* kBalances[4] = {u"FrontBalance", u"RearBalance", u"CWBalance", u"SideBalance"};
  // One balance button per pair of channels: 6 channels give the front, rear and CW ones, a single
  // channel gives none.
  for (int i = 1; i <= RowCount() / 2; ++i) {
    const char16_t* name = kBalances[std::min(i, 4) - 1];
    auto* button = dynamic_cast<CxSkinButton*>(FindControl(name));
    if (button != nullptr && answered) button->SetPowerState(IsBalanceLinked(name), 0);
  }
  INT32 output = 0;
  // The result is ignored on purpose of the default: a failed read leaves 0, which selects the HP
  // button below.
  SpeakerReadInt(u"DeviceSpecificControl", 1, 0, output, true);
  if (CxSkinCtrl* hp = FindControl(u"BtnDeviceSpecificControlHP")) {
    hp->SetEnabled(IsControlEnabled(u"BtnDeviceSpecificControlHP") ? 1 : 0, 0);
    if (output == 0) SpeakerSelectRadio(hp);
  }
  if (CxSkinCtrl* rca = FindControl(u"BtnDeviceSpecificControlRCA")) {
    rca->SetEnabled(IsControlEnabled(u"BtnDeviceSpecificControlRCA") ? 1 : 0, 0);
    if (output == 1) SpeakerSelectRadio(rca);
  }
  if (m_panel != nullptr) m_panel->Invalidate(1);
}

// A text box is read and set through its own class, other controls through the base. Equal text
// returns before any drawing, so rows whose text stays the same are not redrawn while the master
// moves.
void CSpeakerVolHandler::ShowTextIfChanged(CxSkinCtrl* control, const std::u16string& text) {
  if (control == nullptr) return;
  auto* box = dynamic_cast<CxSkinTextBox*>(control);
  if ((box != nullptr ? box->GetText() : control->GetText()) == text) return;
  if (box != nullptr) box->SetText(text, 0);
  else control->SetText(text);
  control->Redraw(0);
}

// Returns 1 after an update, and 0 with the page untouched when the slider is missing, the limits
// were not stored yet or a master read fails.
int CSpeakerVolHandler::RefreshFollowingMaster() {
  auto* master = dynamic_cast<CxSkinSlider*>(FindControl(u"MasterVol"));
  if (master == nullptr || !m_limitsRead) return 0;
  float scalar = 0, db = 0;
  // Both reads come before the first change to a control, so a failure cannot leave the slider and
  // its text showing different levels.
  if (!SpeakerReadFloat(u"VolumeScalarControl", -1, 0, 1, scalar)) return 0;
  if (!SpeakerReadFloat(u"VolumeControl", -1, 1, 0, db)) return 0;
  // Up to eighteen controls change at each step: the window is pushed to the screen
  // once, after the last.
  CLayerWnd* root = m_panel != nullptr ? m_panel->GetRootLayer() : nullptr;
  // A named object, so it lives to the end of the function and spans the whole loop. The cast
  // gives null when the root is absent or is not a CLayerDialog.
  const CLayerDialog::DeferredPush onePush(dynamic_cast<CLayerDialog*>(root));
  master->SetPos(scalar * 100.0f, 1);
  ShowTextIfChanged(FindControl(u"MasterdB"), MasterDbText(db, m_limits[1], m_limits[0]));
  // The driver moves every channel with the master: each row shows the device's. Each
  // row's two controls are looked up once (a search of the page's tree by name).
  int channel = 0;
  for (int i = 1; i <= RowCount(); ++i) {
    const ControlNamePair& row = kChannelLevelTextTable[kSpeakerFirstChannelRow + i - 1];
    CxSkinCtrl* control = FindControl(row.second);
    if (control != nullptr) channel = static_cast<int>(_wtoi(control->GetTag().c_str()));  // as ChannelOf
    const float level = ReadChannelVolume(channel, false);
    const float upper = m_limits[1], lower = m_limits[0];
    // Clamped with the stored limits: between -60 and 0, a level of -72 is shown as -60.
    ShowTextIfChanged(FindControl(row.first), FormatDb(level >= upper ? upper : level <= lower ? lower : level));
    if (auto* slider = dynamic_cast<CxSkinSlider*>(control)) slider->SetPos(ReadChannelVolume(channel, true) * 100.0f, 1);
  }
  return 1;
}

// Compares device values with cached ones and returns 1 at the first difference, so later
// properties are not read once a change is found.
int CSpeakerVolHandler::PollState() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver != nullptr) {
    INT16 device = 0, cached = 0;
    void* d = &device;
    void* c = &cached;
    // The count is read here as 2 bytes, so this block has its own INT16 pair. They start at 0 and
    // the results are ignored, so two failed reads compare equal.
    driver->GetDefaultRenderProperty(u"GetVolumeChannelCount", &d, 1, 2, nullptr, 0, 0, 0, 0);
    driver->GetDefaultRenderProperty(u"GetVolumeChannelCount", &c, 1, 2, nullptr, 0, 0, 0, 1);
    if (device != cached) return 1;
  }
  INT32 device = 0, cached = 0;
  SpeakerReadInt(u"MuteControl", 0, 0, device);
  SpeakerReadInt(u"MuteControl", 0, 1, cached);
  if (device != cached) return 1;
  // The master is compared in decibels and the channels as scalars, each with the tolerance of its
  // unit.
  if (VolumeDiffersFromStore(u"MasterVol", false)) return 1;
  for (int i = 1; i <= RowCount(); ++i)
    if (VolumeDiffersFromStore(kChannelLevelTextTable[kSpeakerFirstChannelRow + i - 1].second, true)) return 1;
  // The mute variables are used again; SpeakerReadInt sets its output to 0 first, so no mute value
  // carries over if a read fails.
  SpeakerReadInt(u"DeviceSpecificControl", 0, 0, device, true);
  SpeakerReadInt(u"DeviceSpecificControl", 0, 1, cached, true);
  return device != cached ? 1 : 0;
}

// Index 0 is the HP button and 1 the RCA one, the same mapping Refresh uses to select them.
void CSpeakerVolHandler::SetDeviceSpecificControl(int index) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  INT32 value = index, aux = 0;
  if (driver->SetProperty(u"DeviceSpecificControl", &value, 1, 4, &aux, 1, 4) == 0) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(u"DeviceSpecificControl", 0);
    return;
  }
  // The click has already moved the radio; put back what the device holds. A device
  // that cannot be read (one without the control refuses both directions) counts as
  // the headphone output, as a refresh shows it, so the refused button does not stay
  // chosen as though the device had switched. Both buttons are drawn again: the click
  // drew the refused one chosen.
  INT32 now = 0;
  if (!SpeakerReadInt(u"DeviceSpecificControl", 1, 0, now, true)) now = 0;
  if (now == 0) SpeakerSelectRadio(FindControl(u"BtnDeviceSpecificControlHP"), 1);
  else if (now == 1) SpeakerSelectRadio(FindControl(u"BtnDeviceSpecificControlRCA"), 1);
}

int CSpeakerVolHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnMute") {
    INT32 value = 0;
    // An unreadable mute state counts as 0, so the click then asks for mute.
    SpeakerReadInt(u"MuteControl", 1, 0, value);
    if (IDriverInstance* driver = GetDriverInstance()) {
      INT32 toggled = value == 0 ? 1 : 0;
      driver->SetProperty(u"MuteControl", &toggled, 1, 4, nullptr, 0, 0);
    }
    SyncOwnerMasterMute();
  } else if (name == u"BtnDeviceSpecificControlHP") {
    SetDeviceSpecificControl(0);
  } else if (name == u"BtnDeviceSpecificControlRCA") {
    SetDeviceSpecificControl(1);
  }
  // Runs for the buttons handled above as well, not just for the remaining names.
  CVolHandler::OnButtonClick(name);
  return 1;
}

int CSpeakerVolHandler::OnSliderChanged(const std::u16string& name, float position, int flag) {
  if (name == u"MasterVol") {
    // The reverse of the scaling used for display: slider position 35 is written as 0.35.
    SetVolumeScalar(u"MasterVol", -1, static_cast<float>(position / 100.0));
    SyncOwnerMasterVolume();
    UpdateVolumeControls(u"MasterVol");
    if (m_panel != nullptr) m_panel->Invalidate(1);
    return 1;
  }
  CVolHandler::OnSliderChanged(name, position, flag);
  // Read after the base class has handled the channel's slider, so the master's slider and text
  // show the level held after that change.
  const float s = ReadChannelVolume(-1, true);
  SetVolumeScalar(u"MasterVol", -1, s);
  SetSliderPosition(u"MasterVol", s * 100.0f);
  SetControlText(u"MasterdB", ClampDbText(u"MasterVol", ReadChannelVolume(-1, false)));
  InvalidateParentOf(u"MasterVol");
  SyncOwnerMasterVolume();
  return 1;
}

int CSpeakerVolHandler::OnTextBoxEnter(const std::u16string& name, const std::u16string& text) {
  if (name == u"MasterdB") {
    float value = 0;
    const bool malformed = ParseDbText(text, value) != 0;
    // The limits themselves are accepted: with a maximum of 0, an entry of 0 passes and 0.5 is
    // refused. Malformed text skips the comparison, since there is no number to compare.
    const bool outside = !malformed && (value > ReadVolumeLimit(true) || value < ReadVolumeLimit(false));
    if (malformed || outside) {
      ShowRangeError(u"MasterdB");
      // A refused entry is replaced with the level the device still holds, so the rejected number
      // does not stay on show.
      SetControlText(u"MasterdB", ClampDbText(u"MasterdB", ReadChannelVolume(-1, false)));
      return 0;
    }
    SetVolume(u"MasterVol", -1, value);
    // The typed decibels give no slider position directly, so the scalar is read back from the
    // driver after the write.
    SetSliderPosition(u"MasterVol", ReadChannelVolume(-1, true) * 100.0f);
    UpdateVolumeControls(u"MasterVol");
    if (m_panel != nullptr) m_panel->Invalidate(1);
  } else if (!CVolHandler::OnTextCommitted(name, text)) {
    // A zero from the base ends the entry here, before the master is shown again or the owner is
    // synchronised.
    return 0;
  }
  // Both paths meet here: after a channel entry too, the master is read again and passed on to the
  // owner.
  SetSliderPosition(u"MasterVol", ReadChannelVolume(-1, true) * 100.0f);
  SetControlText(u"MasterdB", FormatDb(ReadChannelVolume(-1, false)));
  InvalidateParentOf(u"MasterdB");
  SyncOwnerMasterVolume();
  return 1;
}

int CSpeakerVolHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  if (name != u"MasterdB") return CVolHandler::NormalizeDbText(name, text);
  // Leaving the master box does not write a level: text typed but not entered is replaced with the
  // device's level, and the control is set only when the two differ.
  const std::u16string shown = ClampDbText(u"MasterdB", ReadChannelVolume(-1, false));
  if (shown != text) SetControlText(u"MasterdB", shown);
  return 1;
}
