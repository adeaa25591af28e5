/*
 * Tests a panner that maps seven speakers by distance and angle, and a low-frequency one by
 * distance alone, onto fixed reference speakers, along with an approximate square root. A setting
 * made with SetSpeaker stays pending until the next processed chunk, which fades from the old
 * gains to the new, so the tests set, process, then look at samples or CurrentMapping. The fixture
 * allocates the buffers first and at the end expects the pool tag to hold no blocks.
 */
#include "VirtualSpeakerPanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DspKit.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace virtual_speaker_panner_test {
namespace {

const ULONG kKitTag = km::test::MakeTag("IPP ");

// The pointers in ptrs lead into each channel's heap storage, so resizing a channel after
// construction can leave its pointer stale.
struct Planar {
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
  explicit Planar(int frames, int channels = 8) : data(channels, std::vector<float>(frames, 0.0f)) {
    for (auto& c : data) ptrs.push_back(c.data());
  }
  float* const* get() { return ptrs.data(); }
};

class VirtualSpeakerPanner : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(panner.AllocateBuffers()); }
  void TearDown() override {
    panner.FreeBuffers();
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kKitTag).blocks, 0u) << km::test::LeakReport();
  }
  // Input and output are the same buffers, so the panner must not overwrite a channel it has still
  // to read.
  void Run(Planar& p, unsigned frames) {
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      panner.Process(p.get(), p.get(), frames);
    });
  }
  CVirtualSpeakerPanner panner;
};

TEST(DspSqrtApprox, StaysWithinOneInTenThousandOverTheWholeFloatRange) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-149, 127);
  for (int i = 0; i < 200000; ++i) {
    const float x = std::ldexp(mantissa(rng), exponent(rng));
    // A draw can round up to 2.0, and with exponent 127 that gives 2^128, which overflows to
    // infinity.
    if (x == 0.0f || std::isinf(x)) continue;
    const double exact = std::sqrt(static_cast<double>(x));
    ASSERT_NEAR(DspSqrtApprox(x) / exact, 1.0, 1e-4) << x;
  }
  const struct {
    float x;
    float root;
  } cases[] = {{1.0f, 1.0f}, {4.0f, 2.0f}, {2.0f, 1.4142135f}, {0.25f, 0.5f}, {0.5f, 0.70710678f}, {1e-12f, 1e-6f}};
  for (const auto& c : cases) EXPECT_NEAR(DspSqrtApprox(c.x), c.root, c.root * 1e-4f) << c.x;
  // What the table alone cannot take: zero (the table has no entry for it), negative
  // numbers, the smallest subnormal, infinity and NaN.
  EXPECT_EQ(DspSqrtApprox(0.0f), 0.0f);
  EXPECT_EQ(DspSqrtApprox(-0.0f), 0.0f);
  EXPECT_EQ(DspSqrtApprox(-4.0f), 0.0f);
  EXPECT_NEAR(DspSqrtApprox(std::numeric_limits<float>::denorm_min()), std::sqrt(1.4013e-45), 1e-27);
  EXPECT_TRUE(std::isinf(DspSqrtApprox(std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(DspSqrtApprox(std::nanf(""))));
}

TEST_F(VirtualSpeakerPanner, SetSpeakerMapsTheAngleBetweenTheEnclosingReferenceSpeakers) {
  const float half = std::sqrt(0.5f);
  // The cases fit a distance gain of (30 / distance) squared, capped at 2.37: 60 gives 0.25, 15
  // would give 4. The angle splits power, not amplitude. At -170 the neighbours are speaker 3 at
  // 150 and speaker 2 at -150, 60 degrees apart; speaker 2 is 20 away and gets 40/60 of the power,
  // hence sqrt(2/3). On a reference angle both indices name one speaker and the second gain is
  // 1e-12 times the distance gain.
  const struct {
    const char* label;
    unsigned s;
    float distance, angle;
    float storedAngle;
    int a, b;
    float gainA, gainB;
  } cases[] = {
      {"on a reference angle", 0, 30.0f, -30.0f, -30.0f, 0, 0, 1.0f, 1e-12f},
      {"centre moved to 15", 4, 30.0f, 15.0f, 15.0f, 4, 1, half, half},
      {"190 wraps to -170", 0, 30.0f, 190.0f, -170.0f, 3, 2, std::sqrt(1.0f / 3), std::sqrt(2.0f / 3)},
      {"-190 wraps to 170", 1, 30.0f, -190.0f, 170.0f, 3, 2, std::sqrt(2.0f / 3), std::sqrt(1.0f / 3)},
      {"540 wraps to 180", 2, 30.0f, 540.0f, 180.0f, 3, 2, std::sqrt(1.0f / 2), std::sqrt(1.0f / 2)},
      {"distance 15 caps at 2.37", 5, 15.0f, -100.0f, -100.0f, 5, 5, 2.37f, 2.37e-12f},
      {"distance 60", 6, 60.0f, 100.0f, 100.0f, 6, 6, 0.25f, 0.25e-12f},
      {"distance 0", 1, 0.0f, 30.0f, 30.0f, 1, 1, 2.37f, 2.37e-12f},
      // Near 2^31 the old loop ran millions of times; one remainder gives the same
      // angle: 2147483520 = 5965232 * 360 + 0.
      {"int32-sized angle", 4, 30.0f, 2147483520.0f, 0.0f, 4, 4, 1.0f, 1e-12f},
      {"not a number", 4, 30.0f, std::nanf(""), 0.0f, 4, 4, 1.0f, 1e-12f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CVirtualSpeakerPanner p;
    ASSERT_TRUE(p.SetSpeaker(c.s, c.distance, c.angle));
    EXPECT_TRUE(p.CrossFadePending());
    float distance = -1.0f, angle = -1.0f;
    EXPECT_TRUE(p.GetSpeaker(c.s, &distance, &angle));
    // The distance is kept as given, even where the gain is capped; only the angle is wrapped, or
    // set to 0 for NaN.
    EXPECT_EQ(distance, c.distance);
    EXPECT_FLOAT_EQ(angle, c.storedAngle);
    // The pending mapping takes over after one processed chunk.
    ASSERT_TRUE(p.AllocateBuffers());
    Planar buffers(1);
    p.Process(buffers.get(), buffers.get(), 1);
    int a = -1, b = -1;
    float ga = 0.0f, gb = 0.0f;
    p.CurrentMapping(c.s, &a, &b, &ga, &gb);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    // The tolerance is relative, so that the 1e-12 gains are checked too.
    EXPECT_NEAR(ga, c.gainA, 2e-4f * c.gainA);
    EXPECT_NEAR(gb, c.gainB, 2e-4f * c.gainB);
  }
}

TEST_F(VirtualSpeakerPanner, TheLowFrequencySpeakerTakesOnlyADistanceGainAndOthersAreRefused) {
  EXPECT_FALSE(panner.SetSpeaker(8, 30.0f, 0.0f));
  EXPECT_FALSE(panner.CrossFadePending());
  EXPECT_TRUE(panner.SetSpeaker(7, 60.0f, 45.0f));
  EXPECT_FLOAT_EQ(panner.LowFrequencyGain(), 0.25f);
  float d = -1.0f, a = -1.0f;
  EXPECT_TRUE(panner.GetSpeaker(7, &d, &a));  // no angle: both left alone
  EXPECT_EQ(d, -1.0f);
  EXPECT_EQ(a, -1.0f);
  EXPECT_TRUE(panner.GetSpeaker(0, &d, &a));
  EXPECT_EQ(a, -30.0f);
  // The fade takes the low-frequency channel from 1.0 to 0.25 over one chunk.
  Planar p(8);
  // Speaker 7 is stream channel 3: speaker numbers and channel positions differ.
  for (int n = 0; n < 8; ++n) p.data[3][n] = 1.0f;
  Run(p, 8);
  // The ramp starts at the old gain and stops one step short of the new: the last sample has 1 -
  // 0.75 * 7 / 8 = 0.34375.
  for (int n = 0; n < 8; ++n) EXPECT_FLOAT_EQ(p.data[3][n], 1.0f - 0.75f * n / 8.0f) << n;
}

TEST_F(VirtualSpeakerPanner, ExactlyOneChunkIsCrossFadedHoweverShort) {
  const float half = std::sqrt(0.5f);
  ASSERT_TRUE(panner.SetSpeaker(4, 30.0f, 15.0f));  // centre between centre and front right
  const unsigned sizes[] = {3, 128, 5};
  unsigned chunk = 0;
  for (unsigned n : sizes) {
    SCOPED_TRACE(n);
    Planar p(n);
    for (unsigned k = 0; k < n; ++k) p.data[2][k] = 1.0f;  // stream channel 2: front centre
    Run(p, n);
    for (unsigned k = 0; k < n; ++k) {
      // Only the first chunk ramps, over its own length: at k = 1 of 3 the centre holds 2/3 + 1/3
      // * 0.7071 = 0.902 and the front right 0.236.
      const float up = chunk == 0 ? static_cast<float>(k) / n : 1.0f;
      const float tiny = chunk == 0 || k != 0 ? 0.0f : 1e-12f;
      EXPECT_NEAR(p.data[2][k], (1.0f - up) + up * half + tiny, 2e-4f) << k;
      EXPECT_NEAR(p.data[1][k], up * half + tiny, 2e-4f) << k;
      EXPECT_NEAR(p.data[0][k], tiny, 1e-9f) << k;
    }
    EXPECT_FALSE(panner.CrossFadePending());
    ++chunk;
  }
}

TEST_F(VirtualSpeakerPanner, LongBlocksRunInChunksAndZeroFramesTouchNothing) {
  // 300 frames make chunks of 128, 128 and 44.
  Planar p(300);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto& c : p.data)
    for (float& x : c) x = u(rng);
  Planar before = p;
  Run(p, 0);
  EXPECT_EQ(p.data, before.data);
  // Identity mapping: each chunk of 128 only gains 1e-12 on its first sample.
  panner.Process(before.get(), p.get(), 300);
  for (int c = 0; c < 8; ++c)
    for (int n = 0; n < 300; ++n) EXPECT_NEAR(p.data[c][n], before.data[c][n], 1e-6f);
}

// Uses no fixture, because a fixture panner's buffers would count under the same tag. A failure is
// expected at each of the first 16 allocations, so the bound must not exceed the number
// AllocateBuffers makes.
TEST(VirtualSpeakerPannerBuffers, AFailedAllocationFreesEveryBuffer) {
  for (int nth = 1; nth <= 16; ++nth) {
    SCOPED_TRACE(nth);
    CVirtualSpeakerPanner p;
    km::test::FailAllocation(nth);
    EXPECT_FALSE(p.AllocateBuffers());
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kKitTag).blocks, 0u);
    Planar buffers(4);
    buffers.data[0][0] = 0.5f;
    p.Process(buffers.get(), buffers.get(), 4);  // no buffers: nothing
    EXPECT_EQ(buffers.data[0][0], 0.5f);
  }
}

}  // namespace
}  // namespace virtual_speaker_panner_test
