/*
 * Sets up two kinds of unit from their USB descriptors and adds the logical units they offer to
 * the hardware abstraction and to themselves. The Alder output terminal checks its descriptor,
 * records ID, source and starting type, then adds its type-list units and a virtual speaker. The
 * Maple feature unit requires a mute control and adds further units for the controls its
 * descriptor reports. In both, a later step runs only while the status is good, and units already
 * added are not taken back here on failure.
 */
#include "USBUAUnitAlder.h"

#include <usbaudio.h>

#include "HalVariants.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitSurroundFamily.h"
#include "USBUAUnitSwitch.h"
#include "USBUAUnitVirtualSpeaker.h"

namespace {

// The current type an Alder output terminal starts with, by its descriptor's type.
struct TypeMapRow {
  USHORT Usb;
  ULONG Code;
};
constexpr TypeMapRow kAlderStartTypes[] = {
    {0x0101, 0}, {0x0302, 2}, {0x0401, 13}, {0x0402, 14}, {0x0404, 18}, {0x0601, 6}, {0x0603, 6}, {0x0605, 3},
};
// Types without a row start as 1; that includes the communication speaker (0x0306).
constexpr ULONG kAlderStartDefault = 1;

ULONG AlderStartType(USHORT usb) {
  for (const auto& row : kAlderStartTypes) {
    if (row.Usb == usb) return row.Code;
  }
  return kAlderStartDefault;
}

bool IsAlderOutputDescriptor(const UCHAR* d) {
  // The minimum of 9 bytes covers the fields InitOutputTerminal reads: ID at 3, type at 4 and 5,
  // source at 7.
  return d && d[0] >= 9 && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == USB_AUDIO_AC_OUTPUT_TERMINAL;
}

// The Maple feature unit's rows after its mute.
constexpr USB10_FEATURE_ROW kAspnRows[] = {
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBVolumeUnit, TAG_ASPN>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, TAG_ASPN>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, TAG_ASPN>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, TAG_ASPN>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, TAG_ASPN>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, TAG_ASPN>},
};

}  // namespace

CUSBAlderInputTerminal::CUSBAlderInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBCedarInputTerminal(UnknownOuter, UnitId, TAG_ALDER, "CUSBAlderInputTerminal") {}

CUSBAlderOutputTerminal::CUSBAlderOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBMapleOutputTerminal(UnknownOuter, UnitId, TAG_ALDER, "CUSBAlderOutputTerminal") {}

STDMETHODIMP_(NTSTATUS) CUSBAlderOutputTerminal::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  const ULONG count = m_ChipTypeCount;
  if (!Hal || !IsAlderOutputDescriptor(m_Descriptor)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Taken before anything is added, so the type-list units are numbered from the present end of
  // the HAL's list.
  const ULONG first = Hal->GetUnitCount();
  // The type is little-endian: bytes 0x02, 0x03 give 0x0302, which starts as code 2.
  m_CurrentType = AlderStartType(static_cast<USHORT>(m_Descriptor[4] | m_Descriptor[5] << 8));
  HAL_CAPS info = {};
  info.Flags = kCapabilityFlags;
  status = USBChipAddTypeListUnits(Hal, this, m_Tag, first, count, &info);
  if (NT_SUCCESS(status)) {
    // The virtual speaker layout sits behind every Alder output terminal. Its own
    // set-up failing leaves a unit that passes audio through, and fails the terminal.
    auto* speaker = new (NonPagedPoolNx, m_Tag) CVirtualSpeakerUnit(nullptr, Hal->GetUnitCount(), m_Tag);
    if (!speaker) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      auto* unit = static_cast<PAUDIOUNIT>(speaker);
      // This reference keeps the unit alive through Init and listing. The lists take their own, so
      // the Release below drops only this one and frees a unit that neither list accepted.
      unit->AddRef();
      status = speaker->Init(static_cast<PAUDIOUNIT>(this), Hal->GetDeviceContext());
      const NTSTATUS listed = USBUnitAddLogicalUnit(Hal, this, unit);
      // The unit is offered to the lists even after a failed Init, and the Init failure is then
      // the status that is kept.
      if (NT_SUCCESS(status)) {
        status = listed;
      }
      unit->Release();
    }
  }
  USB_TRACE("CUSBAlderOutputTerminal::InitOutputTerminal terminal %u types %u current %u status %x", m_UnitId, count,
            m_CurrentType, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBMapleFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  // Must come first: it records the descriptor's controls that HasControl is asked about below.
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!HasControl(USB_AUDIO_FU_MUTE_CONTROL)) {
    // A descriptor the driver cannot build on, not a lack of memory: answered as the
    // device's fault, so that nothing takes it for a failure that a retry could mend.
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  const USB10_FEATURE_ROW mute = {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, TAG_ASPN>};
  bool made = false;
  // Mute is made ahead of the table rows, so it gets the lowest number. The unit count is read
  // again for each row, because the units made before it have raised it.
  status = USBMakeFeatureRow(Hal, this, mute, Hal->GetUnitCount(), &made);
  for (const auto& row : kAspnRows) {
    // The first failure stops the remaining rows and also keeps the surround unit from being made.
    if (!NT_SUCCESS(status)) break;
    if (HasControl(row.Control)) {
      status = USBMakeFeatureRow(Hal, this, row, Hal->GetUnitCount(), &made);
    }
  }
  if (NT_SUCCESS(status) && HasControl(kEffectControl)) {
    status = CreateSurroundHeadphoneUnit(SurroundAlder, Hal, this, Hal->GetUnitCount(), kEffectControl, nullptr);
  }
  USB_TRACE("CUSBMapleFeatureUnit::InitFeatureUnit unit %u status %x", m_UnitId, status);
  return status;
}
