/*
 * Holds the switch and the speaker positions of a virtual speaker effect, saves them, and runs the
 * effect on audio buffers in place. Control calls change m_Values under a mutex, then push them to
 * the panner and the switch state under the spin lock that block processing also takes. Init
 * builds the effect objects and loads the saved values; SetFormat prepares them for a stream, and
 * Process then feeds the audio through in pieces. When the effect could not be built, the values
 * still work and audio passes unchanged.
 */
#include "USBUAUnitVirtualSpeaker.h"

#include <new>

#include "DspKit.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"

namespace {

// Default angles of the panner's speakers 0..7 (FL, FR, BL, BR, FC, SL, SR, LFE).
constexpr LONG kSpeakerDefaultAngles[CVirtualSpeakerUnit::kSpeakers] = {-30, 30, -150, 150, 0, -100, 100, 15};

constexpr ULONG kSpeakerValueMaximum = 0x7FFFFFFF;
constexpr ULONG kSpeakerValueMinimum = 0x80000000;  // -2^31
constexpr ULONG kSpeakerValueStep = 1;

// The sample type of a format: wFormatTag, or the first 16 bits of the sub-format
// of an extensible record.
USHORT SampleTypeOfFormat(const WAVEFORMATEXTENSIBLE* Format) {
  // An extensible record with a SubFormat.Data1 of 0x00000001 gives 1, WAVE_FORMAT_PCM, just as a
  // plain PCM record does.
  if (Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    return static_cast<USHORT>(Format->SubFormat.Data1 & 0xFFFF);
  }
  return Format->Format.wFormatTag;
}

}  // namespace

LONG CVirtualSpeakerUnit::DefaultAngle(ULONG Speaker) { return Speaker < kSpeakers ? kSpeakerDefaultAngles[Speaker] : 0; }

// Allocates nothing: the effect pointers start null, so destruction is valid even if Init never
// ran. The USB unit, passed as null here, is set by Init.
CVirtualSpeakerUnit::CVirtualSpeakerUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag)
    : CUSBValueArrayUnit(UnknownOuter, UnitId, nullptr),
      m_Tag(Tag),
      m_DeviceContext(nullptr),
      m_Values{},
      m_Applied{},
      m_EffectiveEnable(0),
      m_SwitchRequest(0),
      m_Started(0),
      m_Format{},
      m_Panner(nullptr),
      m_Renderer(nullptr) {
  KeInitializeSpinLock(&m_SpinLock);
}

CVirtualSpeakerUnit::~CVirtualSpeakerUnit() { DestroyEffect(); }

// The objects were built by placement new in pool memory, so each destructor is called by hand and
// the memory freed with the tag it was allocated with. Clearing the pointers lets the destructor
// call this again after Init has already cleaned up.
void CVirtualSpeakerUnit::DestroyEffect() {
  m_Path.Free();
  if (m_Panner) {
    m_Panner->~CVirtualSpeakerPanner();
    ExFreePoolWithTag(m_Panner, m_Tag);
    m_Panner = nullptr;
  }
  if (m_Renderer) {
    m_Renderer->DestroyRenderer();
    m_Renderer->~CHrtfVirtualizer();
    ExFreePoolWithTag(m_Renderer, m_Tag);
    m_Renderer = nullptr;
  }
}

// The base class answers first, and only IStreamControl is added here. The cast matters: the
// interface pointer must address that base's part of the object, and the reference taken belongs
// to the caller.
NTSTATUS CVirtualSpeakerUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBValueArrayUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSTREAMCONTROL>(this));
  static_cast<PSTREAMCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CVirtualSpeakerUnit::Init(PAUDIOUNIT UsbUnit, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = UsbUnit;
  m_ValueCount = kValueCount;
  m_DeviceContext = DeviceContext;
  m_ArrayId = EFFECT_ID_VIRTUAL_SPEAKER;

  // Remembers a failed effect setup while the rest of Init goes on, so the values are loaded
  // either way and the failure is still returned at the end.
  NTSTATUS made = STATUS_SUCCESS;
  BOOLEAN ok = m_Path.Allocate(m_Tag);
  if (ok) {
    void* panner = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CVirtualSpeakerPanner), m_Tag);
    m_Panner = panner ? new (panner) CVirtualSpeakerPanner() : nullptr;
    void* renderer = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CHrtfVirtualizer), m_Tag);
    m_Renderer = renderer ? new (renderer) CHrtfVirtualizer() : nullptr;
    ok = m_Panner && m_Renderer && m_Panner->AllocateBuffers() && m_Renderer->CreateRenderer() ? TRUE : FALSE;
  }
  if (!ok) {
    // Without every piece the unit keeps its values and passes audio through.
    USB_TRACE("CVirtualSpeakerUnit::Init unit %u: no effect path, audio passes through", m_UnitId);
    DestroyEffect();
    made = STATUS_INSUFFICIENT_RESOURCES;
  }

  // Defaults go in before the settings are read, so a value that was never saved keeps its
  // default. Value 0, the switch, keeps the 0 from the constructor.
  FillDefaultPositions();
  WCHAR prefix[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(prefix, m_UnitId))) {
    for (ULONG i = 0; i < kValueCount; ++i) {
      // Reads into a local, so a failed read cannot disturb the default already in the array.
      LONG value = m_Values[i];
      if (NT_SUCCESS(AccessSettingsValueIndexed(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &value,
                                                sizeof(value), prefix, i))) {
        m_Values[i] = value;
      }
    }
  }
  // The saved layout is in force from the first block.
  PushPositions();
  const NTSTATUS status = CValueArrayUnit::Init(0);
  USB_TRACE("CVirtualSpeakerUnit::Init unit %u on %d status %x", m_UnitId, m_Values[0], NT_SUCCESS(made) ? status : made);
  return NT_SUCCESS(made) ? status : made;
}

// Value 0 is the switch; speaker s has its distance at 1 + 2s and its angle at 2 + 2s. Speaker 4,
// the front centre, therefore uses values 9 and 10, with a default angle of 0.
void CVirtualSpeakerUnit::FillDefaultPositions() {
  for (ULONG s = 0; s < kSpeakers; ++s) {
    m_Values[1 + 2 * s] = kDefaultDistance;
    m_Values[2 + 2 * s] = kSpeakerDefaultAngles[s];
  }
  PushPositions();
}

// Works at DISPATCH_LEVEL and below. AtDpc records which acquire was used and must reach
// UnlockPath with the same handle, since the two release routines differ in whether they restore
// the IRQL. The lock is not recursive, which is why code already holding it calls
// PushPositionsLocked.
void CVirtualSpeakerUnit::LockPath(KLOCK_QUEUE_HANDLE* Handle, PBOOLEAN AtDpc) {
  *AtDpc = KeGetCurrentIrql() == DISPATCH_LEVEL ? TRUE : FALSE;
  if (*AtDpc) {
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&m_SpinLock, Handle);
  } else {
    KeAcquireInStackQueuedSpinLock(&m_SpinLock, Handle);
  }
}

void CVirtualSpeakerUnit::UnlockPath(KLOCK_QUEUE_HANDLE* Handle, BOOLEAN AtDpc) {
  if (AtDpc) {
    KeReleaseInStackQueuedSpinLockFromDpcLevel(Handle);
  } else {
    KeReleaseInStackQueuedSpinLock(Handle);
  }
}

BOOLEAN CVirtualSpeakerUnit::PushPositions() {
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  LockPath(&handle, &atDpc);
  PushPositionsLocked();
  UnlockPath(&handle, atDpc);
  return TRUE;
}

// The caller holds the spin lock. m_Applied is what was last pushed, so the panner is called only
// for speakers whose distance or angle has changed.
void CVirtualSpeakerUnit::PushPositionsLocked() {
  if (m_Panner) {
    for (ULONG s = 0; s < kSpeakers; ++s) {
      const ULONG d = 1 + 2 * s;
      const ULONG a = 2 + 2 * s;
      if (m_Values[d] != m_Applied[d] || m_Values[a] != m_Applied[a]) {
        m_Panner->SetSpeaker(s, static_cast<float>(m_Values[d]), static_cast<float>(m_Values[a]));
      }
    }
  }
  // The exchange returns the previous state: going from 0 to 1 it returns 0, which differs, and a
  // switch request is raised for Process to take. Several changes before the next block leave a
  // single request, and Process then fades towards the latest state.
  if (InterlockedExchange(&m_EffectiveEnable, m_Values[0]) != m_Values[0]) {
    InterlockedCompareExchange(&m_SwitchRequest, 1, 0);
  }
  for (ULONG i = 0; i < kValueCount; ++i) {
    m_Applied[i] = m_Values[i];
  }
}

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::GetValues(ULONG First, ULONG Count, PLONG Values) {
  PAGED_CODE();
  if (!InRange(First, Count) || (Count > 0 && !Values)) {
    return STATUS_INVALID_PARAMETER;
  }
  // SetValues holds the same mutex from its first store to its last push, so a reader never gets a
  // partly written set.
  m_ValueMutex.Lock();
  for (ULONG i = 0; i < Count; ++i) {
    Values[i] = m_Values[First + i];
  }
  m_ValueMutex.Unlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::SetValues(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  if (!InRange(First, Count) || (Count > 0 && !Values)) {
    return STATUS_INVALID_PARAMETER;
  }
  // The caller's buffer may be pageable and must not be touched once the spin lock has raised the
  // IRQL, so it is copied first. The range check limits Count to the kValueCount entries that Init
  // set, so the copy fits.
  LONG given[kValueCount];
  for (ULONG i = 0; i < Count; ++i) {
    given[i] = Values[i];
  }
  m_ValueMutex.Lock();
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  // SetFormat pushes m_Values under this lock without taking the mutex, so the stores need the
  // lock to keep it from seeing half an update.
  LockPath(&handle, &atDpc);
  for (ULONG i = 0; i < Count; ++i) {
    m_Values[First + i] = given[i];
  }
  UnlockPath(&handle, atDpc);
  // The settings store is pageable: written with the lock released.
  SaveValues(First, Count, given);
  PushPositions();
  m_ValueMutex.Unlock();
  return STATUS_SUCCESS;
}

// Each value is stored under its absolute index: First 9 with Count 2 writes entries 9 and 10.
// Failures are ignored, and the values still take effect for the running unit.
void CVirtualSpeakerUnit::SaveValues(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  WCHAR prefix[USB_SETTINGS_NAME_CHARS];
  if (!NT_SUCCESS(USBFormatUnitValueName(prefix, m_UnitId))) {
    return;
  }
  for (ULONG i = 0; i < Count; ++i) {
    LONG value = Values[i];
    AccessSettingsValueIndexed(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_WRITE, &value, sizeof(value),
                               prefix, First + i);
  }
}

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::GetValueInfo(ULONG Index, PULONG Maximum, PULONG Minimum, PULONG Step) {
  PAGED_CODE();
  if (Index >= kValueCount || !Maximum || !Minimum || !Step) {
    return STATUS_INVALID_PARAMETER;
  }
  *Maximum = kSpeakerValueMaximum;
  *Minimum = kSpeakerValueMinimum;
  *Step = kSpeakerValueStep;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
  if (!Format) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!HasEffectPath()) {
    // A unit without its effect passes audio through; the stream's start goes on
    // to the next stream control.
    return STATUS_SUCCESS;
  }
  const WAVEFORMATEXTENSIBLE floatForm = CEffectPath::FloatFormOf(*Format);
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  LockPath(&handle, &atDpc);
  // The stream's own format is kept, while the path gets the float form. Format, sample rate and
  // flush change under one lock, so Process cannot run a block between them.
  m_Format = *Format;
  m_Path.SetFormat(floatForm);
  m_Renderer->SetSampleRate(static_cast<int>(Format->Format.nSamplesPerSec));
  m_Renderer->Flush();
  PushPositionsLocked();
  m_Started = 1;
  UnlockPath(&handle, atDpc);
  return STATUS_SUCCESS;
}

// Unlike Reset, this also clears m_Started; the format and the positions stay as they are.
STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::Flush() {
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  LockPath(&handle, &atDpc);
  m_Started = 0;
  m_Path.ResetLimiters();
  UnlockPath(&handle, atDpc);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::Reset() {
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  LockPath(&handle, &atDpc);
  m_Path.ResetLimiters();
  UnlockPath(&handle, atDpc);
  return STATUS_SUCCESS;
}

// Process hands this to RunBlock with the unit as Context and the spin lock held, so it must
// neither take the lock again nor touch pageable memory. For a stereo stream, buffers 2 to 7 are
// cleared, all eight are processed, and only 0 and 1 get the wet gain.
void CVirtualSpeakerUnit::RunWet(PVOID Context, float* const* Wet, ULONG Channels, ULONG Frames) {
  auto* unit = static_cast<CVirtualSpeakerUnit*>(Context);
  // The panner and the renderer read all eight buffers: those the stream does not
  // carry are silence, not what an earlier stream of more channels left.
  for (ULONG ch = Channels; ch < kSpeakers; ++ch) {
    DspVectorZero(Wet[ch], static_cast<int>(Frames));
  }
  unit->m_Panner->Process(Wet, Wet, Frames);
  unit->m_Renderer->Process(Wet, Frames);
  for (ULONG ch = 0; ch < Channels; ++ch) {
    DspVectorMultiplyConstantInPlace(kWetGain, Wet[ch], static_cast<int>(Frames));
  }
}

// Buffers is an array of float pointers, one per channel, and the result replaces the input.
// Whatever the effect cannot handle is left unchanged and reported as success.
STDMETHODIMP_(NTSTATUS) CVirtualSpeakerUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  // A change of the switch starts a fade from the state now in force.
  const BOOLEAN switchRequest = InterlockedExchange(&m_SwitchRequest, 0) != 0 ? TRUE : FALSE;
  if (switchRequest) {
    m_Path.SetFadeState(m_EffectiveEnable ? EffectFadeOn : EffectFadeOff);
  }
  if (!HasEffectPath() || !Format || !Buffers || SampleTypeOfFormat(Format) != WAVE_FORMAT_PCM) {
    return STATUS_SUCCESS;
  }
  const ULONG channels = Format->Format.nChannels;
  // This also bounds the at array, which has room for kChannels pointers.
  if (channels == 0 || channels > CEffectPath::kChannels) {
    return STATUS_SUCCESS;
  }
  auto* const* in = static_cast<float* const*>(Buffers);
  float* at[CEffectPath::kChannels];
  // All pointers are checked before any sample changes, so one missing channel leaves the whole
  // buffer untouched. The copies in at can advance without altering the caller's array.
  for (ULONG ch = 0; ch < channels; ++ch) {
    if (!in[ch]) {
      return STATUS_SUCCESS;
    }
    at[ch] = in[ch];
  }
  KLOCK_QUEUE_HANDLE handle;
  BOOLEAN atDpc;
  LockPath(&handle, &atDpc);
  // Read once under the lock, so every piece of this buffer uses the same switch state.
  const BOOLEAN on = m_EffectiveEnable != 0 ? TRUE : FALSE;
  for (ULONG done = 0; done < Frames;) {
    // RunBlock gets at most kFrames at a time; if that were 512, a buffer of 1200 frames would go
    // through as 512, 512 and 176.
    const ULONG n = Frames - done < CEffectPath::kFrames ? Frames - done : CEffectPath::kFrames;
    m_Path.RunBlock(*Format, at, n, on, switchRequest, EffectOutputByState, RunWet, this);
    for (ULONG ch = 0; ch < channels; ++ch) {
      at[ch] += n;
    }
    done += n;
  }
  UnlockPath(&handle, atDpc);
  return STATUS_SUCCESS;
}
