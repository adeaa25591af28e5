/*
 * Pins DspPower, DspPowerF and DspRound to known results: powers of ten from a table, powers of
 * two for whole exponents, and rounding to a LONG. The last test feeds values far outside the
 * usual ranges and expects 0, infinity or the LONG limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DspMath.h"

namespace {

TEST(DspMath, PowersOfTenAsTheGainUnitUsesThem) {
  EXPECT_EQ(DspPowerF(10, 0), 1.0f);
  EXPECT_EQ(DspPowerF(10, 1), 10.0f);
  EXPECT_EQ(DspPowerF(10, -2), static_cast<float>(10.0 / 10 / 10 / 10));  // entry 200, / 10 three times
  EXPECT_FLOAT_EQ(DspPowerF(10, -2), 0.01f);
  // -1.3 is 0.7 - 2, hence the power for 0.7 divided by 100.
  EXPECT_NEAR(DspPowerF(10, -1.3f), std::pow(10.0, 0.7) / 100, 1e-8);
  EXPECT_NEAR(DspPowerF(10, -1.3f), 0.0501, 1e-4);
  // Entry 200 stands for 10, so the table steps by 0.005 in the exponent and 0.0026 yields
  // 10^0.005.
  EXPECT_DOUBLE_EQ(DspPower(10, 0.0026), 1.0115794542598986);  // entry 1: 0.52 rounds to 1
  EXPECT_NEAR(DspPower(10, -0.3), std::pow(10.0, 0.7) / 10, 1e-15);  // -6 dB
  EXPECT_NEAR(DspPower(10, 2.5), std::pow(10.0, 2.5), 1e-12);
}

TEST(DspMath, SilenceLevelUnderflowsToZero) {
  // -32768 dB in 1/65536 dB, as the gain unit computes its exponent.
  const float exponent = static_cast<float>(-2147483648.0 / 65536 / 20);
  EXPECT_FLOAT_EQ(exponent, -1638.4f);
  EXPECT_EQ(DspPowerF(10, exponent), 0.0f);
  EXPECT_EQ(DspPower(10, -1638.4), 0.0);
}

TEST(DspMath, OtherBasesPowersOfTwoAndRounding) {
  EXPECT_EQ(DspPower(3, 1), 0.0);
  // For base 2 the exponent is rounded to a whole number first: 3.4 gives 2^3 and 3.5 gives 2^4.
  EXPECT_EQ(DspPower(2, 3.4), 8.0);
  EXPECT_EQ(DspPower(2, 3.5), 16.0);
  EXPECT_EQ(DspPower(2, 15), 32768.0);
  EXPECT_EQ(DspPower(10, std::numeric_limits<double>::quiet_NaN()), 0.0);
  struct {
    double x;
    LONG want;
  } const rounds[] = {{-2.5, -3}, {2.5, 3}, {-0.4, 0}, {0.5, 1}, {-0.5, -1}, {7.49, 7}, {-7.51, -8}};
  // Halves round away from zero, on both sides.
  for (const auto& r : rounds) EXPECT_EQ(DspRound(r.x), r.want) << r.x;
}

TEST(DspMath, OutOfRangeInputsStayInsideTheTables) {
  // Past the documented ranges: no read outside a table and no undefined cast.
  EXPECT_EQ(DspPower(2, 16), 0.0);
  EXPECT_EQ(DspPower(2, -1), 0.0);
  EXPECT_EQ(DspPower(2, 1e300), 0.0);
  EXPECT_EQ(DspPower(10, 1e12), std::numeric_limits<double>::infinity());
  EXPECT_EQ(DspPower(10, 400), std::numeric_limits<double>::infinity());
  EXPECT_EQ(DspPower(10, -1e12), 0.0);
  EXPECT_EQ(DspRound(1e300), 2147483647);
  EXPECT_EQ(DspRound(-1e300), -2147483647 - 1);
  EXPECT_EQ(DspRound(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
