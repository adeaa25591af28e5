// The push button in a skin dialog: sizing, the click rule and mouse entry with the
// mouse as a person moves it, the state image by pixel, the setters' rules.
#include "SkinButton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SkinButtonFixture.h"
#include "SkinControlsException.h"
#include "SkinDrawing.h"

namespace {

using skin_test::ButtonFixture;
using skin_test::TestDialog;
using skin_test::Whats;
using Strings = std::vector<std::string>;

// A button that notes the leaves the tree sends it.
class LeaveButton : public CxSkinButton {
 public:
  // Counts before forwarding, so the base class still does its own leave handling and the button
  // behaves like a plain one apart from the count.
  LRESULT OnMouseLeave(WPARAM w, LPARAM l) override {
    ++leaves;
    return CxSkinButton::OnMouseLeave(w, l);
  }
  int leaves = 0;
};

// The setters throw their exception by pointer, so whoever catches it must release it. The text is
// copied out before Delete because m refers into the exception. Each UTF-16 unit is narrowed to
// one char, which suits the plain ASCII messages compared here. The caller must not touch e
// afterwards.
std::string Message(CxSkinControlsException* e) {
  const std::u16string& m = e->Message();
  std::string out(m.begin(), m.end());
  e->Delete();
  return out;
}

class SkinButtonTest : public ButtonFixture {};

// "Volume" at 10 points measures 60 x 15 with the stand-in's faces; the sides left
// at 0 come from the normal image and the text.
TEST_F(SkinButtonTest, SizeComesFromTheNormalImageAndTheText) {
  const std::u16string image = Solid("n40x20.png", 40, 20, 0xFF0000);
  struct Case {
    const char* label;
    bool withImage;
    const char16_t* text;
    int width, height;  // layout box given
    SIZE expected;
    int autoSize;
  };
  // With "Volume" at 60 x 15, the text alone gives 60 + 6 = 66 by 15 + 4 = 19. With the 40 x 20
  // image the width is still 66, but the height is the image's 20. A box of 100 x 0 ends at 66 x
  // 19 as well, so a lone width is not kept, while 30 x 10 stays although the text is wider.
  const Case cases[] = {
      {"nothing at all stays empty", false, u"", 0, 0, {0, 0}, 0},
      {"image only", true, u"", 0, 0, {40, 20}, 0},
      {"image and a wider text: text width + 6, image height", true, u"Volume", 0, 0, {66, 20}, 0},
      {"text only: text + (6, 4), fitted again at a language change", false, u"Volume", 0, 0, {66, 19}, 1},
      {"a width without a height is refitted to the text", false, u"Volume", 100, 0, {66, 19}, 1},
      {"a full layout box is kept", true, u"Volume", 30, 10, {30, 10}, 0},
  };
  TestDialog* d = OpenBound();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto* b = new CxSkinButton;
    b->SetFontSize(10);
    b->SetText(c.text);
    // The expected sizes are derived from a 60 x 15 text, so the measurement is checked first. If
    // the font metrics change, the test stops here rather than at a puzzling size mismatch.
    if (c.text[0]) {
      SIZE measured;
      b->SetParent(d);
      b->MeasureText(&measured);
      ASSERT_EQ(measured.cx, 60);
      ASSERT_EQ(measured.cy, 15);
    }
    if (c.withImage) b->SetNormalSkin(image);
    // A side of 0 makes the rectangle's right equal its left, or its bottom its top, which is how
    // a case leaves that side to be worked out.
    Place(b, d, u"b", RECT{10, 10, 10 + c.width, 10 + c.height});
    RECT r;
    b->GetRect(&r);
    EXPECT_EQ(r.right - r.left, c.expected.cx);
    EXPECT_EQ(r.bottom - r.top, c.expected.cy);
    EXPECT_EQ(b->GetAutoSize(), c.autoSize);
    // The dialog is bound, so the button has picked up the fixture's log as its listener without
    // the test setting it. The cast gives both pointers the interface type for the comparison.
    EXPECT_EQ(b->GetButtonListener(), static_cast<IxSkinButtonListener*>(log_));
    // The dialog stays open for all cases, so each button is deleted before the next one is placed
    // at the same spot.
    delete b;
  }
}

TEST_F(SkinButtonTest, ClickNeedsPressAndReleaseInsideAndReleaseOutsideLeaves) {
  LeaveButton* b = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    b = Place(new LeaveButton, dlg, u"Go", RECT{20, 20, 80, 50});
    b->SetNormalSkin(Solid("n.png", 60, 30, 0x00FF00));
  });
  // The move puts the pointer inside first, so the enter report must come before the click report
  // in the list below.
  Move(d, 30, 30);
  Click(d, 30, 30);
  Pump();
  EXPECT_EQ(Whats(events_), (Strings{"enter Go", "click Go"}));

  // Emptied so that the check after the release covers the second press alone.
  events_.clear();
  PauseBetweenClicks();
  Down(d, 30, 30);
  Pump();
  EXPECT_TRUE(b->IsPressed());
  // (150, 150) is well outside the button's 20..80 by 20..50, but the button is still held down.
  Move(d, 150, 150);
  Pump();
  EXPECT_EQ(b->leaves, 0) << "a captured button gets no leave while the button is held";
  // The release outside must do three things: report no click, end the pressed and hover states,
  // and deliver the leave held back during the drag, exactly once.
  Up(d, 150, 150);
  Pump();
  EXPECT_TRUE(events_.empty()) << Whats(events_).size();
  EXPECT_FALSE(b->IsPressed());
  EXPECT_FALSE(b->IsHovering());
  EXPECT_EQ(b->leaves, 1);
  EXPECT_FALSE(b->IsHover());
}

TEST_F(SkinButtonTest, MouseEnterIsReportedOncePerEntry) {
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    Place(new CxSkinButton, dlg, u"A", RECT{20, 20, 80, 50})->SetNormalSkin(Solid("n.png", 60, 30, 0x00FF00));
  });
  // (30, 30) and (40, 35) both lie in the button's 20..80 by 20..50, so the two moves together
  // make one entry.
  Move(d, 30, 30);
  Pump();
  Move(d, 40, 35);  // within
  Pump();
  Click(d, 40, 35);
  Pump();
  // A release also resets the picture until the next move, as
  // ReleaseDropsTheOverImageUntilTheMouseMoves shows. That next move must not count as a new
  // entry, so no second enter is expected here.
  Move(d, 41, 35);  // after a release
  Pump();
  EXPECT_EQ(Whats(events_), (Strings{"enter A", "click A"}));
  // Moves that wait in the queue are merged into the last, as Windows does.
  Move(d, 150, 150);  // out
  Pump();
  Move(d, 30, 30);  // and back in
  Pump();
  // The list was not cleared, so it holds the whole history: leaving and coming back adds exactly
  // one more enter.
  EXPECT_EQ(Whats(events_), (Strings{"enter A", "click A", "enter A"}));
}

TEST_F(SkinButtonTest, RightAndDoubleClicksReportInsideOnly) {
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    Place(new CxSkinButton, dlg, u"R", RECT{20, 20, 80, 50})->SetNormalSkin(Solid("n.png", 60, 30, 0x00FF00));
  });
  // The platform's mouse calls take screen coordinates, so the dialog point is converted first.
  const POINT in = At(d, 30, 30);
  platform::win32::test::RightDown(in.x, in.y);
  platform::win32::test::RightUp(in.x, in.y);
  Pump();
  EXPECT_EQ(Whats(events_), (Strings{"right R"}));
  events_.clear();
  // The window class takes no double clicks: the tree's double click is handed on
  // directly.
  CLayerWnd* button = static_cast<CLayerWnd*>(d)->GetChild(0);
  // These points are relative to the button, which is 60 wide: (5, 5) is inside, while (65, 5)
  // lies beyond the right edge and must report nothing.
  button->OnLButtonDblClk(0, POINT{5, 5});
  button->OnLButtonDblClk(0, POINT{65, 5});
  EXPECT_EQ(Whats(events_), (Strings{"double R"}));
}

// A listener may delete the button from any report: the button reads nothing of
// itself afterwards, and the dialog keeps no hover, focus or capture record of it.
TEST_F(SkinButtonTest, ListenerDeletingTheButtonFromItsReportLeavesNoRecordBehind) {
  for (const std::string deleteOn : {"enter", "right", "double"}) {
    SCOPED_TRACE(deleteOn);
    // Besides naming the button, this pointer records whether it is still alive: the handler below
    // sets it to null once the button is deleted.
    CxSkinButton* button = nullptr;
    TestDialog* d = OpenBound([&](TestDialog* dlg) {
      button = Place(new CxSkinButton, dlg, u"X", RECT{20, 20, 80, 50});
      button->SetNormalSkin(Solid("n.png", 60, 30, 0x00FF00));
    });
    CLayerWnd* root = d;
    // Runs from inside the button's report, while the button's own method is still on the call
    // stack. The null check keeps a later report of the same kind from deleting twice.
    log_->then = [&](const std::string& what) {
      if (what != deleteOn || button == nullptr) return;
      // As a handler does it: the control leaves the tree and is freed.
      root->RemoveChild(button);
      delete button;
      button = nullptr;
    };
    // Each branch moves the mouse in first, so the dialog holds a hover record of the button that
    // the deletion has to clear.
    if (deleteOn == "double") {
      Move(d, 30, 30);
      Pump();
      // Sent to the root in dialog coordinates, unlike the direct call in the previous test, so
      // the double click travels down the tree and back up past the deleted button.
      root->OnLButtonDblClk(0, POINT{30, 30});
    } else if (deleteOn == "right") {
      Move(d, 30, 30);
      Pump();
      // Gives the button the focus, so that there is a focus record to lose when it is removed.
      root->SetFocusCtrl(button);
      const POINT in = At(d, 30, 30);
      platform::win32::test::RightDown(in.x, in.y);
      platform::win32::test::RightUp(in.x, in.y);
      Pump();
    } else {
      Move(d, 30, 30);
      Pump();
    }
    // Proves that the report came and the handler ran. Without it the null checks below could pass
    // on a dialog where nothing was deleted.
    ASSERT_EQ(button, nullptr);
    EXPECT_EQ(d->GetHoverElement(), nullptr);
    EXPECT_EQ(root->GetFocusCtrl(), nullptr);
    EXPECT_EQ(root->GetCaptureCtrl(), nullptr);
    // The mouse goes on over where the button was, and away.
    Move(d, 35, 35);
    Pump();
    Move(d, 200, 150);
    Pump();
    EXPECT_EQ(d->GetHoverElement(), nullptr);
    events_.clear();
    // Each round opens its own dialog, so this one is destroyed and its messages are drained
    // before the next begins.
    d->DestroyWindow();
    Pump();
  }
}

// Colours of the skins: every state image its own, so that a probe tells which one
// the button drew.
constexpr uint32_t kNormal = 0x0000FF, kDown = 0x00FFFF, kOver = 0x00FF00, kDisabled = 0x808000,
                   kPower = 0xFF0000, kPowerOver = 0xFF00FF, kPowerDisabled = 0x800080;

// Which images a case sets in addition to the normal one, which is always set. The cases fill it
// by position, so the order of the members matters.
struct Skins {
  bool down, over, disabled, power, powerOver, powerDisabled;
};

TEST_F(SkinButtonTest, StateImageFollowsPowerHoverAndEnabled) {
  struct Case {
    const char* label;
    Skins skins;
    int power;
    bool hover;
    bool enabled;
    uint32_t shown;
  };
  // The down image is left out on purpose: it would replace the normal image at rest, and the
  // "rest" case would then show kDown instead of kNormal.
  const Skins all{false, true, true, true, true, true};
  const Case cases[] = {
      {"rest", all, 0, false, true, kNormal},
      {"hover", all, 0, true, true, kOver},
      {"disabled", all, 0, false, false, kDisabled},
      {"power at rest", all, 1, false, true, kPower},
      {"power hovered", all, 1, true, true, kPowerOver},
      {"power disabled", all, 1, false, false, kPowerDisabled},
      {"power hovered without power over: the over image", {false, true, false, true, false, false}, 1, true, true,
       kOver},
      {"power hovered with only a power image keeps it", {false, false, false, true, false, false}, 1, true, true,
       kPower},
      {"no power image: the normal image while on", {false, true, false, false, false, false}, 1, false, true,
       kNormal},
      {"neither power nor over: normal when hovered", {false, false, false, false, false, false}, 0, true, true,
       kNormal},
      // The down image stands in for the normal image wherever that is chosen, at
      // rest too; never for any other image.
      {"down replaces normal at rest", {true, true, false, false, false, false}, 0, false, true, kDown},
      {"down does not replace over", {true, true, false, false, false, false}, 0, true, true, kOver},
      {"down does not replace power", {true, false, false, true, false, false}, 1, false, true, kPower},
  };
  // Every image is 60 x 30, the size of the button, so a probe reads a flat colour that no
  // stretching has blended.
  const std::u16string normal = Solid("normal.png", 60, 30, kNormal), down = Solid("down.png", 60, 30, kDown),
                       over = Solid("over.png", 60, 30, kOver), disabled = Solid("dis.png", 60, 30, kDisabled),
                       power = Solid("power.png", 60, 30, kPower), powerOver = Solid("pover.png", 60, 30, kPowerOver),
                       powerDisabled = Solid("pdis.png", 60, 30, kPowerDisabled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinButton* b = nullptr;
    TestDialog* d = OpenBound([&](TestDialog* dlg) {
      b = new CxSkinButton;
      b->SetNormalSkin(normal);
      if (c.skins.down) b->SetDownImage(down);
      if (c.skins.over) b->SetOverImage(over);
      if (c.skins.disabled) b->SetDisableImage(disabled);
      // The button is new and has no power images yet, so an empty path simply leaves that image
      // unset. The second argument, the power down image, is empty in every case.
      b->SetPowerSkin(c.skins.power ? power : u"", u"", c.skins.powerOver ? powerOver : u"",
                      c.skins.powerDisabled ? powerDisabled : u"");
      Place(b, dlg, u"b", RECT{20, 20, 80, 50});
    });
    // Power, hover and disabling are applied after the dialog has opened, so the case also relies
    // on the button redrawing for each change.
    b->SetPowerState(c.power, 1);
    if (c.hover) Move(d, 40, 30);
    if (!c.enabled) b->SetEnabled(0, 1);
    Pump();
    // The probe is the centre of the button's 20..80 by 20..50.
    EXPECT_EQ(Rgb(d, 50, 35), c.shown);
    // Closes this case's dialog; neither d nor b may be used after it.
    dialogs_.clear();
  }
}

TEST_F(SkinButtonTest, ReleaseDropsTheOverImageUntilTheMouseMoves) {
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    auto* b = Place(new CxSkinButton, dlg, u"b", RECT{20, 20, 80, 50});
    b->SetNormalSkin(Solid("n.png", 60, 30, kNormal));
    b->SetOverImage(Solid("o.png", 60, 30, kOver));
  });
  Move(d, 30, 30);
  Pump();
  EXPECT_EQ(Rgb(d, 50, 35), kOver);
  // The pointer is still inside after the click, so the normal image expected next comes from the
  // release and not from a leave.
  Click(d, 30, 30);
  Pump();
  EXPECT_EQ(Rgb(d, 50, 35), kNormal);
  // One pixel is enough to bring the over image back.
  Move(d, 31, 30);
  Pump();
  EXPECT_EQ(Rgb(d, 50, 35), kOver);
}

// The dialog's background is flat grey 0x808080 under the button.
TEST_F(SkinButtonTest, DisabledWithoutDisabledImageIsDimmedTo40Percent) {
  CxSkinButton* dimmed = nullptr;
  CxSkinButton* own = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    dimmed = Place(new CxSkinButton, dlg, u"a", RECT{20, 20, 80, 50});
    dimmed->SetNormalSkin(Solid("n.png", 60, 30, 0xFF0000));
    own = Place(new CxSkinButton, dlg, u"b", RECT{120, 20, 180, 50});
    own->SetNormalSkin(Solid("n.png", 60, 30, 0xFF0000));
    // This button differs from the other only in having a disabled image, which must then appear
    // in its exact colour, without dimming.
    own->SetDisableImage(Solid("d.png", 60, 30, 0x0000FF));
  });
  dimmed->SetEnabled(0, 1);
  own->SetEnabled(0, 1);
  const uint32_t shown = Rgb(d, 50, 35);
  const int red = static_cast<int>(shown >> 16), green = static_cast<int>((shown >> 8) & 0xFF);
  // 0.4 x 255 + 0.6 x 128 and 0.6 x 128.
  EXPECT_NEAR(red, 179, 2);
  // The image has no green, so what remains is the background's share, 0.6 x 128 = 76.8. The
  // tolerance of 2 allows for rounding in the blend.
  EXPECT_NEAR(green, 77, 2);
  EXPECT_EQ(Rgb(d, 150, 35), 0x0000FFu);
}

TEST_F(SkinButtonTest, ThreePartStretchKeepsFifteenPixelCaps) {
  // 15 red, 10 green, 15 blue, stretched to 100 wide.
  const std::u16string image = Striped("caps.png", {{15, 0xFF0000}, {10, 0x00FF00}, {15, 0x0000FF}}, 20);
  CxSkinButton* capped = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    capped = Place(new CxSkinButton, dlg, u"c", RECT{10, 10, 110, 30});
    capped->SetNormalSkin(image);
    // The caps keep 15 pixels each, so the 10 green pixels are stretched over offsets 15 to 85 of
    // the 100.
    capped->SetThreePartStretch(1);
    // The same image without three-part stretch, for contrast. The whole 40 pixels scale by 2.5,
    // which puts the colour changes at 37.5 and 62.5.
    Place(new CxSkinButton, dlg, u"s", RECT{10, 50, 110, 70})->SetNormalSkin(image);
  });
  Pump();
  // Caps at both ends, the middle stretched between them.
  EXPECT_EQ(Rgb(d, 10 + 2, 20), 0xFF0000u);
  EXPECT_EQ(Rgb(d, 10 + 12, 20), 0xFF0000u);
  // Offsets 20 and 80 tell the two modes apart: green here, but red and blue on the button below.
  EXPECT_EQ(Rgb(d, 10 + 20, 20), 0x00FF00u);
  EXPECT_EQ(Rgb(d, 10 + 80, 20), 0x00FF00u);
  EXPECT_EQ(Rgb(d, 10 + 88, 20), 0x0000FFu);
  // Stretched whole, the red end is 37 pixels wide and green reaches 62.
  EXPECT_EQ(Rgb(d, 10 + 20, 60), 0xFF0000u);
  EXPECT_EQ(Rgb(d, 10 + 80, 60), 0x0000FFu);
}

TEST_F(SkinButtonTest, ContentImageIsPlacedByItsAlignment) {
  const std::u16string content = Solid("content.png", 10, 10, 0xFFFF00);
  CxSkinButton *left = nullptr, *centred = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    left = Place(new CxSkinButton, dlg, u"l", RECT{0, 0, 60, 30});
    left->SetContentSkin(content);
    left->SetContentImageAlign(1);
    centred = Place(new CxSkinButton, dlg, u"c", RECT{100, 0, 160, 30});
    // No alignment is set on this one, so it shows that the default is centred.
    centred->SetContentSkin(content);
  });
  Pump();
  // Left: x 3..12; centred: x (60 - 10) / 2 = 25..34; y (30 - 10 + 1) / 2 = 10..19.
  EXPECT_EQ(Rgb(d, 3, 10), 0xFFFF00u);
  EXPECT_EQ(Rgb(d, 12, 19), 0xFFFF00u);
  // The unequal probes sit one pixel outside the image: x 13 is just past 3..12, y 9 just above
  // 10..19, and x 124 just before 125.
  EXPECT_NE(Rgb(d, 13, 15), 0xFFFF00u);
  EXPECT_NE(Rgb(d, 3, 9), 0xFFFF00u);
  // The second button starts at x 100, so its image covers 125..134. Vertically, 21 / 2 in whole
  // numbers gives row 10.
  EXPECT_EQ(Rgb(d, 125, 10), 0xFFFF00u);
  EXPECT_EQ(Rgb(d, 134, 19), 0xFFFF00u);
  EXPECT_NE(Rgb(d, 124, 15), 0xFFFF00u);
}

TEST_F(SkinButtonTest, SettersLoadClearAndThrowByTheirRules) {
  const std::u16string good = Solid("g.png", 8, 8, 0x123456);
  const std::u16string missing = WindowsPath("missing.png");
  // The button has no parent or dialog: the image setters work without one.
  CxSkinButton b;
  // The four that drop their image first: an empty path removes it.
  b.SetNormalSkin(good);
  b.SetNormalSkin(u"");
  EXPECT_EQ(b.GetNormalImage(), nullptr);
  // The reported size goes back to 0 together with the image.
  EXPECT_EQ(b.GetNormalImageSize().cx, 0);
  b.SetDownImage(good);
  b.SetDownImage(u"");
  EXPECT_EQ(b.GetDownImage(), nullptr);
  // The others keep their image for an empty path.
  b.SetContentSkin(good);
  b.SetContentSkin(u"");
  EXPECT_NE(b.GetContentImage(), nullptr);
  b.SetPowerImage(good);
  // All four paths are empty, so this call must neither throw nor drop the power image loaded just
  // before.
  b.SetPowerSkin(u"", u"", u"", u"");
  EXPECT_NE(b.GetPowerImage(), nullptr);

  // One failing setter, the getter that shows what it left behind, and the exact text it must
  // throw.
  struct Failure {
    std::function<void()> set;
    std::function<SkinBitmap*()> image;
    std::string message;
  };
  const std::string m = "(C:\\missing.png)!";
  const Failure failures[] = {
      {[&] { b.SetNormalSkin(missing); }, [&] { return b.GetNormalImage(); }, "SetNormalSkin: failed to load normal skin " + m},
      {[&] { b.SetOverImage(missing); }, [&] { return b.GetOverImage(); }, "SetSkin: failed to load over image " + m},
      {[&] { b.SetDisableImage(missing); }, [&] { return b.GetDisabledImage(); }, "SetSkin: failed to load disabled image " + m},
      {[&] { b.SetDownImage(missing); }, [&] { return b.GetDownImage(); }, "SetSkin: failed to load down image " + m},
      {[&] { b.SetPowerImage(missing); }, [&] { return b.GetPowerImage(); }, "SetPowerSkin: failed to load power skin " + m},
      {[&] { b.SetPowerOverImage(missing); }, [&] { return b.GetPowerOverImage(); }, "SetPowerSkin: failed to load over image " + m},
      {[&] { b.SetContentSkin(missing); }, [&] { return b.GetContentImage(); }, "SetContentSkin: failed to load content skin " + m},
      {[&] { b.SetContentDownSkin(missing); }, [&] { return b.GetContentDownImage(); },
       "SetContentDownSkin: failed to load content down skin " + m},
      {[&] { b.SetContentOverSkin(missing); }, [&] { return b.GetContentOverImage(); },
       "SetContentOverSkin: failed to load content over skin " + m},
      {[&] { b.SetContentDisableSkin(missing); }, [&] { return b.GetContentDisabledImage(); },
       "SetContentDisableSkin: failed to load content disable skin " + m},
      {[&] { b.SetPowerSkin(u"", missing, u"", u""); }, [&] { return b.GetPowerDownImage(); },
       "SetPowerSkin: failed to load down image " + m},
      {[&] { b.SetPowerSkin(u"", u"", u"", missing); }, [&] { return b.GetPowerDisabledImage(); },
       "SetPowerSkin: failed to load disabled image " + m},
  };
  // All rows run on the same button. Its content and power images are still loaded from above, so
  // those two rows show that a failed load drops the old image too.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    try {
      f.set();
      ADD_FAILURE() << "no throw";
    } catch (CxSkinControlsException* e) {
      EXPECT_EQ(Message(e), f.message);
    }
    EXPECT_EQ(f.image(), nullptr) << "the old image is gone";
  }

  // A failure in SetPowerSkin stops after the images already loaded in that call.
  CxSkinButton p;
  try {
    // The arguments are loaded in the order power, down, over, disabled. The third fails, so the
    // first two images stay and the fourth is never loaded, although its path is good.
    p.SetPowerSkin(good, good, missing, good);
    ADD_FAILURE() << "no throw";
  } catch (CxSkinControlsException* e) {
    EXPECT_EQ(Message(e), "SetPowerSkin: failed to load over image " + m);
  }
  EXPECT_NE(p.GetPowerImage(), nullptr);
  EXPECT_NE(p.GetPowerDownImage(), nullptr);
  EXPECT_EQ(p.GetPowerDisabledImage(), nullptr);

  for (int align : {3, -1}) {
    // Sets a known valid value first, so that the check after the throw can tell that the refused
    // one was not stored.
    p.SetContentImageAlign(1);
    try {
      p.SetContentImageAlign(align);
      ADD_FAILURE() << "no throw for " << align;
    } catch (CxSkinControlsException* e) {
      EXPECT_EQ(Message(e), "SetContentImageAlign: nAlign is invalid (nAlign=" + std::to_string(align) + ")!");
    }
    EXPECT_EQ(p.GetContentImageAlign(), 1);
  }
}

TEST_F(SkinButtonTest, PowerStateSwapsTheTooltipOnlyWhenItChanges) {
  CxSkinButton* b = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    b = new CxSkinButton;
    b->SetToolTip(u"Off");
    b->SetCheckedToolTip(u"On");
    Place(b, dlg, u"b", RECT{20, 20, 80, 50})->SetNormalSkin(Solid("n.png", 60, 30, kNormal));
  });
  CxSkinToolTip* tip = d->GetToolTip();
  ASSERT_NE(tip, nullptr);
  // Looks the tool up afresh on each call, so it sees the text as it is now. A button without a
  // tool gives "(none)", which fails the comparison readably.
  auto text = [&] {
    for (CxSkinToolTipInfo* tool : tip->Tools())
      if (tool->element == b) return std::string(tool->text.begin(), tool->text.end());
    return std::string("(none)");
  };
  EXPECT_EQ(text(), "Off");
  // The number of times the dialog's image has been pushed so far, used as the baseline for
  // whether a state change redraws.
  const int pushes = platform::win32::gdi::test::LayeredImageOf(d->GetSafeHwnd()).pushes;
  // The state is already 0, so nothing may be pushed even though the second argument is 1.
  b->SetPowerState(0, 1);
  EXPECT_EQ(platform::win32::gdi::test::LayeredImageOf(d->GetSafeHwnd()).pushes, pushes) << "same value: no redraw";
  b->SetPowerState(1, 1);
  EXPECT_EQ(text(), "On");
  EXPECT_GT(platform::win32::gdi::test::LayeredImageOf(d->GetSafeHwnd()).pushes, pushes);
  // SetCheck acts on the same state as SetPowerState: it takes the power off again and brings back
  // the first tooltip.
  b->SetCheck(0, 0);
  EXPECT_EQ(text(), "Off");
  EXPECT_EQ(b->GetCheck(), 0);
  EXPECT_TRUE(events_.empty()) << "a state set through the interface is not reported";
}

TEST_F(SkinButtonTest, DisabledButtonGetsNoInputAndReportsNothing) {
  CxSkinButton* b = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    b = Place(new CxSkinButton, dlg, u"b", RECT{20, 20, 80, 50});
    b->SetNormalSkin(Solid("n.png", 60, 30, kNormal));
  });
  b->SetEnabled(0, 1);
  Move(d, 30, 30);
  Click(d, 30, 30);
  Pump();
  // Called directly, past the mouse handling, so the button itself must refuse to report while
  // disabled.
  b->FireClick();
  EXPECT_TRUE(events_.empty());
  // Without a bound handler there is no listener to report to.
  dialogs_.clear();
  // The final false opens the dialog without a handler. The new button is enabled, so the click
  // below does reach it and has to cope with a null listener.
  d = OpenBound([&](TestDialog* dlg) { b = Place(new CxSkinButton, dlg, u"b", RECT{20, 20, 80, 50}); }, false);
  EXPECT_EQ(b->GetButtonListener(), nullptr);
  Click(d, 30, 30);
  Pump();
  EXPECT_TRUE(events_.empty());
}

// The text in the foreground colour, and in the disabled foreground colour while
// disabled: the brightest pixel of each channel over the button tells.
TEST_F(SkinButtonTest, TextIsDrawnInTheForegroundOrDisabledColour) {
  CxSkinButton* b = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    // The button gets no image, so only the text and the grey background contribute to the pixels
    // measured.
    b = new CxSkinButton;
    b->SetText(u"WWWW");
    b->SetFontSize(14);
    b->SetForegroundColor(0xFFFF0000);
    b->SetDisableForegroundColor(0xFF0000FF);
    Place(b, dlg, u"t", RECT{10, 10, 110, 40});
  });
  // Takes the maximum of one channel over the button's rectangle: a shift of 16 reads red, 0 reads
  // blue. The maximum is used because edge pixels of the letters blend with the grey. The image is
  // fetched on each call, so a redraw in between is seen.
  auto brightest = [&](int shift) {
    const auto shown = platform::win32::gdi::test::LayeredImageOf(d->GetSafeHwnd());
    int best = 0;
    for (int y = 10; y < 40; ++y)
      for (int x = 10; x < 110; ++x) best = std::max(best, static_cast<int>((shown.Shown(x, y) >> shift) & 0xFF));
    return best;
  };
  // Red text over grey 0x808080: red reaches well above the background, blue does not.
  EXPECT_GT(brightest(16), 0xE0);
  // Red text has no blue, so it can only lower the background's 0x80, never raise it.
  EXPECT_LE(brightest(0), 0x80);
  b->SetEnabled(0, 1);
  // Once disabled, the two channels change places, which shows that the text was redrawn in the
  // other colour.
  EXPECT_GT(brightest(0), 0xE0);
  EXPECT_LE(brightest(16), 0x80);
}

}  // namespace
