// The kernel set chosen at start-up through VAREN_KERNELS. The choice is made once per
// process, so each case runs in a process of its own: a threadsafe death test runs this
// program again with only the case, in the environment set just before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dsp.h"
#include "platform/dsp_test.h"

namespace dsp = platform::dsp;

namespace {

int WidthOf(const std::string& name) { return name == "avx512" ? 512 : (name == "avx2" ? 256 : 128); }

// 0 when the process runs the set `name` in its operations (a fused conversion runs
// that set's width) and nothing was refused; otherwise a code saying what differed.
int RunsSet(const std::string& name) {
  if (dsp::KernelName() != name) return 1;
  if (dsp::KernelWidth() != WidthOf(name)) return 2;
  std::vector<std::int16_t> in(8 * 64, 1000);
  std::vector<std::vector<float>> out(8, std::vector<float>(64));
  float* channels[8];
  for (int c = 0; c < 8; ++c) channels[c] = out[c].data();
  if (dsp::DeinterleaveInt16ToFloatScaled(in.data(), 8, 64, channels, 15) != dsp::kOk) return 3;
  if (dsp::test::LastFusedWidth() != WidthOf(name)) return 4;
  return dsp::RefusedKernelOverride() == nullptr ? 0 : 5;
}

class KernelOverrideDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { unsetenv("VAREN_KERNELS"); }
};

TEST_F(KernelOverrideDeathTest, EachSetOfTheProcessorRunsWhenNamed) {
  for (const std::string& name : dsp::test::AvailableKernels()) {
    setenv("VAREN_KERNELS", name.c_str(), 1);
    EXPECT_EXIT(std::exit(RunsSet(name)), testing::ExitedWithCode(0), "") << name;
  }
}

TEST_F(KernelOverrideDeathTest, UnsetOrEmptyRunsTheFastest) {
  const std::string fastest = dsp::test::AvailableKernels().back();
  unsetenv("VAREN_KERNELS");
  EXPECT_EXIT(std::exit(RunsSet(fastest)), testing::ExitedWithCode(0), "");
  setenv("VAREN_KERNELS", "", 1);
  EXPECT_EXIT(std::exit(RunsSet(fastest)), testing::ExitedWithCode(0), "");
}

// A name that is no set of this processor (a set it lacks takes the same path) is
// refused with a message, and the fastest set runs; the refused name is reported.
TEST_F(KernelOverrideDeathTest, ANameTheProcessorDoesNotRunIsRefused) {
  const std::string fastest = dsp::test::AvailableKernels().back();
  for (const char* name : {"avx1024", "AVX2", "avx2 ", "sse"}) {
    setenv("VAREN_KERNELS", name, 1);
    EXPECT_EXIT(
        {
          const char* refused = dsp::RefusedKernelOverride();
          const bool named = refused != nullptr && std::string(refused) == name;
          std::exit(named && dsp::KernelName() == fastest ? 0 : 1);
        },
        testing::ExitedWithCode(0), std::string("VAREN_KERNELS=") + name + " refused")
        << name;
  }
}

// A test's choice goes back to the start-up choice, which is the named set.
TEST_F(KernelOverrideDeathTest, GoingBackAfterATestChoiceReturnsToTheNamedSet) {
  const std::vector<std::string> sets = dsp::test::AvailableKernels();
  setenv("VAREN_KERNELS", sets.front().c_str(), 1);
  EXPECT_EXIT(
      {
        dsp::test::UseKernels(sets.back());
        dsp::test::UseKernels("");
        std::exit(RunsSet(sets.front()));
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
