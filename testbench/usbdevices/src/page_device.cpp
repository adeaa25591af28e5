/*
 * Builds an emulated high-speed UAC 2.0 device whose single configuration holds an audio function
 * with one render and one capture stream, plus a HID interface beside it. The descriptors are
 * assembled first and handed to an AudioDevice, which then receives the clock rates, control
 * ranges, jacks and endpoints that they announce. Both halves take their unit ids and endpoint
 * addresses from the pagedevice constants, so a change to one half has to be matched in the other.
 * Button presses go through the HID endpoint registered during construction.
 */
#include "usbdevices/page_device.h"

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/maker_hid.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

namespace {

// Controls of a UAC 2.0 feature unit: two bits each, 3 = host-programmable.
constexpr std::uint32_t kMute = 0x3, kVolume = 0xC, kBass = 0x30, kTreble = 0x300, kAgc = 0x3000;

}  // namespace

Bytes PageDeviceConfiguration() {
  // 0x63F has eight bits set, one for each of the 8 channels declared with it.
  constexpr std::uint32_t k71 = 0x63F;
  ConfigBuilder b(1, 0x80, 250);
  // The association spans interfaces 0 to 2 (control, render, capture); the HID interface added
  // last stays outside it.
  b.Iad(0, 3, kClassAudio, 0, kProtocolUac2)
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
      .Uac2Header(0x08)
      .Uac2ClockSource(pagedevice::kClockSource, 0x03, 0x07)
      .Uac2InputTerminal(1, kTermUsbStreaming, pagedevice::kClockSource, 8, k71)
      .Uac2FeatureUnit(pagedevice::kRenderFeatureUnit, 1,
                       {kMute | kVolume | kBass | kTreble | kAgc, kVolume, kVolume, kVolume, kVolume, kVolume, kVolume,
                        kVolume, kVolume})
      .Uac2OutputTerminal(pagedevice::kSpeakerTerminal, kTermSpeaker, pagedevice::kRenderFeatureUnit,
                          pagedevice::kClockSource, 0x0004)
      .Uac2InputTerminal(4, kTermMicrophone, pagedevice::kClockSource, 1, 0x4, 0x0004)
      .Uac2FeatureUnit(pagedevice::kMicFeatureUnit, 4, {kMute | kVolume | kAgc, 0x00})
      .Uac2OutputTerminal(6, kTermUsbStreaming, pagedevice::kMicFeatureUnit, pagedevice::kClockSource)
      .Endpoint(pagedevice::kInterruptEndpoint, kEpInterrupt, 6, 4);
  // Alternate setting 0 has no endpoint, so an idle stream reserves no bus bandwidth.
  b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2);
  const struct {
    std::uint8_t channels;
    std::uint32_t mask;
  } layouts[] = {{8, k71}, {6, 0x3F}, {2, 0x3}};
  // The loops number the settings 1 to 6: 8 channels at 16 and 24 bits, then 6 channels, then 2.
  std::uint8_t alternate = 1;
  for (const auto& layout : layouts) {
    for (std::uint8_t slot : {2, 3}) {
      // 192 kHz at high speed: 24 frames per microframe, one more for the feedback margin.
      auto maxPacket = static_cast<std::uint16_t>(25 * layout.channels * slot);
      // The largest packet is 25 * 8 * 3 = 600 bytes, which fits the 1024 bytes of a single
      // high-speed isochronous transaction. The feedback interval of 4 means 2^3 = 8 microframes,
      // or 1 ms.
      b.Interface(1, alternate++, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
          .Uac2AsGeneral(1, 0x05, kFormatTypeI, 0x00000001, layout.channels, layout.mask)
          .Uac2FormatTypeI(slot, static_cast<std::uint8_t>(slot * 8))
          .Endpoint(pagedevice::kRenderEndpoint, kEpIsochronous | kEpAsync, maxPacket, 1)
          .Uac2IsoEndpointGeneral()
          .Endpoint(pagedevice::kFeedbackEndpoint, kEpIsochronous | kEpFeedback, 4, 4);
    }
  }
  // Capture is mono with 2-byte samples, so 50 bytes again hold 25 frames.
  b.Interface(2, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
      .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
      .Uac2AsGeneral(6, 0x05, kFormatTypeI, 0x00000001, 1, 0x4)
      .Uac2FormatTypeI(2, 16)
      .Endpoint(pagedevice::kCaptureEndpoint, kEpIsochronous | kEpAsync, 50, 1)
      .Uac2IsoEndpointGeneral();
  // The length comes from the same bytes that AddMakerHidFunction registers, so the two cannot
  // disagree.
  b.Interface(pagedevice::kHidInterface, 0, kClassHid, 0, 0)
      .Hid(static_cast<std::uint16_t>(MakerHidReportDescriptor().size()))
      .Endpoint(pagedevice::kHidEndpoint, kEpInterrupt, 16, 4);
  return b.Build();
}

std::unique_ptr<AudioDevice> MakePageDevice() {
  DeviceDescriptorSpec spec;
  spec.idVendor = pagedevice::kVendorId;
  spec.idProduct = pagedevice::kProductId;
  auto d = std::make_unique<AudioDevice>(Speed::kHigh, DeviceDescriptor(spec), std::vector<Bytes>{PageDeviceConfiguration()});
  d->SetDeviceQualifier(DeviceQualifierDescriptor(spec));
  d->SetString(1, u"Varen Test Audio");
  d->SetString(2, u"Varen UAC2 Page Device");
  d->SetString(3, u"VT0045");
  d->SetClockRates(pagedevice::kClockSource, {44100, 48000, 88200, 96000, 176400, 192000});
  // The rate is a 4-byte little-endian value, 0x0000BB80 = 48000, and is one of the rates listed
  // above.
  d->SetControlValue(pagedevice::kClockSource, kCs2SamFreq, 0, {0x80, 0xBB, 0x00, 0x00});  // 48 kHz
  // Bass and treble from -12 to +12 dB in 0.25 dB steps (the 1-byte tone format).
  d->SetControlRange(pagedevice::kRenderFeatureUnit, kFuBass, 0, -48, 48, 1);
  d->SetControlRange(pagedevice::kRenderFeatureUnit, kFuTreble, 0, -48, 48, 1);
  // The microphone's gain pad: -12 to +30 dB in 1 dB steps (1/256 dB units).
  d->SetControlRange(pagedevice::kMicFeatureUnit, kFuVolume, 0, -12 * 256, 30 * 256, 256);
  // The speaker terminal switches between speaker and headphones.
  AudioDevice::TerminalJacks jacks;
  jacks.jacksByType[kTermSpeaker] = {{0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}};
  jacks.jacksByType[kTermHeadphones] = {{0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}};
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  // The starting type matches the one the output terminal declares in the configuration.
  jacks.currentType = kTermSpeaker;
  d->SetTerminalJacks(pagedevice::kSpeakerTerminal, jacks);
  d->AddEndpoint(pagedevice::kRenderEndpoint, std::make_shared<IsoOutSink>());
  auto feedback = std::make_shared<FeedbackSource>(Speed::kHigh);
  // The render endpoint's interval of 1 means a packet in each microframe, hence 8 per
  // millisecond.
  feedback->SetDataPacketsPerMs(8);
  d->AddEndpoint(pagedevice::kFeedbackEndpoint, feedback);
  d->AddEndpoint(pagedevice::kCaptureEndpoint, std::make_shared<IsoInSource>());
  // The report handler keeps the device's address. The device lives on the heap, so returning the
  // unique_ptr leaves that address valid.
  AddMakerHidFunction(*d, pagedevice::kHidInterface, pagedevice::kHidEndpoint);
  return d;
}

void PressPageDeviceButton(AudioDevice& device) {
  PressMakerHidButton(device, pagedevice::kHidEndpoint);
}

}  // namespace usbdevices
