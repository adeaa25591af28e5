// CUSB20SelectorUnit: the USB unit object of a UAC 2.0 selector unit. It answers
// ISelectorControl with CUR requests of the selector control (wValue 0x0100, one
// byte, the 1-based input) and makes one logical unit, a CUSBSelectorUnit, whose
// sources are the descriptor's baSourceID list.
//
// Descriptor bytes: 3 bUnitID, 4 bNrInPins (p), 5 .. 5 + p - 1 baSourceID; the
// descriptor check makes sure the list lies inside bLength.
//
// Faces in order: ISelectorControl, then the IAudioUnit face of CUSBUnit.
// Pageable, PASSIVE_LEVEL; no lock.
#pragma once

#include "USBUnit.h"
#include "UnitControls.h"

class CUSB20SelectorUnit : public ISelectorControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20SelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBUnit(UnknownOuter, UnitId) {}
  using CUSBUnit::Init;

  // ISelectorControl
  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG Selection) override;
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSources(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) AddSelectionListener(PSELECTIONLISTENER Listener) override;

  // Id, kind, sources and the logical unit; called by CUSBUnit::InitSelectorUnit20.
  NTSTATUS InitSelectorUnit(PAUDIOHAL Hal);

 private:
  bool IsSelectorDescriptor() const;
};
