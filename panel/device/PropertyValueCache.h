// The process-wide cache of property values as text: what the program last read or
// wrote of each endpoint type's property, so that a handler can learn what the
// device last held without asking it.
//
// Locking: reads of properties (under the driver-access object's read lock, also on
// its start-up worker) and writes (under its write lock) both update the cache, so
// the map has a lock of its own, taken inside every operation here and never held
// while anything outside the cache runs.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "DriverLibraries.h"

class PropertyValueCache {
 public:
  // The cache, created empty on first use.
  static PropertyValueCache* Instance();
  static void DestroyInstance();

  // The key of property `name` on an endpoint of type `type` with the aux `aux`
  // (null: none): "<TypeName>.<name>", one "Render."/"Capture." entry per flow for
  // "DefaultDeviceControl", and the channel appended to the volume controls.
  static std::u16string KeyOf(INT32 type, LPCWSTR name, const void* aux);

  // Reading (write 0): clears the first 1024 bytes of `value` and copies the cached
  // text into it (no terminator; at most 511 characters); 1 when nothing is cached
  // (the text is then "0" unless the type is 3), else 0. Writing: stores the value
  // as text by its type ("%d", "%f", empty for any other type; an integer narrower
  // than four bytes is read at its own size and widened); returns 0.
  int Access(const DeviceKey& key, LPCWSTR name, void* value, int valueType, int valueSize, const void* aux,
             int auxKind, int auxSize, int write);

  std::u16string Find(const std::u16string& key);
  void Set(std::u16string key, std::u16string text);

 private:
  PropertyValueCache();
  ~PropertyValueCache();

  static constexpr std::size_t kBufferBytes = 1024;

  CRITICAL_SECTION lock_;
  std::map<std::u16string, std::u16string> values_;
};
