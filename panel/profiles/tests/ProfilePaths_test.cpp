// The path operations of profile files, the file search on small trees, and the
// three profile sources with their folders.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProfilePaths.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(ProfilePathOps, EachOperationOnTheShapesOfPath) {
  const struct {
    const char16_t* path;
    const char16_t* companion;
    const char16_t* folder;
    const char16_t* base;
    const char16_t* userKey;
    const char16_t* builtInKey;
  } cases[] = {
      {u"M:\\Profile\\Speaker\\Game.skn", u"M:\\Profile\\Speaker\\Game.profile", u"M:\\Profile\\Speaker\\", u"Game",
       u"Speaker_Game", u"Game*"},
      {u"M:\\Profile\\HeadPhone\\Movie_Night.skn", u"M:\\Profile\\HeadPhone\\Movie_Night.profile",
       u"M:\\Profile\\HeadPhone\\", u"Movie_Night", u"HeadPhone_Movie_Night", u"Movie_Night*"},
      // The folder's dot is the last one: no base name, a companion beside the folder.
      {u"C:\\a.b\\c", u"C:\\a.profile", u"C:\\a.b\\", u"", u"", u""},
      // Bare names have no backslash: no base name, so no key either way.
      {u"Game.skn", u"Game.profile", u"", u"", u"", u""},
      {u"Game", u"", u"", u"", u"", u""},
      {u"", u"", u"", u"", u"", u""},
      // One backslash: a base name, but no folder word for a user key.
      {u"\\Rock.skn", u"\\Rock.profile", u"\\", u"Rock", u"", u"Rock*"},
      {u"P:\\profile\\default\\a.b.skn", u"P:\\profile\\default\\a.b.profile", u"P:\\profile\\default\\", u"a.b",
       u"default_a.b", u"a.b*"},
      {u"M:\\x\\.skn", u"M:\\x\\.profile", u"M:\\x\\", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(ProfileCompanionPath(c.path), c.companion);
    EXPECT_EQ(ProfileFolderOf(c.path), c.folder);
    EXPECT_EQ(ProfileBaseName(c.path), c.base);
    EXPECT_EQ(ProfileKeyFromPath(c.path, false), c.userKey);
    EXPECT_EQ(ProfileKeyFromPath(c.path, true), c.builtInKey);
    EXPECT_EQ(ProfileCompanionFileName(c.path), std::u16string(c.base) + u".profile");
  }
  EXPECT_EQ(JoinProfileKey(u"Speaker", u"Game"), u"Speaker_Game");
  EXPECT_TRUE(IsBuiltInProfileKey(u"Rock*"));
  EXPECT_TRUE(IsBuiltInProfileKey(u"a*b"));
  EXPECT_FALSE(IsBuiltInProfileKey(u"Speaker_Rock"));
  EXPECT_FALSE(IsBuiltInProfileKey(u"UserDefine$"));
}

class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override { platform::win32::test::SetDriveRoot('Q', scratch_.Path()); }
  void Touch(const std::string& name) { scratch_.Write(name, "x"); }
  static std::vector<std::u16string> Sorted(std::vector<std::u16string> v, std::size_t from = 0) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
    return v;
  }
  platform::testing::ScratchFolder scratch_{"profile-files"};
};

TEST_F(ProfileFiles, TheSearchNeedsTheSettingsFileLeavesOutExclusionsAndAppends) {
  Touch("Profile/Speaker/Game.skn");
  Touch("Profile/Speaker/Game.profile");
  Touch("Profile/Speaker/Lonely.skn");  // no settings file
  Touch("Profile/Speaker/Skip.skn");
  Touch("Profile/Speaker/Skip.profile");
  Touch("Profile/Speaker/Other.txt");
  std::filesystem::create_directories(scratch_ / "Profile/Speaker/x.skn");  // a folder that matches
  const std::u16string pattern = u"Q:\\Profile\\Speaker\\*.skn";
  std::vector<std::u16string> out{u"kept"};
  EXPECT_EQ(FindProfileFiles(out, {u"Q:\\Profile\\Speaker\\Skip.skn"}, pattern, true), 1);
  EXPECT_EQ(Sorted(out, 1), (std::vector<std::u16string>{u"kept", u"Q:\\Profile\\Speaker\\Game.skn"}));
  // Without the settings requirement the lonely file and the folder come too; the
  // second call appends after the first.
  EXPECT_EQ(FindProfileFiles(out, {}, pattern, false), 2);
  EXPECT_EQ(Sorted(out, 2), (std::vector<std::u16string>{
                                u"kept", u"Q:\\Profile\\Speaker\\Game.skn", u"Q:\\Profile\\Speaker\\Game.skn",
                                u"Q:\\Profile\\Speaker\\Lonely.skn", u"Q:\\Profile\\Speaker\\Skip.skn",
                                u"Q:\\Profile\\Speaker\\x.skn"}));
  // A folder named like an entry file has a settings file beside it: it is listed.
  Touch("Profile/Speaker/x.profile");
  std::vector<std::u16string> again;
  FindProfileFiles(again, {}, pattern, true);
  EXPECT_EQ(Sorted(again), (std::vector<std::u16string>{u"Q:\\Profile\\Speaker\\Game.skn",
                                                          u"Q:\\Profile\\Speaker\\Skip.skn",
                                                          u"Q:\\Profile\\Speaker\\x.skn"}));
  // A folder that does not exist contributes nothing.
  std::vector<std::u16string> none;
  EXPECT_EQ(FindProfileFiles(none, {}, u"Q:\\Profile\\Nowhere\\*.skn", false), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(ProfileFiles, TheThreeSourcesInOrderWithTheUserFoldersMade) {
  Touch("program/profile/UserDefineFormwork.skn");
  Touch("program/profile/UserDefine.skn");
  Touch("program/profile/default/Rock.skn");
  Touch("program/profile/default/Rock.profile");
  Touch("program/profile/default/Orphan.skn");
  Touch("data/Profile/Speaker/Game.skn");
  Touch("data/Profile/Speaker/Game.profile");
  Touch("data/Profile/Loose.skn");  // directly in "Profile\": never searched
  Touch("data/Profile/Loose.profile");
  Touch("data/Profile/HDMI/Tv.skn");  // HDMI is not one of the five
  Touch("data/Profile/HDMI/Tv.profile");
  const std::vector<std::u16string> present{u"Speaker", u"HeadPhone", u"HDMI"};
  auto wordOf = [](int type) -> std::u16string {
    switch (type) {
      case 1: return u"Speaker";
      case 7: return u"HeadPhone";
      case 4: return u"SPDIFOut";
      case 12: return u"SpeakerQuarter";
      case 13: return u"Headset";
      default: return u"HDMI";
    }
  };
  const auto sources = CollectProfileSources(
      u"Q:\\program\\profile\\", u"Q:\\data\\", wordOf,
      [&](const std::u16string& w) { return std::find(present.begin(), present.end(), w) != present.end(); });
  std::vector<std::string> seen;
  for (const auto& s : sources) seen.push_back(Narrow(s.key) + " " + Narrow(s.path));
  EXPECT_EQ(seen, (std::vector<std::string>{"Rock* Q:\\program\\profile\\default\\Rock.skn",
                                            "Speaker_Game Q:\\data\\Profile\\Speaker\\Game.skn",
                                            "UserDefine$ Q:\\program\\profile\\UserDefine.skn"}));
  // The present endpoints of the five got their folders, the absent ones none.
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ / "data/Profile/HeadPhone"));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "data/Profile/SPDIFOut"));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "data/Profile/Headset"));
}

TEST_F(ProfileFiles, FoldersAreMadeWithTheirParents) {
  EXPECT_TRUE(CreateProfileFolder(u"Q:\\data\\Profile\\CommunicationSpeaker\\"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ / "data/Profile/CommunicationSpeaker"));
  EXPECT_TRUE(CreateProfileFolder(u"Q:\\data\\Profile\\CommunicationSpeaker"));  // exists already
  EXPECT_TRUE(CreateProfileFolder(u"Q:/data/a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ / "data/a/b"));
  // A file in the way: no folder, and the answer says so.
  Touch("data/blocked");
  EXPECT_FALSE(CreateProfileFolder(u"Q:\\data\\blocked\\Speaker\\"));
  EXPECT_FALSE(CreateProfileFolder(u""));
}

}  // namespace
