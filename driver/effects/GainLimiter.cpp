#include "GainLimiter.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {
constexpr SIZE_T kPairBytes = 2 * CDspGainLimiter::kBlock * sizeof(float);
}

CDspGainLimiter::CDspGainLimiter()
    : m_Format{}, m_Input{}, m_Output{}, m_WindowPeak{}, m_PeakRing{}, m_Ceiling(1.0f), m_Enable(0),
      m_BlockIndex(0), m_FillPosition(0), m_ReadPosition(0), m_RingIndex(0), m_Allocated(false) {
  for (int ch = 0; ch < kChannels; ++ch) {
    m_Gain[ch] = 1.0f;
    m_Current[ch] = 1.0f;
    m_Target[ch] = 1.0f;
    m_Immediate[ch] = 1;
  }
}

bool CDspGainLimiter::Allocate() {
  if (m_Allocated) return true;
  for (int ch = 0; ch < kChannels; ++ch) {
    if (m_Input[ch] == nullptr) {
      m_Input[ch] = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kPairBytes, TAG_DSPS));
      if (m_Input[ch] == nullptr) return false;
    }
    if (m_Output[ch] == nullptr) {
      m_Output[ch] = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kPairBytes, TAG_DSPS));
      if (m_Output[ch] == nullptr) return false;
    }
  }
  m_Allocated = true;
  Reset();
  return true;
}

void CDspGainLimiter::FreeBuffers() {
  for (int ch = 0; ch < kChannels; ++ch) {
    if (m_Input[ch] != nullptr) ExFreePoolWithTag(m_Input[ch], TAG_DSPS);
    if (m_Output[ch] != nullptr) ExFreePoolWithTag(m_Output[ch], TAG_DSPS);
    m_Input[ch] = nullptr;
    m_Output[ch] = nullptr;
  }
  m_Allocated = false;
}

void CDspGainLimiter::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
  Reset();
  if (Format != nullptr) std::memcpy(&m_Format, Format, sizeof(m_Format));
}

void CDspGainLimiter::SetGain(float Value) {
  for (int ch = 0; ch < kChannels; ++ch) {
    m_Gain[ch] = Value;
    m_Current[ch] = Value;
  }
  if (m_Enable == 0) {
    for (int ch = 0; ch < kChannels; ++ch) m_Immediate[ch] = 1;
  }
}

void CDspGainLimiter::SetCeiling(float Value) {
  m_Ceiling = Value;
  for (int ch = 0; ch < kChannels; ++ch) m_Immediate[ch] = 1;
}

void CDspGainLimiter::SetEnable(int Value) {
  m_Enable = Value;
  for (int ch = 0; ch < kChannels; ++ch) m_Immediate[ch] = 1;
}

void CDspGainLimiter::ResetState() { Reset(); }

void CDspGainLimiter::Reset() {
  if (!m_Allocated) return;
  for (int ch = 0; ch < kChannels; ++ch) {
    m_Immediate[ch] = 1;
    std::memset(m_Input[ch], 0, kPairBytes);
    std::memset(m_Output[ch], 0, kPairBytes);
    for (float& p : m_PeakRing[ch]) p = 0.0f;
    m_WindowPeak[ch] = 0.0f;
  }
  m_FillPosition = 0;
  m_ReadPosition = 0;
  m_BlockIndex = 0;
  m_RingIndex = 0;
}

int CDspGainLimiter::ChannelCount() const {
  int count = m_Format.Format.nChannels;
  return count > kChannels ? kChannels : count;
}

float CDspGainLimiter::BlockPeak(const float* Block) {
  // NaN samples are skipped, as the kit's max and min skip them: a NaN that started
  // the scan would make the peak NaN, the window would pass over it and a loud sample
  // after it would leave unlimited. A block of NaN only has a peak of 0.
  int i = 0;
  while (i < kBlock && std::isnan(Block[i])) ++i;
  if (i == kBlock) return 0.0f;
  // maxps(x, hi) is x > hi ? x : hi, and minps(x, lo) is x < lo ? x : lo: a NaN sample
  // keeps what the lane had, as the comparisons of a scalar scan would. The lanes start
  // from the first sample that is a number, so none of them is ever NaN; which of two
  // equal zeros a lane keeps does not matter once the magnitudes are taken.
  __m128 hi4 = _mm_set1_ps(Block[i]);
  __m128 lo4 = hi4;
  for (++i; i + 4 <= kBlock; i += 4) {
    const __m128 x = _mm_loadu_ps(Block + i);
    hi4 = _mm_max_ps(x, hi4);
    lo4 = _mm_min_ps(x, lo4);
  }
  hi4 = _mm_max_ps(hi4, _mm_movehl_ps(hi4, hi4));
  hi4 = _mm_max_ss(hi4, _mm_shuffle_ps(hi4, hi4, 1));
  lo4 = _mm_min_ps(lo4, _mm_movehl_ps(lo4, lo4));
  lo4 = _mm_min_ss(lo4, _mm_shuffle_ps(lo4, lo4, 1));
  float hi = _mm_cvtss_f32(hi4);
  float lo = _mm_cvtss_f32(lo4);
  for (; i < kBlock; ++i) {
    if (Block[i] > hi) hi = Block[i];
    if (Block[i] < lo) lo = Block[i];
  }
  hi = std::fabs(hi);
  lo = std::fabs(lo);
  return hi > lo ? hi : lo;
}

void CDspGainLimiter::UpdateLimiter(int ChannelCount, int NewestHalf) {
  for (int ch = 0; ch < ChannelCount; ++ch) {
    float* ring = m_PeakRing[ch];
    ring[m_RingIndex] = BlockPeak(m_Input[ch] + NewestHalf * kBlock);
    // The last kWindow peaks, newest back: those at or before the index, then the
    // ring's end. Every peak is a magnitude (no NaN, no negative zero), so the order
    // of the comparisons does not change the result.
    float window = 0.0f;
    const int recent = m_RingIndex + 1 < kWindow ? m_RingIndex + 1 : kWindow;
    for (int i = m_RingIndex - recent + 1; i <= m_RingIndex; ++i) {
      if (ring[i] > window) window = ring[i];
    }
    for (int i = kRing - (kWindow - recent); i < kRing; ++i) {
      if (ring[i] > window) window = ring[i];
    }
    m_WindowPeak[ch] = window;
    float target = m_Gain[ch];
    if (m_Ceiling < m_Gain[ch] * window) target = m_Ceiling / window;
    if (target < 0.0f) target = 0.0f;
    m_Target[ch] = target;
  }
  m_RingIndex = (m_RingIndex + 1) % kRing;
}

namespace {

// The gain before each sample of a block ramping from g towards t, and the gain after
// it: up by (t - g) / d, down by (g - t) / 128, each step at least g / 2^23, clamped
// at t.
float RampGains(float g, float t, bool immediate, float* gains, int count) {
  const float floorStep = g * (1.0f / 8388608.0f);
  if (t > g) {
    const float d = immediate ? 128.0f : 10240.0f;
    float step = (t - g) / d;
    if (step < floorStep) step = floorStep;
    for (int i = 0; i < count; ++i) {
      gains[i] = g;
      g += step;
      if (g > t) g = t;
    }
  } else if (t < g) {
    float step = (g - t) / 128.0f;
    if (step < floorStep) step = floorStep;
    for (int i = 0; i < count; ++i) {
      gains[i] = g;
      g -= step;
      if (g < t) g = t;
    }
  } else {
    for (int i = 0; i < count; ++i) gains[i] = g;
  }
  return g;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void CDspGainLimiter::ApplyGainRamp(int ChannelCount, int OlderHalf) {
  if (ChannelCount <= 0) return;
  float t = m_Target[0];
  for (int ch = 1; ch < ChannelCount; ++ch) {
    if (m_Target[ch] < t) t = m_Target[ch];
  }
  const int outHalf = 1 - OlderHalf;
  // The channels share the target, so channels that start from the same gain with the
  // same flag ramp alike (linked channels usually do): the ramp is worked out once for
  // them, and the serial steps of the ramp are not repeated per channel.
  alignas(16) float gains[kBlock];
  bool haveRamp = false;
  float rampStart = 0.0f;
  bool rampImmediate = false;
  float rampEnd = 0.0f;
  for (int ch = 0; ch < ChannelCount; ++ch) {
    const float g = m_Current[ch];
    const bool immediate = m_Immediate[ch] != 0;
    if (!haveRamp || !SameBits(g, rampStart) || immediate != rampImmediate) {
      rampEnd = RampGains(g, t, immediate, gains, kBlock);
      rampStart = g;
      rampImmediate = immediate;
      haveRamp = true;
    }
    const float* in = m_Input[ch] + OlderHalf * kBlock;
    float* out = m_Output[ch] + outHalf * kBlock;
    for (int i = 0; i < kBlock; i += 4) {
      _mm_storeu_ps(out + i, _mm_mul_ps(_mm_load_ps(gains + i), _mm_loadu_ps(in + i)));
    }
    m_Current[ch] = rampEnd;
    m_Immediate[ch] = 0;
  }
}

void CDspGainLimiter::Process(float* const* Channels, int Frames) {
  if (!m_Allocated || Channels == nullptr || Frames <= 0) return;
  const int channels = ChannelCount();
  for (int ch = 0; ch < channels; ++ch) {
    if (Channels[ch] == nullptr) return;
  }
  int offset = 0;
  while (offset < Frames) {
    int n = Frames - offset;
    if (n > kBlock - m_FillPosition) n = kBlock - m_FillPosition;
    const int b = m_BlockIndex;
    for (int ch = 0; ch < channels; ++ch) {
      std::memcpy(m_Input[ch] + (1 - b) * kBlock + m_FillPosition, Channels[ch] + offset, n * sizeof(float));
    }
    m_FillPosition += n;
    if (m_FillPosition >= kBlock) {
      UpdateLimiter(channels, 1 - b);
      ApplyGainRamp(channels, b);
      m_FillPosition -= kBlock;
    }
    for (int ch = 0; ch < channels; ++ch) {
      std::memcpy(Channels[ch] + offset, m_Output[ch] + b * kBlock + m_ReadPosition, n * sizeof(float));
    }
    m_ReadPosition += n;
    if (m_ReadPosition >= kBlock) {
      m_ReadPosition -= kBlock;
      m_BlockIndex = 1 - b;
    }
    offset += n;
  }
}
