#include "USBUAUnitTerminal.h"

#include "PoolTags.h"
#include "USBTrace.h"
#include "USBUnit.h"

namespace {

PTERMINALCONTROL QueryTerminal(PAUDIOUNIT terminal, NTSTATUS* status) {
  PAGED_CODE();
  PVOID control = nullptr;
  *status = terminal ? terminal->QueryInterface(IID_ITerminalControl, &control) : STATUS_INVALID_PARAMETER;
  return NT_SUCCESS(*status) ? static_cast<PTERMINALCONTROL>(control) : nullptr;
}

// The type list and the jacks of one type index, in temporaries ("Term") the
// caller frees.
NTSTATUS ReadTypesAndJacks(PTERMINALCONTROL terminal, ULONG typeIndex, PULONG typeCount, PULONG* types,
                           PULONG jackCount, PJACK_RECORD* jacks) {
  PAGED_CODE();
  *types = nullptr;
  *jacks = nullptr;
  *jackCount = 0;
  NTSTATUS status = terminal->GetTerminalTypeCount(typeCount);
  if (!NT_SUCCESS(status) || *typeCount < 1 || *typeCount > MAX_TERMINAL_TYPES) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *types = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, *typeCount * sizeof(ULONG), TAG_TERM));
  if (!*types) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = terminal->GetTerminalTypeValueArray(*types);
  if (NT_SUCCESS(status)) {
    status = terminal->GetJackCount(jackCount, typeIndex);
  }
  if (NT_SUCCESS(status) && *jackCount) {
    const ULONG bytes = *jackCount * sizeof(JACK_RECORD);
    *jacks = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_TERM));
    status = *jacks ? terminal->GetJackDescription(bytes, *jacks, typeIndex) : STATUS_INSUFFICIENT_RESOURCES;
  }
  return status;
}

// The jacks of one type index again, into the terminal base's own records (tag
// "TerT", which the base frees); a new count replaces the records.
NTSTATUS RefreshJacks(PTERMINALCONTROL terminal, ULONG typeIndex, ULONG& jackCount, PJACK_RECORD& jacks) {
  PAGED_CODE();
  ULONG count = 0;
  if (!NT_SUCCESS(terminal->GetJackCount(&count, typeIndex))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (count != jackCount) {
    if (jacks) {
      ExFreePoolWithTag(jacks, TAG_TERT);
      jacks = nullptr;
    }
    jackCount = 0;
    if (count) {
      jacks = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, count * sizeof(JACK_RECORD), TAG_TERT));
      if (!jacks) {
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      jackCount = count;
    }
  }
  return jackCount ? terminal->GetJackDescription(jackCount * sizeof(JACK_RECORD), jacks, typeIndex) : STATUS_SUCCESS;
}

void FreeTemporaries(PULONG types, PJACK_RECORD jacks) {
  if (types) ExFreePoolWithTag(types, TAG_TERM);
  if (jacks) ExFreePoolWithTag(jacks, TAG_TERM);
}

}  // namespace

// ---------------------------------------------------------------------------
// Input terminal

NTSTATUS CUSBInputTerminalUnit::InitFromTerminal(PAUDIOUNIT UsbTerminal, PCHAL_CAPS Info) {
  PAGED_CODE();
  if (!Info) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UsbTerminal = UsbTerminal;
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(UsbTerminal, &status);
  if (!terminal) {
    return status;
  }
  ULONG typeCount = 0;
  ULONG jackCount = 0;
  PULONG types = nullptr;
  PJACK_RECORD jacks = nullptr;
  status = ReadTypesAndJacks(terminal, 0, &typeCount, &types, &jackCount, &jacks);
  if (NT_SUCCESS(status)) {
    status = CInputTerminalUnit::Init(typeCount, types, jackCount, jacks);
  }
  if (NT_SUCCESS(status)) {
    ULONG current = m_CurrentType;
    if (NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&current))) {
      m_CurrentType = current;
    }
    m_TerminalInfo = *Info;
  }
  FreeTemporaries(types, jacks);
  terminal->Release();
  USB_TRACE("CUSBInputTerminalUnit::InitFromTerminal unit %u types %u jacks %u status %x", m_UnitId, typeCount,
            jackCount, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBInputTerminalUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(m_UsbTerminal, &status);
  if (!terminal) {
    return status;
  }
  ULONG current = m_CurrentType;
  if (NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&current))) {
    m_CurrentType = current;
  }
  status = RefreshJacks(terminal, 0, m_JackCount, m_Jacks);
  terminal->Release();
  return status;
}

// ---------------------------------------------------------------------------
// Output terminal

NTSTATUS CUSBOutputTerminalUnit::Init(PAUDIOUNIT UsbTerminal, PCHAL_CAPS Info) {
  PAGED_CODE();
  if (!Info) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UsbTerminal = UsbTerminal;
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(UsbTerminal, &status);
  if (!terminal) {
    USB_TRACE("CUSBOutputTerminalUnit::Init unit %u: no terminal control (%x)", m_UnitId, status);
    return status;
  }
  ULONG typeCount = 0;
  ULONG jackCount = 0;
  PULONG types = nullptr;
  PJACK_RECORD jacks = nullptr;
  status = ReadTypesAndJacks(terminal, m_TypeIndex, &typeCount, &types, &jackCount, &jacks);
  if (NT_SUCCESS(status)) {
    m_TerminalInfo = *Info;
    // The unit carries exactly one type: the one at its index. The controllers'
    // terminals make one unit per type the device lists but list fewer types
    // themselves; a unit past their list carries the terminal's current type and
    // no jacks.
    ULONG type = 0;
    if (m_TypeIndex < typeCount) {
      type = types[m_TypeIndex];
    } else {
      jackCount = 0;
      status = terminal->GetTerminalTypeCurrentValue(&type);
    }
    if (!NT_SUCCESS(status) || !NT_SUCCESS(COutputTerminalUnit::Init(0, 1, &type, jackCount, jacks))) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  FreeTemporaries(types, jacks);
  terminal->Release();
  USB_TRACE("CUSBOutputTerminalUnit::Init unit %u current type %u", m_UnitId, m_CurrentType);
  USB_TRACE("CUSBOutputTerminalUnit::Init unit %u type index %u status %x", m_UnitId, m_TypeIndex, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  NTSTATUS status;
  PTERMINALCONTROL terminal = QueryTerminal(m_UsbTerminal, &status);
  if (!terminal) {
    return status;
  }
  status = RefreshJacks(terminal, m_TypeIndex, m_JackCount, m_Jacks);
  terminal->Release();
  USB_TRACE("CUSBOutputTerminalUnit::Update unit %u status %x", m_UnitId, status);
  return status;
}
