// USBD library routines. Descriptors come from the device and may be malformed: every
// walk stays inside the buffer it was given and ends on a zero or overlong bLength.
#include <usbdlib.h>

#include <cstring>

namespace {

constexpr ULONG kUsbdTag = 'DBSU';

// The comparison is made as LONG, so the wildcard -1 stays distinct from a field holding 0xFF,
// which only a wanted value of 255 or the wildcard matches.
bool Matches(LONG wanted, UCHAR actual) { return wanted == -1 || wanted == static_cast<LONG>(actual); }

}  // namespace

// The descriptor at StartPosition is tested too, so a caller looking for the next match must first
// step past the last one by its bLength. Null means no match, a start outside the buffer or a
// malformed descriptor on the way.
extern "C" PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                        PVOID StartPosition, LONG DescriptorType) {
  if (DescriptorBuffer == nullptr || StartPosition == nullptr) return nullptr;
  const auto* base = static_cast<const UCHAR*>(DescriptorBuffer);
  const auto* end = base + TotalLength;
  const auto* p = static_cast<const UCHAR*>(StartPosition);
  // A start equal to the end is refused as well, which is how a caller that stepped over the last
  // descriptor learns that it is done.
  if (p < base || p >= end) return nullptr;
  // Both bLength and the type byte must be readable; a single trailing byte ends the walk.
  while (end - p >= 2) {
    UCHAR length = p[0];
    // A descriptor shorter than its own header, or one that runs past the end,
    // cannot be stepped over safely: the walk stops there.
    if (length < 2 || length > end - p) return nullptr;
    if (static_cast<LONG>(p[1]) == DescriptorType) {
      return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<UCHAR*>(p));
    }
    p += length;
  }
  return nullptr;
}

// Returns the first interface descriptor at or after StartPosition that meets all five criteria,
// where -1 accepts any value. A null StartPosition searches from the configuration header.
extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol) {
  if (ConfigurationDescriptor == nullptr) return nullptr;
  // This is the only bound on the walk, so the caller's buffer must really hold wTotalLength
  // bytes.
  ULONG total = ConfigurationDescriptor->wTotalLength;
  PVOID position = StartPosition != nullptr ? StartPosition : ConfigurationDescriptor;
  for (;;) {
    PUSB_COMMON_DESCRIPTOR found =
        USBD_ParseDescriptors(ConfigurationDescriptor, total, position, USB_INTERFACE_DESCRIPTOR_TYPE);
    if (found == nullptr) return nullptr;
    // A short interface descriptor has no fields to match; step over it.
    if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
      if (Matches(InterfaceNumber, d->bInterfaceNumber) && Matches(AlternateSetting, d->bAlternateSetting) &&
          Matches(InterfaceClass, d->bInterfaceClass) && Matches(InterfaceSubClass, d->bInterfaceSubClass) &&
          Matches(InterfaceProtocol, d->bInterfaceProtocol)) {
        return d;
      }
    }
    // USBD_ParseDescriptors has already checked that bLength is at least 2 and fits, so this step
    // moves forward and lands at most on the end, where the next call returns null.
    position = reinterpret_cast<UCHAR*>(found) + found->bLength;
  }
}

// Both numbers are UCHAR and so never become -1: they are matched exactly, and only class,
// subclass and protocol are left open.
extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, UCHAR InterfaceNumber, UCHAR AlternateSetting) {
  return USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor, InterfaceNumber,
                                             AlternateSetting, -1, -1, -1);
}

// The list ends at the entry with a null InterfaceDescriptor. The caller frees the returned URB
// with ExFreePool; the Interface pointers written into the list point inside it and die with it.
extern "C" PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                  PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) return nullptr;
  size_t interfacesBytes = 0;
  size_t count = 0;
  for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    interfacesBytes += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    ++count;
  }
  // The URB structure already contains one interface record with one pipe, so that record is taken
  // off before the real sizes are added. One interface with 2 endpoints gives the structure plus
  // one pipe record.
  size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION) + interfacesBytes;
  // An interface without endpoints needs less than the built-in record, and an empty list needs
  // none, but the URB must still cover the whole structure.
  if (size < sizeof(struct _URB_SELECT_CONFIGURATION)) size = sizeof(struct _URB_SELECT_CONFIGURATION);
  // The URB header keeps its length in a USHORT, so a larger request could not be described.
  if (size > MAXUSHORT) return nullptr;

  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kUsbdTag));
  if (urb == nullptr) return nullptr;
  std::memset(urb, 0, size);
  UsbBuildSelectConfigurationRequest(urb, size, ConfigurationDescriptor);

  auto* info = &urb->UrbSelectConfiguration.Interface;
  for (size_t i = 0; i < count; ++i) {
    PUSB_INTERFACE_DESCRIPTOR d = InterfaceList[i].InterfaceDescriptor;
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->NumberOfPipes = d->bNumEndpoints;
    // Pipes is declared with one element; the further ones lie in the room that
    // GET_USBD_INTERFACE_SIZE reserved for this interface.
    for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
      info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    InterfaceList[i].Interface = info;
    // Records are packed back to back with varying sizes, so the next one is found by Length in
    // bytes, not by pointer increment.
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
  }
  return urb;
}

extern "C" void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation) {
  if (VersionInformation == nullptr) return;
  VersionInformation->USBDI_Version = USBDI_VERSION;
  // The version is binary-coded decimal: 0x0200 is USB 2.0.
  VersionInformation->Supported_USB_Version = 0x0200;
}
