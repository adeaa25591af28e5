// The controllers' own units in the whole driver, on the simulated devices of their
// families: plugged through the PnP manager and driven with KS property requests on
// the topology filter, with what reached the device read from its request log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndFixture.h"
#include "TopoProperties.h"
#include "hostos/audio_engine.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/uac.h"

namespace {

using usbdevices::Bytes;

constexpr LONG dB = 65536;
// The node name of the controllers' DSP effect.
const GUID kChipEffect = {0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};

class EndToEndChipUnits : public e2etest::EndToEndFixture {
 protected:
  EndToEndChipUnits() : EndToEndFixture("e2echipunits") {}

  void TearDown() override {
    topology_.Close();
    EndToEndFixture::TearDown();
  }

  // Plugs the family device (its own model text, Prepare may change it first),
  // installs the driver and opens the topology filter.
  template <class Prepare>
  void PlugFamily(const std::string& name, Prepare prepare) {
    model_ = usbdevices::MakeFamilyDevice(name);
    ASSERT_NE(model_, nullptr);
    prepare(*model_);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    // The clock moves while the driver starts: the Birch controller's register
    // restore pauses between its writes.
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
    for (const auto& f : hostos::AudioEngine(Fdo()).Enumerate()) {
      if (f.name.find(u"Wave") == std::u16string::npos) {
        nodes_ = f.nodes;
        ASSERT_EQ(portcls::test::Filter::Open(Fdo(), f.name, &topology_), STATUS_SUCCESS);
      }
    }
    ASSERT_FALSE(nodes_.empty());
  }
  void PlugFamily(const std::string& name) {
    PlugFamily(name, [](usbdevices::AudioDevice&) {});
  }
  // For a case table that plugs one family after another.
  void UnplugFamily() {
    topology_.Close();
    UnplugAndUnload();
    nodes_.clear();
  }

  // The registered render endpoint's filter ("...Out00Wave"), or empty.
  std::u16string RenderFilter() {
    for (const auto& s : portcls::test::Subdevices(Fdo()))
      if (s.name.find(u"Out") != std::u16string::npos && s.name.find(u"Wave") != std::u16string::npos) return s.name;
    return {};
  }
  // Lets time pass until the render endpoint is registered or gone, as asked, and the
  // adapter holds `connections` physical connections: the driver's status thread takes
  // the device's interrupt and rebuilds the endpoint, the filter and its connection
  // one after the other. False when that has not happened within a generous deadline.
  bool WaitForRenderEndpoint(bool registered, size_t connections) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RenderFilter().empty() == registered || portcls::test::Connections(Fdo()).size() != connections) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform::clock::Advance(platform::clock::kMillisecond);
      std::this_thread::yield();
    }
    return true;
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
  NTSTATUS SetVolume(ULONG node, ULONG channel, LONG level) {
    ULONG size = sizeof(level);
    return NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, {channel, 0},
                       &level, &size);
  }
  LONG GetVolume(ULONG node, ULONG channel) {
    LONG level = 0x7EEEEEEE;
    ULONG size = sizeof(level);
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, {channel, 0},
                          &level, &size),
              STATUS_SUCCESS);
    return level;
  }
  std::vector<ULONG> NodesOf(const GUID& type) {
    std::vector<ULONG> found;
    for (ULONG n = 0; n < nodes_.size(); ++n)
      if (IsEqualGUID(nodes_[n], type)) found.push_back(n);
    return found;
  }
  std::vector<ULONG> EffectNodes() {
    std::vector<ULONG> found;
    for (ULONG n : NodesOf(KSNODETYPE_DEV_SPECIFIC)) {
      GUID name{};
      ULONG size = sizeof(name);
      if (NodeRequest(n, KSPROPSETID_EffectParam, 1, KSPROPERTY_TYPE_GET, {}, &name, &size) == STATUS_SUCCESS &&
          IsEqualGUID(name, kChipEffect))
        found.push_back(n);
    }
    return found;
  }
  NTSTATUS SetEnable(ULONG node, ULONG on) {
    ULONG size = sizeof(on);
    return NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, {}, &on, &size);
  }
  ULONG GetEnable(ULONG node) {
    ULONG on = 0xFF;
    ULONG size = sizeof(on);
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, {}, &on, &size),
              STATUS_SUCCESS);
    return on;
  }
  NTSTATUS SetParams(ULONG node, LONG type, LONG flag) {
    ULONG dummy = 0;
    ULONG size = sizeof(dummy);
    return NodeRequest(node, KSPROPSETID_EffectParam, 4, KSPROPERTY_TYPE_SET, {0, 2, ULONG(type), ULONG(flag)},
                       &dummy, &size);
  }
  std::vector<LONG> GetParams(ULONG node) {
    ULONG reply[4] = {};
    ULONG size = sizeof(reply);
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_EffectParam, 4, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size),
              STATUS_SUCCESS);
    return {LONG(reply[2]), LONG(reply[3])};
  }
  // The SET_CUR requests of the log to an entity, with their data.
  std::vector<std::pair<USHORT, Bytes>> SetsTo(UCHAR entity, UCHAR bmRequestType = 0x21) {
    std::vector<std::pair<USHORT, Bytes>> sets;
    for (const auto& r : model_->Router().Log()) {
      if (r.setup.bmRequestType == bmRequestType && r.setup.bRequest == 0x01 && (r.setup.wIndex >> 8) == entity)
        sets.push_back({r.setup.wValue, r.outData});
    }
    return sets;
  }

  std::vector<GUID> nodes_;
  portcls::test::Filter topology_;
};

// A volume set on the render path's node reaches feature unit 9 as the controller's
// own device value, and reads back as the level that was set.
TEST_F(EndToEndChipUnits, AVolumeThroughTheTopologyReachesTheDeviceInTheControllersScale) {
  struct Case {
    const char* family;
    LONG level;
    std::uint16_t sent;
    LONG held;  // the level the driver then reports: the one sent, to the unit's step
  } cases[] = {
      {"sorrel", -dB, std::uint16_t(-512), -dB},        // Sorrel A's table: the -1 dB row
      // -0.9 dB: the quieter row; the level kept is the unit's 0.125 dB step, -0.875 dB
      // (the row it reaches presents -1 dB: the table's rows are coarser than its step).
      {"sorrel", -58982, std::uint16_t(-512), -57344},
      {"juniper", -10 * dB, std::uint16_t(-1936), -10 * dB},  // Juniper A
      {"juniper", 0, std::uint16_t(-16), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.level));
    PlugFamily(c.family);
    ULONG render = ~0u;
    for (ULONG node : NodesOf(KSNODETYPE_VOLUME)) {
      model_->Router().ClearLog();
      // The capture volume has one channel: that request is refused.
      if (SetVolume(node, 1, c.level) == STATUS_SUCCESS && !SetsTo(usbdevices::family::kLevelScaleFeatureUnit).empty()) render = node;
    }
    ASSERT_NE(render, ~0u) << "no volume node reached feature unit 9";
    model_->Router().ClearLog();
    ASSERT_EQ(SetVolume(render, 1, c.level), STATUS_SUCCESS);
    const auto sets = SetsTo(usbdevices::family::kLevelScaleFeatureUnit);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].first, 0x0202);  // volume, USB channel 2
    EXPECT_EQ(sets[0].second, (Bytes{std::uint8_t(c.sent), std::uint8_t(c.sent >> 8)}));
    EXPECT_EQ(GetVolume(render, 1), c.held);
    UnplugFamily();
  }
}

// The device reports that its output terminal serves another type (the jack now holds
// speakers instead of headphones, or the other way round): the terminal's fixed jack
// table reads as unplugged, so the render endpoint's filter and its physical connection
// are taken away; the type coming back registers them again under the same name.
TEST_F(EndToEndChipUnits, ATypeChangeTheDeviceReportsReRegistersTheRenderEndpoint) {
  struct Case {
    const char* family;
    std::uint16_t plugged;  // the USB type OT 3 is and starts with
    std::uint16_t other;
  } cases[] = {
      {"cedar", 0x0302, 0x0301},    // headphones, one jack
      {"larch-a", 0x0302, 0x0301},
      {"hazel", 0x0301, 0x0302},    // speakers, the four-jack table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    PlugFamily(c.family, [&](usbdevices::AudioDevice& model) {
      usbdevices::AudioDevice::TerminalJacks jacks;
      jacks.currentType = c.plugged;
      model.SetTerminalJacks(usbdevices::family::kOutputTerminal, jacks);
    });
    const std::u16string name = RenderFilter();
    ASSERT_FALSE(name.empty());
    const size_t connections = portcls::test::Connections(Fdo()).size();

    model_->ChangeTerminalTypeFromDevice(usbdevices::family::kOutputTerminal, c.other);
    ASSERT_TRUE(WaitForRenderEndpoint(false, connections - 1))
        << "the render endpoint or its physical connection stayed registered";

    model_->ChangeTerminalTypeFromDevice(usbdevices::family::kOutputTerminal, c.plugged);
    ASSERT_TRUE(WaitForRenderEndpoint(true, connections))
        << "the render endpoint and its physical connection were not registered again";
    EXPECT_EQ(RenderFilter(), name);
    UnplugFamily();
  }
}

// The level the driver reports is the level the device holds, in the device's own
// scale, across the range the driver gives for the render volume: its two ends, the
// step above the lowest, a level between two steps (the driver takes a step) and one
// near the middle. The Birch controller keeps its render unit in a scale of its own
// (1.5 dB steps); the others in the class's 1/256 dB.
TEST_F(EndToEndChipUnits, TheDriversRenderLevelIsTheLevelTheDeviceHolds) {
  for (const char* family : {"birch", "rowan", "alder", "cedar", "larch-b", "hazel", "olive", "maple", "kvmaple"}) {
    SCOPED_TRACE(family);
    PlugFamily(family);
    // The render volume node: the one whose set reaches a feature unit's volume of
    // channel 1 (the capture node has one channel, so a set on its channel 1 fails).
    ULONG render = ~0u;
    UCHAR unit = 0, channel = 0;
    for (ULONG node : NodesOf(KSNODETYPE_VOLUME)) {
      model_->Router().ClearLog();
      if (SetVolume(node, 1, 0) != STATUS_SUCCESS) continue;
      for (const auto& r : model_->Router().Log()) {
        if (!r.setup.IsIn() && r.setup.bRequest == 0x01 && (r.setup.wValue >> 8) == 2 && render == ~0u) {
          render = node;
          unit = UCHAR(r.setup.wIndex >> 8);
          channel = UCHAR(r.setup.wValue & 0xFF);
        }
      }
    }
    ASSERT_NE(render, ~0u) << "no volume node's set reached the device";
    UCHAR support[256] = {};
    ULONG size = sizeof(support);
    ASSERT_EQ(NodeRequest(render, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT,
                          {1, 0}, support, &size),
              STATUS_SUCCESS);
    KSPROPERTY_STEPPING_LONG step{};
    std::memcpy(&step, support + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER), sizeof(step));
    const LONG low = step.Bounds.SignedMinimum, high = step.Bounds.SignedMaximum;
    const LONG delta = LONG(step.SteppingDelta);
    ASSERT_LT(low, high);
    ASSERT_GT(delta, 0);
    for (LONG level : {low, high, low + delta, low + 3 * delta + delta / 2, low + ((high - low) / 2 / delta) * delta}) {
      SCOPED_TRACE(level / double(dB));
      ASSERT_EQ(SetVolume(render, 1, level), STATUS_SUCCESS);
      const LONG driver = GetVolume(render, 1);
      const Bytes word = model_->ControlValue(unit, 2, channel);
      ASSERT_EQ(word.size(), 2u);
      const double device = model_->LevelDb(unit, std::int16_t(std::uint16_t(word[0] | word[1] << 8)));
      EXPECT_NEAR(driver / double(dB), device, 1 / 256.0) << "unit " << int(unit) << " channel " << int(channel);
      EXPECT_GE(driver, low);
      EXPECT_LE(driver, high);
    }
    UnplugFamily();
  }
}

// The Cedar headphone terminal's DSP effect: an effect node with two parameters whose
// switch is kept by the driver alone, and a parameter call with a bad type changes
// nothing.
TEST_F(EndToEndChipUnits, CedarEffectSwitchAndParametersThroughKsRequests) {
  PlugFamily("cedar");
  const std::vector<ULONG> effects = EffectNodes();
  ASSERT_EQ(effects.size(), 1u);
  const ULONG node = effects[0];
  ULONG count = 0;
  ULONG size = sizeof(count);
  ASSERT_EQ(NodeRequest(node, KSPROPSETID_EffectParam, 2, KSPROPERTY_TYPE_GET, {}, &count, &size), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(GetEnable(node), 0u);
  model_->Router().ClearLog();
  ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
  EXPECT_EQ(GetEnable(node), 1u);
  // The status thread may still be reading the units' values at start: no request
  // sets anything.
  for (const auto& r : model_->Router().Log()) {
    EXPECT_TRUE(r.setup.IsIn()) << "the terminal has no effect control, yet a SET went out: " << std::hex
                                << int(r.setup.bmRequestType) << " " << r.setup.wValue << " " << r.setup.wIndex;
  }
  EXPECT_EQ(GetParams(node), (std::vector<LONG>{1, 0}));  // the engine's defaults
  ASSERT_EQ(SetParams(node, 2, 1), STATUS_SUCCESS);
  EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1}));
  EXPECT_EQ(SetParams(node, 7, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1})) << "a refused call changes nothing";
}

// The KVMaple feature unit's DSP effect, with the vendor effect control in the
// device's vendor block: its switch goes to the device, and the Alder surround unit
// is made too.
TEST_F(EndToEndChipUnits, MapleEffectSwitchReachesTheDeviceAndItsParametersReadBack) {
  PlugFamily("kvmaple", [](usbdevices::AudioDevice& model) {
    Bytes block(21, 0);
    block[16] = 21;
    block[18] = 2;
    const std::uint16_t master = 1u << ((0x8C - 1) % 32);
    block[19] = std::uint8_t(master);
    block[20] = std::uint8_t(master >> 8);
    model.SetEntityMemory(usbdevices::family::kRenderFeatureUnit, block);
  });
  const std::vector<ULONG> effects = EffectNodes();
  ASSERT_EQ(effects.size(), 2u);
  for (ULONG node : effects) {
    SCOPED_TRACE(node);
    model_->Router().ClearLog();
    // The device stalls the control; the Maple unit still keeps the switch.
    ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
    EXPECT_EQ(SetsTo(usbdevices::family::kRenderFeatureUnit, 0x41),
              (std::vector<std::pair<USHORT, Bytes>>{{0x8C00, Bytes{1}}}));
    ASSERT_EQ(SetParams(node, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1}));
  }
}

}  // namespace
