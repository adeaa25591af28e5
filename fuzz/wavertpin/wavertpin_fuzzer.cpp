// Arbitrary caller buffers through the WaveRT miniport of an engine that lists a few
// PCM and float formats: pin-creation formats (with or without an attribute list)
// through NewStream and then SetFormat on the stream made, and client data ranges
// through DataRangeIntersection with every output length class. Buffers are laid out
// as port-class hands them on (a format no longer than the request, an attribute
// list whose stated size lies inside it), in blocks of exactly their length so that
// the sanitizer sees any read past them. Nothing may crash, and the pool is back
// where it was after each input.
//
// Input: byte 0 picks the operation (even: pin format, odd: data range), byte 1 the
// output length class of the intersection, the rest is the caller's buffer.
#include <ntddk.h>
#include <portcls.h>

#include <km/testapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioHal.h"
#include "KernelAlloc.h"
#include "MiniWaveRTStream.h"
#include "MiniportWaveRT.h"
#include "StreamEngine.h"

namespace {

class Hal : public CAudioHal {
 public:
  explicit Hal(PUNKNOWN outer) : CAudioHal(outer) {
    m_UnitList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
    m_EngineList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
  }
};

class PortStream : public IPortWaveRTStream, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit PortStream(PUNKNOWN outer) : CUnknown(outer) {}
  STDMETHODIMP_(PMDL) AllocatePagesForMdl(PHYSICAL_ADDRESS, SIZE_T) override { return nullptr; }
  STDMETHODIMP_(PMDL) AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T) override {
    return nullptr;
  }
  STDMETHODIMP_(PVOID) MapAllocatedPages(PMDL, MEMORY_CACHING_TYPE) override { return nullptr; }
  STDMETHODIMP_(VOID) UnmapAllocatedPages(PVOID, PMDL) override {}
  STDMETHODIMP_(VOID) FreePagesFromMdl(PMDL) override {}
  STDMETHODIMP_(ULONG) GetPhysicalPagesCount(PMDL) override { return 0; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) GetPhysicalPageAddress(PMDL, ULONG) override { return PHYSICAL_ADDRESS{}; }
};
NTSTATUS PortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPortWaveRTStream)) {
    *object = PVOID(static_cast<PPORTWAVERTSTREAM>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

class Port : public IPortWaveRT, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit Port(PUNKNOWN outer) : CUnknown(outer) {}
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override {
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS)
  NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
};
NTSTATUS Port::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPortWaveRT)) {
    *object = PVOID(static_cast<PPORTWAVERT>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, const GUID& sub) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = channels == 2 ? 3u : 4u;
  f.SubFormat = sub;
  return f;
}

template <class T>
T* Make() {
  T* object = new (NonPagedPoolNx, 'zzuF') T(nullptr);
  if (!object) std::abort();
  object->GetNonDelegatingUnknown()->AddRef();
  return object;
}

struct Setup {
  Hal* hal = nullptr;
  Port* port = nullptr;
  PortStream* portStream = nullptr;
  PMINIPORTWAVERT miniport = nullptr;
  PKSDATARANGE myRange = nullptr;

  Setup() {
    if (!km::test::Booted()) km::test::Boot();
    hal = Make<Hal>();
    port = Make<Port>();
    portStream = Make<PortStream>();
    auto* engine = new (NonPagedPoolNx, 'zzuF') CStreamEngine(nullptr, 1);
    engine->GetNonDelegatingUnknown()->AddRef();
    if (!NT_SUCCESS(engine->Init(STREAM_ENGINE_RENDER, 10))) std::abort();
    const WAVEFORMATEXTENSIBLE formats[] = {
        Extensible(2, 44100, 16, KSDATAFORMAT_SUBTYPE_PCM), Extensible(2, 48000, 16, KSDATAFORMAT_SUBTYPE_PCM),
        Extensible(2, 96000, 24, KSDATAFORMAT_SUBTYPE_PCM), Extensible(1, 48000, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)};
    for (const auto& f : formats) engine->AddSupportFormat(&f);
    engine->SetName(u"SPKOut00");
    hal->AddStreamEngine(engine);
    engine->GetNonDelegatingUnknown()->Release();
    PUNKNOWN unknown = nullptr;
    if (!NT_SUCCESS(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, 0))) std::abort();
    unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport));
    unknown->Release();
    if (!NT_SUCCESS(miniport->Init(static_cast<PAUDIOHAL>(hal), nullptr, port))) std::abort();
    PPCFILTER_DESCRIPTOR description = nullptr;
    miniport->GetDescription(&description);
    myRange = description->Pins[0].KsPinDescriptor.DataRanges[0];
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup();  // lives for the whole run
  return *setup;
}

void PinFormat(Setup& s, const std::uint8_t* data, std::size_t size) {
  // Port-class passes a format at least a KSDATAFORMAT long whose stated size lies
  // inside the request, and an attribute list only when its header and stated size
  // lie inside it too.
  if (size < sizeof(KSDATAFORMAT)) return;
  KSDATAFORMAT header;
  std::memcpy(&header, data, sizeof(header));
  if (header.FormatSize < sizeof(KSDATAFORMAT) || header.FormatSize > size) return;
  if (header.Flags & KSDATAFORMAT_ATTRIBUTES) {
    const std::size_t at = (header.FormatSize + 7) & ~std::size_t{7};
    if (at + sizeof(KSMULTIPLE_ITEM) > size) return;
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, data + at, sizeof(list));
    if (list.Size < sizeof(KSMULTIPLE_ITEM) || at + list.Size > size) return;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(size));
  std::memcpy(block, data, size);
  PMINIPORTWAVERTSTREAM stream = nullptr;
  if (NT_SUCCESS(s.miniport->NewStream(&stream, s.portStream, 0, FALSE, reinterpret_cast<PKSDATAFORMAT>(block)))) {
    // The same bytes as a format change on the stream.
    std::memcpy(block, data, size);
    stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(block));
    KSAUDIO_POSITION position;
    stream->GetPosition(&position);
    stream->Release();
  }
  std::free(block);
}

void DataRange(Setup& s, std::uint8_t lengthClass, const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(KSDATARANGE)) return;
  KSDATARANGE header;
  std::memcpy(&header, data, sizeof(header));
  if (header.FormatSize < sizeof(KSDATARANGE) || header.FormatSize > size) return;
  auto* block = static_cast<std::uint8_t*>(std::malloc(header.FormatSize));
  std::memcpy(block, data, header.FormatSize);
  static const ULONG kLengths[] = {0, 1, 103, 104, 200};
  const ULONG length = kLengths[lengthClass % 5];
  std::vector<std::uint8_t> out(length ? length : 1);
  ULONG outLength = 0;
  s.miniport->DataRangeIntersection(0, reinterpret_cast<PKSDATARANGE>(block), s.myRange, length,
                                    length ? out.data() : nullptr, &outLength);
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  Setup& s = TheSetup();
  const std::size_t before = km::test::PoolBlocks();
  if (data[0] % 2 == 0) {
    PinFormat(s, data + 2, size - 2);
  } else {
    DataRange(s, data[1], data + 2, size - 2);
  }
  if (km::test::PoolBlocks() != before) std::abort();
  return 0;
}
