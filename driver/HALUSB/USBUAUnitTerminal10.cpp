/*
 * Sets up UAC 1.0 input and output terminal objects from their descriptors and answers queries for
 * their interfaces. The CUSBUnit initialisers run on the terminal object itself: they ask it for
 * its class-specific face, pass the descriptor to BeginInit, call the terminal's own initialiser
 * through that face and chain the unit last. Each of these steps runs only when the one before it
 * succeeded. The terminal's own initialiser leads to InitTerminal.
 */
#include "USBUAUnitTerminal10.h"

#include <usbaudio.h>

// ---------------------------------------------------------------------------
// Descriptor initialisers

NTSTATUS CUSBUnit::InitInputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  // Asked before BeginInit, so that an object of another class is turned away before any set-up
  // starts.
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10InputTerminal, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* terminal = static_cast<IUSB10InputTerminal*>(face);
  // The 0x00 stands where the UAC 2.0 initialisers pass USB_AUDIO_PROTOCOL_IP_VERSION_02_00.
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_INPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitInputTerminal(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  // Gives back the reference taken by QueryInterface, after success and failure alike.
  terminal->Release();
  return status;
}

NTSTATUS CUSBUnit::InitOutputTerminal10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10OutputTerminal, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* terminal = static_cast<IUSB10OutputTerminal*>(face);
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_OUTPUT_TERMINAL);
  if (NT_SUCCESS(status)) {
    status = terminal->InitOutputTerminal(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  terminal->Release();
  return status;
}

// ---------------------------------------------------------------------------
// Input terminal

NTSTATUS CUSB10InputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // IUSB10InputTerminal extends ITerminalControl, so one pointer serves both identifiers.
  if (!IsEqualGUID(InterfaceId, IID_ITerminalControl) && !IsEqualGUID(InterfaceId, IID_IUSB10InputTerminal)) {
    return status;
  }
  *Interface = PVOID(static_cast<IUSB10InputTerminal*>(this));
  static_cast<IUSB10InputTerminal*>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10InputTerminalUnit::InitInputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitTerminal(Hal);
}

// ---------------------------------------------------------------------------
// Output terminal

NTSTATUS CUSB10OutputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // InitOutputTerminal10 casts the returned PVOID straight to IUSB10OutputTerminal, so exactly
  // that face must be stored here.
  if (!IsEqualGUID(InterfaceId, IID_ITerminalControl) && !IsEqualGUID(InterfaceId, IID_IUSB10OutputTerminal)) {
    return status;
  }
  *Interface = PVOID(static_cast<IUSB10OutputTerminal*>(this));
  static_cast<IUSB10OutputTerminal*>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10OutputTerminalUnit::InitOutputTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitTerminal(Hal);
}
