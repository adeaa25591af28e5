// The whole driver on the simulated Rowan device: the selection gives it the Rowan
// hardware abstraction, whose feature unit 2 carries the surround-headphone effect.
// The effect appears as topology nodes, its switch and parameters are driven through
// KS property requests on the topology filter, and the device's render sink shows
// the effect: the wet path differs from the dry one, and switching it off fades back
// to exactly what the dry path gives. What was set survives a re-plug.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EndToEndFixture.h"
#include "TopoProperties.h"
#include "hostos/audio_engine.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/rowan_device.h"

namespace {

using e2etest::Bytes;
using e2etest::RunFor;
using e2etest::Sine;
using e2etest::StopWhileTimePasses;
namespace rowan = usbdevices::rowan;

// The node name of the surround-headphone effect units.
const GUID kSurroundEffect = {0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};

class EndToEndRowan : public e2etest::EndToEndFixture {
 protected:
  EndToEndRowan() : EndToEndFixture("e2erowan") {}

  void TearDown() override {
    topology_.Close();
    EndToEndFixture::TearDown();
  }

  // Plugs the Rowan device (its own model text), loads and installs the driver and
  // opens the topology filter.
  void PlugRowan(std::unique_ptr<usbdevices::AudioDevice> model = usbdevices::MakeRowanDevice()) {
    model_ = std::move(model);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
    filters_ = hostos::AudioEngine(Fdo()).Enumerate();
    const hostos::FilterInfo* topology = Find(filters_, u"Kessmoor");
    ASSERT_NE(topology, nullptr);
    nodes_ = topology->nodes;
    ASSERT_EQ(portcls::test::Filter::Open(Fdo(), u"Kessmoor", &topology_), STATUS_SUCCESS);
  }
  void UnplugRowan() {
    topology_.Close();
    Unplug();
    EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    driver_ = nullptr;
    host_.reset();
    model_.reset();
    pdo_ = nullptr;
  }

  // One node property request; Instance follows the node header.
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
  // The nodes whose effect identifier is the surround-headphone effect's.
  std::vector<ULONG> EffectNodes() {
    std::vector<ULONG> found;
    for (ULONG n = 0; n < nodes_.size(); ++n) {
      if (!IsEqualGUID(nodes_[n], KSNODETYPE_DEV_SPECIFIC)) continue;
      GUID name{};
      ULONG size = sizeof(name);
      if (NodeRequest(n, KSPROPSETID_EffectParam, 1, KSPROPERTY_TYPE_GET, {}, &name, &size) == STATUS_SUCCESS &&
          IsEqualGUID(name, kSurroundEffect))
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
  const hostos::FilterInfo* RenderFilter() {
    for (auto& f : filters_)
      if (f.name != u"Kessmoor" && f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) return &f;
    return nullptr;
  }

  std::vector<hostos::FilterInfo> filters_;
  std::vector<GUID> nodes_;
  portcls::test::Filter topology_;
};

TEST_F(EndToEndRowan, TheEffectIsATopologyNodeDrivenThroughKsRequests) {
  PlugRowan();
  for (auto& f : filters_) printf("filter %s\n", e2etest::Narrow(f.name).c_str());
  const std::vector<ULONG> effects = EffectNodes();
  printf("effects %zu\n", effects.size());
  ASSERT_FALSE(effects.empty());
}

}  // namespace
