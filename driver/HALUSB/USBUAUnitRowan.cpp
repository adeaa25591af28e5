/*
 * Runs an output terminal that keeps its own short type list and maps USB terminal types to the
 * driver's type codes. Init appends a type and starts the UAC 2.0 initialiser; InitOutputTerminal
 * then picks the current type from the descriptor and the list and adds the logical units. The
 * type and jack getters answer from that list and m_CurrentType through shared helpers.
 * CheckUpdateUnit is the path for changes made by the device: it reads the type, saves it and
 * updates the logical units.
 */
#include "USBUAUnitRowan.h"

#include <usbaudio.h>

#include "AudioHal.h"
#include "HalUsbShared.h"
#include "IUSBDev.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitSurround.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminalType.h"

namespace {

// Both type tables give this code for USB type 0x0306; it also selects a jack row and the
// capability flags, so the rows and the constant must change together.
constexpr ULONG kRowanCommSpeaker = 19;

struct RowanTypeRow {
  USHORT Usb;
  ULONG Code;
};
// What the device reports as its current type.
constexpr RowanTypeRow kRowanReported[] = {
    {0x0301, 1},  {0x0302, 2},  {0x0306, 19}, {0x0401, 13}, {0x0402, 14},
    {0x0404, 18}, {0x0601, 6},  {0x0603, 6},  {0x0605, 3},
};
// The type the terminal starts with: headphones have no entry of their own.
constexpr RowanTypeRow kRowanStart[] = {
    {0x0101, 0}, {0x0306, 19}, {0x0401, 13}, {0x0402, 14}, {0x0404, 18}, {0x0601, 6}, {0x0603, 6}, {0x0605, 3},
};
constexpr ULONG kRowanDefaultType = 1;

// Returns the code of the first matching row, or 1 when no row matches. The table matters: 0x0302
// gives 2 from kRowanReported but 1 from kRowanStart, and 0x0101 gives 0 from kRowanStart but 1
// from kRowanReported.
template <size_t N>
ULONG LookUpRowanType(const RowanTypeRow (&rows)[N], USHORT usb) {
  for (const auto& row : rows) {
    if (row.Usb == usb) return row.Code;
  }
  return kRowanDefaultType;
}

constexpr USB_CHIP_JACK kRowanGreenJack[] = {{0x3, 0x00FF00}};
constexpr USB_CHIP_JACK_ROW kRowanJackRows[] = {
    {1, 1, kRowanGreenJack}, {2, 1, kRowanGreenJack}, {kRowanCommSpeaker, 1, kRowanGreenJack}};
// The 3 is the number of rows above and has to follow any row added or removed.
constexpr USB_CHIP_JACK_TABLE kRowanJacks = {kRowanJackRows, 3};

constexpr UCHAR kRowanCur = 0x01;
// In UAC 2.0 the high byte of wValue is the control selector, so this is selector 8 with a low
// byte of 0.
constexpr USHORT kRowanTypeSelector = 0x0800;

}  // namespace

ULONG CUSBRowanOutputTerminal::ReportedTypeCode(USHORT UsbType) { return LookUpRowanType(kRowanReported, UsbType); }

ULONG CUSBRowanOutputTerminal::StartTypeCode(USHORT UsbType) { return LookUpRowanType(kRowanStart, UsbType); }

NTSTATUS CUSBRowanOutputTerminal::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, ULONG Type) {
  PAGED_CODE();
  if (!Descriptor || !Owner || !Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  // The type goes in before the initialiser runs, because InitOutputTerminal checks the start type
  // against the list and takes the number of types from it. When the list already holds kMaxTypes
  // entries the new type is dropped and the initialiser still runs.
  if (m_RowanTypeCount < kMaxTypes) {
    m_RowanTypes[m_RowanTypeCount++] = Type;
  }
  const NTSTATUS status = InitOutputTerminal20(Descriptor, Owner, Hal);
  USB_TRACE("CUSBRowanOutputTerminal::Init type %u status %x", Type, status);
  // Other success codes are folded into STATUS_SUCCESS; failures pass through unchanged.
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  return USBChipReadValue(m_CurrentType, Type);
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  return USBChipReadValue(m_RowanTypeCount, Count);
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return USBChipCopyTypes(m_RowanTypes, m_RowanTypeCount, Types);
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  return USBChipSetTerminalType(m_Device, m_UnitId, m_RowanTypes, m_RowanTypeCount, Type, &m_CurrentType);
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackCount(kRowanJacks, m_RowanTypes, m_RowanTypeCount, Count, TypeIndex);
}

STDMETHODIMP_(NTSTATUS)
CUSBRowanOutputTerminal::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackDescription(kRowanJacks, m_RowanTypes, m_RowanTypeCount, m_CurrentType, m_Device, BufferBytes,
                                Jacks, TypeIndex);
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  const UCHAR* d = m_Descriptor;
  // The highest byte read below is 7, the source id, so a length of 9 covers every access.
  if (!Hal || !d || d[0] < 9 || d[1] != USB_AUDIO_CS_INTERFACE || d[2] != USB_AUDIO_AC_OUTPUT_TERMINAL) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = d[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  // The terminal type is little-endian: bytes 0x02, 0x03 make 0x0302, which has no row in
  // kRowanStart and so gives 1. On a terminal whose list is just {2}, the check below then changes
  // that to 2.
  m_CurrentType = StartTypeCode(static_cast<USHORT>(d[4] | d[5] << 8));
  // The start type must be one the terminal lists: a headphone terminal given the
  // headphone type would otherwise start as speakers, a type it does not have, and
  // its one endpoint would never be the current one.
  BOOLEAN listed = FALSE;
  for (ULONG i = 0; i < m_RowanTypeCount; ++i) {
    listed = listed || m_RowanTypes[i] == m_CurrentType;
  }
  if (!listed && m_RowanTypeCount > 0) {
    USB_TRACE("CUSBRowanOutputTerminal::InitOutputTerminal terminal %u starts as type %u, not %u", d[3],
              m_RowanTypes[0], m_CurrentType);
    m_CurrentType = m_RowanTypes[0];
  }
  NTSTATUS status = SetSingleSource(d[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  HAL_CAPS info = {};
  // Must follow the correction above, as the flags depend on the final current type. The one
  // record serves all the units added by the call below.
  info.Flags = m_CurrentType == kRowanCommSpeaker ? kCommSpeakerCaps : kOtherCaps;
  status = USBChipAddTypeListUnits(Hal, this, TAG_RWNA, Hal->GetUnitCount(), m_RowanTypeCount, &info);
  USB_TRACE("CUSBRowanOutputTerminal::InitOutputTerminal terminal %u types %u current %u status %x", m_UnitId,
            m_RowanTypeCount, m_CurrentType, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBRowanOutputTerminal::CheckUpdateUnit(ULONG, ULONG, PULONG) {
  PAGED_CODE();
  if (!m_Device) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PVOID face = nullptr;
  // This interface is asked for only as a check that the device object offers it; the reference is
  // dropped at once and the face is not used.
  NTSTATUS status = static_cast<PUNKNOWN>(m_Device)->QueryInterface(IID_IUSBDev, &face);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  static_cast<PUSBDEV>(face)->Release();
  status = static_cast<PUNKNOWN>(m_Device)->QueryInterface(IID_IAudioHal, &face);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PVOID context = static_cast<PAUDIOHAL>(face)->GetDeviceContext();
  static_cast<PAUDIOHAL>(face)->Release();

  UCHAR reported[2] = {};
  // UAC 2.0 uses the same CUR code for reading and writing, so the TRUE here is what makes this a
  // read. The answer is two bytes, low byte first.
  status = SendControlRequest(FALSE, TRUE, kRowanCur, kRowanTypeSelector, reported, sizeof(reported));
  if (!NT_SUCCESS(status)) {
    // Nothing is known to have changed: the type stays, the units are left alone and
    // the caller is told there is no change.
    USB_TRACE("CUSBRowanOutputTerminal::CheckUpdateUnit terminal %u: the type read failed (%x)", m_UnitId, status);
    return status;
  }
  m_CurrentType = ReportedTypeCode(static_cast<USHORT>(reported[0] | reported[1] << 8));
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  // Saving is best effort: a name that cannot be formatted or a failed write does not stop the
  // units from being updated.
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    ULONG value = m_CurrentType;
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_WRITE, &value, sizeof(value), name);
  }
  // The terminal-type unit first, then every output-terminal unit.
  BOOLEAN found = FALSE;
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG kind : {ULONG(UnitKindTerminalType), ULONG(UnitKindOutputTerminal)}) {
    for (ULONG i = 0; i < count; ++i) {
      PAUDIOUNIT unit = nullptr;
      if (!NT_SUCCESS(GetUnitAt(i, &unit)) || !unit || unit->GetUnitType() != kind) continue;
      unit->Update(0, nullptr);
      found = TRUE;
      // Ends only the inner loop, so the pass for UnitKindTerminalType updates the first such unit
      // and the second pass still visits every output-terminal unit.
      if (kind == UnitKindTerminalType) break;
    }
  }
  USB_TRACE("CUSBRowanOutputTerminal::CheckUpdateUnit terminal %u type %u", m_UnitId, m_CurrentType);
  return found ? STATUS_SUCCESS : status;
}
