// CPU time of the headphone-surround engine and of the binaural renderer per second
// of audio, each beside a reference doing the same filtering, timed the same way in
// the same run (the benchmark loop only; no clock read or allocation inside it).
//
// - BM_Engine/rate/ch: CSurroundHeadphoneEngine::Process, rendering on (the tail on,
//   normal mode), 10 ms packets, one second of audio per iteration.
// - BM_Zita/rate/ch: zita-convolver with the engine's filter set (1, 29): one input
//   per source with its two 1,024-tap ear filters and one more input, the sum of the
//   sources, carrying the two tails from tap 1,024 on; 512-frame partitions and
//   quantum, run synchronously in the calling thread. The same pre-mix as the engine
//   (low-frequency into the fronts, the back pair folded into the surrounds) is done
//   in the loop. It has no rate conversion and no room filter, which the engine does.
// - BM_EngineBlocks/rate/ch, a separate run: every packet between two clock reads;
//   p99 and the worst packet (a packet that completes a block carries the block's
//   work), by the wall clock and by the thread's CPU time. Signal 1 feeds an impulse
//   then silence with flush-to-zero off, so a denormal slow-down would show there;
//   signal 2 changes the filter set every half second; signal 3 is signal 1 in the
//   packet pass's float mode (flush-to-zero on), where silent blocks skip their work. The first second is warm-up
//   and not counted.
// - BM_EngineWorstPacket/us, a separate run: 100,000 packets of noise at 48 kHz with
//   8 channels, 1 ms or 10 ms each, each Process call between two clock reads; the
//   99.9th percentile and the mean CPU time of a packet; beside it, a fixed piece of
//   work as long as the mean packet, timed the same way, whose 99.9th percentile is
//   what the machine itself adds. Both run at real-time priority where the system
//   allows it (a packet pass at DISPATCH_LEVEL is not preempted by threads; on a
//   loaded machine the packets another thread preempted were the 99.9th percentile),
//   and the packets switched out or faulting are counted beside the figures.
// - BM_Hrtf and BM_DirectFir: the binaural renderer over 8 channels in 64-frame
//   chunks, against 14 plain 25-tap FIR loops over the same taps and a sum.
// - BM_HrtfFloor: the renderer's products and additions alone, in registers of the
//   width the kernel set runs (the least any form of the renderer does at that width),
//   printed against the engine as the renderer is. No fused multiply-add (see there).
//
// Goals printed at the end: engine <= 1.0x zita, under 1 % of one core per stream,
// the 99.9th-percentile packet at most 100 us and the mean at most 1 % of one core,
// the renderer at most 0.3x the engine's time for the same second of 8 channels, and at most
// 1.5x its floor.
#include <benchmark/benchmark.h>
#include <bench/packet_times.h>
#include <bench/times_reporter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <immintrin.h>

#include "EffectTables.h"
#include "HrtfRenderer.h"
#include "SurroundHeadphoneEngine.h"
#include "ZitaRigs.h"
#include "km/testapi.h"
#include "bench/kernels.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Planar {
  Planar(int channels, int frames) : data(channels, std::vector<float>(frames)) {
    unsigned x = 12345;
    for (auto& c : data) {
      for (float& v : c) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 24);
      }
      pointers.push_back(c.data());
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

WAVEFORMATEX FormatOf(int channels, int rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = 3;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(4 * channels);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  return f;
}

std::unique_ptr<CSurroundHeadphoneEngine> MakeEngine(int rate, int channels) {
  auto engine = std::make_unique<CSurroundHeadphoneEngine>();
  if (engine->Create() != STATUS_SUCCESS) return nullptr;
  const WAVEFORMATEX f = FormatOf(channels, rate);
  engine->SetFormat(&f);
  engine->SetEnable(1);
  engine->SetVariant(1);
  return engine;
}

void SetRealTimeFactor(benchmark::State& state, double audioSecondsPerIteration) {
  state.counters["rtf"] = benchmark::Counter(
      audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One second of audio in 10 ms packets.
void BM_Engine(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  auto engine = MakeEngine(rate, channels);
  const int packet = rate / 100;
  Planar source(channels, packet);
  Planar work(channels, packet);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < 100; ++p) {
        for (int c = 0; c < channels; ++c)
          std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
        engine->Process(work.pointers.data(), packet);
      }
      benchmark::ClobberMemory();
    }
  });
  SetRealTimeFactor(state, 1.0);
}

using bench::ZitaSurroundRig;

// One second of audio in 512-frame quanta (the same partition and block size).
void BM_Zita(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  ZitaSurroundRig rig(channels);
  Planar source(channels, 512);
  std::vector<float> l(512), r(512);
  const int quanta = (rate + 511) / 512;
  for (auto _ : state) {
    for (int q = 0; q < quanta; ++q) rig.Quantum(source.pointers.data(), l.data(), r.data());
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, static_cast<double>(quanta) * 512 / rate);
}

// Every 10 ms packet timed on its own, outside the loop of BM_Engine. Arg 2: 0 noise,
// 1 an impulse then silence, 2 noise with a new filter set every half second (the
// block that applies it partitions the set and renders twice), 3 as 1 with
// flush-to-zero on, as the packet pass runs.
constexpr int kTimedSeconds = 3;
// The first second is not counted: it is the first touch of the engine's state.
constexpr int kWarmUpPackets = 100;

void BM_EngineBlocks(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const bool silence = state.range(2) == 1 || state.range(2) == 3;
  const bool flush = state.range(2) == 3;
  const bool changes = state.range(2) == 2;
  auto engine = MakeEngine(rate, channels);
  const int packet = rate / 100;
  Planar source(channels, packet);
  if (silence) {
    for (auto& c : source.data) std::fill(c.begin(), c.end(), 0.0f);
  }
  Planar work(channels, packet);
  bench::PacketTimes times(100 * kTimedSeconds);
  bool first = true;
  const unsigned mode = _mm_getcsr();
  if (flush) _mm_setcsr(mode | 0x8000);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < 100 * kTimedSeconds; ++p) {
        for (int c = 0; c < channels; ++c)
          std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
        if (silence && first) {
          for (int c = 0; c < channels; ++c) work.data[c][0] = 1.0f;
          first = false;
        }
        if (changes && p % 50 == 25) engine->SetNormalSelector((p / 50) % 4);
        times.Time(p >= kWarmUpPackets, [&] { engine->Process(work.pointers.data(), packet); });
      }
    }
  });
  _mm_setcsr(mode);
  times.Sort();
  state.counters["p50_us"] = times.WallUs(0.50);
  state.counters["p99_us"] = times.WallUs(0.99);
  state.counters["max_us"] = times.WallUs(1.0);
  // The thread's own CPU time: what the packet cost without the preemptions of a
  // busy machine.
  state.counters["cpu_p99_us"] = times.CpuUs(0.99);
  state.counters["cpu_max_us"] = times.CpuUs(1.0);
}

// The worst packet at 48 kHz with 8 channels of noise, rendering on, as the 99.9th
// percentile of 100,000 packets after one second of warm-up, each packet's Process
// call alone between two reads of the wall clock and of the thread's CPU clock (the
// copy of the packet into place stays outside, the statistics are taken after the
// run). Arg: the packet in microseconds, 1 ms (the packet pass's, as in effectpath's
// heaviest shape: one packet in about eleven completes a block) and 10 ms (nearly
// every packet completes one). Run it pinned to one core. The figures are kept for
// the goal lines at the end.
constexpr int kWorstPackets = 100000;
struct WorstPacketFigures {
  int packetUs = 0;
  bool realTime = false;  // timed at real-time priority
  double p999Us = 0, cpuP999Us = 0, maxUs = 0, cpuMeanUs = 0;
  // The reference: a fixed piece of work as long as the engine's mean packet.
  double referenceUs = 0, referenceP50Us = 0, referenceP999Us = 0;
  // What the slow packets waited for: packets the thread was switched out during (and
  // the 99.9th percentile of the others), packets that took page faults.
  size_t switched = 0, waited = 0, faulted = 0;
  long faults = 0;
  double calmP999Us = 0, referenceCalmP999Us = 0;
};
std::vector<WorstPacketFigures> g_worst;

// A dependent chain of `steps` integer multiply-adds: work of a fixed length.
unsigned FixedWork(unsigned steps) {
  unsigned x = 1;
  for (unsigned i = 0; i < steps; ++i) {
    x = x * 1664525u + 1013904223u;
    __asm__("" : "+r"(x));
  }
  return x;
}

// The steps of FixedWork that take `us` microseconds on this core.
unsigned FixedWorkSteps(double us) {
  constexpr unsigned kProbe = 1u << 22;
  const auto t0 = Clock::now();
  benchmark::DoNotOptimize(FixedWork(kProbe));
  const double probeUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return static_cast<unsigned>(us / probeUs * kProbe);
}

void BM_EngineWorstPacket(benchmark::State& state) {
  constexpr int kRate = 48000;
  constexpr int kChannels = 8;
  const int packetUs = static_cast<int>(state.range(0));
  auto engine = MakeEngine(kRate, kChannels);
  const int packet = kRate / 1000 * packetUs / 1000;
  const int warmUp = 1000000 / packetUs;
  Planar source(kChannels, packet);
  Planar work(kChannels, packet);
  bench::PacketTimes times(kWorstPackets);
  // The packets and the reference both at real-time priority where the system allows.
  const bench::RealTimeScope realTime;
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < warmUp + kWorstPackets; ++p) {
        for (int c = 0; c < kChannels; ++c)
          std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
        times.Time(p >= warmUp, [&] { engine->Process(work.pointers.data(), packet); });
      }
    }
  });
  if (times.Empty()) return;
  times.Sort();
  WorstPacketFigures f;
  f.packetUs = packetUs;
  f.realTime = realTime.Active();
  f.p999Us = times.WallUs(0.999);
  f.cpuP999Us = times.CpuUs(0.999);
  f.maxUs = times.WallUs(1.0);
  f.cpuMeanUs = times.CpuMeanUs();
  f.switched = times.Switched();
  f.waited = times.Waited();
  f.faulted = times.Faulted();
  f.faults = times.Faults();
  f.calmP999Us = times.CalmWallUs(0.999);
  // The reference, timed the same way over as many packets: what this machine's own
  // interruptions (a virtual machine's host among them) add to a packet of constant
  // work at the 99.9th percentile.
  const unsigned steps = FixedWorkSteps(f.cpuMeanUs);
  bench::PacketTimes reference(kWorstPackets);
  for (int p = 0; p < kWorstPackets; ++p) {
    for (int c = 0; c < kChannels; ++c) std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
    reference.Time(true, [&] { benchmark::DoNotOptimize(FixedWork(steps)); });
  }
  reference.Sort();
  f.referenceUs = f.cpuMeanUs;
  f.referenceP50Us = reference.WallUs(0.50);
  f.referenceP999Us = reference.WallUs(0.999);
  f.referenceCalmP999Us = reference.CalmWallUs(0.999);
  g_worst.push_back(f);
  state.counters["p50_us"] = times.WallUs(0.50);
  state.counters["p999_us"] = f.p999Us;
  state.counters["max_us"] = f.maxUs;
  state.counters["cpu_p999_us"] = f.cpuP999Us;
  state.counters["cpu_mean_us"] = f.cpuMeanUs;
}

// The binaural renderer over one second of 8 channels, in 10 ms packets.
void BM_Hrtf(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  CHrtfVirtualizer v;
  v.CreateRenderer();
  v.SetSampleRate(rate);
  const int packet = rate / 100;
  Planar source(8, packet);
  Planar work(8, packet);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < 100; ++p) {
        for (int c = 0; c < 8; ++c) std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
        v.Process(work.pointers.data(), static_cast<unsigned>(packet));
      }
      benchmark::ClobberMemory();
    }
  });
  state.counters["width"] = v.Renderer()->LastWidth();
  SetRealTimeFactor(state, 1.0);
}

// The same taps as 14 direct-form FIR loops (7 channels, 2 ears) over each packet with
// 24 samples of history, summed into two outputs.
void BM_DirectFir(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const HRTF_TABLE_ROW* table = rate == 44100 ? g_HrtfTable44100 : g_HrtfTable48000;
  float taps[8][2][HRTF_TAPS];
  for (int c = 0; c < 8; ++c)
    for (int t = 0; t < HRTF_TAPS; ++t) {
      taps[c][0][t] = table[c].Second[t] / 32768.0f;
      taps[c][1][t] = table[c].First[t] / 32768.0f;
    }
  const int packet = rate / 100;
  Planar source(8, packet);
  std::vector<std::vector<float>> history(8, std::vector<float>(HRTF_TAPS - 1 + packet, 0.0f));
  std::vector<float> l(packet), r(packet);
  for (auto _ : state) {
    for (int p = 0; p < 100; ++p) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      for (int c = 0; c < 8; ++c) {
        if (c == 3) continue;
        float* x = history[c].data() + HRTF_TAPS - 1;
        std::copy(source.data[c].begin(), source.data[c].end(), x);
        for (int k = 0; k < packet; ++k) {
          float a = 0.0f, b = 0.0f;
          for (int t = 0; t < HRTF_TAPS; ++t) {
            a += taps[c][0][t] * x[k - t];
            b += taps[c][1][t] * x[k - t];
          }
          l[k] += a;
          r[k] += b;
        }
        std::copy(x + packet - (HRTF_TAPS - 1), x + packet, history[c].data());
      }
    }
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, 1.0);
}

// The renderer's arithmetic that no form of it can leave out, alone, at the width of the
// registers the renderer runs at in this kernel set (256 bits for avx2, 512 for avx512):
// per placed channel and ear (one ear where the channel's two ears have the same taps,
// as the renderer takes them), 25 products and 25 additions per sample, each product
// rounded before it is added and the additions in tap order, over as many registers as
// the renderer's chunks take at that width (a 441-frame packet in 64-frame chunks: 56
// of 8 floats, 28 of 16), with the input and the taps in registers instead of memory
// and no mix. Its time over the engine's is the least the hrtf / engine row can read.
//
// Fused multiply-add is ruled out, in the floor as in the renderer: the renderer gives
// the same bits at every width (its SSE blocks run where the wide registers' state
// could not be saved, in the same stream), and only a rounded product, then a rounded
// sum, is the same at every width. The products below pass through an empty asm so the
// compiler cannot contract them with their sums where the target has FMA (AVX-512 does).
// The floor's code is its own: it reads the filter tables' taps (which ear's are which
// does not change its work) and calls nothing of the renderer's, so it cannot inherit
// the renderer's faults or costs.

template <bool TwoEars>
__attribute__((target("avx"))) void FloorRun256(const float* a, const float* b, int regs) {
  __m256 x[4], l[4], r[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = _mm256_set1_ps(0.25f + 0.125f * static_cast<float>(i));
    __asm__("" : "+x"(x[i]));
    l[i] = r[i] = _mm256_setzero_ps();
  }
  for (int t = 0; t < HRTF_TAPS; ++t) {
    const __m256 at = _mm256_set1_ps(a[t]);
    const __m256 bt = _mm256_set1_ps(b[t]);
    for (int i = 0; i < 4; ++i) {
      if (i >= regs) break;
      __m256 p = _mm256_mul_ps(at, x[i]);
      __asm__("" : "+x"(p));
      l[i] = _mm256_add_ps(l[i], p);
      if (TwoEars) {
        __m256 q = _mm256_mul_ps(bt, x[i]);
        __asm__("" : "+x"(q));
        r[i] = _mm256_add_ps(r[i], q);
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    __asm__ volatile("" : : "x"(l[i]));
    if (TwoEars) __asm__ volatile("" : : "x"(r[i]));
  }
}

template <bool TwoEars>
__attribute__((target("avx512f"))) void FloorRun512(const float* a, const float* b, int regs) {
  __m512 x[4], l[4], r[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = _mm512_set1_ps(0.25f + 0.125f * static_cast<float>(i));
    __asm__("" : "+v"(x[i]));
    l[i] = r[i] = _mm512_setzero_ps();
  }
  for (int t = 0; t < HRTF_TAPS; ++t) {
    const __m512 at = _mm512_set1_ps(a[t]);
    const __m512 bt = _mm512_set1_ps(b[t]);
    for (int i = 0; i < 4; ++i) {
      if (i >= regs) break;
      __m512 p = _mm512_mul_ps(at, x[i]);
      __asm__("" : "+v"(p));
      l[i] = _mm512_add_ps(l[i], p);
      if (TwoEars) {
        __m512 q = _mm512_mul_ps(bt, x[i]);
        __asm__("" : "+v"(q));
        r[i] = _mm512_add_ps(r[i], q);
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    __asm__ volatile("" : : "v"(l[i]));
    if (TwoEars) __asm__ volatile("" : : "v"(r[i]));
  }
}

// One second of packets: every placed channel's ears over a packet's registers.
template <int Width>
void FloorPackets(const float (&taps)[8][2][HRTF_TAPS], const bool (&same)[8], int regs) {
  for (int p = 0; p < 100; ++p) {
    for (int c = 0; c < 8; ++c) {
      if (c == 3) continue;  // the low-frequency channel is not filtered
      for (int at = 0; at < regs; at += 4) {
        if (Width == 512) {
          same[c] ? FloorRun512<false>(taps[c][0], taps[c][1], regs - at)
                  : FloorRun512<true>(taps[c][0], taps[c][1], regs - at);
        } else {
          same[c] ? FloorRun256<false>(taps[c][0], taps[c][1], regs - at)
                  : FloorRun256<true>(taps[c][0], taps[c][1], regs - at);
        }
      }
    }
  }
}

// The register width of this run's kernel set, as the floor takes it: the set's name,
// not anything the renderer reports. 0 for the portable set, which has no floor here.
int FloorWidth() {
  const std::string set = bench::KernelSet();
  return set == "avx512" ? 512 : (set == "avx2" ? 256 : 0);
}

void BM_HrtfFloor(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const HRTF_TABLE_ROW* table = rate == 44100 ? g_HrtfTable44100 : g_HrtfTable48000;
  float taps[8][2][HRTF_TAPS];
  bool same[8] = {};
  for (int c = 0; c < 8; ++c) {
    same[c] = true;
    for (int t = 0; t < HRTF_TAPS; ++t) {
      taps[c][0][t] = table[c].First[t] / 32768.0f;
      taps[c][1][t] = table[c].Second[t] / 32768.0f;
      same[c] = same[c] && table[c].First[t] == table[c].Second[t];
    }
  }
  const int width = FloorWidth();
  if (width == 0) {
    state.SkipWithError("no floor for the portable kernel set");
    return;
  }
  const int lanes = width / 32;
  const int packet = rate / 100;
  constexpr int kChunk = 64;  // the renderer's chunk
  int regs = 0;               // the registers of a packet's chunks
  for (int done = 0; done < packet; done += kChunk) regs += (std::min(kChunk, packet - done) + lanes - 1) / lanes;
  for (auto _ : state) {
    if (width == 512) {
      FloorPackets<512>(taps, same, regs);
    } else {
      FloorPackets<256>(taps, same, regs);
    }
    benchmark::ClobberMemory();
  }
  state.counters["width"] = width;
  SetRealTimeFactor(state, 1.0);
}

void EngineArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch"});
  for (int rate : {44100, 48000})
    for (int ch : {2, 6, 8}) b->Args({rate, ch});
}

BENCHMARK(BM_Engine)->Apply(EngineArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zita)->Apply(EngineArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBlocks)
    ->ArgNames({"rate", "ch", "signal"})
    ->Args({44100, 8, 0})
    ->Args({48000, 8, 0})
    ->Args({48000, 8, 1})
    ->Args({48000, 8, 2})
    ->Args({48000, 8, 3})
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_EngineWorstPacket)->ArgName("us")->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(1);
BENCHMARK(BM_Hrtf)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectFir)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HrtfFloor)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

void PrintGoals(const bench::TimesReporter& reporter) {
  std::printf("\nRatios (same run, medians)\n");
  for (int rate : {44100, 48000}) {
    for (int ch : {2, 6, 8}) {
      const std::string shape = "rate:" + std::to_string(rate) + "/ch:" + std::to_string(ch);
      reporter.PrintRatio("engine " + shape, "BM_Engine/" + shape, "BM_Zita/" + shape, 1.0);
    }
  }
  for (int rate : {44100, 48000}) {
    const std::string shape = "rate:" + std::to_string(rate);
    reporter.PrintRatio("hrtf " + shape, "BM_Hrtf/" + shape, "BM_DirectFir/" + shape, 1.0);
    // Both are one second of 8-channel audio per iteration.
    reporter.PrintRatio("hrtf / engine " + shape, "BM_Hrtf/" + shape, "BM_Engine/" + shape + "/ch:8", 0.3);
    // The least that row can read: the renderer's unavoidable arithmetic alone, at the
    // width of this run's kernel set. The renderer is held to at most 1.5x it: the mix of
    // the delayed channels, the input and history moves and the per-chunk set-up are
    // what the floor leaves out.
    const double floor = reporter.Ratio("BM_HrtfFloor/" + shape, "BM_Engine/" + shape + "/ch:8");
    if (floor >= 0) {
      std::printf("%-24s %7.2fx %s (information)\n", ("hrtf floor / engine " + shape).c_str(), floor,
                  "BM_Engine ch:8");
    }
    reporter.PrintRatio("hrtf / its floor " + shape, "BM_Hrtf/" + shape, "BM_HrtfFloor/" + shape, 1.5);
  }
  std::printf("\nShare of one core per stream (CPU per second of audio), goal < 1 %%\n");
  for (int rate : {44100, 48000}) {
    for (int ch : {2, 6, 8}) {
      const std::string shape = "rate:" + std::to_string(rate) + "/ch:" + std::to_string(ch);
      const double ms = reporter.TimeOf("BM_Engine/" + shape);
      if (ms < 0) continue;
      std::printf("%-24s %7.3f %%  %s\n", ("engine " + shape).c_str(), ms / 10.0, ms / 10.0 < 1.0 ? "met" : "NOT met");
    }
  }
  for (const WorstPacketFigures& f : g_worst) {
    std::printf("\nWorst packet, 48 kHz 8 ch %d ms packets, 99.9th percentile of %d packets, %s\n", f.packetUs / 1000,
                kWorstPackets,
                f.realTime ? "at real-time priority (as at DISPATCH_LEVEL, no thread takes the processor)"
                           : "real-time priority refused: packets other threads preempt count");
    std::printf("  wall clock %7.1f us, thread CPU %7.1f us (max %.1f us), reference p99.9 %.1f us  goal <= 100 us: %s\n",
                f.p999Us, f.cpuP999Us, f.maxUs, f.referenceP999Us, f.p999Us <= 100.0 ? "met" : "NOT met");
    std::printf("  reference, fixed work of the mean packet timed the same way: p50 %.1f us, p99.9 %.1f us\n",
                f.referenceP50Us, f.referenceP999Us);
    std::printf("  %zu packets switched out (%zu of them waiting themselves), %zu took page faults (%ld); p99.9 of the "
                "others %.1f us, reference %.1f us\n",
                f.switched, f.waited, f.faulted, f.faults, f.calmP999Us, f.referenceCalmP999Us);
    const double share = f.cpuMeanUs / f.packetUs * 100.0;
    std::printf("  mean CPU %.2f us a packet, %.3f %% of one core  goal <= 1 %%: %s\n", f.cpuMeanUs, share,
                share <= 1.0 ? "met" : "NOT met");
  }
  std::printf("(the packets of each signal: the counters of BM_EngineBlocks)\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Five repetitions interleaved with the other benchmarks': a renderer and its floor
  // measured minutes apart on a shared machine saw different loads.
  bench::InitializeRepeated(&argc, &argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintGoals(reporter);
  benchmark::Shutdown();
  return 0;
}
