// CUSB20FeatureUnit: the USB unit object of a UAC 2.0 feature unit. It answers the
// switch and level controls of its logical units with class requests to the
// interface (CUR for gets and sets, RANGE for level ranges), vendor controls (bit 7
// set) included, and creates one logical unit per control it has. The mute control
// is required: a feature unit without it makes no logical unit and fails.
//
// Each channel's bmaControls bitmap (descriptor byte 5 + 4 * i, channel 0 the master,
// (bLength - 6) / 4 bitmaps) holds two bits per control c: bit 2c - 2 readable and
// bit 2c - 1 programmable. Gets need the readable bit, sets the programmable one.
//
// The vendor control block is what MEM answers at offset 0 after the device states
// its length L at offset 16: the capability masks of the vendor controls, one per
// channel at byte 18 + 4 * i in the same layout. A block is taken when it holds at
// least the master's mask and no more masks than the descriptor has channels
// (22 <= L <= 18 + 4 * (channels + 1)); a device answering any other L has no
// vendor controls. Masks are only read where they lie wholly inside the block.
//
// Faces in order: IUSB20FeatureUnit (IUSBSwitchControl and the class initialiser
// the per-controller feature units replace), IUSBVolumeControl, then the IAudioUnit
// face of CUSBUnit, whose slot 13 maps a reported control to its logical unit.
//
// Pageable, PASSIVE_LEVEL; every request is synchronous. No lock is taken.
#pragma once

#include <ntddk.h>

#include "USBUnit.h"
#include "USBUnitControls.h"

// The first face of the UAC 2.0 feature units. Only CUSB20FeatureUnit and the
// classes deriving from it answer this identifier, so that
// CUSBUnit::InitFeatureUnit20 refuses other objects.
// {5B9E2D71-3C84-4A6E-B1F0-6D27E8C4A913}
DEFINE_GUID(IID_IUSB20FeatureUnit, 0x5B9E2D71, 0x3C84, 0x4A6E, 0xB1, 0xF0, 0x6D, 0x27, 0xE8, 0xC4, 0xA9, 0x13);

DECLARE_INTERFACE_(IUSB20FeatureUnit, IUSBSwitchControl) {
  // Sets id, kind and source from the descriptor and creates the logical units.
  STDMETHOD_(NTSTATUS, InitFeatureUnit)(PAUDIOHAL Hal) PURE;

 protected:
  ~IUSB20FeatureUnit() = default;
};

class CUSB20FeatureUnit;

// One row of the logical units a UAC 2.0 feature unit makes, in the order it makes
// them (and therefore, reversed, in signal order). The row is made when the unit has
// control Present (and, with a nonzero OnlyUnitId, only on the feature unit with that
// descriptor id), for control Control: through Create, after which the feature unit
// lists it, or through Make, which makes, initialises and lists the unit itself.
// A table ends with a row whose Present is 0.
// (As USBUAUnitFeature.h declares it.)
typedef NTSTATUS (*PUSB_CREATE_FEATURE_LOGICAL_UNIT)(ULONG Id, PAUDIOUNIT Feature, ULONG Control, PVOID Context,
                                                     PAUDIOUNIT* Unit);
typedef NTSTATUS (*PUSB20_MAKE_LOGICAL_UNIT)(PAUDIOHAL Hal, CUSB20FeatureUnit* Feature, ULONG Id, ULONG Control);
typedef struct _USB20_FEATURE_ROW {
  ULONG Present;
  ULONG Control;
  UCHAR OnlyUnitId;
  PUSB_CREATE_FEATURE_LOGICAL_UNIT Create;
  PUSB20_MAKE_LOGICAL_UNIT Make;
} USB20_FEATURE_ROW;

// The class rows (mute first, then the levels and switches up to control 0x8E), their
// units allocated with Tag; instantiated for the UAC 2.0 and the Rowan tags.
template <ULONG Tag>
const USB20_FEATURE_ROW* Usb20FeatureRows();

class CUSB20FeatureUnit : public IUSB20FeatureUnit, public IUSBVolumeControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20FeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSB20FeatureUnit() override;
  using CUSBUnit::Init;

  // IUSBSwitchControl: 1-byte values.
  STDMETHODIMP_(NTSTATUS) GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportSwitchChannel(ULONG Control, PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;

  // IUSBVolumeControl: 16.16 dB.
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) override;
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportVolumeChannel(ULONG Control, PULONG Count) override;

  // Slot 13: the logical unit of a control the device reported changed; its id is
  // written and its value re-read.
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  // Either bit of Control in any bitmap (master included); vendor controls in the
  // masks of the vendor control block.
  bool HasControl(ULONG Control);

  const UCHAR* VendorBlock() const { return m_VendorBlock; }
  ULONG VendorBlockLength() const { return m_VendorBlockLength; }

 protected:
  friend class CUSBUnit;

  // Sets id, kind and source from the descriptor and makes the rows of Tables in
  // order. With MuteRequired a unit without the mute control makes nothing and
  // fails (as does a mute unit that cannot be allocated); without it, a unit that
  // made no logical unit at all fails. Memory for any other unit made by Create is
  // passed over; any other failure ends the set-up. STATUS_INSUFFICIENT_RESOURCES
  // for those failures, else the last unit's status.
  NTSTATUS InitLogicalUnits(PAUDIOHAL Hal, const USB20_FEATURE_ROW* const* Tables, ULONG TableCount,
                            BOOLEAN MuteRequired);

  // The logical-unit kind a reported change of Control refreshes; UnitKindCount for
  // controls whose changes are not followed.
  virtual ULONG ReportedUnitKind(ULONG Control);

  // MEM: the stated length at offset 16, then the whole block when the length is
  // one a block of this unit may have. A device without the block leaves the unit
  // without vendor controls.
  void ReadVendorBlock();

 private:
  bool IsFeatureDescriptor() const;
  // The bitmap of USB channel Channel for Control (descriptor or vendor block);
  // false when it does not lie wholly inside its bytes.
  bool ChannelBits(ULONG Control, ULONG Channel, PULONG Bits) const;
  // The number of bitmaps Control is looked for in: descriptor or vendor block.
  ULONG BitmapCount(ULONG Control) const;
  // wValue of a get (Readable) or set of logical channel Channel.
  NTSTATUS Address(ULONG Control, ULONG Channel, BOOLEAN Readable, PUSHORT Value);
  NTSTATUS ChannelRequest(BOOLEAN In, ULONG Control, ULONG Channel, PUCHAR Data, ULONG Length);

  PUCHAR m_VendorBlock;  // non-paged pool, "UA20"; null without vendor controls
  ULONG m_VendorBlockLength;
};
typedef CUSB20FeatureUnit* PUSB20FEATUREUNIT;
