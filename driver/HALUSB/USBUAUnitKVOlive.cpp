/*
 * Answers jack queries for the terminal units and makes the logical units that belong to a feature
 * unit or to an output terminal. The terminal overrides only decide which type-list entries have a
 * jack; the Cedar base classes fill in the answers. InitFeatureUnit records its feature unit, then
 * walks a control table and makes a unit for each listed control the hardware unit has.
 * CreateDspEffectUnit makes the surround unit, whose ProcessWet hands the audio to the engine.
 */
#include "USBUAUnitKVOlive.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitEffect.h"
#include "USBUAUnitSwitch.h"

namespace {

constexpr ULONG kOliveSpeaker = 1;
constexpr ULONG kOliveHeadphones = 2;
constexpr ULONG kOliveMic = 7;
// A 16-bit USB terminal type, unlike the type-list values above; MapChipType translates between
// the two.
constexpr USHORT kOliveUsbHeadphones = 0x0302;
constexpr ULONG kOliveEffectControl = 0x8C;

// One green 3.5 mm jack at the rear for speakers and for headphones.
constexpr USB_CHIP_JACK kOliveGreenJack[] = {{0x3, 0x00FF00}};
constexpr USB_CHIP_JACK_ROW kOliveOutputRows[] = {{kOliveSpeaker, 1, kOliveGreenJack},
                                                  {kOliveHeadphones, 1, kOliveGreenJack}};
// The 2 is the number of rows in kOliveOutputRows and has to change with them.
constexpr USB_CHIP_JACK_TABLE kOliveOutputJacks = {kOliveOutputRows, 2};

// Row order matters: InitFeatureUnit makes the units in this order and returns the status of the
// last attempt.
template <ULONG Tag>
constexpr USB10_FEATURE_ROW kOliveRows[] = {
    {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, Tag>},
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBKVOliveVolumeUnit, Tag>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, Tag>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, Tag>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, Tag>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, Tag>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, Tag>},
    {kOliveEffectControl, USBCreateFeatureLogicalUnit<CUSBEffectUnit, Tag>},
};
constexpr USB10_FEATURE_ROW kTandiVolumeRow = {USB_AUDIO_FU_VOLUME_CONTROL,
                                               USBCreateFeatureLogicalUnit<CUSBTandiOliveVolumeUnit, TAG_OLVN>};

}  // namespace

// ---------------------------------------------------------------------------
// Terminals

CUSBOliveInputTerminalUnit::CUSBOliveInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PCSTR Name)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_OLVN, Name) {
  // The microphone's jack is the fixed one: the device is not asked for jacks.
  m_ReadsDeviceJacks = FALSE;
}

STDMETHODIMP_(NTSTATUS) CUSBOliveInputTerminalUnit::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  const NTSTATUS status = CUSBCedarInputTerminal::GetJackCount(Count, TypeIndex);
  // Success with a count of zero becomes a failure, so a caller that gets success has at least one
  // jack to ask for.
  if (NT_SUCCESS(status) && *Count == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS)
CUSBOliveInputTerminalUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Jacks || !BufferBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  // The bound is tested first, so an index past the list is refused without reading it: with the
  // list {Mic}, 0 passes and 1 fails.
  if (TypeIndex >= m_TypeCount || m_TypeList[TypeIndex] != kOliveMic) {
    return STATUS_UNSUCCESSFUL;
  }
  return CUSBCedarInputTerminal::GetJackDescription(BufferBytes, Jacks, TypeIndex);
}

CUSBOliveOutputTerminalUnit::CUSBOliveOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PCSTR Name)
    : CUSBCedarOutputTerminal(UnknownOuter, UnitId, TAG_OLVN, Name, FALSE, &kOliveOutputJacks) {}

BOOLEAN CUSBOliveOutputTerminalUnit::HasJackEntry(ULONG Index) const {
  return Index < m_ChipTypeCount && (m_ChipTypes[Index] == kOliveSpeaker || m_ChipTypes[Index] == kOliveHeadphones)
             ? TRUE
             : FALSE;
}

STDMETHODIMP_(NTSTATUS) CUSBOliveOutputTerminalUnit::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  const NTSTATUS status = CUSBCedarOutputTerminal::GetJackCount(Count, TypeIndex);
  // The base runs first, so its own error wins, and Count may already be written when the entry is
  // refused: callers must go by the status.
  if (NT_SUCCESS(status) && !HasJackEntry(TypeIndex)) {
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS)
CUSBOliveOutputTerminalUnit::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Jacks || !BufferBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!HasJackEntry(TypeIndex)) {
    return STATUS_UNSUCCESSFUL;
  }
  return CUSBCedarOutputTerminal::GetJackDescription(BufferBytes, Jacks, TypeIndex);
}

// 0x0302 gives 2; another type, such as 0x0301, gives 0, which HasJackEntry does not accept.
ULONG CUSBMirroweOliveOutputTerminalUnit::MapChipType(USHORT UsbType) const {
  return UsbType == kOliveUsbHeadphones ? kOliveHeadphones : 0;
}

NTSTATUS CUSBMirroweOliveOutputTerminalUnit::CreateDspEffectUnit(PAUDIOHAL Hal, ULONG UnitId, PVOID DeviceContext) {
  PAGED_CODE();
  if (!Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* unit = new (NonPagedPoolNx, m_Tag) CUSBOliveZorvSurroundUnit(nullptr, UnitId);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Holds the unit through set-up and adding. If either fails and nothing else holds a reference,
  // the Release below frees it, so the error path needs no cleanup of its own.
  unit->GetNonDelegatingUnknown()->AddRef();
  // Set-up comes before adding, so a unit whose set-up failed is never handed to Hal.
  NTSTATUS status = unit->DspSetUp(static_cast<PAUDIOUNIT>(this), kDspControl, DeviceContext);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  static_cast<PAUDIOUNIT>(unit)->Release();  // the creation reference
  return status;
}

// ---------------------------------------------------------------------------
// The surround unit

void CUSBOliveZorvSurroundUnit::ProcessWet(float* const* Wet, ULONG, ULONG Frames) {
  // The engine renders the stream's channels into the first two buffers.
  if (m_Engine) {
    m_Engine->Process(Wet, static_cast<int>(Frames));
  }
}

// ---------------------------------------------------------------------------
// Feature units

STDMETHODIMP_(NTSTATUS) CUSBKVOliveFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Every control the unit has gets its unit; the last one made decides the result.
  for (const USB10_FEATURE_ROW& listed : kOliveRows<TAG_OLVN>) {
    const USB10_FEATURE_ROW& row =
        m_Tandi && listed.Control == USB_AUDIO_FU_VOLUME_CONTROL ? kTandiVolumeRow : listed;
    // A skipped control leaves status alone: a unit with none of the listed controls returns the
    // success of RecordFeatureUnit.
    if (!HasControl(row.Control)) {
      continue;
    }
    bool made = false;
    status = USBMakeFeatureRow(Hal, this, row, Hal->GetUnitCount(), &made);
    // A failure is traced and the loop goes on, so one refused control does not cost the others:
    // if volume fails and bass, made last, succeeds, the result is success.
    if (!NT_SUCCESS(status)) {
      USB_TRACE("%s::InitFeatureUnit unit %u control 0x%02X status %x", m_Name, m_UnitId, row.Control, status);
    }
  }
  USB_TRACE("%s::InitFeatureUnit unit %u status %x", m_Name, m_UnitId, status);
  return status;
}
