// Port-class: the audio port driver library. Adapters create ports, hand them their
// miniports and register the resulting subdevices; port-class owns the KS filters and
// pins and routes property, event and streaming requests to the miniports.
#pragma once

#include "drmk.h"
#include "ks.h"
#include "ksmedia.h"
#include "punknown.h"
#include "stdunk.h"

#ifndef __has_include
#error "a compiler with __has_include is needed"
#endif
#if !__has_include(<wdm.h>)
// Until the kernel's I/O header is present, the types port-class names but does not
// look inside stay incomplete.
struct _DEVICE_CAPABILITIES;
typedef struct _DEVICE_CAPABILITIES* PDEVICE_CAPABILITIES;
// The driver's AddDevice callback; it gets the physical device object and normally answers by
// calling PcAddAdapterDevice.
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef enum {
  DevicePropertyDeviceDescription,
  DevicePropertyHardwareID,
  DevicePropertyCompatibleIDs,
  DevicePropertyBootConfiguration,
  DevicePropertyBootConfigurationTranslated,
  DevicePropertyClassName,
  DevicePropertyClassGuid,
  DevicePropertyDriverKeyName,
  DevicePropertyManufacturer,
  DevicePropertyFriendlyName,
} DEVICE_REGISTRY_PROPERTY;
#endif

// The DMA adapter description a WaveRT miniport fills in GetDeviceDescription. It
// belongs to the kernel's DMA declarations; until the kernel header has them (it then
// defines DEVICE_DESCRIPTION_VERSION too) port-class declares the record itself.
#ifndef DEVICE_DESCRIPTION_VERSION
#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2
// Counting restarts at 0 after the -1, so PCIBus is 5 and a zeroed description reads as Internal,
// not as InterfaceTypeUndefined.
typedef enum _INTERFACE_TYPE {
  InterfaceTypeUndefined = -1,
  Internal = 0,
  Isa,
  Eisa,
  MicroChannel,
  TurboChannel,
  PCIBus,
} INTERFACE_TYPE;
typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, Width64Bits, WidthNoWrap, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;
// The eight one-byte flags keep the following ULONG aligned: 4 bytes of Version plus 8 flags put
// BusNumber at offset 12. Adding or dropping a flag would move what follows.
typedef struct _DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;
#endif
// Named by IRegistryKey; defined by the kernel's registry declarations.
struct _RTL_QUERY_REGISTRY_TABLE;
// The fallback branch of ntbase.h makes the same typedef; C++ accepts the repeat as long as both
// name the same type.
typedef struct _RTL_QUERY_REGISTRY_TABLE* PRTL_QUERY_REGISTRY_TABLE;

// The part of an adapter's device extension that port-class keeps for itself; the
// adapter's own data follows it.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

// ---- Interface and class identifiers --------------------------------------------------

DEFINE_GUID(IID_IMiniport, 0xB4C90A24, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
// The identifiers of this family differ only in the last byte of the first field (0x24 to 0x32),
// so a one-digit slip can silently name another interface, as with 0x26 for the wave-cyclic port
// and 0x27 for its miniport.
DEFINE_GUID(IID_IPort, 0xB4C90A25, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortWaveCyclic, 0xB4C90A26, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportWaveCyclic, 0xB4C90A27, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
// CLSID values select the kind of port PcNewPort creates; IID values go to QueryInterface. Both
// are plain GUIDs, so the compiler does not catch a mix-up.
DEFINE_GUID(CLSID_PortWaveCyclic, 0xB4C90A2A, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortTopology, 0xB4C90A30, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportTopology, 0xB4C90A31, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(CLSID_PortTopology, 0xB4C90A32, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortWaveRT, 0x339FF909, 0x68A9, 0x4310, 0xB0, 0x9B, 0x27, 0x4E, 0x96, 0xEE, 0x4C, 0xBD);
DEFINE_GUID(IID_IPortWaveRTStream, 0x1809CE5A, 0x64BC, 0x4E62, 0xBD, 0x7D, 0x95, 0xBC, 0xE4, 0x3D, 0xE3, 0x93);
DEFINE_GUID(IID_IMiniportWaveRT, 0x0F9FC4D6, 0x6061, 0x4F3C, 0xB1, 0xFC, 0x07, 0x5E, 0x35, 0xF7, 0x96, 0x0A);
DEFINE_GUID(IID_IMiniportWaveRTStream, 0x000AC9AB, 0xFAAB, 0x4F3D, 0x94, 0x55, 0x6F, 0xF8, 0x30, 0x6A, 0x74, 0xA0);
DEFINE_GUID(IID_IMiniportWaveRTStreamNotification, 0x23759128, 0x96F1, 0x423B, 0xAB, 0x4D, 0x81, 0x63, 0x5B, 0xCF, 0x8C, 0xA1);
DEFINE_GUID(IID_IMiniportWaveRTInputStream, 0xCD8E756A, 0xC75F, 0x4624, 0x98, 0x4B, 0x2A, 0xF0, 0x29, 0x25, 0xB9, 0x1F);
DEFINE_GUID(IID_IMiniportWaveRTOutputStream, 0x831FC7BC, 0x6347, 0x44BC, 0xB4, 0x7B, 0xC0, 0xC6, 0x57, 0xB5, 0xBF, 0x73);
DEFINE_GUID(CLSID_PortWaveRT, 0xCC9BE57A, 0xEB9E, 0x42B4, 0x94, 0xFC, 0x0C, 0xAD, 0x3D, 0xBC, 0xE7, 0xFA);
DEFINE_GUID(IID_IPortEvents, 0xA80F29C4, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IPortClsVersion, 0x7D89A7BB, 0x869B, 0x4567, 0x8D, 0xBE, 0x1E, 0x16, 0x8C, 0xC8, 0x53, 0xDE);
DEFINE_GUID(IID_IUnregisterSubdevice, 0x16738177, 0xE199, 0x41F9, 0x9A, 0x87, 0xAB, 0xB2, 0xA5, 0x43, 0x2F, 0x21);
DEFINE_GUID(IID_IUnregisterPhysicalConnection, 0x6C38E231, 0x2A0D, 0x428D, 0x81, 0xF8, 0x07, 0xCC, 0x42, 0x8B, 0xB9, 0xA4);
DEFINE_GUID(IID_IAdapterPowerManagement, 0x793417D0, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0);
DEFINE_GUID(IID_IPowerNotify, 0x3DD648B8, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IRegistryKey, 0xE8DA4302, 0xF304, 0x11D0, 0x95, 0xF4, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IResourceList, 0x22C6AC60, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
DEFINE_GUID(IID_IMiniportAudioSignalProcessing, 0xB532678C, 0xBE50, 0x472D, 0x99, 0x73, 0x8A, 0x6F, 0x16, 0x59, 0x49, 0x89);

// ---- Resource lists (adapters of this system receive none) ----------------------------

struct IResourceList : public IUnknown {
  // STDMETHOD_ names its own return type, here a plain count, so NT_SUCCESS must not be applied to
  // the result.
  STDMETHOD_(ULONG, NumberOfEntries)() PURE;
};
typedef IResourceList* PRESOURCELIST;

// ---- Registry keys --------------------------------------------------------------------

typedef enum {
  // The key functions take this value as a ULONG, so the order of the names fixes the numbers 0 to
  // 4 that callers pass.
  GeneralRegistryKey,
  DeviceRegistryKey,
  DriverRegistryKey,
  HwProfileRegistryKey,
  DeviceInterfaceRegistryKey
} PORTCLASS_REGISTRY_KEY_TYPE;

// As with each COM-style interface here, the order of the methods is the order of the virtual
// table slots. Callers and implementers must be built against the same order; inserting a method
// shifts the ones after it.
struct IRegistryKey : public IUnknown {
  STDMETHOD(QueryKey)(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                      PULONG ResultLength) PURE;
  // Index starts at 0. A caller raises it by one per call until the answer is
  // STATUS_NO_MORE_ENTRIES; adding or deleting subkeys meanwhile can shift the numbering.
  STDMETHOD(EnumerateKey)(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                          ULONG Length, PULONG ResultLength) PURE;
  STDMETHOD(QueryValueKey)(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                           PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) PURE;
  STDMETHOD(EnumerateValueKey)(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) PURE;
  // DataSize counts bytes, not characters, and for string types includes the terminator: u"On"
  // needs 3 * 2 = 6.
  STDMETHOD(SetValueKey)(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) PURE;
  STDMETHOD(QueryRegistryValues)(PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context) PURE;
  // The new key comes back as an interface reference that the caller must Release; OuterUnknown is
  // for COM aggregation and is otherwise null.
  STDMETHOD(NewSubKey)(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                       PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) PURE;
  STDMETHOD(DeleteKey)() PURE;
};
typedef IRegistryKey* PREGISTRYKEY;

// Opens (or, with ObjectAttributes naming a new key below GeneralRegistryKey, creates)
// a registry key. DeviceObject is the adapter's functional device object for the
// device, driver and hardware-profile keys; SubDevice a registered subdevice's port
// for the device-interface key.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition);

// ---- Automation tables ----------------------------------------------------------------

struct _PCPROPERTY_REQUEST;
// Declared ahead to break a cycle: an item holds a handler, the handler takes a request, and the
// request points back at its item.
struct _PCMETHOD_REQUEST;
struct _PCEVENT_REQUEST;
typedef struct _PCPROPERTY_REQUEST PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;
typedef struct _PCMETHOD_REQUEST PCMETHOD_REQUEST, *PPCMETHOD_REQUEST;
typedef struct _PCEVENT_REQUEST PCEVENT_REQUEST, *PPCEVENT_REQUEST;

// A plain function pointer, so a handler must be a free or static function; it finds its object
// through the request's MajorTarget or MinorTarget.
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(PPCPROPERTY_REQUEST PropertyRequest);
typedef NTSTATUS (*PCPFNMETHOD_HANDLER)(PPCMETHOD_REQUEST MethodRequest);
typedef NTSTATUS (*PCPFNEVENT_HANDLER)(PPCEVENT_REQUEST EventRequest);

typedef struct {
  // Only the address is stored, so the GUID must live as long as the table. DEFINE_GUID objects
  // have static storage and meet that.
  const GUID* Set;
  ULONG Id;
  // Verbs are ORed together: a read-only property that also describes itself uses
  // PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT.
  ULONG Flags;
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES
#define PCPROPERTY_ITEM_FLAG_SERIALIZERAW KSPROPERTY_TYPE_SERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_UNSERIALIZERAW KSPROPERTY_TYPE_UNSERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_SERIALIZESIZE KSPROPERTY_TYPE_SERIALIZESIZE
#define PCPROPERTY_ITEM_FLAG_SERIALIZE \
  (PCPROPERTY_ITEM_FLAG_SERIALIZERAW | PCPROPERTY_ITEM_FLAG_UNSERIALIZERAW | PCPROPERTY_ITEM_FLAG_SERIALIZESIZE)
  PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
#define PCMETHOD_ITEM_FLAG_NONE 0x00000000
  PCPFNMETHOD_HANDLER Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT
  PCPFNEVENT_HANDLER Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

// Carries one property call to its handler. The handler reads Verb to pick the operation, takes
// its qualifiers from Instance, reads or writes Value, and leaves the resulting size in ValueSize.
struct _PCPROPERTY_REQUEST {
  PUNKNOWN MajorTarget;  // the miniport
  PUNKNOWN MinorTarget;  // the stream, for a pin-instance property; else null
  ULONG Node;            // ULONG(-1) when the property is not a node's
  const PCPROPERTY_ITEM* PropertyItem;
  ULONG Verb;
  // The qualifying bytes that came with the request beyond its fixed header; a handler must
  // compare this size with what it expects before reading through Instance.
  ULONG InstanceSize;
  PVOID Instance;
  // For a size query the caller passes 0; a handler for a ULONG property then sets 4 here and
  // returns STATUS_BUFFER_OVERFLOW without touching Value.
  ULONG ValueSize;  // in: the caller's buffer size; out: the bytes answered or needed
  PVOID Value;
  PIRP Irp;
};

// Unlike the property request this one has no instance data, value buffer or IRP, so a handler has
// just the targets, the node, the item and the verb to work from.
struct _PCMETHOD_REQUEST {
  PUNKNOWN MajorTarget;
  PUNKNOWN MinorTarget;
  ULONG Node;
  const PCMETHOD_ITEM* MethodItem;
  ULONG Verb;
};

#define PCEVENT_VERB_NONE 0
#define PCEVENT_VERB_ADD 1
#define PCEVENT_VERB_REMOVE 2
#define PCEVENT_VERB_SUPPORT 4

// On PCEVENT_VERB_ADD the handler normally passes EventEntry to IPortEvents::AddEventToEventList;
// an entry that is never listed cannot be reached by GenerateEventList.
struct _PCEVENT_REQUEST {
  PUNKNOWN MajorTarget;
  PUNKNOWN MinorTarget;
  ULONG Node;
  const PCEVENT_ITEM* EventItem;
  PKSEVENT_ENTRY EventEntry;
  ULONG Verb;
  PIRP Irp;
};

// Each of the three groups gives item size, count and first item. The size is the stride between
// items, which lets a miniport use larger records that begin with the standard item; a reader must
// step by it, not by sizeof of the standard type.
typedef struct {
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const PCMETHOD_ITEM* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const PCEVENT_ITEM* Events;
  ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

// PropertyTable must be a true array, because a pointer would give a wrong count. With 64-bit
// pointers a table of three plain items yields item size 8+4+4+8 = 24 and count 3; the method and
// event groups stay empty.
#define DEFINE_PCAUTOMATION_TABLE_PROP(AutomationTable, PropertyTable) \
  const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]), SIZEOF_ARRAY(PropertyTable), \
                                             (const PCPROPERTY_ITEM*)PropertyTable, 0, 0, nullptr, 0, 0, nullptr, 0}
// As above with the event group filled in too; both arguments must be arrays, and the casts allow
// records that merely begin with the standard item.
#define DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(AutomationTable, PropertyTable, EventTable)            \
  const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]), SIZEOF_ARRAY(PropertyTable), \
                                             (const PCPROPERTY_ITEM*)PropertyTable, 0, 0, nullptr,  \
                                             sizeof(EventTable[0]), SIZEOF_ARRAY(EventTable),        \
                                             (const PCEVENT_ITEM*)EventTable, 0}
#ifndef SIZEOF_ARRAY
// May follow the macros that use it, since a macro body is expanded where it is used and not where
// it is defined.
#define SIZEOF_ARRAY(a) (sizeof(a) / sizeof((a)[0]))
#endif

// ---- Filter descriptors ---------------------------------------------------------------

typedef struct {
  // The limits run from wide to narrow: open instances over all filters, the most on one filter,
  // and the fewest one filter needs. A bridge pin, which no client opens, uses 0, 0, 0.
  ULONG MaxGlobalInstanceCount;
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  const PCAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

// A node has no identifier field: its position in the filter's Nodes array is the number that
// connections and a request's Node refer to. Reordering the array renumbers them all.
typedef struct {
  ULONG Flags;
  const PCAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

// The four words are source node, source pin, target node and target pin. {PCFILTER_NODE, 0, 2, 1}
// runs from the filter's own pin 0 into pin 1 of node 2.
typedef KSTOPOLOGY_CONNECTION PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;
static_assert(sizeof(PCCONNECTION_DESCRIPTOR) == 16, "a connection is four 32-bit words");
#define PCFILTER_NODE KSFILTER_NODE

// Ties a miniport's static tables together. It holds pointers, not copies, so the arrays must stay
// valid as long as the descriptor is in use.
typedef struct {
  ULONG Version;
  const PCAUTOMATION_TABLE* AutomationTable;
  // PinSize and NodeSize are strides, like the item sizes in the automation table, so extended
  // descriptors are possible when they begin with the standard one.
  ULONG PinSize;
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  // Connections and categories have no stride field, so their arrays must hold exactly the
  // declared element types.
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

// ---- Miniports and ports --------------------------------------------------------------

struct IMiniport : public IUnknown {
  // Hands out a pointer to the miniport's own descriptor; the caller reads it and must not free
  // it.
  STDMETHOD(GetDescription)(PPCFILTER_DESCRIPTOR* Description) PURE;
  // Works in two steps: with OutputBufferLength 0 the miniport reports the needed size in
  // ResultantFormatLength, and a second call fills the buffer. A 64-byte KSDATAFORMAT followed by
  // a WAVEFORMATEXTENSIBLE needs 64 + 40 = 104. STATUS_NOT_IMPLEMENTED leaves the choice to the
  // port's default handling.
  STDMETHOD(DataRangeIntersection)(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                   ULONG OutputBufferLength, PVOID ResultantFormat,
                                   PULONG ResultantFormatLength) PURE;
};
typedef IMiniport* PMINIPORT;

struct IPort : public IUnknown {
  // Binds a port from PcNewPort to its device and miniport, and must succeed before the port is
  // passed to PcRegisterSubdevice. UnknownAdapter is handed on to the miniport's own Init.
  STDMETHOD(Init)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                  PRESOURCELIST ResourceList) PURE;
  // Has no device parameter, unlike PcGetDeviceProperty: the port answers for the device it was
  // given in Init, so Init has to come first.
  STDMETHOD(GetDeviceProperty)(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,
                               PULONG ResultLength) PURE;
  STDMETHOD(NewRegistryKey)(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                            ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) PURE;
};
typedef IPort* PPORT;

// Adds no methods, yet stays a type of its own so that IMiniportTopology::Init can demand the
// matching kind of port.
struct IPortTopology : public IPort {};
typedef IPortTopology* PPORTTOPOLOGY;

struct IMiniportTopology : public IMiniport {
  // Takes virtual slot 5, after three IUnknown methods and two of IMiniport. A miniport that keeps
  // Port beyond the call must AddRef it and Release it later.
  STDMETHOD(Init)(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) PURE;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

// The wave-cyclic port exists here so that adapters can create one and ask it for
// the port-class version; no miniport of this system streams through it.
struct IPortWaveCyclic : public IPort {};
typedef IPortWaveCyclic* PPORTWAVECYCLIC;

struct IPortWaveRT : public IPort {};
typedef IPortWaveRT* PPORTWAVERT;

// Memory services for a miniport stream. The usual order is allocate, map, use, unmap, free, with
// one MDL passed through all of it.
struct IPortWaveRTStream : public IUnknown {
  STDMETHOD_(PMDL, AllocatePagesForMdl)(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) PURE;
  // For hardware that needs one unbroken physical range. Failure shows as a null MDL, since there
  // is no status to test.
  STDMETHOD_(PMDL, AllocateContiguousPagesForMdl)(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                                   SIZE_T TotalBytes) PURE;
  STDMETHOD_(PVOID, MapAllocatedPages)(PMDL MemoryDescriptorList, MEMORY_CACHING_TYPE CacheType) PURE;
  // Needs both the address MapAllocatedPages returned and the same MDL, and must run before
  // FreePagesFromMdl gives the pages back.
  STDMETHOD_(VOID, UnmapAllocatedPages)(PVOID BaseAddress, PMDL MemoryDescriptorList) PURE;
  STDMETHOD_(VOID, FreePagesFromMdl)(PMDL MemoryDescriptorList) PURE;
  STDMETHOD_(ULONG, GetPhysicalPagesCount)(PMDL MemoryDescriptorList) PURE;
  // Index is zero-based and must stay below GetPhysicalPagesCount: an MDL of 3 pages accepts 0 to
  // 2.
  STDMETHOD_(PHYSICAL_ADDRESS, GetPhysicalPageAddress)(PMDL MemoryDescriptorList, ULONG Index) PURE;
};
typedef IPortWaveRTStream* PPORTWAVERTSTREAM;

struct IMiniportWaveRTStream : public IUnknown {
  STDMETHOD(SetFormat)(PKSDATAFORMAT DataFormat) PURE;
  // Streams move one step at a time through STOP, ACQUIRE, PAUSE and RUN, and back down the same
  // way.
  STDMETHOD(SetState)(KSSTATE State) PURE;
  STDMETHOD(GetPosition)(PKSAUDIO_POSITION Position) PURE;
  // ActualSize may differ from RequestedSize, and clients must use the actual one.
  // OffsetFromFirstPage tells where in the first page the buffer starts, because a mapping covers
  // whole pages. The MDL and size go back to FreeAudioBuffer.
  STDMETHOD(AllocateAudioBuffer)(ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                 ULONG* OffsetFromFirstPage, MEMORY_CACHING_TYPE* CacheType) PURE;
  STDMETHOD_(VOID, FreeAudioBuffer)(PMDL AudioBufferMdl, ULONG BufferSize) PURE;
  STDMETHOD_(VOID, GetHWLatency)(PKSRTAUDIO_HWLATENCY HwLatency) PURE;
  // A miniport without such a register returns a failure status, and position is then read through
  // GetPosition.
  STDMETHOD(GetPositionRegister)(PKSRTAUDIO_HWREGISTER Register) PURE;
  STDMETHOD(GetClockRegister)(PKSRTAUDIO_HWREGISTER Register) PURE;
};
typedef IMiniportWaveRTStream* PMINIPORTWAVERTSTREAM;

// Extends the basic stream, so one pointer serves as both. NewStream returns only the base type;
// the larger interface is found through QueryInterface.
struct IMiniportWaveRTStreamNotification : public IMiniportWaveRTStream {
  // NotificationCount is the number of signals per pass through the buffer: 2 on a 3840-byte
  // buffer means one every 1920 bytes. Such a buffer is released with FreeBufferWithNotification,
  // not FreeAudioBuffer.
  STDMETHOD(AllocateBufferWithNotification)(ULONG NotificationCount, ULONG RequestedSize, PMDL* AudioBufferMdl,
                                            ULONG* ActualSize, ULONG* OffsetFromFirstPage,
                                            MEMORY_CACHING_TYPE* CacheType) PURE;
  STDMETHOD_(VOID, FreeBufferWithNotification)(PMDL AudioBufferMdl, ULONG BufferSize) PURE;
  STDMETHOD(RegisterNotificationEvent)(PKEVENT NotificationEvent) PURE;
  // Must get the same event that was registered; the stream may not signal it once this has
  // returned.
  STDMETHOD(UnregisterNotificationEvent)(PKEVENT NotificationEvent) PURE;
};
typedef IMiniportWaveRTStreamNotification* PMINIPORTWAVERTSTREAMNOTIFICATION;

// Derives from IUnknown and not from the stream interface, so a stream object implements it beside
// the stream and exposes it through QueryInterface.
struct IMiniportWaveRTInputStream : public IUnknown {
  STDMETHOD(GetReadPacket)(ULONG* PacketNumber, DWORD* Flags, ULONG64* PerformanceCounterValue, BOOL* MoreData) PURE;
};
typedef IMiniportWaveRTInputStream* PMINIPORTWAVERTINPUTSTREAM;

struct IMiniportWaveRTOutputStream : public IUnknown {
  // Packet numbers keep rising while the buffer wraps: with two packets per buffer, packet 5 lies
  // in the second half (5 mod 2 = 1). EosPacketLength matters only when Flags marks the end of the
  // stream.
  STDMETHOD(SetWritePacket)(ULONG PacketNumber, DWORD Flags, ULONG EosPacketLength) PURE;
  STDMETHOD(GetOutputStreamPresentationPosition)(PKSAUDIO_PRESENTATION_POSITION PresentationPosition) PURE;
  STDMETHOD(GetPacketCount)(ULONG* PacketCount) PURE;
};
typedef IMiniportWaveRTOutputStream* PMINIPORTWAVERTOUTPUTSTREAM;

struct IMiniportWaveRT : public IMiniport {
  STDMETHOD(Init)(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVERT Port) PURE;
  // On success Stream holds a reference that passes to the caller. PortStream offers the memory
  // services for the buffer, and Capture is TRUE when data flows from the device to the client.
  STDMETHOD(NewStream)(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                       PKSDATAFORMAT DataFormat) PURE;
  STDMETHOD(GetDeviceDescription)(PDEVICE_DESCRIPTION DeviceDescription) PURE;
};
typedef IMiniportWaveRT* PMINIPORTWAVERT;

struct IMiniportAudioSignalProcessing : public IUnknown {
  // The count is in GUIDs, not bytes. A null SignalProcessingModes asks for the count alone, so
  // the caller can size its array and call again.
  STDMETHOD(GetModes)(ULONG Pin, GUID* SignalProcessingModes, ULONG* NumSignalProcessingModes) PURE;
};
typedef IMiniportAudioSignalProcessing* PMINIPORTAUDIOSIGNALPROCESSING;

struct IPortEvents : public IUnknown {
  STDMETHOD_(VOID, AddEventToEventList)(PKSEVENT_ENTRY EventEntry) PURE;
  // Signals the listed entries that match. PinId counts only when PinEvent is TRUE, and NodeId
  // only when NodeEvent is TRUE.
  STDMETHOD_(VOID, GenerateEventList)(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                      ULONG NodeId) PURE;
};
typedef IPortEvents* PPORTEVENTS;

enum {
  // After -1 the values run from 1 without gaps, so kVersionWinXP is 8 and kVersionWinServer2003
  // is 10.
  kVersionInvalid = -1,
  kVersionWin98 = 1,
  kVersionWin98SE,
  kVersionWin2K,
  kVersionWin98SE_QFE2,
  kVersionWin2K_SP2,
  kVersionWinME,
  kVersionWin98DX,
  kVersionWinXP,
  kVersionWinXPSP1,
  kVersionWinServer2003,
};

struct IPortClsVersion : public IUnknown {
  // Unsigned, so kVersionInvalid would arrive as 0xFFFFFFFF and pass a plain "at least" test.
  // Values above the last name are possible too: the test API's default is 13.
  STDMETHOD_(DWORD, GetVersion)() PURE;
};
typedef IPortClsVersion* PPORTCLSVERSION;

struct IUnregisterSubdevice : public IUnknown {
  // Unknown is the port object given to PcRegisterSubdevice, not its name, so an adapter must keep
  // that pointer to undo the registration.
  STDMETHOD(UnregisterSubdevice)(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) PURE;
};
typedef IUnregisterSubdevice* PUNREGISTERSUBDEVICE;

struct IUnregisterPhysicalConnection : public IUnknown {
  // Takes the same ends and pins, in the same direction, as the PcRegisterPhysicalConnection call
  // it undoes.
  STDMETHOD(UnregisterPhysicalConnection)(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                          PUNKNOWN ToUnknown, ULONG ToPin) PURE;
  STDMETHOD(UnregisterPhysicalConnectionToExternal)(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                    ULONG FromPin, PUNICODE_STRING ToString, ULONG ToPin) PURE;
  STDMETHOD(UnregisterPhysicalConnectionFromExternal)(PDEVICE_OBJECT DeviceObject, PUNICODE_STRING FromString,
                                                      ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) PURE;
};
typedef IUnregisterPhysicalConnection* PUNREGISTERPHYSICALCONNECTION;

struct IAdapterPowerManagement : public IUnknown {
  // Returns nothing, so the adapter cannot refuse here; an objection belongs in
  // QueryPowerChangeState.
  STDMETHOD_(void, PowerChangeState)(POWER_STATE NewState) PURE;
  STDMETHOD(QueryPowerChangeState)(POWER_STATE NewStateQuery) PURE;
  STDMETHOD(QueryDeviceCapabilities)(PDEVICE_CAPABILITIES PowerDeviceCaps) PURE;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

struct IPowerNotify : public IUnknown {
  STDMETHOD_(void, PowerChangeNotify)(POWER_STATE PowerState) PURE;
};
typedef IPowerNotify* PPOWERNOTIFY;

// ---- Adapter functions --------------------------------------------------------------

typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Start of the chain, called from DriverEntry. AddDevice then calls PcAddAdapterDevice, whose
// StartDevice callback creates ports with PcNewPort, runs Init on them, registers them with
// PcRegisterSubdevice and finally links them with PcRegisterPhysicalConnection.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// A nonzero DeviceExtensionSize must include port-class's own part: with 64-bit pointers that is
// 64 * 8 = 512 bytes, so 40 bytes of adapter data need 552.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// An adapter that installs its own dispatch routine passes on here what it does not finish itself,
// and must not touch the IRP afterwards.
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status);
NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength);
// Returns the base IPort type whichever class is asked for; the caller owns the reference and must
// Release it.
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown);
// Direction matters: data leaves FromPin and enters ToPin. Both ports should already be registered
// as subdevices.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1);
NTSTATUS PcUnregisterAdapterPowerManagement(PDEVICE_OBJECT DeviceObject);
NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PCDRMFORWARD DrmForward);
