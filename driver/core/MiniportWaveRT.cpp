/*
 * Presents one stream engine to port-class as a WaveRT filter, and turns that engine's format list
 * into everything the filter advertises. Init takes references on the port, the hardware
 * abstraction and the engine, then builds the data ranges, the filter descriptor that points at
 * them, and the subdevice name. Port-class reads the descriptor through GetDescription, negotiates
 * in DataRangeIntersection and opens the stream through NewStream; the last two go back to the
 * engine, since a widened range can cover combinations the engine lacks. Streams report their
 * birth and death through a counter tied to an event, and the destructor waits on that event
 * before it drops any reference.
 */
#include "MiniportWaveRT.h"

#include <ntstrsafe.h>
#include <wpptrace.h>

#include <cstring>

#include "Adapter.h"
#include "HalCaps.h"
#include "KernelAlloc.h"
#include "MiniWaveRTStream.h"

namespace {

// {1B4400F0-9627-4EE7-A593-B37C034EF0DE}: the driver's private topology property set.
constexpr GUID kPrivateTopologySet = {0x1B4400F0, 0x9627, 0x4EE7, {0xA5, 0x93, 0xB3, 0x7C, 0x03, 0x4E, 0xF0, 0xDE}};
// {00000D8C-0000-0010-8000-00AA00389B71}: the vendor raw format, never offered to Windows.
constexpr GUID kVendorRawSubFormat = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Every data range of the streaming pin is followed by this list: one attribute,
// the signal-processing mode.
KSATTRIBUTE gModeAttribute = {sizeof(KSATTRIBUTE), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE};
PKSATTRIBUTE gModeAttributes[] = {&gModeAttribute};
// BuildDataRanges places a pointer to this one list after every range. It is static and shared by
// all miniports, so FreeDescriptor frees only the pointer array and never the list.
KSATTRIBUTE_LIST gModeAttributeList = {1, gModeAttributes};

// The bridge pin's one range: analog audio.
KSDATARANGE gBridgeRange = {
    {sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
PKSDATARANGE gBridgeRanges[] = {&gBridgeRange};

// Only GET is declared, and the handler is a static function, so it has to find its miniport from
// the request. BuildDescriptor hooks the table into the filter descriptor through
// gFilterAutomation.
const PCPROPERTY_ITEM gFilterProperties[] = {
    {&kPrivateTopologySet, WAVERT_PROPERTY_CAPS, PCPROPERTY_ITEM_FLAG_GET, CMiniportWaveRT::PropertyHandlerCaps},
};
DEFINE_PCAUTOMATION_TABLE_PROP(gFilterAutomation, gFilterProperties);

const GUID gRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME,
                                  GUID_KVEnumPrivateInterface};
// Must keep as many entries as gRenderCategories, because BuildDescriptor takes the category count
// from the render array for both directions.
const GUID gCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_REALTIME,
                                   GUID_KVEnumPrivateInterface};

// Size of the attribute-list header that follows a format flagged with attributes.
constexpr ULONG kAttributeAlignment = 8;

// The adapter mutex of the functional device object the hardware abstraction
// serves, or null when the device object is not one the adapter added.
PKMUTEX AdapterMutexOf(PDEVICE_OBJECT DeviceObject) {
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  return extension ? &extension->AdapterMutex : nullptr;
}

// Returns zeroed paged memory or null. Callers rely on the zeroes: BuildDescriptor leaves fields
// unset, such as the bridge pin's instance counts, and expects them to read as 0. Being paged, the
// blocks may only be touched where a page fault is allowed.
template <class T>
T* AllocatePaged(SIZE_T count) {
  void* block = ExAllocatePoolWithTag(PagedPool, count * sizeof(T), TAG_WAVERT);
  if (block) std::memset(block, 0, count * sizeof(T));
  return static_cast<T*>(block);
}

// Accepts null, so clean-up paths can run over partly built state. The tag must be the one
// AllocatePaged used. The caller's pointer is not cleared, so members have to be set to null
// afterwards to prevent a second free.
void FreeIf(PVOID block) {
  if (block) ExFreePoolWithTag(block, TAG_WAVERT);
}

}  // namespace

// Creates the object only; nothing is usable until the port calls Init. CUnknown starts with a
// count of zero, so the AddRef on the non-delegating unknown gives the caller the single reference
// that keeps the object alive. On failure *Unknown stays null.
NTSTATUS CreateMiniportWaveRT(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN UnknownOuter, POOL_TYPE PoolType,
                              ULONG EngineIndex) {
  PAGED_CODE();
  if (!Unknown) return STATUS_INVALID_PARAMETER;
  *Unknown = nullptr;
  CMiniportWaveRT* miniport = new (PoolType, TAG_WAVERT) CMiniportWaveRT(UnknownOuter, EngineIndex);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  *Unknown = miniport->GetNonDelegatingUnknown();
  (*Unknown)->AddRef();
  return STATUS_SUCCESS;
}

CMiniportWaveRT::CMiniportWaveRT(PUNKNOWN UnknownOuter, ULONG EngineIndex)
    : CUnknown(UnknownOuter),
      m_EngineIndex(EngineIndex),
      m_Port(nullptr),
      m_Hal(nullptr),
      m_Engine(nullptr),
      m_SubdeviceName(nullptr),
      m_StreamOpen(0),
      m_PowerState(PowerDeviceD0),
      m_StreamCount(0),
      m_FilterDescriptor(nullptr),
      m_PinDescriptors(nullptr),
      m_NodeDescriptor(nullptr),
      m_Connections(nullptr),
      m_DataRanges(nullptr),
      m_DataRangeCount(0),
      m_DataRangePointers(nullptr) {
  PAGED_CODE();
  // Starts signalled because no stream exists yet: a miniport destroyed without ever having had a
  // stream must not block in its destructor. As a notification event it stays signalled until
  // StreamCreated clears it.
  KeInitializeEvent(&m_NoStreamEvent, NotificationEvent, TRUE);
}

CMiniportWaveRT::~CMiniportWaveRT() {
  PAGED_CODE();
  // Streams hold no reference on the miniport: wait for the last one, holding the
  // adapter mutex so that no subdevice change runs meanwhile.
  PKMUTEX adapterMutex = m_Hal ? AdapterMutexOf(static_cast<PDEVICE_OBJECT>(m_Hal->GetDeviceContext())) : nullptr;
  // The mutex belongs to the device extension, not to the hardware abstraction, which is why it
  // can still be released after m_Hal is gone. After a failed Init m_Hal is null and no mutex is
  // taken. Since it is held during the wait below, the path that leads a stream to StreamDestroyed
  // must not need this mutex on another thread.
  if (adapterMutex) KeWaitForSingleObject(adapterMutex, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(&m_NoStreamEvent, Executive, KernelMode, FALSE, nullptr);
  if (m_Port) m_Port->Release();
  m_Port = nullptr;
  FreeDescriptor();
  if (m_Engine) m_Engine->Release();
  m_Engine = nullptr;
  if (m_Hal) m_Hal->Release();
  m_Hal = nullptr;
  FreeIf(m_SubdeviceName);
  m_SubdeviceName = nullptr;
  if (adapterMutex) KeReleaseMutex(adapterMutex, FALSE);
}

// Each interface has its own base-class subobject, so the cast must match the requested
// identifier; returning plain this for all of them would hand out the wrong method table. The
// reference is then taken through the very pointer returned. An unknown identifier sets *Interface
// to null.
NTSTATUS CMiniportWaveRT::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  PAGED_CODE();
  if (!Interface) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IMiniport) ||
      IsEqualGUID(InterfaceId, IID_IMiniportWaveRT)) {
    *Interface = PVOID(static_cast<PMINIPORTWAVERT>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IMiniportAudioSignalProcessing)) {
    *Interface = PVOID(static_cast<PMINIPORTAUDIOSIGNALPROCESSING>(this));
  } else if (IsEqualGUID(InterfaceId, IID_ISubdeviceInfo)) {
    *Interface = PVOID(static_cast<PSUBDEVICEINFO>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IPowerNotify)) {
    *Interface = PVOID(static_cast<PPOWERNOTIFY>(this));
  } else {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// Runs as a chain in which each step is skipped once status has failed, so that one block at the
// end can undo everything. The order matters: the engine comes from the hardware abstraction, the
// ranges from the engine, and the descriptor uses the finished ranges.
STDMETHODIMP_(NTSTATUS) CMiniportWaveRT::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVERT Port) {
  PAGED_CODE();
  if (!Port) return STATUS_INVALID_PARAMETER;
  m_Port = Port;
  m_Port->AddRef();
  m_PowerState = PowerDeviceD0;

  NTSTATUS status = UnknownAdapter ? UnknownAdapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&m_Hal))
                                   : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) status = m_Hal->GetStreamEngine(m_EngineIndex, &m_Engine);
  if (NT_SUCCESS(status) && !m_Engine) status = STATUS_UNSUCCESSFUL;
  // GetStreamEngine's pointer is given its own reference here, which the destructor or the failure
  // block below gives back. The failure block depends on this happening before any later step can
  // fail.
  if (NT_SUCCESS(status)) m_Engine->AddRef();
  if (NT_SUCCESS(status)) status = BuildDataRanges();
  if (NT_SUCCESS(status)) status = BuildDescriptor();
  PWSTR engineName = nullptr;
  if (NT_SUCCESS(status)) {
    // Both buffers hold 102 / 2 = 51 characters. Both are attempted before the check; if only one
    // succeeds, the clean-up below frees it.
    m_SubdeviceName = AllocatePaged<WCHAR>(WAVERT_NAME_BYTES / sizeof(WCHAR));
    engineName = AllocatePaged<WCHAR>(WAVERT_NAME_BYTES / sizeof(WCHAR));
    if (!m_SubdeviceName || !engineName) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) status = m_Engine->GetName(engineName);
  if (NT_SUCCESS(status)) {
    // Forces a terminator at index 50 so that the formatting cannot read past the buffer. "Wave"
    // and the terminator need 5 of the 51 characters, so an engine name of up to 46 fits; a longer
    // one makes the print return an overflow status, which fails Init.
    engineName[WAVERT_NAME_BYTES / sizeof(WCHAR) - 1] = 0;
    status = RtlStringCbPrintfW(m_SubdeviceName, WAVERT_NAME_BYTES, u"%s%s", engineName, u"Wave");
  }
  FreeIf(engineName);
  WAVERT_TRACE("CMiniportWaveRT::Init engine %u ranges %u %!STATUS!", m_EngineIndex, m_DataRangeCount, status);
  // Brings the object back to its constructed state, with every pointer null, so that the
  // destructor releases nothing twice and GetDescription reports a configuration error.
  if (!NT_SUCCESS(status)) {
    FreeDescriptor();
    FreeIf(m_SubdeviceName);
    m_SubdeviceName = nullptr;
    m_Port->Release();
    m_Port = nullptr;
    if (m_Engine) m_Engine->Release();
    m_Engine = nullptr;
    if (m_Hal) m_Hal->Release();
    m_Hal = nullptr;
  }
  return status;
}

// One range per distinct sub-format, widened over every format of that sub-format.
NTSTATUS CMiniportWaveRT::BuildDataRanges() {
  PAGED_CODE();
  const ULONG count = m_Engine->GetNumOfSupportFormat();
  if (count == 0) return STATUS_INSUFFICIENT_RESOURCES;
  // Scratch arrays are sized for the worst case, in which every format has its own sub-format.
  // Entry j of both arrays describes the same sub-format. The final array is allocated later, once
  // the number of distinct ones is known.
  GUID* subFormats = AllocatePaged<GUID>(count);
  PKSDATARANGE_AUDIO ranges = AllocatePaged<KSDATARANGE_AUDIO>(count);
  NTSTATUS status = subFormats && ranges ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  ULONG used = 0;
  for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    // A format the engine cannot report aborts the whole build, unlike in the lookups further
    // down, which skip such an entry.
    status = m_Engine->GetSupportFormat(i, &format);
    if (!NT_SUCCESS(status)) break;
    if (IsEqualGUID(format.SubFormat, kVendorRawSubFormat)) continue;
    const ULONG bits = format.Samples.wValidBitsPerSample;
    const ULONG rate = format.Format.nSamplesPerSec;
    ULONG j = 0;
    while (j < used && !IsEqualGUID(subFormats[j], format.SubFormat)) ++j;
    // When no earlier range has this sub-format, j equals used and this is the next free slot. It
    // is in bounds because used never exceeds i, which is below count.
    KSDATARANGE_AUDIO& range = ranges[j];
    // Widens the existing range. For example, PCM at 48000 Hz with 16 bits and then 192000 Hz with
    // 24 bits gives one range of 48000 to 192000 Hz and 16 to 24 bits. That range also covers
    // 48000 Hz with 24 bits, which the engine may not have, so an intersection has to look the
    // result up again.
    if (j < used) {
      if (format.Format.nChannels > range.MaximumChannels) range.MaximumChannels = format.Format.nChannels;
      if (bits < range.MinimumBitsPerSample) range.MinimumBitsPerSample = bits;
      if (bits > range.MaximumBitsPerSample) range.MaximumBitsPerSample = bits;
      if (rate < range.MinimumSampleFrequency) range.MinimumSampleFrequency = rate;
      if (rate > range.MaximumSampleFrequency) range.MaximumSampleFrequency = rate;
      continue;
    }
    subFormats[used++] = format.SubFormat;
    range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    // This flag tells kernel streaming that the next entry of the pointer array is an attribute
    // list rather than another range. It has to agree with the interleaving done below.
    range.DataRange.Flags = KSDATARANGE_ATTRIBUTES;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = format.SubFormat;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = format.Format.nChannels;
    range.MinimumBitsPerSample = range.MaximumBitsPerSample = bits;
    range.MinimumSampleFrequency = range.MaximumSampleFrequency = rate;
  }
  // Reached with success but no range when every format was of the vendor raw sub-format; a pin
  // without ranges is refused.
  if (NT_SUCCESS(status) && used == 0) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) {
    m_DataRanges = AllocatePaged<KSDATARANGE_AUDIO>(used);
    // Two pointers per range: even entries point at ranges, odd ones at the mode attribute list.
    // Two ranges thus give four entries: range 0, list, range 1, list. The pointers refer to
    // m_DataRanges, so both arrays must be kept and freed together.
    m_DataRangePointers = AllocatePaged<PKSDATARANGE>(2 * used);
    if (!m_DataRanges || !m_DataRangePointers) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    std::memcpy(m_DataRanges, ranges, used * sizeof(KSDATARANGE_AUDIO));
    for (ULONG j = 0; j < used; ++j) {
      m_DataRangePointers[2 * j] = &m_DataRanges[j].DataRange;
      m_DataRangePointers[2 * j + 1] = reinterpret_cast<PKSDATARANGE>(&gModeAttributeList);
    }
    m_DataRangeCount = used;
  } else {
    FreeIf(m_DataRanges);
    FreeIf(m_DataRangePointers);
    m_DataRanges = nullptr;
    m_DataRangePointers = nullptr;
  }
  FreeIf(subFormats);
  FreeIf(ranges);
  return status;
}

// Needs m_Engine and the result of BuildDataRanges. When an allocation fails it returns with the
// others still held; Init then calls FreeDescriptor, which copes with the missing ones.
NTSTATUS CMiniportWaveRT::BuildDescriptor() {
  PAGED_CODE();
  m_FilterDescriptor = AllocatePaged<PCFILTER_DESCRIPTOR>(1);
  m_PinDescriptors = AllocatePaged<PCPIN_DESCRIPTOR>(2);
  m_NodeDescriptor = AllocatePaged<PCNODE_DESCRIPTOR>(1);
  m_Connections = AllocatePaged<PCCONNECTION_DESCRIPTOR>(2);
  if (!m_FilterDescriptor || !m_PinDescriptors || !m_NodeDescriptor || !m_Connections) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const bool capture = m_Engine->GetEngineType() == STREAM_ENGINE_CAPTURE;

  PCPIN_DESCRIPTOR& stream = m_PinDescriptors[0];
  stream.MaxGlobalInstanceCount = 1;
  stream.MaxFilterInstanceCount = 1;
  stream.MinFilterInstanceCount = 0;
  // Counts array entries, not ranges, so the attribute lists are included.
  stream.KsPinDescriptor.DataRangesCount = 2 * m_DataRangeCount;
  stream.KsPinDescriptor.DataRanges = m_DataRangePointers;
  stream.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
  stream.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
  stream.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

  // The instance counts stay at zero from the allocation: this pin is a fixed connection to the
  // topology filter and no client can open it. Its data flow is the opposite of the streaming
  // pin's.
  PCPIN_DESCRIPTOR& bridge = m_PinDescriptors[1];
  bridge.KsPinDescriptor.DataRangesCount = SIZEOF_ARRAY(gBridgeRanges);
  bridge.KsPinDescriptor.DataRanges = gBridgeRanges;
  bridge.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
  bridge.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
  bridge.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

  if (capture) {
    m_NodeDescriptor->Type = &KSNODETYPE_ADC;
  } else {
    m_NodeDescriptor->Type = m_Engine->GetTerminalType() == 3 ? &KSNODETYPE_SPDIF_INTERFACE : &KSNODETYPE_DAC;
  }

  // Audio flows from the streaming pin through the node to the bridge (render) or
  // from the bridge through the node to the streaming pin (capture).
  const ULONG inPin = capture ? 1 : 0;
  // With these values render gives filter pin 0 to node 0 and node 0 to filter pin 1; capture
  // swaps the filter pins. On the node itself, pin 1 is the input and pin 0 the output in both
  // directions.
  const ULONG outPin = capture ? 0 : 1;
  m_Connections[0] = {KSFILTER_NODE, inPin, 0, 1};
  m_Connections[1] = {0, 0, KSFILTER_NODE, outPin};

  m_FilterDescriptor->Version = 0;
  m_FilterDescriptor->AutomationTable = &gFilterAutomation;
  m_FilterDescriptor->PinSize = sizeof(PCPIN_DESCRIPTOR);
  m_FilterDescriptor->PinCount = 2;
  m_FilterDescriptor->Pins = m_PinDescriptors;
  m_FilterDescriptor->NodeSize = sizeof(PCNODE_DESCRIPTOR);
  m_FilterDescriptor->NodeCount = 1;
  m_FilterDescriptor->Nodes = m_NodeDescriptor;
  m_FilterDescriptor->ConnectionCount = 2;
  m_FilterDescriptor->Connections = m_Connections;
  m_FilterDescriptor->CategoryCount = SIZEOF_ARRAY(gRenderCategories);
  m_FilterDescriptor->Categories = capture ? gCaptureCategories : gRenderCategories;
  return STATUS_SUCCESS;
}

// Frees the ranges as well as the descriptor tables, since the tables point into them. It may run
// on partly built state and more than once, because each pointer is null afterwards. Nobody may
// still be using the pointer GetDescription gave out.
void CMiniportWaveRT::FreeDescriptor() {
  PAGED_CODE();
  FreeIf(m_FilterDescriptor);
  FreeIf(m_PinDescriptors);
  FreeIf(m_NodeDescriptor);
  FreeIf(m_Connections);
  FreeIf(m_DataRanges);
  FreeIf(m_DataRangePointers);
  m_FilterDescriptor = nullptr;
  m_PinDescriptors = nullptr;
  m_NodeDescriptor = nullptr;
  m_Connections = nullptr;
  m_DataRanges = nullptr;
  m_DataRangePointers = nullptr;
  m_DataRangeCount = 0;
}

// Lends the miniport's own descriptor without copying it; it stays valid until FreeDescriptor
// runs. It exists only after a successful Init.
STDMETHODIMP_(NTSTATUS) CMiniportWaveRT::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
  PAGED_CODE();
  if (!Description) return STATUS_INVALID_PARAMETER;
  if (!m_FilterDescriptor) return STATUS_DEVICE_CONFIGURATION_ERROR;
  *Description = m_FilterDescriptor;
  return STATUS_SUCCESS;
}

bool CMiniportWaveRT::EngineHasSubFormat(const GUID& SubFormat) {
  PAGED_CODE();
  const ULONG count = m_Engine->GetNumOfSupportFormat();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    if (NT_SUCCESS(m_Engine->GetSupportFormat(i, &format)) && IsEqualGUID(format.SubFormat, SubFormat)) return true;
  }
  return false;
}

// Looks for an exact match in all four values and copies the first one found. Format is left
// untouched when nothing matches. Entries the engine fails to report are passed over.
NTSTATUS CMiniportWaveRT::FindEngineFormat(ULONG Channels, ULONG Rate, ULONG ValidBits, const GUID& SubFormat,
                                           PWAVEFORMATEXTENSIBLE Format) {
  PAGED_CODE();
  const ULONG count = m_Engine->GetNumOfSupportFormat();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    if (!NT_SUCCESS(m_Engine->GetSupportFormat(i, &format))) continue;
    if (format.Format.nChannels == Channels && format.Format.nSamplesPerSec == Rate &&
        format.Samples.wValidBitsPerSample == ValidBits && IsEqualGUID(format.SubFormat, SubFormat)) {
      *Format = format;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NO_MATCH;
}

// Chooses the highest values that the client's range and the matching range share, then has the
// engine's list confirm that such a format exists. Major format and sub-format are checked first,
// so even a size query gets no match for a sub-format the engine does not have.
STDMETHODIMP_(NTSTATUS)
CMiniportWaveRT::DataRangeIntersection(ULONG, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                       ULONG OutputBufferLength, PVOID ResultantFormat, PULONG ResultantFormatLength) {
  PAGED_CODE();
  if (!DataRange || !MatchingDataRange || !ResultantFormatLength || !m_Engine) return STATUS_INVALID_PARAMETER;
  if (!IsEqualGUID(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) return STATUS_NO_MATCH;
  if (!EngineHasSubFormat(DataRange->SubFormat)) return STATUS_NO_MATCH;
  if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) return STATUS_NOT_SUPPORTED;

  constexpr ULONG kResultSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
  // A zero length is the caller asking for the size: it gets 104 bytes (a 64-byte KSDATAFORMAT
  // plus a 40-byte WAVEFORMATEXTENSIBLE) and the overflow status by which port-class recognises a
  // size answer. Any other length below 104 is an error.
  if (OutputBufferLength == 0) {
    *ResultantFormatLength = kResultSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (OutputBufferLength < kResultSize) return STATUS_BUFFER_TOO_SMALL;
  if (!ResultantFormat) return STATUS_INVALID_PARAMETER;
  // My range is one of this miniport's own (port-class hands back what the pin lists).
  if (MatchingDataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_INVALID_PARAMETER;
  const auto* mine = reinterpret_cast<const KSDATARANGE_AUDIO*>(MatchingDataRange);

  KSDATAFORMAT header;
  ULONG channels, rate, bits;
  GUID subFormat;
  // A wildcard specifier says nothing about rates or bits, so the client's range is not read
  // beyond its common header and the maxima of the miniport's own range are taken.
  if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD)) {
    header = mine->DataRange;
    channels = mine->MaximumChannels;
    rate = mine->MaximumSampleFrequency;
    bits = mine->MaximumBitsPerSample;
    // The wave format's sub-format is that of my range, which the header carries too
    // (a float range must not answer a PCM body).
    subFormat = mine->DataRange.SubFormat;
  } else {
    // Only now are the audio fields behind the common header read, so the client's range must be
    // large enough to contain them.
    if (DataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_INVALID_PARAMETER;
    const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(DataRange);
    // Two intervals are disjoint when one starts above the end of the other. Once they overlap,
    // the smaller maximum lies in both: a client range up to 96000 Hz and 32 bits against one up
    // to 192000 Hz and 24 bits gives 96000 Hz and 24 bits. Channels have only a maximum, so there
    // is no overlap to test.
    if (client->MinimumSampleFrequency > mine->MaximumSampleFrequency ||
        mine->MinimumSampleFrequency > client->MaximumSampleFrequency ||
        client->MinimumBitsPerSample > mine->MaximumBitsPerSample ||
        mine->MinimumBitsPerSample > client->MaximumBitsPerSample) {
      return STATUS_NO_MATCH;
    }
    header = client->DataRange;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    channels = client->MaximumChannels < mine->MaximumChannels ? client->MaximumChannels : mine->MaximumChannels;
    rate = client->MaximumSampleFrequency < mine->MaximumSampleFrequency ? client->MaximumSampleFrequency
                                                                         : mine->MaximumSampleFrequency;
    bits = client->MaximumBitsPerSample < mine->MaximumBitsPerSample ? client->MaximumBitsPerSample
                                                                     : mine->MaximumBitsPerSample;
    subFormat = client->DataRange.SubFormat;
  }

  WAVEFORMATEXTENSIBLE format{};
  // The values come from range limits, which may stem from different formats. If 192000 Hz exists
  // only with 16 bits and 24 bits only at 48000 Hz, asking for 192000 Hz with 24 bits finds
  // nothing, and no format is offered that the engine would refuse later.
  const NTSTATUS status = FindEngineFormat(channels, rate, bits, subFormat, &format);
  WAVERT_TRACE("CMiniportWaveRT::DataRangeIntersection channels %u rate %u bits %u %!STATUS!", channels, rate, bits,
               status);
  if (!NT_SUCCESS(status)) return status;

  auto* result = static_cast<PKSDATAFORMAT_WAVEFORMATEXTENSIBLE>(ResultantFormat);
  result->DataFormat = header;
  result->DataFormat.FormatSize = kResultSize;
  // No attribute list follows the answer.
  result->DataFormat.Flags &= ~KSDATAFORMAT_ATTRIBUTES;
  result->DataFormat.SampleSize =
      IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD) ? 0 : format.Format.nBlockAlign;
  result->WaveFormatExt = format;
  *ResultantFormatLength = kResultSize;
  return STATUS_SUCCESS;
}

// The result points into the caller's format, so it lives only as long as that does. WaveFormat
// may be null when only the check is wanted, as in NewStream, and is written only on success.
NTSTATUS CMiniportWaveRT::LocateWaveFormat(PKSDATAFORMAT DataFormat, PSTREAMENGINE Engine, PWAVEFORMATEX* WaveFormat) {
  PAGED_CODE();
  if (!DataFormat || !Engine) return STATUS_INVALID_PARAMETER;
  if (DataFormat->FormatSize < WAVERT_FORMAT_SIZE_WAVEFORMATEX ||
      !IsEqualGUID(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG offset;
  // The size alone decides the layout: 82 and 104 put the wave format at offset 64, 90 puts it at
  // 72. Any other size is refused, even a larger one.
  switch (DataFormat->FormatSize) {
    case WAVERT_FORMAT_SIZE_WAVEFORMATEX:
    case WAVERT_FORMAT_SIZE_EXTENSIBLE:
      offset = sizeof(KSDATAFORMAT);
      break;
    case WAVERT_FORMAT_SIZE_GAPPED:
      offset = sizeof(KSDATAFORMAT) + 8;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  auto* wave = reinterpret_cast<PWAVEFORMATEX>(reinterpret_cast<PUCHAR>(DataFormat) + offset);
  // The extension the wave format claims must lie inside the format: the engine's
  // check and the stream's copy read 18 + extra size bytes (at most 40).
  ULONG claimed = sizeof(WAVEFORMATEX) + wave->cbSize;
  if (claimed > sizeof(WAVEFORMATEXTENSIBLE)) claimed = sizeof(WAVEFORMATEXTENSIBLE);
  // For example, an 82-byte format claiming 22 extra bytes needs 64 + 40 = 104 bytes and is
  // refused. In the 82- and 90-byte layouts only an extra size of 0 fits. This must come before
  // ValidateFormat, which reads the extension.
  if (offset + claimed > DataFormat->FormatSize) return STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(Engine->ValidateFormat(wave))) return STATUS_INVALID_PARAMETER;
  if (WaveFormat) *WaveFormat = wave;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CMiniportWaveRT::NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                           PKSDATAFORMAT DataFormat) {
  PAGED_CODE();
  if (!Stream || !PortStream || !DataFormat) return STATUS_INVALID_PARAMETER;
  *Stream = nullptr;
  // Enforces the single stream, using the flag that SetStreamOpen sets and clears.
  if (m_StreamOpen) return STATUS_INVALID_DEVICE_REQUEST;
  if (!m_Engine) return STATUS_DEVICE_CONFIGURATION_ERROR;
  NTSTATUS status = LocateWaveFormat(DataFormat, m_Engine, nullptr);
  if (NT_SUCCESS(status) && (DataFormat->Flags & KSDATAFORMAT_ATTRIBUTES)) {
    // The list starts at the next multiple of 8 after the format: size 82 puts it at 88, 90 at 96,
    // and 104 stays at 104. FormatSize has already been limited to these three values by
    // LocateWaveFormat, so the rounding cannot overflow.
    status = CheckAttributes(reinterpret_cast<const KSMULTIPLE_ITEM*>(
        reinterpret_cast<PUCHAR>(DataFormat) +
        ((DataFormat->FormatSize + kAttributeAlignment - 1) & ~(kAttributeAlignment - 1))));
  }
  if (!NT_SUCCESS(status)) {
    WAVERT_TRACE("CMiniportWaveRT::NewStream format size %u %!STATUS!", DataFormat->FormatSize, status);
    return status;
  }
  CMiniWaveRTStream* stream = new (NonPagedPoolNx, TAG_WAVERT) CMiniWaveRTStream(nullptr);
  if (!stream) return STATUS_INSUFFICIENT_RESOURCES;
  // A new object has a count of zero. This temporary reference keeps it alive through Init, where
  // a balanced AddRef and Release would otherwise delete it. The Release below then deletes a
  // stream whose Init failed, or leaves the caller's reference as the remaining one taken here.
  stream->GetNonDelegatingUnknown()->AddRef();
  status = stream->Init(this, PortStream, Pin, Capture, DataFormat, m_Engine);
  if (NT_SUCCESS(status)) {
    *Stream = static_cast<PMINIPORTWAVERTSTREAM>(stream);
    (*Stream)->AddRef();
  }
  stream->GetNonDelegatingUnknown()->Release();
  WAVERT_TRACE("CMiniportWaveRT::NewStream pin %u capture %u %!STATUS!", Pin, Capture ? 1u : 0u, status);
  return status;
}

NTSTATUS CMiniportWaveRT::CheckAttributes(const KSMULTIPLE_ITEM* List) {
  PAGED_CODE();
  // The walk never leaves the list: every attribute's header and body must lie
  // within the size the list states, and the stated count cannot carry it further.
  if (List->Size < sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
  const auto* base = reinterpret_cast<const UCHAR*>(List);
  ULONG at = sizeof(KSMULTIPLE_ITEM);
  for (ULONG i = 0; i < List->Count; ++i) {
    // The subtraction cannot wrap, because at never passes List->Size. With size 48 and count 1
    // the attribute fills bytes 8 to 47 and at becomes 48; a count of 2 would then find 0 bytes
    // left and be refused.
    if (List->Size - at < sizeof(KSATTRIBUTE)) return STATUS_INVALID_PARAMETER;
    const auto* attribute = reinterpret_cast<const KSATTRIBUTE*>(base + at);
    if (!IsEqualGUID(attribute->Attribute, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE)) return STATUS_NOT_SUPPORTED;
    if (attribute->Size != sizeof(KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE)) return STATUS_INVALID_PARAMETER;
    if (List->Size - at < attribute->Size) return STATUS_INVALID_PARAMETER;
    at += attribute->Size;  // 40: already a multiple of 8
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniportWaveRT::GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) {
  PAGED_CODE();
  if (!DeviceDescription) return STATUS_INVALID_PARAMETER;
  // Fields not set below, the version among them, must reach the caller as zero and not as
  // leftovers.
  std::memset(DeviceDescription, 0, sizeof(*DeviceDescription));
  DeviceDescription->Master = TRUE;
  DeviceDescription->ScatterGather = TRUE;
  DeviceDescription->Dma32BitAddresses = TRUE;
  DeviceDescription->InterfaceType = PCIBus;
  DeviceDescription->MaximumLength = 0xFFFFFE;
  return STATUS_SUCCESS;
}

// Only the streaming pin has modes, and it has just the default one. A null array asks for the
// count alone; an array with a count of 0 gets the needed count and a too-small status.
STDMETHODIMP_(NTSTATUS)
CMiniportWaveRT::GetModes(ULONG Pin, GUID* SignalProcessingModes, ULONG* NumSignalProcessingModes) {
  PAGED_CODE();
  if (!NumSignalProcessingModes) return STATUS_INVALID_PARAMETER;
  if (Pin != 0) return STATUS_NOT_SUPPORTED;
  if (SignalProcessingModes && *NumSignalProcessingModes == 0) {
    *NumSignalProcessingModes = 1;
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (SignalProcessingModes) SignalProcessingModes[0] = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
  *NumSignalProcessingModes = 1;
  return STATUS_SUCCESS;
}

// Finds the engine's stream terminal, an output terminal for capture and an input terminal for
// render, and returns its unit number. Success does not prove a match: *Id is written only when
// one is found, so the caller should preset it.
STDMETHODIMP_(NTSTATUS) CMiniportWaveRT::GetConnectionId(PULONG Id) {
  PAGED_CODE();
  if (!Id || !m_Engine) return STATUS_SUCCESS;
  const ULONG wantedKind =
      m_Engine->GetEngineType() == STREAM_ENGINE_CAPTURE ? UnitKindOutputTerminal : UnitKindInputTerminal;
  const ULONG count = m_Engine->GetUnitCount();
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(m_Engine->GetUnit(i, &unit)) || !unit) continue;
    if (unit->GetUnitType() != wantedKind) continue;
    PTERMINALCONTROL terminal = nullptr;
    if (!NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal))) || !terminal) {
      continue;
    }
    // The status of the next call is not looked at, so the variable needs a defined value in case
    // nothing is written to it.
    ULONG type = ULONG(-1);
    terminal->GetTerminalTypeCurrentValue(&type);
    terminal->Release();
    if (type == TerminalTypeStream) {
      *Id = unit->GetUnitId();
      return STATUS_SUCCESS;
    }
  }
  return STATUS_SUCCESS;
}

// Lends the miniport's own buffer: the caller must not free it or use it after the miniport is
// gone. The name is null before a successful Init.
STDMETHODIMP_(NTSTATUS) CMiniportWaveRT::GetSubdeviceName(PWSTR* Name) {
  PAGED_CODE();
  if (!Name) return STATUS_INVALID_PARAMETER;
  *Name = m_SubdeviceName;
  return STATUS_SUCCESS;
}

// Only records the state for PowerState(). Values outside D0 to D3, such as the unspecified state,
// are ignored and the last valid one is kept.
STDMETHODIMP_(void) CMiniportWaveRT::PowerChangeNotify(POWER_STATE PowerState) {
  PAGED_CODE();
  const ULONG state = PowerState.DeviceState;
  if (state >= PowerDeviceD0 && state <= PowerDeviceD3 && state != m_PowerState) m_PowerState = state;
}

// Only the step from 0 to 1 clears the event, and only the step back to 0 in StreamDestroyed sets
// it. The calls must be strictly paired: a missing StreamDestroyed leaves the destructor waiting
// forever.
void CMiniportWaveRT::StreamCreated() {
  if (InterlockedIncrement(&m_StreamCount) == 1) KeClearEvent(&m_NoStreamEvent);
}

void CMiniportWaveRT::StreamDestroyed() {
  if (InterlockedDecrement(&m_StreamCount) == 0) KeSetEvent(&m_NoStreamEvent, IO_NO_INCREMENT, FALSE);
}

// Static, so it reaches its miniport by asking the request's major target for IID_IMiniportWaveRT.
// The downcast holds because NonDelegatingQueryInterface answers that identifier with exactly this
// base class. The query's reference keeps the miniport alive during the call and is released on
// both outcomes.
NTSTATUS CMiniportWaveRT::PropertyHandlerCaps(PPCPROPERTY_REQUEST PropertyRequest) {
  PAGED_CODE();
  if (!PropertyRequest || !PropertyRequest->MajorTarget) return STATUS_INVALID_PARAMETER;
  if (PropertyRequest->ValueSize < sizeof(HAL_CAPS) || !PropertyRequest->Value) return STATUS_INVALID_DEVICE_REQUEST;
  PMINIPORTWAVERT face = nullptr;
  NTSTATUS status = PropertyRequest->MajorTarget->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&face));
  if (!NT_SUCCESS(status)) return status;
  auto* miniport = static_cast<CMiniportWaveRT*>(face);
  status = miniport->m_Hal
               ? miniport->m_Hal->GetHalCaps(miniport->m_EngineIndex, static_cast<PHAL_CAPS>(PropertyRequest->Value))
               : STATUS_DEVICE_CONFIGURATION_ERROR;
  // A larger buffer is accepted, so the size is set to the number of bytes that really hold the
  // record.
  if (NT_SUCCESS(status)) PropertyRequest->ValueSize = sizeof(HAL_CAPS);
  face->Release();
  return status;
}
