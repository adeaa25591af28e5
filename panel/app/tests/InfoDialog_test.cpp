// The information dialog and its detail window of the default skin over the running
// main window: the versions, the logos of the device's effects laid out in rows, the
// link, the module list of Information.info with its copied rows and arrows, and the
// legal window.
#include <gtest/gtest.h>

#include "InfoHandler.h"
#include "MainWindowFixture.h"
#include "ModuleList.h"
#include "SkinPanel.h"

namespace main_window {
namespace {

// Drives the windows of CInfoHandler from the test's own thread: Open creates one as a modeless
// child of the running main window, pumps its messages and returns the handler, whose
// OnButtonClick and Refresh the tests then call directly. The tests set the device's answers
// before Start and write the module file before Open. At most one such window exists at a time,
// held in info_; In and ShownLogos look into it, so they need an Open that succeeded. It is closed
// before the main window it belongs to is stopped. The parser of the module list is tested without
// a window.
class InfoDialogTest : public Fixture {
 protected:
  void TearDown() override {
    Close();
    Fixture::TearDown();
  }
  // The dialog of `markup`, modeless over the main window, so that the test drives it.
  CInfoHandler* Open(const char16_t* markup) {
    // Closing first lets a test call Open in a loop without leaving the earlier window behind.
    Close();
    info_ = std::make_unique<CUIDialog>(201, dialog_.get());
    info_->SetMarkupPath(std::u16string(u"P:\\Skin\\Lumetra\\") + markup + u".skn");
    EXPECT_TRUE(info_->Create(201, dialog_.get()));
    Pump();
    auto* handler = dynamic_cast<CInfoHandler*>(info_->GetHandler());
    EXPECT_NE(handler, nullptr) << Ascii(controller_->LastError());
    return handler;
  }
  void Close() {
    // The window may already be gone while its object remains, hence the check. The object is
    // released only after the pump, so that messages left over from the destruction are dispatched
    // while it still exists.
    if (info_ && ::IsWindow(info_->GetSafeHwnd())) info_->DestroyWindow();
    Pump();
    info_.reset();
  }
  CxSkinCtrl* In(const std::u16string& name) {
    return dynamic_cast<CInfoHandler*>(info_->GetHandler())->FindControl(name);
  }
  // The support words of an endpoint: the first and the seventh of seven.
  void Support(int endpoint, int flags, int flags3 = 0) {
    // Support(speaker_, 0, 0x2) gives "0,0,0,0,0,0,2".
    dc::SetValue(endpoint, u"GetSupportFeature",
                 dc::Value::Text(Wide(std::to_string(flags) + ",0,0,0,0,0," + std::to_string(flags3))));
  }
  // The visible logos with their places in the logo canvas, in table order.
  std::vector<std::string> ShownLogos() {
    // Each entry reads "name left,top", such as "LogoPro 240,96"; the image probes below take it
    // apart again by its space and comma.
    std::vector<std::string> out;
    const FeatureLogo* table = FeatureLogoTable();
    for (int i = 0; i < kFeatureLogoCount; ++i) {
      CxSkinCtrl* logo = In(table[i].control);
      if (logo == nullptr || !logo->IsVisible()) continue;
      RECT r;
      logo->GetRect(&r);
      out.push_back(Ascii(table[i].control) + " " + std::to_string(r.left) + "," + std::to_string(r.top));
    }
    return out;
  }
  void WriteInfo(const std::string& text) { scratch_.Write("program/Information.info", text); }
  std::unique_ptr<CUIDialog> info_;
};

// The canvas is 480 × 120, a logo 60 × 24: a step of 62, rows from the bottom. The
// speaker always offers the Zorv headphone surround.
TEST_F(InfoDialogTest, LogosCollapseIntoTheirGroupsAndArePlacedInRowsOfFiveAtMostFifteen) {
  // A row of n logos starts at (480 - 62n) / 2: two start at 178, three at 147, five at 85. Tops
  // are 96 for the lowest row, then 72 and 48 as rows are added above. A shorter last row keeps
  // the x of the full ones instead of being centred. Groups count as one logo: speaker flags 0x1F
  // give LogoOrvel alone, 0x0F its four single logos.
  const struct {
    const char* label;
    int speaker, speaker3, mic;
    std::vector<std::string> shown;
    int flagged = -1;  // the table's flags set, when not one per logo shown
  } cases[] = {
      {"all five of the Orvel group", 0x1F, 0, 0, {"LogoOrvel 178,96", "LogoSurroundHeadphone 240,96"}},
      {"four of the five",
       0x0F,
       0,
       0,
       {"LogoOrvelEM 85,96", "LogoOrvelEQ 147,96", "LogoOrvelFBII 209,96", "LogoOrvelVSS 271,96",
        "LogoSurroundHeadphone 333,96"}},
      {"echo cancellation, beam forming, noise cancellation and noise reduction",
       0,
       0,
       0x1E00,
       {"LogoMurmix 147,96", "LogoMurmixNR 209,96", "LogoSurroundHeadphone 271,96"}},
      {"seven: five above, two below from the same x",
       0x6F,
       0x1,
       0,
       {"LogoOrvelEM 85,72", "LogoOrvelEQ 147,72", "LogoOrvelFBII 209,72", "LogoOrvelVSS 271,72",
        "LogoSurroundHeadphone 333,72", "LogoSurroundSpeaker 85,96", "Logo3DEX 147,96"}},
      {"seventeen: the first fifteen placed",
       0x0F | 0x6000 | 0x2C0000 | 0x60,
       0x3,
       0xE00,
       {"LogoOrvelEM 85,48", "LogoOrvelEQ 147,48", "LogoOrvelFBII 209,48", "LogoOrvelVSS 271,48",
        "LogoKaroFX 333,48", "LogoPitchShifting 85,72", "LogoVocalFading 147,72", "LogoAudioBrilliant 209,72",
        "LogoDynamicBass 271,72", "LogoVoiceClarity 333,72", "LogoMurmixNR 85,96", "LogoMurmixAEC 147,96",
        "LogoMurmixBF 209,96", "LogoSurroundHeadphone 271,96", "LogoSurroundSpeaker 333,96"},
       17},
      // Nothing else supported now: no logo stays from the openings before.
      {"none", 0, 0, 0, {"LogoSurroundHeadphone 209,96"}},
  };
  // The cases run in order against the same logo table, whose shown flags outlast a window; this
  // is why the case with no flags comes last, after the fullest one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Support(speaker_, c.speaker, c.speaker3);
    Support(mic_, c.mic);
    Start();
    ASSERT_NE(Open(u"DialogInfo"), nullptr);
    EXPECT_EQ(ShownLogos(), c.shown);
    // Probes of the pushed image: each placed logo shows at its place, over a canvas
    // whose free corner (where the hidden logos sit) shows only the background.
    Pump();
    // The rectangles from GetRectInRoot index this image directly, as y * width + x, so both must
    // count from the window's corner.
    const gt::LayeredImage image = gt::LayeredImageOf(info_->GetSafeHwnd());
    RECT canvas;
    In(u"LogoCanvas")->GetRectInRoot(&canvas);
    const uint32_t ground = image.pixels[(canvas.top + 2) * image.width + canvas.left + 2];
    for (const std::string& logo : c.shown) {
      // For "LogoPro 240,96" the space is at 7 and the comma at 11, so the three characters from 8
      // on are x and the rest after the comma is y.
      const std::size_t space = logo.find(' '), comma = logo.find(',');
      const int x = canvas.left + std::stoi(logo.substr(space + 1, comma - space - 1));
      const int y = canvas.top + std::stoi(logo.substr(comma + 1));
      int differing = 0;
      for (int dy = 0; dy < 24; ++dy)
        for (int dx = 0; dx < 60; ++dx) differing += image.pixels[(y + dy) * image.width + x + dx] != ground;
      // More than 720 of the logo's 1440 pixels must differ from the background, which leaves room
      // for pixels of a logo that match it.
      EXPECT_GT(differing, 60 * 24 / 2) << logo;
    }
    // The limit of fifteen applies to the placing, not to the flags: in the case of seventeen all
    // 17 flags stay set while 15 logos show.
    int flagged = 0;
    for (int i = 0; i < kFeatureLogoCount; ++i) flagged += FeatureLogoTable()[i].shown;
    EXPECT_EQ(flagged, c.flagged >= 0 ? c.flagged : static_cast<int>(c.shown.size()));
    Close();
    Stop();
  }
}

TEST_F(InfoDialogTest, TheInformationShowsTheVersionsTheLegalButtonWithAsioAndOpensItsLink) {
  dc::SetValue(speaker_, u"GetAudioCodecName", dc::Value::Text(u"Varen A7 Crest"));
  dc::SetValue(speaker_, u"GetDriverVer", dc::Value::Text(u"6.0.1.8"));
  Start();
  CInfoHandler* handler = Open(u"DialogInfo");
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(Ascii(In(u"AudioCodec")->GetText()), "Varen A7 Crest");
  EXPECT_EQ(Ascii(In(u"DriverVer")->GetText()), "6.0.1.8");
  EXPECT_EQ(Ascii(In(u"FirmwareVer")->GetText()), "");  // the read fails: empty
  EXPECT_EQ(Ascii(In(u"CPLVer")->GetText()), "1.0.1.0");
  EXPECT_FALSE(In(u"BtnLegal")->IsVisible());  // no ASIO support
  EXPECT_FALSE(In(u"LogoPro")->IsVisible());

  // The link opens the markup's Tag as it is; without one nothing opens.
  EXPECT_EQ(handler->OnButtonClick(u"BtnUrl"), 1);
  // The recorded calls add up over the test, so a count still at 1 after the second click shows
  // that the empty tag opened nothing.
  std::vector<t::ShellExecuteCall> calls = t::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Ascii(calls[0].verb), "open");
  EXPECT_EQ(Ascii(calls[0].file), "https://www.example.com/varen");
  EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
  In(u"BtnUrl")->SetTag(u"");
  handler->OnButtonClick(u"BtnUrl");
  EXPECT_EQ(t::ShellExecuteCalls().size(), 1u);
  // A name the dialog does not know is answered with 1 as well, the same as a known button.
  EXPECT_EQ(handler->OnButtonClick(u"NoSuchButton"), 1);
  Close();
  Stop();

  // The flag 0x2 in the seventh word brings both the legal button and LogoPro, which joins the row
  // as its second logo: 178 + 62 = 240.
  Support(speaker_, 0, 0x2);
  Start();
  ASSERT_NE(Open(u"DialogInfo"), nullptr);
  EXPECT_TRUE(In(u"BtnLegal")->IsVisible());
  EXPECT_EQ(ShownLogos(), (std::vector<std::string>{"LogoSurroundHeadphone 178,96", "LogoPro 240,96"}));
}

TEST_F(InfoDialogTest, TheDetailWindowListsEachModuleOnceInAlignedRows) {
  // The name alone has 300 characters, so the whole line is longer still; it must come through
  // uncut and as a single module.
  const std::string line300 = "<Module Name=\"" + std::string(300, 'L') + "\" Version=\"9.9\" ModifiedDate=\"2026-12-16\" />\n";
  const struct {
    const char* label;
    std::string file;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"two complete lines",
       "Modules:\n<Module Name=\"Varen HD Audio\" Version=\"1.0.1.0\" ModifiedDate=\"2026-12-16\" />\r\n"
       "<Module Name=\"DevCfgLink\" Version=\"1.0.0.0\" ModifiedDate=\"2026-12-01\" />\r\n",
       {{"Varen HD Audio", "1.0.1.0", "2026-12-16"}, {"DevCfgLink", "1.0.0.0", "2026-12-01"}}},
      {"a line without its date keeps the next row aligned",
       "<Module Name=\"A\" Version=\"1\" />\n<Module Name=\"B\" Version=\"2\" ModifiedDate=\"d2\" />\n",
       {{"A", "1", ""}, {"B", "2", "d2"}}},
      {"a line of 300 bytes is one module", line300, {{std::string(300, 'L'), "9.9", "2026-12-16"}}},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteInfo(c.file);
    CInfoHandler* handler = Open(u"DialogInfo_DetailWindow");
    ASSERT_NE(handler, nullptr);
    // Refreshed once more: the same rows, not twice as many.
    handler->Refresh();
    auto* list = dynamic_cast<CxSkinPanel*>(In(u"PanelDetailList"));
    ASSERT_NE(list, nullptr);
    // The template row's own three cells hold the first module and only further modules add
    // copies, so two modules make 6 children, not 9.
    ASSERT_EQ(list->GetChildCount(), static_cast<int>(3 * c.rows.size()));
    RECT first;
    In(u"item")->GetRect(&first);
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      for (int column = 0; column < 3; ++column) {
        // Cells lie row after row: the date of the second module is child 3 * 1 + 2 = 5.
        auto* cell = dynamic_cast<CxSkinCtrl*>(list->GetChild(static_cast<int>(row == 0 ? column : 3 * row + column)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(Ascii(cell->GetText()), c.rows[row][static_cast<std::size_t>(column)]) << row << "," << column;
        RECT r;
        cell->GetRect(&r);
        EXPECT_EQ(r.top, first.top + static_cast<LONG>(row) * 19);  // rows of 18 pixels and a gap of 1
      }
    }
    // Too few rows to scroll: both arrows off.
    EXPECT_EQ(list->GetScrollMax(1), 0);
    EXPECT_FALSE(In(u"ArrowUp")->IsEnabled(0));
    EXPECT_FALSE(In(u"ArrowDown")->IsEnabled(0));
  }

  // No file: the template row as the markup has it, nothing to scroll.
  std::filesystem::remove(scratch_ / "program/Information.info");
  CInfoHandler* handler = Open(u"DialogInfo_DetailWindow");
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(handler->GetModuleStrings().empty());
  // The three children are the template's cells, which stay even when there is no module to fill
  // them.
  EXPECT_EQ(dynamic_cast<CxSkinPanel*>(In(u"PanelDetailList"))->GetChildCount(), 3);
  EXPECT_EQ(Ascii(In(u"item")->GetText()), "");
  EXPECT_FALSE(In(u"ArrowDown")->IsEnabled(0));
}

TEST_F(InfoDialogTest, TheArrowsScrollALongListAndFollowItsEnds) {
  std::string file;
  for (int i = 0; i < 10; ++i) file += "<Module Name=\"M" + std::to_string(i) + "\" Version=\"1\" ModifiedDate=\"d\" />\n";
  WriteInfo(file);
  Start();
  CInfoHandler* handler = Open(u"DialogInfo_DetailWindow");
  ASSERT_NE(handler, nullptr);
  auto* list = dynamic_cast<CxSkinPanel*>(In(u"PanelDetailList"));
  // Ten rows of 19 make 190 pixels, of which 80 are in view, leaving 110 to scroll.
  EXPECT_EQ(list->GetScrollMax(1), 10 * 19 - 80);
  EXPECT_FALSE(In(u"ArrowUp")->IsEnabled(0));
  EXPECT_TRUE(In(u"ArrowDown")->IsEnabled(0));
  handler->OnButtonClick(u"ArrowDown");
  EXPECT_EQ(list->GetScrollPos(1), 19);
  EXPECT_TRUE(In(u"ArrowUp")->IsEnabled(0));
  // One click moves by a row of 19. Ten more would reach 209, so the position has to stop at 110,
  // where the down arrow goes off.
  for (int i = 0; i < 10; ++i) handler->OnButtonClick(u"ArrowDown");
  EXPECT_EQ(list->GetScrollPos(1), 110);
  EXPECT_FALSE(In(u"ArrowDown")->IsEnabled(0));
  // A refresh keeps the place scrolled to.
  handler->Refresh();
  EXPECT_EQ(list->GetScrollPos(1), 110);
  handler->OnButtonClick(u"ArrowUp");
  // The way back counts from the end, not from a row's edge: 110 - 19 = 91.
  EXPECT_EQ(list->GetScrollPos(1), 91);
  EXPECT_TRUE(In(u"ArrowDown")->IsEnabled(0));
}

// The strings come as one flat list, three per module, so a missing version or date must leave an
// empty string or every later module would shift. Attributes are looked for in order: a version
// after the date is found, but the date before it is then missed. A name that is absent or not
// closed gives no strings at all, and a search never runs on into the next line.
TEST(ModuleList, LinesAreReadWholeAndEachModuleGivesThreeStrings) {
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> strings;
  } cases[] = {
      {"a module", "<Module Name=\"A\" Version=\"1\" ModifiedDate=\"d\"/>", {"A", "1", "d"}},
      {"not a module line", "<Module name=\"A\" Version=\"1\" ModifiedDate=\"d\"/>", {}},
      {"attributes out of order", "<Module Name=\"A\" ModifiedDate=\"d\" Version=\"1\"/>", {"A", "1", ""}},
      {"no version", "<Module Name=\"A\" ModifiedDate=\"d\"/>", {"A", "", "d"}},
      {"a name without its closing quote", "<Module Name=\"A", {}},
      {"a date without its closing quote", "<Module Name=\"A\" Version=\"1\" ModifiedDate=\"d", {"A", "1", ""}},
      {"two lines, the first without an end", "<Module Name=\"A\" Version=\"1\"\n<Module Name=\"B\" Version=\"2\" ModifiedDate=\"e\"",
       {"A", "1", "", "B", "2", "e"}},
      {"empty values", "<Module Name=\"\" Version=\"\" ModifiedDate=\"\"", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> got;
    for (const std::u16string& s : ParseModuleList(c.text)) got.push_back(Ascii(s));
    EXPECT_EQ(got, c.strings);
  }
}

TEST_F(InfoDialogTest, TheLegalWindowBindsTheInformationHandlerAndItsCloseButtonEndsIt) {
  Start();
  CInfoHandler* handler = Open(u"DialogInfo");
  ASSERT_NE(handler, nullptr);
  const DWORD uiThread = GetCurrentThreadId();
  // Cleared so that the thread below cannot take a window reported earlier for the legal window.
  app_->opened = nullptr;
  std::atomic<bool> done{false};
  std::atomic<bool> stayedOpen{false};
  // The click on BtnLegal holds this thread until the legal window ends, so a second thread has to
  // play the user and close it.
  std::thread person([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HWND open = nullptr;
    // Waits until a window is reported and the user-interface thread is idle in it; a click sent
    // earlier could come before the window is ready. The deadline and `done` keep the loop from
    // running on if none opens.
    while (!done && std::chrono::steady_clock::now() < deadline &&
           ((open = app_->opened.load()) == nullptr || !t::WaitForIdle(uiThread, 100))) {
      platform::testing::LetOthersRun();
    }
    // Leaving here keeps stayedOpen false, so the test fails if no window opened or the button's
    // call returned too early.
    if (open == nullptr || done) return;
    stayedOpen = ::IsWindow(open) != FALSE;
    RECT r;
    ::GetWindowRect(open, &r);
    // The offsets count from the window's top left corner and are turned into screen coordinates
    // for the click.
    t::Click(r.left + 440, r.top + 382);  // "BtnClose"
  });
  handler->OnButtonClick(u"BtnLegal");
  done = true;
  // The thread uses this function's locals by reference, so it must end before they do and before
  // its result is read.
  person.join();
  EXPECT_TRUE(stayedOpen);
  ASSERT_FALSE(app_->openedMarkups.empty());
  EXPECT_EQ(app_->openedMarkups.back(), "P:\\Skin\\Lumetra\\DialogInfo_Legal.skn");
}

}  // namespace
}  // namespace main_window
