// IASIOPrivateInterface: the device object's face towards the user-mode ASIO driver.
// Every operation takes the caller's file object (one open of the ASIO device
// interface) first. The adapter's create and close routines reach slots 3 and 5;
// the private device controls reach the rest, which are declared as the ASIO
// protocol is built.
#pragma once

#include <ntddk.h>
#include <portcls.h>

// {DB4D55AC-CB0E-4611-8CEB-16E32336876D}
DEFINE_GUID(IID_IASIOPrivateInterface, 0xDB4D55AC, 0xCB0E, 0x4611, 0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87, 0x6D);

DECLARE_INTERFACE_(IASIOPrivateInterface, IUnknown) {
  // A new open: makes the caller's context (STATUS_UNSUCCESSFUL when it cannot).
  STDMETHOD_(NTSTATUS, ASIOOpen)(PFILE_OBJECT FileObject) PURE;      // 3
  STDMETHOD_(NTSTATUS, ASIOReserved)(PFILE_OBJECT FileObject) PURE;  // 4, answers STATUS_UNSUCCESSFUL
  // The last close: ends the caller's streaming and drops its context.
  STDMETHOD_(NTSTATUS, ASIOClose)(PFILE_OBJECT FileObject) PURE;  // 5

 protected:
  ~IASIOPrivateInterface() = default;
};
typedef IASIOPrivateInterface* PASIOPRIVATEINTERFACE;
