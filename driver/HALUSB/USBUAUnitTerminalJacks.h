// The jack protocol the terminal objects share: the records decoded from the
// device's 8-byte jack entries, the connection state from the connected-channel
// mask, and the input and output terminal classes of both class versions, which
// differ only in how the requests are carried (vendor requests in UAC 1.0, class
// requests with selectors of their own in UAC 2.0; see USBUAUnitTerminal10.h and
// USBUAUnitTerminal20.h), in the codes a device's types get, and in what the
// device reports through the interrupt endpoint.
//
// Jack entry: bytes 0-3 the channel mapping (little-endian); byte 5, low nibble
// non-zero: no presence detection (always connected), high nibble the colour index;
// byte 6 the connection type; byte 7, low nibble the geometric and high nibble the
// general location.
#pragma once

#include <ntddk.h>

#include "USBUnit.h"
#include "UnitControls.h"

#define USB_JACK_ENTRY_BYTES 8

// 0x00RRGGBB of colour index Index (0 to 15; others 0).
ULONG USBJackColor(ULONG Index);
// Count entries from Entries (Count * 8 bytes) into Records.
void USBDecodeJackEntries(const UCHAR* Entries, ULONG Count, PJACK_RECORD Records);
// The connection rule: a jack whose channel mapping shares a bit with Mask is
// connected; otherwise one with presence detection is not, and one without it is.
// The connected word is written into Stored and into Copy (each may be null).
// Returns MaskStatus (the status of the mask read; a failed read passes a mask of
// 0), turned into success by any jack without presence detection.
NTSTATUS USBApplyJackConnection(ULONG Mask, NTSTATUS MaskStatus, PJACK_RECORD Stored, PJACK_RECORD Copy, ULONG Count);

// The input terminal of class version Version (1 or 2) with its first face Face
// (ITerminalControl or a face deriving from it). The per-version classes add the
// class initialiser and, in UAC 2.0, the clock source id.
template <class Face, ULONG Version>
class CUSBInputTerminalBase : public Face, public CUSBUnit {
 public:
  CUSBInputTerminalBase(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBInputTerminalBase() override;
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

  // Slot 13: the input-terminal unit re-reads jacks and type; its id is written.
  // UAC 2.0 follows only connector changes (control 2 on channel 0).
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

 protected:
  // Id, kind, jacks and the logical input-terminal unit.
  NTSTATUS InitTerminal(PAUDIOHAL Hal);
  USHORT TerminalType() const;

  ULONG m_JackCount;
  PJACK_RECORD m_Jacks;  // non-paged pool, m_PoolTag
  // The tag of the jack records and of the logical input-terminal unit: "UA10" or
  // "UA20", or the family tag of a controller's own terminal class.
  ULONG m_PoolTag;
  // FALSE for the controllers' terminals that take no jack information from the
  // device: InitTerminal then reads none and the terminal has no jacks.
  BOOLEAN m_ReadsDeviceJacks;
};

// The output terminal of class version Version with its first face Face.
template <class Face, ULONG Version>
class CUSBOutputTerminalBase : public Face, public CUSBUnit {
 public:
  CUSBOutputTerminalBase(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBOutputTerminalBase() override;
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

  // Slot 13: the device reported a change (UAC 1.0: of its current type or its
  // jacks; UAC 2.0: control 2, the connector, or control 8, the terminal type).
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

 protected:
  // Id, kind, source, the selectable types with their jacks, one logical
  // output-terminal unit per type and, for several, the terminal-type unit.
  NTSTATUS InitTerminal(PAUDIOHAL Hal);
  // The four per-type arrays for m_TypeCount types, the last three zeroed.
  NTSTATUS AllocateJackResource();
  // The selectable types and each one's jacks.
  NTSTATUS InitJackInformation();
  // The jacks the device reports while type Index is selected.
  NTSTATUS FillJackDesc(ULONG Index);
  USHORT TerminalType() const;

 private:
  void FreeJackResource();
  NTSTATUS SaveCurrentType(PVOID DeviceContext);
  NTSTATUS ReadCurrentType(PUSHORT UsbType);
  void SelectType(USHORT UsbType);
  void UpdateUnitsOfKind(ULONG Kind, BOOLEAN FirstOnly, PBOOLEAN Found);

 protected:
  ULONG m_CurrentType;    // terminal-type code now selected
  ULONG m_TypeCount;      // T: 1 when the device lists none
  PULONG m_Types;         // [T] terminal-type codes
  PUSHORT m_UsbTypes;     // [T] USB terminal types as listed
  PULONG m_JackCounts;    // [T]
  PJACK_RECORD* m_Jacks;  // [T] jack records per type (non-paged pool, "UA10" or "UA20")
};
