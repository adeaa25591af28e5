// The handlers of the effect pages (and the framework's message boxes), made by the
// markup names the program's factory gives them, for the tests that load these
// pages without the program. A name of another layer makes no handler.
#pragma once

#include <string>

#include "HandlerFactoryTable.h"

#include "AGCHandler.h"
#include "AINoiseReductionHandlers.h"
#include "ColorPickerHandler.h"
#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "EQEndpointHandlers.h"
#include "FlexBassHandler.h"
#include "KaraokeEMEndpointHandlers.h"
#include "MessageDialogHandlers.h"
#include "MicInHandlers.h"
#include "MicInKaraokeHandler.h"
#include "SpeakerHWEQHandler.h"
#include "ZorvLevelHandlers.h"

namespace effectpagehandlers_rows {

// Each row leads from a markup name to a class name, which kCreators then resolves; several names
// may share a class, as "MicInAEC" and "DesktopMicAEC" do. Exact matching matters where one name
// lies inside another: as a kContains row, "SpeakerEQ" would also fit "CommunicationSpeakerEQ",
// which has its own class. The kContains rows serve pages named with an endpoint in front:
// "MicInAGC" has no row of its own and is found through "AGC". No exact name here contains one of
// those pieces, so the order of the two kinds does not matter; a new name that did would fit two
// rows.
inline constexpr HandlerFactoryRow kRows[] = {
    {u"SpeakerEM", HandlerMatch::kExact, "CSpeakerEMHandler", -1},
    {u"SpeakerQuarterEM", HandlerMatch::kExact, "CSpeakerEMHandler", -1},
    {u"SpeakerDTSSS", HandlerMatch::kExact, "CSpeakerDTSSSHandler", -1},
    {u"SpeakerQuarterDTSSS", HandlerMatch::kExact, "CSpeakerDTSSSHandler", -1},
    {u"HeadPhoneDTSSS", HandlerMatch::kExact, "CHeadPhoneDTSSSHandler", -1},
    {u"HeadPhoneEM", HandlerMatch::kExact, "CHeadPhoneEMHandler", -1},
    {u"SPDIFOutEM", HandlerMatch::kExact, "CSPDIFOutEMHandler", -1},
    {u"MicInAEC", HandlerMatch::kExact, "CMicInAECHandler", -1},
    {u"DesktopMicAEC", HandlerMatch::kExact, "CMicInAECHandler", -1},
    {u"MicInENC", HandlerMatch::kExact, "CMicInENCHandler", -1},
    {u"DesktopMicENC", HandlerMatch::kExact, "CMicInENCHandler", -1},
    {u"MicInNoiseReduction", HandlerMatch::kExact, "CMicInNoiseReductionHandler", -1},
    {u"DesktopMicNoiseReduction", HandlerMatch::kExact, "CMicInNoiseReductionHandler", -1},
    {u"DialogMessageBox", HandlerMatch::kExact, "CMessageBoxHandler", -1},
    {u"Dialog_WelcomeMsg", HandlerMatch::kExact, "CWelcomeMsgHandler", -1},
    {u"Dialog_ENCPromptMsg", HandlerMatch::kExact, "CENCPromptMsgHandler", -1},
    {u"SpeakerHWEQ", HandlerMatch::kExact, "CSpeakerHWEQHandler", -1},
    {u"SpeakerQuarterHWEQ", HandlerMatch::kExact, "CSpeakerHWEQHandler", -1},
    {u"HeadPhoneHWEQ", HandlerMatch::kExact, "CSpeakerHWEQHandler", -1},
    {u"SpeakerFlexBass", HandlerMatch::kExact, "CFlexBassHandler", -1},
    {u"SpeakerEQ", HandlerMatch::kExact, "CSpeakerEQHandler", -1},
    {u"SpeakerQuarterEQ", HandlerMatch::kExact, "CSpeakerQuarterEQHandler", -1},
    {u"HeadPhoneEQ", HandlerMatch::kExact, "CHeadPhoneEQHandler", -1},
    {u"SPDIFOutEQ", HandlerMatch::kExact, "CSPDIFOutEQHandler", -1},
    {u"SpeakerKaraoke", HandlerMatch::kExact, "CSpeakerKaraokeHandler", -1},
    {u"SpeakerQuarterKaraoke", HandlerMatch::kExact, "CSpeakerKaraokeHandler", -1},
    {u"HeadPhoneZorvKaroFX", HandlerMatch::kExact, "CHeadPhoneKaraokeHandler", -1},
    {u"SPDIFOutKaraoke", HandlerMatch::kExact, "CSPDIFOutKaraokeHandler", -1},
    {u"MicInKaraoke", HandlerMatch::kExact, "CMicInKaraokeHandler", -1},
    {u"MicInZorvMagicVoice", HandlerMatch::kExact, "CMicInKaraokeHandler", -1},
    {u"DesktopMicKaraoke", HandlerMatch::kExact, "CMicInKaraokeHandler", -1},
    {u"DesktopMicZorvMagicVoice", HandlerMatch::kExact, "CMicInKaraokeHandler", -1},
    {u"MicInBoost", HandlerMatch::kExact, "CMicInBoostHandler", -1},
    {u"DesktopMicBoost", HandlerMatch::kExact, "CMicInBoostHandler", -1},
    {u"PanelColorPicker", HandlerMatch::kExact, "CColorPickerHandler", -1},
    {u"MicInBeamForming", HandlerMatch::kExact, "CMicInBeamFormingHandler", -1},
    {u"SpeakerDTSNeoPC", HandlerMatch::kExact, "CSpeakerDTSNeoPCHandler", -1},
    {u"SpeakerQuarterDTSNeoPC", HandlerMatch::kExact, "CSpeakerDTSNeoPCHandler", -1},
    {u"ZorvSmartVolume", HandlerMatch::kContains, "CZorvSmartVolHandler", -1},
    {u"ZorvDynamicBass", HandlerMatch::kContains, "CZorvDynamicBassHandler", -1},
    {u"ZorvAudioBrilliant", HandlerMatch::kContains, "CZorvAudioBrilliantHandler", -1},
    {u"ZorvVoiceClarity", HandlerMatch::kContains, "CZorvVoiceClarityHandler", -1},
    {u"AGC", HandlerMatch::kContains, "CAGCHandler", -1},
    {u"HeadsetDTSSS", HandlerMatch::kExact, "CHeadsetDTSSSHandler", -1},
    {u"HeadsetEM", HandlerMatch::kExact, "CHeadsetEMHandler", -1},
    {u"HeadsetEQ", HandlerMatch::kExact, "CHeadsetEQHandler", -1},
    {u"HeadsetZorvKaroFX", HandlerMatch::kExact, "CHeadsetKaraokeHandler", -1},
    {u"SpeakerAINoiseReduction", HandlerMatch::kExact, "CSpeakerAINoiseReductionHandler", -1},
    {u"HeadPhoneAINoiseReduction", HandlerMatch::kExact, "CSpeakerAINoiseReductionHandler", -1},
    {u"MicInAINoiseReduction", HandlerMatch::kExact, "CMicInAINoiseReductionHandler", -1},
    {u"CommunicationSpeakerEQ", HandlerMatch::kExact, "CCommunicationSpeakerEQHandler", -1},
    {u"CommunicationSpeakerAINoiseReduction", HandlerMatch::kExact, "CCommunicationSpeakerAINoiseReductionHandler", -1},
};

// One entry per class, however many rows name it. The two tables are joined by the spelling of the
// class name, which the compiler does not check: a new class needs its string written alike in
// both, while a wrong template argument fails to build. Every class named in kRows has its entry
// here, and that must stay so when a row is added. Taking the address of MakeHandler for a class
// makes no handler; it only instantiates the function, which is why the handlers' headers are
// included above.
inline constexpr HandlerCreator kCreators[] = {
    {"CSpeakerEMHandler", &MakeHandler<CSpeakerEMHandler>},
    {"CSpeakerDTSSSHandler", &MakeHandler<CSpeakerDTSSSHandler>},
    {"CHeadPhoneDTSSSHandler", &MakeHandler<CHeadPhoneDTSSSHandler>},
    {"CHeadPhoneEMHandler", &MakeHandler<CHeadPhoneEMHandler>},
    {"CSPDIFOutEMHandler", &MakeHandler<CSPDIFOutEMHandler>},
    {"CMicInAECHandler", &MakeHandler<CMicInAECHandler>},
    {"CMicInENCHandler", &MakeHandler<CMicInENCHandler>},
    {"CMicInNoiseReductionHandler", &MakeHandler<CMicInNoiseReductionHandler>},
    {"CMessageBoxHandler", &MakeHandler<CMessageBoxHandler>},
    {"CWelcomeMsgHandler", &MakeHandler<CWelcomeMsgHandler>},
    {"CENCPromptMsgHandler", &MakeHandler<CENCPromptMsgHandler>},
    {"CSpeakerHWEQHandler", &MakeHandler<CSpeakerHWEQHandler>},
    {"CFlexBassHandler", &MakeHandler<CFlexBassHandler>},
    {"CSpeakerEQHandler", &MakeHandler<CSpeakerEQHandler>},
    {"CSpeakerQuarterEQHandler", &MakeHandler<CSpeakerQuarterEQHandler>},
    {"CHeadPhoneEQHandler", &MakeHandler<CHeadPhoneEQHandler>},
    {"CSPDIFOutEQHandler", &MakeHandler<CSPDIFOutEQHandler>},
    {"CSpeakerKaraokeHandler", &MakeHandler<CSpeakerKaraokeHandler>},
    {"CHeadPhoneKaraokeHandler", &MakeHandler<CHeadPhoneKaraokeHandler>},
    {"CSPDIFOutKaraokeHandler", &MakeHandler<CSPDIFOutKaraokeHandler>},
    {"CMicInKaraokeHandler", &MakeHandler<CMicInKaraokeHandler>},
    {"CMicInBoostHandler", &MakeHandler<CMicInBoostHandler>},
    {"CColorPickerHandler", &MakeHandler<CColorPickerHandler>},
    {"CMicInBeamFormingHandler", &MakeHandler<CMicInBeamFormingHandler>},
    {"CSpeakerDTSNeoPCHandler", &MakeHandler<CSpeakerDTSNeoPCHandler>},
    {"CZorvSmartVolHandler", &MakeHandler<CZorvSmartVolHandler>},
    {"CZorvDynamicBassHandler", &MakeHandler<CZorvDynamicBassHandler>},
    {"CZorvAudioBrilliantHandler", &MakeHandler<CZorvAudioBrilliantHandler>},
    {"CZorvVoiceClarityHandler", &MakeHandler<CZorvVoiceClarityHandler>},
    {"CAGCHandler", &MakeHandler<CAGCHandler>},
    {"CHeadsetDTSSSHandler", &MakeHandler<CHeadsetDTSSSHandler>},
    {"CHeadsetEMHandler", &MakeHandler<CHeadsetEMHandler>},
    {"CHeadsetEQHandler", &MakeHandler<CHeadsetEQHandler>},
    {"CHeadsetKaraokeHandler", &MakeHandler<CHeadsetKaraokeHandler>},
    {"CSpeakerAINoiseReductionHandler", &MakeHandler<CSpeakerAINoiseReductionHandler>},
    {"CMicInAINoiseReductionHandler", &MakeHandler<CMicInAINoiseReductionHandler>},
    {"CCommunicationSpeakerEQHandler", &MakeHandler<CCommunicationSpeakerEQHandler>},
    {"CCommunicationSpeakerAINoiseReductionHandler", &MakeHandler<CCommunicationSpeakerAINoiseReductionHandler>},
};

}  // namespace effectpagehandlers_rows

// Looks up in two steps: "SpeakerQuarterEM" gives the row's "CSpeakerEMHandler", and that string
// gives the function that makes the handler. The function is inline because several test sources
// may include this header. The tables it passes are inline as well, so that each of those sources
// refers to the same two arrays; as plain constexpr arrays they would be separate objects per
// source, and the definitions of this function would then differ, which the one-definition rule
// forbids. A page that a test loads by a new name needs a row above, and a creator if its class is
// new.
inline IHandler* MakeEffectPageHandler(const std::u16string& name) {
  return MakeHandlerFromRows(effectpagehandlers_rows::kRows, effectpagehandlers_rows::kCreators, name);
}
