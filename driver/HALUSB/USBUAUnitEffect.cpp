#include "USBUAUnitEffect.h"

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
      m_Format{} {
  KeInitializeSpinLock(&m_SpinLock);
}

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
    MarkChanged();
    if (NT_SUCCESS(status)) {
      m_Enable = Enable;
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
      m_Enable = enable;
      MarkChanged();
      SaveEnable();
    }
  }
  m_ParamLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
  if (Format) {
    m_Format = *Format;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Flush() { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Process(const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUSBEffectUnit::Reset() { return STATUS_SUCCESS; }
