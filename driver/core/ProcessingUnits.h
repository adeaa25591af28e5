// Processing units whose behaviour a deriving class supplies: the value array
// (a device-specific array of 32-bit values) and the effect processor.
#pragma once

#include "AudioUnit.h"
#include "KernelMutex.h"
#include "UnitControls.h"

// The deriving class sets the array identifier and the value count and supplies
// GetValues, SetValues and GetValueInfo.
class CValueArrayUnit : public IValueArrayControl, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CValueArrayUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CAudioUnit(UnknownOuter, UnitId, UnitKindValueArray), m_ArrayId{}, m_ValueCount(0) {}
  using CAudioUnit::Init;

  // IValueArrayControl
  STDMETHODIMP_(NTSTATUS) GetArrayId(GUID* ArrayId) override;
  STDMETHODIMP_(NTSTATUS) GetValueCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetValues(ULONG First, ULONG Count, PLONG Values) override;
  STDMETHODIMP_(NTSTATUS) SetValues(ULONG First, ULONG Count, const LONG* Values) override;
  STDMETHODIMP_(NTSTATUS) GetValueInfo(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId) override;

 protected:
  GUID m_ArrayId;
  ULONG m_ValueCount;
};

// The deriving class sets the effect identifier (which names the topology node)
// and the parameter count, and replaces SetEffectEnable and the parameter slots.
// The mutex serialises its parameter access.
class CEffectUnit : public IEffectControl, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CAudioUnit(UnknownOuter, UnitId, UnitKindEffect), m_EffectId{}, m_ParamCount(0), m_Enable(0) {}
  using CAudioUnit::Init;

  // IEffectControl
  STDMETHODIMP_(NTSTATUS) GetEffectId(GUID* EffectId) override;
  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) GetEffectEnable(PUCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) GetParamCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetParamValue(ULONG First, ULONG Count, PLONG Values) override;
  STDMETHODIMP_(NTSTATUS) SetParamValue(ULONG First, ULONG Count, const LONG* Values) override;
  STDMETHODIMP_(NTSTATUS) GetParamInfo(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId) override;

 protected:
  GUID m_EffectId;
  ULONG m_ParamCount;
  UCHAR m_Enable;
  CKernelMutex m_ParamLock;
};
