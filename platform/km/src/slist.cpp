// S-lists. The header keeps the Windows x64 layout (depth, sequence, first entry);
// pushes and pops are made atomic with a small set of striped locks.
#include <array>

#include "km/internal/core.h"
#include "platform/stop.h"

namespace {

// Guards each list header with one of 64 mutexes picked from its address, so the operations on one
// list run one at a time while most unrelated lists don't meet. The first entry's address is kept
// shifted right by four bits, which First and SetFirst undo and apply. The Ex variants forward to
// the plain ones and ignore the spin lock they are given.
std::mutex& LockFor(const void* head) {
  static auto* locks = new std::array<std::mutex, 64>;
  // The low four bits of an aligned header are zero and would waste stripes. Headers 0x400 bytes
  // apart share a mutex, which costs waiting but not correctness.
  return (*locks)[(reinterpret_cast<ULONG_PTR>(head) >> 4) % locks->size()];
}

PSLIST_ENTRY First(PSLIST_HEADER h) { return reinterpret_cast<PSLIST_ENTRY>(h->HeaderX64.NextEntry << 4); }

void SetFirst(PSLIST_HEADER h, PSLIST_ENTRY e) {
  // 0x1230 is stored as 0x123. An unaligned address would lose its low bits here, hence
  // CheckAligned.
  h->HeaderX64.NextEntry = reinterpret_cast<ULONG_PTR>(e) >> 4;
  h->HeaderX64.Sequence = h->HeaderX64.Sequence + 1;
}

void CheckAligned(const void* p, const char* what) {
  if ((reinterpret_cast<ULONG_PTR>(p) & 15) != 0) {
    platform::Stop("misaligned S-list", std::string(what) + ": S-list headers and entries are 16-byte aligned");
  }
}

}  // namespace

extern "C" {

// Takes no lock, so no other thread may be using the header yet.
void InitializeSListHead(PSLIST_HEADER SListHead) {
  CheckAligned(SListHead, "InitializeSListHead");
  SListHead->Alignment = 0;
  SListHead->Region = 0;
}

PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry) {
  CheckAligned(ListEntry, "InterlockedPushEntrySList");
  std::lock_guard g(LockFor(ListHead));
  PSLIST_ENTRY old = First(ListHead);
  ListEntry->Next = old;
  SetFirst(ListHead, ListEntry);
  ListHead->HeaderX64.Depth = ListHead->HeaderX64.Depth + 1;
  return old;
}

PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER ListHead) {
  std::lock_guard g(LockFor(ListHead));
  PSLIST_ENTRY first = First(ListHead);
  if (first == nullptr) return nullptr;
  // Reads the entry's own link, so an entry's memory must stay valid while it is on the list.
  SetFirst(ListHead, first->Next);
  ListHead->HeaderX64.Depth = ListHead->HeaderX64.Depth - 1;
  return first;
}

PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER ListHead) {
  std::lock_guard g(LockFor(ListHead));
  PSLIST_ENTRY first = First(ListHead);
  SetFirst(ListHead, nullptr);
  ListHead->HeaderX64.Depth = 0;
  // The entries remain chained through Next, and the caller now owns the whole chain.
  return first;
}

PSLIST_ENTRY ExInterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry, PKSPIN_LOCK) {
  return InterlockedPushEntrySList(ListHead, ListEntry);
}

PSLIST_ENTRY ExInterlockedPopEntrySList(PSLIST_HEADER ListHead, PKSPIN_LOCK) {
  return InterlockedPopEntrySList(ListHead);
}

PSLIST_ENTRY ExInterlockedFlushSList(PSLIST_HEADER ListHead) { return InterlockedFlushSList(ListHead); }

USHORT ExQueryDepthSList(PSLIST_HEADER SListHead) {
  std::lock_guard g(LockFor(SListHead));
  return static_cast<USHORT>(SListHead->HeaderX64.Depth);
}

PSLIST_ENTRY FirstEntrySList(PSLIST_HEADER SListHead) {
  std::lock_guard g(LockFor(SListHead));
  return First(SListHead);
}

}  // extern "C"
