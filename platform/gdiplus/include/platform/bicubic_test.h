// Test API of the bicubic resampler: run each of its forms the processor has, so tests
// can hold them to the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::gdiplus::test {

// "portable", then "avx2" and "avx512" where the processor has them.
std::vector<std::string> AvailableResamplers();

// The form the following draws use: at start-up the widest the processor has that is
// no wider than the signal-processing kernel set in use (VAREN_KERNELS).
std::string ResamplerInUse();

// Every following draw resamples with the named form; "" goes back to the start-up
// choice. False (and no change) for a form this processor cannot run. Not for use while
// other threads draw.
bool UseResampler(std::string_view name);

}  // namespace platform::gdiplus::test
