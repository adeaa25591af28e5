// CEffectPath: the processing every DSP effect unit runs on a playback block, between
// the conversion of the device packet into planar float channels and the conversion
// back. It keeps two copies of the block:
//   dry  folded to two channels (ChannelConvert) and limited at unity gain;
//   wet  run through the unit's own effect (a callback, none by default) and limited
//        at double gain;
// outputs one of them by the unit's on/off state, and fades the front pair over
// 2 ms out and 2 ms in when that state changes.
//
// The owning unit decides the on/off state, the switch request and which set a
// channel count takes (EFFECT_OUTPUT_RULE); the path owns the sets, the limiters and
// the fade state. All of it comes from non-paged pool with the owner's tag before the
// first block; a block touches no allocator.
//
// Locking: none of its own. The owner runs SetFormat, ResetLimiters and RunBlock under
// its in-stack queued spin lock (RunBlock at DISPATCH_LEVEL).
#pragma once

#include <ntddk.h>
#include <ksmedia.h>

#include "GainLimiter.h"

// Fade state of the effect path.
enum EFFECT_FADE_STATE : LONG {
  EffectFadeIdle = 1,
  EffectFadeOn = 2,   // dry out, then wet in
  EffectFadeOff = 3,  // output set out, then dry in
};

// Which set leaves a block.
enum EFFECT_OUTPUT_RULE {
  // The DSP effect units: 6 to 8 channels keep the wet set during the block that
  // switches (so that it can fade out); 2 channels leave as they came; other counts
  // take the wet set when on.
  EffectOutputByUnit = 0,
  // The virtual-speaker unit: every count, stereo included, takes the wet set when
  // on and the dry set when off.
  EffectOutputByState = 1,
  // The units whose effect renders for headphones: as EffectOutputByUnit, except
  // that stereo is chosen as 6 to 8 channels are (the rendering is the effect, not a
  // copy of the input at double gain, and it fades out when switched off).
  EffectOutputRendered = 2,
};

// The unit's effect on the wet set, in place: Context, the set, its channel count
// and the frames of the block.
typedef void (*PEFFECT_WET_ROUTINE)(PVOID Context, float* const* Wet, ULONG Channels, ULONG Frames);

class CEffectPath {
 public:
  static constexpr ULONG kChannels = 8;
  static constexpr ULONG kFrames = 512;

  CEffectPath();
  ~CEffectPath() { Free(); }
  CEffectPath(const CEffectPath&) = delete;
  CEffectPath& operator=(const CEffectPath&) = delete;

  // The dry and wet sets and both limiters (gain 1.0 and 2.0, ceiling 1.0) from
  // non-paged pool with Tag. FALSE on the first failure; Free (also run by the
  // destructor) frees what was made.
  BOOLEAN Allocate(ULONG Tag);
  void Free();
  BOOLEAN Allocated() const { return m_WetLimiter != nullptr && m_DryLimiter != nullptr ? TRUE : FALSE; }

  // The float form of a stream format that the limiters take: 32-bit float samples
  // of the same channels and rate.
  static WAVEFORMATEXTENSIBLE FloatFormOf(const WAVEFORMATEXTENSIBLE& Format);

  // Both limiters take the float form; the fade ends.
  void SetFormat(const WAVEFORMATEXTENSIBLE& FloatForm);
  // Both limiters back to silence (same gains).
  void ResetLimiters();

  LONG FadeState() const { return m_FadeState; }
  void SetFadeState(LONG State) { m_FadeState = State; }

  // Runs Frames frames (at most kFrames) of Format's nChannels (at most kChannels)
  // planar buffers through the path, in place. EffectiveOn and SwitchRequest are the
  // owner's state for this block; Wet (optional) is its effect.
  void RunBlock(const WAVEFORMATEXTENSIBLE& Format, float* const* Channels, ULONG Frames, BOOLEAN EffectiveOn,
                BOOLEAN SwitchRequest, EFFECT_OUTPUT_RULE Rule, PEFFECT_WET_ROUTINE Wet, PVOID WetContext);

 private:
  ULONG m_Tag;
  float* m_DryBlock;  // kChannels x kFrames floats
  float* m_WetBlock;
  float* m_DrySet[kChannels];
  float* m_WetSet[kChannels];
  CDspGainLimiter* m_WetLimiter;
  CDspGainLimiter* m_DryLimiter;
  LONG m_FadeState;
};
