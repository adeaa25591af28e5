// CHalUAC10: the hardware abstraction of USB Audio Class 1.0 devices and the base
// of the UAC 1.0 device variants. On top of CAudioHal it answers IUsbAudioHal,
// probes the device (product string, capability record, the descriptor walks of
// the audio-control and audio-streaming interfaces), runs a status thread on the
// audio-control interrupt endpoint that turns status words into unit
// notifications, and renames stream engines when an output's selectable type
// changes.
//
// The device object creates it aggregated (its outer IUnknown is the device
// object, which answers IUSBDev); IUsbAudioHal's IUnknown slots forward there.
//
// The descriptor walks (usbparse.cpp: audio control, usbparseStream.cpp: audio
// streaming) keep every USB unit object in the USB-unit list, newest first, one
// reference each. Both run once, inside ProbHW, at PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>

#include "AudioHal.h"
#include "HalStatusThread.h"
#include "IUSBDev.h"
#include "IUsbAudioHal.h"
#include "ObjectList.h"
#include "USBStreamCapture.h"
#include "USBStreamEngine.h"
#include "USBStreamRender.h"
#include "USBUnit.h"

constexpr ULONG TAG_UAC1 = '1CAU';  // "UAC1": the UAC 1.0 HAL, its lists, units, engines and status thread
constexpr ULONG TAG_UAC2 = '2CAU';  // "UAC2": the same for the UAC 2.0 classes
constexpr ULONG TAG_URB0 = 'brU';   // "Urb" and a zero byte: vendor-register requests

// No pipe of that kind in the audio-control interface.
#define HAL_NO_PIPE 0xFF

// Bytes of the product-string buffer of the probe.
#define HAL_PRODUCT_STRING_BYTES 104

// The head of the adapter's record in the functional device object's extension
// (behind port-class's area): the per-direction name counters of the stream-engine
// names ("%sOut%02d", "%sIn%02d"), one per terminal-type code.
typedef struct _ADAPTER_NAME_COUNTERS_VIEW {
  PVOID DeviceObject;
  PDEVICE_OBJECT FunctionalDeviceObject;
  PDEVICE_OBJECT NextLowerDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  UCHAR RenderNameCounters[24];
  UCHAR CaptureNameCounters[24];
} ADAPTER_NAME_COUNTERS_VIEW, *PADAPTER_NAME_COUNTERS_VIEW;

class CHalUAC10 : public IUsbAudioHal, public CAudioHal {
 public:
  DECLARE_STD_UNKNOWN();
  CHalUAC10(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  ~CHalUAC10() override;

  // IUsbAudioHal
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID Unused) override;
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT* Callback) override;
  STDMETHODIMP_(NTSTATUS) UsbParseAudioControl10Interface(const UCHAR* Interface, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS)
  UsbParseAudioStream10Interface(PUSB_CONFIGURATION_DESCRIPTOR Configuration, const UCHAR* Interface,
                                 ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) AttachPathUnits(CUSBStreamEngine* Engine, ULONG StartId) override;
  STDMETHODIMP_(NTSTATUS) InitHardware(ULONG Argument) override;
  STDMETHODIMP_(NTSTATUS) InsertStreamMute(CUSBStreamEngine* Engine) override;

  // IAudioHal slots of this class
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) override;
  STDMETHODIMP_(NTSTATUS)
  Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3, PVOID Argument4) override;
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;

  // IAdapterPowerManagement slot 3: the USB power handling with InitHardware.
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;

  // The walks' entries (called by ProbHW) and their shared steps.
  NTSTATUS ParseAudioControl();
  NTSTATUS ParseAudioStreaming();
  // The last USB unit of the list (newest first) whose GetUnitId is DescriptorId;
  // borrowed. STATUS_UNSUCCESSFUL when none matches.
  NTSTATUS FindUsbUnitById(ULONG DescriptorId, PUSBUNIT* Unit);
  // One reference taken; STATUS_INSUFFICIENT_RESOURCES (reference dropped) when
  // the node cannot be allocated.
  NTSTATUS AddUsbUnit(PUSBUNIT Unit);
  NTSTATUS InsertWaveFormatToStream(CUSBStreamEngine* Engine, const UCHAR* FormatType, USHORT FormatTag,
                                    UCHAR AlternateSetting, WAVEFORMATEXTENSIBLE* Template);
  NTSTATUS AttachEngineUnits(CUSBStreamEngine* Engine, ULONG LinkId);
  NTSTATUS FinishStreamEngine(CUSBStreamEngine* Engine);
  NTSTATUS LinkTerminalTypeUnits();
  // The unit notification of a status word naming DescriptorId.
  NTSTATUS RefreshUnit(ULONG DescriptorId);
  // The audio-control walk's choice of a class of the hardware abstraction's own for
  // one descriptor (already checked): *Handled TRUE when it made (or refused) the
  // unit, with the status; FALSE leaves the descriptor to the shared classes.
  virtual NTSTATUS CreateOwnUnit10(const UCHAR* Descriptor, PBOOLEAN Handled) {
    UNREFERENCED_PARAMETER(Descriptor);
    *Handled = FALSE;
    return STATUS_SUCCESS;
  }

  // The audio-streaming walk's engine of the hardware abstraction's own for an
  // interface of EngineType linked to LinkId: *Engine (one reference) and the context
  // it is initialised with (InitWithHal); *Engine null leaves the interface to the
  // shared classes. STATUS_INSUFFICIENT_RESOURCES when the allocation fails.
  virtual NTSTATUS CreateOwnEngine10(ULONG EngineType, UCHAR InterfaceNumber, ULONG LinkId, CUSBStreamEngine** Engine,
                                     PVOID* Context) {
    UNREFERENCED_PARAMETER(EngineType);
    UNREFERENCED_PARAMETER(InterfaceNumber);
    UNREFERENCED_PARAMETER(LinkId);
    *Engine = nullptr;
    *Context = nullptr;
    return STATUS_SUCCESS;
  }
  // The channel count a render format announces for a FORMAT_TYPE descriptor of
  // DescriptorChannels (its mask is that count's).
  virtual UCHAR RenderFormatChannels10(UCHAR DescriptorChannels) { return DescriptorChannels; }
  // Whether the audio-control walk applies the vendor 0x1B1C quirks (terminal 16's
  // speaker type becomes headphones; product 0x0A04 must have output terminals 16
  // and 64). The controllers' own walks leave them out.
  virtual BOOLEAN AppliesVendorQuirks10() { return TRUE; }
  // Whether a source id that names no unit ends the audio-control walk (with
  // STATUS_UNSUCCESSFUL) instead of being kept with a trace.
  virtual BOOLEAN RefusesUnknownSources10() { return FALSE; }
  // Whether the stream mute of a two-unit engine (InsertStreamMute) may follow a sum
  // unit as well as an input terminal.
  virtual BOOLEAN StreamMuteFollowsSum10() { return FALSE; }
  // The output terminal Descriptor with its speaker type (0x0301) changed to
  // headphones (0x0302) where the device object keeps the configuration, so that
  // every later reader sees it; a descriptor outside that configuration is changed
  // in Copy (255 bytes), which is what is returned then.
  const UCHAR* SpeakerAsHeadphones10(const UCHAR* Descriptor, PUCHAR Copy);

  UCHAR AudioControlInterfaceNumber() const { return m_AudioControlInterface; }
  UCHAR InterruptPipeIndex() const { return m_InterruptPipeIndex; }
  CObjectList* UsbUnitList() const { return m_UsbUnitList; }
  BOOLEAN HasStatusThread() const { return m_Status.Thread != nullptr; }

 protected:
  void OnUsbPowerUp() override;
  // The probe's capability record for a product string (or none); fails the probe
  // only where the record cannot be decided.
  NTSTATUS ProbeCapabilities(PUSBDEV Device, const WCHAR* ProductString);
  NTSTATUS ReadProductString(PUSBDEV Device, PWCHAR Text, ULONG TextChars);
  NTSTATUS RenameStreamEngine(PSTREAMENGINE Engine);
  NTSTATUS CreateStatusThread();
  void StopStatusThread();
  static VOID StatusThreadStart(PVOID Context);
  void StatusThread();
  NTSTATUS ReleaseUsbUnits();

  UCHAR m_AudioControlInterface;
  PUSBD_INTERFACE_INFORMATION m_InterfaceInfo;  // NonPagedPoolNx, "URB "
  UCHAR m_InterruptPipeIndex;
  UCHAR m_SecondPipeIndex;
  HAL_STATUS_THREAD m_Status;
  USHORT m_VendorId;
  USHORT m_ProductId;
  CObjectList* m_UsbUnitList;  // PUSBUNIT, one reference each, newest first
};

NTSTATUS CreateHalUAC10(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

// The walk steps the UAC 2.0 classes share (usbparse.cpp).
// The last unit of List whose GetUnitId is DescriptorId (borrowed).
NTSTATUS UsbFindUnitInList(CObjectList* List, ULONG DescriptorId, PUSBUNIT* Unit);
// Rewrites the descriptor source ids of every USB unit of List into the output unit
// ids of the units they name (units with 1 to 9 sources and logical units). A source
// that names no unit keeps its id with a trace, or, with RefuseUnknown, ends the
// translation with STATUS_UNSUCCESSFUL (the units before it already translated).
NTSTATUS UsbTranslateSourceIds(CObjectList* List, BOOLEAN RefuseUnknown = FALSE);
// The UAC 2.0 audio-control walk: validates each class-specific descriptor and
// builds the entities through the creator slots 6 to 12 of Hal, then translates the
// source ids of List (the hardware abstraction's USB-unit list).
NTSTATUS UsbParseAudioControl20Interface(PUSBAUDIOHAL20 Hal, CObjectList* List, USHORT VendorId, USHORT ProductId,
                                         const UCHAR* Interface, ULONG Length);
