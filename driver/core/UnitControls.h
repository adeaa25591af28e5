// The control interfaces through which the topology's property handlers, the
// stream engine and the USB unit classes read and change a unit, and the records
// they exchange. Every interface begins with the three IUnknown slots; the slot
// order of each is fixed because USB unit classes replace single slots.
#pragma once

#include <ntddk.h>
#include <stdunk.h>
#include <mmreg.h>

#include "HalCaps.h"

struct IStreamEngine;

// {8EDE1D42-90E4-4B08-96EF-7CBBC472F9ED}
DEFINE_GUID(IID_IOnOffControl, 0x8EDE1D42, 0x90E4, 0x4B08, 0x96, 0xEF, 0x7C, 0xBB, 0xC4, 0x72, 0xF9, 0xED);
// {B0446B44-06EB-403F-8B78-E1E963DEA3CD}
DEFINE_GUID(IID_IVolumeControl, 0xB0446B44, 0x06EB, 0x403F, 0x8B, 0x78, 0xE1, 0xE9, 0x63, 0xDE, 0xA3, 0xCD);
// {03449A8C-92DC-45CA-859F-AC21AD70C59F}
DEFINE_GUID(IID_ITypeChangeSink, 0x03449A8C, 0x92DC, 0x45CA, 0x85, 0x9F, 0xAC, 0x21, 0xAD, 0x70, 0xC5, 0x9F);
// {540C5664-4620-4FDB-9B81-7E2145D95BE3}
DEFINE_GUID(IID_ITerminalControl, 0x540C5664, 0x4620, 0x4FDB, 0x9B, 0x81, 0x7E, 0x21, 0x45, 0xD9, 0x5B, 0xE3);
// {DC7604D8-C1F4-4EA1-818C-F744191B5B18}
DEFINE_GUID(IID_ITerminalTypeControl, 0xDC7604D8, 0xC1F4, 0x4EA1, 0x81, 0x8C, 0xF7, 0x44, 0x19, 0x1B, 0x5B, 0x18);
// {524FA5C2-9FBF-4FC8-B8D2-DC302DEDB0DF}
DEFINE_GUID(IID_ISelectorControl, 0x524FA5C2, 0x9FBF, 0x4FC8, 0xB8, 0xD2, 0xDC, 0x30, 0x2D, 0xED, 0xB0, 0xDF);
// {D31296ED-008B-4C8C-A239-4E6B322E9626}
DEFINE_GUID(IID_ISelectionListener, 0xD31296ED, 0x008B, 0x4C8C, 0xA2, 0x39, 0x4E, 0x6B, 0x32, 0x2E, 0x96, 0x26);
// {E1A6E8A0-3C43-4950-901B-9E84F6C3C2EC}
DEFINE_GUID(IID_IClockControl, 0xE1A6E8A0, 0x3C43, 0x4950, 0x90, 0x1B, 0x9E, 0x84, 0xF6, 0xC3, 0xC2, 0xEC);
// {F52EB3CB-E312-4CB0-AC9C-F6AB1BF9B29A}
DEFINE_GUID(IID_IValueArrayControl, 0xF52EB3CB, 0xE312, 0x4CB0, 0xAC, 0x9C, 0xF6, 0xAB, 0x1B, 0xF9, 0xB2, 0x9A);
// {34480E1C-F752-41EE-81AE-70174C8FB3B3}
DEFINE_GUID(IID_IEffectControl, 0x34480E1C, 0xF752, 0x41EE, 0x81, 0xAE, 0x70, 0x17, 0x4C, 0x8F, 0xB3, 0xB3);
// {9E3FB612-FCD2-4C51-88BA-B1BD3734F1B5}
DEFINE_GUID(IID_ISumUnitControl, 0x9E3FB612, 0xFCD2, 0x4C51, 0x88, 0xBA, 0xB1, 0xBD, 0x37, 0x34, 0xF1, 0xB5);
// {1EDBBC0C-AA74-4046-911E-C8BDE64A66FF}
DEFINE_GUID(IID_IStreamControl, 0x1EDBBC0C, 0xAA74, 0x4046, 0x91, 0x1E, 0xC8, 0xBD, 0xE6, 0x4A, 0x66, 0xFF);
// Device-specific controls of kinds 15 and 19, bound to the capture engine they sit on.
// {A2A9F460-60B0-4AFF-87B8-753B60F24B88}
DEFINE_GUID(IID_IDevSpecificControl, 0xA2A9F460, 0x60B0, 0x4AFF, 0x87, 0xB8, 0x75, 0x3B, 0x60, 0xF2, 0x4B, 0x88);
// {267CEBE5-5821-4D11-8E58-6569B7E95DA1}
DEFINE_GUID(IID_IDevSpecificSwitch, 0x267CEBE5, 0x5821, 0x4D11, 0x8E, 0x58, 0x65, 0x69, 0xB7, 0xE9, 0x5D, 0xA1);
// Units of a render path that are reset when the subdevices are installed.
// {20C8868C-E090-4CEF-BD03-B80F0ECD7C19}
DEFINE_GUID(IID_IRenderPathControl, 0x20C8868C, 0xE090, 0x4CEF, 0xBD, 0x03, 0xB8, 0x0F, 0x0E, 0xCD, 0x7C, 0x19);

// One jack of a terminal, nine 32-bit words. Words 0 to 5 and 7 are the seven
// fields of the KS jack description in their order.
typedef struct _JACK_RECORD {
  ULONG ChannelMapping;      // speaker mask
  ULONG Color;               // 0x00RRGGBB
  ULONG ConnectionType;      // EPcxConnectionType
  ULONG GeoLocation;         // EPcxGeoLocation
  ULONG GenLocation;         // EPcxGenLocation
  ULONG PortConnection;      // EPxcPortConnection
  ULONG DetectionFlags;      // JACK_NO_PRESENCE_DETECTION
  ULONG IsConnected;         // 0 or 1
  ULONG PresenceDetection;   // kept by the USB terminals; the topology does not read it
} JACK_RECORD, *PJACK_RECORD;
typedef const JACK_RECORD* PCJACK_RECORD;
static_assert(sizeof(JACK_RECORD) == 36, "a jack record is nine 32-bit words");

// Detection flag: the jack cannot detect presence.
#define JACK_NO_PRESENCE_DETECTION 0x00000001

// Most terminal-type codes a terminal or a terminal-type unit can take.
#define MAX_TERMINAL_TYPES 5
// Most sample rates a clock unit lists.
#define MAX_CLOCK_RATES 30

DECLARE_INTERFACE_(IOnOffControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetChannelValue)(ULONG Channel, PUCHAR Value) PURE;
  STDMETHOD_(NTSTATUS, SetChannelValue)(ULONG Channel, UCHAR Value) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSupportOnOffChannel)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId, ULONG ChannelCount) PURE;

 protected:
  ~IOnOffControl() = default;
};
typedef IOnOffControl* PONOFFCONTROL;

// Levels are 16.16 fixed-point decibels (the unit of the KS audio level properties).
DECLARE_INTERFACE_(IVolumeControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetVolumeValue)(ULONG Channel, PLONG Value) PURE;
  STDMETHOD_(NTSTATUS, SetVolumeValue)(ULONG Channel, LONG Value) PURE;
  STDMETHOD_(NTSTATUS, GetVolumeRange)(PLONG Maximum, PLONG Minimum, PLONG Resolution) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSupportVolumeChannel)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                             LONG Resolution) PURE;

 protected:
  ~IVolumeControl() = default;
};
typedef IVolumeControl* PVOLUMECONTROL;

// Told the terminal-type code of the pin a switch or level unit serves.
DECLARE_INTERFACE_(ITypeChangeSink, IUnknown) {
  STDMETHOD_(NTSTATUS, NotifyTypeChange)(ULONG Type) PURE;

 protected:
  ~ITypeChangeSink() = default;
};
typedef ITypeChangeSink* PTYPECHANGESINK;

// Slot 11 (Init) differs per terminal class and is declared by each of them.
DECLARE_INTERFACE_(ITerminalControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetTerminalTypeCurrentValue)(PULONG Type) PURE;
  STDMETHOD_(NTSTATUS, GetTerminalTypeCount)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, GetTerminalTypeValueArray)(PULONG Types) PURE;
  STDMETHOD_(NTSTATUS, SetTerminalTypeValue)(ULONG Type) PURE;
  STDMETHOD_(NTSTATUS, GetJackCount)(PULONG Count, ULONG TypeIndex) PURE;
  STDMETHOD_(NTSTATUS, GetJackDescription)(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) PURE;
  STDMETHOD_(NTSTATUS, GetTerminalInfo)(PHAL_CAPS Info) PURE;
  STDMETHOD_(NTSTATUS, SetTerminalInfo)(PCHAL_CAPS Info) PURE;

 protected:
  ~ITerminalControl() = default;
};
typedef ITerminalControl* PTERMINALCONTROL;

DECLARE_INTERFACE_(ITerminalTypeControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetTerminalTypeCurrentValue)(PULONG Type) PURE;
  STDMETHOD_(NTSTATUS, GetTerminalTypeCount)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, GetTerminalTypeValueArray)(PULONG Types) PURE;
  STDMETHOD_(NTSTATUS, SetTerminalTypeValue)(ULONG Type) PURE;
  STDMETHOD_(ULONG, IsTypeChanged)() PURE;
  STDMETHOD_(NTSTATUS, ClearTypeChanged)() PURE;
  STDMETHOD_(NTSTATUS, AddTypeChangeSink)(PTYPECHANGESINK Sink) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId, ULONG Count, const ULONG* Types) PURE;

 protected:
  ~ITerminalTypeControl() = default;
};
typedef ITerminalTypeControl* PTERMINALTYPECONTROL;

// Told by a selector before and after its selection changes. Units on a selector
// input also learn which input they feed (SetSelectionIndex).
DECLARE_INTERFACE_(ISelectionListener, IUnknown) {
  STDMETHOD_(NTSTATUS, OnSelectionChanging)(ULONG NewSelection, ULONG OldSelection) PURE;
  STDMETHOD_(NTSTATUS, OnSelectionChanged)(ULONG NewSelection) PURE;
  STDMETHOD_(NTSTATUS, SetSelectionIndex)(ULONG Index) PURE;

 protected:
  ~ISelectionListener() = default;
};
typedef ISelectionListener* PSELECTIONLISTENER;

// Selections are 1-based positions in the selector's source list.
DECLARE_INTERFACE_(ISelectorControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetSelection)(PULONG Selection) PURE;
  STDMETHOD_(NTSTATUS, SetSelection)(ULONG Input) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSources)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, AddSelectionListener)(PSELECTIONLISTENER Listener) PURE;

 protected:
  ~ISelectorControl() = default;
};
typedef ISelectorControl* PSELECTORCONTROL;

DECLARE_INTERFACE_(IClockControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetSampleRates)(PULONG Count, PULONG Rates) PURE;
  STDMETHOD_(NTSTATUS, GetNumOfSampleRates)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, SetCurrentSampleRate)(ULONG Rate) PURE;
  STDMETHOD_(NTSTATUS, GetCurrentSampleRate)(PULONG Rate) PURE;
  STDMETHOD_(NTSTATUS, IsClockValid)(PUCHAR Valid) PURE;
  STDMETHOD_(NTSTATUS, SetSampleRates)(ULONG Count, const ULONG* Rates) PURE;

 protected:
  ~IClockControl() = default;
};
typedef IClockControl* PCLOCKCONTROL;

DECLARE_INTERFACE_(IValueArrayControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetArrayId)(GUID* ArrayId) PURE;
  STDMETHOD_(NTSTATUS, GetValueCount)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, GetValues)(ULONG First, ULONG Count, PLONG Values) PURE;
  STDMETHOD_(NTSTATUS, SetValues)(ULONG First, ULONG Count, const LONG* Values) PURE;
  STDMETHOD_(NTSTATUS, GetValueInfo)(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId) PURE;

 protected:
  ~IValueArrayControl() = default;
};
typedef IValueArrayControl* PVALUEARRAYCONTROL;

DECLARE_INTERFACE_(IEffectControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetEffectId)(GUID* EffectId) PURE;
  STDMETHOD_(NTSTATUS, SetEffectEnable)(UCHAR Enable) PURE;
  STDMETHOD_(NTSTATUS, GetEffectEnable)(PUCHAR Enable) PURE;
  STDMETHOD_(NTSTATUS, GetParamCount)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, GetParamValue)(ULONG First, ULONG Count, PLONG Values) PURE;
  STDMETHOD_(NTSTATUS, SetParamValue)(ULONG First, ULONG Count, const LONG* Values) PURE;
  STDMETHOD_(NTSTATUS, GetParamInfo)(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) PURE;
  STDMETHOD_(NTSTATUS, Init)(ULONG SourceId) PURE;

 protected:
  ~IEffectControl() = default;
};
typedef IEffectControl* PEFFECTCONTROL;

DECLARE_INTERFACE_(ISumUnitControl, IUnknown) {
  // Non-zero: the unit shows itself as an input terminal (kind 0, no sources).
  STDMETHOD_(NTSTATUS, SetTerminalMode)(UCHAR On) PURE;

 protected:
  ~ISumUnitControl() = default;
};
typedef ISumUnitControl* PSUMUNITCONTROL;

// An object on a stream engine's packet path. Process gets the engine's channel
// buffers (float* const*) for PCM formats and the interleaved packet otherwise.
DECLARE_INTERFACE_(IStreamControl, IUnknown) {
  STDMETHOD_(NTSTATUS, QueryControl)(PVOID Data) PURE;
  STDMETHOD_(NTSTATUS, ConfigureControl)(PVOID Data) PURE;
  STDMETHOD_(NTSTATUS, SetFormat)(const WAVEFORMATEXTENSIBLE* Format) PURE;
  STDMETHOD_(NTSTATUS, Flush)() PURE;
  STDMETHOD_(NTSTATUS, Process)(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) PURE;
  STDMETHOD_(NTSTATUS, Reset)() PURE;

 protected:
  ~IStreamControl() = default;
};
typedef IStreamControl* PSTREAMCONTROL;

// Device-specific control of kind 15 (and, with IID_IDevSpecificSwitch, the switch
// of kind 19): a 32-bit value, and the capture engine the control works on.
DECLARE_INTERFACE_(IDevSpecificControl, IUnknown) {
  STDMETHOD_(NTSTATUS, SetValue)(ULONG Value) PURE;
  STDMETHOD_(NTSTATUS, GetValue)(PULONG Value) PURE;
  STDMETHOD_(NTSTATUS, Reserved5)() PURE;
  STDMETHOD_(NTSTATUS, Reserved6)() PURE;
  STDMETHOD_(NTSTATUS, Reserved7)() PURE;
  STDMETHOD_(NTSTATUS, Reserved8)() PURE;
  STDMETHOD_(NTSTATUS, SetStreamEngine)(IStreamEngine* Engine) PURE;

 protected:
  ~IDevSpecificControl() = default;
};
typedef IDevSpecificControl* PDEVSPECIFICCONTROL;

// A unit on a render path, reset to its first state when the subdevices are installed.
DECLARE_INTERFACE_(IRenderPathControl, IUnknown) {
  STDMETHOD_(NTSTATUS, ResetPath)(ULONG Reason) PURE;

 protected:
  ~IRenderPathControl() = default;
};
typedef IRenderPathControl* PRENDERPATHCONTROL;
