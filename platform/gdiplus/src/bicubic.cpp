#include "platform/bicubic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/bicubic_test.h"
#include "platform/dsp.h"
#include "premultiplied.h"

namespace platform::gdiplus {
namespace {

// Four channels of one pixel (B, G, R, A as they lie in memory), as floats.
typedef float Px __attribute__((vector_size(16)));
// Two pixels side by side, and their channels as whole numbers.
typedef float Px2 __attribute__((vector_size(32)));
typedef int32_t Int2 __attribute__((vector_size(32)));
typedef uint8_t Byte2 __attribute__((vector_size(8)));

// The Catmull-Rom cubic: Keys' kernel with a = -0.5.
double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Source index for tap `i` under the edge rule; -1 when the tap reads transparency.
int EdgeIndex(int i, int n, Edge edge) {
  if (i >= 0 && i < n) return i;
  switch (edge) {
    case Edge::Transparent: return -1;
    case Edge::Clamp: return std::clamp(i, 0, n - 1);
    case Edge::Repeat: return ((i % n) + n) % n;
    case Edge::Mirror: {
      int period = 2 * n;
      int m = ((i % period) + period) % period;
      return m < n ? m : period - 1 - m;
    }
  }
  return -1;
}

// A source coordinate further out than an int reaches (a destination at the ends of
// an int) brought in to where its taps read the same: outside the source every tap
// of a `reach`-wide kernel reads the same edge pixels or nothing, so the coordinate
// moves to just past the edge by whole source pixels (the weights stay the same); a
// repeating or mirroring edge moves it by whole periods instead.
double BringNear(double c, int size, Edge edge, double reach) {
  if (!std::isfinite(c)) return -reach;
  if (c >= -reach && c <= size + reach) return c;
  const int period = edge == Edge::Mirror ? 2 * size : size;
  if ((edge == Edge::Repeat || edge == Edge::Mirror) && period > 0) return c - period * std::floor(c / period);
  return (c < 0 ? -reach : size + reach) + (c - std::floor(c));
}

// The taps of one direction: for each target position, `taps` source indices and
// weights. Weights are normalised to sum to one before the edge rule drops any, so a
// flat image stays flat inside and fades only where transparency is read.
// Four target pixels' taps of a 4-tap axis as whole registers of 16 floats: for tap k,
// the lanes of the 8 source pixels from `base` on that each target channel reads
// (`window` when every weighed tap falls within those 8), and each lane's weight.
struct alignas(64) TapGroup {
  int32_t lane[4][16];
  float weight[4][16];
  int base = 0;
  bool window = false;
};

struct Taps {
  int targets = -1, sourceSize = 0;  // what they were made for
  double scale = 0, offset = 0;
  Edge edge = Edge::Transparent;
  int taps = 0;
  std::vector<int> index;
  std::vector<float> weight;
  std::vector<TapGroup> groups;  // made on first use, for 4 taps
  // Pairs of target pixels of a 4-tap axis (made with the groups): the source pixel of
  // the first's first tap and how the pair's weighed taps lie from there.
  std::vector<int32_t> pairFirst;
  std::vector<uint8_t> pairKind;
  int first = 0, last = -1;       // the source indices weighed (none: last < first)
};

void AxisTaps(Taps& t, int targets, double scale, double offset, int sourceSize, Edge edge) {
  t.targets = targets, t.scale = scale, t.offset = offset, t.sourceSize = sourceSize, t.edge = edge;
  // `scale` source pixels per target pixel; the kernel widens with a reduction (up to
  // 16:1, 64 taps; beyond, it stays at that width).
  const double stretch = std::clamp(std::fabs(scale), 1.0, 16.0);
  const double inverse = 1 / stretch;
  const double radius = 2 * stretch;
  t.taps = static_cast<int>(std::ceil(2 * radius));  // the integers strictly within the radius
  t.groups.clear();
  t.index.resize(static_cast<size_t>(targets) * t.taps);
  t.weight.resize(static_cast<size_t>(targets) * t.taps);
  double w[64];
  for (int i = 0; i < targets; ++i) {
    // In source pixel indices.
    const double centre = BringNear(scale * (i + 0.5) + offset - 0.5, sourceSize, edge, radius + 2);
    const int first = static_cast<int>(std::floor(centre - radius)) + 1;
    double sum = 0;
    for (int k = 0; k < t.taps; ++k) sum += w[k] = Cubic((first + k - centre) * inverse);
    for (int k = 0; k < t.taps; ++k) {
      const int at = EdgeIndex(first + k, sourceSize, edge);
      const size_t slot = static_cast<size_t>(i) * t.taps + k;
      t.index[slot] = at < 0 ? 0 : at;
      t.weight[slot] = at < 0 || sum == 0 ? 0.0f : static_cast<float>(w[k] / sum);
    }
  }
  t.first = sourceSize, t.last = -1;
  for (size_t i = 0; i < t.index.size(); ++i)
    if (t.weight[i] != 0) t.first = std::min(t.first, t.index[i]), t.last = std::max(t.last, t.index[i]);
  // Taps that weigh nothing read a pixel or row that is there.
  if (t.last >= t.first)
    for (size_t i = 0; i < t.index.size(); ++i)
      if (t.weight[i] == 0) t.index[i] = t.first;
}

// Skins draw the same pieces at the same few sizes again and again (a page's repaint
// goes through a dozen), so each thread keeps the taps of the last sixteen it made.
class TapsCache {
 public:
  Taps& Get(int targets, double scale, double offset, int sourceSize, Edge edge) {
    for (Taps& t : kept_) {
      if (t.targets == targets && t.scale == scale && t.offset == offset && t.sourceSize == sourceSize &&
          t.edge == edge)
        return t;
    }
    Taps& t = kept_[next_];
    next_ = (next_ + 1) % kKept;
    AxisTaps(t, targets, scale, offset, sourceSize, edge);
    return t;
  }

 private:
  static constexpr int kKept = 16;
  Taps kept_[kKept];
  int next_ = 0;
};

// Working memory kept per thread between draws.
struct BicubicScratch {
  TapsCache across, down;
  std::vector<Px> line, mid, row;
  std::vector<const Px*> in;
};
BicubicScratch& ThreadScratch() {
  thread_local BicubicScratch s;
  return s;
}

#if defined(__SSE2__)
Px Load(uint32_t p) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero), zero);
  return reinterpret_cast<Px>(_mm_cvtepi32_ps(v));
}

// Rounded to whole levels, within 0..255, colours no higher than alpha.
uint32_t Store(Px v) {
  __m128 f = _mm_add_ps(reinterpret_cast<__m128>(v), _mm_set1_ps(0.5f));
  f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3)));
  __m128i i = _mm_cvttps_epi32(f);
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(i));
}
#else
Px Load(uint32_t p) {
  return Px{static_cast<float>(p & 0xFF), static_cast<float>((p >> 8) & 0xFF), static_cast<float>((p >> 16) & 0xFF),
            static_cast<float>(p >> 24)};
}

// Rounded to whole levels, within 0..255, colours no higher than alpha.
uint32_t Store(Px v) {
  auto level = [](float f) { return static_cast<uint32_t>(std::clamp(f + 0.5f, 0.0f, 255.0f)); };
  uint32_t a = level(v[3]);
  uint32_t b = std::min(level(v[0]), a), g = std::min(level(v[1]), a), r = std::min(level(v[2]), a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}
#endif

// Store for two pixels at once, with the same steps on every channel (a comparison
// picks as the SSE minimum and maximum do); the second pixel through `second`.
__attribute__((always_inline)) inline uint32_t Store2(Px v, Px u, uint32_t* second) {
  Px2 f = __builtin_shufflevector(v, u, 0, 1, 2, 3, 4, 5, 6, 7) + Px2{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const Px2 zero = {0, 0, 0, 0, 0, 0, 0, 0}, top = {255, 255, 255, 255, 255, 255, 255, 255};
  f = f > zero ? f : zero;
  f = f < top ? f : top;
  const Px2 alpha = __builtin_shufflevector(f, f, 3, 3, 3, 3, 7, 7, 7, 7);
  f = f < alpha ? f : alpha;
#if defined(__SSE2__)
  // Whole levels packed as the one-pixel store packs them.
  const Px lo = __builtin_shufflevector(f, f, 0, 1, 2, 3), hi = __builtin_shufflevector(f, f, 4, 5, 6, 7);
  const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(reinterpret_cast<__m128>(lo)),
                                        _mm_cvttps_epi32(reinterpret_cast<__m128>(hi)));
  const __m128i bytes = _mm_packus_epi16(words, words);
  *second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
#else
  const Byte2 b = __builtin_convertvector(__builtin_convertvector(f, Int2), Byte2);
  uint32_t out[2];
  std::memcpy(out, &b, sizeof out);
  *second = out[1];
  return out[0];
#endif
}

const uint32_t* SourceRow(const uint32_t* source, int stride, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(source) +
                                           static_cast<ptrdiff_t>(y) * stride);
}
uint32_t* TargetRow(uint32_t* target, int stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(target) + static_cast<ptrdiff_t>(y) * stride);
}

// Horizontal pass into rows of floats for every source row a vertical tap reads,
// then the vertical pass over those rows. Always inline: SeparablePortable and
// SeparableAvx2 below build it for the baseline and for AVX2.
[[gnu::always_inline]] inline void SeparableBody(const uint32_t* source, int sw, int sh, int sstride, Edge edge,
                                                 const double m[6], uint32_t* target, int w, int h, int tstride) {
  BicubicScratch& scratch = ThreadScratch();
  const Taps& across = scratch.across.Get(w, m[0], m[4], sw, edge);
  const Taps& down = scratch.down.Get(h, m[3], m[5], sh, edge);
  const int lo = down.first, hi = down.last;
  if (hi < lo) {
    for (int y = 0; y < h; ++y) std::fill(TargetRow(target, tstride, y), TargetRow(target, tstride, y) + w, 0u);
    return;
  }
  const int rows = hi - lo + 1;
  std::vector<Px>& line = scratch.line;
  std::vector<Px>& mid = scratch.mid;
  line.resize(static_cast<size_t>(sw));
  mid.resize(static_cast<size_t>(rows) * w);
  for (int r = 0; r < rows; ++r) {
    const uint32_t* s = SourceRow(source, sstride, lo + r);
    for (int x = 0; x < sw; ++x) line[x] = Load(s[x]);
    Px* out = mid.data() + static_cast<size_t>(r) * w;
    if (across.taps == 4) {
      const int* idx = across.index.data();
      const float* wt = across.weight.data();
      int x = 0;
      // Two target pixels at a time, each channel summed in the same order as one.
      for (; x + 2 <= w; x += 2, idx += 8, wt += 8) {
        Px2 sum;
        for (int k = 0; k < 4; ++k) {
          const Px2 p = __builtin_shufflevector(line[idx[k]], line[idx[k + 4]], 0, 1, 2, 3, 4, 5, 6, 7);
          const Px2 q = {wt[k], wt[k], wt[k], wt[k], wt[k + 4], wt[k + 4], wt[k + 4], wt[k + 4]};
          sum = k == 0 ? p * q : sum + p * q;
        }
        std::memcpy(out + x, &sum, sizeof sum);
      }
      for (; x < w; ++x, idx += 4, wt += 4)
        out[x] = line[idx[0]] * wt[0] + line[idx[1]] * wt[1] + line[idx[2]] * wt[2] + line[idx[3]] * wt[3];
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const int* idx = across.index.data() + static_cast<size_t>(x) * across.taps;
      const float* wt = across.weight.data() + static_cast<size_t>(x) * across.taps;
      Px acc = {0, 0, 0, 0};
      for (int k = 0; k < across.taps; ++k) acc += line[idx[k]] * wt[k];
      out[x] = acc;
    }
  }
  std::vector<const Px*>& in = scratch.in;
  in.resize(static_cast<size_t>(down.taps));
  std::vector<Px>& row = scratch.row;
  row.resize(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const int* idx = down.index.data() + static_cast<size_t>(y) * down.taps;
    const float* wt = down.weight.data() + static_cast<size_t>(y) * down.taps;
    for (int k = 0; k < down.taps; ++k) in[k] = mid.data() + static_cast<size_t>(idx[k] - lo) * w;
    uint32_t* t = TargetRow(target, tstride, y);
    if (down.taps == 4) {
      // Plain floats, so that the loop runs as wide as the machine's vectors; the row
      // is apart from the rows it reads (without saying so the loop ran a float at a
      // time).
      const float* __restrict a = reinterpret_cast<const float*>(in[0]);
      const float* __restrict b = reinterpret_cast<const float*>(in[1]);
      const float* __restrict c = reinterpret_cast<const float*>(in[2]);
      const float* __restrict d = reinterpret_cast<const float*>(in[3]);
      float* __restrict r = reinterpret_cast<float*>(row.data());
      const float wa = wt[0], wb = wt[1], wc = wt[2], wd = wt[3];
      for (int j = 0; j < 4 * w; ++j) r[j] = a[j] * wa + b[j] * wb + c[j] * wc + d[j] * wd;
      int x = 0;
      for (; x + 2 <= w; x += 2) t[x] = Store2(row[x], row[x + 1], &t[x + 1]);
      for (; x < w; ++x) t[x] = Store(row[x]);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      Px acc = {0, 0, 0, 0};
      for (int k = 0; k < down.taps; ++k) acc += in[k][x] * wt[k];
      t[x] = Store(acc);
    }
  }
}

void SeparablePortable(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6],
                       uint32_t* target, int w, int h, int tstride) {
  SeparableBody(source, sw, sh, sstride, edge, m, target, w, h, tstride);
}

#if defined(__x86_64__)
// The same loops built for AVX2 (without FMA: every product and sum rounds as in the
// portable form, so the two give the same bytes).
__attribute__((target("avx2"))) void SeparableAvx2(const uint32_t* source, int sw, int sh, int sstride, Edge edge,
                                                   const double m[6], uint32_t* target, int w, int h, int tstride) {
  SeparableBody(source, sw, sh, sstride, edge, m, target, w, h, tstride);
}

// The resampler's forms this processor runs.
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
#else
bool ProcessorHasAvx2() { return false; }
bool HasAvx512() { return false; }
#endif

enum class Form { kPortable, kAvx2, kAvx512 };

// The form at start-up: the widest the processor has that is no wider than the
// signal-processing kernel set in use, so a narrower set chosen for measuring (or
// VAREN_KERNELS=portable) runs the form such a processor runs.
Form FormAtStartUp() {
  const int width = platform::dsp::KernelWidth();
  if (HasAvx512() && width >= 512) return Form::kAvx512;
  if (ProcessorHasAvx2() && width >= 256) return Form::kAvx2;
  return Form::kPortable;
}
Form& UseForm() {
  static Form form = FormAtStartUp();
  return form;
}

// The 256-bit or baseline build of the separable passes, as the form in use allows.
void Separable(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6], uint32_t* target,
               int w, int h, int tstride) {
#if defined(__x86_64__)
  if (UseForm() != Form::kPortable) {
    SeparableAvx2(source, sw, sh, sstride, edge, m, target, w, h, tstride);
    return;
  }
#endif
  SeparablePortable(source, sw, sh, sstride, edge, m, target, w, h, tstride);
}

// The groups of four target pixels of a 4-tap axis. Taps that weigh nothing read the
// group's first source pixel (their products are zero whatever they read); a group
// whose weighed taps span more than 8 source pixels (an edge rule that wraps) is
// filtered a pixel at a time.
// How the weighed taps of a pair of target pixels lie: in four source pixels in a row
// from `first`, the second pixel's one further on (kPairStep) or the same (kPairSame);
// else anywhere (kPairAny, as an edge rule that repeats a pixel gives).
enum PairKind : uint8_t { kPairAny, kPairStep, kPairSame };

void MakePairs(Taps& t) {
  const int count = (t.targets + 1) / 2;
  t.pairFirst.assign(static_cast<size_t>(count), 0);
  t.pairKind.assign(static_cast<size_t>(count), kPairAny);
  for (int p = 0; p < count; ++p) {
    const int x = 2 * p;
    // From the first weighed tap (taps that weigh nothing read the axis's first pixel).
    int first = t.index[static_cast<size_t>(x) * 4];
    for (int k = 0; k < 4; ++k) {
      const size_t slot = static_cast<size_t>(x) * 4 + k;
      if (t.weight[slot] != 0) {
        first = t.index[slot] - k;
        break;
      }
    }
    t.pairFirst[static_cast<size_t>(p)] = std::max(first, 0);
    if (first < 0) continue;
    auto follows = [&](int target, int shift) {
      if (target >= t.targets) return true;
      for (int k = 0; k < 4; ++k) {
        const size_t slot = static_cast<size_t>(target) * 4 + k;
        if (t.weight[slot] != 0 && t.index[slot] != first + shift + k) return false;
      }
      return true;
    };
    if (follows(x, 0) && follows(x + 1, 1)) t.pairKind[static_cast<size_t>(p)] = kPairStep;
    else if (follows(x, 0) && follows(x + 1, 0)) t.pairKind[static_cast<size_t>(p)] = kPairSame;
  }
}

void MakeGroups(Taps& t) {
  MakePairs(t);
  const int count = (t.targets + 3) / 4;
  t.groups.assign(static_cast<size_t>(count), TapGroup{});
  for (int g = 0; g < count; ++g) {
    TapGroup& group = t.groups[static_cast<size_t>(g)];
    int first = t.sourceSize, last = -1;
    for (int j = 0; j < 4 && 4 * g + j < t.targets; ++j)
      for (int k = 0; k < 4; ++k) {
        const size_t slot = static_cast<size_t>(4 * g + j) * 4 + k;
        if (t.weight[slot] != 0) first = std::min(first, t.index[slot]), last = std::max(last, t.index[slot]);
      }
    if (last < first) first = last = 0;
    group.base = first;
    group.window = last - first < 8;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        const bool there = 4 * g + j < t.targets;
        const size_t slot = static_cast<size_t>(4 * g + j) * 4 + k;
        const float weight = there ? t.weight[slot] : 0.0f;
        const int at = weight != 0 && group.window ? t.index[slot] - first : 0;
        for (int c = 0; c < 4; ++c) {
          group.lane[k][4 * j + c] = 4 * at + c;
          group.weight[k][4 * j + c] = weight;
        }
      }
  }
}

#if defined(__x86_64__)
// GCC 12 takes the intrinsics' deliberately undefined inputs for uninitialised ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Products and sums as separate roundings: masked, so that the compiler cannot fuse
// them into multiply-adds (which round once and would change the bytes).
__attribute__((target("avx512f,avx512vl"))) inline __m512 Mul(__m512 a, __m512 b) {
  return _mm512_maskz_mul_ps(0xFFFF, a, b);
}
__attribute__((target("avx512f,avx512vl"))) inline __m512 Add(__m512 a, __m512 b) {
  return _mm512_maskz_add_ps(0xFFFF, a, b);
}
__attribute__((target("avx512f,avx512vl"))) inline __m128 Mul(__m128 a, __m128 b) {
  return _mm_maskz_mul_ps(0xF, a, b);
}
__attribute__((target("avx512f,avx512vl"))) inline __m128 Add(__m128 a, __m128 b) {
  return _mm_maskz_add_ps(0xF, a, b);
}

// Both passes for 4 taps each way, four pixels (16 floats) to a register. Every
// channel is summed in the same order and rounded by the same steps as the portable
// form, so the two give the same bytes.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void Separable4x4Avx512(
    const uint32_t* source, int sw, int sstride, const Taps& across, const Taps& down, int lo, int rows,
    uint32_t* target, int w, int h, int tstride, std::vector<Px>& line, std::vector<Px>& mid) {
  const int groups = (w + 3) / 4;
  const int wp = 4 * groups;  // pixels to a row of `mid`
  // A source row as floats, with 8 pixels of zeros past its end for the windows.
  line.assign(static_cast<size_t>(sw) + 8, Px{0, 0, 0, 0});
  mid.resize(static_cast<size_t>(rows) * wp);
  float* lf = reinterpret_cast<float*>(line.data());
  for (int r = 0; r < rows; ++r) {
    const uint32_t* s = SourceRow(source, sstride, lo + r);
    for (int x = 0; x < sw; x += 4) {
      const int n = std::min(4, sw - x);
      const __m128i bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << (4 * n)) - 1), s + x);
      const __m512 f = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes));
      _mm512_mask_storeu_ps(lf + 4 * x, static_cast<__mmask16>((1u << (4 * n)) - 1), f);
    }
    float* out = reinterpret_cast<float*>(mid.data() + static_cast<size_t>(r) * wp);
    for (int g = 0; g < groups; ++g) {
      const TapGroup& t = across.groups[static_cast<size_t>(g)];
      if (!t.window) {
        for (int j = 0; j < 4; ++j) {
          const int x = 4 * g + j;
          __m128 v = _mm_setzero_ps();
          if (x < w) {
            const int* idx = across.index.data() + static_cast<size_t>(x) * 4;
            const float* wt = across.weight.data() + static_cast<size_t>(x) * 4;
            v = Mul(_mm_loadu_ps(lf + 4 * idx[0]), _mm_set1_ps(wt[0]));
            for (int k = 1; k < 4; ++k) v = Add(v, Mul(_mm_loadu_ps(lf + 4 * idx[k]), _mm_set1_ps(wt[k])));
          }
          _mm_storeu_ps(out + 4 * x, v);
        }
        continue;
      }
      const __m512 a = _mm512_loadu_ps(lf + 4 * t.base), b = _mm512_loadu_ps(lf + 4 * t.base + 16);
      __m512 sum = Mul(_mm512_permutex2var_ps(a, _mm512_load_si512(t.lane[0]), b), _mm512_load_ps(t.weight[0]));
      for (int k = 1; k < 4; ++k)
        sum = Add(sum, Mul(_mm512_permutex2var_ps(a, _mm512_load_si512(t.lane[k]), b), _mm512_load_ps(t.weight[k])));
      _mm512_storeu_ps(out + 16 * g, sum);
    }
  }
  const __m512 half = _mm512_set1_ps(0.5f), zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
  for (int y = 0; y < h; ++y) {
    const int* idx = down.index.data() + static_cast<size_t>(y) * 4;
    const float* wt = down.weight.data() + static_cast<size_t>(y) * 4;
    const float* in0 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[0] - lo) * wp);
    const float* in1 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[1] - lo) * wp);
    const float* in2 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[2] - lo) * wp);
    const float* in3 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[3] - lo) * wp);
    const __m512 w0 = _mm512_set1_ps(wt[0]), w1 = _mm512_set1_ps(wt[1]), w2 = _mm512_set1_ps(wt[2]),
                 w3 = _mm512_set1_ps(wt[3]);
    uint32_t* t = TargetRow(target, tstride, y);
    for (int g = 0; g < groups; ++g) {
      __m512 v = Mul(_mm512_loadu_ps(in0 + 16 * g), w0);
      v = Add(v, Mul(_mm512_loadu_ps(in1 + 16 * g), w1));
      v = Add(v, Mul(_mm512_loadu_ps(in2 + 16 * g), w2));
      v = Add(v, Mul(_mm512_loadu_ps(in3 + 16 * g), w3));
      // Rounded to whole levels, within 0..255, colours no higher than alpha.
      __m512 f = _mm512_min_ps(_mm512_max_ps(Add(v, half), zero), top);
      f = _mm512_min_ps(f, _mm512_permute_ps(f, _MM_SHUFFLE(3, 3, 3, 3)));
      const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(f));
      const int n = std::min(4, w - 4 * g);
      if (n == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4 * g), bytes);
      else
        _mm_mask_storeu_epi8(t + 4 * g, static_cast<__mmask16>((1u << (4 * n)) - 1), bytes);
    }
  }
}

// The same two passes two pixels (8 floats) to a register. Without FMA in the target
// the products and sums round separately, as in the portable form; every channel is
// summed in the same order, so the bytes are the same.
__attribute__((target("avx2"))) inline __m256 Pair(const float* first, const float* second) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(first)), _mm_loadu_ps(second), 1);
}

// Rounded to whole levels, within 0..255, colours no higher than alpha: two pixels'
// channels as whole numbers.
__attribute__((target("avx2"))) inline __m256i Levels(__m256 v) {
  __m256 f = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
  f = _mm256_min_ps(_mm256_max_ps(f, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  f = _mm256_min_ps(f, _mm256_permute_ps(f, _MM_SHUFFLE(3, 3, 3, 3)));
  return _mm256_cvttps_epi32(f);
}

__attribute__((target("avx2"))) void Separable4x4Avx2(const uint32_t* source, int sw, int sstride,
                                                      const Taps& across, const Taps& down, int lo, int rows,
                                                      uint32_t* target, int w, int h, int tstride,
                                                      std::vector<Px>& line, std::vector<Px>& mid) {
  const int wp = 4 * ((w + 3) / 4);  // pixels to a row of `mid`: whole groups of four
  // A source row as floats, with 4 pixels of zeros past its end for the pairs' loads
  // of taps that weigh nothing.
  line.assign(static_cast<size_t>(sw) + 4, Px{0, 0, 0, 0});
  mid.resize(static_cast<size_t>(rows) * wp);
  float* lf = reinterpret_cast<float*>(line.data());
  const int* index = across.index.data();
  for (int r = 0; r < rows; ++r) {
    const uint32_t* s = SourceRow(source, sstride, lo + r);
    int x = 0;
    for (; x + 4 <= sw; x += 4) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      _mm256_storeu_ps(lf + 4 * x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
      _mm256_storeu_ps(lf + 4 * x + 8, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))));
    }
    for (; x < sw; ++x) line[static_cast<size_t>(x)] = Load(s[x]);
    float* out = reinterpret_cast<float*>(mid.data() + static_cast<size_t>(r) * wp);
    // Pairs of target pixels; a pair's second past the row reads its first's taps with
    // the group's zero weights. A tap that weighs nothing adds a zero whatever finite
    // value it reads, so a pair whose weighed taps lie in a row reads whole registers.
    for (x = 0; x < w; x += 2) {
      const TapGroup& t = across.groups[static_cast<size_t>(x / 4)];
      const float* wt = t.weight[0] + 4 * (x % 4);
      const size_t p = static_cast<size_t>(x / 2);
      const float* from = lf + 4 * across.pairFirst[p];
      __m256 sum;
      switch (across.pairKind[p]) {
        case kPairStep:
          sum = _mm256_mul_ps(_mm256_loadu_ps(from), _mm256_load_ps(wt));
          for (int k = 1; k < 4; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(from + 4 * k), _mm256_load_ps(wt + 16 * k)));
          break;
        case kPairSame:
          sum = _mm256_mul_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(from)), _mm256_load_ps(wt));
          for (int k = 1; k < 4; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(from + 4 * k)),
                                                   _mm256_load_ps(wt + 16 * k)));
          break;
        default: {
          const int* i0 = index + static_cast<size_t>(x) * 4;
          const int* i1 = x + 1 < w ? i0 + 4 : i0;
          sum = _mm256_mul_ps(Pair(lf + 4 * i0[0], lf + 4 * i1[0]), _mm256_load_ps(wt));
          for (int k = 1; k < 4; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(Pair(lf + 4 * i0[k], lf + 4 * i1[k]), _mm256_load_ps(wt + 16 * k)));
          break;
        }
      }
      _mm256_storeu_ps(out + 4 * x, sum);
    }
  }
  for (int y = 0; y < h; ++y) {
    const int* idx = down.index.data() + static_cast<size_t>(y) * 4;
    const float* wt = down.weight.data() + static_cast<size_t>(y) * 4;
    const float* in0 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[0] - lo) * wp);
    const float* in1 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[1] - lo) * wp);
    const float* in2 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[2] - lo) * wp);
    const float* in3 = reinterpret_cast<const float*>(mid.data() + static_cast<size_t>(idx[3] - lo) * wp);
    const __m256 w0 = _mm256_set1_ps(wt[0]), w1 = _mm256_set1_ps(wt[1]), w2 = _mm256_set1_ps(wt[2]),
                 w3 = _mm256_set1_ps(wt[3]);
    uint32_t* t = TargetRow(target, tstride, y);
    const auto two = [=](int x) __attribute__((target("avx2"))) {
      const size_t at = static_cast<size_t>(x) * 4;
      __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in0 + at), w0);
      v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(in1 + at), w1));
      v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(in2 + at), w2));
      v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(in3 + at), w3));
      return Levels(v);
    };
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      // Lanes: [x, x+2 | x+1, x+3] as bytes, then in order.
      const __m256i words = _mm256_packs_epi32(two(x), two(x + 2));
      const __m256i bytes = _mm256_packus_epi16(words, words);
      const __m128i pixels =
          _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), pixels);
    }
    for (; x < w; x += 2) {
      const __m256i levels = two(x);
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
      const __m128i bytes = _mm_packus_epi16(words, words);
      t[x] = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
      if (x + 1 < w) t[x + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Whether a 4 x 4 vector form (AVX2 or AVX-512) takes this draw; it then draws it.
bool SeparableWide(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6],
                   uint32_t* target, int w, int h, int tstride) {
#if defined(__x86_64__)
  const Form form = UseForm();
  if (form == Form::kPortable) return false;
  BicubicScratch& scratch = ThreadScratch();
  Taps& across = scratch.across.Get(w, m[0], m[4], sw, edge);
  const Taps& down = scratch.down.Get(h, m[3], m[5], sh, edge);
  if (across.taps != 4 || down.taps != 4) return false;
  const int lo = down.first, hi = down.last;
  if (hi < lo) return false;
  if (across.groups.empty()) MakeGroups(across);
  if (form == Form::kAvx512)
    Separable4x4Avx512(source, sw, sstride, across, down, lo, hi - lo + 1, target, w, h, tstride, scratch.line,
                       scratch.mid);
  else
    Separable4x4Avx2(source, sw, sstride, across, down, lo, hi - lo + 1, target, w, h, tstride, scratch.line,
                     scratch.mid);
  return true;
#else
  (void)source, (void)sw, (void)sh, (void)sstride, (void)edge, (void)m, (void)target, (void)w, (void)h, (void)tstride;
  return false;
#endif
}

// A shift by whole pixels at scale 1: the kernel weighs only the tap at each target
// pixel's source point, so that pixel (or transparency past an edge that gives
// none) is taken as it is, under the store's rule that no colour exceeds alpha.
bool IsWholeShift(const double m[6]) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == std::floor(m[4]) && m[5] == std::floor(m[5]) &&
         std::fabs(m[4]) < 1e9 && std::fabs(m[5]) < 1e9;
}

// `count` pixels of a row from inside the source, four at a time where SSE2 is there:
// each byte no higher than its pixel's alpha byte.
void CopyNoColourAboveAlpha(const uint32_t* s, uint32_t* t, int count) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= count; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    __m128i a = _mm_and_si128(_mm_srli_epi32(p, 24), low);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), _mm_min_epu8(p, a));
  }
#endif
  for (; x < count; ++x) t[x] = NoColourAboveAlpha(s[x]);
}

void Shift(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6], uint32_t* target, int w,
           int h, int tstride) {
  const int dx = static_cast<int>(m[4]), dy = static_cast<int>(m[5]);
  // The target columns whose source column lies inside: [inFrom, inTo).
  const int inFrom = std::clamp(-dx, 0, w), inTo = std::clamp(sw - dx, inFrom, w);
  for (int y = 0; y < h; ++y) {
    uint32_t* t = TargetRow(target, tstride, y);
    const int row = EdgeIndex(y + dy, sh, edge);
    if (row < 0) {
      std::fill(t, t + w, 0u);
      continue;
    }
    const uint32_t* s = SourceRow(source, sstride, row);
    for (int x = 0; x < inFrom; ++x) {
      const int col = EdgeIndex(x + dx, sw, edge);
      t[x] = col < 0 ? 0u : NoColourAboveAlpha(s[col]);
    }
    if (inTo > inFrom) CopyNoColourAboveAlpha(s + inFrom + dx, t + inFrom, inTo - inFrom);
    for (int x = inTo; x < w; ++x) {
      const int col = EdgeIndex(x + dx, sw, edge);
      t[x] = col < 0 ? 0u : NoColourAboveAlpha(s[col]);
    }
  }
}

// Any other affine map: 4 x 4 taps around each pixel's source point.
void General(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6], uint32_t* target,
             int w, int h, int tstride) {
  for (int y = 0; y < h; ++y) {
    uint32_t* t = TargetRow(target, tstride, y);
    for (int x = 0; x < w; ++x) {
      const double u = BringNear(m[0] * (x + 0.5) + m[2] * (y + 0.5) + m[4] - 0.5, sw, edge, 4);
      const double v = BringNear(m[1] * (x + 0.5) + m[3] * (y + 0.5) + m[5] - 0.5, sh, edge, 4);
      const int u0 = static_cast<int>(std::floor(u)) - 1, v0 = static_cast<int>(std::floor(v)) - 1;
      float wu[4], wv[4];
      for (int k = 0; k < 4; ++k) {
        wu[k] = static_cast<float>(Cubic(u0 + k - u));
        wv[k] = static_cast<float>(Cubic(v0 + k - v));
      }
      Px acc = {0, 0, 0, 0};
      for (int j = 0; j < 4; ++j) {
        const int row = EdgeIndex(v0 + j, sh, edge);
        if (row < 0) continue;
        const uint32_t* s = SourceRow(source, sstride, row);
        Px across = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const int col = EdgeIndex(u0 + k, sw, edge);
          if (col >= 0) across += Load(s[col]) * wu[k];
        }
        acc += across * wv[j];
      }
      t[x] = Store(acc);
    }
  }
}

}  // namespace

void ResampleBicubic(const uint32_t* source, int sourceWidth, int sourceHeight, int sourceStride, Edge edge,
                     const double toSource[6], uint32_t* target, int width, int height, int targetStride) {
  if (width <= 0 || height <= 0) return;
  if (sourceWidth <= 0 || sourceHeight <= 0) {
    for (int y = 0; y < height; ++y) std::fill(TargetRow(target, targetStride, y), TargetRow(target, targetStride, y) + width, 0u);
    return;
  }
  if (IsWholeShift(toSource))
    Shift(source, sourceWidth, sourceHeight, sourceStride, edge, toSource, target, width, height, targetStride);
  else if (toSource[1] == 0 && toSource[2] == 0) {
    if (!SeparableWide(source, sourceWidth, sourceHeight, sourceStride, edge, toSource, target, width, height,
                       targetStride))
      Separable(source, sourceWidth, sourceHeight, sourceStride, edge, toSource, target, width, height, targetStride);
  } else
    General(source, sourceWidth, sourceHeight, sourceStride, edge, toSource, target, width, height, targetStride);
}

namespace test {

std::vector<std::string> AvailableResamplers() {
  std::vector<std::string> names{"portable"};
  if (ProcessorHasAvx2()) names.push_back("avx2");
  if (HasAvx512()) names.push_back("avx512");
  return names;
}

std::string ResamplerInUse() {
  switch (UseForm()) {
    case Form::kAvx512: return "avx512";
    case Form::kAvx2: return "avx2";
    default: return "portable";
  }
}

bool UseResampler(std::string_view name) {
  if (name.empty()) return UseForm() = FormAtStartUp(), true;
  if (name == "portable") return UseForm() = Form::kPortable, true;
  if (name == "avx2" && ProcessorHasAvx2()) return UseForm() = Form::kAvx2, true;
  if (name == "avx512" && HasAvx512()) return UseForm() = Form::kAvx512, true;
  return false;
}

}  // namespace test
}  // namespace platform::gdiplus
