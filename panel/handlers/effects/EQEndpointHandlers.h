// The equaliser page of each endpoint: the handler under the endpoint's own name,
// which picks the user-preset file, the settings key and the message group, and the
// user presets loaded at once. Speaker, speaker quarter and headphone have files of
// their own; headset, S/PDIF out and communication speaker share one.
#pragma once

#include "EQHandler.h"

#define VAREN_EQ_ENDPOINT_HANDLER(Class, Name) \
  class Class : public CEQHandler {            \
   public:                                     \
    Class() {                                  \
      m_name = Name;                           \
      LoadUserPresets();                       \
    }                                          \
  };

VAREN_EQ_ENDPOINT_HANDLER(CSpeakerEQHandler, u"SpeakerEQHandler")
VAREN_EQ_ENDPOINT_HANDLER(CSpeakerQuarterEQHandler, u"SpeakerQuarterEQHandler")
VAREN_EQ_ENDPOINT_HANDLER(CHeadPhoneEQHandler, u"HeadPhoneEQHandler")
VAREN_EQ_ENDPOINT_HANDLER(CHeadsetEQHandler, u"HeadsetEQHandler")
VAREN_EQ_ENDPOINT_HANDLER(CSPDIFOutEQHandler, u"SPDIFOutEQHandler")
VAREN_EQ_ENDPOINT_HANDLER(CCommunicationSpeakerEQHandler, u"CommunicationSpeakerEQHandler")

#undef VAREN_EQ_ENDPOINT_HANDLER
