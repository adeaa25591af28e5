// The object manager's face: object types, processes with their handle tables,
// ObReferenceObjectByHandle and friends, ZwClose; plus small text helpers and the
// fault table the rest of the I/O half consults.
#include "io_internal.h"

#include <km/io_test.h>

#include <platform/stop.h>

#include <cstdio>

namespace km::io {

// ---- Text ---------------------------------------------------------------------

std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  // A null string or buffer reads as empty text, and callers rely on that: ZwQueryValueKey with no
  // name ends up looking for the value whose name is empty.
  if (s == nullptr || s->Buffer == nullptr) return {};
  // Length counts bytes and need not cover a terminator, so 6 bytes give 3 characters.
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Folds ASCII and the Latin-1 letters 0xE0 to 0xFE by subtracting 0x20, so 0xE9 becomes 0xC9. 0xF7
// is the division sign, not a letter, and is left out; characters above that range come back
// unchanged.
static char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = UpperChar(c);
  return out;
}

// Registry key and value names are matched through this. The folding is one character to one
// character, so a difference in length settles the answer at once.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of i keeps the low half from being encoded a second time.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three-byte form, with 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    // The cast to unsigned matters where char is signed: a lead byte such as 0xE2 would turn
    // negative and fail the range test below.
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else {
      c = b & 0x07;
      extra = 3;
    }
    ++i;
    // Takes six bits from each following byte and stops at the end of the input, so a sequence cut
    // short does not read past the view.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (c >= 0x10000) {
      // Splits a code point above the 16-bit range into a surrogate pair: 0x1F600 less 0x10000 is
      // 0xF600, whose upper bits give D83D and whose low ten bits give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string GuidText(const GUID& g) {
  char buf[64];
  // The text is 38 characters with its braces, well inside the buffer, and pure ASCII, so the
  // widening below is one to one.
  std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return FromUtf8(buf);
}

// ---- Fault injection ------------------------------------------------------------

namespace {
// One armed failure, matched by routine name. The skip count runs down first, then the count of
// failing calls.
struct Fault {
  std::string routine;
  NTSTATUS status;
  int skip;
  int count;  // < 0: every call from then on
};
std::mutex g_faultMu;
std::vector<Fault> g_faults;
}  // namespace

// The first entry with the routine's name decides, and later entries for the same routine wait
// until that one is used up. With skip 2 and count 1, two calls pass, the third fails and the
// entry is gone. Status is written only when the answer is true.
bool ShouldFail(std::string_view routine, NTSTATUS* status) {
  std::lock_guard lk(g_faultMu);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (it->routine != routine) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    if (status) *status = it->status;
    // Erasing invalidates the iterator, so the status is copied out beforehand and the function
    // returns right after. A negative count is not run down and stays until ClearFaults.
    if (it->count > 0 && --it->count == 0) g_faults.erase(it);
    return true;
  }
  return false;
}

// ---- Object types -----------------------------------------------------------------

const km::internal::ObjectType kEventType{"Event", nullptr};
const km::internal::ObjectType kProcessType{"Process", nullptr};

}  // namespace km::io

// Gives the object type that drivers see a body: a thin wrapper around the core's type descriptor,
// unwrapped by ImplOf. The wrappers below only take addresses of the descriptors, so it does not
// matter which source file is initialised first.
struct _OBJECT_TYPE {
  const km::internal::ObjectType* impl;
};

namespace {
_OBJECT_TYPE g_eventType{&km::io::kEventType};
_OBJECT_TYPE g_threadType{&km::internal::kThreadType};
_OBJECT_TYPE g_processType{&km::io::kProcessType};
_OBJECT_TYPE g_fileType{&km::io::kFileType};
_OBJECT_TYPE g_deviceType{&km::io::kDeviceType};
_OBJECT_TYPE g_driverType{&km::io::kDriverType};
_OBJECT_TYPE g_keyType{&km::io::kKeyType};
POBJECT_TYPE g_eventTypeP = &g_eventType;
POBJECT_TYPE g_threadTypeP = &g_threadType;
POBJECT_TYPE g_processTypeP = &g_processType;
POBJECT_TYPE g_fileTypeP = &g_fileType;
POBJECT_TYPE g_deviceTypeP = &g_deviceType;
POBJECT_TYPE g_driverTypeP = &g_driverType;
POBJECT_TYPE g_keyTypeP = &g_keyType;
}  // namespace

// Exported as pointers to pointers because driver code writes *IoFileObjectType to name a type.
POBJECT_TYPE* ExEventObjectType = &g_eventTypeP;
POBJECT_TYPE* PsThreadType = &g_threadTypeP;
POBJECT_TYPE* PsProcessType = &g_processTypeP;
POBJECT_TYPE* IoFileObjectType = &g_fileTypeP;
POBJECT_TYPE* IoDeviceObjectType = &g_deviceTypeP;
POBJECT_TYPE* IoDriverObjectType = &g_driverTypeP;
POBJECT_TYPE* CmKeyObjectType = &g_keyTypeP;

namespace km::io {

// A null type stays null, which LookupHandle takes to mean that no type check is wanted.
const km::internal::ObjectType* ImplOf(POBJECT_TYPE type) { return type ? type->impl : nullptr; }

// ---- Processes ------------------------------------------------------------------

namespace {
_EPROCESS* MakeSystemProcess() {
  auto* p = new _EPROCESS;  // lives as long as the process
  p->name = "System";
  // This flag, not the id, routes handles: a system process uses the core's handle table instead
  // of its own.
  p->system = true;
  p->id = 4;
  return p;
}
// Kept per thread, so two threads can act for different processes at once. Null stands for the
// system process.
thread_local PEPROCESS t_current = nullptr;
}  // namespace

PEPROCESS SystemProcess() {
  // A function-local static is built on first use, so callers during static initialisation, such
  // as PsInitialSystemProcess below, get a finished process.
  static PEPROCESS system = MakeSystemProcess();
  return system;
}

PEPROCESS CurrentProcess() { return t_current ? t_current : SystemProcess(); }
void SetCurrentProcess(PEPROCESS process) { t_current = process; }

// ---- Handles ----------------------------------------------------------------------

// User handles are small multiples of four, as Windows hands them out; kernel handles
// come from the core's table.
static bool IsUserHandleValue(HANDLE h) {
  auto v = reinterpret_cast<ULONG_PTR>(h);
  // 0x1C qualifies; 0x1E fails the multiple-of-four test, and -1 cast to a handle is far above the
  // limit.
  return v != 0 && v < 0x01000000 && (v & 3) == 0;
}

// The table entry owns the reference taken here, and CloseHandleIn gives it back. The caller keeps
// its own reference and must still release it. Values only move forward here, so a closed handle's
// value is not given to a later object.
HANDLE InsertUserHandle(PEPROCESS process, void* body, ACCESS_MASK access) {
  km::internal::ReferenceObject(body);
  std::lock_guard lk(process->mu);
  ULONG_PTR value = process->nextHandle;
  process->nextHandle += 4;
  process->handles[value] = HandleEntry{body, access};
  return reinterpret_cast<HANDLE>(value);
}

// Chooses the table: the core's for kernel handles and system processes, otherwise the current
// process's own. LookupHandle and ZwClose make the matching choice from the handle's value.
HANDLE InsertHandle(void* body, ACCESS_MASK access, bool kernelHandle) {
  PEPROCESS process = CurrentProcess();
  if (kernelHandle || process->system) return km::internal::CreateHandle(body, access);
  return InsertUserHandle(process, body, access);
}

// On success the body carries a new reference that the caller must drop. A null type accepts any
// object, and granted may be null.
NTSTATUS LookupHandle(HANDLE handle, KPROCESSOR_MODE mode, const km::internal::ObjectType* type, void** body,
                      ACCESS_MASK* granted) {
  PEPROCESS process = CurrentProcess();
  if (!process->system && IsUserHandleValue(handle)) {
    std::lock_guard lk(process->mu);
    auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == process->handles.end()) return STATUS_INVALID_HANDLE;
    if (type != nullptr && km::internal::HeaderOf(it->second.body)->type != type) return STATUS_OBJECT_TYPE_MISMATCH;
    // The reference is taken while the table is locked; otherwise a close on another thread could
    // drop the last one between the find and this line.
    km::internal::ReferenceObject(it->second.body);
    *body = it->second.body;
    if (granted) *granted = it->second.access;
    return STATUS_SUCCESS;
  }
  if (mode == UserMode) return STATUS_INVALID_HANDLE;  // a kernel handle is out of a process's reach
  NTSTATUS status = km::internal::ReferenceByHandle(handle, type, body);
  // Handles from the core's table are reported with full access, so access tests on the result
  // pass.
  if (NT_SUCCESS(status) && granted) *granted = GENERIC_ALL;
  return status;
}

// The entry is removed under the lock, and its reference then belongs to this function. The rest
// runs unlocked, so the close notification and the object's destruction may use the handle table
// themselves.
NTSTATUS CloseHandleIn(PEPROCESS process, HANDLE handle) {
  void* body = nullptr;
  {
    std::lock_guard lk(process->mu);
    auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == process->handles.end()) return STATUS_INVALID_HANDLE;
    body = it->second.body;
    process->handles.erase(it);
  }
  auto* header = km::internal::HeaderOf(body);
  if (header->type == &kFileType) {
    // Must come before the dereference, which may destroy the body.
    OnFileHandleClosed(body);
  }
  km::internal::DereferenceObject(body);
  return STATUS_SUCCESS;
}

}  // namespace km::io

using namespace km::io;

PEPROCESS PsInitialSystemProcess = km::io::SystemProcess();

PEPROCESS PsGetCurrentProcess() { return CurrentProcess(); }
HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(CurrentProcess()->id); }
BOOLEAN PsIsSystemProcess(PEPROCESS process) { return process && process->system ? TRUE : FALSE; }

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "ObReferenceObjectByHandle");
  if (Object == nullptr) platform::Stop("invalid parameter", "ObReferenceObjectByHandle without an Object pointer");
  *Object = nullptr;
  void* body = nullptr;
  ACCESS_MASK granted = 0;
  NTSTATUS status = LookupHandle(Handle, AccessMode, ImplOf(ObjectType), &body, &granted);
  if (!NT_SUCCESS(status)) return status;
  // Access is enforced for user mode only. The handle must hold every requested bit or
  // GENERIC_ALL: asking for 3 with 1 granted is refused, and the reference from LookupHandle is
  // given back first.
  if (AccessMode == UserMode && (granted & DesiredAccess) != DesiredAccess && (granted & GENERIC_ALL) == 0) {
    km::internal::DereferenceObject(body);
    return STATUS_ACCESS_DENIED;
  }
  if (HandleInformation) {
    HandleInformation->HandleAttributes = 0;
    HandleInformation->GrantedAccess = granted;
  }
  *Object = body;
  return STATUS_SUCCESS;
}

// Access mask and mode are ignored, since a pointer carries no granted access. Only the type is
// checked, and no reference is taken on a mismatch.
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE) {
  if (!km::internal::IsObject(Object)) platform::Stop("bad object reference", "ObReferenceObjectByPointer on a non-object");
  if (ObjectType && km::internal::HeaderOf(Object)->type != ImplOf(ObjectType)) return STATUS_OBJECT_TYPE_MISMATCH;
  km::internal::ReferenceObject(Object);
  return STATUS_SUCCESS;
}

LONG_PTR ObfReferenceObject(PVOID Object) {
  if (!km::internal::IsObject(Object))
    platform::Stop("bad object reference", "ObReferenceObject on memory that is not a live object");
  km::internal::ReferenceObject(Object);
  return km::internal::HeaderOf(Object)->pointerCount.load();
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
  if (!km::internal::IsObject(Object))
    platform::Stop("bad object dereference", "ObDereferenceObject on memory that is not a live object");
  // The count is read before the release, because the object may no longer exist afterwards.
  LONG_PTR left = km::internal::HeaderOf(Object)->pointerCount.load() - 1;
  km::internal::DereferenceObject(Object);
  return left;
}

VOID ObMakeTemporaryObject(PVOID Object) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ObMakeTemporaryObject");
  if (!km::internal::IsObject(Object))
    platform::Stop("bad object reference", "ObMakeTemporaryObject on memory that is not a live object");
  km::internal::MakeTemporary(Object);
}

NTSTATUS ZwClose(HANDLE Handle) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  PEPROCESS process = CurrentProcess();
  if (!process->system && IsUserHandleValue(Handle)) return CloseHandleIn(process, Handle);
  void* body = nullptr;
  // Closing the last handle of a file object sends its cleanup request.
  if (NT_SUCCESS(km::internal::ReferenceByHandle(Handle, &kFileType, &body))) {
    // The lookup above tests the type and also holds the object, so the body outlives the handle
    // and can still be passed to OnFileHandleClosed.
    NTSTATUS status = km::internal::CloseHandle(Handle);
    if (NT_SUCCESS(status)) {
      OnFileHandleClosed(body);
    }
    km::internal::DereferenceObject(body);
    return status;
  }
  // Other object types land here, and so do invalid handles, for which the core supplies the
  // status.
  return km::internal::CloseHandle(Handle);
}

// ---- Test API -----------------------------------------------------------------------

namespace km::io::test {

// Entries are appended, so failures armed for one routine are used in the order they were added.
void FailCall(std::string routine, NTSTATUS status, int skip, int count) {
  std::lock_guard lk(g_faultMu);
  g_faults.push_back(Fault{std::move(routine), status, skip, count});
}

void ClearFaults() {
  std::lock_guard lk(g_faultMu);
  g_faults.clear();
}

}  // namespace km::io::test
