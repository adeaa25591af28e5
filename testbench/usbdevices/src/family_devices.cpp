#include "usbdevices/family_devices.h"

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/rowan_device.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

namespace {

constexpr std::uint8_t kUac1ModelString = 0x50;

struct Uac1Extras {
  std::u16string model;  // empty: no model string
  std::vector<std::pair<std::uint16_t, std::uint8_t>> registers;
};

const std::vector<FamilyDevice> kDevices = {
    {"birch", "CHalBirch", 0x1209, 0xA720, false, false},
    {"sorrel", "CHalSorrel", 0x1209, 0xA721, false, false},
    {"juniper", "CHalJuniper", 0x1B1C, 0x0A06, false, false},
    {"alder", "CHalAlder", 0x3224, 0x01B0, false, false},
    {"maple", "CHalMaple", 0x0D8C, 0x032A, false, false},
    {"kvmaple", "CHalKVMaple", 0x1209, 0xA722, false, false},
    {"crvmaple-wqx", "CHalCRVMapleWQX", 0x1209, 0xA723, false, false},
    {"corvane-maple", "CHalCorvaneMaple", 0x1209, 0xA724, false, false},
    {"cedar", "CHalCedar", 0x1209, 0xA725, false, false},
    {"cedar-b", "CHalCedarB", 0x1209, 0xA726, false, false},
    {"cedar-c", "CHalCedarC", 0x1209, 0xA727, false, false},
    {"hazel", "CHalHazel", 0x1209, 0xA728, false, true},
    {"larch-a", "CHalLarchA", 0x1209, 0xA730, false, false},
    {"larch-b", "CHalLarchB", 0x1209, 0xA731, false, false},
    {"larch-c", "CHalLarchC", 0x1209, 0xA732, false, false},
    {"larch-d", "CHalLarchD", 0x1209, 0xA733, false, false},
    {"larch-e", "CHalLarchE", 0x1209, 0xA734, false, false},
    {"larch-f", "CHalLarchF", 0x1209, 0xA735, false, false},
    {"olive", "CHalOlive", 0x0D8C, 0x0334, false, false},
    {"mirrowe-olive", "CHalMirroweOlive", 0x0BDA, 0x8773, false, false},
    {"olive-b", "CHalOliveB", 0x1209, 0xA736, false, true},
    {"tandi-olive", "CHalTandiOlive", 0x1209, 0xA737, false, false},
    {"rowan", "CHalRowan", 0x36F9, 0xD001, true, false},
    {"zdl-rowan-wqx", "CHalZDLRowanWQX", 0x260D, 0x2019, true, false},
    {"qlm-rowan-t40grande", "CHalQLMRowanT40GRANDE", 0x36F9, 0xD000, true, false},
    {"qlm-rowan-t40r", "CHalQLMRowanT40R", 0x0D8C, 0x0326, true, false},
};

Uac1Extras ExtrasOf(const std::string& name) {
  if (name == "birch") return {std::u16string{0x000B, 0x0005, 0x0050} + u" Birch", {}};
  if (name == "sorrel") return {u"Sorrel", {}};
  if (name == "juniper") return {u"Juniper", {}};
  if (name == "alder") return {u"AlderRC", {{0x20, 0x00}, {0x1A, 0x08}}};
  if (name == "maple") return {u"Maple6", {{0xC0, 0xFF}, {0xC4, 0x00}}};
  if (name == "kvmaple") return {u"KVMaple", {}};
  if (name == "crvmaple-wqx") return {u"CRVMapleWQX", {}};
  if (name == "corvane-maple") return {u"Corvane", {}};
  if (name == "cedar") return {u"Cedar", {}};
  if (name == "cedar-b") return {u"CedarB", {}};
  if (name == "cedar-c") return {u"CedarC", {}};
  if (name == "hazel") return {u"Hazel", {}};
  if (name.rfind("larch-", 0) == 0) {
    std::u16string text = u"LarchA1";
    text[5] = static_cast<char16_t>(u'A' + (name[6] - 'a'));
    return {text, {}};
  }
  if (name == "olive") return {u"OliveM", {}};
  if (name == "olive-b") return {u"OliveB", {}};
  if (name == "tandi-olive") return {u"TandiOlive", {}};
  return {};
}

// The Sorrel and Juniper controllers convert the levels of their feature unit 9.
std::uint8_t RenderFeatureUnitOf(const std::string& name) {
  return name == "sorrel" || name == "juniper" ? family::kLevelScaleFeatureUnit : family::kRenderFeatureUnit;
}

}  // namespace

const std::vector<FamilyDevice>& FamilyDevices() { return kDevices; }

const FamilyDevice* FindFamilyDevice(const std::string& name) {
  for (const auto& d : kDevices) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

Bytes FamilyUac1Configuration(std::uint16_t outputTerminalType, std::uint8_t renderFeatureUnit, bool renderFeedback) {
  const std::uint8_t renderSync = renderFeedback ? kEpAsync : kEpAdaptive;
  const std::uint8_t synchAddress = renderFeedback ? family::kFeedbackEndpoint : 0;
  ConfigBuilder b(1, 0x80, 50);
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({family::kRenderInterface, family::kCaptureInterface})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x0003)
      .Uac1FeatureUnit(renderFeatureUnit, 1, 1, {0x01, 0x02, 0x02})
      .Uac1OutputTerminal(family::kOutputTerminal, outputTerminalType, renderFeatureUnit)
      .Uac1InputTerminal(4, kTermMicrophone, 1, 0x0000)
      .Uac1FeatureUnit(5, 4, 1, {0x03, 0x00})
      .Uac1OutputTerminal(6, kTermUsbStreaming, 5)
      .AudioEndpoint(family::kStatusEndpoint, kEpInterrupt, 2, 32);
  b.Interface(family::kRenderInterface, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(family::kRenderInterface, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(family::kRenderEndpoint, kEpIsochronous | renderSync, 196, 1, 0, synchAddress)
      .Uac1IsoEndpointGeneral(0x01);
  if (renderFeedback) b.AudioEndpoint(family::kFeedbackEndpoint, kEpIsochronous | kEpFeedback, 3, 1, 1, 0);
  b.Interface(family::kRenderInterface, 2, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(1, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 8, 2, 16, {44100, 48000})
      .AudioEndpoint(family::kRenderEndpoint, kEpIsochronous | renderSync, 784, 1, 0, synchAddress)
      .Uac1IsoEndpointGeneral(0x01);
  if (renderFeedback) b.AudioEndpoint(family::kFeedbackEndpoint, kEpIsochronous | kEpFeedback, 3, 1, 1, 0);
  b.Interface(family::kCaptureInterface, 0, kClassAudio, kSubclassAudioStreaming, 0)
      .Interface(family::kCaptureInterface, 1, kClassAudio, kSubclassAudioStreaming, 0)
      .Uac1AsGeneral(6, 1, 0x0001)
      .Uac1FormatType(kFormatTypeI, 1, 2, 16, {44100, 48000})
      .AudioEndpoint(family::kCaptureEndpoint, kEpIsochronous | kEpAsync, 98, 1)
      .Uac1IsoEndpointGeneral(0x01);
  return b.Build();
}

namespace {

// The maker effects a family's device declares: the engine's equaliser and
// environment on every one; the headphone surround where the endpoint's path has the
// driver's surround-headphone or DSP effect units (the Alder's plain effect unit
// switches the device's own effect), and the virtual speaker room where it has the
// virtual-speaker unit (the Alder's output terminal). A page no unit serves is not
// offered: its switch would show "on" and change nothing at the device. The Larch A
// class renders two channels with the plain engine, which runs no effect unit on its
// blocks: its DSP unit switches, but the page is not offered.
MakerFeatures FeaturesOf(const std::string& name, bool uac2) {
  namespace mf = makerfeature;
  MakerFeatures f;
  f.playback = mf::kEqualizer | mf::kEnvironment;
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  const bool larch = starts("larch-") && name != "larch-a";
  const bool surround = uac2 || larch || name == "alder" || starts("olive") || name == "mirrowe-olive" ||
                        name == "tandi-olive" || starts("cedar") || name == "hazel" || name == "kvmaple" ||
                        name == "crvmaple-wqx" || name == "corvane-maple";
  if (surround) f.playback |= mf::kZorvSurroundHeadphone;
  if (name == "alder") f.playback |= mf::kVirtualSpeaker;
  return f;
}

// The Alder and KV-Maple controllers switch their effect with the vendor control 140
// of the render feature unit, which their vendor block declares on the master channel.
constexpr std::uint8_t kEffectControl = 0x8C;

bool HasEffectControl(const std::string& name) { return name == "alder" || name == "kvmaple"; }

Bytes EffectControlBlock() {
  // GET_MEM: the block's length at bytes 16-17, the bitmap size 2 at byte 18, then the
  // master's 16-bit bitmap with bit (140 - 1) mod 32.
  Bytes block(21, 0);
  block[16] = 21;
  block[18] = 2;
  const std::uint16_t master = 1u << ((kEffectControl - 1) % 32);
  block[19] = static_cast<std::uint8_t>(master);
  block[20] = static_cast<std::uint8_t>(master >> 8);
  return block;
}

}  // namespace

std::unique_ptr<AudioDevice> MakeFamilyDevice(const std::string& name, bool renderFeedback) {
  const FamilyDevice* entry = FindFamilyDevice(name);
  if (!entry) return nullptr;
  if (entry->uac2) {
    auto d = MakeRowanDevice(entry->vendorId, entry->productId);
    d->SetMakerFeatures(FeaturesOf(name, true));
    return d;
  }
  DeviceDescriptorSpec spec;
  spec.bcdUSB = 0x0110;
  // The Birch controller's chip-register interface 3 is the audio driver's too: a
  // vendor-class device is not split.
  spec.deviceClass = name == "birch" ? 0xFF : 0;
  spec.deviceSubClass = 0;
  spec.deviceProtocol = 0;
  spec.idVendor = entry->vendorId;
  spec.idProduct = entry->productId;
  auto d = std::make_unique<AudioDevice>(
      Speed::kFull, DeviceDescriptor(spec),
      std::vector<Bytes>{FamilyUac1Configuration(entry->speakerOutput ? kTermSpeaker : kTermHeadphones,
                                                 RenderFeatureUnitOf(name), renderFeedback)});
  d->SetString(1, u"Varen Test Audio");
  d->SetString(2, u"Varen " + std::u16string(name.begin(), name.end()));
  d->SetString(3, u"VT0004");
  const Uac1Extras extras = ExtrasOf(name);
  if (!extras.model.empty()) d->SetString(kUac1ModelString, extras.model);
  for (auto [address, value] : extras.registers) d->SetRegister(address, value);
  if (name == "birch") {
    // The chip id (not the matching chip) and the HID interface of its registers; the
    // configuration is not the controller's own layout, so the driver walks it as is.
    d->Router().Route(RequestMatch(0xC3, 0x81), [](const SetupPacket&, auto) { return ControlReply::Ack({0x00}); });
    d->AddHidInterface({3, {}, 0});
    // The controller keeps the levels of its feature units 2, 8 and 15 in a scale of
    // its own: a word w means 3w/8 (in 1/256 dB) below 0 and 3w from 0 up, so that its
    // steps of four whole words below 0 are 1.5 dB. This one's render volume (unit 2)
    // reaches -45 dB.
    const std::uint8_t unit = family::kRenderFeatureUnit;
    for (std::uint8_t channel : {1, 2}) d->SetControlRange(unit, kFuVolume, channel, -0x7800, 0, 0x400);
    d->SetLevelScale(unit, [](std::int16_t w) { return (w < 0 ? 3.0 * w / 8.0 : 3.0 * w) / 256.0; });
  }
  d->AddEndpoint(family::kRenderEndpoint, std::make_shared<IsoOutSink>());
  d->AddEndpoint(family::kCaptureEndpoint, std::make_shared<IsoInSource>());
  if (renderFeedback) d->AddEndpoint(family::kFeedbackEndpoint, std::make_shared<FeedbackSource>(Speed::kFull, 3));
  if (HasEffectControl(name)) {
    // The block, and the control itself: vendor GET_CUR (0xC1, 0x81) and SET_CUR
    // (0x41, 0x01) of one byte on the feature unit, kept as its control value.
    const std::uint8_t unit = RenderFeatureUnitOf(name);
    d->SetEntityMemory(unit, EffectControlBlock());
    d->SetControlValue(unit, kEffectControl, 0, {0});
    AudioDevice* device = d.get();
    RequestMatch get(0xC1, 0x81, std::uint16_t(kEffectControl << 8), std::uint16_t(unit << 8));
    get.indexMask = 0xFF00;
    d->Router().Route(get, [device, unit](const SetupPacket&, auto) {
      return ControlReply::Ack(device->ControlValue(unit, kEffectControl, 0));
    });
    RequestMatch set(0x41, 0x01, std::uint16_t(kEffectControl << 8), std::uint16_t(unit << 8));
    set.indexMask = 0xFF00;
    d->Router().Route(set, [device, unit](const SetupPacket&, std::span<const std::uint8_t> out) {
      if (out.size() != 1) return ControlReply::Stall();
      device->SetControlValue(unit, kEffectControl, 0, {out[0]});
      return ControlReply::Ack();
    });
  }
  d->SetMakerFeatures(FeaturesOf(name, false));
  return d;
}

}  // namespace usbdevices
