/*
 * Maps terminal-type codes to short names by table position, so the strings must stay in code
 * order: 3 gives "SPDIF", 21 gives null.
 */
#include "TerminalType.h"

const PCWSTR EndpointKindNames[TERMINAL_TYPE_COUNT] = {
    u"Stream",    u"SPK",          u"HP",        u"SPDIF",   u"HDMI",
    u"DisplayPort", u"Line",       u"Mic",       u"Aux",     u"CD",
    u"Video",     u"FMic",         u"Telephone", u"HandSet", u"HeadSet",
    u"Speakerphone", u"StereoMix", u"FHP",       u"EchoSuppressingSpeakerphone",
    u"CommSPK",   u"Rec",
};

PCWSTR EndpointKindName(ULONG Code) {
  return Code < TERMINAL_TYPE_COUNT ? EndpointKindNames[Code] : nullptr;
}
