// The kernel's basic types, as port-class sees them.
//
// Port-class sits on the kernel stand-in (<wdm.h>). While that header is not on the
// include path this file declares the handful of basic types and status codes the
// KS and port-class headers need, with the Windows layouts (LLP64: ULONG is 32 bits).
#pragma once

#include <cstdint>

#if __has_include(<wdm.h>)
#include <wdm.h>
#else
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef void VOID;
typedef void* PVOID;
typedef std::int8_t CHAR;
typedef std::uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef USHORT* PUSHORT;
// Fixed at 32 bits rather than declared as long, which is 64 bits wide on most 64-bit Unix systems
// and would change the record layouts.
typedef std::int32_t LONG;
typedef LONG* PLONG;
typedef std::uint32_t ULONG;
typedef ULONG* PULONG;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef std::uint64_t ULONG64;
typedef std::uint64_t UINT64;
typedef std::int64_t INT64;
typedef unsigned int UINT;
// One byte wide, while BOOL below is a four-byte int; swapping them in a record moves the fields
// after it.
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// 16-bit code units on every platform, unlike wchar_t, so literals are written u"..." and not
// L"...".
typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::size_t SIZE_T;
// Signed on purpose: failure codes have the top bit set and become negative, which is what
// NT_SUCCESS tests.
typedef LONG NTSTATUS;
typedef PVOID HANDLE;
typedef ULONG ACCESS_MASK;

#ifndef TRUE
#define TRUE 1
#define FALSE 0

#endif

// Two views of one 64-bit value on a little-endian machine: a QuadPart of 0x100000002 reads as
// HighPart 1 and LowPart 2.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS;

typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

// Comparing raw bytes works because GUID has no padding: 4 + 2 + 2 + 8 = 16.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// Inline makes one shared object across all source files that include the header, so identifiers
// can be defined here and their addresses stored in tables. The use supplies the semicolon.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

typedef struct _UNICODE_STRING {
  // Length counts bytes without any terminator: u"Wave" has Length 8, and MaximumLength 10 if a
  // terminator fits. Buffer need not be terminated, so readers must go by Length.
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef enum _POOL_TYPE {
  NonPagedPool = 0,
  // Shares the value 0 with NonPagedPool, so a switch cannot list both as cases.
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolNx = 512,
} POOL_TYPE;

typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  // Full power is 1, not 0, and larger values up to PowerDeviceD3 mean less power, so comparisons
  // run opposite to intuition.
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE;
typedef enum _SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;
// Nothing records which member is valid; the context must tell. Read through the wrong one,
// PowerDeviceD3 (4) looks like PowerSystemSleeping3 (4).
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

// These records stay incomplete, so code can pass the pointers along but not look inside or take
// the size.
struct _DEVICE_OBJECT;
typedef struct _DEVICE_OBJECT* PDEVICE_OBJECT;
struct _DRIVER_OBJECT;
typedef struct _DRIVER_OBJECT* PDRIVER_OBJECT;
struct _IRP;
typedef struct _IRP* PIRP;
struct _MDL;
typedef struct _MDL* PMDL;
struct _KEVENT;
typedef struct _KEVENT* PKEVENT;
struct _FILE_OBJECT;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
struct _CM_RESOURCE_LIST;
typedef struct _CM_RESOURCE_LIST* PCM_RESOURCE_LIST;
struct _RTL_QUERY_REGISTRY_TABLE;
typedef struct _RTL_QUERY_REGISTRY_TABLE* PRTL_QUERY_REGISTRY_TABLE;
typedef struct _OBJECT_ATTRIBUTES {
  // Holds the size of this record in bytes. With a null RootDirectory, ObjectName has to be a full
  // path; otherwise it is relative to that directory.
  ULONG Length;
  PVOID RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef enum _KEY_INFORMATION_CLASS { KeyBasicInformation, KeyNodeInformation, KeyFullInformation } KEY_INFORMATION_CLASS;
typedef enum _KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation,
  KeyValueFullInformation,
  KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;
typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;
#endif

// Win32 integer names the KS and wave-format records use.
typedef int BOOL;
// Declared outside the branch above, so they are there with the kernel header as well as without
// it.
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef DWORD COLORREF;

// Status codes port-class and its users answer, where the kernel header lacks them.
#ifndef NT_SUCCESS
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
#endif
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#ifndef STATUS_PENDING
// Positive, so NT_SUCCESS accepts it; code that needs a finished result must test for it
// separately.
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#endif
#ifndef STATUS_BUFFER_OVERFLOW
// A warning code, but negative after the cast, so NT_SUCCESS rejects it. Size queries use it to
// say that the needed length was reported.
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#endif
#ifndef STATUS_DEVICE_BUSY
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#endif
#ifndef STATUS_NO_MORE_ENTRIES
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
#endif
#ifndef STATUS_UNSUCCESSFUL
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#endif
#ifndef STATUS_NOT_IMPLEMENTED
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#ifndef STATUS_NO_SUCH_DEVICE
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#endif
#ifndef STATUS_INVALID_DEVICE_REQUEST
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#endif
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#endif
#ifndef STATUS_BUFFER_TOO_SMALL
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#endif
#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif
#ifndef STATUS_DATA_OVERRUN
// The packet calls of the WaveRT output stream use this for a packet that comes too early, and
// STATUS_DATA_LATE_ERROR for one that comes too late.
#define STATUS_DATA_OVERRUN ((NTSTATUS)0xC000003CL)
#endif
#ifndef STATUS_DATA_LATE_ERROR
#define STATUS_DATA_LATE_ERROR ((NTSTATUS)0xC000003DL)
#endif
#ifndef STATUS_INSUFFICIENT_RESOURCES
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#endif
#ifndef STATUS_DEVICE_NOT_READY
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#endif
#ifndef STATUS_NOT_SUPPORTED
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#endif
#ifndef STATUS_INVALID_DEVICE_STATE
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#endif
#ifndef STATUS_DEVICE_CONFIGURATION_ERROR
#define STATUS_DEVICE_CONFIGURATION_ERROR ((NTSTATUS)0xC0000182L)
#endif
#ifndef STATUS_NOT_FOUND
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#endif
#ifndef STATUS_NO_MATCH
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#endif

