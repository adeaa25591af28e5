#include "USBStreamRender.h"

#include "USBTrace.h"

CUSBStream10Render::CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId)
    : CUSBStreamEngine(UnknownOuter, InterfaceNumber), m_LinkUnitId(LinkUnitId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream10Render::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) {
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
        m_FeedbackPipeIndex = static_cast<UCHAR>(i);
      } else {
        m_DataPipeIndex = static_cast<UCHAR>(i);
      }
    }
    if (Client) {
      SetSamplingFrequency(device, Client->Format.Format.nSamplesPerSec);
    }
    UpdateIoReference(device, AlternateSetting);
  }
  device->Release();
  return status;
}
