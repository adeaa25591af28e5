// Speed of the signal-processing primitives, each beside a reference measured in the
// same run. At the end a table of ratios (ours / reference, lower is better) is
// printed with its goal, from the median of five repetitions:
//   real FFT 1024 forward and inverse against FFTW (FFTW_PATIENT plans): <= 1.0, ahead
//   of the library a user would pick. Every
//   iteration transforms a fresh copy of the same input (a transform repeated in
//   place runs its data off to infinity or zero); the copy alone is measured too and
//   taken off both sides.
//   the six sample conversions, 4096 samples, against their bounds at the set's width
//   (bench/conversion_bounds.h: the fewest instructions that convert one buffer into
//   the other, written apart from the library, without its scale, clamp and NaN
//   rule), each with its own goal as that header reasons it; and, for information,
//   both against memcpy of the float buffer. A plain copy runs here with full-line
//   string moves at up to 64 bytes a cycle, which no loop of 32-byte stores reaches
//   (and a 512-bit loop only at a lower clock), so on this Intel machine a bound
//   kernel alone is 1.0-2.4x memcpy and the old goals (integer -> float <= 2, float ->
//   integer <= 3 against memcpy) asked some conversions to beat their own bound. The
//   portable set, which has no bound, keeps those memcpy goals.
//   Fused multiply-add: the conversions use it only for the 24-bit output's rounding
//   offset, where the power-of-two scale is exact and one rounding of x * s + half
//   equals the two; elsewhere it is ruled out, because every kernel set must give the
//   portable set's bits (the tests compare them) and a fused product rounds once
//   where a multiply and an add round twice. The bounds multiply nothing, so no fused
//   operation would lower them.
//   interleave and deinterleave of 512 frames of 2, 6 and 8 channels against memcpy
//   of the same floats (for information)
//   the conversions fused with the transposes, 512 frames of 16-, 24- and 32-bit
//   samples: per sample, 2 and 6 channels (stereo and 5.1) <= 1.0 of 8 channels, and 8
//   channels <= 1.0 of the two steps they fuse (the flat conversion, then the
//   transpose), all in the same run
//   a 256-tap FIR over 512 samples and an order-3 IIR, per sample, against a plain
//   scalar loop of the same filter (for information).
// Every buffer starts on a 64-byte line, as the driver's kit buffers do.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/conversion_bounds.h"
#include "platform/dsp.h"
#include "platform/dsp_test.h"
#include "bench/kernels.h"

namespace dsp = platform::dsp;

namespace {

constexpr int kFftN = 1024;
constexpr int kConvertLen = 4096;  // 512 frames of 8 channels: one packet chunk
constexpr int kFirTaps = 256;
constexpr int kFirBlock = 512;
constexpr int kInterleaveFrames = 512;

std::vector<float> Noise(int n, float amplitude = 1.0f) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// ---- FFT --------------------------------------------------------------------------

// 64-byte aligned floats from the library's allocator, released at scope end.
struct Floats {
  explicit Floats(int n) : p(dsp::MallocFloat(n)) {}
  ~Floats() { dsp::Free(p); }
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  float* p;
};

// The input of every FFT run: noise for the forward transforms, the spectrum of that
// noise for the inverse ones (1024 packed floats, or FFTW's 513 complex values).
const std::vector<float>& FftSignal() {
  static const std::vector<float> x = Noise(kFftN);
  return x;
}
const std::vector<float>& FftSpectrum() {
  static const std::vector<float> spectrum = [] {
    std::vector<float> s(FftSignal());
    dsp::FftSpec* spec = nullptr;
    dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0);
    dsp::RealFftForwardInPlace(s.data(), spec);
    dsp::RealFftDestroy(spec);
    return s;
  }();
  return spectrum;
}
// The same spectrum in FFTW's layout: 513 (re, im) pairs.
const std::vector<float>& FftwSpectrum() {
  static const std::vector<float> half = [] {
    const std::vector<float>& p = FftSpectrum();
    std::vector<float> h(2 * (kFftN / 2 + 1), 0.0f);
    h[0] = p[0];
    for (int k = 1; k < kFftN / 2; ++k) h[2 * k] = p[2 * k - 1], h[2 * k + 1] = p[2 * k];
    h[kFftN] = p[kFftN - 1];
    return h;
  }();
  return half;
}

// FFTW_PATIENT plans take a while to make; each is made once and kept.
struct FftwPlans {
  float* real;
  fftwf_complex* half;
  fftwf_plan forward;
  fftwf_plan inverse;
};
const FftwPlans& Plans() {
  static const FftwPlans plans = [] {
    FftwPlans p;
    p.real = fftwf_alloc_real(kFftN);
    p.half = fftwf_alloc_complex(kFftN / 2 + 1);
    p.forward = fftwf_plan_dft_r2c_1d(kFftN, p.real, p.half, FFTW_PATIENT);
    // FFTW's complex-to-real transforms may overwrite their input; that is their
    // fastest form and the one a caller would use (the input is fresh every time).
    p.inverse = fftwf_plan_dft_c2r_1d(kFftN, p.half, p.real, FFTW_PATIENT);
    return p;
  }();
  return plans;
}

template <class Transform>
void RunFftOurs(benchmark::State& state, const std::vector<float>& input, Transform transform) {
  dsp::FftSpec* spec = nullptr;
  dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0);
  Floats data(kFftN);
  for (auto _ : state) {
    std::memcpy(data.p, input.data(), sizeof(float) * kFftN);
    transform(data.p, spec);
    benchmark::DoNotOptimize(data.p);
    benchmark::ClobberMemory();
  }
  dsp::RealFftDestroy(spec);
}

void FftOursForward(benchmark::State& state) { RunFftOurs(state, FftSignal(), dsp::RealFftForwardInPlace); }
void FftOursInverse(benchmark::State& state) { RunFftOurs(state, FftSpectrum(), dsp::RealFftInverseInPlace); }

void FftFftwForward(benchmark::State& state) {
  const FftwPlans& p = Plans();
  const std::vector<float>& x = FftSignal();
  for (auto _ : state) {
    std::memcpy(p.real, x.data(), sizeof(float) * kFftN);
    fftwf_execute(p.forward);
    benchmark::DoNotOptimize(p.half);
    benchmark::ClobberMemory();
  }
}

void FftFftwInverse(benchmark::State& state) {
  const FftwPlans& p = Plans();
  const std::vector<float>& x = FftwSpectrum();
  for (auto _ : state) {
    std::memcpy(p.half, x.data(), sizeof(float) * x.size());
    fftwf_execute(p.inverse);
    benchmark::DoNotOptimize(p.real);
    benchmark::ClobberMemory();
  }
}

// The fresh-input copies alone, taken off the transforms' times above.
void FftInputCopy(benchmark::State& state) {
  Floats data(kFftN);
  const std::vector<float>& x = FftSignal();
  for (auto _ : state) {
    std::memcpy(data.p, x.data(), sizeof(float) * kFftN);
    benchmark::DoNotOptimize(data.p);
    benchmark::ClobberMemory();
  }
}
void FftwSpectrumCopy(benchmark::State& state) {
  const FftwPlans& p = Plans();
  const std::vector<float>& x = FftwSpectrum();
  for (auto _ : state) {
    std::memcpy(p.half, x.data(), sizeof(float) * x.size());
    benchmark::DoNotOptimize(p.half);
    benchmark::ClobberMemory();
  }
}

// ---- conversions -------------------------------------------------------------------

template <class T>
struct Aligned {
  explicit Aligned(std::size_t n, T fill) : p(static_cast<T*>(dsp::MallocAligned(n * sizeof(T)))) {
    std::fill(p, p + n, fill);
  }
  ~Aligned() { dsp::Free(p); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  T* data() { return p; }
  T* p;
};

struct ConvertBuffers {
  ConvertBuffers() {
    const std::vector<float> noise = Noise(kConvertLen, 0.9f);
    std::copy(noise.begin(), noise.end(), f.p);
  }
  Aligned<float> f{kConvertLen, 0.0f};
  Aligned<float> f_out{kConvertLen, 0.0f};
  Aligned<std::int16_t> s16{kConvertLen, 1234};
  Aligned<std::int32_t> s32{kConvertLen, 123456789};
  // Room past the samples for the bound kernels' 24-bit reads and writes.
  Aligned<std::uint8_t> s24{3 * kConvertLen + 64, 0x5a};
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
  RunConvert(state,
             [](ConvertBuffers& b) { dsp::ConvertInt16ToFloatScaled(b.s16.data(), b.f_out.data(), kConvertLen, 15); });
}
void FloatToInt16(benchmark::State& state) {
  RunConvert(state,
             [](ConvertBuffers& b) { dsp::ConvertFloatToInt16Scaled(b.f.data(), b.s16.data(), kConvertLen, 0, -15); });
}
void Int24ToFloat(benchmark::State& state) {
  RunConvert(state, [](ConvertBuffers& b) { dsp::ConvertInt24ToFloat(b.s24.data(), b.f_out.data(), kConvertLen); });
}
void FloatToInt24(benchmark::State& state) {
  RunConvert(state,
             [](ConvertBuffers& b) { dsp::ConvertFloatToInt24Scaled(b.f.data(), b.s24.data(), kConvertLen, -23); });
}
void Int32ToFloat(benchmark::State& state) {
  RunConvert(state,
             [](ConvertBuffers& b) { dsp::ConvertInt32ToFloatScaled(b.s32.data(), b.f_out.data(), kConvertLen, 31); });
}
void FloatToInt32(benchmark::State& state) {
  RunConvert(state,
             [](ConvertBuffers& b) { dsp::ConvertFloatToInt32Scaled(b.f.data(), b.s32.data(), kConvertLen, 0, -31); });
}

// The bounds of the conversions above (conversion_bounds.h) at the width of the set
// the run measures; registered only for a set that has one.
void BoundInt16ToFloat(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state,
             [w](ConvertBuffers& b) { bench::bounds::Int16ToFloat(w, b.s16.data(), b.f_out.data(), kConvertLen); });
}
void BoundInt24ToFloat(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state,
             [w](ConvertBuffers& b) { bench::bounds::Int24ToFloat(w, b.s24.data(), b.f_out.data(), kConvertLen); });
}
void BoundInt32ToFloat(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state,
             [w](ConvertBuffers& b) { bench::bounds::Int32ToFloat(w, b.s32.data(), b.f_out.data(), kConvertLen); });
}
void BoundFloatToInt16(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state, [w](ConvertBuffers& b) { bench::bounds::FloatToInt16(w, b.f.data(), b.s16.data(), kConvertLen); });
}
void BoundFloatToInt24(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state, [w](ConvertBuffers& b) { bench::bounds::FloatToInt24(w, b.f.data(), b.s24.data(), kConvertLen); });
}
void BoundFloatToInt32(benchmark::State& state) {
  const int w = dsp::KernelWidth();
  RunConvert(state, [w](ConvertBuffers& b) { bench::bounds::FloatToInt32(w, b.f.data(), b.s32.data(), kConvertLen); });
}

// ---- interleave ----------------------------------------------------------------------

// Arg: channels. 512 frames, the packet path's chunk.
struct PlanarBuffers {
  explicit PlanarBuffers(int channels) : channels(channels), inter(kConvertLen, 0.25f) {
    for (int c = 0; c < channels; ++c) {
      planes.push_back(dsp::MallocFloat(kInterleaveFrames));
      std::fill(planes.back(), planes.back() + kInterleaveFrames, static_cast<float>(c));
    }
  }
  ~PlanarBuffers() {
    for (float* p : planes) dsp::Free(p);
  }
  int channels;
  Aligned<float> inter;
  std::vector<float*> planes;
};

void InterleaveChannels(benchmark::State& state) {
  PlanarBuffers b(static_cast<int>(state.range(0)));
  std::vector<const float*> in(b.planes.begin(), b.planes.end());
  for (auto _ : state) {
    dsp::Interleave(in.data(), b.channels, kInterleaveFrames, b.inter.data());
    benchmark::ClobberMemory();
  }
}
void DeinterleaveChannels(benchmark::State& state) {
  PlanarBuffers b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    dsp::Deinterleave(b.inter.data(), b.channels, kInterleaveFrames, b.planes.data());
    benchmark::ClobberMemory();
  }
}
void MemcpyChannels(benchmark::State& state) {
  PlanarBuffers b(static_cast<int>(state.range(0)));
  Aligned<float> out(kConvertLen, 0.0f);
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(b.channels) * kInterleaveFrames;
  for (auto _ : state) {
    std::memcpy(out.data(), b.inter.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// ---- conversions fused with the transposes --------------------------------------------

// Interleaved samples of 8 channels at most and their planar floats, 512 frames.
struct FusedBuffers {
  explicit FusedBuffers(int channels) : planes(channels) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3 * kConvertLen; ++i) s24.p[i] = static_cast<std::uint8_t>(byte(rng));
    for (int i = 0; i < kConvertLen; ++i) {
      s16.p[i] = static_cast<std::int16_t>(byte(rng) << 8 | byte(rng));
      s32.p[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(byte(rng)) << 24 | byte(rng) << 8);
    }
    const std::vector<float> noise = Noise(kConvertLen, 0.9f);
    for (std::size_t c = 0; c < planes.size(); ++c) {
      float* p = plane_store.p + c * kInterleaveFrames;
      std::copy(noise.begin() + c * kInterleaveFrames, noise.begin() + (c + 1) * kInterleaveFrames, p);
      planes[c] = p;
    }
    in.assign(planes.begin(), planes.end());
  }
  Aligned<float> plane_store{kConvertLen, 0.0f};
  Aligned<float> inter{kConvertLen, 0.0f};
  Aligned<std::int16_t> s16{kConvertLen, 0};
  Aligned<std::int32_t> s32{kConvertLen, 0};
  Aligned<std::uint8_t> s24{3 * kConvertLen, 0};
  std::vector<float*> planes;
  std::vector<const float*> in;
};

enum class Fused { kIn16, kIn24, kIn32, kOut16, kOut24, kOut32 };

// Arg: channels. One call of the fused operation on 512 frames.
template <Fused kWhat>
void FusedConversion(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  FusedBuffers b(channels);
  constexpr int n = kInterleaveFrames;
  for (auto _ : state) {
    if constexpr (kWhat == Fused::kIn16) dsp::DeinterleaveInt16ToFloatScaled(b.s16.p, channels, n, b.planes.data(), 15);
    if constexpr (kWhat == Fused::kIn24) dsp::DeinterleaveInt24ToFloatScaled(b.s24.p, channels, n, b.planes.data(), 23);
    if constexpr (kWhat == Fused::kIn32) dsp::DeinterleaveInt32ToFloatScaled(b.s32.p, channels, n, b.planes.data(), 31);
    if constexpr (kWhat == Fused::kOut16) dsp::InterleaveFloatToInt16Scaled(b.in.data(), channels, n, b.s16.p, -15);
    if constexpr (kWhat == Fused::kOut24) dsp::InterleaveFloatToInt24Scaled(b.in.data(), channels, n, b.s24.p, -23);
    if constexpr (kWhat == Fused::kOut32) dsp::InterleaveFloatToInt32Scaled(b.in.data(), channels, n, b.s32.p, -31);
    benchmark::ClobberMemory();
  }
}

// The two steps a fused operation replaces, through an interleaved float buffer.
template <Fused kWhat>
void FusedTwoSteps(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  FusedBuffers b(channels);
  constexpr int n = kInterleaveFrames;
  const int len = channels * n;
  for (auto _ : state) {
    if constexpr (kWhat == Fused::kIn16) dsp::ConvertInt16ToFloatScaled(b.s16.p, b.inter.p, len, 15);
    if constexpr (kWhat == Fused::kIn24) {
      dsp::ConvertInt24ToFloat(b.s24.p, b.inter.p, len);
      dsp::DivideConstantInPlace(8388608.0f, b.inter.p, len);
    }
    if constexpr (kWhat == Fused::kIn32) dsp::ConvertInt32ToFloatScaled(b.s32.p, b.inter.p, len, 31);
    if constexpr (kWhat <= Fused::kIn32) {
      dsp::Deinterleave(b.inter.p, channels, n, b.planes.data());
    } else {
      dsp::Interleave(b.in.data(), channels, n, b.inter.p);
    }
    if constexpr (kWhat == Fused::kOut16) dsp::ConvertFloatToInt16Scaled(b.inter.p, b.s16.p, len, 0, -15);
    if constexpr (kWhat == Fused::kOut24) dsp::ConvertFloatToInt24Scaled(b.inter.p, b.s24.p, len, -23);
    if constexpr (kWhat == Fused::kOut32) dsp::ConvertFloatToInt32Scaled(b.inter.p, b.s32.p, len, 0, -31);
    benchmark::ClobberMemory();
  }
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
      float out = b[0] * x[n] + b[1] * xh[0] + b[2] * xh[1] + b[3] * xh[2] - a[1] * yh[0] - a[2] * yh[1] - a[3] * yh[2];
      xh[2] = xh[1], xh[1] = xh[0], xh[0] = x[n];
      yh[2] = yh[1], yh[1] = yh[0], yh[0] = out;
      y[n] = out;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFirBlock);
}

BENCHMARK(FftInputCopy);
BENCHMARK(FftwSpectrumCopy);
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
BENCHMARK(MemcpyChannels)->ArgName("ch")->Arg(2)->Arg(6)->Arg(8);
BENCHMARK(InterleaveChannels)->ArgName("ch")->Arg(2)->Arg(6)->Arg(8);
BENCHMARK(DeinterleaveChannels)->ArgName("ch")->Arg(2)->Arg(6)->Arg(8);
#define FUSED_ROWS(kind)                                                                        \
  BENCHMARK_TEMPLATE(FusedConversion, kind)->ArgName("ch")->Arg(2)->Arg(6)->Arg(8);                \
  BENCHMARK_TEMPLATE(FusedTwoSteps, kind)->ArgName("ch")->Arg(8)
FUSED_ROWS(Fused::kIn16);
FUSED_ROWS(Fused::kIn24);
FUSED_ROWS(Fused::kIn32);
FUSED_ROWS(Fused::kOut16);
FUSED_ROWS(Fused::kOut24);
FUSED_ROWS(Fused::kOut32);
#undef FUSED_ROWS
BENCHMARK(FirOurs);
BENCHMARK(FirPlainLoop);
BENCHMARK(IirOurs);
BENCHMARK(IirPlainLoop);

// The ratios of the goals, from the times the reporter kept.
void PrintRatios(const bench::TimesReporter& reporter) {
  const bool bounded = bench::bounds::HasBound(dsp::KernelWidth());
  struct Pair {
    const char* what;
    const char* ours;
    const char* reference;
    double goal;                      // 0: no goal, for information
    double per;                       // divide times by this for a per-sample figure
    const char* copy_ours = nullptr;  // taken off ours and the reference
    const char* copy_reference = nullptr;
  };
  const Pair pairs[] = {
      {"real FFT 1024 forward / FFTW", "FftOursForward", "FftFftwForward", 1.0, 1, "FftInputCopy", "FftInputCopy"},
      {"real FFT 1024 inverse / FFTW", "FftOursInverse", "FftFftwInverse", 1.0, 1, "FftInputCopy", "FftwSpectrumCopy"},
      // With a bound for the set (conversion_bounds.h), the conversions are held to it
      // and their ratios to memcpy are information; the portable set keeps the memcpy
      // goals.
      {"int16 -> float / memcpy", "Int16ToFloat", "MemcpyFloatBuffer", bounded ? 0 : 2.0, kConvertLen},
      {"int24 -> float / memcpy", "Int24ToFloat", "MemcpyFloatBuffer", bounded ? 0 : 2.0, kConvertLen},
      {"int32 -> float / memcpy", "Int32ToFloat", "MemcpyFloatBuffer", bounded ? 0 : 2.0, kConvertLen},
      {"float -> int16 / memcpy", "FloatToInt16", "MemcpyFloatBuffer", bounded ? 0 : 3.0, kConvertLen},
      {"float -> int24 / memcpy", "FloatToInt24", "MemcpyFloatBuffer", bounded ? 0 : 3.0, kConvertLen},
      {"float -> int32 / memcpy", "FloatToInt32", "MemcpyFloatBuffer", bounded ? 0 : 3.0, kConvertLen},
      {"int16 -> float / bound", "Int16ToFloat", "BoundInt16ToFloat", bench::bounds::kGoalInt16ToFloat, kConvertLen},
      {"int24 -> float / bound", "Int24ToFloat", "BoundInt24ToFloat", bench::bounds::kGoalInt24ToFloat, kConvertLen},
      {"int32 -> float / bound", "Int32ToFloat", "BoundInt32ToFloat", bench::bounds::kGoalInt32ToFloat, kConvertLen},
      {"float -> int16 / bound", "FloatToInt16", "BoundFloatToInt16", bench::bounds::kGoalFloatToInt16, kConvertLen},
      {"float -> int24 / bound", "FloatToInt24", "BoundFloatToInt24", bench::bounds::kGoalFloatToInt24, kConvertLen},
      {"float -> int32 / bound", "FloatToInt32", "BoundFloatToInt32", bench::bounds::kGoalFloatToInt32, kConvertLen},
      {"bound int16 -> float / memcpy", "BoundInt16ToFloat", "MemcpyFloatBuffer", 0, kConvertLen},
      {"bound int24 -> float / memcpy", "BoundInt24ToFloat", "MemcpyFloatBuffer", 0, kConvertLen},
      {"bound int32 -> float / memcpy", "BoundInt32ToFloat", "MemcpyFloatBuffer", 0, kConvertLen},
      {"bound float -> int16 / memcpy", "BoundFloatToInt16", "MemcpyFloatBuffer", 0, kConvertLen},
      {"bound float -> int24 / memcpy", "BoundFloatToInt24", "MemcpyFloatBuffer", 0, kConvertLen},
      {"bound float -> int32 / memcpy", "BoundFloatToInt32", "MemcpyFloatBuffer", 0, kConvertLen},
      {"interleave 2 ch / memcpy", "InterleaveChannels/ch:2", "MemcpyChannels/ch:2", 0, 2 * kInterleaveFrames},
      {"interleave 6 ch / memcpy", "InterleaveChannels/ch:6", "MemcpyChannels/ch:6", 0, 6 * kInterleaveFrames},
      {"interleave 8 ch / memcpy", "InterleaveChannels/ch:8", "MemcpyChannels/ch:8", 0, 8 * kInterleaveFrames},
      {"deinterleave 2 ch / memcpy", "DeinterleaveChannels/ch:2", "MemcpyChannels/ch:2", 0, 2 * kInterleaveFrames},
      {"deinterleave 6 ch / memcpy", "DeinterleaveChannels/ch:6", "MemcpyChannels/ch:6", 0, 6 * kInterleaveFrames},
      {"deinterleave 8 ch / memcpy", "DeinterleaveChannels/ch:8", "MemcpyChannels/ch:8", 0, 8 * kInterleaveFrames},
      {"FIR 256 taps x 512 / plain loop", "FirOurs", "FirPlainLoop", 0, kFirBlock},
      {"IIR order 3 x 512 / plain loop", "IirOurs", "IirPlainLoop", 0, kFirBlock},
  };
  std::printf("\nRatios (ours / reference, same run, medians; kernels: %s)\n", dsp::KernelName());
  std::printf("%-34s %8s %14s  %s\n", "", "ratio", "ours/item", "goal");
  auto time_of = [&reporter](const char* name) { return reporter.TimeOf(name); };
  for (const Pair& p : pairs) {
    double o = time_of(p.ours), r = time_of(p.reference);
    if (o < 0 || r <= 0) continue;
    if (p.copy_ours) {
      const double co = time_of(p.copy_ours), cr = time_of(p.copy_reference);
      if (co < 0 || cr < 0) continue;
      o -= co;
      r -= cr;
      if (r <= 0) continue;
    }
    const double ratio = o / r;
    char goal[64] = "(information)";
    if (p.goal > 0) std::snprintf(goal, sizeof goal, "<= %.2f  %s", p.goal, ratio <= p.goal ? "met" : "NOT MET");
    std::printf("%-34s %8.2f %11.3f %s  %s\n", p.what, ratio, o / p.per, GetTimeUnitString(benchmark::kNanosecond),
                goal);
  }

  // The fused conversions, per sample: 2 and 6 channels against 8, and 8 against the
  // two steps it fuses. Each goal is <= 1.0.
  struct FusedRow {
    const char* what;
    const char* kind;
  };
  const FusedRow fused[] = {
      {"int16 -> float deinterleave", "Fused::kIn16"}, {"int24 -> float deinterleave", "Fused::kIn24"},
      {"int32 -> float deinterleave", "Fused::kIn32"}, {"float -> int16 interleave", "Fused::kOut16"},
      {"float -> int24 interleave", "Fused::kOut24"},  {"float -> int32 interleave", "Fused::kOut32"},
  };
  std::printf("\nFused conversions, 512 frames, per sample (same run, medians; kernels: %s)\n", dsp::KernelName());
  std::printf("%-44s %8s %14s  %s\n", "", "ratio", "ours/sample", "goal");
  for (const FusedRow& f : fused) {
    const std::string ours = std::string("FusedConversion<") + f.kind + ">/ch:";
    const double eight = time_of((ours + "8").c_str()) / (8.0 * kInterleaveFrames);
    const double steps = time_of((std::string("FusedTwoSteps<") + f.kind + ">/ch:8").c_str()) / (8.0 * kInterleaveFrames);
    auto row = [&](const std::string& what, double per_sample, double reference) {
      if (per_sample < 0 || reference <= 0) return;
      const double ratio = per_sample / reference;
      std::printf("%-44s %8.2f %11.3f %s  <= 1.0  %s\n", what.c_str(), ratio, per_sample,
                  GetTimeUnitString(benchmark::kNanosecond), ratio <= 1.0 ? "met" : "NOT MET");
    };
    for (int channels : {2, 6}) {
      const double t = time_of((ours + std::to_string(channels)).c_str());
      row(std::string(f.what) + " " + std::to_string(channels) + " ch / 8 ch", t < 0 ? -1 : t / (channels * kInterleaveFrames),
          eight);
    }
    row(std::string(f.what) + " 8 ch / two steps", eight, steps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Five repetitions by default, interleaved with the other benchmarks' and reported
  // as aggregates, so one busy moment does not decide a ratio; arguments given on the command line come after and win.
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
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (bench::bounds::HasBound(dsp::KernelWidth())) {
    benchmark::RegisterBenchmark("BoundInt16ToFloat", BoundInt16ToFloat);
    benchmark::RegisterBenchmark("BoundInt24ToFloat", BoundInt24ToFloat);
    benchmark::RegisterBenchmark("BoundInt32ToFloat", BoundInt32ToFloat);
    benchmark::RegisterBenchmark("BoundFloatToInt16", BoundFloatToInt16);
    benchmark::RegisterBenchmark("BoundFloatToInt24", BoundFloatToInt24);
    benchmark::RegisterBenchmark("BoundFloatToInt32", BoundFloatToInt32);
  }
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
