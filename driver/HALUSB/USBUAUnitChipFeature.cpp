/*
 * Turns a UAC 1.0 feature-unit descriptor into logical mute, volume, tone, gain, loudness and
 * effect units, and for some controllers also carries the level and switch requests. Tables pair a
 * control selector with a creator; the build methods walk a table, skip the controls the
 * descriptor lacks, and have USBMakeFeatureRow create and list the rest. At run time a logical
 * unit calls back into its feature unit, which maps the logical channel to a USB channel and
 * converts between 16.16 dB and the device's value. Init has to succeed first, because channel
 * lookups read the descriptor it stores.
 */
#include "USBUAUnitChipFeature.h"

#include <usbaudio.h>

#include "HalVariants.h"
#include "USB10FeatureAddressing.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitChipEffect.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitEffect.h"
#include "USBUAUnitSurroundFamily.h"
#include "USBUAUnitSwitch.h"

namespace {

constexpr ULONG kMute = USB_AUDIO_FU_MUTE_CONTROL;
constexpr ULONG kEffectControl = 0x8C;

// The interface returned carries a reference that the caller must release. Null stands both for a
// missing unit and for one without a volume interface.
PUSBVOLUMECONTROL QueryVolume(PAUDIOUNIT unit) {
  PVOID face = nullptr;
  if (!unit || !NT_SUCCESS(unit->QueryInterface(IID_IUSBVolumeControl, &face))) {
    return nullptr;
  }
  return static_cast<PUSBVOLUMECONTROL>(face);
}

// Rows are made from top to bottom, each taking the HAL's unit count at that moment as its id, so
// moving a row can change the ids of the units after it. The tag is a template argument because
// each creator is a plain function pointer with its tag built in.
template <ULONG Tag>
constexpr USB10_FEATURE_ROW kLevelRows[] = {
    {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, Tag>},
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBVolumeUnit, Tag>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, Tag>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, Tag>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, Tag>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, Tag>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, Tag>},
};

// Differs from kLevelRows in the volume row, which makes a CUSBRawVolumeUnit.
constexpr USB10_FEATURE_ROW kCedarRows[] = {
    {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBRawVolumeUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, TAG_CEDAR>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, TAG_CEDAR>},
};

// The Cedar rows under the Larch tag, with the vendor effect control added as the last unit to be
// made.
constexpr USB10_FEATURE_ROW kLarchRows[] = {
    {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, TAG_LARCH>},
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBRawVolumeUnit, TAG_LARCH>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, TAG_LARCH>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, TAG_LARCH>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, TAG_LARCH>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, TAG_LARCH>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, TAG_LARCH>},
    {kEffectControl, USBCreateFeatureLogicalUnit<CUSBEffectUnit, TAG_LARCH>},
};

// The Maple feature unit's rows after its mute.
constexpr USB10_FEATURE_ROW kMapleRows[] = {
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBKVMapleVolumeUnit, TAG_MAPL>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, TAG_MAPL>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, TAG_MAPL>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, TAG_MAPL>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, TAG_MAPL>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, TAG_MAPL>},
};

// Takes the array by reference, so the count comes from its type (6 for kMapleRows, 8 for
// kLarchRows) and a bare pointer does not compile.
template <size_t N>
constexpr ULONG Rows(const USB10_FEATURE_ROW (&)[N]) {
  return static_cast<ULONG>(N);
}

}  // namespace

// Creates one logical unit and lists it with the HAL and its owner. Made reports whether an object
// came back, which is separate from the status: a creator can return an object together with a
// failure, and that object is released here without being listed. When no object comes back, the
// creator's own status is replaced by STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS USBMakeFeatureRow(PAUDIOHAL Hal, CUSBUnit* Owner, const USB10_FEATURE_ROW& Row, ULONG Id, bool* Made) {
  PAGED_CODE();
  PAUDIOUNIT unit = nullptr;
  NTSTATUS status = Row.Create(Id, static_cast<PAUDIOUNIT>(Owner), Row.Control, Hal->GetDeviceContext(), &unit);
  *Made = unit != nullptr;
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, Owner, unit);
  }
  unit->Release();  // the creation reference
  return status;
}

// Rounds down to a multiple of the step, also below zero: -100000 with step 32768 divides to -3
// with a remainder, so the quotient becomes -4 and the result -131072. A step of zero or less
// counts as 1, which returns the value unchanged and keeps the division valid.
LONG UsbFloorToResolution(LONG Value, LONG Resolution) {
  const LONGLONG r = Resolution > 0 ? Resolution : 1;
  const LONGLONG v = Value;
  LONGLONG q = v / r;
  if (v % r != 0 && v < 0) --q;
  // The product can fall below the 32-bit range, hence the 64-bit arithmetic: the lowest LONG with
  // step 3 floors to -2147483649 and is held at -2147483648.
  const LONGLONG floored = q * r;
  return floored < LONG(0x80000000u) ? LONG(0x80000000u) : static_cast<LONG>(floored);
}

// ---------------------------------------------------------------------------
// Sorrel and Juniper

CUSBChipLevelFeatureUnit::CUSBChipLevelFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId, USB_CHIP_LEVEL_SCALE Scale,
                                                   ULONG Tag)
    : CUSBUnit(UnknownOuter, UnitId), m_Scale(Scale), m_Tag(Tag) {}

// These constructors fix two choices before Init runs: the scale selects the level conversions and
// the width of tone levels, and the tag selects the row table in BuildLogicalUnits.
CUSBSorrelFeatureUnitA::CUSBSorrelFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelSorrelA, TAG_SORL) {}
CUSBSorrelFeatureUnitB::CUSBSorrelFeatureUnitB(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelSorrelB, TAG_SORL) {}
CUSBSorrelFeatureUnitC::CUSBSorrelFeatureUnitC(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelSorrelC, TAG_SORL) {}
CUSBJuniperFeatureUnitA::CUSBJuniperFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelJuniperA, TAG_JUNIPER) {}
CUSBJuniperFeatureUnitB::CUSBJuniperFeatureUnitB(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelJuniperB, TAG_JUNIPER) {}
CUSBJuniperFeatureUnitC::CUSBJuniperFeatureUnitC(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBChipLevelFeatureUnit(UnknownOuter, UnitId, ChipLevelJuniperC, TAG_JUNIPER) {}

// The base class is asked first, and only what it refuses is matched here. The casts to the exact
// interface matter, since with several base classes each interface has its own address within the
// object. The pointer handed out carries a reference for the caller.
NTSTATUS CUSBChipLevelFeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IUSBSwitchControl)) {
    *Interface = PVOID(static_cast<PUSBSWITCHCONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBVolumeControl)) {
    *Interface = PVOID(static_cast<PUSBVOLUMECONTROL>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// Guards the bitmap lookups: a missing, short or foreign descriptor reads as having no controls.
// The tests run from left to right, so the pointer is checked before it is used.
bool CUSBChipLevelFeatureUnit::IsFeatureDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 7 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_FEATURE_UNIT;
}

bool CUSBChipLevelFeatureUnit::ChannelHasControl(ULONG Control, ULONG Channel) const {
  // There is no vendor block: a vendor control is in no bitmap.
  return IsFeatureDescriptor() && Control < USB10_VENDOR_CONTROL &&
         USB10FeatureChannelHasControl(m_Descriptor, nullptr, Control, Channel);
}

// Channel 0 is the master, so a control counts whether it sits on the master or on a single
// channel. With no valid descriptor the bitmap count is 0 and the answer is false.
bool CUSBChipLevelFeatureUnit::HasControl(ULONG Control) const {
  const ULONG bitmaps = IsFeatureDescriptor() ? USB10FeatureBitmapCount(m_Descriptor, nullptr, Control) : 0;
  for (ULONG channel = 0; channel < bitmaps; ++channel) {
    if (ChannelHasControl(Control, channel)) return true;
  }
  return false;
}

// Decides the width of a read. Bass, mid and treble are one-byte controls except on Juniper A and
// B, where they are read as two-byte words like the volume.
bool CUSBChipLevelFeatureUnit::IsByteLevel(ULONG Control) const {
  const bool tone = Control >= USB_AUDIO_FU_BASS_CONTROL && Control <= USB_AUDIO_FU_TREBLE_CONTROL;
  return tone && m_Scale != ChipLevelJuniperA && m_Scale != ChipLevelJuniperB;
}

// Decides the width of a write and of the range requests. It differs from IsByteLevel for Juniper
// C, whose tone levels are read as one byte but set as a word; keep the two tests apart when
// changing either.
bool CUSBChipLevelFeatureUnit::SendsByteLevel(ULONG Control) const {
  return IsByteLevel(Control) && m_Scale != ChipLevelJuniperC;
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::GetNumOfSupportVolumeChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  if (!Count || !IsFeatureDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  // Logical channels 1 .. K, K the bitmaps less the master (iFeature is not one).
  const ULONG bitmaps = USB10FeatureBitmapCount(m_Descriptor, nullptr, Control);
  ULONG n = 0;
  for (ULONG channel = 1; channel < bitmaps; ++channel) {
    if (ChannelHasControl(Control, channel)) ++n;
  }
  // A control found only on the master counts as one logical channel. With volume on channels 1
  // and 2 the count is 2; with volume on the master alone it is 1; with none it is 0 and the call
  // fails.
  if (n == 0 && ChannelHasControl(Control, 0)) n = 1;
  *Count = n;
  return n ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Switches are handled on the master alone, so the count is 1 whatever the control; the switch
// getter and setter refuse other channels to match.
STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::GetNumOfSupportSwitchChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(Control);
  if (!Count || !IsFeatureDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  if (Channel != 0 || !Value) {
    return STATUS_INVALID_PARAMETER;
  }
  // The request value holds the control selector in the high byte and the channel in the low byte.
  // Mute on the master is therefore 0x0100.
  return SendControlRequest(FALSE, TRUE, USB_AUDIO_GET_CUR, static_cast<USHORT>((Control & 0xFF) << 8), Value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // Nothing is remembered here: the value goes to the device and the caller gets the request's
  // status.
  return SendControlRequest(FALSE, FALSE, USB_AUDIO_SET_CUR, static_cast<USHORT>((Control & 0xFF) << 8), &Value, 1);
}

// Builds the request value for a level and rejects channels that cannot be addressed. With two
// channels, logical channel 1 of the volume control (selector 2) is USB channel 2, giving 0x0202.
// With a count of 1, logical channel 0 stays USB channel 0, the master, giving 0x0200.
NTSTATUS CUSBChipLevelFeatureUnit::LevelAddress(ULONG Control, ULONG Channel, PUSHORT Value) {
  PAGED_CODE();
  ULONG count = 0;
  NTSTATUS status = GetNumOfSupportVolumeChannel(Control, &count);
  if (!NT_SUCCESS(status) || Channel >= count) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG usb = count > 1 ? Channel + 1 : Channel;
  // The count does not tell which channels have the control, so the computed one is checked
  // against its own bitmap.
  if (!ChannelHasControl(Control, usb)) {
    return STATUS_INVALID_PARAMETER;
  }
  *Value = static_cast<USHORT>(((Control & 0xFF) << 8) | (usb & 0xFF));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) {
  PAGED_CODE();
  USHORT address = 0;
  if (!Value || !NT_SUCCESS(LevelAddress(Control, Channel, &address))) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR wire[2] = {};
  const bool byte = IsByteLevel(Control);
  NTSTATUS status = SendControlRequest(FALSE, TRUE, USB_AUDIO_GET_CUR, address, wire, byte ? 1 : 2);
  // A one-byte level is signed and in quarter dB, so one step is 16384 in 16.16: 0xF8 is -8 and
  // becomes -131072, or -2 dB. Multiplying avoids shifting a negative number left. On failure
  // Value is left untouched.
  if (NT_SUCCESS(status)) {
    *Value = byte ? LONG(static_cast<signed char>(wire[0])) * (1 << 14)
                  : UsbChipLevelFromDevice(m_Scale, static_cast<SHORT>(wire[0] | wire[1] << 8));
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) {
  PAGED_CODE();
  USHORT address = 0;
  if (!NT_SUCCESS(LevelAddress(Control, Channel, &address))) {
    return STATUS_INVALID_PARAMETER;
  }
  if (SendsByteLevel(Control)) {
    // The inverse of the read: -131072 shifted by 14 is -8, sent as 0xF8. Levels between two
    // quarter-dB steps go to the lower one.
    UCHAR byte = static_cast<UCHAR>(Value >> 14);
    return SendControlRequest(FALSE, FALSE, USB_AUDIO_SET_CUR, address, &byte, 1);
  }
  const USHORT device = static_cast<USHORT>(UsbChipLevelToDevice(m_Scale, Value));
  // USB sends multi-byte values low byte first, so the word is split by hand.
  UCHAR wire[2] = {static_cast<UCHAR>(device), static_cast<UCHAR>(device >> 8)};
  return SendControlRequest(FALSE, FALSE, USB_AUDIO_SET_CUR, address, wire, sizeof(wire));
}

STDMETHODIMP_(NTSTATUS)
CUSBChipLevelFeatureUnit::GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  PAGED_CODE();
  if (!IsFeatureDescriptor() || !Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  GetNumOfSupportVolumeChannel(Control, &count);
  ULONG channel = 0;
  // The range is asked of the first channel that has the control. If only the master has it, count
  // is 1, channel 1 fails the test and channel stays 0, the master.
  for (ULONG usb = 1; usb <= count; ++usb) {
    if (ChannelHasControl(Control, usb)) {
      channel = usb;
      break;
    }
  }
  const auto value = static_cast<USHORT>(((Control & 0xFF) << 8) | channel);
  const bool byte = SendsByteLevel(Control);
  const struct {
    UCHAR request;
    PLONG into;
  } steps[] = {{USB_AUDIO_GET_MAX, Maximum}, {USB_AUDIO_GET_MIN, Minimum}, {USB_AUDIO_GET_RES, Resolution}};
  // The first failing request ends the call, by which time earlier outputs may already be filled.
  // Word answers are not stored, yet a device that refuses one of these requests still makes the
  // call fail.
  for (const auto& step : steps) {
    UCHAR wire[2] = {};
    NTSTATUS status = SendControlRequest(FALSE, TRUE, step.request, value, wire, byte ? 1 : 2);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    if (byte) {
      *step.into = LONG(static_cast<signed char>(wire[0])) * (1 << 14);
    }
  }
  // The controller's two-byte levels have a range of their own, whatever the device
  // answers.
  return byte ? STATUS_SUCCESS : UsbChipLevelRange(m_Scale, Maximum, Minimum, Resolution);
}

STDMETHODIMP_(NTSTATUS) CUSBChipLevelFeatureUnit::CheckUpdateUnit(ULONG, ULONG, PULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBChipLevelFeatureUnit::BuildLogicalUnits(PAUDIOHAL Hal) {
  PAGED_CODE();
  // The descriptor's unit id replaces the one given to the constructor; the logical units made
  // below get theirs from the HAL's count. Byte 4 is the source id, recorded here before Init
  // chains the units.
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_FEATURE_UNIT;
  NTSTATUS status = SetSingleSource(m_Descriptor[4]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!HasControl(kMute)) {
    // A descriptor the driver cannot build on, not a lack of memory: answered as the
    // device's fault, so that nothing takes it for a failure that a retry could mend.
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  // Both tables come from one template and have the same length, so the Sorrel count below holds
  // for Juniper too.
  const USB10_FEATURE_ROW* rows = m_Tag == TAG_SORL ? kLevelRows<TAG_SORL> : kLevelRows<TAG_JUNIPER>;
  // The first failure stops the walk; units made before it stay listed.
  for (ULONG i = 0; i < Rows(kLevelRows<TAG_SORL>) && NT_SUCCESS(status); ++i) {
    if (HasControl(rows[i].Control)) {
      bool made = false;
      status = USBMakeFeatureRow(Hal, this, rows[i], Hal->GetUnitCount(), &made);
    }
  }
  return status;
}

// BeginInit has to run before BuildLogicalUnits, which reads the stored descriptor, and chaining
// comes last because it needs the source and the logical units in place. A failed step skips those
// after it and its status is returned.
NTSTATUS CUSBChipLevelFeatureUnit::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Descriptor || !Owner || !Hal || Descriptor[1] != USB_AUDIO_CS_INTERFACE ||
      Descriptor[2] != USB_AUDIO_AC_FEATURE_UNIT) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = BeginInit(Descriptor, Owner, Hal, USB_AUDIO_PROTOCOL_UNDEFINED, USB_AUDIO_AC_FEATURE_UNIT);
  if (NT_SUCCESS(status)) {
    status = BuildLogicalUnits(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  USB_TRACE("CUSBChipLevelFeatureUnit::Init unit %u scale %u status %x", m_UnitId, m_Scale, status);
  return status;
}

// ---------------------------------------------------------------------------
// Cedar and Larch

CUSBCedarFeatureUnit::CUSBCedarFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSB10FeatureUnit(UnknownOuter, UnitId) {
  USB_TRACE("CUSBCedarFeatureUnit::CUSBCedarFeatureUnit %u", UnitId);
}

CUSBCedarFeatureUnit::~CUSBCedarFeatureUnit() { USB_TRACE("CUSBCedarFeatureUnit::~CUSBCedarFeatureUnit %u", m_UnitId); }

// Unlike the Sorrel and Juniper build, this one requires no particular control, but at least one
// unit must have been made. A failing row ends the build at once and leaves the earlier units
// listed.
STDMETHODIMP_(NTSTATUS) CUSBCedarFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  bool any = false;
  for (const auto& row : kCedarRows) {
    if (!HasControl(row.Control)) {
      continue;
    }
    // Not looked at afterwards: a missing object already comes back as a failure status.
    bool made = false;
    status = USBMakeFeatureRow(Hal, this, row, Hal->GetUnitCount(), &made);
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBCedarFeatureUnit::InitFeatureUnit unit %u control %u status %x", m_UnitId, row.Control, status);
      return status;
    }
    any = true;
  }
  return any ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

CUSBLarchFeatureUnit::CUSBLarchFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSB10FeatureUnit(UnknownOuter, UnitId) {
  USB_TRACE("CUSBLarchFeatureUnit::CUSBLarchFeatureUnit %u", UnitId);
}

CUSBLarchFeatureUnit::~CUSBLarchFeatureUnit() { USB_TRACE("CUSBLarchFeatureUnit::~CUSBLarchFeatureUnit %u", m_UnitId); }

// The inherited builder walks the table, so the Larch unit differs by its rows alone.
STDMETHODIMP_(NTSTATUS) CUSBLarchFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  return BuildLogicalUnits(Hal, kLarchRows, Rows(kLarchRows));
}

// ---------------------------------------------------------------------------
// KVMaple

bool CKVMapleFeatureUnit::CheckFeatureSupported(ULONG Control) {
  PAGED_CODE();
  // Vendor controls need a vendor block whose 16-bit little-endian field at bytes 16 and 17 is not
  // zero; otherwise the answer is false without a bitmap lookup. Standard controls skip this test.
  if (Control >= USB10_VENDOR_CONTROL) {
    const UCHAR* block = VendorBlock();
    if (!block || (block[16] | block[17] << 8) == 0) {
      USB_TRACE("CKVMapleFeatureUnit::CheckFeatureSupported unit %u: no vendor controls", m_UnitId);
      return false;
    }
  }
  return HasControl(Control);
}

NTSTATUS CKVMapleFeatureUnit::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal) {
  PAGED_CODE();
  const NTSTATUS status = InitFeatureUnit10(Descriptor, Owner, Hal);
  USB_TRACE("CKVMapleFeatureUnit::Init (USBUAUnitKVMaple) unit %u status %x", m_UnitId, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CKVMapleFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!CheckFeatureSupported(kMute)) {
    // A descriptor the driver cannot build on, not a lack of memory: answered as the
    // device's fault, so that nothing takes it for a failure that a retry could mend.
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  PVOID context = Hal->GetDeviceContext();
  // Made ahead of the mute, so it takes the lower id, and without asking whether the descriptor
  // lists the control.
  status = CreateMapleEffectUnit(Hal, this, Hal->GetUnitCount(), kEffectControl, context);
  const USB10_FEATURE_ROW mute = {kMute, USBCreateFeatureLogicalUnit<CUSBMuteUnit, TAG_MAPL>};
  bool made = false;
  const NTSTATUS muted = USBMakeFeatureRow(Hal, this, mute, Hal->GetUnitCount(), &made);
  // Once a mute unit exists, its status replaces that of the effect unit, so a failed effect does
  // not keep the remaining controls from being built. This is why the mute is not a row of
  // kMapleRows.
  if (made) {
    status = muted;
  }
  for (ULONG i = 0; i < Rows(kMapleRows) && NT_SUCCESS(status); ++i) {
    if (CheckFeatureSupported(kMapleRows[i].Control)) {
      status = USBMakeFeatureRow(Hal, this, kMapleRows[i], Hal->GetUnitCount(), &made);
    }
  }
  // The surround unit is made last and, unlike the effect unit above, only if the descriptor
  // offers the vendor control.
  if (NT_SUCCESS(status) && CheckFeatureSupported(kEffectControl)) {
    status = CreateSurroundHeadphoneUnit(SurroundAlder, Hal, this, Hal->GetUnitCount(), kEffectControl, nullptr);
  }
  USB_TRACE("CKVMapleFeatureUnit::InitFeatureUnit (USBUAUnitKVMaple) unit %u status %x", m_UnitId, status);
  return status;
}

// ---------------------------------------------------------------------------
// Maple volume and selector

NTSTATUS CUSBKVMapleVolumeUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  USB_TRACE("CUSBKVMapleVolumeUnit::NonDelegatingQueryInterface unit %u", m_UnitId);
  return CUSBVolumeUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

STDMETHODIMP_(NTSTATUS) CUSBKVMapleVolumeUnit::SetVolumeValue(ULONG Channel, LONG Value) {
  PAGED_CODE();
  // The value array may be absent, so it is tested along with the index before the store below.
  if (Channel >= m_ChannelCount || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  // A feature unit without a volume interface makes this a no-op that still succeeds: nothing is
  // sent, kept or saved.
  PUSBVOLUMECONTROL device = QueryVolume(m_UsbUnit);
  if (!device) {
    return STATUS_SUCCESS;
  }
  LONG kept = Value;
  LONG sent = Value;
  // Silence skips the rounding, which would turn it into an ordinary level. Other values are
  // clamped twice, because rounding down can leave the range again: with a 1 dB step and a minimum
  // of -90.5 dB, a request for -90.5 dB floors to -91 dB and the outer Clamp brings it back.
  if (Value != USB_LEVEL_SILENCE) {
    // The level kept is the one sent, to the device's step: the one it then holds.
    kept = sent = Clamp(UsbFloorToResolution(Clamp(Value), m_Resolution));
  }
  // The level is kept and saved only after the device has taken it. A refusal leaves the old value
  // in place, while the call still returns success.
  if (NT_SUCCESS(device->SetVolumeValue(m_Control, Channel, sent))) {
    m_ChannelValues[Channel] = kept;
    Save(Channel);
  }
  device->Release();
  return STATUS_SUCCESS;
}

// Accepts whatever selection is given without sending or storing it.
STDMETHODIMP_(NTSTATUS) CUSBMapleSelectorUnit::SetSelection(ULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}
