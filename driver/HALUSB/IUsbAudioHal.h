// IUsbAudioHal: the USB-specific face of the USB hardware abstractions. The
// descriptor walks, the device variants and the units that must re-enumerate the
// stream engines (a selectable output type that changed) reach the hardware
// abstraction through it. Its IUnknown slots forward to the outer object (the USB
// device object).
//
// Two layouts share the one interface identifier, because a hardware abstraction
// is either UAC 1.0 or UAC 2.0 and every caller knows which one it holds:
//   - IUsbAudioHal (below): 10 slots, the UAC 1.0 classes (CHalUAC10 and its
//     device variants).
//   - IUsbAudioHal20 (below): 13 slots, the UAC 2.0 classes. Slots 3 and 4 are the
//     same; slot 5 is the UAC 2.0 streaming walk and slots 6 to 12 build the UAC 2.0
//     audio-control entities, so that variants replace single creators. The UAC 2.0
//     walk of the audio-control interface (UsbParseAudioControl20Interface) calls
//     slots 6 to 12 through this face.
// Never query one layout from an object of the other kind: the identifier does not
// tell them apart. Slots 3 and 4 are one shared face, IUsbAudioHalCommon, that
// both layouts derive from: a caller that needs only those two (the terminal-type
// unit, the device object handing the face on) holds the answer as that face and
// calls it the same way whichever kind of object gave it.
#pragma once

#include <ntddk.h>
#include <stdunk.h>
#include <usb.h>

// {B00C6788-253F-4638-9460-336A8BE6EE9A}
DEFINE_GUID(IID_IUsbAudioHal, 0xB00C6788, 0x253F, 0x4638, 0x94, 0x60, 0x33, 0x6A, 0x8B, 0xE6, 0xEE, 0x9A);

class CUSBStreamEngine;

// The slots both layouts share.
DECLARE_INTERFACE_(IUsbAudioHalCommon, IUnknown) {
  // After an output's selectable type changed: renames and re-registers the engines
  // whose terminal type changed. The argument is not read.
  STDMETHOD_(NTSTATUS, NeedReenumStreamEngineType)(PVOID Unused) PURE;  // 3
  // The HAL callback object units notify through; null out: STATUS_UNSUCCESSFUL.
  STDMETHOD_(NTSTATUS, GetHalCallbackObject)(PCALLBACK_OBJECT * Callback) PURE;  // 4

 protected:
  ~IUsbAudioHalCommon() = default;
};
typedef IUsbAudioHalCommon* PUSBAUDIOHALCOMMON;

DECLARE_INTERFACE_(IUsbAudioHal, IUsbAudioHalCommon) {
  // The class-specific descriptors after the audio-control interface descriptor
  // Interface, Length bytes up to the end of the configuration, into USB units.
  STDMETHOD_(NTSTATUS, UsbParseAudioControl10Interface)(const UCHAR* Interface, ULONG Length) PURE;  // 5
  // The audio-streaming interfaces from Interface (Length bytes up to the end of
  // Configuration) into stream engines and formats.
  STDMETHOD_(NTSTATUS, UsbParseAudioStream10Interface)
  (PUSB_CONFIGURATION_DESCRIPTOR Configuration, const UCHAR* Interface, ULONG Length) PURE;  // 6
  // Adds the unit StartId and every unit upstream of it to Engine.
  STDMETHOD_(NTSTATUS, AttachPathUnits)(CUSBStreamEngine * Engine, ULONG StartId) PURE;  // 7
  // Device set-up on every return to D0; the plain UAC 1.0 class does nothing.
  STDMETHOD_(NTSTATUS, InitHardware)(ULONG Argument) PURE;  // 8
  // A two-unit engine (terminal to terminal) gets a software mute between them.
  STDMETHOD_(NTSTATUS, InsertStreamMute)(CUSBStreamEngine * Engine) PURE;  // 9

 protected:
  ~IUsbAudioHal() = default;
};
typedef IUsbAudioHal* PUSBAUDIOHAL;

DECLARE_INTERFACE_(IUsbAudioHal20, IUsbAudioHalCommon) {
  STDMETHOD_(NTSTATUS, UsbParseAudioStream20Interface)
  (PUSB_CONFIGURATION_DESCRIPTOR Configuration, const UCHAR* Interface, ULONG Length) PURE;  // 5
  // Each creator builds one USB unit object from a validated class-specific
  // descriptor and adds it to the hardware abstraction's USB-unit list.
  STDMETHOD_(NTSTATUS, CreateInputTerminal20)(const UCHAR* Descriptor) PURE;   // 6
  STDMETHOD_(NTSTATUS, CreateOutputTerminal20)(const UCHAR* Descriptor) PURE;  // 7
  STDMETHOD_(NTSTATUS, CreateMixerUnit20)(const UCHAR* Descriptor) PURE;       // 8
  STDMETHOD_(NTSTATUS, CreateSelectorUnit20)(const UCHAR* Descriptor) PURE;    // 9
  STDMETHOD_(NTSTATUS, CreateFeatureUnit20)(const UCHAR* Descriptor) PURE;     // 10
  STDMETHOD_(NTSTATUS, CreateClockSource20)(const UCHAR* Descriptor) PURE;     // 11
  STDMETHOD_(NTSTATUS, CreateExtensionUnit20)(const UCHAR* Descriptor) PURE;   // 12

 protected:
  ~IUsbAudioHal20() = default;
};
typedef IUsbAudioHal20* PUSBAUDIOHAL20;
