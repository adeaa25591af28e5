// RtlQueryRegistryValues: one key's values read through a table, on top of the Zw
// registry routines.
#include "io_internal.h"

#include <platform/stop.h>

#include <cstring>
#include <vector>

namespace {

// A value in transit, either read from the registry or built by DefaultOf, on its way to Deliver.
// It owns its bytes, so it stays valid whatever a callback does to the key. An empty name means
// the key's default value.
struct Value {
  std::u16string name;
  ULONG type;
  std::vector<UCHAR> data;
};

// Each prefix ends in a backslash so that the caller's path can be appended directly.
std::u16string BasePath(ULONG relativeTo) {
  switch (relativeTo) {
    case RTL_REGISTRY_ABSOLUTE: return u"";
    case RTL_REGISTRY_SERVICES: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT: return u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP: return u"\\Registry\\Machine\\Hardware\\DeviceMap\\";
    case RTL_REGISTRY_USER: return u"\\Registry\\User\\.Default\\";
    // A name that does not start with a backslash is refused by the open as bad path syntax, so an
    // unknown base cannot reach a key.
    default: return u"?";
  }
}

// The path is taken by value because UNICODE_STRING wants a writable buffer that lives through the
// call. With a root handle the path must be relative, without a leading backslash.
NTSTATUS OpenKey(HANDLE* key, std::u16string path, HANDLE root) {
  UNICODE_STRING name;
  name.Buffer = path.data();
  name.Length = name.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  // KEY_SET_VALUE is asked for as well because a table entry may delete the value it has read.
  return ZwOpenKey(key, KEY_READ | KEY_SET_VALUE, &oa);
}

NTSTATUS QueryValue(HANDLE key, const std::u16string& name, Value* out) {
  std::u16string n = name;
  UNICODE_STRING us;
  us.Buffer = n.data();
  us.Length = us.MaximumLength = static_cast<USHORT>(n.size() * sizeof(WCHAR));
  ULONG need = 0;
  // Sizing call: with no buffer it fails but reports the length needed. Each value thus costs two
  // ZwQueryValueKey calls, which matters when counting calls for an injected fault.
  NTSTATUS s = ZwQueryValueKey(key, &us, KeyValuePartialInformation, nullptr, 0, &need);
  if (s == STATUS_OBJECT_NAME_NOT_FOUND) return s;
  // When the sizing call reported no length, a header-sized buffer is used and the second call's
  // status decides.
  std::vector<UCHAR> buffer(need ? need : sizeof(KEY_VALUE_PARTIAL_INFORMATION));
  s = ZwQueryValueKey(key, &us, KeyValuePartialInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &need);
  if (!NT_SUCCESS(s)) return s;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
  out->name = name;
  out->type = info->Type;
  out->data.assign(info->Data, info->Data + info->DataLength);
  return STATUS_SUCCESS;
}

// Copies all values out before the first one is delivered, so a query routine that adds or deletes
// values cannot shift the indexes of this walk.
std::vector<Value> AllValues(HANDLE key) {
  std::vector<Value> values;
  for (ULONG i = 0;; ++i) {
    ULONG need = 0;
    NTSTATUS s = ZwEnumerateValueKey(key, i, KeyValueFullInformation, nullptr, 0, &need);
    // A found value needs at least its header, so a length of zero means the call failed before
    // reaching one.
    if (s == STATUS_NO_MORE_ENTRIES || need == 0) break;
    std::vector<UCHAR> buffer(need);
    if (!NT_SUCCESS(ZwEnumerateValueKey(key, i, KeyValueFullInformation, buffer.data(), need, &need))) break;
    auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
    Value v;
    v.name.assign(info->Name, info->NameLength / sizeof(WCHAR));
    v.type = info->Type;
    // DataOffset counts from the start of the record, not from the end of the name.
    v.data.assign(buffer.data() + info->DataOffset, buffer.data() + info->DataOffset + info->DataLength);
    values.push_back(std::move(v));
  }
  return values;
}

bool IsString(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stores a value without a callback. Strings go into a UNICODE_STRING; other data is copied raw,
// and its size decides how the destination is read.
NTSTATUS StoreDirect(const Value& v, PVOID entryContext) {
  if (entryContext == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG length = static_cast<ULONG>(v.data.size());
  if (IsString(v.type)) {
    auto* s = static_cast<PUNICODE_STRING>(entryContext);
    // The stored length less its terminator.
    ULONG chars = length / sizeof(WCHAR);
    const auto* text = reinterpret_cast<const WCHAR*>(v.data.data());
    // REG_SZ "ab" stored with its terminator is 6 bytes, 3 characters, and is trimmed to 2. A
    // REG_MULTI_SZ keeps its zeros, as they separate the strings.
    if (v.type != REG_MULTI_SZ)
      while (chars && text[chars - 1] == 0) --chars;
    const ULONG bytes = chars * sizeof(WCHAR);
    // Length and MaximumLength are 16-bit byte counts, so anything larger is refused before the
    // casts below could cut it.
    if (bytes + sizeof(WCHAR) > 0xFFFE) return STATUS_BUFFER_TOO_SMALL;
    if (s->Buffer == nullptr) {
      // The allocated buffer passes to the caller, who has to free it.
      s->Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 'yrQR'));
      if (s->Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      s->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > s->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (bytes) std::memcpy(s->Buffer, text, bytes);
    // A caller's buffer that fits the text exactly is accepted and left without a terminator;
    // Length is what counts.
    if (bytes + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[chars] = 0;
    s->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
  }
  if (length <= sizeof(ULONG)) {
    // Up to four bytes are copied with no length check, so the destination must have room for a
    // ULONG.
    std::memcpy(entryContext, v.data.data(), length);
    return STATUS_SUCCESS;
  }
  // Larger data: the first LONG there holds minus the buffer's size.
  LONG size;
  std::memcpy(&size, entryContext, sizeof size);
  // A first LONG of -16 accepts up to 16 bytes. The size is read before the copy overwrites it.
  if (size >= 0 || static_cast<ULONG>(-size) < length) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(entryContext, v.data.data(), length);
  return STATUS_SUCCESS;
}

// The value is taken by value because query routines get writable pointers into its name and data.
// These are valid only during the call.
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& e, Value v, PVOID context) {
  if (e.Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
    const ULONG expected = e.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    if (v.type != expected) return STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (e.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(v, e.EntryContext);
  auto call = [&](ULONG type, void* data, ULONG length) {
    return e.QueryRoutine(v.name.empty() ? nullptr : v.name.data(), type, data, length, context, e.EntryContext);
  };
  if (v.type == REG_MULTI_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
    // One call per string of the list.
    auto* text = reinterpret_cast<WCHAR*>(v.data.data());
    const size_t chars = v.data.size() / sizeof(WCHAR);
    // The list "a", "b" makes two REG_SZ calls of 4 bytes each, terminator included. An empty
    // string ends the list, and a failing status from the routine stops it.
    for (size_t at = 0; at < chars && text[at] != 0;) {
      size_t end = at;
      while (end < chars && text[end] != 0) ++end;
      NTSTATUS s = call(REG_SZ, text + at, static_cast<ULONG>((end - at + 1) * sizeof(WCHAR)));
      if (!NT_SUCCESS(s)) return s;
      at = end + 1;
    }
    return STATUS_SUCCESS;
  }
  return call(v.type, v.data.data(), static_cast<ULONG>(v.data.size()));
}

Value DefaultOf(const RTL_QUERY_REGISTRY_TABLE& e) {
  Value v;
  v.name = e.Name ? std::u16string(e.Name) : std::u16string();
  // The high bits of DefaultType hold the type expected by the type check, so they are masked off
  // to leave the default's own type.
  v.type = e.DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
  ULONG length = e.DefaultLength;
  const auto* bytes = static_cast<const UCHAR*>(e.DefaultData);
  if (length == 0 && bytes && IsString(v.type)) {
    // A string default without a length is measured, with its terminator.
    const auto* text = static_cast<const WCHAR*>(e.DefaultData);
    size_t n = 0;
    while (text[n]) ++n;
    // For the list "a", "b" the scan stops at n = 3, the zero after "b". Adding that zero and the
    // closing one gives 5 characters, 10 bytes.
    if (v.type == REG_MULTI_SZ)
      while (text[n + 1]) {
        ++n;
        while (text[n]) ++n;
      }
    length = static_cast<ULONG>((n + (v.type == REG_MULTI_SZ ? 2 : 1)) * sizeof(WCHAR));
  }
  if (bytes) v.data.assign(bytes, bytes + length);
  return v;
}

}  // namespace

// Walks the table until an entry has no routine and neither the subkey nor the direct flag. Two
// handles are in play: top, the key named by the caller, and current, which is top or a subkey
// opened from it. Errors inside the loop break out instead of returning, so that both are closed
// at the end.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues");
  if (QueryTable == nullptr) return STATUS_INVALID_PARAMETER;
  const bool optional = (RelativeTo & RTL_REGISTRY_OPTIONAL) != 0;
  const ULONG relative = RelativeTo & ~(RTL_REGISTRY_OPTIONAL | RTL_REGISTRY_HANDLE);
  HANDLE top = nullptr;
  bool own = true;
  if (RelativeTo & RTL_REGISTRY_HANDLE) {
    // With the handle flag, Path is really an open key handle. It belongs to the caller and is not
    // closed here.
    top = reinterpret_cast<HANDLE>(const_cast<PWSTR>(Path));
    own = false;
  } else {
    if (relative >= RTL_REGISTRY_MAXIMUM || Path == nullptr) return STATUS_INVALID_PARAMETER;
    NTSTATUS s = OpenKey(&top, BasePath(relative) + std::u16string(Path), nullptr);
    // The optional flag turns only a missing key into success; other failures are still returned.
    if (!NT_SUCCESS(s)) return optional && s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
  }
  HANDLE current = top;
  NTSTATUS status = STATUS_SUCCESS;
  // Closes a subkey but not top, and falls back to top, so it can be called repeatedly.
  auto closeCurrent = [&] {
    if (current != top) ZwClose(current);
    current = top;
  };
  for (PRTL_QUERY_REGISTRY_TABLE e = QueryTable;
       e->QueryRoutine || (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT)); ++e) {
    if (e->Flags & (RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_SUBKEY)) {
      closeCurrent();
      if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
        if (e->Name == nullptr) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        HANDLE sub = nullptr;
        // Opened relative to top, not current: two subkey entries in a row name siblings, not
        // nested keys.
        status = OpenKey(&sub, e->Name, top);
        if (!NT_SUCCESS(status)) break;
        current = sub;
      }
      // A subkey entry without a routine only switches the key for the entries after it.
      if (e->QueryRoutine == nullptr) continue;
      if (e->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
        status = e->QueryRoutine(nullptr, REG_NONE, nullptr, 0, Context, e->EntryContext);
        if (!NT_SUCCESS(status)) break;
        continue;
      }
    }
    // An entry without a name asks for every value of the current key. A direct store has room for
    // one value only, so that combination is refused.
    if (e->Name == nullptr) {
      if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      for (Value& v : AllValues(current)) {
        status = Deliver(*e, std::move(v), Context);
        if (!NT_SUCCESS(status)) break;
      }
      if (!NT_SUCCESS(status)) break;
      continue;
    }
    Value v;
    NTSTATUS found = QueryValue(current, e->Name, &v);
    if (found == STATUS_OBJECT_NAME_NOT_FOUND) {
      if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        break;
      }
      // A missing value with no default type is skipped without calling the routine.
      if ((e->DefaultType & 0xFFFFFF) == REG_NONE) continue;
      v = DefaultOf(*e);
    } else if (!NT_SUCCESS(found)) {
      status = found;
      break;
    }
    status = Deliver(*e, std::move(v), Context);
    if (!NT_SUCCESS(status)) break;
    // Deletes only after a successful delivery, and only a value that was really read, not one
    // made from the default.
    if ((e->Flags & RTL_QUERY_REGISTRY_DELETE) && found == STATUS_SUCCESS) {
      std::u16string n(e->Name);
      UNICODE_STRING us;
      us.Buffer = n.data();
      us.Length = us.MaximumLength = static_cast<USHORT>(n.size() * sizeof(WCHAR));
      ZwDeleteValueKey(current, &us);
    }
  }
  closeCurrent();
  if (own) ZwClose(top);
  return status;
}
