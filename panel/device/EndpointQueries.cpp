// Endpoint types and names, the current endpoint by panel name, the system default
// endpoints and the capability queries the panels decide what to show by.
#include <cstring>

#include "DriverInstance.h"
#include "EndpointTypes.h"
#include "win32/wcrt.h"

// The null test has to come first: the lookup takes a std::u16string, which cannot be built from a
// null pointer.
int CDriverInstance::EndpointTypeFromName(LPCWSTR name) { return name == nullptr ? -1 : EndpointTypeByName(name); }

int CDriverInstance::EndpointTypeFromPrefix(LPCWSTR name) { return name == nullptr ? -1 : EndpointTypeByPrefix(name); }

std::u16string CDriverInstance::EndpointNameFromType(int endpointType) { return EndpointTypeName(endpointType); }

// Returns 0 when the choice stays as it was: an invalid type, the type already current, or no
// record of it. A record whose state is not 1 still gives 1 but leaves no current endpoint, so
// callers must test currentEndpoint_ and not rely on the result.
int CDriverInstance::SelectEndpointByType(int endpointType) {
  if (endpointType <= 0) return 0;
  if (currentEndpoint_ != nullptr && currentEndpoint_->key.type == endpointType) return 0;
  EndpointInfo* record = FirstOfType(endpointType, INT32_MIN, INT32_MAX);
  if (record == nullptr) return 0;
  currentEndpoint_ = record->key.state == 1 ? record : nullptr;
  return 1;
}

// "MicInBoost" selects type 2. A name without a known prefix gives -1, which leaves the selection
// alone. The panel is then remembered on whatever endpoint is current, also when the result is 0
// because that endpoint was selected before.
int CDriverInstance::SelectEndpointByPanel(LPCWSTR panelName) {
  if (panelName == nullptr) return 0;
  int result = SelectEndpointByType(EndpointTypeFromPrefix(panelName));
  if (wcscmp(panelName, u"PanelLEDLight") != 0 && currentEndpoint_ != nullptr) currentEndpoint_->lastPanel = panelName;
  return result;
}

int CDriverInstance::SetDefaultRenderEndpoint(LPCWSTR typeName) {
  return SetDefaultRenderByType(EndpointTypeFromName(typeName));
}

int CDriverInstance::SetDefaultCaptureEndpoint(LPCWSTR typeName) {
  return SetDefaultCaptureByType(EndpointTypeFromName(typeName));
}

namespace {

// Writes "DefaultDeviceControl" = 1 for role 0 and then for role 2; true when both took.
template <class Write>
bool MakeDefault(Write write) {
  INT32 one = 1;
  INT32 role = 0;
  // A failure for role 0 ends the attempt, and role 2 is not tried.
  if (write(&one, &role) != 0) return false;
  role = 2;
  return write(&one, &role) == 0;
}

}  // namespace

// A type of -1 from an unknown name fails the first test, so the by-name method needs no check of
// its own. The result 1 says that a record was found and the switch attempted; defaultRender_
// moves only when both role writes succeeded.
int CDriverInstance::SetDefaultRenderByType(int endpointType) {
  if (!IsPlaybackType(endpointType)) return 0;
  if (defaultRender_ != nullptr && defaultRender_->key.type == endpointType) return 0;
  EndpointInfo* record = FirstOfType(endpointType, INT32_MIN, INT32_MAX);
  if (record == nullptr) return 0;
  if (MakeDefault(
          [&](INT32* v, INT32* role) { return SetPropertyOf(record, u"DefaultDeviceControl", v, 1, 4, role, 1, 4); })) {
    defaultRender_ = record;
  }
  return 1;
}

int CDriverInstance::SetDefaultCaptureByType(int endpointType) {
  if (!IsDefaultCaptureType(endpointType)) return 0;
  if (defaultCapture_ != nullptr && defaultCapture_->key.type == endpointType) return 0;
  EndpointInfo* record = FirstOfType(endpointType, INT32_MIN, INT32_MAX);
  if (record == nullptr) return 0;
  if (MakeDefault(
          [&](INT32* v, INT32* role) { return SetPropertyOf(record, u"DefaultDeviceControl", v, 1, 4, role, 1, 4); })) {
    defaultCapture_ = record;
  }
  return 1;
}

// A result of 0 stands for an unknown name and for a type without a record, as well as for a
// stored state of 0.
int CDriverInstance::GetEndpointState(LPCWSTR typeName) {
  int type = EndpointTypeFromName(typeName);
  if (type < 0) return 0;
  EndpointInfo* record = FirstOfType(type, INT32_MIN, INT32_MAX);
  return record == nullptr ? 0 : record->key.state;
}

DeviceKey CDriverInstance::GetEndpointKeyByType(int endpointType) {
  // Without an active endpoint of that type: an all-zero key, which no library
  // endpoint carries (its type 0 is never the product's).
  EndpointInfo* record = endpointType > 0 ? FirstActiveOfType(endpointType) : nullptr;
  return record == nullptr ? DeviceKey{} : record->key;
}

void CDriverInstance::AppendDefaultRenderType(std::vector<int>& types) {
  if (defaultRender_ != nullptr) types.push_back(defaultRender_->key.type);
}

int CDriverInstance::HasPrimaryPlayback() { return primaryPlayback_ != nullptr && primaryPlayback_->key.state == 1; }
int CDriverInstance::HasHeadsetEndpoint() { return headsetEndpoint_ != nullptr && headsetEndpoint_->key.state == 1; }
int CDriverInstance::HasSpeakerEndpoint() { return speakerEndpoint_ != nullptr && speakerEndpoint_->key.state == 1; }

// Needs an active primary playback endpoint and at least one active input of the three; state 1 is
// what counts as active.
int CDriverInstance::HasPlaybackAndInput() {
  auto active = [](const EndpointInfo* e) { return e != nullptr && e->key.state == 1; };
  return active(primaryPlayback_) && (active(micEndpoint_) || active(lineInEndpoint_) || active(auxInEndpoint_));
}

namespace {

// No record gives empty text, while a record whose type has no name gives "Unknown".
std::u16string NameOf(const EndpointInfo* record) {
  return record == nullptr ? std::u16string() : std::u16string(EndpointTypeName(record->key.type));
}

}  // namespace

std::u16string CDriverInstance::GetDefaultRenderName() { return NameOf(defaultRender_); }
std::u16string CDriverInstance::GetDefaultCaptureName() { return NameOf(defaultCapture_); }
std::u16string CDriverInstance::GetCurrentEndpointName() { return NameOf(currentEndpoint_); }
// Empty unless the endpoint is active, whereas the default and current names are given whatever
// the state.
std::u16string CDriverInstance::GetPrimaryPlaybackName() {
  return HasPrimaryPlayback() ? NameOf(primaryPlayback_) : std::u16string();
}
std::u16string CDriverInstance::GetSpeakerEndpointName() {
  return HasSpeakerEndpoint() ? NameOf(speakerEndpoint_) : std::u16string();
}

// Without a remembered panel the volume panel is the answer: "HeadPhone" gives "HeadPhoneVol".
std::u16string CDriverInstance::GetLastPanel(LPCWSTR typeName) {
  int type = EndpointTypeFromName(typeName);
  if (type <= 0) return u"";
  EndpointInfo* record = FirstOfType(type, INT32_MIN, INT32_MAX);
  if (record != nullptr && !record->lastPanel.empty()) return record->lastPanel;
  return std::u16string(EndpointTypeName(type)) + u"Vol";
}

// Takes "MicInAEC" apart into type 2 and the word "AEC"; a name without an endpoint prefix, such
// as "EQ", is asked of the current endpoint. The result is zero or nonzero, not 0 or 1: "EQ" gives
// 4 and "BeamForming" 0x400 when supported, so compare with 0 and never with 1. An endpoint name
// alone leaves an empty word and gives 0, as does an unknown word.
int CDriverInstance::IsFeatureSupported(LPCWSTR name) {
  if (name == nullptr) return 0;
  std::u16string full = name;
  std::size_t prefix = 0;
  int t = EndpointTypeByPrefix(full, &prefix);
  EndpointInfo* e;
  std::u16string word;
  if (t < 1) {
    word = full;
    e = currentEndpoint_;
  } else {
    // A named endpoint that is not found ends in 0; the current endpoint is not used in its place.
    e = FirstOfType(t, 1, 4);
    if (e == nullptr) return 0;
    word = full.substr(prefix);
  }
  if (e == nullptr || word.empty()) return 0;

  const INT32 f = e->featureFlags;
  const INT32 type = e->key.type;
  const bool mic = type == 2 || type == 10;
  const bool playback = e->key.flow == 0;
  auto bit = [&](INT32 mask) { return f & mask; };

  if (word == u"Vol") return 1;
  if (word == u"SamplingRate") return 1;
  if (word == u"Setting") return 0;
  if (word == u"Virtual") return bit(0x1);
  if (word == u"EM") return bit(0x2);
  if (word == u"EQ") return bit(0x4);
  if (word == u"FlexBass") return (type == 1 || type == 12) && bit(0x8) ? 1 : 0;
  if (word == u"ZorvSmartVolume") return bit(0x100000);
  if (word == u"ZorvDynamicBass") return bit(0x80000);
  if (word == u"ZorvAudioBrilliant") return bit(0x200000);
  if (word == u"ZorvVoiceClarity") return bit(0x40000);
  if (word == u"HWEQ") return e->hwEq;
  if (word == u"ZorvSurroundHeadPhone") return playback && bit(0x20) ? 1 : 0;
  if (word == u"ZorvSurroundSpeakers") return playback && bit(0x40) ? 1 : 0;
  if (word == u"SurroundMax") return playback && bit(0x80) ? 1 : 0;
  if (word == u"BeamForming") return bit(0x400);
  if (word == u"AEC") return bit(0x800);
  if (word == u"ENC") return mic && bit(0x1000) ? 1 : 0;
  if (word == u"NoiseReduction") return mic && bit(0x200) ? 1 : 0;
  if (word == u"Karaoke") {
    // A playback endpoint needs one of the two bits, so 0x2000 alone is enough. A microphone needs
    // both of its bits: 0x28000 passes, 0x8000 alone does not.
    if (playback) return bit(0x2000) || bit(0x4000) ? 1 : 0;
    return mic && bit(0x8000) && bit(0x20000) ? 1 : 0;
  }
  // The first question for an endpoint may send many format queries to the driver; later ones use
  // the stored channel count.
  if (word == u"DTSNeoPC") return ProbeMaxChannelCount(e) > 2 && (e->featureFlags2 & 0x40) ? 1 : 0;
  if (word == u"DTSSS") return e->featureFlags2 & 0x80;
  if (word == u"EX") return DriverShellOrDefault().IsVistaOrLater() ? e->featureFlags3 & 0x1 : 0;
  // Gives way to ZorvSmartVolume: flags 0x10 give 1, but 0x100010 give 0.
  if (word == u"SVN") return bit(0x10) && !bit(0x100000) ? 1 : 0;
  if (word == u"ZorvMagicVoice") return mic && bit(0x20000) && !bit(0x8000) ? 1 : 0;
  if (word == u"IsSupportDTSInteractive") return e->dtsInteractive;
  if (word == u"IsSupportZorvSurround71") return e->zorvSurround71;
  if (word == u"AAVolumeControl") {
    float level = 0;
    INT32 channel = 0;
    void* out = &level;
    void* aux = &channel;
    // The feature counts as supported when the driver answers the read; the level itself is
    // dropped.
    return GetProperty(u"AAVolumeControl", &out, 2, 4, &aux, 0, 4, 1, 0) == 0 ? 1 : 0;
  }
  if (word == u"PitchShifter") return bit(0x2000);
  if (word == u"VocalFading") return bit(0x4000);
  if (word == u"SingingEcho") return bit(0x8000);
  if (word == u"MagicVoice") return bit(0x20000);
  if (word == u"Boost") return e->boostSupported;
  if (word == u"AGC") return e->agcSupported;
  if (word == u"VirtualZorvSurroundHeadPhone") return 0;
  if (word == u"AINoiseReduction") return bit(0x4000000);
  return 0;
}

// Gives 2, not 1, when supported, because the masked bit is returned as it is.
int CDriverInstance::IsAsioSupported() { return defaultRender_ == nullptr ? 0 : defaultRender_->featureFlags3 & 0x2; }

int CDriverInstance::GetMaxChannelCount(int ofCurrent) {
  return ProbeMaxChannelCount(ofCurrent ? currentEndpoint_ : defaultRender_);
}

// Tries 16 bits before 24, the lower rates first and, within each rate, 8 channels down to 2. The
// first accepted format ends the search: a device that takes 6 but not 8 channels at 16 bits and
// 44100 gives 6 after two queries. That count is stored in the record. A 0 is not kept, so an
// endpoint that accepts none of the 48 formats is probed again on the next call.
int CDriverInstance::ProbeMaxChannelCount(EndpointInfo* record) {
  if (record == nullptr) return 0;
  if (record->maxChannels != 0) return record->maxChannels;
  static const UINT16 kBits[] = {16, 24};
  static const UINT32 kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
  static const UINT16 kChannels[] = {8, 6, 4, 2};
  for (UINT16 bits : kBits) {
    for (UINT32 rate : kRates) {
      for (UINT16 channels : kChannels) {
        FormatQuery query{channels, bits, rate};
        INT32 value = 0;
        void* out = &value;
        void* aux = &query;
        if (GetPropertyOf(record, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof query, 1, 0) == 0 && value == 1) {
          record->maxChannels = channels;
          return channels;
        }
      }
    }
  }
  return 0;
}
