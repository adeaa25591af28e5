// The creators of the USB hardware-abstraction classes, as the device object's
// selection calls them. Every creator allocates its object from non-paged pool with
// the class's tag, constructs it with the device object as its outer IUnknown and
// the device's vendor and product ids, and hands out the object's non-delegating
// IUnknown with one reference (STATUS_INSUFFICIENT_RESOURCES when the allocation
// fails).
//
// The selection reads the creators from a table rather than calling them by name,
// so the device object does not depend on which classes are built yet, and a test
// can put its own creators in a row. UsbHalCreatorTable() is the driver's table;
// classes not built yet have creators that answer STATUS_NOT_SUPPORTED.
#pragma once

#include <ntddk.h>
#include <stdunk.h>

typedef NTSTATUS (*PFN_CREATE_USB_HAL)(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

typedef struct _USB_HAL_CREATORS {
  PFN_CREATE_USB_HAL CreateHalUAC10;
  PFN_CREATE_USB_HAL CreateHalUAC20;
  PFN_CREATE_USB_HAL CreateHalBirch;
  PFN_CREATE_USB_HAL CreateHalSorrel;
  PFN_CREATE_USB_HAL CreateHalJuniper;
  PFN_CREATE_USB_HAL CreateHalAlder;
  PFN_CREATE_USB_HAL CreateHalOlive;
  PFN_CREATE_USB_HAL CreateHalMirroweOlive;
  PFN_CREATE_USB_HAL CreateHalRowan;
  PFN_CREATE_USB_HAL CreateHalZDLRowanWQX;
  PFN_CREATE_USB_HAL CreateHalQLMRowanT40GRANDE;
  PFN_CREATE_USB_HAL CreateHalQLMRowanT40R;
} USB_HAL_CREATORS, *PUSB_HAL_CREATORS;
typedef const USB_HAL_CREATORS* PCUSB_HAL_CREATORS;

// The driver's creators.
PCUSB_HAL_CREATORS UsbHalCreatorTable();

// Creators of the classes not built yet: STATUS_NOT_SUPPORTED, nothing created.
NTSTATUS CreateHalUAC20(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalBirch(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalSorrel(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalJuniper(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalAlder(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalOlive(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalMirroweOlive(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalRowan(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalZDLRowanWQX(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalQLMRowanT40GRANDE(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalQLMRowanT40R(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
