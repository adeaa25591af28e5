// The extended processor state: saves at most at DISPATCH_LEVEL, nested, each
// restore undoing the thread's latest save on the thread and at the IRQL of the save.
#include <string>
#include <thread>

#include "fixture.h"

namespace kmtest {
namespace {

// Saves and restores the extended processor state, checking which features each save holds and
// that misuse ends in a stop. Saves form a chain per thread, in which each points to the one
// before, so restores must run in reverse order, on the same thread and at the IRQL of the save.
// Misuse cases run through StopDetail, which turns a stop into text to compare, and every case
// must leave nothing held for the next one.
class ExtendedState : public Kernel {
 protected:
  static bool HasAvx() { return (km::test::EnabledExtendedFeatures() & XSTATE_MASK_AVX) != 0; }
  // Runs the call with a trap set, so a stop arrives as an exception, and returns "rule: detail".
  // An empty string means that nothing stopped.
  static std::string StopDetail(const std::function<void()>& run) {
    platform::StopTrap trap;
    try {
      run();
    } catch (const platform::StopError& e) {
      return e.report().rule + ": " + e.report().detail;
    }
    return "";
  }
};

TEST_F(ExtendedState, SavesNestAndEachRestoreUndoesTheLatestAtEveryAllowedIrql) {
  if (!HasAvx()) GTEST_SKIP() << "the processor enables no AVX state";
  // Asks for more than some processors enable, so the expected masks below are worked out from the
  // enabled features.
  const ULONG64 wide = XSTATE_MASK_AVX | XSTATE_MASK_AVX512;
  for (KIRQL irql : {static_cast<KIRQL>(PASSIVE_LEVEL), static_cast<KIRQL>(APC_LEVEL),
                     static_cast<KIRQL>(DISPATCH_LEVEL)}) {
    km::test::AtIrql(irql, [&] {
      XSTATE_SAVE outer;
      XSTATE_SAVE inner;
      ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
      EXPECT_EQ(outer.XStateContext.Mask, XSTATE_MASK_AVX);
      EXPECT_EQ(outer.Level, irql);
      EXPECT_TRUE(km::test::HoldsExtendedState(XSTATE_MASK_AVX));
      // Features the processor does not enable are left out of the save.
      ASSERT_EQ(KeSaveExtendedProcessorState(wide, &inner), STATUS_SUCCESS);
      EXPECT_EQ(inner.XStateContext.Mask, wide & km::test::EnabledExtendedFeatures());
      // The inner save links to the outer one, which is why outer has to stay alive and in place
      // until inner is restored.
      EXPECT_EQ(inner.Prev, &outer);
      // Holding a mask means holding all of its features, so this is true only where the processor
      // enables both.
      EXPECT_EQ(km::test::HoldsExtendedState(wide), (km::test::EnabledExtendedFeatures() & wide) == wide);
      KeRestoreExtendedProcessorState(&inner);
      EXPECT_TRUE(km::test::HoldsExtendedState(XSTATE_MASK_AVX));
      EXPECT_FALSE(km::test::HoldsExtendedState(XSTATE_MASK_AVX512));
      KeRestoreExtendedProcessorState(&outer);
      EXPECT_FALSE(km::test::HoldsExtendedState(XSTATE_MASK_AVX));
    });
  }
  // A save belongs to its thread: another thread holds none.
  XSTATE_SAVE mine;
  ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &mine), STATUS_SUCCESS);
  // Starts true, so only an answer from the other thread can make the check pass.
  bool otherHolds = true;
  std::thread([&] { otherHolds = km::test::HoldsExtendedState(XSTATE_MASK_AVX); }).join();
  EXPECT_FALSE(otherHolds);
  KeRestoreExtendedProcessorState(&mine);
}

TEST_F(ExtendedState, AFailedSaveHoldsNothing) {
  km::test::FailNextExtendedStateSave();
  XSTATE_SAVE save;
  EXPECT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save), STATUS_INSUFFICIENT_RESOURCES);
  // A zero mask names no feature, yet the answer must still be false while no save is held.
  EXPECT_FALSE(km::test::HoldsExtendedState(0));
  ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save), STATUS_SUCCESS);  // the failure was one
  KeRestoreExtendedProcessorState(&save);
}

TEST_F(ExtendedState, MisuseIsAVerifierStop) {
  struct Case {
    const char* name;
    std::function<void()> run;
    // Matched as a part of the text from StopDetail, so a case may leave out the rule or the end
    // of the message.
    const char* detail;  // in the stop's report
  };
  const Case cases[] = {
      {"save above DISPATCH_LEVEL",
       [] {
         XSTATE_SAVE s;
         km::test::AtIrql(HIGH_LEVEL, [&] { (void)KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s); });
       },
       "IRQL too high: KeSaveExtendedProcessorState called at"},
      {"restore above DISPATCH_LEVEL",
       [] {
         XSTATE_SAVE s;
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s), STATUS_SUCCESS);
         // The refused restore leaves the save held. This destructor gives it back while the stop
         // unwinds, after the callback at HIGH_LEVEL has been left.
         struct Undo {
           XSTATE_SAVE* s;
           ~Undo() { KeRestoreExtendedProcessorState(s); }
         } undo{&s};
         km::test::AtIrql(HIGH_LEVEL, [&] { KeRestoreExtendedProcessorState(&s); });
       },
       "IRQL too high: KeRestoreExtendedProcessorState called at"},
      {"outer restored before inner",
       [] {
         XSTATE_SAVE outer, inner;
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &inner), STATUS_SUCCESS);
         struct Undo {
           XSTATE_SAVE *outer, *inner;
           // Inner goes first, since the outer save is not the latest until inner is gone.
           ~Undo() {
             KeRestoreExtendedProcessorState(inner);
             KeRestoreExtendedProcessorState(outer);
           }
         } undo{&outer, &inner};
         KeRestoreExtendedProcessorState(&outer);
       },
       "invalid extended processor state: KeRestoreExtendedProcessorState: not the thread's latest save"},
      {"restored twice",
       [] {
         XSTATE_SAVE s;
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s), STATUS_SUCCESS);
         KeRestoreExtendedProcessorState(&s);
         // The first restore already released the save, so this case needs no clean-up after the
         // stop.
         KeRestoreExtendedProcessorState(&s);
       },
       "invalid extended processor state: KeRestoreExtendedProcessorState: the save is not held by this thread"},
      {"restored on another thread",
       [] {
         XSTATE_SAVE s;
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s), STATUS_SUCCESS);
         std::string seen;
         // The stop is caught inside the new thread, because an exception leaving a thread's
         // function ends the process.
         std::thread([&] { seen = StopDetail([&] { KeRestoreExtendedProcessorState(&s); }); }).join();
         KeRestoreExtendedProcessorState(&s);
         // Raises the text from the other thread as a stop on this one, so the common check can
         // find it like any other. The save is restored first, as nothing after this line runs.
         platform::Stop("seen on the other thread", seen);
       },
       "the state was saved on another thread"},
      {"restored at another IRQL",
       [] {
         XSTATE_SAVE s;
         ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s), STATUS_SUCCESS);
         struct Undo {
           XSTATE_SAVE* s;
           ~Undo() { KeRestoreExtendedProcessorState(s); }
         } undo{&s};
         // The save was made at PASSIVE_LEVEL, 0, and the restore is tried at DISPATCH_LEVEL, 2,
         // which are the numbers in the expected text.
         km::test::AtIrql(DISPATCH_LEVEL, [&] { KeRestoreExtendedProcessorState(&s); });
       },
       "invalid extended processor state: KeRestoreExtendedProcessorState: restored at IRQL 2, saved at IRQL 0"},
  };
  for (const Case& c : cases) {
    // If the check fails, the message runs the case a second time to show its text, so a case must
    // be repeatable.
    EXPECT_NE(StopDetail(c.run).find(c.detail), std::string::npos) << c.name << ": " << StopDetail(c.run);
    EXPECT_FALSE(km::test::HoldsExtendedState(0)) << c.name;
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << c.name;
  }
}

}  // namespace
}  // namespace kmtest
