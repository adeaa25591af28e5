// The WaveRT side of the port: pin instances, their miniport streams, the cyclic
// buffer the audio engine shares with the stream, and IPortWaveRTStream.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace portcls::detail {
namespace {

// IPortWaveRTStream: the page allocator a WaveRT miniport stream uses for its buffer.
class PortWaveRTStream : public HeapObject, public CUnknown, public IPortWaveRTStream {
 public:
  PortWaveRTStream() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN();

  STDMETHODIMP_(PMDL) AllocatePagesForMdl(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) override {
    // The search covers physical addresses from zero up to HighAddress. MmAllocatePagesForMdl may
    // return an MDL for fewer bytes than asked, so callers must look at its byte count.
    PHYSICAL_ADDRESS low{}, skip{};
    return TotalBytes ? MmAllocatePagesForMdl(low, HighAddress, skip, TotalBytes) : nullptr;
  }
  STDMETHODIMP_(PMDL) AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                                     SIZE_T TotalBytes) override {
    PHYSICAL_ADDRESS skip{};
    return TotalBytes ? MmAllocatePagesForMdl(LowAddress, HighAddress, skip, TotalBytes) : nullptr;
  }
  // A mapping made here has to be undone with UnmapAllocatedPages before FreePagesFromMdl gives
  // the pages back.
  STDMETHODIMP_(PVOID) MapAllocatedPages(PMDL Mdl, MEMORY_CACHING_TYPE CacheType) override {
    if (!Mdl) return nullptr;
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, CacheType, nullptr, FALSE, NormalPagePriority);
  }
  STDMETHODIMP_(VOID) UnmapAllocatedPages(PVOID BaseAddress, PMDL Mdl) override {
    if (BaseAddress && Mdl) MmUnmapLockedPages(BaseAddress, Mdl);
  }
  STDMETHODIMP_(VOID) FreePagesFromMdl(PMDL Mdl) override {
    if (!Mdl) return;
    MmFreePagesFromMdl(Mdl);
    // MmFreePagesFromMdl returns the pages but not the MDL that describes them, so the MDL is
    // freed separately and afterwards.
    ExFreePool(Mdl);
  }
  STDMETHODIMP_(ULONG) GetPhysicalPagesCount(PMDL Mdl) override {
    // Counts the pages touched, not bytes divided by page size: with 4 KB pages, 4096 bytes
    // starting at page offset 0x800 span two pages.
    return Mdl ? ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(Mdl), MmGetMdlByteCount(Mdl)) : 0;
  }
  STDMETHODIMP_(PHYSICAL_ADDRESS) GetPhysicalPageAddress(PMDL Mdl, ULONG Index) override {
    PHYSICAL_ADDRESS a{};
    // The frame number is widened before the shift so that addresses above 4 GB keep their high
    // bits: with 4 KB pages, frame 0x123456 becomes 0x123456000. A null MDL or an index past the
    // last page gives address zero.
    if (Mdl && Index < GetPhysicalPagesCount(Mdl)) a.QuadPart = LONGLONG(MmGetMdlPfnArray(Mdl)[Index]) << PAGE_SHIFT;
    return a;
  }
};

NTSTATUS PortWaveRTStream::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (!out) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IPortWaveRTStream)) {
    *out = static_cast<IPortWaveRTStream*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Copies a fixed-size answer out and reports its size. The test is against STATUS_SUCCESS itself
// rather than NT_SUCCESS, so any other status from CheckValueSize, even a non-error one, returns
// before value is written.
template <class T>
NTSTATUS Answer(const T& v, void* value, ULONG* valueSize) {
  NTSTATUS s = CheckValueSize(sizeof(T), valueSize);
  if (s != STATUS_SUCCESS) return s;
  std::memcpy(value, &v, sizeof(T));
  *valueSize = sizeof(T);
  return STATUS_SUCCESS;
}

}  // namespace

// Hands back the non-delegating unknown with one reference, which the caller owns. The object
// starts at zero, so without the AddRef a later balanced QueryInterface and Release would destroy
// it.
NTSTATUS NewPortWaveRTStream(PUNKNOWN* out) {
  auto* s = new PortWaveRTStream();
  *out = s->GetNonDelegatingUnknown();
  (*out)->AddRef();
  return STATUS_SUCCESS;
}

// Checks the request, the instance limit and the format before anything is allocated, then builds
// the instance and asks the miniport for a stream. The instance enters instances_ and the count
// only at the end, so a failed create leaves no trace in the port's lists.
NTSTATUS Port::CreatePin(const KSPIN_CONNECT* connect, const KSDATAFORMAT* format, ULONG formatBytes,
                         PinInstance** out) {
  if (!connect || !format || !out) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  if (!initialized()) return STATUS_INVALID_DEVICE_STATE;
  const PCPIN_DESCRIPTOR* p = pin(connect->PinId);
  if (!p) return STATUS_INVALID_PARAMETER;
  // formatBytes is what was sent and FormatSize is what the format claims. The first test comes
  // first because FormatSize can be read only once a whole header is known to be there.
  if (formatBytes < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) ||
      format->FormatSize > formatBytes)
    return STATUS_INVALID_PARAMETER;
  if (format->Flags & KSDATAFORMAT_ATTRIBUTES) {
    // The attribute list follows the format at its next 8-byte boundary; the list's
    // header and the size it states must lie within the caller's bytes (64-bit sums:
    // the stated size is the caller's).
    const ULONGLONG listAt = (ULONGLONG(format->FormatSize) + 7u) & ~ULONGLONG(7);
    if (listAt + sizeof(KSMULTIPLE_ITEM) > formatBytes) return STATUS_INVALID_PARAMETER;
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, reinterpret_cast<const unsigned char*>(format) + listAt, sizeof(list));
    if (list.Size < sizeof(KSMULTIPLE_ITEM) || listAt + list.Size > formatBytes) return STATUS_INVALID_PARAMETER;
  }
  if (kind_ != Kind::WaveRT || !waveRt_) return STATUS_INVALID_DEVICE_REQUEST;  // only wave pins stream
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The stricter descriptor limit wins: with 4 per filter and 2 global, a third instance is
    // refused.
    ULONG limit = std::min(p->MaxFilterInstanceCount, p->MaxGlobalInstanceCount);
    if (instanceCounts_[connect->PinId] >= limit) return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The format must fall under one of the pin's ranges.
  bool fits = false;
  for (ULONG i = 0; i < p->KsPinDescriptor.DataRangesCount && !fits; ++i) {
    const KSDATARANGE* r = p->KsPinDescriptor.DataRanges[i];
    // A range flagged with KSDATARANGE_ATTRIBUTES is followed in the array by its attribute list.
    // That entry is not a data range, and reading GUIDs from it would compare unrelated bytes.
    if (i > 0 && (p->KsPinDescriptor.DataRanges[i - 1]->Flags & KSDATARANGE_ATTRIBUTES)) continue;
    // GUID_NULL is a wildcard on the range's side only: a format carrying GUID_NULL matches just a
    // range that has GUID_NULL there too. Channels, rates and sample sizes are not compared here.
    auto m = [](const GUID& a, const GUID& b) { return IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b); };
    fits = m(format->MajorFormat, r->MajorFormat) && m(format->SubFormat, r->SubFormat) &&
           m(format->Specifier, r->Specifier);
  }
  if (!fits) return STATUS_NO_MATCH;

  auto* inst = new PinInstance();
  inst->port = this;
  inst->pinId = connect->PinId;
  // Data flow is seen from the filter, so data going out of it towards the client is capture.
  inst->capture = p->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
  // The miniport sees the format as the client laid it out, attributes included.
  inst->format.assign(reinterpret_cast<const unsigned char*>(format),
                      reinterpret_cast<const unsigned char*>(format) + formatBytes);
  NTSTATUS status = NewPortWaveRTStream(&inst->portStream);
  PVOID ps = nullptr;
  if (NT_SUCCESS(status)) status = inst->portStream->QueryInterface(IID_IPortWaveRTStream, &ps);
  if (NT_SUCCESS(status)) {
    // The miniport gets a pointer into the instance's own copy of the format, which is why that
    // copy is filled before this call.
    status = waveRt_->NewStream(&inst->stream, static_cast<PPORTWAVERTSTREAM>(ps), connect->PinId, inst->capture,
                                reinterpret_cast<PKSDATAFORMAT>(inst->format.data()));
    // Drops only the reference taken by the QueryInterface above, whatever NewStream returned;
    // inst->portStream still holds its own.
    static_cast<PPORTWAVERTSTREAM>(ps)->Release();
    // A success without a stream is turned into a failure, because SetState and the property code
    // use stream without a null check.
    if (NT_SUCCESS(status) && !inst->stream) status = STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) {
    if (inst->portStream) inst->portStream->Release();
    delete inst;
    return status;
  }
  PVOID n = nullptr;
  // This interface is optional. If it is missing, notification stays null and the requests that
  // need it answer STATUS_NOT_SUPPORTED; if present, its reference is held until ClosePin.
  if (NT_SUCCESS(inst->stream->QueryInterface(IID_IMiniportWaveRTStreamNotification, &n)))
    inst->notification = static_cast<PMINIPORTWAVERTSTREAMNOTIFICATION>(n);
  std::lock_guard<std::mutex> lock(mu_);
  ++instanceCounts_[connect->PinId];
  instances_.push_back(inst);
  *out = inst;
  return STATUS_SUCCESS;
}

// Whoever removes the instance from the list does the teardown, so an instance no longer listed is
// left alone. The lock is dropped before the miniport is called.
void Port::ClosePin(PinInstance* instance) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find(instances_.begin(), instances_.end(), instance);
    if (it == instances_.end()) return;
    instances_.erase(it);
    --instanceCounts_[instance->pinId];
  }
  // Stopping, dropping events and freeing the buffer all call into the miniport, so they must come
  // before its interfaces are released. The port stream goes last, after the stream that was given
  // its allocator.
  instance->SetState(KSSTATE_STOP);
  instance->DropNotificationEvents();
  instance->FreeBuffer();
  if (instance->notification) instance->notification->Release();
  if (instance->stream) instance->stream->Release();
  if (instance->portStream) instance->portStream->Release();
  delete instance;
}

// Returns a copy of the list taken under the lock. The copy does not keep the instances alive:
// ClosePin can still delete one of them.
std::vector<PinInstance*> Port::pins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return instances_;
}

// From STOP to RUN the miniport is called with ACQUIRE, PAUSE and RUN in turn. The state field
// advances only after a step is accepted, so if RUN is refused the pin stays in PAUSE. A target
// equal to the current state makes no call.
NTSTATUS PinInstance::SetState(KSSTATE target) {
  // KS moves a pin one state at a time; the miniport sees every step.
  while (state != target) {
    KSSTATE next = KSSTATE(state < target ? state + 1 : state - 1);
    NTSTATUS s = stream->SetState(next);
    if (!NT_SUCCESS(s)) return s;
    state = next;
  }
  return STATUS_SUCCESS;
}

void PinInstance::DropNotificationEvents() {
  for (PKEVENT ev : notificationEvents) {
    // The stream is told to forget the event before the registration's reference goes, since that
    // reference may be what keeps the object alive.
    if (notification) notification->UnregisterNotificationEvent(ev);
    ObDereferenceObject(ev);
  }
  notificationEvents.clear();
}

// Does nothing when no buffer is held, so it can be called repeatedly. Clearing the fields at the
// end is also what lets a later buffer request past the one-buffer check.
void PinInstance::FreeBuffer() {
  if (!bufferMdl) return;
  // The view must go before the MDL behind it is freed. Only a mapping made for this pin is
  // undone; a shared system mapping belongs to the stream. A user-mode view has to be unmapped in
  // the process it was mapped into.
  if (clientView && ownView) MmUnmapLockedPages(clientView, bufferMdl);
  clientView = nullptr;
  ownView = false;
  // The buffer goes back through the interface that allocated it, which bufferWithNotification
  // records.
  if (bufferWithNotification && notification)
    notification->FreeBufferWithNotification(bufferMdl, bufferSize);
  else
    stream->FreeAudioBuffer(bufferMdl, bufferSize);
  bufferMdl = nullptr;
  bufferSize = 0;
  bufferWithNotification = false;
}

// Answers the properties the pin handles itself. When handled comes back false the returned status
// carries no answer, so callers must look at the flag first. For a set, valueSize holds the input
// length on entry and becomes zero because nothing is returned.
NTSTATUS PinInstance::Property(ULONG verb, const GUID& set, ULONG id, const void* request, ULONG requestSize,
                               void* value, ULONG* valueSize, KPROCESSOR_MODE mode, bool* handled) {
  *handled = true;
  if (IsEqualGUID(set, KSPROPSETID_Connection)) {
    if (id == KSPROPERTY_CONNECTION_STATE) {
      if (verb == KSPROPERTY_TYPE_GET) return Answer(state, value, valueSize);
      if (verb == KSPROPERTY_TYPE_SET) {
        if (*valueSize < sizeof(KSSTATE)) return STATUS_BUFFER_TOO_SMALL;
        KSSTATE target = *static_cast<const KSSTATE*>(value);
        if (target < KSSTATE_STOP || target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
        *valueSize = 0;
        return SetState(target);
      }
    }
    if (id == KSPROPERTY_CONNECTION_DATAFORMAT && verb == KSPROPERTY_TYPE_SET) {
      if (*valueSize < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
      auto* f = static_cast<KSDATAFORMAT*>(value);
      if (f->FormatSize > *valueSize || f->FormatSize < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
      NTSTATUS s = stream->SetFormat(f);
      // The stored format changes only after the miniport accepts the new one, so a refused set
      // leaves the later get answer as it was.
      if (NT_SUCCESS(s)) format.assign(static_cast<unsigned char*>(value), static_cast<unsigned char*>(value) + f->FormatSize);
      *valueSize = 0;
      return s;
    }
    if (id == KSPROPERTY_CONNECTION_DATAFORMAT && verb == KSPROPERTY_TYPE_GET) {
      // The size comes from the format's own FormatSize, not the vector's length, so an attribute
      // list stored behind it at pin creation is not returned.
      ULONG size = reinterpret_cast<const KSDATAFORMAT*>(format.data())->FormatSize;
      NTSTATUS s = CheckValueSize(size, valueSize);
      if (s != STATUS_SUCCESS) return s;
      std::memcpy(value, format.data(), size);
      *valueSize = size;
      return STATUS_SUCCESS;
    }
  }
  if (IsEqualGUID(set, KSPROPSETID_Audio) && id == KSPROPERTY_AUDIO_POSITION && verb == KSPROPERTY_TYPE_GET) {
    KSAUDIO_POSITION pos{};
    // The size is settled before the stream is asked, so a request without room for the answer
    // never reaches the miniport.
    NTSTATUS s = CheckValueSize(sizeof(pos), valueSize);
    if (s != STATUS_SUCCESS) return s;
    s = stream->GetPosition(&pos);
    if (!NT_SUCCESS(s)) return s;
    return Answer(pos, value, valueSize);
  }
  if (IsEqualGUID(set, KSPROPSETID_RtAudio) && verb == KSPROPERTY_TYPE_GET) {
    switch (id) {
      case KSPROPERTY_RTAUDIO_BUFFER:
      case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION: {
        bool notify = id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
        ULONG need = notify ? sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION) : sizeof(KSRTAUDIO_BUFFER_PROPERTY);
        if (requestSize < need) return STATUS_INVALID_PARAMETER;
        // Room for the answer is checked before allocating; otherwise a buffer could exist whose
        // address the client was never told.
        NTSTATUS s = CheckValueSize(sizeof(KSRTAUDIO_BUFFER), valueSize);
        if (s != STATUS_SUCCESS) return s;
        if (notify && !notification) return STATUS_NOT_SUPPORTED;
        if (bufferMdl) return STATUS_DEVICE_BUSY;  // one buffer per pin instance
        PMDL mdl = nullptr;
        ULONG actual = 0, offset = 0;
        MEMORY_CACHING_TYPE cache = MmCached;
        if (notify) {
          auto* r = static_cast<const KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION*>(request);
          s = notification->AllocateBufferWithNotification(r->NotificationCount, r->RequestedBufferSize, &mdl, &actual,
                                                           &offset, &cache);
        } else {
          auto* r = static_cast<const KSRTAUDIO_BUFFER_PROPERTY*>(request);
          s = stream->AllocateAudioBuffer(r->RequestedBufferSize, &mdl, &actual, &offset, &cache);
        }
        if (!NT_SUCCESS(s)) return s;
        if (!mdl || actual == 0 || offset + actual > MmGetMdlByteCount(mdl)) {
          // A buffer the MDL does not cover cannot be shared safely.
          if (mdl) {
            if (notify)
              notification->FreeBufferWithNotification(mdl, actual);
            else
              stream->FreeAudioBuffer(mdl, actual);
          }
          return STATUS_UNSUCCESSFUL;
        }
        // A user-mode requestor gets a mapping in its own process; a kernel-mode one
        // shares the stream's system mapping when there is one.
        bool own = mode == UserMode || !(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
        PVOID view = own ? MmMapLockedPagesSpecifyCache(mdl, mode, cache, nullptr, FALSE, NormalPagePriority)
                         : mdl->MappedSystemVa;
        if (!view) {
          if (notify)
            notification->FreeBufferWithNotification(mdl, actual);
          else
            stream->FreeAudioBuffer(mdl, actual);
          return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The fields are set only once both buffer and view exist, so FreeBuffer never finds a
        // half-built one.
        bufferMdl = mdl;
        bufferSize = actual;
        bufferWithNotification = notify;
        clientView = view;
        ownView = own;
        // The client gets the address where audio starts, while clientView keeps the mapping's
        // base, which unmapping needs. A view at 0x10000 with offset 0x80 is reported as 0x10080.
        KSRTAUDIO_BUFFER b{static_cast<unsigned char*>(view) + offset, actual, FALSE};
        return Answer(b, value, valueSize);
      }
      case KSPROPERTY_RTAUDIO_HWLATENCY: {
        KSRTAUDIO_HWLATENCY l{};
        NTSTATUS s = CheckValueSize(sizeof(l), valueSize);
        if (s != STATUS_SUCCESS) return s;
        // GetHWLatency's result is not checked, so fields the stream leaves alone go back as the
        // zeros set above.
        stream->GetHWLatency(&l);
        return Answer(l, value, valueSize);
      }
      case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
      case KSPROPERTY_RTAUDIO_CLOCKREGISTER: {
        KSRTAUDIO_HWREGISTER r{};
        NTSTATUS s = CheckValueSize(sizeof(r), valueSize);
        if (s != STATUS_SUCCESS) return s;
        s = id == KSPROPERTY_RTAUDIO_POSITIONREGISTER ? stream->GetPositionRegister(&r) : stream->GetClockRegister(&r);
        if (!NT_SUCCESS(s)) return s;
        return Answer(r, value, valueSize);
      }
      case KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT: {
        BOOL yes = notification ? TRUE : FALSE;
        return Answer(yes, value, valueSize);
      }
      case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
      case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT: {
        if (!notification) return STATUS_NOT_SUPPORTED;
        if (requestSize < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) return STATUS_INVALID_PARAMETER;
        // The field is an event handle of the requestor; the stream gets the object,
        // which port-class keeps referenced while it is registered.
        auto* r = static_cast<const KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY*>(request);
        PVOID object = nullptr;
        // Passing the requestor's mode makes the object manager apply its user-mode access checks,
        // and the type argument rejects handles that are not events. EVENT_MODIFY_STATE is the
        // right needed to signal the event.
        NTSTATUS s = ObReferenceObjectByHandle(r->NotificationEvent, EVENT_MODIFY_STATE, *ExEventObjectType, mode,
                                               &object, nullptr);
        if (!NT_SUCCESS(s)) return s;
        auto* ev = static_cast<PKEVENT>(object);
        *valueSize = 0;
        if (id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT) {
          s = notification->RegisterNotificationEvent(ev);
          if (NT_SUCCESS(s))
            notificationEvents.push_back(ev);  // keeps the reference
          else
            ObDereferenceObject(ev);
          return s;
        }
        // The search compares objects, not handle values, so a different handle to the same event
        // still finds the registration.
        auto it = std::find(notificationEvents.begin(), notificationEvents.end(), ev);
        s = notification->UnregisterNotificationEvent(ev);
        if (NT_SUCCESS(s) && it != notificationEvents.end()) {
          notificationEvents.erase(it);
          ObDereferenceObject(ev);  // the registration's reference
        }
        // Ends this request's own reference. Unregistering a known event thus drops two, the
        // registration's and this one; for an event not in the list, only this one goes.
        ObDereferenceObject(ev);
        return s;
      }
      case KSPROPERTY_RTAUDIO_PACKETCOUNT:
      case KSPROPERTY_RTAUDIO_PRESENTATION_POSITION: {
        PVOID o = nullptr;
        // The output interface is queried on each request and released once at the end, so the
        // steps below carry their status in s instead of returning early.
        if (!NT_SUCCESS(stream->QueryInterface(IID_IMiniportWaveRTOutputStream, &o))) return STATUS_NOT_SUPPORTED;
        auto* output = static_cast<PMINIPORTWAVERTOUTPUTSTREAM>(o);
        NTSTATUS s;
        if (id == KSPROPERTY_RTAUDIO_PACKETCOUNT) {
          ULONG count = 0;
          s = CheckValueSize(sizeof(count), valueSize);
          if (s == STATUS_SUCCESS) s = output->GetPacketCount(&count);
          if (s == STATUS_SUCCESS) s = Answer(count, value, valueSize);
        } else {
          KSAUDIO_PRESENTATION_POSITION pp{};
          s = CheckValueSize(sizeof(pp), valueSize);
          if (s == STATUS_SUCCESS) s = output->GetOutputStreamPresentationPosition(&pp);
          if (s == STATUS_SUCCESS) s = Answer(pp, value, valueSize);
        }
        output->Release();
        return s;
      }
      case KSPROPERTY_RTAUDIO_GETREADPACKET: {
        PVOID i = nullptr;
        if (!NT_SUCCESS(stream->QueryInterface(IID_IMiniportWaveRTInputStream, &i))) return STATUS_NOT_SUPPORTED;
        auto* input = static_cast<PMINIPORTWAVERTINPUTSTREAM>(i);
        KSRTAUDIO_GETREADPACKET_INFO info{};
        NTSTATUS s = CheckValueSize(sizeof(info), valueSize);
        if (s == STATUS_SUCCESS)
          s = input->GetReadPacket(&info.PacketNumber, &info.Flags, &info.PerformanceCounterValue, &info.MoreData);
        if (s == STATUS_SUCCESS) s = Answer(info, value, valueSize);
        input->Release();
        return s;
      }
    }
  }
  if (IsEqualGUID(set, KSPROPSETID_RtAudio) && verb == KSPROPERTY_TYPE_SET &&
      id == KSPROPERTY_RTAUDIO_SETWRITEPACKET) {
    PVOID o = nullptr;
    if (!NT_SUCCESS(stream->QueryInterface(IID_IMiniportWaveRTOutputStream, &o))) return STATUS_NOT_SUPPORTED;
    auto* output = static_cast<PMINIPORTWAVERTOUTPUTSTREAM>(o);
    // This status stands if the value is too short for the packet record; either way the Release
    // below is reached.
    NTSTATUS s = STATUS_BUFFER_TOO_SMALL;
    if (*valueSize >= sizeof(KSRTAUDIO_SETWRITEPACKET_INFO)) {
      auto* info = static_cast<const KSRTAUDIO_SETWRITEPACKET_INFO*>(value);
      s = output->SetWritePacket(info->PacketNumber, info->Flags, info->EosPacketLength);
      *valueSize = 0;
    }
    output->Release();
    return s;
  }
  *handled = false;
  return STATUS_SUCCESS;
}

}  // namespace portcls::detail
