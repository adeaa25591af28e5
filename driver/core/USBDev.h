// CUSBDev: the one object that stands for the attached USB device.
//
// It owns the USB side of the device: the device and configuration descriptors,
// the selected configuration with a copy of every interface's information, the
// USBDI bus interface, the synchronous URB submission with its 500 ms time-out,
// port checks and recovery, vendor register requests, and the device's friendly
// name and manufacturer. At start it chooses the hardware abstraction (HAL) that
// serves the device (UsbCreateUSBHal, HalSelection.cpp), aggregates it and forwards
// most IAudioHal slots to it.
//
// Aggregation and references: the HAL is created with this object as its outer
// IUnknown, so every interface obtained from it adds a reference to this object.
// After caching the HAL's IAudioHal, IAdapterPowerManagement and (when present)
// IUsbAudioHal faces the object releases itself once per cached face; only the
// stored non-delegating pointer keeps the HAL alive, and the destructor releases it.
// The reference count after the selection is therefore what it was before.
//
// ASIO (USBDevAsio.cpp, AsioStream.cpp): the object serves IASIOPrivateInterface,
// one context per open of the ASIO interface, the shared blocks mapped into the
// owner's process and the streaming client it registers with every ASIO engine.
// PowerChangeState stops ASIO streaming on the way down and restarts it at D0.
//
// Init, ProbHW, the port check and the synchronous URB run at PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>
#include <portcls.h>
#include <usb.h>
#include <usbbusif.h>
#include <usbioctl.h>

#include "AsioStream.h"
#include "AudioHal.h"
#include "IASIOPrivateInterface.h"
#include "IUSBDev.h"
#include "KernelMutex.h"
#include "UsbHalCreators.h"

struct IUsbAudioHalCommon;

// Synchronous URBs wait this long before they are cancelled.
#define USBDEV_URB_TIMEOUT_MS 500
// Longest friendly name set from the product string, in characters.
#define USBDEV_MAX_NAME_CHARS 50

class CUSBDev : public IUSBDev, public IASIOPrivateInterface, public CAudioHal {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBDev(PUNKNOWN UnknownOuter, PCUSB_HAL_CREATORS Creators);
  ~CUSBDev() override;

  // IUSBDev
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override;
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override;
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override;
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR Active) override;
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG Frame) override;
  STDMETHODIMP_(PIRP) AllocateIrp() override;
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP Irp) override;
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override;
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override;
  STDMETHODIMP_(BOOLEAN) CyclePort() override;
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override;
  STDMETHODIMP_(LONG) AcquireIoReference() override;
  STDMETHODIMP_(LONG) ReleaseIoReference() override;
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override;

  // IAudioHal: slots 3, 5 to 8, 12 to 14, 16 and 17 go to the HAL unchanged.
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) override;
  STDMETHODIMP_(NTSTATUS) GetComponentId(PKSCOMPONENTID ComponentId) override;
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override;
  STDMETHODIMP_(NTSTATUS) GetStreamEngine(ULONG Index, PSTREAMENGINE* Engine) override;
  STDMETHODIMP_(ULONG) GetUnitCount() override;
  STDMETHODIMP_(NTSTATUS) GetUnit(ULONG Index, PAUDIOUNIT* Unit) override;
  // ResourceList, functional device object, next-lower device object, physical device object.
  STDMETHODIMP_(NTSTATUS)
  Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID LowerDevice, PVOID PhysicalDevice) override;
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) RegisterHalCallback(PCALLBACK_FUNCTION Callback, PVOID Context, PVOID* Registration) override;
  STDMETHODIMP_(NTSTATUS) UnregisterHalCallback(PVOID Registration) override;
  STDMETHODIMP_(NTSTATUS) PreDispatchIrp(PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) SetIdleState(ULONG State) override;
  STDMETHODIMP_(ULONG) GetIdleState() override;
  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  STDMETHODIMP_(NTSTATUS) Reserved19() override;
  STDMETHODIMP_(NTSTATUS) InstallSubdevices() override;

  // IASIOPrivateInterface (USBDevAsio.cpp)
  STDMETHODIMP_(NTSTATUS) ASIOOpen(PFILE_OBJECT FileObject) override;
  STDMETHODIMP_(NTSTATUS) ASIOReserved(PFILE_OBJECT FileObject) override;
  STDMETHODIMP_(NTSTATUS) ASIOClose(PFILE_OBJECT FileObject) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetDriverName(PFILE_OBJECT FileObject, PCHAR Buffer, PULONG Length) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetChannels(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetChannelInfo(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) ASIOSetNotifyEvent(PFILE_OBJECT FileObject, ULONG64 EventHandle) override;
  STDMETHODIMP_(NTSTATUS) ASIOReleaseNotifyEvent(PFILE_OBJECT FileObject) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetInUse(PFILE_OBJECT FileObject, PULONG InUse) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetFormatMask(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetLatencyTable(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) override;
  STDMETHODIMP_(NTSTATUS) ASIOSetSampleType(PFILE_OBJECT FileObject, ULONG SampleType) override;
  STDMETHODIMP_(NTSTATUS) ASIOSetLatencyIndex(PFILE_OBJECT FileObject, ULONG Index) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetLatencies(PFILE_OBJECT FileObject, PULONG Latencies) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetSampleRate(PFILE_OBJECT FileObject, PULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) ASIOCanSampleRate(PFILE_OBJECT FileObject, const ULONG* Rate) override;
  STDMETHODIMP_(NTSTATUS) ASIOSetSampleRate(PFILE_OBJECT FileObject, const ULONG* Rate) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetBufferSize(PFILE_OBJECT FileObject, PULONG Sizes) override;
  STDMETHODIMP_(NTSTATUS) ASIOCreateBuffers(PFILE_OBJECT FileObject, const VOID* Input, ULONG InputLength,
                                            PULONG64 Addresses, PULONG OutputLength) override;
  STDMETHODIMP_(NTSTATUS) ASIODisposeBuffers(PFILE_OBJECT FileObject) override;
  STDMETHODIMP_(NTSTATUS) ASIOStart(PFILE_OBJECT FileObject, ULONG64 EventHandle) override;
  STDMETHODIMP_(NTSTATUS) ASIOStop(PFILE_OBJECT FileObject, PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) ASIOCanDoIoFormat(PFILE_OBJECT FileObject, const ULONG* Format) override;
  STDMETHODIMP_(NTSTATUS) ASIOSetIoFormat(PFILE_OBJECT FileObject, const ULONG* Format) override;
  STDMETHODIMP_(NTSTATUS) ASIOGetIoFormat(PFILE_OBJECT FileObject, PULONG Format) override;
  STDMETHODIMP_(NTSTATUS) ASIOCleanup(PFILE_OBJECT FileObject) override;

  // The stream callback every ASIO registration reports to (AsioStream.cpp).
  static void AsioStreamCallback(PVOID Device, PVOID Notification, PVOID Unused);

  // IAdapterPowerManagement
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE NewStateQuery) override;

  // Vendor register requests (VendorRequest.h has the rules).
  NTSTATUS ReadData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value);
  NTSTATUS WriteData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value, USHORT Index);
  NTSTATUS VendorRequest(UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction, PVOID Buffer, PULONG Length);

  // What the selection and the probe found, for the adapter and for tests.
  USHORT VendorId() const { return m_VendorId; }
  USHORT ProductId() const { return m_ProductId; }
  UCHAR DeviceActive() const { return m_DeviceActive; }
  ULONG InterfaceCount() const { return m_InterfaceCount; }
  PUSBD_INTERFACE_INFORMATION InterfaceInformation(ULONG Index) const {
    return Index < m_InterfaceCount ? m_Interfaces[Index] : nullptr;
  }
  PUNKNOWN HalObject() const { return m_Hal; }
  BOOLEAN IdleTimerAllowed() const { return m_IdleTimerAllowed ? TRUE : FALSE; }
  BOOLEAN SelectiveSuspendEnabled() const { return m_SelectiveSuspend ? TRUE : FALSE; }
  // ASIO settings: configured and current sample type, latency index, sample rate.
  ULONG AsioSampleType() const { return m_AsioSampleType; }
  ULONG AsioCurrentSampleType() const { return m_AsioCurrentSampleType; }
  ULONG AsioLatencyIndex() const { return m_AsioLatencyIndex; }
  ULONG AsioSampleRate() const { return m_AsioSampleRate; }
  ULONG DevicePowerState() const { return m_DevicePowerState; }
  BOOLEAN AsioStreaming() const { return m_AsioStreaming ? TRUE : FALSE; }
  BOOLEAN AsioStopHeld() const { return m_AsioPendingStop ? TRUE : FALSE; }

 private:
  static NTSTATUS SyncCallCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

  PDEVICE_OBJECT LowerDevice() const { return static_cast<PDEVICE_OBJECT>(m_InitArgument3); }
  PDEVICE_OBJECT PhysicalDevice() const { return static_cast<PDEVICE_OBJECT>(m_InitArgument4); }

  NTSTATUS ImportIniFile();
  NTSTATUS ReadDescriptors();
  NTSTATUS GetDescriptor(UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer, PULONG Length);
  NTSTATUS SelectConfiguration();
  NTSTATUS QueryBusInterface();
  void SetDeviceNames();
  void SetNameFromString(UCHAR StringIndex, ULONG Tag, const DEVPROPKEY* Key);
  NTSTATUS SetDeviceProperty(const DEVPROPKEY* Key, ULONG Size, PCWSTR Text);
  void ReadAsioDefaults();

  // ASIO (USBDevAsio.cpp, AsioStream.cpp); every one runs under the ASIO lock.
  PASIO_CLIENT_CONTEXT FindAsioContext(PFILE_OBJECT FileObject);
  PASIO_ENGINE_SLOT AsioSlot(ULONG Index) const;
  BOOLEAN IsAsioEngine(ULONG Index);
  ULONG AsioEngineChannels(PSTREAMENGINE Engine, ULONG IoFormat);
  BOOLEAN EngineHasRate(PSTREAMENGINE Engine, ULONG IoFormat, ULONG Rate);
  BOOLEAN EveryAsioEngine(ULONG IoFormat, ULONG Rate, BOOLEAN CheckRate);
  NTSTATUS ReferenceUserEvent(ULONG64 EventHandle, PKEVENT* Event);
  void NotifyAsioClients();
  void WriteAsioSetting(PCWSTR Name, ULONG Value);
  void FreeAsioBlocks();
  void FreeAsioContexts();
  NTSTATUS RegisterAsioClients();
  void UnregisterAsioClients();
  NTSTATUS MatchAsioFormat(ULONG EngineIndex, PWAVEFORMATEXTENSIBLE Format);
  void ResetAsioBuffers(PKEVENT Event);
  NTSTATUS StartAsioStreaming();
  void StopAsioStreaming();
  void SendAsioVendorRequest(USHORT Value);
  NTSTATUS AsioStopInD0(PASIO_CLIENT_CONTEXT Context);
  PIRP TakeHeldAsioStop();
  static void CancelHeldAsioStop(PDEVICE_OBJECT DeviceObject, PIRP Irp);
  void AsioStreamEvent(PUSB_STREAM_NOTIFICATION Notification);
  NTSTATUS ReadSelectiveSuspendSettings(ULONG ValueSize, PVOID Value);
  NTSTATUS SendPortRequest(ULONG IoControlCode, PULONG PortStatus);
  void FreeInterfaceCopies();
  void DropHal();

  // The selection (HalSelection.cpp).
  NTSTATUS ReadModelString(UCHAR Index, PUSB_STRING_DESCRIPTOR Buffer, PURB Urb);
  // A Larch model text chooses *Larch and its model byte instead of *Creator.
  NTSTATUS ChooseUac10Hal(PUSB_STRING_DESCRIPTOR Model, PFN_CREATE_USB_HAL* Creator, PFN_CREATE_LARCH_HAL* Larch,
                          PUCHAR LarchModel);
  NTSTATUS ChooseUac20Hal(PUSB_STRING_DESCRIPTOR Model, NTSTATUS ReadStatus, PFN_CREATE_USB_HAL* Creator);
  NTSTATUS CacheHalInterfaces();

  PCUSB_HAL_CREATORS m_Creators;
  ULONG m_DevicePowerState;
  PUSB_CONFIGURATION_DESCRIPTOR m_ConfigDescriptor;
  USBD_CONFIGURATION_HANDLE m_ConfigHandle;
  PUSBD_INTERFACE_INFORMATION* m_Interfaces;
  ULONG m_InterfaceCount;
  PUNKNOWN m_Hal;                      // non-delegating IUnknown, one reference
  PAUDIOHAL m_HalAudio;                // no reference of its own
  PADAPTERPOWERMANAGEMENT m_HalPower;  // no reference of its own
  IUsbAudioHalCommon* m_HalUsb;        // either layout; no reference of its own; null when absent
  USHORT m_VendorId;
  USHORT m_ProductId;
  UCHAR m_ManufacturerIndex;
  UCHAR m_ProductIndex;
  volatile UCHAR m_DeviceActive;
  UCHAR m_AudioInterfaceNumber;
  UCHAR m_HighSpeed;
  UCHAR m_IrpStackSize;
  USB_BUS_INTERFACE_USBDI_V1 m_BusInterface;
  ULONG m_AsioSampleType;
  ULONG m_AsioCurrentSampleType;
  ULONG m_AsioLatencyIndex;
  ULONG m_AsioSampleRate;
  PASIO_ENGINE_SLOT m_AsioEngineTable;
  ULONG m_AsioEngineCount;
  LIST_ENTRY m_AsioContexts;
  PASIO_CLIENT_CONTEXT m_AsioOwner;
  ULONG m_AsioInUse;
  ULONG m_AsioBufferFrames;
  ULONG m_AsioSampleBytes;
  UCHAR m_AsioStreaming;
  UCHAR m_AsioResume;
  KSPIN_LOCK m_AsioSpinLock;
  PKEVENT m_AsioSwitchEvent;  // the owner's buffer-switch event as the callback sees it
  PIRP volatile m_AsioPendingStop;
  PFILE_OBJECT m_AsioPendingStopFile;
  LONG m_PortCycled;
  CKernelMutex m_PortLock;
  CKernelMutex m_AsioLock;
  LONG m_BusyCount;
  LONG m_IoReferences;
  ULONG m_SelectiveSuspend;
  ULONG m_IdleTimerAllowed;
  // The 1 ms timer resolution is asked for while in D0 and given back on leaving it;
  // the system counts requests of every client together, so exactly what was taken
  // is released (a second release would drop another client's request).
  BOOLEAN m_TimerResolutionHeld;
  void HoldTimerResolution();
  void ReleaseTimerResolution();

  // ---- Selective suspend (USBDevIdle.cpp) ----
  //
  // The idle timer's DPC queues a work item while nothing is busy; the work item
  // sends the bus an idle-notification request, and the bus's callback asks for D2.
  // The next request through PreDispatchIrp takes the idle request back (and the
  // completion asks for D0 again). The idle request, its callback record and the
  // busy flag are guarded by the idle spin lock; two references (the completion's
  // and the canceller's) decide who frees the IRP. Nothing re-arms the timer once
  // the object is being destroyed, and the destructor waits for the work item, the
  // idle request and the power-up before it releases anything.
 public:
  // For tests: an idle request is being set up or is outstanding.
  BOOLEAN IdleRequestBusy() const { return ReadAcquire(&m_IdleBusy) ? TRUE : FALSE; }
  LONG BusyCount() const { return ReadAcquire(&m_BusyCount); }
  LONG IoReferences() const { return ReadAcquire(&m_IoReferences); }
  // For tests: runs in SubmitIdleRequest on the work item's thread (PASSIVE_LEVEL)
  // once the idle request is set up and the idle lock released, just before the last
  // look at the counts and the power state, so that a test can make a request arrive
  // in that window. Set before the idle timer first fires; never set by the driver.
  using IDLE_WINDOW_HOOK = void (*)(PVOID Context);
  void SetIdleWindowHook(IDLE_WINDOW_HOOK Hook, PVOID Context) {
    m_IdleWindowHook = Hook;
    m_IdleWindowContext = Context;
  }

 private:
  struct IDLE_WORK_RECORD {
    PIO_WORKITEM WorkItem;
    CUSBDev* Device;
  };
  void InitIdle();
  void StartIdleTimer();
  void ShutDownIdle();
  BOOLEAN CanSuspend() const;
  NTSTATUS SubmitIdleRequest();
  void TakePendingIrp();
  void RequestPowerUp();
  void ReleaseIdleRequest(PIRP Irp, BOOLEAN Rearm);
  static KDEFERRED_ROUTINE QueueWorkItem;
  static IO_WORKITEM_ROUTINE IdleWorkItem;
  static void IdleNotificationCallback(PVOID Context);
  static IO_COMPLETION_ROUTINE IdleRequestComplete;
  static REQUEST_POWER_COMPLETE PowerDownComplete;
  static REQUEST_POWER_COMPLETE PowerUpComplete;

  PUSB_IDLE_CALLBACK_INFO m_IdleCallbackInfo = nullptr;
  PIRP volatile m_IdleIrp = nullptr;
  LONG m_IdleBusy = 0;
  LONG m_IdleReferences = 0;
  LONG m_IdleWorkQueued = 0;  // an idle work item is queued or running
  KSPIN_LOCK m_IdleLock = 0;
  KEVENT m_IdleRequestGone = {};
  KEVENT m_PowerUpDone = {};
  KEVENT m_IdleWorkDone = {};
  KTIMER m_IdleTimer = {};
  KDPC m_IdleDpc = {};
  UCHAR m_IdleReady = 0;     // Init set up the lock, the timer, the DPC and the events
  UCHAR m_IdleStopping = 0;  // destruction has begun (set under the idle lock)
  IDLE_WINDOW_HOOK m_IdleWindowHook = nullptr;
  PVOID m_IdleWindowContext = nullptr;
};

// Creates a device object with the given creators (the driver passes
// UsbHalCreatorTable()); one reference on its non-delegating IUnknown.
NTSTATUS CreateUSBDev(PUNKNOWN* Unknown, PCUSB_HAL_CREATORS Creators);
