// The topology filter's automation: the private property sets, the automation
// tables of the filter and of every node kind, the static dispatchers they name and
// the control-change event handler. The handlers find the unit behind a node or a
// pin of the CTopoMiniport that is the request's major target and call the unit's
// control interface.
#pragma once

#include <portcls.h>

#include "UnitControls.h"

// {1B4400F0-9627-4EE7-A593-B37C034EF0DE}: 2 interface version (filter, GET), 3 level
// with event (level nodes, SET), 4 jack description (filter, GET).
DEFINE_GUID(KSPROPSETID_PrivateTopology, 0x1B4400F0, 0x9627, 0x4EE7, 0xA5, 0x93, 0xB3, 0x7C, 0x03, 0x4E, 0xF0, 0xDE);
// {A210D309-0822-456B-BD3C-2196567CADA7}: 1 terminal info of a pin (filter, GET).
DEFINE_GUID(KSPROPSETID_TerminalInfo, 0xA210D309, 0x0822, 0x456B, 0xBD, 0x3C, 0x21, 0x96, 0x56, 0x7C, 0xAD, 0xA7);
// {00A34C4A-26E6-4095-98E9-77FAE2F11FB6}: 1 class identifier of a device-specific node.
DEFINE_GUID(KSPROPSETID_NodeClass, 0x00A34C4A, 0x26E6, 0x4095, 0x98, 0xE9, 0x77, 0xFA, 0xE2, 0xF1, 0x1F, 0xB6);
// {ED76304D-B322-4ECB-9B9E-8E13C1465F04}: 1 list of terminal-type codes, 2 current code.
DEFINE_GUID(KSPROPSETID_OutputPinType, 0xED76304D, 0xB322, 0x4ECB, 0x9B, 0x9E, 0x8E, 0x13, 0xC1, 0x46, 0x5F, 0x04);
// {561BABB8-E02F-4500-9BEF-E0BE8B7C4630}: 1 array id, 2 value count, 3 set values,
// 4 get values, 5 value information.
DEFINE_GUID(KSPROPSETID_ValueArray, 0x561BABB8, 0xE02F, 0x4500, 0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C, 0x46, 0x30);
// {369C31B9-34E6-4640-99B6-ADD16CF11994}: 1 effect id, 2 parameter count, 3 parameter
// information, 4 parameters.
DEFINE_GUID(KSPROPSETID_EffectParam, 0x369C31B9, 0x34E6, 0x4640, 0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1, 0x19, 0x94);
// {C268AAF7-E045-4B5B-B4AD-02F4FA2586ED}: 1 switch value.
DEFINE_GUID(KSPROPSETID_EffectSwitch, 0xC268AAF7, 0xE045, 0x4B5B, 0xB4, 0xAD, 0x02, 0xF4, 0xFA, 0x25, 0x86, 0xED);

#define TOPO_PROP_VERSION 2
#define TOPO_PROP_LEVEL_WITH_EVENT 3
#define TOPO_PROP_JACK_DESCRIPTION 4
#define TOPO_INTERFACE_VERSION 0x00030000

// Node names and classes of the device-specific node kinds.
// {BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A}
DEFINE_GUID(NODENAME_InputGainPad, 0xBAE3AD68, 0x0CB6, 0x4A9A, 0x94, 0xB5, 0x0B, 0xB6, 0x28, 0xC4, 0x1D, 0x7A);
// {0D18F5A4-5721-4A07-92E5-843099FA8FDB}
DEFINE_GUID(NODENAME_TerminalType, 0x0D18F5A4, 0x5721, 0x4A07, 0x92, 0xE5, 0x84, 0x30, 0x99, 0xFA, 0x8F, 0xDB);
// {97491449-E534-4A7E-B14F-941B207D586D}
DEFINE_GUID(NODENAME_DevSpecificControl, 0x97491449, 0xE534, 0x4A7E, 0xB1, 0x4F, 0x94, 0x1B, 0x20, 0x7D, 0x58, 0x6D);
// {A63DF7EA-8A37-450D-832C-5B9064235851}
DEFINE_GUID(NODENAME_OutputSelector, 0xA63DF7EA, 0x8A37, 0x450D, 0x83, 0x2C, 0x5B, 0x90, 0x64, 0x23, 0x58, 0x51);
// {FDA49636-C86D-4E91-A707-A1252E3F19E6}
DEFINE_GUID(NODENAME_DeviceSwitch, 0xFDA49636, 0xC86D, 0x4E91, 0xA7, 0x07, 0xA1, 0x25, 0x2E, 0x3F, 0x19, 0xE6);
// {DB357A6F-C4B1-4390-8C07-CBDFA9D5C047}
DEFINE_GUID(NODENAME_ExtSwitchA, 0xDB357A6F, 0xC4B1, 0x4390, 0x8C, 0x07, 0xCB, 0xDF, 0xA9, 0xD5, 0xC0, 0x47);
// {BAC99DE1-D910-4D46-B7C7-8CD7B4832B5A}
DEFINE_GUID(NODENAME_ExtSwitchB, 0xBAC99DE1, 0xD910, 0x4D46, 0xB7, 0xC7, 0x8C, 0xD7, 0xB4, 0x83, 0x2B, 0x5A);
// {581622BA-AC3D-4A03-9765-E25A65513704}
DEFINE_GUID(NODENAME_ExtSwitchC, 0x581622BA, 0xAC3D, 0x4A03, 0x97, 0x65, 0xE2, 0x5A, 0x65, 0x51, 0x37, 0x04);

// The output selector of kind 17.
// {39F527DD-1800-4CFA-B3F3-4FCD2C6301BB}
DEFINE_GUID(IID_IOutputSelectorControl, 0x39F527DD, 0x1800, 0x4CFA, 0xB3, 0xF3, 0x4F, 0xCD, 0x2C, 0x63, 0x01, 0xBB);
DECLARE_INTERFACE_(IOutputSelectorControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetValue)(PULONG Value) PURE;                    // 3
  STDMETHOD_(NTSTATUS, Reserved4)() PURE;                               // 4
  STDMETHOD_(NTSTATUS, SetValue)(ULONG Value) PURE;                     // 5
  STDMETHOD_(NTSTATUS, GetRange)(PULONG Maximum, PULONG Minimum) PURE;  // 6

 protected:
  ~IOutputSelectorControl() = default;
};
typedef IOutputSelectorControl* POUTPUTSELECTORCONTROL;

// The effect switch of kind 26.
// {AA978CF6-0C30-40E0-A559-EA9AE9A4F276}
DEFINE_GUID(IID_IEffectSwitchControl, 0xAA978CF6, 0x0C30, 0x40E0, 0xA5, 0x59, 0xEA, 0x9A, 0xE9, 0xA4, 0xF2, 0x76);
DECLARE_INTERFACE_(IEffectSwitchControl, IUnknown) {
  STDMETHOD_(NTSTATUS, GetEffectId)(GUID * EffectId) PURE;  // 3
  STDMETHOD_(NTSTATUS, GetValue)(PULONG Value) PURE;        // 4
  STDMETHOD_(NTSTATUS, SetValue)(ULONG Value) PURE;         // 5

 protected:
  ~IEffectSwitchControl() = default;
};
typedef IEffectSwitchControl* PEFFECTSWITCHCONTROL;

// Automation tables.
extern const PCAUTOMATION_TABLE TopoFilterAutomation;
extern const PCAUTOMATION_TABLE TopoVolumeAutomation;
extern const PCAUTOMATION_TABLE TopoToneAutomation;
extern const PCAUTOMATION_TABLE TopoMuteAutomation;
extern const PCAUTOMATION_TABLE TopoAgcAutomation;
extern const PCAUTOMATION_TABLE TopoLoudnessAutomation;
extern const PCAUTOMATION_TABLE TopoMuxAutomation;
extern const PCAUTOMATION_TABLE TopoDevSpecificValueAutomation;
extern const PCAUTOMATION_TABLE TopoDevSpecificAutomation;
extern const PCAUTOMATION_TABLE TopoOutputPinTypeAutomation;
extern const PCAUTOMATION_TABLE TopoValueArrayAutomation;
extern const PCAUTOMATION_TABLE TopoEffectAutomation;

// Dispatchers (one per automation entry kind).
NTSTATUS PropertyHandlerOnOff(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerLevel(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerMux(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerDevSpecific(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerNodeClass(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerFilterPrivate(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerFilterJackGeneral(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerFilterJack(PPCPROPERTY_REQUEST Request);
NTSTATUS PropertyHandlerFilterTerminalInfo(PPCPROPERTY_REQUEST Request);
NTSTATUS EventHandlerControlChange(PPCEVENT_REQUEST Request);
