// CUSBUnit: the object made for one class-specific unit, terminal or clock-source
// descriptor of a USB audio device. It owns a copy of the descriptor, keeps the
// device the requests go to (borrowed: the hardware abstraction outlives it), and
// the logical units it made from the descriptor, which are what the rest of the
// driver sees. USB unit objects never appear in the topology.
//
// The unit list holds one reference per logical unit. Units are added at the head,
// so list order is signal order: the head is nearest the descriptor's sources, the
// tail (the first unit made) is the one downstream entities connect to.
//
// Logical unit ids are dense indices into the hardware abstraction's unit list,
// counted from its unit count when the initialiser starts; the id of the USB unit
// object itself is the descriptor's entity id.
//
// Descriptors reach a USB unit object only after USBDescriptorValidate.h passed
// them; BeginInit checks them again on their own bytes, so that no initialiser
// reads a field past bLength even when called on bytes nobody walked.
//
// Pageable, PASSIVE_LEVEL; no lock is taken.
#pragma once

#include <ntddk.h>

#include "AudioHal.h"
#include "AudioUnit.h"
#include "ObjectList.h"
#include "USBUnitControls.h"

constexpr ULONG TAG_AUAT = 'TAUA';  // "AUAT": descriptor copies and unit lists
constexpr ULONG TAG_UA10 = '01AU';  // "UA10": UAC 1.0 units, vendor blocks, temporary lists
constexpr ULONG TAG_UA20 = '02AU';  // "UA20": UAC 2.0 units, vendor blocks, temporary lists
constexpr ULONG TAG_TERM = 'mreT';  // "Term": terminal units' temporary type and jack lists
constexpr ULONG TAG_TMIX = 'xiMT';  // "TMix": sum units' placeholder sources

class CUSBUnit : public CAudioUnit {
 public:
  CUSBUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBUnit() override;

  // Slot 12 of the IAudioUnit face: copies bLength bytes of Descriptor (paged,
  // "AUAT"), creates the unit list and keeps Device.
  STDMETHOD_(NTSTATUS, SetDescriptor)(const UCHAR* Descriptor, PVOID Device);
  // Slot 13: the id of the only logical unit; classes with more replace it.
  STDMETHOD_(NTSTATUS, CheckUpdateUnit)(ULONG Control, ULONG Channel, PULONG UnitId);

  // Descriptor initialisers of the UAC 1.0 selector, mixer and terminals, each
  // called by the descriptor walk on a new object of its class (CUSB10SelectorUnit,
  // CUSB10MixerUnit, CUSB10InputTerminalUnit, CUSB10OutputTerminalUnit): the
  // descriptor check, SetDescriptor, the class initialiser and ChainUnits.
  NTSTATUS InitSelectorUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitMixerUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitInputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitOutputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);

  NTSTATUS AddUnit(PAUDIOUNIT Unit);
  NTSTATUS GetUnitCount(PULONG Count);
  NTSTATUS GetUnitAt(ULONG Index, PAUDIOUNIT* Unit);  // borrowed
  NTSTATUS GetOutputUnitId(PULONG UnitId);
  NTSTATUS SetHeadSourceIds(ULONG Count, const ULONG* Ids);
  void ChainUnits();

  // Descriptor initialisers of the UAC 1.0 classes, called by the descriptor walk on
  // the object it constructed for the descriptor: CS_INTERFACE of the class's subtype,
  // then SetDescriptor, the class initialiser and ChainUnits. A call on an object of
  // another class fails with STATUS_INVALID_PARAMETER.
  NTSTATUS InitFeatureUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);

  // Descriptor initialisers of the UAC 2.0 classes, in the same steps with the
  // UAC 2.0 descriptor check: CUSB20FeatureUnit (0x06, after the vendor control
  // block is read), CUSB20ClockSourceUnit (0x0A), CUSB20SelectorUnit (0x05),
  // CUSB20MixerUnit for mixer (0x04) and extension (0x09) units,
  // CUSB20InputTerminalUnit (0x02) and CUSB20OutputTerminalUnit (0x03).
  NTSTATUS InitFeatureUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitClockSource20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitSelectorUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitMixerUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitExtensionUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitInputTerminal20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS InitOutputTerminal20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);

  const UCHAR* Descriptor() const { return m_Descriptor; }
  PVOID Device() const { return m_Device; }

 protected:
  // Steps 1 and 2 of every descriptor initialiser: the arguments are there, the
  // descriptor is CS_INTERFACE of Subtype, it passes the descriptor check for the
  // interface protocol Protocol (0x00 UAC 1.0, 0x20 UAC 2.0) on its own bLength
  // bytes, and SetDescriptor succeeded.
  NTSTATUS BeginInit(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal, UCHAR Protocol, UCHAR Subtype);
  // InitMixerUnit20 and InitExtensionUnit20: the same steps for either subtype.
  NTSTATUS InitMixerOrExtension20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal, UCHAR Subtype);

  // One control transfer to this entity on the audio-control interface, submitted
  // synchronously through the device's IUSBDev (slot 8): a class request, or with
  // Vendor a vendor request, to the interface; In for device-to-host (GET) requests.
  // wIndex is the entity id (descriptor byte 3) << 8 | the audio-control interface
  // number. Returns the submission's status; STATUS_INVALID_DEVICE_STATE before
  // SetDescriptor, or when the device does not answer IUSBDev. With Transferred,
  // the bytes the device moved (a GET may answer fewer than Length).
  NTSTATUS SendControlRequest(BOOLEAN Vendor, BOOLEAN In, UCHAR Request, USHORT Value, PVOID Buffer,
                              ULONG Length, PULONG Transferred = nullptr);

  PVOID m_Device;
  PUCHAR m_Descriptor;   // paged pool, "AUAT"; bLength bytes
  CObjectList* m_Units;  // non-paged pool, "AUAT"; IAudioUnit pointers
};
typedef CUSBUnit* PUSBUNIT;
