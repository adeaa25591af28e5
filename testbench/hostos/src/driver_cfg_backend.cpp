// The configuration library carried to the driver: endpoints from the topology's
// connector pins, properties as KS requests on the topology and wave filters.
#include "hostos/driver_cfg_backend.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "hostos/virtual_time.h"
#include "hostos/wav_reader.h"

#include "driver_cfg_common.h"

namespace hostos {

namespace dc = testbench::devcfglink;
using namespace cfg_backend;

DriverCfgBackend::DriverCfgBackend(PDEVICE_OBJECT fdo, Identity identity) : fdo_(fdo), identity_(std::move(identity)) {
  KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
}

DriverCfgBackend::~DriverCfgBackend() {
  UnInit();
  StopEngineStreams();
}

// ---- Route table --------------------------------------------------------------------

// The routes by area, each with its table (driver_cfg_information.cpp,
// driver_cfg_volume.cpp, driver_cfg_effects.cpp); an effect's many names go by pattern.
DriverCfgBackend::RouteFn DriverCfgBackend::RouteOf(const std::u16string& name) {
  for (const RouteTable* table : {&InformationRoutes(), &VolumeRoutes(), &EffectRoutes()}) {
    auto it = table->find(name);
    if (it != table->end()) return it->second;
  }
  if (IsEffectName(name)) return &DriverCfgBackend::Effect;
  return nullptr;
}

std::vector<std::u16string> DriverCfgBackend::Unrouted() {
  std::lock_guard lk(mu_);
  return unrouted_;
}

void DriverCfgBackend::SetSupportFeature(std::u16string text) {
  std::lock_guard lk(mu_);
  identity_.recordingFeature = text;
  identity_.supportFeature = std::move(text);
}

// ---- Opening and the endpoint list -----------------------------------------------

std::int32_t DriverCfgBackend::Init(const std::uint8_t* interfaceClass16) {
  std::lock_guard lk(mu_);
  if (open_) return 0;
  if (fdo_ == nullptr || interfaceClass16 == nullptr) return dc::kErrorDeviceNotConnected;
  GUID wanted;
  std::memcpy(&wanted, interfaceClass16, 16);
  interfaceClass_ = wanted;
  // The interface of that class: the topology subdevice registered under it.
  std::u16string name;
  for (const auto& s : portcls::test::Subdevices(fdo_)) {
    bool ofClass = false, topology = false;
    for (const GUID& c : s.categories) {
      ofClass |= IsEqualGUID(c, wanted) != 0;
      topology |= IsEqualGUID(c, KSCATEGORY_TOPOLOGY) != 0;
    }
    if (ofClass && topology) name = s.name;
  }
  if (name.empty()) return dc::kErrorDeviceNotConnected;
  if (portcls::test::Filter::Open(fdo_, name, &topology_) != STATUS_SUCCESS) return dc::kErrorDeviceNotConnected;
  topologyName_ = name;
  open_ = true;
  Enumerate();
  Subscribe();
  return 0;
}

std::int32_t DriverCfgBackend::UnInit() {
  Unsubscribe();
  std::lock_guard lk(mu_);
  topology_.Close();
  open_ = false;
  return 0;
}

namespace {

// A topology pin that joins a wave filter: its category is audio, not a connector's.
bool IsBridge(const FilterInfo& topology, ULONG pin) {
  for (const PinInfo& p : topology.pins)
    if (p.id == pin) return p.category && IsEqualGUID(*p.category, KSCATEGORY_AUDIO);
  return false;
}

}  // namespace

void DriverCfgBackend::Enumerate() {
  endpoints_.clear();
  if (fdo_ == nullptr) return;
  auto filters = AudioEngine(fdo_).Enumerate();
  const FilterInfo* topo = nullptr;
  for (const auto& f : filters)
    if (f.name == topologyName_) topo = &f;
  if (topo == nullptr) return;
  for (const PinInfo& pin : topo->pins) {
    if (!pin.category || IsEqualGUID(*pin.category, KSCATEGORY_AUDIO)) continue;
    const bool output = pin.dataFlow == KSPIN_DATAFLOW_OUT;
    CfgEndpoint e;
    e.pin = pin.id;
    e.pinCode = PinCode(pin.category);
    e.key = dc::Key{static_cast<std::int32_t>(pin.id + 1), TypeOf(pin.category, output), output ? 0 : 1, 1};
    // Walk the connections from the connector towards the host stream.
    std::vector<ULONG> frontier{KSFILTER_NODE};
    std::set<ULONG> seen;
    bool first = true;
    while (!frontier.empty()) {
      ULONG at = frontier.back();
      frontier.pop_back();
      for (const auto& c : topo->connections) {
        const bool match = output ? (first ? (c.ToNode == KSFILTER_NODE && c.ToNodePin == pin.id) : c.ToNode == at)
                                  : (first ? (c.FromNode == KSFILTER_NODE && c.FromNodePin == pin.id)
                                           : c.FromNode == at);
        if (!match) continue;
        const ULONG next = output ? c.FromNode : c.ToNode;
        if (next == KSFILTER_NODE) {
          // The walk also meets other connectors (a listen-to mixer joins the inputs to
          // the outputs): only a bridge pin leads to the host's stream.
          const ULONG at = output ? c.FromNodePin : c.ToNodePin;
          if (IsBridge(*topo, at)) e.hostPin = at;
        } else if (seen.insert(next).second) {
          e.nodes.push_back(next);
          frontier.push_back(next);
        }
      }
      first = false;
    }
    for (ULONG n : e.nodes) {
      if (n >= topo->nodes.size()) continue;
      const GUID& type = topo->nodes[n];
      if (e.volumeNode == ~0u && IsEqualGUID(type, KSNODETYPE_VOLUME)) e.volumeNode = n;
      if (e.muteNode == ~0u && IsEqualGUID(type, KSNODETYPE_MUTE)) e.muteNode = n;
      if (e.agcNode == ~0u && IsEqualGUID(type, KSNODETYPE_AGC)) e.agcNode = n;
      LONG level = 0;
      ULONG size = sizeof level;
      if (IsEqualGUID(type, KSNODETYPE_TONE)) {
        if (NodeProperty(n, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_GET, 0, &level, &size) == STATUS_SUCCESS) {
          e.bassNode = n;
        } else {
          size = sizeof level;
          if (NodeProperty(n, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_GET, 0, &level, &size) == STATUS_SUCCESS)
            e.trebleNode = n;
        }
      }
      GUID effect{};
      size = sizeof effect;
      if (IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC) &&
          EffectRequest(n, kEffectParamId, KSPROPERTY_TYPE_GET, {}, &effect, &size) == STATUS_SUCCESS) {
        ULONG parameters = ~0u;
        size = sizeof parameters;
        const bool counted =
            EffectRequest(n, kEffectParamCount, KSPROPERTY_TYPE_GET, {}, &parameters, &size) == STATUS_SUCCESS;
        if (IsEqualGUID(effect, kSurroundHeadphoneEffect)) {
          if (e.surroundNode == ~0u) e.surroundNode = n;
          e.surroundNodes.push_back(n);
          e.effectSwitchNodes.push_back(n);
        } else if (IsEqualGUID(effect, GUID{}) && counted && parameters == 0) {
          e.effectSwitchNodes.push_back(n);
        }
      }
      GUID array{};
      size = sizeof array;
      if (e.virtualSpeakerNode == ~0u && IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC) &&
          NodeSetRequest(kValueArraySet, n, kValueArrayId, KSPROPERTY_TYPE_GET, {}, &array, &size) == STATUS_SUCCESS &&
          IsEqualGUID(array, kVirtualSpeakerArray)) {
        e.virtualSpeakerNode = n;
      }
      ULONG code = 0;
      size = sizeof code;
      if (IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC) &&
          NodeProperty(n, kOutputPinTypeCurrent, KSPROPERTY_TYPE_GET, 0, &code, &size, kOutputPinTypeSet) ==
              STATUS_SUCCESS) {
        e.terminalNode = n;
        // A switchable terminal shows one pin per type: only the current type's is plugged.
        e.typePlugged = code == e.pinCode;
        if (!e.typePlugged) e.key.state = kStateUnplugged;
      }
    }
    // The wave filter whose bridge pin meets the host pin, and its streaming pin: the
    // one a client connects to (a sink of the endpoint's direction), whatever its id.
    const PinInfo* stream = nullptr;
    for (const auto& f : filters) {
      if (f.name == topo->name || f.pins.size() < 2) continue;
      bool bridged = false;
      for (const PinInfo& p : f.pins) bridged |= p.connectedTo && p.connectedPin == e.hostPin;
      if (!bridged) continue;
      for (const PinInfo& p : f.pins) {
        const bool sink = p.communication == KSPIN_COMMUNICATION_SINK || p.communication == KSPIN_COMMUNICATION_BOTH;
        if (sink && p.dataFlow == (output ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT) && !p.audioRanges.empty()) {
          e.waveFilter = f.name;
          e.wavePin = p.id;
          stream = &p;
          break;
        }
      }
    }
    if (stream != nullptr) ChooseStartFormat(e, *stream);
    if (e.key.state == 1 && !Present(e)) e.key.state = kStateUnplugged;
    endpoints_.push_back(std::make_shared<CfgEndpoint>(std::move(e)));
  }
  // The endpoints that reach a stream come first, each group in pin order: where two
  // connectors are of one type (a line input whose path the driver ends at a mixer,
  // beside the mixer's own input pin), the one that records is the type's, and each
  // flow's default.
  std::stable_partition(endpoints_.begin(), endpoints_.end(),
                        [](const std::shared_ptr<CfgEndpoint>& e) { return !e->waveFilter.empty(); });
  // Each flow's first endpoint is the default of every role until the panel chooses.
  for (int flow = 0; flow < 2; ++flow) {
    for (auto& role : defaults_[flow]) role.clear();
    for (const auto& e : endpoints_) {
      if (e->key.flow != flow) continue;
      for (auto& role : defaults_[flow]) role[0] = e->key.id;
      break;
    }
  }
}

// The device format starts as the stream pin's default: the format a client that asks
// for any format gets, the first data range at its most (the driver's intersection
// answer for a wildcard range). A pin whose ranges join formats of several
// settings need not give that one (eight channels at 48 kHz of a device with eight at
// 44.1 kHz alone), so the start is the first the pin gives of it, 48 kHz 16-bit stereo
// and the corners of each range; a format the pin does not give would be refused by
// the first stream opened at it.
void DriverCfgBackend::ChooseStartFormat(CfgEndpoint& e, const PinInfo& pin) {
  struct Format {
    ULONG rate, channels, bits;
  };
  const KSDATARANGE_AUDIO& first = pin.audioRanges.front();
  std::vector<Format> candidates = {
      {first.MaximumSampleFrequency, first.MaximumChannels, first.MaximumBitsPerSample}, {48000, 2, 16}};
  for (const KSDATARANGE_AUDIO& range : pin.audioRanges) {
    for (ULONG bits : {range.MaximumBitsPerSample, range.MinimumBitsPerSample})
      for (ULONG rate : {range.MaximumSampleFrequency, range.MinimumSampleFrequency})
        for (ULONG channels : {range.MaximumChannels, ULONG{2}, ULONG{1}})
          if (channels <= range.MaximumChannels) candidates.push_back({rate, channels, bits});
  }
  for (const Format& f : candidates) {
    if (Intersects(e, f.rate, f.channels, f.bits)) {
      e.rate = f.rate;
      e.channels = f.channels;
      e.bits = f.bits;
      return;
    }
  }
}

std::int32_t DriverCfgBackend::CreateDeviceList() {
  std::lock_guard lk(mu_);
  if (!open_) return dc::kErrorDeviceNotConnected;
  snapshot_[0].clear();
  snapshot_[1].clear();
  // The jacks' presence as it is now (the terminal's type as last read or set).
  for (const auto& e : endpoints_) {
    if (e->terminalNode == ~0u || e->typePlugged) e->key.state = Present(*e) ? 1 : kStateUnplugged;
    snapshot_[e->key.flow].push_back(e->key);
  }
  return 0;
}

std::int32_t DriverCfgBackend::DeviceCount(std::int32_t flow, std::int32_t* count) {
  std::lock_guard lk(mu_);
  *count = static_cast<std::int32_t>(snapshot_[flow].size());
  return 0;
}

std::int32_t DriverCfgBackend::DeviceById(std::int32_t flow, std::int32_t index, dc::Key* key) {
  std::lock_guard lk(mu_);
  if (index >= static_cast<std::int32_t>(snapshot_[flow].size())) return dc::kErrorInvalidParameter;
  *key = snapshot_[flow][index];
  return 0;
}

std::vector<CfgEndpoint> DriverCfgBackend::Endpoints() {
  std::lock_guard lk(mu_);
  std::vector<CfgEndpoint> copies;
  for (const auto& e : endpoints_) copies.push_back(*e);
  return copies;
}

std::shared_ptr<CfgEndpoint> DriverCfgBackend::Find(const dc::Key& key) {
  for (auto& e : endpoints_)
    if (e->key.id == key.id) return e;
  return nullptr;
}

void DriverCfgBackend::DeviceArrived(PDEVICE_OBJECT fdo, Identity identity) {
  bool reopen = false;
  GUID id{};
  {
    std::lock_guard lk(mu_);
    fdo_ = fdo;
    identity_ = std::move(identity);
    reopen = wasOpen_;
    id = interfaceClass_;
  }
  // The library follows the interface of its class to the device that came.
  if (reopen) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, &id, 16);
    Init(bytes);
  }
  dc::Notify(kEventDevice, kKindArrival);
}

void DriverCfgBackend::DeviceRemoved() {
  StopEngineStreams();
  Unsubscribe();
  {
    std::lock_guard lk(mu_);
    wasOpen_ = open_;
    topology_.Close();
    open_ = false;
    fdo_ = nullptr;
    endpoints_.clear();
  }
  dc::Notify(kEventDevice, kKindRemoval);
}

// ---- Notices --------------------------------------------------------------------------

void DriverCfgBackend::Subscribe() {
  std::lock_guard wl(watchMu_);
  std::set<ULONG> nodes;
  for (const auto& e : endpoints_) nodes.insert(e->nodes.begin(), e->nodes.end());
  for (ULONG n : nodes) {
    // One wait slot is the watcher's own wake-up.
    if (subscriptions_.size() + 1 >= MAXIMUM_WAIT_OBJECTS) break;
    KSE_NODE request{};
    request.Event.Set = KSEVENTSETID_AudioControlChange;
    request.Event.Id = KSEVENT_CONTROL_CHANGE;
    request.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
    request.NodeId = n;
    Subscription s;
    s.node = n;
    s.event = kEventOtherControl;
    for (const auto& e : endpoints_) {
      if (e->volumeNode == n) s.event = kEventVolume;
      if (e->muteNode == n) s.event = kEventMute;
      if (e->key.flow == 0 && (e->volumeNode == n || e->muteNode == n)) s.endpointVolume = true;
      if (e->key.flow == 1 && e->volumeNode == n) s.event = kEventGainPad;
      if (e->agcNode == n) s.event = kEventAgc;
    }
    s.ks = std::make_unique<portcls::test::Event>();
    if (topology_.EnableEvent(&request, sizeof request, s.ks.get()) != STATUS_SUCCESS || s.ks->Object() == nullptr) {
      continue;
    }
    s.seen = s.ks->Signalled();
    subscriptions_.push_back(std::move(s));
  }
  stop_ = false;
  if (!watcher_.joinable() && !subscriptions_.empty()) {
    watcher_ = std::thread([this] { Watch(); });
  } else if (watcher_.joinable()) {
    KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);  // the watcher takes up the new list
  }
}

void DriverCfgBackend::StopWatcher() {
  stop_ = true;
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
  if (watcher_.joinable()) watcher_.join();
}

void DriverCfgBackend::Unsubscribe() {
  StopWatcher();
  std::lock_guard wl(watchMu_);
  for (auto& s : subscriptions_) topology_.DisableEvent(s.ks.get());
  subscriptions_.clear();
}

// Sleeps on the subscriptions' events (and its own wake-up) until one is set; then
// notices each delivery that came since it last looked.
void DriverCfgBackend::Watch() {
  std::vector<KWAIT_BLOCK> blocks(MAXIMUM_WAIT_OBJECTS);
  std::vector<PVOID> objects;
  while (!stop_) {
    objects.assign(1, &wake_);
    {
      std::lock_guard wl(watchMu_);
      for (auto& s : subscriptions_) objects.push_back(s.ks->Object());
    }
    KeWaitForMultipleObjects(static_cast<ULONG>(objects.size()), objects.data(), WaitAny, Executive, KernelMode, FALSE,
                             nullptr, blocks.data());
    if (stop_) break;
    std::lock_guard wl(watchMu_);
    for (auto& s : subscriptions_) {
      // Reset before counting: a delivery after the count sets the event again.
      s.ks->Reset();
      const unsigned now = s.ks->Signalled();
      for (; s.seen < now; ++s.seen) {
        dc::Notify(s.event, 0);
        if (s.endpointVolume) dc::Notify(kEventOtherControl, 0);
      }
    }
  }
}

// ---- Properties -------------------------------------------------------------------

std::int32_t DriverCfgBackend::Property(const dc::Key& key, const std::u16string& name, std::uint8_t* value,
                                        std::uint8_t* aux, bool set) {
  RouteFn route = RouteOf(name);
  if (route == nullptr) {
    std::lock_guard lk(mu_);
    if (std::find(unrouted_.begin(), unrouted_.end(), name) == unrouted_.end() && unrouted_.size() < 256)
      unrouted_.push_back(name);
    return dc::kErrorNotFound;
  }
  // The record stays alive for the call even if the list is rebuilt meanwhile; its
  // device format is read and written under the lock.
  std::shared_ptr<CfgEndpoint> endpoint;
  {
    std::lock_guard lk(mu_);
    if (!open_) return dc::kErrorDeviceNotConnected;
    endpoint = Find(key);
    if (endpoint == nullptr) return dc::kErrorNotFound;
  }
  Request r{endpoint.get(), value, aux, set};
  return (this->*route)(name, r);
}

std::int32_t DriverCfgBackend::Text(Request& r, const std::u16string& text) {
  if (r.set) return dc::kErrorInvalidParameter;
  if (r.value == nullptr) return 0;
  std::memset(r.value, 0, dc::kPropertyBufferBytes);
  const std::size_t n = std::min(text.size(), dc::kPropertyBufferBytes / 2 - 1);
  std::memcpy(r.value, text.data(), n * 2);
  return 0;
}

std::int32_t DriverCfgBackend::Number(Request& r, double v, bool isFloat) {
  char buf[64];
  if (isFloat) {
    std::snprintf(buf, sizeof buf, "%f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
  }
  return Text(r, std::u16string(buf, buf + std::strlen(buf)));
}


NTSTATUS DriverCfgBackend::NodeProperty(ULONG node, ULONG id, ULONG verb, LONG channel, void* value, ULONG* size,
                                        const GUID& set) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property.Set = set;
  request.NodeProperty.Property.Id = id;
  request.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeProperty.NodeId = node;
  request.Channel = channel;
  return topology_.Property(&request, sizeof request, value, size);
}


// ---- Streams of the engine ---------------------------------------------------------

NTSTATUS DriverCfgBackend::StartEngineStream(int keyId, EngineSource source) {
  CfgEndpoint e;
  std::shared_ptr<ProcessingStage> stage;
  {
    std::lock_guard lk(mu_);
    std::shared_ptr<CfgEndpoint> found = Find(dc::Key{keyId, 0, 0, 0});
    if (found == nullptr || found->waveFilter.empty() || fdo_ == nullptr) return STATUS_INVALID_PARAMETER;
    e = *found;
    sources_[keyId] = source;
    Stage(keyId);
    stage = stages_[keyId];
  }
  AudioEngine engine(fdo_);
  std::vector<UCHAR> format;
  NTSTATUS status = engine.Intersect(e.waveFilter, e.wavePin, e.rate, e.channels, e.bits, &format);
  if (status != STATUS_SUCCESS) return status;
  std::unique_ptr<Stream> stream;
  status = engine.Open(e.waveFilter, e.wavePin, format, {}, &stream);
  if (status != STATUS_SUCCESS) return status;
  // The source fills frames of the format the stream opened with, whatever the
  // endpoint's format asked for.
  if (!WaveOf(format, &e.rate, &e.channels, &e.bits)) return STATUS_INVALID_PARAMETER;
  const ULONG frameBytes = e.channels * e.bits / 8;
  const bool floatSamples = IsFloatFormat(format);
  // The source writes 16-bit frames of the stream's channel count; a stream of another
  // sample format gets them widened to its own.
  auto scratch = std::make_shared<std::vector<std::int16_t>>();
  stream->SetSource([source, frameBytes, stage, e, floatSamples, scratch](void* out, ULONG frames) {
    const std::size_t samples = std::size_t(frames) * e.channels;
    if (!source) {
      std::memset(out, 0, SIZE_T(frames) * frameBytes);
    } else if (e.bits == 16 && !floatSamples) {
      source(static_cast<std::int16_t*>(out), frames, e.channels);
    } else if (e.bits == 24 || e.bits == 32) {
      scratch->resize(samples);
      source(scratch->data(), frames, e.channels);
      WidenSamples(scratch->data(), samples, out, e.bits, floatSamples);
    } else {
      std::memset(out, 0, SIZE_T(frames) * frameBytes);  // no 16-bit source fits
    }
    stage->Process(out, frames, e.rate, e.channels, e.bits, floatSamples);
  });
  status = stream->Run();
  if (status != STATUS_SUCCESS) return status;
  std::lock_guard lk(mu_);
  streams_[keyId] = std::move(stream);
  return STATUS_SUCCESS;
}

Stream* DriverCfgBackend::EngineStream(int keyId) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(keyId);
  return it == streams_.end() ? nullptr : it->second.get();
}

void DriverCfgBackend::StopWhileTimePasses(std::unique_ptr<Stream> stream) {
  if (!stream) return;
  // The stop waits for the transfers in flight, which complete frame by frame: on the
  // virtual clock time moves only while the stop waits for them, so that what the
  // stream plays meanwhile does not depend on the machine's load.
  hostos::WhileTimePasses([&] {
    stream->Stop();
    stream.reset();
    return 0;
  });
}

void DriverCfgBackend::StopEngineStreams() {
  std::map<int, std::unique_ptr<Stream>> streams;
  {
    std::lock_guard lk(mu_);
    streams.swap(streams_);
  }
  for (auto& [id, stream] : streams) StopWhileTimePasses(std::move(stream));
}

// ---- Services the driver does not take part in ------------------------------------

void DriverCfgBackend::SetSoundResolver(SoundResolver resolver) {
  std::lock_guard lk(mu_);
  resolver_ = std::move(resolver);
}

// The test sound: the file's first channel, on the masked channel of the endpoint's
// stream (at the stream's rate, nearest sample), silence on every other channel; one
// notice (event 8) when it has played out or is stopped.
struct DriverCfgBackend::TestSound {
  std::vector<std::int16_t> samples;  // the file's first channel
  double step = 1;                    // file samples per stream frame
  double at = 0;
  std::uint32_t channel = 0;
  std::atomic<bool> ended{false};
  void End() {
    if (!ended.exchange(true)) dc::Notify(kEventTestSound, 0);
  }
};

std::int32_t DriverCfgBackend::PlayTestSound(const std::u16string& path, std::int32_t mask, const dc::Key& key) {
  SoundResolver resolver;
  CfgEndpoint e;
  {
    std::lock_guard lk(mu_);
    if (!open_) return dc::kErrorDeviceNotConnected;
    auto found = Find(key);
    if (found == nullptr || found->key.flow != 0) return dc::kErrorInvalidParameter;
    e = *found;
    resolver = resolver_;
  }
  // The channel of the stream's layout that the mask names (exactly one bit of it).
  const std::uint32_t layout = e.channels == 8 ? 0x63F : e.channels == 6 ? 0x3F : e.channels == 2 ? 0x3 : 0x4;
  const auto bit = static_cast<std::uint32_t>(mask);
  if (bit == 0 || (bit & (bit - 1)) != 0 || (layout & bit) == 0) return dc::kErrorInvalidParameter;
  const auto channel = static_cast<std::uint32_t>(__builtin_popcount(layout & (bit - 1)));
  const std::string file = resolver ? resolver(path) : std::string();
  if (file.empty()) return kErrorFileNotFound;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavSound wav;
  if (!ReadWav(bytes, &wav).empty()) return kErrorBadFormat;
  auto sound = std::make_shared<TestSound>();
  sound->samples.reserve(wav.frames());
  for (std::size_t f = 0; f < wav.frames(); ++f) sound->samples.push_back(wav.samples[f * wav.channels]);
  sound->step = double(wav.rate) / e.rate;
  sound->channel = channel;
  StopTestSound();
  {
    std::lock_guard lk(mu_);
    sound_ = sound;
  }
  auto source = [sound](std::int16_t* s, ULONG frames, ULONG channels) {
    std::memset(s, 0, std::size_t(frames) * channels * 2);
    // A stream reopened with fewer channels has no place for the sound's speaker.
    if (sound->ended || sound->channel >= channels) return;
    for (ULONG f = 0; f < frames; ++f) {
      const auto index = static_cast<std::size_t>(sound->at);
      if (index >= sound->samples.size()) {
        sound->End();
        return;
      }
      s[std::size_t(f) * channels + sound->channel] = sound->samples[index];
      sound->at += sound->step;
    }
  };
  std::unique_ptr<Stream> running;
  {
    std::lock_guard lk(mu_);
    auto it = streams_.find(e.key.id);
    if (it != streams_.end()) {
      running = std::move(it->second);
      streams_.erase(it);
    }
  }
  StopWhileTimePasses(std::move(running));
  return StartEngineStream(e.key.id, source) == STATUS_SUCCESS ? 0 : dc::kErrorGenFailure;
}

std::int32_t DriverCfgBackend::StopTestSound() {
  std::shared_ptr<TestSound> sound;
  {
    std::lock_guard lk(mu_);
    sound = std::move(sound_);
  }
  if (sound) sound->End();
  return 0;
}

std::int32_t DriverCfgBackend::CloseTestSound() {
  StopTestSound();
  return 0;
}

std::int32_t DriverCfgBackend::RunListen(const dc::Key&) { return dc::kErrorNotSupported; }
std::int32_t DriverCfgBackend::StopListen(const dc::Key&) { return 0; }
std::int32_t DriverCfgBackend::ShowAsioPanel(const std::uint8_t*) { return dc::kErrorNotSupported; }

}  // namespace hostos
