// The delete-profile dialog on the default skin: what it offers, what a confirmed
// delete removes and reports, and a delete that fails.
#include <gtest/gtest.h>

#include "ProfileDeletingDlgHandler.h"
#include "ProfileDialogFixture.h"
#include "SkinComboBox.h"

namespace {

using namespace profile_dialogs;

class DeleteProfile : public DialogFixture {
 protected:
  // A user profile of the speaker: entry file with its description, settings file.
  void AddSpeakerProfile(const std::string& name, const std::string& tooltipAttribute) {
    // The attribute text is pasted right behind the closing quote of the name, so it has to begin
    // with a space, or be empty for an entry without a description.
    scratch_.Write("data/Profile/Speaker/" + name + ".skn", "<RadioButton Name=\"" + name + "\"" + tooltipAttribute + " />\n");
    scratch_.Write("data/Profile/Speaker/" + name + ".profile", "<Profile Name=\"UserDefine\" >\n</Profile>\n");
  }
  CProfileDeletingDlgHandler* OpenDelete(std::vector<std::u16string> names) {
    return Open<CProfileDeletingDlgHandler>(u"Dialog_DelProFile", std::move(names));
  }
  // In the order of the box, which is the file system's and not sorted. The list is empty when the
  // box is missing.
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    auto* box = Ctl<CxSkinComboBox>(u"DelProfileBox");
    for (int i = 0; box != nullptr && i < box->GetCount(); ++i) out.push_back(Ascii(box->GetItemName(i)));
    return out;
  }
  std::string Description() {
    CxSkinCtrl* text = Ctl<CxSkinCtrl>(u"PanelProfileSeletDescription");
    return text != nullptr ? Ascii(text->GetText()) : "<none>";
  }
  // The full path of the entry file, in the form the dialog reports for a deleted profile.
  std::u16string Path(const std::u16string& name) { return u"M:\\Profile\\Speaker\\" + name + u".skn"; }
};

TEST_F(DeleteProfile, TheSecondOfThreeIsDeletedAndReported) {
  AddSpeakerProfile("A", " Tooltip=\"first\"");
  AddSpeakerProfile("B", " Tooltip=\"second\"");
  AddSpeakerProfile("C", " Tooltip=\"third\"");
  AddSpeakerProfile("Hidden", " Tooltip=\"not listed\"");  // its key is not in the name list
  // Its key is in the name list, but there is no settings file beside it, so it is not offered.
  scratch_.Write("data/Profile/Speaker/NoSettings.skn", "<RadioButton />\n");
  // "HeadPhone_Hidden" does not let in the speaker's Hidden entry: the folder part of the key
  // counts.
  auto* del = OpenDelete({u"Speaker_A", u"Speaker_B", u"Speaker_C", u"Speaker_NoSettings", u"HeadPhone_Hidden"});
  ASSERT_NE(del, nullptr);
  std::vector<std::string> items = Items();
  // Only this copy is sorted, to check which items there are; the steps below go by the real
  // order.
  std::sort(items.begin(), items.end());
  ASSERT_EQ(items, (std::vector<std::string>{"A.profile", "B.profile", "C.profile"}));
  // Order the test by what the box holds (the file system's order).
  const std::vector<std::string> before = Items();
  auto* box = Ctl<CxSkinComboBox>(u"DelProfileBox");
  EXPECT_EQ(box->GetCurSel(), 0);
  // The one-letter names make the first character enough to tell which description belongs to the
  // item.
  const std::string first = before[0].substr(0, 1);
  EXPECT_EQ(Description(), first == "A" ? "first" : first == "B" ? "second" : "third");
  // The second item chosen.
  del->OnComboBoxSelect(u"DelProfileBox", 1);
  const std::string second = before[1].substr(0, 1);
  EXPECT_EQ(Description(), second == "A" ? "first" : second == "B" ? "second" : "third");
  // What the scripted message box answers when the dialog asks for confirmation.
  answer_ = IDYES;
  EXPECT_EQ(del->OnButtonClick(u"DelProFileBtnYes"), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Delete the chosen preset?");
  EXPECT_EQ(boxes_[0].caption, "Confirm");
  EXPECT_EQ(boxes_[0].type, 67);
  EXPECT_FALSE(DataExists("Profile/Speaker/" + second + ".skn"));
  EXPECT_FALSE(DataExists("Profile/Speaker/" + second + ".profile"));
  // The other two keep their order, and the selection and description go back to the first of
  // them.
  EXPECT_EQ(Items(), (std::vector<std::string>{before[0], before[2]}));
  EXPECT_EQ(box->GetCurSel(), 0);
  EXPECT_EQ(Description(), first == "A" ? "first" : first == "B" ? "second" : "third");
  // Deleted paths are reported under their number, starting at "0", with the count as text beside
  // them.
  EXPECT_EQ(dialog_->GetParam(u"0"), Path(std::u16string(second.begin(), second.end())));
  EXPECT_EQ(dialog_->GetParam(u"DeletingFileCount"), u"1");
  EXPECT_EQ(dialog_->Result(), -1);  // still open
  // A later refresh leaves the box as it is.
  del->Refresh();
  EXPECT_EQ(Items(), (std::vector<std::string>{before[0], before[2]}));
}

TEST_F(DeleteProfile, NoKeepsEverythingAndDeletingTheOnlyOneCloses) {
  AddSpeakerProfile("Only", "");  // no "Tooltip": the text stays as it was
  auto* del = OpenDelete({u"Speaker_Only"});
  ASSERT_EQ(Items(), std::vector<std::string>{"Only.profile"});
  EXPECT_EQ(Description(), "");
  // After a No nothing is reported: the count parameter stays empty and is not "0".
  answer_ = IDNO;
  del->OnButtonClick(u"DelProFileBtnYes");
  EXPECT_TRUE(DataExists("Profile/Speaker/Only.skn"));
  EXPECT_EQ(dialog_->GetParam(u"DeletingFileCount"), u"");
  EXPECT_EQ(dialog_->Result(), -1);
  answer_ = IDYES;
  del->OnButtonClick(u"DelProFileBtnYes");
  EXPECT_FALSE(DataExists("Profile/Speaker/Only.skn"));
  EXPECT_EQ(dialog_->GetParam(u"0"), Path(u"Only"));
  EXPECT_EQ(dialog_->GetParam(u"DeletingFileCount"), u"1");
  // With the last item gone the dialog closes by itself with IDNO, while in the test above it
  // stayed open at -1 because items were left.
  EXPECT_EQ(dialog_->Result(), IDNO);
  // A button the dialog does not know gives 0; the confirm button gives 1.
  EXPECT_EQ(del->OnButtonClick(u"Other"), 0);
}

TEST_F(DeleteProfile, AnEntryWithoutTooltipKeepsTheLastDescription) {
  AddSpeakerProfile("A", " Tooltip=\"described\"");
  AddSpeakerProfile("B", " Other=\"x\"");
  auto* del = OpenDelete({u"Speaker_A", u"Speaker_B"});
  const std::vector<std::string> items = Items();
  ASSERT_EQ(items.size(), 2u);
  // The box order is not fixed, so the index of A is looked up, and 1 - a is then B.
  const int a = items[0] == "A.profile" ? 0 : 1;
  del->OnComboBoxSelect(u"DelProfileBox", a);
  EXPECT_EQ(Description(), "described");
  // A was chosen first so that there is a description to keep; B has attributes but no "Tooltip".
  del->OnComboBoxSelect(u"DelProfileBox", 1 - a);
  EXPECT_EQ(Description(), "described");
}

TEST_F(DeleteProfile, AFailedDeleteIsReportedToNobodyAndTheItemStays) {
  AddSpeakerProfile("Locked", " Tooltip=\"t\"");
  auto* del = OpenDelete({u"Speaker_Locked"});
  ASSERT_EQ(Items(), std::vector<std::string>{"Locked.profile"});
  // The entry file cannot go: a folder stands in for it now.
  std::filesystem::remove(scratch_ / "data/Profile/Speaker/Locked.skn");
  // The folder has content, so neither deleting it as a file nor removing it as an empty folder
  // can succeed.
  std::filesystem::create_directories(scratch_ / "data/Profile/Speaker/Locked.skn/inside");
  answer_ = IDYES;
  del->OnButtonClick(u"DelProFileBtnYes");
  EXPECT_EQ(Items(), std::vector<std::string>{"Locked.profile"});
  EXPECT_EQ(dialog_->GetParam(u"0"), u"");
  EXPECT_EQ(dialog_->GetParam(u"DeletingFileCount"), u"");
  // The dialog's own count agrees with the empty parameters: a failed attempt is not counted, and
  // the dialog stays open.
  EXPECT_EQ(del->GetDeletedCount(), 0);
  EXPECT_EQ(dialog_->Result(), -1);
  // Its settings stay with it: the next start lists the profile with them.
  EXPECT_TRUE(DataExists("Profile/Speaker/Locked.profile"));
}

}  // namespace
