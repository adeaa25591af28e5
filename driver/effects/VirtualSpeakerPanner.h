// CVirtualSpeakerPanner: moves the seven main speakers of a 7.1 stream to the angles
// and distances the user chose. Each source channel is spread with equal-power
// panning over the two fixed reference speakers that enclose its new angle and
// scaled by its distance; the low-frequency channel takes a distance gain only. A
// change is cross-faded over the next processed chunk (at most 128 frames).
//
// Speaker s and the stream channel it carries: 0 FL (0), 1 FR (1), 2 BL (4), 3 BR
// (5), 4 FC (2), 5 SL (6), 6 SR (7), 7 LFE (3).
//
// No lock of its own: the owner serialises SetSpeaker and Process (its queued spin
// lock, DISPATCH_LEVEL). The owner allocates the object; its work buffers come from
// the kit (DspMallocFloat) in AllocateBuffers, so Process allocates nothing.
#pragma once

#include <ntddk.h>

// Square root by a 33-entry table and linear interpolation, within 1e-4 relative for
// every positive float. 0 and negative numbers give 0, +inf gives +inf, NaN gives NaN.
float DspSqrtApprox(float x);

class CVirtualSpeakerPanner {
 public:
  static constexpr int kSpeakers = 8;
  static constexpr int kPlaced = 7;  // speakers with an angle
  static constexpr int kLowFrequency = 7;
  static constexpr int kChunk = 128;

  CVirtualSpeakerPanner();
  virtual ~CVirtualSpeakerPanner();
  CVirtualSpeakerPanner(const CVirtualSpeakerPanner&) = delete;
  CVirtualSpeakerPanner& operator=(const CVirtualSpeakerPanner&) = delete;

  // Every missing work buffer; on a failure all are freed and the answer is false.
  bool AllocateBuffers();
  void FreeBuffers();

  // Distance and angle of speakers 0..6 (other s leave both as they are); true.
  bool GetSpeaker(unsigned s, float* distance, float* angle) const;
  // False for s > 7. Else the new mapping of s is pending and the next chunk fades
  // to it. Angles wrap into [-180, 180] with one remainder operation, whatever their
  // size; an angle that is not a number is taken as 0.
  bool SetSpeaker(unsigned s, float distance, float angle);
  // Eight planar buffers; in and out may be the same. Nothing before AllocateBuffers.
  void Process(float* const* in, float* const* out, unsigned frames);

  // The mapping in force for speaker s (0..6), for the owner's diagnostics and tests.
  void CurrentMapping(unsigned s, int* a, int* b, float* gainA, float* gainB) const;
  bool CrossFadePending() const { return m_CrossFadePending; }
  float LowFrequencyGain() const { return m_LowFrequencyGain; }

 private:
  void Mix(unsigned n);
  void MixCrossFade(unsigned n);

  float m_Angle[kPlaced];
  float m_Distance[kSpeakers];
  int m_TargetA[kPlaced];
  int m_TargetB[kPlaced];
  float m_GainA[kPlaced];
  float m_GainB[kPlaced];
  int m_PendingA[kPlaced];
  int m_PendingB[kPlaced];
  float m_PendingGainA[kPlaced];
  float m_PendingGainB[kPlaced];
  float m_LowFrequencyGain;
  float m_PreviousLowFrequencyGain;
  bool m_CrossFadePending;
  float* m_Speaker[kSpeakers];
  float* m_Accumulator[kPlaced];
  float* m_Scratch;
};
