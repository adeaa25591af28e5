// The audio unit: the driver's model of one element of the device's audio
// function (a terminal, a control on the signal path, a clock, an effect).
//
// Every unit answers IAudioUnit. CAudioUnit is the common base: it keeps the unit
// id, the unit kind and the list of the ids of the units that feed it.
#pragma once

#include <ntddk.h>
#include <stdunk.h>

#include "TerminalType.h"

// {200AFF7F-71A4-4FFC-BF4F-61F2B8A522B5}
DEFINE_GUID(IID_IAudioUnit, 0x200AFF7F, 0x71A4, 0x4FFC, 0xBF, 0x4F, 0x61, 0xF2, 0xB8, 0xA5, 0x22, 0xB5);

// Unit kinds, the value GetUnitType returns. The topology turns kinds 0 and 1 into
// pins, kind 12 into nothing, and every other kind into a node; kinds 14 and 21
// are rejected there.
typedef enum _AudioUnitKind {
  UnitKindInputTerminal = 0,
  UnitKindOutputTerminal = 1,
  UnitKindMute = 2,
  UnitKindVolume = 3,
  UnitKindSelector = 4,
  UnitKindSum = 5,
  UnitKindAgc = 6,
  UnitKindLoudness = 7,
  UnitKindInputGainPad = 8,
  UnitKindBass = 9,
  UnitKindMid = 10,
  UnitKindTreble = 11,
  UnitKindClock = 12,
  UnitKindTerminalType = 13,
  UnitKindUnused14 = 14,
  UnitKindDevSpecificControl = 15,  // reserved: no class of this driver reports it
  UnitKindMicBoost = 16,            // reserved
  UnitKindOutputSelector = 17,      // reserved
  UnitKindDeviceSwitch = 18,
  UnitKindDevSpecificSwitch = 19,   // reserved
  UnitKindValueArray = 20,
  UnitKindUnused21 = 21,
  UnitKindExtSwitchA = 22,
  UnitKindExtSwitchB = 23,
  UnitKindExtSwitchC = 24,
  UnitKindEffect = 25,
  UnitKindReservedEffect = 26,      // reserved
  UnitKindCount = 27,
} AudioUnitKind;

// Slot order matters: the unit classes of the USB side append their own slots
// after Init.
DECLARE_INTERFACE_(IAudioUnit, IUnknown) {
  STDMETHOD_(ULONG, GetUnitId)() PURE;
  STDMETHOD_(ULONG, GetUnitType)() PURE;
  STDMETHOD_(ULONG, GetNumOfSource)() PURE;
  // Copies up to *Count source ids; a larger *Count is lowered to the source count.
  STDMETHOD_(NTSTATUS, GetSourceIds)(PULONG Count, PULONG Ids) PURE;
  // Index is the unit's position in its hardware abstraction's list.
  STDMETHOD_(NTSTATUS, Restore)(ULONG Index, PVOID Context) PURE;
  STDMETHOD_(NTSTATUS, Update)(ULONG Index, PVOID Context) PURE;
  STDMETHOD_(NTSTATUS, Start)(ULONG Index, PVOID Context) PURE;
  STDMETHOD_(NTSTATUS, Stop)(ULONG Index, PVOID Context) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG Count, const ULONG* Ids) PURE;

 protected:
  ~IAudioUnit() = default;
};
typedef IAudioUnit* PAUDIOUNIT;

class CAudioUnit : public IAudioUnit, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CAudioUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind);
  ~CAudioUnit() override;

  STDMETHODIMP_(ULONG) GetUnitId() override;
  STDMETHODIMP_(ULONG) GetUnitType() override;
  STDMETHODIMP_(ULONG) GetNumOfSource() override;
  STDMETHODIMP_(NTSTATUS) GetSourceIds(PULONG Count, PULONG Ids) override;
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Start(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Stop(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG Count, const ULONG* Ids) override;

 protected:
  // The source-list setter behind CAudioUnit::Init, for derived initialisers that
  // replace Init but still set the sources (never dispatched virtually).
  NTSTATUS SetSourceList(ULONG Count, const ULONG* Ids);
  NTSTATUS SetSingleSource(ULONG SourceId) { return SetSourceList(1, &SourceId); }

  ULONG m_UnitId;
  ULONG m_UnitKind;
  ULONG m_SourceCount;
  PULONG m_SourceIds;  // paged pool, tag "Topo"; null when the count is 0
};
