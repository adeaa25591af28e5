// Speed of the signal-processing primitives, each beside a reference measured in the
// same run. At the end a table of ratios (ours / reference, lower is better) is
// printed with its goal, from the median of five repetitions:
//   real FFT 1024 forward and inverse against FFTW (FFTW_MEASURE plans): <= 1.5
//   conversions both ways against memcpy of the float buffer they read or write: <= 2
//   a 256-tap FIR over 512 samples and an order-3 IIR, per sample, against a plain
//   scalar loop of the same filter (for information).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dsp.h"
#include "platform/dsp_test.h"

namespace dsp = platform::dsp;

namespace {

constexpr int kFftN = 1024;
constexpr int kConvertLen = 4096;  // 512 frames of 8 channels: one packet chunk
constexpr int kFirTaps = 256;
constexpr int kFirBlock = 512;

std::vector<float> Noise(int n, float amplitude = 1.0f) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// ---- FFT --------------------------------------------------------------------------

void FftOursForward(benchmark::State& state) {
  dsp::FftSpec* spec = nullptr;
  dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0);
  float* data = dsp::MallocFloat(kFftN);
  std::vector<float> x = Noise(kFftN);
  std::memcpy(data, x.data(), sizeof(float) * kFftN);
  for (auto _ : state) {
    dsp::RealFftForwardInPlace(data, spec);
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  dsp::Free(data);
  dsp::RealFftDestroy(spec);
}

void FftOursInverse(benchmark::State& state) {
  dsp::FftSpec* spec = nullptr;
  dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0);
  float* data = dsp::MallocFloat(kFftN);
  std::vector<float> x = Noise(kFftN);
  std::memcpy(data, x.data(), sizeof(float) * kFftN);
  for (auto _ : state) {
    dsp::RealFftInverseInPlace(data, spec);
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  dsp::Free(data);
  dsp::RealFftDestroy(spec);
}

void FftFftwForward(benchmark::State& state) {
  float* in = fftwf_alloc_real(kFftN);
  fftwf_complex* out = fftwf_alloc_complex(kFftN / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kFftN, in, out, FFTW_MEASURE);
  std::vector<float> x = Noise(kFftN);
  std::memcpy(in, x.data(), sizeof(float) * kFftN);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

void FftFftwInverse(benchmark::State& state) {
  fftwf_complex* in = fftwf_alloc_complex(kFftN / 2 + 1);
  float* out = fftwf_alloc_real(kFftN);
  // FFTW's complex-to-real transforms may overwrite their input; that is their
  // fastest form and the one a caller would use.
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(kFftN, in, out, FFTW_MEASURE);
  std::vector<float> x = Noise(2 * (kFftN / 2 + 1));
  std::memcpy(in, x.data(), sizeof(float) * x.size());
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

// ---- conversions -------------------------------------------------------------------

struct ConvertBuffers {
  std::vector<float> f = Noise(kConvertLen, 0.9f);
  std::vector<float> f_out = std::vector<float>(kConvertLen);
  std::vector<std::int16_t> s16 = std::vector<std::int16_t>(kConvertLen, 1234);
  std::vector<std::int32_t> s32 = std::vector<std::int32_t>(kConvertLen, 123456789);
  std::vector<std::uint8_t> s24 = std::vector<std::uint8_t>(3 * kConvertLen, 0x5a);
};

template <class Fn>
void RunConvert(benchmark::State& state, Fn fn) {
  ConvertBuffers b;
  for (auto _ : state) {
    fn(b);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kConvertLen * 4);
}

void MemcpyFloatBuffer(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) {
    std::memcpy(b.f_out.data(), b.f.data(), sizeof(float) * kConvertLen);
    benchmark::DoNotOptimize(b.f_out.data());
  });
}
void Int16ToFloat(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertInt16ToFloatScaled(b.s16.data(), b.f_out.data(), kConvertLen, 15); });
}
void FloatToInt16(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertFloatToInt16Scaled(b.f.data(), b.s16.data(), kConvertLen, 0, -15); });
}
void Int24ToFloat(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertInt24ToFloat(b.s24.data(), b.f_out.data(), kConvertLen); });
}
void FloatToInt24(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertFloatToInt24Scaled(b.f.data(), b.s24.data(), kConvertLen, -23); });
}
void Int32ToFloat(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertInt32ToFloatScaled(b.s32.data(), b.f_out.data(), kConvertLen, 31); });
}
void FloatToInt32(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertFloatToInt32Scaled(b.f.data(), b.s32.data(), kConvertLen, 0, -31); });
}

// ---- filters -----------------------------------------------------------------------

void FirOurs(benchmark::State& state) {
  std::vector<float> taps = Noise(kFirTaps, 0.1f), x = Noise(kFirBlock), y(kFirBlock);
  dsp::FirState* fir = nullptr;
  dsp::FirCreate(&fir, taps.data(), kFirTaps, nullptr);
  for (auto _ : state) {
    dsp::FirProcess(x.data(), y.data(), kFirBlock, fir);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  dsp::FirDestroy(fir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFirBlock);
}

void FirPlainLoop(benchmark::State& state) {
  std::vector<float> taps = Noise(kFirTaps, 0.1f), x = Noise(kFirBlock), y(kFirBlock);
  std::vector<float> line(kFirTaps - 1 + kFirBlock, 0.0f);
  for (auto _ : state) {
    std::memmove(line.data(), line.data() + kFirBlock, sizeof(float) * (kFirTaps - 1));
    std::memcpy(line.data() + kFirTaps - 1, x.data(), sizeof(float) * kFirBlock);
    for (int n = 0; n < kFirBlock; ++n) {
      float acc = 0;
      const float* p = line.data() + kFirTaps - 1 + n;
      for (int k = 0; k < kFirTaps; ++k) acc += taps[k] * p[-k];
      y[n] = acc;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFirBlock);
}

const float kButterworth[8] = {1 / 6.0f, 0.5f, 0.5f, 1 / 6.0f, 1.0f, 0.0f, 1 / 3.0f, 0.0f};

void IirOurs(benchmark::State& state) {
  std::vector<float> x = Noise(kFirBlock), y(kFirBlock);
  dsp::IirState* iir = nullptr;
  dsp::IirCreate(&iir, kButterworth, 3, nullptr);
  for (auto _ : state) {
    dsp::IirProcess(x.data(), y.data(), kFirBlock, iir);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  dsp::IirDestroy(iir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFirBlock);
}

void IirPlainLoop(benchmark::State& state) {
  std::vector<float> x = Noise(kFirBlock), y(kFirBlock);
  float xh[3] = {}, yh[3] = {};
  const float* b = kButterworth;
  const float* a = kButterworth + 4;
  for (auto _ : state) {
    for (int n = 0; n < kFirBlock; ++n) {
      float out = b[0] * x[n] + b[1] * xh[0] + b[2] * xh[1] + b[3] * xh[2] - a[1] * yh[0] - a[2] * yh[1] -
                  a[3] * yh[2];
      xh[2] = xh[1], xh[1] = xh[0], xh[0] = x[n];
      yh[2] = yh[1], yh[1] = yh[0], yh[0] = out;
      y[n] = out;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFirBlock);
}

BENCHMARK(FftOursForward);
BENCHMARK(FftFftwForward);
BENCHMARK(FftOursInverse);
BENCHMARK(FftFftwInverse);
BENCHMARK(MemcpyFloatBuffer);
BENCHMARK(Int16ToFloat);
BENCHMARK(FloatToInt16);
BENCHMARK(Int24ToFloat);
BENCHMARK(FloatToInt24);
BENCHMARK(Int32ToFloat);
BENCHMARK(FloatToInt32);
BENCHMARK(FirOurs);
BENCHMARK(FirPlainLoop);
BENCHMARK(IirOurs);
BENCHMARK(IirPlainLoop);

// Keeps every run's CPU time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The median of the repetitions where there are several (the machine may be busy),
  // else the single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = r.GetAdjustedCPUTime();
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times_[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    struct Pair {
      const char* what;
      const char* ours;
      const char* reference;
      double goal;  // 0: no goal, for information
      double per;   // divide times by this for a per-sample figure
    };
    const Pair pairs[] = {
        {"real FFT 1024 forward / FFTW", "FftOursForward", "FftFftwForward", 1.5, 1},
        {"real FFT 1024 inverse / FFTW", "FftOursInverse", "FftFftwInverse", 1.5, 1},
        {"int16 -> float / memcpy", "Int16ToFloat", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"float -> int16 / memcpy", "FloatToInt16", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"int24 -> float / memcpy", "Int24ToFloat", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"float -> int24 / memcpy", "FloatToInt24", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"int32 -> float / memcpy", "Int32ToFloat", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"float -> int32 / memcpy", "FloatToInt32", "MemcpyFloatBuffer", 2.0, kConvertLen},
        {"FIR 256 taps x 512 / plain loop", "FirOurs", "FirPlainLoop", 0, kFirBlock},
        {"IIR order 3 x 512 / plain loop", "IirOurs", "IirPlainLoop", 0, kFirBlock},
    };
    std::printf("\nRatios (ours / reference, same run; kernels: %s)\n", dsp::KernelName());
    std::printf("%-34s %8s %14s  %s\n", "", "ratio", "ours/item", "goal");
    std::map<std::string, double> times = times_;
    for (const auto& [name, t] : medians_) times[name] = t;
    for (const Pair& p : pairs) {
      auto o = times.find(p.ours), r = times.find(p.reference);
      if (o == times.end() || r == times.end() || r->second <= 0) continue;
      const double ratio = o->second / r->second;
      char goal[64] = "(information)";
      if (p.goal > 0) std::snprintf(goal, sizeof goal, "<= %.1f  %s", p.goal, ratio <= p.goal ? "met" : "NOT MET");
      std::printf("%-34s %8.2f %11.3f %s  %s\n", p.what, ratio, o->second / p.per, GetTimeUnitString(benchmark::kNanosecond), goal);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Five repetitions by default, reported as aggregates, so one busy moment does not
  // decide a ratio; arguments given on the command line come after and win.
  // --kernels=NAME measures one kernel set ("portable", "avx2", "avx512") instead of
  // the one chosen for this processor.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--kernels=", 0) == 0) {
      if (!dsp::test::UseKernels(a.substr(10))) {
        std::fprintf(stderr, "kernel set %s is not available here\n", argv[i] + 10);
        return 1;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
