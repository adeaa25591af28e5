// The add-profile dialog on the default skin over the scripted configuration
// library: the name check, a name in use, what a save writes (settings file byte for
// byte, entry file from the template, parameters) and a save that cannot write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32_test.h"

#include "ProfileAddingDlgHandler.h"
#include "ProfileDialogFixture.h"

namespace {

using namespace profile_dialogs;

class AddProfile : public DialogFixture {
 protected:
  CProfileAddingDlgHandler* OpenAdd(std::vector<std::u16string> names = {}) {
    return Open<CProfileAddingDlgHandler>(u"Dialog_AddProFile", std::move(names));
  }
  void Type(const std::u16string& name, const std::u16string& description) {
    auto* nameBox = Ctl<CxSkinTextBox>(u"AddProfileName");
    auto* descriptionBox = Ctl<CxSkinTextBox>(u"AddProfileDescription");
    ASSERT_NE(nameBox, nullptr);
    ASSERT_NE(descriptionBox, nullptr);
    nameBox->SetText(name, 0);
    descriptionBox->SetText(description, 0);
  }
};

TEST_F(AddProfile, TheDialogBindsItsHandlerAndOnlyItsTwoButtonsCount) {
  auto* add = OpenAdd();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->GetName(), u"Dialog_AddProFile");
  EXPECT_EQ(add->OnButtonClick(u"Other"), 0);
  EXPECT_EQ(dialog_->Result(), -1);
  EXPECT_EQ(add->OnButtonClick(u"AddProFileBtnNo"), 1);
  EXPECT_EQ(dialog_->Result(), IDNO);
}

TEST_F(AddProfile, TheTypedNameIsTrimmedOfSpacesOnlyAndCheckedBeforeAnySave) {
  const struct {
    const char16_t* typed;
    const char* box;  // the text shown, or "" for none
    int result;       // -1: the dialog stays open
    const char* saved;
  } cases[] = {
      {u"   ", "Please type a name for the preset.", -1, ""},
      {u"", "Please type a name for the preset.", -1, ""},
      {u"a/b", "invalid", IDNO, ""},
      {u"\tGame", "invalid", IDNO, ""},  // the tab is kept, and refused
      {u"CON", "invalid", IDNO, ""},
      {u"lpt3.txt", "invalid", IDNO, ""},
      {u"Game.", "invalid", IDNO, ""},
      {u"  Movie Night  ", "", IDYES, "Movie Night"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.typed));
    auto* add = OpenAdd();
    ASSERT_NE(add, nullptr);
    int resultAtBox = -2;
    SetEffectMessageBoxHook([&](CWnd*, const std::u16string& text, const std::u16string& caption, int type) {
      boxes_.push_back({Ascii(text), Ascii(caption), type});
      resultAtBox = dialog_->Result();
      return IDOK;
    });
    Type(c.typed, u"");
    EXPECT_EQ(add->OnButtonClick(u"AddProFileBtnYes"), 1);
    EXPECT_EQ(dialog_->Result(), c.result);
    if (*c.box == 0) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].caption, "Error");
      EXPECT_EQ(boxes_[0].type, 16);
      if (std::string(c.box) == "invalid") {
        EXPECT_EQ(boxes_[0].text.rfind("The name cannot be used", 0), 0u) << boxes_[0].text;
        EXPECT_EQ(resultAtBox, IDNO);  // the dialog ended before the box
      } else {
        EXPECT_EQ(boxes_[0].text, c.box);
      }
    }
    EXPECT_EQ(Ascii(dialog_->GetParam(u"AddingFile")), c.saved);
    if (*c.saved != 0) {
      EXPECT_TRUE(DataExists(std::string("Profile/Speaker/") + c.saved + ".profile"));
      EXPECT_TRUE(DataExists(std::string("Profile/Speaker/") + c.saved + ".skn"));
    }
  }
  // Nothing was written for a refused name.
  EXPECT_FALSE(DataExists("Profile/Speaker/CON.profile"));
  EXPECT_FALSE(DataExists("Profile/Speaker/Game..profile"));
}

TEST_F(AddProfile, ANameInUseOnThisEndpointKeepsItsCaseAndAsksBeforeOverwriting) {
  const std::vector<std::u16string> listed{u"HeadPhone_Other", u"Speaker_GameOne"};
  // No: nothing written.
  auto* add = OpenAdd(listed);
  answer_ = IDNO;
  Type(u"gAMEONE", u"d");
  add->OnButtonClick(u"AddProFileBtnYes");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Warning");
  EXPECT_EQ(boxes_[0].type, 68);
  EXPECT_EQ(dialog_->Result(), IDNO);
  EXPECT_FALSE(DataExists("Profile/Speaker/GameOne.profile"));
  EXPECT_FALSE(DataExists("Profile/Speaker/gAMEONE.profile"));
  // Yes: the existing profile's files, in its own letter case.
  add = OpenAdd(listed);
  answer_ = IDYES;
  Type(u"gAMEONE", u"d");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(dialog_->Result(), IDYES);
  EXPECT_EQ(dialog_->GetParam(u"AddingFile"), u"GameOne");
  EXPECT_TRUE(DataExists("Profile/Speaker/GameOne.profile"));
  EXPECT_TRUE(DataExists("Profile/Speaker/GameOne.skn"));
  // Another endpoint's key is not in use here.
  add = OpenAdd(listed);
  Type(u"Other", u"");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dialog_->Result(), IDYES);
  EXPECT_TRUE(DataExists("Profile/Speaker/Other.profile"));
}

// "Yes" to replace a profile, with the save failing at every byte offset of the two
// new files, on a full volume and on a refused create or rename: the dialog shows the
// save error and ends without a save, and both files of the old profile are as they
// were, with nothing left beside them.
TEST_F(AddProfile, AFailedOverwriteShowsTheErrorAndKeepsTheOldProfile) {
  namespace t = platform::win32::test;
  const std::vector<std::u16string> listed{u"Speaker_GameOne"};
  answer_ = IDYES;
  auto* add = OpenAdd(listed);
  Type(u"GameOne", u"the old one");
  add->OnButtonClick(u"AddProFileBtnYes");
  ASSERT_EQ(dialog_->Result(), IDYES);
  const std::string oldSettings = ReadData("Profile/Speaker/GameOne.profile");
  const std::string oldEntry = ReadData("Profile/Speaker/GameOne.skn");
  const std::size_t newBytes = oldSettings.size() + oldEntry.size() + std::string("the new one").size();
  struct Failure {
    std::string label;
    std::function<void()> inject;
  };
  std::vector<Failure> failures;
  for (std::size_t offset = 0; offset < newBytes; ++offset)
    failures.push_back({"write cut at " + std::to_string(offset), [offset] { t::FailWritesAfter(offset, ERROR_WRITE_FAULT); }});
  failures.push_back({"full volume", [] { t::FailWritesAfter(0, ERROR_DISK_FULL); }});
  failures.push_back({"create", [] { t::FailNextCreates(ERROR_ACCESS_DENIED); }});
  failures.push_back({"rename", [] { t::FailNextMoves(ERROR_ACCESS_DENIED); }});
  bool anyFailed = false;
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.label);
    boxes_.clear();
    add = OpenAdd(listed);
    Type(u"GameOne", u"the new one");
    f.inject();
    add->OnButtonClick(u"AddProFileBtnYes");
    t::ClearWriteFailures();
    if (dialog_->Result() == IDYES) {
      // The offset lay past both new files: the save went through whole.
      EXPECT_NE(ReadData("Profile/Speaker/GameOne.skn").find("the new one"), std::string::npos);
      scratch_.Write("data/Profile/Speaker/GameOne.profile", oldSettings);
      scratch_.Write("data/Profile/Speaker/GameOne.skn", oldEntry);
      continue;
    }
    anyFailed = true;
    ASSERT_EQ(boxes_.size(), 2u);  // the question, then the error
    EXPECT_EQ(boxes_[1].text, "The preset could not be saved.");
    EXPECT_EQ(boxes_[1].type, 16);
    EXPECT_EQ(ReadData("Profile/Speaker/GameOne.profile"), oldSettings);
    EXPECT_EQ(ReadData("Profile/Speaker/GameOne.skn"), oldEntry);
    for (const char* left : {"GameOne.profile.saving", "GameOne.skn.saving", "GameOne.profile.saving.new",
                             "GameOne.skn.saving.new", "GameOne.profile.new", "GameOne.skn.new"})
      EXPECT_FALSE(DataExists(std::string("Profile/Speaker/") + left)) << left;
  }
  EXPECT_TRUE(anyFailed);
}

TEST_F(AddProfile, TheEntryFileIsTheTemplateWithNameAndDescription) {
  const struct {
    const char16_t* description;
    const char* tooltip;  // as written
    const char16_t* readBack;
  } cases[] = {
      {u"", "Calm", u"Calm"},
      {u"Bass & <treble> \"loud\" 'n'", "Bass &amp; &lt;treble&gt; &quot;loud&quot; &apos;n&apos;",
       u"Bass & <treble> \"loud\" 'n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    auto* add = OpenAdd();
    Type(u"Calm", c.description);
    add->OnButtonClick(u"AddProFileBtnYes");
    EXPECT_EQ(dialog_->Result(), IDYES);
    EXPECT_EQ(dialog_->GetParam(u"DescriptionName"), c.readBack);
    const std::string tip(c.tooltip);
    EXPECT_EQ(ReadData("Profile/Speaker/Calm.skn"),
              "<RadioButton Name=\"Calm\" GroupName=\"Profile\" Width=\"74\" Height=\"34\" FontSize=\"8\" "
              "Image.Uncheck.Normal=\"Profile\\Entry_Normal.png\" Image.Uncheck.MouseOver=\"Profile\\Entry_Over.png\" "
              "Image.Check.Normal=\"Profile\\Entry_On.png\" Image.Check.MouseOver=\"Profile\\Entry_On.png\" "
              "Image.Disable=\"Profile\\Entry_Disable.png\" Tooltip=\"" + tip + "\" Tooltip.Check=\"" + tip + "\" >\n"
              "</RadioButton>\n");
    // Read back through the profile controller, the text is the description.
    struct Reader : IProfileControllerListener {
      std::u16string tooltip, check;
      void OnLoaded(IXmlObject* root) override {
        root->GetAttribute(u"Tooltip", tooltip);
        root->GetAttribute(u"Tooltip.Check", check);
        root->Release();
      }
      void OnLoadError(std::u16string) override {}
    } reader;
    CProfileControl::GetInstance()->SetListener(&reader);
    EXPECT_EQ(CProfileControl::GetInstance()->Load(u"M:\\Profile\\Speaker\\Calm.skn"), 1);
    EXPECT_EQ(reader.tooltip, c.readBack);
    EXPECT_EQ(reader.check, c.readBack);
  }
}

// The speaker with the virtual room, the equaliser, both virtualiser pages and the
// surround expansion (feature bits 0x1, 0x4, 0x20, 0x40, 0x80) and the hardware tone
// control; a few values set, every other read fails and is left out.
class AddProfileCapture : public AddProfile {
 protected:
  void PrepareDevice() override {
    AddProfile::PrepareDevice();
    dc::SetValue(speaker_, u"GetSupportFeature", dc::Value::Text(u"229,0,0,0,0,0,0"));
    dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(6.0f));
    dc::SetValue(speaker_, u"HWEQTrebleControl", dc::Value::Float(-1.5f));
    dc::SetValue(speaker_, u"VolumeControl", dc::Value::Float(-10.0f));  // never captured
    dc::SetValue(speaker_, u"MuteControl", dc::Value::Int(1));
    dc::SetValue(speaker_, u"__Balance", dc::Value::Int(5));
    dc::SetValue(speaker_, u"DevSampleRateControl", dc::Value::Int(96000));
    dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(1));
    dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(-3));
    dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  }
};

TEST_F(AddProfileCapture, TheSettingsFileByteForByte) {
  auto* add = OpenAdd();
  Type(u"Live", u"");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_EQ(dialog_->Result(), IDYES);
  const std::string p = "      <Property Name=\"";
  const std::string tail = "\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n";
  EXPECT_EQ(ReadData("Profile/Speaker/Live.profile"),
            "<Profile Name=\"UserDefine\">\n"
            "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n"
            // Volume, mute and balance are skipped; their group stays, empty.
            "    <ApoEffect Name=\"SpeakerVol\" />\n"
            "    <ApoEffect Name=\"SpeakerHWEQ\">\n"
            "      <Property Name=\"HWEQBassControl\" Value=\"6.000000\" UIName=\"\" ValueType=\"\" Args=\"0\" ArgsType=\"\" />\n"
            "      <Property Name=\"HWEQTrebleControl\" Value=\"-1.500000\" UIName=\"\" ValueType=\"\" Args=\"0\" ArgsType=\"\" />\n"
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerSamplingRate\">\n" +
            p + "DevSampleRateControl\" Value=\"96000\" UIName=\"" + tail +
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerEQ\">\n" +
            p + "Enable_EQ_GFX\" Value=\"1\" UIName=\"" + tail +
            p + "EQ_Slider1\" Value=\"-3\" UIName=\"" + tail +
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerVirtual\">\n" +
            p + "Enable_Channel_COPY_LFX\" Value=\"1\" UIName=\"" + tail +
            // Application-side settings (the driver-access object's own, 0 here) go
            // under "UIName".
            p + "\" Value=\"0\" UIName=\"__WiseArround" + tail +
            p + "\" Value=\"0\" UIName=\"__CounterClockwise" + tail +
            p + "\" Value=\"0\" UIName=\"__Clockwise" + tail +
            p + "\" Value=\"0\" UIName=\"__Manual" + tail +
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerZorvSurroundHeadPhone\">\n" +
            p + "Enable_Channel_COPY_LFX\" Value=\"1\" UIName=\"" + tail +
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerZorvSurroundSpeakers\">\n" +
            p + "Enable_Channel_COPY_LFX\" Value=\"1\" UIName=\"" + tail +
            "    </ApoEffect>\n"
            "    <ApoEffect Name=\"SpeakerSurroundMax\">\n" +
            p + "Enable_Channel_COPY_LFX\" Value=\"1\" UIName=\"" + tail +
            "    </ApoEffect>\n"
            "  </Endpoint>\n"
            "</Profile>\n");
}

TEST_F(AddProfileCapture, WithoutAnActiveDefaultEndpointTheFileHoldsTheRootAlone) {
  auto* add = OpenAdd();
  dc::SetEndpointState(speaker_, 4);  // unplugged
  driver_->RefreshEndpoints();
  add->WriteSettingsFile(u"M:\\bare.profile");
  EXPECT_EQ(ReadData("bare.profile"), "<Profile Name=\"UserDefine\" >\n</Profile>\n");
  IXmlObject* group = nullptr;
  EXPECT_EQ(add->CaptureProperty(1, group, 16, 0), -1);
  EXPECT_EQ(add->CaptureProperty(1, reinterpret_cast<IXmlObject*>(&group), 150, 0), -1);
}

// An endpoint whose folder the list building never makes (HDMI): the save makes it.
class AddProfileHdmi : public AddProfile {
 protected:
  void PrepareDevice() override {
    hdmi_ = dc::AddEndpoint(0, dc::Key{0, 9, 0, 1});
    dc::SetValue(hdmi_, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(hdmi_, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    dc::SetValue(hdmi_, u"DefaultDeviceControl", dc::Value::Int(1));
    dc::SetValue(hdmi_, u"DevSampleRateControl", dc::Value::Int(48000));
  }
  int hdmi_ = -1;
};

TEST_F(AddProfileHdmi, TheEndpointFolderIsMadeAndASaveThatCannotWriteIsNoSuccess) {
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "HDMI");
  ASSERT_FALSE(DataExists("Profile"));
  auto* add = OpenAdd();
  Type(u"Tv", u"");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_EQ(dialog_->Result(), IDYES);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(ReadData("Profile/HDMI/Tv.profile").find("<Endpoint Name=\"HDMI\" DataFlow=\"Out\">"), std::string::npos);
  EXPECT_TRUE(DataExists("Profile/HDMI/Tv.skn"));
  // A file where the folder should be: nothing can be written, and the dialog says so
  // and ends without a save.
  std::filesystem::remove_all(scratch_ / "data/Profile/HDMI");
  scratch_.Write("data/Profile/HDMI", "in the way");
  add = OpenAdd();
  Type(u"Tv", u"");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_EQ(dialog_->Result(), IDNO);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "The preset could not be saved.");
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].type, 16);
}

TEST_F(AddProfile, AMissingTemplateLeavesNoEntryFileAndNoSuccess) {
  // The template is read from the program folder; a program folder without it.
  platform::testing::ScratchFolder program{"profile-program"};
  program.Write("profile/.keep", "");
  app_ = nullptr;
  SetSkinShell(nullptr);
  app_ = std::make_unique<CPanelShell>(u"R:\\", u"P:\\Skin\\Lumetra\\", settings_.get());
  app_->SetHandlerMaker(&MakeProfileHandler);
  platform::win32::test::SetDriveRoot('R', program.Path());
  app_->SetDataFolder(u"M:\\");
  ASSERT_EQ(app_->LoadLanguage(u"en-US"), 0);  // no language folder there; keys show as keys
  SetSkinShell(app_.get());
  app_->SetMarkupController(controller_);
  auto* add = OpenAdd();
  ASSERT_NE(add, nullptr);
  Type(u"NoEntry", u"");
  add->OnButtonClick(u"AddProFileBtnYes");
  EXPECT_EQ(dialog_->Result(), IDNO);
  // Neither file: a profile is put in place with both or not at all.
  EXPECT_FALSE(DataExists("Profile/Speaker/NoEntry.profile"));
  EXPECT_FALSE(DataExists("Profile/Speaker/NoEntry.skn"));
  EXPECT_FALSE(DataExists("Profile/Speaker/NoEntry.profile.saving"));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].type, 16);
}

}  // namespace
