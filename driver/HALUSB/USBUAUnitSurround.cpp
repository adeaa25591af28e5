/*
 * Builds a headphone-surround engine beside the base class's effect path and carries two
 * parameters between m_Params, the engine and the settings store. Init runs the feature-unit
 * set-up and then SetUpEffect, which reads the engine's defaults, lays saved values over them and
 * pushes the result back into the engine. Later writes go through WriteParams, which takes
 * m_ParamLock first and the path lock inside it, calls the virtual WriteParam for each value, and
 * saves after the path lock is released. The switch unit changes single steps of this through the
 * virtual hooks.
 */
#include "USBUAUnitSurround.h"

#include <new>

#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"

namespace {

// The engine's own format at set-up: float stereo at 44,100 Hz.
constexpr WAVEFORMATEX kEngineFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 176400, 4, 16, 0};

// The selector both modes' filter sets are chosen with.
constexpr int kFilterSelector = 3;

constexpr LONG kHighestType = 2;

}  // namespace

CUSB20ZorvSurroundHeadPhoneUnit::CUSB20ZorvSurroundHeadPhoneUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag)
    : CUSBEffectUnit(UnknownOuter, UnitId),
      m_Engine(nullptr),
      m_EngineFormat(kEngineFormat),
      m_Params{0, 0},
      m_Tag(Tag) {}

CUSB20ZorvSurroundHeadPhoneUnit::~CUSB20ZorvSurroundHeadPhoneUnit() {
  FreeEffectPath();
  DestroyEngine();
}

NTSTATUS CUSB20ZorvSurroundHeadPhoneUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  USB_TRACE("CUSB20ZorvSurroundHeadPhoneUnit::NonDelegatingQueryInterface unit %u", m_UnitId);
  return CUSBEffectUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// The engine was built by placement new in pool memory, so its destructor is run by hand before
// the block is freed with the tag it was allocated with. The pointer is cleared, so the unit's
// destructor finds nothing left to do after a failed set-up.
void CUSB20ZorvSurroundHeadPhoneUnit::DestroyEngine() {
  if (m_Engine) {
    m_Engine->~CSurroundHeadphoneEngine();
    ExFreePoolWithTag(m_Engine, m_Tag);
    m_Engine = nullptr;
  }
}

NTSTATUS CUSB20ZorvSurroundHeadPhoneUnit::Init(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  m_EffectId = EFFECT_ID_SURROUND_HEADPHONE;
  m_ParamCount = kParamCount;
  const NTSTATUS status = InitFromFeatureUnit(FeatureUnit, Control, DeviceContext);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  SetUpEffect();
  return status;
}

void CUSB20ZorvSurroundHeadPhoneUnit::SetUpEffect() {
  PAGED_CODE();
  // Buffers, limiters and engine. Without any of them the unit passes audio through
  // and keeps its switch and parameters.
  BOOLEAN made = AllocateEffectPath(m_Tag);
  if (made) {
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CSurroundHeadphoneEngine), m_Tag);
    m_Engine = block ? new (block) CSurroundHeadphoneEngine() : nullptr;
    made = m_Engine && NT_SUCCESS(m_Engine->Create()) ? TRUE : FALSE;
  }
  if (made) {
    // Not yet on a stream's path: the engine is set up without the path lock.
    made = m_Engine->SetFormat(&m_EngineFormat) == 0 ? TRUE : FALSE;
  }
  // Both calls run whichever step failed, so a half-made set is taken down too. m_Engine ends
  // null, which WriteParam, SetFlagModeLocked and FormatEffect test for, and m_Params keeps the
  // constructor's 0, 0.
  if (!made) {
    USB_TRACE("CUSB20ZorvSurroundHeadPhoneUnit::Init unit %u: no effect path, audio passes through", m_UnitId);
    FreeEffectPath();
    DestroyEngine();
    return;
  }
  m_Engine->SetEnable(1);
  m_Engine->SetMode(0);
  SetUpEngineModes();
  m_Engine->SetNormalSelector(kFilterSelector);
  m_Engine->SetAltSelector(kFilterSelector);
  m_Engine->SetRoom(0);

  // The engine's defaults, then the saved values over them.
  m_Params[0] = m_Engine->GetNormalType();
  m_Params[1] = m_Engine->GetNormalFlag();
  // Runs before the saved values are read, so a stored flag replaces what it chose. In the switch
  // unit a default flag of 0 with variant 1 becomes 2; if nothing is stored, ApplyFlag then sets
  // both engine flags, the variant and m_Params[1] to 0.
  AdjustDefaultFlag();
  WCHAR prefix[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(prefix, m_UnitId))) {
    for (ULONG i = 0; i < kParamCount; ++i) {
      // Starts from the default, so m_Params[i] is unchanged when the read finds no value.
      LONG value = m_Params[i];
      if (NT_SUCCESS(AccessSettingsValueIndexed(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &value,
                                                sizeof(value), prefix, i))) {
        m_Params[i] = value;
      }
    }
  }
  ApplyFlag();
  if (m_Engine->GetMode() != 0) {
    if (m_Engine->GetAltType() != m_Params[0]) m_Engine->SetAltType(m_Params[0]);
  } else if (m_Engine->GetNormalType() != m_Params[0]) {
    m_Engine->SetNormalType(m_Params[0]);
  }
  EffectPathReady();
  USB_TRACE("CUSB20ZorvSurroundHeadPhoneUnit::Init unit %u type %d flag %d", m_UnitId, m_Params[0], m_Params[1]);
}

void CUSB20ZorvSurroundHeadPhoneUnit::ApplyFlag() {
  if (m_Engine->GetAltFlag() != m_Params[1]) m_Engine->SetAltFlag(m_Params[1] != 0 ? 1 : 0);
  if (m_Engine->GetNormalFlag() != m_Params[1]) m_Engine->SetNormalFlag(m_Params[1] != 0 ? 1 : 0);
}

LONG CUSB20ZorvSurroundHeadPhoneUnit::CurrentType() const {
  return m_Engine->GetMode() != 0 ? m_Engine->GetAltType() : m_Engine->GetNormalType();
}

void CUSB20ZorvSurroundHeadPhoneUnit::SetEngineFlags(LONG Flag) {
  if (m_Engine->GetAltFlag() != Flag) m_Engine->SetAltFlag(Flag);
  if (m_Engine->GetNormalFlag() != Flag) m_Engine->SetNormalFlag(Flag);
}

// The conditional applies to the whole chain of tests. The stored type passes even outside 0 to 2:
// with 5 in m_Params[0], writing 5 again is accepted while 3 is refused.
BOOLEAN CUSB20ZorvSurroundHeadPhoneUnit::AcceptsParam(ULONG Index, LONG Value) const {
  return Index != 0 || Value == m_Params[0] || (Value >= 0 && Value <= kHighestType) ? TRUE : FALSE;
}

// Touches the engine only; WriteParams stores the value afterwards, so m_Params still holds the
// old one for the comparisons here. With no engine a valid value is accepted all the same.
BOOLEAN CUSB20ZorvSurroundHeadPhoneUnit::WriteParam(ULONG Index, LONG Value) {
  if (Index == 0) {
    if (Value == m_Params[0]) {
      return TRUE;
    }
    if (!AcceptsParam(Index, Value)) {
      return FALSE;
    }
    if (m_Engine && Value != CurrentType()) {
      if (m_Engine->GetMode() != 0) {
        m_Engine->SetAltType(Value);
      } else {
        m_Engine->SetNormalType(Value);
      }
    }
    return TRUE;
  }
  if (m_Engine && Value != m_Params[1]) {
    SetEngineFlags(Value != 0 ? 1 : 0);
  }
  return TRUE;
}

STDMETHODIMP_(NTSTATUS) CUSB20ZorvSurroundHeadPhoneUnit::GetParamValue(ULONG First, ULONG Count, PLONG Values) {
  PAGED_CODE();
  // Subtracting keeps the range check from wrapping: for First 1 and Count 0xFFFFFFFF the sum
  // would be 0, but Count is compared with 2 - 1 and refused. A Count of 0 passes here, even with
  // null Values, while WriteParams refuses it.
  if (First > kParamCount || Count > kParamCount - First || (Count > 0 && !Values)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_ParamLock.Lock();
  for (ULONG i = 0; i < Count; ++i) {
    Values[i] = m_Params[First + i];
  }
  m_ParamLock.Unlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB20ZorvSurroundHeadPhoneUnit::SetParamValue(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  return WriteParams(First, Count, Values, FALSE);
}

NTSTATUS CUSB20ZorvSurroundHeadPhoneUnit::WriteParams(ULONG First, ULONG Count, const LONG* Values,
                                                      BOOLEAN EveryValueMustPass) {
  PAGED_CODE();
  if (Count == 0 || First > kParamCount || Count > kParamCount - First || !Values) {
    return STATUS_INVALID_PARAMETER;
  }
  // Copied before any lock is taken, because the path lock is a spin lock and the caller's buffer
  // may be pageable, which must not be touched at raised IRQL. The check above limits Count to the
  // array's size.
  LONG given[kParamCount];
  for (ULONG i = 0; i < Count; ++i) {
    given[i] = Values[i];
  }
  m_ParamLock.Lock();
  if (EveryValueMustPass) {
    // A call with a value the unit refuses changes nothing: not the engine, not
    // the parameters, not the settings.
    for (ULONG i = 0; i < Count; ++i) {
      if (!AcceptsParam(First + i, given[i])) {
        m_ParamLock.Unlock();
        return STATUS_INVALID_PARAMETER;
      }
    }
  }
  // Every value goes to the engine as it is met; only the last one decides whether
  // the call succeeds and the values are kept.
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  BOOLEAN accepted = FALSE;
  for (ULONG i = 0; i < Count; ++i) {
    accepted = WriteParam(First + i, given[i]);
  }
  if (accepted) {
    for (ULONG i = 0; i < Count; ++i) {
      // The result goes back into given, so SaveParams writes the same values that m_Params holds.
      given[i] = KeptParam(First + i, given[i]);
      m_Params[First + i] = given[i];
    }
  }
  UnlockPath(&lock);
  // Still under m_ParamLock, so two setters cannot save in a different order from the one in which
  // they changed m_Params.
  if (accepted) {
    SaveParams(First, Count, given);
  }
  m_ParamLock.Unlock();
  return accepted ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void CUSB20ZorvSurroundHeadPhoneUnit::ZeroEngineTypes() {
  m_Engine->SetAltType(0);
  m_Engine->SetNormalType(0);
}

void CUSB20ZorvSurroundHeadPhoneUnit::DefaultFlagModeFromVariant() {
  if (m_Params[1] == 0 && m_Engine->GetVariant() == 1) {
    m_Params[1] = 2;
  }
}

// Modes 0 and 2 leave the engine in the same state, flags 0 and variant 0; mode 1 sets both flags
// to 1. A mode out of range or a missing engine changes nothing, m_Params[1] included.
void CUSB20ZorvSurroundHeadPhoneUnit::SetFlagModeLocked(LONG Mode) {
  if (Mode < 0 || Mode > 2 || !m_Engine) {
    return;
  }
  const LONG flag = Mode == 2 ? 0 : Mode;
  SetEngineFlags(flag);
  m_Engine->SetVariant(0);
  m_Params[1] = flag;
}

// The index in the value name is First + i: for unit 5, First 1 and Count 1 write Unit05_1 alone.
// A failed write is not reported, and the value stays in force in memory.
void CUSB20ZorvSurroundHeadPhoneUnit::SaveParams(ULONG First, ULONG Count, const LONG* Values) {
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

void CUSB20ZorvSurroundHeadPhoneUnit::FormatEffect(const WAVEFORMATEX* Format) {
  if (m_Engine) {
    m_Engine->SetFormat(Format);
  }
}

STDMETHODIMP_(NTSTATUS) CUSB20ZorvSurroundHeadPhoneUnit::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
  if (TracesStream() && Format) {
    USB_TRACE("CUSB20ZorvSurroundHeadPhoneUnit::StartDSP unit %u channels %u rate %u bits %u", m_UnitId,
              Format->Format.nChannels, Format->Format.nSamplesPerSec, Format->Format.wBitsPerSample);
  }
  return CUSBEffectUnit::SetFormat(Format);
}

STDMETHODIMP_(NTSTATUS) CUSB20ZorvSurroundHeadPhoneUnit::Reset() {
  if (TracesStream()) {
    USB_TRACE("CUSB20ZorvSurroundHeadPhoneUnit::Reset unit %u", m_UnitId);
  }
  return CUSBEffectUnit::Reset();
}

// ---- CUSB20ZorvSurroundSwitchUnit ---------------------------------------------------

void CUSB20ZorvSurroundSwitchUnit::SetUpEngineModes() { ZeroEngineTypes(); }

void CUSB20ZorvSurroundSwitchUnit::AdjustDefaultFlag() { DefaultFlagModeFromVariant(); }

void CUSB20ZorvSurroundSwitchUnit::ApplyFlag() { SetFlagModeLocked(m_Params[1]); }

// Takes the path lock that SetFlagModeLocked expects its caller to hold. The new flag is not
// written to the settings here.
void CUSB20ZorvSurroundSwitchUnit::SetFlagMode(LONG Mode) {
  EFFECT_PATH_LOCK lock;
  LockPath(&lock);
  SetFlagModeLocked(Mode);
  UnlockPath(&lock);
}

BOOLEAN CUSB20ZorvSurroundSwitchUnit::WriteParam(ULONG Index, LONG Value) {
  if (Index == 1) {
    if (Value != m_Params[1]) {
      SetFlagModeLocked(Value);
    }
    return TRUE;
  }
  return CUSB20ZorvSurroundHeadPhoneUnit::WriteParam(Index, Value);
}

STDMETHODIMP_(NTSTATUS) CUSB20ZorvSurroundSwitchUnit::SetEffectEnable(UCHAR Enable) {
  PAGED_CODE();
  m_ParamLock.Lock();
  NTSTATUS status;
  PUSBSWITCHCONTROL control = QuerySwitch(&status);
  if (control) {
    status = control->SetSwitchValue(m_Control, 0, Enable);
    control->Release();
  }
  StoreRequestedEnable(Enable);
  MarkChanged();
  SaveEnable();
  m_ParamLock.Unlock();
  // A failure from QuerySwitch or from the device becomes STATUS_SUCCESS, since the request has
  // been stored either way; a success code other than STATUS_SUCCESS is passed on.
  return NT_SUCCESS(status) ? status : STATUS_SUCCESS;
}
