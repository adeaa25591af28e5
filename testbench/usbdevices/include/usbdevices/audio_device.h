// A simulated USB Audio Class 1.0 or 2.0 device. It reads its own configuration
// descriptor and answers the class requests of every entity it declares: feature-unit
// controls (mute, volume, bass, mid, treble, AGC, loudness, ...) with CUR and
// MIN/MAX/RES (UAC 1.0) or RANGE (UAC 2.0), selectors, mixers, UAC 1.0 endpoint
// sampling frequency, UAC 2.0 clock frequency and validity, the streaming
// interfaces' alternate-setting controls, entity memory, and the jack and
// terminal-type requests of the maker's terminals. Values can be changed from the
// device side, with the status interrupt the device would send.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>

#include "usbdevices/usb_device.h"

namespace usbdevices {

// The maker effects a device's firmware and driver package offer, as the maker's
// configuration library reports them ("GetSupportFeature": seven decimal fields, the
// first the endpoint's effect bits, the fifth and seventh two more words, the others
// 0). A playback and a recording endpoint carry their own first field.
struct MakerFeatures {
  std::uint32_t playback = 0;   // first field on playback endpoints
  std::uint32_t recording = 0;  // first field on recording endpoints
  std::uint32_t flags2 = 0;     // fifth field (playback endpoints)
  std::uint32_t flags3 = 0;     // seventh field (playback endpoints)
  std::u16string Text(bool recordingEndpoint) const;
};

// The bits of those words.
namespace makerfeature {
inline constexpr std::uint32_t kVirtualSpeaker = 0x1, kEnvironment = 0x2, kEqualizer = 0x4, kFlexBass = 0x8,
                               kZorvSurroundHeadphone = 0x20, kZorvSurroundSpeakers = 0x40, kSurroundMax = 0x80,
                               kNoiseReduction = 0x200, kBeamForming = 0x400, kEchoCancellation = 0x800,
                               kEnc = 0x1000, kPitchShifter = 0x2000, kVocalFading = 0x4000, kSingingEcho = 0x8000,
                               kMagicVoice = 0x20000, kZorvVoiceClarity = 0x40000, kZorvDynamicBass = 0x80000,
                               kZorvSmartVolume = 0x100000, kZorvAudioBrilliant = 0x200000,
                               kAiNoiseReduction = 0x4000000;
// The fifth field.
inline constexpr std::uint32_t kNeoPc = 0x40, kSurroundSensation = 0x80;
}  // namespace makerfeature

class AudioDevice : public UsbDevice {
 public:
  AudioDevice(platform::usb::Speed speed, Bytes deviceDescriptor, std::vector<Bytes> configurations);

  int ClassVersion() const { return version_; }  // 1 or 2; 0 without an audio-control interface
  std::uint8_t AudioControlInterface() const { return acInterface_; }

  // One control of one entity: CUR as bytes (little-endian, the control's own size).
  Bytes ControlValue(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) const;
  bool HasControl(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) const;
  // Sets CUR as the device itself would, without telling the host.
  void SetControlValue(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes value);
  // Sets CUR and sends the status interrupt for it (UAC 1.0 status word or UAC 2.0
  // interrupt data message) on the audio-control interrupt endpoint.
  void ChangeFromDevice(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes value);
  // MIN/MAX/RES (UAC 1.0) or the single RANGE sub-range (UAC 2.0) of a level control.
  void SetControlRange(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, std::int32_t minimum,
                       std::int32_t maximum, std::int32_t resolution);
  // UAC 2.0 RANGE answer replaced as a whole (for several sub-ranges or odd ones).
  void SetRawRange(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes range);

  // What a word of an entity's level controls means in dB: the class's 1/256 dB,
  // unless the device keeps that entity's levels in a scale of its own (a controller's
  // chip scale), set once before the device is plugged in.
  using LevelScale = std::function<double(std::int16_t word)>;
  void SetLevelScale(std::uint8_t entity, LevelScale scale);
  double LevelDb(std::uint8_t entity, std::int16_t word) const;

  // UAC 2.0 clock sources: discrete rates offered by RANGE; CUR must be one of them.
  void SetClockRates(std::uint8_t clockId, const std::vector<std::uint32_t>& rates);
  std::uint32_t ClockRate(std::uint8_t clockId) const;
  void SetClockValid(std::uint8_t clockId, bool valid);
  // UAC 1.0 endpoint sampling frequency.
  std::uint32_t EndpointRate(std::uint8_t endpointAddress) const;
  // The rate a streaming interface's data currently runs at.
  std::uint32_t StreamRate(std::uint8_t interfaceNumber) const;

  // UAC 2.0 valid-alternate-settings answer of a streaming interface
  // ({bControlSize, bitmap...}); by default every alternate setting is valid.
  void SetValidAlternateSettings(std::uint8_t interfaceNumber, Bytes answer);

  // GET_MEM / MEM of an entity: bytes from offset wValue. Without memory: STALL.
  void SetEntityMemory(std::uint8_t entity, Bytes memory);

  // Jack and terminal-type requests of a terminal (stalled for terminals without).
  struct TerminalJacks {
    // 8-byte jack entries per USB terminal type (the type selected when they are read).
    std::map<std::uint16_t, std::vector<std::array<std::uint8_t, 8>>> jacksByType;
    std::uint32_t connectedMask = 0x3;
    std::vector<std::uint16_t> selectableTypes;  // empty: the type-list request stalls
    std::uint16_t currentType = 0;
  };
  void SetTerminalJacks(std::uint8_t terminalId, TerminalJacks jacks);
  std::uint16_t TerminalCurrentType(std::uint8_t terminalId) const;
  // The channels whose jacks sense a plug (the connected-channels answer), changed from
  // the device side with an interrupt for the terminal's connector control (none for a
  // device off the bus).
  void SetJackConnectedMask(std::uint8_t terminalId, std::uint32_t mask, bool interrupt = true);
  // Changes the terminal's type from the device side and interrupts for it.
  void ChangeTerminalTypeFromDevice(std::uint8_t terminalId, std::uint16_t type);

  // The audio-control interface's interrupt IN endpoint (null when it has none).
  std::shared_ptr<InterruptInEndpoint> StatusEndpoint() const;

  // The maker effects declared with the device (none unless set).
  void SetMakerFeatures(MakerFeatures features) { features_ = features; }
  const MakerFeatures& Features() const { return features_; }

 protected:
  PcmFormat StreamFormat(std::uint8_t interfaceNumber, std::uint8_t alternate) const override;

 private:
  struct Control {
    std::uint8_t size = 1;
    bool isSigned = false;
    bool writable = true;
    bool hasRange = false;
    bool silence = false;  // 0x8000 accepted for a 2-byte level
    std::int64_t minimum = 0, maximum = 0, resolution = 0;
    Bytes cur;
    Bytes rawRange;  // replaces the computed RANGE answer (UAC 2.0)
  };
  using Key = std::uint32_t;
  static Key UnitKey(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel);
  static Key EndpointKey(std::uint8_t address);

  void Build();
  void AddFeatureControl(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, bool writable);
  void RouteRequests();
  ControlReply Uac1Request(const SetupPacket& s, std::span<const std::uint8_t> out);
  ControlReply Uac2Request(const SetupPacket& s, std::span<const std::uint8_t> out);
  ControlReply EndpointRequest(const SetupPacket& s, std::span<const std::uint8_t> out);
  ControlReply StreamingRequest(const SetupPacket& s, std::span<const std::uint8_t> out);
  std::optional<ControlReply> JackRequest(const SetupPacket& s, std::span<const std::uint8_t> out, bool vendor);
  ControlReply MemoryRequest(std::uint8_t entity, std::uint16_t offset, std::uint16_t length) const;
  bool Store(Control& c, std::span<const std::uint8_t> out);
  Bytes Encode(std::int64_t v, std::uint8_t size) const;
  std::uint8_t ClockOf(std::uint8_t terminalId) const;
  void Interrupt(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel);

  int version_ = 0;
  std::uint8_t acInterface_ = 0xFF;
  std::uint8_t statusEndpoint_ = 0;
  std::map<Key, Control> controls_;
  std::map<std::uint8_t, LevelScale> levelScales_;
  std::map<std::uint8_t, std::vector<std::uint32_t>> clockRates_;
  std::map<std::uint8_t, std::vector<std::uint32_t>> endpointRates_;  // UAC 1.0 discrete rates
  std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>> endpointRanges_;  // UAC 1.0 continuous
  std::map<std::uint8_t, std::uint8_t> clockSelectors_;  // selector id → nothing (present)
  std::map<std::uint8_t, std::uint8_t> terminalClock_;   // terminal id → clock entity id
  std::map<std::uint8_t, std::uint8_t> terminalSubtype_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> selectorSources_;
  std::map<std::uint8_t, Bytes> validAlternates_;
  std::map<std::uint8_t, Bytes> memory_;
  std::map<std::uint8_t, TerminalJacks> jacks_;
  std::set<std::uint8_t> streamingInterfaces_;
  std::set<std::uint8_t> mixers_;
  MakerFeatures features_;
  Control* FindOrMixer(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel);
};

}  // namespace usbdevices
