// A small language for writing USB descriptors as exact bytes.
//
//   auto cfg = ConfigBuilder()
//       .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
//       .Uac1Header({1})
//       .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
//       .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
//       .Uac1OutputTerminal(3, kTermSpeaker, 2)
//       .Build();
//
// Build() fills the counts and lengths a device computes (wTotalLength, bNumInterfaces,
// bNumEndpoints, the audio-control header's wTotalLength) unless a test overrides them
// to make the descriptor deliberately wrong. Raw() inserts any bytes as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbdevices {

using Bytes = std::vector<std::uint8_t>;

struct DeviceDescriptorSpec {
  std::uint16_t bcdUSB = 0x0200;
  std::uint8_t deviceClass = 0xEF;     // miscellaneous (interface association)
  std::uint8_t deviceSubClass = 0x02;
  std::uint8_t deviceProtocol = 0x01;
  std::uint8_t maxPacketSize0 = 64;
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t bcdDevice = 0x0100;
  std::uint8_t iManufacturer = 1;
  std::uint8_t iProduct = 2;
  std::uint8_t iSerialNumber = 3;
  std::uint8_t numConfigurations = 1;
};

Bytes DeviceDescriptor(const DeviceDescriptorSpec& spec);
// A device qualifier for a high-speed device (bcdUSB and class copied from the device descriptor).
Bytes DeviceQualifierDescriptor(const DeviceDescriptorSpec& spec);
// String descriptor with UTF-16LE text; index 0 takes the language list instead.
Bytes StringDescriptor(const std::u16string& text);
Bytes LanguageDescriptor(const std::vector<std::uint16_t>& languages = {0x0409});

class ConfigBuilder {
 public:
  explicit ConfigBuilder(std::uint8_t configurationValue = 1, std::uint8_t attributes = 0x80,
                         std::uint8_t maxPower = 50, std::uint8_t iConfiguration = 0);

  // Standard descriptors.
  ConfigBuilder& Iad(std::uint8_t firstInterface, std::uint8_t interfaceCount, std::uint8_t functionClass,
                     std::uint8_t functionSubClass, std::uint8_t functionProtocol, std::uint8_t iFunction = 0);
  ConfigBuilder& Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t interfaceClass,
                           std::uint8_t interfaceSubClass, std::uint8_t interfaceProtocol,
                           std::uint8_t iInterface = 0);
  ConfigBuilder& Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                          std::uint8_t interval);
  // The 9-byte endpoint descriptor of UAC 1.0 streaming endpoints.
  ConfigBuilder& AudioEndpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                               std::uint8_t interval, std::uint8_t refresh = 0, std::uint8_t synchAddress = 0);
  ConfigBuilder& Hid(std::uint16_t reportDescriptorLength, std::uint16_t bcdHid = 0x0111,
                     std::uint8_t countryCode = 0);
  ConfigBuilder& Raw(Bytes bytes);

  // UAC 1.0 audio control.
  ConfigBuilder& Uac1Header(const std::vector<std::uint8_t>& streamingInterfaces, std::uint16_t bcdAdc = 0x0100);
  ConfigBuilder& Uac1InputTerminal(std::uint8_t id, std::uint16_t terminalType, std::uint8_t channels,
                                   std::uint16_t channelConfig, std::uint8_t assocTerminal = 0,
                                   std::uint8_t iChannelNames = 0, std::uint8_t iTerminal = 0);
  ConfigBuilder& Uac1OutputTerminal(std::uint8_t id, std::uint16_t terminalType, std::uint8_t source,
                                    std::uint8_t assocTerminal = 0, std::uint8_t iTerminal = 0);
  // controls: one bitmap per channel, master first; controlSize bytes each.
  ConfigBuilder& Uac1FeatureUnit(std::uint8_t id, std::uint8_t source, std::uint8_t controlSize,
                                 const std::vector<std::uint32_t>& controls, std::uint8_t iFeature = 0);
  ConfigBuilder& Uac1SelectorUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                  std::uint8_t iSelector = 0);
  ConfigBuilder& Uac1MixerUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources, std::uint8_t channels,
                               std::uint16_t channelConfig, const Bytes& controls, std::uint8_t iMixer = 0);

  // UAC 1.0 audio streaming.
  ConfigBuilder& Uac1AsGeneral(std::uint8_t terminalLink, std::uint8_t delay, std::uint16_t formatTag);
  // Discrete rates; formatType 1 (TYPE_I) or 3 (TYPE_III).
  ConfigBuilder& Uac1FormatType(std::uint8_t formatType, std::uint8_t channels, std::uint8_t subframeSize,
                                std::uint8_t bitResolution, const std::vector<std::uint32_t>& rates);
  ConfigBuilder& Uac1FormatTypeContinuous(std::uint8_t formatType, std::uint8_t channels,
                                          std::uint8_t subframeSize, std::uint8_t bitResolution,
                                          std::uint32_t lowerRate, std::uint32_t upperRate);
  ConfigBuilder& Uac1IsoEndpointGeneral(std::uint8_t attributes, std::uint8_t lockDelayUnits = 0,
                                        std::uint16_t lockDelay = 0);

  // UAC 2.0 audio control.
  ConfigBuilder& Uac2Header(std::uint8_t category, std::uint8_t controls = 0, std::uint16_t bcdAdc = 0x0200);
  ConfigBuilder& Uac2ClockSource(std::uint8_t id, std::uint8_t attributes, std::uint8_t controls,
                                 std::uint8_t assocTerminal = 0, std::uint8_t iClock = 0);
  ConfigBuilder& Uac2ClockSelector(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                   std::uint8_t controls = 0);
  ConfigBuilder& Uac2InputTerminal(std::uint8_t id, std::uint16_t terminalType, std::uint8_t clock,
                                   std::uint8_t channels, std::uint32_t channelConfig, std::uint16_t controls = 0,
                                   std::uint8_t assocTerminal = 0);
  ConfigBuilder& Uac2OutputTerminal(std::uint8_t id, std::uint16_t terminalType, std::uint8_t source,
                                    std::uint8_t clock, std::uint16_t controls = 0, std::uint8_t assocTerminal = 0);
  // controls: one 32-bit bitmap per channel, master first (2 bits per control).
  ConfigBuilder& Uac2FeatureUnit(std::uint8_t id, std::uint8_t source, const std::vector<std::uint32_t>& controls);
  ConfigBuilder& Uac2SelectorUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                  std::uint8_t controls = 0x03);
  ConfigBuilder& Uac2MixerUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources, std::uint8_t channels,
                               std::uint32_t channelConfig, const Bytes& mixerControls);

  // UAC 2.0 audio streaming.
  ConfigBuilder& Uac2AsGeneral(std::uint8_t terminalLink, std::uint8_t controls, std::uint8_t formatType,
                               std::uint32_t formats, std::uint8_t channels, std::uint32_t channelConfig);
  ConfigBuilder& Uac2FormatTypeI(std::uint8_t subslotSize, std::uint8_t bitResolution);
  ConfigBuilder& Uac2IsoEndpointGeneral(std::uint8_t attributes = 0, std::uint8_t controls = 0,
                                        std::uint8_t lockDelayUnits = 0, std::uint16_t lockDelay = 0);

  // Deliberate faults: replace a computed field, or the length byte of the last
  // descriptor added (the bytes stay as written).
  ConfigBuilder& OverrideTotalLength(std::uint16_t totalLength);
  ConfigBuilder& OverrideNumInterfaces(std::uint8_t count);
  ConfigBuilder& OverrideLastLength(std::uint8_t bLength);
  ConfigBuilder& OverrideLastNumEndpoints(std::uint8_t count);  // the last interface descriptor
  ConfigBuilder& OverrideAcHeaderTotalLength(std::uint16_t totalLength);

  Bytes Build() const;

 private:
  struct Entry {
    Bytes bytes;
    bool raw = false;
    std::optional<std::uint8_t> lengthOverride = std::nullopt;
    std::optional<std::uint8_t> numEndpointsOverride = std::nullopt;
  };
  ConfigBuilder& Add(Bytes bytes);

  std::uint8_t configurationValue_;
  std::uint8_t attributes_;
  std::uint8_t maxPower_;
  std::uint8_t iConfiguration_;
  std::vector<Entry> entries_;
  std::optional<std::uint16_t> totalLength_;
  std::optional<std::uint8_t> numInterfaces_;
  std::optional<std::uint16_t> acHeaderTotalLength_;
  std::size_t lastInterface_ = SIZE_MAX;
};

// Little-endian writers, for tests that build odd bytes by hand.
void PutU16(Bytes& b, std::uint16_t v);
void PutU24(Bytes& b, std::uint32_t v);
void PutU32(Bytes& b, std::uint32_t v);
std::uint16_t GetU16(const std::uint8_t* p);
std::uint32_t GetU24(const std::uint8_t* p);
std::uint32_t GetU32(const std::uint8_t* p);

}  // namespace usbdevices
