/*
 * Writes small language files into a scratch program folder, has CPanelShell load them by tag, and
 * checks the resulting texts, the stored language setting and the debug traces. A load reads the
 * common file of every language and then the chosen language's own files in name order, so the
 * last entry read for a key wins; many expected values follow from that order. Lookups by key, by
 * text and of skin paths are checked on the same shell. The last test loads the default skin's
 * real files instead, from the built program folder.
 */
#include "PanelShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "LanguageTags.h"
#include "Settings.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

namespace t = platform::win32::test;

std::string Entry(const std::string& key, const std::string& text) {
  return "  <sys:String x:Key=\"" + key + "\">" + text + "</sys:String>\n";
}
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
std::string Document(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ResourceDictionary>\n" + entries + "</ResourceDictionary>\n";
}
// The two entries a language needs to be listed: its tag, and the display name that the shell
// offers under that tag as key. `more` adds entries to the same file.
std::string Common(const std::string& tag, const std::string& description, const std::string& more = "") {
  return Document(Entry("LanguageName", tag) + Entry("LanguageDescription", description) + more);
}

// A program folder of our own on drive Q with a data folder for the settings.
class LanguageTest : public ::testing::Test {
 protected:
  // The members below are constructed before this runs, so the settings and the shell receive
  // their Q: paths before Q: points at this test's folder.
  void SetUp() override {
    t::SetDriveRoot('Q', folder_.Path());
    folder_.Write("Data/.keep", "");
  }
  void Write(const std::string& name, const std::string& bytes) { folder_.Write("lang/" + name, bytes); }

  // The order of these members matters: the shell holds a pointer to the settings, and both use
  // paths in the folder, so they must go in reverse.
  platform::testing::ScratchFolder folder_{"language"};
  CSettings settings_{u"Q:\\Data\\"};
  CPanelShell app_{u"Q:\\", u"Q:\\Skin\\Lumetra\\", &settings_};
};

TEST_F(LanguageTest, TagWithoutFilesFallsBackToTheFirstListedTagWithFilesAndStoresIt) {
  // Written before da-DK on purpose: the fallback follows the order of the tags, not the order in
  // which the folders were made.
  Write("en-US/common.xaml", Common("en-US", "English", Entry("ml_Hello", "Hello")));
  Write("da-DK/common.xaml", Common("da-DK", "Dansk", Entry("ml_Hello", "Hej")));
  settings_.m_language = u"fr-FR";
  EXPECT_EQ(app_.LoadLanguage(u"fr-FR"), 1);
  EXPECT_EQ(settings_.m_language, u"da-DK");
  EXPECT_EQ(app_.GetString(u"ml_Hello"), u"Hej");
  EXPECT_EQ(app_.CurrentLanguageName(), u"da-DK");
  // Every language's display name is there, under its own tag.
  EXPECT_EQ(app_.GetString(u"en-US"), u"English");
  EXPECT_EQ(app_.GetString(u"da-DK"), u"Dansk");
  // The description is reachable only under its tag; under the plain key, the languages' common
  // files would overwrite each other.
  EXPECT_EQ(app_.GetString(u"LanguageDescription"), u"");
}

TEST_F(LanguageTest, UnsafeTagsCountAsTagsWithoutFiles) {
  // Each ml_Where text names the place its file lies in, so a wrong answer shows which folder was
  // reached. The fallback is en-US because it sorts before "evil".
  Write("en-US/common.xaml", Common("en-US", "English", Entry("ml_Where", "inside")));
  // Folders an unchecked tag would reach: the language root, the program folder,
  // a folder beside "lang", another drive.
  Write("evil/x.xaml", Common("evil", "Evil", Entry("ml_Where", "lang")));
  folder_.Write("outside/x.xaml", Common("outside", "Outside", Entry("ml_Where", "outside")));
  folder_.Write("lang.xaml", Common("root", "Root", Entry("ml_Where", "root")));
  t::SetDriveRoot('R', folder_.Path() + "/outside");
  const std::u16string tags[] = {u"..",        u"..\\outside", u"../outside", u"evil\\..\\..\\outside",
                                 u"R:",        u"R:\\",        u"en-US\\..",  std::u16string(u"en-US\x01"),
                                 u"\\",        u"",            u"evil/.."};
  // The setting is set to the bad tag each time, so the last check proves that this very load
  // replaced it with the fallback.
  for (const std::u16string& tag : tags) {
    settings_.m_language = tag;
    EXPECT_EQ(app_.LoadLanguage(tag), 1);
    EXPECT_EQ(app_.GetString(u"ml_Where"), u"inside") << std::string(tag.begin(), tag.end());
    EXPECT_EQ(settings_.m_language, u"en-US");
  }
  // The check looks at the form of a tag and not at the disk: a colon inside is enough to refuse
  // it, while a plain folder name passes.
  EXPECT_FALSE(IsLanguageTagUsable(u"de:DE"));
  EXPECT_TRUE(IsLanguageTagUsable(u"evil"));
  EXPECT_EQ(app_.LoadLanguage(u"evil"), 1);  // an ordinary folder below "lang\" is a tag
  EXPECT_EQ(app_.GetString(u"ml_Where"), u"lang");
}

TEST_F(LanguageTest, LaterFilesWinAndEveryCommonFileComesFirst) {
  // ml_A goes from "common" in the first pass to "a" from a.xaml and back to "common" when
  // common.xaml is read in its turn; ml_B ends as "z" because z.xaml comes last.
  Write("de-DE/common.xaml", Common("de-DE", "Deutsch", Entry("ml_A", "common") + Entry("ml_B", "common")));
  // The search returns names in order: a.xaml before common.xaml before z.xaml.
  Write("de-DE/a.xaml", Document(Entry("ml_A", "a") + Entry("ml_C", "a")));
  Write("de-DE/z.xaml", Document(Entry("ml_B", "z")));
  // Another language's common file must not override the chosen language's texts.
  Write("en-US/common.xaml", Common("en-US", "English", Entry("ml_D", "english")));
  Write("de-DE/.hidden.xaml", Document(Entry("ml_A", "hidden")));
  // A folder is not a language file even when its name ends in .xaml. It sorts after common.xaml,
  // so reading its inner file would turn ml_A into "folder"; notes.txt would likewise show as
  // "txt".
  Write("de-DE/folder.xaml/inner.xaml", Document(Entry("ml_A", "folder")));
  Write("de-DE/notes.txt", Document(Entry("ml_A", "txt")));
  // A value no load would store, so finding it afterwards shows that a load of an existing tag
  // leaves the setting alone.
  settings_.m_language = u"kept";
  ASSERT_EQ(app_.LoadLanguage(u"de-DE"), 1);
  EXPECT_EQ(app_.GetString(u"ml_A"), u"common");  // common.xaml is read again after a.xaml
  EXPECT_EQ(app_.GetString(u"ml_B"), u"z");
  EXPECT_EQ(app_.GetString(u"ml_C"), u"a");
  EXPECT_EQ(app_.GetString(u"ml_D"), u"english");  // from the first pass over common files
  EXPECT_EQ(app_.CurrentLanguageName(), u"de-DE");
  EXPECT_EQ(settings_.m_language, u"kept");  // only a fallback is stored

  // A reload empties the table first.
  Write("en-US/other.xaml", Document(Entry("ml_E", "e")));
  ASSERT_EQ(app_.LoadLanguage(u"en-US"), 1);
  EXPECT_EQ(app_.GetString(u"ml_C"), u"");
  EXPECT_EQ(app_.GetString(u"ml_E"), u"e");
  EXPECT_EQ(app_.GetString(u"ml_A"), u"common");  // de-DE's common file is still read in the first pass
}

TEST_F(LanguageTest, EntriesThatDoNotFitAreSkippedAndBadFilesAddNothing) {
  // Only ml_Good fits. The others each miss one condition: the exact element name with its prefix
  // and case, x:Key as the first attribute, a key that is not empty, and content that is plain
  // text.
  Write("en-US/common.xaml",
        Common("en-US", "English",
               Entry("ml_Good", "good") + "  <sys:string x:Key=\"ml_Case\">x</sys:string>\n" +
                   "  <String x:Key=\"ml_Name\">x</String>\n" +
                   "  <sys:String Other=\"1\" x:Key=\"ml_Second\">x</sys:String>\n" + Entry("", "no key") +
                   Entry("ml_Empty", "") + "  <sys:String x:Key=\"ml_Nested\"><b>t</b></sys:String>\n"));
  // The misspelled closing tag refuses the whole file, so the entry before the error is lost too.
  Write("en-US/broken.xaml", "<ResourceDictionary><sys:String x:Key=\"ml_Broken\">x</sys:Strin></ResourceDictionary>");
  // The length is given because the bytes contain a zero, at which a plain literal would end.
  Write("en-US/binary.xaml", std::string("\xff\xfe\x00<\x01", 5));
  ASSERT_EQ(app_.LoadLanguage(u"en-US"), 1);
  EXPECT_EQ(app_.GetString(u"ml_Good"), u"good");
  for (const char16_t* key : {u"ml_Case", u"ml_Name", u"ml_Second", u"", u"ml_Empty", u"ml_Broken", u"ml_Nested"}) {
    EXPECT_EQ(app_.GetString(key), u"") << std::string(key, key + std::char_traits<char16_t>::length(key));
  }
}

// A refused tag says so, and which fallback took its place; each language file that is
// there and adds nothing says which and why. Files that read say nothing.
TEST_F(LanguageTest, RefusedTagsAndFilesAreTraced) {
  std::vector<std::u16string> traces;
  // The listener keeps references to this test's locals, so it must not outlive them.
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  auto traced = [&](const std::u16string& part) {
    for (const auto& line : traces)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  };
  Write("de-DE/common.xaml", Common("de-DE", "Deutsch", Entry("ml_Vol_Master", "Gesamt")));
  traces.clear();
  ASSERT_EQ(app_.LoadLanguage(u"..\\..\\Skin\\Lumetra"), 1);
  EXPECT_EQ(settings_.m_language, u"de-DE");
  EXPECT_TRUE(traced(u"the language tag \"..\\..\\Skin\\Lumetra\" is refused"));
  EXPECT_TRUE(traced(u"\"de-DE\" is used"));
  // Exactly two lines: one for the refused tag and one naming the fallback.
  EXPECT_EQ(traces.size(), 2u);

  traces.clear();
  // The baseline: a good tag with readable files traces nothing, so the lines counted further down
  // come from the refused files alone.
  ASSERT_EQ(app_.LoadLanguage(u"de-DE"), 1);
  EXPECT_TRUE(traces.empty());

  // `why` is the file name and the start of the reason. Where it stops after "refused: ", the
  // parser's own wording is left open. The large file is 5 << 20 = 5242880 spaces.
  const struct {
    const char* file;
    std::string bytes;
    const char16_t* why;
  } refused[] = {
      {"garbage.xaml", std::string("\xff\xfe\x00<\x01", 5), u"garbage.xaml: refused: "},
      {"broken.xaml", "<ResourceDictionary></sys:Strin>", u"broken.xaml: refused: "},
      {"empty.xaml", "", u"empty.xaml: refused: File is empty"},
      {"nothing.xaml", "<!-- no element -->", u"nothing.xaml: refused: holds no element"},
      {"large.xaml", std::string(5u << 20, ' '), u"large.xaml: refused: File too large"},
      {"deep.xaml", Repeat("<a>", 2000),
       u"deep.xaml: refused: "},
  };
  for (const auto& r : refused) Write(std::string("de-DE/") + r.file, r.bytes);
  traces.clear();
  ASSERT_EQ(app_.LoadLanguage(u"de-DE"), 1);
  // The refused files do not spoil the load: the good common.xaml beside them still supplies its
  // text.
  EXPECT_EQ(app_.GetString(u"ml_Vol_Master"), u"Gesamt");
  for (const auto& r : refused) {
    EXPECT_TRUE(traced(u"Q:\\lang\\de-DE\\" + std::u16string(r.why))) << r.file;
  }
  // One line per refused file, six in all, so no file is reported twice and common.xaml stays
  // silent.
  EXPECT_EQ(traces.size(), std::size(refused));
  t::SetDebugOutputListener(nullptr);
}

TEST_F(LanguageTest, NoFilesAnywhereAnswersZero) {
  // The folder of the tag exists, but a .txt file does not count as a language file.
  Write("en-US/readme.txt", "no language here");
  EXPECT_EQ(app_.LoadLanguage(u"en-US"), 0);
  // A well-formed file that adds no entry does not count as a loaded language either.
  Write("en-US/empty.xaml", Document(""));
  EXPECT_EQ(app_.LoadLanguage(u"en-US"), 0);  // files without entries
  EXPECT_EQ(app_.GetString(u"LanguageName"), u"");
}

TEST_F(LanguageTest, TranslateTextAndReverseLookup) {
  // Without a load, GetString answers empty, while TranslateText hands its input back, so a
  // missing text shows as its key.
  CPanelShell fresh(u"Q:\\", u"Q:\\Skin\\", nullptr);
  EXPECT_EQ(fresh.GetString(u"ml_A"), u"");  // nothing loaded yet
  EXPECT_EQ(fresh.TranslateText(u"ml_A"), u"ml_A");
  EXPECT_EQ(fresh.GetKeyOfText(u"x"), u"");

  // Three keys share one text, and the lowest key wins: after "ml_", 'B' (0x42) comes before 'Z'
  // (0x5A) and 'a' (0x61), so the answer is ml_Beta whatever the order in the file.
  Write("en-US/common.xaml",
        Common("en-US", "English",
               Entry("ml_Zeta", "Shared") + Entry("ml_alpha", "Shared") + Entry("ml_Beta", "Shared") +
                   Entry("ml_", "bare prefix") + Entry("ml_OK", "OK")));
  ASSERT_EQ(app_.LoadLanguage(u"en-US"), 1);
  // UTF-16 order: upper case before lower case.
  EXPECT_EQ(app_.GetKeyOfText(u"Shared"), u"ml_Beta");
  EXPECT_EQ(app_.GetKeyOfText(u"shared"), u"");
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Only text that starts with lower-case "ml_" and is a known key gets translated; the rest comes
  // back unchanged, including a leading space. The bare prefix is a key like any other.
  const Case cases[] = {
      {u"ml_OK", u"OK"},          {u"ml_Missing", u"ml_Missing"}, {u"ML_OK", u"ML_OK"}, {u"Ml_OK", u"Ml_OK"},
      {u"ml", u"ml"},             {u"m", u"m"},                   {u"", u""},           {u"ml_", u"bare prefix"},
      {u"OK", u"OK"},             {u" ml_OK", u" ml_OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_.TranslateText(c.in), c.out);
  }
}

TEST_F(LanguageTest, ResolveSkinPath) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // A colon as second character marks a drive path, which stays as it is, even the relative
  // "z:rel.png". Other text is appended to the skin folder with its leading backslashes kept, so
  // "\a.png" gets two in a row. Empty stays empty and does not become the folder.
  const Case cases[] = {
      {u"", u""},
      {u"C:\\Images\\a.png", u"C:\\Images\\a.png"},
      {u"z:rel.png", u"z:rel.png"},
      {u"Images\\a.png", u"Q:\\Skin\\Lumetra\\Images\\a.png"},
      {u"\\\\server\\share\\a.png", u"Q:\\Skin\\Lumetra\\\\\\server\\share\\a.png"},
      {u"\\a.png", u"Q:\\Skin\\Lumetra\\\\a.png"},
      {u"a", u"Q:\\Skin\\Lumetra\\a"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_.ResolveSkinPath(c.in), c.out);
}

// The default skin's language files as skingen lays them out.
TEST(DefaultLanguages, BothLanguagesLoadWithTheirNames) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "lang" / "en-US"))
      << "the program folder was not laid out: " << VAREN_PANEL_PROGRAM;
  t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
  CPanelShell app(u"P:\\", u"P:\\Skin\\Lumetra\\", nullptr);
  ASSERT_EQ(app.LoadLanguage(u"de-DE"), 1);
  EXPECT_EQ(app.CurrentLanguageName(), u"de-DE");
  // The English name is there while German is loaded, because the common files of all languages
  // are read.
  EXPECT_EQ(app.GetString(u"en-US"), u"English");
  EXPECT_EQ(app.TranslateText(u"ml_Button_Cancel"), u"Abbrechen");
  ASSERT_EQ(app.LoadLanguage(u"en-US"), 1);
  EXPECT_EQ(app.TranslateText(u"ml_Button_Cancel"), u"Cancel");
  // The lowest key with this text is answered, so a new shipped key that also reads "Cancel" and
  // sorts before ml_Button_Cancel would change the result.
  EXPECT_EQ(app.GetKeyOfText(u"Cancel"), u"ml_Button_Cancel");
  // This shell has no settings object, so the fallback is loaded without being stored anywhere.
  ASSERT_EQ(app.LoadLanguage(u"ja-JP"), 1);  // not shipped: the first listed with files
  EXPECT_EQ(app.CurrentLanguageName(), u"de-DE");
}

}  // namespace
