#include "USBStreamCapture.h"

#include "USBTrace.h"

CUSBStream10Capture::CUSBStream10Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId)
    : CUSBStreamEngine(UnknownOuter, InterfaceNumber), m_LinkUnitId(LinkUnitId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream10Capture::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  status = SelectInterface(device, AlternateSetting);
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
      if (m_InterfaceInfo->Pipes[i].EndpointAddress & 0x80) {
        m_DataPipeIndex = static_cast<UCHAR>(i);
        USB_TRACE("CUSBStream10Capture::SelectAlternateSetting data pipe %u max packet %u", i,
                  m_InterfaceInfo->Pipes[i].MaximumPacketSize);
      }
    }
    if (Client) {
      status = SetSamplingFrequency(device, Client->Format.Format.nSamplesPerSec);
    }
    if (NT_SUCCESS(status)) {
      UpdateIoReference(device, AlternateSetting);
    }
  }
  device->Release();
  return status;
}
