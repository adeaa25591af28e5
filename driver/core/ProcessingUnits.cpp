/*
 * Implements the common part of two single-source units, one for arrays of values and one for
 * effects. Each answers for its own control interface after the base unit has declined the query,
 * and reports the identifier and count held in its members. The calls that would read, write or
 * describe a single value or parameter are refused here whatever the arguments. The effect unit
 * also keeps an enable byte.
 */
#include "ProcessingUnits.h"

#include "UnitTrace.h"

// ---------------------------------------------------------------------------
// Value array

NTSTATUS CValueArrayUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  // The base gets the first try; its failure status is returned as it is unless the value-array
  // interface was asked for.
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_IValueArrayControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PVALUEARRAYCONTROL>(this));
  // The caller receives its own reference and must release it.
  static_cast<PVALUEARRAYCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CValueArrayUnit::GetArrayId(GUID* ArrayId) {
  PAGED_CODE();
  if (!ArrayId) {
    return STATUS_INVALID_PARAMETER;
  }
  *ArrayId = m_ArrayId;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CValueArrayUnit::GetValueCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_ValueCount;
  return STATUS_SUCCESS;
}

// No values are stored at this level, so the output is left untouched, even when GetValueCount
// reports a count above zero.
STDMETHODIMP_(NTSTATUS) CValueArrayUnit::GetValues(ULONG, ULONG, PLONG) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CValueArrayUnit::SetValues(ULONG, ULONG, const LONG*) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CValueArrayUnit::GetValueInfo(ULONG, PULONG, PULONG, PULONG) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

// Init only connects the source, and its status goes straight back to the caller.
STDMETHODIMP_(NTSTATUS) CValueArrayUnit::Init(ULONG SourceId) {
  PAGED_CODE();
  return SetSingleSource(SourceId);
}

// ---------------------------------------------------------------------------
// Effect

NTSTATUS CEffectUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_IEffectControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PEFFECTCONTROL>(this));
  static_cast<PEFFECTCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CEffectUnit::GetEffectId(GUID* EffectId) {
  PAGED_CODE();
  if (!EffectId) {
    return STATUS_INVALID_PARAMETER;
  }
  *EffectId = m_EffectId;
  return STATUS_SUCCESS;
}

// The base keeps the byte but reports failure: only the effect classes can switch
// an effect.
STDMETHODIMP_(NTSTATUS) CEffectUnit::SetEffectEnable(UCHAR Enable) {
  PAGED_CODE();
  // Stored before the failure is returned, so GetEffectEnable then gives the new byte; a caller
  // cannot take the failure to mean that nothing changed.
  m_Enable = Enable;
  return STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CEffectUnit::GetEffectEnable(PUCHAR Enable) {
  PAGED_CODE();
  if (!Enable) {
    // A null pointer gives STATUS_UNSUCCESSFUL here, where the identifier and count getters give
    // STATUS_INVALID_PARAMETER.
    return STATUS_UNSUCCESSFUL;
  }
  *Enable = m_Enable;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CEffectUnit::GetParamCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_ParamCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CEffectUnit::GetParamValue(ULONG, ULONG, PLONG) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

// Refused without reading the input, so no parameter changes.
STDMETHODIMP_(NTSTATUS) CEffectUnit::SetParamValue(ULONG, ULONG, const LONG*) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CEffectUnit::GetParamInfo(ULONG, PULONG, PULONG, PULONG) {
  PAGED_CODE();
  return STATUS_INVALID_PARAMETER;
}

// Leaves the enable byte, the identifier and the parameter count as they were; only the source is
// set.
STDMETHODIMP_(NTSTATUS) CEffectUnit::Init(ULONG SourceId) {
  PAGED_CODE();
  return SetSingleSource(SourceId);
}
