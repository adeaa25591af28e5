// The engine-free packet arithmetic: the two-channel compaction and the capture
// ring's three delivery kinds.
#include "USBStreamPackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

TEST(USBStreamPackets, CompactionKeepsTheFirstTwoChannels) {
  struct Case {
    USHORT channels, bits;
    ULONG frameAfter;
  };
  // Odd counts stay whole: nChannels / 2 would not divide their frames' bytes into
  // two channels' (a 5-channel 16-bit frame of 10 bytes by 2 is 5 bytes, not 4), so
  // the packets' lengths would no longer be whole frames.
  const Case cases[] = {{8, 16, 4},  {6, 16, 4},  {4, 24, 6},  {8, 32, 8},  {2, 16, 4},  {1, 16, 2},
                        {3, 16, 6},  {8, 8, 8},   {5, 16, 10}, {7, 16, 14}, {5, 24, 15}, {7, 32, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bits");
    const USHORT bytes = c.bits / 8;
    const USHORT blockAlign = static_cast<USHORT>(c.channels * bytes);
    const ULONG frames = 441;
    std::vector<UCHAR> data(frames * blockAlign);
    std::iota(data.begin(), data.end(), 0);
    const std::vector<UCHAR> before = data;
    EXPECT_EQ(CompactToTwoChannels(data.data(), frames, c.channels, c.bits, blockAlign), c.frameAfter);
    if (c.frameAfter == blockAlign) {
      EXPECT_EQ(data, before) << "left as it was";
      EXPECT_EQ(CompactionDivisor(c.channels, c.bits), 1u);
      continue;
    }
    EXPECT_EQ(CompactionDivisor(c.channels, c.bits), c.channels / 2u);
    for (ULONG f = 0; f < frames; ++f) {
      ASSERT_EQ(0, memcmp(&data[f * c.frameAfter], &before[f * blockAlign], c.frameAfter)) << "frame " << f;
    }
  }
}

// A capture ring over a transfer of `count` slots, the packets given by length.
struct CaptureCase {
  USB_CAPTURE_GEOMETRY geometry;
  std::vector<UCHAR> ring;
  USB_CAPTURE_RING r = {};
  std::vector<UCHAR> buffer;
  std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets;

  CaptureCase(USB_CAPTURE_DELIVERY kind, ULONG blockAlign, ULONG slot, ULONG ringBytes, ULONG count)
      : ring(ringBytes, 0xEE), buffer(slot * count, 0), packets(count) {
    geometry = {kind, blockAlign, slot, CaptureSilentBytes(kind, 48000, 1, blockAlign, slot)};
    r = {ring.data(), ringBytes, 0, 0};
  }
  // Packet i carries `length` bytes of the value `i + 1` (status as given).
  void Packets(const std::vector<ULONG>& lengths, LONG failedIndex = -1) {
    for (ULONG i = 0; i < packets.size(); ++i) {
      packets[i].Offset = i * geometry.SlotBytes;
      packets[i].Length = lengths[i];
      packets[i].Status = static_cast<LONG>(i) == failedIndex ? USBD_STATUS_ISO_TD_ERROR : USBD_STATUS_SUCCESS;
      memset(&buffer[packets[i].Offset], static_cast<int>(i + 1), geometry.SlotBytes);
    }
  }
  USB_CAPTURE_TAKEN Stage() {
    USB_CAPTURE_TAKEN taken;
    StageCapturedPackets(geometry, &r, buffer.data(), static_cast<ULONG>(buffer.size()), packets.data(),
                         static_cast<ULONG>(packets.size()), &taken);
    return taken;
  }
};

TEST(USBStreamPackets, EmptyPacketBecomesSilenceOfAtMostOneSlot) {
  struct Case {
    const char* name;
    USB_CAPTURE_DELIVERY kind;
    ULONG slot;
    ULONG delivered;
    ULONG silent;
  };
  const Case cases[] = {
      {"UAC 1.0, 49-frame slot", UsbCaptureDelivery10, 196, 1924, 196},
      {"UAC 1.0, 48-frame slot: silence cut to the slot", UsbCaptureDelivery10, 192, 1920, 192},
      {"UAC 2.0, 48-frame slot: silence cut to the slot", UsbCaptureDelivery20, 192, 1920, 192},
      {"UAC 2.0, 52-frame slot", UsbCaptureDelivery20, 208, 1924, 196},
      {"per controller: a whole slot", UsbCaptureDeliveryPerController, 208, 1936, 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureCase t(c.kind, 4, c.slot, 7680, 10);
    std::vector<ULONG> lengths(10, 192);
    lengths[3] = 0;
    t.Packets(lengths);
    const USB_CAPTURE_TAKEN taken = t.Stage();
    EXPECT_EQ(taken.Bytes, c.delivered);
    EXPECT_EQ(t.packets[3].Length, c.silent);
    EXPECT_EQ(taken.Data, t.ring.data()) << "delivered in place";
    for (ULONG i = 0; i < c.silent; ++i) ASSERT_EQ(t.ring[3 * 192 + i], 0) << i;
    EXPECT_EQ(t.ring[3 * 192 + c.silent], 5);
  }
}

TEST(USBStreamPackets, FailedEmptyPacketAddsNothing) {
  CaptureCase t(UsbCaptureDelivery10, 4, 196, 7680, 10);
  std::vector<ULONG> lengths(10, 192);
  lengths[5] = 0;
  t.Packets(lengths, 5);
  EXPECT_EQ(t.Stage().Bytes, 1728u);
}

TEST(USBStreamPackets, PartialFramesStayInTheRingExceptForUac20) {
  for (USB_CAPTURE_DELIVERY kind : {UsbCaptureDelivery10, UsbCaptureDeliveryPerController, UsbCaptureDelivery20}) {
    SCOPED_TRACE(kind);
    CaptureCase t(kind, 4, 196, 7680, 2);
    t.Packets({191, 0});
    t.packets[1].Status = USBD_STATUS_ISO_TD_ERROR;
    USB_CAPTURE_TAKEN taken = t.Stage();
    if (kind == UsbCaptureDelivery20) {
      EXPECT_EQ(taken.Bytes, 191u);
      EXPECT_EQ(taken.OddPackets, 0u);
      EXPECT_EQ(t.r.Read, 191u);
      continue;
    }
    EXPECT_EQ(taken.Bytes, 188u);
    EXPECT_EQ(taken.Misaligned, 3u);
    EXPECT_EQ(taken.OddPackets, 1u);
    EXPECT_EQ(t.r.Write - t.r.Read, 3u) << "3 bytes wait for the next transfer";
    // The next transfer completes the frame.
    t.Packets({1, 0});
    t.packets[1].Status = USBD_STATUS_ISO_TD_ERROR;
    taken = t.Stage();
    EXPECT_EQ(taken.Bytes, 4u);
    EXPECT_EQ(taken.Data[0], 1);
    EXPECT_EQ(taken.Data[3], 1);
  }
}

TEST(USBStreamPackets, LongPacketIsCutToTheSlotOnlyByUac10) {
  for (USB_CAPTURE_DELIVERY kind : {UsbCaptureDelivery10, UsbCaptureDelivery20}) {
    CaptureCase t(kind, 4, 192, 7680, 2);
    t.Packets({200, 192});
    // The host reported more than a slot: the first packet ran into the second's room.
    const USB_CAPTURE_TAKEN taken = t.Stage();
    EXPECT_EQ(taken.Bytes, kind == UsbCaptureDelivery10 ? 384u : 392u) << kind;
  }
  // Even kept whole, a packet is never read past the transfer's buffer.
  CaptureCase t(UsbCaptureDelivery20, 4, 192, 7680, 2);
  t.Packets({192, 5000});
  EXPECT_EQ(t.Stage().Bytes, 384u);
}

TEST(USBStreamPackets, WrappedFramesArriveContiguous) {
  // A 1,000-byte ring, read and write at 900: 192 x 2 bytes cross the end.
  CaptureCase t(UsbCaptureDelivery10, 4, 192, 1000, 2);
  t.r.Read = t.r.Write = 900;
  t.Packets({192, 192});
  USB_CAPTURE_TAKEN taken = t.Stage();
  ASSERT_EQ(taken.Bytes, 384u);
  EXPECT_EQ(taken.Data, t.buffer.data()) << "copied out of the ring";
  for (ULONG i = 0; i < 384; ++i) ASSERT_EQ(taken.Data[i], i < 192 ? 1 : 2) << i;
  EXPECT_EQ(t.r.Read, 284u);
  EXPECT_EQ(t.r.Write, 284u);
  EXPECT_FALSE(taken.Limited);
}

TEST(USBStreamPackets, WrappedBacklogIsLimitedToOneBuffer) {
  CaptureCase t(UsbCaptureDelivery10, 4, 192, 1000, 2);
  t.r.Read = 500;
  t.r.Write = 900;  // 400 bytes pending from before
  t.Packets({192, 192});
  USB_CAPTURE_TAKEN taken = t.Stage();
  EXPECT_EQ(taken.Bytes, 384u);
  EXPECT_TRUE(taken.Limited);
  EXPECT_EQ(t.r.Read, 884u);
  // The rest is taken by the next completions, a buffer at a time.
  t.Packets({0, 0});
  t.packets[0].Status = t.packets[1].Status = USBD_STATUS_ISO_TD_ERROR;
  taken = t.Stage();
  EXPECT_EQ(taken.Bytes, 384u);
  EXPECT_EQ(taken.Data[15], 0xEE) << "the oldest bytes first";
  EXPECT_EQ(taken.Data[16], 1) << "then the first packet";
  EXPECT_EQ(taken.Data[208], 2);
  taken = t.Stage();
  EXPECT_EQ(taken.Bytes, 16u);
  EXPECT_EQ(t.r.Read, t.r.Write);
}

TEST(USBStreamPackets, NoRingDeliversNothing) {
  CaptureCase t(UsbCaptureDelivery10, 4, 192, 1000, 2);
  t.r.Size = 0;
  t.Packets({192, 192});
  EXPECT_EQ(t.Stage().Bytes, 0u);
  t.r.Size = 1000;
  t.r.Read = 1000;  // outside the ring
  EXPECT_EQ(t.Stage().Bytes, 0u);
}

}  // namespace
