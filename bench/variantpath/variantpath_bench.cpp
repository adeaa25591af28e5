// CPU time per second of 48 kHz audio of the two effect paths that run an engine on
// the transfer path, beside zita-convolver running the same filters, timed the same
// way in the same run (the benchmark loop only; no clock read or allocation in it):
//
// - BM_OliveSurroundPath/ch: CUSBOliveZorvSurroundUnit::Process switched on, 16-bit
//   PCM blocks of 10 ms: the dry copy folded and limited, the wet copy through the
//   headphone-surround engine and the double-gain limiter. Reference BM_ZitaSurround/ch:
//   the engine's filter set through zita-convolver (ZitaRigs.h).
// - BM_VirtualSpeakerPath/ch: CVirtualSpeakerUnit::Process switched on, the same
//   blocks: the dry copy, the wet copy through the speaker panner, the binaural
//   renderer, the wet gain and the limiter. Reference BM_ZitaHrtf: the renderer's
//   filters through zita-convolver in 64-frame quanta.
//
// Goals printed at the end: each path at most 1.0x its reference, and under 2 % of
// one core (CPU per second of audio).
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "USBUAUnitKVOlive.h"
#include "USBUAUnitVirtualSpeaker.h"
#include "ZitaRigs.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "bench/kernels.h"

namespace {

constexpr ULONG kBenchTag = 'hcnB';
constexpr int kRate = 48000;
constexpr int kPacket = kRate / 100;

struct Planar {
  Planar(int channels, int frames) : data(channels, std::vector<float>(frames)) {
    unsigned x = 12345;
    for (auto& c : data) {
      for (float& v : c) {
        x = x * 1664525u + 1013904223u;
        v = 0.25f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 24);
      }
      pointers.push_back(c.data());
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

WAVEFORMATEXTENSIBLE Pcm(WORD channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = kRate;
  f.Format.wBitsPerSample = 16;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 2);
  f.Format.nAvgBytesPerSec = kRate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 16;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// The PDO whose driver key holds the units' settings.
km::io::test::BusDevice& Bus() {
  static km::io::test::BusDevice bus(u"variantbench");
  return bus;
}

void SetRealTimeFactor(benchmark::State& state, double audioSecondsPerIteration) {
  state.counters["rtf"] = benchmark::Counter(
      audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One second of 10 ms blocks through a unit's stream-control face at DISPATCH_LEVEL.
void RunSecond(benchmark::State& state, IStreamControl* stream, WORD channels) {
  const WAVEFORMATEXTENSIBLE format = Pcm(channels);
  stream->SetFormat(&format);
  Planar source(channels, kPacket);
  Planar work(channels, kPacket);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < 100; ++p) {
        for (int c = 0; c < channels; ++c)
          std::copy(source.data[c].begin(), source.data[c].end(), work.data[c].begin());
        stream->Process(&format, work.pointers.data(), kPacket);
      }
      benchmark::ClobberMemory();
    }
  });
  SetRealTimeFactor(state, 1.0);
}

void BM_OliveSurroundPath(benchmark::State& state) {
  const WORD channels = static_cast<WORD>(state.range(0));
  auto* unit = new (NonPagedPoolNx, kBenchTag) CUSBOliveZorvSurroundUnit(nullptr, 5);
  unit->GetNonDelegatingUnknown()->AddRef();
  unit->DspSetUp(nullptr, 0x8C, Bus().Pdo());
  unit->SetEffectEnable(1);
  IStreamControl* stream = static_cast<IStreamControl*>(unit);
  RunSecond(state, stream, channels);
  unit->GetNonDelegatingUnknown()->Release();
}

void BM_VirtualSpeakerPath(benchmark::State& state) {
  const WORD channels = static_cast<WORD>(state.range(0));
  auto* unit = new (NonPagedPoolNx, kBenchTag) CVirtualSpeakerUnit(nullptr, 6, kBenchTag);
  unit->GetNonDelegatingUnknown()->AddRef();
  unit->Init(nullptr, Bus().Pdo());
  const LONG on = 1;
  unit->SetValues(0, 1, &on);
  RunSecond(state, static_cast<IStreamControl*>(unit), channels);
  unit->GetNonDelegatingUnknown()->Release();
}

void BM_ZitaSurround(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  bench::ZitaSurroundRig rig(channels);
  Planar source(channels, 512);
  std::vector<float> l(512), r(512);
  const int quanta = (kRate + 511) / 512;
  for (auto _ : state) {
    for (int q = 0; q < quanta; ++q) rig.Quantum(source.pointers.data(), l.data(), r.data());
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, static_cast<double>(quanta) * 512 / kRate);
}

void BM_ZitaHrtf(benchmark::State& state) {
  bench::ZitaHrtfRig rig(kRate);
  Planar source(8, bench::ZitaHrtfRig::kQuantum);
  std::vector<float> l(bench::ZitaHrtfRig::kQuantum), r(bench::ZitaHrtfRig::kQuantum);
  const int quanta = kRate / bench::ZitaHrtfRig::kQuantum;
  for (auto _ : state) {
    for (int q = 0; q < quanta; ++q) rig.Quantum(source.pointers.data(), l.data(), r.data());
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, 1.0);
}

BENCHMARK(BM_OliveSurroundPath)->ArgName("ch")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZitaSurround)->ArgName("ch")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualSpeakerPath)->ArgName("ch")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZitaHrtf)->Unit(benchmark::kMillisecond);

void PrintGoals(const bench::TimesReporter& reporter) {
  std::printf("\nRatios (same run, medians), goal <= 1.0x\n");
  for (const char* ch : {"ch:2", "ch:8"}) {
    const std::string shape = ch;
    reporter.PrintRatio("olive surround " + shape, "BM_OliveSurroundPath/" + shape, "BM_ZitaSurround/" + shape, 1.0);
    reporter.PrintRatio("virtual speaker " + shape, "BM_VirtualSpeakerPath/" + shape, "BM_ZitaHrtf", 1.0);
  }
  std::printf("\nShare of one core (CPU per second of audio), goal < 2 %%\n");
  for (const char* name : {"BM_OliveSurroundPath/ch:2", "BM_OliveSurroundPath/ch:8", "BM_VirtualSpeakerPath/ch:2",
                           "BM_VirtualSpeakerPath/ch:8"}) {
    const double ms = reporter.TimeOf(name);
    if (ms < 0) continue;
    std::printf("%-30s %7.3f %%  %s\n", name, ms / 10.0, ms / 10.0 < 2.0 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintGoals(reporter);
  benchmark::Shutdown();
  return 0;
}
