/*
 * Holds the constant table of profile properties and answers two questions about it: which row a
 * property name has, and how an endpoint type converts to and from the bit used in the rows'
 * masks. A row starts with the property's name, its endpoint mask and its group; some rows also
 * name an earlier row of the same group, as the EQ sliders name Enable_EQ_GFX. Some names occur in
 * several groups, so row order matters: the name search stops at the first match.
 */
#include "ProfilePropertyTable.h"

namespace {

// Pairs an endpoint type with its mask bit; both conversions below read the same list. A row's
// mask is the sum of the bits of its types: 1543 is 1 + 2 + 4 + 512 + 1024, which covers types 1,
// 7, 4, 12 and 13, while 513 is 1 + 512, types 1 and 12. 176 is 16 + 32 + 128, types 2, 3 and 10.
// 1791 is the sum of every listed bit except 256.
struct MaskBit {
  // Types are neither consecutive nor in bit order (7 has bit 2, 4 has bit 4, 104 has bit 8), so
  // the bit cannot be computed by a shift and has to be looked up. Each type is listed once.
  int endpointType;
  // One power of two, used by no other entry; a shared bit would make the reverse lookup stop at
  // the first of the two types. The listed bits run from 1 to 1024 without a gap.
  INT32 bit;
};

// Endpoint types with a bit of their own.
constexpr MaskBit kMaskBits[] = {
    {1, 1}, {7, 2}, {4, 4}, {104, 8}, {2, 16}, {3, 32}, {8, 64}, {10, 128}, {11, 256}, {12, 512}, {13, 1024},
};

// Fills the table after the last real property. A new property can take the place of the first
// empty row without moving any other; inserting it further up shifts the index of each row behind
// it, and FindPropertyRow hands those indices out. The array has a fixed size, so each added row
// has to replace an empty one: one initialiser too many does not compile, and one too few leaves a
// zero-initialised row at the end.
constexpr ProfilePropertyInfo kEmptyRow = {u"", 0, u"", u"", 0, 0, 0};

}  // namespace

// clang-format off
const ProfilePropertyInfo kProfilePropertyTable[kProfilePropertyCount] = {
    {u"MuteControl", 1791, u"Vol", u"", 0, 0, 2},
    {u"AAMuteControl", 176, u"Vol", u"", 0, 0, 2},
    {u"VolumeControl", 1791, u"Vol", u"", 0, 2, 2},
    {u"AAVolumeControl", 176, u"Vol", u"", 0, 2, 2},
    {u"__FrontBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__RearBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__CWBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__SideBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__Balance", 1278, u"Vol", u"", 0, 0, 0},
    {u"__AABalance", 176, u"Vol", u"", 0, 0, 0},
    {u"DevChannelNumControl", 1539, u"Setting", u"", 0, 5, 6},
    {u"Enable_SwapSrBk_LFX", 513, u"Setting", u"", 0, 0, 6},
    {u"Enable_SwapLfeCn_LFX", 513, u"Setting", u"", 0, 0, 6},
    {u"Enable_SMART_VOLUME_GFX", 1543, u"Vol", u"", 0, 0, 7},
    {u"DeviceSpecificControl", 512, u"Vol", u"", 0, 0, 6},
    {u"EXControl", 1539, u"Vol", u"", 0, 0, 7},
    {u"HWEQBassControl", 1539, u"HWEQ", u"", 0, 2, 7},
    {u"HWEQTrebleControl", 1539, u"HWEQ", u"", 0, 2, 7},
    {u"DevSampleRateControl", 1791, u"SamplingRate", u"", 0, 0, 6},
    {u"DevBitDepthControl", 1791, u"SamplingRate", u"", 0, 5, 6},
    {u"DTSInteractiveControl", 4, u"SamplingRate", u"", 0, 0, 6},
    {u"Enable_EQ_GFX", 1543, u"EQ", u"", 0, 0, 7},
    {u"EQ_Slider1", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider2", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider3", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider4", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider5", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider6", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider7", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider8", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider9", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider10", 1543, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"Enable_RFX_GFX", 1543, u"EM", u"", 0, 0, 7},
    {u"RFX_ENVIRONMENT", 1543, u"EM", u"Enable_RFX_GFX", 0, 0, 6},
    {u"RFX_ROOMSIZE", 1543, u"EM", u"Enable_RFX_GFX", 0, 0, 6},
    {u"Enable_SS_LFX", 1543, u"Virtual", u"", 0, 0, 7},
    {u"SS_LF_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RF_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LB_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RB_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LS_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RS_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_C_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LFE_ANGLE", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LF_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RF_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LB_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RB_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LS_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RS_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_C_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LFE_DIST", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 1543, u"Virtual", u"Enable_SS_LFX", 0, 0, 7},
    {u"__WiseArround", 1543, u"Virtual", u"", 0, 0, 0},
    {u"__CounterClockwise", 1543, u"Virtual", u"", 0, 0, 0},
    {u"__Clockwise", 1543, u"Virtual", u"", 0, 0, 0},
    {u"__Manual", 1543, u"Virtual", u"", 0, 0, 0},
    {u"Enable_BM_GFX", 513, u"FlexBass", u"", 0, 0, 7},
    {u"BM_Slider_Frequency", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"BM_Slider_BassLevel", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"BM_LargeSpeaker", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"Enable_KEYSHIFT_GFX", 1543, u"PitchShifter", u"", 0, 0, 7},
    {u"KEYSHIFT_LEVEL", 1543, u"PitchShifter", u"Enable_KEYSHIFT_GFX", 0, 0, 6},
    {u"Enable_VOCALCANCEL_GFX", 1543, u"VocalFading", u"", 0, 0, 7},
    {u"VOCALCANCEL_LEVEL", 1543, u"VocalFading", u"Enable_VOCALCANCEL_GFX", 0, 0, 6},
    {u"Enable_TARNEL_HPSPK_LFX", 1539, u"ZorvSurroundHeadPhone", u"", 0, 0, 7},
    {u"TARNEL_HPSPK_USEHP", 1539, u"ZorvSurroundHeadPhone", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"TARNEL_HPSPK_ROOMSIZE", 1539, u"ZorvSurroundHeadPhone", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 1543, u"ZorvSurroundHeadPhone", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"TARNEL_HPSPK_MODE", 1539, u"ZorvSurroundHeadPhone", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"Enable_TARNEL_HPSPK_LFX", 1539, u"ZorvSurroundSpeakers", u"", 0, 0, 7},
    {u"TARNEL_HPSPK_USEHP", 1539, u"ZorvSurroundSpeakers", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"TARNEL_HPSPK_SFX", 1539, u"ZorvSurroundSpeakers", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"TARNEL_HPSPK_SPKANGLE", 1539, u"ZorvSurroundSpeakers", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 1543, u"ZorvSurroundSpeakers", u"Enable_TARNEL_HPSPK_LFX", 0, 0, 6},
    {u"Enable_SURRSENS_LFX", 1539, u"DTSSS", u"", 0, 0, 7},
    {u"Enable_SURRSENS_USEHP", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_CONTENTTYPE", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_EXPFACTOR", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_SPEAKERANGLE", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_MIXLFE", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"ENABLE_SURRSENS_DIALOGCLARITY", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_DIALOGCLARITY_GAIN", 1539, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"Enable_NEOPC_LFX", 513, u"DTSNeoPC", u"", 0, 0, 7},
    {u"NEOPC_MODE", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"NEOPC_SLIDER_DIMENSION", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"NEOPC_SLIDER_CENTERGAIN", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"Enable_ADAPTIVEVOLUME_GFX", 1543, u"ZorvSmartVolume", u"", 0, 0, 7},
    {u"ADAPTIVEVOLUME_LEVEL", 1543, u"ZorvSmartVolume", u"Enable_ADAPTIVEVOLUME_GFX", 0, 0, 6},
    {u"ADAPTIVEVOLUME_MODE", 1543, u"ZorvSmartVolume", u"Enable_ADAPTIVEVOLUME_GFX", 0, 0, 6},
    {u"Enable_VIRTUALBASS_LFX", 1543, u"ZorvDynamicBass", u"", 0, 0, 7},
    {u"VIRTUALBASS_Mode", 1543, u"ZorvDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"VIRTUALBASS_Level", 1543, u"ZorvDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"VIRTUALBASS_CutOffFrequency", 1543, u"ZorvDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"Enable_AUDIOBRILLIANT_LFX", 1543, u"ZorvAudioBrilliant", u"", 0, 0, 7},
    {u"AUDIOBRILLIANT_LEVEL", 1543, u"ZorvAudioBrilliant", u"Enable_AUDIOBRILLIANT_LFX", 0, 0, 6},
    {u"Enable_VOICECLARITY_LFX", 1543, u"ZorvVoiceClarity", u"", 0, 0, 7},
    {u"VOICECLARITY_LEVEL", 1543, u"ZorvVoiceClarity", u"Enable_VOICECLARITY_LFX", 0, 0, 6},
    {u"VOICECLARITY_NOISESUPP_LEVEL", 1543, u"ZorvVoiceClarity", u"Enable_VOICECLARITY_LFX", 0, 0, 6},
    {u"AGCControl", 1791, u"Vol", u"", 0, 0, 7},
    {u"EnableVirtualSurroundEffect", 513, u"VirtualZorvSurroundHeadPhone", u"", 0, 0, 7},
    {u"VirtualSurroundMode", 513, u"VirtualZorvSurroundHeadPhone", u"EnableVirtualSurroundEffect", 0, 0, 6},
    {u"VirtualSurroundRoomSize", 513, u"VirtualZorvSurroundHeadPhone", u"EnableVirtualSurroundEffect", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 513, u"SurroundMax", u"", 0, 0, 7},
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
    kEmptyRow,
};
// clang-format on

int FindPropertyRow(const WCHAR* name) {
  // A null name gets the same answer as an unknown one.
  if (name == nullptr) return -1;
  // The first match wins, which matters for repeated names. "Enable_Channel_COPY_LFX" stands in
  // four groups but always gives row 52, in "Virtual"; "Enable_TARNEL_HPSPK_LFX" always gives row
  // 65, in "ZorvSurroundHeadPhone", never row 70 in "ZorvSurroundSpeakers". A caller that needs a
  // later row has to find it by its group as well.
  for (int i = 0; i < kProfilePropertyCount; ++i) {
    const WCHAR* a = kProfilePropertyTable[i].name;
    const WCHAR* b = name;
    // Testing only *a for the end is enough: if b ends first, its zero differs from *a and the
    // loop stops, so neither pointer runs past its terminator. The comparison is exact, letter
    // case included.
    while (*a != 0 && *a == *b) {
      ++a;
      ++b;
    }
    // Both texts must have ended, otherwise one is only a prefix of the other. Looking for
    // "EQ_Slider10", row 22 ("EQ_Slider1") stops with a at its end and b at the final 0 digit, so
    // the search goes on to row 31.
    if (*a == 0 && *b == 0) return i;
  }
  // Callers must test for -1 before using the answer as an index into the table.
  return -1;
}

// Gives the bit to test against a row's mask: type 12 gives 512, and 513 & 512 is not zero, so a
// row with mask 513 applies to it; type 7 gives 2, and 513 & 2 is zero, so it does not.
INT32 EndpointTypeToMask(int endpointType) {
  for (const MaskBit& m : kMaskBits) {
    if (m.endpointType == endpointType) return m.bit;
  }
  // A type that is not listed is treated as type 1, so the answer is never zero and cannot be told
  // apart from that of type 1 itself.
  return 1;
}

// Expects a single bit, not a row's whole mask. It reverses EndpointTypeToMask for each listed
// type but 11: that type gives 256, and 256 comes back as 1. The test for 256 has to stay ahead of
// the loop, which would otherwise find the entry of type 11.
int MaskToEndpointType(INT32 maskBit) {
  // 256 (the S/PDIF RCA input) addresses the speaker: no row carries it.
  if (maskBit == 256) return 1;
  for (const MaskBit& m : kMaskBits) {
    // Compared for equality, not with &: 512 gives type 12, but a combined mask such as 513
    // matches no entry.
    if (m.bit == maskBit) return m.endpointType;
  }
  // Zero, combined masks and unlisted bits all end here, on the same type that EndpointTypeToMask
  // falls back to.
  return 1;
}
