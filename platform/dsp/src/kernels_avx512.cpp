// AVX-512 (F + BW) forms of the sample conversions, which run close to memory speed
// only with 16 lanes and mask registers. Built with -mavx512f -mavx512bw and reached
// only after the start-up check; the other entries of the table are the AVX2 ones.
// GCC 12's AVX-512 intrinsics start their results from an undefined register value,
// which its own uninitialised-use warnings then report at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "kernels.h"
#include "scalar.h"

namespace platform::dsp::detail {

void S16ToF32Avx512(const std::int16_t* src, float* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  const int head = len & 15;
  for (int i = len - 16; i >= head; i -= 16) {
    __m512i v = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
    _mm512_storeu_ps(dst + i, _mm512_mul_ps(_mm512_cvtepi32_ps(v), s));
  }
  for (int i = head - 1; i >= 0; --i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S32ToF32Avx512(const std::int32_t* src, float* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    _mm512_storeu_ps(dst + i, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(src + i)), s));
  }
  for (; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S24ToF32Avx512(const std::uint8_t* src, float* dst, int len) {
  // 48 bytes, masked so nothing past them is read; 12 per 128-bit lane, each sample
  // into the top three bytes of a dword and shifted down with its sign.
  const __m512i spread = _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
  const __m512i place = _mm512_set4_epi32(0x0B0A09FF, 0x080706FF, 0x050403FF, 0x020100FF);
  const int head = len & 15;
  for (int i = len - 16; i >= head; i -= 16) {
    __m512i raw = _mm512_maskz_loadu_epi32(0x0FFF, src + 3 * i);
    __m512i v = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(spread, raw), place);
    _mm512_storeu_ps(dst + i, _mm512_cvtepi32_ps(_mm512_srai_epi32(v, 8)));
  }
  for (int i = head - 1; i >= 0; --i) dst[i] = S24At(src + 3 * i);
}

void F32ToS16Avx512(const float* src, std::int16_t* dst, int len, float scale) {
  // NaN lanes convert to 0 through the mask; the top is clamped before the cast and
  // the saturating narrow takes care of everything below.
  const __m512 s = _mm512_set1_ps(scale), hi = _mm512_set1_ps(32767.0f);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m512 x = _mm512_mul_ps(_mm512_loadu_ps(src + i), s);
    __mmask16 ordered = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
    __m512i t = _mm512_maskz_cvttps_epi32(ordered, _mm512_min_ps(hi, x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_cvtsepi32_epi16(t));
  }
  for (; i < len; ++i) dst[i] = FloatToS16(src[i] * scale);
}

void F32ToS32Avx512(const float* src, std::int32_t* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale), top = _mm512_set1_ps(2147483648.0f);
  const __m512i max = _mm512_set1_epi32(2147483647);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m512 x = _mm512_mul_ps(_mm512_loadu_ps(src + i), s);
    __mmask16 ordered = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
    __mmask16 over = _mm512_cmp_ps_mask(x, top, _CMP_GE_OQ);
    // Below the bottom the conversion already gives 0x80000000.
    __m512i t = _mm512_mask_mov_epi32(_mm512_maskz_cvttps_epi32(ordered, x), over, max);
    _mm512_storeu_si512(dst + i, t);
  }
  for (; i < len; ++i) dst[i] = FloatToS32(src[i] * scale);
}

void F32ToS24Avx512(const float* src, std::uint8_t* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale), lo = _mm512_set1_ps(-8388608.0f), hi = _mm512_set1_ps(8388607.0f);
  const __m512i below_half = _mm512_castps_si512(_mm512_set1_ps(0.49999997f));
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  // Per 128-bit lane: bytes 0-2, 4-6, 8-10, 12-14, then nothing.
  const __m512i pack = _mm512_set4_epi32(-1, 0x0E0D0C0A, 0x09080605, 0x04020100);
  const __m512i gather = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    // NaN passes max and min as their second operand, converts to 0x80000000 and
    // packs to the zero low bytes: 0. Halves go away from zero by adding the float
    // below one half with the sign of x ((x & sign) | below_half in one op).
    __m512 x = _mm512_min_ps(hi, _mm512_max_ps(lo, _mm512_mul_ps(_mm512_loadu_ps(src + i), s)));
    __m512i bits = _mm512_castps_si512(x);
    __m512 offset = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(bits, sign, below_half, 0xEA));
    __m512i t = _mm512_cvttps_epi32(_mm512_add_ps(x, offset));
    __m512i b = _mm512_permutexvar_epi32(gather, _mm512_shuffle_epi8(t, pack));
    _mm512_mask_storeu_epi32(dst + 3 * i, 0x0FFF, b);
  }
  for (; i < len; ++i) PutS24(dst + 3 * i, FloatToS24(src[i] * scale));
}

}  // namespace platform::dsp::detail
