/*
 * Creates the switchable effect units of two controller families on top of the shared surround
 * unit and handles their on/off and parameter calls. A creator function makes the object, sets it
 * up from the terminal or feature unit that owns it, and lists it only when the set-up succeeded.
 * Later on/off changes run under m_ParamLock: the new state is stored first, then flagged as
 * changed, then saved. The two kinds differ in where that state lives: one has just its saved
 * setting, the other also a switch on the device.
 */
#include "USBUAUnitChipEffect.h"

#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitChipTerminal.h"

// ---------------------------------------------------------------------------
// Cedar

NTSTATUS CUSBCedarEffectUnit::DspSetUp(PAUDIOUNIT Terminal, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = Terminal;
  m_Control = Control;
  m_DeviceContext = DeviceContext;
  m_ParamCount = kParamCount;
  m_EffectId = EFFECT_ID_SURROUND_HEADPHONE;
  m_ChangeFlags[0] = 0;
  m_ChangeFlags[1] = 0;
  m_Initialised = 1;
  // The terminal has no effect control to ask: the saved state, else off.
  UCHAR enable = 0;
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  // DeviceContext serves as the device object whose settings are read, so the caller must pass
  // one.
  if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &enable, sizeof(enable), name);
  }
  m_Enable = enable;
  const NTSTATUS status = CEffectUnit::Init(0);
  if (NT_SUCCESS(status)) {
    SetUpEffect();
  }
  USB_TRACE("CUSBCedarEffectUnit::DspSetUp unit %u enable %u status %x", m_UnitId, enable, status);
  return status;
}

// Store, flag and save share one lock, so two callers cannot leave a saved state that differs from
// the one in force.
STDMETHODIMP_(NTSTATUS) CUSBCedarEffectUnit::SetEffectEnable(UCHAR Enable) {
  PAGED_CODE();
  m_ParamLock.Lock();
  // The new state is in place before the flags are raised, so that a block that
  // sees them copies it.
  StoreRequestedEnable(Enable);
  MarkChanged();
  SaveEnable();
  m_ParamLock.Unlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBCedarEffectUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  m_ParamLock.Lock();
  MarkChanged();
  SaveEnable();
  m_ParamLock.Unlock();
  // There is nothing on the device to read the state from.
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CUSBCedarEffectUnit::SetParamValue(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  return WriteParams(First, Count, Values, TRUE);
}

NTSTATUS CreateCedarEffectUnit(PAUDIOHAL Hal, CUSBUnit* Terminal, ULONG Tag, ULONG UnitId, ULONG Control,
                               PVOID DeviceContext) {
  PAGED_CODE();
  if (!Hal || !Terminal) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* unit = new (NonPagedPoolNx, Tag) CUSBCedarEffectUnit(nullptr, UnitId);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Holds the unit through set-up and listing, whatever references those calls take and drop. The
  // Release below gives it up on success and failure alike.
  unit->GetNonDelegatingUnknown()->AddRef();
  NTSTATUS status = unit->DspSetUp(static_cast<PAUDIOUNIT>(Terminal), Control, DeviceContext);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, Terminal, static_cast<PAUDIOUNIT>(unit));
  }
  static_cast<PAUDIOUNIT>(unit)->Release();  // the creation reference
  return status;
}

// ---------------------------------------------------------------------------
// Maple

CUSBMapleEffectUnit::CUSBMapleEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBZorvSurroundUnit(UnknownOuter, UnitId, TAG_MAPL) {}

STDMETHODIMP_(NTSTATUS) CUSBMapleEffectUnit::SetEffectEnable(UCHAR Enable) {
  PAGED_CODE();
  m_ParamLock.Lock();
  NTSTATUS status;
  // QuerySwitch hands back a referenced interface, which is released after the request. Without
  // one, nothing is stored, flagged or saved.
  PUSBSWITCHCONTROL control = QuerySwitch(&status);
  if (!control) {
    m_ParamLock.Unlock();
    return status;
  }
  status = control->SetSwitchValue(m_Control, 0, Enable);
  control->Release();
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBMapleEffectUnit::SetEffectEnable unit %u: the device refused %u (%x)", m_UnitId, Enable, status);
  }
  StoreRequestedEnable(Enable);
  MarkChanged();
  SaveEnable();
  m_ParamLock.Unlock();
  return STATUS_SUCCESS;
}

// Mode 2 is kept as 0, so a repeated 2 differs from the kept flag and is applied again, while a
// repeated 0 is skipped.
BOOLEAN CUSBMapleEffectUnit::WriteParam(ULONG Index, LONG Value) {
  if (Index == 1) {
    if (Value != m_Params[1]) {
      SetFlagModeLocked(Value);
    }
    return TRUE;
  }
  return CUSBZorvSurroundUnit::WriteParam(Index, Value);
}

// Only the flag is mapped: (1, 2) gives 0 and (1, 1) gives 1, but (0, 2) stays 2, a valid type.
LONG CUSBMapleEffectUnit::KeptParam(ULONG Index, LONG Value) const {
  // Flag mode 2 is kept as the flag it sets.
  return Index == 1 && Value == 2 ? 0 : Value;
}

STDMETHODIMP_(NTSTATUS) CUSBMapleEffectUnit::SetParamValue(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  return WriteParams(First, Count, Values, TRUE);
}

// FeatureUnit is both the unit whose control is used and the owner the new unit is listed under.
NTSTATUS CreateMapleEffectUnit(PAUDIOHAL Hal, CUSBUnit* FeatureUnit, ULONG UnitId, ULONG Control,
                               PVOID DeviceContext) {
  PAGED_CODE();
  if (!Hal || !FeatureUnit) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* unit = new (NonPagedPoolNx, TAG_MAPL) CUSBMapleEffectUnit(nullptr, UnitId);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->GetNonDelegatingUnknown()->AddRef();
  NTSTATUS status = unit->DspSetUp(static_cast<PAUDIOUNIT>(FeatureUnit), Control, DeviceContext);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, FeatureUnit, static_cast<PAUDIOUNIT>(unit));
  }
  static_cast<PAUDIOUNIT>(unit)->Release();
  return status;
}
