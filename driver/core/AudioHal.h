// The hardware abstraction (HAL): the object that stands for one audio device. It
// owns the device's units and stream engines, probes the hardware, wires units
// and engines together, starts and stops them, follows the device's power state
// and tells kernel listeners when a unit reports a change.
//
// IAudioHal is the interface every HAL answers; CAudioHal is the common base. The
// USB device object answers IAudioHal by forwarding to the HAL it owns; the USB
// HAL classes derive from CAudioHal and replace single slots (ProbHW always).
#pragma once

#include <portcls.h>

#include "AudioUnit.h"
#include "HalCaps.h"
#include "IStreamEngine.h"
#include "ObjectList.h"
#include "UnitControls.h"

// {7284B608-74F9-4B95-A5BB-EC6DDD0B6F58}
DEFINE_GUID(IID_IAudioHal, 0x7284B608, 0x74F9, 0x4B95, 0xA5, 0xBB, 0xEC, 0x6D, 0xDD, 0x0B, 0x6F, 0x58);

// The record a HAL sends on its callback object ("\Callback\AudioHalAddr%p") as
// the first argument of ExNotifyCallback (the second is null).
typedef struct _HAL_NOTIFICATION {
  ULONG EventClass;  // HAL_EVENT_CLASS_UNIT
  ULONG Event;       // HAL_EVENT_UNIT_CONTROL_CHANGED
  ULONG UnitId;      // the logical unit whose control changed
  ULONG Reserved;
  ULONGLONG Reserved2;
} HAL_NOTIFICATION, *PHAL_NOTIFICATION;
static_assert(sizeof(HAL_NOTIFICATION) == 24, "the HAL notification record is 24 bytes");

#define HAL_EVENT_CLASS_UNIT 1
#define HAL_EVENT_UNIT_CONTROL_CHANGED 1

// Longest callback-object name, in characters without the terminator.
#define HAL_CALLBACK_NAME_CHARS 49

DECLARE_INTERFACE_(IAudioHal, IUnknown) {
  // The capability record of the engine at EngineIndex.
  STDMETHOD_(NTSTATUS, GetHalCaps)(ULONG EngineIndex, PHAL_CAPS Caps) PURE;           // 3
  STDMETHOD_(NTSTATUS, GetComponentId)(PKSCOMPONENTID ComponentId) PURE;              // 4
  STDMETHOD_(ULONG, GetStreamEngineCount)() PURE;                                    // 5
  // Borrowed pointer: no reference is added.
  STDMETHOD_(NTSTATUS, GetStreamEngine)(ULONG Index, PSTREAMENGINE* Engine) PURE;     // 6
  STDMETHOD_(ULONG, GetUnitCount)() PURE;                                            // 7
  // Borrowed pointer: no reference is added.
  STDMETHOD_(NTSTATUS, GetUnit)(ULONG Index, PAUDIOUNIT* Unit) PURE;                  // 8
  STDMETHOD_(PVOID, GetDeviceContext)() PURE;                                        // 9
  STDMETHOD_(NTSTATUS, Init)(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3,
                             PVOID Argument4) PURE;                                  // 10
  STDMETHOD_(NTSTATUS, Start)() PURE;                                                // 11
  STDMETHOD_(NTSTATUS, Stop)() PURE;                                                 // 12
  STDMETHOD_(NTSTATUS, RegisterHalCallback)(PCALLBACK_FUNCTION Callback, PVOID Context,
                                            PVOID* Registration) PURE;               // 13
  STDMETHOD_(NTSTATUS, UnregisterHalCallback)(PVOID Registration) PURE;              // 14
  STDMETHOD_(NTSTATUS, PreDispatchIrp)(PIRP Irp) PURE;                               // 15
  STDMETHOD_(NTSTATUS, SetIdleState)(ULONG State) PURE;                              // 16
  STDMETHOD_(ULONG, GetIdleState)() PURE;                                            // 17
  STDMETHOD_(NTSTATUS, ProbHW)() PURE;                                               // 18
  STDMETHOD_(NTSTATUS, Reserved19)() PURE;                                           // 19
  STDMETHOD_(NTSTATUS, InstallSubdevices)() PURE;                                    // 20
  // The capability record for an engine type (0 render, 1 capture) and terminal-type code.
  STDMETHOD_(NTSTATUS, GetHalCapsFor)(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) PURE;  // 21

 protected:
  ~IAudioHal() = default;
};
typedef IAudioHal* PAUDIOHAL;

class CAudioHal : public IAudioHal, public IAdapterPowerManagement, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CAudioHal(PUNKNOWN UnknownOuter);
  ~CAudioHal() override;

  // IAudioHal
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) override;
  STDMETHODIMP_(NTSTATUS) GetComponentId(PKSCOMPONENTID ComponentId) override;
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override;
  STDMETHODIMP_(NTSTATUS) GetStreamEngine(ULONG Index, PSTREAMENGINE* Engine) override;
  STDMETHODIMP_(ULONG) GetUnitCount() override;
  STDMETHODIMP_(NTSTATUS) GetUnit(ULONG Index, PAUDIOUNIT* Unit) override;
  STDMETHODIMP_(PVOID) GetDeviceContext() override;
  STDMETHODIMP_(NTSTATUS) Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3,
                               PVOID Argument4) override;
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) RegisterHalCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                              PVOID* Registration) override;
  STDMETHODIMP_(NTSTATUS) UnregisterHalCallback(PVOID Registration) override;
  STDMETHODIMP_(NTSTATUS) PreDispatchIrp(PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) SetIdleState(ULONG State) override;
  STDMETHODIMP_(ULONG) GetIdleState() override;
  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  STDMETHODIMP_(NTSTATUS) Reserved19() override;
  STDMETHODIMP_(NTSTATUS) InstallSubdevices() override;
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;

  // IAdapterPowerManagement
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE NewStateQuery) override;
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) override;

  // Helpers of the derived classes and the descriptor walks. The list takes one
  // reference; FindUnitById hands out a borrowed pointer (the last unit with the id).
  NTSTATUS AddUnit(PAUDIOUNIT Unit);
  NTSTATUS AddStreamEngine(PSTREAMENGINE Engine);
  NTSTATUS FindUnitById(ULONG UnitId, PAUDIOUNIT* Unit);
  // Restore on every unit in list order, stopping at the first failure.
  NTSTATUS RestoreUnits();
  // Sends {1, 1, UnitId} on the HAL callback object.
  void NotifyUnitChange(ULONG UnitId);

 protected:
  // The power handling both USB Audio Class HALs share: on a change to D0 the
  // power-up hook (the UAC 1.0 HALs run InitHardware there) and RestoreUnits,
  // then every engine's power notification (and miniport update on D0), then the
  // HAL's own Start or Stop through IAudioHal.
  void UsbAudioPowerChangeState(POWER_STATE NewState);
  virtual void OnUsbPowerUp() {}

  PDEVICE_OBJECT m_DeviceObject;
  PVOID m_InitArgument3;
  PVOID m_InitArgument4;
  ULONG m_PowerState;  // 1 = D0 ... 4 = D3
  PCALLBACK_OBJECT m_HalCallback;
  CObjectList* m_UnitList;    // IAudioUnit pointers, one reference each
  CObjectList* m_EngineList;  // IStreamEngine pointers, one reference each
  HAL_CAPS m_Caps;

 private:
  NTSTATUS CreateHalCallback(PWSTR NameBuffer);
  void ReleaseUnitsAndEngines();
  NTSTATUS WireSelectorInputs(PAUDIOUNIT Selector);
  NTSTATUS WireSelectorInput(PAUDIOUNIT Selector, PSELECTORCONTROL SelectorControl, ULONG Input, ULONG SourceId);
  void BindEngineUnits(PSTREAMENGINE Engine);
};
