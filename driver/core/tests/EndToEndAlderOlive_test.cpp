// The whole driver on the simulated Alder, Mirrowe Olive and Rowan devices: the
// Alder output terminal's virtual-speaker unit and the Olive headphone terminal's
// surround unit are nodes of the topology filter driven by KS property requests, and
// the device's render sink shows what they do: a speaker angle moves a source
// between the ears, the surround engine's rendering differs from the dry signal and
// fades back to it exactly. Streaming allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EndToEndFixture.h"
#include "TopoProperties.h"
#include "USBDev.h"
#include "hostos/audio_engine.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/rowan_device.h"

namespace {

using e2etest::Bytes;
using e2etest::EqualFrom;
using e2etest::kFadeFrames;
using e2etest::MatchesFade;
using e2etest::RunFor;
using e2etest::StopWhileTimePasses;

// {10FB641C-4F95-4AFF-BC19-74FCAD262392}: the virtual speaker layout.
const GUID kVirtualSpeaker = {0x10FB641C, 0x4F95, 0x4AFF, {0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92}};
// The surround-headphone effect.
const GUID kSurround = {0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};

class EndToEndAlderOlive : public e2etest::EndToEndFixture {
 protected:
  EndToEndAlderOlive() : EndToEndFixture("e2ealderolive") {}

  void TearDown() override {
    topology_.Close();
    EndToEndFixture::TearDown();
  }

  void PlugFamily(const std::string& name) {
    model_ = usbdevices::MakeFamilyDevice(name);
    ASSERT_NE(model_, nullptr);
    renderEndpoint_ = name.find("rowan") != std::string::npos ? usbdevices::rowan::kRenderEndpoint
                                                               : usbdevices::family::kRenderEndpoint;
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
    filters_ = hostos::AudioEngine(Fdo()).Enumerate();
    for (const auto& f : filters_) {
      if (f.name.find(u"Wave") == std::u16string::npos) {
        nodes_ = f.nodes;
        ASSERT_EQ(portcls::test::Filter::Open(Fdo(), f.name, &topology_), STATUS_SUCCESS);
      }
    }
    ASSERT_FALSE(nodes_.empty());
    // The Olive render engine fills its packets only while the idle value its
    // hardware abstraction keeps is nonzero.
    if (name.find("olive") != std::string::npos) {
      PADAPTER_EXTENSION extension = AdapterExtensionOf(Fdo());
      ASSERT_TRUE(extension && extension->DeviceObject);
      static_cast<CUSBDev*>(extension->DeviceObject)->SetIdleState(1);
    }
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
  // Device-specific nodes whose identifier (through Set's id 1) is Name.
  std::vector<ULONG> NodesNamed(const GUID& set, const GUID& name) {
    std::vector<ULONG> found;
    for (ULONG n = 0; n < nodes_.size(); ++n) {
      if (!IsEqualGUID(nodes_[n], KSNODETYPE_DEV_SPECIFIC)) continue;
      GUID id{};
      ULONG size = sizeof(id);
      if (NodeRequest(n, set, 1, KSPROPERTY_TYPE_GET, {}, &id, &size) == STATUS_SUCCESS && IsEqualGUID(id, name))
        found.push_back(n);
    }
    return found;
  }
  NTSTATUS SetSpeakerValues(ULONG node, ULONG first, const std::vector<LONG>& values) {
    std::vector<ULONG> instance = {first, ULONG(values.size())};
    for (LONG v : values) instance.push_back(ULONG(v));
    ULONG dummy = 0;
    ULONG size = sizeof(dummy);
    return NodeRequest(node, KSPROPSETID_ValueArray, 3, KSPROPERTY_TYPE_SET, instance, &dummy, &size);
  }
  std::vector<LONG> GetSpeakerValues(ULONG node, ULONG first, ULONG count) {
    std::vector<ULONG> reply(2 + count);
    ULONG size = ULONG(reply.size() * 4);
    EXPECT_EQ(NodeRequest(node, KSPROPSETID_ValueArray, 4, KSPROPERTY_TYPE_GET, {first, count}, reply.data(), &size),
              STATUS_SUCCESS);
    return std::vector<LONG>(reply.begin() + 2, reply.end());
  }
  NTSTATUS SetEnable(ULONG node, ULONG on) {
    ULONG size = sizeof(on);
    return NodeRequest(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, {}, &on, &size);
  }
  const hostos::FilterInfo* RenderFilter() {
    for (auto& f : filters_)
      if (f.name.find(u"Wave") != std::u16string::npos && f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) return &f;
    return nullptr;
  }

  // What reached the device's first two channels from one stream (eight channels
  // asked for, what the render pin offers taken) of Steps
  // 10 ms steps; at Step == one of Script's steps, Script runs first. Source fills
  // frame n of channel c.
  struct Rendered {
    std::vector<std::int32_t> left, right;
    std::vector<size_t> requestedAt;
    size_t poolBefore = 0, poolAfter = 0;  // around the steps between First and Last
  };
  // The source is a plain function (one call per sample: a std::function costs several
  // at the test sources' -O0).
  Rendered Render(int steps, short (*source)(ULONGLONG, int),
                  const std::function<void(int)>& script = {}, std::vector<int> scriptSteps = {},
                  int ledgerFrom = -1, int ledgerTo = -1) {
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
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(renderEndpoint_);
    sink->Clear();
    // The Rowan device announces eight channels; the UAC 1.0 families two.
    const int channels = stream->format().nChannels;
    ULONGLONG frame = 0;
    stream->SetSource([&](void* out, ULONG frames) {
      auto* s = static_cast<short*>(out);
      for (ULONG i = 0; i < frames; ++i, ++frame)
        for (int c = 0; c < channels; ++c) *s++ = source(frame, c);
    });
    EXPECT_EQ(stream->Run(), STATUS_SUCCESS);
    for (int step = 0; step < steps; ++step) {
      if (step == ledgerFrom) r.poolBefore = km::test::PoolBlocks();
      if (step == ledgerTo) r.poolAfter = km::test::PoolBlocks();
      if (script && std::find(scriptSteps.begin(), scriptSteps.end(), step) != scriptSteps.end()) {
        r.requestedAt.push_back(sink->Samples(0).size());
        script(step);
      }
      RunFor({stream.get()}, 1);
    }
    EXPECT_TRUE(stream->glitches().empty()) << e2etest::Describe(stream->glitches());
    EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
    r.left = sink->Samples(0);
    r.right = sink->Samples(1);
    return r;
  }

  std::vector<hostos::FilterInfo> filters_;
  std::vector<GUID> nodes_;
  portcls::test::Filter topology_;
  std::uint8_t renderEndpoint_ = 0;
};

// White noise on the front-left channel alone.
short FrontLeftNoise(ULONGLONG frame, int channel) {
  if (channel != 0) return 0;
  std::uint32_t x = std::uint32_t(frame) * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return short(int(x & 0x1FFF) - 0x1000);
}

// Interaural level difference (dB, left over right) and the lag of the right ear
// behind the left (frames) with the largest correlation, from frame From on.
void Interaural(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right, size_t from,
                double* ild, int* itd) {
  const size_t to = std::min(left.size(), right.size());
  double el = 0, er = 0;
  for (size_t k = from; k < to; ++k) el += double(left[k]) * left[k], er += double(right[k]) * right[k];
  *ild = 10 * std::log10((el + 1) / (er + 1));
  double best = -1e300;
  for (int lag = -48; lag <= 48; ++lag) {
    double sum = 0;
    for (size_t k = from + 48; k + 48 < to; ++k) sum += double(left[k]) * right[k + lag];
    if (sum > best) best = sum, *itd = lag;
  }
}

// The Alder headphone terminal's speaker layout is a value-array node of 17 values
// holding the default layout. Switched on and with its front-left speaker placed at
// -90 degrees through KS requests, a source on the front-left channel reaches the
// device louder and earlier in the left ear; placed at +90 degrees, in the right.
TEST_F(EndToEndAlderOlive, ASpeakerAngleSetThroughKsMovesTheSourceBetweenTheEarsAtTheDevice) {
  PlugFamily("alder");
  const std::vector<ULONG> speakers = NodesNamed(KSPROPSETID_ValueArray, kVirtualSpeaker);
  ASSERT_EQ(speakers.size(), 1u);
  const ULONG node = speakers[0];
  ULONG count = 0;
  ULONG size = sizeof(count);
  ASSERT_EQ(NodeRequest(node, KSPROPSETID_ValueArray, 2, KSPROPERTY_TYPE_GET, {}, &count, &size), STATUS_SUCCESS);
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(GetSpeakerValues(node, 0, 17),
            (std::vector<LONG>{0, 30, -30, 30, 30, 30, -150, 30, 150, 30, 0, 30, -100, 30, 100, 30, 15}));
  EXPECT_EQ(SetSpeakerValues(node, 16, {1, 2}), STATUS_INVALID_PARAMETER) << "past the 17 values";

  ASSERT_EQ(SetSpeakerValues(node, 0, {1}), STATUS_SUCCESS);
  double ild[2] = {};
  int itd[2] = {};
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side ? "+90 degrees" : "-90 degrees");
    ASSERT_EQ(SetSpeakerValues(node, 2, {side ? 90 : -90}), STATUS_SUCCESS);
    EXPECT_EQ(GetSpeakerValues(node, 2, 1), (std::vector<LONG>{side ? 90 : -90}));
    const Rendered r = Render(100, FrontLeftNoise);
    ASSERT_GT(r.left.size(), 48000u * 9 / 10);
    Interaural(r.left, r.right, 4800, &ild[side], &itd[side]);
  }
  EXPECT_GT(ild[0], 3.0) << "left ear louder at -90 degrees";
  EXPECT_LT(ild[1], -3.0) << "right ear louder at +90 degrees";
  EXPECT_GT(itd[0], 0) << "right ear later at -90 degrees";
  EXPECT_LT(itd[1], 0) << "left ear later at +90 degrees";

  // Switched off, the fold of the dry path: the source in the left ear only.
  ASSERT_EQ(SetSpeakerValues(node, 0, {0}), STATUS_SUCCESS);
  const Rendered dry = Render(50, FrontLeftNoise);
  double level = 0;
  int lag = 0;
  Interaural(dry.left, dry.right, 4800, &level, &lag);
  EXPECT_GT(level, 60.0) << "nothing in the right ear";
}

// Three streams of the same 8-channel sine on the Mirrowe Olive headphone terminal:
// its surround unit off throughout, on throughout, and switched on at one second and
// off at two through its node. On differs from off (the headphone engine renders the
// channels into the ears); the switched stream is off sample for sample until its
// on-fade, and after its off-fade (the engine's rendering out over 96 frames, the dry
// signal in over the next 96) dry sample for sample again.
TEST_F(EndToEndAlderOlive, TheSurroundUnitRunsTheEngineAndFadesBackToBitExactDry) {
  PlugFamily("mirrowe-olive");
  const std::vector<ULONG> effects = NodesNamed(KSPROPSETID_EffectParam, kSurround);
  ASSERT_EQ(effects.size(), 1u);
  const ULONG node = effects[0];
  auto sine = [](ULONGLONG frame, int channel) {
    return short(std::lrint(1500 * std::sin(2 * M_PI * (300.0 + 150.0 * channel) * double(frame) / 48000)));
  };
  const Rendered dry = Render(300, sine);
  ASSERT_EQ(SetEnable(node, 1), STATUS_SUCCESS);
  const Rendered wet = Render(300, sine);
  ASSERT_EQ(SetEnable(node, 0), STATUS_SUCCESS);
  ASSERT_GE(dry.left.size(), 48000u * 29 / 10);
  size_t differ = 0;
  for (size_t k = 4800; k < 48000 * 2; ++k) differ += std::abs(dry.left[k] - wet.left[k]) > 8;
  EXPECT_GT(differ, 48000u) << "the engine's rendering differs from the dry signal";

  const Rendered both =
      Render(300, sine, [&](int step) { ASSERT_EQ(SetEnable(node, step == 100 ? 1 : 0), STATUS_SUCCESS); }, {100, 200});
  ASSERT_EQ(both.requestedAt.size(), 2u);
  for (const auto* channel : {&both.left, &both.right}) {
    const auto& out = *channel;
    const auto& d = channel == &both.left ? dry.left : dry.right;
    const auto& w = channel == &both.left ? wet.left : wet.right;
    size_t on = both.requestedAt[0];
    while (on < out.size() && !MatchesFade(out, d, w, on)) ++on;
    ASSERT_LT(on, out.size()) << "no fade from dry to the engine's rendering";
    EXPECT_LT(on - both.requestedAt[0], 4800u) << "the switch takes effect within the transfers in flight";
    EXPECT_TRUE(EqualFrom(out, d, 0, on)) << "dry before the on-fade";
    size_t off = std::max(on + 2 * kFadeFrames, both.requestedAt[1]);
    while (off < out.size() && !MatchesFade(out, w, d, off)) ++off;
    ASSERT_LT(off, out.size()) << "no fade back to dry";
    EXPECT_LT(off - both.requestedAt[1], 4800u);
    EXPECT_TRUE(EqualFrom(out, w, on + 2 * kFadeFrames, off)) << "the engine's rendering between the fades";
    EXPECT_TRUE(EqualFrom(out, d, off + 2 * kFadeFrames, out.size())) << "bit-exact dry after the off-fade";
    EXPECT_GT(std::min(out.size(), d.size()) - off, 48000u / 2);
  }
}

// Ten virtual seconds of streaming with the effects running take no pool block: the
// ledger counts the same number of blocks after them as before.
TEST_F(EndToEndAlderOlive, StreamingWithTheEffectsOnAllocatesNothing) {
  for (const char* family : {"alder", "mirrowe-olive", "rowan"}) {
    SCOPED_TRACE(family);
    PlugFamily(family);
    const bool alder = std::string(family) == "alder";
    const std::vector<ULONG> nodes =
        alder ? NodesNamed(KSPROPSETID_ValueArray, kVirtualSpeaker) : NodesNamed(KSPROPSETID_EffectParam, kSurround);
    ASSERT_FALSE(nodes.empty());
    for (ULONG node : nodes) ASSERT_EQ(alder ? SetSpeakerValues(node, 0, {1}) : SetEnable(node, 1), STATUS_SUCCESS);
    const Rendered r = Render(1100, FrontLeftNoise, {}, {}, 50, 1050);
    EXPECT_EQ(r.poolAfter, r.poolBefore) << km::test::LeakReport();
    topology_.Close();
    UnplugAndUnload();
    nodes_.clear();
    filters_.clear();
  }
}

}  // namespace
