#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "GainLimiter.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace gain_limiter_test {
namespace {

using km::test::MakeTag;

const ULONG kTag = MakeTag("DSPs");

WAVEFORMATEXTENSIBLE FormatOf(WORD channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = 48000;
  f.Format.wBitsPerSample = 32;
  f.Format.nBlockAlign = static_cast<WORD>(4 * channels);
  f.Format.nAvgBytesPerSec = 48000u * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  return f;
}

// A limiter set up the way its creators do: allocate, enable 0, gain, ceiling 1.0,
// then the format.
struct Limiter {
  CDspGainLimiter l;
  explicit Limiter(WORD channels, float gain = 1.0f) {
    EXPECT_TRUE(l.Allocate());
    l.SetEnable(0);
    l.SetGain(gain);
    l.SetCeiling(1.0f);
    const WAVEFORMATEXTENSIBLE f = FormatOf(channels);
    l.SetFormat(&f);
  }
  ~Limiter() { l.FreeBuffers(); }
};

// Planar buffers for a test signal.
struct Planar {
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
  Planar(int channels, int frames) : data(channels, std::vector<float>(frames, 0.0f)) {
    for (auto& c : data) ptrs.push_back(c.data());
  }
  float* const* get() { return ptrs.data(); }
  void Process(CDspGainLimiter& l, int from, int frames) {
    std::vector<float*> at;
    for (auto& c : data) at.push_back(c.data() + from);
    km::test::NoAllocationScope guard;
    l.Process(at.data(), frames);
  }
};

class GainLimiter : public ::testing::Test {
 protected:
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kTag).blocks, 0u) << km::test::LeakReport();
  }
};

TEST_F(GainLimiter, AllocationUsesTheTagAndFailureKeepsWhatWasMadeUntilFreed) {
  CDspGainLimiter l;
  l.Reset();  // before allocation: nothing
  float sample = 0.5f;
  float* one[1] = {&sample};
  l.Process(one, 1);
  EXPECT_EQ(sample, 0.5f);

  km::test::FailAllocation(5);
  EXPECT_FALSE(l.Allocate());
  EXPECT_EQ(km::test::PoolUsageOf(kTag).blocks, 4u);
  EXPECT_FALSE(l.Allocated());
  l.FreeBuffers();
  EXPECT_EQ(km::test::PoolUsageOf(kTag).blocks, 0u);

  ASSERT_TRUE(l.Allocate());
  ASSERT_TRUE(l.Allocate());  // a second call makes nothing more
  const auto usage = km::test::PoolUsageOf(kTag);
  EXPECT_EQ(usage.blocks, 16u);
  EXPECT_EQ(usage.bytes, 16u * 1024u);
  l.FreeBuffers();
}

TEST_F(GainLimiter, DelaysByTwoBlocksStartingFromSilenceAndZeroFramesDoNothing) {
  Limiter lim(2);
  Planar p(2, 600);
  for (int i = 0; i < 600; ++i) {
    p.data[0][i] = 0.001f * static_cast<float>(i % 97);
    p.data[1][i] = -0.002f * static_cast<float>(i % 31);
  }
  const auto in = p.data;
  p.Process(lim.l, 0, 0);
  EXPECT_EQ(p.data, in);
  p.Process(lim.l, 0, 600);
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.data[ch][i], 0.0f) << ch << " " << i;
    for (int i = 256; i < 600; ++i) ASSERT_EQ(p.data[ch][i], in[ch][i - 256]) << ch << " " << i;
  }
  // Reset returns to silence with the same gains.
  lim.l.Reset();
  Planar q(2, 256);
  for (auto& c : q.data) c.assign(256, 0.25f);
  q.Process(lim.l, 0, 256);
  for (auto& c : q.data) EXPECT_EQ(c, std::vector<float>(256, 0.0f));
}

TEST_F(GainLimiter, PiecesThatAreNotBlockMultiplesGiveTheSameOutputAsOneCall) {
  const int frames = 5000;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  Planar whole(6, frames);
  for (auto& c : whole.data) {
    for (int i = 0; i < frames; ++i) c[i] = dist(rng) * (i > 1500 && i < 2600 ? 3.0f : 0.4f);
  }
  Planar pieces = whole;
  pieces.ptrs.clear();
  for (auto& c : pieces.data) pieces.ptrs.push_back(c.data());

  Limiter one(6), many(6);
  whole.Process(one.l, 0, frames);
  const int sizes[] = {1, 77, 300, 129, 127, 3, 511, 256, 64, 1000};
  int at = 0;
  for (int k = 0; at < frames; ++k) {
    int n = sizes[k % 10];
    if (n > frames - at) n = frames - at;
    pieces.Process(many.l, at, n);
    at += n;
  }
  EXPECT_EQ(pieces.data, whole.data);
  EXPECT_LT(one.l.CurrentGain(0), 0.5f);  // the loud part was limited
}

TEST_F(GainLimiter, SingleSampleOfFourInAQuietBackground) {
  // Background 0.1 makes every gain visible; block 10 holds one sample of 4.0.
  Limiter lim(1);
  const int blocks = 40, spikeBlock = 10, spikeAt = 5;
  Planar p(1, (blocks + 2) * 128);
  auto& x = p.data[0];
  std::fill(x.begin(), x.end(), 0.1f);
  x[spikeBlock * 128 + spikeAt] = 4.0f;
  p.Process(lim.l, 0, static_cast<int>(x.size()));
  auto out = [&](int block, int i) { return x[(block + 2) * 128 + i]; };

  for (int i = 0; i < 128; ++i) ASSERT_EQ(out(8, i), 0.1f) << i;
  // The block before the peak ramps from 1.0 down to 0.25.
  for (int i = 0; i < 128; ++i) {
    const float g = 1.0f - 3.0f * static_cast<float>(i) / 512.0f;
    ASSERT_EQ(out(9, i), g * 0.1f) << i;
  }
  // The block holding it and the 18 after it leave with 0.25; the peak leaves as 1.0.
  for (int b = spikeBlock; b <= spikeBlock + 18; ++b) {
    for (int i = 0; i < 128; ++i) {
      const float want = (b == spikeBlock && i == spikeAt) ? 1.0f : 0.25f * 0.1f;
      ASSERT_EQ(out(b, i), want) << b << " " << i;
    }
  }
  // Then the release: 1/80 of the remaining distance per block.
  EXPECT_EQ(out(29, 0), 0.25f * 0.1f);
  EXPECT_GT(out(29, 127), 0.25f * 0.1f);
  float g = 0.25f;
  for (int b = 29; b <= blocks; ++b) g += (1.0f - g) / 80.0f;  // blocks 29 to 40 were ramped
  EXPECT_NEAR(lim.l.CurrentGain(0), g, 1e-4);
  EXPECT_LT(lim.l.CurrentGain(0), 0.5f);
}

TEST_F(GainLimiter, NaNSamplesDoNotHideTheBlockPeak) {
  // A NaN first in the block, or everywhere but the loud sample: the 4.0 is still
  // limited to the ceiling. A block of NaN alone does not move the gain.
  struct Case {
    const char* what;
    bool nanEverywhereElse;
  } const cases[] = {{"NaN first", false}, {"NaN around the peak", true}};
  for (const auto& c : cases) {
    Limiter lim(1);
    const int spikeBlock = 10, spikeAt = 5;
    Planar p(1, (spikeBlock + 4) * 128);
    auto& x = p.data[0];
    std::fill(x.begin(), x.end(), 0.1f);
    float* block = x.data() + spikeBlock * 128;
    if (c.nanEverywhereElse) {
      std::fill(block, block + 128, std::nanf(""));
    } else {
      block[0] = std::nanf("");
    }
    block[spikeAt] = 4.0f;
    p.Process(lim.l, 0, static_cast<int>(x.size()));
    EXPECT_EQ(x[(spikeBlock + 2) * 128 + spikeAt], 1.0f) << c.what;
    EXPECT_EQ(lim.l.CurrentGain(0), 0.25f) << c.what;
  }
  Limiter quiet(1);
  Planar nan(1, 128 * 4);
  std::fill(nan.data[0].begin(), nan.data[0].end(), std::nanf(""));
  nan.Process(quiet.l, 0, 128 * 4);
  EXPECT_EQ(quiet.l.TargetGain(0), 1.0f);
  EXPECT_EQ(quiet.l.CurrentGain(0), 1.0f);
}

TEST_F(GainLimiter, SettersRaiseTheImmediateFlagsAsTheEnableValueSays) {
  struct Case {
    const char* what;
    int enable;
    void (*set)(CDspGainLimiter&);
    bool raised;
  } const cases[] = {
      {"SetGain with enable 0", 0, [](CDspGainLimiter& l) { l.SetGain(1.5f); }, true},
      {"SetGain with enable 1", 1, [](CDspGainLimiter& l) { l.SetGain(1.5f); }, false},
      {"SetCeiling with enable 0", 0, [](CDspGainLimiter& l) { l.SetCeiling(0.5f); }, true},
      {"SetCeiling with enable 1", 1, [](CDspGainLimiter& l) { l.SetCeiling(0.5f); }, true},
      {"SetEnable", 1, [](CDspGainLimiter& l) { l.SetEnable(0); }, true},
  };
  for (const auto& c : cases) {
    Limiter lim(8);
    lim.l.SetEnable(c.enable);
    // One block step clears every channel's flag.
    Planar p(8, 128);
    p.Process(lim.l, 0, 128);
    for (int ch = 0; ch < 8; ++ch) ASSERT_FALSE(lim.l.Immediate(ch)) << c.what << " " << ch;
    c.set(lim.l);
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(lim.l.Immediate(ch), c.raised) << c.what << " " << ch;
  }
}

TEST_F(GainLimiter, WithTheImmediateFlagSetTheAttackCompletesWithinOneBlock) {
  // Limited to 0.625 under a ceiling of 0.5; the ceiling raised to 1.0 sets the flag,
  // and the next block ramps all the way back to the gain setting instead of 1/80 of
  // the way.
  Limiter lim(2);
  lim.l.SetCeiling(0.5f);
  Planar p(2, 128 * 13);
  for (auto& c : p.data) std::fill(c.begin(), c.end(), 0.8f);
  p.Process(lim.l, 0, 128 * 10);
  ASSERT_EQ(lim.l.CurrentGain(0), 0.625f);
  lim.l.SetCeiling(1.0f);
  p.Process(lim.l, 128 * 10, 128 * 3);
  EXPECT_EQ(lim.l.CurrentGain(0), 1.0f);
  EXPECT_EQ(lim.l.CurrentGain(1), 1.0f);
  EXPECT_FALSE(lim.l.Immediate(0));
  // The block ramped by that step leaves two blocks later: it climbs sample by sample
  // from 0.625 and the block after it leaves at the gain setting.
  for (int ch = 0; ch < 2; ++ch) {
    const float* out = p.data[ch].data();
    EXPECT_EQ(out[128 * 10 + 127], 0.625f * 0.8f) << ch;
    EXPECT_EQ(out[128 * 11], 0.625f * 0.8f) << ch;
    for (int i = 1; i < 128; ++i) ASSERT_GT(out[128 * 11 + i], out[128 * 11 + i - 1]) << ch << " " << i;
    EXPECT_GT(out[128 * 11 + 127], 0.79f) << ch;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out[128 * 12 + i], 0.8f) << ch << " " << i;
  }
}

TEST_F(GainLimiter, LinkedChannelsShareTheGainOfTheLoudest) {
  Limiter lim(2);
  Planar p(2, 128 * 8);
  std::fill(p.data[0].begin(), p.data[0].end(), 2.0f);
  std::fill(p.data[1].begin(), p.data[1].end(), 0.1f);
  p.Process(lim.l, 0, 128 * 8);
  EXPECT_EQ(lim.l.CurrentGain(0), 0.5f);
  EXPECT_EQ(lim.l.CurrentGain(1), 0.5f);
  EXPECT_EQ(lim.l.TargetGain(1), 1.0f);  // its own target stays at the setting
  EXPECT_EQ(p.data[0].back(), 1.0f);
  EXPECT_EQ(p.data[1].back(), 0.05f);
}

TEST_F(GainLimiter, GainSettingAppliesWhileUnderTheCeilingAndSilenceKeepsIt) {
  struct Case {
    float gain, level, want;
  } const cases[] = {
      {2.0f, 0.0f, 0.0f},     // a peak of 0 keeps the target at the setting
      {2.0f, 0.25f, 0.5f},    // 0.5 stays under the ceiling
      {2.0f, 1.0f, 1.0f},     // would be 2.0: limited to the ceiling
      {1.0f, -3.0f, -1.0f},   // negative peaks count by magnitude
  };
  for (const auto& c : cases) {
    Limiter lim(1, c.gain);
    Planar p(1, 128 * 6);
    std::fill(p.data[0].begin(), p.data[0].end(), c.level);
    p.Process(lim.l, 0, 128 * 6);
    EXPECT_EQ(p.data[0].back(), c.want) << c.gain << " " << c.level;
    if (c.level == 0.0f) {
      EXPECT_EQ(lim.l.TargetGain(0), c.gain);
    }
  }
}

TEST_F(GainLimiter, MoreThanEightChannelsProcessOnlyEight) {
  Limiter lim(10);
  Planar p(10, 300);
  for (auto& c : p.data) c.assign(300, 0.5f);
  p.Process(lim.l, 0, 300);
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(p.data[ch][0], 0.0f) << ch;
  for (int ch = 8; ch < 10; ++ch) EXPECT_EQ(p.data[ch][0], 0.5f) << ch;
}

}  // namespace
}  // namespace gain_limiter_test
