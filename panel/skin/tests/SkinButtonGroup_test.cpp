// Check boxes and radio buttons clicked in a skin dialog: the state a click leaves
// and reports, the checked look, a radio group's scope through nested panels, and
// clicks on their captions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SkinButtonFixture.h"
#include "SkinCheckbox.h"
#include "SkinControlsException.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinStatic.h"

namespace {

using skin_test::ButtonFixture;
using skin_test::TestDialog;
using skin_test::Whats;
using Strings = std::vector<std::string>;

// Any other container is not a panel: a group does not reach into it.
class OtherContainer : public CxSkinCtrl {
 public:
  BOOL IsContainer() override { return 1; }
};

class SkinButtonGroupTest : public ButtonFixture {
 protected:
  CxSkinRadioButton* Radio(IxSkinObject* parent, const std::u16string& name, const std::u16string& group, RECT box) {
    auto* radio = new CxSkinRadioButton;
    radio->SetGroupName(group);
    return Place(radio, parent, name, box);
  }
  // "1" or "0" per radio button, in the order given.
  static std::string States(std::initializer_list<CxSkinButton*> buttons) {
    std::string out;
    for (CxSkinButton* b : buttons) out += b->GetCheck() ? '1' : '0';
    return out;
  }
  // Reports carry the check state of the control clicked.
  void RecordChecks(TestDialog* d) {
    log_->checkOf = [d](const std::u16string& name) {
      CLayerWnd* root = d;
      for (int i = 0; i < root->GetChildCount(); ++i) {
        auto* b = dynamic_cast<CxSkinButton*>(root->GetChild(i));
        if (b != nullptr && b->GetName() == name) return b->GetCheck();
      }
      return -1;
    };
  }
};

TEST_F(SkinButtonGroupTest, CheckBoxFlipsOnReleaseInsideBeforeTheClickIsReported) {
  CxSkinCheckbox* box = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    box = Place(new CxSkinCheckbox, dlg, u"Mute", RECT{20, 20, 80, 50});
    box->SetUncheckNormalImage(Solid("u.png", 60, 30, 0x0000FF));
    box->SetCheckNormalImage(Solid("c.png", 60, 30, 0xFF0000));
  });
  RecordChecks(d);
  Click(d, 30, 30);
  Pump();
  EXPECT_EQ(box->GetCheck(), 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].what, "click");
  EXPECT_EQ(events_[0].check, 1) << "the listener sees the new state";
  // Checked, also while hovered (no check-over image): the checked image.
  Move(d, 31, 30);
  Pump();
  EXPECT_EQ(Rgb(d, 50, 35), 0xFF0000u);
  // Released outside: unchanged, no click.
  events_.clear();
  PauseBetweenClicks();
  Down(d, 30, 30);
  Pump();
  Move(d, 150, 150);
  Pump();
  Up(d, 150, 150);
  Pump();
  EXPECT_EQ(box->GetCheck(), 1);
  EXPECT_TRUE(events_.empty());
  PauseBetweenClicks();
  Click(d, 30, 30);
  Pump();
  EXPECT_EQ(box->GetCheck(), 0);
  EXPECT_EQ(Rgb(d, 50, 35), 0x0000FFu);
}

TEST_F(SkinButtonGroupTest, CheckBoxImageSettersNameTheButtonImages) {
  const std::u16string a = Solid("a.png", 4, 4, 0x111111);
  CxSkinCheckbox box;
  box.SetUncheckDownImage(a);
  box.SetUncheckOverImage(a);
  box.SetUncheckDisableImage(a);
  box.SetCheckDownImage(a);
  box.SetCheckOverImage(a);
  box.SetCheckDisableImage(a);
  EXPECT_NE(box.GetDownImage(), nullptr);
  EXPECT_NE(box.GetOverImage(), nullptr);
  EXPECT_NE(box.GetDisabledImage(), nullptr);
  EXPECT_NE(box.GetPowerDownImage(), nullptr);
  EXPECT_NE(box.GetPowerOverImage(), nullptr);
  EXPECT_NE(box.GetPowerDisabledImage(), nullptr);
  SkinBitmap* kept = box.GetPowerDownImage();
  box.SetCheckDownImage(u"");
  EXPECT_EQ(box.GetPowerDownImage(), kept) << "an empty path does nothing";
  try {
    box.SetCheckDownImage(WindowsPath("none.png"));
    ADD_FAILURE() << "no throw";
  } catch (CxSkinControlsException* e) {
    EXPECT_EQ(e->Message(), u"SetPowerSkin: failed to load down image (C:\\none.png)!");
    e->Delete();
  }
}

TEST_F(SkinButtonGroupTest, RadioButtonClicksFollowTheStateTable) {
  struct Case {
    const char* label;
    int startChecked;  // of A
    int repeatClick;
    std::string states;  // A B after the click on A
    Strings reported;
  };
  const Case cases[] = {
      {"unchecked: checks itself, unchecks its partner, reports", 0, 0, "10", {"click A"}},
      {"checked without repeat click: ignored entirely", 1, 0, "10", {}},
      {"checked with repeat click: reports, stays checked", 1, 1, "10", {"click A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events_.clear();
    CxSkinRadioButton *a = nullptr, *b = nullptr;
    TestDialog* d = OpenBound([&](TestDialog* dlg) {
      a = Radio(dlg, u"A", u"g", RECT{20, 20, 80, 50});
      b = Radio(dlg, u"B", u"g", RECT{120, 20, 180, 50});
    });
    a->SetRepeatClick(c.repeatClick);
    b->SetCheck(1 - c.startChecked, 0);
    a->SetCheck(c.startChecked, 0);
    Click(d, 30, 30);
    Pump();
    EXPECT_EQ(States({a, b}), c.states);
    std::vector<std::string> clicks;
    for (const std::string& w : Whats(events_))
      if (w.rfind("click", 0) == 0) clicks.push_back(w);
    EXPECT_EQ(clicks, c.reported);
    if (c.startChecked && !c.repeatClick) {
      EXPECT_FALSE(a->IsPressed()) << "the press was ignored too";
    }
    dialogs_.clear();
  }
}

TEST_F(SkinButtonGroupTest, GroupReachesThroughNestedPanelsAndNoFurther) {
  CxSkinRadioButton *top = nullptr, *inPanel = nullptr, *inBound = nullptr, *otherGroup = nullptr,
                    *outside = nullptr, *outsideOwn = nullptr, *inOther = nullptr;
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    top = Radio(dlg, u"top", u"g", RECT{0, 0, 20, 20});
    otherGroup = Radio(dlg, u"other", u"h", RECT{30, 0, 50, 20});
    auto* panel = Place(new CxSkinPanel, dlg, u"panel", RECT{0, 30, 200, 100});
    inPanel = Radio(panel, u"inPanel", u"g", RECT{0, 0, 20, 20});
    // A nested panel with its own handler is still searched from the dialog's scope.
    auto* bound = new CxSkinPanel;
    bound->SetHandler(new skin_test::ButtonLog(&events_));
    Place(bound, panel, u"bound", RECT{30, 0, 100, 50});
    inBound = Radio(bound, u"inBound", u"g", RECT{0, 0, 20, 20});
    auto* other = Place(new OtherContainer, dlg, u"container", RECT{0, 150, 100, 190});
    inOther = Radio(other, u"inOther", u"g", RECT{0, 0, 20, 20});
  });
  // A second dialog holds a radio button of the same group name.
  OpenBound([&](TestDialog* dlg) {
    outside = Radio(dlg, u"outside", u"g", RECT{0, 0, 20, 20});
    outsideOwn = Radio(dlg, u"outsideOwn", u"g", RECT{30, 0, 50, 20});
  });
  for (CxSkinRadioButton* r : {top, inPanel, inBound, otherGroup, outside, inOther}) r->SetCheck(1, 0);

  top->Select(1);
  EXPECT_EQ(States({top, inPanel, inBound, otherGroup, outside, inOther}), "100111");

  // From inside the bound panel the scope is that panel: the dialog's buttons stay.
  top->SetCheck(1, 0);
  inBound->Select(1);
  EXPECT_EQ(States({top, inPanel, inBound}), "101");

  outsideOwn->Select(0);
  EXPECT_EQ(States({outside, outsideOwn, top}), "011");
  EXPECT_TRUE(events_.empty()) << "Select reports nothing";

  // Clicked with the mouse through the panel (the second dialog, on top, goes
  // first): the dialog's group follows.
  dialogs_.pop_back();
  Pump();
  Click(d, 5, 35);
  Pump();
  EXPECT_EQ(States({top, inPanel, inBound}), "010");
  EXPECT_EQ(Whats(events_), (Strings{"click inPanel"}));
}

TEST_F(SkinButtonGroupTest, SelectMatchesNamesAndGroupsExactly) {
  CxSkinRadioButton *twinA = nullptr, *twinB = nullptr, *other = nullptr, *emptyA = nullptr, *emptyB = nullptr,
                    *upper = nullptr;
  OpenBound([&](TestDialog* dlg) {
    twinA = Radio(dlg, u"twin", u"g", RECT{0, 0, 20, 20});
    twinB = Radio(dlg, u"twin", u"g", RECT{30, 0, 50, 20});
    other = Radio(dlg, u"other", u"g", RECT{60, 0, 80, 20});
    upper = Radio(dlg, u"upper", u"G", RECT{90, 0, 110, 20});
    emptyA = Radio(dlg, u"e1", u"", RECT{0, 30, 20, 50});
    emptyB = Radio(dlg, u"e2", u"", RECT{30, 30, 50, 50});
  });
  other->SetCheck(1, 0);
  upper->SetCheck(1, 0);
  twinB->Select(0);
  EXPECT_EQ(States({twinA, twinB, other, upper}), "1101") << "same control name: both checked";
  emptyA->SetCheck(1, 0);
  emptyB->Select(0);
  EXPECT_EQ(States({emptyA, emptyB, twinA}), "011") << "the empty group name is a group of its own";
}

TEST_F(SkinButtonGroupTest, SelectWithoutABoundHandlerChangesNothing) {
  CxSkinRadioButton *a = nullptr, *b = nullptr;
  TestDialog* d = OpenBound(
      [&](TestDialog* dlg) {
        a = Radio(dlg, u"A", u"g", RECT{20, 20, 80, 50});
        b = Radio(dlg, u"B", u"g", RECT{120, 20, 180, 50});
      },
      false);
  b->SetCheck(1, 0);
  a->Select(1);
  EXPECT_EQ(States({a, b}), "01");
  // Clicked, it does not even check itself.
  Click(d, 30, 30);
  Pump();
  EXPECT_EQ(States({a, b}), "01");
}

TEST_F(SkinButtonGroupTest, AClickOnACaptionIsAClickOnItsControl) {
  CxSkinRadioButton *a = nullptr, *b = nullptr, *inPanel = nullptr;
  CxSkinCheckbox* box = nullptr;
  CxSkinStatic* plain = nullptr;
  auto caption = [](IxSkinObject* parent, const std::u16string& name, const std::u16string& target, RECT r) {
    auto* s = new CxSkinStatic;
    s->SetCaptionTarget(target);
    s->SetText(u"caption");
    s->SetFontSize(14);
    s->SetForegroundColor(0xFFFF0000);
    s->SetDisableForegroundColor(0xFF00FF00);
    return Place(s, parent, name, r);
  };
  TestDialog* d = OpenBound([&](TestDialog* dlg) {
    // Directly in the window, where a press on a plain static drags the window.
    a = Radio(dlg, u"A", u"g", RECT{10, 10, 26, 26});
    caption(dlg, u"capA", u"A", RECT{30, 10, 130, 26});
    b = Radio(dlg, u"B", u"g", RECT{10, 40, 26, 56});
    caption(dlg, u"capB", u"B", RECT{30, 40, 130, 56});
    box = Place(new CxSkinCheckbox, dlg, u"C", RECT{10, 70, 26, 86});
    caption(dlg, u"capC", u"C", RECT{30, 70, 130, 86});
    // A switch: a plain button whose handler turns it over on its click.
    Place(new CxSkinButton, dlg, u"S", RECT{10, 130, 26, 146});
    caption(dlg, u"capS", u"S", RECT{30, 130, 130, 146});
    plain = Place(new CxSkinStatic, dlg, u"plain", RECT{30, 100, 130, 116});
    plain->SetText(u"no caption");
    // In a panel; a caption names its control among its siblings only.
    auto* panel = Place(new CxSkinPanel, dlg, u"panel", RECT{150, 0, 300, 200});
    inPanel = Radio(panel, u"P", u"g", RECT{0, 10, 16, 26});
    caption(panel, u"capP", u"P", RECT{20, 10, 120, 26});
    caption(panel, u"capElsewhere", u"A", RECT{20, 40, 120, 56});
  });
  RecordChecks(d);
  b->SetCheck(1, 0);
  struct Step {
    const char* label;
    int x, y;
    std::string states;  // A B P C after the click
    Strings reported;
  };
  const Step steps[] = {
      {"a radio's caption picks it", 60, 18, "1000", {"click A"}},
      {"a chosen radio's caption is ignored as the radio ignores it", 60, 18, "1000", {}},
      {"a caption in a panel", 180, 18, "0010", {"click P"}},
      {"a check box's caption turns it on", 60, 78, "0011", {"click C"}},
      {"and off", 60, 78, "0010", {"click C"}},
      {"a caption naming a control that is not its sibling", 180, 48, "0010", {}},
      {"a static without a target", 60, 108, "0010", {}},
      {"a switch's caption", 60, 138, "0010", {"click S"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    events_.clear();
    PauseBetweenClicks();
    Click(d, step.x, step.y);
    Pump();
    EXPECT_EQ(States({a, b, inPanel, box}), step.states);
    std::vector<std::string> clicks;
    for (const std::string& w : Whats(events_))
      if (w.rfind("click", 0) == 0) clicks.push_back(w);
    EXPECT_EQ(clicks, step.reported);
  }

  // A caption is drawn greyed while its control is: a redraw of the control greys it.
  auto colours = [&](int top) {
    std::set<uint32_t> seen;
    for (int y = top; y < top + 16; ++y)
      for (int x = 30; x < 130; ++x) seen.insert(Rgb(d, x, y));
    return seen;
  };
  Pump();
  EXPECT_TRUE(colours(70).count(0xFF0000)) << "its own colour while the check box is enabled";
  box->SetEnabled(0, 1);
  Pump();
  EXPECT_FALSE(colours(70).count(0xFF0000));
  EXPECT_TRUE(colours(70).count(0x00FF00)) << "the greyed colour with the check box greyed";
  box->SetEnabled(1, 1);
  Pump();
  EXPECT_TRUE(colours(70).count(0xFF0000));

  // Released off the caption: no click. A greyed or hidden control's caption does
  // nothing.
  events_.clear();
  PauseBetweenClicks();
  Down(d, 60, 48);
  Pump();
  Move(d, 60, 150);
  Pump();
  Up(d, 60, 150);
  Pump();
  box->SetEnabled(0, 0);
  PauseBetweenClicks();
  Click(d, 60, 78);
  Pump();
  b->SetVisible(0, 0);
  PauseBetweenClicks();
  Click(d, 60, 48);
  Pump();
  EXPECT_EQ(States({a, b, inPanel, box}), "0010");
  EXPECT_TRUE(events_.empty());
}

}  // namespace
