// The effect processing of the bench's audio engine on a render stream: what Windows
// runs in the engine (the endpoint's global effects) rather than in the driver.
//
// The equaliser: ten peaking filters of the platform's signal-processing kit, one per
// band at 30, 60, 120, 250, 500, 1000, 2000, 4000, 8000 and 16000 Hz, each one octave
// wide (Q = 1.41), gain = the band's value in dB (clamped to -20..+20), applied to
// every channel of a 16-, 24- or 32-bit PCM or 32-bit float stream while the
// equaliser is on (the filters run at 16-bit scale: a float stream's full scale is
// 32768, a wider PCM sample's fraction below 16 bits is kept through them). A band
// above the stream's Nyquist frequency is left out. Other sample formats pass
// unchanged.
//
// Threads: the configuration is set from the library's callers and read by the
// stream's source on the engine's thread; a lock guards it, and the filters are
// rebuilt on the engine's thread when the configuration changed.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::dsp {
struct IirState;
}

namespace hostos {

class ProcessingStage {
 public:
  static constexpr int kBands = 10;
  static constexpr std::array<double, kBands> kBandHz = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

  ProcessingStage() = default;
  ~ProcessingStage();
  ProcessingStage(const ProcessingStage&) = delete;
  ProcessingStage& operator=(const ProcessingStage&) = delete;

  void SetEqualizer(bool on, const std::array<int, kBands>& bandsDb);
  // Processes `frames` interleaved frames in place (`floatSamples`: IEEE floats).
  void Process(void* samples, std::uint32_t frames, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
               bool floatSamples = false);

 private:
  void Rebuild(std::uint32_t rate, std::uint32_t channels);
  void Release();

  std::mutex mu_;
  bool on_ = false;
  std::array<int, kBands> bands_{};
  bool changed_ = true;
  // Built on the engine's thread.
  std::uint32_t rate_ = 0, channels_ = 0;
  bool active_ = false;
  std::vector<platform::dsp::IirState*> filters_;  // channel-major, the bands in order
  std::vector<float> scratch_;
};

}  // namespace hostos
