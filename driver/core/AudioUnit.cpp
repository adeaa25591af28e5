/*
 * Common base of the audio units: it stores an id, a kind and a private copy of the source ids,
 * from which the device object follows the signal path upstream. Init sets the sources through
 * SetSourceList, and the destructor frees them. Restore, Update, Start and Stop succeed without
 * doing anything, so a derived class overrides just those it needs. The accessors are paged code
 * and must be called below DISPATCH_LEVEL.
 */
#include "AudioUnit.h"

#include "UnitTrace.h"

CAudioUnit::CAudioUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind)
    : CUnknown(UnknownOuter), m_UnitId(UnitId), m_UnitKind(UnitKind), m_SourceCount(0), m_SourceIds(nullptr) {}

CAudioUnit::~CAudioUnit() {
  UNIT_TRACE("CAudioUnit::~CAudioUnit unit %u", m_UnitId);
  if (m_SourceIds) {
    ExFreePoolWithTag(m_SourceIds, TAG_TOPO);
    m_SourceIds = nullptr;
  }
}

NTSTATUS CAudioUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAudioUnit)) {
    *Interface = PVOID(static_cast<PAUDIOUNIT>(this));
    static_cast<PAUDIOUNIT>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  *Interface = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(ULONG) CAudioUnit::GetUnitId() {
  PAGED_CODE();
  return m_UnitId;
}

STDMETHODIMP_(ULONG) CAudioUnit::GetUnitType() {
  PAGED_CODE();
  return m_UnitKind;
}

STDMETHODIMP_(ULONG) CAudioUnit::GetNumOfSource() {
  PAGED_CODE();
  return m_SourceCount;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::GetSourceIds(PULONG Count, PULONG Ids) {
  PAGED_CODE();
  if (!Count || !Ids) {
    return STATUS_INVALID_PARAMETER;
  }
  // With three sources, a capacity of 10 is lowered to 3, while a capacity of 2 copies the first
  // two ids.
  if (*Count > m_SourceCount) {
    *Count = m_SourceCount;
  }
  if (*Count) {
    RtlCopyMemory(Ids, m_SourceIds, *Count * sizeof(ULONG));
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::Start(ULONG, PVOID) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::Stop(ULONG, PVOID) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioUnit::Init(ULONG Count, const ULONG* Ids) {
  PAGED_CODE();
  return SetSourceList(Count, Ids);
}

NTSTATUS CAudioUnit::SetSourceList(ULONG Count, const ULONG* Ids) {
  PAGED_CODE();
  // A null array is accepted with a count of 0, which empties the list.
  if (!Ids && Count) {
    return STATUS_INVALID_PARAMETER;
  }
  // The new copy is complete before the old list is freed, so a failed allocation leaves the
  // previous ids and count intact.
  PULONG list = nullptr;
  if (Count) {
    list = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, SIZE_T(Count) * sizeof(ULONG), TAG_TOPO));
    if (!list) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(list, Ids, SIZE_T(Count) * sizeof(ULONG));
  }
  // Callers set the list once; a second call replaces it without leaking the first.
  if (m_SourceIds) {
    ExFreePoolWithTag(m_SourceIds, TAG_TOPO);
  }
  m_SourceIds = list;
  m_SourceCount = Count;
  return STATUS_SUCCESS;
}
