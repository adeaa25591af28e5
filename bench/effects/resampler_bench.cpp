// The headphone engine's rate conversion against libsoxr, in the same run. At 96,000 Hz
// the engine's core converts by 2: its eight inputs down to the internal rate before
// the convolver and its two outputs back up after it, each through a zero-phase
// third-order low-pass (forward, then backward over the block and 64 samples of
// history). BM_EngineConversion runs DownConvert and UpConvert exactly so, block by
// block, for one second of audio; BM_SoxrCubic and BM_SoxrSinc do the same with two
// libsoxr stream resamplers each (8 channels 96,000 -> 48,000 Hz, 2 channels back), one
// thread, split float channels, in blocks of the same length.
//
// Quality. Before the benchmarks the program measures every converter with tones, the
// same way, and prints what it found: the gain of a tone in the pass band (at 0.34 and
// 0.5 of the output's Nyquist frequency) and the stop-band rejection (the strongest
// alias of a tone from 1.02 to 1.9 of the output's Nyquist frequency, against the tone).
// The engine's low-pass is within 0.1 dB up to 0.34, 1.1 dB down at 0.5, and rejects
// aliases by 30 dB at the least (just above the Nyquist frequency; more further up).
// libsoxr has no setting of that quality: its sinc filters take 15 to 33 bits of
// precision (90 dB and more) and a transition band of at most half the Nyquist
// frequency, and below them is only its cubic interpolation, which rejects no alias
// near the Nyquist frequency at all. So the engine is held against both neighbours:
// the cubic setting (SOXR_QQ, poorer than ours) and the cheapest sinc (SOXR_LQ at 15
// bits, linear phase, the pass band to 0.5 with the small roll-off, the stop band from
// the Nyquist frequency: the widest transition and fewest bits libsoxr takes, better
// than ours). Faster than both is ahead of it at equal quality.
//
// Goals: the engine's conversion <= 1.0x each libsoxr setting: a user's own choice of resampler.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SurroundHeadphoneEngine.h"
#include "bench/kernels.h"

#if VAREN_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

constexpr int kDeviceRate = 96000;
constexpr int kInputs = 8, kOutputs = 2;
constexpr int kInternalBlock = CSurroundHeadphoneCore::kInternalBlock;
constexpr int kDeviceBlock = 2 * kInternalBlock;
constexpr int kBlocksPerSecond = (kDeviceRate + kDeviceBlock - 1) / kDeviceBlock;  // 94 blocks, 1.003 s
constexpr double kPi = 3.14159265358979323846;

struct Planar {
  Planar(int channels, int frames) : data(channels, std::vector<float>(static_cast<size_t>(frames))) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  void Noise() {
    unsigned x = 12345;
    for (auto& c : data)
      for (float& v : c) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 24);
      }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

// The engine's core at 96,000 Hz, its rate conversion alone.
class EngineConverter {
 public:
  EngineConverter() : ready_(core_.SetFormat(kDeviceRate, kInputs, kOutputs, 0) && core_.Ratio() == 2) {}
  bool Ready() const { return ready_ && core_.DeviceBlock() == kDeviceBlock; }
  void Down(float* const* src, float* const* dst, int lanes) { core_.DownConvert(src, dst, lanes, kDeviceBlock); }
  void Up(float* const* src, float* const* dst, int lanes) { core_.UpConvert(src, dst, lanes, kInternalBlock); }

 private:
  CSurroundHeadphoneCore core_;
  bool ready_;
};

#if VAREN_HAVE_SOXR
// libsoxr's two settings nearest the engine's filter (see above), one direction.
enum class Setting { kCubic, kLeastSinc };

class SoxrConverter {
 public:
  SoxrConverter(double from, double to, unsigned channels, Setting setting) {
    soxr_quality_spec_t quality = soxr_quality_spec(setting == Setting::kCubic ? SOXR_QQ : SOXR_LQ, SOXR_LINEAR_PHASE);
    if (setting == Setting::kLeastSinc) {
      quality.precision = 15;
      quality.passband_end = 0.5;
      quality.stopband_begin = 1.0;
      quality.flags = SOXR_ROLLOFF_SMALL;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(from, to, channels, &error, &io, &quality, &runtime);
    if (error != nullptr) {
      std::fprintf(stderr, "libsoxr: %s\n", error);
      soxr_delete(soxr_);
      soxr_ = nullptr;
    }
  }
  ~SoxrConverter() { soxr_delete(soxr_); }
  SoxrConverter(const SoxrConverter&) = delete;
  SoxrConverter& operator=(const SoxrConverter&) = delete;
  bool Ready() const { return soxr_ != nullptr; }
  // `n` frames in; what the resampler gives out, at most `room`.
  size_t Run(const float* const* src, size_t n, float* const* dst, size_t room) {
    size_t used = 0, given = 0;
    soxr_process(soxr_, src, n, &used, const_cast<float**>(dst), room, &given);
    return given;
  }
  double Delay() const { return soxr_delay(soxr_); }

 private:
  soxr_t soxr_ = nullptr;
};
#endif

// ---- Quality ------------------------------------------------------------------------------

// The amplitude of the component at `cycles` per sample in `y`, through a Hann window.
double Amplitude(const std::vector<float>& y, size_t from, double cycles) {
  const size_t n = y.size() - from;
  double re = 0, im = 0, weights = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
    const double phase = 2 * kPi * cycles * static_cast<double>(from + i);
    re += w * y[from + i] * std::cos(phase);
    im -= w * y[from + i] * std::sin(phase);
    weights += w;
  }
  return 2 * std::sqrt(re * re + im * im) / weights;
}

double Decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// A tone at `fraction` of the output's Nyquist frequency through a 2:1 converter
// (`down` gives the output for the whole input, one channel); the level of the output
// at the tone (pass band) or at its alias (stop band), in dB against the tone.
template <class Down>
double ToneLevel(Down&& down, double fraction) {
  constexpr int kBlocks = 64;
  std::vector<float> in(static_cast<size_t>(kBlocks) * kDeviceBlock);
  const double cycles = fraction * 0.25;  // per input sample: the output's Nyquist is a quarter of the input rate
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(2 * kPi * cycles * static_cast<double>(i)));
  const std::vector<float> out = down(in);
  // Per output sample the tone is at 2 * cycles; above the Nyquist frequency it shows at 1 - that.
  const double at = 2 * cycles <= 0.5 ? 2 * cycles : 1 - 2 * cycles;
  return Decibels(Amplitude(out, out.size() / 4, at) / 0.5);
}

std::vector<float> EngineDown(const std::vector<float>& in) {
  EngineConverter engine;
  std::vector<float> out;
  if (!engine.Ready()) return std::vector<float>(in.size() / 2);
  std::vector<float> block(kDeviceBlock), half(kInternalBlock);
  for (size_t at = 0; at + kDeviceBlock <= in.size(); at += kDeviceBlock) {
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + kDeviceBlock),
              block.begin());
    float* src[1] = {block.data()};
    float* dst[1] = {half.data()};
    engine.Down(src, dst, 1);
    out.insert(out.end(), half.begin(), half.end());
  }
  return out;
}

#if VAREN_HAVE_SOXR
std::vector<float> SoxrDown(const std::vector<float>& in, Setting setting) {
  SoxrConverter soxr(kDeviceRate, kDeviceRate / 2, 1, setting);
  std::vector<float> out;
  if (!soxr.Ready()) return std::vector<float>(in.size() / 2);
  std::vector<float> half(kDeviceBlock);
  for (size_t at = 0; at + kDeviceBlock <= in.size(); at += kDeviceBlock) {
    const float* src[1] = {in.data() + at};
    float* dst[1] = {half.data()};
    const size_t given = soxr.Run(src, kDeviceBlock, dst, half.size());
    out.insert(out.end(), half.begin(), half.begin() + static_cast<std::ptrdiff_t>(given));
  }
  return out;
}
#endif

template <class Down>
void PrintQuality(const char* name, Down&& down) {
  const double flat = ToneLevel(down, 0.34), half = ToneLevel(down, 0.5);
  double rejection = 1e9;
  for (double f : {1.02, 1.05, 1.1, 1.2, 1.3, 1.45, 1.6, 1.75, 1.9})
    rejection = std::min(rejection, -ToneLevel(down, f));
  std::printf("%-20s pass band %+6.2f dB at 0.34, %+6.2f dB at 0.5 of Nyquist; stop-band rejection %5.1f dB\n", name,
              flat, half, rejection);
}

bool PrintQualities() {
  std::printf("Quality of the 2:1 conversions, measured with tones:\n");
  PrintQuality("engine", EngineDown);
#if VAREN_HAVE_SOXR
  PrintQuality("libsoxr cubic", [](const std::vector<float>& in) { return SoxrDown(in, Setting::kCubic); });
  PrintQuality("libsoxr 15-bit sinc", [](const std::vector<float>& in) { return SoxrDown(in, Setting::kLeastSinc); });
#else
  std::printf("libsoxr  not found when the program was built: its reference is skipped\n");
#endif
  std::fflush(stdout);
  return true;
}

// ---- Speed --------------------------------------------------------------------------------

void BM_EngineConversion(benchmark::State& state) {
  EngineConverter engine;
  if (!engine.Ready()) {
    state.SkipWithError("the engine's core did not take 96,000 Hz with a ratio of 2");
    return;
  }
  Planar device(kInputs, kDeviceBlock), internal(kInputs, kInternalBlock), back(kOutputs, kDeviceBlock);
  device.Noise();
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      engine.Down(device.pointers.data(), internal.pointers.data(), kInputs);
      engine.Up(internal.pointers.data(), back.pointers.data(), kOutputs);
    }
    benchmark::DoNotOptimize(back.pointers[0][0]);
  }
}
BENCHMARK(BM_EngineConversion)->Unit(benchmark::kMillisecond);

#if VAREN_HAVE_SOXR
void BM_Soxr(benchmark::State& state, Setting setting) {
  SoxrConverter down(kDeviceRate, kDeviceRate / 2, kInputs, setting),
      up(kDeviceRate / 2, kDeviceRate, kOutputs, setting);
  if (!down.Ready() || !up.Ready()) {
    state.SkipWithError("libsoxr did not take the setting");
    return;
  }
  Planar device(kInputs, kDeviceBlock), internal(kInputs, kDeviceBlock), back(kOutputs, 2 * kDeviceBlock);
  device.Noise();
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      const size_t given = down.Run(device.pointers.data(), kDeviceBlock, internal.pointers.data(), kDeviceBlock);
      up.Run(internal.pointers.data(), given, back.pointers.data(), 2 * kDeviceBlock);
    }
    benchmark::DoNotOptimize(back.pointers[0][0]);
  }
}
void BM_SoxrCubic(benchmark::State& state) { BM_Soxr(state, Setting::kCubic); }
BENCHMARK(BM_SoxrCubic)->Unit(benchmark::kMillisecond);
void BM_SoxrSinc(benchmark::State& state) { BM_Soxr(state, Setting::kLeastSinc); }
BENCHMARK(BM_SoxrSinc)->Unit(benchmark::kMillisecond);
#endif

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nOne second of 96,000 Hz audio, 8 channels down by 2 and 2 back up, against the two libsoxr settings around "
        "its quality\n");
#if VAREN_HAVE_SOXR
    PrintRatio("against cubic", "BM_EngineConversion", "BM_SoxrCubic", 1.0);
    PrintRatio("against 15-bit sinc", "BM_EngineConversion", "BM_SoxrSinc", 1.0);
#else
    std::printf("conversion: no libsoxr reference in this build (libsoxr-dev was not installed)\n");
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, &argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintQualities();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
