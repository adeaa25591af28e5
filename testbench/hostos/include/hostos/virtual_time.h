// Calls that wait for time to pass, on the virtual clock of the hosts and the test
// bench (a stream's stop waits for its transfers in flight; a device's start waits for
// its delays): the call runs on a thread of its own while the caller moves the clock a
// millisecond at a time until it returns, and only while that thread sleeps in a kernel
// wait or delay. Until the call reaches its wait the stream is still running, and time
// moved then plays the last buffer again for as long as a loaded machine takes to
// schedule the call; moved only while the call waits, the frames that get through are
// the same on every run. A call that stays off its wait for a second of real time
// (blocked on something that is not a kernel wait, whose holder waits for the clock)
// gets a millisecond, so that it cannot hang. On the real clock the call just runs.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "km/testapi.h"
#include "platform/clock.h"

namespace hostos {

template <class F>
auto WhileTimePasses(F call) -> decltype(call()) {
  if (!platform::clock::IsVirtual()) return call();
  std::atomic<bool> done{false};
  std::atomic<bool> released{false};
  std::atomic<PKTHREAD> caller{nullptr};
  decltype(call()) result{};
  // The thread's kernel object goes when the thread ends; the thread stays until this
  // loop has stopped looking at it, so that no look reads a freed object.
  std::thread thread([&] {
    caller = KeGetCurrentThread();
    result = call();
    done = true;
    released.wait(false);
  });
  auto idleSince = std::chrono::steady_clock::now();
  while (!done) {
    const PKTHREAD t = caller.load();
    if ((t && km::test::IsBlocked(t)) || std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(1)) {
      platform::clock::Advance(platform::clock::kMillisecond);
      idleSince = std::chrono::steady_clock::now();
    } else {
      std::this_thread::yield();
    }
  }
  released = true;
  released.notify_one();
  thread.join();
  return result;
}

}  // namespace hostos
