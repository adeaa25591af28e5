// Terminal units (input and output terminals, the sum unit that can show itself as
// a stereo-mix input) and the selectable-output-pin-type unit.
#pragma once

#include "AudioUnit.h"
#include "KernelMutex.h"
#include "ObjectList.h"
#include "UnitControls.h"

// The terminal-type codes a unit can take, one of them current, with the answers
// that ITerminalControl and ITerminalTypeControl give about them alike. The list
// comes from paged pool with tag "TerT" and is the helper's to free.
class CTerminalTypeValues {
 protected:
  CTerminalTypeValues() : m_TypeCount(0), m_Types(nullptr), m_CurrentType(0) {}
  ~CTerminalTypeValues();
  CTerminalTypeValues(const CTerminalTypeValues&) = delete;
  CTerminalTypeValues& operator=(const CTerminalTypeValues&) = delete;

  NTSTATUS ReadCurrentType(PULONG Type) const;
  NTSTATUS ReadTypeCount(PULONG Count) const;
  // Copies every code into the caller's array.
  NTSTATUS ReadTypeValues(PULONG Types) const;
  BOOLEAN HoldsType(ULONG Type) const;
  // Frees the list held and takes Types (or none); its first code becomes current.
  void TakeTypeList(PULONG Types, ULONG TypeCount);

  ULONG m_TypeCount;
  PULONG m_Types;
  ULONG m_CurrentType;
};

// Terminal base: the terminal-type codes the terminal can take (one current), its
// jacks and the terminal info its hardware abstraction reported for it. The type
// index of the jack operations is ignored here; USB terminals keep jacks per type.
// A hardware abstraction's status thread refreshes the jacks and the current type
// while KS requests read them: the unit's lock guards the records, their count and
// the current type, held only to copy or swap them (a refresh reads the device into
// records of its own first and hands them over with StoreJacks).
class CTerminalBaseUnit : public ITerminalControl, public CAudioUnit, protected CTerminalTypeValues {
 public:
  DECLARE_STD_UNKNOWN();
  CTerminalBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind);
  ~CTerminalBaseUnit() override;

  // ITerminalControl
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  // Copies the first BufferBytes of the records held, under the lock that guards
  // them and their count. A buffer with room for more than the records held is
  // refused with STATUS_INVALID_BUFFER_SIZE (its count is older than the records),
  // so that no caller takes what its buffer held before for jacks.
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS Info) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS Info) override;

 protected:
  // The common body of the terminal initialisers. Without HasSource the source
  // list is cleared, else it becomes the one SourceId.
  NTSTATUS InitTerminal(BOOLEAN HasSource, ULONG SourceId, ULONG TypeCount, const ULONG* Types, ULONG JackCount,
                        PCJACK_RECORD Jacks);
  // Replaces the type and jack lists (both already allocated, tag "TerT").
  void TakeTerminalLists(PULONG Types, ULONG TypeCount, PJACK_RECORD Jacks, ULONG JackCount);
  // Hands over fresh jack records (tag "TerT", or none for a count of 0) under the
  // unit's lock; the ones they replace are freed after it.
  void ReplaceJacks(PJACK_RECORD Jacks, ULONG JackCount);
  // Copies Count records read elsewhere into the unit's under its lock: in place when
  // the count is the one held (no allocation on the refresh's usual path), else into
  // new records handed over with ReplaceJacks. Fails only when they cannot be made.
  NTSTATUS StoreJacks(PCJACK_RECORD Jacks, ULONG JackCount);
  // The current type, stored and read under the unit's lock.
  void StoreCurrentType(ULONG Type);
  ULONG CurrentTypeNow() const;

  ULONG m_JackCount;
  HAL_CAPS m_TerminalInfo;
  PJACK_RECORD m_Jacks;
  mutable CKernelMutex m_TerminalLock;
};

class CInputTerminalUnit : public CTerminalBaseUnit {
 public:
  CInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CTerminalBaseUnit(UnknownOuter, UnitId, UnitKindInputTerminal) {}
  using CAudioUnit::Init;

  // ITerminalControl slot 11: an input terminal has no sources.
  STDMETHOD_(NTSTATUS, Init)(ULONG TypeCount, const ULONG* Types, ULONG JackCount, PCJACK_RECORD Jacks);
};

class COutputTerminalUnit : public CTerminalBaseUnit {
 public:
  COutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CTerminalBaseUnit(UnknownOuter, UnitId, UnitKindOutputTerminal) {}
  using CAudioUnit::Init;

  // ITerminalControl slot 11: an output terminal has one source.
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId, ULONG TypeCount, const ULONG* Types, ULONG JackCount,
                             PCJACK_RECORD Jacks);
};

// A mixer or extension unit. Its IAudioUnit Init gives it one stereo-mix terminal
// type and one internal jack besides its sources; in terminal mode it reports
// kind 0 and no sources and answers ITerminalControl, so the topology shows it as
// a stereo-mix input pin.
class CSumUnit : public ISumUnitControl, public CTerminalBaseUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CSumUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CTerminalBaseUnit(UnknownOuter, UnitId, UnitKindSum), m_TerminalMode(0), m_SavedSourceCount(0) {}

  STDMETHODIMP_(NTSTATUS) Init(ULONG Count, const ULONG* Ids) override;

  // ISumUnitControl
  STDMETHODIMP_(NTSTATUS) SetTerminalMode(UCHAR On) override;

 protected:
  UCHAR m_TerminalMode;
  ULONG m_SavedSourceCount;
};

// The selectable type of an output pin. A change of type is passed to the
// type-change sinks (the switch and level units of the chain that feeds it).
class CTerminalTypeUnit : public ITerminalTypeControl, public CAudioUnit, protected CTerminalTypeValues {
 public:
  DECLARE_STD_UNKNOWN();
  CTerminalTypeUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CTerminalTypeUnit() override;
  using CAudioUnit::Init;

  // ITerminalTypeControl
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(ULONG) IsTypeChanged() override;
  STDMETHODIMP_(NTSTATUS) ClearTypeChanged() override;
  STDMETHODIMP_(NTSTATUS) AddTypeChangeSink(PTYPECHANGESINK Sink) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId, ULONG Count, const ULONG* Types) override;

 protected:
  ULONG m_Changed;
  CObjectList* m_Sinks;  // ITypeChangeSink pointers, one reference each
};
