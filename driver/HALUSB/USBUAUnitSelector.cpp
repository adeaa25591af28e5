/*
 * Keeps a logical selector unit, the device's selector and the saved setting in step.
 * InitFromSelector must run first, since it stores the USB selector object and the device context
 * that the other methods use. From then on SetSelection carries a choice to the device and the
 * store, Restore sends the kept choice again, and Update takes over what the device reports.
 */
#include "USBUAUnitSelector.h"

#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTrace.h"

// The interface returned carries a reference that the caller must release. Null means there is no
// USB selector object yet or it does not answer ISelectorControl.
PSELECTORCONTROL CUSBSelectorUnit::QuerySelector() {
  PAGED_CODE();
  PVOID control = nullptr;
  if (!m_UsbSelector || !NT_SUCCESS(m_UsbSelector->QueryInterface(IID_ISelectorControl, &control))) {
    return nullptr;
  }
  return static_cast<PSELECTORCONTROL>(control);
}

void CUSBSelectorUnit::SaveSelection() {
  PAGED_CODE();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
    AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_WRITE, &m_Selection, sizeof(m_Selection),
                        name);
  }
}

NTSTATUS CUSBSelectorUnit::InitFromSelector(PAUDIOUNIT UsbSelector, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbSelector = UsbSelector;
  PSELECTORCONTROL selector = QuerySelector();
  if (!selector) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  NTSTATUS status = selector->GetNumOfSources(&count);
  if (NT_SUCCESS(status)) {
    auto* zeros = static_cast<PULONG>(
        ExAllocatePoolWithTag(PagedPool, count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG), TAG_SELT));
    if (!zeros) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(zeros, count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG));
      status = CSelectorUnit::Init(count, zeros);
      ExFreePoolWithTag(zeros, TAG_SELT);
    }
  }
  if (NT_SUCCESS(status)) {
    m_DeviceContext = DeviceContext;
    // A local copy takes the device's answer, so a failed read leaves m_Selection as it was.
    ULONG selection = m_Selection;
    if (NT_SUCCESS(selector->GetSelection(&selection))) {
      m_Selection = selection;
    }
    WCHAR name[USB_SETTINGS_NAME_CHARS];
    if (NT_SUCCESS(USBFormatUnitValueName(name, m_UnitId))) {
      AccessSettingsValue(static_cast<PDEVICE_OBJECT>(m_DeviceContext), SETTINGS_READ, &m_Selection,
                          sizeof(m_Selection), name);
    }
    // The saved value may not fit this device: with 4 sources a saved 7 becomes 4, and a saved 0
    // becomes 1.
    if (m_Selection > count) {
      m_Selection = count;
    }
    if (m_Selection == 0) {
      m_Selection = 1;
    }
  }
  selector->Release();
  USB_TRACE("CUSBSelectorUnit::InitFromSelector unit %u sources %u selection %u status %x", m_UnitId, count,
            m_Selection, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBSelectorUnit::SetSelection(ULONG Input) {
  PAGED_CODE();
  if (Input == 0 || Input > m_SourceCount) {
    return STATUS_INVALID_PARAMETER;
  }
  PSELECTORCONTROL selector = QuerySelector();
  if (!selector) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = selector->SetSelection(Input);
  selector->Release();
  if (NT_SUCCESS(status)) {
    // The qualified call reaches the base's setter; an unqualified one would call this override
    // again without end.
    CSelectorUnit::SetSelection(Input);
    SaveSelection();
  }
  return status;
}

// Goes through SetSelection, so the kept selection is range-checked, sent to the device and saved
// again.
STDMETHODIMP_(NTSTATUS) CUSBSelectorUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  return SetSelection(m_Selection);
}

// Reads from the device into m_Selection without writing the setting; on failure the old selection
// stays.
STDMETHODIMP_(NTSTATUS) CUSBSelectorUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  PSELECTORCONTROL selector = QuerySelector();
  if (!selector) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG selection = m_Selection;
  NTSTATUS status = selector->GetSelection(&selection);
  selector->Release();
  if (NT_SUCCESS(status)) {
    m_Selection = selection;
  }
  return status;
}
