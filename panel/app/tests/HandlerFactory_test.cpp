// The handler factory over its whole table: the class each row makes, the handler
// name the object reports, the information handler's mode, the virtual-speaker pages'
// endpoint type and their staying alive while hidden; and the names that must make
// nothing or must be claimed by a contained word.
#include "HandlerFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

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

// Cuts each 16-bit unit down to a char, which keeps the text intact because the panel and handler
// names in these tests are plain ASCII. It serves the failure messages and the name comparison.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// What one row of the factory's table must produce. kMade fills it by position, and the last three
// fields are all int, so swapping two of them still compiles and only shows up as failing checks.
struct Made {
  const char16_t* panel;
  // Points at the type_info that typeid yields for the class. Such objects live until the program
  // ends, so a static table can keep their addresses.
  const std::type_info* type;
  // The text GetName() returns, which doesn't follow from the panel name: SpeakerQuarterEM reports
  // SpeakerEMHandler, PanelStatus reports its own name without a suffix, and the message box,
  // welcome and ENC prompt dialogs report an empty string. The two information panels share a
  // class but report InfoHandler and InfoDetailHandler.
  const char16_t* handlerName;
  int mode;  // -1: not the information handler
  // Nonzero just for the five virtual-speaker pages: 1 for SpeakerVirtual, 4 for SPDIFOutVirtual,
  // 7 for HeadPhoneVirtual, 12 for SpeakerQuarterVirtual and 13 for HeadsetVirtual. The
  // SpeakerVirtualZorvSurroundHeadPhone page has a similar name but expects 0 like the rest.
  int endpointType;
  // The expected IsKeptWhenHidden() result, 1 for the same five pages that have an endpoint type
  // and 0 for the others.
  int kept;
};

// Stands in the same order as kHandlerFactoryRows, because the test pairs the two tables by index.
// A new factory row needs its entry at the same position here. The five rows that match by a
// contained word appear under the bare word, and panels that share a class each keep an entry of
// their own.
const Made kMade[] = {
    {u"MainWindow", &typeid(CMainHandler), u"MainWindow", -1, 0, 0},
    {u"SpeakerEM", &typeid(CSpeakerEMHandler), u"SpeakerEMHandler", -1, 0, 0},
    {u"SpeakerQuarterEM", &typeid(CSpeakerEMHandler), u"SpeakerEMHandler", -1, 0, 0},
    {u"SpeakerSetting", &typeid(CSpeakerSettingHandler), u"SpeakerSettingHandler", -1, 0, 0},
    {u"SpeakerQuarterSetting", &typeid(CSpeakerSettingHandler), u"SpeakerSettingHandler", -1, 0, 0},
    {u"SpeakerDTSSS", &typeid(CSpeakerDTSSSHandler), u"SpeakerDTSSSHandler", -1, 0, 0},
    {u"SpeakerQuarterDTSSS", &typeid(CSpeakerDTSSSHandler), u"SpeakerDTSSSHandler", -1, 0, 0},
    {u"HeadPhoneDTSSS", &typeid(CHeadPhoneDTSSSHandler), u"HeadPhoneDTSSSHandler", -1, 0, 0},
    {u"HDMISamplingRate", &typeid(CHDMISamplingRateHandler), u"HDMISamplingRateHandler", -1, 0, 0},
    {u"HeadPhoneSamplingRate", &typeid(CHeadPhoneSamplingRateHandler), u"HeadPhoneSamplingRateHandler", -1, 0, 0},
    {u"LineInSamplingRate", &typeid(CLineInSamplingRateHandler), u"LineInSamplingRateHandler", -1, 0, 0},
    {u"MicInSamplingRate", &typeid(CMicInSamplingRateHandler), u"MicInSamplingRateHandler", -1, 0, 0},
    {u"DesktopMicSamplingRate", &typeid(CMicInSamplingRateHandler), u"MicInSamplingRateHandler", -1, 0, 0},
    {u"SPDIFInSamplingRate", &typeid(CSPDIFInSamplingRateHandler), u"SPDIFInSamplingRateHandler", -1, 0, 0},
    {u"SPDIFOutSamplingRate", &typeid(CSPDIFOutSamplingRateHandler), u"SPDIFOutSamplingRateHandler", -1, 0, 0},
    {u"SpeakerSamplingRate", &typeid(CSpeakerSamplingRateHandler), u"SpeakerSamplingRateHandler", -1, 0, 0},
    {u"StereoMixSamplingRate", &typeid(CStereoMixSamplingRateHandler), u"StereoMixSamplingRateHandler", -1, 0, 0},
    {u"SpeakerVirtual", &typeid(CSpeakerVirtualHandler), u"SpeakerVirtualHandler", -1, 1, 1},
    {u"SpeakerQuarterVirtual", &typeid(CSpeakerQuarterVirtualHandler), u"SpeakerQuarterVirtualHandler", -1, 12, 1},
    {u"HeadPhoneVirtual", &typeid(CHeadPhoneVirtualHandler), u"HeadPhoneVirtualHandler", -1, 7, 1},
    {u"SPDIFOutVirtual", &typeid(CSPDIFOutVirtualHandler), u"SPDIFOutVirtualHandler", -1, 4, 1},
    {u"HeadPhoneEM", &typeid(CHeadPhoneEMHandler), u"HeadPhoneEMHandler", -1, 0, 0},
    {u"SPDIFOutEM", &typeid(CSPDIFOutEMHandler), u"SPDIFOutEMHandler", -1, 0, 0},
    {u"MicInAEC", &typeid(CMicInAECHandler), u"MicInAECHandler", -1, 0, 0},
    {u"DesktopMicAEC", &typeid(CMicInAECHandler), u"MicInAECHandler", -1, 0, 0},
    {u"MicInENC", &typeid(CMicInENCHandler), u"MicInENCHandler", -1, 0, 0},
    {u"DesktopMicENC", &typeid(CMicInENCHandler), u"MicInENCHandler", -1, 0, 0},
    {u"MicInNoiseReduction", &typeid(CMicInNoiseReductionHandler), u"MicInNoiseReductionHandler", -1, 0, 0},
    {u"DesktopMicNoiseReduction", &typeid(CMicInNoiseReductionHandler), u"MicInNoiseReductionHandler", -1, 0, 0},
    {u"HeadPhoneSetting", &typeid(CHeadPhoneSettingHandler), u"HeadPhoneSettingHandler", -1, 0, 0},
    {u"SPDIFOutSetting", &typeid(CSPDIFOutSettingHandler), u"SPDIFOutSettingHandler", -1, 0, 0},
    {u"PanelDeviceList", &typeid(CPanelDeviceListHandler), u"PanelDeviceListHandler", -1, 0, 0},
    {u"PanelJackMenu", &typeid(CPanelJackMenuHandler), u"PanelJackMenuHandler", -1, 0, 0},
    {u"SystemTray", &typeid(CSystemTrayHandler), u"SystemTrayHandler", -1, 0, 0},
    {u"DialogMessageBox", &typeid(CMessageBoxHandler), u"", -1, 0, 0},
    {u"Dialog_AppSetting", &typeid(CAppSettingHandler), u"AppSettingHandler", -1, 0, 0},
    {u"Dialog_WelcomeMsg", &typeid(CWelcomeMsgHandler), u"", -1, 0, 0},
    {u"Dialog_ENCPromptMsg", &typeid(CENCPromptMsgHandler), u"", -1, 0, 0},
    {u"PanelStatus", &typeid(CPanelStatusHandler), u"PanelStatus", -1, 0, 0},
    {u"PanelProfile", &typeid(CPanelProfileHandler), u"PanelProfile", -1, 0, 0},
    {u"Dialog_AddProFile", &typeid(CProfileAddingDlgHandler), u"Dialog_AddProFile", -1, 0, 0},
    {u"Dialog_DelProFile", &typeid(CProfileDeletingDlgHandler), u"Dialog_DelProFile", -1, 0, 0},
    {u"HDMIVol", &typeid(CHDMIVolHandler), u"HDMIVolHandler", -1, 0, 0},
    {u"HeadPhoneVol", &typeid(CHeadPhoneVolHandler), u"HeadPhoneVolHandler", -1, 0, 0},
    {u"LineInVol", &typeid(CLineInVolHandler), u"LineInVolHandler", -1, 0, 0},
    {u"MicInVol", &typeid(CMicrophoneVolHandler), u"MicrophoneVolHandler", -1, 0, 0},
    {u"DesktopMicVol", &typeid(CMicrophoneVolHandler), u"MicrophoneVolHandler", -1, 0, 0},
    {u"SPDIFInVol", &typeid(CSPDIFInVolHandler), u"SPDIFInVolHandler", -1, 0, 0},
    {u"SPDIFOutVol", &typeid(CSPDIFOutVolHandler), u"SPDIFOutVolHandler", -1, 0, 0},
    {u"SpeakerVol", &typeid(CSpeakerVolHandler), u"SpeakerVolHandler", -1, 0, 0},
    {u"SpeakerQuarterVol", &typeid(CSpeakerVolHandler), u"SpeakerVolHandler", -1, 0, 0},
    {u"StereoMixVol", &typeid(CStereoMixVolHandler), u"StereoMixVolHandler", -1, 0, 0},
    {u"SpeakerHWEQ", &typeid(CSpeakerHWEQHandler), u"SpeakerHWEQ", -1, 0, 0},
    {u"SpeakerQuarterHWEQ", &typeid(CSpeakerHWEQHandler), u"SpeakerHWEQ", -1, 0, 0},
    {u"HeadPhoneHWEQ", &typeid(CSpeakerHWEQHandler), u"SpeakerHWEQ", -1, 0, 0},
    {u"SpeakerFlexBass", &typeid(CFlexBassHandler), u"FlexBassHandler", -1, 0, 0},
    {u"SpeakerEQ", &typeid(CSpeakerEQHandler), u"SpeakerEQHandler", -1, 0, 0},
    {u"SpeakerQuarterEQ", &typeid(CSpeakerQuarterEQHandler), u"SpeakerQuarterEQHandler", -1, 0, 0},
    {u"HeadPhoneEQ", &typeid(CHeadPhoneEQHandler), u"HeadPhoneEQHandler", -1, 0, 0},
    {u"SPDIFOutEQ", &typeid(CSPDIFOutEQHandler), u"SPDIFOutEQHandler", -1, 0, 0},
    {u"SpeakerKaraoke", &typeid(CSpeakerKaraokeHandler), u"SpeakerKaraokeHandler", -1, 0, 0},
    {u"SpeakerQuarterKaraoke", &typeid(CSpeakerKaraokeHandler), u"SpeakerKaraokeHandler", -1, 0, 0},
    {u"HeadPhoneZorvKaroFX", &typeid(CHeadPhoneKaraokeHandler), u"HeadPhoneKaraokeHandler", -1, 0, 0},
    {u"SPDIFOutKaraoke", &typeid(CSPDIFOutKaraokeHandler), u"SPDIFOutKaraokeHandler", -1, 0, 0},
    {u"MicInKaraoke", &typeid(CMicInKaraokeHandler), u"MicInKaraokeHandler", -1, 0, 0},
    {u"MicInZorvMagicVoice", &typeid(CMicInKaraokeHandler), u"MicInKaraokeHandler", -1, 0, 0},
    {u"DesktopMicKaraoke", &typeid(CMicInKaraokeHandler), u"MicInKaraokeHandler", -1, 0, 0},
    {u"DesktopMicZorvMagicVoice", &typeid(CMicInKaraokeHandler), u"MicInKaraokeHandler", -1, 0, 0},
    {u"MicInBoost", &typeid(CMicInBoostHandler), u"MicInBoostHandler", -1, 0, 0},
    {u"DesktopMicBoost", &typeid(CMicInBoostHandler), u"MicInBoostHandler", -1, 0, 0},
    {u"SpeakerZorvSurroundSpeakers", &typeid(CSpeakerZorvSurroundSpeakersHandler), u"SpeakerZorvSurroundSpeakersHandler", -1, 0, 0},
    {u"SpeakerQuarterZorvSurroundSpeakers", &typeid(CSpeakerZorvSurroundSpeakersHandler), u"SpeakerZorvSurroundSpeakersHandler", -1, 0, 0},
    {u"SpeakerZorvSurroundHeadPhone", &typeid(CSpeakerZorvSurroundHeadPhoneHandler), u"SpeakerZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"SpeakerQuarterZorvSurroundHeadPhone", &typeid(CSpeakerZorvSurroundHeadPhoneHandler), u"SpeakerZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"HeadPhoneZorvSurroundHeadPhone", &typeid(CHeadPhoneZorvSurroundHeadPhoneHandler), u"HeadPhoneZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"HeadPhoneZorvSurroundSpeakers", &typeid(CHeadPhoneZorvSurroundSpeakersHandler), u"HeadPhoneZorvSurroundSpeakers", -1, 0, 0},
    {u"DialogInfo", &typeid(CInfoHandler), u"InfoHandler", 1, 0, 0},
    {u"PanelColorPicker", &typeid(CColorPickerHandler), u"ColorPickerHandler", -1, 0, 0},
    {u"MicInBeamForming", &typeid(CMicInBeamFormingHandler), u"MicInBeamForming", -1, 0, 0},
    {u"SpeakerDTSNeoPC", &typeid(CSpeakerDTSNeoPCHandler), u"SpeakerDTSNeoPC", -1, 0, 0},
    {u"SpeakerQuarterDTSNeoPC", &typeid(CSpeakerDTSNeoPCHandler), u"SpeakerDTSNeoPC", -1, 0, 0},
    {u"DialogInfo_DetailWindow", &typeid(CInfoHandler), u"InfoDetailHandler", 0, 0, 0},
    {u"ZorvSmartVolume", &typeid(CZorvSmartVolHandler), u"ZorvSmartVolHandler", -1, 0, 0},
    {u"ZorvDynamicBass", &typeid(CZorvDynamicBassHandler), u"ZorvDynamicBassHandler", -1, 0, 0},
    {u"ZorvAudioBrilliant", &typeid(CZorvAudioBrilliantHandler), u"ZorvAudioBrilliantHandler", -1, 0, 0},
    {u"ZorvVoiceClarity", &typeid(CZorvVoiceClarityHandler), u"ZorvVoiceClarityHandler", -1, 0, 0},
    {u"AGC", &typeid(CAGCHandler), u"AGCHandler", -1, 0, 0},
    {u"SpeakerSurroundMax", &typeid(CSpeakerSurroundMaxHandler), u"SpeakerSurroundMaxHandler", -1, 0, 0},
    {u"SpeakerQuarterSurroundMax", &typeid(CSpeakerSurroundMaxHandler), u"SpeakerSurroundMaxHandler", -1, 0, 0},
    {u"HeadPhoneSurroundMax", &typeid(CHeadPhoneSurroundMaxHandler), u"HeadPhoneSurroundMaxHandler", -1, 0, 0},
    {u"SpeakerVirtualZorvSurroundHeadPhone", &typeid(CSpeakerVirtualZorvSurroundHeadPhoneHandler), u"SpeakerVirtualZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"SpeakerQuarterVirtualZorvSurroundHeadPhone", &typeid(CSpeakerVirtualZorvSurroundHeadPhoneHandler), u"SpeakerVirtualZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"HeadsetDTSSS", &typeid(CHeadsetDTSSSHandler), u"HeadsetDTSSSHandler", -1, 0, 0},
    {u"HeadsetEM", &typeid(CHeadsetEMHandler), u"HeadsetEMHandler", -1, 0, 0},
    {u"HeadsetEQ", &typeid(CHeadsetEQHandler), u"HeadsetEQHandler", -1, 0, 0},
    {u"HeadsetZorvKaroFX", &typeid(CHeadsetKaraokeHandler), u"HeadsetKaraokeHandler", -1, 0, 0},
    {u"HeadsetSamplingRate", &typeid(CHeadsetSamplingRateHandler), u"HeadsetSamplingRateHandler", -1, 0, 0},
    {u"HeadsetSetting", &typeid(CHeadsetSettingHandler), u"HeadsetSettingHandler", -1, 0, 0},
    {u"HeadsetVirtual", &typeid(CHeadsetVirtualHandler), u"HeadsetVirtualHandler", -1, 13, 1},
    {u"HeadsetVol", &typeid(CHeadsetVolHandler), u"HeadsetVolHandler", -1, 0, 0},
    {u"HeadsetZorvSurround", &typeid(CHeadsetZorvSurroundHandler), u"HeadsetZorvSurroundHandler", -1, 0, 0},
    {u"HeadsetZorvSurroundHeadphone", &typeid(CHeadPhoneZorvSurroundHeadPhoneHandler), u"HeadPhoneZorvSurroundHeadPhoneHandler", -1, 0, 0},
    {u"HeadsetZorvSurroundSpeakers", &typeid(CHeadsetZorvSurroundSpeakersHandler), u"HeadsetZorvSurroundSpeakers", -1, 0, 0},
    {u"HeadsetSurroundMax", &typeid(CHeadsetSurroundMaxHandler), u"HeadsetSurroundMaxHandler", -1, 0, 0},
    {u"SpeakerAINoiseReduction", &typeid(CSpeakerAINoiseReductionHandler), u"SpeakerAINoiseReductionHandler", -1, 0, 0},
    {u"HeadPhoneAINoiseReduction", &typeid(CSpeakerAINoiseReductionHandler), u"SpeakerAINoiseReductionHandler", -1, 0, 0},
    {u"MicInAINoiseReduction", &typeid(CMicInAINoiseReductionHandler), u"MicInAINoiseReductionHandler", -1, 0, 0},
    {u"CommunicationSpeakerEQ", &typeid(CCommunicationSpeakerEQHandler), u"CommunicationSpeakerEQHandler", -1, 0, 0},
    {u"CommunicationSpeakerSamplingRate", &typeid(CCommunicationSpeakerSamplingRateHandler), u"CommunicationSpeakerSamplingRateHandler", -1, 0, 0},
    {u"CommunicationSpeakerVol", &typeid(CCommunicationSpeakerVolHandler), u"CommunicationSpeakerVolHandler", -1, 0, 0},
    {u"CommunicationSpeakerAINoiseReduction", &typeid(CCommunicationSpeakerAINoiseReductionHandler), u"CommunicationSpeakerAINoiseReductionHandler", -1, 0, 0},
    {u"VolumeOSD", &typeid(CVolumeOSDHandler), u"VolumeOSDHandler", -1, 0, 0},
};

// Walks both tables with one index, makes each panel's handler and compares the live object with
// its expected entry. Where the row test compares class names as text, this one proves which class
// is really constructed.
TEST(HandlerFactory, EveryRowMakesItsClassUnderItsHandlerName) {
  // Has to stop the test on a mismatch, since the loop below uses one index for both tables and a
  // longer kMade would read past the factory's rows. It also makes a row added to the factory fail
  // here until kMade has an entry for it.
  ASSERT_EQ(std::size(kMade), static_cast<size_t>(kHandlerFactoryRowCount));
  for (size_t i = 0; i < std::size(kMade); ++i) {
    const Made& row = kMade[i];
    // The trace lasts until the end of this pass of the loop, so each failure below is reported
    // with the panel it belongs to.
    SCOPED_TRACE(Narrow(row.panel));
    // Making one side a u16string compares the text; two bare char16_t pointers would compare
    // addresses. After a row inserted in only one table, the following pairs are shifted as well,
    // so the lowest row number reported shows where the tables part.
    EXPECT_EQ(kHandlerFactoryRows[i].name, std::u16string(row.panel)) << "row " << i;
    // The panel name comes from kMade, not from the factory's row, so the checks below still fit
    // their entry when the order of the two tables differs. The caller holds the object until it
    // calls Release().
    IHandler* handler = HandlerFactory(row.panel);
    // Everything below dereferences the handler, so a null result has to end the test here.
    ASSERT_NE(handler, nullptr);
    // Applied to the dereferenced pointer, typeid gives the class of the object itself, not
    // IHandler. The match is exact: an object of a class derived from the expected one fails,
    // where a dynamic_cast would let it pass. The name() text is only for the message, and its
    // spelling depends on the compiler.
    EXPECT_EQ(typeid(*handler), *row.type) << typeid(*handler).name();
    EXPECT_EQ(Narrow(handler->GetName()), Narrow(row.handlerName));
    auto* info = dynamic_cast<CInfoHandler*>(handler);
    // Only the information handler has a mode to ask for, so a failed cast counts as -1.
    // DialogInfo must give 1 and DialogInfo_DetailWindow 0, which tells apart two panels that the
    // type check sees as the same class.
    EXPECT_EQ(info != nullptr ? info->GetMode() : -1, row.mode);
    auto* base = dynamic_cast<CBaseHandler*>(handler);
    // The endpoint type is read through CBaseHandler, so each row's handler must derive from it.
    // The check is fatal because the next line uses the pointer.
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetEndpointType(), row.endpointType);
    EXPECT_EQ(handler->IsKeptWhenHidden(), row.kept);
    // Each call makes an object of its own.
    IHandler* second = HandlerFactory(row.panel);
    // The first object must still be held at this point. Were it released before the second call,
    // a new object could land at the same address and the comparison would say nothing about
    // sharing.
    EXPECT_NE(second, handler);
    // Each HandlerFactory call is paired with one Release(), and neither pointer is used
    // afterwards.
    second->Release();
    handler->Release();
  }
}

// Covers the lookup from the outside, with names that are mostly no row's own. A null type in a
// case means the factory must return null; any other case names the exact class it must make.
TEST(HandlerFactory, NamesOutsideTheRowsMakeNothingAndContainedWordsClaimTheRest) {
  struct Case {
    const char16_t* name;
    const std::type_info* type;  // null: no handler
  };
  // MainWindow2 and DialogInfo_Legal begin with a row's name and still make nothing, as a plain
  // row needs the whole name. HeadsetZorvSurroundHeadPhone misses by one capital letter, while the
  // spelling with "phone" in lower case is a row. ZorvAudioBrilliantZorvDynamicBass holds the
  // words of rows 84 and 83, and row 83 decides although its word comes second in the name. The
  // contained words are case-sensitive too, so agc and zorvsmartvolume make nothing.
  const Case cases[] = {
      {u"", nullptr},
      {u"speakereq", nullptr},
      {u"SPEAKEREQ", nullptr},
      {u"SpeakerEQ ", nullptr},
      {u" SpeakerEQ", nullptr},
      {u"MainWindow2", nullptr},
      {u"HeadsetZorvSurroundHeadPhone", nullptr},
      {u"SpeakerQuarterSamplingRate", nullptr},
      {u"DialogInfo_Legal", nullptr},
      {u"agc", nullptr},
      {u"SpeakerEQ", &typeid(CSpeakerEQHandler)},
      {u"SpeakerQuarterEQ", &typeid(CSpeakerQuarterEQHandler)},
      {u"HeadsetZorvSurroundHeadphone", &typeid(CHeadPhoneZorvSurroundHeadPhoneHandler)},
      // A contained word claims any name around it; the first such row wins.
      {u"AGC", &typeid(CAGCHandler)},
      {u"MicInAGC", &typeid(CAGCHandler)},
      {u"xAGCx", &typeid(CAGCHandler)},
      {u"SpeakerZorvSmartVolume", &typeid(CZorvSmartVolHandler)},
      {u"ZorvSmartVolumePanel2", &typeid(CZorvSmartVolHandler)},
      {u"ZorvSmartVolumeAGC", &typeid(CZorvSmartVolHandler)},
      {u"AGCZorvVoiceClarity", &typeid(CZorvVoiceClarityHandler)},
      {u"HeadPhoneZorvDynamicBass", &typeid(CZorvDynamicBassHandler)},
      {u"ZorvAudioBrilliantZorvDynamicBass", &typeid(CZorvDynamicBassHandler)},
      {u"zorvsmartvolume", nullptr},
  };
  for (const Case& c : cases) {
    // Puts the name into each failure message; for the empty name the trace text is empty as well.
    SCOPED_TRACE(Narrow(c.name));
    IHandler* handler = HandlerFactory(c.name);
    if (c.type == nullptr) {
      EXPECT_EQ(handler, nullptr);
      // With no handler expected there is no type to compare and nothing to release, so the loop
      // goes on to the next name.
      continue;
    }
    // Guards the typeid below, which throws std::bad_typeid when it is given a dereferenced null
    // pointer.
    ASSERT_NE(handler, nullptr);
    // Compares the exact class again, which matters for SpeakerEQ and SpeakerQuarterEQ: each has a
    // class of its own, and a mix-up of the two must fail.
    EXPECT_EQ(typeid(*handler), *c.type) << typeid(*handler).name();
    handler->Release();
  }
}

}  // namespace
