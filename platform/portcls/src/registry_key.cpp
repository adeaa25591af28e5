// PcNewRegistryKey and the IRegistryKey object: a kernel registry handle behind a
// port-class COM object. The handle is closed on the last release.
#include <portcls.h>

#include "portcls/ntbase.h"

#if __has_include(<km/io.h>)
#include <cstdlib>

#include <stdunk.h>

namespace {

class RegistryKey : public CUnknown, public IRegistryKey {
 public:
  // Instances live on the C heap, so this function and operator delete are a pair: memory from
  // this malloc must go back through that free, and neither can change alone.
  static void* operator new(std::size_t size) { return std::malloc(size); }
  static void operator delete(void* p) { std::free(p); }

  RegistryKey(PUNKNOWN outer, HANDLE handle) : CUnknown(outer), handle_(handle) {}
  // The object owns its handle from construction, so nobody else may close it. A null handle is
  // skipped.
  ~RegistryKey() override {
    if (handle_) ZwClose(handle_);
  }
  DECLARE_STD_UNKNOWN();

  // The query and enumerate methods add no checks of their own. Arguments reach the Zw routine as
  // given and its status comes back unchanged, so a short buffer is reported by the kernel, with
  // the needed length in result.
  STDMETHODIMP_(NTSTATUS) QueryKey(KEY_INFORMATION_CLASS c, PVOID info, ULONG length, PULONG result) override {
    return ZwQueryKey(handle_, c, info, length, result);
  }
  // Indexes start at zero, and a caller walks upward until STATUS_NO_MORE_ENTRIES. Adding or
  // deleting subkeys during the walk can shift the indexes.
  STDMETHODIMP_(NTSTATUS) EnumerateKey(ULONG index, KEY_INFORMATION_CLASS c, PVOID info, ULONG length,
                                       PULONG result) override {
    return ZwEnumerateKey(handle_, index, c, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) QueryValueKey(PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS c, PVOID info,
                                        ULONG length, PULONG result) override {
    return ZwQueryValueKey(handle_, name, c, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) EnumerateValueKey(ULONG index, KEY_VALUE_INFORMATION_CLASS c, PVOID info, ULONG length,
                                            PULONG result) override {
    return ZwEnumerateValueKey(handle_, index, c, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) SetValueKey(PUNICODE_STRING name, ULONG type, PVOID data, ULONG size) override {
    return ZwSetValueKey(handle_, name, 0, type, data, size);
  }
  STDMETHODIMP_(NTSTATUS) QueryRegistryValues(PRTL_QUERY_REGISTRY_TABLE, PVOID) override {
    return STATUS_NOT_IMPLEMENTED;  // no caller in this system uses query tables
  }
  STDMETHODIMP_(NTSTATUS) NewSubKey(IRegistryKey** out, PUNKNOWN outer, ACCESS_MASK access, PUNICODE_STRING name,
                                    ULONG options, PULONG disposition) override {
    if (!out || !name) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    OBJECT_ATTRIBUTES oa;
    // Passing handle_ as the root makes name relative to this key. OBJ_KERNEL_HANDLE keeps the new
    // handle out of the current process's table, so it stays usable when a later call runs in
    // another process.
    InitializeObjectAttributes(&oa, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, handle_, nullptr);
    HANDLE sub = nullptr;
    NTSTATUS s = ZwCreateKey(&sub, access, &oa, 0, nullptr, options, disposition);
    if (!NT_SUCCESS(s)) return s;
    // From here the new object owns sub and closes it in its destructor.
    return Wrap(outer, sub, out);
  }
  // Deletion only marks the key. It disappears once its last open handle closes, and this object's
  // own handle stays open until the destructor runs.
  STDMETHODIMP_(NTSTATUS) DeleteKey() override { return ZwDeleteKey(handle_); }

  // Takes ownership of h. A new object starts with a count of zero, so the AddRef below creates
  // the one reference the caller must release.
  static NTSTATUS Wrap(PUNKNOWN outer, HANDLE h, IRegistryKey** out) {
    auto* key = new RegistryKey(outer, h);
    *out = key;
    key->AddRef();
    return STATUS_SUCCESS;
  }

 private:
  HANDLE handle_;
};

NTSTATUS RegistryKey::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IRegistryKey)) {
    *out = static_cast<IRegistryKey*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

}  // namespace

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID /*SubDevice*/,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition) {
  // Registry calls may block, so callers must be below DISPATCH_LEVEL.
  PAGED_CODE();
  if (!OutRegistryKey) return STATUS_INVALID_PARAMETER;
  *OutRegistryKey = nullptr;
  HANDLE h = nullptr;
  NTSTATUS s;
  switch (RegistryKeyType) {
    case GeneralRegistryKey:
      if (!ObjectAttributes) return STATUS_INVALID_PARAMETER;
      s = ZwCreateKey(&h, DesiredAccess, ObjectAttributes, 0, nullptr, CreateOptions, Disposition);
      break;
    case DeviceRegistryKey:
    case DriverRegistryKey:
    case HwProfileRegistryKey: {
      if (!DeviceObject) return STATUS_INVALID_PARAMETER;
      // The device and driver keys belong to the physical device at the bottom of the stack.
      PDEVICE_OBJECT pdo = IoGetDeviceAttachmentBaseRef(static_cast<PDEVICE_OBJECT>(DeviceObject));
      if (!pdo) return STATUS_INVALID_PARAMETER;
      // Driver and device types map to one flag each; the remaining type, the hardware profile,
      // combines the device flag with the current-profile flag.
      ULONG which = RegistryKeyType == DriverRegistryKey   ? PLUGPLAY_REGKEY_DRIVER
                    : RegistryKeyType == DeviceRegistryKey ? PLUGPLAY_REGKEY_DEVICE
                                                           : PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
      s = IoOpenDeviceRegistryKey(pdo, which, DesiredAccess, &h);
      // Balances the reference taken by IoGetDeviceAttachmentBaseRef, whether or not the open
      // succeeded.
      ObDereferenceObject(pdo);
      // IoOpenDeviceRegistryKey has no disposition output, so the value is filled in here, on
      // success only.
      if (NT_SUCCESS(s) && Disposition) *Disposition = REG_OPENED_EXISTING_KEY;
      break;
    }
    case DeviceInterfaceRegistryKey:
      return STATUS_NOT_IMPLEMENTED;  // no caller in this system opens interface keys
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(s)) return s;
  return RegistryKey::Wrap(OuterUnknown, h, OutRegistryKey);
}

#else
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN, ULONG RegistryKeyType, ACCESS_MASK, PVOID, PVOID,
                          POBJECT_ATTRIBUTES, ULONG, PULONG Disposition) {
  if (!OutRegistryKey) return STATUS_INVALID_PARAMETER;
  *OutRegistryKey = nullptr;
  if (Disposition) *Disposition = 0;
  // Known types, up to and including DeviceInterfaceRegistryKey, get STATUS_NOT_IMPLEMENTED;
  // larger values count as bad parameters.
  if (RegistryKeyType > DeviceInterfaceRegistryKey) return STATUS_INVALID_PARAMETER;
  return STATUS_NOT_IMPLEMENTED;
}
#endif
