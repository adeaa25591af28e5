// CHalUAC20: the hardware abstraction of USB Audio Class 2.0 devices and the base
// of the UAC 2.0 device variants. On top of CAudioHal it answers IUsbAudioHal in
// its 13-slot UAC 2.0 layout (IUsbAudioHal20): slot 5 walks the audio-streaming
// interfaces, slots 6 to 12 build the audio-control entities, so that a variant
// replaces single creators. The probe runs both walks, flags the jacks of the
// microphone terminal and, for one device, registers its ASIO driver. A status
// thread reads the UAC 2.0 interrupt data messages of the audio-control interface
// and keeps a bulk IN pipe of that interface drained when there is one.
//
// The device object creates it aggregated (its outer IUnknown is the device
// object, which answers IUSBDev); the IUnknown slots of IUsbAudioHal20 forward
// there. The USB unit objects of the audio-control walk live in the USB-unit list,
// newest first, one reference each.
//
// Pageable, PASSIVE_LEVEL. The status thread calls CheckUpdateUnit, the HAL
// callback and the engines' UpdateMiniport concurrently with the topology; those
// take their own locks.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>

#include "HalUAC10.h"

// Bytes of one UAC 2.0 interrupt data message; the interrupt pipe must have this
// maximum packet size.
#define HAL20_INTERRUPT_MESSAGE_BYTES 6
// Bytes of the bulk IN receive buffer.
#define HAL20_BULK_BUFFER_BYTES 512

class CHalUAC20 : public IUsbAudioHal20, public CAudioHal {
 public:
  DECLARE_STD_UNKNOWN();
  CHalUAC20(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  ~CHalUAC20() override;

  // IUsbAudioHal20
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID Unused) override;
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT* Callback) override;
  STDMETHODIMP_(NTSTATUS)
  UsbParseAudioStream20Interface(PUSB_CONFIGURATION_DESCRIPTOR Configuration, const UCHAR* Interface,
                                 ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) CreateInputTerminal20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateOutputTerminal20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateMixerUnit20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateSelectorUnit20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateFeatureUnit20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateClockSource20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateExtensionUnit20(const UCHAR* Descriptor) override;

  // IAudioHal slots of this class
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) override;
  STDMETHODIMP_(NTSTATUS)
  Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3, PVOID Argument4) override;
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;

  // IAdapterPowerManagement slot 3: the USB power handling, no hardware set-up.
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;

  // The walks' entries (called by ProbHW) and their UAC 2.0 steps.
  NTSTATUS ParseAudioControl();
  NTSTATUS ParseAudioStreaming();
  NTSTATUS FindUsbUnitById(ULONG DescriptorId, PUSBUNIT* Unit);
  NTSTATUS AddUsbUnit(PUSBUNIT Unit);
  // One USB unit of the audio-control walk: New makes the object (its sequence is the
  // USB-unit list's count; null when there is no memory), Initialise sets it up from
  // the validated Descriptor, and the list takes it. Variants make their own unit
  // classes through it.
  typedef PUSBUNIT (*PNEW_USB_UNIT)(ULONG Sequence);
  typedef NTSTATUS (CUSBUnit::*PINIT_USB_UNIT)(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);
  NTSTATUS MakeUsb20Unit(const UCHAR* Descriptor, PNEW_USB_UNIT New, PINIT_USB_UNIT Initialise);
  NTSTATUS InsertWaveFormatToStream20(CUSBStreamEngine* Engine, ULONG ClockUnitId, UCHAR FormatType, ULONG Formats,
                                      UCHAR AlternateSetting, WAVEFORMATEXTENSIBLE* Template);
  NTSTATUS InsertStreamMute20(CUSBStreamEngine* Engine);
  NTSTATUS FinishStreamEngine20(CUSBStreamEngine* Engine);

  // The unit notification of an interrupt message naming entity EntityId.
  NTSTATUS RefreshUnit20(UCHAR EntityId, UCHAR ControlSelector, UCHAR ChannelNumber);

  UCHAR AudioControlInterfaceNumber() const { return m_AudioControlInterface; }
  UCHAR InterruptPipeIndex() const { return m_InterruptPipeIndex; }
  UCHAR BulkPipeIndex() const { return m_BulkPipeIndex; }
  CObjectList* UsbUnitList() const { return m_UsbUnitList; }
  BOOLEAN HasStatusThread() const { return m_Status.Thread != nullptr; }
  USHORT VendorId() const { return m_VendorId; }
  USHORT ProductId() const { return m_ProductId; }

 protected:
  // The streaming walk's choices a variant makes differently: the render engine made
  // for an interface (with the buffer count its Init gets; 0 is the stream engine's
  // default), and the channels and mask its render formats announce, given the
  // logical unit id of the terminal the interface links to.
  virtual CUSBStreamEngine* NewRenderEngine20(UCHAR InterfaceNumber, ULONG ClockUnitId, PULONG BufferCount);
  virtual void RenderFormatChannels20(ULONG LinkUnitId, PUCHAR Channels, PULONG ChannelMask) {
    UNREFERENCED_PARAMETER(LinkUnitId);
    UNREFERENCED_PARAMETER(Channels);
    UNREFERENCED_PARAMETER(ChannelMask);
  }
  // Step 3 of the probe: the jack flags of the first microphone engine's terminal.
  NTSTATUS FlagMicrophoneJacks();
  // Step 4 of the probe: the ASIO driver's keys in both registry views.
  void RegisterAsioDriver();
  NTSTATUS RenameStreamEngine(PSTREAMENGINE Engine);
  NTSTATUS CreateStatusThread();
  void StopStatusThread();
  static VOID StatusThreadStart(PVOID Context);
  void StatusThread();
  void ReleaseUsbUnits();

  UCHAR m_AudioControlInterface;
  PUSBD_INTERFACE_INFORMATION m_InterfaceInfo;  // NonPagedPoolNx, "URB "
  UCHAR m_InterruptPipeIndex;
  UCHAR m_BulkPipeIndex;
  HAL_STATUS_THREAD m_Status;
  USHORT m_VendorId;
  USHORT m_ProductId;
  CObjectList* m_UsbUnitList;  // PUSBUNIT, one reference each, newest first
};

NTSTATUS CreateHalUAC20(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

// The steps of the audio-streaming walk both USB Audio Class HALs share
// (usbparseStream.cpp), on the hardware abstraction's unit list Hal and its USB-unit
// list Units.
// Adds StartId and every unit upstream of it to Engine (sum units join but are not
// passed through); a ring of 20 ids, at most 12 sources read per unit.
NTSTATUS UsbAttachPathUnits(CAudioHal* Hal, CUSBStreamEngine* Engine, ULONG StartId);
// Capture: the path upstream of the link. Render: the path of every output terminal
// (at most 10) the link reaches, each through Attach(Context, Engine, terminal id).
typedef NTSTATUS (*PUSB_ATTACH_PATH)(PVOID Context, CUSBStreamEngine* Engine, ULONG StartId);
NTSTATUS UsbAttachEngineUnits(CAudioHal* Hal, CUSBStreamEngine* Engine, ULONG LinkId, PUSB_ATTACH_PATH Attach,
                              PVOID Context);
// Input terminal -> stream mute (-> selector before Vista on capture) -> output
// terminal, the software units made with Tag.
NTSTATUS UsbInsertStreamMute(CAudioHal* Hal, CObjectList* Units, CUSBStreamEngine* Engine, ULONG Tag,
                             BOOLEAN FollowsSum = FALSE);
// A capture engine's mixer or extension units show as the path's input: every sum
// unit among the engine's units switches to terminal mode (a stereo-mix input pin).
void UsbSumUnitsToTerminalMode(CUSBStreamEngine* Engine);
// Before Vista only: a capture path of two terminals and no selector gets a selector
// before its recording terminal (Tag).
NTSTATUS UsbInsertCaptureSelector(CAudioHal* Hal, CObjectList* Units, CUSBStreamEngine* Engine, ULONG Tag);
// The selectable output type units tell the single-source chain upstream of them.
NTSTATUS UsbLinkTerminalTypeUnits(CAudioHal* Hal);
