/*
 * Element-by-element arithmetic, copying and min/max search over float arrays, reporting the
 * outcome as a Status. The entry points run VAREN_DSP_CHECK on the length and pointers before
 * touching data, directly or through Extreme. Simple binary operations then pass a vector and a
 * scalar form of the same operation to EachPair or EachWithConstant, which must agree because the
 * position of an element decides which one handles it. No state is kept between calls.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "check.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::dsp {
namespace {

// dst[i] = op(a[i], b[i]), four elements to an SSE register where there is one: each
// element takes the same single operation as in the scalar tail, so the bits are the
// same. Each group of four is loaded before it is stored, which is what lets a source
// be the destination.
template <class Vector, class Scalar>
inline void EachPair(const float* a, const float* b, float* dst, int len, Vector vector, Scalar scalar) {
  // Shared by both loops, so the tail resumes where the groups of four stop: with len 10 the
  // groups cover 0 to 7 and the tail 8 and 9. Without SSE2 the tail does everything.
  int i = 0;
#if defined(__SSE2__)
  // Loads and stores are the unaligned forms, so the arrays need no 16-byte alignment. A source
  // may equal dst, but with dst one element past a source, a group would read old values where the
  // scalar loop reads fresh results.
  for (; i + 4 <= len; i += 4) _mm_storeu_ps(dst + i, vector(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#else
  (void)vector;
#endif
  for (; i < len; ++i) dst[i] = scalar(a[i], b[i]);
}

// dst[i] = op(a[i], value).
template <class Vector, class Scalar>
inline void EachWithConstant(const float* a, float value, float* dst, int len, Vector vector, Scalar scalar) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 v = _mm_set1_ps(value);
  for (; i + 4 <= len; i += 4) _mm_storeu_ps(dst + i, vector(_mm_loadu_ps(a + i), v));
#else
  (void)vector;
#endif
  for (; i < len; ++i) dst[i] = scalar(a[i], value);
}

}  // namespace

Status Zero(float* dst, int len) {
  VAREN_DSP_CHECK(len, dst);
  for (int i = 0; i < len; ++i) dst[i] = 0.0f;
  return kOk;
}

Status Set(float value, float* dst, int len) {
  VAREN_DSP_CHECK(len, dst);
  for (int i = 0; i < len; ++i) dst[i] = value;
  return kOk;
}

Status Copy(const float* src, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
  // memmove allows src and dst to overlap. Skipping it at length 0 matters because it requires
  // valid pointers even for zero bytes.
  if (len > 0) std::memmove(dst, src, static_cast<std::size_t>(len) * sizeof(float));
  return kOk;
}

Status Reverse(const float* src, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
  // In place, the ends are swapped moving inwards and an odd middle element stays put. The other
  // branch needs separate buffers, since a partial overlap would read elements already
  // overwritten.
  if (src == dst) {
    for (int i = 0, j = len - 1; i < j; ++i, --j) {
      float t = dst[i];
      dst[i] = dst[j];
      dst[j] = t;
    }
  } else {
    for (int i = 0; i < len; ++i) dst[i] = src[len - 1 - i];
  }
  return kOk;
}

Status Add(const float* a, const float* b, float* dst, int len) {
  VAREN_DSP_CHECK(len, a, b, dst);
  EachPair(
      a, b, dst, len, [](auto x, auto y) { return x + y; }, [](float x, float y) { return x + y; });
  return kOk;
}

Status AddInPlace(const float* src, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  EachPair(
      srcDst, src, srcDst, len, [](auto x, auto y) { return x + y; }, [](float x, float y) { return x + y; });
  return kOk;
}

Status Subtract(const float* a, const float* b, float* dst, int len) {
  VAREN_DSP_CHECK(len, a, b, dst);
  // The operands go in swapped, so the result is b - a: a = 3 and b = 10 give 7.
  EachPair(
      b, a, dst, len, [](auto x, auto y) { return x - y; }, [](float x, float y) { return x - y; });
  return kOk;
}

Status MultiplyInPlace(const float* src, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  EachPair(
      srcDst, src, srcDst, len, [](auto x, auto y) { return x * y; }, [](float x, float y) { return x * y; });
  return kOk;
}

Status MultiplyConstant(const float* src, float value, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
  EachWithConstant(
      src, value, dst, len, [](auto x, auto v) { return x * v; }, [](float x, float v) { return x * v; });
  return kOk;
}

Status MultiplyConstantInPlace(float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, srcDst);
  EachWithConstant(
      srcDst, value, srcDst, len, [](auto x, auto v) { return x * v; }, [](float x, float v) { return x * v; });
  return kOk;
}

namespace {

// 1 / value when value is a power of two whose reciprocal is a normal float too, else
// 0. Then x * (1 / value) is the same real number as x / value, so both round alike for
// every x (subnormal, infinite and NaN included, and with denormals flushed).
float ExactReciprocal(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  // A nonzero fraction means no power of two. Exponent 0 is zero or subnormal, 254 would give a
  // subnormal reciprocal, and 255 is infinity or NaN. The sign is not tested, so -4 yields -0.25,
  // while 3 yields 0.
  if ((bits & 0x7FFFFF) != 0 || exponent < 1 || exponent > 253) return 0.0f;
  return 1.0f / value;
}

}  // namespace

Status DivideConstantInPlace(float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, srcDst);
  // Also catches -0.0, and returns with the array untouched.
  if (value == 0.0f) return kDivideByZero;
  // Zero can serve as the "no exact reciprocal" mark because an accepted value never has a zero
  // reciprocal.
  if (const float reciprocal = ExactReciprocal(value); reciprocal != 0.0f) {
    for (int i = 0; i < len; ++i) srcDst[i] *= reciprocal;
  } else {
    for (int i = 0; i < len; ++i) srcDst[i] /= value;
  }
  return kOk;
}

Status AddProductConstant(const float* src, float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  // Two arrays and a constant fit neither helper, hence a separate group loop and tail. With
  // srcDst 1, src 3 and value 2 the result is 7.
  int i = 0;
#if defined(__SSE2__)
  const __m128 v = _mm_set1_ps(value);
  for (; i + 4 <= len; i += 4)
    _mm_storeu_ps(srcDst + i, _mm_add_ps(_mm_loadu_ps(srcDst + i), _mm_mul_ps(_mm_loadu_ps(src + i), v)));
#endif
  for (; i < len; ++i) srcDst[i] += src[i] * value;
  return kOk;
}

Status AbsInPlace(float* srcDst, int len) {
  VAREN_DSP_CHECK(len, srcDst);
  for (int i = 0; i < len; ++i) srcDst[i] = std::fabs(srcDst[i]);
  return kOk;
}

namespace {
template <class Better>
Status Extreme(const float* src, int len, float* result, Better better) {
  VAREN_DSP_CHECK(len, src, result);
  // An empty array has no extreme, so it gives kBadSize and *result is not written.
  if (len == 0 || !result) return len == 0 ? kBadSize : kNullPointer;
  // NaN stands for "no number seen yet", and best != best below tests for it. NaN inputs are
  // skipped, so Max of {NaN, 2, 5} is 5, and an array of NaNs yields NaN with kOk. Compiler
  // options that assume NaN never occurs would break this.
  float best = NAN;
  for (int i = 0; i < len; ++i) {
    float x = src[i];
    if (x != x) continue;
    if (best != best || better(x, best)) best = x;
  }
  *result = best;
  return kOk;
}
}  // namespace

Status Max(const float* src, int len, float* result) {
  return Extreme(src, len, result, [](float x, float best) { return x > best; });
}

Status Min(const float* src, int len, float* result) {
  return Extreme(src, len, result, [](float x, float best) { return x < best; });
}

Status Power(const float* base, const float* exponent, float* dst, int len) {
  VAREN_DSP_CHECK(len, base, exponent, dst);
  // Domain and range errors show up only in dst, as in pow(-2, 0.5) giving NaN; the status stays
  // kOk.
  for (int i = 0; i < len; ++i) dst[i] = std::pow(base[i], exponent[i]);
  return kOk;
}

}  // namespace platform::dsp
