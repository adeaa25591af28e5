#include "SurroundHeadphoneEngine.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace surround_headphone_engine_test {
namespace {

const ULONG kCoreTag = km::test::MakeTag("ZSHP");
const ULONG kKitTag = km::test::MakeTag("IPP ");
const ULONG kScratchTag = km::test::MakeTag("HFIR");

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

// Each channel its own allocation, so that a read past the last channel or frame is
// caught by the sanitizers.
struct Planar {
  std::vector<std::unique_ptr<float[]>> data;
  std::vector<float*> ptrs;
  int frames;
  Planar(int channels, int frames_) : frames(frames_) {
    for (int c = 0; c < channels; ++c) {
      data.emplace_back(new float[frames]());
      ptrs.push_back(data.back().get());
    }
  }
  void Random(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (auto& c : data)
      for (int n = 0; n < frames; ++n) c[n] = u(rng);
  }
};

class SurroundHeadphoneEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine.Create(), STATUS_SUCCESS); }
  void TearDown() override {
    engine.Destroy();
    km::test::ClearPoolFailures();
    for (ULONG tag : {kCoreTag, kKitTag, kScratchTag})
      EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 0u) << km::test::LeakReport();
  }
  // Runs the engine over the frames in the given piece sizes (repeated), at
  // DISPATCH_LEVEL with allocation forbidden.
  void Run(Planar& p, std::vector<int> pieces = {512}) {
    int at = 0;
    std::size_t i = 0;
    while (at < p.frames) {
      const int n = std::min(pieces[i++ % pieces.size()], p.frames - at);
      std::vector<float*> ptrs;
      for (float* c : p.ptrs) ptrs.push_back(c + at);
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        km::test::NoAllocationScope guard;
        engine.Process(ptrs.data(), n);
      });
      at += n;
    }
  }
  void ParameterCases(CPartitionedConvolver& conv);
  CSurroundHeadphoneEngine engine;
};

TEST(MapFilterId, MapsSelectorsAndFlags) {
  const struct {
    int flag, selector, id;
  } cases[] = {{0, 0, 24},  {1, 0, 25}, {0, 25, 24}, {7, 25, 25}, {0, 1, 29},  {1, 30, 30}, {1, 2, 35},
               {0, 35, 34}, {0, 3, 39}, {1, 40, 40}, {0, 31, 31}, {1, 31, 31}, {0, 7, -1},  {1, -1, -1}};
  for (const auto& c : cases) EXPECT_EQ(MapFilterId(c.flag, c.selector), c.id) << c.flag << ", " << c.selector;
}

TEST_F(SurroundHeadphoneEngine, DisabledItGivesThePlainDownMix) {
  const struct {
    int channels;
    int loud;  // the channel carrying 1.0
    float left, right;
  } cases[] = {
      {8, 2, 0.3535f, 0.3535f}, {8, 3, 0.5f, 0.5f},       {8, 4, 0.5f, 0.0f},
      {8, 7, 0.0f, 0.5f},       {6, 2, 0.3535f, 0.3535f}, {6, 5, 0.0f, 0.5f},
      {2, 0, 1.0f, 0.0f},       {4, 2, 0.3535f, 0.3535f}, {3, 0, 0.5f, 0.0f},  // only buffers the stream has are read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, 1.0 in " << c.loud);
    const WAVEFORMATEX f = FormatOf(c.channels, 48000);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    Planar p(c.channels, 4);
    p.data[c.loud][1] = 1.0f;
    Run(p);
    EXPECT_NEAR(p.data[0][1], c.left, 1e-4f);
    EXPECT_NEAR(p.data[1][1], c.right, 1e-4f);
    EXPECT_EQ(p.data[0][0], 0.0f);
    if (c.loud >= 2) {
      EXPECT_EQ(p.data[c.loud][1], 1.0f) << "buffers 2 and up keep their content";
    }
  }
}

TEST_F(SurroundHeadphoneEngine, ParametersReachTheConvolver) {
  CPartitionedConvolver& conv = engine.Core()->Convolver();
  // The owner calls the setters under its spin lock: none of them may allocate.
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    km::test::NoAllocationScope guard;
    ParameterCases(conv);
  });
}

void SurroundHeadphoneEngine::ParameterCases(CPartitionedConvolver& conv) {
  EXPECT_EQ(engine.GetVariant(), 1);
  EXPECT_EQ(conv.TailSwitch(), 1u);
  engine.SetVariant(0);
  EXPECT_EQ(conv.TailSwitch(), 0u);

  engine.SetRoom(4);
  EXPECT_EQ(engine.GetRoom(), 30);
  EXPECT_EQ(conv.Room(), 0) << "normal mode keeps the pass-through";
  engine.SetMode(1);
  EXPECT_EQ(conv.Room(), 30);
  engine.SetRoom(30);
  EXPECT_EQ(engine.GetRoom(), 30);
  engine.SetRoom(0);
  EXPECT_EQ(conv.Room(), 5);
  engine.SetRoom(12);
  EXPECT_EQ(engine.GetRoom(), 12);
  EXPECT_EQ(conv.RoomTapCount(), 1);
  engine.SetMode(0);
  EXPECT_EQ(conv.Room(), 0);

  // Normal mode: the normal setters select, the alternate ones only store.
  engine.SetNormalSelector(1);
  EXPECT_EQ(conv.Code(), 2);
  EXPECT_EQ(conv.Id(), 29);
  engine.SetNormalFlag(1);
  EXPECT_EQ(conv.Id(), 30);
  engine.SetNormalType(0);
  EXPECT_EQ(conv.Code(), 3);
  engine.SetAltSelector(31);
  engine.SetAltType(2);
  EXPECT_EQ(conv.Code(), 3);
  EXPECT_EQ(conv.Id(), 30);
  EXPECT_EQ(engine.GetAltType(), 2);
  engine.SetMode(1);
  engine.SetAltFlag(1);
  EXPECT_EQ(engine.GetAltFlag(), 1);
  EXPECT_EQ(conv.Code(), 1);
  EXPECT_EQ(conv.Id(), 31);
  engine.SetAltSelector(9);  // no such selector: -1, taken as 24
  EXPECT_EQ(conv.Id(), 24);
  EXPECT_TRUE(conv.ChangePending());
}

TEST_F(SurroundHeadphoneEngine, GeometryPerRate) {
  const struct {
    int rate;
    bool adapted;
    int direction, ratio, block;
    bool filtered;
  } cases[] = {
      {44100, true, 0, 1, 512, false},   {48000, true, 1, 1, 512, true},    {96000, true, 1, 2, 1024, true},
      {88200, true, 1, 2, 1024, true},   {192000, true, 1, 4, 2048, false}, {352800, true, 1, 8, 4096, false},
      {384000, true, 1, 8, 4096, false}, {400000, false, 1, 9, 0, false},   {32000, true, -1, 1, 512, true},
      {22050, true, -1, 2, 256, true},   {16000, true, -1, 2, 256, true},   {11025, true, -1, 4, 128, false},
      {12000, false, -1, 3, 0, false},   {8000, false, -1, 5, 0, false},    {5512, true, -1, 8, 64, false},
      {4000, false, -1, 11, 0, false},   {0, false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const WAVEFORMATEX f = FormatOf(8, c.rate);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    CSurroundHeadphoneCore* core = engine.Core();
    EXPECT_EQ(!core->Bypassed(), c.adapted);
    if (c.rate > 0) {
      EXPECT_EQ(core->Direction(), c.direction);
      EXPECT_EQ(core->Ratio(), c.ratio);
    }
    if (c.adapted) {
      EXPECT_EQ(core->DeviceBlock(), c.block);
      EXPECT_EQ(core->Filtered(), c.filtered);
    }
    EXPECT_EQ(core->InputCount(), 8);
    EXPECT_EQ(core->OutputCount(), 8);
    // Rendering or (bypassed) the down-mix, never a read or write past the buffers.
    engine.SetEnable(1);
    Planar p(8, 3 * std::max(c.block, 512) + 77);
    p.Random(static_cast<unsigned>(c.rate));
    Run(p, {333, 1000, 5});
    for (int n = 0; n < p.frames; ++n) ASSERT_TRUE(std::isfinite(p.data[0][n]) && std::isfinite(p.data[1][n]));
    if (!c.adapted) {
      Planar q(8, 4);
      q.data[2][0] = 1.0f;
      Run(q);
      EXPECT_NEAR(q.data[0][0], 0.3535f, 1e-4f) << "bypassed: the plain down-mix";
    }
  }
}

TEST_F(SurroundHeadphoneEngine, At44100TheOutputIsTheConvolversOneBlockLater) {
  for (int channels : {8, 6}) {
    SCOPED_TRACE(channels);
    const WAVEFORMATEX f = FormatOf(channels, 44100);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    engine.SetMode(1);
    engine.SetRoom(2);  // room 15
    const int blocks = 6;
    Planar p(channels, blocks * 512);
    p.Random(40 + channels);
    Planar input(8, blocks * 512);  // the same, and silence in 6 and 7 for 6 channels
    for (int c = 0; c < channels; ++c) std::copy(p.data[c].get(), p.data[c].get() + p.frames, input.data[c].get());
    Run(p, {100, 700, 13});

    auto ref = std::make_unique<CPartitionedConvolver>();
    ref->SetTailSwitch(1);
    ref->SetRoomEq(15);
    std::vector<float> l(blocks * 512), r(blocks * 512);
    for (int b = 0; b < blocks; ++b) {
      float* in[8];
      for (int c = 0; c < 8; ++c) in[c] = input.data[c].get() + b * 512;
      float* out[2] = {l.data() + b * 512, r.data() + b * 512};
      ref->ProcessWithCrossFade(out, in, 8, 512);
    }
    double err = 0.0, peak = 0.0;
    for (int n = 0; n < 512; ++n) EXPECT_EQ(p.data[0][n], 0.0f) << "the first device block is silence";
    for (int n = 512; n < blocks * 512; ++n) {
      err = std::max({err, std::fabs(double(p.data[0][n]) - l[n - 512]), std::fabs(double(p.data[1][n]) - r[n - 512])});
      peak = std::max(peak, std::fabs(double(l[n - 512])));
    }
    EXPECT_LT(err / peak, 1e-5);
    engine.Core()->Convolver().Clear();
  }
}

TEST_F(SurroundHeadphoneEngine, At48000EachDirectionPassesTheQuarterRateLowPass) {
  // A tone at the Nyquist rate on the centre: the converters' low-pass has its zeros
  // there, so almost nothing is left at 48 kHz, while 44.1 kHz renders it directly.
  double rms[2] = {};
  const int rates[2] = {44100, 48000};
  for (int i = 0; i < 2; ++i) {
    const WAVEFORMATEX f = FormatOf(6, rates[i]);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    Planar p(6, 16 * 512);
    for (int n = 0; n < p.frames; ++n) p.data[2][n] = (n & 1) ? -0.5f : 0.5f;
    Run(p);
    // After the onset has left the longest response (1,024 + 3,072 taps).
    for (int n = 12 * 512; n < p.frames; ++n) rms[i] += double(p.data[0][n]) * p.data[0][n];
  }
  EXPECT_LT(rms[1], 1e-6 * rms[0]);
}

// A stream starts with SetFormat: the reverberation of the stream before it does not
// come out of the next one.
TEST_F(SurroundHeadphoneEngine, ANewStreamStartsWithoutTheLastOnesReverberation) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const WAVEFORMATEX f = FormatOf(8, rate);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    engine.SetMode(1);
    engine.SetRoom(4);  // the largest room: the longest tail
    Planar loud(8, 4 * 512);
    loud.Random(3);
    Run(loud);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    Planar quiet(8, 12 * 512);
    Run(quiet, {480});
    double peak = 0.0;
    for (int n = 0; n < quiet.frames; ++n)
      peak = std::max({peak, std::fabs(double(quiet.data[0][n])), std::fabs(double(quiet.data[1][n]))});
    EXPECT_LT(peak, 1e-6) << "what was left in the convolver";
  }
}

// Root mean square of the second half of a buffer, and the largest step between two
// samples there.
struct Steady {
  double rms = 0.0;
  double largestStep = 0.0;
};
Steady SteadyOf(const float* x, int frames) {
  Steady s;
  for (int n = frames / 2; n < frames; ++n) {
    s.rms += double(x[n]) * x[n];
    s.largestStep = std::max(s.largestStep, std::fabs(double(x[n]) - x[n - 1]));
  }
  s.rms = std::sqrt(s.rms / (frames - frames / 2));
  return s;
}

// A low tone on the centre leaves at every filtered rate at the level the engine's own
// 44.1 kHz gives the same tone inside the engine (a rate of another family than 44.1
// kHz runs its samples at 44.1 kHz, so a tone of f Hz is f x 44,100 / (rate / R) Hz
// there; the room's response is anything but flat, so the reference tone is that
// one), and as smoothly: the converters keep their filters' history from block to
// block (without it every block starts with a click) and the up-converter makes up
// for the samples it inserts.
TEST_F(SurroundHeadphoneEngine, ALowToneLeavesAtTheLevelItHasInsideTheEngineWithoutClicks) {
  constexpr double kTone = 220.0;
  constexpr double kPi = 3.14159265358979;
  auto render = [&](int rate, double tone) {
    const WAVEFORMATEX f = FormatOf(8, rate);
    EXPECT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    Planar p(8, rate);  // one second
    for (int n = 0; n < p.frames; ++n) p.data[2][n] = float(0.25 * std::sin(2.0 * kPi * tone * n / rate));
    Run(p, {480});
    return SteadyOf(p.data[0].get(), p.frames);
  };
  const struct {
    int rate;
    double effectiveRate;  // the rate the engine takes the samples for, after R
  } cases[] = {{48000, 48000}, {96000, 48000}, {88200, 44100}, {32000, 32000}, {22050, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Steady reference = render(44100, kTone * 44100.0 / c.effectiveRate);
    ASSERT_GT(reference.rms, 1e-3);
    const Steady s = render(c.rate, kTone);
    EXPECT_NEAR(20.0 * std::log10(s.rms / reference.rms), 0.0, 0.5) << "level against 44.1 kHz, dB";
    // A sine of this level steps by at most amplitude x 2 pi f / rate per sample.
    const double smooth = std::sqrt(2.0) * s.rms * 2.0 * kPi * kTone / c.rate;
    EXPECT_LT(s.largestStep, 1.5 * smooth) << "a click";
  }
}

TEST_F(SurroundHeadphoneEngine, FormatAndCreationFailuresLeaveTheDownMixAndNoPool) {
  CSurroundHeadphoneEngine bare;
  const WAVEFORMATEX f = FormatOf(8, 48000);
  EXPECT_EQ(bare.SetFormat(&f), -1);
  EXPECT_EQ(engine.SetFormat(nullptr), -1);
  for (ULONG tag : {kCoreTag, kKitTag, kScratchTag}) {
    km::test::FailTag(tag);
    CSurroundHeadphoneEngine failing;
    EXPECT_EQ(failing.Create(), STATUS_INSUFFICIENT_RESOURCES) << km::test::TagName(tag);
    km::test::ClearPoolFailures();
    EXPECT_EQ(failing.Core(), nullptr);
  }
  // A format whose buffers cannot be made bypasses the core.
  km::test::FailTag(kCoreTag);
  EXPECT_EQ(engine.SetFormat(&f), 0);
  km::test::ClearPoolFailures();
  EXPECT_TRUE(engine.Core()->Bypassed());
  engine.SetEnable(1);
  Planar p(8, 4);
  p.data[2][0] = 1.0f;
  Run(p);
  EXPECT_NEAR(p.data[0][0], 0.3535f, 1e-4f);
}

TEST_F(SurroundHeadphoneEngine, SilenceAfterAnImpulseStaysFiniteAtEveryAdaptedRate) {
  for (int rate : {44100, 48000, 96000, 22050}) {
    SCOPED_TRACE(rate);
    const WAVEFORMATEX f = FormatOf(8, rate);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    engine.SetMode(1);
    engine.SetRoom(1);
    Planar p(8, 40 * 1024);
    for (int c = 0; c < 8; ++c) p.data[c][0] = 1.0f;
    Run(p, {480});
    for (int n = 0; n < p.frames; ++n) ASSERT_TRUE(std::isfinite(p.data[0][n]) && std::isfinite(p.data[1][n])) << n;
    EXPECT_LT(std::fabs(p.data[0][p.frames - 1]), 1e-5f);
  }
}

TEST_F(SurroundHeadphoneEngine, InThePacketPassFloatModeSilenceInIsExactSilenceOut) {
  // The packet pass flushes results to zero; there the input gets no anti-denormal
  // offset, so a silent stream stays exactly zero (and the convolver can skip it).
  struct FlushToZero {
    unsigned saved = _mm_getcsr();
    FlushToZero() { _mm_setcsr(saved | 0x8000); }
    ~FlushToZero() { _mm_setcsr(saved); }
  } flush;
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const WAVEFORMATEX f = FormatOf(8, rate);
    ASSERT_EQ(engine.SetFormat(&f), 0);
    engine.SetEnable(1);
    Planar p(8, 4 * 1024);
    Run(p, {480});
    EXPECT_EQ(std::count(p.data[0].get(), p.data[0].get() + p.frames, 0.0f), p.frames);
    EXPECT_EQ(std::count(p.data[1].get(), p.data[1].get() + p.frames, 0.0f), p.frames);
  }
}

}  // namespace
}  // namespace surround_headphone_engine_test
