// CUSBEffectUnit: an effect whose switch is a control of a USB unit (the UAC 1.0
// vendor feature control 0x8C, and the per-controller effect units that derive
// from this class). The enable state goes to the device through the USB unit's
// IUSBSwitchControl (channel 0) and is saved under "Unit%02d_" (1 byte).
//
// Every time the enable state is sent to or read from the device both change flags
// are set (from 0 to 1, interlocked); the deriving effect classes consume them on
// the transfer path at DISPATCH_LEVEL. The IStreamControl face keeps the stream's
// format; a plain effect unit passes every block through.
//
// The DSP effect units that derive from this class own an effect path (made by
// AllocateEffectPath, marked ready by EffectPathReady once their set-up is
// complete). Their blocks then go through the common processing: a dry copy folded
// to stereo and limited at unity gain, a wet copy run through the unit's effect
// (ProcessWet) and limited at double gain, one of the two chosen by the on/off state,
// and a fade of 2 ms out and 2 ms in when that state changes. A unit whose set-up
// failed has no ready path and passes audio through.
//
// Locking: the enable state is serialised by the effect base's kernel mutex
// (PASSIVE_LEVEL). The effect path is covered by the in-stack queued spin lock
// m_SpinLock: the copy, effect, limiters, fades and copy-back of Process, the
// on/off copy of ApplyPendingEnable, the format and the limiter resets, and the
// requested on/off written by the enable setters. The deriving classes make every
// change of their effect's parameters under the same lock (LockPath/UnlockPath).
#pragma once

#include "ProcessingUnits.h"
#include "USBEffectPath.h"
#include "USBUnitControls.h"

// An acquisition of the effect path's lock: the queued-lock handle and whether the
// caller was at DISPATCH_LEVEL already.
typedef struct _EFFECT_PATH_LOCK {
  KLOCK_QUEUE_HANDLE Handle;
  BOOLEAN AtDpcLevel;
} EFFECT_PATH_LOCK, *PEFFECT_PATH_LOCK;

class CUSBEffectUnit : public CEffectUnit, public IStreamControl {
 public:
  static constexpr ULONG kPathChannels = CEffectPath::kChannels;
  static constexpr ULONG kPathFrames = CEffectPath::kFrames;

  DECLARE_STD_UNKNOWN();
  CUSBEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBEffectUnit() override;
  using CEffectUnit::Init;

  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);

  // IEffectControl slots 4 and 5.
  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) GetEffectEnable(PUCHAR Enable) override;
  // IAudioUnit: the stored state to the device again; the device's state taken.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

  // IStreamControl. SetFormat keeps the record and, with a path, formats the effect
  // and both limiters; Flush and Reset return the limiters to silence; Process runs
  // the path on PCM blocks of at most 8 channels (DISPATCH_LEVEL), and passes
  // everything else through.
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // Change flag Index (0 or 1): TRUE once, when it was set since the last call.
  BOOLEAN ConsumeChangeFlag(ULONG Index);

  // Under the path lock: when the pending flag (change flag 1) is set, clears it and
  // makes the requested on/off the effective one.
  void ApplyPendingEnable();

  // What the path reads, for tests and the topology's diagnostics.
  BOOLEAN HasEffectPath() const { return m_PathReady ? TRUE : FALSE; }
  LONG EffectiveEnable() const { return m_EffectiveEnable; }
  LONG FadeState() const { return m_Path.FadeState(); }
  const WAVEFORMATEXTENSIBLE& FloatFormat() const { return m_FloatFormat; }

 protected:
  PUSBSWITCHCONTROL QuerySwitch(NTSTATUS* Status);
  void MarkChanged();
  void SaveEnable();
  // The requested on/off, written under the path lock (PASSIVE_LEVEL callers).
  void StoreRequestedEnable(UCHAR Enable);

  // The dry and wet sets and both limiters (gain 1.0 and 2.0, ceiling 1.0), from
  // non-paged pool with Tag. FALSE on the first failure; FreeEffectPath (also run by
  // the destructor) frees what was made.
  BOOLEAN AllocateEffectPath(ULONG Tag);
  void FreeEffectPath();
  // The deriving class's set-up is complete: Process runs the path from now on.
  // The effective on/off starts as the requested one.
  void EffectPathReady();

  // The unit's effect on the wet set, in place, under the path lock at
  // DISPATCH_LEVEL. None by default: the wet path is then the double-gain limiter.
  virtual void ProcessWet(float* const* Wet, ULONG Channels, ULONG Frames);
  // Which set leaves a block, by channel count and state.
  virtual EFFECT_OUTPUT_RULE OutputRule() const { return EffectOutputByUnit; }
  // The effect's own format at stream start (tag 3, the stream's channels, rate and
  // bits), under the path lock. None by default.
  virtual void FormatEffect(const WAVEFORMATEX* Format);

  // The path lock, from any IRQL up to DISPATCH_LEVEL.
  void LockPath(PEFFECT_PATH_LOCK Lock);
  void UnlockPath(PEFFECT_PATH_LOCK Lock);

  PVOID m_DeviceContext;           // the settings store's device object
  PAUDIOUNIT m_UsbUnit;            // not referenced: the USB unit object outlives it
  ULONG m_Control;                 // control selector of the switch
  volatile LONG m_ChangeFlags[2];  // 0: switch request (Process), 1: pending (ApplyPendingEnable)
  KSPIN_LOCK m_SpinLock;           // the effect path's queued spin lock
  ULONG m_Initialised;             // 1 once InitFromFeatureUnit ran
  WAVEFORMATEXTENSIBLE m_Format;

 private:
  static void RunWet(PVOID Context, float* const* Wet, ULONG Channels, ULONG Frames);
  void ResetLimiters();

  CEffectPath m_Path;
  BOOLEAN m_PathReady;
  LONG m_EffectiveEnable;
  WAVEFORMATEXTENSIBLE m_FloatFormat;  // the limiters' form of the stream format
};
