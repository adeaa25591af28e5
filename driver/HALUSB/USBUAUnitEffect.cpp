#include "USBUAUnitEffect.h"

#include <ksmedia.h>
#include <new>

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
      m_PathReady(FALSE),
      m_EffectiveEnable(0),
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
  // The pending flag goes up before the switch request: Process looks at the pending
  // flag only when it takes a switch request, so a block that took the request
  // between the two would leave the new state pending with no request left to hand
  // it over, and the previous on/off would stay in force.
  InterlockedCompareExchange(&m_ChangeFlags[1], 1, 0);
  InterlockedCompareExchange(&m_ChangeFlags[0], 1, 0);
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
  m_PathReady = FALSE;
  return m_Path.Allocate(Tag);
}

void CUSBEffectUnit::FreeEffectPath() {
  m_PathReady = FALSE;
  m_Path.Free();
}

void CUSBEffectUnit::EffectPathReady() {
  // The effect starts as the unit was left (the device's state or the saved one):
  // a unit switched on is heard on from its first block, without waiting for a
  // change of state.
  m_EffectiveEnable = m_Enable ? 1 : 0;
  m_Path.SetFadeState(EffectFadeIdle);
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
  m_Path.ResetLimiters();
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
  const WAVEFORMATEXTENSIBLE floatForm = CEffectPath::FloatFormOf(*Format);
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
    m_Path.SetFormat(m_FloatFormat);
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
  // A request that leaves the state as it was (the state restored at the device's
  // start, or sent again) starts none: there is nothing to cross-fade, and the fade
  // would dip the playing audio to silence and back.
  BOOLEAN switchRequest = InterlockedExchange(&m_ChangeFlags[0], 0) != 0 ? TRUE : FALSE;
  if (switchRequest) {
    const auto before = m_EffectiveEnable;
    if (m_PathReady) {
      ApplyPendingEnable();
    }
    if (m_PathReady && m_EffectiveEnable == before) {
      switchRequest = FALSE;
    } else {
      m_Path.SetFadeState(m_EffectiveEnable ? EffectFadeOn : EffectFadeOff);
    }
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
    m_Path.RunBlock(*Format, at, n, m_EffectiveEnable ? TRUE : FALSE, switchRequest, OutputRule(), RunWet, this);
    for (ULONG ch = 0; ch < channels; ++ch) {
      at[ch] += n;
    }
    done += n;
  }
  UnlockPath(&lock);
  return STATUS_SUCCESS;
}

void CUSBEffectUnit::RunWet(PVOID Context, float* const* Wet, ULONG Channels, ULONG Frames) {
  static_cast<CUSBEffectUnit*>(Context)->ProcessWet(Wet, Channels, Frames);
}
