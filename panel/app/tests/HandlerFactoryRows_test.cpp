/*
 * Checks the handler factory's row table as plain data, without making a handler: the row names,
 * their order, the class name each row carries and its mode. The first test walks the table and
 * looks each name up again, so table and lookup are held against each other. The second sends
 * names of its own through ClassOf, which turns the row found into its class name. kSharedClasses
 * holds the exceptions to the naming pattern that the walk applies to the other rows.
 */
#include "HandlerFactoryRows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A lookup that finds no row gives a null pointer; turning it into the text "(none)" lets hits and
// misses stand in one table of expected strings.
std::string ClassOf(const std::u16string& name) {
  const HandlerFactoryRow* row = FindHandlerFactoryRow(name);
  return row == nullptr ? "(none)" : row->className;
}

// Rows that do not create "C" + row name + "Handler".
const std::map<std::u16string, std::string> kSharedClasses = {
    {u"MainWindow", "CMainHandler"},
    {u"SpeakerQuarterEM", "CSpeakerEMHandler"},
    {u"SpeakerQuarterSetting", "CSpeakerSettingHandler"},
    {u"SpeakerQuarterDTSSS", "CSpeakerDTSSSHandler"},
    {u"DesktopMicSamplingRate", "CMicInSamplingRateHandler"},
    {u"DesktopMicAEC", "CMicInAECHandler"},
    {u"DesktopMicENC", "CMicInENCHandler"},
    {u"DesktopMicNoiseReduction", "CMicInNoiseReductionHandler"},
    {u"DialogMessageBox", "CMessageBoxHandler"},
    {u"Dialog_AppSetting", "CAppSettingHandler"},
    {u"Dialog_WelcomeMsg", "CWelcomeMsgHandler"},
    {u"Dialog_ENCPromptMsg", "CENCPromptMsgHandler"},
    {u"Dialog_AddProFile", "CProfileAddingDlgHandler"},
    {u"Dialog_DelProFile", "CProfileDeletingDlgHandler"},
    {u"MicInVol", "CMicrophoneVolHandler"},
    {u"DesktopMicVol", "CMicrophoneVolHandler"},
    {u"SpeakerQuarterVol", "CSpeakerVolHandler"},
    {u"SpeakerQuarterHWEQ", "CSpeakerHWEQHandler"},
    {u"HeadPhoneHWEQ", "CSpeakerHWEQHandler"},
    {u"SpeakerFlexBass", "CFlexBassHandler"},
    {u"SpeakerQuarterKaraoke", "CSpeakerKaraokeHandler"},
    {u"HeadPhoneZorvKaroFX", "CHeadPhoneKaraokeHandler"},
    {u"MicInZorvMagicVoice", "CMicInKaraokeHandler"},
    {u"DesktopMicKaraoke", "CMicInKaraokeHandler"},
    {u"DesktopMicZorvMagicVoice", "CMicInKaraokeHandler"},
    {u"DesktopMicBoost", "CMicInBoostHandler"},
    {u"SpeakerQuarterZorvSurroundSpeakers", "CSpeakerZorvSurroundSpeakersHandler"},
    {u"SpeakerQuarterZorvSurroundHeadPhone", "CSpeakerZorvSurroundHeadPhoneHandler"},
    {u"DialogInfo", "CInfoHandler"},
    {u"DialogInfo_DetailWindow", "CInfoHandler"},
    {u"PanelColorPicker", "CColorPickerHandler"},
    {u"SpeakerQuarterDTSNeoPC", "CSpeakerDTSNeoPCHandler"},
    {u"ZorvSmartVolume", "CZorvSmartVolHandler"},
    {u"ZorvDynamicBass", "CZorvDynamicBassHandler"},
    {u"ZorvAudioBrilliant", "CZorvAudioBrilliantHandler"},
    {u"ZorvVoiceClarity", "CZorvVoiceClarityHandler"},
    {u"AGC", "CAGCHandler"},
    {u"SpeakerQuarterSurroundMax", "CSpeakerSurroundMaxHandler"},
    {u"SpeakerQuarterVirtualZorvSurroundHeadPhone", "CSpeakerVirtualZorvSurroundHeadPhoneHandler"},
    {u"HeadsetZorvKaroFX", "CHeadsetKaraokeHandler"},
    {u"HeadsetZorvSurroundHeadphone", "CHeadPhoneZorvSurroundHeadPhoneHandler"},
    {u"HeadPhoneAINoiseReduction", "CSpeakerAINoiseReductionHandler"},
};

TEST(HandlerFactoryRows, EveryRowFindsItselfWithItsClassAndMode) {
  int contains = 0;
  std::map<std::u16string, int> seen;
  for (int i = 0; i < kHandlerFactoryRowCount; ++i) {
    const HandlerFactoryRow& row = kHandlerFactoryRows[i];
    SCOPED_TRACE(Ascii(row.name));
    // A new name starts counting at 0, so its first row makes 1; a second row with the same text
    // would make 2 and fail.
    EXPECT_EQ(++seen[row.name], 1);
    // No earlier row shadows a row's own name.
    EXPECT_EQ(FindHandlerFactoryRow(row.name), &row);
    // SpeakerEQ has no entry and must carry CSpeakerEQHandler. The pattern would give
    // SpeakerQuarterEM the class CSpeakerQuarterEMHandler, so its entry names CSpeakerEMHandler
    // instead. A new row that borrows another row's class needs an entry too.
    auto shared = kSharedClasses.find(row.name);
    const std::string expected = shared != kSharedClasses.end() ? shared->second : "C" + Ascii(row.name) + "Handler";
    EXPECT_EQ(row.className, expected);
    const std::u16string name = row.name;
    EXPECT_EQ(row.mode, name == u"DialogInfo" ? 1 : name == u"DialogInfo_DetailWindow" ? 0 : -1);
    if (row.match == HandlerMatch::kContains) {
      // The count is raised first, so the first substring row is expected at 82 + 1 - 1 = 82 and
      // the fifth at 86.
      ++contains;
      // The substring rows sit between these two.
      EXPECT_EQ(kHandlerFactoryRows[82 + contains - 1].name, name);
    }
  }
  EXPECT_EQ(contains, 5);
  EXPECT_EQ(std::u16string(kHandlerFactoryRows[0].name), u"MainWindow");
  // Rows 81 and 87 are the neighbours of the substring block at 82 to 86. A row added or removed
  // ahead of them shifts these indices and the 82 above together.
  EXPECT_EQ(std::u16string(kHandlerFactoryRows[81].name), u"DialogInfo_DetailWindow");
  EXPECT_EQ(std::u16string(kHandlerFactoryRows[87].name), u"SpeakerSurroundMax");
  EXPECT_EQ(std::u16string(kHandlerFactoryRows[111].name), u"VolumeOSD");
}

TEST(HandlerFactoryRows, NamesThatMatchNoRowOrAnotherOne) {
  struct Case {
    const char16_t* name;
    const char* cls;
  };
  // Where a name holds two contained words, the order of the rows decides, not the order within
  // the name: AGCZorvVoiceClarity starts with AGC (row 86), yet ZorvVoiceClarity (row 85) comes
  // earlier in the table and wins. The other rows need the whole name, so a changed case, an added
  // space or a trailing X finds nothing.
  const Case cases[] = {
      {u"SpeakerEQ", "CSpeakerEQHandler"},
      {u"SpeakerQuarterEQ", "CSpeakerQuarterEQHandler"},  // a class of its own
      {u"SpeakerEM", "CSpeakerEMHandler"},
      {u"SpeakerQuarterEM", "CSpeakerEMHandler"},  // shares the speaker's
      {u"speakereq", "(none)"},
      {u"SPEAKEREQ", "(none)"},
      {u"SpeakerEQ ", "(none)"},
      {u" SpeakerEQ", "(none)"},
      {u"", "(none)"},
      {u"HeadsetZorvSurroundHeadPhone", "(none)"},  // only the lower-case "phone" row
      {u"SpeakerQuarterSamplingRate", "(none)"},    // no row
      {u"MicInAGC", "CAGCHandler"},
      {u"AGCAnything", "CAGCHandler"},
      {u"agc", "(none)"},
      {u"SpeakerZorvSmartVolumePage", "CZorvSmartVolHandler"},
      {u"ZorvSmartVolumeAGC", "CZorvSmartVolHandler"},  // the earlier contained row decides
      {u"AGCZorvVoiceClarity", "CZorvVoiceClarityHandler"},
      {u"HeadPhoneZorvDynamicBass", "CZorvDynamicBassHandler"},
      {u"MicInZorvAudioBrilliant", "CZorvAudioBrilliantHandler"},
      {u"VolumeOSD ", "(none)"},
      {u"DialogInfo_DetailWindowX", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassOf(c.name), c.cls) << Ascii(c.name);
}

}  // namespace
