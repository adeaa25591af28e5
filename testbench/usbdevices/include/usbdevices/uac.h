// USB chapter-9 and USB Audio Class numbers the simulated devices use.
#pragma once

#include <cstdint>

namespace usbdevices {

// Descriptor types.
inline constexpr std::uint8_t kDescDevice = 0x01;
inline constexpr std::uint8_t kDescConfiguration = 0x02;
inline constexpr std::uint8_t kDescString = 0x03;
inline constexpr std::uint8_t kDescInterface = 0x04;
inline constexpr std::uint8_t kDescEndpoint = 0x05;
inline constexpr std::uint8_t kDescDeviceQualifier = 0x06;
// A descriptor of this type has the layout of a configuration descriptor, differing in its type
// byte, and describes the device at the speed it is not running at.
inline constexpr std::uint8_t kDescOtherSpeed = 0x07;
inline constexpr std::uint8_t kDescInterfaceAssociation = 0x0B;
inline constexpr std::uint8_t kDescHid = 0x21;
// The configuration carries only the HID descriptor (0x21) with this one's length; the report
// descriptor itself is fetched by a separate request to the interface.
inline constexpr std::uint8_t kDescHidReport = 0x22;
// Class-specific types are the standard type with 0x20 added: 0x04 gives 0x24 here, and endpoint
// 0x05 gives 0x25.
inline constexpr std::uint8_t kDescCsInterface = 0x24;
inline constexpr std::uint8_t kDescCsEndpoint = 0x25;

// Standard requests.
inline constexpr std::uint8_t kReqGetStatus = 0x00;
inline constexpr std::uint8_t kReqClearFeature = 0x01;
inline constexpr std::uint8_t kReqSetFeature = 0x03;
// The new address takes effect only after the status stage, which still completes at the old one.
inline constexpr std::uint8_t kReqSetAddress = 0x05;
inline constexpr std::uint8_t kReqGetDescriptor = 0x06;
inline constexpr std::uint8_t kReqGetConfiguration = 0x08;
inline constexpr std::uint8_t kReqSetConfiguration = 0x09;
inline constexpr std::uint8_t kReqGetInterface = 0x0A;
inline constexpr std::uint8_t kReqSetInterface = 0x0B;

// Endpoint attributes.
inline constexpr std::uint8_t kEpIsochronous = 0x01;
inline constexpr std::uint8_t kEpBulk = 0x02;
inline constexpr std::uint8_t kEpInterrupt = 0x03;
inline constexpr std::uint8_t kEpAsync = 0x04;
inline constexpr std::uint8_t kEpAdaptive = 0x08;
// Synchronisation is a two-bit field, so this value contains both the async and adaptive bits;
// mask with 0x0C and compare, since testing one bit would mistake a synchronous endpoint for
// another kind.
inline constexpr std::uint8_t kEpSync = 0x0C;
// Usage is a separate field, combined by OR: an isochronous feedback endpoint is 0x01 | 0x10 =
// 0x11, and an asynchronous implicit-feedback data endpoint is 0x01 | 0x04 | 0x20 = 0x25.
inline constexpr std::uint8_t kEpFeedback = 0x10;
inline constexpr std::uint8_t kEpImplicitFeedback = 0x20;

// Interface classes.
inline constexpr std::uint8_t kClassAudio = 0x01;
inline constexpr std::uint8_t kSubclassAudioControl = 0x01;
inline constexpr std::uint8_t kSubclassAudioStreaming = 0x02;
inline constexpr std::uint8_t kSubclassMidiStreaming = 0x03;
inline constexpr std::uint8_t kProtocolUac1 = 0x00;
inline constexpr std::uint8_t kProtocolUac2 = 0x20;
inline constexpr std::uint8_t kClassHid = 0x03;

// Audio-control descriptor subtypes.
inline constexpr std::uint8_t kAcHeader = 0x01;
inline constexpr std::uint8_t kAcInputTerminal = 0x02;
inline constexpr std::uint8_t kAcOutputTerminal = 0x03;
inline constexpr std::uint8_t kAcMixerUnit = 0x04;
inline constexpr std::uint8_t kAcSelectorUnit = 0x05;
inline constexpr std::uint8_t kAcFeatureUnit = 0x06;
inline constexpr std::uint8_t kAc1ProcessingUnit = 0x07;
inline constexpr std::uint8_t kAc1ExtensionUnit = 0x08;
// Subtypes 0x07 and 0x08 change meaning between versions, so a parser needs the interface protocol
// first: 0x07 is a processing unit under UAC 1.0 and an effect unit here.
inline constexpr std::uint8_t kAc2EffectUnit = 0x07;
inline constexpr std::uint8_t kAc2ProcessingUnit = 0x08;
inline constexpr std::uint8_t kAc2ExtensionUnit = 0x09;
inline constexpr std::uint8_t kAc2ClockSource = 0x0A;
inline constexpr std::uint8_t kAc2ClockSelector = 0x0B;
inline constexpr std::uint8_t kAc2ClockMultiplier = 0x0C;

// Audio-streaming descriptor subtypes.
inline constexpr std::uint8_t kAsGeneral = 0x01;
inline constexpr std::uint8_t kAsFormatType = 0x02;
// Shares its value with the streaming general subtype; the descriptor type, 0x25 against 0x24,
// tells them apart.
inline constexpr std::uint8_t kEpGeneral = 0x01;
inline constexpr std::uint8_t kFormatTypeI = 0x01;
inline constexpr std::uint8_t kFormatTypeIII = 0x03;

// Terminal types.
inline constexpr std::uint16_t kTermUsbStreaming = 0x0101;
inline constexpr std::uint16_t kTermMicrophone = 0x0201;
inline constexpr std::uint16_t kTermSpeaker = 0x0301;
inline constexpr std::uint16_t kTermHeadphones = 0x0302;
inline constexpr std::uint16_t kTermHeadset = 0x0402;
inline constexpr std::uint16_t kTermLineConnector = 0x0603;
inline constexpr std::uint16_t kTermSpdif = 0x0605;

// UAC 1.0 request codes.
inline constexpr std::uint8_t kUac1SetCur = 0x01;
inline constexpr std::uint8_t kUac1SetMin = 0x02;
inline constexpr std::uint8_t kUac1SetMax = 0x03;
inline constexpr std::uint8_t kUac1SetRes = 0x04;
inline constexpr std::uint8_t kUac1SetMem = 0x05;
// Each GET code is its SET code with bit 7 set: 0x01 becomes 0x81.
inline constexpr std::uint8_t kUac1GetCur = 0x81;
inline constexpr std::uint8_t kUac1GetMin = 0x82;
inline constexpr std::uint8_t kUac1GetMax = 0x83;
inline constexpr std::uint8_t kUac1GetRes = 0x84;
inline constexpr std::uint8_t kUac1GetMem = 0x85;

// UAC 2.0 request codes (direction from bmRequestType).
inline constexpr std::uint8_t kUac2Cur = 0x01;
// One reply holds a count and then min, max and resolution triplets, replacing three separate UAC
// 1.0 requests.
inline constexpr std::uint8_t kUac2Range = 0x02;
inline constexpr std::uint8_t kUac2Mem = 0x03;

// Feature-unit control selectors (both versions).
inline constexpr std::uint8_t kFuMute = 0x01;
// Descriptors flag controls by selector minus one: volume is bit 1 in a UAC 1.0 mask, but the pair
// of bits 2-3 in a UAC 2.0 one.
inline constexpr std::uint8_t kFuVolume = 0x02;
inline constexpr std::uint8_t kFuBass = 0x03;
inline constexpr std::uint8_t kFuMid = 0x04;
inline constexpr std::uint8_t kFuTreble = 0x05;
inline constexpr std::uint8_t kFuGraphicEq = 0x06;
inline constexpr std::uint8_t kFuAgc = 0x07;
inline constexpr std::uint8_t kFuDelay = 0x08;
inline constexpr std::uint8_t kFuBassBoost = 0x09;
inline constexpr std::uint8_t kFuLoudness = 0x0A;
inline constexpr std::uint8_t kFu2InputGain = 0x0B;
inline constexpr std::uint8_t kFu2InputGainPad = 0x0C;

// UAC 1.0 endpoint control and UAC 2.0 clock-source / streaming controls.
inline constexpr std::uint8_t kEp1SamplingFreq = 0x01;
inline constexpr std::uint8_t kEp1Pitch = 0x02;
// Addressed to a clock entity rather than an endpoint, with a four-byte rate instead of three:
// 48000 is 80 BB 00 00 here and 80 BB 00 in UAC 1.0.
inline constexpr std::uint8_t kCs2SamFreq = 0x01;
inline constexpr std::uint8_t kCs2ClockValid = 0x02;
inline constexpr std::uint8_t kSu2Selector = 0x01;
inline constexpr std::uint8_t kAs2ActAltSetting = 0x01;
inline constexpr std::uint8_t kAs2ValidAltSettings = 0x02;

// HID class requests.
inline constexpr std::uint8_t kHidGetReport = 0x01;
inline constexpr std::uint8_t kHidGetIdle = 0x02;
inline constexpr std::uint8_t kHidGetProtocol = 0x03;
// The value field holds the report type in its high byte and the id in its low byte, so feature
// report 1 is 0x0301.
inline constexpr std::uint8_t kHidSetReport = 0x09;
inline constexpr std::uint8_t kHidSetIdle = 0x0A;
inline constexpr std::uint8_t kHidSetProtocol = 0x0B;

}  // namespace usbdevices
