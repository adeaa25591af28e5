/*
 * Keeps the selected terminal type the same in four places: the USB terminal object, this unit's
 * m_CurrentType, the stream engines and type-change sinks that depend on it, and the settings
 * store. InitFromTerminal must run first, because it supplies the terminal, settings device and
 * HAL pointers the other methods use. Changes from a caller and changes reported by the device
 * both end in SetTerminalTypeValue, which also undoes a failed change. Restore goes the other way
 * and sends the unit's type to the terminal again.
 */
#include "USBUAUnitTerminalType.h"

#include "IUsbAudioHal.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"
#include "USBUnit.h"
#include "USBUnitControls.h"

// Returns an interface that carries its own reference, so the caller must release it on every
// path. A null return always comes with a failure in Status, which callers pass on as it is.
PTERMINALCONTROL CUSBTerminalTypeUnit::QueryTerminal(NTSTATUS* Status) {
  PAGED_CODE();
  PVOID control = nullptr;
  *Status = m_UsbTerminal ? m_UsbTerminal->QueryInterface(IID_ITerminalControl, &control) : STATUS_INVALID_PARAMETER;
  return NT_SUCCESS(*Status) ? static_cast<PTERMINALCONTROL>(control) : nullptr;
}

// A name that cannot be formatted or a failed write is dropped silently: the selection stays in
// force and only its saving is lost.
void CUSBTerminalTypeUnit::SaveType(ULONG Type) {
  PAGED_CODE();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_WRITE, &Type, sizeof(Type), name);
  }
}

NTSTATUS CUSBTerminalTypeUnit::InitFromTerminal(PAUDIOUNIT UsbTerminal, PVOID DeviceContext, PAUDIOHAL Hal) {
  PAGED_CODE();
  m_UsbTerminal = UsbTerminal;
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(&status);
  if (!terminal) {
    return status;
  }
  ULONG count = 0;
  status = terminal->GetTerminalTypeCount(&count);
  PULONG types = nullptr;
  // A failed count query and a count outside 1 to MAX_TERMINAL_TYPES end in the same status, and
  // types stays null, so nothing is freed below.
  if (!NT_SUCCESS(status) || count < 1 || count > MAX_TERMINAL_TYPES) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    types = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), TAG_TERM));
    status = types ? terminal->GetTerminalTypeValueArray(types) : STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    status = CTerminalTypeUnit::Init(0, count, types);
  }
  if (NT_SUCCESS(status)) {
    // Starts from the value the base class holds, so a terminal that cannot report its type leaves
    // that one in place.
    ULONG current = m_CurrentType;
    if (NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&current))) {
      m_CurrentType = current;
    }
    m_DeviceContext = DeviceContext;
    m_Hal = Hal;
    WCHAR name[USB_SETTINGS_NAME_CHARS];
    // Read after the terminal's own type, so that a saved type takes precedence. Nothing is sent
    // to the device here; Restore does that.
    if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
      AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &m_CurrentType,
                          sizeof(m_CurrentType), name);
    }
  }
  if (types) {
    ExFreePoolWithTag(types, TAG_TERM);
  }
  terminal->Release();
  USB_TRACE("CUSBTerminalTypeUnit::InitFromTerminal unit %u types %u current %u status %x", m_UnitId, count,
            m_CurrentType, status);
  return status;
}

// Asks the terminal each time and refreshes the unit's copy on success. No sink is told and
// nothing is saved; on failure Type is left unwritten.
STDMETHODIMP_(NTSTATUS) CUSBTerminalTypeUnit::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(&status);
  if (!terminal) {
    return status;
  }
  ULONG current = 0;
  status = terminal->GetTerminalTypeCurrentValue(&current);
  terminal->Release();
  if (NT_SUCCESS(status)) {
    // The status thread's refresh reads and sets the type as KS requests do: every
    // access after the start is one 32-bit atomic load or store.
    WriteNoFence(&m_CurrentType, current);
    *Type = current;
  }
  return status;
}

// Stops at the first sink that fails, leaving later ones untold. The failure is not returned, so
// the caller still saves the type.
void CUSBTerminalTypeUnit::NotifySinks(ULONG Type, PCALLBACK_OBJECT Callback) {
  PAGED_CODE();
  if (!m_Sinks) {
    return;
  }
  PVOID position = m_Sinks->GetHeadPosition();
  PVOID element = nullptr;
  while (m_Sinks->GetNext(&position, &element)) {
    auto* sink = static_cast<PTYPECHANGESINK>(element);
    // The USB switch and level units take the callback object to report their reload.
    PVOID usbSink = nullptr;
    NTSTATUS status;
    if (NT_SUCCESS(sink->QueryInterface(IID_IUSBTypeChangeSink, &usbSink))) {
      status = static_cast<PUSBTYPECHANGESINK>(usbSink)->NotifyTypeChange(Type, Callback);
      static_cast<PUSBTYPECHANGESINK>(usbSink)->Release();
    } else {
      status = sink->NotifyTypeChange(Type);
    }
    if (!NT_SUCCESS(status)) {
      break;
    }
  }
}

STDMETHODIMP_(NTSTATUS) CUSBTerminalTypeUnit::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(&status);
  if (!terminal) {
    return status;
  }
  const ULONG old = ReadNoFence(&m_CurrentType);
  if (Type == old) {
    terminal->Release();
    return STATUS_SUCCESS;
  }
  status = terminal->SetTerminalTypeValue(Type);
  if (NT_SUCCESS(status)) {
    // Stored before the engines and sinks are called, so the unit already holds the new type while
    // they react to it.
    WriteNoFence(&m_CurrentType, Type);
    PVOID usbAudioHal = nullptr;
    status = m_Hal ? m_Hal->QueryInterface(IID_IUsbAudioHal, &usbAudioHal) : STATUS_INVALID_DEVICE_STATE;
    if (NT_SUCCESS(status)) {
      // Either layout answers the query: slots 3 and 4 are called through the face
      // both share.
      auto* hal = static_cast<PUSBAUDIOHALCOMMON>(usbAudioHal);
      m_Changed = 1;
      // The stream engines follow the terminal's new type (the argument names the terminal).
      status = hal->NeedReenumStreamEngineType(reinterpret_cast<PVOID>(ULONG_PTR(m_UsbTerminal->GetUnitId())));
      PCALLBACK_OBJECT callback = nullptr;
      if (NT_SUCCESS(status)) {
        status = hal->GetHalCallbackObject(&callback);
      }
      hal->Release();
      if (NT_SUCCESS(status)) {
        // Reached only when both HAL calls succeeded, so the rollback below never has sinks or a
        // saved value to undo.
        NotifySinks(Type, callback);
        SaveType(Type);
      }
    }
  }
  // With 1 selected and 2 requested, a failed re-enumeration puts 1 back in the unit and on the
  // terminal. The rollback's own result is ignored; the caller gets the first failure.
  if (!NT_SUCCESS(status)) {
    // Back to the old type, on the device as well when it took the new one.
    WriteNoFence(&m_CurrentType, old);
    terminal->SetTerminalTypeValue(old);
  }
  terminal->Release();
  USB_TRACE("CUSBTerminalTypeUnit::SetTerminalTypeValue unit %u type %u (was %u) status %x", m_UnitId, Type, old,
            status);
  return status;
}

// Calls the terminal directly, because this class's SetTerminalTypeValue returns early when the
// type equals m_CurrentType and would send nothing.
STDMETHODIMP_(NTSTATUS) CUSBTerminalTypeUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(&status);
  if (!terminal) {
    return status;
  }
  status = terminal->SetTerminalTypeValue(ReadNoFence(&m_CurrentType));
  terminal->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBTerminalTypeUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(&status);
  if (!terminal) {
    return status;
  }
  ULONG reported = 0;
  status = terminal->GetTerminalTypeCurrentValue(&reported);
  terminal->Release();
  // The selection path saves the type once the engines have followed it, and rolls
  // the unit and the terminal back together when they cannot.
  if (NT_SUCCESS(status) && reported != ReadNoFence(&m_CurrentType)) {
    status = SetTerminalTypeValue(reported);
  }
  return status;
}
