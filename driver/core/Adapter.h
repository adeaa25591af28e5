// The driver's outer shell towards the kernel and port-class: the entry point, the
// AddDevice and StartDevice callbacks, the subdevice installation, and the dispatch
// routines the driver puts in front of port-class (plug and play, create, close,
// device control, and the cleanup of an ASIO open).
//
// Everything audio-specific is reached through the USB device object, which
// StartDevice creates and keeps as its IAudioHal interface in the adapter's record
// of the device extension (AdapterExtension, behind port-class's own area).
//
// The objects StartDevice makes (the device object, the topology and WaveRT
// miniports) come from a creator table, so that a test can put fakes in a row; the
// driver's entry point uses AdapterCreatorTable(). Every routine here runs at
// PASSIVE_LEVEL in the caller's thread; plug and play serialises StartDevice and the
// plug-and-play dispatch.
#pragma once

#include <ntddk.h>
#include <portcls.h>

#include "AudioHal.h"
#include "SubdeviceInfo.h"

// {5D3DF0CD-897E-40E1-A67A-0C16E5489C2A}: the enumeration interface the control panel opens.
DEFINE_GUID(GUID_KVEnumPrivateInterface, 0x5D3DF0CD, 0x897E, 0x40E1, 0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A);
// {54652F46-2EB3-411A-9B60-BB35D5FE8215}: the interface the user-mode ASIO driver opens.
DEFINE_GUID(GUID_KVASIOPrivateInterface, 0x54652F46, 0x2EB3, 0x411A, 0x9B, 0x60, 0xBB, 0x35, 0xD5, 0xFE, 0x82, 0x15);

// Subdevices port-class may hold for one adapter device.
#define ADAPTER_MAX_SUBDEVICES 20
// Name buffer of StartDevice, in characters, and the longest engine name it formats.
#define ADAPTER_NAME_BUFFER_CHARS 51
#define ADAPTER_ENGINE_NAME_CHARS 49
// Counters kept per terminal-type code for the engine names.
#define ADAPTER_NAME_COUNTERS 24

// The adapter's own record in the functional device object's extension, behind
// PORT_CLASS_DEVICE_EXTENSION_SIZE bytes of port-class's. AddDevice zero-fills it.
typedef struct _ADAPTER_EXTENSION {
  PAUDIOHAL DeviceObject;  // one reference; null until StartDevice succeeds
  PDEVICE_OBJECT FunctionalDeviceObject;
  PDEVICE_OBJECT NextLowerDeviceObject;  // referenced; the reference goes at removal
  PDEVICE_OBJECT PhysicalDeviceObject;
  UCHAR RenderNameCounters[ADAPTER_NAME_COUNTERS];   // next number of "%sOut%02d", per code
  UCHAR CaptureNameCounters[ADAPTER_NAME_COUNTERS];  // next number of "%sIn%02d", per code
  UCHAR AsioInterfaceRegistered;
  UNICODE_STRING AsioSymbolicLink;
  UCHAR AsioInterfaceEnabled;
  UCHAR EnumInterfaceRegistered;
  UNICODE_STRING EnumSymbolicLink;
  UCHAR EnumInterfaceEnabled;
  KMUTEX AdapterMutex;  // level 0
} ADAPTER_EXTENSION, *PADAPTER_EXTENSION;

// The adapter's record of a functional device object the driver added (null for any
// other device object).
PADAPTER_EXTENSION AdapterExtensionOf(PDEVICE_OBJECT FunctionalDeviceObject);

// Creates the device object StartDevice serves the device through: its IAudioHal
// interface with one reference.
typedef NTSTATUS (*PFN_CREATE_AUDIO_DEVICE)(PAUDIOHAL* Hal);

typedef struct _ADAPTER_CREATORS {
  PFN_CREATE_AUDIO_DEVICE CreateDevice;
  PFNCREATEMINIPORT CreateTopologyMiniport;  // null: StartDevice fails with STATUS_INVALID_PARAMETER
  PFNCREATEMINIPORT CreateWaveRTMiniport;
} ADAPTER_CREATORS, *PADAPTER_CREATORS;
typedef const ADAPTER_CREATORS* PCADAPTER_CREATORS;

// The driver's creators: the USB device object and the driver's two miniports.
PCADAPTER_CREATORS AdapterCreatorTable();

// Set once by the entry point: the kernel zero-fills pool asked for with the zero
// flag itself.
extern BOOLEAN PoolZeroingSupported;

// The entry point the kernel calls.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
// The entry point with the given creators (the table must outlive the driver).
NTSTATUS AdapterDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath, PCADAPTER_CREATORS Creators);

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Creates a port of `PortClassId`, its miniport with `CreateMiniport`, initialises the
// port and registers it under the miniport's subdevice name. `OutPortUnknown` gets
// the port's IUnknown with a reference; `OutMiniport` the miniport without one (the
// port holds it).
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, REFGUID PortClassId, REFGUID MiniportClassId,
                          PFNCREATEMINIPORT CreateMiniport, PUNKNOWN UnknownAdapter, PUNKNOWN* OutPortUnknown,
                          PUNKNOWN* OutMiniport);

NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS DispatchCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// PrivateDeviceControl.cpp: the private requests of the ASIO interface.
NTSTATUS PrivateDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Whether the file object is an open of the ASIO interface (its name, in any case).
BOOLEAN AdapterIsAsioFile(PFILE_OBJECT FileObject);

// Allocates the USB device object (non-paged, tag "PcCr") with the driver's HAL
// creators and no outer IUnknown; its IAudioHal interface with one reference.
NTSTATUS CreateUSBDev(PAUDIOHAL* Hal);
