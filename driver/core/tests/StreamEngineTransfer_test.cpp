// The stream engine's packet pass against fake stream controls and client objects:
// conversions, chunks, the stream-control and client passes, refused passes.

#include "StreamEngineFixture.h"
#include "platform/dsp_test.h"
#include "platform/testing.h"

namespace {

using namespace stream_engine_test;

// ---- Packet pass --------------------------------------------------------------------

std::vector<UCHAR> Ramp(size_t bytes, unsigned seed) {
  std::vector<UCHAR> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<UCHAR>((i * 37 + seed * 11 + (i >> 5)) & 0xFF);
  return p;
}

TEST_F(StreamEngine, PassThroughRoundTripsAndThirtyTwoBitsRoundToFloat) {
  for (WORD bits : {16, 24, 32}) {
    for (WORD channels : {1, 2, 6, 8}) {
      TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
      FakeControl* c = Create<FakeControl>();
      ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
      const WAVEFORMATEXTENSIBLE f = Extensible(channels, 48000, bits);
      ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
      std::vector<UCHAR> packet = Ramp(f.Format.nBlockAlign * 700u, bits + channels);
      const std::vector<UCHAR> in = packet;
      const unsigned mxcsr = _mm_getcsr();
      EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
      EXPECT_EQ(_mm_getcsr(), mxcsr);
      if (bits != 32) {
        EXPECT_EQ(packet, in) << bits << " bits " << channels << " channels";
      } else {
        for (size_t i = 0; i < in.size(); i += 4) {
          LONG x, y;
          std::memcpy(&x, &in[i], 4);
          std::memcpy(&y, &packet[i], 4);
          // The nearest float, then toward zero back to an integer; the top of the
          // range saturates.
          const double nearest = static_cast<double>(static_cast<float>(x));
          const LONG want = nearest >= 2147483647.0 ? 0x7FFFFFFF : static_cast<LONG>(nearest);
          ASSERT_EQ(y, want) << i;
        }
      }
      Drop(c);
      End(e);
    }
  }
}

// With no stream control and no client listed the packet pass has nothing to run:
// it leaves the packet as it is without taking the engine's spin lock (here held by
// the caller, which a pass that took it would stop on), and does take it again once
// a control is listed.
TEST_F(StreamEngine, APassWithNothingListedTakesNoLock) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(4u * 480, 3);
  const std::vector<UCHAR> in = packet;
  NTSTATUS status = STATUS_PENDING;
  const std::string stop = platform::testing::StopRule([&] {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(e->SpinLock());
    status = e->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
    KeReleaseSpinLock(e->SpinLock(), irql);
  });
  EXPECT_EQ(stop, "");
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  FakeControl* c = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_FALSE(c->frames.empty()) << "a listed control runs";
  Drop(c);
  End(e);
}

TEST_F(StreamEngine, FullScaleSaturatesInEverySampleSize) {
  struct Case {
    WORD bits;
    float value;
    LONG want;
  } const cases[] = {{16, 1.0f, 32767},     {16, -1.0f, -32768},     {16, 2.0f, 32767},
                     {24, 1.0f, 8388607},   {24, -1.0f, -8388608},   {32, 1.0f, 0x7FFFFFFF},
                     {32, -1.0f, INT32_MIN}, {16, 0.5f, 16384},      {24, -0.5f, -4194304}};
  for (const auto& k : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    FakeControl* c = Create<FakeControl>();
    c->overwrite = true;
    c->value = k.value;
    ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, k.bits);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(f.Format.nBlockAlign * 3u);
    ASSERT_EQ(Fill(e, packet), STATUS_SUCCESS);
    const int bytes = k.bits / 8;
    for (size_t i = 0; i < packet.size(); i += bytes) {
      LONG v = 0;
      std::memcpy(&v, &packet[i], bytes);
      if (bytes < 4) v = static_cast<LONG>(static_cast<ULONG>(v) << (32 - 8 * bytes)) >> (32 - 8 * bytes);
      EXPECT_EQ(v, k.want) << k.bits << " " << k.value;
    }
    Drop(c);
    End(e);
  }
}

// A client that notes, between the pass's two conversions, what extended state the
// thread holds and how wide the conversion before it ran.
class StateWatcher : public FakeClient {
 public:
  StateWatcher(PUNKNOWN outer, std::vector<std::string>* log) : FakeClient(outer, "w", log) {}
  bool heldAvx = false;
  bool heldAvx512 = false;
  int width = 0;
  STDMETHODIMP_(NTSTATUS) RunFirst(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override {
    heldAvx = km::test::HoldsExtendedState(XSTATE_MASK_AVX);
    heldAvx512 = km::test::HoldsExtendedState(XSTATE_MASK_AVX | XSTATE_MASK_AVX512);
    width = platform::dsp::test::LastFusedWidth();
    return FakeClient::RunFirst(f, ch, n);
  }
};

// The wide kernels use the YMM/ZMM registers, which a pass at DISPATCH_LEVEL may use
// only under a save of their state. With every kernel set the processor has, each
// conversion runs 256-bit kernels only while the AVX state is saved and 512-bit ones
// only while the AVX-512 state is too; nothing is held once the pass returns; and a
// failed save gives the SSE kernels, with the same bytes.
TEST_F(StreamEngine, WideKernelsRunOnlyUnderASavedStateAndAFailedSaveGivesTheSameBytes) {
  for (const std::string& kernels : platform::dsp::test::AvailableKernels()) {
    ASSERT_TRUE(platform::dsp::test::UseKernels(kernels));
    const int setWidth = kernels == "avx512" ? 512 : kernels == "avx2" ? 256 : 128;
    for (WORD bits : {16, 24, 32}) {
      for (WORD channels : {2, 8}) {
        SCOPED_TRACE(kernels + " " + std::to_string(bits) + " bits " + std::to_string(channels) + " channels");
        TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
        std::vector<std::string> log;
        StateWatcher* w = Create<StateWatcher>(&log);
        w->add = 0.0625f;
        ASSERT_EQ(e->AddClient(w), STATUS_SUCCESS);
        const WAVEFORMATEXTENSIBLE f = Extensible(channels, 48000, bits);
        ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
        const std::vector<UCHAR> in = Ramp(f.Format.nBlockAlign * 600u, bits + channels);
        std::vector<UCHAR> saved = in;
        ASSERT_EQ(Fill(e, saved), STATUS_SUCCESS);
        EXPECT_FALSE(km::test::HoldsExtendedState(0));
        EXPECT_EQ(w->width, setWidth);
        EXPECT_EQ(platform::dsp::test::LastFusedWidth(), setWidth);
        EXPECT_EQ(w->heldAvx, setWidth >= 256);
        EXPECT_EQ(w->heldAvx512, setWidth >= 512);

        km::test::FailNextExtendedStateSave();
        std::vector<UCHAR> unsaved = in;
        ASSERT_EQ(Fill(e, unsaved), STATUS_SUCCESS);
        EXPECT_FALSE(km::test::HoldsExtendedState(0));
        EXPECT_FALSE(w->heldAvx);
        EXPECT_EQ(w->width, 128);
        EXPECT_EQ(platform::dsp::test::LastFusedWidth(), 128);
        EXPECT_EQ(unsaved, saved);
        // The portable set saves nothing, so the failure is still pending: spend it.
        if (setWidth == 128) {
          XSTATE_SAVE s;
          EXPECT_FALSE(NT_SUCCESS(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &s)));
        }
        EXPECT_NE(saved, in);
        ASSERT_EQ(e->RemoveClient(w), STATUS_SUCCESS);
        Drop(w);
        End(e);
      }
    }
  }
  ASSERT_TRUE(platform::dsp::test::UseKernels(""));
}

TEST_F(StreamEngine, LongPacketsRunInChunksAndClientsRunSecondThenFirst) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeControl* c = Create<FakeControl>();
  FakeClient* first = Create<FakeClient>(std::string("a"), &log);
  FakeClient* second = Create<FakeClient>(std::string("b"), &log);
  first->add = 0.25f;
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClient(first), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClientB(second), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet(1100 * 4);
  ASSERT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(c->frames, (std::vector<ULONG>{512, 512, 76}));
  EXPECT_EQ(log, (std::vector<std::string>{"b2:512", "a1:512", "b2:512", "a1:512", "b2:76", "a1:76"}));
  SHORT last;
  std::memcpy(&last, &packet[packet.size() - 2], 2);
  EXPECT_EQ(last, 8192);

  // A failing client ends the pass: earlier chunks keep their result, the chunk in
  // progress keeps what it had.
  log.clear();
  first->answer = STATUS_UNSUCCESSFUL;
  std::vector<UCHAR> again(1100 * 4, 0);
  EXPECT_EQ(Fill(e, again), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(log, (std::vector<std::string>{"b2:512", "a1:512"}));
  EXPECT_EQ(again, std::vector<UCHAR>(1100 * 4, 0));

  EXPECT_EQ(e->RemoveClient(first), STATUS_SUCCESS);
  EXPECT_EQ(e->RemoveClient(first), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(e->RemoveClientB(first), STATUS_UNSUCCESSFUL);
  Drop(first);
  Drop(second);
  Drop(c);
  End(e);
}

TEST_F(StreamEngine, FloatPacketsGoInterleavedToStreamControlsOnly) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeClient* client = Create<FakeClient>(std::string("a"), &log);
  ASSERT_EQ(e->AddClient(client), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(600 * 8, 3);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  FakeControl* c = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  EXPECT_EQ(c->frames, (std::vector<ULONG>{512, 88}));
  EXPECT_EQ(c->buffers, (std::vector<PVOID>{packet.data(), packet.data() + 512 * 8}));
  EXPECT_TRUE(log.empty());
  Drop(client);
  Drop(c);
  End(e);
}

TEST_F(StreamEngine, PacketsTheFormatCannotCarryAreLeftUntouched) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* c = Create<FakeControl>();
  c->overwrite = true;
  c->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(48, 1);
  const auto in = packet;
  // Before any client opens, the current format is all zero.
  EXPECT_NE(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(e->ProcessPacketStreamControls(packet.data(), 48), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(e->RunFirstClientsOn(nullptr, 48), STATUS_INVALID_DEVICE_STATE);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 24);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> odd = Ramp(50, 1);
  const auto oddIn = odd;
  km::test::ClearTraceRecords();
  EXPECT_EQ(Fill(e, odd), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(odd, oddIn);
  // The refusal names the packet length and the frame size it does not fit.
  bool traced = false;
  for (const auto& r : km::test::TraceRecords()) {
    traced |= r.message == "CStreamEngine::FillPacket engine 1 bytes 50 not whole frames of block align 6";
  }
  EXPECT_TRUE(traced);
  EXPECT_EQ(packet, in);
  EXPECT_TRUE(c->frames.empty());
  Drop(c);
  End(e);
}

TEST_F(StreamEngine, FloatModeIsFlushToZeroAndNearestInsideAndRestoredOnEveryExit) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* c = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  const unsigned saved = _mm_getcsr();
  // The interrupted code rounds toward zero without flush-to-zero.
  const unsigned caller = (saved & ~0xE000u) | 0x6000u;
  for (size_t failAt : {SIZE_MAX, size_t{0}}) {
    c->failAt = failAt == SIZE_MAX ? SIZE_MAX : c->frames.size();  // fail the next call
    std::vector<UCHAR> packet(64);
    _mm_setcsr(caller);
    const NTSTATUS status = Fill(e, packet);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(NT_SUCCESS(status), failAt == SIZE_MAX);
    EXPECT_EQ(after, caller);
    EXPECT_EQ(c->csr & 0xE000u, 0x8000u);
  }
  Drop(c);
  End(e);
}

TEST_F(StreamEngine, NoListenersMeansNoConversion) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 32);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet(64, 0xFF);
  packet[3] = 0x7F;
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  std::vector<UCHAR> none;
  EXPECT_EQ(Fill(e, none), STATUS_SUCCESS);
  End(e);
}

SHORT SampleAt(const std::vector<UCHAR>& packet, size_t index) {
  SHORT v;
  std::memcpy(&v, &packet[index * 2], 2);
  return v;
}

TEST_F(StreamEngine, ChunksBeforeAFailingStepKeepTheirProcessedSamples) {
  // A 16-bit stereo packet of 1100 frames (chunks of 512, 512, 76) of silence; every
  // step adds 0.25 (8192). The step that fails in the second chunk leaves the first
  // chunk processed and the rest as it was.
  struct Case {
    const char* what;
    int failingStep;  // 0 stream control, 1 second client, 2 first client
  } const cases[] = {{"stream control", 0}, {"second client", 1}, {"first client", 2}};
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeControl* control = Create<FakeControl>();
    FakeClient* second = Create<FakeClient>(std::string("b"), &log);
    FakeClient* first = Create<FakeClient>(std::string("a"), &log);
    ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
    ASSERT_EQ(e->AddClientB(second), STATUS_SUCCESS);
    ASSERT_EQ(e->AddClient(first), STATUS_SUCCESS);
    second->add = 0.25f;
    if (c.failingStep == 0) control->failAt = 1;
    if (c.failingStep == 1) second->failAt = 1;
    if (c.failingStep == 2) first->failAt = 1;
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(1100 * 4, 0);
    EXPECT_EQ(Fill(e, packet), STATUS_UNSUCCESSFUL) << c.what;
    for (size_t i = 0; i < 1100 * 2; ++i) {
      ASSERT_EQ(SampleAt(packet, i), i < 512 * 2 ? 8192 : 0) << c.what << " sample " << i;
    }
    End(e);
    Drop(first);
    Drop(second);
    Drop(control);
  }

  // The stream-control pass alone stops the same way.
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* control = Create<FakeControl>();
  control->overwrite = true;
  control->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  control->failAt = 2;
  std::vector<UCHAR> packet(1100 * 4, 0);
  EXPECT_EQ(Controls(e, packet), STATUS_UNSUCCESSFUL);
  for (size_t i = 0; i < 1100 * 2; ++i) {
    ASSERT_EQ(SampleAt(packet, i), i < 1024 * 2 ? 16384 : 0) << "sample " << i;
  }
  End(e);
  Drop(control);
}

TEST_F(StreamEngine, StreamControlPassRunsControlsInChunksAndNoClient) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeControl* control = Create<FakeControl>();
  FakeClient* client = Create<FakeClient>(std::string("a"), &log);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClient(client), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClientB(client), STATUS_SUCCESS);
  // With no stream control there is nothing to do: success, the packet untouched and
  // the float mode never set.
  std::vector<UCHAR> packet = Ramp(1100 * 4, 5);
  const auto in = packet;
  EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);

  control->overwrite = true;
  control->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  const unsigned saved = _mm_getcsr();
  const unsigned caller = (saved & ~0xE000u) | 0x6000u;
  _mm_setcsr(caller);
  const NTSTATUS status = Controls(e, packet);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(after, caller);
  EXPECT_EQ(control->csr & 0xE000u, 0x8000u);
  EXPECT_EQ(control->frames, (std::vector<ULONG>{512, 512, 76}));
  for (size_t i = 0; i < 1100 * 2; ++i) ASSERT_EQ(SampleAt(packet, i), 16384) << i;
  EXPECT_TRUE(log.empty());
  // A remainder is refused before any control runs.
  control->frames.clear();
  std::vector<UCHAR> odd(4 * 10 + 2, 0);
  EXPECT_EQ(e->ProcessPacketStreamControls(odd.data(), static_cast<ULONG>(odd.size())), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(control->frames.empty());
  e->ReleaseAllClients();
  e->ReleaseAllClientsB();
  End(e);
  Drop(client);
  Drop(control);
}

TEST_F(StreamEngine, ClientsRunOnTheCallersBuffersWithAllFramesAtOnce) {
  struct Case {
    const char* what;
    NTSTATUS (CStreamEngine::*add)(PSTREAMCLIENT);
    NTSTATUS (CStreamEngine::*runOn)(float* const*, ULONG);
    const char* entry;  // which client entry runs: "1" first list, "2" second list
  } const cases[] = {
      {"first list", &CStreamEngine::AddClient, &CStreamEngine::RunFirstClientsOn, "1"},
      {"second list", &CStreamEngine::AddClientB, &CStreamEngine::RunSecondClientsOn, "2"},
  };
  constexpr ULONG kFrames = 1100;  // more than one chunk: not cut
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeClient* a = Create<FakeClient>(std::string("a"), &log);
    FakeClient* b = Create<FakeClient>(std::string("b"), &log);
    a->add = 0.25f;
    b->add = 0.5f;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kFrames, 0.0f));
    float* channels[2] = {buffers[0].data(), buffers[1].data()};
    const ULONG bytes = kFrames * 6;
    // An empty list has nothing to run, whatever the format.
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_INVALID_DEVICE_STATE) << c.what;
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 24);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_SUCCESS) << c.what;
    ASSERT_EQ((e->*c.add)(a), STATUS_SUCCESS);
    ASSERT_EQ((e->*c.add)(b), STATUS_SUCCESS);

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const unsigned saved = _mm_getcsr();
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = (e->*c.runOn)(channels, bytes);
    });
    EXPECT_EQ(_mm_getcsr(), saved) << c.what;
    EXPECT_EQ(status, STATUS_SUCCESS) << c.what;
    const std::string n = ":" + std::to_string(kFrames);
    EXPECT_EQ(log, (std::vector<std::string>{std::string("a") + c.entry + n, std::string("b") + c.entry + n}))
        << c.what;
    EXPECT_EQ(a->seen, (std::vector<float* const*>{channels})) << c.what;
    for (const auto& ch : buffers) EXPECT_EQ(ch, std::vector<float>(kFrames, 0.75f)) << c.what;

    // The first failure stops the list; a remainder or a float format runs nobody.
    log.clear();
    a->failAt = 1;
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_UNSUCCESSFUL) << c.what;
    EXPECT_EQ(log, (std::vector<std::string>{std::string("a") + c.entry + n})) << c.what;
    log.clear();
    EXPECT_EQ((e->*c.runOn)(channels, bytes + 3), STATUS_UNSUCCESSFUL) << c.what;
    const WAVEFORMATEXTENSIBLE flt = Extensible(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
    ASSERT_EQ(e->SetCurrentFormat(&flt), STATUS_SUCCESS);
    EXPECT_EQ((e->*c.runOn)(channels, kFrames * 8), STATUS_SUCCESS) << c.what;
    EXPECT_TRUE(log.empty()) << c.what;
    e->ReleaseAllClients();
    e->ReleaseAllClientsB();
    End(e);
    Drop(a);
    Drop(b);
  }
}

TEST_F(StreamEngine, ReleasingAllClientsEmptiesOneListAndDropsItsReferences) {
  struct Case {
    const char* what;
    void (CStreamEngine::*releaseAll)();
    NTSTATUS (CStreamEngine::*remove)(PSTREAMCLIENT);
    bool firstEmptied;
  } const cases[] = {
      {"first list", &CStreamEngine::ReleaseAllClients, &CStreamEngine::RemoveClient, true},
      {"second list", &CStreamEngine::ReleaseAllClientsB, &CStreamEngine::RemoveClientB, false},
  };
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeClient* a = Create<FakeClient>(std::string("a"), &log);
    FakeClient* b = Create<FakeClient>(std::string("b"), &log);
    FakeClient* other = Create<FakeClient>(std::string("o"), &log);
    PSTREAMCLIENT emptied[] = {a, b};
    for (PSTREAMCLIENT client : emptied) {
      ASSERT_EQ(c.firstEmptied ? e->AddClient(client) : e->AddClientB(client), STATUS_SUCCESS);
    }
    ASSERT_EQ(c.firstEmptied ? e->AddClientB(other) : e->AddClient(other), STATUS_SUCCESS);
    EXPECT_EQ(RefCount(a), 2u) << c.what;
    (e->*c.releaseAll)();
    EXPECT_EQ(RefCount(a), 1u) << c.what;
    EXPECT_EQ(RefCount(b), 1u) << c.what;
    EXPECT_EQ(RefCount(other), 2u) << c.what << ": the other list keeps its clients";
    EXPECT_EQ((e->*c.remove)(a), STATUS_UNSUCCESSFUL) << c.what;
    (e->*c.releaseAll)();  // an empty list: nothing to do
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(64);
    EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
    EXPECT_EQ(log, (std::vector<std::string>{c.firstEmptied ? "o2:16" : "o1:16"})) << c.what;
    End(e);
    EXPECT_EQ(RefCount(other), 1u) << c.what << ": the destructor releases the rest";
    Drop(a);
    Drop(b);
    Drop(other);
  }
}

TEST_F(StreamEngine, AStreamMuteAddedAsAUnitSilencesThePacketPath) {
  // The unit's stream-control face goes on the stream-control list with AddUnit; both
  // packet passes then run it.
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  CStreamMuteUnit* mute = Create<CStreamMuteUnit>(ULONG{9});
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(1, 1), STATUS_SUCCESS);
  ASSERT_EQ(e->AddUnit(mute), STATUS_SUCCESS);
  EXPECT_EQ(e->GetUnitCount(), 1u);
  EXPECT_EQ(RefCount(static_cast<PAUDIOUNIT>(mute)), 3u) << "the unit list and the stream-control list hold one each";
  const WAVEFORMATEXTENSIBLE f = Extensible(6, 48000, 24);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(600 * 18, 9);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in) << "not muted: 24-bit samples come back unchanged";
  ASSERT_EQ(mute->SetChannelValue(0, 1), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  packet = in;
  EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  End(e);
  EXPECT_EQ(RefCount(static_cast<PAUDIOUNIT>(mute)), 1u);
  Drop(mute);
}

TEST_F(StreamEngine, APassWithAChannelBufferMissingIsRefusedAndTouchesNothing) {
  // AllocateBuffers makes the interleave buffer, the pointer array, then channels 0
  // to 7; failing the seventh allocation leaves channels 4 to 7 missing. A caller
  // that ignores the failure must not get a pass that writes through them.
  TestEngine* e = Create<TestEngine>(ULONG{1});
  ASSERT_EQ(e->Init(STREAM_ENGINE_RENDER, 0), STATUS_SUCCESS);
  km::test::FailAllocation(7);
  EXPECT_EQ(e->AllocateBuffers(), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
  CStreamMuteUnit* mute = Create<CStreamMuteUnit>(ULONG{9});
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(1, 1), STATUS_SUCCESS);
  ASSERT_EQ(mute->SetChannelValue(0, 1), STATUS_SUCCESS);
  ASSERT_EQ(e->AddUnit(mute), STATUS_SUCCESS);

  const WAVEFORMATEXTENSIBLE six = Extensible(6, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&six), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(100 * 12, 4);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(packet, in);
  EXPECT_EQ(Controls(e, packet), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(packet, in);
  // Four channels have their buffers.
  const WAVEFORMATEXTENSIBLE four = Extensible(4, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&four), STATUS_SUCCESS);
  std::vector<UCHAR> small = Ramp(100 * 8, 4);
  EXPECT_EQ(Fill(e, small), STATUS_SUCCESS);
  EXPECT_EQ(small, std::vector<UCHAR>(small.size(), 0));
  // Once the buffers are complete, six channels run too.
  ASSERT_EQ(e->AllocateBuffers(), STATUS_SUCCESS);
  ASSERT_EQ(e->SetCurrentFormat(&six), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  End(e);
  Drop(mute);
}

}  // namespace
