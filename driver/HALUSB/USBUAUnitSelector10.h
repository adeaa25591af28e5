// CUSB10SelectorUnit: the USB unit object of a UAC 1.0 selector unit. It answers
// ISelectorControl with class requests to the device (GET_CUR / SET_CUR with wValue
// 0 and one byte, the 1-based input) and makes one logical unit, a
// CUSBSelectorUnit, whose sources are the descriptor's baSourceID list.
//
// Descriptor bytes: 3 bUnitID, 4 bNrInPins (p), 5 .. 5 + p - 1 baSourceID; the
// descriptor check makes sure the list lies inside bLength.
//
// Faces in order: IUSB10SelectorUnit (ISelectorControl and the class initialiser),
// then the IAudioUnit face of CUSBUnit. Pageable, PASSIVE_LEVEL; no lock.
#pragma once

#include "USBUnit.h"
#include "UnitControls.h"

// Answered only by CUSB10SelectorUnit, so that CUSBUnit::InitSelectorUnit10
// refuses objects of other classes.
// {6B1E93C4-2F7D-4C0A-8E55-D3A1B7C90F12}
DEFINE_GUID(IID_IUSB10SelectorUnit, 0x6B1E93C4, 0x2F7D, 0x4C0A, 0x8E, 0x55, 0xD3, 0xA1, 0xB7, 0xC9, 0x0F, 0x12);

DECLARE_INTERFACE_(IUSB10SelectorUnit, ISelectorControl) {
  // Slot 7: id, kind and sources from the descriptor, then the logical unit.
  STDMETHOD_(NTSTATUS, InitSelectorUnit)(PAUDIOHAL Hal) PURE;

 protected:
  ~IUSB10SelectorUnit() = default;
};

class CUSB10SelectorUnit : public IUSB10SelectorUnit, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB10SelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBUnit(UnknownOuter, UnitId) {}
  using CUSBUnit::Init;

  // ISelectorControl
  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG Selection) override;
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSources(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) AddSelectionListener(PSELECTIONLISTENER Listener) override;
  STDMETHODIMP_(NTSTATUS) InitSelectorUnit(PAUDIOHAL Hal) override;

 private:
  bool IsSelectorDescriptor() const;
};
