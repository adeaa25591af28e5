// Shared helpers of the unit-model and hardware-abstraction tests: object creation
// as the driver's creators do it, interface queries, and a fixture that checks the
// pool ledger is back where it started when a test ends.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ObjectList.h"
#include "km/testapi.h"

namespace unit_test {

constexpr ULONG kTestObjectTag = km::test::MakeTag("TstU");

// Constructs T without an outer IUnknown and hands it out with one reference, as
// the driver's creator functions do. Null when the allocation fails.
template <class T, class... Args>
T* Create(Args... args) {
  T* object = new (NonPagedPoolNx, kTestObjectTag) T(nullptr, args...);
  if (object) {
    object->GetNonDelegatingUnknown()->AddRef();
  }
  return object;
}

// Drops the creation reference (the one Create took).
template <class T>
void Drop(T* object) {
  if (object) {
    object->GetNonDelegatingUnknown()->Release();
  }
}

// QueryInterface through any face; null when the object does not answer.
template <class I, class U>
I* Query(U* object, REFIID iid) {
  PVOID result = reinterpret_cast<PVOID>(0x1);
  NTSTATUS status = object->QueryInterface(iid, &result);
  if (!NT_SUCCESS(status)) {
    EXPECT_EQ(result, nullptr) << "a failed query leaves a null result";
    return nullptr;
  }
  return static_cast<I*>(result);
}

// Every test ends with the pool as it found it and no injected failure left over.
class PoolBalanced : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = km::test::PoolBlocks(); }
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolBlocks(), baseline_) << km::test::LeakReport();
  }

 private:
  std::size_t baseline_ = 0;
};

// A system thread of the kernel stand-in running `fn`, joined when the object goes.
class SystemThread {
 public:
  explicit SystemThread(std::function<void()> fn) : fn_(std::move(fn)) {
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Run, this),
              STATUS_SUCCESS);
    if (handle) {
      thread_ = km::test::ReferenceThreadByHandle(handle);
      km::test::CloseKernelHandle(handle);
    }
  }
  ~SystemThread() { Join(); }
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;

  // The thread has returned from `fn` (asks without waiting).
  bool Ended() {
    if (!thread_) return true;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    return KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS;
  }
  void Join() {
    if (!thread_) return;
    KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
    km::test::DereferenceObject(thread_);
    thread_ = nullptr;
  }

 private:
  static void Run(PVOID self) { static_cast<SystemThread*>(self)->fn_(); }
  std::function<void()> fn_;
  PKTHREAD thread_ = nullptr;
};

// Polls `done` until it holds, giving other threads the processor; false when it
// does not hold within ten seconds of real time (a hung thread fails the test
// instead of the whole run).
template <class Pred>
bool Eventually(Pred done) {
  // A few yields for what is about to happen, then short sleeps: a wait that takes
  // longer does not hold a processor the threads it waits for may need.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int checks = 0; !done(); ++checks) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (checks < 100)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace unit_test
