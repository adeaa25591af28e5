// The USB unit objects of UAC 2.0 input and output terminals. They speak the same
// jack and terminal-type protocol as the UAC 1.0 terminals (USBUAUnitTerminal10.h),
// carried by class requests to the terminal with selectors of their own:
//
//   jack information      CUR IN, wValue 0x02FF: 9 bytes, byte 0 the jack count J;
//                         then J * 8 + 1 bytes, the count and J jack entries
//   connected channels    CUR IN, wValue 0x0200: 6 bytes, bytes 1-4 a channel mask
//                         (the connector control's parameter block)
//   selectable types      RANGE IN, wValue 0x0800: 2 bytes, the count T; then
//                         T * 6 + 2 bytes, the count and T 6-byte entries whose first
//                         16 bits are a USB terminal type
//   current type          CUR IN, wValue 0x0800: 2 bytes, a USB terminal type
//   select type           CUR OUT, wValue 0x0800: 2 bytes, a type from the list
//
// Unlike UAC 1.0, a communication speaker (0x0306) keeps its own code (19) when the
// device reports or lists it, a saved "UACUnit%02d" type wins over the device's
// current type at start, and the device reports changes of the connector (control
// 2) and of the terminal type (control 8) through the interrupt endpoint.
//
// Descriptor bytes: 3 bTerminalID, 4-5 wTerminalType; input terminals 7 bCSourceID;
// output terminals 7 bSourceID, 8 bCSourceID.
// Faces in order: ITerminalControl (the output terminal's with its class
// initialiser, slot 11), IUSBTerminalClock, then the IAudioUnit face of CUSBUnit.
// Pageable, PASSIVE_LEVEL; no lock (the current type is one 32-bit store).
#pragma once

#include "USBUAUnitTerminal10.h"
#include "USBUnit.h"
#include "USBUnitControls.h"
#include "UnitControls.h"

// Answered only by the class of each, so that the descriptor initialisers refuse
// objects of other classes.
// {1F7A3C95-6D28-4E41-9B0C-A4E5D2F81763}
DEFINE_GUID(IID_IUSB20InputTerminal, 0x1F7A3C95, 0x6D28, 0x4E41, 0x9B, 0x0C, 0xA4, 0xE5, 0xD2, 0xF8, 0x17, 0x63);
// {2E8B4DA6-7E39-4F52-AC1D-B5F6E30928F4}
DEFINE_GUID(IID_IUSB20OutputTerminal, 0x2E8B4DA6, 0x7E39, 0x4F52, 0xAC, 0x1D, 0xB5, 0xF6, 0xE3, 0x09, 0x28, 0xF4);

DECLARE_INTERFACE_(IUSB20OutputTerminal, ITerminalControl) {
  STDMETHOD_(NTSTATUS, InitOutputTerminal)(PAUDIOHAL Hal) PURE;  // 11

 protected:
  ~IUSB20OutputTerminal() = default;
};

class CUSB20InputTerminalUnit : public ITerminalControl, public IUSBTerminalClock, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20InputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSB20InputTerminalUnit() override;
  using CUSBUnit::Init;

  // ITerminalControl: one type, the current one; jacks for the types that have them.
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS Info) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS Info) override;

  // IUSBTerminalClock: bCSourceID (byte 7).
  STDMETHODIMP_(NTSTATUS) GetClockSourceId(PULONG ClockSourceId) override;

  // Slot 13: a connector change (control 2, channel 0) re-reads the input-terminal
  // unit's jacks and type; its id is written.
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  // Id, kind, jacks and the logical unit; called by CUSBUnit::InitInputTerminal20.
  NTSTATUS InitInputTerminal(PAUDIOHAL Hal);

 private:
  USHORT TerminalType() const;

  ULONG m_JackCount;
  PJACK_RECORD m_Jacks;  // non-paged pool, "UA20"
};

class CUSB20OutputTerminalUnit : public IUSB20OutputTerminal, public IUSBTerminalClock, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20OutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSB20OutputTerminalUnit() override;
  using CUSBUnit::Init;

  // ITerminalControl: the selectable types, one of them current; jacks per type.
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  // Selects the type on the device, saves it and updates the output-terminal units.
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS Info) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS Info) override;
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;

  // IUSBTerminalClock: bCSourceID (byte 8).
  STDMETHODIMP_(NTSTATUS) GetClockSourceId(PULONG ClockSourceId) override;

  // Slot 13: the device reported a change of its connector (control 2) or of its
  // terminal type (control 8).
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

 protected:
  // The four per-type arrays for m_TypeCount types, the last three zeroed.
  NTSTATUS AllocateJackResource();
  // The selectable types and each one's jacks.
  NTSTATUS InitJackInformation();
  // The jacks the device reports while type Index is selected.
  NTSTATUS FillJackDesc(ULONG Index);

 private:
  USHORT TerminalType() const;
  void FreeJackResource();

  ULONG m_CurrentType;    // terminal-type code now selected
  ULONG m_TypeCount;      // T: 1 when the device lists none
  PULONG m_Types;         // [T] terminal-type codes
  PUSHORT m_UsbTypes;     // [T] USB terminal types as listed
  PULONG m_JackCounts;    // [T]
  PJACK_RECORD* m_Jacks;  // [T] jack records per type (non-paged pool, "UA20")
};
