// One-sample forms of the conversions, shared by the portable kernels and the scalar
// ends of the SIMD kernels. Internal linkage on purpose: the SIMD translation unit is
// built for a newer instruction set, and no inline function of its may be picked by
// the linker for code that runs on older processors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dsp::detail {
namespace {

inline float S24At(const std::uint8_t* p) {
  std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                             (static_cast<std::uint32_t>(p[1]) << 8) |
                                             (static_cast<std::uint32_t>(p[2]) << 16));
  if (v & 0x800000) v -= 0x1000000;
  return static_cast<float>(v);
}

inline void PutS24(std::uint8_t* p, std::int32_t v) {
  std::uint32_t u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
}

// The comparisons come before any cast: a float to int cast outside the target's
// range is undefined, and NaN fails every comparison, so it lands on 0.
inline std::int16_t FloatToS16(float x) {
  if (!(x == x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
}

inline std::int32_t FloatToS32(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0f) return 2147483647;
  if (x <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(x);
}

// Half away from zero. Clamping to the integer bounds first keeps the rounded value in
// range; below 2^23 x - trunc(x) is exact, so the half test is exact too.
inline std::int32_t FloatToS24(float x) {
  if (!(x == x)) return 0;
  if (x >= 8388607.0f) return 8388607;
  if (x <= -8388608.0f) return -8388608;
  std::int32_t t = static_cast<std::int32_t>(x);
  float frac = x - static_cast<float>(t);
  if (frac >= 0.5f) ++t;
  if (frac <= -0.5f) --t;
  return t;
}

// Frames [begin, end) of a frame-major transpose, one float at a time: the tails of
// the vector forms and the channel counts they do not cover.
inline void InterleaveFrames(const float* const* channel, int channels, int begin, int end, float* dst) {
  for (int f = begin; f < end; ++f) {
    float* out = dst + static_cast<std::size_t>(f) * channels;
    for (int c = 0; c < channels; ++c) out[c] = channel[c][f];
  }
}

inline void DeinterleaveFrames(const float* src, int channels, int begin, int end, float* const* channel) {
  for (int f = begin; f < end; ++f) {
    const float* in = src + static_cast<std::size_t>(f) * channels;
    for (int c = 0; c < channels; ++c) channel[c][f] = in[c];
  }
}

}  // namespace
}  // namespace platform::dsp::detail
