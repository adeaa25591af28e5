// What a sample conversion costs at least on this processor: for each of the six
// conversions, the fewest instructions that turn one buffer into the other at the
// width of a kernel set (256 or 512 bits), and nothing else. They share no code with
// the signal-processing library and do less than it must: no scale, no clamp, no NaN
// rule, no rounding other than the conversion instruction's own, no tail (lengths are
// a multiple of 64). Their results are not the library's; only their time is used, as
// the bound the library's conversions are held to.
#pragma once

#include <cstdint>

namespace bench::bounds {

// The goals of the library's conversions, as multiples of their bounds (measured on a
// 16-core Intel Xeon with AVX2 and AVX-512, both sets, five interleaved repetitions,
// medians; the ratios moved by up to a quarter between runs on the shared machine):
// - integer to float: the library adds one multiply per vector (the scale), and walks
//   from the end so that a buffer converts in place; where the stores bound the loop
//   the multiply is nearly free. Measured 1.0-1.6 (16-bit), 0.9-1.2 (24-bit, which the
//   library leaves unscaled), 1.0-1.1 (32-bit).
// - float to integer: the library adds the scale, the NaN rule and the clamp (three or
//   four float operations per vector where the bound has one conversion, on the same
//   two ports), and for 16 bits the pack and permute both have. Measured 2.1-3.2
//   (16-bit; AVX-512 ten operations per 32 samples against four), 1.7-2.4 (24-bit),
//   1.0-1.9 (32-bit).
inline constexpr double kGoalInt16ToFloat = 1.75;
inline constexpr double kGoalInt24ToFloat = 1.5;
inline constexpr double kGoalInt32ToFloat = 1.5;
inline constexpr double kGoalFloatToInt16 = 3.25;
inline constexpr double kGoalFloatToInt24 = 2.75;
inline constexpr double kGoalFloatToInt32 = 2.25;

// Widths with a bound: 256 and 512. Any other width (the portable set's 128) has none,
// and the functions below do nothing.
bool HasBound(int width);

void Int16ToFloat(int width, const std::int16_t* src, float* dst, int len);
void Int24ToFloat(int width, const std::uint8_t* src, float* dst, int len);
void Int32ToFloat(int width, const std::int32_t* src, float* dst, int len);
void FloatToInt16(int width, const float* src, std::int16_t* dst, int len);
void FloatToInt24(int width, const float* src, std::uint8_t* dst, int len);
void FloatToInt32(int width, const float* src, std::int32_t* dst, int len);

}  // namespace bench::bounds
