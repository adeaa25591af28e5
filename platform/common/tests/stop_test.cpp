/*
 * Checks both ends of a stop: under a trap it is thrown as an exception and recorded, without one
 * the process aborts.
 */
#include "platform/stop.h"

#include <gtest/gtest.h>

TEST(Stop, TrapTurnsAStopIntoAnExceptionAndRecordsIt) {
  // The record outlives a test, so it is cleared for the count of one below to hold.
  platform::ClearStopsSeen();
  platform::StopTrap trap;
  try {
    platform::Stop("double free", "block 0x1234 freed twice");
    FAIL() << "Stop returned";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "double free");
    EXPECT_NE(e.report().where.find("stop_test.cpp"), std::string::npos);
  }
  ASSERT_EQ(platform::StopsSeen().size(), 1u);
  EXPECT_EQ(platform::StopsSeen()[0].detail, "block 0x1234 freed twice");
}

TEST(StopDeathTest, WithoutATrapAStopAbortsNamingTheRule) {
  EXPECT_DEATH(platform::Stop("spin lock released out of order", "lock B before A"),
               "VERIFIER STOP: spin lock released out of order");
}
