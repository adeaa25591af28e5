#include "AGCHandler.h"

#include <cmath>

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "SkinButton.h"

namespace {

constexpr const char16_t* kAgcProperty = u"AGCControl";
// Read as a switch, written as an integer level: four bytes either way.
constexpr int kReadType = 1;
constexpr int kWriteType = 0;

int WriteAgc(INT32 value) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->SetProperty(kAgcProperty, &value, kWriteType, 4, nullptr, 0, 0)
                           : kPropertyNoEndpoint;
}

int ReadAgc(int updateCache, int fromCache, INT32* out) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  void* buffer = out;
  return driver->GetProperty(kAgcProperty, &buffer, kReadType, 4, nullptr, 0, 0, updateCache, fromCache);
}

}  // namespace

CAGCHandler::CAGCHandler() { m_name = u"AGCHandler"; }

CAGCHandler::~CAGCHandler() = default;

int CAGCHandler::GetAgc() {
  INT32 value = 0;
  return ReadAgc(1, 0, &value) == 0 && value != 0 ? 1 : 0;
}

int CAGCHandler::ToggleAgc() {
  WriteAgc(1 - GetAgc());
  // The switch shows what the device holds, so a refused set does not stay shown.
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableAGC"))) button->SetPowerState(GetAgc(), 1);
  return 1;
}

int CAGCHandler::SetAgc(float position) {
  // Truncated toward zero: 0.5 is off, 1 and above on (as are -1 and below).
  const bool on = std::isfinite(position) ? std::trunc(position) != 0.0f : false;
  return WriteAgc(on ? 1 : 0) == 0 ? 1 : 0;
}

void CAGCHandler::Refresh() {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableAGC"))) button->SetPowerState(GetAgc(), 1);
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

int CAGCHandler::PollState() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr || driver->IsFeatureSupported(u"AGC") == 0) return 0;
  INT32 device = 0, cached = 0;
  ReadAgc(0, 0, &device);
  ReadAgc(0, 1, &cached);
  return device != cached ? 1 : 0;
}

int CAGCHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableAGC") ToggleAgc();
  return 1;
}

int CAGCHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  return name == u"AGC" ? SetAgc(position) : 0;
}
