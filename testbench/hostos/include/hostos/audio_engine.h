// The audio-engine client of the test bench: it lists the KS filters and pins a
// device registered as Windows' audio engine would, intersects formats, opens a
// WaveRT pin, allocates its cyclic buffer, runs it and keeps it fed (render) or
// drained (capture) in event, packet or polling mode, and records glitches. It is a
// user process ("audiodg"): every request is a KS IRP on one of its handles, the
// cyclic buffer is mapped into it and the period event is one of its event handles.
// Told that a device was pulled out, it closes every stream it has on it.
//
// Time is the process clock: a test advances it and calls Service() after each step,
// as the engine's thread would wake (on the period event, or on its own timer).
#pragma once

#include <ntddk.h>
#include <portcls.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostos/content_check.h"
#include "platform/clock.h"
#include "portcls/test.h"

namespace hostos {

struct PinInfo {
  ULONG id = 0;
  KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;
  KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
  std::optional<GUID> category;
  std::optional<GUID> name;
  KSPIN_CINSTANCES instances{};
  std::vector<KSDATARANGE_AUDIO> audioRanges;  // ranges of the audio type with the wave specifier
  ULONG otherRanges = 0;                       // analog and other ranges
  // The filter interface and pin a bridge pin is physically connected to.
  std::optional<std::u16string> connectedTo;
  ULONG connectedPin = 0;
};

struct FilterInfo {
  std::u16string name;
  std::vector<GUID> categories;
  std::vector<PinInfo> pins;
  std::vector<GUID> nodes;
  std::vector<KSTOPOLOGY_CONNECTION> connections;
};

enum class StreamMode {
  Polling,  // the engine wakes on its own period and reads the position
  Event,    // buffer with notifications; the engine wakes on the period event
  Packet,   // event mode plus the packet calls (packet count, write packet)
};

struct StreamOptions {
  StreamMode mode = StreamMode::Event;
  ULONG bufferBytes = 0;     // 0: 20 ms of the format
  ULONG notifications = 2;   // periods per buffer (event and packet modes)
};

struct Glitch {
  // ContentBreak: what reached the other end differs from what went in (CheckContent).
  enum Kind { Underrun, Overrun, PositionJump, MissedPacket, RequestFailed, ContentBreak } kind;
  platform::clock::Nanos when;
  ULONGLONG detail;
};

class AudioEngine;

// One open WaveRT stream.
class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Render: fills `frames` interleaved frames at `out`; capture: consumes them from `in`.
  using Source = std::function<void(void* out, ULONG frames)>;
  using Sink = std::function<void(const void* in, ULONG frames)>;
  void SetSource(Source source) { source_ = std::move(source); }
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // Moves the pin to a state (port-class steps through the states between).
  NTSTATUS SetState(KSSTATE state);
  // Render: primes the buffer with the source's first samples and runs.
  NTSTATUS Run();
  NTSTATUS Stop() { return SetState(KSSTATE_STOP); }
  // One wake of the engine's thread: read the position, check it, write ahead of it
  // (render) or read behind it (capture). In event and packet modes it acts only
  // when the period event is set.
  void Service();

  ULONG bufferSize() const { return bufferSize_; }
  ULONG periodBytes() const { return period_; }
  const WAVEFORMATEX& format() const { return *wave_; }
  ULONGLONG bytesWritten() const { return written_; }  // render: bytes handed to the buffer
  ULONGLONG bytesPlayed() const { return played_; }    // render or capture: bytes the position passed
  ULONGLONG bytesRead() const { return read_; }        // capture
  ULONGLONG lastPosition() const { return lastPosition_; }
  const std::vector<Glitch>& glitches() const { return glitches_; }
  // Render: every byte handed to the buffer, in stream order; capture: every byte read.
  const std::vector<UCHAR>& content() const { return content_; }
  // Compares the device's side of the stream (render: what reached its sink; capture:
  // what its source sent) with content(); a difference is noted as a ContentBreak
  // glitch whose detail is the frame where it starts.
  ContentMatch CheckContent(const std::vector<UCHAR>& deviceSide);
  unsigned wakes() const { return wakes_; }
  portcls::test::Pin& pin() { return *pin_; }
  // Steps the pin down, gives back the period event and closes the pin handle; a
  // closed stream does nothing more.
  void Close();
  bool closed() const { return !pin_ || !pin_->valid(); }

 private:
  friend class AudioEngine;
  Stream() = default;
  NTSTATUS Open(portcls::test::Filter& filter, ULONG pinId, bool capture, std::vector<UCHAR> format,
                const StreamOptions& options);
  NTSTATUS Position(ULONGLONG* pos);
  bool PacketCount(ULONG* packets);  // event and packet modes; false when not answered
  void WriteAhead(ULONGLONG target);
  void ReadBehind();
  void Note(Glitch::Kind kind, ULONGLONG detail);

  std::unique_ptr<portcls::test::Pin> pin_;
  std::vector<UCHAR> format_;
  const WAVEFORMATEX* wave_ = nullptr;
  StreamOptions options_;
  bool capture_ = false;
  UCHAR* buffer_ = nullptr;
  ULONG bufferSize_ = 0;
  ULONG period_ = 0;
  HANDLE event_ = nullptr;  // of the engine's process
  bool eventRegistered_ = false;
  PDEVICE_OBJECT pdo_ = nullptr;  // the device the stream is on
  Source source_;
  Sink sink_;
  ULONGLONG written_ = 0, played_ = 0, read_ = 0;
  ULONGLONG lastPosition_ = 0;
  ULONG lastPackets_ = 0;
  ULONG lapPackets_ = 0;  // the packet count at the last wake, for the lap count
  platform::clock::Nanos lastWake_ = 0;
  bool moved_ = false;  // the position has moved since the run
  bool running_ = false;
  unsigned wakes_ = 0;
  std::vector<Glitch> glitches_;
  std::vector<UCHAR> content_;
};

class AudioEngine {
 public:
  // The engine of one adapter device (all devices when null).
  explicit AudioEngine(PDEVICE_OBJECT device = nullptr) : device_(device) {}

  // Every registered filter of the audio category with its pins, nodes and connections.
  std::vector<FilterInfo> Enumerate();
  // Asks the pin for a format inside `wanted` (a client range of one rate, channel
  // count and sample size, any specifier): the resulting KSDATAFORMAT with its wave
  // format, or the failure.
  NTSTATUS Intersect(std::u16string_view filter, ULONG pin, ULONG rate, ULONG channels, ULONG bits,
                     std::vector<UCHAR>* format);
  // Opens a WaveRT pin with a format from Intersect and allocates its buffer.
  NTSTATUS Open(std::u16string_view filter, ULONG pin, const std::vector<UCHAR>& format,
                const StreamOptions& options, std::unique_ptr<Stream>* out);

  // Sends one property request to a filter (for tests that check the answers).
  NTSTATUS FilterProperty(std::u16string_view filter, const void* request, ULONG requestSize, void* value,
                          ULONG* valueSize);

  // The device `pdo` was surprise-removed: every open stream on it is closed, as the
  // Windows audio engine closes its handles then (a PnpManager removal listener).
  static void DeviceRemoved(PDEVICE_OBJECT pdo);

 private:
  PDEVICE_OBJECT device_;
};

}  // namespace hostos
