// Non-paged lookaside lists, backed by the pool (so their blocks show in the ledger
// under the list's tag). The list keeps up to its depth of freed entries for reuse
// and frees the rest to pool.
#include <set>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

constexpr USHORT kDepth = 4;  // the depth the system starts every list at

// The set holds the address of each list between its initialisation and its deletion. The mutex
// guards the set, not the fields inside the lists.
struct Lists {
  std::mutex mu;
  std::set<PNPAGED_LOOKASIDE_LIST> live;
  std::once_flag registered;
};

// Allocated once and not destroyed, so a pool free that runs during process exit still finds a
// valid mutex and set.
Lists& L() {
  static auto* l = new Lists;
  return *l;
}

// The pool calls this with the bounds of a block about to be freed. The end is exclusive: for a
// block of 0x100 bytes at 0x1000, a list at 0x10F0 counts as inside and one at 0x1100 does not.
void CheckFreedList(const void* begin, const void* end) {
  bool live = false;
  {
    std::lock_guard g(L().mu);
    for (auto* list : L().live) {
      const void* p = list;
      if (p >= begin && p < end) live = true;
    }
  }
  if (live) {
    platform::Stop("pool freed with a live lookaside list",
                   "the block being freed holds a lookaside list that was not deleted");
  }
}

void RequireLive(PNPAGED_LOOKASIDE_LIST list, const char* what) {
  std::lock_guard g(L().mu);
  if (L().live.count(list) == 0) {
    platform::Stop("lookaside list not initialised", std::string(what) + " on a list that is not initialised");
  }
}

}  // namespace

extern "C" {

// The unnamed last parameter is ignored; each list starts at kDepth. The list must be deleted
// before the memory holding it goes back to pool, or CheckFreedList stops the free.
void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExInitializeNPagedLookasideList");
  // Registered once however many lists are made; a second registration would repeat the scan on
  // each pool free.
  std::call_once(L().registered, [] { km::internal::AddFreeCheck(CheckFreedList); });
  {
    std::lock_guard g(L().mu);
    if (L().live.count(Lookaside) != 0) {
      platform::Stop("lookaside list initialised twice", "ExInitializeNPagedLookasideList on a live list");
    }
    L().live.insert(Lookaside);
  }
  InitializeSListHead(&Lookaside->L.ListHead);
  Lookaside->L.Depth = kDepth;
  Lookaside->L.MaximumDepth = 256;
  Lookaside->L.TotalAllocates = Lookaside->L.AllocateMisses = 0;
  Lookaside->L.TotalFrees = Lookaside->L.FreeMisses = 0;
  Lookaside->L.Type = static_cast<POOL_TYPE>(NonPagedPool | (Flags & POOL_NX_ALLOCATION));
  Lookaside->L.Tag = Tag;
  // A cached entry stores its list link in its own first bytes, so it can be no smaller than an
  // SLIST_ENTRY. With a 16-byte link, a Size of 8 becomes 16 and 40 stays 40.
  Lookaside->L.Size = static_cast<ULONG>(Size < sizeof(SLIST_ENTRY) ? sizeof(SLIST_ENTRY) : Size);
  // A null callback selects the pool's own function. Callers that supply an allocator should
  // supply the matching free, because cached and surplus entries alike end in L.Free.
  Lookaside->L.Allocate = Allocate ? Allocate : ExAllocatePoolWithTag;
  Lookaside->L.Free = Free ? Free : ExFreePool;
  InitializeListHead(&Lookaside->L.ListEntry);
  KeInitializeSpinLock(&Lookaside->Lock);
}

// Cached entries go back through L.Free first, then the address leaves the live set. From then on,
// RequireLive stops any use of the list until it is initialised again.
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExDeleteNPagedLookasideList");
  RequireLive(Lookaside, "ExDeleteNPagedLookasideList");
  while (PSLIST_ENTRY e = InterlockedPopEntrySList(&Lookaside->L.ListHead)) Lookaside->L.Free(e);
  std::lock_guard g(L().mu);
  L().live.erase(Lookaside);
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocateFromNPagedLookasideList");
  RequireLive(Lookaside, "ExAllocateFromNPagedLookasideList");
  Lookaside->L.TotalAllocates += 1;
  if (PSLIST_ENTRY e = InterlockedPopEntrySList(&Lookaside->L.ListHead)) return e;
  // Counts the calls that found no cached entry, so TotalAllocates minus AllocateMisses is the
  // number served from the list. A null from Allocate reaches the caller with the miss already
  // counted.
  Lookaside->L.AllocateMisses += 1;
  return Lookaside->L.Allocate(Lookaside->L.Type, Lookaside->L.Size, Lookaside->L.Tag);
}

void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreeToNPagedLookasideList");
  RequireLive(Lookaside, "ExFreeToNPagedLookasideList");
  Lookaside->L.TotalFrees += 1;
  // With a depth of 4 and an empty list, four frees in a row are cached and the fifth goes to
  // L.Free as a miss.
  if (ExQueryDepthSList(&Lookaside->L.ListHead) >= Lookaside->L.Depth) {
    Lookaside->L.FreeMisses += 1;
    Lookaside->L.Free(Entry);
    return;
  }
  InterlockedPushEntrySList(&Lookaside->L.ListHead, static_cast<PSLIST_ENTRY>(Entry));
}

}  // extern "C"

namespace km::test {
std::size_t LiveLookasideLists() {
  std::lock_guard g(L().mu);
  return L().live.size();
}
}  // namespace km::test
