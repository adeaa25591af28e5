/*
 * Builds the terminal units of the chip families and answers queries about their terminal types
 * and jacks. Free functions do the shared work on a type list, a jack table and a current type,
 * and the Cedar-derived classes pass in their own members. Their Init methods fill the type list
 * first and then run the UAC 1.0 initialiser. The InitOutputTerminal methods read the descriptor,
 * settle the current type and add logical units numbered from the HAL's unit count. A jack query
 * picks its type by position in the list, and the current type then decides whether that type's
 * jacks count as connected.
 */
#include "USBUAUnitChipTerminal.h"

#include <usbaudio.h>

#include "HalVariants.h"
#include "IUSBDev.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTerminalTypeMap.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitChipEffect.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminalType.h"

namespace {

// The driver's own type codes: they fill the type lists, key the jack rows and are what the
// settings store. They are not the USB codes below; MapChipType converts from one to the other.
constexpr ULONG kTypeSpeaker = 1;
constexpr ULONG kTypeHeadphones = 2;
constexpr ULONG kTypeSpdif = 3;
constexpr ULONG kTypeMic = 7;
constexpr ULONG kTypeHeadset = 14;

// USB terminal types as they appear in descriptor bytes 4 and 5 and in the device's answer to the
// type request.
constexpr USHORT kUsbSpeaker = 0x0301;
constexpr USHORT kUsbHeadphones = 0x0302;
constexpr USHORT kUsbHeadset = 0x0402;

// The terminals' vendor request of the current type (0x81, wValue 0x0800).
constexpr UCHAR kTypeRequest = 0x81;
constexpr USHORT kTypeValue = 0x0800;

constexpr ULONG kRender = 0;

// Every jack of the tables is a 3.5 mm jack at the rear of the primary box.
constexpr ULONG kConnection35mm = 1;
constexpr ULONG kGeoRear = 1;

constexpr USB_CHIP_JACK kMicJack[] = {{0x3, 0xFF0080}};
constexpr USB_CHIP_JACK kGreenJack[] = {{0x3, 0x00FF00}};
// Four jack records for one type. Their channel masks share no bit, so each channel belongs to one
// jack.
constexpr USB_CHIP_JACK kHazelSpeakerJacks[] = {{0x3, 0x00FF00}, {0xC, 0xFF8000}, {0x30, 0}, {0x600, 0}};

// Each row holds the type code it answers for, its number of jacks and the jack array. The number
// is written by hand and must match the array, because the jack loops run up to it.
constexpr USB_CHIP_JACK_ROW kInputRows[] = {{kTypeMic, 1, kMicJack}};
constexpr USB_CHIP_JACK_ROW kCedarJackRows[] = {
    {kTypeSpeaker, 1, kGreenJack}, {kTypeHeadphones, 1, kGreenJack}, {kTypeHeadset, 1, kGreenJack}};
// Rows are found by type code and not by position, so their order here has no effect.
constexpr USB_CHIP_JACK_ROW kHazelRows[] = {{kTypeHeadphones, 1, kGreenJack}, {kTypeSpeaker, 4, kHazelSpeakerJacks}};
constexpr USB_CHIP_JACK_ROW kMapleJackRows[] = {{kTypeSpeaker, 1, kGreenJack}, {kTypeHeadphones, 1, kGreenJack}};

// Takes the row count from the array's own type, so adding a row to a table needs no second edit.
template <size_t N>
constexpr USB_CHIP_JACK_TABLE Table(const USB_CHIP_JACK_ROW (&rows)[N]) {
  return {rows, static_cast<ULONG>(N)};
}
constexpr USB_CHIP_JACK_TABLE kInputTable = Table(kInputRows);
constexpr USB_CHIP_JACK_TABLE kCedarTable = Table(kCedarJackRows);
constexpr USB_CHIP_JACK_TABLE kHazelTable = Table(kHazelRows);
constexpr USB_CHIP_JACK_TABLE kMapleTable = Table(kMapleJackRows);

// The row of list entry Index (none past the list or for an entry the table lacks).
const USB_CHIP_JACK_ROW* JackRow(const USB_CHIP_JACK_TABLE& table, const ULONG* types, ULONG count, ULONG index) {
  // The index counts entries of the caller's type list, not rows of the table. With types {1, 3}
  // and kMapleTable, index 0 finds the speaker row, index 1 finds nothing because the table has no
  // row for 3, and index 2 is past the list.
  if (index >= count) {
    return nullptr;
  }
  for (ULONG i = 0; i < table.RowCount; ++i) {
    if (table.Rows[i].Entry == types[index]) {
      return &table.Rows[i];
    }
  }
  return nullptr;
}

// The order of the tests matters: the pointer first, then the length byte, then the rest. A length
// of at least 9 covers the bytes the callers read afterwards: 3 (unit id), 4 and 5 (terminal type)
// and 7 (source).
bool IsOutputTerminal(const UCHAR* d) {
  return d && d[0] >= 9 && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == USB_AUDIO_AC_OUTPUT_TERMINAL;
}

// Reads byte by byte, so the pointer needs no alignment: bytes 02 03 give 0x0302.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }

}  // namespace

// The device context of the HAL the terminal was given as its device.
NTSTATUS USBChipDeviceContext(PVOID device, PVOID* context) {
  PAGED_CODE();
  *context = nullptr;
  // A null device yields STATUS_INVALID_DEVICE_STATE, and on every failure *context stays null.
  PVOID face = nullptr;
  NTSTATUS status =
      device ? static_cast<PUNKNOWN>(device)->QueryInterface(IID_IAudioHal, &face) : STATUS_INVALID_DEVICE_STATE;
  if (NT_SUCCESS(status)) {
    *context = static_cast<PAUDIOHAL>(face)->GetDeviceContext();
    // The interface is needed only to fetch the context. Its reference ends here, so callers get a
    // bare pointer and have nothing to release.
    static_cast<PAUDIOHAL>(face)->Release();
  }
  return status;
}

NTSTATUS USBChipReadValue(ULONG value, PULONG out) {
  if (!out) {
    return STATUS_INVALID_PARAMETER;
  }
  *out = value;
  return STATUS_SUCCESS;
}

// No buffer size is passed: the caller must provide room for count entries, the number
// GetTerminalTypeCount reports.
NTSTATUS USBChipCopyTypes(const ULONG* types, ULONG count, PULONG out) {
  if (!out) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < count; ++i) {
    out[i] = types[i];
  }
  return STATUS_SUCCESS;
}

// Makes a logical output-terminal unit with type index Index, initialised from
// Terminal with Info, and lists it.
NTSTATUS USBChipAddOutputTerminalUnit(PAUDIOHAL hal, CUSBUnit* terminal, ULONG tag, ULONG id, ULONG index,
                                      PCHAL_CAPS info) {
  PAGED_CODE();
  auto* unit = new (NonPagedPoolNx, tag) CUSBOutputTerminalUnit(nullptr, id, index);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Holds the unit while it is initialised and listed. The Release below ends this hold on success
  // and failure alike, so the unit outlives the function only if something else has taken a
  // reference.
  unit->AddRef();
  NTSTATUS status = unit->Init(static_cast<PAUDIOUNIT>(terminal), info);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(hal, terminal, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  return status;
}

// Makes the logical unit that stands for the choice of type. It follows the same reference pattern
// as USBChipAddOutputTerminalUnit, but its initialiser also needs the device context and the HAL.
NTSTATUS USBChipAddTerminalTypeUnit(PAUDIOHAL hal, CUSBUnit* terminal, ULONG tag, ULONG id) {
  PAGED_CODE();
  auto* unit = new (NonPagedPoolNx, tag) CUSBTerminalTypeUnit(nullptr, id);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->AddRef();
  NTSTATUS status = unit->InitFromTerminal(static_cast<PAUDIOUNIT>(terminal), hal->GetDeviceContext(), hal);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(hal, terminal, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  return status;
}

// Adds one output-terminal unit per type with consecutive ids, all sharing the same info record.
// With first 10 and count 2, the units are 10 (type index 0) and 11 (type index 1), and the type
// unit gets 12.
NTSTATUS USBChipAddTypeListUnits(PAUDIOHAL hal, CUSBUnit* terminal, ULONG tag, ULONG first, ULONG count,
                                 PCHAL_CAPS info) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  ULONG id = first;
  // Stops at the first failure; units already listed are not taken back here.
  for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i, ++id) {
    status = USBChipAddOutputTerminalUnit(hal, terminal, tag, id, i, info);
  }
  // With a single type there is nothing to choose, so no type unit is made. After the loop id is
  // the next unused number.
  if (NT_SUCCESS(status) && count > 1) {
    status = USBChipAddTerminalTypeUnit(hal, terminal, tag, id);
  }
  return status;
}

NTSTATUS USBChipJackCount(const USB_CHIP_JACK_TABLE& table, const ULONG* types, ULONG count, PULONG jacks,
                       ULONG index) {
  PAGED_CODE();
  if (!jacks) {
    return STATUS_INVALID_PARAMETER;
  }
  // An index past the list, or a type without a row, is not an error: it reports 0 jacks with
  // success.
  const USB_CHIP_JACK_ROW* row = JackRow(table, types, count, index);
  *jacks = row ? row->JackCount : 0;
  return STATUS_SUCCESS;
}

NTSTATUS USBChipJackDescription(const USB_CHIP_JACK_TABLE& table, const ULONG* types, ULONG count, ULONG current,
                             PVOID device, ULONG bytes, PJACK_RECORD jacks, ULONG index) {
  PAGED_CODE();
  if (!jacks || !bytes) {
    return STATUS_INVALID_PARAMETER;
  }
  PVOID context = nullptr;
  NTSTATUS status = USBChipDeviceContext(device, &context);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Starts at 0 so that a read which leaves it untouched means that only the current type's jacks
  // are connected.
  ULONG connectAll = 0;
  AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_READ, &connectAll, sizeof(connectAll),
                      USBSetJackConnectName);
  const USB_CHIP_JACK_ROW* row = JackRow(table, types, count, index);
  if (!row || bytes < SIZE_T(row->JackCount) * sizeof(JACK_RECORD)) {
    return status;
  }
  // Groups as (connectAll || current == Entry) ? 1 : 0. With current type 2, the jacks of the type
  // 1 row get 0 and those of the type 2 row get 1; a nonzero setting gives 1 for both. All jacks
  // of a row share the result.
  const ULONG connected = connectAll || current == row->Entry ? 1 : 0;
  for (ULONG j = 0; j < row->JackCount; ++j) {
    JACK_RECORD& r = jacks[j];
    r.ChannelMapping = row->Jacks[j].ChannelMapping;
    r.Color = row->Jacks[j].Color;
    r.ConnectionType = kConnection35mm;
    r.GeoLocation = kGeoRear;
    r.GenLocation = 0;
    r.PortConnection = 0;
    r.IsConnected = connected;
  }
  return status;
}

// Types must be in the list; the type becomes current and is saved under the
// terminal's "UACUnit" name. Nothing goes to the device.
NTSTATUS USBChipSetTerminalType(PVOID device, ULONG terminalId, const ULONG* types, ULONG count, ULONG type, PULONG current) {
  PAGED_CODE();
  // Fetched before anything changes, so a terminal without a reachable HAL fails with its current
  // type intact.
  PVOID context = nullptr;
  NTSTATUS status = USBChipDeviceContext(device, &context);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  bool listed = false;
  for (ULONG i = 0; i < count; ++i) {
    listed = listed || types[i] == type;
  }
  // An unlisted type leaves both the current type and the saved setting as they were.
  if (!listed) {
    return STATUS_UNSUCCESSFUL;
  }
  *current = type;
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  // Saving is best effort: if the name cannot be formed or the write fails, the new type still
  // holds in memory and the call still succeeds.
  if (NT_SUCCESS(USBFormatTerminalValueName(name, terminalId))) {
    ULONG value = type;
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_WRITE, &value, sizeof(value), name);
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Input family

CUSBCedarInputTerminal::CUSBCedarInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_CEDAR, "CUSBCedarInputTerminal") {}

// The constructor the other input classes of this family delegate to. Name is kept as a pointer
// for the traces, so it must outlive the unit; the callers here pass string literals.
CUSBCedarInputTerminal::CUSBCedarInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name)
    : CUSB10InputTerminalUnit(UnknownOuter, UnitId), m_Name(Name), m_CurrentType(0), m_TypeCount(0), m_TypeList{} {
  m_PoolTag = Tag;
}

CUSBMapleInputTerminal::CUSBMapleInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_MAPL, "CUSBMapleInputTerminal") {}
CUSBHazelInputTerminal::CUSBHazelInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_HAZEL, "CUSBHazelInputTerminal") {}
CUSBLarchInputTerminal::CUSBLarchInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_LARCH, "CUSBLarchInputTerminal") {}

NTSTATUS CUSBCedarInputTerminal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  USB_TRACE("%s::NonDelegatingQueryInterface terminal %u", m_Name, m_UnitId);
  return CUSB10InputTerminalUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSBCedarInputTerminal::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Descriptor || !Owner || !Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  // The list gets its entry before the base initialiser runs, so whatever that calls on this
  // object already finds a type. The bound keeps a repeated Init from writing past the array.
  if (m_TypeCount < kMaxTypes) {
    m_TypeList[m_TypeCount++] = kTypeMic;
  }
  const NTSTATUS status = InitInputTerminal10(Descriptor, Owner, Hal);
  USB_TRACE("%s::Init status %x", m_Name, status);
  // Folds every success code into STATUS_SUCCESS, while failures pass through unchanged.
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// The current type always starts as the microphone; a value saved by SetTerminalTypeValue is not
// read back here.
STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::InitInputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  m_CurrentType = kTypeMic;
  return InitTerminal(Hal);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  return USBChipReadValue(m_CurrentType, Type);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  return USBChipReadValue(m_TypeCount, Count);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return USBChipCopyTypes(m_TypeList, m_TypeCount, Types);
}

// Init lists only the microphone type, so any other type is answered with STATUS_UNSUCCESSFUL.
STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  return USBChipSetTerminalType(m_Device, m_UnitId, m_TypeList, m_TypeCount, Type, &m_CurrentType);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarInputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackCount(kInputTable, m_TypeList, m_TypeCount, Count, TypeIndex);
}

STDMETHODIMP_(NTSTATUS)
CUSBCedarInputTerminal::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackDescription(kInputTable, m_TypeList, m_TypeCount, m_CurrentType, m_Device, BufferBytes, Jacks,
                             TypeIndex);
}

STDMETHODIMP_(NTSTATUS)
CUSBMapleInputTerminal::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  const NTSTATUS status = CUSBCedarInputTerminal::GetJackDescription(BufferBytes, Jacks, TypeIndex);
  USB_TRACE("CUSBMapleInputTerminal::GetJackDescription index %u status %x", TypeIndex, status);
  return status;
}

CUSBPlainChipInputTerminal::CUSBPlainChipInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag)
    : CUSB10InputTerminalUnit(UnknownOuter, UnitId) {
  // The pool tag and the jack flag are base-class members. They are set in the constructor so that
  // they hold before any initialiser can run.
  m_PoolTag = Tag;
  m_ReadsDeviceJacks = FALSE;
}

CUSBBirchInputTerminalUnit::CUSBBirchInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBPlainChipInputTerminal(UnknownOuter, UnitId, TAG_BIRCH) {}
CUSBJuniperInputTerminalUnit::CUSBJuniperInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBPlainChipInputTerminal(UnknownOuter, UnitId, TAG_JUNIPER) {}

// ---------------------------------------------------------------------------
// Output family

CUSBCedarOutputTerminal::CUSBCedarOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarOutputTerminal(UnknownOuter, UnitId, TAG_CEDAR, "CUSBCedarOutputTerminal", TRUE, &kCedarTable) {}

// TakesHeadset and the jack table go together: kCedarTable has a headset row and is passed with
// TRUE, while the Hazel and Maple tables have none and are passed with FALSE. The table is kept by
// pointer, which works because the tables are constants that last as long as the driver is loaded.
CUSBCedarOutputTerminal::CUSBCedarOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name,
                                                 BOOLEAN TakesHeadset, const USB_CHIP_JACK_TABLE* Jacks)
    : CUSB10OutputTerminalUnit(UnknownOuter, UnitId),
      m_Tag(Tag),
      m_Name(Name),
      m_TakesHeadset(TakesHeadset),
      m_JackTable(Jacks),
      m_ChipTypeCount(0),
      m_ChipTypes{},
      m_DspFlag(0) {}

CUSBLarchOutputTerminal::CUSBLarchOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarOutputTerminal(UnknownOuter, UnitId, TAG_LARCH, "CUSBLarchOutputTerminal", TRUE, &kCedarTable) {}
CUSBHazelOutputTerminal::CUSBHazelOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarOutputTerminal(UnknownOuter, UnitId, TAG_HAZEL, "CUSBHazelOutputTerminal", FALSE, &kHazelTable) {}
CUSBMapleOutputTerminal::CUSBMapleOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBMapleOutputTerminal(UnknownOuter, UnitId, TAG_MAPL, "CUSBMapleOutputTerminal") {}
CUSBMapleOutputTerminal::CUSBMapleOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name)
    : CUSBCedarOutputTerminal(UnknownOuter, UnitId, Tag, Name, FALSE, &kMapleTable) {}

// The position at which a type is appended is the index by which the type and jack queries later
// find it.
NTSTATUS CUSBCedarOutputTerminal::AppendType(ULONG Type) {
  if (m_ChipTypeCount >= kMaxTypes) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_ChipTypes[m_ChipTypeCount++] = Type;
  return STATUS_SUCCESS;
}

NTSTATUS CUSBCedarOutputTerminal::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, ULONG Type,
                                       ULONG DspFlag) {
  PAGED_CODE();
  if (!Descriptor || !Owner || !Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  AppendType(Type);
  // Stored before the base initialiser is called, because InitOutputTerminal reads the flag to
  // decide whether to add the effect unit.
  m_DspFlag = DspFlag;
  const NTSTATUS status = InitOutputTerminal10(Descriptor, Owner, Hal);
  USB_TRACE("%s::Init type %u dsp %u status %x", m_Name, Type, DspFlag, status);
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS CUSBMapleOutputTerminal::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, BOOLEAN SpdifOut,
                                       BOOLEAN Headphones) {
  PAGED_CODE();
  if (!Descriptor || !Owner || !Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  // The analogue type comes first and S/PDIF second. With SpdifOut set and Headphones clear the
  // list is {1, 3}, from which InitOutputTerminal makes two terminal units and a type unit. Index
  // 1 then reports no jacks, as kMapleTable has no S/PDIF row.
  AppendType(Headphones ? kTypeHeadphones : kTypeSpeaker);
  if (SpdifOut) {
    AppendType(kTypeSpdif);
  }
  const NTSTATUS status = InitOutputTerminal10(Descriptor, Owner, Hal);
  USB_TRACE("CUSBMapleOutputTerminal::Init types %u status %x", m_ChipTypeCount, status);
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// Returns 0 for a type the class does not take, so 0 must never become a real type code. 0x0402
// gives 14 on Cedar and Larch but 0 on Hazel, which is built without headset support.
ULONG CUSBCedarOutputTerminal::MapChipType(USHORT UsbType) const {
  switch (UsbType) {
    case kUsbSpeaker:
      return kTypeSpeaker;
    case kUsbHeadphones:
      return kTypeHeadphones;
    case kUsbHeadset:
      return m_TakesHeadset ? kTypeHeadset : 0;
    default:
      return 0;
  }
}

STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  return USBChipReadValue(m_CurrentType, Type);
}

// Count and array come from the class's own list, m_ChipTypes, not from m_Types, the list
// InitOutputTerminal uses to make its units. The two can differ in length.
STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  return USBChipReadValue(m_ChipTypeCount, Count);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return USBChipCopyTypes(m_ChipTypes, m_ChipTypeCount, Types);
}

// Sends nothing to the device. The change shows in the next jack description, where IsConnected is
// computed from m_CurrentType.
STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  return USBChipSetTerminalType(m_Device, m_UnitId, m_ChipTypes, m_ChipTypeCount, Type, &m_CurrentType);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackCount(*m_JackTable, m_ChipTypes, m_ChipTypeCount, Count, TypeIndex);
}

STDMETHODIMP_(NTSTATUS)
CUSBCedarOutputTerminal::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  return USBChipJackDescription(*m_JackTable, m_ChipTypes, m_ChipTypeCount, m_CurrentType, m_Device, BufferBytes, Jacks,
                             TypeIndex);
}

// Settles the current type from the descriptor, the settings and the device's own answer, tells
// the device, and then adds the logical units. The type must be final before the capability query
// and the units that carry its record.
STDMETHODIMP_(NTSTATUS) CUSBCedarOutputTerminal::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsOutputTerminal(m_Descriptor)) {
    return STATUS_INVALID_PARAMETER;
  }
  // The id in the descriptor replaces the one given to the constructor. This must come before the
  // settings name is formed, since the name is built from it.
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Read before any unit is added, so it is the first id for this terminal's logical units.
  const ULONG first = Hal->GetUnitCount();
  const ULONG mapped = MapChipType(Le16(m_Descriptor + 4));
  if (!mapped) {
    USB_TRACE("%s::InitOutputTerminal terminal %u type 0x%04X is not taken", m_Name, m_UnitId, Le16(m_Descriptor + 4));
    return STATUS_UNSUCCESSFUL;
  }
  PVOID context = Hal->GetDeviceContext();
  // The default derived from the descriptor's type stands unless the settings hold a value for
  // this terminal.
  ULONG saved = SavedTypeDefault(mapped);
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_READ, &saved, sizeof(saved), name);
  }
  ULONG bySelection = 0;
  AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_READ, &bySelection, sizeof(bySelection),
                      USBInitialTypeBySelectionName);

  PVOID device = nullptr;
  status = static_cast<PUNKNOWN>(m_Device)->QueryInterface(IID_IUSBDev, &device);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The query only tests that the device offers the interface, so the reference is dropped at once
  // and the pointer is not used again.
  static_cast<PUSBDEV>(device)->Release();
  UCHAR reported[2] = {};
  // A failed request is tolerated and the saved type is used. A successful answer with a type the
  // class does not take fails the whole initialisation, even when the saved type would have been
  // used.
  if (NT_SUCCESS(SendControlRequest(TRUE, TRUE, kTypeRequest, kTypeValue, reported, sizeof(reported)))) {
    const ULONG code = MapChipType(Le16(reported));
    if (!code) {
      USB_TRACE("%s::InitOutputTerminal terminal %u reports type 0x%04X", m_Name, m_UnitId, Le16(reported));
      return STATUS_UNSUCCESSFUL;
    }
    // If the device reports 0x0302 and the saved type is 1, a nonzero setting makes the current
    // type 2 and a zero setting makes it 1.
    m_CurrentType = bySelection ? code : saved;
  } else {
    m_CurrentType = saved;
  }

  status = InitJackInformation();
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Tells the device the chosen type, but only when it has more than one. The driver's code is
  // looked up in m_Types, and the USB code at the same index is sent. If no entry matches, nothing
  // is sent.
  if (m_TypeCount > 1) {
    for (ULONG i = 0; i < m_TypeCount; ++i) {
      if (m_Types[i] == m_CurrentType) {
        USHORT usb = m_UsbTypes[i];
        // Low byte first, as USB orders it: 0x0302 goes out as 02 03.
        UCHAR wire[2] = {static_cast<UCHAR>(usb), static_cast<UCHAR>(usb >> 8)};
        // The result is not checked, so a device that refuses the type does not stop the
        // initialisation.
        SendControlRequest(TRUE, FALSE, kTypeRequest, kTypeValue, wire, sizeof(wire));
        break;
      }
    }
  }

  // One unit per type the device lists, each with the current type's record; the
  // units past the class's own list carry the current type.
  HAL_CAPS info = {};
  // A failed capability query is only traced; the units are still made with whatever info then
  // holds.
  const NTSTATUS caps = Hal->GetHalCapsFor(kRender, m_CurrentType, &info);
  if (!NT_SUCCESS(caps)) {
    USB_TRACE("%s::InitOutputTerminal terminal %u capability answer %x", m_Name, m_UnitId, caps);
  }
  ULONG id = first;
  for (ULONG i = 0; i < m_TypeCount && NT_SUCCESS(status); ++i, ++id) {
    HAL_CAPS own = info;
    if (CapsOfOwnType()) {
      // Cleared before the query so that a failed one cannot leave the current type's record
      // standing for another type.
      own = {};
      Hal->GetHalCapsFor(kRender, m_Types[i], &own);
    }
    status = USBChipAddOutputTerminalUnit(Hal, this, m_Tag, id, i, &own);
  }
  // Here id is one past the last terminal unit: with first 20 and three types, the units are 20 to
  // 22 and the type unit is 23.
  if (NT_SUCCESS(status) && m_TypeCount > 1) {
    status = USBChipAddTerminalTypeUnit(Hal, this, m_Tag, id);
  }
  if (NT_SUCCESS(status) && m_DspFlag) {
    // Asks for the unit count again instead of using id, because id is not advanced past the type
    // unit and would repeat its number.
    status = CreateDspEffectUnit(Hal, Hal->GetUnitCount(), context);
  }
  USB_TRACE("%s::InitOutputTerminal terminal %u device types %u current %u status %x", m_Name, m_UnitId, m_TypeCount,
            m_CurrentType, status);
  return status;
}

NTSTATUS CUSBCedarOutputTerminal::CreateDspEffectUnit(PAUDIOHAL Hal, ULONG UnitId, PVOID DeviceContext) {
  PAGED_CODE();
  return CreateCedarEffectUnit(Hal, this, m_Tag, UnitId, kDspControl, DeviceContext);
}

// Unlike the Cedar version, this sends no request and reads no setting. The units follow the
// class's own list, so Init must have filled it, and the current type comes from the descriptor
// alone.
STDMETHODIMP_(NTSTATUS) CUSBMapleOutputTerminal::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  const ULONG count = m_ChipTypeCount;
  if (!Hal || !IsOutputTerminal(m_Descriptor)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // An empty list means that no type could be appended, and no unit is added.
  if (count == 0) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const ULONG first = Hal->GetUnitCount();
  m_CurrentType = USBOutputTerminalCode(Le16(m_Descriptor + 4), TRUE);
  HAL_CAPS info = {};
  // The record is not asked of the HAL: only the flags are set, and every terminal unit gets the
  // same one.
  info.Flags = kCapabilityFlags;
  status = USBChipAddTypeListUnits(Hal, this, m_Tag, first, count, &info);
  USB_TRACE("CUSBMapleOutputTerminal::InitOutputTerminal terminal %u types %u current %u status %x", m_UnitId, count,
            m_CurrentType, status);
  return status;
}

// ---------------------------------------------------------------------------
// Sorrel and Juniper output terminals

CUSBJuniperOutputTerminalUnit::CUSBJuniperOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBPlainChipOutputTerminal(UnknownOuter, UnitId, TAG_JUNIPER) {}

// Makes a single output-terminal unit with type index 0 and no type unit, since there is only one
// type. No request is sent and no saved type is read.
STDMETHODIMP_(NTSTATUS) CUSBPlainChipOutputTerminal::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsOutputTerminal(m_Descriptor)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const USHORT usb = Le16(m_Descriptor + 4);
  // The class map has no row for USB streaming and would make the capture path's
  // streaming terminal a speaker: the capture engine's WaveRT filter would then find
  // no bridge pin of its own and be joined to the render one. Like every other output
  // terminal, a streaming one carries the host-stream type.
  const ULONG code = usb == USB_AUDIO_TERMINAL_USB_STREAMING ? ULONG(TerminalTypeStream) : MapOutputTerminalType(usb);
  // The terminal keeps its descriptor's type as its one selectable type, without
  // jacks, so that its output-terminal unit has a type to carry.
  m_TypeCount = 1;
  // Called after the count is set and before the two arrays are written; on failure neither array
  // is touched.
  status = AllocateJackResource();
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The current type and the only list entry get the same code, so index 0 is always the current
  // type here. The USB code is kept beside it at the same index.
  m_CurrentType = code;
  m_Types[0] = code;
  m_UsbTypes[0] = usb;
  HAL_CAPS info = {};
  // The answer is not checked; info was cleared first, so the unit gets an empty record if the HAL
  // fills in nothing.
  Hal->GetHalCapsFor(kRender, code, &info);
  status = USBChipAddOutputTerminalUnit(Hal, this, m_Tag, Hal->GetUnitCount(), 0, &info);
  USB_TRACE("CUSBPlainChipOutputTerminal::InitOutputTerminal terminal %u type %u status %x", m_UnitId, code, status);
  return status;
}
