// CUSB20SelectorUnit: the USB unit object of a UAC 2.0 selector unit. It answers
// ISelectorControl with CUR requests of the selector control (wValue 0x0100, one
// byte, the 1-based input) and makes one logical unit, a CUSBSelectorUnit, whose
// sources are the descriptor's baSourceID list.
//
// Descriptor bytes: 3 bUnitID, 4 bNrInPins (p), 5 .. 5 + p - 1 baSourceID; the
// descriptor check makes sure the list lies inside bLength.
//
// Faces in order: ISelectorControl (also answered as IID_IUSB20SelectorUnit), then the IAudioUnit face of CUSBUnit.
// Pageable, PASSIVE_LEVEL; no lock.
#pragma once

#include "USBUnit.h"
#include "UnitControls.h"

// Answered only by CUSB20SelectorUnit (with its ISelectorControl face), so that
// CUSBUnit::InitSelectorUnit20 refuses objects of other classes.
// {7E2B5F84-1A93-4D6C-B8F1-52C0A3E7D916}
DEFINE_GUID(IID_IUSB20SelectorUnit, 0x7E2B5F84, 0x1A93, 0x4D6C, 0xB8, 0xF1, 0x52, 0xC0, 0xA3, 0xE7, 0xD9, 0x16);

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
