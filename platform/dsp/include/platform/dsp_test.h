// Test API of the signal-processing primitives: run the portable kernels on a machine
// that has the SIMD ones, so tests can hold both to the same results.
#pragma once

namespace platform::dsp::test {

// true: every following call uses the portable kernels; false: back to the ones
// chosen at start-up. Not for use while other threads are processing.
void ForcePortableKernels(bool on);

}  // namespace platform::dsp::test
