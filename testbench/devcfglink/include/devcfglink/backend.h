// What answers the configuration library's entry points behind the stand-in.
//
// The library itself keeps what any backend shares: the call log, the results a test
// forces on an entry point, the per-name failures and responders of the test API,
// the registered callback and the notification thread. Without a backend it answers
// from the scripted tables of devcfglink_test.h; with one (SetBackend), every entry
// point that gets past those is the backend's.
//
// Threads: the library calls the backend without holding any lock of its own, from
// whatever thread called the entry point (the panel's user-interface thread, its
// workers). A backend may call Notify from any thread, also from inside one of its
// own operations; the notice reaches the callback on the library's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "devcfglink/devcfglink_test.h"

namespace testbench::devcfglink {

// Buffers of PropertyControl: the value and the aux, 1024 bytes each.
inline constexpr std::size_t kPropertyBufferBytes = 1024;
// The library's results beyond 0 (Windows error codes, as the maker's library gives).
inline constexpr std::int32_t kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr std::int32_t kErrorNotFound = 1168;        // ERROR_NOT_FOUND
inline constexpr std::int32_t kErrorNotSupported = 50;      // ERROR_NOT_SUPPORTED
inline constexpr std::int32_t kErrorGenFailure = 31;        // ERROR_GEN_FAILURE
inline constexpr std::int32_t kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

class Backend {
 public:
  virtual ~Backend() = default;

  // CfgLinkInitWithGUID (the interface class given) and CfgLinkInit (null).
  virtual std::int32_t Init(const std::uint8_t* interfaceClass16) = 0;
  virtual std::int32_t UnInit() = 0;
  // A new endpoint snapshot; the two readers answer from the last one made.
  virtual std::int32_t CreateDeviceList() = 0;
  virtual std::int32_t DeviceCount(std::int32_t flow, std::int32_t* count) = 0;
  virtual std::int32_t DeviceById(std::int32_t flow, std::int32_t index, Key* key) = 0;
  // One PropertyControl: `value` and `aux` point at the caller's 1024-byte buffers or
  // are null. A get writes its answer as wide text into `value` (and may rewrite the
  // aux); a set reads the raw bytes.
  virtual std::int32_t Property(const Key& key, const std::u16string& name, std::uint8_t* value, std::uint8_t* aux,
                                bool set) = 0;
  virtual std::int32_t PlayTestSound(const std::u16string& path, std::int32_t mask, const Key& key) = 0;
  virtual std::int32_t StopTestSound() = 0;
  virtual std::int32_t CloseTestSound() = 0;
  virtual std::int32_t RunListen(const Key& key) = 0;
  virtual std::int32_t StopListen(const Key& key) = 0;
  virtual std::int32_t ShowAsioPanel(const std::uint8_t* clsid16) = 0;
};

// Puts `backend` behind the entry points (null: back to the scripted tables). The
// library does not own it; Reset also goes back to the tables.
void SetBackend(Backend* backend);
// Queues one notice (event, sub) for the registered callback, as Fire does.
void Notify(std::int32_t event, std::int32_t sub);

}  // namespace testbench::devcfglink
