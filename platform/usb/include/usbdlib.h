// USBD library routines: descriptor parsing, configuration requests, and the
// UsbBuild... macros that fill URBs.
#pragma once

#include <wdm.h>

#include <usb.h>

// Covers the steps from raw descriptors to a filled URB. To configure a device, a driver finds its
// interface descriptors with the parsers, puts each in one of these entries and ends the list with
// a NULL descriptor; the request builder then points Interface into the new URB, so those pointers
// are good only until that URB is freed. The UsbBuild macros neither allocate nor send: they write
// into an URB the caller supplies and leave the fields they don't name as they were.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

extern "C" {

// Walks the descriptors in [DescriptorBuffer, DescriptorBuffer + TotalLength) from
// StartPosition and returns the first of DescriptorType, or NULL. A descriptor whose
// bLength is 0 or runs past the end ends the walk.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType);

// The first interface descriptor at or after StartPosition (within wTotalLength) that
// matches every argument that is not -1.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol);
// The UCHAR arguments cannot carry the -1 that means "any" in the Ex form: a -1 passed here
// arrives as 255, an ordinary number.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                            UCHAR InterfaceNumber, UCHAR AlternateSetting);

// A select-configuration URB for the interfaces of the list (terminated by an entry
// whose InterfaceDescriptor is NULL), from non-paged pool; each entry's Interface
// points into it. The caller frees it with ExFreePool. NULL on failure.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

// Returns no status, so the caller gets its answer only through the structure it passes in.
void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation);
}

// The length is the size of the URB structure, not of the data, and is cut to 16 bits, so it must
// not exceed 65,535. Status is not written here. The do/while (0) makes the expansion one
// statement, usable in an unbraced if/else; urb is evaluated once per field, so it must be an
// expression without side effects.
#define UsbBuildUrbHeader(urb, function, length) \
  do {                                           \
    (urb)->UrbHeader.Function = (function);      \
    (urb)->UrbHeader.Length = (USHORT)(length);  \
    (urb)->UrbHeader.UsbdDeviceHandle = NULL;    \
  } while (0)

// Two lengths are involved: length sizes the URB, while transferBufferLength is the room for the
// descriptor and limits how much the device returns. To read a whole configuration, a driver asks
// first for its 9-byte header, then again with the wTotalLength found there. languageId matters
// for string descriptors; other types take 0.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                          \
  do {                                                                                                       \
    UsbBuildUrbHeader(urb, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, length);                                 \
    (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                        \
    (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                              \
    (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                    \
    (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                    \
    (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                            \
    (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                            \
    (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                     \
  } while (0)

// The op argument is the URB function code and so chooses whether a device, interface or endpoint
// is asked; index then names which one. The transfer length is fixed because a USB status reply is
// two bytes, so the buffer must hold a USHORT.
#define UsbBuildGetStatusRequest(urb, op, index, transferBuffer, transferBufferMDL, link) \
  do {                                                                                     \
    UsbBuildUrbHeader(urb, op, sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST));            \
    (urb)->UrbControlGetStatusRequest.TransferBufferLength = sizeof(USHORT);               \
    (urb)->UrbControlGetStatusRequest.TransferBufferMDL = (transferBufferMDL);             \
    (urb)->UrbControlGetStatusRequest.TransferBuffer = (transferBuffer);                   \
    (urb)->UrbControlGetStatusRequest.Index = (index);                                     \
    (urb)->UrbControlGetStatusRequest.UrbLink = (link);                                    \
  } while (0)

// Setting and clearing a feature share this macro, since op carries both the action and the
// recipient. The request has no data stage, hence no buffer arguments.
#define UsbBuildFeatureRequest(urb, op, featureSelector, index, link)         \
  do {                                                                        \
    UsbBuildUrbHeader(urb, op, sizeof(struct _URB_CONTROL_FEATURE_REQUEST)); \
    (urb)->UrbControlFeatureRequest.FeatureSelector = (featureSelector);      \
    (urb)->UrbControlFeatureRequest.Index = (index);                          \
    (urb)->UrbControlFeatureRequest.UrbLink = (link);                         \
  } while (0)

// The length must also cover the interface information that follows the fixed part, which this
// macro does not fill; USBD_CreateConfigurationRequestEx builds that part from a list. A NULL
// descriptor asks for the device to be put in its unconfigured state.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor) \
  do {                                                                          \
    UsbBuildUrbHeader(urb, URB_FUNCTION_SELECT_CONFIGURATION, length);          \
    (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
  } while (0)

// Interface.Length is what remains of the URB after the header and the configuration handle: with
// a 24-byte header and an 8-byte handle, a length of 80 gives 48. A length below the sum of those
// two would wrap to a large value, so size the URB for the interface's pipes first. The handle is
// the one returned by the completed select-configuration URB.
#define UsbBuildSelectInterfaceRequest(urb, length, configurationHandle, interfaceNumber, alternateSetting) \
  do {                                                                                                      \
    UsbBuildUrbHeader(urb, URB_FUNCTION_SELECT_INTERFACE, length);                                          \
    (urb)->UrbSelectInterface.Interface.AlternateSetting = (alternateSetting);                              \
    (urb)->UrbSelectInterface.Interface.InterfaceNumber = (interfaceNumber);                                \
    (urb)->UrbSelectInterface.Interface.Length =                                                            \
        (USHORT)((length) - sizeof(struct _URB_HEADER) - sizeof(USBD_CONFIGURATION_HANDLE));                \
    (urb)->UrbSelectInterface.ConfigurationHandle = (configurationHandle);                                  \
  } while (0)

// The cmd function code tells class from vendor requests and names the recipient, while the data
// direction comes from transferFlags; the two together stand for the setup packet's request type.
// value, index and transferBufferLength supply its wValue, wIndex and wLength.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value, index,       \
                              transferBuffer, transferBufferMDL, transferBufferLength, link)              \
  do {                                                                                                    \
    UsbBuildUrbHeader(urb, cmd, length);                                                                  \
    (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                    \
    (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                          \
    (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                \
    (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);                         \
    (urb)->UrbControlVendorClassRequest.Request = (request);                                              \
    (urb)->UrbControlVendorClassRequest.Value = (value);                                                  \
    (urb)->UrbControlVendorClassRequest.Index = (index);                                                  \
    (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                  \
    (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                 \
  } while (0)

// One function code serves both transfer types because the pipe behind pipeHandle already
// determines which it is. The handle comes from a completed select-configuration or
// select-interface URB. TransferBufferLength is the buffer's size going in and the count of bytes
// moved on completion, so it must be set again before the URB is reused.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer, transferBufferMDL, \
                                               transferBufferLength, transferFlags, link)                 \
  do {                                                                                                    \
    UsbBuildUrbHeader(urb, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, length);                              \
    (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                                          \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);                      \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                            \
    (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                                  \
    (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                                    \
    (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                                   \
  } while (0)
