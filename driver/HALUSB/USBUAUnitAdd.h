// The last two steps of making a logical unit, shared by the USB unit classes:
// the hardware abstraction's unit list and the USB unit object's own list each
// take a reference. A unit the first list refused is not offered to the second.
#pragma once

#include "AudioHal.h"
#include "USBUnit.h"

inline NTSTATUS USBUnitAddLogicalUnit(PAUDIOHAL Hal, CUSBUnit* Owner, PAUDIOUNIT Unit) {
  PAGED_CODE();
  NTSTATUS status = static_cast<CAudioHal*>(Hal)->AddUnit(Unit);
  if (NT_SUCCESS(status)) {
    status = Owner->AddUnit(Unit);
  }
  return status;
}
