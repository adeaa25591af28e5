/*
 * Checks how ChannelConvert folds 4, 6 or 8 planar channels into the first two buffers in place,
 * and which calls must leave the data alone. Signal builds the input, Pointers gives the array of
 * channel pointers the function takes, and the tests compare the result with a copy taken before
 * the call or with literal values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ChannelConvert.h"

namespace {

// Channel c of frame n holds (c + 1) * 10 + n, so every term of a sum is visible.
std::vector<std::vector<float>> Signal(unsigned channels, unsigned frames) {
  std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
  for (unsigned c = 0; c < channels; ++c) {
    for (unsigned n = 0; n < frames; ++n) s[c][n] = static_cast<float>((c + 1) * 10 + n);
  }
  return s;
}

// The pointers refer to the storage of s, so s must not be resized while they are in use. The
// returned vector is a temporary that lives until the end of the call it is passed to.
std::vector<float*> Pointers(std::vector<std::vector<float>>& s) {
  std::vector<float*> p;
  for (auto& c : s) p.push_back(c.data());
  return p;
}

TEST(ChannelConvert, FoldTable) {
  const float c = 0.707f;
  struct Case {
    unsigned from;
    float (*left)(const std::vector<std::vector<float>>&, unsigned, float);
    float (*right)(const std::vector<std::vector<float>>&, unsigned, float);
  };
  using S = const std::vector<std::vector<float>>&;
  // With four channels, channel 2 is subtracted on the left and channel 3 added on the right:
  // frame 0 gives 10 - 30 = -20 and 20 + 40 = 60. The comparison is exact, so the order of the
  // float additions matters.
  const Case cases[] = {
      {2, [](S s, unsigned n, float) { return s[0][n]; }, [](S s, unsigned n, float) { return s[1][n]; }},
      {4, [](S s, unsigned n, float) { return s[0][n] - s[2][n]; },
       [](S s, unsigned n, float) { return s[1][n] + s[3][n]; }},
      {6, [](S s, unsigned n, float k) { return s[0][n] + k * s[2][n] + s[3][n] + s[4][n]; },
       [](S s, unsigned n, float k) { return s[1][n] + k * s[2][n] + s[3][n] + s[5][n]; }},
      {8, [](S s, unsigned n, float k) { return s[0][n] + k * s[2][n] + s[3][n] + s[4][n] + s[6][n]; },
       [](S s, unsigned n, float k) { return s[1][n] + k * s[2][n] + s[3][n] + s[5][n] + s[7][n]; }},
  };
  for (const auto& k : cases) {
    auto s = Signal(k.from, 5);
    const auto in = s;
    ChannelConvert(Pointers(s).data(), k.from, 2, 5, true);
    for (unsigned n = 0; n < 5; ++n) {
      EXPECT_EQ(s[0][n], k.left(in, n, c)) << k.from << " " << n;
      EXPECT_EQ(s[1][n], k.right(in, n, c)) << k.from << " " << n;
    }
    for (unsigned ch = 2; ch < k.from; ++ch) EXPECT_EQ(s[ch], in[ch]) << k.from << " " << ch;
  }
}

TEST(ChannelConvert, OtherCountsModesAndZeroFramesTouchNothing) {
  struct Case {
    unsigned from, to, frames;
    bool plain;
  } const cases[] = {{1, 2, 4, true}, {3, 2, 4, true}, {5, 2, 4, true}, {7, 2, 4, true},
                     {6, 2, 0, true}, {6, 1, 4, true}, {6, 2, 4, false}};
  for (const auto& k : cases) {
    // Eight channels are supplied whatever count is passed, so a stray write to a higher channel
    // shows up too.
    auto s = Signal(8, 4);
    const auto in = s;
    ChannelConvert(Pointers(s).data(), k.from, k.to, k.frames, k.plain);
    EXPECT_EQ(s, in) << k.from << " " << k.to << " " << k.frames;
  }
  // Passes if the call returns without reading the null array.
  ChannelConvert(nullptr, 6, 2, 4, true);
}

TEST(ChannelConvert, CentreAloneAndBackLeftAlone) {
  std::vector<std::vector<float>> six(6, std::vector<float>(1, 0.0f));
  six[2][0] = 1.0f;
  ChannelConvert(Pointers(six).data(), 6, 2, 1, true);
  EXPECT_EQ(six[0][0], 0.707f);
  EXPECT_EQ(six[1][0], 0.707f);
  EXPECT_EQ(six[2][0], 1.0f);

  std::vector<std::vector<float>> four(4, std::vector<float>(2, 0.0f));
  // Opposite signs in the two frames show that the left output is the negated channel 2, with
  // nothing reaching the right.
  four[2] = {0.5f, -0.25f};
  ChannelConvert(Pointers(four).data(), 4, 2, 2, true);
  EXPECT_EQ(four[0], (std::vector<float>{-0.5f, 0.25f}));
  EXPECT_EQ(four[1], (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
