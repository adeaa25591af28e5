// Feedback values of render streams: the correction tables inside their bands, the
// conversion to Hz, the acceptance window and the UAC 2.0 rounding step.
#include "USBStreamFeedback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<UCHAR> Values(const std::vector<ULONG>& values, ULONG bytes) {
  std::vector<UCHAR> out;
  for (ULONG v : values) {
    for (ULONG i = 0; i < bytes; ++i) out.push_back(static_cast<UCHAR>(v >> (8 * i)));
  }
  return out;
}

// 10.14 samples per frame for a rate, as a full-speed device encodes it, rounded up
// so that the engine's truncating conversion gives the whole rate back.
ULONG Encode3(double hz) { return static_cast<ULONG>(std::ceil(hz / 1000.0 * 16384.0)); }
// 16.16 samples per microframe for a rate at 8 packets per millisecond.
ULONG Encode4(double hz) { return static_cast<ULONG>(std::ceil(hz / 8000.0 * 65536.0)); }

TEST(USBStreamFeedback, CorrectionTablesReplaceOnlyTheirRows) {
  struct Case {
    ULONG raw;
    ULONG expected;
  };
  const Case three[] = {
      {0x0B0640, 0x2C199A}, {0x0AE640, 0x2B99A0}, {0x0B2640, 0x2C99A0}, {0x160CC0, 0x583338},
      {0x15ECC0, 0x57B338}, {0x162CC0, 0x58B338}, {0x2C1980, 0xB06668}, {0x2BF980, 0xAFE668},
      {0x2C3980, 0xB0E668}, {0x0C0000, 0x300000},  // 48 samples per ms: no row, shifted
      {0x0B0641, 0x2C1904},                        // next to a row: shifted
  };
  for (const Case& c : three) EXPECT_EQ(CorrectFeedback3(c.raw), c.expected) << std::hex << c.raw;
  const Case four[] = {
      {0x58380, 0x58334},   {0x57380, 0x57334}, {0x59380, 0x59334},   {0xB0640, 0xB0667},
      {0xAF640, 0xAF667},   {0xB1640, 0xB1667}, {0x160C60, 0x160CCD}, {0x15FC60, 0x15FCCD},
      {0x161C60, 0x161CCD}, {0x60000, 0x60000}, {0x58381, 0x58381},
  };
  for (const Case& c : four) EXPECT_EQ(CorrectFeedback4(c.raw), c.expected) << std::hex << c.raw;
}

TEST(USBStreamFeedback, FullSpeed441IsTakenAsExactRate) {
  EXPECT_EQ(FeedbackValueToHz(CorrectFeedback3(0x0B0640), 1), 44100);
  // Uncorrected, the same value reads 44,097 Hz.
  EXPECT_EQ(FeedbackValueToHz(0x0B0640u << 2, 1), 44097);
  EXPECT_EQ(FeedbackValueToHz(CorrectFeedback4(0x58380), 8), 44100);
  EXPECT_EQ(FeedbackValueToHz(0x60000, 8), 48000);
}

TEST(USBStreamFeedback, AcceptanceWindowAndAverage) {
  struct Case {
    const char* name;
    std::vector<ULONG> values;  // Hz
    ULONG nominal;
    BOOLEAN accepted;
    LONG rate;
  };
  const Case cases[] = {
      {"45,100 Hz is inside the window", {45100}, 44100, TRUE, 45100},
      {"45,200 Hz is ignored", {45200}, 44100, FALSE, 12345},
      {"43,100 Hz is the low edge", {43100}, 44100, TRUE, 43100},
      {"only the accepted values average", {48010, 60000, 47990, 0}, 48000, TRUE, 48000},
      {"none accepted leaves the rate", {20000, 90000}, 48000, FALSE, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ULONG> raw;
    for (ULONG hz : c.values) raw.push_back(Encode3(hz));
    const auto data = Values(raw, 3);
    LONG rate = 12345;
    USB_FEEDBACK_PARSE parse = {data.data(), static_cast<ULONG>(raw.size()), 3, 1, c.nominal, FALSE};
    EXPECT_EQ(ParseFeedbackValues(parse, &rate), c.accepted);
    EXPECT_EQ(rate, c.rate);
  }
}

TEST(USBStreamFeedback, Uac20StepsAnAverageExactlyMOff) {
  struct Case {
    ULONG frames;
    LONG offset;  // Hz from the nominal, exact in 16.16 at 8 packets per ms
    LONG expected;
  };
  const Case cases[] = {
      {10, 50, 100}, {10, -50, -100}, {10, 49, 49}, {10, 51, 51}, {5, 100, 200}, {1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.offset << " Hz");
    std::vector<ULONG> raw(c.frames, Encode4(48000.0 + c.offset));
    const auto data = Values(raw, 4);
    LONG rate = 0;
    USB_FEEDBACK_PARSE parse = {data.data(), c.frames, 4, 8, 48000, TRUE};
    ASSERT_TRUE(ParseFeedbackValues(parse, &rate));
    EXPECT_EQ(rate, 48000 + c.expected);
    parse.Uac20 = FALSE;
    ASSERT_TRUE(ParseFeedbackValues(parse, &rate));
    EXPECT_EQ(rate, 48000 + c.offset);
  }
}

TEST(USBStreamFeedback, RefusesMalformedParse) {
  const UCHAR data[8] = {};
  LONG rate = 7;
  USB_FEEDBACK_PARSE parse = {data, 2, 2, 1, 48000, FALSE};
  EXPECT_FALSE(ParseFeedbackValues(parse, &rate));
  parse = {nullptr, 2, 3, 1, 48000, FALSE};
  EXPECT_FALSE(ParseFeedbackValues(parse, &rate));
  EXPECT_EQ(rate, 7);
}

}  // namespace
