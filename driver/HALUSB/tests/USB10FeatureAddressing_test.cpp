// Where a UAC 1.0 feature unit's controls are and how a logical channel is addressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "USB10FeatureAddressing.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usb10_feature_addressing_test {
namespace {

using namespace usbdevices;

// Builds a configuration of one audio control interface and one feature unit, then cuts out just
// the feature unit's descriptor. The first entry of `controls` is the master bitmap and the rest
// are channels 1, 2 and so on.
Bytes Feature(std::uint8_t controlSize, const std::vector<std::uint32_t>& controls) {
  Bytes cfg = ConfigBuilder()
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                  .Uac1FeatureUnit(2, 1, controlSize, controls)
                  .Build();
  // Skips two descriptors by their own length bytes: the configuration header (9) and the
  // interface (9), so the unit starts at 18. Another descriptor placed before the unit in the
  // builder chain would break this sum.
  const std::size_t at = cfg[0] + cfg[cfg[0]];
  return Bytes(cfg.begin() + at, cfg.begin() + at + cfg[at]);
}

// A vendor control block of `length` bytes with bitmap size `s` and a master bitmap.
Bytes VendorBlock(std::uint16_t length, std::uint8_t s, std::uint16_t master) {
  // At least 21 bytes are allocated so the writes up to index 20 stay in range for shorter
  // lengths; the resize below then cuts the block to `length`, dropping bitmap bytes that do not
  // fit.
  Bytes b(length < 21 ? 21 : length, 0);
  b[16] = static_cast<std::uint8_t>(length);
  b[17] = static_cast<std::uint8_t>(length >> 8);
  b[18] = s;
  b[19] = static_cast<std::uint8_t>(master);
  b[20] = static_cast<std::uint8_t>(master >> 8);
  b.resize(length);
  return b;
}

// Bit n of a bitmap stands for control selector n + 1, so mute (1) is 0x01 and volume (2) is 0x02.
constexpr std::uint32_t M = 1u << (kFuMute - 1);
constexpr std::uint32_t V = 1u << (kFuVolume - 1);

struct AddressCase {
  const char* label;
  Bytes descriptor;
  ULONG control;
  ULONG channels;                    // the channel count; 0: the count fails
  // The control selector is in the high byte and the wire channel in the low one: volume on
  // channel 1 is 0x0201. Empty when the control is absent, which skips the address loop.
  std::vector<std::uint16_t> wValue;  // per logical channel
};

TEST(USB10FeatureAddressing, LogicalChannelsToWireChannels) {
  const AddressCase cases[] = {
      {"stereo volume on channels 1 and 2", Feature(1, {M, V, V}), kFuVolume, 2, {0x0201, 0x0202}},
      {"volume on the master only", Feature(1, {V, 0, 0}), kFuVolume, 1, {0x0200}},
      {"control on channel 1 only", Feature(1, {0, M, 0}), kFuMute, 1, {0x0101}},
      {"eight channels: 5 and 7 trade places, 6 and 8",
       Feature(2, {0, V, V, V, V, V, V, V, V}),
       kFuVolume,
       8,
       {0x0201, 0x0202, 0x0203, 0x0204, 0x0207, 0x0208, 0x0205, 0x0206}},
      {"six channels: no 7 and 8 to trade with, each channel its own number",
       Feature(1, {0, V, V, V, V, V, V}),
       kFuVolume,
       6,
       {0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206}},
      {"control absent", Feature(1, {M, M, M}), kFuBass, 0, {}},
      {"a 2-byte bitmap carries loudness (bit 9)", Feature(2, {0, 1u << 9, 1u << 9}), kFuLoudness, 2,
       {0x0A01, 0x0A02}},
      {"a 1-byte bitmap has no loudness", Feature(1, {0xFF, 0xFF}), kFuLoudness, 0, {}},
  };
  for (const AddressCase& c : cases) {
    // A value no case expects, so the absent-control cases also prove that a failed count writes
    // 0.
    ULONG n = 99;
    const NTSTATUS status = USB10FeatureChannelCount(c.descriptor.data(), nullptr, c.control, &n);
    EXPECT_EQ(n, c.channels) << c.label;
    EXPECT_EQ(NT_SUCCESS(status), c.channels > 0) << c.label;
    for (ULONG p = 0; p < c.wValue.size(); ++p) {
      USHORT w = 0;
      ASSERT_EQ(USB10FeatureAddress(c.descriptor.data(), nullptr, c.control, p, &w), STATUS_SUCCESS) << c.label;
      EXPECT_EQ(w, c.wValue[p]) << c.label << " logical channel " << p;
    }
    USHORT w = 0;
    // Logical channels count from 0, so the count itself is the first invalid index. For an absent
    // control that is already index 0.
    EXPECT_NE(USB10FeatureAddress(c.descriptor.data(), nullptr, c.control, c.channels, &w), STATUS_SUCCESS)
        << c.label << ": one past the last channel";
  }
}

// iFeature follows the bitmaps: counted as one more bitmap it would make a phantom
// channel whose requests the device stalls.
TEST(USB10FeatureAddressing, IFeatureIsNotAChannel) {
  // Ten bytes long: seven fixed ones, iFeature included, plus three one-byte bitmaps.
  Bytes d = Feature(1, {0, V, V});
  d.back() = 0xFF;  // an iFeature whose bits would all read as controls
  EXPECT_EQ(USB10FeatureBitmapCount(d.data(), nullptr, kFuVolume), 3u);
  ULONG n = 0;
  ASSERT_EQ(USB10FeatureChannelCount(d.data(), nullptr, kFuVolume, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(USB10FeatureChannelHasControl(d.data(), nullptr, kFuVolume, 3));
  // Only the iFeature byte has the mute bit set, so a search running one byte too far would find
  // it here.
  EXPECT_FALSE(USB10FeatureHasControl(d.data(), nullptr, kFuMute));
  // bControlSize 0: no bitmap at all.
  const Bytes none = {7, 0x24, 6, 2, 1, 0, 0};
  EXPECT_EQ(USB10FeatureBitmapCount(none.data(), nullptr, kFuMute), 0u);
  EXPECT_EQ(USB10FeatureChannelCount(none.data(), nullptr, kFuMute, &n), STATUS_UNSUCCESSFUL);
  // Not a feature unit, or no count to write.
  Bytes selector = d;
  // Only the subtype byte differs from the valid descriptor, so the rejection can come from
  // nothing else.
  selector[2] = kAcSelectorUnit;
  EXPECT_EQ(USB10FeatureChannelCount(selector.data(), nullptr, kFuVolume, &n), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(USB10FeatureChannelCount(d.data(), nullptr, kFuVolume, nullptr), STATUS_INVALID_PARAMETER);
}

TEST(USB10FeatureAddressing, VendorControlsLiveInTheVendorBlock) {
  const Bytes d = Feature(1, {M, 0, 0});
  // (0x8C - 1) mod 32 = 139 - 128 = 11, which falls in the high byte of the master bitmap, at
  // index 20 of the block. A block of 20 bytes ends just before it.
  constexpr ULONG kEffect = 0x8C;  // bit 11
  const struct {
    const char* label;
    std::uint16_t length;
    std::uint8_t s;
    std::uint16_t master;
    bool present;
  } cases[] = {
      {"L 21 with the master bitmap", 21, 2, 1u << 11, true},
      {"L 21, another bit", 21, 2, 1u << 10, false},
      {"L 20 holds no bitmap", 20, 2, 0, false},
      {"L 19 holds no bitmap", 19, 2, 0, false},
      {"S other than 2", 21, 1, 1u << 11, false},
  };
  for (const auto& c : cases) {
    const Bytes block = VendorBlock(c.length, c.s, c.master);
    EXPECT_EQ(USB10FeatureHasControl(d.data(), block.data(), kEffect), c.present) << c.label;
    ULONG n = 0;
    EXPECT_EQ(NT_SUCCESS(USB10FeatureChannelCount(d.data(), block.data(), kEffect, &n)), c.present) << c.label;
    if (c.present) {
      USHORT w = 0;
      ASSERT_EQ(USB10FeatureAddress(d.data(), block.data(), kEffect, 0, &w), STATUS_SUCCESS);
      // The low byte is 0 because the control sits on the master channel.
      EXPECT_EQ(w, 0x8C00);
    }
  }
  EXPECT_FALSE(USB10FeatureHasControl(d.data(), nullptr, kEffect)) << "no block";
  ULONG n = 0;
  EXPECT_EQ(USB10FeatureChannelCount(d.data(), nullptr, kEffect, &n), STATUS_INVALID_PARAMETER);
  // The lengths worth reading: S is at byte 18 and the bitmaps start at 19.
  for (ULONG length : {0u, 2u, 16u, 18u, 22u, 0xFFFFu}) EXPECT_FALSE(USB10VendorBlockLengthValid(length)) << length;
  // A valid length only means that S can be read. 19 and 20 pass here, yet the cases above find no
  // control in such blocks.
  for (ULONG length : {19u, 20u, 21u}) EXPECT_TRUE(USB10VendorBlockLengthValid(length)) << length;
}

// Levels are in 1/65536 dB. Bass and treble travel as one signed byte in 0.25 dB steps, so -6 dB
// is -24, or 0xE8. Volume travels as two bytes, low byte first, in 1/256 dB steps, so -1 dB is
// -256, or 0xFF00.
TEST(USB10FeatureAddressing, LevelsOnTheWire) {
  const struct {
    const char* label;
    ULONG control;
    LONG value;
    Bytes wire;
    // Differs from `value` only for silence: the wire word 0x8000 reads back as -128 dB, which is
    // -8388608, and not as the 0x80000000 that was sent.
    LONG readBack;
  } cases[] = {
      {"bass -6 dB", kFuBass, -393216, {0xE8}, -393216},
      {"treble +1.25 dB", kFuTreble, 81920, {0x05}, 81920},
      {"volume -1 dB", kFuVolume, -65536, {0x00, 0xFF}, -65536},
      {"volume silence", kFuVolume, static_cast<LONG>(0x80000000u), {0x00, 0x80}, -8388608},
      {"volume +127.996 dB", kFuVolume, 0x7FFF00, {0xFF, 0x7F}, 0x7FFF00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(USB10LevelSize(c.control), c.wire.size()) << c.label;
    // The filler makes a byte that the conversion fails to write show up in the comparison.
    UCHAR wire[2] = {0x55, 0x55};
    USB10LevelToWire(c.control, c.value, wire);
    EXPECT_EQ(Bytes(wire, wire + c.wire.size()), c.wire) << c.label;
    // Decodes the expected bytes rather than the ones just written, so matching errors in the two
    // directions cannot cancel out.
    EXPECT_EQ(USB10LevelFromWire(c.control, c.wire.data()), c.readBack) << c.label;
  }
}

}  // namespace
}  // namespace usb10_feature_addressing_test
