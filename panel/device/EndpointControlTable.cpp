/*
 * Static data that links each endpoint type to its control groups and each group to a list of
 * pseudo-properties. The rows are constant but point at writable items, so a value changed through
 * one row shows in every row with the same list. Types 1, 12 and 20 share both their lists this
 * way, while the other types have lists of their own. The two name arrays at the end are constant
 * and are read by index.
 */
#include "EndpointControlTable.h"

namespace {

// Only value, UI name and type are filled in. The value is the text "1" or "0", although the type
// says System.Boolean.
PropertyItem Item(const char16_t* uiName, const char16_t* value) {
  return PropertyItem{u"", value, uiName, u"System.Boolean", u"", u""};
}

// Balance links of the four speaker pairs; one list for every speaker-like endpoint.
PropertyItem kSpeakerBalanceItems[4] = {
    Item(u"__FrontBalance", u"1"),
    Item(u"__CWBalance", u"1"),
    Item(u"__RearBalance", u"1"),
    Item(u"__SideBalance", u"1"),
};

// The index must be 0 to 3; it is not checked. All four controls start at "0".
PropertyItem RotationItem(int i) {
  static const char16_t* const kNames[4] = {u"__WiseArround", u"__CounterClockwise", u"__Clockwise", u"__Manual"};
  return Item(kNames[i], u"0");
}

// The room's rotation controls shared by the speaker-like endpoints.
PropertyItem kRotationItems[4] = {RotationItem(0), RotationItem(1), RotationItem(2), RotationItem(3)};
// Separate copies, so that a rotation set for this output does not change that of the speakers.
PropertyItem kSpdifOutRotationItems[4] = {RotationItem(0), RotationItem(1), RotationItem(2), RotationItem(3)};
PropertyItem kHeadphoneRotationItems[4] = {RotationItem(0), RotationItem(1), RotationItem(2), RotationItem(3)};

// Left/right balance link; each endpoint has its own.
PropertyItem kSpdifOutBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kSpdifInBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kHeadphoneBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kStereoMixBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kHdmiBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kSpdifInRcaBalanceItems[1] = {Item(u"__Balance", u"1")};
PropertyItem kHeadsetBalanceItems[1] = {Item(u"__Balance", u"1")};

// Balance links of an input and of its listen-to path; each input has its own.
PropertyItem kMicInLevelItems[2] = {Item(u"__Balance", u"1"), Item(u"__AABalance", u"1")};
PropertyItem kLineInLevelItems[2] = {Item(u"__Balance", u"1"), Item(u"__AABalance", u"1")};
PropertyItem kDesktopMicLevelItems[2] = {Item(u"__Balance", u"1"), Item(u"__AABalance", u"1")};

}  // namespace

// For every endpoint type the volume group comes before its virtual-speaker group.
const EndpointControlInfo kEndpointControlTable[kEndpointControlCount] = {
    {1, u"SpeakerVolume", kSpeakerBalanceItems, 4},
    {1, u"VirtualSpeaker", kRotationItems, 4},
    {4, u"SPDIFOutVolume", kSpdifOutBalanceItems, 1},
    {4, u"SPDIFOutVirtual", kSpdifOutRotationItems, 4},
    {2, u"MicInVolume", kMicInLevelItems, 2},
    {3, u"LineInVolume", kLineInLevelItems, 2},
    {104, u"SPDIFInVolume", kSpdifInBalanceItems, 1},
    {7, u"HeadphoneVolume", kHeadphoneBalanceItems, 1},
    {7, u"HeadphoneVirtual", kHeadphoneRotationItems, 4},
    {8, u"StereoMixVolume", kStereoMixBalanceItems, 1},
    {9, u"HDMIVolume", kHdmiBalanceItems, 1},
    {10, u"DesktopMicVolume", kDesktopMicLevelItems, 2},
    {11, u"SPDIFInRCAVolume", kSpdifInRcaBalanceItems, 1},
    {12, u"SpeakerQuarterVolume", kSpeakerBalanceItems, 4},
    {12, u"VirtualSpeakerQuarter", kRotationItems, 4},
    {13, u"HeadsetVolume", kHeadsetBalanceItems, 1},
    {20, u"CommuniSpeakerVolume", kSpeakerBalanceItems, 4},
    {20, u"VirtualCommuniSpeaker", kRotationItems, 4},
};

// The index is one below the number in the name: index 0 is "EQ_Slider1".
const std::u16string kEqSliderNames[10] = {
    u"EQ_Slider1", u"EQ_Slider2", u"EQ_Slider3", u"EQ_Slider4", u"EQ_Slider5",
    u"EQ_Slider6", u"EQ_Slider7", u"EQ_Slider8", u"EQ_Slider9", u"EQ_Slider10",
};

// RestoreListenToDevice pairs these by index with types 2, 3 and 5 and builds setting names from
// them. "AuxIn" is not in the endpoint name tables, so its type cannot be looked up from the text.
const std::u16string kInputEndpointNames[3] = {u"MicIn", u"LineIn", u"AuxIn"};
