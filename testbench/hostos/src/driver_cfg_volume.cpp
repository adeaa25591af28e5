// The configuration library's volume and format routes: levels, mute, gain, the jack's
// terminal type, the stream format the device runs at and the default device, as KS
// requests on the topology and wave filters.
#include "hostos/driver_cfg_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver_cfg_common.h"

namespace hostos {

namespace dc = testbench::devcfglink;
using namespace cfg_backend;

// Names that differ only in unit, bound or field share a handler, which compares the name again to
// pick its case. A name added here without a matching comparison falls into that handler's last
// case: in VolumeLimits it would read the minimum, in DeviceFormat the channel count.
const DriverCfgBackend::RouteTable& DriverCfgBackend::VolumeRoutes() {
  static const RouteTable kRoutes = {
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
  };
  return kRoutes;
}

// A connector plays or records only where a path leads from it to a stream: one the
// topology leaves without (an input whose path the driver ends at a mixer, one that
// only feeds the listen-to mixer, an output whose stream is not there) is unplugged,
// whatever its jack says.
bool DriverCfgBackend::Present(const CfgEndpoint& e) { return !e.waveFilter.empty() && JackPresent(e.pin); }

// Asks the topology filter for the pin's jack descriptions and answers true as soon as one jack is
// connected. A failed request, a short reply or an empty list also counts as present, so a pin is
// reported unplugged only when it describes jacks and none is connected.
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
  // The count is the smaller of what the header claims and what the returned bytes can hold: a
  // header claiming 5 with bytes for 2 gives 2. Without the second bound the loop could read past
  // the reply.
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

// Reads the node's basic support reply: a description, a members header, then stepping entries.
// The bounds come from the first entry and stand for every channel, while the members count is
// taken as the channel count. Levels are in 1/65536 dB.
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
  // A step of zero becomes 1, because Volume divides by it when rounding.
  range->step = step.SteppingDelta > 0 ? LONG(step.SteppingDelta) : 1;
  // An empty or reversed range is refused, which also keeps the scalar conversion in Volume from
  // dividing by zero.
  return range->maximum > range->minimum;
}

// Serves decibels and the 0..1 scalar through one path: both are turned into the node's 1/65536 dB
// units, and only the conversion at each end differs. The scalar is linear in decibels, so on a
// range of -64 to 0 dB, 0.5 means -32 dB.
std::int32_t DriverCfgBackend::Volume(const std::u16string& name, Request& r) {
  const bool scalar = name == u"VolumeScalarControl";
  Range range;
  if (r.endpoint->volumeNode == ~0u || !VolumeRange(r.endpoint->volumeNode, &range)) return dc::kErrorNotSupported;
  const LONG channel = AuxWord(r.aux, kMasterChannel);
  // The sign is tested before the cast to ULONG; -1 would otherwise turn into a huge channel
  // number and the master would be refused.
  if (channel < kMasterChannel || (channel >= 0 && ULONG(channel) >= range.channels)) return dc::kErrorInvalidParameter;
  // The master (-1) is the loudest channel, as the system's endpoint volume has it;
  // setting it moves every channel by the same step, so the balance stays.
  auto levelOf = [&](ULONG c, LONG* level) {
    ULONG size = sizeof *level;
    return NodeProperty(r.endpoint->volumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, LONG(c), level,
                        &size) == STATUS_SUCCESS;
  };
  // Needed for a master write as well as a read, since the write is worked out as a distance from
  // the present loudest level. The first channel replaces the starting minimum instead of being
  // compared with it.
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
  // NaN has to be stopped here: it would pass the range comparisons below, which are false for it,
  // and reach lround.
  if (!std::isfinite(v)) return dc::kErrorInvalidParameter;
  double level;
  if (scalar) {
    if (v < 0 || v > 1) return dc::kErrorInvalidParameter;
    level = range.minimum + double(v) * (range.maximum - range.minimum);
  } else {
    level = double(v) * 65536.0;
    // A decibel value outside the node's range is an error, not clamped. -6 dB becomes -393216
    // before the comparison.
    if (level < range.minimum || level > range.maximum) return dc::kErrorInvalidParameter;
  }
  // On the node's steps, from its minimum.
  LONG stepped = range.minimum + LONG(std::lround((level - range.minimum) / range.step)) * range.step;
  // Rounding can overshoot when the range is not a whole number of steps: from 0 to 10 in steps of
  // 4, a request for 10 rounds to 12 and is brought back to 10.
  stepped = std::clamp(stepped, range.minimum, range.maximum);
  const ULONG first = channel < 0 ? 0 : ULONG(channel);
  const ULONG last = channel < 0 ? range.channels : first + 1;
  for (ULONG c = first; c < last; ++c) {
    LONG target = stepped;
    if (channel < 0) {
      LONG level = 0;
      if (!levelOf(c, &level)) return dc::kErrorGenFailure;
      // With channels at -10 and -16 dB, a master of -4 dB adds 6 to both, giving -4 and -10. A
      // channel that would leave the range stops at its end, so the distance between channels can
      // shrink there.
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

// Read-only: a write is refused before the node is asked. The limits come fresh from VolumeRange
// in decibels, the same range Volume checks writes against; the channel count goes out as a whole
// number.
std::int32_t DriverCfgBackend::VolumeLimits(const std::u16string& name, Request& r) {
  if (r.set) return dc::kErrorInvalidParameter;
  Range range;
  if (r.endpoint->volumeNode == ~0u || !VolumeRange(r.endpoint->volumeNode, &range)) return dc::kErrorNotSupported;
  if (name == u"GetVolumeChannelCount") return Number(r, double(range.channels), false);
  const bool upper = name == u"GetMaxVol" || name == u"GetAAMaxVol";
  return Number(r, (upper ? range.maximum : range.minimum) / 65536.0, true);
}

// Each name first settles on a node and a property id, then the tone controls, AGC and gain share
// one read and write path. Requests go to channel 0. Levels are floats in decibels, while AGC is a
// whole number, 0 or 1.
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
    // A playback endpoint leaves node unset and is refused just below, even if it has a volume
    // node of its own.
    if (e.key.flow == 1) node = e.volumeNode;
    if (node == ~0u) return dc::kErrorNotSupported;
    if (selector != 0) {
      Range range;
      if (!VolumeRange(node, &range)) return dc::kErrorGenFailure;
      // For a node running from -12 to 30 dB in 1 dB steps, selectors 1, 2 and 3 answer 30, -12
      // and 1.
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
  // The same four bytes at r.value are an integer for AGC and a float for the rest, so the
  // property id must be settled before they are read.
  if (id == KSPROPERTY_AUDIO_AGC) {
    std::int32_t on;
    std::memcpy(&on, r.value, 4);
    v = on != 0 ? 1 : 0;
  } else {
    float dB;
    std::memcpy(&dB, r.value, 4);
    // The limit keeps the product well within a LONG: 96 dB is 6291456. The node's own range is
    // not consulted here, and the value is not rounded to its steps.
    if (!std::isfinite(dB) || std::fabs(dB) > 96) return dc::kErrorInvalidParameter;
    v = LONG(std::lround(double(dB) * 65536.0));
  }
  ULONG size = sizeof v;
  if (NodeProperty(node, id, KSPROPERTY_TYPE_SET, 0, &v, &size) != STATUS_SUCCESS) return dc::kErrorGenFailure;
  return 0;
}

// Several endpoints can share one terminal node, which switches between their pins. A read gives
// the current type code or, with the mask selector, the types to choose from; a write switches the
// node and then updates the endpoints sharing it.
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
    // Pins with codes 1 and 2 on this node give a mask of 3. Codes outside 1..3 are left out,
    // which also keeps the shift from going negative.
    for (const auto& e : endpoints_)
      if (e->terminalNode == node && e->pinCode >= 1 && e->pinCode <= 3) mask |= 1 << (e->pinCode - 1);
    return Number(r, mask, false);
  }
  if (!r.set) {
    ULONG code = 0;
    ULONG size = sizeof code;
    // The current type is read through its own property set, whereas the write below goes through
    // the audio set's device-specific property. The two directions are not interchangeable.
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
    // Runs only after the driver accepted the switch, so a failed write leaves the endpoint states
    // as they were. Present is called with mu_ held; neither it nor JackPresent takes that lock
    // itself.
    std::lock_guard lk(mu_);
    for (auto& e : endpoints_) {
      if (e->terminalNode != node) continue;
      e->typePlugged = e->pinCode == code;
      // Being the selected type is not enough: the endpoint also needs a wave filter and a
      // connected jack to reach state 1. The endpoints of the other types become unplugged.
      e->key.state = e->typePlugged && Present(*e) ? 1 : kStateUnplugged;
    }
  }
  // Sent once the states are updated and the lock is released, so a listener that takes a new
  // snapshot finds the change.
  dc::Notify(kEventDevice, kKindArrival);
  return 0;
}

// Mute is handled through channel 0 of the mute node. Any nonzero value counts as on, both from
// the driver and from the caller, and is passed along as 1.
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

// Tells whether the endpoint's pin takes exactly this format. An endpoint without a wave filter,
// or a backend without a device object, supports none. DeviceFormat relies on this test before it
// stores anything.
bool DriverCfgBackend::Intersects(const CfgEndpoint& e, ULONG rate, ULONG channels, ULONG bits) {
  if (e.waveFilter.empty() || fdo_ == nullptr) return false;
  std::vector<UCHAR> format;
  if (AudioEngine(fdo_).Intersect(e.waveFilter, e.wavePin, rate, channels, bits, &format) != STATUS_SUCCESS) return false;
  // The intersection answers the pin's best format within the one asked for (fewer
  // channels, say): only the format itself is the device's. The bits asked are the
  // sample's valid bits, whatever container the pin puts them in.
  ULONG gotRate = 0, gotChannels = 0, gotContainer = 0, gotBits = 0;
  // Asking for 8 channels and getting a 2-channel format back is a no. 24 valid bits in a 32-bit
  // container match a request for 24, since gotContainer is not compared.
  return WaveOf(format, &gotRate, &gotChannels, &gotContainer) && ValidBitsOf(format, &gotBits) && gotRate == rate &&
         gotChannels == channels && gotBits == bits;
}

// The aux block holds eight bytes: channels and bits as 16-bit words, then the rate as a 32-bit
// one. An unsupported format is a successful call answering 0, not an error.
std::int32_t DriverCfgBackend::SupportFormat(const std::u16string&, Request& r) {
  if (r.set || r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::uint16_t channels, bits;
  std::uint32_t rate;
  std::memcpy(&channels, r.aux, 2);
  std::memcpy(&bits, r.aux + 2, 2);
  std::memcpy(&rate, r.aux + 4, 4);
  return Number(r, Intersects(*r.endpoint, rate, channels, bits) ? 1 : 0, false);
}

// Changes are made on a copy of the endpoint, tried against the driver, and stored only if the pin
// takes them. A stream already running on the endpoint is then stopped and started again, since it
// was opened with the former format.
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
    // The two other fields keep their present values and the combination is tested as a whole:
    // setting 24 bits on an endpoint at 48000 Hz, 16 bits, 2 channels asks the pin for 48000/24/2.
    fieldOf(wanted) = ULONG(v);
  }
  if (!Intersects(wanted, wanted.rate, wanted.channels, wanted.bits)) return dc::kErrorNotSupported;
  std::unique_ptr<Stream> running;
  EngineSource source;
  {
    // The new format and the removal of the running stream happen under one lock, so no other
    // holder of mu_ sees the new format beside the old stream. The source is copied here because
    // the restart needs it after the lock is gone.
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
    // Stopping comes before starting, and both happen without mu_. If the restart fails, the
    // caller gets an error though the new format is already stored.
    StopWhileTimePasses(std::move(running));
    if (StartEngineStream(wanted.key.id, source) != STATUS_SUCCESS) return dc::kErrorGenFailure;
  }
  return 0;
}

// Defaults are kept per flow and role. Roles 0 and 2 can be named, and -1 means both for a write
// but reads role 0. Role 1 is refused.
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
  // A default can only be given, not taken away: another value succeeds and changes nothing. To
  // move the default, write 1 on a different endpoint.
  if (v != 1) return 0;
  bool changed = false;
  for (int k : {0, 2}) {
    if (role >= 0 && role != k) continue;
    // The comparison must precede the assignment, or no change would be seen. Writing both roles
    // still sends a single notification, and repeating the current default sends none.
    changed |= defaults_[flow][k][0] != r.endpoint->key.id;
    defaults_[flow][k][0] = r.endpoint->key.id;
  }
  if (changed) dc::Notify(kEventDevice, kKindDefault);
  return 0;
}


}  // namespace hostos
