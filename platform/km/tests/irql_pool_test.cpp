// IRQL rules and the pool ledger.
#include <gtest/gtest.h>
#include <ntddk.h>

#include "km/testapi.h"
#include "platform/stop.h"

namespace {

using km::test::MakeTag;

template <class Fn>
std::string StopRule(Fn&& fn) {
  platform::StopTrap trap;
  try {
    fn();
  } catch (const platform::StopError& e) {
    return e.report().rule;
  }
  return "";
}

TEST(Irql, RaiseAndLowerAsOnWindows) {
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(old);
  EXPECT_EQ(KeRaiseIrqlToDpcLevel(), PASSIVE_LEVEL);
  EXPECT_EQ(StopRule([] { KeLowerIrql(HIGH_LEVEL); }), "IRQL not less or equal");
  KeLowerIrql(PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, PagedCodeStopsAtDispatch) {
  PAGED_CODE();  // fine at PASSIVE_LEVEL
  km::test::AtIrql(APC_LEVEL, [] { PAGED_CODE(); });
  std::string rule;
  km::test::AtIrql(DISPATCH_LEVEL, [&] { rule = StopRule([] { PAGED_CODE(); }); });
  EXPECT_EQ(rule, "pageable code at raised IRQL");
}

TEST(Pool, LedgerCountsByTag) {
  const ULONG tag = MakeTag("TstA");
  void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 24, tag);
  void* b = ExAllocatePoolWithTag(PagedPool, 100, tag);
  ASSERT_TRUE(a && b);
  auto use = km::test::PoolUsageOf(tag);
  EXPECT_EQ(use.blocks, 2u);
  EXPECT_EQ(use.bytes, 124u);
  ExFreePoolWithTag(a, tag);
  ExFreePool(b);
  EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 0u);
  EXPECT_EQ(km::test::LeakReport(), "");
}

}  // namespace
