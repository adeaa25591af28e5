// CUSBTerminalTypeUnit: the selectable type of a USB output terminal with two to
// five terminal types. A change of type is selected on the device through the USB
// terminal object; then the hardware abstraction re-enumerates the stream engines
// (IUsbAudioHal slot 3), every type-change sink (the switch and level units of the
// chain) reloads the values it saved for the new type, and the type is saved under
// "Unit%02d_" (4 bytes). When the device accepted the new type but the hardware
// abstraction could not follow, the old type is selected on the device again.
//
// The saved type is taken at start as it is, whether or not the terminal lists it.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "AudioHal.h"
#include "TerminalUnits.h"

class CUSBTerminalTypeUnit : public CTerminalTypeUnit {
 public:
  CUSBTerminalTypeUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CTerminalTypeUnit(UnknownOuter, UnitId), m_DeviceContext(nullptr), m_Hal(nullptr), m_UsbTerminal(nullptr) {}
  using CTerminalTypeUnit::Init;

  NTSTATUS InitFromTerminal(PAUDIOUNIT UsbTerminal, PVOID DeviceContext, PAUDIOHAL Hal);

  // ITerminalTypeControl slots 3 and 6.
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  // IAudioUnit: the current type to the device again; the device's type taken.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

 protected:
  PTERMINALCONTROL QueryTerminal(NTSTATUS* Status);
  void SaveType(ULONG Type);
  void NotifySinks(ULONG Type, PCALLBACK_OBJECT Callback);

  PVOID m_DeviceContext;     // the settings store's device object
  PAUDIOHAL m_Hal;           // answers IUsbAudioHal
  PAUDIOUNIT m_UsbTerminal;  // not referenced: the USB terminal object outlives it
};
