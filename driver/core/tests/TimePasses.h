// Moving the virtual clock while a piece of work waits on it, for the whole-driver tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace e2etest {

// Moves the clock on a millisecond at a time, yielding between steps, until `done`
// holds: however late a loaded machine lets the waiting thread run, the clock it waits
// on still moves (a fixed number of steps could all pass before it ran, and its wait
// then never ended). A wait that has not ended after two minutes of real time is stuck:
// the test program ends with a line naming `what` rather than hang.
template <class Done>
void MoveTheClockUntil(Done done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s: the work did not return within two minutes\n", what);
      std::abort();
    }
    platform::clock::Advance(platform::clock::kMillisecond);
    std::this_thread::yield();
  }
}

// Runs `work` on a thread of its own while the clock moves, until the work returns.
template <class Work>
void WhileTimePasses(Work work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  MoveTheClockUntil([&] { return done.load(); }, "WhileTimePasses");
  worker.join();
}

}  // namespace e2etest
