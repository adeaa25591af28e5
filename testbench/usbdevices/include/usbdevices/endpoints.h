// Data handlers of the simulated devices' endpoints: an isochronous OUT sink that
// records what the host sends, an isochronous IN source of test signals, an explicit
// feedback endpoint, and an interrupt IN endpoint with a message queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/device_model.h"

namespace usbdevices {

using Bytes = std::vector<std::uint8_t>;
using platform::usb::IsoInPacket;
using platform::usb::Speed;

// What a stream endpoint keeps of what it carried when no limit is set: everything.
inline constexpr std::size_t kKeepAll = SIZE_MAX;

// Interleaved PCM as it crosses the bus: `subslotBytes` per sample, the valid bits
// left-justified in it.
struct PcmFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t subslotBytes = 2;
  std::uint16_t validBits = 16;
  std::uint32_t frameBytes() const { return static_cast<std::uint32_t>(channels) * subslotBytes; }
};

class DataEndpoint {
 public:
  virtual ~DataEndpoint() = default;
  virtual void IsoOut(std::uint32_t frame, std::uint32_t microframe, std::span<const std::uint8_t> payload);
  virtual IsoInPacket IsoIn(std::uint32_t frame, std::uint32_t microframe, std::uint32_t maxLength);
  virtual std::optional<Bytes> PollIn(std::uint32_t maxPacket);
  virtual bool DataOut(std::span<const std::uint8_t> data);
  // The device selected the alternate setting this endpoint belongs to (0: stream closed).
  // packetsPerSecond is the endpoint's service rate on the bus.
  virtual void OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond);
  virtual void OnStreamStop();

  // Set by the device: tells the host that IN data is waiting.
  void SetNotifier(std::function<void()> notify);

 protected:
  void Notify();

 private:
  std::mutex notifyMu_;
  std::function<void()> notify_;
};

// Records every OUT packet with its frame and length; with a limit, the most recent
// ones only.
class IsoOutSink : public DataEndpoint {
 public:
  struct Packet {
    std::uint32_t frame;
    std::uint32_t microframe;
    std::size_t offset;  // into Payload()
    std::uint32_t length;
  };

  void IsoOut(std::uint32_t frame, std::uint32_t microframe, std::span<const std::uint8_t> payload) override;
  void OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond) override;

  void SetFormat(const PcmFormat& format);
  PcmFormat Format() const;
  // Keeps at most `bytes` of payload in at most `packets` packets (kKeepAll: no
  // limit, the default). Past either the oldest whole packets are dropped, so that
  // everything below answers the most recent window of the stream (offsets into its
  // payload); a packet larger than `bytes` is dropped at once. Samples() and
  // WavFile() start at the window's first whole frame of the stream. A long run's
  // memory stays flat this way while a stream plays on.
  void KeepAtMost(std::size_t bytes, std::size_t packets = kKeepAll);
  Bytes Payload() const;
  std::size_t PayloadSize() const;  // Payload().size() without the copy
  std::vector<Packet> Packets() const;
  std::vector<std::uint32_t> PacketLengths() const;
  // One channel's samples, sign-extended from the valid bits.
  std::vector<std::int32_t> Samples(std::uint16_t channel) const;
  // The payload as a RIFF/WAVE file (PCM, the sink's format; whole frames only).
  Bytes WavFile() const;
  bool WriteWav(const std::string& path) const;
  void Clear();

 private:
  void DropPastLimit();                               // with mu_ held
  std::span<const std::uint8_t> Window() const;       // with mu_ held
  std::span<const std::uint8_t> WholeFrames() const;  // with mu_ held
  mutable std::mutex mu_;
  PcmFormat format_;
  std::size_t maxBytes_ = kKeepAll;
  std::size_t maxPackets_ = kKeepAll;
  // Positions count the bytes of the stream since the last Clear: payload_ holds them
  // from base_ on, the window from start_ on; the records' offsets are positions, and
  // the window's records start at packets_[first_]. The dropped part is erased in
  // chunks (a quarter of the window).
  Bytes payload_;
  std::size_t base_ = 0;
  std::size_t start_ = 0;
  std::vector<Packet> packets_;
  std::size_t first_ = 0;
};

// Produces IN packets of a test signal.
class IsoInSource : public DataEndpoint {
 public:
  enum class Signal { kSilence, kSine, kRamp };

  IsoInPacket IsoIn(std::uint32_t frame, std::uint32_t microframe, std::uint32_t maxLength) override;
  void OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond) override;

  void SetFormat(const PcmFormat& format, std::uint32_t packetsPerSecond);
  void SetSine(double frequencyHz, double amplitude = 0.5);
  void SetRamp();
  void SetSilence();
  // Packet lengths in bytes, used in turn (repeat: start over at the end; else the
  // nominal sizing follows). Lengths need not be whole frames; 0 sends an empty packet.
  void ScriptPacketLengths(std::vector<std::uint32_t> lengths, bool repeat = false);
  // Keeps at most `bytes` of what was sent in at most `packets` packets (kKeepAll: no
  // limit, the default); past either the oldest whole packets are dropped from Sent()
  // and SentLengths(), a packet larger than `bytes` at once. The signal goes on as it
  // was: the limit bounds the record only.
  void KeepAtMost(std::size_t bytes, std::size_t packets = kKeepAll);
  // Everything sent so far (the most recent window of it under a limit).
  Bytes Sent() const;
  std::size_t SentSize() const;  // Sent().size() without the copy
  std::vector<std::uint32_t> SentLengths() const;
  // The sample the generator would put on `channel` for frame index n.
  std::int32_t SampleAt(std::uint64_t n, std::uint16_t channel) const;
  void Clear();

 private:
  std::uint32_t NominalLength();
  void DropPastLimit();  // with mu_ held
  mutable std::mutex mu_;
  PcmFormat format_;
  std::uint32_t packetsPerSecond_ = 1000;
  Signal signal_ = Signal::kSine;
  double frequency_ = 1000.0;
  double amplitude_ = 0.5;
  std::vector<std::uint32_t> script_;
  std::size_t scriptPos_ = 0;
  bool repeat_ = false;
  std::uint64_t accumulator_ = 0;
  std::uint64_t frameIndex_ = 0;
  Bytes partial_;  // bytes of a frame split by an odd packet length
  std::size_t maxBytes_ = kKeepAll;
  std::size_t maxPackets_ = kKeepAll;
  // The record: sent_ from sentDropped_ on and sentLengths_ from lengthsDropped_ on
  // are the kept window; the dropped fronts are erased in chunks.
  Bytes sent_;
  std::size_t sentDropped_ = 0;
  std::vector<std::uint32_t> sentLengths_;
  std::size_t lengthsDropped_ = 0;
};

// Explicit feedback: 3-byte 10.14 samples per frame at full speed, 4-byte 16.16
// samples per data packet interval at high speed. A UAC 1.0 synch endpoint (one a
// data endpoint names in bSynchAddress, three-byte packets) sends 10.14 at either
// speed: `valueBytes` 3 asks for that, 0 follows the speed.
class FeedbackSource : public DataEndpoint {
 public:
  explicit FeedbackSource(Speed speed, std::uint32_t valueBytes = 0)
      : bytes_(valueBytes == 3 || (valueBytes == 0 && speed == Speed::kFull) ? 3 : 4) {}

  // Every byte of the value, whatever room the endpoint or the host's slot has: a
  // device does not shorten a feedback value, and a packet that does not fit is an
  // error of the bus (babble past the endpoint's size, an overrun past the slot).
  IsoInPacket IsoIn(std::uint32_t frame, std::uint32_t microframe, std::uint32_t maxLength) override;
  void OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond) override;

  // The data endpoint's packets per millisecond (1 at full speed; 8 >> (bInterval - 1) at high speed).
  void SetDataPacketsPerMs(std::uint32_t ppm);
  void SetNominal(std::uint32_t rate);
  // The rate the device reports: a fixed rate (in or out of range), a drift in Hz per
  // second from the nominal, or raw values sent in turn (then the rate again).
  void SetRate(double hz);
  void SetDrift(double hzPerSecond);
  void ScriptRaw(std::vector<std::uint32_t> values);
  // The encoded value for a rate in Hz.
  std::uint32_t Encode(double hz) const;
  // Keeps at most the last `values` values sent (kKeepAll: every one, the default).
  void KeepAtMost(std::size_t values);
  std::vector<std::uint32_t> SentValues() const;

 private:
  mutable std::mutex mu_;
  std::uint32_t bytes_;
  std::uint32_t ppm_ = 1;
  std::uint32_t nominal_ = 48000;
  double rate_ = 48000;
  double drift_ = 0;
  std::uint64_t packets_ = 0;
  std::uint32_t packetsPerSecond_ = 1000;
  std::deque<std::uint32_t> script_;
  std::size_t maxValues_ = kKeepAll;
  std::vector<std::uint32_t> sent_;  // kept from sentDropped_ on
  std::size_t sentDropped_ = 0;
};

// An interrupt (or bulk) IN endpoint answering queued messages, one packet of at
// most the endpoint's packet size per poll.
class InterruptInEndpoint : public DataEndpoint {
 public:
  std::optional<Bytes> PollIn(std::uint32_t maxPacket) override;

  // `once`: not queued again while the same message still waits unread, as a device
  // announces a change of one control once until the host has read it (so changes
  // made faster than the host polls do not pile up).
  void Push(Bytes message, bool once = false);
  // UAC 1.0 status word: bStatusType, bOriginator.
  void PushUac1Status(std::uint8_t statusType, std::uint8_t originator, bool once = false);
  // UAC 2.0 interrupt data message.
  void PushUac2Interrupt(std::uint8_t info, std::uint8_t attribute, std::uint16_t value, std::uint16_t index,
                         bool once = false);
  std::size_t Pending() const;
  std::size_t Delivered() const;

 private:
  mutable std::mutex mu_;
  std::deque<Bytes> queue_;
  std::size_t delivered_ = 0;
};

}  // namespace usbdevices
