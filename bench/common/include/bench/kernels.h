// Included by every benchmark program whose timed work runs SIMD kernels (the
// signal-processing primitives, the binaural renderer, GDI+'s blends and resampler).
// Before main it prints the kernel set the run measures, and it ends the program when
// VAREN_KERNELS asked for a set this processor cannot run: a run must not report
// figures under the name of a set it did not measure.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/dsp.h"

namespace bench {

inline bool AnnounceKernels() {
  if (const char* refused = platform::dsp::RefusedKernelOverride()) {
    std::fprintf(stderr, "kernel set %s is not available on this processor\n", refused);
    std::exit(2);
  }
  std::printf("kernels: %s\n", platform::dsp::KernelName());
  std::fflush(stdout);
  return true;
}

inline const bool kKernelsAnnounced = AnnounceKernels();

// The set the run measures, for the ratio lines.
inline const char* KernelSet() { return platform::dsp::KernelName(); }

}  // namespace bench
