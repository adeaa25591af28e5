// The controls of the per-channel volume groups of the volume pages: for each channel
// slider its dB box, its partner's slider and dB box and the pair's balance-link
// button, and for each dB box its slider. The names are the markup's, compared
// exactly (case and length). The record order is part of the contract: records 4 to 11
// of kChannelLevelTextTable are device channels 1 to 8 of the multi-channel page.
#pragma once

struct ChannelControlNames {
  const char16_t* slider;
  const char16_t* sliderText;
  const char16_t* partnerSlider;
  const char16_t* partnerText;
  const char16_t* balance;
};

struct ControlNamePair {
  const char16_t* first;
  const char16_t* second;
};

inline constexpr ChannelControlNames kChannelControlTable[12] = {
    {u"LeftChannel", u"LdB", u"RightChannel", u"RdB", u"Balance"},
    {u"RightChannel", u"RdB", u"LeftChannel", u"LdB", u"Balance"},
    {u"AALeft", u"AALdB", u"AARight", u"AARdB", u"AABalance"},
    {u"AARight", u"AARdB", u"AALeft", u"AALdB", u"AABalance"},
    {u"FrontLeft", u"LFdB", u"FrontRight", u"RFdB", u"FrontBalance"},
    {u"FrontRight", u"RFdB", u"FrontLeft", u"LFdB", u"FrontBalance"},
    {u"RearLeft", u"LBdB", u"RearRight", u"RBdB", u"RearBalance"},
    {u"RearRight", u"RBdB", u"RearLeft", u"LBdB", u"RearBalance"},
    {u"CWLeft", u"CdB", u"CWRight", u"WdB", u"CWBalance"},
    {u"CWRight", u"WdB", u"CWLeft", u"CdB", u"CWBalance"},
    {u"SideLeft", u"LSdB", u"SideRight", u"RSdB", u"SideBalance"},
    {u"SideRight", u"RSdB", u"SideLeft", u"LSdB", u"SideBalance"},
};

// (dB box, slider), one per channel in the order above.
inline constexpr ControlNamePair kChannelLevelTextTable[12] = {
    {u"LdB", u"LeftChannel"}, {u"RdB", u"RightChannel"}, {u"AALdB", u"AALeft"}, {u"AARdB", u"AARight"},
    {u"LFdB", u"FrontLeft"},  {u"RFdB", u"FrontRight"},  {u"LBdB", u"RearLeft"}, {u"RBdB", u"RearRight"},
    {u"CdB", u"CWLeft"},      {u"WdB", u"CWRight"},      {u"LSdB", u"SideLeft"}, {u"RSdB", u"SideRight"},
};
