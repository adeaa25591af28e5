/*
 * Implements switch units whose per-channel bytes live in m_ChannelValues, in the settings store
 * and, for units with a device control, on the device behind the borrowed feature unit.
 * Initialisation fills the bytes, with the store having the last word. After that SetChannelValue
 * carries values from the topology towards the device, and Restore and NotifyTypeChange both go
 * through it. Update runs the other way, from the device to the bytes to the store. The two
 * directions meet at m_KeepLock and m_SetCount, which decide whether a value just read may replace
 * the one held.
 */
#include "USBUAUnitSwitch.h"

#include "Settings.h"
#include "USBTrace.h"
#include "USBUAUnitSettings.h"

namespace {

// Returns a referenced interface that the caller must release, or null when there is no unit or
// the unit does not offer the interface.
PUSBSWITCHCONTROL QuerySwitchControl(PAUDIOUNIT unit) {
  PUSBSWITCHCONTROL control = nullptr;
  if (!unit || !NT_SUCCESS(unit->QueryInterface(IID_IUSBSwitchControl, reinterpret_cast<PVOID*>(&control)))) {
    return nullptr;
  }
  return control;
}

}  // namespace

CUSBOnOffUnit::CUSBOnOffUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind, SetterKind Setter, UpdateKind Update,
                             ULONG Control)
    : COnOffBaseUnit(UnknownOuter, UnitId, UnitKind),
      m_DeviceContext(nullptr),
      m_UsbUnit(nullptr),
      m_Control(Control),
      m_Setter(Setter),
      m_UpdateKind(Update),
      m_SetCount(0) {
  KeInitializeSpinLock(&m_KeepLock);
}

NTSTATUS CUSBOnOffUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = COnOffBaseUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // Reached only when the on/off base refused the identifier. The cast selects the sink's own face
  // of this object, and the caller owns the reference added to it.
  if (!IsEqualGUID(InterfaceId, IID_IUSBTypeChangeSink)) {
    return status;
  }
  *Interface = PVOID(static_cast<PUSBTYPECHANGESINK>(this));
  static_cast<PUSBTYPECHANGESINK>(this)->AddRef();
  return STATUS_SUCCESS;
}

// Writes the byte held for the channel, so m_ChannelValues has to be updated before the call.
// Channel is not checked here.
NTSTATUS CUSBOnOffUnit::Save(ULONG Channel) {
  PAGED_CODE();
  return USBUnitChannelSetting(m_DeviceContext, SETTINGS_WRITE, m_UnitId, m_TerminalType, Channel,
                               &m_ChannelValues[Channel], 1);
}

// Value is both input and output: when the store yields nothing it keeps the caller's byte, so
// callers pass their fallback in. A stored 5 comes back as 1, a stored 0 as 0.
void CUSBOnOffUnit::ReadSaved(ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  // A switch is on or off: any other stored byte is taken as on, and the device gets 1.
  UCHAR saved = *Value;
  if (NT_SUCCESS(USBUnitChannelSetting(m_DeviceContext, SETTINGS_READ, m_UnitId, m_TerminalType, Channel, &saved, 1))) {
    *Value = saved != 0 ? 1 : 0;
  }
}

NTSTATUS CUSBOnOffUnit::InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = FeatureUnit;
  PUSBSWITCHCONTROL device = QuerySwitchControl(FeatureUnit);
  if (!device) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  NTSTATUS status = device->GetNumOfSupportSwitchChannel(Control, &count);
  if (NT_SUCCESS(status)) {
    m_Control = Control;
    status = COnOffBaseUnit::Init(0, count);
  }
  if (NT_SUCCESS(status)) {
    m_DeviceContext = DeviceContext;
    // The device is asked first and the store second, so a saved value wins: device 1 with 0 saved
    // gives 0, device 1 with nothing saved gives 1.
    for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
      // A channel the device does not answer and nothing was saved for stays off.
      UCHAR value = m_ChannelValues[channel];
      device->GetSwitchValue(Control, channel, &value);
      ReadSaved(channel, &value);
      m_ChannelValues[channel] = value;
    }
  }
  device->Release();
  return status;
}

NTSTATUS CUSBOnOffUnit::InitSingleChannel(PAUDIOUNIT UsbUnit, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = UsbUnit;
  NTSTATUS status = COnOffBaseUnit::Init(0, 1);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // ReadSaved hands m_DeviceContext to the settings store, so it must be set before the next call.
  m_DeviceContext = DeviceContext;
  ReadSaved(0, &m_ChannelValues[0]);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBOnOffUnit::SetChannelValue(ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel >= m_ChannelCount || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  bool keep = true;
  if (m_Setter != SetterStored) {
    // Starts as a failure, so that a feature unit without the switch interface is treated like a
    // device that refused the value.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (PUSBSWITCHCONTROL device = QuerySwitchControl(m_UsbUnit)) {
      status = device->SetSwitchValue(m_Control, Channel, Value);
      device->Release();
    }
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBOnOffUnit::SetChannelValue unit %u channel %u refused: %x", m_UnitId, Channel, status);
      // If the held value is 0 and a 1 is refused, a strict unit keeps its 0 and saves nothing,
      // while a lenient unit goes on to hold and save the 1.
      keep = m_Setter == SetterLenient;
    }
  }
  if (keep) {
    // The byte and the count change together, so Update sees both or neither. The device call
    // comes before the lock and Save after it, because holding a spin lock raises the IRQL to
    // DISPATCH_LEVEL, where pageable code must not run.
    KIRQL irql;
    KeAcquireSpinLock(&m_KeepLock, &irql);
    m_ChannelValues[Channel] = Value;
    ++m_SetCount;
    KeReleaseSpinLock(&m_KeepLock, irql);
    Save(Channel);
  }
  return STATUS_SUCCESS;
}

// Sets each channel to the value it already holds, which sends it again unless the unit is a
// stored one. A refusal by the device does not end the loop, since SetChannelValue reports it as
// success.
STDMETHODIMP_(NTSTATUS) CUSBOnOffUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  if (m_ChannelCount == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
    NTSTATUS status = SetChannelValue(channel, m_ChannelValues[channel]);
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBOnOffUnit::Update(ULONG Index, PVOID Context) {
  PAGED_CODE();
  if (m_UpdateKind == UpdateNothing) {
    return COnOffBaseUnit::Update(Index, Context);
  }
  PUSBSWITCHCONTROL device = QuerySwitchControl(m_UsbUnit);
  if (!device) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = m_ChannelCount;
  if (m_UpdateKind == UpdateReportedChannels) {
    GetNumOfSupportOnOffChannel(&count);
  }
  // A channel a set reached while the device was read keeps the set's value (the
  // newer one); the next update reads it again. A read in which every channel yielded
  // changed nothing and fails, so that no change is reported for it.
  NTSTATUS status = STATUS_SUCCESS;
  bool yielded = false;
  bool stored = false;
  for (ULONG channel = 0; channel < count; ++channel) {
    KIRQL irql;
    KeAcquireSpinLock(&m_KeepLock, &irql);
    // Taken before the device is read: 4 here and 5 afterwards means a set was kept in between.
    // The count belongs to the whole unit, so a set on another channel makes this one yield too.
    const ULONG sets = m_SetCount;
    KeReleaseSpinLock(&m_KeepLock, irql);
    UCHAR value = 0;
    status = device->GetSwitchValue(m_Control, channel, &value);
    // Channels stored before the failing one keep their new values, and the failure is what the
    // caller gets.
    if (!NT_SUCCESS(status)) {
      break;
    }
    KeAcquireSpinLock(&m_KeepLock, &irql);
    const bool kept = m_SetCount == sets;
    if (kept) {
      m_ChannelValues[channel] = value;
    }
    KeReleaseSpinLock(&m_KeepLock, irql);
    if (!kept) {
      yielded = true;
      continue;
    }
    Save(channel);
    stored = true;
  }
  device->Release();
  // With two channels, one yielded and one stored is a success, while two yielded fail. With no
  // channels both flags stay false and the result is success.
  if (NT_SUCCESS(status) && yielded && !stored) {
    status = STATUS_UNSUCCESSFUL;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBOnOffUnit::NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) {
  PAGED_CODE();
  // The base takes the type first, because ReadSaved and Save identify the setting by
  // m_TerminalType.
  COnOffBaseUnit::NotifyTypeChange(Type);
  ULONG count = 0;
  GetNumOfSupportOnOffChannel(&count);
  for (ULONG channel = 0; channel < count; ++channel) {
    // If nothing is saved for the new type, the byte held so far stays and the set below applies
    // it to that type.
    ReadSaved(channel, &m_ChannelValues[channel]);
    SetChannelValue(channel, m_ChannelValues[channel]);
  }
  // Reported after the loop, so that a listener reading the unit in response finds the reloaded
  // values.
  USBUnitReportChange(Callback, m_UnitId);
  return STATUS_SUCCESS;
}

NTSTATUS CUSBMuteUnitEx::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBMuteUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_ISelectionListener)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSELECTIONLISTENER>(this));
  static_cast<PSELECTIONLISTENER>(this)->AddRef();
  return STATUS_SUCCESS;
}

// Accepts the coming change without recording it; m_ActiveSelection moves only in
// OnSelectionChanged.
STDMETHODIMP_(NTSTATUS) CUSBMuteUnitEx::OnSelectionChanging(ULONG, ULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBMuteUnitEx::OnSelectionChanged(ULONG NewSelection) {
  PAGED_CODE();
  m_ActiveSelection = NewSelection;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBMuteUnitEx::SetSelectionIndex(ULONG Index) {
  PAGED_CODE();
  m_PathIndex = Index;
  return STATUS_SUCCESS;
}
