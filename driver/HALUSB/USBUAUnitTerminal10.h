// The USB unit objects of UAC 1.0 input and output terminals. Besides the standard
// descriptor they speak the terminals' vendor protocol (vendor requests to the
// terminal on the audio-control interface):
//
//   jack information      0x81 IN, wValue 0x02FF: 9 bytes, byte 0 the jack count J;
//                         then J * 8 + 1 bytes, the count and J jack entries
//   connected channels    0x81 IN, wValue 0x0200: 6 bytes, bytes 1-4 a channel mask
//   selectable types      0x86 IN, wValue 0x0800: 2 bytes, the count T; then
//                         T * 6 + 2 bytes, the count and T 6-byte entries whose first
//                         16 bits are a USB terminal type
//   current type          0x81 IN, wValue 0x0800: 2 bytes, a USB terminal type
//   select type           0x81 OUT, wValue 0x0800: 2 bytes, a type from the list
//
// A device without the protocol still works: failed jack reads leave a terminal
// without jacks, a failed type-list read leaves an output one type (the
// descriptor's), a failed current-type read falls back to the saved or the
// descriptor's type. The result of selecting a type is always ignored.
//
// An output terminal whose device lists two to five types makes one logical
// output-terminal unit per type and a terminal-type unit feeding all of them; it
// reads each type's jacks by selecting the type on the device in turn, then
// selects the current one. A count of more than five types builds no list (the
// terminal-type unit takes at most five), as does a count below two. The current
// type is saved under "UACUnit%02d" with the terminal's entity id.
//
// The classes share their code with the UAC 2.0 terminals (USBUAUnitTerminalJacks.h).
// Descriptor bytes: 3 bTerminalID, 4-5 wTerminalType; output terminals 7 bSourceID.
// Faces in order: IUSB10InputTerminal or IUSB10OutputTerminal (ITerminalControl
// and the class initialiser, slot 11), then the IAudioUnit face of CUSBUnit.
// Pageable, PASSIVE_LEVEL; no lock (the current type is one 32-bit store).
#pragma once

#include "USBUAUnitTerminalJacks.h"
#include "USBUnit.h"
#include "UnitControls.h"

// Answered only by the class of each, so that the descriptor initialisers refuse
// objects of other classes.
// {C2D85A31-7E64-4B19-A0F3-58E1D9B2C744}
DEFINE_GUID(IID_IUSB10InputTerminal, 0xC2D85A31, 0x7E64, 0x4B19, 0xA0, 0xF3, 0x58, 0xE1, 0xD9, 0xB2, 0xC7, 0x44);
// {D93F6B42-8F75-4C2A-B104-69F2EAC3D855}
DEFINE_GUID(IID_IUSB10OutputTerminal, 0xD93F6B42, 0x8F75, 0x4C2A, 0xB1, 0x04, 0x69, 0xF2, 0xEA, 0xC3, 0xD8, 0x55);

DECLARE_INTERFACE_(IUSB10InputTerminal, ITerminalControl) {
  STDMETHOD_(NTSTATUS, InitInputTerminal)(PAUDIOHAL Hal) PURE;  // 11

 protected:
  ~IUSB10InputTerminal() = default;
};

DECLARE_INTERFACE_(IUSB10OutputTerminal, ITerminalControl) {
  STDMETHOD_(NTSTATUS, InitOutputTerminal)(PAUDIOHAL Hal) PURE;  // 11

 protected:
  ~IUSB10OutputTerminal() = default;
};

class CUSB10InputTerminalUnit : public CUSBInputTerminalBase<IUSB10InputTerminal, 1> {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB10InputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBInputTerminalBase(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) InitInputTerminal(PAUDIOHAL Hal) override;
};

class CUSB10OutputTerminalUnit : public CUSBOutputTerminalBase<IUSB10OutputTerminal, 1> {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB10OutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBOutputTerminalBase(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;
};
