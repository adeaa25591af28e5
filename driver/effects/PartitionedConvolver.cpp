#include "PartitionedConvolver.h"

#include <immintrin.h>

#include "EffectsPoolTags.h"

namespace {

constexpr int kIds[9] = {24, 25, 29, 30, 31, 34, 35, 39, 40};
constexpr float kConvolverOutputScale = 2.0f;

// The bits of a float but its sign: zero exactly for +0 and -0.
constexpr unsigned kMagnitudeBits = 0x7FFFFFFFu;

__m128i OrBits(__m128i bits, __m128 v) { return _mm_or_si128(bits, _mm_castps_si128(v)); }

bool NoMagnitude(__m128i bits) {
  bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
  bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
  return (static_cast<unsigned>(_mm_cvtsi128_si32(bits)) & kMagnitudeBits) == 0;
}

// An input block of the direct line in one pass: dst[0, 512) from `older`, dst[512,
// 1,024) from `newer`, and `newer` kept in `history` for the next block. True when all
// 1,024 are zero (of either sign): the block's spectrum is then zero.
bool JoinBlock(const float* older, const float* newer, float* dst, float* history) {
  constexpr int kBlock = CPartitionedConvolver::kBlock;
  __m128i bits = _mm_setzero_si128();
  for (int k = 0; k < kBlock; k += 4) {
    const __m128 o = _mm_loadu_ps(older + k);
    const __m128 n = _mm_loadu_ps(newer + k);
    _mm_storeu_ps(dst + k, o);
    _mm_storeu_ps(dst + kBlock + k, n);
    _mm_storeu_ps(history + k, n);
    bits = OrBits(OrBits(bits, o), n);
  }
  return NoMagnitude(bits);
}

// The same with the low-frequency channel added to both halves (a front input):
// dst = older + olderLow, then newer + newerLow, each sum rounded once, as adding the
// low-frequency block in place gives.
bool JoinBlockWithLow(const float* older, const float* olderLow, const float* newer, const float* newerLow,
                      float* dst) {
  constexpr int kBlock = CPartitionedConvolver::kBlock;
  __m128i bits = _mm_setzero_si128();
  for (int k = 0; k < kBlock; k += 4) {
    const __m128 o = _mm_add_ps(_mm_loadu_ps(older + k), _mm_loadu_ps(olderLow + k));
    const __m128 n = _mm_add_ps(_mm_loadu_ps(newer + k), _mm_loadu_ps(newerLow + k));
    _mm_storeu_ps(dst + k, o);
    _mm_storeu_ps(dst + kBlock + k, n);
    bits = OrBits(OrBits(bits, o), n);
  }
  return NoMagnitude(bits);
}

bool KnownId(int id) {
  for (int known : kIds) {
    if (known == id) return true;
  }
  return false;
}

int Wrap(int index, int count) { return index < 0 ? index + count : (index >= count ? index - count : index); }

}  // namespace

CPartitionedConvolver::CPartitionedConvolver()
    : m_Code(1),
      m_Id(29),
      m_ChangePending(false),
      m_TailSwitch(0),
      m_P(-1),
      m_T(-1),
      m_DirectSlot(0),
      m_TailSlot(0),
      m_Fft(nullptr),
      m_Scratch{},
      m_Room(-1),
      m_RoomTapCount(1),
      m_FirBuffer{},
      m_FirMid(nullptr),
      m_FirSide(nullptr) {
  DspRealFftCreate(&m_Fft, 10, DSP_FFT_DIV_INV_BY_N, 0);
  for (float*& s : m_Scratch)
    s = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBlock * sizeof(float), TAG_HFIR));
  int firBytes = 0;
  DspFirGetStateSize(kRoomTaps, &firBytes);
  for (UCHAR*& b : m_FirBuffer) b = firBytes > 0 ? static_cast<UCHAR*>(DspPoolAllocate(firBytes)) : nullptr;
  RtlZeroMemory(m_DirectSpectra, sizeof m_DirectSpectra);
  RtlZeroMemory(m_TailSpectra, sizeof m_TailSpectra);
  RtlZeroMemory(m_MidTaps, sizeof m_MidTaps);
  RtlZeroMemory(m_SideTaps, sizeof m_SideTaps);
  Clear();
  LoadFilterSet();
  SetRoomEq(0);
  m_ChangePending = false;
}

CPartitionedConvolver::~CPartitionedConvolver() {
  DspRealFftDestroy(m_Fft);
  DspFirDestroy(m_FirMid);
  DspFirDestroy(m_FirSide);
  for (UCHAR* b : m_FirBuffer) DspPoolFree(b);
  for (float* s : m_Scratch) {
    if (s != nullptr) ExFreePoolWithTag(s, TAG_HFIR);
  }
}

bool CPartitionedConvolver::Ready() const {
  return m_Fft != nullptr && m_Scratch[0] != nullptr && m_Scratch[1] != nullptr && m_FirBuffer[0] != nullptr &&
         m_FirBuffer[1] != nullptr;
}

void CPartitionedConvolver::Clear() {
  RtlZeroMemory(m_InputSpectra, sizeof m_InputSpectra);
  for (auto& input : m_SlotSilent) {
    for (bool& silent : input) silent = true;
  }
  RtlZeroMemory(m_TailLine, sizeof m_TailLine);
  RtlZeroMemory(m_History, sizeof m_History);
  for (bool& silent : m_HistorySilent) silent = true;
  m_BackPairFolded = false;
  RtlZeroMemory(m_Accumulator, sizeof m_Accumulator);
  RtlZeroMemory(m_MidInput, sizeof m_MidInput);
  RtlZeroMemory(m_SideInput, sizeof m_SideInput);
  RtlZeroMemory(m_DelayLeft, sizeof m_DelayLeft);
  RtlZeroMemory(m_DelayRight, sizeof m_DelayRight);
  m_DirectSlot = 0;
  m_TailSlot = 0;
  // The room filter restarts from silence too.
  if (m_RoomTapCount == kRoomTaps && m_FirBuffer[0] != nullptr && m_FirBuffer[1] != nullptr) {
    DspFirInit(&m_FirMid, m_MidTaps, kRoomTaps, nullptr, m_FirBuffer[0]);
    DspFirInit(&m_FirSide, m_SideTaps, kRoomTaps, nullptr, m_FirBuffer[1]);
  }
}

void CPartitionedConvolver::SelectFilterSet(int type, int id) {
  m_Code = type == 0 ? 3 : (type == 2 ? 1 : 2);
  m_Id = KnownId(id) ? id : 24;
  m_ChangePending = true;
}

void CPartitionedConvolver::LoadFilterSet() {
  m_ChangePending = false;
  m_P = -1;
  m_T = -1;
  const CONVOLVER_FILTER_SET* set = FindConvolverFilterSet(m_Code, m_Id);
  if (set == nullptr || m_Fft == nullptr) return;
  PartitionFilters(*set);
}

void CPartitionedConvolver::PartitionFilters(const CONVOLVER_FILTER_SET& set) {
  for (int f = 0; f < CONVOLVER_DIRECT_FILTERS; ++f) {
    for (int j = 0; j < kDirectPartitions; ++j) {
      float* spectrum = m_DirectSpectra[f][j];
      DspVectorCopy(set.Direct + f * CONVOLVER_FILTER_TAPS + j * kBlock, spectrum, kBlock);
      DspVectorZero(spectrum + kBlock, kBlock);
      DspRealFftForwardInPlace(spectrum, m_Fft, nullptr);
    }
  }
  const int tailPartitions = set.TailLength / kBlock;
  if (tailPartitions < 1 || tailPartitions > kMaxTailPartitions || tailPartitions * kBlock != set.TailLength) return;
  for (int ear = 0; ear < 2; ++ear) {
    for (int k = 0; k < tailPartitions; ++k) {
      float* spectrum = m_TailSpectra[ear][k];
      DspVectorCopy(set.Tail + ear * set.TailLength + k * kBlock, spectrum, kBlock);
      DspVectorZero(spectrum + kBlock, kBlock);
      DspRealFftForwardInPlace(spectrum, m_Fft, nullptr);
    }
  }
  m_P = kDirectPartitions;
  m_T = tailPartitions;
}

namespace {

// The products of one vector of complex pairs, as the SSE form below computes them:
// (ar + i ai)(br + i bi) = (ar br - ai bi) + i (ar bi + ai br), each product rounded,
// then the two summed.
inline __m128 PairProducts(__m128 a, __m128 b, __m128 swappedB, __m128 sign) {
  const __m128 re = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0));  // ar0 ar0 ar1 ar1
  const __m128 im = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1));  // ai0 ai0 ai1 ai1
  return _mm_add_ps(_mm_mul_ps(re, b), _mm_mul_ps(_mm_mul_ps(im, swappedB), sign));
}

// The real entries and the last pair, which the vector loops leave: floats 0, 1,021,
// 1,022 and 1,023.
// With Pair, floats 1,021 and 1,022 as well (the last pair, in the same products and
// sums as the vector loops' lanes).
template <bool Pair>
void SumEnds(const SpectrumTerms& terms, float* const* acc) {
  constexpr int kLast = CPartitionedConvolver::kFftSize - 1;
  constexpr int kPair = kLast - 2;
  for (int ear = 0; ear < 2; ++ear) {
    float dc = 0.0f, nyquist = 0.0f, re = 0.0f, im = 0.0f;
    for (int t = 0; t < terms.Count; ++t) {
      const float* a = terms.Filter[ear][t];
      const float* b = terms.Input[t];
      dc += a[0] * b[0];
      nyquist += a[kLast] * b[kLast];
      if (Pair) {
        re += a[kPair] * b[kPair] - a[kPair + 1] * b[kPair + 1];
        im += a[kPair] * b[kPair + 1] + a[kPair + 1] * b[kPair];
      }
    }
    acc[ear][0] = dc;
    acc[ear][kLast] = nyquist;
    if (Pair) {
      acc[ear][kPair] = re;
      acc[ear][kPair + 1] = im;
    }
  }
}

// Floats [from, to) of both sums in SSE registers, four at a time: term by term,
// each input spectrum loaded once for both ears. The first term starts the sums from
// +0 instead of reading them.
template <bool First>
void AddTermSse(const float* al, const float* ar, const float* b, float* accL, float* accR, int from, int to) {
  const __m128 sign = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);  // lanes 0..3: -, +, -, +
  for (int i = from; i + 4 <= to; i += 4) {
    const __m128 vb = _mm_loadu_ps(b + i);
    const __m128 swapped = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1));  // bi0 br0 bi1 br1
    const __m128 l = First ? _mm_setzero_ps() : _mm_loadu_ps(accL + i);
    const __m128 r = First ? _mm_setzero_ps() : _mm_loadu_ps(accR + i);
    _mm_storeu_ps(accL + i, _mm_add_ps(l, PairProducts(_mm_loadu_ps(al + i), vb, swapped, sign)));
    _mm_storeu_ps(accR + i, _mm_add_ps(r, PairProducts(_mm_loadu_ps(ar + i), vb, swapped, sign)));
  }
}

void SumPairsSse(const SpectrumTerms& terms, float* const* acc, int from, int to) {
  if (terms.Count == 0) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int i = from; i + 4 <= to; i += 4) _mm_storeu_ps(acc[ear] + i, _mm_setzero_ps());
    }
    return;
  }
  AddTermSse<true>(terms.Filter[0][0], terms.Filter[1][0], terms.Input[0], acc[0], acc[1], from, to);
  for (int t = 1; t < terms.Count; ++t)
    AddTermSse<false>(terms.Filter[0][t], terms.Filter[1][t], terms.Input[t], acc[0], acc[1], from, to);
}

#if defined(__x86_64__)
// The 256-bit form: the same products and sums lane for lane (AVX has no fused
// multiply-add, so none can be contracted in). The SSE form's multiply by -1 before
// the addition is the subtraction that addsub makes: x + (-y) and x - y are the same
// bits for every x and y, NaNs included.
__attribute__((target("avx"))) inline __m256 PairProductsAvx(__m256 a, __m256 b, __m256 swappedB) {
  return _mm256_addsub_ps(_mm256_mul_ps(_mm256_moveldup_ps(a), b), _mm256_mul_ps(_mm256_movehdup_ps(a), swappedB));
}

// Terms t and, with Two, t + 1 into the sums (the second added after the first), over
// whole registers of [from, to).
template <bool First, bool Two>
__attribute__((target("avx"))) inline void AddTermsAvx(const SpectrumTerms& terms, int t, float* accL, float* accR,
                                                       int from, int to) {
  const float* al0 = terms.Filter[0][t];
  const float* ar0 = terms.Filter[1][t];
  const float* b0 = terms.Input[t];
  const float* al1 = terms.Filter[0][Two ? t + 1 : t];
  const float* ar1 = terms.Filter[1][Two ? t + 1 : t];
  const float* b1 = terms.Input[Two ? t + 1 : t];
  for (int i = from; i + 8 <= to; i += 8) {
    const __m256 v0 = _mm256_loadu_ps(b0 + i);
    const __m256 s0 = _mm256_permute_ps(v0, _MM_SHUFFLE(2, 3, 0, 1));
    __m256 l = First ? _mm256_setzero_ps() : _mm256_loadu_ps(accL + i);
    __m256 r = First ? _mm256_setzero_ps() : _mm256_loadu_ps(accR + i);
    l = _mm256_add_ps(l, PairProductsAvx(_mm256_loadu_ps(al0 + i), v0, s0));
    r = _mm256_add_ps(r, PairProductsAvx(_mm256_loadu_ps(ar0 + i), v0, s0));
    if (Two) {
      const __m256 v1 = _mm256_loadu_ps(b1 + i);
      const __m256 s1 = _mm256_permute_ps(v1, _MM_SHUFFLE(2, 3, 0, 1));
      l = _mm256_add_ps(l, PairProductsAvx(_mm256_loadu_ps(al1 + i), v1, s1));
      r = _mm256_add_ps(r, PairProductsAvx(_mm256_loadu_ps(ar1 + i), v1, s1));
    }
    _mm256_storeu_ps(accL + i, l);
    _mm256_storeu_ps(accR + i, r);
  }
}

// The eight floats from `at` summed over all the terms in registers, stored over
// what the passes wrote there (the same sums of the same products: the same bits).
__attribute__((target("avx"))) void SumLastPairsAvx(const SpectrumTerms& terms, float* const* acc, int at) {
  __m256 l = _mm256_setzero_ps(), r = l;
  for (int t = 0; t < terms.Count; ++t) {
    const __m256 v = _mm256_loadu_ps(terms.Input[t] + at);
    const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    l = _mm256_add_ps(l, PairProductsAvx(_mm256_loadu_ps(terms.Filter[0][t] + at), v, swapped));
    r = _mm256_add_ps(r, PairProductsAvx(_mm256_loadu_ps(terms.Filter[1][t] + at), v, swapped));
  }
  _mm256_storeu_ps(acc[0] + at, l);
  _mm256_storeu_ps(acc[1] + at, r);
  _mm256_zeroupper();
}

// Floats [from, from + 8 * k) for the largest such k within `to`, term by term as the
// SSE form.
__attribute__((target("avx"))) void SumPairsAvx(const SpectrumTerms& terms, float* const* acc, int from, int to) {
  const int end = from + (to - from) / 8 * 8;
  if (terms.Count == 0) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int i = from; i < end; i += 8) _mm256_storeu_ps(acc[ear] + i, _mm256_setzero_ps());
    }
  } else {
    // Two terms a pass: the sums are read and written half as often.
    int t = 0;
    if (terms.Count >= 2) {
      AddTermsAvx<true, true>(terms, 0, acc[0], acc[1], from, end);
      t = 2;
    } else {
      AddTermsAvx<true, false>(terms, 0, acc[0], acc[1], from, end);
      t = 1;
    }
    for (; t + 2 <= terms.Count; t += 2) AddTermsAvx<false, true>(terms, t, acc[0], acc[1], from, end);
    if (t < terms.Count) AddTermsAvx<false, false>(terms, t, acc[0], acc[1], from, end);
  }
  _mm256_zeroupper();
}

bool ProcessorHasAvx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}
#endif

}  // namespace

void SumSpectrumProducts(const SpectrumTerms& terms, float* const* acc, int widestBits) {
  // The SSE form: floats 1 .. 1,020 in groups of four, the last pair and the two real
  // entries one at a time. The AVX form: 1 .. 1,016 in groups of eight, then the
  // eight floats that end with the last pair (1,015 .. 1,022) in one more.
  constexpr int kLast = CPartitionedConvolver::kFftSize - 1;
#if defined(__x86_64__)
  if (widestBits >= 256 && ProcessorHasAvx()) {
    SumPairsAvx(terms, acc, 1, kLast);
    SumLastPairsAvx(terms, acc, kLast - 8);
    SumEnds<false>(terms, acc);
    return;
  }
#else
  (void)widestBits;
#endif
  SumPairsSse(terms, acc, 1, kLast - 2);
  SumEnds<true>(terms, acc);
}

void CPartitionedConvolver::Transform(int input, bool silent) {
  m_SlotSilent[input][m_DirectSlot] = silent;
  if (!silent) DspRealFftForwardInPlace(m_InputSpectra[input][m_DirectSlot], m_Fft, nullptr);
}

void CPartitionedConvolver::Accumulate(int channelCount) {
  // Every product of the block in the order it is added: the direct partitions, each
  // input that is not silent, then the tail.
  SpectrumTerms terms;
  terms.Count = 0;
  const int inputs = (channelCount == 6 || channelCount == 8) ? kInputs : 2;
  for (int j = 0; j < m_P; ++j) {
    const int slot = (m_DirectSlot + j) % kDirectPartitions;
    for (int i = 0; i < inputs; ++i) {
      if (m_SlotSilent[i][slot]) continue;
      terms.Filter[0][terms.Count] = m_DirectSpectra[2 * i][j];
      terms.Filter[1][terms.Count] = m_DirectSpectra[2 * i + 1][j];
      terms.Input[terms.Count++] = m_InputSpectra[i][slot];
    }
  }
  if (m_TailSwitch != 0) {
    for (int k = 0; k < m_T; ++k) {
      terms.Filter[0][terms.Count] = m_TailSpectra[0][k];
      terms.Filter[1][terms.Count] = m_TailSpectra[1][k];
      terms.Input[terms.Count++] = m_TailLine[(m_TailSlot + k) % kMaxTailPartitions];
    }
  }
  float* const acc[2] = {m_Accumulator[0], m_Accumulator[1]};
  SumSpectrumProducts(terms, acc, DspKernelWidth());
}

void CPartitionedConvolver::ProcessBlock(float* const* outputs, float* const* inputs, int channelCount,
                                         bool secondPass, int silentFrom) {
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
  if (m_P < 1 || m_T < 1 || m_Fft == nullptr) {
    DspVectorZero(outputs[0], kBlock);
    DspVectorZero(outputs[1], kBlock);
    return;
  }
  if (secondPass) {
    m_DirectSlot = Wrap(m_DirectSlot + 1, kDirectPartitions);
    m_TailSlot = Wrap(m_TailSlot + 1, kMaxTailPartitions);
  } else {
    const bool surround = channelCount == 6 || channelCount == 8;
    // The tail's input: the spectra that entered the direct lines two blocks ago, so
    // the tail starts where the 1,024-tap direct filters end.
    // Their sum from +0, in input order, in one pass.
    const float* spectra[kInputs];
    int count = 0;
    for (int i = 0; i < (surround ? kInputs : 2); ++i) {
      if (!m_SlotSilent[i][m_DirectSlot]) spectra[count++] = m_InputSpectra[i][m_DirectSlot];
    }
    float* tail = m_TailLine[m_TailSlot];
    for (int k = 0; k < kFftSize; k += 4) {
      __m128 sum = _mm_setzero_ps();
      for (int i = 0; i < count; ++i) sum = _mm_add_ps(sum, _mm_loadu_ps(spectra[i] + k));
      _mm_storeu_ps(tail + k, sum);
    }

    // Inputs from silentFrom on hold +0; where a history holds +0 as well, the block
    // of that input is +0 throughout and silent, and neither is written.
    auto quiet = [&](int h) { return h >= silentFrom && m_HistorySilent[h]; };
    if (channelCount == 8 && (silentFrom > 4 || m_BackPairFolded)) {
      // With 4 to 7 all +0 the fold gives +0, which they hold already; once it has
      // run, 4 and 5 hold what it left there.
      m_BackPairFolded = true;
      float* bl = inputs[4];
      float* br = inputs[5];
      const float* sl = inputs[6];
      const float* sr = inputs[7];
      for (int n = 0; n < kBlock; ++n) {
        const float l = 0.95f * bl[n] + 0.312f * br[n] + sl[n];
        const float r = 0.312f * bl[n] + 0.95f * br[n] + sr[n];
        bl[n] = l;
        br[n] = r;
      }
      // What the fold leaves in 4 and 5 is read by the next block's fold (a stream of
      // five channels leaves 5 to it), not +0.
      if (silentFrom < 6) silentFrom = 6;
    }
    if (surround) {
      // Histories: 0 FL, 1 FR, 2 C, 3 LFE, 4 and 5 the surround pair.
      // The low-frequency channel joins the two fronts (a +0 one is added from a
      // block of +0, which keeps the sign of the fronts' zeros as the sum did); its
      // own history is kept after they have read it.
      static constexpr int kSource[kInputs] = {0, 1, 2, 4, 5};
      alignas(16) static const float kSilence[kBlock] = {};
      const bool lowQuiet = quiet(3);
      const float* olderLow = lowQuiet ? kSilence : m_History[3];
      const float* newerLow = lowQuiet ? kSilence : inputs[3];
      bool silent[kInputs];
      for (int i = 0; i < kInputs; ++i) {
        float* block = m_InputSpectra[i][m_DirectSlot];
        const int h = kSource[i];
        if (quiet(h) && (i >= 2 || lowQuiet)) {
          silent[i] = true;
        } else {
          silent[i] = i < 2 ? JoinBlockWithLow(m_History[h], olderLow, inputs[h], newerLow, block)
                            : JoinBlock(m_History[h], inputs[h], block, m_History[h]);
        }
      }
      static constexpr int kCopied[3] = {0, 1, 3};  // the joins kept the others
      for (int h : kCopied) {
        if (!quiet(h)) DspVectorCopy(inputs[h], m_History[h], kBlock);
      }
      for (int h = 0; h < kHistories; ++h) m_HistorySilent[h] = h >= silentFrom;
      for (int i = 0; i < kInputs; ++i) Transform(i, silent[i]);
    } else if (channelCount == 2) {
      for (int i = 0; i < 2; ++i) {
        float* block = m_InputSpectra[i][m_DirectSlot];
        Transform(i, JoinBlock(m_History[i], inputs[i], block, m_History[i]));
        m_HistorySilent[i] = false;
      }
    } else {
      // An unsupported count is silence, not a repeat of whatever the slot held.
      for (int i = 0; i < kInputs; ++i) {
        DspVectorZero(m_InputSpectra[i][m_DirectSlot], kFftSize);
        m_SlotSilent[i][m_DirectSlot] = true;
      }
    }
  }
  Accumulate(channelCount);
  for (int ear = 0; ear < 2; ++ear) {
    DspRealFftInverseInPlace(m_Accumulator[ear], m_Fft, nullptr);
    DspVectorMultiplyConstant(m_Accumulator[ear] + kBlock, kConvolverOutputScale, outputs[ear], kBlock);
  }
  m_DirectSlot = Wrap(m_DirectSlot - 1, kDirectPartitions);
  m_TailSlot = Wrap(m_TailSlot - 1, kMaxTailPartitions);
}

void CPartitionedConvolver::ProcessWithCrossFade(float* const* outputs, float* const* inputs, int channelCount,
                                                 int frames, int silentFrom) {
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
  if (frames != kBlock || inputs == nullptr) {
    const int n = frames < 0 ? 0 : (frames > kBlock ? kBlock : frames);
    DspVectorZero(outputs[0], n);
    DspVectorZero(outputs[1], n);
    return;
  }
  ProcessBlock(outputs, inputs, channelCount, false, silentFrom);
  if (m_ChangePending) {
    LoadFilterSet();
    if (m_Scratch[0] != nullptr && m_Scratch[1] != nullptr) {
      ProcessBlock(m_Scratch, inputs, channelCount, true, silentFrom);
      const float step = 1.0f / kBlock;
      for (int ear = 0; ear < 2; ++ear) {
        float* out = outputs[ear];
        const float* fresh = m_Scratch[ear];
        for (int i = 0; i < kBlock; ++i) {
          const float up = static_cast<float>(i) * step;
          out[i] = up * fresh[i] + (static_cast<float>(kBlock - i) * step) * out[i];
        }
      }
    } else {
      ProcessBlock(outputs, inputs, channelCount, true, silentFrom);
    }
  }
  ApplyRoomEq(outputs[0], outputs[1], kBlock);
}

void CPartitionedConvolver::SetRoomEq(int value) {
  if (value == m_Room) return;
  m_Room = value;
  const float* table = FindRoomTable(value);
  DspFirDestroy(m_FirMid);
  DspFirDestroy(m_FirSide);
  m_FirMid = nullptr;
  m_FirSide = nullptr;
  RtlZeroMemory(m_MidInput, sizeof m_MidInput);
  RtlZeroMemory(m_SideInput, sizeof m_SideInput);
  if (table == nullptr || m_FirBuffer[0] == nullptr || m_FirBuffer[1] == nullptr) {
    m_RoomTapCount = 1;
    RtlZeroMemory(m_MidTaps, sizeof m_MidTaps);
    RtlZeroMemory(m_SideTaps, sizeof m_SideTaps);
    m_MidTaps[0] = 1.0f;
    m_SideTaps[0] = 1.0f;
    return;
  }
  m_RoomTapCount = kRoomTaps;
  for (int i = 0; i < kRoomTaps; ++i) {
    m_MidTaps[i] = table[i] + table[kRoomTaps + i];
    m_SideTaps[i] = table[i] - table[kRoomTaps + i];
  }
  // The new filters start from the last 255 samples of L and R, so that switching the
  // room on continues the signal instead of restarting it from silence.
  float midHistory[kRoomTaps - 1];
  float sideHistory[kRoomTaps - 1];
  for (int k = 1; k < kRoomTaps; ++k) {
    const float l = m_DelayLeft[kPassThroughDelay - k];
    const float r = m_DelayRight[kPassThroughDelay - k];
    midHistory[k - 1] = l + r;
    sideHistory[k - 1] = l - r;
  }
  DspFirInit(&m_FirMid, m_MidTaps, kRoomTaps, midHistory, m_FirBuffer[0]);
  DspFirInit(&m_FirSide, m_SideTaps, kRoomTaps, sideHistory, m_FirBuffer[1]);
}

void CPartitionedConvolver::ApplyRoomEq(float* left, float* right, int frames) {
  if (left == nullptr || right == nullptr || frames != kBlock) return;
  DspVectorCopy(left, m_DelayLeft + kPassThroughDelay, kBlock);
  DspVectorCopy(right, m_DelayRight + kPassThroughDelay, kBlock);
  if (m_RoomTapCount == kRoomTaps && m_FirMid != nullptr && m_FirSide != nullptr) {
    DspVectorAdd(left, right, m_MidInput, kBlock);        // M = L + R
    DspVectorSubtract(right, left, m_SideInput, kBlock);  // S = L - R
    DspFirProcess(m_MidInput, m_MidInput, kBlock, m_FirMid);
    DspFirProcess(m_SideInput, m_SideInput, kBlock, m_FirSide);
    for (int n = 0; n < kBlock; ++n) {
      left[n] = (m_MidInput[n] + m_SideInput[n]) * 0.5f;
      right[n] = (m_MidInput[n] - m_SideInput[n]) * 0.5f;
    }
  } else {
    DspVectorCopy(m_DelayLeft, left, kBlock);
    DspVectorCopy(m_DelayRight, right, kBlock);
  }
  DspVectorCopy(m_DelayLeft + kBlock, m_DelayLeft, kPassThroughDelay);
  DspVectorCopy(m_DelayRight + kBlock, m_DelayRight, kPassThroughDelay);
}
