/*
 * Holds the lists, formats, name and buffers of one audio stream engine, and installs or removes
 * its wave subdevice as jacks come and go. Init comes first, since it makes the lists, the name
 * block and the callback object that other methods use. SetPortInfo and SetSubdevice then supply
 * what UpdateMiniport needs: it asks JackPluged, and either builds a port through CreateSubdevice
 * and RegisterConnection or takes it down through RemoveMiniport. A non-null m_WavePort is the
 * mark of an installed subdevice throughout. GetTerminalType decides which format list is offered
 * to clients.
 */
#include "StreamEngine.h"

#include <ntstrsafe.h>

#include <cstring>

#include "AudioHal.h"
#include "KernelAlloc.h"

namespace {

// In 16-bit characters: the name block holds 51, writes into it stop at 50 with the terminator,
// and the callback name has room for 49.
constexpr SIZE_T kNameBytes = 102;
constexpr SIZE_T kNameLimitBytes = 100;
constexpr ULONG kNameMaxChars = 50;
constexpr SIZE_T kCallbackNameBytes = 98;

// Lists come from non-paged pool because some are emptied with m_SpinLock held, at DISPATCH_LEVEL,
// where paged memory must not be touched.
CObjectList* NewList() { return new (NonPagedPoolNx, TAG_STREAM_ENGINE) CObjectList(); }

// For lists that own a reference per entry. The void pointer is cast straight to IUnknown, so an
// entry must have been stored as an interface pointer whose IUnknown lies at the same address. The
// list object itself stays, empty.
void ReleaseEntries(CObjectList* list) {
  if (!list) return;
  PVOID element = nullptr;
  while (list->RemoveHead(&element)) {
    if (element) static_cast<PUNKNOWN>(element)->Release();
  }
}

// For lists whose entries are plain pool blocks, which must carry TAG_STREAM_ENGINE.
void FreeEntries(CObjectList* list) {
  if (!list) return;
  PVOID element = nullptr;
  while (list->RemoveHead(&element)) {
    if (element) ExFreePoolWithTag(element, TAG_STREAM_ENGINE);
  }
}

void DeleteList(CObjectList*& list) {
  delete list;
  list = nullptr;
}

void TraceListedFormat(const WAVEFORMATEXTENSIBLE* f) {
  ENGINE_TRACE("CStreamEngine::ValidateFormat listed tag %x channels %u rate %u bits %u cbSize %u",
               f->Format.wFormatTag, f->Format.nChannels, f->Format.nSamplesPerSec, f->Format.wBitsPerSample,
               f->Format.cbSize);
}

}  // namespace

// Allocates nothing: lists, name and callback stay null until Init, which is why the destructor
// and many methods test them.
CStreamEngine::CStreamEngine(PUNKNOWN UnknownOuter, ULONG EngineId)
    : CUnknown(UnknownOuter),
      m_EngineId(EngineId),
      m_EngineType(0),
      m_BufferCount(0),
      m_Name(nullptr),
      m_WavePort(nullptr),
      m_PortClass{},
      m_CreateMiniport(nullptr),
      m_TopologyPort(nullptr),
      m_TopologyInfo(nullptr),
      m_TopologyPin(0),
      m_StreamControlList(nullptr),
      m_UnitList(nullptr),
      m_FormatList(nullptr),
      m_RegisteredList(nullptr),
      m_OpenedList(nullptr),
      m_StartedList(nullptr),
      m_SecondClientList(nullptr),
      m_FirstClientList(nullptr),
      m_TwoChannelList(nullptr),
      m_Interleave(nullptr),
      m_Channels(nullptr),
      m_SpinLock(0),
      m_PacketWork(0),
      m_RunPlanarHook(FALSE),
      m_PlanarHookRan(FALSE),
      m_StreamCallback(nullptr),
      m_CurrentFormat{} {
  KeInitializeSpinLock(&m_SpinLock);
}

// Entries go before their list objects, and the client lists are emptied only after the wait
// below, so nothing is taken from under a client that is still registered, opened or started.
CStreamEngine::~CStreamEngine() {
  PAGED_CODE();
  ReleaseEntries(m_StreamControlList);
  if (m_Interleave) ExFreePoolWithTag(m_Interleave, TAG_STREAM_ENGINE);
  m_Interleave = nullptr;
  if (m_Channels) {
    // The pool blocks are kept after the aligned pointers (see AllocateBuffers).
    for (int ch = 0; ch < STREAM_ENGINE_MAX_CHANNELS; ++ch) {
      if (m_Channels[STREAM_ENGINE_MAX_CHANNELS + ch])
        ExFreePoolWithTag(m_Channels[STREAM_ENGINE_MAX_CHANNELS + ch], TAG_STREAM_ENGINE);
    }
    ExFreePoolWithTag(m_Channels, TAG_STREAM_ENGINE);
    m_Channels = nullptr;
  }
  ReleaseEntries(m_UnitList);
  FreeEntries(m_FormatList);
  FreeEntries(m_TwoChannelList);
  // Client records belong to the deriving engine; they must all be gone first.
  auto busy = [](CObjectList* l) { return l && !l->IsEmpty(); };
  while (busy(m_StartedList) || busy(m_OpenedList) || busy(m_RegisteredList)) {
    LARGE_INTEGER delay;
    // A negative due time is relative, in units of 100 ns: 50 times 10000 units is 50 ms between
    // looks. The loop has no time limit, so the destructor returns only once the deriving engine
    // has emptied all three lists.
    delay.QuadPart = -50LL * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
  {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
    ReleaseEntries(m_FirstClientList);
    ReleaseEntries(m_SecondClientList);
    KeReleaseSpinLock(&m_SpinLock, irql);
  }
  DeleteList(m_StreamControlList);
  DeleteList(m_UnitList);
  DeleteList(m_FormatList);
  DeleteList(m_TwoChannelList);
  DeleteList(m_RegisteredList);
  DeleteList(m_OpenedList);
  DeleteList(m_StartedList);
  DeleteList(m_SecondClientList);
  DeleteList(m_FirstClientList);
  if (m_Name) ExFreePoolWithTag(m_Name, TAG_STREAM_ENGINE);
  m_Name = nullptr;
  ReleaseStreamCallback();
  if (m_WavePort) m_WavePort->Release();
  m_WavePort = nullptr;
  if (m_TopologyPort) m_TopologyPort->Release();
  m_TopologyPort = nullptr;
  // Only cleared, not released: SetSubdevice already gave its reference back.
  m_TopologyInfo = nullptr;
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IStreamEngine)) {
    *Interface = PVOID(static_cast<PSTREAMENGINE>(this));
    static_cast<PUNKNOWN>(*Interface)->AddRef();
    return STATUS_SUCCESS;
  }
  *Interface = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::Init(ULONG EngineType, ULONG BufferCount) {
  PAGED_CODE();
  m_EngineType = EngineType;
  // A zero count selects the default: 5 for capture, 10 for any other type.
  m_BufferCount = BufferCount != 0 ? BufferCount : (EngineType == STREAM_ENGINE_CAPTURE ? 5 : 10);
  NTSTATUS status = STATUS_SUCCESS;
  CObjectList** lists[] = {&m_StreamControlList, &m_UnitList,       &m_FormatList,
                           &m_TwoChannelList,    &m_RegisteredList, &m_OpenedList,
                           &m_StartedList,       &m_SecondClientList, &m_FirstClientList};
  for (CObjectList** list : lists) {
    if (!*list) *list = NewList();
    if (!*list) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
  }
  if (NT_SUCCESS(status) && !m_Name) {
    m_Name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBytes, TAG_STREAM_ENGINE));
    if (m_Name) {
      std::memset(m_Name, 0, kNameBytes);
    } else {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (NT_SUCCESS(status)) {
    // The engine's address makes the name unique among live engines. The text takes 26 characters,
    // a 64-bit address 16 and the terminator 1, so 43 of the 49 places are used.
    WCHAR nameBuffer[kCallbackNameBytes / sizeof(WCHAR)] = {};
    status = RtlStringCbPrintfW(nameBuffer, sizeof(nameBuffer), u"\\Callback\\StreamEngineAddr%p",
                                static_cast<PSTREAMENGINE>(this));
    if (NT_SUCCESS(status)) {
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, nameBuffer);
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
      status = ExCreateCallback(&m_StreamCallback, &attributes, TRUE, TRUE);
    }
  }
  if (!NT_SUCCESS(status)) {
    // Every list made so far goes, so that a failed Init leaves nothing behind but the
    // object itself (the destructor copes with any list missing).
    for (CObjectList** list : lists) DeleteList(*list);
    if (m_Name) ExFreePoolWithTag(m_Name, TAG_STREAM_ENGINE);
    m_Name = nullptr;
    ReleaseStreamCallback();
    return status;
  }
  return STATUS_SUCCESS;
}

// The callback object is created permanent: it leaves the namespace before its last
// reference goes, or the name stays behind the driver.
void CStreamEngine::ReleaseStreamCallback() {
  if (!m_StreamCallback) return;
  ObMakeTemporaryObject(m_StreamCallback);
  ObDereferenceObject(m_StreamCallback);
  m_StreamCallback = nullptr;
}

STDMETHODIMP_(ULONG) CStreamEngine::GetEngineType() {
  PAGED_CODE();
  return m_EngineType;
}
STDMETHODIMP_(ULONG) CStreamEngine::GetBufferCount() {
  PAGED_CODE();
  return m_BufferCount;
}
STDMETHODIMP_(NTSTATUS) CStreamEngine::PowerStateChanged(ULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::SetName(PCWSTR Name) {
  PAGED_CODE();
  if (!Name || !m_Name) return STATUS_INVALID_PARAMETER;
  size_t length = 0;
  // The limit of 51 counts the terminator: 50 characters pass, 51 are refused.
  if (!NT_SUCCESS(RtlStringCchLengthW(Name, kNameMaxChars + 1, &length))) return STATUS_INVALID_PARAMETER;
  // A 50-character name keeps its first 49 characters and the terminator.
  RtlStringCbPrintfW(m_Name, kNameLimitBytes, u"%s", Name);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::GetName(PWSTR Name) {
  PAGED_CODE();
  if (!Name) return STATUS_INVALID_PARAMETER;
  if (!m_Name) {
    Name[0] = 0;
    return STATUS_SUCCESS;
  }
  // The caller's buffer must have room for 100 bytes, 50 characters with the terminator, as its
  // size isn't passed in.
  RtlStringCbCopyW(Name, kNameLimitBytes, m_Name);
  return STATUS_SUCCESS;
}

// For an engine that doesn't capture, a terminal-type unit decides at once, and without one the
// last output terminal that answers does. For a capture engine the input terminals with a non-zero
// type are counted: one gives its own type, two or more give TerminalTypeRec, none gives 0. Before
// Init the result is STATUS_UNSUCCESSFUL cast to ULONG.
STDMETHODIMP_(ULONG) CStreamEngine::GetTerminalType() {
  PAGED_CODE();
  if (!m_UnitList) return static_cast<ULONG>(STATUS_UNSUCCESSFUL);
  ULONG result = 0;
  PVOID pos = m_UnitList->GetHeadPosition();
  PVOID element = nullptr;
  if (m_EngineType != STREAM_ENGINE_CAPTURE) {
    while (m_UnitList->GetNext(&pos, &element)) {
      PAUDIOUNIT unit = static_cast<PAUDIOUNIT>(element);
      const ULONG kind = unit->GetUnitType();
      if (kind == UnitKindTerminalType) {
        PTERMINALTYPECONTROL control = nullptr;
        if (NT_SUCCESS(unit->QueryInterface(IID_ITerminalTypeControl, reinterpret_cast<PVOID*>(&control))) &&
            control) {
          ULONG value = 0;
          control->GetTerminalTypeCurrentValue(&value);
          control->Release();
          return value;
        }
      } else if (kind == UnitKindOutputTerminal) {
        PTERMINALCONTROL control = nullptr;
        if (NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&control))) && control) {
          ULONG value = 0;
          control->GetTerminalTypeCurrentValue(&value);
          control->Release();
          result = value;
        }
      }
    }
    return result;
  }
  ULONG found = 0;
  while (m_UnitList->GetNext(&pos, &element)) {
    PAUDIOUNIT unit = static_cast<PAUDIOUNIT>(element);
    if (unit->GetUnitType() != UnitKindInputTerminal) continue;
    PTERMINALCONTROL control = nullptr;
    if (!NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&control))) || !control) {
      continue;
    }
    ULONG value = 0;
    control->GetTerminalTypeCurrentValue(&value);
    control->Release();
    if (value == 0) continue;
    ++found;
    result = value;
  }
  if (found > 1) return TerminalTypeRec;
  return found == 1 ? result : 0;
}

// Picks the list a client is shown; the pointer stays the engine's own. Render engines on
// headphones, headset, S/PDIF or front headphones get the two-channel list. When that list is
// empty, headphones and headset fall back to the full list, while S/PDIF and front headphones
// still get the empty one and so offer no format.
CObjectList* CStreamEngine::OfferedFormats() {
  PAGED_CODE();
  if (m_EngineType == STREAM_ENGINE_RENDER) {
    const ULONG code = GetTerminalType();
    if (code == TerminalTypeHeadphones || code == TerminalTypeSpdif || code == TerminalTypeHeadset ||
        code == TerminalTypeFrontHeadphones) {
      if (m_TwoChannelList && !m_TwoChannelList->IsEmpty()) return m_TwoChannelList;
      if (code == TerminalTypeSpdif || code == TerminalTypeFrontHeadphones) return m_TwoChannelList;
    }
  }
  return m_FormatList;
}

STDMETHODIMP_(ULONG) CStreamEngine::GetNumOfSupportFormat() {
  PAGED_CODE();
  CObjectList* list = OfferedFormats();
  if (!list) return 0;
  if (list == m_TwoChannelList && m_FormatList != m_TwoChannelList && list->IsEmpty()) return 0;
  return list->GetCount();
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::GetSupportFormat(ULONG Index, PWAVEFORMATEXTENSIBLE Format) {
  PAGED_CODE();
  CObjectList* list = OfferedFormats();
  if (!list) return STATUS_UNSUCCESSFUL;
  PVOID element = nullptr;
  if (!Format || Index >= list->GetCount() || !list->GetAt(Index, &element)) return STATUS_INVALID_PARAMETER;
  std::memcpy(Format, element, sizeof(WAVEFORMATEXTENSIBLE));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CStreamEngine::GetUnitCount() {
  PAGED_CODE();
  return m_UnitList ? m_UnitList->GetCount() : 0;
}

// Hands out the list's pointer without adding a reference: the caller must add one to keep the
// unit beyond the engine's hold on it.
STDMETHODIMP_(NTSTATUS) CStreamEngine::GetUnit(ULONG Index, PAUDIOUNIT* Unit) {
  PAGED_CODE();
  if (!m_UnitList) return STATUS_UNSUCCESSFUL;
  PVOID element = nullptr;
  if (!Unit || Index >= m_UnitList->GetCount() || !m_UnitList->GetAt(Index, &element)) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unit = static_cast<PAUDIOUNIT>(element);
  return STATUS_SUCCESS;
}

// A null PortClass keeps the class set before; a null creation function is refused and changes
// nothing.
STDMETHODIMP_(NTSTATUS) CStreamEngine::SetPortInfo(PFNCREATEMINIPORT CreateMiniport, const GUID* PortClass) {
  PAGED_CODE();
  if (!CreateMiniport) return STATUS_NO_SUCH_DEVICE;
  m_CreateMiniport = CreateMiniport;
  if (PortClass) m_PortClass = *PortClass;
  return STATUS_SUCCESS;
}

// Keeps a reference on the port even when the miniport lacks ISubdeviceInfo; m_TopologyInfo is
// then null and CreateSubdevice will refuse to install.
STDMETHODIMP_(NTSTATUS) CStreamEngine::SetSubdevice(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) {
  PAGED_CODE();
  if (!TopologyPort || !TopologyMiniport) return STATUS_NO_SUCH_DEVICE;
  if (m_TopologyPort) m_TopologyPort->Release();
  m_TopologyPort = TopologyPort;
  m_TopologyPort->AddRef();
  PVOID info = nullptr;
  const NTSTATUS status = TopologyMiniport->QueryInterface(IID_ISubdeviceInfo, &info);
  m_TopologyInfo = NT_SUCCESS(status) ? static_cast<PSUBDEVICEINFO>(info) : nullptr;
  // The topology port holds the miniport for as long as the engine holds the port.
  if (m_TopologyInfo) m_TopologyInfo->Release();
  ENGINE_TRACE("CStreamEngine::SetSubdevice engine %u status %x", m_EngineId, status);
  return status;
}

// True when at least one terminal on the engine's side, input for capture and output otherwise,
// has a non-zero type and a connected jack. A terminal with no jacks counts as plugged. One whose
// records can't be allocated or read counts as unplugged.
bool CStreamEngine::JackPluged() {
  PAGED_CODE();
  if (!m_UnitList) return false;
  const ULONG wanted = m_EngineType == STREAM_ENGINE_CAPTURE ? UnitKindInputTerminal : UnitKindOutputTerminal;
  bool plugged = false;
  PVOID pos = m_UnitList->GetHeadPosition();
  PVOID element = nullptr;
  while (m_UnitList->GetNext(&pos, &element)) {
    PAUDIOUNIT unit = static_cast<PAUDIOUNIT>(element);
    if (unit->GetUnitType() != wanted) continue;
    PTERMINALCONTROL control = nullptr;
    if (!NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&control))) || !control) {
      continue;
    }
    ULONG value = 0;
    control->GetTerminalTypeCurrentValue(&value);
    ENGINE_TRACE("CStreamEngine::JackPluged engine %u terminal %u type %u", m_EngineId, unit->GetUnitId(), value);
    if (value != 0) {
      ULONG jacks = 0;
      control->GetJackCount(&jacks, 0);
      if (jacks == 0) {
        plugged = true;
      } else if (jacks <= 0xFFFFFFFFu / sizeof(JACK_RECORD)) {
        // The test above keeps this product within 32 bits; a wrapped size would give a block
        // smaller than the records read below.
        const ULONG bytes = jacks * static_cast<ULONG>(sizeof(JACK_RECORD));
        auto* records = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_STREAM_ENGINE));
        if (records) {
          std::memset(records, 0, bytes);
          if (NT_SUCCESS(control->GetJackDescription(bytes, records, 0))) {
            for (ULONG j = 0; j < jacks; ++j) {
              if (records[j].IsConnected != 0) plugged = true;
            }
          }
          ExFreePoolWithTag(records, TAG_STREAM_ENGINE);
        }
      }
    }
    control->Release();
  }
  ENGINE_TRACE("CStreamEngine::JackPluged engine %u plugged %u", m_EngineId, plugged ? 1u : 0u);
  return plugged;
}

// Brings the installed state into line with the jacks. Plugged and not installed installs,
// unplugged and installed removes, and the other two cases succeed without doing anything, so a
// repeated call changes nothing.
STDMETHODIMP_(NTSTATUS) CStreamEngine::UpdateMiniport(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) {
  PAGED_CODE();
  if (!m_CreateMiniport) {
    ENGINE_TRACE("CStreamEngine::UpdateMiniport engine %u has no miniport creation function", m_EngineId);
    return STATUS_UNSUCCESSFUL;
  }
  const bool plugged = JackPluged();
  ENGINE_TRACE("CStreamEngine::UpdateMiniport engine %u plugged %u installed %u", m_EngineId, plugged ? 1u : 0u,
               m_WavePort ? 1u : 0u);
  if (plugged) {
    if (m_WavePort) return STATUS_SUCCESS;
    NTSTATUS status = CreateSubdevice(DeviceObject, Irp, Adapter);
    if (NT_SUCCESS(status)) status = RegisterConnection(DeviceObject);
    ENGINE_TRACE("CStreamEngine::UpdateMiniport engine %u install %!STATUS!", m_EngineId, status);
    return status;
  }
  if (!m_WavePort) return STATUS_SUCCESS;
  return RemoveMiniport(DeviceObject, Irp, Adapter);
}

// Every step runs only while status is still a success, so the first failure falls through to the
// shared releases at the end. The order is fixed by what each step needs: the engine's index for
// the miniport, the miniport for the port's Init, and an initialised port for the registration.
NTSTATUS CStreamEngine::CreateSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) {
  PAGED_CODE();
  PAUDIOHAL hal = nullptr;
  PPORT port = nullptr;
  PUNKNOWN miniport = nullptr;
  PSUBDEVICEINFO info = nullptr;
  PWSTR name = nullptr;
  ULONG index = 0;

  NTSTATUS status = Adapter ? Adapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal))
                            : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    // The miniport finds its engine again by its position in the engine list.
    const ULONG count = hal->GetStreamEngineCount();
    for (index = 0; index < count; ++index) {
      PSTREAMENGINE engine = nullptr;
      if (NT_SUCCESS(hal->GetStreamEngine(index, &engine)) && engine == static_cast<PSTREAMENGINE>(this)) break;
    }
    if (index == count) status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) status = PcNewPort(&port, m_PortClass);
  if (NT_SUCCESS(status) && !m_CreateMiniport) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) status = m_CreateMiniport(&miniport, m_PortClass, nullptr, NonPagedPoolNx, index);
  if (NT_SUCCESS(status) && !miniport) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = port->Init(DeviceObject, Irp, miniport, Adapter, nullptr);
  if (NT_SUCCESS(status)) status = miniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info));
  if (NT_SUCCESS(status)) status = info->GetSubdeviceName(&name);
  if (NT_SUCCESS(status) && !name) status = STATUS_UNSUCCESSFUL;
  ULONG pin = 0;
  if (NT_SUCCESS(status)) {
    info->GetConnectionId(&pin);
    if (!m_TopologyInfo) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      // The host-stream terminal's unit id becomes the topology pin made from it.
      const ULONG unitId = pin;
      // The variable goes in as the unit id and comes back as the topology pin, so the old value
      // is saved for the trace.
      const NTSTATUS found = m_TopologyInfo->GetConnectionId(&pin);
      ENGINE_TRACE("CStreamEngine::CreateSubdevice engine %u unit %u topology pin %u %!STATUS!", m_EngineId, unitId,
                   pin, found);
    }
  }
  if (NT_SUCCESS(status)) {
    status = PcRegisterSubdevice(DeviceObject, name, port);
    ENGINE_TRACE("CStreamEngine::CreateSubdevice engine %u registers \"%ws\" %!STATUS!", m_EngineId, name, status);
  }
  if (NT_SUCCESS(status)) {
    // This query adds the reference that m_WavePort owns, so the port outlives the release of the
    // local pointer below. The pin is stored only with it, since registering and removing the
    // connection use the two together.
    status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&m_WavePort));
    if (NT_SUCCESS(status)) {
      m_TopologyPin = pin;
    } else {
      m_WavePort = nullptr;
    }
  }
  if (!NT_SUCCESS(status)) ENGINE_TRACE("CStreamEngine::CreateSubdevice engine %u %!STATUS!", m_EngineId, status);
  if (info) info->Release();
  if (miniport) miniport->Release();
  if (port) port->Release();
  if (hal) hal->Release();
  return status;
}

// The physical connection between the engine's WaveRT filter (bridge pin 1) and
// its topology pin, in the direction the audio flows. A subdevice whose connection
// cannot be registered is taken out again: left installed it could never be
// removed (removal starts with this connection) and would never be connected.
NTSTATUS CStreamEngine::RegisterConnection(PDEVICE_OBJECT DeviceObject) {
  PAGED_CODE();
  // The first port and pin are the source. Capture runs from the topology pin to wave pin 1,
  // render from wave pin 1 to the topology pin; RemoveMiniport must name the same ends in the same
  // order.
  const NTSTATUS status =
      m_EngineType == STREAM_ENGINE_CAPTURE
          ? PcRegisterPhysicalConnection(DeviceObject, m_TopologyPort, m_TopologyPin, m_WavePort, 1)
          : PcRegisterPhysicalConnection(DeviceObject, m_WavePort, 1, m_TopologyPort, m_TopologyPin);
  if (!NT_SUCCESS(status)) {
    ENGINE_TRACE("CStreamEngine::RegisterConnection engine %u topology pin %u %!STATUS!", m_EngineId, m_TopologyPin,
                 status);
    UndoSubdevice(DeviceObject);
  }
  return status;
}

// Called from RegisterConnection with m_WavePort set. The port is released even when unregistering
// fails, so the next UpdateMiniport starts from the not-installed state.
void CStreamEngine::UndoSubdevice(PDEVICE_OBJECT DeviceObject) {
  PAGED_CODE();
  PUNREGISTERSUBDEVICE subdevice = nullptr;
  NTSTATUS status = m_WavePort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&subdevice));
  if (NT_SUCCESS(status)) {
    status = subdevice->UnregisterSubdevice(DeviceObject, m_WavePort);
    subdevice->Release();
  }
  if (!NT_SUCCESS(status)) ENGINE_TRACE("CStreamEngine::UndoSubdevice engine %u %!STATUS!", m_EngineId, status);
  m_WavePort->Release();
  m_WavePort = nullptr;
}

// Undoes the installation in reverse: connection first, then subdevice, then the reference in
// m_WavePort. After a failure m_WavePort stays set, so the engine still counts as installed.
STDMETHODIMP_(NTSTATUS) CStreamEngine::RemoveMiniport(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN) {
  PAGED_CODE();
  if (!m_WavePort) return STATUS_SUCCESS;
  PUNKNOWN source = m_EngineType == STREAM_ENGINE_CAPTURE ? m_TopologyPort : m_WavePort;
  PUNREGISTERPHYSICALCONNECTION connection = nullptr;
  PUNREGISTERSUBDEVICE subdevice = nullptr;
  NTSTATUS status = source ? source->QueryInterface(IID_IUnregisterPhysicalConnection,
                                                    reinterpret_cast<PVOID*>(&connection))
                           : STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    ENGINE_TRACE("CStreamEngine::RemoveMiniport engine %u no IUnregisterPhysicalConnection %!STATUS!", m_EngineId,
                 status);
  }
  if (NT_SUCCESS(status)) {
    // Both interfaces are obtained before anything is unregistered, so a missing one leaves the
    // installation whole.
    status = m_WavePort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&subdevice));
    if (!NT_SUCCESS(status)) {
      ENGINE_TRACE("CStreamEngine::RemoveMiniport engine %u no IUnregisterSubdevice %!STATUS!", m_EngineId, status);
    }
  }
  if (NT_SUCCESS(status)) {
    status = m_EngineType == STREAM_ENGINE_CAPTURE
                 ? connection->UnregisterPhysicalConnection(DeviceObject, m_TopologyPort, m_TopologyPin, m_WavePort, 1)
                 : connection->UnregisterPhysicalConnection(DeviceObject, m_WavePort, 1, m_TopologyPort, m_TopologyPin);
    if (!NT_SUCCESS(status)) {
      ENGINE_TRACE("CStreamEngine::RemoveMiniport engine %u UnregisterPhysicalConnection %!STATUS!", m_EngineId,
                   status);
    }
  }
  if (NT_SUCCESS(status)) {
    status = subdevice->UnregisterSubdevice(DeviceObject, m_WavePort);
    if (!NT_SUCCESS(status)) {
      ENGINE_TRACE("CStreamEngine::RemoveMiniport engine %u UnregisterSubdevice %!STATUS!", m_EngineId, status);
    }
  }
  if (NT_SUCCESS(status)) {
    m_WavePort->Release();
    m_WavePort = nullptr;
  }
  if (connection) connection->Release();
  if (subdevice) subdevice->Release();
  return status;
}

// Accepts a format only when its derived fields agree with the basic ones. For 2 channels, 16 bits
// and 48000 Hz the block must be 2 * 2 = 4 bytes and the byte rate 48000 * 4 = 192000. Bits must
// make whole bytes, so 24 passes and 20 doesn't.
bool CStreamEngine::IsProcessableFormat(const WAVEFORMATEX* f) {
  if (!f) return false;
  if (f->nChannels == 0 || f->nChannels > STREAM_ENGINE_MAX_CHANNELS) return false;
  if (f->wBitsPerSample == 0 || f->wBitsPerSample % 8 != 0 || f->nSamplesPerSec == 0) return false;
  const ULONG align = static_cast<ULONG>(f->nChannels) * (f->wBitsPerSample / 8);
  if (f->nBlockAlign != align) return false;
  // The product is taken in 64 bits; in 32 it could wrap and match a wrong byte rate.
  return static_cast<ULONGLONG>(f->nAvgBytesPerSec) == static_cast<ULONGLONG>(f->nSamplesPerSec) * align;
}

// Stores a copy, so the caller keeps its record. A two-channel format goes into both lists as
// separate blocks, because the destructor frees the entries of each list on its own and a shared
// block would be freed twice.
NTSTATUS CStreamEngine::AddSupportFormat(const WAVEFORMATEXTENSIBLE* Format) {
  PAGED_CODE();
  if (!Format || !IsProcessableFormat(&Format->Format)) return STATUS_INVALID_PARAMETER;
  if (!m_FormatList) return STATUS_INSUFFICIENT_RESOURCES;
  auto copyInto = [Format](CObjectList* list) -> NTSTATUS {
    PVOID copy = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(WAVEFORMATEXTENSIBLE), TAG_STREAM_ENGINE);
    if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, Format, sizeof(WAVEFORMATEXTENSIBLE));
    if (!list || !list->AddTail(copy)) {
      ExFreePoolWithTag(copy, TAG_STREAM_ENGINE);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
  };
  NTSTATUS status = copyInto(m_FormatList);
  if (NT_SUCCESS(status) && Format->Format.nChannels == 2) status = copyInto(m_TwoChannelList);
  return status;
}

NTSTATUS CStreamEngine::SetCurrentFormat(const WAVEFORMATEXTENSIBLE* Format) {
  PAGED_CODE();
  if (!Format || !IsProcessableFormat(&Format->Format)) return STATUS_INVALID_PARAMETER;
  // The lock makes the copy whole for a reader that holds it too, so no half-written format is
  // seen.
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  std::memcpy(&m_CurrentFormat, Format, sizeof(m_CurrentFormat));
  KeReleaseSpinLock(&m_SpinLock, irql);
  return STATUS_SUCCESS;
}

// A unit whose id is already listed is accepted without a second entry or reference, so the same
// unit can be offered repeatedly.
NTSTATUS CStreamEngine::AddUnit(PAUDIOUNIT Unit) {
  PAGED_CODE();
  if (!Unit) return STATUS_INVALID_PARAMETER;
  if (!m_UnitList) return STATUS_INSUFFICIENT_RESOURCES;
  const ULONG id = Unit->GetUnitId();
  PVOID pos = m_UnitList->GetHeadPosition();
  PVOID element = nullptr;
  while (m_UnitList->GetNext(&pos, &element)) {
    if (static_cast<PAUDIOUNIT>(element)->GetUnitId() == id) return STATUS_SUCCESS;
  }
  Unit->AddRef();
  if (!m_UnitList->AddTail(Unit)) {
    Unit->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PUNKNOWN control = nullptr;
  // A unit that also answers IStreamControl joins the control list. AddStreamControl takes its own
  // reference, so the one from the query is returned here.
  if (NT_SUCCESS(Unit->QueryInterface(IID_IStreamControl, reinterpret_cast<PVOID*>(&control))) && control) {
    AddStreamControl(control);
    control->Release();
  }
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::AddStreamControl(PUNKNOWN StreamControl) {
  PAGED_CODE();
  if (!StreamControl) return STATUS_INVALID_PARAMETER;
  if (!m_StreamControlList) return STATUS_INSUFFICIENT_RESOURCES;
  StreamControl->AddRef();
  if (!m_StreamControlList->AddTail(StreamControl)) {
    StreamControl->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UpdatePacketWork();
  return STATUS_SUCCESS;
}

// Makes only what is missing, so a call after a failed one carries on where it stopped. On failure
// the blocks made so far stay in their members for the destructor.
NTSTATUS CStreamEngine::AllocateBuffers() {
  PAGED_CODE();
  if (!m_Interleave) {
    m_Interleave = static_cast<float*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, STREAM_ENGINE_INTERLEAVE_FLOATS * sizeof(float), TAG_STREAM_ENGINE));
    if (!m_Interleave) return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The pointer array holds the channel buffers' pointers, then the pool blocks they
  // lie in. Each buffer starts on a 64-byte line (the pool gives 16 bytes), so the
  // transposes' full-width stores never split a cache line.
  constexpr SIZE_T kLine = 64;
  if (!m_Channels) {
    m_Channels = static_cast<float**>(
        ExAllocatePoolWithTag(NonPagedPoolNx, 2 * STREAM_ENGINE_MAX_CHANNELS * sizeof(float*), TAG_STREAM_ENGINE));
    if (!m_Channels) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(m_Channels, 0, 2 * STREAM_ENGINE_MAX_CHANNELS * sizeof(float*));
  }
  for (int ch = 0; ch < STREAM_ENGINE_MAX_CHANNELS; ++ch) {
    if (!m_Channels[ch]) {
      // The extra 63 bytes cover the shift to the next 64-byte line. A block at 0x1010 gives
      // (0x1010 + 0x3F) & ~0x3F = 0x1040, 48 bytes in; a block already on a line isn't moved.
      PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, STREAM_ENGINE_CHUNK_FRAMES * sizeof(float) + kLine - 1,
                                          TAG_STREAM_ENGINE);
      if (!block) return STATUS_INSUFFICIENT_RESOURCES;
      m_Channels[STREAM_ENGINE_MAX_CHANNELS + ch] = static_cast<float*>(block);
      const ULONG_PTR at = (reinterpret_cast<ULONG_PTR>(block) + kLine - 1) & ~static_cast<ULONG_PTR>(kLine - 1);
      m_Channels[ch] = reinterpret_cast<float*>(at);
    }
  }
  // The buffers are interchangeable scratch of each chunk: kept in rising address
  // order, the kit sees at a glance that they share no memory (one comparison per
  // channel instead of every pair, on every packet).
  for (int ch = 1; ch < STREAM_ENGINE_MAX_CHANNELS; ++ch) {
    // An insertion step: buffers at 0x3000, 0x1000, 0x2000 become 0x1000, 0x3000, 0x2000 for ch 1
    // and 0x1000, 0x2000, 0x3000 for ch 2. Buffers already in order cost one comparison each.
    for (int at = ch; at > 0 && reinterpret_cast<ULONG_PTR>(m_Channels[at]) <
                                    reinterpret_cast<ULONG_PTR>(m_Channels[at - 1]);
         --at) {
      float* buffer = m_Channels[at];
      m_Channels[at] = m_Channels[at - 1];
      m_Channels[at - 1] = buffer;
      // The pool block moves with its buffer, so the entries at the same place in the two halves
      // stay a pair.
      float* block = m_Channels[STREAM_ENGINE_MAX_CHANNELS + at];
      m_Channels[STREAM_ENGINE_MAX_CHANNELS + at] = m_Channels[STREAM_ENGINE_MAX_CHANNELS + at - 1];
      m_Channels[STREAM_ENGINE_MAX_CHANNELS + at - 1] = block;
    }
  }
  return STATUS_SUCCESS;
}

// Has two ways to match. An extensible record is compared byte by byte and left as it is; a plain
// one is compared by channels, rate, bits and format code, and on a match is filled in from the
// listed record. The search uses the full list, not the one OfferedFormats picks.
STDMETHODIMP_(NTSTATUS) CStreamEngine::ValidateFormat(PWAVEFORMATEX Format) {
  PAGED_CODE();
  if (!m_FormatList || !Format) return STATUS_NO_MATCH;
  PVOID pos = m_FormatList->GetHeadPosition();
  PVOID element = nullptr;
  if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The caller's record holds 18 + cbSize bytes; never compare past it nor past the
    // 40 bytes every listed record has.
    SIZE_T bytes = sizeof(WAVEFORMATEX) + Format->cbSize;
    if (bytes > sizeof(WAVEFORMATEXTENSIBLE)) bytes = sizeof(WAVEFORMATEXTENSIBLE);
    while (m_FormatList->GetNext(&pos, &element)) {
      TraceListedFormat(static_cast<const WAVEFORMATEXTENSIBLE*>(element));
      // With cbSize 22 all 40 bytes are compared, with 0 just the first 18. cbSize lies within
      // those 18, so a listed record with another cbSize doesn't match.
      if (std::memcmp(element, Format, bytes) == 0) return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
  }
  while (m_FormatList->GetNext(&pos, &element)) {
    const WAVEFORMATEXTENSIBLE* listed = static_cast<const WAVEFORMATEXTENSIBLE*>(element);
    TraceListedFormat(listed);
    if (listed->Format.nChannels != Format->nChannels || listed->Format.nSamplesPerSec != Format->nSamplesPerSec ||
        listed->Format.wBitsPerSample != Format->wBitsPerSample) {
      continue;
    }
    if (FormatCodeOf(*listed) != Format->wFormatTag) continue;
    const WORD tag = Format->wFormatTag;
    // These 16 bytes are the fields before cbSize, so the caller gets the listed byte rate and
    // block alignment. The copy also overwrites the tag, which is why it is saved and put back.
    std::memcpy(Format, listed, 16);
    Format->wFormatTag = tag;
    Format->cbSize = 0;
    return STATUS_SUCCESS;
  }
  return STATUS_NO_MATCH;
}

// Fails before Init, when there is no callback object. The caller must keep the value stored in
// Registration and hand it to UnregisterStreamCallback; it is null when the kernel refused the
// registration.
STDMETHODIMP_(NTSTATUS) CStreamEngine::RegisterStreamCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                                              PVOID* Registration) {
  PAGED_CODE();
  if (!m_StreamCallback || !Registration) return STATUS_UNSUCCESSFUL;
  *Registration = ExRegisterCallback(m_StreamCallback, Callback, Context);
  return *Registration ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Takes the value that a successful RegisterStreamCallback stored; the engine itself keeps no
// record of registrations.
STDMETHODIMP_(NTSTATUS) CStreamEngine::UnregisterStreamCallback(PVOID Registration) {
  PAGED_CODE();
  ExUnregisterCallback(Registration);
  return STATUS_SUCCESS;
}
