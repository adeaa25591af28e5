// Shared helpers of the kernel stand-in tests.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>

#include <string>

#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/testing.h"

namespace kmtest {

using km::test::MakeTag;
namespace clk = platform::clock;

using platform::testing::StopRule;

// Every test leaves the kernel as it found it: no pool, no timer set, no DPC queued.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    km::test::ClearPoolFailures();
  }
  void TearDown() override {
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::test::LeakReport(), "");
    EXPECT_EQ(km::test::ActiveTimers(), 0u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    km::test::ClearPoolFailures();
    platform::SetThrowOnStopEverywhere(false);
  }

  // Stops on the DPC and system threads throw and are kept instead of aborting.
  void KeepStopsFromOtherThreads() { platform::SetThrowOnStopEverywhere(true); }

  static bool StopSeen(const std::string& rule) {
    for (auto& s : platform::StopsSeen())
      if (s.rule == rule) return true;
    return false;
  }

  // The default clock tick, and a move of the clock to the next whole multiple of
  // `tick` (where the clock interrupt of that resolution ticks).
  static constexpr clk::Nanos kTick = 15'625'000;
  static void AdvanceToTick(clk::Nanos tick = kTick) {
    const clk::Nanos rest = clk::Now() % tick;
    if (rest != 0) clk::Advance(tick - rest);
  }

  static LARGE_INTEGER Relative(clk::Nanos ns) {
    LARGE_INTEGER t;
    t.QuadPart = -(ns / 100);
    return t;
  }
};

}  // namespace kmtest
