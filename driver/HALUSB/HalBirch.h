// The Birch controller's hardware abstraction: CHalUAC10 with the controller's own
// probe (feature switches from the settings store, the chip id, a table of products,
// and a rewrite of the controller's fixed configuration descriptor before the walks),
// six chip registers written through HID output reports with a shadow of them, a
// button thread polling a HID input report on one product, and the render-path
// stream control object that thread steers.
//
// Pageable, PASSIVE_LEVEL, except CBirchStreamControl's packet slots (DISPATCH_LEVEL).
#pragma once

#include "HalVariants.h"
#include "KernelMutex.h"
#include "UnitControls.h"
#include "USBStreamVariants.h"
#include "USBUAUnitBirchFeature.h"

// ---- Feature switches ----------------------------------------------------------------

// The fourteen switches, in the order the probe reads them ("Settings" values, low
// byte; a switch is set when that byte is non-zero).
typedef struct _BIRCH_FEATURE_SWITCHES {
  UCHAR DisableMicInAAUnit;
  UCHAR DisableLineInAAUnit;
  UCHAR DisableMicInRecUnit;
  UCHAR DisableLineInRecUnit;
  UCHAR DisableStereoMixRecUnit;
  UCHAR DisableLineInTerminal;
  UCHAR DisableMicInTerminal;
  UCHAR DisableSpdifInTerminal;
  UCHAR SupportHPOut;
  UCHAR SupportSpdifOut;
  UCHAR Disable2ChOutSupported;
  UCHAR Disable4ChOutSupported;
  UCHAR Disable6ChOutSupported;
  UCHAR Disable8ChOutSupported;
} BIRCH_FEATURE_SWITCHES, *PBIRCH_FEATURE_SWITCHES;

#define BIRCH_SWITCH_COUNT 14

// The switches' registry names and defaults, in reading order.
typedef struct _BIRCH_SWITCH_ROW {
  PCWSTR Name;
  UCHAR Default;
  UCHAR BIRCH_FEATURE_SWITCHES::*Field;
} BIRCH_SWITCH_ROW;
const BIRCH_SWITCH_ROW* BirchSwitchRows();  // BIRCH_SWITCH_COUNT rows

// Every switch at its default.
BIRCH_FEATURE_SWITCHES BirchDefaultSwitches();

// ---- Device table --------------------------------------------------------------------

// What the probe decided from the product ids and the chip: the switches after the
// table, the capability flags, the shadow value of register 1 and whether the button
// thread runs.
typedef struct _BIRCH_DEVICE_DECISION {
  ULONG Flags;
  USHORT Register1;
  BOOLEAN ButtonThread;
} BIRCH_DEVICE_DECISION;

// The chip matches when register 9 reads 0x9F and register 8 (already masked with
// 0x63) reads 3.
BOOLEAN BirchChipMatches(UCHAR Register9, UCHAR Register8);
// Applies the first row of the device table for the ids to Switches (then step 8:
// "Disable2ChOutSupported" clears both output types) and fills Decision.
void BirchApplyDeviceTable(USHORT VendorId, USHORT ProductId, BOOLEAN ChipMatches, PBIRCH_FEATURE_SWITCHES Switches,
                           BIRCH_DEVICE_DECISION* Decision);

// ---- Configuration rewrite -----------------------------------------------------------

// Bytes of the controller's configuration descriptor as the rewrite knows it.
#define BIRCH_CONFIGURATION_BYTES 509

// Whether Configuration (Length bytes of it readable) has the controller's layout:
// wTotalLength of at least 509 bytes within Length, and at every block the rewrite
// reads the descriptor length, type and subtype it expects.
BOOLEAN BirchConfigurationHasLayout(const UCHAR* Configuration, ULONG Length);

// Rewrites the controller's configuration in place (the result is never longer than
// the source); Switches is normalised first (the terminals' dependants, in place).
// STATUS_UNSUCCESSFUL with nothing written when both Disable8ChOutSupported and
// Disable6ChOutSupported are set or the work buffer cannot be had; STATUS_NOT_SUPPORTED
// with nothing written when the descriptor lacks the layout (the caller walks the
// device's own descriptor).
NTSTATUS RewriteConfigurationDescriptor(PUCHAR Configuration, ULONG Length, PBIRCH_FEATURE_SWITCHES Switches);

// ---- Chip registers ------------------------------------------------------------------

#define BIRCH_CHIP_REGISTERS 6
#define BIRCH_SHADOW_PENDING 1  // write pending: cleared by every successful write
#define BIRCH_SHADOW_RESTORE 2  // restored by InitHardware

typedef struct _BIRCH_SHADOW_ENTRY {
  USHORT Value;
  USHORT Flags;
} BIRCH_SHADOW_ENTRY;

// The HID interface of the chip registers and the button report.
#define BIRCH_HID_INTERFACE 3
// Bytes of the request blocks (the URB of a control request).
#define BIRCH_REQUEST_BLOCK_BYTES 136
// Poll period of the button thread, and the samples it judges by.
#define BIRCH_BUTTON_POLL_MS 50
#define BIRCH_BUTTON_HISTORY 30
// The listen-to unit the button thread mutes.
#define BIRCH_FORCED_MUTE_UNIT 11

// ---- The render-path stream control ----------------------------------------------------

#define BIRCH_MODE_PASS 0
#define BIRCH_MODE_SILENCE 1
#define BIRCH_MODE_ATTENUATE 2

class CBirchStreamControl : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CBirchStreamControl(PUNKNOWN Outer) : CUnknown(Outer), m_ControlMode(BIRCH_MODE_PASS) {}
  ~CBirchStreamControl() override = default;

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  // PCM only: silence zeroes and attenuation multiplies by 0.25 the format's channels
  // (at most the eight planar buffers) for Frames; pass changes nothing. Always 0.
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  void SetMode(LONG Mode) { InterlockedExchange(&m_ControlMode, Mode); }
  NTSTATUS ClearMode() {
    SetMode(BIRCH_MODE_PASS);
    return STATUS_SUCCESS;
  }
  LONG Mode() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_ControlMode), 0, 0); }

 private:
  volatile LONG m_ControlMode;
};
typedef CBirchStreamControl CStreamControlObject;

// A new stream control object (NonPagedPoolNx, TAG_BIRCH) with one reference, mode 0.
NTSTATUS CreateBirchStreamControl(CBirchStreamControl** Control);

// ---- The hardware abstraction ----------------------------------------------------------

class CHalBirch : public CHalUAC10Variant, public IBirchChipAccess {
 public:
  CHalBirch(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  ~CHalBirch() override;

  // IAudioHal slot 18: shadow reset, chip id, switches, capability flags, device
  // table, configuration rewrite, the two walks and InitHardware.
  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  // Slots 11 and 12 replace the base's: no interrupt-endpoint status thread; the
  // button thread runs only when the device table enabled it.
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  // IUsbAudioHal slot 8: register 5's reset pulse, then registers 0 to 4 from the
  // shadow (the first failure ends it).
  STDMETHODIMP_(NTSTATUS) InitHardware(ULONG Argument) override;
  // IUsbAudioHal slot 3: as the base's, an engine renamed for a terminal type change
  // is then refreshed through RefreshUnit(UnitId) rather than re-registered.
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID UnitId) override;

  // Register bits under Mask take Value (0xFFFF: the whole register); a mask of 0
  // sends nothing. Merge, transfer and shadow update are one step under a mutex, so
  // two callers changing different bits of one register lose neither.
  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;

  // The stream control the button thread steers: the HAL keeps one reference (the
  // last one given; with several render engines only that one is steered).
  void KeepStreamControl(CBirchStreamControl* Control);
  // For the streaming parser of vendor 0x1E7D product 0x3750: a stream control made
  // for the engine, added to it and kept.
  NTSTATUS AddStreamControlTo(CStreamEngine* Engine);

  const BIRCH_FEATURE_SWITCHES& Switches() const { return m_Switches; }
  UCHAR ChipRegister9() const { return m_Chip9; }
  UCHAR ChipRegister8() const { return m_Chip8; }
  BOOLEAN ButtonThreadEnabled() const { return m_ButtonThreadEnabled; }
  BOOLEAN ButtonThreadRunning() const { return m_ButtonThreadRunning; }
  BOOLEAN ButtonTimerSignaled() { return KeReadStateTimer(&m_ButtonTimer); }
  // The running button thread has ended by itself (a failed poll).
  BOOLEAN ButtonThreadEnded() { return KeReadStateEvent(&m_Button.EndedEvent) ? TRUE : FALSE; }
  BIRCH_SHADOW_ENTRY Shadow(ULONG Register);
  CBirchStreamControl* StreamControl() const { return m_StreamControl; }
  // The button thread's state (0, 1 or 2) and the forced mute it last gave unit 11.
  LONG ButtonState() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_ButtonState), 0, 0); }
  LONG ForcedMute() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_ForcedMute), 0, 0); }

 private:
  NTSTATUS AddStreamControls();
  NTSTATUS AddChannelSwapTo(CStreamEngine* Engine);
  void ResetShadow();
  void ReadChip(PUSBDEV Device, PURB Block, NTSTATUS* Status);
  void ReadSwitches();
  NTSTATUS SetForcedMuteOfUnit(ULONG Mute);
  static VOID ButtonThreadStart(PVOID Context);
  void ButtonThread();
  NTSTATUS ReadButtonReport(PURB Block, PUCHAR Report);
  void StopButtonThread();

  BIRCH_FEATURE_SWITCHES m_Switches;
  UCHAR m_Chip9;
  UCHAR m_Chip8;
  BOOLEAN m_ButtonThreadEnabled;
  BOOLEAN m_ButtonThreadRunning;
  BIRCH_SHADOW_ENTRY m_Shadow[BIRCH_CHIP_REGISTERS];
  CKernelMutex m_ChipMutex;
  KTIMER m_ButtonTimer;
  HAL_STATUS_THREAD m_Button;
  CBirchStreamControl* m_StreamControl;
  volatile LONG m_ButtonState;
  volatile LONG m_ForcedMute;
};
