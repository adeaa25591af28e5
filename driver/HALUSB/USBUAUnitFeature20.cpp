/*
 * Drives a UAC 2.0 feature unit: it finds which controls the device has, makes logical units for
 * them and turns their gets and sets into control requests. Set-up starts in
 * CUSBUnit::InitFeatureUnit20, which reads the vendor block and then lets InitLogicalUnits walk
 * the row tables. Lookups go through BitmapCount and ChannelBits, which hide whether a bitmap lies
 * in the descriptor or in the vendor block. A get or set runs through ChannelRequest to Address,
 * which picks the USB channel and builds wValue. The vendor block must be read before the units
 * are made, because HasControl decides which rows apply.
 */
#include "USBUAUnitFeature20.h"

#include <usbaudio.h>

#include "USB10FeatureAddressing.h"
#include "USBTrace.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSurround.h"
#include "USBUAUnitSwitch.h"

namespace {

constexpr UCHAR kFeature20Cur = 0x01;
constexpr UCHAR kFeature20Range = 0x02;
constexpr UCHAR kMem = 0x03;
constexpr USHORT kFeature20VendorBlockLengthOffset = 0x0010;
// The vendor block: its stated length at 16, the channel masks from 18.
constexpr ULONG kVendorMasksAt = 18;
// 18 + 4 = 22 bytes: the smallest block that still holds the master's mask.
constexpr ULONG kVendorBlockMinimum = kVendorMasksAt + 4;
constexpr ULONG kVendorControl = 0x80;

// Control numbers serve twice: as the high byte of wValue and as the input of the bit formulas
// below. Those from 0x80 up are looked for in the vendor block.
constexpr ULONG kFeature20Mute = 1;
constexpr ULONG kVolume = 2;
constexpr ULONG kBass = 3;
constexpr ULONG kMid = 4;
constexpr ULONG kTreble = 5;
constexpr ULONG kAgc = 7;
constexpr ULONG kLoudness = 10;
constexpr ULONG kInputGainPad = 12;
constexpr ULONG kGainVolume = 0x82;
constexpr ULONG kExtSwitchB = 0x8D;
constexpr ULONG kExtSwitchC = 0x8E;
constexpr ULONG kDeviceSwitch = 0x90;

// Assembled byte by byte because the bitmaps start at descriptor byte 5, which is not 4-byte
// aligned. Bytes 03 0C 00 00 give 0x00000C03.
ULONG Feature20Le32(const UCHAR* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

bool IsFeature20Vendor(ULONG control) { return (control & kVendorControl) != 0; }

// The modulo folds vendor controls into one 32-bit mask. Volume (2) is readable at bit 2 and
// programmable at bit 3; 0x82 gives 258 % 32 = 2 and so lands on the same bits, but of the vendor
// mask. Control 0 would wrap round to bit 30, which is why HasControl turns it away first.
ULONG ReadableBit(ULONG control) { return 1u << ((2 * control - 2) % 32); }
ULONG ProgrammableBit(ULONG control) { return 1u << ((2 * control - 1) % 32); }
ULONG EitherBit(ULONG control) { return ReadableBit(control) | ProgrammableBit(control); }

// The logical unit kind a reported control changes; UnitKindCount for controls
// whose changes are not followed.
ULONG ReportedKind(ULONG control) {
  // The input gain pad (12) and the device switch (0x90) have rows in the table below but no case
  // here, so a reported change of either is not followed.
  switch (control) {
    case kFeature20Mute:
      return UnitKindMute;
    case kVolume:
    case kGainVolume:
      return UnitKindVolume;
    case kBass:
      return UnitKindBass;
    case kMid:
      return UnitKindMid;
    case kTreble:
      return UnitKindTreble;
    case kAgc:
      return UnitKindAgc;
    case kLoudness:
      return UnitKindLoudness;
    case kExtSwitchB:
      return UnitKindExtSwitchB;
    case kExtSwitchC:
      return UnitKindExtSwitchC;
    default:
      return UnitKindCount;
  }
}

}  // namespace

// The tag is a template argument because it is compiled into the Create functions, so each tag
// gets a table of its own. The table is static, which keeps the returned pointer valid after the
// call.
template <ULONG Tag>
const USB20_FEATURE_ROW* Usb20FeatureRows() {
  // OnlyUnitId is 0 and Make is null in all these rows: the presence of the control alone decides,
  // and InitLogicalUnits lists the unit. The zero row must stay last, since the walk has no other
  // length to stop at.
  static const USB20_FEATURE_ROW kRows[] = {
      {kFeature20Mute, kFeature20Mute, 0, USBCreateFeatureLogicalUnit<CUSBMuteUnit, Tag>, nullptr},
      {kVolume, kVolume, 0, USBCreateFeatureLogicalUnit<CUSBVolumeUnit, Tag>, nullptr},
      {kBass, kBass, 0, USBCreateFeatureLogicalUnit<CUSBBassUnit, Tag>, nullptr},
      {kMid, kMid, 0, USBCreateFeatureLogicalUnit<CUSBMidUnit, Tag>, nullptr},
      {kTreble, kTreble, 0, USBCreateFeatureLogicalUnit<CUSBTrebleUnit, Tag>, nullptr},
      {kAgc, kAgc, 0, USBCreateFeatureLogicalUnit<CUSBAgcUnit, Tag>, nullptr},
      {kLoudness, kLoudness, 0, USBCreateFeatureLogicalUnit<CUSBLoudnessUnit, Tag>, nullptr},
      {kInputGainPad, kInputGainPad, 0, USBCreateFeatureLogicalUnit<CUSBInputGainPadUnit, Tag>, nullptr},
      {kDeviceSwitch, kDeviceSwitch, 0, USBCreateFeatureLogicalUnit<CUSBDeviceSwitchUnit, Tag>, nullptr},
      {kGainVolume, kGainVolume, 0, USBCreateFeatureLogicalUnit<CUSBGainVolumeUnit, Tag>, nullptr},
      {kExtSwitchB, kExtSwitchB, 0, USBCreateFeatureLogicalUnit<CUSBExtSwitchUnitB, Tag>, nullptr},
      {kExtSwitchC, kExtSwitchC, 0, USBCreateFeatureLogicalUnit<CUSBExtSwitchUnitC, Tag>, nullptr},
      {0, 0, 0, nullptr, nullptr},
  };
  return kRows;
}

// The template body is in this source file, so the tags used elsewhere have to be instantiated
// here for the linker to find them.
template const USB20_FEATURE_ROW* Usb20FeatureRows<TAG_UA20>();
// The Rowan feature unit's.
template const USB20_FEATURE_ROW* Usb20FeatureRows<TAG_RWNA>();

CUSB20FeatureUnit::CUSB20FeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId), m_VendorBlock(nullptr), m_VendorBlockLength(0) {}

CUSB20FeatureUnit::~CUSB20FeatureUnit() {
  if (m_VendorBlock) {
    ExFreePoolWithTag(m_VendorBlock, TAG_UA20);
    m_VendorBlock = nullptr;
  }
}

// The base class is asked first, and only identifiers it refuses are matched here. The casts
// matter: with several base interfaces each face has its own address. The switch and feature-unit
// identifiers share one pointer because IUSB20FeatureUnit derives from IUSBSwitchControl.
NTSTATUS CUSB20FeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IUSBSwitchControl) || IsEqualGUID(InterfaceId, IID_IUSB20FeatureUnit)) {
    *Interface = PVOID(static_cast<IUSB20FeatureUnit*>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBVolumeControl)) {
    *Interface = PVOID(static_cast<PUSBVOLUMECONTROL>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// The minimum of 10 bytes guarantees the master's bitmap and keeps the bLength - 6 subtractions
// elsewhere from wrapping below zero.
bool CUSB20FeatureUnit::IsFeatureDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 10 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_FEATURE_UNIT;
}

// Master included: a stereo unit has bLength 6 + 4 * 3 = 18 and so 3 bitmaps, and a vendor block
// of 26 bytes has (26 - 18) / 4 = 2. Without a descriptor or block the count is 0, which makes
// every lookup fail instead of reading through null.
ULONG CUSB20FeatureUnit::BitmapCount(ULONG Control) const {
  if (IsFeature20Vendor(Control)) {
    return m_VendorBlock && m_VendorBlockLength >= kVendorMasksAt ? (m_VendorBlockLength - kVendorMasksAt) / 4 : 0;
  }
  return IsFeatureDescriptor() ? (m_Descriptor[0] - 6u) / 4u : 0;
}

bool CUSB20FeatureUnit::ChannelBits(ULONG Control, ULONG Channel, PULONG Bits) const {
  *Bits = 0;
  // The one bounds check for both sources. *Bits is already 0 when it fails.
  if (Channel >= BitmapCount(Control)) {
    return false;
  }
  // BitmapCount only counts bitmaps that lie wholly inside their bytes.
  *Bits = IsFeature20Vendor(Control) ? Feature20Le32(m_VendorBlock + kVendorMasksAt + 4 * Channel) : Feature20Le32(m_Descriptor + 5 + 4 * Channel);
  return true;
}

bool CUSB20FeatureUnit::HasControl(ULONG Control) {
  PAGED_CODE();
  if (Control == 0) {
    return false;
  }
  const ULONG count = BitmapCount(Control);
  for (ULONG channel = 0; channel < count; ++channel) {
    ULONG bits = 0;
    if (ChannelBits(Control, channel, &bits) && (bits & EitherBit(Control))) {
      return true;
    }
  }
  return false;
}

void CUSB20FeatureUnit::ReadVendorBlock() {
  PAGED_CODE();
  // Drops the block of an earlier read, so that a failure below leaves no stale masks behind.
  if (m_VendorBlock) {
    ExFreePoolWithTag(m_VendorBlock, TAG_UA20);
    m_VendorBlock = nullptr;
    m_VendorBlockLength = 0;
  }
  if (!IsFeatureDescriptor()) {
    return;
  }
  UCHAR stated[2] = {0, 0};
  NTSTATUS status = SendControlRequest(FALSE, TRUE, kMem, kFeature20VendorBlockLengthOffset, stated, sizeof stated);
  // A device without the block is normal: the method returns nothing and set-up goes on with the
  // descriptor's controls.
  if (!NT_SUCCESS(status)) {
    return;
  }
  // A block holds the master's mask at least and one mask per channel at most: a
  // longer stated length is not an allocation size.
  const ULONG length = stated[0] | (static_cast<ULONG>(stated[1]) << 8);
  // The descriptor's bitmap count sets the limit: for a stereo unit 18 + 4 * 3 = 30 bytes.
  const ULONG maximum = kVendorMasksAt + 4 * ((m_Descriptor[0] - 6u) / 4u);
  if (length < kVendorBlockMinimum || length > maximum) {
    USB_TRACE("CUSB20FeatureUnit::ReadVendorBlock unit %u: vendor block length %u refused (%u to %u)", m_Descriptor[3],
              length, kVendorBlockMinimum, maximum);
    return;
  }
  auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, length, TAG_UA20));
  if (!block) {
    return;
  }
  // Bytes the device leaves out of a short answer read as absent controls.
  RtlZeroMemory(block, length);
  status = SendControlRequest(FALSE, TRUE, kMem, 0, block, length);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(block, TAG_UA20);
    return;
  }
  // The masks are looked for in the bytes allocated, whatever the block's own copy
  // of its length says.
  block[16] = static_cast<UCHAR>(length);
  block[17] = static_cast<UCHAR>(length >> 8);
  // Pointer and length are set together and only after the second request succeeded, so lookups
  // never see a half-read block.
  m_VendorBlock = block;
  m_VendorBlockLength = length;
}

// Counts the channels carrying the control with either bit, and falls back to 1 when only the
// master has it. Volume on the master and on channels 1 and 2 gives 2, since the master is not
// added. An absent control gives *Count = 0 and STATUS_UNSUCCESSFUL; a vendor control without a
// vendor block is an invalid parameter and leaves *Count untouched.
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetNumOfSupportSwitchChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  if (!Count || !IsFeatureDescriptor() || (IsFeature20Vendor(Control) && !m_VendorBlock)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG bitmaps = BitmapCount(Control);
  ULONG count = 0;
  // Starts at 1 because bitmap 0 is the master's.
  for (ULONG channel = 1; channel < bitmaps; ++channel) {
    ULONG bits = 0;
    if (ChannelBits(Control, channel, &bits) && (bits & EitherBit(Control))) {
      ++count;
    }
  }
  if (count > 0) {
    *Count = count;
    return STATUS_SUCCESS;
  }
  ULONG master = 0;
  if (ChannelBits(Control, 0, &master) && (master & EitherBit(Control))) {
    *Count = 1;
    return STATUS_SUCCESS;
  }
  *Count = 0;
  return STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetNumOfSupportVolumeChannel(ULONG Control, PULONG Count) {
  PAGED_CODE();
  NTSTATUS status = GetNumOfSupportSwitchChannel(Control, Count);
  USB_TRACE("CUSB20FeatureUnit::GetNumOfSupportVolumeChannel unit %u control 0x%02X count %u status %x", m_UnitId,
            Control, Count ? *Count : 0, status);
  return status;
}

// Turns a logical channel, counted from 0, into control number (high byte) and USB channel (low
// byte). Mute on channels 1 and 2 gives a count of 2, so logical channel 1 becomes USB channel 2
// and *Value 0x0102.
NTSTATUS CUSB20FeatureUnit::Address(ULONG Control, ULONG Channel, BOOLEAN Readable, PUSHORT Value) {
  PAGED_CODE();
  ULONG count = 0;
  NTSTATUS status = GetNumOfSupportSwitchChannel(Control, &count);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (Channel >= count || !Value) {
    return STATUS_INVALID_PARAMETER;
  }
  // Several channels are counted from USB channel 1; a single one may be the master.
  ULONG usb = count > 1 ? Channel + 1 : Channel;
  // The count accepts either bit, but the request needs the one for its direction: setting a
  // read-only control fails here without reaching the device.
  const ULONG bit = Readable ? ReadableBit(Control) : ProgrammableBit(Control);
  ULONG bits = 0;
  // With a count of 1 the master is tried first. If mute is only in channel 1's bitmap, the master
  // lacks the bit, usb + 1 has it and *Value becomes 0x0101. Vendor controls do not get this
  // second try.
  if (!ChannelBits(Control, usb, &bits) || !(bits & bit)) {
    // A single channel the master does not carry is the first channel's.
    if (IsFeature20Vendor(Control) || count != 1 || !ChannelBits(Control, usb + 1, &bits) || !(bits & bit)) {
      return STATUS_INVALID_PARAMETER;
    }
    ++usb;
  }
  *Value = static_cast<USHORT>(((Control & 0xFF) << 8) | (usb & 0xFF));
  return STATUS_SUCCESS;
}

NTSTATUS CUSB20FeatureUnit::ChannelRequest(BOOLEAN In, ULONG Control, ULONG Channel, PUCHAR Data, ULONG Length) {
  PAGED_CODE();
  USHORT value = 0;
  // The direction doubles as the bit to check: a get needs the readable bit, a set the
  // programmable one.
  NTSTATUS status = Address(Control, Channel, In, &value);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  return SendControlRequest(FALSE, In, kFeature20Cur, value, Data, Length);
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  // An absent control is reported ahead of the null pointer, so the caller gets the lookup's
  // status in that case.
  if (!Value) {
    ULONG count = 0;
    NTSTATUS status = GetNumOfSupportSwitchChannel(Control, &count);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  return ChannelRequest(TRUE, Control, Channel, Value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  return ChannelRequest(FALSE, Control, Channel, &Value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) {
  PAGED_CODE();
  if (!Value) {
    ULONG count = 0;
    NTSTATUS status = GetNumOfSupportSwitchChannel(Control, &count);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  // The value formats are those of UAC 1.0.
  UCHAR wire[2] = {0, 0};
  // Both directions take the byte count from USB10LevelSize, which has to match what the
  // conversion helpers read and write. *Value is left alone when the request fails.
  NTSTATUS status = ChannelRequest(TRUE, Control, Channel, wire, USB10LevelSize(Control));
  if (NT_SUCCESS(status)) {
    *Value = USB10LevelFromWire(Control, wire);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) {
  PAGED_CODE();
  UCHAR wire[2] = {0, 0};
  USB10LevelToWire(Control, Value, wire);
  NTSTATUS status = ChannelRequest(FALSE, Control, Channel, wire, USB10LevelSize(Control));
  USB_TRACE("CUSB20FeatureUnit::SetVolumeValue unit %u control 0x%02X channel %u value %d status %x", m_UnitId,
            Control, Channel, Value, status);
  return status;
}

STDMETHODIMP_(NTSTATUS)
CUSB20FeatureUnit::GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  // All three results are written together on success and none on failure.
  PAGED_CODE();
  if (!IsFeatureDescriptor() || !Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  NTSTATUS status = GetNumOfSupportVolumeChannel(Control, &count);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The range is asked of the first channel that has the control, else the master.
  ULONG channel = 0;
  // Uses USB channel numbers directly, not logical ones, so wValue is built here without Address.
  // Channel stays 0, the master, when the loop finds nothing.
  for (ULONG usb = 1; usb <= count; ++usb) {
    ULONG bits = 0;
    if (ChannelBits(Control, usb, &bits) && (bits & EitherBit(Control))) {
      channel = usb;
      break;
    }
  }
  // RANGE: the 16-bit sub-range count, then MIN, MAX and RES in the control's format.
  // Only the first sub-range is read, and a level with several is refused.
  const ULONG size = USB10LevelSize(Control);
  const auto value = static_cast<USHORT>(((Control & 0xFF) << 8) | channel);
  // Sized for 2-byte levels: 8 bytes, with MIN at 2, MAX at 4 and RES at 6. A 1-byte level asks
  // for 5, with the values at 2, 3 and 4.
  UCHAR range[2 + 3 * 2] = {};
  status = SendControlRequest(FALSE, TRUE, kFeature20Range, value, range, 2 + 3 * size);
  if (NT_SUCCESS(status)) {
    const ULONG subRanges = range[0] | range[1] << 8;
    // The buffer starts zeroed, so a count the device never filled in reads as 0 and is refused as
    // well.
    if (subRanges != 1) {
      USB_TRACE("CUSB20FeatureUnit::GetVolumeRange unit %u control 0x%02X: %u sub-ranges", m_UnitId, Control,
                subRanges);
      status = STATUS_UNSUCCESSFUL;
    } else {
      *Minimum = USB10LevelFromWire(Control, range + 2);
      *Maximum = USB10LevelFromWire(Control, range + 2 + size);
      *Resolution = USB10LevelFromWire(Control, range + 2 + 2 * size);
    }
  }
  USB_TRACE("CUSB20FeatureUnit::GetVolumeRange unit %u control 0x%02X channel %u status %x", m_UnitId, Control,
            channel, status);
  return status;
}

// Virtual so that a derived feature unit can follow further controls; CheckUpdateUnit calls it
// rather than ReportedKind.
ULONG CUSB20FeatureUnit::ReportedUnitKind(ULONG Control) { return ReportedKind(Control); }

// Finds the first logical unit of the control's kind, writes its id if asked and has it update
// itself. The channel is ignored. An absent or unfollowed control is STATUS_UNSUCCESSFUL.
STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::CheckUpdateUnit(ULONG Control, ULONG, PULONG UnitId) {
  PAGED_CODE();
  if (!HasControl(Control)) {
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG kind = ReportedUnitKind(Control);
  if (kind == UnitKindCount) {
    return STATUS_UNSUCCESSFUL;
  }
  // The list is in reverse creation order: with both volume controls, the gain
  // volume unit (made later) is the one found for either.
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(GetUnitAt(i, &unit)) && unit->GetUnitType() == kind) {
      if (UnitId) {
        *UnitId = unit->GetUnitId();
      }
      unit->Update(0, nullptr);
      return STATUS_SUCCESS;
    }
  }
  // The control exists but no unit of its kind is listed: this still succeeds, and *UnitId is not
  // written.
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB20FeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  const USB20_FEATURE_ROW* const tables[] = {Usb20FeatureRows<TAG_UA20>()};
  return InitLogicalUnits(Hal, tables, 1, TRUE);
}

// Walks the tables in order and makes a unit for each row that applies. The first failure other
// than missing memory in Create returns at once, and units listed before it are not removed here.
NTSTATUS CUSB20FeatureUnit::InitLogicalUnits(PAUDIOHAL Hal, const USB20_FEATURE_ROW* const* Tables, ULONG TableCount,
                                             BOOLEAN MuteRequired) {
  PAGED_CODE();
  if (!Hal || !Tables || !IsFeatureDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_FEATURE_UNIT;
  NTSTATUS status = SetSingleSource(m_Descriptor[4]);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PVOID context = Hal->GetDeviceContext();
  // New units are numbered on from the HAL's count; first is kept to tell at the end whether any
  // was made.
  ULONG id = Hal->GetUnitCount();
  const ULONG first = id;
  if (MuteRequired && !HasControl(kFeature20Mute)) {
    // A descriptor the driver cannot build on, not a lack of memory.
    USB_TRACE("CUSB20FeatureUnit::InitFeatureUnit unit %u has no mute control", m_UnitId);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  const UCHAR descriptorId = m_Descriptor[3];
  ULONG position = 0;
  for (ULONG t = 0; t < TableCount; ++t) {
    for (const USB20_FEATURE_ROW* row = Tables[t]; row && row->Present != 0; ++row) {
      // Counts skipped rows too, so the trace names the place in the tables and not the number of
      // units made.
      ++position;
      if ((row->OnlyUnitId != 0 && row->OnlyUnitId != descriptorId) || !HasControl(row->Present)) {
        continue;
      }
      // Make lists its unit itself, and any failure it returns ends the set-up, lack of memory
      // included.
      if (row->Make) {
        status = row->Make(Hal, this, id, row->Control);
      } else {
        PAUDIOUNIT unit = nullptr;
        NTSTATUS created = row->Create(id, static_cast<PAUDIOUNIT>(this), row->Control, context, &unit);
        // A null unit means the allocation failed; a unit that exists but failed to initialise
        // comes back non-null with its error in created.
        if (!unit) {
          // A required mute unit must be had; any other control without memory is
          // passed over.
          if (MuteRequired && row->Control == kFeature20Mute) {
            return STATUS_INSUFFICIENT_RESOURCES;
          }
          continue;
        }
        status = created;
        if (NT_SUCCESS(status)) {
          status = USBUnitAddLogicalUnit(Hal, this, unit);
        }
        // Released on success and failure alike, since USBCreateFeatureLogicalUnit took this
        // reference before initialising the unit.
        unit->Release();  // the creation reference
      }
      if (!NT_SUCCESS(status)) {
        USB_TRACE("CUSB20FeatureUnit::InitFeatureUnit unit %u control 0x%02X (%u) status %x", m_UnitId, row->Control,
                  position, status);
        return status;
      }
      // Reached only for a made unit, so skipped rows leave no gaps: with a count of 5, mute and
      // treble alone become 5 and 6.
      ++id;
    }
  }
  if (id == first) {
    USB_TRACE("CUSB20FeatureUnit::InitFeatureUnit unit %u made no logical unit", m_UnitId);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  USB_TRACE("CUSB20FeatureUnit::InitFeatureUnit unit %u status %x", m_UnitId, status);
  return status;
}

// The query doubles as a type check, and the face it returns holds a reference until the Release
// at the end, which both outcomes reach.
NTSTATUS CUSBUnit::InitFeatureUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  IUSB20FeatureUnit* face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20FeatureUnit, reinterpret_cast<PVOID*>(&face))) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only the UAC 2.0 feature-unit classes answer that identifier.
  auto* feature = static_cast<CUSB20FeatureUnit*>(face);
  NTSTATUS status =
      BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, USB_AUDIO_AC_FEATURE_UNIT);
  if (NT_SUCCESS(status)) {
    feature->ReadVendorBlock();
    // A virtual call, so a derived class's own tables are used. The units are chained only when
    // all of this succeeded.
    status = face->InitFeatureUnit(Hal);
    if (NT_SUCCESS(status)) {
      ChainUnits();
    } else {
      USB_TRACE("CUSBUnit::InitFeatureUnit20 unit %u status %x", Descriptor[3], status);
    }
  }
  face->Release();
  return status;
}
