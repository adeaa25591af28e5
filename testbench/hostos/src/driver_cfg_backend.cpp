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

#include "DriverVersion.h"
#include "hostos/wav_reader.h"

namespace hostos {

namespace dc = testbench::devcfglink;

namespace {

constexpr LONG kMasterChannel = -1;
// The driver's own property set of its output-pin-type node (id 2: the current type).
const GUID kOutputPinTypeSet = {0xED76304D, 0xB322, 0x4ECB, {0x9B, 0x9E, 0x8E, 0x13, 0xC1, 0x46, 0x5F, 0x04}};
constexpr ULONG kOutputPinTypeCurrent = 2;
// The driver's effect-parameter set (1 effect id, 4 parameters) and the id of its
// surround-headphone effect.
const GUID kEffectParamSet = {0x369C31B9, 0x34E6, 0x4640, {0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1, 0x19, 0x94}};
const GUID kSurroundHeadphoneEffect = {0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};
constexpr ULONG kEffectParamId = 1, kEffectParamCount = 2, kEffectParams = 4;
// The driver's value-array set (1 array id, 3 set values, 4 get values) and the id of
// its virtual-speaker unit.
const GUID kValueArraySet = {0x561BABB8, 0xE02F, 0x4500, {0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C, 0x46, 0x30}};
const GUID kVirtualSpeakerArray = {0x10FB641C, 0x4F95, 0x4AFF, {0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92}};
constexpr ULONG kValueArrayId = 1, kValueArraySetValues = 3, kValueArrayGetValues = 4;
// The aux of "VirtualSurroundEffectControl": {1, -1, 0} the effect id, {4, p, 0} parameter
// p (-1: the switch).
constexpr std::int32_t kSurroundQueryId = 1, kSurroundQueryValue = 4;
constexpr const char16_t* kVirtualiser = u"Enable_TARNEL_HPSPK_LFX";
constexpr const char16_t* kVirtualiserTarget = u"TARNEL_HPSPK_USEHP";
constexpr std::int32_t kStateUnplugged = 8;  // DEVICE_STATE_UNPLUGGED
constexpr std::int32_t kEventVolume = 12;
constexpr std::int32_t kEventMute = 13;
constexpr std::int32_t kEventOtherControl = 0;
constexpr std::int32_t kEventGainPad = 5;  // the panel refreshes its "Boost" page
constexpr std::int32_t kEventAgc = 14;     // and its "AGC" page
constexpr std::int32_t kEventDevice = 3;
constexpr std::int32_t kEventTestSound = 8;
constexpr std::int32_t kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr std::int32_t kErrorBadFormat = 11;    // ERROR_BAD_FORMAT
constexpr std::int32_t kKindArrival = 1, kKindRemoval = 2, kKindDefault = 64;

struct CategoryType {
  const GUID* category;
  std::int32_t out, in;
};
const CategoryType kCategoryTypes[] = {
    {&KSNODETYPE_SPEAKER, 1, 1},
    {&KSNODETYPE_HEADPHONES, 7, 7},
    {&KSNODETYPE_HEADSET, 13, 13},
    {&KSNODETYPE_SPDIF_INTERFACE, 4, 104},
    {&KSNODETYPE_HDMI_INTERFACE, 9, 9},
    {&KSNODETYPE_MICROPHONE, 2, 2},
    {&KSNODETYPE_DESKTOP_MICROPHONE, 10, 10},
    {&KSNODETYPE_LINE_CONNECTOR, 3, 3},
    {&KSNODETYPE_COMMUNICATION_SPEAKER, 20, 20},
};

std::int32_t TypeOf(const std::optional<GUID>& category, bool output) {
  if (category) {
    for (const auto& c : kCategoryTypes)
      if (IsEqualGUID(*category, *c.category)) return output ? c.out : c.in;
  }
  return output ? 1 : 3;
}

// The driver's terminal-type code of a connector pin's category (its pin table).
ULONG PinCode(const std::optional<GUID>& category) {
  if (!category) return 0;
  if (IsEqualGUID(*category, KSNODETYPE_SPEAKER)) return 1;
  if (IsEqualGUID(*category, KSNODETYPE_HEADPHONES)) return 2;
  if (IsEqualGUID(*category, KSNODETYPE_SPDIF_INTERFACE)) return 3;
  if (IsEqualGUID(*category, KSNODETYPE_LINE_CONNECTOR)) return 6;
  if (IsEqualGUID(*category, KSNODETYPE_MICROPHONE)) return 7;
  if (IsEqualGUID(*category, KSNODETYPE_HEADSET)) return 14;
  return 0;
}

const char16_t* TypeName(std::int32_t type) {
  switch (type) {
    case 1: return u"Speaker";
    case 2: return u"Microphone";
    case 3: return u"Line In";
    case 4: return u"SPDIF Out";
    case 7: return u"Headphones";
    case 9: return u"HDMI";
    case 10: return u"Desktop Microphone";
    case 13: return u"Headset";
    case 20: return u"Communication Speaker";
    case 104: return u"SPDIF In";
    default: return u"Endpoint";
  }
}

// "EQ_Slider1" … "EQ_Slider10" for bands 0 … 9.
std::u16string BandName(int band) {
  const std::string n = std::to_string(band + 1);
  return u"EQ_Slider" + std::u16string(n.begin(), n.end());
}

// An intersected KSDATAFORMAT whose samples are IEEE floats (its wave format's tag, or
// the extensible format's sub-format).
bool IsFloatFormat(const std::vector<UCHAR>& format) {
  if (format.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return false;
  KSDATAFORMAT header;
  std::memcpy(&header, format.data(), sizeof header);
  if (IsEqualGUID(header.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) return true;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format.data() + sizeof(KSDATAFORMAT), sizeof wave);
  return wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

// The stream format an intersection answered: its rate, channel count and sample
// size (the container's; false when the answer is too short to hold one).
bool WaveOf(const std::vector<UCHAR>& format, ULONG* rate, ULONG* channels, ULONG* bits) {
  if (format.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format.data() + sizeof(KSDATAFORMAT), sizeof wave);
  *rate = wave.nSamplesPerSec;
  *channels = wave.nChannels;
  *bits = wave.wBitsPerSample;
  return true;
}

// 16-bit samples into a 24- or 32-bit stream: PCM (little-endian, the value
// in the top bits) or 32-bit floats (full scale 1.0).
void WidenSamples(const std::int16_t* in, std::size_t count, void* out, ULONG bits, bool floatSamples) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < count; ++i) {
    if (floatSamples) {
      const float v = float(in[i]) / 32768.0f;
      std::memcpy(bytes + 4 * i, &v, 4);
    } else if (bits == 24) {
      const auto v = std::uint32_t(std::int32_t(in[i]) * 256);
      bytes[3 * i] = std::uint8_t(v);
      bytes[3 * i + 1] = std::uint8_t(v >> 8);
      bytes[3 * i + 2] = std::uint8_t(v >> 16);
    } else {
      const auto v = std::uint32_t(std::int32_t(in[i]) * 65536);
      std::memcpy(bytes + 4 * i, &v, 4);
    }
  }
}

// The virtual-speaker unit's value of a room name: 0 the switch, 1 + 2s a speaker's
// distance, 2 + 2s its angle (speakers in the panner's order); -1 for other names.
int VirtualSpeakerValue(const std::u16string& name) {
  if (name == u"Enable_SS_LFX") return 0;
  static const char16_t* const kSpeakers[] = {u"LF", u"RF", u"LB", u"RB", u"C", u"LS", u"RS", u"LFE"};
  for (int s = 0; s < 8; ++s) {
    const std::u16string base = std::u16string(u"SS_") + kSpeakers[s];
    if (name == base + u"_DIST") return 1 + 2 * s;
    if (name == base + u"_ANGLE") return 2 + 2 * s;
  }
  return -1;
}

std::int32_t AuxWord(const std::uint8_t* aux, std::int32_t none) {
  if (aux == nullptr) return none;
  std::int32_t v;
  std::memcpy(&v, aux, 4);
  return v;
}

}  // namespace

DriverCfgBackend::DriverCfgBackend(PDEVICE_OBJECT fdo, Identity identity) : fdo_(fdo), identity_(std::move(identity)) {
  KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
}

DriverCfgBackend::~DriverCfgBackend() {
  UnInit();
  StopEngineStreams();
}

// ---- Route table --------------------------------------------------------------------

DriverCfgBackend::RouteFn DriverCfgBackend::RouteOf(const std::u16string& name) {
  static const std::map<std::u16string, RouteFn> kRoutes = {
      {u"GetDeviceID", &DriverCfgBackend::IdentityText},
      {u"GetDeviceFriendlyName", &DriverCfgBackend::IdentityText},
      {u"GetSupportFeature", &DriverCfgBackend::IdentityText},
      {u"GetDirectXVer", &DriverCfgBackend::IdentityText},
      {u"GetAudioCodecName", &DriverCfgBackend::IdentityText},
      {u"GetDriverVer", &DriverCfgBackend::IdentityText},
      {u"GetFirmwareVer", &DriverCfgBackend::IdentityText},
      {u"HPAmplifierControl", &DriverCfgBackend::Unsupported},
      {u"DeviceSpecificControl", &DriverCfgBackend::Unsupported},
      {u"IsSupportDTSInteractive", &DriverCfgBackend::Unsupported},
      {u"DTSInteractiveControl", &DriverCfgBackend::Unsupported},
      {u"IsSupportZorvSurround71", &DriverCfgBackend::Unsupported},
      {u"VirtualSurroundEffectControl", &DriverCfgBackend::VirtualSurround},
      {u"VolumeControl", &DriverCfgBackend::Volume},
      {u"VolumeScalarControl", &DriverCfgBackend::Volume},
      {u"GetMaxVol", &DriverCfgBackend::VolumeLimits},
      {u"GetMinVol", &DriverCfgBackend::VolumeLimits},
      {u"GetAAMaxVol", &DriverCfgBackend::VolumeLimits},
      {u"GetAAMinVol", &DriverCfgBackend::VolumeLimits},
      {u"GetVolumeChannelCount", &DriverCfgBackend::VolumeLimits},
      {u"MuteControl", &DriverCfgBackend::Mute},
      {u"IsSupportFormat", &DriverCfgBackend::SupportFormat},
      {u"DevSampleRateControl", &DriverCfgBackend::DeviceFormat},
      {u"DevBitDepthControl", &DriverCfgBackend::DeviceFormat},
      {u"DevChannelNumControl", &DriverCfgBackend::DeviceFormat},
      {u"DevFormatControl", &DriverCfgBackend::DeviceFormat},
      {u"DefaultDeviceControl", &DriverCfgBackend::DefaultDevice},
      {u"BoostControl", &DriverCfgBackend::Boost},
      {u"HWEQBassControl", &DriverCfgBackend::Boost},
      {u"HWEQTrebleControl", &DriverCfgBackend::Boost},
      {u"AGCControl", &DriverCfgBackend::Boost},
      {u"OutputTerminalTypeControl", &DriverCfgBackend::TerminalType},
      {u"GetSpeakerShiftDistanceByDB", &DriverCfgBackend::SpeakerShift},
      {u"GetSpeakerShiftVolumeLevel", &DriverCfgBackend::SpeakerShift},
  };
  auto it = kRoutes.find(name);
  if (it != kRoutes.end()) return it->second;
  if (IsEffectName(name)) return &DriverCfgBackend::Effect;
  return nullptr;
}

bool DriverCfgBackend::IsEffectName(const std::u16string& name) {
  auto starts = [&](std::u16string_view p) { return name.size() > p.size() && name.compare(0, p.size(), p) == 0; };
  auto ends = [&](std::u16string_view p) {
    return name.size() > p.size() && name.compare(name.size() - p.size(), p.size(), p) == 0;
  };
  if (starts(u"Enable_") && (ends(u"_GFX") || ends(u"_LFX"))) return true;
  // The microphone effects' switches carry no suffix.
  if (name == u"Enable_MICECHO" || name == u"Enable_MAGICVOICE") return true;
  if (name == u"EXControl") return true;  // the main window's 3D EX switch
  if (name == u"GFSControl") return true;  // the virtualiser's companion value
  for (int band = 0; band < ProcessingStage::kBands; ++band)
    if (name == BandName(band)) return true;
  if (starts(u"AA") || starts(u"SS_")) return true;
  // The maker effects' levels and modes: no unit of the driver serves them.
  for (std::u16string_view effect : {u"TARNEL_HPSPK_", u"KEYSHIFT_", u"VOCALCANCEL_", u"RFX_", u"BM_",
                                     u"AUDIOBRILLIANT_", u"VIRTUALBASS_", u"ADAPTIVEVOLUME_", u"VOICECLARITY_",
                                     u"MICECHO_", u"MagicVoice_", u"NoiseReduction_", u"NEOPC_", u"SURRSENS_",
                                     u"ENABLE_SURRSENS_", u"Enable_SURRSENS_", u"AI_NR_", u"AI_Playback_NR_"})
    if (starts(effect)) return true;
  return false;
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
          e.hostPin = output ? c.FromNodePin : c.ToNodePin;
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
    if (e.key.state == 1 && !JackPresent(e.pin)) e.key.state = kStateUnplugged;
    const FilterInfo* wave = nullptr;
    for (const auto& f : filters) {
      if (f.name == topo->name || f.pins.size() < 2) continue;
      for (const PinInfo& p : f.pins) {
        if (p.connectedTo && p.connectedPin == e.hostPin) {
          e.waveFilter = f.name;
          wave = &f;
        }
      }
    }
    // The device format starts as the stream pin's default: the format a client that
    // asks for any format gets, the first data range at its most (the driver's
    // intersection answer for a wildcard range).
    if (wave != nullptr && !wave->pins.empty() && !wave->pins[0].audioRanges.empty()) {
      const KSDATARANGE_AUDIO& range = wave->pins[0].audioRanges.front();
      if (Intersects(e, range.MaximumSampleFrequency, range.MaximumChannels, range.MaximumBitsPerSample)) {
        e.rate = range.MaximumSampleFrequency;
        e.channels = range.MaximumChannels;
        e.bits = range.MaximumBitsPerSample;
      }
    }
    endpoints_.push_back(std::make_shared<CfgEndpoint>(std::move(e)));
  }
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

std::int32_t DriverCfgBackend::CreateDeviceList() {
  std::lock_guard lk(mu_);
  if (!open_) return dc::kErrorDeviceNotConnected;
  snapshot_[0].clear();
  snapshot_[1].clear();
  // The jacks' presence as it is now (the terminal's type as last read or set).
  for (const auto& e : endpoints_) {
    if (e->terminalNode == ~0u || e->typePlugged) e->key.state = JackPresent(e->pin) ? 1 : kStateUnplugged;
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

std::int32_t DriverCfgBackend::IdentityText(const std::u16string& name, Request& r) {
  Identity identity;
  {
    std::lock_guard lk(mu_);
    identity = identity_;
  }
  if (name == u"GetDeviceID") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "usb\\vid_%04x&pid_%04x\\", identity.vendorId, identity.productId);
    return Text(r, std::u16string(buf, buf + std::strlen(buf)) + identity.serial);
  }
  if (name == u"GetDeviceFriendlyName") {
    return Text(r, std::u16string(TypeName(r.endpoint->key.type)) + u" (" + identity.product + u")");
  }
  if (name == u"GetSupportFeature") {
    return Text(r, r.endpoint->key.flow == 0 ? identity.supportFeature : identity.recordingFeature);
  }
  if (name == u"GetAudioCodecName") return Text(r, identity.codecName);
  if (name == u"GetDriverVer") return Text(r, kDriverVersionText);
  if (name == u"GetFirmwareVer") {
    // bcdDevice: the major version in the high byte, minor and sub-minor in the low one.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x.%02x", unsigned(identity.bcdDevice >> 8), unsigned(identity.bcdDevice & 0xFF));
    return Text(r, std::u16string(buf, buf + std::strlen(buf)));
  }
  return Text(r, u"12");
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

bool DriverCfgBackend::JackPresent(ULONG pin) {
  KSP_PIN request{};
  request.Property.Set = KSPROPSETID_Jack;
  request.Property.Id = KSPROPERTY_JACK_DESCRIPTION;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pin;
  constexpr ULONG kMaxJacks = 16;
  std::vector<std::uint8_t> reply(sizeof(KSMULTIPLE_ITEM) + kMaxJacks * sizeof(KSJACK_DESCRIPTION));
  ULONG size = static_cast<ULONG>(reply.size());
  const NTSTATUS got = topology_.Property(&request, sizeof request, reply.data(), &size);
  if (got != STATUS_SUCCESS ||
      size < sizeof(KSMULTIPLE_ITEM)) {
    return true;  // no jack description: nothing says it is unplugged
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, reply.data(), sizeof header);
  const std::size_t count =
      std::min<std::size_t>(header.Count, (size - sizeof(KSMULTIPLE_ITEM)) / sizeof(KSJACK_DESCRIPTION));
  if (count == 0) return true;
  for (std::size_t i = 0; i < count; ++i) {
    KSJACK_DESCRIPTION d;
    std::memcpy(&d, reply.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof d, sizeof d);
    if (d.IsConnected) return true;
  }
  return false;
}

bool DriverCfgBackend::VolumeRange(ULONG node, Range* range) {
  constexpr ULONG kMaxChannels = 32;
  std::vector<std::uint8_t> reply(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                                  kMaxChannels * sizeof(KSPROPERTY_STEPPING_LONG));
  ULONG size = static_cast<ULONG>(reply.size());
  if (NodeProperty(node, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, reply.data(), &size) !=
      STATUS_SUCCESS) {
    return false;
  }
  if (size < sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_STEPPING_LONG)) {
    return false;
  }
  KSPROPERTY_MEMBERSHEADER header;
  std::memcpy(&header, reply.data() + sizeof(KSPROPERTY_DESCRIPTION), sizeof header);
  KSPROPERTY_STEPPING_LONG step;
  std::memcpy(&step, reply.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof header, sizeof step);
  range->channels = header.MembersCount;
  range->minimum = step.Bounds.SignedMinimum;
  range->maximum = step.Bounds.SignedMaximum;
  range->step = step.SteppingDelta > 0 ? LONG(step.SteppingDelta) : 1;
  return range->maximum > range->minimum;
}

std::int32_t DriverCfgBackend::Volume(const std::u16string& name, Request& r) {
  const bool scalar = name == u"VolumeScalarControl";
  Range range;
  if (r.endpoint->volumeNode == ~0u || !VolumeRange(r.endpoint->volumeNode, &range)) return dc::kErrorNotSupported;
  const LONG channel = AuxWord(r.aux, kMasterChannel);
  if (channel < kMasterChannel || (channel >= 0 && ULONG(channel) >= range.channels)) return dc::kErrorInvalidParameter;
  // The master (-1) is the loudest channel, as the system's endpoint volume has it;
  // setting it moves every channel by the same step, so the balance stays.
  auto levelOf = [&](ULONG c, LONG* level) {
    ULONG size = sizeof *level;
    return NodeProperty(r.endpoint->volumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, LONG(c), level,
                        &size) == STATUS_SUCCESS;
  };
  LONG loudest = range.minimum;
  if (channel < 0) {
    for (ULONG c = 0; c < range.channels; ++c) {
      LONG level = 0;
      if (!levelOf(c, &level)) return dc::kErrorGenFailure;
      loudest = c == 0 ? level : std::max(loudest, level);
    }
  }
  if (!r.set) {
    LONG level = loudest;
    if (channel >= 0 && !levelOf(ULONG(channel), &level)) return dc::kErrorGenFailure;
    const double dB = level / 65536.0;
    if (!scalar) return Number(r, dB, true);
    return Number(r, double(level - range.minimum) / double(range.maximum - range.minimum), true);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  float v;
  std::memcpy(&v, r.value, 4);
  if (!std::isfinite(v)) return dc::kErrorInvalidParameter;
  double level;
  if (scalar) {
    if (v < 0 || v > 1) return dc::kErrorInvalidParameter;
    level = range.minimum + double(v) * (range.maximum - range.minimum);
  } else {
    level = double(v) * 65536.0;
    if (level < range.minimum || level > range.maximum) return dc::kErrorInvalidParameter;
  }
  // On the node's steps, from its minimum.
  LONG stepped = range.minimum + LONG(std::lround((level - range.minimum) / range.step)) * range.step;
  stepped = std::clamp(stepped, range.minimum, range.maximum);
  const ULONG first = channel < 0 ? 0 : ULONG(channel);
  const ULONG last = channel < 0 ? range.channels : first + 1;
  for (ULONG c = first; c < last; ++c) {
    LONG target = stepped;
    if (channel < 0) {
      LONG level = 0;
      if (!levelOf(c, &level)) return dc::kErrorGenFailure;
      target = std::clamp(level + (stepped - loudest), range.minimum, range.maximum);
    }
    ULONG size = sizeof target;
    if (NodeProperty(r.endpoint->volumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, LONG(c), &target,
                     &size) != STATUS_SUCCESS) {
      return dc::kErrorGenFailure;
    }
  }
  return 0;
}

std::int32_t DriverCfgBackend::VolumeLimits(const std::u16string& name, Request& r) {
  if (r.set) return dc::kErrorInvalidParameter;
  Range range;
  if (r.endpoint->volumeNode == ~0u || !VolumeRange(r.endpoint->volumeNode, &range)) return dc::kErrorNotSupported;
  if (name == u"GetVolumeChannelCount") return Number(r, double(range.channels), false);
  const bool upper = name == u"GetMaxVol" || name == u"GetAAMaxVol";
  return Number(r, (upper ? range.maximum : range.minimum) / 65536.0, true);
}

std::int32_t DriverCfgBackend::Boost(const std::u16string& name, Request& r) {
  CfgEndpoint& e = *r.endpoint;
  ULONG node = ~0u, id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  if (name == u"HWEQBassControl") {
    node = e.bassNode;
    id = KSPROPERTY_AUDIO_BASS;
  } else if (name == u"HWEQTrebleControl") {
    node = e.trebleNode;
    id = KSPROPERTY_AUDIO_TREBLE;
  } else if (name == u"AGCControl") {
    node = e.agcNode;
    id = KSPROPERTY_AUDIO_AGC;
  } else {
    // "BoostControl": the input gain pad, a recording endpoint's level. Its selector 0
    // is the level; 1, 2 and 3 read the node's maximum, minimum and step (the boost
    // page's range), which cannot be set.
    const std::int32_t selector = AuxWord(r.aux, 0);
    if (selector < 0 || selector > 3 || (r.set && selector != 0)) return dc::kErrorInvalidParameter;
    if (e.key.flow == 1) node = e.volumeNode;
    if (node == ~0u) return dc::kErrorNotSupported;
    if (selector != 0) {
      Range range;
      if (!VolumeRange(node, &range)) return dc::kErrorGenFailure;
      const LONG bound = selector == 1 ? range.maximum : selector == 2 ? range.minimum : range.step;
      return Number(r, bound / 65536.0, true);
    }
  }
  if (node == ~0u) return dc::kErrorNotSupported;
  if (!r.set) {
    LONG v = 0;
    ULONG size = sizeof v;
    if (NodeProperty(node, id, KSPROPERTY_TYPE_GET, 0, &v, &size) != STATUS_SUCCESS) return dc::kErrorGenFailure;
    return id == KSPROPERTY_AUDIO_AGC ? Number(r, v != 0 ? 1 : 0, false) : Number(r, v / 65536.0, true);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  LONG v;
  if (id == KSPROPERTY_AUDIO_AGC) {
    std::int32_t on;
    std::memcpy(&on, r.value, 4);
    v = on != 0 ? 1 : 0;
  } else {
    float dB;
    std::memcpy(&dB, r.value, 4);
    if (!std::isfinite(dB) || std::fabs(dB) > 96) return dc::kErrorInvalidParameter;
    v = LONG(std::lround(double(dB) * 65536.0));
  }
  ULONG size = sizeof v;
  if (NodeProperty(node, id, KSPROPERTY_TYPE_SET, 0, &v, &size) != STATUS_SUCCESS) return dc::kErrorGenFailure;
  return 0;
}

std::int32_t DriverCfgBackend::TerminalType(const std::u16string&, Request& r) {
  const ULONG node = r.endpoint->terminalNode;
  if (node == ~0u) return dc::kErrorNotSupported;
  std::int32_t selector = 0;
  if (r.aux != nullptr) std::memcpy(&selector, r.aux, 4);
  if (!r.set && selector == kTerminalMaskSelector) {
    // The terminal types the node switches between, a bit each (speaker 1,
    // headphones 2, S/PDIF 4), from the pins that share it.
    std::int32_t mask = 0;
    std::lock_guard lk(mu_);
    for (const auto& e : endpoints_)
      if (e->terminalNode == node && e->pinCode >= 1 && e->pinCode <= 3) mask |= 1 << (e->pinCode - 1);
    return Number(r, mask, false);
  }
  if (!r.set) {
    ULONG code = 0;
    ULONG size = sizeof code;
    if (NodeProperty(node, kOutputPinTypeCurrent, KSPROPERTY_TYPE_GET, 0, &code, &size, kOutputPinTypeSet) !=
        STATUS_SUCCESS) {
      return dc::kErrorGenFailure;
    }
    return Number(r, code, false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  ULONG code;
  std::memcpy(&code, r.value, 4);
  ULONG size = sizeof code;
  if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, 0, &code, &size) != STATUS_SUCCESS)
    return dc::kErrorGenFailure;
  // The pins of the terminal change state: the next snapshot shows the new one plugged.
  {
    std::lock_guard lk(mu_);
    for (auto& e : endpoints_) {
      if (e->terminalNode != node) continue;
      e->typePlugged = e->pinCode == code;
      e->key.state = e->typePlugged && JackPresent(e->pin) ? 1 : kStateUnplugged;
    }
  }
  dc::Notify(kEventDevice, kKindArrival);
  return 0;
}

std::int32_t DriverCfgBackend::Mute(const std::u16string&, Request& r) {
  if (r.endpoint->muteNode == ~0u) return dc::kErrorNotSupported;
  if (!r.set) {
    ULONG on = 0;
    ULONG size = sizeof on;
    if (NodeProperty(r.endpoint->muteNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &on, &size) !=
        STATUS_SUCCESS) {
      return dc::kErrorGenFailure;
    }
    return Number(r, on != 0 ? 1 : 0, false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  ULONG on = v != 0 ? 1 : 0;
  ULONG size = sizeof on;
  if (NodeProperty(r.endpoint->muteNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 0, &on, &size) !=
      STATUS_SUCCESS) {
    return dc::kErrorGenFailure;
  }
  return 0;
}

bool DriverCfgBackend::Intersects(const CfgEndpoint& e, ULONG rate, ULONG channels, ULONG bits) {
  if (e.waveFilter.empty() || fdo_ == nullptr) return false;
  std::vector<UCHAR> format;
  if (AudioEngine(fdo_).Intersect(e.waveFilter, 0, rate, channels, bits, &format) != STATUS_SUCCESS) return false;
  // The intersection answers the pin's best format within the one asked for (fewer
  // channels, say): only the format itself is the device's.
  ULONG gotRate = 0, gotChannels = 0, gotBits = 0;
  return WaveOf(format, &gotRate, &gotChannels, &gotBits) && gotRate == rate && gotChannels == channels &&
         gotBits == bits;
}

std::int32_t DriverCfgBackend::SupportFormat(const std::u16string&, Request& r) {
  if (r.set || r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::uint16_t channels, bits;
  std::uint32_t rate;
  std::memcpy(&channels, r.aux, 2);
  std::memcpy(&bits, r.aux + 2, 2);
  std::memcpy(&rate, r.aux + 4, 4);
  return Number(r, Intersects(*r.endpoint, rate, channels, bits) ? 1 : 0, false);
}

std::int32_t DriverCfgBackend::DeviceFormat(const std::u16string& name, Request& r) {
  const bool whole = name == u"DevFormatControl";
  auto fieldOf = [&](CfgEndpoint& e) -> ULONG& {
    return name == u"DevSampleRateControl" ? e.rate : name == u"DevBitDepthControl" ? e.bits : e.channels;
  };
  CfgEndpoint wanted;
  {
    std::lock_guard lk(mu_);
    wanted = *r.endpoint;
  }
  if (!r.set && whole) {
    // The three words {rate, bits, channels}, as the panel writes them.
    if (r.value == nullptr) return dc::kErrorInvalidParameter;
    const std::uint32_t words[3] = {wanted.rate, wanted.bits, wanted.channels};
    std::memcpy(r.value, words, sizeof words);
    return 0;
  }
  if (!r.set) return Number(r, fieldOf(wanted), false);
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  if (whole) {
    std::int32_t words[3];
    std::memcpy(words, r.value, sizeof words);
    if (words[0] <= 0 || words[1] <= 0 || words[2] <= 0) return dc::kErrorInvalidParameter;
    wanted.rate = ULONG(words[0]);
    wanted.bits = ULONG(words[1]);
    wanted.channels = ULONG(words[2]);
  } else {
    std::int32_t v;
    std::memcpy(&v, r.value, 4);
    if (v <= 0) return dc::kErrorInvalidParameter;
    fieldOf(wanted) = ULONG(v);
  }
  if (!Intersects(wanted, wanted.rate, wanted.channels, wanted.bits)) return dc::kErrorNotSupported;
  std::unique_ptr<Stream> running;
  EngineSource source;
  {
    std::lock_guard lk(mu_);
    r.endpoint->rate = wanted.rate;
    r.endpoint->bits = wanted.bits;
    r.endpoint->channels = wanted.channels;
    source = sources_[wanted.key.id];
    auto it = streams_.find(wanted.key.id);
    if (it != streams_.end()) {
      running = std::move(it->second);
      streams_.erase(it);
    }
  }
  // The engine's stream of the endpoint runs at the device format: it is reopened.
  if (running) {
    StopWhileTimePasses(std::move(running));
    if (StartEngineStream(wanted.key.id, source) != STATUS_SUCCESS) return dc::kErrorGenFailure;
  }
  return 0;
}

std::int32_t DriverCfgBackend::DefaultDevice(const std::u16string&, Request& r) {
  const int flow = r.endpoint->key.flow;
  const std::int32_t role = AuxWord(r.aux, -1);
  if (role != -1 && role != 0 && role != 2) return dc::kErrorInvalidParameter;
  std::lock_guard lk(mu_);
  if (!r.set) {
    const int id = defaults_[flow][role < 0 ? 0 : role][0];
    return Number(r, id == r.endpoint->key.id ? 1 : 0, false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  if (v != 1) return 0;
  bool changed = false;
  for (int k : {0, 2}) {
    if (role >= 0 && role != k) continue;
    changed |= defaults_[flow][k][0] != r.endpoint->key.id;
    defaults_[flow][k][0] = r.endpoint->key.id;
  }
  if (changed) dc::Notify(kEventDevice, kKindDefault);
  return 0;
}

NTSTATUS DriverCfgBackend::EffectRequest(ULONG node, ULONG id, ULONG verb, const std::vector<ULONG>& instance,
                                         void* value, ULONG* size) {
  return NodeSetRequest(kEffectParamSet, node, id, verb, instance, value, size);
}

NTSTATUS DriverCfgBackend::NodeSetRequest(const GUID& set, ULONG node, ULONG id, ULONG verb,
                                          const std::vector<ULONG>& instance, void* value, ULONG* size) {
  std::vector<std::uint8_t> request(sizeof(KSNODEPROPERTY) + 4 * instance.size());
  KSNODEPROPERTY header{};
  header.Property.Set = set;
  header.Property.Id = id;
  header.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  header.NodeId = node;
  std::memcpy(request.data(), &header, sizeof header);
  if (!instance.empty()) std::memcpy(request.data() + sizeof header, instance.data(), 4 * instance.size());
  return topology_.Property(request.data(), ULONG(request.size()), value, size);
}

std::int32_t DriverCfgBackend::SurroundNode(const std::u16string& name, Request& r, std::int32_t v, bool* handled,
                                            std::int32_t* got) {
  *handled = false;
  const ULONG node = r.endpoint->surroundNode;
  if (node == ~0u) return 0;
  const int parameter = name == u"TARNEL_HPSPK_ROOMSIZE" ? 0 : name == u"TARNEL_HPSPK_MODE" ? 1 : -1;
  if (parameter >= 0) {
    *handled = true;
    if (!r.set) {
      ULONG reply[4] = {};
      ULONG size = sizeof reply;
      if (EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS)
        return dc::kErrorGenFailure;
      *got = std::int32_t(reply[2 + parameter]);
      return 0;
    }
    return SetSurroundParameter(*r.endpoint, ULONG(parameter), v);
  }
  return 0;
}

std::int32_t DriverCfgBackend::SetSurroundParameter(const CfgEndpoint& e, ULONG parameter, std::int32_t v) {
  // Every surround-headphone effect of the path holds the page's levels.
  for (ULONG node : e.surroundNodes) {
    ULONG dummy = 0;
    ULONG size = sizeof dummy;
    const NTSTATUS status = EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_SET, {parameter, 1, ULONG(v)}, &dummy, &size);
    if (status == STATUS_INVALID_PARAMETER) return dc::kErrorInvalidParameter;
    if (status != STATUS_SUCCESS) return dc::kErrorGenFailure;
  }
  return 0;
}

std::int32_t DriverCfgBackend::SetEffectSwitch(const CfgEndpoint& e, ULONG on) {
  // The effects of the path switch together: the device's effect control and every
  // driver unit that serves it agree.
  for (ULONG node : e.effectSwitchNodes) {
    ULONG value = on;
    ULONG size = sizeof value;
    if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, 0, &value, &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
  }
  return 0;
}

std::int32_t DriverCfgBackend::VirtualSpeakerNode(const std::u16string& name, Request& r, std::int32_t v,
                                                  bool* handled, std::int32_t* got) {
  *handled = false;
  const ULONG node = r.endpoint->virtualSpeakerNode;
  const int index = VirtualSpeakerValue(name);
  if (node == ~0u || index < 0) return 0;
  *handled = true;
  if (!r.set) {
    ULONG reply[3] = {};
    ULONG size = sizeof reply;
    if (NodeSetRequest(kValueArraySet, node, kValueArrayGetValues, KSPROPERTY_TYPE_GET, {ULONG(index), 1}, reply,
                       &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    *got = std::int32_t(reply[2]);
    return 0;
  }
  ULONG dummy = 0;
  ULONG size = sizeof dummy;
  const NTSTATUS status = NodeSetRequest(kValueArraySet, node, kValueArraySetValues, KSPROPERTY_TYPE_SET,
                                         {ULONG(index), 1, ULONG(v)}, &dummy, &size);
  if (status == STATUS_INVALID_PARAMETER) return dc::kErrorInvalidParameter;
  return status == STATUS_SUCCESS ? 0 : dc::kErrorGenFailure;
}

std::vector<LONG> DriverCfgBackend::VirtualSpeakerValues(int keyId) {
  ULONG node = ~0u;
  {
    std::lock_guard lk(mu_);
    for (const auto& e : endpoints_)
      if (e->key.id == keyId) node = e->virtualSpeakerNode;
  }
  if (node == ~0u) return {};
  constexpr ULONG kValues = 17;
  ULONG reply[2 + kValues] = {};
  ULONG size = sizeof reply;
  if (NodeSetRequest(kValueArraySet, node, kValueArrayGetValues, KSPROPERTY_TYPE_GET, {0, kValues}, reply, &size) !=
      STATUS_SUCCESS)
    return {};
  std::vector<LONG> values;
  for (ULONG i = 0; i < kValues; ++i) values.push_back(LONG(reply[2 + i]));
  return values;
}

std::int32_t DriverCfgBackend::VirtualSurround(const std::u16string&, Request& r) {
  const ULONG node = r.endpoint->surroundNode;
  if (node == ~0u) return dc::kErrorNotSupported;
  if (r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t words[3];
  std::memcpy(words, r.aux, sizeof words);
  if (words[0] == kSurroundQueryId) {
    if (r.set) return dc::kErrorInvalidParameter;
    GUID id{};
    ULONG size = sizeof id;
    if (EffectRequest(node, kEffectParamId, KSPROPERTY_TYPE_GET, {}, &id, &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(id.Data1),
                  unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return Text(r, std::u16string(buf, buf + std::strlen(buf)));
  }
  const std::int32_t parameter = words[1];
  if (words[0] != kSurroundQueryValue || parameter < -1 || parameter > 1) return dc::kErrorInvalidParameter;
  if (parameter < 0) {
    // The effect's switch.
    ULONG on = 0;
    ULONG size = sizeof on;
    if (!r.set) {
      if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, 0, &on, &size) != STATUS_SUCCESS)
        return dc::kErrorGenFailure;
      return Number(r, on != 0 ? 1 : 0, false);
    }
    if (r.value == nullptr) return dc::kErrorInvalidParameter;
    std::int32_t v;
    std::memcpy(&v, r.value, 4);
    return SetEffectSwitch(*r.endpoint, v != 0 ? 1 : 0);
  }
  if (!r.set) {
    ULONG reply[4] = {};
    ULONG size = sizeof reply;
    if (EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    return Number(r, double(std::int32_t(reply[2 + parameter])), false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  return SetSurroundParameter(*r.endpoint, ULONG(parameter), v);
}

std::int32_t DriverCfgBackend::Effect(const std::u16string& name, Request& r) {
  const int id = r.endpoint->key.id;
  if (!r.set) {
    std::int32_t v = 0;
    bool held = false;
    {
      std::lock_guard lk(mu_);
      auto& values = effects_[id];
      auto it = values.find(name);
      if (it != values.end()) {
        v = it->second;
        held = true;
      }
    }
    bool handled = false;
    if (const std::int32_t error = SurroundNode(name, r, 0, &handled, &v); error != 0) return error;
    if (!handled) {
      if (const std::int32_t error = VirtualSpeakerNode(name, r, 0, &handled, &v); error != 0) return error;
    }
    // A value never set is not held: the page writes its own default.
    if (!held && !handled) return dc::kErrorNotFound;
    return Number(r, v, false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  bool handled = false;
  std::int32_t unused = 0;
  if (const std::int32_t error = SurroundNode(name, r, v, &handled, &unused); error != 0) return error;
  if (!handled) {
    if (const std::int32_t error = VirtualSpeakerNode(name, r, v, &handled, &unused); error != 0) return error;
  }
  bool changed;
  {
    std::lock_guard lk(mu_);
    auto& values = effects_[id];
    auto it = values.find(name);
    changed = it == values.end() ? v != 0 : it->second != v;
    values[name] = v;
    if (r.endpoint->key.flow == 0 && (name == u"Enable_EQ_GFX" || name.compare(0, 9, u"EQ_Slider") == 0)) {
      std::array<int, ProcessingStage::kBands> bands{};
      for (int b = 0; b < ProcessingStage::kBands; ++b) {
        auto band = values.find(BandName(b));
        if (band != values.end()) bands[b] = band->second;
      }
      auto on = values.find(u"Enable_EQ_GFX");
      Stage(id).SetEqualizer(on != values.end() && on->second != 0, bands);
    }
  }
  // The effects are on while the virtualiser is, for headphones.
  if (!r.endpoint->effectSwitchNodes.empty() && (name == kVirtualiser || name == kVirtualiserTarget)) {
    ULONG on = 0;
    {
      std::lock_guard lk(mu_);
      auto& values = effects_[id];
      on = values[kVirtualiser] != 0 && values[kVirtualiserTarget] == 1 ? 1 : 0;
    }
    if (const std::int32_t error = SetEffectSwitch(*r.endpoint, on); error != 0) return error;
  }
  if (changed) dc::Notify(kEventOtherControl, 0);
  return 0;
}

std::int32_t DriverCfgBackend::Unsupported(const std::u16string&, Request&) { return dc::kErrorNotSupported; }

std::int32_t DriverCfgBackend::SpeakerShift(const std::u16string& name, Request& r) {
  if (r.set || r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t record[2];
  std::memcpy(record, r.aux, sizeof record);
  if (record[0] != kSpeakerShiftQuery) return dc::kErrorInvalidParameter;
  // Distance 38 + 2 dB: -13 dB lies at 12, 4 dB at 46, inside the room's edge (50).
  const std::int64_t argument = record[1];
  if (name == u"GetSpeakerShiftDistanceByDB") return Number(r, double(std::clamp<std::int64_t>(argument, -13, 4) * 2 + 38), false);
  return Number(r, double(std::clamp<std::int64_t>((argument - 38) / 2, -13, 4)), false);
}

ProcessingStage& DriverCfgBackend::Stage(int keyId) {
  auto& stage = stages_[keyId];
  if (!stage) stage = std::make_shared<ProcessingStage>();
  return *stage;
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
  NTSTATUS status = engine.Intersect(e.waveFilter, 0, e.rate, e.channels, e.bits, &format);
  if (status != STATUS_SUCCESS) return status;
  std::unique_ptr<Stream> stream;
  status = engine.Open(e.waveFilter, 0, format, {}, &stream);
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
  // The stop waits for the transfers in flight, which complete frame by frame. On the
  // real-time clock (the panel) the frames pass by themselves. On the virtual clock
  // it moves while a thread of its own stops the stream, until it returns (a fixed
  // number of steps could all pass before a loaded machine ran that thread).
  if (!platform::clock::IsVirtual()) {
    stream->Stop();
    return;
  }
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    stream->Stop();
    stream.reset();
    done = true;
  });
  while (!done) {
    platform::clock::Advance(platform::clock::kMillisecond);
    std::this_thread::yield();
  }
  stopper.join();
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
