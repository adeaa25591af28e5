/*
 * Runs a graphic equalizer in place over interleaved audio, one chain of peaking filters for each
 * channel. SetEqualizer only stores the settings and raises changed_ under mu_; the next Process
 * call sees the flag, or a new rate or channel count, and has Rebuild make the filters anew. The
 * filters and the scratch buffer are used without the lock, so Process calls must not overlap.
 */
#include "hostos/processing_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dsp.h"

namespace hostos {

namespace dsp = platform::dsp;

ProcessingStage::~ProcessingStage() { Release(); }

void ProcessingStage::SetEqualizer(bool on, const std::array<int, kBands>& bandsDb) {
  std::lock_guard lk(mu_);
  on_ = on;
  bands_ = bandsDb;
  changed_ = true;
}

void ProcessingStage::Release() {
  for (auto* f : filters_) dsp::IirDestroy(f);
  filters_.clear();
}

// Peaking filter of the usual biquad form: unity away from f0, gain G at f0.
void ProcessingStage::Rebuild(std::uint32_t rate, std::uint32_t channels) {
  Release();
  std::array<int, kBands> bands;
  {
    // Settings are copied and the flag cleared under one lock, so a change that arrives later
    // raises the flag again and is picked up by the next block.
    std::lock_guard lk(mu_);
    active_ = on_;
    bands = bands_;
    changed_ = false;
  }
  rate_ = rate;
  channels_ = channels;
  if (!active_) return;
  constexpr double kQ = 1.41;
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (int b = 0; b < kBands; ++b) {
      const double gain = std::clamp(bands[b], -20, 20);
      // A flat band needs no filter, and one at or above half the sample rate cannot be
      // represented: at 16 kHz, bands from 8 kHz up are left out. Neither test depends on the
      // channel.
      if (gain == 0 || kBandHz[b] >= rate / 2.0) continue;
      // The gain at the centre is a squared, hence 40 and not 20: 20 dB gives a = 3.16 and a peak
      // of 10.
      const double a = std::pow(10.0, gain / 40.0);
      const double w0 = 2 * M_PI * kBandHz[b] / rate;
      const double alpha = std::sin(w0) / (2 * kQ);
      const float taps[6] = {float(1 + alpha * a), float(-2 * std::cos(w0)), float(1 - alpha * a),
                             float(1 + alpha / a), float(-2 * std::cos(w0)), float(1 - alpha / a)};
      dsp::IirState* state = nullptr;
      if (dsp::IirCreate(&state, taps, 2, nullptr) == dsp::kOk) filters_.push_back(state);
    }
  }
}

namespace {

// One channel of interleaved samples to floats at 16-bit scale and back, for each
// sample format the stage takes.
struct SampleFormat {
  std::uint32_t bytes;
  bool isFloat;
};

float ReadSample(const std::uint8_t* p, SampleFormat f) {
  if (f.isFloat) {
    float v;
    std::memcpy(&v, p, 4);
    return v * 32768.0f;
  }
  if (f.bytes == 2) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return float(v);
  }
  if (f.bytes == 3) {
    // The three bytes go to the top of the word so that the sign bit lands in place. Bytes 00 00
    // 40 give 0x40000000, which divided by 65536 is 16384, half of full scale as in 16 bits.
    const std::int32_t v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
    return float(v) / 65536.0f;
  }
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return float(double(v) / 65536.0);
}

void WriteSample(std::uint8_t* p, float v, SampleFormat f) {
  if (f.isFloat) {
    const float out = v / 32768.0f;
    std::memcpy(p, &out, 4);
    return;
  }
  if (f.bytes == 2) {
    // Boosted bands can exceed the range, so the value is limited before the cast: 40000 becomes
    // 32767 instead of overflowing.
    const auto out = std::int16_t(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f));
    std::memcpy(p, &out, 2);
    return;
  }
  if (f.bytes == 3) {
    const double scaled = std::clamp(std::nearbyint(double(v) * 256.0), -8388608.0, 8388607.0);
    const auto out = std::uint32_t(std::int32_t(scaled));
    p[0] = std::uint8_t(out);
    p[1] = std::uint8_t(out >> 8);
    p[2] = std::uint8_t(out >> 16);
    return;
  }
  // Done in double because a float cannot hold 2147483647 exactly and would round the upper limit
  // out of range.
  const double scaled = std::clamp(std::nearbyint(double(v) * 65536.0), -2147483648.0, 2147483647.0);
  const auto out = std::int32_t(scaled);
  std::memcpy(p, &out, 4);
}

}  // namespace

void ProcessingStage::Process(void* samples, std::uint32_t frames, std::uint32_t rate, std::uint32_t channels,
                              std::uint32_t bits, bool floatSamples) {
  bool changed;
  {
    std::lock_guard lk(mu_);
    changed = changed_;
  }
  // The lock is released by now, as Rebuild takes it itself.
  if (changed || rate != rate_ || channels != channels_) Rebuild(rate, channels);
  const bool pcm = !floatSamples && (bits == 16 || bits == 24 || bits == 32);
  // Formats not handled, and an equalizer that is off or flat, leave the samples untouched.
  if (!active_ || !(pcm || (floatSamples && bits == 32)) || filters_.empty() || channels == 0) return;
  const SampleFormat format{bits / 8, floatSamples};
  const std::size_t frameBytes = std::size_t(channels) * format.bytes;
  auto* s = static_cast<std::uint8_t*>(samples);
  scratch_.resize(frames);
  const std::size_t perChannel = filters_.size() / channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint8_t* first = s + std::size_t(c) * format.bytes;
    // Picks one channel out of the frames: in 16-bit stereo, channel 1 is read at bytes 2, 6, 10
    // and so on.
    for (std::uint32_t i = 0; i < frames; ++i) scratch_[i] = ReadSample(first + i * frameBytes, format);
    for (std::size_t k = 0; k < perChannel; ++k) {
      dsp::IirProcess(scratch_.data(), scratch_.data(), int(frames), filters_[c * perChannel + k]);
    }
    for (std::uint32_t i = 0; i < frames; ++i) WriteSample(first + i * frameBytes, scratch_[i], format);
  }
}

}  // namespace hostos
