// PcNewRegistryKey and the IRegistryKey object.
//
// The key object wraps a kernel registry handle. The kernel's registry routines are
// not part of this build yet, so every request answers STATUS_NOT_IMPLEMENTED and
// callers take their not-found paths.
#include <portcls.h>

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN /*OuterUnknown*/, ULONG RegistryKeyType,
                          ACCESS_MASK /*DesiredAccess*/, PVOID /*DeviceObject*/, PVOID /*SubDevice*/,
                          POBJECT_ATTRIBUTES /*ObjectAttributes*/, ULONG /*CreateOptions*/, PULONG Disposition) {
  if (!OutRegistryKey) return STATUS_INVALID_PARAMETER;
  *OutRegistryKey = nullptr;
  if (Disposition) *Disposition = 0;
  if (RegistryKeyType > DeviceInterfaceRegistryKey) return STATUS_INVALID_PARAMETER;
  return STATUS_NOT_IMPLEMENTED;
}
