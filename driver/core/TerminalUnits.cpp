/*
 * Implements the units that carry a list of terminal-type codes with one of them current:
 * terminals with jacks, a sum unit that can pose as an input terminal, and a type selector that
 * tells its sinks about a change. The initialisers copy their callers' arrays and hand the copies
 * to the unit, which then owns them. Init has to come first, because until then the type list is
 * empty and a request to set a type is refused. In the terminals one lock guards the jacks and the
 * current type, and pool calls are kept outside it where jacks are refreshed.
 */
#include "TerminalUnits.h"

#include "UnitTrace.h"

namespace {

// The copy belongs to the caller until TakeTypeList accepts it; null means the pool had no room.
// Count is widened before the multiplication so that the byte size is computed in SIZE_T.
PULONG CopyTypeList(ULONG Count, const ULONG* Types) {
  auto list = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, SIZE_T(Count) * sizeof(ULONG), TAG_TERT));
  if (list) {
    RtlCopyMemory(list, Types, SIZE_T(Count) * sizeof(ULONG));
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// Terminal-type codes

CTerminalTypeValues::~CTerminalTypeValues() { TakeTypeList(nullptr, 0); }

NTSTATUS CTerminalTypeValues::ReadCurrentType(PULONG Type) const {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = m_CurrentType;
  return STATUS_SUCCESS;
}

NTSTATUS CTerminalTypeValues::ReadTypeCount(PULONG Count) const {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_TypeCount;
  return STATUS_SUCCESS;
}

// No array size is passed, so the caller must have room for the count ReadTypeCount gives: three
// codes need 12 bytes. An empty list succeeds and leaves the array untouched.
NTSTATUS CTerminalTypeValues::ReadTypeValues(PULONG Types) const {
  PAGED_CODE();
  if (!Types) {
    return STATUS_INVALID_PARAMETER;
  }
  if (m_TypeCount) {
    RtlCopyMemory(Types, m_Types, SIZE_T(m_TypeCount) * sizeof(ULONG));
  }
  return STATUS_SUCCESS;
}

BOOLEAN CTerminalTypeValues::HoldsType(ULONG Type) const {
  PAGED_CODE();
  for (ULONG i = 0; i < m_TypeCount; ++i) {
    if (m_Types[i] == Type) {
      return TRUE;
    }
  }
  return FALSE;
}

// The old list is freed first, so Types must never be the list already held. With no list the
// current type becomes 0, which is also the code of TerminalTypeStream; only the count tells the
// two apart.
void CTerminalTypeValues::TakeTypeList(PULONG Types, ULONG TypeCount) {
  PAGED_CODE();
  if (m_Types) {
    ExFreePoolWithTag(m_Types, TAG_TERT);
  }
  m_Types = Types;
  m_TypeCount = TypeCount;
  m_CurrentType = Types ? Types[0] : 0;
}

// ---------------------------------------------------------------------------
// Terminal base

CTerminalBaseUnit::CTerminalBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind)
    : CAudioUnit(UnknownOuter, UnitId, UnitKind),
      m_JackCount(0),
      m_TerminalInfo{},
      m_Jacks(nullptr) {}

// Leaves m_Types null, so the type helper's destructor, which runs later, finds nothing to free a
// second time.
CTerminalBaseUnit::~CTerminalBaseUnit() { TakeTerminalLists(nullptr, 0, nullptr, 0); }

NTSTATUS CTerminalBaseUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_ITerminalControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PTERMINALCONTROL>(this));
  static_cast<PTERMINALCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

// ReplaceJacks takes the lock itself, so the lock is released before that call. Types and jacks
// are therefore exchanged in two separate steps.
void CTerminalBaseUnit::TakeTerminalLists(PULONG Types, ULONG TypeCount, PJACK_RECORD Jacks, ULONG JackCount) {
  PAGED_CODE();
  m_TerminalLock.Lock();
  TakeTypeList(Types, TypeCount);
  m_TerminalLock.Unlock();
  ReplaceJacks(Jacks, JackCount);
}

// Pointer and count change under one hold of the lock, so a reader never pairs an old count with
// new records. Readers copy while holding the lock, so the old records can be freed once it is
// released.
void CTerminalBaseUnit::ReplaceJacks(PJACK_RECORD Jacks, ULONG JackCount) {
  PAGED_CODE();
  m_TerminalLock.Lock();
  PJACK_RECORD old = m_Jacks;
  m_Jacks = JackCount ? Jacks : nullptr;
  m_JackCount = JackCount;
  m_TerminalLock.Unlock();
  if (old) {
    ExFreePoolWithTag(old, TAG_TERT);
  }
  // Records handed over with a count of 0 were not stored above; they are freed here because
  // ownership passes to this method in either case.
  if (Jacks && !JackCount) {
    ExFreePoolWithTag(Jacks, TAG_TERT);
  }
}

// With two jacks held, two incoming records overwrite them in place, while three lead to a new
// allocation and a swap. If that allocation fails, the records held stay as they were.
NTSTATUS CTerminalBaseUnit::StoreJacks(PCJACK_RECORD Jacks, ULONG JackCount) {
  PAGED_CODE();
  if (JackCount && !Jacks) {
    return STATUS_INVALID_PARAMETER;
  }
  const SIZE_T bytes = SIZE_T(JackCount) * sizeof(JACK_RECORD);
  m_TerminalLock.Lock();
  if (JackCount == m_JackCount && (m_Jacks || !JackCount)) {
    if (JackCount) {
      RtlCopyMemory(m_Jacks, Jacks, bytes);
    }
    m_TerminalLock.Unlock();
    return STATUS_SUCCESS;
  }
  // The lock is not held across the allocation. ReplaceJacks swaps out whatever is held when it
  // runs, so it does not depend on the comparison made above.
  m_TerminalLock.Unlock();
  PJACK_RECORD fresh = nullptr;
  if (JackCount) {
    fresh = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_TERT));
    if (!fresh) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(fresh, Jacks, bytes);
  }
  ReplaceJacks(fresh, JackCount);
  return STATUS_SUCCESS;
}

// Does not check that the type is in the list; SetTerminalTypeValue does so with HoldsType before
// it calls this.
void CTerminalBaseUnit::StoreCurrentType(ULONG Type) {
  PAGED_CODE();
  m_TerminalLock.Lock();
  m_CurrentType = Type;
  m_TerminalLock.Unlock();
}

ULONG CTerminalBaseUnit::CurrentTypeNow() const {
  PAGED_CODE();
  m_TerminalLock.Lock();
  const ULONG type = m_CurrentType;
  m_TerminalLock.Unlock();
  return type;
}

// Everything that can fail happens before TakeTerminalLists, so a failed call leaves the type and
// jack lists as they were.
NTSTATUS CTerminalBaseUnit::InitTerminal(BOOLEAN HasSource, ULONG SourceId, ULONG TypeCount, const ULONG* Types,
                                         ULONG JackCount, PCJACK_RECORD Jacks) {
  PAGED_CODE();
  if (TypeCount < 1 || TypeCount > MAX_TERMINAL_TYPES || !Types) {
    return STATUS_INVALID_PARAMETER;
  }
  // A jack count without jack records would be read from nowhere.
  if (JackCount && !Jacks) {
    return STATUS_INVALID_PARAMETER;
  }
  PULONG types = CopyTypeList(TypeCount, Types);
  PJACK_RECORD jacks = nullptr;
  if (types && JackCount) {
    SIZE_T bytes = SIZE_T(JackCount) * sizeof(JACK_RECORD);
    jacks = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_TERT));
    if (jacks) {
      RtlCopyMemory(jacks, Jacks, bytes);
    }
  }
  // Only the type list can need freeing here: the jack records are not tried without it, and if
  // they were wanted and failed there are none.
  if (!types || (JackCount && !jacks)) {
    if (types) {
      ExFreePoolWithTag(types, TAG_TERT);
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The copies still belong to this method at this point, so a refused source list means freeing
  // both.
  NTSTATUS status = HasSource ? SetSingleSource(SourceId) : SetSourceList(0, nullptr);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(types, TAG_TERT);
    if (jacks) {
      ExFreePoolWithTag(jacks, TAG_TERT);
    }
    return status;
  }
  TakeTerminalLists(types, TypeCount, jacks, JackCount);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = CurrentTypeNow();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  return ReadTypeCount(Count);
}

STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return ReadTypeValues(Types);
}

// Only a code from the list given at initialisation is accepted; a refused one leaves the current
// type alone.
STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  if (!HoldsType(Type)) {
    return STATUS_INVALID_PARAMETER;
  }
  StoreCurrentType(Type);
  return STATUS_SUCCESS;
}

// The count may be out of date as soon as the lock is released. GetJackDescription checks the
// buffer against the records held at its own call.
STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetJackCount(PULONG Count, ULONG) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  m_TerminalLock.Lock();
  *Count = m_JackCount;
  m_TerminalLock.Unlock();
  return STATUS_SUCCESS;
}

// With two records held, a buffer for one gets the first, a buffer for two gets both, and a buffer
// for three is refused. A unit without jacks answers STATUS_INVALID_PARAMETER.
STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG) {
  PAGED_CODE();
  if (!BufferBytes || !Jacks) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  m_TerminalLock.Lock();
  if (m_Jacks && m_JackCount) {
    SIZE_T bytes = SIZE_T(m_JackCount) * sizeof(JACK_RECORD);
    if (bytes < BufferBytes) {
      // Room for more records than are held: the caller's count is older than the
      // records (a refresh took jacks away since). Filling part of the buffer and
      // answering success would pass what the rest held for jacks; the caller reads
      // the count again.
      status = STATUS_INVALID_BUFFER_SIZE;
    } else {
      // BufferBytes is at most the size of the records here, so the copy cannot read past them.
      RtlCopyMemory(Jacks, m_Jacks, BufferBytes);
      status = STATUS_SUCCESS;
    }
  }
  m_TerminalLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::GetTerminalInfo(PHAL_CAPS Info) {
  PAGED_CODE();
  if (!Info) {
    return STATUS_INVALID_PARAMETER;
  }
  *Info = m_TerminalInfo;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTerminalBaseUnit::SetTerminalInfo(PCHAL_CAPS Info) {
  PAGED_CODE();
  if (!Info) {
    return STATUS_INVALID_PARAMETER;
  }
  m_TerminalInfo = *Info;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Input and output terminals

STDMETHODIMP_(NTSTATUS) CInputTerminalUnit::Init(ULONG TypeCount, const ULONG* Types, ULONG JackCount,
                                                 PCJACK_RECORD Jacks) {
  PAGED_CODE();
  return InitTerminal(FALSE, 0, TypeCount, Types, JackCount, Jacks);
}

STDMETHODIMP_(NTSTATUS) COutputTerminalUnit::Init(ULONG SourceId, ULONG TypeCount, const ULONG* Types,
                                                  ULONG JackCount, PCJACK_RECORD Jacks) {
  PAGED_CODE();
  NTSTATUS status = InitTerminal(TRUE, SourceId, TypeCount, Types, JackCount, Jacks);
  UNIT_TRACE("COutputTerminalUnit::Init status %x", status);
  return status;
}

// ---------------------------------------------------------------------------
// Sum unit

NTSTATUS CSumUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  // Deliberately not the terminal base's answer: ITerminalControl only in terminal mode.
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // The mode counts at the moment of the query: an ITerminalControl pointer handed out earlier is
  // not withdrawn when terminal mode is switched off.
  if (IsEqualGUID(InterfaceId, IID_ISumUnitControl)) {
    *Interface = PVOID(static_cast<PSUMUNITCONTROL>(this));
  } else if (m_TerminalMode && IsEqualGUID(InterfaceId, IID_ITerminalControl)) {
    *Interface = PVOID(static_cast<PTERMINALCONTROL>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSumUnit::Init(ULONG Count, const ULONG* Ids) {
  PAGED_CODE();
  static const ULONG kDefaultType = TerminalTypeStereoMix;
  static const JACK_RECORD kDefaultJack = {
      3,   // front left and right
      0,   // no colour
      7,   // other analog connection
      14,  // geometric location not applicable
      1,   // internal
      1,   // integrated device
      0, 1, 0,
  };
  PULONG types = CopyTypeList(1, &kDefaultType);
  auto jack = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, sizeof(JACK_RECORD), TAG_TERT));
  // Both allocations are tried regardless of each other, so either one may have to be given back.
  if (!types || !jack) {
    if (types) {
      ExFreePoolWithTag(types, TAG_TERT);
    }
    if (jack) {
      ExFreePoolWithTag(jack, TAG_TERT);
    }
    // Unlike InitTerminal, this failure also drops the lists the unit held before.
    TakeTerminalLists(nullptr, 0, nullptr, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *jack = kDefaultJack;
  TakeTerminalLists(types, 1, jack, 1);

  // A source list that cannot be stored is reported: a sum unit without its
  // sources would be wired into the topology as if it had none.
  NTSTATUS status = SetSourceList(Count, Ids);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The real count must be saved before it is hidden. With three sources in terminal mode,
  // m_SavedSourceCount is 3 and m_SourceCount 0, and SetTerminalMode(0) brings the 3 back.
  m_SavedSourceCount = m_SourceCount;
  if (m_TerminalMode) {
    m_SourceCount = 0;
  }
  return STATUS_SUCCESS;
}

// Kind and source count change together, so the unit appears either as a sum with its sources or
// as an input terminal with none. The mode may be set before Init, which then hides the new
// sources itself.
STDMETHODIMP_(NTSTATUS) CSumUnit::SetTerminalMode(UCHAR On) {
  PAGED_CODE();
  m_TerminalMode = On;
  if (On) {
    m_UnitKind = UnitKindInputTerminal;
    m_SourceCount = 0;
  } else {
    m_UnitKind = UnitKindSum;
    m_SourceCount = m_SavedSourceCount;
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Selectable output pin type

CTerminalTypeUnit::CTerminalTypeUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CAudioUnit(UnknownOuter, UnitId, UnitKindTerminalType),
      m_Changed(0),
      m_Sinks(nullptr) {}

// Gives back the reference AddTypeChangeSink took for each sink before the list itself goes.
CTerminalTypeUnit::~CTerminalTypeUnit() {
  if (m_Sinks) {
    PVOID sink = nullptr;
    while (m_Sinks->RemoveHead(&sink)) {
      static_cast<PTYPECHANGESINK>(sink)->Release();
    }
    delete m_Sinks;
    m_Sinks = nullptr;
  }
  TakeTypeList(nullptr, 0);
}

NTSTATUS CTerminalTypeUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_ITerminalTypeControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PTERMINALTYPECONTROL>(this));
  static_cast<PTERMINALTYPECONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  return ReadCurrentType(Type);
}

STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  return ReadTypeCount(Count);
}

STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return ReadTypeValues(Types);
}

STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  if (!HoldsType(Type)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Choosing the type already current neither marks a change nor calls the sinks.
  if (Type == m_CurrentType) {
    return STATUS_SUCCESS;
  }
  // The new type is stored before the sinks are called, so a sink that reads it back during the
  // call sees the new value.
  m_CurrentType = Type;
  m_Changed = 1;
  if (m_Sinks) {
    PVOID position = m_Sinks->GetHeadPosition();
    PVOID sink = nullptr;
    while (m_Sinks->GetNext(&position, &sink)) {
      // A failing sink ends the loop; the new type stays current and the call still succeeds.
      if (!NT_SUCCESS(static_cast<PTYPECHANGESINK>(sink)->NotifyTypeChange(Type))) {
        break;
      }
    }
  }
  return STATUS_SUCCESS;
}

// Reading does not reset the mark. It stays 1 until ClearTypeChanged, even if the type has been
// changed back meanwhile.
STDMETHODIMP_(ULONG) CTerminalTypeUnit::IsTypeChanged() {
  PAGED_CODE();
  return m_Changed;
}

STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::ClearTypeChanged() {
  PAGED_CODE();
  m_Changed = 0;
  return STATUS_SUCCESS;
}

// Init creates the sink list, so it must run first; before that this returns
// STATUS_INSUFFICIENT_RESOURCES. The reference is taken before the sink enters the list and
// returned if it could not be added.
STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::AddTypeChangeSink(PTYPECHANGESINK Sink) {
  PAGED_CODE();
  if (!Sink) {
    return STATUS_INVALID_PARAMETER;
  }
  Sink->AddRef();
  if (!m_Sinks || !m_Sinks->AddTail(Sink)) {
    Sink->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// Can be called again: an existing sink list is kept, so sinks already registered survive while
// source and types are replaced.
STDMETHODIMP_(NTSTATUS) CTerminalTypeUnit::Init(ULONG SourceId, ULONG Count, const ULONG* Types) {
  PAGED_CODE();
  if (Count < 1 || Count > MAX_TERMINAL_TYPES || !Types) {
    return STATUS_INVALID_PARAMETER;
  }
  PULONG types = CopyTypeList(Count, Types);
  CObjectList* sinks = m_Sinks ? nullptr : new (NonPagedPoolNx, TAG_TERT) CObjectList();
  if (!types || (!m_Sinks && !sinks)) {
    if (types) {
      ExFreePoolWithTag(types, TAG_TERT);
    }
    // Here sinks is null or a list made by this call, never the one in m_Sinks, so registered
    // sinks are not lost on failure.
    delete sinks;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = SetSingleSource(SourceId);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(types, TAG_TERT);
    delete sinks;
    return status;
  }
  if (sinks) {
    m_Sinks = sinks;
  }
  // The first code becomes current without setting m_Changed or calling the sinks; only
  // SetTerminalTypeValue does that.
  TakeTypeList(types, Count);
  return STATUS_SUCCESS;
}
