// The static in a skin dialog: sizing from text and image, borders by pixel, the
// disabled look, the window-drag rule, copies, and the screen colour picker driven
// with the mouse over another window, checked by the listener's reports.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ContainerFixture.h"
#include "SkinControlsException.h"
#include "SkinPanel.h"
#include "SkinStatic.h"

using skin_test::ContainerFixture;
using skin_test::TestDialog;
using skin_test::TestRoot;
namespace t = platform::win32::test;

namespace {

// The tests share this fixture: a dialog opened through OpenWith, whose callback places and
// creates the elements while the dialog is being built. What a test checks is either state read
// from the static or pixels read back with Shown.
class StaticTest : public ContainerFixture {};

// Place takes left, top, width and height, and a zero means that the static works out that side
// itself. The text is 20 copies of 20 characters, wide enough to pass the limit.
TEST_F(StaticTest, SizeComesFromTheTextCappedAt600OrFromTheImage) {
  const std::u16string image = Png("square.png", 32, 32, 0xFF208040);
  std::u16string longText;
  for (int i = 0; i < 20; ++i) longText += u"A long line of text ";
  CxSkinStatic *wide = nullptr, *pictured = nullptr, *wrapped = nullptr;
  OpenWith(700, 200, [&](TestDialog* d) {
    wide = Place(new CxSkinStatic, d, 0, 0, 0, 0);
    wide->SetText(longText);
    wide->Create();
    pictured = Place(new CxSkinStatic, d, 0, 100, 100, 0);
    // The width of 100 is given and is kept. Only the height is open and comes from the 32-pixel
    // image, so the rectangle ends at 100 + 32 = 132.
    pictured->SetImage(image);
    pictured->Create();
    wrapped = Place(new CxSkinStatic, d, 0, 150, 0, 0);
    wrapped->SetText(u"Wraps");
    wrapped->SetTextFormatFlags(0);
    wrapped->Create();
  });
  SIZE measured;
  wide->MeasureText(&measured);
  // The cap shows only when the text is wider than 600, so this has to hold before the width check
  // below means anything.
  ASSERT_GT(measured.cx, 900);
  RECT r;
  wide->GetRect(&r);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, measured.cy);
  EXPECT_EQ(wide->GetAutoSize(), 1);
  pictured->GetRect(&r);
  EXPECT_EQ(skin_test::RectText(r), "0,100,100,132");
  EXPECT_EQ(pictured->GetAutoSize(), 0);
  // A wrapping text is measured only when it needs a size.
  wrapped->GetRect(&r);
  EXPECT_GT(r.right - r.left, 0);
}

// The four parts are left, top, right and bottom. A string with three or five parts is ignored as
// a whole, so the earlier setting stays, both as numbers and as text.
TEST_F(StaticTest, BorderLineNeedsExactlyFourPartsAndDrawsOnlyTheSwitchedLines) {
  CxSkinStatic* s = nullptr;
  OpenWith(200, 100, [&](TestDialog* d) {
    s = Place(new CxSkinStatic, d, 50, 30, 60, 40);
    s->SetBorderColor(0xFFFF0000);
    s->SetBorderLine(u"1,0,1,0");
    s->Create();
  });
  EXPECT_EQ(skin_test::RectText(s->GetBorders()), "1,0,1,0");
  s->SetBorderLine(u"1,1,1");
  s->SetBorderLine(u"1,1,1,1,1");
  EXPECT_EQ(skin_test::RectText(s->GetBorders()), "1,0,1,0");
  EXPECT_EQ(s->GetBorderLine(), u"1,0,1,0");
  s->Redraw(1);
  Pump();
  // A dialog pixel well outside the static serves as the reference, so the checks hold for
  // whatever background the dialog draws.
  const uint32_t back = Shown(dialog_, 5, 5);
  EXPECT_GT(skin_test::Red(Shown(dialog_, 50, 50)), skin_test::Red(back) + 20);   // left
  // The static spans x 50 to 110, and its right line is expected on column 110 itself, which is
  // left + width.
  EXPECT_GT(skin_test::Red(Shown(dialog_, 110, 50)), skin_test::Red(back) + 20);  // right
  EXPECT_EQ(Shown(dialog_, 80, 70), back);                                       // no bottom
  EXPECT_EQ(Shown(dialog_, 80, 29), back);                                       // no top
}

// The image is pure white, so the blend can be computed from the dialog's background alone. The
// probed pixel (70, 50) is the middle of the static.
TEST_F(StaticTest, DisabledStaticShowsItsImageAtFortyPercent) {
  const std::u16string image = Png("white.png", 10, 10, 0xFFFFFFFF);
  CxSkinStatic* s = nullptr;
  OpenWith(200, 100, [&](TestDialog* d) {
    s = Place(new CxSkinStatic, d, 50, 30, 40, 40);
    s->SetImage(image);
    s->Create();
  });
  const uint32_t back = Shown(dialog_, 5, 5);
  EXPECT_EQ(Shown(dialog_, 70, 50) & 0xFFFFFF, 0xFFFFFFu);
  s->SetEnabled(0, 1);
  Pump();
  // White at 40 % over the background: a background red of 32 gives 32 + 223 * 40 / 100 = 121. The
  // tolerance of 3 below leaves room for rounding in the blend.
  const int expected = skin_test::Red(back) + (255 - skin_test::Red(back)) * 40 / 100;
  EXPECT_NEAR(skin_test::Red(Shown(dialog_, 70, 50)), expected, 3);
}

// Works on a static that has neither parent nor dialog. It starts with a loaded image, so the null
// after the first failure shows that a failed load drops the old image too.
TEST_F(StaticTest, SetImageWithAnUnreadablePathThrowsAndLeavesNoImage) {
  CxSkinStatic s;
  s.SetImage(Png("ok.png", 4, 4, 0xFF000000));
  for (const std::u16string& path : {std::u16string(), WindowsPath("missing.png")}) {
    try {
      s.SetImage(path);
      // Without this line a SetImage that returned normally could pass unnoticed, because the
      // message check sits in the handler.
      ADD_FAILURE() << "no exception";
    } catch (CxSkinControlsException* e) {
      EXPECT_EQ(e->Message(), u"SetSkin: failed to load content image (" + path + u")!");
      // The exception is caught by pointer, so the handler has to release it, and only after its
      // message has been read.
      e->Delete();
    }
    EXPECT_EQ(s.GetImage(), nullptr);
  }
}

TEST_F(StaticTest, APressOnAStaticInTheWindowDragsTheWindowButInAPanelReachesIt) {
  CxSkinStatic *direct = nullptr, *inPanel = nullptr;
  OpenWith(300, 200, [&](TestDialog* d) {
    direct = Place(new CxSkinStatic, d, 10, 10, 50, 30);
    direct->Create();
    auto* panel = Place(new CxSkinPanel, d, 100, 10, 150, 150);
    panel->Create();
    inPanel = Place(new CxSkinStatic, panel, 10, 10, 50, 30);
    inPanel->Create();
  });
  const RECT before = WindowRect(dialog_);
  // The point (20, 20) lies in the static placed directly in the dialog, which covers (10, 10) to
  // (60, 40).
  Down(dialog_, 20, 20);
  // The drag runs its own loop inside the press's handling: the hand moves on once
  // that loop waits for input.
  const DWORD ui = ::GetCurrentThreadId();
  std::thread hand([&] {
    t::WaitForIdle(ui);
    // The press was at (20, 20) of the window, so moving to (40, 30) shifts the window by 20 and
    // 10.
    t::MouseMove(before.left + 40, before.top + 30);
    t::WaitForIdle(ui);
    t::LeftUp(before.left + 40, before.top + 30);
  });
  // The hand must already be running, since this call handles the press and stays in the drag loop
  // until the button is released.
  Pump();
  hand.join();
  Pump();
  const RECT after = WindowRect(dialog_);
  EXPECT_EQ(after.left - before.left, 20);
  EXPECT_EQ(after.top - before.top, 10);

  // The panel's static starts at (100 + 10, 10 + 10) in the dialog, so (120, 30) hits it. It takes
  // the focus and the window stays where the drag left it.
  Down(dialog_, 120, 30);
  Pump();
  EXPECT_EQ(dialog_->GetFocusCtrl(), inPanel);
  Up(dialog_, 120, 30);
  Pump();
  EXPECT_EQ(WindowRect(dialog_).left, after.left);
}

TEST_F(StaticTest, CloneCopiesTextFlagsAndBordersButNotImageOrPickMode) {
  CxSkinStatic* s = nullptr;
  OpenWith(200, 100, [&](TestDialog* d) {
    s = Place(new CxSkinStatic, d, 10, 10, 50, 30);
    s->SetText(u"Copy me");
    s->SetTextFormatFlags(0);
    s->SetBorderColor(0xFF123456);
    s->SetBorderLine(u"0,1,0,1");
    // Pick mode and image are set on the original so that their absence in the copy proves
    // something.
    s->SetPickMode(1);
    s->SetImage(Png("img.png", 4, 4, 0xFF000000));
    s->Create();
  });
  auto* copy = dynamic_cast<CxSkinStatic*>(s->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetText(), u"Copy me");
  EXPECT_EQ(copy->GetTextFormatFlags(), 0);
  EXPECT_EQ(copy->GetBorderColor(), 0xFF123456u);
  EXPECT_EQ(skin_test::RectText(copy->GetBorders()), "0,1,0,1");
  EXPECT_EQ(copy->GetImage(), nullptr);
  EXPECT_EQ(copy->GetPickMode(), 0);
  EXPECT_EQ(copy->GetParent(), s->GetParent());
}

// A pick whose window is deactivated ends there with its final report; later moves
// pick nothing.
TEST_F(StaticTest, APickEndsWithItsFinalReportWhenTheCaptureIsLost) {
  TestDialog* other = Open(60, 40);
  ::SetWindowPos(other->GetSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  CxSkinStatic* picker = nullptr;
  OpenWith(200, 100, [&](TestDialog* d) {
    // The picker sits in a panel because a press on a static placed directly in the window would
    // start a window drag instead of a pick.
    auto* panel = Place(new CxSkinPanel, d, 0, 0, 200, 100);
    panel->Create();
    picker = Place(new CxSkinStatic, panel, 20, 20, 40, 40);
    picker->SetName(u"Picker");
    picker->SetBackgroundColor(0xFF3050A0);
    picker->SetPickMode(1);
    picker->Create();
  });
  Down(dialog_, 30, 30);
  Pump();
  ASSERT_EQ(picker->IsPicking(), 1);
  ::SetActiveWindow(other->GetSafeHwnd());
  Pump();
  EXPECT_EQ(picker->IsPicking(), 0);
  EXPECT_EQ(log_, std::vector<std::string>{"pick end"});
  // Counted after the pick has ended, so whatever was picked before does not matter. The move and
  // the release below must add neither a colour nor a second final report.
  const size_t picked = handler_->picked.size();
  Move(dialog_, 40, 40);
  Pump();
  t::LeftUp(40, 40);
  Pump();
  EXPECT_EQ(handler_->picked.size(), picked);
  EXPECT_EQ(log_, std::vector<std::string>{"pick end"});
}

TEST_F(StaticTest, PickModeReportsTheVirtualScreenPixelUnderTheCursorOnEveryMove) {
  t::AddProgramCursor(129, "pick");
  // Another window elsewhere on the screen, filled with one colour.
  TestRoot other(500, 400, 100, 100, RGB(0x12, 0x9A, 0x56));
  // A TestRoot draws only when it is invalidated or told to. Without this call its colour would
  // not be on the screen for the picker to read.
  other.Repaint(nullptr);
  CxSkinStatic* picker = nullptr;
  OpenWith(200, 100, [&](TestDialog* d) {
    auto* panel = Place(new CxSkinPanel, d, 0, 0, 200, 100);
    panel->Create();
    picker = Place(new CxSkinStatic, panel, 20, 20, 40, 40);
    picker->SetName(u"Picker");
    picker->SetBackgroundColor(0xFF3050A0);
    picker->SetPickMode(1);
    picker->Create();
  });
  Down(dialog_, 30, 30);
  Pump();
  EXPECT_EQ(picker->IsPicking(), 1);
  EXPECT_EQ(t::CursorName(t::CurrentCursor()), "pick");
  Move(dialog_, 40, 40);
  Pump();
  // This takes screen coordinates, unlike Move, which takes the dialog's. The cursor is now
  // outside the dialog, and the captured mouse still reaches the picker.
  t::MouseMove(550, 450);
  Pump();
  t::LeftUp(550, 450);
  Pump();
  // Two moves give two colours: the picker's own background, then the other window. Neither the
  // press nor the release adds one. Colours are reported as COLORREF, so 0xFF3050A0 arrives as
  // RGB(0x30, 0x50, 0xA0).
  EXPECT_EQ(handler_->picked, (std::vector<unsigned long>{RGB(0x30, 0x50, 0xA0), RGB(0x12, 0x9A, 0x56)}));
  EXPECT_EQ(log_, std::vector<std::string>{"pick end"});
  EXPECT_EQ(picker->IsPicking(), 0);
  EXPECT_EQ(dialog_->GetCaptureCtrl(), nullptr);
}

}  // namespace
