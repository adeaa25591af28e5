// The capture engines: UAC 1.0 and UAC 2.0 capture interfaces and the
// per-controller variants built on them.
#pragma once

#include "USBStreamEngine.h"

class CUSBStream10Capture : public CUSBStreamEngine {
 public:
  CUSBStream10Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId);
  // Pipes: an IN endpoint is the data pipe. A rejected sampling-frequency request
  // fails the selection.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  ULONG LinkUnitId() const { return m_LinkUnitId; }

 private:
  ULONG m_LinkUnitId;
};
