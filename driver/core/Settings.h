// The driver's settings store: named values under the "Settings" subkey of the
// device's driver (software) key, and values under an absolute registry path.
//
// Every value the accessors write has exactly the caller's size; numbers are four
// bytes, little-endian. Reads accept any stored type. An absent value answers the
// registry's failure (STATUS_OBJECT_NAME_NOT_FOUND) and leaves the caller's buffer as
// it was, so callers pre-load their defaults.
#pragma once

#include <ntddk.h>

// Modes of the accessors.
#define SETTINGS_READ 1
#define SETTINGS_WRITE 2

// The common body: opens the driver key, opens or creates "Settings" below it and,
// when SubkeyName is given, that subkey below "Settings"; then reads (mode 1) or
// writes (mode 2) the value. ValueType must be REG_SZ, REG_BINARY or REG_DWORD.
// Runs at PASSIVE_LEVEL.
NTSTATUS AccessRegistryValue(PDEVICE_OBJECT DeviceObject, ULONG Mode, PCWSTR SubkeyName, PCWSTR ValueName,
                             ULONG ValueType, PVOID Buffer, ULONG Size);

// A REG_BINARY value directly under "Settings".
NTSTATUS AccessSettingsValue(PDEVICE_OBJECT DeviceObject, ULONG Mode, PVOID Buffer, ULONG Size, PCWSTR ValueName);

// The same with the name BaseName followed by the decimal Index ("Unit" and 3 give
// "Unit3"), at most 49 characters; a longer name is refused.
NTSTATUS AccessSettingsValueIndexed(PDEVICE_OBJECT DeviceObject, ULONG Mode, PVOID Buffer, ULONG Size,
                                    PCWSTR BaseName, ULONG Index);

// A value under an absolute registry path. The key is created when missing; a null
// or empty value name only makes sure the key exists. Mode 1 reads; any other mode
// writes Size bytes (for REG_SZ, Size is the string's byte length without its
// terminator, and the terminator is written too).
NTSTATUS AccessAbsoluteRegistryValue(PCWSTR KeyPath, PCWSTR ValueName, ULONG Size, PVOID Buffer, ULONG Mode,
                                     ULONG ValueType);
