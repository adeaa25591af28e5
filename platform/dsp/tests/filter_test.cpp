/*
 * Checks the FIR and IIR filters against reference sums worked in double precision. Seeded noise
 * goes through a filter state in one piece or cut into blocks, and the outputs must agree exactly,
 * which holds only if the state carries its history from call to call. The FIR signal cases run
 * with each available kernel set, while the IIR cases run once. States are created, fed in signal
 * order and destroyed within one test or helper, and allocation is counted only around processing.
 */
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp_fixture.h"

namespace dsp = platform::dsp;

namespace {

std::vector<float> Noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// Runs `process` over `input` cut into the given block sizes (repeated to the end).
template <class Process>
std::vector<float> InBlocks(const std::vector<float>& input, const std::vector<int>& blocks, Process process) {
  // The last block is cut to what is left. For 3000 samples in blocks of 7, 100, 513 and 3, four
  // rounds use 2492, then 7 and 100 leave 401 for the next block. Each piece is copied first, so
  // in-place processing leaves the input whole for the next run.
  std::vector<float> out(input.size());
  size_t at = 0;
  for (size_t b = 0; at < input.size(); ++b) {
    int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(input.size() - at));
    std::vector<float> buf(input.begin() + at, input.begin() + at + n);
    process(buf.data(), n);  // in place
    std::copy(buf.begin(), buf.end(), out.begin() + at);
    at += n;
  }
  return out;
}

class Fir : public dsp_test::KernelTest {};

TEST_P(Fir, MatchesDirectConvolutionWithItsDelayLine) {
  for (int taps_len : {1, 5, 256}) {
    // A filter of length L looks back L - 1 samples, so one tap has no delay line and passes null.
    std::vector<float> taps = Noise(taps_len, 1), delay = Noise(taps_len - 1, 2), x = Noise(700, 3);
    dsp::FirState* fir = nullptr;
    ASSERT_EQ(dsp::FirCreate(&fir, taps.data(), taps_len, taps_len > 1 ? delay.data() : nullptr), dsp::kOk);
    std::vector<float> y(x.size());
    ASSERT_EQ(dsp::FirProcess(x.data(), y.data(), static_cast<int>(x.size()), fir), dsp::kOk);
    dsp::FirDestroy(fir);
    for (int n = 0; n < static_cast<int>(x.size()); ++n) {
      double want = 0;
      // The delay line is newest first: delay[0] is x[-1]. At n = 2, k = 5 the sum needs x[-3],
      // which is delay[2].
      for (int k = 0; k < taps_len; ++k) want += double(taps[k]) * (n - k >= 0 ? x[n - k] : delay[k - n - 1]);
      ASSERT_NEAR(y[n], want, 1e-4) << "taps " << taps_len << " n " << n;
    }
  }
}

TEST_P(Fir, BlockSplitAnywhereGivesTheSameOutput) {
  std::vector<float> taps = Noise(256, 4), x = Noise(3000, 5);
  auto run = [&](const std::vector<int>& blocks) {
    dsp::FirState* fir = nullptr;
    dsp::FirCreate(&fir, taps.data(), 256, nullptr);
    auto out = InBlocks(x, blocks, [&](float* buf, int n) { dsp::FirProcess(buf, buf, n, fir); });
    dsp::FirDestroy(fir);
    return out;
  };
  // The comparison is exact, so the rounding of a sample must not depend on where a block starts.
  const std::vector<float> whole = run({3000});
  EXPECT_EQ(run({1}), whole);
  EXPECT_EQ(run({7, 100, 513, 3}), whole);
  EXPECT_EQ(run({512}), whole);
}

TEST_P(Fir, StateInCallerBufferAndNoAllocationWhileProcessing) {
  std::vector<float> taps = Noise(33, 6), x = Noise(600, 7), y1(600), y2(600);
  int bytes = 0;
  ASSERT_EQ(dsp::FirGetStateSize(33, &bytes), dsp::kOk);
  // The caller owns this memory and must keep it for as long as the placed state is in use.
  std::vector<std::uint8_t> buffer(bytes);
  dsp::FirState* placed = nullptr;
  ASSERT_EQ(dsp::FirInit(&placed, taps.data(), 33, nullptr, buffer.data() + 0), dsp::kOk);
  dsp::FirState* created = nullptr;
  ASSERT_EQ(dsp::FirCreate(&created, taps.data(), 33, nullptr), dsp::kOk);
  dsp_test::CountingAllocations counting;
  dsp::FirProcess(x.data(), y1.data(), 600, placed);
  dsp::FirProcess(x.data(), y2.data(), 600, created);
  EXPECT_EQ(counting.allocations(), 0);
  EXPECT_EQ(y1, y2);
  EXPECT_EQ(dsp::FirDestroy(placed), dsp::kOk);  // caller's buffer: nothing freed
  EXPECT_EQ(counting.frees(), 0);
  dsp::FirDestroy(created);
}

DSP_KERNEL_SUITE(Fir);

TEST(FirArguments, Rejected) {
  const float taps[2] = {1, 1};
  dsp::FirState* fir = nullptr;
  int bytes = 0;
  EXPECT_EQ(dsp::FirCreate(&fir, taps, 0, nullptr), dsp::kBadSize);
  EXPECT_EQ(dsp::FirGetStateSize(-3, &bytes), dsp::kBadSize);
  EXPECT_EQ(dsp::FirCreate(&fir, nullptr, 2, nullptr), dsp::kNullPointer);
  float x[2] = {};
  EXPECT_EQ(dsp::FirProcess(x, x, 2, nullptr), dsp::kNullPointer);
  EXPECT_EQ(dsp::FirProcess(x, x, 2, reinterpret_cast<dsp::FirState*>(x)), dsp::kBadState);
}

// ---------------------------------------------------------------------------------

// The two low-pass sets of the headphone rate converters.
const float kQuarterRate[8] = {1 / 6.0f, 0.5f, 0.5f, 1 / 6.0f, 1.0f, 0.0f, 1 / 3.0f, 0.0f};
// Order 3 means eight values, b0 to b3 and then a0 to a3. The feedforward values sum to 0.5108474,
// and so do the feedback values, which makes the gain at zero frequency 1.
const float kSixthRate[8] = {0.0638559f, 0.1915678f, 0.1915678f, 0.0638559f,
                             1.0f,       -0.9657797f, 0.5826442f, -0.1060171f};

// Steady-state gain of the filter at `cycles_per_sample`, measured by running a sine
// through it.
double MeasuredGain(const float* taps, double cycles_per_sample) {
  dsp::IirState* iir = nullptr;
  dsp::IirCreate(&iir, taps, 3, nullptr);
  const int n = 8192;
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * cycles_per_sample * i));
  dsp::IirProcess(x.data(), y.data(), n, iir);
  dsp::IirDestroy(iir);
  double px = 0, py = 0;
  // Only the second half is measured, after the filter's start-up has died away; the root turns an
  // energy ratio into an amplitude gain.
  for (int i = n / 2; i < n; ++i) px += double(x[i]) * x[i], py += double(y[i]) * y[i];
  return std::sqrt(py / px);
}

TEST(Iir, ButterworthSetsAreThreeDecibelsDownAtTheirCutOff) {
  EXPECT_NEAR(20 * std::log10(MeasuredGain(kQuarterRate, 0.25)), -3.0103, 0.01);
  EXPECT_NEAR(20 * std::log10(MeasuredGain(kSixthRate, 1 / 6.0)), -3.0103, 0.01);
  EXPECT_NEAR(MeasuredGain(kQuarterRate, 0.01), 1.0, 1e-3);
  EXPECT_LT(MeasuredGain(kQuarterRate, 0.45), 0.05);
}

TEST(Iir, FollowsTheDifferenceEquationWithDelayLineAndA0) {
  // a0 = 2 divides everything; the delay line gives x[-1..-2] and y[-1..-2].
  const float taps[6] = {1.0f, 0.5f, 0.25f, 2.0f, -0.4f, 0.1f};
  const float delay[4] = {0.3f, -0.2f, 0.7f, 0.1f};
  dsp::IirState* iir = nullptr;
  ASSERT_EQ(dsp::IirCreate(&iir, taps, 2, delay), dsp::kOk);
  std::vector<float> x = Noise(50, 9), y(50);
  dsp::IirProcess(x.data(), y.data(), 50, iir);
  dsp::IirDestroy(iir);
  double x1 = 0.3, x2 = -0.2, y1 = 0.7, y2 = 0.1;
  for (int n = 0; n < 50; ++n) {
    double out = (1.0 * x[n] + 0.5 * x1 + 0.25 * x2 - (-0.4 * y1 + 0.1 * y2)) / 2.0;
    ASSERT_NEAR(y[n], out, 1e-6) << n;
    // Older values move first, or x1 and y1 would be lost. The reference feeds back its own
    // output, so an error in the filter cannot leak into it.
    x2 = x1, x1 = x[n], y2 = y1, y1 = out;
  }
}

TEST(Iir, BlockSplitAnywhereGivesTheSameOutputAndAllocatesNothing) {
  std::vector<float> x = Noise(2000, 10);
  auto run = [&](const std::vector<int>& blocks, int* allocations) {
    dsp::IirState* iir = nullptr;
    dsp::IirCreate(&iir, kSixthRate, 3, nullptr);
    // Installed after the state exists and read before it is destroyed, so the count covers the
    // processing calls alone.
    dsp_test::CountingAllocations counting;
    auto out = InBlocks(x, blocks, [&](float* buf, int n) { dsp::IirProcess(buf, buf, n, iir); });
    *allocations = counting.allocations();
    dsp::IirDestroy(iir);
    return out;
  };
  int allocations = -1;
  const std::vector<float> whole = run({2000}, &allocations);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(run({1}, &allocations), whole);
  EXPECT_EQ(run({3, 64, 511}, &allocations), whole);
}

TEST(Iir, RejectsZeroA0AndBadOrder) {
  const float taps[4] = {1, 1, 0, 1};
  dsp::IirState* iir = nullptr;
  // With order 1 the taps are b0, b1, a0, a1, so the third value, 0, is a0 here.
  EXPECT_EQ(dsp::IirCreate(&iir, taps, 1, nullptr), dsp::kDivideByZero);
  EXPECT_EQ(dsp::IirCreate(&iir, taps, 0, nullptr), dsp::kBadSize);
  EXPECT_EQ(iir, nullptr);
}

}  // namespace
