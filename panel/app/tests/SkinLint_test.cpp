// The lint of the default skin in the laid-out program folder: every markup file
// loads through the markup controller, holds every name the program looks up in it,
// binds its root as the program expects (dialogs by their factory row, windows and
// menus whose handler the program binds first by none), names only images that
// exist, and asks only for language keys that both languages hold. A failure names
// the file and the name.
#include <fstream>
#include <set>

#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinProgramFixture.h"
#include "SknWindow.h"
#include "VirtualHandler.h"
#include "XmlReader.h"
#include "ZorvSurroundSpeakersHandler.h"

namespace {

using namespace skin_program;

// The device list's rows: endpoint key, row panel, entry, default-device indicator.
struct Row {
  // `key` is the stem of the page files ("apo" + key + "Vol.skn"), while `entry` names both a
  // radio button of the main window and a jack menu file. The columns are written out because they
  // don't derive from one another: "Speaker" goes with "MenuSpeakers", and "StereoMix" with
  // "PanelStereoMixer".
  const char16_t *key, *panel, *entry, *indicator;
};
// Read twice: Rules() turns the rows into page and menu rules, and the device list test looks up
// their three controls in MainWindow.skn. A new row therefore needs its menu file, its first page
// and its controls in the skin before the tests pass again.
const Row kRows[] = {
    {u"Speaker", u"PanelSpeaker", u"MenuSpeakers", u"DefaultSpeakers"},
    {u"SpeakerQuarter", u"PanelSpeakerQuarter", u"MenuSpeakersQuarter", u"DefaultSpeakersQuarter"},
    {u"HeadPhone", u"PanelHeadPhone", u"MenuHeadPhone", u"DefaultHeadPhone"},
    {u"Headset", u"PanelHeadset", u"MenuHeadset", u"DefaultHeadset"},
    {u"HDMI", u"PanelHDMI", u"MenuHDMI", u"DefaultHDMI"},
    {u"SPDIFOut", u"PanelSPDIFOut", u"MenuSPDIFOut", u"DefaultSPDIFOut"},
    {u"CommunicationSpeaker", u"PanelCommunicationSpeaker", u"MenuCommunicationSpeaker", u"DefaultCommunicationSpeaker"},
    {u"MicIn", u"PanelMicIn", u"MenuMicIn", u"DefaultMicIn"},
    {u"DesktopMic", u"PanelDesktopMic", u"MenuDesktopMic", u"DefaultDesktopMic"},
    {u"LineIn", u"PanelLineIn", u"MenuLineIn", u"DefaultLineIn"},
    {u"SPDIFIn", u"PanelSPDIFIn", u"MenuSPDIFIn", u"DefaultSPDIFIn"},
    {u"SPDIFInRCA", u"PanelSPDIFInRCA", u"MenuSPDIFInRCA", u"DefaultSPDIFInRCA"},
    {u"StereoMix", u"PanelStereoMixer", u"MenuStereoMixer", u"DefaultStereoMixer"},
    {u"LEDLight", u"PanelLEDLight", u"MenuLEDLight", u"DefaultLEDLight"},
};

// Cuts a rule's name list at its bars. "A|B" gives "A" with the bar at 1, then starts again at 2,
// finds no further bar, takes the end of the string and gives "B". An empty list gives no names,
// so such a rule checks no controls.
std::vector<std::u16string> Split(const std::u16string& s) {
  std::vector<std::u16string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t bar = s.find(u'|', at);
    // The last name has no bar behind it. Taking the end of the string in its place also carries
    // `at` past the size below, which ends the loop.
    if (bar == std::u16string::npos) bar = s.size();
    // Two bars in a row, or one at either end, enclose nothing and yield no name. Lists can thus
    // be joined with a spare bar without asking the markup for a control with an empty name.
    if (bar > at) out.push_back(s.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

// How the program opens a file, and the names it looks up there ('|'-separated).
enum class Kind { Dialog, BoundWindow, BoundMenu, Page };
// One line of the lint: which file to load, how to load it and what has to be found in it. With
// empty `names` the file still has to load, bind its root as its kind demands and name images that
// exist.
struct FileRule {
  std::string file;
  Kind kind;
  std::u16string root;  // the dialog's row, the page's root name; none for bound files
  std::u16string names;
};

// Builds the whole rule list afresh on each call. It serves two tests: the markup test checks the
// rules, and the language test uses them just to load the files and gather their keys. A markup
// file added to the skin folder needs a rule here, or the markup test fails on it.
std::vector<FileRule> Rules() {
  // The files whose name, root or controls follow no pattern come first, written out one by one.
  // The LED page shows why: its file is apoPanelLEDLight.skn but its root is "PanelColorPicker".
  // The loops below cover the pages that repeat per endpoint.
  std::vector<FileRule> rules = {
      {"MainWindow.skn", Kind::BoundWindow, u"",
       u"BtnClose|BtnMinimize|BtnMainLogo|BtnSetting|BtnInfo|PanelSwitchButton|SpeakerMute|CommuniSpeakerMute|"
       u"EnableSmartVol|EnableGX|BtnASIO|EnableENC|SpeakerVol|CommuniSpeakerVol|Img_Speaker_Mini|Img_Headphone_Mini|"
       u"Img_CommuniSpeaker_HPMini|Img_CommuniSpeaker_VolUp|Img_CommuniSpeaker_VolDown|PanelStatus|PanelProfile|"
       u"PanelDeviceList|PanelDeviceIconList|ScrollUp|ScrollDown"},
      {"PanelStatus.skn", Kind::Page, u"PanelStatus",
       u"2|4|5.1|7.1|2/|4/|5.1/|KHz|KHz2|KHz3|KHzVaule|Render_Method|Capture_Method|Out|In|dts|OutWrapPanel|"
       u"InWrapPanel|DTSWrapPanel|EQ|EM|VSS|FB|KS|VF|ZSS|ZSH|VirtualZorvSurroundHP|AB|DB|SVN|VC|SMX|AINROut|KR|MV|"
       u"ENC|AEC|BF|NR|AINRIn|SS|Neo:PC|Interactive"},
      {"PanelProfile.skn", Kind::Page, u"PanelProfile",
       u"PanelProfileList|ScrollLeft|ScrollRight|AddProfile|DeleteProfile"},
      {"PanelDeviceList.skn", Kind::Page, u"PanelDeviceList", u"PanelDeviceIconList|ScrollUp|ScrollDown"},
      {"VolumeOSD.skn", Kind::BoundWindow, u"", u"SpeakerVol|CommuniSpeakerVol"},
      {"SystemTrayLClick.skn", Kind::BoundWindow, u"", u"SpeakerMute|SpeakerVol"},
      {"SystemTrayRClick.skn", Kind::BoundMenu, u"",
       u"OpenMainWnd|VolumeControl|WindowMediaPlayer|SoundRecorder|MultimediaProperties|ASIO|Settings|AppClose"},
      {"MenuTextBox.skn", Kind::BoundMenu, u"", u"TextBox_Cut|TextBox_Copy|TextBox_Paste|TextBox_Delete|TextBox_SelectAll"},
      {"DialogMessageBox.skn", Kind::Dialog, u"DialogMessageBox",
       u"Message_Title|Message_Text|ConfirmIcon|WarningIcon|ErrorIcon|BtnClose|BtnWinClose|BtnYes|BtnNo"},
      {"Dialog_WelcomeMsg.skn", Kind::Dialog, u"Dialog_WelcomeMsg", u"BtnExit|BtnDisableWelcomeMsg"},
      {"Dialog_ENCPromptMsg.skn", Kind::Dialog, u"Dialog_ENCPromptMsg", u"BtnExit|BtnDisableENCPromptMsg"},
      {"Dialog_AddProFile.skn", Kind::Dialog, u"Dialog_AddProFile",
       u"AddProfileName|AddProfileDescription|AddProFileBtnYes|AddProFileBtnNo"},
      {"Dialog_DelProFile.skn", Kind::Dialog, u"Dialog_DelProFile",
       u"DelProfileBox|PanelProfileSeletDescription|DelProFileBtnYes|DelProFileBtnNo"},
      {"Dialog_AppSetting.skn", Kind::Dialog, u"Dialog_AppSetting",
       u"AudioDevice|Skin|MultiLanguage|SystemTray|DisableWelcomeMsg|VolumeOSD|UITransparent|Apply|OK|Cancel|BtnWinClose"},
      {"DialogInfo.skn", Kind::Dialog, u"DialogInfo",
       u"AudioCodec|DriverVer|FirmwareVer|DirectXVer|CPLVer|LogoCanvas|BtnUrl|BtnExit|BtnClose|BtnDetail|BtnLegal|"
       u"LogoOrvel|LogoOrvelEM|LogoOrvelEQ|LogoOrvelFBII|LogoOrvelSVN|LogoOrvelVSS|LogoKaroFX|LogoPitchShifting|"
       u"LogoVocalFading|LogoSingingEcho|LogoQuenda|LogoAudioBrilliant|LogoDynamicBass|LogoSmartVolume|"
       u"LogoVoiceClarity|LogoMurmix|LogoMurmixNR|LogoMurmixAEC|LogoMurmixBF|LogoMurmixENC|LogoSurround|"
       u"LogoSurroundHeadphone|LogoSurroundSpeaker|LogoSurroundMax|Logo3DEX|LogoPro|LogoMagicVoice"},
      {"DialogInfo_DetailWindow.skn", Kind::Dialog, u"DialogInfo_DetailWindow",
       u"item|itemVer|itemDate|PanelDetailList|ArrowUp|ArrowDown|DetailWindowExit|DetailWindowClose"},
      // The legal window has no factory row of its own: it binds the information handler.
      {"DialogInfo_Legal.skn", Kind::Dialog, u"DialogInfo", u""},
      {"apoPanelLEDLight.skn", Kind::Page, u"PanelColorPicker",
       u"BtnEnableLED|BtnSave|Color01|Color02|Color03|Color04|Color05|Color06|Color07|ColorPicker|BtnPickColor|"
       u"EditRGB_R|EditRGB_G|EditRGB_B|ComboBoxLightMode|ComboBoxMultiLightMode|SldSpeed"},
      {"apoMicInAGC.skn", Kind::Page, u"MicInAGC", u"BtnEnableAGC|AGC"},
  };
  // The equaliser and the bass-and-treble pages of the endpoints that have them.
  const std::u16string eqNames =
      u"Hz30|Hz60|Hz120|Hz250|Hz500|Hz1K|Hz2K|Hz4K|Hz8K|Hz16K|BtnDance|BtnRap|BtnMetal|BtnJazz|BtnSoftRock|BtnRock|"
      u"BtnLive|BtnTreble|BtnBass|BtnClassic|BtnVocal|BtnDefault|BtnUserDefine|Text30|Text60|Text120|Text250|Text500|"
      u"Text1K|Text2K|Text4K|Text8K|Text16K|Text+20|Text-20|Text0|TextDB1|TextDB2|TextDB3|BtnEnableEQ|EQ_Logo|BtnSave|"
      u"BtnDelete|EQProfileName|EQProfileList";
  // The pattern of the endpoint loops: for "Headset" the file is apoHeadsetEQ.skn and the root
  // "HeadsetEQ". A key belongs in the list just when the skin has that file, since a rule without
  // a file fails to load and a file without a rule is reported too.
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset", u"SPDIFOut",
                              u"CommunicationSpeaker"})
    rules.push_back({"apo" + Ascii(key) + "EQ.skn", Kind::Page, std::u16string(key) + u"EQ", eqNames});
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone"})
    rules.push_back({"apo" + Ascii(key) + "HWEQ.skn", Kind::Page, std::u16string(key) + u"HWEQ", u"BassLevel|TrebleLevel"});
  // The sample-rate pages of the endpoints the factory serves.
  const std::u16string rateNames =
      u"Canvas16000|Canvas44100|Canvas48000|Canvas88200|Canvas96000|Canvas176400|Canvas192000|Canvas384000|Hz16000|"
      u"Hz44100|Hz48000|Hz88200|Hz96000|Hz176400|Hz192000|Hz384000|Diagram16000|Diagram44100|Diagram48000|Diagram88200|"
      u"Diagram96000|Diagram176400|Diagram192000|Diagram384000|CanvasDTSInteractive|DTSInteractive|CanvasBitDepth|"
      u"BitDepth16|BitDepth24|BitDepth32|Canvas16|Canvas24|Canvas32|Diagram16Bits|Diagram24Bits|Diagram32Bits|"
      u"DiagramBits";
  // These keys are the endpoint keys of kRows, so the stereo mixer's page is
  // apoStereoMixSamplingRate.skn, without the "er" of its panel name. SpeakerQuarter and
  // SPDIFInRCA have no rule here.
  for (const char16_t* key : {u"Speaker", u"HeadPhone", u"Headset", u"HDMI", u"SPDIFOut", u"CommunicationSpeaker",
                              u"MicIn", u"DesktopMic", u"LineIn", u"SPDIFIn", u"StereoMix"})
    rules.push_back({"apo" + Ascii(key) + "SamplingRate.skn", Kind::Page, std::u16string(key) + u"SamplingRate", rateNames});
  // The setting pages: "HeadPhone" takes the place of "Channels2" on the headphone and
  // headset pages.
  const std::u16string settingNames =
      u"Canvas_Channels4|Canvas_Channels6|Canvas_Channels8|Channels4|Channels6|Channels8|ChannelCopy|"
      u"ChannelCopy_Text|Canvas_ChannelCopy|WooferCenterSwap|Canvas_WooferCenterSwap|SideBackSwap|"
      u"OutputTerminalTypeControl|Amplifier|AmplifierTB|BtnSpeakerTest|ImgLF|ImgRF|ImgLB|ImgRB|ImgCenter|ImgWoofer|"
      u"ImgLS|ImgRS";
  // The list shared by the setting pages ends without a bar, so the control that differs is
  // appended with its own in front.
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"SPDIFOut"})
    rules.push_back({"apo" + Ascii(key) + "Setting.skn", Kind::Page, std::u16string(key) + u"Setting",
                     settingNames + u"|Channels2"});
  for (const char16_t* key : {u"HeadPhone", u"Headset"})
    rules.push_back({"apo" + Ascii(key) + "Setting.skn", Kind::Page, std::u16string(key) + u"Setting",
                     settingNames + u"|HeadPhone"});
  // The virtual speaker room pages: the room switch and the controls it enables.
  std::u16string roomNames = u"BtnEnableSpeakerVirtual";
  // The array is the one declared with the handler, so a control added there is at once demanded
  // of the five room pages below. `roomNames` already holds the switch, which is why the bar goes
  // before each name.
  for (const char16_t* name : kVirtualSpeakerControls) roomNames += u"|" + std::u16string(name);
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset", u"SPDIFOut"})
    rules.push_back({"apo" + Ascii(key) + "Virtual.skn", Kind::Page, std::u16string(key) + u"Virtual", roomNames});
  // The karaoke, environment, bass-management and branded level pages.
  const std::u16string karaokeNames =
      u"BtnEnableKeyShifting|BtnEnableVocalCanellation|KeyShifting|VocalCanellation|KeyShiftValue|VocalCancelValue|"
      u"Tick1|Tick2|Tick3|Tick4|Tick5|Tick6|Tick7|Tick8|Tick9|Tick10|Low|Voice|High|NoVoice|BtnKSReset|BtnVCReset|"
      u"KaroFX_Logo";
  // Whole page names instead of endpoint keys, because the ending varies: "Karaoke" on the speaker
  // and S/PDIF pages, "ZorvKaroFX" on the headphone and headset ones. The same text serves as the
  // root name and, after "apo", as the file name.
  for (const char16_t* page : {u"SpeakerKaraoke", u"SpeakerQuarterKaraoke", u"SPDIFOutKaraoke", u"HeadPhoneZorvKaroFX",
                               u"HeadsetZorvKaroFX"})
    rules.push_back({"apo" + Ascii(page) + ".skn", Kind::Page, page, karaokeNames});
  const std::u16string emNames =
      u"BtnEnableEM|BtnSmallRoom|BtnMediumRoom|BtnLargeRoom|TextRoomSize|EM_Logo|TextEM|EffectList|BtnEffectInCombox|"
      u"BtnBathroom|BtnConcertHall|BtnUnderWater|BtnPsychotic";
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset", u"SPDIFOut"})
    rules.push_back({"apo" + Ascii(key) + "EM.skn", Kind::Page, std::u16string(key) + u"EM", emNames});
  // From here to the voice clarity page the rules are for the "Speaker" key alone. Their roots
  // equal the file name without "apo" and the extension, as with the looped pages.
  rules.push_back({"apoSpeakerFlexBass.skn", Kind::Page, u"SpeakerFlexBass",
                   u"BtnEnableFlexBass|CutFrequency|BassLevel|FrontLR|CenterCombox|SideLR|BackLR|ComboxTitle_C|"
                   u"ComboxTitle_LsRs|ComboxTitle_LbRb|ImgWoofer|MainContent|FB_Logo|FrontL|FrontL_LARGE|Center|"
                   u"Center_LARGE|FrontR|FrontR_LARGE|SideLS|SideLS_LARGE|SideRS|SideRS_LARGE|BackLB|BackLB_LARGE|"
                   u"BackRB|BackRB_LARGE"});
  rules.push_back({"apoSpeakerZorvAudioBrilliant.skn", Kind::Page, u"SpeakerZorvAudioBrilliant",
                   u"BtnEnableAudioBrilliant|AudioBrilliant_Logo|MainContent|BrilliantLevel|LevelTextBox|ResetBrilliant"});
  rules.push_back({"apoSpeakerZorvDynamicBass.skn", Kind::Page, u"SpeakerZorvDynamicBass",
                   u"BtnEnableDynamicBass|DynamicBass_Logo|MainContent|BassLevel|LevelTextBox|ResetBassLevel|"
                   u"CutoffFrequency|FrequencyTextBox|ResetFrequency"});
  rules.push_back({"apoSpeakerZorvSmartVolume.skn", Kind::Page, u"SpeakerZorvSmartVolume",
                   u"BtnEnableSmartVol|SmartVol_Logo|MainContent|VolumeLevel|LevelTextBox|Mode"});
  rules.push_back({"apoSpeakerZorvVoiceClarity.skn", Kind::Page, u"SpeakerZorvVoiceClarity",
                   u"BtnEnableVoiceClarity|VoiceClarity_Logo|MainContent|VoiceClarityLevel|LevelTextBox|"
                   u"ResetVoiceLevel|SuppLevel|SuppLevelTextBox|ResetSuppLevel"});
  // The Neo:PC and sound-stage pages.
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter"})
    rules.push_back({"apo" + Ascii(key) + "DTSNeoPC.skn", Kind::Page, std::u16string(key) + u"DTSNeoPC",
                     u"BtnEnableDTSNeoPC|NeoPC_Logo|BtnMusicMode|BtnMovieMode|CenterGain|Dimension|BtnReset|Fan|Shape|"
                     u"FanNarrow|FanWide|CircleFront|CircleBack|Circle|Speaker_L|Speaker_C|Speaker_W|Speaker_R|"
                     u"Speaker_Ls|Speaker_Rs|Speaker_Lb|Speaker_Rb|Speaker_Head|MainContent|WarningContent|"
                     u"ChannelsSetting"});
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset"})
    rules.push_back({"apo" + Ascii(key) + "DTSSS.skn", Kind::Page, std::u16string(key) + u"DTSSS",
                     u"EnableDTSSS|ModeSpeaker|ModeHeadphone|ContentTypeMovie|ContentTypeMusic|DTSVoiceClarity|"
                     u"MixLFEChanneltoOutput|ChannelsSetting|SoundStageExpansionFactor|PhysicalSpeakerAngle|"
                     u"DTSVoiceClarityGain|DiagramSpeaker|DiagramHeadphone|CanvasEnableDTSSS|"
                     u"CanvasDTSVoiceClarityGain|CanvasExpanFactor|CanvasSpeakerAngle|MainContent|WarningContent"});
  // The microphone pages and the AI noise-reduction pages.
  for (const char16_t* key : {u"MicIn", u"DesktopMic"}) {
    // A string object is needed for the additions below: `key` is a plain pointer, and a pointer
    // and a literal can't be joined with "+".
    const std::u16string k = key;
    rules.push_back({"apo" + Ascii(key) + "AEC.skn", Kind::Page, k + u"AEC", u"BtnEnableAEC|Diagram_AECOn|Diagram_AECOff"});
    // Both microphones are held to the same names, so the DesktopMic page too must call its logo
    // "MicInENC_Logo_Image".
    rules.push_back({"apo" + Ascii(key) + "ENC.skn", Kind::Page, k + u"ENC",
                     u"BtnEnableENC|Diagram_ENCOn|Diagram_ENCOff|MicInENC_Logo_Image"});
    rules.push_back({"apo" + Ascii(key) + "Boost.skn", Kind::Page, k + u"Boost",
                     u"Boost|BoostLowValue|BoostHighValue|BoostValue|BtnEnableBoost|ShowSlider|ShowCheckBox"});
    rules.push_back({"apo" + Ascii(key) + "NoiseReduction.skn", Kind::Page, k + u"NoiseReduction",
                     u"BtnEnableNR|SuppressionLevel|BtnSLReset|Diagram_NROn|Diagram_NROff|NR_Logo"});
    // Two endpoints times two endings make four files, such as apoDesktopMicZorvMagicVoice.skn
    // with the root "DesktopMicZorvMagicVoice". Names are matched letter by letter, so
    // "BtnEnableMircophoneEffects" and "Defaul" have to stand in the markup exactly as spelled
    // here.
    for (const char16_t* page : {u"Karaoke", u"ZorvMagicVoice"})
      rules.push_back({"apo" + Ascii(key) + Ascii(page) + ".skn", Kind::Page, k + page,
                       u"BtnEnableMircophoneEffects|EchoLevel|BtnMEReset|CanvasMicEcho|MicEcho_Logo|"
                       u"BtnEnableMagicVoice|CanvasMagicVoice|MagicVoice_Logo|BtnMonster|BtnCartoon|BtnMan|BtnWoman|"
                       u"Tick|Low|Defaul|High"});
  }
  rules.push_back({"apoMicInBeamForming.skn", Kind::Page, u"MicInBeamForming",
                   u"BtnEnableBeamForming|Diagram_BEAMOn|Diagram_BEAMOff"});
  for (const char16_t* key : {u"MicIn", u"Speaker", u"HeadPhone", u"CommunicationSpeaker"})
    rules.push_back({"apo" + Ascii(key) + "AINoiseReduction.skn", Kind::Page, std::u16string(key) + u"AINoiseReduction",
                     u"BtnEnableNR|SuppressionLevel|BtnSLReset|GreyMainContent|WarningContent"});
  // The surround pages.
  const std::u16string speakerTest = u"BtnSpeakerTest|ImgLF|ImgRF|ImgLB|ImgRB|ImgCenter|ImgWoofer|ImgLS|ImgRS|"
                                     u"SpeakerTestView|ChannelsSetting|BtnZorvMusic|BtnZorvMovie|BtnZorvMusic_Text|"
                                     u"BtnZorvMovie_Text";
  // Neither this list nor `speakerTest` begins or ends with a bar. Whoever joins them has to put
  // one between, or two names run together into one that no control has.
  const std::u16string rooms = u"RoomSizeL|RoomSizeM|RoomSizeS|RoomTitle";
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter", u"HeadPhone", u"Headset"})
    rules.push_back({"apo" + Ascii(key) + "SurroundMax.skn", Kind::Page, std::u16string(key) + u"SurroundMax",
                     u"BtnEnableSM|Diagram_SM_Off|SurroundMax_Logo_Image|Diagram_SM_4|Diagram_SM_6|Diagram_SM_8|"
                     u"ChannelsSetting|GreyMainContent|WarningContent"});
  for (const char16_t* key : {u"Speaker", u"SpeakerQuarter"})
    rules.push_back({"apo" + Ascii(key) + "VirtualZorvSurroundHeadPhone.skn", Kind::Page,
                     std::u16string(key) + u"VirtualZorvSurroundHeadPhone",
                     u"BtnEnableZorvSurroundHeadPhone|Headphone_Diagram_On|Headphone_Diagram_Off|Headphone_Logo|"
                     u"GreyMainContent|WarningContent|" + rooms + u"|" + speakerTest});
  // The headset page ends in "Headphone" with a small p, unlike the other three, and the root name
  // is compared with that exact spelling. This is why the names are listed whole and not built
  // from the endpoint keys.
  for (const char16_t* page : {u"SpeakerZorvSurroundHeadPhone", u"SpeakerQuarterZorvSurroundHeadPhone",
                               u"HeadPhoneZorvSurroundHeadPhone", u"HeadsetZorvSurroundHeadphone"})
    rules.push_back({"apo" + Ascii(page) + ".skn", Kind::Page, page,
                     u"BtnEnableZorvSurroundHeadPhone|Headphone_Diagram_On|Headphone_Diagram_Off|Headphone_Logo|"
                     u"ChannelCopy|ChannelCopy_Text|" + rooms + u"|" + speakerTest});
  std::u16string speakerControls;
  // Here the bar follows each name, since the string starts empty and further names are appended
  // directly after it in the rule below.
  for (const char16_t* name : kZorvSurroundSpeakerControls) speakerControls += std::u16string(name) + u"|";
  for (const char16_t* page : {u"SpeakerZorvSurroundSpeakers", u"SpeakerQuarterZorvSurroundSpeakers",
                               u"HeadPhoneZorvSurroundSpeakers", u"HeadsetZorvSurroundSpeakers"})
    rules.push_back({"apo" + Ascii(page) + ".skn", Kind::Page, page,
                     speakerControls + u"BtnEnableZorvSurroundSpeakers|Speaker_Diagram_On|Speaker_Diagram_Off|"
                     u"ChannelCopy|SFExpansion|SPKAngle|GreyMainContent|WarningContent|" + speakerTest});
  // No control names are demanded of this page; loading, the root and the images are still
  // checked.
  rules.push_back({"apoHeadsetZorvSurround.skn", Kind::Page, u"HeadsetZorvSurround", u""});
  // Each audio endpoint's first page, and each row's jack menu.
  for (const Row& r : kRows) {
    std::u16string key = r.key;
    // The LED row is no audio endpoint and has no "Vol" page; its page has its own rule near the
    // top. The 14 rows therefore give 13 first pages, but 14 menus.
    if (key != u"LEDLight") rules.push_back({"apo" + Ascii(key) + "Vol.skn", Kind::Page, key + u"Vol", u""});
    // The menu file is named after the row's entry button, not its key: the "Speaker" row leads to
    // MenuSpeakers.skn.
    rules.push_back({Ascii(r.entry) + ".skn", Kind::BoundMenu, u"", u""});
  }
  return rules;
}

// Adds one loader to the program fixture, shared by the markup and language tests. Besides what
// Load() hands back, loading leaves two records in `shell_` that the tests read afterwards: the
// image paths and the language keys the markup asked for.
class SkinLint : public ProgramFixture {
 protected:
  // Loads one file the way the program does; the names of its controls (or items)
  // into `names`, the root's binding into `rootBinding`.
  void Load(const FileRule& rule, std::set<std::u16string>& names, std::u16string& rootBinding, bool& loaded) {
    // Cleared before anything can fail, so an early return below leaves it false and the caller
    // skips the name and binding checks, which would otherwise report a missing name for each
    // control of a file that never loaded.
    loaded = false;
    if (rule.kind == Kind::BoundMenu) {
      // A marker handler, put in before the markup is read. If the menu still holds this very
      // pointer afterwards, the markup bound nothing and `rootBinding` is empty; otherwise it gets
      // the name of the handler that took its place.
      auto* bound = new NamedHandler(u"<bound by the program>");
      CxSkinMenu* menu = LoadMenu(rule.file, bound);
      if (!menu) return;
      loaded = true;
      for (int i = 0; i < menu->GetItemCount(); ++i) names.insert(menu->GetItem(i)->GetName());
      rootBinding = menu->GetHandler() == bound ? u"" : NameOf(menu->GetHandler());
      return;
    }
    if (rule.kind == Kind::Page) {
      // A page is no window of its own and needs one to be loaded into. The legal dialog serves as
      // that host; it is loaded for the first page and kept in `host_` for the later ones.
      if (!host_) host_ = LoadDialog("DialogInfo_Legal.skn");
      if (!host_) return;
      CSknObject* window = NewSknWindow(host_);
      RECT place{0, 0, 400, 360};
      IxSkinObject* page = shell_->controller->LoadFile(Skin(rule.file).c_str(), window, &place);
      // The reference from NewSknWindow is given back as soon as the load has returned. It stands
      // before the null check so that the failing path releases it as well.
      window->Release();
      if (!page) {
        ADD_FAILURE() << rule.file << ": does not load: " << Ascii(shell_->controller->LastError());
        return;
      }
      loaded = true;
      // The page comes back as a plain skin object, and the casts ask what else it is. A null
      // result just skips the step that needs that type.
      auto* layer = dynamic_cast<CLayerWnd*>(page);
      auto* ctrl = dynamic_cast<CxSkinCtrl*>(page);
      // The root's own name goes in separately because the caller looks for it when the factory
      // has no row for the page. Should Collect() list the root too, the set keeps a single copy.
      if (ctrl) names.insert(ctrl->GetName());
      std::vector<CxSkinCtrl*> all;
      if (layer) Collect(layer, all);
      for (auto* c : all) names.insert(c->GetName());
      auto* object = dynamic_cast<CxSkinObject*>(page);
      rootBinding = object ? NameOf(object->GetHandler()) : u"";
      return;
    }
    // A dialog gets no handler, since its markup and factory row are expected to supply one. A
    // bound window gets the marker, as the menus do.
    auto* bound = rule.kind == Kind::BoundWindow ? new NamedHandler(u"<bound by the program>") : nullptr;
    CxSkinDialog* dialog = LoadDialog(rule.file, bound);
    if (!dialog) return;
    loaded = true;
    std::vector<CxSkinCtrl*> all;
    Collect(dialog, all);
    for (auto* c : all) names.insert(c->GetName());
    // One comparison serves both kinds. For a bound window, equal means the marker is still in
    // place; for a dialog `bound` is null, so equal means that no handler was bound. Both give an
    // empty binding, which is right for the window and a failure for the dialog.
    rootBinding = dialog->GetHandler() == bound ? u"" : NameOf(dialog->GetHandler());
    // The pointer comparison alone would pass a window that still holds the marker but whose name
    // is a factory row. Reporting the name as its binding makes the caller's check for an empty
    // one fail.
    if (rule.kind == Kind::BoundWindow && FactoryKnows(dialog->GetName()))
      rootBinding = dialog->GetName();  // named for a row: it would bind a second handler
  }
};

// Works in both directions: first each rule against its file, then the folder's files against the
// rules. The checks are EXPECTs and a file that does not load is skipped, so one run reports the
// faults of the whole skin instead of stopping at the first.
TEST_F(SkinLint, EveryMarkupFileLoadsWithTheNamesTheProgramLooksUp) {
  std::vector<FileRule> rules = Rules();
  std::set<std::string> ruled;
  for (const FileRule& rule : rules) {
    SCOPED_TRACE(rule.file);
    // Noted before the load, so that a file which fails to load isn't reported a second time below
    // as one without a rule.
    ruled.insert(rule.file);
    std::set<std::u16string> names;
    std::u16string binding;
    bool loaded = false;
    // The list of image paths grows with each load. Emptying it here ties the paths checked at the
    // end of the round to this rule's file, which the failure message names.
    shell_->paths.clear();
    Load(rule, names, binding, loaded);
    if (!loaded) continue;
    for (const auto& name : Split(rule.names))
      EXPECT_TRUE(names.count(name)) << rule.file << ": no control named \"" << Ascii(name) << "\"";
    switch (rule.kind) {
      case Kind::Dialog:
      case Kind::Page:
        // This can fail for a dialog only: its root has to be a factory row. A page may be unknown
        // to the factory, and then the check below settles for the root's name.
        EXPECT_TRUE(FactoryKnows(rule.root) || rule.kind == Kind::Page)
            << rule.file << ": \"" << Ascii(rule.root) << "\" is no row of the handler factory";
        // With a factory row, the handler bound must be the one of that row, so a root that binds
        // another row's handler fails even though the file loads. Without a row there is no
        // handler to compare, and the root's name has to be among the names collected.
        if (FactoryKnows(rule.root))
          EXPECT_EQ(Ascii(binding), Ascii(rule.root)) << rule.file << ": the root binds the wrong handler";
        else
          EXPECT_TRUE(names.count(rule.root)) << rule.file << ": the root is not named \"" << Ascii(rule.root) << "\"";
        break;
      case Kind::BoundWindow:
      case Kind::BoundMenu:
        // Empty means that the marker handler survived the load and, for a window, that its name
        // is no factory row.
        EXPECT_EQ(Ascii(binding), "") << rule.file
                                      << ": the program binds this file's handler itself; its root binds another";
        break;
    }
    // The paths were recorded while the file loaded. GetFileAttributesW gives
    // INVALID_FILE_ATTRIBUTES for a path it can't find, which is enough to test existence without
    // reading the image.
    for (const auto& path : shell_->paths)
      EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
          << rule.file << ": names \"" << Ascii(path) << "\", which does not exist";
  }
  // Every markup file of the skin folder is one of the above.
  for (const auto& entry : std::filesystem::directory_iterator(HostSkin())) {
    std::string file = entry.path().filename().string();
    // The style dictionary is no window, menu or page, so it has no rule; the next test reads it.
    // The iterator doesn't descend, so markup in subfolders is not looked at.
    if (entry.path().extension() == ".skn" && file != "DesignDictResource.skn") {
      EXPECT_TRUE(ruled.count(file)) << file << ": a markup file the lint has no rule for";
    }
  }
}

TEST_F(SkinLint, EveryMergedStyleDictionaryIsThereAndReads) {
  // The controller skips a merged dictionary it cannot read; the lint does not.
  XmlDocument top;
  // An ASSERT, since without the top document there are no entries to walk.
  ASSERT_TRUE(XmlLoadFile(top, Skin("DesignDictResource.skn").c_str())) << "DesignDictResource.skn: does not parse";
  // Guards against an empty pass: if the walk below found no entry, nothing would be checked, and
  // the final expectation turns that into a failure.
  int merged = 0;
  for (XmlNode n = XmlFirstChild(XmlGetRoot(top)); n; n = XmlNextSibling(n)) {
    // Nodes without an attribute name no file. For the others the first attribute is taken as the
    // file name, whatever the attribute is called, so the source has to come first in the markup.
    if (XmlAttributeCount(n) < 1) continue;
    std::u16string source = XmlAttributeValue(n, 0);
    XmlDocument doc;
    // The name is resolved against the skin folder. A failure doesn't end the loop, so several
    // missing dictionaries show in one run.
    EXPECT_TRUE(XmlLoadFile(doc, Skin(Ascii(source)).c_str()))
        << "DesignDictResource.skn: \"" << Ascii(source) << "\" is missing or does not parse";
    XmlFreeDocument(doc);
    ++merged;
  }
  XmlFreeDocument(top);
  EXPECT_GT(merged, 0);
}

// Checks the structure that name lookups alone don't show: the type of the row's buttons, their
// place and group, the distance between rows, and a few properties of the main window and two
// dialogs.
TEST_F(SkinLint, TheDeviceListHasItsRowsGroupsAndPitch) {
  CxSkinDialog* main = LoadDialog("MainWindow.skn", new NamedHandler(u"MainWindow"));
  ASSERT_NE(main, nullptr);
  for (const Row& r : kRows) {
    SCOPED_TRACE(Ascii(r.key));
    CxSkinCtrl* panel = Find(main, r.panel);
    ASSERT_NE(panel, nullptr) << "MainWindow.skn: no row \"" << Ascii(r.panel) << "\"";
    // The cast gives null both for a missing control and for one of another type, so the ASSERTs
    // below demand a radio button and keep the later calls off a null pointer.
    auto* entry = dynamic_cast<CxSkinRadioButton*>(Find(main, r.entry));
    auto* indicator = dynamic_cast<CxSkinRadioButton*>(Find(main, r.indicator));
    ASSERT_NE(entry, nullptr) << "MainWindow.skn: no entry radio button \"" << Ascii(r.entry) << "\"";
    ASSERT_NE(indicator, nullptr) << "MainWindow.skn: no indicator radio button \"" << Ascii(r.indicator) << "\"";
    // The entry is the row's first child: the list adds the device name to its tooltip.
    EXPECT_EQ(panel->GetFirstChild(), static_cast<CLayerWnd*>(entry)) << Ascii(r.panel);
    // Radio buttons exclude one another within a group, so the entries of the whole list, the LED
    // row included, must share this one.
    EXPECT_EQ(Ascii(entry->GetGroupName()), "DeviceEntries");
    std::u16string key = r.key;
    // The six recording keys; the remaining audio rows count as playback. The two kinds need
    // separate indicator groups so that a default recording device and a default playback device
    // can be marked at the same time.
    bool recording = key == u"MicIn" || key == u"DesktopMic" || key == u"LineIn" || key == u"SPDIFIn" ||
                     key == u"SPDIFInRCA" || key == u"StereoMix";
    // The LED row's indicator belongs to neither kind, so its group is left unchecked.
    if (key != u"LEDLight") {
      EXPECT_EQ(Ascii(indicator->GetGroupName()), recording ? "DefaultRecording" : "DefaultPlayback")
          << Ascii(r.indicator);
    }
  }
  RECT speaker{}, quarter{};
  // The loop above has already asserted that both panels exist. They are the first two rows of the
  // table, and the difference of their top edges is the pitch: tops of 0 and 40 would give 40,
  // while two rows laid out on the same spot give 0 and fail.
  Find(main, u"PanelSpeaker")->GetRect(&speaker);
  Find(main, u"PanelSpeakerQuarter")->GetRect(&quarter);
  EXPECT_GT(quarter.top - speaker.top, 0) << "the row pitch does not measure";
  auto* profile = dynamic_cast<IxSkinPanel*>(Find(main, u"PanelProfile"));
  ASSERT_NE(profile, nullptr);
  // The value 2 is what the markup's "D3D" style reads back as.
  EXPECT_EQ(profile->GetAnimateStyle(), 2) << "PanelProfile: Animate.Style is not \"D3D\"";
  EXPECT_FALSE(Find(main, u"BtnMainLogo")->GetTag().empty()) << "MainWindow.skn: BtnMainLogo has no Tag";

  CxSkinDialog* settings = LoadDialog("Dialog_AppSetting.skn");
  ASSERT_NE(settings, nullptr);
  auto* transparency = dynamic_cast<IxSkinSlider*>(Find(settings, u"UITransparent"));
  ASSERT_NE(transparency, nullptr);
  // Both ends of the range are fixed here, so a skin that changes the slider's scale, say to 0 to
  // 100, fails.
  EXPECT_EQ(transparency->GetMinimum(), 0);
  EXPECT_EQ(transparency->GetMaximum(), 10);
  CxSkinDialog* info = LoadDialog("DialogInfo.skn");
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(Find(info, u"BtnUrl")->GetTag().empty()) << "DialogInfo.skn: BtnUrl has no Tag";
}

// The language files: tag and display name first, and a text in both languages for
// every key the markup asks for and the program shows.
struct LanguageFile {
  // A list and not a map, because the order in the file counts: the test below expects the tag at
  // index 0 and the display name at index 1.
  std::vector<std::pair<std::u16string, std::u16string>> entries;
};

// Reads one language file in document order. A file that does not parse is reported here and
// returned as empty, so the caller goes on to the missing texts or stops at its own size check.
LanguageFile ReadLanguage(const std::u16string& path) {
  LanguageFile out;
  XmlDocument doc;
  if (!XmlLoadFile(doc, path.c_str())) {
    ADD_FAILURE() << Ascii(path) << ": does not parse";
    return out;
  }
  for (XmlNode n = XmlFirstChild(XmlGetRoot(doc)); n; n = XmlNextSibling(n)) {
    // Takes an element only if it is a "sys:String" whose first attribute is "x:Key"; a key behind
    // another attribute is passed over. The count is tested before the attribute's name is read,
    // so index 0 exists by then.
    if (std::u16string(XmlGetName(n)) != u"sys:String" || XmlAttributeCount(n) < 1 ||
        std::u16string(XmlAttributeName(n, 0)) != u"x:Key")
      continue;
    out.entries.emplace_back(XmlAttributeValue(n, 0), XmlGetText(n));
  }
  XmlFreeDocument(doc);
  return out;
}

TEST_F(SkinLint, BothLanguagesHoldEveryKeyAndStartWithTheirTag) {
  // The keys the markup asks for: every file loaded once.
  for (const FileRule& rule : Rules()) {
    // The results of the load are thrown away. What matters is the side effect: loading adds the
    // keys the markup asks for to `shell_->keys`.
    std::set<std::u16string> names;
    std::u16string binding;
    bool loaded = false;
    Load(rule, names, binding, loaded);
  }
  // A copy, so the keys added below stay out of the fixture's own record.
  std::set<std::u16string> keys = shell_->keys;
  // If the loads had gathered no keys, the checks below would pass with nothing to compare. Asking
  // for at least 51 rules that out.
  ASSERT_GT(keys.size(), 50u);
  // The keys the program shows itself.
  for (const char16_t* k : {u"ml_Main_Title", u"ml_Main_Info", u"ml_Main_DeviceJackEmpty", u"ml_Main_DeviceNotExist",
                            u"ml_Main_TrayMenu_SystemTray", u"ml_Message_Caption"})
    keys.insert(k);
  std::map<std::string, std::map<std::u16string, std::u16string>> texts;
  for (const std::string tag : {"en-US", "de-DE"}) {
    SCOPED_TRACE(tag);
    // The folder is walked by its path on the host, but the files are opened by the program's own:
    // common.xaml of "en-US" becomes P:\lang\en-US\common.xaml.
    auto folder = std::filesystem::path(VAREN_PANEL_PROGRAM) / "lang" / tag;
    ASSERT_TRUE(std::filesystem::exists(folder / "common.xaml")) << tag << ": no common.xaml";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".xaml") continue;
      std::u16string path = u"P:\\lang\\" + Wide(tag) + u"\\" + Wide(entry.path().filename().string());
      LanguageFile file = ReadLanguage(path);
      if (entry.path().filename() == "common.xaml") {
        // Must come before the lines below, which read entries 0 and 1 directly.
        ASSERT_GE(file.entries.size(), 2u);
        EXPECT_EQ(Ascii(file.entries[0].first), "LanguageName") << tag << "\\common.xaml";
        EXPECT_EQ(Ascii(file.entries[0].second), tag) << tag << "\\common.xaml";
        EXPECT_EQ(Ascii(file.entries[1].first), "LanguageDescription") << tag << "\\common.xaml";
        EXPECT_FALSE(file.entries[1].second.empty()) << tag << "\\common.xaml";
      }
      // The files of a language are merged, so a key may stand in any of them. If two hold the
      // same key, the one read later wins, and the iterator promises no order.
      for (auto& [k, v] : file.entries) texts[tag][k] = v;
    }
    // Indexing the map creates an empty text for a key that is absent, so a missing text and an
    // empty one fail alike.
    for (const auto& key : keys)
      EXPECT_FALSE(texts[tag][key].empty()) << "lang\\" << tag << ": no text for \"" << Ascii(key) << "\"";
  }
  // The German texts are of other lengths somewhere, so that refitting shows.
  int differing = 0;
  // Adds 1 for each key whose two texts differ in length, counted in UTF-16 units; at least 11 are
  // needed. Equal lengths with different wording add nothing, as they would not make a control
  // refit.
  for (const auto& key : keys) differing += texts["en-US"][key].size() != texts["de-DE"][key].size();
  EXPECT_GT(differing, 10);
}

// Reads the icon's directory by hand, without decoding an image: a 6-byte header with the image
// count in bytes 4 and 5, then 16 bytes per image that begin with its width.
TEST_F(SkinLint, TheTrayIconFileHoldsItsTwoSizes) {
  std::vector<char> bytes;
  {
    std::ifstream in(HostSkin() / "Main" / "SystemTray.ico", std::ios::binary);
    // A missing file leaves the stream failed and the vector empty, which the size check below
    // reports. That check also covers the header bytes read after it.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(bytes.size(), 6u) << "Main\\SystemTray.ico is missing";
  std::set<int> sides;
  // The count is stored low byte first: 02 00 gives 2. The casts keep a byte above 127 from
  // turning negative where char is signed.
  int count = static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8);
  // The width of image 0 is at offset 6, that of image 1 at 22. The second condition stops at the
  // end of the data if the header promises more entries than the file holds.
  for (int i = 0; i < count && 6 + i * 16 < static_cast<int>(bytes.size()); ++i)
    sides.insert(static_cast<unsigned char>(bytes[6 + i * 16]));
  // Compared as a whole, so a further size fails as a missing one does. Two images of the same
  // width count once.
  EXPECT_EQ(sides, (std::set<int>{16, 32}));
}

TEST_F(SkinLint, TheModuleListHasModuleLines) {
  std::ifstream in(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Information.info");
  ASSERT_TRUE(in) << "Information.info is missing from the program folder";
  int modules = 0;
  for (std::string line; std::getline(in, line);) {
    // The positions of the first match on the line are kept, not just whether there is one,
    // because the order is tested as well.
    size_t name = line.find("<Module Name=\""), version = line.find("Version=\""), date = line.find("ModifiedDate=\"");
    // A line counts when it holds the three attributes in the order name, version, date. With the
    // date before the version it is passed over, as are headings and other lines.
    if (name != std::string::npos && version != std::string::npos && date != std::string::npos && name < version &&
        version < date)
      ++modules;
  }
  // One line of that form is enough; the test sets no particular number of modules.
  EXPECT_GT(modules, 0) << "Information.info: no line with a name, a version and a date";
}

}  // namespace
