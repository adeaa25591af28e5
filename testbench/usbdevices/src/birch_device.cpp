/*
 * Builds a simulated full-speed UAC 1.0 device with an added HID interface, on top of AudioDevice.
 * Controller describes the audio units and streams, from which the base class derives its
 * controls; the constructor then adds routes for chip reads and HID reports, and the two streaming
 * endpoints. Output reports write chip registers, and input reports replay a scripted button, both
 * under birchMu_. The functions at the end supply ready-made devices and a table of ids to look up
 * by name.
 */
#include "usbdevices/birch_device.h"

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

namespace {

constexpr std::uint8_t kChipRequest = 0x81;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kGetReport = 0x01;

// Adds one playback alternate setting. rates must not be empty and its highest rate must come
// last, because back() decides the packet size.
void PlaybackSetting(ConfigBuilder& b, std::uint8_t alternate, std::uint8_t channels,
                     const std::vector<std::uint32_t>& rates) {
  // Room for one millisecond of 16-bit samples plus one spare frame: 48000 Hz with 8 channels
  // gives (48 + 1) * 8 * 2 = 784 bytes. The spare also covers 44100 Hz, where 44.1 frames are due
  // per millisecond.
  const std::uint16_t packet = static_cast<std::uint16_t>((rates.back() / 1000 + 1) * channels * 2);
  b.Interface(birch::kRenderInterface, alternate, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, channels, 2, 16, rates)
      .AudioEndpoint(birch::kRenderEndpoint, kEpIsochronous | kEpAdaptive, packet, 1)
      .Uac1IsoEndpointGeneral(0x01);
}

// Units name their sources by id, so a source may be declared later: mixer 12 takes unit 11, which
// follows further down. Changing an id means changing the places that refer to it.
ConfigBuilder Controller() {
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({birch::kRenderInterface, birch::kCaptureInterface})
      .Uac1InputTerminal(1, kTermUsbStreaming, 8, 0x063F)
      .Uac1InputTerminal(5, kTermMicrophone, 2, 0x0003)
      .Uac1FeatureUnit(8, 5, 1, {0x03, 0x00, 0x00})
      .Uac1FeatureUnit(9, 5, 1, {0x03, 0x00, 0x00})
      .Uac1MixerUnit(12, {1, 9, 11}, 8, 0x063F, Bytes(12, 0))
      .Uac1FeatureUnit(13, 12, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
      .Uac1OutputTerminal(3, kTermSpeaker, 13)
      .Uac1MixerUnit(14, {12}, 2, 0x0003, Bytes(2, 0))
      .Uac1OutputTerminal(7, kTermUsbStreaming, 17)
      .Uac1SelectorUnit(17, {8, 15, 16, 2})
      .Uac1InputTerminal(6, kTermLineConnector, 2, 0x0003)
      .Uac1FeatureUnit(15, 6, 1, {0x03, 0x00, 0x00})
      .Uac1FeatureUnit(11, 6, 1, {0x03, 0x00, 0x00})
      .Uac1InputTerminal(4, kTermSpdif, 2, 0x0003)
      .Uac1FeatureUnit(2, 14, 1, {0x03, 0x00, 0x00})
      .Uac1FeatureUnit(16, 4, 1, {0x03, 0x00, 0x00});
  b.Interface(birch::kRenderInterface, 0, kClassAudio, kSubclassAudioStreaming, 0);
  // The playback settings share one endpoint, so AudioDevice merges their rates. Setting 5 lists
  // 44100 alone, yet the endpoint as a whole still accepts 48000.
  PlaybackSetting(b, 1, 8, {44100, 48000});
  PlaybackSetting(b, 2, 2, {44100, 48000});
  PlaybackSetting(b, 3, 4, {44100, 48000});
  PlaybackSetting(b, 4, 6, {44100, 48000});
  PlaybackSetting(b, 5, 2, {44100});
  b.Interface(birch::kCaptureInterface, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(birch::kCaptureInterface, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(7, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(birch::kCaptureEndpoint, kEpIsochronous | kEpAsync, 196, 1)
      .Uac1IsoEndpointGeneral(0x01);
  return b;
}

// A report descriptor of one vendor input report (3 bytes) and one output report (4).
const Bytes kReportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                 0x75, 0x08, 0x95, 0x03, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x02,
                                 0x91, 0x02, 0xC0};

}  // namespace

// Covers the audio interfaces without the HID interface, which the constructor below adds to the
// same base.
Bytes BirchConfiguration() { return Controller().OverrideNumInterfaces(3).Build(); }

// The base constructor has parsed the descriptors and set up the audio routes before this body
// adds its own. The length in the HID descriptor comes from kReportDescriptor, so the two stay in
// step.
BirchDevice::BirchDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t chip9, std::uint8_t chip8)
    : AudioDevice(Speed::kFull,
                  [&] {
                    DeviceDescriptorSpec spec;
                    spec.bcdUSB = 0x0110;
                    spec.deviceClass = 0xFF;
                    spec.deviceSubClass = 0;
                    spec.deviceProtocol = 0;
                    spec.idVendor = vendorId;
                    spec.idProduct = productId;
                    return DeviceDescriptor(spec);
                  }(),
                  std::vector<Bytes>{Controller()
                                         .Interface(birch::kHidInterface, 0, 0x03, 0, 0)
                                         .Hid(static_cast<std::uint16_t>(kReportDescriptor.size()))
                                         .Build()}) {
  AddHidInterface({birch::kHidInterface, kReportDescriptor, 0});
  RequestMatch chip(0xC3, kChipRequest);
  // Answers one byte for index 9 or 8 and stalls on other indexes. The values are captured by copy
  // because the handler outlives the constructor's arguments.
  Router().Route(chip, [chip9, chip8](const SetupPacket& s, auto) {
    if (s.wIndex == 9) return ControlReply::Ack({chip9});
    if (s.wIndex == 8) return ControlReply::Ack({chip8});
    return ControlReply::Stall();
  });
  RequestMatch set(0x21, kSetReport, 0x0200, birch::kHidInterface);
  Router().Route(set, [this](const SetupPacket&, std::span<const std::uint8_t> out) {
    // A report is 0x20, low byte, high byte, register index: 20 34 12 01 sets register 1 to
    // 0x1234. Wrong length, first byte or index stalls, and such reports are not recorded.
    if (out.size() != 4 || out[0] != 0x20 || out[3] >= chip_.size()) return ControlReply::Stall();
    std::lock_guard g(birchMu_);
    outputReports_.push_back({out[0], out[1], out[2], out[3]});
    chip_[out[3]] = static_cast<std::uint16_t>(out[1] | (out[2] << 8));
    return ControlReply::Ack();
  });
  RequestMatch get(0xA1, kGetReport, 0x0100, birch::kHidInterface);
  Router().Route(get, [this](const SetupPacket&, auto) {
    std::function<void(std::size_t)> hook;
    std::size_t poll = 0;
    bool bit = false;
    {
      std::lock_guard g(birchMu_);
      // Takes one script step per poll; once the script is used up, the last state is held. The
      // script {true, false} gives 0x10, then 0x00 from there on.
      if (scriptAt_ < script_.size()) held_ = script_[scriptAt_++];
      bit = held_;
      poll = ++polls_;
      hook = hook_;
    }
    // Called after birchMu_ is released, so the hook may call ScriptButton or Polls, which take
    // that lock. This poll's bit is already fixed, so a new script takes effect at the next one.
    if (hook) hook(poll);
    return ControlReply::Ack({static_cast<std::uint8_t>(bit ? 0x10 : 0x00), 0x00, 0x00});
  });
  AddEndpoint(birch::kRenderEndpoint, std::make_shared<IsoOutSink>());
  AddEndpoint(birch::kCaptureEndpoint, std::make_shared<IsoInSource>());
}

// Returns 0 for an index outside the register set.
std::uint16_t BirchDevice::ChipRegister(std::uint8_t index) const {
  std::lock_guard g(birchMu_);
  return index < chip_.size() ? chip_[index] : 0;
}

std::vector<std::array<std::uint8_t, 4>> BirchDevice::OutputReports() const {
  std::lock_guard g(birchMu_);
  return outputReports_;
}

// Starts the new script from its beginning. The held state and the poll count are kept, so an
// empty script leaves the button as it was.
void BirchDevice::ScriptButton(std::vector<bool> bitSet) {
  std::lock_guard g(birchMu_);
  script_ = std::move(bitSet);
  scriptAt_ = 0;
}

std::size_t BirchDevice::Polls() const {
  std::lock_guard g(birchMu_);
  return polls_;
}

void BirchDevice::OnPoll(std::function<void(std::size_t)> hook) {
  std::lock_guard g(birchMu_);
  hook_ = std::move(hook);
}

std::unique_ptr<BirchDevice> MakeBirchDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t chip9,
                                             std::uint8_t chip8) {
  auto d = std::make_unique<BirchDevice>(vendorId, productId, chip9, chip8);
  d->SetString(1, u"Varen Test Audio");
  d->SetString(2, u"Varen Birch");
  d->SetString(3, u"VT0005");
  // This string begins with three raw code units, two of them control characters, so it is not
  // plain text from the start.
  d->SetString(0x50, std::u16string{0x000B, 0x0005, 0x0050} + u" Birch");
  return d;
}

const std::vector<BirchTableDevice>& BirchTableDevices() {
  static const std::vector<BirchTableDevice> kDevices = {
      {"birch-1e7d-3750", 0x1E7D, 0x3750}, {"birch-5131-001c", 0x5131, 0x001C}, {"birch-28da-268e", 0x28DA, 0x268E},
      {"birch-0d8c-0163", 0x0D8C, 0x0163}, {"birch-0d8c-0053", 0x0D8C, 0x0053}, {"birch-0d8c-0078", 0x0D8C, 0x0078},
      {"birch-0a1b-0110", 0x0A1B, 0x0110}, {"birch-0a6a-0160", 0x0A6A, 0x0160}, {"birch-default", 0x1209, 0xA740},
  };
  return kDevices;
}

// Needs the exact name and returns null when none matches. The result points into the static
// table, so it stays valid and must not be deleted.
const BirchTableDevice* FindBirchTableDevice(const std::string& name) {
  for (const auto& d : BirchTableDevices())
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace usbdevices
