// What the effect pages share for their 32-bit integer properties: a write and a read
// on the current endpoint (or on the active endpoint of a type, for the start-up
// seeds), each answering the driver-access object's result (0 on success), a float
// slider position made a whole number, and a control of the page found by name and
// kind. A missing driver-access object answers as a missing endpoint does.
//
// User-interface thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "BaseHandler.h"
#include "DriverInstance.h"

namespace effect_property {

inline int Write(const char16_t* name, INT32 value, int type) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->SetProperty(name, &value, type, 4, nullptr, 0, 0) : kPropertyNoEndpoint;
}

// `out` changes only when the read succeeds.
inline int Read(const char16_t* name, int type, int updateCache, int fromCache, INT32* out) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  INT32 value = 0;
  void* buffer = &value;
  const int result = driver->GetProperty(name, &buffer, type, 4, nullptr, 0, 0, updateCache, fromCache);
  if (result == 0) *out = value;
  return result;
}

// A read of `bytes` (2 or 4) little-endian bytes into a 32-bit value, zero-extended.
inline int ReadSized(const char16_t* name, int type, int bytes, int updateCache, int fromCache, INT32* out) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  INT32 value = 0;
  void* buffer = &value;
  const int result = driver->GetProperty(name, &buffer, type, bytes, nullptr, 0, 0, updateCache, fromCache);
  if (result == 0) *out = bytes == 2 ? static_cast<INT32>(static_cast<UINT16>(value & 0xFFFF)) : value;
  return result;
}

// PollState's comparison: the device's value (read past the cache into `device`, which
// a failed read leaves as it was) against the cached one (0 when none).
inline bool DiffersFromCache(const char16_t* name, int type, INT32* device) {
  INT32 cached = 0;
  Read(name, type, 0, 0, device);
  Read(name, type, 0, 1, &cached);
  return *device != cached;
}

inline int WriteByType(int endpointType, const char16_t* name, INT32 value, int type) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->SetPropertyByType(endpointType, name, &value, type, 4, nullptr, 0, 0)
                           : kPropertyNoEndpoint;
}

// Read with the update-cache flag, as the start-up seeds read.
inline int ReadByType(int endpointType, const char16_t* name, int type) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyUnavailable;
  INT32 value = 0;
  void* buffer = &value;
  return driver->GetPropertyByType(endpointType, name, &buffer, type, 4, nullptr, 0, 0, 1, 0);
}

// A slider position truncated toward zero; what is no number is 0, and what lies
// beyond the 32-bit range is its end.
inline INT32 Truncate(float position) {
  if (!std::isfinite(position)) return 0;
  const double t = std::trunc(static_cast<double>(position));
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<INT32>(t);
}

// "%d" of a value, as the pages' read-outs and level boxes show it.
inline std::u16string Decimal(INT32 value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

template <class Face>
Face* Control(const CBaseHandler& handler, const std::u16string& name) {
  return dynamic_cast<Face*>(handler.FindControl(name));
}

inline bool SupportsFeature(const char16_t* word) {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr && driver->IsFeatureSupported(word) != 0;
}

inline void PushHid(int feature) {
  if (IDriverInstance* driver = GetDriverInstance()) driver->SyncHidFeature(feature, 1);
}

}  // namespace effect_property
