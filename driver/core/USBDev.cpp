/*
 * Drives a USB audio device: it reads the descriptors, selects the configuration, fetches the bus
 * interface and creates a HAL object, to which most audio calls are then forwarded. Probing is a
 * chain in which each step uses the result of the one before. Synchronous URBs pass through one
 * routine that refuses to send once the device-active flag is zero; transfer results and port
 * checks clear that flag. Power changes run under the ASIO lock, which keeps HAL power, ASIO
 * streaming, a held stop request and the timer resolution in step. The destructor ends idle
 * handling and ASIO state before it lets the HAL go.
 */
#include "USBDev.h"

#include <ks.h>
#include <ksmedia.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "IUsbAudioHal.h"
#include "IniFile.h"
#include "PoolTags.h"
#include "Settings.h"
#include "UnitTrace.h"
#include "VendorRequest.h"

namespace {

// The system timer resolution the device object holds while it exists (100 ns units).
constexpr ULONG kTimerResolution = 10000;

// A USHORT because the length field in the URB header is one.
constexpr USHORT kDescriptorUrbSize = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
// US English. The device's own list of supported languages is not read first, so a device that
// rejects this language simply gets no name.
constexpr USHORT kDevLanguageEnglish = 0x0409;
// String descriptors for the device names: 256 bytes asked for, into a zeroed
// buffer with room for a terminator after the longest answer.
constexpr ULONG kNameRequestBytes = 256;
constexpr ULONG kNameBufferBytes = 260;

// ASIO defaults and the devices whose sample type defaults differ when none is stored.
constexpr ULONG kAsioDefaultSampleType = 16;
constexpr ULONG kAsioDefaultLatencyIndex = 4;
constexpr ULONG kAsioDefaultSampleRate = 48000;

// One row matches a device by vendor and product id together; ReadAsioDefaults looks here only
// when the store has no sample type.
struct AsioSampleTypeDefault {
  USHORT vendorId;
  USHORT productId;
  ULONG sampleType;
};
constexpr AsioSampleTypeDefault kAsioSampleTypeDefaults[] = {
    {0x0B05, 0x17F3, 17}, {0x30BE, 0x0101, 17}, {0x0B05, 0x17A8, 27},
    {0x0B05, 0x17CD, 27}, {0x1043, 0x8592, 27}, {0x1043, 0x8593, 27},
};

// Vendor 0x0D8C devices get a manufacturer property only for these products.
constexpr USHORT kManufacturerVendorRestricted = 0x0D8C;
constexpr USHORT kManufacturerProducts[] = {0x0067, 0x0068, 0x0161};

// A negative due time is relative to now and counts 100 ns units: 500 ms becomes -5,000,000. A
// positive value would be taken as an absolute system time.
void TimeoutIn(LARGE_INTEGER* timeout, LONGLONG milliseconds) { timeout->QuadPart = -milliseconds * 10000; }

}  // namespace

// Hands back the non-delegating IUnknown with one reference that belongs to the caller. The object
// starts with a count of zero, so the AddRef is what gives it its first owner.
NTSTATUS CreateUSBDev(PUNKNOWN* Unknown, PCUSB_HAL_CREATORS Creators) {
  PAGED_CODE();
  if (!Unknown || !Creators) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unknown = nullptr;
  // This form of new reports an exhausted pool by returning null, which is why the result is
  // tested.
  auto device = new (NonPagedPoolNx, TAG_USBDEV) CUSBDev(nullptr, Creators);
  if (!device) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *Unknown = device->GetNonDelegatingUnknown();
  (*Unknown)->AddRef();
  return STATUS_SUCCESS;
}

// The starting state matters to later calls. The device counts as being in D0, so a first
// PowerChangeState to D0 returns early, and the device-active flag is zero, so SendIrpWithTimeout
// refuses URBs until Init sets it.
CUSBDev::CUSBDev(PUNKNOWN UnknownOuter, PCUSB_HAL_CREATORS Creators)
    : CAudioHal(UnknownOuter),
      m_Creators(Creators),
      m_DevicePowerState(PowerDeviceD0),
      m_ConfigDescriptor(nullptr),
      m_ConfigHandle(nullptr),
      m_Interfaces(nullptr),
      m_InterfaceCount(0),
      m_Hal(nullptr),
      m_HalAudio(nullptr),
      m_HalPower(nullptr),
      m_HalUsb(nullptr),
      m_VendorId(0),
      m_ProductId(0),
      m_ManufacturerIndex(0),
      m_ProductIndex(0),
      m_DeviceActive(0),
      m_AudioInterfaceNumber(0),
      m_HighSpeed(0),
      m_IrpStackSize(1),
      m_BusInterface{},
      m_AsioSampleType(kAsioDefaultSampleType),
      m_AsioCurrentSampleType(kAsioDefaultSampleType),
      m_AsioLatencyIndex(kAsioDefaultLatencyIndex),
      m_AsioSampleRate(kAsioDefaultSampleRate),
      m_AsioEngineTable(nullptr),
      m_AsioEngineCount(0),
      m_AsioContexts{},
      m_AsioOwner(nullptr),
      m_AsioInUse(0),
      m_AsioBufferFrames(0),
      m_AsioSampleBytes(2),
      m_AsioStreaming(0),
      m_AsioResume(0),
      m_AsioSpinLock(0),
      m_AsioSwitchEvent(nullptr),
      m_AsioPendingStop(nullptr),
      m_AsioPendingStopFile(nullptr),
      m_PortCycled(0),
      m_BusyCount(1),
      m_IoReferences(0),
      m_SelectiveSuspend(0),
      m_IdleTimerAllowed(1),
      m_TimerResolutionHeld(FALSE) {
  // A zeroed LIST_ENTRY is not an empty list: an empty head must point at itself before the list
  // can be walked or added to.
  InitializeListHead(&m_AsioContexts);
  KeInitializeSpinLock(&m_AsioSpinLock);
  // Matches the assumed D0 state: PowerChangeState releases the resolution on leaving D0 and takes
  // it again on the way back.
  HoldTimerResolution();
}

// The system keeps one request per caller until it is withdrawn, so the flag makes sure that at
// most one is outstanding however often this runs. 10000 units of 100 ns are 1 ms.
void CUSBDev::HoldTimerResolution() {
  if (m_TimerResolutionHeld) return;
  ExSetTimerResolution(kTimerResolution, TRUE);
  m_TimerResolutionHeld = TRUE;
}

// Withdraws the request only if one was made. The flag has no lock of its own; PowerChangeState
// calls the pair under the ASIO lock, the constructor and destructor while nobody else should use
// the object.
void CUSBDev::ReleaseTimerResolution() {
  if (!m_TimerResolutionHeld) return;
  ExSetTimerResolution(0, FALSE);
  m_TimerResolutionHeld = FALSE;
}

CUSBDev::~CUSBDev() {
  UNIT_TRACE("CUSBDev::~CUSBDev");
  // The idle machinery ends first, while everything it may touch is still there.
  ShutDownIdle();
  // The ASIO state goes before DropHal, while the HAL's engines still exist.
  FreeAsioContexts();
  UnregisterAsioClients();
  FreeAsioBlocks();
  DropHal();
  FreeInterfaceCopies();
  if (m_ConfigDescriptor) {
    ExFreePoolWithTag(m_ConfigDescriptor, TAG_USBDEV);
    m_ConfigDescriptor = nullptr;
  }
  // The slots in this table carry the block pointers, so it may be freed only after FreeAsioBlocks
  // has run.
  if (m_AsioEngineTable) {
    ExFreePoolWithTag(m_AsioEngineTable, TAG_USBDEV);
    m_AsioEngineTable = nullptr;
  }
  // The bus driver took a reference on its interface when it answered the query.
  if (m_BusInterface.BusContext && m_BusInterface.InterfaceDereference) {
    m_BusInterface.InterfaceDereference(m_BusInterface.BusContext);
  }
  m_BusInterface = {};
  ReleaseTimerResolution();
}

// Answers for this object's own interfaces, and passes out the HAL's pointer for IID_IUsbAudioHal
// once a HAL exists. An unknown id, or that one while there is no HAL, gives a null pointer and
// STATUS_INVALID_PARAMETER.
NTSTATUS CUSBDev::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAudioHal)) {
    *Interface = PVOID(static_cast<PAUDIOHAL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IAdapterPowerManagement)) {
    *Interface = PVOID(static_cast<PADAPTERPOWERMANAGEMENT>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUsbAudioHal) && m_HalUsb) {
    *Interface = PVOID(m_HalUsb);
  } else if (IsEqualGUID(InterfaceId, IID_IUSBDev)) {
    *Interface = PVOID(static_cast<PUSBDEV>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IASIOPrivateInterface)) {
    *Interface = PVOID(static_cast<PASIOPRIVATEINTERFACE>(this));
  } else {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Each of these interfaces begins with the IUnknown slots, so the untyped pointer can be used as
  // one. For IID_IUsbAudioHal the reference is therefore counted through the HAL's pointer, not
  // through this object.
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// Clears the three interface pointers before the release, so that the forwarding methods find null
// instead of an object that is going away. Only m_Hal is released here; the other three give up no
// reference of their own.
void CUSBDev::DropHal() {
  m_HalAudio = nullptr;
  m_HalPower = nullptr;
  m_HalUsb = nullptr;
  if (m_Hal) {
    PUNKNOWN hal = m_Hal;
    m_Hal = nullptr;
    hal->Release();
  }
}

// Copes with a half-filled array: SelectConfiguration zeroes it first, so an entry whose
// allocation failed is null and is skipped. The count is reset with the pointer, which makes a
// second call harmless.
void CUSBDev::FreeInterfaceCopies() {
  if (!m_Interfaces) {
    return;
  }
  for (ULONG i = 0; i < m_InterfaceCount; ++i) {
    if (m_Interfaces[i]) {
      ExFreePoolWithTag(m_Interfaces[i], TAG_USBDEV);
    }
  }
  ExFreePoolWithTag(m_Interfaces, TAG_USBDEV);
  m_Interfaces = nullptr;
  m_InterfaceCount = 0;
}

// ---------------------------------------------------------------------------
// IUSBDev

STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) CUSBDev::GetConfigurationDescriptor() { return m_ConfigDescriptor; }

// Null until SelectConfiguration has succeeded.
STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) CUSBDev::GetConfigurationHandle() { return m_ConfigHandle; }

STDMETHODIMP_(UCHAR) CUSBDev::GetAudioInterfaceNumber() { return m_AudioInterfaceNumber; }

// This flag is the gate for traffic: at zero, SendIrpWithTimeout fails before it allocates an IRP
// and CheckPortStatus reports the device gone without asking the port.
STDMETHODIMP_(NTSTATUS) CUSBDev::SetDeviceActive(UCHAR Active) {
  m_DeviceActive = Active;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::CallLowerDriver(PIRP Irp) { return IofCallDriver(LowerDevice(), Irp); }

// STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager's completion work, so the IRP stays with
// the waiting thread, which still reads its status and then frees it. The event lives on that
// thread's stack, so the thread must not return before this has run.
NTSTATUS CUSBDev::SyncCallCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Submits the URB and waits for it; a request the device leaves unanswered for
// 500 ms is cancelled, and the wait goes on until its completion has run, so the
// IRP is never freed while the bus driver still holds it.
STDMETHODIMP_(NTSTATUS) CUSBDev::SendIrpWithTimeout(PURB Urb) {
  PAGED_CODE();
  if (!m_DeviceActive) {
    return STATUS_UNSUCCESSFUL;
  }
  // The stack size comes from ProbHW, which must have set it before the first URB is sent.
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(m_IrpStackSize), FALSE);
  if (!irp) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  // The USB stack expects the URB pointer in Argument1. The caller may free the URB as soon as
  // this method returns, because it does not return while the request is outstanding.
  next->Parameters.Others.Argument1 = Urb;
  // All three conditions are TRUE so that the event is also set after an error or a cancel;
  // otherwise the wait below might not end.
  IoSetCompletionRoutine(irp, SyncCallCompletion, &done, TRUE, TRUE, TRUE);

  // Raised before the request goes out and lowered only after the IRP is freed, so the device
  // counts as busy for the whole exchange, the time spent cancelling included.
  InterlockedIncrement(&m_BusyCount);
  NTSTATUS status = IofCallDriver(LowerDevice(), irp);
  // Any other return value means that the request has already completed and its status is final,
  // so there is nothing to wait for.
  if (status == STATUS_PENDING) {
    LARGE_INTEGER timeout;
    TimeoutIn(&timeout, USBDEV_URB_TIMEOUT_MS);
    if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      UNIT_TRACE("CUSBDev::SendIrpWithTimeout function %x timed out, cancelling", Urb->UrbHeader.Function);
      // The URB may complete just as the wait runs out. The IRP still exists then, so the cancel
      // touches valid memory, and the status read below is the request's real result.
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
  }
  // Read from the IRP, which holds the final status on both the pending and the immediate path.
  // The status inside the URB is left to the caller.
  status = irp->IoStatus.Status;
  // Only this status marks the device as gone. A request cancelled after its timeout fails, but
  // leaves the device active for the next one.
  if (status == STATUS_DEVICE_NOT_CONNECTED) {
    m_DeviceActive = 0;
  }
  IoFreeIrp(irp);
  InterlockedDecrement(&m_BusyCount);
  return status;
}

// Returns success for any non-null pointer. Frame 0 is also the answer when the bus interface has
// not been obtained or its query fails, so a caller cannot tell that from a real frame 0.
STDMETHODIMP_(NTSTATUS) CUSBDev::GetCurrentFrameNumber(PULONG Frame) {
  if (!Frame) {
    return STATUS_INVALID_PARAMETER;
  }
  *Frame = 0;
  if (m_BusInterface.QueryBusTime && !NT_SUCCESS(m_BusInterface.QueryBusTime(m_BusInterface.BusContext, Frame))) {
    *Frame = 0;
  }
  return STATUS_SUCCESS;
}

// May return null when memory is short. The IRP has the same stack size as the ones used for URBs
// and goes back through FreeIrp once it has completed.
STDMETHODIMP_(PIRP) CUSBDev::AllocateIrp() { return IoAllocateIrp(static_cast<CCHAR>(m_IrpStackSize), FALSE); }

STDMETHODIMP_(NTSTATUS) CUSBDev::FreeIrp(PIRP Irp) {
  IoFreeIrp(Irp);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(BOOLEAN) CUSBDev::IsHighSpeed() { return m_HighSpeed ? TRUE : FALSE; }

// One internal port request (status, reset or cycle), waited for without limit.
NTSTATUS CUSBDev::SendPortRequest(ULONG IoControlCode, PULONG PortStatus) {
  PAGED_CODE();
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  // Built this way, the IRP belongs to the I/O manager, which frees it, fills ioStatus and sets
  // the event on completion. So there is no IoFreeIrp here, unlike in SendIrpWithTimeout. The TRUE
  // argument makes it an internal device control request.
  PIRP irp =
      IoBuildDeviceIoControlRequest(IoControlCode, LowerDevice(), nullptr, 0, nullptr, 0, TRUE, &done, &ioStatus);
  if (!irp) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Carries the address that receives the port status bits. The reset and cycle requests have no
  // output and pass null.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = PortStatus;
  NTSTATUS status = IofCallDriver(LowerDevice(), irp);
  if (status == STATUS_PENDING) {
    // The event and the status block are on this stack, so returning before completion would let
    // the I/O manager write into a dead frame.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return status;
}

// TRUE means that the device is gone, FALSE that it is still usable; PowerChangeState relies on
// this sense. It not only asks but repairs: depending on the answers it may reset or cycle the
// port.
STDMETHODIMP_(BOOLEAN) CUSBDev::CheckPortStatus() {
  PAGED_CODE();
  if (!m_DeviceActive) {
    return TRUE;
  }
  // Held over the whole sequence, so that two callers cannot interleave their retries and resets.
  m_PortLock.Lock();
  ULONG port = 0;
  NTSTATUS status = SendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
  if (NT_SUCCESS(status)) {
    if (!(port & USBD_PORT_CONNECTED)) {
      m_DeviceActive = 0;
    }
  } else if (status == STATUS_NO_SUCH_DEVICE) {
    // This status is not taken as final. The port is asked again after 100 ms: a second failure
    // cycles the port, a connected port is reset, and a port without a device marks it gone.
    LARGE_INTEGER delay;
    TimeoutIn(&delay, 100);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    port = 0;
    status = SendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
    if (!NT_SUCCESS(status)) {
      UNIT_TRACE("CUSBDev::CheckPortStatus port status %x twice, cycling the port", status);
      CyclePort();
    } else if (port & USBD_PORT_CONNECTED) {
      UNIT_TRACE("CUSBDev::CheckPortStatus resetting the port");
      SendPortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
      if (m_HalPower) {
        // Takes the HAL down and up again after the port reset. It calls the HAL directly and not
        // this object's PowerChangeState, which itself calls CheckPortStatus with the ASIO lock
        // held. So m_DevicePowerState does not change here.
        POWER_STATE state;
        state.DeviceState = PowerDeviceD3;
        m_HalPower->PowerChangeState(state);
        state.DeviceState = PowerDeviceD0;
        m_HalPower->PowerChangeState(state);
      }
    } else {
      m_DeviceActive = 0;
    }
  } else {
    UNIT_TRACE("CUSBDev::CheckPortStatus port status %x, device gone", status);
    m_DeviceActive = 0;
  }
  m_PortLock.Unlock();
  return m_DeviceActive ? FALSE : TRUE;
}

// Cycling makes the bus driver act as if the device had been unplugged and plugged in again, so
// this instance is finished: the active flag is cleared whatever the request returns. The result
// has the same sense as that of CheckPortStatus.
STDMETHODIMP_(BOOLEAN) CUSBDev::CyclePort() {
  PAGED_CODE();
  // The exchange lets only the caller that finds 0 send the request; one that finds 1 goes
  // straight to reporting the state.
  if (InterlockedExchange(&m_PortCycled, 1) == 0) {
    NTSTATUS status = SendPortRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    UNIT_TRACE("CUSBDev::CyclePort status %x", status);
    m_DeviceActive = 0;
  }
  return m_DeviceActive ? FALSE : TRUE;
}

STDMETHODIMP_(PDEVICE_OBJECT) CUSBDev::GetLowerDevice() { return LowerDevice(); }

// The new count is returned from the interlocked operation itself, so a caller can recognise the
// first acquire (1) and the last release (0) without a second read.
STDMETHODIMP_(LONG) CUSBDev::AcquireIoReference() { return InterlockedIncrement(&m_IoReferences); }

STDMETHODIMP_(LONG) CUSBDev::ReleaseIoReference() { return InterlockedDecrement(&m_IoReferences); }

// ---------------------------------------------------------------------------
// Vendor requests

NTSTATUS CUSBDev::ReadData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
  PAGED_CODE();
  return UsbVendorReadWrite(this, VENDOR_REQUEST_IN, Buffer, Length, Request, Value, 0, "CUSBDev::ReadData");
}

NTSTATUS CUSBDev::WriteData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value, USHORT Index) {
  PAGED_CODE();
  NTSTATUS status =
      UsbVendorReadWrite(this, VENDOR_REQUEST_OUT, Buffer, Length, Request, Value, Index, "CUSBDev::WriteData");
  UNIT_TRACE("CUSBDev::WriteData request %u value %x status %x", Request, Value, status);
  return status;
}

NTSTATUS CUSBDev::VendorRequest(UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction, PVOID Buffer,
                                PULONG Length) {
  PAGED_CODE();
  return UsbVendorRequest(this, Request, Value, Index, Direction, Buffer, Length);
}

// ---------------------------------------------------------------------------
// IAudioHal: forwarded slots

STDMETHODIMP_(NTSTATUS) CUSBDev::GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) {
  // The forwarded slots work without a HAL, as before ProbHW has created it: those with a status
  // return STATUS_UNSUCCESSFUL, the counts and the idle state return 0.
  return m_HalAudio ? m_HalAudio->GetHalCaps(EngineIndex, Caps) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(ULONG) CUSBDev::GetStreamEngineCount() { return m_HalAudio ? m_HalAudio->GetStreamEngineCount() : 0; }

STDMETHODIMP_(NTSTATUS) CUSBDev::GetStreamEngine(ULONG Index, PSTREAMENGINE* Engine) {
  if (!m_HalAudio) {
    // Clears the output so that a caller who ignores the status does not go on with an
    // uninitialised pointer.
    if (Engine) *Engine = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  return m_HalAudio->GetStreamEngine(Index, Engine);
}

STDMETHODIMP_(ULONG) CUSBDev::GetUnitCount() { return m_HalAudio ? m_HalAudio->GetUnitCount() : 0; }

STDMETHODIMP_(NTSTATUS) CUSBDev::GetUnit(ULONG Index, PAUDIOUNIT* Unit) {
  if (!m_HalAudio) {
    if (Unit) *Unit = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  return m_HalAudio->GetUnit(Index, Unit);
}

// The device is stopped for its removal: an ASIO stop still held for D0 will not
// see it and is completed now.
STDMETHODIMP_(NTSTATUS) CUSBDev::Stop() {
  PAGED_CODE();
  // The request is taken under the lock, so that PowerChangeState cannot take the same one, and
  // completed after the unlock, so that completion work does not run with the lock held.
  m_AsioLock.Lock();
  PIRP held = TakeHeldAsioStop();
  m_AsioLock.Unlock();
  if (held) {
    held->IoStatus.Information = 0;
    PcCompleteIrp(m_DeviceObject, held, STATUS_DEVICE_REMOVED);
  }
  return m_HalAudio ? m_HalAudio->Stop() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::RegisterHalCallback(PCALLBACK_FUNCTION Callback, PVOID Context, PVOID* Registration) {
  return m_HalAudio ? m_HalAudio->RegisterHalCallback(Callback, Context, Registration) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::UnregisterHalCallback(PVOID Registration) {
  return m_HalAudio ? m_HalAudio->UnregisterHalCallback(Registration) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::SetIdleState(ULONG State) {
  return m_HalAudio ? m_HalAudio->SetIdleState(State) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(ULONG) CUSBDev::GetIdleState() { return m_HalAudio ? m_HalAudio->GetIdleState() : 0; }

// ---------------------------------------------------------------------------
// IAudioHal: the device object's own slots

STDMETHODIMP_(NTSTATUS) CUSBDev::GetComponentId(PKSCOMPONENTID ComponentId) {
  if (!ComponentId) {
    return STATUS_INVALID_PARAMETER;
  }
  // Zeroing first leaves the name, version and revision empty, as only manufacturer, product and
  // component are filled in below.
  RtlZeroMemory(ComponentId, sizeof(*ComponentId));
  // The manufacturer and product GUIDs are derived from the ids in the device descriptor, so they
  // mean something only after ReadDescriptors has run.
  INIT_USBAUDIO_MID(&ComponentId->Manufacturer, m_VendorId);
  INIT_USBAUDIO_PID(&ComponentId->Product, m_ProductId);
  ComponentId->Component = KSCOMPONENTID_USBAUDIO;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::Start() {
  PAGED_CODE();
  UNIT_TRACE("CUSBDev::Start");
  return m_HalAudio ? m_HalAudio->Start() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::Reserved19() { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CUSBDev::InstallSubdevices() { return STATUS_SUCCESS; }

// Under the ASIO lock: ASIO streaming stops on the way out of D0 and starts again,
// with its buffers silenced and reset for the owner's event, on the way back. A stop request held
// while the device was away runs once it is back.
STDMETHODIMP_(void) CUSBDev::PowerChangeState(POWER_STATE NewState) {
  PAGED_CODE();
  m_AsioLock.Lock();
  // A repeated notice of the current state must do nothing: without this test a second D0 would
  // power up the HAL again. A move between two low-power states, such as D2 to D3, still counts as
  // a change.
  if (NewState.DeviceState == static_cast<DEVICE_POWER_STATE>(m_DevicePowerState)) {
    m_AsioLock.Unlock();
    return;
  }
  if (NewState.DeviceState == PowerDeviceD0) {
    // The HAL is powered up before anything else, because the ASIO restart below streams through
    // it.
    if (m_HalPower) m_HalPower->PowerChangeState(NewState);
    HoldTimerResolution();
    if (m_AsioResume) {
      // The restart queues its pre-roll from where the rings were left at the
      // power-down, which holds what the client wrote a lap or less before: silence
      // instead, as after a stop, so that the device hears nothing stale.
      KIRQL irql;
      KeAcquireSpinLock(&m_AsioSpinLock, &irql);
      for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
        PASIO_ENGINE_SLOT slot = AsioSlot(i);
        // Only the sample data after the header is cleared; the header stays as it was. Slots
        // without a block or not in use are skipped.
        if (slot->Block && slot->Active) RtlZeroMemory(slot->Block + sizeof(ASIO_BLOCK_HEADER), slot->DataSize);
      }
      KeReleaseSpinLock(&m_AsioSpinLock, irql);
      NTSTATUS status = StartAsioStreaming();
      UNIT_TRACE("CUSBDev::PowerChangeState ASIO restart status %x", status);
      ResetAsioBuffers(m_AsioOwner ? m_AsioOwner->SwitchEvent : nullptr);
      // Cleared even if the restart failed. The status is only traced, so a failed restart is not
      // tried again at the next return to D0.
      m_AsioResume = 0;
    }
  } else {
    // CheckPortStatus returns FALSE for a device that is still there. One that has gone is not
    // asked to power down.
    if (!CheckPortStatus() && m_HalPower) m_HalPower->PowerChangeState(NewState);
    if (m_AsioStreaming) {
      StopAsioStreaming();
      KIRQL irql;
      // The event pointer is cleared under the spin lock, so code that uses it under the same lock
      // sees either the old event or none. On return to D0 the owner's event is passed to
      // ResetAsioBuffers.
      KeAcquireSpinLock(&m_AsioSpinLock, &irql);
      m_AsioSwitchEvent = nullptr;
      KeReleaseSpinLock(&m_AsioSpinLock, irql);
      m_AsioResume = 1;
    }
    // Held at 1 ms only while in D0.
    ReleaseTimerResolution();
  }
  m_DevicePowerState = NewState.DeviceState;
  // Taken only when the device is back in D0; after any other change the request stays held.
  PIRP held = NewState.DeviceState == PowerDeviceD0 ? TakeHeldAsioStop() : nullptr;
  PFILE_OBJECT file = m_AsioPendingStopFile;
  m_AsioLock.Unlock();

  if (held) {
    // Runs after the unlock, with the device back in D0. The IRP was left pending when it was
    // held, so it has to be completed here with the result of the stop.
    NTSTATUS status = ASIOStop(file, held);
    held->IoStatus.Information = 0;
    PcCompleteIrp(m_DeviceObject, held, status);
  }
}

STDMETHODIMP_(NTSTATUS) CUSBDev::QueryPowerChangeState(POWER_STATE) { return STATUS_SUCCESS; }

// ---------------------------------------------------------------------------
// Start-up

STDMETHODIMP_(NTSTATUS)
CUSBDev::Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID LowerDevice, PVOID PhysicalDevice) {
  PAGED_CODE();
  // Must come before the probe: with the flag at zero, SendIrpWithTimeout would refuse the very
  // first descriptor request.
  m_DeviceActive = 1;
  // The INI import reads the device's ids and writes its settings: it needs the
  // device objects before the framework's initialisation stores them.
  m_DeviceObject = DeviceObject;
  NTSTATUS status = ImportIniFile();
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::Init no INI reader, status %x", status);
    return status;
  }

  // Set up before the base initialisation, because the HAL's probe may already take I/O
  // references.
  InitIdle();
  status = CAudioHal::Init(ResourceList, DeviceObject, LowerDevice, PhysicalDevice);

  // Starts at 0 and the read's status is ignored, so a missing or unreadable value leaves
  // selective suspend off. A value shorter than four bytes fills only the low bytes, and the rest
  // stay zero.
  ULONG enabled = 0;
  ReadSelectiveSuspendSettings(sizeof(enabled), &enabled);
  m_SelectiveSuspend = enabled != 0;
  // The busy count and the I/O references are not reset here: the HAL's probe may
  // hold I/O references (an engine with a streaming setting selected), and a reset
  // would leave the count one below zero when it lets them go, so that the device
  // never counts as idle again.
  m_IdleReferences = 0;
  if (NT_SUCCESS(status) && m_SelectiveSuspend && m_IdleTimerAllowed) {
    StartIdleTimer();
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::Init status %x", status);
  }
  return status;
}

// Imports the INI file's settings when the file is newer than the last import. Only
// a reader that cannot be allocated fails the start; the import's own failures do not.
NTSTATUS CUSBDev::ImportIniFile() {
  PAGED_CODE();
  auto ini = new (NonPagedPoolNx, TAG_INI_READER) CIniFile(m_DeviceObject);
  if (!ini) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(ini->Init())) {
    ULONG version = ini->GetVersion();
    ULONG stored = 0;
    AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &stored, sizeof(stored), u"IniVersion");
    // Imports only a strictly higher version: with 3 stored, a file of version 3 is skipped and
    // one of version 4 is taken. The new version is written only after both steps succeed, so a
    // failed import is tried again at the next start.
    if (stored < version && NT_SUCCESS(ini->PrepareImport()) && NT_SUCCESS(ini->ImportAll())) {
      AccessSettingsValue(m_DeviceObject, SETTINGS_WRITE, &version, sizeof(version), u"IniVersion");
    }
    ini->Close();
  }
  delete ini;
  return STATUS_SUCCESS;
}

// Copies one value from the device's registry key into the caller's buffer. Bytes beyond a shorter
// value are left untouched, so the caller should preset them. The value's registry type is not
// checked.
NTSTATUS CUSBDev::ReadSelectiveSuspendSettings(ULONG ValueSize, PVOID Value) {
  PAGED_CODE();
  if (!PhysicalDevice()) {
    return STATUS_UNSUCCESSFUL;
  }
  HANDLE key = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(PhysicalDevice(), PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"SelectiveSuspendEnabled");
  ULONG needed = 0;
  // The first query passes no buffer and only learns the size needed. Any other failure, such as a
  // missing value, skips the block below and is returned after the key is closed.
  status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
    ULONG size = needed + 16;
    auto info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, TAG_USBDEV));
    if (!info) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, size, &needed);
      if (NT_SUCCESS(status)) {
        // A value larger than the caller's buffer is refused, not cut, so the copy cannot run past
        // its end.
        if (info->DataLength <= ValueSize) {
          RtlCopyMemory(Value, info->Data, info->DataLength);
        } else {
          status = STATUS_UNSUCCESSFUL;
        }
      }
      ExFreePoolWithTag(info, TAG_USBDEV);
    }
  }
  ZwClose(key);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ProbHW() {
  PAGED_CODE();
  // Must be set before the first request, because the IRPs for descriptors and configuration are
  // allocated with this size.
  m_IrpStackSize = static_cast<UCHAR>(m_DeviceObject->StackSize + 1);
  // The order is fixed: the configuration is selected from the descriptors, and the HAL is created
  // only once configuration and bus interface are in place. The first failure skips the remaining
  // steps and is returned.
  NTSTATUS status = ReadDescriptors();
  if (NT_SUCCESS(status)) status = SelectConfiguration();
  if (NT_SUCCESS(status)) status = QueryBusInterface();
  if (NT_SUCCESS(status)) status = UsbCreateUSBHal();
  if (NT_SUCCESS(status)) {
    status = m_HalAudio->Init(nullptr, m_DeviceObject, m_InitArgument3, m_InitArgument4);
  }
  if (NT_SUCCESS(status)) {
    // Setting the names returns no status, so a device without usable strings still starts.
    SetDeviceNames();
    ULONG engines = GetStreamEngineCount();
    // A device without stream engines is not an error: the table stays null and the count 0.
    if (engines) {
      m_AsioEngineTable = static_cast<PASIO_ENGINE_SLOT>(
          ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(engines) * sizeof(ASIO_ENGINE_SLOT), TAG_USBDEV));
      if (!m_AsioEngineTable) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        RtlZeroMemory(m_AsioEngineTable, SIZE_T(engines) * sizeof(ASIO_ENGINE_SLOT));
        // Set only once the table exists and is zeroed, so loops bounded by this count do not meet
        // a null table.
        m_AsioEngineCount = engines;
      }
    }
  }
  if (NT_SUCCESS(status)) {
    ReadAsioDefaults();
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::ProbHW status %x", status);
  }
  return status;
}

void CUSBDev::ReadAsioDefaults() {
  PAGED_CODE();
  m_AsioSampleType = kAsioDefaultSampleType;
  m_AsioCurrentSampleType = kAsioDefaultSampleType;
  m_AsioLatencyIndex = kAsioDefaultLatencyIndex;
  m_AsioSampleRate = kAsioDefaultSampleRate;
  AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &m_AsioSampleType, sizeof(ULONG), u"ASIOMLDataBitDepth");
  // Both sample type fields are read from the same stored value, so they start out equal.
  AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &m_AsioCurrentSampleType, sizeof(ULONG), u"ASIOMLDataBitDepth");
  AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &m_AsioLatencyIndex, sizeof(ULONG), u"ASIOMLDataLatency");
  AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &m_AsioSampleRate, sizeof(ULONG), u"ASIOMLSampleRate");
  // The stored values size blocks and index the latency table: an unknown sample
  // type, an index past the table or a rate too low to divide by falls back.
  if (!AsioIsValidSampleType(m_AsioSampleType)) m_AsioSampleType = kAsioDefaultSampleType;
  if (!AsioIsValidSampleType(m_AsioCurrentSampleType)) m_AsioCurrentSampleType = kAsioDefaultSampleType;
  if (m_AsioLatencyIndex >= ASIO_LATENCY_ENTRIES) m_AsioLatencyIndex = kAsioDefaultLatencyIndex;
  if (m_AsioSampleRate < 1000) m_AsioSampleRate = kAsioDefaultSampleRate;

  // Without a stored sample type, an ASIO-capable device gets its own default, and
  // the devices named in the table keep it in the store.
  ULONG engines = GetStreamEngineCount();
  for (ULONG i = 0; i < engines; ++i) {
    HAL_CAPS caps = {};
    if (!NT_SUCCESS(GetHalCaps(i, &caps)) || !HalCapsAllowAsio(caps)) {
      continue;
    }
    ULONG stored = 0;
    // Only a value that does not exist leads to a default from the table. A successful read, or
    // any other error, leaves the settings read above in force.
    if (AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &stored, sizeof(stored), u"ASIOMLDataBitDepth") !=
        STATUS_OBJECT_NAME_NOT_FOUND) {
      continue;
    }
    ULONG sampleType = kAsioDefaultSampleType;
    BOOLEAN write = FALSE;
    // Product 0x17A8 of vendor 0x0B05 gets sample type 27, and it is written to the store, so
    // later starts read it from there. A device not in the table gets 16, which is not stored.
    for (const auto& entry : kAsioSampleTypeDefaults) {
      if (entry.vendorId == m_VendorId && entry.productId == m_ProductId) {
        sampleType = entry.sampleType;
        write = TRUE;
      }
    }
    m_AsioSampleType = sampleType;
    m_AsioCurrentSampleType = sampleType;
    if (write) {
      AccessSettingsValue(m_DeviceObject, SETTINGS_WRITE, &sampleType, sizeof(sampleType), u"ASIOMLDataBitDepth");
    }
    // The settings belong to the device, not to an engine, so the first ASIO-capable engine
    // without a stored type settles the matter.
    break;
  }
}

// Length works both ways: on entry the number of bytes wanted, on return the number actually
// transferred, or 0 on failure. A short answer still counts as success, so callers must compare
// the length themselves.
NTSTATUS CUSBDev::GetDescriptor(UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer, PULONG Length) {
  PAGED_CODE();
  // From nonpaged pool, because the USB stack may touch the URB at raised IRQL.
  auto urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, kDescriptorUrbSize, TAG_USBDEV));
  if (!urb) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(urb, kDescriptorUrbSize);
  UsbBuildGetDescriptorRequest(urb, kDescriptorUrbSize, Type, Index, LanguageId, Buffer, nullptr, *Length, nullptr);
  NTSTATUS status = SendIrpWithTimeout(urb);
  *Length = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
  ExFreePoolWithTag(urb, TAG_USBDEV);
  return status;
}

// Device descriptor, then the configuration header for its total length, then the
// whole configuration. A device whose answers are shorter than the descriptors they
// claim to be is refused: everything later reads these copies.
NTSTATUS CUSBDev::ReadDescriptors() {
  PAGED_CODE();
  auto device = static_cast<PUSB_DEVICE_DESCRIPTOR>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(USB_DEVICE_DESCRIPTOR), TAG_USBDEV));
  if (!device) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(device, sizeof(USB_DEVICE_DESCRIPTOR));
  ULONG length = sizeof(USB_DEVICE_DESCRIPTOR);
  NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, device, &length);
  if (NT_SUCCESS(status) && length < sizeof(USB_DEVICE_DESCRIPTOR)) {
    status = STATUS_UNSUCCESSFUL;
  }
  // The ids and string indexes are taken only from a complete descriptor; otherwise they keep
  // their earlier values.
  if (NT_SUCCESS(status)) {
    m_VendorId = device->idVendor;
    m_ProductId = device->idProduct;
    m_ManufacturerIndex = device->iManufacturer;
    m_ProductIndex = device->iProduct;
  }
  ExFreePoolWithTag(device, TAG_USBDEV);
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::ReadDescriptors device descriptor status %x", status);
    return status;
  }

  auto header = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(USB_CONFIGURATION_DESCRIPTOR), TAG_USBDEV));
  if (!header) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(header, sizeof(USB_CONFIGURATION_DESCRIPTOR));
  length = sizeof(USB_CONFIGURATION_DESCRIPTOR);
  status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, header, &length);
  // Read before the header is freed and judged only below. The buffer was zeroed, so a transfer
  // that delivered nothing yields 0.
  USHORT total = header->wTotalLength;
  ExFreePoolWithTag(header, TAG_USBDEV);
  // The total must cover at least the 9-byte header itself, because it becomes the size of the
  // allocation that is then read as a configuration descriptor.
  if (NT_SUCCESS(status) &&
      (length < sizeof(USB_CONFIGURATION_DESCRIPTOR) || total < sizeof(USB_CONFIGURATION_DESCRIPTOR))) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::ReadDescriptors configuration header status %x", status);
    return status;
  }

  // Drops the copy from an earlier probe, so that a second run does not leak it.
  if (m_ConfigDescriptor) {
    ExFreePoolWithTag(m_ConfigDescriptor, TAG_USBDEV);
  }
  m_ConfigDescriptor =
      static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPoolNx, total, TAG_USBDEV));
  if (!m_ConfigDescriptor) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(m_ConfigDescriptor, total);
  length = total;
  status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, m_ConfigDescriptor, &length);
  // Both lengths must match exactly. If the header announced 200 bytes and 180 arrive, or the
  // second answer names another total, the descriptor is refused, because parsers walk it by
  // wTotalLength.
  if (NT_SUCCESS(status) && (length != total || m_ConfigDescriptor->wTotalLength != total)) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::ReadDescriptors configuration status %x", status);
    ExFreePoolWithTag(m_ConfigDescriptor, TAG_USBDEV);
    // Left null so that SelectConfiguration refuses to run and the destructor does not free it
    // again.
    m_ConfigDescriptor = nullptr;
  }
  return status;
}

NTSTATUS CUSBDev::SelectConfiguration() {
  PAGED_CODE();
  if (!m_ConfigDescriptor) {
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG wanted = m_ConfigDescriptor->bNumInterfaces;
  // One entry more than there are interfaces: the list must end with an entry whose descriptor is
  // null. The zeroing below provides it, also when fewer interfaces are found than announced.
  auto list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
      ExAllocatePoolWithTag(NonPagedPoolNx, (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), TAG_USBDEV));
  if (!list) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(list, (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY));
  ULONG found = 0;
  // Interface numbers need not be consecutive, so each possible number is tried with alternate
  // setting 0 until the announced count is reached. With three interfaces numbered 0, 1 and 3, the
  // loop ends after 3.
  for (LONG number = 0; number <= 255 && found < wanted; ++number) {
    PUSB_INTERFACE_DESCRIPTOR descriptor =
        USBD_ParseConfigurationDescriptorEx(m_ConfigDescriptor, m_ConfigDescriptor, number, 0, -1, -1, -1);
    if (descriptor) {
      list[found++].InterfaceDescriptor = descriptor;
    }
  }

  NTSTATUS status = STATUS_SUCCESS;
  // Builds the URB and points each list entry's Interface into it. The bus driver fills in the
  // pipe handles there, so they must be copied before the URB is freed.
  PURB urb = USBD_CreateConfigurationRequestEx(m_ConfigDescriptor, list);
  if (!urb) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status) && found && list[0].Interface) {
    PUSBD_INTERFACE_INFORMATION first = list[0].Interface;
    for (ULONG i = 0; i < first->NumberOfPipes; ++i) {
      first->Pipes[i].MaximumTransferSize = 0xFFFFFFFF;
      first->Pipes[i].PipeFlags = 0;
      first->Pipes[i].PipeHandle = nullptr;
    }
  }
  if (NT_SUCCESS(status)) {
    status = SendIrpWithTimeout(urb);
  }
  if (NT_SUCCESS(status)) {
    FreeInterfaceCopies();
    // At least one slot is allocated, so that a configuration without interfaces does not ask for
    // zero bytes.
    m_Interfaces = static_cast<PUSBD_INTERFACE_INFORMATION*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, (found ? found : 1) * sizeof(PUSBD_INTERFACE_INFORMATION), TAG_USBDEV));
    if (!m_Interfaces) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(m_Interfaces, (found ? found : 1) * sizeof(PUSBD_INTERFACE_INFORMATION));
      m_InterfaceCount = found;
      for (ULONG i = 0; i < found && NT_SUCCESS(status); ++i) {
        PUSBD_INTERFACE_INFORMATION returned = list[i].Interface;
        // Each structure ends in a pipe array of varying size, so the copy uses the structure's
        // own Length and not its sizeof.
        m_Interfaces[i] = static_cast<PUSBD_INTERFACE_INFORMATION>(
            ExAllocatePoolWithTag(NonPagedPoolNx, returned->Length, TAG_USBDEV));
        if (!m_Interfaces[i]) {
          status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
          RtlCopyMemory(m_Interfaces[i], returned, returned->Length);
        }
      }
      // One failed copy discards them all, so m_Interfaces is either complete or absent.
      if (!NT_SUCCESS(status)) {
        FreeInterfaceCopies();
      }
    }
  }
  if (NT_SUCCESS(status)) {
    m_ConfigHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
  } else {
    UNIT_TRACE("CUSBDev::SelectConfiguration status %x", status);
  }
  if (urb) {
    // Freed without a tag because the USBD library allocated it under a tag of its own.
    ExFreePool(urb);
  }
  ExFreePoolWithTag(list, TAG_USBDEV);
  return status;
}

NTSTATUS CUSBDev::QueryBusInterface() {
  PAGED_CODE();
  PIRP irp = AllocateIrp();
  if (!irp) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // A PnP request must start out with this status: drivers that do not know it pass it on
  // unchanged, and an unanswered query then comes back as a failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
  next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
  // The bus driver writes its function pointers and context straight into the member, so the wait
  // below has no time limit.
  next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
  next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  IoSetCompletionRoutine(irp, SyncCallCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = CallLowerDriver(irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  status = irp->IoStatus.Status;
  FreeIrp(irp);
  // Success without a context is treated as failure, since the calls through this interface pass
  // the context.
  if (NT_SUCCESS(status) && m_BusInterface.BusContext) {
    m_HighSpeed = m_BusInterface.IsDeviceHighSpeed && m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext);
    return STATUS_SUCCESS;
  }
  UNIT_TRACE("CUSBDev::QueryBusInterface status %x", status);
  // A null context tells the destructor that there is no reference to give back.
  m_BusInterface.BusContext = nullptr;
  return STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Device names

void CUSBDev::SetDeviceNames() {
  PAGED_CODE();
  // String index 0 means that the device has no such string.
  if (m_ProductIndex) {
    SetNameFromString(m_ProductIndex, TAG_USBDEV, &DEVPKEY_Device_FriendlyName);
  }
  // Other vendors qualify at once; the restricted vendor only through a listed product. So 0x0D8C
  // with product 0x0068 gets the property, and with an unlisted product it does not.
  BOOLEAN manufacturer = m_VendorId != kManufacturerVendorRestricted;
  for (USHORT product : kManufacturerProducts) {
    manufacturer = manufacturer || m_ProductId == product;
  }
  if (m_ManufacturerIndex && manufacturer) {
    SetNameFromString(m_ManufacturerIndex, TAG_MANUFACTURER_STRING, &DEVPKEY_Device_Manufacturer);
  }
}

// Reads one string descriptor and sets its text, without trailing blanks and cut
// to 50 characters, as a device property. A string the device does not answer
// sets nothing.
void CUSBDev::SetNameFromString(UCHAR StringIndex, ULONG Tag, const DEVPROPKEY* Key) {
  PAGED_CODE();
  auto buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, kNameBufferBytes, Tag));
  if (!buffer) {
    return;
  }
  RtlZeroMemory(buffer, kNameBufferBytes);
  ULONG length = kNameRequestBytes;
  NTSTATUS status = GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, StringIndex, kDevLanguageEnglish, buffer, &length);
  if (NT_SUCCESS(status) && length >= 2) {
    // The text ends at bLength, and never past what the device actually sent.
    ULONG bytes = buffer[0];
    // The length byte comes from the device and may claim more than was sent, so the smaller of
    // the two counts.
    if (bytes > length) bytes = length;
    // The first two bytes are the length and type, the rest UTF-16 text. A length of 18 gives (18
    // - 2) / 2 = 8 characters, and an odd last byte is dropped.
    ULONG chars = bytes >= 2 ? (bytes - 2) / sizeof(WCHAR) : 0;
    auto text = reinterpret_cast<PWCHAR>(buffer + 2);
    // Blanks are trimmed before the cut, so a long name cut in the middle may still end in a
    // blank.
    while (chars && text[chars - 1] == u' ') {
      --chars;
    }
    if (chars > USBDEV_MAX_NAME_CHARS) {
      chars = USBDEV_MAX_NAME_CHARS;
    }
    text[chars] = 0;
    // A name that was empty or all blanks sets nothing, so the existing property is kept. The size
    // passed on includes the terminator, as a string property requires.
    if (chars) {
      SetDeviceProperty(Key, (chars + 1) * sizeof(WCHAR), text);
    }
  } else {
    UNIT_TRACE("CUSBDev::SetDeviceNames string %u status %x", StringIndex, status);
  }
  ExFreePoolWithTag(buffer, Tag);
}

NTSTATUS CUSBDev::SetDeviceProperty(const DEVPROPKEY* Key, ULONG Size, PCWSTR Text) {
  PAGED_CODE();
  // Compares addresses, not contents: callers must pass the address of one of these two keys
  // itself, as a copy with equal contents is refused.
  if (Key != &DEVPKEY_Device_FriendlyName && Key != &DEVPKEY_Device_Manufacturer) {
    return STATUS_INVALID_PARAMETER;
  }
  // Set on the physical device object and marked persistent, so the name survives a restart.
  // Locale 0 makes it language-neutral.
  return IoSetDevicePropertyData(PhysicalDevice(), Key, 0, PLUGPLAY_PROPERTY_PERSISTENT, DEVPROP_TYPE_STRING, Size,
                                 const_cast<PWCHAR>(Text));
}
