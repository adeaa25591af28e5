// CUSBSumUnit: the logical unit of a USB mixer or extension unit, a sum unit with
// one placeholder source per input of its USB unit object; the descriptor walk
// sets the real ones through SetHeadSourceIds.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "TerminalUnits.h"

class CUSBSumUnit : public CSumUnit {
 public:
  CUSBSumUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CSumUnit(UnknownOuter, UnitId), m_UsbUnit(nullptr) {}

  NTSTATUS InitFromMixer(PAUDIOUNIT UsbMixer);

 protected:
  PAUDIOUNIT m_UsbUnit;  // not referenced: the USB unit object outlives it
};
