#include <atomic>

#include "kernels.h"
#include "platform/dsp.h"
#include "platform/dsp_test.h"

namespace platform::dsp {
namespace detail {
namespace {

const Kernels* Choose() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kAvx2Kernels;
#endif
  return &kPortableKernels;
}

const Kernels* const kChosen = Choose();
std::atomic<bool> force_portable{false};

}  // namespace

const Kernels& ActiveKernels() {
  return force_portable.load(std::memory_order_relaxed) ? kPortableKernels : *kChosen;
}

}  // namespace detail

const char* KernelName() { return detail::ActiveKernels().name; }

namespace test {
void ForcePortableKernels(bool on) { detail::force_portable.store(on); }
}  // namespace test

}  // namespace platform::dsp
