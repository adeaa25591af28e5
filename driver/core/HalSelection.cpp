// The choice of the hardware abstraction that serves the attached device
// (CUSBDev::UsbCreateUSBHal), and its aggregation into the device object.
//
// The choice rests on the first audio-control interface (its USB Audio Class
// version in bInterfaceProtocol), on the vendor and product ids, on the model text
// the maker's controllers report in string descriptor 0x50 or 0x32, and for the
// Alder controllers on a few register bits. The model texts and id pairs are data
// (tables below); the order of the decisions is the code.
//
// UAC 1.0 model texts beyond the first controllers' (Birch, Sorrel, Juniper, the two
// Alder models and Olive) choose the remaining controllers and editions, each by its
// text: "Maple" (its probe reads the model code from the digit that follows),
// "KVMaple", "CRVMaple" and "Corvane" (the KVMaple family), "CedarB", "CedarC" and
// "Cedar", "Hazel", "Larch" with the edition letter A to F and the model byte as a
// decimal digit ("LarchA1"; a Larch text without both refuses the device), "OliveB"
// and "TandiOlive". Any other text gets the plain UAC 1.0 class.
#include <usbdlib.h>

#include "HalModelTexts.h"
#include "IUsbAudioHal.h"
#include "PoolTags.h"
#include "USBDev.h"
#include "UnitTrace.h"
#include "VendorRequest.h"

namespace {

// String descriptors that carry the model text; read into a 104-byte buffer.
constexpr UCHAR kUac1ModelString = 0x50;
constexpr UCHAR kModelString = 0x32;
constexpr ULONG kModelBufferBytes = 104;
constexpr USHORT kModelUrbBytes = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
constexpr USHORT kLanguageEnglish = 0x0409;

constexpr UCHAR kProtocolUac1 = 0x00;
constexpr UCHAR kProtocolUac2 = 0x20;

// Model texts, compared as prefixes of the string's code units, case-sensitively.
struct ModelText {
  const WCHAR* text;
  ULONG units;
};
constexpr WCHAR kBirchUnits[] = {0x000B, 0x0005, 0x0050};
constexpr WCHAR kSorrelUnits[] = u"Sorrel";
constexpr WCHAR kJuniperUnits[] = u"Juniper";
constexpr WCHAR kAlderRegisterUnits[] = u"AlderRC";  // the Alder model whose code is in registers 0x20 and 0x1A
constexpr WCHAR kAlderIdleUnits[] = u"AlderS";       // the Alder model that must never be idled
constexpr WCHAR kOliveUnits[] = u"OliveM";
constexpr WCHAR kRowanUnits[] = u"Rowan";
constexpr ModelText kBirchModel = {kBirchUnits, 3};
constexpr ModelText kSorrelModel = {kSorrelUnits, 6};
constexpr ModelText kJuniperModel = {kJuniperUnits, 7};
constexpr ModelText kAlderRegisterModel = {kAlderRegisterUnits, 7};
constexpr ModelText kAlderIdleModel = {kAlderIdleUnits, 6};
constexpr ModelText kOliveModel = {kOliveUnits, 6};
constexpr ModelText kRowanModel = {kRowanUnits, 5};

// Alder registers (vendor IN request 0, one byte each).
constexpr UCHAR kAlderRegisterRequest = 0;
constexpr USHORT kAlderRegisterA = 0x20;
constexpr USHORT kAlderRegisterB = 0x1A;
constexpr ULONG kAlderRegisterCode = 4;
constexpr ULONG kAlderIdleCode = 2;

struct DeviceIds {
  USHORT vendorId;
  USHORT productId;
};
constexpr DeviceIds kMirroweOliveIds = {0x0BDA, 0x8773};
constexpr DeviceIds kOliveIds[] = {{0x0D8C, 0x0334}, {0x0E6A, 0x0111}};

// Rowan devices by id; any other Rowan gets the plain Rowan class.
enum RowanKind { kRowanT40R, kRowanT40Grande, kRowanZdlWqx };
struct RowanRow {
  DeviceIds ids;
  RowanKind kind;
};
constexpr RowanRow kRowanRows[] = {
    {{0x0D8C, 0x0326}, kRowanT40R},
    {{0x36F9, 0xD000}, kRowanT40Grande},
    {{0x260D, 0x2019}, kRowanZdlWqx},
};

BOOLEAN IsDevice(const DeviceIds& ids, USHORT vendorId, USHORT productId) {
  return ids.vendorId == vendorId && ids.productId == productId;
}

// The code units of a string descriptor as read: at most what bLength claims and
// what the buffer holds.
ULONG ModelUnits(PUSB_STRING_DESCRIPTOR model) {
  ULONG bytes = model->bLength;
  if (bytes > kModelBufferBytes) bytes = kModelBufferBytes;
  return bytes >= 2 ? (bytes - 2) / sizeof(WCHAR) : 0;
}

BOOLEAN BeginsWith(PUSB_STRING_DESCRIPTOR model, const ModelText& prefix) {
  if (ModelUnits(model) < prefix.units) return FALSE;
  return RtlCompareMemory(model->bString, prefix.text, prefix.units * sizeof(WCHAR)) == prefix.units * sizeof(WCHAR);
}

// The model texts after the first controllers', each with the creator it chooses;
// longer texts stand before the shorter ones they begin with.
struct VariantRow {
  const HAL_MODEL_TEXT* text;
  PFN_CREATE_USB_HAL USB_HAL_CREATORS::*creator;
};
constexpr VariantRow kVariantRows[] = {
    {&kHalKVMapleModel, &USB_HAL_CREATORS::CreateHalKVMaple},
    {&kHalCRVMapleModel, &USB_HAL_CREATORS::CreateHalCRVMapleWQX},
    {&kHalCorvaneModel, &USB_HAL_CREATORS::CreateHalCorvaneMaple},
    {&kHalMapleModel, &USB_HAL_CREATORS::CreateHalMaple},
    {&kHalCedarBModel, &USB_HAL_CREATORS::CreateHalCedarB},
    {&kHalCedarCModel, &USB_HAL_CREATORS::CreateHalCedarC},
    {&kHalCedarModel, &USB_HAL_CREATORS::CreateHalCedar},
    {&kHalHazelModel, &USB_HAL_CREATORS::CreateHalHazel},
    {&kHalOliveBModel, &USB_HAL_CREATORS::CreateHalOliveB},
    {&kHalTandiOliveModel, &USB_HAL_CREATORS::CreateHalTandiOlive},
};

// The model text's code units as read (at most what bLength claims and the buffer
// holds) begin with Text.
BOOLEAN BeginsWith(PUSB_STRING_DESCRIPTOR model, const HAL_MODEL_TEXT& text) {
  return HalModelBeginsWith(reinterpret_cast<const WCHAR*>(model->bString), ModelUnits(model), text);
}

}  // namespace

// Reads one string descriptor into the 104-byte buffer. A device that answers with
// fewer bytes than its own bLength has them cut to what it sent.
NTSTATUS CUSBDev::ReadModelString(UCHAR Index, PUSB_STRING_DESCRIPTOR Buffer, PURB Urb) {
  PAGED_CODE();
  RtlZeroMemory(Buffer, kModelBufferBytes);
  RtlZeroMemory(Urb, kModelUrbBytes);
  UsbBuildGetDescriptorRequest(Urb, kModelUrbBytes, USB_STRING_DESCRIPTOR_TYPE, Index, kLanguageEnglish, Buffer,
                               nullptr, kModelBufferBytes, nullptr);
  NTSTATUS status = SendIrpWithTimeout(Urb);
  if (NT_SUCCESS(status)) {
    ULONG received = Urb->UrbControlDescriptorRequest.TransferBufferLength;
    if (received < Buffer->bLength) Buffer->bLength = static_cast<UCHAR>(received);
  }
  return status;
}

NTSTATUS CUSBDev::ChooseUac20Hal(PUSB_STRING_DESCRIPTOR Model, NTSTATUS ReadStatus, PFN_CREATE_USB_HAL* Creator) {
  PAGED_CODE();
  *Creator = m_Creators->CreateHalUAC20;
  if (!NT_SUCCESS(ReadStatus) || !BeginsWith(Model, kRowanModel)) {
    return STATUS_SUCCESS;
  }
  *Creator = m_Creators->CreateHalRowan;
  for (const auto& row : kRowanRows) {
    if (IsDevice(row.ids, m_VendorId, m_ProductId)) {
      *Creator = row.kind == kRowanT40R        ? m_Creators->CreateHalQLMRowanT40R
                 : row.kind == kRowanT40Grande ? m_Creators->CreateHalQLMRowanT40GRANDE
                                               : m_Creators->CreateHalZDLRowanWQX;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUSBDev::ChooseUac10Hal(PUSB_STRING_DESCRIPTOR Model, PFN_CREATE_USB_HAL* Creator,
                                 PFN_CREATE_LARCH_HAL* Larch, PUCHAR LarchModel) {
  PAGED_CODE();
  *Creator = nullptr;
  *Larch = nullptr;
  *LarchModel = 0;
  if (BeginsWith(Model, kBirchModel)) {
    *Creator = m_Creators->CreateHalBirch;
  } else if (BeginsWith(Model, kSorrelModel)) {
    *Creator = m_Creators->CreateHalSorrel;
  } else if (BeginsWith(Model, kJuniperModel)) {
    *Creator = m_Creators->CreateHalJuniper;
  } else if (BeginsWith(Model, kAlderRegisterModel)) {
    UCHAR a = 0;
    UCHAR b = 0;
    ULONG length = 1;
    NTSTATUS status = ReadData(&a, &length, kAlderRegisterRequest, kAlderRegisterA);
    if (!NT_SUCCESS(status)) return status;
    length = 1;
    status = ReadData(&b, &length, kAlderRegisterRequest, kAlderRegisterB);
    if (!NT_SUCCESS(status)) return status;
    ULONG code = ((ULONG(a) & 2) << 2) | ((ULONG(b) >> 1) & 7);
    if (code != kAlderRegisterCode) {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal Alder register code %u refused", code);
      return STATUS_UNSUCCESSFUL;
    }
    *Creator = m_Creators->CreateHalAlder;
  } else if (BeginsWith(Model, kAlderIdleModel)) {
    UCHAR b = 0;
    ULONG length = 1;
    NTSTATUS status = ReadData(&b, &length, kAlderRegisterRequest, kAlderRegisterB);
    if (!NT_SUCCESS(status)) return status;
    ULONG code = ((ULONG(b) >> 5) & 6) | (ULONG(b) & 1);
    if (code != kAlderIdleCode) {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal Alder register value %x refused", b);
      return STATUS_UNSUCCESSFUL;
    }
    // This controller does not come back from selective suspend.
    m_IdleTimerAllowed = 0;
    *Creator = m_Creators->CreateHalAlder;
  } else if (BeginsWith(Model, kOliveModel)) {
    UNIT_TRACE("CUSBDev::UsbCreateUSBHal Olive %04x:%04x", m_VendorId, m_ProductId);
    *Creator = m_Creators->CreateHalUAC10;
    for (const auto& ids : kOliveIds) {
      if (IsDevice(ids, m_VendorId, m_ProductId)) *Creator = m_Creators->CreateHalOlive;
    }
  } else if (BeginsWith(Model, kHalLarchModel)) {
    const ULONG units = ModelUnits(Model);
    const auto* text = reinterpret_cast<const WCHAR*>(Model->bString);
    const WCHAR edition = units > kHalLarchEditionUnit ? text[kHalLarchEditionUnit] : 0;
    const LONG model = HalModelDigit(text, units, kHalLarchEditionUnit + 1);
    if (edition < u'A' || edition > u'F' || model < 0) {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal Larch model text without edition and model byte");
      return STATUS_UNSUCCESSFUL;
    }
    *Larch = m_Creators->CreateHalLarch[edition - u'A'];
    *LarchModel = static_cast<UCHAR>(model);
    UNIT_TRACE("CUSBDev::UsbCreateUSBHal Larch%c model byte %u", static_cast<char>(edition), *LarchModel);
  } else {
    for (const auto& row : kVariantRows) {
      if (BeginsWith(Model, *row.text)) {
        *Creator = m_Creators->*row.creator;
        return STATUS_SUCCESS;
      }
    }
    UNIT_TRACE("CUSBDev::UsbCreateUSBHal model text of %u units, UAC 1.0", ModelUnits(Model));
    *Creator = m_Creators->CreateHalUAC10;
  }
  return STATUS_SUCCESS;
}

// Caches the HAL's faces. Each query adds a reference to this object (the HAL's
// outer IUnknown); one release per cached face gives the count back. A HAL without
// IAudioHal or IAdapterPowerManagement is refused and released at once.
NTSTATUS CUSBDev::CacheHalInterfaces() {
  PAGED_CODE();
  PVOID face = nullptr;
  NTSTATUS status = m_Hal->QueryInterface(IID_IAudioHal, &face);
  if (NT_SUCCESS(status)) {
    m_HalAudio = static_cast<PAUDIOHAL>(face);
    face = nullptr;
    if (NT_SUCCESS(m_Hal->QueryInterface(IID_IUsbAudioHal, &face))) {
      m_HalUsb = static_cast<IUsbAudioHalCommon*>(face);
    }
    face = nullptr;
    status = m_Hal->QueryInterface(IID_IAdapterPowerManagement, &face);
    if (NT_SUCCESS(status)) {
      m_HalPower = static_cast<PADAPTERPOWERMANAGEMENT>(face);
    }
  }
  ULONG cached = (m_HalAudio ? 1 : 0) + (m_HalUsb ? 1 : 0) + (m_HalPower ? 1 : 0);
  for (ULONG i = 0; i < cached; ++i) {
    Release();
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::UsbCreateUSBHal the HAL lacks a face, status %x", status);
    DropHal();
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::UsbCreateUSBHal() {
  PAGED_CODE();
  DropHal();
  if (!m_ConfigDescriptor) {
    return STATUS_UNSUCCESSFUL;
  }
  PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(m_ConfigDescriptor, m_ConfigDescriptor, -1,
                                                                          -1, USB_DEVICE_CLASS_AUDIO, 1, -1);
  if (!control) {
    UNIT_TRACE("CUSBDev::UsbCreateUSBHal no audio-control interface");
    return STATUS_UNSUCCESSFUL;
  }
  m_AudioInterfaceNumber = control->bInterfaceNumber;
  const UCHAR protocol = control->bInterfaceProtocol;

  auto model =
      static_cast<PUSB_STRING_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPoolNx, kModelBufferBytes, TAG_MODEL_STRING));
  auto urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, kModelUrbBytes, TAG_MODEL_STRING));
  NTSTATUS status = model && urb ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;

  PFN_CREATE_USB_HAL creator = nullptr;
  PFN_CREATE_LARCH_HAL larch = nullptr;
  UCHAR larchModel = 0;
  if (NT_SUCCESS(status)) {
    if (IsDevice(kMirroweOliveIds, m_VendorId, m_ProductId)) {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal MirroweOlive %04x:%04x", m_VendorId, m_ProductId);
      creator = m_Creators->CreateHalMirroweOlive;
    } else if (protocol == kProtocolUac2) {
      NTSTATUS read = ReadModelString(kModelString, model, urb);
      status = ChooseUac20Hal(model, read, &creator);
    } else if (protocol != kProtocolUac1) {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal protocol %x not supported", protocol);
      status = STATUS_UNSUCCESSFUL;
    } else {
      NTSTATUS read = ReadModelString(kUac1ModelString, model, urb);
      if (!NT_SUCCESS(read)) {
        read = ReadModelString(kModelString, model, urb);
      }
      if (NT_SUCCESS(read)) {
        status = ChooseUac10Hal(model, &creator, &larch, &larchModel);
      } else if (!m_DeviceActive) {
        // The device left while it was asked: nothing to create a HAL for.
        status = read;
      } else {
        // A device without a model text is a plain UAC 1.0 device.
        creator = m_Creators->CreateHalUAC10;
      }
    }
  }

  if (NT_SUCCESS(status)) {
    PUNKNOWN hal = nullptr;
    status = larch     ? larch(&hal, GetOuterUnknown(), m_VendorId, m_ProductId, larchModel)
             : creator ? creator(&hal, GetOuterUnknown(), m_VendorId, m_ProductId)
                       : STATUS_NOT_SUPPORTED;
    if (NT_SUCCESS(status) && !hal) {
      status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
      m_Hal = hal;
      status = CacheHalInterfaces();
    } else {
      UNIT_TRACE("CUSBDev::UsbCreateUSBHal creator status %x", status);
    }
  }

  if (model) ExFreePoolWithTag(model, TAG_MODEL_STRING);
  if (urb) ExFreePoolWithTag(urb, TAG_MODEL_STRING);
  return status;
}
