/*
 * Keeps a dry and a wet copy of each playback block, limits both, and writes one of them back over
 * the input. Allocate has to succeed first: SetFormat, ResetLimiters and RunBlock return at once
 * while Allocated() is false. FloatFormOf turns a stream format into the form that SetFormat hands
 * to both limiters, and RunBlock then handles one block per call. A fade state set through
 * SetFadeState lasts for one processed block, because RunBlock puts it back to idle.
 */
#include "USBEffectPath.h"

#include <new>

#include "ChannelConvert.h"

namespace {

// Returns null only when the pool gives no memory. A limiter whose own buffers could not be made
// still comes back, without gain or ceiling set, so the caller has to test Allocated() on it as
// well.
CDspGainLimiter* CreatePathLimiter(ULONG Tag, float Gain) {
  void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CDspGainLimiter), Tag);
  if (!block) {
    return nullptr;
  }
  auto* limiter = new (block) CDspGainLimiter();
  if (limiter->Allocate()) {
    limiter->SetEnable(0);
    limiter->SetGain(Gain);
    limiter->SetCeiling(1.0f);
  }
  return limiter;
}

void DestroyPathLimiter(CDspGainLimiter*& Limiter, ULONG Tag) {
  if (Limiter) {
    Limiter->FreeBuffers();
    Limiter->~CDspGainLimiter();
    ExFreePoolWithTag(Limiter, Tag);
    Limiter = nullptr;
  }
}

}  // namespace

CEffectPath::CEffectPath()
    : m_Tag(0),
      m_DryBlock(nullptr),
      m_WetBlock(nullptr),
      m_DrySet{},
      m_WetSet{},
      m_WetLimiter(nullptr),
      m_DryLimiter(nullptr),
      m_FadeState(EffectFadeIdle) {}

BOOLEAN CEffectPath::Allocate(ULONG Tag) {
  // Runs before m_Tag changes, because the old blocks must be freed with the tag they were
  // allocated with.
  Free();
  m_Tag = Tag;
  const SIZE_T bytes = sizeof(float) * kChannels * kFrames;
  m_DryBlock = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag));
  m_WetBlock = m_DryBlock ? static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag)) : nullptr;
  if (!m_DryBlock || !m_WetBlock) {
    return FALSE;
  }
  RtlZeroMemory(m_DryBlock, bytes);
  RtlZeroMemory(m_WetBlock, bytes);
  for (ULONG ch = 0; ch < kChannels; ++ch) {
    m_DrySet[ch] = m_DryBlock + ch * kFrames;
    m_WetSet[ch] = m_WetBlock + ch * kFrames;
  }
  m_WetLimiter = CreatePathLimiter(Tag, 2.0f);
  if (!m_WetLimiter || !m_WetLimiter->Allocated()) {
    return FALSE;
  }
  m_DryLimiter = CreatePathLimiter(Tag, 1.0f);
  // The path's Allocated() tests only the two pointers, so a dry limiter left here without buffers
  // would make the path look ready. A failed wet limiter can wait for Free, as m_DryLimiter is
  // still null then.
  if (!m_DryLimiter || !m_DryLimiter->Allocated()) {
    // A limiter without its buffers is no limiter: the path is not made.
    DestroyPathLimiter(m_DryLimiter, m_Tag);
    return FALSE;
  }
  m_FadeState = EffectFadeIdle;
  return TRUE;
}

void CEffectPath::Free() {
  DestroyPathLimiter(m_WetLimiter, m_Tag);
  DestroyPathLimiter(m_DryLimiter, m_Tag);
  float** blocks[] = {&m_DryBlock, &m_WetBlock};
  for (float** block : blocks) {
    if (*block) {
      ExFreePoolWithTag(*block, m_Tag);
      *block = nullptr;
    }
  }
  for (ULONG ch = 0; ch < kChannels; ++ch) {
    m_DrySet[ch] = nullptr;
    m_WetSet[ch] = nullptr;
  }
}

WAVEFORMATEXTENSIBLE CEffectPath::FloatFormOf(const WAVEFORMATEXTENSIBLE& Format) {
  WAVEFORMATEXTENSIBLE floatForm = Format;
  WAVEFORMATEX& f = floatForm.Format;
  // Four bytes per sample whatever the source width: 16-bit stereo at 48000 Hz becomes 8 bytes a
  // frame and 384000 bytes a second.
  f.nBlockAlign = static_cast<WORD>(4 * f.nChannels);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if ((floatForm.SubFormat.Data1 & 0xFFFF) != WAVE_FORMAT_IEEE_FLOAT) {
      f.wBitsPerSample = 32;
      floatForm.Samples.wValidBitsPerSample = 32;
      floatForm.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }
  } else if (f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.wBitsPerSample = 32;
  }
  return floatForm;
}

void CEffectPath::SetFormat(const WAVEFORMATEXTENSIBLE& FloatForm) {
  if (!Allocated()) {
    return;
  }
  m_WetLimiter->SetFormat(&FloatForm);
  m_DryLimiter->SetFormat(&FloatForm);
}

void CEffectPath::ResetLimiters() {
  if (!Allocated()) {
    return;
  }
  m_WetLimiter->Reset();
  m_DryLimiter->Reset();
}

void CEffectPath::RunBlock(const WAVEFORMATEXTENSIBLE& Format, float* const* Channels, ULONG Frames,
                           BOOLEAN EffectiveOn, BOOLEAN SwitchRequest, EFFECT_OUTPUT_RULE Rule,
                           PEFFECT_WET_ROUTINE Wet, PVOID WetContext) {
  const ULONG channels = Format.Format.nChannels;
  if (!Allocated() || channels == 0 || channels > kChannels || Frames > kFrames) {
    return;
  }
  const SIZE_T bytes = sizeof(float) * Frames;
  for (ULONG ch = 0; ch < channels; ++ch) {
    RtlCopyMemory(m_DrySet[ch], Channels[ch], bytes);
    RtlCopyMemory(m_WetSet[ch], Channels[ch], bytes);
  }
  const int frames = static_cast<int>(Frames);
  ChannelConvert(m_DrySet, channels, 2, Frames, true);
  // Both limiters run on every accepted block, whichever set leaves, so neither has a gap in its
  // input when the output switches.
  m_DryLimiter->Process(m_DrySet, frames);
  if (Wet) {
    Wet(WetContext, m_WetSet, channels, Frames);
  }
  m_WetLimiter->Process(m_WetSet, frames);

  float* const* out = m_DrySet;
  const BOOLEAN renderedStereo = Rule == EffectOutputRendered && channels == 2 ? TRUE : FALSE;
  if (Rule == EffectOutputByState) {
    out = EffectiveOn ? m_WetSet : m_DrySet;
  } else if (channels == 2 && !renderedStereo) {
    // Stereo streams have no output set to choose: they leave as they came.
    m_FadeState = EffectFadeIdle;
    // Channels has not been written yet, so returning here passes the input through.
    return;
  } else if (channels >= 6 || renderedStereo) {
    // The multichannel formats keep the wet set during the block that switches off,
    // so that it can fade out; the other counts switch at once.
    out = EffectiveOn || SwitchRequest ? m_WetSet : m_DrySet;
  } else {
    out = EffectiveOn ? m_WetSet : m_DrySet;
  }

  // 2 ms out, 2 ms in, on the front pair; a block shorter than that ends the fade.
  const ULONG n = 2 * (Format.Format.nSamplesPerSec / 1000);
  // n is 96 at 48000 Hz. A rate below 1000 Hz gives 0, where n - 1 would wrap, so such a stream
  // switches without a fade.
  if (m_FadeState != EffectFadeIdle && n >= 2) {
    const float span = static_cast<float>(n - 1);
    for (ULONG ch = 0; ch < 2 && ch < channels; ++ch) {
      float* o = out[ch];
      const float* dry = m_DrySet[ch];
      // At 48000 Hz dry falls from full level at frame 0 to zero at frame 95, and the output set
      // rises from zero at frame 96 to full level at frame 191. The change of set thus falls where
      // both are silent.
      if (m_FadeState == EffectFadeOn) {
        for (ULONG i = 0; i < Frames && i < n; ++i) o[i] = dry[i] * (1.0f - static_cast<float>(i) / span);
        for (ULONG i = n; i < Frames && i < 2 * n; ++i) o[i] *= static_cast<float>(i - n) / span;
      } else {
        for (ULONG i = 0; i < Frames && i < n; ++i) o[i] *= 1.0f - static_cast<float>(i) / span;
        for (ULONG i = n; i < Frames && i < 2 * n; ++i) o[i] = dry[i] * (static_cast<float>(i - n) / span);
        // The output set can still be the wet one in this block, so the rest of the front pair has
        // to be replaced by dry. The other channels keep the output set to the end of the block.
        for (ULONG i = 2 * n; i < Frames; ++i) o[i] = dry[i];
      }
    }
  }
  m_FadeState = EffectFadeIdle;

  for (ULONG ch = 0; ch < channels; ++ch) {
    RtlCopyMemory(Channels[ch], out[ch], bytes);
  }
}
