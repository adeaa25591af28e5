// Shared pieces of the primitives' tests: every behavioural case runs with each
// kernel set the processor has, and allocation is counted through installed
// allocation functions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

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
  static inline const platform::dsp::MemoryFunctions kTable = {Allocate, AllocateArray, Reallocate, Release};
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

// The float unit's denormal handling for the scope: results flushed to zero
// (kFlushToZero, as the driver's packet pass runs), inputs read as zero
// (kDenormalsAreZero), both or neither. The previous mode comes back at the end.
inline constexpr unsigned kFlushToZero = 0x8000;
inline constexpr unsigned kDenormalsAreZero = 0x0040;
inline constexpr unsigned kDenormalModes[] = {0, kFlushToZero, kDenormalsAreZero, kFlushToZero | kDenormalsAreZero};

class FlushDenormals {
 public:
  explicit FlushDenormals(unsigned mode) {
#if defined(__x86_64__)
    saved_ = _mm_getcsr();
    _mm_setcsr((saved_ & ~(kFlushToZero | kDenormalsAreZero)) | mode);
#else
    (void)mode;
#endif
  }
  ~FlushDenormals() {
#if defined(__x86_64__)
    _mm_setcsr(saved_);
#endif
  }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned saved_ = 0;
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
