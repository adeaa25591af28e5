#include <cstdint>
#include <cstring>

#include "check.h"
#include "kernels.h"

namespace platform::dsp {
namespace {

constexpr int kMaxScale = 64;

bool ScaleOk(int scale) { return scale >= -kMaxScale && scale <= kMaxScale; }
// 2^-scale, built from its exponent bits (a normal float for every accepted scale):
// the library's ldexp is a call of its own on every packet.
float PowerOfTwo(int scale) {
  const std::uint32_t bits = static_cast<std::uint32_t>(127 - scale) << 23;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
const detail::Kernels& K() { return detail::ActiveKernels(); }

}  // namespace

Status ConvertInt16ToFloatScaled(const std::int16_t* src, float* dst, int len, int scale) {
  VAREN_DSP_CHECK(len, src, dst);
  if (!ScaleOk(scale)) return kBadArgument;
  K().s16_to_f32(src, dst, len, PowerOfTwo(scale));
  return kOk;
}

Status ConvertInt32ToFloatScaled(const std::int32_t* src, float* dst, int len, int scale) {
  VAREN_DSP_CHECK(len, src, dst);
  if (!ScaleOk(scale)) return kBadArgument;
  K().s32_to_f32(src, dst, len, PowerOfTwo(scale));
  return kOk;
}

Status ConvertInt32ToFloat(const std::int32_t* src, float* dst, int len) {
  return ConvertInt32ToFloatScaled(src, dst, len, 0);
}

Status ConvertInt24ToFloat(const std::uint8_t* src, float* dst, int len) {
  VAREN_DSP_CHECK(len, src, dst);
  K().s24_to_f32(src, dst, len);
  return kOk;
}

Status ConvertFloatToInt16Scaled(const float* src, std::int16_t* dst, int len, int mode, int scale) {
  VAREN_DSP_CHECK(len, src, dst);
  if (mode != kRoundTowardZero || !ScaleOk(scale)) return kBadArgument;
  K().f32_to_s16(src, dst, len, PowerOfTwo(scale));
  return kOk;
}

Status ConvertFloatToInt32Scaled(const float* src, std::int32_t* dst, int len, int mode, int scale) {
  VAREN_DSP_CHECK(len, src, dst);
  if (mode != kRoundTowardZero || !ScaleOk(scale)) return kBadArgument;
  K().f32_to_s32(src, dst, len, PowerOfTwo(scale));
  return kOk;
}

Status ConvertFloatToInt24Scaled(const float* src, std::uint8_t* dst, int len, int scale) {
  VAREN_DSP_CHECK(len, src, dst);
  if (!ScaleOk(scale)) return kBadArgument;
  K().f32_to_s24(src, dst, len, PowerOfTwo(scale));
  return kOk;
}

namespace {

bool Overlaps(const float* a, std::size_t an, const float* b, std::size_t bn) {
  auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bn * sizeof(float) && pb < pa + an * sizeof(float);
}

template <class Ptr>
Status CheckPlanar(Ptr const* channel, int channels, int frames, const float* interleaved) {
  if (channels < 1 || frames < 0) return kBadSize;
  if (frames == 0) return kOk;
  if (!channel || !interleaved) return kNullPointer;
  const std::size_t total = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
  for (int c = 0; c < channels; ++c) {
    if (!channel[c]) return kNullPointer;
    if (channels > 1 && Overlaps(channel[c], static_cast<std::size_t>(frames), interleaved, total)) {
      return kOverlap;
    }
  }
  return kOk;
}

// Whether two of the channel buffers share memory. The transposes write all channels
// a few frames at a time, so where outputs overlap they would leave a different mix
// than writing each channel whole; those calls keep the channel-by-channel order.
// Two runs of the same length n overlap exactly when their starts lie less than n
// apart, which takes no branch per pair: this runs on every packet.
bool ChannelsOverlap(float* const* channel, int channels, int frames) {
  const std::uintptr_t bytes = static_cast<std::uintptr_t>(frames) * sizeof(float);
  bool overlap = false;
  for (int a = 0; a < channels; ++a) {
    const auto start = reinterpret_cast<std::uintptr_t>(channel[a]);
    for (int b = a + 1; b < channels; ++b) {
      // start - other lies in (-bytes, bytes), counted modulo 2^64.
      const std::uintptr_t apart = start - reinterpret_cast<std::uintptr_t>(channel[b]);
      overlap |= apart + (bytes - 1) < 2 * bytes - 1;
    }
  }
  return overlap;
}

}  // namespace

namespace {

// The transposes with the kernels of a given set.
Status InterleaveWith(const detail::Kernels& k, const float* const* channel, int channels, int frames, float* dst) {
  if (Status s = CheckPlanar(channel, channels, frames, dst); s != kOk || frames == 0) return s;
  if (channels == 1) return Copy(channel[0], dst, frames);
  k.interleave(channel, channels, frames, dst);
  return kOk;
}

Status DeinterleaveWith(const detail::Kernels& k, const float* src, int channels, int frames,
                        float* const* channel) {
  if (Status s = CheckPlanar(channel, channels, frames, src); s != kOk || frames == 0) return s;
  if (channels == 1) return Copy(src, channel[0], frames);
  if (ChannelsOverlap(channel, channels, frames)) {
    for (int c = 0; c < channels; ++c) {
      float* out = channel[c];
      const float* in = src + c;
      for (int f = 0; f < frames; ++f) out[f] = in[static_cast<std::size_t>(f) * channels];
    }
    return kOk;
  }
  k.deinterleave(src, channels, frames, channel);
  return kOk;
}

}  // namespace

Status Interleave(const float* const* channel, int channels, int frames, float* dst) {
  return InterleaveWith(K(), channel, channels, frames, dst);
}

Status Deinterleave(const float* src, int channels, int frames, float* const* channel) {
  return DeinterleaveWith(K(), src, channels, frames, channel);
}


// ---- Conversions fused with the transposes ---------------------------------------------

namespace {

// Whether `bytes` bytes at p overlap any of the channel buffers of `frames` floats.
bool SamplesOverlapChannels(const void* p, std::size_t bytes, float* const* channel, int channels, int frames) {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t length = static_cast<std::uintptr_t>(frames) * sizeof(float);
  for (int c = 0; c < channels; ++c) {
    const auto at = reinterpret_cast<std::uintptr_t>(channel[c]);
    if (start < at + length && at < start + bytes) return true;
  }
  return false;
}

template <class Ptr>
Status CheckFused(const void* samples, std::size_t sampleBytes, Ptr const* channel, int channels, int frames) {
  if (channels < 1 || frames < 0) return kBadSize;
  if (frames == 0) return kOk;
  if (!channel || !samples) return kNullPointer;
  for (int c = 0; c < channels; ++c) {
    if (!channel[c]) return kNullPointer;
  }
  const std::size_t bytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames) * sampleBytes;
  if (SamplesOverlapChannels(samples, bytes, const_cast<float* const*>(channel), channels, frames)) return kOverlap;
  return kOk;
}

// CheckFused for eight channels, with whether the channel buffers lie in rising
// address order each ending before the next begins (then they share no memory), in one
// walk over the pointers with no branch per channel: this runs twice on every packet,
// inline, since the call and its spills cost as much as the walk. The status is
// CheckFused's.
template <class Ptr>
[[gnu::always_inline]] inline Status CheckFused8(const void* samples, std::size_t sampleBytes, Ptr const* channel,
                                                 int frames, bool* ordered) {
  *ordered = false;
  if (frames < 0) return kBadSize;
  if (frames == 0) return kOk;
  if (!channel || !samples) return kNullPointer;
  const auto start = reinterpret_cast<std::uintptr_t>(samples);
  const std::uintptr_t length = static_cast<std::uintptr_t>(frames) * sizeof(float);
  const std::uintptr_t bytes = 8 * static_cast<std::uintptr_t>(frames) * sampleBytes;
  // The common layout first, in a few independent comparisons (the walk below is a
  // chain of them, some 100 cycles on every call of a packet pass): channel buffers in
  // rising order and apart, the first not null (then none is), and the samples wholly
  // before the first or after the last. Any other layout takes the walk, whose
  // answer this one never contradicts.
  {
    const auto first = reinterpret_cast<std::uintptr_t>(channel[0]);
    std::uintptr_t last = first;
    bool apart = true;
    for (int c = 1; c < 8; ++c) {
      const auto at = reinterpret_cast<std::uintptr_t>(channel[c]);
      // Addresses of one process lie less than 2^63 apart, so the signed distance is exact.
      apart &= static_cast<std::intptr_t>(at - last) >= static_cast<std::intptr_t>(length);
      last = at;
    }
    if (apart && first != 0 && (start + bytes <= first || start >= last + length)) {
      *ordered = true;
      return kOk;
    }
  }
  // A channel at `at` overlaps the samples when start - length < at < start + bytes:
  // at lies less than `span` above `base`, one unsigned comparison.
  const std::uintptr_t base = start - length + 1;
  const std::uintptr_t span = bytes + length - 1;
  bool null = false, overlap = false, rising = true;
  std::uintptr_t before = 0;
  for (int c = 0; c < 8; ++c) {
    const auto at = reinterpret_cast<std::uintptr_t>(channel[c]);
    null |= at == 0;
    overlap |= at - base < span;
    // Addresses of one process lie less than 2^63 apart, so the signed distance is exact.
    if (c > 0) rising &= static_cast<std::intptr_t>(at - before) >= static_cast<std::intptr_t>(length);
    before = at;
  }
  if (null) return kNullPointer;
  if (overlap) return kOverlap;
  *ordered = rising;
  return kOk;
}

// The check of a fused call: CheckFused8's one walk for eight channels, else
// CheckFused. `ordered` is CheckFused8's (false for other channel counts); the
// interleaving calls, which only read the channel buffers, need no order.
template <class Ptr>
[[gnu::always_inline]] inline Status CheckFusedCall(const void* samples, std::size_t sampleBytes, Ptr const* channel,
                                                    int channels, int frames, bool* ordered) {
  if (channels == 8) return CheckFused8(samples, sampleBytes, channel, frames, ordered);
  *ordered = false;
  return CheckFused(samples, sampleBytes, channel, channels, frames);
}
template <class Ptr>
[[gnu::always_inline]] inline Status CheckFusedCall(const void* samples, std::size_t sampleBytes, Ptr const* channel,
                                                    int channels, int frames) {
  bool ordered;
  return CheckFusedCall(samples, sampleBytes, channel, channels, frames, &ordered);
}

// The two steps through a buffer of this many floats on the stack, a block of frames
// at a time: for channel counts without a fused kernel, and for channel buffers that
// overlap each other. One channel needs no transpose: its conversion is the flat one.
constexpr int kBlockFloats = 512;
// Frames of a block: a multiple of 8 where one fits, so that the transposes' vector
// steps run whole until the call's last block.
int BlockFrames(int channels) {
  if (channels > kBlockFloats) return 1;
  const int frames = kBlockFloats / channels;
  return frames >= 8 ? frames & ~7 : frames;
}

template <class Sample, class Convert>
void DeinterleaveBlocks(const detail::Kernels& k, const Sample* src, int channels, int frames, float* const* channel, Convert convert) {
  alignas(64) float block[kBlockFloats];
  const int step = BlockFrames(channels);
  // Channel buffers apart for the whole call are apart for every block: the
  // transpose then needs no check of its own.
  const bool apart = channels > 1 && channels <= 64 && !ChannelsOverlap(channel, channels, frames);
  float* at[64];
  for (int f = 0; f < frames; f += step) {
    const int n = frames - f < step ? frames - f : step;
    convert(src, f * channels, block, n * channels);
    // Up to 64 channels through the transpose, more one float at a time.
    if (channels <= 64) {
      for (int c = 0; c < channels; ++c) at[c] = channel[c] + f;
      if (apart) {
        k.deinterleave(block, channels, n, at);
      } else {
        DeinterleaveWith(k, block, channels, n, at);
      }
    } else {
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) channel[c][f + i] = block[i * channels + c];
    }
  }
}

template <class Sample, class Convert>
void InterleaveBlocks(const detail::Kernels& k, const float* const* channel, int channels, int frames, Sample* dst, Convert convert) {
  alignas(64) float block[kBlockFloats];
  const int step = BlockFrames(channels);
  const float* at[64];
  for (int f = 0; f < frames; f += step) {
    const int n = frames - f < step ? frames - f : step;
    if (channels <= 64) {
      for (int c = 0; c < channels; ++c) at[c] = channel[c] + f;
      // The block is the function's own: it overlaps no channel buffer.
      if (channels > 1) {
        k.interleave(at, channels, n, block);
      } else {
        std::memcpy(block, at[0], sizeof(float) * static_cast<std::size_t>(n));
      }
    } else {
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) block[i * channels + c] = channel[c][f + i];
    }
    convert(block, dst, f * channels, n * channels);
  }
}

}  // namespace

Status DeinterleaveInt16ToFloatScaled(const std::int16_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits) {
  bool ordered = false;
  if (Status s = CheckFusedCall(src, sizeof(std::int16_t), channel, channels, frames, &ordered);
      s != kOk || frames == 0) {
    return s;
  }
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.deinterleave8_s16 && (ordered || !ChannelsOverlap(channel, channels, frames))) {
    k.deinterleave8_s16(src, frames, channel, factor);
    return kOk;
  }
  if (channels == 1) {
    k.s16_to_f32(src, channel[0], frames, factor);
    return kOk;
  }
  if (channels < 8 && k.deinterleave_s16 && !ChannelsOverlap(channel, channels, frames)) {
    k.deinterleave_s16(src, channels, frames, channel, factor);
    return kOk;
  }
  DeinterleaveBlocks(k, src, channels, frames, channel, [&](const std::int16_t* p, int at, float* out, int len) {
    k.s16_to_f32(p + at, out, len, factor);
  });
  return kOk;
}

Status DeinterleaveInt24ToFloatScaled(const std::uint8_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits) {
  bool ordered = false;
  if (Status s = CheckFusedCall(src, 3, channel, channels, frames, &ordered); s != kOk || frames == 0) return s;
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.deinterleave8_s24 && (ordered || !ChannelsOverlap(channel, channels, frames))) {
    k.deinterleave8_s24(src, frames, channel, factor);
    return kOk;
  }
  if (channels == 1) {
    k.s24_to_f32(src, channel[0], frames);
    for (int i = 0; i < frames; ++i) channel[0][i] *= factor;
    return kOk;
  }
  if (channels < 8 && k.deinterleave_s24 && !ChannelsOverlap(channel, channels, frames)) {
    k.deinterleave_s24(src, channels, frames, channel, factor);
    return kOk;
  }
  // The unscaled conversion, then the power of two, which is exact for every 24-bit
  // value: the same product as the fused kernel's.
  DeinterleaveBlocks(k, src, channels, frames, channel, [&](const std::uint8_t* p, int at, float* out, int len) {
    k.s24_to_f32(p + 3 * static_cast<std::size_t>(at), out, len);
    for (int i = 0; i < len; ++i) out[i] *= factor;
  });
  return kOk;
}

Status DeinterleaveInt32ToFloatScaled(const std::int32_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits) {
  bool ordered = false;
  if (Status s = CheckFusedCall(src, sizeof(std::int32_t), channel, channels, frames, &ordered);
      s != kOk || frames == 0) {
    return s;
  }
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.deinterleave8_s32 && (ordered || !ChannelsOverlap(channel, channels, frames))) {
    k.deinterleave8_s32(src, frames, channel, factor);
    return kOk;
  }
  if (channels == 1) {
    k.s32_to_f32(src, channel[0], frames, factor);
    return kOk;
  }
  if (channels < 8 && k.deinterleave_s32 && !ChannelsOverlap(channel, channels, frames)) {
    k.deinterleave_s32(src, channels, frames, channel, factor);
    return kOk;
  }
  DeinterleaveBlocks(k, src, channels, frames, channel, [&](const std::int32_t* p, int at, float* out, int len) {
    k.s32_to_f32(p + at, out, len, factor);
  });
  return kOk;
}

Status InterleaveFloatToInt16Scaled(const float* const* channel, int channels, int frames, std::int16_t* dst, int scale,
                                    int widestBits) {
  if (Status s = CheckFusedCall(dst, sizeof(std::int16_t), channel, channels, frames); s != kOk || frames == 0) {
    return s;
  }
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.interleave8_s16) {
    k.interleave8_s16(channel, frames, dst, factor);
    return kOk;
  }
  if (channels == 1) {
    k.f32_to_s16(channel[0], dst, frames, factor);
    return kOk;
  }
  if (channels < 8 && k.interleave_s16) {
    k.interleave_s16(channel, channels, frames, dst, factor);
    return kOk;
  }
  InterleaveBlocks(k, channel, channels, frames, dst, [&](const float* in, std::int16_t* out, int at, int len) {
    k.f32_to_s16(in, out + at, len, factor);
  });
  return kOk;
}

Status InterleaveFloatToInt24Scaled(const float* const* channel, int channels, int frames, std::uint8_t* dst, int scale,
                                    int widestBits) {
  if (Status s = CheckFusedCall(dst, 3, channel, channels, frames); s != kOk || frames == 0) return s;
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.interleave8_s24) {
    k.interleave8_s24(channel, frames, dst, factor);
    return kOk;
  }
  if (channels == 1) {
    k.f32_to_s24(channel[0], dst, frames, factor);
    return kOk;
  }
  if (channels < 8 && k.interleave_s24) {
    k.interleave_s24(channel, channels, frames, dst, factor);
    return kOk;
  }
  InterleaveBlocks(k, channel, channels, frames, dst, [&](const float* in, std::uint8_t* out, int at, int len) {
    k.f32_to_s24(in, out + 3 * static_cast<std::size_t>(at), len, factor);
  });
  return kOk;
}

Status InterleaveFloatToInt32Scaled(const float* const* channel, int channels, int frames, std::int32_t* dst, int scale,
                                    int widestBits) {
  if (Status s = CheckFusedCall(dst, sizeof(std::int32_t), channel, channels, frames); s != kOk || frames == 0) {
    return s;
  }
  if (!ScaleOk(scale)) return kBadArgument;
  const float factor = PowerOfTwo(scale);
  const detail::Kernels& k = detail::KernelsUpTo(widestBits);
  if (channels == 8 && k.interleave8_s32) {
    k.interleave8_s32(channel, frames, dst, factor);
    return kOk;
  }
  if (channels == 1) {
    k.f32_to_s32(channel[0], dst, frames, factor);
    return kOk;
  }
  if (channels < 8 && k.interleave_s32) {
    k.interleave_s32(channel, channels, frames, dst, factor);
    return kOk;
  }
  InterleaveBlocks(k, channel, channels, frames, dst, [&](const float* in, std::int32_t* out, int at, int len) {
    k.f32_to_s32(in, out + at, len, factor);
  });
  return kOk;
}

}  // namespace platform::dsp
