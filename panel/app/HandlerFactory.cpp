#include "HandlerFactory.h"

#include <cstring>
#include <new>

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

template <class Handler>
IHandler* Make(int) {
  return new (std::nothrow) Handler();
}

IHandler* MakeInfo(int mode) { return new (std::nothrow) CInfoHandler(mode); }

struct Creator {
  const char* className;
  IHandler* (*make)(int mode);
};

// Every class a row names, in the order the rows first name them.
constexpr Creator kCreators[] = {
    {"CMainHandler", &Make<CMainHandler>},
    {"CSpeakerEMHandler", &Make<CSpeakerEMHandler>},
    {"CSpeakerSettingHandler", &Make<CSpeakerSettingHandler>},
    {"CSpeakerDTSSSHandler", &Make<CSpeakerDTSSSHandler>},
    {"CHeadPhoneDTSSSHandler", &Make<CHeadPhoneDTSSSHandler>},
    {"CHDMISamplingRateHandler", &Make<CHDMISamplingRateHandler>},
    {"CHeadPhoneSamplingRateHandler", &Make<CHeadPhoneSamplingRateHandler>},
    {"CLineInSamplingRateHandler", &Make<CLineInSamplingRateHandler>},
    {"CMicInSamplingRateHandler", &Make<CMicInSamplingRateHandler>},
    {"CSPDIFInSamplingRateHandler", &Make<CSPDIFInSamplingRateHandler>},
    {"CSPDIFOutSamplingRateHandler", &Make<CSPDIFOutSamplingRateHandler>},
    {"CSpeakerSamplingRateHandler", &Make<CSpeakerSamplingRateHandler>},
    {"CStereoMixSamplingRateHandler", &Make<CStereoMixSamplingRateHandler>},
    {"CSpeakerVirtualHandler", &Make<CSpeakerVirtualHandler>},
    {"CSpeakerQuarterVirtualHandler", &Make<CSpeakerQuarterVirtualHandler>},
    {"CHeadPhoneVirtualHandler", &Make<CHeadPhoneVirtualHandler>},
    {"CSPDIFOutVirtualHandler", &Make<CSPDIFOutVirtualHandler>},
    {"CHeadPhoneEMHandler", &Make<CHeadPhoneEMHandler>},
    {"CSPDIFOutEMHandler", &Make<CSPDIFOutEMHandler>},
    {"CMicInAECHandler", &Make<CMicInAECHandler>},
    {"CMicInENCHandler", &Make<CMicInENCHandler>},
    {"CMicInNoiseReductionHandler", &Make<CMicInNoiseReductionHandler>},
    {"CHeadPhoneSettingHandler", &Make<CHeadPhoneSettingHandler>},
    {"CSPDIFOutSettingHandler", &Make<CSPDIFOutSettingHandler>},
    {"CPanelDeviceListHandler", &Make<CPanelDeviceListHandler>},
    {"CPanelJackMenuHandler", &Make<CPanelJackMenuHandler>},
    {"CSystemTrayHandler", &Make<CSystemTrayHandler>},
    {"CMessageBoxHandler", &Make<CMessageBoxHandler>},
    {"CAppSettingHandler", &Make<CAppSettingHandler>},
    {"CWelcomeMsgHandler", &Make<CWelcomeMsgHandler>},
    {"CENCPromptMsgHandler", &Make<CENCPromptMsgHandler>},
    {"CPanelStatusHandler", &Make<CPanelStatusHandler>},
    {"CPanelProfileHandler", &Make<CPanelProfileHandler>},
    {"CProfileAddingDlgHandler", &Make<CProfileAddingDlgHandler>},
    {"CProfileDeletingDlgHandler", &Make<CProfileDeletingDlgHandler>},
    {"CHDMIVolHandler", &Make<CHDMIVolHandler>},
    {"CHeadPhoneVolHandler", &Make<CHeadPhoneVolHandler>},
    {"CLineInVolHandler", &Make<CLineInVolHandler>},
    {"CMicrophoneVolHandler", &Make<CMicrophoneVolHandler>},
    {"CSPDIFInVolHandler", &Make<CSPDIFInVolHandler>},
    {"CSPDIFOutVolHandler", &Make<CSPDIFOutVolHandler>},
    {"CSpeakerVolHandler", &Make<CSpeakerVolHandler>},
    {"CStereoMixVolHandler", &Make<CStereoMixVolHandler>},
    {"CSpeakerHWEQHandler", &Make<CSpeakerHWEQHandler>},
    {"CFlexBassHandler", &Make<CFlexBassHandler>},
    {"CSpeakerEQHandler", &Make<CSpeakerEQHandler>},
    {"CSpeakerQuarterEQHandler", &Make<CSpeakerQuarterEQHandler>},
    {"CHeadPhoneEQHandler", &Make<CHeadPhoneEQHandler>},
    {"CSPDIFOutEQHandler", &Make<CSPDIFOutEQHandler>},
    {"CSpeakerKaraokeHandler", &Make<CSpeakerKaraokeHandler>},
    {"CHeadPhoneKaraokeHandler", &Make<CHeadPhoneKaraokeHandler>},
    {"CSPDIFOutKaraokeHandler", &Make<CSPDIFOutKaraokeHandler>},
    {"CMicInKaraokeHandler", &Make<CMicInKaraokeHandler>},
    {"CMicInBoostHandler", &Make<CMicInBoostHandler>},
    {"CSpeakerZorvSurroundSpeakersHandler", &Make<CSpeakerZorvSurroundSpeakersHandler>},
    {"CSpeakerZorvSurroundHeadPhoneHandler", &Make<CSpeakerZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundHeadPhoneHandler", &Make<CHeadPhoneZorvSurroundHeadPhoneHandler>},
    {"CHeadPhoneZorvSurroundSpeakersHandler", &Make<CHeadPhoneZorvSurroundSpeakersHandler>},
    {"CInfoHandler", &MakeInfo},
    {"CColorPickerHandler", &Make<CColorPickerHandler>},
    {"CMicInBeamFormingHandler", &Make<CMicInBeamFormingHandler>},
    {"CSpeakerDTSNeoPCHandler", &Make<CSpeakerDTSNeoPCHandler>},
    {"CZorvSmartVolHandler", &Make<CZorvSmartVolHandler>},
    {"CZorvDynamicBassHandler", &Make<CZorvDynamicBassHandler>},
    {"CZorvAudioBrilliantHandler", &Make<CZorvAudioBrilliantHandler>},
    {"CZorvVoiceClarityHandler", &Make<CZorvVoiceClarityHandler>},
    {"CAGCHandler", &Make<CAGCHandler>},
    {"CSpeakerSurroundMaxHandler", &Make<CSpeakerSurroundMaxHandler>},
    {"CHeadPhoneSurroundMaxHandler", &Make<CHeadPhoneSurroundMaxHandler>},
    {"CSpeakerVirtualZorvSurroundHeadPhoneHandler", &Make<CSpeakerVirtualZorvSurroundHeadPhoneHandler>},
    {"CHeadsetDTSSSHandler", &Make<CHeadsetDTSSSHandler>},
    {"CHeadsetEMHandler", &Make<CHeadsetEMHandler>},
    {"CHeadsetEQHandler", &Make<CHeadsetEQHandler>},
    {"CHeadsetKaraokeHandler", &Make<CHeadsetKaraokeHandler>},
    {"CHeadsetSamplingRateHandler", &Make<CHeadsetSamplingRateHandler>},
    {"CHeadsetSettingHandler", &Make<CHeadsetSettingHandler>},
    {"CHeadsetVirtualHandler", &Make<CHeadsetVirtualHandler>},
    {"CHeadsetVolHandler", &Make<CHeadsetVolHandler>},
    {"CHeadsetZorvSurroundHandler", &Make<CHeadsetZorvSurroundHandler>},
    {"CHeadsetZorvSurroundSpeakersHandler", &Make<CHeadsetZorvSurroundSpeakersHandler>},
    {"CHeadsetSurroundMaxHandler", &Make<CHeadsetSurroundMaxHandler>},
    {"CSpeakerAINoiseReductionHandler", &Make<CSpeakerAINoiseReductionHandler>},
    {"CMicInAINoiseReductionHandler", &Make<CMicInAINoiseReductionHandler>},
    {"CCommunicationSpeakerEQHandler", &Make<CCommunicationSpeakerEQHandler>},
    {"CCommunicationSpeakerSamplingRateHandler", &Make<CCommunicationSpeakerSamplingRateHandler>},
    {"CCommunicationSpeakerVolHandler", &Make<CCommunicationSpeakerVolHandler>},
    {"CCommunicationSpeakerAINoiseReductionHandler", &Make<CCommunicationSpeakerAINoiseReductionHandler>},
    {"CVolumeOSDHandler", &Make<CVolumeOSDHandler>},};

}  // namespace

IHandler* HandlerFactory(const std::u16string& name) {
  const HandlerFactoryRow* row = FindHandlerFactoryRow(name);
  if (row == nullptr) return nullptr;
  for (const Creator& creator : kCreators) {
    if (std::strcmp(creator.className, row->className) == 0) return creator.make(row->mode);
  }
  return nullptr;
}
