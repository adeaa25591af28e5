// IUSBDev: how every hardware abstraction, stream engine and USB unit reaches the
// attached USB device. The USB device object (CUSBDev) is the only implementation
// in the driver; it owns the descriptors, the selected configuration, the bus
// interface and the synchronous URB submission.
//
// Unit and HAL objects hold no reference of their own on the device object: they
// query IUSBDev from the object the descriptor walk gave them (the HAL, whose
// outer IUnknown is the device object), use it and release it.
#pragma once

#include <ntddk.h>
#include <stdunk.h>
#include <usb.h>
#include <usbdi.h>

// {4E0BFAF2-66CC-40AC-8203-C3C4D08CD4FF}
DEFINE_GUID(IID_IUSBDev, 0x4E0BFAF2, 0x66CC, 0x40AC, 0x82, 0x03, 0xC3, 0xC4, 0xD0, 0x8C, 0xD4, 0xFF);

DECLARE_INTERFACE_(IUSBDev, IUnknown) {
  STDMETHOD_(PUSB_CONFIGURATION_DESCRIPTOR, GetConfigurationDescriptor)() PURE;  // 3
  STDMETHOD_(USBD_CONFIGURATION_HANDLE, GetConfigurationHandle)() PURE;          // 4
  STDMETHOD_(UCHAR, GetAudioInterfaceNumber)() PURE;                             // 5
  STDMETHOD_(NTSTATUS, SetDeviceActive)(UCHAR Active) PURE;                      // 6
  STDMETHOD_(NTSTATUS, CallLowerDriver)(PIRP Irp) PURE;                          // 7
  // Submits the URB and waits for it: 500 ms, then cancels and waits for the
  // completion. Returns the URB's completion status.
  STDMETHOD_(NTSTATUS, SendIrpWithTimeout)(PURB Urb) PURE;          // 8
  STDMETHOD_(NTSTATUS, GetCurrentFrameNumber)(PULONG Frame) PURE;   // 9
  STDMETHOD_(PIRP, AllocateIrp)() PURE;                             // 10
  STDMETHOD_(NTSTATUS, FreeIrp)(PIRP Irp) PURE;                     // 11
  STDMETHOD_(BOOLEAN, IsHighSpeed)() PURE;                          // 12
  STDMETHOD_(BOOLEAN, CheckPortStatus)() PURE;                      // 13: TRUE when the device is gone
  STDMETHOD_(BOOLEAN, CyclePort)() PURE;                            // 14: TRUE when the device is gone
  STDMETHOD_(PDEVICE_OBJECT, GetLowerDevice)() PURE;                // 15
  STDMETHOD_(LONG, AcquireIoReference)() PURE;                      // 16: the new count
  STDMETHOD_(LONG, ReleaseIoReference)() PURE;                      // 17: the new count
  STDMETHOD_(NTSTATUS, UsbCreateUSBHal)() PURE;                     // 18

 protected:
  ~IUSBDev() = default;
};
typedef IUSBDev* PUSBDEV;
