#include "HrtfRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "km/testapi.h"
#include "platform/dsp_test.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace hrtf_renderer_test {
namespace {

const ULONG kRendererTag = km::test::MakeTag("HRTF");
const ULONG kWorkTag = km::test::MakeTag("RP3D");
constexpr float kScale = 1.1875f;

struct Planar {
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
  explicit Planar(int frames) : data(8, std::vector<float>(frames, 0.0f)) {
    for (auto& c : data) ptrs.push_back(c.data());
  }
  float* const* get() { return ptrs.data(); }
};

class HrtfRenderer : public ::testing::Test {
 protected:
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kRendererTag).blocks, 0u) << km::test::LeakReport();
    EXPECT_EQ(km::test::PoolUsageOf(kWorkTag).blocks, 0u) << km::test::LeakReport();
  }
  static void Run(CHrtfVirtualizer& v, Planar& p, int from, int frames) {
    std::vector<float*> at;
    for (auto& c : p.data) at.push_back(c.data() + from);
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      v.Process(at.data(), static_cast<unsigned>(frames));
    });
  }
};

TEST_F(HrtfRenderer, TheFixedPlacementWeighsEveryChannelOneAndTheLowFrequencyEntersBothEarsAtHalf) {
  CHrtfVirtualizer v;
  ASSERT_TRUE(v.CreateRenderer());
  v.SetSampleRate(44100);
  for (int c = 0; c < 8; ++c)
    if (c != 3) {
      EXPECT_EQ(v.Renderer()->Weight(c), 1024) << c;
    }
  EXPECT_EQ(v.Renderer()->LowFrequencyWeight(), 1024);
  Planar p(16);
  for (int n = 0; n < 16; ++n) p.data[3][n] = 1.0f;
  Run(v, p, 0, 16);
  for (int n = 0; n < 16; ++n) {
    EXPECT_FLOAT_EQ(p.data[0][n], 0.5f * kScale);
    EXPECT_FLOAT_EQ(p.data[1][n], 0.5f * kScale);
    EXPECT_EQ(p.data[3][n], 1.0f);  // passes through untouched
  }
}

TEST_F(HrtfRenderer, AnImpulseLeavesThroughItsRowsFiltersWithTheFarEarDelayed) {
  // Rates between and beyond the two tables take the nearer one.
  const struct {
    int rate;
    const HRTF_TABLE_ROW* table;
    int frontDelay;
  } rates[] = {{44100, g_HrtfTable44100, 11}, {48000, g_HrtfTable48000, 12}, {32000, g_HrtfTable44100, 11},
               {46000, g_HrtfTable44100, 11}, {46100, g_HrtfTable48000, 12}, {96000, g_HrtfTable48000, 12}};
  const struct {
    const char* label;
    int channel;
    int nearEar;  // output buffer of the near ear
  } channels[] = {
      {"front left", 0, 0}, {"front right", 1, 1}, {"back left", 4, 0}, {"side right", 7, 1}, {"centre", 2, 0}};
  for (const auto& r : rates) {
    for (const auto& ch : channels) {
      SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << ch.label);
      CHrtfVirtualizer v;
      ASSERT_TRUE(v.CreateRenderer());
      v.SetSampleRate(r.rate);
      const HRTF_TABLE_ROW& row = r.table[ch.channel];
      if (ch.channel == 0) {
        EXPECT_EQ(row.Delay[0], r.frontDelay);
      }
      Planar p(100);
      p.data[ch.channel][0] = 1.0f;
      Run(v, p, 0, 100);
      const int farEar = 1 - ch.nearEar;
      const float w = kScale * (1.0f + 1e-10f);
      for (int n = 0; n < 100; ++n) {
        const float nearExpected = n < HRTF_TAPS ? w * row.Second[n] / 32768.0f : 0.0f;
        const int k = n - row.Delay[0];
        const float farExpected = k >= 0 && k < HRTF_TAPS ? w * row.First[k] / 32768.0f : 0.0f;
        ASSERT_FLOAT_EQ(p.data[ch.nearEar][n], nearExpected) << n;
        ASSERT_FLOAT_EQ(p.data[farEar][n], farExpected) << n;
      }
      for (int c : {2, 4, 5, 6, 7}) EXPECT_EQ(p.data[c][0], 0.0f) << "buffer " << c << " leaves as silence";
    }
  }
  EXPECT_EQ(g_HrtfTable44100[2].Delay[0], 0);  // centre: both ears undelayed
}

TEST_F(HrtfRenderer, ABlockOf130FramesGivesTheSameOutputAsAnyPieces) {
  Planar whole(130);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto& c : whole.data)
    for (float& x : c) x = u(rng);
  Planar pieces = whole;
  CHrtfVirtualizer a;
  CHrtfVirtualizer b;
  ASSERT_TRUE(a.CreateRenderer());
  ASSERT_TRUE(b.CreateRenderer());
  a.SetSampleRate(48000);
  b.SetSampleRate(48000);
  Run(a, whole, 0, 130);  // 64 + 64 + 2
  int at = 0;
  for (int n : {1, 63, 2, 40, 24}) {
    Run(b, pieces, at, n);
    at += n;
  }
  EXPECT_EQ(whole.data, pieces.data);
}

TEST_F(HrtfRenderer, SetPositionWrapsOnceClampsTheGainAndIgnoresUnknownChannels) {
  CHrtfVirtualizer v;
  ASSERT_TRUE(v.CreateRenderer());
  v.SetSampleRate(44100);
  const struct {
    const char* label;
    float azimuth, distance;
    int weight;
    int delayA, delayB;  // left ear, right ear
  } cases[] = {
      {"330 is -30: near ear left", 330.0f, 30.0f, 1024, 0, 11},
      {"an int32-sized azimuth wraps in one step", 2147483520.0f + 128.0f, 30.0f, 1024, 11, 0},
      {"distance 15 doubles", 30.0f, 15.0f, 2048, 11, 0},
      {"distance 0 caps at 6.31", 30.0f, 0.0f, 6461, 11, 0},
      {"a negative distance is silence", 30.0f, -30.0f, 0, 11, 0},
      {"a distance that is not a number caps", 30.0f, std::nanf(""), 6461, 11, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    v.SetPosition(0, c.azimuth, 0.0f, c.distance);
    EXPECT_EQ(v.Renderer()->Weight(0), c.weight);
    EXPECT_EQ(v.Renderer()->DelayA(0), c.delayA);
    EXPECT_EQ(v.Renderer()->DelayB(0), c.delayB);
  }
  v.SetPosition(8, 0.0f, 0.0f, 1.0f);  // no channel 8: nothing
  v.SetPosition(-1, 0.0f, 0.0f, 1.0f);
  v.SetPosition(3, 0.0f, 0.0f, 15.0f);
  EXPECT_EQ(v.Renderer()->LowFrequencyWeight(), 2048);
}

TEST(HrtfDirection, QuantizeDirectionFollowsTheElevationBands) {
  const struct {
    float az, el;
    int qaz, qel;
  } cases[] = {
      {-30.0f, 0.5f, -30, 0},   {100.0f, 0.0f, 99, 0},      {-100.0f, 0.0f, -99, 0}, {-180.0f, 0.0f, 180, 0},
      {-178.0f, 0.0f, -177, 0}, {-179.0f, 0.0f, 180, 0},    {45.0f, 40.0f, 48, 42},  {10.0f, 89.0f, 0, 90},
      {50.0f, 70.0f, 48, 72},   {-50.0f, -70.0f, -48, -72}, {1.4f, -2.9f, 0, 0},     {1.6f, -3.1f, 3, -6},
  };
  for (const auto& c : cases) {
    int az = -1000, el = -1000;
    QuantizeDirection(c.az, c.el, &az, &el);
    EXPECT_EQ(az, c.qaz) << c.az << ", " << c.el;
    EXPECT_EQ(el, c.qel) << c.az << ", " << c.el;
  }
  HRTF_FILTER a{}, b{};
  EXPECT_FALSE(LookupHrtfFilters(8, 44100, 0.0f, 0.0f, &a, &b));
  EXPECT_FALSE(LookupHrtfFilters(0, 0, 0.0f, 0.0f, &a, &b));
  EXPECT_FALSE(LookupHrtfFilters(0, -48000, 0.0f, 0.0f, &a, &b));
  ASSERT_TRUE(LookupHrtfFilters(0, 8000, -30.0f, 0.0f, &a, &b));
  EXPECT_EQ(a.Taps, g_HrtfTable44100[0].Second);
  EXPECT_EQ(b.Taps, g_HrtfTable44100[0].First);
  EXPECT_EQ(b.Delay, 11);
}

TEST_F(HrtfRenderer, CreationFailuresAreReportedAndNothingIsLeft) {
  {
    CHrtfVirtualizer v;
    km::test::FailTag(kRendererTag);
    EXPECT_FALSE(v.CreateRenderer());
    km::test::ClearPoolFailures();
    Planar p(4);
    p.data[0][0] = 0.25f;
    v.Process(p.get(), 4);  // without a renderer: nothing
    EXPECT_EQ(p.data[0][0], 0.25f);
  }
  {
    CHrtfVirtualizer v;
    km::test::FailTag(kWorkTag);
    EXPECT_FALSE(v.CreateRenderer());
    km::test::ClearPoolFailures();
    EXPECT_TRUE(v.CreateRenderer());  // the second try takes the work area
    EXPECT_TRUE(v.Renderer()->HasWorkArea());
    v.DestroyRenderer();
    EXPECT_EQ(v.Renderer(), nullptr);
  }
}

// A stream starts with SetSampleRate: nothing of the stream before it (its input
// history and its delayed, filtered samples) comes out.
TEST_F(HrtfRenderer, ANewStreamStartsFromSilence) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    CHrtfVirtualizer v;
    ASSERT_TRUE(v.CreateRenderer());
    v.SetSampleRate(rate);
    Planar loud(200);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& c : loud.data)
      for (float& x : c) x = u(rng);
    Run(v, loud, 0, 200);
    v.SetSampleRate(rate);
    Planar quiet(100);
    Run(v, quiet, 0, 100);
    for (int n = 0; n < 100; ++n) {
      ASSERT_EQ(quiet.data[0][n], 0.0f) << n;
      ASSERT_EQ(quiet.data[1][n], 0.0f) << n;
    }
  }
}

// Root mean square of a buffer's second half.
double SteadyRms(const std::vector<float>& x) {
  double sum = 0.0;
  for (std::size_t n = x.size() / 2; n < x.size(); ++n) sum += double(x[n]) * x[n];
  return std::sqrt(sum / double(x.size() - x.size() / 2));
}

// Bass on the front left and the low-frequency channel at once (as a bass-managed
// mix has it) adds up in the left ear at every rate: both tables have the polarity of
// the low-frequency path, which enters the ears unfiltered.
TEST_F(HrtfRenderer, BassSharedWithTheLowFrequencyChannelAddsUpAtBothRates) {
  double gainDb[2] = {};
  const int rates[2] = {44100, 48000};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rates[i]);
    double rms[2] = {};  // the low-frequency channel alone, then with the front left
    for (int withFront = 0; withFront < 2; ++withFront) {
      CHrtfVirtualizer v;
      ASSERT_TRUE(v.CreateRenderer());
      v.SetSampleRate(rates[i]);
      const int frames = rates[i] / 2;
      Planar p(frames);
      for (int n = 0; n < frames; ++n) {
        const float bass = 0.25f * std::sin(2.0f * 3.14159265f * 40.0f * float(n) / float(rates[i]));
        p.data[3][n] = bass;
        if (withFront) p.data[0][n] = bass;
      }
      Run(v, p, 0, frames);
      rms[withFront] = SteadyRms(p.data[0]);
    }
    gainDb[i] = 20.0 * std::log10(rms[1] / rms[0]);
    EXPECT_GT(gainDb[i], 1.0) << "the front left's bass adds to the low-frequency channel's";
  }
  EXPECT_NEAR(gainDb[1], gainDb[0], 1.0) << "the same at 48 kHz as at 44.1 kHz";
}

TEST_F(HrtfRenderer, SilenceAfterAnImpulseStaysFiniteAndExactlyZero) {
  CHrtfVirtualizer v;
  ASSERT_TRUE(v.CreateRenderer());
  v.SetSampleRate(44100);
  Planar p(4096);
  for (int c = 0; c < 8; ++c) p.data[c][0] = 1.0f;
  Run(v, p, 0, 4096);
  for (int n = 200; n < 4096; ++n) {
    ASSERT_EQ(p.data[0][n], 0.0f) << n;
    ASSERT_EQ(p.data[1][n], 0.0f) << n;
  }
}

}  // namespace

namespace {

// The register width the processor's widest blocks run at.
int ProcessorWidth() {
  const ULONG64 wide = CHrtfRenderer::WideState();
  if ((wide & XSTATE_MASK_AVX512) != 0) return 512;
  return (wide & XSTATE_MASK_AVX) != 0 ? 256 : 128;
}

}  // namespace

// The YMM/ZMM registers are not kept for the thread a DPC interrupts: the renderer saves
// their state around its call and runs the wide blocks only while it holds the save.
// Every width gives the same bits, so a failed save costs nothing but speed.
TEST_F(HrtfRenderer, TheWideBlocksRunOnlyWhileTheirStateIsSavedAndEveryWidthGivesTheSameBits) {
  Planar input(64);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto& c : input.data)
    for (float& x : c) x = u(rng);
  auto renderer = [] {
    auto v = std::make_unique<CHrtfVirtualizer>();
    EXPECT_TRUE(v->CreateRenderer());
    v->SetSampleRate(48000);
    return v;
  };

  // The renderer's own call: the widest blocks, the state restored after.
  auto saved = renderer();
  Planar wide = input;
  Run(*saved, wide, 0, 64);
  EXPECT_EQ(saved->Renderer()->LastWidth(), ProcessorWidth());
  EXPECT_FALSE(km::test::HoldsExtendedState(XSTATE_MASK_AVX));

  // A failed save: the SSE blocks.
  auto failed = renderer();
  Planar narrow = input;
  km::test::FailNextExtendedStateSave();
  Run(*failed, narrow, 0, 64);
  EXPECT_EQ(failed->Renderer()->LastWidth(), 128);
  EXPECT_EQ(narrow.data, wide.data);

  // A chunk run under a save of the AVX state alone takes the 256-bit blocks and not
  // the 512-bit ones; without a save, the SSE blocks.
  for (ULONG64 mask : {static_cast<ULONG64>(XSTATE_MASK_AVX), static_cast<ULONG64>(0)}) {
    auto direct = renderer();
    Planar out = input;
    float* at[8];
    for (int c = 0; c < 8; ++c) at[c] = out.data[c].data();
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      XSTATE_SAVE save;
      const ULONG64 held = mask & CHrtfRenderer::WideState();
      if (held != 0) {
        ASSERT_EQ(KeSaveExtendedProcessorState(held, &save), STATUS_SUCCESS);
      }
      EXPECT_EQ(km::test::HoldsExtendedState(XSTATE_MASK_AVX), held != 0);
      direct->Renderer()->ProcessChunk(at, at, 64, held);
      if (held != 0) KeRestoreExtendedProcessorState(&save);
    });
    EXPECT_EQ(direct->Renderer()->LastWidth(), (mask & CHrtfRenderer::WideState()) != 0 ? 256 : 128) << mask;
    EXPECT_EQ(out.data, wide.data) << mask;
  }
}

// The kernel set named at start-up (VAREN_KERNELS) bounds the renderer's blocks too: the
// AVX2 set on a processor with AVX-512 asks for and runs the 256-bit blocks alone, as
// a processor without AVX-512 does. The choice is made once per process: each set runs
// in a process of its own (a threadsafe death test runs this program again).
TEST(HrtfRendererKernelsDeathTest, TheNamedKernelSetBoundsTheBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string& name : platform::dsp::test::AvailableKernels()) {
    setenv("VAREN_KERNELS", name.c_str(), 1);
    EXPECT_EXIT(
        {
          const int width = name == "avx512" ? 512 : (name == "avx2" ? 256 : 128);
          const ULONG64 expected = width == 512   ? XSTATE_MASK_AVX | XSTATE_MASK_AVX512
                                   : width == 256 ? static_cast<ULONG64>(XSTATE_MASK_AVX)
                                                  : 0;
          bool bounded = false;
          {
            CHrtfVirtualizer v;
            v.CreateRenderer();
            v.SetSampleRate(48000);
            Planar p(64);
            float* at[8];
            for (int c = 0; c < 8; ++c) at[c] = p.data[c].data();
            km::test::AtIrql(DISPATCH_LEVEL, [&] { v.Process(at, 64); });
            bounded = CHrtfRenderer::WideState() == expected && v.Renderer()->LastWidth() == width;
          }
          std::exit(bounded ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << name;
  }
  unsetenv("VAREN_KERNELS");
}

// The wide blocks take a chunk in registers of 16 samples, the last one partial; the
// narrower forms take it in other pieces. Chunk lengths around those boundaries, in
// runs that carry every history from one chunk into the next, give the same bits at
// every width, the centre (whose two ears share their taps) included.
TEST_F(HrtfRenderer, EveryWidthGivesTheSameBitsForChunksOfAnyLength) {
  const struct {
    const char* label;
    std::vector<int> chunks;
  } runs[] = {
      {"whole chunks", {64, 64, 64}},
      {"one register and a sample either side", {15, 16, 17, 1}},
      {"partial last registers", {33, 47, 57, 63}},
      {"shorter than the delays and the histories", {2, 9, 24, 31, 40, 64}},
  };
  const ULONG64 widest = CHrtfRenderer::WideState();
  const ULONG64 masks[] = {widest, widest & static_cast<ULONG64>(XSTATE_MASK_AVX), 0};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.label);
    int frames = 0;
    for (int n : run.chunks) frames += n;
    Planar input(frames);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& c : input.data)
      for (float& x : c) x = u(rng);
    std::vector<Planar> outputs;
    for (ULONG64 mask : masks) {
      CHrtfVirtualizer v;
      ASSERT_TRUE(v.CreateRenderer());
      v.SetSampleRate(48000);
      Planar out = input;
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        XSTATE_SAVE save;
        if (mask != 0) {
          ASSERT_EQ(KeSaveExtendedProcessorState(mask, &save), STATUS_SUCCESS);
        }
        int at = 0;
        for (int n : run.chunks) {
          float* chunk[8];
          for (int c = 0; c < 8; ++c) chunk[c] = out.data[c].data() + at;
          v.Renderer()->ProcessChunk(chunk, chunk, n, mask);
          at += n;
        }
        if (mask != 0) KeRestoreExtendedProcessorState(&save);
      });
      outputs.push_back(out);
    }
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].data, outputs[0].data) << "mask " << masks[i];
    EXPECT_NE(outputs[0].data[0], input.data[0]) << "rendered";
  }
}

// A chunk that ends inside a register is filtered in whole registers at the wider
// widths: the lanes past its end are summed from what the input buffer still holds
// there and dropped. Non-finite samples left there by an earlier chunk (NaN and an
// infinity at frames 9..15 of a whole chunk, then chunks of 9 frames, which leave
// them in place) must not reach the outputs once the history has passed them, nor
// the caller's buffers past a chunk's end, at any width.
TEST_F(HrtfRenderer, NonFiniteSamplesPastAShortChunksEndNeverReachTheOutputs) {
  constexpr int kShort = 9;
  constexpr int kShortChunks = 40;
  constexpr int kFrames = CHrtfRenderer::kChunk + kShort * kShortChunks;
  const ULONG64 widest = CHrtfRenderer::WideState();
  const ULONG64 masks[] = {widest, widest & static_cast<ULONG64>(XSTATE_MASK_AVX), 0};
  for (ULONG64 mask : masks) {
    SCOPED_TRACE(mask);
    CHrtfVirtualizer v;
    ASSERT_TRUE(v.CreateRenderer());
    v.SetSampleRate(44100);
    Planar p(kFrames);
    for (int c = 0; c < 8; ++c) {
      for (int k = 9; k < 16; ++k) p.data[c][k] = k % 2 == 0 ? NAN : INFINITY;
    }
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      XSTATE_SAVE save;
      if (mask != 0) {
        ASSERT_EQ(KeSaveExtendedProcessorState(mask, &save), STATUS_SUCCESS);
      }
      int at = 0;
      for (int n = CHrtfRenderer::kChunk; at < kFrames; at += n, n = kShort) {
        float* chunk[8];
        for (int c = 0; c < 8; ++c) chunk[c] = p.data[c].data() + at;
        v.Renderer()->ProcessChunk(chunk, chunk, n, mask);
      }
      if (mask != 0) KeRestoreExtendedProcessorState(&save);
    });
    // The filters reach 24 frames back and the delays at most 40 more.
    for (int k = 16 + 24 + CHrtfRenderer::kOutputHistory; k < kFrames; ++k) {
      ASSERT_EQ(p.data[0][k], 0.0f) << k;
      ASSERT_EQ(p.data[1][k], 0.0f) << k;
    }
  }
}

// A channel moved or a level changed between two calls takes effect at the next
// chunk: the output after the move is that of a renderer placed there from the start
// (the silence before leaves nothing in either's histories), and not that of the fixed
// placement. Front left mirrored to the right ear's side and brought nearer, the
// low-frequency channel further.
TEST_F(HrtfRenderer, APositionSetBetweenCallsIsWhatTheNextChunkRendersWith) {
  constexpr int kFrames = 130;
  const auto place = [](CHrtfVirtualizer& v) {
    v.SetPosition(0, 30.0f, 0.5f, 15.0f);
    v.SetPosition(3, 0.0f, 0.0f, 60.0f);
  };
  const auto signal = [] {
    Planar p(kFrames);
    for (int c = 0; c < 8; ++c)
      for (int n = 0; n < kFrames; ++n) p.data[c][n] = static_cast<float>((n * (c + 3)) % 17) / 17.0f - 0.5f;
    return p;
  };
  CHrtfVirtualizer moved, placed, fixed;
  for (CHrtfVirtualizer* v : {&moved, &placed, &fixed}) {
    ASSERT_TRUE(v->CreateRenderer());
    v->SetSampleRate(48000);
  }
  place(placed);
  for (CHrtfVirtualizer* v : {&moved, &placed, &fixed}) {
    Planar silence(kFrames);
    Run(*v, silence, 0, kFrames);
  }
  place(moved);
  Planar a = signal(), b = signal(), c = signal();
  Run(moved, a, 0, kFrames);
  Run(placed, b, 0, kFrames);
  Run(fixed, c, 0, kFrames);
  EXPECT_EQ(moved.Renderer()->Weight(0), 2048);
  EXPECT_EQ(moved.Renderer()->LowFrequencyWeight(), 512);
  EXPECT_EQ(a.data[0], b.data[0]);
  EXPECT_EQ(a.data[1], b.data[1]);
  EXPECT_NE(c.data[0], b.data[0]);
  EXPECT_NE(c.data[1], b.data[1]);
}

}  // namespace hrtf_renderer_test
