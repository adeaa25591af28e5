// The Birch controller in the whole driver: the simulated controller plugged through
// the PnP manager, driven with KS property requests on the topology filter and with
// WaveRT render streams, with what reached the device read from its request log, its
// chip registers and its render sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <typeinfo>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndToEndFixture.h"
#include "HalBirch.h"
#include "USBUAUnitBirchFeature.h"
#include "TopoProperties.h"
#include "USBDev.h"
#include "hostos/audio_engine.h"
#include "usbdevices/birch_device.h"

namespace {

using usbdevices::Bytes;

constexpr LONG kBirchDb = 65536;

class EndToEndBirch : public e2etest::EndToEndFixture {
 protected:
  EndToEndBirch() : EndToEndFixture("e2ebirch") {}

  void TearDown() override {
    topology_.Close();
    EndToEndFixture::TearDown();
  }

  // Plugs the controller with the settings seeded (the mute LED's two values one byte
  // each), installs the driver while the clock moves (the register restore pauses) and
  // opens the topology filter.
  void PlugBirch(USHORT vendor, USHORT product, const std::map<std::u16string, ULONG>& settings = {},
                 UCHAR chip8 = 0x00, bool buttonHeld = false) {
    auto model = usbdevices::MakeBirchDevice(vendor, product, 0x9F, chip8);
    birch_ = model.get();
    // A button held from the start keeps the button thread in its first state.
    if (buttonHeld) birch_->ScriptButton({true});
    model_ = std::move(model);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    const std::u16string key = e2etest::io::DriverKeyPath(pdo_) + u"\\Settings";
    for (const auto& [name, value] : settings) {
      const bool byte = name == u"NeedMuteLED" || name == u"ReverseMuteLED";
      std::vector<UCHAR> data = {UCHAR(value), UCHAR(value >> 8), UCHAR(value >> 16), UCHAR(value >> 24)};
      if (byte) data.resize(1);
      e2etest::io::SetValue(key, name, REG_BINARY, data);
    }
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    std::thread start([&] {
      status = pnp_.Install(driver_, pdo_);
      done = true;
    });
    while (!done) {
      if (platform::clock::PendingTimers() > 0) platform::clock::Advance(platform::clock::kMillisecond);
      std::this_thread::yield();
    }
    start.join();
    ASSERT_EQ(status, STATUS_SUCCESS);
    OpenTopology();
  }
  void OpenTopology() {
    topology_.Close();
    for (const auto& f : hostos::AudioEngine(Fdo()).Enumerate()) {
      if (f.name == u"Kessmoor") {
        nodes_ = f.nodes;
        pins_ = ULONG(f.pins.size());
        ASSERT_EQ(portcls::test::Filter::Open(Fdo(), f.name, &topology_), STATUS_SUCCESS);
      }
    }
    ASSERT_FALSE(nodes_.empty());
  }
  CHalBirch* Hal() {
    PADAPTER_EXTENSION extension = AdapterExtensionOf(Fdo());
    auto* device = extension ? static_cast<CUSBDev*>(extension->DeviceObject) : nullptr;
    if (!device || !device->HalObject()) return nullptr;
    PVOID face = nullptr;
    if (!NT_SUCCESS(device->HalObject()->QueryInterface(IID_IAudioHal, &face))) return nullptr;
    static_cast<PAUDIOHAL>(face)->Release();
    return dynamic_cast<CHalBirch*>(static_cast<CAudioHal*>(static_cast<PAUDIOHAL>(face)));
  }

  NTSTATUS NodeRequest(ULONG node, const GUID& set, ULONG id, ULONG verb, const std::vector<ULONG>& instance,
                       void* value, ULONG* size) {
    Bytes request(sizeof(KSNODEPROPERTY) + 4 * instance.size());
    KSNODEPROPERTY header{};
    header.Property.Set = set;
    header.Property.Id = id;
    header.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    header.NodeId = node;
    std::memcpy(request.data(), &header, sizeof(header));
    if (!instance.empty()) std::memcpy(request.data() + sizeof(header), instance.data(), 4 * instance.size());
    return topology_.Property(request.data(), ULONG(request.size()), value, size);
  }
  NTSTATUS SetLevel(ULONG node, ULONG property, ULONG channel, LONG value) {
    ULONG size = sizeof(value);
    return NodeRequest(node, KSPROPSETID_Audio, property, KSPROPERTY_TYPE_SET, {channel, 0}, &value, &size);
  }
  std::vector<ULONG> NodesOf(const GUID& type) {
    std::vector<ULONG> found;
    for (ULONG n = 0; n < nodes_.size(); ++n)
      if (IsEqualGUID(nodes_[n], type)) found.push_back(n);
    return found;
  }
  // The class SET_CUR requests to an entity since the log was cleared.
  std::vector<std::pair<USHORT, Bytes>> SetsTo(UCHAR entity) {
    std::vector<std::pair<USHORT, Bytes>> sets;
    for (const auto& r : birch_->Router().Log()) {
      if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && (r.setup.wIndex >> 8) == entity)
        sets.push_back({r.setup.wValue, r.outData});
    }
    return sets;
  }
  // The node of `type` whose set reaches feature unit 13 (the playback unit).
  ULONG PlaybackNode(const GUID& type, ULONG property, LONG probe) {
    for (ULONG node : NodesOf(type)) {
      birch_->Router().ClearLog();
      if (SetLevel(node, property, 0, probe) == STATUS_SUCCESS && !SetsTo(13).empty()) return node;
    }
    return ~0u;
  }
  // The output-type node (the terminal-type unit).
  ULONG TypeNode() {
    for (ULONG node : NodesOf(KSNODETYPE_DEV_SPECIFIC)) {
      ULONG current = 0;
      ULONG size = sizeof(current);
      if (NodeRequest(node, KSPROPSETID_OutputPinType, 2, KSPROPERTY_TYPE_GET, {}, &current, &size) ==
          STATUS_SUCCESS)
        return node;
    }
    return ~0u;
  }
  NTSTATUS SetOutputType(ULONG type) {
    const ULONG node = TypeNode();
    if (node == ~0u) return STATUS_NOT_FOUND;
    ULONG size = sizeof(type);
    return NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, {}, &type, &size);
  }
  std::vector<std::u16string> WaveNames() {
    std::vector<std::u16string> names;
    for (const auto& s : portcls::test::Subdevices(Fdo()))
      if (s.name != u"Kessmoor") names.push_back(s.name);
    return names;
  }
  std::u16string RenderFilter() {
    for (const auto& n : WaveNames())
      if (n.find(u"Out") != std::u16string::npos) return n;
    return {};
  }

  // Plays `frames` of a source whose channel c holds the constant `level(c)` through
  // the render filter, and returns what the device's sink got, per channel.
  std::vector<std::vector<std::int32_t>> Play(ULONG channels, const std::function<short(ULONG)>& level) {
    hostos::AudioEngine engine(Fdo());
    engine.Enumerate();
    std::vector<UCHAR> format;
    const NTSTATUS intersected = engine.Intersect(RenderFilter(), 0, 48000, channels, 16, &format);
    // A failed intersection leaves no format to open: the test fails here, and the
    // caller's size check stops it.
    if (intersected != STATUS_SUCCESS || format.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
      ADD_FAILURE() << "no " << channels << "-channel 48 kHz 16-bit format on the render filter (status 0x" << std::hex
                    << intersected << std::dec << ", " << format.size() << " bytes)";
      return {};
    }
    std::unique_ptr<hostos::Stream> stream;
    const auto* asked = reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
    EXPECT_EQ(engine.Open(RenderFilter(), 0, format, {hostos::StreamMode::Event, asked->nAvgBytesPerSec / 50, 2},
                          &stream),
              STATUS_SUCCESS);
    if (!stream) return {};
    stream->SetSource([&](void* out, ULONG frames) {
      auto* s = static_cast<short*>(out);
      for (ULONG f = 0; f < frames; ++f)
        for (ULONG c = 0; c < channels; ++c) *s++ = level(c);
    });
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::birch::kRenderEndpoint);
    sink->Clear();
    EXPECT_EQ(stream->Run(), STATUS_SUCCESS);
    e2etest::RunFor({stream.get()}, 30);
    EXPECT_EQ(e2etest::StopWhileTimePasses(*stream), STATUS_SUCCESS);
    stream.reset();
    std::vector<std::vector<std::int32_t>> out;
    for (ULONG c = 0; c < channels; ++c) out.push_back(sink->Samples(USHORT(c)));
    return out;
  }
  // The samples of a channel after the stream's first packets (silence before the
  // client's data arrives).
  static std::vector<std::int32_t> Steady(const std::vector<std::int32_t>& samples) {
    const std::size_t skip = samples.size() / 2;
    return std::vector<std::int32_t>(samples.begin() + skip, samples.end());
  }
  static bool All(const std::vector<std::int32_t>& samples, std::int32_t value) {
    if (samples.empty()) return false;
    for (auto s : samples)
      if (s != value) return false;
    return true;
  }

  // Every jack the topology's pins describe: {ChannelMapping, Color, ConnectionType,
  // GeoLocation, GenLocation, PortConnection, IsConnected}.
  std::vector<std::array<ULONG, 7>> Jacks() {
    std::vector<std::array<ULONG, 7>> jacks;
    for (ULONG pin = 0; pin < pins_; ++pin) {
      KSP_PIN request{};
      request.Property.Set = KSPROPSETID_Jack;
      request.Property.Id = KSPROPERTY_JACK_DESCRIPTION;
      request.Property.Flags = KSPROPERTY_TYPE_GET;
      request.PinId = pin;
      Bytes reply(8 + 28 * 8);
      ULONG size = ULONG(reply.size());
      if (topology_.Property(&request, sizeof(request), reply.data(), &size) != STATUS_SUCCESS) continue;
      ULONG count = 0;
      std::memcpy(&count, reply.data() + 4, 4);
      for (ULONG j = 0; j < count && 8 + 28 * (j + 1) <= size; ++j) {
        std::array<ULONG, 7> jack{};
        std::memcpy(jack.data(), reply.data() + 8 + 28 * j, 28);
        jacks.push_back(jack);
      }
    }
    return jacks;
  }
  // IsConnected of the jacks of one connection type (1 3.5 mm, 5 optical).
  std::vector<ULONG> Connected(ULONG connectionType) {
    std::vector<ULONG> connected;
    for (const auto& jack : Jacks())
      if (jack[2] == connectionType) connected.push_back(jack[6]);
    return connected;
  }

  usbdevices::BirchDevice* birch_ = nullptr;
  ULONG pins_ = 0;
  std::vector<GUID> nodes_;
  portcls::test::Filter topology_;
};

// Volume and mute of the playback path through the topology: the volume reaches unit
// 13 in the controller's whole decibels, the mute its LED bits of chip register 1.
TEST_F(EndToEndBirch, PlaybackVolumeAndMuteReachTheUnitAndTheChip) {
  PlugBirch(0x1209, 0xA720, {{u"NeedMuteLED", 1}});
  const ULONG volume = PlaybackNode(KSNODETYPE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -kBirchDb);
  ASSERT_NE(volume, ~0u);
  birch_->Router().ClearLog();
  ASSERT_EQ(SetLevel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -kBirchDb), STATUS_SUCCESS);
  ASSERT_EQ(SetLevel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 2, -10 * kBirchDb), STATUS_SUCCESS);
  // -1 dB lies between the table's -0.75 and -1.03 dB rows: the device gets -3 dB;
  // -10 dB between -9.45 and -10.2 dB: -24 dB.
  EXPECT_EQ(SetsTo(13), (std::vector<std::pair<USHORT, Bytes>>{{0x0202, Bytes{0x00, 0xFD}},
                                                               {0x0203, Bytes{0x00, 0xE8}}}));
  const ULONG mute = PlaybackNode(KSNODETYPE_MUTE, KSPROPERTY_AUDIO_MUTE, 0);
  ASSERT_NE(mute, ~0u);
  ASSERT_EQ(SetLevel(mute, KSPROPERTY_AUDIO_MUTE, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(birch_->ChipRegister(1) & 0x30, 0x30) << "muted: the LED lit";
  ASSERT_EQ(SetLevel(mute, KSPROPERTY_AUDIO_MUTE, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(birch_->ChipRegister(1) & 0x30, 0x10);
}

// Switching the output to S/PDIF through the topology writes the chip's registers,
// renames and re-registers the render endpoint, and from then on the playback unit's
// mute and volume act on the packets as well.
TEST_F(EndToEndBirch, SpdifOutputReRegistersTheEndpointAndAppliesMuteAndVolumeToThePackets) {
  PlugBirch(0x1209, 0xA720);
  EXPECT_EQ(RenderFilter(), u"SPKOut00Wave");
  const ULONG volume = PlaybackNode(KSNODETYPE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 0);
  const ULONG mute = PlaybackNode(KSNODETYPE_MUTE, KSPROPERTY_AUDIO_MUTE, 0);
  ASSERT_NE(volume, ~0u);
  ASSERT_NE(mute, ~0u);
  // Speakers: the device applies the volume, the packets pass.
  ASSERT_EQ(SetLevel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, LONG(0xFFF9FABA)), STATUS_SUCCESS);
  auto speaker = Play(2, [](ULONG c) { return short(4000 + 1000 * c); });
  ASSERT_EQ(speaker.size(), 2u);
  EXPECT_TRUE(All(Steady(speaker[0]), 4000));

  // Speakers' four and the headphones' jack 3.5 mm, the S/PDIF jack optical: only the
  // speakers' are connected.
  EXPECT_EQ(Connected(1), (std::vector<ULONG>{1, 1, 1, 1, 0}));
  EXPECT_EQ(Connected(5), (std::vector<ULONG>{0}));
  const auto connectionsBefore = portcls::test::Connections(Fdo()).size();
  ASSERT_EQ(SetOutputType(3), STATUS_SUCCESS);
  EXPECT_EQ(birch_->ChipRegister(2), 0xE7F8);
  EXPECT_EQ(birch_->ChipRegister(0) & 0x8000, 0x8000);
  EXPECT_EQ(RenderFilter(), u"SPDIFOut00Wave") << "the endpoint is registered again under its new name";
  EXPECT_EQ(portcls::test::Connections(Fdo()).size(), connectionsBefore);
  OpenTopology();
  EXPECT_EQ(Connected(1), (std::vector<ULONG>{0, 0, 0, 0, 0}));
  EXPECT_EQ(Connected(5), (std::vector<ULONG>{1})) << "the jacks follow the new type";
  ASSERT_EQ(SetLevel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, LONG(0xFFF9FABA)), STATUS_SUCCESS);
  auto spdif = Play(2, [](ULONG c) { return short(4000 + 1000 * c); });
  ASSERT_EQ(spdif.size(), 2u);
  // -6.02 dB asked: -6 dB kept, the unit's 0.25 dB step, and the packets are scaled by
  // the level kept.
  const auto levels = Steady(spdif[0]);
  const double gain = std::pow(10.0, -6.0 / 20.0);
  EXPECT_FALSE(levels.empty());
  for (auto v : levels) {
    ASSERT_NEAR(v, 4000 * gain, 1.0) << "-6 dB scales channel 0 in the packets";
  }
  EXPECT_TRUE(All(Steady(spdif[1]), 5000)) << "channel 1 at 0 dB";
  ASSERT_EQ(SetLevel(mute, KSPROPERTY_AUDIO_MUTE, 0, 1), STATUS_SUCCESS);
  auto muted = Play(2, [](ULONG c) { return short(4000 + 1000 * c); });
  ASSERT_EQ(muted.size(), 2u);
  EXPECT_TRUE(All(Steady(muted[0]), 0));
  EXPECT_TRUE(All(Steady(muted[1]), 0));
}

// Eight-channel PCM reaches the device with the rear and side pairs swapped; two
// channels pass as they are.
TEST_F(EndToEndBirch, EightChannelPcmSwapsTheRearAndSidePairs) {
  PlugBirch(0x1209, 0xA720);
  auto eight = Play(8, [](ULONG c) { return short(1000 * (c + 1)); });
  ASSERT_EQ(eight.size(), 8u);
  const std::int32_t expected[8] = {1000, 2000, 3000, 4000, 7000, 8000, 5000, 6000};
  for (int c = 0; c < 8; ++c) EXPECT_TRUE(All(Steady(eight[c]), expected[c])) << "channel " << c;
  auto two = Play(2, [](ULONG c) { return short(1000 * (c + 1)); });
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(All(Steady(two[0]), 1000));
  EXPECT_TRUE(All(Steady(two[1]), 2000));
}

// The swap is refused on vendor 0x28DA and, apart from it, on product 0x268E: the
// eight channels pass in their order (neither id alone names a row of the device table,
// so nothing else rules the eight channels out).
class EndToEndBirchWithoutSwap : public EndToEndBirch,
                                 public ::testing::WithParamInterface<std::pair<USHORT, USHORT>> {};

TEST_P(EndToEndBirchWithoutSwap, EightChannelPcmPassesInItsOrder) {
  PlugBirch(GetParam().first, GetParam().second);
  auto eight = Play(8, [](ULONG c) { return short(1000 * (c + 1)); });
  ASSERT_EQ(eight.size(), 8u);
  for (int c = 0; c < 8; ++c) EXPECT_TRUE(All(Steady(eight[c]), 1000 * (c + 1))) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Ids, EndToEndBirchWithoutSwap,
                         ::testing::Values(std::pair<USHORT, USHORT>{0x28DA, 0xA720},
                                           std::pair<USHORT, USHORT>{0x1209, 0x268E}),
                         [](const ::testing::TestParamInfo<std::pair<USHORT, USHORT>>& info) {
                           return info.param.first == 0x28DA ? "Vendor28DA" : "Product268E";
                         });

// A switch registers the endpoint again under its new type's name, numbered by the
// names the start gave that type, less one (0 for none): S/PDIF had none, so 00; the
// speakers had one, so switching back gives 00 again, not 01.
TEST_F(EndToEndBirch, ASwitchBackNamesTheEndpointWithItsTypesCountLessOne) {
  PlugBirch(0x1209, 0xA720);
  EXPECT_EQ(RenderFilter(), u"SPKOut00Wave");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SetOutputType(3), STATUS_SUCCESS);
    EXPECT_EQ(RenderFilter(), u"SPDIFOut00Wave");
    ASSERT_EQ(SetOutputType(1), STATUS_SUCCESS);
    EXPECT_EQ(RenderFilter(), u"SPKOut00Wave");
  }
}

// The button product's stream control on a real render stream: pass, silence and a
// quarter, as the HAL sets its mode.
TEST_F(EndToEndBirch, TheStreamControlPassesSilencesAndAttenuatesTheDevicesSamples) {
  PlugBirch(0x1E7D, 0x3750, {}, 0x03, true);
  ASSERT_NE(Hal(), nullptr);
  ASSERT_NE(Hal()->StreamControl(), nullptr);
  struct Case {
    LONG mode;
    std::int32_t left;
  } cases[] = {{BIRCH_MODE_PASS, 4000}, {BIRCH_MODE_SILENCE, 0}, {BIRCH_MODE_ATTENUATE, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Hal()->StreamControl()->SetMode(c.mode);
    auto got = Play(2, [](ULONG) { return short(4000); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(All(Steady(got[0]), c.left));
    EXPECT_TRUE(All(Steady(got[1]), c.left));
  }
}

}  // namespace

namespace {

// What a row of the Birch device table makes of the controller, as the driver shows
// it: the playback channel counts, the inputs the topology has, the button thread,
// and the classes of feature units 11 (line-input listen-to) and 8 (microphone
// recording).
struct TableRow {
  const char* device;      // the listed device (usbdevices::BirchTableDevices)
  std::vector<ULONG> playback;  // the channel counts the render filter takes at 48 kHz
  bool lineIn, spdifIn;
  bool buttonThread;
  bool lineRecording;  // the line input is recorded as well as heard (the selector's second source)
  const std::type_info* unit11;  // null: no unit 11 (its input is gone)
  const std::type_info* unit8;
};

const TableRow kTableRows[] = {
    {"birch-1e7d-3750", {2, 6}, true, false, true, false, &typeid(CUSBBirchFeatureUnitG), &typeid(CUSBBirchFeatureUnitD)},
    {"birch-5131-001c", {6}, true, false, false, true, &typeid(CUSBBirchFeatureUnitC), &typeid(CUSBBirchFeatureUnitD)},
    {"birch-28da-268e", {2, 4, 6, 8}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitF)},
    {"birch-0d8c-0163", {2, 4, 6, 8}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitD)},
    {"birch-0d8c-0053", {2, 4, 6}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitE)},
    {"birch-0d8c-0078", {2, 4, 6}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitD)},
    {"birch-0a1b-0110", {2, 4, 6}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitD)},
    {"birch-0a6a-0160", {2, 4, 6, 8}, false, false, false, false, nullptr, &typeid(CUSBBirchFeatureUnitD)},
    {"birch-default", {2, 4, 6}, true, true, false, true, &typeid(CUSBBirchFeatureUnitC), &typeid(CUSBBirchFeatureUnitD)},
};

class EndToEndBirchTable : public EndToEndBirch, public ::testing::WithParamInterface<TableRow> {
 protected:
  bool HasInput(const GUID& category) {
    for (const auto& f : hostos::AudioEngine(Fdo()).Enumerate()) {
      if (f.name != u"Kessmoor") continue;
      for (const auto& p : f.pins)
        if (p.category && IsEqualGUID(*p.category, category)) return true;
    }
    return false;
  }
};

// Each listed product of the table through the whole driver: the hardware abstraction
// chosen by its ids, its row's switches seen in the topology and the render filter's
// formats, its feature unit classes, the button thread only where the row starts it
// (its button polls reach the device as time passes), and every channel count the
// row keeps played to the device, each channel's level arriving.
TEST_P(EndToEndBirchTable, TheRowShapesTheControllerThroughTheWholeDriver) {
  const TableRow& row = GetParam();
  const auto* listed = usbdevices::FindBirchTableDevice(row.device);
  ASSERT_NE(listed, nullptr);
  // A button held from the start keeps the button thread in its first state, so that
  // the stream control stays in the mode set below.
  PlugBirch(listed->vendorId, listed->productId, {}, 0x03, row.buttonThread);
  CHalBirch* hal = Hal();
  ASSERT_NE(hal, nullptr) << "the ids choose the Birch hardware abstraction";
  EXPECT_EQ(hal->ButtonThreadEnabled() != FALSE, row.buttonThread);
  const std::size_t polls = birch_->Polls();
  for (int i = 0; i < 100; ++i) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    std::this_thread::yield();
  }
  if (row.buttonThread) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (birch_->Polls() == polls && std::chrono::steady_clock::now() < deadline) {
      platform::clock::Advance(10 * platform::clock::kMillisecond);
      std::this_thread::yield();
    }
    EXPECT_GT(birch_->Polls(), polls) << "the button thread polls the button";
  } else {
    EXPECT_EQ(birch_->Polls(), polls) << "no button thread";
  }

  PUSBUNIT unit = nullptr;
  if (row.unit11 != nullptr) {
    ASSERT_EQ(hal->FindUsbUnitById(11, &unit), STATUS_SUCCESS);
    EXPECT_TRUE(typeid(*unit) == *row.unit11) << "unit 11 is " << typeid(*unit).name();
  } else {
    EXPECT_NE(hal->FindUsbUnitById(11, &unit), STATUS_SUCCESS) << "the line input's units are gone";
  }
  ASSERT_EQ(hal->FindUsbUnitById(8, &unit), STATUS_SUCCESS);
  EXPECT_TRUE(typeid(*unit) == *row.unit8) << "unit 8 is " << typeid(*unit).name();
  EXPECT_EQ(HasInput(KSNODETYPE_LINE_CONNECTOR), row.lineIn);
  EXPECT_EQ(HasInput(KSNODETYPE_SPDIF_INTERFACE), row.spdifIn);

  if (row.buttonThread) {
    ASSERT_NE(hal->StreamControl(), nullptr);
    hal->StreamControl()->SetMode(BIRCH_MODE_PASS);
  }
  hostos::AudioEngine engine(Fdo());
  engine.Enumerate();
  for (ULONG channels : {2u, 4u, 6u, 8u}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    // The intersection answers the pin's best format of at most that many channels.
    std::vector<UCHAR> format;
    const bool offered = engine.Intersect(RenderFilter(), 0, 48000, channels, 16, &format) == STATUS_SUCCESS &&
                         format.size() >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) &&
                         reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT))->nChannels ==
                             channels;
    const bool kept = std::find(row.playback.begin(), row.playback.end(), channels) != row.playback.end();
    EXPECT_EQ(offered, kept);
    if (!offered || !kept) continue;
    // Channel c plays (c + 1) x 1000: the device gets every level once (the engine may
    // swap the back and side pairs of eight channels).
    auto got = Play(channels, [](ULONG c) { return short(1000 * (c + 1)); });
    ASSERT_EQ(got.size(), channels);
    std::vector<std::int32_t> levels;
    for (const auto& samples : got) {
      const auto steady = Steady(samples);
      ASSERT_FALSE(steady.empty());
      EXPECT_TRUE(All(steady, steady.front()));
      levels.push_back(steady.front());
    }
    EXPECT_EQ(levels[0], 1000);
    EXPECT_EQ(levels[1], 2000);
    std::sort(levels.begin(), levels.end());
    for (ULONG c = 0; c < channels; ++c) EXPECT_EQ(levels[c], std::int32_t(1000 * (c + 1)));
  }
}

// The controller's source codes behind the recording selector's inputs (its SET_CUR
// byte): the microphone, the line input and the S/PDIF input (the stereo mix, 4, is
// off unless a switch keeps it).
constexpr UCHAR kMicrophoneCode = 1, kLineCode = 2, kSpdifCode = 3;
constexpr UCHAR kRecordingSelector = 17;

// A second of the recording filter's capture stream at 48 kHz, two channels, 16 bits,
// checked against what the device's source sent: every byte read is what it sent, in
// order.
void RecordASecond(PDEVICE_OBJECT fdo, const std::u16string& filter,
                                 usbdevices::IsoInSource& source) {
  hostos::AudioEngine engine(fdo);
  engine.Enumerate();
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(filter, 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  const auto* asked = reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
  std::unique_ptr<hostos::Stream> stream;
  ASSERT_EQ(engine.Open(filter, 0, format, {hostos::StreamMode::Event, asked->nAvgBytesPerSec / 50, 2}, &stream),
            STATUS_SUCCESS);
  std::vector<UCHAR> read;
  const ULONG block = asked->nBlockAlign;
  stream->SetSink([&read, block](const void* in, ULONG frames) {
    auto* p = static_cast<const UCHAR*>(in);
    read.insert(read.end(), p, p + frames * block);
  });
  source.Clear();
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  e2etest::RunFor({stream.get()}, 100);
  EXPECT_EQ(e2etest::StopWhileTimePasses(*stream), STATUS_SUCCESS);
  EXPECT_TRUE(stream->glitches().empty());
  ASSERT_GE(read.size(), std::size_t(asked->nAvgBytesPerSec) * 9 / 10) << "a second recorded";
  const hostos::ContentMatch m = stream->CheckContent(source.Sent());
  EXPECT_TRUE(m.ok()) << m.Describe(block);
  EXPECT_EQ(m.compared, read.size()) << "every byte read is compared";
}

// Every recording source the row keeps, recorded through the whole driver: with two
// or more the topology's recording selector chooses each in turn (the device gets the
// source's code, not the pin number) and a capture stream records it; with the
// microphone alone there is no selector and the stream records it directly.
TEST_P(EndToEndBirchTable, EveryRecordingSourceTheRowKeepsRecordsWhatTheDeviceSent) {
  const TableRow& row = GetParam();
  const auto* listed = usbdevices::FindBirchTableDevice(row.device);
  ASSERT_NE(listed, nullptr);
  PlugBirch(listed->vendorId, listed->productId, {}, 0x03, row.buttonThread);
  std::u16string capture;
  for (const auto& n : WaveNames())
    if (n.find(u"In") != std::u16string::npos) capture = n;
  ASSERT_FALSE(capture.empty()) << "a recording filter";
  auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::birch::kCaptureEndpoint);
  ASSERT_NE(source, nullptr);
  source->SetRamp();

  std::set<UCHAR> expected{kMicrophoneCode};
  if (row.lineRecording) expected.insert(kLineCode);
  if (row.spdifIn) expected.insert(kSpdifCode);
  const std::vector<ULONG> muxes = NodesOf(KSNODETYPE_MUX);
  if (expected.size() == 1) {
    EXPECT_TRUE(muxes.empty()) << "one source: no selector";
    RecordASecond(Fdo(), capture, *source);
    return;
  }
  ASSERT_EQ(muxes.size(), 1u) << "one recording selector";
  std::set<UCHAR> codes;
  for (ULONG pin = 1;; ++pin) {
    SCOPED_TRACE(testing::Message() << "selector pin " << pin);
    birch_->Router().ClearLog();
    ULONG value = pin;
    ULONG size = sizeof value;
    if (NodeRequest(muxes[0], KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, {}, &value,
                    &size) != STATUS_SUCCESS)
      break;
    const auto sets = SetsTo(kRecordingSelector);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].second.size(), 1u);
    EXPECT_TRUE(codes.insert(sets[0].second[0]).second) << "each pin its own source";
    value = 0;
    size = sizeof value;
    ASSERT_EQ(NodeRequest(muxes[0], KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, {}, &value,
                          &size),
              STATUS_SUCCESS);
    EXPECT_EQ(value, pin) << "the selection reads back";
    RecordASecond(Fdo(), capture, *source);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(codes, expected) << "the selector offers the sources the row keeps";
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndBirchTable, ::testing::ValuesIn(kTableRows),
                         [](const ::testing::TestParamInfo<TableRow>& info) {
                           std::string name = info.param.device;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
