/*
 * Simulates the control side of a USB audio device, UAC 1.0 or 2.0, from the descriptors it is
 * given. Build reads configuration 0 and turns units, terminals, clocks and endpoint rates into
 * entries of controls_, and RouteRequests then registers the handlers that answer the host from
 * those entries. Host writes are checked for size, access and value first, while the test-facing
 * setters change the same entries directly. Handlers and setters share this state under mu_, and a
 * host's change of sampling rate restarts the streams once the lock is released. Changes made on
 * the device side can be announced through the interrupt endpoint.
 */
#include "usbdevices/audio_device.h"

#include <algorithm>

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::Speed;

// Build has to come first: RouteRequests reads version_, acInterface_ and streamingInterfaces_,
// which Build fills in.
AudioDevice::AudioDevice(Speed speed, Bytes deviceDescriptor, std::vector<Bytes> configurations)
    : UsbDevice(speed, std::move(deviceDescriptor), std::move(configurations)) {
  Build();
  RouteRequests();
}

// Packs the three bytes into one map key: entity 9, selector 2, channel 0 gives 0x090200. The
// result fits in 24 bits.
AudioDevice::Key AudioDevice::UnitKey(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) {
  return (static_cast<Key>(entity) << 16) | (static_cast<Key>(selector) << 8) | channel;
}

// Bit 24 lies above anything UnitKey can produce, so endpoint controls share controls_ with unit
// controls without clashing: endpoint 0x81 becomes 0x01000081.
AudioDevice::Key AudioDevice::EndpointKey(std::uint8_t address) { return 0x01000000u | address; }

// Chooses size, sign and range by selector and stores the control under its unit key, replacing an
// entry already there. Selectors without a case of their own become one-byte switches.
void AudioDevice::AddFeatureControl(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel,
                                    bool writable) {
  Control c;
  // This matters for the default case below; the other cases that store a control replace c as a
  // whole and pass writable again.
  c.writable = writable;
  switch (selector) {
    case kFuVolume:
      // Levels count in 1/256 dB, so this is -60 dB to 0 dB in steps of 1 dB. The last flag lets
      // Store accept 0x8000, the silence value, although it lies below the minimum.
      c = Control{2, true, writable, true, true, -0x3C00, 0, 0x0100, {}, {}};
      break;
    case kFuBass:
    case kFuMid:
    case kFuTreble:
      // One signed byte in quarter decibels: -48 to 48 is -12 dB to +12 dB.
      c = Control{1, true, writable, true, false, -48, 48, 1, {}, {}};
      break;
    case kFuDelay:
      c = Control{2, false, writable, true, false, 0, 0x7FFF, 1, {}, {}};
      break;
    case kFu2InputGain:
      // In 1/256 dB again: -12 dB to +48 dB in 1 dB steps. The pad below goes from -20 dB to 0 dB
      // in 10 dB steps.
      c = Control{2, true, writable, true, false, -0x0C00, 0x3000, 0x0100, {}, {}};
      break;
    case kFu2InputGainPad:
      c = Control{2, true, writable, true, false, -0x1400, 0, 0x0A00, {}, {}};
      break;
    case kFuGraphicEq:
      return;  // not simulated: requests for it stall
    default:  // mute, AGC, bass boost, loudness, phase inverter and the rest: switches
      c.size = 1;
      break;
  }
  // Zero lies inside each of the ranges above, so the starting value is one that Store would
  // accept unchanged.
  c.cur = Encode(0, c.size);
  controls_[UnitKey(entity, selector, channel)] = c;
}

// Walks the class-specific descriptors of the audio control interface first, then the streaming
// interfaces, since version_ decides how both are read. Without an audio control interface nothing
// is set up, and RouteRequests returns early on version_ 0.
void AudioDevice::Build() {
  ConfigView view(ConfigurationBytes(0));
  const InterfaceView* ac = view.FindAudioControl();
  if (ac == nullptr) return;
  acInterface_ = ac->number();
  version_ = ac->protocol() == kProtocolUac2 ? 2 : 1;
  for (const auto& e : ac->endpoints) {
    // The low two attribute bits give the transfer type and address bit 7 means IN. The first
    // match becomes the status endpoint, and a handler already registered for that address is
    // kept.
    if ((e.attributes() & 3) == kEpInterrupt && (e.address() & 0x80) != 0) {
      statusEndpoint_ = e.address();
      if (EndpointHandler(statusEndpoint_) == nullptr) {
        AddEndpoint(statusEndpoint_, std::make_shared<InterruptInEndpoint>());
      }
      break;
    }
  }
  for (const auto& d : ac->classSpecific) {
    // The entity id sits at offset 3, so a descriptor shorter than 4 bytes has none.
    if (d.type() != kDescCsInterface || d.length < 4) continue;
    std::uint8_t id = d.at(3);
    if (version_ == 1) {
      switch (d.subtype()) {
        case kAcInputTerminal:
        case kAcOutputTerminal:
          terminalSubtype_[id] = d.subtype();
          break;
        case kAcFeatureUnit: {
          std::uint8_t n = d.at(5);
          if (n == 0 || d.length < 7) break;
          // n is the size in bytes of one channel's bitmap, and entry 0 is the master channel. A
          // 16-byte descriptor with n = 1 has (16 - 7) / 1 = 9 entries: master plus eight
          // channels.
          std::size_t count = (d.length - 7u) / n;
          for (std::size_t ch = 0; ch < count; ++ch) {
            std::uint32_t bitmap = 0;
            // Collects the bitmap low byte first. Bytes past the fourth are ignored because bitmap
            // holds 32 bits.
            for (std::uint8_t b = 0; b < n && b < 4; ++b) bitmap |= static_cast<std::uint32_t>(d.at(6 + n * ch + b)) << (8 * b);
            for (std::uint8_t c = 1; c <= std::min(8 * n, 32); ++c) {
              // Bit c - 1 stands for selector c: a bitmap of 0x03 adds selectors 1 and 2. These
              // bitmaps have no read-only marking, hence the fixed true.
              if (bitmap & (1u << (c - 1))) AddFeatureControl(id, c, static_cast<std::uint8_t>(ch), true);
            }
          }
          break;
        }
        case kAcMixerUnit:
          mixers_.insert(id);
          break;
        case kAcSelectorUnit: {
          std::uint8_t p = d.at(4);
          for (std::uint8_t i = 0; i < p; ++i) selectorSources_[id].push_back(d.at(5 + i));
          // Inputs count from 1, and 1 is selected at the start. The maximum is kept at 1 or more
          // even for p = 0, because std::clamp in Store needs minimum <= maximum.
          Control c{1, false, true, true, false, 1, std::max<std::uint8_t>(p, 1), 1, {1}, {}};
          // UAC 1.0 selector units are addressed with wValue 0, so selector and channel are both 0
          // in the key.
          controls_[UnitKey(id, 0, 0)] = c;
          break;
        }
        default:
          break;
      }
    } else {
      switch (d.subtype()) {
        case kAc2ClockSource: {
          std::uint8_t controls = d.at(5);
          // Two default rates, which SetClockRates can replace. Uac2Request checks host writes
          // against this list.
          clockRates_[id] = {44100, 48000};
          // The low two control bits hold the access to the frequency: 3 means the host may set
          // it, and other values make it read-only here.
          controls_[UnitKey(id, kCs2SamFreq, 0)] = Control{4, false, (controls & 3) == 3, false, false, 0, 0, 0,
                                                           Encode(44100, 4), {}};
          controls_[UnitKey(id, kCs2ClockValid, 0)] = Control{1, false, false, false, false, 0, 0, 0, {1}, {}};
          break;
        }
        case kAc2ClockSelector: {
          std::uint8_t p = d.at(4);
          for (std::uint8_t i = 0; i < p; ++i) selectorSources_[id].push_back(d.at(5 + i));
          // Marks the id as a selector, so that ClockOf goes on through it to the chosen source
          // instead of returning it as a clock.
          clockSelectors_[id] = p;
          controls_[UnitKey(id, 1, 0)] = Control{1, false, true, true, false, 1, std::max<std::uint8_t>(p, 1), 1, {1}, {}};
          break;
        }
        case kAcInputTerminal:
        case kAcOutputTerminal: {
          bool input = d.subtype() == kAcInputTerminal;
          terminalSubtype_[id] = d.subtype();
          // Input and output terminals have different layouts: the clock id is at offset 7 or 8,
          // and the control bits are at offset 13 or 9.
          terminalClock_[id] = input ? d.at(7) : d.at(8);
          std::uint16_t controls = input ? d.u16(13) : d.u16(9);
          // Bits 2 and 3 announce the connector control. Its six-byte value is a channel count,
          // four bytes of channel positions and a string index of 0; an output terminal reports
          // two channels with mask 0x3.
          if (controls & 0x000C) {
            Bytes cur{input ? d.at(8) : std::uint8_t{2}};
            PutU32(cur, input ? d.u32(9) : 0x3u);
            cur.push_back(0);
            controls_[UnitKey(id, 2, 0)] = Control{6, false, false, false, false, 0, 0, 0, cur, {}};
          }
          break;
        }
        case kAcFeatureUnit: {
          if (d.length < 6) break;
          std::size_t count = (d.length - 6u) / 4;
          for (std::size_t ch = 0; ch < count; ++ch) {
            std::uint32_t bm = d.u32(5 + 4 * ch);
            for (std::uint8_t c = 1; c <= 16; ++c) {
              // UAC 2.0 spends two bits on each control: 0 is absent, 1 read-only, 3 writable.
              // With bm = 0x07, selector 1 gets 3 and is writable, while selector 2 gets 1 and can
              // only be read.
              std::uint32_t bits = (bm >> (2 * c - 2)) & 3;
              if (bits != 0) AddFeatureControl(id, c, static_cast<std::uint8_t>(ch), (bits & 2) != 0);
            }
          }
          break;
        }
        case kAcMixerUnit:
          mixers_.insert(id);
          break;
        case kAcSelectorUnit: {
          std::uint8_t p = d.at(4);
          for (std::uint8_t i = 0; i < p; ++i) selectorSources_[id].push_back(d.at(5 + i));
          controls_[UnitKey(id, kSu2Selector, 0)] =
              Control{1, false, true, true, false, 1, std::max<std::uint8_t>(p, 1), 1, {1}, {}};
          break;
        }
        default:
          break;
      }
    }
  }
  for (const auto& i : view.interfaces()) {
    if (i.interfaceClass() != kClassAudio || i.subClass() != kSubclassAudioStreaming) continue;
    streamingInterfaces_.insert(i.number());
    // In UAC 2.0 the rate belongs to a clock entity, so the endpoint rates gathered below concern
    // version 1 alone.
    if (version_ != 1) continue;
    std::vector<std::uint32_t> rates;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
    for (const auto& d : i.classSpecific) {
      if (d.type() != kDescCsInterface || d.subtype() != kAsFormatType || d.length < 8) continue;
      std::uint8_t n = d.at(7);
      // A rate count of 0 means a continuous range: lowest rate at offset 8, highest at offset 11,
      // three bytes each, which takes 14 bytes.
      if (n == 0 && d.length >= 14) range = std::make_pair(d.u24(8), d.u24(11));
      // The second condition stops at the end of a descriptor that is shorter than its count says.
      // Two rates need 8 + 6 = 14 bytes.
      for (std::uint8_t r = 0; r < n && 8u + 3u * r + 3u <= d.length; ++r) rates.push_back(d.u24(8 + 3 * r));
    }
    for (const auto& e : i.endpoints) {
      bool freqControl = false;
      for (const auto& cs : e.classSpecific) {
        // Bit 0 of the endpoint's general descriptor says that it has a sampling frequency
        // control. Endpoints without it get no entry, so rate requests to them stall.
        if (cs.subtype() == kEpGeneral && (cs.at(3) & 1)) freqControl = true;
      }
      if (!freqControl) continue;
      auto& known = endpointRates_[e.address()];
      // Alternate settings can share an endpoint address, so their rates add up here. Repeats do
      // no harm because the list is merely searched. A range, in contrast, is replaced by the
      // latest one.
      known.insert(known.end(), rates.begin(), rates.end());
      if (range) endpointRanges_[e.address()] = *range;
      std::uint32_t first = !rates.empty() ? rates.front() : range ? range->first : 48000;
      // The first alternate setting to name this endpoint decides its starting rate; later ones
      // leave it alone.
      if (!controls_.count(EndpointKey(e.address()))) {
        controls_[EndpointKey(e.address())] = Control{3, false, true, false, false, 0, 0, 0, Encode(first, 3), {}};
      }
    }
  }
}

// Writes the low size bytes of v in little-endian order. Negative values come out in two's
// complement: -0x3C00 in two bytes is 00 C4.
Bytes AudioDevice::Encode(std::int64_t v, std::uint8_t size) const {
  Bytes b;
  for (std::uint8_t i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  return b;
}

// Decodes a host value, limits it to the control's range and stores it. Data shorter than the
// control is refused and leaves c untouched; extra bytes are ignored. Values are not rounded to
// the resolution. The caller checks writable.
bool AudioDevice::Store(Control& c, std::span<const std::uint8_t> out) {
  if (out.size() < c.size) return false;
  std::uint64_t raw = 0;
  for (std::uint8_t i = 0; i < c.size; ++i) raw |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  std::int64_t v = static_cast<std::int64_t>(raw);
  if (c.isSigned && c.size < 8) {
    int shift = 64 - 8 * c.size;
    // Shifting the value to the top and back copies its sign bit downwards: 0xC300 in two bytes
    // becomes -15616.
    v = static_cast<std::int64_t>(raw << shift) >> shift;
  }
  // A volume of -15616 is raised to the minimum of -15360, but the raw value 0x8000 is kept as
  // silence instead of being clamped.
  if (c.hasRange && !(c.silence && c.size == 2 && raw == 0x8000)) v = std::clamp(v, c.minimum, c.maximum);
  c.cur = Encode(v, c.size);
  return true;
}

// Reads from the bytes given to SetEntityMemory; the caller holds mu_. An offset past the end
// stalls, an offset exactly at the end returns no bytes, and a long read is cut short: from 10
// bytes, offset 8 and length 16 return 2.
ControlReply AudioDevice::MemoryRequest(std::uint8_t entity, std::uint16_t offset, std::uint16_t length) const {
  auto it = memory_.find(entity);
  if (it == memory_.end() || offset > it->second.size()) return ControlReply::Stall();
  std::size_t n = std::min<std::size_t>(length, it->second.size() - offset);
  return ControlReply::Ack(Bytes(it->second.begin() + offset, it->second.begin() + offset + n));
}

// Connects request types to handlers: class requests to interfaces (0x21, 0xA1) and endpoints
// (0x22, 0xA2), and vendor requests to the control interface (0x41, 0xC1). The handlers capture
// this.
void AudioDevice::RouteRequests() {
  if (version_ == 0) return;
  auto onInterface = [](std::uint8_t type, std::uint8_t iface) {
    RequestMatch m;
    m.bmRequestType = type;
    m.wIndex = iface;
    // The high byte of wIndex carries the entity id, so the match looks at the interface number in
    // the low byte alone.
    m.indexMask = 0x00FF;
    return m;
  };
  for (std::uint8_t type : {0x21, 0xA1}) {
    Router().Route(onInterface(type, acInterface_), [this](const SetupPacket& s, std::span<const std::uint8_t> out) {
      // Jack handling goes first so that a terminal with jacks overrides the value Build stored
      // for it. An empty result means the request is not about jacks and goes on to the normal
      // control lookup.
      if (auto jack = JackRequest(s, out, false); jack) return *jack;
      return version_ == 1 ? Uac1Request(s, out) : Uac2Request(s, out);
    });
    for (auto iface : streamingInterfaces_) {
      Router().Route(onInterface(type, iface),
                     [this](const SetupPacket& s, std::span<const std::uint8_t> out) { return StreamingRequest(s, out); });
    }
  }
  for (std::uint8_t type : {0x22, 0xA2}) {
    Router().Route({type}, [this](const SetupPacket& s, std::span<const std::uint8_t> out) { return EndpointRequest(s, out); });
  }
  for (std::uint8_t type : {0xC1, 0x41}) {
    for (std::uint8_t request : {0x81, 0x86}) {
      RequestMatch m = onInterface(type, acInterface_);
      m.bRequest = request;
      Router().Route(m, [this](const SetupPacket& s, std::span<const std::uint8_t> out) {
        // The vendor form has no second handler to fall back on, so what JackRequest does not
        // recognise stalls here.
        return JackRequest(s, out, true).value_or(ControlReply::Stall());
      });
    }
  }
}

// Mixer controls (UAC 1.0: wValue = input channel << 8 | output channel; UAC 2.0:
// the mixer control and its number) are levels that come into being when first used.
AudioDevice::Control* AudioDevice::FindOrMixer(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) {
  auto it = controls_.find(UnitKey(entity, selector, channel));
  if (it != controls_.end()) return &it->second;
  if (!mixers_.count(entity)) return nullptr;
  Control c{2, true, true, true, true, -0x3C00, 0, 0x0100, Encode(0, 2), {}};
  return &(controls_[UnitKey(entity, selector, channel)] = c);
}

ControlReply AudioDevice::Uac1Request(const SetupPacket& s, std::span<const std::uint8_t> out) {
  std::lock_guard g(mu_);
  auto entity = static_cast<std::uint8_t>(s.wIndex >> 8);
  // Memory requests use wValue as an offset, so they are handled before it is split into selector
  // and channel.
  if (s.bRequest == kUac1GetMem) return MemoryRequest(entity, s.wValue, s.wLength);
  auto cs = static_cast<std::uint8_t>(s.wValue >> 8);
  auto cn = static_cast<std::uint8_t>(s.wValue);
  Control* found = FindOrMixer(entity, cs, cn);
  if (found == nullptr) return ControlReply::Stall();
  Control& c = *found;
  switch (s.bRequest) {
    case kUac1GetCur:
      return ControlReply::Ack(c.cur);
    case kUac1GetMin:
    case kUac1GetMax:
    case kUac1GetRes:
      if (!c.hasRange) return ControlReply::Stall();
      return ControlReply::Ack(Encode(s.bRequest == kUac1GetMin   ? c.minimum
                                      : s.bRequest == kUac1GetMax ? c.maximum
                                                                  : c.resolution,
                                      c.size));
    case kUac1SetCur:
      // Store comes last because it changes the value; the direction and access checks must pass
      // before it runs.
      if (!s.IsIn() && c.writable && Store(c, out)) return ControlReply::Ack();
      return ControlReply::Stall();
    default:
      return ControlReply::Stall();
  }
}

// Handles value, range and memory requests for UAC 2.0 entities. A rate change is noted under the
// lock, and the streams are restarted after the inner block has released it.
ControlReply AudioDevice::Uac2Request(const SetupPacket& s, std::span<const std::uint8_t> out) {
  bool rateChanged = false;
  ControlReply reply = ControlReply::Stall();
  {
    std::lock_guard g(mu_);
    auto entity = static_cast<std::uint8_t>(s.wIndex >> 8);
    auto cs = static_cast<std::uint8_t>(s.wValue >> 8);
    auto cn = static_cast<std::uint8_t>(s.wValue);
    if (s.bRequest == kUac2Mem && s.IsIn()) return MemoryRequest(entity, s.wValue, s.wLength);
    Control* found = FindOrMixer(entity, cs, cn);
    if (found == nullptr) return ControlReply::Stall();
    Control& c = *found;
    bool clockFrequency = clockRates_.count(entity) && cs == kCs2SamFreq;
    if (s.bRequest == kUac2Cur && s.IsIn()) {
      reply = ControlReply::Ack(c.cur);
    } else if (s.bRequest == kUac2Cur) {
      if (!c.writable || out.size() < c.size) return ControlReply::Stall();
      if (clockFrequency) {
        std::uint32_t rate = GetU32(out.data());
        const auto& rates = clockRates_[entity];
        // A rate missing from the clock's list stalls; it is not moved to a nearby one.
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) return ControlReply::Stall();
        // Compared before Store overwrites the old value. Setting the rate already in use
        // therefore succeeds without restarting the streams.
        rateChanged = c.cur != Encode(rate, 4);
      }
      Store(c, out);
      reply = ControlReply::Ack();
    } else if (s.bRequest == kUac2Range && s.IsIn()) {
      Bytes r;
      // Bytes set by SetRawRange go out exactly as given, ahead of what would be worked out below.
      if (!c.rawRange.empty()) {
        r = c.rawRange;
      } else if (clockFrequency) {
        const auto& rates = clockRates_[entity];
        PutU16(r, static_cast<std::uint16_t>(rates.size()));
        for (auto rate : rates) {
          // A discrete rate is sent as a range whose minimum equals its maximum, with resolution
          // 0. Two rates make 2 + 2 * 12 = 26 bytes.
          PutU32(r, rate);
          PutU32(r, rate);
          PutU32(r, 0);
        }
      } else if (c.hasRange) {
        // One range follows its count. For the default volume the reply is 01 00, 00 C4, 00 00, 00
        // 01.
        PutU16(r, 1);
        for (auto v : {c.minimum, c.maximum, c.resolution}) {
          Bytes e = Encode(v, c.size);
          r.insert(r.end(), e.begin(), e.end());
        }
      } else {
        return ControlReply::Stall();
      }
      reply = ControlReply::Ack(std::move(r));
    }
  }
  if (rateChanged) {
    for (auto iface : streamingInterfaces_) RestartStreams(iface);
  }
  return reply;
}

// Gets and sets the sampling frequency of a UAC 1.0 endpoint, three bytes long: 48000 travels as
// 80 BB 00. As in Uac2Request, the restart waits until mu_ is released.
ControlReply AudioDevice::EndpointRequest(const SetupPacket& s, std::span<const std::uint8_t> out) {
  if (version_ != 1) return ControlReply::Stall();
  auto address = static_cast<std::uint8_t>(s.wIndex);
  bool changed = false;
  {
    std::lock_guard g(mu_);
    if ((s.wValue >> 8) != kEp1SamplingFreq) return ControlReply::Stall();
    auto it = controls_.find(EndpointKey(address));
    if (it == controls_.end()) return ControlReply::Stall();
    Control& c = it->second;
    if (s.bRequest == kUac1GetCur) return ControlReply::Ack(c.cur);
    if (s.bRequest == kUac1GetMin || s.bRequest == kUac1GetMax || s.bRequest == kUac1GetRes) {
      // Minimum, maximum and resolution exist just for endpoints with a continuous range; a
      // discrete list of rates stalls.
      auto range = endpointRanges_.find(address);
      if (range == endpointRanges_.end()) return ControlReply::Stall();
      std::uint32_t v = s.bRequest == kUac1GetMin ? range->second.first
                        : s.bRequest == kUac1GetMax ? range->second.second
                                                    : 1;
      return ControlReply::Ack(Encode(v, 3));
    }
    if (s.bRequest != kUac1SetCur || out.size() < 3) return ControlReply::Stall();
    std::uint32_t rate = GetU24(out.data());
    const auto& rates = endpointRates_[address];
    auto range = endpointRanges_.find(address);
    // Listed rates and the continuous range are both accepted, since alternate settings of one
    // endpoint may have supplied either.
    bool ok = std::find(rates.begin(), rates.end(), rate) != rates.end() ||
              (range != endpointRanges_.end() && rate >= range->second.first && rate <= range->second.second);
    if (!ok) return ControlReply::Stall();
    changed = c.cur != Encode(rate, 3);
    c.cur = Encode(rate, 3);
  }
  if (changed) {
    for (auto iface : streamingInterfaces_) RestartStreams(iface);
  }
  return ControlReply::Ack();
}

// Answers UAC 2.0 reads addressed to a streaming interface itself, which is why the entity byte of
// wIndex must be 0.
ControlReply AudioDevice::StreamingRequest(const SetupPacket& s, std::span<const std::uint8_t>) {
  if (version_ != 2 || !s.IsIn() || s.bRequest != kUac2Cur || (s.wIndex >> 8) != 0) return ControlReply::Stall();
  std::lock_guard g(mu_);
  auto iface = static_cast<std::uint8_t>(s.wIndex);
  switch (s.wValue >> 8) {
    case kAs2ActAltSetting:
      return ControlReply::Ack({AlternateSetting(iface)});
    case kAs2ValidAltSettings: {
      auto it = validAlternates_.find(iface);
      if (it != validAlternates_.end()) return ControlReply::Ack(it->second);
      std::uint8_t highest = 0;
      for (const auto& i : ActiveConfiguration().interfaces()) {
        if (i.number() == iface) highest = std::max(highest, i.alternate());
      }
      // With no interfaces in the active configuration, the highest alternate setting is looked up
      // in configuration 0 instead.
      if (ActiveConfiguration().interfaces().empty()) {
        ConfigView view(ConfigurationBytes(0));
        for (const auto& i : view.interfaces()) {
          if (i.number() == iface) highest = std::max(highest, i.alternate());
        }
      }
      std::uint8_t size = static_cast<std::uint8_t>(highest / 8 + 1);
      Bytes answer{size};
      answer.resize(1 + size, 0);
      // Sets one bit per alternate setting after the size byte. A highest setting of 5 gives 01
      // 3F; 8 needs a second byte and gives 02 FF 01.
      for (std::uint8_t a = 0; a <= highest; ++a) answer[1 + a / 8] |= static_cast<std::uint8_t>(1u << (a % 8));
      return ControlReply::Ack(std::move(answer));
    }
    default:
      return ControlReply::Stall();
  }
}

// Answers for terminals registered in jacks_. An empty result means the terminal or wValue is not
// handled here, so the caller may try elsewhere; once both match, an unsupported combination
// stalls. The vendor flag changes the request codes, not the replies.
std::optional<ControlReply> AudioDevice::JackRequest(const SetupPacket& s, std::span<const std::uint8_t> out,
                                                     bool vendor) {
  std::lock_guard g(mu_);
  auto terminal = static_cast<std::uint8_t>(s.wIndex >> 8);
  auto it = jacks_.find(terminal);
  if (it == jacks_.end()) return std::nullopt;
  if (s.wValue != 0x02FF && s.wValue != 0x0200 && s.wValue != 0x0800) return std::nullopt;
  TerminalJacks& j = it->second;
  bool cur = vendor ? s.bRequest == 0x81 : s.bRequest == kUac2Cur;
  bool list = vendor ? s.bRequest == 0x86 : s.bRequest == kUac2Range;
  if (s.wValue == 0x02FF && cur && s.IsIn()) {
    const auto& entries = j.jacksByType[j.currentType];
    Bytes r{static_cast<std::uint8_t>(entries.size())};
    for (const auto& e : entries) r.insert(r.end(), e.begin(), e.end());
    return ControlReply::Ack(std::move(r));
  }
  if (s.wValue == 0x0200 && cur && s.IsIn()) {
    // Same six-byte layout as the connector control in Build, with the mask in the middle: mask
    // 0x3 gives 00 03 00 00 00 00.
    Bytes r{0};
    PutU32(r, j.connectedMask);
    r.push_back(0);
    return ControlReply::Ack(std::move(r));
  }
  if (s.wValue == 0x0800 && list && s.IsIn()) {
    if (j.selectableTypes.empty()) return ControlReply::Stall();
    Bytes r;
    PutU16(r, static_cast<std::uint16_t>(j.selectableTypes.size()));
    for (auto t : j.selectableTypes) {
      PutU16(r, t);
      // Four zero bytes follow each two-byte type, so an entry takes six bytes.
      PutU32(r, 0);
    }
    return ControlReply::Ack(std::move(r));
  }
  if (s.wValue == 0x0800 && cur && s.IsIn()) {
    Bytes r;
    PutU16(r, j.currentType);
    return ControlReply::Ack(std::move(r));
  }
  if (s.wValue == 0x0800 && cur && !s.IsIn()) {
    if (out.size() < 2) return ControlReply::Stall();
    std::uint16_t type = GetU16(out.data());
    // The current type is accepted even if it is not in the selectable list, so writing back what
    // was read succeeds.
    bool known = type == j.currentType ||
                 std::find(j.selectableTypes.begin(), j.selectableTypes.end(), type) != j.selectableTypes.end();
    if (!known) return ControlReply::Stall();
    j.currentType = type;
    return ControlReply::Ack();
  }
  return ControlReply::Stall();
}

// ---------------------------------------------------------------------------
// Test-facing accessors

Bytes AudioDevice::ControlValue(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) const {
  std::lock_guard g(mu_);
  auto it = controls_.find(UnitKey(entity, selector, channel));
  return it == controls_.end() ? Bytes{} : it->second.cur;
}

void AudioDevice::SetLevelScale(std::uint8_t entity, LevelScale scale) {
  std::lock_guard g(mu_);
  levelScales_[entity] = std::move(scale);
}

// Converts a raw level to decibels. Without a scale set for the entity the word counts 1/256 dB,
// so -0x3C00 gives -60.0. The scale is copied out and called with this function's lock released.
double AudioDevice::LevelDb(std::uint8_t entity, std::int16_t word) const {
  LevelScale scale;
  {
    std::lock_guard g(mu_);
    auto it = levelScales_.find(entity);
    if (it != levelScales_.end()) scale = it->second;
  }
  return scale ? scale(word) : word / 256.0;
}

bool AudioDevice::HasControl(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) const {
  std::lock_guard g(mu_);
  return controls_.count(UnitKey(entity, selector, channel)) != 0;
}

// Sets a value from the device side; neither the writable flag nor the range is applied. A control
// with no value yet takes its size from the given bytes, and otherwise they are cut or padded with
// zeros to the existing size.
void AudioDevice::SetControlValue(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes value) {
  std::lock_guard g(mu_);
  auto& c = controls_[UnitKey(entity, selector, channel)];
  if (c.cur.empty()) c.size = static_cast<std::uint8_t>(value.size());
  value.resize(c.size, 0);
  c.cur = std::move(value);
}

// Tells the host that a control changed, without sending the new value. Does nothing when there is
// no status endpoint.
void AudioDevice::Interrupt(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) {
  auto ep = StatusEndpoint();
  if (!ep) return;
  // A change the host has not read about yet is not announced twice.
  if (version_ == 1) {
    ep->PushUac1Status(0x80, entity, true);
  } else {
    // Packs the words the way Uac2Request unpacks them: entity 9, selector 2, channel 0 on
    // interface 0 gives 0x0200 and 0x0900.
    ep->PushUac2Interrupt(0, 1, static_cast<std::uint16_t>(selector << 8 | channel),
                          static_cast<std::uint16_t>(entity << 8 | acInterface_), true);
  }
}

// The value is stored before the announcement, so a host that reads at once gets the new one.
void AudioDevice::ChangeFromDevice(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes value) {
  SetControlValue(entity, selector, channel, std::move(value));
  Interrupt(entity, selector, channel);
}

// Changes the limits alone. The current value stays as it is, even outside the new range, until
// something writes it.
void AudioDevice::SetControlRange(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel,
                                  std::int32_t minimum, std::int32_t maximum, std::int32_t resolution) {
  std::lock_guard g(mu_);
  auto& c = controls_[UnitKey(entity, selector, channel)];
  c.hasRange = true;
  c.minimum = minimum;
  c.maximum = maximum;
  c.resolution = resolution;
}

void AudioDevice::SetRawRange(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel, Bytes range) {
  std::lock_guard g(mu_);
  controls_[UnitKey(entity, selector, channel)].rawRange = std::move(range);
}

// Replaces the allowed rates and makes the first one current, without restarting streams. An empty
// list keeps the current value, but host writes then stall because no rate matches.
void AudioDevice::SetClockRates(std::uint8_t clockId, const std::vector<std::uint32_t>& rates) {
  std::lock_guard g(mu_);
  clockRates_[clockId] = rates;
  auto& c = controls_[UnitKey(clockId, kCs2SamFreq, 0)];
  c.size = 4;
  if (!rates.empty()) c.cur = Encode(rates.front(), 4);
}

std::uint32_t AudioDevice::ClockRate(std::uint8_t clockId) const {
  Bytes v = ControlValue(clockId, kCs2SamFreq, 0);
  return v.size() >= 4 ? GetU32(v.data()) : 0;
}

void AudioDevice::SetClockValid(std::uint8_t clockId, bool valid) {
  SetControlValue(clockId, kCs2ClockValid, 0, {static_cast<std::uint8_t>(valid ? 1 : 0)});
}

std::uint32_t AudioDevice::EndpointRate(std::uint8_t endpointAddress) const {
  std::lock_guard g(mu_);
  auto it = controls_.find(EndpointKey(endpointAddress));
  return it == controls_.end() || it->second.cur.size() < 3 ? 0 : GetU24(it->second.cur.data());
}

// Follows clock selectors from a terminal to its clock. Selector values count from 1: with sources
// 10 and 11, a value of 2 leads to 11. Returns 0 for an unknown terminal or a value out of range.
std::uint8_t AudioDevice::ClockOf(std::uint8_t terminalId) const {
  auto it = terminalClock_.find(terminalId);
  if (it == terminalClock_.end()) return 0;
  std::uint8_t id = it->second;
  // The limit of four steps ends the walk even if selectors refer to each other in a circle.
  for (int depth = 0; depth < 4 && clockSelectors_.count(id); ++depth) {
    auto sel = controls_.find(UnitKey(id, 1, 0));
    std::uint8_t index = sel == controls_.end() || sel->second.cur.empty() ? 1 : sel->second.cur[0];
    const auto& sources = selectorSources_.at(id);
    if (index == 0 || index > sources.size()) return 0;
    id = sources[index - 1];
  }
  return id;
}

// Starts from the base class's format and replaces its rate with the one currently set. A rate of
// 0 means none was found, and the base rate stays.
PcmFormat AudioDevice::StreamFormat(std::uint8_t interfaceNumber, std::uint8_t alternate) const {
  PcmFormat f = UsbDevice::StreamFormat(interfaceNumber, alternate);
  const InterfaceView* i = ActiveConfiguration().Find(interfaceNumber, alternate);
  if (i == nullptr) return f;
  if (version_ == 1) {
    for (const auto& e : i->endpoints) {
      // Skips endpoints whose usage bits mark them as something other than plain data, such as
      // feedback; the first data endpoint decides.
      if ((e.attributes() & 0x30) != 0) continue;
      std::uint32_t rate = EndpointRate(e.address());
      if (rate != 0) f.rate = rate;
      break;
    }
  } else {
    for (const auto& d : i->classSpecific) {
      if (d.type() == kDescCsInterface && d.subtype() == kAsGeneral) {
        // Offset 3 links the stream to its terminal, which leads through ClockOf to the clock and
        // its rate.
        std::uint32_t rate = ClockRate(ClockOf(d.at(3)));
        if (rate != 0) f.rate = rate;
      }
    }
  }
  return f;
}

// mu_ must be a mutex that one thread can take again: StreamFormat reaches EndpointRate or
// ClockRate, which lock it while it is held here.
std::uint32_t AudioDevice::StreamRate(std::uint8_t interfaceNumber) const {
  std::lock_guard g(mu_);
  return StreamFormat(interfaceNumber, AlternateSetting(interfaceNumber)).rate;
}

void AudioDevice::SetValidAlternateSettings(std::uint8_t interfaceNumber, Bytes answer) {
  std::lock_guard g(mu_);
  validAlternates_[interfaceNumber] = std::move(answer);
}

void AudioDevice::SetEntityMemory(std::uint8_t entity, Bytes memory) {
  std::lock_guard g(mu_);
  memory_[entity] = std::move(memory);
}

void AudioDevice::SetTerminalJacks(std::uint8_t terminalId, TerminalJacks jacks) {
  std::lock_guard g(mu_);
  jacks_[terminalId] = std::move(jacks);
}

// An unknown terminal returns before the interrupt, so nothing is announced for it. Selector 2
// matches the 0x0200 request in JackRequest.
void AudioDevice::SetJackConnectedMask(std::uint8_t terminalId, std::uint32_t mask, bool interrupt) {
  {
    std::lock_guard g(mu_);
    auto it = jacks_.find(terminalId);
    if (it == jacks_.end()) return;
    it->second.connectedMask = mask;
  }
  if (interrupt) Interrupt(terminalId, 2, 0);  // the connector control changed
}

std::uint16_t AudioDevice::TerminalCurrentType(std::uint8_t terminalId) const {
  std::lock_guard g(mu_);
  auto it = jacks_.find(terminalId);
  return it == jacks_.end() ? 0 : it->second.currentType;
}

// The type need not be in the selectable list, and a terminal without jacks gets an entry.
// Selector 8 matches the 0x0800 requests in JackRequest.
void AudioDevice::ChangeTerminalTypeFromDevice(std::uint8_t terminalId, std::uint16_t type) {
  {
    std::lock_guard g(mu_);
    jacks_[terminalId].currentType = type;
  }
  Interrupt(terminalId, 8, 0);
}

// Build accepts only addresses with bit 7 set, so 0 can stand for no status endpoint.
std::shared_ptr<InterruptInEndpoint> AudioDevice::StatusEndpoint() const {
  return statusEndpoint_ == 0 ? nullptr : Endpoint<InterruptInEndpoint>(statusEndpoint_);
}

// Builds seven comma-separated words: playback 1, flags2 2 and flags3 3 give "1,0,0,0,2,0,3".
// Copying char by char is enough because the text holds just ASCII characters.
std::u16string MakerFeatures::Text(bool recordingEndpoint) const {
  // The fifth and seventh words name playback effects (Neo:PC, surround sensation, EX,
  // ASIO): a recording endpoint carries 0 there.
  const std::string text = recordingEndpoint ? std::to_string(recording) + ",0,0,0,0,0,0"
                                             : std::to_string(playback) + ",0,0,0," + std::to_string(flags2) +
                                                   ",0," + std::to_string(flags3);
  return std::u16string(text.begin(), text.end());
}

}  // namespace usbdevices
