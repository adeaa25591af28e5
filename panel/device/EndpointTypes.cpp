/*
 * Translates between endpoint type numbers and names, and sorts types into playback and recording.
 * Exact lookup and name output share one table; prefix lookup has its own, whose order decides
 * which name wins.
 */
#include "EndpointTypes.h"

namespace {

struct TypeName {
  int type;
  const char16_t* name;
};

constexpr TypeName kTypeNames[] = {
    {1, u"Speaker"},     {2, u"MicIn"},           {3, u"LineIn"},   {4, u"SPDIFOut"},
    {7, u"HeadPhone"},   {8, u"StereoMix"},       {9, u"HDMI"},     {10, u"DesktopMic"},
    {11, u"SPDIFInRCA"}, {12, u"SpeakerQuarter"}, {13, u"Headset"}, {20, u"CommunicationSpeaker"},
    {21, u"LEDLight"},   {104, u"SPDIFIn"},
};

// Longer names before the shorter ones they begin with.
constexpr TypeName kPrefixOrder[] = {
    {12, u"SpeakerQuarter"},
    {1, u"Speaker"},
    {7, u"HeadPhone"},
    {13, u"Headset"},
    {4, u"SPDIFOut"},
    {2, u"MicIn"},
    {10, u"DesktopMic"},
    {3, u"LineIn"},
    {11, u"SPDIFInRCA"},
    {104, u"SPDIFIn"},
    {8, u"StereoMix"},
    {9, u"HDMI"},
    {20, u"CommunicationSpeaker"},
};

}  // namespace

const char16_t* EndpointTypeName(int type) {
  if (type == 21) return u"Unknown";
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return u"Unknown";
}

int EndpointTypeByName(const std::u16string& name) {
  for (const TypeName& t : kTypeNames) {
    if (name == t.name) return t.type;
  }
  return -1;
}

int EndpointTypeByPrefix(const std::u16string& name, std::size_t* prefixLength) {
  // The first match wins: "SPDIFInRCAVol" gives type 11 and length 10. With "SPDIFIn" earlier it
  // would give 104 and leave "RCAVol" as the feature word.
  for (const TypeName& t : kPrefixOrder) {
    std::u16string_view prefix(t.name);
    if (name.size() >= prefix.size() && std::u16string_view(name).substr(0, prefix.size()) == prefix) {
      if (prefixLength != nullptr) *prefixLength = prefix.size();
      return t.type;
    }
  }
  return -1;
}

// The range test keeps the shift within 32 bits; type 104 stops there. For type 7 the shifted
// value is 0x2065, whose lowest bit is 1, so it is a playback type.
bool IsPlaybackType(int type) { return type >= 0 && type < 32 && ((0x103292u >> type) & 1u) != 0; }

bool IsDefaultCaptureType(int type) {
  return type == 2 || type == 3 || type == 8 || type == 10 || type == 11 || type == 104;
}
