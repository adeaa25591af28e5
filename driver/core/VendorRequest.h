// Vendor register access on the maker's controllers: one control request on the
// default pipe (URB_FUNCTION_VENDOR_OTHER, so bmRequestType 0xC3 for IN and 0x43
// for OUT), sent synchronously through IUSBDev::SendIrpWithTimeout.
//
// One body serves both kinds of caller: the hardware abstractions and their device
// variants, which hold an object whose IUnknown answers IUSBDev (normally their
// outer object, the USB device object), and the USB device object's own ReadData,
// WriteData and VendorRequest members.
//
// Length rules, the same for every entry point:
//  - on exactly STATUS_SUCCESS with a buffer, *Length becomes the bytes transferred;
//    otherwise 0;
//  - ReadData and WriteData without a length pointer send nothing and answer
//    STATUS_INVALID_PARAMETER (a read must not report success for data it never
//    fetched).
// Everything runs at PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>
#include <stdunk.h>

#include "IUSBDev.h"

#define VENDOR_REQUEST_IN 1
#define VENDOR_REQUEST_OUT 2

// The request itself on a device already in hand.
NTSTATUS UsbVendorRequest(PUSBDEV Device, UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction, PVOID Buffer,
                          PULONG Length);
// A read (VENDOR_REQUEST_IN) or write with the length rules above; the trace names
// the caller ("ReadData", "CUSBDev::WriteData" ...).
NTSTATUS UsbVendorReadWrite(PUSBDEV Device, UCHAR Direction, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value,
                            USHORT Index, PCSTR TraceName);

// The free helpers of the hardware abstractions: Object's IUnknown must answer IUSBDev.
NTSTATUS VendorControlTransfer(PUNKNOWN Object, UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction,
                               PVOID Buffer, PULONG Length);
NTSTATUS ReadData(PUNKNOWN Object, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value);
NTSTATUS WriteData(PUNKNOWN Object, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value);
// Read-modify-write of one bit of a register (read with request 2, write with
// request 1). Failures of either request are ignored; always STATUS_SUCCESS.
NTSTATUS UpdateRegisterBit(PUNKNOWN Object, UCHAR BitValue, UCHAR BitNumber, USHORT Register);
