#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp_fixture.h"

namespace dsp = platform::dsp;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class Convert : public dsp_test::KernelTest {};

// Every case is run in a long buffer (so the SIMD body sees it, at every lane) and
// alone (so the scalar end does).
template <class Case, class Run>
void ForEachPlacement(const std::vector<Case>& cases, Run run) {
  for (int copies : {1, 37}) {
    for (const Case& c : cases) run(c, copies);
  }
}

struct ToFloatCase {
  std::int32_t in;
  float out;
};

TEST_P(Convert, Int16ToFloatDividesBy32768) {
  const std::vector<ToFloatCase> cases = {
      {32767, 32767 / 32768.0f}, {-32768, -1.0f}, {1, 1 / 32768.0f}, {-1, -1 / 32768.0f}, {0, 0.0f}, {16384, 0.5f}};
  ForEachPlacement(cases, [](const ToFloatCase& c, int copies) {
    std::vector<std::int16_t> in(copies, static_cast<std::int16_t>(c.in));
    std::vector<float> out(copies);
    ASSERT_EQ(dsp::ConvertInt16ToFloatScaled(in.data(), out.data(), copies, 15), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, c.out) << c.in;
  });
}

TEST_P(Convert, Int32ToFloatRoundsToNearestThenScales) {
  const std::vector<ToFloatCase> cases = {
      {2147483647, 1.0f},  // 2^31 - 1 rounds up to 2^31
      {-2147483647 - 1, -1.0f},
      {1, std::ldexp(1.0f, -31)},
      {-1, -std::ldexp(1.0f, -31)},
      {16777217, std::ldexp(16777216.0f, -31)},  // tie to even
      {16777219, std::ldexp(16777220.0f, -31)},  // tie to even, upwards
      {0, 0.0f},
  };
  ForEachPlacement(cases, [](const ToFloatCase& c, int copies) {
    std::vector<std::int32_t> in(copies, c.in);
    std::vector<float> out(copies);
    ASSERT_EQ(dsp::ConvertInt32ToFloatScaled(in.data(), out.data(), copies, 31), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, c.out) << c.in;
    ASSERT_EQ(dsp::ConvertInt32ToFloat(in.data(), out.data(), copies), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, static_cast<float>(c.in)) << c.in;
  });
}

TEST_P(Convert, Int24ToFloatSignExtendsWithoutScaling) {
  struct Case {
    std::uint8_t bytes[3];
    float out;
  };
  const std::vector<Case> cases = {
      {{0xff, 0xff, 0x7f}, 8388607.0f}, {{0x00, 0x00, 0x80}, -8388608.0f}, {{0x01, 0x00, 0x00}, 1.0f},
      {{0xff, 0xff, 0xff}, -1.0f},      {{0x56, 0x34, 0x12}, 1193046.0f},  {{0x00, 0x00, 0x00}, 0.0f},
  };
  ForEachPlacement(cases, [](const Case& c, int copies) {
    std::vector<std::uint8_t> in;
    for (int i = 0; i < copies; ++i) in.insert(in.end(), c.bytes, c.bytes + 3);
    std::vector<float> out(copies);
    ASSERT_EQ(dsp::ConvertInt24ToFloat(in.data(), out.data(), copies), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, c.out);
  });
}

struct FromFloatCase {
  float in;
  std::int32_t out;
};

TEST_P(Convert, FloatToInt16TruncatesAndSaturates) {
  const float lsb = 1 / 32768.0f;
  const std::vector<FromFloatCase> cases = {
      {1.0f, 32767},          {-1.0f, -32768},       {32767 * lsb, 32767},  {lsb, 1},
      {-lsb, -1},             {1.5f * lsb, 1},       {-1.5f * lsb, -1},     {0.99f * lsb, 0},
      {-0.99f * lsb, 0},      {2.0f, 32767},         {-2.0f, -32768},       {kInf, 32767},
      {-kInf, -32768},        {kNan, 0},             {1e30f, 32767},        {-1e30f, -32768},
      {0.0f, 0},              {-0.0f, 0},
  };
  ForEachPlacement(cases, [](const FromFloatCase& c, int copies) {
    std::vector<float> in(copies, c.in);
    std::vector<std::int16_t> out(copies, 99);
    ASSERT_EQ(dsp::ConvertFloatToInt16Scaled(in.data(), out.data(), copies, 0, -15), dsp::kOk);
    for (std::int16_t v : out) ASSERT_EQ(v, c.out) << c.in;
  });
}

TEST_P(Convert, FloatToInt32TruncatesAndSaturates) {
  const float lsb = std::ldexp(1.0f, -31);
  const std::vector<FromFloatCase> cases = {
      {1.0f, 2147483647},
      {-1.0f, -2147483647 - 1},
      {std::nextafter(1.0f, 0.0f), 2147483520},  // largest float below 1.0
      {lsb, 1},
      {-lsb, -1},
      {2.5f * lsb, 2},
      {-2.5f * lsb, -2},
      {3.0f, 2147483647},
      {-3.0f, -2147483647 - 1},
      {kInf, 2147483647},
      {-kInf, -2147483647 - 1},
      {kNan, 0},
      {0.0f, 0},
  };
  ForEachPlacement(cases, [](const FromFloatCase& c, int copies) {
    std::vector<float> in(copies, c.in);
    std::vector<std::int32_t> out(copies, 99);
    ASSERT_EQ(dsp::ConvertFloatToInt32Scaled(in.data(), out.data(), copies, 0, -31), dsp::kOk);
    for (std::int32_t v : out) ASSERT_EQ(v, c.out) << c.in;
  });
}

std::int32_t S24(const std::uint8_t* p) {
  std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return v & 0x800000 ? v - 0x1000000 : v;
}

TEST_P(Convert, FloatToInt24RoundsHalvesAwayAndSaturates) {
  const float lsb = std::ldexp(1.0f, -23);
  const std::vector<FromFloatCase> cases = {
      {1.0f, 8388607},
      {-1.0f, -8388608},
      {8388607 * lsb, 8388607},
      {8388607.5f * lsb, 8388607},  // rounds up past the top, saturates
      {lsb, 1},
      {-lsb, -1},
      {0.5f * lsb, 1},
      {-0.5f * lsb, -1},
      {1.5f * lsb, 2},
      {-1.5f * lsb, -2},
      {2.5f * lsb, 3},  // away from zero, not to even
      {-2.5f * lsb, -3},
      {std::nextafter(0.5f, 0.0f) * lsb, 0},  // just below a half
      {-std::nextafter(0.5f, 0.0f) * lsb, 0},
      {2.49999976f * lsb, 2},
      {0.25f * lsb, 0},
      {2.0f, 8388607},
      {-2.0f, -8388608},
      {kInf, 8388607},
      {-kInf, -8388608},
      {kNan, 0},
      {0.0f, 0},
  };
  ForEachPlacement(cases, [](const FromFloatCase& c, int copies) {
    std::vector<float> in(copies, c.in);
    std::vector<std::uint8_t> out(3 * copies + 1, 0xee);
    ASSERT_EQ(dsp::ConvertFloatToInt24Scaled(in.data(), out.data(), copies, -23), dsp::kOk);
    for (int i = 0; i < copies; ++i) ASSERT_EQ(S24(&out[3 * i]), c.out) << c.in << " at " << i;
    ASSERT_EQ(out[3 * copies], 0xee) << "wrote past the end";
  });
}

TEST_P(Convert, Int16RoundTripIsExact) {
  std::vector<std::int16_t> all(65536), back(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<std::int16_t>(i - 32768);
  std::vector<float> f(65536);
  dsp::ConvertInt16ToFloatScaled(all.data(), f.data(), 65536, 15);
  dsp::ConvertFloatToInt16Scaled(f.data(), back.data(), 65536, 0, -15);
  EXPECT_EQ(all, back);
}

TEST_P(Convert, Int24AndInt32RoundTripsAreExact) {
  std::vector<std::uint8_t> s24;
  std::vector<std::int32_t> s32;
  for (std::int32_t v = -8388608; v < 8388608; v += 4099) {
    s24.push_back(v & 0xff), s24.push_back((v >> 8) & 0xff), s24.push_back((v >> 16) & 0xff);
    s32.push_back(v * 256);  // 24 significant bits fit a float exactly
  }
  const int n = static_cast<int>(s32.size());
  std::vector<float> f(n);
  std::vector<std::uint8_t> s24_back(s24.size());
  dsp::ConvertInt24ToFloat(s24.data(), f.data(), n);
  dsp::DivideConstantInPlace(8388608.0f, f.data(), n);
  dsp::ConvertFloatToInt24Scaled(f.data(), s24_back.data(), n, -23);
  EXPECT_EQ(s24, s24_back);
  std::vector<std::int32_t> s32_back(n);
  dsp::ConvertInt32ToFloatScaled(s32.data(), f.data(), n, 31);
  dsp::ConvertFloatToInt32Scaled(f.data(), s32_back.data(), n, 0, -31);
  EXPECT_EQ(s32, s32_back);
}

TEST_P(Convert, InPlaceWideningAndNarrowingMatchSeparateBuffers) {
  // One buffer big enough for the float form holds the integer form at its start.
  for (int n : {1, 7, 8, 9, 31, 100, 515}) {
    std::vector<float> ref(n), buf(n);
    std::vector<std::int16_t> s16(n);
    for (int i = 0; i < n; ++i) s16[i] = static_cast<std::int16_t>(i * 997 - 30000);
    dsp::ConvertInt16ToFloatScaled(s16.data(), ref.data(), n, 15);
    std::memcpy(buf.data(), s16.data(), n * sizeof(std::int16_t));
    auto* as16 = reinterpret_cast<std::int16_t*>(buf.data());
    dsp::ConvertInt16ToFloatScaled(as16, buf.data(), n, 15);
    ASSERT_EQ(buf, ref) << n;
    dsp::ConvertFloatToInt16Scaled(buf.data(), as16, n, 0, -15);
    ASSERT_EQ(0, std::memcmp(as16, s16.data(), n * sizeof(std::int16_t))) << n;

    std::vector<std::uint8_t> s24(3 * n);
    for (int i = 0; i < 3 * n; ++i) s24[i] = static_cast<std::uint8_t>(i * 37 + 5);
    dsp::ConvertInt24ToFloat(s24.data(), ref.data(), n);
    std::memcpy(buf.data(), s24.data(), s24.size());
    auto* as24 = reinterpret_cast<std::uint8_t*>(buf.data());
    dsp::ConvertInt24ToFloat(as24, buf.data(), n);
    ASSERT_EQ(buf, ref) << n;
    dsp::MultiplyConstantInPlace(1.0f / 8388608.0f, buf.data(), n);
    dsp::ConvertFloatToInt24Scaled(buf.data(), as24, n, -23);
    ASSERT_EQ(0, std::memcmp(as24, s24.data(), s24.size())) << n;
  }
}

DSP_KERNEL_SUITE(Convert);

TEST(ConvertArguments, BadModeScaleLengthAndPointerWriteNothing) {
  float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  std::int16_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(dsp::ConvertFloatToInt16Scaled(in, out, 4, 1, -15), dsp::kBadArgument);
  EXPECT_EQ(dsp::ConvertFloatToInt16Scaled(in, out, 4, 0, 65), dsp::kBadArgument);
  EXPECT_EQ(dsp::ConvertFloatToInt16Scaled(in, out, -1, 0, -15), dsp::kBadSize);
  EXPECT_EQ(dsp::ConvertFloatToInt16Scaled(nullptr, out, 4, 0, -15), dsp::kNullPointer);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(dsp::ConvertFloatToInt16Scaled(nullptr, nullptr, 0, 0, -15), dsp::kOk);
}

// ---------------------------------------------------------------------------------

TEST(Interleave, IsFrameMajorBothWays) {
  float c0[3] = {1, 2, 3}, c1[3] = {10, 20, 30}, c2[3] = {100, 200, 300};
  const float* in[3] = {c0, c1, c2};
  float inter[9];
  ASSERT_EQ(dsp::Interleave(in, 3, 3, inter), dsp::kOk);
  const float want[9] = {1, 10, 100, 2, 20, 200, 3, 30, 300};
  EXPECT_EQ(0, std::memcmp(inter, want, sizeof want));
  float d0[3], d1[3], d2[3];
  float* out[3] = {d0, d1, d2};
  ASSERT_EQ(dsp::Deinterleave(inter, 3, 3, out), dsp::kOk);
  EXPECT_EQ(0, std::memcmp(d0, c0, sizeof c0));
  EXPECT_EQ(0, std::memcmp(d2, c2, sizeof c2));
}

TEST(Interleave, OverlapIsRefusedExceptForOneChannel) {
  float buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float* ch[2] = {buf, buf + 4};
  const float* cch[2] = {buf, buf + 4};
  EXPECT_EQ(dsp::Interleave(cch, 2, 4, buf), dsp::kOverlap);
  EXPECT_EQ(dsp::Deinterleave(buf, 2, 4, ch), dsp::kOverlap);
  EXPECT_EQ(buf[1], 2);
  float* one[1] = {buf};
  EXPECT_EQ(dsp::Deinterleave(buf, 1, 8, one), dsp::kOk);
  EXPECT_EQ(buf[7], 8);
  EXPECT_EQ(dsp::Interleave(cch, 0, 4, buf), dsp::kBadSize);
}

}  // namespace
