// The logical units of USB terminals: CUSBInputTerminalUnit for an input terminal,
// CUSBOutputTerminalUnit for each terminal type an output terminal can take. Both
// take their types and jacks from the USB terminal object's ITerminalControl and
// keep the terminal info (the HAL's capability record for the terminal) unchanged.
// An output-terminal unit carries exactly one terminal type, the one at its type
// index in the USB terminal's list, with that type's jacks.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "TerminalUnits.h"

class CUSBInputTerminalUnit : public CInputTerminalUnit {
 public:
  CUSBInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CInputTerminalUnit(UnknownOuter, UnitId), m_UsbTerminal(nullptr) {}

  NTSTATUS InitFromTerminal(PAUDIOUNIT UsbTerminal, PCHAL_CAPS Info);
  // Jacks and current type again from the USB terminal.
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

 protected:
  PAUDIOUNIT m_UsbTerminal;  // not referenced: the USB terminal object outlives it
};

class CUSBOutputTerminalUnit : public COutputTerminalUnit {
 public:
  CUSBOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG TypeIndex)
      : COutputTerminalUnit(UnknownOuter, UnitId), m_UsbTerminal(nullptr), m_TypeIndex(TypeIndex) {}

  NTSTATUS Init(PAUDIOUNIT UsbTerminal, PCHAL_CAPS Info);
  using COutputTerminalUnit::Init;
  // The jacks of its type again from the USB terminal.
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

  ULONG TypeIndex() const { return m_TypeIndex; }

 protected:
  PAUDIOUNIT m_UsbTerminal;  // not referenced
  ULONG m_TypeIndex;         // position of this unit's type in the USB terminal's list
};
