// The device-facing control interfaces of the USB unit objects: the switches and
// levels of feature units, addressed by control selector and logical channel, and
// the clock source of UAC 2.0 terminals. Slot order is fixed: logical units call
// them through these declarations only.
#pragma once

#include <ntddk.h>
#include <stdunk.h>

// {AE45E80C-D8A3-4E59-B8DF-C0EC0B62F3CC}
DEFINE_GUID(IID_IUSBSwitchControl, 0xAE45E80C, 0xD8A3, 0x4E59, 0xB8, 0xDF, 0xC0, 0xEC, 0x0B, 0x62, 0xF3, 0xCC);
// {934E9EE1-3402-4AE4-B520-E1E4925FAC8E}
DEFINE_GUID(IID_IUSBVolumeControl, 0x934E9EE1, 0x3402, 0x4AE4, 0xB5, 0x20, 0xE1, 0xE4, 0x92, 0x5F, 0xAC, 0x8E);
// {E2FABFB5-CA88-4F28-AFF8-48505FDC234B}
DEFINE_GUID(IID_IUSBTerminalClock, 0xE2FABFB5, 0xCA88, 0x4F28, 0xAF, 0xF8, 0x48, 0x50, 0x5F, 0xDC, 0x23, 0x4B);

// Control is the feature-unit control selector (bit 7 set: a vendor control);
// Channel is a logical channel counted from 0, mapped to USB channels per class.
DECLARE_INTERFACE_(IUSBSwitchControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetSwitchValue)(ULONG Control, ULONG Channel, PUCHAR Value) PURE;
  STDMETHOD_(NTSTATUS, SetSwitchValue)(ULONG Control, ULONG Channel, UCHAR Value) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSupportSwitchChannel)(ULONG Control, PULONG Count) PURE;

 protected:
  ~IUSBSwitchControl() = default;
};
typedef IUSBSwitchControl* PUSBSWITCHCONTROL;

// Levels in 16.16 dB; 0x80000000 is silence (the USB value 0x8000).
DECLARE_INTERFACE_(IUSBVolumeControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetVolumeValue)(ULONG Control, ULONG Channel, PLONG Value) PURE;
  STDMETHOD_(NTSTATUS, SetVolumeValue)(ULONG Control, ULONG Channel, LONG Value) PURE;
  STDMETHOD_(NTSTATUS, GetVolumeRange)(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSupportVolumeChannel)(ULONG Control, PULONG Count) PURE;

 protected:
  ~IUSBVolumeControl() = default;
};
typedef IUSBVolumeControl* PUSBVOLUMECONTROL;

// The bCSourceID of a UAC 2.0 terminal, for the streaming-interface parser.
DECLARE_INTERFACE_(IUSBTerminalClock, IUnknown) {
  STDMETHOD_(NTSTATUS, GetClockSourceId)(PULONG ClockSourceId) PURE;

 protected:
  ~IUSBTerminalClock() = default;
};
typedef IUSBTerminalClock* PUSBTERMINALCLOCK;

// {70FC6CA1-E533-4811-9EE4-E887D7B8D089}
DEFINE_GUID(IID_IUSBTypeChangeSink, 0x70FC6CA1, 0xE533, 0x4811, 0x9E, 0xE4, 0xE8, 0x87, 0xD7, 0xB8, 0xD0, 0x89);

// Told the new terminal-type code of the pin a USB switch or level unit serves, with
// the hardware abstraction's callback object through which the unit reports that it
// reloaded its values ({1, 1, unit id, 0}; null: no report). The USB terminal-type
// unit calls it on each of its sinks that answers it, and ITypeChangeSink on the
// others; the USB switch and level units answer both (ITypeChangeSink as a null
// callback).
DECLARE_INTERFACE_(IUSBTypeChangeSink, IUnknown) {
  STDMETHOD_(NTSTATUS, NotifyTypeChange)(ULONG Type, PCALLBACK_OBJECT Callback) PURE;

 protected:
  ~IUSBTypeChangeSink() = default;
};
typedef IUSBTypeChangeSink* PUSBTYPECHANGESINK;
