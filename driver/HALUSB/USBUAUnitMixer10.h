// CUSB10MixerUnit: the USB unit object of a UAC 1.0 mixer unit. The driver does not
// program the mixer's controls; it makes one logical unit, a CUSBSumUnit, that
// stands for the mix of the descriptor's baSourceID list.
//
// Descriptor bytes: 3 bUnitID, 4 bNrInPins (p), 5 .. 5 + p - 1 baSourceID; the
// descriptor check makes sure the list lies inside bLength.
//
// Face: IAudioUnit with 15 slots (slot 14 the class initialiser). Pageable,
// PASSIVE_LEVEL.
#pragma once

#include "USBUnit.h"

// Answered only by CUSB10MixerUnit (with its IAudioUnit face), so that
// CUSBUnit::InitMixerUnit10 refuses objects of other classes.
// {A43C7E19-5D28-4B6F-9A0E-7F21C3D84B55}
DEFINE_GUID(IID_IUSB10MixerUnit, 0xA43C7E19, 0x5D28, 0x4B6F, 0x9A, 0x0E, 0x7F, 0x21, 0xC3, 0xD8, 0x4B, 0x55);

class CUSB10MixerUnit : public CUSBUnit {
 public:
  CUSB10MixerUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBUnit(UnknownOuter, UnitId) {}
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

  // Slot 14: id, kind and sources from the descriptor, then the logical unit.
  STDMETHOD_(NTSTATUS, InitMixerUnit)(PAUDIOHAL Hal);
};
