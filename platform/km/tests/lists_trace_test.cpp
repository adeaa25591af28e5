// S-lists, lookaside lists, the WPP recorder, floating-point state, and shutdown.
#include <xmmintrin.h>

// Checks S-lists, lookaside lists, trace records, saved floating-point state and the shutdown
// check. This macro must stand before wpptrace.h, which expands it to define the trace flags; the
// bits count up from 0, so TRACE_SECOND is recorded as flag 1. The lookaside tests read the pool
// ledger by tag, where entries a list keeps for reuse still count as blocks until the list is
// deleted.
#define WPP_CONTROL_GUIDS                                                                  \
  WPP_DEFINE_CONTROL_GUID(KmTestGuid, (6a1b2c3d, 0001, 0002, 0304, 05060708090a),          \
                          WPP_DEFINE_BIT(TRACE_FIRST) WPP_DEFINE_BIT(TRACE_SECOND))
#include <wpptrace.h>

#include "fixture.h"

namespace kmtest {
namespace {

class Lists : public Kernel {};

// S-list entries need 16-byte alignment on 64-bit Windows. `link` comes first, so a popped entry
// pointer can be cast straight back to its Item.
struct alignas(16) Item {
  SLIST_ENTRY link;
  int value;
};

TEST_F(Lists, SListIsLastInFirstOutWithADepth) {
  alignas(16) SLIST_HEADER head;
  InitializeSListHead(&head);
  Item items[3];
  for (int i = 0; i < 3; ++i) {
    items[i].value = i;
    InterlockedPushEntrySList(&head, &items[i].link);
  }
  EXPECT_EQ(ExQueryDepthSList(&head), 3);
  EXPECT_EQ(reinterpret_cast<Item*>(InterlockedPopEntrySList(&head))->value, 2);
  // Item 2 is already popped, so the flush hands back the rest of the chain, headed by item 1 with
  // item 0 behind it.
  EXPECT_EQ(reinterpret_cast<Item*>(InterlockedFlushSList(&head))->value, 1);
  EXPECT_EQ(ExQueryDepthSList(&head), 0);
  EXPECT_EQ(InterlockedPopEntrySList(&head), nullptr);
}

TEST_F(Lists, LookasideListIsBackedByTheLedgerAndReusesEntries) {
  const ULONG tag = MakeTag("URB ");
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, POOL_NX_ALLOCATION, 200, tag, 0);
  void* a = ExAllocateFromNPagedLookasideList(&list);
  void* b = ExAllocateFromNPagedLookasideList(&list);
  ASSERT_TRUE(a && b);
  // These start with values that differ from the expected ones, so the checks pass only if
  // IsPoolBlock fills them in.
  ULONG seenTag = 0;
  POOL_TYPE type = PagedPool;
  size_t size = 0;
  ASSERT_TRUE(km::test::IsPoolBlock(a, &size, &seenTag, &type));
  EXPECT_EQ(seenTag, tag);
  EXPECT_EQ(type, NonPagedPoolNx);
  EXPECT_EQ(size, 200u);
  ExFreeToNPagedLookasideList(&list, a);
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), a);  // reused, not allocated again
  EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 2u);

  // Both entries are out and the list is empty, so the next request has to go to pool and meets
  // the failure.
  km::test::FailTag(tag);
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
  km::test::FailTag(tag, false);

  // Beyond its depth a list frees to pool.
  void* many[8];
  for (auto& p : many) p = ExAllocateFromNPagedLookasideList(&list);
  for (auto& p : many) ExFreeToNPagedLookasideList(&list, p);
  // `a` and `b` are still out, and of the eight entries given back the list keeps Depth. With a
  // Depth of 4, that would be 6 blocks in the ledger.
  EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 2u + list.L.Depth);
  ExFreeToNPagedLookasideList(&list, a);
  ExFreeToNPagedLookasideList(&list, b);
  EXPECT_EQ(km::test::LiveLookasideLists(), 1u);
  // Deleting the list gives its kept entries back to pool, which brings the tag's count to 0.
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 0u);
  EXPECT_EQ(km::test::LiveLookasideLists(), 0u);
  EXPECT_EQ(StopRule([&] { ExAllocateFromNPagedLookasideList(&list); }), "lookaside list not initialised");
}

TEST_F(Lists, TraceMessagesReachTheRecorder) {
  // The recorder outlives a single test, so earlier records must go before the count of 2 below
  // can hold.
  km::test::ClearTraceRecords();
  WPP_INIT_TRACING(nullptr, nullptr);
  EXPECT_TRUE(km::test::TracingStarted());
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  DoTraceMessage(TRACE_SECOND, "CUSBDev::Start %!STATUS!", status);
  TraceEvents(TRACE_LEVEL_ERROR, TRACE_FIRST, "%!FUNC! count %d name %s", 3, "x");
  WPP_CLEANUP(nullptr);
  EXPECT_FALSE(km::test::TracingStarted());
  auto records = km::test::TraceRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "CUSBDev::Start 0xC000009A");
  EXPECT_EQ(records[0].flag, 1u);
  EXPECT_EQ(records[1].level, static_cast<unsigned>(TRACE_LEVEL_ERROR));
  // Compared with the record's own function name, since compilers spell that name differently.
  EXPECT_EQ(records[1].message, records[1].function + " count 3 name x");
  EXPECT_LT(records[0].sequence, records[1].sequence);
  for (size_t i = 0; i < km::test::TraceCapacity() + 10; ++i) DoTraceMessage(TRACE_FIRST, "n %zu", i);
  EXPECT_EQ(km::test::TraceRecords().size(), km::test::TraceCapacity());  // a ring: the oldest go
  km::test::ClearTraceRecords();
}

TEST_F(Lists, FloatingPointStateIsSavedAndRestored) {
  unsigned before = _mm_getcsr();
  KFLOATING_SAVE save;
  ASSERT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
  _mm_setcsr((before & ~0x6000u) | 0x8000u);  // flush-to-zero, round to nearest
  EXPECT_EQ(_mm_getcsr() & 0x8000u, 0x8000u);
  // Must bring back the whole control register, rounding and flush bits included, as the next
  // check compares every bit.
  ASSERT_EQ(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
  EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(Lists, ShutdownNamesWhatWasLeft) {
  km::test::Boot();
  // One leftover of each kind, so that a single stop has to name both. The list never hands out an
  // entry, so only the 'Left' block is looked for in the pool report.
  void* leak = ExAllocatePoolWithTag(NonPagedPoolNx, 32, MakeTag("Left"));
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, MakeTag("Look"), 0);
  platform::StopTrap trap;
  try {
    km::test::Shutdown();
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "kernel not clean at shutdown");
    EXPECT_NE(e.report().detail.find("1 lookaside list(s) not deleted"), std::string::npos);
    EXPECT_NE(e.report().detail.find("'Left': 1 block(s), 32 bytes"), std::string::npos);
  }
  // The stop cleans up nothing, so both leftovers are removed here before a fresh start and
  // shutdown can pass.
  ExDeleteNPagedLookasideList(&list);
  ExFreePool(leak);
  km::test::Boot();
  km::test::Shutdown();
  EXPECT_FALSE(km::test::Booted());
}

}  // namespace
}  // namespace kmtest
