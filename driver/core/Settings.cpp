/*
 * Reads and writes registry values, either below the device's driver key or under an absolute
 * path. The two Settings helpers fix the type to REG_BINARY and pass on to AccessRegistryValue,
 * which opens the keys one below the other and then queries or sets one value;
 * AccessAbsoluteRegistryValue works through Zw calls on a handle instead. Both read paths fetch
 * the value into a pool block first and let CopyStoredValue decide whether it reaches the caller's
 * buffer. Each call opens and closes its own keys, so nothing is kept between calls.
 */
#include "Settings.h"

#include <portcls.h>

#include "PoolTags.h"

namespace {

constexpr size_t kMaxIndexedName = 49;

size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Wraps s without copying it, so the string must outlive us. The cap keeps the byte length within
// a USHORT: 32766 characters give 65532 bytes, while 32768 would wrap to 0. A null s gives an
// empty name.
void InitName(UNICODE_STRING* us, PCWSTR s) {
  size_t n = s ? WideLength(s) : 0;
  if (n > 32766) n = 32766;
  us->Buffer = const_cast<PWSTR>(s);
  us->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  us->MaximumLength = us->Length;
}

// Copies a stored value into the caller's buffer when it fits; a partial-information
// record answered with STATUS_BUFFER_OVERFLOW still tells the stored length.
NTSTATUS CopyStoredValue(NTSTATUS queryStatus, const KEY_VALUE_PARTIAL_INFORMATION* info, PVOID buffer, ULONG size) {
  if (queryStatus != STATUS_SUCCESS && queryStatus != STATUS_BUFFER_OVERFLOW) return queryStatus;
  // A value larger than the caller's buffer is refused whole, never cut. A shorter one is copied
  // at its stored length and the rest of the buffer keeps what it held: 2 stored bytes in a 4-byte
  // buffer change only the first 2.
  if (info->DataLength > size) return STATUS_UNSUCCESSFUL;
  if (queryStatus == STATUS_BUFFER_OVERFLOW) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(buffer, info->Data, info->DataLength);
  return queryStatus;
}

}  // namespace

NTSTATUS AccessRegistryValue(PDEVICE_OBJECT DeviceObject, ULONG Mode, PCWSTR SubkeyName, PCWSTR ValueName,
                             ULONG ValueType, PVOID Buffer, ULONG Size) {
  PAGED_CODE();
  if (ValueType != REG_SZ && ValueType != REG_BINARY && ValueType != REG_DWORD) return STATUS_UNSUCCESSFUL;
  if (ValueName == nullptr || (Buffer == nullptr && Size != 0)) return STATUS_INVALID_PARAMETER;
  if (Mode != SETTINGS_READ && Mode != SETTINGS_WRITE) return STATUS_INVALID_PARAMETER;

  PREGISTRYKEY driverKey = nullptr;
  PREGISTRYKEY settingsKey = nullptr;
  PREGISTRYKEY subKey = nullptr;
  PUCHAR queryBuffer = nullptr;
  NTSTATUS status = PcNewRegistryKey(&driverKey, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, DeviceObject, nullptr,
                                     nullptr, 0, nullptr);
  if (NT_SUCCESS(status)) {
    UNICODE_STRING settingsName;
    InitName(&settingsName, u"Settings");
    ULONG disposition = 0;
    status = driverKey->NewSubKey(&settingsKey, nullptr, KEY_ALL_ACCESS, &settingsName, REG_OPTION_NON_VOLATILE,
                                  &disposition);
  }
  if (NT_SUCCESS(status) && SubkeyName != nullptr) {
    UNICODE_STRING subName;
    InitName(&subName, SubkeyName);
    ULONG disposition = 0;
    status =
        settingsKey->NewSubKey(&subKey, nullptr, KEY_ALL_ACCESS, &subName, REG_OPTION_NON_VOLATILE, &disposition);
  }
  if (NT_SUCCESS(status)) {
    PREGISTRYKEY key = subKey ? subKey : settingsKey;
    UNICODE_STRING name;
    InitName(&name, ValueName);
    if (Mode == SETTINGS_READ) {
      // The partial-information header takes 12 bytes before the data, so 16 more than Size is
      // enough for a value that fits: a 4-byte number needs 16 and gets 20.
      ULONG length = Size + 16;
      queryBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, length, TAG_SETTINGS));
      if (queryBuffer == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        ULONG result = 0;
        NTSTATUS query = key->QueryValueKey(&name, KeyValuePartialInformation, queryBuffer, length, &result);
        status = CopyStoredValue(query, reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(queryBuffer), Buffer, Size);
      }
    } else {
      status = key->SetValueKey(&name, ValueType, Buffer, Size);
    }
  }
  // Every outcome after the argument checks passes here; a null pointer marks a key or block that
  // was never obtained.
  if (subKey) subKey->Release();
  if (settingsKey) settingsKey->Release();
  if (driverKey) driverKey->Release();
  if (queryBuffer) ExFreePoolWithTag(queryBuffer, TAG_SETTINGS);
  return status;
}

NTSTATUS AccessSettingsValue(PDEVICE_OBJECT DeviceObject, ULONG Mode, PVOID Buffer, ULONG Size, PCWSTR ValueName) {
  PAGED_CODE();
  return AccessRegistryValue(DeviceObject, Mode, nullptr, ValueName, REG_BINARY, Buffer, Size);
}

NTSTATUS AccessSettingsValueIndexed(PDEVICE_OBJECT DeviceObject, ULONG Mode, PVOID Buffer, ULONG Size,
                                    PCWSTR BaseName, ULONG Index) {
  PAGED_CODE();
  if (BaseName == nullptr) return STATUS_INVALID_PARAMETER;
  WCHAR digits[11];
  size_t digitCount = 0;
  // Digits come out lowest first, and the loop body runs once even for 0, which gives "0". The
  // largest ULONG, 4294967295, has 10 digits, so 11 places suffice.
  do {
    digits[digitCount++] = static_cast<WCHAR>(u'0' + Index % 10);
    Index /= 10;
  } while (Index != 0);
  size_t baseLength = WideLength(BaseName);
  // A cut name could name another value ("Unit12" cut to "Unit1"), so it is refused.
  if (baseLength + digitCount > kMaxIndexedName) return STATUS_INVALID_PARAMETER;
  WCHAR name[kMaxIndexedName + 1];
  RtlCopyMemory(name, BaseName, baseLength * sizeof(WCHAR));
  // Turns the digits round: 12 was stored as '2', '1' and is written as "12".
  for (size_t i = 0; i < digitCount; ++i) name[baseLength + i] = digits[digitCount - 1 - i];
  name[baseLength + digitCount] = 0;
  return AccessRegistryValue(DeviceObject, Mode, nullptr, name, REG_BINARY, Buffer, Size);
}

NTSTATUS AccessAbsoluteRegistryValue(PCWSTR KeyPath, PCWSTR ValueName, ULONG Size, PVOID Buffer, ULONG Mode,
                                     ULONG ValueType) {
  PAGED_CODE();
  if (KeyPath == nullptr) return STATUS_INVALID_PARAMETER;
  UNICODE_STRING path;
  InitName(&path, KeyPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  ULONG disposition = 0;
  NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
  if (!NT_SUCCESS(status)) return status;
  if (ValueName == nullptr || ValueName[0] == 0) {
    ZwClose(key);
    return STATUS_SUCCESS;
  }
  UNICODE_STRING name;
  InitName(&name, ValueName);
  if (Mode == SETTINGS_READ) {
    ULONG needed = 0;
    // The first query has no buffer and only asks for the size. An answer other than the two
    // tested below, such as a missing value, becomes the result and leaves Buffer alone.
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
      ULONG length = needed + 16;
      auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, length, TAG_SETTINGS));
      if (info == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, length, &needed);
        // If the value has grown past the block since the first query, the second one answers
        // STATUS_BUFFER_OVERFLOW and CopyStoredValue refuses it.
        status = CopyStoredValue(status, info, Buffer, Size);
        ExFreePoolWithTag(info, TAG_SETTINGS);
      }
    }
  } else {
    // The terminator belongs to strings only: binary and number values are written
    // with exactly their size, so nothing past the caller's buffer is read.
    ULONG bytes = ValueType == REG_SZ ? Size + sizeof(WCHAR) : Size;
    status = ZwSetValueKey(key, &name, 0, ValueType, Buffer, bytes);
  }
  ZwClose(key);
  return status;
}
