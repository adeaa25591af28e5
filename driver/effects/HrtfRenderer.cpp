#include "HrtfRenderer.h"

#include <intrin.h>

#include <cmath>
#include <new>

#include "DspKit.h"
#include "EffectsPoolTags.h"

namespace {

constexpr int kFixedAzimuth[CHrtfVirtualizer::kChannels] = {-30, 30, 0, 0, -150, 150, -100, 100};
constexpr float kMaxGain = 6.31f;
constexpr float kOutputScale = 1.1875f;

// Per channel: input history + chunk, left and right filtered history + chunk.
constexpr int kInputFloats = CHrtfRenderer::kInputHistory + CHrtfRenderer::kChunk;
constexpr int kOutputFloats = CHrtfRenderer::kOutputHistory + CHrtfRenderer::kChunk;
constexpr int kChannelFloats = kInputFloats + 2 * kOutputFloats;

float WrapDegrees(float a) {
  if (!std::isfinite(a)) return 0.0f;
  double r = std::fmod(static_cast<double>(a), 360.0);
  if (r > 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  return static_cast<float>(r);
}

int QuantizeBy(float value, int step) {
  const float half = static_cast<float>(step) / 2.0f;
  const int whole = static_cast<int>(value >= 0.0f ? value + half : value - half);
  return whole / step * step;
}

}  // namespace

void QuantizeDirection(float azimuth, float elevation, int* quantizedAzimuth, int* quantizedElevation) {
  // Both are within [-180, 180] and [-90, 90] when they come from SetPosition; clamp
  // anyway so that the integer conversions stay defined.
  if (!(azimuth >= -360.0f && azimuth <= 360.0f)) azimuth = 0.0f;
  if (!(elevation >= -90.0f && elevation <= 90.0f))
    elevation = elevation > 90.0f ? 90.0f : (elevation < -90.0f ? -90.0f : 0.0f);
  const int el = QuantizeBy(elevation, 6);
  int az = 0;
  if (el != 90 && el != -90) {
    const int magnitude = el < 0 ? -el : el;
    az = QuantizeBy(azimuth, magnitude > 60 ? 12 : (magnitude > 30 ? 6 : 3));
    if (az < -177) az += 360;
  }
  *quantizedAzimuth = az;
  *quantizedElevation = el;
}

bool LookupHrtfFilters(int c, int rate, float azimuth, float elevation, HRTF_FILTER* a, HRTF_FILTER* b) {
  if (c < 0 || c > 7 || rate <= 0 || a == nullptr || b == nullptr) return false;
  // The nearer table: 44,100 up to the midpoint of the two rates, 48,000 above it.
  const HRTF_TABLE_ROW& row = (rate * 2 <= 44100 + 48000 ? g_HrtfTable44100 : g_HrtfTable48000)[c];
  int az = 0;
  int el = 0;
  QuantizeDirection(azimuth, elevation, &az, &el);
  const HRTF_FILTER first = {row.First, row.Delay[0]};
  const HRTF_FILTER second = {row.Second, row.Delay[1]};
  *a = az < 0 ? second : first;
  *b = az < 0 ? first : second;
  return true;
}

// ---- CHrtfRenderer ----------------------------------------------------------------------

CHrtfRenderer::CHrtfRenderer()
    : m_FilterA{},
      m_FilterB{},
      m_SameEars{},
      m_DelayA{},
      m_DelayB{},
      m_Azimuth{},
      m_Elevation{},
      m_Gain{},
      m_Weight{},
      m_LowFrequencyWeight(0),
      m_LowFrequencyToLeft(true),
      m_LowFrequencyToRight(true),
      m_Work(nullptr),
      m_WorkChannels(0) {}

CHrtfRenderer::~CHrtfRenderer() { FreeBuffers(); }

bool CHrtfRenderer::AllocateBuffers(int channels) {
  if (channels < 1 || channels > kChannels) return false;
  FreeBuffers();
  const SIZE_T bytes = static_cast<SIZE_T>(channels) * kChannelFloats * sizeof(float);
  m_Work = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_RP3D));
  if (m_Work == nullptr) return false;
  RtlZeroMemory(m_Work, bytes);
  m_WorkChannels = channels;
  m_PlanReady = false;
  return true;
}

void CHrtfRenderer::ClearHistories() {
  if (m_Work != nullptr) RtlZeroMemory(m_Work, static_cast<SIZE_T>(m_WorkChannels) * kChannelFloats * sizeof(float));
}

void CHrtfRenderer::FreeBuffers() {
  if (m_Work != nullptr) ExFreePoolWithTag(m_Work, TAG_RP3D);
  m_Work = nullptr;
  m_WorkChannels = 0;
  m_PlanReady = false;
}

inline float* CHrtfRenderer::Input(int c) const { return m_Work + c * kChannelFloats; }
inline float* CHrtfRenderer::LeftOut(int c) const { return Input(c) + kInputFloats; }
inline float* CHrtfRenderer::RightOut(int c) const { return LeftOut(c) + kOutputFloats; }

void CHrtfRenderer::SetChannel(int c, float azimuth, float elevation, float gain, const HRTF_FILTER& a,
                               const HRTF_FILTER& b) {
  if (c < 0 || c >= kChannels) return;
  if (c != kLowFrequency) {
    bool same = true;
    for (int t = 0; t < HRTF_TAPS; ++t) {
      m_FilterA[c][t] = static_cast<float>(a.Taps[t]) * (1.0f / 32768.0f);
      m_FilterB[c][t] = static_cast<float>(b.Taps[t]) * (1.0f / 32768.0f);
      same = same && a.Taps[t] == b.Taps[t];
    }
    m_SameEars[c] = same;
    // The filtered histories hold 40 samples: no delay may reach further back.
    auto clampDelay = [](int d) { return static_cast<UCHAR>(d < 0 ? 0 : (d > kOutputHistory ? kOutputHistory : d)); };
    m_DelayA[c] = clampDelay(a.Delay);
    m_DelayB[c] = clampDelay(b.Delay);
  }
  m_Azimuth[c] = azimuth;
  m_Elevation[c] = elevation;
  m_Gain[c] = gain;
  UpdateWeights(c);
}

void CHrtfRenderer::UpdateWeights(int c) {
  m_PlanReady = false;  // SetChannel's taps and delays come here too
  const USHORT w = static_cast<USHORT>(m_Gain[c] * 1024.0f);  // the gain is within [0, 6.31]
  if (c == kLowFrequency) {
    m_LowFrequencyWeight = w;
  } else {
    m_Weight[c] = w;
  }
}

namespace {

// Samples per register block of the filter: both ears' sums of 16 samples stay in
// eight SSE registers across the taps, so each tap costs one load of the input per
// four samples and no load or store of the sums.
constexpr int kFilterBlock = 16;

// left[k] and right[k] for k in [begin, end): sum over t of a[t] * x[k - t], started
// from 0 and added tap by tap in tap order, one sample at a time.
void FilterSamples(const float* a, const float* b, const float* x, float* left, float* right, int begin, int end) {
  for (int k = begin; k < end; ++k) {
    float l = 0.0f;
    float r = 0.0f;
    for (int t = 0; t < HRTF_TAPS; ++t) {
      l += a[t] * x[k - t];
      r += b[t] * x[k - t];
    }
    left[k] = l;
    right[k] = r;
  }
}

using ChunkChannels = HRTF_CHUNK_CHANNELS;

#if defined(__x86_64__)
// The 256-bit forms: the same sums as the SSE blocks below, a product rounded, then
// added, tap by tap (AVX has no fused form, so none can be contracted in). With 16
// registers a run of Regs registers per ear holds both ears' sums across the taps:
// 32 samples (4 + 4 sums, the input, two taps), or 64 where the two ears' taps are the
// same and one set of sums serves both. The taps run unrolled by five, as in the
// 512-bit form, and each input is loaded once for both ears.
//
// A chunk that is not a whole number of registers is taken in whole registers, as the
// 512-bit form takes it: the lanes past its end are summed from what the buffers hold
// there and either dropped or stored where nothing reads them. The caller's buffers
// and the histories are written through a last register that ends at the chunk's end
// and overlaps the one before it (the overlap is written twice with the same floats).
// Masked stores, the other way to stop at the end, are microcoded and slow on some
// processors, and a chunk of 57 frames (the last of a 441-frame packet) in 32-, 16-,
// 8- and 1-sample runs kept the short runs waiting on their additions' latency.
__attribute__((target("avx"))) inline __m256i LanesAvx(int count, int first);

template <int Regs, bool SameEars>
__attribute__((target("avx"))) inline void FilterRunAvx(const float* a, const float* b, const float* x, float* left,
                                                        float* right) {
  __m256 l[Regs];
  __m256 r[Regs];
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i) l[i] = r[i] = _mm256_setzero_ps();
#pragma GCC unroll 5
  for (int t = 0; t < HRTF_TAPS; ++t) {
    const __m256 at = _mm256_set1_ps(a[t]);
    const __m256 bt = _mm256_set1_ps(b[t]);
    const float* xt = x - t;
#pragma GCC unroll 8
    for (int i = 0; i < Regs; ++i) {
      __m256 v = _mm256_loadu_ps(xt + 8 * i);
      // Into a register once for both ears (see the 512-bit form below).
      __asm__("" : "+x"(v));
      l[i] = _mm256_add_ps(l[i], _mm256_mul_ps(at, v));
      if (!SameEars) r[i] = _mm256_add_ps(r[i], _mm256_mul_ps(bt, v));
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i) {
    _mm256_storeu_ps(left + 8 * i, l[i]);
    _mm256_storeu_ps(right + 8 * i, SameEars ? l[i] : r[i]);
  }
}

// The runs of one channel over its first `regs` registers of 8 samples (at most the
// chunk's 8). The last one may reach past the chunk's end: its loads stay inside the
// chunk's input buffer and its stores inside the filtered buffer, past the samples the
// mix and the history move read.
template <bool SameEars>
__attribute__((target("avx"))) inline void FilterChannelAvx(const float* a, const float* b, const float* x,
                                                            float* left, float* right, int regs) {
  int i = 0;
  if (SameEars) {
    for (; i + 8 <= regs; i += 8) FilterRunAvx<8, true>(a, b, x + 8 * i, left + 8 * i, right + 8 * i);
  }
  for (; i + 4 <= regs; i += 4) FilterRunAvx<4, SameEars>(a, b, x + 8 * i, left + 8 * i, right + 8 * i);
  if (i + 2 <= regs) {
    FilterRunAvx<2, SameEars>(a, b, x + 8 * i, left + 8 * i, right + 8 * i);
    i += 2;
  }
  if (i < regs) FilterRunAvx<1, SameEars>(a, b, x + 8 * i, left + 8 * i, right + 8 * i);
}

// The lanes of the 8-float register that starts `first` floats into a run of `count`:
// all ones for lanes below the run's end, zero past it (maskload reads those as zeros,
// maskstore leaves them).
__attribute__((target("avx"))) inline __m256i LanesAvx(int count, int first) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i limit = _mm256_set1_epi32(count - first);
  // index < limit, on the 128-bit halves (AVX has no 256-bit integer compare).
  const __m128i lo = _mm_cmpgt_epi32(_mm256_castsi256_si128(limit), _mm256_castsi256_si128(index));
  const __m128i hi = _mm_cmpgt_epi32(_mm256_extractf128_si256(limit, 1), _mm256_extractf128_si256(index, 1));
  return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
template <bool Masked>
__attribute__((target("avx"))) inline __m256 LoadAvx(const float* p, __m256i m) {
  return Masked ? _mm256_maskload_ps(p, m) : _mm256_loadu_ps(p);
}
template <bool Masked>
__attribute__((target("avx"))) inline void StoreAvx(float* p, __m256i m, __m256 v) {
  if (Masked) {
    _mm256_maskstore_ps(p, m, v);
  } else {
    _mm256_storeu_ps(p, v);
  }
}

// n floats from src to dst (apart): whole registers, the last one ending at n; fewer
// than 8 through masks.
__attribute__((target("avx"))) inline void CopyAvx(const float* src, float* dst, int n) {
  if (n < 8) {
    const __m256i m = LanesAvx(n, 0);
    _mm256_maskstore_ps(dst, m, _mm256_maskload_ps(src, m));
    return;
  }
  for (int k = 0; k + 8 < n; k += 8) _mm256_storeu_ps(dst + k, _mm256_loadu_ps(src + k));
  _mm256_storeu_ps(dst + n - 8, _mm256_loadu_ps(src + n - 8));
}
__attribute__((target("avx"))) inline void ZeroAvx(float* dst, int n) {
  const __m256 zero = _mm256_setzero_ps();
  if (n < 8) {
    _mm256_maskstore_ps(dst, LanesAvx(n, 0), zero);
    return;
  }
  for (int k = 0; k + 8 < n; k += 8) _mm256_storeu_ps(dst + k, zero);
  _mm256_storeu_ps(dst + n - 8, zero);
}

// 32 frames of the two outputs from the weighted sums over the channels, then the
// low-frequency share and the output scale, in eight registers: per sample the same
// products and additions in the same order as the SSE loops of MixSums. With Masked,
// the lanes at or past `n` (counted from this run's start) load zeros and are not
// stored.
template <bool Masked>
__attribute__((target("avx"))) void MixRunAvx(const float* const* left, const float* const* right,
                                              const float* weight, int placed, const float* lfe, float half,
                                              bool lowToLeft, bool lowToRight, float scale, float* outLeft,
                                              float* outRight, int at, int n) {
  __m256i m[4];
  for (int i = 0; i < 4; ++i) m[i] = LanesAvx(n, at + 8 * i);
  __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
  __m256 r0 = l0, r1 = l0, r2 = l0, r3 = l0;
  for (int c = 0; c < placed; ++c) {
    const __m256 w = _mm256_set1_ps(weight[c]);
    const float* lc = left[c] + at;
    const float* rc = right[c] + at;
    l0 = _mm256_add_ps(l0, _mm256_mul_ps(w, LoadAvx<Masked>(lc, m[0])));
    l1 = _mm256_add_ps(l1, _mm256_mul_ps(w, LoadAvx<Masked>(lc + 8, m[1])));
    l2 = _mm256_add_ps(l2, _mm256_mul_ps(w, LoadAvx<Masked>(lc + 16, m[2])));
    l3 = _mm256_add_ps(l3, _mm256_mul_ps(w, LoadAvx<Masked>(lc + 24, m[3])));
    r0 = _mm256_add_ps(r0, _mm256_mul_ps(w, LoadAvx<Masked>(rc, m[0])));
    r1 = _mm256_add_ps(r1, _mm256_mul_ps(w, LoadAvx<Masked>(rc + 8, m[1])));
    r2 = _mm256_add_ps(r2, _mm256_mul_ps(w, LoadAvx<Masked>(rc + 16, m[2])));
    r3 = _mm256_add_ps(r3, _mm256_mul_ps(w, LoadAvx<Masked>(rc + 24, m[3])));
  }
  const __m256 h = _mm256_set1_ps(half);
  const __m256 g = _mm256_set1_ps(scale);
  const __m256 ls[4] = {l0, l1, l2, l3};
  const __m256 rs[4] = {r0, r1, r2, r3};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m256 low = _mm256_mul_ps(h, LoadAvx<Masked>(lfe + at + 8 * i, m[i]));
    StoreAvx<Masked>(outLeft + at + 8 * i, m[i], _mm256_mul_ps(g, lowToLeft ? _mm256_add_ps(ls[i], low) : ls[i]));
    StoreAvx<Masked>(outRight + at + 8 * i, m[i], _mm256_mul_ps(g, lowToRight ? _mm256_add_ps(rs[i], low) : rs[i]));
  }
}

// Count (at least 8) floats from h + n down to h in 256-bit registers, the last one
// ending at Count, every register loaded before any is stored (an overlap moves every
// float as a forward copy would).
template <int Count>
__attribute__((target("avx"))) inline void MoveDownAvx(float* h, int n) {
  static_assert(Count >= 8, "the last register ends at Count");
  constexpr int kRegs = (Count + 7) / 8;
  __m256 v[kRegs];
#pragma GCC unroll 8
  for (int i = 0; i < kRegs; ++i) v[i] = _mm256_loadu_ps(h + n + (i + 1 < kRegs ? 8 * i : Count - 8));
#pragma GCC unroll 8
  for (int i = 0; i < kRegs; ++i) _mm256_storeu_ps(h + (i + 1 < kRegs ? 8 * i : Count - 8), v[i]);
}

// The chunk's mix into out 0 and 1 in 32-frame runs, the last one ending at the
// chunk's end (through masks in a chunk of fewer than 32 frames), buffers 2 and 4..7
// silenced, and the filtered histories moved down for the next chunk. The overlapping
// run reads only the filtered buffers and the low-frequency input, so the frames it
// writes again get the same floats.
__attribute__((target("avx"))) void MixChunkAvx(const float* const* left, const float* const* right,
                                                const float* weight, int placed, const float* lfe, float half,
                                                bool lowToLeft, bool lowToRight, float scale, float* const* out,
                                                float* const* histories, int n) {
  int at = 0;
  for (; at + 32 <= n; at += 32)
    MixRunAvx<false>(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out[0], out[1], at, n);
  if (at < n && n >= 32) {
    MixRunAvx<false>(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out[0], out[1], n - 32, n);
  } else if (at < n) {
    MixRunAvx<true>(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out[0], out[1], at, n);
  }
  for (int c = 2; c < CHrtfRenderer::kChannels; ++c) {
    if (c != CHrtfRenderer::kLowFrequency) ZeroAvx(out[c], n);
  }
  for (int h = 0; h < 2 * placed; ++h) MoveDownAvx<CHrtfRenderer::kOutputHistory>(histories[h], n);
  _mm256_zeroupper();
}

// The chunk of every placed channel, in the order of the 512-bit form: all the new
// inputs into place first, then the filters in whole registers, then each input
// history moved down for the next chunk.
__attribute__((target("avx"))) void FilterChunkAvx(const ChunkChannels& ch, int n) {
  const int regs = (n + 7) / 8;
  for (int c = 0; c < ch.Placed; ++c) CopyAvx(ch.Source[c], ch.Input[c] + CHrtfRenderer::kInputHistory, n);
  for (int c = 0; c < ch.Placed; ++c) {
    const float* x = ch.Input[c] + CHrtfRenderer::kInputHistory;
    if (ch.SameEars[c]) {
      FilterChannelAvx<true>(ch.A[c], ch.B[c], x, ch.Left[c], ch.Right[c], regs);
    } else {
      FilterChannelAvx<false>(ch.A[c], ch.B[c], x, ch.Left[c], ch.Right[c], regs);
    }
  }
  for (int c = 0; c < ch.Placed; ++c) MoveDownAvx<CHrtfRenderer::kInputHistory>(ch.Input[c], n);
  // Upper halves of the registers cleared before SSE code runs again.
  _mm256_zeroupper();
}

// AVX-512 has fused multiply-adds, and the compiler may contract a product and a sum
// written as vector operators (as the plain intrinsics are) into one. The masked forms,
// every lane kept, are each their own instruction, rounded as the plain ones.
__attribute__((target("avx512f"))) inline __m512 Mul(__m512 a, __m512 b) { return _mm512_maskz_mul_ps(0xFFFF, a, b); }
__attribute__((target("avx512f"))) inline __m512 Add(__m512 a, __m512 b) { return _mm512_maskz_add_ps(0xFFFF, a, b); }

// The 512-bit forms below take a chunk of up to 64 samples in four registers per
// signal; with 32 registers none of the sums or inputs is spilled. A chunk of fewer
// samples loads and stores through masks (the lanes past the end load zeros and are
// not stored).
template <bool Masked>
__attribute__((target("avx512f"))) inline __m512 LoadBlock(__mmask16 m, const float* p) {
  return Masked ? _mm512_maskz_loadu_ps(m, p) : _mm512_loadu_ps(p);
}
template <bool Masked>
__attribute__((target("avx512f"))) inline void StoreBlock(float* p, __mmask16 m, __m512 v) {
  if (Masked) {
    _mm512_mask_storeu_ps(p, m, v);
  } else {
    _mm512_storeu_ps(p, v);
  }
}

// The lanes of four 16-float registers that hold the first `count` floats.
inline void BlockMasks(int count, __mmask16 (&m)[4]) {
  for (int i = 0; i < 4; ++i) {
    const int lanes = count - 16 * i;
    m[i] = lanes >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>(lanes <= 0 ? 0 : (1u << lanes) - 1u);
  }
}

// count floats from h + n down to h, in 512-bit registers: every register loaded before
// any is stored, so an overlap of the two ranges (n < count) moves every float as a
// forward copy would.
template <int Count>
__attribute__((target("avx512f"))) inline void MoveDownAvx512(float* h, int n) {
  constexpr int kRegs = (Count + 15) / 16;
  constexpr __mmask16 kLast = static_cast<__mmask16>(Count % 16 == 0 ? 0xFFFFu : (1u << (Count % 16)) - 1u);
  __m512 v[kRegs];
#pragma GCC unroll 4
  for (int i = 0; i < kRegs; ++i)
    v[i] = i + 1 < kRegs ? _mm512_loadu_ps(h + n + 16 * i) : _mm512_maskz_loadu_ps(kLast, h + n + 16 * i);
#pragma GCC unroll 4
  for (int i = 0; i < kRegs; ++i) {
    if (i + 1 < kRegs) {
      _mm512_storeu_ps(h + 16 * i, v[i]);
    } else {
      _mm512_mask_storeu_ps(h + 16 * i, kLast, v[i]);
    }
  }
}

// Part i of a run of Regs 16-float registers: whole, but for the last one of a
// partial run (Whole false), whose lanes are `last` (the lanes past the run load zeros
// and are not stored). With i a constant, as in the unrolled loops below, the choice
// is made at compile time.
template <int Regs, bool Whole>
__attribute__((target("avx512f"))) inline __m512 LoadPart(int i, const float* p, __mmask16 last) {
  return Whole || i + 1 < Regs ? _mm512_loadu_ps(p + 16 * i) : _mm512_maskz_loadu_ps(last, p + 16 * i);
}
template <int Regs, bool Whole>
__attribute__((target("avx512f"))) inline void StorePart(int i, float* p, __mmask16 last, __m512 v) {
  if (Whole || i + 1 < Regs) {
    _mm512_storeu_ps(p + 16 * i, v);
  } else {
    _mm512_mask_storeu_ps(p + 16 * i, last, v);
  }
}

// The lanes of the last register of a run of `count` (1..64) floats.
inline __mmask16 LastLanes(int count) {
  const int lanes = count - 16 * ((count - 1) / 16);
  return static_cast<__mmask16>(lanes == 16 ? 0xFFFFu : (1u << lanes) - 1u);
}

// One channel's chunk of up to 64 samples, in place after its input history, in Regs
// registers per ear: both ears' sums held in registers across the taps (each a product
// rounded, then added, tap by tap from 0 as FilterSamples does) and stored once. Where
// the two ears' taps are the same (the centre), the right ear's sums are the left's
// bit for bit: they are computed once and stored to both. The taps run unrolled by
// five: a loop of one tap spent a fifth of its issue slots on the loop.
template <int Regs, bool Whole, bool SameEars>
__attribute__((target("avx512f"))) inline void FilterChannelAvx512(const float* a, const float* b, const float* x,
                                                                   float* left, float* right, __mmask16 last) {
  __m512 l[Regs];
  __m512 r[Regs];
#pragma GCC unroll 4
  for (int i = 0; i < Regs; ++i) l[i] = r[i] = _mm512_setzero_ps();
#pragma GCC unroll 5
  for (int t = 0; t < HRTF_TAPS; ++t) {
    const __m512 at = _mm512_set1_ps(a[t]);
    const __m512 bt = _mm512_set1_ps(b[t]);
    const float* xt = x - t;
#pragma GCC unroll 4
    for (int i = 0; i < Regs; ++i) {
      __m512 v = LoadPart<Regs, Whole>(i, xt, last);
      // Into a register once for both ears: folded into each product, every load would
      // be made twice, and most of them straddle two cache lines.
      __asm__("" : "+v"(v));
      l[i] = Add(l[i], Mul(at, v));
      if (!SameEars) r[i] = Add(r[i], Mul(bt, v));
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < Regs; ++i) {
    StorePart<Regs, Whole>(i, left, last, l[i]);
    StorePart<Regs, Whole>(i, right, last, SameEars ? l[i] : r[i]);
  }
}

// The chunk of every placed channel: all the new inputs into place first, so that the
// filters' loads, which straddle the copy's stores, find them written to the cache and
// not still queued for it (a load that needs parts of two queued stores waits for
// both); then the filters, then each input history moved down for the next chunk.
template <int Regs, bool Whole>
__attribute__((target("avx512f"))) void FilterChunkAvx512(const ChunkChannels& ch, int n) {
  const __mmask16 last = LastLanes(n);
  for (int c = 0; c < ch.Placed; ++c) {
    float* const x = ch.Input[c] + CHrtfRenderer::kInputHistory;
#pragma GCC unroll 4
    for (int i = 0; i < Regs; ++i) StorePart<Regs, Whole>(i, x, last, LoadPart<Regs, Whole>(i, ch.Source[c], last));
  }
  for (int c = 0; c < ch.Placed; ++c) {
    const float* x = ch.Input[c] + CHrtfRenderer::kInputHistory;
    if (ch.SameEars[c]) {
      FilterChannelAvx512<Regs, Whole, true>(ch.A[c], ch.B[c], x, ch.Left[c], ch.Right[c], last);
    } else {
      FilterChannelAvx512<Regs, Whole, false>(ch.A[c], ch.B[c], x, ch.Left[c], ch.Right[c], last);
    }
  }
  for (int c = 0; c < ch.Placed; ++c) MoveDownAvx512<CHrtfRenderer::kInputHistory>(ch.Input[c], n);
}

__attribute__((target("avx512f"))) void FilterChunkAvx512(const ChunkChannels& ch, int n) {
  switch ((n + 15) / 16) {
    case 1:
      FilterChunkAvx512<1, false>(ch, n);
      break;
    case 2:
      FilterChunkAvx512<2, false>(ch, n);
      break;
    case 3:
      FilterChunkAvx512<3, false>(ch, n);
      break;
    default:
      if (n == CHrtfRenderer::kChunk) {
        FilterChunkAvx512<4, true>(ch, n);
      } else {
        FilterChunkAvx512<4, false>(ch, n);
      }
      break;
  }
  // Upper halves of the registers cleared before SSE code runs again.
  _mm256_zeroupper();
}

// Sixteen frames of the two outputs from their sums: the low-frequency share added
// where it goes, then the output scale.
template <bool Masked>
__attribute__((target("avx512f"))) inline void PutMixed(__m512 half, __m512 scale, __mmask16 m, const float* lfe,
                                                        bool lowToLeft, bool lowToRight, __m512 l, __m512 r,
                                                        float* outLeft, float* outRight) {
  const __m512 low = Mul(half, LoadBlock<Masked>(m, lfe));
  StoreBlock<Masked>(outLeft, m, Mul(scale, lowToLeft ? Add(l, low) : l));
  StoreBlock<Masked>(outRight, m, Mul(scale, lowToRight ? Add(r, low) : r));
}

// The two sums of a chunk of up to 64 frames in eight 512-bit registers across the
// channels, then the low-frequency share and the output scale: per sample the same
// products and additions in the same order as the SSE loops of MixSums. Lanes past the
// chunk load zeros and are not stored.
template <bool Masked>
__attribute__((target("avx512f"))) void MixBlockAvx512(const float* const* left, const float* const* right,
                                                       const float* weight, int placed, const float* lfe, float half,
                                                       bool lowToLeft, bool lowToRight, float scale, float* outLeft,
                                                       float* outRight, int n) {
  __mmask16 m[4];
  BlockMasks(n, m);
  // Eight named sums: as arrays indexed in a loop they were kept on the stack, each
  // addition a load and a store.
  __m512 l0 = _mm512_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
  __m512 r0 = l0, r1 = l0, r2 = l0, r3 = l0;
  for (int c = 0; c < placed; ++c) {
    const __m512 w = _mm512_set1_ps(weight[c]);
    const float* lc = left[c];
    const float* rc = right[c];
    l0 = Add(l0, Mul(w, LoadBlock<Masked>(m[0], lc)));
    l1 = Add(l1, Mul(w, LoadBlock<Masked>(m[1], lc + 16)));
    l2 = Add(l2, Mul(w, LoadBlock<Masked>(m[2], lc + 32)));
    l3 = Add(l3, Mul(w, LoadBlock<Masked>(m[3], lc + 48)));
    r0 = Add(r0, Mul(w, LoadBlock<Masked>(m[0], rc)));
    r1 = Add(r1, Mul(w, LoadBlock<Masked>(m[1], rc + 16)));
    r2 = Add(r2, Mul(w, LoadBlock<Masked>(m[2], rc + 32)));
    r3 = Add(r3, Mul(w, LoadBlock<Masked>(m[3], rc + 48)));
  }
  const __m512 h = _mm512_set1_ps(half);
  const __m512 g = _mm512_set1_ps(scale);
  PutMixed<Masked>(h, g, m[0], lfe, lowToLeft, lowToRight, l0, r0, outLeft, outRight);
  PutMixed<Masked>(h, g, m[1], lfe + 16, lowToLeft, lowToRight, l1, r1, outLeft + 16, outRight + 16);
  PutMixed<Masked>(h, g, m[2], lfe + 32, lowToLeft, lowToRight, l2, r2, outLeft + 32, outRight + 32);
  PutMixed<Masked>(h, g, m[3], lfe + 48, lowToLeft, lowToRight, l3, r3, outLeft + 48, outRight + 48);
}

// The chunk's mix into out 0 and 1, buffers 2 and 4..7 silenced, and the filtered
// histories (`histories`, 2 per placed channel) moved down for the next chunk.
__attribute__((target("avx512f"))) void MixChunkAvx512(const float* const* left, const float* const* right,
                                                       const float* weight, int placed, const float* lfe, float half,
                                                       bool lowToLeft, bool lowToRight, float scale, float* const* out,
                                                       float* const* histories, int n) {
  if (n == CHrtfRenderer::kChunk) {
    MixBlockAvx512<false>(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out[0], out[1], n);
  } else {
    MixBlockAvx512<true>(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out[0], out[1], n);
  }
  const __mmask16 last = LastLanes(n);
  const __m512 zero = _mm512_setzero_ps();
  for (int c = 2; c < CHrtfRenderer::kChannels; ++c) {
    if (c == CHrtfRenderer::kLowFrequency) continue;
    int k = 0;
    for (; k + 16 < n; k += 16) _mm512_storeu_ps(out[c] + k, zero);
    _mm512_mask_storeu_ps(out[c] + k, last, zero);
  }
  for (int h = 0; h < 2 * placed; ++h) MoveDownAvx512<CHrtfRenderer::kOutputHistory>(histories[h], n);
  _mm256_zeroupper();
}

struct WideForms {
  bool avx;
  bool avx512;
};

// The processor's wide forms, kept to the width of the signal-processing kernel set
// in use, so that a narrower set chosen on a wide processor runs the narrower blocks
// here as well.
WideForms Wide() {
  static const WideForms forms = [] {
    __builtin_cpu_init();
    return WideForms{__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("avx512f") != 0};
  }();
  const int width = DspKernelWidth();
  return WideForms{forms.avx && width >= 256, forms.avx512 && width >= 512};
}

// What of the processor's wide forms the caller's saved extended state lets run: the
// YMM registers need the AVX state saved, the ZMM and mask registers the AVX-512 state
// as well.
WideForms WideFormsSaved(ULONG64 saved) {
  const WideForms wide = Wide();
  const bool avx = wide.avx && (saved & XSTATE_MASK_AVX) == XSTATE_MASK_AVX;
  const bool avx512 = avx && wide.avx512 && (saved & XSTATE_MASK_AVX512) == XSTATE_MASK_AVX512;
  return WideForms{avx, avx512};
}

ULONG64 WideStateOfProcessor() {
  const WideForms wide = Wide();
  return (wide.avx ? XSTATE_MASK_AVX : 0) | (wide.avx512 ? XSTATE_MASK_AVX512 : 0);
}

// The whole chunk in the widest registers allowed; false where only the SSE blocks are.
bool FilterChunkWide(const WideForms& wide, const ChunkChannels& ch, int n) {
  if (wide.avx512) {
    FilterChunkAvx512(ch, n);
  } else if (wide.avx) {
    FilterChunkAvx(ch, n);
  } else {
    return false;
  }
  return true;
}
bool MixChunkWide(const WideForms& wide, const float* const* left, const float* const* right, const float* weight,
                  int placed, const float* lfe, float half, bool lowToLeft, bool lowToRight, float scale,
                  float* const* out, float* const* histories, int n) {
  if (n > CHrtfRenderer::kChunk || !wide.avx) return false;
  if (wide.avx512) {
    MixChunkAvx512(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out, histories, n);
  } else {
    MixChunkAvx(left, right, weight, placed, lfe, half, lowToLeft, lowToRight, scale, out, histories, n);
  }
  return true;
}
#else
struct WideForms {
  bool avx;
  bool avx512;
};
WideForms WideFormsSaved(ULONG64) { return WideForms{false, false}; }
ULONG64 WideStateOfProcessor() { return 0; }
bool FilterChunkWide(const WideForms&, const ChunkChannels&, int) { return false; }
bool MixChunkWide(const WideForms&, const float* const*, const float* const*, const float*, int, const float*, float,
                  bool, bool, float, float* const*, float* const*, int) {
  return false;
}
#endif

// count floats from src down to dst (dst before src, or apart): four at a time from
// the start, each group loaded before it is stored, so an overlap of the two ranges
// moves every float as a forward copy would.
void MoveDown(const float* src, float* dst, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i));
  for (; i < count; ++i) dst[i] = src[i];
}

}  // namespace

void CHrtfRenderer::MakePlan() {
  ChunkChannels& ch = m_FilterPlan;
  ch.Placed = 0;
  for (int c = 0; c < kChannels; ++c) {
    if (c == kLowFrequency) continue;
    ch.Source[ch.Placed] = nullptr;
    ch.Input[ch.Placed] = Input(c);
    ch.A[ch.Placed] = m_FilterA[c];
    ch.B[ch.Placed] = m_FilterB[c];
    ch.Left[ch.Placed] = LeftOut(c) + kOutputHistory;
    ch.Right[ch.Placed] = RightOut(c) + kOutputHistory;
    ch.SameEars[ch.Placed++] = m_SameEars[c];
  }
  int placed = 0;
  for (int c = 0; c < kChannels; ++c) {
    if (c == kLowFrequency) continue;
    m_MixLefts[placed] = LeftOut(c) + kOutputHistory - m_DelayA[c];
    m_MixRights[placed] = RightOut(c) + kOutputHistory - m_DelayB[c];
    m_MixWeights[placed] = static_cast<float>(m_Weight[c]) / 1024.0f + 1e-10f;
    m_MixHistories[2 * placed] = LeftOut(c);
    m_MixHistories[2 * placed + 1] = RightOut(c);
    ++placed;
  }
  m_MixHalf = 0.5f * (static_cast<float>(m_LowFrequencyWeight) / 1024.0f);
  m_PlanReady = true;
}

void CHrtfRenderer::Filter(const float* const* in, int n, ULONG64 savedState) {
  const WideForms wide = WideFormsSaved(savedState);
  m_LastWidth = wide.avx512 ? 512 : (wide.avx ? 256 : 128);
  ChunkChannels& ch = m_FilterPlan;
  for (int c = 0, i = 0; c < kChannels; ++c) {
    if (c != kLowFrequency) ch.Source[i++] = in[c];
  }
  if (FilterChunkWide(wide, ch, n)) return;
  for (int c = 0; c < ch.Placed; ++c) {
    float* const input = ch.Input[c];
    float* const x = input + kInputHistory;
    float* const left = ch.Left[c];
    float* const right = ch.Right[c];
    const float* a = ch.A[c];
    const float* b = ch.B[c];
    DspVectorCopy(ch.Source[c], x, n);
    // Per sample the same sum in the same order as FilterSamples (a product rounded,
    // then added: no fused multiply-add), so every block gives the same bits.
    int k = 0;
    for (; k + kFilterBlock <= n; k += kFilterBlock) {
      __m128 l0 = _mm_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
      __m128 r0 = l0, r1 = l0, r2 = l0, r3 = l0;
      for (int t = 0; t < HRTF_TAPS; ++t) {
        const __m128 at = _mm_set1_ps(a[t]);
        const __m128 bt = _mm_set1_ps(b[t]);
        const float* xt = x + k - t;
        const __m128 x0 = _mm_loadu_ps(xt), x1 = _mm_loadu_ps(xt + 4);
        const __m128 x2 = _mm_loadu_ps(xt + 8), x3 = _mm_loadu_ps(xt + 12);
        l0 = _mm_add_ps(l0, _mm_mul_ps(at, x0));
        l1 = _mm_add_ps(l1, _mm_mul_ps(at, x1));
        l2 = _mm_add_ps(l2, _mm_mul_ps(at, x2));
        l3 = _mm_add_ps(l3, _mm_mul_ps(at, x3));
        r0 = _mm_add_ps(r0, _mm_mul_ps(bt, x0));
        r1 = _mm_add_ps(r1, _mm_mul_ps(bt, x1));
        r2 = _mm_add_ps(r2, _mm_mul_ps(bt, x2));
        r3 = _mm_add_ps(r3, _mm_mul_ps(bt, x3));
      }
      _mm_storeu_ps(left + k, l0);
      _mm_storeu_ps(left + k + 4, l1);
      _mm_storeu_ps(left + k + 8, l2);
      _mm_storeu_ps(left + k + 12, l3);
      _mm_storeu_ps(right + k, r0);
      _mm_storeu_ps(right + k + 4, r1);
      _mm_storeu_ps(right + k + 8, r2);
      _mm_storeu_ps(right + k + 12, r3);
    }
    FilterSamples(a, b, x, left, right, k, n);
    MoveDown(input + n, input, kInputHistory);
  }
}

void CHrtfRenderer::Mix(const float* const* in, float* const* out, int n, ULONG64 savedState) {
  const float* lfe = in[kLowFrequency];
  const float half = m_MixHalf;
  const float* const* lefts = m_MixLefts;
  const float* const* rights = m_MixRights;
  const float* weights = m_MixWeights;
  float* const* histories = m_MixHistories;
  const int placed = m_FilterPlan.Placed;
  if (MixChunkWide(WideFormsSaved(savedState), lefts, rights, weights, placed, lfe, half, m_LowFrequencyToLeft,
                   m_LowFrequencyToRight, kOutputScale, out, histories, n)) {
    return;
  }
  MixSums(lefts, rights, weights, placed, lfe, half, out, n);
  for (int c = 2; c < kChannels; ++c) {
    if (c != kLowFrequency) DspVectorZero(out[c], n);
  }
  for (int h = 0; h < 2 * placed; ++h) MoveDown(histories[h] + n, histories[h], kOutputHistory);
}

void CHrtfRenderer::MixSums(const float* const* lefts, const float* const* rights, const float* weights, int placed,
                            const float* lfe, float half, float* const* out, int n) const {
  // Channel by channel into the two sums (the same order of additions as a sum per
  // sample, four samples to a register).
  alignas(16) float l[kChunk] = {};
  alignas(16) float r[kChunk] = {};
  for (int c = 0; c < placed; ++c) {
    const float* left = lefts[c];
    const float* right = rights[c];
    const float wc = weights[c];
    // Four samples at a time, each the same product and sum as the scalar tail.
    const __m128 w4 = _mm_set1_ps(wc);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      _mm_store_ps(l + k, _mm_add_ps(_mm_load_ps(l + k), _mm_mul_ps(w4, _mm_loadu_ps(left + k))));
      _mm_store_ps(r + k, _mm_add_ps(_mm_load_ps(r + k), _mm_mul_ps(w4, _mm_loadu_ps(right + k))));
    }
    for (; k < n; ++k) {
      l[k] += wc * left[k];
      r[k] += wc * right[k];
    }
  }
  const __m128 half4 = _mm_set1_ps(half);
  const __m128 scale4 = _mm_set1_ps(kOutputScale);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 low = _mm_mul_ps(half4, _mm_loadu_ps(lfe + k));
    const __m128 lk = _mm_load_ps(l + k), rk = _mm_load_ps(r + k);
    _mm_storeu_ps(out[0] + k, _mm_mul_ps(scale4, m_LowFrequencyToLeft ? _mm_add_ps(lk, low) : lk));
    _mm_storeu_ps(out[1] + k, _mm_mul_ps(scale4, m_LowFrequencyToRight ? _mm_add_ps(rk, low) : rk));
  }
  for (; k < n; ++k) {
    const float low = half * lfe[k];
    out[0][k] = kOutputScale * (m_LowFrequencyToLeft ? l[k] + low : l[k]);
    out[1][k] = kOutputScale * (m_LowFrequencyToRight ? r[k] + low : r[k]);
  }
}

void CHrtfRenderer::ProcessChunk(const float* const* in, float* const* out, int n, ULONG64 savedState) {
  if (m_Work == nullptr || m_WorkChannels < kChannels || n <= 0 || n > kChunk) return;
  if (!m_PlanReady) MakePlan();
  Filter(in, n, savedState);
  Mix(in, out, n, savedState);
}

ULONG64 CHrtfRenderer::WideState() { return WideStateOfProcessor(); }

// ---- CHrtfVirtualizer -------------------------------------------------------------------

CHrtfVirtualizer::CHrtfVirtualizer() : m_ReferenceDistance(30.0f), m_SampleRate(48000), m_Renderer(nullptr) {}

CHrtfVirtualizer::~CHrtfVirtualizer() { DestroyRenderer(); }

bool CHrtfVirtualizer::CreateRenderer() {
  if (m_Renderer == nullptr) {
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CHrtfRenderer), TAG_HRTF);
    if (block == nullptr) return false;
    m_Renderer = new (block) CHrtfRenderer();
  }
  return m_Renderer->AllocateBuffers(kChannels);
}

void CHrtfVirtualizer::DestroyRenderer() {
  if (m_Renderer == nullptr) return;
  m_Renderer->~CHrtfRenderer();
  ExFreePoolWithTag(m_Renderer, TAG_HRTF);
  m_Renderer = nullptr;
}

void CHrtfVirtualizer::SetSampleRate(int rate) {
  m_SampleRate = rate;
  if (m_Renderer != nullptr) m_Renderer->ClearHistories();
  for (int c = 0; c < kChannels; ++c) SetPosition(c, static_cast<float>(kFixedAzimuth[c]), 0.5f, m_ReferenceDistance);
}

void CHrtfVirtualizer::SetPosition(int c, float azimuth, float elevation, float distance) {
  if (c < 0 || c >= kChannels) return;
  azimuth = WrapDegrees(azimuth);
  if (std::isnan(elevation)) elevation = 0.0f;
  elevation = elevation > 90.0f ? 90.0f : (elevation < -90.0f ? -90.0f : elevation);
  HRTF_FILTER a = {};
  HRTF_FILTER b = {};
  const bool found = LookupHrtfFilters(c, m_SampleRate, azimuth, elevation, &a, &b);
  float gain = kMaxGain;
  if (distance != 0.0f) gain = m_ReferenceDistance / distance;
  if (!(gain <= kMaxGain)) gain = kMaxGain;  // NaN too
  if (gain < 0.0f) gain = 0.0f;
  // Without a table (a rate that is not positive) the channel keeps what it had.
  if (m_Renderer == nullptr || !found) return;
  m_Renderer->SetChannel(c, azimuth, elevation, gain, a, b);
}

void CHrtfVirtualizer::Process(float* const* channels, unsigned frames) {
  if (m_Renderer == nullptr || frames == 0 || channels == nullptr) return;
  // The wide blocks use the YMM/ZMM registers, which the kernel does not keep for the
  // thread this interrupted: one save of their state covers every chunk of the call.
  // Without it (no wide form, or the save failed) the SSE blocks give the same bits.
  XSTATE_SAVE save;
  ULONG64 saved = CHrtfRenderer::WideState();
  if (saved != 0 && !NT_SUCCESS(KeSaveExtendedProcessorState(saved, &save))) saved = 0;
  unsigned done = 0;
  while (done < frames) {
    const unsigned n =
        frames - done < static_cast<unsigned>(CHrtfRenderer::kChunk) ? frames - done : CHrtfRenderer::kChunk;
    float* at[kChannels];
    for (int c = 0; c < kChannels; ++c) at[c] = channels[c] + done;
    m_Renderer->ProcessChunk(at, at, static_cast<int>(n), saved);
    done += n;
  }
  if (saved != 0) KeRestoreExtendedProcessorState(&save);
}
