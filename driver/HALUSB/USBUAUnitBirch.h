// The Birch controller's output terminal, recording selector and render channel swap.
//
// CRhuneBirchOutputTerminalUnit (terminal id 3): the controller's one output path is
// switched between speakers (1), headphones (2) and S/PDIF (3) by chip registers, not
// by class requests. Its types are {1}, then 2 when the headphone flag is set, then 3
// with the S/PDIF flag. A type change writes, in this order (register, value, mask):
//
//   type      register 2          register 1     register 0
//   1 SPK     (2, 0xE000, 0xFFFF) (1, 2, 2)      (0, 0, 0x8000)
//   2 HP      (2, 0xFFE0, 0xFFFF) (1, 2, 2)      (0, 0, 0x8000)
//   3 SPDIF   (2, 0xE7F8, 0xFFFF) (1, 0, 2)      (0, 0x8000, 0x8000)
//
// other types write nothing. The selected type is saved under "UACUnit%02d" (terminal
// id) and restored at every initialisation, which writes the registers for it; a saved
// type outside the list still becomes current (and writes nothing). A failed register
// write leaves the type changed. No USB request is sent and no device jack is read.
//
// Jack tables (ConnectionType 1 = 3.5 mm unless stated, GeoLocation 1 rear, GenLocation
// 0, PortConnection 0; words 7 and 9 of a record are not written):
//   entry              bytes  jacks (ChannelMapping, Color, ConnectionType)      IsConnected
//   1, eight channels  144    (0x3, 0x00FF00), (0xC, 0xFF8000), (0x30, 0), (0x600, 0)   current type is 1
//   1, otherwise       108    the first three                                       current type is 1
//   2                  36     (0x3, 0x00FF00)                                       current type is 2
//   3                  36     (0x3, 0, 5 = optical)                                 current type is 3
// A non-zero "SetJackConnect" reports every jack connected. A buffer smaller than the
// entry's records gives STATUS_BUFFER_TOO_SMALL, a type index with no entry
// STATUS_INVALID_PARAMETER; neither writes to the buffer.
//
// CUSBBirchSelectorUnit: every selector unit. The controller selects its recording
// source by a code, not by the pin number: the pin fed by unit 2 has code 4, 8 → 1,
// 15 → 2, 16 → 3 (other sources 0). SetSelection sends the pin's code; GetSelection
// answers the first pin whose code the device reports, or pin 1 (writing pin 1's code
// back through the plain selector request, which takes only values 1 to bNrInPins).
//
// CBirchChannelSwapControl: on every render engine's packet path, swaps the channel
// buffer pointers 4 and 6 and 5 and 7 of 8-channel PCM packets (rear and side pairs);
// other formats pass.
//
// Objects and the logical units they make carry the Birch family's pool tag. Pageable,
// PASSIVE_LEVEL, except the swap's Process (DISPATCH_LEVEL, touches only the caller's
// pointer array). No lock: the terminal's current type is one 32-bit store.
#pragma once

#include "USBStreamVariants.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitTerminal10.h"
#include "UnitControls.h"

// The output terminal the Birch parser makes its own class for.
#define BIRCH_OUTPUT_TERMINAL_ID 3

class CRhuneBirchOutputTerminalUnit : public CUSB10OutputTerminalUnit {
 public:
  static constexpr ULONG kMaxTypes = 3;

  CRhuneBirchOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  using CUSB10OutputTerminalUnit::Init;

  // Builds the type list from the two flags, keeps Chip and EightChannels, runs the
  // UAC 1.0 output-terminal initialiser and then, whatever it returned, writes the
  // chip registers for the current type. Returns the initialiser's status.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, IBirchChipAccess* Chip, BOOLEAN SpdifOut,
                BOOLEAN HeadphoneOut, BOOLEAN EightChannels);

  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG Types) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG Type) override;
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS Info) override;
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS Info) override;
  // One output-terminal unit per list entry and, for more than one, a terminal-type
  // unit; the current type from the saved setting (1 without one).
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;
  // Slot 13: every logical output-terminal unit (kind 1) reads its jacks again; the
  // last one's id is reported. STATUS_UNSUCCESSFUL without any.
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  BOOLEAN EightChannels() const { return m_EightChannels; }

 private:
  void WriteChipRegisters(ULONG Type);

  ULONG m_BirchCurrentType;
  ULONG m_BirchTypeCount;
  ULONG m_BirchTypes[kMaxTypes];
  IBirchChipAccess* m_Chip;  // the owning hardware abstraction, not referenced
  BOOLEAN m_EightChannels;
};

class CUSBBirchSelectorUnit : public CUSB10SelectorUnit {
 public:
  CUSBBirchSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId);

  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG Selection) override;
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
  // The UAC 1.0 selector initialiser, the code table from the pins' sources, then
  // input 1 selected.
  STDMETHODIMP_(NTSTATUS) InitSelectorUnit(PAUDIOHAL Hal) override;

  // The code of Pin (1 to bNrInPins), 0 for any other.
  UCHAR CodeOf(ULONG Pin) const;

 private:
  bool IsBirchSelectorDescriptor() const;

  UCHAR m_Codes[256];  // [pin], pins 1 to bNrInPins
};

class CBirchChannelSwapControl : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CBirchChannelSwapControl(PUNKNOWN Outer) : CUnknown(Outer) {}
  ~CBirchChannelSwapControl() override = default;

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  // 8-channel PCM: buffers 4 and 6, 5 and 7 trade places. Always 0.
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
};

// A new channel swap (NonPagedPoolNx, TAG_BIRCH) with one reference.
NTSTATUS CreateBirchChannelSwap(CBirchChannelSwapControl** Control);
