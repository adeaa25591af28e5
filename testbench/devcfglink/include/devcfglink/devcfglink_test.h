// Test API of the configuration-library stand-in (DevCfgLink).
//
// The stand-in is a real shared object that the control panel loads by path through
// LoadLibraryW; a test links the same object, so these calls reach the very state
// the loaded library answers from (the dynamic loader maps one file once).
//
// What a test scripts: the endpoints of the next device-list snapshot, typed values
// per endpoint and property name (or a responder that sees the request's aux), the
// result of any entry point, and notifications, which the library delivers from its
// own thread. What it reads back: every call, in order, with its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testbench::devcfglink {

// The 16-byte key the library hands out for an endpoint.
struct Key {
  std::int32_t id = 0;
  std::int32_t type = 0;
  std::int32_t flow = 0;
  std::int32_t state = 1;
};

enum class ValueType { Int, Float, Text };

// A stored property value. A get answers numbers as decimal text (a float as "%f")
// and text as text; a set reads the raw bytes by the stored type. `result` nonzero
// makes every get and set of it fail with that code and change nothing.
struct Value {
  ValueType type = ValueType::Int;
  std::int32_t i = 0;
  float f = 0;
  std::u16string text;
  std::int32_t result = 0;

  static Value Int(std::int32_t v) { return Value{ValueType::Int, v, 0, u"", 0}; }
  static Value Float(float v) { return Value{ValueType::Float, 0, v, u"", 0}; }
  static Value Text(std::u16string v) { return Value{ValueType::Text, 0, 0, std::move(v), 0}; }
  static Value Failing(std::int32_t code) { return Value{ValueType::Int, 0, 0, u"", code}; }
};

// One PropertyControl request as the library saw it.
struct PropertyRequest {
  int endpoint = -1;  // index given by AddEndpoint, -1 for a key the library never gave out
  Key key;
  std::u16string name;
  bool set = false;
  bool hasValue = false, hasAux = false;
  std::vector<std::uint8_t> value;  // the 1024 bytes the value pointer pointed at (empty when null)
  std::vector<std::uint8_t> aux;    // likewise for the aux
};

// A responder answers a get in place of the stored value: it may rewrite the aux
// (1024 bytes) and returns the text to answer, or nothing to fail with 1168.
using Responder = std::function<std::optional<std::u16string>(const PropertyRequest&, std::uint8_t* aux)>;

struct Call {
  Call() = default;
  explicit Call(std::string e, std::vector<std::int32_t> a = {}) : entry(std::move(e)), args(std::move(a)) {}

  std::string entry;                    // "CreateDeviceList", "PropertyControl", ...
  std::vector<std::int32_t> args;       // plain integer arguments, in order
  std::u16string text;                  // the wave path of PlayTestSound
  std::optional<Key> key;               // the device key, when the entry takes one
  std::array<std::uint8_t, 16> guid{};  // CfgLinkInitWithGUID, ShowAsioPanel
  PropertyRequest property;             // PropertyControl only
};

// Back to an empty library: no endpoints, values, failures, holds, callback, calls or
// backend (see backend.h).
// Stops the notification thread first.
void Reset();

// Adds an endpoint to the scripted device; it appears in the snapshot of the next
// successful CreateDeviceList, under enumeration flow `listFlow` (the key's own flow
// word may differ). The key's id is chosen by the library when `key.id` is 0.
// Returns the endpoint's index.
int AddEndpoint(int listFlow, Key key);
// Changes an endpoint's state (seen from the next snapshot on).
void SetEndpointState(int endpoint, std::int32_t state);
// Removes every endpoint: the next snapshot is empty; the last one still answers
// the keys it holds (a snapshot is a copy).
void ClearEndpoints();

// Stored values. An endpoint's own value wins over a global one ("GetDirectXVer").
void SetValue(int endpoint, const std::u16string& name, Value value);
void SetGlobalValue(const std::u16string& name, Value value);
std::optional<Value> GetValue(int endpoint, const std::u16string& name);
void SetResponder(const std::u16string& name, Responder responder);
// Every get of `name` fails with `readResult`, every set with `writeResult` (0: that
// direction passes), on every endpoint and behind any backend; a responder of the
// name still answers its gets. Both 0 removes the failure.
void SetNameFailure(const std::u16string& name, std::int32_t readResult, std::int32_t writeResult);

// The result an entry point returns from now on in place of its normal one
// ("CreateDeviceList" nonzero: no new snapshot; "PropertyControl": every request).
void SetEntryResult(const std::string& entry, std::int32_t result);

// While an entry is held, every call of it waits (real time, without the library's
// lock) until it is let go; Reset lets every held entry go. WaitingInEntry: how many
// calls wait in a held entry now.
void HoldEntry(const std::string& entry);
void ReleaseEntry(const std::string& entry);
int WaitingInEntry(const std::string& entry);

// Notifications: delivered on the library's own thread to the registered callback
// as (context, null, event, sub). Fire queues one; a storm keeps firing until
// CfgLinkUnInit or Reset, which stop and join the thread before they return.
void Fire(std::int32_t event, std::int32_t sub);
void StartStorm(std::int32_t event, std::int32_t sub);
// Ends a storm, keeping the thread and the callback: once it returns true no notice of
// the storm is delivered any more, and Delivered() counts every one that was (false:
// the notice being delivered did not return within the bound).
bool StopStorm();
// Wait (real time, bounded) until every queued notification was delivered, or until
// `count` notices were delivered in all since the last Reset; false when the bound
// passed first.
bool WaitDelivered();
bool WaitDeliveredAtLeast(std::uint64_t count);
std::uint64_t Delivered();
bool CallbackRegistered();

std::vector<Call> Calls();
// Only the calls of one entry.
std::vector<Call> Calls(const std::string& entry);
std::vector<PropertyRequest> PropertyRequests();
void ClearCalls();
// Whether calls are logged (on after Reset); a benchmark turns the log off.
void KeepCallLog(bool keep);
// Every PropertyControl call works this long (real time, busy) before it answers, as
// the maker's library does on a real device; 0 after Reset. For benchmarks.
void SetPropertyCost(std::uint32_t microseconds);
bool Initialized();  // between CfgLinkInit(WithGUID) and CfgLinkUnInit

}  // namespace testbench::devcfglink
