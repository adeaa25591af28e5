/*
 * Acts as the system audio engine towards a driver's kernel-streaming filters: it reads their
 * topology and pins, agrees on a format and runs streams on the pins. A stream shares a cyclic
 * buffer with the device and keeps absolute byte counts of what was played, written and read,
 * which are taken modulo the buffer size to reach the memory. Run sets the baseline, and each
 * effective Service turns the device position into progress, then fills or drains the buffer and
 * records glitches. The bytes passed are also kept for comparison with the device side. Opened
 * streams are listed globally so that a device removal can close them.
 */
#include "hostos/audio_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace hostos {
namespace {

using portcls::test::Filter;

// Every open stream, for the removal notification.
std::mutex g_streamsMu;
// The pointers do not own the streams: the caller of AudioEngine::Open does, and the destructor
// takes the stream off the list. Access needs g_streamsMu.
std::vector<Stream*> g_streams;

// Rounds up to a multiple of 8: 76 becomes 80, and 80 stays 80.
ULONG Align8(ULONG n) { return (n + 7u) & ~7u; }

KSP_PIN PinRequest(const GUID& set, ULONG id, ULONG pin, ULONG flags = KSPROPERTY_TYPE_GET) {
  KSP_PIN r{};
  r.Property.Set = set;
  r.Property.Id = id;
  r.Property.Flags = flags;
  r.PinId = pin;
  return r;
}

KSPROPERTY Request(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET) {
  KSPROPERTY r{};
  r.Set = set;
  r.Id = id;
  r.Flags = flags;
  return r;
}

// A variable-length answer: ask for the size, then fetch.
template <class Target>
NTSTATUS GetVariable(Target& target, const void* request, ULONG requestSize, std::vector<UCHAR>* out) {
  ULONG size = 0;
  NTSTATUS s = target.Property(request, requestSize, nullptr, &size);
  // An overflow is the expected answer to the size question. A success here brings no size to
  // fetch, so it is turned into a failure.
  if (s != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(s) ? STATUS_UNSUCCESSFUL : s;
  out->assign(size, 0);
  s = target.Property(request, requestSize, out->data(), &size);
  // The second call may report fewer bytes than the first, so the vector is trimmed to what was
  // really delivered.
  if (NT_SUCCESS(s)) out->resize(size);
  return s;
}

template <class T, class Target>
NTSTATUS GetFixed(Target& target, const void* request, ULONG requestSize, T* value) {
  ULONG size = sizeof(T);
  return target.Property(request, requestSize, value, &size);
}

// Takes items up to the header's count or the last one that fits whole, whichever comes first.
// With the 8-byte header and 16-byte GUIDs, 40 bytes that claim three items give two.
template <class T>
std::vector<T> Items(const std::vector<UCHAR>& m) {
  std::vector<T> v;
  if (m.size() < sizeof(KSMULTIPLE_ITEM)) return v;
  auto* h = reinterpret_cast<const KSMULTIPLE_ITEM*>(m.data());
  for (ULONG i = 0; i < h->Count && sizeof(KSMULTIPLE_ITEM) + (i + 1) * sizeof(T) <= m.size(); ++i) {
    T t;
    std::memcpy(&t, m.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof(T), sizeof(T));
    v.push_back(t);
  }
  return v;
}

}  // namespace

// Opens each subdevice of the audio category and gathers its description by property requests.
// Subdevices that cannot be opened are left out, and a list that cannot be fetched simply stays
// empty.
std::vector<FilterInfo> AudioEngine::Enumerate() {
  std::vector<FilterInfo> filters;
  for (auto& sub : portcls::test::Subdevices(device_)) {
    if (std::none_of(sub.categories.begin(), sub.categories.end(),
                     [](const GUID& g) { return IsEqualGUID(g, KSCATEGORY_AUDIO); }))
      continue;
    Filter f;
    if (!NT_SUCCESS(Filter::Open(sub.device, sub.name, &f))) continue;
    FilterInfo info;
    info.name = sub.name;
    std::vector<UCHAR> m;
    auto cats = Request(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES);
    if (NT_SUCCESS(GetVariable(f, &cats, sizeof(cats), &m))) info.categories = Items<GUID>(m);
    auto nodes = Request(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES);
    if (NT_SUCCESS(GetVariable(f, &nodes, sizeof(nodes), &m))) info.nodes = Items<GUID>(m);
    auto conns = Request(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS);
    if (NT_SUCCESS(GetVariable(f, &conns, sizeof(conns), &m))) info.connections = Items<KSTOPOLOGY_CONNECTION>(m);
    auto ctypes = Request(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
    ULONG count = 0;
    GetFixed(f, &ctypes, sizeof(ctypes), &count);
    for (ULONG p = 0; p < count; ++p) {
      PinInfo pin;
      pin.id = p;
      auto r = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, p);
      GetFixed(f, &r, sizeof(r), &pin.dataFlow);
      // The same request is reused for the remaining pin properties; only the id changes, while
      // set, flags and pin number stay.
      r.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
      GetFixed(f, &r, sizeof(r), &pin.communication);
      r.Property.Id = KSPROPERTY_PIN_CINSTANCES;
      GetFixed(f, &r, sizeof(r), &pin.instances);
      GUID g{};
      r.Property.Id = KSPROPERTY_PIN_CATEGORY;
      if (NT_SUCCESS(GetFixed(f, &r, sizeof(r), &g))) pin.category = g;
      r.Property.Id = KSPROPERTY_PIN_NAME;
      if (NT_SUCCESS(GetFixed(f, &r, sizeof(r), &g))) pin.name = g;
      r.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
      // The answer must reach beyond the fixed part, otherwise there is no link name to read.
      if (NT_SUCCESS(GetVariable(f, &r, sizeof(r), &m)) && m.size() > offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName)) {
        auto* pc = reinterpret_cast<const KSPIN_PHYSICALCONNECTION*>(m.data());
        std::size_t chars = (m.size() - offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName)) / sizeof(WCHAR);
        std::u16string link(pc->SymbolicLinkName, chars);
        // Cuts the name at its terminator. Without one, find gives npos and the minimum keeps the
        // full length.
        link.resize(std::min(link.find(u'\0'), link.size()));
        pin.connectedTo = link;
        pin.connectedPin = pc->Pin;
      }
      r.Property.Id = KSPROPERTY_PIN_DATARANGES;
      if (NT_SUCCESS(GetVariable(f, &r, sizeof(r), &m)) && m.size() >= sizeof(KSMULTIPLE_ITEM)) {
        auto* h = reinterpret_cast<const KSMULTIPLE_ITEM*>(m.data());
        ULONG at = sizeof(KSMULTIPLE_ITEM);
        for (ULONG i = 0; i < h->Count; ++i) {
          // Ranges vary in length and each starts on an 8-byte boundary: one of 68 bytes at offset
          // 8 ends at 76, so the next is looked for at 80.
          at = Align8(at);
          if (at + sizeof(KSDATARANGE) > m.size()) break;
          auto* range = reinterpret_cast<const KSDATARANGE*>(m.data() + at);
          // A length below the basic range or past the answer ends the walk. A zero length would
          // otherwise leave the offset where it is.
          if (range->FormatSize < sizeof(KSDATARANGE) || at + range->FormatSize > m.size()) break;
          // The length is tested as well as the GUIDs, since the copy below takes a full
          // KSDATARANGE_AUDIO. Ranges that fail any of the tests are only counted.
          if (range->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
              IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) &&
              IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
            KSDATARANGE_AUDIO a;
            std::memcpy(&a, range, sizeof(a));
            pin.audioRanges.push_back(a);
          } else {
            ++pin.otherRanges;
          }
          at += range->FormatSize;
        }
      }
      info.pins.push_back(std::move(pin));
    }
    filters.push_back(std::move(info));
  }
  return filters;
}

// Asks the pin for a concrete format from a single PCM range. Rate and bits have equal minimum and
// maximum, so the range allows one value of each; channels are given only as a maximum.
NTSTATUS AudioEngine::Intersect(std::u16string_view filter, ULONG pin, ULONG rate, ULONG channels, ULONG bits,
                                std::vector<UCHAR>* format) {
  if (!format) return STATUS_INVALID_PARAMETER;
  Filter f;
  NTSTATUS s = Filter::Open(device_, filter, &f);
  if (!NT_SUCCESS(s)) return s;
  // The driver reads the pin request, the item header and the range as one contiguous block, so
  // the order of these members matters.
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM items;
    KSDATARANGE_AUDIO range;
  } req{};
  req.pin = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, pin);
  req.items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
  req.range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  req.range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  req.range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  req.range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  req.range.MaximumChannels = channels;
  req.range.MinimumBitsPerSample = req.range.MaximumBitsPerSample = bits;
  req.range.MinimumSampleFrequency = req.range.MaximumSampleFrequency = rate;
  s = GetVariable(f, &req, sizeof(req), format);
  // Open refuses a format shorter than this, so a short answer already counts as a failure here.
  if (NT_SUCCESS(s) && format->size() < KSDATAFORMAT_WAVEFORMATEX_SIZE) return STATUS_UNSUCCESSFUL;
  return s;
}

// The direction comes from the pin itself: data flowing out of the filter means capture. On
// failure out is not touched, and the local stream cleans up through its destructor.
NTSTATUS AudioEngine::Open(std::u16string_view filter, ULONG pin, const std::vector<UCHAR>& format,
                           const StreamOptions& options, std::unique_ptr<Stream>* out) {
  if (!out || format.size() < KSDATAFORMAT_WAVEFORMATEX_SIZE) return STATUS_INVALID_PARAMETER;
  Filter f;
  NTSTATUS s = Filter::Open(device_, filter, &f);
  if (!NT_SUCCESS(s)) return s;
  auto r = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, pin);
  KSPIN_DATAFLOW flow{};
  s = GetFixed(f, &r, sizeof(r), &flow);
  if (!NT_SUCCESS(s)) return s;
  std::unique_ptr<Stream> stream(new Stream());
  s = stream->Open(f, pin, flow == KSPIN_DATAFLOW_OUT, format, options);
  if (!NT_SUCCESS(s)) return s;
  // Set before the stream is listed, because DeviceRemoved selects by this field.
  stream->pdo_ = f.pdo();
  {
    std::lock_guard<std::mutex> lock(g_streamsMu);
    g_streams.push_back(stream.get());
  }
  *out = std::move(stream);
  return STATUS_SUCCESS;
}

NTSTATUS AudioEngine::FilterProperty(std::u16string_view filter, const void* request, ULONG requestSize, void* value,
                                     ULONG* valueSize) {
  Filter f;
  NTSTATUS s = Filter::Open(device_, filter, &f);
  if (!NT_SUCCESS(s)) return s;
  return f.Property(request, requestSize, value, valueSize);
}

// ---- Stream -----------------------------------------------------------------------

NTSTATUS Stream::Open(Filter& filter, ULONG pinId, bool capture, std::vector<UCHAR> format,
                      const StreamOptions& options) {
  // The format is stored first, because wave_ points into this vector and stays valid only as long
  // as it is not changed.
  format_ = std::move(format);
  wave_ = reinterpret_cast<const WAVEFORMATEX*>(format_.data() + sizeof(KSDATAFORMAT));
  // The block align is a divisor later on, and the byte rate gives the default buffer size and the
  // polling period, so neither may be zero.
  if (wave_->nAvgBytesPerSec == 0 || wave_->nBlockAlign == 0) return STATUS_INVALID_PARAMETER;
  options_ = options;
  capture_ = capture;
  KSPIN_CONNECT connect{};
  connect.Interface.Set = KSINTERFACESETID_Standard;
  connect.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
  connect.Medium.Set = KSMEDIUMSETID_Standard;
  connect.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
  connect.PinId = pinId;
  connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
  connect.Priority.PrioritySubClass = 1;
  NTSTATUS s = filter.CreatePin(connect, reinterpret_cast<const KSDATAFORMAT*>(format_.data()), ULONG(format_.size()),
                                &pin_);
  if (!NT_SUCCESS(s)) return s;
  // Without a requested size the buffer holds 20 ms: at 192000 bytes per second, 3840 bytes.
  ULONG requested = options.bufferBytes ? options.bufferBytes : wave_->nAvgBytesPerSec / 50;
  KSRTAUDIO_BUFFER b{};
  ULONG size = sizeof(b);
  if (options.mode == StreamMode::Polling) {
    KSRTAUDIO_BUFFER_PROPERTY req{};
    req.Property = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER);
    req.RequestedBufferSize = requested;
    s = pin_->Property(&req, sizeof(req), &b, &size);
  } else {
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION req{};
    req.Property = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION);
    req.RequestedBufferSize = requested;
    req.NotificationCount = options.notifications;
    s = pin_->Property(&req, sizeof(req), &b, &size);
  }
  if (!NT_SUCCESS(s)) return s;
  // The driver may grant another size than requested. All later arithmetic uses the granted one.
  bufferSize_ = b.ActualBufferSize;
  if (!b.BufferAddress || bufferSize_ == 0) return STATUS_UNSUCCESSFUL;
  buffer_ = static_cast<UCHAR*>(pin_->View(b.BufferAddress, bufferSize_));
  if (options.mode == StreamMode::Polling) {
    // Polling has no device periods, so 10 ms is assumed, but never more than half the buffer. At
    // 192000 bytes per second and a 3840-byte buffer both limits are 1920.
    period_ = std::min(bufferSize_ / 2, wave_->nAvgBytesPerSec / 100);
  } else {
    // The buffer is split evenly among the notifications; the lower bound of 1 keeps a zero count
    // from dividing by zero.
    period_ = bufferSize_ / std::max<ULONG>(options.notifications, 1);
    event_ = pin_->process().CreateEvent(false, false);
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY ev{};
    ev.Property = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT);
    ev.NotificationEvent = event_;
    ULONG none = 0;
    s = pin_->Property(&ev, sizeof(ev), nullptr, &none);
    if (!NT_SUCCESS(s)) return s;
    // Set only after the driver took the event, so that Close does not unregister one that was
    // refused.
    eventRegistered_ = true;
  }
  return STATUS_SUCCESS;
}

// The stream leaves the list before it closes, so a removal that looks through the list afterwards
// no longer finds it.
Stream::~Stream() {
  {
    std::lock_guard<std::mutex> lock(g_streamsMu);
    std::erase(g_streams, this);
  }
  Close();
}

// Stops the device and unregisters the event while the pin still takes requests, then closes the
// pin and last the event. A pin that is no longer valid gets no requests. This can run twice, from
// DeviceRemoved and again from the destructor.
void Stream::Close() {
  running_ = false;
  if (!pin_) return;
  if (pin_->valid()) {
    SetState(KSSTATE_STOP);
    if (eventRegistered_) {
      KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY ev{};
      ev.Property = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT);
      ev.NotificationEvent = event_;
      ULONG none = 0;
      pin_->Property(&ev, sizeof(ev), nullptr, &none);
    }
  }
  eventRegistered_ = false;
  buffer_ = nullptr;
  pin_->Close();
  if (event_) pin_->process().Close(event_);
  event_ = nullptr;
}

// The matching streams are collected under the lock and closed after it is released, so the driver
// requests made by Close do not run with the list locked. They stay listed until destroyed.
void AudioEngine::DeviceRemoved(PDEVICE_OBJECT pdo) {
  std::vector<Stream*> on;
  {
    std::lock_guard<std::mutex> lock(g_streamsMu);
    for (Stream* s : g_streams)
      if (s->pdo_ == pdo) on.push_back(s);
  }
  for (Stream* s : on) s->Close();
}

// running_ follows the state the driver accepted: any state but run clears it, and a refused
// request leaves it as it was.
NTSTATUS Stream::SetState(KSSTATE state) {
  if (closed()) return STATUS_DEVICE_REMOVED;
  auto req = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
  ULONG size = sizeof(state);
  NTSTATUS s = pin_->Property(&req, sizeof(req), &state, &size);
  if (NT_SUCCESS(s)) running_ = state == KSSTATE_RUN;
  return s;
}

// Prepares what Service measures against: wake time, position and packet counts. Render data is
// written before the state change, so the device finds a primed buffer.
NTSTATUS Stream::Run() {
  if (closed()) return STATUS_DEVICE_REMOVED;
  if (!capture_) WriteAhead(bufferSize_);  // the whole buffer before the first period plays
  NTSTATUS s = SetState(KSSTATE_RUN);
  lastWake_ = platform::clock::Now();
  moved_ = false;
  ULONGLONG pos = 0;
  if (NT_SUCCESS(s) && NT_SUCCESS(Position(&pos))) {
    lastPosition_ = pos;
    // Render: a position already past the start is what the run took from the
    // primed buffer at once (the device's first transfers).
    if (!capture_ && pos < bufferSize_) {
      // Counting these bytes as played keeps the next delta from losing them: if the position is
      // already 480, played_ begins at 480 and the next wake adds only the movement after that.
      played_ = pos;
      moved_ = pos > 0;
    }
    // The periods the start already counted (its transfers took them at once).
    ULONG packets = 0;
    if (!capture_ && PacketCount(&packets)) lastPackets_ = lapPackets_ = packets;
  }
  return s;
}

// Gives false in polling mode, where Service falls back on elapsed time to count laps.
bool Stream::PacketCount(ULONG* packets) {
  if (options_.mode == StreamMode::Polling) return false;
  auto req = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PACKETCOUNT);
  return NT_SUCCESS(GetFixed(*pin_, &req, sizeof(req), packets));
}

NTSTATUS Stream::Position(ULONGLONG* pos) {
  auto req = Request(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION);
  KSAUDIO_POSITION p{};
  ULONG size = sizeof(p);
  NTSTATUS s = pin_->Property(&req, sizeof(req), &p, &size);
  if (NT_SUCCESS(s)) *pos = p.PlayOffset;
  return s;
}

void Stream::Note(Glitch::Kind kind, ULONGLONG detail) { glitches_.push_back({kind, platform::clock::Now(), detail}); }

// content_ holds the bytes this stream wrote or read, in order. A mismatch is noted by frame: a
// difference at byte 10 with 4-byte frames is frame 2.
ContentMatch Stream::CheckContent(const std::vector<UCHAR>& deviceSide) {
  const ULONG align = wave_ ? wave_->nBlockAlign : 1;
  // Render: the device got the stream; capture: the client got the device's.
  const ContentMatch m = capture_ ? CompareContent(content_, deviceSide, align) : CompareContent(deviceSide, content_, align);
  if (!m.ok()) Note(Glitch::ContentBreak, m.difference / align);
  return m;
}

void Stream::Service() {
  if (!running_) return;
  if (options_.mode != StreamMode::Polling) {
    // With notifications, a call before the event is signalled does nothing. In polling mode each
    // call goes on to read the position.
    if (pin_->process().ReadEvent(event_) <= 0) return;
    pin_->process().ResetEvent(event_);
  }
  ++wakes_;
  platform::clock::Nanos now = platform::clock::Now();
  ULONGLONG pos = 0;
  // An offset outside the buffer is treated like a failed request. Last position and wake time
  // stay as they were, so the next good wake covers the whole gap.
  if (!NT_SUCCESS(Position(&pos)) || pos >= bufferSize_) {
    Note(Glitch::RequestFailed, pos);
    return;
  }
  // Movement across the wrap: with a 3840-byte buffer, going from 3600 to 240 is 480 bytes.
  ULONGLONG delta = (pos + bufferSize_ - lastPosition_) % bufferSize_;
  // The position may move by what the elapsed time allows, plus one period of
  // device granularity; more is a jump (or a position that went backwards).
  ULONGLONG elapsed = ULONGLONG(now - lastWake_) * wave_->nAvgBytesPerSec / platform::clock::kSecond;
  // After 5 ms at 192000 bytes per second, 960 bytes plus a period of 1920 are allowed, so a move
  // of 3000 is noted. The jump is still counted as progress below.
  if (delta > elapsed + period_) Note(Glitch::PositionJump, delta);
  // A wake later than one buffer sees the position modulo the buffer: whole laps
  // that went by are added back. A render stream with periods counts them (the
  // packet count): the lap count that brings the move nearest to the periods
  // counted since the last wake. Otherwise the time says how many. Not before the
  // position has first moved: until then the device's first transfers are still on
  // their way (a capture position moves only once they are in and counted, some
  // 25 ms after the run), so the time since the run is no measure of how far the
  // position went.
  ULONG packets = 0;
  if (!capture_ && PacketCount(&packets)) {
    // Example with periods of 1920 and a 3840-byte buffer: five periods counted make 9600, and a
    // seen move of 1920 grows by two laps to 9600.
    const ULONGLONG counted = ULONGLONG(packets - lapPackets_) * period_;
    while (delta + bufferSize_ / 2 < counted) delta += bufferSize_;
    lapPackets_ = packets;
  } else if (moved_ && elapsed > delta + period_) {
    // Adds the number of laps nearest to the elapsed time. For a move of 480, 8000 bytes of time
    // and a 3840-byte buffer, two laps are added, giving 8160. The condition above keeps the
    // subtraction from wrapping.
    delta += (elapsed - delta + bufferSize_ / 2) / bufferSize_ * bufferSize_;
  }
  if (delta > 0) moved_ = true;
  played_ += delta;
  lastPosition_ = pos;
  lastWake_ = now;

  if (options_.mode == StreamMode::Packet && !capture_) {
    auto req = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PACKETCOUNT);
    ULONG packets = 0;
    if (NT_SUCCESS(GetFixed(*pin_, &req, sizeof(req), &packets))) {
      // One new packet per wake is normal. Going from 4 to 7 means that two went by unserved.
      if (packets > lastPackets_ + 1) Note(Glitch::MissedPacket, packets - lastPackets_ - 1);
      lastPackets_ = packets;
    } else {
      Note(Glitch::RequestFailed, 0);
    }
  }

  if (capture_) {
    ReadBehind();
    return;
  }
  // The device has passed the last byte written, so it played data that was not supplied in time.
  if (played_ > written_) {
    Note(Glitch::Underrun, played_ - written_);
    // Resynchronised to the position: the write pointer goes on from the next whole
    // frame, so that the samples stay on their frame boundaries.
    const ULONG align = wave_->nBlockAlign;
    // Rounds up to the frame size: 1001 played bytes with 4-byte frames resume at 1004.
    written_ = (played_ + align - 1) / align * align;
  }
  // What has been played is free again, so the lead is brought back to one whole buffer.
  WriteAhead(played_ + bufferSize_);
  if (options_.mode == StreamMode::Packet) {
    auto req = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_SETWRITEPACKET, KSPROPERTY_TYPE_SET);
    // Announces the packet that follows the last one counted.
    KSRTAUDIO_SETWRITEPACKET_INFO info{lastPackets_ + 1, 0, 0};
    ULONG size = sizeof(info);
    if (!NT_SUCCESS(pin_->Property(&req, sizeof(req), &info, &size))) Note(Glitch::RequestFailed, info.PacketNumber);
  }
}

// target is an absolute stream offset, like written_, and not a place in the buffer. Nothing
// happens when it has already been reached.
void Stream::WriteAhead(ULONGLONG target) {
  const ULONG align = wave_->nBlockAlign;
  while (written_ < target) {
    ULONG at = ULONG(written_ % bufferSize_);
    // A chunk ends at the buffer's end at the latest: from 3600 to 4320 in a 3840-byte buffer, 240
    // bytes are written at 3600 and then 480 at 0.
    ULONG chunk = ULONG(std::min<ULONGLONG>(target - written_, bufferSize_ - at));
    chunk -= chunk % align;
    if (chunk == 0) break;
    if (source_)
      source_(buffer_ + at, chunk / align);
    else
      std::memset(buffer_ + at, 0, chunk);
    // Silence written for want of a source is recorded too, since the device receives it like any
    // other data.
    content_.insert(content_.end(), buffer_ + at, buffer_ + at + chunk);
    written_ += chunk;
  }
}

void Stream::ReadBehind() {
  ULONGLONG available = played_ - read_;
  // Data older than one buffer has been overwritten. With 10000 played, 4000 read and a 3840-byte
  // buffer, 2160 bytes are lost and reading resumes at 6160.
  if (available > bufferSize_) {
    Note(Glitch::Overrun, available - bufferSize_);
    read_ = played_ - bufferSize_;
  }
  const ULONG align = wave_->nBlockAlign;
  while (read_ < played_) {
    ULONG at = ULONG(read_ % bufferSize_);
    ULONG chunk = ULONG(std::min<ULONGLONG>(played_ - read_, bufferSize_ - at));
    // A frame that has only partly arrived is left for a later wake, so the sink gets whole
    // frames.
    chunk -= chunk % align;
    if (chunk == 0) break;
    if (sink_) sink_(buffer_ + at, chunk / align);
    content_.insert(content_.end(), buffer_ + at, buffer_ + at + chunk);
    read_ += chunk;
  }
}

}  // namespace hostos
