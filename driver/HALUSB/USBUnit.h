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

class CUSBUnit : public CAudioUnit {
 public:
  CUSBUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBUnit() override;

  // Slot 12 of the IAudioUnit face: copies bLength bytes of Descriptor (paged,
  // "AUAT"), creates the unit list and keeps Device.
  STDMETHOD_(NTSTATUS, SetDescriptor)(const UCHAR* Descriptor, PVOID Device);
  // Slot 13: the id of the only logical unit; classes with more replace it.
  STDMETHOD_(NTSTATUS, CheckUpdateUnit)(ULONG Control, ULONG Channel, PULONG UnitId);

  NTSTATUS AddUnit(PAUDIOUNIT Unit);
  NTSTATUS GetUnitCount(PULONG Count);
  NTSTATUS GetUnitAt(ULONG Index, PAUDIOUNIT* Unit);  // borrowed
  NTSTATUS GetOutputUnitId(PULONG UnitId);
  NTSTATUS SetHeadSourceIds(ULONG Count, const ULONG* Ids);
  void ChainUnits();

  const UCHAR* Descriptor() const { return m_Descriptor; }
  PVOID Device() const { return m_Device; }

 protected:
  // Steps 1 and 2 of every descriptor initialiser: the arguments are there, the
  // descriptor is CS_INTERFACE of Subtype, it passes the descriptor check for the
  // interface protocol Protocol (0x00 UAC 1.0, 0x20 UAC 2.0) on its own bLength
  // bytes, and SetDescriptor succeeded.
  NTSTATUS BeginInit(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal, UCHAR Protocol, UCHAR Subtype);

  PVOID m_Device;
  PUCHAR m_Descriptor;   // paged pool, "AUAT"; bLength bytes
  CObjectList* m_Units;  // non-paged pool, "AUAT"; IAudioUnit pointers
};
typedef CUSBUnit* PUSBUNIT;
