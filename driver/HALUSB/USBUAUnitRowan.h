// CUSBRowanOutputTerminal: the output terminal of the Rowan hardware abstraction, a
// UAC 2.0 output terminal with a short type list of its own (the one type its parser
// passes: speakers, headphones or a communication speaker):
//   - the type list and setter of the controllers' terminals: a listed type becomes
//     current and is saved under "UACUnit%02d"; nothing goes to the device;
//   - jacks: one green 3.5 mm jack for an entry of speakers, headphones or a
//     communication speaker (connected when it is the current type, or always with
//     "SetJackConnect"); other entries have none; every answer succeeds;
//   - its initialiser sends no request and reads no setting: the current type from
//     the descriptor, one output-terminal unit per list entry with the capability
//     record {0x04000000, 0, ...} for a communication speaker, else {0x003E0024, 0,
//     ...}, and a terminal-type unit for more than one;
//   - a change the device reports reads its current type (class request CUR,
//     wValue 0x0800): the type becomes current and is saved, and the terminal-type
//     and output-terminal units update. A failed read keeps the type and reports no
//     change.
//
// Objects and units carry "RWNA". Pageable, PASSIVE_LEVEL; no lock.
#pragma once

#include "USBUAUnitTerminal20.h"

class CUSBRowanOutputTerminal : public CUSB20OutputTerminalUnit {
 public:
  static constexpr ULONG kMaxTypes = 3;
  static constexpr ULONG kCommSpeakerCaps = 0x04000000;
  static constexpr ULONG kOtherCaps = 0x003E0024;

  CUSBRowanOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSB20OutputTerminalUnit(UnknownOuter, UnitId), m_RowanTypeCount(0), m_RowanTypes{} {}
  using CUSB20OutputTerminalUnit::Init;

  // Appends Type to the list and runs the UAC 2.0 output-terminal initialiser.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, ULONG Type);

  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  // The terminal-type code of a USB output type as the device reports it.
  static ULONG ReportedTypeCode(USHORT UsbType);
  // The code the terminal starts with, by its descriptor's type.
  static ULONG StartTypeCode(USHORT UsbType);

 private:
  ULONG m_RowanTypeCount;
  ULONG m_RowanTypes[kMaxTypes];
};
