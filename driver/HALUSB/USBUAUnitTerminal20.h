// The USB unit objects of UAC 2.0 input and output terminals. They speak the same
// jack and terminal-type protocol as the UAC 1.0 terminals (USBUAUnitTerminal10.h),
// carried by class requests to the terminal with selectors of their own:
//
//   jack information      CUR IN, wValue 0x02FF: 9 bytes, byte 0 the jack count J;
//                         then J * 8 + 1 bytes, the count and J jack entries
//   connected channels    CUR IN, wValue 0x0200: 6 bytes, bytes 1-4 a channel mask
//                         (the connector control's parameter block)
//   selectable types      RANGE IN, wValue 0x0800: 2 bytes, the count T; then
//                         T * 6 + 2 bytes, the count and T 6-byte entries whose first
//                         16 bits are a USB terminal type
//   current type          CUR IN, wValue 0x0800: 2 bytes, a USB terminal type
//   select type           CUR OUT, wValue 0x0800: 2 bytes, a type from the list
//
// Unlike UAC 1.0, a communication speaker (0x0306) keeps its own code (19) when the
// device reports or lists it, a saved "UACUnit%02d" type wins over the device's
// current type at start, and the device reports changes of the connector (control
// 2) and of the terminal type (control 8) through the interrupt endpoint.
//
// The classes share their code with the UAC 1.0 terminals (USBUAUnitTerminalJacks.h).
// Descriptor bytes: 3 bTerminalID, 4-5 wTerminalType; input terminals 7 bCSourceID;
// output terminals 7 bSourceID, 8 bCSourceID.
// Faces: ITerminalControl (the output terminal's with its class initialiser, slot
// 11), the IAudioUnit face of CUSBUnit, and IUSBTerminalClock.
// Pageable, PASSIVE_LEVEL; no lock (the current type is one 32-bit store).
#pragma once

#include "USBUAUnitTerminalJacks.h"
#include "USBUnit.h"
#include "USBUnitControls.h"
#include "UnitControls.h"

// Answered only by the class of each, so that the descriptor initialisers refuse
// objects of other classes.
// {1F7A3C95-6D28-4E41-9B0C-A4E5D2F81763}
DEFINE_GUID(IID_IUSB20InputTerminal, 0x1F7A3C95, 0x6D28, 0x4E41, 0x9B, 0x0C, 0xA4, 0xE5, 0xD2, 0xF8, 0x17, 0x63);
// {2E8B4DA6-7E39-4F52-AC1D-B5F6E30928F4}
DEFINE_GUID(IID_IUSB20OutputTerminal, 0x2E8B4DA6, 0x7E39, 0x4F52, 0xAC, 0x1D, 0xB5, 0xF6, 0xE3, 0x09, 0x28, 0xF4);

DECLARE_INTERFACE_(IUSB20OutputTerminal, ITerminalControl) {
  STDMETHOD_(NTSTATUS, InitOutputTerminal)(PAUDIOHAL Hal) PURE;  // 11

 protected:
  ~IUSB20OutputTerminal() = default;
};

class CUSB20InputTerminalUnit : public CUSBInputTerminalBase<ITerminalControl, 2>, public IUSBTerminalClock {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20InputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBInputTerminalBase(UnknownOuter, UnitId) {}

  // IUSBTerminalClock: bCSourceID (byte 7).
  STDMETHODIMP_(NTSTATUS) GetClockSourceId(PULONG ClockSourceId) override;

  // Id, kind, jacks and the logical unit; called by CUSBUnit::InitInputTerminal20.
  NTSTATUS InitInputTerminal(PAUDIOHAL Hal);
};

class CUSB20OutputTerminalUnit : public CUSBOutputTerminalBase<IUSB20OutputTerminal, 2>, public IUSBTerminalClock {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20OutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBOutputTerminalBase(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;

  // IUSBTerminalClock: bCSourceID (byte 8).
  STDMETHODIMP_(NTSTATUS) GetClockSourceId(PULONG ClockSourceId) override;
};
