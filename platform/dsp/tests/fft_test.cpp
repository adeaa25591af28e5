/*
 * Checks the 1024-point real FFT and the packed spectrum product, using a slow direct DFT and
 * closed-form signals as references. The fixture selects a kernel set, then creates one spec that
 * both transform directions share; teardown undoes this in reverse. Spectra keep the packed order
 * Re X0, Re X1, Im X1 and so on up to Re X512, so 1024 floats hold the whole transform in place.
 * The plain tests take no kernel parameter and cover hand-worked products, refused arguments and
 * the allocation count of a spec.
 */
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp_fixture.h"

namespace dsp = platform::dsp;

namespace {

// Must stay equal to 2 to the power of the order passed to RealFftCreate: order 10 gives 1024.
constexpr int kN = 1024;

class RealFft : public dsp_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(dsp::RealFftCreate(&spec_, 10, dsp::kFftDivInverseByN, 0), dsp::kOk);
  }
  void TearDown() override {
    dsp::RealFftDestroy(spec_);
    KernelTest::TearDown();
  }
  static std::vector<float> Noise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(kN);
    for (float& v : x) v = u(rng);
    return x;
  }
  // Direct DFT in double, in the packed layout.
  static std::vector<double> Dft(const std::vector<float>& x) {
    std::vector<double> out(kN);
    for (int k = 0; k <= kN / 2; ++k) {
      std::complex<double> sum = 0;
      for (int n = 0; n < kN; ++n) {
        // The product n * k is reduced modulo N before it becomes an angle, since whole turns
        // change nothing and small angles keep more precision. With n = 1000 and k = 512, 512000 %
        // 1024 is 0, so the sample is added with factor 1.
        double a = -2.0 * M_PI * static_cast<double>((static_cast<long>(n) * k) % kN) / kN;
        sum += static_cast<double>(x[n]) * std::complex<double>(std::cos(a), std::sin(a));
      }
      if (k == 0) {
        // A real signal has no imaginary part in bins 0 and N/2, so each takes a single slot; bin
        // 5 takes slots 9 and 10.
        out[0] = sum.real();
      } else if (k == kN / 2) {
        out[kN - 1] = sum.real();
      } else {
        out[2 * k - 1] = sum.real();
        out[2 * k] = sum.imag();
      }
    }
    return out;
  }
  dsp::FftSpec* spec_ = nullptr;
};

TEST_P(RealFft, ForwardMatchesDirectDft) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<float> x = Noise(seed);
    std::vector<double> ref = Dft(x);
    std::vector<float> data = x;
    ASSERT_EQ(dsp::RealFftForwardInPlace(data.data(), spec_), dsp::kOk);
    double peak = 0, err = 0;
    for (int i = 0; i < kN; ++i) {
      // The error is measured against the largest bin, because a bin near zero would make a
      // per-bin ratio meaningless.
      peak = std::max(peak, std::abs(ref[i]));
      err = std::max(err, std::abs(ref[i] - data[i]));
    }
    EXPECT_LT(err / peak, 1e-5) << "seed " << seed;
  }
}

TEST_P(RealFft, RoundTripRestoresTheSignal) {
  std::vector<float> x = Noise(7);
  std::vector<float> data = x;
  ASSERT_EQ(dsp::RealFftForwardInPlace(data.data(), spec_), dsp::kOk);
  ASSERT_EQ(dsp::RealFftInverseInPlace(data.data(), spec_), dsp::kOk);
  double err = 0;
  for (int i = 0; i < kN; ++i) err = std::max(err, static_cast<double>(std::abs(data[i] - x[i])));
  EXPECT_LT(err, 1e-6);
}

TEST_P(RealFft, CosineLandsInItsPackedSlots) {
  // cos(2 pi 5 n / N) + 0.5 + 0.25 (-1)^n: DC, bin 5 and Nyquist, nothing else.
  std::vector<float> data(kN);
  for (int n = 0; n < kN; ++n) {
    data[n] = static_cast<float>(std::cos(2 * M_PI * 5 * n / kN) + 0.5 + 0.25 * (n % 2 ? -1 : 1));
  }
  ASSERT_EQ(dsp::RealFftForwardInPlace(data.data(), spec_), dsp::kOk);
  for (int i = 0; i < kN; ++i) {
    double want = 0;
    if (i == 0) want = 0.5 * kN;          // Re X0
    if (i == 2 * 5 - 1) want = kN / 2.0;  // Re X5
    if (i == kN - 1) want = 0.25 * kN;    // Re X512
    EXPECT_NEAR(data[i], want, 2e-3) << "slot " << i;
  }
}

TEST_P(RealFft, InverseOfAPackedSpectrumIsScaledByOneOverN) {
  std::vector<float> data(kN, 0.0f);
  data[0] = kN;           // DC 1.0
  data[kN - 1] = kN;      // Nyquist: (-1)^n
  // A bin between DC and Nyquist also stands for its conjugate mirror, so -512 counts twice: 2 *
  // 512 / 1024 gives a sine of amplitude 1.
  data[2 * 3] = -kN / 2;  // Im X3 = -N/2: sin(2 pi 3 n / N)
  ASSERT_EQ(dsp::RealFftInverseInPlace(data.data(), spec_), dsp::kOk);
  for (int n = 0; n < kN; ++n) {
    double want = 1.0 + (n % 2 ? -1.0 : 1.0) + std::sin(2 * M_PI * 3 * n / kN);
    ASSERT_NEAR(data[n], want, 1e-5) << n;
  }
}

TEST_P(RealFft, TransformsAllocateNothing) {
  // Counting starts after SetUp has made the spec, so only the transforms themselves can raise the
  // number.
  dsp_test::CountingAllocations counting;
  std::vector<float> data = Noise(3);
  for (int i = 0; i < 4; ++i) {
    dsp::RealFftForwardInPlace(data.data(), spec_);
    dsp::RealFftInverseInPlace(data.data(), spec_);
  }
  EXPECT_EQ(counting.allocations(), 0);
}

TEST_P(RealFft, SpectrumProductIsTheCircularConvolution) {
  // Multiplying two spectra and transforming back equals circular convolution,
  // which checks the real treatment of the first and last entries too.
  std::vector<float> a = Noise(11), b = Noise(12);
  std::vector<double> conv(kN, 0.0);
  for (int n = 0; n < kN; ++n) {
    for (int m = 0; m < kN; ++m) conv[(n + m) % kN] += static_cast<double>(a[n]) * b[m];
  }
  std::vector<float> fa = a, fb = b;
  dsp::RealFftForwardInPlace(fa.data(), spec_);
  dsp::RealFftForwardInPlace(fb.data(), spec_);
  // The product is written over its first input, so this also covers an aliased destination.
  ASSERT_EQ(dsp::SpectrumMultiply(fa.data(), fb.data(), fa.data(), kN), dsp::kOk);
  dsp::RealFftInverseInPlace(fa.data(), spec_);
  for (int n = 0; n < kN; ++n) ASSERT_NEAR(fa[n], conv[n], 1e-3) << n;
}

DSP_KERNEL_SUITE(RealFft);

TEST(SpectrumMultiply, FirstAndLastEntriesAreReal) {
  // Odd lengths have no trailing real entry.
  const float a[6] = {2, 1, 2, 3, 4, 5}, b[6] = {3, 1, 1, 2, 2, 7};
  // As packed spectra of length 6 the inputs read 2, 1+2i, 3+4i, 5 and 3, 1+1i, 2+2i, 7; the
  // products are 6, -1+3i, -2+14i and 35.
  float even[6], odd[5];
  ASSERT_EQ(dsp::SpectrumMultiply(a, b, even, 6), dsp::kOk);
  EXPECT_EQ(even[0], 6);
  EXPECT_EQ(even[1], 1 * 1 - 2 * 1);
  EXPECT_EQ(even[2], 1 * 1 + 2 * 1);
  EXPECT_EQ(even[3], 3 * 2 - 4 * 2);
  EXPECT_EQ(even[4], 3 * 2 + 4 * 2);
  EXPECT_EQ(even[5], 35);
  ASSERT_EQ(dsp::SpectrumMultiply(a, b, odd, 5), dsp::kOk);
  EXPECT_EQ(odd[3], 3 * 2 - 4 * 2);
  EXPECT_EQ(odd[4], 3 * 2 + 4 * 2);
}

TEST(RealFftSpec, RejectsWhatItDoesNotSupport) {
  dsp::FftSpec* spec = nullptr;
  EXPECT_EQ(dsp::RealFftCreate(&spec, 9, dsp::kFftDivInverseByN, 0), dsp::kBadSize);
  EXPECT_EQ(dsp::RealFftCreate(&spec, 10, 8, 0), dsp::kBadArgument);
  EXPECT_EQ(dsp::RealFftCreate(nullptr, 10, dsp::kFftDivInverseByN, 0), dsp::kNullPointer);
  EXPECT_EQ(spec, nullptr);
  float data[kN] = {};
  EXPECT_EQ(dsp::RealFftForwardInPlace(data, nullptr), dsp::kNullPointer);
}

TEST(RealFftSpec, ScratchIsMadeOnceAtCreation) {
  dsp_test::CountingAllocations counting;
  dsp::FftSpec* spec = nullptr;
  ASSERT_EQ(dsp::RealFftCreate(&spec, 10, dsp::kFftDivInverseByN, 0), dsp::kOk);
  // One block holds everything the spec needs, so a single free balances it.
  EXPECT_EQ(counting.allocations(), 1);
  dsp::RealFftDestroy(spec);
  EXPECT_EQ(counting.frees(), 1);
}

}  // namespace
