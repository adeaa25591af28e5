// CUSBEffectUnit: an effect whose switch is a control of a USB unit (the UAC 1.0
// vendor feature control 0x8C, and the per-controller effect units that derive
// from this class). The enable state goes to the device through the USB unit's
// IUSBSwitchControl (channel 0) and is saved under "Unit%02d_" (1 byte).
//
// Every time the enable state is sent to or read from the device both change flags
// are set (from 0 to 1, interlocked); the deriving effect classes consume them on
// the transfer path at DISPATCH_LEVEL. The IStreamControl face keeps the stream's
// format for them and otherwise does nothing here.
//
// The enable state is serialised by the effect base's kernel mutex (PASSIVE_LEVEL).
#pragma once

#include "ProcessingUnits.h"
#include "USBUnitControls.h"

class CUSBEffectUnit : public CEffectUnit, public IStreamControl {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  using CEffectUnit::Init;

  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);

  // IEffectControl slots 4 and 5.
  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) GetEffectEnable(PUCHAR Enable) override;
  // IAudioUnit: the stored state to the device again; the device's state taken.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

  // IStreamControl
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // Change flag Index (0 or 1): TRUE once, when it was set since the last call.
  BOOLEAN ConsumeChangeFlag(ULONG Index);

 protected:
  PUSBSWITCHCONTROL QuerySwitch(NTSTATUS* Status);
  void MarkChanged();
  void SaveEnable();

  PVOID m_DeviceContext;  // the settings store's device object
  PAUDIOUNIT m_UsbUnit;   // not referenced: the USB unit object outlives it
  ULONG m_Control;        // control selector of the switch
  volatile LONG m_ChangeFlags[2];
  KSPIN_LOCK m_SpinLock;  // for the deriving classes' transfer-path state
  ULONG m_Initialised;    // 1 once InitFromFeatureUnit ran
  WAVEFORMATEXTENSIBLE m_Format;
};
