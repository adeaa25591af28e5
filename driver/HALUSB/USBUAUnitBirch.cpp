/*
 * Implements three Birch pieces: an output terminal with selectable types, a selector that speaks
 * the controller's source codes, and a stream control that reorders channels. The terminal keeps
 * its type list and current type in memory, writes the chip registers to match, and saves the
 * choice under a name made from its unit ID. Init has to fill the type list before the base
 * initialiser runs, because units and jacks are indexed by it. The selector likewise needs its
 * code table filled before a selection is sent. The channel swap holds no format and decides anew
 * on each call.
 */
#include "USBUAUnitBirch.h"

#include <usbaudio.h>

#include "HalVariants.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"
#include "USBUAUnitChipTerminal.h"

namespace {

// These values serve as offered terminal types, as the saved setting and as keys of the register
// and jack tables, so changing one affects all of these.
constexpr ULONG kBirchSpeaker = 1;
constexpr ULONG kBirchHeadphones = 2;
constexpr ULONG kBirchSpdif = 3;
constexpr ULONG kBirchRender = 0;

// ---- Chip registers by output type ----------------------------------------------------

struct BirchRegisterWrite {
  ULONG reg;
  USHORT value;
  USHORT mask;
};
struct BirchTypeRegisters {
  ULONG type;
  BirchRegisterWrite writes[3];
};
// Each type writes the same three registers under the same masks, so a switch replaces every bit
// the former type set. The register 0 mask, 0x8000, does not overlap the rate (0x7000) and non-PCM
// (0x0002) bits that the stream engine writes there, so neither disturbs the other.
constexpr BirchTypeRegisters kBirchTypeRegisters[] = {
    {kBirchSpeaker, {{2, 0xE000, 0xFFFF}, {1, 2, 2}, {0, 0, 0x8000}}},
    {kBirchHeadphones, {{2, 0xFFE0, 0xFFFF}, {1, 2, 2}, {0, 0, 0x8000}}},
    {kBirchSpdif, {{2, 0xE7F8, 0xFFFF}, {1, 0, 2}, {0, 0x8000, 0x8000}}},
};

// ---- Jack tables -------------------------------------------------------------------------

struct BirchJack {
  ULONG channelMapping;
  ULONG color;
  ULONG connectionType;
};
constexpr ULONG kBirchJack35mm = 1;
constexpr ULONG kBirchJackOptical = 5;
constexpr ULONG kBirchJackRear = 1;
// Order matters, because a six-channel device uses only the first three rows. The masks name front
// pair, centre and LFE, back pair and side pair; 0x600 is the pair that eight channels add.
constexpr BirchJack kBirchSpeakerJacks[] = {
    {0x3, 0x00FF00, kBirchJack35mm}, {0xC, 0xFF8000, kBirchJack35mm}, {0x30, 0, kBirchJack35mm}, {0x600, 0, kBirchJack35mm}};
constexpr BirchJack kBirchHeadphoneJacks[] = {{0x3, 0x00FF00, kBirchJack35mm}};
constexpr BirchJack kBirchSpdifJacks[] = {{0x3, 0, kBirchJackOptical}};

struct BirchJackRow {
  const BirchJack* jacks;
  ULONG count;
};

// The jacks of list entry Type; none for a type without a table.
BirchJackRow BirchJacksOf(ULONG type, BOOLEAN eightChannels) {
  switch (type) {
    case kBirchSpeaker:
      return {kBirchSpeakerJacks, eightChannels ? 4u : 3u};
    case kBirchHeadphones:
      return {kBirchHeadphoneJacks, 1};
    case kBirchSpdif:
      return {kBirchSpdifJacks, 1};
    default:
      // Reached for type 0, which GetJackDescription uses for an index past the list, and for
      // other types without a table.
      return {nullptr, 0};
  }
}

bool IsBirchOutputTerminal(const UCHAR* d) {
  return d && d[0] >= 9 && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == USB_AUDIO_AC_OUTPUT_TERMINAL;
}

// The controller's source code of the unit feeding a selector pin.
UCHAR BirchSourceCode(UCHAR sourceId) {
  switch (sourceId) {
    case 2:
      return 4;
    case 8:
      return 1;
    case 15:
      return 2;
    case 16:
      return 3;
    default:
      // An unlisted source gives 0, the value CodeOf also returns for a pin that does not exist.
      return 0;
  }
}

constexpr UCHAR kBirchSelectorSetCur = 0x01;

}  // namespace

// ---------------------------------------------------------------------------
// Output terminal

CRhuneBirchOutputTerminalUnit::CRhuneBirchOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSB10OutputTerminalUnit(UnknownOuter, UnitId),
      m_BirchCurrentType(kBirchSpeaker),
      m_BirchTypeCount(0),
      m_BirchTypes{},
      m_Chip(nullptr),
      m_EightChannels(FALSE) {}

NTSTATUS CRhuneBirchOutputTerminalUnit::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal,
                                             IBirchChipAccess* Chip, BOOLEAN SpdifOut, BOOLEAN HeadphoneOut,
                                             BOOLEAN EightChannels) {
  PAGED_CODE();
  // Starting from zero lets Init run again without growing the list.
  m_BirchTypeCount = 0;
  // The speaker is entry 0 in every configuration, but later positions shift: S/PDIF is entry 2
  // with headphones and entry 1 without. Callers must therefore go by the type array and not by a
  // fixed index.
  m_BirchTypes[m_BirchTypeCount++] = kBirchSpeaker;
  if (HeadphoneOut) m_BirchTypes[m_BirchTypeCount++] = kBirchHeadphones;
  if (SpdifOut) m_BirchTypes[m_BirchTypeCount++] = kBirchSpdif;
  // A plain pointer to an interface without reference counting, so the chip object has to outlive
  // this terminal.
  m_Chip = Chip;
  m_EightChannels = EightChannels ? TRUE : FALSE;
  const NTSTATUS status = InitOutputTerminal10(Descriptor, Owner, Hal);
  // The chip follows the current type whatever the initialiser did.
  WriteChipRegisters(m_BirchCurrentType);
  USB_TRACE("CRhuneBirchOutputTerminalUnit::Init types %u current %u eight channels %u status %x", m_BirchTypeCount,
            m_BirchCurrentType, m_EightChannels, status);
  return status;
}

void CRhuneBirchOutputTerminalUnit::WriteChipRegisters(ULONG Type) {
  PAGED_CODE();
  if (!m_Chip) {
    return;
  }
  for (const BirchTypeRegisters& row : kBirchTypeRegisters) {
    // A type without a row writes nothing. That can happen, since the current type may come from a
    // saved setting that the list does not offer.
    if (row.type != Type) continue;
    for (const BirchRegisterWrite& w : row.writes) {
      // A failed write is not reported back: the type stays changed.
      const NTSTATUS status = m_Chip->WriteChipRegister(w.reg, w.value, w.mask);
      // The remaining registers are still written after a failure, so the chip can end up with
      // only part of the type's settings.
      if (!NT_SUCCESS(status)) {
        USB_TRACE("CRhuneBirchOutputTerminalUnit::WriteChipRegisters type %u register %u %x", Type, w.reg, status);
      }
    }
  }
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = m_BirchCurrentType;
  USB_TRACE("CRhuneBirchOutputTerminalUnit::GetTerminalTypeCurrentValue terminal %u type %u", m_UnitId, *Type);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  // Reports the list length; valid indices for the jack methods run from 0 to one less than this.
  return USBChipReadValue(m_BirchTypeCount, Count);
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  // No buffer size is passed, so the caller has to provide room for as many entries as
  // GetTerminalTypeCount reports.
  return USBChipCopyTypes(m_BirchTypes, m_BirchTypeCount, Types);
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  PVOID context = nullptr;
  // Fetched before anything changes, so a call without a device context fails with type and
  // registers as they were.
  NTSTATUS status = USBChipDeviceContext(m_Device, &context);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  bool listed = false;
  // Only listed types are accepted here, unlike at start-up, where a saved type is taken as it is.
  for (ULONG i = 0; i < m_BirchTypeCount; ++i) listed = listed || m_BirchTypes[i] == Type;
  if (!listed) {
    USB_TRACE("CRhuneBirchOutputTerminalUnit::SetTerminalTypeValue type %u is not offered", Type);
    return STATUS_UNSUCCESSFUL;
  }
  m_BirchCurrentType = Type;
  WriteChipRegisters(Type);
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  // The name depends only on the unit ID, so InitOutputTerminal finds the value again under the
  // same name. Neither a failed name nor a failed write is reported: the new type is in force, but
  // might not be there at the next start.
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    ULONG value = Type;
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_WRITE, &value, sizeof(value), name);
  }
  USB_TRACE("CRhuneBirchOutputTerminalUnit::SetTerminalTypeValue terminal %u type %u", m_UnitId, Type);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = TypeIndex < m_BirchTypeCount ? BirchJacksOf(m_BirchTypes[TypeIndex], m_EightChannels).count : 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CRhuneBirchOutputTerminalUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Jacks) {
    return STATUS_INVALID_PARAMETER;
  }
  PVOID context = nullptr;
  NTSTATUS status = USBChipDeviceContext(m_Device, &context);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Zero is the value that counts when the setting supplies nothing; jacks are then connected by
  // current type only.
  ULONG connectAll = 0;
  AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_READ, &connectAll, sizeof(connectAll),
                      USBSetJackConnectName);
  // Type 0 has no jack table, so an index past the list ends in the refusal below. GetJackCount
  // answers the same index with success and a count of 0.
  const ULONG type = TypeIndex < m_BirchTypeCount ? m_BirchTypes[TypeIndex] : 0;
  const BirchJackRow row = BirchJacksOf(type, m_EightChannels);
  // A caller must not take an untouched buffer for a description: a type index
  // without jacks and a short buffer are refused.
  if (row.count == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // All records must fit, or none is written. An eight-channel speaker needs room for four, a
  // headphone entry for one.
  if (BufferBytes < SIZE_T(row.count) * sizeof(JACK_RECORD)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // The conditional applies to the whole OR. With headphones current, the speaker entry reports 0
  // unless the setting is nonzero, and one value serves all jacks of the entry.
  const ULONG connected = connectAll || m_BirchCurrentType == type ? 1 : 0;
  for (ULONG j = 0; j < row.count; ++j) {
    JACK_RECORD& r = Jacks[j];
    r.ChannelMapping = row.jacks[j].channelMapping;
    r.Color = row.jacks[j].color;
    r.ConnectionType = row.jacks[j].connectionType;
    r.GeoLocation = kBirchJackRear;
    r.GenLocation = 0;
    r.PortConnection = 0;
    r.IsConnected = connected;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::GetTerminalInfo(PHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::SetTerminalInfo(PCHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  ULONG count = 0;
  // The count stays 0 if the list was not filled, which the check further down turns into a
  // failure.
  GetTerminalTypeCount(&count);
  if (!Hal || !IsBirchOutputTerminal(m_Descriptor)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Needed before the settings name is formatted, which is built from this ID.
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The saved type becomes current even when the list does not offer it.
  m_BirchCurrentType = kBirchSpeaker;
  PVOID context = Hal->GetDeviceContext();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  // The current type was just reset to the speaker, so a terminal with no saved value starts
  // there. Only the variable changes here; the registers follow when Init calls WriteChipRegisters
  // afterwards.
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), SETTINGS_READ, &m_BirchCurrentType,
                        sizeof(m_BirchCurrentType), name);
  }
  // Init lists at least the speaker, so a count of 0 means the list was not set up.
  if (count == 0) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG id = Hal->GetUnitCount();
  // IDs run on from the HAL's count: with 3 types and a count of 20, the entries get 20 to 22. The
  // step also runs after the last entry, leaving id at 23 for the terminal-type unit.
  for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i, ++id) {
    // Cleared for each entry, so one type's capabilities cannot carry over to the next.
    HAL_CAPS info = {};
    Hal->GetHalCapsFor(kBirchRender, m_BirchTypes[i], &info);
    status = USBChipAddOutputTerminalUnit(Hal, this, TAG_BIRCH, id, i, &info);
  }
  // With a single type there is nothing to choose between, so no terminal-type unit is added.
  if (NT_SUCCESS(status) && count > 1) {
    status = USBChipAddTerminalTypeUnit(Hal, this, TAG_BIRCH, id);
  }
  USB_TRACE("CRhuneBirchOutputTerminalUnit::InitOutputTerminal terminal %u types %u current %u status %x", m_UnitId,
            count, m_BirchCurrentType, status);
  return status;
}

// Both numeric arguments are ignored: every output-terminal unit in this terminal's own list is
// updated. With several of them, the caller gets the ID of the last one.
STDMETHODIMP_(NTSTATUS) CRhuneBirchOutputTerminalUnit::CheckUpdateUnit(ULONG, ULONG, PULONG UnitId) {
  PAGED_CODE();
  ULONG units = 0;
  if (!NT_SUCCESS(GetUnitCount(&units))) {
    return STATUS_UNSUCCESSFUL;
  }
  bool found = false;
  for (ULONG i = 0; i < units; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(GetUnitAt(i, &unit)) || !unit || unit->GetUnitType() != UnitKindOutputTerminal) continue;
    found = true;
    if (UnitId) *UnitId = unit->GetUnitId();
    unit->Update(0, nullptr);
  }
  return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Selector

CUSBBirchSelectorUnit::CUSBBirchSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSB10SelectorUnit(UnknownOuter, UnitId), m_Codes{} {}

bool CUSBBirchSelectorUnit::IsBirchSelectorDescriptor() const {
  // Six bytes reach the pin count at 4 and the first source ID at 5.
  return m_Descriptor && m_Descriptor[0] >= 6 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_SELECTOR_UNIT;
}

UCHAR CUSBBirchSelectorUnit::CodeOf(ULONG Pin) const {
  // Pins count from 1, so entry 0 of the table is not used, and 0 stands for no such pin.
  return IsBirchSelectorDescriptor() && Pin >= 1 && Pin <= m_Descriptor[4] ? m_Codes[Pin] : 0;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSelectorUnit::SetSelection(ULONG Input) {
  PAGED_CODE();
  if (!IsBirchSelectorDescriptor() || Input < 1 || Input > m_Descriptor[4]) {
    return STATUS_INVALID_PARAMETER;
  }
  // The device is sent the source code and not the pin number: a pin fed by unit 8 sends 1, one
  // fed by unit 2 sends 4.
  UCHAR code = m_Codes[Input];
  return SendControlRequest(FALSE, FALSE, kBirchSelectorSetCur, 0, &code, 1);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSelectorUnit::GetSelection(PULONG Selection) {
  PAGED_CODE();
  if (!Selection) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG value = 0;
  // The base class reads the raw value from the device. For this controller that value is a source
  // code, so it goes into a local and is translated before the caller sees it.
  NTSTATUS status = CUSB10SelectorUnit::GetSelection(&value);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const ULONG pins = m_Descriptor[4];
  for (ULONG pin = 1; pin <= pins; ++pin) {
    // The lowest matching pin wins. With pins fed by units 2 and 8 the codes are 4 and 1, so a
    // device value of 1 answers pin 2.
    if (m_Codes[pin] == value) {
      *Selection = pin;
      return STATUS_SUCCESS;
    }
  }
  // A code no pin has: pin 1, and its code written back through the plain request
  // (which takes only 1 to bNrInPins as a value; its result is not reported).
  *Selection = 1;
  CUSB10SelectorUnit::SetSelection(m_Codes[1]);
  USB_TRACE("CUSBBirchSelectorUnit::GetSelection unit %u device code %u is no pin's", m_UnitId, value);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSelectorUnit::InitSelectorUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = CUSB10SelectorUnit::InitSelectorUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const ULONG pins = m_Descriptor[4];
  for (ULONG pin = 1; pin <= pins; ++pin) {
    // Source IDs start at byte 5 of the descriptor, so pin 1 reads byte 5 and pin 2 byte 6.
    m_Codes[pin] = BirchSourceCode(m_Descriptor[5 + pin - 1]);
  }
  // Must follow the loop, because SetSelection sends the code from the table. The result is only
  // traced: a device that refuses the request does not fail the initialisation.
  const NTSTATUS selected = SetSelection(1);
  USB_TRACE("CUSBBirchSelectorUnit::InitSelectorUnit unit %u pins %u select 1: %x", m_UnitId, pins, selected);
  return status;
}

// ---------------------------------------------------------------------------
// Channel swap

NTSTATUS CBirchChannelSwapControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    *Interface = static_cast<PSTREAMCONTROL>(this);
    // The caller owns this reference and has to release it. For an unsupported interface the
    // output pointer is cleared instead.
    static_cast<PSTREAMCONTROL>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  *Interface = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::QueryControl(PVOID) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::ConfigureControl(PVOID) { return STATUS_NOT_IMPLEMENTED; }
// The format is accepted without being stored, because Process receives the current one with every
// call.
STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::Reset() { return STATUS_SUCCESS; }

// DISPATCH_LEVEL: only the caller's pointer array changes.
STDMETHODIMP_(NTSTATUS) CBirchChannelSwapControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG) {
  // Missing arguments, like a format that does not apply, count as success: the audio passes on
  // unchanged.
  if (!Format || !Buffers) {
    return STATUS_SUCCESS;
  }
  ULONG tag = Format->Format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The low 16 bits of the subformat's first field hold the classic format tag, so an extensible
    // PCM format yields 1 and is treated like a plain PCM one.
    tag = Format->SubFormat.Data1 & 0xFFFF;
  }
  if (tag != WAVE_FORMAT_PCM || Format->Format.nChannels != 8) {
    return STATUS_SUCCESS;
  }
  // Buffers is read as an array with one sample pointer per channel, so it must hold at least
  // eight. Swapping pointers 4 with 6 and 5 with 7 turns the order 0 to 7 into 0, 1, 2, 3, 6, 7,
  // 4, 5 without copying samples. A second pass over the same array would undo it.
  auto* channels = static_cast<float**>(Buffers);
  float* rear = channels[4];
  channels[4] = channels[6];
  channels[6] = rear;
  rear = channels[5];
  channels[5] = channels[7];
  channels[7] = rear;
  return STATUS_SUCCESS;
}

NTSTATUS CreateBirchChannelSwap(CBirchChannelSwapControl** Control) {
  if (!Control) return STATUS_INVALID_PARAMETER;
  *Control = new (NonPagedPoolNx, TAG_BIRCH) CBirchChannelSwapControl(nullptr);
  // On this path the caller's pointer has been set to null.
  if (!*Control) return STATUS_INSUFFICIENT_RESOURCES;
  // Hands the caller one reference, which it has to release when done with the control.
  static_cast<PSTREAMCONTROL>(*Control)->AddRef();
  return STATUS_SUCCESS;
}
