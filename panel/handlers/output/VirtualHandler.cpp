/*
 * Drives the virtual speaker room: eight speakers, each with an angle and a distance on the
 * device, shown as level sliders and as positions in a room panel. The device holds whole degrees
 * and whole distances, the panel takes radians and a radius, and the library converts between
 * distance and level. User actions write to the device and then update the sliders or the panel; a
 * refresh goes the other way. Refresh reads are recorded, and the poll compares the device with
 * that record. While the room turns, it supplies its own angles, so refresh and poll leave them
 * alone. Owner notices for slider, step and rotation writes are sent after the lock is released.
 */
#include "VirtualHandler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "PanelVirtualSpeaker.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SpeakerPositionNames.h"
#include "UIDialog.h"

namespace virtual_room {

constexpr const char16_t* kRoomSwitch = u"Enable_SS_LFX";
constexpr const char16_t* kRoomCopy = u"Enable_Channel_COPY_LFX";
constexpr const char16_t* kRoomChannels = u"DevChannelNumControl";
constexpr const char16_t* kRoomVirtualiser = u"Enable_TARNEL_HPSPK_LFX";
constexpr const char16_t* kDistanceByLevel = u"GetSpeakerShiftDistanceByDB";
constexpr const char16_t* kLevelByDistance = u"GetSpeakerShiftVolumeLevel";
constexpr const char16_t* kRoomPanel = u"PanelVSRoom";
// The settings of the rotation modes 0 to 3, and their radio buttons.
constexpr const char16_t* kModeSettings[4] = {u"__Manual", u"__Clockwise", u"__CounterClockwise", u"__WiseArround"};
constexpr const char16_t* kModeButtons[4] = {u"Manual", u"Clockwise", u"CounterClockwise", u"WiseArround"};
// The first word of the library's level and distance queries.
constexpr INT32 kShiftQuery = 28;
// Both type codes are 32-bit integers; the switches go as 1, the speakers as 0.
constexpr int kSwitchType = 1;
constexpr int kSpeakerType = 0;

// How a read treats the record: kRecord asks for the value to be recorded, kPlain leaves the
// record alone, and kCached asks for the recorded value. RoomDiffers relies on kPlain, since a
// recording read there would wipe out the difference it looks for.
enum class RoomRead { kRecord, kPlain, kCached };

// An integer of the current endpoint; false (and 0) when unreadable.
bool ReadRoomInt(const char16_t* name, int type, RoomRead how, INT32* value, int size = 4) {
  *value = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  if (size == 2) {
    // A two-byte value goes through its own variable so that its sign is kept when widened: the
    // bytes FF FF arrive as -1, not as 65535.
    INT16 narrow = 0;
    void* out = &narrow;
    if (driver->GetProperty(name, &out, type, 2, nullptr, 0, 0, how == RoomRead::kRecord, how == RoomRead::kCached) != 0)
      return false;
    *value = narrow;
    return true;
  }
  void* out = value;
  if (driver->GetProperty(name, &out, type, 4, nullptr, 0, 0, how == RoomRead::kRecord, how == RoomRead::kCached) == 0)
    return true;
  *value = 0;
  return false;
}

// Answers the driver's status, where callers take 0 as written.
int WriteRoomInt(const char16_t* name, int type, INT32 value) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyNoEndpoint;
  return driver->SetProperty(name, &value, type, 4, nullptr, 0, 0);
}

// Whether the device's and the recorded value of `name` differ; the device's value
// in *device.
bool RoomDiffers(const char16_t* name, int type, INT32* device) {
  // An unreadable value counts as 0 on either side. Two failed reads therefore compare equal,
  // while a failed device read against a recorded 45 counts as a difference.
  INT32 cached = 0;
  ReadRoomInt(name, type, RoomRead::kPlain, device);
  ReadRoomInt(name, type, RoomRead::kCached, &cached);
  return *device != cached;
}

// The library's conversion: the answer to {28, argument} as raw bytes.
int ShiftQuery(const char16_t* name, int argument, bool* ok) {
  INT32 value = 0;
  bool read = false;
  if (IDriverInstance* driver = GetDriverInstance()) {
    INT32 record[2] = {kShiftQuery, argument};
    void* aux = record;
    void* out = &value;
    read = driver->GetProperty(name, &out, kSpeakerType, 4, &aux, 4, sizeof record, 1, 0) == 0;
  }
  // A failure always yields 0, whatever the call left in the value. Callers that must tell this
  // from a real answer of 0 pass `ok`; the others may pass null.
  if (!read) value = 0;
  if (ok != nullptr) *ok = read;
  return value;
}

std::u16string LevelText(int level) {
  // Room for any 32-bit integer: the longest, -2147483648, takes 11 characters and the terminator.
  char16_t text[16];
  swprintf(text, 16, u"%d", level);
  return text;
}

// Mode 3 does not count as turning, so in that mode angles are still read, polled and positioned
// like in manual mode.
bool IsTurning(int mode) { return mode == 1 || mode == 2; }

}  // namespace virtual_room

using namespace virtual_room;

CVirtualHandler::CVirtualHandler() {
  m_name = u"VirtualHandler";
  InitializeCriticalSection(&m_lock);
}

CVirtualHandler::~CVirtualHandler() { DeleteCriticalSection(&m_lock); }

// ---- Conversions -----------------------------------------------------------------

int CVirtualHandler::DegreesFromRadians(float radians) {
  // The product in double from the float, truncated toward zero. A value no room
  // reaches (not a number, or beyond a billion degrees) counts as the nearest end,
  // since truncating it into an int has no defined result.
  double product = static_cast<double>(radians) * -57.3;
  if (std::isnan(product)) product = 0;
  product = std::clamp(product, -1e9, 1e9);
  const int truncated = static_cast<int>(product);
  // Wraps into whole degrees from -180 to 179 for angles from -pi upward. For 1.0 the product is
  // -57.3, cut to -57, and 237 - 180 gives 57. For 4.0 it is -229, and 409 % 360 - 180 gives -131.
  // Pi itself gives -180, not 180.
  return ((180 - truncated) % 360) - 180;
}

// The factor is slightly more than 1 / 57.3, so the truncation in DegreesFromRadians does not lose
// a degree on the way back: 57 becomes 0.9975, which times 57.3 is about 57.16 and is cut to 57
// again. Every whole degree from -180 to 179 survives the round trip.
float CVirtualHandler::RadiansFromDegrees(int degrees) { return static_cast<float>(degrees * 0.0175); }

int CVirtualHandler::DistanceFromRadius(float radius) {
  // Formed in single precision: 0.9 gives 45, where double precision gives 44.
  float product = radius * 50.0f;
  if (std::isnan(product)) product = 0;
  product = std::clamp(product, -1e9f, 1e9f);
  // The lower bound also catches a negative radius and the 0 that stands in for not a number.
  return std::max(static_cast<int>(product), kNearestDistance);
}

int CVirtualHandler::DistanceFromLevel(int level, bool* ok) { return ShiftQuery(kDistanceByLevel, level, ok); }

int CVirtualHandler::LevelFromDistance(int distance, bool* ok) { return ShiftQuery(kLevelByDistance, distance, ok); }

// ---- Start-up ----------------------------------------------------------------------

void CVirtualHandler::SyncOnStartup(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  INT32 on = 0;
  void* out = &on;
  // A switch that can be read means the endpoint already has its settings, and they are left
  // untouched. Only when the read fails are the switch and the defaults written.
  if (driver->GetPropertyByType(endpointType, kRoomSwitch, &out, kSwitchType, 4, nullptr, 0, 0, 1, 0) == 0) return;
  const INT32 off = 0;
  driver->SetPropertyByType(endpointType, kRoomSwitch, &off, kSwitchType, 4, nullptr, 0, 0);
  bool known = false;
  // One query serves all the speakers, as they share the default level. If it fails, the angles
  // are still written and the distances are left out.
  const INT32 distance = DistanceFromLevel(kDefaultLevel, &known);
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    const INT32 degrees = DegreesFromRadians(gSpeakerDefaultAngles[i]);
    driver->SetPropertyByType(endpointType, kSpeakerAngleKeys[i], &degrees, kSpeakerType, 4, nullptr, 0, 0);
    if (known) driver->SetPropertyByType(endpointType, kSpeakerDistanceKeys[i], &distance, kSpeakerType, 4, nullptr, 0, 0);
  }
}

// ---- Helpers -----------------------------------------------------------------------

CPanelVirtualSpeaker* CVirtualHandler::Room() const { return dynamic_cast<CPanelVirtualSpeaker*>(FindControl(kRoomPanel)); }

void CVirtualHandler::Tell(const char16_t* property, int status) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, status);
}

// The index is not checked here; callers pass 0 to kSpeakerPositionCount - 1. Without the slider
// nothing is shown and the answer is 0, while a missing text is simply skipped.
int CVirtualHandler::ShowLevel(int index, int level, int redraw) {
  CxSkinCtrl* text = FindControl(kSpeakerLevelTexts[index]);
  auto* bar = dynamic_cast<IxSkinSlider*>(FindControl(kSpeakerLevelBars[index]));
  if (bar == nullptr) return 0;
  bar->SetPos(static_cast<float>(level), redraw);
  if (text != nullptr) {
    text->SetText(LevelText(level));
    if (redraw) text->Redraw(TRUE);
  }
  return 1;
}

// Remembers answers so that repeated refreshes need not ask the library again for the same
// distance. A failed answer is not kept, so the next call asks once more.
int CVirtualHandler::KeptLevelFromDistance(int distance) {
  for (const auto& [known, level] : m_levelOfDistance)
    if (known == distance) return level;
  bool answered = false;
  const int level = LevelFromDistance(distance, &answered);
  if (answered) {
    constexpr size_t kKept = 64;
    // The list is in order of arrival, so the 65th distance pushes out the one learned first,
    // however recently it was used.
    if (m_levelOfDistance.size() >= kKept) m_levelOfDistance.erase(m_levelOfDistance.begin());
    m_levelOfDistance.emplace_back(distance, level);
  }
  return level;
}

// The device's value as it is, not folded to 1, and 0 when unreadable. Each call reads the device
// and records the value, which the poll then compares against.
int CVirtualHandler::IsSurroundSetOn() {
  INT32 on = 0;
  ReadRoomInt(kRoomSwitch, kSwitchType, RoomRead::kRecord, &on);
  return on;
}

void CVirtualHandler::SetSurroundSet(int on) { WriteRoomInt(kRoomSwitch, kSwitchType, on ? 1 : 0); }

// ---- Refresh ----------------------------------------------------------------------

void CVirtualHandler::Refresh() {
  // The speakers come first, so whether their angles are applied depends on the mode the room had
  // before UpdateControls sets it from the device.
  UpdateSpeakers();
  UpdateControls();
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
}

void CVirtualHandler::UpdateSpeakers() {
  float radius[kSpeakerPositionCount];
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    INT32 distance = 0;
    if (!ReadRoomInt(kSpeakerDistanceKeys[i], kSpeakerType, RoomRead::kRecord, &distance)) distance = kFallbackDistance;
    // A distance is a radius in steps of 0.02, the reverse of DistanceFromRadius: 45 gives 0.9.
    radius[i] = static_cast<float>(distance * 0.02);
    ShowLevel(i, KeptLevelFromDistance(distance), 0);
  }
  // While the room turns on its own its positions are its own.
  CPanelVirtualSpeaker* room = Room();
  if (room != nullptr && !IsTurning(room->GetMode())) {
    for (int i = 0; i < kSpeakerPositionCount; ++i) {
      INT32 degrees = 0;
      if (!ReadRoomInt(kSpeakerAngleKeys[i], kSpeakerType, RoomRead::kRecord, &degrees)) degrees = kSpeakerFallbackDegrees[i];
      room->SetSpeakerPosition(i, RadiansFromDegrees(degrees), radius[i]);
    }
  }
  if (CxSkinCtrl* copy = FindControl(u"ChannelCopy")) {
    IDriverInstance* driver = GetDriverInstance();
    const int supported = driver != nullptr ? driver->IsFeatureSupported(u"SurroundMax") : 0;
    copy->SetVisible(supported ? TRUE : FALSE, FALSE);
    if (CxSkinCtrl* caption = FindControl(u"ChannelCopyTB")) caption->SetVisible(supported ? TRUE : FALSE, FALSE);
    // The button's state is read only where the feature exists; otherwise button and caption are
    // just hidden.
    if (supported) {
      INT32 on = 0;
      ReadRoomInt(kRoomCopy, kSwitchType, RoomRead::kRecord, &on);
      if (auto* button = dynamic_cast<IxSkinButton*>(copy)) button->SetPowerState(on, 0);
    }
  }
}

void CVirtualHandler::UpdateControls() {
  const int on = IsSurroundSetOn();
  if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(u"BtnEnableSpeakerVirtual"))) button->SetPowerState(on, 1);
  // The room's controls are enabled with its switch (as IsControlEnabled says), read
  // once above for all of them.
  for (const char16_t* name : kVirtualSpeakerControls) {
    if (CxSkinCtrl* control = FindControl(name)) control->SetEnabled(on != 0 ? 1 : 0, FALSE);
  }
  if (CPanelVirtualSpeaker* room = Room()) {
    INT32 setting[4] = {};
    for (int mode : {1, 2, 3, 0}) ReadRoomInt(kModeSettings[mode], kSpeakerType, RoomRead::kRecord, &setting[mode]);
    // In this order, the later winning: turning only with the room on.
    int mode = 0;
    if (setting[1] == 1 && on != 0) mode = 1;
    if (setting[2] == 1 && on != 0) mode = 2;
    if (setting[3] == 1) mode = 3;
    if (setting[0] == 1) mode = 0;
    room->SetMode(mode);
  }
  // The selection follows the room's mode, so it must come after SetMode above. With the room off
  // the radio buttons keep their last selection.
  if (on != 0) SelectModeButton(0);
}

void CVirtualHandler::SelectModeButton(int redraw) {
  CPanelVirtualSpeaker* room = Room();
  // Without a room panel the manual button is the one selected.
  const int mode = room != nullptr ? room->GetMode() : 0;
  if (mode < 0 || mode > 3) return;
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(kModeButtons[mode]))) radio->Select(redraw);
}

// For a control of the room this reads the device on every call, which is why UpdateControls reads
// the switch once for its whole loop.
int CVirtualHandler::IsControlEnabled(const std::u16string& name) {
  for (const char16_t* controlled : kVirtualSpeakerControls)
    if (name == controlled) return IsSurroundSetOn();
  return 1;
}

// ---- Buttons -----------------------------------------------------------------------

int CVirtualHandler::OnButtonClick(const std::u16string& name) {
  for (int mode = 0; mode < 4; ++mode) {
    if (name == kModeButtons[mode]) {
      SetRotationMode(mode);
      return 1;
    }
  }
  if (name == u"BtnEnableSpeakerVirtual") {
    ToggleSurroundSet();
  } else if (name == u"Reset") {
    // Manual mode is set first, so that a turning room does not move the speakers away from the
    // defaults written next. SetRotationMode selects a button only when it stops a turn by its own
    // button, so the selection is made here.
    SetRotationMode(0);
    ResetSpeakers();
    SelectModeButton(1);
  } else if (name == u"BtnSubdB") {
    DecreaseLevels();
  } else if (name == u"BtnAdddB") {
    IncreaseLevels();
  } else if (name == u"ChannelCopy") {
    ToggleChannelCopy();
  }
  return 1;
}

int CVirtualHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  int index = -1;
  for (int i = 0; i < kSpeakerPositionCount; ++i)
    if (name == kSpeakerLevelBars[i]) index = i;
  // A name that is no level slider is answered with 0, and nothing is read or written.
  if (index < 0) return 0;
  // Rounds to the nearest whole level, halves away from zero, then holds it to the limits: 2.5
  // becomes 3 before the clamp.
  const int level = std::clamp(static_cast<int>(std::lround(position)), kLevelMinimum, kLevelMaximum);
  bool known = false;
  const int distance = DistanceFromLevel(level, &known);
  bool written = false;
  EnterCriticalSection(&m_lock);
  // Without the library's answer the distance would be a meaningless 0, so nothing is written. The
  // read below then puts the slider back to the device's level.
  if (known) written = WriteRoomInt(kSpeakerDistanceKeys[index], kSpeakerType, distance) == 0;
  INT32 now = 0;
  if (!ReadRoomInt(kSpeakerDistanceKeys[index], kSpeakerType, RoomRead::kRecord, &now)) now = kFallbackDistance;
  if (CPanelVirtualSpeaker* room = Room()) room->SetSpeakerDistance(index, static_cast<float>(now * 0.02));
  // What the device holds, whether the write was taken or not.
  ShowLevel(index, KeptLevelFromDistance(now), 1);
  LeaveCriticalSection(&m_lock);
  // Told after the lock is released, so the owner's handling does not run inside it.
  if (written) Tell(kSpeakerDistanceKeys[index], 0);
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
  return 1;
}

int CVirtualHandler::SetRotationMode(int mode) {
  CPanelVirtualSpeaker* room = Room();
  if (room == nullptr) return 0;
  const int current = room->GetMode();
  // The button of the running turn pressed again stops it.
  if (IsTurning(current) && mode == current) {
    // The mode is set before the button is selected, because SelectModeButton takes it from the
    // room.
    mode = 0;
    room->SetMode(0);
    SelectModeButton(1);
  }
  // Exactly one of the four settings ends as 1. Pressing "Clockwise" during a clockwise turn
  // arrives here with mode 0, so "__Clockwise" is written 0 and "__Manual" 1.
  for (int setting : {1, 2, 3, 0}) WriteRoomInt(kModeSettings[setting], kSpeakerType, mode == setting ? 1 : 0);
  room->SetMode(mode);
  return 0;
}

int CVirtualHandler::ToggleSurroundSet() {
  const int on = IsSurroundSetOn() == 0 ? 1 : 0;
  SetSurroundSet(on);
  INT32 channels = 0, virtualiser = 0;
  // The channel count is read as a two-byte value, unlike the other settings. Unreadable, it is 0
  // and the two-channel case below does not apply.
  ReadRoomInt(kRoomChannels, kSwitchType, RoomRead::kRecord, &channels, 2);
  ReadRoomInt(kRoomVirtualiser, kSwitchType, RoomRead::kPlain, &virtualiser);
  // The room off on a two-channel endpoint with the virtualiser off takes channel
  // copy with it.
  if (virtualiser == 0 && channels == 2 && on == 0) {
    WriteRoomInt(kRoomCopy, kSwitchType, 0);
    Tell(kRoomCopy, 1);
  }
  // Reads the switch again, so after a refused write the page shows what the device still holds.
  UpdateControls();
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
  Tell(kRoomSwitch, 1);
  return 1;
}

int CVirtualHandler::ToggleChannelCopy() {
  INT32 old = 0;
  const bool read = ReadRoomInt(kRoomCopy, kSwitchType, RoomRead::kRecord, &old);
  // An unreadable state counts as off, so the click asks for on.
  const int next = !read || old == 0 ? 1 : 0;
  if (WriteRoomInt(kRoomCopy, kSwitchType, next) == 0) Tell(kRoomCopy, 0);
  if (next == 1) SwitchNeoPc();
  return 1;
}

int CVirtualHandler::ResetSpeakers() {
  ApplyDefaultSpeakers();
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
  return 1;
}

int CVirtualHandler::IncreaseLevels() {
  StepAllLevels(1);
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
  return 0;
}

int CVirtualHandler::DecreaseLevels() {
  StepAllLevels(0);
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
  return 0;
}

void CVirtualHandler::StepAllLevels(int upward) {
  const int step = upward ? 1 : -1;
  // The properties whose write was taken, gathered under the lock and told once it is released.
  std::vector<const char16_t*> written;
  EnterCriticalSection(&m_lock);
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    INT32 distance = 0;
    ReadRoomInt(kSpeakerDistanceKeys[i], kSpeakerType, RoomRead::kRecord, &distance);
    bool known = false;
    // Asked of the library directly, as KeptLevelFromDistance does not report a failure. A speaker
    // whose level is unknown is left as it is.
    const int level = LevelFromDistance(distance, &known);
    if (!known) continue;
    const int next = std::clamp(level + step, kLevelMinimum, kLevelMaximum);
    // A speaker already at the limit is neither written nor told: at kLevelMaximum a step up is
    // clamped back to the same level. The others still move, so the differences between speakers
    // shrink at the limits.
    if (next == level) continue;
    const int d = DistanceFromLevel(next, &known);
    if (!known) continue;
    ShowLevel(i, next, 0);
    if (WriteRoomInt(kSpeakerDistanceKeys[i], kSpeakerType, d) == 0) written.push_back(kSpeakerDistanceKeys[i]);
    if (CPanelVirtualSpeaker* room = Room()) room->SetSpeakerDistance(i, static_cast<float>(d * 0.02));
  }
  LeaveCriticalSection(&m_lock);
  for (const char16_t* property : written) Tell(property, 0);
}

void CVirtualHandler::ApplyDefaultSpeakers() {
  CPanelVirtualSpeaker* room = Room();
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    const int degrees = DegreesFromRadians(gSpeakerDefaultAngles[i]);
    if (WriteRoomInt(kSpeakerAngleKeys[i], kSpeakerType, degrees) == 0) Tell(kSpeakerAngleKeys[i], 0);
    // The shared default is replaced by the angle that the written whole degrees stand for, so the
    // panel shows what was sent. A default of 1.0 becomes 57 degrees and then 0.9975, and a later
    // reset gives 57 again.
    gSpeakerDefaultAngles[i] = static_cast<float>(degrees) * 0.0175f;
    bool known = false;
    const int d = DistanceFromLevel(kDefaultLevel, &known);
    if (!known) {
      // The angle is the device's now; the distance stays what it was.
      if (room != nullptr) room->SetSpeakerPosition(i, gSpeakerDefaultAngles[i], room->GetDistance(i));
      continue;
    }
    if (WriteRoomInt(kSpeakerDistanceKeys[i], kSpeakerType, d) == 0) Tell(kSpeakerDistanceKeys[i], 0);
    ShowLevel(i, kDefaultLevel, 0);
    if (room != nullptr) room->SetSpeakerPosition(i, gSpeakerDefaultAngles[i], static_cast<float>(d * 0.02));
  }
}

// ---- The room panel ------------------------------------------------------------------

int CVirtualHandler::SetSpeakerPosition(int index, float angle, float radius, int redraw) {
  if (index < 0 || index >= kSpeakerPositionCount) return 1;
  WriteRoomInt(kSpeakerAngleKeys[index], kSpeakerType, DegreesFromRadians(angle));
  const int distance = DistanceFromRadius(radius);
  WriteRoomInt(kSpeakerDistanceKeys[index], kSpeakerType, distance);
  ShowLevel(index, LevelFromDistance(distance), redraw);
  return 1;
}

int CVirtualHandler::OnSpeakerMoved(int index, float angle, float radius, int redraw) {
  if (index < 0 || index >= kSpeakerPositionCount) return 1;
  static_cast<IVirtualHandler*>(this)->SetSpeakerPosition(index, angle, radius, redraw);
  // One notice, for the distance, stands for the whole move.
  Tell(kSpeakerDistanceKeys[index], 0);
  return 1;
}

int CVirtualHandler::OnSpeakersRotated(const float angles[8], int redraw) {
  IDriverInstance* driver = GetDriverInstance();
  bool written[kSpeakerPositionCount] = {};
  EnterCriticalSection(&m_lock);
  // Without a driver the loop does not run, every flag stays false and no notice is sent.
  for (int i = 0; i < kSpeakerPositionCount && driver != nullptr; ++i) {
    const INT32 degrees = DegreesFromRadians(angles[i]);
    // Addressed by the page's own endpoint type and not by the current endpoint, so a turning room
    // keeps writing to the endpoint it belongs to.
    written[i] = driver->SetPropertyByType(m_endpointType, kSpeakerAngleKeys[i], &degrees, kSpeakerType, 4, nullptr, 0,
                                           0) == 0;
  }
  LeaveCriticalSection(&m_lock);
  // The room turns on the user-interface thread, so the notices are made here, in
  // the order of the writes.
  for (int i = 0; i < kSpeakerPositionCount; ++i)
    if (written[i]) Tell(kSpeakerAngleKeys[i], 0);
  if (redraw && m_panel != nullptr) m_panel->Invalidate(TRUE);
  return 1;
}

int CVirtualHandler::OnRotationStep() {
  // A hidden page asks for no redraw.
  if (m_panel == nullptr || !m_panel->IsVisible()) return 1;
  if (CPanelVirtualSpeaker* room = Room()) {
    // The redraw is posted, not done here. The pointer is converted to CLayerWnd before it goes
    // into the message, because a base pointer may differ in value from the room's own; the
    // receiver must read it back as CLayerWnd.
    m_panel->PostMessageToHost(kRedrawOwnElementMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(room)), 0);
  }
  return 1;
}

// Stops a turning room and does nothing in the other modes. With `storeManual` the device's
// settings change to manual as well; without it only the panel stops, and the stored turn is
// picked up again by the next UpdateControls while the room is on.
void CVirtualHandler::RefreshRoomPanel(int storeManual) {
  CPanelVirtualSpeaker* room = Room();
  if (room == nullptr || !IsTurning(room->GetMode())) return;
  if (storeManual) {
    static_cast<IVirtualHandler*>(this)->SetRotationMode(0);
  } else {
    room->SetMode(0);
    SelectModeButton(1);
  }
}

// Closing stops the turn on screen but keeps the device's setting.
void CVirtualHandler::OnClose() { RefreshRoomPanel(0); }

// ---- Poll ----------------------------------------------------------------------------

int CVirtualHandler::PollState() {
  INT32 device = 0;
  const bool differ = RoomDiffers(kRoomSwitch, kSwitchType, &device);
  // With the room off only a change of the switch itself matters; angles, distances and channel
  // copy are not compared.
  if (device == 0) return differ ? 1 : 0;
  CPanelVirtualSpeaker* room = Room();
  const int mode = room != nullptr ? room->GetMode() : 0;
  if (differ) return 1;
  // A turning room writes its angles itself.
  if (!IsTurning(mode)) {
    for (const char16_t* angle : kSpeakerAngleKeys)
      if (RoomDiffers(angle, kSpeakerType, &device)) return 1;
  }
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    if (!RoomDiffers(kSpeakerDistanceKeys[i], kSpeakerType, &device)) continue;
    // A refresh does not position the speakers of a turning room, so the new distance is handed to
    // it here: 60 gives a radius of 1.2.
    if (IsTurning(mode) && room != nullptr) room->SetSpeakerDistance(i, static_cast<float>(device * 0.02));
    return 1;
  }
  return RoomDiffers(kRoomCopy, kSwitchType, &device) ? 1 : 0;
}
