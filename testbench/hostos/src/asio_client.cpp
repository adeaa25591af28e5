/*
 * Plays the user-mode side of an ASIO driver: control requests on one open handle negotiate the
 * format, have the driver create its stream blocks, and start and stop them. Each block is a
 * header followed by a ring of sample bytes, reached through the address the driver returned.
 * Service polls the ring positions, hands captured frames to the sink and fetches render frames
 * from the source. The usual order is open, negotiate, create buffers, start, service repeatedly,
 * stop, dispose, close. These steps share the block list, the running flag and the sample width.
 */
#include "hostos/asio_client.h"

#include <algorithm>
#include <cstring>

namespace hostos {

namespace io = km::io::test;

AsioClient::~AsioClient() { Close(); }

// A null pdo matches any device, and the first enabled interface wins. An empty string means that
// none was found.
std::u16string AsioClient::FindInterface(PDEVICE_OBJECT pdo) {
  for (const auto& info : io::ListInterfaces(kAsioInterfaceClass)) {
    if ((!pdo || info.pdo == pdo) && info.enabled) return info.userPath;
  }
  return {};
}

// handle_ doubles as the open flag, so a second open is refused until Close has cleared it.
NTSTATUS AsioClient::Open(std::u16string_view userPath) {
  if (handle_) return STATUS_INVALID_DEVICE_STATE;
  return process_.Open(userPath, &handle_);
}

// Undoes the steps in reverse while handle_ is still valid, since stopping, disposing and
// releasing the event are requests on that handle. A client that is not open returns at once,
// which lets the destructor call this in any state.
void AsioClient::Close() {
  if (!handle_) return;
  if (running_) Stop();
  if (!blocks_.empty()) DisposeBuffers();
  if (notify_) {
    // The driver lets go of the event before the client closes its own handle to it.
    Control(asio::kReleaseNotifyEvent, nullptr, 0, nullptr, 0);
    process_.Close(notify_);
    notify_ = nullptr;
  }
  process_.Close(handle_);
  handle_ = nullptr;
  if (switch_) {
    process_.Close(switch_);
    switch_ = nullptr;
  }
  // DisposeBuffers keeps the list when the driver refuses, so it is emptied here in either case.
  blocks_.clear();
}

io::IoResult AsioClient::Control(ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen) {
  return process_.DeviceIoControl(handle_, code, in, inLen, out, outLen);
}

// The driver expects a handle in the width of the calling process: 4 bytes from a 32-bit client, 8
// from a 64-bit one.
std::vector<UCHAR> AsioClient::HandleBytes(HANDLE event) const {
  const auto value = reinterpret_cast<ULONG_PTR>(event);
  std::vector<UCHAR> bytes(is32bit() ? 4 : 8);
  if (is32bit()) {
    const ULONG narrow = static_cast<ULONG>(value);
    std::memcpy(bytes.data(), &narrow, 4);
  } else {
    const ULONG64 wide = value;
    std::memcpy(bytes.data(), &wide, 8);
  }
  return bytes;
}

// ---- Negotiation --------------------------------------------------------------------------

NTSTATUS AsioClient::GetDriverName(std::string* name) {
  // The length first, then the text.
  auto probe = Control(asio::kGetDriverName, nullptr, 0, nullptr, 0);
  // Only the overflow status carries the needed length. Any other status goes back to the caller
  // with name untouched.
  if (probe.status != STATUS_BUFFER_OVERFLOW) return probe.status;
  std::vector<char> text(probe.information ? probe.information : 1);
  auto r = Control(asio::kGetDriverName, nullptr, 0, text.data(), static_cast<ULONG>(text.size()));
  // strnlen stops at the buffer's end, so a text without a terminator is still taken whole and not
  // read past.
  if (NT_SUCCESS(r.status)) name->assign(text.data(), strnlen(text.data(), text.size()));
  return r.status;
}

// Any of the pointers may be null; CreateBuffers asks for the engine count alone.
NTSTATUS AsioClient::GetChannels(ULONG* engines, ULONG* outputs, ULONG* inputs) {
  ULONG record[4] = {};
  auto r = Control(asio::kGetChannels, nullptr, 0, record, sizeof(record));
  if (NT_SUCCESS(r.status)) {
    if (engines) *engines = record[0];
    if (outputs) *outputs = record[1];
    if (inputs) *inputs = record[2];
  }
  return r.status;
}

// One record serves as request and answer: channel and direction go in, the filled record comes
// back. The caller's info changes only on success.
NTSTATUS AsioClient::GetChannelInfo(ULONG channel, bool input, asio::ChannelInfo* info) {
  asio::ChannelInfo record{};
  record.channel = channel;
  record.isInput = input ? 1 : 0;
  auto r = Control(asio::kGetChannelInfo, &record, sizeof(record), &record, sizeof(record));
  if (NT_SUCCESS(r.status)) *info = record;
  return r.status;
}

NTSTATUS AsioClient::GetFormatMask(ULONG* current, std::vector<ULONG>* types) {
  auto probe = Control(asio::kGetFormatMask, nullptr, 0, nullptr, 0);
  if (probe.status != STATUS_BUFFER_OVERFLOW) return probe.status;
  // The answer is the current type, a count, then the types. At least two words are allocated so
  // that both leading fields exist however short the reported length is.
  std::vector<ULONG> record(std::max<size_t>(2, probe.information / 4));
  auto r = Control(asio::kGetFormatMask, nullptr, 0, record.data(), static_cast<ULONG>(record.size() * 4));
  if (NT_SUCCESS(r.status)) {
    *current = record[0];
    // The count is cut to what was fetched: a 20-byte answer has room for three types, so a count
    // of 6 still yields three.
    types->assign(record.begin() + 2, record.begin() + 2 + std::min<size_t>(record[1], record.size() - 2));
  }
  return r.status;
}

NTSTATUS AsioClient::GetLatencyTable(ULONG* index, std::vector<ULONG>* table) {
  // Room for the index, the count and at most eight table entries; the copy below is cut to the
  // same eight.
  ULONG record[10] = {};
  auto r = Control(asio::kGetLatencyTable, nullptr, 0, record, sizeof(record));
  if (NT_SUCCESS(r.status)) {
    *index = record[0];
    table->assign(record + 2, record + 2 + std::min<ULONG>(record[1], 8));
  }
  return r.status;
}

NTSTATUS AsioClient::SetSampleType(ULONG type) {
  auto r = Control(asio::kSetSampleType, &type, 4, nullptr, 0);
  // Service divides ring bytes into frames by this width, so it changes only once the driver has
  // accepted the type.
  if (NT_SUCCESS(r.status)) sampleBytes_ = type == 16 ? 2 : type == 17 ? 3 : 4;
  return r.status;
}

NTSTATUS AsioClient::SetLatencyIndex(ULONG index) { return Control(asio::kSetLatencyIndex, &index, 4, nullptr, 0).status; }

NTSTATUS AsioClient::GetLatencies(ULONG* input, ULONG* output) {
  ULONG record[2] = {};
  auto r = Control(asio::kGetLatencies, nullptr, 0, record, sizeof(record));
  if (NT_SUCCESS(r.status)) {
    *input = record[0];
    *output = record[1];
  }
  return r.status;
}

NTSTATUS AsioClient::GetSampleRate(ULONG* rate) { return Control(asio::kGetSampleRate, nullptr, 0, rate, 4).status; }
NTSTATUS AsioClient::CanSampleRate(ULONG rate) { return Control(asio::kCanSampleRate, &rate, 4, nullptr, 0).status; }
NTSTATUS AsioClient::SetSampleRate(ULONG rate) { return Control(asio::kSetSampleRate, &rate, 4, nullptr, 0).status; }
NTSTATUS AsioClient::SetIoFormat(ULONG format) { return Control(asio::kSetIoFormat, &format, 4, nullptr, 0).status; }

NTSTATUS AsioClient::GetBufferSize(ULONG* minimum, ULONG* maximum, ULONG* preferred, ULONG* granularity) {
  ULONG record[4] = {};
  auto r = Control(asio::kGetBufferSize, nullptr, 0, record, sizeof(record));
  if (NT_SUCCESS(r.status)) {
    *minimum = record[0];
    *maximum = record[1];
    *preferred = record[2];
    *granularity = record[3];
  }
  return r.status;
}

// The event is created once and passed again on later calls; Close releases it.
NTSTATUS AsioClient::SetNotifyEvent() {
  if (!notify_) notify_ = process_.CreateEvent(false, false);
  auto bytes = HandleBytes(notify_);
  return Control(asio::kSetNotifyEvent, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr, 0).status;
}

// ---- Buffers and streaming ------------------------------------------------------------------

NTSTATUS AsioClient::CreateBuffers(const std::vector<Channel>& channels, ULONG frames) {
  // The engine count sizes the answer, which has room for one block address per engine.
  ULONG engines = 0;
  NTSTATUS status = GetChannels(&engines, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Word 0 stays zero, then come the channel count, the frames and a pair of direction and number
  // per channel. Two channels make 7 words, or 28 bytes.
  std::vector<ULONG> record(3 + 2 * channels.size());
  record[1] = static_cast<ULONG>(channels.size());
  record[2] = frames;
  for (size_t i = 0; i < channels.size(); ++i) {
    record[3 + 2 * i] = channels[i].input ? 1 : 0;
    record[4 + 2 * i] = channels[i].number;
  }
  const ULONG width = is32bit() ? 4 : 8;
  std::vector<UCHAR> addresses(engines * width);
  const ULONG inBytes = static_cast<ULONG>(record.size() * 4);
  // In and out share one buffer, as the user-mode driver passes them.
  std::vector<UCHAR> buffer(std::max<size_t>(inBytes, addresses.size()));
  // The shared buffer has the larger of the two sizes. Two channels and one engine in a 64-bit
  // process need 28 bytes in and 8 out, so it holds 28.
  std::memcpy(buffer.data(), record.data(), inBytes);
  auto r = Control(asio::kCreateBuffers, buffer.data(), inBytes, buffer.data(), static_cast<ULONG>(addresses.size()));
  if (!NT_SUCCESS(r.status)) return r.status;
  blocks_.clear();
  // The returned length, not the engine count, says how many addresses are valid.
  for (ULONG i = 0; i < r.information / width; ++i) {
    Block block;
    if (width == 4) {
      ULONG narrow = 0;
      std::memcpy(&narrow, buffer.data() + 4 * i, 4);
      block.address = narrow;
    } else {
      ULONG64 wide = 0;
      std::memcpy(&wide, buffer.data() + 8 * i, 8);
      block.address = static_cast<ULONG_PTR>(wide);
    }
    blocks_.push_back(block);
  }
  bufferFrames_ = frames;
  // The headers are read once the list is complete, because ReadHeader looks its block up by
  // index.
  for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i].header = ReadHeader(i);
  return r.status;
}

NTSTATUS AsioClient::DisposeBuffers() {
  auto r = Control(asio::kDisposeBuffers, nullptr, 0, nullptr, 0);
  if (NT_SUCCESS(r.status)) blocks_.clear();
  return r.status;
}

asio::BlockHeader AsioClient::ReadHeader(size_t i) {
  asio::BlockHeader header{};
  process_.Read(blocks_.at(i).address, &header, sizeof(header));
  return header;
}

// Takes the present ring position and completion count as the new baseline, so that movement from
// before a start is not counted as data. The header is read again because the start position and
// pre-roll are used from this copy.
void AsioClient::ResetStreams() {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block& block = blocks_[i];
    block.header = ReadHeader(i);
    block.consumed = 0;
    block.written = 0;
    block.lastRing = block.header.ringPosition;
    block.lastCompletions = block.header.completions;
  }
}

// The running flag and the baseline must be set before the first Service: without the flag it
// returns at once, and with it the render rings are filled straight away.
NTSTATUS AsioClient::Start() {
  if (!switch_) switch_ = process_.CreateEvent(false, false);
  auto bytes = HandleBytes(switch_);
  auto r = Control(asio::kStart, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr, 0);
  if (NT_SUCCESS(r.status)) {
    running_ = true;
    ResetStreams();
    Service();
  }
  return r.status;
}

NTSTATUS AsioClient::Stop() {
  auto r = Control(asio::kStop, nullptr, 0, nullptr, 0);
  if (NT_SUCCESS(r.status)) running_ = false;
  return r.status;
}

// Unlike Stop, this clears the flag before the request is sent, so Service leaves the rings alone
// while the stop is pending.
std::shared_ptr<io::PendingIo> AsioClient::StopAsync() {
  running_ = false;
  return process_.DeviceIoControlAsync(handle_, asio::kStop, nullptr, 0, nullptr, 0);
}

// Has to run at least once per lap of a ring, since only the position modulo the ring size is
// seen.
void AsioClient::Service() {
  if (!running_) return;
  if (switch_ && process_.ReadEvent(switch_) > 0) {
    process_.ResetEvent(switch_);
    ++switches_;
  }
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block& block = blocks_[i];
    const asio::BlockHeader now = ReadHeader(i);
    // A completion count that went down means the counters began anew. All blocks are rebased and
    // the pass is repeated from the first one.
    if (now.completions < block.lastCompletions) {
      ResetStreams();
      return Service();
    }
    block.lastCompletions = now.completions;
    const ULONG size = block.header.dataSize;
    if (!block.header.active || size == 0 || now.ringPosition >= size) continue;
    // Distance travelled across the wrap: with a ring of 4800 bytes, a last position of 4600 and a
    // present one of 200, it is 400.
    const ULONG moved = (now.ringPosition + size - block.lastRing) % size;
    const ULONG channels = block.header.channels;
    const ULONG frameBytes = channels * sampleBytes_;
    if (block.header.direction == 1) {
      // Capture: everything between the last read and the ring position.
      ULONG position = block.lastRing;
      ULONG left = moved;
      while (left) {
        // A move across the ring's end takes two runs: in the example above, 200 bytes from 4600
        // and then 200 from 0.
        const ULONG run = std::min(left, size - position);
        std::vector<UCHAR> data(run);
        process_.Read(block.address + sizeof(asio::BlockHeader) + position, data.data(), run);
        if (sink_ && frameBytes) sink_(data.data(), run / frameBytes, channels, sampleBytes_);
        captured_ += frameBytes ? run / frameBytes : 0;
        left -= run;
        position = (position + run) % size;
      }
      block.consumed += moved;
    } else {
      // Render: from the start position on, stay one buffer (and the pre-roll the
      // start queued before the ring) ahead of the ring position. Without a source
      // the ring is left as it is.
      block.consumed += moved;
      if (!source_) {
        block.lastRing = now.ringPosition;
        continue;
      }
      const ULONGLONG ahead = ULONGLONG(bufferFrames_) * frameBytes + block.header.preRoll;
      // Capped one frame short of the ring, so that a full ring cannot be mistaken for an empty
      // one. With a 4800-byte ring and 8-byte frames, the lead is at most 4792 bytes.
      const ULONGLONG limit = std::min<ULONGLONG>(ahead, size - frameBytes);
      while (frameBytes && block.written < block.consumed + limit) {
        // written and consumed both count from the start position, so that offset is added before
        // wrapping into the ring.
        const ULONG position = static_cast<ULONG>((block.header.startPosition + block.written) % size);
        ULONG run = std::min<ULONG>(size - position, static_cast<ULONG>(block.consumed + limit - block.written));
        // Only whole frames are written: 20 bytes of room with 8-byte frames gives 16, and the
        // remaining 4 wait for a later call.
        run -= run % frameBytes;
        if (!run) break;
        std::vector<UCHAR> data(run);
        if (source_) source_(data.data(), run / frameBytes, channels, sampleBytes_);
        process_.Write(block.address + sizeof(asio::BlockHeader) + position, data.data(), run);
        block.written += run;
        rendered_ += run / frameBytes;
      }
    }
    block.lastRing = now.ringPosition;
  }
}

}  // namespace hostos
