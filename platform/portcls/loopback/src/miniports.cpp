/*
 * Implements a port-class audio adapter whose hardware is a timer. DriverEntry registers
 * AddDevice, which names StartDevice; that builds the topology and wave filters through Install,
 * links their bridge pins and registers power management. The wave miniport hands out streams
 * that, while running, move one period of a cyclic buffer every 10 ms, into the shared record for
 * render or out of a counter for capture. Handlers, power callbacks and streams leave what they
 * saw in that one Record, which has its own mutex; where both are held, a stream's lock is taken
 * first.
 */
#include "loopback/miniports.h"

#include <platform/clock.h>

#include <cstring>
#include <new>

namespace loopback {
namespace {

Record* g_seen = new Record();

// Objects of the adapter live in the pool, so the ledger shows a leak.
class PoolObject {
 public:
  // Because this is noexcept, a null return makes the new expression skip the constructor and
  // yield null. The null checks in NewStream, Install and StartDevice depend on that.
  static void* operator new(std::size_t size) noexcept {
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, size, kTag);
    if (p) std::memset(p, 0, size);
    return p;
  }
  static void operator delete(void* p) {
    if (p) ExFreePoolWithTag(p, kTag);
  }
};

// ---- Topology ---------------------------------------------------------------------

NTSTATUS VolumeHandler(PPCPROPERTY_REQUEST r) {
  // The channel number arrives as instance data and the level as the value. ValueSize is the
  // capacity on entry and the bytes written, or needed, on return. kMuteProperties points here
  // too, so a change affects both nodes.
  Record& s = Seen();
  {
    // Recorded before any check, so refused requests show up too. The scope has to close before
    // the GET and SET path locks again, as std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(s.mu);
    s.lastVerb = r->Verb;
    s.lastInstanceSize = r->InstanceSize;
    s.lastValueSize = r->ValueSize;
    s.lastNode = r->Node;
  }
  if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    const ULONG full = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                       kChannels * sizeof(KSPROPERTY_STEPPING_LONG);
    // Under 4 bytes fails and reports the full size, 4 bytes up to full gets only the access
    // flags, and full or more gets the whole description.
    if (r->ValueSize < sizeof(ULONG)) {
      r->ValueSize = full;
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (r->ValueSize < full) {
      *static_cast<ULONG*>(r->Value) = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
      r->ValueSize = sizeof(ULONG);
      return STATUS_SUCCESS;
    }
    auto* d = static_cast<KSPROPERTY_DESCRIPTION*>(r->Value);
    d->AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    d->DescriptionSize = full;
    d->PropTypeSet.Set = KSPROPTYPESETID_General;
    d->PropTypeSet.Id = VT_I4;
    d->MembersListCount = 1;
    auto* h = reinterpret_cast<KSPROPERTY_MEMBERSHEADER*>(d + 1);
    *h = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), kChannels,
          KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    auto* m = reinterpret_cast<KSPROPERTY_STEPPING_LONG*>(h + 1);
    for (ULONG c = 0; c < kChannels; ++c) {
      // Levels are 16.16 fixed-point decibels: 0x8000 is a 0.5 dB step and -96 << 16 is -96 dB, so
      // the range up to 0 dB holds 192 steps.
      m[c].SteppingDelta = 0x8000;
      m[c].Reserved = 0;
      m[c].Bounds.SignedMinimum = -96 << 16;
      m[c].Bounds.SignedMaximum = 0;
    }
    r->ValueSize = full;
    return STATUS_SUCCESS;
  }
  if (r->InstanceSize < sizeof(LONG) || r->ValueSize < sizeof(LONG)) return STATUS_INVALID_PARAMETER;
  // Read as unsigned, so -1 becomes 0xFFFFFFFF and fails the check below, which keeps the index
  // into volume at 0 or 1.
  ULONG channel = *static_cast<ULONG*>(r->Instance);
  if (channel >= kChannels) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(s.mu);
  s.lastChannel = channel;
  if (r->Verb == KSPROPERTY_TYPE_GET)
    *static_cast<LONG*>(r->Value) = s.volume[channel];
  else
    s.volume[channel] = *static_cast<LONG*>(r->Value);
  r->ValueSize = sizeof(LONG);
  return STATUS_SUCCESS;
}

NTSTATUS JackHandler(PPCPROPERTY_REQUEST r) {
  // One jack on the speaker pin; the size rules of a variable-length answer.
  if (r->InstanceSize < sizeof(ULONG) || *static_cast<ULONG*>(r->Instance) != 1) return STATUS_INVALID_DEVICE_REQUEST;
  const ULONG needed = sizeof(KSMULTIPLE_ITEM) + sizeof(KSJACK_DESCRIPTION);
  // An empty buffer is a size query and learns the needed size; one that is present but short gets
  // an error and no partial data.
  if (r->ValueSize == 0) {
    r->ValueSize = needed;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (r->ValueSize < needed) return STATUS_BUFFER_TOO_SMALL;
  auto* m = static_cast<KSMULTIPLE_ITEM*>(r->Value);
  *m = {needed, 1};
  auto* j = reinterpret_cast<KSJACK_DESCRIPTION*>(m + 1);
  *j = {KSAUDIO_SPEAKER_STEREO, 0x00FF00, eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack, TRUE};
  r->ValueSize = needed;
  return STATUS_SUCCESS;
}

// Shared by the event tables of the volume node, the filter and the speaker pin. ADD puts the
// entry on the port's event list, which RaiseVolumeChange and RaiseJackChange later fire; until
// the topology's Init has stored topologyEvents there is no list, so ADD fails. REMOVE only
// counts.
NTSTATUS ControlChangeHandler(PPCEVENT_REQUEST r) {
  Record& s = Seen();
  switch (r->Verb) {
    case PCEVENT_VERB_ADD:
      if (!r->EventEntry || !s.topologyEvents) return STATUS_UNSUCCESSFUL;
      s.topologyEvents->AddEventToEventList(r->EventEntry);
      ++s.eventsAdded;
      return STATUS_SUCCESS;
    case PCEVENT_VERB_REMOVE:
      ++s.eventsRemoved;
      return STATUS_SUCCESS;
    case PCEVENT_VERB_SUPPORT:
      return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, VolumeHandler},
};
const PCEVENT_ITEM kControlEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, ControlChangeHandler},
};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kVolumeAutomation, kVolumeProperties, kControlEvents);

// The mute node only lists a GET: a SET or BASICSUPPORT is port-class's to refuse or answer.
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, PCPROPERTY_ITEM_FLAG_GET, VolumeHandler},
};
DEFINE_PCAUTOMATION_TABLE_PROP(kMuteAutomation, kMuteProperties);

const PCPROPERTY_ITEM kTopologyFilterProperties[] = {
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, PCPROPERTY_ITEM_FLAG_GET, JackHandler},
};
// The filter tells of format changes, for the filter or for one pin.
const PCEVENT_ITEM kTopologyFilterEvents[] = {
    {&KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, ControlChangeHandler},
};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kTopologyFilterAutomation, kTopologyFilterProperties, kTopologyFilterEvents);

KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO),
                              STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG), STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}};
const PKSDATARANGE kBridgeRanges[] = {&kBridgeRange};

// Value-initialised first, so fields not set here, such as AutomationTable, stay null.
// maxInstances serves as both the global and the per-filter limit; bridge pins pass 0, since no
// client opens them.
PCPIN_DESCRIPTOR MakePin(ULONG maxInstances, const PKSDATARANGE* ranges, ULONG rangeCount, KSPIN_DATAFLOW flow,
                         KSPIN_COMMUNICATION comm, const GUID* category) {
  PCPIN_DESCRIPTOR p{};
  p.MaxGlobalInstanceCount = p.MaxFilterInstanceCount = maxInstances;
  p.KsPinDescriptor.DataRangesCount = rangeCount;
  p.KsPinDescriptor.DataRanges = ranges;
  p.KsPinDescriptor.DataFlow = flow;
  p.KsPinDescriptor.Communication = comm;
  p.KsPinDescriptor.Category = category;
  return p;
}

// The speaker pin tells of jack changes, as a pin event.
const PCEVENT_ITEM kJackEvents[] = {
    {&KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_JACKINFOCHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, ControlChangeHandler},
};
const PCAUTOMATION_TABLE kSpeakerPinAutomation = {
    sizeof(PCPROPERTY_ITEM), 0, nullptr, 0, 0, nullptr, sizeof(PCEVENT_ITEM), SIZEOF_ARRAY(kJackEvents), kJackEvents, 0};

PCPIN_DESCRIPTOR WithAutomation(PCPIN_DESCRIPTOR p, const PCAUTOMATION_TABLE* table) {
  p.AutomationTable = table;
  return p;
}

// The index here is the pin number: 0 is the bridge from the wave filter, 1 the speaker pin that
// JackHandler checks for. Reordering breaks that check and kTopologyConnections.
const PCPIN_DESCRIPTOR kTopologyPins[] = {
    MakePin(0, kBridgeRanges, 1, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    WithAutomation(MakePin(0, kBridgeRanges, 1, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER),
                   &kSpeakerPinAutomation),
};
const PCNODE_DESCRIPTOR kTopologyNodes[] = {
    {0, &kVolumeAutomation, &KSNODETYPE_VOLUME, nullptr},
    {0, &kMuteAutomation, &KSNODETYPE_MUTE, nullptr},
};
// Each entry is from node, from pin, to node, to pin, with nodes numbered by their place in
// kTopologyNodes. The signal enters at filter pin 0, passes volume (0) and then mute (1), each in
// at node pin 1 and out at node pin 0, and leaves at filter pin 1.
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {
    {PCFILTER_NODE, 0, 0, 1},
    {0, 0, 1, 1},
    {1, 0, PCFILTER_NODE, 1},
};
const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
PCFILTER_DESCRIPTOR kTopologyFilter = {0,
                                       &kTopologyFilterAutomation,
                                       sizeof(PCPIN_DESCRIPTOR),
                                       SIZEOF_ARRAY(kTopologyPins),
                                       kTopologyPins,
                                       sizeof(PCNODE_DESCRIPTOR),
                                       SIZEOF_ARRAY(kTopologyNodes),
                                       kTopologyNodes,
                                       SIZEOF_ARRAY(kTopologyConnections),
                                       kTopologyConnections,
                                       SIZEOF_ARRAY(kTopologyCategories),
                                       kTopologyCategories};

class CLoopTopology : public PoolObject, public CUnknown, public IMiniportTopology {
 public:
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CLoopTopology);
  ~CLoopTopology() override {
    // Null when Init was not called or failed. The shared pointer holds no reference of its own,
    // so it is cleared before the Release that may end the port's lifetime.
    if (events_) {
      Seen().topologyEvents = nullptr;
      events_->Release();
    }
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &kTopologyFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
    PVOID pe = nullptr;
    // QueryInterface returns an added reference, which events_ keeps until the destructor.
    NTSTATUS s = port->QueryInterface(IID_IPortEvents, &pe);
    if (!NT_SUCCESS(s)) return s;
    events_ = static_cast<PPORTEVENTS>(pe);
    Seen().topologyEvents = events_;
    return STATUS_SUCCESS;
  }

 private:
  PPORTEVENTS events_ = nullptr;
};

// Only IID_IUnknown goes on to the base class; an unknown interface is answered here with a null
// pointer. AddRef goes through the outer unknown, so the count belongs to the aggregate when there
// is one.
NTSTATUS CLoopTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
    *out = static_cast<IMiniportTopology*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  if (IsEqualGUID(iid, IID_IUnknown)) return CUnknown::NonDelegatingQueryInterface(iid, out);
  *out = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// ---- WaveRT -----------------------------------------------------------------------

KSDATARANGE_AUDIO kPcmRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO),
                                  STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM),
                                  STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}},
                               kChannels,
                               kBits,
                               kBits,
                               kRate,
                               kRate};
const PKSDATARANGE kPcmRanges[] = {reinterpret_cast<PKSDATARANGE>(&kPcmRange)};

// Pin 0 is the client's, with one instance at a time; pin 1 is the bridge to the topology. The
// capture filter keeps the same numbering, so NewStream and DataRangeIntersection test for pin 0
// in both directions.
const PCPIN_DESCRIPTOR kWavePins[] = {
    MakePin(1, kPcmRanges, 1, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
    MakePin(0, kBridgeRanges, 1, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
};
const PCNODE_DESCRIPTOR kWaveNodes[] = {{0, nullptr, &KSNODETYPE_DAC, nullptr}};
const PCCONNECTION_DESCRIPTOR kWaveConnections[] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 1}};
const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME};
PCFILTER_DESCRIPTOR kWaveFilter = {0,
                                   nullptr,
                                   sizeof(PCPIN_DESCRIPTOR),
                                   SIZEOF_ARRAY(kWavePins),
                                   kWavePins,
                                   sizeof(PCNODE_DESCRIPTOR),
                                   SIZEOF_ARRAY(kWaveNodes),
                                   kWaveNodes,
                                   SIZEOF_ARRAY(kWaveConnections),
                                   kWaveConnections,
                                   SIZEOF_ARRAY(kWaveCategories),
                                   kWaveCategories};

const PCPIN_DESCRIPTOR kWaveInPins[] = {
    MakePin(1, kPcmRanges, 1, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
    MakePin(0, kBridgeRanges, 1, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
};
const PCNODE_DESCRIPTOR kWaveInNodes[] = {{0, nullptr, &KSNODETYPE_ADC, nullptr}};
// Capture flows the other way: from bridge pin 1 into the ADC node, then out to client pin 0.
const PCCONNECTION_DESCRIPTOR kWaveInConnections[] = {{PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 0}};
const GUID kWaveInCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_REALTIME};
PCFILTER_DESCRIPTOR kWaveInFilter = {0,
                                     nullptr,
                                     sizeof(PCPIN_DESCRIPTOR),
                                     SIZEOF_ARRAY(kWaveInPins),
                                     kWaveInPins,
                                     sizeof(PCNODE_DESCRIPTOR),
                                     SIZEOF_ARRAY(kWaveInNodes),
                                     kWaveInNodes,
                                     SIZEOF_ARRAY(kWaveInConnections),
                                     kWaveInConnections,
                                     SIZEOF_ARRAY(kWaveInCategories),
                                     kWaveInCategories};

// One stream: a cyclic buffer, a position in it and a timer chain in which each Tick schedules the
// next until StopClock zeroes timer_. mu_ is shared by Tick and the client calls that read the
// position, the counters and the event list.
class CLoopStream : public PoolObject,
                    public CUnknown,
                    public IMiniportWaveRTStreamNotification,
                    public IMiniportWaveRTOutputStream {
 public:
  DECLARE_STD_UNKNOWN();
  CLoopStream(PUNKNOWN outer, PPORTWAVERTSTREAM portStream, bool capture)
      : CUnknown(outer), portStream_(portStream), capture_(capture) {
    // Held until the destructor, because Allocate and Free go through the port stream.
    portStream_->AddRef();
    Seen().lastPortStream = portStream_;
    ++Seen().streams;
  }
  ~CLoopStream() override {
    StopClock();
    portStream_->Release();
    --Seen().streams;
  }

  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT) override { return STATUS_NOT_SUPPORTED; }
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override {
    {
      // Logged before the state is judged, so a refused RUN appears in the list as well. This lock
      // is dropped before mu_ is taken; Tick nests them as mu_ first, and the opposite nesting
      // here could deadlock.
      std::lock_guard<std::mutex> lock(Seen().mu);
      Seen().states.push_back(state);
    }
    if (state == KSSTATE_RUN) {
      // Tick reads through buffer_ and divides by size_, so RUN needs a buffer. On refusal state_
      // keeps its old value.
      if (!buffer_) return STATUS_UNSUCCESSFUL;
      StartClock();
    } else if (state_ == KSSTATE_RUN) {
      StopClock();
    }
    // Only STOP rewinds; a pause keeps the position and packet count, so RUN goes on from there.
    if (state == KSSTATE_STOP) {
      std::lock_guard<std::mutex> lock(mu_);
      position_ = 0;
      packets_ = 0;
    }
    state_ = state;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetPosition(PKSAUDIO_POSITION p) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Whole periods are consumed at once, so both offsets coincide and move in jumps of 1920
    // bytes.
    p->PlayOffset = p->WriteOffset = position_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AllocateAudioBuffer(ULONG size, PMDL* mdl, ULONG* actual, ULONG* offset,
                                              MEMORY_CACHING_TYPE* cache) override {
    // Count 0 marks a buffer without notifications: Tick signals nothing, and SetWritePacket and
    // GetPacketCount answer STATUS_NOT_SUPPORTED.
    return Allocate(0, size, mdl, actual, offset, cache);
  }
  STDMETHODIMP_(VOID) FreeAudioBuffer(PMDL mdl, ULONG) override { Free(mdl); }
  STDMETHODIMP_(VOID) GetHWLatency(PKSRTAUDIO_HWLATENCY l) override { *l = {32, 0, 4}; }
  STDMETHODIMP_(NTSTATUS) GetPositionRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetClockRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) AllocateBufferWithNotification(ULONG count, ULONG size, PMDL* mdl, ULONG* actual,
                                                         ULONG* offset, MEMORY_CACHING_TYPE* cache) override {
    if (count == 0) return STATUS_UNSUCCESSFUL;
    return Allocate(count, size, mdl, actual, offset, cache);
  }
  STDMETHODIMP_(VOID) FreeBufferWithNotification(PMDL mdl, ULONG) override { Free(mdl); }
  // An event is listed at most once, so a single UnregisterNotificationEvent removes it fully.
  STDMETHODIMP_(NTSTATUS) RegisterNotificationEvent(PKEVENT e) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (PKEVENT x : events_)
      if (x == e) return STATUS_UNSUCCESSFUL;
    events_.push_back(e);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) UnregisterNotificationEvent(PKEVENT e) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (*it == e) {
        events_.erase(it);
        return STATUS_SUCCESS;
      }
    return STATUS_NOT_FOUND;
  }
  STDMETHODIMP_(NTSTATUS) SetWritePacket(ULONG number, DWORD, ULONG) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!notifications_) return STATUS_NOT_SUPPORTED;
    // Accepts the current packet or the next one. With packets_ at 5, number 4 is late, 5 and 6
    // pass, and 7 overruns.
    if (number < packets_) return STATUS_DATA_LATE_ERROR;
    if (number > packets_ + 1) return STATUS_DATA_OVERRUN;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION p) override {
    std::lock_guard<std::mutex> lock(mu_);
    p->u64PositionInBlocks = played_ / kBlockAlign;
    p->u64QPCPosition = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetPacketCount(ULONG* count) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!notifications_) return STATUS_NOT_SUPPORTED;
    *count = ULONG(packets_);
    return STATUS_SUCCESS;
  }

 private:
  // Common body of both allocation calls. Fields and out parameters are written only once the
  // pages and their mapping are both in hand, so a failure leaves the stream without a buffer.
  NTSTATUS Allocate(ULONG count, ULONG size, PMDL* mdl, ULONG* actual, ULONG* offset, MEMORY_CACHING_TYPE* cache) {
    if (buffer_) return STATUS_DEVICE_BUSY;
    // At most one second, as a device's buffer is bounded; whole device periods, so
    // each period ends on a notification.
    size = size > kBytesPerSecond ? kBytesPerSecond : size;
    // Rounds up to whole periods: 2000 becomes (2000 + 1919) / 1920 * 1920 = 3840, while 200000
    // was already cut to 192000, exactly 100 periods. Tick relies on this, as it takes a full
    // period without looking for the buffer's end.
    size = (size + kPeriodBytes - 1) / kPeriodBytes * kPeriodBytes;
    PHYSICAL_ADDRESS high{};
    high.QuadPart = 0xFFFFFFFF;
    PMDL m = portStream_->AllocatePagesForMdl(high, size);
    if (!m) return STATUS_INSUFFICIENT_RESOURCES;
    PVOID va = portStream_->MapAllocatedPages(m, MmCached);
    if (!va) {
      // mdl_ is not set yet, so Free would not find these pages.
      portStream_->FreePagesFromMdl(m);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    mdl_ = m;
    buffer_ = static_cast<unsigned char*>(va);
    size_ = size;
    notifications_ = count;
    *mdl = m;
    *actual = size;
    *offset = 0;
    *cache = MmCached;
    return STATUS_SUCCESS;
  }
  void Free(PMDL mdl) {
    // A null or foreign MDL is ignored, and so is a second free of the same one, since mdl_ is
    // null by then.
    if (!mdl || mdl != mdl_) return;
    // The mapping goes before the pages it refers to. Clearing buffer_ afterwards lets Allocate
    // accept a new request and makes RUN fail until then.
    portStream_->UnmapAllocatedPages(buffer_, mdl_);
    portStream_->FreePagesFromMdl(mdl_);
    mdl_ = nullptr;
    buffer_ = nullptr;
    size_ = 0;
  }
  void StartClock() {
    // An absolute due time. Tick adds 10 ms to it rather than to Now(), so late callbacks do not
    // add up to drift.
    next_ = platform::clock::Now() + 10 * platform::clock::kMillisecond;
    timer_ = platform::clock::ScheduleAt(next_, [this] { Tick(); });
  }
  void StopClock() {
    std::uint64_t t;
    {
      // Taking the id and zeroing timer_ in one locked step makes a Tick that gets the lock
      // afterwards return without scheduling another. Cancel is called with mu_ released, so it
      // cannot keep such a Tick waiting for the lock.
      std::lock_guard<std::mutex> lock(mu_);
      t = timer_;
      timer_ = 0;
    }
    if (t) platform::clock::Cancel(t);
  }
  // One device period: consume the bytes at the position, advance, notify.
  void Tick() {
    // Filled under the lock but signalled after it, so a woken client can call into the stream
    // without meeting a mu_ still held here.
    std::vector<PKEVENT> fire;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!timer_) return;
      {
        std::lock_guard<std::mutex> seen(Seen().mu);
        auto* samples = reinterpret_cast<short*>(buffer_ + position_);
        if (capture_) {
          // The counter lives in the record, so the ramp goes on across periods and streams: after
          // a reset the first period writes 0 to 959, the next 960 to 1919. The cast to short
          // wraps it every 65536 samples.
          for (ULONG i = 0; i < kPeriodBytes / sizeof(short); ++i) samples[i] = short(Seen().captured++);
        } else {
          Seen().played.insert(Seen().played.end(), samples, samples + kPeriodBytes / sizeof(short));
        }
      }
      position_ = (position_ + kPeriodBytes) % size_;
      played_ += kPeriodBytes;
      // Due when the total consumed reaches a multiple of one packet. For a 19200-byte buffer with
      // 2 notifications a packet is 9600 bytes, so every fifth period adds to packets_ and signals
      // the events.
      if (notifications_ && played_ % (size_ / notifications_) == 0) {
        ++packets_;
        fire = events_;
      }
      next_ += 10 * platform::clock::kMillisecond;
      timer_ = platform::clock::ScheduleAt(next_, [this] { Tick(); });
    }
    for (PKEVENT e : fire) KeSetEvent(e, 0, FALSE);
  }

  PPORTWAVERTSTREAM portStream_;
  bool capture_;
  std::mutex mu_;
  KSSTATE state_ = KSSTATE_STOP;
  PMDL mdl_ = nullptr;
  unsigned char* buffer_ = nullptr;
  ULONG size_ = 0;
  ULONG notifications_ = 0;
  ULONG position_ = 0;
  ULONGLONG played_ = 0;
  ULONGLONG packets_ = 0;
  std::vector<PKEVENT> events_;
  platform::clock::Nanos next_ = 0;
  // Zero means that no timer is armed, which Tick and StopClock test.
  platform::clock::TimerId timer_ = 0;
};

// The two interface bases have separate method tables, so each IID must get the pointer cast to
// its own base. The stream and notification IIDs share one, because the notification interface
// extends the stream interface.
NTSTATUS CLoopStream::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniportWaveRTStream) || IsEqualGUID(iid, IID_IMiniportWaveRTStreamNotification)) {
    *out = static_cast<IMiniportWaveRTStreamNotification*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportWaveRTOutputStream)) {
    *out = static_cast<IMiniportWaveRTOutputStream*>(this);
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  AddRef();
  return STATUS_SUCCESS;
}

// Serves both directions: capture_, fixed at construction, picks the filter descriptor and the
// kind of stream. The default argument lets Install construct it from the outer unknown alone.
class CLoopWaveRT : public PoolObject, public CUnknown, public IMiniportWaveRT, public IPowerNotify {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CLoopWaveRT(PUNKNOWN outer, bool capture = false) : CUnknown(outer), capture_(capture) {}

  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = capture_ ? &kWaveInFilter : &kWaveFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pin, PKSDATARANGE client, PKSDATARANGE mine, ULONG outLength,
                                                PVOID out, PULONG outSize) override {
    if (pin != 0) return STATUS_NO_MATCH;
    const ULONG size = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    if (outLength == 0) {
      *outSize = size;
      return STATUS_BUFFER_OVERFLOW;
    }
    if (outLength < size) return STATUS_BUFFER_TOO_SMALL;
    // The audio limits are read only if the range is large enough and declares WAVEFORMATEX;
    // otherwise the fixed format is offered unchecked. The client's limits must span the device's:
    // 44100 to 96000 Hz matches, 8000 to 44100 does not.
    if (client->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
        IsEqualGUID(client->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
      auto* c = reinterpret_cast<PKSDATARANGE_AUDIO>(client);
      if (c->MaximumChannels < kChannels || c->MinimumSampleFrequency > kRate || c->MaximumSampleFrequency < kRate ||
          c->MinimumBitsPerSample > kBits || c->MaximumBitsPerSample < kBits)
        return STATUS_NO_MATCH;
    }
    auto* f = static_cast<KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(out);
    std::memset(f, 0, size);
    // The matched range supplies the GUIDs; its size fields describe the range itself, so they are
    // replaced.
    f->DataFormat = *mine;
    f->DataFormat.FormatSize = size;
    f->DataFormat.SampleSize = kBlockAlign;
    // 22 is what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX. The block is 2 * 16 / 8 = 4 bytes, the
    // byte rate 48000 * 4 = 192000.
    f->WaveFormatExt.Format = {WAVE_FORMAT_EXTENSIBLE, kChannels, kRate, kBytesPerSecond, kBlockAlign, kBits, 22};
    f->WaveFormatExt.Samples.wValidBitsPerSample = kBits;
    f->WaveFormatExt.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    f->WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    *outSize = size;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin,
                                    BOOLEAN capture, PKSDATAFORMAT format) override {
    if (pin != 0 || bool(capture) != capture_) return STATUS_INVALID_PARAMETER;
    // Checked before the cast, so that the wave fields read below lie inside the caller's format.
    if (format->FormatSize < KSDATAFORMAT_WAVEFORMATEX_SIZE) return STATUS_INVALID_PARAMETER;
    auto* wf = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format);
    if (wf->WaveFormatEx.nSamplesPerSec != kRate || wf->WaveFormatEx.nChannels != kChannels) return STATUS_NO_MATCH;
    auto* s = new CLoopStream(nullptr, portStream, capture_);
    if (!s) return STATUS_INSUFFICIENT_RESOURCES;
    // A new stream has a count of 0; this makes it 1, and that reference passes to the caller.
    s->AddRef();
    *stream = static_cast<IMiniportWaveRTStreamNotification*>(s);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_NOT_SUPPORTED; }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE ps) override {
    std::lock_guard<std::mutex> lock(Seen().mu);
    Seen().notified.push_back(ps.DeviceState);
  }

 private:
  bool capture_;
};

// Gives Install a capture type, since the template passes its miniport nothing but the outer
// unknown.
class CLoopWaveIn : public CLoopWaveRT {
 public:
  explicit CLoopWaveIn(PUNKNOWN outer) : CLoopWaveRT(outer, true) {}
};

NTSTATUS CLoopWaveRT::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveRT)) {
    *out = static_cast<IMiniportWaveRT*>(this);
  } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
    *out = static_cast<IPowerNotify*>(this);
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  AddRef();
  return STATUS_SUCCESS;
}

// ---- Adapter ------------------------------------------------------------------------

class CLoopAdapter : public PoolObject, public CUnknown, public IAdapterPowerManagement {
 public:
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CLoopAdapter);
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE ps) override {
    std::lock_guard<std::mutex> lock(Seen().mu);
    Seen().power.push_back(ps.DeviceState);
  }
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES caps) override {
    caps->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
  }
};

// StartDevice registers the adapter for power management as a plain IUnknown, so the power
// interface is obtained through this query.
NTSTATUS CLoopAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
    *out = static_cast<IAdapterPowerManagement*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Creates a port and a miniport, binds them and registers the port under name. On success the
// caller owns the reference put in outPort; on failure outPort is left untouched and the port is
// released here.
template <class Miniport>
NTSTATUS Install(PDEVICE_OBJECT fdo, PIRP irp, REFCLSID portClass, PWSTR name, PUNKNOWN adapter, PPORT* outPort) {
  PPORT port = nullptr;
  NTSTATUS s = PcNewPort(&port, portClass);
  if (!NT_SUCCESS(s)) return s;
  auto* m = new Miniport(nullptr);
  if (!m) {
    port->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PUNKNOWN mu = m->GetNonDelegatingUnknown();
  // The count starts at 0. One reference held across Init keeps the miniport from being deleted if
  // the port takes and drops its own.
  mu->AddRef();
  s = port->Init(fdo, irp, mu, adapter, nullptr);
  if (NT_SUCCESS(s)) s = PcRegisterSubdevice(fdo, name, port);
  // From here the miniport lives on references taken by others; if none remain, this deletes it.
  mu->Release();
  if (NT_SUCCESS(s))
    *outPort = port;
  else
    port->Release();
  return s;
}

NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST) {
  if (Seen().refuseStart) return STATUS_UNSUCCESSFUL;
  auto* adapter = new CLoopAdapter(nullptr);
  if (!adapter) return STATUS_INSUFFICIENT_RESOURCES;
  PUNKNOWN au = adapter->GetNonDelegatingUnknown();
  au->AddRef();
  // Null marks a filter that was not installed, as Install writes the pointer only on success. The
  // releases at the end test for that on every path that reaches them.
  PPORT topology = nullptr, wave = nullptr;
  static WCHAR topologyName[] = u"Topology";
  static WCHAR waveName[] = u"Wave";
  NTSTATUS s = Install<CLoopTopology>(fdo, irp, CLSID_PortTopology, topologyName, au, &topology);
  if (NT_SUCCESS(s)) s = Install<CLoopWaveRT>(fdo, irp, CLSID_PortWaveRT, waveName, au, &wave);
  // Joins wave pin 1 to topology pin 0, the two bridge pins, so both filters must be registered
  // first.
  if (NT_SUCCESS(s)) s = PcRegisterPhysicalConnection(fdo, wave, 1, topology, 0);
  if (NT_SUCCESS(s) && Seen().withCapture) {
    static WCHAR waveInName[] = u"WaveIn";
    PPORT waveIn = nullptr;
    s = Install<CLoopWaveIn>(fdo, irp, CLSID_PortWaveRT, waveInName, au, &waveIn);
    if (waveIn) waveIn->Release();
  }
  if (NT_SUCCESS(s)) s = PcRegisterAdapterPowerManagement(au, fdo);
  if (topology) topology->Release();
  if (wave) wave->Release();
  au->Release();
  return s;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  // 4 is the limit on subdevices; StartDevice registers at most three: Topology, Wave and WaveIn.
  // The extension holds only the port class's own part.
  return PcAddAdapterDevice(driver, pdo, StartDevice, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

}  // namespace

Record& Seen() { return *g_seen; }

// Clears observations and test switches. topologyEvents, lastPortStream and streams are left alone
// because they follow objects that may still be live; clearing topologyEvents, for one, would
// silence the Raise functions while the filter is up.
void ResetSeen() {
  Record& s = Seen();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lastVerb = s.lastInstanceSize = s.lastValueSize = s.lastNode = s.lastChannel = 0;
  s.volume[0] = s.volume[1] = 0;
  s.states.clear();
  s.played.clear();
  s.power.clear();
  s.notified.clear();
  s.eventsAdded = s.eventsRemoved = 0;
  s.refuseStart = false;
  s.withCapture = false;
  s.captured = 0;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddDevice);
}

void RaiseVolumeChange() {
  // Null before the topology's Init and after its destructor, and then nothing is raised.
  // Otherwise entries are matched on node 0, the volume node, with the pin match off.
  if (PPORTEVENTS e = Seen().topologyEvents)
    e->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange), KSEVENT_CONTROL_CHANGE, FALSE,
                         ULONG(-1), TRUE, 0);
}

void RaiseJackChange(ULONG pin) {
  // The mirror case: matched on the pin, with the node match off.
  if (PPORTEVENTS e = Seen().topologyEvents)
    e->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_PinCapsChange), KSEVENT_PINCAPS_JACKINFOCHANGE, TRUE, pin,
                         FALSE, ULONG(-1));
}

}  // namespace loopback
