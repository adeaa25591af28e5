// A small loopback adapter for the port-class and host-OS tests (a test-bench library): a topology filter
// (volume and mute nodes between a bridge pin and a speaker pin) and a WaveRT render
// filter whose stream "plays" its cyclic buffer into a sink on the process clock.
// Written as a port-class adapter driver would be, on the Windows names only.
#pragma once

#include <portcls.h>
#include <wdm.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace loopback {

constexpr ULONG kRate = 48000;
constexpr ULONG kChannels = 2;
constexpr ULONG kBits = 16;
constexpr ULONG kBlockAlign = kChannels * kBits / 8;
constexpr ULONG kBytesPerSecond = kRate * kBlockAlign;
// The device consumes the buffer in 10 ms periods.
constexpr ULONG kPeriodBytes = kBytesPerSecond / 100;

// What the miniports saw, for tests to assert on.
struct Record {
  std::mutex mu;
  ULONG lastVerb = 0;
  ULONG lastInstanceSize = 0;
  ULONG lastValueSize = 0;
  ULONG lastNode = 0;
  ULONG lastChannel = 0;
  LONG volume[kChannels] = {0, 0};
  std::vector<KSSTATE> states;  // every SetState the stream received
  std::vector<short> played;    // samples the device consumed
  std::vector<DEVICE_POWER_STATE> power;
  std::vector<DEVICE_POWER_STATE> notified;
  unsigned eventsAdded = 0;
  unsigned eventsRemoved = 0;
  bool refuseStart = false;
  bool withCapture = false;     // also install the capture filter "WaveIn"
  std::uint64_t captured = 0;   // samples the capture device wrote (a ramp: 0, 1, 2 ...)
  std::atomic<unsigned> streams{0};
  PPORTEVENTS topologyEvents = nullptr;
  PPORTWAVERTSTREAM lastPortStream = nullptr;  // of the newest stream; no reference
};
Record& Seen();
void ResetSeen();

// Pool tag of every object the loopback adapter allocates.
constexpr ULONG kTag = 'pooL';

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// Raises the topology's control-change event on the volume node, as a device-side
// change would.
void RaiseVolumeChange();
// Raises the jack-information change of a topology pin (the speaker pin is 1), as a
// pin event.
void RaiseJackChange(ULONG pin);

}  // namespace loopback
