// AVX2 + FMA kernels. This file alone is built with -mavx2 -mfma and is reached only
// after the start-up check has seen both features; it uses intrinsics and the
// internal-linkage helpers of scalar.h and simd_impl.h, nothing else.
#include <immintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "kernels.h"
#include "scalar.h"
#include "simd_impl.h"

namespace platform::dsp::detail {
namespace {

struct AvxOps {
  using V = __m256;
  static inline V load(const float* p) { return _mm256_loadu_ps(p); }
  static inline void store(float* p, V a) { _mm256_storeu_ps(p, a); }
  static inline V set1(float x) { return _mm256_set1_ps(x); }
  static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
  static inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static inline V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static inline V fmsub(V a, V b, V c) { return _mm256_fmsub_ps(a, b, c); }
  static inline V reverse(V a) {
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  static inline void transpose8(V* r) {
    __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
  static inline void deinterleave(const float* p, V& even, V& odd) {
    __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
    odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static inline void interleave(float* p, V even, V odd) {
    __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
};

using AvxSimd = Simd<AvxOps>;

void ComplexMultiply(const float* a, const float* b, float* dst, int pairs) {
  int i = 0;
  for (; i + 4 <= pairs; i += 4) {
    __m256 va = _mm256_loadu_ps(a + 2 * i), vb = _mm256_loadu_ps(b + 2 * i);
    __m256 swapped = _mm256_permute_ps(va, 0xB1);
    __m256 cross = _mm256_mul_ps(swapped, _mm256_movehdup_ps(vb));
    _mm256_storeu_ps(dst + 2 * i, _mm256_fmaddsub_ps(va, _mm256_moveldup_ps(vb), cross));
  }
  for (; i < pairs; ++i) {
    float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
    float re = ar * br - ai * bi, im = ai * br + ar * bi;
    dst[2 * i] = re;
    dst[2 * i + 1] = im;
  }
}

void S16ToF32(const std::int16_t* src, float* dst, int len, float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  auto floats = [s](const std::int16_t* p) {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), s);
  };
  // From the end, so that in place every sample is read before its float is written;
  // four vectors a step through pointers, all loaded before any is stored (a step
  // reads below 2(i + 8) and writes from 4(i - 24) up, above what the next one reads).
  // An indexed address costs an issue slot more per load and store on Intel cores,
  // and there the loop ran at half its store rate.
  const int head = len & 7;
  const std::int16_t* p = src + len;
  float* q = dst + len;
  while (p - src >= head + 32) {
    p -= 32;
    q -= 32;
    const __m256 f3 = floats(p + 24), f2 = floats(p + 16), f1 = floats(p + 8), f0 = floats(p);
    _mm256_storeu_ps(q + 24, f3);
    _mm256_storeu_ps(q + 16, f2);
    _mm256_storeu_ps(q + 8, f1);
    _mm256_storeu_ps(q, f0);
  }
  while (p - src >= head + 8) {
    p -= 8;
    q -= 8;
    _mm256_storeu_ps(q, floats(p));
  }
  for (int i = head - 1; i >= 0; --i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S32ToF32(const std::int32_t* src, float* dst, int len, float scale) {
  // Four vectors a step through pointers, loaded before any is stored (as S16ToF32).
  const __m256 s = _mm256_set1_ps(scale);
  auto floats = [s](const std::int32_t* p) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), s);
  };
  int i = 0;
  for (const std::int32_t* end = src + (len & ~31); src + i < end; i += 32) {
    const std::int32_t* p = src + i;
    float* q = dst + i;
    const __m256 f0 = floats(p), f1 = floats(p + 8), f2 = floats(p + 16), f3 = floats(p + 24);
    _mm256_storeu_ps(q, f0);
    _mm256_storeu_ps(q + 8, f1);
    _mm256_storeu_ps(q + 16, f2);
    _mm256_storeu_ps(q + 24, f3);
  }
  for (; i + 8 <= len; i += 8) _mm256_storeu_ps(dst + i, floats(src + i));
  for (; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S24ToF32(const std::uint8_t* src, float* dst, int len) {
  // Each sample into the top three bytes of a 32-bit lane, then an arithmetic shift
  // right by 8 sign-extends it. A chunk whose loads stay inside the source takes its
  // 24 bytes as two 16-byte halves 12 bytes apart, one into each half of a register
  // (a load and an insert: cheaper than a lane-crossing permute of one 32-byte load),
  // and shuffles both halves alike; the last ones load two overlapping halves the
  // other way. From the end, so that in place every source byte is read before its
  // float is written (a chunk at i writes from byte 4i up).
  const __m256i wide_mask = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                             -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128i lo_mask = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128i hi_mask = _mm_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
  auto floats = [&](const std::uint8_t* p) {
    const __m256i raw =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(raw, wide_mask), 8));
  };
  const int head = len & 7;
  int i = len - 8;
  for (; i >= head && i + 11 > len; i -= 8) {
    const std::uint8_t* p = src + 3 * i;
    __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lo_mask);
    __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), hi_mask);
    _mm256_storeu_ps(dst + i, _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_set_m128i(hi, lo), 8)));
  }
  // Four chunks a step, all loaded before any is stored: the loads of a step do not
  // wait behind the stores of the one before. In place the lowest store of a step
  // (from byte 4(i - 24)) stays above every byte the next step reads (below 3i - 64)
  // while i >= 32.
  for (; i - 24 >= head && i >= 32; i -= 32) {
    const __m256 f3 = floats(src + 3 * i), f2 = floats(src + 3 * (i - 8));
    const __m256 f1 = floats(src + 3 * (i - 16)), f0 = floats(src + 3 * (i - 24));
    _mm256_storeu_ps(dst + i, f3);
    _mm256_storeu_ps(dst + i - 8, f2);
    _mm256_storeu_ps(dst + i - 16, f1);
    _mm256_storeu_ps(dst + i - 24, f0);
  }
  for (; i >= head; i -= 8) _mm256_storeu_ps(dst + i, floats(src + 3 * i));
  for (i = head - 1; i >= 0; --i) dst[i] = S24At(src + 3 * i);
}

// x * s with NaN lanes cleared to 0.
inline __m256 ScaledNoNan(const float* p, __m256 s) {
  __m256 x = _mm256_mul_ps(_mm256_loadu_ps(p), s);
  return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}

void F32ToS16(const float* src, std::int16_t* dst, int len, float scale) {
  const __m256 hi = _mm256_set1_ps(32767.0f);
  int i = 0;
  const int bits = _mm_cvtsi128_si32(_mm_castps_si128(_mm_set_ss(scale)));
  if ((bits & 0x807FFFFF) == 0 && scale >= 2.0f && scale <= 18446744073709551616.0f) {
    // A scale 2^k, 1 <= k <= 64 (the callers' scales are powers of two), is added to the exponent bits: x clamped first
    // to [-32768, 32767] / 2^k (exact bounds) then times 2^k is exact, so the result is
    // the product's, one add in place of the multiply, and the clamp is the one the
    // product needed. NaN passes both clamps as their second operand; its exponent
    // bits wrap to a value far below 1, which truncates to 0 as NaN must, so no mask
    // is needed either. A zero or subnormal x becomes a tiny normal and truncates to 0
    // as its product does. Three operations on the two ports of float arithmetic
    // where the multiply, the NaN mask and the clamp took four.
    const __m256 top = _mm256_set1_ps(32767.0f / scale), bottom = _mm256_set1_ps(-32768.0f / scale);
    // The scale's own exponent field less the bias, moved back into place: k << 23.
    const __m256i exponent = _mm256_set1_epi32(bits - (127 << 23));
    auto convert = [&](const float* p) {
      const __m256 x = _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_loadu_ps(p)));
      return _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(x), exponent)));
    };
    for (const float* end = src + (len & ~31); src + i < end; i += 32) {
      const __m256i a = _mm256_packs_epi32(convert(src + i), convert(src + i + 8));
      const __m256i b = _mm256_packs_epi32(convert(src + i + 16), convert(src + i + 24));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(a, _MM_SHUFFLE(3, 1, 2, 0)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16),
                          _mm256_permute4x64_epi64(b, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    for (; i + 16 <= len; i += 16) {
      const __m256i packed = _mm256_packs_epi32(convert(src + i), convert(src + i + 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                          _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
  } else {
    // Only the top needs clamping before the truncation: values below -2^31 convert
    // to 0x80000000, and the saturating pack takes everything else into range.
    const __m256 s = _mm256_set1_ps(scale);
    for (; i + 16 <= len; i += 16) {
      __m256i a = _mm256_cvttps_epi32(_mm256_min_ps(ScaledNoNan(src + i, s), hi));
      __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(ScaledNoNan(src + i + 8, s), hi));
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
  }
  for (; i < len; ++i) dst[i] = FloatToS16(src[i] * scale);
}

void F32ToS32(const float* src, std::int32_t* dst, int len, float scale) {
  const __m256 s = _mm256_set1_ps(scale), top = _mm256_set1_ps(2147483648.0f);
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256 x = ScaledNoNan(src + i, s);
    // Out of range converts to 0x80000000, right at the bottom; flip it above the top.
    __m256i v = _mm256_cvttps_epi32(x);
    v = _mm256_xor_si256(v, _mm256_castps_si256(_mm256_cmp_ps(x, top, _CMP_GE_OQ)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
  }
  for (; i < len; ++i) dst[i] = FloatToS32(src[i] * scale);
}

void F32ToS24(const float* src, std::uint8_t* dst, int len, float scale) {
  const __m256 s = _mm256_set1_ps(scale), lo = _mm256_set1_ps(-8388608.0f), hi = _mm256_set1_ps(8388607.0f);
  // Halves go away from zero by adding the float just below one half, with the sign
  // of x, then truncating; 0.5 itself would push 0.49999997 up to 1. The add is fused
  // with the scaling: a power-of-two scale is exact (a result too small for a normal
  // float is far below the half's last bit), so one rounding of x*s + half equals the
  // two, and clamping after the add lands every value on the bound it reached before.
  const __m256 below_half = _mm256_set1_ps(0.49999997f), sign = _mm256_set1_ps(-0.0f);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i first24 = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
  auto chunk = [&](int at) {
    // NaN stays NaN through the fused add and, as the second operand, through max and
    // min; it converts to 0x80000000, whose three low bytes are the ones kept: 0.
    __m256 raw = _mm256_loadu_ps(src + at);
    __m256 x = _mm256_fmadd_ps(raw, s, _mm256_or_ps(_mm256_and_ps(raw, sign), below_half));
    __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(hi, _mm256_max_ps(lo, x)));
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(t, pack), gather);
  };
  int i = 0;
  // A full 32-byte store runs 8 bytes into the next chunk, which is written next
  // (and, in place, lies before any source not yet read); the last chunk is masked.
  for (; i + 24 <= len; i += 16) {
    __m256i b0 = chunk(i), b1 = chunk(i + 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * i), b0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * i + 24), b1);
  }
  for (; i + 8 <= len; i += 8) {
    __m256i b = chunk(i);
    if (i + 16 <= len) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * i), b);
    } else {
      _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + 3 * i), first24, b);
    }
  }
  for (; i < len; ++i) PutS24(dst + 3 * i, FloatToS24(src[i] * scale));
}

// ---- Frame-major transposes, 8 frames per step ------------------------------------
// A step moves 8 frames; the last one of a call, with fewer frames, runs the same
// transposes on masked loads and stores, so no call ends one float at a time.

// The lanes of vector k of a run of `count` floats that lie inside it.
inline __m256i LanesBelow(int count, int k) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count - 8 * k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Vector k of a run of `count` floats at p: whole, or (kPart) only its lanes inside the
// run, the others read as 0 and never written.
template <bool kPart>
inline __m256 LoadPart(const float* p, int count, int k) {
  if constexpr (kPart) return _mm256_maskload_ps(p + 8 * k, LanesBelow(count, k));
  return _mm256_loadu_ps(p + 8 * k);
}
template <bool kPart>
inline void StorePart(float* p, __m256 v, int count, int k) {
  if constexpr (kPart) {
    _mm256_maskstore_ps(p + 8 * k, LanesBelow(count, k), v);
  } else {
    _mm256_storeu_ps(p + 8 * k, v);
  }
}

// Four rows of 8 (a, b, c, d) to 8 frames of 4 in v[0..3], and back: unpack pairs,
// pick quads, then exchange the 128-bit halves.
inline void Transpose4x8(__m256 a, __m256 b, __m256 c, __m256 d, __m256* v) {
  __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  __m256 f04 = _mm256_shuffle_ps(t0, t2, 0x44), f15 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 f26 = _mm256_shuffle_ps(t1, t3, 0x44), f37 = _mm256_shuffle_ps(t1, t3, 0xEE);
  v[0] = _mm256_permute2f128_ps(f04, f15, 0x20);
  v[1] = _mm256_permute2f128_ps(f26, f37, 0x20);
  v[2] = _mm256_permute2f128_ps(f04, f15, 0x31);
  v[3] = _mm256_permute2f128_ps(f26, f37, 0x31);
}

inline void Transpose8x4(const __m256* v, __m256* c) {
  __m256 f04 = _mm256_permute2f128_ps(v[0], v[2], 0x20), f15 = _mm256_permute2f128_ps(v[0], v[2], 0x31);
  __m256 f26 = _mm256_permute2f128_ps(v[1], v[3], 0x20), f37 = _mm256_permute2f128_ps(v[1], v[3], 0x31);
  __m256 t0 = _mm256_unpacklo_ps(f04, f15), t1 = _mm256_unpackhi_ps(f04, f15);
  __m256 t2 = _mm256_unpacklo_ps(f26, f37), t3 = _mm256_unpackhi_ps(f26, f37);
  c[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  c[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
  c[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  c[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Frames f .. f+n (n = 8 unless kPart) of C channels.
template <int C, bool kPart>
inline void InterleaveStep(const float* const* ch, int f, int n, float* dst) {
  float* out = dst + C * static_cast<std::size_t>(f);
  const int count = C * n;
  if constexpr (C == 2) {
    __m256 a = LoadPart<kPart>(ch[0] + f, n, 0), b = LoadPart<kPart>(ch[1] + f, n, 0);
    __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    StorePart<kPart>(out, _mm256_permute2f128_ps(lo, hi, 0x20), count, 0);
    StorePart<kPart>(out, _mm256_permute2f128_ps(lo, hi, 0x31), count, 1);
  } else if constexpr (C == 4) {
    __m256 v[4];
    Transpose4x8(LoadPart<kPart>(ch[0] + f, n, 0), LoadPart<kPart>(ch[1] + f, n, 0),
                 LoadPart<kPart>(ch[2] + f, n, 0), LoadPart<kPart>(ch[3] + f, n, 0), v);
    for (int k = 0; k < 4; ++k) StorePart<kPart>(out, v[k], count, k);
  } else {
    // An 8 x 8 transpose (two empty rows for 6 channels), one frame per row. With 6
    // channels each frame's 8-float store runs two floats into the next frame, which
    // the next store writes again; the last row of a step is masked to its 6 floats.
    __m256 r[8];
    for (int c = 0; c < C; ++c) r[c] = LoadPart<kPart>(ch[c] + f, n, 0);
    for (int c = C; c < 8; ++c) r[c] = _mm256_setzero_ps();
    AvxOps::transpose8(r);
    const int rows = kPart ? n : 8;
    for (int j = 0; j < rows; ++j) {
      if (C == 8 || (!kPart && j < 7)) {
        _mm256_storeu_ps(out + C * j, r[j]);
      } else {
        _mm256_maskstore_ps(out + C * j, LanesBelow(C, 0), r[j]);
      }
    }
  }
}

template <int C, bool kPart>
inline void DeinterleaveStep(const float* src, int f, int n, float* const* ch) {
  const float* in = src + C * static_cast<std::size_t>(f);
  const int count = C * n;
  if constexpr (C == 2) {
    __m256 a = LoadPart<kPart>(in, count, 0), b = LoadPart<kPart>(in, count, 1);
    __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    StorePart<kPart>(ch[0] + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0))), n, 0);
    StorePart<kPart>(ch[1] + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0))), n, 0);
  } else if constexpr (C == 4) {
    __m256 v[4], c[4];
    for (int k = 0; k < 4; ++k) v[k] = LoadPart<kPart>(in, count, k);
    Transpose8x4(v, c);
    for (int i = 0; i < 4; ++i) StorePart<kPart>(ch[i] + f, c[i], n, 0);
  } else {
    // One frame per row: with 6 channels each row reads two floats of the next frame,
    // ignored, and the last row of a step is a masked load, so nothing past the step
    // is read.
    __m256 r[8];
    const int rows = kPart ? n : 8;
    for (int j = 0; j < rows; ++j) {
      if (C == 8 || (!kPart && j < 7)) {
        r[j] = _mm256_loadu_ps(in + C * j);
      } else {
        r[j] = _mm256_maskload_ps(in + C * j, LanesBelow(C, 0));
      }
    }
    for (int j = rows; j < 8; ++j) r[j] = _mm256_setzero_ps();
    AvxOps::transpose8(r);
    for (int c = 0; c < C; ++c) StorePart<kPart>(ch[c] + f, r[c], n, 0);
  }
}

template <int C>
void InterleaveFixed(const float* const* ch, int frames, float* dst) {
  int f = 0;
  for (; f + 8 <= frames; f += 8) InterleaveStep<C, false>(ch, f, 8, dst);
  if (f < frames) InterleaveStep<C, true>(ch, f, frames - f, dst);
}

template <int C>
void DeinterleaveFixed(const float* src, int frames, float* const* ch) {
  int f = 0;
  for (; f + 8 <= frames; f += 8) DeinterleaveStep<C, false>(src, f, 8, ch);
  if (f < frames) DeinterleaveStep<C, true>(src, f, frames - f, ch);
}

void Interleave(const float* const* ch, int channels, int frames, float* dst) {
  switch (channels) {
    case 2: return InterleaveFixed<2>(ch, frames, dst);
    case 4: return InterleaveFixed<4>(ch, frames, dst);
    case 6: return InterleaveFixed<6>(ch, frames, dst);
    case 8: return InterleaveFixed<8>(ch, frames, dst);
    default: return InterleaveFrames(ch, channels, 0, frames, dst);
  }
}

void Deinterleave(const float* src, int channels, int frames, float* const* ch) {
  switch (channels) {
    case 2: return DeinterleaveFixed<2>(src, frames, ch);
    case 4: return DeinterleaveFixed<4>(src, frames, ch);
    case 6: return DeinterleaveFixed<6>(src, frames, ch);
    case 8: return DeinterleaveFixed<8>(src, frames, ch);
    default: return DeinterleaveFrames(src, channels, 0, frames, ch);
  }
}

// ---- Conversions fused with the eight-channel transposes ----------------------------
// One step is 8 frames: 8 rows of one frame's 8 samples, converted in registers and
// transposed into 8 vectors of one channel's 8 frames (or the reverse). Per sample
// the arithmetic is that of the conversion kernels above; the transposes move bits.

// One frame of 8 packed 3-byte samples at p in the top three bytes of 8 int32 lanes
// (256 times each sample): bytes 0-15 and 8-23 as the two halves (the second load's
// insert is one instruction), each half's four samples placed by one in-lane shuffle.
// Nothing past the frame is read, and no lane-crossing permute is needed.
inline __m256i S24RowTimes256(const std::uint8_t* p) {
  const __m256i mask = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                        -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
  const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  return _mm256_shuffle_epi8(raw, mask);
}

// The 24 bytes of 8 floats, as F32ToS24's chunk makes them: samples 0-3 in the low 12
// bytes of the low half, samples 4-7 in the low 12 bytes of the high half (an in-lane
// shuffle; the lane-crossing permute that would join them is left to the stores).
inline __m256i S24HalfBytes(__m256 raw, __m256 s) {
  const __m256 lo = _mm256_set1_ps(-8388608.0f), hi = _mm256_set1_ps(8388607.0f);
  const __m256 below_half = _mm256_set1_ps(0.49999997f), sign = _mm256_set1_ps(-0.0f);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m256 x = _mm256_fmadd_ps(raw, s, _mm256_or_ps(_mm256_and_ps(raw, sign), below_half));
  __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(hi, _mm256_max_ps(lo, x)));
  return _mm256_shuffle_epi8(t, pack);
}

// Calls f(0) .. f(N-1), each index a constant: the arrays of eight registers below are
// indexed only by such constants, so they stay in registers (a loop the compiler does
// not unroll would keep them on the stack, each vector stored and loaded again).
template <int... I, class F>
inline void Unrolled(std::integer_sequence<int, I...>, F&& f) {
  (f(std::integral_constant<int, I>()), ...);
}
template <int N, class F>
inline void Repeat(F&& f) {
  Unrolled(std::make_integer_sequence<int, N>(), f);
}

// The 4 x 4 transpose within each 128-bit half of four vectors: lane k of vector i
// and lane i of vector k trade places, in the low half and in the high half.
inline void HalvesTranspose4(__m256 (&r)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  r[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
  r[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  r[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Two 128-bit halves from two addresses, as one vector (the load of the high half
// and its insert are one instruction, no lane-crossing permute).
inline __m256 LoadHalves(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}
inline __m256i LoadHalves(const std::int16_t* lo, const std::int16_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Steps of 8 frames; the last, with fewer, loads only its rows (the others are 0) and
// stores only its frames' lanes, so no call ends one sample at a time. The channel
// pointers are read once: the stores are floats, which could otherwise be taken to
// change them. Always inline, as the interleaving steps below: a call of its own takes
// the row function's captures through memory, which every store may then be taken to
// change, so each row would load them again.
template <class Row>
[[gnu::always_inline]] inline void Deinterleave8Steps(int frames, float* const* ch, Row row) {
  float* out[8];
  Repeat<8>([&](auto c) { out[c] = ch[c]; });
  int f = 0;
  for (; f + 8 <= frames; f += 8) {
    // Rows 0-3 and rows 4-7 each transposed within their 128-bit halves: vector c of a
    // group holds channel c of the group's 4 frames low and channel c + 4 high, stored
    // as halves (a lane-crossing permute costs more than the stores it saves, eight
    // micro-operations each on some processors).
    Repeat<2>([&](auto g) {
      constexpr int j0 = 4 * decltype(g)::value;
      __m256 r[4];
      Repeat<4>([&](auto j) { r[j] = row(f + j0 + j); });
      HalvesTranspose4(r);
      Repeat<4>([&](auto c) {
        _mm_storeu_ps(out[c] + f + j0, _mm256_castps256_ps128(r[c]));
        _mm_storeu_ps(out[c + 4] + f + j0, _mm256_extractf128_ps(r[c], 1));
      });
    });
  }
  if (f < frames) {
    const int n = frames - f;
    __m256 r[8];
    Repeat<8>([&](auto j) { r[j] = j < n ? row(f + j) : _mm256_setzero_ps(); });
    AvxOps::transpose8(r);
    const __m256i lanes = LanesBelow(n, 0);
    Repeat<8>([&](auto c) { _mm256_maskstore_ps(out[c] + f, lanes, r[c]); });
  }
}

// Eight frames of 16-bit samples as 32-bit units, each a pair of channels (2p, 2p + 1)
// with the even one in the low half. v[k] holds frames k and k + 4 (low and high half);
// after the 4 x 4 transpose of units in each 128-bit half, pair[p] holds channel pair p
// of frames 0 to 7 in order. Eight shuffles, where a transpose of the floats takes 32.
inline void S16PairsOfFrameHalves(const __m256i (&v)[4], __m256i (&pair)[4]) {
  const __m256i e = _mm256_unpacklo_epi32(v[0], v[1]), g = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i h = _mm256_unpacklo_epi32(v[2], v[3]), i = _mm256_unpackhi_epi32(v[2], v[3]);
  pair[0] = _mm256_unpacklo_epi64(e, h);
  pair[1] = _mm256_unpackhi_epi64(e, h);
  pair[2] = _mm256_unpacklo_epi64(g, i);
  pair[3] = _mm256_unpackhi_epi64(g, i);
}
// The same from l[k] holding frames 2k and 2k + 1 (the masked last step's loads).
inline void S16PairsOf8Frames(const __m256i (&l)[4], __m256i (&pair)[4]) {
  const __m256i v[4] = {_mm256_permute2x128_si256(l[0], l[2], 0x20),   // frame 0 | frame 4
                        _mm256_permute2x128_si256(l[0], l[2], 0x31),   // 1 | 5
                        _mm256_permute2x128_si256(l[1], l[3], 0x20),   // 2 | 6
                        _mm256_permute2x128_si256(l[1], l[3], 0x31)};  // 3 | 7
  S16PairsOfFrameHalves(v, pair);
}

// The channels of a pair kept in the top 16 bits of their units, the even one shifted
// up and the odd one with the low half cleared (no sign extension), so each unit is
// 65536 times the sample: its conversion is exact, and so is the product with the
// scale over 65536 (a power of two, normal for every accepted scale), which gives
// S16ToF32's floats.
void Deinterleave8S16From(const std::int16_t* src, int first, int frames, float* const* ch, float scale) {
  const __m256 s = _mm256_set1_ps(scale * (1.0f / 65536.0f));
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
  float* out[8];
  Repeat<8>([&](auto c) { out[c] = ch[c]; });
  auto convert = [&](const __m256i (&pair)[4], int f, auto store) {
    Repeat<4>([&](auto p) {
      const __m256i even = _mm256_slli_epi32(pair[p], 16);
      const __m256i odd = _mm256_and_si256(pair[p], top);
      store(out[2 * p] + f, _mm256_mul_ps(_mm256_cvtepi32_ps(even), s));
      store(out[2 * p + 1] + f, _mm256_mul_ps(_mm256_cvtepi32_ps(odd), s));
    });
  };
  int f = first;
  for (; f + 8 <= frames; f += 8) {
    // Frames k and k + 4 loaded as the halves of v[k].
    const std::int16_t* p = src + 8 * f;
    __m256i v[4];
    Repeat<4>([&](auto k) { v[k] = LoadHalves(p + 8 * k, p + 8 * (k + 4)); });
    __m256i pair[4];
    S16PairsOfFrameHalves(v, pair);
    convert(pair, f, [](float* at, __m256 x) { _mm256_storeu_ps(at, x); });
  }
  if (f < frames) {
    // The frames that are left, as 32-bit units (four to a frame); the others read as 0.
    const int n = frames - f;
    const int* p = reinterpret_cast<const int*>(src + 8 * f);
    __m256i l[4];
    Repeat<4>([&](auto k) { l[k] = _mm256_maskload_epi32(p + 8 * k, LanesBelow(4 * n, k)); });
    __m256i pair[4];
    S16PairsOf8Frames(l, pair);
    const __m256i lanes = LanesBelow(n, 0);
    convert(pair, f, [lanes](float* at, __m256 x) { _mm256_maskstore_ps(at, lanes, x); });
  }
}

void Deinterleave8S32(const std::int32_t* src, int frames, float* const* ch, float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  Deinterleave8Steps(frames, ch, [&](int f) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * f));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), s);
  });
}

// 256 times each sample converts exactly (24 significant bits), and its product with
// the scale over 256 (a power of two, normal for every accepted scale) is exact too:
// the sample's float times the scale, without the shift that would sign-extend first.
void Deinterleave8S24(const std::uint8_t* src, int frames, float* const* ch, float scale) {
  const __m256 s = _mm256_set1_ps(scale * (1.0f / 256.0f));
  Deinterleave8Steps(frames, ch, [&](int f) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(S24RowTimes256(src + 24 * f)), s);
  });
}

// NaN lanes cleared to 0.
inline __m256 NoNan(__m256 x) { return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q)); }

// Steps of 8 frames, the last one with the frames that are left (lanes past them read
// as 0); `put` writes row j (frame f + j) of a step of n frames.
template <class Put>
[[gnu::always_inline]] inline void Interleave8Steps(const float* const* ch, int first, int frames, Put put) {
  const float* in[8];
  Repeat<8>([&](auto c) { in[c] = ch[c]; });
  int f = first;
  for (; f + 8 <= frames; f += 8) {
    // Channels c and c + 4 of frames 0-3 (then 4-7) loaded as the halves of a vector:
    // the transposes within the halves give the rows, no lane-crossing permute.
    __m256 r[8];
    Repeat<2>([&](auto g) {
      constexpr int j0 = 4 * decltype(g)::value;
      __m256 q[4];
      Repeat<4>([&](auto c) { q[c] = LoadHalves(in[c] + f + j0, in[c + 4] + f + j0); });
      HalvesTranspose4(q);
      Repeat<4>([&](auto j) { r[j0 + j] = q[j]; });
    });
    put(r, f, std::integral_constant<int, 8>());
  }
  if (f < frames) {
    const int n = frames - f;
    const __m256i lanes = LanesBelow(n, 0);
    __m256 r[8];
    Repeat<8>([&](auto c) { r[c] = _mm256_maskload_ps(in[c] + f, lanes); });
    AvxOps::transpose8(r);
    put(r, f, n);
  }
}

// The reverse of Deinterleave8S16: each channel's 8 frames converted as F32ToS16 does,
// two channels packed into 32-bit units, and the units of frame k gathered by the 4 x 4
// transposes: twenty shuffles for the 8 frames, where a transpose of the floats and the
// packs take 32.
void Interleave8S16From(const float* const* ch, int first, int frames, std::int16_t* dst, float scale) {
  const __m256 s = _mm256_set1_ps(scale), hi = _mm256_set1_ps(32767.0f);
  // Within each 128-bit half, the four words of the even channel and the four of the
  // odd one that the pack leaves side by side, taken in turn.
  const __m256i alternate = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                             0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const float* in[8];
  Repeat<8>([&](auto c) { in[c] = ch[c]; });
  auto sample = [&](__m256 x) { return _mm256_cvttps_epi32(_mm256_min_ps(NoNan(_mm256_mul_ps(x, s)), hi)); };
  auto pairOf = [&](__m256 even, __m256 odd) {
    return _mm256_shuffle_epi8(_mm256_packs_epi32(sample(even), sample(odd)), alternate);
  };
  // Frames f .. f + n - 1 (n <= 8) from the rows of the 8 channels.
  auto put = [&](const __m256 (&r)[8], int f, auto n) {
    const __m256i a = pairOf(r[0], r[1]), b = pairOf(r[2], r[3]);
    const __m256i c = pairOf(r[4], r[5]), d = pairOf(r[6], r[7]);
    const __m256i e = _mm256_unpacklo_epi32(a, b), g = _mm256_unpackhi_epi32(a, b);
    const __m256i h = _mm256_unpacklo_epi32(c, d), i = _mm256_unpackhi_epi32(c, d);
    const __m256i f04 = _mm256_unpacklo_epi64(e, h), f15 = _mm256_unpackhi_epi64(e, h);
    const __m256i f26 = _mm256_unpacklo_epi64(g, i), f37 = _mm256_unpackhi_epi64(g, i);
    const __m256i two[4] = {_mm256_permute2x128_si256(f04, f15, 0x20), _mm256_permute2x128_si256(f26, f37, 0x20),
                            _mm256_permute2x128_si256(f04, f15, 0x31), _mm256_permute2x128_si256(f26, f37, 0x31)};
    Repeat<4>([&](auto k) {
      constexpr int j = 2 * decltype(k)::value;  // frames j and j + 1
      if (j >= n) return;
      if (j + 1 < n) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * (f + j)), two[k]);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * (f + j)), _mm256_castsi256_si128(two[k]));
      }
    });
  };
  int f = first;
  for (; f + 8 <= frames; f += 8) {
    // The units of frames k and k + 4 lie in the halves of the same vector after the
    // transposes: stored as halves, without the lane-crossing permutes of put.
    __m256 r[8];
    Repeat<8>([&](auto c) { r[c] = _mm256_loadu_ps(in[c] + f); });
    const __m256i a = pairOf(r[0], r[1]), b = pairOf(r[2], r[3]);
    const __m256i c = pairOf(r[4], r[5]), d = pairOf(r[6], r[7]);
    const __m256i e = _mm256_unpacklo_epi32(a, b), g = _mm256_unpackhi_epi32(a, b);
    const __m256i h = _mm256_unpacklo_epi32(c, d), i = _mm256_unpackhi_epi32(c, d);
    const __m256i units[4] = {_mm256_unpacklo_epi64(e, h), _mm256_unpackhi_epi64(e, h),
                              _mm256_unpacklo_epi64(g, i), _mm256_unpackhi_epi64(g, i)};
    Repeat<4>([&](auto k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * (f + k)), _mm256_castsi256_si128(units[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * (f + k + 4)), _mm256_extracti128_si256(units[k], 1));
    });
  }
  if (f < frames) {
    const int n = frames - f;
    const __m256i lanes = LanesBelow(n, 0);
    __m256 r[8];
    Repeat<8>([&](auto c) { r[c] = _mm256_maskload_ps(in[c] + f, lanes); });
    put(r, f, n);
  }
}

void Interleave8S32From(const float* const* ch, int first, int frames, std::int32_t* dst, float scale) {
  const __m256 s = _mm256_set1_ps(scale), top = _mm256_set1_ps(2147483648.0f);
  Interleave8Steps(ch, first, frames, [&](const __m256(&r)[8], int f, auto n) {
    Repeat<8>([&](auto j) {
      if (j >= n) return;
      __m256 x = NoNan(_mm256_mul_ps(r[j], s));
      // Out of range converts to 0x80000000, right at the bottom; flip it above the top.
      __m256i v = _mm256_cvttps_epi32(x);
      v = _mm256_xor_si256(v, _mm256_castps_si256(_mm256_cmp_ps(x, top, _CMP_GE_OQ)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * (f + j)), v);
    });
  });
}

void Interleave8S24From(const float* const* ch, int first, int frames, std::uint8_t* dst, float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  Interleave8Steps(ch, first, frames, [s, dst, frames](const __m256(&r)[8], int f, auto n) {
    // Each frame as two 16-byte stores of 12 bytes each, the second 12 bytes in: a
    // store's last 4 bytes run into what the next store writes. The call's last frame
    // ends with an 8-byte and a 4-byte store instead, so nothing past it is written.
    Repeat<8>([&](auto j) {
      if (j >= n) return;
      const __m256i b = S24HalfBytes(r[j], s);
      const __m128i low = _mm256_castsi256_si128(b), high = _mm256_extracti128_si256(b, 1);
      std::uint8_t* out = dst + 24 * (f + j);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
      // Every row of a whole step but its last has a frame after it: no test there.
      if (j + 1 < n || f + j + 1 < frames) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), high);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
        const int last = _mm_extract_epi32(high, 2);
        std::memcpy(out + 20, &last, sizeof last);
      }
    });
  });
}

void Deinterleave8S16(const std::int16_t* src, int frames, float* const* ch, float scale) {
  Deinterleave8S16From(src, 0, frames, ch, scale);
}
void Interleave8S16(const float* const* ch, int frames, std::int16_t* dst, float scale) {
  Interleave8S16From(ch, 0, frames, dst, scale);
}
void Interleave8S24(const float* const* ch, int frames, std::uint8_t* dst, float scale) {
  Interleave8S24From(ch, 0, frames, dst, scale);
}
void Interleave8S32(const float* const* ch, int frames, std::int32_t* dst, float scale) {
  Interleave8S32From(ch, 0, frames, dst, scale);
}

// ---- Conversions fused with the transposes of 2 to 7 channels ------------------------
// The same steps as the transposes above, with each vector converted as it is loaded
// (or before it is stored): 8 frames a step, per sample the arithmetic of the flat
// conversion kernels, so that the results are the two steps' bits. A step reads (and
// writes) a little past its frames: up to 8 - C samples of the next frame where a
// row is one frame, and the 24-bit loads and stores 4 and 8 bytes past their 8
// samples. So (unless kExactStep) the loop stops kSlackFrames frames short of the end,
// where that reach lies inside the call's own samples, and the last frames run
// through the same steps on zero-padded copies on the stack.

constexpr int kSlackFrames = 4;

// Loads of 8 samples as floats, times the scale.
struct FromS16 {
  using Sample = std::int16_t;
  __m256 s;
  static const Sample* At(const Sample* p, std::size_t i) { return p + i; }
  __m256 Load(const Sample* p) const {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), s);
  }
};
struct FromS32 {
  using Sample = std::int32_t;
  __m256 s;
  static const Sample* At(const Sample* p, std::size_t i) { return p + i; }
  __m256 Load(const Sample* p) const {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), s);
  }
};
// The exact integer value as S24ToF32 makes it, then the scale: a power of two, so the
// product is the one the flat conversion and a multiply give. Reads 28 bytes.
struct FromS24 {
  using Sample = std::uint8_t;
  __m256 s;
  __m256i mask = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                  -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  static const Sample* At(const Sample* p, std::size_t i) { return p + 3 * i; }
  __m256 Load(const Sample* p) const {
    const __m256i raw =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(raw, mask), 8)), s);
  }
};

// Stores of 8 floats as samples, converted as F32ToS16, F32ToS32 and F32ToS24 do.
inline __m256 TimesNoNan(__m256 v, __m256 s) {
  const __m256 x = _mm256_mul_ps(v, s);
  return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}
struct ToS16 {
  using Sample = std::int16_t;
  __m256 s;
  __m256 hi = _mm256_set1_ps(32767.0f);
  static Sample* At(Sample* p, std::size_t i) { return p + i; }
  void Store(Sample* p, __m256 v) const {
    const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(TimesNoNan(v, s), hi));
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
  }
};
struct ToS32 {
  using Sample = std::int32_t;
  __m256 s;
  __m256 top = _mm256_set1_ps(2147483648.0f);
  static Sample* At(Sample* p, std::size_t i) { return p + i; }
  void Store(Sample* p, __m256 v) const {
    const __m256 x = TimesNoNan(v, s);
    const __m256i t = _mm256_xor_si256(_mm256_cvttps_epi32(x), _mm256_castps_si256(_mm256_cmp_ps(x, top, _CMP_GE_OQ)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), t);
  }
};
// Writes 32 bytes: the 8 samples and 8 bytes past them.
struct ToS24 {
  using Sample = std::uint8_t;
  __m256 s;
  __m256 lo = _mm256_set1_ps(-8388608.0f), hi = _mm256_set1_ps(8388607.0f);
  __m256 below_half = _mm256_set1_ps(0.49999997f), sign = _mm256_set1_ps(-0.0f);
  __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                  0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  static Sample* At(Sample* p, std::size_t i) { return p + 3 * i; }
  void Store(Sample* p, __m256 raw) const {
    const __m256 x = _mm256_fmadd_ps(raw, s, _mm256_or_ps(_mm256_and_ps(raw, sign), below_half));
    const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(hi, _mm256_max_ps(lo, x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(t, pack), gather));
  }
};

// Stereo and 5.1 take fewer shuffles than the transposes above: the shuffle port,
// not the arithmetic, bounds these steps. In a run where channel c of frame t lies
// at stride * t + c, the frames of one channel fall in distinct lanes of the three
// vectors that hold them (for 3 x 8 and 6 x 4 of them), so two blends and one permute
// gather a channel, and the reverse spreads one.
constexpr int StrideLane(int stride, int c, int t) { return (stride * t + c) % 8; }
// The lanes of vector `vec` (of three) holding channel c's first n frames.
constexpr int StrideMask(int stride, int c, int n, int vec) {
  int m = 0;
  for (int t = 0; t < n; ++t) {
    if ((stride * t + c) / 8 == vec) m |= 1 << StrideLane(stride, c, t);
  }
  return m;
}
// For a spread: the frame (base + t) that lane p takes from channel c, 0 for a lane
// that is not the channel's.
constexpr int SpreadFrame(int stride, int c, int n, int base, int p) {
  for (int t = 0; t < n; ++t) {
    if (StrideLane(stride, c, t) == p) return base + t;
  }
  return 0;
}
// The lanes of vector `vec` that channel c owns.
constexpr int OwnerMask(int stride, int vec, int c) {
  int m = 0;
  for (int p = 0; p < 8; ++p) {
    if ((8 * vec + p) % stride == c) m |= 1 << p;
  }
  return m;
}

template <int kStride, int kC, int kN>
inline __m256 Gather3(__m256 a, __m256 b, __m256 c) {
  constexpr int m1 = StrideMask(kStride, kC, kN, 1), m2 = StrideMask(kStride, kC, kN, 2);
  const __m256 picked = _mm256_blend_ps(_mm256_blend_ps(a, b, m1), c, m2);
  // Frame t to lane t (and again to lane kN + t when kN is 4).
  const __m256i to = _mm256_setr_epi32(StrideLane(kStride, kC, 0 % kN), StrideLane(kStride, kC, 1 % kN),
                                       StrideLane(kStride, kC, 2 % kN), StrideLane(kStride, kC, 3 % kN),
                                       StrideLane(kStride, kC, 4 % kN), StrideLane(kStride, kC, 5 % kN),
                                       StrideLane(kStride, kC, 6 % kN), StrideLane(kStride, kC, 7 % kN));
  return _mm256_permutevar8x32_ps(picked, to);
}

template <int kStride, int kC, int kN, int kBase>
inline __m256 Spread(__m256 r) {
  const __m256i from = _mm256_setr_epi32(
      SpreadFrame(kStride, kC, kN, kBase, 0), SpreadFrame(kStride, kC, kN, kBase, 1),
      SpreadFrame(kStride, kC, kN, kBase, 2), SpreadFrame(kStride, kC, kN, kBase, 3),
      SpreadFrame(kStride, kC, kN, kBase, 4), SpreadFrame(kStride, kC, kN, kBase, 5),
      SpreadFrame(kStride, kC, kN, kBase, 6), SpreadFrame(kStride, kC, kN, kBase, 7));
  return _mm256_permutevar8x32_ps(r, from);
}

// Six vectors of 8 consecutive samples (8 frames of 6) to the channels' 8 frames.
inline void SixToChannels(const __m256 (&v)[6], float* const* ch, std::size_t f) {
  Repeat<6>([&](auto c) {
    constexpr int kC = c;
    const __m256 lo = Gather3<6, kC, 4>(v[0], v[1], v[2]), hi = Gather3<6, kC, 4>(v[3], v[4], v[5]);
    _mm256_storeu_ps(ch[kC] + f, _mm256_blend_ps(lo, hi, 0xF0));
  });
}

// The reverse: each channel spread twice (frames 0-3 and 4-7), then each output
// vector blended from the six, stored in rising order.
template <class To>
inline void ChannelsToSix(const float* const* ch, std::size_t f, typename To::Sample* dst, std::size_t i, const To& to) {
  __m256 q[2][6];
  Repeat<6>([&](auto c) {
    constexpr int kC = c;
    const __m256 r = _mm256_loadu_ps(ch[kC] + f);
    q[0][kC] = Spread<6, kC, 4, 0>(r);
    q[1][kC] = Spread<6, kC, 4, 4>(r);
  });
  Repeat<2>([&](auto h) {
    constexpr int kH = h;
    Repeat<3>([&](auto k) {
      constexpr int kK = k;
      __m256 o = q[kH][0];
      o = _mm256_blend_ps(o, q[kH][1], OwnerMask(6, kK, 1));
      o = _mm256_blend_ps(o, q[kH][2], OwnerMask(6, kK, 2));
      o = _mm256_blend_ps(o, q[kH][3], OwnerMask(6, kK, 3));
      o = _mm256_blend_ps(o, q[kH][4], OwnerMask(6, kK, 4));
      o = _mm256_blend_ps(o, q[kH][5], OwnerMask(6, kK, 5));
      to.Store(To::At(dst, i + 8 * (3 * kH + kK)), o);
    });
  });
}

// 16-bit pairs: a 32-bit lane holding a frame's samples of two channels, the first in
// its low half. Shifts sign-extend each half into a lane of its own, no shuffle.
inline void S16PairToChannels(__m256i pairs, float* first, float* second, __m256 s) {
  const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16), b = _mm256_srai_epi32(pairs, 16);
  _mm256_storeu_ps(first, _mm256_mul_ps(_mm256_cvtepi32_ps(a), s));
  _mm256_storeu_ps(second, _mm256_mul_ps(_mm256_cvtepi32_ps(b), s));
}

// Frames f .. f+8 of 2 or 6 channels of 16-bit samples starting at in: one pair
// vector for stereo; for 5.1 the three pairs of a frame are lanes 3t, 3t+1, 3t+2 of
// three vectors, gathered as channels are above.
template <int C>
inline void S16PairsStep(const std::int16_t* in, std::size_t f, float* const* ch, __m256 s) {
  if constexpr (C == 2) {
    S16PairToChannels(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), ch[0] + f, ch[1] + f, s);
  } else {
    const __m256 v0 = _mm256_loadu_ps(reinterpret_cast<const float*>(in));
    const __m256 v1 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 16));
    const __m256 v2 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 32));
    Repeat<3>([&](auto k) {
      constexpr int kK = k;
      S16PairToChannels(_mm256_castps_si256(Gather3<3, kK, 8>(v0, v1, v2)), ch[2 * kK] + f, ch[2 * kK + 1] + f, s);
    });
  }
}

// Stereo and 5.1 to 16-bit pairs: each channel converted as F32ToS16 does (the bottom
// clamp is the saturating pack's), the second of a pair shifted into the high halves;
// 5.1's three pair vectors spread and blended into three of frames.
inline __m256i S16Lanes(const float* p, const ToS16& to) {
  const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(TimesNoNan(_mm256_loadu_ps(p), to.s), to.hi));
  return _mm256_max_epi32(t, _mm256_set1_epi32(-32768));
}
inline __m256i S16Pairs(__m256i first, __m256i second) {
  return _mm256_or_si256(_mm256_and_si256(first, _mm256_set1_epi32(0xffff)), _mm256_slli_epi32(second, 16));
}
template <int C>
inline void S16PairsOutStep(const float* const* ch, std::size_t f, std::int16_t* out, const ToS16& to) {
  if constexpr (C == 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), S16Pairs(S16Lanes(ch[0] + f, to), S16Lanes(ch[1] + f, to)));
  } else {
    __m256 q[3];
    Repeat<3>([&](auto k) {
      constexpr int kK = k;
      const __m256i pairs = S16Pairs(S16Lanes(ch[2 * kK] + f, to), S16Lanes(ch[2 * kK + 1] + f, to));
      q[kK] = Spread<3, kK, 8, 0>(_mm256_castsi256_ps(pairs));
    });
    Repeat<3>([&](auto v) {
      constexpr int kV = v;
      __m256 o = _mm256_blend_ps(q[0], q[1], OwnerMask(3, kV, 1));
      o = _mm256_blend_ps(o, q[2], OwnerMask(3, kV, 2));
      _mm256_storeu_ps(reinterpret_cast<float*>(out + 16 * kV), o);
    });
  }
}

// Frames f .. f+8 of C channels from the samples at src.
template <int C, class From>
inline void DeinterleaveFromStep(const typename From::Sample* src, std::size_t f, float* const* ch, const From& from) {
  const std::size_t i = C * f;
  if constexpr ((C == 2 || C == 6) && std::is_same_v<From, FromS16>) {
    S16PairsStep<C>(src + i, f, ch, from.s);
  } else if constexpr (C == 6) {
    __m256 v[6];
    for (int k = 0; k < 6; ++k) v[k] = from.Load(From::At(src, i + 8 * k));
    SixToChannels(v, ch, f);
  } else if constexpr (C == 2) {
    const __m256 a = from.Load(From::At(src, i)), b = from.Load(From::At(src, i + 8));
    const __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(ch[0] + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(ch[1] + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0))));
  } else if constexpr (C == 4) {
    __m256 v[4], c[4];
    for (int k = 0; k < 4; ++k) v[k] = from.Load(From::At(src, i + 8 * k));
    Transpose8x4(v, c);
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(ch[k] + f, c[k]);
  } else {
    // One frame per row, its lanes past C taken from the next frame and dropped.
    __m256 r[8];
    for (int j = 0; j < 8; ++j) r[j] = from.Load(From::At(src, i + C * j));
    AvxOps::transpose8(r);
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(ch[c] + f, r[c]);
  }
}

template <int C, class To>
inline void InterleaveToStep(const float* const* ch, std::size_t f, typename To::Sample* dst, const To& to) {
  const std::size_t i = C * f;
  if constexpr ((C == 2 || C == 6) && std::is_same_v<To, ToS16>) {
    S16PairsOutStep<C>(ch, f, dst + i, to);
  } else if constexpr (C == 6) {
    ChannelsToSix(ch, f, dst, i, to);
  } else if constexpr (C == 2) {
    const __m256 a = _mm256_loadu_ps(ch[0] + f), b = _mm256_loadu_ps(ch[1] + f);
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    to.Store(To::At(dst, i), _mm256_permute2f128_ps(lo, hi, 0x20));
    to.Store(To::At(dst, i + 8), _mm256_permute2f128_ps(lo, hi, 0x31));
  } else if constexpr (C == 4) {
    __m256 v[4];
    Transpose4x8(_mm256_loadu_ps(ch[0] + f), _mm256_loadu_ps(ch[1] + f), _mm256_loadu_ps(ch[2] + f),
                 _mm256_loadu_ps(ch[3] + f), v);
    for (int k = 0; k < 4; ++k) to.Store(To::At(dst, i + 8 * k), v[k]);
  } else {
    // One frame per row, in rising order: what a row writes past its frame, the next
    // row (or the next step) writes again.
    __m256 r[8];
    for (int c = 0; c < C; ++c) r[c] = _mm256_loadu_ps(ch[c] + f);
    for (int c = C; c < 8; ++c) r[c] = _mm256_setzero_ps();
    AvxOps::transpose8(r);
    for (int j = 0; j < 8; ++j) to.Store(To::At(dst, i + C * j), r[j]);
  }
}

// The last frames (fewer than 8 + kSlackFrames) run on copies of at most 16 frames,
// with room for the steps' reach past them.
constexpr int kTailFrames = 16;
constexpr int kTailSamples = (kTailFrames + 2) * 8;

template <class Sample>
constexpr std::size_t kSampleBytes = std::is_same_v<Sample, std::uint8_t> ? 3 : sizeof(Sample);

// Whether a step reads and writes only its own frames' samples: then the last frames
// of a call of at least 8 run as a step over its last 8, writing some frames again
// with the same values (nothing the step reads is written: the buffers are apart).
template <int C, class Sample>
constexpr bool kExactStep = (C == 2 || C == 4 || C == 6) && !std::is_same_v<Sample, std::uint8_t>;

// The channel pointers and the constants are copied to locals first: a store through
// a sample pointer could otherwise change the caller's, so every step would load them
// again (the library is built without type-based aliasing).
template <int C, class From>
void DeinterleaveFrom(const typename From::Sample* src, int frames, float* const* channel, const From& constants) {
  using Sample = typename From::Sample;
  const From from = constants;
  float* ch[C];
  for (int c = 0; c < C; ++c) ch[c] = channel[c];
  int f = 0;
  if constexpr (kExactStep<C, Sample>) {
    if (frames >= 8) {
      for (; f + 8 <= frames; f += 8) DeinterleaveFromStep<C>(src, f, ch, from);
      if (f < frames) DeinterleaveFromStep<C>(src, frames - 8, ch, from);
      return;
    }
  } else {
    for (; f + 8 + kSlackFrames <= frames; f += 8) DeinterleaveFromStep<C>(src, f, ch, from);
  }
  const int rest = frames - f;
  if (rest == 0) return;
  alignas(32) Sample pad[kTailSamples * kSampleBytes<Sample> / sizeof(Sample)] = {};
  alignas(32) float out[C][kTailFrames];
  float* at[C];
  for (int c = 0; c < C; ++c) at[c] = out[c];
  std::memcpy(pad, From::At(src, C * static_cast<std::size_t>(f)), kSampleBytes<Sample> * C * rest);
  for (int g = 0; g < rest; g += 8) DeinterleaveFromStep<C>(pad, g, at, from);
  for (int c = 0; c < C; ++c) std::memcpy(ch[c] + f, out[c], sizeof(float) * rest);
}

template <int C, class To>
void InterleaveTo(const float* const* channel, int frames, typename To::Sample* dst, const To& constants) {
  using Sample = typename To::Sample;
  const To to = constants;
  const float* ch[C];
  for (int c = 0; c < C; ++c) ch[c] = channel[c];
  int f = 0;
  if constexpr (kExactStep<C, Sample>) {
    if (frames >= 8) {
      for (; f + 8 <= frames; f += 8) InterleaveToStep<C>(ch, f, dst, to);
      if (f < frames) InterleaveToStep<C>(ch, frames - 8, dst, to);
      return;
    }
  } else {
    for (; f + 8 + kSlackFrames <= frames; f += 8) InterleaveToStep<C>(ch, f, dst, to);
  }
  const int rest = frames - f;
  if (rest == 0) return;
  alignas(32) float in[C][kTailFrames] = {};
  alignas(32) Sample pad[kTailSamples * kSampleBytes<Sample> / sizeof(Sample)];
  const float* at[C];
  for (int c = 0; c < C; ++c) {
    std::memcpy(in[c], ch[c] + f, sizeof(float) * rest);
    at[c] = in[c];
  }
  for (int g = 0; g < rest; g += 8) InterleaveToStep<C>(at, g, pad, to);
  std::memcpy(To::At(dst, C * static_cast<std::size_t>(f)), pad, kSampleBytes<Sample> * C * rest);
}

template <class From>
void DeinterleaveFromAny(const typename From::Sample* src, int channels, int frames, float* const* ch, const From& from) {
  switch (channels) {
    case 2: return DeinterleaveFrom<2>(src, frames, ch, from);
    case 3: return DeinterleaveFrom<3>(src, frames, ch, from);
    case 4: return DeinterleaveFrom<4>(src, frames, ch, from);
    case 5: return DeinterleaveFrom<5>(src, frames, ch, from);
    case 6: return DeinterleaveFrom<6>(src, frames, ch, from);
    case 7: return DeinterleaveFrom<7>(src, frames, ch, from);
    default: break;
  }
}

template <class To>
void InterleaveToAny(const float* const* ch, int channels, int frames, typename To::Sample* dst, const To& to) {
  switch (channels) {
    case 2: return InterleaveTo<2>(ch, frames, dst, to);
    case 3: return InterleaveTo<3>(ch, frames, dst, to);
    case 4: return InterleaveTo<4>(ch, frames, dst, to);
    case 5: return InterleaveTo<5>(ch, frames, dst, to);
    case 6: return InterleaveTo<6>(ch, frames, dst, to);
    case 7: return InterleaveTo<7>(ch, frames, dst, to);
    default: break;
  }
}

void DeinterleaveS16(const std::int16_t* src, int channels, int frames, float* const* ch, float scale) {
  DeinterleaveFromAny(src, channels, frames, ch, FromS16{_mm256_set1_ps(scale)});
}
void DeinterleaveS24(const std::uint8_t* src, int channels, int frames, float* const* ch, float scale) {
  DeinterleaveFromAny(src, channels, frames, ch, FromS24{_mm256_set1_ps(scale)});
}
void DeinterleaveS32(const std::int32_t* src, int channels, int frames, float* const* ch, float scale) {
  DeinterleaveFromAny(src, channels, frames, ch, FromS32{_mm256_set1_ps(scale)});
}
void InterleaveS16(const float* const* ch, int channels, int frames, std::int16_t* dst, float scale) {
  InterleaveToAny(ch, channels, frames, dst, ToS16{_mm256_set1_ps(scale)});
}
void InterleaveS24(const float* const* ch, int channels, int frames, std::uint8_t* dst, float scale) {
  InterleaveToAny(ch, channels, frames, dst, ToS24{_mm256_set1_ps(scale)});
}
void InterleaveS32(const float* const* ch, int channels, int frames, std::int32_t* dst, float scale) {
  InterleaveToAny(ch, channels, frames, dst, ToS32{_mm256_set1_ps(scale)});
}


}  // namespace

// Frames [first, frames) of the fused eight-channel kernels, for the AVX-512 forms'
// last frames: the channel pointers are not offset, so nothing builds an array of them.
void Deinterleave8S16Avx2From(const std::int16_t* src, int first, int frames, float* const* ch, float scale) {
  Deinterleave8S16From(src, first, frames, ch, scale);
}
void Interleave8S16Avx2From(const float* const* ch, int first, int frames, std::int16_t* dst, float scale) {
  Interleave8S16From(ch, first, frames, dst, scale);
}
void Interleave8S24Avx2From(const float* const* ch, int first, int frames, std::uint8_t* dst, float scale) {
  Interleave8S24From(ch, first, frames, dst, scale);
}
void Interleave8S32Avx2From(const float* const* ch, int first, int frames, std::int32_t* dst, float scale) {
  Interleave8S32From(ch, first, frames, dst, scale);
}

const Kernels kAvx2Kernels = {
    "avx2", 256,          AvxSimd::RealForward, AvxSimd::RealInverse, AvxSimd::FirBlock,
    ComplexMultiply, S16ToF32,             S32ToF32,             S24ToF32,
    F32ToS16,        F32ToS32,             F32ToS24,             Interleave,
    Deinterleave,    Deinterleave8S16,     Deinterleave8S24,     Deinterleave8S32,
    Interleave8S16,  Interleave8S24,       Interleave8S32,       DeinterleaveS16,
    DeinterleaveS24, DeinterleaveS32,      InterleaveS16,        InterleaveS24,
    InterleaveS32,
};

}  // namespace platform::dsp::detail
