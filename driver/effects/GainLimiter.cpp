#include "GainLimiter.h"

#include <cmath>
#include <cstring>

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
  float hi = Block[i];
  float lo = Block[i];
  for (++i; i < kBlock; ++i) {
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
    float window = 0.0f;
    for (int i = 0; i < kWindow; ++i) {
      const float p = ring[(m_RingIndex - i + kRing) % kRing];
      if (p > window) window = p;
    }
    m_WindowPeak[ch] = window;
    float target = m_Gain[ch];
    if (m_Ceiling < m_Gain[ch] * window) target = m_Ceiling / window;
    if (target < 0.0f) target = 0.0f;
    m_Target[ch] = target;
  }
  m_RingIndex = (m_RingIndex + 1) % kRing;
}

void CDspGainLimiter::ApplyGainRamp(int ChannelCount, int OlderHalf) {
  if (ChannelCount <= 0) return;
  float t = m_Target[0];
  for (int ch = 1; ch < ChannelCount; ++ch) {
    if (m_Target[ch] < t) t = m_Target[ch];
  }
  const int outHalf = 1 - OlderHalf;
  for (int ch = 0; ch < ChannelCount; ++ch) {
    const float* in = m_Input[ch] + OlderHalf * kBlock;
    float* out = m_Output[ch] + outHalf * kBlock;
    float g = m_Current[ch];
    const float floorStep = g * (1.0f / 8388608.0f);
    if (t > g) {
      const float d = m_Immediate[ch] != 0 ? 128.0f : 10240.0f;
      float step = (t - g) / d;
      if (step < floorStep) step = floorStep;
      for (int i = 0; i < kBlock; ++i) {
        out[i] = g * in[i];
        g += step;
        if (g > t) g = t;
      }
    } else if (t < g) {
      float step = (g - t) / 128.0f;
      if (step < floorStep) step = floorStep;
      for (int i = 0; i < kBlock; ++i) {
        out[i] = g * in[i];
        g -= step;
        if (g < t) g = t;
      }
    } else {
      for (int i = 0; i < kBlock; ++i) out[i] = g * in[i];
    }
    m_Current[ch] = g;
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
