#include "PartitionedConvolver.h"

#include <xmmintrin.h>

#include "EffectsPoolTags.h"

namespace {

constexpr int kIds[9] = {24, 25, 29, 30, 31, 34, 35, 39, 40};
constexpr float kConvolverOutputScale = 2.0f;

bool AllZero(const float* x, int n) {
  int nonzero = 0;
  for (int i = 0; i < n; ++i) nonzero |= x[i] != 0.0f;
  return nonzero == 0;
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

// acc += a * b on packed spectra: real DC, 511 complex pairs, real Nyquist last. Two
// complex products per SSE vector: (ar + i ai)(br + i bi) = (ar br - ai bi) + i (ar bi + ai br).
void CPartitionedConvolver::MultiplyAdd(const float* a, const float* b, float* acc) {
  acc[0] += a[0] * b[0];
  acc[kFftSize - 1] += a[kFftSize - 1] * b[kFftSize - 1];
  const __m128 sign = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);  // lanes 0..3: -, +, -, +
  int i = 1;
  for (; i + 4 <= kFftSize - 1; i += 4) {
    const __m128 va = _mm_loadu_ps(a + i);
    const __m128 vb = _mm_loadu_ps(b + i);
    const __m128 re = _mm_shuffle_ps(va, va, _MM_SHUFFLE(2, 2, 0, 0));       // ar0 ar0 ar1 ar1
    const __m128 im = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 3, 1, 1));       // ai0 ai0 ai1 ai1
    const __m128 swapped = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1));  // bi0 br0 bi1 br1
    const __m128 product = _mm_add_ps(_mm_mul_ps(re, vb), _mm_mul_ps(_mm_mul_ps(im, swapped), sign));
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), product));
  }
  for (; i < kFftSize - 1; i += 2) {
    const float re = a[i] * b[i] - a[i + 1] * b[i + 1];
    const float im = a[i] * b[i + 1] + a[i + 1] * b[i];
    acc[i] += re;
    acc[i + 1] += im;
  }
}

void CPartitionedConvolver::Transform(int input) {
  float* block = m_InputSpectra[input][m_DirectSlot];
  m_SlotSilent[input][m_DirectSlot] = AllZero(block, kFftSize);
  if (!m_SlotSilent[input][m_DirectSlot]) DspRealFftForwardInPlace(block, m_Fft, nullptr);
}

void CPartitionedConvolver::Accumulate(int channelCount) {
  DspVectorZero(m_Accumulator[0], kFftSize);
  DspVectorZero(m_Accumulator[1], kFftSize);
  const int inputs = (channelCount == 6 || channelCount == 8) ? kInputs : 2;
  for (int j = 0; j < m_P; ++j) {
    const int slot = (m_DirectSlot + j) % kDirectPartitions;
    for (int i = 0; i < inputs; ++i) {
      if (m_SlotSilent[i][slot]) continue;
      MultiplyAdd(m_DirectSpectra[2 * i][j], m_InputSpectra[i][slot], m_Accumulator[0]);
      MultiplyAdd(m_DirectSpectra[2 * i + 1][j], m_InputSpectra[i][slot], m_Accumulator[1]);
    }
  }
  if (m_TailSwitch != 0) {
    for (int k = 0; k < m_T; ++k) {
      const int slot = (m_TailSlot + k) % kMaxTailPartitions;
      MultiplyAdd(m_TailSpectra[0][k], m_TailLine[slot], m_Accumulator[0]);
      MultiplyAdd(m_TailSpectra[1][k], m_TailLine[slot], m_Accumulator[1]);
    }
  }
}

void CPartitionedConvolver::ProcessBlock(float* const* outputs, float* const* inputs, int channelCount,
                                         bool secondPass) {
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
    float* tail = m_TailLine[m_TailSlot];
    DspVectorZero(tail, kFftSize);
    for (int i = 0; i < (surround ? kInputs : 2); ++i) {
      if (!m_SlotSilent[i][m_DirectSlot]) DspVectorAddInPlace(m_InputSpectra[i][m_DirectSlot], tail, kFftSize);
    }

    if (channelCount == 8) {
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
    }
    if (surround) {
      // Histories: 0 FL, 1 FR, 2 C, 3 LFE, 4 and 5 the surround pair.
      static constexpr int kSource[kInputs] = {0, 1, 2, 4, 5};
      for (int i = 0; i < kInputs; ++i) {
        float* block = m_InputSpectra[i][m_DirectSlot];
        const int h = kSource[i];
        DspVectorCopy(m_History[h], block, kBlock);
        DspVectorCopy(inputs[h], block + kBlock, kBlock);
        if (i < 2) {
          DspVectorAddInPlace(m_History[3], block, kBlock);
          DspVectorAddInPlace(inputs[3], block + kBlock, kBlock);
        }
      }
      for (int h = 0; h < kHistories; ++h) DspVectorCopy(inputs[h], m_History[h], kBlock);
      for (int i = 0; i < kInputs; ++i) Transform(i);
    } else if (channelCount == 2) {
      for (int i = 0; i < 2; ++i) {
        float* block = m_InputSpectra[i][m_DirectSlot];
        DspVectorCopy(m_History[i], block, kBlock);
        DspVectorCopy(inputs[i], block + kBlock, kBlock);
        DspVectorCopy(inputs[i], m_History[i], kBlock);
        Transform(i);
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
                                                 int frames) {
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
  if (frames != kBlock || inputs == nullptr) {
    const int n = frames < 0 ? 0 : (frames > kBlock ? kBlock : frames);
    DspVectorZero(outputs[0], n);
    DspVectorZero(outputs[1], n);
    return;
  }
  ProcessBlock(outputs, inputs, channelCount, false);
  if (m_ChangePending) {
    LoadFilterSet();
    if (m_Scratch[0] != nullptr && m_Scratch[1] != nullptr) {
      ProcessBlock(m_Scratch, inputs, channelCount, true);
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
      ProcessBlock(outputs, inputs, channelCount, true);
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
