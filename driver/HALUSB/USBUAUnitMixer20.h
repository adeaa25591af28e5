// CUSB20MixerUnit: the USB unit object of a UAC 2.0 mixer unit or extension unit.
// The driver programs neither; it makes one logical unit, a CUSBSumUnit, that
// stands for the mix of the descriptor's source list.
//
// Descriptor bytes: mixer (subtype 4) 3 bUnitID, 4 bNrInPins (p), 5 .. 5 + p - 1
// baSourceID; extension (subtype 9) 3 bUnitID, 4-5 wExtensionCode, 6 bNrInPins,
// 7 .. baSourceID. The descriptor check makes sure the list lies inside bLength.
//
// Face: the IAudioUnit face of CUSBUnit. Pageable, PASSIVE_LEVEL.
#pragma once

#include "USBUnit.h"

// Answered only by CUSB20MixerUnit, so that CUSBUnit::InitMixerUnit20 and
// CUSBUnit::InitExtensionUnit20 refuse objects of other classes.
// {8C4F1A62-9B37-4E85-A2D6-0E53F7B19C28}
DEFINE_GUID(IID_IUSB20MixerUnit, 0x8C4F1A62, 0x9B37, 0x4E85, 0xA2, 0xD6, 0x0E, 0x53, 0xF7, 0xB1, 0x9C, 0x28);

class CUSB20MixerUnit : public CUSBUnit {
 public:
  CUSB20MixerUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBUnit(UnknownOuter, UnitId) {}
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

  // Id, kind (4 mixer, 9 extension, from the descriptor's subtype), sources and the
  // logical unit.
  NTSTATUS InitMixerUnit(PAUDIOHAL Hal);
};
