#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "platform/dsp.h"
#include "platform/dsp_test.h"

namespace platform::dsp {
namespace detail {
namespace {

#if defined(__x86_64__)
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool HasAvx512() {
  __builtin_cpu_init();
  return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
bool HasAvx512Vbmi() { return HasAvx512() && __builtin_cpu_supports("avx512vbmi"); }
#endif

// Every kernel set this processor can run, the fastest last, and the one chosen at
// start-up: the fastest, or the set VAREN_KERNELS names when the processor runs it.
struct KernelSets {
  const Kernels* sets[3];
  int count = 0;
  Kernels avx512;
  const Kernels* chosen = nullptr;
  char refused[32] = {};  // the name VAREN_KERNELS gave when it was refused
};

// The environment variable is read once, when the sets are first needed; a name that
// is no set of this processor is refused (said once on stderr) and the fastest runs.
void ApplyOverride(KernelSets& s) {
  s.chosen = s.sets[s.count - 1];
  const char* asked = std::getenv("VAREN_KERNELS");
  if (asked == nullptr || *asked == '\0') return;
  for (int i = 0; i < s.count; ++i) {
    if (std::strcmp(asked, s.sets[i]->name) == 0) {
      s.chosen = s.sets[i];
      return;
    }
  }
  std::snprintf(s.refused, sizeof s.refused, "%s", asked);
  std::fprintf(stderr, "VAREN_KERNELS=%s refused: this processor runs no such kernel set; using %s\n", s.refused,
               s.chosen->name);
}

const KernelSets& Sets() {
  static const KernelSets sets = [] {
    KernelSets s{};
    s.sets[s.count++] = &kPortableKernels;
#if defined(__x86_64__)
    if (HasAvx2()) s.sets[s.count++] = &kAvx2Kernels;
    if (HasAvx512()) {
      s.avx512 = kAvx2Kernels;
      s.avx512.name = "avx512";
      s.avx512.width = 512;
      s.avx512.s16_to_f32 = S16ToF32Avx512;
      s.avx512.s32_to_f32 = S32ToF32Avx512;
      s.avx512.s24_to_f32 = S24ToF32Avx512;
      s.avx512.f32_to_s16 = F32ToS16Avx512;
      s.avx512.f32_to_s32 = F32ToS32Avx512;
      s.avx512.f32_to_s24 = F32ToS24Avx512;
      if (HasAvx512Vbmi()) {
        s.avx512.s24_to_f32 = S24ToF32Avx512Vbmi;
        s.avx512.interleave8_s24 = Interleave8S24Avx512Vbmi;
      }
      s.avx512.interleave = InterleaveAvx512;
      s.avx512.deinterleave = DeinterleaveAvx512;
      s.avx512.interleave8_s16 = Interleave8S16Avx512;
      s.avx512.interleave8_s32 = Interleave8S32Avx512;
      s.avx512.deinterleave8_s16 = Deinterleave8S16Avx512;
      s.avx512.deinterleave8_s32 = Deinterleave8S32Avx512;
      s.avx512.deinterleave_s32 = DeinterleaveS32Avx512;
      s.avx512.interleave_s32 = InterleaveS32Avx512;
      s.sets[s.count++] = &s.avx512;
    }
#endif
    ApplyOverride(s);
    return s;
  }();
  return sets;
}

const Kernels* StartUpChoice() { return Sets().chosen; }

}  // namespace

// Constant-initialized, so it is null (not yet chosen) even for callers that run
// before this file's dynamic initialization.
std::atomic<const Kernels*> g_active_kernels{nullptr};

const Kernels& ChooseKernels() {
  const Kernels* k = StartUpChoice();
  g_active_kernels.store(k, std::memory_order_relaxed);
  return *k;
}

std::atomic<int> g_last_fused_width{0};

const Kernels& NarrowerKernels(int widestBits) {
  const Kernels* k = &kPortableKernels;
#if defined(__x86_64__)
  if (widestBits >= 256) k = &kAvx2Kernels;  // the active set is the AVX-512 one
#else
  (void)widestBits;
#endif
  NoteFusedWidth(k->width);
  return *k;
}

}  // namespace detail

int KernelWidth() { return detail::WidthOf(detail::ActiveKernels()); }

const char* KernelName() { return detail::ActiveKernels().name; }

const char* RefusedKernelOverride() {
  const detail::KernelSets& s = detail::Sets();
  return s.refused[0] != '\0' ? s.refused : nullptr;
}

namespace test {

std::vector<std::string> AvailableKernels() {
  std::vector<std::string> names;
  const detail::KernelSets& s = detail::Sets();
  for (int i = 0; i < s.count; ++i) names.push_back(s.sets[i]->name);
  return names;
}

bool UseKernels(std::string_view name) {
  if (name.empty()) {
    detail::g_active_kernels.store(detail::StartUpChoice());
    return true;
  }
  const detail::KernelSets& s = detail::Sets();
  for (int i = 0; i < s.count; ++i) {
    if (name == s.sets[i]->name) {
      detail::g_active_kernels.store(s.sets[i]);
      return true;
    }
  }
  return false;
}

int LastFusedWidth() { return detail::g_last_fused_width.load(std::memory_order_relaxed); }

}  // namespace test
}  // namespace platform::dsp
