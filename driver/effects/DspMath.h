// Power and rounding helpers of the driver's own, beside the kit operations. The gain
// units turn a level in 1/65536 dB into a linear gain with
// DspPowerF(10, level / 65536 / 20).
#pragma once

#include <ntddk.h>

// x rounded to the nearest integer, halves away from zero: x >= 0 gives x + 0.5
// truncated, otherwise x - 0.5 truncated. Beyond the LONG range the result saturates;
// NaN gives 0.
LONG DspRound(double x);

// base exactly 2: 2^DspRound(exponent) from a table of 2^0 .. 2^15; a rounded exponent
// outside 0..15 gives 0.
// base exactly 10: with n = the exponent truncated toward zero,
//   exponent >= 0: 10^(DspRound((exponent - n) * 200) / 200), then times 10, n times;
//   exponent < 0:  10^(DspRound((exponent - n + 1) * 200) / 200), then divided by 10,
//                  1 - n times;
// so the fraction is quantised to steps of 1/200, halves away from zero; very large
// exponents end at +inf or 0 (n saturates to the LONG range).
// Any other base, or a NaN exponent: 0.
double DspPower(double base, double exponent);

// DspPower in double, rounded to float.
float DspPowerF(float base, float exponent);
