// The endpoint list and the attribute names of Profile.xml and of the profile files.
#pragma once

#include <string>

// Attributes of an Endpoint element.
static const std::u16string kEndpointNodeAttributes[2] = {u"Name", u"DataFlow"};

// Attributes of a Property element; field i of a stored property item is written
// under name i.
static const std::u16string kPropertyNodeAttributes[6] = {
    u"Name", u"Value", u"UIName", u"ValueType", u"Args", u"ArgsType",
};

struct EndpointSchemaEntry {
  int type;                 // endpoint type number
  std::u16string name;      // the endpoint's name in profile files
  std::u16string dataFlow;  // "Out" for playback, "In" for recording
};

// The endpoints that profile files describe, in the order they are written. A name
// alone is not unique ("SPDIF" is both the S/PDIF output and input): the pair of
// name and data flow is.
static const EndpointSchemaEntry kEndpointTable[14] = {
    {12, u"SpeakersQuarter", u"Out"},
    {1, u"Speakers", u"Out"},
    {4, u"SPDIF", u"Out"},
    {2, u"Mic", u"In"},
    {10, u"DesktopMic", u"In"},
    {3, u"Line", u"In"},
    {104, u"SPDIF", u"In"},
    {7, u"Headphone", u"Out"},
    {13, u"Headset", u"Out"},
    {8, u"StereoMix", u"In"},
    {5, u"Aux", u"Out"},
    {6, u"CDPlayer", u"Out"},
    {9, u"HDMI", u"Out"},
    {20, u"CommunicationSpeaker", u"Out"},
};
