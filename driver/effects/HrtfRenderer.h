// The binaural renderer: turns a 7.1 block into a two-channel headphone signal. Every
// channel but the low-frequency one is filtered with a pair of 25-tap head-related
// filters, the far ear is delayed, and the results are summed into left and right;
// the low-frequency channel enters both ears at half its weight.
//
// CHrtfRenderer holds the filters, histories and weights and does the sample work in
// chunks of up to 64 frames; CHrtfVirtualizer owns it and places the eight channels.
// Neither has a lock: the owning unit serialises every call (its queued spin lock,
// DISPATCH_LEVEL). Only CreateRenderer allocates.
//
// The filters come from the tables of 44,100 and 48,000 Hz; any other positive rate
// takes the table of the nearer of the two.
#pragma once

#include <ntddk.h>

#include "EffectTables.h"

struct HRTF_FILTER {
  const SHORT* Taps;  // HRTF_TAPS Q15 taps
  int Delay;          // samples
};

// Quantises a direction the way the tables are indexed: elevation to a multiple of 6
// degrees, azimuth to 0 at the poles, else to a multiple of 12, 6 or 3 degrees as the
// elevation passes 60 and 30 degrees; an azimuth below -177 gains 360.
void QuantizeDirection(float azimuth, float elevation, int* quantizedAzimuth, int* quantizedElevation);

// The left-ear (A) and right-ear (B) filter of channel c (0..7) at `rate`. False for
// c > 7 or a rate that is not positive.
bool LookupHrtfFilters(int c, int rate, float azimuth, float elevation, HRTF_FILTER* a, HRTF_FILTER* b);

// What the filters of one chunk work on, per placed channel (the low-frequency one left
// out): the caller's new samples, the input history with room for the chunk after it,
// the two ears' taps and where the two filtered chunks go.
struct HRTF_CHUNK_CHANNELS {
  int Placed;
  const float* Source[8];
  float* Input[8];
  const float* A[8];
  const float* B[8];
  float* Left[8];
  float* Right[8];
  bool SameEars[8];  // the two ears' taps are equal
};

class CHrtfRenderer {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kLowFrequency = 3;
  static constexpr int kChunk = 64;
  static constexpr int kInputHistory = 25;
  static constexpr int kOutputHistory = 40;

  CHrtfRenderer();
  ~CHrtfRenderer();
  CHrtfRenderer(const CHrtfRenderer&) = delete;
  CHrtfRenderer& operator=(const CHrtfRenderer&) = delete;

  // The zeroed work area for `channels` (at most 8) channels, tag "RP3D".
  bool AllocateBuffers(int channels);
  void FreeBuffers();
  // Zeroes the input and filtered histories (the delays reach 40 samples back): what
  // the last stream left there must not come out at the next one's start.
  void ClearHistories();

  // For c != 3 the taps become floats (tap / 32768) and the delays are kept; then the
  // direction, the gain and the weights (trunc(gain * 1024)).
  void SetChannel(int c, float azimuth, float elevation, float gain, const HRTF_FILTER& a, const HRTF_FILTER& b);
  void UpdateWeights(int c);
  // n <= 64 frames of 8 buffers: L and R into buffers 0 and 1, buffers 2 and 4..7
  // silenced, buffer 3 untouched. in and out may be the same buffers. savedState is
  // the extended processor state (XSTATE_MASK_*) the caller holds saved on this
  // thread: the AVX and AVX-512 blocks run only where it covers them, else the SSE
  // blocks (the same bits).
  void ProcessChunk(const float* const* in, float* const* out, int n, ULONG64 savedState);
  // The extended state the processor's wide blocks need saved; 0 without AVX.
  static ULONG64 WideState();
  // The register width in bits (128, 256 or 512) the last chunk's filters ran at.
  int LastWidth() const { return m_LastWidth; }

  USHORT Weight(int c) const { return m_Weight[c]; }
  USHORT LowFrequencyWeight() const { return m_LowFrequencyWeight; }
  int DelayA(int c) const { return m_DelayA[c]; }
  int DelayB(int c) const { return m_DelayB[c]; }
  bool HasWorkArea() const { return m_Work != nullptr; }

 private:
  void Filter(const float* const* in, int n, ULONG64 savedState);
  void Mix(const float* const* in, float* const* out, int n, ULONG64 savedState);
  // Out 0 and 1 from the delayed filtered outputs of the placed channels and the
  // low-frequency share, four samples to an SSE register.
  void MixSums(const float* const* lefts, const float* const* rights, const float* weights, int placed,
               const float* lfe, float half, float* const* out, int n) const;
  float* Input(int c) const;
  float* LeftOut(int c) const;
  float* RightOut(int c) const;
  // Makes the plan below from the work area, taps, delays and weights.
  void MakePlan();

  float m_FilterA[kChannels][HRTF_TAPS];
  float m_FilterB[kChannels][HRTF_TAPS];
  // The two ears' taps of the channel are equal (the centre): both ears' sums are one.
  bool m_SameEars[kChannels];
  UCHAR m_DelayA[kChannels];
  UCHAR m_DelayB[kChannels];
  float m_Azimuth[kChannels];
  float m_Elevation[kChannels];
  float m_Gain[kChannels];
  USHORT m_Weight[kChannels];
  USHORT m_LowFrequencyWeight;
  bool m_LowFrequencyToLeft;
  bool m_LowFrequencyToRight;
  float* m_Work;
  int m_WorkChannels;
  int m_LastWidth = 128;
  // What every chunk takes from the settings, made once after each change of them
  // (SetChannel, UpdateWeights, the work area) rather than for every chunk: the
  // filters' channels (but their sources, the caller's) and the mix's delayed
  // inputs, weights and histories.
  bool m_PlanReady = false;
  HRTF_CHUNK_CHANNELS m_FilterPlan{};
  const float* m_MixLefts[kChannels - 1] = {};
  const float* m_MixRights[kChannels - 1] = {};
  float m_MixWeights[kChannels - 1] = {};
  float* m_MixHistories[2 * (kChannels - 1)] = {};
  float m_MixHalf = 0;
};

class CHrtfVirtualizer {
 public:
  static constexpr int kChannels = 8;

  CHrtfVirtualizer();
  ~CHrtfVirtualizer();
  CHrtfVirtualizer(const CHrtfVirtualizer&) = delete;
  CHrtfVirtualizer& operator=(const CHrtfVirtualizer&) = delete;

  // The renderer (tag "HRTF") if missing, then its work area for 8 channels.
  bool CreateRenderer();
  void DestroyRenderer();
  // Stores the rate and places every channel at its fixed azimuth, elevation 0.5 and
  // distance 30. It is called as each stream starts: the renderer's histories are
  // cleared.
  void SetSampleRate(int rate);
  // Azimuth wrapped into [-180, 180] with one remainder operation (not a number: 0),
  // elevation clamped to [-90, 90]; gain 30 / distance within [0, 6.31] (6.31 for a
  // distance of 0 or not a number). Nothing for c > 7.
  void SetPosition(int c, float azimuth, float elevation, float distance);
  // Eight planar buffers in place, in chunks of 64 frames.
  void Process(float* const* channels, unsigned frames);
  void Flush() {}

  CHrtfRenderer* Renderer() const { return m_Renderer; }
  int SampleRate() const { return m_SampleRate; }

 private:
  float m_ReferenceDistance;
  int m_SampleRate;
  CHrtfRenderer* m_Renderer;
};
