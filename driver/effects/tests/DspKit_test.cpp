/*
 * Tests the signal-processing kit against a simulated kernel pool: where its memory comes from,
 * what happens when the pool refuses, and that processing calls allocate nothing. The later tests
 * pin argument orders and the scaling of the sample conversions. Each test runs in the DspKit
 * fixture, whose TearDown requires that no block with the kit's tag is left, so a test must free
 * whatever it creates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DspKit.h"
#include "km/testapi.h"
#include "platform/testing.h"

namespace {

using km::test::MakeTag;

const ULONG kTag = MakeTag("IPP ");

class DspKit : public ::testing::Test {
 protected:
  // Injected failures are cleared first so that they do not carry over into the next test.
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::PoolUsageOf(kTag).blocks, 0u) << km::test::LeakReport();
  }
};

TEST_F(DspKit, HooksTakeNonPagedNoExecutePoolWithTheKitTag) {
  static_assert(DSP_POOL_TAG == MakeTag("IPP "));
  void* p = DspPoolAllocate(24);
  // Three elements of 8 bytes must arrive at the pool as one request of 24.
  void* q = DspPoolAllocateArray(3, 8);
  ASSERT_TRUE(p && q);
  std::size_t size = 0;
  ULONG tag = 0;
  POOL_TYPE type = PagedPool;
  ASSERT_TRUE(km::test::IsPoolBlock(p, &size, &tag, &type));
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(tag, kTag);
  EXPECT_EQ(type, NonPagedPoolNx);
  ASSERT_TRUE(km::test::IsPoolBlock(q, &size, &tag, &type));
  EXPECT_EQ(size, 24u);
  // Reallocation is never offered and leaves the block alone.
  EXPECT_EQ(DspPoolReallocate(p, 100), nullptr);
  EXPECT_TRUE(km::test::IsPoolBlock(p));
  DspPoolFree(p);
  DspPoolFree(q);
  DspPoolFree(nullptr);
}

TEST_F(DspKit, ZeroAndOverflowingRequestsNeverReachThePool) {
  const auto attempts = km::test::PoolAttempts();
  EXPECT_EQ(DspPoolAllocate(0), nullptr);
  EXPECT_EQ(DspPoolAllocateArray(0, 8), nullptr);
  // The product would wrap round to SIZE_MAX / 2 - 2, so the multiplication has to be checked
  // before the pool is asked.
  EXPECT_EQ(DspPoolAllocateArray(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(km::test::PoolAttempts(), attempts);
}

TEST_F(DspKit, EveryAllocatingOperationUsesThePool) {
  float* buffer = DspMallocFloat(128);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 32, 0u);
  // One array serves both filters: the FIR takes it as eight taps, the third-order IIR as four
  // numerator coefficients followed by four denominator coefficients starting with 1.
  const float taps[8] = {1 / 6.0f, 0.5f, 0.5f, 1 / 6.0f, 1.0f, 0.0f, 1 / 3.0f, 0.0f};
  DspFirState* fir = nullptr;
  DspIirState* iir = nullptr;
  DspFftSpec* fft = nullptr;
  ASSERT_EQ(DspFirCreate(&fir, taps, 8, nullptr), DSP_STATUS_SUCCESS);
  ASSERT_EQ(DspIirCreate(&iir, taps, 3, nullptr), DSP_STATUS_SUCCESS);
  ASSERT_EQ(DspRealFftCreate(&fft, 10, DSP_FFT_DIV_INV_BY_N, 0), DSP_STATUS_SUCCESS);
  // One block each for the buffer, the FIR state, the IIR state and the FFT tables.
  EXPECT_EQ(km::test::PoolUsageOf(kTag).blocks, 4u);
  DspFirDestroy(fir);
  DspIirDestroy(iir);
  DspRealFftDestroy(fft);
  DspFree(buffer);
  DspFree(nullptr);
}

TEST_F(DspKit, PoolFailureIsReportedAndLeavesNothing) {
  km::test::FailTag(kTag);
  // Four values are enough for the first-order IIR, which needs 2 * (1 + 1) coefficients.
  const float taps[4] = {1, 0, 1, 0};
  DspFirState* fir = nullptr;
  DspIirState* iir = nullptr;
  DspFftSpec* fft = nullptr;
  EXPECT_NE(DspFirCreate(&fir, taps, 4, nullptr), DSP_STATUS_SUCCESS);
  EXPECT_NE(DspIirCreate(&iir, taps, 1, nullptr), DSP_STATUS_SUCCESS);
  EXPECT_NE(DspRealFftCreate(&fft, 10, DSP_FFT_DIV_INV_BY_N, 0), DSP_STATUS_SUCCESS);
  EXPECT_EQ(DspMallocFloat(16), nullptr);
  // The output pointers must still be null after a failed creation. TearDown then shows that no
  // partly built state was left in the pool.
  EXPECT_EQ(fir, nullptr);
  EXPECT_EQ(iir, nullptr);
  EXPECT_EQ(fft, nullptr);
}

TEST_F(DspKit, NoProcessingCallAllocatesAtDispatchLevel) {
  const int n = 1024;
  float* a = DspMallocFloat(n);
  float* b = DspMallocFloat(n);
  // Four times the length, because upsampling 1,024 samples by 4 writes 4,096.
  float* c = DspMallocFloat(4 * n);
  std::vector<SHORT> s16(n);
  std::vector<LONG> s32(n);
  std::vector<UCHAR> s24(3 * n);
  std::vector<float> taps(256, 0.01f);
  const float iir_taps[8] = {0.0638559f, 0.1915678f, 0.1915678f, 0.0638559f, 1.0f, -0.9657797f, 0.5826442f, -0.1060171f};
  DspFirState* fir = nullptr;
  DspIirState* iir = nullptr;
  DspFftSpec* fft = nullptr;
  DspFirCreate(&fir, taps.data(), 256, nullptr);
  DspIirCreate(&iir, iir_taps, 3, nullptr);
  DspRealFftCreate(&fft, 10, DSP_FFT_DIV_INV_BY_N, 0);
  // b holds 0.5 throughout, which gives DspVectorPower a positive base; the sine in a also takes
  // negative values.
  for (int i = 0; i < n; ++i) a[i] = std::sin(0.01f * i), b[i] = 0.5f;

  // Counted after the states and buffers exist, so their own allocations do not disturb the
  // comparison at the end.
  const auto attempts = km::test::PoolAttempts();
  // No verifier stop of any kind: every operation runs at DISPATCH_LEVEL without
  // allocating.
  EXPECT_EQ(platform::testing::StopRule([&] { km::test::AtIrql(DISPATCH_LEVEL, [&] {
    // The results are not checked here; what matters is that each call completes at this IRQL
    // without asking for memory.
    km::test::NoAllocationScope guard;
    float* planar[2] = {a, b};
    const float* cplanar[2] = {a, b};
    float r = 0;
    int len = 0, phase = 0;
    DspVectorZero(c, n);
    DspVectorSet(1, c, n);
    DspVectorCopy(a, c, n);
    DspVectorReverse(c, c, n);
    DspVectorAdd(a, b, c, n);
    DspVectorAddInPlace(a, c, n);
    DspVectorSubtract(a, b, c, n);
    DspVectorMultiplyInPlace(a, c, n);
    DspVectorMultiplyConstant(a, 2, c, n);
    DspVectorMultiplyConstantInPlace(0.5f, c, n);
    DspVectorDivideConstantInPlace(2, c, n);
    DspVectorAddProductConstant(a, 0.25f, c, n);
    DspVectorAbsInPlace(c, n);
    DspVectorMax(a, n, &r);
    DspVectorMin(a, n, &r);
    DspVectorPower(b, b, c, n);
    DspConvertFloatToInt16Scaled(a, s16.data(), n, 0, -15);
    DspConvertInt16ToFloatScaled(s16.data(), c, n, 15);
    DspConvertFloatToInt24Scaled(a, s24.data(), n, -23);
    DspConvertInt24ToFloat(s24.data(), c, n);
    DspConvertFloatToInt32Scaled(a, s32.data(), n, 0, -31);
    DspConvertInt32ToFloatScaled(s32.data(), c, n, 31);
    DspConvertInt32ToFloat(s32.data(), c, n);
    DspInterleave(cplanar, 2, n / 2, c);
    DspDeinterleave(c, 2, n / 2, planar);
    DspFirProcess(a, c, n, fir);
    DspIirProcess(a, c, n, iir);
    DspRealFftForwardInPlace(c, fft, nullptr);
    DspSpectrumMultiply(c, c, c, n);
    DspRealFftInverseInPlace(c, fft, nullptr);
    DspUpsample(a, n, c, &len, 4, &phase);
    // Runs in place on the 4,096 samples the upsampler has just written and brings them back to
    // 1,024.
    DspDownsample(c, 4 * n, c, &len, 4, &phase);
  }); }), "");
  EXPECT_EQ(km::test::PoolAttempts(), attempts);
  DspFirDestroy(fir);
  DspIirDestroy(iir);
  DspRealFftDestroy(fft);
  DspFree(a);
  DspFree(b);
  DspFree(c);
}

TEST_F(DspKit, ArgumentOrderTraps) {
  const float a[2] = {1, 2}, b[2] = {10, 20};
  float d[2];
  // Swapped operands would still compile and would give -9 here instead of 9.
  DspVectorSubtract(a, b, d, 2);
  EXPECT_EQ(d[0], 9);  // b - a
  EXPECT_EQ(d[1], 18);
  // acc carries over from call to call: its second element goes from 1 to 1 + 2 * 3 = 7, then to
  // 14, then to 2.
  float acc[2] = {1, 1};
  DspVectorAddProductConstant(a, 3, acc, 2);  // acc += a * 3
  EXPECT_EQ(acc[1], 7);
  DspVectorMultiplyConstantInPlace(2, acc, 2);  // constant first
  EXPECT_EQ(acc[1], 14);
  DspVectorDivideConstantInPlace(7, acc, 2);
  EXPECT_EQ(acc[1], 2);
}

// The packet conversions as the stream engine runs them: device samples to planar
// channels of full scale 1.0 and back, two channels.
TEST_F(DspKit, PacketFormatsRoundTripThroughPlanarChannels) {
  // 74 samples are not a multiple of four, so code that works on groups of samples also meets a
  // remainder.
  const int frames = 37, ch = 2, n = frames * ch;
  std::vector<float> inter(n), left(frames), right(frames);
  float* planar[2] = {left.data(), right.data()};
  const float* cplanar[2] = {left.data(), right.data()};

  std::vector<SHORT> pcm16(n), back16(n);
  // The last value, i = 73, is 33735 and wraps to -31801 as a SHORT. Any 16-bit value will do,
  // since the test asks for the same one back.
  for (int i = 0; i < n; ++i) pcm16[i] = static_cast<SHORT>(i % 2 ? -32768 + 911 * i : 32767 - 523 * i);
  pcm16[0] = 32767, pcm16[1] = -32768;
  // A scale factor of 15 divides by 2^15, so -32768 becomes exactly -1.0 and 32767 stays just
  // below 1.0. The way back uses -15 to multiply by the same power.
  DspConvertInt16ToFloatScaled(pcm16.data(), inter.data(), n, 15);
  DspDeinterleave(inter.data(), ch, frames, planar);
  EXPECT_EQ(left[0], 32767 / 32768.0f);
  EXPECT_EQ(right[0], -1.0f);
  DspInterleave(cplanar, ch, frames, inter.data());
  DspConvertFloatToInt16Scaled(inter.data(), back16.data(), n, 0, -15);
  // Equality can be exact because a 16-bit sample fits in the 24-bit significand of a float and
  // the scaling is by a power of two.
  EXPECT_EQ(pcm16, back16);

  std::vector<UCHAR> pcm24(3 * n), back24(3 * n);
  for (int i = 0; i < 3 * n; ++i) pcm24[i] = static_cast<UCHAR>(i * 53 + 1);
  const UCHAR top[3] = {0xff, 0xff, 0x7f}, bottom[3] = {0x00, 0x00, 0x80};
  // The first two samples are replaced by the largest and smallest 24-bit values, low byte first.
  std::memcpy(&pcm24[0], top, 3);
  std::memcpy(&pcm24[3], bottom, 3);
  DspConvertInt24ToFloat(pcm24.data(), inter.data(), n);
  // The 24-bit conversion yields unscaled integers, so the division by 2^23 is a separate step
  // here. The opposite conversion takes the scale itself, as -23.
  DspVectorDivideConstantInPlace(8388608.0f, inter.data(), n);
  DspDeinterleave(inter.data(), ch, frames, planar);
  EXPECT_EQ(left[0], 8388607 / 8388608.0f);
  EXPECT_EQ(right[0], -1.0f);
  DspInterleave(cplanar, ch, frames, inter.data());
  DspConvertFloatToInt24Scaled(inter.data(), back24.data(), n, -23);
  EXPECT_EQ(pcm24, back24);

  // 32-bit samples with 24 significant bits survive float exactly.
  std::vector<LONG> pcm32(n), back32(n);
  // The values span the signed 24-bit range at most, and the factor 256 leaves the low eight bits
  // zero, so no bit is lost in float.
  for (int i = 0; i < n; ++i) pcm32[i] = (i * 104729 % 16777216 - 8388608) * 256;
  pcm32[1] = -2147483647 - 1;
  DspConvertInt32ToFloatScaled(pcm32.data(), inter.data(), n, 31);
  DspDeinterleave(inter.data(), ch, frames, planar);
  EXPECT_EQ(right[0], -1.0f);
  DspInterleave(cplanar, ch, frames, inter.data());
  DspConvertFloatToInt32Scaled(inter.data(), back32.data(), n, 0, -31);
  EXPECT_EQ(pcm32, back32);
}

}  // namespace
