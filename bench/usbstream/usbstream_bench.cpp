// CPU time of one 10 ms render transfer through a USB render engine: a completion and
// the one new transfer it sends (packet sizing, a reason-3 record to each of 1 to 3
// clients that copy their audio into the buffer, the packet fill, and on the
// per-controller engine the limiter and the reduction to two channels), beside a
// memcpy of the same bytes, each timed the same way in the same run.
//
// The bus below the engine is a stand-in that keeps the IRP; the benchmark completes
// it, which sends the next one, so each iteration is one transfer. At the end a table
// prints each case's CPU share of the transfer's 10 ms and its ratio to the memcpy:
//   2 ch / 16-bit / 48 kHz, UAC 1.0 engine, 1-3 clients
//   8 ch / 16-bit / 44.1 kHz, per-controller engine (limiter and compaction), 1-3 clients
// goal: a share of at most 1 % of the transfer's duration.
//
// WorstCompletion times each of 20,000 transfers singly (clock reads around every
// call, apart from the timed benchmarks) and reports the worst as max_us.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ksmedia.h>

#include "AudioHal.h"
#include "USBStreamRender.h"
#include "USBStreamVariants.h"
#include "km/testapi.h"
#include "bench/kernels.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bus: every sent IRP is kept for the benchmark to complete.
class HeldBus : public IUSBDev {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = static_cast<IUSBDev*>(this);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override { return nullptr; }
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override { return nullptr; }
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override { return 0; }
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP irp) override {
    held = irp;
    return STATUS_PENDING;
  }
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB) override { return STATUS_NOT_SUPPORTED; }
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG frame) override {
    *frame = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PIRP) AllocateIrp() override { return IoAllocateIrp(2, FALSE); }
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP irp) override {
    IoFreeIrp(irp);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CyclePort() override { return FALSE; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override { return nullptr; }
  STDMETHODIMP_(LONG) AcquireIoReference() override { return 1; }
  STDMETHODIMP_(LONG) ReleaseIoReference() override { return 0; }
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override { return STATUS_NOT_SUPPORTED; }
  PIRP held = nullptr;
};

class BusHal : public CAudioHal {
 public:
  BusHal(PUNKNOWN outer, IUSBDev* bus) : CAudioHal(outer), bus_(bus) {}
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) return bus_->QueryInterface(iid, object);
    return CAudioHal::NonDelegatingQueryInterface(iid, object);
  }

 private:
  IUSBDev* bus_;
};

// The engine opened and running on the held bus without the interface requests:
// what Open leaves behind, set up directly.
template <class Base>
class BenchEngine : public Base {
 public:
  BenchEngine(PUNKNOWN outer) : Base(outer, 1, 0) {}
  bool Prime(const WAVEFORMATEXTENSIBLE& format) {
    this->m_PacketsPerMs = 1;
    this->m_FramesPerUrb = 10;
    this->m_UrbsInFlight = 1;
    this->m_BaseSamplesPerPacket = format.Format.nSamplesPerSec / 1000;
    this->m_DataBytes = this->ComputeDataBufferBytes(&format.Format);
    this->m_UrbBytes = USB_STREAM_URB_BYTES(10);
    this->InitializeLookasideLists();
    if (!NT_SUCCESS(this->CreatePool(&this->m_DataPool))) return false;
    info_ = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, TAG_URB));
    if (!info_) return false;
    std::memset(info_, 0, 64);
    info_->NumberOfPipes = 1;
    info_->Pipes[0].PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(0x1234);
    this->m_InterfaceInfo = info_;
    this->m_DataPipeIndex = 0;
    this->OnOpened(&format.Format);
    if (this->m_Limiter) this->m_Limiter->SetFormat(&format);
    this->m_ExplicitStart = FALSE;
    InterlockedExchange(&this->m_StreamState, USB_STREAM_STATE_RUNNING);
    return true;
  }
  void StopRunning() { InterlockedExchange(&this->m_StreamState, USB_STREAM_STATE_OPEN); }
  void Unprime() {
    this->m_InterfaceInfo = nullptr;
    ExFreePoolWithTag(info_, TAG_URB);
    this->ReleasePool(&this->m_DataPool);
    this->DeleteLookasideLists();
    InterlockedExchange(&this->m_StreamState, USB_STREAM_STATE_CLOSED);
  }

 private:
  PUSBD_INTERFACE_INFORMATION info_ = nullptr;
};

// A client: copies its period's audio into the render buffer on every reason-3 record.
struct Client {
  std::vector<UCHAR> audio = std::vector<UCHAR>(16384, 0x11);
  PVOID registration = nullptr;
  static VOID OnRecord(PVOID context, PVOID argument, PVOID) {
    auto* n = static_cast<PUSB_STREAM_NOTIFICATION>(argument);
    if (n->Reason != USB_STREAM_REASON_RENDER_BUFFER) return;
    auto* self = static_cast<Client*>(context);
    std::memcpy(n->Data, self->audio.data(), std::min<size_t>(n->Bytes, self->audio.size()));
  }
};

WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = 16;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 2);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 16;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// One case: the engine, its bus and clients; Transfer() completes the held IRP, which
// sends the next.
template <class Engine>
struct Rig {
  HeldBus bus;
  BusHal* hal = nullptr;
  Engine* engine = nullptr;
  std::vector<Client> clients;
  bool ok = false;

  Rig(const WAVEFORMATEXTENSIBLE& format, int clientCount) : clients(clientCount) {
    hal = new (NonPagedPoolNx, 'hcnB') BusHal(nullptr, &bus);
    hal->GetNonDelegatingUnknown()->AddRef();
    engine = new (NonPagedPoolNx, 'hcnB') Engine(nullptr);
    engine->GetNonDelegatingUnknown()->AddRef();
    if (!NT_SUCCESS(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(hal)), 0))) return;
    if (!NT_SUCCESS(engine->AddFormat(&format, 1)) || !NT_SUCCESS(engine->AllocateBuffers())) return;
    for (Client& c : clients)
      c.registration = ExRegisterCallback(engine->CyclicControlCallback(), Client::OnRecord, &c);
    if (!engine->Prime(format)) return;
    km::test::AtIrql(DISPATCH_LEVEL, [&] { engine->SendStreamUrb(); });
    ok = bus.held != nullptr;
  }
  ~Rig() {
    if (bus.held) {  // the last transfer completes while the engine stops
      engine->StopRunning();
      km::test::AtIrql(DISPATCH_LEVEL, [&] { Transfer(); });
    }
    if (ok) engine->Unprime();
    for (Client& c : clients) {
      if (c.registration) ExUnregisterCallback(c.registration);
    }
    engine->GetNonDelegatingUnknown()->Release();
    hal->GetNonDelegatingUnknown()->Release();
  }
  // At DISPATCH_LEVEL.
  void Transfer() {
    PIRP irp = bus.held;
    bus.held = nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    auto* context = static_cast<PUSB_STREAM_TRANSFER>(next->Context);
    irp->IoStatus.Status = STATUS_SUCCESS;
    context->Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    engine->CompleteStreamUrb(nullptr, irp, context);
  }
};

using Uac10 = BenchEngine<CUSBStream10Render>;
using PerController = BenchEngine<CUSBMapleRender>;

template <class Engine>
void RunTransfers(benchmark::State& state, const WAVEFORMATEXTENSIBLE& format) {
  Rig<Engine> rig(format, static_cast<int>(state.range(0)));
  if (!rig.ok) {
    state.SkipWithError("engine not primed");
    return;
  }
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    for (auto _ : state) rig.Transfer();
  });
}

void Stereo48(benchmark::State& state) { RunTransfers<Uac10>(state, Pcm(2, 48000)); }
void Eight441(benchmark::State& state) { RunTransfers<PerController>(state, Pcm(8, 44100)); }

void Copy(benchmark::State& state) {
  std::vector<UCHAR> from(static_cast<size_t>(state.range(0)), 0x5A), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void WorstCompletion(benchmark::State& state) {
  Rig<PerController> rig(Pcm(8, 44100), 3);
  if (!rig.ok) {
    state.SkipWithError("engine not primed");
    return;
  }
  std::vector<double> times(20000);
  for (auto _ : state) {
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      for (double& t : times) {
        const auto start = Clock::now();
        rig.Transfer();
        t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      }
    });
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
  state.counters["p99_us"] = times[times.size() * 99 / 100];
  state.counters["max_us"] = times.back();
}

BENCHMARK(Stereo48)->ArgName("clients")->DenseRange(1, 3);
BENCHMARK(Eight441)->ArgName("clients")->DenseRange(1, 3);
BENCHMARK(Copy)->ArgName("bytes")->Arg(480 * 4)->Arg(441 * 16);
BENCHMARK(WorstCompletion)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios(const bench::TimesReporter& r) {
  std::printf("\n%-34s %12s %12s %10s %10s\n", "10 ms transfer", "CPU ns", "memcpy ns", "ratio", "share");
  const struct {
    const char* name;
    const char* copy;
  } rows[] = {
      {"Stereo48/clients:1", "Copy/bytes:1920"}, {"Stereo48/clients:2", "Copy/bytes:1920"},
      {"Stereo48/clients:3", "Copy/bytes:1920"}, {"Eight441/clients:1", "Copy/bytes:7056"},
      {"Eight441/clients:2", "Copy/bytes:7056"}, {"Eight441/clients:3", "Copy/bytes:7056"},
  };
  for (const auto& row : rows) {
    const double ns = r.TimeOf(row.name);
    const double copy = r.TimeOf(row.copy);
    if (ns < 0 || copy <= 0) continue;
    // Share of the transfer's 10 ms of audio; goal <= 1 %.
    std::printf("%-34s %12.0f %12.1f %10.1f %9.4f%% %s\n", row.name, ns, copy, ns / copy, ns / 1e7 * 100.0,
                ns / 1e7 <= 0.01 ? "(goal <= 1 %: met)" : "(goal <= 1 %: missed)");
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
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
