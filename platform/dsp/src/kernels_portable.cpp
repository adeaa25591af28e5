// Portable kernels: plain loops over an 8-float array type, which the compiler maps
// to whatever vector unit the baseline target has.
#include <cstddef>
#include <cstring>

#include "kernels.h"
#include "scalar.h"
#include "simd_impl.h"

namespace platform::dsp::detail {
namespace {

// The backend that the Simd template in simd_impl.h is instantiated with here. The FFT and FIR
// code calls these functions by name, so their names, argument order and lane order have to stay
// as that template expects.
struct PortableOps {
  struct V {
    float v[8];
  };
  // Copying through memcpy asks no more than float alignment of p. FirBlock depends on that, as it
  // loads from x + i - k, which moves by one float per tap.
  static inline V load(const float* p) {
    V r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static inline void store(float* p, V a) { std::memcpy(p, a.v, sizeof a.v); }
  static inline V set1(float x) {
    V r;
    for (float& f : r.v) f = x;
    return r;
  }
#define VAREN_DSP_BINARY(name, expr)          \
  static inline V name(V a, V b) {            \
    V r;                                      \
    for (int i = 0; i < 8; ++i) r.v[i] = expr; \
    return r;                                 \
  }
  VAREN_DSP_BINARY(add, a.v[i] + b.v[i])
  VAREN_DSP_BINARY(sub, a.v[i] - b.v[i])
  VAREN_DSP_BINARY(mul, a.v[i] * b.v[i])
#undef VAREN_DSP_BINARY
  static inline V fmadd(V a, V b, V c) {
    V r;
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] * b.v[i] + c.v[i];
    return r;
  }
  // Subtracts c from the product, not the product from c; Simd::Mul builds the real part a.re * wr
  // - a.im * wi on that order.
  static inline V fmsub(V a, V b, V c) {
    V r;
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] * b.v[i] - c.v[i];
    return r;
  }
  // RealForward uses this to pair bin k with bin 512 - k: at k0 = 0 it loads bins 505 to 512 and
  // needs them as 512 down to 505.
  static inline V reverse(V a) {
    V r;
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[7 - i];
    return r;
  }
  static inline void transpose8(V* m) {
    for (int i = 0; i < 8; ++i) {
      // Starting above the diagonal swaps each pair once. From j = 0 each pair would be swapped
      // twice, leaving the matrix unchanged.
      for (int j = i + 1; j < 8; ++j) {
        float t = m[i].v[j];
        m[i].v[j] = m[j].v[i];
        m[j].v[i] = t;
      }
    }
  }
  static inline void deinterleave(const float* p, V& even, V& odd) {
    for (int i = 0; i < 8; ++i) {
      even.v[i] = p[2 * i];
      odd.v[i] = p[2 * i + 1];
    }
  }
  static inline void interleave(float* p, V even, V odd) {
    for (int i = 0; i < 8; ++i) {
      p[2 * i] = even.v[i];
      p[2 * i + 1] = odd.v[i];
    }
  }
};

using PortableSimd = Simd<PortableOps>;

void ComplexMultiply(const float* a, const float* b, float* dst, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    // All four parts are read before either store, so dst may be a or b. For (1 + 2i) * (3 + 4i)
    // this gives 3 - 8 = -5 and 4 + 6 = 10.
    float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
    dst[2 * i] = ar * br - ai * bi;
    dst[2 * i + 1] = ar * bi + ai * br;
  }
}

void S16ToF32(const std::int16_t* src, float* dst, int len, float scale) {
  // Runs from the end because the output is wider: with both buffers at one address, dst[i] covers
  // samples 2i and 2i + 1, and a forward loop would overwrite samples not yet read.
  for (int i = len - 1; i >= 0; --i) dst[i] = static_cast<float>(src[i]) * scale;
}
void S32ToF32(const std::int32_t* src, float* dst, int len, float scale) {
  for (int i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}
void S24ToF32(const std::uint8_t* src, float* dst, int len) {
  // Backwards for the same reason, with 3 bytes growing to 4. There is no scale, so the bytes FF
  // FF FF become -1.0.
  for (int i = len - 1; i >= 0; --i) dst[i] = S24At(src + 3 * i);
}
void F32ToS16(const float* src, std::int16_t* dst, int len, float scale) {
  // Scaling comes first, so saturation applies to the scaled value. FloatToS16 then truncates,
  // while FloatToS24 below rounds: 1.5 becomes 1 there and 2 here.
  for (int i = 0; i < len; ++i) dst[i] = FloatToS16(src[i] * scale);
}
void F32ToS32(const float* src, std::int32_t* dst, int len, float scale) {
  for (int i = 0; i < len; ++i) dst[i] = FloatToS32(src[i] * scale);
}
void F32ToS24(const float* src, std::uint8_t* dst, int len, float scale) {
  for (int i = 0; i < len; ++i) PutS24(dst + 3 * i, FloatToS24(src[i] * scale));
}

// A channel count known at compile time turns the inner loop into straight-line
// moves, which the compiler can vectorize for the baseline target.
template <int C>
void InterleaveFixed(const float* const* channel, int frames, float* dst) {
  const float* ch[C];
  // Local copies of the pointers save going back to the caller's table for each sample.
  for (int c = 0; c < C; ++c) ch[c] = channel[c];
  for (int f = 0; f < frames; ++f) {
    // The cast widens f before the multiplication, so the index is not limited to the range of
    // int.
    for (int c = 0; c < C; ++c) dst[static_cast<std::size_t>(f) * C + c] = ch[c][f];
  }
}

template <int C>
void DeinterleaveFixed(const float* src, int frames, float* const* channel) {
  float* ch[C];
  for (int c = 0; c < C; ++c) ch[c] = channel[c];
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < C; ++c) ch[c][f] = src[static_cast<std::size_t>(f) * C + c];
  }
}

void Interleave(const float* const* channel, int channels, int frames, float* dst) {
  switch (channels) {
    case 2: return InterleaveFixed<2>(channel, frames, dst);
    case 4: return InterleaveFixed<4>(channel, frames, dst);
    case 6: return InterleaveFixed<6>(channel, frames, dst);
    case 8: return InterleaveFixed<8>(channel, frames, dst);
    // Other channel counts, mono included, take the run-time loop over the whole range from 0 to
    // frames, with the same sample layout.
    default: return InterleaveFrames(channel, channels, 0, frames, dst);
  }
}

void Deinterleave(const float* src, int channels, int frames, float* const* channel) {
  switch (channels) {
    case 2: return DeinterleaveFixed<2>(src, frames, channel);
    case 4: return DeinterleaveFixed<4>(src, frames, channel);
    case 6: return DeinterleaveFixed<6>(src, frames, channel);
    case 8: return DeinterleaveFixed<8>(src, frames, channel);
    default: return DeinterleaveFrames(src, channels, 0, frames, channel);
  }
}

}  // namespace

// Filled by position, so the entries must follow the field order of Kernels. A shift among the
// trailing nulls would still compile.
const Kernels kPortableKernels = {
    "portable", 128,      PortableSimd::RealForward, PortableSimd::RealInverse, PortableSimd::FirBlock,
    ComplexMultiply, S16ToF32,                  S32ToF32,                  S24ToF32,
    F32ToS16,        F32ToS32,                  F32ToS24,                  Interleave,
    Deinterleave,    nullptr,                   nullptr,                   nullptr,
    nullptr,         nullptr,                   nullptr,                   nullptr,
    nullptr,         nullptr,                   nullptr,                   nullptr,
    nullptr,
};

}  // namespace platform::dsp::detail
