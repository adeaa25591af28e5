// The stream endpoints' records under a limit: what a limited endpoint keeps is
// checked against a twin without one that carried the same packets (everything, as
// an endpoint keeps by default), so the window must be exactly the most recent whole
// packets that fit the limit, with its offsets, samples and WAVE file taken from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/endpoints.h"

using namespace usbdevices;

namespace {

// How many of the last packets (by length, oldest first) fit `bytes` and `packets`.
std::size_t FittingTail(const std::vector<std::uint32_t>& lengths, std::size_t bytes, std::size_t packets) {
  std::size_t n = 0, sum = 0;
  while (n < lengths.size() && n < packets && sum + lengths[lengths.size() - 1 - n] <= bytes) {
    sum += lengths[lengths.size() - 1 - n];
    ++n;
  }
  return n;
}

// Packet lengths in turn: empty packets, odd lengths that split the 4-byte frames,
// and whole ones.
constexpr std::uint32_t kLengths[] = {48, 0, 47, 49, 1, 96, 3, 0, 52};
constexpr PcmFormat kStereo16{48000, 2, 2, 16};

struct WindowCase {
  const char* label;
  std::size_t bytes, packets;
  int limitAfter;  // packets carried before the limit is set (it then trims at once)
};

// Every packet's window against the twin's record: the payload is the twin's last
// bytes, the records its last packets with offsets into that payload, and the samples
// and the WAVE data its frames from the window's first whole frame of the stream.
void ExpectWindow(const IsoOutSink& sink, const IsoOutSink& all, const WindowCase& c, int at) {
  const std::vector<std::uint32_t> lengths = all.PacketLengths();
  const std::size_t kept = FittingTail(lengths, c.bytes, c.packets);
  const std::vector<IsoOutSink::Packet> allPackets = all.Packets();
  const std::vector<IsoOutSink::Packet> packets = sink.Packets();
  ASSERT_EQ(packets.size(), kept) << c.label << " after packet " << at;
  const Bytes allPayload = all.Payload();
  const std::size_t start = kept == 0 ? allPayload.size() : allPackets[allPackets.size() - kept].offset;
  const Bytes payload = sink.Payload();
  ASSERT_EQ(payload, Bytes(allPayload.begin() + static_cast<std::ptrdiff_t>(start), allPayload.end()))
      << c.label << " after packet " << at;
  ASSERT_EQ(sink.PayloadSize(), payload.size());
  for (std::size_t i = 0; i < kept; ++i) {
    const IsoOutSink::Packet& want = allPackets[allPackets.size() - kept + i];
    ASSERT_EQ(packets[i].frame, want.frame) << c.label << " after packet " << at;
    ASSERT_EQ(packets[i].length, want.length);
    ASSERT_EQ(packets[i].offset, want.offset - start) << c.label << " after packet " << at << ", record " << i;
  }
  ASSERT_EQ(sink.PacketLengths(),
            std::vector<std::uint32_t>(lengths.end() - static_cast<std::ptrdiff_t>(kept), lengths.end()));

  const std::size_t fb = kStereo16.frameBytes();
  const std::size_t firstFrame = (start + fb - 1) / fb;
  for (std::uint16_t channel = 0; channel < 2; ++channel) {
    const std::vector<std::int32_t> allSamples = all.Samples(channel);
    const std::vector<std::int32_t> samples = sink.Samples(channel);
    ASSERT_EQ(samples, std::vector<std::int32_t>(
                           allSamples.begin() + static_cast<std::ptrdiff_t>(std::min(firstFrame, allSamples.size())),
                           allSamples.end()))
        << c.label << " after packet " << at << ", channel " << channel;
  }
  const Bytes wav = sink.WavFile();
  ASSERT_GE(wav.size(), 44u);
  const std::size_t frames = allPayload.size() / fb > firstFrame ? allPayload.size() / fb - firstFrame : 0;
  ASSERT_EQ(GetU32(&wav[40]), frames * fb) << c.label << " after packet " << at;
  ASSERT_EQ(Bytes(wav.begin() + 44, wav.end()),
            Bytes(allPayload.begin() + static_cast<std::ptrdiff_t>(firstFrame * fb),
                  allPayload.begin() + static_cast<std::ptrdiff_t>((firstFrame + frames) * fb)));
}

}  // namespace

TEST(StreamEndpoints, TheOutSinksWindowIsItsMostRecentWholePackets) {
  const WindowCase cases[] = {
      {"bytes", 500, kKeepAll, 0},
      {"packets", kKeepAll, 7, 0},
      {"packets, bytes the tighter", 300, 40, 0},
      {"bytes, packets the tighter", 2000, 5, 0},
      {"a limit set on a long record", 400, kKeepAll, 300},
      {"one packet's worth", 49, kKeepAll, 0},
      {"nothing", 0, kKeepAll, 0},
  };
  for (const WindowCase& c : cases) {
    IsoOutSink sink, all;
    sink.SetFormat(kStereo16);
    all.SetFormat(kStereo16);
    std::mt19937 random(7);
    for (int i = 0; i < 1200; ++i) {
      if (i == c.limitAfter) sink.KeepAtMost(c.bytes, c.packets);
      Bytes data(kLengths[i % std::size(kLengths)]);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      sink.IsoOut(std::uint32_t(i), 0, data);
      all.IsoOut(std::uint32_t(i), 0, data);
      // Every packet near the limit's start, then a stretch that covers several
      // rounds of dropping.
      if (i >= c.limitAfter && (i < c.limitAfter + 200 || i % 17 == 0)) ExpectWindow(sink, all, c, i);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(StreamEndpoints, APacketLargerThanTheLimitIsNotKeptAndClearStartsAnew) {
  IsoOutSink sink;
  sink.SetFormat(kStereo16);
  sink.KeepAtMost(16);
  sink.IsoOut(1, 0, Bytes(8, 0x11));
  sink.IsoOut(2, 0, Bytes(8, 0x22));
  sink.IsoOut(3, 0, Bytes(20, 0x33));  // past the limit alone: it goes with the two before it
  EXPECT_EQ(sink.Payload(), Bytes{});
  EXPECT_TRUE(sink.Packets().empty());
  EXPECT_TRUE(sink.Samples(0).empty());
  EXPECT_EQ(sink.WavFile().size(), 44u);
  sink.IsoOut(4, 0, Bytes{1, 0, 2, 0});
  ASSERT_EQ(sink.Packets().size(), 1u);
  EXPECT_EQ(sink.Packets()[0].frame, 4u);
  EXPECT_EQ(sink.Packets()[0].offset, 0u);
  EXPECT_EQ(sink.Samples(1), (std::vector<std::int32_t>{2}));

  // A window that starts inside a frame (one split across two packets) starts its
  // samples at the next frame of the stream.
  sink.IsoOut(5, 0, Bytes{9, 0, 9});
  sink.IsoOut(6, 0, Bytes{0, 7, 0, 8, 0});
  sink.IsoOut(7, 0, Bytes(10, 0));  // the window: the last byte of a frame, then whole ones
  ASSERT_EQ(sink.Packets().size(), 2u);
  EXPECT_EQ(sink.Packets()[0].frame, 6u);
  EXPECT_EQ(sink.Samples(0), (std::vector<std::int32_t>{7, 0, 0}));
  EXPECT_EQ(sink.Samples(1), (std::vector<std::int32_t>{8, 0, 0}));
  EXPECT_EQ(sink.WavFile().size(), 44u + 12u);

  // Clear begins the stream again (its first byte starts a frame); the limit stays.
  sink.Clear();
  EXPECT_TRUE(sink.Packets().empty());
  EXPECT_EQ(sink.PayloadSize(), 0u);
  sink.IsoOut(8, 0, Bytes{5, 0, 6, 0});
  sink.IsoOut(9, 0, Bytes(12, 1));
  ASSERT_EQ(sink.Packets().size(), 2u);
  EXPECT_EQ(sink.Packets()[1].offset, 4u);
  EXPECT_EQ(sink.Samples(0).front(), 5);
  sink.IsoOut(10, 0, Bytes(4, 2));
  ASSERT_EQ(sink.Packets().size(), 2u) << "the limit outlives Clear";
  EXPECT_EQ(sink.Packets()[0].frame, 9u);
  EXPECT_EQ(sink.Packets()[0].offset, 0u);
  EXPECT_EQ(sink.Packets()[1].offset, 12u);
}

TEST(StreamEndpoints, TheInSourceKeepsItsLastPacketsAndSendsTheSameSignal) {
  struct Case {
    const char* label;
    std::size_t bytes, packets;
  } cases[] = {{"bytes", 300, kKeepAll}, {"packets", kKeepAll, 6}, {"both", 250, 9}, {"one packet", 3, kKeepAll}};
  for (const Case& c : cases) {
    IsoInSource source, all;
    for (IsoInSource* s : {&source, &all}) {
      s->SetFormat(kStereo16, 1000);
      s->SetRamp();
      // Odd and empty lengths, then the nominal 48 bytes a packet.
      s->ScriptPacketLengths({5, 0, 47, 2, 100, 0, 1}, false);
    }
    source.KeepAtMost(c.bytes, c.packets);
    for (int i = 0; i < 400; ++i) {
      if (i == 200) {
        source.ScriptPacketLengths({7, 0, 150, 3}, true);
        all.ScriptPacketLengths({7, 0, 150, 3}, true);
      }
      ASSERT_EQ(source.IsoIn(0, 0, 160).data, all.IsoIn(0, 0, 160).data) << c.label << " packet " << i;
      const std::vector<std::uint32_t> lengths = all.SentLengths();
      const std::size_t kept = FittingTail(lengths, c.bytes, c.packets);
      ASSERT_EQ(source.SentLengths(),
                std::vector<std::uint32_t>(lengths.end() - static_cast<std::ptrdiff_t>(kept), lengths.end()))
          << c.label << " packet " << i;
      const Bytes allSent = all.Sent();
      std::size_t bytes = 0;
      for (std::size_t k = 0; k < kept; ++k) bytes += lengths[lengths.size() - 1 - k];
      ASSERT_EQ(source.Sent(), Bytes(allSent.end() - static_cast<std::ptrdiff_t>(bytes), allSent.end()))
          << c.label << " packet " << i;
      ASSERT_EQ(source.SentSize(), bytes);
    }
  }
  IsoInSource source;
  source.SetFormat(kStereo16, 1000);
  source.KeepAtMost(10);
  source.ScriptPacketLengths({4, 12, 4});
  source.IsoIn(0, 0, 64);
  source.IsoIn(0, 0, 64);
  EXPECT_TRUE(source.SentLengths().empty()) << "a packet past the limit goes with those before it";
  source.IsoIn(0, 0, 64);
  EXPECT_EQ(source.SentLengths(), (std::vector<std::uint32_t>{4}));
  source.Clear();
  EXPECT_EQ(source.SentSize(), 0u);
  EXPECT_TRUE(source.SentLengths().empty());
}

TEST(StreamEndpoints, FeedbackKeepsItsLastValues) {
  FeedbackSource feedback(platform::usb::Speed::kHigh), all(platform::usb::Speed::kHigh);
  for (FeedbackSource* f : {&feedback, &all}) {
    f->SetNominal(48000);
    f->OnStreamStart(PcmFormat{48000, 2, 2, 16}, 8000);
    f->SetDrift(1000.0);  // a value that changes every packet
  }
  for (int i = 0; i < 300; ++i) {
    if (i == 50) feedback.KeepAtMost(20);  // trims what is kept already
    ASSERT_EQ(feedback.IsoIn(0, 0, 4).data, all.IsoIn(0, 0, 4).data);
    const std::vector<std::uint32_t> values = all.SentValues();
    const std::size_t kept = i < 50 ? values.size() : std::min<std::size_t>(20, values.size());
    ASSERT_EQ(feedback.SentValues(),
              std::vector<std::uint32_t>(values.end() - static_cast<std::ptrdiff_t>(kept), values.end()))
        << "packet " << i;
  }
  feedback.KeepAtMost(0);
  EXPECT_TRUE(feedback.SentValues().empty());
  feedback.IsoIn(0, 0, 4);
  EXPECT_TRUE(feedback.SentValues().empty());
}
