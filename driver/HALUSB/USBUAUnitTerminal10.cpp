#include "USBUAUnitTerminal10.h"

#include <usbaudio.h>

#include "IUSBDev.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTerminalTypeMap.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminalJacks.h"
#include "USBUAUnitTerminalType.h"

namespace {

// The terminals' vendor protocol.
constexpr UCHAR kVendorCur = 0x81;
constexpr UCHAR kVendorTypeList = 0x86;
constexpr USHORT kJackInformation = 0x02FF;
constexpr USHORT kConnectedChannels = 0x0200;
constexpr USHORT kTerminalType = 0x0800;
constexpr ULONG kJackHeadBytes = 9;
constexpr ULONG kConnectedBytes = 6;
constexpr ULONG kTypeEntryBytes = 6;

// Capability records are fetched per direction: 0 render, 1 capture.
constexpr ULONG kRender = 0;
constexpr ULONG kCapture = 1;

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
ULONG Le32(const UCHAR* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

bool IsTerminalDescriptor(const UCHAR* d, UCHAR subtype) {
  return d && d[0] >= 8 && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == subtype;
}

NTSTATUS DeviceAnswers(PVOID device, REFIID iid) {
  PAGED_CODE();
  if (!device) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PVOID face = nullptr;
  NTSTATUS status = static_cast<PUNKNOWN>(device)->QueryInterface(iid, &face);
  if (NT_SUCCESS(status)) {
    static_cast<PUNKNOWN>(face)->Release();
  }
  return status;
}

// The device context (settings store) of the HAL the device object answers for.
NTSTATUS QueryDeviceContext(PVOID device, PVOID* context) {
  PAGED_CODE();
  *context = nullptr;
  PVOID face = nullptr;
  NTSTATUS status =
      device ? static_cast<PUNKNOWN>(device)->QueryInterface(IID_IAudioHal, &face) : STATUS_INVALID_DEVICE_STATE;
  if (NT_SUCCESS(status)) {
    *context = static_cast<PAUDIOHAL>(face)->GetDeviceContext();
    static_cast<PAUDIOHAL>(face)->Release();
  }
  return status;
}

NTSTATUS AccessSetting(PVOID context, ULONG mode, PCWSTR name, PULONG value) {
  PAGED_CODE();
  return AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), mode, value, sizeof(*value), name);
}

// Sends the vendor requests of the jack protocol to a terminal.
template <class Send>
NTSTATUS ReadJackRecords(Send send, ULONG count, PUCHAR* answer, PJACK_RECORD* records) {
  PAGED_CODE();
  const ULONG answerBytes = count * USB_JACK_ENTRY_BYTES + 1;
  *answer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, answerBytes, TAG_UA10));
  *records =
      static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(count) * sizeof(JACK_RECORD), TAG_UA10));
  if (!*answer || !*records) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(*answer, answerBytes);
  RtlZeroMemory(*records, SIZE_T(count) * sizeof(JACK_RECORD));
  NTSTATUS status = send(TRUE, kVendorCur, kJackInformation, *answer, answerBytes);
  if (NT_SUCCESS(status)) {
    USBDecodeJackEntries(*answer + 1, count, *records);
  }
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor initialisers

NTSTATUS CUSBUnit::InitInputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10InputTerminal, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* terminal = static_cast<IUSB10InputTerminal*>(face);
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_INPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitInputTerminal(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  terminal->Release();
  return status;
}

NTSTATUS CUSBUnit::InitOutputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10OutputTerminal, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* terminal = static_cast<IUSB10OutputTerminal*>(face);
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_OUTPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitOutputTerminal(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  terminal->Release();
  return status;
}

// ---------------------------------------------------------------------------
// Input terminal

CUSB10InputTerminalUnit::~CUSB10InputTerminalUnit() {
  if (m_Jacks) {
    ExFreePoolWithTag(m_Jacks, TAG_UA10);
    m_Jacks = nullptr;
  }
}

NTSTATUS CUSB10InputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_ITerminalControl) && !IsEqualGUID(InterfaceId, IID_IUSB10InputTerminal)) {
    return status;
  }
  *Interface = PVOID(static_cast<IUSB10InputTerminal*>(this));
  static_cast<IUSB10InputTerminal*>(this)->AddRef();
  return STATUS_SUCCESS;
}

USHORT CUSB10InputTerminalUnit::TerminalType() const {
  return IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_INPUT_TERMINAL) ? Le16(m_Descriptor + 4) : 0;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = USBInputTerminalCode(TerminalType(), 1);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return GetTerminalTypeCurrentValue(Types);
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  return Type == USBInputTerminalCode(TerminalType(), 1) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetJackCount(PULONG Count, ULONG) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = USBInputTerminalHasJacks(TerminalType()) ? m_JackCount : 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG) {
  PAGED_CODE();
  if (!Jacks || !BufferBytes || TerminalType() == USB_AUDIO_TERMINAL_USB_STREAMING || !m_JackCount || !m_Jacks ||
      BufferBytes < SIZE_T(m_JackCount) * sizeof(JACK_RECORD)) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR connected[kConnectedBytes] = {};
  NTSTATUS status = SendControlRequest(TRUE, TRUE, kVendorCur, kConnectedChannels, connected, sizeof(connected));
  const ULONG mask = NT_SUCCESS(status) ? Le32(connected + 1) : 0;
  RtlCopyMemory(Jacks, m_Jacks, SIZE_T(m_JackCount) * sizeof(JACK_RECORD));
  return USBApplyJackConnection(mask, status, m_Jacks, Jacks, m_JackCount);
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::GetTerminalInfo(PHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::SetTerminalInfo(PCHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::InitInputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_INPUT_TERMINAL)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_INPUT_TERMINAL;
  NTSTATUS status = SetSourceList(0, nullptr);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const ULONG next = Hal->GetUnitCount();
  const USHORT type = TerminalType();

  if (type != USB_AUDIO_TERMINAL_USB_STREAMING) {
    status = DeviceAnswers(m_Device, IID_IUSBDev);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    UCHAR head[kJackHeadBytes] = {};
    if (NT_SUCCESS(SendControlRequest(TRUE, TRUE, kVendorCur, kJackInformation, head, sizeof(head))) && head[0]) {
      PUCHAR answer = nullptr;
      PJACK_RECORD records = nullptr;
      status =
          ReadJackRecords([this](BOOLEAN in, UCHAR request, USHORT value, PVOID buffer,
                                 ULONG length) { return SendControlRequest(TRUE, in, request, value, buffer, length); },
                          head[0], &answer, &records);
      if (answer) {
        ExFreePoolWithTag(answer, TAG_UA10);
      }
      if (!NT_SUCCESS(status)) {
        if (records) {
          ExFreePoolWithTag(records, TAG_UA10);
        }
        USB_TRACE("CUSB10InputTerminalUnit::InitInputTerminal terminal %u jacks status %x", m_UnitId, status);
        return status;
      }
      if (m_Jacks) {
        ExFreePoolWithTag(m_Jacks, TAG_UA10);
      }
      m_Jacks = records;
      m_JackCount = head[0];
    }
  }

  auto* unit = new (NonPagedPoolNx, TAG_UA10) CUSBInputTerminalUnit(nullptr, next);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->AddRef();
  HAL_CAPS info = {};
  status = Hal->GetHalCapsFor(kCapture, MapInputTerminalType(type), &info);
  if (NT_SUCCESS(status)) {
    status = unit->InitFromTerminal(static_cast<PAUDIOUNIT>(this), &info);
  }
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("CUSB10InputTerminalUnit::InitInputTerminal terminal %u type 0x%04X jacks %u status %x", m_UnitId, type,
            m_JackCount, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::CheckUpdateUnit(ULONG, ULONG, PULONG UnitId) {
  PAGED_CODE();
  PAUDIOUNIT unit = nullptr;
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    if (NT_SUCCESS(GetUnitAt(i, &unit)) && unit->GetUnitType() == UnitKindInputTerminal) {
      if (UnitId) {
        *UnitId = unit->GetUnitId();
      }
      unit->Update(0, nullptr);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Output terminal

CUSB10OutputTerminalUnit::CUSB10OutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId),
      m_CurrentType(0),
      m_TypeCount(0),
      m_Types(nullptr),
      m_UsbTypes(nullptr),
      m_JackCounts(nullptr),
      m_Jacks(nullptr) {}

CUSB10OutputTerminalUnit::~CUSB10OutputTerminalUnit() { FreeJackResource(); }

NTSTATUS CUSB10OutputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_ITerminalControl) && !IsEqualGUID(InterfaceId, IID_IUSB10OutputTerminal)) {
    return status;
  }
  *Interface = PVOID(static_cast<IUSB10OutputTerminal*>(this));
  static_cast<IUSB10OutputTerminal*>(this)->AddRef();
  return STATUS_SUCCESS;
}

USHORT CUSB10OutputTerminalUnit::TerminalType() const {
  return IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_OUTPUT_TERMINAL) ? Le16(m_Descriptor + 4) : 0;
}

void CUSB10OutputTerminalUnit::FreeJackResource() {
  if (m_Jacks) {
    for (ULONG i = 0; i < m_TypeCount; ++i) {
      if (m_Jacks[i]) {
        ExFreePoolWithTag(m_Jacks[i], TAG_UA10);
      }
    }
    ExFreePoolWithTag(m_Jacks, TAG_UA10);
    m_Jacks = nullptr;
  }
  if (m_JackCounts) {
    ExFreePoolWithTag(m_JackCounts, TAG_UA10);
    m_JackCounts = nullptr;
  }
  if (m_UsbTypes) {
    ExFreePoolWithTag(m_UsbTypes, TAG_UA10);
    m_UsbTypes = nullptr;
  }
  if (m_Types) {
    ExFreePoolWithTag(m_Types, TAG_UA10);
    m_Types = nullptr;
  }
}

NTSTATUS CUSB10OutputTerminalUnit::AllocateJackResource() {
  PAGED_CODE();
  const ULONG count = m_TypeCount;
  FreeJackResource();
  m_TypeCount = count;
  NTSTATUS status = STATUS_SUCCESS;
  if (count == 0) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    m_Types = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(ULONG), TAG_UA10));
    m_UsbTypes = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(USHORT), TAG_UA10));
    m_JackCounts = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(ULONG), TAG_UA10));
    m_Jacks = static_cast<PJACK_RECORD*>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(PJACK_RECORD), TAG_UA10));
    if (!m_Types || !m_UsbTypes || !m_JackCounts || !m_Jacks) {
      // The jack array is not yet zeroed: drop it before FreeJackResource walks it.
      if (m_Jacks) {
        ExFreePoolWithTag(m_Jacks, TAG_UA10);
        m_Jacks = nullptr;
      }
      FreeJackResource();
      m_TypeCount = 0;
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(m_UsbTypes, count * sizeof(USHORT));
      RtlZeroMemory(m_JackCounts, count * sizeof(ULONG));
      RtlZeroMemory(m_Jacks, count * sizeof(PJACK_RECORD));
      RtlZeroMemory(m_Types, count * sizeof(ULONG));
    }
  }
  USB_TRACE("CUSB10OutputTerminalUnit::AllocateJackResource types %u status %x", count, status);
  return status;
}

NTSTATUS CUSB10OutputTerminalUnit::ReadCurrentType(PUSHORT UsbType) {
  PAGED_CODE();
  UCHAR bytes[2] = {};
  NTSTATUS status = SendControlRequest(TRUE, TRUE, kVendorCur, kTerminalType, bytes, sizeof(bytes));
  if (NT_SUCCESS(status)) {
    *UsbType = Le16(bytes);
  }
  return status;
}

void CUSB10OutputTerminalUnit::SelectType(USHORT UsbType) {
  PAGED_CODE();
  UCHAR bytes[2] = {static_cast<UCHAR>(UsbType), static_cast<UCHAR>(UsbType >> 8)};
  // A device that refuses still gets the type it is told next time; the result is not used.
  SendControlRequest(TRUE, FALSE, kVendorCur, kTerminalType, bytes, sizeof(bytes));
}

NTSTATUS CUSB10OutputTerminalUnit::SaveCurrentType(PVOID DeviceContext) {
  PAGED_CODE();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  NTSTATUS status = USBFormatTerminalValueName(name, m_UnitId);
  if (NT_SUCCESS(status)) {
    status = AccessSetting(DeviceContext, SETTINGS_WRITE, name, &m_CurrentType);
  }
  return status;
}

void CUSB10OutputTerminalUnit::UpdateUnitsOfKind(ULONG Kind, BOOLEAN FirstOnly, PBOOLEAN Found) {
  PAGED_CODE();
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(GetUnitAt(i, &unit)) && unit->GetUnitType() == Kind) {
      unit->Update(0, nullptr);
      if (Found) {
        *Found = TRUE;
      }
      if (FirstOnly) {
        return;
      }
    }
  }
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = m_CurrentType;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_TypeCount;
  USB_TRACE("CUSB10OutputTerminalUnit::GetTerminalTypeCount %u", m_TypeCount);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  if (!Types) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < m_TypeCount && m_Types; ++i) {
    Types[i] = m_Types[i];
    USB_TRACE("CUSB10OutputTerminalUnit::GetTerminalTypeValueArray %u: %u", i, m_Types[i]);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  if (Type == m_CurrentType) {
    return STATUS_SUCCESS;
  }
  NTSTATUS status = DeviceAnswers(m_Device, IID_IUSBDev);
  PVOID context = nullptr;
  if (NT_SUCCESS(status)) {
    status = QueryDeviceContext(m_Device, &context);
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  for (ULONG i = 0; i < m_TypeCount && m_Types; ++i) {
    if (m_Types[i] != Type) {
      continue;
    }
    m_CurrentType = Type;
    SelectType(m_UsbTypes[i]);
    SaveCurrentType(context);
    USB_TRACE("CUSB10OutputTerminalUnit::SetTerminalTypeValue terminal %u type %u", m_UnitId, Type);
    UpdateUnitsOfKind(UnitKindOutputTerminal, FALSE, nullptr);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (TerminalType() != USB_AUDIO_TERMINAL_USB_STREAMING) {
    if (TypeIndex < m_TypeCount && m_JackCounts) {
      *Count = m_JackCounts[TypeIndex];
    } else {
      status = STATUS_INVALID_PARAMETER;
    }
  }
  USB_TRACE("CUSB10OutputTerminalUnit::GetJackCount index %u count %u status %x", TypeIndex, *Count, status);
  return status;
}

STDMETHODIMP_(NTSTATUS)
CUSB10OutputTerminalUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Jacks || !BufferBytes || TypeIndex >= m_TypeCount || !m_JackCounts || !m_Jacks ||
      TerminalType() == USB_AUDIO_TERMINAL_USB_STREAMING || !m_JackCounts[TypeIndex] || !m_Jacks[TypeIndex] ||
      BufferBytes < SIZE_T(m_JackCounts[TypeIndex]) * sizeof(JACK_RECORD)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG count = m_JackCounts[TypeIndex];
  PJACK_RECORD stored = m_Jacks[TypeIndex];
  NTSTATUS status;
  if (m_Types[TypeIndex] == m_CurrentType) {
    UCHAR connected[kConnectedBytes] = {};
    status = SendControlRequest(TRUE, TRUE, kVendorCur, kConnectedChannels, connected, sizeof(connected));
    const ULONG mask = NT_SUCCESS(status) ? Le32(connected + 1) : 0;
    RtlCopyMemory(Jacks, stored, SIZE_T(count) * sizeof(JACK_RECORD));
    status = USBApplyJackConnection(mask, status, stored, Jacks, count);
  } else {
    // The jacks of a type that is not selected are not on the device now: the
    // setting says what to report for them.
    ULONG connect = 0;
    PVOID context = nullptr;
    if (NT_SUCCESS(QueryDeviceContext(m_Device, &context))) {
      AccessSetting(context, SETTINGS_READ, USBSetJackConnectName, &connect);
    }
    RtlCopyMemory(Jacks, stored, SIZE_T(count) * sizeof(JACK_RECORD));
    for (ULONG i = 0; i < count; ++i) {
      Jacks[i].IsConnected = connect ? 1 : 0;
    }
    status = STATUS_SUCCESS;
  }
  USB_TRACE("CUSB10OutputTerminalUnit::GetJackDescription index %u status %x", TypeIndex, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::GetTerminalInfo(PHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::SetTerminalInfo(PCHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSB10OutputTerminalUnit::FillJackDesc(ULONG Index) {
  PAGED_CODE();
  UCHAR head[kJackHeadBytes] = {};
  NTSTATUS status = SendControlRequest(TRUE, TRUE, kVendorCur, kJackInformation, head, sizeof(head));
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSB10OutputTerminalUnit::FillJackDesc terminal %u index %u: no jack information (%x)", m_UnitId, Index,
              status);
    return STATUS_SUCCESS;
  }
  // A type without jacks needs no records and no second read.
  if (head[0] == 0) {
    m_JackCounts[Index] = 0;
    return STATUS_SUCCESS;
  }
  PUCHAR answer = nullptr;
  PJACK_RECORD records = nullptr;
  status =
      ReadJackRecords([this](BOOLEAN in, UCHAR request, USHORT value, PVOID buffer,
                             ULONG length) { return SendControlRequest(TRUE, in, request, value, buffer, length); },
                      head[0], &answer, &records);
  if (answer) {
    ExFreePoolWithTag(answer, TAG_UA10);
  }
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    if (records) {
      ExFreePoolWithTag(records, TAG_UA10);
    }
    USB_TRACE("CUSB10OutputTerminalUnit::FillJackDesc terminal %u index %u: no memory for %u jacks", m_UnitId, Index,
              head[0]);
    return status;
  }
  if (m_Jacks[Index]) {
    ExFreePoolWithTag(m_Jacks[Index], TAG_UA10);
  }
  m_Jacks[Index] = records;
  m_JackCounts[Index] = head[0];
  USB_TRACE("CUSB10OutputTerminalUnit::FillJackDesc terminal %u index %u jacks %u status %x", m_UnitId, Index, head[0],
            status);
  return status;
}

NTSTATUS CUSB10OutputTerminalUnit::InitJackInformation() {
  PAGED_CODE();
  UCHAR countBytes[2] = {};
  NTSTATUS status = SendControlRequest(TRUE, TRUE, kVendorTypeList, kTerminalType, countBytes, sizeof(countBytes));
  const ULONG listed = NT_SUCCESS(status) ? Le16(countBytes) : 0;
  PUCHAR list = nullptr;
  // Two to five types make a list; fewer or more leave the descriptor's one type
  // (a terminal-type unit takes at most five, and the count must not drive
  // allocations and requests beyond that).
  if (listed < 2 || listed > MAX_TERMINAL_TYPES) {
    USB_TRACE("CUSB10OutputTerminalUnit::InitJackInformation terminal %u: %u types listed (%x), one taken", m_UnitId,
              listed, status);
    m_TypeCount = 1;
  } else {
    m_TypeCount = listed;
    const ULONG bytes = listed * kTypeEntryBytes + 2;
    list = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_UA10));
    if (!list) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(list, bytes);
    status = SendControlRequest(TRUE, TRUE, kVendorTypeList, kTerminalType, list, bytes);
    if (!NT_SUCCESS(status)) {
      ExFreePoolWithTag(list, TAG_UA10);
      m_TypeCount = 0;
      USB_TRACE("CUSB10OutputTerminalUnit::InitJackInformation terminal %u type list status %x", m_UnitId, status);
      return status;
    }
  }
  status = AllocateJackResource();
  if (!NT_SUCCESS(status)) {
    if (list) {
      ExFreePoolWithTag(list, TAG_UA10);
    }
    return status;
  }
  const ULONG remembered = m_CurrentType;
  for (ULONG i = 0; i < m_TypeCount; ++i) {
    const USHORT usb = list ? Le16(list + 2 + i * kTypeEntryBytes) : TerminalType();
    m_UsbTypes[i] = usb;
    m_Types[i] = USBOutputTerminalCode(usb, list ? TRUE : FALSE);
    if (m_TypeCount > 1) {
      SelectType(usb);
    }
    USB_TRACE("CUSB10OutputTerminalUnit::InitJackInformation terminal %u index %u type 0x%04X code %u", m_UnitId, i,
              usb, m_Types[i]);
    status = FillJackDesc(i);
    if (!NT_SUCCESS(status)) {
      break;
    }
  }
  if (list) {
    ExFreePoolWithTag(list, TAG_UA10);
  }
  if (m_TypeCount > 1) {
    SetTerminalTypeValue(remembered);
  }
  USB_TRACE("CUSB10OutputTerminalUnit::InitJackInformation terminal %u types %u status %x", m_UnitId, m_TypeCount,
            status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_OUTPUT_TERMINAL) || m_Descriptor[0] < 9) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  USB_TRACE("CUSB10OutputTerminalUnit::InitOutputTerminal terminal %u source %u status %x", m_UnitId, m_Descriptor[7],
            status);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  ULONG next = Hal->GetUnitCount();
  const USHORT type = TerminalType();
  const ULONG descriptorCode = USBOutputTerminalCode(type, FALSE);
  PVOID context = Hal->GetDeviceContext();

  // The saved type is taken as it is: it need not be one of the device's types.
  ULONG saved = descriptorCode;
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    AccessSetting(context, SETTINGS_READ, name, &saved);
  }
  ULONG bySelection = 0;
  AccessSetting(context, SETTINGS_READ, USBInitialTypeBySelectionName, &bySelection);

  if (type == USB_AUDIO_TERMINAL_USB_STREAMING) {
    m_TypeCount = 1;
    status = AllocateJackResource();
    if (!NT_SUCCESS(status)) {
      return status;
    }
    m_CurrentType = saved;
    m_Types[0] = saved;
    m_UsbTypes[0] = USB_AUDIO_TERMINAL_USB_STREAMING;
  } else {
    status = DeviceAnswers(m_Device, IID_IUSBDev);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    USHORT reported = 0;
    const BOOLEAN read = NT_SUCCESS(ReadCurrentType(&reported));
    m_CurrentType = read && bySelection ? USBOutputTerminalCode(reported, TRUE) : saved;
    USB_TRACE("CUSB10OutputTerminalUnit::InitOutputTerminal terminal %u descriptor %u saved %u current %u", m_UnitId,
              descriptorCode, saved, m_CurrentType);
    status = InitJackInformation();
    if (!NT_SUCCESS(status)) {
      return status;
    }
    if (m_TypeCount > 1) {
      for (ULONG i = 0; i < m_TypeCount; ++i) {
        if (m_Types[i] == m_CurrentType) {
          SelectType(m_UsbTypes[i]);
          break;
        }
      }
    }
  }

  for (ULONG i = 0; i < m_TypeCount && NT_SUCCESS(status); ++i) {
    auto* unit = new (NonPagedPoolNx, TAG_UA10) CUSBOutputTerminalUnit(nullptr, next, i);
    if (!unit) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    unit->AddRef();
    HAL_CAPS info = {};
    status = Hal->GetHalCapsFor(kRender, m_Types[i], &info);
    if (NT_SUCCESS(status)) {
      status = unit->Init(static_cast<PAUDIOUNIT>(this), &info);
    }
    if (NT_SUCCESS(status)) {
      status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
    }
    unit->Release();
    ++next;
  }
  if (NT_SUCCESS(status) && m_TypeCount > 1) {
    auto* unit = new (NonPagedPoolNx, TAG_UA10) CUSBTerminalTypeUnit(nullptr, next);
    if (!unit) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      unit->AddRef();
      status = unit->InitFromTerminal(static_cast<PAUDIOUNIT>(this), context, Hal);
      if (NT_SUCCESS(status)) {
        status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
      }
      unit->Release();
    }
  }
  USB_TRACE("CUSB10OutputTerminalUnit::InitOutputTerminal terminal %u types %u current %u status %x", m_UnitId,
            m_TypeCount, m_CurrentType, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG) {
  PAGED_CODE();
  USB_TRACE("CUSB10OutputTerminalUnit::CheckUpdateUnit terminal %u control %u channel %u", m_UnitId, Control, Channel);
  NTSTATUS status = DeviceAnswers(m_Device, IID_IUSBDev);
  PVOID context = nullptr;
  if (NT_SUCCESS(status)) {
    status = QueryDeviceContext(m_Device, &context);
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  USHORT reported = 0;
  status = ReadCurrentType(&reported);
  if (NT_SUCCESS(status)) {
    const ULONG code = USBOutputTerminalCode(reported, TRUE);
    if (code == m_CurrentType) {
      return STATUS_SUCCESS;
    }
    m_CurrentType = code;
    SaveCurrentType(context);
    USB_TRACE("CUSB10OutputTerminalUnit::CheckUpdateUnit terminal %u type now %u", m_UnitId, code);
  }
  BOOLEAN found = FALSE;
  UpdateUnitsOfKind(UnitKindTerminalType, TRUE, &found);
  UpdateUnitsOfKind(UnitKindOutputTerminal, FALSE, &found);
  return found ? STATUS_SUCCESS : status;
}
