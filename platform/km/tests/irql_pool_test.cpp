// IRQL rules and the pool: ledger, leak report, injected failures, verifier stops.
#include "fixture.h"

#include <cstdio>
#include <cstring>

namespace kmtest {
namespace {

// Checks the IRQL rules and the pool's bookkeeping: usage by tag, leak reports, guard bytes,
// injected failures and stops on misuse. Misuse goes through StopRule when only the rule's text
// matters, and through a StopTrap with a catch block when the report's detail is read too. A
// refused free leaves its block allocated, so a test must still free it, because the fixture's
// TearDown demands an empty leak report and PASSIVE_LEVEL.
class Irql : public Kernel {};
class Pool : public Kernel {};

TEST_F(Irql, RaiseAndLowerAsOnWindows) {
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // Both calls go the wrong way from DISPATCH_LEVEL: a lower to HIGH_LEVEL would raise, and a
  // raise to APC_LEVEL would lower.
  EXPECT_EQ(StopRule([] { KeLowerIrql(HIGH_LEVEL); }), "IRQL not less or equal");
  EXPECT_EQ(StopRule([] {
              KIRQL o;
              KeRaiseIrql(APC_LEVEL, &o);
            }),
            "IRQL not greater or equal");
  KeLowerIrql(old);
  EXPECT_EQ(KeRaiseIrqlToDpcLevel(), PASSIVE_LEVEL);
  KeLowerIrql(PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(Irql, IrqlBelongsToEachThread) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Starts at a level neither thread runs at, so the check passes only if the new thread wrote its
  // own.
  KIRQL seen = HIGH_LEVEL;
  std::thread([&] { seen = KeGetCurrentIrql(); }).join();
  KeLowerIrql(old);
  EXPECT_EQ(seen, PASSIVE_LEVEL);
}

TEST_F(Irql, PagedCodeStopsAboveApcLevel) {
  PAGED_CODE();
  km::test::AtIrql(APC_LEVEL, [] { PAGED_CODE(); });
  std::string rule;
  km::test::AtIrql(DISPATCH_LEVEL, [&] { rule = StopRule([] { PAGED_CODE(); }); });
  EXPECT_EQ(rule, "pageable code at raised IRQL");
}

TEST_F(Irql, BugCheckIsAStopNamingTheCode) {
  // While the trap lives, a stop arrives as a StopError, which gives the test the whole report and
  // not just the rule.
  platform::StopTrap trap;
  try {
    KeBugCheckEx(0xC4, 1, 2, 3, 4);
    FAIL();
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "bug check 0xC4");
    EXPECT_NE(e.report().detail.find("0xC4, 0x1, 0x2, 0x3, 0x4"), std::string::npos);
  }
}

TEST_F(Pool, LedgerCountsBlocksAndBytesByTag) {
  const ULONG a = MakeTag("TstA"), b = MakeTag("TstB");
  void* p1 = ExAllocatePoolWithTag(NonPagedPoolNx, 24, a);
  void* p2 = ExAllocatePoolWithTag(PagedPool, 100, a);
  void* p3 = ExAllocatePoolWithTag(NonPagedPool, 8, b);
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p1) % 16, 0u);
  EXPECT_EQ(km::test::PoolUsageOf(a).blocks, 2u);
  // The ledger counts the bytes asked for, 24 + 100 = 124, without the rounding to 16 or the guard
  // bytes.
  EXPECT_EQ(km::test::PoolUsageOf(a).bytes, 124u);
  EXPECT_EQ(km::test::PoolUsageOf(b).bytes, 8u);
  ExFreePoolWithTag(p1, a);
  EXPECT_EQ(km::test::PoolUsageOf(a).bytes, 100u);
  ExFreePool(p2);
  ExFreePool(p3);
  EXPECT_EQ(km::test::PoolBlocks(), 0u);
}

TEST_F(Pool, LeakIsReportedByTag) {
  const ULONG tag = MakeTag("Leak");
  void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 40, tag);
  EXPECT_EQ(km::test::LeakReport(), "  tag 'Leak': 1 block(s), 40 bytes\n");
  platform::StopTrap trap;
  try {
    // The phrase passed in comes back in the report's detail. The stop frees nothing, so the block
    // is freed below and the second check passes.
    km::test::CheckNoLeaks("at driver unload");
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "pool leaked");
    EXPECT_NE(e.report().detail.find("at driver unload"), std::string::npos);
    EXPECT_NE(e.report().detail.find("'Leak'"), std::string::npos);
  }
  ExFreePool(p);
  km::test::CheckNoLeaks("after the free");
}

// A write past the requested size lands in guard bytes (the slack up to 16 bytes and a
// trailing guard) that are checked when the block is freed; the stop names the tag
// and the block, and the block stays allocated.
TEST_F(Pool, WritePastTheRequestedSizeIsAStopAtFree) {
  const ULONG tag = MakeTag("Grd ");
  // The slack runs up to the next multiple of 16. A size of 24 rounds to 32, so +0 to +7 are slack
  // and the guard starts at +8; a size of 1 leaves 15 bytes of slack, so +14 is the last of them.
  struct Case {
    size_t size;
    size_t past;  // byte written, counted from the end of the requested size
  } const cases[] = {
      {24, 0},   // first byte of the slack
      {24, 7},   // last byte of the slack
      {24, 8},   // first byte of the trailing guard
      {16, 0},   // no slack: straight into the trailing guard
      {16, 15},  // last guard byte
      {1, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, written at +" << c.past);
    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolNx, c.size, tag));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x11, c.size);  // the whole requested size is the caller's
    // Kept so that the byte can be put back after the stop; without that the second free would
    // stop as well.
    const unsigned char guard = p[c.size + c.past];
    p[c.size + c.past] = 0;
    platform::StopTrap trap;
    try {
      ExFreePool(p);
      ADD_FAILURE() << "no stop";
    } catch (const platform::StopError& e) {
      EXPECT_EQ(e.report().rule, "pool block overrun");
      EXPECT_NE(e.report().detail.find("'Grd '"), std::string::npos) << e.report().detail;
      char address[32];
      std::snprintf(address, sizeof address, "%p", static_cast<void*>(p));
      EXPECT_NE(e.report().detail.find(address), std::string::npos) << e.report().detail;
    }
    // The refused free leaves the block in the ledger, still owned by the test.
    EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 1u);
    p[c.size + c.past] = guard;
    ExFreePool(p);
  }
}

TEST_F(Pool, NthAllocationFailsOnRequest) {
  const ULONG tag = MakeTag("Nth ");
  // The count starts here, so the third allocation below answers null. It never enters the ledger,
  // which is why three blocks are counted after four calls.
  km::test::FailAllocation(3);
  void* p1 = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
  void* p2 = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
  void* p3 = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
  void* p4 = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);  // only the one allocation fails
  EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 3u);
  for (void* p : {p1, p2, p4}) ExFreePool(p);
}

TEST_F(Pool, EveryAllocationOfATagFailsWhileAsked) {
  const ULONG bad = MakeTag("Bad "), good = MakeTag("Good");
  // Holds for both pool types until it is switched off with false, and leaves other tags alone.
  km::test::FailTag(bad);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 16, bad), nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, bad), nullptr);
  void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 16, good);
  EXPECT_NE(p, nullptr);
  km::test::FailTag(bad, false);
  void* q = ExAllocatePoolWithTag(NonPagedPoolNx, 16, bad);
  EXPECT_NE(q, nullptr);
  ExFreePool(p);
  ExFreePool(q);
}

TEST_F(Pool, PoolIsNotZeroed) {
  auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, MakeTag("Dirt")));
  bool allZero = true;
  for (int i = 0; i < 64; ++i) allZero = allZero && p[i] == 0;
  EXPECT_FALSE(allZero) << "code that forgets to zero its block must not pass by luck";
  ExFreePool(p);
}

TEST_F(Pool, VerifierStops) {
  const ULONG tag = MakeTag("Vrfy");
  // Pairs a call with the rule it must break. The rule's text is both the expected value and the
  // message on failure.
  struct Case {
    const char* rule;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"paged allocation at DISPATCH_LEVEL",
       [&] { km::test::AtIrql(DISPATCH_LEVEL, [&] { ExAllocatePoolWithTag(PagedPool, 16, tag); }); }},
      {"free of an unknown block",
       [] {
         int local = 0;
         ExFreePool(&local);
       }},
      {"double free",
       [&] {
         void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
         ExFreePool(p);
         ExFreePool(p);
       }},
      {"pool tag mismatch",
       [&] {
         void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
         // The stop leaves the lambda as an exception, so the block is freed by this destructor
         // during unwinding. A plain free after the call would not be reached, and the block would
         // leak.
         struct Free {
           void* p;
           ~Free() { ExFreePool(p); }
         } f{p};
         ExFreePoolWithTag(p, MakeTag("Othr"));
       }},
      {"paged pool freed at DISPATCH_LEVEL",
       [&] {
         void* p = ExAllocatePoolWithTag(PagedPool, 16, tag);
         // `f` lives outside the AtIrql call, so its destructor runs only once unwinding has left
         // that call; a free of paged pool inside it would stop again.
         struct Free {
           void* p;
           ~Free() { ExFreePool(p); }
         } f{p};
         km::test::AtIrql(DISPATCH_LEVEL, [&] { ExFreePool(p); });
       }},
      {"zero-byte allocation", [&] { ExAllocatePoolWithTag(NonPagedPoolNx, 0, tag); }},
      {"pool tag of zero", [&] { ExAllocatePoolWithTag(NonPagedPoolNx, 8, 0); }},
      {"allocation where none is allowed",
       [&] {
         km::test::NoAllocationScope guard;
         ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(StopRule(c.run), c.rule) << c.rule;
  // Non-paged pool at DISPATCH_LEVEL is fine, and the guard ends with its scope.
  km::test::AtIrql(DISPATCH_LEVEL, [&] { ExFreePool(ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag)); });
  ExFreePool(ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag));
}

TEST_F(Pool, NoAllocationGuardCoversOtherThreads) {
  km::test::NoAllocationScope guard;
  // Makes a stop on the other thread throw instead of aborting the program; TearDown switches this
  // off again.
  KeepStopsFromOtherThreads();
  std::thread([] {
    // An exception that leaves a std::thread ends the program, so it is swallowed here and the
    // stop is looked up afterwards with StopSeen.
    try {
      ExAllocatePoolWithTag(NonPagedPoolNx, 16, MakeTag("Pkt "));
    } catch (const platform::StopError&) {
    }
  }).join();
  EXPECT_TRUE(StopSeen("allocation where none is allowed"));
}

}  // namespace
}  // namespace kmtest
