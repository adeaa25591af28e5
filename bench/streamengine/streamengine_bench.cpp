// CPU time of CStreamEngine::FillPacket and CDspGainLimiter::Process beside a memcpy of
// the same bytes, each timed the same way in the same run (the benchmark loop only, no
// clock read per call), with the real-time factor of each.
//
// At the end a table of ratios (ours / memcpy, medians of five repetitions) is printed
// with its goal:
//   FillPacket, 8 channels, 48 kHz, 1 ms and 125 us packets, no lists: <= 3
// and, for information, the other modes and the gain limiter. The pass with one
// pass-through client, 8 channels, 48 kHz, 1 ms packets, is held to a bound that
// shares no code with it: <= 1.5 times
//   goal(device samples -> float) x bound kernel of that conversion over the packet
//   + goal(float -> device samples) x bound kernel of that conversion
//   + a spin lock taken and released and the float mode set and put back,
// the goals and bound kernels being those the conversions themselves are held to
// (bench/conversion_bounds.h; a set without a bound kernel, the portable one, has no
// such row). The pass's transposes, its checks and its client calls have to fit in
// the half the 1.5 leaves. Beside it, for information: its two fused conversions
// alone and the pass with no frames (its fixed part).
//
// The time of single calls is a separate benchmark (CallTimes), which reads the clock
// around every call of a fixed number of calls and reports the distribution as p50_us,
// p99_us and max_us; on a shared machine its maximum says more about the machine than
// about the pass.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GainLimiter.h"
#include "StreamEngine.h"
#include "km/testapi.h"
#include "platform/dsp.h"
#include "bench/conversion_bounds.h"
#include "bench/kernels.h"

namespace {

using Clock = std::chrono::steady_clock;

// Modes of the packet pass (the last benchmark argument).
enum Mode : int {
  kNoLists = 0,        // nothing registered: the pass only checks and returns
  kStreamControl = 1,  // one pass-through stream control
  kTwoClients = 2,     // a pass-through client on each client list
  kOneClient = 3,      // one pass-through client
};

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

// A client object answering RunSecond and RunFirst by touching its buffers and
// passing the audio through unchanged.
class PassClient : public IStreamClient, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit PassClient(PUNKNOWN outer) : CUnknown(outer) {}
  STDMETHODIMP_(NTSTATUS) ClientSlot3() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ClientSlot4() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ClientSlot5() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ClientSlot6() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunSecond(const WAVEFORMATEXTENSIBLE*, float* const* c, ULONG) override {
    benchmark::DoNotOptimize(c[0][0]);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RunFirst(const WAVEFORMATEXTENSIBLE*, float* const* c, ULONG) override {
    benchmark::DoNotOptimize(c[0][0]);
    return STATUS_SUCCESS;
  }
};
NTSTATUS PassClient::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = PVOID(static_cast<PSTREAMCLIENT>(this));
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

template <class T>
T* Make() {
  T* object = new (NonPagedPoolNx, 'hcnB') T(nullptr);
  object->GetNonDelegatingUnknown()->AddRef();
  return object;
}

template <class T>
void Drop(T* object) {
  object->GetNonDelegatingUnknown()->Release();
}

WAVEFORMATEXTENSIBLE Format(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Bytes starting on a 64-byte line, as a device's DMA buffer would.
class LineBytes {
 public:
  explicit LineBytes(size_t n) : size_(n), p_(static_cast<UCHAR*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
    for (size_t i = 0; i < n; ++i) p_[i] = static_cast<UCHAR>(i * 29);
  }
  ~LineBytes() { std::free(p_); }
  LineBytes(const LineBytes&) = delete;
  LineBytes& operator=(const LineBytes&) = delete;
  UCHAR* data() const { return p_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  UCHAR* p_;
};

// The packet shape of the first four arguments: rate, channels, bits, packet us.
struct Shape {
  explicit Shape(const benchmark::State& state)
      : rate(static_cast<DWORD>(state.range(0))),
        channels(static_cast<WORD>(state.range(1))),
        bits(static_cast<WORD>(state.range(2))),
        frames(static_cast<ULONG>(rate * state.range(3) / 1000000)),
        format(Format(channels, rate, bits)) {}
  ULONG Bytes() const { return frames * format.Format.nBlockAlign; }
  double AudioSeconds() const { return static_cast<double>(frames) / rate; }
  DWORD rate;
  WORD channels;
  WORD bits;
  ULONG frames;
  WAVEFORMATEXTENSIBLE format;
};

// An engine with its buffers and the current format, and what the mode registers.
class Rig {
 public:
  Rig(const Shape& shape, int mode) : mode_(mode) {
    engine_ = new (NonPagedPoolNx, 'hcnB') CStreamEngine(nullptr, 1);
    engine_->GetNonDelegatingUnknown()->AddRef();
    engine_->Init(STREAM_ENGINE_RENDER, 0);
    engine_->AllocateBuffers();
    engine_->SetCurrentFormat(&shape.format);
    control_ = Make<PassControl>();
    a_ = Make<PassClient>();
    b_ = Make<PassClient>();
    if (mode == kStreamControl) engine_->AddStreamControl(control_);
    if (mode == kTwoClients || mode == kOneClient) engine_->AddClient(a_);
    if (mode == kTwoClients) engine_->AddClientB(b_);
  }
  ~Rig() {
    if (mode_ == kTwoClients || mode_ == kOneClient) engine_->RemoveClient(a_);
    if (mode_ == kTwoClients) engine_->RemoveClientB(b_);
    Drop(a_);
    Drop(b_);
    Drop(engine_);
    Drop(control_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  CStreamEngine* engine() const { return engine_; }

 private:
  int mode_;
  CStreamEngine* engine_;
  PassControl* control_;
  PassClient* a_;
  PassClient* b_;
};

void SetRealTimeFactor(benchmark::State& state, double audioSecondsPerCall) {
  // CPU seconds per second of audio.
  state.counters["rtf"] = benchmark::Counter(
      audioSecondsPerCall, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Args: rate, channels, bits, packet microseconds, mode.
void BM_FillPacket(benchmark::State& state) {
  const Shape shape(state);
  Rig rig(shape, static_cast<int>(state.range(4)));
  LineBytes packet(shape.Bytes());
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      rig.engine()->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
      benchmark::ClobberMemory();
    }
  });
  SetRealTimeFactor(state, shape.AudioSeconds());
}

// The reference of BM_FillPacket: a memcpy of the packet's bytes, the same loop at the
// same level. Args: rate, channels, bits, packet microseconds.
void BM_PacketMemcpy(benchmark::State& state) {
  const Shape shape(state);
  LineBytes from(shape.Bytes()), to(shape.Bytes());
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::ClobberMemory();
    }
  });
  SetRealTimeFactor(state, shape.AudioSeconds());
}

// What of the one-client pass is the samples' own work: the two fused conversions of
// the same packet (device samples to the eight planar buffers and back, the kit
// operations the pass calls), each call under a save of the extended state the set's
// width needs, as the pass holds one; no lists, no lock, no client. Information beside
// the one-client rows: the part of their ratio no change to the pass around the
// conversions can take away. Args as BM_PacketMemcpy.
void BM_PacketConversions(benchmark::State& state) {
  const Shape shape(state);
  LineBytes packet(shape.Bytes());
  // One block in rising order, as the engine's buffers lie.
  const size_t stride = shape.frames + 16;
  std::vector<float> planar(stride * shape.channels);
  std::vector<float*> channels;
  for (WORD c = 0; c < shape.channels; ++c) channels.push_back(planar.data() + c * stride);
  const int width = platform::dsp::KernelWidth();
  const ULONG64 mask = width > 256 ? XSTATE_MASK_AVX | XSTATE_MASK_AVX512 : (width > 128 ? XSTATE_MASK_AVX : 0);
  const int frames = static_cast<int>(shape.frames);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      XSTATE_SAVE save;
      const bool saved = mask != 0 && NT_SUCCESS(KeSaveExtendedProcessorState(mask, &save));
      const int allowed = saved ? width : 128;
      switch (shape.bits) {
        case 16:
          platform::dsp::DeinterleaveInt16ToFloatScaled(reinterpret_cast<const std::int16_t*>(packet.data()),
                                                        shape.channels, frames, channels.data(), 15, allowed);
          platform::dsp::InterleaveFloatToInt16Scaled(channels.data(), shape.channels, frames,
                                                       reinterpret_cast<std::int16_t*>(packet.data()), -15, allowed);
          break;
        case 24:
          platform::dsp::DeinterleaveInt24ToFloatScaled(packet.data(), shape.channels, frames, channels.data(), 23,
                                                        allowed);
          platform::dsp::InterleaveFloatToInt24Scaled(channels.data(), shape.channels, frames, packet.data(), -23,
                                                       allowed);
          break;
        default:
          platform::dsp::DeinterleaveInt32ToFloatScaled(reinterpret_cast<const std::int32_t*>(packet.data()),
                                                        shape.channels, frames, channels.data(), 31, allowed);
          platform::dsp::InterleaveFloatToInt32Scaled(channels.data(), shape.channels, frames,
                                                       reinterpret_cast<std::int32_t*>(packet.data()), -31, allowed);
          break;
      }
      if (saved) KeRestoreExtendedProcessorState(&save);
      benchmark::ClobberMemory();
    }
  });
  SetRealTimeFactor(state, shape.AudioSeconds());
}

// The bound of the one-client pass (see PrintRatios), in pieces that share no code
// with the driver or its kit: the conversions' bound kernels (bench/conversion_bounds.h)
// over the packet's samples, device samples to one float buffer (direction 0) and
// back (direction 1), at the width of the set the run measures. Args as
// BM_PacketMemcpy, then the direction; registered only for a set with a bound and
// shapes whose sample count is a multiple of 64.
void BM_PacketBoundConversion(benchmark::State& state) {
  const Shape shape(state);
  const bool in = state.range(4) == 0;
  LineBytes packet(shape.Bytes() + 64);  // room for the 24-bit bound's reads and writes past the samples
  const int samples = static_cast<int>(shape.frames) * shape.channels;
  LineBytes floats(sizeof(float) * static_cast<size_t>(samples));
  auto* f = reinterpret_cast<float*>(floats.data());
  const int width = platform::dsp::KernelWidth();
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      switch (shape.bits) {
        case 16:
          if (in) bench::bounds::Int16ToFloat(width, reinterpret_cast<const std::int16_t*>(packet.data()), f, samples);
          if (!in) bench::bounds::FloatToInt16(width, f, reinterpret_cast<std::int16_t*>(packet.data()), samples);
          break;
        case 24:
          if (in) bench::bounds::Int24ToFloat(width, packet.data(), f, samples);
          if (!in) bench::bounds::FloatToInt24(width, f, packet.data(), samples);
          break;
        default:
          if (in) bench::bounds::Int32ToFloat(width, reinterpret_cast<const std::int32_t*>(packet.data()), f, samples);
          if (!in) bench::bounds::FloatToInt32(width, f, reinterpret_cast<std::int32_t*>(packet.data()), samples);
          break;
      }
      benchmark::ClobberMemory();
    }
  });
}

// The rest of the bound: what any pass must do around its conversions, written apart
// from the driver and the kernel stand-in. A spin lock taken and released (one atomic
// exchange that finds it free, one release store) and the float mode set for the pass
// and put back (the control register read, written with flush-to-zero and rounding
// to nearest, and written back), at the level the pass runs.
std::atomic<int> g_boundLock{0};

void BM_PacketLockAndFloatMode(benchmark::State& state) {
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      const unsigned saved = _mm_getcsr();
      _mm_setcsr((saved & ~0x6000u) | 0x8000u);
      while (g_boundLock.exchange(1, std::memory_order_acquire) != 0) {
      }
      benchmark::ClobberMemory();
      g_boundLock.store(0, std::memory_order_release);
      _mm_setcsr(saved);
    }
  });
}

// The one-client pass's fixed part: FillPacket with the client listed and no frames,
// which sets the float mode, saves the extended state, takes the lock, checks the
// format and comes back, converting nothing and calling no client. Information beside
// the one-client rows, with the plain conversions above: what the pass costs at least.
// Args as BM_PacketMemcpy.
void BM_PacketPassFrame(benchmark::State& state) {
  const Shape shape(state);
  Rig rig(shape, kOneClient);
  LineBytes packet(shape.Bytes());
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      rig.engine()->FillPacket(packet.data(), 0);
      benchmark::ClobberMemory();
    }
  });
}

// Single calls, each between two clock reads, into a table kept outside the timing.
// Args as BM_FillPacket.
constexpr int kTimedCalls = 20000;

void BM_FillPacketCallTimes(benchmark::State& state) {
  const Shape shape(state);
  Rig rig(shape, static_cast<int>(state.range(4)));
  LineBytes packet(shape.Bytes());
  std::vector<double> ns(kTimedCalls);
  size_t n = 0;
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      rig.engine()->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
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

// Args: rate, channels, packet microseconds.
struct Planar {
  Planar(int channels, int frames) : data(channels, std::vector<float>(frames)) {
    for (auto& c : data) {
      for (int i = 0; i < frames; ++i) c[i] = static_cast<float>((i * 7919) % 2001 - 1000) / 600.0f;
      pointers.push_back(c.data());
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

void BM_GainLimiter(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const WORD channels = static_cast<WORD>(state.range(1));
  const int frames = static_cast<int>(rate * state.range(2) / 1000000);
  CDspGainLimiter* limiter = new (NonPagedPoolNx, 'hcnB') CDspGainLimiter();
  limiter->Allocate();
  limiter->SetEnable(0);
  limiter->SetGain(1.0f);
  limiter->SetCeiling(1.0f);
  const WAVEFORMATEXTENSIBLE f = Format(channels, static_cast<DWORD>(rate), 32);
  limiter->SetFormat(&f);
  Planar planar(channels, frames);
  for (auto _ : state) {
    limiter->Process(planar.pointers.data(), frames);
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, static_cast<double>(frames) / rate);
  limiter->FreeBuffers();
  delete limiter;
}

// The reference of BM_GainLimiter: a memcpy of every channel's floats.
void BM_PlanarMemcpy(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const int frames = static_cast<int>(rate * state.range(2) / 1000000);
  Planar from(channels, frames), to(channels, frames);
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) std::memcpy(to.pointers[c], from.pointers[c], sizeof(float) * frames);
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state, static_cast<double>(frames) / rate);
}

constexpr int kRates[] = {48000, 96000, 192000};
constexpr int kChannels[] = {2, 6, 8};
constexpr int kBits[] = {16, 24, 32};
constexpr int kPackets[] = {1000, 125};

void FillArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "bits", "us", "mode"});
  for (int mode : {kNoLists, kStreamControl, kTwoClients, kOneClient})
    for (int rate : kRates)
      for (int ch : kChannels)
        for (int bits : kBits)
          for (int us : kPackets) b->Args({rate, ch, bits, us, mode});
}

void MemcpyArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "bits", "us"});
  for (int rate : kRates)
    for (int ch : kChannels)
      for (int bits : kBits)
        for (int us : kPackets) b->Args({rate, ch, bits, us});
}

// The single-call distribution for the rows with a goal.
void CallTimeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "bits", "us", "mode"});
  for (int mode : {kNoLists, kOneClient})
    for (int bits : kBits)
      for (int us : kPackets) b->Args({48000, 8, bits, us, mode});
}

void LimiterArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "us"});
  for (int rate : kRates)
    for (int ch : kChannels)
      for (int us : kPackets) b->Args({rate, ch, us});
}

BENCHMARK(BM_PacketMemcpy)->Apply(MemcpyArgs);
BENCHMARK(BM_FillPacket)->Apply(FillArgs);
BENCHMARK(BM_PacketConversions)->ArgNames({"rate", "ch", "bits", "us"})->Args({48000, 8, 16, 1000})
    ->Args({48000, 8, 24, 1000})->Args({48000, 8, 32, 1000});
BENCHMARK(BM_PacketLockAndFloatMode);
BENCHMARK(BM_PacketPassFrame)->ArgNames({"rate", "ch", "bits", "us"})->Args({48000, 8, 16, 1000})
    ->Args({48000, 8, 24, 1000})->Args({48000, 8, 32, 1000});
BENCHMARK(BM_FillPacketCallTimes)->Apply(CallTimeArgs)->Iterations(kTimedCalls)->Repetitions(1);
BENCHMARK(BM_PlanarMemcpy)->Apply(LimiterArgs);
BENCHMARK(BM_GainLimiter)->Apply(LimiterArgs);

// The ratios of the goals, from the times the reporter kept.
void PrintRatios(const bench::TimesReporter& reporter) {
  auto time_of = [&reporter](const std::string& name) { return reporter.TimeOf(name); };
  static const char* const kModeNames[] = {"no lists", "stream control", "two clients", "one client"};
  std::printf("\nRatios (ours / memcpy of the same bytes, same run, medians)\n");
  std::printf("%-46s %8s %12s  %s\n", "", "ratio", "ours/call", "goal");
  auto row = [&](const std::string& what, const std::string& ours, const std::string& reference, double goal) {
    const double o = time_of(ours), r = time_of(reference);
    if (o < 0 || r <= 0) return;
    const double ratio = o / r;
    char verdict[64] = "(information)";
    if (goal > 0) std::snprintf(verdict, sizeof verdict, "<= %.0f  %s", goal, ratio <= goal ? "met" : "NOT MET");
    std::printf("%-46s %8.2f %9.1f ns  %s\n", what.c_str(), ratio, o, verdict);
  };
  for (int mode : {kNoLists, kOneClient, kTwoClients, kStreamControl}) {
    for (int us : kPackets) {
      for (int bits : kBits) {
        const std::string shape = "rate:48000/ch:8/bits:" + std::to_string(bits) + "/us:" + std::to_string(us);
        double goal = 0;
        if (mode == kNoLists) goal = 3;
        row("FillPacket 8ch 48k " + std::to_string(bits) + "b " + std::to_string(us) + "us " + kModeNames[mode],
            "BM_FillPacket/" + shape + "/mode:" + std::to_string(mode), "BM_PacketMemcpy/" + shape, goal);
      }
    }
  }
  // The one-client row against its bound: the conversions' goals (conversion_bounds.h)
  // times their bound kernels over the packet's samples, plus the lock and float mode,
  // each measured by code that shares nothing with the pass. Fused multiply-add plays
  // no part: the bound kernels multiply nothing, and the pass uses it only where its
  // result equals the separate multiply and add (the 24-bit rounding offset), since
  // every kernel set must give the same bits.
  for (int bits : kBits) {
    const std::string shape = "rate:48000/ch:8/bits:" + std::to_string(bits) + "/us:1000";
    const std::string b = std::to_string(bits) + "b";
    row("  its two conversions alone, " + b + " 1000us", "BM_PacketConversions/" + shape, "BM_PacketMemcpy/" + shape,
        0);
    row("  the pass with no frames, " + b, "BM_PacketPassFrame/" + shape, "BM_PacketMemcpy/" + shape, 0);
    const double in = time_of("BM_PacketBoundConversion/" + shape + "/dir:0");
    const double out = time_of("BM_PacketBoundConversion/" + shape + "/dir:1");
    const double lock = time_of("BM_PacketLockAndFloatMode");
    const double pass = time_of("BM_FillPacket/" + shape + "/mode:" + std::to_string(kOneClient));
    if (in <= 0 || out <= 0 || lock <= 0 || pass <= 0) continue;
    const double goalIn = bits == 16
                              ? bench::bounds::kGoalInt16ToFloat
                              : (bits == 24 ? bench::bounds::kGoalInt24ToFloat : bench::bounds::kGoalInt32ToFloat);
    const double goalOut = bits == 16
                               ? bench::bounds::kGoalFloatToInt16
                               : (bits == 24 ? bench::bounds::kGoalFloatToInt24 : bench::bounds::kGoalFloatToInt32);
    const double bound = goalIn * in + goalOut * out + lock;
    std::printf("  %-44s %8s %9.1f ns  (information: %.2f x %.1f + %.2f x %.1f + %.1f)\n", ("bound, " + b).c_str(), "",
                bound, goalIn, in, goalOut, out, lock);
    const double ratio = pass / bound;
    std::printf("%-46s %8.2f %9.1f ns  <= 1.5  %s\n",
                ("FillPacket 8ch 48k " + b + " 1000us one client / bound").c_str(), ratio, pass,
                ratio <= 1.5 ? "met" : "NOT MET");
  }
  for (int us : kPackets) {
    const std::string shape = "rate:48000/ch:8/us:" + std::to_string(us);
    row("GainLimiter 8ch 48k " + std::to_string(us) + "us", "BM_GainLimiter/" + shape, "BM_PlanarMemcpy/" + shape, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Five repetitions of 0.1 s each by default (a call takes well under a millisecond
  // and the matrix is large), reported as aggregates, so one busy moment does not
  // decide a ratio; arguments given on the command line come after and win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  char min_time[] = "--benchmark_min_time=0.1";
  args.insert(args.begin() + 1, {repetitions, aggregates, min_time});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (bench::bounds::HasBound(platform::dsp::KernelWidth())) {
    auto* b = benchmark::RegisterBenchmark("BM_PacketBoundConversion", BM_PacketBoundConversion);
    b->ArgNames({"rate", "ch", "bits", "us", "dir"});
    for (int bits : kBits)
      for (int dir : {0, 1}) b->Args({48000, 8, bits, 1000, dir});
  }
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
