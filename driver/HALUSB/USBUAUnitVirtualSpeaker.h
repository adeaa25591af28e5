// CVirtualSpeakerUnit: the user's virtual speaker layout behind the Alder output
// terminal, a value-array unit (kind 20) of 17 values that also processes the
// playback stream.
//
//   value 0           the on/off switch;
//   values 1 + 2s     distance of panner speaker s (0..7: FL, FR, BL, BR, FC, SL, SR, LFE)
//   values 2 + 2s     its angle in degrees
// Defaults: distance 30 everywhere, angles -30, 30, -150, 150, 0, -100, 100, 15; the
// effect off. Every value takes the whole 32-bit range (0x7FFFFFFF / -2^31, step 1):
// angles wrap into [-180, 180] with one remainder operation whatever their size.
// Settings: "Unit%02d_" + index, 4 bytes each, read at set-up and written by
// SetValues.
//
// Processing (IStreamControl): the common block processing (USBEffectPath.h) with
// the speaker panner, the binaural renderer and a gain of 1.5848 on the wet path,
// then the double-gain limiter; every channel count, stereo included, takes the wet
// set when on and the dry set when off; a change of the switch fades over 2 ms + 2 ms.
// A unit whose set-up failed passes audio through untouched, and its SetFormat
// succeeds (the stream start goes on to the next stream control).
//
// Locking: Process runs at DISPATCH_LEVEL under the unit's in-stack queued spin lock,
// which every push of positions to the panner and the format set-up also take.
// SetValues copies the values in under that lock, releases it, writes the settings
// (PASSIVE_LEVEL), and takes it again to push; a kernel mutex keeps SetValues calls
// from interleaving.
//
// Objects and buffers carry the Alder family's pool tag.
#pragma once

#include "HrtfRenderer.h"
#include "KernelMutex.h"
#include "USBEffectPath.h"
#include "USBUAUnitValueArray.h"
#include "VirtualSpeakerPanner.h"

// {10FB641C-4F95-4AFF-BC19-74FCAD262392}
DEFINE_GUID(EFFECT_ID_VIRTUAL_SPEAKER, 0x10FB641C, 0x4F95, 0x4AFF, 0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92);

class CVirtualSpeakerUnit : public CUSBValueArrayUnit, public IStreamControl {
 public:
  static constexpr ULONG kValueCount = 17;
  static constexpr ULONG kSpeakers = 8;
  static constexpr LONG kDefaultDistance = 30;
  // The wet path's gain after the renderer.
  static constexpr float kWetGain = 1.5848f;

  DECLARE_STD_UNKNOWN();
  CVirtualSpeakerUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag);
  ~CVirtualSpeakerUnit() override;
  using CUSBValueArrayUnit::Init;

  // Sets, panner, renderer and limiters, the default positions pushed, then the saved
  // values read over them. A failed allocation leaves a pass-through unit and is
  // returned as STATUS_INSUFFICIENT_RESOURCES.
  NTSTATUS Init(PAUDIOUNIT UsbUnit, PVOID DeviceContext);

  // IValueArrayControl slots 5 to 7.
  STDMETHODIMP_(NTSTATUS) GetValues(ULONG First, ULONG Count, PLONG Values) override;
  STDMETHODIMP_(NTSTATUS) SetValues(ULONG First, ULONG Count, const LONG* Values) override;
  STDMETHODIMP_(NTSTATUS) GetValueInfo(ULONG Index, PULONG Maximum, PULONG Minimum, PULONG Step) override;

  // IStreamControl.
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // Every distance the default, every angle its speaker's default, then pushed.
  void FillDefaultPositions();
  // Takes the path lock: each speaker whose distance or angle differs from the
  // applied copy goes to the panner; value 0 becomes the effective on/off, and a
  // change of it raises the switch request; the applied copy takes every value.
  BOOLEAN PushPositions();

  // What tests and diagnostics read.
  const CVirtualSpeakerPanner* Panner() const { return m_Panner; }
  const CHrtfVirtualizer* Renderer() const { return m_Renderer; }
  BOOLEAN HasEffectPath() const { return m_Panner && m_Renderer && m_Path.Allocated() ? TRUE : FALSE; }
  LONG EffectiveEnable() const { return m_EffectiveEnable; }
  LONG FadeState() const { return m_Path.FadeState(); }
  BOOLEAN Started() const { return m_Started ? TRUE : FALSE; }
  static LONG DefaultAngle(ULONG Speaker);

 private:
  static void RunWet(PVOID Context, float* const* Wet, ULONG Channels, ULONG Frames);
  void PushPositionsLocked();
  void LockPath(KLOCK_QUEUE_HANDLE* Handle, PBOOLEAN AtDpc);
  void UnlockPath(KLOCK_QUEUE_HANDLE* Handle, BOOLEAN AtDpc);
  void SaveValues(ULONG First, ULONG Count, const LONG* Values);
  void DestroyEffect();

  ULONG m_Tag;
  PVOID m_DeviceContext;
  LONG m_Values[kValueCount];
  LONG m_Applied[kValueCount];
  volatile LONG m_EffectiveEnable;
  volatile LONG m_SwitchRequest;
  LONG m_Started;
  WAVEFORMATEXTENSIBLE m_Format;
  KSPIN_LOCK m_SpinLock;
  CKernelMutex m_ValueMutex;
  CEffectPath m_Path;
  CVirtualSpeakerPanner* m_Panner;
  CHrtfVirtualizer* m_Renderer;
};
