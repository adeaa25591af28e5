// What the configuration library's driver backend shares between its sources (the
// routes by area and the backend's own): the driver's property sets and ids, the
// panel's notice codes, and the small conversions of names, formats and samples.
#pragma once

#include <ks.h>
#include <ksmedia.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hostos/processing_stage.h"

namespace hostos::cfg_backend {

inline constexpr LONG kMasterChannel = -1;
// The driver's own property set of its output-pin-type node (id 2: the current type).
inline const GUID kOutputPinTypeSet = {0xED76304D, 0xB322, 0x4ECB, {0x9B, 0x9E, 0x8E, 0x13, 0xC1, 0x46, 0x5F, 0x04}};
inline constexpr ULONG kOutputPinTypeCurrent = 2;
// The driver's effect-parameter set (1 effect id, 4 parameters) and the id of its
// surround-headphone effect.
inline const GUID kEffectParamSet = {0x369C31B9, 0x34E6, 0x4640, {0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1, 0x19, 0x94}};
inline const GUID kSurroundHeadphoneEffect = {0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};
inline constexpr ULONG kEffectParamId = 1, kEffectParamCount = 2, kEffectParams = 4;
// The driver's value-array set (1 array id, 3 set values, 4 get values) and the id of
// its virtual-speaker unit.
inline const GUID kValueArraySet = {0x561BABB8, 0xE02F, 0x4500, {0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C, 0x46, 0x30}};
inline const GUID kVirtualSpeakerArray = {0x10FB641C, 0x4F95, 0x4AFF, {0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92}};
inline constexpr ULONG kValueArrayId = 1, kValueArraySetValues = 3, kValueArrayGetValues = 4;
// The aux of "VirtualSurroundEffectControl": {1, -1, 0} the effect id, {4, p, 0} parameter
// p (-1: the switch).
inline constexpr std::int32_t kSurroundQueryId = 1, kSurroundQueryValue = 4;
inline constexpr const char16_t* kVirtualiser = u"Enable_TARNEL_HPSPK_LFX";
inline constexpr const char16_t* kVirtualiserTarget = u"TARNEL_HPSPK_USEHP";
inline constexpr std::int32_t kStateUnplugged = 8;  // DEVICE_STATE_UNPLUGGED
inline constexpr std::int32_t kEventVolume = 12;
inline constexpr std::int32_t kEventMute = 13;
inline constexpr std::int32_t kEventOtherControl = 0;
inline constexpr std::int32_t kEventGainPad = 5;  // the panel refreshes its "Boost" page
inline constexpr std::int32_t kEventAgc = 14;     // and its "AGC" page
inline constexpr std::int32_t kEventDevice = 3;
inline constexpr std::int32_t kEventTestSound = 8;
inline constexpr std::int32_t kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kErrorBadFormat = 11;    // ERROR_BAD_FORMAT
inline constexpr std::int32_t kKindArrival = 1, kKindRemoval = 2, kKindDefault = 64;

struct CategoryType {
  const GUID* category;
  std::int32_t out, in;
};
inline const CategoryType kCategoryTypes[] = {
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

inline std::int32_t TypeOf(const std::optional<GUID>& category, bool output) {
  if (category) {
    for (const auto& c : kCategoryTypes)
      if (IsEqualGUID(*category, *c.category)) return output ? c.out : c.in;
  }
  return output ? 1 : 3;
}

// The driver's terminal-type code of a connector pin's category (its pin table).
inline ULONG PinCode(const std::optional<GUID>& category) {
  if (!category) return 0;
  if (IsEqualGUID(*category, KSNODETYPE_SPEAKER)) return 1;
  if (IsEqualGUID(*category, KSNODETYPE_HEADPHONES)) return 2;
  if (IsEqualGUID(*category, KSNODETYPE_SPDIF_INTERFACE)) return 3;
  if (IsEqualGUID(*category, KSNODETYPE_LINE_CONNECTOR)) return 6;
  if (IsEqualGUID(*category, KSNODETYPE_MICROPHONE)) return 7;
  if (IsEqualGUID(*category, KSNODETYPE_HEADSET)) return 14;
  return 0;
}

inline const char16_t* TypeName(std::int32_t type) {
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
inline std::u16string BandName(int band) {
  const std::string n = std::to_string(band + 1);
  return u"EQ_Slider" + std::u16string(n.begin(), n.end());
}

// An intersected KSDATAFORMAT whose samples are IEEE floats (its wave format's tag, or
// the extensible format's sub-format).
inline bool IsFloatFormat(const std::vector<UCHAR>& format) {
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
inline bool WaveOf(const std::vector<UCHAR>& format, ULONG* rate, ULONG* channels, ULONG* bits) {
  if (format.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format.data() + sizeof(KSDATAFORMAT), sizeof wave);
  *rate = wave.nSamplesPerSec;
  *channels = wave.nChannels;
  *bits = wave.wBitsPerSample;
  return true;
}

// The bits of each sample that carry it: an extensible format's wValidBitsPerSample
// (24 bits often sit in a 4-byte container), else the sample size; false when the
// answer is too short to hold a wave format.
inline bool ValidBitsOf(const std::vector<UCHAR>& format, ULONG* bits) {
  if (format.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEXTENSIBLE wave = {};
  std::memcpy(&wave, format.data() + sizeof(KSDATAFORMAT),
              std::min(sizeof wave, format.size() - sizeof(KSDATAFORMAT)));
  *bits = wave.Format.wBitsPerSample;
  if (wave.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      format.size() >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE) && wave.Samples.wValidBitsPerSample != 0) {
    *bits = wave.Samples.wValidBitsPerSample;
  }
  return true;
}

// 16-bit samples into a 24- or 32-bit stream: PCM (little-endian, the value
// in the top bits) or 32-bit floats (full scale 1.0).
inline void WidenSamples(const std::int16_t* in, std::size_t count, void* out, ULONG bits, bool floatSamples) {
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
inline int VirtualSpeakerValue(const std::u16string& name) {
  if (name == u"Enable_SS_LFX") return 0;
  static const char16_t* const kSpeakers[] = {u"LF", u"RF", u"LB", u"RB", u"C", u"LS", u"RS", u"LFE"};
  for (int s = 0; s < 8; ++s) {
    const std::u16string base = std::u16string(u"SS_") + kSpeakers[s];
    if (name == base + u"_DIST") return 1 + 2 * s;
    if (name == base + u"_ANGLE") return 2 + 2 * s;
  }
  return -1;
}

inline std::int32_t AuxWord(const std::uint8_t* aux, std::int32_t none) {
  if (aux == nullptr) return none;
  std::int32_t v;
  std::memcpy(&v, aux, 4);
  return v;
}

}  // namespace hostos::cfg_backend
