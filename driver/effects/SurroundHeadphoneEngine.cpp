#include "SurroundHeadphoneEngine.h"

#include <emmintrin.h>

#include <cstddef>
#include <new>
#include <type_traits>

#include "EffectsPoolTags.h"

namespace {

constexpr int kWorkFloats = CSurroundHeadphoneCore::kHistory + 1024;

// Third-order low-passes of the converters: b0..b3 then a0..a3.
constexpr float kQuarterRate[8] = {1.0f / 6, 0.5f, 0.5f, 1.0f / 6, 1.0f, 0.0f, 1.0f / 3, 0.0f};
constexpr float kSixthRate[8] = {0.0638559f, 0.1915678f,  0.1915678f, 0.0638559f,
                                 1.0f,       -0.9657797f, 0.5826442f, -0.1060171f};

}  // namespace

int MapFilterId(int flag, int selector) {
  switch (selector) {
    case 0:
    case 25:
      return flag ? 25 : 24;
    case 1:
    case 30:
      return flag ? 30 : 29;
    case 2:
    case 35:
      return flag ? 35 : 34;
    case 3:
    case 40:
      return flag ? 40 : 39;
    case 31:
      return 31;
    default:
      return -1;
  }
}

// ---- CSurroundHeadphoneCore --------------------------------------------------------------

CSurroundHeadphoneCore::CSurroundHeadphoneCore()
    : m_DeviceRate(0),
      m_DeviceBlock(kInternalBlock),
      m_InternalRateValue(kInternalRate),
      m_InternalBlockValue(kInternalBlock),
      m_Inputs(0),
      m_Outputs(0),
      m_Bias(1.0f),
      m_Direction(0),
      m_Ratio(1),
      m_Fill(0),
      m_CarryOver(0),
      m_Ready(false),
      m_Accumulation{},
      m_InternalInput{},
      m_Output{},
      m_InternalOutput{},
      m_Converter{},
      m_DownBank{},
      m_UpBank{},
      m_InputsFed(0),
      m_LaneScratch{} {}

CSurroundHeadphoneCore::~CSurroundHeadphoneCore() { FreeBuffers(); }

float* CSurroundHeadphoneCore::Allocate(int floats) {
  const SIZE_T bytes = static_cast<SIZE_T>(floats) * sizeof(float);
  float* p = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_ZSHP));
  if (p != nullptr) RtlZeroMemory(p, bytes);
  return p;
}

void CSurroundHeadphoneCore::FreeBuffers() {
  auto release = [](float*& p) {
    if (p != nullptr) ExFreePoolWithTag(p, TAG_ZSHP);
    p = nullptr;
  };
  for (int i = 0; i < kMaxChannels; ++i) {
    release(m_Accumulation[i]);
    release(m_InternalInput[i]);
    release(m_Output[i]);
    release(m_InternalOutput[i]);
    if (m_Converter[i].Scratch != nullptr) ExFreePoolWithTag(m_Converter[i].Scratch, TAG_ZSHP);
    m_Converter[i] = Converter{};
  }
  FilterBank* const banks[2] = {&m_DownBank, &m_UpBank};
  for (FilterBank* bank : banks) {
    if (bank->Work != nullptr) ExFreePoolWithTag(bank->Work, TAG_ZSHP);
    *bank = FilterBank{};
  }
  m_Ready = false;
}

bool CSurroundHeadphoneCore::MakeBank(FilterBank* bank, const float* taps) {
  *bank = FilterBank{};
  for (int i = 0; i < 4; ++i) {
    bank->B[i] = taps[i] / taps[4];
    bank->A[i] = taps[4 + i] / taps[4];
  }
  bank->Work = Allocate(kWorkFloats * kMaxChannels);
  return bank->Work != nullptr;
}

bool CSurroundHeadphoneCore::Filtered() const { return m_Ready && m_Direction != 0 && m_Ratio <= 2; }

bool CSurroundHeadphoneCore::SetFormat(int rate, int inputs, int outputs, int unused) {
  (void)unused;
  m_DeviceRate = rate;
  m_Inputs = inputs < 1 ? 1 : (inputs > kMaxChannels ? kMaxChannels : inputs);
  m_Outputs = outputs < 1 ? 1 : (outputs > kMaxChannels ? kMaxChannels : outputs);
  m_InternalBlockValue = kInternalBlock;
  m_InternalRateValue = kInternalRate;
  const bool ok = InitRateAdaptation();
  m_Convolver.Clear();
  return ok;
}

bool CSurroundHeadphoneCore::InitRateAdaptation() {
  FreeBuffers();
  m_Fill = 0;
  m_CarryOver = 0;
  if (m_DeviceRate <= 0) return false;
  if (m_DeviceRate > kInternalRate) {
    m_Direction = 1;
    m_Ratio = m_DeviceRate / kInternalRate;
  } else if (m_DeviceRate < kInternalRate) {
    m_Direction = -1;
    m_Ratio = kInternalRate / m_DeviceRate;
  } else {
    m_Direction = 0;
    m_Ratio = 1;
  }
  // Only ratios that split 512 frames evenly and stay within the converters' scratch.
  if (m_Ratio < 1 || m_Ratio > kMaxRatio || kInternalBlock % m_Ratio != 0) return false;
  m_DeviceBlock = m_Direction > 0 ? kInternalBlock * m_Ratio : kInternalBlock / m_Ratio;

  const int converters = m_Inputs > m_Outputs ? m_Inputs : m_Outputs;
  for (int i = 0; i < kMaxChannels; ++i) {
    if (i < m_Inputs) {
      m_Accumulation[i] = Allocate(m_DeviceBlock);
      m_InternalInput[i] = Allocate(kInternalBlock);
      if (m_Accumulation[i] == nullptr || m_InternalInput[i] == nullptr) break;
    }
    if (i < m_Outputs) {
      m_Output[i] = Allocate(m_DeviceBlock);
      if (m_Output[i] == nullptr) break;
    }
    if (i < m_Outputs || i < 2) {  // the convolver always writes two
      m_InternalOutput[i] = Allocate(kInternalBlock);
      if (m_InternalOutput[i] == nullptr) break;
    }
    if (m_Direction != 0 && i < converters) {
      m_Converter[i].Scratch = Allocate(kScratch);
      if (m_Converter[i].Scratch == nullptr) break;
    }
    if (i == kMaxChannels - 1) m_Ready = true;
  }
  if (m_Ready && m_Direction != 0 && m_Ratio <= 2) {
    const float* taps = m_Ratio == 1 ? kQuarterRate : kSixthRate;
    m_Ready = MakeBank(&m_DownBank, taps) && MakeBank(&m_UpBank, taps);
  }
  m_InputsFed = 0;
  if (!m_Ready) FreeBuffers();
  return m_Ready;
}

void CSurroundHeadphoneCore::Clear() { m_Convolver.Clear(); }

namespace {

// One third-order section over eight lanes for `steps` samples, sample-major: lane ch
// of step k is at k * 8 + ch; step is +1 (forward) or -1 (backward, from the first
// pointer down). Transposed direct form II, state s1..s3 per lane, V SSE vectors of
// four lanes each (one when four lanes are enough): the recursions run side by side
// and, V being fixed at compile time, stay in registers.
//
// Sparse: a1 and a3 are zero (the quarter-rate low-pass), and their products are left
// out. Subtracting 0 * y changes a finite result only in the sign of a zero (-0 - -0 is
// +0), which no later sum of a non-zero term keeps; it takes a multiply and a subtract
// out of the recursion from one output to the next (y feeds s1 through a1), so the
// chain is the one through a2 and two samples long.
template <int V, bool Sparse>
void RunLanes(const float* b, const float* a, float (&state)[3][8], const float* in, float* out, int steps, int step) {
  const __m128 b0 = _mm_set1_ps(b[0]), b1 = _mm_set1_ps(b[1]), b2 = _mm_set1_ps(b[2]), b3 = _mm_set1_ps(b[3]);
  const __m128 a1 = _mm_set1_ps(a[1]), a2 = _mm_set1_ps(a[2]), a3 = _mm_set1_ps(a[3]);
  __m128 s1[V], s2[V], s3[V];
  for (int h = 0; h < V; ++h) {
    s1[h] = _mm_loadu_ps(&state[0][4 * h]);
    s2[h] = _mm_loadu_ps(&state[1][4 * h]);
    s3[h] = _mm_loadu_ps(&state[2][4 * h]);
  }
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(step) * 8;
  for (int k = 0; k < steps; ++k) {
    for (int h = 0; h < V; ++h) {
      const __m128 x = _mm_loadu_ps(in + 4 * h);
      const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), s1[h]);
      if (Sparse) {
        s1[h] = _mm_add_ps(_mm_mul_ps(b1, x), s2[h]);
        s2[h] = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b2, x), s3[h]), _mm_mul_ps(a2, y));
        s3[h] = _mm_mul_ps(b3, x);
      } else {
        s1[h] = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b1, x), s2[h]), _mm_mul_ps(a1, y));
        s2[h] = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b2, x), s3[h]), _mm_mul_ps(a2, y));
        s3[h] = _mm_sub_ps(_mm_mul_ps(b3, x), _mm_mul_ps(a3, y));
      }
      _mm_storeu_ps(out + 4 * h, y);
    }
    in += stride;
    out += stride;
  }
  for (int h = 0; h < V; ++h) {
    _mm_storeu_ps(&state[0][4 * h], s1[h]);
    _mm_storeu_ps(&state[1][4 * h], s2[h]);
    _mm_storeu_ps(&state[2][4 * h], s3[h]);
  }
}

// Rows of eight lanes from `lanes` planar channels, V groups of four lanes: lanes at
// or past `lanes` (up to 4 * V) are zero, those past 4 * V are not written.
template <int V>
void ToLanes(float* const* src, int lanes, float* rows, int n) {
  // A lane past `lanes` reads the first channel through a mask of zeros, so that the
  // loop has no branch.
  const float* from[4 * V];
  __m128 keep[4 * V];
  for (int ch = 0; ch < 4 * V; ++ch) {
    from[ch] = ch < lanes ? src[ch] : src[0];
    keep[ch] = _mm_castsi128_ps(_mm_set1_epi32(ch < lanes ? -1 : 0));
  }
  int k = 0;
  if (V == 1 && lanes == 2) {
    // The stereo case: the two channels' pairs into the first half of each row, the
    // other two lanes +0.
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4) {
      float* row = rows + k * CSurroundHeadphoneCore::kMaxChannels;
      const __m128 a = _mm_loadu_ps(src[0] + k), b = _mm_loadu_ps(src[1] + k);
      const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);  // a0 b0 a1 b1, a2 b2 a3 b3
      _mm_storeu_ps(row, _mm_movelh_ps(lo, zero));
      _mm_storeu_ps(row + CSurroundHeadphoneCore::kMaxChannels, _mm_movehl_ps(zero, lo));
      _mm_storeu_ps(row + 2 * CSurroundHeadphoneCore::kMaxChannels, _mm_movelh_ps(hi, zero));
      _mm_storeu_ps(row + 3 * CSurroundHeadphoneCore::kMaxChannels, _mm_movehl_ps(zero, hi));
    }
  }
  for (; k + 4 <= n; k += 4) {
    float* row = rows + k * CSurroundHeadphoneCore::kMaxChannels;
    for (int g = 0; g < V; ++g) {
      __m128 c0 = _mm_and_ps(_mm_loadu_ps(from[4 * g] + k), keep[4 * g]);
      __m128 c1 = _mm_and_ps(_mm_loadu_ps(from[4 * g + 1] + k), keep[4 * g + 1]);
      __m128 c2 = _mm_and_ps(_mm_loadu_ps(from[4 * g + 2] + k), keep[4 * g + 2]);
      __m128 c3 = _mm_and_ps(_mm_loadu_ps(from[4 * g + 3] + k), keep[4 * g + 3]);
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      _mm_storeu_ps(row + 4 * g, c0);
      _mm_storeu_ps(row + CSurroundHeadphoneCore::kMaxChannels + 4 * g, c1);
      _mm_storeu_ps(row + 2 * CSurroundHeadphoneCore::kMaxChannels + 4 * g, c2);
      _mm_storeu_ps(row + 3 * CSurroundHeadphoneCore::kMaxChannels + 4 * g, c3);
    }
  }
  for (; k < n; ++k) {
    float* row = rows + k * CSurroundHeadphoneCore::kMaxChannels;
    for (int ch = 0; ch < 4 * V; ++ch) row[ch] = ch < lanes ? src[ch][k] : 0.0f;
  }
}

// The first `lanes` lanes of the rows back into planar channels.
template <int V>
void FromLanes(const float* rows, int lanes, float* const* dst, int n) {
  constexpr int kRow = CSurroundHeadphoneCore::kMaxChannels;
  int k = 0;
  if (lanes == 4 * V) {
    for (; k + 4 <= n; k += 4) {
      const float* row = rows + k * kRow;
      for (int g = 0; g < V; ++g) {
        __m128 c0 = _mm_loadu_ps(row + 4 * g), c1 = _mm_loadu_ps(row + kRow + 4 * g);
        __m128 c2 = _mm_loadu_ps(row + 2 * kRow + 4 * g), c3 = _mm_loadu_ps(row + 3 * kRow + 4 * g);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(dst[4 * g] + k, c0);
        _mm_storeu_ps(dst[4 * g + 1] + k, c1);
        _mm_storeu_ps(dst[4 * g + 2] + k, c2);
        _mm_storeu_ps(dst[4 * g + 3] + k, c3);
      }
    }
  } else if (lanes == 2) {
    // The stereo case: two lanes of four rows at a time.
    for (; k + 4 <= n; k += 4) {
      const float* row = rows + k * kRow;
      const __m128 r01 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(row));
      const __m128 r0123 = _mm_loadh_pi(r01, reinterpret_cast<const __m64*>(row + kRow));
      const __m128 s01 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(row + 2 * kRow));
      const __m128 s0123 = _mm_loadh_pi(s01, reinterpret_cast<const __m64*>(row + 3 * kRow));
      _mm_storeu_ps(dst[0] + k, _mm_shuffle_ps(r0123, s0123, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(dst[1] + k, _mm_shuffle_ps(r0123, s0123, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
  for (; k < n; ++k) {
    const float* row = rows + k * kRow;
    for (int ch = 0; ch < lanes; ++ch) dst[ch][k] = row[ch];
  }
}

template <int V, bool Sparse>
void ZeroPhaseLanes(const float* b, const float* a, float (&forward)[3][8], float (&backward)[3][8], float* work,
                    float* lanesIn, float* const* src, float* const* dst, int lanes, int n) {
  constexpr int kRow = CSurroundHeadphoneCore::kMaxChannels;
  constexpr int kHistory = CSurroundHeadphoneCore::kHistory;
  // Interleave the new samples, filter them forward after the 64 kept forward outputs.
  ToLanes<V>(src, lanes, lanesIn, n);
  RunLanes<V, Sparse>(b, a, forward, lanesIn, work + kHistory * kRow, n, 1);
  // Backward over those 64 + n samples, newest first; the oldest n of the result are
  // the output, 64 samples behind the input.
  const int total = kHistory + n;
  RunLanes<V, Sparse>(b, a, backward, work + (total - 1) * kRow, lanesIn + (total - 1) * kRow, total, -1);
  FromLanes<V>(lanesIn, lanes, dst, n);
}

}  // namespace

void CSurroundHeadphoneCore::ZeroPhase(FilterBank* bank, float* const* src, float* const* dst, int lanes, int n) {
  if (bank->Work == nullptr || n > 1024) return;
  // Forward outputs: 64 of history, then n new; the lane rows hold the new input,
  // then the output. Lanes past the ones in use are carried as silence.
  const bool sparse = bank->A[1] == 0.0f && bank->A[3] == 0.0f;
  auto run = [&](auto vectors, auto sparseForm) {
    ZeroPhaseLanes<decltype(vectors)::value, decltype(sparseForm)::value>(
        bank->B, bank->A, bank->Forward, bank->Backward, bank->Work, m_LaneScratch, src, dst, lanes, n);
  };
  using One = std::integral_constant<int, 1>;
  using Two = std::integral_constant<int, 2>;
  using Sparse = std::true_type;
  using Full = std::false_type;
  if (lanes <= 4) {
    sparse ? run(One{}, Sparse{}) : run(One{}, Full{});
  } else {
    sparse ? run(Two{}, Sparse{}) : run(Two{}, Full{});
  }
  DspVectorCopy(bank->Work + n * kMaxChannels, bank->Work, kHistory * kMaxChannels);
}

void CSurroundHeadphoneCore::DownConvert(float* const* src, float* const* dst, int lanes, int n) {
  if (m_Ratio > 2) {
    const float scale = 1.0f / static_cast<float>(m_Ratio);
    for (int ch = 0; ch < lanes; ++ch) {
      for (int i = 0; i < n / m_Ratio; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < m_Ratio; ++j) sum += src[ch][i * m_Ratio + j];
        dst[ch][i] = sum * scale;
      }
    }
    return;
  }
  if (m_Ratio == 1) {
    // Keeping every sample is a copy: the filter writes straight into dst.
    ZeroPhase(&m_DownBank, src, dst, lanes, n);
    return;
  }
  float* scratch[kMaxChannels] = {};
  for (int ch = 0; ch < lanes; ++ch) scratch[ch] = m_Converter[ch].Scratch;
  ZeroPhase(&m_DownBank, src, scratch, lanes, n);
  for (int ch = 0; ch < lanes; ++ch) {
    int produced = 0;
    DspDownsample(scratch[ch], n, dst[ch], &produced, m_Ratio, &m_Converter[ch].DownPhase);
  }
}

void CSurroundHeadphoneCore::UpConvert(float* const* src, float* const* dst, int lanes, int n) {
  const int total = n * m_Ratio;
  if (m_Ratio > 2) {
    for (int ch = 0; ch < lanes; ++ch) {
      for (int i = 0; i < n; ++i) DspVectorSet(src[ch][i], dst[ch] + i * m_Ratio, m_Ratio);
    }
    return;
  }
  if (m_Ratio == 1) {
    // Inserting no zeros is a copy and the gain of 1 changes no filter output (none is
    // a signalling NaN, and none is denormal where the float mode flushes them).
    ZeroPhase(&m_UpBank, src, dst, lanes, n);
    return;
  }
  float* scratch[kMaxChannels] = {};
  for (int ch = 0; ch < lanes; ++ch) {
    scratch[ch] = m_Converter[ch].Scratch;
    DspVectorZero(scratch[ch], total);
    int produced = 0;
    DspUpsample(src[ch], n, scratch[ch], &produced, m_Ratio, &m_Converter[ch].UpPhase);
  }
  ZeroPhase(&m_UpBank, scratch, scratch, lanes, total);
  for (int ch = 0; ch < lanes; ++ch)
    DspVectorMultiplyConstant(scratch[ch], static_cast<float>(m_Ratio), dst[ch], total);
}

bool CSurroundHeadphoneCore::Process(float* const* out, int outCount, float* const* in, int inCount, int frames) {
  if (!m_Ready) return false;
  if (frames <= 0 || out == nullptr || in == nullptr) return true;
  inCount = inCount < 0 ? 0 : (inCount > m_Inputs ? m_Inputs : inCount);
  if (inCount > m_InputsFed) m_InputsFed = inCount;
  outCount = outCount < 0 ? 0 : (outCount > m_Outputs ? m_Outputs : outCount);
  // A tiny offset on the input keeps the filters' decaying state off denormal values
  // when the input falls silent. Where the float mode flushes results to zero (the
  // packet pass runs so) no state can become denormal, and the input is left as it
  // is, so that a silent block stays all zero and the convolver skips its transform.
  constexpr unsigned kFlushToZero = 0x8000;
  const float bias = (_mm_getcsr() & kFlushToZero) != 0 ? 0.0f : 1e-10f * m_Bias;
  int done = 0;
  while (done < frames) {
    const int left = frames - done;
    const int d = left < m_DeviceBlock - m_Fill ? left : m_DeviceBlock - m_Fill;
    for (int i = 0; i < inCount; ++i) {
      const float* src = in[i] + done;
      float* acc = m_Accumulation[i] + m_Fill;
      for (int k = 0; k < d; ++k) acc[k] = src[k] + bias;
    }
    for (int o = 0; o < outCount; ++o) DspVectorCopy(m_Output[o] + m_Fill, out[o] + done, d);
    done += d;
    m_Fill += d;
    if (m_Fill == m_DeviceBlock) {
      ProcessInternalBlock();
      m_Fill = 0;
    }
  }
  m_CarryOver = (frames % m_DeviceBlock + m_CarryOver) % m_DeviceBlock;
  return true;
}

void CSurroundHeadphoneCore::ProcessInternalBlock() {
  if (!m_Ready) return;
  // Inputs that never carried samples stay silent: their internal buffers are zero
  // (+0), which the convolver is told, so that a stereo stream's six silent inputs
  // cost it nothing.
  const int fed = m_InputsFed;
  if (m_Direction < 0) {
    UpConvert(m_Accumulation, m_InternalInput, fed, m_DeviceBlock);
  } else if (m_Direction > 0) {
    DownConvert(m_Accumulation, m_InternalInput, fed, m_DeviceBlock);
  } else {
    for (int i = 0; i < fed; ++i) DspVectorCopy(m_Accumulation[i], m_InternalInput[i], kInternalBlock);
  }
  m_Convolver.ProcessWithCrossFade(m_InternalOutput, m_InternalInput, m_Inputs, kInternalBlock, fed);
  // The convolver writes two outputs; any further ones stay silent.
  const int rendered = m_Outputs < 2 ? m_Outputs : 2;
  if (m_Direction < 0) {
    DownConvert(m_InternalOutput, m_Output, rendered, kInternalBlock);
  } else if (m_Direction > 0) {
    UpConvert(m_InternalOutput, m_Output, rendered, kInternalBlock);
  } else {
    for (int o = 0; o < rendered; ++o) DspVectorCopy(m_InternalOutput[o], m_Output[o], kInternalBlock);
  }
}

// ---- CSurroundHeadphoneEngine ------------------------------------------------------------

CSurroundHeadphoneEngine::CSurroundHeadphoneEngine()
    : m_Core(nullptr),
      m_Enable(0),
      m_Mode(0),
      m_Variant(1),
      m_NormalType(1),
      m_NormalFlag(0),
      m_NormalSelector(40),
      m_AltType(1),
      m_AltFlag(0),
      m_AltSelector(40),
      m_Room(20),
      m_Channels(8) {}

CSurroundHeadphoneEngine::~CSurroundHeadphoneEngine() { Destroy(); }

NTSTATUS CSurroundHeadphoneEngine::Create() {
  Destroy();
  m_Enable = 0;
  m_Mode = 0;
  m_Variant = 1;
  m_NormalType = m_AltType = 1;
  m_NormalFlag = m_AltFlag = 0;
  m_NormalSelector = m_AltSelector = 40;
  m_Room = 20;
  m_Channels = 8;
  void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CSurroundHeadphoneCore), TAG_ZSHP);
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  m_Core = new (block) CSurroundHeadphoneCore();
  if (!m_Core->Convolver().Ready() || !m_Core->SetFormat(44100, 6, 2, 0)) {
    Destroy();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_Core->Convolver().SetTailSwitch(static_cast<ULONG>(m_Variant != 0));
  return STATUS_SUCCESS;
}

void CSurroundHeadphoneEngine::Destroy() {
  if (m_Core == nullptr) return;
  m_Core->~CSurroundHeadphoneCore();
  ExFreePoolWithTag(m_Core, TAG_ZSHP);
  m_Core = nullptr;
}

int CSurroundHeadphoneEngine::SetFormat(const WAVEFORMATEX* format) {
  if (m_Core == nullptr || format == nullptr) return -1;
  m_Channels = format->nChannels > CSurroundHeadphoneCore::kMaxChannels ? CSurroundHeadphoneCore::kMaxChannels
                                                                        : format->nChannels;
  m_Core->SetFormat(static_cast<int>(format->nSamplesPerSec), CSurroundHeadphoneCore::kMaxChannels,
                    m_Channels < 1 ? 1 : m_Channels, 0);
  return 0;
}

void CSurroundHeadphoneEngine::SetVariant(int value) {
  m_Variant = value;
  if (m_Core != nullptr) m_Core->Convolver().SetTailSwitch(static_cast<ULONG>(value != 0));
}

void CSurroundHeadphoneEngine::ApplyRoom() {
  if (m_Core != nullptr) m_Core->Convolver().SetRoomEq(m_Mode != 0 ? m_Room : 0);
}

void CSurroundHeadphoneEngine::SetMode(int value) {
  m_Mode = value;
  ApplyRoom();
}

void CSurroundHeadphoneEngine::SetRoom(int value) {
  static constexpr int kRooms[5] = {5, 10, 15, 20, 30};
  m_Room = value >= 0 && value <= 4 ? kRooms[value] : value;
  ApplyRoom();
}

void CSurroundHeadphoneEngine::SelectNormal() {
  if (m_Mode == 0 && m_Core != nullptr)
    m_Core->Convolver().SelectFilterSet(m_NormalType, MapFilterId(m_NormalFlag, m_NormalSelector));
}

void CSurroundHeadphoneEngine::SelectAlt() {
  if (m_Mode != 0 && m_Core != nullptr)
    m_Core->Convolver().SelectFilterSet(m_AltType, MapFilterId(m_AltFlag, m_AltSelector));
}

void CSurroundHeadphoneEngine::SetNormalType(int value) {
  m_NormalType = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetNormalFlag(int value) {
  m_NormalFlag = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetNormalSelector(int value) {
  m_NormalSelector = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetAltType(int value) {
  m_AltType = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::SetAltFlag(int value) {
  m_AltFlag = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::SetAltSelector(int value) {
  m_AltSelector = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::Process(float* const* channels, int frames) {
  if (channels == nullptr || frames <= 0) return;
  if (m_Enable != 0 && m_Core != nullptr && m_Channels > 0 &&
      m_Core->Process(channels, 2 < m_Channels ? 2 : m_Channels, channels, m_Channels, frames)) {
    return;
  }
  PlainDownMix(channels, frames);
}

// L = (FL + 0.707 FC + LFE + BL) / 2 and R = (FR + 0.707 FC + LFE + BR) / 2, plus half
// of SL and SR with 8 channels. Channels the stream does not have count as silence.
void CSurroundHeadphoneEngine::PlainDownMix(float* const* channels, int frames) const {
  const int count = m_Channels;
  if (count <= 2) return;
  const float c = 0.5f;
  auto at = [&](int ch, int n) { return ch < count ? channels[ch][n] : 0.0f; };
  for (int n = 0; n < frames; ++n) {
    const float common = 0.707f * at(2, n) + at(3, n);
    float l = (channels[0][n] + common + at(4, n)) * c;
    float r = (channels[1][n] + common + at(5, n)) * c;
    if (count == 8) {
      l += c * channels[6][n];
      r += c * channels[7][n];
    }
    channels[0][n] = l;
    channels[1][n] = r;
  }
}
