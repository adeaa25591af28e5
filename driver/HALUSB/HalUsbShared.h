// The steps the USB Audio Class 1.0 and 2.0 hardware abstractions (CHalUAC10,
// CHalUAC20 and their variants) take the same way: making the aggregated object,
// keeping the USB-unit list, the capability answer of an engine, the first audio
// interface of a subclass, keeping the audio-control interface's pipe information,
// and the stream-engine renaming's type-change flag and name counter. Where the two
// differ the classes keep their own code; these are only the parts that are the
// same to the letter.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>
#include <usbdlib.h>

#include "AudioHal.h"
#include "IUSBDev.h"
#include "ObjectList.h"
#include "USBUnit.h"

// A new T(UnknownOuter, VendorId, ProductId) allocated with Tag; *Hal gets its
// non-delegating IUnknown with one reference.
template <class T>
NTSTATUS UsbCreateHal(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, ULONG Tag) {
  PAGED_CODE();
  if (!Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  *Hal = nullptr;
  auto* hal = new (NonPagedPoolNx, Tag) T(UnknownOuter, VendorId, ProductId);
  if (!hal) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *Hal = hal->GetNonDelegatingUnknown();
  (*Hal)->AddRef();
  return STATUS_SUCCESS;
}

// The USB-unit list (allocated with Tag) unless there is one.
NTSTATUS UsbCreateUnitList(CObjectList** List, ULONG Tag);
// Drops every unit's reference and the list; *List becomes null.
void UsbReleaseUnitList(CObjectList** List);
// One reference of Unit taken for List, newest first; STATUS_INSUFFICIENT_RESOURCES
// (reference dropped) when the node cannot be allocated, STATUS_UNSUCCESSFUL with no
// list.
NTSTATUS UsbAddUnitToList(CObjectList* List, PUSBUNIT Unit);

// *Callback gets the HAL callback object Object; STATUS_UNSUCCESSFUL without Callback.
NTSTATUS UsbHalCallbackObject(PCALLBACK_OBJECT Object, PCALLBACK_OBJECT* Callback);

// The capability answer of engine EngineIndex (the last engine beyond the count; type
// and terminal 0 with none) through Hal's GetHalCapsFor slot; any success is
// STATUS_SUCCESS.
NTSTATUS UsbHalCapsOfEngine(CAudioHal* Hal, ULONG EngineIndex, PHAL_CAPS Caps);

// The configuration's first interface of the audio class and Subclass, handed with
// the bytes from it to the configuration's end to Parse(config, interface, length);
// InterfaceNumber (when given) gets its number first. STATUS_SUCCESS when there is no
// such interface; STATUS_UNSUCCESSFUL without a configuration descriptor or device.
template <class Parse>
NTSTATUS UsbParseFirstAudioInterface(PUNKNOWN Outer, UCHAR Subclass, PUCHAR InterfaceNumber, Parse parse) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = Outer->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  if (!config) {
    status = STATUS_UNSUCCESSFUL;
  } else {
    PUSB_INTERFACE_DESCRIPTOR iface =
        USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, USB_DEVICE_CLASS_AUDIO, Subclass, -1);
    if (iface) {
      if (InterfaceNumber) *InterfaceNumber = iface->bInterfaceNumber;
      const ULONG length =
          config->wTotalLength - static_cast<ULONG>(reinterpret_cast<PUCHAR>(iface) - reinterpret_cast<PUCHAR>(config));
      status = parse(config, reinterpret_cast<PUCHAR>(iface), length);
    }
  }
  device->Release();
  return status;
}

// Replaces *Info with a copy of the pipe information a select-interface request
// returned (allocated with TAG_URB); STATUS_INSUFFICIENT_RESOURCES (and *Info null)
// when the returned length cannot hold its pipes or there is no memory.
NTSTATUS UsbKeepInterfaceInfo(const USBD_INTERFACE_INFORMATION& Returned, PUSBD_INTERFACE_INFORMATION* Info);
// Frees *Info (TAG_URB), if any; *Info becomes null.
void UsbFreeInterfaceInfo(PUSBD_INTERFACE_INFORMATION* Info);

// Whether the first terminal-type unit of Engine reports a changed type; the flag is
// cleared as it is read. False without such a unit or its control.
bool UsbTakeTerminalTypeChange(PSTREAMENGINE Engine);
// The adapter's name counter of terminal-type code Type in the direction (render or
// capture), from its record behind port-class's area of DeviceObject's extension; 0
// without a record or for a code the adapter keeps no counter for.
ULONG UsbEngineNameCounter(PDEVICE_OBJECT DeviceObject, ULONG Type, bool Render);
