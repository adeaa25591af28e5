// Shared pieces of the primitives' tests: every behavioural case runs with each
// kernel set the processor has, and allocation is counted through installed
// allocation functions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/dsp.h"
#include "platform/dsp_test.h"

namespace dsp_test {

struct AllocationCounter {
  static inline std::atomic<int> allocations{0};
  static inline std::atomic<int> frees{0};
  static void* Allocate(std::size_t n) {
    ++allocations;
    return std::malloc(n);
  }
  static void* AllocateArray(std::size_t c, std::size_t s) {
    ++allocations;
    return std::calloc(c, s);
  }
  static void* Reallocate(void*, std::size_t) { return nullptr; }
  static void Release(void* p) {
    ++frees;
    std::free(p);
  }
  static inline const platform::dsp::MemoryFunctions kTable = {Allocate, AllocateArray, Reallocate,
                                                                Release};
};

// Installs the counting table for the fixture's lifetime.
class CountingAllocations {
 public:
  CountingAllocations() {
    AllocationCounter::allocations = 0;
    AllocationCounter::frees = 0;
    platform::dsp::SetMemoryFunctions(&AllocationCounter::kTable);
  }
  ~CountingAllocations() { platform::dsp::SetMemoryFunctions(nullptr); }
  int allocations() const { return AllocationCounter::allocations; }
  int frees() const { return AllocationCounter::frees; }
};

class KernelTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::dsp::test::UseKernels(GetParam())); }
  void TearDown() override { platform::dsp::test::UseKernels(""); }
};

inline std::string KernelLabel(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

#define DSP_KERNEL_SUITE(suite)                                                                          \
  INSTANTIATE_TEST_SUITE_P(Kernels, suite, ::testing::ValuesIn(platform::dsp::test::AvailableKernels()), \
                           ::dsp_test::KernelLabel)

}  // namespace dsp_test
