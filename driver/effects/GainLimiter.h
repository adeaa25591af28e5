// CDspGainLimiter: a gain over up to eight planar float channels, kept under a
// ceiling by a linked look-ahead peak limiter. It works in place on the caller's
// buffers in fixed blocks of 128 frames and delays the signal by exactly 256 frames.
// It has no lock: its owner serialises Process, Reset and the setters. Process runs
// at DISPATCH_LEVEL and touches only the blocks made by Allocate.
#pragma once

#include <ntddk.h>
#include <mmreg.h>

#include "EffectsPoolTags.h"


class CDspGainLimiter {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kBlock = 128;
  static constexpr int kRing = 200;
  static constexpr int kWindow = 20;

  CDspGainLimiter();
  CDspGainLimiter(const CDspGainLimiter&) = delete;
  CDspGainLimiter& operator=(const CDspGainLimiter&) = delete;

  // The block pairs of all eight channels; true at once when they exist. On a
  // failure what was made stays until FreeBuffers.
  bool Allocate();
  void FreeBuffers();
  // Reset, then a copy of the stream format; only its channel count is used (at
  // most eight channels are processed).
  void SetFormat(const WAVEFORMATEXTENSIBLE* Format);
  void SetGain(float Value);
  void SetCeiling(float Value);
  void SetEnable(int Value);
  // Limits `Frames` frames of each channel buffer in place; nothing before Allocate.
  void Process(float* const* Channels, int Frames);
  // Back to silence with the same gains; nothing before Allocate.
  void Reset();
  void ResetState();

  float CurrentGain(int Channel) const { return m_Current[Channel]; }
  float TargetGain(int Channel) const { return m_Target[Channel]; }
  float Ceiling() const { return m_Ceiling; }
  // The next upward ramp of the channel completes within one block.
  bool Immediate(int Channel) const { return m_Immediate[Channel] != 0; }
  bool Allocated() const { return m_Allocated; }

 private:
  static float BlockPeak(const float* Block);
  void UpdateLimiter(int ChannelCount, int NewestHalf);
  void ApplyGainRamp(int ChannelCount, int OlderHalf);
  int ChannelCount() const;

  WAVEFORMATEXTENSIBLE m_Format;
  float* m_Input[kChannels];   // 2 x 128 floats per channel
  float* m_Output[kChannels];  // 2 x 128 floats per channel
  float m_Gain[kChannels];
  float m_Current[kChannels];
  float m_Target[kChannels];
  float m_WindowPeak[kChannels];
  float m_PeakRing[kChannels][kRing];
  ULONG m_Immediate[kChannels];
  float m_Ceiling;
  int m_Enable;
  int m_BlockIndex;
  int m_FillPosition;
  int m_ReadPosition;
  int m_RingIndex;
  bool m_Allocated;
};
