/*
 * Sets up UAC 2.0 input and output terminal objects from their descriptors, and lets callers find
 * the clock source a terminal names. The CUSBUnit initialisers get the terminal's face from the
 * object itself, then run BeginInit, the terminal's own initialiser and ChainUnits, stopping at
 * the first failure. Beside its terminal control each class offers a separate clock face, whose
 * GetClockSourceId reads the identifier from m_Descriptor on every call.
 */
#include "USBUAUnitTerminal20.h"

#include <usbaudio.h>

#include "USBTrace.h"

namespace {

// Where bCSourceID stands in a descriptor of subtype 2 or 3 that reaches it.
NTSTATUS ClockSourceOf(const UCHAR* Descriptor, PULONG ClockSourceId) {
  // The null tests come before the first descriptor byte is read. On any failure the caller's
  // ClockSourceId is left unwritten.
  if (!ClockSourceId || !Descriptor || Descriptor[1] != USB_AUDIO_CS_INTERFACE) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG at;
  if (Descriptor[2] == USB_AUDIO_AC_INPUT_TERMINAL) {
    at = 7;
  } else if (Descriptor[2] == USB_AUDIO_AC_OUTPUT_TERMINAL) {
    // One byte later than in an input terminal, because an output terminal has its bSourceID at
    // byte 7.
    at = 8;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // Byte 0 is the descriptor's length, so the last valid index is one less: an input terminal of
  // length 7 ends at byte 6 and is refused, while length 8 just reaches byte 7.
  if (Descriptor[0] <= at) {
    return STATUS_INVALID_PARAMETER;
  }
  *ClockSourceId = Descriptor[at];
  return STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor initialisers

NTSTATUS CUSBUnit::InitInputTerminal20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20InputTerminal, &face)) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only CUSB20InputTerminalUnit answers the identifier, so this object is one.
  auto* terminal = static_cast<CUSB20InputTerminalUnit*>(static_cast<PTERMINALCONTROL>(face));
  // The face is a PTERMINALCONTROL, the type NonDelegatingQueryInterface stored in the PVOID. The
  // cast has to go back through that same type before going down to the class, or the object's
  // address could come out wrong.
  NTSTATUS status =
      BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, USB_AUDIO_AC_INPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitInputTerminal(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  // Balances the QueryInterface above whether or not the initialisation succeeded.
  static_cast<PTERMINALCONTROL>(face)->Release();
  return status;
}

NTSTATUS CUSBUnit::InitOutputTerminal20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20OutputTerminal, &face)) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* terminal = static_cast<IUSB20OutputTerminal*>(face);
  NTSTATUS status =
      BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, USB_AUDIO_AC_OUTPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitOutputTerminal(Hal);
  }
  // Chaining comes last, so a terminal whose initialisation failed is not chained.
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  terminal->Release();
  return status;
}

// ---------------------------------------------------------------------------
// Input terminal

NTSTATUS CUSB20InputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // Both terminal identifiers give the same face, but the clock interface is another base with its
  // own pointer, so each branch needs its own cast.
  if (IsEqualGUID(InterfaceId, IID_ITerminalControl) || IsEqualGUID(InterfaceId, IID_IUSB20InputTerminal)) {
    *Interface = PVOID(static_cast<PTERMINALCONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBTerminalClock)) {
    *Interface = PVOID(static_cast<PUSBTERMINALCLOCK>(this));
  } else {
    return status;
  }
  // Works for either face, since each begins with the IUnknown methods. The reference is taken on
  // the very pointer the caller receives and will release.
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CUSB20InputTerminalUnit::InitInputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitTerminal(Hal);
}

// Fails with STATUS_INVALID_PARAMETER while m_Descriptor is null, or when the descriptor is too
// short to hold the identifier.
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetClockSourceId(PULONG ClockSourceId) {
  PAGED_CODE();
  return ClockSourceOf(m_Descriptor, ClockSourceId);
}

// ---------------------------------------------------------------------------
// Output terminal

NTSTATUS CUSB20OutputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_ITerminalControl) || IsEqualGUID(InterfaceId, IID_IUSB20OutputTerminal)) {
    *Interface = PVOID(static_cast<IUSB20OutputTerminal*>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBTerminalClock)) {
    *Interface = PVOID(static_cast<PUSBTERMINALCLOCK>(this));
  } else {
    // Returns the refusal that CUSBUnit gave for an identifier neither class knows.
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitTerminal(Hal);
}

STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetClockSourceId(PULONG ClockSourceId) {
  PAGED_CODE();
  return ClockSourceOf(m_Descriptor, ClockSourceId);
}
