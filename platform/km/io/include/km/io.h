// The I/O half of the kernel: driver and device objects, IRPs and stack locations,
// completion and cancellation, work items, PnP and power requests, device
// properties and interfaces, file objects and handles, MDLs and mappings, the
// registry and files. Reached through <wdm.h> / <ntddk.h>, which include it last.
#pragma once

#include <cstring>

#include <wdm.h>

#ifndef STATUS_NAME_TOO_LONG
// Each status here is guarded because another header may already define it. The leading 0xC puts
// both severity bits at one, so the value is negative as a signed NTSTATUS and counts as a
// failure.
#define STATUS_NAME_TOO_LONG ((NTSTATUS)0xC0000106L)
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)
#endif
#ifndef STATUS_KEY_DELETED
#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017CL)
#endif
#ifndef STATUS_CHILD_MUST_BE_VOLATILE
#define STATUS_CHILD_MUST_BE_VOLATILE ((NTSTATUS)0xC0000181L)
#endif

#ifndef STATUS_CONTINUE_COMPLETION
// The same value as STATUS_SUCCESS, so a completion routine that returns success lets completion
// carry on to the driver above. STATUS_MORE_PROCESSING_REQUIRED is the return that halts it and
// leaves the IRP with the routine's driver.
#define STATUS_CONTINUE_COMPLETION STATUS_SUCCESS
#endif

#ifndef POINTER_ALIGNMENT
// Gives a 32-bit member an 8-byte slot. In the DeviceIoControl parameters this places the output
// length at offset 0, the input length at 8, the control code at 16 and the Type3InputBuffer
// pointer at 24.
#define POINTER_ALIGNMENT __attribute__((aligned(8)))
#endif

// ---------------------------------------------------------------------------
// Access rights
// ---------------------------------------------------------------------------
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
// Read, write and execute all reduce to READ_CONTROL. The guard tests only STANDARD_RIGHTS_READ,
// so a header that defines that one must define the other two as well.
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif
#ifndef THREAD_TERMINATE
#define THREAD_TERMINATE 0x0001
#define THREAD_QUERY_INFORMATION 0x0040
#endif

// The low bits of an access mask mean something different for each object type: 0x0001 is
// KEY_QUERY_VALUE on a key but FILE_READ_DATA on a file. Key and file rights therefore must not be
// mixed in one mask.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// These two choose the 32-bit or 64-bit view of the registry rather than grant anything. KEY_READ,
// KEY_WRITE and KEY_ALL_ACCESS leave them out, so a caller that needs a particular view must OR
// one in.
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_64KEY 0x0100
// Works out to READ_CONTROL 0x20000 plus 0x01, 0x08 and 0x10, which is 0x20019. SYNCHRONIZE is
// masked off in the key masks because a key is not an object one waits on.
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                                                   \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
    KEY_NOTIFY | KEY_CREATE_LINK) &                                                                      \
   (~SYNCHRONIZE))

#define FILE_READ_DATA 0x0001
// Shares its bit with FILE_READ_DATA; whether the opened object is a directory or a file decides
// which meaning applies.
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// 0x1FF turns on all nine low file-specific bits, including 0x0040, which has no name in this
// list. With the standard rights and SYNCHRONIZE the mask is 0x1F01FF.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
// SYNCHRONIZE is part of the generic file masks because a handle opened for synchronous I/O is
// waited on. A caller that builds its own mask and uses a FILE_SYNCHRONOUS_IO option has to add
// the bit itself.
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE \
  (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)

// ---------------------------------------------------------------------------
// Object manager
// ---------------------------------------------------------------------------
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
// These are pointers to the type pointers, so a caller dereferences once, as in passing
// *IoFileObjectType for the ObjectType argument of ObReferenceObjectByHandle.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* IoDeviceObjectType;
extern POBJECT_TYPE* IoDriverObjectType;
extern POBJECT_TYPE* CmKeyObjectType;

typedef struct _OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

// Turns a handle into an object pointer and takes a reference on it. The caller owes one
// ObDereferenceObject for each success. The pointer stays valid after the handle is closed, which
// is why a driver keeps it instead of a handle tied to one process.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
// Adds a reference through a pointer, so the caller must already know that the object is alive,
// for example because it holds a reference. It cannot revive an object whose last reference is
// gone.
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode);
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
#define ObReferenceObject(Object) ObfReferenceObject(Object)
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)
// Takes a permanent object out of the namespace once its references go (at once when
// none is left); an object created with OBJ_PERMANENT stays there until this is called.
VOID ObMakeTemporaryObject(PVOID Object);
// Drops the handle only. A reference taken earlier with ObReferenceObjectByHandle outlives it and
// still needs its own dereference.
NTSTATUS ZwClose(HANDLE Handle);

// Processes. The kernel runs as the system process; user processes exist only as the
// test bench makes them (see <km/io_test.h>).
typedef struct _EPROCESS* PEPROCESS;
PEPROCESS PsGetCurrentProcess();
#define IoGetCurrentProcess PsGetCurrentProcess
extern PEPROCESS PsInitialSystemProcess;
HANDLE PsGetCurrentProcessId();
BOOLEAN PsIsSystemProcess(PEPROCESS Process);

// ---------------------------------------------------------------------------
// I/O status, IRP major and minor codes, device-control codes
// ---------------------------------------------------------------------------
typedef struct _IO_STATUS_BLOCK {
  // Status and Pointer share storage, and the pointer member widens the union to 8 bytes on a
  // 64-bit build, putting Information at offset 8. Writing one member overwrites the other.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  // Pointer-sized because its meaning depends on the request: the byte count for a transfer, or a
  // pointer to the answer for some PnP queries. For buffered output it also bounds what is copied
  // back, so it must not exceed the bytes really written.
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// This is the highest valid code, not a count, so a table indexed by major code needs one more
// entry: 0x1b + 1 gives the 28 slots of MajorFunction.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes have meaning only together with the major code. 0x02 is IRP_MN_REMOVE_DEVICE under
// IRP_MJ_PNP but IRP_MN_SET_POWER under IRP_MJ_POWER, so a dispatcher must look at the major code
// first.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
// Tells the driver that the hardware is already gone. IRP_MN_REMOVE_DEVICE still follows, so the
// device object must be kept until then, while access to the hardware stops here.
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_SOUND 0x0000001d
#define FILE_DEVICE_KS 0x0000002f
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
// Has the same number as FILE_DEVICE_UNKNOWN, so a control code built with either is identical:
// function 0, METHOD_NEITHER and FILE_ANY_ACCESS give 0x220003 both ways.
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN

// The method decides where a driver finds the buffers. Buffered requests use SystemBuffer for
// input and output; the direct ones put the second buffer in MdlAddress; METHOD_NEITHER hands over
// the caller's raw pointers in Type3InputBuffer and UserBuffer.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// Packs the device type from bit 16, the access from bit 14, the function from bit 2 and the
// method in bits 0 and 1. Type 0x22, function 0x800, buffered, any access gives 0x220000 + 0x2000
// = 0x222000. Nothing is masked, so a function above 0xFFF would spill into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) | (ULONG)(Method))
// Reverses the top field of CTL_CODE: 0x222000 gives back 0x22.
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((ULONG)(ctrlCode & 0xffff0000)) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) ((ULONG)(ctrlCode & 3))

#define IO_SOUND_INCREMENT 8

// Device object flags and characteristics.
#define DO_VERIFY_VOLUME 0x00000002
// For reads and writes, this flag and DO_DIRECT_IO play the part that the method bits play for
// control codes. A filter device copies them from the device below, since the buffer form is
// settled at the top of the stack and each driver underneath must find what it expects.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
// Set while a device object is being built. A driver that creates devices in its AddDevice routine
// must clear it as the last step, once the device can take requests.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000
#define FILE_DEVICE_SECURE_OPEN 0x00000100
// Has the same value as DO_DEVICE_INITIALIZING but belongs in Characteristics, where that one
// belongs in Flags. Putting either in the wrong field silently means something else.
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

// ---------------------------------------------------------------------------
// Driver and device objects
// ---------------------------------------------------------------------------
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
// The structures are named before they are defined because the callback types below take pointers
// to them, and the structures in turn hold those callback types.
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _MDL MDL, *PMDL;
typedef struct _IO_STACK_LOCATION IO_STACK_LOCATION, *PIO_STACK_LOCATION;
struct _DEVOBJ_EXTENSION;  // the I/O manager's own record of a device object

// A function type rather than a pointer type, so a driver can declare its own routine with it and
// have the signature checked. A routine that returns STATUS_PENDING must have marked the IRP
// pending, and must not touch the IRP after completing it or passing it on.
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
// The driver's entry point. If it returns a failure the driver is not kept loaded and DriverUnload
// is not run, so it must undo its own work first.
typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef VOID DRIVER_STARTIO(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
// Runs as the IRP travels back up, possibly at DISPATCH_LEVEL and in an arbitrary thread, so it
// must not block or touch pageable memory.
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
// Entered with the cancel spin lock held. The routine must release it with
// IoReleaseCancelSpinLock, passing the IRP's CancelIrql, before it completes the IRP.
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  // The entry point fills this in through DriverObject->DriverExtension. It sits here, apart from
  // the MajorFunction table, because it is called for a new device rather than for an IRP.
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // first of the driver's devices, linked through NextDevice
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed directly by the major code of a stack location. A driver replaces the slots it
  // handles.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  // Links devices of the same driver, whereas AttachedDevice links devices of different drivers in
  // one stack. Code that deletes every device must read this link before it calls IoDeleteDevice
  // on the current one.
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device attached directly above this one
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  // Memory of the size given to IoCreateDevice, owned by the device object and gone with it.
  // Timers, work items and IRPs that use it must be finished before the device is deleted.
  PVOID DeviceExtension;
  ULONG DeviceType;
  // The number of stack locations an IRP needs when sent to this device. Attaching sets the upper
  // device to one more than the device below it: on top of a device with 2, the new one gets 3.
  CCHAR StackSize;
  LIST_ENTRY Queue;
  // A mask, one less than the alignment in bytes: 3 stands for 4-byte alignment. It can be tested
  // directly against an address.
  ULONG AlignmentRequirement;
  KEVENT DeviceLock;
  USHORT SectorSize;
  USHORT Spare1;
  struct _DEVOBJ_EXTENSION* DeviceObjectExtension;
  PVOID Reserved;
};

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        ULONG DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Attaches to the current top of the target's stack and returns the device it landed on, which may
// not be TargetDevice itself. Keep that result: it is where requests are forwarded and what
// IoDetachDevice later takes. Null means nothing was attached.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
// Takes the lower device, the one returned by the attach call, not the caller's own device. Detach
// before IoDeleteDevice, so that the stack does not keep a link to a deleted object.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);
// Takes a reference on the top device, so the caller must dereference it. IoGetAttachedDevice
// returns the same device without one, which is only sound while something else keeps the stack in
// place.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress);
// Allocates per-driver memory found again by the same address through IoGetDriverObjectExtension.
// The address serves only as a unique key, and one already used by this driver is refused. The
// memory goes away with the driver object, so the driver does not free it.
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension);

// ---------------------------------------------------------------------------
// Power
// ---------------------------------------------------------------------------
typedef enum _SYSTEM_POWER_STATE {
  // A larger number means a deeper sleep, and each sleeping state is one above its usual S number:
  // S3 is 4. Comparisons such as "greater than PowerSystemWorking" depend on this order.
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  // Values run one ahead of the D number, so D0 is 1 and D3 is 4, and a larger value means less
  // power. Zero is kept for "unspecified" and is not full power.
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE, *PPOWER_STATE_TYPE;

// The union carries no tag; the POWER_STATE_TYPE passed beside it tells which member to read. The
// number 4 is PowerSystemSleeping3 through one member and PowerDeviceD3 through the other.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION, *PPOWER_ACTION;

typedef struct _SYSTEM_POWER_STATE_CONTEXT {
  ULONG ContextAsUlong;
} SYSTEM_POWER_STATE_CONTEXT;

typedef VOID REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

// Allocates a power IRP and sends it to the top of the device's stack. STATUS_PENDING is the
// normal success result. The I/O side owns the IRP, so the caller must not free it, and follow-up
// work goes in CompletionFunction.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Belongs before the power IRP is completed or its stack location is skipped, while the current
// location is still the caller's own.
VOID PoStartNextPowerIrp(PIRP Irp);

// ---------------------------------------------------------------------------
// PnP structures the stack locations carry
// ---------------------------------------------------------------------------
typedef VOID (*PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID (*PINTERFACE_DEREFERENCE)(PVOID Context);

// The common head of every queried interface; a specific one begins with these fields and adds its
// function pointers. The provider takes a reference before handing it out, and the user passes
// Context to InterfaceDereference when done, after which the functions must not be called.
typedef struct _INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved1 : 1;
  ULONG WakeFromInterrupt : 1;
  ULONG SecureDevice : 1;
  ULONG ChildOfVgaEnabledBridge : 1;
  ULONG DecodeIoOnBoot : 1;
  // The 23 one-bit fields above and these 9 bits fill one 32-bit word. A new flag must be taken
  // out of this count, or Address and every field after it move.
  ULONG Reserved : 9;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE, so slot 0 is the unspecified state and slot 4 holds the
  // highest-powered device state allowed in S3. PowerSystemMaximum is 7, which gives each named
  // system state a slot.
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

typedef struct _CM_RESOURCE_LIST* PCM_RESOURCE_LIST;

typedef enum _DEVICE_RELATION_TYPE {
  BusRelations,
  EjectionRelations,
  PowerRelations,
  RemovalRelations,
  TargetDeviceRelation,
  SingleBusRelations,
  TransportRelations
} DEVICE_RELATION_TYPE, *PDEVICE_RELATION_TYPE;

// The device and instance IDs are single strings, while the hardware and compatible IDs are lists
// of strings closed by an extra null character. A driver that answers the query must end each kind
// accordingly.
typedef enum { BusQueryDeviceID = 0, BusQueryHardwareIDs = 1, BusQueryCompatibleIDs = 2, BusQueryInstanceID = 3 } BUS_QUERY_ID_TYPE;

// ---------------------------------------------------------------------------
// IRP and stack locations
// ---------------------------------------------------------------------------
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
// The three invoke bits go in the Control byte of the location that also holds the completion
// routine. With none of them set the routine stays stored but is not called.
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IRP_NOCACHE 0x00000001
#define IRP_PAGING_IO 0x00000002
// Shares its value with IRP_PAGING_IO, so the request's major code must be known before the bit
// can be read.
#define IRP_MOUNT_COMPLETION 0x00000002
#define IRP_SYNCHRONOUS_API 0x00000004
#define IRP_ASSOCIATED_IRP 0x00000008
#define IRP_BUFFERED_IO 0x00000010
// With IRP_BUFFERED_IO, tells the I/O manager to free the system buffer at completion.
// IRP_INPUT_OPERATION adds the copy back to the requester's buffer first. A driver in the stack
// therefore must not free SystemBuffer itself.
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040
#define IRP_CREATE_OPERATION 0x00000080
#define IRP_READ_OPERATION 0x00000100
#define IRP_WRITE_OPERATION 0x00000200
#define IRP_CLOSE_OPERATION 0x00000400

// One driver's view of a request. An IRP carries an array of these directly behind its header, one
// per device in the stack, and a driver reads its own and fills in the one for the driver below.
struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // Only the member that matches the major and minor codes is valid; reading another one
  // reinterprets the same bytes.
  union {
    struct {
      PVOID SecurityContext;
      ULONG POINTER_ALIGNMENT Options;
      USHORT POINTER_ALIGNMENT FileAttributes;
      USHORT ShareAccess;
      ULONG POINTER_ALIGNMENT EaLength;
    } Create;
    // Laid out exactly like Write below, so shared transfer code can read the length and offset
    // through either one. Keep the two alike.
    struct {
      ULONG Length;
      ULONG POINTER_ALIGNMENT Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG POINTER_ALIGNMENT Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG POINTER_ALIGNMENT OutputBufferLength;
      ULONG POINTER_ALIGNMENT InputBufferLength;
      ULONG POINTER_ALIGNMENT IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    // Size is the room the caller has at Interface. A provider must compare it, the version and
    // the GUID before writing, because a smaller structure would be overrun.
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      // Only the question is here. The answer is returned as a pointer in the IRP's
      // IoStatus.Information, and a driver that does not handle the type must pass the IRP on with
      // its status unchanged.
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      // The same resources in two forms and the same order: the first as the bus sees them, the
      // second as the processor does. Mapping registers and connecting interrupts use the
      // translated list.
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      union {
        ULONG SystemContext;
        SYSTEM_POWER_STATE_CONTEXT SystemPowerStateContext;
      };
      // Read this before State, which is a union without a tag of its own.
      POWER_STATE_TYPE POINTER_ALIGNMENT Type;
      POWER_STATE POINTER_ALIGNMENT State;
      POWER_ACTION POINTER_ALIGNMENT ShutdownType;
    } Power;
    struct {
      ULONG_PTR ProviderId;
      PVOID DataPath;
      ULONG BufferSize;
      PVOID Buffer;
    } WMI;
    // An untyped view of the same bytes, used for internal requests that carry private pointers;
    // USB requests, for example, pass their URB in Argument1.
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // CompletionRoutine and Context must remain the last two fields.
  // IoCopyCurrentIrpStackLocationToNext copies everything in front of CompletionRoutine, so a
  // field placed after it would not reach the lower driver.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  // Which member is valid depends on Flags and the kind of IRP: a child IRP points to its master,
  // a master counts its children, and a buffered request holds its system buffer.
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  // Set during completion from the pending bit of the location just left. A completion routine
  // that lets completion continue must call IoMarkIrpPending when this is true, so that the
  // pending state reaches the drivers above.
  BOOLEAN PendingReturned;
  CHAR StackCount;
  // Counts downward and moves in step with CurrentStackLocation. A new IRP with StackCount 3
  // starts at 4, one past the end; the first call brings it to 3 and the lowest driver runs at 1.
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      PVOID UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  // Volatile because cancellation may take it on another processor. Change it only through
  // IoSetCancelRoutine, which swaps it atomically.
  PDRIVER_CANCEL volatile CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      // Four pointers for the driver that currently holds the IRP. Their contents cannot be relied
      // on once the IRP is passed to another driver.
      PVOID DriverContext[4];
      PVOID Thread;
      PCHAR AuxiliaryBuffer;
      struct {
        // Lets the driver that holds the IRP put it in a queue of its own without allocating.
        // Remove the IRP from the list before completing or forwarding it, as the next owner may
        // use the same links.
        LIST_ENTRY ListEntry;
        union {
          struct _IO_STACK_LOCATION* CurrentStackLocation;
          ULONG PacketType;
        };
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
};

// StackSize must be at least the StackSize of the device the IRP is sent to. The caller owns the
// result, which may be null. Its completion routine usually returns
// STATUS_MORE_PROCESSING_REQUIRED so that the caller can free or reuse the IRP.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
// Declared ahead of the macro of the same name; in the other order the macro would rewrite this
// prototype.
USHORT IoSizeOfIrp(CCHAR StackSize);
#define IoSizeOfIrp(StackSize) ((USHORT)(sizeof(IRP) + ((StackSize) * (sizeof(IO_STACK_LOCATION)))))

// Steps the IRP down to the next location and calls the dispatch routine for its major code. From
// then on the IRP may be completed and freed at any moment, so the caller uses the returned status
// and not the IRP.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IoCallDriver(a, b) IofCallDriver(a, b)
// Set IoStatus before this call. It walks back up the locations, running the completion routines,
// and ends the caller's right to the IRP.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCompleteRequest(a, b) IofCompleteRequest(a, b)

FORCEINLINE PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation;
}
// The stack grows toward lower addresses, so the next driver's location is one element before the
// current one. At CurrentLocation 1 no next location exists and the result would point into the
// IRP header.
FORCEINLINE PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Steps up once so that the step down in IofCallDriver lands on the same location: from 3 to 4 and
// back to 3. The lower driver then sees this driver's parameters unchanged. Do not set a
// completion routine after skipping, because it would overwrite the one the driver above stored in
// this location.
FORCEINLINE VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}
FORCEINLINE VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION irpSp = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION nextIrpSp = IoGetNextIrpStackLocation(Irp);
  // Stops short of CompletionRoutine and Context, which were put in the current location by the
  // driver above. Copying them would make that driver's routine run twice.
  memcpy(nextIrpSp, irpSp, FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine));
  // Clears the copied pending and invoke bits. Whatever routine pointer the next location still
  // holds is therefore ignored until IoSetCompletionRoutine sets new bits.
  nextIrpSp->Control = 0;
}
// Lets the driver that allocated an IRP take a location for itself, for instance to keep a device
// object for its completion routine. The IRP needs one extra location for this.
FORCEINLINE VOID IoSetNextIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation--;
  Irp->Tail.Overlay.CurrentStackLocation--;
}
// Marks the IRP pending in the current stack location; the I/O manager also notes it
// so that a dispatch routine returning STATUS_PENDING without it is caught.
VOID IoMarkIrpPending(PIRP Irp);

// Stores the routine in the next location, so call it after IoCopyCurrentIrpStackLocationToNext,
// which would otherwise clear the invoke bits. Success and error without cancel gives Control 0x40
// + 0x80 = 0xC0; all three give 0xE0.
FORCEINLINE VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                        BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  PIO_STACK_LOCATION irpSp = IoGetNextIrpStackLocation(Irp);
  irpSp->CompletionRoutine = CompletionRoutine;
  irpSp->Context = Context;
  irpSp->Control = 0;
  if (InvokeOnSuccess) irpSp->Control = SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) irpSp->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) irpSp->Control |= SL_INVOKE_ON_CANCEL;
}
// Also keeps the device object referenced until the routine has returned, so that the driver
// cannot be unloaded under it. That needs an allocation, hence the status to check, and after a
// success the IRP must really be sent.
NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel);

// Cancellation.
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
// Returns the routine that was set before, which settles the race with cancellation. When a driver
// clears a routine it had set and gets null back, cancellation has already taken the IRP, and the
// driver must leave it to the cancel routine.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// Sets the IRP's Cancel flag and calls the cancel routine if there is one; TRUE means one was
// called. It only asks for an early end, so the caller still has to wait for completion.
BOOLEAN IoCancelIrp(PIRP Irp);

// InternalDeviceIoControl chooses IRP_MJ_INTERNAL_DEVICE_CONTROL over IRP_MJ_DEVICE_CONTROL. The
// I/O manager frees this IRP at completion, so do not call IoFreeIrp. When the call returns
// STATUS_PENDING, wait for Event before leaving the scope that holds Event and IoStatusBlock.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);

// The requesting process of a device-control IRP is 32-bit.
BOOLEAN IoIs32bitProcess(PIRP Irp);
PEPROCESS IoGetRequestorProcess(PIRP Irp);

// ---------------------------------------------------------------------------
// Work items
// ---------------------------------------------------------------------------
typedef struct _IO_WORKITEM* PIO_WORKITEM;
typedef enum _WORK_QUEUE_TYPE {
  CriticalWorkQueue,
  DelayedWorkQueue,
  HyperCriticalWorkQueue,
  NormalWorkQueue,
  BackgroundWorkQueue,
  RealTimeWorkQueue,
  SuperCriticalWorkQueue,
  MaximumWorkQueue
} WORK_QUEUE_TYPE;
typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT DeviceObject, PVOID Context);
typedef IO_WORKITEM_ROUTINE* PIO_WORKITEM_ROUTINE;
// Also receives the work item, so the routine can free it itself. The plain form has to find it
// through Context.
typedef VOID IO_WORKITEM_ROUTINE_EX(PVOID IoObject, PVOID Context, PIO_WORKITEM IoWorkItem);
typedef IO_WORKITEM_ROUTINE_EX* PIO_WORKITEM_ROUTINE_EX;

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
// The item must not be queued at this point. It may be freed from inside its own routine, since it
// has left the queue by then.
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
// Runs the routine later in a system thread at PASSIVE_LEVEL, which is how code at raised IRQL
// reaches calls that may wait. The same item must not be queued again before its routine has
// started.
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);
VOID IoQueueWorkItemEx(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE_EX WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                       PVOID Context);
ULONG IoSizeofWorkItem();

// ---------------------------------------------------------------------------
// Device properties
// ---------------------------------------------------------------------------
typedef enum {
  DevicePropertyDeviceDescription = 0x0,
  DevicePropertyHardwareID = 0x1,
  DevicePropertyCompatibleIDs = 0x2,
  DevicePropertyBootConfiguration = 0x3,
  DevicePropertyBootConfigurationTranslated = 0x4,
  DevicePropertyClassName = 0x5,
  DevicePropertyClassGuid = 0x6,
  DevicePropertyDriverKeyName = 0x7,
  DevicePropertyManufacturer = 0x8,
  DevicePropertyFriendlyName = 0x9,
  DevicePropertyLocationInformation = 0xa,
  DevicePropertyPhysicalDeviceObjectName = 0xb,
  DevicePropertyBusTypeGuid = 0xc,
  DevicePropertyLegacyBusType = 0xd,
  DevicePropertyBusNumber = 0xe,
  DevicePropertyEnumeratorName = 0xf,
  DevicePropertyAddress = 0x10,
  DevicePropertyUINumber = 0x11,
  DevicePropertyInstallState = 0x12,
  DevicePropertyRemovalPolicy = 0x13,
  DevicePropertyResourceRequirements = 0x14,
  DevicePropertyAllocatedResources = 0x15,
  DevicePropertyContainerID = 0x16
} DEVICE_REGISTRY_PROPERTY;

// Expects the physical device object. If the buffer is too small the call reports the needed size
// in ResultLength, so the usual pattern is to ask, allocate and ask again.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// Unified device properties (devpropdef.h / devpkey.h).
typedef GUID DEVPROPGUID, *PDEVPROPGUID;
typedef ULONG DEVPROPID, *PDEVPROPID;
typedef ULONG DEVPROPTYPE, *PDEVPROPTYPE;
typedef struct _DEVPROPKEY {
  DEVPROPGUID fmtid;
  DEVPROPID pid;
} DEVPROPKEY, *PDEVPROPKEY;
typedef const DEVPROPKEY* PCDEVPROPKEY;
// Inline constexpr lets many source files include the key while the program holds one definition
// of it. The inner braces build the GUID and its eight-byte tail; pid follows as the second
// member.
#define DEFINE_DEVPROPKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
  inline constexpr DEVPROPKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}

#define DEVPROP_TYPE_EMPTY 0x00000000
#define DEVPROP_TYPE_NULL 0x00000001
#define DEVPROP_TYPE_UINT32 0x00000007
#define DEVPROP_TYPE_GUID 0x0000000D
#define DEVPROP_TYPE_BOOLEAN 0x00000011
#define DEVPROP_TYPE_STRING 0x00000012
// Values above 0x0FFF combine a base type with a modifier: 0x1000 marks an array, here of bytes
// (0x03), and 0x2000 in the next-but-one line marks a list, here of strings (0x12).
#define DEVPROP_TYPE_BINARY 0x00001003
#define DEVPROP_TYPE_STRING_LIST 0x00002012
typedef ULONG LCID;
#define PLUGPLAY_PROPERTY_PERSISTENT 0x00000001

// The four keys share one format GUID and differ only in pid (2, 3, 13 and 14), so comparing the
// GUID alone does not tell them apart.
DEFINE_DEVPROPKEY(DEVPKEY_Device_DeviceDesc, 0xa45c254e, 0xdf1c, 0x4efd, 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50,
                  0xe0, 2);
DEFINE_DEVPROPKEY(DEVPKEY_Device_HardwareIds, 0xa45c254e, 0xdf1c, 0x4efd, 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50,
                  0xe0, 3);
DEFINE_DEVPROPKEY(DEVPKEY_Device_Manufacturer, 0xa45c254e, 0xdf1c, 0x4efd, 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50,
                  0xe0, 13);
DEFINE_DEVPROPKEY(DEVPKEY_Device_FriendlyName, 0xa45c254e, 0xdf1c, 0x4efd, 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50,
                  0xe0, 14);

NTSTATUS IoSetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID Lcid, ULONG Flags,
                                 DEVPROPTYPE Type, ULONG Size, PVOID Data);
NTSTATUS IoGetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID Lcid, ULONG Flags,
                                 ULONG Size, PVOID Data, PULONG RequiredSize, PDEVPROPTYPE Type);

// ---------------------------------------------------------------------------
// Device interfaces
// ---------------------------------------------------------------------------
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
// Takes the link name that IoRegisterDeviceInterface returned. Registering does not enable an
// interface, so clients find it only after a call with TRUE, and a driver calls with FALSE when
// the device goes away.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
#define DEVICE_INTERFACE_INCLUDE_NONACTIVE 0x00000001
// The symbolic links of the class's enabled interfaces (all with
// DEVICE_INTERFACE_INCLUDE_NONACTIVE), on `PhysicalDeviceObject` only when given, as
// one multi-string in paged pool the caller frees with ExFreePool.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PZZWSTR* SymbolicLinkList);

// ---------------------------------------------------------------------------
// WMI registration
// ---------------------------------------------------------------------------
#define WMIREG_ACTION_REGISTER 1
#define WMIREG_ACTION_DEREGISTER 2
#define WMIREG_ACTION_REREGISTER 3
#define WMIREG_ACTION_UPDATE_GUIDS 4
NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action);

// ---------------------------------------------------------------------------
// Remove locks: a count of requests in flight that removal waits to drain.
// ---------------------------------------------------------------------------
typedef struct _IO_REMOVE_LOCK_COMMON_BLOCK {
  // Once removal has begun, further acquires fail, and a dispatch routine must then complete its
  // IRP with that failure instead of using the device.
  BOOLEAN Removed;
  BOOLEAN Reserved[3];
  LONG IoCount;
  KEVENT RemoveEvent;
} IO_REMOVE_LOCK_COMMON_BLOCK;
typedef struct _IO_REMOVE_LOCK {
  IO_REMOVE_LOCK_COMMON_BLOCK Common;
  ULONG Tag;
  ULONG MaxLockedMinutes;
  ULONG HighWatermark;
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;
VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize);
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line, ULONG RemlockSize);
VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
// The caller must hold one acquire of its own, which this call releases before waiting for the
// rest. It belongs in the remove path, before detaching and deleting the device; a request that
// still holds the lock blocks removal here.
VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
// The macros pass the structure's size so that the routines know which layout the caller was built
// with. The lock must be initialized before the device can receive requests.
#define IoInitializeRemoveLock(Lock, Tag, Maxmin, HighWater) \
  IoInitializeRemoveLockEx(Lock, Tag, Maxmin, HighWater, sizeof(IO_REMOVE_LOCK))
#define IoAcquireRemoveLock(RemoveLock, Tag) \
  IoAcquireRemoveLockEx(RemoveLock, Tag, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLock(RemoveLock, Tag) IoReleaseRemoveLockEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLockAndWait(RemoveLock, Tag) \
  IoReleaseRemoveLockAndWaitEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))

// ---------------------------------------------------------------------------
// File objects
// ---------------------------------------------------------------------------
struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID Vpb;
  // FsContext and FsContext2 belong to the driver that handles the open. It usually stores
  // per-open state here on create and frees it on close, after the last request on the file
  // object.
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  struct _FILE_OBJECT* RelatedFileObject;
  BOOLEAN LockOperation;
  BOOLEAN DeletePending;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;
  LARGE_INTEGER CurrentByteOffset;
  volatile ULONG Waiters;
  volatile ULONG Busy;
  PVOID LastLock;
  KEVENT Lock;
  KEVENT Event;
  PVOID CompletionContext;
  KSPIN_LOCK IrpListLock;
  LIST_ENTRY IrpList;
  PVOID FileObjectExtension;
};

// ---------------------------------------------------------------------------
// MDLs and mappings
// ---------------------------------------------------------------------------
#ifndef PAGE_SIZE
#define PAGE_SIZE 0x1000
#endif
// Must agree with PAGE_SIZE: 1 << 12 is 0x1000.
#define PAGE_SHIFT 12L
typedef ULONG_PTR PFN_NUMBER, *PPFN_NUMBER;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020
#define MDL_IO_PAGE_READ 0x0040
#define MDL_WRITE_OPERATION 0x0080
#define MDL_LOCKED_PAGE_TABLES 0x0100
#define MDL_PARENT_MAPPED_SYSTEM_VA MDL_LOCKED_PAGE_TABLES
#define MDL_FREE_EXTRA_PTES 0x0200
#define MDL_DESCRIBES_AWE 0x0400
#define MDL_IO_SPACE 0x0800
#define MDL_NETWORK_HEADER 0x1000
#define MDL_MAPPING_CAN_FAIL 0x2000
#define MDL_PAGE_CONTENTS_INVARIANT 0x4000
#define MDL_ALLOCATED_MUST_SUCCEED 0x4000
// Occupies the sign bit of the 16-bit MdlFlags, so test it with a mask and not by comparing the
// whole field.
#define MDL_INTERNAL 0x8000

struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  PVOID MappedSystemVa;
  // The page-aligned start, with the rest of the address in ByteOffset. A buffer at 0x12345 has
  // StartVa 0x12000 and ByteOffset 0x345.
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
  // The page-frame array follows the header.
};

typedef enum _MEMORY_CACHING_TYPE {
  MmNonCached = 0,
  MmCached = 1,
  MmWriteCombined = 2,
  MmHardwareCoherentCached,
  MmNonCachedUnordered,
  MmUSWCCached,
  MmMaximumCacheType,
  MmNotMapped = -1
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;
// These two high bits are ORed into the Priority argument of the mapping calls, well above the
// priority values themselves.
#define MdlMappingNoWrite 0x80000000
#define MdlMappingNoExecute 0x40000000

typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;

// Without this flag the allocation may succeed with fewer pages than requested, so the caller has
// to compare MmGetMdlByteCount with what it asked for.
#define MM_ALLOCATE_FULLY_REQUIRED 0x00000004
#define MM_DONT_ZERO_ALLOCATION 0x00000001
#define MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS 0x00000040

#define BYTE_OFFSET(Va) ((ULONG)((LONG_PTR)(Va) & (PAGE_SIZE - 1)))
// With PAGE_SIZE as a plain int, the inverted mask is negative and widens with ones, so the upper
// half of a 64-bit address survives. An unsigned 32-bit page size would clear it.
#define PAGE_ALIGN(Va) ((PVOID)((ULONG_PTR)(Va) & ~(PAGE_SIZE - 1)))
// Adds the whole pages of Size to the pages touched by the two remainders. Two bytes at 0x1FFF
// give 0 + ((0xFFF + 2 + 0xFFF) >> 12) = 2, as they straddle a boundary. Size 0 gives 0 at an
// aligned address but 1 at any other.
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(Va, Size) \
  ((ULONG)((((ULONG_PTR)(Size)) >> PAGE_SHIFT) + ((BYTE_OFFSET(Va) + BYTE_OFFSET(Size) + PAGE_SIZE - 1) >> PAGE_SHIFT)))
// The page-frame array begins right behind the header, so an MDL must not be copied by structure
// assignment, which would leave the array behind.
#define MmGetMdlPfnArray(Mdl) ((PPFN_NUMBER)((Mdl) + 1))
// The address as the buffer's owner sees it, valid only in that address space. To reach the data
// from kernel code, use MmGetSystemAddressForMdlSafe.
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)
#define MmGetMdlBaseVa(Mdl) ((Mdl)->StartVa)
// Expands to nothing and does not evaluate its argument, so the MDL's flags and mapping stay as
// they were.
#define MmPrepareMdlForReuse(Mdl) ((void)0)

// Only sizes and fills the header; the pages are not described until MmBuildMdlForNonPagedPool or
// MmProbeAndLockPages runs. With an Irp, the MDL becomes its MdlAddress, or joins the end of the
// chain when SecondaryBuffer is true.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
VOID IoFreeMdl(PMDL Mdl);
// For nonpaged pool, whose pages cannot move, so no lock is taken and MmUnlockPages must not be
// called for this MDL.
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// Raises no exception here: an address range that the current process cannot reach is
// a verifier stop.
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
// Undoes MmProbeAndLockPages. Teardown runs in reverse: remove any mapping made separately,
// unlock, then IoFreeMdl. The pages may be reused once unlocked.
VOID MmUnlockPages(PMDL MemoryDescriptorList);
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                           SIZE_T TotalBytes);
PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                             SIZE_T TotalBytes, MEMORY_CACHING_TYPE CacheType, ULONG Flags);
// Gives back the pages but not the MDL that described them; the caller releases that afterwards
// with ExFreePool. Unmap the pages first.
VOID MmFreePagesFromMdl(PMDL MemoryDescriptorList);
// With UserMode the mapping lands in the current process, so both this call and MmUnmapLockedPages
// must run in that process's context, and the unmap must come before the process ends.
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress, ULONG BugCheckOnFailure,
                                   ULONG Priority);
PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode);
VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
// Returns the existing system address if the MDL has one and otherwise maps the pages. The result
// can be null when no mapping can be made, so check it before use.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);
SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length);

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
// A volatile key is lost at restart and can have only volatile children; creating a lasting one
// below it fails with STATUS_CHILD_MUST_BE_VOLATILE.
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L
// This and the next value are results returned through Disposition, not creation options, although
// the numbers overlap those above.
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

typedef enum _KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation,
  KeyValueFullInformation,
  KeyValuePartialInformation,
  KeyValueFullInformationAlign64,
  KeyValuePartialInformationAlign64,
  KeyValueLayerInformation,
  MaxKeyValueInfoClass
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;
  // First character of a name that runs on past the structure. NameLength counts bytes and the
  // name has no terminating null, so allocate the offset of Name plus NameLength.
  WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  // Counted in bytes from the start of this structure, since the data lies somewhere after the
  // variable-length name.
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  // The data begins at offset 12, so a REG_DWORD needs a 12 + 4 = 16 byte buffer and a REG_QWORD
  // needs 20. Check Type and DataLength before reading; string data may lack its terminating null.
  UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef enum _KEY_INFORMATION_CLASS {
  KeyBasicInformation,
  KeyNodeInformation,
  KeyFullInformation,
  KeyNameInformation,
  KeyCachedInformation,
  KeyFlagsInformation,
  KeyVirtualizationInformation,
  KeyHandleTagsInformation,
  KeyTrustInformation,
  KeyLayerInformation,
  MaxKeyInfoClass
} KEY_INFORMATION_CLASS;

typedef struct _KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_NODE_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_NODE_INFORMATION, *PKEY_NODE_INFORMATION;

typedef struct _KEY_FULL_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG SubKeys;
  // The maximum lengths let a caller allocate one buffer that fits any subkey or value before
  // enumerating. They count bytes, without terminators, and may be outdated if the key changes
  // meanwhile.
  ULONG MaxNameLen;
  ULONG MaxClassLen;
  ULONG Values;
  ULONG MaxValueNameLen;
  ULONG MaxValueDataLen;
  WCHAR Class[1];
} KEY_FULL_INFORMATION, *PKEY_FULL_INFORMATION;

// Opens the key if it exists and creates it otherwise; Disposition tells which happened. Only the
// last part of the path is created, so the parent key must exist.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// Call with Index 0, 1, 2 and so on until STATUS_NO_MORE_ENTRIES. Deleting a value shifts the
// later ones down, so a loop that deletes should keep asking for the same index.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                    PULONG ResultLength);
// A key that still has subkeys is refused, so delete from the leaves up. The handle stays open
// after a success and still needs ZwClose.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
NTSTATUS ZwFlushKey(HANDLE KeyHandle);

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4
// Takes the physical device object. DEVICE opens the key of this one device and DRIVER its
// software key; CURRENT_HWPROFILE is ORed with either one. The caller closes the returned handle.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey);

// RtlQueryRegistryValues: a table of values read from one key in one call.
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5
#define RTL_REGISTRY_MAXIMUM 6
// Says that the Path argument is really an open key handle cast to a string pointer, so it must
// not be read as text.
#define RTL_REGISTRY_HANDLE 0x40000000
#define RTL_REGISTRY_OPTIONAL 0x80000000

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
// With TYPECHECK, the expected registry type goes in the top byte of DefaultType: REG_DWORD there
// is 4 << 24 = 0x04000000. It stops a value of another type from being stored in a DIRECT
// destination that was not sized for it.
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                                ULONG ValueLength, PVOID Context, PVOID EntryContext);
// Zero the whole array before filling it and keep one extra zeroed entry at the end; a table
// without that end marker would be walked past its last element.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

// Walks the table (ended by an entry with neither QueryRoutine nor DIRECT) against the
// key named by RelativeTo and Path. DIRECT entries store into EntryContext: a ULONG-
// sized value in place, a string into the UNICODE_STRING there (its buffer allocated
// from paged pool when null), other data into a buffer whose first LONG is minus its
// size. A missing value takes the entry's default, if it has one; a REQUIRED one that
// is missing is STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// The disposition chooses what happens when the file does or does not exist: FILE_OPEN requires
// it, FILE_CREATE requires its absence, and the _IF forms accept both. FILE_SUPERSEDE is 0, so a
// zeroed argument replaces the file rather than opening it.
#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005

#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
// Either synchronous option makes calls on the handle finish before they return and keeps a
// current file position. Both need SYNCHRONIZE in the desired access.
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

// Reported in the status block's Information after a create or open. These are results, not
// dispositions: 3 means overwritten here but FILE_OPEN_IF as a request.
#define FILE_SUPERSEDED 0x00000000
#define FILE_OPENED 0x00000001
#define FILE_CREATED 0x00000002
#define FILE_OVERWRITTEN 0x00000003
#define FILE_EXISTS 0x00000004
#define FILE_DOES_NOT_EXIST 0x00000005

typedef enum _FILE_INFORMATION_CLASS {
  // Numbering starts at 1 and the entries below follow implicitly, so their order fixes the
  // values: FileStandardInformation is 5 and FilePositionInformation is 14. Inserting an entry
  // would renumber the rest.
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation,
  FileBothDirectoryInformation,
  FileBasicInformation,
  FileStandardInformation,
  FileInternalInformation,
  FileEaInformation,
  FileAccessInformation,
  FileNameInformation,
  FileRenameInformation,
  FileLinkInformation,
  FileNamesInformation,
  FileDispositionInformation,
  FilePositionInformation,
  FileFullEaInformation,
  FileModeInformation,
  FileAlignmentInformation,
  FileAllInformation,
  FileAllocationInformation,
  FileEndOfFileInformation,
  FileMaximumInformation = 80
} FILE_INFORMATION_CLASS, *PFILE_INFORMATION_CLASS;

typedef struct _FILE_BASIC_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
} FILE_BASIC_INFORMATION, *PFILE_BASIC_INFORMATION;

typedef struct _FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  // The file's length in bytes, which is the one to use when sizing a read buffer. AllocationSize
  // is the space reserved and is often larger.
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;

typedef struct _FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
} FILE_POSITION_INFORMATION, *PFILE_POSITION_INFORMATION;

typedef VOID (*PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions);
// On a synchronous handle a null ByteOffset reads at the current position and moves it on. A read
// that starts at or past the end returns STATUS_END_OF_FILE, and a shorter one reports its real
// length in Information.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key);
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
