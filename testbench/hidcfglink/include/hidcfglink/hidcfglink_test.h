// Test API of the HID-library stand-in (HidCfgLink).
//
// A real shared object that the control panel loads by path through LoadLibraryW; a
// test links the same object and so scripts the state the loaded library answers
// from. The scripted device holds one list of values per status entry: a push
// (direction nonzero) stores what the program sent, a read back (direction 0) writes
// the held values into the program's variables (255 where the device holds none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testbench::hidcfglink {

struct Call {
  Call() = default;
  explicit Call(std::string e, std::vector<std::int32_t> a = {}) : entry(std::move(e)), args(std::move(a)) {}

  std::string entry;
  // Plain arguments and the pointed-to values at entry, in argument order; for the
  // colour entries the count/mode/period words followed by every byte of the tables.
  std::vector<std::int32_t> args;
};

// Back to a closed device with no support, no values, default results, no calls.
void Reset();

// What HidLinkGetSupportFeature writes (flag n-1 for feature n) and returns.
void SetSupport(const std::vector<std::int32_t>& flags14, std::int32_t result = 1);
// HidLinkGetLEDSupport answers 0 for the first `failures` calls and then writes
// `kind` and returns 1; a negative failure count makes it fail forever.
void SetLedSupport(std::int32_t kind, int failures = 0);

// The values the device holds for a status entry ("HidLinkEqualizerStatus" ...),
// in argument order after the direction.
void SetDeviceValues(const std::string& entry, std::vector<std::int32_t> values);
std::vector<std::int32_t> DeviceValues(const std::string& entry);

// The result an entry returns from now on (default 1, nonzero = success).
void SetEntryResult(const std::string& entry, std::int32_t result);

// Called (on the calling thread, before the entry does anything) with the entry's
// name: lets a test stamp calls with its own clock.
void SetObserver(std::function<void(const std::string&)> observer);

std::vector<Call> Calls();
std::vector<Call> Calls(const std::string& entry);
void ClearCalls();
bool IsOpen();  // between a successful HidLinkInit and HidLinkClose

}  // namespace testbench::hidcfglink
