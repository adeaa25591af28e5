// The skin lint on a small window of markup holding one case of each fault it looks
// for, beside controls that are right: each fault gives its line (file, control,
// numbers) and nothing else does.
#include "SkinLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PanelShell.h"
#include "SkinComboBox.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinShell.h"
#include "SkinTextBox.h"
#include "SknController.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

namespace gt = platform::win32::gdi::test;

class Shell : public ISkinShell {
 public:
  explicit Shell(std::u16string folder) : folder_(std::move(folder)), previous_(GetSkinShell()) { SetSkinShell(this); }
  ~Shell() override { SetSkinShell(previous_); }
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override { return folder_ + path; }
  std::u16string SkinFolder() override { return folder_; }
  std::u16string DataFolder() override { return folder_; }
  std::u16string ProgramFolder() override { return folder_; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }

 private:
  std::u16string folder_;
  ISkinShell* previous_;
};

// A face of one colour (an empty box) or with a dark mark in its middle.
void WriteFace(const std::string& path, int w, int h, bool marked, uint32_t colour = 0xFF3A4560u) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, colour);
  if (marked)
    for (int y = h / 3; y < 2 * h / 3; ++y)
      for (int x = w / 3; x < 2 * w / 3; ++x) px[static_cast<size_t>(y) * w + x] = 0xFFFFFFFFu;
  ASSERT_TRUE(gt::SavePng(path, px, w, h, false)) << path;
}

constexpr char kDictionary[] =
    "<ResourceDictionary.MergedDictionaries><ResourceDictionary Source=\"Styles.skn\"/>"
    "</ResourceDictionary.MergedDictionaries>";
// Every element in DejaVu Sans 9 pt.
constexpr char kStyles[] =
    "<RepeatButtonRadioButtonCheckBoxTextBlockImageComboBox>"
    "<Setter Property=\"FontFamily\" Value=\"DejaVu Sans\"/><Setter Property=\"FontSize\" Value=\"9\"/>"
    // The check-box and radio styles the skin's faults used.
    "<Style Key=\"CheckSetting\"><Setter Property=\"Image.Uncheck.Normal\" Value=\"Box.png\"/>"
    "<Setter Property=\"Image.Check.Normal\" Value=\"Tick.png\"/></Style>"
    "<Style Key=\"RadioSetting\"><Setter Property=\"Image.Normal\" Value=\"Box.png\"/>"
    "<Setter Property=\"Image.Selected\" Value=\"Tick.png\"/></Style>"
    "</RepeatButtonRadioButtonCheckBoxTextBlockImageComboBox>";

// The window: a background image behind the cases (all but the one reaching out of
// the window), then the cases.
constexpr char kWindow[] =
    "<Window Name=\"Lint\" Width=\"400\" Height=\"300\" Background.Image=\"Window.png\">"
    "<Image Name=\"Back\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"300\" Source=\"Back.png\"/>"
    // Right: a marked button at its image's size with a text that fits, a check box
    // with both looks, a label beside it.
    "<Button Name=\"Good\" Left=\"10\" Top=\"10\" Width=\"80\" Height=\"26\" Image.Normal=\"Push.png\" Text=\"OK\"/>"
    "<CheckBox Name=\"GoodCheck\" Left=\"10\" Top=\"44\" Width=\"16\" Height=\"16\" Image.Uncheck.Normal=\"Box.png\""
    " Image.Check.Normal=\"Tick.png\"/>"
    "<TextBlock Name=\"GoodLabel\" Left=\"30\" Top=\"44\" Width=\"100\" Height=\"16\" Text=\"Link\"/>"
    // A button given only check-box images: it reads none of them.
    "<Button Name=\"Blank\" Left=\"150\" Top=\"10\" Width=\"16\" Height=\"16\" Image.Uncheck.Normal=\"Box.png\"/>"
    // A radio button's 16x16 image stretched to a 96x16 box.
    "<RadioButton Name=\"Stretched\" Left=\"150\" Top=\"40\" Width=\"96\" Height=\"16\" Image.Normal=\"Box.png\""
    " Image.Selected=\"Tick.png\" Text=\"48 kHz\"/>"
    // A text longer than its box.
    "<TextBlock Name=\"Cut\" Left=\"10\" Top=\"80\" Width=\"40\" Height=\"16\" Text=\"Centre/Woofer\"/>"
    // Two labels over each other.
    "<TextBlock Name=\"Under\" Left=\"10\" Top=\"110\" Width=\"60\" Height=\"16\" Text=\"One\"/>"
    "<TextBlock Name=\"Over\" Left=\"50\" Top=\"114\" Width=\"60\" Height=\"16\" Text=\"Two\"/>"
    // A switch face without a mark or a text.
    "<Button Name=\"Empty\" Left=\"150\" Top=\"80\" Width=\"64\" Height=\"22\" Image.Normal=\"Switch.png\"/>"
    // A tiny value.
    "<TextBlock Name=\"Tiny\" Left=\"150\" Top=\"120\" Width=\"60\" Height=\"16\" FontSize=\"7\" Text=\"7.1\"/>"
    // A control reaching out of the window.
    "<TextBlock Name=\"Outside\" Left=\"360\" Top=\"200\" Width=\"60\" Height=\"16\" Text=\"Side\"/>"
    // A combo box with items and none chosen.
    "<ComboBox Name=\"NoChoice\" Left=\"10\" Top=\"200\" Width=\"140\" Height=\"22\" Label.Left=\"6\" Label.Top=\"3\""
    " Label.Width=\"110\" Label.Height=\"16\" Dropbutton.Left=\"120\" Dropbutton.Top=\"0\" Dropbutton.Width=\"20\""
    " Dropbutton.Height=\"22\" Dropbutton.Image.Normal=\"Drop.png\" Droplist.Width=\"140\" Droplist.Height=\"66\">"
    "<ComboBoxItem Name=\"A\" Content=\"Speaker\"/><ComboBoxItem Name=\"B\" Content=\"Headphone\"/></ComboBox>"
    "</Window>";

class SkinLintTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    folder_ = std::make_unique<platform::testing::ScratchFolder>("skinlint");
    folder_->Write("DesignDictResource.skn", kDictionary);
    folder_->Write("Styles.skn", kStyles);
    folder_->Write("Lint.skn", kWindow);
    WriteFace(*folder_ / "Window.png", 400, 300, false);
    WriteFace(*folder_ / "Back.png", 300, 300, false);
    WriteFace(*folder_ / "Drop.png", 20, 22, true);
    WriteFace(*folder_ / "Entry.png", 74, 34, true);
    WriteFace(*folder_ / "Push.png", 80, 26, true);
    WriteFace(*folder_ / "Box.png", 16, 16, false);
    WriteFace(*folder_ / "Tick.png", 16, 16, true);
    WriteFace(*folder_ / "Switch.png", 64, 22, false);
    WriteFace(*folder_ / "Push88.png", 88, 26, true);
    WriteFace(*folder_ / "Woofer.png", 40, 40, true);
    WriteFace(*folder_ / "Mute.png", 24, 24, true);
    WriteFace(*folder_ / "Red.png", 24, 24, false, 0xFFFE0303u);
    WriteFace(*folder_ / "Grey.png", 24, 24, false);
    WriteFace(*folder_ / "CheckLong.png", 120, 16, false);
    WriteFace(*folder_ / "CheckLongOn.png", 120, 16, true);
    // The skin folder is drive T.
    platform::win32::test::SetDriveRoot('T', folder_->Path());
    shell_ = std::make_unique<Shell>(u"T:\\");
    controller_ = CSknController::Create();
    ASSERT_TRUE(controller_ != nullptr && controller_->HasParser());
    dialog_ = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    ASSERT_TRUE(dialog_->Create(201u, nullptr));
    ASSERT_EQ(controller_->LoadInto(u"T:\\Lint.skn", dialog_.get(), nullptr), 1);
    ::ShowWindow(dialog_->GetSafeHwnd(), SW_SHOWNOACTIVATE);
    // The window takes the markup's size from its queued messages.
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  void TearDown() override {
    dialog_.reset();
    if (controller_ != nullptr) controller_->Release();
    shell_.reset();
    GdiplusFixture::TearDown();
  }

  std::vector<std::string> Lint() {
    varen_panel::LintScope scope;
    scope.root = dialog_.get();
    scope.fileOf = [](CxSkinCtrl*) { return std::string("Lint.skn"); };
    std::vector<std::string> out;
    varen_panel::LintTree(scope, &out);
    return out;
  }

  // The lint's lines for one fixture file of the skin's faults, loaded into a window
  // of its own.
  // What the page does at run time: the text it writes into the fixture's text box,
  // the other texts that box can show (its range's ends, as the panel's lint reads
  // them from the device), and whether it chooses the first item of each list.
  struct RunTime {
    std::u16string text;
    std::vector<std::u16string> values;
    bool choose = false;
  };
  std::vector<std::string> LintFixture(const std::string& file) { return LintFixture(file, RunTime{}); }
  std::vector<std::string> LintFixture(const std::string& file, const RunTime& run) {
    std::ifstream in(std::string(VAREN_LINT_FIXTURES) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    const std::string markup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    folder_->Write(file, markup);
    auto dialog = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    EXPECT_TRUE(dialog->Create(201u, nullptr));
    const std::u16string path = u"T:\\" + std::u16string(file.begin(), file.end());
    EXPECT_EQ(controller_->LoadInto(path.c_str(), dialog.get(), nullptr), 1) << file;
    ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOWNOACTIVATE);
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    for (int i = 0; i < dialog->GetChildCount(); ++i) {
      if (auto* box = dynamic_cast<CxSkinTextBox*>(dialog->GetChild(i)); box != nullptr && !run.text.empty())
        box->SetText(run.text, 0);
      if (auto* list = dynamic_cast<CxSkinComboBox*>(dialog->GetChild(i)); list != nullptr && run.choose)
        list->SetCurSel(0, 0);
    }
    varen_panel::LintScope scope;
    scope.root = dialog.get();
    scope.fileOf = [file](CxSkinCtrl*) { return file; };
    scope.valueTexts = [&run](CxSkinCtrl* c) {
      return dynamic_cast<CxSkinTextBox*>(c) != nullptr ? run.values : std::vector<std::u16string>();
    };
    std::vector<std::string> out;
    varen_panel::LintTree(scope, &out);
    return out;
  }

  std::unique_ptr<platform::testing::ScratchFolder> folder_;
  std::unique_ptr<Shell> shell_;
  CSknController* controller_ = nullptr;
  std::unique_ptr<CxSkinDialog> dialog_;
};

TEST_F(SkinLintTest, EachFaultGivesItsLineAndTheRightControlsNone) {
  const std::vector<std::string> failures = Lint();
  auto lines = [&](const std::string& control) {
    std::vector<std::string> found;
    for (const std::string& f : failures)
      if (f.rfind("Lint.skn: " + control + ": ", 0) == 0) found.push_back(f);
    return found;
  };
  struct Case {
    const char* control;
    const char* says;  // a part of its one line
  };
  const Case cases[] = {
      {"Blank", "draws nothing: no image and no text"},
      {"Stretched", "are 16x16, stretched to the box's 96x16"},
      {"Cut", "the text \"Centre/Woofer\" measures "},
      {"Under", "overlaps Over by 20x12"},
      {"Empty", "draws an empty box"},
      {"Tiny", "set in 7 pt"},
      {"Outside", "lies at (360,200)-(420,216), outside the window's box (0,0)-(400,300)"},
      {"NoChoice", "none of its 2 items chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const std::vector<std::string> found = lines(c.control);
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(failures);
    EXPECT_NE(found[0].find(c.says), std::string::npos) << found[0];
  }
  for (const char* right : {"Back", "Good", "GoodCheck", "GoodLabel", "Over"})
    EXPECT_TRUE(lines(right).empty()) << ::testing::PrintToString(lines(right));
  EXPECT_EQ(failures.size(), std::size(cases)) << ::testing::PrintToString(failures);
}

TEST_F(SkinLintTest, HiddenControlsAndSkippedSubtreesAreNotLooked) {
  for (const char16_t* name : {u"Blank", u"Stretched", u"Cut", u"Under", u"Empty", u"Tiny", u"Outside"}) {
    std::vector<CLayerWnd*> stack{dialog_.get()};
    while (!stack.empty()) {
      CLayerWnd* at = stack.back();
      stack.pop_back();
      auto* ctrl = dynamic_cast<CxSkinCtrl*>(at);
      if (ctrl != nullptr && ctrl->GetName() == name) ctrl->SetVisible(0, 0);
      for (int i = 0; i < at->GetChildCount(); ++i) stack.push_back(at->GetChild(i));
    }
  }
  varen_panel::LintScope scope;
  scope.root = dialog_.get();
  scope.fileOf = [](CxSkinCtrl*) { return std::string("Lint.skn"); };
  for (int i = 0; i < dialog_->GetChildCount(); ++i) {
    auto* ctrl = dynamic_cast<CxSkinCtrl*>(dialog_->GetChild(i));
    if (ctrl != nullptr && ctrl->GetName() == u"NoChoice") scope.skip.push_back(ctrl);
  }
  std::vector<std::string> out;
  varen_panel::LintTree(scope, &out);
  EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
}

// The faults the default skin had, each in a small fixture file with its markup as it
// was (lint-fixtures/): the lint gives each its one line, naming the control and the
// numbers, and the chip of one vivid colour none.
TEST_F(SkinLintTest, EachFaultTheSkinHadIsCaughtFromItsMarkupAsItWas) {
  struct Case {
    const char* file;
    const char* says;            // a part of its line
    const char* also = nullptr;  // a part of a second line, for a fault with two
    RunTime run = {};
  };
  const Case cases[] = {
      {"balance-link.skn", "FrontBalance: draws nothing: no image and no text"},
      {"rate-radio.skn", "Rate48000: the images of normal, checked are 16x16, stretched to the box's 96x16"},
      {"speaker-label.skn", "C_SW_TB: the text \"Centre/Woofer\" measures "},
      {"level-box.skn", "LFdB: the text \"-36.00\" measures ", nullptr, {u"-36.00", {}, false}},
      // The level shown at the start fits; the range's lower end does not.
      {"line-in-level.skn", "LdB: the text \"-30.00\" measures ", nullptr, {u"0.00", {u"-30.00", u"0.00"}, false}},
      {"environment-list.skn", "EffectList: its drop list shows 5 of its 12 items and has no scroll bar", nullptr,
       {u"", {}, true}},
      {"preset-list-font.skn", "EQProfileList: its drop list sets its items in 10 pt, larger than its box's 9 pt",
       nullptr, {u"", {}, true}},
      {"list-item.skn", "DelProfileList: its longest item \"Late night film\" measures ", nullptr, {u"", {}, true}},
      {"profile-name-box.skn", "AddProfileName: shows nothing while empty"},
      {"profile-entry.skn", "LongName: a word of the text \"WWWW"},
      {"room-button.skn", "CounterClockwise: a word of the text \"Turn the room anticlockwise\" measures "},
      {"lfe-text.skn", "LFEMixText: the text \"Mix the LFE channel into the output\" wrapped at 150 is "},
      {"channel-copy.skn", "ChannelCopy: draws an empty box"},
      {"status-value.skn", "7.1: its text is set in 7 pt"},
      {"neo-woofer.skn", "Speaker_W: the image is 40x40, stretched to the box's 24x24"},
      {"listen-to.skn", "MainChannels: overlaps ListenToDevice by 75x16", "Mute: overlaps ListenToDevice by 24x15"},
      {"smart-volume.skn", "Mode: shows an empty box: none of its 2 items chosen"},
      {"led-presets.skn", "ColorGrey: draws an empty box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> lines = LintFixture(c.file, c.run);
    ASSERT_EQ(lines.size(), c.also != nullptr ? 2u : 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(std::string(c.file) + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    if (c.also != nullptr) {
      EXPECT_NE(lines[1].find(c.also), std::string::npos) << lines[1];
    }
  }
  // The labels' rows: each overlaps its neighbours below and beside it.
  const std::vector<std::string> labels = LintFixture("effect-labels.skn");
  for (const char* says : {"EQ: overlaps EM by 46x1", "EQ: overlaps FB by 21x16", "EM: overlaps FB by 21x1"}) {
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(),
                            [&](const std::string& l) { return l.find(says) != std::string::npos; }),
              1)
        << says << " in " << ::testing::PrintToString(labels);
  }
  EXPECT_EQ(labels.size(), 3u) << ::testing::PrintToString(labels);
}

// The default skin's dialogs as the program folder holds them, each loaded as the
// panel loads it and translated into each language: the information dialog, its
// details and legal windows (the legal one only shows with ASIO, which no listed
// device offers, so the panel's runs never reach it), settings, the message box, the
// welcome box, the noise-cancellation prompt and the profile dialogs. What their
// handlers write into them at run time is left to the panel's runs.
class DefaultSkinDialogs : public platform::gdiplus::test::GdiplusFixture {};

TEST_F(DefaultSkinDialogs, EveryDialogPassesInBothLanguages) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra"))
      << "the program folder was not laid out: " << VAREN_PANEL_PROGRAM;
  platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
  CPanelShell shell(u"P:\\", u"P:\\Skin\\Lumetra\\", nullptr);
  ISkinShell* previous = GetSkinShell();
  SetSkinShell(&shell);  // as the application does
  CSknController* controller = CSknController::Create();
  ASSERT_TRUE(controller != nullptr && controller->HasParser());
  for (const char16_t* language : {u"en-US", u"de-DE"}) {
    ASSERT_EQ(shell.LoadLanguage(language), 1);
    // (file, the controls its handler hides in that look): the message box shows its
    // OK button or its yes and no buttons.
    const std::pair<const char*, std::vector<std::u16string>> looks[] = {
        {"DialogInfo.skn", {}},
        {"DialogInfo_DetailWindow.skn", {}},
        {"DialogInfo_Legal.skn", {}},
        {"Dialog_AppSetting.skn", {}},
        {"DialogMessageBox.skn", {u"BtnYes", u"BtnNo"}},
        {"DialogMessageBox.skn", {u"BtnClose"}},
        {"Dialog_WelcomeMsg.skn", {}},
        {"Dialog_ENCPromptMsg.skn", {}},
        {"Dialog_AddProFile.skn", {}},
        {"Dialog_DelProFile.skn", {}}};
    for (const auto& [file, hidden] : looks) {
      SCOPED_TRACE(std::string(file) + " " + std::string(language, language + 5));
      auto dialog = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
      ASSERT_TRUE(dialog->Create(201u, nullptr));
      const std::u16string path = u"P:\\Skin\\Lumetra\\" + std::u16string(file, file + std::strlen(file));
      ASSERT_EQ(controller->LoadInto(path.c_str(), dialog.get(), nullptr), 1);
      ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOWNOACTIVATE);
      MSG m;
      for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      std::vector<CLayerWnd*> stack{dialog.get()};
      while (!stack.empty()) {
        CLayerWnd* at = stack.back();
        stack.pop_back();
        auto* ctrl = dynamic_cast<CxSkinCtrl*>(at);
        if (ctrl != nullptr && std::find(hidden.begin(), hidden.end(), ctrl->GetName()) != hidden.end())
          ctrl->SetVisible(0, 0);
        for (int i = 0; i < at->GetChildCount(); ++i) stack.push_back(at->GetChild(i));
      }
      varen_panel::LintScope scope;
      scope.root = dialog.get();
      const std::string name = file;
      scope.fileOf = [name](CxSkinCtrl*) { return name; };
      std::vector<std::string> out;
      varen_panel::LintTree(scope, &out);
      EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
    }
  }
  controller->Release();
  SetSkinShell(previous);
}

}  // namespace
