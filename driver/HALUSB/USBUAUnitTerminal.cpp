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
    if (*jacks) {
      // A terminal that answers success without writing them leaves zeroes, not pool.
      RtlZeroMemory(*jacks, bytes);
    }
    status = *jacks ? terminal->GetJackDescription(bytes, *jacks, typeIndex) : STATUS_INSUFFICIENT_RESOURCES;
  }
  return status;
}

// The jacks of one type index again, read from the USB terminal into the caller's
// Buffer (Capacity records) or, for more, into a temporary ("Term") the caller frees;
// the caller stores them in the unit, whose KS readers never see them half written.
constexpr ULONG kRefreshJacks = 8;

NTSTATUS ReadJacksAgain(PTERMINALCONTROL terminal, ULONG typeIndex, PJACK_RECORD buffer, PULONG jackCount,
                        PJACK_RECORD* jacks, PJACK_RECORD* temporary) {
  PAGED_CODE();
  *jacks = nullptr;
  *temporary = nullptr;
  *jackCount = 0;
  ULONG count = 0;
  if (!NT_SUCCESS(terminal->GetJackCount(&count, typeIndex))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!count) {
    return STATUS_SUCCESS;
  }
  PJACK_RECORD records = buffer;
  if (count > kRefreshJacks) {
    *temporary = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, count * sizeof(JACK_RECORD), TAG_TERM));
    if (!*temporary) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    records = *temporary;
  }
  RtlZeroMemory(records, count * sizeof(JACK_RECORD));
  const NTSTATUS status = terminal->GetJackDescription(count * sizeof(JACK_RECORD), records, typeIndex);
  *jacks = records;
  *jackCount = count;
  return status;
}

// A read whose records are worth keeping: the terminal fills them even when its
// connection-mask read failed, and writes nothing when it refuses the call.
bool Stores(NTSTATUS status) { return status != STATUS_INSUFFICIENT_RESOURCES && status != STATUS_INVALID_PARAMETER; }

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
  ULONG current = 0;
  if (NT_SUCCESS(terminal->GetTerminalTypeCurrentValue(&current))) {
    StoreCurrentType(current);
  }
  JACK_RECORD buffer[kRefreshJacks];
  ULONG count = 0;
  PJACK_RECORD jacks = nullptr, temporary = nullptr;
  status = ReadJacksAgain(terminal, 0, buffer, &count, &jacks, &temporary);
  terminal->Release();
  // Without memory, or when the terminal wrote no records, the records held stay.
  if (Stores(status) && StoreJacks(jacks, count) == STATUS_INSUFFICIENT_RESOURCES) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  FreeTemporaries(nullptr, temporary);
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
  JACK_RECORD buffer[kRefreshJacks];
  ULONG count = 0;
  PJACK_RECORD jacks = nullptr, temporary = nullptr;
  status = ReadJacksAgain(terminal, m_TypeIndex, buffer, &count, &jacks, &temporary);
  terminal->Release();
  if (Stores(status) && StoreJacks(jacks, count) == STATUS_INSUFFICIENT_RESOURCES) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  FreeTemporaries(nullptr, temporary);
  USB_TRACE("CUSBOutputTerminalUnit::Update unit %u status %x", m_UnitId, status);
  return status;
}
