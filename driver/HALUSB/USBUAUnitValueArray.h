// CUSBValueArrayUnit: a value array held by a USB unit object (the per-controller
// effect units). The range of every access is checked against the value count the
// deriving class set; the access itself goes to the USB unit's IValueArrayControl
// unchanged.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "ProcessingUnits.h"

class CUSBValueArrayUnit : public CValueArrayUnit {
 public:
  CUSBValueArrayUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PAUDIOUNIT UsbUnit)
      : CValueArrayUnit(UnknownOuter, UnitId), m_UsbUnit(UsbUnit) {}

  // IValueArrayControl slots 5 to 7.
  STDMETHODIMP_(NTSTATUS) GetValues(ULONG First, ULONG Count, PLONG Values) override;
  STDMETHODIMP_(NTSTATUS) SetValues(ULONG First, ULONG Count, const LONG* Values) override;
  STDMETHODIMP_(NTSTATUS) GetValueInfo(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) override;

 protected:
  PVALUEARRAYCONTROL QueryValues(NTSTATUS* Status);
  BOOLEAN InRange(ULONG First, ULONG Count) const { return Count <= m_ValueCount && First <= m_ValueCount - Count; }

  PAUDIOUNIT m_UsbUnit;  // not referenced: the USB unit object outlives it
};
