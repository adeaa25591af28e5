#include "USBUAUnitFeature20.h"

#include <usbaudio.h>

#include "USBTrace.h"

CUSB20FeatureUnit::CUSB20FeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId), m_VendorBlock(nullptr), m_VendorBlockLength(0) {}

CUSB20FeatureUnit::~CUSB20FeatureUnit() {
  if (m_VendorBlock) {
    ExFreePoolWithTag(m_VendorBlock, TAG_UA20);
    m_VendorBlock = nullptr;
  }
}

NTSTATUS CUSB20FeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IUSBSwitchControl) || IsEqualGUID(InterfaceId, IID_IUSB20FeatureUnit)) {
    *Interface = PVOID(static_cast<IUSB20FeatureUnit*>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBVolumeControl)) {
    *Interface = PVOID(static_cast<PUSBVOLUMECONTROL>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

bool CUSB20FeatureUnit::IsFeatureDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 10 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_FEATURE_UNIT;
}

bool CUSB20FeatureUnit::ChannelBits(ULONG, ULONG, PULONG) const { return false; }
ULONG CUSB20FeatureUnit::BitmapCount(ULONG) const { return 0; }
bool CUSB20FeatureUnit::HasControl(ULONG) { return false; }
void CUSB20FeatureUnit::ReadVendorBlock() {}
NTSTATUS CUSB20FeatureUnit::Address(ULONG, ULONG, BOOLEAN, PUSHORT) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSB20FeatureUnit::ChannelRequest(BOOLEAN, ULONG, ULONG, PUCHAR, ULONG) { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetSwitchValue(ULONG, ULONG, PUCHAR) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::SetSwitchValue(ULONG, ULONG, UCHAR) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetNumOfSupportSwitchChannel(ULONG, PULONG) {
  return STATUS_NOT_IMPLEMENTED;
}
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetVolumeValue(ULONG, ULONG, PLONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::SetVolumeValue(ULONG, ULONG, LONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetVolumeRange(ULONG, PLONG, PLONG, PLONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetNumOfSupportVolumeChannel(ULONG, PULONG) {
  return STATUS_NOT_IMPLEMENTED;
}
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::CheckUpdateUnit(ULONG, ULONG, PULONG) { return STATUS_UNSUCCESSFUL; }
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::InitFeatureUnit(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CUSBUnit::InitFeatureUnit20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
