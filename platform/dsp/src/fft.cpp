/*
 * Sets up, runs and frees a 1024-point real FFT, and multiplies two packed spectra. RealFftCreate
 * puts a spec and its float arrays in one aligned block and fills the twiddle tables; the in-place
 * transforms check the spec's magic, then pass those arrays to whichever kernel set is active at
 * that call. SpectrumMultiply needs no spec.
 */
#include <cmath>
#include <new>

#include "check.h"
#include "kernels.h"

namespace platform::dsp {

struct FftSpec {
  std::uint32_t magic;
  int order;
  detail::FftWork work;
};

namespace {

constexpr std::uint32_t kFftMagic = 0x46465453;  // "FFTS"
constexpr int kOrder = 10;
constexpr std::size_t kSpecHeader = 128;
static_assert(sizeof(FftSpec) <= kSpecHeader);
// tw1 2*512, tw2 2*64, post 2*512, b 2*512, z 2*520, x 2*520
constexpr std::size_t kSpecFloats = 2 * 512 + 2 * 64 + 2 * 512 + 2 * 512 + 2 * 520 + 2 * 520;

// Writes e^(-2 pi i turns) as a float pair, worked out in double and rounded to float at the end:
// a quarter turn gives about (0, -1).
void Twiddle(double turns, float* re, float* im) {
  const double angle = -2.0 * 3.14159265358979323846 * turns;
  *re = static_cast<float>(std::cos(angle));
  *im = static_cast<float>(std::sin(angle));
}

}  // namespace

Status RealFftCreate(FftSpec** spec, int order, int flag, int hint) {
  (void)hint;  // one algorithm for every hint
  if (!spec) return kNullPointer;
  // The array sizes and twiddle divisors below are fixed for 1024 points, so accepting another
  // order means changing those as well.
  if (order != kOrder) return kBadSize;
  if (flag != kFftDivInverseByN) return kBadArgument;
  void* block = MallocAligned(kSpecHeader + kSpecFloats * sizeof(float));
  if (!block) return kNoMemory;
  auto* s = new (block) FftSpec{};
  s->magic = kFftMagic;
  s->order = order;
  float* f = reinterpret_cast<float*>(static_cast<char*>(block) + kSpecHeader);
  detail::FftWork& w = s->work;
  // Hands out the next n floats, zeroed. The calls below must add up to kSpecFloats (5280), or the
  // last arrays run past the block. Multiples of 8 keep each array a multiple of 32 bytes from the
  // block's start.
  auto take = [&f](std::size_t n) {
    float* p = f;
    f += n;
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0f;
    return p;
  };
  w.tw1_re = take(512);
  w.tw1_im = take(512);
  w.tw2_re = take(64);
  w.tw2_im = take(64);
  w.post_re = take(512);
  w.post_im = take(512);
  w.b_re = take(512);
  w.b_im = take(512);
  w.z_re = take(520);
  w.z_im = take(520);
  w.x_re = take(520);
  w.x_im = take(520);
  for (int k1 = 0; k1 < 8; ++k1) {
    // k1 = 2, n1 = 32 gives 64/512, an eighth of a turn, at index 160.
    for (int n1 = 0; n1 < 64; ++n1) Twiddle((n1 * k1) / 512.0, &w.tw1_re[64 * k1 + n1], &w.tw1_im[64 * k1 + n1]);
  }
  for (int a = 0; a < 8; ++a) {
    for (int c = 0; c < 8; ++c) Twiddle((a * c) / 64.0, &w.tw2_re[8 * a + c], &w.tw2_im[8 * a + c]);
  }
  for (int k = 0; k < 512; ++k) Twiddle(k / 1024.0, &w.post_re[k], &w.post_im[k]);
  *spec = s;
  return kOk;
}

Status RealFftForwardInPlace(float* data, FftSpec* spec) {
  if (!data || !spec) return kNullPointer;
  if (spec->magic != kFftMagic) return kBadState;
  detail::ActiveKernels().rfft_forward(data, spec->work);
  return kOk;
}

Status RealFftInverseInPlace(float* data, FftSpec* spec) {
  if (!data || !spec) return kNullPointer;
  if (spec->magic != kFftMagic) return kBadState;
  detail::ActiveKernels().rfft_inverse(data, spec->work);
  return kOk;
}

Status RealFftDestroy(FftSpec* spec) {
  if (!spec) return kOk;
  if (spec->magic != kFftMagic) return kBadState;
  spec->magic = 0;
  // The arrays lie in the spec's own block, so this releases them too.
  Free(spec);
  return kOk;
}

Status SpectrumMultiply(const float* a, const float* b, float* dst, int len) {
  VAREN_DSP_CHECK(len, a, b, dst);
  if (len == 0) return kOk;
  dst[0] = a[0] * b[0];
  // After the lone real at 0 come (re, im) pairs, and an even length ends in another lone real.
  // Length 1024 has 511 pairs in elements 1 to 1022 and a real at 1023; length 5 has two pairs and
  // no final real.
  const int pairs = (len - 1) / 2;
  detail::ActiveKernels().complex_multiply(a + 1, b + 1, dst + 1, pairs);
  if (len % 2 == 0) dst[len - 1] = a[len - 1] * b[len - 1];
  return kOk;
}

}  // namespace platform::dsp
