#include "PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "km/testapi.h"

namespace {

constexpr int kBlock = CPartitionedConvolver::kBlock;
const ULONG kScratchTag = km::test::MakeTag("HFIR");
const ULONG kKitTag = km::test::MakeTag("IPP ");

// A 6-channel stream (FL, FR, FC, LFE, SL, SR) of random blocks.
struct Stream {
  std::vector<std::vector<float>> channels;
  Stream(int blocks, unsigned seed, int count = 6) : channels(count, std::vector<float>(blocks * kBlock)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& c : channels)
      for (float& x : c) x = u(rng);
  }
  int Frames() const { return static_cast<int>(channels[0].size()); }
  // The convolver's five inputs: FL + LFE, FR + LFE, FC, SL, SR.
  std::vector<std::vector<double>> Inputs() const {
    std::vector<std::vector<double>> in(5, std::vector<double>(Frames()));
    for (int n = 0; n < Frames(); ++n) {
      in[0][n] = double(channels[0][n]) + channels[3][n];
      in[1][n] = double(channels[1][n]) + channels[3][n];
      in[2][n] = channels[2][n];
      in[3][n] = channels[4][n];
      in[4][n] = channels[5][n];
    }
    return in;
  }
};

// out[n] += h * x[n - lag] for n in [from, to), eight samples at a time in vector
// registers (each sample's sum is the same as one at a time; the sanitizer builds'
// checks then come once per eight samples).
void AddScaled(double* out, const double* x, double h, int lag, int from, int to) {
  using Eight = double __attribute__((vector_size(64)));
  const Eight hh = {h, h, h, h, h, h, h, h};
  int n = from;
  for (; n + 8 <= to; n += 8) {
    Eight o, v;
    std::memcpy(&o, out + n, sizeof o);
    std::memcpy(&v, x + n - lag, sizeof v);
    o += hh * v;
    std::memcpy(out + n, &o, sizeof o);
  }
  for (; n < to; ++n) out[n] += h * x[n - lag];
}

// The same filters as a direct time-domain convolution: 2.0 x (the five inputs through
// their ear filters + their sum through the tail, 1,024 samples later).
std::vector<double> Reference(const std::vector<std::vector<double>>& in, const CONVOLVER_FILTER_SET& set, int ear,
                              bool tail) {
  const int frames = static_cast<int>(in[0].size());
  std::vector<double> sum(frames, 0.0);
  for (const auto& x : in)
    for (int n = 0; n < frames; ++n) sum[n] += x[n];
  // Each output sample takes its products in the order of a sum per sample (input by
  // input, tap by tap, then the tail's taps), one tap over all samples at a time.
  std::vector<double> y(frames, 0.0);
  for (int i = 0; i < 5; ++i) {
    const float* h = set.Direct + (2 * i + ear) * CONVOLVER_FILTER_TAPS;
    for (int k = 0; k < CONVOLVER_FILTER_TAPS && k < frames; ++k) AddScaled(y.data(), in[i].data(), h[k], k, k, frames);
  }
  if (tail) {
    const float* h = set.Tail + ear * set.TailLength;
    for (int k = 0; k < set.TailLength && 1024 + k < frames; ++k)
      AddScaled(y.data(), sum.data(), h[k], 1024 + k, 1024 + k, frames);
  }
  for (double& v : y) v *= 2.0;
  return y;
}

double RelativeError(const std::vector<float>& got, const std::vector<double>& want, int from, int to) {
  double err = 0.0;
  double peak = 0.0;
  for (int n = from; n < to; ++n) {
    err = std::max(err, std::fabs(got[n] - want[n]));
    peak = std::max(peak, std::fabs(want[n]));
  }
  return err / peak;
}

class PartitionedConvolver : public ::testing::Test {
 protected:
  void TearDown() override {
    conv.reset();
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kScratchTag).blocks, 0u) << km::test::LeakReport();
    EXPECT_EQ(km::test::PoolUsageOf(kKitTag).blocks, 0u) << km::test::LeakReport();
  }
  // Runs block b of the stream; out gets the two ears. crossFade: the full entry
  // (fade and room filter), else the first pass alone.
  void RunBlock(Stream& s, int b, std::vector<float>* left, std::vector<float>* right, bool crossFade, int count = 6) {
    float* in[8];
    for (int c = 0; c < count; ++c) in[c] = s.channels[c].data() + b * kBlock;
    float* out[2] = {left->data() + b * kBlock, right->data() + b * kBlock};
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      if (crossFade) {
        conv->ProcessWithCrossFade(out, in, count, kBlock);
      } else {
        conv->ProcessBlock(out, in, count, false);
      }
    });
  }
  std::unique_ptr<CPartitionedConvolver> conv = std::make_unique<CPartitionedConvolver>();
};

TEST_F(PartitionedConvolver, StartsWithSetOneTwentyNineAndAPassThroughRoom) {
  EXPECT_EQ(conv->Code(), 1);
  EXPECT_EQ(conv->Id(), 29);
  EXPECT_EQ(conv->DirectPartitions(), 2);
  EXPECT_EQ(conv->TailPartitions(), 6);
  EXPECT_FALSE(conv->ChangePending());
  EXPECT_EQ(conv->Room(), 0);
  EXPECT_EQ(conv->RoomTapCount(), 1);
  EXPECT_TRUE(conv->Ready());
}

TEST_F(PartitionedConvolver, SelectFilterSetMapsTypeAndIdAndLoadsByTheNextBlock) {
  const struct {
    int type, id;
    int code, loadedId, tailPartitions;
  } cases[] = {
      {0, 24, 3, 24, 14}, {2, 31, 1, 31, 12},  {1, 99, 2, 24, 6},  {1, 25, 2, 25, 10},
      {5, 40, 2, 40, 10}, {-1, 31, 2, 31, 12}, {0, -1, 3, 24, 14}, {2, 30, 1, 30, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " id " << c.id);
    conv->SelectFilterSet(c.type, c.id);
    EXPECT_TRUE(conv->ChangePending());
    EXPECT_EQ(conv->Code(), c.code);
    EXPECT_EQ(conv->Id(), c.loadedId);
    Stream s(1, 1);
    std::vector<float> l(kBlock), r(kBlock);
    RunBlock(s, 0, &l, &r, true);
    EXPECT_FALSE(conv->ChangePending());
    EXPECT_EQ(conv->TailPartitions(), c.tailPartitions);
  }
}

TEST_F(PartitionedConvolver, MatchesADirectConvolutionForEveryTailLength) {
  const struct {
    int type, id;
    int tailPartitions;
  } cases[] = {{2, 24, 6}, {1, 25, 10}, {1, 31, 12}, {0, 29, 14}};
  conv->SetTailSwitch(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tailPartitions);
    conv->SelectFilterSet(c.type, c.id);
    conv->LoadFilterSet();
    conv->Clear();
    ASSERT_EQ(conv->TailPartitions(), c.tailPartitions);
    const int blocks = 2 + c.tailPartitions + 1;
    Stream s(blocks, 100 + c.id);
    const auto inputs = s.Inputs();
    std::vector<float> l(s.Frames()), r(s.Frames());
    for (int b = 0; b < blocks; ++b) RunBlock(s, b, &l, &r, false);
    const CONVOLVER_FILTER_SET& set = *FindConvolverFilterSet(conv->Code(), conv->Id());
    EXPECT_LT(RelativeError(l, Reference(inputs, set, 0, true), 0, s.Frames()), 1e-5);
    EXPECT_LT(RelativeError(r, Reference(inputs, set, 1, true), 0, s.Frames()), 1e-5);
  }
}

TEST_F(PartitionedConvolver, SetChangesFadeOverOneBlockAndKeepTheTailInPlace) {
  // Each change takes effect in the block after it is selected, faded from the old
  // set's output to the new one's; the changes cross every tail length. The room
  // filter passes the result through 255 samples later.
  const struct {
    int block;
    int type, id;
  } changes[] = {{3, 0, 24}, {5, 2, 24}, {9, 1, 31}, {12, 1, 25}, {13, 0, 35}};
  const int blocks = 22;
  conv->SetTailSwitch(1);
  Stream s(blocks, 5);
  const auto inputs = s.Inputs();
  std::vector<float> l(s.Frames()), r(s.Frames());
  std::vector<const CONVOLVER_FILTER_SET*> setOf(blocks);
  const CONVOLVER_FILTER_SET* current = FindConvolverFilterSet(1, 29);
  std::vector<bool> faded(blocks, false);
  for (int b = 0; b < blocks; ++b) {
    for (const auto& c : changes) {
      if (c.block == b) {
        conv->SelectFilterSet(c.type, c.id);
        faded[b] = true;
      }
    }
    setOf[b] = current;  // the set before this block
    RunBlock(s, b, &l, &r, true);
    current = FindConvolverFilterSet(conv->Code(), conv->Id());
  }
  // The reference of each set once (a map keeps the references stable).
  std::map<const CONVOLVER_FILTER_SET*, std::vector<double>> refs[2];
  auto refOf = [&](const CONVOLVER_FILTER_SET* set, int ear) -> const std::vector<double>& {
    auto found = refs[ear].find(set);
    if (found == refs[ear].end()) found = refs[ear].emplace(set, Reference(inputs, *set, ear, true)).first;
    return found->second;
  };
  for (int ear = 0; ear < 2; ++ear) {
    std::vector<double> want(s.Frames(), 0.0);
    for (int b = 0; b < blocks; ++b) {
      const CONVOLVER_FILTER_SET* after = b + 1 < blocks ? setOf[b + 1] : current;
      const auto& oldRef = refOf(setOf[b], ear);
      const auto& newRef = refOf(after, ear);
      for (int i = 0; i < kBlock; ++i) {
        const int n = b * kBlock + i;
        want[n] = faded[b] ? (i / 512.0) * newRef[n] + ((512 - i) / 512.0) * oldRef[n] : oldRef[n];
      }
    }
    // 255 samples of pass-through delay.
    std::vector<double> delayed(s.Frames(), 0.0);
    for (int n = 255; n < s.Frames(); ++n) delayed[n] = want[n - 255];
    EXPECT_LT(RelativeError(ear == 0 ? l : r, delayed, 0, s.Frames()), 1e-5) << "ear " << ear;
  }
}

TEST_F(PartitionedConvolver, ImpulseLatencyOfEachStage) {
  const CONVOLVER_FILTER_SET& set = *FindConvolverFilterSet(1, 29);
  for (int tail : {0, 1}) {
    SCOPED_TRACE(tail);
    conv->Clear();
    conv->SetTailSwitch(static_cast<ULONG>(tail));
    Stream s(12, 0);
    for (auto& c : s.channels) std::fill(c.begin(), c.end(), 0.0f);
    s.channels[2][0] = 1.0f;  // the centre alone
    std::vector<float> l(s.Frames()), r(s.Frames());
    for (int b = 0; b < 12; ++b) RunBlock(s, b, &l, &r, false);
    for (int n = 0; n < s.Frames(); ++n) {
      // The direct part from the same block, the tail 1,024 samples later.
      float wantL = n < 1024 ? 2.0f * set.Direct[4 * 1024 + n] : 0.0f;
      float wantR = n < 1024 ? 2.0f * set.Direct[5 * 1024 + n] : 0.0f;
      if (tail && n >= 1024 && n - 1024 < set.TailLength) {
        wantL = 2.0f * set.Tail[n - 1024];
        wantR = 2.0f * set.Tail[set.TailLength + n - 1024];
      }
      ASSERT_NEAR(l[n], wantL, 2e-6f) << n;
      ASSERT_NEAR(r[n], wantR, 2e-6f) << n;
    }
  }
}

TEST_F(PartitionedConvolver, TwoAndEightInputsUseTheirOwnRouting) {
  // Two inputs: front left and right only. Eight: the back pair folds into the
  // surround pair (0.95 and 0.312 across) before the convolution.
  const CONVOLVER_FILTER_SET& set = *FindConvolverFilterSet(1, 29);
  {
    Stream s(2, 9, 2);
    std::vector<float> l(s.Frames()), r(s.Frames());
    for (int b = 0; b < 2; ++b) RunBlock(s, b, &l, &r, false, 2);
    std::vector<std::vector<double>> in(5, std::vector<double>(s.Frames(), 0.0));
    for (int n = 0; n < s.Frames(); ++n) {
      in[0][n] = s.channels[0][n];
      in[1][n] = s.channels[1][n];
    }
    EXPECT_LT(RelativeError(l, Reference(in, set, 0, false), 0, s.Frames()), 1e-5);
  }
  conv->Clear();
  {
    Stream s(2, 10, 8);
    Stream copy = s;
    std::vector<float> l(s.Frames()), r(s.Frames());
    for (int b = 0; b < 2; ++b) RunBlock(s, b, &l, &r, false, 8);
    std::vector<std::vector<double>> in(5, std::vector<double>(s.Frames(), 0.0));
    const auto& c = copy.channels;
    for (int n = 0; n < s.Frames(); ++n) {
      in[0][n] = double(c[0][n]) + c[3][n];
      in[1][n] = double(c[1][n]) + c[3][n];
      in[2][n] = c[2][n];
      in[3][n] = 0.95 * c[4][n] + 0.312 * c[5][n] + c[6][n];
      in[4][n] = 0.312 * c[4][n] + 0.95 * c[5][n] + c[7][n];
      EXPECT_NEAR(s.channels[4][n], in[3][n], 1e-6);  // folded in place
    }
    EXPECT_LT(RelativeError(r, Reference(in, set, 1, false), 0, s.Frames()), 1e-5);
  }
  // Any other count is silence.
  Stream s(1, 11, 8);
  std::vector<float> l(kBlock, 1.0f), r(kBlock, 1.0f);
  conv->Clear();
  RunBlock(s, 0, &l, &r, false, 4);
  EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f);
}

// Saying which inputs hold +0 changes no bit: a convolver told so against one that
// works through every input, both fed the same blocks (the silent inputs +0, the
// others with zeros of both signs among their samples), for counts of carried inputs
// at 6 and 8, with a set change faded over a block, the count falling after the
// silent inputs have carried samples and rising again, and five channels, whose fold
// leaves the surround pair's second buffer to the next block.
TEST_F(PartitionedConvolver, InputsSaidToBeSilentGiveTheBitsOfTheFullRouting) {
  auto told = std::make_unique<CPartitionedConvolver>();
  for (CPartitionedConvolver* c : {conv.get(), told.get()}) {
    c->SetTailSwitch(1);
    c->SetRoomEq(20);
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  struct Case {
    int count;
    int carried[6];  // per block, the inputs that carry samples (the rest are +0)
  };
  const Case cases[] = {
      {8, {2, 2, 2, 2, 2, 2}}, {8, {1, 1, 1, 1, 1, 1}}, {8, {5, 5, 5, 5, 5, 5}}, {8, {6, 6, 6, 6, 6, 6}},
      {8, {0, 0, 3, 4, 7, 8}}, {8, {2, 8, 8, 2, 2, 2}}, {6, {2, 2, 2, 2, 2, 2}}, {6, {4, 6, 3, 3, 0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " inputs, carried from " << c.carried[0]);
    conv->Clear();
    told->Clear();
    std::vector<std::vector<float>> full(8, std::vector<float>(kBlock, 0.0f));
    std::vector<std::vector<float>> said(8, std::vector<float>(kBlock, 0.0f));
    for (int b = 0; b < 6; ++b) {
      const int carried = c.carried[b];
      for (int ch = 0; ch < 8; ++ch) {
        // With 8 inputs, what the fold left in 4 and 5 stays there when they carry
        // nothing, as the core's buffers keep it; the other silent inputs are +0.
        if (ch >= carried && c.count == 8 && (ch == 4 || ch == 5)) continue;
        for (int n = 0; n < kBlock; ++n) {
          const float x = ch >= carried ? 0.0f : (n % 7 == 3 ? -0.0f : (n % 11 == 5 ? 0.0f : u(rng)));
          full[ch][n] = said[ch][n] = x;
        }
      }
      if (b == 3) {
        conv->SelectFilterSet(0, 40);
        told->SelectFilterSet(0, 40);
      }
      float* in[8];
      float* inSaid[8];
      for (int ch = 0; ch < 8; ++ch) {
        in[ch] = full[ch].data();
        inSaid[ch] = said[ch].data();
      }
      std::vector<float> l(kBlock), r(kBlock), ls(kBlock), rs(kBlock);
      float* out[2] = {l.data(), r.data()};
      float* outSaid[2] = {ls.data(), rs.data()};
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        km::test::NoAllocationScope guard;
        conv->ProcessWithCrossFade(out, in, c.count, kBlock);
        told->ProcessWithCrossFade(outSaid, inSaid, c.count, kBlock, carried);
      });
      ASSERT_EQ(std::memcmp(l.data(), ls.data(), sizeof(float) * kBlock), 0) << "block " << b;
      ASSERT_EQ(std::memcmp(r.data(), rs.data(), sizeof(float) * kBlock), 0) << "block " << b;
      for (int ch = 0; ch < 8; ++ch)
        ASSERT_EQ(std::memcmp(full[ch].data(), said[ch].data(), sizeof(float) * kBlock), 0) << "input " << ch;
    }
  }
}

TEST_F(PartitionedConvolver, RoomFilterIsMidSideOfTheTablesOrA255SamplePassThrough) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int blocks = 6;
  std::vector<float> inL(blocks * kBlock), inR(blocks * kBlock);
  for (float& x : inL) x = u(rng);
  for (float& x : inR) x = u(rng);
  const struct {
    const char* label;
    int room;
    int switchAt;  // block from which the room value is in force
  } cases[] = {{"room 0", 0, 0}, {"room 7 has no table", 7, 0}, {"room 5", 5, 0}, {"room 30 switched on", 30, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CPartitionedConvolver room;
    std::vector<float> l = inL, r = inR;
    for (int b = 0; b < blocks; ++b) {
      if (b == c.switchAt) room.SetRoomEq(c.room);
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        km::test::NoAllocationScope guard;
        room.ApplyRoomEq(l.data() + b * kBlock, r.data() + b * kBlock, kBlock);
      });
    }
    const float* t = FindRoomTable(c.room);
    for (int n = c.switchAt * kBlock; n < blocks * kBlock; ++n) {
      double wantL = 0.0;
      double wantR = 0.0;
      if (t == nullptr) {
        wantL = n >= 255 ? inL[n - 255] : 0.0;
        wantR = n >= 255 ? inR[n - 255] : 0.0;
      } else {
        // L.T1 + R.T2 into the left ear, L.T2 + R.T1 into the right, from the whole
        // history (switching on continues the signal).
        for (int k = 0; k < 256 && k <= n; ++k) {
          wantL += t[k] * inL[n - k] + t[256 + k] * inR[n - k];
          wantR += t[256 + k] * inL[n - k] + t[k] * inR[n - k];
        }
      }
      ASSERT_NEAR(l[n], wantL, 2e-5) << n;
      ASSERT_NEAR(r[n], wantR, 2e-5) << n;
    }
  }
}

TEST_F(PartitionedConvolver, WithoutItsTransformTheBlocksAreSilentAndWithoutScratchChangesSwitchAtOnce) {
  conv.reset();
  km::test::FailTag(kKitTag);
  auto broken = std::make_unique<CPartitionedConvolver>();
  km::test::ClearPoolFailures();
  EXPECT_FALSE(broken->Ready());
  EXPECT_EQ(broken->DirectPartitions(), -1);
  EXPECT_EQ(broken->TailPartitions(), -1);
  Stream s(2, 3, 6);
  std::vector<float> l(2 * kBlock, 1.0f), r(2 * kBlock, 1.0f);
  broken->SelectFilterSet(0, 24);
  float* in[6];
  for (int c = 0; c < 6; ++c) in[c] = s.channels[c].data();
  float* out[2] = {l.data(), r.data()};
  broken->ProcessWithCrossFade(out, in, 6, kBlock);
  EXPECT_EQ(*std::max_element(l.begin(), l.begin() + kBlock), 0.0f);
  EXPECT_EQ(*std::min_element(l.begin(), l.begin() + kBlock), 0.0f);
  broken->ProcessWithCrossFade(out, in, 6, 100);  // not a block: silence, within the buffer
  broken.reset();

  km::test::FailTag(kScratchTag);
  conv = std::make_unique<CPartitionedConvolver>();
  km::test::ClearPoolFailures();
  EXPECT_FALSE(conv->Ready());
  conv->SetTailSwitch(1);
  conv->SelectFilterSet(0, 24);
  std::vector<float> l2(2 * kBlock), r2(2 * kBlock);
  RunBlock(s, 0, &l2, &r2, true);
  EXPECT_FALSE(conv->ChangePending());
  EXPECT_EQ(conv->TailPartitions(), 14);
}

TEST_F(PartitionedConvolver, SilenceAfterAnImpulseStaysFinite) {
  conv->SetTailSwitch(1);
  conv->SetRoomEq(20);
  Stream s(40, 0);
  for (auto& c : s.channels) std::fill(c.begin(), c.end(), 0.0f);
  for (auto& c : s.channels) c[0] = 1.0f;
  std::vector<float> l(s.Frames()), r(s.Frames());
  for (int b = 0; b < 40; ++b) RunBlock(s, b, &l, &r, true);
  for (int n = 0; n < s.Frames(); ++n) {
    ASSERT_TRUE(std::isfinite(l[n]) && std::isfinite(r[n])) << n;
  }
  // Long after the longest response the output is silent.
  EXPECT_LT(std::fabs(l.back()), 1e-6f);
}

// The block's spectrum sums, product by product as the accumulators took them before
// the sums were taken element by element: acc += a * b on each pair, a product rounded
// before it is added (the test sources build without fused multiply-adds).
void SumOneProductAtATime(const SpectrumTerms& terms, std::vector<float>* acc) {
  constexpr int kLast = CPartitionedConvolver::kFftSize - 1;
  for (int ear = 0; ear < 2; ++ear) {
    std::vector<float>& out = acc[ear];
    std::fill(out.begin(), out.end(), 0.0f);
    for (int t = 0; t < terms.Count; ++t) {
      const float* a = terms.Filter[ear][t];
      const float* b = terms.Input[t];
      out[0] += a[0] * b[0];
      out[kLast] += a[kLast] * b[kLast];
      for (int i = 1; i < kLast; i += 2) {
        out[i] += a[i] * b[i] - a[i + 1] * b[i + 1];
        out[i + 1] += a[i] * b[i + 1] + a[i + 1] * b[i];
      }
    }
  }
}

// Every width gives the bits of one product at a time, for any number of terms (none,
// odd counts, the most a block has), with zeros of both signs, infinities, NaNs and
// denormals among the spectra's entries, at the real entries and the last pair too.
TEST(SpectrumSums, EveryWidthGivesTheBitsOfOneProductAtATime) {
  constexpr int kN = CPartitionedConvolver::kFftSize;
  const float specials[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, -3e-39f, 3e38f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::vector<float>> spectra(3 * SpectrumTerms::kMax, std::vector<float>(kN));
  for (size_t s = 0; s < spectra.size(); ++s) {
    for (float& x : spectra[s]) x = u(rng);
    // A few special entries per spectrum, at places that differ between spectra, and
    // at the ends the vector loops leave.
    for (int k = 0; k < 6; ++k) spectra[s][rng() % kN] = specials[(s + k) % 8];
    if (s % 5 == 1) spectra[s][0] = specials[s % 8];
    if (s % 5 == 2) spectra[s][kN - 2] = specials[s % 8];
    if (s % 5 == 3) spectra[s][kN - 1] = specials[s % 8];
  }
  for (const int count : {0, 1, 2, 3, 17, SpectrumTerms::kMax}) {
    SpectrumTerms terms;
    terms.Count = count;
    for (int t = 0; t < count; ++t) {
      terms.Filter[0][t] = spectra[3 * t].data();
      terms.Filter[1][t] = spectra[3 * t + 1].data();
      terms.Input[t] = spectra[3 * t + 2].data();
    }
    std::vector<float> want[2] = {std::vector<float>(kN), std::vector<float>(kN)};
    SumOneProductAtATime(terms, want);
    for (const int width : {128, 256, 512}) {
      // Stale values in the sums before the call, which it must not read.
      std::vector<float> got[2] = {std::vector<float>(kN, 5.0f), std::vector<float>(kN, NAN)};
      float* const acc[2] = {got[0].data(), got[1].data()};
      SumSpectrumProducts(terms, acc, width);
      for (int ear = 0; ear < 2; ++ear) {
        for (int i = 0; i < kN; ++i) {
          // A NaN is a NaN: which of two NaN operands an addition passes on is the
          // compiler's choice of operand order, in the reference too.
          if (std::isnan(want[ear][i]) && std::isnan(got[ear][i])) continue;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[ear][i]), std::bit_cast<std::uint32_t>(want[ear][i]))
              << "terms " << count << " width " << width << " ear " << ear << " float " << i << ": " << got[ear][i]
              << " for " << want[ear][i];
        }
      }
    }
  }
}

}  // namespace
