#include "USBUAUnitEffect.h"

#include <ksmedia.h>
#include <new>

#include "ChannelConvert.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"
#include "USBUnitControls.h"

CUSBEffectUnit::CUSBEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CEffectUnit(UnknownOuter, UnitId),
      m_DeviceContext(nullptr),
      m_UsbUnit(nullptr),
      m_Control(0),
      m_ChangeFlags{0, 0},
      m_Initialised(0),
      m_Format{},
      m_PathTag(0),
      m_PathReady(FALSE),
      m_DryBlock(nullptr),
      m_WetBlock(nullptr),
      m_DrySet{},
      m_WetSet{},
      m_WetLimiter(nullptr),
      m_DryLimiter(nullptr),
      m_EffectiveEnable(0),
      m_FadeState(EffectFadeIdle),
      m_FloatFormat{} {
  KeInitializeSpinLock(&m_SpinLock);
}

CUSBEffectUnit::~CUSBEffectUnit() { FreeEffectPath(); }

NTSTATUS CUSBEffectUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CEffectUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSTREAMCONTROL>(this));
  static_cast<PSTREAMCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

PUSBSWITCHCONTROL CUSBEffectUnit::QuerySwitch(NTSTATUS* Status) {
  PAGED_CODE();
  PVOID control = nullptr;
  *Status = m_UsbUnit ? m_UsbUnit->QueryInterface(IID_IUSBSwitchControl, &control) : STATUS_INVALID_PARAMETER;
  return NT_SUCCESS(*Status) ? static_cast<PUSBSWITCHCONTROL>(control) : nullptr;
}

void CUSBEffectUnit::MarkChanged() {
  InterlockedCompareExchange(&m_ChangeFlags[0], 1, 0);
  InterlockedCompareExchange(&m_ChangeFlags[1], 1, 0);
}

BOOLEAN CUSBEffectUnit::ConsumeChangeFlag(ULONG Index) {
  if (Index > 1) {
    return FALSE;
  }
  return InterlockedCompareExchange(&m_ChangeFlags[Index], 0, 1) == 1 ? TRUE : FALSE;
}

void CUSBEffectUnit::SaveEnable() {
  PAGED_CODE();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_WRITE, &m_Enable, sizeof(m_Enable),
                        name);
  }
}

NTSTATUS CUSBEffectUnit::InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = FeatureUnit;
  m_Control = Control;
  NTSTATUS status;
  PUSBSWITCHCONTROL control = QuerySwitch(&status);
  if (!control) {
    return status;
  }
  m_ChangeFlags[0] = 0;
  m_ChangeFlags[1] = 0;
  m_DeviceContext = DeviceContext;
  m_Initialised = 1;
  UCHAR enable = 0;
  control->GetSwitchValue(m_Control, 0, &enable);
  control->Release();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &enable, sizeof(enable), name);
  }
  m_Enable = enable;
  status = CEffectUnit::Init(0);
  USB_TRACE("CUSBEffectUnit::InitFromFeatureUnit unit %u control 0x%02X enable %u status %x", m_UnitId, Control, enable,
            status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::SetEffectEnable(UCHAR Enable) {
  PAGED_CODE();
  m_ParamLock.Lock();
  NTSTATUS status;
  PUSBSWITCHCONTROL control = QuerySwitch(&status);
  if (control) {
    status = control->SetSwitchValue(m_Control, 0, Enable);
    control->Release();
    // The requested state is in place before the flags are raised: a block that
    // sees the flags copies the new state, never the one it replaces.
    if (NT_SUCCESS(status)) {
      StoreRequestedEnable(Enable);
    }
    MarkChanged();
    if (NT_SUCCESS(status)) {
      SaveEnable();
    }
  }
  m_ParamLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::GetEffectEnable(PUCHAR Enable) {
  PAGED_CODE();
  if (!Enable) {
    return STATUS_INVALID_PARAMETER;
  }
  m_ParamLock.Lock();
  *Enable = m_Enable;
  m_ParamLock.Unlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  return SetEffectEnable(m_Enable);
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  m_ParamLock.Lock();
  NTSTATUS status;
  PUSBSWITCHCONTROL control = QuerySwitch(&status);
  if (control) {
    UCHAR enable = 0;
    status = control->GetSwitchValue(m_Control, 0, &enable);
    control->Release();
    if (NT_SUCCESS(status)) {
      StoreRequestedEnable(enable);
      MarkChanged();
      SaveEnable();
    }
  }
  m_ParamLock.Unlock();
  return status;
}

void CUSBEffectUnit::LockPath(PEFFECT_PATH_LOCK Lock) {
  Lock->AtDpcLevel = KeGetCurrentIrql() == DISPATCH_LEVEL ? TRUE : FALSE;
  if (Lock->AtDpcLevel) {
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&m_SpinLock, &Lock->Handle);
  } else {
    KeAcquireInStackQueuedSpinLock(&m_SpinLock, &Lock->Handle);
  }
}

void CUSBEffectUnit::UnlockPath(PEFFECT_PATH_LOCK Lock) {
  if (Lock->AtDpcLevel) {
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&Lock->Handle);
  } else {
    KeReleaseInStackQueuedSpinLock(&Lock->Handle);
  }
}

void CUSBEffectUnit::StoreRequestedEnable(UCHAR Enable) {
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  m_Enable = Enable;
  UnlockPath(&lock);
}

namespace {

CDspGainLimiter* CreateLimiter(ULONG Tag, float Gain) {
  void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CDspGainLimiter), Tag);
  if (!block) {
    return nullptr;
  }
  auto* limiter = new (block) CDspGainLimiter();
  if (limiter->Allocate()) {
    limiter->SetEnable(0);
    limiter->SetGain(Gain);
    limiter->SetCeiling(1.0f);
  }
  return limiter;
}

void DestroyLimiter(CDspGainLimiter*& Limiter, ULONG Tag) {
  if (Limiter) {
    Limiter->FreeBuffers();
    Limiter->~CDspGainLimiter();
    ExFreePoolWithTag(Limiter, Tag);
    Limiter = nullptr;
  }
}

// The sample type of a format: wFormatTag, or the first 16 bits of the sub-format
// of an extensible record.
USHORT SampleTypeOf(const WAVEFORMATEXTENSIBLE* Format) {
  if (Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    return static_cast<USHORT>(Format->SubFormat.Data1 & 0xFFFF);
  }
  return Format->Format.wFormatTag;
}

}  // namespace

BOOLEAN CUSBEffectUnit::AllocateEffectPath(ULONG Tag) {
  FreeEffectPath();
  m_PathTag = Tag;
  const SIZE_T bytes = sizeof(float) * kPathChannels * kPathFrames;
  m_DryBlock = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag));
  m_WetBlock = m_DryBlock ? static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag)) : nullptr;
  if (!m_DryBlock || !m_WetBlock) {
    return FALSE;
  }
  RtlZeroMemory(m_DryBlock, bytes);
  RtlZeroMemory(m_WetBlock, bytes);
  for (ULONG ch = 0; ch < kPathChannels; ++ch) {
    m_DrySet[ch] = m_DryBlock + ch * kPathFrames;
    m_WetSet[ch] = m_WetBlock + ch * kPathFrames;
  }
  m_WetLimiter = CreateLimiter(Tag, 2.0f);
  if (!m_WetLimiter || !m_WetLimiter->Allocated()) {
    return FALSE;
  }
  m_DryLimiter = CreateLimiter(Tag, 1.0f);
  return m_DryLimiter && m_DryLimiter->Allocated() ? TRUE : FALSE;
}

void CUSBEffectUnit::FreeEffectPath() {
  m_PathReady = FALSE;
  DestroyLimiter(m_WetLimiter, m_PathTag);
  DestroyLimiter(m_DryLimiter, m_PathTag);
  float** blocks[] = {&m_DryBlock, &m_WetBlock};
  for (float** block : blocks) {
    if (*block) {
      ExFreePoolWithTag(*block, m_PathTag);
      *block = nullptr;
    }
  }
  for (ULONG ch = 0; ch < kPathChannels; ++ch) {
    m_DrySet[ch] = nullptr;
    m_WetSet[ch] = nullptr;
  }
}

void CUSBEffectUnit::EffectPathReady() {
  // The effect starts as the unit was left (the device's state or the saved one):
  // a unit switched on is heard on from its first block, without waiting for a
  // change of state.
  m_EffectiveEnable = m_Enable ? 1 : 0;
  m_FadeState = EffectFadeIdle;
  m_PathReady = TRUE;
}

void CUSBEffectUnit::ProcessWet(float* const*, ULONG, ULONG) {}

void CUSBEffectUnit::FormatEffect(const WAVEFORMATEX*) {}

void CUSBEffectUnit::ResetLimiters() {
  if (!m_PathReady) {
    return;
  }
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  m_WetLimiter->Reset();
  m_DryLimiter->Reset();
  UnlockPath(&lock);
}

void CUSBEffectUnit::ApplyPendingEnable() {
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  if (InterlockedCompareExchange(&m_ChangeFlags[1], 0, 1) == 1) {
    m_EffectiveEnable = m_Enable ? 1 : 0;
  }
  UnlockPath(&lock);
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
  if (!Format) {
    return STATUS_SUCCESS;
  }
  // The limiters work on floats: the same record with 32-bit float samples.
  WAVEFORMATEXTENSIBLE floatForm = *Format;
  WAVEFORMATEX& f = floatForm.Format;
  f.nBlockAlign = static_cast<WORD>(4 * f.nChannels);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if ((floatForm.SubFormat.Data1 & 0xFFFF) != WAVE_FORMAT_IEEE_FLOAT) {
      f.wBitsPerSample = 32;
      floatForm.Samples.wValidBitsPerSample = 32;
      floatForm.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }
  } else if (f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.wBitsPerSample = 32;
  }
  // The effect's own record: float, the stream's channels, rate and sample size.
  WAVEFORMATEX effect = {};
  effect.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  effect.nChannels = Format->Format.nChannels;
  effect.nSamplesPerSec = Format->Format.nSamplesPerSec;
  effect.wBitsPerSample = Format->Format.wBitsPerSample;
  effect.nBlockAlign = static_cast<WORD>(effect.wBitsPerSample * effect.nChannels / 8);
  effect.nAvgBytesPerSec = effect.nSamplesPerSec * effect.nBlockAlign;

  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  m_Format = *Format;
  m_FloatFormat = floatForm;
  if (m_PathReady) {
    FormatEffect(&effect);
    m_WetLimiter->SetFormat(&m_FloatFormat);
    m_DryLimiter->SetFormat(&m_FloatFormat);
  }
  UnlockPath(&lock);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Flush() {
  ResetLimiters();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Reset() {
  ResetLimiters();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  // A switch request starts a fade; the pending flag hands the requested state over.
  const BOOLEAN switchRequest = InterlockedExchange(&m_ChangeFlags[0], 0) != 0 ? TRUE : FALSE;
  if (switchRequest) {
    if (m_PathReady) {
      ApplyPendingEnable();
    }
    m_FadeState = m_EffectiveEnable ? EffectFadeOn : EffectFadeOff;
  }
  if (!m_PathReady || !Format || !Buffers || SampleTypeOf(Format) != WAVE_FORMAT_PCM) {
    return STATUS_SUCCESS;
  }
  const ULONG channels = Format->Format.nChannels;
  if (channels == 0 || channels > kPathChannels) {
    return STATUS_SUCCESS;
  }
  auto* const* in = static_cast<float* const*>(Buffers);
  float* at[kPathChannels];
  for (ULONG ch = 0; ch < channels; ++ch) {
    if (!in[ch]) {
      return STATUS_SUCCESS;
    }
    at[ch] = in[ch];
  }
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  // The stream engine passes at most kPathFrames; a longer block is cut to the sets'
  // size, each piece processed as a block of its own.
  for (ULONG done = 0; done < Frames;) {
    const ULONG n = Frames - done < kPathFrames ? Frames - done : kPathFrames;
    ProcessChunk(Format, at, n, switchRequest);
    for (ULONG ch = 0; ch < channels; ++ch) {
      at[ch] += n;
    }
    done += n;
  }
  UnlockPath(&lock);
  return STATUS_SUCCESS;
}

void CUSBEffectUnit::ProcessChunk(const WAVEFORMATEXTENSIBLE* Format, float* const* Channels, ULONG Frames,
                                  BOOLEAN SwitchRequest) {
  const ULONG channels = Format->Format.nChannels;
  const SIZE_T bytes = sizeof(float) * Frames;
  for (ULONG ch = 0; ch < channels; ++ch) {
    RtlCopyMemory(m_DrySet[ch], Channels[ch], bytes);
    RtlCopyMemory(m_WetSet[ch], Channels[ch], bytes);
  }
  const int frames = static_cast<int>(Frames);
  ChannelConvert(m_DrySet, channels, 2, Frames, true);
  m_DryLimiter->Process(m_DrySet, frames);
  ProcessWet(m_WetSet, channels, Frames);
  m_WetLimiter->Process(m_WetSet, frames);

  // Stereo streams have no output set to choose: they leave as they came. The
  // multichannel formats keep the wet set during the block that switches off, so
  // that it can fade out; the other counts switch at once.
  if (channels == 2) {
    m_FadeState = EffectFadeIdle;
    return;
  }
  float* const* out = m_DrySet;
  if (channels >= 6) {
    out = m_EffectiveEnable || SwitchRequest ? m_WetSet : m_DrySet;
  } else {
    out = m_EffectiveEnable ? m_WetSet : m_DrySet;
  }

  // 2 ms out, 2 ms in, on the front pair; a block shorter than that ends the fade.
  const ULONG n = 2 * (Format->Format.nSamplesPerSec / 1000);
  if (m_FadeState != EffectFadeIdle && n >= 2) {
    const float span = static_cast<float>(n - 1);
    for (ULONG ch = 0; ch < 2; ++ch) {
      float* o = out[ch];
      const float* dry = m_DrySet[ch];
      if (m_FadeState == EffectFadeOn) {
        for (ULONG i = 0; i < Frames && i < n; ++i) o[i] = dry[i] * (1.0f - static_cast<float>(i) / span);
        for (ULONG i = n; i < Frames && i < 2 * n; ++i) o[i] *= static_cast<float>(i - n) / span;
      } else {
        for (ULONG i = 0; i < Frames && i < n; ++i) o[i] *= 1.0f - static_cast<float>(i) / span;
        for (ULONG i = n; i < Frames && i < 2 * n; ++i) o[i] = dry[i] * (static_cast<float>(i - n) / span);
        for (ULONG i = 2 * n; i < Frames; ++i) o[i] = dry[i];
      }
    }
  }
  m_FadeState = EffectFadeIdle;

  for (ULONG ch = 0; ch < channels; ++ch) {
    RtlCopyMemory(Channels[ch], out[ch], bytes);
  }
}
