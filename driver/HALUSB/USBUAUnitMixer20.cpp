#include "USBUAUnitMixer20.h"

#include <usbaudio.h>

#include "USBTrace.h"

NTSTATUS CUSB20MixerUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (Interface && IsEqualGUID(InterfaceId, IID_IUSB20MixerUnit)) {
    *Interface = PVOID(static_cast<PAUDIOUNIT>(this));
    static_cast<PAUDIOUNIT>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSB20MixerUnit::InitMixerUnit(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CUSBUnit::InitMixerUnit20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSBUnit::InitExtensionUnit20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
