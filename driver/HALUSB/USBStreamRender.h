// The render engines: UAC 1.0 and UAC 2.0 render interfaces and the
// per-controller variants built on them.
#pragma once

#include "USBStreamEngine.h"

class CUSBStream10Render : public CUSBStreamEngine {
 public:
  CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId);
  // Pipes: an IN endpoint is the feedback pipe, any other the data pipe. The
  // sampling-frequency request follows when a client is given; its result is
  // not looked at.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  ULONG LinkUnitId() const { return m_LinkUnitId; }

 private:
  ULONG m_LinkUnitId;
};
