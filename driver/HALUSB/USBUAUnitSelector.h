// CUSBSelectorUnit: the logical unit of a USB selector unit. The selection lives in
// the selector base; a change goes to the device first (through the USB selector
// object's ISelectorControl) and is kept only when the device took it, then saved
// under "Unit%02d_" (4 bytes, the 1-based input).
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "SelectorUnit.h"

class CUSBSelectorUnit : public CSelectorUnit {
 public:
  CUSBSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CSelectorUnit(UnknownOuter, UnitId), m_DeviceContext(nullptr), m_UsbSelector(nullptr) {}

  // n placeholder sources (the walk sets the real ones through SetHeadSourceIds),
  // the selection from the device, overridden by the saved one, clamped to 1..n.
  NTSTATUS InitFromSelector(PAUDIOUNIT UsbSelector, PVOID DeviceContext);

  // ISelectorControl slot 4: 1 <= Input <= the source count; the device first.
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
  // IAudioUnit
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

 protected:
  PSELECTORCONTROL QuerySelector();
  void SaveSelection();

  PVOID m_DeviceContext;     // the settings store's device object
  PAUDIOUNIT m_UsbSelector;  // not referenced: the USB selector object outlives it
};
