// The inner loops that have a SIMD form: one table per instruction set, picked once
// at start-up. Every kernel in a table computes exactly what its portable twin
// computes, up to the rounding of fused multiply-adds.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform::dsp::detail {

// Tables and scratch of a 1024-point real FFT spec, all 32-byte aligned.
struct FftWork {
  float* tw1_re;   // [8][64]: w512^(n1*k1), row k1
  float* tw1_im;
  float* tw2_re;   // [8][8]: w64^(a*c), index a*8 + c
  float* tw2_im;
  float* post_re;  // [512]: w1024^k
  float* post_im;
  float* b_re;     // [512] scratch of the column pass
  float* b_im;
  float* z_re;     // [520] half-length complex spectrum, entry 512 = entry 0
  float* z_im;
  float* x_re;     // [520] split spectrum / time-domain scratch
  float* x_im;
};

struct Kernels {
  const char* name;
  // The widest vector registers its kernels use, in bits (128, 256 or 512).
  int width;
  // 1024-point real FFT in place on the packed layout; forward unscaled, inverse 1/N.
  void (*rfft_forward)(float* data, const FftWork& work);
  void (*rfft_inverse)(float* data, const FftWork& work);
  // out[i] = sum_{k<tapsLen} h[k] * x[i-k] for i < n (n a multiple of 8); x[-k] for
  // k < tapsLen must be readable, and so must x[0 .. n).
  void (*fir_block)(const float* h, int tapsLen, const float* x, float* out, int n);
  // Complex products of `pairs` interleaved (re, im) pairs.
  void (*complex_multiply)(const float* a, const float* b, float* dst, int pairs);
  // Conversions; widening ones walk from the end so that dst may equal src.
  void (*s16_to_f32)(const std::int16_t* src, float* dst, int len, float scale);
  void (*s32_to_f32)(const std::int32_t* src, float* dst, int len, float scale);
  void (*s24_to_f32)(const std::uint8_t* src, float* dst, int len);
  void (*f32_to_s16)(const float* src, std::int16_t* dst, int len, float scale);
  void (*f32_to_s32)(const float* src, std::int32_t* dst, int len, float scale);
  void (*f32_to_s24)(const float* src, std::uint8_t* dst, int len, float scale);
  // Frame-major transposes of channels >= 2 planar buffers of `frames` floats, none of
  // which overlaps the interleaved buffer or (for deinterleave) another channel.
  // 2, 4, 6 and 8 channels are transposed in vector registers, other counts sample
  // by sample; every float is moved bit for bit.
  void (*interleave)(const float* const* channel, int channels, int frames, float* dst);
  void (*deinterleave)(const float* src, int channels, int frames, float* const* channel);
  // The conversions fused with the transposes of eight channels (null: the operation
  // converts and transposes in blocks through a small buffer of its own). Same
  // requirements as the transposes; the results are those of the two steps.
  void (*deinterleave8_s16)(const std::int16_t* src, int frames, float* const* channel, float scale);
  void (*deinterleave8_s24)(const std::uint8_t* src, int frames, float* const* channel, float scale);
  void (*deinterleave8_s32)(const std::int32_t* src, int frames, float* const* channel, float scale);
  void (*interleave8_s16)(const float* const* channel, int frames, std::int16_t* dst, float scale);
  void (*interleave8_s24)(const float* const* channel, int frames, std::uint8_t* dst, float scale);
  void (*interleave8_s32)(const float* const* channel, int frames, std::int32_t* dst, float scale);
  // The same for 2 to 7 channels (null: in blocks, as above).
  void (*deinterleave_s16)(const std::int16_t* src, int channels, int frames, float* const* channel, float scale);
  void (*deinterleave_s24)(const std::uint8_t* src, int channels, int frames, float* const* channel, float scale);
  void (*deinterleave_s32)(const std::int32_t* src, int channels, int frames, float* const* channel, float scale);
  void (*interleave_s16)(const float* const* channel, int channels, int frames, std::int16_t* dst, float scale);
  void (*interleave_s24)(const float* const* channel, int channels, int frames, std::uint8_t* dst, float scale);
  void (*interleave_s32)(const float* const* channel, int channels, int frames, std::int32_t* dst, float scale);
};

extern const Kernels kPortableKernels;
#if defined(__x86_64__)
extern const Kernels kAvx2Kernels;
// Frames [first, frames) of the AVX2 set's fused eight-channel kernels.
void Deinterleave8S16Avx2From(const std::int16_t* src, int first, int frames, float* const* channel, float scale);
void Interleave8S16Avx2From(const float* const* channel, int first, int frames, std::int16_t* dst, float scale);
void Interleave8S24Avx2From(const float* const* channel, int first, int frames, std::uint8_t* dst, float scale);
void Interleave8S32Avx2From(const float* const* channel, int first, int frames, std::int32_t* dst, float scale);
void S16ToF32Avx512(const std::int16_t* src, float* dst, int len, float scale);
void S32ToF32Avx512(const std::int32_t* src, float* dst, int len, float scale);
void S24ToF32Avx512(const std::uint8_t* src, float* dst, int len);
void F32ToS16Avx512(const float* src, std::int16_t* dst, int len, float scale);
void F32ToS32Avx512(const float* src, std::int32_t* dst, int len, float scale);
void F32ToS24Avx512(const float* src, std::uint8_t* dst, int len, float scale);
// The first with byte permutes, for processors with AVX-512 VBMI as well.
void S24ToF32Avx512Vbmi(const std::uint8_t* src, float* dst, int len);
void InterleaveAvx512(const float* const* channel, int channels, int frames, float* dst);
// The conversions fused with the eight-channel interleave (the 24-bit one with VBMI).
void Interleave8S16Avx512(const float* const* channel, int frames, std::int16_t* dst, float scale);
void Interleave8S32Avx512(const float* const* channel, int frames, std::int32_t* dst, float scale);
void Interleave8S24Avx512Vbmi(const float* const* channel, int frames, std::uint8_t* dst, float scale);
// And the 16- and 32-bit ones with the eight-channel deinterleave.
void Deinterleave8S16Avx512(const std::int16_t* src, int frames, float* const* channel, float scale);
void Deinterleave8S32Avx512(const std::int32_t* src, int frames, float* const* channel, float scale);
// Stereo 32-bit samples (other channel counts: the AVX2 kernels).
void DeinterleaveS32Avx512(const std::int32_t* src, int channels, int frames, float* const* channel, float scale);
void InterleaveS32Avx512(const float* const* channel, int channels, int frames, std::int32_t* dst, float scale);
void DeinterleaveAvx512(const float* src, int channels, int frames, float* const* channel);
#endif

// The set every operation uses: the one a test chose, else the fastest this processor
// runs, found on first use. One relaxed load on every call after the first.
extern std::atomic<const Kernels*> g_active_kernels;
const Kernels& ChooseKernels();
inline const Kernels& ActiveKernels() {
  if (const Kernels* k = g_active_kernels.load(std::memory_order_relaxed)) return *k;
  return ChooseKernels();
}

// The widest vector registers a set's kernels use, in bits.
inline int WidthOf(const Kernels& k) { return k.width; }

// What the test API reports of the fused conversions: the width last chosen. Written
// only when it changes, so that passes on several processors do not pass its cache
// line between them on every call.
extern std::atomic<int> g_last_fused_width;
inline void NoteFusedWidth(int width) {
  if (g_last_fused_width.load(std::memory_order_relaxed) != width)
    g_last_fused_width.store(width, std::memory_order_relaxed);
}

// The widest set that uses registers of at most widestBits, when the active one uses
// wider ones.
const Kernels& NarrowerKernels(int widestBits);
// The active set when its kernels use registers of at most widestBits, else the
// widest set that does (the portable one keeps to the baseline SSE registers). Inline:
// every fused conversion of a packet pass asks, and the answer is nearly always the
// active set.
inline const Kernels& KernelsUpTo(int widestBits) {
  const Kernels& k = ActiveKernels();
  if (k.width > widestBits) return NarrowerKernels(widestBits);
  NoteFusedWidth(k.width);
  return k;
}

}  // namespace platform::dsp::detail
