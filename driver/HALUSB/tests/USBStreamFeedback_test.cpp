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
    USB_FEEDBACK_PARSE parse = {data.data(), static_cast<ULONG>(raw.size()), 3, 1, c.nominal, FALSE, nullptr, 0, 0};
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
    USB_FEEDBACK_PARSE parse = {data.data(), c.frames, 4, 8, 48000, TRUE, nullptr, 0, 0};
    ASSERT_TRUE(ParseFeedbackValues(parse, &rate));
    EXPECT_EQ(rate, 48000 + c.expected);
    parse.Uac20 = FALSE;
    ASSERT_TRUE(ParseFeedbackValues(parse, &rate));
    EXPECT_EQ(rate, 48000 + c.offset);
  }
}

// The bus takes a high-speed transfer only in whole frames of its packets; at full
// speed and above a frame's interval, one packet per service interval.
TEST(USBStreamFeedback, PacketCountsTheBusTakes) {
  struct Case {
    BOOLEAN highSpeed;
    UCHAR interval;
    ULONG frames, most, packets;
  };
  const Case cases[] = {
      {FALSE, 1, 10, 80, 10}, {FALSE, 2, 10, 80, 5},  {FALSE, 3, 10, 80, 2}, {FALSE, 4, 10, 80, 1},
      {FALSE, 0, 10, 80, 10},  // bInterval 0 is served every frame
      {FALSE, 4, 3, 80, 1},    // a service interval longer than the transfer: one packet
      {TRUE, 1, 10, 80, 80},  {TRUE, 2, 10, 80, 40},  {TRUE, 3, 10, 80, 20}, {TRUE, 4, 10, 80, 10},
      {TRUE, 5, 10, 80, 5},   {TRUE, 8, 10, 80, 1},   {TRUE, 16, 10, 80, 1},
      {TRUE, 1, 10, 20, 16},  // bounded by the URB: whole frames only
      {TRUE, 1, 10, 7, 0},    // not one frame fits
      {TRUE, 3, 10, 7, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeedbackPacketCount(c.highSpeed, c.interval, c.frames, c.most), c.packets)
        << (c.highSpeed ? "high" : "full") << " speed, bInterval " << unsigned(c.interval) << ", at most " << c.most;
  }
}

// Each packet's received length gives its value's format: 3 bytes are 10.14 samples
// per 1 ms frame at either speed, 4 bytes 16.16 samples per data packet interval. A
// packet of another length, or one reaching past the buffer, carries no value.
TEST(USBStreamFeedback, EachPacketIsReadInTheWidthItCarried) {
  struct Case {
    const char* name;
    ULONG length;
    ULONG raw;
    ULONG packetsPerMs;
    ULONG nominal;
    BOOLEAN accepted;
    LONG rate;
  };
  const Case cases[] = {
      {"10.14 of 48 kHz at full speed", 3, 0x0C0000, 1, 48000, TRUE, 48000},
      {"10.14 of 44.1 kHz at full speed", 3, 0x0B0640, 1, 44100, TRUE, 44100},
      {"10.14 of 48 kHz at high speed", 3, 0x0C0000, 8, 48000, TRUE, 48000},
      {"10.14 of 44.1 kHz at high speed", 3, 0x0B0640, 8, 44100, TRUE, 44100},
      {"16.16 of 48 kHz per microframe", 4, 0x060000, 8, 48000, TRUE, 48000},
      {"16.16 of 44.1 kHz per microframe", 4, 0x058380, 8, 44100, TRUE, 44100},
      {"16.16 of 48 kHz per frame", 4, 0x300000, 1, 48000, TRUE, 48000},
      {"16.16 of 44.1 kHz per frame", 4, 0x2C199A, 1, 44100, TRUE, 44100},
      {"an empty packet", 0, 0x0C0000, 1, 48000, FALSE, 7},
      {"a 2-byte packet", 2, 0x0C0000, 1, 48000, FALSE, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two packets in 4-byte slots, the second one empty.
    UCHAR data[8] = {};
    for (ULONG i = 0; i < 4; ++i) data[i] = static_cast<UCHAR>(c.raw >> (8 * i));
    if (c.length == 3) data[3] = 0xEE;  // past the packet: not read
    USBD_ISO_PACKET_DESCRIPTOR packets[2] = {{0, c.length, 0}, {4, 0, 0}};
    USB_FEEDBACK_PARSE parse = {data, 2, 0, c.packetsPerMs, c.nominal, FALSE, packets, sizeof(data), 10};
    LONG rate = 7;
    EXPECT_EQ(ParseFeedbackValues(parse, &rate), c.accepted);
    EXPECT_EQ(rate, c.rate);
  }
  // A packet that reaches past the transfer's bytes is not read.
  UCHAR data[4] = {0x00, 0x00, 0x0C, 0x00};
  USBD_ISO_PACKET_DESCRIPTOR past[1] = {{2, 3, 0}};
  USB_FEEDBACK_PARSE parse = {data, 1, 0, 1, 48000, FALSE, past, sizeof(data), 10};
  LONG rate = 7;
  EXPECT_FALSE(ParseFeedbackValues(parse, &rate));
  EXPECT_EQ(rate, 7);
}

// Value i is read where packet i lies, bounded by the transfer's bytes. The transfer
// holds 10.14 values of 47,600 Hz at byte 0 and 48,400 Hz at byte 5 of 8; each case
// says where its two packets lie and what the average reads.
TEST(USBStreamFeedback, EachValueIsReadWhereItsPacketLiesInsideTheTransfer) {
  struct Case {
    const char* name;
    USBD_ISO_PACKET_DESCRIPTOR packets[2];
    BOOLEAN accepted;
    LONG rate;
  };
  const Case cases[] = {
      {"both packets where they lie", {{0, 3, 0}, {5, 3, 0}}, TRUE, 48000},
      {"the second one only, ending at the transfer's end", {{0, 0, 0}, {5, 3, 0}}, TRUE, 48400},
      {"the second one a byte past the end", {{0, 3, 0}, {6, 3, 0}}, TRUE, 47600},
      {"the second one starting past the end", {{0, 3, 0}, {9, 3, 0}}, TRUE, 47600},
      {"an offset that wraps when the length is added", {{0xFFFFFFFE, 3, 0}, {5, 3, 0}}, TRUE, 48400},
      {"neither inside", {{8, 3, 0}, {0xFFFFFFFF, 4, 0}}, FALSE, 7},
  };
  UCHAR data[8] = {};
  const ULONG low = Encode3(47600), high = Encode3(48400);
  for (ULONG i = 0; i < 3; ++i) {
    data[i] = static_cast<UCHAR>(low >> (8 * i));
    data[5 + i] = static_cast<UCHAR>(high >> (8 * i));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    USB_FEEDBACK_PARSE parse = {data, 2, 0, 1, 48000, FALSE, c.packets, sizeof(data), 10};
    LONG rate = 7;
    EXPECT_EQ(ParseFeedbackValues(parse, &rate), c.accepted);
    EXPECT_EQ(rate, c.rate);
  }
}

// Eighty values of a high-speed transfer of ten frames: the UAC 2.0 step's m comes
// from the frames (500 / 10), not from the values.
TEST(USBStreamFeedback, Uac20StepCountsTheTransfersFrames) {
  std::vector<ULONG> raw(80, Encode4(48050.0));
  const auto data = Values(raw, 4);
  LONG rate = 0;
  USB_FEEDBACK_PARSE parse = {data.data(), 80, 4, 8, 48000, TRUE, nullptr, 0, 10};
  ASSERT_TRUE(ParseFeedbackValues(parse, &rate));
  EXPECT_EQ(rate, 48100);
}

TEST(USBStreamFeedback, RefusesMalformedParse) {
  const UCHAR data[8] = {};
  LONG rate = 7;
  USB_FEEDBACK_PARSE parse = {data, 2, 2, 1, 48000, FALSE, nullptr, 0, 0};
  EXPECT_FALSE(ParseFeedbackValues(parse, &rate));
  parse = {nullptr, 2, 3, 1, 48000, FALSE, nullptr, 0, 0};
  EXPECT_FALSE(ParseFeedbackValues(parse, &rate));
  EXPECT_EQ(rate, 7);
}

}  // namespace
