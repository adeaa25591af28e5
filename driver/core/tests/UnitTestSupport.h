// Shared helpers of the unit-model and hardware-abstraction tests: object creation
// as the driver's creators do it, interface queries, and a fixture that checks the
// pool ledger is back where it started when a test ends.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>

#include <string>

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

}  // namespace unit_test
