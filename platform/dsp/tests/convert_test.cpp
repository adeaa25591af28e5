/*
 * Checks the conversions between 16-, 24- and 32-bit integer samples and floats, the interleaving
 * of channel buffers, and the fused calls that do both in one pass. Tables of exact cases come
 * first, then in-place and round-trip runs. After that, bulk inputs from Awkward and RandomBits
 * are compared with plain scalar functions, or with the separate convert and transpose calls.
 * Spare elements with a known fill sit beside many outputs to show writes outside them. The
 * remaining tests pin down which status is returned for overlap, null, size and scale errors, and
 * that refused calls leave the data as it was.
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

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class Convert : public dsp_test::KernelTest {};

// Every case is run in a long buffer (so the SIMD body sees it, at every lane) and
// alone (so the scalar end does).
template <class Case, class Run>
void ForEachPlacement(const std::vector<Case>& cases, Run run) {
  // 37 is no multiple of 4, 8 or 16, so a loop of any of those widths leaves a remainder after its
  // body. An ASSERT inside the run callback returns only from that callback, so the remaining
  // cases still run after a failure.
  for (int copies : {1, 37}) {
    for (const Case& c : cases) run(c, copies);
  }
}

// The input is held as 32 bits for both integer widths, and the 16-bit test narrows it. The output
// is compared for exact equality, so an expected value must be the precise float and not an
// approximation.
struct ToFloatCase {
  std::int32_t in;
  float out;
};

// The last argument, 15, is the power of two to divide by. A 16-bit value fits a float's 24
// significant bits, and dividing by a power of two changes only the exponent, so each result is
// exact and needs no tolerance.
TEST_P(Convert, Int16ToFloatDividesBy32768) {
  const std::vector<ToFloatCase> cases = {{32767, 32767 / 32768.0f}, {-32768, -1.0f}, {1, 1 / 32768.0f},
                                          {-1, -1 / 32768.0f},       {0, 0.0f},       {16384, 0.5f}};
  ForEachPlacement(cases, [](const ToFloatCase& c, int copies) {
    std::vector<std::int16_t> in(copies, static_cast<std::int16_t>(c.in));
    std::vector<float> out(copies);
    ASSERT_EQ(dsp::ConvertInt16ToFloatScaled(in.data(), out.data(), copies, 15), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, c.out) << c.in;
  });
}

// A float keeps 24 significant bits, so larger integers must round before the scaling. 16777217
// lies midway between 16777216 and 16777218 and goes to the first, while 16777219 lies midway
// between 16777218 and 16777220 and goes to the second. Truncation would fail the second tie, and
// rounding halves upwards would fail the first.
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
    // The unscaled form must agree with the language's own int to float conversion, which rounds
    // in the same way. It writes over the scaled results, so those have to be checked first.
    ASSERT_EQ(dsp::ConvertInt32ToFloat(in.data(), out.data(), copies), dsp::kOk);
    for (float f : out) ASSERT_EQ(f, static_cast<float>(c.in)) << c.in;
  });
}

// Samples are three bytes with the lowest first, so 56 34 12 is 0x123456, or 1193046. Bit 23 is
// the sign: 00 00 80 must give -8388608 and not 8388608. No scale is applied here, so callers that
// want the range -1 to 1 divide by 2^23 themselves.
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
    // Samples are packed with no padding, so sample i starts at byte 3 * i and most samples are
    // not aligned to four bytes.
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

// The input is multiplied by 2^15 and the fraction dropped, towards zero on both sides: 1.5 steps
// gives 1 and -1.5 gives -1. 1.0 becomes 32768, one more than the type holds, so it saturates to
// 32767, whereas -1.0 fits exactly. NaN gives 0.
TEST_P(Convert, FloatToInt16TruncatesAndSaturates) {
  const float lsb = 1 / 32768.0f;
  const std::vector<FromFloatCase> cases = {
      {1.0f, 32767},     {-1.0f, -32768},  {32767 * lsb, 32767}, {lsb, 1},         {-lsb, -1},      {1.5f * lsb, 1},
      {-1.5f * lsb, -1}, {0.99f * lsb, 0}, {-0.99f * lsb, 0},    {2.0f, 32767},    {-2.0f, -32768}, {kInf, 32767},
      {-kInf, -32768},   {kNan, 0},        {1e30f, 32767},       {-1e30f, -32768}, {0.0f, 0},       {-0.0f, 0},
  };
  ForEachPlacement(cases, [](const FromFloatCase& c, int copies) {
    std::vector<float> in(copies, c.in);
    // The fill of 99 is no expected result, so a sample that was never written cannot pass, not
    // even in the cases that expect 0.
    std::vector<std::int16_t> out(copies, 99);
    ASSERT_EQ(dsp::ConvertFloatToInt16Scaled(in.data(), out.data(), copies, 0, -15), dsp::kOk);
    for (std::int16_t v : out) ASSERT_EQ(v, c.out) << c.in;
  });
}

// The same rules as for 16 bits, at a scale where floats are coarser than the integers. The
// largest float below 1.0 is 1 - 2^-24, which scales to 2^31 - 128 = 2147483520. No float input
// can give a result between that and the saturated 2147483647.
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

// Reads one packed sample, lowest byte first. When bit 23 is set, subtracting 2^24 extends the
// sign: ff ff ff is 16777215, and 16777215 - 16777216 = -1.
std::int32_t S24(const std::uint8_t* p) {
  std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return v & 0x800000 ? v - 0x1000000 : v;
}

// Unlike the 16- and 32-bit forms, this one rounds, with halves going away from zero. The cases
// just below a half guard against adding 0.5 and truncating: in float arithmetic the largest value
// below 0.5, plus 0.5, rounds to 1.0 and would give 1 where 0 is right.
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
    // One byte beyond the last sample keeps its fill, which shows up a kernel that stores a whole
    // four-byte word for the final three-byte sample.
    std::vector<std::uint8_t> out(3 * copies + 1, 0xee);
    ASSERT_EQ(dsp::ConvertFloatToInt24Scaled(in.data(), out.data(), copies, -23), dsp::kOk);
    for (int i = 0; i < copies; ++i) ASSERT_EQ(S24(&out[3 * i]), c.out) << c.in << " at " << i;
    ASSERT_EQ(out[3 * copies], 0xee) << "wrote past the end";
  });
}

TEST_P(Convert, Int16RoundTripIsExact) {
  std::vector<std::int16_t> all(65536), back(65536);
  // Runs through all 65536 values from -32768 to 32767. The conversion back truncates, so it
  // returns the same integer only if the float was exact; an error of one bit towards zero would
  // lose a whole step.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<std::int16_t>(i - 32768);
  std::vector<float> f(65536);
  dsp::ConvertInt16ToFloatScaled(all.data(), f.data(), 65536, 15);
  dsp::ConvertFloatToInt16Scaled(f.data(), back.data(), 65536, 0, -15);
  EXPECT_EQ(all, back);
}

TEST_P(Convert, Int24AndInt32RoundTripsAreExact) {
  std::vector<std::uint8_t> s24;
  std::vector<std::int32_t> s32;
  // The odd stride makes the low byte vary from sample to sample while about four thousand values
  // span the 24-bit range.
  for (std::int32_t v = -8388608; v < 8388608; v += 4099) {
    // Masking a shifted negative value leaves its two's complement bytes, so -1 is stored as ff ff
    // ff, the layout the 24-bit conversions read.
    s24.push_back(v & 0xff), s24.push_back((v >> 8) & 0xff), s24.push_back((v >> 16) & 0xff);
    s32.push_back(v * 256);  // 24 significant bits fit a float exactly
  }
  const int n = static_cast<int>(s32.size());
  std::vector<float> f(n);
  std::vector<std::uint8_t> s24_back(s24.size());
  dsp::ConvertInt24ToFloat(s24.data(), f.data(), n);
  // ConvertInt24ToFloat does not scale, but the conversion back multiplies by 2^23. Without this
  // division nearly every sample would saturate.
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
  for (int n : {1, 7, 8, 9, 31, 33, 56, 57, 64, 65, 100, 515}) {
    // ref receives the result from separate buffers, and buf is the one converted in place.
    std::vector<float> ref(n), buf(n);
    std::vector<std::int16_t> s16(n);
    for (int i = 0; i < n; ++i) s16[i] = static_cast<std::int16_t>(i * 997 - 30000);
    dsp::ConvertInt16ToFloatScaled(s16.data(), ref.data(), n, 15);
    std::memcpy(buf.data(), s16.data(), n * sizeof(std::int16_t));
    auto* as16 = reinterpret_cast<std::int16_t*>(buf.data());
    // Source and destination start at the same address. Float 0 covers the bytes of samples 0 and
    // 1, so a plain loop from the front would destroy sample 1 before reading it; the kernel has
    // to avoid that at each of these lengths.
    dsp::ConvertInt16ToFloatScaled(as16, buf.data(), n, 15);
    ASSERT_EQ(buf, ref) << n;
    // Narrowing has the opposite layout: sample i is written at byte 2 * i and read from byte 4 *
    // i, so results land at or before the input still to be read.
    dsp::ConvertFloatToInt16Scaled(buf.data(), as16, n, 0, -15);
    ASSERT_EQ(0, std::memcmp(as16, s16.data(), n * sizeof(std::int16_t))) << n;

    std::vector<std::uint8_t> s24(3 * n);
    for (int i = 0; i < 3 * n; ++i) s24[i] = static_cast<std::uint8_t>(i * 37 + 5);
    dsp::ConvertInt24ToFloat(s24.data(), ref.data(), n);
    std::memcpy(buf.data(), s24.data(), s24.size());
    auto* as24 = reinterpret_cast<std::uint8_t*>(buf.data());
    // Here the overlap is by single bytes: float 0 covers bytes 0 to 3, and byte 3 already belongs
    // to sample 1. The distance between sample i and float i is i bytes, so it grows along the
    // buffer.
    dsp::ConvertInt24ToFloat(as24, buf.data(), n);
    ASSERT_EQ(buf, ref) << n;
    // Brings the unscaled floats into the range -1 to 1. Multiplying by 2^-23 is exact, so the
    // original bytes must come back.
    dsp::MultiplyConstantInPlace(1.0f / 8388608.0f, buf.data(), n);
    dsp::ConvertFloatToInt24Scaled(buf.data(), as24, n, -23);
    ASSERT_EQ(0, std::memcmp(as24, s24.data(), s24.size())) << n;
  }
}

DSP_KERNEL_SUITE(Convert);

// ---------------------------------------------------------------------------------
// Every kernel set against the one-sample forms the conversions were first written
// as, bit for bit, over lengths that reach every vector width's body and tail.

float FromBits(std::uint32_t b) {
  float f;
  // Copying the bytes keeps the pattern as it is, which a numeric conversion would not, and unlike
  // a pointer cast it respects the aliasing rules.
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Takes a sample that is already scaled. NaN is tested first because it fails both range
// comparisons and would reach the cast. The bounds come before the cast because converting a float
// outside the integer's range is undefined.
std::int16_t RefS16(float x) {
  if (!(x == x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
}

std::int32_t RefS32(float x) {
  if (!(x == x)) return 0;
  // The bound is 2^31 because 2147483647 has no float form. The next float below is 2147483520, so
  // whatever passes this test fits the cast.
  if (x >= 2147483648.0f) return 2147483647;
  if (x <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(x);
}

// Truncates first and then looks at the fraction left over, which is exact at this size, so values
// just below a half are not pushed up as they would be by adding 0.5. For 2.5, t is 2 and the
// fraction 0.5, giving 3; for -2.5 the fraction is -0.5, giving -3.
std::int32_t RefS24(float x) {
  if (!(x == x)) return 0;
  if (x >= 8388607.0f) return 8388607;
  if (x <= -8388608.0f) return -8388608;
  std::int32_t t = static_cast<std::int32_t>(x);
  float frac = x - static_cast<float>(t);
  if (frac >= 0.5f) ++t;
  if (frac <= -0.5f) --t;
  return t;
}

// Samples around full scale 2^-scale: halves and near-halves of the last bit, the
// bounds and just past them, specials, subnormals and random bit patterns.
std::vector<float> Awkward(int scale, int n) {
  const float unit = std::ldexp(1.0f, scale);  // one step of the integer result
  const float full = std::ldexp(1.0f, -scale);
  // The last two entries become exactly 2^31 and -2^31 once multiplied by 2^-scale, so the 32-bit
  // bounds are met at any scale and not only at -31.
  const std::vector<float> fixed = {0.0f,
                                    -0.0f,
                                    kNan,
                                    -kNan,
                                    kInf,
                                    -kInf,
                                    FromBits(0x7fa00001),
                                    FromBits(0xffc12345),
                                    FromBits(1),
                                    FromBits(0x807fffff),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    1.0f,
                                    -1.0f,
                                    std::nextafter(1.0f, 2.0f),
                                    std::nextafter(-1.0f, -2.0f),
                                    std::nextafter(1.0f, 0.0f),
                                    2.0f,
                                    -2.0f,
                                    std::ldexp(1.0f, 31 + scale),
                                    -std::ldexp(1.0f, 31 + scale)};
  // The seed depends on the scale alone, so a failure repeats, and a longer request begins with
  // the same samples as a shorter one.
  std::mt19937 rng(static_cast<unsigned>(7 + scale));
  std::uniform_int_distribution<std::uint32_t> bits;
  // Counts in half steps, reaching four whole steps beyond full scale: at scale -15 the range is
  // -65544 to 65544, or 32772 steps each way. The cap of 1e6 keeps the bounds within an int, since
  // twice 2^31 would not fit. At scales -23 and -31 these samples therefore stop short of the
  // bounds, which the fixed list and the uniform samples reach.
  std::uniform_int_distribution<int> step(-2 * static_cast<int>(std::min(full, 1e6f)) - 8,
                                          2 * static_cast<int>(std::min(full, 1e6f)) + 8);
  std::uniform_real_distribution<float> wide(-1.25f, 1.25f);
  std::vector<float> v;
  for (int i = 0; static_cast<int>(v.size()) < n; ++i) {
    switch (i % 5) {
      case 0:
        // One sample in five comes from the fixed list, so its 21 entries need 101 samples to
        // appear in full. Shorter inputs see only the first entries.
        v.push_back(fixed[(i / 5) % fixed.size()]);
        break;
      case 1:
        // An odd step gives a half and an even one a whole: step 5 at scale -15 is 2.5 / 32768,
        // which the 16-bit form truncates to 2 and the 24-bit rule would round to 3.
        v.push_back(0.5f * static_cast<float>(step(rng)) * unit);
        break;  // halves
      case 2:
        // Moves to the neighbouring float, upwards or downwards according to bit 3 of i, so that
        // both sides of a rounding or truncation boundary occur.
        v.push_back(std::nextafter(0.5f * static_cast<float>(step(rng)) * unit, (i & 8) ? kInf : -kInf));
        break;
      case 3:
        v.push_back(wide(rng));
        break;
      default:
        v.push_back(FromBits(bits(rng)));
        break;
    }
  }
  return v;
}

class ConvertReference : public dsp_test::KernelTest {};

TEST_P(ConvertReference, FloatToIntegerIsBitIdenticalToTheScalarForm) {
  for (unsigned flush : dsp_test::kDenormalModes) {
    for (int len : {1, 7, 15, 16, 17, 23, 24, 31, 32, 33, 47, 63, 64, 100, 4096}) {
      for (int scale : {-15, -23, -31, 0, -40, 20}) {
        // Must be set before the inputs are built and stay alive through the checks, so that the
        // kernel and the reference product below treat subnormals in the same way.
        dsp_test::FlushDenormals mode(flush);
        const std::vector<float> in = Awkward(scale, len);
        // The scale argument is a negative exponent: -15 means multiplying by 2^15 = 32768. The
        // reference functions take the multiplied value.
        const float s = std::ldexp(1.0f, -scale);
        std::vector<std::int16_t> s16(len + 1, 0x5a5a);
        std::vector<std::int32_t> s32(len + 1, 0x5a5a5a5a);
        std::vector<std::uint8_t> s24(3 * len + 1, 0xee);
        ASSERT_EQ(dsp::ConvertFloatToInt16Scaled(in.data(), s16.data(), len, 0, scale), dsp::kOk);
        ASSERT_EQ(dsp::ConvertFloatToInt32Scaled(in.data(), s32.data(), len, 0, scale), dsp::kOk);
        ASSERT_EQ(dsp::ConvertFloatToInt24Scaled(in.data(), s24.data(), len, scale), dsp::kOk);
        for (int i = 0; i < len; ++i) {
          const float x = in[i] * s;
          // The message is built only when an assertion fails, which matters in a loop that runs
          // over thousands of samples for each combination.
          auto where = [&] {
            return ::testing::Message() << "len " << len << " scale " << scale << " at " << i << " x " << in[i]
                                        << " mode " << flush;
          };
          ASSERT_EQ(s16[i], RefS16(x)) << where();
          ASSERT_EQ(s32[i], RefS32(x)) << where();
          ASSERT_EQ(S24(&s24[3 * i]), RefS24(x)) << where();
        }
        ASSERT_EQ(s16[len], 0x5a5a);
        ASSERT_EQ(s32[len], 0x5a5a5a5a);
        ASSERT_EQ(s24[3 * len], 0xee);
      }
    }
  }
}

// The frame-major forms as they were first written: one channel at a time, strided.
void RefInterleave(const std::vector<std::vector<float>>& ch, int frames, float* dst) {
  const int channels = static_cast<int>(ch.size());
  for (int c = 0; c < channels; ++c) {
    // Sample c of frame f goes to f * channels + c: with three channels, channel 1 of frame 2
    // lands at index 7. The cast widens the product before it is formed.
    for (int f = 0; f < frames; ++f) dst[static_cast<std::size_t>(f) * channels + c] = ch[c][f];
  }
}

std::vector<float> RandomBits(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> v(n);
  // Copying must not alter any bit, so the data includes values that arithmetic or a
  // floating-point move might change.
  for (float& x : v) x = FromBits(bits(rng));  // NaN payloads and signalling NaNs too
  return v;
}

class InterleaveReference : public dsp_test::KernelTest {};

TEST_P(InterleaveReference, EveryChannelCountMovesEveryBitLikeTheStridedLoops) {
  for (int channels = 2; channels <= 8; ++channels) {
    for (int frames : {1, 2, 3, 5, 6, 7, 8, 9, 12, 15, 16, 17, 23, 31, 33, 64, 100, 512}) {
      // Every buffer starts one float past a 64-byte line, so no access is aligned.
      const std::size_t total = static_cast<std::size_t>(channels) * frames;
      std::vector<float> src = RandomBits(total + 17, static_cast<unsigned>(channels * 1000 + frames));
      std::vector<std::vector<float>> ch(channels);
      std::vector<float*> out(channels);
      std::vector<std::vector<float>> got(channels);
      for (int c = 0; c < channels; ++c) {
        ch[c] = RandomBits(frames, static_cast<unsigned>(c * 31 + frames));
        got[c] = std::vector<float>(frames + 2, FromBits(0xdeadbeef));
        // Channels start one float into their buffers, leaving a filled element on either side.
        out[c] = got[c].data() + 1;
      }
      std::vector<const float*> in(channels);
      for (int c = 0; c < channels; ++c) in[c] = ch[c].data();

      std::vector<float> want(total), inter(total + 2, FromBits(0xdeadbeef));
      RefInterleave(ch, frames, want.data());
      ASSERT_EQ(dsp::Interleave(in.data(), channels, frames, inter.data() + 1), dsp::kOk);
      // Bytes are compared because the random data contains NaNs, which are unequal to themselves,
      // and because == would take 0.0 and -0.0 as the same.
      ASSERT_EQ(0, std::memcmp(inter.data() + 1, want.data(), total * sizeof(float)))
          << channels << " channels, " << frames << " frames";
      ASSERT_EQ(0, std::memcmp(&inter[0], &inter[total + 1], sizeof(float))) << "wrote outside";

      ASSERT_EQ(dsp::Deinterleave(src.data() + 1, channels, frames, out.data()), dsp::kOk);
      for (int c = 0; c < channels; ++c) {
        for (int f = 0; f < frames; ++f) {
          ASSERT_EQ(0, std::memcmp(&out[c][f], &src[1 + static_cast<std::size_t>(f) * channels + c], sizeof(float)))
              << channels << " channels, " << frames << " frames, channel " << c << " frame " << f;
        }
        ASSERT_EQ(0, std::memcmp(&got[c][0], &got[c][frames + 1], sizeof(float))) << "wrote outside " << c;
      }
    }
  }
}

// Outputs that overlap each other are accepted, unlike an output that overlaps the input of
// several channels. A kernel that writes all channels frame by frame would give a different result
// here, so it has to notice this layout.
TEST_P(InterleaveReference, OverlappingChannelOutputsKeepTheChannelByChannelResult) {
  // Channel 1 starts three frames into channel 0: each channel written whole, in
  // order, leaves channel 1's samples where the two share memory.
  const int channels = 2, frames = 40;
  std::vector<float> src(channels * frames);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
  std::vector<float> shared(frames + 3, -1.0f), want(frames + 3, -1.0f);
  for (int f = 0; f < frames; ++f) want[f] = src[2 * f];
  // Must follow the loop for channel 0, since it replaces want[3] to want[39]. Only 0, 2 and 4
  // survive from channel 0, and channel 1 begins with 1 at want[3].
  for (int f = 0; f < frames; ++f) want[3 + f] = src[2 * f + 1];
  float* out[2] = {shared.data(), shared.data() + 3};
  ASSERT_EQ(dsp::Deinterleave(src.data(), channels, frames, out), dsp::kOk);
  EXPECT_EQ(shared, want);
}

// The fused passes against the two steps they replace, on every kernel set: device
// samples of random bits to planar floats, and planar floats with every awkward value
// (NaN, infinities, halves, values past the bounds) back to samples; bits compared,
// and nothing written outside the buffers.
class FusedReference : public dsp_test::KernelTest {};

TEST_P(FusedReference, ConversionAndTransposeInOnePassGiveTheTwoStepsBits) {
  // Reaches from a single channel, where interleaving changes nothing, to nine, one more than the
  // largest count in the plain interleave test.
  for (int channels : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    for (int frames : {1, 2, 7, 8, 9, 11, 12, 13, 15, 16, 17, 19, 20, 21, 48, 63, 100, 480, 512}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, " << frames << " frames");
      const int n = channels * frames;
      std::mt19937 rng(static_cast<unsigned>(channels * 7919 + frames));
      std::uniform_int_distribution<std::uint32_t> bits;
      std::vector<std::int16_t> s16(n);
      std::vector<std::int32_t> s32(n);
      std::vector<std::uint8_t> s24(3 * n);
      for (auto& v : s16) v = static_cast<std::int16_t>(bits(rng));
      for (auto& v : s32) v = static_cast<std::int32_t>(bits(rng));
      for (auto& v : s24) v = static_cast<std::uint8_t>(bits(rng));

      std::vector<std::vector<float>> got(channels, std::vector<float>(frames + 2));
      std::vector<float*> out(channels);
      std::vector<float> inter(n);
      // Runs the two-step form and the fused form into the same channel buffers, one after the
      // other, so both meet the same alignment. The twoSteps callback has to fill inter, and fused
      // has to write through out and return its status.
      auto check = [&](const char* what, auto twoSteps, auto fused) {
        for (int c = 0; c < channels; ++c) {
          std::fill(got[c].begin(), got[c].end(), FromBits(0xdeadbeef));
          out[c] = got[c].data() + 1;
        }
        twoSteps();
        ASSERT_EQ(dsp::Deinterleave(inter.data(), channels, frames, out.data()), dsp::kOk);
        // Copies the two-step result before the buffers are filled again. The fill afterwards
        // matters: without it a fused call that wrote nothing would still match. Filling does not
        // move the storage, so the pointers in out stay valid, and the comparison of frames + 2
        // floats takes in the guards.
        std::vector<std::vector<float>> want = got;
        for (int c = 0; c < channels; ++c) std::fill(got[c].begin(), got[c].end(), FromBits(0xdeadbeef));
        ASSERT_EQ(fused(), dsp::kOk) << what;
        for (int c = 0; c < channels; ++c)
          ASSERT_EQ(0, std::memcmp(got[c].data(), want[c].data(), (frames + 2) * sizeof(float))) << what << " channel " << c;
      };
      check("16-bit in", [&] { dsp::ConvertInt16ToFloatScaled(s16.data(), inter.data(), n, 15); },
            [&] { return dsp::DeinterleaveInt16ToFloatScaled(s16.data(), channels, frames, out.data(), 15); });
      check("32-bit in", [&] { dsp::ConvertInt32ToFloatScaled(s32.data(), inter.data(), n, 31); },
            [&] { return dsp::DeinterleaveInt32ToFloatScaled(s32.data(), channels, frames, out.data(), 31); });
      check("24-bit in",
            [&] {
              dsp::ConvertInt24ToFloat(s24.data(), inter.data(), n);
              // The fused 24-bit form scales by 2^-23 itself, so the separate steps need this
              // division to reach the same values.
              dsp::DivideConstantInPlace(8388608.0f, inter.data(), n);
            },
            [&] { return dsp::DeinterleaveInt24ToFloatScaled(s24.data(), channels, frames, out.data(), 23); });

      for (int scale : {-15, -23, -31}) {
        std::vector<std::vector<float>> ch(channels);
        std::vector<const float*> in(channels);
        const std::vector<float> awkward = Awkward(scale, n);
        for (int c = 0; c < channels; ++c) {
          // Each channel takes its own run of consecutive samples, so the channels hold different
          // data and a mix-up between them shows.
          ch[c].assign(awkward.begin() + c * frames, awkward.begin() + (c + 1) * frames);
          in[c] = ch[c].data();
        }
        ASSERT_EQ(dsp::Interleave(in.data(), channels, frames, inter.data()), dsp::kOk);
        if (scale == -15) {
          // The results are integers, so == is enough, and the spare last element is part of the
          // comparison and reveals a write past the end.
          std::vector<std::int16_t> want(n + 1, 0x5a5a), fused(n + 1, 0x5a5a);
          dsp::ConvertFloatToInt16Scaled(inter.data(), want.data(), n, 0, scale);
          ASSERT_EQ(dsp::InterleaveFloatToInt16Scaled(in.data(), channels, frames, fused.data(), scale), dsp::kOk);
          ASSERT_EQ(want, fused) << "16-bit out";
        } else if (scale == -23) {
          std::vector<std::uint8_t> want(3 * n + 1, 0xee), fused(3 * n + 1, 0xee);
          dsp::ConvertFloatToInt24Scaled(inter.data(), want.data(), n, scale);
          ASSERT_EQ(dsp::InterleaveFloatToInt24Scaled(in.data(), channels, frames, fused.data(), scale), dsp::kOk);
          ASSERT_EQ(want, fused) << "24-bit out";
        } else {
          std::vector<std::int32_t> want(n + 1, 0x5a5a5a5a), fused(n + 1, 0x5a5a5a5a);
          dsp::ConvertFloatToInt32Scaled(inter.data(), want.data(), n, 0, scale);
          ASSERT_EQ(dsp::InterleaveFloatToInt32Scaled(in.data(), channels, frames, fused.data(), scale), dsp::kOk);
          ASSERT_EQ(want, fused) << "32-bit out";
        }
      }
    }
  }
}

TEST(FusedArguments, OverlapBadScaleAndNullAreRefusedWithNothingWritten) {
  std::vector<float> buffer(64, 1.0f);
  float* ch[2] = {buffer.data(), buffer.data() + 32};
  // Samples inside the second channel's buffer.
  auto* samples = reinterpret_cast<std::int16_t*>(buffer.data() + 36);
  EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(samples, 2, 8, ch, 15), dsp::kOverlap);
  EXPECT_EQ(dsp::InterleaveFloatToInt16Scaled(ch, 2, 8, samples, -15), dsp::kOverlap);
  EXPECT_EQ(buffer, std::vector<float>(64, 1.0f));
  std::int16_t s16[16] = {};
  float a[8], b[8];
  float* apart[2] = {a, b};
  EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(s16, 2, 8, apart, 65), dsp::kBadArgument);
  float* missing[2] = {a, nullptr};
  EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(s16, 2, 8, missing, 15), dsp::kNullPointer);
  EXPECT_EQ(dsp::InterleaveFloatToInt16Scaled(apart, 0, 8, s16, -15), dsp::kBadSize);
  // With zero frames nothing is read or written, so even a null output is accepted. Zero channels,
  // in contrast, is an error.
  EXPECT_EQ(dsp::InterleaveFloatToInt16Scaled(apart, 2, 0, nullptr, -15), dsp::kOk);
}

// Eight channel buffers laid out in one block: in rising order, in falling order
// (disjoint, but the one-comparison test cannot tell), and with two buffers sharing
// memory (the channel-by-channel order decides). Each layout gives what the two steps
// give on it; samples inside a channel buffer are refused, and a missing buffer is
// reported before an overlap, with nothing written.
class FusedEightChannelLayouts : public dsp_test::KernelTest {};

TEST_P(FusedEightChannelLayouts, EachLayoutGivesTheTwoStepsBitsAndRefusalsWriteNothing) {
  constexpr int kFrames = 20;
  struct Layout {
    const char* name;
    // Channels are 20 floats long and mostly start 24 apart, which leaves gaps of four that show
    // stray writes. In the last layout channel 2 covers floats 48 to 67 and channel 3 starts at
    // 58, so ten floats are shared and must end with channel 3's samples.
    int start[8];  // each channel's first float in the block
  };
  const Layout layouts[] = {
      {"rising", {0, 24, 48, 72, 96, 120, 144, 168}},
      {"falling", {168, 144, 120, 96, 72, 48, 24, 0}},
      {"3 inside 2", {0, 24, 48, 58, 96, 120, 144, 168}},
  };
  std::vector<std::int16_t> s16(8 * kFrames);
  // Takes bits 16 to 31 of the product, which gives repeatable values that differ widely between
  // neighbours, so a swapped channel or frame is unlikely to go unnoticed.
  for (std::size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<std::int16_t>(i * 2654435761u >> 16);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::vector<float> want(200, -2.0f), got(200, -2.0f), inter(8 * kFrames);
    float* wantAt[8];
    float* gotAt[8];
    for (int c = 0; c < 8; ++c) {
      wantAt[c] = want.data() + layout.start[c];
      gotAt[c] = got.data() + layout.start[c];
    }
    ASSERT_EQ(dsp::ConvertInt16ToFloatScaled(s16.data(), inter.data(), 8 * kFrames, 15), dsp::kOk);
    ASSERT_EQ(dsp::Deinterleave(inter.data(), 8, kFrames, wantAt), dsp::kOk);
    ASSERT_EQ(dsp::DeinterleaveInt16ToFloatScaled(s16.data(), 8, kFrames, gotAt, 15), dsp::kOk);
    // Compares the whole block, gaps included, and not just the channels.
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)));

    std::vector<std::int16_t> back(8 * kFrames + 1, 0x5a5a), backWant(8 * kFrames + 1, 0x5a5a);
    const float* in[8];
    // Reads back from the block just written. Where channels 2 and 3 share memory both inputs see
    // the same samples, which is allowed because they are only read.
    for (int c = 0; c < 8; ++c) in[c] = gotAt[c];
    ASSERT_EQ(dsp::Interleave(in, 8, kFrames, inter.data()), dsp::kOk);
    ASSERT_EQ(dsp::ConvertFloatToInt16Scaled(inter.data(), backWant.data(), 8 * kFrames, 0, -15), dsp::kOk);
    ASSERT_EQ(dsp::InterleaveFloatToInt16Scaled(in, 8, kFrames, back.data(), -15), dsp::kOk);
    EXPECT_EQ(backWant, back);
  }

  std::vector<float> block(200, 1.0f);
  float* ch[8];
  for (int c = 0; c < 8; ++c) ch[c] = block.data() + 24 * c;
  // With four frames channel 5 uses floats 120 to 123, so samples that start at float 122 begin
  // inside it, whichever of the three widths is used.
  auto* inside = reinterpret_cast<std::int16_t*>(block.data() + 120 + 2);  // in channel 5
  auto* inside24 = reinterpret_cast<std::uint8_t*>(inside);
  auto* inside32 = reinterpret_cast<std::int32_t*>(inside);
  const float* const* cch = ch;
  EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(inside, 8, 4, ch, 15), dsp::kOverlap);
  EXPECT_EQ(dsp::DeinterleaveInt24ToFloatScaled(inside24, 8, 4, ch, 23), dsp::kOverlap);
  EXPECT_EQ(dsp::DeinterleaveInt32ToFloatScaled(inside32, 8, 4, ch, 31), dsp::kOverlap);
  EXPECT_EQ(dsp::InterleaveFloatToInt16Scaled(cch, 8, 4, inside, -15), dsp::kOverlap);
  EXPECT_EQ(dsp::InterleaveFloatToInt24Scaled(cch, 8, 4, inside24, -23), dsp::kOverlap);
  EXPECT_EQ(dsp::InterleaveFloatToInt32Scaled(cch, 8, 4, inside32, -31), dsp::kOverlap);
  // cch points to this same array, so the interleave call below sees the null too. The samples
  // still overlap channel 5, which makes the order of the two checks visible.
  ch[7] = nullptr;
  EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(inside, 8, 4, ch, 15), dsp::kNullPointer);
  EXPECT_EQ(dsp::InterleaveFloatToInt32Scaled(cch, 8, 4, inside32, -31), dsp::kNullPointer);
  EXPECT_EQ(block, std::vector<float>(200, 1.0f));
}

// Eight rising channel buffers in one block with the samples just outside it, at its
// edges, one sample inside, in a gap between two buffers, and with a buffer missing:
// touching is accepted, any shared byte refused, and a missing buffer reported first.
TEST(FusedArguments, SamplesAtTheEdgesOfEightRisingChannelsAreRefusedOnlyWhenTheyShareAByte) {
  constexpr int kFrames = 4;  // 16 bytes a channel; 64 bytes of 16-bit samples
  std::vector<std::uint8_t> block(1024, 0);
  const std::size_t first = 256;
  auto at = [&](std::size_t byte) { return block.data() + byte; };
  auto channels = [&](std::size_t gap, int missing) {
    std::vector<float*> ch;
    // Each channel takes 16 bytes, so with a gap of 64 the starts are 80 bytes apart. The last one
    // then ends at byte 832 of the 1024.
    for (int c = 0; c < 8; ++c) ch.push_back(reinterpret_cast<float*>(at(first + c * (16 + gap))));
    if (missing >= 0) ch[missing] = nullptr;
    return ch;
  };
  struct Case {
    const char* what;
    std::size_t gap;       // bytes between one channel buffer and the next
    std::ptrdiff_t start;  // the samples' first byte, from the first channel's
    int missing;           // the channel passed as null, or -1
    dsp::Status want;
  };
  // The ranges are half open. Samples starting at -64 end at byte 0, where the first channel
  // begins, and share nothing; starting at -62 they end at 2 and share one sample. With a gap of
  // 64, a start of 16 fills bytes 16 to 79 exactly, and 18 runs two bytes into the channel at 80.
  const Case cases[] = {
      {"ending where the first channel starts", 0, -64, -1, dsp::kOk},
      {"one sample into the first channel", 0, -62, -1, dsp::kOverlap},
      {"starting where the last channel ends", 0, 8 * 16, -1, dsp::kOk},
      {"one sample into the last channel", 0, 8 * 16 - 2, -1, dsp::kOverlap},
      {"in a gap between two channels", 64, 16, -1, dsp::kOk},
      {"over the gap into the next channel", 64, 18, -1, dsp::kOverlap},
      {"before the block, a middle channel missing", 0, -64, 3, dsp::kNullPointer},
      {"before the block, the first channel missing", 0, -64, 0, dsp::kNullPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float*> ch = channels(c.gap, c.missing);
    // The offset can be negative, so the sum is formed as a signed number and turned into an index
    // afterwards: 256 - 64 = 192.
    auto* samples =
        reinterpret_cast<std::int16_t*>(at(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + c.start)));
    std::vector<const float*> in(ch.begin(), ch.end());
    EXPECT_EQ(dsp::DeinterleaveInt16ToFloatScaled(samples, 8, kFrames, ch.data(), 15), c.want);
    // Both directions must give the same status, because a shared byte is a conflict whether the
    // samples are the source or the destination.
    EXPECT_EQ(dsp::InterleaveFloatToInt16Scaled(in.data(), 8, kFrames, samples, -15), c.want);
  }
}

DSP_KERNEL_SUITE(ConvertReference);
DSP_KERNEL_SUITE(InterleaveReference);
DSP_KERNEL_SUITE(FusedReference);
DSP_KERNEL_SUITE(FusedEightChannelLayouts);

TEST(ConvertArguments, BadModeScaleLengthAndPointerWriteNothing) {
  float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  std::int16_t out[4] = {7, 7, 7, 7};
  // The argument after the length is 0 in the calls that succeed, and 1 is refused. A negative
  // length is a size error, while a length of zero returns kOk even with both pointers null.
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
  // One frame after another, with one sample from each channel: the first frame is 1, 10, 100.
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
  // With one channel the interleaved and planar layouts are identical, so the same buffer may
  // serve as both and its contents stay as they are.
  EXPECT_EQ(dsp::Deinterleave(buf, 1, 8, one), dsp::kOk);
  EXPECT_EQ(buf[7], 8);
  // The buffers overlap here as well, so this also fixes that a bad channel count is reported
  // ahead of the overlap.
  EXPECT_EQ(dsp::Interleave(cch, 0, 4, buf), dsp::kBadSize);
}

}  // namespace
