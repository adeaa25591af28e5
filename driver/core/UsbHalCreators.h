// The creators of the USB hardware-abstraction classes, as the device object's
// selection calls them. Every creator allocates its object from non-paged pool with
// the class's tag, constructs it with the device object as its outer IUnknown and
// the device's vendor and product ids (the Larch creators also with the model byte
// the selection read), and hands out the object's non-delegating IUnknown with one
// reference (STATUS_INSUFFICIENT_RESOURCES when the allocation fails).
//
// The selection reads the creators from a table rather than calling them by name,
// so that a test can put its own creators in a row. UsbHalCreatorTable() is the
// driver's table.
#pragma once

#include <ntddk.h>
#include <stdunk.h>

typedef NTSTATUS (*PFN_CREATE_USB_HAL)(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
typedef NTSTATUS (*PFN_CREATE_LARCH_HAL)(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId,
                                         UCHAR Model);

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
  PFN_CREATE_USB_HAL CreateHalMaple;
  PFN_CREATE_USB_HAL CreateHalKVMaple;
  PFN_CREATE_USB_HAL CreateHalCRVMapleWQX;
  PFN_CREATE_USB_HAL CreateHalCorvaneMaple;
  PFN_CREATE_USB_HAL CreateHalCedar;
  PFN_CREATE_USB_HAL CreateHalCedarB;
  PFN_CREATE_USB_HAL CreateHalCedarC;
  PFN_CREATE_USB_HAL CreateHalHazel;
  PFN_CREATE_USB_HAL CreateHalOliveB;
  PFN_CREATE_USB_HAL CreateHalTandiOlive;
  // By the edition letter of the model text: A to F.
  PFN_CREATE_LARCH_HAL CreateHalLarch[6];
} USB_HAL_CREATORS, *PUSB_HAL_CREATORS;
typedef const USB_HAL_CREATORS* PCUSB_HAL_CREATORS;

// The driver's creators.
PCUSB_HAL_CREATORS UsbHalCreatorTable();
