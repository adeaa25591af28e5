/*
 * Implements device-side USB endpoints: a sink that records isochronous output, sources that
 * generate audio and rate feedback, and a queue of interrupt messages. A stream start hands the
 * format to the audio endpoints; packet calls then record or produce data, while accessors return
 * copies of the record. Mutexes guard this state, and helpers such as DropPastLimit take no lock
 * and expect it to be held. Records are bounded by dropping the oldest entries, which EraseDropped
 * removes in chunks.
 */
#include "usbdevices/endpoints.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/host_files.h"
#include "usbdevices/descriptor_builder.h"

namespace usbdevices {

namespace {
// Erases the `*dropped` elements at the front of `v` once they are a quarter of those
// kept after them: a record drops its oldest entries in chunks, not with an erase of
// the whole record per packet (the moves come to four per element carried at most),
// and holds a quarter more than it keeps at most.
template <class T>
void EraseDropped(std::vector<T>& v, std::size_t* dropped) {
  // With 40 elements kept, 9 dropped ones stay and 10 are erased. With fewer than four kept the
  // quarter rounds to 0, so the erase is immediate.
  if (*dropped == 0 || *dropped < (v.size() - *dropped) / 4) return;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(*dropped));
  *dropped = 0;
}
}  // namespace

// Defaults for traffic an endpoint does not serve: output is discarded and input is empty.
void DataEndpoint::IsoOut(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {}
IsoInPacket DataEndpoint::IsoIn(std::uint32_t, std::uint32_t, std::uint32_t) { return {}; }
std::optional<Bytes> DataEndpoint::PollIn(std::uint32_t) { return std::nullopt; }
bool DataEndpoint::DataOut(std::span<const std::uint8_t>) { return true; }
void DataEndpoint::OnStreamStart(const PcmFormat&, std::uint32_t) {}
void DataEndpoint::OnStreamStop() {}

void DataEndpoint::SetNotifier(std::function<void()> notify) {
  std::lock_guard g(notifyMu_);
  notify_ = std::move(notify);
}

void DataEndpoint::Notify() {
  // Copied under the lock and called outside it, so the callback may itself call SetNotifier.
  std::function<void()> n;
  {
    std::lock_guard g(notifyMu_);
    n = notify_;
  }
  if (n) n();
}

// ---------------------------------------------------------------------------
// IsoOutSink

void IsoOutSink::IsoOut(std::uint32_t frame, std::uint32_t microframe, std::span<const std::uint8_t> payload) {
  std::lock_guard g(mu_);
  // Offsets count from the start of the stream, not of payload_, so they stay valid when old bytes
  // are erased. This must come before the payload is appended, while the end is still this
  // packet's start.
  packets_.push_back(Packet{frame, microframe, base_ + payload_.size(), static_cast<std::uint32_t>(payload.size())});
  payload_.insert(payload_.end(), payload.begin(), payload.end());
  DropPastLimit();
}

void IsoOutSink::KeepAtMost(std::size_t bytes, std::size_t packets) {
  std::lock_guard g(mu_);
  maxBytes_ = bytes;
  maxPackets_ = packets;
  DropPastLimit();
}

// Moves the window forward by whole packets until both limits hold. start_ is the stream offset of
// the first kept byte, base_ that of payload_[0], and first_ the index of the first kept packet.
// Three 192-byte packets against a 400-byte limit lose one, leaving 384; a single packet over the
// limit is dropped as well.
void IsoOutSink::DropPastLimit() {
  const std::size_t end = base_ + payload_.size();
  while (first_ < packets_.size() && (packets_.size() - first_ > maxPackets_ || end - start_ > maxBytes_)) {
    start_ += packets_[first_++].length;
  }
  EraseDropped(packets_, &first_);
  std::size_t dropped = start_ - base_;
  EraseDropped(payload_, &dropped);
  // If EraseDropped erased, dropped is now zero and base_ moves up to start_; otherwise base_
  // keeps its old value.
  base_ = start_ - dropped;
}

// Points into payload_, so the span is usable only while mu_ is held.
std::span<const std::uint8_t> IsoOutSink::Window() const {
  return std::span<const std::uint8_t>(payload_).subspan(start_ - base_);
}

std::span<const std::uint8_t> IsoOutSink::WholeFrames() const {
  const std::uint32_t fb = format_.frameBytes();
  if (fb == 0) return {};
  std::span<const std::uint8_t> w = Window();
  // The stream's frames start at its first byte: a window that starts inside one
  // (packets of split frames) starts at the next.
  w = w.subspan(std::min<std::size_t>((fb - start_ % fb) % fb, w.size()));
  return w.first(w.size() / fb * fb);
}

void IsoOutSink::OnStreamStart(const PcmFormat& format, std::uint32_t) { SetFormat(format); }

// Keeps what was recorded, so earlier bytes are read in the new format from now on.
void IsoOutSink::SetFormat(const PcmFormat& format) {
  std::lock_guard g(mu_);
  format_ = format;
}

PcmFormat IsoOutSink::Format() const {
  std::lock_guard g(mu_);
  return format_;
}

Bytes IsoOutSink::Payload() const {
  std::lock_guard g(mu_);
  const std::span<const std::uint8_t> w = Window();
  return Bytes(w.begin(), w.end());
}

std::size_t IsoOutSink::PayloadSize() const {
  std::lock_guard g(mu_);
  return Window().size();
}

std::vector<IsoOutSink::Packet> IsoOutSink::Packets() const {
  std::lock_guard g(mu_);
  std::vector<Packet> out(packets_.begin() + static_cast<std::ptrdiff_t>(first_), packets_.end());
  // Rebased to index into Payload(). The two calls lock separately, so a packet may arrive or be
  // dropped between them.
  for (Packet& p : out) p.offset -= start_;
  return out;
}

std::vector<std::uint32_t> IsoOutSink::PacketLengths() const {
  std::lock_guard g(mu_);
  std::vector<std::uint32_t> out;
  out.reserve(packets_.size() - first_);
  for (std::size_t i = first_; i < packets_.size(); ++i) out.push_back(packets_[i].length);
  return out;
}

namespace {
// Needs 1 to 4 subslot bytes and validBits from 1 to the subslot's width, or the shifts are
// undefined. For 20 valid bits in 3 bytes, F0 FF FF sign-extends to -16 and shifts down to -1.
std::int32_t ReadSample(const std::uint8_t* p, const PcmFormat& f) {
  std::uint32_t raw = 0;
  for (std::uint16_t i = 0; i < f.subslotBytes && i < 4; ++i) raw |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  int bits = f.subslotBytes * 8;
  // Sign-extend the subslot, then drop the unused low bits.
  std::int32_t v = static_cast<std::int32_t>(raw << (32 - bits)) >> (32 - bits);
  return v >> (bits - f.validBits);
}
// Inverse of ReadSample, left-aligning the value: -1 with 20 valid bits in 3 bytes becomes F0 FF
// FF.
void WriteSample(Bytes& out, std::int32_t v, const PcmFormat& f) {
  int bits = f.subslotBytes * 8;
  std::uint32_t raw = static_cast<std::uint32_t>(v) << (bits - f.validBits);
  for (std::uint16_t i = 0; i < f.subslotBytes; ++i) out.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
}
}  // namespace

std::vector<std::int32_t> IsoOutSink::Samples(std::uint16_t channel) const {
  std::lock_guard g(mu_);
  std::vector<std::int32_t> out;
  std::uint32_t fb = format_.frameBytes();
  if (fb == 0 || channel >= format_.channels) return out;
  const std::span<const std::uint8_t> frames = WholeFrames();
  out.reserve(frames.size() / fb);
  for (std::size_t pos = 0; pos < frames.size(); pos += fb) {
    out.push_back(ReadSample(frames.data() + pos + channel * format_.subslotBytes, format_));
  }
  return out;
}

Bytes IsoOutSink::WavFile() const {
  std::lock_guard g(mu_);
  std::uint32_t fb = format_.frameBytes();
  const std::span<const std::uint8_t> frames = WholeFrames();
  const std::size_t dataBytes = frames.size();
  Bytes w;
  w.reserve(44 + dataBytes);
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(t[i]));
  };
  tag("RIFF");
  // RIFF counts what follows its first 8 bytes: the 44-byte header less 8, plus the data.
  PutU32(w, static_cast<std::uint32_t>(36 + dataBytes));
  tag("WAVE");
  tag("fmt ");
  PutU32(w, 16);
  PutU16(w, 1);  // PCM
  PutU16(w, format_.channels);
  PutU32(w, format_.rate);
  PutU32(w, format_.rate * fb);
  PutU16(w, static_cast<std::uint16_t>(fb));
  // The container width, because samples are copied without repacking.
  PutU16(w, static_cast<std::uint16_t>(format_.subslotBytes * 8));
  tag("data");
  PutU32(w, static_cast<std::uint32_t>(dataBytes));
  w.insert(w.end(), frames.begin(), frames.end());
  return w;
}

bool IsoOutSink::WriteWav(const std::string& path) const {
  // WavFile releases the lock before the file is written, so slow storage does not hold up IsoOut.
  // A truthy result from ReplaceFileWhole is returned as false.
  const Bytes w = WavFile();
  return !platform::ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(w.data()), w.size()));
}

void IsoOutSink::Clear() {
  std::lock_guard g(mu_);
  payload_.clear();
  packets_.clear();
  // Offsets restart at zero, so the next byte received counts as the start of a frame.
  base_ = start_ = first_ = 0;
}

// ---------------------------------------------------------------------------
// IsoInSource

void IsoInSource::OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond) {
  SetFormat(format, packetsPerSecond);
}

void IsoInSource::SetFormat(const PcmFormat& format, std::uint32_t packetsPerSecond) {
  std::lock_guard g(mu_);
  format_ = format;
  // NominalLength divides by this, so zero falls back to 1000, one packet per millisecond.
  packetsPerSecond_ = packetsPerSecond == 0 ? 1000 : packetsPerSecond;
  accumulator_ = 0;
  // Leftover bytes belong to the old format. frameIndex_ is kept, so the signal does not restart.
  partial_.clear();
}

void IsoInSource::SetSine(double frequencyHz, double amplitude) {
  std::lock_guard g(mu_);
  signal_ = Signal::kSine;
  frequency_ = frequencyHz;
  amplitude_ = amplitude;
}

void IsoInSource::SetRamp() {
  std::lock_guard g(mu_);
  signal_ = Signal::kRamp;
}

void IsoInSource::SetSilence() {
  std::lock_guard g(mu_);
  signal_ = Signal::kSilence;
}

// Lengths are in bytes and may split frames. When the script is empty, or used up without repeat,
// IsoIn goes back to NominalLength.
void IsoInSource::ScriptPacketLengths(std::vector<std::uint32_t> lengths, bool repeat) {
  std::lock_guard g(mu_);
  script_ = std::move(lengths);
  scriptPos_ = 0;
  repeat_ = repeat;
}

std::int32_t IsoInSource::SampleAt(std::uint64_t n, std::uint16_t channel) const {
  const std::int64_t full = (std::int64_t{1} << (format_.validBits - 1)) - 1;
  switch (signal_) {
    case Signal::kSilence:
      return 0;
    case Signal::kSine: {
      double phase = 2.0 * M_PI * frequency_ * static_cast<double>(n) / format_.rate;
      return static_cast<std::int32_t>(std::lround(amplitude_ * std::sin(phase) * static_cast<double>(full)));
    }
    case Signal::kRamp: {
      std::uint64_t mask = (std::uint64_t{1} << format_.validBits) - 1;
      // Wraps over the full signed range: at 16 bits, 32767 is followed by raw 32768, which
      // becomes -32768. The offset of 97 per channel keeps channels distinguishable.
      std::uint64_t raw = (n + 97u * channel) & mask;
      std::int64_t v = static_cast<std::int64_t>(raw);
      if (v > full) v -= static_cast<std::int64_t>(mask) + 1;
      return static_cast<std::int32_t>(v);
    }
  }
  return 0;
}

// Carries the remainder so that the average rate is exact: 44100 Hz at 1000 packets per second
// gives nine packets of 44 frames, then one of 45. Each call advances accumulator_, so call it
// once per packet.
std::uint32_t IsoInSource::NominalLength() {
  accumulator_ += format_.rate;
  std::uint64_t frames = accumulator_ / packetsPerSecond_;
  accumulator_ %= packetsPerSecond_;
  return static_cast<std::uint32_t>(frames * format_.frameBytes());
}

IsoInPacket IsoInSource::IsoIn(std::uint32_t, std::uint32_t, std::uint32_t maxLength) {
  std::lock_guard g(mu_);
  std::uint32_t length;
  if (scriptPos_ < script_.size()) {
    length = script_[scriptPos_++];
    if (repeat_ && scriptPos_ == script_.size()) scriptPos_ = 0;
  } else {
    length = NominalLength();
  }
  if (length > maxLength) length = maxLength;
  // Frames are generated whole and cut afterwards: 190 bytes of 4-byte frames generate 192, and
  // the 2 left over open the next packet.
  while (partial_.size() < length) {
    for (std::uint16_t c = 0; c < format_.channels; ++c) WriteSample(partial_, SampleAt(frameIndex_, c), format_);
    ++frameIndex_;
    // With an empty format nothing is appended, and the loop would not end.
    if (format_.frameBytes() == 0) break;
  }
  IsoInPacket packet;
  length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(partial_.size()));
  packet.data.assign(partial_.begin(), partial_.begin() + length);
  partial_.erase(partial_.begin(), partial_.begin() + length);
  sent_.insert(sent_.end(), packet.data.begin(), packet.data.end());
  sentLengths_.push_back(length);
  DropPastLimit();
  return packet;
}

void IsoInSource::KeepAtMost(std::size_t bytes, std::size_t packets) {
  std::lock_guard g(mu_);
  maxBytes_ = bytes;
  maxPackets_ = packets;
  DropPastLimit();
}

// Drops whole packets from both records together, so the kept lengths still add up to the kept
// bytes.
void IsoInSource::DropPastLimit() {
  while (lengthsDropped_ < sentLengths_.size() &&
         (sentLengths_.size() - lengthsDropped_ > maxPackets_ || sent_.size() - sentDropped_ > maxBytes_)) {
    sentDropped_ += sentLengths_[lengthsDropped_++];
  }
  EraseDropped(sentLengths_, &lengthsDropped_);
  EraseDropped(sent_, &sentDropped_);
}

Bytes IsoInSource::Sent() const {
  std::lock_guard g(mu_);
  return Bytes(sent_.begin() + static_cast<std::ptrdiff_t>(sentDropped_), sent_.end());
}

std::size_t IsoInSource::SentSize() const {
  std::lock_guard g(mu_);
  return sent_.size() - sentDropped_;
}

std::vector<std::uint32_t> IsoInSource::SentLengths() const {
  std::lock_guard g(mu_);
  return std::vector<std::uint32_t>(sentLengths_.begin() + static_cast<std::ptrdiff_t>(lengthsDropped_),
                                    sentLengths_.end());
}

// Clears the record only; signal position, script and leftover bytes carry on.
void IsoInSource::Clear() {
  std::lock_guard g(mu_);
  sent_.clear();
  sentLengths_.clear();
  sentDropped_ = lengthsDropped_ = 0;
}

// ---------------------------------------------------------------------------
// FeedbackSource

void FeedbackSource::OnStreamStart(const PcmFormat& format, std::uint32_t packetsPerSecond) {
  std::lock_guard g(mu_);
  // A restart at the same nominal rate keeps a rate set by SetRate.
  if (format.rate != nominal_) {
    nominal_ = format.rate;
    rate_ = format.rate;
  }
  packetsPerSecond_ = packetsPerSecond == 0 ? 1000 : packetsPerSecond;
  packets_ = 0;
}

void FeedbackSource::SetDataPacketsPerMs(std::uint32_t ppm) {
  std::lock_guard g(mu_);
  ppm_ = ppm == 0 ? 1 : ppm;
}

void FeedbackSource::SetNominal(std::uint32_t rate) {
  std::lock_guard g(mu_);
  nominal_ = rate;
  rate_ = rate;
  drift_ = 0;
}

void FeedbackSource::SetRate(double hz) {
  std::lock_guard g(mu_);
  rate_ = hz;
  drift_ = 0;
}

void FeedbackSource::SetDrift(double hzPerSecond) {
  std::lock_guard g(mu_);
  drift_ = hzPerSecond;
  // Drift time restarts here, so the rate moves away from rate_ again.
  packets_ = 0;
}

void FeedbackSource::ScriptRaw(std::vector<std::uint32_t> values) {
  std::lock_guard g(mu_);
  script_.assign(values.begin(), values.end());
}

// Three bytes carry samples per millisecond in 10.14 fixed point: 48000 Hz is 48 * 16384 =
// 0x0C0000. Otherwise the value is 16.16 per data packet, and with ppm_ at 8 the same rate is 6 *
// 65536 = 0x060000.
std::uint32_t FeedbackSource::Encode(double hz) const {
  if (bytes_ == 3) return static_cast<std::uint32_t>(std::llround(hz * 16384.0 / 1000.0)) & 0xFFFFFF;
  return static_cast<std::uint32_t>(std::llround(hz * 65536.0 / (ppm_ * 1000.0)));
}

IsoInPacket FeedbackSource::IsoIn(std::uint32_t, std::uint32_t, std::uint32_t) {
  std::lock_guard g(mu_);
  std::uint32_t value;
  // Scripted values go out once each and unencoded before computed ones resume. packets_ still
  // counts them, so drift time runs on.
  if (!script_.empty()) {
    value = script_.front();
    script_.pop_front();
  } else {
    double seconds = static_cast<double>(packets_) / packetsPerSecond_;
    value = Encode(rate_ + drift_ * seconds);
  }
  ++packets_;
  sent_.push_back(value);
  if (sent_.size() - sentDropped_ > maxValues_) sentDropped_ = sent_.size() - maxValues_;
  EraseDropped(sent_, &sentDropped_);
  const std::uint32_t size = bytes_;
  IsoInPacket p;
  for (std::uint32_t i = 0; i < size; ++i) p.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return p;
}

void FeedbackSource::KeepAtMost(std::size_t values) {
  std::lock_guard g(mu_);
  maxValues_ = values;
  if (sent_.size() - sentDropped_ > maxValues_) sentDropped_ = sent_.size() - maxValues_;
  EraseDropped(sent_, &sentDropped_);
}

std::vector<std::uint32_t> FeedbackSource::SentValues() const {
  std::lock_guard g(mu_);
  return std::vector<std::uint32_t>(sent_.begin() + static_cast<std::ptrdiff_t>(sentDropped_), sent_.end());
}

// ---------------------------------------------------------------------------
// InterruptInEndpoint

std::optional<Bytes> InterruptInEndpoint::PollIn(std::uint32_t maxPacket) {
  std::lock_guard g(mu_);
  if (queue_.empty()) return std::nullopt;
  Bytes& front = queue_.front();
  if (front.size() > maxPacket) {
    // A message longer than a packet goes out as full packets and a last short one.
    Bytes packet(front.begin(), front.begin() + maxPacket);
    // The rest stays at the front, so 20 bytes with maxPacket 8 take three polls, as 8, 8 and 4.
    // delivered_ counts the message on the last one.
    front.erase(front.begin(), front.begin() + maxPacket);
    return packet;
  }
  Bytes m = std::move(front);
  queue_.pop_front();
  ++delivered_;
  return m;
}

void InterruptInEndpoint::Push(Bytes message, bool once) {
  {
    std::lock_guard g(mu_);
    // The front may be partly sent already; a whole equal message behind it still waits.
    if (once && std::find(queue_.begin(), queue_.end(), message) != queue_.end()) return;
    queue_.push_back(std::move(message));
  }
  // Called after the lock is released, because the callback may poll this endpoint. A duplicate
  // dropped by once does not notify.
  Notify();
}

void InterruptInEndpoint::PushUac1Status(std::uint8_t statusType, std::uint8_t originator, bool once) {
  Push(Bytes{statusType, originator}, once);
}

void InterruptInEndpoint::PushUac2Interrupt(std::uint8_t info, std::uint8_t attribute, std::uint16_t value,
                                            std::uint16_t index, bool once) {
  Bytes m{info, attribute};
  PutU16(m, value);
  PutU16(m, index);
  Push(std::move(m), once);
}

// A message sent in part still counts as pending.
std::size_t InterruptInEndpoint::Pending() const {
  std::lock_guard g(mu_);
  return queue_.size();
}

std::size_t InterruptInEndpoint::Delivered() const {
  std::lock_guard g(mu_);
  return delivered_;
}

}  // namespace usbdevices
