// The controllers' own UAC 1.0 terminal classes (Cedar, Maple, Hazel, Larch, Sorrel,
// Juniper, Birch). Each is a UAC 1.0 terminal object whose terminal control and
// initialiser are replaced, for three reasons:
//   - the selectable terminal types come from a short list the parser fills (the
//     output type the parser passes; Mic for the microphone), not from the device;
//   - jack descriptions are fixed tables chosen by the list entry, so the device is
//     not asked when Windows reads a jack;
//   - the Cedar, Hazel and Larch output terminals can make the chip's DSP effect
//     unit (CUSBCedarEffectUnit) behind their output-terminal units.
//
// Jack tables (GenLocation 0, PortConnection 0; IsConnected 1 when the entry is the
// current type, or for every jack when "SetJackConnect" is non-zero):
//   class                   entry          jacks: ChannelMapping, Color, ConnectionType, GeoLocation
//   input family            7 Mic          (0x3, 0xFF0080, 1, 1)
//   Cedar, Larch output     1, 2, 14       (0x3, 0x00FF00, 1, 1)
//   Hazel output            2              (0x3, 0x00FF00, 1, 1)
//   Hazel output            1              (0x3, 0x00FF00), (0xC, 0xFF8000), (0x30, 0), (0x600, 0),
//                                          each 1, 1: 144 bytes
//   Maple output            1, 2           (0x3, 0x00FF00, 1, 1)
// Any other entry, and a type index at or past the list, has no jacks. A buffer
// smaller than the entry's records fills nothing and succeeds.
//
// SetTerminalTypeValue takes only a type of the list: it becomes current and is
// saved under "UACUnit%02d" (terminal id); nothing is sent to the device.
//
// The Birch, Sorrel and Juniper input terminals and the Sorrel and Juniper output
// terminals keep every operation of the UAC 1.0 class; they read no jacks from the
// device. The Sorrel and Juniper output terminals make one output-terminal unit
// of their descriptor's type.
//
// Objects, logical units and temporary buffers carry the family's pool tag.
// Pageable, PASSIVE_LEVEL; no lock (the topology and the start path do not call one
// terminal from two threads).
#pragma once

#include "USBUAUnitTerminal10.h"

constexpr ULONG TAG_MAPL = 'LPAM';  // "MAPL": the Maple units
constexpr ULONG TAG_SORL = 'LROS';  // "SORL": the Sorrel units

// One row of a jack table: the records a list entry reports.
typedef struct _USB_CHIP_JACK {
  ULONG ChannelMapping;
  ULONG Color;
} USB_CHIP_JACK;
typedef struct _USB_CHIP_JACK_ROW {
  ULONG Entry;  // terminal-type code of the list entry
  ULONG JackCount;
  const USB_CHIP_JACK* Jacks;
} USB_CHIP_JACK_ROW;
typedef struct _USB_CHIP_JACK_TABLE {
  const USB_CHIP_JACK_ROW* Rows;
  ULONG RowCount;
} USB_CHIP_JACK_TABLE;

// The jack slots and the type setter of a terminal with its own short type list
// (Types, Count entries) and a fixed jack table, on the terminal's Device (its HAL):
//   - jack count: the table's count for the list entry at Index, 0 for any other
//     entry or an index past the list; success (a null Jacks is refused);
//   - jack description: a null buffer or 0 bytes is refused; the HAL's IAudioHal
//     failure is returned; the entry's records when the buffer holds them all, with
//     IsConnected 1 when the entry is Current or "SetJackConnect" is non-zero;
//     nothing filled otherwise; success;
//   - type setter: a type of the list becomes *Current and is saved under
//     "UACUnit%02d" (TerminalId); else STATUS_UNSUCCESSFUL. No request is sent.
NTSTATUS USBChipJackCount(const USB_CHIP_JACK_TABLE& Table, const ULONG* Types, ULONG Count, PULONG Jacks,
                          ULONG Index);
NTSTATUS USBChipJackDescription(const USB_CHIP_JACK_TABLE& Table, const ULONG* Types, ULONG Count, ULONG Current,
                                PVOID Device, ULONG Bytes, PJACK_RECORD Jacks, ULONG Index);
NTSTATUS USBChipSetTerminalType(PVOID Device, ULONG TerminalId, const ULONG* Types, ULONG Count, ULONG Type,
                                PULONG Current);

// The device context of the HAL a terminal was given as its device (that device
// must answer IAudioHal; its failure is returned).
NTSTATUS USBChipDeviceContext(PVOID Device, PVOID* Context);
// Makes a logical output-terminal unit (Tag, logical id Id) for type index Index,
// initialised from Terminal with Info, and lists it with the HAL and the terminal.
NTSTATUS USBChipAddOutputTerminalUnit(PAUDIOHAL Hal, CUSBUnit* Terminal, ULONG Tag, ULONG Id, ULONG Index,
                                      PCHAL_CAPS Info);
// Makes the terminal-type unit of Terminal (Tag, logical id Id) and lists it.
NTSTATUS USBChipAddTerminalTypeUnit(PAUDIOHAL Hal, CUSBUnit* Terminal, ULONG Tag, ULONG Id);
// Makes Count output-terminal units (type indexes 0 .. Count - 1, logical ids from
// First on) that all get Info, and after them, for more than one, the terminal-type
// unit; the first failure stops and is returned.
NTSTATUS USBChipAddTypeListUnits(PAUDIOHAL Hal, CUSBUnit* Terminal, ULONG Tag, ULONG First, ULONG Count,
                                 PCHAL_CAPS Info);
// The type getters of a terminal with its own list: *Out = Value, or a copy of the
// list's Count entries; a null Out is refused with STATUS_INVALID_PARAMETER.
NTSTATUS USBChipReadValue(ULONG Value, PULONG Out);
NTSTATUS USBChipCopyTypes(const ULONG* Types, ULONG Count, PULONG Out);

// ---- Input family: Cedar, Maple, Hazel, Larch ------------------------------------------

class CUSBCedarInputTerminal : public CUSB10InputTerminalUnit {
 public:
  static constexpr ULONG kMaxTypes = 4;

  CUSBCedarInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;
  using CUSB10InputTerminalUnit::Init;

  // Appends Mic to the type list and runs the UAC 1.0 input-terminal initialiser.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal);

  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) InitInputTerminal(PAUDIOHAL Hal) override;

 protected:
  CUSBCedarInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name);

  PCSTR m_Name;  // the class name the traces carry
  ULONG m_CurrentType;
  ULONG m_TypeCount;
  ULONG m_TypeList[kMaxTypes];
};

class CUSBMapleInputTerminal : public CUSBCedarInputTerminal {
 public:
  CUSBMapleInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
};

class CUSBHazelInputTerminal : public CUSBCedarInputTerminal {
 public:
  CUSBHazelInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
};

class CUSBLarchInputTerminal : public CUSBCedarInputTerminal {
 public:
  CUSBLarchInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
};

// ---- Birch, Sorrel and Juniper input terminals -----------------------------------------

// The UAC 1.0 input terminal without the device's jack information, with a family tag.
class CUSBPlainChipInputTerminal : public CUSB10InputTerminalUnit {
 public:
  CUSBPlainChipInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag);
};

class CUSBBirchInputTerminalUnit : public CUSBPlainChipInputTerminal {
 public:
  CUSBBirchInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
};

class CUSBSorrelInputTerminalUnit : public CUSBPlainChipInputTerminal {
 public:
  CUSBSorrelInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBPlainChipInputTerminal(UnknownOuter, UnitId, TAG_SORL) {}
};

class CUSBJuniperInputTerminalUnit : public CUSBPlainChipInputTerminal {
 public:
  CUSBJuniperInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
};

// ---- Output family: Cedar, Larch, Hazel, Maple -----------------------------------------

class CUSBCedarOutputTerminal : public CUSB10OutputTerminalUnit {
 public:
  static constexpr ULONG kMaxTypes = 3;
  // The control number the DSP effect unit is set up with.
  static constexpr ULONG kDspControl = 0x8C;

  CUSBCedarOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
  using CUSB10OutputTerminalUnit::Init;

  // Appends Type to the type list, keeps DspFlag and runs the UAC 1.0
  // output-terminal initialiser.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, ULONG Type, ULONG DspFlag);

  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;

  ULONG DspFlag() const { return m_DspFlag; }
  ULONG DeviceTypeCount() const { return m_TypeCount; }

 protected:
  CUSBCedarOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name, BOOLEAN TakesHeadset,
                          const USB_CHIP_JACK_TABLE* Jacks);
  // The code of a USB output type this class takes (descriptor or device), or 0.
  virtual ULONG MapChipType(USHORT UsbType) const;
  // The saved type's default: the descriptor's mapped type.
  virtual ULONG SavedTypeDefault(ULONG Mapped) const { return Mapped; }
  // Whether each output-terminal unit gets the capability record of its own device
  // type (else every unit gets the current type's).
  virtual BOOLEAN CapsOfOwnType() const { return FALSE; }
  // The chip's DSP effect unit with logical id UnitId (the DSP flag is set).
  virtual NTSTATUS CreateDspEffectUnit(PAUDIOHAL Hal, ULONG UnitId, PVOID DeviceContext);
  NTSTATUS AppendType(ULONG Type);

  ULONG m_Tag;
  PCSTR m_Name;
  BOOLEAN m_TakesHeadset;
  const USB_CHIP_JACK_TABLE* m_JackTable;
  ULONG m_ChipTypeCount;
  ULONG m_ChipTypes[kMaxTypes];
  ULONG m_DspFlag;
};

class CUSBLarchOutputTerminal : public CUSBCedarOutputTerminal {
 public:
  CUSBLarchOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
};

// Takes only speakers and headphones; its speakers have four jacks.
class CUSBHazelOutputTerminal : public CUSBCedarOutputTerminal {
 public:
  CUSBHazelOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
};

// Initialised as the Alder output terminal is: headphones or speakers, and S/PDIF
// when asked. Its initialiser sends no request and reads no setting: one
// output-terminal unit per list entry with the fixed capability record
// {0x003E02A4, 0, ...}, and a terminal-type unit for more than one.
class CUSBMapleOutputTerminal : public CUSBCedarOutputTerminal {
 public:
  static constexpr ULONG kCapabilityFlags = 0x003E02A4;

  CUSBMapleOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
  // Hides the Cedar initialiser: the Maple and Alder parsers pass these two flags.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, BOOLEAN SpdifOut, BOOLEAN Headphones);
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;

 protected:
  // The Alder output terminal, whose type list, jacks and type setter these are.
  CUSBMapleOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag, PCSTR Name);
};

// ---- Sorrel and Juniper output terminals ------------------------------------------------

class CUSBPlainChipOutputTerminal : public CUSB10OutputTerminalUnit {
 public:
  CUSBPlainChipOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag)
      : CUSB10OutputTerminalUnit(UnknownOuter, UnitId), m_Tag(Tag) {}
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;

 protected:
  ULONG m_Tag;
};

class CUSBSorrelOutputTerminalUnit : public CUSBPlainChipOutputTerminal {
 public:
  CUSBSorrelOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBPlainChipOutputTerminal(UnknownOuter, UnitId, TAG_SORL) {}
};

class CUSBJuniperOutputTerminalUnit : public CUSBPlainChipOutputTerminal {
 public:
  CUSBJuniperOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
};
