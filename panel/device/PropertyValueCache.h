// The process-wide cache of property values as text: what the program last read or
// wrote of each endpoint type's property, so that a handler can learn what the
// device last held without asking it.
//
// Locking: reads of properties (under the driver-access object's read lock, also on
// its start-up worker) and writes (under its write lock) both update the cache, so
// the map has a lock of its own, taken inside every operation here and never held
// while anything outside the cache runs.
//
// A drag writes one property many times a second: each thread remembers the entry
// it wrote last, so writing it again only formats the value and stores it.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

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
  // The same key into `key` (its storage reused).
  static void BuildKey(std::u16string& key, INT32 type, std::u16string_view name, const void* aux);

  // Reading (write 0): clears the first 1024 bytes of `value` and copies the cached
  // text into it (no terminator; at most 511 characters); 1 when nothing is cached
  // (the text is then "0" unless the type is 3), else 0. Writing: stores the value
  // as text by its type ("%d", "%f", empty for any other type; an integer narrower
  // than four bytes is read at its own size and widened); returns 0.
  int Access(const DeviceKey& key, std::u16string_view name, void* value, int valueType, int valueSize, const void* aux,
             int auxKind, int auxSize, int write);

  std::u16string Find(const std::u16string& key);
  void Set(std::u16string key, std::u16string text);

 private:
  PropertyValueCache();
  ~PropertyValueCache();

  static constexpr std::size_t kBufferBytes = 1024;

  // A cached value: its text, or a float not yet turned into text.
  struct Value {
    std::u16string text;
    bool isNumber = false;
    float number = 0;
    std::u16string Text() const;
  };
  using Map = std::map<std::u16string, Value>;

  // What the calling thread last wrote.
  struct LastWrite {
    const PropertyValueCache* cache = nullptr;
    unsigned long long generation = 0;
    INT32 type = 0;
    bool hasAux = false;
    INT32 channel = 0;
    std::u16string name;
    Map::iterator entry;
  };
  static thread_local LastWrite lastWrite_;

  // The entry the calling thread wrote last, if it is that of `type`, `name` and
  // `aux` in this cache; else null.
  Map::iterator* LastWritten(INT32 type, std::u16string_view name, const void* aux);
  void RememberWritten(INT32 type, std::u16string_view name, const void* aux, Map::iterator entry);

  // Tells this cache from an earlier one made at the same address.
  const unsigned long long generation_;
  std::mutex lock_;
  // Entries are never erased, so an iterator stays valid as long as the cache.
  Map values_;
};
