// Basic kernel types, as the Windows x64 kernel defines them: LONG and ULONG are
// 32 bits, WCHAR is a UTF-16 code unit, pointers and ULONG_PTR are 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <guiddef.h>
#include <sal.h>

#define NTAPI
#define NTSYSAPI
#define NTKERNELAPI
#define FASTCALL
#define __stdcall
#define __cdecl
// Carries `inline` as well as the attribute, so a function defined with it in a header may be
// included by several source files without a duplicate definition.
#define FORCEINLINE inline __attribute__((always_inline))
#define DECLSPEC_ALIGN(x) alignas(x)
#define DECLSPEC_NOINLINE __attribute__((noinline))
// Expands to the standard attribute, so it has to stand at the start of a declaration, before the
// return type.
#define DECLSPEC_NORETURN [[noreturn]]
#define EXTERN_C extern "C"
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID void

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* PCVOID;
typedef PVOID* PPVOID;

typedef char CHAR;
typedef signed char CCHAR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef short CSHORT;
typedef unsigned short USHORT;
// Built on a fixed-width type because `long` is 64 bits on 64-bit Linux; structure layouts and
// 32-bit wraparound depend on this staying 32 bits.
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::int64_t LONG64;
typedef std::uint64_t ULONG64;
typedef std::int8_t INT8;
typedef std::uint8_t UINT8;
typedef std::int16_t INT16;
typedef std::uint16_t UINT16;
typedef std::int32_t INT32;
typedef std::uint32_t UINT32;
typedef std::int64_t INT64;
typedef std::uint64_t UINT64;
typedef std::int32_t LONG32;
typedef std::uint32_t ULONG32;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::size_t SIZE_T;
typedef std::ptrdiff_t SSIZE_T;
typedef ULONG_PTR KAFFINITY;
// One byte wide, so a wider value loses its upper bits when stored: the result of `flags & 0x100`
// becomes 0. Compare with 0 first.
typedef UCHAR BOOLEAN;
// A distinct type, so string literals need the u"" prefix; L"" gives 32-bit characters on Linux
// and does not convert.
typedef char16_t WCHAR;

typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef CHAR* PSZ;
typedef const CHAR* PCSTR;
typedef const CHAR* PCSZ;
typedef const CHAR* PCCH;
typedef CHAR* PCH;
typedef UCHAR* PUCHAR;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef LONG64* PLONG64;
typedef ULONG64* PULONG64;
typedef ULONG_PTR* PULONG_PTR;
typedef LONG_PTR* PLONG_PTR;
typedef SIZE_T* PSIZE_T;
typedef BOOLEAN* PBOOLEAN;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR* PZZWSTR;  // a list of strings, each terminated, ended by an empty one
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWCH;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;

// A plain void pointer, so the compiler accepts an object pointer where a handle is meant, and the
// reverse.
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef LONG KPRIORITY;
typedef ULONG LOGICAL;
typedef ULONG* PLOGICAL;
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define MAXUCHAR 0xff
#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffffU
#define MAXLONG 0x7fffffff
// Written as a subtraction because 2147483648 does not fit in an int; negating that literal would
// give a wider type than LONG.
#define MINLONG (-MAXLONG - 1)
#define MAXLONGLONG 0x7fffffffffffffffLL

// The top two bits of a status are its severity, so the sign separates success and information
// from warnings and errors. 0x00000103 passes, while the warning 0x80000005 is negative and fails.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
// The cast to ULONG makes the shift bring in zeros: 0xC000009A >> 30 is 3. With a signed value the
// sign bit would be copied down and none of these comparisons could match a warning or an error.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define UNREFERENCED_LOCAL_VARIABLE(V) ((void)(V))
#define ARGUMENT_PRESENT(ArgumentPointer) ((CHAR*)((ULONG_PTR)(ArgumentPointer)) != (CHAR*)NULL)
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// The operand of sizeof is not evaluated, so the null pointer here is never followed.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// Works on true arrays only. For a WCHAR pointer it would give 8 / 2 = 4, whatever the buffer's
// length.
#define RTL_NUMBER_OF(A) (sizeof(A) / sizeof((A)[0]))
#define ARRAYSIZE(A) RTL_NUMBER_OF(A)
// The offset comes from offsetof: a member access through a null pointer is undefined
// behaviour that the sanitizer build stops on.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
// The alignment must be a power of two, since its value minus one is used as the mask of the bits
// to clear: 0x1237 by 16 gives 0x1230.
#define ALIGN_DOWN_BY(length, alignment) ((ULONG_PTR)(length) & ~((ULONG_PTR)(alignment) - 1))
// Adds alignment - 1 before rounding down, so an aligned value stays as it is: 0x1231 by 16 gives
// 0x1240, and 0x1240 gives 0x1240. A length within alignment - 1 of the type's maximum wraps to 0.
#define ALIGN_UP_BY(length, alignment) (ALIGN_DOWN_BY(((ULONG_PTR)(length) + (alignment) - 1), alignment))

// All views share the same eight bytes, and the low half comes first because x64 is little-endian.
// HighPart carries the sign: a QuadPart of -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Embedded in the record it links; CONTAINING_RECORD leads back from the entry to the record.
// Neighbours hold this entry's address, so a record must not be moved or copied while it is
// linked.
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY, *PRLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
  struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// Lengths count bytes, not characters: u"ab" has Length 4. Buffer need not be terminated, so
// readers must stop at Length.
typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of Buffer
  PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
// The const covers the three fields only; the characters behind Buffer remain writable through it.
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING, OEM_STRING, *POEM_STRING;
typedef const STRING* PCSTRING;
typedef const ANSI_STRING* PCANSI_STRING;

// For u"abc" sizeof is 8, so Length is 6 and MaximumLength 8. The argument must be an array, as a
// pointer would be measured by its own size. The const is cast away only to fit Buffer; the
// literal must not be written to.
#define RTL_CONSTANT_STRING(s) \
  {(USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), const_cast<std::remove_const_t<std::remove_reference_t<decltype((s)[0])>>*>(s)}

// Object attributes: the name and flags an object is created or opened with.
#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L
// The union of the flags above: 0x2 | 0xF0 | 0x700 = 0x7F2.
#define OBJ_VALID_ATTRIBUTES 0x000007F2L

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES* PCOBJECT_ATTRIBUTES;

// The loop that runs once makes the assignments a single statement, so the macro fits an unbraced
// if/else. `p` is evaluated six times and must have no side effects. The name is kept as a
// pointer, so the UNICODE_STRING must outlive the use of the attributes.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = NULL;         \
  } while (0)

// A notification event stays signalled until it is reset and releases every waiter; a
// synchronization event resets itself after releasing one.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny, WaitNotification, WaitDequeue } WAIT_TYPE;

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

typedef struct _CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;
