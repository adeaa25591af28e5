// Ports: PcNewPort, IPort::Init, the port's own interfaces, and the KS property and
// event routing of a filter through its miniport's automation tables.
#include <algorithm>
#include <atomic>
#include <map>
#include <cstring>

#include "internal.h"

namespace portcls::detail {
namespace {

// Counts port objects from constructor to destructor. It is atomic, so LivePorts can read it
// without taking g_portsMu.
std::atomic<std::size_t> g_livePorts{0};
std::mutex g_portsMu;
// The pointers are borrowed: a port adds itself in its constructor and takes itself out in its
// destructor, both under g_portsMu. While that lock is held, a listed port's memory is therefore
// still there, though its reference count may already have dropped to zero.
std::vector<Port*> g_ports;  // every live port object
std::atomic<DWORD> g_version{13};
// Deliveries per subscriber's KSEVENTDATA, readable after the subscription is gone.
std::mutex g_deliveriesMu;
// The key is the address the subscriber passed when enabling; it is compared and never read
// through. EnableEvent sets the entry to 0, GenerateEventList adds to it, and ForgetDeliveries is
// what removes it, so a reused address starts again from zero.
std::map<const void*, unsigned> g_deliveries;

// Finds the first item with this set and id, or null when the table, its item array or a match is
// absent. Items are stepped by the size the table states, not by sizeof, because a miniport may
// append fields of its own to each item; indexing as a plain array would then land in the middle
// of an item. A stated size of 0 means the plain structure.
const PCPROPERTY_ITEM* FindProperty(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (!table || !table->Properties) return nullptr;
  ULONG stride = table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM);
  auto* base = reinterpret_cast<const unsigned char*>(table->Properties);
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(base + i * stride);
    if (item->Set && IsEqualGUID(*item->Set, set) && item->Id == id) return item;
  }
  return nullptr;
}

// The same walk as FindProperty, over the event items: stated item size or the plain structure's,
// items without a set skipped, first match returned.
const PCEVENT_ITEM* FindEvent(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (!table || !table->Events) return nullptr;
  ULONG stride = table->EventItemSize ? table->EventItemSize : sizeof(PCEVENT_ITEM);
  auto* base = reinterpret_cast<const unsigned char*>(table->Events);
  for (ULONG i = 0; i < table->EventCount; ++i) {
    auto* item = reinterpret_cast<const PCEVENT_ITEM*>(base + i * stride);
    if (item->Set && IsEqualGUID(*item->Set, set) && item->Id == id) return item;
  }
  return nullptr;
}

// The same walk as FindProperty, over the method items.
const PCMETHOD_ITEM* FindMethod(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (!table || !table->Methods) return nullptr;
  ULONG stride = table->MethodItemSize ? table->MethodItemSize : sizeof(PCMETHOD_ITEM);
  auto* base = reinterpret_cast<const unsigned char*>(table->Methods);
  for (ULONG i = 0; i < table->MethodCount; ++i) {
    auto* item = reinterpret_cast<const PCMETHOD_ITEM*>(base + i * stride);
    if (item->Set && IsEqualGUID(*item->Set, set) && item->Id == id) return item;
  }
  return nullptr;
}

// Tells whether DataRanges[index] is the attribute list that belongs to the range before it. The
// recursion keeps an attribute list from being taken for a flagged range itself. With range 0
// flagged, entry 1 is its list; entry 2 is then an ordinary range whatever bits lie where entry 1
// would have its Flags, because IsAttributeEntry(1) is true. Index 0 is never an attribute entry,
// which ends the recursion.
bool IsAttributeEntry(const PCPIN_DESCRIPTOR& pin, ULONG index) {
  // A range flagged KSDATARANGE_ATTRIBUTES is followed by its attribute list entry.
  return index > 0 && (pin.KsPinDescriptor.DataRanges[index - 1]->Flags & KSDATARANGE_ATTRIBUTES) &&
         !IsAttributeEntry(pin, index - 1);
}

// Rounds up to a multiple of 8: 84 becomes 88 and 88 stays 88. The sum is 32 bits wide, so
// Intersect, which works on sizes given by the caller, does its own rounding in 64 bits.
ULONG Align8(ULONG n) { return (n + 7u) & ~7u; }

// A null GUID on either side acts as a wildcard, so a client range that leaves its subformat open
// still meets the pin's concrete one.
bool GuidMatches(const GUID& a, const GUID& b) {
  return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

// Answers basic support for a property without a basic-support handler of its own:
// the access flags, as a whole description when the buffer holds one.
NTSTATUS BasicSupportAnswer(ULONG access, void* value, ULONG* valueSize) {
  // The answer depends on the buffer. With 40 bytes or more the caller gets a whole
  // KSPROPERTY_DESCRIPTION, with 4 to 39 just the access flags as a ULONG, and with less an error
  // and a size of 0. For a property that can be read and set, the flags come to 0x1 | 0x2 | 0x200
  // = 0x203.
  access |= KSPROPERTY_TYPE_BASICSUPPORT;
  if (*valueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    auto* d = static_cast<KSPROPERTY_DESCRIPTION*>(value);
    // Clearing the structure also sets the member list count to 0, which tells the caller that no
    // ranges or default values follow the description.
    std::memset(d, 0, sizeof(*d));
    d->AccessFlags = access;
    d->DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
    d->PropTypeSet.Set = KSPROPTYPESETID_General;
    *valueSize = sizeof(KSPROPERTY_DESCRIPTION);
    return STATUS_SUCCESS;
  }
  if (*valueSize >= sizeof(ULONG)) {
    *static_cast<ULONG*>(value) = access;
    *valueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  *valueSize = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

// The properties port-class answers itself, with their access: on the filter, the pin
// and topology sets; on a pin, its connection, position and real-time audio requests.
struct PortOwnedProperty {
  // True for a property asked on a pin handle, false for one asked on a filter handle. The two are
  // kept apart, so the same set and id on the other kind of handle goes on to the miniport's
  // tables.
  bool onPin;
  const GUID* set;
  ULONG id;
  ULONG access;
};
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
// This table only decides which verbs are accepted and what basic support reports. The values come
// from PortPinProperty, PortTopologyProperty and PinInstance::Property, so a new row needs a
// matching case there; if none claims the request, Port::Property goes on to look in the
// miniport's tables.
const PortOwnedProperty kPortOwned[] = {
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_NECESSARYINSTANCES, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, kGet},
    {false, &KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, kGet},
    {false, &KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, kGet},
    {false, &KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, kGet},
    {false, &KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS, kGet},
    {true, &KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, kGet | kSet},
    {true, &KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, kGet | kSet},
    {true, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_CLOCKREGISTER, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PACKETCOUNT, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PRESENTATION_POSITION, kGet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_SETWRITEPACKET, kSet},
    {true, &KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_GETREADPACKET, kGet},
};

// The access of a property port-class answers on a filter or a pin handle; 0 for others.
ULONG PortOwnedAccess(bool onPin, const GUID& set, ULONG id) {
  // No row has an access of 0, so a result of 0 can only mean that the property is not in the
  // table.
  for (const auto& p : kPortOwned)
    if (p.onPin == onPin && p.id == id && IsEqualGUID(*p.set, set)) return p.access;
  return 0;
}

// The port reads every table the descriptor points at; a count with no table behind
// it would send those reads to nowhere.
bool DescriptorIsUsable(const PCFILTER_DESCRIPTOR* d) {
  // Init runs this once, before descriptor_ is set, and the later readers rely on it. A stated pin
  // or node size of 0 selects the plain structure; any other size must be at least that large, or
  // reading an entry would run into the next one.
  if (!d) return false;
  if (d->PinCount && (!d->Pins || (d->PinSize && d->PinSize < sizeof(PCPIN_DESCRIPTOR)))) return false;
  if (d->NodeCount && (!d->Nodes || (d->NodeSize && d->NodeSize < sizeof(PCNODE_DESCRIPTOR)))) return false;
  if (d->ConnectionCount && !d->Connections) return false;
  if (d->CategoryCount && !d->Categories) return false;
  ULONG pinStride = d->PinSize ? d->PinSize : sizeof(PCPIN_DESCRIPTOR);
  for (ULONG i = 0; i < d->PinCount; ++i) {
    // Pins are stepped by their stated size, as in Port::pin. That method cannot be used here
    // because descriptor_ is not set yet.
    auto* p = reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const unsigned char*>(d->Pins) + i * pinStride);
    const KSPIN_DESCRIPTOR& k = p->KsPinDescriptor;
    if (k.DataRangesCount && !k.DataRanges) return false;
    // Each range pointer must be set as well, since IsAttributeEntry, the data range answer and
    // Intersect follow them without a test.
    for (ULONG r = 0; r < k.DataRangesCount; ++r)
      if (!k.DataRanges[r]) return false;
    if (k.InterfacesCount && !k.Interfaces) return false;
    if (k.MediumsCount && !k.Mediums) return false;
  }
  return true;
}

}  // namespace

DWORD PortClsVersion() { return g_version.load(); }

// Passing a null outer makes the port its own outer unknown, so ports are not aggregated. The port
// holds no miniport until Init.
Port::Port(Kind kind) : CUnknown(nullptr), kind_(kind) {
  ++g_livePorts;
  std::lock_guard<std::mutex> lock(g_portsMu);
  g_ports.push_back(this);
}

Port::~Port() {
  {
    // The port leaves the list before its children go, so ReleasePortsOf can no longer pick it up
    // while it is being torn down. The lock is given up before ReleaseChildren, which calls into
    // the miniport.
    std::lock_guard<std::mutex> lock(g_portsMu);
    std::erase(g_ports, this);
  }
  ReleaseChildren();
  --g_livePorts;
}

// Works in two passes. The first collects the device's ports under g_portsMu, the second releases
// their children without it. Releasing a miniport can destroy another port, whose destructor takes
// g_portsMu, and that would deadlock if the lock were still held.
void ReleasePortsOf(PDEVICE_OBJECT fdo) {
  std::vector<Port*> held;
  {
    std::lock_guard<std::mutex> lock(g_portsMu);
    // TryAddRef refuses a port whose count is no longer above zero. Such a port can still be
    // listed while its destructor waits for g_portsMu, and a plain AddRef would hand out a
    // reference to an object about to be freed.
    for (Port* p : g_ports)
      if (p->device() == fdo && p->TryAddRef()) held.push_back(p);
  }
  for (Port* p : held) {
    // The reference taken above keeps the port alive through this call, during which the miniport
    // may drop what was otherwise the last reference to it.
    p->ReleaseChildren();
    static_cast<IPortTopology*>(p)->Release();
  }
}

// The pins close first, while the miniport and descriptor are still in place. The pointers are
// then moved to locals and cleared under mu_, and released after the lock is dropped, since a
// miniport's release may call back into this port. A second call finds the members null and the
// lists empty and does nothing, so the destructor can call it again.
void Port::ReleaseChildren() {
  for (PinInstance* p : pins()) ClosePin(p);
  std::vector<std::shared_ptr<EventSubscription>> subs;
  PMINIPORT miniport;
  PMINIPORTTOPOLOGY topology;
  PMINIPORTWAVERT waveRt;
  IPowerNotify* powerNotify;
  PUNKNOWN unknown;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the subscriptions and the event list together stops GenerateEventList from finding
    // either. These subscriptions go without a PCEVENT_VERB_REMOVE call to their handlers, unlike
    // those that end through DropSubscription.
    subs.swap(subscriptions_);
    events_.clear();
    miniport = miniport_;
    topology = topology_;
    waveRt = waveRt_;
    powerNotify = powerNotify_;
    unknown = miniportUnknown_;
    miniport_ = nullptr;
    topology_ = nullptr;
    waveRt_ = nullptr;
    powerNotify_ = nullptr;
    miniportUnknown_ = nullptr;
    // Clearing the descriptor also makes initialized() false, so later property, method and event
    // requests are turned away with STATUS_INVALID_DEVICE_STATE, and pin() and node() return null.
    descriptor_ = nullptr;  // it belongs to the miniport
  }
  for (auto& sub : subs)
    if (sub->referenced) {
      ObDereferenceObject(sub->event);
      sub->referenced = false;
    }
  // Each of these pointers carries its own reference: the typed ones from a QueryInterface in
  // Init, the unknown from an explicit AddRef. Each is therefore released separately.
  if (powerNotify) powerNotify->Release();
  if (topology) topology->Release();
  if (waveRt) waveRt->Release();
  if (miniport) miniport->Release();
  if (unknown) unknown->Release();
}

// CreateFilter and CreatePin each call this once per opened file object, and DispatchKsClose
// answers it with HandleClosed. An unmatched call would either hold back the release asked for by
// SubdeviceGone or bring it on too early.
void Port::HandleOpened() {
  std::lock_guard<std::mutex> lock(mu_);
  ++openHandles_;
}

void Port::HandleClosed() {
  bool release;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The decision is made under the lock but acted on outside it, because ReleaseChildren takes
    // mu_ itself and the mutex is not recursive. Clearing the flag makes the postponed release
    // happen once. For example, with a filter and a pin open when the subdevice goes, the first
    // close leaves the count at 1 and the second releases the miniport.
    release = --openHandles_ == 0 && releaseWhenClosed_;
    if (release) releaseWhenClosed_ = false;
  }
  if (release) ReleaseChildren();
}

// With handles open this only leaves a note for HandleClosed. The test and the note share one hold
// of mu_, so the last close cannot slip in between them and leave the children unreleased.
void Port::SubdeviceGone() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (openHandles_ > 0) {
      releaseWhenClosed_ = true;
      return;
    }
  }
  ReleaseChildren();
}

// Answers IPort and the port-wide interfaces for any port, but the topology, WaveRT and
// wave-cyclic interfaces only for a port of that kind, although the class derives from all three.
// A caller can thus use the query to learn what kind of port it holds.
NTSTATUS Port::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (!out) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *out = GetNonDelegatingUnknown();
  } else if (IsEqualGUID(iid, IID_IPort)) {
    *out = static_cast<IPort*>(static_cast<IPortTopology*>(this));
  } else if (IsEqualGUID(iid, IID_IPortTopology) && kind_ == Kind::Topology) {
    *out = static_cast<IPortTopology*>(this);
  } else if (IsEqualGUID(iid, IID_IPortWaveRT) && kind_ == Kind::WaveRT) {
    *out = static_cast<IPortWaveRT*>(this);
  } else if (IsEqualGUID(iid, IID_IPortWaveCyclic) && kind_ == Kind::WaveCyclic) {
    *out = static_cast<IPortWaveCyclic*>(this);
  } else if (IsEqualGUID(iid, IID_IPortEvents)) {
    *out = static_cast<IPortEvents*>(this);
  } else if (IsEqualGUID(iid, IID_IPortClsVersion)) {
    *out = static_cast<IPortClsVersion*>(this);
  } else if (IsEqualGUID(iid, IID_IUnregisterSubdevice)) {
    *out = static_cast<IUnregisterSubdevice*>(this);
  } else if (IsEqualGUID(iid, IID_IUnregisterPhysicalConnection)) {
    *out = static_cast<IUnregisterPhysicalConnection*>(this);
  } else if (IsEqualGUID(iid, IID_IPortClassPortObject)) {
    *out = this;  // port-class's own identity check; no reference taken
    // Returns early because the pointer is a Port, not an interface pointer, and must not reach
    // the cast to IUnknown and the AddRef below. PortFromUnknown casts it back to exactly that
    // type.
    return STATUS_SUCCESS;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // Every pointer that gets here is an interface pointer derived from IUnknown, so the cast back
  // from void* is valid. The caller owns the reference.
  static_cast<IUnknown*>(*out)->AddRef();
  return STATUS_SUCCESS;
}

// Returns null for a null pointer or an object that does not know the private interface id. The
// port comes back without a reference of its own, so it is good only for as long as the caller's
// reference to the unknown lasts.
Port* PortFromUnknown(PUNKNOWN unknown) {
  if (!unknown) return nullptr;
  PVOID p = nullptr;
  if (!NT_SUCCESS(unknown->QueryInterface(IID_IPortClassPortObject, &p))) return nullptr;
  return static_cast<Port*>(p);
}

// Binds the port to one miniport: query the interface for this kind of port, initialise the
// miniport, then fetch and check its descriptor. Only when all of that succeeds is descriptor_ set
// and initialized() true. Any failure after the first query releases what was taken and leaves the
// port as it was, so Init may be tried again.
NTSTATUS Port::Init(PDEVICE_OBJECT DeviceObject, PIRP /*Irp*/, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                    PRESOURCELIST ResourceList) {
  PAGED_CODE();
  if (!DeviceObject || !UnknownMiniport) return STATUS_INVALID_PARAMETER;
  // The second test also covers an Init still under way: miniportUnknown_ is set before the
  // miniport's own Init runs, while descriptor_ comes only after it.
  if (initialized() || miniportUnknown_) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status = STATUS_SUCCESS;
  PVOID mp = nullptr;
  if (kind_ == Kind::Topology) {
    status = UnknownMiniport->QueryInterface(IID_IMiniportTopology, &mp);
    if (!NT_SUCCESS(status)) return status;
    topology_ = static_cast<PMINIPORTTOPOLOGY>(mp);
  } else if (kind_ == Kind::WaveRT) {
    status = UnknownMiniport->QueryInterface(IID_IMiniportWaveRT, &mp);
    if (!NT_SUCCESS(status)) return status;
    waveRt_ = static_cast<PMINIPORTWAVERT>(mp);
  } else {
    return STATUS_NOT_SUPPORTED;  // no miniport of this system streams through a wave-cyclic port
  }
  // Set before the miniport's Init, because the miniport receives this port there and may already
  // call GetDeviceProperty, which refuses while device_ is null, or NewRegistryKey, which passes
  // device_ on.
  device_ = DeviceObject;
  miniportUnknown_ = UnknownMiniport;
  miniportUnknown_->AddRef();

  status = topology_ ? topology_->Init(UnknownAdapter, ResourceList, this)
                     : waveRt_->Init(UnknownAdapter, ResourceList, this);
  if (NT_SUCCESS(status)) {
    PVOID m = nullptr;
    status = UnknownMiniport->QueryInterface(IID_IMiniport, &m);
    if (NT_SUCCESS(status)) {
      miniport_ = static_cast<PMINIPORT>(m);
      PPCFILTER_DESCRIPTOR d = nullptr;
      // The descriptor is asked for after the miniport's Init has succeeded. The port keeps the
      // pointer and copies nothing, so it is good only as long as the miniport is held.
      status = miniport_->GetDescription(&d);
      if (NT_SUCCESS(status) && !DescriptorIsUsable(d)) status = STATUS_DEVICE_CONFIGURATION_ERROR;
      if (NT_SUCCESS(status)) descriptor_ = d;
    }
  }
  if (!NT_SUCCESS(status)) {
    if (miniport_) miniport_->Release();
    if (topology_) topology_->Release();
    if (waveRt_) waveRt_->Release();
    miniportUnknown_->Release();
    miniport_ = nullptr;
    topology_ = nullptr;
    waveRt_ = nullptr;
    miniportUnknown_ = nullptr;
    device_ = nullptr;
    return status;
  }
  // Power notification is optional: a miniport without IPowerNotify leaves powerNotify_ null and
  // Init still succeeds.
  PVOID pn = nullptr;
  if (NT_SUCCESS(UnknownMiniport->QueryInterface(IID_IPowerNotify, &pn))) powerNotify_ = static_cast<IPowerNotify*>(pn);
  // One counter per pin, in step with the descriptor's pin table. Any id that pin() accepts is
  // therefore a valid index into it.
  instanceCounts_.assign(descriptor_->PinCount, 0);
  return STATUS_SUCCESS;
}

NTSTATUS Port::GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,
                                 PULONG ResultLength) {
  if (!device_) return STATUS_INVALID_DEVICE_REQUEST;
  return PcGetDeviceProperty(device_, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
}

NTSTATUS Port::NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                              ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                              PULONG Disposition) {
  return PcNewRegistryKey(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess, device_,
                          GetNonDelegatingUnknown(), ObjectAttributes, CreateOptions, Disposition);
}

DWORD Port::GetVersion() { return PortClsVersion(); }

// Returns null for an id past the last pin or when the port has no descriptor. Callers use this as
// their range check for ids taken from requests. The result points into the miniport's table.
const PCPIN_DESCRIPTOR* Port::pin(ULONG id) const {
  if (!descriptor_ || id >= descriptor_->PinCount || !descriptor_->Pins) return nullptr;
  ULONG stride = descriptor_->PinSize ? descriptor_->PinSize : sizeof(PCPIN_DESCRIPTOR);
  return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const unsigned char*>(descriptor_->Pins) +
                                                   id * stride);
}

const PCNODE_DESCRIPTOR* Port::node(ULONG id) const {
  if (!descriptor_ || id >= descriptor_->NodeCount || !descriptor_->Nodes) return nullptr;
  ULONG stride = descriptor_->NodeSize ? descriptor_->NodeSize : sizeof(PCNODE_DESCRIPTOR);
  return reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const unsigned char*>(descriptor_->Nodes) +
                                                    id * stride);
}

// ---- Events -------------------------------------------------------------------------

void Port::AddEventToEventList(PKSEVENT_ENTRY EventEntry) {
  // Called by a miniport's event handler while it deals with PCEVENT_VERB_ADD. The entry leads
  // back to the subscription that contains it. Only subscriptions listed here are reached by
  // GenerateEventList.
  if (!EventEntry || !EventEntry->Subscription) return;
  std::lock_guard<std::mutex> lock(mu_);
  EventEntry->Subscription->listed = true;
  events_.push_back(EventEntry->Subscription);
}

void Port::GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent, ULONG NodeId) {
  // Holding shared pointers keeps the subscriptions alive after mu_ is released, so their keys can
  // still be read for the delivery counts.
  std::vector<std::shared_ptr<EventSubscription>> hit;
  // The events to set, read while the subscriptions are held: a disable on another
  // thread takes its subscription out under the same lock and then drops the event,
  // so the pointer is read here or not at all, and a referenced event is kept alive
  // by a reference of its own until it has been set.
  std::vector<std::pair<PKEVENT, bool>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (EventSubscription* s : events_) {
      // A null set matches every set, while the event id must always be equal.
      if (Set && !IsEqualGUID(*Set, s->set)) continue;
      if (s->id != EventId) continue;
      // As KS matches them: a node event reaches the subscribers of that node and a
      // pin event those of that pin; an event the caller says is not a node (or not a
      // pin) event matches every node (or pin), and subscribers on the filter too.
      if (NodeEvent && s->node != NodeId) continue;
      // For example, a pin event for pin 2 passes over a subscriber to pin 1, and also one whose
      // pin is still KSFILTER_NODE.
      if (PinEvent && s->pin != PinId) continue;
      for (auto& owned : subscriptions_)
        if (owned.get() == s) hit.push_back(owned);
    }
    for (auto& s : hit) {
      ++s->signalled;
      // A one-shot subscription leaves the list under the same lock that found it, so a second
      // call cannot deliver it again. It stays in subscriptions_, with its event reference, until
      // it is disabled or the port releases its children.
      if (s->oneShot) std::erase(events_, s.get());
      if (s->event == nullptr) continue;
      // An event given as an object pointer has referenced false and gets no extra reference;
      // keeping it valid is up to the kernel-mode caller that supplied it.
      if (s->referenced) ObReferenceObject(s->event);
      targets.emplace_back(s->event, s->referenced);
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_deliveriesMu);
    for (auto& s : hit) ++g_deliveries[s->key];
  }
  // Delivery may run at DISPATCH_LEVEL: setting the subscriber's event is allowed there.
  for (const auto& [event, referenced] : targets) {
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    if (referenced) ObDereferenceObject(event);
  }
}

std::size_t Port::eventListSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_.size();
}

// Finds the event item in the node's, pin's or filter's table, resolves the caller's event,
// records the subscription and then asks the handler to add it. Until it is recorded, each error
// path can simply return, since nothing has to be undone.
NTSTATUS Port::EnableEvent(PinInstance* instance, PFILE_OBJECT file, const void* request, ULONG requestSize,
                           const KSEVENTDATA* data, const void* key, PIRP irp) {
  PAGED_CODE();
  if (!request || requestSize < sizeof(KSEVENT)) return STATUS_INVALID_PARAMETER;
  if (!initialized()) return STATUS_INVALID_DEVICE_STATE;
  // A call without an IRP counts as kernel mode. The mode decides how the event handle is looked
  // up and whether a bare object pointer is accepted.
  const KPROCESSOR_MODE mode = irp ? irp->RequestorMode : KPROCESSOR_MODE(KernelMode);
  auto* ev = static_cast<const KSEVENT*>(request);
  ULONG node = KSFILTER_NODE;
  ULONG pinId = instance ? instance->pinId : KSFILTER_NODE;
  const PCAUTOMATION_TABLE* table = descriptor_->AutomationTable;
  const PCEVENT_ITEM* item = nullptr;
  if (ev->Flags & KSEVENT_TYPE_TOPOLOGY) {
    if (requestSize < sizeof(KSE_NODE)) return STATUS_BUFFER_TOO_SMALL;
    node = static_cast<const KSE_NODE*>(request)->NodeId;
    const PCNODE_DESCRIPTOR* n = this->node(node);
    if (!n) return STATUS_INVALID_DEVICE_REQUEST;
    item = FindEvent(n->AutomationTable, ev->Set, ev->Id);
  } else if (instance) {
    const PCPIN_DESCRIPTOR* p = pin(instance->pinId);
    item = FindEvent(p ? p->AutomationTable : nullptr, ev->Set, ev->Id);
  } else {
    item = FindEvent(table, ev->Set, ev->Id);
    // A filter handle subscribes for a pin with KSE_PIN naming the pin: to an event of
    // the pin's own table, or to one of the filter's table scoped to that pin.
    if (requestSize >= sizeof(KSE_PIN)) {
      ULONG id = static_cast<const KSE_PIN*>(request)->PinId;
      const PCPIN_DESCRIPTOR* p = pin(id);
      // The pin's table is tried only when the filter's has no such event. If the filter has it
      // and the pin exists, the filter's item is kept but narrowed to that pin. If the pin id is
      // out of range, the filter's item is used without a pin.
      if (!item) {
        item = p ? FindEvent(p->AutomationTable, ev->Set, ev->Id) : nullptr;
        if (item) pinId = id;
      } else if (p) {
        pinId = id;
      }
    }
  }
  if (!item || !item->Handler) return STATUS_NOT_FOUND;
  PUNKNOWN minor = instance ? static_cast<PUNKNOWN>(instance->stream) : nullptr;
  ULONG verb = ev->Flags & ~KSEVENT_TYPE_TOPOLOGY;
  if (verb == KSEVENT_TYPE_BASICSUPPORT) {
    // Basic support only asks the handler whether the event exists here. There is no entry and no
    // event data, and nothing is recorded.
    PCEVENT_REQUEST r{miniportUnknown_, minor, node, item, nullptr, PCEVENT_VERB_SUPPORT, irp};
    return item->Handler(&r);
  }
  if (verb != KSEVENT_TYPE_ENABLE && verb != KSEVENT_TYPE_ONESHOT) return STATUS_INVALID_PARAMETER;
  if (!(item->Flags & (PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_ONESHOT))) return STATUS_INVALID_DEVICE_REQUEST;
  if (!data) return STATUS_INVALID_PARAMETER;

  auto sub = std::make_shared<EventSubscription>();
  switch (data->NotificationType) {
    case KSEVENTF_EVENT_HANDLE: {
      // A handle in the requestor's table, referenced for as long as the subscription lives.
      PVOID object = nullptr;
      NTSTATUS s = ObReferenceObjectByHandle(data->EventHandle.Event, EVENT_MODIFY_STATE, *ExEventObjectType, mode,
                                             &object, nullptr);
      if (!NT_SUCCESS(s)) return s;
      sub->event = static_cast<PKEVENT>(object);
      sub->referenced = true;
      break;
    }
    case KSEVENTF_EVENT_OBJECT:
      // An object pointer means something only to a kernel-mode caller.
      if (mode != KernelMode || !data->EventHandle.Event) return STATUS_INVALID_PARAMETER;
      sub->event = static_cast<PKEVENT>(data->EventHandle.Event);
      break;
    case KSEVENTF_SEMAPHORE_HANDLE:
    case KSEVENTF_SEMAPHORE_OBJECT:
    case KSEVENTF_DPC:
    case KSEVENTF_WORKITEM:
    case KSEVENTF_KSWORKITEM:
      return STATUS_NOT_SUPPORTED;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // The entry handed to the miniport lives inside the subscription and points back at it, so it is
  // valid only as long as the shared pointer keeps the subscription.
  sub->entry.Subscription = sub.get();
  sub->set = ev->Set;
  sub->id = ev->Id;
  sub->node = node;
  sub->pin = pinId;
  sub->item = item;
  sub->minorTarget = minor;
  sub->file = file;
  sub->key = key;
  sub->oneShot = verb == KSEVENT_TYPE_ONESHOT;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the handler runs, because GenerateEventList delivers only to listed events
    // whose owner it finds in subscriptions_. A miniport that signals as soon as it has added the
    // entry is thus heard.
    subscriptions_.push_back(sub);
  }
  {
    std::lock_guard<std::mutex> lock(g_deliveriesMu);
    // Reset before the handler can list the event, so a delivery made during the add is counted
    // and not wiped out afterwards.
    g_deliveries[key] = 0;
  }
  PCEVENT_REQUEST r{miniportUnknown_, minor, node, item, &sub->entry, PCEVENT_VERB_ADD, irp};
  NTSTATUS status = item->Handler(&r);
  if (!NT_SUCCESS(status)) {
    {
      // The handler may have listed the entry before it failed, so both lists are cleaned. Leaving
      // the raw pointer in events_ would let it outlive the subscription.
      std::lock_guard<std::mutex> lock(mu_);
      std::erase(events_, sub.get());
      std::erase(subscriptions_, sub);
    }
    if (sub->referenced) ObDereferenceObject(sub->event);
    return status;
  }
  return STATUS_SUCCESS;
}

// Expects the subscription to be out of both lists already and mu_ not held, as the handler may
// call back into the port. The handler is told of the removal while the entry and event are still
// valid; only then is the event reference given back. Once the miniport is gone, the handler is
// not called.
void Port::DropSubscription(const std::shared_ptr<EventSubscription>& sub) {
  if (sub->item && sub->item->Handler && miniportUnknown_) {
    PCEVENT_REQUEST r{miniportUnknown_, sub->minorTarget, sub->node, sub->item, &sub->entry, PCEVENT_VERB_REMOVE,
                      nullptr};
    sub->item->Handler(&r);
  }
  if (sub->referenced) ObDereferenceObject(sub->event);
  sub->referenced = false;
  sub->event = nullptr;
}

NTSTATUS Port::DisableEvent(PFILE_OBJECT file, const void* key) {
  PAGED_CODE();
  std::shared_ptr<EventSubscription> owned;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Both the handle and the key must match, so one handle cannot disable a subscription made
    // through another, even with the same event data address.
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                           [&](const auto& s) { return s->file == file && s->key == key; });
    if (it == subscriptions_.end()) return STATUS_NOT_FOUND;
    owned = std::move(*it);
    subscriptions_.erase(it);
    std::erase(events_, owned.get());
  }
  DropSubscription(owned);
  return STATUS_SUCCESS;
}

// Runs at cleanup and again at close. The second run finds only what was enabled in between, and
// with nothing left it does nothing.
void Port::DisableEventsOf(PFILE_OBJECT file) {
  std::vector<std::shared_ptr<EventSubscription>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
      if ((*it)->file == file) {
        std::erase(events_, it->get());
        gone.push_back(std::move(*it));
        it = subscriptions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The handlers run after the lock is dropped, once all of the handle's subscriptions are out of
  // reach of new deliveries.
  for (auto& s : gone) DropSubscription(s);
}

// ---- Properties ----------------------------------------------------------------------

NTSTATUS Port::Property(PinInstance* instance, const void* request, ULONG requestSize, void* value, ULONG* valueSize,
                        PIRP irp) {
  // Answers in two stages: first the properties the port or pin instance handles itself, then the
  // automation table of the node, pin or filter. Node requests skip the first stage. On return
  // *valueSize holds the bytes written or, with STATUS_BUFFER_OVERFLOW, the size needed.
  if (!request || !valueSize) return STATUS_INVALID_PARAMETER;
  if (requestSize < sizeof(KSPROPERTY)) return STATUS_BUFFER_TOO_SMALL;
  if (!initialized()) return STATUS_INVALID_DEVICE_STATE;
  if (*valueSize && !value) return STATUS_INVALID_PARAMETER;
  auto* prop = static_cast<const KSPROPERTY*>(request);
  ULONG verb = prop->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
    return STATUS_INVALID_PARAMETER;
  bool isNode = (prop->Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
  const KPROCESSOR_MODE mode = irp ? irp->RequestorMode : KPROCESSOR_MODE(KernelMode);

  if (!isNode) {
    // The properties port-class answers itself describe their access as any item does,
    // and refuse the verbs they do not have.
    if (ULONG access = PortOwnedAccess(instance != nullptr, prop->Set, prop->Id)) {
      if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return BasicSupportAnswer(access, value, valueSize);
      if (!(access & verb)) return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The helpers return success with handled left false for requests that are not theirs, so the
    // status counts only when handled is true. Otherwise the search goes on in the miniport's
    // tables.
    bool handled = false;
    NTSTATUS s = STATUS_SUCCESS;
    if (instance) {
      s = instance->Property(verb, prop->Set, prop->Id, request, requestSize, value, valueSize, mode, &handled);
    } else if (IsEqualGUID(prop->Set, KSPROPSETID_Pin)) {
      // Each pin property except the pin count names a pin, so the full KSP_PIN must be present
      // before PinId is read.
      if (requestSize < sizeof(KSP_PIN) && prop->Id != KSPROPERTY_PIN_CTYPES) return STATUS_BUFFER_TOO_SMALL;
      s = PortPinProperty(verb, prop->Id, static_cast<const KSP_PIN*>(request), requestSize, value, valueSize,
                          &handled);
    } else if (IsEqualGUID(prop->Set, KSPROPSETID_Topology)) {
      s = PortTopologyProperty(verb, prop->Id, value, valueSize, &handled);
    }
    if (handled) return s;
  }

  ULONG nodeId = KSFILTER_NODE;
  const PCAUTOMATION_TABLE* table = descriptor_->AutomationTable;
  ULONG headerSize = sizeof(KSPROPERTY);
  if (isNode) {
    if (requestSize < sizeof(KSNODEPROPERTY)) return STATUS_BUFFER_TOO_SMALL;
    nodeId = static_cast<const KSNODEPROPERTY*>(request)->NodeId;
    const PCNODE_DESCRIPTOR* n = node(nodeId);
    if (!n) return STATUS_INVALID_DEVICE_REQUEST;
    table = n->AutomationTable;
    headerSize = sizeof(KSNODEPROPERTY);
  } else if (instance) {
    const PCPIN_DESCRIPTOR* p = pin(instance->pinId);
    table = p ? p->AutomationTable : nullptr;
  }
  const PCPROPERTY_ITEM* item = FindProperty(table, prop->Set, prop->Id);
  if (!item) return STATUS_NOT_FOUND;
  // A verb the item does not list is refused, except basic support, which the port answers from
  // the item's get and set flags. An item that does list basic support answers through its own
  // handler.
  if (!(item->Flags & verb)) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT)
      return BasicSupportAnswer(item->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), value, valueSize);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!item->Handler) return STATUS_NOT_IMPLEMENTED;

  PCPROPERTY_REQUEST r{};
  r.MajorTarget = miniportUnknown_;
  r.MinorTarget = instance ? static_cast<PUNKNOWN>(instance->stream) : nullptr;
  r.Node = nodeId;
  r.PropertyItem = item;
  r.Verb = verb;
  // What follows the header is passed on as instance data. A node request of 40 bytes has a
  // 32-byte header and so 8 bytes of instance data; one that is just the header gives a null
  // Instance.
  r.InstanceSize = requestSize - headerSize;
  r.Instance = r.InstanceSize ? const_cast<unsigned char*>(static_cast<const unsigned char*>(request) + headerSize)
                              : nullptr;
  r.ValueSize = *valueSize;
  // A size of 0 always goes with a null Value, which is how a handler sees that only the needed
  // size is being asked for.
  r.Value = *valueSize ? value : nullptr;
  r.Irp = irp;
  ULONG given = *valueSize;
  NTSTATUS status = item->Handler(&r);
  // A handler may report the size it needs, but never claim to have written more
  // than the caller's buffer holds.
  if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && r.ValueSize > given) {
    *valueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  *valueSize = r.ValueSize;
  return status;
}

// Picks the table as Property does, but has no first stage: every method belongs to the miniport.
// A node request must be long enough to hold the node id before it is read.
NTSTATUS Port::Method(PinInstance* instance, const void* request, ULONG requestSize, PIRP irp) {
  PAGED_CODE();
  if (!request || requestSize < sizeof(KSMETHOD)) return STATUS_INVALID_PARAMETER;
  if (!initialized()) return STATUS_INVALID_DEVICE_STATE;
  auto* m = static_cast<const KSMETHOD*>(request);
  const PCAUTOMATION_TABLE* table = descriptor_->AutomationTable;
  ULONG nodeId = KSFILTER_NODE;
  if (m->Flags & KSMETHOD_TYPE_TOPOLOGY) {
    if (requestSize < sizeof(KSNODEPROPERTY)) return STATUS_BUFFER_TOO_SMALL;
    nodeId = static_cast<const KSNODEPROPERTY*>(request)->NodeId;
    const PCNODE_DESCRIPTOR* n = node(nodeId);
    if (!n) return STATUS_INVALID_DEVICE_REQUEST;
    table = n->AutomationTable;
  } else if (instance) {
    const PCPIN_DESCRIPTOR* p = pin(instance->pinId);
    table = p ? p->AutomationTable : nullptr;
  }
  const PCMETHOD_ITEM* item = FindMethod(table, m->Set, m->Id);
  if (!item) return STATUS_NOT_FOUND;
  if (!item->Handler) return STATUS_NOT_IMPLEMENTED;
  (void)irp;
  PCMETHOD_REQUEST r{miniportUnknown_, instance ? static_cast<PUNKNOWN>(instance->stream) : nullptr, nodeId, item,
                     m->Flags & ~KSMETHOD_TYPE_TOPOLOGY};
  return item->Handler(&r);
}

// Answers gets only. Other verbs and unknown ids leave handled false, which sends the request on
// to the miniport's tables.
NTSTATUS Port::PortTopologyProperty(ULONG verb, ULONG id, void* value, ULONG* valueSize, bool* handled) {
  if (verb != KSPROPERTY_TYPE_GET) return STATUS_SUCCESS;
  auto multiple = [&](ULONG count, ULONG itemSize, const void* items) -> NTSTATUS {
    // The result is a header with the items packed behind it: three node types of 16 bytes need 8
    // + 3 * 16 = 56 bytes. A caller passing size 0 gets that number back, and nothing is written.
    ULONG needed = sizeof(KSMULTIPLE_ITEM) + count * itemSize;
    NTSTATUS s = CheckValueSize(needed, valueSize);
    if (!NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW) return s;
    auto* m = static_cast<KSMULTIPLE_ITEM*>(value);
    m->Size = needed;
    m->Count = count;
    if (count) std::memcpy(m + 1, items, count * itemSize);
    *valueSize = needed;
    return STATUS_SUCCESS;
  };
  switch (id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
      *handled = true;
      return multiple(descriptor_->CategoryCount, sizeof(GUID), descriptor_->Categories);
    case KSPROPERTY_TOPOLOGY_NODES: {
      *handled = true;
      std::vector<GUID> types;
      for (ULONG i = 0; i < descriptor_->NodeCount; ++i) {
        const PCNODE_DESCRIPTOR* n = node(i);
        // A node without a type is reported as GUID_NULL and not left out, since position i in the
        // answer stands for node i, the number the connections refer to.
        types.push_back(n && n->Type ? *n->Type : GUID_NULL);
      }
      return multiple(ULONG(types.size()), sizeof(GUID), types.data());
    }
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
      *handled = true;
      return multiple(descriptor_->ConnectionCount, sizeof(KSTOPOLOGY_CONNECTION), descriptor_->Connections);
    default:
      return STATUS_SUCCESS;
  }
}

// Answers gets about one pin of the filter. An id listed in the first switch is marked as handled
// before the pin is checked, so a bad pin number ends here with an error and does not fall through
// to the miniport's tables.
NTSTATUS Port::PortPinProperty(ULONG verb, ULONG id, const KSP_PIN* req, ULONG requestSize, void* value,
                               ULONG* valueSize, bool* handled) {
  if (verb != KSPROPERTY_TYPE_GET) return STATUS_SUCCESS;
  auto answer = [&](const void* data, ULONG size) -> NTSTATUS {
    NTSTATUS s = CheckValueSize(size, valueSize);
    // Any status but success ends the answer, including the overflow that reports the needed size,
    // so the copy runs only when the buffer is large enough.
    if (s != STATUS_SUCCESS) return s;
    std::memcpy(value, data, size);
    *valueSize = size;
    return STATUS_SUCCESS;
  };
  if (id == KSPROPERTY_PIN_CTYPES) {
    *handled = true;
    ULONG n = descriptor_->PinCount;
    return answer(&n, sizeof(n));
  }
  // CTYPES has been answered by now, so the request is known to hold a PinId.
  const PCPIN_DESCRIPTOR* p = pin(req->PinId);
  switch (id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES:
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
    case KSPROPERTY_PIN_DATAFLOW:
    case KSPROPERTY_PIN_COMMUNICATION:
    case KSPROPERTY_PIN_CATEGORY:
    case KSPROPERTY_PIN_NAME:
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_DATAINTERSECTION:
    case KSPROPERTY_PIN_INTERFACES:
    case KSPROPERTY_PIN_MEDIUMS:
    case KSPROPERTY_PIN_PHYSICALCONNECTION:
      *handled = true;
      if (!p) return STATUS_INVALID_PARAMETER;
      break;
    default:
      return STATUS_SUCCESS;
  }
  const KSPIN_DESCRIPTOR& k = p->KsPinDescriptor;
  switch (id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
      std::lock_guard<std::mutex> lock(mu_);
      // The maximum comes from the descriptor and the current count from instanceCounts_, read
      // under mu_. The index is in range because pin() has accepted the same id.
      KSPIN_CINSTANCES c{id == KSPROPERTY_PIN_CINSTANCES ? p->MaxFilterInstanceCount : p->MaxGlobalInstanceCount,
                         instanceCounts_[req->PinId]};
      return answer(&c, sizeof(c));
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES: {
      ULONG n = p->MinFilterInstanceCount;
      return answer(&n, sizeof(n));
    }
    case KSPROPERTY_PIN_DATAFLOW: {
      KSPIN_DATAFLOW f = k.DataFlow;
      return answer(&f, sizeof(f));
    }
    case KSPROPERTY_PIN_COMMUNICATION: {
      KSPIN_COMMUNICATION c = k.Communication;
      return answer(&c, sizeof(c));
    }
    case KSPROPERTY_PIN_CATEGORY:
      if (!k.Category) return STATUS_NOT_FOUND;
      return answer(k.Category, sizeof(GUID));
    case KSPROPERTY_PIN_NAME:
      if (!k.Name) return STATUS_NOT_FOUND;
      return answer(k.Name, sizeof(GUID));
    case KSPROPERTY_PIN_INTERFACES:
    case KSPROPERTY_PIN_MEDIUMS: {
      // Pins without their own lists use the standard streaming interface and medium.
      KSIDENTIFIER standard{};
      // Only the set is filled in; the identifier stays 0, which is both the standard streaming
      // interface and the any-instance medium. ConnectionFits accepts the same pair for a pin that
      // lists none.
      standard.Set = id == KSPROPERTY_PIN_INTERFACES ? KSINTERFACESETID_Standard : KSMEDIUMSETID_Standard;
      ULONG count = id == KSPROPERTY_PIN_INTERFACES ? k.InterfacesCount : k.MediumsCount;
      const KSIDENTIFIER* list = id == KSPROPERTY_PIN_INTERFACES ? k.Interfaces : k.Mediums;
      if (!count || !list) {
        count = 1;
        list = &standard;
      }
      ULONG needed = sizeof(KSMULTIPLE_ITEM) + count * sizeof(KSIDENTIFIER);
      NTSTATUS s = CheckValueSize(needed, valueSize);
      if (s != STATUS_SUCCESS) return s;
      auto* m = static_cast<KSMULTIPLE_ITEM*>(value);
      m->Size = needed;
      m->Count = count;
      std::memcpy(m + 1, list, count * sizeof(KSIDENTIFIER));
      *valueSize = needed;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_PIN_DATARANGES: {
      // The ranges, each aligned to 8 bytes, without the attribute-list entries.
      std::vector<const KSDATARANGE*> ranges;
      for (ULONG i = 0; i < k.DataRangesCount; ++i)
        if (!IsAttributeEntry(*p, i)) ranges.push_back(k.DataRanges[i]);
      ULONG needed = sizeof(KSMULTIPLE_ITEM);
      // Must follow the same steps as the copy loop below, or the copy would not fit the size
      // checked. Ranges of 84 and 88 bytes lie at offsets 8 and 96, since 92 rounds up to 96, and
      // need 184 bytes in all. Nothing is added after the last range.
      for (const KSDATARANGE* r : ranges) needed = Align8(needed) + r->FormatSize;
      NTSTATUS s = CheckValueSize(needed, valueSize);
      if (s != STATUS_SUCCESS) return s;
      auto* out = static_cast<unsigned char*>(value);
      // Clears the gaps that alignment leaves between ranges, so they hold zeros and not what was
      // in the buffer before.
      std::memset(out, 0, needed);
      ULONG at = sizeof(KSMULTIPLE_ITEM);
      for (const KSDATARANGE* r : ranges) {
        at = Align8(at);
        std::memcpy(out + at, r, r->FormatSize);
        at += r->FormatSize;
      }
      auto* m = reinterpret_cast<KSMULTIPLE_ITEM*>(out);
      m->Size = needed;
      m->Count = ULONG(ranges.size());
      *valueSize = needed;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_PIN_PHYSICALCONNECTION: {
      // The filter and pin at the other end of a registered physical connection.
      AdapterDevice* d = AdapterFromDevice(device_);
      if (!d) return STATUS_NOT_FOUND;
      std::u16string link;
      ULONG otherPin = 0;
      bool found = false;
      {
        // The link text is copied while the device's lock is held, because the connections and
        // subdevices may change once it is released. The answer is then built from the copy.
        std::lock_guard<std::mutex> lock(d->mu);
        for (auto& c : d->connections) {
          Port* other = nullptr;
          // A connection is stored once but can be asked about from either end, so the pin is
          // compared with both sides and the opposite one is reported.
          if (c.from == this && c.fromPin == req->PinId) {
            other = c.to;
            otherPin = c.toPin;
          } else if (c.to == this && c.toPin == req->PinId) {
            other = c.from;
            otherPin = c.fromPin;
          }
          if (!other) continue;
          for (auto& sub : d->subdevices)
            if (sub.port == other && !sub.links.empty())
              link.assign(sub.links[0].Buffer, sub.links[0].Length / sizeof(WCHAR));
          // A connection whose other end has no symbolic link does not end the search; a later one
          // for the same pin may still provide a link.
          found = !link.empty();
          if (found) break;
        }
      }
      if (!found) return STATUS_NOT_FOUND;
      // The size includes the terminating null: a link of 10 characters needs 8 + 11 * 2 = 30
      // bytes.
      ULONG needed = ULONG(offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName) + (link.size() + 1) * sizeof(WCHAR));
      NTSTATUS s = CheckValueSize(needed, valueSize);
      if (s != STATUS_SUCCESS) return s;
      auto* pc = static_cast<KSPIN_PHYSICALCONNECTION*>(value);
      pc->Size = needed;
      pc->Pin = otherPin;
      std::memcpy(pc->SymbolicLinkName, link.c_str(), (link.size() + 1) * sizeof(WCHAR));
      *valueSize = needed;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_PIN_DATAINTERSECTION: {
      // The client's list follows the KSP_PIN directly. Its header must be present here; Intersect
      // then checks the size the header states against the bytes that really came.
      if (requestSize < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
      auto* ranges = reinterpret_cast<const KSMULTIPLE_ITEM*>(req + 1);
      ULONG rangesBytes = requestSize - ULONG(sizeof(KSP_PIN));
      return Intersect(req->PinId, ranges, rangesBytes, value, valueSize);
    }
  }
  return STATUS_SUCCESS;
}

// Tries each client range in order against each of the pin's ranges, and the first pair the
// miniport accepts decides the answer. The client's order is therefore its order of preference.
// The pin id must have been checked by the caller, as p is used without a test.
NTSTATUS Port::Intersect(ULONG pinId, const KSMULTIPLE_ITEM* ranges, ULONG rangesBytes, void* value,
                         ULONG* valueSize) {
  const PCPIN_DESCRIPTOR* p = pin(pinId);
  if (ranges->Size > rangesBytes || ranges->Size < sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
  auto* base = reinterpret_cast<const unsigned char*>(ranges);
  // Offsets and sums in 64 bits: a range's FormatSize is the caller's and may be any
  // 32-bit value, whose sum with the offset would wrap in 32 bits and pass the check.
  ULONGLONG at = sizeof(KSMULTIPLE_ITEM);
  for (ULONG c = 0; c < ranges->Count; ++c) {
    // Each range starts at the next multiple of 8, the layout that the data range answer also
    // uses: after a range ending at 92, the next is read at 96.
    at = (at + 7u) & ~ULONGLONG(7);
    if (at + sizeof(KSDATARANGE) > ranges->Size) return STATUS_INVALID_PARAMETER;
    auto* client = reinterpret_cast<const KSDATARANGE*>(base + at);
    if (client->FormatSize < sizeof(KSDATARANGE) || at + ULONGLONG(client->FormatSize) > ranges->Size)
      return STATUS_INVALID_PARAMETER;
    // The client's range is handed to the miniport in a block of its own size, so
    // a miniport that reads the whole range never reads past it.
    std::vector<unsigned char> copy(base + at, base + at + client->FormatSize);
    auto* clientCopy = reinterpret_cast<KSDATARANGE*>(copy.data());
    for (ULONG i = 0; i < p->KsPinDescriptor.DataRangesCount; ++i) {
      if (IsAttributeEntry(*p, i)) continue;
      KSDATARANGE* mine = p->KsPinDescriptor.DataRanges[i];
      if (!GuidMatches(client->MajorFormat, mine->MajorFormat) || !GuidMatches(client->SubFormat, mine->SubFormat) ||
          !GuidMatches(client->Specifier, mine->Specifier))
        continue;
      ULONG outLen = 0;
      NTSTATUS s = miniport_->DataRangeIntersection(pinId, clientCopy, mine, *valueSize, *valueSize ? value : nullptr,
                                                    &outLen);
      // These two statuses mean that this pair gives nothing, so the search goes on. Any other,
      // including an error or an overflow with the needed size, is final and goes back to the
      // caller.
      if (s == STATUS_NO_MATCH || s == STATUS_NOT_IMPLEMENTED) continue;
      // A miniport that reports success with more bytes than the buffer holds is answered with an
      // error and a size of 0, so no caller copies past the buffer.
      if (NT_SUCCESS(s) && s != STATUS_BUFFER_OVERFLOW && outLen > *valueSize) {
        *valueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
      }
      *valueSize = outLen;
      return s;
    }
    at += client->FormatSize;
  }
  *valueSize = 0;
  return STATUS_NO_MATCH;
}

}  // namespace portcls::detail

using portcls::detail::Port;

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
  PAGED_CODE();
  if (!OutPort) return STATUS_INVALID_PARAMETER;
  *OutPort = nullptr;
  // A wave-cyclic port can be created, but its Init returns STATUS_NOT_SUPPORTED.
  Port::Kind kind;
  if (IsEqualGUID(ClassId, CLSID_PortTopology)) {
    kind = Port::Kind::Topology;
  } else if (IsEqualGUID(ClassId, CLSID_PortWaveRT)) {
    kind = Port::Kind::WaveRT;
  } else if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic)) {
    kind = Port::Kind::WaveCyclic;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // Each kind is the same class and is handed out through its IPortTopology base, the path
  // NonDelegatingQueryInterface also uses for IPort. The AddRef that follows gives the caller its
  // reference.
  auto* port = new Port(kind);
  *OutPort = static_cast<IPortTopology*>(port);
  (*OutPort)->AddRef();
  return STATUS_SUCCESS;
}

namespace portcls::test {

std::size_t LivePorts() { return portcls::detail::g_livePorts.load(); }

// Returns 0 both for an address never used and for one enabled but not yet signalled.
unsigned Deliveries(const void* eventData) {
  std::lock_guard<std::mutex> lock(portcls::detail::g_deliveriesMu);
  auto it = portcls::detail::g_deliveries.find(eventData);
  return it == portcls::detail::g_deliveries.end() ? 0 : it->second;
}

void ForgetDeliveries(const void* eventData) {
  std::lock_guard<std::mutex> lock(portcls::detail::g_deliveriesMu);
  portcls::detail::g_deliveries.erase(eventData);
}
// Affects what ports report from GetVersion from now on; a version that a miniport has already
// read does not change.
void SetPortClsVersion(DWORD version) { portcls::detail::g_version = version; }

}  // namespace portcls::test
