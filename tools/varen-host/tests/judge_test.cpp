// varen-host's verdicts: the frame bounds of a stream, and the Birch button thread's
// processing told apart from the faults it could have.
#include "judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace varenhost {
namespace {

TEST(JudgeFrames, BoundsTheFramesFromBelowAndAbove) {
  struct Case {
    unsigned long long delivered;
    bool passes;
  } const cases[] = {
      {142560, true},   // 99 % of 144,000
      {142559, false},  // one short of it
      {144000, true},
      {144960, true},   // due plus the 960-frame buffer
      {144961, false},  // one frame played twice too many
      {196320, false},  // the last buffer replayed for the length of a slow stop
  };
  for (const auto& c : cases) {
    const auto verdict = JudgeFrames("the device got", c.delivered, 144000, 960, 0.99);
    EXPECT_EQ(!verdict, c.passes) << c.delivered << ": " << verdict.value_or("passes");
  }
  EXPECT_EQ(JudgeFrames("the device got", 196320, 144000, 960, 0.99).value(),
            "the device got 196320 frames, more than the 144000 due and one buffer of 960");
}

TEST(ButtonThreadFrames, PutsTheChangesAtTheFirstAndTwentyNinthPoll) {
  // A stream that starts 10 ms after the device's start, at 48 kHz: the first poll
  // (silence) 40 ms in, the 29th (x0.25) 1,440 ms in.
  const ButtonThreadExpectation e = ButtonThreadFrames(10'000'000, 48000, 100);
  EXPECT_EQ(e.silenceFrom, 1920);
  EXPECT_EQ(e.quarterFrom, 69120);
  EXPECT_EQ(e.toleranceFrames, 4800);
}

// Two seconds of a 997 Hz sine at half scale on two 16-bit channels, and what a
// device gets of it through a processing that maps each frame by its index.
constexpr unsigned kRate = 48000, kBlock = 4, kFrames = 2 * kRate;
std::vector<std::uint8_t> Tone(const std::function<double(std::size_t, double)>& process, std::size_t leadSilence = 0) {
  std::vector<std::uint8_t> out(leadSilence * kBlock, 0);
  for (std::size_t k = 0; k < kFrames; ++k) {
    const double v = 16383 * std::sin(2 * M_PI * 997 * double(k) / kRate);
    const auto s = std::int16_t(std::trunc(process(k, v)));
    for (int c = 0; c < 2; ++c) {
      out.push_back(std::uint8_t(s));
      out.push_back(std::uint8_t(std::uint16_t(s) >> 8));
    }
  }
  return out;
}

TEST(ButtonThreadOutput, PassesTheThreadsProcessingAndFailsItsFaults) {
  const std::vector<std::uint8_t> wrote = Tone([](std::size_t, double v) { return v; });
  // The thread as the product runs it: silence from the first poll (frame 2,880),
  // x0.25 from the 29th (frame 70,080).
  const ButtonThreadExpectation expect{2880, 70080, 4800};
  const auto thread = [](std::size_t silence, std::size_t quarter, double gain) {
    return [=](std::size_t k, double v) { return k < silence ? v : k < quarter ? 0.0 : v * gain; };
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> device;
    bool passes;
    const char* found;  // in the line
  } const cases[] = {
      {"the thread's processing", Tone(thread(2880, 70080, 0.25)), true, "silent to frame 70080"},
      {"the same after 96 silent frames at the device", Tone(thread(2880, 70080, 0.25), 96), true,
       "copied to frame 2880"},
      {"a later but tolerated first poll", Tone(thread(4800, 72000, 0.25)), true, "copied to frame 4800"},
      {"the thread stopped: nothing processed", wrote, false, "copied to frame 96000"},
      {"no silence, straight to x0.25", Tone(thread(2880, 2880, 0.25)), false, "silent to frame 2880,"},
      {"the wrong gain", Tone(thread(2880, 70080, 0.5)), false, "is none of these"},
      {"the mute never lifted", Tone(thread(2880, kFrames, 0.25)), false, "silent to frame 96000"},
      {"the silence a second late", Tone(thread(50880, 118080, 0.25)), false, "silences from about"},
      {"silence back after x0.25", Tone([](std::size_t k, double v) { return k < 2880 ? v : k < 70080 || k >= 80000 ? 0.0 : v / 4; }),
       false, "is none of these"},
      {"nothing reached the device", std::vector<std::uint8_t>(kFrames * kBlock, 0), false, "nothing but silence"},
  };
  for (const auto& c : cases) {
    std::string line;
    EXPECT_EQ(CheckButtonThreadOutput(wrote, c.device, kBlock, 2, expect, &line), c.passes) << c.what << ": " << line;
    EXPECT_NE(line.find(c.found), std::string::npos) << c.what << ": " << line;
  }
}

// A stream that starts after the thread reached its last state is attenuated from its
// first frame; one that starts during the silence begins silent.
TEST(ButtonThreadOutput, AStreamStartedLaterFindsTheStateTheThreadIsIn) {
  const std::vector<std::uint8_t> wrote = Tone([](std::size_t, double v) { return v; });
  std::string line;
  EXPECT_TRUE(CheckButtonThreadOutput(wrote, Tone([](std::size_t, double v) { return v / 4; }), kBlock, 2,
                                      ButtonThreadFrames(3'000'000'000, kRate, 100), &line))
      << line;
  EXPECT_TRUE(CheckButtonThreadOutput(wrote, Tone([](std::size_t k, double v) { return k < 24000 ? 0.0 : v / 4; }, 30),
                                      kBlock, 2, ButtonThreadFrames(950'000'000, kRate, 100), &line))
      << line;
  EXPECT_FALSE(CheckButtonThreadOutput(wrote, wrote, kBlock, 2, ButtonThreadFrames(3'000'000'000, kRate, 100), &line))
      << line;
}

}  // namespace
}  // namespace varenhost
