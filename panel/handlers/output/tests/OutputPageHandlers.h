// The handlers of the volume, format, setting and surround pages (and the framework's message boxes), made by the
// markup names the program's factory gives them, for the tests that load these
// pages without the program. A name of another layer makes no handler.
#pragma once

#include <string>

#include "HandlerFactoryTable.h"

#include "CaptureVolHandlers.h"
#include "HeadsetSettingHandler.h"
#include "MessageDialogHandlers.h"
#include "SamplingRateHandler.h"
#include "SettingHandler.h"
#include "SpeakerVolHandler.h"
#include "SurroundMaxHandler.h"
#include "VirtualHandler.h"
#include "VirtualZorvSurroundHeadPhoneHandler.h"
#include "VolHandler.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundSpeakersHandler.h"

namespace outputpagehandlers_rows {

// Ties each panel name from the markup to the name of its handler class, held as text and resolved
// through kCreators. Several panels may share one class: SpeakerVol and SpeakerQuarterVol both
// name CSpeakerVolHandler, whereas SpeakerQuarterVirtual has a class of its own. Spelling has to
// follow the markup to the letter: the headset's panel ends in "Headphone" with a small p, the
// others in "HeadPhone". HeadsetZorvSurround is also the beginning of two longer panel names, so
// its row must stay an exact match, or it could claim the pages of those two.
inline constexpr HandlerFactoryRow kRows[] = {
    {u"SpeakerSetting", HandlerMatch::kExact, "CSpeakerSettingHandler", -1},
    {u"SpeakerQuarterSetting", HandlerMatch::kExact, "CSpeakerSettingHandler", -1},
    {u"HDMISamplingRate", HandlerMatch::kExact, "CHDMISamplingRateHandler", -1},
    {u"HeadPhoneSamplingRate", HandlerMatch::kExact, "CHeadPhoneSamplingRateHandler", -1},
    {u"LineInSamplingRate", HandlerMatch::kExact, "CLineInSamplingRateHandler", -1},
    {u"MicInSamplingRate", HandlerMatch::kExact, "CMicInSamplingRateHandler", -1},
    {u"DesktopMicSamplingRate", HandlerMatch::kExact, "CMicInSamplingRateHandler", -1},
    {u"SPDIFInSamplingRate", HandlerMatch::kExact, "CSPDIFInSamplingRateHandler", -1},
    {u"SPDIFOutSamplingRate", HandlerMatch::kExact, "CSPDIFOutSamplingRateHandler", -1},
    {u"SpeakerSamplingRate", HandlerMatch::kExact, "CSpeakerSamplingRateHandler", -1},
    {u"StereoMixSamplingRate", HandlerMatch::kExact, "CStereoMixSamplingRateHandler", -1},
    {u"SpeakerVirtual", HandlerMatch::kExact, "CSpeakerVirtualHandler", -1},
    {u"SpeakerQuarterVirtual", HandlerMatch::kExact, "CSpeakerQuarterVirtualHandler", -1},
    {u"HeadPhoneVirtual", HandlerMatch::kExact, "CHeadPhoneVirtualHandler", -1},
    {u"SPDIFOutVirtual", HandlerMatch::kExact, "CSPDIFOutVirtualHandler", -1},
    {u"HeadPhoneSetting", HandlerMatch::kExact, "CHeadPhoneSettingHandler", -1},
    {u"SPDIFOutSetting", HandlerMatch::kExact, "CSPDIFOutSettingHandler", -1},
    {u"DialogMessageBox", HandlerMatch::kExact, "CMessageBoxHandler", -1},
    {u"Dialog_WelcomeMsg", HandlerMatch::kExact, "CWelcomeMsgHandler", -1},
    {u"Dialog_ENCPromptMsg", HandlerMatch::kExact, "CENCPromptMsgHandler", -1},
    {u"HDMIVol", HandlerMatch::kExact, "CHDMIVolHandler", -1},
    {u"HeadPhoneVol", HandlerMatch::kExact, "CHeadPhoneVolHandler", -1},
    {u"LineInVol", HandlerMatch::kExact, "CLineInVolHandler", -1},
    {u"MicInVol", HandlerMatch::kExact, "CMicrophoneVolHandler", -1},
    {u"DesktopMicVol", HandlerMatch::kExact, "CMicrophoneVolHandler", -1},
    {u"SPDIFInVol", HandlerMatch::kExact, "CSPDIFInVolHandler", -1},
    {u"SPDIFOutVol", HandlerMatch::kExact, "CSPDIFOutVolHandler", -1},
    {u"SpeakerVol", HandlerMatch::kExact, "CSpeakerVolHandler", -1},
    {u"SpeakerQuarterVol", HandlerMatch::kExact, "CSpeakerVolHandler", -1},
    {u"StereoMixVol", HandlerMatch::kExact, "CStereoMixVolHandler", -1},
    {u"SpeakerZorvSurroundSpeakers", HandlerMatch::kExact, "CSpeakerZorvSurroundSpeakersHandler", -1},
    {u"SpeakerQuarterZorvSurroundSpeakers", HandlerMatch::kExact, "CSpeakerZorvSurroundSpeakersHandler", -1},
    {u"SpeakerZorvSurroundHeadPhone", HandlerMatch::kExact, "CSpeakerZorvSurroundHeadPhoneHandler", -1},
    {u"SpeakerQuarterZorvSurroundHeadPhone", HandlerMatch::kExact, "CSpeakerZorvSurroundHeadPhoneHandler", -1},
    {u"HeadPhoneZorvSurroundHeadPhone", HandlerMatch::kExact, "CHeadPhoneZorvSurroundHeadPhoneHandler", -1},
    {u"HeadPhoneZorvSurroundSpeakers", HandlerMatch::kExact, "CHeadPhoneZorvSurroundSpeakersHandler", -1},
    {u"SpeakerSurroundMax", HandlerMatch::kExact, "CSpeakerSurroundMaxHandler", -1},
    {u"SpeakerQuarterSurroundMax", HandlerMatch::kExact, "CSpeakerSurroundMaxHandler", -1},
    {u"HeadPhoneSurroundMax", HandlerMatch::kExact, "CHeadPhoneSurroundMaxHandler", -1},
    {u"SpeakerVirtualZorvSurroundHeadPhone", HandlerMatch::kExact, "CSpeakerVirtualZorvSurroundHeadPhoneHandler", -1},
    {u"SpeakerQuarterVirtualZorvSurroundHeadPhone", HandlerMatch::kExact, "CSpeakerVirtualZorvSurroundHeadPhoneHandler", -1},
    {u"HeadsetSamplingRate", HandlerMatch::kExact, "CHeadsetSamplingRateHandler", -1},
    {u"HeadsetSetting", HandlerMatch::kExact, "CHeadsetSettingHandler", -1},
    {u"HeadsetVirtual", HandlerMatch::kExact, "CHeadsetVirtualHandler", -1},
    {u"HeadsetVol", HandlerMatch::kExact, "CHeadsetVolHandler", -1},
    {u"HeadsetZorvSurround", HandlerMatch::kExact, "CHeadsetZorvSurroundHandler", -1},
    {u"HeadsetZorvSurroundHeadphone", HandlerMatch::kExact, "CHeadPhoneZorvSurroundHeadPhoneHandler", -1},
    {u"HeadsetZorvSurroundSpeakers", HandlerMatch::kExact, "CHeadsetZorvSurroundSpeakersHandler", -1},
    {u"HeadsetSurroundMax", HandlerMatch::kExact, "CHeadsetSurroundMaxHandler", -1},
    {u"CommunicationSpeakerSamplingRate", HandlerMatch::kExact, "CCommunicationSpeakerSamplingRateHandler", -1},
    {u"CommunicationSpeakerVol", HandlerMatch::kExact, "CCommunicationSpeakerVolHandler", -1},
};

// Turns the class names used in kRows into code: C++ cannot construct a class from its name as
// text, so each entry pairs the text with a pointer to the MakeHandler instance for that class.
// There is one entry per class, not per panel, so CMicrophoneVolHandler stands here once although
// MicInVol and DesktopMicVol both use it. The compiler checks the template argument but not the
// string beside it, so a misspelt name still builds and no longer agrees with its row. A new class
// needs its header included above, an entry here and at least one row in kRows.
inline constexpr HandlerCreator kCreators[] = {
    {"CSpeakerSettingHandler", &MakeHandler<CSpeakerSettingHandler>},
    {"CHDMISamplingRateHandler", &MakeHandler<CHDMISamplingRateHandler>},
    {"CHeadPhoneSamplingRateHandler", &MakeHandler<CHeadPhoneSamplingRateHandler>},
    {"CLineInSamplingRateHandler", &MakeHandler<CLineInSamplingRateHandler>},
    {"CMicInSamplingRateHandler", &MakeHandler<CMicInSamplingRateHandler>},
    {"CSPDIFInSamplingRateHandler", &MakeHandler<CSPDIFInSamplingRateHandler>},
    {"CSPDIFOutSamplingRateHandler", &MakeHandler<CSPDIFOutSamplingRateHandler>},
    {"CSpeakerSamplingRateHandler", &MakeHandler<CSpeakerSamplingRateHandler>},
    {"CStereoMixSamplingRateHandler", &MakeHandler<CStereoMixSamplingRateHandler>},
    {"CSpeakerVirtualHandler", &MakeHandler<CSpeakerVirtualHandler>},
    {"CSpeakerQuarterVirtualHandler", &MakeHandler<CSpeakerQuarterVirtualHandler>},
    {"CHeadPhoneVirtualHandler", &MakeHandler<CHeadPhoneVirtualHandler>},
    {"CSPDIFOutVirtualHandler", &MakeHandler<CSPDIFOutVirtualHandler>},
    {"CHeadPhoneSettingHandler", &MakeHandler<CHeadPhoneSettingHandler>},
    {"CSPDIFOutSettingHandler", &MakeHandler<CSPDIFOutSettingHandler>},
    {"CMessageBoxHandler", &MakeHandler<CMessageBoxHandler>},
    {"CWelcomeMsgHandler", &MakeHandler<CWelcomeMsgHandler>},
    {"CENCPromptMsgHandler", &MakeHandler<CENCPromptMsgHandler>},
    {"CHDMIVolHandler", &MakeHandler<CHDMIVolHandler>},
    {"CHeadPhoneVolHandler", &MakeHandler<CHeadPhoneVolHandler>},
    {"CLineInVolHandler", &MakeHandler<CLineInVolHandler>},
    {"CMicrophoneVolHandler", &MakeHandler<CMicrophoneVolHandler>},
    {"CSPDIFInVolHandler", &MakeHandler<CSPDIFInVolHandler>},
    {"CSPDIFOutVolHandler", &MakeHandler<CSPDIFOutVolHandler>},
    {"CSpeakerVolHandler", &MakeHandler<CSpeakerVolHandler>},
    {"CStereoMixVolHandler", &MakeHandler<CStereoMixVolHandler>},
    {"CSpeakerZorvSurroundSpeakersHandler", &MakeHandler<CSpeakerZorvSurroundSpeakersHandler>},
    {"CSpeakerZorvSurroundHeadPhoneHandler", &MakeHandler<CSpeakerZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundHeadPhoneHandler", &MakeHandler<CHeadPhoneZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundSpeakersHandler", &MakeHandler<CHeadPhoneZorvSurroundSpeakersHandler>},
    {"CSpeakerSurroundMaxHandler", &MakeHandler<CSpeakerSurroundMaxHandler>},
    {"CHeadPhoneSurroundMaxHandler", &MakeHandler<CHeadPhoneSurroundMaxHandler>},
    {"CSpeakerVirtualZorvSurroundHeadPhoneHandler", &MakeHandler<CSpeakerVirtualZorvSurroundHeadPhoneHandler>},
    {"CHeadsetSamplingRateHandler", &MakeHandler<CHeadsetSamplingRateHandler>},
    {"CHeadsetSettingHandler", &MakeHandler<CHeadsetSettingHandler>},
    {"CHeadsetVirtualHandler", &MakeHandler<CHeadsetVirtualHandler>},
    {"CHeadsetVolHandler", &MakeHandler<CHeadsetVolHandler>},
    {"CHeadsetZorvSurroundHandler", &MakeHandler<CHeadsetZorvSurroundHandler>},
    {"CHeadsetZorvSurroundSpeakersHandler", &MakeHandler<CHeadsetZorvSurroundSpeakersHandler>},
    {"CHeadsetSurroundMaxHandler", &MakeHandler<CHeadsetSurroundMaxHandler>},
    {"CCommunicationSpeakerSamplingRateHandler", &MakeHandler<CCommunicationSpeakerSamplingRateHandler>},
    {"CCommunicationSpeakerVolHandler", &MakeHandler<CCommunicationSpeakerVolHandler>},
};

}  // namespace outputpagehandlers_rows

// Has the signature the panel shell's SetHandlerMaker accepts, so a test can pass its address
// directly or call it from a maker of its own. The refused-switch test does the latter: it asks
// this function first and turns to MakeEffectPageHandler only when the result is null. An unknown
// name must therefore go on giving null, and a row added here for a panel of the effect layer
// would take that panel away from its own maker in that test. The function is inline because more
// than one source file includes this header, and each would otherwise define it again.
inline IHandler* MakeOutputPageHandler(const std::u16string& name) {
  // The lookup takes two steps, from panel name to class name and from class name to creator. For
  // "SpeakerQuarterVol" the row gives "CSpeakerVolHandler", whose entry points to
  // MakeHandler<CSpeakerVolHandler>; "HeadsetZorvSurroundHeadphone" ends at the same class as the
  // headphone's own page. Both tables are declared inline as well as constexpr, which matters
  // here: with constexpr alone every source file would hold private copies, and this inline
  // function would refer to different arrays in each of them, which breaks the one-definition
  // rule.
  return MakeHandlerFromRows(outputpagehandlers_rows::kRows, outputpagehandlers_rows::kCreators, name);
}
