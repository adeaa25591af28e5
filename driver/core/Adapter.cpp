/*
 * Binds a USB audio device to the Windows port-class library, from driver entry to removal. Driver
 * entry sets up tracing and dispatch routines; AddDevice then reserves a per-device record behind
 * port-class's own extension, and StartDevice builds the device object, registers a topology
 * subdevice and prepares each stream engine. The record's DeviceObject pointer is the link between
 * the phases: it is set only by a successful start, used by the PnP, create, close and cleanup
 * routines, and cleared on removal. Requests for the private ASIO file are completed here, while
 * other requests reaching those routines go on to PcDispatchIrp. Teardown disables the interfaces
 * and unregisters the engines, and a failed start undoes its own steps in a similar way.
 */
#include "Adapter.h"

#include <ntstrsafe.h>
#include <wpptrace.h>

#include "IASIOPrivateInterface.h"
#include "IStreamEngine.h"
#include "KernelAlloc.h"
#include "MiniportWaveRT.h"
#include "PoolTags.h"
#include "TerminalType.h"
#include "TopoMiniport.h"
#include "USBDev.h"
#include "UsbHalCreators.h"

// Trace flag of the adapter; messages start with the routine's name.
enum : unsigned { TRACE_ADAPTER = 5 };
#define ADAPTER_TRACE(...) DoTraceMessage(TRACE_ADAPTER, __VA_ARGS__)

// Stays FALSE unless ProbePoolZeroing gets a positive answer from the kernel, so a missing routine
// or a refused query counts as "not supported".
BOOLEAN PoolZeroingSupported = FALSE;

namespace {

// The lowest system the driver runs on (Windows XP).
constexpr ULONG kMinimumNtddiVersion = 0x05010000;
// The system-information class that tells whether the kernel zero-fills pool itself.
constexpr ULONG kSystemPoolZeroingInformation = 0xE3;
// Port-class libraries older than this lack what the WaveRT miniports rely on.
constexpr DWORD kMinimumPortClsVersion = 11;

typedef NTSTATUS (*PFN_NT_QUERY_SYSTEM_INFORMATION)(ULONG InformationClass, PVOID Information, ULONG Length,
                                                    PULONG ReturnLength);

// Set once by AdapterDriverEntry and read by StartDevice, which refuses to start when the table or
// its CreateDevice entry is missing.
PCADAPTER_CREATORS g_Creators = nullptr;
// Devices added and not yet removed: tracing is shut down when the last one goes.
LONG g_Devices = 0;
// True between WPP_INIT_TRACING and WPP_CLEANUP. Several paths may end tracing (failed entry, last
// removal, unload), and this flag makes the cleanup run once for each initialisation.
bool g_Tracing = false;

// The reference strings go to IoRegisterDeviceInterface without a backslash. An open through such
// an interface carries the same string as its file name with a leading backslash, hence the
// separate file-name forms.
UNICODE_STRING g_AsioReference;
UNICODE_STRING g_EnumReference;
UNICODE_STRING g_AsioFileName;
UNICODE_STRING g_EnumFileName;

// RtlInitUnicodeString only points at the literals, so nothing here has to be freed. It must run
// before AddDevice and the create path use the strings; AdapterDriverEntry calls it before it
// returns.
void InitInterfaceStrings() {
  RtlInitUnicodeString(&g_AsioReference, u"KVASIOPrivateInterface");
  RtlInitUnicodeString(&g_EnumReference, u"KVEnumPrivateInterface");
  RtlInitUnicodeString(&g_AsioFileName, u"\\KVASIOPrivateInterface");
  RtlInitUnicodeString(&g_EnumFileName, u"\\KVEnumPrivateInterface");
}

void StartTracing(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  WPP_INIT_TRACING(DriverObject, RegistryPath);
  g_Tracing = true;
}

void StopTracing(PDRIVER_OBJECT DriverObject) {
  if (!g_Tracing) return;
  g_Tracing = false;
  WPP_CLEANUP(DriverObject);
}

// A driver whose devices were never removed (or that never had one) still shuts its
// tracing down when it goes.
void AdapterUnload(PDRIVER_OBJECT DriverObject) {
  PAGED_CODE();
  ADAPTER_TRACE("AdapterUnload");
  StopTracing(DriverObject);
}

// The routine is looked up by name at run time, so the driver still loads where the kernel does
// not offer it. The answer is a single byte, which is why the length passed is 1.
void ProbePoolZeroing() {
  PoolZeroingSupported = FALSE;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"NtQuerySystemInformation");
  auto query = reinterpret_cast<PFN_NT_QUERY_SYSTEM_INFORMATION>(MmGetSystemRoutineAddress(&name));
  if (!query) return;
  UCHAR supported = 0;
  if (NT_SUCCESS(query(kSystemPoolZeroingInformation, &supported, 1, nullptr)) && supported != 0) {
    PoolZeroingSupported = TRUE;
  }
}

// The version can only be asked of a port object, so a temporary wave-cyclic port is created,
// queried for IPortClsVersion and released. Without that interface the start fails; otherwise a
// reported 10 is refused and 11 is accepted.
NTSTATUS CheckPortClsVersion() {
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
  if (!NT_SUCCESS(status) || !port) {
    ADAPTER_TRACE("StartDevice PcNewPort for the version %!STATUS!", status);
    return STATUS_UNSUCCESSFUL;
  }
  PPORTCLSVERSION version = nullptr;
  status = port->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&version));
  DWORD found = 0;
  if (NT_SUCCESS(status) && version) {
    found = version->GetVersion();
    version->Release();
  }
  // Released before the result is judged, so the refusing path and the accepting path both leave
  // no port behind.
  port->Release();
  ADAPTER_TRACE("StartDevice port-class version %u %!STATUS!", found, status);
  if (!NT_SUCCESS(status) || found < kMinimumPortClsVersion) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

// Unregisters every stream engine's WaveRT subdevice and physical connection. A
// failure stops the loop; `traceFailures` says whether it is traced.
void UnregisterEngines(PAUDIOHAL Hal, PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown, bool traceFailures) {
  // A slot that reports success but yields no engine is skipped, because the status stays
  // successful. A failing lookup or RemoveMiniport ends the loop, leaving the later engines
  // untouched.
  const ULONG count = Hal->GetStreamEngineCount();
  for (ULONG i = 0; i < count; ++i) {
    PSTREAMENGINE engine = nullptr;
    NTSTATUS status = Hal->GetStreamEngine(i, &engine);
    if (NT_SUCCESS(status) && engine) status = engine->RemoveMiniport(DeviceObject, nullptr, Unknown);
    if (!NT_SUCCESS(status)) {
      if (traceFailures) ADAPTER_TRACE("DispatchPnp engine %u RemoveMiniport %!STATUS!", i, status);
      break;
    }
  }
}

// Changes the interface state only when it differs from the recorded one, so repeated teardown
// calls do nothing. Both sides are negated to compare truth values rather than bytes: a stored 1
// and a requested TRUE both become 0 and match. The result of IoSetDeviceInterfaceState is not
// consulted, so the flag records the requested state.
void SetInterface(PUNICODE_STRING Link, PUCHAR Enabled, BOOLEAN Enable) {
  if (!*Enabled == !Enable) return;
  IoSetDeviceInterfaceState(Link, Enable);
  *Enabled = Enable;
}

// The flag tells whether IoRegisterDeviceInterface allocated the string, and clearing it prevents
// a second free. Disable the interface first, since SetInterface still needs the link text.
void FreeLink(PUNICODE_STRING Link, PUCHAR Registered) {
  if (!*Registered) return;
  RtlFreeUnicodeString(Link);
  *Registered = FALSE;
}

// The comparison ignores case and covers the whole name, so a longer path beginning with the same
// text is not an ASIO file. A request without a file object is not one either.
bool IsAsioFile(PFILE_OBJECT FileObject) {
  return FileObject && RtlEqualUnicodeString(&FileObject->FileName, &g_AsioFileName, TRUE);
}

// The status is returned from the parameter, not read back from the request, because the IRP must
// not be touched once IoCompleteRequest has been called.
NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// Lets the device object see a request before it is handled. Without a record, or before a
// successful start and after removal, there is no device object and the call does nothing.
void PreDispatch(PADAPTER_EXTENSION Extension, PIRP Irp) {
  if (Extension && Extension->DeviceObject) Extension->DeviceObject->PreDispatchIrp(Irp);
}

// The ASIO open (slot 3) or close (slot 5) of the device object for this file.
NTSTATUS AsioOpenOrClose(PADAPTER_EXTENSION Extension, PDEVICE_OBJECT DeviceObject, PIRP Irp, bool open) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PASIOPRIVATEINTERFACE asio = nullptr;
  // This value stands when no device is started or the device does not offer the ASIO interface,
  // so the open or close then fails.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (Extension && Extension->DeviceObject &&
      NT_SUCCESS(Extension->DeviceObject->QueryInterface(IID_IASIOPrivateInterface, reinterpret_cast<PVOID*>(&asio))) &&
      asio) {
    status = open ? asio->ASIOOpen(stack->FileObject) : asio->ASIOClose(stack->FileObject);
    asio->Release();
  }
  ADAPTER_TRACE("%s ASIO on device %p %!STATUS!", open ? "DispatchCreate" : "DispatchClose", DeviceObject, status);
  Irp->IoStatus.Information = 0;
  // The caller sees only success or STATUS_UNSUCCESSFUL; the exact code goes to the trace above.
  // The request is completed here and must not also be passed to port-class.
  return CompleteWith(Irp, NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
}

// Shared body of DispatchCreate and DispatchClose. The device object is told of every create and
// close that has a stack location, and only then does the file name decide between the ASIO path
// and port-class.
NTSTATUS CreateAndClose(PDEVICE_OBJECT DeviceObject, PIRP Irp, bool open) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (!stack) return PcDispatchIrp(DeviceObject, Irp);
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  PreDispatch(extension, Irp);
  if (!IsAsioFile(stack->FileObject)) return PcDispatchIrp(DeviceObject, Irp);
  return AsioOpenOrClose(extension, DeviceObject, Irp, open);
}

}  // namespace

// The entries are positional and must follow the field order of ADAPTER_CREATORS: device, topology
// miniport, WaveRT miniport. The table is static, so the pointer kept in g_Creators stays valid
// while the driver is loaded.
const ADAPTER_CREATORS* AdapterCreatorTable() {
  static const ADAPTER_CREATORS table = {
      CreateUSBDev,
      CreateTopoMiniport,
      CreateMiniportWaveRT,
  };
  return &table;
}

// Returns the record behind port-class's part of the device extension, or null. The AddDevice
// comparison identifies this driver's objects before the extra bytes are read, and the record's
// back pointer, written by AddDevice, must then name the same device object.
PADAPTER_EXTENSION AdapterExtensionOf(PDEVICE_OBJECT FunctionalDeviceObject) {
  // Only the driver's own functional device objects carry the record.
  if (!FunctionalDeviceObject || !FunctionalDeviceObject->DeviceExtension || !FunctionalDeviceObject->DriverObject ||
      FunctionalDeviceObject->DriverObject->DriverExtension == nullptr ||
      FunctionalDeviceObject->DriverObject->DriverExtension->AddDevice != AddDevice) {
    return nullptr;
  }
  auto extension = reinterpret_cast<PADAPTER_EXTENSION>(static_cast<PUCHAR>(FunctionalDeviceObject->DeviceExtension) +
                                                        PORT_CLASS_DEVICE_EXTENSION_SIZE);
  return extension->FunctionalDeviceObject == FunctionalDeviceObject ? extension : nullptr;
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return AdapterDriverEntry(DriverObject, RegistryPath, AdapterCreatorTable());
}

// Takes the creator table as a parameter, with null meaning the default one. Tracing starts first
// so that every later step can report, and each failing return stops it again.
NTSTATUS AdapterDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath, PCADAPTER_CREATORS Creators) {
  PAGED_CODE();
  g_Creators = Creators ? Creators : AdapterCreatorTable();
  StartTracing(DriverObject, RegistryPath);
  ADAPTER_TRACE("DriverEntry driver %p", DriverObject);

  ProbePoolZeroing();
  if (!RtlIsNtDdiVersionAvailable(kMinimumNtddiVersion)) {
    ADAPTER_TRACE("DriverEntry system older than %x", kMinimumNtddiVersion);
    // A driver whose entry fails is never unloaded: its tracing ends here.
    StopTracing(DriverObject);
    return STATUS_UNSUCCESSFUL;
  }

  NTSTATUS status = PcInitializeAdapterDriver(DriverObject, RegistryPath, AddDevice);
  // The entries are replaced only after PcInitializeAdapterDriver has filled the dispatch table;
  // set earlier, they would be overwritten by port-class's own.
  if (NT_SUCCESS(status)) {
    // Port-class keeps its own entries; these routines pass what is not theirs on
    // through PcDispatchIrp.
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = PrivateDeviceControl;
    DriverObject->DriverUnload = AdapterUnload;
  }
  InitInterfaceStrings();
  ADAPTER_TRACE("DriverEntry PcInitializeAdapterDriver %!STATUS!", status);
  if (!NT_SUCCESS(status)) StopTracing(DriverObject);
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  PAGED_CODE();
  // Taken before the new device is attached, so this is the top of the stack at that moment and
  // becomes the next lower device. The reference is kept in the record and dropped after a
  // successful removal, or below when adding fails.
  PDEVICE_OBJECT lower = IoGetAttachedDeviceReference(PhysicalDeviceObject);
  // The extension size covers port-class's own area plus ADAPTER_EXTENSION. AdapterExtensionOf
  // relies on the same offset, so the two must change together.
  NTSTATUS status = PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice, ADAPTER_MAX_SUBDEVICES,
                                       PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_EXTENSION));
  if (!NT_SUCCESS(status)) {
    ADAPTER_TRACE("AddDevice PcAddAdapterDevice %!STATUS!", status);
    if (lower) ObDereferenceObject(lower);
    return status;
  }
  InterlockedIncrement(&g_Devices);

  // The top of the stack is now the device object just created by port-class. Only its address is
  // needed, so the reference is returned at once.
  PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(PhysicalDeviceObject);
  ObDereferenceObject(fdo);
  auto extension = reinterpret_cast<PADAPTER_EXTENSION>(static_cast<PUCHAR>(fdo->DeviceExtension) +
                                                        PORT_CLASS_DEVICE_EXTENSION_SIZE);
  // Clears the flags, name counters and DeviceObject before anything is registered. Later code
  // reads zero as "not registered", "not enabled" and "not started".
  RtlZeroMemory(extension, sizeof(*extension));
  extension->FunctionalDeviceObject = fdo;
  extension->NextLowerDeviceObject = lower;
  extension->PhysicalDeviceObject = PhysicalDeviceObject;
  KeInitializeMutex(&extension->AdapterMutex, 0);

  status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_KVEnumPrivateInterface, &g_EnumReference,
                                     &extension->EnumSymbolicLink);
  if (NT_SUCCESS(status)) extension->EnumInterfaceRegistered = TRUE;
  ADAPTER_TRACE("AddDevice enumeration interface %!STATUS!", status);

  status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_KVASIOPrivateInterface, &g_AsioReference,
                                     &extension->AsioSymbolicLink);
  if (NT_SUCCESS(status)) extension->AsioInterfaceRegistered = TRUE;
  ADAPTER_TRACE("AddDevice ASIO interface %!STATUS!", status);
  return status;
}

// Creates a port and a miniport, joins them through Init and registers the pair under the name the
// miniport reports. Each step runs only while the status is still successful, so one release block
// at the end serves full success and failure at any step.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, REFGUID PortClassId, REFGUID MiniportClassId,
                          PFNCREATEMINIPORT CreateMiniport, PUNKNOWN UnknownAdapter, PUNKNOWN* OutPortUnknown,
                          PUNKNOWN* OutMiniport) {
  PAGED_CODE();
  PAUDIOHAL hal = nullptr;
  PPORT port = nullptr;
  PUNKNOWN miniport = nullptr;
  PSUBDEVICEINFO info = nullptr;
  PWSTR name = nullptr;

  // The interface is queried only to make sure that the adapter object is an audio HAL; the
  // pointer is not used again before its release.
  NTSTATUS status = UnknownAdapter ? UnknownAdapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal))
                                   : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) status = PcNewPort(&port, PortClassId);
  if (NT_SUCCESS(status) && !CreateMiniport) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) status = CreateMiniport(&miniport, MiniportClassId, nullptr, NonPagedPoolNx, 0);
  if (NT_SUCCESS(status) && !miniport) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = port->Init(DeviceObject, Irp, miniport, UnknownAdapter, nullptr);
  if (NT_SUCCESS(status)) status = miniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info));
  if (NT_SUCCESS(status)) status = info->GetSubdeviceName(&name);
  if (NT_SUCCESS(status) && !name) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) {
    status = PcRegisterSubdevice(DeviceObject, name, port);
    ADAPTER_TRACE("InstallSubdevice registers \"%ws\" %!STATUS!", name, status);
  }
  if (NT_SUCCESS(status) && OutPortUnknown) {
    status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(OutPortUnknown));
  }
  // Handed out without a reference of its own, unlike the port's IUnknown above. The caller must
  // not release it and may rely on it only while something else, such as the port, holds the
  // miniport.
  if (NT_SUCCESS(status) && OutMiniport) *OutMiniport = miniport;
  if (!NT_SUCCESS(status)) ADAPTER_TRACE("InstallSubdevice %!STATUS!", status);

  if (info) info->Release();
  if (miniport) miniport->Release();
  if (port) port->Release();
  if (hal) hal->Release();
  return status;
}

// Called by port-class while it handles the start request. Work proceeds in dependency order:
// device object, power management, topology subdevice, engines, Start, then the interfaces that
// let clients in. The status carries the first failure past the remaining steps to the common
// rollback.
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList) {
  PAGED_CODE();
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  if (!extension || !g_Creators || !g_Creators->CreateDevice) return STATUS_INVALID_PARAMETER;
  ADAPTER_TRACE("StartDevice device %p", DeviceObject);

  NTSTATUS status = CheckPortClsVersion();
  if (!NT_SUCCESS(status)) return status;

  PAUDIOHAL created = nullptr;
  PAUDIOHAL hal = nullptr;
  PUNKNOWN unknown = nullptr;
  PWSTR name = nullptr;
  PUNKNOWN topologyPort = nullptr;
  PUNKNOWN topologyMiniport = nullptr;
  bool asio = false;
  bool startCalled = false;
  bool asioEnabled = false;

  // The creator's reference in `created` and the queried one in `hal` are both released at the
  // end. On success a third one, held by the record, keeps the device alive until removal.
  status = g_Creators->CreateDevice(&created);
  if (NT_SUCCESS(status) && !created) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = created->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal));
  if (NT_SUCCESS(status)) {
    status = hal->Init(ResourceList, DeviceObject, extension->NextLowerDeviceObject, extension->PhysicalDeviceObject);
    ADAPTER_TRACE("StartDevice Init %!STATUS!", status);
  }
  if (NT_SUCCESS(status)) status = hal->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown));
  if (NT_SUCCESS(status)) status = PcRegisterAdapterPowerManagement(unknown, DeviceObject);
  if (NT_SUCCESS(status)) {
    // One zeroed buffer serves all engines in turn, and its text is overwritten for each of them.
    name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, ADAPTER_NAME_BUFFER_CHARS * sizeof(WCHAR), TAG_TEMP));
    if (name) {
      RtlZeroMemory(name, ADAPTER_NAME_BUFFER_CHARS * sizeof(WCHAR));
    } else {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (NT_SUCCESS(status)) {
    status = InstallSubdevice(DeviceObject, Irp, CLSID_PortTopology, CLSID_PortTopology,
                              g_Creators->CreateTopologyMiniport, unknown, &topologyPort, &topologyMiniport);
  }

  // After an earlier failure `hal` may be null, so the count is asked for only on success; zero
  // skips the loop.
  const ULONG engines = NT_SUCCESS(status) ? hal->GetStreamEngineCount() : 0;
  for (ULONG i = 0; i < engines && NT_SUCCESS(status); ++i) {
    PSTREAMENGINE engine = nullptr;
    status = hal->GetStreamEngine(i, &engine);
    if (NT_SUCCESS(status) && !engine) status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) break;
    const ULONG type = engine->GetEngineType();
    const ULONG code = engine->GetTerminalType();
    // The checked lookup: an engine that reports no terminal-type code (or a status
    // in its place) fails the start instead of indexing past the name table and
    // the counters.
    PCWSTR kind = EndpointKindName(code);
    // The type is checked as well because everything that is not render is named and counted as
    // capture below.
    if (!kind || code >= ADAPTER_NAME_COUNTERS || type > STREAM_ENGINE_CAPTURE) {
      ADAPTER_TRACE("StartDevice engine %u type %u has no terminal-type code (%u)", i, type, code);
      status = STATUS_INVALID_DEVICE_STATE;
      break;
    }
    const bool render = type == STREAM_ENGINE_RENDER;
    // Numbers run separately for each direction and terminal type. The first two render engines of
    // one kind get the suffixes Out00 and Out01, while the first capture engine of that kind still
    // gets In00.
    UCHAR& counter = render ? extension->RenderNameCounters[code] : extension->CaptureNameCounters[code];
    status = RtlStringCchPrintfW(name, ADAPTER_ENGINE_NAME_CHARS, render ? u"%sOut%02d" : u"%sIn%02d", kind,
                                 static_cast<int>(counter));
    ++counter;
    if (NT_SUCCESS(status)) status = engine->SetName(name);
    ADAPTER_TRACE("StartDevice engine %u is \"%ws\" %!STATUS!", i, name, status);
    // The miniport creator and the topology port and miniport are handed to the engine before
    // UpdateMiniport is called with the start request.
    if (NT_SUCCESS(status)) status = engine->SetPortInfo(g_Creators->CreateWaveRTMiniport, &CLSID_PortWaveRT);
    if (NT_SUCCESS(status)) status = engine->SetSubdevice(topologyPort, topologyMiniport);
    if (NT_SUCCESS(status)) status = engine->UpdateMiniport(DeviceObject, Irp, unknown);
    if (NT_SUCCESS(status)) {
      HAL_CAPS caps;
      RtlZeroMemory(&caps, sizeof(caps));
      status = hal->GetHalCaps(i, &caps);
      // One engine whose capabilities allow ASIO is enough to offer the interface for the whole
      // device.
      if (NT_SUCCESS(status) && HalCapsAllowAsio(caps)) asio = true;
    }
    if (!NT_SUCCESS(status)) ADAPTER_TRACE("StartDevice engine %u %!STATUS!", i, status);
  }

  if (NT_SUCCESS(status)) {
    status = hal->Start();
    startCalled = true;
    ADAPTER_TRACE("StartDevice Start %!STATUS!", status);
  }
  // ASIO is optional: if its interface was not registered or cannot be enabled, the start goes on
  // without it. The local flag remembers the enabling so that a later failure can undo it.
  if (NT_SUCCESS(status) && asio && extension->AsioInterfaceRegistered) {
    if (NT_SUCCESS(IoSetDeviceInterfaceState(&extension->AsioSymbolicLink, TRUE))) {
      extension->AsioInterfaceEnabled = TRUE;
      asioEnabled = true;
    }
  }
  // The enumeration interface is required, unlike the ASIO one. A missing registration or a failed
  // enable turns the whole start into a failure and leads to the rollback.
  if (NT_SUCCESS(status)) {
    status = extension->EnumInterfaceRegistered ? IoSetDeviceInterfaceState(&extension->EnumSymbolicLink, TRUE)
                                                : STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) extension->EnumInterfaceEnabled = TRUE;
  }
  // Only a fully started device is published in the record, so the dispatch routines never reach
  // one that the branch below is taking apart.
  if (NT_SUCCESS(status)) {
    hal->AddRef();
    extension->DeviceObject = hal;
  } else if (hal) {
    // A failed start keeps nothing running and no subdevice of its own: the device
    // object then lives on only in port-class's power-management entry, which goes
    // with the removal that follows.
    if (asioEnabled) SetInterface(&extension->AsioSymbolicLink, &extension->AsioInterfaceEnabled, FALSE);
    // A start that failed half-way may have left threads or transfers behind.
    if (startCalled) hal->Stop();
    if (unknown) UnregisterEngines(hal, DeviceObject, unknown, true);
    // The topology port goes after the engines, whose miniports were set up with it.
    if (topologyPort) {
      PUNREGISTERSUBDEVICE unregister = nullptr;
      if (NT_SUCCESS(topologyPort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&unregister)))) {
        unregister->UnregisterSubdevice(DeviceObject, topologyPort);
        unregister->Release();
      }
    }
    // A later start attempt then numbers its engines from 00 again instead of continuing after the
    // failed one.
    RtlZeroMemory(extension->RenderNameCounters, sizeof(extension->RenderNameCounters));
    RtlZeroMemory(extension->CaptureNameCounters, sizeof(extension->CaptureNameCounters));
  }
  ADAPTER_TRACE("StartDevice %!STATUS!", status);

  // Only the topology port is released here, because InstallSubdevice gave out the miniport
  // pointer without a reference.
  if (topologyPort) topologyPort->Release();
  if (name) ExFreePoolWithTag(name, TAG_TEMP);
  if (unknown) unknown->Release();
  if (hal) hal->Release();
  if (created) created->Release();
  return status;
}

// Handles removal and surprise removal itself and passes every other minor function to port-class,
// which calls StartDevice for a start. The device object is told of each request except the start.
NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  if (!extension) return PcDispatchIrp(DeviceObject, Irp);
  const UCHAR minor = stack->MinorFunction;
  if (minor != IRP_MN_START_DEVICE) PreDispatch(extension, Irp);

  if (minor == IRP_MN_REMOVE_DEVICE) {
    // Disabling comes first so that no new client can find the device while it is torn down. Each
    // link string is freed only after its interface has been disabled. Following a surprise
    // removal the interfaces are already off, and SetInterface returns at once.
    SetInterface(&extension->AsioSymbolicLink, &extension->AsioInterfaceEnabled, FALSE);
    FreeLink(&extension->AsioSymbolicLink, &extension->AsioInterfaceRegistered);
    SetInterface(&extension->EnumSymbolicLink, &extension->EnumInterfaceEnabled, FALSE);
    FreeLink(&extension->EnumSymbolicLink, &extension->EnumInterfaceRegistered);
    PAUDIOHAL hal = extension->DeviceObject;
    if (hal) {
      // Streaming is stopped before the engines' subdevices are unregistered.
      hal->Stop();
      PUNKNOWN unknown = nullptr;
      if (NT_SUCCESS(hal->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)))) {
        UnregisterEngines(hal, DeviceObject, unknown, true);
        unknown->Release();
      }
    }
    // Port-class deletes the device object, and the extension with it.
    PDEVICE_OBJECT lower = extension->NextLowerDeviceObject;
    // The driver and lower-device pointers are copied to locals, as `hal` was above, because
    // neither the record nor the device object may be read after the dispatch below.
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    extension->DeviceObject = nullptr;
    NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
    if (NT_SUCCESS(status)) {
      if (lower) ObDereferenceObject(lower);
      // Drops the reference StartDevice took for the record, once port-class has finished with the
      // removal.
      if (hal) hal->Release();
    }
    ADAPTER_TRACE("DispatchPnp remove %!STATUS!", status);
    // The trace above must stay ahead of this line, since the last device's removal ends tracing.
    if (InterlockedDecrement(&g_Devices) == 0) StopTracing(driver);
    return status;
  }

  // The hardware is already gone, but the device object remains until the remove request follows.
  // The engines are stopped and unregistered now, while the record, the link strings and the
  // device reference are kept for that later request.
  if (minor == IRP_MN_SURPRISE_REMOVAL) {
    PAUDIOHAL hal = extension->DeviceObject;
    if (hal) {
      PUNKNOWN unknown = nullptr;
      if (NT_SUCCESS(hal->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)))) {
        hal->Stop();
        UnregisterEngines(hal, DeviceObject, unknown, false);
        unknown->Release();
      }
    }
    NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
    // The record may still be read after this dispatch, unlike in the remove branch, because a
    // surprise removal does not delete the device object.
    SetInterface(&extension->AsioSymbolicLink, &extension->AsioInterfaceEnabled, FALSE);
    SetInterface(&extension->EnumSymbolicLink, &extension->EnumInterfaceEnabled, FALSE);
    ADAPTER_TRACE("DispatchPnp surprise removal %!STATUS!", status);
    return status;
  }
  return PcDispatchIrp(DeviceObject, Irp);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return CreateAndClose(DeviceObject, Irp, true); }

NTSTATUS DispatchClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return CreateAndClose(DeviceObject, Irp, false); }

// The ASIO open's cleanup: a stop request it left held is completed before the
// close. Every other cleanup is port-class's.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (!stack || !IsAsioFile(stack->FileObject)) return PcDispatchIrp(DeviceObject, Irp);
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  PASIOPRIVATEINTERFACE asio = nullptr;
  if (extension && extension->DeviceObject &&
      NT_SUCCESS(extension->DeviceObject->QueryInterface(IID_IASIOPrivateInterface, reinterpret_cast<PVOID*>(&asio))) &&
      asio) {
    asio->ASIOCleanup(stack->FileObject);
    asio->Release();
  }
  Irp->IoStatus.Information = 0;
  // The cleanup succeeds even when no started device was found to receive ASIOCleanup, since there
  // is then nothing to hand it to.
  return CompleteWith(Irp, STATUS_SUCCESS);
}

BOOLEAN AdapterIsAsioFile(PFILE_OBJECT FileObject) { return IsAsioFile(FileObject) ? TRUE : FALSE; }

// Creates the USB device object and returns it as an audio HAL holding one reference for the
// caller. The output is cleared first, so it is null if the allocation fails.
NTSTATUS CreateUSBDev(PAUDIOHAL* Hal) {
  PAGED_CODE();
  if (!Hal) return STATUS_INVALID_PARAMETER;
  *Hal = nullptr;
  auto device = new (NonPagedPoolNx, TAG_ADAPTER_CREATE) CUSBDev(nullptr, UsbHalCreatorTable());
  if (!device) return STATUS_INSUFFICIENT_RESOURCES;
  PUNKNOWN unknown = device->GetNonDelegatingUnknown();
  // The temporary reference keeps the object alive during the query. Releasing it afterwards
  // leaves the caller's reference on success, and on failure drops the only one taken here.
  unknown->AddRef();
  NTSTATUS status = unknown->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(Hal));
  unknown->Release();
  return status;
}
