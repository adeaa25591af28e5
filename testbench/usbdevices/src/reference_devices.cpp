/*
 * Builds simulated USB audio devices: each factory puts descriptor bytes into an AudioDevice and
 * then adds the handlers and values that stand behind them. The fixed devices take their
 * configuration from the two configuration functions and add strings, endpoints, effects and a HID
 * function to match. MakeFromDescriptors works the other way round and derives the handlers by
 * parsing the bytes it is given. Descriptors and handlers share constants for endpoint addresses
 * and interface numbers, so an endpoint added to a configuration also needs a handler in the
 * factory that uses it.
 */
#include "usbdevices/reference_devices.h"

#include <map>

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/maker_hid.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

namespace {

// Strings 1 to 3 are the maker, the product and the serial number; among the devices that use this
// helper only the product text differs.
void AddStrings(UsbDevice& d, const std::u16string& product) {
  d.SetString(1, u"Varen Test Audio");
  d.SetString(2, product);
  d.SetString(3, u"VT0001");
}

}  // namespace

// Interface 0 describes two signal paths by unit id: 1 to 2 to 3 for playback, 4 to 5 to 6 for the
// microphone. Each unit names its source by id and the header's {1, 2} names the streaming
// interfaces, so renumbering one means changing its references too. In the feature units bit 0 is
// mute and bit 1 is volume: playback has a master mute and a volume per channel, the microphone
// has both on the master.
Bytes Uac1HeadsetConfiguration(std::uint16_t outputTerminalType) {
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1, 2})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
      .Uac1OutputTerminal(3, outputTerminalType, 2)
      .Uac1InputTerminal(4, kTermMicrophone, 1, 0x0000)
      .Uac1FeatureUnit(5, 4, 1, {0x03, 0x00})
      .Uac1OutputTerminal(6, kTermUsbStreaming, 5)
      .AudioEndpoint(headset::kStatusEndpoint, kEpInterrupt, 2, 32);
  // Alternate 0 has no endpoint, so an idle stream reserves no bus time. Alternate 1 links to
  // terminal 1, the start of the playback path. Its 196 bytes are 49 frames of 2 channels of 2
  // bytes: 48 frames per millisecond at 48 kHz and one spare.
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(headset::kPlaybackEndpoint, kEpIsochronous | kEpAdaptive, 196, 1)
      .Uac1IsoEndpointGeneral(0x01);
  // Capture links to terminal 6, the end of the microphone path. An asynchronous endpoint runs on
  // the device's own clock, so a packet may need a 49th frame: 49 frames of one 2-byte channel are
  // 98 bytes.
  b.Interface(2, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(6, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 1, 2, 16, {44100, 48000})
      .AudioEndpoint(headset::kCaptureEndpoint, kEpIsochronous | kEpAsync, 98, 1)
      .Uac1IsoEndpointGeneral(0x01);
  // The HID descriptor states the report descriptor's length, so it is measured from that
  // descriptor and follows any change to it.
  b.Interface(headset::kHidInterface, 0, kClassHid, 0, 0)
      .Hid(static_cast<std::uint16_t>(MakerHidReportDescriptor().size()))
      .Endpoint(headset::kHidEndpoint, kEpInterrupt, 8, 10);
  return b.Build();
}

// wideSubslots changes only the 24-bit formats of playback and capture: their samples take 4-byte
// slots instead of 3, with 24 valid bits either way.
Bytes Uac2DeviceConfiguration(bool wideSubslots) {
  // Bits 0 to 5, 9 and 10: eight bits, because a channel mask has one bit for each channel it
  // places.
  constexpr std::uint32_t k71 = 0x63F;
  ConfigBuilder b(1, 0x80, 250);
  // The association groups interfaces 0 to 2 as one audio function and leaves the HID interface
  // outside. The clock's 0x07 holds two bits per control: 3 lets the host set the frequency, 1
  // lets it only read the validity. The terminals' 0x0004 likewise makes the connector state
  // read-only. In 0x33F bits 6 and 7 are clear, so there is no mid control.
  b.Iad(0, 3, kClassAudio, 0, kProtocolUac2)
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
      .Uac2Header(0x08)
      .Uac2ClockSource(uac2device::kClockSource, 0x03, 0x07)
      .Uac2InputTerminal(1, kTermUsbStreaming, uac2device::kClockSource, 8, k71)
      // The master channel's mute, volume, bass and treble (two bits each, 3 =
      // host-programmable); each channel's own volume.
      .Uac2FeatureUnit(uac2device::kRenderFeatureUnit, 1, {0x33F, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C})
      .Uac2OutputTerminal(3, kTermSpeaker, uac2device::kRenderFeatureUnit, uac2device::kClockSource, 0x0004)
      .Uac2InputTerminal(4, kTermLineConnector, uac2device::kClockSource, 2, 0x3, 0x0004)
      .Uac2FeatureUnit(5, 4, {0x0F, 0x00, 0x00})
      .Uac2OutputTerminal(6, kTermUsbStreaming, 5, uac2device::kClockSource)
      .Endpoint(uac2device::kInterruptEndpoint, kEpInterrupt, 6, 4);
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  const struct {
    std::uint8_t channels;
    std::uint32_t mask;
  } layouts[] = {{8, k71}, {6, 0x3F}, {2, 0x3}};
  // Alternate 0 above is the idle setting, so the formats count from 1: alternates 1 to 3 have 8
  // channels, 4 to 6 have 6, and 7 to 9 have 2.
  std::uint8_t alternate = 1;
  // slots and bits are read with the same index, so their entries must stay paired; entry 1 is 24
  // bits in 3 or 4 bytes.
  const std::uint8_t slots[] = {2, static_cast<std::uint8_t>(wideSubslots ? 4 : 3), 4};
  const std::uint8_t bits[] = {16, 24, 32};
  for (const auto& layout : layouts) {
    for (int f = 0; f < 3; ++f) {
      const std::uint8_t slot = slots[f];
      // 192 kHz at high speed: 24 frames per microframe, one more for the feedback margin.
      auto maxPacket = static_cast<std::uint16_t>(25 * layout.channels * slot);
      // The largest packet is 25 frames of 8 channels of 4 bytes, 800 bytes, within the 1024 that
      // a high-speed isochronous packet may hold. Every alternate uses the same two endpoint
      // addresses, so one handler per address serves them all.
      b.Interface(1, alternate++, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
          .Uac2AsGeneral(1, 0x05, kFormatTypeI, 0x00000001, layout.channels, layout.mask)
          .Uac2FormatTypeI(slot, bits[f])
          .Endpoint(uac2device::kRenderEndpoint, kEpIsochronous | kEpAsync, maxPacket, 1)
          .Uac2IsoEndpointGeneral()
          .Endpoint(uac2device::kFeedbackEndpoint, kEpIsochronous | kEpFeedback, 4, 4);
    }
  }
  b.Interface(2, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  // Stereo at 25 frames gives packets of 100, 150 and 200 bytes, or 100, 200 and 200 with wide
  // slots.
  for (int a = 0; a < 3; ++a) {
    auto maxPacket = static_cast<std::uint16_t>(25 * 2 * slots[a]);
    b.Interface(2, static_cast<std::uint8_t>(a + 1), kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Uac2AsGeneral(6, 0x05, kFormatTypeI, 0x00000001, 2, 0x3)
        .Uac2FormatTypeI(slots[a], bits[a])
        .Endpoint(uac2device::kCaptureEndpoint, kEpIsochronous | kEpAsync, maxPacket, 1)
        .Uac2IsoEndpointGeneral();
  }
  b.Interface(uac2device::kHidInterface, 0, kClassHid, 0, 0)
      .Hid(static_cast<std::uint16_t>(MakerHidReportDescriptor().size()))
      .Endpoint(uac2device::kHidEndpoint, kEpInterrupt, 16, 4);
  return b.Build();
}

namespace {

std::unique_ptr<AudioDevice> MakeHeadset(std::uint16_t productId, std::uint16_t outputTerminalType,
                                         const std::u16string& product) {
  // Class 0 leaves the class to the interfaces. No device qualifier is set, since a
  // full-speed-only device has none, and GetDescriptor stalls the request for it.
  DeviceDescriptorSpec spec;
  spec.bcdUSB = 0x0110;
  spec.deviceClass = 0;
  spec.deviceSubClass = 0;
  spec.deviceProtocol = 0;
  spec.idVendor = headset::kVendorId;
  spec.idProduct = productId;
  auto d = std::make_unique<AudioDevice>(Speed::kFull, DeviceDescriptor(spec),
                                         std::vector<Bytes>{Uac1HeadsetConfiguration(outputTerminalType)});
  AddStrings(*d, product);
  // The handlers must sit at the addresses in the configuration: without one, playback packets are
  // dropped and capture returns empty packets.
  d->AddEndpoint(headset::kPlaybackEndpoint, std::make_shared<IsoOutSink>());
  d->AddEndpoint(headset::kCaptureEndpoint, std::make_shared<IsoInSource>());
  AddMakerHidFunction(*d, headset::kHidInterface, headset::kHidEndpoint);
  return d;
}

}  // namespace

std::unique_ptr<AudioDevice> MakeUac1Headset() {
  auto d = MakeHeadset(headset::kProductId, kTermHeadphones, u"Varen UAC1 Headset");
  // A headset's effects: the equaliser, environment, karaoke, virtual speaker and the
  // surround effects of the headphones; the microphone's noise reduction, echo
  // cancellation, beam forming and magic voice.
  namespace mf = makerfeature;
  d->SetMakerFeatures({mf::kEqualizer | mf::kEnvironment | mf::kPitchShifter | mf::kVocalFading | mf::kVirtualSpeaker |
                           mf::kZorvSurroundHeadphone | mf::kZorvSurroundSpeakers | mf::kSurroundMax |
                           mf::kAiNoiseReduction,
                       mf::kNoiseReduction | mf::kEnc | mf::kEchoCancellation | mf::kBeamForming | mf::kMagicVoice |
                           mf::kAiNoiseReduction,
                       mf::kSurroundSensation, 0});
  return d;
}

// Differs from MakeUac1Headset in product id and output terminal type. Its first mask also leaves
// out kAiNoiseReduction, and its second has kSingingEcho where the other has kBeamForming.
std::unique_ptr<AudioDevice> MakeUac1HeadsetTerminal() {
  auto d = MakeHeadset(headset::kTerminalProductId, kTermHeadset, u"Varen UAC1 Headset Terminal");
  // The headset's effects as above; its microphone sings (karaoke: singing echo with
  // the voice changer) instead of the magic voice alone.
  namespace mf = makerfeature;
  d->SetMakerFeatures({mf::kEqualizer | mf::kEnvironment | mf::kPitchShifter | mf::kVocalFading | mf::kVirtualSpeaker |
                           mf::kZorvSurroundHeadphone | mf::kZorvSurroundSpeakers | mf::kSurroundMax,
                       mf::kNoiseReduction | mf::kEnc | mf::kEchoCancellation | mf::kSingingEcho | mf::kMagicVoice |
                           mf::kAiNoiseReduction,
                       mf::kSurroundSensation, 0});
  return d;
}

namespace {

std::unique_ptr<AudioDevice> MakeUac2(bool wideSubslots) {
  DeviceDescriptorSpec spec;
  spec.idVendor = uac2device::kVendorId;
  spec.idProduct = uac2device::kProductId;
  auto d = std::make_unique<AudioDevice>(Speed::kHigh, DeviceDescriptor(spec), std::vector<Bytes>{Uac2DeviceConfiguration(wideSubslots)});
  // A host asks a high-speed device for this descriptor to learn about its other speed; left
  // unset, the request stalls.
  d->SetDeviceQualifier(DeviceQualifierDescriptor(spec));
  AddStrings(*d, u"Varen UAC2 Interface");
  d->SetClockRates(uac2device::kClockSource, {44100, 48000, 88200, 96000, 176400, 192000});
  d->SetControlValue(uac2device::kClockSource, kCs2SamFreq, 0, {0x80, 0xBB, 0x00, 0x00});  // 48 kHz
  // The speakers' bass and treble from -12 to +12 dB in 0.25 dB steps (the 1-byte tone
  // format), as many devices' tone controls go.
  d->SetControlRange(uac2device::kRenderFeatureUnit, kFuBass, 0, -48, 48, 1);
  d->SetControlRange(uac2device::kRenderFeatureUnit, kFuTreble, 0, -48, 48, 1);
  d->AddEndpoint(uac2device::kRenderEndpoint, std::make_shared<IsoOutSink>());
  auto feedback = std::make_shared<FeedbackSource>(Speed::kHigh);
  // The render endpoint's interval of 1 means a packet in every microframe, eight per millisecond,
  // so a new interval there needs a new value here.
  feedback->SetDataPacketsPerMs(8);
  d->AddEndpoint(uac2device::kFeedbackEndpoint, feedback);
  d->AddEndpoint(uac2device::kCaptureEndpoint, std::make_shared<IsoInSource>());
  // The vendor raw-format request is accepted (and logged) like any other.
  RequestMatch raw;
  // 0x41 is a vendor request from the host to an interface. UsbDevice's own route for that type
  // stalls requests its register table doesn't list; this one acknowledges 0x10 and stores
  // nothing.
  raw.bmRequestType = 0x41;
  raw.bRequest = 0x10;
  d->Router().Route(raw, [](const SetupPacket&, auto) { return ControlReply::Ack(); });
  AddMakerHidFunction(*d, uac2device::kHidInterface, uac2device::kHidEndpoint);
  // Every maker effect the panel has a page for on its speakers; its line input has none.
  namespace mf = makerfeature;
  d->SetMakerFeatures({mf::kVirtualSpeaker | mf::kEnvironment | mf::kEqualizer | mf::kFlexBass |
                           mf::kZorvSurroundHeadphone | mf::kZorvSurroundSpeakers | mf::kSurroundMax |
                           mf::kPitchShifter | mf::kVocalFading | mf::kZorvVoiceClarity | mf::kZorvDynamicBass |
                           mf::kZorvSmartVolume | mf::kZorvAudioBrilliant | mf::kAiNoiseReduction,
                       0, mf::kNeoPc | mf::kSurroundSensation, 0});
  return d;
}

}  // namespace

std::unique_ptr<AudioDevice> MakeUac2Device() { return MakeUac2(false); }
std::unique_ptr<AudioDevice> MakeUac2DeviceWideSubslots() { return MakeUac2(true); }

// Needs at least one configuration, because clocks and endpoints are read from configuration 0. An
// endpoint found only in a later configuration gets no handler here.
std::unique_ptr<AudioDevice> MakeFromDescriptors(Speed speed, Bytes deviceDescriptor, std::vector<Bytes> configurations,
                                                 const std::vector<std::uint32_t>& clockRates) {
  auto d = std::make_unique<AudioDevice>(speed, std::move(deviceDescriptor), std::move(configurations));
  // UAC 2.0 keeps the sample rates in clock entities instead of the format descriptors, so every
  // clock source gets the same list, keyed by the id in byte 3. For other class versions
  // clockRates is unused.
  if (d->ClassVersion() == 2) {
    ConfigView view(d->ConfigurationBytes(0));
    if (const auto* ac = view.FindAudioControl()) {
      for (const auto& cs : ac->classSpecific) {
        if (cs.type() == kDescCsInterface && cs.subtype() == kAc2ClockSource) d->SetClockRates(cs.at(3), clockRates);
      }
    }
  }
  // Every streaming endpoint gets a data handler of its direction. Feedback goes out
  // on explicit feedback endpoints and on UAC 1.0 synch endpoints, which a data
  // endpoint names in its bSynchAddress (byte 8 of the 9-byte audio endpoint
  // descriptor); a synch endpoint's own usage bits may say "data".
  ConfigView view(d->ConfigurationBytes(0));
  // Filled in a pass of its own, because a synch endpoint may be listed before the data endpoint
  // that names it. If several alternates name one address, the last interval read counts.
  std::map<std::uint8_t, std::uint32_t> synchPacketsPerMs;
  for (const auto& i : view.interfaces()) {
    if (i.interfaceClass() != kClassAudio || i.subClass() != kSubclassAudioStreaming) continue;
    for (const auto& e : i.endpoints) {
      // The plain 7-byte endpoint descriptor has no byte 8, and 0 there means that no synch
      // endpoint is named.
      if (e.descriptor.length < 9 || e.descriptor.at(8) == 0) continue;
      const std::uint8_t interval = e.interval();
      // At high speed the interval is an exponent: 1, 2, 3 and 4 give 8, 4, 2 and 1 packets per
      // millisecond. Other intervals and other speeds count as 1.
      synchPacketsPerMs[e.descriptor.at(8)] =
          speed == Speed::kHigh && interval >= 1 && interval <= 4 ? 8u >> (interval - 1) : 1u;
    }
  }
  for (const auto& i : view.interfaces()) {
    if (i.interfaceClass() != kClassAudio || i.subClass() != kSubclassAudioStreaming) continue;
    for (const auto& e : i.endpoints) {
      // An address may recur in several alternates; the first one creates the handler and the
      // others share it.
      if (d->EndpointHandler(e.address())) continue;
      if ((e.attributes() & 3) != kEpIsochronous) continue;
      auto synch = synchPacketsPerMs.find(e.address());
      if (synch != synchPacketsPerMs.end() && (e.address() & 0x80)) {
        auto fb = std::make_shared<FeedbackSource>(speed, e.maxPacketSize() == 3 ? 3 : 0);
        fb->SetDataPacketsPerMs(synch->second);
        d->AddEndpoint(e.address(), fb);
      } else if ((e.attributes() & 0x30) == kEpFeedback) {
        auto fb = std::make_shared<FeedbackSource>(speed);
        // Nothing here links an explicit feedback endpoint to its data endpoint's interval, so one
        // data packet per microframe is assumed at high speed.
        if (speed == Speed::kHigh) fb->SetDataPacketsPerMs(8);
        d->AddEndpoint(e.address(), fb);
      } else if (e.address() & 0x80) {
        d->AddEndpoint(e.address(), std::make_shared<IsoInSource>());
      } else {
        d->AddEndpoint(e.address(), std::make_shared<IsoOutSink>());
      }
    }
  }
  return d;
}

}  // namespace usbdevices
