// The bound kernels: straight loops of four vectors a step, each vector loaded and
// taken through the one or two instructions its conversion cannot do without (a
// widening move, a byte shuffle into 32-bit lanes, the conversion, a narrowing pack and
// the permute that puts the pack's halves in order), then the four stored: a load
// issued after a store whose address matches it in the low 12 bits waits for that
// store, which the compiler cannot rule out and would not reorder. The 24-bit ones read and
// write up to 16 bytes past the samples (the callers' buffers leave room), which the
// library may not do. Each function is built for its instruction set on its own and
// reached only on a processor that runs it.
// GCC 12's AVX-512 intrinsics start their results from an undefined register value,
// which its own uninitialised-use warnings then report at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "bench/conversion_bounds.h"

namespace bench::bounds {
#if defined(__x86_64__)
#undef BOUND

}  // namespace bench::bounds
#include <immintrin.h>
namespace bench::bounds {
namespace {

#define AVX2 __attribute__((target("avx2,fma")))
#define AVX512 __attribute__((target("avx2,fma,avx512f,avx512bw")))

// ---- 256 bits -------------------------------------------------------------------------

AVX2 void S16F256(const std::int16_t* src, float* dst, int len) {
  for (const std::int16_t* end = src + len; src < end; src += 32, dst += 32) {
    __m256 f[4];
    for (int k = 0; k < 4; ++k) {
      f[k] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * k))));
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(dst + 8 * k, f[k]);
  }
}

AVX2 void S24F256(const std::uint8_t* src, float* dst, int len) {
  // Bytes 0-11 and 12-23 of eight samples in the two halves, each sample into the top
  // three bytes of its lane, then shifted down with its sign.
  const __m256i place = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                         -1, 6, 7, 8, -1, 9, 10, 11);
  for (float* end = dst + len; dst < end; src += 96, dst += 32) {
    __m256 f[4];
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t* p = src + 24 * k;
      const __m256i raw =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
      f[k] = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(raw, place), 8));
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(dst + 8 * k, f[k]);
  }
}

AVX2 void S32F256(const std::int32_t* src, float* dst, int len) {
  for (const std::int32_t* end = src + len; src < end; src += 32, dst += 32) {
    __m256 f[4];
    for (int k = 0; k < 4; ++k)
      f[k] = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * k)));
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(dst + 8 * k, f[k]);
  }
}

AVX2 void F16S256(const float* src, std::int16_t* dst, int len) {
  for (const float* end = src + len; src < end; src += 64, dst += 64) {
    __m256i packed[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i a = _mm256_cvttps_epi32(_mm256_loadu_ps(src + 16 * k));
      const __m256i b = _mm256_cvttps_epi32(_mm256_loadu_ps(src + 16 * k + 8));
      packed[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * k), packed[k]);
  }
}

AVX2 void F24S256(const float* src, std::uint8_t* dst, int len) {
  // The low three bytes of each lane packed to the low 12 bytes of each half, the
  // halves joined; a 32-byte store, whose last 8 bytes the next one overwrites.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (const float* end = src + len; src < end; src += 32, dst += 96) {
    __m256i bytes[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i t = _mm256_cvttps_epi32(_mm256_loadu_ps(src + 8 * k));
      bytes[k] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(t, pack), join);
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 24 * k), bytes[k]);
  }
}

AVX2 void F32S256(const float* src, std::int32_t* dst, int len) {
  for (const float* end = src + len; src < end; src += 32, dst += 32) {
    __m256i t[4];
    for (int k = 0; k < 4; ++k) t[k] = _mm256_cvttps_epi32(_mm256_loadu_ps(src + 8 * k));
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * k), t[k]);
  }
}

// ---- 512 bits -------------------------------------------------------------------------

AVX512 void S16F512(const std::int16_t* src, float* dst, int len) {
  for (const std::int16_t* end = src + len; src < end; src += 64, dst += 64) {
    __m512 f[4];
    for (int k = 0; k < 4; ++k) {
      f[k] =
          _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * k))));
    }
    for (int k = 0; k < 4; ++k) _mm512_storeu_ps(dst + 16 * k, f[k]);
  }
}

AVX512 void S24F512(const std::uint8_t* src, float* dst, int len) {
  // 48 bytes a vector: their dwords spread to 12 bytes per 128-bit lane, then each
  // sample into the top three bytes of its lane and shifted down with its sign.
  const __m512i spread = _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
  const __m512i place = _mm512_set4_epi32(0x0B0A09FF, 0x080706FF, 0x050403FF, 0x020100FF);
  for (float* end = dst + len; dst < end; src += 192, dst += 64) {
    __m512 f[4];
    for (int k = 0; k < 4; ++k) {
      const __m512i raw = _mm512_loadu_si512(src + 48 * k);
      const __m512i v = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(spread, raw), place);
      f[k] = _mm512_cvtepi32_ps(_mm512_srai_epi32(v, 8));
    }
    for (int k = 0; k < 4; ++k) _mm512_storeu_ps(dst + 16 * k, f[k]);
  }
}

AVX512 void S32F512(const std::int32_t* src, float* dst, int len) {
  for (const std::int32_t* end = src + len; src < end; src += 64, dst += 64) {
    __m512 f[4];
    for (int k = 0; k < 4; ++k) f[k] = _mm512_cvtepi32_ps(_mm512_loadu_si512(src + 16 * k));
    for (int k = 0; k < 4; ++k) _mm512_storeu_ps(dst + 16 * k, f[k]);
  }
}

AVX512 void F16S512(const float* src, std::int16_t* dst, int len) {
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  for (const float* end = src + len; src < end; src += 128, dst += 128) {
    __m512i packed[4];
    for (int k = 0; k < 4; ++k) {
      const __m512i a = _mm512_cvttps_epi32(_mm512_loadu_ps(src + 32 * k));
      const __m512i b = _mm512_cvttps_epi32(_mm512_loadu_ps(src + 32 * k + 16));
      packed[k] = _mm512_permutexvar_epi64(order, _mm512_packs_epi32(a, b));
    }
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(dst + 32 * k, packed[k]);
  }
}

AVX512 void F24S512(const float* src, std::uint8_t* dst, int len) {
  // Per 128-bit lane the low three bytes of each dword to 12 bytes, the lanes joined
  // to 48; a 64-byte store, whose last 16 bytes the next one overwrites.
  const __m512i pack = _mm512_set4_epi32(-1, 0x0E0D0C0A, 0x09080605, 0x04020100);
  const __m512i join = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
  for (const float* end = src + len; src < end; src += 64, dst += 192) {
    __m512i bytes[4];
    for (int k = 0; k < 4; ++k) {
      const __m512i t = _mm512_cvttps_epi32(_mm512_loadu_ps(src + 16 * k));
      bytes[k] = _mm512_permutexvar_epi32(join, _mm512_shuffle_epi8(t, pack));
    }
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(dst + 48 * k, bytes[k]);
  }
}

AVX512 void F32S512(const float* src, std::int32_t* dst, int len) {
  for (const float* end = src + len; src < end; src += 64, dst += 64) {
    __m512i t[4];
    for (int k = 0; k < 4; ++k) t[k] = _mm512_cvttps_epi32(_mm512_loadu_ps(src + 16 * k));
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(dst + 16 * k, t[k]);
  }
}

#undef AVX2
#undef AVX512

}  // namespace

bool HasBound(int width) { return width == 256 || width == 512; }
#define BOUND(w256, w512)   \
  do {                      \
    if (width == 256) w256; \
    if (width == 512) w512; \
  } while (0)
#else
bool HasBound(int) { return false; }
#define BOUND(w256, w512) \
  (static_cast<void>(width), static_cast<void>(src), static_cast<void>(dst), static_cast<void>(len))
#endif

void Int16ToFloat(int width, const std::int16_t* src, float* dst, int len) {
  BOUND(S16F256(src, dst, len), S16F512(src, dst, len));
}
void Int24ToFloat(int width, const std::uint8_t* src, float* dst, int len) {
  BOUND(S24F256(src, dst, len), S24F512(src, dst, len));
}
void Int32ToFloat(int width, const std::int32_t* src, float* dst, int len) {
  BOUND(S32F256(src, dst, len), S32F512(src, dst, len));
}
void FloatToInt16(int width, const float* src, std::int16_t* dst, int len) {
  BOUND(F16S256(src, dst, len), F16S512(src, dst, len));
}
void FloatToInt24(int width, const float* src, std::uint8_t* dst, int len) {
  BOUND(F24S256(src, dst, len), F24S512(src, dst, len));
}
void FloatToInt32(int width, const float* src, std::int32_t* dst, int len) {
  BOUND(F32S256(src, dst, len), F32S512(src, dst, len));
}

#undef BOUND

}  // namespace bench::bounds
