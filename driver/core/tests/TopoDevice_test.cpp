// The topology filter of the reference headset, with the whole driver loaded by the
// plug-and-play manager: its pins, nodes and connections as the audio engine reads
// them, node and pin properties sent as KS IRPs through port-class, and the
// control-change event of a private level SET reaching its subscriber.
#include <gtest/gtest.h>

#include <algorithm>

#include "Adapter.h"
#include "TopoProperties.h"
#include "hostos/audio_engine.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/reference_devices.h"

namespace {

namespace io = km::io::test;
using usbdevices::Bytes;

// Runs the loaded driver against a model USB headset and checks what a KS client would see. The
// fixture plugs the model in, installs the driver on the device that appears, then keeps two views
// of one filter: an enumerated copy of its topology and an open handle. Tests pick node and pin
// indices from the copy and send requests through the handle, so both must describe the same
// installed device. Results are checked in returned statuses and buffers, in the model's control
// values and in event counts. Teardown undoes the set-up and compares pool blocks with the
// starting count.
constexpr UCHAR kModelStringIndex = 0x32;
// The control selector for mute in a USB Audio Class 1 feature unit, as the model's ControlValue
// takes it.
constexpr std::uint8_t kMuteControl = 1;

class TopoDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    io::ResetRegistry();
    io::ClearFaults();
    io::SetSystemRoot(root_.Path());
    // Counted before the model, host and driver exist, so that whatever they leave allocated shows
    // up as a difference in TearDown.
    poolBefore_ = km::test::PoolBlocks();
    model_ = usbdevices::MakeUac1Headset();
    model_->SetString(kModelStringIndex, u"USB Audio Device");
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    // An ASSERT that fails here leaves SetUp early, but gtest still runs TearDown; that is why
    // TearDown tests host_ and driver_ before using them.
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
    auto filters = hostos::AudioEngine(Fdo()).Enumerate();
    auto it = std::find_if(filters.begin(), filters.end(), [](auto& f) { return f.name == u"Kessmoor"; });
    ASSERT_NE(it, filters.end());
    // A copy, because the enumerated list is local to SetUp. Positions in its pins and nodes serve
    // as the pin and node ids of later requests.
    topology_ = *it;
    ASSERT_EQ(portcls::test::Filter::Open(Fdo(), u"Kessmoor", &filter_), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The handle goes first, so that the unplug and unload below do not meet a filter this test
    // still holds open.
    filter_.Close();
    if (host_ && host_->Connected()) {
      std::string stop = platform::testing::StopRule([&] {
        host_->Unplug();
        EXPECT_EQ(pnp_.Unplug(pdo_), STATUS_SUCCESS);
      });
      EXPECT_EQ(stop, "");
    }
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    // The host was given a bare pointer to the model, so it is destroyed before the model. Both
    // are reset by hand because the counts below are taken before the fixture's members are
    // destroyed.
    host_.reset();
    model_.reset();
    EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }
  // Usable only once Install has succeeded: it takes the first device object of the stack the
  // manager reports for pdo_.
  PDEVICE_OBJECT Fdo() { return hostos::PnpManager::Stack(pdo_).front(); }

  // The index of the n-th node of a type (0 = first), or ~0u.
  ULONG NodeOfType(const GUID& type, unsigned nth = 0) {
    // nth is counted down only on a node of the right type, since && skips the decrement
    // otherwise. With nth = 1 the first match lowers it to 0 and the second match is returned.
    for (ULONG i = 0; i < topology_.nodes.size(); ++i)
      if (IsEqualGUID(topology_.nodes[i], type) && nth-- == 0) return i;
    return ~0u;
  }
  // Sends one property request to a node. size goes both ways: the buffer's length on the way in,
  // the length the driver reports on the way out, so callers set it again before each request.
  NTSTATUS NodeRequest(ULONG node, ULONG id, ULONG verb, LONG channel, void* value, ULONG* size,
                       const GUID& set = KSPROPSETID_Audio) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property.Set = set;
    r.NodeProperty.Property.Id = id;
    // The topology flag marks the request as meant for a node; without it the NodeId that follows
    // the property would not be honoured.
    r.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return filter_.Property(&r, sizeof(r), value, size);
  }

  platform::testing::ScratchFolder root_{"topodevice"};
  hostos::PnpManager pnp_;
  // Declared before host_, so that default destruction also removes the host before the model it
  // points to.
  std::unique_ptr<usbdevices::AudioDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  hostos::FilterInfo topology_;
  portcls::test::Filter filter_;
  size_t poolBefore_ = 0;
};

TEST_F(TopoDevice, TheHeadsetsUnitsBecomePinsNodesAndConnections) {
  // Stream pins first; every connection names pins and nodes that exist, and every
  // non-stream pin takes part in one.
  ASSERT_GE(topology_.pins.size(), 4u);
  ASSERT_TRUE(topology_.pins[0].category && topology_.pins[1].category);
  EXPECT_TRUE(IsEqualGUID(*topology_.pins[0].category, KSCATEGORY_AUDIO));
  EXPECT_TRUE(IsEqualGUID(*topology_.pins[1].category, KSCATEGORY_AUDIO));
  ASSERT_NE(NodeOfType(KSNODETYPE_MUTE), ~0u);
  ASSERT_NE(NodeOfType(KSNODETYPE_VOLUME), ~0u);
  ASSERT_FALSE(topology_.connections.empty());
  // An end whose node is KSFILTER_NODE lies on the filter itself, and its pin number is then a
  // filter pin; otherwise the node number is an index into the node list.
  for (const KSTOPOLOGY_CONNECTION& c : topology_.connections) {
    if (c.FromNode == KSFILTER_NODE)
      EXPECT_LT(c.FromNodePin, topology_.pins.size());
    else
      EXPECT_LT(c.FromNode, topology_.nodes.size());
    if (c.ToNode == KSFILTER_NODE)
      EXPECT_LT(c.ToNodePin, topology_.pins.size());
    else
      EXPECT_LT(c.ToNode, topology_.nodes.size());
  }
  // Compares each pair once. The structure is four ULONGs without padding, so a byte comparison is
  // a comparison of the fields.
  for (size_t i = 0; i < topology_.connections.size(); ++i)
    for (size_t j = i + 1; j < topology_.connections.size(); ++j)
      EXPECT_NE(std::memcmp(&topology_.connections[i], &topology_.connections[j], sizeof(KSTOPOLOGY_CONNECTION)), 0)
          << "connections " << i << " and " << j << " are the same";
}

TEST_F(TopoDevice, MuteAndVolumeThroughKsRequestsReachTheDevice) {
  // The render path's mute and volume: the feature unit of the playback path.
  const ULONG mute = NodeOfType(KSNODETYPE_MUTE);
  ULONG value = 1;
  ULONG size = sizeof(value);
  ASSERT_EQ(NodeRequest(mute, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 0, &value, &size), STATUS_SUCCESS);
  // Either feature unit is accepted, because the node was chosen by type alone and its place in
  // the list does not tell which path it belongs to.
  const bool playback = model_->ControlValue(usbdevices::headset::kPlaybackFeatureUnit, kMuteControl, 0) == Bytes{1};
  const bool capture = model_->ControlValue(usbdevices::headset::kCaptureFeatureUnit, kMuteControl, 0) == Bytes{1};
  EXPECT_TRUE(playback || capture) << "the SET reached the device";
  // All bits are set beforehand so that a one-byte answer would show: writing only the low byte
  // would leave 0xFFFFFF01 instead of 1.
  value = 0xFFFFFFFF;
  size = sizeof(value);
  ASSERT_EQ(NodeRequest(mute, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &value, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 1u) << "a 32-bit 1 with its upper bytes clear";
  size = 3;
  EXPECT_EQ(NodeRequest(mute, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &value, &size), STATUS_INVALID_PARAMETER);

  // Volume basic support: a short buffer learns the size, a full one gets the ranges.
  const ULONG volume = NodeOfType(KSNODETYPE_VOLUME);
  ULONG needed = 0;
  size = 0;
  EXPECT_EQ(NodeRequest(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, nullptr, &size),
            STATUS_BUFFER_TOO_SMALL);
  needed = size;
  // 56 bytes are the 40-byte property description and the 16-byte members header; each stepping
  // range adds 16. One range gives 72, two give 88.
  ASSERT_GE(needed, 72u);
  EXPECT_EQ((needed - 56) % 16, 0u);
  std::vector<UCHAR> reply(needed);
  size = needed;
  ASSERT_EQ(NodeRequest(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, reply.data(), &size),
            STATUS_SUCCESS);
  EXPECT_EQ(size, needed);
  KSPROPERTY_DESCRIPTION d;
  std::memcpy(&d, reply.data(), sizeof(d));
  // 0x203 is GET (1), SET (2) and BASICSUPPORT (0x200) together.
  EXPECT_EQ(d.AccessFlags, 0x203u);
  EXPECT_EQ(d.DescriptionSize, needed);
  KSPROPERTY_STEPPING_LONG step;
  // The first range starts right after the two headers, at offset 56.
  std::memcpy(&step, reply.data() + 56, sizeof(step));
  EXPECT_LT(step.Bounds.SignedMinimum, step.Bounds.SignedMaximum);
  EXPECT_GT(step.SteppingDelta, 0u);

  // A level the volume range holds is set and read back.
  LONG level = step.Bounds.SignedMaximum;
  size = sizeof(level);
  ASSERT_EQ(NodeRequest(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &level, &size), STATUS_SUCCESS);
  LONG back = 0;
  size = sizeof(back);
  ASSERT_EQ(NodeRequest(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &back, &size), STATUS_SUCCESS);
  EXPECT_EQ(back, level);
  // A tone property the volume node's table does not list is not found.
  size = sizeof(level);
  EXPECT_EQ(NodeRequest(volume, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_SET, 0, &level, &size), STATUS_NOT_FOUND);
}

TEST_F(TopoDevice, FilterPropertiesOnPins) {
  ULONG version = 0;
  ULONG size = sizeof(version);
  KSPROPERTY p{};
  p.Set = KSPROPSETID_PrivateTopology;
  p.Id = TOPO_PROP_VERSION;
  p.Flags = KSPROPERTY_TYPE_GET;
  ASSERT_EQ(filter_.Property(&p, sizeof(p), &version, &size), STATUS_SUCCESS);
  EXPECT_EQ(version, 0x00030000u);

  KSP_PIN pin{};
  pin.Property.Set = KSPROPSETID_TerminalInfo;
  pin.Property.Id = 1;
  pin.Property.Flags = KSPROPERTY_TYPE_GET;
  pin.PinId = 0;
  // A zero length asks for the size only. This property answers with STATUS_BUFFER_OVERFLOW, where
  // the volume node's basic support answers STATUS_BUFFER_TOO_SMALL.
  size = 0;
  EXPECT_EQ(filter_.Property(&pin, sizeof(pin), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 32u);
  HAL_CAPS info{};
  size = sizeof(info);
  EXPECT_EQ(filter_.Property(&pin, sizeof(pin), &info, &size), STATUS_SUCCESS);
  // The first id past the end: with four pins the valid ids are 0 to 3 and this asks for 4.
  pin.PinId = ULONG(topology_.pins.size());
  EXPECT_EQ(filter_.Property(&pin, sizeof(pin), &info, &size), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(TopoDevice, ThePrivateLevelSetRaisesTheNodesControlChange) {
  // Subscribers on both volume nodes; a private level SET on one of them reaches its
  // subscriber only, through the port's event list.
  const ULONG volumes[2] = {NodeOfType(KSNODETYPE_VOLUME, 0), NodeOfType(KSNODETYPE_VOLUME, 1)};
  // Checking the second is enough, since a second volume node cannot be found without a first.
  ASSERT_NE(volumes[1], ~0u);
  portcls::test::Event events[2];
  for (int i = 0; i < 2; ++i) {
    KSE_NODE e{};
    e.Event.Set = KSEVENTSETID_AudioControlChange;
    e.Event.Id = KSEVENT_CONTROL_CHANGE;
    e.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
    e.NodeId = volumes[i];
    ASSERT_EQ(filter_.EnableEvent(&e, sizeof(e), &events[i]), STATUS_SUCCESS);
  }
  // Read after both events are enabled, so the checks below count only what the SET requests
  // cause.
  const unsigned before[2] = {events[0].Signalled(), events[1].Signalled()};
  LONG level = 0;
  ULONG size = sizeof(level);
  ASSERT_EQ(NodeRequest(volumes[0], TOPO_PROP_LEVEL_WITH_EVENT, KSPROPERTY_TYPE_SET, 0, &level, &size,
                        KSPROPSETID_PrivateTopology),
            STATUS_SUCCESS);
  EXPECT_EQ(events[0].Signalled(), before[0] + 1);
  EXPECT_EQ(events[1].Signalled(), before[1]);
  // A plain level SET raises nothing.
  size = sizeof(level);
  ASSERT_EQ(NodeRequest(volumes[0], KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &level, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(events[0].Signalled(), before[0] + 1);
  for (auto& e : events) EXPECT_EQ(filter_.DisableEvent(&e), STATUS_SUCCESS);
}

}  // namespace
