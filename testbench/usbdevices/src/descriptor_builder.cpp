/*
 * Builds USB descriptors as little-endian byte vectors, for devices, strings and whole
 * configurations with audio and HID parts. Free functions return one finished descriptor, while
 * ConfigBuilder collects entries in call order and returns itself for chaining. Add puts the real
 * size into an entry's first byte; fields that depend on later entries stay zero until Build
 * patches them. Raw entries and the Override methods bypass the derived values, so a configuration
 * can disagree with its real contents.
 */
#include "usbdevices/descriptor_builder.h"

#include <set>

#include "usbdevices/uac.h"

namespace usbdevices {

// Least significant byte first, as USB orders multi-byte fields: 0x0200 becomes 00 02.
void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU24(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The caller must provide two readable bytes here, three for GetU24 and four for GetU32; no length
// is checked.
std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t GetU24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); }
std::uint32_t GetU32(const std::uint8_t* p) { return GetU24(p) | (static_cast<std::uint32_t>(p[3]) << 24); }

namespace {
// The zero holds the place of the length byte, which is known only once the descriptor is
// complete.
Bytes Header(std::uint8_t type) { return Bytes{0, type}; }
Bytes CsHeader(std::uint8_t type, std::uint8_t subtype) { return Bytes{0, type, subtype}; }
// Writes v in n little-endian bytes, for bitmaps whose width the descriptor itself declares. Bytes
// past the fourth are zero because shifting a 32-bit value by 32 or more is undefined. 0x0103 with
// n = 2 gives 03 01.
void PutN(Bytes& b, std::uint32_t v, std::uint8_t n) {
  for (std::uint8_t i = 0; i < n; ++i) b.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}
}  // namespace

// The field order is fixed by the USB specification and adds up to 18 bytes; moving a field shifts
// what a host reads after it.
Bytes DeviceDescriptor(const DeviceDescriptorSpec& s) {
  Bytes b = Header(kDescDevice);
  PutU16(b, s.bcdUSB);
  b.push_back(s.deviceClass);
  b.push_back(s.deviceSubClass);
  b.push_back(s.deviceProtocol);
  b.push_back(s.maxPacketSize0);
  PutU16(b, s.idVendor);
  PutU16(b, s.idProduct);
  PutU16(b, s.bcdDevice);
  b.push_back(s.iManufacturer);
  b.push_back(s.iProduct);
  b.push_back(s.iSerialNumber);
  b.push_back(s.numConfigurations);
  b[0] = static_cast<std::uint8_t>(b.size());
  return b;
}

Bytes DeviceQualifierDescriptor(const DeviceDescriptorSpec& s) {
  Bytes b = Header(kDescDeviceQualifier);
  PutU16(b, s.bcdUSB);
  b.push_back(s.deviceClass);
  b.push_back(s.deviceSubClass);
  b.push_back(s.deviceProtocol);
  b.push_back(s.maxPacketSize0);
  b.push_back(s.numConfigurations);
  // Reserved byte, which brings the qualifier to its fixed 10 bytes.
  b.push_back(0);
  b[0] = static_cast<std::uint8_t>(b.size());
  return b;
}

Bytes StringDescriptor(const std::u16string& text) {
  Bytes b = Header(kDescString);
  // 126 UTF-16 units make 2 + 252 = 254 bytes. One more would make 256 and wrap the length byte to
  // 0, so longer text is cut.
  std::size_t n = std::min<std::size_t>(text.size(), 126);
  for (std::size_t i = 0; i < n; ++i) PutU16(b, static_cast<std::uint16_t>(text[i]));
  b[0] = static_cast<std::uint8_t>(b.size());
  return b;
}

Bytes LanguageDescriptor(const std::vector<std::uint16_t>& languages) {
  Bytes b = Header(kDescString);
  for (auto l : languages) PutU16(b, l);
  b[0] = static_cast<std::uint8_t>(b.size());
  return b;
}

ConfigBuilder::ConfigBuilder(std::uint8_t configurationValue, std::uint8_t attributes, std::uint8_t maxPower,
                             std::uint8_t iConfiguration)
    : configurationValue_(configurationValue),
      attributes_(attributes),
      maxPower_(maxPower),
      iConfiguration_(iConfiguration) {}

// Overwrites byte 0 with the actual size, so callers may pass a placeholder there, but the vector
// must not be empty.
ConfigBuilder& ConfigBuilder::Add(Bytes bytes) {
  bytes[0] = static_cast<std::uint8_t>(bytes.size());
  entries_.push_back(Entry{std::move(bytes)});
  return *this;
}

// Groups count consecutive interfaces, starting at number first, into one function. It belongs
// before those interfaces, and the caller keeps that order.
ConfigBuilder& ConfigBuilder::Iad(std::uint8_t first, std::uint8_t count, std::uint8_t cls, std::uint8_t sub,
                                  std::uint8_t proto, std::uint8_t iFunction) {
  return Add(Bytes{0, kDescInterfaceAssociation, first, count, cls, sub, proto, iFunction});
}

ConfigBuilder& ConfigBuilder::Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t cls,
                                        std::uint8_t sub, std::uint8_t proto, std::uint8_t iInterface) {
  // Byte 4, the endpoint count, stays zero until Build has counted the endpoints that follow.
  Add(Bytes{0, kDescInterface, number, alternate, 0, cls, sub, proto, iInterface});
  // An index rather than a pointer, since later additions can reallocate entries_.
  lastInterface_ = entries_.size() - 1;
  return *this;
}

ConfigBuilder& ConfigBuilder::Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                                       std::uint8_t interval) {
  Bytes b = Header(kDescEndpoint);
  b.push_back(address);
  b.push_back(attributes);
  PutU16(b, maxPacketSize);
  b.push_back(interval);
  return Add(std::move(b));
}

// The 9-byte endpoint form of audio class 1.0, with a refresh interval and a synch endpoint
// address appended to the standard 7 bytes.
ConfigBuilder& ConfigBuilder::AudioEndpoint(std::uint8_t address, std::uint8_t attributes,
                                            std::uint16_t maxPacketSize, std::uint8_t interval,
                                            std::uint8_t refresh, std::uint8_t synchAddress) {
  Bytes b = Header(kDescEndpoint);
  b.push_back(address);
  b.push_back(attributes);
  PutU16(b, maxPacketSize);
  b.push_back(interval);
  b.push_back(refresh);
  b.push_back(synchAddress);
  return Add(std::move(b));
}

ConfigBuilder& ConfigBuilder::Hid(std::uint16_t reportLength, std::uint16_t bcdHid, std::uint8_t country) {
  Bytes b = Header(kDescHid);
  PutU16(b, bcdHid);
  b.push_back(country);
  // One class descriptor is announced, a report descriptor whose length must equal what the device
  // later serves.
  b.push_back(1);
  b.push_back(kDescHidReport);
  PutU16(b, reportLength);
  return Add(std::move(b));
}

// Stores the bytes as given. Build neither patches a raw entry nor counts it as an endpoint or
// interface, yet a raw interface descriptor still ends the endpoint count of the one before it,
// and OverrideLastLength still applies.
ConfigBuilder& ConfigBuilder::Raw(Bytes bytes) {
  Entry e{std::move(bytes)};
  e.raw = true;
  entries_.push_back(std::move(e));
  return *this;
}

// streaming holds the interface numbers of the streaming interfaces in this audio function. With n
// of them the header is 8 + n bytes.
ConfigBuilder& ConfigBuilder::Uac1Header(const std::vector<std::uint8_t>& streaming, std::uint16_t bcdAdc) {
  Bytes b = CsHeader(kDescCsInterface, kAcHeader);
  PutU16(b, bcdAdc);
  PutU16(b, 0);  // wTotalLength, filled by Build
  b.push_back(static_cast<std::uint8_t>(streaming.size()));
  b.insert(b.end(), streaming.begin(), streaming.end());
  return Add(std::move(b));
}

ConfigBuilder& ConfigBuilder::Uac1InputTerminal(std::uint8_t id, std::uint16_t type, std::uint8_t channels,
                                                std::uint16_t channelConfig, std::uint8_t assoc,
                                                std::uint8_t iChannelNames, std::uint8_t iTerminal) {
  Bytes b = CsHeader(kDescCsInterface, kAcInputTerminal);
  b.push_back(id);
  PutU16(b, type);
  b.push_back(assoc);
  b.push_back(channels);
  PutU16(b, channelConfig);
  b.push_back(iChannelNames);
  b.push_back(iTerminal);
  return Add(std::move(b));
}

// source is the id of the entity that feeds this terminal. It is written after assoc, although it
// comes first in the arguments.
ConfigBuilder& ConfigBuilder::Uac1OutputTerminal(std::uint8_t id, std::uint16_t type, std::uint8_t source,
                                                 std::uint8_t assoc, std::uint8_t iTerminal) {
  Bytes b = CsHeader(kDescCsInterface, kAcOutputTerminal);
  b.push_back(id);
  PutU16(b, type);
  b.push_back(assoc);
  b.push_back(source);
  b.push_back(iTerminal);
  return Add(std::move(b));
}

// controls[0] is the master channel and the rest are the logical channels in order, each
// controlSize bytes wide. Stereo with controlSize 1 takes three entries, for 7 + 3 = 10 bytes.
ConfigBuilder& ConfigBuilder::Uac1FeatureUnit(std::uint8_t id, std::uint8_t source, std::uint8_t controlSize,
                                              const std::vector<std::uint32_t>& controls, std::uint8_t iFeature) {
  Bytes b = CsHeader(kDescCsInterface, kAcFeatureUnit);
  b.push_back(id);
  b.push_back(source);
  b.push_back(controlSize);
  for (auto c : controls) PutN(b, c, controlSize);
  b.push_back(iFeature);
  return Add(std::move(b));
}

// Selector requests number the sources from 1, so their order here decides which input a value
// picks.
ConfigBuilder& ConfigBuilder::Uac1SelectorUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                               std::uint8_t iSelector) {
  Bytes b = CsHeader(kDescCsInterface, kAcSelectorUnit);
  b.push_back(id);
  b.push_back(static_cast<std::uint8_t>(sources.size()));
  b.insert(b.end(), sources.begin(), sources.end());
  b.push_back(iSelector);
  return Add(std::move(b));
}

// controls is a bitmap copied as is. Its size must suit the input and output channel counts, which
// are not checked here.
ConfigBuilder& ConfigBuilder::Uac1MixerUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                            std::uint8_t channels, std::uint16_t channelConfig,
                                            const Bytes& controls, std::uint8_t iMixer) {
  Bytes b = CsHeader(kDescCsInterface, kAcMixerUnit);
  b.push_back(id);
  b.push_back(static_cast<std::uint8_t>(sources.size()));
  b.insert(b.end(), sources.begin(), sources.end());
  b.push_back(channels);
  PutU16(b, channelConfig);
  b.push_back(0);
  b.insert(b.end(), controls.begin(), controls.end());
  b.push_back(iMixer);
  return Add(std::move(b));
}

// link is the id of the terminal this streaming interface carries, which ties the format to the
// control topology.
ConfigBuilder& ConfigBuilder::Uac1AsGeneral(std::uint8_t link, std::uint8_t delay, std::uint16_t formatTag) {
  Bytes b = CsHeader(kDescCsInterface, kAsGeneral);
  b.push_back(link);
  b.push_back(delay);
  PutU16(b, formatTag);
  return Add(std::move(b));
}

// The rate count tells the host how to read what follows: n discrete rates of three bytes each, so
// one rate makes 11 bytes and two make 14.
ConfigBuilder& ConfigBuilder::Uac1FormatType(std::uint8_t formatType, std::uint8_t channels,
                                             std::uint8_t subframeSize, std::uint8_t bits,
                                             const std::vector<std::uint32_t>& rates) {
  Bytes b = CsHeader(kDescCsInterface, kAsFormatType);
  b.push_back(formatType);
  b.push_back(channels);
  b.push_back(subframeSize);
  b.push_back(bits);
  b.push_back(static_cast<std::uint8_t>(rates.size()));
  for (auto r : rates) PutU24(b, r);
  return Add(std::move(b));
}

ConfigBuilder& ConfigBuilder::Uac1FormatTypeContinuous(std::uint8_t formatType, std::uint8_t channels,
                                                       std::uint8_t subframeSize, std::uint8_t bits,
                                                       std::uint32_t lower, std::uint32_t upper) {
  Bytes b = CsHeader(kDescCsInterface, kAsFormatType);
  b.push_back(formatType);
  b.push_back(channels);
  b.push_back(subframeSize);
  b.push_back(bits);
  // A count of zero marks a continuous range, given as a lower and an upper bound.
  b.push_back(0);
  PutU24(b, lower);
  PutU24(b, upper);
  return Add(std::move(b));
}

// Belongs after the endpoint it describes, since ConfigView attaches it to the latest endpoint.
ConfigBuilder& ConfigBuilder::Uac1IsoEndpointGeneral(std::uint8_t attributes, std::uint8_t lockDelayUnits,
                                                     std::uint16_t lockDelay) {
  Bytes b = CsHeader(kDescCsEndpoint, kEpGeneral);
  b.push_back(attributes);
  b.push_back(lockDelayUnits);
  PutU16(b, lockDelay);
  return Add(std::move(b));
}

// The total length sits one byte later than in the 1.0 header, behind the category. Keep bcdAdc at
// 0x0200, the value by which Build recognises this layout.
ConfigBuilder& ConfigBuilder::Uac2Header(std::uint8_t category, std::uint8_t controls, std::uint16_t bcdAdc) {
  Bytes b = CsHeader(kDescCsInterface, kAcHeader);
  PutU16(b, bcdAdc);
  b.push_back(category);
  PutU16(b, 0);  // wTotalLength, filled by Build
  b.push_back(controls);
  return Add(std::move(b));
}

// Class 2.0 takes its sample rate from clock entities; terminals name this id in their clock
// argument.
ConfigBuilder& ConfigBuilder::Uac2ClockSource(std::uint8_t id, std::uint8_t attributes, std::uint8_t controls,
                                              std::uint8_t assoc, std::uint8_t iClock) {
  return Add(Bytes{0, kDescCsInterface, kAc2ClockSource, id, attributes, controls, assoc, iClock});
}

ConfigBuilder& ConfigBuilder::Uac2ClockSelector(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                                std::uint8_t controls) {
  Bytes b = CsHeader(kDescCsInterface, kAc2ClockSelector);
  b.push_back(id);
  b.push_back(static_cast<std::uint8_t>(sources.size()));
  b.insert(b.end(), sources.begin(), sources.end());
  b.push_back(controls);
  b.push_back(0);
  return Add(std::move(b));
}

// Unlike the 1.0 form it names a clock, widens the channel map to 32 bits and adds a control
// bitmap, for 17 bytes.
ConfigBuilder& ConfigBuilder::Uac2InputTerminal(std::uint8_t id, std::uint16_t type, std::uint8_t clock,
                                                std::uint8_t channels, std::uint32_t channelConfig,
                                                std::uint16_t controls, std::uint8_t assoc) {
  Bytes b = CsHeader(kDescCsInterface, kAcInputTerminal);
  b.push_back(id);
  PutU16(b, type);
  b.push_back(assoc);
  b.push_back(clock);
  b.push_back(channels);
  PutU32(b, channelConfig);
  b.push_back(0);
  PutU16(b, controls);
  b.push_back(0);
  return Add(std::move(b));
}

ConfigBuilder& ConfigBuilder::Uac2OutputTerminal(std::uint8_t id, std::uint16_t type, std::uint8_t source,
                                                 std::uint8_t clock, std::uint16_t controls, std::uint8_t assoc) {
  Bytes b = CsHeader(kDescCsInterface, kAcOutputTerminal);
  b.push_back(id);
  PutU16(b, type);
  b.push_back(assoc);
  b.push_back(source);
  b.push_back(clock);
  PutU16(b, controls);
  b.push_back(0);
  return Add(std::move(b));
}

// There is no control size field, because class 2.0 fixes each bitmap at four bytes. Master plus
// two channels gives 6 + 12 = 18 bytes.
ConfigBuilder& ConfigBuilder::Uac2FeatureUnit(std::uint8_t id, std::uint8_t source,
                                              const std::vector<std::uint32_t>& controls) {
  Bytes b = CsHeader(kDescCsInterface, kAcFeatureUnit);
  b.push_back(id);
  b.push_back(source);
  for (auto c : controls) PutU32(b, c);
  b.push_back(0);
  return Add(std::move(b));
}

ConfigBuilder& ConfigBuilder::Uac2SelectorUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                               std::uint8_t controls) {
  Bytes b = CsHeader(kDescCsInterface, kAcSelectorUnit);
  b.push_back(id);
  b.push_back(static_cast<std::uint8_t>(sources.size()));
  b.insert(b.end(), sources.begin(), sources.end());
  b.push_back(controls);
  b.push_back(0);
  return Add(std::move(b));
}

// Copies mixerControls unchanged, then adds two zero bytes: the unit's own controls and its string
// index.
ConfigBuilder& ConfigBuilder::Uac2MixerUnit(std::uint8_t id, const std::vector<std::uint8_t>& sources,
                                            std::uint8_t channels, std::uint32_t channelConfig,
                                            const Bytes& mixerControls) {
  Bytes b = CsHeader(kDescCsInterface, kAcMixerUnit);
  b.push_back(id);
  b.push_back(static_cast<std::uint8_t>(sources.size()));
  b.insert(b.end(), sources.begin(), sources.end());
  b.push_back(channels);
  PutU32(b, channelConfig);
  b.push_back(0);
  b.insert(b.end(), mixerControls.begin(), mixerControls.end());
  b.push_back(0);
  b.push_back(0);
  return Add(std::move(b));
}

// Class 2.0 puts the channel count and layout here rather than in the format type descriptor,
// which is why Uac2FormatTypeI takes neither.
ConfigBuilder& ConfigBuilder::Uac2AsGeneral(std::uint8_t link, std::uint8_t controls, std::uint8_t formatType,
                                            std::uint32_t formats, std::uint8_t channels,
                                            std::uint32_t channelConfig) {
  Bytes b = CsHeader(kDescCsInterface, kAsGeneral);
  b.push_back(link);
  b.push_back(controls);
  b.push_back(formatType);
  PutU32(b, formats);
  b.push_back(channels);
  PutU32(b, channelConfig);
  b.push_back(0);
  return Add(std::move(b));
}

// Carries no rates, because a 2.0 host asks the clock source for them.
ConfigBuilder& ConfigBuilder::Uac2FormatTypeI(std::uint8_t subslotSize, std::uint8_t bits) {
  return Add(Bytes{0, kDescCsInterface, kAsFormatType, kFormatTypeI, subslotSize, bits});
}

ConfigBuilder& ConfigBuilder::Uac2IsoEndpointGeneral(std::uint8_t attributes, std::uint8_t controls,
                                                     std::uint8_t lockDelayUnits, std::uint16_t lockDelay) {
  Bytes b = CsHeader(kDescCsEndpoint, kEpGeneral);
  b.push_back(attributes);
  b.push_back(controls);
  b.push_back(lockDelayUnits);
  PutU16(b, lockDelay);
  return Add(std::move(b));
}

// Replaces only the value written to the header; the result keeps its real size.
ConfigBuilder& ConfigBuilder::OverrideTotalLength(std::uint16_t v) {
  totalLength_ = v;
  return *this;
}
ConfigBuilder& ConfigBuilder::OverrideNumInterfaces(std::uint8_t v) {
  numInterfaces_ = v;
  return *this;
}
// Applies to the entry added last, so call it right after that one. With no entries it does
// nothing.
ConfigBuilder& ConfigBuilder::OverrideLastLength(std::uint8_t v) {
  if (!entries_.empty()) entries_.back().lengthOverride = v;
  return *this;
}
// Targets the latest Interface call even when endpoints or other entries were added since.
ConfigBuilder& ConfigBuilder::OverrideLastNumEndpoints(std::uint8_t v) {
  if (lastInterface_ < entries_.size()) entries_[lastInterface_].numEndpointsOverride = v;
  return *this;
}
// Applies to each audio-control header that Build patches, not just the latest one.
ConfigBuilder& ConfigBuilder::OverrideAcHeaderTotalLength(std::uint16_t v) {
  acHeaderTotalLength_ = v;
  return *this;
}

// Works on a copy of the entries, so it can be called again after more are added. Derived fields
// are patched first, length overrides are applied while copying out, and the configuration header
// is completed last because it needs the total size.
Bytes ConfigBuilder::Build() const {
  std::vector<Entry> e = entries_;
  std::set<std::uint8_t> interfaces;
  // Derived counts: endpoints per interface descriptor, the audio-control header's
  // total length (its own bytes and every class-specific descriptor after it).
  bool inAudioControl = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    Bytes& b = e[i].bytes;
    if (e[i].raw || b.size() < 2) continue;
    if (b[1] == kDescInterface) {
      // A set, because alternate settings repeat their interface number and must count once.
      interfaces.insert(b[2]);
      // Needed because the header's subtype value has another meaning in a streaming interface,
      // whose descriptors must not be patched as a header.
      inAudioControl = b[5] == kClassAudio && b[6] == kSubclassAudioControl;
      std::uint8_t endpoints = 0;
      // Runs to the next interface descriptor: an alternate setting with a data and a feedback
      // endpoint gets 2.
      for (std::size_t j = i + 1; j < e.size() && !(e[j].bytes.size() > 1 && e[j].bytes[1] == kDescInterface);
           ++j) {
        if (!e[j].raw && e[j].bytes.size() > 1 && e[j].bytes[1] == kDescEndpoint) ++endpoints;
      }
      b[4] = e[i].numEndpointsOverride.value_or(endpoints);
    } else if (inAudioControl && b[1] == kDescCsInterface && b[2] == kAcHeader) {
      std::size_t total = 0;
      // Sums real sizes up to the first non-raw entry of another type. Header 9, input terminal
      // 12, feature unit 10 and output terminal 9 give 40, stored as 28 00. Raw entries are added
      // whatever their type.
      for (std::size_t j = i; j < e.size(); ++j) {
        if (e[j].bytes.size() > 1 && e[j].bytes[1] != kDescCsInterface && !e[j].raw) break;
        total += e[j].bytes.size();
      }
      std::uint16_t v = acHeaderTotalLength_.value_or(static_cast<std::uint16_t>(total));
      // A 1.0 header with one streaming interface is also 9 bytes, so size alone cannot tell the
      // versions apart.
      std::size_t at = b.size() >= 9 && b[3] == 0x00 && b[4] == 0x02 ? 6 : 5;  // UAC 2.0: after bCategory
      b[at] = static_cast<std::uint8_t>(v);
      b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  Bytes out{9, kDescConfiguration, 0, 0, 0, configurationValue_, iConfiguration_, attributes_, maxPower_};
  for (const auto& entry : e) {
    Bytes b = entry.bytes;
    if (entry.lengthOverride && !b.empty()) b[0] = *entry.lengthOverride;
    out.insert(out.end(), b.begin(), b.end());
  }
  // Includes the 9-byte configuration header itself.
  std::uint16_t total = totalLength_.value_or(static_cast<std::uint16_t>(out.size()));
  out[2] = static_cast<std::uint8_t>(total);
  out[3] = static_cast<std::uint8_t>(total >> 8);
  out[4] = numInterfaces_.value_or(static_cast<std::uint8_t>(interfaces.size()));
  return out;
}

}  // namespace usbdevices
