/*
 * Moves the bass and treble levels between two sliders and the driver's float properties. A slider
 * report runs through SetBass or SetTreble into SetLevel, which leaves m_bass and m_treble alone;
 * those follow reads in ReadLevels. Refresh calls ReadLevels first and then positions the sliders
 * from the members. PollState answers 1 when a device level has moved away from its cached copy.
 */
#include "SpeakerHWEQHandler.h"

#include <cmath>

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinSlider.h"

namespace {

constexpr const char16_t* kBassProperty = u"HWEQBassControl";
constexpr const char16_t* kTrebleProperty = u"HWEQTrebleControl";
constexpr int kFloatType = 2;
constexpr double kLevelTolerance = 0.03;

int ReadFloat(const char16_t* name, int updateCache, int fromCache, float* out) {
  IDriverInstance* driver = GetDriverInstance();
  // With no driver, *out keeps what the caller put there, so callers preset it.
  if (driver == nullptr) return kPropertyUnavailable;
  void* buffer = out;
  return driver->GetProperty(name, &buffer, kFloatType, 4, nullptr, 0, 0, updateCache, fromCache);
}

// The device's level against the cached one.
bool LevelMoved(const char16_t* name) {
  // Both start at 0 and the read results are not looked at, so without a driver the difference is
  // 0 and no move is reported.
  float device = 0, cached = 0;
  ReadFloat(name, 0, 0, &device);
  ReadFloat(name, 0, 1, &cached);
  // Levels of 0.50 and 0.52 count as equal, 0.50 and 0.54 as moved. The negated comparison also
  // makes a NaN count as moved.
  return !(std::fabs(static_cast<double>(device) - static_cast<double>(cached)) < kLevelTolerance);
}

}  // namespace

CSpeakerHWEQHandler::CSpeakerHWEQHandler() { m_name = u"SpeakerHWEQ"; }

CSpeakerHWEQHandler::~CSpeakerHWEQHandler() = default;

int CSpeakerHWEQHandler::SetLevel(const char16_t* property, float level) {
  IDriverInstance* driver = GetDriverInstance();
  const int result = driver != nullptr ? driver->SetProperty(property, &level, kFloatType, 4, nullptr, 0, 0)
                                       : kPropertyNoEndpoint;
  if (result == 0) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, 0);
  }
  return result;
}

int CSpeakerHWEQHandler::SetBass(float level) { return SetLevel(kBassProperty, level); }

int CSpeakerHWEQHandler::SetTreble(float level) { return SetLevel(kTrebleProperty, level); }

void CSpeakerHWEQHandler::ReadLevels() {
  float level = 0;
  // The read goes into a local first, so a failed one cannot disturb the member.
  if (ReadFloat(kBassProperty, 1, 0, &level) == 0) m_bass = level;
  level = 0;
  if (ReadFloat(kTrebleProperty, 1, 0, &level) == 0) m_treble = level;
}

void CSpeakerHWEQHandler::Refresh() {
  ReadLevels();
  // A control that is absent or of another class gives null from the cast and is skipped.
  if (auto* bass = dynamic_cast<CxSkinSlider*>(FindControl(u"BassLevel"))) bass->SetPos(m_bass, 1);
  if (auto* treble = dynamic_cast<CxSkinSlider*>(FindControl(u"TrebleLevel"))) treble->SetPos(m_treble, 1);
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

int CSpeakerHWEQHandler::PollState() {
  if (LevelMoved(kBassProperty)) return 1;
  return LevelMoved(kTrebleProperty) ? 1 : 0;
}

int CSpeakerHWEQHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  if (name == u"BassLevel") {
    SetBass(position);
    return 1;
  }
  if (name == u"TrebleLevel") {
    SetTreble(position);
    return 1;
  }
  return 0;
}
