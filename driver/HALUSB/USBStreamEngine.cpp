/*
 * Keeps the table that maps each supported format to the alternate setting carrying it, and sends
 * the interface, endpoint and pipe requests of one USB audio-streaming interface. Each request
 * borrows the device object from the hardware abstraction and sends its URB synchronously, so URBs
 * can live on the stack or be freed right after the send. A selection leaves a copy of the
 * interface information behind, and the pipe requests and the sampling-frequency request take
 * their handles and addresses from it. They therefore need a selection first, and the pipe indices
 * must be set after that selection, because selecting resets them.
 */
#include "USBStreamEngine.h"

#include <ksmedia.h>
#include <usbdlib.h>

#include <cstring>

#include "USBTrace.h"

namespace {

// One entry of the alternate-setting table.
typedef struct _USB_ALTERNATE_SETTING_ENTRY {
  LIST_ENTRY Links;
  UCHAR AlternateSetting;
  WAVEFORMATEXTENSIBLE Format;
} USB_ALTERNATE_SETTING_ENTRY, *PUSB_ALTERNATE_SETTING_ENTRY;

// The maker's raw-data SubFormat {00000D8C-0000-0010-8000-00AA00389B71}.
const GUID kRawDataSubFormat = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// UAC 1.0 sampling-frequency control of an isochronous endpoint, UAC 2.0
// valid-alternate-settings control of an audio-streaming interface.
constexpr USHORT kSamplingFrequencyControl = 0x0100;
// In both control constants the high byte of wValue is the control selector and the low byte is
// zero.
constexpr USHORT kValidAlternateSettingsControl = 0x0200;
// Serves both directions: the UAC 1.0 rate write uses it as SET_CUR, and the UAC 2.0 bitmap read
// uses the same code as CUR with the direction given by the transfer flags.
constexpr UCHAR kStreamSetCur = 0x01;
// The class-specific isochronous endpoint descriptor (CS_ENDPOINT, EP_GENERAL) and
// its bmAttributes bit of the sampling-frequency control.
constexpr UCHAR kCsEndpoint = 0x25;
constexpr UCHAR kEpGeneral = 0x01;
constexpr UCHAR kCsEndpointGeneralLength = 7;
constexpr UCHAR kSamplingFrequencyAttribute = 0x01;
constexpr UCHAR kVendorRawFormatRequest = 0x10;
// bControlSize and a 4-byte bitmap.
constexpr ULONG kValidSettingsAnswerBytes = 5;

// Bits 0-1 must say isochronous (01) and bits 4-5 must say data usage (00). An asynchronous data
// endpoint with 0x05 passes; an explicit feedback endpoint with 0x11 fails on the usage bits.
bool IsIsochronousDataEndpoint(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
  return (endpoint->bmAttributes & 0x03) == 0x01 && (endpoint->bmAttributes & 0x30) == 0;
}

}  // namespace

ULONG CUSBStreamEngine::AlternateSettingCount() const {
  ULONG count = 0;
  for (PLIST_ENTRY links = m_AlternateSettings.Flink; links != &m_AlternateSettings; links = links->Flink) {
    ++count;
  }
  return count;
}

// Format must point to a whole WAVEFORMATEXTENSIBLE, since all of it is copied whatever its cbSize
// says.
NTSTATUS CUSBStreamEngine::AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting) {
  PAGED_CODE();
  if (!Format) {
    return STATUS_INVALID_PARAMETER;
  }
  // Allocated before the format is announced, so that running out of memory cannot leave a
  // supported format without an alternate setting.
  auto* entry = static_cast<PUSB_ALTERNATE_SETTING_ENTRY>(
      ExAllocatePoolWithTag(PagedPool, sizeof(USB_ALTERNATE_SETTING_ENTRY), TAG_USBS));
  if (!entry) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = AddSupportFormat(Format);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(entry, TAG_USBS);
    return status;
  }
  entry->AlternateSetting = AlternateSetting;
  std::memcpy(&entry->Format, Format, sizeof(WAVEFORMATEXTENSIBLE));
  // Added at the tail: FindAlternateSetting returns the first match, so when two settings carry
  // the same format the one added earlier wins.
  InsertTailList(&m_AlternateSettings, &entry->Links);
  return STATUS_SUCCESS;
}

NTSTATUS CUSBStreamEngine::FindAlternateSetting(const WAVEFORMATEX* Format, ULONG FormatBytes,
                                                PUCHAR AlternateSetting) {
  PAGED_CODE();
  if (!Format || !AlternateSetting || FormatBytes < sizeof(WAVEFORMATEX)) {
    return STATUS_INVALID_PARAMETER;
  }
  SIZE_T compare = 0;
  if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible request with cbSize 22 compares 18 + 22 = 40 bytes. A larger cbSize is capped
    // at 40, so the compare never reads past the stored entry.
    compare = sizeof(WAVEFORMATEX) + Format->cbSize;
    if (compare > USB_STREAM_FORMAT_COMPARE_BYTES) compare = USB_STREAM_FORMAT_COMPARE_BYTES;
    if (FormatBytes < compare) {
      USB_TRACE("CUSBStreamEngine::FindAlternateSetting record of %u bytes, cbSize %u", FormatBytes, Format->cbSize);
      return STATUS_INVALID_PARAMETER;
    }
  }
  for (PLIST_ENTRY links = m_AlternateSettings.Flink; links != &m_AlternateSettings; links = links->Flink) {
    auto* entry = CONTAINING_RECORD(links, USB_ALTERNATE_SETTING_ENTRY, Links);
    const WAVEFORMATEX& listed = entry->Format.Format;
    bool match = false;
    if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      // cbSize is compared on its own first: it fixes how many bytes are compared, and an entry of
      // another size must not match on a shared prefix.
      match = listed.cbSize == Format->cbSize && RtlCompareMemory(&entry->Format, Format, compare) == compare;
    } else {
      // A plain record has no SubFormat, so its tag is held against the entry's Data1: tag 1 (PCM)
      // matches 0x00000001. The upper half of Data1 must be zero, or the cast to 16 bits would let
      // an unrelated SubFormat match.
      match = listed.nChannels == Format->nChannels && listed.nSamplesPerSec == Format->nSamplesPerSec &&
              listed.wBitsPerSample == Format->wBitsPerSample &&
              static_cast<USHORT>(entry->Format.SubFormat.Data1) == Format->wFormatTag &&
              (entry->Format.SubFormat.Data1 >> 16) == 0;
    }
    if (match) {
      *AlternateSetting = entry->AlternateSetting;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

// On success the caller owns a reference and must release the device object. Callers also test the
// pointer for null, which is why it is cleared before anything can fail.
NTSTATUS CUSBStreamEngine::QueryDevice(PUSBDEV* Device) {
  *Device = nullptr;
  if (!m_Hal) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  return m_Hal->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(Device));
}

// The result points into the device's configuration descriptor and is not a copy, so callers do
// not free it. Class 1 and subclass 2 restrict the search to audio-streaming interfaces; -1
// accepts any protocol.
PUSB_INTERFACE_DESCRIPTOR CUSBStreamEngine::FindAlternateSettingDescriptor(PUSBDEV Device, UCHAR AlternateSetting) {
  PUSB_CONFIGURATION_DESCRIPTOR config = Device->GetConfigurationDescriptor();
  if (!config) {
    return nullptr;
  }
  return USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(m_EngineId), AlternateSetting, 1, 2, -1);
}

ULONG CUSBStreamEngine::GetPacketsPerMillisecond(UCHAR AlternateSetting) {
  PAGED_CODE();
  ULONG packets = 1;
  PUSBDEV device = nullptr;
  if (!NT_SUCCESS(QueryDevice(&device)) || !device) {
    return packets;
  }
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  PUSB_INTERFACE_DESCRIPTOR iface = FindAlternateSettingDescriptor(device, AlternateSetting);
  if (config && iface) {
    PVOID position = iface;
    // Bounded by the interface's own endpoint count, because the parser searches to the end of the
    // configuration and would otherwise go on into the next interface.
    for (UCHAR tries = 0; tries < iface->bNumEndpoints; ++tries) {
      auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(
          USBD_ParseDescriptors(config, config->wTotalLength, position, USB_ENDPOINT_DESCRIPTOR_TYPE));
      if (!endpoint) break;
      if (IsIsochronousDataEndpoint(endpoint)) {
        if (device->IsHighSpeed()) {
          const UCHAR interval = endpoint->bInterval;
          if (interval >= 1 && interval <= 4) {
            // bInterval is an exponent over 125 us microframes: 1 gives 8 packets per millisecond,
            // 2 gives 4, 3 gives 2 and 4 gives 1.
            packets = 8u >> (interval - 1);
          } else {
            USB_TRACE("CUSBStreamEngine::GetPacketsPerMillisecond interface %u alt %u bInterval %u: 1 packet",
                      m_EngineId, AlternateSetting, interval);
          }
        }
        // The first isochronous data endpoint decides, even when its interval was out of range and
        // the count stayed at 1.
        break;
      }
      // The parser also tests the descriptor at its start position, so without this step it would
      // return the same endpoint again.
      position = reinterpret_cast<PUCHAR>(endpoint) + endpoint->bLength;
    }
  }
  device->Release();
  return packets;
}

// Returns 0 when the device object cannot be had, which a caller cannot tell from a real frame
// number 0.
ULONG CUSBStreamEngine::QueryCurrentFrame() {
  ULONG frame = 0;
  PUSBDEV device = nullptr;
  if (NT_SUCCESS(QueryDevice(&device)) && device) {
    device->GetCurrentFrameNumber(&frame);
    device->Release();
  }
  return frame;
}

void CUSBStreamEngine::FreeInterfaceInformation() {
  if (m_InterfaceInfo) {
    ExFreePoolWithTag(m_InterfaceInfo, TAG_URB);
    m_InterfaceInfo = nullptr;
  }
  // The indices refer to the Pipes array just freed, so they must be invalidated with it.
  m_DataPipeIndex = USB_STREAM_NO_PIPE;
  m_FeedbackPipeIndex = USB_STREAM_NO_PIPE;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::SelectAlternateSetting(UCHAR, PUSB_STREAM_CLIENT) {
  return STATUS_NOT_IMPLEMENTED;
}

// Goes through the virtual slot, so a concrete engine's own selection code runs for setting 0 as
// well.
STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::SelectZeroBandwidth() { return SelectAlternateSetting(0, nullptr); }

// The previous copy is dropped before anything is sent, so after a failure no interface
// information remains. On success both pipe indices are still USB_STREAM_NO_PIPE; the caller has
// to choose them and update the I/O reference.
NTSTATUS CUSBStreamEngine::SelectInterface(PUSBDEV Device, UCHAR AlternateSetting) {
  PAGED_CODE();
  FreeInterfaceInformation();
  PUSB_INTERFACE_DESCRIPTOR iface = FindAlternateSettingDescriptor(Device, AlternateSetting);
  if (!iface) {
    USB_TRACE("CUSBStreamEngine::SelectInterface interface %u has no alternate setting %u", m_EngineId,
              AlternateSetting);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG pipes = iface->bNumEndpoints;
  // The request grows with the endpoint count, because the driver stack writes one pipe record per
  // endpoint back into this URB.
  const USHORT size = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, TAG_URB));
  if (!urb) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(urb, 0, size);
  UsbBuildSelectInterfaceRequest(urb, size, Device->GetConfigurationHandle(), static_cast<UCHAR>(m_EngineId),
                                 AlternateSetting);
  NTSTATUS status = Device->SendIrpWithTimeout(urb);
  if (NT_SUCCESS(status)) {
    const USBD_INTERFACE_INFORMATION& returned = urb->UrbSelectInterface.Interface;
    const USHORT length = returned.Length;
    // The length is checked first so that the unsigned subtraction cannot wrap. The pipe count
    // must then fit in the returned length, as later code indexes Pipes up to NumberOfPipes within
    // a copy of just that many bytes.
    if (length >= GET_USBD_INTERFACE_SIZE(0) &&
        returned.NumberOfPipes <= (length - GET_USBD_INTERFACE_SIZE(0)) / sizeof(USBD_PIPE_INFORMATION)) {
      m_InterfaceInfo =
          static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPoolNx, length, TAG_URB));
      if (m_InterfaceInfo) std::memcpy(m_InterfaceInfo, &returned, length);
    }
    if (!m_InterfaceInfo) {
      // Without the copy the pipes cannot be used: give the bandwidth back.
      const USHORT zeroSize = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(0));
      // The URB is reused rather than allocated again, since memory may be what just ran out; a
      // request without pipes fits in the larger buffer.
      std::memset(urb, 0, size);
      UsbBuildSelectInterfaceRequest(urb, zeroSize, Device->GetConfigurationHandle(), static_cast<UCHAR>(m_EngineId),
                                     0);
      Device->SendIrpWithTimeout(urb);
      // Reported for a failed allocation and for an inconsistent returned length alike, whatever
      // the request for setting 0 answered.
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  } else {
    USB_TRACE("CUSBStreamEngine::SelectInterface interface %u alt %u status %x", m_EngineId, AlternateSetting, status);
  }
  ExFreePoolWithTag(urb, TAG_URB);
  return status;
}

void CUSBStreamEngine::UpdateIoReference(PUSBDEV Device, UCHAR AlternateSetting) {
  // One reference while a nonzero setting is selected, however often it is
  // reselected (a restart selects the running setting again).
  if (AlternateSetting != 0 && !m_HoldsIoReference) {
    Device->AcquireIoReference();
    m_HoldsIoReference = TRUE;
  } else if (AlternateSetting == 0 && m_HoldsIoReference) {
    Device->ReleaseIoReference();
    m_HoldsIoReference = FALSE;
  }
}

BOOLEAN CUSBStreamEngine::DeclaresSamplingFrequencyControl(PUSBDEV Device, UCHAR AlternateSetting,
                                                           UCHAR EndpointAddress) {
  PAGED_CODE();
  PUSB_CONFIGURATION_DESCRIPTOR config = Device->GetConfigurationDescriptor();
  PUSB_INTERFACE_DESCRIPTOR iface = FindAlternateSettingDescriptor(Device, AlternateSetting);
  if (!config || !iface) {
    return FALSE;
  }
  // The class-specific endpoint descriptor follows its endpoint, before the next
  // endpoint or interface of the configuration.
  const PUCHAR end = reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
  bool atEndpoint = false;
  // Each descriptor must have at least its two header bytes and end within wTotalLength. A length
  // below 2 ends the walk; a length of 0 would otherwise keep it in place forever.
  for (PUCHAR d = reinterpret_cast<PUCHAR>(iface) + iface->bLength; d + 2 <= end && d[0] >= 2 && d + d[0] <= end;
       d += d[0]) {
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
      // A second endpoint after the wanted one means that its class-specific descriptor is absent,
      // so the answer is FALSE.
      if (atEndpoint) break;
      // Stays false for an endpoint with another address, so the class-specific descriptor that
      // follows that endpoint is skipped.
      atEndpoint = d[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR) && d[2] == EndpointAddress;
    } else if (atEndpoint && d[1] == kCsEndpoint && d[0] >= kCsEndpointGeneralLength && d[2] == kEpGeneral) {
      return (d[3] & kSamplingFrequencyAttribute) ? TRUE : FALSE;
    }
  }
  return FALSE;
}

// Needs the interface information and m_DataPipeIndex of the current selection, because the
// request is addressed to the data endpoint.
NTSTATUS CUSBStreamEngine::SetSamplingFrequency(PUSBDEV Device, UCHAR AlternateSetting, ULONG Rate) {
  PAGED_CODE();
  if (!m_InterfaceInfo || m_DataPipeIndex == USB_STREAM_NO_PIPE) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  const UCHAR address = m_InterfaceInfo->Pipes[m_DataPipeIndex].EndpointAddress;
  // A device that declares no such control stalls the request: it runs the
  // endpoint at the rate its alternate setting names.
  if (!DeclaresSamplingFrequencyControl(Device, AlternateSetting, address)) {
    USB_TRACE("CUSBStreamEngine::SetSamplingFrequency interface %u alt %u endpoint %02x declares no control",
              m_EngineId, AlternateSetting, address);
    return STATUS_SUCCESS;
  }
  // The control takes a 3-byte little-endian rate in Hz: 48000 is 0x00BB80 and goes out as 80 BB
  // 00.
  UCHAR rate[3] = {static_cast<UCHAR>(Rate), static_cast<UCHAR>(Rate >> 8), static_cast<UCHAR>(Rate >> 16)};
  URB urb;
  std::memset(&urb, 0, sizeof(urb));
  UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_ENDPOINT, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        kStreamSetCur, kSamplingFrequencyControl, address, rate, nullptr, sizeof(rate), nullptr);
  NTSTATUS status = Device->SendIrpWithTimeout(&urb);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBStreamEngine::SetSamplingFrequency interface %u rate %u status %x: back to setting 0", m_EngineId,
              Rate, status);
    // The stream cannot run at a rate the device refused: give the bus bandwidth of
    // the setting back and keep no pipes.
    SelectInterface(Device, 0);
    // Selecting setting 0 may have stored a copy of its own; freeing it leaves no selection, so
    // later pipe requests are refused. The status returned is still that of the refused rate.
    FreeInterfaceInformation();
    UpdateIoReference(Device, 0);
  }
  return status;
}

STDMETHODIMP_(BOOLEAN) CUSBStreamEngine::IsAlternateSettingValid(UCHAR, ULONG) { return TRUE; }

// Setting 0 is answered without asking the device. For the others the device returns a size byte
// followed by a bitmap with one bit per alternate setting.
BOOLEAN CUSBStreamEngine::QueryValidAlternateSetting(UCHAR AlternateSetting) {
  PAGED_CODE();
  if (AlternateSetting == 0) {
    return TRUE;
  }
  PUSBDEV device = nullptr;
  if (!NT_SUCCESS(QueryDevice(&device)) || !device) {
    return FALSE;
  }
  const SIZE_T urbBytes = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  // One nonpaged block holds the URB and, right behind it, the answer buffer, so a single free
  // releases both.
  auto* block =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, urbBytes + kValidSettingsAnswerBytes, TAG_US20));
  BOOLEAN valid = FALSE;
  if (block) {
    std::memset(block, 0, urbBytes + kValidSettingsAnswerBytes);
    auto* urb = reinterpret_cast<PURB>(block);
    PUCHAR answer = block + urbBytes;
    UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE, static_cast<USHORT>(urbBytes), USBD_TRANSFER_DIRECTION_IN,
                          0, kStreamSetCur, kValidAlternateSettingsControl, static_cast<USHORT>(m_EngineId), answer, nullptr,
                          kValidSettingsAnswerBytes, nullptr);
    if (NT_SUCCESS(device->SendIrpWithTimeout(urb))) {
      // The bitmap byte must lie inside what the device answered, whatever
      // bControlSize claims.
      ULONG returned = urb->UrbControlVendorClassRequest.TransferBufferLength;
      if (returned > kValidSettingsAnswerBytes) returned = kValidSettingsAnswerBytes;
      // Byte 0 is the bitmap size, so the bits start at byte 1. Setting 9 is bit 1 of byte 2,
      // which needs a size of at least 2 and at least 3 returned bytes. With 5 bytes at most,
      // settings above 31 answer FALSE.
      const ULONG byte = 1 + AlternateSetting / 8u;
      if (returned >= 1 && AlternateSetting < 8u * answer[0] && byte < returned) {
        valid = (answer[byte] >> (AlternateSetting % 8u)) & 1u ? TRUE : FALSE;
      }
    }
    ExFreePoolWithTag(block, TAG_US20);
  }
  device->Release();
  return valid;
}

// Any format other than the raw-data SubFormat, and a null one, succeeds without a request, so
// callers can call it for every format.
NTSTATUS CUSBStreamEngine::PrepareVendorFormat(const WAVEFORMATEXTENSIBLE* ClientFormat) {
  PAGED_CODE();
  if (!ClientFormat || ClientFormat->Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE ||
      !IsEqualGUID(ClientFormat->SubFormat, kRawDataSubFormat)) {
    return STATUS_SUCCESS;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    // A successful query that gave no device object must not be reported as success.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  const SIZE_T urbBytes = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, urbBytes, TAG_PMET));
  if (urb) {
    std::memset(urb, 0, urbBytes);
    // The request has no data stage; the request code and the interface number in wIndex carry the
    // whole message.
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_INTERFACE, static_cast<USHORT>(urbBytes), 0, 0,
                          kVendorRawFormatRequest, 0, static_cast<USHORT>(m_EngineId), nullptr, nullptr, 0, nullptr);
    status = device->SendIrpWithTimeout(urb);
    ExFreePoolWithTag(urb, TAG_PMET);
  } else {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  device->Release();
  return status;
}

// Refuses when nothing is selected or the index lies outside the selection. USB_STREAM_NO_PIPE is
// such an index, so callers can pass a pipe index unchecked, for example that of a feedback pipe
// the setting does not have.
NTSTATUS CUSBStreamEngine::SendPipeRequest(USHORT Function, UCHAR PipeIndex) {
  PAGED_CODE();
  if (!m_InterfaceInfo || PipeIndex == USB_STREAM_NO_PIPE || PipeIndex >= m_InterfaceInfo->NumberOfPipes) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  URB urb;
  std::memset(&urb, 0, sizeof(urb));
  UsbBuildUrbHeader(&urb, Function, sizeof(struct _URB_PIPE_REQUEST));
  urb.UrbPipeRequest.PipeHandle = m_InterfaceInfo->Pipes[PipeIndex].PipeHandle;
  status = device->SendIrpWithTimeout(&urb);
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::AbortDataPipe() { return SendPipeRequest(URB_FUNCTION_ABORT_PIPE, m_DataPipeIndex); }

// Takes the index as a parameter, unlike AbortDataPipe, so the feedback pipe can be reset as well
// as the data pipe.
NTSTATUS CUSBStreamEngine::ResetPipe(UCHAR PipeIndex) {
  return SendPipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, PipeIndex);
}
