// CPU time of the packet pass carrying the heaviest effect chain of a render stream:
// CStreamEngine::FillPacket with the surround-headphone effect unit (switched on), a
// gain volume unit and the engine's gain limiter on its stream-control list, beside
// the dry pass (the same conversions with one pass-through stream control), each
// timed the same way in the same run. 48 kHz, 16-bit, 2, 6 and 8 channels, 10 ms and
// 1 ms packets. The counter "rtf" is CPU seconds per second of audio (the CPU share
// of one core).
//
// At the end: the ratio chain / dry per shape (medians of five repetitions) and the
// chain's CPU share, against our budget for the heaviest shape (8 channels in 1 ms
// packets at most 2% of one core, rtf <= 0.02); the worst single call of each shape (a separate benchmark that reads
// the clock around each call, kept out of the ratio runs); and the pool allocations
// made by 1,000 packets of each chain, counted before the timed runs (goal: none).
// BM_ChainWorstPacket: the heaviest shape's 99.9th-percentile packet of 100,000 on
// one core (goal <= 100 us) and its mean CPU share (goal <= 1 % of one core).
#include <benchmark/benchmark.h>
#include <bench/packet_times.h>
#include <bench/times_reporter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GainLimiter.h"
#include "StreamEngine.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSurround.h"
#include "USBUnit.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "bench/kernels.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG kTag = 'hcnB';
constexpr ULONG kEffectControl = 0x8C;
constexpr ULONG kGainControl = 0x82;

// The feature unit the units are made on: the effect switch reads on, the gain
// control has eight channels at -6 dB.
class BenchFeature : public IUSBSwitchControl, public IUSBVolumeControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  BenchFeature(PUNKNOWN outer, ULONG id) : CUSBUnit(outer, id) {}
  STDMETHODIMP_(NTSTATUS) GetSwitchValue(ULONG, ULONG, PUCHAR value) override {
    *value = 1;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetSwitchValue(ULONG, ULONG, UCHAR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportSwitchChannel(ULONG, PULONG count) override {
    *count = 1;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG, ULONG, PLONG value) override {
    *value = -6 << 16;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG, ULONG, LONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(ULONG, PLONG maximum, PLONG minimum, PLONG resolution) override {
    *maximum = 0;
    *minimum = -60 << 16;
    *resolution = 1 << 16;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportVolumeChannel(ULONG, PULONG count) override {
    *count = 8;
    return STATUS_SUCCESS;
  }
};
NTSTATUS BenchFeature::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUSBSwitchControl)) {
    *object = PVOID(static_cast<PUSBSWITCHCONTROL>(this));
  } else if (IsEqualGUID(iid, IID_IUSBVolumeControl)) {
    *object = PVOID(static_cast<PUSBVOLUMECONTROL>(this));
  } else {
    return CUSBUnit::NonDelegatingQueryInterface(iid, object);
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// The engine's own limiter (gain 1.0, ceiling 1.0) on the channel buffers, as the
// last stream control.
class EngineLimiter : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit EngineLimiter(PUNKNOWN outer) : CUnknown(outer) {
    limiter_.Allocate();
    limiter_.SetEnable(0);
    limiter_.SetGain(1.0f);
    limiter_.SetCeiling(1.0f);
  }
  ~EngineLimiter() override { limiter_.FreeBuffers(); }
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* f) override {
    limiter_.SetFormat(f);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Flush() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE*, PVOID b, ULONG frames) override {
    limiter_.Process(static_cast<float* const*>(b), static_cast<int>(frames));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }

 private:
  CDspGainLimiter limiter_;
};
NTSTATUS EngineLimiter::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = PVOID(static_cast<PSTREAMCONTROL>(this));
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// The dry pass's stream control: touches the buffers, changes nothing.
class PassControl : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit PassControl(PUNKNOWN outer) : CUnknown(outer) {}
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Flush() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE*, PVOID b, ULONG) override {
    benchmark::DoNotOptimize(b);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
};
NTSTATUS PassControl::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = PVOID(static_cast<PSTREAMCONTROL>(this));
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

template <class T, class... Args>
T* Make(Args... args) {
  T* object = new (NonPagedPoolNx, kTag) T(nullptr, args...);
  object->GetNonDelegatingUnknown()->AddRef();
  return object;
}
template <class T>
void Drop(T* object) {
  if (object) object->GetNonDelegatingUnknown()->Release();
}

WAVEFORMATEXTENSIBLE Format(WORD channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = 48000;
  f.Format.wBitsPerSample = 16;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 2);
  f.Format.nAvgBytesPerSec = 48000u * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 16;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

enum Mode : int { kDry = 0, kChain = 1 };

// An engine of one shape with the dry pass's control or the whole chain, and a packet
// of a tone on every channel.
class Rig {
 public:
  Rig(WORD channels, ULONG frames, int mode) : format_(Format(channels)), packet_(frames * channels * 2) {
    engine_ = Make<CStreamEngine>(ULONG{1});
    engine_->Init(STREAM_ENGINE_RENDER, 0);
    engine_->AllocateBuffers();
    engine_->SetCurrentFormat(&format_);
    if (mode == kDry) {
      pass_ = Make<PassControl>();
      engine_->AddStreamControl(pass_);
    } else {
      feature_ = Make<BenchFeature>(ULONG{2});
      PVOID context = Bus().Pdo();
      surround_ = Make<CUSB20ZorvSurroundHeadPhoneUnit>(ULONG{5});
      surround_->Init(static_cast<PAUDIOUNIT>(feature_), kEffectControl, context);
      gain_ = Make<CUSBGainVolumeUnit>(ULONG{6});
      gain_->InitFromFeatureUnit(static_cast<PAUDIOUNIT>(feature_), kGainControl, context);
      limiter_ = Make<EngineLimiter>();
      engine_->AddUnit(static_cast<PAUDIOUNIT>(surround_));
      engine_->AddUnit(static_cast<PAUDIOUNIT>(gain_));
      engine_->AddStreamControl(limiter_);
      surround_->SetFormat(&format_);
      limiter_->SetFormat(&format_);
    }
    for (ULONG i = 0; i < frames; ++i) {
      for (WORD c = 0; c < channels; ++c) {
        const auto s = static_cast<SHORT>(12000.0 * std::sin(0.05 * (i + 1) * (c + 1)));
        std::memcpy(&packet_[(i * channels + c) * 2], &s, 2);
      }
    }
  }
  ~Rig() {
    Drop(engine_);
    Drop(pass_);
    Drop(limiter_);
    Drop(gain_);
    Drop(surround_);
    Drop(feature_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  void Fill() { engine_->FillPacket(packet_.data(), static_cast<ULONG>(packet_.size())); }

  // The PDO whose driver key holds the units' settings.
  static km::io::test::BusDevice& Bus() {
    static km::io::test::BusDevice bus(u"effectbench");
    return bus;
  }

 private:
  WAVEFORMATEXTENSIBLE format_;
  std::vector<UCHAR> packet_;
  CStreamEngine* engine_ = nullptr;
  PassControl* pass_ = nullptr;
  BenchFeature* feature_ = nullptr;
  CUSB20ZorvSurroundHeadPhoneUnit* surround_ = nullptr;
  CUSBGainVolumeUnit* gain_ = nullptr;
  EngineLimiter* limiter_ = nullptr;
};

ULONG FramesOf(int64_t us) { return static_cast<ULONG>(48000 * us / 1000000); }

// Args: channels, packet microseconds, mode.
void BM_EffectPath(benchmark::State& state) {
  const ULONG frames = FramesOf(state.range(1));
  Rig rig(static_cast<WORD>(state.range(0)), frames, static_cast<int>(state.range(2)));
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      rig.Fill();
      benchmark::ClobberMemory();
    }
  });
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(frames) / 48000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Single calls of the chain, each between two clock reads, into a table kept outside
// the timing. Args: channels, packet microseconds.
constexpr int kTimedCalls = 20000;
void BM_ChainCallTimes(benchmark::State& state) {
  Rig rig(static_cast<WORD>(state.range(0)), FramesOf(state.range(1)), kChain);
  std::vector<double> ns(kTimedCalls);
  size_t n = 0;
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      rig.Fill();
      const auto t1 = Clock::now();
      if (n < ns.size()) ns[n++] = std::chrono::duration<double, std::nano>(t1 - t0).count();
      benchmark::ClobberMemory();
    }
  });
  ns.resize(n);
  std::sort(ns.begin(), ns.end());
  auto at = [&ns](double q) { return ns.empty() ? 0.0 : ns[static_cast<size_t>(q * (ns.size() - 1))] / 1000.0; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
}

// The worst packet of the heaviest shape (8 channels, 1 ms packets), as the 99.9th
// percentile of 100,000 packets (100 seconds of audio) after one second of warm-up,
// each packet between two reads of the wall clock and of the thread's CPU clock
// (the second leaves out what a busy machine's preemptions add). Run it pinned to
// one core. Its figures are kept here for the goal lines at the end.
constexpr int kWorstPackets = 100000;
constexpr int kWorstWarmUp = 1000;
struct WorstPacketFigures {
  bool ran = false;
  double p999Us = 0, cpuP999Us = 0, cpuMeanUs = 0, maxUs = 0;
};
WorstPacketFigures g_worst;

void BM_ChainWorstPacket(benchmark::State& state) {
  Rig rig(8, FramesOf(1000), kChain);
  bench::PacketTimes times(kWorstPackets);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      for (int p = 0; p < kWorstWarmUp + kWorstPackets; ++p) {
        times.Time(p >= kWorstWarmUp, [&] { rig.Fill(); });
      }
    }
  });
  times.Sort();
  g_worst.ran = !times.Empty();
  g_worst.p999Us = times.WallUs(0.999);
  g_worst.cpuP999Us = times.CpuUs(0.999);
  g_worst.maxUs = times.WallUs(1.0);
  g_worst.cpuMeanUs = times.CpuMeanUs();
  state.counters["p50_us"] = times.WallUs(0.50);
  state.counters["p999_us"] = g_worst.p999Us;
  state.counters["max_us"] = g_worst.maxUs;
  state.counters["cpu_p999_us"] = g_worst.cpuP999Us;
  state.counters["cpu_mean_us"] = g_worst.cpuMeanUs;
}

constexpr int kChannels[] = {2, 6, 8};
constexpr int kPackets[] = {10000, 1000};

void PathArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ch", "us", "mode"});
  for (int mode : {kDry, kChain})
    for (int ch : kChannels)
      for (int us : kPackets) b->Args({ch, us, mode});
}
void CallArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ch", "us"});
  for (int ch : kChannels)
    for (int us : kPackets) b->Args({ch, us});
}

BENCHMARK(BM_EffectPath)->Apply(PathArgs);
BENCHMARK(BM_ChainCallTimes)->Apply(CallArgs)->Iterations(kTimedCalls)->Repetitions(1);
BENCHMARK(BM_ChainWorstPacket)->Iterations(1)->Repetitions(1);

// Pool allocations of 1,000 packets of the chain per shape, after one warm-up packet.
void CountAllocations() {
  std::printf("Pool allocations on the path (1,000 packets after the first):\n");
  for (int ch : kChannels) {
    for (int us : kPackets) {
      Rig rig(static_cast<WORD>(ch), FramesOf(us), kChain);
      std::uint64_t made = 0;
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        rig.Fill();
        const std::uint64_t before = km::test::PoolAttempts();
        for (int i = 0; i < 1000; ++i) rig.Fill();
        made = km::test::PoolAttempts() - before;
      });
      std::printf("  %d ch %5d us: %llu%s\n", ch, us, static_cast<unsigned long long>(made), made ? "  NOT MET" : "");
    }
  }
}

void PrintRatios(const bench::TimesReporter& reporter) {
  std::printf("\nChain / dry pass (same run, medians), and the chain's CPU share of one core\n");
  std::printf("%-22s %8s %10s %10s  %s\n", "", "ratio", "chain/call", "rtf", "goal");
  for (int us : kPackets) {
    for (int ch : kChannels) {
      const std::string shape = "ch:" + std::to_string(ch) + "/us:" + std::to_string(us);
      const double chain = reporter.TimeOf("BM_EffectPath/" + shape + "/mode:1");
      const double dry = reporter.TimeOf("BM_EffectPath/" + shape + "/mode:0");
      if (chain < 0 || dry <= 0) continue;
      // Times are in ns per packet; a packet is `us` microseconds of audio.
      const double rtf = chain / (us * 1000.0);
      char goal[48] = "(information)";
      if (ch == 8 && us == 1000) std::snprintf(goal, sizeof goal, "rtf <= 0.02: %s", rtf <= 0.02 ? "met" : "NOT MET");
      std::printf("%-22s %8.2f %7.1f us %10.4f  %s\n",
                  (std::to_string(ch) + " ch " + std::to_string(us) + " us").c_str(), chain / dry, chain / 1000.0, rtf,
                  goal);
    }
  }
  if (g_worst.ran) {
    std::printf("\nThe chain's worst packet, 8 ch 1 ms packets, 99.9th percentile of %d packets\n", kWorstPackets);
    std::printf("  wall clock %7.1f us, thread CPU %7.1f us (max %.1f us)  goal <= 100 us: %s\n", g_worst.p999Us,
                g_worst.cpuP999Us, g_worst.maxUs, g_worst.p999Us <= 100.0 ? "met" : "NOT MET");
    // Each packet is 1,000 us of audio.
    const double share = g_worst.cpuMeanUs / 1000.0 * 100.0;
    std::printf("  mean CPU %.2f us a packet, %.3f %% of one core  goal <= 1 %%: %s\n", g_worst.cpuMeanUs, share,
                share <= 1.0 ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  char min_time[] = "--benchmark_min_time=0.1";
  args.insert(args.begin() + 1, {repetitions, aggregates, min_time});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CountAllocations();
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
