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

#include <cstddef>

#include "kernels.h"
#include "scalar.h"

namespace platform::dsp::detail {

// The loops below take four vectors a step through pointers: an indexed address costs
// an issue slot more per load and store on Intel cores, and one vector a step left
// the loop's own counting in every step. The widening ones walk from the end, all four
// loads of a step before its stores, so that in place every sample is read before its
// float is written (a step writes from 4j up, j its lowest sample, and reads below
// that).

void S16ToF32Avx512(const std::int16_t* src, float* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  auto floats = [s](const std::int16_t* p) {
    const __m512i v = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), s);
  };
  const int head = len & 15;
  const std::int16_t* p = src + len;
  float* q = dst + len;
  while (p - src >= head + 64) {
    p -= 64;
    q -= 64;
    const __m512 f3 = floats(p + 48), f2 = floats(p + 32), f1 = floats(p + 16), f0 = floats(p);
    _mm512_storeu_ps(q + 48, f3);
    _mm512_storeu_ps(q + 32, f2);
    _mm512_storeu_ps(q + 16, f1);
    _mm512_storeu_ps(q, f0);
  }
  while (p - src >= head + 16) {
    p -= 16;
    q -= 16;
    _mm512_storeu_ps(q, floats(p));
  }
  for (int i = head - 1; i >= 0; --i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S32ToF32Avx512(const std::int32_t* src, float* dst, int len, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  auto floats = [s](const std::int32_t* p) { return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(p)), s); };
  int i = 0;
  for (const std::int32_t* end = src + (len & ~63); src + i < end; i += 64) {
    const std::int32_t* p = src + i;
    float* q = dst + i;
    const __m512 f0 = floats(p), f1 = floats(p + 16), f2 = floats(p + 32), f3 = floats(p + 48);
    _mm512_storeu_ps(q, f0);
    _mm512_storeu_ps(q + 16, f1);
    _mm512_storeu_ps(q + 32, f2);
    _mm512_storeu_ps(q + 48, f3);
  }
  for (; i + 16 <= len; i += 16) _mm512_storeu_ps(dst + i, floats(src + i));
  for (; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void S24ToF32Avx512(const std::uint8_t* src, float* dst, int len) {
  // 48 bytes a vector, 12 per 128-bit lane, each sample into the top three bytes of a
  // dword and shifted down with its sign. The top vector reads only its 48 bytes; the
  // ones below read 64, the last 16 of them the next vector's (unused, and in place
  // not yet written).
  const __m512i spread = _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
  const __m512i place = _mm512_set4_epi32(0x0B0A09FF, 0x080706FF, 0x050403FF, 0x020100FF);
  auto floats = [&](__m512i raw) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(spread, raw), place);
    return _mm512_cvtepi32_ps(_mm512_srai_epi32(v, 8));
  };
  auto at = [src](int i) { return src + 3 * static_cast<std::size_t>(i); };
  int i = len - 16;
  if (i >= 0) {
    _mm512_storeu_ps(dst + i, floats(_mm512_maskz_loadu_epi32(0x0FFF, at(i))));
    i -= 16;
  }
  for (; i >= 48; i -= 64) {
    const __m512 f3 = floats(_mm512_loadu_si512(at(i))), f2 = floats(_mm512_loadu_si512(at(i - 16)));
    const __m512 f1 = floats(_mm512_loadu_si512(at(i - 32))), f0 = floats(_mm512_loadu_si512(at(i - 48)));
    _mm512_storeu_ps(dst + i, f3);
    _mm512_storeu_ps(dst + i - 16, f2);
    _mm512_storeu_ps(dst + i - 32, f1);
    _mm512_storeu_ps(dst + i - 48, f0);
  }
  for (; i >= 0; i -= 16) _mm512_storeu_ps(dst + i, floats(_mm512_loadu_si512(at(i))));
  for (i += 15; i >= 0; --i) dst[i] = S24At(src + 3 * i);
}

void F32ToS16Avx512(const float* src, std::int16_t* dst, int len, float scale) {
  // NaN lanes convert to 0 through the mask; the top is clamped before the cast and
  // the saturating narrow takes care of everything below. Two vectors narrow with one
  // in-lane pack and one permute, half the work of a narrowing move each.
  const __m512 s = _mm512_set1_ps(scale), hi = _mm512_set1_ps(32767.0f);
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  auto convert = [&](const float* p) {
    __m512 x = _mm512_mul_ps(_mm512_loadu_ps(p), s);
    return _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), _mm512_min_ps(hi, x));
  };
  int i = 0;
  for (; i + 32 <= len; i += 32) {
    __m512i packed = _mm512_packs_epi32(convert(src + i), convert(src + i + 16));
    _mm512_storeu_si512(dst + i, _mm512_permutexvar_epi64(order, packed));
  }
  for (; i + 16 <= len; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_cvtsepi32_epi16(convert(src + i)));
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
    // Halves go away from zero by adding the float below one half with the sign of x
    // ((x & sign) | below_half in one op), fused with the exact power-of-two scaling
    // and clamped after (as in the AVX2 form). NaN passes the add, max and min as
    // their second operand, converts to 0x80000000 and packs to the zero low bytes: 0.
    __m512 raw = _mm512_loadu_ps(src + i);
    __m512 offset = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(_mm512_castps_si512(raw), sign, below_half, 0xEA));
    __m512 x = _mm512_min_ps(hi, _mm512_max_ps(lo, _mm512_fmadd_ps(raw, s, offset)));
    __m512i t = _mm512_cvttps_epi32(x);
    __m512i b = _mm512_permutexvar_epi32(gather, _mm512_shuffle_epi8(t, pack));
    _mm512_mask_storeu_epi32(dst + 3 * i, 0x0FFF, b);
  }
  for (; i < len; ++i) PutS24(dst + 3 * i, FloatToS24(src[i] * scale));
}

// ---- 24-bit forms with byte permutes (AVX-512 VBMI) --------------------------------
// One byte permute across the register moves the 48 bytes of 16 packed samples to
// their dwords, where the form above takes a dword permute and an in-lane byte
// shuffle (the shuffle port bounds that loop). The packing table serves the fused
// interleave below. Only these functions are built for VBMI, and they are reached
// only after the start-up check has seen it.

namespace {

// Sample j's bytes 3j .. 3j + 2 and the low three bytes of its dword 4j .. 4j + 2.
struct S24ByteTables {
  alignas(64) std::uint8_t place[64];  // packed bytes to the top three of each dword
  alignas(64) std::uint8_t pack[64];   // the low three of each dword to packed bytes
};
constexpr S24ByteTables kS24Bytes = [] {
  S24ByteTables t{};
  for (int m = 0; m < 64; ++m) {
    t.place[m] = static_cast<std::uint8_t>(m % 4 == 0 ? 0 : 3 * (m / 4) + m % 4 - 1);
    t.pack[m] = static_cast<std::uint8_t>(m < 48 ? 4 * (m / 3) + m % 3 : 0);
  }
  return t;
}();
constexpr __mmask64 kTopThreeBytes = 0xEEEEEEEEEEEEEEEEull;  // the low byte of each dword zeroed
constexpr __mmask64 kFirst48Bytes = 0x0000FFFFFFFFFFFFull;

// The 16 packed samples in the low 48 bytes of b, sign-extended, as floats.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512 S24Floats(__m512i place, __m512i b) {
  return _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_maskz_permutexvar_epi8(kTopThreeBytes, place, b), 8));
}

}  // namespace

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void S24ToF32Avx512Vbmi(const std::uint8_t* src, float* dst,
                                                                      int len) {
  const __m512i place = _mm512_load_si512(kS24Bytes.place);
  auto at = [src](int i) { return src + 3 * static_cast<std::size_t>(i); };
  // From the end, so that in place every source byte is read before its float is
  // written (a step writes from byte 4i up). The top step reads only its 48 bytes; the
  // ones below read 64, the last 16 of them the next step's (unused, and in place not
  // yet written), four steps' loads ahead of their stores.
  int i = len - 16;
  if (i >= 0) {
    _mm512_storeu_ps(dst + i, S24Floats(place, _mm512_maskz_loadu_epi8(kFirst48Bytes, at(i))));
    i -= 16;
  }
  for (; i >= 48; i -= 64) {
    const __m512i b3 = _mm512_loadu_si512(at(i)), b2 = _mm512_loadu_si512(at(i - 16));
    const __m512i b1 = _mm512_loadu_si512(at(i - 32)), b0 = _mm512_loadu_si512(at(i - 48));
    _mm512_storeu_ps(dst + i, S24Floats(place, b3));
    _mm512_storeu_ps(dst + i - 16, S24Floats(place, b2));
    _mm512_storeu_ps(dst + i - 32, S24Floats(place, b1));
    _mm512_storeu_ps(dst + i - 48, S24Floats(place, b0));
  }
  for (; i >= 0; i -= 16) _mm512_storeu_ps(dst + i, S24Floats(place, _mm512_loadu_si512(at(i))));
  for (i += 15; i >= 0; --i) dst[i] = S24At(src + 3 * i);
}

// ---- Frame-major transposes, 16 frames per step -------------------------------------
// Built from two-source permutes: 32-bit pairs, then 64-bit pairs of pairs, then 128-bit
// quads. Six channels (and counts without a transpose) take the AVX2 form: spreading 6
// channels over 16-lane vectors takes a permute and blends per channel pair and
// measured slower here than its 8 x 8 register transposes.

namespace {

// Lane tables of the two-source permutes (lanes 0-15 from the first source, 16-31
// from the second; for 64-bit permutes 0-7 and 8-15).
inline __m512i Lanes32(int first, int step) {
  alignas(64) int idx[16];
  for (int j = 0; j < 16; ++j) idx[j] = first + step * j;
  return _mm512_load_si512(idx);
}

struct Tables {
  __m512i zip_lo, zip_hi;      // a0 b0 a1 b1 ... a7 b7 / a8 b8 ... a15 b15
  __m512i even, odd;           // lanes 0 2 4 ... 30 / 1 3 5 ... 31 of the pair
  __m512i zip64_lo, zip64_hi;  // the same on 64-bit lanes
  __m512i even64, odd64;
  __m512i zip128_lo, zip128_hi;  // 128-bit quads of two vectors, alternating
  __m512i unzip128_lo, unzip128_hi;
};

const Tables& T() {
  static const Tables t = [] {
    Tables r;
    alignas(64) int idx[16];
    alignas(64) long long q[8];
    for (int j = 0; j < 16; ++j) idx[j] = (j / 2) + 16 * (j % 2);
    r.zip_lo = _mm512_load_si512(idx);
    for (int j = 0; j < 16; ++j) idx[j] = 8 + (j / 2) + 16 * (j % 2);
    r.zip_hi = _mm512_load_si512(idx);
    r.even = Lanes32(0, 2);
    r.odd = Lanes32(1, 2);
    for (int j = 0; j < 8; ++j) q[j] = (j / 2) + 8 * (j % 2);
    r.zip64_lo = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = 4 + (j / 2) + 8 * (j % 2);
    r.zip64_hi = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = 2 * j;
    r.even64 = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = 2 * j + 1;
    r.odd64 = _mm512_load_si512(q);
    // Quads as pairs of 64-bit lanes: [a0 b0 a1 b1] and [a2 b2 a3 b3].
    const long long zlo[8] = {0, 1, 8, 9, 2, 3, 10, 11}, zhi[8] = {4, 5, 12, 13, 6, 7, 14, 15};
    const long long ulo[8] = {0, 1, 4, 5, 8, 9, 12, 13}, uhi[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (int j = 0; j < 8; ++j) q[j] = zlo[j];
    r.zip128_lo = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = zhi[j];
    r.zip128_hi = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = ulo[j];
    r.unzip128_lo = _mm512_load_si512(q);
    for (int j = 0; j < 8; ++j) q[j] = uhi[j];
    r.unzip128_hi = _mm512_load_si512(q);
    return r;
  }();
  return t;
}

inline __m512 Perm(__m512 a, __m512i idx, __m512 b) { return _mm512_permutex2var_ps(a, idx, b); }
inline __m512 Perm64(__m512 a, __m512i idx, __m512 b) {
  return _mm512_castpd_ps(_mm512_permutex2var_pd(_mm512_castps_pd(a), idx, _mm512_castps_pd(b)));
}

// Four channels of 16 frames to four vectors of frames 0-3, 4-7, 8-11, 12-15.
inline void Zip4(const Tables& t, __m512 a, __m512 b, __m512 c, __m512 d, __m512* out) {
  __m512 ab0 = Perm(a, t.zip_lo, b), ab1 = Perm(a, t.zip_hi, b);
  __m512 cd0 = Perm(c, t.zip_lo, d), cd1 = Perm(c, t.zip_hi, d);
  out[0] = Perm64(ab0, t.zip64_lo, cd0);
  out[1] = Perm64(ab0, t.zip64_hi, cd0);
  out[2] = Perm64(ab1, t.zip64_lo, cd1);
  out[3] = Perm64(ab1, t.zip64_hi, cd1);
}

inline void Unzip4(const Tables& t, const __m512* in, __m512* ch) {
  __m512 ab0 = Perm64(in[0], t.even64, in[1]), cd0 = Perm64(in[0], t.odd64, in[1]);
  __m512 ab1 = Perm64(in[2], t.even64, in[3]), cd1 = Perm64(in[2], t.odd64, in[3]);
  ch[0] = Perm(ab0, t.even, ab1);
  ch[1] = Perm(ab0, t.odd, ab1);
  ch[2] = Perm(cd0, t.even, cd1);
  ch[3] = Perm(cd0, t.odd, cd1);
}

}  // namespace

void InterleaveAvx512(const float* const* ch, int channels, int frames, float* dst) {
  if (channels != 2 && channels != 4 && channels != 8) return kAvx2Kernels.interleave(ch, channels, frames, dst);
  const Tables& t = T();
  int f = 0;
  switch (channels) {
    case 2:
      for (; f + 16 <= frames; f += 16) {
        __m512 a = _mm512_loadu_ps(ch[0] + f), b = _mm512_loadu_ps(ch[1] + f);
        _mm512_storeu_ps(dst + 2 * f, Perm(a, t.zip_lo, b));
        _mm512_storeu_ps(dst + 2 * f + 16, Perm(a, t.zip_hi, b));
      }
      break;
    case 4:
      for (; f + 16 <= frames; f += 16) {
        __m512 v[4];
        Zip4(t, _mm512_loadu_ps(ch[0] + f), _mm512_loadu_ps(ch[1] + f), _mm512_loadu_ps(ch[2] + f),
             _mm512_loadu_ps(ch[3] + f), v);
        for (int k = 0; k < 4; ++k) _mm512_storeu_ps(dst + 4 * f + 16 * k, v[k]);
      }
      break;
    case 8:
      // Channels 0-3 and 4-7 as two four-channel steps, then their quads alternated.
      for (; f + 16 <= frames; f += 16) {
        __m512 lo[4], hi[4];
        Zip4(t, _mm512_loadu_ps(ch[0] + f), _mm512_loadu_ps(ch[1] + f), _mm512_loadu_ps(ch[2] + f),
             _mm512_loadu_ps(ch[3] + f), lo);
        Zip4(t, _mm512_loadu_ps(ch[4] + f), _mm512_loadu_ps(ch[5] + f), _mm512_loadu_ps(ch[6] + f),
             _mm512_loadu_ps(ch[7] + f), hi);
        float* out = dst + 8 * static_cast<std::size_t>(f);
        for (int k = 0; k < 4; ++k) {
          _mm512_storeu_ps(out + 32 * k, Perm64(lo[k], t.zip128_lo, hi[k]));
          _mm512_storeu_ps(out + 32 * k + 16, Perm64(lo[k], t.zip128_hi, hi[k]));
        }
      }
      break;
    default:
      break;
  }
  // The last frames (fewer than 16) take the AVX2 steps, whose final one is masked.
  if (f < frames) {
    const float* rest[8];
    for (int c = 0; c < channels; ++c) rest[c] = ch[c] + f;
    kAvx2Kernels.interleave(rest, channels, frames - f, dst + channels * static_cast<std::size_t>(f));
  }
}

void DeinterleaveAvx512(const float* src, int channels, int frames, float* const* ch) {
  if (channels != 2 && channels != 4 && channels != 8) return kAvx2Kernels.deinterleave(src, channels, frames, ch);
  const Tables& t = T();
  int f = 0;
  switch (channels) {
    case 2:
      for (; f + 16 <= frames; f += 16) {
        __m512 v0 = _mm512_loadu_ps(src + 2 * f), v1 = _mm512_loadu_ps(src + 2 * f + 16);
        _mm512_storeu_ps(ch[0] + f, Perm(v0, t.even, v1));
        _mm512_storeu_ps(ch[1] + f, Perm(v0, t.odd, v1));
      }
      break;
    case 4:
      for (; f + 16 <= frames; f += 16) {
        __m512 v[4], c[4];
        for (int k = 0; k < 4; ++k) v[k] = _mm512_loadu_ps(src + 4 * f + 16 * k);
        Unzip4(t, v, c);
        for (int i = 0; i < 4; ++i) _mm512_storeu_ps(ch[i] + f, c[i]);
      }
      break;
    case 8:
      for (; f + 16 <= frames; f += 16) {
        const float* in = src + 8 * static_cast<std::size_t>(f);
        __m512 lo[4], hi[4], c[4];
        for (int k = 0; k < 4; ++k) {
          __m512 a = _mm512_loadu_ps(in + 32 * k), b = _mm512_loadu_ps(in + 32 * k + 16);
          lo[k] = Perm64(a, t.unzip128_lo, b);
          hi[k] = Perm64(a, t.unzip128_hi, b);
        }
        Unzip4(t, lo, c);
        for (int i = 0; i < 4; ++i) _mm512_storeu_ps(ch[i] + f, c[i]);
        Unzip4(t, hi, c);
        for (int i = 0; i < 4; ++i) _mm512_storeu_ps(ch[4 + i] + f, c[i]);
      }
      break;
    default:
      break;
  }
  if (f < frames) {
    float* rest[8];
    for (int c = 0; c < channels; ++c) rest[c] = ch[c] + f;
    kAvx2Kernels.deinterleave(src + channels * static_cast<std::size_t>(f), channels, frames - f, rest);
  }
}

// ---- Conversions fused with the eight-channel transposes, 16 frames per step ----------
// Each channel's 16 frames are converted in one register as the conversions above do
// (the same arithmetic per sample, so the same bits), then moved to frame order: a
// quarter of the conversion work of the AVX2 steps, which convert one frame's eight
// samples at a time. 16-bit samples to float take the reverse way. Calls of fewer than
// 16 frames, and the last frames of the others, take the AVX2 steps: partly masked
// loads and stores of the 512-bit registers cost more here than a whole call of the
// AVX2 form, and so does the first 512-bit instruction of a call that would then not
// need it, so the 16-frame steps are a function of their own, entered only for them.
// The channel pointers are read where they are used: a copy in an array is written
// with one wide store, and reading it back a pointer at a time stalls.

namespace {

// The eight-channel transpose of InterleaveAvx512 on dwords: channel vectors c[0..7]
// of 16 frames to out[m], frames 2m and 2m + 1 of all eight channels.
inline void Interleave8x16(const Tables& t, const __m512i (&c)[8], __m512i (&out)[8]) {
  __m512 lo[4], hi[4];
  Zip4(t, _mm512_castsi512_ps(c[0]), _mm512_castsi512_ps(c[1]), _mm512_castsi512_ps(c[2]),
       _mm512_castsi512_ps(c[3]), lo);
  Zip4(t, _mm512_castsi512_ps(c[4]), _mm512_castsi512_ps(c[5]), _mm512_castsi512_ps(c[6]),
       _mm512_castsi512_ps(c[7]), hi);
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = _mm512_castps_si512(Perm64(lo[k], t.zip128_lo, hi[k]));
    out[2 * k + 1] = _mm512_castps_si512(Perm64(lo[k], t.zip128_hi, hi[k]));
  }
}

// Word indices of the 16-bit frame order: the 128-bit lanes of a vector hold channel
// pairs (0, 1) .. (6, 7), each lane the pair's four frames one channel after the
// other; word 8f + c of the frame order is frame f of channel c.
constexpr struct S16FrameOrder {
  alignas(64) std::uint16_t words[32];
} kS16FrameOrder = [] {
  S16FrameOrder o{};
  for (int f = 0; f < 4; ++f)
    for (int c = 0; c < 8; ++c) o.words[8 * f + c] = static_cast<std::uint16_t>(8 * (c / 2) + 4 * (c % 2) + f);
  return o;
}();

// The 16-frame steps of each kernel below (frames >= 16), then the AVX2 steps for the
// frames that are left.

[[gnu::noinline]] void Interleave8S16Steps(const float* const* ch, int frames, std::int16_t* dst, float scale) {
  // F32ToS16Avx512's conversion: NaN lanes to 0 through the mask, the top clamped
  // before the cast, everything below saturated by the pack.
  const __m512 s = _mm512_set1_ps(scale), hi = _mm512_set1_ps(32767.0f);
  const __m512i order = _mm512_load_si512(kS16FrameOrder.words);
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    auto convert = [&](int c) {
      const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(ch[c] + f), s);
      return _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), _mm512_min_ps(hi, x));
    };
    // Lane L of pair[p]: frames 4L .. 4L + 3 of channel 2p, then of channel 2p + 1.
    __m512i pair[4];
    for (int p = 0; p < 4; ++p) pair[p] = _mm512_packs_epi32(convert(2 * p), convert(2 * p + 1));
    // Lane k of the four pairs side by side (frames 4k .. 4k + 3 of every channel),
    // then each into frame order.
    const __m512i a = _mm512_shuffle_i64x2(pair[0], pair[1], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i b = _mm512_shuffle_i64x2(pair[2], pair[3], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i c = _mm512_shuffle_i64x2(pair[0], pair[1], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i d = _mm512_shuffle_i64x2(pair[2], pair[3], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i lanes[4] = {_mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 1, 3, 1)),
                              _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(3, 1, 3, 1))};
    std::int16_t* out = dst + 8 * static_cast<std::size_t>(f);
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(out + 32 * k, _mm512_permutexvar_epi16(order, lanes[k]));
  }
  if (f < frames) Interleave8S16Avx2From(ch, f, frames, dst, scale);
}

[[gnu::noinline]] void Interleave8S32Steps(const float* const* ch, int frames, std::int32_t* dst, float scale) {
  // F32ToS32Avx512's conversion.
  const __m512 s = _mm512_set1_ps(scale), top = _mm512_set1_ps(2147483648.0f);
  const __m512i max = _mm512_set1_epi32(2147483647);
  const Tables& t = T();
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    __m512i c[8], out[8];
    for (int k = 0; k < 8; ++k) {
      const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(ch[k] + f), s);
      const __mmask16 ordered = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
      const __mmask16 over = _mm512_cmp_ps_mask(x, top, _CMP_GE_OQ);
      c[k] = _mm512_mask_mov_epi32(_mm512_maskz_cvttps_epi32(ordered, x), over, max);
    }
    Interleave8x16(t, c, out);
    std::int32_t* at = dst + 8 * static_cast<std::size_t>(f);
    for (int m = 0; m < 8; ++m) _mm512_storeu_si512(at + 16 * m, out[m]);
  }
  if (f < frames) Interleave8S32Avx2From(ch, f, frames, dst, scale);
}

[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::noinline]] void Interleave8S24Steps(const float* const* ch,
                                                                                     int frames, std::uint8_t* dst,
                                                                                     float scale) {
  // F32ToS24Avx512's conversion, then two frames' dwords to their 48 bytes.
  const __m512 s = _mm512_set1_ps(scale), lo = _mm512_set1_ps(-8388608.0f), hi = _mm512_set1_ps(8388607.0f);
  const __m512i below_half = _mm512_castps_si512(_mm512_set1_ps(0.49999997f));
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  const __m512i pack = _mm512_load_si512(kS24Bytes.pack);
  const Tables& t = T();
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    __m512i c[8], out[8];
    for (int k = 0; k < 8; ++k) {
      const __m512 raw = _mm512_loadu_ps(ch[k] + f);
      const __m512 offset =
          _mm512_castsi512_ps(_mm512_ternarylogic_epi32(_mm512_castps_si512(raw), sign, below_half, 0xEA));
      c[k] = _mm512_cvttps_epi32(_mm512_min_ps(hi, _mm512_max_ps(lo, _mm512_fmadd_ps(raw, s, offset))));
    }
    Interleave8x16(t, c, out);
    // A 64-byte store runs 16 bytes into the next two frames, which are written next
    // (by this loop or the AVX2 steps after it); the call's last two frames are
    // stored to their end.
    std::uint8_t* at = dst + 24 * static_cast<std::size_t>(f);
    for (int m = 0; m < 7; ++m) _mm512_storeu_si512(at + 48 * m, _mm512_permutexvar_epi8(pack, out[m]));
    const __m512i last = _mm512_permutexvar_epi8(pack, out[7]);
    if (f + 16 < frames) {
      _mm512_storeu_si512(at + 48 * 7, last);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 48 * 7), _mm512_castsi512_si256(last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 48 * 7 + 32), _mm512_extracti32x4_epi32(last, 2));
    }
  }
  if (f < frames) Interleave8S24Avx2From(ch, f, frames, dst, scale);
}

[[gnu::noinline]] void Deinterleave8S16Steps(const std::int16_t* src, int frames, float* const* ch, float scale) {
  // A frame's eight samples are four 32-bit units, one per channel pair (the even
  // channel low): the four-unit transpose gives each pair's 16 frames in a register.
  // Each channel then stays in the top 16 bits of its unit (the even one shifted up,
  // the odd one's low half cleared), 65536 times the sample: converted exactly and
  // scaled by the scale over 65536 (a power of two, normal for every accepted scale),
  // that is S16ToF32's float.
  const __m512 s = _mm512_set1_ps(scale * (1.0f / 65536.0f));
  const __m512i top = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
  const Tables& t = T();
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    const std::int16_t* p = src + 8 * static_cast<std::size_t>(f);
    __m512 v[4], pair[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm512_castsi512_ps(_mm512_loadu_si512(p + 32 * k));
    Unzip4(t, v, pair);
    for (int q = 0; q < 4; ++q) {
      const __m512i units = _mm512_castps_si512(pair[q]);
      _mm512_storeu_ps(ch[2 * q] + f, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_slli_epi32(units, 16)), s));
      _mm512_storeu_ps(ch[2 * q + 1] + f, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(units, top)), s));
    }
  }
  if (f < frames) Deinterleave8S16Avx2From(src, f, frames, ch, scale);
}

[[gnu::noinline]] void Deinterleave8S32Steps(const std::int32_t* src, int frames, float* const* ch, float scale) {
  // DeinterleaveAvx512's eight-channel transpose on the samples' bits, then each
  // channel's 16 frames converted and scaled in one register as S32ToF32Avx512 does
  // (the same two operations per sample, so the same bits). Per 128 samples 24
  // permutes, where the AVX2 steps take 32 shuffles and twice the stores.
  // The channel pointers are read once, into registers: read from the caller's array
  // after each store, each waited for the store before it.
  const __m512 s = _mm512_set1_ps(scale);
  const Tables& t = T();
  float* const c0 = ch[0];
  float* const c1 = ch[1];
  float* const c2 = ch[2];
  float* const c3 = ch[3];
  float* const c4 = ch[4];
  float* const c5 = ch[5];
  float* const c6 = ch[6];
  float* const c7 = ch[7];
  auto floats = [s](__m512 bits) { return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_castps_si512(bits)), s); };
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    const std::int32_t* in = src + 8 * static_cast<std::size_t>(f);
    __m512 lo[4], hi[4], c[4];
    for (int k = 0; k < 4; ++k) {
      const __m512 a = _mm512_castsi512_ps(_mm512_loadu_si512(in + 32 * k));
      const __m512 b = _mm512_castsi512_ps(_mm512_loadu_si512(in + 32 * k + 16));
      lo[k] = Perm64(a, t.unzip128_lo, b);
      hi[k] = Perm64(a, t.unzip128_hi, b);
    }
    Unzip4(t, lo, c);
    _mm512_storeu_ps(c0 + f, floats(c[0]));
    _mm512_storeu_ps(c1 + f, floats(c[1]));
    _mm512_storeu_ps(c2 + f, floats(c[2]));
    _mm512_storeu_ps(c3 + f, floats(c[3]));
    Unzip4(t, hi, c);
    _mm512_storeu_ps(c4 + f, floats(c[0]));
    _mm512_storeu_ps(c5 + f, floats(c[1]));
    _mm512_storeu_ps(c6 + f, floats(c[2]));
    _mm512_storeu_ps(c7 + f, floats(c[3]));
  }
  if (f < frames) {
    float* rest[8];
    for (int c = 0; c < 8; ++c) rest[c] = ch[c] + f;
    kAvx2Kernels.deinterleave8_s32(src + 8 * static_cast<std::size_t>(f), frames - f, rest, scale);
  }
}

}  // namespace

void Deinterleave8S32Avx512(const std::int32_t* src, int frames, float* const* ch, float scale) {
  if (frames < 16) return kAvx2Kernels.deinterleave8_s32(src, frames, ch, scale);
  Deinterleave8S32Steps(src, frames, ch, scale);
}

// Stereo 32-bit samples, 16 frames a step: a step's 32 interleaved samples are two
// vectors, split into even and odd lanes (or joined from them) by two-source permutes
// as DeinterleaveAvx512's and InterleaveAvx512's stereo steps do, and converted as
// S32ToF32Avx512 and F32ToS32Avx512 do (the same operations per sample, so the same
// bits). Other channel counts, calls of fewer than 16 frames and the frames left take
// the AVX2 kernels.
void DeinterleaveS32Avx512(const std::int32_t* src, int channels, int frames, float* const* ch, float scale) {
  if (channels != 2 || frames < 16) return kAvx2Kernels.deinterleave_s32(src, channels, frames, ch, scale);
  const __m512 s = _mm512_set1_ps(scale);
  const Tables& t = T();
  float* const left = ch[0];
  float* const right = ch[1];
  auto floats = [s](__m512 bits) { return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_castps_si512(bits)), s); };
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    const std::int32_t* in = src + 2 * static_cast<std::size_t>(f);
    const __m512 a = _mm512_castsi512_ps(_mm512_loadu_si512(in));
    const __m512 b = _mm512_castsi512_ps(_mm512_loadu_si512(in + 16));
    _mm512_storeu_ps(left + f, floats(Perm(a, t.even, b)));
    _mm512_storeu_ps(right + f, floats(Perm(a, t.odd, b)));
  }
  if (f < frames) {
    float* rest[2] = {left + f, right + f};
    kAvx2Kernels.deinterleave_s32(src + 2 * static_cast<std::size_t>(f), 2, frames - f, rest, scale);
  }
}

void InterleaveS32Avx512(const float* const* ch, int channels, int frames, std::int32_t* dst, float scale) {
  if (channels != 2 || frames < 16) return kAvx2Kernels.interleave_s32(ch, channels, frames, dst, scale);
  const __m512 s = _mm512_set1_ps(scale), top = _mm512_set1_ps(2147483648.0f);
  const __m512i max = _mm512_set1_epi32(2147483647);
  const Tables& t = T();
  const float* const left = ch[0];
  const float* const right = ch[1];
  auto units = [&](const float* p) {
    const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(p), s);
    const __mmask16 ordered = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
    const __mmask16 over = _mm512_cmp_ps_mask(x, top, _CMP_GE_OQ);
    return _mm512_castsi512_ps(_mm512_mask_mov_epi32(_mm512_maskz_cvttps_epi32(ordered, x), over, max));
  };
  int f = 0;
  for (; f + 16 <= frames; f += 16) {
    const __m512 l = units(left + f), r = units(right + f);
    std::int32_t* out = dst + 2 * static_cast<std::size_t>(f);
    _mm512_storeu_si512(out, _mm512_castps_si512(Perm(l, t.zip_lo, r)));
    _mm512_storeu_si512(out + 16, _mm512_castps_si512(Perm(l, t.zip_hi, r)));
  }
  if (f < frames) {
    const float* rest[2] = {left + f, right + f};
    kAvx2Kernels.interleave_s32(rest, 2, frames - f, dst + 2 * static_cast<std::size_t>(f), scale);
  }
}

void Interleave8S16Avx512(const float* const* ch, int frames, std::int16_t* dst, float scale) {
  if (frames < 16) return Interleave8S16Avx2From(ch, 0, frames, dst, scale);
  Interleave8S16Steps(ch, frames, dst, scale);
}

void Interleave8S32Avx512(const float* const* ch, int frames, std::int32_t* dst, float scale) {
  if (frames < 16) return Interleave8S32Avx2From(ch, 0, frames, dst, scale);
  Interleave8S32Steps(ch, frames, dst, scale);
}

void Interleave8S24Avx512Vbmi(const float* const* ch, int frames, std::uint8_t* dst, float scale) {
  if (frames < 16) return Interleave8S24Avx2From(ch, 0, frames, dst, scale);
  Interleave8S24Steps(ch, frames, dst, scale);
}

void Deinterleave8S16Avx512(const std::int16_t* src, int frames, float* const* ch, float scale) {
  if (frames < 16) return Deinterleave8S16Avx2From(src, 0, frames, ch, scale);
  Deinterleave8S16Steps(src, frames, ch, scale);
}

}  // namespace platform::dsp::detail
