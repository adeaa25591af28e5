// CPU time per second of audio (real-time factor) of CStreamEngine::FillPacket and
// CDspGainLimiter::Process, with the ratio to a memcpy of the same bytes measured in
// the same run and the worst single call.
//
// Counters: rtf = CPU seconds per second of audio; x_memcpy = mean call / mean memcpy
// of the packet's bytes; worst_us = the slowest single call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "GainLimiter.h"
#include "StreamEngine.h"
#include "km/testapi.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// A client object answering slots 7 and 8 by touching its buffers.
struct ClientFace : public IUnknown {
  virtual NTSTATUS S3() = 0;
  virtual NTSTATUS S4() = 0;
  virtual NTSTATUS S5() = 0;
  virtual NTSTATUS S6() = 0;
  virtual NTSTATUS Second(const WAVEFORMATEXTENSIBLE*, float* const*, ULONG) = 0;
  virtual NTSTATUS First(const WAVEFORMATEXTENSIBLE*, float* const*, ULONG) = 0;

 protected:
  ~ClientFace() = default;
};
class PassClient : public ClientFace, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit PassClient(PUNKNOWN outer) : CUnknown(outer) {}
  NTSTATUS S3() override { return STATUS_SUCCESS; }
  NTSTATUS S4() override { return STATUS_SUCCESS; }
  NTSTATUS S5() override { return STATUS_SUCCESS; }
  NTSTATUS S6() override { return STATUS_SUCCESS; }
  NTSTATUS Second(const WAVEFORMATEXTENSIBLE*, float* const* c, ULONG) override {
    benchmark::DoNotOptimize(c[0][0]);
    return STATUS_SUCCESS;
  }
  NTSTATUS First(const WAVEFORMATEXTENSIBLE*, float* const* c, ULONG) override {
    benchmark::DoNotOptimize(c[0][0]);
    return STATUS_SUCCESS;
  }
};
NTSTATUS PassClient::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = PVOID(static_cast<ClientFace*>(this));
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

template <class T>
T* Make() {
  T* object = new (NonPagedPoolNx, 'hcnB') T(nullptr);
  object->GetNonDelegatingUnknown()->AddRef();
  return object;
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

// Mean ns of a memcpy of `bytes`, measured now.
double MemcpyNs(size_t bytes) {
  std::vector<unsigned char> a(bytes, 1), b(bytes);
  const int reps = 4000;
  const auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / reps;
}

void Report(benchmark::State& state, double audioSecondsPerCall, double totalNs, double worstNs, double memcpyNs) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["rtf"] = benchmark::Counter(audioSecondsPerCall, benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
  state.counters["x_memcpy"] = (totalNs / calls) / memcpyNs;
  state.counters["worst_us"] = worstNs / 1000.0;
}

// Args: rate, channels, bits, packet microseconds, mode (0 none, 1 pass-through
// control, 2 two clients).
void BM_FillPacket(benchmark::State& state) {
  const DWORD rate = static_cast<DWORD>(state.range(0));
  const WORD channels = static_cast<WORD>(state.range(1));
  const WORD bits = static_cast<WORD>(state.range(2));
  const ULONG frames = static_cast<ULONG>(rate * state.range(3) / 1000000);
  const int mode = static_cast<int>(state.range(4));

  CStreamEngine* engine = new (NonPagedPoolNx, 'hcnB') CStreamEngine(nullptr, 1);
  engine->GetNonDelegatingUnknown()->AddRef();
  engine->Init(STREAM_ENGINE_RENDER, 0);
  engine->AllocateBuffers();
  const WAVEFORMATEXTENSIBLE f = Format(channels, rate, bits);
  engine->SetCurrentFormat(&f);
  PassControl* control = Make<PassControl>();
  PassClient* a = Make<PassClient>();
  PassClient* b = Make<PassClient>();
  if (mode == 1) engine->AddStreamControl(control);
  if (mode == 2) {
    engine->AddClient(a);
    engine->AddClientB(b);
  }
  std::vector<UCHAR> packet(static_cast<size_t>(frames) * f.Format.nBlockAlign);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<UCHAR>(i * 29);
  const double memcpyNs = MemcpyNs(packet.size());

  double total = 0, worst = 0;
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      engine->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      total += ns;
      worst = std::max(worst, ns);
      benchmark::ClobberMemory();
    }
  });
  Report(state, static_cast<double>(frames) / rate, total, worst, memcpyNs);
  if (mode == 2) {
    engine->RemoveClient(a);
    engine->RemoveClientB(b);
  }
  a->GetNonDelegatingUnknown()->Release();
  b->GetNonDelegatingUnknown()->Release();
  engine->GetNonDelegatingUnknown()->Release();
  control->GetNonDelegatingUnknown()->Release();
}

// Args: rate, channels, packet microseconds.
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
  std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
  std::vector<float*> ptrs;
  for (auto& c : data) {
    for (int i = 0; i < frames; ++i) c[i] = static_cast<float>((i * 7919) % 2001 - 1000) / 600.0f;
    ptrs.push_back(c.data());
  }
  const double memcpyNs = MemcpyNs(static_cast<size_t>(frames) * channels * sizeof(float));
  double total = 0, worst = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    limiter->Process(ptrs.data(), frames);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    total += ns;
    worst = std::max(worst, ns);
    benchmark::ClobberMemory();
  }
  Report(state, static_cast<double>(frames) / rate, total, worst, memcpyNs);
  limiter->FreeBuffers();
  delete limiter;
}

void FillArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "bits", "us", "mode"});
  for (int mode : {0, 1, 2})
    for (int rate : {48000, 96000, 192000})
      for (int ch : {2, 6, 8})
        for (int bits : {16, 24, 32})
          for (int us : {1000, 125}) b->Args({rate, ch, bits, us, mode});
}

void LimiterArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "us"});
  for (int rate : {48000, 96000, 192000})
    for (int ch : {2, 6, 8})
      for (int us : {1000, 125}) b->Args({rate, ch, us});
}

BENCHMARK(BM_FillPacket)->Apply(FillArgs);
BENCHMARK(BM_GainLimiter)->Apply(LimiterArgs);

}  // namespace

BENCHMARK_MAIN();
