/*
 * Checks how the settings object loads, limits and saves setting.ini, using files in a scratch
 * folder that stands in for drive D. Constructing CSettings already reads the file, so a test
 * writes its ini text and sets the locale first, then looks at the fields, and calls Save to see
 * what goes back to disk. Debug output is captured through a listener to count the traces a load
 * or save leaves. The locale, the listener and the forced write failures are set outside the
 * fixture object, so tests put them back after use.
 */
#include "Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

namespace t = platform::win32::test;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t::SetDriveRoot('D', folder_.Path());
    // Provides the Data folder with no setting.ini in it, the state the tests of a first run start
    // from.
    folder_.Write("Data/.keep", "");
  }
  // The locale outlives the fixture, so it goes back to US English, the value tests that never set
  // one start with.
  void TearDown() override { t::SetSystemDefaultLcid(0x0409); }

  void WriteIni(const std::string& bytes) { folder_.Write("Data/setting.ini", bytes); }
  std::string ReadIni() const { return folder_.Read("Data/setting.ini"); }

  // Google Test builds a new fixture for each test, so every test gets its own folder object.
  platform::testing::ScratchFolder folder_{"settings"};
  const std::u16string data_ = u"D:\\Data\\";
};

TEST_F(SettingsTest, DefaultLanguageTagFollowsTheSystemLocale) {
  struct Case {
    LCID lcid;
    const char16_t* tag;
  };
  // The low 10 bits of the language identifier are the primary language and the 6 above them the
  // sub-language: 0x0807 is language 0x07, sub-language 2, and 0x0C04 is language 0x04,
  // sub-language 3. Chinese is told apart by sub-language, while an unlisted language falls back
  // to en-US.
  const Case cases[] = {
      {0x0404, u"zh-TW"},  // Chinese, Traditional (sub-language 1)
      {0x0804, u"zh-CN"},  // Chinese, Simplified (sub-language 2)
      {0x0C04, u"en-US"},  // Chinese, Hong Kong (sub-language 3)
      {0x1004, u"en-US"},  // Chinese, Singapore (sub-language 4)
      {0x0807, u"de-DE"},  // Swiss German: any German sub-language
      {0x040E, u"en-US"},  // Hungarian: not listed
      {0x0406, u"da-DK"}, {0x0C0A, u"es-ES"}, {0x0816, u"pt-PT"}, {0x0421, u"id-ID"},
      {0x0401, u"ar-AE"}, {0x041F, u"tr-TR"}, {0x0409, u"en-US"},
      {0x00070407, u"de-DE"},  // sort bits above the language identifier are ignored
  };
  for (const Case& c : cases) {
    t::SetSystemDefaultLcid(c.lcid);
    EXPECT_EQ(GetDefaultLanguageTag(), c.tag) << std::hex << c.lcid;
  }
}

TEST_F(SettingsTest, FreshMachineGetsTheDefaults) {
  // Must come before the constructor, which takes the language default from the locale at that
  // moment.
  t::SetSystemDefaultLcid(0x0404);
  CSettings s(data_);
  EXPECT_EQ(s.m_language, u"zh-TW");
  EXPECT_EQ(s.m_skin, u"Lumetra");
  EXPECT_EQ(s.m_systemTray, 1);
  EXPECT_EQ(s.m_welcomeMsg, 1);
  EXPECT_EQ(s.m_volumeOsd, 0);
  EXPECT_EQ(s.m_transparency, 1);
  EXPECT_EQ(s.m_noiseCancelPrompt, 1);
  EXPECT_TRUE(s.m_audioDevice.empty());
  EXPECT_TRUE(s.m_lastApoName.empty());
  EXPECT_FALSE(folder_.Exists("Data/setting.ini"));  // reading writes nothing
}

TEST_F(SettingsTest, LoadReadsEveryKeyAndCutsLongStrings) {
  // 150 characters is well past the limit, so the field below must hold exactly the first 99.
  const std::string longValue(150, 'x');
  WriteIni("[Setting]\r\nAudioDevice=" + longValue +
           "\r\nAsioDriver=ASIO A\r\nMultiLanguage=de-DE\r\nSkin=Dark\r\nLastAPOName=EQ\r\n"
           "UITransparent=40\r\nSystemTray=0\r\nWelcomeMsg=0\r\nMicInListenToDevice=1\r\n"
           "LineInListenToDevice=1\r\nAuxInListenToDevice=1\r\nEQIndex=7\r\nQuarterEQIndex=3\r\n"
           "VolumeOSD=12abc\r\n");
  CSettings s(data_);
  EXPECT_EQ(s.m_audioDevice, std::u16string(99, u'x'));
  EXPECT_EQ(s.m_asioDriver, u"ASIO A");
  EXPECT_EQ(s.m_language, u"de-DE");
  EXPECT_EQ(s.m_skin, u"Dark");
  EXPECT_EQ(s.m_lastApoName, u"EQ");
  EXPECT_EQ(s.m_transparency, 40);
  EXPECT_EQ(s.m_systemTray, 0);
  EXPECT_EQ(s.m_welcomeMsg, 0);
  EXPECT_EQ(s.m_micInListen, 1);
  EXPECT_EQ(s.m_lineInListen, 1);
  EXPECT_EQ(s.m_auxInListen, 1);
  EXPECT_EQ(s.m_eqIndex, 7);
  EXPECT_EQ(s.m_quarterEqIndex, 3);
  EXPECT_EQ(s.m_volumeOsd, 1);  // the leading digits 12, held at the switch's 1
}

// Every number is held at its reader within what its users know, with a trace naming
// the key; values inside the ranges pass as they are and trace nothing.
TEST_F(SettingsTest, StoredNumbersOutsideTheirRangesAreHeldAtTheirEnds) {
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  const struct {
    const char* key;
    const char* stored;
    // A pointer to member lets each row name the field its key lands in; the loop reads it with
    // s.*c.member.
    int CSettings::*member;
    int expected;
  } cases[] = {
      {"SystemTray", "-159383553", &CSettings::m_systemTray, 0},
      {"SystemTray", "1", &CSettings::m_systemTray, 1},
      {"WelcomeMsg", "2147483647", &CSettings::m_welcomeMsg, 1},
      {"VolumeOSD", "2147483647", &CSettings::m_volumeOsd, 1},
      {"VolumeOSD", "4294967295", &CSettings::m_volumeOsd, 0},  // reads as -1
      {"MicInListenToDevice", "7", &CSettings::m_micInListen, 1},
      {"LineInListenToDevice", "-1", &CSettings::m_lineInListen, 0},
      {"AuxInListenToDevice", "0", &CSettings::m_auxInListen, 0},
      {"EQIndex", "-3", &CSettings::m_eqIndex, 0},
      {"QuarterEQIndex", "2147483647", &CSettings::m_quarterEqIndex, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    WriteIni(std::string("[Setting]\r\n") + c.key + "=" + c.stored + "\r\n");
    // Emptied just before the load, so the count below belongs to this row alone.
    traces.clear();
    CSettings s(data_);
    EXPECT_EQ(s.*c.member, c.expected);
    // A row counts as held when its stored text differs from the expected number: "7" against 1 is
    // held, "1" against 1 is not. This needs in-range rows to be spelled as std::to_string prints
    // them; "01" would wrongly ask for a trace.
    const bool held = std::to_string(c.expected) != c.stored;
    // ASSERT rather than EXPECT, because traces[0] below may be read only if the trace exists.
    ASSERT_EQ(traces.size(), held ? 1u : 0u);
    if (held) {
      EXPECT_NE(traces[0].find(u"out of range"), std::u16string::npos);
    }
  }
  t::SetDebugOutputListener(nullptr);
}

// A data folder that refuses the file: the first refused write is traced, once per
// run of the program, and the file stays as it was.
TEST_F(SettingsTest, ARefusedSaveIsTracedOnce) {
  WriteIni("[Setting]\r\nSkin=Dark\r\n");
  CSettings s(data_);
  // The file has no VolumeOSD key and the default is 0, so VolumeOSD=1 in the file can only come
  // from a save that went through.
  s.m_volumeOsd = 1;
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  t::FailWritesAfter(0, ERROR_DISK_FULL);
  s.Save();
  s.Save();
  t::ClearWriteFailures();
  // The listener refers to the local vector, and a failing ASSERT below returns at once, so it is
  // removed before the checks.
  t::SetDebugOutputListener(nullptr);
  ASSERT_EQ(traces.size(), 1u);
  // ERROR_DISK_FULL has the value 112, so the trace must carry the system's own error code.
  EXPECT_NE(traces[0].find(u"cannot be written (error 112)"), std::u16string::npos);
  EXPECT_EQ(ReadIni(), "[Setting]\r\nSkin=Dark\r\n");
  // The refused saves lost nothing: the object still holds the change, and the next save writes
  // it.
  s.Save();
  EXPECT_NE(ReadIni().find("VolumeOSD=1\r\n"), std::string::npos);
}

// The skin names a folder inside the program's Skin folder: a value that is a path, a
// drive, a device or no plain folder name is refused with a trace, the default used
// (and written back on the next save); plain names are kept.
TEST_F(SettingsTest, ASkinNameThatLeavesTheSkinFolderFallsBackToTheDefault) {
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  // Device names are matched without regard to case and on the part before the first dot, less
  // trailing spaces: "nul.txt" and "LPT9 .x" are devices, while "CONSOLE" merely begins like one
  // and COM0 passes. "Dark." is refused although "Dark.v2" is kept, since Windows drops a trailing
  // dot from a name.
  const struct {
    const char* value;
    const char16_t* kept;
  } cases[] = {
      {"..\\..\\..\\etc", u"Lumetra"}, {"..", u"Lumetra"},        {".", u"Lumetra"},
      {"../Other", u"Lumetra"},          {"C:\\Skins\\Dark", u"Lumetra"}, {"C:Dark", u"Lumetra"},
      {"\\\\server\\share", u"Lumetra"}, {"\\Dark", u"Lumetra"},       {"Dark\\..", u"Lumetra"},
      {"CON", u"Lumetra"},               {"nul.txt", u"Lumetra"},       {"Com1", u"Lumetra"},
      {"LPT9 .x", u"Lumetra"},           {"Dark.", u"Lumetra"},         {"Da|rk", u"Lumetra"},
      {"Da*rk", u"Lumetra"},             {"Dark:stream", u"Lumetra"},
      {"Dark", u"Dark"},                 {"Dark.v2", u"Dark.v2"},       {"..Dark", u"..Dark"},
      {"CONSOLE", u"CONSOLE"},           {"COM0", u"COM0"},             {"conout$", u"Lumetra"},             {"My Skin", u"My Skin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteIni(std::string("[Setting]\r\nSkin=") + c.value + "\r\n");
    traces.clear();
    CSettings s(data_);
    EXPECT_EQ(s.m_skin, c.kept);
    // Refusal is read off the expected name, so no row may store "Lumetra" itself: it would be
    // kept silently, yet a trace would be demanded.
    const bool refused = std::u16string(c.kept) == u"Lumetra";
    ASSERT_EQ(traces.size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_NE(traces[0].find(u"refused"), std::u16string::npos);
    }
    s.Save();
    EXPECT_NE(ReadIni().find("Skin=" + std::string(refused ? "Lumetra" : c.value) + "\r\n"), std::string::npos);
  }
  t::SetDebugOutputListener(nullptr);
}

// A string value longer than the 99 characters kept is cut with a trace naming the
// key; one of exactly 99 is whole and traces nothing.
TEST_F(SettingsTest, AValueCutAt99CharactersIsTraced) {
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  WriteIni("[Setting]\r\nAudioDevice=" + std::string(99, 'a') + "\r\nLastAPOName=" + std::string(100, 'b') + "\r\n");
  CSettings s(data_);
  t::SetDebugOutputListener(nullptr);
  EXPECT_EQ(s.m_audioDevice, std::u16string(99, u'a'));
  EXPECT_EQ(s.m_lastApoName, std::u16string(99, u'b'));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find(u"\"LastAPOName\" is longer than 99 characters"), std::u16string::npos);
}

TEST_F(SettingsTest, EmptyLanguageKeepsTheLocaleDefaultAndSaveWritesItBack) {
  t::SetSystemDefaultLcid(0x0807);
  WriteIni("[Setting]\r\nMultiLanguage=\r\n");
  CSettings s(data_);
  EXPECT_EQ(s.m_language, u"de-DE");
  s.Save();
  CSettings again(data_);
  // Moved to US English before the reload, so a Load that preferred the locale to the stored tag
  // would show up as en-US.
  t::SetSystemDefaultLcid(0x0409);
  again.Load();
  EXPECT_EQ(again.m_language, u"de-DE");
  EXPECT_NE(ReadIni().find("MultiLanguage=de-DE"), std::string::npos);
}

TEST_F(SettingsTest, EmptyStringsAreNeverWrittenSoLastPanelSticks) {
  CSettings s(data_);
  s.m_lastApoName = u"Equalizer";
  s.Save();
  // Clearing the field does not erase the stored value: the save skips the empty string, and the
  // next object reads "Equalizer" again.
  s.m_lastApoName.clear();
  s.Save();
  CSettings again(data_);
  EXPECT_EQ(again.m_lastApoName, u"Equalizer");
  // The prompt flag is never stored.
  EXPECT_EQ(ReadIni().find("rompt"), std::string::npos);
}

TEST_F(SettingsTest, SaveKeepsTheLedSectionAndForeignLines) {
  const std::string led =
      "[LED_Configuration]\r\nMode=3\r\n; a comment of the driver-access object\r\nColor=0x00FF00\r\n";
  WriteIni("; user's note\r\n[Setting]\r\nUnknownKey=kept\r\nEQIndex=2\r\n" + led);
  CSettings s(data_);
  // EQIndex is already in the file, so its line must change from 2 to 5 in place, with the unknown
  // key before it untouched.
  s.m_eqIndex = 5;
  s.Save();
  const std::string ini = ReadIni();
  // rfind with position 0 can match only at the start, which makes this a check of the file's
  // opening bytes.
  EXPECT_EQ(ini.rfind("; user's note\r\n[Setting]\r\nUnknownKey=kept\r\nEQIndex=5\r\n", 0), 0u) << ini;
  const size_t ledAt = ini.find("[LED_Configuration]");
  ASSERT_NE(ledAt, std::string::npos) << ini;
  // The section's keys are added to "Setting", so LED's bytes stay as they were.
  EXPECT_EQ(ini.substr(ledAt), led) << ini;
}

TEST_F(SettingsTest, TransparencyIsClampedWhereAppliedAndWrittenBackAsRead) {
  struct Case {
    const char* stored;
    int asRead, applied;
  };
  // Unlike the other numbers, this one is not limited on loading: a stored 250 stays 250 in the
  // field and in the saved file, and only Transparency() brings it to 100. Likewise -5 is applied
  // as 0 but saved as -5.
  const Case cases[] = {{"0", 0, 0}, {"100", 100, 100}, {"250", 250, 100}, {"-5", -5, 0}, {"55", 55, 55}};
  for (const Case& c : cases) {
    WriteIni(std::string("[Setting]\r\nUITransparent=") + c.stored + "\r\n");
    CSettings s(data_);
    EXPECT_EQ(s.m_transparency, c.asRead) << c.stored;
    EXPECT_EQ(s.Transparency(), c.applied) << c.stored;
    s.Save();
    EXPECT_NE(ReadIni().find(std::string("UITransparent=") + c.stored + "\r\n"), std::string::npos) << c.stored;
  }
}

// Stands in for the main window: it logs the tray requests in order and answers the visibility
// question with whatever the test put in visible. Restoring is only logged and leaves visible as
// it was.
class RecordingTrayHost : public ISettingsTrayHost {
 public:
  void ShowTrayIcon(int show) override { calls.push_back(show ? "show" : "hide"); }
  bool IsMainWindowVisible() override { return visible; }
  void RestoreMainWindow() override { calls.push_back("restore"); }
  bool visible = false;
  std::vector<std::string> calls;
};

TEST_F(SettingsTest, SystemTraySwitch) {
  struct Case {
    int stored, on;
    bool visible;
    std::vector<std::string> calls;
  };
  // The calls are compared as a sequence, so the icon must be hidden before the window is
  // restored. The restore is expected only when the window is not visible.
  const Case cases[] = {
      {1, 1, false, {}},                    // unchanged: nothing
      {1, 0, false, {"hide", "restore"}},   // the program must not vanish
      {1, 0, true, {"hide"}},
      {0, 1, false, {"show"}},
  };
  for (const Case& c : cases) {
    CSettings s(data_);
    // Sets the starting state straight in the field, since a fresh object has the tray switched on
    // and the last row needs it off.
    s.m_systemTray = c.stored;
    RecordingTrayHost host;
    host.visible = c.visible;
    s.SetSystemTray(host, c.on);
    EXPECT_EQ(host.calls, c.calls) << c.stored << "->" << c.on;
    EXPECT_EQ(s.m_systemTray, c.on);
  }
  EXPECT_FALSE(folder_.Exists("Data/setting.ini"));  // stored, not saved
}

}  // namespace
