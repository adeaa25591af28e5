/*
 * Turns the class name that a factory row gives into a call of a function that makes that class.
 * HandlerFactory hands the requested name, the shared row table and the local creator table to
 * MakeHandlerFromRows, which does the matching and the construction. The creator table is the only
 * place here where the text of a class name meets the real type, which is why this code includes
 * the header of every page and dialog handler. The tables are constant and nothing is cached
 * between calls, so two requests for the same name do not share an object through this code.
 */
#include "HandlerFactory.h"

#include "AGCHandler.h"
#include "AINoiseReductionHandlers.h"
#include "AppSettingHandler.h"
#include "ColorPickerHandler.h"
#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "EQEndpointHandlers.h"
#include "FlexBassHandler.h"
#include "HeadsetSettingHandler.h"
#include "InfoHandler.h"
#include "KaraokeEMEndpointHandlers.h"
#include "HandlerFactoryRows.h"
#include "MainHandler.h"
#include "MessageDialogHandlers.h"
#include "MicInHandlers.h"
#include "MicInKaraokeHandler.h"
#include "PanelDeviceListHandler.h"
#include "PanelStatusHandler.h"
#include "ProfileAddingDlgHandler.h"
#include "ProfileDeletingDlgHandler.h"
#include "SamplingRateHandler.h"
#include "SettingHandler.h"
#include "SpeakerVolHandler.h"
#include "CaptureVolHandlers.h"
#include "SpeakerHWEQHandler.h"
#include "SurroundMaxHandler.h"
#include "SystemTrayHandler.h"
#include "VirtualZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundSpeakersHandler.h"
#include "VirtualHandler.h"
#include "VolumeOSDHandler.h"
#include "ZorvLevelHandlers.h"
#include "PanelProfileHandler.h"

namespace {

// CInfoHandler needs its own maker because its constructor demands a mode and the class has no
// default constructor, which MakeHandler relies on. Mode 1 makes the information dialog's handler
// and mode 0 the detail window's, so one class entry serves two markup names. The nothrow form of
// new gives null when the object's storage cannot be had, which the caller of the factory has to
// expect.
IHandler* MakeInfo(int mode) { return new (std::nothrow) CInfoHandler(mode); }

// Every class a row names, in the order the rows first name them.
constexpr HandlerCreator kCreators[] = {
    {"CMainHandler", &MakeHandler<CMainHandler>},
    {"CSpeakerEMHandler", &MakeHandler<CSpeakerEMHandler>},
    {"CSpeakerSettingHandler", &MakeHandler<CSpeakerSettingHandler>},
    {"CSpeakerDTSSSHandler", &MakeHandler<CSpeakerDTSSSHandler>},
    {"CHeadPhoneDTSSSHandler", &MakeHandler<CHeadPhoneDTSSSHandler>},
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
    {"CHeadPhoneEMHandler", &MakeHandler<CHeadPhoneEMHandler>},
    {"CSPDIFOutEMHandler", &MakeHandler<CSPDIFOutEMHandler>},
    {"CMicInAECHandler", &MakeHandler<CMicInAECHandler>},
    {"CMicInENCHandler", &MakeHandler<CMicInENCHandler>},
    {"CMicInNoiseReductionHandler", &MakeHandler<CMicInNoiseReductionHandler>},
    {"CHeadPhoneSettingHandler", &MakeHandler<CHeadPhoneSettingHandler>},
    {"CSPDIFOutSettingHandler", &MakeHandler<CSPDIFOutSettingHandler>},
    {"CPanelDeviceListHandler", &MakeHandler<CPanelDeviceListHandler>},
    {"CPanelJackMenuHandler", &MakeHandler<CPanelJackMenuHandler>},
    {"CSystemTrayHandler", &MakeHandler<CSystemTrayHandler>},
    {"CMessageBoxHandler", &MakeHandler<CMessageBoxHandler>},
    {"CAppSettingHandler", &MakeHandler<CAppSettingHandler>},
    {"CWelcomeMsgHandler", &MakeHandler<CWelcomeMsgHandler>},
    {"CENCPromptMsgHandler", &MakeHandler<CENCPromptMsgHandler>},
    {"CPanelStatusHandler", &MakeHandler<CPanelStatusHandler>},
    {"CPanelProfileHandler", &MakeHandler<CPanelProfileHandler>},
    {"CProfileAddingDlgHandler", &MakeHandler<CProfileAddingDlgHandler>},
    {"CProfileDeletingDlgHandler", &MakeHandler<CProfileDeletingDlgHandler>},
    {"CHDMIVolHandler", &MakeHandler<CHDMIVolHandler>},
    {"CHeadPhoneVolHandler", &MakeHandler<CHeadPhoneVolHandler>},
    {"CLineInVolHandler", &MakeHandler<CLineInVolHandler>},
    {"CMicrophoneVolHandler", &MakeHandler<CMicrophoneVolHandler>},
    {"CSPDIFInVolHandler", &MakeHandler<CSPDIFInVolHandler>},
    {"CSPDIFOutVolHandler", &MakeHandler<CSPDIFOutVolHandler>},
    {"CSpeakerVolHandler", &MakeHandler<CSpeakerVolHandler>},
    {"CStereoMixVolHandler", &MakeHandler<CStereoMixVolHandler>},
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
    {"CSpeakerZorvSurroundSpeakersHandler", &MakeHandler<CSpeakerZorvSurroundSpeakersHandler>},
    {"CSpeakerZorvSurroundHeadPhoneHandler", &MakeHandler<CSpeakerZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundHeadPhoneHandler", &MakeHandler<CHeadPhoneZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundSpeakersHandler", &MakeHandler<CHeadPhoneZorvSurroundSpeakersHandler>},
    {"CInfoHandler", &MakeInfo},
    {"CColorPickerHandler", &MakeHandler<CColorPickerHandler>},
    {"CMicInBeamFormingHandler", &MakeHandler<CMicInBeamFormingHandler>},
    {"CSpeakerDTSNeoPCHandler", &MakeHandler<CSpeakerDTSNeoPCHandler>},
    {"CZorvSmartVolHandler", &MakeHandler<CZorvSmartVolHandler>},
    {"CZorvDynamicBassHandler", &MakeHandler<CZorvDynamicBassHandler>},
    {"CZorvAudioBrilliantHandler", &MakeHandler<CZorvAudioBrilliantHandler>},
    {"CZorvVoiceClarityHandler", &MakeHandler<CZorvVoiceClarityHandler>},
    {"CAGCHandler", &MakeHandler<CAGCHandler>},
    {"CSpeakerSurroundMaxHandler", &MakeHandler<CSpeakerSurroundMaxHandler>},
    {"CHeadPhoneSurroundMaxHandler", &MakeHandler<CHeadPhoneSurroundMaxHandler>},
    {"CSpeakerVirtualZorvSurroundHeadPhoneHandler", &MakeHandler<CSpeakerVirtualZorvSurroundHeadPhoneHandler>},
    {"CHeadsetDTSSSHandler", &MakeHandler<CHeadsetDTSSSHandler>},
    {"CHeadsetEMHandler", &MakeHandler<CHeadsetEMHandler>},
    {"CHeadsetEQHandler", &MakeHandler<CHeadsetEQHandler>},
    {"CHeadsetKaraokeHandler", &MakeHandler<CHeadsetKaraokeHandler>},
    {"CHeadsetSamplingRateHandler", &MakeHandler<CHeadsetSamplingRateHandler>},
    {"CHeadsetSettingHandler", &MakeHandler<CHeadsetSettingHandler>},
    {"CHeadsetVirtualHandler", &MakeHandler<CHeadsetVirtualHandler>},
    {"CHeadsetVolHandler", &MakeHandler<CHeadsetVolHandler>},
    {"CHeadsetZorvSurroundHandler", &MakeHandler<CHeadsetZorvSurroundHandler>},
    {"CHeadsetZorvSurroundSpeakersHandler", &MakeHandler<CHeadsetZorvSurroundSpeakersHandler>},
    {"CHeadsetSurroundMaxHandler", &MakeHandler<CHeadsetSurroundMaxHandler>},
    {"CSpeakerAINoiseReductionHandler", &MakeHandler<CSpeakerAINoiseReductionHandler>},
    {"CMicInAINoiseReductionHandler", &MakeHandler<CMicInAINoiseReductionHandler>},
    {"CCommunicationSpeakerEQHandler", &MakeHandler<CCommunicationSpeakerEQHandler>},
    {"CCommunicationSpeakerSamplingRateHandler", &MakeHandler<CCommunicationSpeakerSamplingRateHandler>},
    {"CCommunicationSpeakerVolHandler", &MakeHandler<CCommunicationSpeakerVolHandler>},
    {"CCommunicationSpeakerAINoiseReductionHandler", &MakeHandler<CCommunicationSpeakerAINoiseReductionHandler>},
    {"CVolumeOSDHandler", &MakeHandler<CVolumeOSDHandler>},};

}  // namespace

// The compiler checks the type in a creator entry but not the text beside it, so that text must be
// spelled exactly as the rows spell the class. A new handler therefore takes three steps: its
// header included above, an entry in kCreators, and a row that names it. The creator table's own
// order carries no priority between markup names; that is decided by the order of the rows. A null
// result is an ordinary outcome for an unknown name and must be checked before use.
IHandler* HandlerFactory(const std::u16string& name) {
  return MakeHandlerFromRows(kHandlerFactoryRows, kCreators, name);
}
