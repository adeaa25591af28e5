/*
 * Builds the topology filter description that the port driver publishes for the audio device: pins
 * from the HAL's terminal units, nodes from its other units except clocks, and the connections
 * between them. Init runs the steps once and in a fixed order: collect pins, collect nodes, fill
 * the descriptors while numbering the list entries, then walk from the output pins back to their
 * sources. The unit lists stay alive afterwards, because look-ups and HAL notifications translate
 * between unit ids and filter indexes through them. Descriptors, lists and interface references
 * belong to the object and are released by the destructor or by a failing Init.
 */
#include "TopoMiniport.h"

#include <ntstrsafe.h>
#include <wpptrace.h>

#include <cstring>

#include "Settings.h"
#include "TopoProperties.h"

// Trace flag of the topology miniport and its handlers.
enum : unsigned { TRACE_TOPOLOGY = 4 };
#define TOPO_TRACE(...) DoTraceMessage(TRACE_TOPOLOGY, __VA_ARGS__)

// {5D3DF0CD-897E-40E1-A67A-0C16E5489C2A}: the driver's enumeration interface class.
DEFINE_GUID(KSCATEGORY_VarenEnumeration, 0x5D3DF0CD, 0x897E, 0x40E1, 0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A);

// Default pin names.
DEFINE_GUID(PINNAME_Speakers, 0x6F69E1F9, 0x253A, 0x4335, 0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE, 0x1A, 0x9E);
DEFINE_GUID(PINNAME_Headphones, 0xCA525104, 0x64BD, 0x4B4C, 0xAC, 0xD1, 0x6A, 0x1A, 0x22, 0xA3, 0xE7, 0x16);
DEFINE_GUID(PINNAME_SpdifOut, 0x12C15946, 0xBA58, 0x42C1, 0x9F, 0x11, 0x83, 0x41, 0xE2, 0x19, 0x86, 0x22);
DEFINE_GUID(PINNAME_SpdifIn, 0x017D895C, 0x7AE7, 0x4F4D, 0xB7, 0x8C, 0xCD, 0x1F, 0xFC, 0x0C, 0xE7, 0x76);
DEFINE_GUID(PINNAME_Hdmi, 0x387BFC03, 0xE7EF, 0x4901, 0x86, 0xE0, 0x35, 0xB7, 0xC3, 0x2B, 0x00, 0xEF);
DEFINE_GUID(PINNAME_DisplayPort, 0x21FBB329, 0x1A4A, 0x48DA, 0xA0, 0x76, 0x23, 0x18, 0xA3, 0xC5, 0x9B, 0x26);
DEFINE_GUID(PINNAME_Microphone, 0x94FC485C, 0x83E7, 0x4326, 0x9D, 0xA3, 0x85, 0x75, 0xD3, 0x18, 0xF1, 0x55);
DEFINE_GUID(PINNAME_AnalogConnector, 0x5F4BB488, 0xA646, 0x408A, 0x92, 0x65, 0x86, 0x47, 0xF9, 0xC3, 0x74, 0xD4);
DEFINE_GUID(PINNAME_HeadsetOut, 0x8BF123A3, 0x306A, 0x4776, 0xA8, 0x2D, 0x93, 0x10, 0x89, 0x30, 0x1F, 0xD1);
// Used by BuildPin for terminal code 16 on Vista and later, which includes pins whose type could
// not be read.
DEFINE_GUID(PINNAME_Unnamed, 0x8C5716E6, 0xC984, 0x492E, 0xA2, 0xFB, 0x13, 0x85, 0xF2, 0xD0, 0xF3, 0xC9);

namespace {

constexpr ULONG kVistaVersion = 0x06000000;
// Must stay zero: DiscoverConnections gets its state array from AllocateZeroed and relies on every
// node starting as new.
constexpr UCHAR kWalkNew = 0;
constexpr UCHAR kWalkOnPath = 1;
constexpr UCHAR kWalkDone = 2;

// The filter descriptor keeps a pointer to this table, so it has to live in static storage.
const GUID kTopoCategories[3] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY, KSCATEGORY_VarenEnumeration};

// The one data range of every topology pin: analogue audio.
const KSDATARANGE kAnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO),
                                   STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG),
                                   STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}};
// The cast only satisfies the non-const pointer type of the KS structure; all pins share this one
// read-only range.
const PKSDATARANGE kPinRanges[1] = {const_cast<PKSDATARANGE>(&kAnalogRange)};

// Returns null when the pool is exhausted, so callers must check. The block is paged, which limits
// its use to code running at APC_LEVEL or below, and it must go back through FreeTopo so that the
// tags match. The zero fill matters: BuildPin and BuildNode leave fields they do not need
// untouched and count on them being null.
PVOID AllocateZeroed(SIZE_T Bytes) {
  PVOID p = ExAllocatePoolWithTag(PagedPool, Bytes, TAG_TOPO_MINIPORT);
  if (p) RtlZeroMemory(p, Bytes);
  return p;
}

// Accepts null, which ExFreePoolWithTag does not, so teardown can run over members that were never
// allocated.
void FreeTopo(PVOID p) {
  if (p) ExFreePoolWithTag(p, TAG_TOPO_MINIPORT);
}

// The current terminal-type code of a pin's unit; 16 for a unit without ITerminalControl.
ULONG TerminalCodeOf(PAUDIOUNIT Unit) {
  PTERMINALCONTROL terminal = nullptr;
  ULONG code = 16;
  if (NT_SUCCESS(Unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)))) {
    // The fallback is set again here because a failing call may already have written to code.
    if (!NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&code))) code = 16;
    terminal->Release();
  }
  return code;
}

bool AtLeastVista() { return RtlIsNtDdiVersionAvailable(kVistaVersion) != FALSE; }

}  // namespace

NTSTATUS CreateTopoMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter, POOL_TYPE PoolType,
                            ULONG EngineIndex) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(ClassId);
  UNREFERENCED_PARAMETER(EngineIndex);
  if (!Unknown) return STATUS_INVALID_PARAMETER;
  *Unknown = nullptr;
  // The macro creates the object, takes the first reference and contains the function's return
  // statement.
  STD_CREATE_BODY_WITH_TAG_(CTopoMiniport, Unknown, UnknownOuter, PoolType, TAG_TOPO_MINIPORT);
}

// All pointers start as null, so the destructor can run on an object whose Init was never called
// or failed.
CTopoMiniport::CTopoMiniport(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_Filter(nullptr),
      m_Pins(nullptr),
      m_Nodes(nullptr),
      m_Connections(nullptr),
      m_Port(nullptr),
      m_PortEvents(nullptr),
      m_SubdeviceName(nullptr),
      m_HalCallback(nullptr),
      m_Hal(nullptr),
      m_PowerState(PowerDeviceD0),
      m_PinCount(0),
      m_NodeCount(0),
      m_ConnectionCount(0),
      m_WalkState(nullptr) {
  RtlZeroMemory(m_PinNames, sizeof(m_PinNames));
  RtlZeroMemory(&m_EffectName25, sizeof(m_EffectName25));
  RtlZeroMemory(&m_EffectName26, sizeof(m_EffectName26));
}

CTopoMiniport::~CTopoMiniport() {
  PAGED_CODE();
  // The callback has to go first: OnHalNotification receives this object as its context and
  // searches m_NodeList, which is emptied below. It also needs m_Hal, which is why that reference
  // is the last one released.
  if (m_HalCallback && m_Hal) m_Hal->UnregisterHalCallback(m_HalCallback);
  m_HalCallback = nullptr;
  if (m_PortEvents) m_PortEvents->Release();
  m_PortEvents = nullptr;
  if (m_Port) m_Port->Release();
  m_Port = nullptr;
  // The descriptors hold plain pointers into static tables and into this object, so they can be
  // freed before the lists without leaving references behind.
  FreeDescriptors();
  EmptyLists();
  FreeTopo(m_SubdeviceName);
  m_SubdeviceName = nullptr;
  if (m_Hal) m_Hal->Release();
  m_Hal = nullptr;
}

NTSTATUS CTopoMiniport::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  PAGED_CODE();
  if (!Interface) return STATUS_INVALID_PARAMETER;
  // The object has several interface bases, each with its own vtable pointer, so every branch
  // casts to the exact interface before the result becomes a PVOID. IUnknown is answered through
  // the miniport interface, so that repeated queries yield the same pointer.
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IMiniport) ||
      IsEqualGUID(InterfaceId, IID_IMiniportTopology)) {
    *Interface = PVOID(static_cast<PMINIPORTTOPOLOGY>(this));
  } else if (IsEqualGUID(InterfaceId, IID_ISubdeviceInfo)) {
    *Interface = PVOID(static_cast<PSUBDEVICEINFO>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IPowerNotify)) {
    *Interface = PVOID(static_cast<PPOWERNOTIFY>(this));
  } else {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Every interface handed out above starts with the IUnknown methods, so the untyped pointer can
  // be used as PUNKNOWN. The caller owns this reference.
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// IMiniport, IPowerNotify, ISubdeviceInfo

STDMETHODIMP_(NTSTATUS) CTopoMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
  // Hands out the object's own descriptor, not a copy, so it is valid only as long as the
  // miniport. Before a successful Init the result is null with an error status.
  PAGED_CODE();
  if (!Description) return STATUS_INVALID_PARAMETER;
  *Description = m_Filter;
  return m_Filter ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

STDMETHODIMP_(NTSTATUS) CTopoMiniport::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) {
  PAGED_CODE();
  // This status tells the port driver to work out the intersection itself from the pin's data
  // ranges.
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(void) CTopoMiniport::PowerChangeNotify(POWER_STATE PowerState) {
  const ULONG state = PowerState.DeviceState;
  // Only the device states D0 to D3 are stored; an unspecified or out-of-range value leaves the
  // last known state in place.
  if (state >= PowerDeviceD0 && state <= PowerDeviceD3 && state != m_PowerState) m_PowerState = state;
}

STDMETHODIMP_(NTSTATUS) CTopoMiniport::GetConnectionId(PULONG Id) {
  PAGED_CODE();
  if (!Id) return STATUS_INVALID_PARAMETER;
  // Id is both input and output: it arrives as a HAL unit id and leaves as a filter pin index. The
  // input must be saved before the next line overwrites it.
  const ULONG unitId = *Id;
  *Id = ULONG(-1);  // "no pin" stays visible to a caller that ignores the status
  UnitEntry* pin = FindPinByUnitId(unitId);
  if (!pin) return STATUS_UNSUCCESSFUL;
  *Id = pin->Index;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTopoMiniport::GetSubdeviceName(PWSTR* Name) {
  PAGED_CODE();
  if (!Name) return STATUS_INVALID_PARAMETER;
  *Name = m_SubdeviceName;
  // The caller gets the miniport's own buffer and must neither free it nor use it after the
  // miniport is gone.
  return m_SubdeviceName ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Look-ups

CTopoMiniport::UnitEntry* CTopoMiniport::FindPinByUnitId(ULONG UnitId) {
  // Linear search from HAL unit id to pin entry. The entry's Index is meaningful only after
  // BuildFilterDescriptor has numbered the pins; until then it is zero from the allocation.
  PVOID pos = m_PinList.GetHeadPosition();
  PVOID element = nullptr;
  while (m_PinList.GetNext(&pos, &element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    if (entry->Unit->GetUnitId() == UnitId) return entry;
  }
  return nullptr;
}

// The same search over the nodes. Pins and nodes are kept in separate lists, so the connection
// code asks here first and then tries FindPinByUnitId when a source id is not a node.
CTopoMiniport::UnitEntry* CTopoMiniport::FindNodeByUnitId(ULONG UnitId) {
  PVOID pos = m_NodeList.GetHeadPosition();
  PVOID element = nullptr;
  while (m_NodeList.GetNext(&pos, &element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    if (entry->Unit->GetUnitId() == UnitId) return entry;
  }
  return nullptr;
}

// Goes the opposite way, from filter pin index to unit. The returned pointer is borrowed: no
// reference is added, and the list entry keeps the unit alive. An unknown index gives null.
PAUDIOUNIT CTopoMiniport::PinUnit(ULONG PinIndex) {
  PVOID pos = m_PinList.GetHeadPosition();
  PVOID element = nullptr;
  while (m_PinList.GetNext(&pos, &element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    if (entry->Index == PinIndex) return entry->Unit;
  }
  return nullptr;
}

// Borrowed pointer and null result as in PinUnit, but for filter node indexes, which are numbered
// separately: pin 0 and node 0 are different units.
PAUDIOUNIT CTopoMiniport::NodeUnit(ULONG NodeIndex) {
  PVOID pos = m_NodeList.GetHeadPosition();
  PVOID element = nullptr;
  while (m_NodeList.GetNext(&pos, &element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    if (entry->Index == NodeIndex) return entry->Unit;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Events

void CTopoMiniport::GenerateControlChange(ULONG NodeIndex) {
  // The port's event interface is optional in Init, so without it control changes are dropped
  // silently.
  if (!m_PortEvents) return;
  // GenerateEventList takes a non-const GUID pointer, hence the local copy.
  GUID set = KSEVENTSETID_AudioControlChange;
  // The pin test is switched off and the node test switched on, so only listeners registered on
  // this node are signalled; the pin id of -1 is a filler.
  m_PortEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE, NodeIndex);
}

// Static because the HAL calls it through a plain function pointer; Context is the miniport given
// at registration. Argument1 must point to at least three ULONGs: event class, event code and unit
// id.
void CTopoMiniport::OnHalNotification(PVOID Context, PVOID Argument1, PVOID Argument2) {
  UNREFERENCED_PARAMETER(Argument2);
  auto* self = static_cast<CTopoMiniport*>(Context);
  auto* record = static_cast<const ULONG*>(Argument1);
  if (!self || !record) return;
  if (record[0] != HAL_EVENT_CLASS_UNIT || record[1] != HAL_EVENT_UNIT_CONTROL_CHANGED) return;
  // The HAL speaks in unit ids and listeners in node indexes. A unit that is not a node, such as a
  // terminal or a clock, finds no entry and raises no event.
  UnitEntry* node = self->FindNodeByUnitId(record[2]);
  if (node) self->GenerateControlChange(node->Index);
}

// ---------------------------------------------------------------------------
// Init

STDMETHODIMP_(NTSTATUS) CTopoMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(ResourceList);
  if (!Port) return STATUS_INVALID_PARAMETER;
  if (m_Filter || m_Hal) return STATUS_INVALID_DEVICE_STATE;  // built once
  m_Port = Port;
  m_Port->AddRef();

  NTSTATUS status = UnknownAdapter ? UnknownAdapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&m_Hal))
                                   : STATUS_INVALID_PARAMETER;
  // Cleared so that the cleanup below does not release a pointer the failed query may have left
  // behind.
  if (!NT_SUCCESS(status)) m_Hal = nullptr;
  // Each step runs only if the previous one succeeded, and the order is binding: the descriptor
  // arrays are sized from the pin and node counts that the two collectors set.
  if (NT_SUCCESS(status)) status = CollectPins();
  if (NT_SUCCESS(status)) status = CollectNodes();
  if (NT_SUCCESS(status)) status = BuildFilterDescriptor();
  if (NT_SUCCESS(status)) {
    m_SubdeviceName = static_cast<PWSTR>(AllocateZeroed(TOPO_SUBDEVICE_NAME_BYTES));
    // The size is in bytes, and a name that does not fit fails Init instead of being cut short.
    status = m_SubdeviceName ? RtlStringCbCopyW(m_SubdeviceName, TOPO_SUBDEVICE_NAME_BYTES, TOPO_SUBDEVICE_NAME)
                             : STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    PVOID events = nullptr;
    // A port without IPortEvents is accepted; the miniport then works without control-change
    // events.
    if (NT_SUCCESS(m_Port->QueryInterface(IID_IPortEvents, &events))) m_PortEvents = static_cast<PPORTEVENTS>(events);
    // Registration comes last for two reasons: a notification can arrive at once and needs
    // finished lists and indexes, and since no later step can fail, the cleanup below never has to
    // unregister.
    status = m_Hal->RegisterHalCallback(OnHalNotification, this, &m_HalCallback);
    if (!NT_SUCCESS(status)) m_HalCallback = nullptr;
  }
  TOPO_TRACE("CTopoMiniport::Init pins %u nodes %u connections %u status %x", m_PinCount, m_NodeCount,
             m_ConnectionCount, status);
  if (NT_SUCCESS(status)) return status;

  // Brings the object back to its state before the call, with all pointers null and counts zero.
  // The destructor then finds nothing to free a second time, and the check at the top would let
  // Init be tried again.
  FreeDescriptors();
  EmptyLists();
  FreeTopo(m_SubdeviceName);
  m_SubdeviceName = nullptr;
  if (m_PortEvents) m_PortEvents->Release();
  m_PortEvents = nullptr;
  if (m_Hal) m_Hal->Release();
  m_Hal = nullptr;
  m_Port->Release();
  m_Port = nullptr;
  m_PinCount = m_NodeCount = m_ConnectionCount = 0;
  return status;
}

NTSTATUS CTopoMiniport::CollectPins() {
  PAGED_CODE();
  const ULONG count = m_Hal->GetUnitCount();
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    // A unit that cannot be fetched is skipped, so one missing unit does not stop the filter from
    // being built.
    if (!NT_SUCCESS(m_Hal->GetUnit(i, &unit)) || !unit) continue;
    const ULONG kind = unit->GetUnitType();
    if (kind != UnitKindInputTerminal && kind != UnitKindOutputTerminal) continue;
    PTERMINALCONTROL terminal = nullptr;
    // A terminal without ITerminalControl never becomes a pin. If it is the source of some unit,
    // the connection walk will not find it and the build fails there.
    if (!NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)))) continue;
    ULONG code = 16;
    if (!NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&code))) code = 16;
    terminal->Release();
    auto* entry = static_cast<UnitEntry*>(AllocateZeroed(sizeof(UnitEntry)));
    if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
    entry->Unit = unit;
    // Terminals with code 0 go to the front and so get the lowest pin indexes; the rest keep HAL
    // order. Codes 1, 0, 7 in HAL order give the list 0, 1, 7, so the second terminal becomes pin
    // 0. Several terminals with code 0 end up in reverse order.
    if (!(code == 0 ? m_PinList.AddHead(entry) : m_PinList.AddTail(entry))) {
      FreeTopo(entry);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The reference is taken only once the entry is in the list, so the failure paths above have
    // nothing to release. From here the entry owns it and EmptyLists gives it back.
    unit->AddRef();
  }
  m_PinCount = m_PinList.GetCount();
  return STATUS_SUCCESS;
}

NTSTATUS CTopoMiniport::CollectNodes() {
  PAGED_CODE();
  const ULONG count = m_Hal->GetUnitCount();
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(m_Hal->GetUnit(i, &unit)) || !unit) continue;
    const ULONG kind = unit->GetUnitType();
    // Any other kind becomes a node, including kinds BuildNode does not know, and those fail the
    // whole build. A new unit kind therefore needs either a case there or an exclusion here.
    if (kind == UnitKindInputTerminal || kind == UnitKindOutputTerminal || kind == UnitKindClock) continue;
    auto* entry = static_cast<UnitEntry*>(AllocateZeroed(sizeof(UnitEntry)));
    if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
    entry->Unit = unit;
    // Adding at the head reverses the HAL order: units 4, 5, 6 become nodes 2, 1, 0. Node indexes
    // must be taken from the entries, never from the unit order.
    if (!m_NodeList.AddHead(entry)) {
      FreeTopo(entry);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    unit->AddRef();
  }
  m_NodeCount = m_NodeList.GetCount();
  return STATUS_SUCCESS;
}

// Replaces a default pin name with a GUID from the settings, if there is one. The value name is
// built from base name and pin index, so pin 3 with SpeakerOutName reads SpeakerOutName_03. On any
// failure Name is left as the caller set it, either a default or null.
void CTopoMiniport::ReadPinName(ULONG PinIndex, PCWSTR BaseName, TopoPinName Field, const GUID** Name) {
  PAGED_CODE();
  WCHAR valueName[64];
  if (!NT_SUCCESS(RtlStringCbPrintfW(valueName, sizeof(valueName), u"%s_%02d", BaseName, PinIndex))) return;
  PDEVICE_OBJECT device = static_cast<PDEVICE_OBJECT>(m_Hal->GetDeviceContext());
  // The read goes into a local copy, so a failed read cannot leave a half-written GUID in the
  // member.
  GUID read = m_PinNames[Field];
  if (NT_SUCCESS(AccessSettingsValue(device, SETTINGS_READ, &read, sizeof(read), valueName))) {
    // The descriptor stores only a pointer to the name, so the GUID has to sit in the object,
    // where it outlives this call.
    m_PinNames[Field] = read;
    *Name = &m_PinNames[Field];
  }
}

// Turns the terminal code into category and name, and the unit type into the data flow. Pin must
// be zeroed, since only the KS part is filled in. Several codes name only one direction: code 1 on
// an input pin gets the speaker category but a null name.
NTSTATUS CTopoMiniport::BuildPin(ULONG Index, PAUDIOUNIT Unit, PCPIN_DESCRIPTOR* Pin) {
  PAGED_CODE();
  const ULONG code = TerminalCodeOf(Unit);
  const bool out = Unit->GetUnitType() == UnitKindOutputTerminal;
  KSPIN_DESCRIPTOR& ks = Pin->KsPinDescriptor;
  ks.DataRangesCount = 1;
  ks.DataRanges = kPinRanges;
  ks.DataFlow = KSPIN_DATAFLOW_IN;
  ks.Communication = KSPIN_COMMUNICATION_NONE;
  const GUID* category = nullptr;
  const GUID* name = nullptr;
  switch (code) {
    case 0:
      category = &KSCATEGORY_AUDIO;
      break;
    case 1:
      category = &KSNODETYPE_SPEAKER;
      if (out) {
        name = &PINNAME_Speakers;
        ReadPinName(Index, u"SpeakerOutName", TopoPinNameSpeakers, &name);
      }
      break;
    case 2:
      category = &KSNODETYPE_HEADPHONES;
      if (out) {
        name = &PINNAME_Headphones;
        ReadPinName(Index, u"HeadPhoneOutName", TopoPinNameHeadphones, &name);
      }
      break;
    case 3:
      category = &KSNODETYPE_SPDIF_INTERFACE;
      if (out) {
        name = &PINNAME_SpdifOut;
        ReadPinName(Index, u"SpdifOutName", TopoPinNameSpdifOut, &name);
      } else {
        name = &PINNAME_SpdifIn;
        ReadPinName(Index, u"SpdifInName", TopoPinNameSpdifIn, &name);
      }
      break;
    case 4:
      category = &KSNODETYPE_HDMI_INTERFACE;
      name = &PINNAME_Hdmi;
      break;
    case 5:
      category = &KSNODETYPE_DISPLAYPORT_INTERFACE;
      name = &PINNAME_DisplayPort;
      break;
    case 6:
      category = &KSNODETYPE_LINE_CONNECTOR;
      // There is no default here: the name stays null unless the settings supply one.
      if (!out) ReadPinName(Index, u"LineInName", TopoPinNameLineIn, &name);
      break;
    case 7:
      category = &KSNODETYPE_MICROPHONE;
      if (!out) {
        name = &PINNAME_Microphone;
        ReadPinName(Index, u"MicroPhoneInName", TopoPinNameMicrophone, &name);
      }
      break;
    case 8:
      category = &KSNODETYPE_ANALOG_CONNECTOR;
      if (AtLeastVista()) name = &PINNAME_AnalogConnector;
      break;
    case 9:
      category = &KSNODETYPE_CD_PLAYER;
      break;
    case 10:
      category = &KSNODETYPE_VIDEO_DISC_AUDIO;
      break;
    case 11:
      category = &KSNODETYPE_DESKTOP_MICROPHONE;
      break;
    case 12:
      category = &KSNODETYPE_TELEPHONE;
      break;
    case 13:
      category = &KSNODETYPE_HANDSET;
      break;
    case 14:
      category = &KSNODETYPE_HEADSET;
      if (out) {
        name = &PINNAME_HeadsetOut;
        ReadPinName(Index, u"HeadSetOutName", TopoPinNameHeadsetOut, &name);
      } else {
        ReadPinName(Index, u"HeadSetInName", TopoPinNameHeadsetIn, &name);
      }
      break;
    case 15:
      category = &KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION;
      break;
    // Code 16 is also what TerminalCodeOf returns when the type is not available, so such pins are
    // still published.
    case 16:
      if (AtLeastVista()) {
        category = &KSNODETYPE_ANALOG_CONNECTOR;
        name = &PINNAME_Unnamed;
      } else {
        category = &KSAUDFNAME_STEREO_MIX;
      }
      break;
    case 17:
      category = &KSNODETYPE_HEADPHONES;
      break;
    case 18:
      category = &KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE;
      break;
    case 19:
      category = &KSNODETYPE_COMMUNICATION_SPEAKER;
      break;
    // Codes from 20 upwards are refused, and one such pin fails the whole filter.
    default:
      TOPO_TRACE("CTopoMiniport::BuildPin pin %u terminal type %u refused", Index, code);
      return STATUS_INVALID_PARAMETER;
  }
  ks.Category = category;
  ks.Name = name;
  if (out) ks.DataFlow = KSPIN_DATAFLOW_OUT;
  return STATUS_SUCCESS;
}

// Chooses type, name and automation table by unit kind. The automation table decides which
// properties the node answers, so it has to match what the unit can do. Node must be zeroed,
// because cases that set no name or table rely on null.
NTSTATUS CTopoMiniport::BuildNode(PAUDIOUNIT Unit, PCNODE_DESCRIPTOR* Node) {
  PAGED_CODE();
  Node->Flags = 0;
  const ULONG kind = Unit->GetUnitType();
  switch (kind) {
    case UnitKindMute:
      Node->Type = &KSNODETYPE_MUTE;
      Node->AutomationTable = &TopoMuteAutomation;
      break;
    case UnitKindVolume:
      Node->Type = &KSNODETYPE_VOLUME;
      Node->AutomationTable = &TopoVolumeAutomation;
      break;
    case UnitKindSelector:
      // A choice needs at least two sources. A selector with one source, or none, is published as
      // a device-specific node instead of a mux.
      if (Unit->GetNumOfSource() >= 2) {
        Node->Type = &KSNODETYPE_MUX;
        Node->AutomationTable = &TopoMuxAutomation;
      } else {
        Node->Type = &KSNODETYPE_DEV_SPECIFIC;
        Node->Name = &KSNODETYPE_DEV_SPECIFIC;
        Node->AutomationTable = &TopoDevSpecificValueAutomation;
      }
      break;
    // A sum has no automation table, so it offers no properties and only joins its inputs.
    case UnitKindSum:
      Node->Type = &KSNODETYPE_SUM;
      break;
    case UnitKindAgc:
      Node->Type = &KSNODETYPE_AGC;
      Node->AutomationTable = &TopoAgcAutomation;
      break;
    case UnitKindLoudness:
      Node->Type = &KSNODETYPE_LOUDNESS;
      Node->AutomationTable = &TopoLoudnessAutomation;
      break;
    case UnitKindInputGainPad:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_InputGainPad;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindBass:
      Node->Type = &KSNODETYPE_TONE;
      Node->Name = &KSAUDFNAME_BASS;
      Node->AutomationTable = &TopoToneAutomation;
      break;
    case UnitKindMid:
      Node->Type = &KSNODETYPE_TONE;
      Node->Name = &KSAUDFNAME_MIDRANGE;
      Node->AutomationTable = &TopoToneAutomation;
      break;
    case UnitKindTreble:
      Node->Type = &KSNODETYPE_TONE;
      Node->Name = &KSAUDFNAME_TREBLE;
      Node->AutomationTable = &TopoToneAutomation;
      break;
    case UnitKindTerminalType:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_TerminalType;
      Node->AutomationTable = &TopoOutputPinTypeAutomation;
      break;
    case UnitKindDevSpecificControl:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_DevSpecificControl;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindMicBoost:
      Node->Type = &KSNODETYPE_VOLUME;
      Node->Name = &KSAUDFNAME_MICROPHONE_BOOST;
      Node->AutomationTable = &TopoVolumeAutomation;
      break;
    case UnitKindOutputSelector:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_OutputSelector;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindDeviceSwitch:
    case UnitKindDevSpecificSwitch:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_DeviceSwitch;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindValueArray:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &KSPROPSETID_ValueArray;
      Node->AutomationTable = &TopoValueArrayAutomation;
      break;
    case UnitKindExtSwitchA:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_ExtSwitchA;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindExtSwitchB:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_ExtSwitchB;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindExtSwitchC:
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &NODENAME_ExtSwitchC;
      Node->AutomationTable = &TopoDevSpecificAutomation;
      break;
    case UnitKindEffect: {
      PEFFECTCONTROL effect = nullptr;
      NTSTATUS status = Unit->QueryInterface(IID_IEffectControl, reinterpret_cast<PVOID*>(&effect));
      if (!NT_SUCCESS(status)) return status;
      // The effect id doubles as the node's name. It is read into a member because the descriptor
      // keeps the pointer after this function returns.
      status = effect->GetEffectId(&m_EffectName25);
      effect->Release();
      if (!NT_SUCCESS(status)) return status;
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &m_EffectName25;
      Node->AutomationTable = &TopoEffectAutomation;
      break;
    }
    case UnitKindReservedEffect: {
      PEFFECTSWITCHCONTROL effect = nullptr;
      NTSTATUS status = Unit->QueryInterface(IID_IEffectSwitchControl, reinterpret_cast<PVOID*>(&effect));
      if (!NT_SUCCESS(status)) {
        TOPO_TRACE("CTopoMiniport::BuildNode unit %u has no effect switch, status %x", Unit->GetUnitId(), status);
        return status;
      }
      // Works like the case above but reads the id through a different interface and into its own
      // member, so the two effect kinds do not overwrite each other's name.
      status = effect->GetEffectId(&m_EffectName26);
      effect->Release();
      if (!NT_SUCCESS(status)) return status;
      Node->Type = &KSNODETYPE_DEV_SPECIFIC;
      Node->Name = &m_EffectName26;
      Node->AutomationTable = &TopoEffectAutomation;
      break;
    }
    default:
      TOPO_TRACE("CTopoMiniport::BuildNode unit %u of kind %u refused", Unit->GetUnitId(), kind);
      return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// Fills the filter in dependency order: pins and nodes first, because that gives the entries their
// indexes, then the connections, which are written in terms of those indexes. On failure
// everything allocated here is freed again and m_Filter is null.
NTSTATUS CTopoMiniport::BuildFilterDescriptor() {
  PAGED_CODE();
  m_Filter = static_cast<PPCFILTER_DESCRIPTOR>(AllocateZeroed(sizeof(PCFILTER_DESCRIPTOR)));
  if (!m_Filter) return STATUS_INSUFFICIENT_RESOURCES;
  m_Filter->Version = 0;
  m_Filter->AutomationTable = &TopoFilterAutomation;

  NTSTATUS status = STATUS_SUCCESS;
  if (m_PinCount) {
    m_Pins = static_cast<PCPIN_DESCRIPTOR*>(AllocateZeroed(SIZE_T(m_PinCount) * sizeof(PCPIN_DESCRIPTOR)));
    if (!m_Pins) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG index = 0;
  PVOID pos = m_PinList.GetHeadPosition();
  PVOID element = nullptr;
  while (NT_SUCCESS(status) && m_PinList.GetNext(&pos, &element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    status = BuildPin(index, entry->Unit, &m_Pins[index]);
    // The index equals the position in m_Pins, which is the pin id clients use. Look-ups, settings
    // names and connections all depend on the two staying equal.
    entry->Index = index++;
  }
  m_Filter->PinSize = sizeof(PCPIN_DESCRIPTOR);
  m_Filter->PinCount = m_PinCount;
  m_Filter->Pins = m_Pins;

  if (NT_SUCCESS(status) && m_NodeCount) {
    m_Nodes = static_cast<PCNODE_DESCRIPTOR*>(AllocateZeroed(SIZE_T(m_NodeCount) * sizeof(PCNODE_DESCRIPTOR)));
    if (!m_Nodes) status = STATUS_INSUFFICIENT_RESOURCES;
    index = 0;
    pos = m_NodeList.GetHeadPosition();
    // The status test also protects the array: when the allocation failed, the loop is not entered
    // and the null pointer is not indexed.
    while (NT_SUCCESS(status) && m_NodeList.GetNext(&pos, &element)) {
      auto* entry = static_cast<UnitEntry*>(element);
      status = BuildNode(entry->Unit, &m_Nodes[index]);
      if (!NT_SUCCESS(status))
        TOPO_TRACE("CTopoMiniport::BuildFilterDescriptor node %u of unit %u status %x", index, entry->Unit->GetUnitId(),
                   status);
      // Nodes are numbered from zero again, independently of the pins.
      entry->Index = index++;
    }
  }
  m_Filter->NodeSize = sizeof(PCNODE_DESCRIPTOR);
  m_Filter->NodeCount = m_NodeCount;
  m_Filter->Nodes = m_Nodes;

  if (NT_SUCCESS(status)) status = DiscoverConnections();
  // The number of connections is known only after the walk, so they are gathered in a list first
  // and then copied into the contiguous array the descriptor requires.
  if (NT_SUCCESS(status) && m_ConnectionCount) {
    m_Connections = static_cast<PCCONNECTION_DESCRIPTOR*>(
        AllocateZeroed(SIZE_T(m_ConnectionCount) * sizeof(PCCONNECTION_DESCRIPTOR)));
    if (!m_Connections) status = STATUS_INSUFFICIENT_RESOURCES;
    index = 0;
    pos = m_ConnectionList.GetHeadPosition();
    while (NT_SUCCESS(status) && m_ConnectionList.GetNext(&pos, &element))
      m_Connections[index++] = *static_cast<PCCONNECTION_DESCRIPTOR*>(element);
  }
  m_Filter->ConnectionCount = m_ConnectionCount;
  m_Filter->Connections = m_Connections;
  m_Filter->CategoryCount = SIZEOF_ARRAY(kTopoCategories);
  m_Filter->Categories = kTopoCategories;
  if (!NT_SUCCESS(status)) {
    TOPO_TRACE("CTopoMiniport::BuildFilterDescriptor pins %u nodes %u status %x", m_PinCount, m_NodeCount, status);
    FreeDescriptors();
  }
  return status;
}

// ---------------------------------------------------------------------------
// Connections

NTSTATUS CTopoMiniport::AddConnection(ULONG FromNode, ULONG FromPin, ULONG ToNode, ULONG ToPin) {
  PAGED_CODE();
  PVOID pos = m_ConnectionList.GetHeadPosition();
  PVOID element = nullptr;
  // An identical connection is reported as success without adding a second entry.
  while (m_ConnectionList.GetNext(&pos, &element)) {
    auto* c = static_cast<PCCONNECTION_DESCRIPTOR*>(element);
    if (c->FromNode == FromNode && c->FromNodePin == FromPin && c->ToNode == ToNode && c->ToNodePin == ToPin)
      return STATUS_SUCCESS;
  }
  auto* c = static_cast<PCCONNECTION_DESCRIPTOR*>(AllocateZeroed(sizeof(PCCONNECTION_DESCRIPTOR)));
  if (!c) return STATUS_INSUFFICIENT_RESOURCES;
  c->FromNode = FromNode;
  c->FromNodePin = FromPin;
  c->ToNode = ToNode;
  c->ToNodePin = ToPin;
  if (!m_ConnectionList.AddHead(c)) {
    FreeTopo(c);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Updated on every insertion, so the count matches the list when the array is allocated from it.
  m_ConnectionCount = m_ConnectionList.GetCount();
  return STATUS_SUCCESS;
}

// Starts at each output pin and follows the sources upstream. Nodes that no output pin leads to
// stay in the descriptor without connections. An output pin with no source, an unknown source id,
// or a device without any output pin fails the build.
NTSTATUS CTopoMiniport::DiscoverConnections() {
  PAGED_CODE();
  m_WalkState = m_NodeCount ? static_cast<UCHAR*>(AllocateZeroed(m_NodeCount)) : nullptr;
  if (m_NodeCount && !m_WalkState) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  bool anyOutput = false;
  PVOID pos = m_PinList.GetHeadPosition();
  PVOID element = nullptr;
  while (NT_SUCCESS(status) && m_PinList.GetNext(&pos, &element)) {
    auto* pin = static_cast<UnitEntry*>(element);
    if (pin->Unit->GetUnitType() != UnitKindOutputTerminal) continue;
    anyOutput = true;
    // An output pin has one source, so a single ULONG is the whole buffer and its capacity is
    // passed in count.
    ULONG count = 1;
    ULONG source = 0;
    status = pin->Unit->GetSourceIds(&count, &source);
    if (NT_SUCCESS(status) && count == 0) status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) break;
    if (UnitEntry* node = FindNodeByUnitId(source)) {
      // With pin 0 feeding volume node 1, mute node 0 and output pin 2, the walk first adds filter
      // pin 0 to node 1 input 1, then node 1 output 0 to node 0 input 1. The line below adds node
      // 0 output 0 to filter pin 2.
      status = WalkNode(node, 1);
      if (NT_SUCCESS(status)) status = AddConnection(node->Index, 0, KSFILTER_NODE, pin->Index);
    } else if (UnitEntry* from = FindPinByUnitId(source)) {
      status = AddConnection(KSFILTER_NODE, from->Index, KSFILTER_NODE, pin->Index);
    } else {
      status = STATUS_UNSUCCESSFUL;
    }
  }
  if (NT_SUCCESS(status) && !anyOutput) status = STATUS_UNSUCCESSFUL;
  // The state array is needed only during the walk; it is freed on success and failure alike, and
  // FreeTopo accepts the null of a device without nodes.
  FreeTopo(m_WalkState);
  m_WalkState = nullptr;
  if (!NT_SUCCESS(status)) TOPO_TRACE("CTopoMiniport::DiscoverConnections status %x", status);
  return status;
}

// The source lists come from the device: a node already on the walk's path is a
// cycle and fails the build, a node walked before is not walked again (its
// connections are in the list), and the depth never exceeds the node count.
NTSTATUS CTopoMiniport::WalkNode(UnitEntry* Node, ULONG Depth) {
  PAGED_CODE();
  if (m_WalkState[Node->Index] == kWalkDone) return STATUS_SUCCESS;
  // If node 0 lists node 1 as a source and node 1 lists node 0, the second visit to node 0 finds
  // it still on the path and stops here instead of recursing without end.
  if (m_WalkState[Node->Index] == kWalkOnPath || Depth > m_NodeCount) {
    TOPO_TRACE("CTopoMiniport::WalkNode unit %u closes a cycle", Node->Unit->GetUnitId());
    return STATUS_UNSUCCESSFUL;
  }
  // Marked before the sources are visited; set any later, the cycle test above could not see this
  // node.
  m_WalkState[Node->Index] = kWalkOnPath;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG count = Node->Unit->GetNumOfSource();
  if (count == 0) {
    UnitEntry* pin = FindPinByUnitId(Node->Unit->GetUnitId());
    status = pin ? AddConnection(KSFILTER_NODE, pin->Index, Node->Index, 1) : STATUS_UNSUCCESSFUL;
  } else {
    auto* ids = static_cast<PULONG>(AllocateZeroed(SIZE_T(count) * sizeof(ULONG)));
    if (!ids) status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) status = Node->Unit->GetSourceIds(&count, ids);
    for (ULONG k = 0; NT_SUCCESS(status) && k < count; ++k) {
      if (UnitEntry* source = FindNodeByUnitId(ids[k])) {
        status = WalkNode(source, Depth + 1);
        // The source's place in the id list decides the input: ids 7 and 9 arrive at node inputs 1
        // and 2. Input numbers start at 1 because 0 is the output.
        if (NT_SUCCESS(status)) status = AddConnection(source->Index, 0, Node->Index, k + 1);
      } else if (UnitEntry* pin = FindPinByUnitId(ids[k])) {
        status = AddConnection(KSFILTER_NODE, pin->Index, Node->Index, k + 1);
      } else {
        status = STATUS_UNSUCCESSFUL;
      }
    }
    FreeTopo(ids);
  }
  // Done is set only after all sources are connected, so a later path that reaches this node can
  // rely on its upstream links being in the list.
  m_WalkState[Node->Index] = NT_SUCCESS(status) ? kWalkDone : kWalkNew;
  return status;
}

// ---------------------------------------------------------------------------
// Teardown

void CTopoMiniport::FreeDescriptors() {
  PAGED_CODE();
  FreeTopo(m_Connections);
  m_Connections = nullptr;
  FreeTopo(m_Nodes);
  m_Nodes = nullptr;
  FreeTopo(m_Pins);
  m_Pins = nullptr;
  FreeTopo(m_Filter);
  m_Filter = nullptr;
}

// Releases the unit reference each pin and node entry holds before freeing the entry. Connection
// entries hold only numbers and are simply freed. It must not run while the HAL callback is
// registered, since that searches the node list.
void CTopoMiniport::EmptyLists() {
  PAGED_CODE();
  PVOID element = nullptr;
  while (m_PinList.RemoveHead(&element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    entry->Unit->Release();
    FreeTopo(entry);
  }
  while (m_NodeList.RemoveHead(&element)) {
    auto* entry = static_cast<UnitEntry*>(element);
    entry->Unit->Release();
    FreeTopo(entry);
  }
  while (m_ConnectionList.RemoveHead(&element)) FreeTopo(element);
}
