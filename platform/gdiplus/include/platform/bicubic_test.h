// Test API of the bicubic resampler: run each of its forms the processor has, so tests
// can hold them to the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::gdiplus::test {

// "portable", then "avx512" where the processor has it; the last is the one chosen at
// start-up.
std::vector<std::string> AvailableResamplers();

// Every following draw resamples with the named form; "" goes back to the start-up
// choice. False (and no change) for a form this processor cannot run. Not for use while
// other threads draw.
bool UseResampler(std::string_view name);

}  // namespace platform::gdiplus::test
