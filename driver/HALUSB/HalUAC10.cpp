/*
 * Drives a USB Audio Class 1.0 device from probe to stop. ProbHW reads the product string, derives
 * the capability record from it or from the ids, and then walks the descriptors to build units and
 * engines. Start selects the audio control interface and, if it has a matching interrupt pipe,
 * runs a status thread that keeps one transfer pending and refreshes the unit a status word names.
 * The thread reads the interface information, the pipe index and the unit list, so these must be
 * set before it starts and kept until it has ended.
 */
#include "HalUAC10.h"

#include <ntstrsafe.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <cstring>

#include "HalUsbShared.h"
#include "TerminalType.h"
#include "USBTrace.h"
#include "VendorRequest.h"

namespace {

// The controller-model texts the probe compares the product string's beginning
// with, and how many characters of each are compared.
struct ModelText {
  const WCHAR* Text;
  // Fewer than the text holds: with 4, only "KVA1" is compared, so whatever follows in the
  // device's string does not matter.
  ULONG Chars;
};
// These are indices into the table below and must keep its order.
enum : ULONG { kModelText1 = 0, kModelText2 = 1, kModelText3 = 2 };
const ModelText kModelTexts[] = {
    {u"KVA1 USB Audio", 4},
    {u"KVB200 USB Audio", 6},
    {u"KVC300 USB Audio", 6},
};

constexpr UCHAR kProductStringIndex = 0x50;
constexpr UCHAR kProductStringFallbackIndex = 0x32;
constexpr USHORT kLanguageEnglishUs = 0x0409;
// Characters of the product-string buffer, the terminator kept.
constexpr ULONG kProductStringChars = (HAL_PRODUCT_STRING_BYTES - 2) / sizeof(WCHAR) - 1;

// This lies in the real-time range of 16 to 31, so ordinary threads do not delay the handling of a
// status change.
constexpr KPRIORITY kStatusThreadPriority = 24;
// Used both to recognise the interrupt pipe by its packet size and as the length of the transfer.
constexpr ULONG kStatusWordBytes = 2;

// No length is passed, so text must be terminated or hold at least Chars characters. A shorter
// string ends the comparison at its terminator, because the compared model characters are not
// null.
bool BeginsWith(const WCHAR* text, const ModelText& model) {
  for (ULONG i = 0; i < model.Chars; ++i) {
    if (text[i] != model.Text[i]) return false;
  }
  return true;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here and leaves the IRP with the
// status thread, which sends it again or frees it. The routine may run at DISPATCH_LEVEL, so the
// event must be in nonpaged memory.
NTSTATUS SetEventCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS CreateHalUAC10(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return UsbCreateHal<CHalUAC10>(Hal, UnknownOuter, VendorId, ProductId, TAG_UAC1);
}

// HAL_NO_PIPE marks that no interrupt pipe is in use; Stop tests it to decide whether there is a
// thread to end.
CHalUAC10::CHalUAC10(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CAudioHal(UnknownOuter),
      m_AudioControlInterface(0),
      m_InterfaceInfo(nullptr),
      m_InterruptPipeIndex(HAL_NO_PIPE),
      m_SecondPipeIndex(HAL_NO_PIPE),
      m_Status{},
      m_VendorId(VendorId),
      m_ProductId(ProductId),
      m_UsbUnitList(nullptr) {
  HalInitializeStatusThread(&m_Status);
}

// Stop leaves the thread alone when the base's stop fails or no pipe is set, so the thread is
// stopped once more here, which does nothing if it is already gone. That must come before the
// interface information and the units are released, since the thread uses both.
CHalUAC10::~CHalUAC10() {
  USB_TRACE("CHalUAC10::~CHalUAC10 vendor %04x product %04x", m_VendorId, m_ProductId);
  CHalUAC10::Stop();
  StopStatusThread();
  UsbFreeInterfaceInfo(&m_InterfaceInfo);
  ReleaseUsbUnits();
}

NTSTATUS CHalUAC10::ReleaseUsbUnits() {
  UsbReleaseUnitList(&m_UsbUnitList);
  return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUsbAudioHal)) {
    *Interface = PVOID(static_cast<PUSBAUDIOHAL>(this));
    static_cast<PUSBAUDIOHAL>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CAudioHal::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// ---------------------------------------------------------------------------
// IUsbAudioHal

STDMETHODIMP_(NTSTATUS) CHalUAC10::GetHalCallbackObject(PCALLBACK_OBJECT* Callback) {
  return UsbHalCallbackObject(m_HalCallback, Callback);
}

STDMETHODIMP_(NTSTATUS) CHalUAC10::InitHardware(ULONG) { return STATUS_SUCCESS; }

// The call is virtual, so a derived class that overrides InitHardware has its own version run at
// power-up.
void CHalUAC10::OnUsbPowerUp() { static_cast<PUSBAUDIOHAL>(this)->InitHardware(0); }

STDMETHODIMP_(void) CHalUAC10::PowerChangeState(POWER_STATE NewState) { UsbAudioPowerChangeState(NewState); }

// Renames the engines whose terminal type has changed. The first failure ends the loop and is
// returned, leaving later engines for another call; with no engines the answer is a failure as
// well.
STDMETHODIMP_(NTSTATUS) CHalUAC10::NeedReenumStreamEngineType(PVOID) {
  PAGED_CODE();
  const ULONG engines = GetStreamEngineCount();
  if (engines == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) {
      break;
    }
    if (UsbTakeTerminalTypeChange(engine)) {
      status = RenameStreamEngine(engine);
      if (!NT_SUCCESS(status)) {
        break;
      }
    }
  }
  return status;
}

// Everything that can fail before the engine is touched is done first: the name is
// made, then the subdevice removed and registered again under it, so that a failure
// leaves the endpoint registered as it was.
NTSTATUS CHalUAC10::RenameStreamEngine(PSTREAMENGINE Engine) {
  PAGED_CODE();
  const PUNKNOWN adapter = static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this));
  const ULONG type = Engine->GetTerminalType();
  // Whatever is not a capture engine is named as an output.
  const bool render = Engine->GetEngineType() != STREAM_ENGINE_CAPTURE;
  PCWSTR kind = EndpointKindName(type);
  if (!kind) {
    USB_TRACE("CHalUAC10::NeedReenumStreamEngineType terminal type %u has no name", type);
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG counted = UsbEngineNameCounter(m_DeviceObject, type, render);
  // The counter is turned into a number from zero: a count of 3 gives 2 and a name ending in
  // "Out02" for a render engine, while a count of 0 also gives 0.
  const ULONG number = counted ? counted - 1 : 0;
  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, 102, TAG_TEMP));
  if (!name) {
    return STATUS_UNSUCCESSFUL;
  }
  // The 102 bytes hold 50 characters and the terminator. A longer name makes the call fail instead
  // of overrunning the buffer, and the engine is then not touched.
  NTSTATUS status = RtlStringCbPrintfW(name, 102, render ? u"%sOut%02d" : u"%sIn%02d", kind, number);
  if (NT_SUCCESS(status)) {
    Engine->RemoveMiniport(m_DeviceObject, nullptr, adapter);
    status = Engine->SetName(name);
    if (NT_SUCCESS(status)) {
      status = Engine->UpdateMiniport(m_DeviceObject, nullptr, adapter);
    }
  }
  USB_TRACE("CHalUAC10::NeedReenumStreamEngineType renamed to %ws status %x", name, status);
  ExFreePoolWithTag(name, TAG_TEMP);
  return status;
}

// ---------------------------------------------------------------------------
// Capability records

STDMETHODIMP_(NTSTATUS) CHalUAC10::GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) {
  return UsbHalCapsOfEngine(this, EngineIndex, Caps);
}

// Builds the record for one endpoint from the probed one, so ProbHW must have run first. Two
// devices are picked by their ids and have rules of their own; for others, terminal type 3 gets an
// all-zero record and the remaining types get the probed flags, device value and ASIO word.
STDMETHODIMP_(NTSTATUS) CHalUAC10::GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) {
    return STATUS_UNSUCCESSFUL;
  }
  HAL_CAPS caps = {};
  if (m_VendorId == 0x0D8C && m_ProductId == 0x0058) {
    // The probed flags are kept and one bit is added for capture from terminal type 7. DeviceValue
    // stays zero here and in the next branch.
    caps.Flags = m_Caps.Flags;
    if (EngineType == STREAM_ENGINE_CAPTURE && TerminalType == 7) caps.Flags |= 0x800000;
    caps.AsioWord = m_Caps.AsioWord;
  } else if (m_VendorId == 0x125F && m_ProductId == 0x8528) {
    // The flags come from the engine and terminal type alone, not from the probe: capture from
    // type 7 gives 0x28000, output to type 2 gives 8 and to type 18 gives 0x40000, and other pairs
    // give 0.
    if (EngineType == STREAM_ENGINE_CAPTURE) {
      caps.Flags = TerminalType == 7 ? 0x28000 : 0;
    } else {
      caps.Flags = TerminalType == 2 ? 8 : (TerminalType == 18 ? 0x40000 : 0);
    }
    caps.AsioWord = m_Caps.AsioWord;
  } else if (TerminalType != 3) {
    caps.Flags = m_Caps.Flags;
    caps.DeviceValue = m_Caps.DeviceValue;
    caps.AsioWord = m_Caps.AsioWord;
  }
  *Caps = caps;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Initialisation and probe

STDMETHODIMP_(NTSTATUS)
CHalUAC10::Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3, PVOID Argument4) {
  PAGED_CODE();
  // The list is made first, and if that fails the base is not initialised at all.
  const NTSTATUS status = UsbCreateUnitList(&m_UsbUnitList, TAG_UAC1);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  return CAudioHal::Init(ResourceList, DeviceObject, Argument3, Argument4);
}

// Reads the string descriptor into Text, cut to fit and terminated. TextChars must be at least 1,
// since one place is kept for the terminator. On failure Text is left as it was, so the caller
// must go by the status.
NTSTATUS CHalUAC10::ReadProductString(PUSBDEV Device, PWCHAR Text, ULONG TextChars) {
  PAGED_CODE();
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, HAL_PRODUCT_STRING_BYTES, TAG_PMET));
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), TAG_PMET));
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (buffer && urb) {
    const UCHAR indices[] = {kProductStringIndex, kProductStringFallbackIndex};
    // The second index is tried only when the first request fails; an empty string that arrives
    // counts as success. Buffer and URB are cleared and built again for each try, so nothing of a
    // failed request remains in them.
    for (UCHAR index : indices) {
      std::memset(buffer, 0, HAL_PRODUCT_STRING_BYTES);
      std::memset(urb, 0, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
      UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE,
                                   index, kLanguageEnglishUs, buffer, nullptr, HAL_PRODUCT_STRING_BYTES, nullptr);
      status = Device->SendIrpWithTimeout(urb);
      if (NT_SUCCESS(status)) break;
    }
    if (NT_SUCCESS(status)) {
      // The characters the descriptor claims, within what arrived and what the
      // caller's buffer holds with its terminator.
      ULONG returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
      if (returned > HAL_PRODUCT_STRING_BYTES) returned = HAL_PRODUCT_STRING_BYTES;
      // The descriptor's first byte is its length, including a 2-byte header. A claimed length of
      // 26 means 12 characters, but if only 20 bytes arrived, 9 are taken. A length below 2 gives
      // an empty string.
      ULONG chars = buffer[0] >= 2 ? (buffer[0] - 2u) / 2u : 0;
      const ULONG arrived = returned >= 2 ? (returned - 2) / 2 : 0;
      if (chars > arrived) chars = arrived;
      if (chars > TextChars - 1) chars = TextChars - 1;
      for (ULONG i = 0; i < chars; ++i) {
        // The characters are little-endian pairs after the header: bytes 4B 00 make 0x004B, "K".
        Text[i] = static_cast<WCHAR>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
      }
      Text[chars] = 0;
    }
  }
  // Either allocation may have failed alone, so each is tested by itself.
  if (buffer) ExFreePoolWithTag(buffer, TAG_PMET);
  if (urb) ExFreePoolWithTag(urb, TAG_PMET);
  return status;
}

// Fills the capability record by model. ProbHW zeroes the record beforehand, so a field not set
// here stays 0. Without a product string, two devices are still known by their ids and others
// fail. With one, a model that matches none of the texts succeeds with an all-zero record.
NTSTATUS CHalUAC10::ProbeCapabilities(PUSBDEV, const WCHAR* ProductString) {
  PAGED_CODE();
  if (!ProductString) {
    if (m_VendorId == 0x1B1C && m_ProductId == 0x0A04) {
      m_Caps.Flags = 0x24;
      return STATUS_SUCCESS;
    }
    if (m_VendorId == 0x047F && m_ProductId == 0xD957) {
      m_Caps.Flags = 0x3C0264;
      m_Caps.DeviceValue = 12;
      return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
  }
  PUNKNOWN outer = GetOuterUnknown();
  if (BeginsWith(ProductString, kModelTexts[kModelText1])) {
    UCHAR value = 0;
    ULONG length = 1;
    // One byte is read. A value other than 0x1F is no error: the probe goes on with the flags at
    // zero.
    NTSTATUS status = ReadData(outer, &value, &length, 2, 0x0051);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    if (value == 0x1F) {
      // This is the general value for the model; the ids tested below replace it for particular
      // products.
      m_Caps.Flags = 0x3E10A0;
      if (m_VendorId == 0x09DA && (m_ProductId == 0x2701 || m_ProductId == 0x2702 || m_ProductId == 0x2703)) {
        m_Caps.Flags = 0x3E00A5;
      } else if (m_VendorId == 0x0D8C && m_ProductId == 0x0065) {
        m_Caps.Flags = 0x3E00A0;
      } else if (m_VendorId == 0x251F && m_ProductId == 0x3001) {
        m_Caps.AsioWord &= ~1u;
        m_Caps.Flags = 0x3E00A4;
      }
    }
    return STATUS_SUCCESS;
  }
  if (BeginsWith(ProductString, kModelTexts[kModelText2])) {
    UCHAR a = 0;
    UCHAR b = 0;
    ULONG length = 1;
    NTSTATUS status = ReadData(outer, &a, &length, 0, 0x001A);
    if (NT_SUCCESS(status)) {
      // The length is passed by pointer, so it is set again to ask for one byte whatever the first
      // read left in it.
      length = 1;
      status = ReadData(outer, &b, &length, 0, 0x0020);
    }
    if (!NT_SUCCESS(status)) {
      return status;
    }
    // The mask keeps bits 1 to 3 of the first byte: 0x19 gives 0x08 and passes here, 0x0F gives
    // 0x0E and takes the next branch, which also sets the ASIO word. Both need bit 1 of the second
    // byte clear; other combinations fail the probe.
    if ((a & 0x0E) == 0x08 && !(b & 0x02)) {
      m_Caps.Flags = 0x3E087;
    } else if ((a & 0x0E) == 0x0E && !(b & 0x02)) {
      m_Caps.AsioWord = 2;
      m_Caps.Flags = 0x3E087;
    } else {
      return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
  }
  if (BeginsWith(ProductString, kModelTexts[kModelText3])) {
    m_Caps.AsioWord = 2;
  }
  return STATUS_SUCCESS;
}

// Probes in a fixed order: product string, capabilities, control walk, streaming walk. A failure
// skips the later steps, and the device reference is dropped on the common way out.
STDMETHODIMP_(NTSTATUS) CHalUAC10::ProbHW() {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!device) {
    return STATUS_UNSUCCESSFUL;
  }
  WCHAR product[kProductStringChars + 1] = {};
  const NTSTATUS read = ReadProductString(device, product, kProductStringChars + 1);
  // The capability branches set only some fields, so without this a second probe would keep values
  // of the first.
  std::memset(&m_Caps, 0, sizeof(m_Caps));
  // Running out of memory says nothing about the device, so it ends the probe instead of counting
  // as a device without a string.
  if (read == STATUS_INSUFFICIENT_RESOURCES) {
    status = read;
  } else {
    status = ProbeCapabilities(device, NT_SUCCESS(read) ? product : nullptr);
    // When neither the string nor the ids identified the device, the error of the read is
    // returned, as it tells more than the general failure.
    if (!NT_SUCCESS(status) && !NT_SUCCESS(read) && status == STATUS_UNSUCCESSFUL) {
      status = read;
    }
  }
  USB_TRACE("CHalUAC10::ProbHW product string %x caps %x status %x", read, m_Caps.Flags, status);
  if (NT_SUCCESS(status)) {
    status = ParseAudioControl();
  }
  if (NT_SUCCESS(status)) {
    status = ParseAudioStreaming();
  }
  device->Release();
  return status;
}

// ---------------------------------------------------------------------------
// Start, stop and the status thread

STDMETHODIMP_(NTSTATUS) CHalUAC10::Start() {
  PAGED_CODE();
  // With a thread already created, the interface is not selected again and only the base is
  // started.
  if (m_Status.Thread) {
    return CAudioHal::Start();
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  PURB urb = nullptr;
  bool startUnits = true;
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  // Looks for alternate setting 0 of the control interface with class 1 (audio) and subclass 1
  // (audio control); -1 accepts any protocol.
  PUSB_INTERFACE_DESCRIPTOR iface =
      config ? USBD_ParseConfigurationDescriptorEx(config, config, m_AudioControlInterface, 0, 1, 1, -1) : nullptr;
  // A control interface without endpoints cannot report status, so the device is started without
  // the thread.
  if (iface && iface->bNumEndpoints > 0) {
    // The request ends in an array of pipes, so its size grows with the number of endpoints.
    const USHORT size = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(iface->bNumEndpoints));
    urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, TAG_URB));
    if (urb) {
      std::memset(urb, 0, size);
      UsbBuildSelectInterfaceRequest(urb, size, device->GetConfigurationHandle(), m_AudioControlInterface, 0);
      status = device->SendIrpWithTimeout(urb);
      if (!NT_SUCCESS(status)) {
        USB_TRACE("CHalUAC10::Start select interface %u status %x", m_AudioControlInterface, status);
        startUnits = false;
      }
    }
  }
  if (urb && startUnits) {
    // The information must outlast the URB, which is freed below, because the thread takes its
    // pipe handle from it.
    if (!NT_SUCCESS(UsbKeepInterfaceInfo(urb->UrbSelectInterface.Interface, &m_InterfaceInfo))) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      startUnits = false;
    } else {
      m_InterruptPipeIndex = HAL_NO_PIPE;
      for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_InterfaceInfo->Pipes[i];
        // Bit 7 of the address marks an IN endpoint, so 0x83 passes and 0x03 does not. The first
        // interrupt pipe with a packet size of exactly 2 bytes is taken.
        if ((pipe.EndpointAddress & 0x80) && pipe.PipeType == UsbdPipeTypeInterrupt &&
            pipe.MaximumPacketSize == kStatusWordBytes) {
          m_InterruptPipeIndex = static_cast<UCHAR>(i);
          break;
        }
      }
      // With no such pipe the information has no further use. The index stays HAL_NO_PIPE, so Stop
      // will not look for a thread.
      if (m_InterruptPipeIndex == HAL_NO_PIPE) {
        UsbFreeInterfaceInfo(&m_InterfaceInfo);
      } else {
        // The thread reads the interface information and the pipe index as it begins, so both are
        // set before it is created.
        status = CreateStatusThread();
        if (!NT_SUCCESS(status)) {
          USB_TRACE("CHalUAC10::Start status thread %x", status);
          startUnits = false;
        }
      }
    }
  }
  if (urb) ExFreePoolWithTag(urb, TAG_URB);
  device->Release();
  // After a failed selection or thread start, the base is not started and the error of that step
  // is returned.
  return startUnits ? CAudioHal::Start() : status;
}

NTSTATUS CHalUAC10::CreateStatusThread() {
  PAGED_CODE();
  return HalCreateStatusThread(&m_Status, StatusThreadStart, this, kStatusThreadPriority);
}

void CHalUAC10::StopStatusThread() {
  // Its abort and cancel make the pending interrupt transfer complete.
  HalStopStatusThread(&m_Status);
}

// The base is stopped first, then the thread. Clearing the pipe index makes a second call skip the
// thread part.
STDMETHODIMP_(NTSTATUS) CHalUAC10::Stop() {
  PAGED_CODE();
  NTSTATUS status = CAudioHal::Stop();
  if (NT_SUCCESS(status) && m_InterruptPipeIndex != HAL_NO_PIPE) {
    StopStatusThread();
    // Only after the thread has ended, since it may still be reading the pipes until then.
    UsbFreeInterfaceInfo(&m_InterfaceInfo);
    m_InterruptPipeIndex = HAL_NO_PIPE;
    KeClearEvent(&m_Status.StopEvent);
    KeClearEvent(&m_Status.EndedEvent);
  }
  return STATUS_SUCCESS;
}

// Context is the object that CreateStatusThread passed; it must exist until EndedEvent is set.
VOID CHalUAC10::StatusThreadStart(PVOID Context) { static_cast<CHalUAC10*>(Context)->StatusThread(); }

// Keeps one interrupt transfer pending until it fails or a stop is requested. A missing allocation
// or device skips the transfer loop, but the path still leads through the clean-up to EndedEvent,
// on which the stopping thread waits without a timeout.
void CHalUAC10::StatusThread() {
  auto* done = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), TAG_UAC1));
  PUSBDEV device = nullptr;
  PURB transfer = nullptr;
  PURB abort = nullptr;
  PIRP irp = nullptr;
  UCHAR status[kStatusWordBytes] = {};
  bool outstanding = false;
  if (done) {
    KeInitializeEvent(done, NotificationEvent, TRUE);
    if (!NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device)))) {
      device = nullptr;
    }
  }
  if (device) {
    transfer = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), TAG_UAC1));
    abort = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(struct _URB_PIPE_REQUEST), TAG_UAC1));
    irp = device->AllocateIrp();
  }
  if (transfer && abort && irp && m_InterfaceInfo && m_InterruptPipeIndex < m_InterfaceInfo->NumberOfPipes) {
    const USBD_PIPE_HANDLE pipe = m_InterfaceInfo->Pipes[m_InterruptPipeIndex].PipeHandle;
    // Prepares and sends the transfer. URB and stack location are filled in anew for each round,
    // because the IRP's completion and reuse do not keep them ready for sending.
    auto submit = [&]() -> NTSTATUS {
      std::memset(transfer, 0, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
      UsbBuildInterruptOrBulkTransferRequest(transfer, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe, status,
                                             nullptr, kStatusWordBytes,
                                             USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
      next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
      next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
      next->Parameters.Others.Argument1 = transfer;
      // The three TRUE values have the routine called on success, error and cancellation, so the
      // event is set whichever way the transfer ends.
      IoSetCompletionRoutine(irp, SetEventCompletion, done, TRUE, TRUE, TRUE);
      // Must come before the send: the transfer may complete before the call returns, and clearing
      // the event afterwards would lose that signal.
      KeClearEvent(done);
      outstanding = true;
      return device->CallLowerDriver(irp);
    };
    // The transfer is sent before the units are read, so a change reported during the refresh
    // completes it and is handled in the loop.
    if (NT_SUCCESS(submit())) {
      const ULONG units = m_UsbUnitList ? m_UsbUnitList->GetCount() : 0;
      for (ULONG id = 0; id < units; ++id) {
        RefreshUnit(id);
      }
    }
    for (;;) {
      // When both events are set, the wait reports the lower index, so a finished transfer is
      // handled first and the stop is seen on the next round.
      PVOID events[2] = {done, &m_Status.StopEvent};
      const NTSTATUS fired =
          KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
      if (fired == STATUS_WAIT_0) {
        outstanding = false;
        USB_TRACE("CHalUAC10::StatusThread status %02x %02x irp %x", status[0], status[1], irp->IoStatus.Status);
        // A failed transfer ends the thread without a stop request. Its object stays referenced,
        // and a later stop returns at once because EndedEvent is already set.
        if (!NT_SUCCESS(irp->IoStatus.Status)) {
          break;
        }
        // The low four bits of the first byte name the source, 0 being the audio control
        // interface, and the second byte is the unit's id. The word 80 05 refreshes unit 5; 81 05
        // comes from an endpoint and is passed over.
        if ((status[0] & 0x0F) == 0) {
          RefreshUnit(status[1]);
        }
        // A completed IRP must be reset before it can be sent again.
        IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
        submit();
        continue;
      }
      // Stop: abort the pipe, and should the transfer still be pending, cancel it,
      // so that the wait below cannot hang on a device that never answers.
      std::memset(abort, 0, sizeof(struct _URB_PIPE_REQUEST));
      UsbBuildUrbHeader(abort, URB_FUNCTION_ABORT_PIPE, sizeof(struct _URB_PIPE_REQUEST));
      abort->UrbPipeRequest.PipeHandle = pipe;
      device->SendIrpWithTimeout(abort);
      if (KeReadStateEvent(done) == 0) {
        IoCancelIrp(irp);
      }
      break;
    }
    // The lower drivers may use the IRP, the URB and the status bytes until completion, so nothing
    // is freed before that. If the abort has already completed the transfer, the event is still
    // set and the wait returns at once.
    if (outstanding) {
      KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
    }
  }
  // The IRP goes back through the device that allocated it, so this precedes the device's release.
  if (irp) device->FreeIrp(irp);
  if (transfer) ExFreePoolWithTag(transfer, TAG_UAC1);
  if (abort) ExFreePoolWithTag(abort, TAG_UAC1);
  if (device) device->Release();
  if (done) ExFreePoolWithTag(done, TAG_UAC1);
  // Once this is set, the stopping thread may go on to destroy the object, so no member may be
  // used after it.
  KeSetEvent(&m_Status.EndedEvent, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Reads a unit's state from the device and passes the change on. Units of type 2 or 3 have the
// miniport of the engines updated; for others, the logical units made from them are updated and
// announced.
NTSTATUS CHalUAC10::RefreshUnit(ULONG DescriptorId) {
  PAGED_CODE();
  PUSBUNIT unit = nullptr;
  NTSTATUS status = FindUsbUnitById(DescriptorId, &unit);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CHalUAC10::RefreshUnit no unit %u", DescriptorId);
    return status;
  }
  ULONG changed = 0;
  status = unit->CheckUpdateUnit(0, 0, &changed);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CHalUAC10::RefreshUnit unit %u CheckUpdateUnit %x", DescriptorId, status);
    return status;
  }
  const ULONG subtype = unit->GetUnitType();
  if (subtype == 2 || subtype == 3) {
    const ULONG engines = GetStreamEngineCount();
    for (ULONG i = 0; i < engines; ++i) {
      PSTREAMENGINE engine = nullptr;
      status = GetStreamEngine(i, &engine);
      if (NT_SUCCESS(status)) {
        status = engine->UpdateMiniport(m_DeviceObject, nullptr, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this)));
      }
      // The first engine that fails ends the loop, and its error becomes the result.
      if (!NT_SUCCESS(status)) {
        break;
      }
    }
    return status;
  }
  ULONG count = 0;
  unit->GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT logical = nullptr;
    // The notice goes out only after the logical unit has taken the new state, so a listener that
    // reads it back does not get the old one. One that fails is passed over, and the result is
    // still success.
    if (NT_SUCCESS(unit->GetUnitAt(i, &logical)) && logical &&
        NT_SUCCESS(logical->Update(i, static_cast<PAUDIOHAL>(this)))) {
      NotifyUnitChange(logical->GetUnitId());
    }
  }
  return STATUS_SUCCESS;
}
