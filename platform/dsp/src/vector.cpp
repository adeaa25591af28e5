#include <cmath>
#include <cstdint>
#include <cstring>

#include "check.h"

namespace platform::dsp {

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
  if (len > 0) std::memmove(dst, src, static_cast<std::size_t>(len) * sizeof(float));
  return kOk;
}

Status Reverse(const float* src, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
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
  for (int i = 0; i < len; ++i) dst[i] = a[i] + b[i];
  return kOk;
}

Status AddInPlace(const float* src, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  for (int i = 0; i < len; ++i) srcDst[i] += src[i];
  return kOk;
}

Status Subtract(const float* a, const float* b, float* dst, int len) {
  VAREN_DSP_CHECK(len, a, b, dst);
  for (int i = 0; i < len; ++i) dst[i] = b[i] - a[i];
  return kOk;
}

Status MultiplyInPlace(const float* src, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  for (int i = 0; i < len; ++i) srcDst[i] *= src[i];
  return kOk;
}

Status MultiplyConstant(const float* src, float value, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
  for (int i = 0; i < len; ++i) dst[i] = src[i] * value;
  return kOk;
}

Status MultiplyConstantInPlace(float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, srcDst);
  for (int i = 0; i < len; ++i) srcDst[i] *= value;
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
  if ((bits & 0x7FFFFF) != 0 || exponent < 1 || exponent > 253) return 0.0f;
  return 1.0f / value;
}

}  // namespace

Status DivideConstantInPlace(float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, srcDst);
  if (value == 0.0f) return kDivideByZero;
  if (const float reciprocal = ExactReciprocal(value); reciprocal != 0.0f) {
    for (int i = 0; i < len; ++i) srcDst[i] *= reciprocal;
  } else {
    for (int i = 0; i < len; ++i) srcDst[i] /= value;
  }
  return kOk;
}

Status AddProductConstant(const float* src, float value, float* srcDst, int len) {
  VAREN_DSP_CHECK(len, src, srcDst);
  for (int i = 0; i < len; ++i) srcDst[i] += src[i] * value;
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
  if (len == 0 || !result) return len == 0 ? kBadSize : kNullPointer;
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
  for (int i = 0; i < len; ++i) dst[i] = std::pow(base[i], exponent[i]);
  return kOk;
}

}  // namespace platform::dsp
