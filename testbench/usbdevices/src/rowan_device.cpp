/*
 * Builds a simulated high-speed UAC 2.0 headphone device with an optional microphone, whose
 * feature unit also carries a vendor effect switch. The public factories all end in MakeRowan,
 * which wraps the configuration bytes in an AudioDevice and adds the strings, clock, vendor memory
 * and handlers that go with them. The capture flag reaches both the descriptors and the handler
 * setup, so the capture endpoint and its handler come and go together.
 */
#include "usbdevices/rowan_device.h"

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

// The flag is tested in three places that must agree: the association's interface count, the
// microphone's terminals and the capture interface.
Bytes RowanDeviceConfiguration(std::uint16_t outputTerminalType, bool capture) {
  ConfigBuilder b(1, 0x80, 250);
  b.Iad(0, capture ? 3 : 2, kClassAudio, 0, kProtocolUac2)
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
      .Uac2Header(0x08)
      .Uac2InputTerminal(rowan::kInputTerminal, kTermUsbStreaming, rowan::kClockSource, 2, 0x3)
      .Uac2ClockSource(rowan::kClockSource, 0x03, 0x07)
      .Uac2FeatureUnit(rowan::kFeatureUnit, rowan::kInputTerminal, {0x0F, 0x0C, 0x0C})
      .Uac2OutputTerminal(rowan::kOutputTerminal, outputTerminalType, rowan::kFeatureUnit, rowan::kClockSource);
  // These terminals belong to interface 0, so they go in before its interrupt endpoint and before
  // the next Interface call opens another interface.
  if (capture) {
    b.Uac2InputTerminal(rowan::kMicrophoneTerminal, kTermMicrophone, rowan::kClockSource, 1, 0x4)
        .Uac2OutputTerminal(rowan::kCaptureOutputTerminal, kTermUsbStreaming, rowan::kMicrophoneTerminal,
                            rowan::kClockSource);
  }
  b.Endpoint(rowan::kInterruptEndpoint, kEpInterrupt, 6, 4);
  // Alternate 0 is the idle setting. Alternate 1 allows 8 frames of 2 channels of 2 bytes, 32
  // bytes, two frames more than 48 kHz needs.
  b.Interface(rowan::kRenderInterface, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
      .Interface(rowan::kRenderInterface, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
      .Uac2AsGeneral(rowan::kInputTerminal, 0x05, kFormatTypeI, 0x00000001, 2, 0x3)
      .Uac2FormatTypeI(2, 16)
      // 48 kHz at high speed: 6 frames per microframe, room for the feedback margin.
      .Endpoint(rowan::kRenderEndpoint, kEpIsochronous | kEpAsync, 8 * 2 * 2, 1)
      .Uac2IsoEndpointGeneral()
      .Endpoint(rowan::kFeedbackEndpoint, kEpIsochronous | kEpFeedback, 4, 4);
  if (capture) {
    b.Interface(rowan::kCaptureInterface, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Interface(rowan::kCaptureInterface, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Uac2AsGeneral(rowan::kCaptureOutputTerminal, 0x05, kFormatTypeI, 0x00000001, 1, 0x4)
        .Uac2FormatTypeI(2, 16)
        // 48 kHz at high speed: 6 frames of 2 bytes per microframe, and a spare frame.
        .Endpoint(rowan::kCaptureEndpoint, kEpIsochronous | kEpAsync, 7 * 2, 1)
        .Uac2IsoEndpointGeneral();
  }
  return b.Build();
}

// Returns 22 bytes: 16 zeros, the number 22 in 2 bytes, equal to the block's own size, and the
// 4-byte mask. The shift is even and at most 30, so both bits stay within the mask: control 1
// gives shift 0, control 16 gives 30 and control 17 wraps to 0.
Bytes RowanVendorControlBlock() {
  // The effect switch's two bits in the mask: readable 2c - 2, settable 2c - 1 (mod 32).
  constexpr std::uint32_t kSwitchBits = 3u << ((2 * rowan::kEffectControl - 2) % 32);
  Bytes block(16, 0);
  PutU16(block, 22);
  PutU32(block, kSwitchBits);
  return block;
}

std::unique_ptr<AudioDevice> MakeRowanDevice() { return MakeRowanDevice(rowan::kVendorId, rowan::kProductId); }

namespace {

std::unique_ptr<AudioDevice> MakeRowan(std::uint16_t vendorId, std::uint16_t productId,
                                       std::uint16_t outputTerminalType, bool capture) {
  DeviceDescriptorSpec ids;
  ids.idVendor = vendorId;
  ids.idProduct = productId;
  auto d = std::make_unique<AudioDevice>(Speed::kHigh, DeviceDescriptor(ids),
                                         std::vector<Bytes>{RowanDeviceConfiguration(outputTerminalType, capture)});
  d->SetDeviceQualifier(DeviceQualifierDescriptor(ids));
  d->SetString(1, u"Varen Test Audio");
  d->SetString(2, u"Varen Rowan Headphones");
  d->SetString(3, u"VT0003");
  d->SetString(rowan::kModelStringIndex, rowan::kModelText);
  d->SetClockRates(rowan::kClockSource, {44100, 48000});
  d->SetControlValue(rowan::kClockSource, kCs2SamFreq, 0, {0x80, 0xBB, 0x00, 0x00});  // 48 kHz
  // The block marks the effect switch as present and the next line starts it at 0; both use
  // kEffectControl, so they stay on the same control.
  d->SetEntityMemory(rowan::kFeatureUnit, RowanVendorControlBlock());
  d->SetControlValue(rowan::kFeatureUnit, rowan::kEffectControl, 0, {0});
  d->AddEndpoint(rowan::kRenderEndpoint, std::make_shared<IsoOutSink>());
  auto feedback = std::make_shared<FeedbackSource>(Speed::kHigh);
  feedback->SetDataPacketsPerMs(8);
  d->AddEndpoint(rowan::kFeedbackEndpoint, feedback);
  if (capture) d->AddEndpoint(rowan::kCaptureEndpoint, std::make_shared<IsoInSource>());
  return d;
}

}  // namespace

std::unique_ptr<AudioDevice> MakeRowanDevice(std::uint16_t vendorId, std::uint16_t productId,
                                             std::uint16_t outputTerminalType) {
  return MakeRowan(vendorId, productId, outputTerminalType, false);
}

// Has the same ids and strings as the default device, so a host can tell the two apart only by the
// configuration.
std::unique_ptr<AudioDevice> MakeRowanCaptureDevice() {
  return MakeRowan(rowan::kVendorId, rowan::kProductId, kTermHeadphones, true);
}

}  // namespace usbdevices
