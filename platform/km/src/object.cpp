// Reference-counted kernel objects and the kernel handle table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "km/internal/core.h"
#include "platform/stop.h"

namespace km::internal {
namespace {

// Rounded up to a multiple of 16 so that the body behind the header keeps the allocation's 16-byte
// alignment: a 40-byte header would take 48 bytes.
constexpr size_t kHeaderSpace = (sizeof(ObjectHeader) + 15) & ~size_t{15};

// One mutex guards the live set, the handle table and the handle counter. It is not recursive, so
// functions that lock it must not be called while it is held.
struct Objects {
  std::mutex mu;
  // Holds body pointers, not header addresses.
  std::unordered_set<void*> live;
  struct Entry {
    void* body;
    ACCESS_MASK access;
  };
  // Each entry owns one pointer reference, taken in CreateHandle and given back in CloseHandle.
  std::map<ULONG_PTR, Entry> handles;
  ULONG_PTR nextHandle = 0;
};

Objects& O() {
  static auto* o = new Objects;
  return *o;
}

// Kernel handles have the top bit set, as on Windows.
constexpr ULONG_PTR kKernelHandleBase = 0xFFFFFFFF80000000ULL;

// The body leaves the live set first, so RequireLive refuses it from then on. The lock is dropped
// before the type's destroy callback, which may itself release other objects and need the mutex.
// The header was built with placement new, so its destructor is called by hand before the memory
// is freed.
void Destroy(void* body) {
  ObjectHeader* h = HeaderOf(body);
  {
    std::lock_guard g(O().mu);
    O().live.erase(body);
  }
  if (h->type && h->type->destroy) h->type->destroy(body);
  h->~ObjectHeader();
  std::free(h);
}

}  // namespace

// Pure address arithmetic with no check: the argument must be a body that CreateObject returned.
ObjectHeader* HeaderOf(void* body) {
  return reinterpret_cast<ObjectHeader*>(static_cast<char*>(body) - kHeaderSpace);
}

bool IsObject(void* body) {
  std::lock_guard g(O().mu);
  return O().live.count(body) != 0;
}

// Header and body share one allocation, with the body size rounded up to 16 (20 becomes 32). The
// body starts zeroed and enters the live set last, once the header is filled in. Returns null when
// memory runs out.
void* CreateObject(const ObjectType* type, size_t bodySize) {
  void* mem = std::aligned_alloc(16, kHeaderSpace + ((bodySize + 15) & ~size_t{15}));
  if (mem == nullptr) return nullptr;
  auto* h = new (mem) ObjectHeader;
  h->type = type;
  // Remembered so that CheckNamedObjectsAtUnload can match the object to its creator.
  h->driver = Current().driver;
  void* body = static_cast<char*>(mem) + kHeaderSpace;
  std::memset(body, 0, bodySize);
  std::lock_guard g(O().mu);
  O().live.insert(body);
  return body;
}

static void RequireLive(void* body, const char* what) {
  if (body == nullptr || !IsObject(body)) {
    platform::Stop("not a kernel object", std::string(what) + " on a pointer that is not a live object");
  }
}

void ReferenceObject(void* body) {
  RequireLive(body, "ObReferenceObject");
  HeaderOf(body)->pointerCount.fetch_add(1);
}

void DereferenceObject(void* body) {
  RequireLive(body, "ObDereferenceObject");
  ObjectHeader* h = HeaderOf(body);
  // fetch_sub returns the old count, hence the extra minus one: an old count of 1 leaves 0 and
  // destroys the object, while 0 gives -1 and stops. A permanent object may rest at 0 and stay
  // alive.
  LONG_PTR left = h->pointerCount.fetch_sub(1) - 1;
  if (left < 0) platform::Stop("object reference count below zero", std::string(h->type->name) + " object");
  if (left == 0 && !h->permanent) Destroy(body);
}

void MakeTemporary(void* body) {
  RequireLive(body, "ObMakeTemporaryObject");
  ObjectHeader* h = HeaderOf(body);
  h->permanent = false;
  // A permanent object already at zero has no later dereference to destroy it, so that happens
  // here.
  if (h->pointerCount.load() == 0) Destroy(body);
}

HANDLE CreateHandle(void* body, ACCESS_MASK access) {
  // Done before the lock is taken, because the liveness check locks the same mutex.
  ReferenceObject(body);
  HeaderOf(body)->handleCount.fetch_add(1);
  std::lock_guard g(O().mu);
  // Advanced before use, so the first handle is the base plus 4 and the next the base plus 8.
  // Values are not reused after a close.
  O().nextHandle += 4;
  ULONG_PTR value = kKernelHandleBase + O().nextHandle;
  O().handles.emplace(value, Objects::Entry{body, access});
  return reinterpret_cast<HANDLE>(value);
}

// On success the caller owns a pointer reference and must release it with DereferenceObject. A
// null type accepts any object; on failure *body is left untouched.
NTSTATUS ReferenceByHandle(HANDLE handle, const ObjectType* type, void** body) {
  std::lock_guard g(O().mu);
  auto it = O().handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == O().handles.end()) return STATUS_INVALID_HANDLE;
  ObjectHeader* h = HeaderOf(it->second.body);
  if (type != nullptr && h->type != type) return STATUS_OBJECT_TYPE_MISMATCH;
  // Taken under the lock so that a concurrent CloseHandle cannot drop the handle's reference
  // between lookup and increment.
  h->pointerCount.fetch_add(1);
  *body = it->second.body;
  return STATUS_SUCCESS;
}

NTSTATUS CloseHandle(HANDLE handle) {
  void* body;
  {
    std::lock_guard g(O().mu);
    auto it = O().handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == O().handles.end()) return STATUS_INVALID_HANDLE;
    body = it->second.body;
    // Erasing under the lock lets only one of two concurrent closers succeed; the other gets
    // STATUS_INVALID_HANDLE.
    O().handles.erase(it);
  }
  // Must precede the dereference, which may free the header.
  HeaderOf(body)->handleCount.fetch_sub(1);
  DereferenceObject(body);
  return STATUS_SUCCESS;
}

void CheckNamedObjectsAtUnload(const void* driver, std::string_view driverName) {
  // Objects with no recorded driver hold null here and would otherwise all match.
  if (driver == nullptr) return;
  std::vector<std::string> left;
  {
    std::lock_guard g(O().mu);
    for (void* body : O().live) {
      ObjectHeader* h = HeaderOf(body);
      if (h->driver != driver || h->name.empty()) continue;
      std::string name;
      for (char16_t c : h->name) name += c < 0x80 ? char(c) : '?';
      left.push_back(name + (h->permanent ? " (permanent, " : " (") + std::to_string(h->pointerCount.load()) +
                     " references)");
      // Cleared so that a later check does not report the object again.
      h->driver = nullptr;
    }
  }
  if (left.empty()) return;
  // The live set has no stable order, so sorting keeps the report repeatable.
  std::sort(left.begin(), left.end());
  std::string detail = std::string(driverName) + " unloaded with " + std::to_string(left.size()) +
                       " named object(s) it created still in the namespace:\n";
  for (const auto& name : left) detail += "  " + name + "\n";
  platform::Stop("driver unloaded with named objects", detail);
}

size_t OpenHandles() {
  std::lock_guard g(O().mu);
  return O().handles.size();
}

}  // namespace km::internal
