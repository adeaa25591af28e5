// Test API of the signal-processing primitives: run each kernel set the processor
// has, so tests can hold all of them to the same results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::dsp::test {

// "portable", then "avx2" and "avx512" where the processor has them; the last is the
// fastest (the one chosen at start-up unless VAREN_KERNELS names another).
std::vector<std::string> AvailableKernels();

// Every following call uses the named set; "" goes back to the start-up choice.
// False (and no change) for a set this processor cannot run. Not for use while other
// threads are processing.
bool UseKernels(std::string_view name);

// The register width, in bits, of the kernels the last fused conversion and transpose
// (any thread) ran: 0 before the first.
int LastFusedWidth();

}  // namespace platform::dsp::test
