/*
 * Keeps a 1-based choice of one source and passes each accepted SetSelection to a list of
 * listeners, once before m_Selection is stored and once after. Init has to run before listeners
 * can be added, since it makes the list; SetSelection works without one and then just stores the
 * value. The list owns one reference per listener, taken in AddSelectionListener and given back in
 * the destructor.
 */
#include "SelectorUnit.h"

#include "UnitTrace.h"

CSelectorUnit::CSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CAudioUnit(UnknownOuter, UnitId, UnitKindSelector), m_Selection(1), m_Listeners(nullptr) {}

CSelectorUnit::~CSelectorUnit() {
  if (m_Listeners) {
    PVOID listener = nullptr;
    while (m_Listeners->RemoveHead(&listener)) {
      static_cast<PSELECTIONLISTENER>(listener)->Release();
    }
    delete m_Listeners;
    m_Listeners = nullptr;
  }
}

NTSTATUS CSelectorUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_ISelectorControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSELECTORCONTROL>(this));
  static_cast<PSELECTORCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSelectorUnit::Init(ULONG Count, const ULONG* Ids) {
  PAGED_CODE();
  // A list from an earlier call is kept, so listeners survive a second Init with new sources.
  if (!m_Listeners) {
    m_Listeners = new (NonPagedPoolNx, TAG_SELT) CObjectList();
    if (!m_Listeners) {
      return STATUS_UNSUCCESSFUL;
    }
  }
  return SetSourceList(Count, Ids);
}

STDMETHODIMP_(NTSTATUS) CSelectorUnit::GetSelection(PULONG Selection) {
  PAGED_CODE();
  if (!Selection) {
    return STATUS_INVALID_PARAMETER;
  }
  *Selection = m_Selection;
  return STATUS_SUCCESS;
}

// Listeners stop being told at the first one that fails; the change itself
// happens whatever they answer.
STDMETHODIMP_(NTSTATUS) CSelectorUnit::SetSelection(ULONG Input) {
  PAGED_CODE();
  // Positions start at 1, so the count itself is valid: with 3 sources, 3 is accepted and 4
  // refused.
  if (Input > m_SourceCount) {
    return STATUS_INVALID_PARAMETER;
  }
  PVOID position = nullptr;
  PVOID listener = nullptr;
  if (m_Listeners) {
    position = m_Listeners->GetHeadPosition();
    while (m_Listeners->GetNext(&position, &listener)) {
      if (!NT_SUCCESS(static_cast<PSELECTIONLISTENER>(listener)->OnSelectionChanging(Input, m_Selection))) {
        break;
      }
    }
  }
  m_Selection = Input;
  if (m_Listeners) {
    // The walk starts at the head again, so a listener that was skipped before the change can
    // still hear of it here.
    position = m_Listeners->GetHeadPosition();
    while (m_Listeners->GetNext(&position, &listener)) {
      if (!NT_SUCCESS(static_cast<PSELECTIONLISTENER>(listener)->OnSelectionChanged(Input))) {
        break;
      }
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSelectorUnit::GetNumOfSources(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_SourceCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSelectorUnit::AddSelectionListener(PSELECTIONLISTENER Listener) {
  PAGED_CODE();
  if (!Listener) {
    return STATUS_INVALID_PARAMETER;
  }
  // The list's reference is taken before the pointer is stored and returned when it can't be.
  Listener->AddRef();
  if (!m_Listeners || !m_Listeners->AddTail(Listener)) {
    Listener->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}
