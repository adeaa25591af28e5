// The user-mode ASIO driver of the test bench: a process (64-bit or 32-bit) that
// opens the driver's ASIO interface ("\KVASIOPrivateInterface") and drives it with
// the private device-control codes as a user-mode ASIO driver would: it asks for the
// name, channels, formats, latencies, rates and buffer sizes, sets the sample type,
// rate and latency, creates the shared blocks, starts with a buffer-switch event,
// keeps the render blocks fed and the capture blocks drained, and stops.
//
// The client knows the protocol only as a user-mode program does: its codes, record
// layouts and handle widths are written out here, not taken from the driver.
//
// Streaming: the driver's blocks are 40 ms rings mapped into the process. After each
// step of the virtual clock the test calls Service(): for a render block the client
// writes from the start position on, ahead of the ring position the header shows (the
// pre-roll is what the start queued before the ring's data), for a capture block it
// reads up to the ring position. A completion
// count that went back means the driver restarted the blocks (after a power change):
// the client starts over from the new start position.
#pragma once

#include <ntddk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "km/io_test.h"

namespace hostos {

// {54652F46-2EB3-411A-9B60-BB35D5FE8215}
inline constexpr GUID kAsioInterfaceClass = {0x54652F46, 0x2EB3, 0x411A, {0x9B, 0x60, 0xBB, 0x35, 0xD5, 0xFE, 0x82, 0x15}};

namespace asio {
constexpr ULONG Code(ULONG function, ULONG access) { return (0x1Du << 16) | (access << 14) | (function << 2); }
constexpr ULONG kRead = 1, kWrite = 2, kBoth = 3;
constexpr ULONG kGetDriverName = Code(0x800, kRead);
constexpr ULONG kGetChannels = Code(0x801, kRead);
constexpr ULONG kGetChannelInfo = Code(0x802, kBoth);
constexpr ULONG kGetFormatMask = Code(0x803, kRead);
constexpr ULONG kGetLatencyTable = Code(0x804, kRead);
constexpr ULONG kSetNotifyEvent = Code(0x805, kWrite);
constexpr ULONG kGetInUse = Code(0x806, kRead);
constexpr ULONG kSetSampleType = Code(0x807, kWrite);
constexpr ULONG kSetLatencyIndex = Code(0x808, kWrite);
constexpr ULONG kGetLatencies = Code(0x809, kRead);
constexpr ULONG kGetSampleRate = Code(0x80A, kRead);
constexpr ULONG kCanSampleRate = Code(0x80B, kWrite);
constexpr ULONG kSetSampleRate = Code(0x80C, kWrite);
constexpr ULONG kGetBufferSize = Code(0x80D, kRead);
constexpr ULONG kCreateBuffers = Code(0x80E, kBoth);
constexpr ULONG kDisposeBuffers = Code(0x80F, kWrite);
constexpr ULONG kStart = Code(0x810, kWrite);
constexpr ULONG kStop = Code(0x811, kWrite);
constexpr ULONG kReleaseNotifyEvent = Code(0x813, kWrite);
constexpr ULONG kCanDoIoFormat = Code(0x814, kWrite);
constexpr ULONG kSetIoFormat = Code(0x815, kWrite);
constexpr ULONG kGetIoFormat = Code(0x816, kRead);
constexpr ULONG kSetIdleState = 0x00223C04;
static_assert(kGetChannelInfo == 0x001DE008 && kSetNotifyEvent == 0x001DA014 && kGetIoFormat == 0x001D6058);

// The 40-byte header of a shared block.
struct BlockHeader {
  ULONG active, direction, channels, firstChannel, dataSize, ringPosition, startPosition, preRoll, switchSource,
      completions;
};
static_assert(sizeof(BlockHeader) == 40);

struct ChannelInfo {
  ULONG channel, isInput, isActive, group, type;
  char name[32];
};
static_assert(sizeof(ChannelInfo) == 52);
}  // namespace asio

class AsioClient {
 public:
  // Fills `frames` interleaved frames of `channels` channels of `sampleBytes` each.
  using Source = std::function<void(void* out, ULONG frames, ULONG channels, ULONG sampleBytes)>;
  using Sink = std::function<void(const void* in, ULONG frames, ULONG channels, ULONG sampleBytes)>;

  explicit AsioClient(km::io::test::Process& process) : process_(process) {}
  ~AsioClient();
  AsioClient(const AsioClient&) = delete;
  AsioClient& operator=(const AsioClient&) = delete;

  // The ASIO interface of a device, as the user-mode driver finds it.
  static std::u16string FindInterface(PDEVICE_OBJECT pdo);

  NTSTATUS Open(std::u16string_view userPath);
  void Close();  // stops and disposes first when it runs
  HANDLE handle() const { return handle_; }
  km::io::test::Process& process() { return process_; }
  bool is32bit() const { return process_.Is32Bit(); }

  // One request as it is, for the case tables.
  km::io::test::IoResult Control(ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen);
  // An event handle as the process passes it: 4 bytes from a 32-bit process, 8 otherwise.
  std::vector<UCHAR> HandleBytes(HANDLE event) const;

  // ---- Negotiation ----
  NTSTATUS GetDriverName(std::string* name);
  NTSTATUS GetChannels(ULONG* engines, ULONG* outputs, ULONG* inputs);
  NTSTATUS GetChannelInfo(ULONG channel, bool input, asio::ChannelInfo* info);
  NTSTATUS GetFormatMask(ULONG* current, std::vector<ULONG>* types);
  NTSTATUS GetLatencyTable(ULONG* index, std::vector<ULONG>* table);
  NTSTATUS SetSampleType(ULONG type);
  NTSTATUS SetLatencyIndex(ULONG index);
  NTSTATUS GetLatencies(ULONG* input, ULONG* output);
  NTSTATUS GetSampleRate(ULONG* rate);
  NTSTATUS CanSampleRate(ULONG rate);
  NTSTATUS SetSampleRate(ULONG rate);
  NTSTATUS GetBufferSize(ULONG* minimum, ULONG* maximum, ULONG* preferred, ULONG* granularity);
  NTSTATUS SetIoFormat(ULONG format);
  NTSTATUS SetNotifyEvent();
  HANDLE notifyEvent() const { return notify_; }

  // ---- Buffers and streaming ----
  struct Channel {
    bool input;
    ULONG number;
  };
  // Creates the blocks for the channels with a buffer of `frames` frames; the output
  // array has one address per ASIO engine (as GetChannels counted them).
  NTSTATUS CreateBuffers(const std::vector<Channel>& channels, ULONG frames);
  NTSTATUS DisposeBuffers();
  NTSTATUS Start();
  NTSTATUS Stop();
  // The stop without waiting, for a device that is not in D0.
  std::shared_ptr<km::io::test::PendingIo> StopAsync();

  void SetSource(Source source) { source_ = std::move(source); }
  void SetSink(Sink sink) { sink_ = std::move(sink); }
  // Moves data between the blocks and the source and sink; counts buffer switches.
  void Service();

  size_t blockCount() const { return blocks_.size(); }
  ULONG_PTR blockAddress(size_t i) const { return blocks_.at(i).address; }
  asio::BlockHeader ReadHeader(size_t i);
  ULONG sampleBytes() const { return sampleBytes_; }
  ULONG bufferFrames() const { return bufferFrames_; }
  HANDLE switchEvent() const { return switch_; }
  ULONGLONG switches() const { return switches_; }
  ULONGLONG framesRendered() const { return rendered_; }
  ULONGLONG framesCaptured() const { return captured_; }

 private:
  struct Block {
    ULONG_PTR address = 0;
    asio::BlockHeader header{};
    ULONGLONG consumed = 0;  // render: bytes the ring position passed; capture: bytes read
    ULONGLONG written = 0;   // render: bytes written past the start position
    ULONG lastRing = 0;
    ULONG lastCompletions = 0;
  };
  void ResetStreams();

  km::io::test::Process& process_;
  HANDLE handle_ = nullptr;
  HANDLE notify_ = nullptr;
  HANDLE switch_ = nullptr;
  std::vector<Block> blocks_;
  ULONG sampleBytes_ = 2;
  ULONG bufferFrames_ = 0;
  bool running_ = false;
  ULONGLONG switches_ = 0;
  ULONGLONG rendered_ = 0;
  ULONGLONG captured_ = 0;
  Source source_;
  Sink sink_;
};

}  // namespace hostos
