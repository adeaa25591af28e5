// The effect path of the DSP effect units, through the stream-control face as the
// packet pass calls it: the output set per channel count, the fades when the switch
// changes, what passes through untouched, the limiters' delay, the float form of the
// stream format and the return to silence. The unit is the plain surround-headphone
// unit, whose wet path is the double-gain limiter alone.
#include "SurroundUnitFixture.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_effect_test {
namespace {

using namespace surround_test;
using surround_test::Pcm;

// Steady levels far enough under full scale that neither limiter reduces its gain:
// the dry path leaves the fold as it is, the wet path doubles every channel.
std::vector<float> Levels(int channels) {
  std::vector<float> l;
  for (int c = 0; c < channels; ++c) l.push_back(0.01f * static_cast<float>(c + 1));
  return l;
}

// The stereo fold of steady levels (front left and right), in the channel order of
// the extensible masks.
std::pair<float, float> Fold(const std::vector<float>& l) {
  const float c = 0.707f;
  switch (l.size()) {
    case 4:
      return {l[0] - l[2], l[1] + l[3]};
    case 6:
      return {l[0] + c * l[2] + l[3] + l[4], l[1] + c * l[2] + l[3] + l[5]};
    case 8:
      return {l[0] + c * l[2] + l[3] + l[4] + l[6], l[1] + c * l[2] + l[3] + l[5] + l[7]};
    default:
      return {l[0], l.size() > 1 ? l[1] : 0.0f};
  }
}

class EffectPath : public SurroundUnitFixture {};

TEST_F(EffectPath, OutputSetPerChannelCount) {
  for (int channels = 1; channels <= 8; ++channels) {
    for (std::uint8_t on : {0, 1}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, effect " << (on ? "on" : "off"));
      deviceEnable_ = on;
      ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
      ASSERT_TRUE(unit_->HasEffectPath());
      const WAVEFORMATEXTENSIBLE f = Pcm(static_cast<WORD>(channels));
      ASSERT_EQ(Start(f), STATUS_SUCCESS);
      const std::vector<float> levels = Levels(channels);
      Warm(f, levels, 1024);
      Block b = Block::Levels(levels, 480);
      ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
      const auto [left, right] = Fold(levels);
      for (int c = 0; c < channels; ++c) {
        float want = levels[c];                            // stereo: no output set, as it came
        if (channels != 2 && on) want = 2.0f * levels[c];  // wet: double gain
        if (channels != 2 && !on && c < 2) want = c == 0 ? left : right;
        for (int i : {0, 239, 479}) EXPECT_NEAR(b.data[c][i], want, 1e-6f) << "channel " << c << " frame " << i;
      }
    }
  }
}

// The first block after a switch, frame by frame on the front pair, for blocks of
// 2N or more and for blocks shorter than the fade (which end it early).
TEST_F(EffectPath, SwitchingFadesOverTwiceTwoMilliseconds) {
  struct Case {
    const char* label;
    WORD channels;
    DWORD rate;
    std::uint8_t from;
    int block;
    ULONG n;  // 2 ms of frames
  } const cases[] = {
      {"8 channels on at 48 kHz", 8, 48000, 0, 512, 96},  {"8 channels off at 48 kHz", 8, 48000, 1, 512, 96},
      {"6 channels off at 48 kHz", 6, 48000, 1, 512, 96}, {"4 channels on at 48 kHz", 4, 48000, 0, 512, 96},
      {"4 channels off: the dip", 4, 48000, 1, 512, 96},  {"8 channels on at 44.1 kHz", 8, 44100, 0, 441, 88},
      {"short block ends the fade", 8, 48000, 0, 64, 96}, {"1 channel off", 1, 48000, 1, 256, 96},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // The unit starts at the device's state (not the state the last case saved), so
    // that the switch below changes it.
    km::io::test::ResetRegistry();
    deviceEnable_ = k.from;
    ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
    ASSERT_EQ(unit_->EffectiveEnable(), k.from);
    const WAVEFORMATEXTENSIBLE f = Pcm(k.channels, k.rate);
    ASSERT_EQ(Start(f), STATUS_SUCCESS);
    const std::vector<float> levels = Levels(k.channels);
    Warm(f, levels, 1024, k.block);
    ASSERT_EQ(unit_->SetEffectEnable(k.from ? 0 : 1), STATUS_SUCCESS);

    const float dry = Fold(levels).first;
    const float wet = 2.0f * levels[0];
    const bool on = k.from == 0;
    const float span = static_cast<float>(k.n - 1);
    // Multichannel streams keep the wet set for the block that switches off; the
    // other counts switch at once, so switching off fades dry into dry.
    const float outgoing = on ? dry : (k.channels >= 6 ? wet : dry);
    const float incoming = on ? wet : dry;
    Block b = Block::Levels(levels, k.block);
    ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
    EXPECT_EQ(unit_->EffectiveEnable(), on ? 1 : 0);
    EXPECT_EQ(unit_->FadeState(), EffectFadeIdle);
    for (ULONG i = 0; i < static_cast<ULONG>(k.block); ++i) {
      float want = incoming;
      if (i < k.n)
        want = outgoing * (1.0f - static_cast<float>(i) / span);
      else if (i < 2 * k.n)
        want = incoming * (static_cast<float>(i - k.n) / span);
      ASSERT_NEAR(b.data[0][i], want, 1e-6f) << "frame " << i;
    }
    if (k.channels >= 6) {
      // The back channels come from the wet set in both directions (switching off
      // keeps it for this block), without a fade.
      EXPECT_NEAR(b.data[4][0], 2.0f * levels[4], 1e-6f);
    }
    // The next block is steady: no fade carries over, even after a short block.
    Block next = Block::Levels(levels, k.block);
    ASSERT_EQ(RunBlock(Stream(), f, next), STATUS_SUCCESS);
    for (int i : {0, k.block / 2, k.block - 1}) EXPECT_NEAR(next.data[0][i], incoming, 1e-6f) << "frame " << i;
    if (k.channels >= 6 && !on) {
      EXPECT_NEAR(next.data[4][0], levels[4], 1e-6f) << "back channels as they came";
    }
  }
}

// The state the unit already has, set again (as the device's start restores it): no
// fade, the block plays as a steady one, on or off, whatever the channel count.
TEST_F(EffectPath, TheSameStateSetAgainStartsNoFade) {
  for (WORD channels : {WORD(8), WORD(4)}) {
    for (std::uint8_t state : {std::uint8_t(0), std::uint8_t(1)}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << (state ? "on" : "off"));
      km::io::test::ResetRegistry();  // the unit starts at the device's state, not the last case's
      deviceEnable_ = state;
      ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
      const WAVEFORMATEXTENSIBLE f = Pcm(channels, 48000);
      ASSERT_EQ(Start(f), STATUS_SUCCESS);
      const std::vector<float> levels = Levels(channels);
      Warm(f, levels, 1024, 512);
      ASSERT_EQ(unit_->SetEffectEnable(state), STATUS_SUCCESS);
      Block b = Block::Levels(levels, 512);
      ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
      EXPECT_EQ(unit_->EffectiveEnable(), state);
      const float steady = state ? 2.0f * levels[0] : Fold(levels).first;
      for (int i = 0; i < 512; ++i) ASSERT_NEAR(b.data[0][i], steady, 1e-6f) << "frame " << i;
      if (channels >= 6) {
        EXPECT_NEAR(b.data[4][0], state ? 2.0f * levels[4] : levels[4], 1e-6f) << "the back channels' set";
      }
    }
  }
}

TEST_F(EffectPath, WhatIsNotProcessedLeavesUntouched) {
  auto floatExtensible = [] {
    WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 32);
    f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return f;
  };
  auto floatPlain = [] {
    WAVEFORMATEXTENSIBLE f = Pcm(6, 48000, 32);
    f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.Format.cbSize = 0;
    return f;
  };
  struct Case {
    const char* label;
    WAVEFORMATEXTENSIBLE format;
  } const cases[] = {
      {"stereo float (extensible)", floatExtensible()},
      {"six-channel float (plain tag)", floatPlain()},
      {"stereo PCM", Pcm(2)},
      {"nine channels", Pcm(9)},
  };
  deviceEnable_ = 1;
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_EQ(Start(k.format), STATUS_SUCCESS);
    for (int round = 0; round < 3; ++round) {
      Block b(k.format.Format.nChannels, 512);
      for (size_t c = 0; c < b.data.size(); ++c) {
        for (int i = 0; i < 512; ++i) b.data[c][i] = std::sin(0.01f * static_cast<float>(i + 512 * round + 7 * c));
      }
      const auto in = b.data;
      ASSERT_EQ(RunBlock(Stream(), k.format, b), STATUS_SUCCESS);
      ASSERT_EQ(b.data, in) << "round " << round;
    }
  }
}

TEST_F(EffectPath, EightChannelsOffFoldTheFrontPairAndDelayEveryChannelByTheLimiter) {
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Pcm(8);
  ASSERT_EQ(Start(f), STATUS_SUCCESS);
  constexpr int kFrames = 3 * 512;
  auto in = [](int c, int i) { return 0.01f * static_cast<float>((i * (c + 3)) % 17) - 0.08f; };
  std::vector<std::vector<float>> out(8);
  for (int at = 0; at < kFrames; at += 512) {
    Block b(8, 512);
    for (int c = 0; c < 8; ++c)
      for (int i = 0; i < 512; ++i) b.data[c][i] = in(c, at + i);
    ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
    for (int c = 0; c < 8; ++c) out[c].insert(out[c].end(), b.data[c].begin(), b.data[c].end());
  }
  for (int i = 0; i < kFrames; ++i) {
    std::vector<float> frame(8, 0.0f);
    if (i >= 256)
      for (int c = 0; c < 8; ++c) frame[c] = in(c, i - 256);
    const auto [left, right] = Fold(frame);
    ASSERT_NEAR(out[0][i], left, 1e-6f) << i;
    ASSERT_NEAR(out[1][i], right, 1e-6f) << i;
    for (int c = 2; c < 8; ++c) ASSERT_EQ(out[c][i], frame[c]) << "channel " << c << " frame " << i;
  }
}

TEST_F(EffectPath, TheLimitersTakeAFloatFormOfTheStreamFormat) {
  WAVEFORMATEXTENSIBLE plain = Pcm(2, 44100, 16);
  plain.Format.wFormatTag = WAVE_FORMAT_PCM;
  plain.Format.cbSize = 0;
  WAVEFORMATEXTENSIBLE already = Pcm(6, 96000, 32);
  already.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  already.Samples.wValidBitsPerSample = 24;  // a float record keeps its own fields
  struct Case {
    const char* label;
    WAVEFORMATEXTENSIBLE in;
    WORD tag;
    WORD bits;
    WORD valid;
    bool floatSub;
  } const cases[] = {
      {"extensible 24-bit PCM", Pcm(8, 48000, 24), WAVE_FORMAT_EXTENSIBLE, 32, 32, true},
      {"plain 16-bit PCM", plain, WAVE_FORMAT_IEEE_FLOAT, 32, 0, false},
      {"extensible float", already, WAVE_FORMAT_EXTENSIBLE, 32, 24, true},
  };
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_EQ(Start(k.in), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE& f = unit_->FloatFormat();
    EXPECT_EQ(f.Format.wFormatTag, k.tag);
    EXPECT_EQ(f.Format.wBitsPerSample, k.bits);
    EXPECT_EQ(f.Format.nChannels, k.in.Format.nChannels);
    EXPECT_EQ(f.Format.nBlockAlign, 4 * k.in.Format.nChannels);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 4u * k.in.Format.nChannels * k.in.Format.nSamplesPerSec);
    if (k.tag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(f.Samples.wValidBitsPerSample, k.valid);
      EXPECT_EQ(IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), k.floatSub);
    }
    // The engine follows the stream: its core takes the rate and channel count.
    ASSERT_NE(unit_->Engine(), nullptr);
    EXPECT_EQ(unit_->Engine()->ChannelCount(), k.in.Format.nChannels);
  }
}

TEST_F(EffectPath, ResetAndFlushReturnTheLimitersToSilence) {
  deviceEnable_ = 1;
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Pcm(4);
  ASSERT_EQ(Start(f), STATUS_SUCCESS);
  for (auto reset : {&IStreamControl::Reset, &IStreamControl::Flush}) {
    Warm(f, Levels(4), 1024);
    EXPECT_EQ((Stream()->*reset)(), STATUS_SUCCESS);
    Block b = Block::Levels(Levels(4), 512);
    ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(b.data[c][0], 0.0f);
      EXPECT_EQ(b.data[c][255], 0.0f);
      EXPECT_NEAR(b.data[c][256], 2.0f * Levels(4)[c], 1e-6f);
    }
  }
}

}  // namespace
}  // namespace usbuaunit_effect_test
