/*
 * Builds configuration, string and device descriptors and compares them with the bytes that the
 * USB layouts call for. Calls on ConfigBuilder append descriptors in order, an Override call
 * changes a field of what is being built, and Build ends the chain and returns the bytes. Two of
 * the tests also read the result back through a ConfigView, one for a valid UAC 2.0 device and one
 * for a cut-off descriptor. The tests share no state.
 */
#include "usbdevices/descriptor_builder.h"

#include <gtest/gtest.h>

#include "usbdevices/config_view.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

using namespace usbdevices;

// Pins field order and little-endian words. The lengths can be added by hand:
// 9+9+9+12+10+9+9+9+7+11+9+7 is 110, the configuration's 0x6E, and the audio control block is
// 9+12+10+9 = 40, or 0x28. Interface 1 has two alternate settings but counts once, so the
// interface count is 2.
TEST(DescriptorBuilder, EmitsExactBytesAndFillsCountsAndLengths) {
  Bytes cfg = ConfigBuilder(1, 0x80, 50)
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                  .Uac1Header({1})
                  .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
                  .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
                  .Uac1OutputTerminal(3, kTermSpeaker, 2)
                  .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
                  .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
                  .Uac1AsGeneral(1, 1, 1)
                  .Uac1FormatType(kFormatTypeI, 2, 2, 16, {48000})
                  .AudioEndpoint(0x01, 0x09, 192, 1)
                  .Uac1IsoEndpointGeneral(0x01)
                  .Build();
  const Bytes expected = {
      9, 2, 0x6E, 0, 2, 1, 0, 0x80, 50,                  // configuration
      9, 4, 0, 0, 0, 1, 1, 0, 0,                         // AC interface
      9, 0x24, 1, 0x00, 0x01, 0x28, 0x00, 1, 1,          // header, wTotalLength 40
      12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0,  // input terminal
      10, 0x24, 6, 2, 1, 1, 0x01, 0x02, 0x02, 0,         // feature unit
      9, 0x24, 3, 3, 0x01, 0x03, 0, 2, 0,                // output terminal
      9, 4, 1, 0, 0, 1, 2, 0, 0,                         // AS alt 0
      9, 4, 1, 1, 1, 1, 2, 0, 0,                         // AS alt 1, one endpoint
      7, 0x24, 1, 1, 1, 1, 0,                            // AS general
      11, 0x24, 2, 1, 2, 2, 16, 1, 0x80, 0xBB, 0x00,     // format type I, 48 kHz
      9, 5, 0x01, 0x09, 192, 0, 1, 0, 0,                 // audio endpoint
      7, 0x25, 1, 0x01, 0, 0, 0,                         // CS endpoint
  };
  EXPECT_EQ(cfg, expected);
}

TEST(DescriptorBuilder, Uac2LayoutsHaveTheirClassLengths) {
  Bytes cfg = Uac2DeviceConfiguration();
  ConfigView view(cfg);
  const InterfaceView* ac = view.FindFirst(kClassAudio, kSubclassAudioControl);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->protocol(), kProtocolUac2);
  std::map<std::uint8_t, std::uint8_t> lengths;
  // A subtype that occurs twice keeps its last length, and a missing one reads as 0 through
  // operator[], which fails the comparison.
  for (const auto& d : ac->classSpecific) lengths[d.subtype()] = d.length;
  EXPECT_EQ(lengths[kAcHeader], 9);
  EXPECT_EQ(lengths[kAc2ClockSource], 8);
  EXPECT_EQ(lengths[kAcInputTerminal], 17);
  EXPECT_EQ(lengths[kAcOutputTerminal], 12);
  // The header's wTotalLength covers itself and every class-specific descriptor after it.
  std::size_t total = 0;
  for (const auto& d : ac->classSpecific) total += d.length;
  EXPECT_EQ(ac->classSpecific.front().u16(6), total);
  // Render alternate 5: 6 channels in 24-bit subslots.
  const InterfaceView* render = view.Find(1, 5);
  ASSERT_NE(render, nullptr);
  ASSERT_EQ(render->endpoints.size(), 2u);
  EXPECT_EQ(render->descriptor.at(4), 2);
  EXPECT_EQ(render->classSpecific[0].length, 16);  // AS general
  EXPECT_EQ(render->classSpecific[0].at(10), 6);   // bNrChannels
  EXPECT_EQ(render->classSpecific[1].at(4), 3);    // 24-bit subslot
  // 0x11 is isochronous with feedback usage.
  EXPECT_EQ(render->endpoints[1].attributes(), 0x11);
  EXPECT_EQ(cfg[4], 4);  // three audio interfaces and the HID one
}

TEST(DescriptorBuilder, OverridesProduceDeliberatelyBrokenDescriptors) {
  // Each call makes a fresh builder, so no override reaches the next case. The bytes are 9 for the
  // configuration, 9 for the interface and 8 for a header that names no streaming interface: 26,
  // with the header at offset 18.
  auto base = [] {
    ConfigBuilder b;
    b.Interface(0, 0, kClassAudio, kSubclassAudioControl, 0).Uac1Header({});
    return b;
  };
  Bytes shortTotal = base().OverrideTotalLength(12).Build();
  EXPECT_EQ(shortTotal[2], 12);
  EXPECT_EQ(shortTotal.size(), 26u);  // the bytes stay; only the field lies

  Bytes zeroLength = base().OverrideLastLength(0).Build();
  EXPECT_EQ(zeroLength[18], 0);

  Bytes lying = base().OverrideAcHeaderTotalLength(400).OverrideNumInterfaces(5).Build();
  // 400 is 0x0190, so bytes 5 and 6 of the header hold 0x90 and 0x01.
  EXPECT_EQ(lying[18 + 5] | (lying[18 + 6] << 8), 400);
  EXPECT_EQ(lying[4], 5);

  Bytes endpoints = ConfigBuilder().Interface(0, 0, 1, 1, 0).OverrideLastNumEndpoints(3).Build();
  EXPECT_EQ(endpoints[9 + 4], 3);

  Bytes raw = ConfigBuilder().Raw({0x05, 0x24, 0x01}).Build();  // bLength beyond what follows
  EXPECT_EQ(raw.size(), 12u);
  ConfigView view(raw);  // reading it stays inside the bytes
  EXPECT_TRUE(view.interfaces().empty());
}

TEST(DescriptorBuilder, StringAndDeviceDescriptors) {
  // The length is 2 plus 2 for each UTF-16 unit, with no terminator: two letters give 6.
  EXPECT_EQ(StringDescriptor(u"Ab"), (Bytes{6, 3, 'A', 0, 'b', 0}));
  EXPECT_EQ(LanguageDescriptor(), (Bytes{4, 3, 0x09, 0x04}));
  DeviceDescriptorSpec spec;
  spec.idVendor = 0x1234;
  spec.idProduct = 0xABCD;
  Bytes d = DeviceDescriptor(spec);
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(GetU16(&d[8]), 0x1234);
  EXPECT_EQ(GetU16(&d[10]), 0xABCD);
  EXPECT_EQ(DeviceQualifierDescriptor(spec).size(), 10u);
}
