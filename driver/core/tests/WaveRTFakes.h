// Test doubles of the WaveRT miniport and stream tests: a hardware abstraction with
// an engine list, a stream engine whose USB stream side is scripted and logged, a
// port stream that can refuse its pages or its mapping, a WaveRT port, and format
// builders.
#pragma once

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <portcls.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioHal.h"
#include "IUsbStream.h"
#include "KernelAlloc.h"
#include "StreamEngine.h"
#include "UnitTestSupport.h"

namespace wavert_test {

using Log = std::vector<std::string>;

// Builds a PCM format unless another subformat is given. A validBits of 0 means the whole
// container is valid; 24 valid bits in 32 need bits 32 and validBits 24.
inline WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM,
                                       WORD validBits = 0) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  // Bytes per frame over all channels: 2 channels of 24 bits give 6, and at 48000 Hz the next line
  // yields 288000 bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  // Size of what follows the plain WAVEFORMATEX: 2 bytes of valid bits, 4 of channel mask and 16
  // of GUID.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = validBits ? validBits : bits;
  // Sets the lowest bits, one per channel, so the mask agrees with nChannels: 1 channel gives 0x1,
  // 6 give 0x3F.
  f.dwChannelMask = channels == 2 ? 3u : (1u << channels) - 1;
  f.SubFormat = sub;
  return f;
}

// {00000D8C-0000-0010-8000-00AA00389B71}
constexpr GUID kVendorRaw = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A pin-creation format: KSDATAFORMAT and WAVEFORMATEXTENSIBLE, room for an
// attribute list behind it.
struct PinFormat {
  // Aligned to 8 because KSDATAFORMAT contains a 64-bit member and the bytes are accessed through
  // a cast. Starting from zero leaves unset header fields and the room behind the format at zero.
  alignas(8) unsigned char bytes[512] = {};
  // Points into this object, so it must be taken from the final copy and not used after that copy
  // is gone.
  PKSDATAFORMAT Header() { return reinterpret_cast<PKSDATAFORMAT>(bytes); }
};
inline PinFormat MakePinFormat(const WAVEFORMATEXTENSIBLE& wave) {
  PinFormat f;
  auto* h = reinterpret_cast<PKSDATAFORMAT_WAVEFORMATEXTENSIBLE>(f.bytes);
  // Counts the two format structures, not the 512-byte buffer.
  h->DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
  h->DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  // The subformat stands in the header and again in the wave format; both come from the same
  // source so they cannot disagree.
  h->DataFormat.SubFormat = wave.SubFormat;
  h->DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  h->DataFormat.SampleSize = wave.Format.nBlockAlign;
  h->WaveFormatExt = wave;
  return f;
}

// A hardware abstraction that only lists engines and answers a capability record.
class TestHal : public CAudioHal {
 public:
  // Gives the base class empty unit and engine lists, which a test can fill.
  explicit TestHal(PUNKNOWN outer) : CAudioHal(outer) {
    m_UnitList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
    m_EngineList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
  }
  void SetCaps(const HAL_CAPS& caps) { m_Caps = caps; }
};

// A stream engine with real formats, units and name (CStreamEngine) whose USB
// stream side is a script: every call is logged, each answers a status the test
// sets, and an open client cannot be unregistered, as in the real engine.
class ScriptedEngine : public IUsbStream, public IUsbStreamDrm, public CStreamEngine {
 public:
  // Declares the IUnknown methods, which forward to the outer object, and
  // NonDelegatingQueryInterface, which is defined below the class.
  DECLARE_STD_UNKNOWN();
  ScriptedEngine(PUNKNOWN outer, ULONG id) : CStreamEngine(outer, id) {}
  // Releases the record of a client that was not unregistered, for instance because it was still
  // open.
  ~ScriptedEngine() override {
    if (record_) ExFreePoolWithTag(record_, unit_test::kTestObjectTag);
  }

  Log log;
  // The four statuses script the matching calls. They are read at the time of the call, so a test
  // may change them between two calls.
  NTSTATUS registerStatus = STATUS_SUCCESS;
  NTSTATUS openStatus = STATUS_SUCCESS;
  NTSTATUS startStatus = STATUS_SUCCESS;
  NTSTATUS drmStatus = STATUS_SUCCESS;
  // When false, a query for IID_IUsbStream is passed to the base class instead of being answered
  // here.
  bool answerUsbStream = true;
  // Frame number that a successful OpenClient hands back.
  ULONG startFrameAnswer = 100;
  ULONG lastStartFrame = 0;
  ULONG lastUrbsInFlight = 0;
  ULONG lastFramesPerUrb = 0;
  ULONG lastContentId = 0;

  bool Registered() const { return record_ != nullptr; }
  bool Opened() const { return opened_; }
  // The pointer becomes invalid once UnregisterClient succeeds or the engine is destroyed.
  PUSB_STREAM_CLIENT Record() const { return record_; }

  // Sends a notification record to the registered client, as the engine does.
  void Notify(ULONG reason, ULONG value0, PVOID data = nullptr, ULONG bytes = 0, PUSB_STREAM_CLIENT running = nullptr) {
    // Needs a registered client: the callback is null before registration and again after
    // unregistration.
    ASSERT_NE(callback_, nullptr);
    USB_STREAM_NOTIFICATION n{};
    // Passing running puts a different record in Client than the registered one; the callback and
    // its context stay those of the registration.
    n.Client = running ? running : record_;
    n.Reason = reason;
    // With a data pointer, value0 is ignored.
    if (data) {
      n.Data = data;
    } else {
      n.Values.Value0 = value0;
    }
    n.Bytes = bytes;
    // A geometry notification arrives at PASSIVE_LEVEL and the other reasons at DISPATCH_LEVEL,
    // where the callback must neither wait nor touch pageable memory.
    km::test::AtIrql(reason == USB_STREAM_REASON_CLIENT_GEOMETRY ? PASSIVE_LEVEL : DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      // The notification lives on this stack frame, so the callback has to copy what it wants to
      // keep.
      callback_(context_, &n, nullptr);
    });
  }

  // IUsbStream
  STDMETHODIMP_(NTSTATUS)
  RegisterClient(ULONG Kind, PWAVEFORMATEX Format, ULONG FramesPerUrb, ULONG UrbsInFlight, PCALLBACK_FUNCTION Callback,
                 PVOID Context, PUSB_STREAM_CLIENT* Record) override {
    // Logged before the scripted status is looked at, so refused registrations show up too. Kind 1
    // with 10 frames and 4 URBs reads "register 1 10 4".
    log.push_back("register " + std::to_string(Kind) + " " + std::to_string(FramesPerUrb) + " " +
                  std::to_string(UrbsInFlight));
    if (!NT_SUCCESS(registerStatus)) return registerStatus;
    // Holds one client at a time; registering again without unregistering first fails the test.
    EXPECT_EQ(record_, nullptr);
    record_ = static_cast<PUSB_STREAM_CLIENT>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(USB_STREAM_CLIENT), unit_test::kTestObjectTag));
    std::memset(record_, 0, sizeof(*record_));
    record_->Kind = Kind;
    record_->Registration = record_;
    record_->FramesPerUrb = FramesPerUrb;
    record_->UrbsInFlight = UrbsInFlight;
    // Copies the 18 bytes of WAVEFORMATEX, and the 22 bytes behind it only when cbSize says they
    // exist, 40 in total. Copying 40 for a plain format would read past the caller's structure.
    std::memcpy(&record_->Format, Format, sizeof(WAVEFORMATEX) + (Format->cbSize >= 22 ? 22 : 0));
    lastUrbsInFlight = UrbsInFlight;
    lastFramesPerUrb = FramesPerUrb;
    callback_ = Callback;
    context_ = Context;
    *Record = record_;
    return STATUS_SUCCESS;
  }
  // Succeeds only for the current record while it is closed. A refusal frees nothing, so the
  // caller can close the client and try again.
  STDMETHODIMP_(NTSTATUS) UnregisterClient(PVOID Handle) override {
    log.push_back("unregister");
    if (!record_ || Handle != record_) return STATUS_INVALID_PARAMETER;
    if (opened_) return STATUS_DEVICE_BUSY;  // an open client cannot go
    ExFreePoolWithTag(record_, unit_test::kTestObjectTag);
    record_ = nullptr;
    // A null callback makes a later Notify fail the test instead of calling into a stream that has
    // left.
    callback_ = nullptr;
    return STATUS_SUCCESS;
  }
  // The requested frame is recorded even when the start is scripted to fail, but Started is set
  // only on success.
  STDMETHODIMP_(NTSTATUS) StartClient(PVOID, ULONG StartFrame, PULONG, PSTREAMCLIENT) override {
    log.push_back("start " + std::to_string(StartFrame));
    lastStartFrame = StartFrame;
    if (NT_SUCCESS(startStatus) && record_) record_->Started = 1;
    return startStatus;
  }
  STDMETHODIMP_(NTSTATUS) StopClient(PVOID, PSTREAMCLIENT) override {
    log.push_back("stop");
    if (record_) record_->Started = 0;
    return STATUS_SUCCESS;
  }
  // A scripted failure returns before the client counts as open and leaves FrameNumber unwritten.
  STDMETHODIMP_(NTSTATUS) OpenClient(PVOID, PULONG, PULONG FrameNumber) override {
    log.push_back("open");
    if (!NT_SUCCESS(openStatus)) return openStatus;
    opened_ = true;
    *FrameNumber = startFrameAnswer;
    return STATUS_SUCCESS;
  }
  // Allows UnregisterClient to succeed again, so teardown has to close before it unregisters.
  STDMETHODIMP_(NTSTATUS) CloseClient(PVOID) override {
    log.push_back("close");
    opened_ = false;
    return STATUS_SUCCESS;
  }
  // From here to Stop the calls do nothing and are not logged, so a test cannot tell from the log
  // whether they were made.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR, PUSB_STREAM_CLIENT) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) FreeTransferContexts() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) AbortDataPipe() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Recover() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SelectZeroBandwidth() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Restart() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SendStartUrb() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT, PIRP, PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(void) CyclicControlThread() override {}
  STDMETHODIMP_(NTSTATUS) Open(PUSB_STREAM_CLIENT, PULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Close() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Start(ULONG, BOOLEAN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOLEAN) IsAlternateSettingValid(UCHAR, ULONG) override { return TRUE; }
  STDMETHODIMP_(NTSTATUS) DeliverCapturedData(PUSB_STREAM_TRANSFER) override { return STATUS_NOT_IMPLEMENTED; }
  // IUsbStreamDrm
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG ContentId, PVOID) override {
    lastContentId = ContentId;
    return drmStatus;
  }

 private:
  // Owned by the engine and also the handle that UnregisterClient compares; null means that no
  // client is registered.
  PUSB_STREAM_CLIENT record_ = nullptr;
  bool opened_ = false;
  PCALLBACK_FUNCTION callback_ = nullptr;
  PVOID context_ = nullptr;
};

// Answers the two USB stream interfaces here and leaves the rest, IUnknown included, to
// CStreamEngine. The casts pick the right base subobject, as a plain this pointer would carry the
// wrong method table.
inline NTSTATUS ScriptedEngine::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (answerUsbStream && IsEqualGUID(iid, IID_IUsbStream)) {
    *object = PVOID(static_cast<PUSBSTREAM>(this));
  } else if (IsEqualGUID(iid, IID_IUsbStreamDrm)) {
    *object = PVOID(static_cast<PUSBSTREAMDRM>(this));
  } else {
    return CStreamEngine::NonDelegatingQueryInterface(iid, object);
  }
  // Reached only for pointers set in this function; the base class path has already returned with
  // its own result.
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// The page allocator of a WaveRT pin; either step can be made to fail.
class FakePortStream : public IPortWaveRTStream, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakePortStream(PUNKNOWN outer) : CUnknown(outer) {}
  bool failPages = false;
  bool failMap = false;
  // Counts outstanding MDLs, not single pages. Like liveMaps, it is back at 0 once the stream
  // under test has released what it took.
  int livePages = 0;
  int liveMaps = 0;
  // Noted before a refusal, so the size can be checked when the allocation is made to fail.
  SIZE_T lastRequest = 0;

  STDMETHODIMP_(PMDL) AllocatePagesForMdl(PHYSICAL_ADDRESS High, SIZE_T Bytes) override {
    lastRequest = Bytes;
    if (failPages || !Bytes) return nullptr;
    // A low limit and a skip of 0 leave High as the sole restriction on where the pages lie.
    PHYSICAL_ADDRESS low{}, skip{};
    PMDL mdl = MmAllocatePagesForMdl(low, High, skip, Bytes);
    if (mdl) ++livePages;
    return mdl;
  }
  STDMETHODIMP_(PMDL) AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T) override {
    return nullptr;
  }
  STDMETHODIMP_(PVOID) MapAllocatedPages(PMDL Mdl, MEMORY_CACHING_TYPE Cache) override {
    if (failMap || !Mdl) return nullptr;
    // FALSE asks for a null return instead of a bug check when the mapping fails.
    PVOID p = MmMapLockedPagesSpecifyCache(Mdl, KernelMode, Cache, nullptr, FALSE, NormalPagePriority);
    if (p) ++liveMaps;
    return p;
  }
  STDMETHODIMP_(VOID) UnmapAllocatedPages(PVOID Base, PMDL Mdl) override {
    if (Base && Mdl) {
      MmUnmapLockedPages(Base, Mdl);
      --liveMaps;
    }
  }
  // MmFreePagesFromMdl gives back the pages but not the MDL itself, which needs its own
  // ExFreePool. The mapping must be removed before this.
  STDMETHODIMP_(VOID) FreePagesFromMdl(PMDL Mdl) override {
    if (!Mdl) return;
    MmFreePagesFromMdl(Mdl);
    ExFreePool(Mdl);
    --livePages;
  }
  STDMETHODIMP_(ULONG) GetPhysicalPagesCount(PMDL) override { return 0; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) GetPhysicalPageAddress(PMDL, ULONG) override { return PHYSICAL_ADDRESS{}; }
};

// On failure the output pointer is cleared, so a caller does not see a stale interface.
inline NTSTATUS FakePortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPortWaveRTStream)) {
    *object = PVOID(static_cast<PPORTWAVERTSTREAM>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// A WaveRT port that only counts its references.
class FakePort : public IPortWaveRT, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakePort(PUNKNOWN outer) : CUnknown(outer) {}
  // Succeeds without keeping its arguments, so no reference is taken on the miniport or the
  // adapter.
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

inline NTSTATUS FakePort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // IPort is a base of IPortWaveRT, so one pointer serves all three identifiers.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortWaveRT)) {
    *object = PVOID(static_cast<PPORTWAVERT>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

}  // namespace wavert_test
