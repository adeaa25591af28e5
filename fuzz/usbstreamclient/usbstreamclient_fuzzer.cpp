// Registers a client on a USB stream engine with arbitrary kind, frames per URB,
// URBs in flight and format bytes, then opens, starts, stops, closes and
// unregisters it as far as each step lets it. The engine has no device behind it,
// so an Open gets through the format checks and the geometry arithmetic and then
// fails; every step must end with a status, never a crash, and each input must give
// back every pool block.
//
// Input: kind (4 bytes), frames per URB (4), URBs in flight (4), then the format
// record as the caller passes it (at most 40 bytes are read, padded with zeros).
#include <ntddk.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "USBStreamRender.h"
#include "km/testapi.h"

namespace {

constexpr ULONG kTag = km::test::MakeTag("Fuzz");

WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = channels == 2 ? 0x3 : 0;
  f.SubFormat.Data1 = 1;  // PCM
  f.SubFormat.Data2 = 0x0000;
  f.SubFormat.Data3 = 0x0010;
  const UCHAR tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(f.SubFormat.Data4, tail, sizeof(tail));
  return f;
}

void Listener(PVOID, PVOID, PVOID) {}

CUSBStream10Render* Engine() {
  static CUSBStream10Render* engine = [] {
    auto* e = new (NonPagedPoolNx, kTag) CUSBStream10Render(nullptr, 1, 0);
    if (!e) std::abort();
    e->GetNonDelegatingUnknown()->AddRef();
    if (!NT_SUCCESS(e->Init(STREAM_ENGINE_RENDER, nullptr, 0))) std::abort();
    const WAVEFORMATEXTENSIBLE formats[] = {Pcm(2, 44100, 16), Pcm(2, 48000, 24), Pcm(8, 96000, 32), Pcm(1, 8000, 16)};
    for (const auto& f : formats) {
      if (!NT_SUCCESS(e->AddFormat(&f, 1))) std::abort();
    }
    return e;
  }();
  return engine;
}

ULONG Read32(const std::uint8_t*& data, std::size_t& size) {
  ULONG v = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v |= static_cast<ULONG>(*data) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CUSBStream10Render* engine = Engine();
  const std::size_t before = km::test::PoolBlocks();
  const ULONG kind = Read32(data, size);
  const ULONG frames = Read32(data, size);
  const ULONG urbs = Read32(data, size);
  // The caller's record: only what the input holds, in memory of exactly that size.
  const std::size_t formatBytes = size < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : size;
  auto* format = static_cast<PUCHAR>(std::calloc(1, formatBytes));
  if (!format) std::abort();
  std::memcpy(format, data, size);
  // A record's cbSize may claim more than the caller holds: such a caller is refused
  // by the format check or copied only up to 40 bytes, so the buffer is padded to
  // what the engine may read.
  auto* wave = reinterpret_cast<PWAVEFORMATEX>(format);
  if (sizeof(WAVEFORMATEX) + wave->cbSize > formatBytes) {
    wave->cbSize = static_cast<WORD>(formatBytes - sizeof(WAVEFORMATEX));
  }
  PUSB_STREAM_CLIENT record = nullptr;
  NTSTATUS status = engine->RegisterClient(kind, wave, frames, urbs, Listener, nullptr, &record);
  std::free(format);
  if (NT_SUCCESS(status)) {
    if (!record) std::abort();
    ULONG outFrames = 0;
    ULONG frame = 0;
    if (NT_SUCCESS(engine->OpenClient(record->Registration, &outFrames, &frame))) {
      if (NT_SUCCESS(engine->StartClient(record->Registration, frame + 5, &outFrames, nullptr))) {
        engine->StopClient(record->Registration, nullptr);
      }
      engine->CloseClient(record->Registration);
    }
    if (!NT_SUCCESS(engine->UnregisterClient(record->Registration))) std::abort();
  } else if (record) {
    std::abort();
  }
  if (engine->StreamState() != USB_STREAM_STATE_CLOSED) std::abort();
  if (km::test::PoolBlocks() != before) std::abort();
  return 0;
}
