// The generated tables against every figure the engines rely on: shapes, delays,
// peaks, symmetries, tail lengths and tap sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "EffectTables.h"

namespace {

// Checks the constant filter tables as plain data, with no signal run through them. Three small
// helpers reduce a run of HRTF taps to its largest value, largest magnitude or sum, and the first
// two tests build on them. Convolver sets are reached both by lookup on code and id and by walking
// the whole array, room tables by lookup alone. The tests share nothing but the constant tables,
// so their order does not matter.
int Largest(const SHORT* taps) { return *std::max_element(taps, taps + HRTF_TAPS); }
int LargestMagnitude(const SHORT* taps) {
  int m = 0;
  // Widened to int, a tap of -32768 gives 32768, which a SHORT cannot hold.
  for (int t = 0; t < HRTF_TAPS; ++t) m = std::max(m, std::abs(int(taps[t])));
  return m;
}
int TapSum(const SHORT* taps) {
  int sum = 0;
  for (int t = 0; t < HRTF_TAPS; ++t) sum += taps[t];
  return sum;
}

struct HrtfCase {
  const char* label;
  const HRTF_TABLE_ROW* table;
  int delays[4];  // far-ear delay of rows 0-1, 2-3, 4-5, 6-7
};

TEST(EffectTables, HrtfRowsComeInEqualPairsWithTheirAzimuthsAndDelays) {
  // Delays count samples, so one time span needs more of them at the higher rate: 11 at 44.1 kHz
  // and 12 at 48 kHz are both about 0.25 ms.
  const HrtfCase cases[] = {{"44.1 kHz", g_HrtfTable44100, {11, 0, 13, 28}},
                            {"48 kHz", g_HrtfTable48000, {12, 0, 14, 31}}};
  const LONG azimuths[4] = {30, 0, 150, 99};
  for (const HrtfCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (int pair = 0; pair < 4; ++pair) {
      const HRTF_TABLE_ROW& a = c.table[2 * pair];
      const HRTF_TABLE_ROW& b = c.table[2 * pair + 1];
      // Byte equality of the whole row lets the checks below read only a and still hold for b.
      EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "pair " << pair;
      EXPECT_EQ(a.Azimuth, azimuths[pair]);
      EXPECT_EQ(a.Delay[0], c.delays[pair]);
      EXPECT_EQ(a.Delay[1], 0);
      // The first filter is the far ear of a source on the right: weaker than the
      // near ear (the centre row has two equal ears).
      if (pair == 1) {
        EXPECT_EQ(0, std::memcmp(a.First, a.Second, sizeof a.First));
      } else {
        EXPECT_LT(LargestMagnitude(a.First), LargestMagnitude(a.Second)) << "pair " << pair;
      }
    }
  }
  // The 44.1 kHz peaks must be positive taps; the 48 kHz check takes the magnitude and leaves the
  // sign to the polarity test.
  EXPECT_EQ(Largest(g_HrtfTable44100[0].First), 4240);
  EXPECT_EQ(Largest(g_HrtfTable44100[0].Second), 16374);
  EXPECT_EQ(LargestMagnitude(g_HrtfTable48000[0].Second), 16374);
}

// Both tables have one polarity: every filter passes low frequencies with the same
// sign at 44.1 and 48 kHz (the low-frequency channel joins them unfiltered).
TEST(EffectTables, TheTwoHrtfTablesHaveOnePolarity) {
  // Steps by 2 because the rows of a pair are identical.
  for (int r = 0; r < HRTF_TABLE_ROWS; r += 2) {
    SCOPED_TRACE(r);
    for (bool second : {false, true}) {
      const SHORT* a = second ? g_HrtfTable44100[r].Second : g_HrtfTable44100[r].First;
      const SHORT* b = second ? g_HrtfTable48000[r].Second : g_HrtfTable48000[r].First;
      // A sum of 0 has no polarity, and the next comparison would count it as negative.
      EXPECT_NE(TapSum(a), 0);
      EXPECT_EQ(TapSum(a) > 0, TapSum(b) > 0) << (second ? "near ear" : "far ear");
    }
  }
}

TEST(EffectTables, EveryCodeAndIdHasOneDirectTableWithTheTailOfItsRow) {
  const int ids[9] = {24, 25, 29, 30, 31, 34, 35, 39, 40};
  // Tail length by code (rows 1..3) and id group: even ids, odd ids, 31.
  const int lengths[3][3] = {{3072, 3072, 6144}, {3072, 5120, 6144}, {7168, 7168, 6144}};
  std::set<const float*> directs;
  for (int code = 1; code <= 3; ++code) {
    const float* groupTail[3] = {};
    for (int id : ids) {
      SCOPED_TRACE(testing::Message() << "code " << code << " id " << id);
      const CONVOLVER_FILTER_SET* set = FindConvolverFilterSet(code, id);
      ASSERT_NE(set, nullptr);
      // 31 stands alone as group 2, the multiples of 5 (25, 30, 35, 40) form group 1 and the rest
      // (24, 29, 34, 39) group 0. Code 2 with id 30 thus expects lengths[1][1], 5120.
      const int group = id == 31 ? 2 : (id % 5 == 0 ? 1 : 0);
      EXPECT_EQ(set->TailLength, lengths[code - 1][group]);
      EXPECT_EQ(set->TailLength % 512, 0);
      // The first id met in a group supplies the pointer; later ids must return that same address,
      // not merely equal contents.
      if (groupTail[group] == nullptr) groupTail[group] = set->Tail;
      EXPECT_EQ(set->Tail, groupTail[group]) << "sets of one row share their tail";
      // The set outlives the code loop, so a direct table reused under another code fails too.
      EXPECT_TRUE(directs.insert(set->Direct).second) << "each set has its own direct table";
    }
    EXPECT_NE(groupTail[0], groupTail[1]);
    EXPECT_NE(groupTail[1], groupTail[2]);
  }
  EXPECT_EQ(directs.size(), 27u);
  EXPECT_EQ(FindConvolverFilterSet(0, 24), nullptr);
  // An id outside the nine must give null, not a neighbour's set.
  EXPECT_EQ(FindConvolverFilterSet(1, 26), nullptr);
  EXPECT_EQ(FindConvolverFilterSet(4, 31), nullptr);
}

TEST(EffectTables, DirectTablesAreLeftRightSymmetricAndTailsAreFiniteAndNormal) {
  const int mirror[5][2] = {{0, 3}, {1, 2}, {4, 5}, {6, 9}, {7, 8}};
  for (const CONVOLVER_FILTER_SET& set : g_ConvolverFilterSets) {
    SCOPED_TRACE(testing::Message() << "code " << set.Code << " id " << set.Id);
    for (const auto& m : mirror) {
      EXPECT_EQ(0, std::memcmp(set.Direct + m[0] * CONVOLVER_FILTER_TAPS, set.Direct + m[1] * CONVOLVER_FILTER_TAPS,
                               CONVOLVER_FILTER_TAPS * sizeof(float)))
          << "filters " << m[0] << " and " << m[1];
    }
    double peak = 0.0;
    for (int i = 0; i < CONVOLVER_DIRECT_FLOATS; ++i) {
      ASSERT_TRUE(std::isfinite(set.Direct[i]));
      // Subnormals can slow float arithmetic badly on many processors; an exact zero is still
      // allowed.
      ASSERT_NE(std::fpclassify(set.Direct[i]), FP_SUBNORMAL);
      peak = std::max(peak, std::fabs(static_cast<double>(set.Direct[i])));
    }
    EXPECT_NEAR(peak, 0.5, 0.35);  // the front near-ear peak is 0.5; reflections add to it
    // Tail holds both ears back to back, TailLength floats each, so the second starts at Tail +
    // TailLength.
    for (int i = 0; i < 2 * set.TailLength; ++i) {
      ASSERT_TRUE(std::isfinite(set.Tail[i]));
      ASSERT_NE(std::fpclassify(set.Tail[i]), FP_SUBNORMAL);
    }
    // The two ears' tails are different noises, and the tails fade out to silence.
    EXPECT_NE(0, std::memcmp(set.Tail, set.Tail + set.TailLength, 512 * sizeof(float)));
    EXPECT_LT(std::fabs(set.Tail[set.TailLength - 1]), 1e-6f);
  }
}

TEST(EffectTables, RoomTablesHaveTheirTapSumsAndTheMainTapAt255) {
  const struct {
    int room;
    double direct;
    double cross;
  } cases[] = {{5, 0.814, -0.128}, {10, 0.802, -0.121}, {15, 0.790, -0.111}, {20, 0.769, -0.094}, {30, 0.724, -0.065}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const float* table = FindRoomTable(c.room);
    ASSERT_NE(table, nullptr);
    double s1 = 0.0;
    double s2 = 0.0;
    int main = 0;
    for (int i = 0; i < ROOM_TAPS; ++i) {
      s1 += table[i];
      s2 += table[ROOM_TAPS + i];
      // The strict comparison keeps the earliest of equally large taps.
      if (std::fabs(table[i]) > std::fabs(table[main])) main = i;
    }
    // The tolerance is half a unit in the third decimal, the precision of the expected sums.
    EXPECT_NEAR(s1, c.direct, 5e-4);
    EXPECT_NEAR(s2, c.cross, 5e-4);
    EXPECT_EQ(main, 255);
  }
  // 25 lies between two valid rooms and -5 mirrors one: the lookup must neither round nor drop the
  // sign.
  for (int room : {0, 1, 7, 25, -5}) EXPECT_EQ(FindRoomTable(room), nullptr) << room;
}

}  // namespace
