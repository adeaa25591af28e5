// The karaoke and environment pages of each playback endpoint: the feature handler
// under the endpoint's own handler name, nothing else added. The speaker classes also
// serve the speaker-quarter panels.
#pragma once

#include "EMHandler.h"
#include "KaraokeHandler.h"

#define VAREN_RENAMED_HANDLER(Class, Base, Name) \
  class Class : public Base {                    \
   public:                                       \
    Class() { m_name = Name; }                   \
  };

VAREN_RENAMED_HANDLER(CSpeakerKaraokeHandler, CKaraokeHandler, u"SpeakerKaraokeHandler")
VAREN_RENAMED_HANDLER(CHeadPhoneKaraokeHandler, CKaraokeHandler, u"HeadPhoneKaraokeHandler")
VAREN_RENAMED_HANDLER(CHeadsetKaraokeHandler, CKaraokeHandler, u"HeadsetKaraokeHandler")
VAREN_RENAMED_HANDLER(CSPDIFOutKaraokeHandler, CKaraokeHandler, u"SPDIFOutKaraokeHandler")
VAREN_RENAMED_HANDLER(CSpeakerEMHandler, CEMHandler, u"SpeakerEMHandler")
VAREN_RENAMED_HANDLER(CHeadPhoneEMHandler, CEMHandler, u"HeadPhoneEMHandler")
VAREN_RENAMED_HANDLER(CHeadsetEMHandler, CEMHandler, u"HeadsetEMHandler")
VAREN_RENAMED_HANDLER(CSPDIFOutEMHandler, CEMHandler, u"SPDIFOutEMHandler")

#undef VAREN_RENAMED_HANDLER
