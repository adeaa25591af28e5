/*
 * Base behaviour for one audio device, built around two lists, units and stream engines, in which
 * each entry holds one reference. Init creates the lists and a named kernel callback object, then
 * runs ProbHW, where a derived class can fill the lists through AddUnit and AddStreamEngine, and
 * InstallSubdevices, which works on what the lists then hold. Start, Stop and the power methods
 * later walk the same lists in insertion order. Unit changes travel the other way, through
 * NotifyUnitChange to whoever registered on the callback object. With the lists absent, before
 * Init or after it failed, the counts are 0 and the walks do nothing.
 */
#include "AudioHal.h"

#include <ntstrsafe.h>

#include "UnitTrace.h"

namespace {

// Most sources a selector may have for its inputs to be wired to listeners.
constexpr ULONG kMaxWiredSelectorSources = 10;

// Gives back the one reference each entry took when it was added. The cast from PVOID relies on
// the IUnknown part standing at the very start of the pointer that AddUnit or AddStreamEngine
// stored.
void ReleaseListEntries(CObjectList* List) {
  PVOID entry = nullptr;
  while (List->RemoveHead(&entry)) {
    static_cast<PUNKNOWN>(entry)->Release();
  }
}

}  // namespace

CAudioHal::CAudioHal(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_DeviceObject(nullptr),
      m_InitArgument3(nullptr),
      m_InitArgument4(nullptr),
      m_PowerState(0),
      m_HalCallback(nullptr),
      m_UnitList(nullptr),
      m_EngineList(nullptr),
      m_Caps{} {}

CAudioHal::~CAudioHal() {
  // The lists go first, so a unit that calls NotifyUnitChange while it is being released still
  // finds the callback object.
  ReleaseUnitsAndEngines();
  if (m_HalCallback) {
    // Created permanent: out of the namespace before the last reference goes, or the
    // name stays behind the driver.
    ObMakeTemporaryObject(m_HalCallback);
    ObDereferenceObject(m_HalCallback);
    m_HalCallback = nullptr;
  }
}

// Both interface bases carry their own IUnknown, so each branch casts to the exact interface
// before the pointer becomes a PVOID; a plain cast of the object could hand out the wrong vtable.
// An unknown id yields null and STATUS_INVALID_PARAMETER.
NTSTATUS CAudioHal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAudioHal)) {
    *Interface = PVOID(static_cast<PAUDIOHAL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IAdapterPowerManagement)) {
    *Interface = PVOID(static_cast<PADAPTERPOWERMANAGEMENT>(this));
  } else {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Records and lists

STDMETHODIMP_(NTSTATUS) CAudioHal::GetHalCaps(ULONG, PHAL_CAPS Caps) {
  // The engine index is ignored: one record, zeroed by the constructor, answers for every engine.
  if (!Caps) {
    return STATUS_INVALID_PARAMETER;
  }
  *Caps = m_Caps;
  return STATUS_SUCCESS;
}

// The qualified call is not dispatched virtually, so a derived class that overrides GetHalCaps
// alone does not change what this method returns.
STDMETHODIMP_(NTSTATUS) CAudioHal::GetHalCapsFor(ULONG, ULONG, PHAL_CAPS Caps) { return CAudioHal::GetHalCaps(0, Caps); }

STDMETHODIMP_(NTSTATUS) CAudioHal::GetComponentId(PKSCOMPONENTID) { return STATUS_INVALID_DEVICE_REQUEST; }

STDMETHODIMP_(ULONG) CAudioHal::GetStreamEngineCount() { return m_EngineList ? m_EngineList->GetCount() : 0; }

// A missing list gives STATUS_UNSUCCESSFUL and an index past the end STATUS_INVALID_PARAMETER, so
// with two engines index 2 is refused. The output is null on both paths.
STDMETHODIMP_(NTSTATUS) CAudioHal::GetStreamEngine(ULONG Index, PSTREAMENGINE* Engine) {
  if (!Engine) {
    return STATUS_INVALID_PARAMETER;
  }
  *Engine = nullptr;
  if (!m_EngineList) {
    return STATUS_UNSUCCESSFUL;
  }
  PVOID entry = nullptr;
  if (Index >= m_EngineList->GetCount() || !m_EngineList->GetAt(Index, &entry)) {
    return STATUS_INVALID_PARAMETER;
  }
  *Engine = static_cast<PSTREAMENGINE>(entry);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CAudioHal::GetUnitCount() { return m_UnitList ? m_UnitList->GetCount() : 0; }

STDMETHODIMP_(NTSTATUS) CAudioHal::GetUnit(ULONG Index, PAUDIOUNIT* Unit) {
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unit = nullptr;
  if (!m_UnitList) {
    return STATUS_UNSUCCESSFUL;
  }
  PVOID entry = nullptr;
  if (Index >= m_UnitList->GetCount() || !m_UnitList->GetAt(Index, &entry)) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unit = static_cast<PAUDIOUNIT>(entry);
  return STATUS_SUCCESS;
}

// Null until Init has created the callback object and stored the device object.
STDMETHODIMP_(PVOID) CAudioHal::GetDeviceContext() { return m_DeviceObject; }

NTSTATUS CAudioHal::AddUnit(PAUDIOUNIT Unit) {
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!m_UnitList) {
    return STATUS_UNSUCCESSFUL;
  }
  // The reference is taken before the append, so the list never holds an entry it does not own; a
  // failed append gives it back.
  Unit->AddRef();
  if (!m_UnitList->AddTail(Unit)) {
    Unit->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::AddStreamEngine(PSTREAMENGINE Engine) {
  if (!Engine) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!m_EngineList) {
    return STATUS_UNSUCCESSFUL;
  }
  Engine->AddRef();
  if (!m_EngineList->AddTail(Engine)) {
    Engine->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::FindUnitById(ULONG UnitId, PAUDIOUNIT* Unit) {
  PAGED_CODE();
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unit = nullptr;
  if (!m_UnitList) {
    return STATUS_UNSUCCESSFUL;
  }
  PVOID position = m_UnitList->GetHeadPosition();
  PVOID entry = nullptr;
  // The walk has no early exit, so a later entry overwrites an earlier match: with ids 5, 7, 5 a
  // search for 5 yields the third unit.
  while (m_UnitList->GetNext(&position, &entry)) {
    auto unit = static_cast<PAUDIOUNIT>(entry);
    if (unit->GetUnitId() == UnitId) {
      *Unit = unit;
    }
  }
  return *Unit ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAudioHal::RestoreUnits() {
  PAGED_CODE();
  if (!m_UnitList) {
    return STATUS_SUCCESS;
  }
  PVOID position = m_UnitList->GetHeadPosition();
  PVOID entry = nullptr;
  for (ULONG index = 0; m_UnitList->GetNext(&position, &entry); ++index) {
    NTSTATUS status = static_cast<PAUDIOUNIT>(entry)->Restore(index, static_cast<PAUDIOHAL>(this));
    if (!NT_SUCCESS(status)) {
      UNIT_TRACE("CAudioHal::RestoreUnits unit %u status %x", index, status);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// Clearing both pointers makes a second call harmless, which matters because a failed Init runs
// this and the destructor runs it again.
void CAudioHal::ReleaseUnitsAndEngines() {
  if (m_UnitList) {
    ReleaseListEntries(m_UnitList);
    delete m_UnitList;
    m_UnitList = nullptr;
  }
  if (m_EngineList) {
    ReleaseListEntries(m_EngineList);
    delete m_EngineList;
    m_EngineList = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Initialisation, start and stop

NTSTATUS CAudioHal::CreateHalCallback(PWSTR NameBuffer) {
  // The prefix has 22 characters and a 64-bit pointer prints as 16 digits, so the name takes 38 of
  // the 49 allowed. The address of the IAudioHal interface makes it distinct for each live object.
  NTSTATUS status = RtlStringCbPrintfW(NameBuffer, (HAL_CALLBACK_NAME_CHARS + 1) * sizeof(WCHAR),
                                       u"\\Callback\\AudioHalAddr%p", static_cast<PAUDIOHAL>(this));
  if (!NT_SUCCESS(status)) {
    return status;
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, NameBuffer);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
  return ExCreateCallback(&m_HalCallback, &attributes, TRUE, TRUE);
}

STDMETHODIMP_(NTSTATUS) CAudioHal::Init(PVOID, PDEVICE_OBJECT DeviceObject, PVOID Argument3, PVOID Argument4) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  PWSTR name = nullptr;

  // The lists must exist before ProbHW runs, because AddUnit and AddStreamEngine fail without
  // them.
  m_UnitList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
  m_EngineList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
  if (!m_UnitList || !m_EngineList) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    // 102 bytes hold 51 wide characters, enough for the 50, terminator included, that
    // CreateHalCallback may write. The buffer is needed only while the callback object is created
    // and is freed at the end on success and failure alike.
    name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, 102, TAG_TEMP));
    status = name ? CreateHalCallback(name) : STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    // These fields are set before ProbHW so that an overriding probe can already use them.
    // Recording D0 here also means that a D0 notification arriving straight after Init counts as
    // no change.
    m_InitArgument4 = Argument4;
    m_DeviceObject = DeviceObject;
    m_InitArgument3 = Argument3;
    m_PowerState = PowerDeviceD0;
    status = ProbHW();
    if (NT_SUCCESS(status)) {
      status = InstallSubdevices();
    }
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CAudioHal::Init status %x", status);
    // The callback object, once created, stays until the destructor.
    ReleaseUnitsAndEngines();
  }
  if (name) {
    ExFreePoolWithTag(name, TAG_TEMP);
  }
  return status;
}

// The results of the units are not looked at, so one that fails to start does not keep later ones
// from starting. RestoreUnits differs: it stops at the first failure.
STDMETHODIMP_(NTSTATUS) CAudioHal::Start() {
  PAGED_CODE();
  if (m_UnitList) {
    PVOID position = m_UnitList->GetHeadPosition();
    PVOID entry = nullptr;
    for (ULONG index = 0; m_UnitList->GetNext(&position, &entry); ++index) {
      static_cast<PAUDIOUNIT>(entry)->Start(index, static_cast<PAUDIOHAL>(this));
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioHal::Stop() {
  PAGED_CODE();
  if (m_UnitList) {
    PVOID position = m_UnitList->GetHeadPosition();
    PVOID entry = nullptr;
    for (ULONG index = 0; m_UnitList->GetNext(&position, &entry); ++index) {
      static_cast<PAUDIOUNIT>(entry)->Stop(index, static_cast<PAUDIOHAL>(this));
    }
  }
  return STATUS_SUCCESS;
}

// The failure code makes Init fail for a class that does not override this slot.
STDMETHODIMP_(NTSTATUS) CAudioHal::ProbHW() { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CAudioHal::Reserved19() { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CAudioHal::PreDispatchIrp(PIRP) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CAudioHal::SetIdleState(ULONG) { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(ULONG) CAudioHal::GetIdleState() { return 1; }

// ---------------------------------------------------------------------------
// Callbacks

STDMETHODIMP_(NTSTATUS) CAudioHal::RegisterHalCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                                       PVOID* Registration) {
  // The value stored in Registration is the handle that UnregisterHalCallback expects back.
  if (!m_HalCallback || !Registration) {
    return STATUS_UNSUCCESSFUL;
  }
  *Registration = ExRegisterCallback(m_HalCallback, Callback, Context);
  return *Registration ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CAudioHal::UnregisterHalCallback(PVOID Registration) {
  ExUnregisterCallback(Registration);
  return STATUS_SUCCESS;
}

void CAudioHal::NotifyUnitChange(ULONG UnitId) {
  if (!m_HalCallback) {
    return;
  }
  // The record lives on this stack frame. ExNotifyCallback runs the listeners before it returns,
  // so a listener must copy what it wants to keep.
  HAL_NOTIFICATION record = {};
  record.EventClass = HAL_EVENT_CLASS_UNIT;
  record.Event = HAL_EVENT_UNIT_CONTROL_CHANGED;
  record.UnitId = UnitId;
  ExNotifyCallback(m_HalCallback, &record, nullptr);
}

// ---------------------------------------------------------------------------
// Subdevice installation

STDMETHODIMP_(NTSTATUS) CAudioHal::InstallSubdevices() {
  // Order: selector inputs are wired to their listeners, engines are bound to their units, and
  // only then are the units restored. The status of the restore becomes the result, so a unit that
  // cannot be restored makes Init fail.
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  if (m_UnitList) {
    PVOID position = m_UnitList->GetHeadPosition();
    PVOID entry = nullptr;
    while (m_UnitList->GetNext(&position, &entry)) {
      auto unit = static_cast<PAUDIOUNIT>(entry);
      // The limit matches the fixed array in WireSelectorInputs. A selector with 10 sources is
      // wired; one with 11 is passed over without an error.
      if (unit->GetUnitType() == UnitKindSelector && unit->GetNumOfSource() <= kMaxWiredSelectorSources) {
        status = WireSelectorInputs(unit);
        if (!NT_SUCCESS(status)) {
          return status;
        }
      }
    }
  }

  ULONG engines = GetStreamEngineCount();
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    if (NT_SUCCESS(GetStreamEngine(i, &engine))) {
      BindEngineUnits(engine);
    }
  }
  return RestoreUnits();
}

NTSTATUS CAudioHal::WireSelectorInputs(PAUDIOUNIT Selector) {
  ULONG sources[kMaxWiredSelectorSources] = {};
  ULONG count = Selector->GetNumOfSource();
  if (!count) {
    return STATUS_SUCCESS;
  }
  // The count goes in as the capacity and comes back as the number of ids copied, which bounds the
  // loop below.
  NTSTATUS status = Selector->GetSourceIds(&count, sources);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PSELECTORCONTROL control = nullptr;
  // A selector without this control has nothing to attach listeners to, so it counts as done, not
  // as failed.
  if (!NT_SUCCESS(Selector->QueryInterface(IID_ISelectorControl, reinterpret_cast<PVOID*>(&control)))) {
    return STATUS_SUCCESS;
  }
  // Inputs are numbered from 1 while the array starts at 0: input 3 is fed by sources[2].
  for (ULONG input = 1; input <= count && NT_SUCCESS(status); ++input) {
    status = WireSelectorInput(Selector, control, input, sources[input - 1]);
  }
  control->Release();
  return status;
}

// Registers, as listeners of one selector input, the units of the single-source
// chain that feeds it, the unit furthest upstream first. The chain ends at a unit
// with no or several sources (not registered) or at an id no unit has. Source ids
// come from the device: a chain that returns to a unit already on it (or to the
// selector) is a cycle, and is reported instead of followed.
NTSTATUS CAudioHal::WireSelectorInput(PAUDIOUNIT Selector, PSELECTORCONTROL SelectorControl, ULONG Input,
                                      ULONG SourceId) {
  PAUDIOUNIT unit = nullptr;
  // An unknown id directly at the selector is an error that ends the installation; an unknown id
  // further upstream merely ends the chain.
  NTSTATUS status = FindUnitById(SourceId, &unit);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The chain holds distinct units of the list, so it is never longer than the list.
  ULONG limit = GetUnitCount();
  auto chain = static_cast<PAUDIOUNIT*>(ExAllocatePoolWithTag(PagedPool, SIZE_T(limit) * sizeof(PAUDIOUNIT), TAG_TEMP));
  if (!chain) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG length = 0;
  BOOLEAN cycle = FALSE;
  // Example: input 2 is fed by unit 6, unit 6 by unit 5, and unit 5 by terminal 1, which has no
  // source. The chain becomes 6, 5 and the walk stops at the terminal.
  while (unit && unit->GetNumOfSource() == 1) {
    BOOLEAN visited = unit == Selector;
    for (ULONG i = 0; i < length && !visited; ++i) {
      visited = chain[i] == unit;
    }
    if (visited || length >= limit) {
      cycle = TRUE;
      break;
    }
    chain[length++] = unit;
    ULONG count = 1;
    ULONG next = 0;
    PAUDIOUNIT upstream = nullptr;
    // The current unit is already in the chain, so it stays a listener even when its own source
    // cannot be resolved.
    if (!NT_SUCCESS(unit->GetSourceIds(&count, &next)) || count != 1 || !NT_SUCCESS(FindUnitById(next, &upstream))) {
      break;
    }
    unit = upstream;
  }
  // Nothing has been registered at this point, so the input is dropped as a whole. Returning
  // success lets the remaining inputs and selectors be wired.
  if (cycle) {
    UNIT_TRACE("CAudioHal::InstallSubdevices selector %u input %u: source cycle at unit %u, input left unwired",
               Selector->GetUnitId(), Input, unit->GetUnitId());
    ExFreePoolWithTag(chain, TAG_TEMP);
    return STATUS_SUCCESS;
  }

  ULONG selection = 0;
  SelectorControl->GetSelection(&selection);
  // Popping from the end gives the upstream-first order: chain 6, 5 registers 5, then 6. A unit
  // without the listener interface is skipped. The input number is set before the current
  // selection is reported, so the listener knows its own input when that first report arrives.
  while (length) {
    PSELECTIONLISTENER listener = nullptr;
    if (NT_SUCCESS(chain[--length]->QueryInterface(IID_ISelectionListener, reinterpret_cast<PVOID*>(&listener)))) {
      SelectorControl->AddSelectionListener(listener);
      listener->SetSelectionIndex(Input);
      listener->OnSelectionChanged(selection);
      listener->Release();
    }
  }
  ExFreePoolWithTag(chain, TAG_TEMP);
  return STATUS_SUCCESS;
}

// Capture engines bind their device-specific controls to themselves; units of a
// render path are reset. Every interface is released at once.
void CAudioHal::BindEngineUnits(PSTREAMENGINE Engine) {
  ULONG type = Engine->GetEngineType();
  ULONG units = Engine->GetUnitCount();
  for (ULONG k = 0; k < units; ++k) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Engine->GetUnit(k, &unit)) || !unit) {
      continue;
    }
    if (type == STREAM_ENGINE_CAPTURE) {
      PDEVSPECIFICCONTROL control = nullptr;
      // The switch interface is asked for only if the control interface is refused. Both answers
      // land in the same pointer type, so the two interfaces must keep SetStreamEngine in the same
      // slot.
      if (NT_SUCCESS(unit->QueryInterface(IID_IDevSpecificControl, reinterpret_cast<PVOID*>(&control))) ||
          NT_SUCCESS(unit->QueryInterface(IID_IDevSpecificSwitch, reinterpret_cast<PVOID*>(&control)))) {
        control->SetStreamEngine(Engine);
        control->Release();
      }
    } else if (type == STREAM_ENGINE_RENDER) {
      PRENDERPATHCONTROL control = nullptr;
      if (NT_SUCCESS(unit->QueryInterface(IID_IRenderPathControl, reinterpret_cast<PVOID*>(&control)))) {
        control->ResetPath(0);
        control->Release();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Power

STDMETHODIMP_(void) CAudioHal::PowerChangeState(POWER_STATE NewState) {
  PAGED_CODE();
  ULONG state = ULONG(NewState.DeviceState);
  // A repeated state does no work, so units are restored only on a real change to D0. Values
  // outside D0 to D3, such as 0 or 5, are not recorded.
  if (state == m_PowerState) {
    return;
  }
  if (state == PowerDeviceD0) {
    RestoreUnits();
  }
  if (state >= PowerDeviceD0 && state <= PowerDeviceD3) {
    m_PowerState = state;
  }
}

void CAudioHal::UsbAudioPowerChangeState(POWER_STATE NewState) {
  PAGED_CODE();
  ULONG state = ULONG(NewState.DeviceState);
  if (state == m_PowerState || state < PowerDeviceD0 || state > PowerDeviceD3) {
    return;
  }
  if (state == PowerDeviceD0) {
    // The hook precedes the restore, so whatever a derived class sets up there is in place when
    // the units are restored.
    OnUsbPowerUp();
    RestoreUnits();
  }
  m_PowerState = state;
  ULONG engines = GetStreamEngineCount();
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || !NT_SUCCESS(engine->PowerStateChanged(state))) {
      break;
    }
    // An engine hears of D0 before its miniport is updated; other states need no miniport update.
    if (state == PowerDeviceD0) {
      engine->UpdateMiniport(m_DeviceObject, nullptr, static_cast<PAUDIOHAL>(this));
    }
  }
  // Through the interface, so that a derived class's start and stop run.
  PAUDIOHAL hal = this;
  if (state == PowerDeviceD0) {
    hal->Start();
  } else {
    // Every change to a state other than D0 comes here, so going from D1 to D3 runs Stop a second
    // time without a Start between; overrides must tolerate that.
    hal->Stop();
  }
}

STDMETHODIMP_(NTSTATUS) CAudioHal::QueryPowerChangeState(POWER_STATE) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CAudioHal::QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) {
  if (!PowerDeviceCaps) {
    return STATUS_INVALID_PARAMETER;
  }
  // Tells Windows that the device may be unplugged without being stopped first. The other
  // capabilities stay as the caller filled them.
  PowerDeviceCaps->SurpriseRemovalOK = TRUE;
  return STATUS_SUCCESS;
}
