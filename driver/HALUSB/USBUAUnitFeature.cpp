/*
 * Turns switch and level calls on a UAC 1.0 feature unit into control requests to the device, and
 * makes one logical unit for each listed control the unit has. CUSBUnit::InitFeatureUnit10 drives
 * the set-up: it reads the vendor block, then has BuildLogicalUnits walk the table of controls.
 * After that the logical units call back through the switch and volume faces, whose get and set
 * calls meet in ChannelRequest. All of these paths rest on the same two pieces of state,
 * m_Descriptor and m_VendorBlock, which must be in place before the first control is looked up.
 */
#include "USBUAUnitFeature.h"

#include <usbaudio.h>

#include "IUSBDev.h"
#include "USB10FeatureAddressing.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitEffect.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSwitch.h"

namespace {

// Where the block's own two-byte length lies. ReadVendorBlock asks for these two bytes first and
// later overwrites the same place, block[16] and block[17], in its copy.
constexpr USHORT kVendorBlockLengthOffset = 0x0010;
// The vendor control that switches the device's effect.
constexpr ULONG kFeatureEffectControl = 0x8C;

// The logical units of a UAC 1.0 feature unit, in the order they are made (and
// therefore, reversed, in signal order).
const USB10_FEATURE_ROW kFeatureLogicalUnits[] = {
    {USB_AUDIO_FU_MUTE_CONTROL, USBCreateFeatureLogicalUnit<CUSBMuteUnit, TAG_UA10>},
    {USB_AUDIO_FU_VOLUME_CONTROL, USBCreateFeatureLogicalUnit<CUSBVolumeUnit, TAG_UA10>},
    {USB_AUDIO_FU_BASS_CONTROL, USBCreateFeatureLogicalUnit<CUSBBassUnit, TAG_UA10>},
    {USB_AUDIO_FU_MID_CONTROL, USBCreateFeatureLogicalUnit<CUSBMidUnit, TAG_UA10>},
    {USB_AUDIO_FU_TREBLE_CONTROL, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, TAG_UA10>},
    {USB_AUDIO_FU_AUTOMATIC_GAIN_CONTROL, USBCreateFeatureLogicalUnit<CUSBAgcUnit, TAG_UA10>},
    {USB_AUDIO_FU_LOUDNESS_CONTROL, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, TAG_UA10>},
    {kFeatureEffectControl, USBCreateFeatureLogicalUnit<CUSBEffectUnit, TAG_UA10>},
};

}  // namespace

CUSB10FeatureUnit::CUSB10FeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId), m_VendorBlock(nullptr) {}

CUSB10FeatureUnit::~CUSB10FeatureUnit() {
  if (m_VendorBlock) {
    ExFreePoolWithTag(m_VendorBlock, TAG_UA10);
    m_VendorBlock = nullptr;
  }
}

// The base class answers first, and only what it refuses is looked up here. The switch identifier
// and the feature-unit identifier get the same pointer, so IUSB10FeatureUnit must stay usable as
// an IUSBSwitchControl: CUSBEffectUnit::QuerySwitch casts the result to that type.
NTSTATUS CUSB10FeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IUSBSwitchControl) || IsEqualGUID(InterfaceId, IID_IUSB10FeatureUnit)) {
    *Interface = PVOID(static_cast<IUSB10FeatureUnit*>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBVolumeControl)) {
    *Interface = PVOID(static_cast<PUSBVOLUMECONTROL>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// Guards the raw descriptor reads. The minimum length of 7 covers bytes 3 and 4, which
// RecordFeatureUnit takes as unit id and source id. A null descriptor gives false, so callers need
// no check of their own.
bool CUSB10FeatureUnit::IsFeatureDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 7 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_FEATURE_UNIT;
}

bool CUSB10FeatureUnit::HasControl(ULONG Control) {
  PAGED_CODE();
  return IsFeatureDescriptor() && USB10FeatureHasControl(m_Descriptor, m_VendorBlock, Control);
}

// Fetches the block in two requests, first its length and then the whole of it. It returns no
// status: on any failure m_VendorBlock stays null and the controls are looked up with the
// descriptor alone.
void CUSB10FeatureUnit::ReadVendorBlock() {
  PAGED_CODE();
  // An earlier block goes first, so a second read neither leaks it nor leaves old bitmaps in force
  // if the new read fails.
  if (m_VendorBlock) {
    ExFreePoolWithTag(m_VendorBlock, TAG_UA10);
    m_VendorBlock = nullptr;
  }
  UCHAR stated[2] = {0, 0};
  NTSTATUS status = SendControlRequest(FALSE, TRUE, USB_AUDIO_GET_MEM, kVendorBlockLengthOffset, stated, sizeof stated);
  if (!NT_SUCCESS(status)) {
    return;
  }
  // Low byte first: the bytes 0x40, 0x01 give 0x0140, a length of 320.
  const ULONG length = stated[0] | (static_cast<ULONG>(stated[1]) << 8);
  // The device states this length, so it is checked before it sizes an allocation. Accepted
  // lengths must be at least 18, because bytes 16 and 17 are written below.
  if (!USB10VendorBlockLengthValid(length)) {
    USB_TRACE("CUSB10FeatureUnit::ReadVendorBlock unit %u: vendor block length %u refused", m_UnitId, length);
    return;
  }
  auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, length, TAG_UA10));
  if (!block) {
    return;
  }
  // Bytes the device leaves out of a short answer read as absent controls.
  RtlZeroMemory(block, length);
  status = SendControlRequest(FALSE, TRUE, USB_AUDIO_GET_MEM, 0, block, length);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(block, TAG_UA10);
    return;
  }
  // The length the bitmaps are looked for in is the one allocated, whatever the
  // block's own copy of it says.
  block[16] = static_cast<UCHAR>(length);
  block[17] = static_cast<UCHAR>(length >> 8);
  // The member is set only once the block is completely filled in, so the lookups never see a
  // partial one. From here the destructor or the next read frees it.
  m_VendorBlock = block;
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::GetNumOfSupportSwitchChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  return USB10FeatureChannelCount(IsFeatureDescriptor() ? m_Descriptor : nullptr, m_VendorBlock, Control, Count);
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::GetNumOfSupportVolumeChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  return GetNumOfSupportSwitchChannel(Control, Count);
}

// The common path of the single-channel gets and sets. USB10FeatureAddress turns control and
// channel into the request value; if it fails, its status is returned and nothing is sent to the
// device.
NTSTATUS CUSB10FeatureUnit::ChannelRequest(BOOLEAN In, UCHAR Request, ULONG Control, ULONG Channel, PUCHAR Data,
                                           ULONG Length) {
  PAGED_CODE();
  USHORT value = 0;
  NTSTATUS status =
      USB10FeatureAddress(IsFeatureDescriptor() ? m_Descriptor : nullptr, m_VendorBlock, Control, Channel, &value);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const BOOLEAN vendor = Control >= USB10_VENDOR_CONTROL ? TRUE : FALSE;
  return SendControlRequest(vendor, In, Request, value, Data, Length);
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  if (!Value) {
    // The channel count's own failure comes first, as for every get.
    ULONG count = 0;
    NTSTATUS status = GetNumOfSupportSwitchChannel(Control, &count);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  return ChannelRequest(TRUE, USB_AUDIO_GET_CUR, Control, Channel, Value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  return ChannelRequest(FALSE, USB_AUDIO_SET_CUR, Control, Channel, &Value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) {
  PAGED_CODE();
  if (!Value) {
    ULONG count = 0;
    NTSTATUS status = GetNumOfSupportVolumeChannel(Control, &count);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  // Two bytes hold the largest level sent here, so USB10LevelSize must not return more than 2. On
  // failure the caller's value is left untouched.
  UCHAR wire[2] = {0, 0};
  NTSTATUS status = ChannelRequest(TRUE, USB_AUDIO_GET_CUR, Control, Channel, wire, USB10LevelSize(Control));
  if (NT_SUCCESS(status)) {
    *Value = USB10LevelFromWire(Control, wire);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) {
  PAGED_CODE();
  UCHAR wire[2] = {0, 0};
  USB10LevelToWire(Control, Value, wire);
  return ChannelRequest(FALSE, USB_AUDIO_SET_CUR, Control, Channel, wire, USB10LevelSize(Control));
}

STDMETHODIMP_(NTSTATUS)
CUSB10FeatureUnit::GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  // The three limits are read one after another, maximum first. If a later request fails, the
  // outputs already filled keep their new values, so callers should use none of them unless the
  // call succeeds.
  PAGED_CODE();
  if (!IsFeatureDescriptor() || !Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  NTSTATUS status = GetNumOfSupportVolumeChannel(Control, &count);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The range is asked of the first channel that has the control, else the master;
  // the channel numbers are not swapped here.
  ULONG channel = 0;
  for (ULONG usb = 1; usb <= count; ++usb) {
    if (USB10FeatureChannelHasControl(m_Descriptor, m_VendorBlock, Control, usb)) {
      channel = usb;
      break;
    }
  }
  const BOOLEAN vendor = Control >= USB10_VENDOR_CONTROL ? TRUE : FALSE;
  // Control in the high byte, channel in the low byte: control 0x02 on channel 1 gives 0x0201. The
  // value is built here because ChannelRequest would pass the channel through USB10FeatureAddress.
  const auto value = static_cast<USHORT>(((Control & 0xFF) << 8) | channel);
  const ULONG size = USB10LevelSize(Control);
  const struct {
    UCHAR request;
    PLONG into;
  } steps[] = {{USB_AUDIO_GET_MAX, Maximum}, {USB_AUDIO_GET_MIN, Minimum}, {USB_AUDIO_GET_RES, Resolution}};
  for (const auto& step : steps) {
    UCHAR wire[2] = {0, 0};
    status = SendControlRequest(vendor, TRUE, step.request, value, wire, size);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    *step.into = USB10LevelFromWire(Control, wire);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::CheckUpdateUnit(ULONG, ULONG, PULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

NTSTATUS CUSB10FeatureUnit::RecordFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsFeatureDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  // The id given to the constructor is replaced by the one in the descriptor.
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_FEATURE_UNIT;
  return SetSingleSource(m_Descriptor[4]);
}

NTSTATUS CUSB10FeatureUnit::BuildLogicalUnits(PAUDIOHAL Hal, const USB10_FEATURE_ROW* Rows, ULONG RowCount) {
  PAGED_CODE();
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PVOID context = Hal->GetDeviceContext();
  // Ids continue from the HAL's unit count and advance only after a unit was added, so skipped
  // rows leave no gaps. With a count of 5 and only mute and bass present, mute gets 5 and bass 6.
  ULONG id = Hal->GetUnitCount();
  bool created = false;
  // A feature unit with none of the controls the driver builds (a delay or a
  // graphic equaliser only) is transparent: it gets no logical unit, and the walk
  // links what follows it to its source.
  status = STATUS_SUCCESS;
  for (ULONG row = 0; row < RowCount; ++row) {
    const USB10_FEATURE_ROW& entry = Rows[row];
    if (!HasControl(entry.Control)) {
      continue;
    }
    PAUDIOUNIT unit = nullptr;
    // Creation may already send requests through this unit, as CUSBEffectUnit::InitFromFeatureUnit
    // does to read its switch, so descriptor and vendor block must be ready by now.
    status = entry.Create(id, static_cast<PAUDIOUNIT>(this), entry.Control, context, &unit);
    if (!unit) {
      // Out of memory: later controls may still get their units, but only once one
      // exists.
      if (!created) {
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      // The failure is cleared so that a skipped last row does not make the whole call fail.
      status = STATUS_SUCCESS;
      continue;
    }
    if (NT_SUCCESS(status)) {
      status = USBUnitAddLogicalUnit(Hal, this, unit);
    }
    unit->Release();  // the creation reference
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSB10FeatureUnit::InitFeatureUnit unit %u control 0x%02X status %x", m_UnitId, entry.Control, status);
      return status;
    }
    created = true;
    ++id;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10FeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  return BuildLogicalUnits(Hal, kFeatureLogicalUnits, sizeof(kFeatureLogicalUnits) / sizeof(kFeatureLogicalUnits[0]));
}

NTSTATUS CUSBUnit::InitFeatureUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  IUSB10FeatureUnit* face = nullptr;
  // The query doubles as a check of the object's class, which the static_cast below depends on. It
  // also takes a reference, given back at the end whether or not the set-up succeeds.
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10FeatureUnit, reinterpret_cast<PVOID*>(&face))) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only the UAC 1.0 feature-unit classes answer that identifier.
  auto* feature = static_cast<CUSB10FeatureUnit*>(face);
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_UNDEFINED, USB_AUDIO_AC_FEATURE_UNIT);
  if (NT_SUCCESS(status)) {
    // Must come before InitFeatureUnit, whose HasControl calls consult the vendor block; read
    // later, controls found only there would get no logical unit.
    feature->ReadVendorBlock();
    status = face->InitFeatureUnit(Hal);
    if (NT_SUCCESS(status)) {
      ChainUnits();
    } else {
      USB_TRACE("CUSBUnit::InitFeatureUnit10 unit %u status %x", Descriptor[3], status);
    }
  }
  face->Release();
  return status;
}
