// The random journey's short form (varen-panel --monkey, its own process): fixed seeds
// and steps on the default device and two others, each journey then a restart on the
// same run folder, must end with status 0, no finding and no report of a sanitizer or
// the verifier; one seed run twice gives the same journey, step for step. In the
// sanitizer build this is the journey's CI run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PanelProcess.h"
#include "platform/testing.h"

namespace panel_journeys {
namespace {

using std::chrono::seconds;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One journey in `folder`; its status (-1 when it did not end), the journey's script
// and what went to stderr.
struct Outcome {
  int status = -1;
  std::string journey;
  std::string errors;
};

Outcome Journey(const fs::path& folder, const std::string& device, const std::string& seed, const std::string& steps) {
  PanelProcess panel({"--out", folder.string(), "--device", device, "--monkey", seed, steps}, "",
                     folder / "stderr.txt");
  Outcome run;
  if (!panel.Started()) return run;
  panel.CloseInput();
  if (const auto status = panel.Exit(seconds(300))) run.status = *status;
  panel.Rest();
  run.journey = Read(folder / ("monkey-" + seed + ".txt"));
  run.errors = Read(folder / "stderr.txt");
  return run;
}

void ExpectClean(const Outcome& run, const std::string& what) {
  EXPECT_EQ(run.status, 0) << what << "\n" << run.errors << "\nthe journey:\n" << run.journey;
  for (const char* report : {"Sanitizer", "runtime error", "VERIFIER STOP", "finding"}) {
    EXPECT_EQ(run.errors.find(report), std::string::npos) << what << "\n" << run.errors;
  }
  const bool ended = run.journey.find("\nquit\n") != std::string::npos ||
                     run.journey.find("# the panel ended by the last step") != std::string::npos;
  EXPECT_TRUE(ended) << what << ": the journey did not reach its end";
}

struct Journeys {
  const char* device;
  const char* seed;
  const char* steps;
};

void PrintTo(const Journeys& j, std::ostream* out) { *out << j.device << " seed " << j.seed; }

class Monkey : public ::testing::TestWithParam<Journeys> {};

// A journey, then a restart on its run folder (what the first saved is read again) with
// the next seed for a tenth of the steps.
TEST_P(Monkey, AJourneyAndARestartOnItsFolderEndCleanly) {
  const Journeys& j = GetParam();
  platform::testing::ScratchFolder out(std::string("varen-panel-monkey-") + j.device);
  const Outcome first = Journey(out.Path(), j.device, j.seed, j.steps);
  ExpectClean(first, "the journey");
  const std::string next = std::to_string(std::stoull(j.seed) + 1);
  const std::string fewer = std::to_string(std::max(1, std::stoi(j.steps) / 10));
  ExpectClean(Journey(out.Path(), j.device, next, fewer), "the restart");
}

INSTANTIATE_TEST_SUITE_P(Seeds, Monkey,
                         ::testing::Values(Journeys{"uac2-device", "9501", "300"}, Journeys{"birch", "9502", "300"},
                                           Journeys{"alder", "9503", "300"}),
                         [](const ::testing::TestParamInfo<Journeys>& info) {
                           std::string name = info.param.device;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// One seed, twice, in two fresh folders: the same journey.
TEST(MonkeyJourney, OneSeedGivesOneJourney) {
  platform::testing::ScratchFolder one("varen-panel-monkey-once"), two("varen-panel-monkey-twice");
  const Outcome first = Journey(one.Path(), "uac1-headset", "9504", "150");
  const Outcome second = Journey(two.Path(), "uac1-headset", "9504", "150");
  ExpectClean(first, "the first run");
  ExpectClean(second, "the second run");
  EXPECT_EQ(first.journey, second.journey);
}

// A journey whose record cannot be written (a full disk) stops at once with status 2
// and its reason, instead of running on with a cut replay script.
TEST(MonkeyJourney, AJourneyThatCannotBeWrittenStopsWithItsReason) {
  platform::testing::ScratchFolder out("varen-panel-monkey-full");
  fs::create_symlink("/dev/full", out / "monkey-9505.txt");
  // The journey is not read back: reading the full device never ends.
  PanelProcess panel({"--out", out.Path(), "--device", "uac2-device", "--monkey", "9505", "20"}, "",
                     out / "stderr.txt");
  ASSERT_TRUE(panel.Started());
  panel.CloseInput();
  EXPECT_EQ(panel.Exit(seconds(300)), std::optional<int>(2));
  const std::string errors = Read(out / "stderr.txt");
  EXPECT_NE(errors.find("the journey could not be written to"), std::string::npos) << errors;
}

}  // namespace
}  // namespace panel_journeys
