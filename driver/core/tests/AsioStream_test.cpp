// The arithmetic the ASIO protocol fixes: packet splits of a buffer, block sizes,
// latencies and buffer sizes for PCM and DSD, and the formats an engine must offer.
#include <gtest/gtest.h>

#include "AsioStream.h"

namespace {

TEST(AsioArithmetic, BuffersSplitIntoPacketsAsRegisteredAndAsReset) {
  struct Split {
    ULONG ms, packets, packetMs, resetPackets;
  };
  const Split splits[] = {
      {0, 2, 1, 2},  {1, 2, 1, 2},  {2, 2, 1, 2},  {4, 3, 1, 4},  {7, 6, 1, 7},   {8, 3, 2, 4},
      {10, 4, 2, 5}, {15, 6, 2, 7}, {16, 3, 4, 4}, {19, 3, 4, 4}, {20, 3, 5, 4},  {40, 4, 5, 5},
      {1000, 4, 5, 5},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.ms);
    ULONG packets = 0, packetMs = 0;
    AsioSplitBuffer(s.ms, TRUE, &packets, &packetMs);
    EXPECT_EQ(packets, s.packets);
    EXPECT_EQ(packetMs, s.packetMs);
    AsioSplitBuffer(s.ms, FALSE, &packets, &packetMs);
    EXPECT_EQ(packets, s.resetPackets);
  }
  // The buffer's length in milliseconds, at the PCM and the DSD frame rate.
  EXPECT_EQ(AsioBufferMs(192, 48000, FALSE), 4u);
  EXPECT_EQ(AsioBufferMs(480, 48000, FALSE), 10u);
  EXPECT_EQ(AsioBufferMs(100, 999, FALSE), 0u);  // no division by zero
  EXPECT_EQ(AsioBufferMs(44 * 4, 2822400, TRUE), 4u);
}

TEST(AsioArithmetic, BlocksHoldFortyMillisecondsOfWholeFrames) {
  EXPECT_EQ(AsioPcmDataSize(2, 2, 48000), 7680u);
  EXPECT_EQ(AsioPcmDataSize(2, 3, 44100), 10584u);
  EXPECT_EQ(AsioPcmDataSize(0, 2, 48000), 0u);
  EXPECT_EQ(AsioPcmDataSize(6, 3, 44100) % 18, 0u);
  EXPECT_EQ(AsioDsdDataSize(2, 2822400), 28224u);
  EXPECT_EQ(AsioDsdDataSize(2, 2822400) % 16, 0u);
  EXPECT_EQ(AsioSampleBytes(17), 3u);
  EXPECT_EQ(AsioSampleBytes(25), 4u);
  EXPECT_EQ(AsioSampleBytes(19), 0u);
  EXPECT_EQ(AsioLatencyMs(4), 20u);
  EXPECT_EQ(AsioLatencyMs(99), 20u);  // past the table: the default entry
}

TEST(AsioArithmetic, LatenciesAndBufferSizesForPcmAndDsd) {
  struct Row {
    ULONG ioFormat, rate, index, in, out;
    NTSTATUS sizes;
    ULONG minimum, maximum, preferred, granularity;
  };
  const Row rows[] = {
      {0, 48000, 4, 960, 1920, STATUS_SUCCESS, 192, 2400, 960, 1},
      {0, 44100, 0, 176, 352, STATUS_SUCCESS, 176, 2200, 176, 1},
      {1, 2822400, 4, 64 * 20 * 44, 64 * 20 * 88, STATUS_SUCCESS, 64 * 6 * 44, 64 * 50 * 44, 64 * 20 * 44, 64},
      {1, 2822400, 0, 64 * 4 * 44, 64 * 4 * 88, STATUS_SUCCESS, 64 * 6 * 44, 64 * 50 * 44, 64 * 6 * 44, 64},
      {1, 3072000, 4, 64 * 20 * 48, 64 * 20 * 96, STATUS_SUCCESS, 64 * 6 * 48, 64 * 50 * 48, 64 * 20 * 48, 64},
      {1, 48000, 4, 20 * 2816, 20 * 5632, STATUS_INVALID_PARAMETER, 0, 0, 0, 0},
      {1, 2822401, 4, 2822401 / 48000 * 20 * 48, 2822401 / 48000 * 20 * 96, STATUS_INVALID_PARAMETER, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ioFormat << " " << r.rate << " " << r.index);
    ULONG latencies[2] = {};
    AsioLatencies(r.ioFormat, r.rate, r.index, latencies);
    EXPECT_EQ(latencies[0], r.in);
    EXPECT_EQ(latencies[1], r.out);
    ULONG sizes[4] = {};
    EXPECT_EQ(AsioBufferSizes(r.ioFormat, r.rate, r.index, sizes), r.sizes);
    if (NT_SUCCESS(r.sizes)) {
      EXPECT_EQ(sizes[0], r.minimum);
      EXPECT_EQ(sizes[1], r.maximum);
      EXPECT_EQ(sizes[2], r.preferred);
      EXPECT_EQ(sizes[3], r.granularity);
    }
  }
}

// The mask offers a type only in the shape the format match asks for.
TEST(AsioArithmetic, TheMaskOffersOnlyTypesTheMatchTakes) {
  for (ULONG type : {16u, 17u, 18u, 24u, 25u, 26u, 27u}) {
    SCOPED_TRACE(type);
    WAVEFORMATEXTENSIBLE wanted;
    ASSERT_TRUE(AsioWantedFormat(type, 0, 2, 48000, &wanted));
    const ULONG mask = AsioMaskTypeOf(&wanted);
    // 25 and 26 are matched when asked for but never advertised.
    EXPECT_EQ(mask, (type == 25 || type == 26) ? 0u : type);
  }
  WAVEFORMATEXTENSIBLE odd;
  ASSERT_TRUE(AsioWantedFormat(18, 0, 2, 48000, &odd));
  odd.Samples.wValidBitsPerSample = 20;  // a 32-bit container the mask once called 18
  EXPECT_EQ(AsioMaskTypeOf(&odd), 0u);
  WAVEFORMATEXTENSIBLE dsd;
  ASSERT_TRUE(AsioWantedFormat(16, 1, 2, 2822400, &dsd));
  EXPECT_EQ(dsd.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(dsd.Format.wBitsPerSample, 64u);
  EXPECT_TRUE(AsioIsDsdFormat(&dsd));
  EXPECT_EQ(AsioMaskTypeOf(&dsd), 0u);
  EXPECT_FALSE(AsioWantedFormat(19, 0, 2, 48000, &odd));
  EXPECT_FALSE(AsioWantedFormat(16, 0, 0, 48000, &odd));
}

}  // namespace
