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

Status Interleave(const float* const* channel, int channels, int frames, float* dst) {
  if (Status s = CheckPlanar(channel, channels, frames, dst); s != kOk || frames == 0) return s;
  if (channels == 1) return Copy(channel[0], dst, frames);
  K().interleave(channel, channels, frames, dst);
  return kOk;
}

Status Deinterleave(const float* src, int channels, int frames, float* const* channel) {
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
  K().deinterleave(src, channels, frames, channel);
  return kOk;
}

}  // namespace platform::dsp
