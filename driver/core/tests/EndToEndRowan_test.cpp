// The whole driver on the simulated Rowan device: the selection gives it the Rowan
// hardware abstraction, whose feature unit 2 carries the surround-headphone effect.
// The effect appears as topology nodes, its switch and parameters are driven through
// KS property requests on the topology filter, and the device's render sink shows
// the effect: the wet path differs from the dry one, and switching it off fades back
// to exactly what the dry path gives. What was set survives a re-plug.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "EndToEndFixture.h"
#include "TopoProperties.h"
#include "hostos/audio_engine.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/rowan_device.h"

namespace {

using e2etest::Bytes;
using e2etest::EqualFrom;
using e2etest::kFadeFrames;
using e2etest::MatchesFade;
using e2etest::RunFor;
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
    UnplugAndUnload();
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
  // The headphone unit's node (the switch unit's engine types start at 0, the
  // headphone unit's at 1). It is the last effect before the output terminal, so
  // what it outputs on the first two channels is what the device receives.
  ULONG HeadphoneNode(const std::vector<ULONG>& effects) {
    for (ULONG node : effects)
      if (GetParams(node)[0] == 1) return node;
    return ~0u;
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

// What reached the device's two channels from one render stream.
struct Rendered {
  std::vector<std::int32_t> left, right;
  size_t requestedAt[2] = {0, 0};  // sink frames when the two scripted requests were made
};

constexpr int kSteps = 300;  // 10 ms steps: three seconds a stream
constexpr double kLevel = 2000;

class EndToEndRowanStream : public EndToEndRowan {
 protected:
  // Three seconds of the 8-channel sine; at steps First and Second (when set) Script
  // makes its requests.
  Rendered Render(const std::function<void(int)>& script = {}, int first = -1, int second = -1) {
    Rendered r;
    hostos::AudioEngine engine(Fdo());
    const hostos::FilterInfo* render = RenderFilter();
    EXPECT_NE(render, nullptr);
    if (!render) return r;
    std::vector<UCHAR> format;
    EXPECT_EQ(engine.Intersect(render->name, 0, 48000, 8, 16, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> stream;
    EXPECT_EQ(engine.Open(render->name, 0, format, {}, &stream), STATUS_SUCCESS);
    if (!stream) return r;
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(rowan::kRenderEndpoint);
    sink->Clear();
    // A quiet 1 kHz sine on every channel: its fold to two channels and its double
    // stay below the limiters' ceiling, so that wet and dry differ by more than the
    // limiting.
    ULONGLONG frame = 0;
    stream->SetSource([&](void* out, ULONG frames) {
      auto* s = static_cast<short*>(out);
      for (ULONG i = 0; i < frames; ++i, ++frame) {
        const short v = short(std::lrint(kLevel * std::sin(2 * M_PI * 1000.0 * double(frame % 48000) / 48000)));
        for (int c = 0; c < 8; ++c) *s++ = v;
      }
    });
    EXPECT_EQ(stream->Run(), STATUS_SUCCESS);
    for (int step = 0; step < kSteps; ++step) {
      if (script && (step == first || step == second)) {
        r.requestedAt[step == first ? 0 : 1] = sink->Samples(0).size();
        script(step);
      }
      RunFor({stream.get()}, 1);
    }
    EXPECT_TRUE(stream->glitches().empty()) << e2etest::Describe(stream->glitches());
    // The position runs at the stream's eight channels, not at the two the device
    // is sent.
    EXPECT_NEAR(double(stream->bytesPlayed()) / (kSteps / 100.0), 48000.0 * 16, 48000.0 * 16 * 0.02);
    EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
    r.left = sink->Samples(0);
    r.right = sink->Samples(1);
    return r;
  }
};

// The device announces two channels; the render pin offers eight (the input
// terminal is the first unit), which the engine reduces to the device's two. Both
// surround units of feature unit 2 (the switch unit made before the mute, the
// headphone unit after the class controls) are effect nodes with two parameters;
// their switch reaches the device's effect control 0x8C, their parameters are set and
// read back, and out-of-range writes are refused and change nothing.
TEST_F(EndToEndRowan, TheEffectIsATopologyNodeDrivenThroughKsRequests) {
  PlugRowan();
  // The headphone terminal is given the speaker type: its engine is named for it.
  EXPECT_EQ(Names(filters_), (std::vector<std::u16string>{u"Kessmoor", u"SPKOut00Wave"}));
  ExpectBridgesToTopology(filters_);
  const hostos::FilterInfo* render = RenderFilter();
  ASSERT_NE(render, nullptr);
  ULONG channels = 0;
  for (const auto& range : render->pins[0].audioRanges) channels = std::max<ULONG>(channels, range.MaximumChannels);
  EXPECT_EQ(channels, 8u);

  const std::vector<ULONG> effects = EffectNodes();
  ASSERT_EQ(effects.size(), 2u);
  // The engine's defaults: type 1 and flag 0; the switch unit sets its engine's
  // types to 0.
  std::vector<std::vector<LONG>> defaults = {GetParams(effects[0]), GetParams(effects[1])};
  std::sort(defaults.begin(), defaults.end());
  EXPECT_EQ(defaults, (std::vector<std::vector<LONG>>{{0, 0}, {1, 0}}));
  for (ULONG node : effects) {
    SCOPED_TRACE(node);
    ULONG count = 0;
    ULONG size = sizeof(count);
    ASSERT_EQ(NodeRequest(node, KSPROPSETID_EffectParam, 2, KSPROPERTY_TYPE_GET, {}, &count, &size), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(GetEnable(node), 0u);

    ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
    EXPECT_EQ(model_->ControlValue(rowan::kFeatureUnit, rowan::kEffectControl, 0), Bytes{1});
    EXPECT_EQ(GetEnable(node), 1u);
    ASSERT_EQ(SetEnable(node, 0), STATUS_SUCCESS);
    EXPECT_EQ(model_->ControlValue(rowan::kFeatureUnit, rowan::kEffectControl, 0), Bytes{0});

    EXPECT_EQ(SetParams(node, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1}));
    ULONG dummy = 0;
    size = sizeof(dummy);
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_EffectParam, 4, KSPROPERTY_TYPE_SET, {0, 1, 5}, &dummy, &size),
              STATUS_INVALID_PARAMETER)
        << "a type out of range";
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_EffectParam, 4, KSPROPERTY_TYPE_SET, {1, 2, 0, 0}, &dummy, &size),
              STATUS_INVALID_PARAMETER)
        << "past the two parameters";
    EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1})) << "refused writes change nothing";
  }
}

// Three streams of the same sine: the effect off throughout (dry), on throughout
// (wet), and switched on at one second and off at two through the headphone unit's
// node while the stream runs. Wet differs from dry; the switched stream is dry
// sample for sample until its on-fade, which fades the dry signal out over 96
// frames and the wet one in over the next 96; then wet sample for sample until the
// off-fade, which does the reverse, and dry sample for sample to the end.
TEST_F(EndToEndRowanStream, TheSinkShowsTheEffectAndFadesBackToBitExactDry) {
  PlugRowan();
  const std::vector<ULONG> effects = EffectNodes();
  ASSERT_EQ(effects.size(), 2u);
  const ULONG node = HeadphoneNode(effects);

  const Rendered dry = Render();
  ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
  const Rendered wet = Render();
  ASSERT_EQ(SetEnable(node, 0), STATUS_SUCCESS);
  ASSERT_GE(dry.left.size(), 48000u * 29 / 10);
  ASSERT_GE(wet.left.size(), 48000u * 29 / 10);
  ASSERT_EQ(dry.right.size(), dry.left.size());
  size_t differ = 0;
  for (size_t k = 1000; k < 48000 * 2; ++k) differ += dry.left[k] != wet.left[k];
  EXPECT_GT(differ, 48000u) << "wet differs from dry";

  const Rendered both = Render([&](int step) { ASSERT_EQ(SetEnable(node, step == 100 ? 1 : 0), STATUS_SUCCESS); },
                               100, 200);
  for (const auto* channel : {&both.left, &both.right}) {
    const auto& out = *channel;
    const auto& d = channel == &both.left ? dry.left : dry.right;
    const auto& w = channel == &both.left ? wet.left : wet.right;
    size_t on = both.requestedAt[0];
    while (on < out.size() && !MatchesFade(out, d, w, on)) ++on;
    ASSERT_LT(on, out.size()) << "no fade from dry to wet";
    EXPECT_LT(on - both.requestedAt[0], 4800u) << "the switch takes effect within the transfers in flight";
    EXPECT_TRUE(EqualFrom(out, d, 0, on)) << "dry before the on-fade";
    size_t off = std::max(on + 2 * kFadeFrames, both.requestedAt[1]);
    while (off < out.size() && !MatchesFade(out, w, d, off)) ++off;
    ASSERT_LT(off, out.size()) << "no fade from wet to dry";
    EXPECT_LT(off - both.requestedAt[1], 4800u);
    EXPECT_TRUE(EqualFrom(out, w, on + 2 * kFadeFrames, off)) << "wet between the fades";
    EXPECT_TRUE(EqualFrom(out, d, off + 2 * kFadeFrames, out.size())) << "bit-exact dry after the off-fade";
    EXPECT_GT(std::min(out.size(), d.size()) - off, 48000u / 2) << "half a second of dry after the off-fade";
  }
}

// The edition with a microphone: its capture path runs through the whole driver. The
// capture filter offers the device's one channel, three seconds of a stream read
// exactly what the device sent (its ramp), and the render path plays as before.
TEST_F(EndToEndRowanStream, TheMicrophoneIsCapturedSampleForSample) {
  PlugRowan(usbdevices::MakeRowanCaptureDevice());
  hostos::AudioEngine engine(Fdo());
  const hostos::FilterInfo* capture = nullptr;
  for (const auto& f : filters_) {
    if (!f.pins.empty() && f.pins[0].dataFlow == KSPIN_DATAFLOW_OUT) capture = &f;
  }
  ASSERT_NE(capture, nullptr) << "a capture filter";
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(capture->name, 0, 48000, 1, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> stream;
  ASSERT_EQ(engine.Open(capture->name, 0, format, {}, &stream), STATUS_SUCCESS);
  auto source = model_->Endpoint<usbdevices::IsoInSource>(rowan::kCaptureEndpoint);
  ASSERT_NE(source, nullptr);
  source->SetRamp();
  std::vector<UCHAR> read;
  stream->SetSink([&](const void* in, ULONG frames) {
    auto* p = static_cast<const UCHAR*>(in);
    read.insert(read.end(), p, p + frames * 2);
  });
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  RunFor({stream.get()}, 300);
  EXPECT_TRUE(stream->glitches().empty()) << e2etest::Describe(stream->glitches());
  EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
  ASSERT_GE(read.size(), 2u * 48000 * 29 / 10) << "three seconds of one channel";
  const hostos::ContentMatch m = stream->CheckContent(source->Sent());
  EXPECT_TRUE(m.ok()) << m.Describe(2);
  EXPECT_EQ(m.compared, read.size()) << "every byte read is compared";
  stream.reset();
  // The render path is the same as without the microphone.
  const Rendered dry = Render();
  EXPECT_GE(dry.left.size(), 48000u * 29 / 10);
}

// The switch and the parameters are kept in the driver's settings: after the device
// is pulled out (nothing left in the pool) and plugged in again, the nodes answer what
// was set, the device's effect control is on again when the stream starts, and the
// stream is wet sample for sample as before the re-plug.
TEST_F(EndToEndRowanStream, SettingsSurviveAReplug) {
  PlugRowan();
  std::vector<ULONG> effects = EffectNodes();
  ASSERT_EQ(effects.size(), 2u);
  const ULONG node = HeadphoneNode(effects);
  ASSERT_EQ(SetParams(node, 2, 1), STATUS_SUCCESS);
  ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
  const Rendered before = Render();
  UnplugRowan();
  EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();

  PlugRowan();
  effects = EffectNodes();
  ASSERT_EQ(effects.size(), 2u);
  const ULONG other = effects[0] == node ? effects[1] : effects[0];
  EXPECT_EQ(GetEnable(node), 1u);
  EXPECT_EQ(GetParams(node), (std::vector<LONG>{2, 1}));
  EXPECT_EQ(GetEnable(other), 0u) << "each unit keeps its own";
  EXPECT_EQ(GetParams(other), (std::vector<LONG>{0, 0}));
  const Rendered after = Render();
  EXPECT_EQ(model_->ControlValue(rowan::kFeatureUnit, rowan::kEffectControl, 0), Bytes{1});
  ASSERT_GE(after.left.size(), 48000u * 29 / 10);
  EXPECT_TRUE(EqualFrom(after.left, before.left, 512, 48000u * 29 / 10));
  EXPECT_TRUE(EqualFrom(after.right, before.right, 512, 48000u * 29 / 10));
}

}  // namespace
