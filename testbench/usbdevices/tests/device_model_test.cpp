// The simulated devices answered directly, without a host controller.
#include <gtest/gtest.h>

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

using namespace usbdevices;

namespace {

// Sends a request without a data stage. The length is just the wLength field: the model may return
// more than that, as the clock range below does with 74 bytes for a wLength of 14, so tests
// compare whole replies.
ControlReply In(UsbDevice& d, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length) {
  return d.Control(SetupPacket{type, request, value, index, length}, {});
}

// Takes wLength from the data, so the setup packet and the data stage agree. A test makes a short
// data stage by passing fewer bytes than the control needs.
ControlReply Out(UsbDevice& d, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 Bytes data) {
  return d.Control(SetupPacket{type, request, value, index, static_cast<std::uint16_t>(data.size())}, data);
}

// Reads a little-endian signed word, as volumes are sent. The reply must hold at least two bytes,
// because GetU16 gets a bare pointer; a stalled request has to be checked through its stall flag
// instead.
std::int16_t S16(const Bytes& b) { return static_cast<std::int16_t>(GetU16(b.data())); }

}  // namespace

// Walks one device through the states a host takes it through: descriptors first, then
// configuration, alternate setting, endpoint halt and bus reset. The order matters, since the same
// SET_INTERFACE request stalls before SET_CONFIGURATION and succeeds after it. For GET_DESCRIPTOR
// the high byte of wValue is the type and the low byte the index, so 0x0302 is string 2.
TEST(DeviceModel, StandardRequestsAnswerDescriptorsStringsAndState) {
  auto d = MakeUac1Headset();
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0100, 0, 18).data, d->DeviceDescriptorBytes());
  // Nine bytes is what a host asks for first, to learn the total length; the model still answers
  // with the whole configuration.
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0200, 0, 9).data, d->ConfigurationBytes());
  EXPECT_TRUE(In(*d, 0x80, kReqGetDescriptor, 0x0201, 0, 9).stall);  // only one configuration
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0300, 0, 255).data, (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0302, 0x0409, 255).data, StringDescriptor(u"Varen UAC1 Headset"));
  // String 0x50 stalls until SetString defines it below; strings can be added while the device is
  // in use.
  EXPECT_TRUE(In(*d, 0x80, kReqGetDescriptor, 0x0350, 0x0409, 104).stall);
  d->SetString(0x50, u"Model");
  // A raw string goes out byte for byte, so a length byte of 0 reaches the host unchanged.
  d->SetRawString(0x32, Bytes{0, 3});
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0350, 0x0409, 104).data, StringDescriptor(u"Model"));
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0332, 0x0409, 104).data, (Bytes{0, 3}));
  EXPECT_TRUE(In(*d, 0x80, kReqGetDescriptor, 0x0600, 0, 10).stall);  // full speed: no qualifier

  // SET_INTERFACE carries the alternate setting in wValue and the interface in wIndex.
  EXPECT_TRUE(Out(*d, 0x01, kReqSetInterface, 1, 1, {}).stall);  // not configured yet
  EXPECT_TRUE(Out(*d, 0x00, kReqSetConfiguration, 2, 0, {}).stall);
  EXPECT_FALSE(Out(*d, 0x00, kReqSetConfiguration, 1, 0, {}).stall);
  EXPECT_EQ(In(*d, 0x80, kReqGetConfiguration, 0, 0, 1).data, (Bytes{1}));
  EXPECT_FALSE(Out(*d, 0x01, kReqSetInterface, 1, 1, {}).stall);
  EXPECT_TRUE(Out(*d, 0x01, kReqSetInterface, 2, 1, {}).stall);  // no alternate 2
  // The refused request for alternate 2 must leave alternate 1 selected.
  EXPECT_EQ(d->AlternateSetting(1), 1);
  EXPECT_EQ(In(*d, 0x81, kReqGetInterface, 0, 1, 1).data, (Bytes{1}));
  // Feature 0 on an endpoint recipient is the halt. GET_STATUS then reports it in bit 0 of a
  // two-byte word, hence {1, 0}.
  EXPECT_FALSE(Out(*d, 0x02, kReqSetFeature, 0, headset::kPlaybackEndpoint, {}).stall);
  EXPECT_TRUE(d->EndpointHalted(headset::kPlaybackEndpoint));
  EXPECT_EQ(In(*d, 0x82, kReqGetStatus, 0, headset::kPlaybackEndpoint, 2).data, (Bytes{1, 0}));
  EXPECT_FALSE(Out(*d, 0x02, kReqClearFeature, 0, headset::kPlaybackEndpoint, {}).stall);
  EXPECT_FALSE(d->EndpointHalted(headset::kPlaybackEndpoint));
  // A reset undoes both the configuration and the alternate setting chosen above.
  d->BusReset();
  EXPECT_EQ(d->Configuration(), 0);
  EXPECT_EQ(d->AlternateSetting(1), 0);
}

// Class requests put the control selector in the high byte of wValue and the channel in the low
// byte, with channel 0 as the master: 0x0201 is volume on channel 1. The high byte of wIndex is
// the entity and the low byte the interface, while endpoint requests put the endpoint address
// there. Volumes are in steps of 1/256 dB.
TEST(DeviceModel, Uac1FeatureUnitAndEndpointRequests) {
  auto d = MakeUac1Headset();
  const std::uint16_t fu = headset::kPlaybackFeatureUnit << 8;  // interface 0
  // Mute on the master channel only; volume on channels 1 and 2.
  EXPECT_EQ(In(*d, 0xA1, kUac1GetCur, 0x0100, fu, 1).data, (Bytes{0}));
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetCur, 0x0101, fu, 1).stall);
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetCur, 0x0200, fu, 2).stall);
  // -0x3C00 is -15360, and divided by 256 that is -60 dB. The resolution of 0x0100 below is 1 dB.
  EXPECT_EQ(S16(In(*d, 0xA1, kUac1GetMin, 0x0201, fu, 2).data), -0x3C00);
  EXPECT_EQ(S16(In(*d, 0xA1, kUac1GetMax, 0x0201, fu, 2).data), 0);
  EXPECT_EQ(S16(In(*d, 0xA1, kUac1GetRes, 0x0202, fu, 2).data), 0x0100);
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetMin, 0x0100, fu, 1).stall);  // a switch has no range

  // The bytes form 0xF600, which is -0x0A00 as a signed word, or -2560/256 = -10 dB.
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0x0201, fu, {0x00, 0xF6}).stall);  // -10 dB
  EXPECT_EQ(S16(d->ControlValue(2, kFuVolume, 1)), -0x0A00);
  // 0x0500 is +5 dB and the maximum is 0, so the request succeeds and 0 is stored; an out-of-range
  // volume does not stall.
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0x0202, fu, {0x00, 0x05}).stall);  // above max: clamped
  EXPECT_EQ(S16(d->ControlValue(2, kFuVolume, 2)), 0);
  // 0x8000 is the UAC code for silence. As a number it lies far below the minimum, so it has to
  // bypass the clamp or it would come back as -60 dB.
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0x0202, fu, {0x00, 0x80}).stall);  // silence kept
  EXPECT_EQ(GetU16(d->ControlValue(2, kFuVolume, 2).data()), 0x8000);
  // Volume takes two bytes, so one byte stalls. The request still counts in the log total checked
  // at the end.
  EXPECT_TRUE(Out(*d, 0x21, kUac1SetCur, 0x0201, fu, {0x00}).stall);  // short data stage
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0x0100, fu, {1}).stall);
  EXPECT_EQ(d->ControlValue(2, kFuMute, 0), (Bytes{1}));
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetMem, 0x0010, fu, 2).stall);  // no entity memory

  // Endpoint sampling frequency: only the rates the format descriptor lists.
  EXPECT_EQ(d->EndpointRate(headset::kPlaybackEndpoint), 44100u);
  // Rates are three bytes, low byte first: 0x00BB80 is 48000. The refused 0x007D00 below is 32000,
  // and the endpoint must still be at 48000 after it.
  EXPECT_FALSE(Out(*d, 0x22, kUac1SetCur, 0x0100, headset::kPlaybackEndpoint, {0x80, 0xBB, 0x00}).stall);
  EXPECT_EQ(In(*d, 0xA2, kUac1GetCur, 0x0100, headset::kPlaybackEndpoint, 3).data, (Bytes{0x80, 0xBB, 0x00}));
  EXPECT_TRUE(Out(*d, 0x22, kUac1SetCur, 0x0100, headset::kPlaybackEndpoint, {0x00, 0x7D, 0x00}).stall);
  EXPECT_EQ(d->EndpointRate(headset::kPlaybackEndpoint), 48000u);

  // Every request is in the log with its data.
  auto log = d->Router().Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().setup.bmRequestType, 0x22);
  EXPECT_EQ(log.back().outData, (Bytes{0x00, 0x7D, 0x00}));
  EXPECT_TRUE(log.back().stalled);
  // Four volume writes and one mute write, the stalled short one included. The sampling frequency
  // writes have request type 0x22 and so do not match.
  EXPECT_EQ(d->Router().Count(RequestMatch(0x21, kUac1SetCur)), 5u);
}

// UAC 2.0 has a single range request in place of separate minimum, maximum and resolution
// requests. Its reply is a two-byte count followed by (min, max, res) triplets, whose fields are
// four bytes wide for a clock frequency and two for a volume.
TEST(DeviceModel, Uac2ClockFeatureUnitAndStreamingControls) {
  auto d = MakeUac2Device();
  const std::uint16_t clock = uac2device::kClockSource << 8;
  Bytes range = In(*d, 0xA1, kUac2Range, 0x0100, clock, 14).data;
  // Six rates give 2 + 6 * 12 = 74 bytes. The sixth triplet starts at 2 + 12 * 5 = 62, and its
  // maximum lies 4 bytes further on.
  ASSERT_EQ(range.size(), 2u + 12u * 6u);
  EXPECT_EQ(GetU16(range.data()), 6);
  EXPECT_EQ(GetU32(&range[2]), 44100u);
  EXPECT_EQ(GetU32(&range[2 + 12 * 5 + 4]), 192000u);
  EXPECT_EQ(GetU32(In(*d, 0xA1, kUac2Cur, 0x0100, clock, 4).data.data()), 48000u);
  // 0x00017700 is 96000. The refused value below is 0x00003039, or 12345, which is not in the
  // clock's list.
  EXPECT_FALSE(Out(*d, 0x21, kUac2Cur, 0x0100, clock, {0x00, 0x77, 0x01, 0x00}).stall);  // 96 kHz
  EXPECT_EQ(d->ClockRate(uac2device::kClockSource), 96000u);
  EXPECT_TRUE(Out(*d, 0x21, kUac2Cur, 0x0100, clock, {0x39, 0x30, 0x00, 0x00}).stall);  // 12345 Hz
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0200, clock, 1).data, (Bytes{1}));
  // Selector 2 of a clock source is its validity. The test changes it from the device side, since
  // the host can read it but not write it.
  d->SetClockValid(uac2device::kClockSource, false);
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0200, clock, 1).data, (Bytes{0}));
  EXPECT_TRUE(Out(*d, 0x21, kUac2Cur, 0x0200, clock, {1}).stall);  // validity is read-only

  const std::uint16_t fu = uac2device::kRenderFeatureUnit << 8;
  Bytes vrange = In(*d, 0xA1, kUac2Range, 0x0203, fu, 8).data;
  // One triplet of two-byte fields: 2 + 3 * 2 = 8 bytes.
  ASSERT_EQ(vrange.size(), 8u);
  EXPECT_EQ(GetU16(vrange.data()), 1);
  EXPECT_EQ(static_cast<std::int16_t>(GetU16(&vrange[2])), -0x3C00);
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0100, fu, 1).data, (Bytes{0}));
  EXPECT_TRUE(In(*d, 0xA1, kUac2Cur, 0x0101, fu, 1).stall);  // mute on the master only
  // Replaces the reply for channel 1 with two subranges, -60 to 0 dB and -32 to 0 dB, both in
  // steps of 1 dB: 2 + 2 * 6 = 14 bytes.
  d->SetRawRange(2, kFuVolume, 1, {2, 0, 0, 0xC4, 0, 0, 0, 1, 0, 0xE0, 0, 0, 0, 1});
  EXPECT_EQ(GetU16(In(*d, 0xA1, kUac2Range, 0x0201, fu, 14).data.data()), 2);

  // Streaming interface: every alternate setting (0..9) valid, and the active one.
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0200, uac2device::kRenderInterface, 5).data, (Bytes{2, 0xFF, 0x03}));
  // The bitmap 0x05 leaves alternates 0 and 2 valid.
  d->SetValidAlternateSettings(1, {1, 0x05});
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0200, 1, 5).data, (Bytes{1, 0x05}));
  // The interface can be switched to alternate 2 once a configuration is set; the replies are not
  // checked here because the active alternate read next would show a failure.
  Out(*d, 0x00, kReqSetConfiguration, 1, 0, {});
  Out(*d, 0x01, kReqSetInterface, 2, 1, {});
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0100, 1, 1).data, (Bytes{2}));
  EXPECT_FALSE(Out(*d, 0x41, 0x10, 0, 1, {}).stall);  // vendor raw-format request
}

// Faults set on the router take the place of the device's own answer for matching requests. The
// same device then serves as the source of descriptors for a second one that has a plain HID
// interface.
TEST(DeviceModel, RouterFaultsVendorRegistersAndHid) {
  auto d = MakeUac1Headset();
  RequestMatch volume(0xA1, kUac1GetCur, 0x0201, 0x0200);
  // The count of 1 covers a single request: the first read stalls and the second, identical one
  // gets the real answer.
  d->Router().Fail(volume, 1);
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetCur, 0x0201, 0x0200, 2).stall);
  EXPECT_FALSE(In(*d, 0xA1, kUac1GetCur, 0x0201, 0x0200, 2).stall);
  // The three-byte reply claims a length of 18, so a host sees a cut-off descriptor. The log marks
  // it as injected, and ClearFaults brings the full 18 bytes back.
  d->Router().Answer(RequestMatch(0x80, kReqGetDescriptor, 0x0100), ControlReply::Ack({18, 1, 0}), -1);
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0100, 0, 18).data.size(), 3u);
  EXPECT_TRUE(d->Router().Log().back().injected);
  d->Router().ClearFaults();
  EXPECT_EQ(In(*d, 0x80, kReqGetDescriptor, 0x0100, 0, 18).data.size(), 18u);

  d->SetRegister(0x1A, 0x48);
  d->SetRegister(0x1B, 0x01);
  // A two-byte read starts at the register in wValue and goes on to the next one, so 0x1A and 0x1B
  // come back together. A register not yet written, such as 0x51 below, reads as 0.
  EXPECT_EQ(In(*d, 0xC3, 0x00, 0x1A, 0, 2).data, (Bytes{0x48, 0x01}));
  EXPECT_EQ(In(*d, 0xC3, 0x02, 0x51, 0, 1).data, (Bytes{0x00}));
  EXPECT_FALSE(Out(*d, 0x43, 0x01, 0x51, 0, {0x1F}).stall);
  EXPECT_EQ(d->Register(0x51), 0x1F);
  EXPECT_TRUE(In(*d, 0xC3, 0x07, 0x51, 0, 1).stall);  // not a register request

  // A plain HID interface (the headset's configuration without the maker's function):
  // its report descriptor, a SET_REPORT kept, GET_REPORT answered.
  AudioDevice plain(platform::usb::Speed::kFull, d->DeviceDescriptorBytes(), {d->ConfigurationBytes()});
  const Bytes report = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0};
  plain.AddHidInterface({headset::kHidInterface, report, headset::kHidEndpoint});
  const std::uint16_t hid = headset::kHidInterface;
  EXPECT_EQ(In(plain, 0x81, kReqGetDescriptor, 0x2200, hid, 255).data, report);
  // The high byte of wValue is the report type and the low byte the report ID: 0x0202 is output
  // report 2. The data starts with the ID too, and it is kept as sent.
  EXPECT_FALSE(Out(plain, 0x21, kHidSetReport, 0x0202, hid, {2, 0x55}).stall);
  EXPECT_EQ(plain.LastSetReport(2, 2), (Bytes{2, 0x55}));
  // Input report 1 has no contents yet, so the reply is its ID followed by a zero. After SetReport
  // the stored bytes are returned instead.
  EXPECT_EQ(In(plain, 0xA1, kHidGetReport, 0x0101, hid, 2).data, (Bytes{1, 0}));
  plain.SetReport(1, 1, {1, 0x04});
  EXPECT_EQ(In(plain, 0xA1, kHidGetReport, 0x0101, hid, 2).data, (Bytes{1, 0x04}));
}

// Vendor requests read a terminal's jacks and its type, and change that type. The jack list
// depends on the current type, so switching from headphones with one jack to the speaker with two
// changes the answer to the same request.
TEST(DeviceModel, TerminalJackAndTypeProtocol) {
  auto d = MakeUac1Headset();
  AudioDevice::TerminalJacks jacks;
  jacks.currentType = kTermHeadphones;
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  jacks.jacksByType[kTermHeadphones] = {{0x03, 0, 0, 0, 0, 0x10, 1, 0x01}};
  jacks.jacksByType[kTermSpeaker] = {{0x03, 0, 0, 0, 0, 0x21, 1, 0x01}, {0x0C, 0, 0, 0, 0, 0x30, 1, 0x02}};
  jacks.connectedMask = 0x1;
  d->SetTerminalJacks(3, jacks);
  const std::uint16_t ot = 3 << 8;
  // The reply is a count byte and one 8-byte entry for each jack, so headphones give 1 + 8 = 9
  // bytes. The speaker's two jacks below need 17.
  EXPECT_EQ(In(*d, 0xC1, 0x81, 0x02FF, ot, 9).data.size(), 9u);
  Bytes types = In(*d, 0xC1, 0x86, 0x0800, ot, 14).data;
  // A two-byte count and two entries of 6 bytes. The first entry starts with the speaker type,
  // which is also first in selectableTypes.
  ASSERT_EQ(types.size(), 14u);
  EXPECT_EQ(GetU16(types.data()), 2);
  EXPECT_EQ(GetU16(&types[2]), kTermSpeaker);
  EXPECT_EQ(In(*d, 0xC1, 0x81, 0x0200, ot, 6).data, (Bytes{0, 1, 0, 0, 0, 0}));
  // Types are sent low byte first, so these bytes are 0x0301, the speaker. The refused bytes below
  // are 0x0605.
  EXPECT_FALSE(Out(*d, 0x41, 0x81, 0x0800, ot, {0x01, 0x03}).stall);
  EXPECT_EQ(d->TerminalCurrentType(3), kTermSpeaker);
  EXPECT_EQ(In(*d, 0xC1, 0x81, 0x02FF, ot, 17).data[0], 2);  // the speaker's two jacks
  EXPECT_TRUE(Out(*d, 0x41, 0x81, 0x0800, ot, {0x05, 0x06}).stall);  // not selectable
  EXPECT_TRUE(In(*d, 0xC1, 0x81, 0x02FF, 6 << 8, 9).stall);         // terminal without jacks

  // Changing the type from the device side queues a status message for the host. It must survive
  // the poll before configuration, which returns nothing, and come out once the device is
  // configured: 0x80 marks a pending interrupt and 3 is the terminal.
  d->ChangeTerminalTypeFromDevice(3, kTermHeadphones);
  auto status = d->StatusEndpoint();
  ASSERT_TRUE(status);
  EXPECT_EQ(d->PollIn(headset::kStatusEndpoint, 2), std::nullopt);  // not configured: endpoint inactive
  Out(*d, 0x00, kReqSetConfiguration, 1, 0, {});
  EXPECT_EQ(d->PollIn(headset::kStatusEndpoint, 2), (Bytes{0x80, 3}));
}

// Each Push is one message, and a poll returns at most one packet of it; two messages are not
// joined in a packet. The 12-byte message takes two polls, 8 bytes and then 4. An 8-byte message
// ends with its full packet and gets no empty one after it, so the empty result comes from the
// third message.
TEST(DeviceModel, InterruptInSendsLongMessagesAsPacketsOfTheEndpointSize) {
  InterruptInEndpoint ep;
  EXPECT_EQ(ep.PollIn(8), std::nullopt);  // nothing queued: the endpoint NAKs
  ep.Push(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ep.Push(Bytes{13, 14, 15, 16, 17, 18, 19, 20});
  ep.Push(Bytes{});
  EXPECT_EQ(ep.PollIn(8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // A message counts as delivered when its last packet has gone, not its first.
  EXPECT_EQ(ep.Delivered(), 0u);
  EXPECT_EQ(ep.PollIn(8), (Bytes{9, 10, 11, 12}));
  EXPECT_EQ(ep.PollIn(8), (Bytes{13, 14, 15, 16, 17, 18, 19, 20}));  // exactly one packet
  EXPECT_EQ(ep.PollIn(8), Bytes{});                                   // a zero-length packet
  EXPECT_EQ(ep.Delivered(), 3u);
  EXPECT_EQ(ep.Pending(), 0u);
}

// Opens the playback stream in the order of configuration, rate and alternate setting, then checks
// what the sink recorded. Capture is checked the other way round, by comparing what was sent with
// the generator's own samples.
TEST(DeviceModel, DataEndpointsRecordAndProduce) {
  auto d = MakeUac1Headset();
  Out(*d, 0x00, kReqSetConfiguration, 1, 0, {});
  Out(*d, 0x22, kUac1SetCur, 0x0100, headset::kPlaybackEndpoint, {0x80, 0xBB, 0x00});
  Out(*d, 0x01, kReqSetInterface, 1, headset::kPlaybackInterface, {});
  auto sink = d->Endpoint<IsoOutSink>(headset::kPlaybackEndpoint);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Format().rate, 48000u);
  // One stereo frame of 16-bit samples: 1 on the left and -1 on the right.
  Bytes frame{0x01, 0x00, 0xFF, 0xFF};
  d->IsoOut(headset::kPlaybackEndpoint, 10, 0, frame);
  d->IsoOut(headset::kPlaybackEndpoint, 11, 0, {});
  d->IsoOut(0x05, 12, 0, frame);  // no such endpoint: dropped
  // The empty packet is kept as a record of length 0, so gaps stay visible, while the packet for
  // endpoint 0x05 leaves no record.
  EXPECT_EQ(sink->PacketLengths(), (std::vector<std::uint32_t>{4, 0}));
  EXPECT_EQ(sink->Samples(0), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(sink->Samples(1), (std::vector<std::int32_t>{-1}));
  Bytes wav = sink->WavFile();
  // A 44-byte header and one 4-byte frame. Offset 22 holds the channel count and offset 24 the
  // rate.
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(GetU32(&wav[24]), 48000u);
  EXPECT_EQ(GetU16(&wav[22]), 2);
  EXPECT_EQ(Bytes(wav.end() - 4, wav.end()), frame);

  // Capture: nominal 44.1 kHz sizing, then scripted lengths including empty and odd.
  Out(*d, 0x01, kReqSetInterface, 1, headset::kCaptureInterface, {});
  auto source = d->Endpoint<IsoInSource>(headset::kCaptureEndpoint);
  source->SetRamp();
  std::uint32_t total = 0;
  // 44.1 frames do not fit one packet evenly, so the test adds up ten of them: 441 mono frames of
  // 2 bytes, 882 bytes.
  for (int i = 0; i < 10; ++i) total += static_cast<std::uint32_t>(d->IsoIn(headset::kCaptureEndpoint, i, 0, 98).data.size());
  EXPECT_EQ(total, 441u * 2u);
  source->ScriptPacketLengths({0, 3, 5});
  EXPECT_EQ(d->IsoIn(headset::kCaptureEndpoint, 20, 0, 98).data.size(), 0u);
  EXPECT_EQ(d->IsoIn(headset::kCaptureEndpoint, 21, 0, 98).data.size(), 3u);
  EXPECT_EQ(d->IsoIn(headset::kCaptureEndpoint, 22, 0, 98).data.size(), 5u);
  // Odd lengths split frames but the sample stream stays continuous.
  Bytes sent = source->Sent();
  // Works on the joined bytes of all packets, so a sample split between the 3-byte and the 5-byte
  // packet is whole again. With one channel of 2 bytes, i / 2 is the frame number.
  for (std::size_t i = 0; i + 2 <= sent.size(); i += 2) {
    ASSERT_EQ(static_cast<std::int16_t>(GetU16(&sent[i])), source->SampleAt(i / 2, 0)) << i;
  }
}

// The feedback value is samples per bus interval in fixed point: three bytes of 10.14 at full
// speed, four bytes of 16.16 at high speed. 44.1 * 16384 is 722534.4, which becomes 0x0B0666, and
// it is sent low byte first.
TEST(DeviceModel, FeedbackEncodingsByBusSpeed) {
  FeedbackSource full(platform::usb::Speed::kFull);
  full.SetNominal(44100);
  EXPECT_EQ(full.Encode(44100), 0x0B0666u);  // 44.1 samples per frame in 10.14
  EXPECT_EQ(full.IsoIn(0, 0, 3).data, (Bytes{0x66, 0x06, 0x0B}));
  FeedbackSource high(platform::usb::Speed::kHigh);
  high.SetDataPacketsPerMs(8);
  high.SetNominal(48000);
  // 48000 samples a second over 8000 microframes is 6, or 0x00060000.
  EXPECT_EQ(high.IsoIn(0, 0, 4).data, (Bytes{0x00, 0x00, 0x06, 0x00}));  // 6.0 per microframe in 16.16
  // Less room than the value: the whole value still goes out, for the bus to fail
  // the packet, as a device does (it never shortens a feedback value).
  EXPECT_EQ(high.IsoIn(0, 0, 3).data, (Bytes{0x00, 0x00, 0x06, 0x00}));
  EXPECT_EQ(full.IsoIn(0, 0, 2).data, (Bytes{0x66, 0x06, 0x0B}));
  high.SetRate(49000);
  EXPECT_EQ(high.IsoIn(0, 0, 4).data.size(), 4u);
  EXPECT_EQ(high.SentValues().back(), high.Encode(49000));
  // A scripted value goes out as it is, without encoding.
  high.ScriptRaw({0x12345678});
  EXPECT_EQ(high.IsoIn(0, 0, 4).data, (Bytes{0x78, 0x56, 0x34, 0x12}));
  // Returns the rate from 49000 to 48000 before the drift starts. After 1000 polls a drift of 100
  // has brought the value to about 48100, within two units of the encoded number.
  high.SetNominal(48000);
  high.OnStreamStart(PcmFormat{48000, 8, 2, 16}, 1000);
  high.SetDrift(100.0);
  for (int i = 0; i < 1000; ++i) high.IsoIn(0, 0, 4);
  EXPECT_NEAR(high.SentValues().back(), high.Encode(48100), 2);
}

TEST(DeviceModel, RealDeviceDescriptorsBecomeAnsweringModels) {
  // A UAC 2.0 feature unit lifted from real hardware answers its own controls.
  Bytes cfg = ConfigBuilder()
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
                  .Uac2Header(0x08)
                  .Uac2ClockSource(41, 0x01, 0x01)
                  .Uac2FeatureUnit(10, 1, {0x00000003, 0x0000000C})
                  .Build();
  auto d = MakeFromDescriptors(platform::usb::Speed::kHigh, DeviceDescriptor({}), {cfg}, {48000, 96000});
  EXPECT_EQ(d->ClassVersion(), 2);
  EXPECT_EQ(GetU16(In(*d, 0xA1, kUac2Range, 0x0100, 41 << 8, 14).data.data()), 2);
  EXPECT_TRUE(Out(*d, 0x21, kUac2Cur, 0x0100, 41 << 8, {0x80, 0xBB, 0, 0}).stall);  // read-only clock
  EXPECT_EQ(In(*d, 0xA1, kUac2Cur, 0x0100, 10 << 8, 1).data, (Bytes{0}));
  EXPECT_TRUE(Out(*d, 0x21, kUac2Cur, 0x0201, 10 << 8, {0, 0}).stall == false);
}

// A UAC 1.0 synch endpoint (named by a data endpoint's bSynchAddress, declared with
// data usage, three-byte packets) answers 10.14 feedback at either bus speed, never
// audio samples; an explicit feedback endpoint follows its bus speed.
TEST(DeviceModel, RecordedSynchEndpointsSendFeedback) {
  Bytes cfg = ConfigBuilder()
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                  .Uac1Header({1, 2})
                  .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
                  .Uac1OutputTerminal(2, kTermSpeaker, 1)
                  .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
                  .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
                  .Uac1AsGeneral(1, 1, 1)
                  .Uac1FormatType(kFormatTypeI, 2, 3, 24, {48000})
                  .AudioEndpoint(0x02, kEpIsochronous | kEpAsync, 294, 4, 0, 0x85)
                  .Uac1IsoEndpointGeneral(0x01)
                  .AudioEndpoint(0x85, kEpIsochronous, 3, 4, 5, 0)
                  .Interface(2, 0, kClassAudio, kSubclassAudioStreaming, 0)
                  .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, 0)
                  .Uac1AsGeneral(1, 1, 1)
                  .Uac1FormatType(kFormatTypeI, 2, 2, 16, {48000})
                  .AudioEndpoint(0x03, kEpIsochronous | kEpAsync, 200, 1, 0, 0x86)
                  .Uac1IsoEndpointGeneral(0x01)
                  .AudioEndpoint(0x86, kEpIsochronous | kEpFeedback, 4, 1, 0, 0)
                  .Build();
  // The same descriptor bytes are used at both speeds. Endpoint 0x85 must give the same three
  // bytes each time, while 0x86 changes from three bytes to four.
  for (auto speed : {platform::usb::Speed::kFull, platform::usb::Speed::kHigh}) {
    SCOPED_TRACE(speed == platform::usb::Speed::kFull ? "full speed" : "high speed");
    auto d = MakeFromDescriptors(speed, DeviceDescriptor({}), {cfg});
    auto synch = d->Endpoint<FeedbackSource>(0x85);
    ASSERT_NE(synch, nullptr) << "the synch endpoint sends feedback";
    // Asking for an endpoint as the wrong kind gives null, so this shows that 0x85 was not
    // modelled as an audio source as well.
    EXPECT_EQ(d->Endpoint<IsoInSource>(0x85), nullptr);
    synch->SetNominal(48000);
    // 48 * 16384 is 0x0C0000, sent low byte first.
    EXPECT_EQ(synch->IsoIn(0, 0, 3).data, (Bytes{0x00, 0x00, 0x0C})) << "48.0 samples per frame in 10.14";
    auto explicitFeedback = d->Endpoint<FeedbackSource>(0x86);
    ASSERT_NE(explicitFeedback, nullptr);
    explicitFeedback->SetNominal(48000);
    EXPECT_EQ(explicitFeedback->IsoIn(0, 0, 4).data.size(), speed == platform::usb::Speed::kFull ? 3u : 4u);
    EXPECT_NE(d->Endpoint<IsoOutSink>(0x02), nullptr);
  }
}

// A selector's value is the number of an input pin, counted from 1, so two inputs give a range of
// 1 to 2. A mixer control is addressed by a crosspoint, with the input channel in the high byte of
// wValue and the output channel in the low byte.
TEST(DeviceModel, SelectorAndMixerRequests) {
  Bytes cfg = ConfigBuilder()
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                  .Uac1Header({})
                  .Uac1InputTerminal(1, kTermMicrophone, 1, 0)
                  .Uac1InputTerminal(2, kTermLineConnector, 2, 3)
                  .Uac1SelectorUnit(3, {1, 2})
                  .Uac1MixerUnit(4, {1, 2}, 2, 3, {0xFF})
                  .Build();
  auto d = MakeFromDescriptors(platform::usb::Speed::kFull, DeviceDescriptor({}), {cfg});
  EXPECT_EQ(In(*d, 0xA1, kUac1GetCur, 0, 3 << 8, 1).data, (Bytes{1}));
  EXPECT_EQ(In(*d, 0xA1, kUac1GetMax, 0, 3 << 8, 1).data, (Bytes{2}));
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0, 3 << 8, {2}).stall);
  EXPECT_EQ(d->ControlValue(3, 0, 0), (Bytes{2}));
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0, 3 << 8, {3}).stall);  // beyond the inputs: clamped
  EXPECT_EQ(d->ControlValue(3, 0, 0), (Bytes{2}));
  // Mixer: input channel 2 to output channel 1.
  EXPECT_EQ(In(*d, 0xA1, kUac1GetCur, 0x0201, 4 << 8, 2).data, (Bytes{0, 0}));
  // 0xFA00 is -0x0600 as a signed word, or -6 dB.
  EXPECT_FALSE(Out(*d, 0x21, kUac1SetCur, 0x0201, 4 << 8, {0x00, 0xFA}).stall);
  EXPECT_EQ(S16(In(*d, 0xA1, kUac1GetCur, 0x0201, 4 << 8, 2).data), -0x0600);
  EXPECT_TRUE(In(*d, 0xA1, kUac1GetCur, 0x0201, 9 << 8, 2).stall);  // no entity 9
}

// The maker effects a device declares, as "GetSupportFeature" carries them: seven
// decimal fields, the flow's own bits first, the two more words fifth and seventh on
// playback endpoints.
TEST(DeviceModel, MakerFeaturesAreSevenDecimalFieldsPerFlow) {
  const MakerFeatures f{makerfeature::kAiNoiseReduction | makerfeature::kEqualizer, makerfeature::kNoiseReduction,
                        makerfeature::kNeoPc, 0x2};
  // The first field is the two playback bits together, 67108864 + 4, written in decimal.
  EXPECT_EQ(f.Text(false), u"67108868,0,0,0,64,0,2");
  EXPECT_EQ(f.Text(true), u"512,0,0,0,0,0,0") << "the two more words are playback effects";
  EXPECT_EQ(MakerFeatures{}.Text(false), u"0,0,0,0,0,0,0");
}
