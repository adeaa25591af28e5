// The registry: an in-memory tree of keys and values under \Registry, reached through
// key handles (ZwCreateKey, ZwOpenKey ...), with the Windows answers for short buffers,
// the 32-bit view under WOW6432Node, and the device and driver keys of PDOs.
#include "io_internal.h"

#include <algorithm>
#include <km/io_test.h>

#include <platform/clock.h>
#include <platform/host_files.h>
#include <platform/stop.h>

#include <fstream>
#include <sstream>

namespace km::io {
namespace {

// A node of the tree. The parent's subkeys list owns it, and each open handle shares ownership
// through KeyBody, so a deleted key stays in memory until its last handle is gone.
struct RegKey {
  std::u16string name;
  // A plain pointer, as shared ownership in both directions would keep the nodes alive forever.
  // Null marks the root.
  RegKey* parent = nullptr;
  std::vector<std::shared_ptr<RegKey>> subkeys;
  struct Value {
    std::u16string name;
    ULONG type;
    std::vector<UCHAR> data;
  };
  // Kept in insertion order; the position is the index that ZwEnumerateValueKey takes.
  std::vector<Value> values;
  bool isVolatile = false;
  // Set when the key is taken out of the tree. Handles still open on it then get
  // STATUS_KEY_DELETED from KeyOf.
  bool deleted = false;
  LONGLONG lastWrite = 0;

  // The pointer is owned by the tree, so callers use it only while holding g_regMu.
  RegKey* Find(std::u16string_view child) {
    for (auto& k : subkeys)
      if (EqualsNoCase(k->name, child)) return k.get();
    return nullptr;
  }
  // The result points into the vector and is invalid after a value is added or erased.
  Value* FindValue(std::u16string_view v) {
    for (auto& x : values)
      if (EqualsNoCase(x.name, v)) return &x;
    return nullptr;
  }
};

// Guards the tree. It is recursive because LoadRegistry calls ResetRegistry while already holding
// it.
std::recursive_mutex g_regMu;
std::shared_ptr<RegKey> g_root;
// Atomic because OpenOrCreate raises it after releasing g_regMu.
std::atomic<long> g_keyHandles{0};

// An open key: what a key handle refers to.
struct KeyBody {
  std::shared_ptr<RegKey> key;
  bool wow32 = false;
};

// The body was built with placement new in storage from the object core, so the destructor is
// called by hand. Without it the shared pointer would not let go of the key.
void DestroyKey(void* body) {
  static_cast<KeyBody*>(body)->~KeyBody();
  --g_keyHandles;
}

std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

LONGLONG Now() { return km::internal::SystemTimeAt(platform::clock::Now()); }

// Turns a raw pointer found by walking into shared ownership by looking up the owning entry in the
// parent's list. A key no longer in that list gives null.
std::shared_ptr<RegKey> SharedOf(RegKey* key) {
  if (!key->parent) return g_root;
  for (auto& k : key->parent->subkeys)
    if (k.get() == key) return k;
  return nullptr;
}

// Does not look for an existing child of that name; callers must have tried Find first under the
// same lock, or names would be duplicated.
RegKey* AddChild(RegKey* parent, std::u16string_view name, bool isVolatile) {
  auto k = std::make_shared<RegKey>();
  k->name = std::u16string(name);
  k->parent = parent;
  k->isVolatile = isVolatile;
  k->lastWrite = Now();
  parent->subkeys.push_back(k);
  return k.get();
}

// Replaces the root with a fresh tree. The paths share prefixes, so each component is looked up
// before it is added, and MACHINE is created just once.
void BuildDefaultTree() {
  g_root = std::make_shared<RegKey>();
  g_root->name = u"REGISTRY";
  for (auto* path : {u"MACHINE\\SOFTWARE\\WOW6432Node", u"MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class",
                     u"MACHINE\\SYSTEM\\CurrentControlSet\\Enum", u"MACHINE\\SYSTEM\\CurrentControlSet\\Services",
                     u"MACHINE\\HARDWARE", u"USER"}) {
    RegKey* k = g_root.get();
    for (auto& part : SplitPath(path)) {
      RegKey* next = k->Find(part);
      k = next ? next : AddChild(k, part, false);
    }
  }
}

// Builds the tree on first use, so callers must hold g_regMu.
RegKey* Root() {
  if (!g_root) BuildDefaultTree();
  return g_root.get();
}

// The 32-bit view: under \Registry\Machine\SOFTWARE, a 32-bit opener sees WOW6432Node.
std::vector<std::u16string> Redirect32(std::vector<std::u16string> parts) {
  // \Registry\Machine\SOFTWARE\Foo becomes \Registry\Machine\SOFTWARE\WOW6432Node\Foo. A path that
  // already names WOW6432Node is left alone, so the node is not inserted twice.
  if (parts.size() >= 3 && EqualsNoCase(parts[0], u"REGISTRY") && EqualsNoCase(parts[1], u"MACHINE") &&
      EqualsNoCase(parts[2], u"SOFTWARE") && !(parts.size() >= 4 && EqualsNoCase(parts[3], u"WOW6432Node")))
    parts.insert(parts.begin() + 3, u"WOW6432Node");
  return parts;
}

// Resolves the name of an OBJECT_ATTRIBUTES to the parent key and the path below it.
NTSTATUS Resolve(POBJECT_ATTRIBUTES oa, bool wow32, RegKey** base, std::vector<std::u16string>* parts) {
  if (oa == nullptr || oa->ObjectName == nullptr) return STATUS_INVALID_PARAMETER;
  std::u16string name = FromUnicodeString(oa->ObjectName);
  // With a root handle the name must be relative, and an empty name means the root key itself.
  if (oa->RootDirectory) {
    void* body = nullptr;
    NTSTATUS status = LookupHandle(oa->RootDirectory, KernelMode, &kKeyType, &body, nullptr);
    if (!NT_SUCCESS(status)) return status;
    auto* kb = static_cast<KeyBody*>(body);
    *base = kb->key.get();
    km::internal::DereferenceObject(body);
    if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    *parts = SplitPath(name);
    if ((*base)->deleted) return STATUS_KEY_DELETED;
    return STATUS_SUCCESS;
  }
  if (name.empty() || name[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  auto p = SplitPath(name);
  if (p.empty() || !EqualsNoCase(p[0], u"REGISTRY")) return STATUS_OBJECT_PATH_NOT_FOUND;
  // The redirection compares the leading REGISTRY component, so it has to run before that
  // component is erased.
  if (wow32) p = Redirect32(p);
  p.erase(p.begin());
  *base = Root();
  *parts = p;
  return STATUS_SUCCESS;
}

// Shared by create and open. The walk and any creation happen in one locked section, so two
// threads creating the same key end up with one node. The handle is made afterwards, outside the
// lock, from the shared pointer that keeps the key alive.
NTSTATUS OpenOrCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG options, PULONG disposition,
                      bool create) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, create ? "ZwCreateKey" : "ZwOpenKey");
  if (handle == nullptr) return STATUS_INVALID_PARAMETER;
  *handle = nullptr;
  NTSTATUS failure;
  // Tests can fail this call by name. The handle has already been cleared, so a failed call does
  // not leave an old value behind.
  if (ShouldFail(create ? "ZwCreateKey" : "ZwOpenKey", &failure)) return failure;
  bool wow32 = (access & KEY_WOW64_32KEY) != 0;
  std::shared_ptr<RegKey> key;
  ULONG disp = REG_OPENED_EXISTING_KEY;
  {
    std::lock_guard lk(g_regMu);
    RegKey* k = nullptr;
    std::vector<std::u16string> parts;
    NTSTATUS status = Resolve(oa, wow32, &k, &parts);
    if (!NT_SUCCESS(status)) return status;
    for (size_t i = 0; i < parts.size(); ++i) {
      // The limit is 255 characters for each component, not for the whole path.
      if (parts[i].size() > 255) return STATUS_INVALID_PARAMETER;
      RegKey* next = k->Find(parts[i]);
      if (!next) {
        // Only the last component may be created; a missing parent fails as on Windows.
        if (!create || i + 1 != parts.size()) return STATUS_OBJECT_NAME_NOT_FOUND;
        bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
        // A permanent key under a volatile one could not outlast its parent, so it is refused.
        // Volatile keys under permanent ones are fine.
        if (k->isVolatile && !isVolatile) return STATUS_CHILD_MUST_BE_VOLATILE;
        next = AddChild(k, parts[i], isVolatile);
        // A new subkey counts as a change to the parent, so the parent's write time moves too.
        k->lastWrite = Now();
        disp = REG_CREATED_NEW_KEY;
      }
      k = next;
    }
    key = SharedOf(k);
  }
  // The core supplies raw storage of the given size; KeyBody is constructed in it on the next
  // line, and DestroyKey undoes that.
  void* body = km::internal::CreateObject(&kKeyType, sizeof(KeyBody));
  new (body) KeyBody{key, wow32};
  ++g_keyHandles;
  bool kernel = oa->Attributes & OBJ_KERNEL_HANDLE;
  *handle = InsertHandle(body, access, kernel);
  // Drops the creation reference. From here the handle keeps the object alive, and closing it
  // leads to DestroyKey.
  km::internal::DereferenceObject(body);
  if (disposition) *disposition = disp;
  return STATUS_SUCCESS;
}

// The common first step of the Zw routines that take a key handle. The shared pointer is copied
// before the object reference is dropped, so the key stays valid even if another thread closes the
// handle meanwhile.
NTSTATUS KeyOf(HANDLE handle, std::shared_ptr<RegKey>* key) {
  void* body = nullptr;
  NTSTATUS status = LookupHandle(handle, KernelMode, &kKeyType, &body, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *key = static_cast<KeyBody*>(body)->key;
  km::internal::DereferenceObject(body);
  if ((*key)->deleted) return STATUS_KEY_DELETED;
  return STATUS_SUCCESS;
}

// Copies bytes instead of writing through a ULONG pointer, so the caller's buffer may have any
// alignment.
void PutU32(PUCHAR p, ULONG v) { std::memcpy(p, &v, 4); }

// Fills a KEY_VALUE_*_INFORMATION record. When only the fixed header fits, the header
// is filled and the answer is STATUS_BUFFER_OVERFLOW; when not even that fits,
// STATUS_BUFFER_TOO_SMALL with nothing written.
NTSTATUS FillValueInfo(const RegKey::Value& v, KEY_VALUE_INFORMATION_CLASS cls, PVOID buffer, ULONG length,
                       PULONG resultLength) {
  auto* out = static_cast<PUCHAR>(buffer);
  ULONG nameBytes = static_cast<ULONG>(v.name.size() * sizeof(WCHAR));
  ULONG dataBytes = static_cast<ULONG>(v.data.size());
  switch (cls) {
    case KeyValueBasicInformation: {
      // The offset of Name is the true header size; sizeof would also count the one-character
      // array and its padding.
      ULONG fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
      ULONG needed = fixed + nameBytes;
      // The needed length is reported before any size check, so a first call with no buffer can be
      // used to learn the size.
      if (resultLength) *resultLength = needed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      PutU32(out + 0, 0);
      PutU32(out + 4, v.type);
      PutU32(out + 8, nameBytes);
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(out + fixed, v.name.data(), nameBytes);
      return STATUS_SUCCESS;
    }
    case KeyValueFullInformation:
    case KeyValueFullInformationAlign64: {
      ULONG fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
      ULONG align = cls == KeyValueFullInformationAlign64 ? 8 : 4;
      // Rounds up to the alignment. With a 20-byte header and a 6-byte name, 26 becomes 28 for the
      // plain class and 32 for the Align64 one.
      ULONG dataOffset = (fixed + nameBytes + align - 1) & ~(align - 1);
      ULONG needed = dataOffset + dataBytes;
      if (resultLength) *resultLength = needed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      PutU32(out + 0, 0);
      PutU32(out + 4, v.type);
      PutU32(out + 8, dataOffset);
      PutU32(out + 12, dataBytes);
      PutU32(out + 16, nameBytes);
      // By now the header holds the offset and both lengths, so a caller that gets the overflow
      // answer can still read them.
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(out + fixed, v.name.data(), nameBytes);
      if (dataBytes) std::memcpy(out + dataOffset, v.data.data(), dataBytes);
      return STATUS_SUCCESS;
    }
    case KeyValuePartialInformation:
    case KeyValuePartialInformationAlign64: {
      ULONG fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
      // The name is not part of this record: a REG_DWORD needs the 12-byte header plus 4 bytes, 16
      // in all.
      ULONG needed = fixed + dataBytes;
      if (resultLength) *resultLength = needed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      PutU32(out + 0, 0);
      PutU32(out + 4, v.type);
      PutU32(out + 8, dataBytes);
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      if (dataBytes) std::memcpy(out + fixed, v.data.data(), dataBytes);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// Follows the same rules for short buffers as FillValueInfo. The name returned is the key's own
// last component, not its full path.
NTSTATUS FillKeyInfo(const RegKey& k, KEY_INFORMATION_CLASS cls, PVOID buffer, ULONG length, PULONG resultLength) {
  auto* out = static_cast<PUCHAR>(buffer);
  ULONG nameBytes = static_cast<ULONG>(k.name.size() * sizeof(WCHAR));
  switch (cls) {
    case KeyBasicInformation: {
      ULONG fixed = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
      ULONG needed = fixed + nameBytes;
      if (resultLength) *resultLength = needed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      std::memcpy(out, &k.lastWrite, 8);
      PutU32(out + 8, 0);
      PutU32(out + 12, nameBytes);
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(out + fixed, k.name.data(), nameBytes);
      return STATUS_SUCCESS;
    }
    case KeyNodeInformation: {
      ULONG fixed = FIELD_OFFSET(KEY_NODE_INFORMATION, Name);
      ULONG needed = fixed + nameBytes;
      if (resultLength) *resultLength = needed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      std::memcpy(out, &k.lastWrite, 8);
      PutU32(out + 8, 0);
      PutU32(out + 12, 0xFFFFFFFF);
      // The class length is zero, since keys do not keep a class string; ZwCreateKey ignores the
      // one it is given.
      PutU32(out + 16, 0);
      PutU32(out + 20, nameBytes);
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(out + fixed, k.name.data(), nameBytes);
      return STATUS_SUCCESS;
    }
    case KeyFullInformation: {
      // With no class string to append, the header is the whole answer, and a short buffer can
      // only give STATUS_BUFFER_TOO_SMALL.
      ULONG fixed = FIELD_OFFSET(KEY_FULL_INFORMATION, Class);
      if (resultLength) *resultLength = fixed;
      if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
      KEY_FULL_INFORMATION info{};
      info.LastWriteTime.QuadPart = k.lastWrite;
      info.ClassOffset = 0xFFFFFFFF;
      info.SubKeys = static_cast<ULONG>(k.subkeys.size());
      info.Values = static_cast<ULONG>(k.values.size());
      // The maximum lengths are in bytes without a terminator: a longest name of 5 characters
      // reports 10.
      for (auto& s : k.subkeys) info.MaxNameLen = std::max<ULONG>(info.MaxNameLen, s->name.size() * sizeof(WCHAR));
      for (auto& v : k.values) {
        info.MaxValueNameLen = std::max<ULONG>(info.MaxValueNameLen, v.name.size() * sizeof(WCHAR));
        info.MaxValueDataLen = std::max<ULONG>(info.MaxValueDataLen, v.data.size());
      }
      // Copies just the bytes up to Class, the length that was checked, as the whole structure may
      // be larger than the caller's buffer.
      std::memcpy(out, &info, fixed);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// Path walk for the test functions, the loader and the device keys; the caller must hold g_regMu.
// Unlike OpenOrCreate it creates every missing component, makes them permanent and applies no
// 32-bit redirection. It returns null for a path outside \Registry, or for a missing key when
// create is false.
RegKey* WalkOrCreate(std::u16string_view path, bool create) {
  auto parts = SplitPath(path);
  if (parts.empty() || !EqualsNoCase(parts[0], u"REGISTRY")) return nullptr;
  RegKey* k = Root();
  // Starts at 1 because component 0 is REGISTRY, the root itself.
  for (size_t i = 1; i < parts.size(); ++i) {
    RegKey* next = k->Find(parts[i]);
    if (!next) {
      if (!create) return nullptr;
      next = AddChild(k, parts[i], false);
    }
    k = next;
  }
  return k;
}

// Marks the whole subtree, because handles may be open on any key below the one removed.
void MarkDeleted(RegKey* k) {
  k->deleted = true;
  for (auto& s : k->subkeys) MarkDeleted(s.get());
}

}  // namespace

// Ties key objects to DestroyKey. Lookups compare the address of this descriptor, which is how a
// handle of another type is told from a key handle.
const km::internal::ObjectType kKeyType{"Key", DestroyKey};

std::u16string DeviceKeyPathOf(PDEVICE_OBJECT pdo) {
  return u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\" + pdo->DeviceObjectExtension->instancePath +
         u"\\Device Parameters";
}

std::u16string DriverKeyPathOf(PDEVICE_OBJECT pdo) {
  char16_t index[8];
  ULONG n = pdo->DeviceObjectExtension->instanceIndex;
  // Writes the digits from the right with leading zeros: index 12 gives 0012.
  for (int i = 3; i >= 0; --i) {
    index[i] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  }
  index[4] = 0;
  return u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
         u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\" +
         std::u16string(index);
}

// Safe to repeat: components that exist are reused, and their values are kept.
void EnsureDeviceKeys(PDEVICE_OBJECT pdo) {
  std::lock_guard lk(g_regMu);
  WalkOrCreate(DeviceKeyPathOf(pdo), true);
  WalkOrCreate(DriverKeyPathOf(pdo), true);
}

}  // namespace km::io

using namespace km::io;

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG CreateOptions, PULONG Disposition) {
  // The class and title index parameters are dropped; the disposition reports whether the key was
  // new.
  return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, CreateOptions, Disposition, true);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, 0, nullptr, false);
}

// Lookup failures leave the result length at zero. Once the value is found, the length needed is
// reported even if the buffer is too small, which is what QueryValue in query_registry.cpp builds
// on.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
  if (ResultLength) *ResultLength = 0;
  NTSTATUS failure;
  if (ShouldFail("ZwQueryValueKey", &failure)) return failure;
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(g_regMu);
  auto* v = key->FindValue(FromUnicodeString(ValueName));
  if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
  // A null buffer is accepted only with length zero, the sizing call.
  if (KeyValueInformation == nullptr && Length != 0) return STATUS_INVALID_PARAMETER;
  return FillValueInfo(*v, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
  NTSTATUS failure;
  if (ShouldFail("ZwSetValueKey", &failure)) return failure;
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  if (DataSize && Data == nullptr) return STATUS_INVALID_PARAMETER;
  std::u16string name = FromUnicodeString(ValueName);
  // The limit counts characters, not bytes.
  if (name.size() > 16383) return STATUS_INVALID_PARAMETER;
  auto* bytes = static_cast<const UCHAR*>(Data);
  std::lock_guard lk(g_regMu);
  // The caller's data is copied and kept as given: neither its size nor a terminator is checked
  // against the type.
  std::vector<UCHAR> data(bytes, bytes + DataSize);
  // An existing value keeps its position and the spelling of its name; only the type and data
  // change.
  if (auto* v = key->FindValue(name)) {
    v->type = Type;
    v->data = std::move(data);
  } else {
    key->values.push_back({name, Type, std::move(data)});
  }
  key->lastWrite = km::internal::SystemTimeAt(platform::clock::Now());
  return STATUS_SUCCESS;
}

// Erasing moves the later values down by one, so a caller that deletes while enumerating must ask
// for the same index again.
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey");
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string name = FromUnicodeString(ValueName);
  std::lock_guard lk(g_regMu);
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      key->values.erase(it);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateValueKey");
  if (ResultLength) *ResultLength = 0;
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(g_regMu);
  // Indexes are dense from zero, so a caller counts up until this status. An index stays
  // meaningful only while no value is deleted.
  if (Index >= key->values.size()) return STATUS_NO_MORE_ENTRIES;
  return FillValueInfo(key->values[Index], KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey");
  if (ResultLength) *ResultLength = 0;
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(g_regMu);
  if (Index >= key->subkeys.size()) return STATUS_NO_MORE_ENTRIES;
  // Describes the subkey at that index without opening it; the order is that of creation.
  return FillKeyInfo(*key->subkeys[Index], KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                    PULONG ResultLength) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryKey");
  if (ResultLength) *ResultLength = 0;
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(g_regMu);
  return FillKeyInfo(*key, KeyInformationClass, KeyInformation, Length, ResultLength);
}

// Removes a key without subkeys; its values go with it. The local shared pointer keeps the node
// alive while it is erased from the parent's list, and other handles to it get STATUS_KEY_DELETED
// from then on.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey");
  std::shared_ptr<RegKey> key;
  NTSTATUS status = KeyOf(KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(g_regMu);
  if (!key->subkeys.empty()) return STATUS_CANNOT_DELETE;
  // The root has no list to be removed from, so it cannot be deleted.
  if (!key->parent) return STATUS_ACCESS_DENIED;
  key->deleted = true;
  auto& siblings = key->parent->subkeys;
  std::erase_if(siblings, [&](const std::shared_ptr<RegKey>& k) { return k == key; });
  return STATUS_SUCCESS;
}

NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
  std::shared_ptr<RegKey> key;
  // The tree lives in memory, so there is nothing to write; the call only reports whether the
  // handle is a valid, undeleted key.
  return KeyOf(KeyHandle, &key);
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
  if (DeviceRegKey) *DeviceRegKey = nullptr;
  if (DeviceObject == nullptr || DeviceObject->DeviceObjectExtension == nullptr || DeviceRegKey == nullptr)
    platform::Stop("invalid parameter", "IoOpenDeviceRegistryKey needs a device object and a handle pointer");
  NTSTATUS failure;
  if (ShouldFail("IoOpenDeviceRegistryKey", &failure)) return failure;
  RequirePhysical(DeviceObject, "IoOpenDeviceRegistryKey");
  std::u16string path;
  // The device bit is tested first and wins if both are set.
  if (DevInstKeyType & PLUGPLAY_REGKEY_DEVICE)
    path = DeviceKeyPathOf(DeviceObject);
  else if (DevInstKeyType & PLUGPLAY_REGKEY_DRIVER)
    path = DriverKeyPathOf(DeviceObject);
  else
    return STATUS_INVALID_PARAMETER;
  // Creates both keys if they are missing, since the open below does not create. That open also
  // goes through the ZwOpenKey fault check, so a fault armed for it fails this routine too.
  EnsureDeviceKeys(DeviceObject);
  UNICODE_STRING name;
  name.Buffer = path.data();
  name.Length = name.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return OpenOrCreate(DeviceRegKey, DesiredAccess, &oa, 0, nullptr, false);
}

// ---- Test API ----------------------------------------------------------------------

namespace km::io::test {

// Creates the key if needed and replaces a value of the same name. It writes to the tree directly,
// so injected faults do not affect it.
void SetValue(std::u16string_view keyPath, std::u16string_view name, ULONG type, std::vector<UCHAR> data) {
  std::lock_guard lk(g_regMu);
  RegKey* k = WalkOrCreate(keyPath, true);
  if (!k) platform::Stop("bad registry path", "test SetValue with a path outside \\Registry");
  if (auto* v = k->FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
  } else {
    k->values.push_back({std::u16string(name), type, std::move(data)});
  }
}

void SetDword(std::u16string_view keyPath, std::u16string_view name, ULONG value) {
  std::vector<UCHAR> d(4);
  std::memcpy(d.data(), &value, 4);
  SetValue(keyPath, name, REG_DWORD, std::move(d));
}

void SetString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view value) {
  // The extra zeroed character is the terminator, which counts as part of the stored data: "ab" is
  // stored as 6 bytes.
  std::vector<UCHAR> d((value.size() + 1) * 2, 0);
  std::memcpy(d.data(), value.data(), value.size() * 2);
  SetValue(keyPath, name, REG_SZ, std::move(d));
}

// Returns a copy, usable after the lock is released. A missing key and a missing value both give
// an empty result.
std::optional<RegistryValue> GetValue(std::u16string_view keyPath, std::u16string_view name) {
  std::lock_guard lk(g_regMu);
  RegKey* k = WalkOrCreate(keyPath, false);
  if (!k) return std::nullopt;
  auto* v = k->FindValue(name);
  if (!v) return std::nullopt;
  return RegistryValue{v->type, v->data};
}

std::vector<std::u16string> ValueNames(std::u16string_view keyPath) {
  std::lock_guard lk(g_regMu);
  std::vector<std::u16string> out;
  if (RegKey* k = WalkOrCreate(keyPath, false))
    for (auto& v : k->values) out.push_back(v.name);
  return out;
}

std::vector<std::u16string> SubkeyNames(std::u16string_view keyPath) {
  std::lock_guard lk(g_regMu);
  std::vector<std::u16string> out;
  if (RegKey* k = WalkOrCreate(keyPath, false))
    for (auto& s : k->subkeys) out.push_back(s->name);
  return out;
}

bool KeyExists(std::u16string_view keyPath) {
  std::lock_guard lk(g_regMu);
  return WalkOrCreate(keyPath, false) != nullptr;
}

void CreateKey(std::u16string_view keyPath) {
  std::lock_guard lk(g_regMu);
  WalkOrCreate(keyPath, true);
}

// Unlike ZwDeleteKey this removes a key together with everything below it. A missing key or the
// root is ignored.
void DeleteKeyTree(std::u16string_view keyPath) {
  std::lock_guard lk(g_regMu);
  RegKey* k = WalkOrCreate(keyPath, false);
  if (!k || !k->parent) return;
  // Marking comes before the erase, since the erase may free the nodes if no handle holds them.
  MarkDeleted(k);
  auto& siblings = k->parent->subkeys;
  std::erase_if(siblings, [&](const std::shared_ptr<RegKey>& s) { return s.get() == k; });
}

void ResetRegistry() {
  std::lock_guard lk(g_regMu);
  // Handles opened before the reset keep their old nodes, and the marks make those handles fail
  // instead of quietly changing a tree that is no longer in use.
  if (g_root) MarkDeleted(g_root.get());
  BuildDefaultTree();
}

namespace {
// Writes lower-case digits only, which is the form LoadRegistry accepts.
std::string Hex(const UCHAR* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
// Expects digits already checked by isHex, as it does no checking itself.
std::vector<UCHAR> Unhex(const std::string& s) {
  std::vector<UCHAR> out;
  auto val = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<UCHAR>(val(s[i]) * 16 + val(s[i + 1])));
  return out;
}
// Names are saved as the hex of their bytes in memory, so spaces or line breaks in a name cannot
// upset the line format. On a little-endian machine "A" becomes 4100.
std::string HexName(const std::u16string& s) { return Hex(reinterpret_cast<const UCHAR*>(s.data()), s.size() * 2); }
std::u16string UnhexName(const std::string& s) {
  auto b = Unhex(s);
  std::u16string out(b.size() / 2, 0);
  if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}
// A saved tree past this size is refused unread.
constexpr std::uintmax_t kMaxRegistryFileBytes = 16u << 20;

// Writes a K line with the full path, then a V line for each value, then the subkeys. A V line
// belongs to the K line before it, so values must come before the recursion.
void SaveKey(std::ostream& os, RegKey* k, const std::u16string& path) {
  // Skips a volatile key with everything below it, as volatile keys are not meant to outlive a
  // run.
  if (k->isVolatile) return;
  os << "K " << HexName(path) << "\n";
  for (auto& v : k->values) os << "V " << HexName(v.name) << " " << v.type << " " << Hex(v.data.data(), v.data.size()) << "\n";
  for (auto& s : k->subkeys) SaveKey(os, s.get(), path + u"\\" + s->name);
}
}  // namespace

bool SaveRegistry(const std::filesystem::path& file) {
  std::ostringstream text;
  {
    // The lock covers only the building of the text; the file is written after it is released, so
    // slow disk access does not hold up registry calls.
    std::lock_guard lk(g_regMu);
    text << "VARENREG 1\n";
    SaveKey(text, Root(), u"\\REGISTRY");
  }
  // A full disk or a failed write leaves the last saved tree.
  return !platform::ReplaceFileWhole(file, text.str());
}

bool LoadRegistry(const std::filesystem::path& file) {
  std::error_code sized;
  // The error-code form does not throw, so a missing file is just a false result.
  const std::uintmax_t size = std::filesystem::file_size(file, sized);
  if (sized || size > kMaxRegistryFileBytes) return false;
  std::ifstream is(file, std::ios::binary);
  if (!is) return false;
  std::string line;
  if (!std::getline(is, line) || line != "VARENREG 1") return false;
  // The whole file is read and checked before the registry is touched: a malformed
  // or truncated file leaves the registry as it was.
  struct Entry {
    bool key;
    std::u16string name;
    ULONG type = 0;
    std::vector<UCHAR> data;
  };
  // Checks for whole bytes in lower-case hex. The empty string passes, which empty names and empty
  // data need.
  auto isHex = [](const std::string& text) {
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  std::vector<Entry> entries;
  bool haveKey = false;
  while (std::getline(is, line)) {
    // Fields are separated by single spaces; a value's name or data may be empty
    // (the key's default value, a value of length 0).
    std::vector<std::string> fields;
    // Keeps empty fields: a V line with no name, type 1 and no data splits into "V", "", "1" and
    // "", still four fields.
    for (std::size_t at = 0;;) {
      const std::size_t space = line.find(' ', at);
      fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    // A UTF-16 character is four hex digits, so a name's length must be a multiple of 4.
    if (fields[0] == "K" && fields.size() == 2 && !fields[1].empty() && isHex(fields[1]) && fields[1].size() % 4 == 0) {
      std::u16string path = UnhexName(fields[1]);
      auto parts = SplitPath(path);
      if (parts.empty() || !EqualsNoCase(parts[0], u"REGISTRY")) return false;
      entries.push_back({true, std::move(path), 0, {}});
      // A value needs a key line before it. The type is limited to ten digits before it is
      // converted, so the conversion cannot overflow, and the comparison then keeps it within 32
      // bits. Data only has to be whole bytes.
      haveKey = true;
    } else if (fields[0] == "V" && haveKey && fields.size() == 4 && isHex(fields[1]) && fields[1].size() % 4 == 0 &&
               !fields[2].empty() && fields[2].size() <= 10 &&
               std::all_of(fields[2].begin(), fields[2].end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::stoull(fields[2]) <= 0xFFFFFFFFull && isHex(fields[3])) {
      entries.push_back({false, UnhexName(fields[1]), static_cast<ULONG>(std::stoull(fields[2])), Unhex(fields[3])});
    } else {
      return false;
    }
  }
  // The loop ends on a read error as well as at the end of the file; only the latter may go on to
  // replace the registry.
  if (is.bad()) return false;
  // Held from the reset to the last entry, so other threads see either the old tree or the
  // complete new one.
  std::lock_guard lk(g_regMu);
  ResetRegistry();
  RegKey* current = nullptr;
  for (auto& e : entries) {
    if (e.key) {
      // Missing parents are created too, and the default keys from the reset are reused when the
      // file names them.
      current = WalkOrCreate(e.name, true);
    } else if (!current) {
      continue;
    } else if (auto* v = current->FindValue(e.name)) {
      v->type = e.type;  // a name given twice: the later line holds, as a second write would
      v->data = std::move(e.data);
    } else {
      current->values.push_back({std::move(e.name), e.type, std::move(e.data)});
    }
  }
  return true;
}

// Counts key objects that have not been destroyed yet, so a key still referenced after its handle
// was closed is included. Tests can use it to find handles left open.
std::size_t OpenKeyHandles() { return static_cast<std::size_t>(g_keyHandles.load()); }

std::u16string DeviceKeyPath(PDEVICE_OBJECT pdo) { return DeviceKeyPathOf(pdo); }
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo) { return DriverKeyPathOf(pdo); }

}  // namespace km::io::test
