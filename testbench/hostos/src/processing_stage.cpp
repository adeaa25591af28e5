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
      if (gain == 0 || kBandHz[b] >= rate / 2.0) continue;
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

void ProcessingStage::Process(void* samples, std::uint32_t frames, std::uint32_t rate, std::uint32_t channels,
                              std::uint32_t bits) {
  bool changed;
  {
    std::lock_guard lk(mu_);
    changed = changed_;
  }
  if (changed || rate != rate_ || channels != channels_) Rebuild(rate, channels);
  if (!active_ || bits != 16 || filters_.empty() || channels == 0) return;
  auto* s = static_cast<std::int16_t*>(samples);
  scratch_.resize(frames);
  const std::size_t perChannel = filters_.size() / channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) scratch_[i] = s[std::size_t(i) * channels + c];
    for (std::size_t k = 0; k < perChannel; ++k) {
      dsp::IirProcess(scratch_.data(), scratch_.data(), int(frames), filters_[c * perChannel + k]);
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float v = std::clamp(std::nearbyint(scratch_[i]), -32768.0f, 32767.0f);
      s[std::size_t(i) * channels + c] = std::int16_t(v);
    }
  }
}

}  // namespace hostos
