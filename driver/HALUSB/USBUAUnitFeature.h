// CUSB10FeatureUnit: the USB unit object of a UAC 1.0 feature unit. It answers the
// switch and level controls of its logical units with class-specific requests
// (vendor requests for the vendor controls 0x80 and above), addressed as
// USB10FeatureAddressing.h says, and creates one logical unit per control it has:
// mute, volume, bass, mid, treble, automatic gain, loudness, and the vendor effect
// switch 0x8C.
//
// The vendor control block is what GET_MEM answers at offset 0 when the device
// states (at offset 16) a length L of 19 to 21 bytes: the extra control bitmaps of
// the vendor controls. A device answering any other L has no vendor controls.
//
// Faces in order: IUSB10FeatureUnit (IUSBSwitchControl and the class initialiser
// the per-controller feature units replace), IUSBVolumeControl, then the IAudioUnit
// face of CUSBUnit.
//
// Pageable, PASSIVE_LEVEL; every request is synchronous. No lock is taken.
#pragma once

#include <ntddk.h>

#include "USBUnit.h"
#include "USBUnitControls.h"

// The first face of the UAC 1.0 feature units: IUSBSwitchControl followed by the
// class initialiser. Only CUSB10FeatureUnit and the classes deriving from it answer
// this identifier, so that CUSBUnit::InitFeatureUnit10 refuses other objects.
// {3D6C2B8E-5A41-4F0B-9C7E-1B2F8A9D4E60}
DEFINE_GUID(IID_IUSB10FeatureUnit, 0x3D6C2B8E, 0x5A41, 0x4F0B, 0x9C, 0x7E, 0x1B, 0x2F, 0x8A, 0x9D, 0x4E, 0x60);

DECLARE_INTERFACE_(IUSB10FeatureUnit, IUSBSwitchControl) {
  // Sets id, kind and source from the descriptor and creates the logical units.
  STDMETHOD_(NTSTATUS, InitFeatureUnit)(PAUDIOHAL Hal) PURE;

 protected:
  ~IUSB10FeatureUnit() = default;
};

// Allocates a logical unit of class T (tag Tag) with the next logical id, takes the
// creation reference and initialises it from the feature unit of either class
// version. *Unit stays null when the memory cannot be had.
template <class T, ULONG Tag>
NTSTATUS USBCreateFeatureLogicalUnit(ULONG Id, PAUDIOUNIT Feature, ULONG Control, PVOID Context, PAUDIOUNIT* Unit) {
  PAGED_CODE();
  *Unit = nullptr;
  T* object = new (NonPagedPoolNx, Tag) T(nullptr, Id);
  if (!object) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  object->GetNonDelegatingUnknown()->AddRef();
  *Unit = static_cast<PAUDIOUNIT>(object);
  return object->InitFromFeatureUnit(Feature, Control, Context);
}

typedef NTSTATUS (*PUSB_CREATE_FEATURE_LOGICAL_UNIT)(ULONG Id, PAUDIOUNIT Feature, ULONG Control, PVOID Context,
                                                     PAUDIOUNIT* Unit);

// One logical unit a feature-unit builder makes when the feature unit has Control.
typedef struct _USB10_FEATURE_ROW {
  ULONG Control;
  PUSB_CREATE_FEATURE_LOGICAL_UNIT Create;
} USB10_FEATURE_ROW;

class CUSB10FeatureUnit : public IUSB10FeatureUnit, public IUSBVolumeControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB10FeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSB10FeatureUnit() override;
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

  // Slot 13: the UAC 1.0 hardware abstraction updates the logical units itself, so
  // this succeeds without naming one.
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  // Any bitmap (master included) has Control; vendor controls are looked for in the
  // vendor control block.
  bool HasControl(ULONG Control);

  const UCHAR* VendorBlock() const { return m_VendorBlock; }

 protected:
  friend class CUSBUnit;

  // Id, kind and source from the descriptor, then one logical unit per row whose
  // control the unit has, in row order, numbered from the HAL's unit count. A unit
  // whose memory cannot be had is skipped once another exists (the first one's
  // failure ends the build); any other failure ends it with its status.
  NTSTATUS BuildLogicalUnits(PAUDIOHAL Hal, const USB10_FEATURE_ROW* Rows, ULONG RowCount);
  // Id, kind and source from the descriptor (the first step of every builder).
  NTSTATUS RecordFeatureUnit(PAUDIOHAL Hal);
  bool IsFeatureDescriptor() const;

  // GET_MEM: the stated length at offset 16, then the whole block when 19 <= L <= 21.
  // A device without the block (a stall, a short answer, any other length) leaves
  // the unit without vendor controls.
  void ReadVendorBlock();

 private:
  // The request behind the gets and sets of one logical channel: wValue from the
  // addressing rules; vendor Function for vendor controls.
  NTSTATUS ChannelRequest(BOOLEAN In, UCHAR Request, ULONG Control, ULONG Channel, PUCHAR Data, ULONG Length);

  PUCHAR m_VendorBlock;  // non-paged pool, "UA10"; null without vendor controls
};
typedef CUSB10FeatureUnit* PUSB10FEATUREUNIT;
