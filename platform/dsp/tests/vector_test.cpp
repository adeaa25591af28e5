/*
 * Checks element-wise arithmetic, minimum and maximum, resampling and aligned memory on small
 * buffers with known results. Many cases use one buffer as both source and destination, and a
 * refused division or minimum has to leave its output as it was. The resampling calls take a phase
 * by pointer and update it, which lets a stream continue in the next block. The memory tests swap
 * the library's shared allocation table and put the default back with a null pointer before later
 * tests run.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp_fixture.h"

namespace dsp = platform::dsp;

namespace {

TEST(Vector, ArgumentOrderOfSubtractConstantsAndScaledAdd) {
  const float a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
  float d[3];
  ASSERT_EQ(dsp::Subtract(a, b, d, 3), dsp::kOk);  // b - a
  EXPECT_EQ(d[0], 9);
  EXPECT_EQ(d[2], 27);
  float acc[3] = {1, 1, 1};
  ASSERT_EQ(dsp::AddProductConstant(a, 2.0f, acc, 3), dsp::kOk);  // acc += a * 2
  // 1 + 3 * 2 = 7; halving gives 3.5 and dividing by 0.5 brings 7 back, so a swap of multiply and
  // divide would show.
  EXPECT_EQ(acc[2], 7);
  ASSERT_EQ(dsp::MultiplyConstantInPlace(0.5f, acc, 3), dsp::kOk);
  EXPECT_EQ(acc[2], 3.5f);
  ASSERT_EQ(dsp::DivideConstantInPlace(0.5f, acc, 3), dsp::kOk);  // acc / 0.5
  EXPECT_EQ(acc[2], 7);
  ASSERT_EQ(dsp::MultiplyConstant(a, 3.0f, d, 3), dsp::kOk);
  EXPECT_EQ(d[1], 6);
}

TEST(Vector, EveryOperationWorksInPlace) {
  std::vector<float> v = {1, -2, 3, -4, 5};
  dsp::Add(v.data(), v.data(), v.data(), 5);
  EXPECT_EQ(v, (std::vector<float>{2, -4, 6, -8, 10}));
  dsp::Subtract(v.data(), v.data(), v.data(), 5);
  EXPECT_EQ(v, (std::vector<float>(5, 0.0f)));
  v = {1, -2, 3, -4, 5};
  // Squares first, then doubles: -4 becomes 16 and then 32.
  dsp::MultiplyInPlace(v.data(), v.data(), 5);
  dsp::AddInPlace(v.data(), v.data(), 5);
  EXPECT_EQ(v, (std::vector<float>{2, 8, 18, 32, 50}));
  v = {1, -2, 3, -4, 5};
  dsp::AbsInPlace(v.data(), 5);
  dsp::Reverse(v.data(), v.data(), 5);
  EXPECT_EQ(v, (std::vector<float>{5, 4, 3, 2, 1}));
  // An even length has no middle element to leave in place, and the fifth value must stay
  // untouched.
  dsp::Reverse(v.data(), v.data(), 4);
  EXPECT_EQ(v, (std::vector<float>{2, 3, 4, 5, 1}));
  // A plain forward copy would reread values it had just written and fill the buffer with 2.
  dsp::Copy(v.data(), v.data() + 1, 4);  // overlapping copy keeps its source
  EXPECT_EQ(v, (std::vector<float>{2, 2, 3, 4, 5}));
  std::vector<float> base = {2, 10, 4}, ex = {3, 0.5f, -1};
  dsp::Power(base.data(), ex.data(), base.data(), 3);
  EXPECT_FLOAT_EQ(base[0], 8);
  EXPECT_FLOAT_EQ(base[1], std::sqrt(10.0f));
  EXPECT_FLOAT_EQ(base[2], 0.25f);
}

TEST(Vector, DivisionByZeroLeavesTheBuffer) {
  float v[2] = {1, 2};
  EXPECT_EQ(dsp::DivideConstantInPlace(0.0f, v, 2), dsp::kDivideByZero);
  EXPECT_EQ(v[1], 2);
}

float FromBits(std::uint32_t b) {
  float f;
  // Copying the bytes keeps the exact pattern, where reading through a cast pointer would break
  // the aliasing rules.
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Dividing by a power of two and dividing by anything else must both give exactly
// what a true division gives, for every input and with denormals flushed or not.
TEST(Vector, DivisionByAConstantIsBitIdenticalToTrueDivision) {
  std::vector<float> divisors = {3.0f,
                                 -3.0f,
                                 0.1f,
                                 8388607.0f,
                                 1e-40f,
                                 FromBits(1),
                                 -FromBits(0x00400000),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
  // From the smallest subnormal, 2^-149, to the largest power of two, 2^127. Multiplying by the
  // reciprocal works only where that reciprocal is a usable float: for 2^-149 it would be 2^149,
  // which overflows to infinity, and for 2^127 it is 2^-127, a subnormal that reads as zero under
  // kDenormalsAreZero.
  for (int e = -149; e <= 127; ++e) {
    divisors.push_back(std::ldexp(1.0f, e));
    divisors.push_back(-std::ldexp(1.0f, e));
  }
  std::vector<float> in = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           FromBits(1),
                           FromBits(0x807fffff),
                           FromBits(0x00800000),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           FromBits(0x7fc01234),
                           FromBits(0xff812345),
                           8388608.0f,
                           -8388608.0f,
                           0.3f};
  std::mt19937 rng(5);
  // Raw bit patterns spread the inputs over the whole exponent range, where uniform random numbers
  // would crowd near the top of theirs.
  std::uniform_int_distribution<std::uint32_t> bits;
  while (in.size() < 300) in.push_back(FromBits(bits(rng)));
  for (unsigned flush : dsp_test::kDenormalModes) {
    // The mode holds for both the library's division and the reference below, so they are compared
    // under equal rules, and it is undone before the next mode.
    dsp_test::FlushDenormals mode(flush);
    for (float d : divisors) {
      std::vector<float> got = in;
      volatile float divisor = d;  // a real division, never folded into a product
      if (divisor == 0.0f) {       // a subnormal divisor while denormals read as zero
        ASSERT_EQ(dsp::DivideConstantInPlace(d, got.data(), static_cast<int>(got.size())), dsp::kDivideByZero);
        ASSERT_EQ(0, std::memcmp(got.data(), in.data(), in.size() * sizeof(float)));
        continue;
      }
      ASSERT_EQ(dsp::DivideConstantInPlace(d, got.data(), static_cast<int>(got.size())), dsp::kOk);
      for (std::size_t i = 0; i < in.size(); ++i) {
        // Compared as bytes, because == would accept -0 for +0 and would reject two equal NaNs.
        const float want = in[i] / divisor;
        ASSERT_EQ(0, std::memcmp(&got[i], &want, sizeof want))
            << in[i] << " / " << d << " gave " << got[i] << " not " << want << " mode " << flush;
      }
    }
  }
}

TEST(Vector, MaxAndMinSkipNan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float v[5] = {nan, 3, -7, nan, 2};
  float r = 0;
  ASSERT_EQ(dsp::Max(v, 5, &r), dsp::kOk);
  EXPECT_EQ(r, 3);
  ASSERT_EQ(dsp::Min(v, 5, &r), dsp::kOk);
  EXPECT_EQ(r, -7);
  const float all_nan[2] = {nan, nan};
  // With no number to pick, the result is NaN rather than an error.
  ASSERT_EQ(dsp::Max(all_nan, 2, &r), dsp::kOk);
  EXPECT_TRUE(std::isnan(r));
  r = 5;
  // An empty input has no minimum, so it is refused and r keeps its old value.
  EXPECT_EQ(dsp::Min(v, 0, &r), dsp::kBadSize);
  EXPECT_EQ(r, 5);
}

TEST(Vector, SetZeroAndArgumentErrors) {
  float v[3] = {1, 2, 3};
  dsp::Set(4.5f, v, 3);
  EXPECT_EQ(v[2], 4.5f);
  dsp::Zero(v, 2);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 4.5f);
  EXPECT_EQ(dsp::Zero(v, -1), dsp::kBadSize);
  EXPECT_EQ(dsp::Add(v, nullptr, v, 3), dsp::kNullPointer);
  // A length of 0 is accepted even with null pointers, while a length of 3 is not.
  EXPECT_EQ(dsp::Add(nullptr, nullptr, nullptr, 0), dsp::kOk);
}

// ---------------------------------------------------------------------------------

TEST(Resample, UpsamplingInsertsZerosAtThePhase) {
  // With phase 1 and factor 3, source i lands at 1 + 3 * i: slots 1, 4 and 7.
  const float src[3] = {1, 2, 3};
  float dst[9];
  int len = 0, phase = 1;
  ASSERT_EQ(dsp::Upsample(src, 3, dst, &len, 3, &phase), dsp::kOk);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(phase, 1);
  const float want[9] = {0, 1, 0, 0, 2, 0, 0, 3, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  // The buffer has room for the doubled length. Written front to back, the 6 would land on slot 2
  // and destroy the 7 still to be read.
  float in_place[8] = {5, 6, 7, 8};
  phase = 0;
  ASSERT_EQ(dsp::Upsample(in_place, 4, in_place, &len, 2, &phase), dsp::kOk);
  const float want2[8] = {5, 0, 6, 0, 7, 0, 8, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(in_place[i], want2[i]) << i;
}

TEST(Resample, DownsamplingCarriesThePhaseAcrossBlocks) {
  // A stream of 0..99 cut into uneven blocks, factor 3 from phase 2: the kept samples
  // must be 2, 5, 8, ... whatever the cuts.
  std::vector<float> stream(100);
  for (int i = 0; i < 100; ++i) stream[i] = static_cast<float>(i);
  std::vector<float> kept;
  int phase = 2, at = 0;
  // The phase is the index of the next kept sample in the coming block. The first 7 samples give 2
  // and 5; sample 8 is next and sits at index 1 of a block starting at 7, so the phase becomes 1.
  // The single-sample block then keeps nothing and leaves phase 0.
  for (int block : {7, 1, 2, 3, 10, 4, 50, 23}) {
    std::vector<float> buf(stream.begin() + at, stream.begin() + at + block);
    int len = -1;
    ASSERT_EQ(dsp::Downsample(buf.data(), block, buf.data(), &len, 3, &phase), dsp::kOk);
    kept.insert(kept.end(), buf.begin(), buf.begin() + len);
    ASSERT_GE(phase, 0);
    ASSERT_LT(phase, 3);
    at += block;
  }
  ASSERT_EQ(at, 100);
  ASSERT_EQ(kept.size(), 33u);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], 2 + 3 * i);
}

TEST(Resample, RejectsBadFactorAndPhase) {
  float buf[4] = {};
  int len = 0, phase = 3;
  // Valid phases run from 0 to factor - 1, so 3 is just outside for factor 3.
  EXPECT_EQ(dsp::Downsample(buf, 4, buf, &len, 3, &phase), dsp::kBadArgument);
  phase = 0;
  EXPECT_EQ(dsp::Upsample(buf, 4, buf, &len, 0, &phase), dsp::kBadArgument);
  EXPECT_EQ(dsp::Upsample(buf, 4, buf, nullptr, 2, &phase), dsp::kNullPointer);
}

// ---------------------------------------------------------------------------------

TEST(Memory, BlocksAreAlignedAndGoThroughTheInstalledTable) {
  dsp_test::CountingAllocations counting;
  float* a = dsp::MallocFloat(3);
  void* b = dsp::MallocAligned(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u);
  EXPECT_EQ(counting.allocations(), 2);
  // A block made under one table is released through that table even after another
  // is installed.
  dsp::SetMemoryFunctions(nullptr);
  dsp::Free(a);
  dsp::Free(b);
  dsp::Free(nullptr);
  EXPECT_EQ(counting.frees(), 2);
  EXPECT_EQ(dsp::MallocFloat(0), nullptr);
  // This size leaves no room for the 64-byte alignment: adding it would wrap around size_t to a
  // small number, so the request must fail instead.
  EXPECT_EQ(dsp::MallocAligned(SIZE_MAX - 8), nullptr);
}

TEST(Memory, FailedAllocationIsReported) {
  // Static, because the library is handed a pointer to this table.
  static const dsp::MemoryFunctions refusing = {[](std::size_t) -> void* { return nullptr; },
                                                [](std::size_t, std::size_t) -> void* { return nullptr; },
                                                [](void*, std::size_t) -> void* { return nullptr; }, [](void*) {}};
  dsp::SetMemoryFunctions(&refusing);
  dsp::FftSpec* spec = nullptr;
  dsp::FirState* fir = nullptr;
  dsp::IirState* iir = nullptr;
  const float taps[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0), dsp::kNoMemory);
  EXPECT_EQ(dsp::FirCreate(&fir, taps, 8, nullptr), dsp::kNoMemory);
  EXPECT_EQ(dsp::IirCreate(&iir, taps, 3, nullptr), dsp::kNoMemory);
  EXPECT_EQ(dsp::MallocFloat(16), nullptr);
  dsp::SetMemoryFunctions(nullptr);
  EXPECT_EQ(spec, nullptr);
  EXPECT_EQ(fir, nullptr);
}

}  // namespace
