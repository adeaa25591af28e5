// The combo box: its item and look operations as case tables on a combo box of its
// own, and, in a skin dialog on the headless back end clicked as a person clicks, the
// list opening directly below it with the height and width its rules give, a click
// while it is open closing it without reopening, a choice reaching the label and the
// handler, and the label, text and drop button in the pushed image.
#include "SkinComboBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SkinButton.h"
#include "SkinControlsException.h"
#include "SkinDialogFixture.h"
#include "SkinDrawing.h"
#include "SkinDropList.h"
#include "SkinRepeatButton.h"
#include "SkinSlider.h"
#include "SkinToolTip.h"

using skin_test::DialogFixture;
using skin_test::TestDialog;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The handler bound to the dialog: the combo box finds its combo face at Create.
class ComboLog : public IHandler, public IxSkinComboBoxListener {
 public:
  explicit ComboLog(std::vector<std::string>* log) : log_(log) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  int OnComboBoxSelect(const std::u16string& name, int index) override {
    log_->push_back(Narrow(name) + ":" + std::to_string(index));
    // Run from a copy: the action may destroy the dialog, and this handler with it.
    if (const std::function<void()> action = then) action();
    return 0;
  }
  // What the handler does after logging a choice (a page rebuilt, a dialog closed).
  std::function<void()> then;

 private:
  std::vector<std::string>* log_;
};

// The message of a thrown skin exception, or "(nothing thrown)".
template <class Action>
std::string MessageOf(Action action) {
  try {
    action();
  } catch (CxSkinControlsException* e) {
    std::string m = Narrow(e->Message());
    e->Delete();
    return m;
  }
  return "(nothing thrown)";
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

constexpr uint32_t kLabel = 0xFF406080, kArrow = 0xFF00A000, kArrowOpen = 0xFFC00000, kArrowOver = 0xFF0000C0;

class ComboTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    label_ = Png("label.png", 120, 24, kLabel);
    arrow_ = Png("arrow.png", 12, 12, kArrow);
    arrowOpen_ = Png("arrow-open.png", 12, 12, kArrowOpen);
    arrowOver_ = Png("arrow-over.png", 12, 12, kArrowOver);
    listBack_ = Png("list.png", 60, 77, 0xFFF0F0F0);
    scrollBar_ = Png("scrollbar.png", 12, 40, 0xFF808080);
  }
  std::u16string Png(const std::string& name, int w, int h, uint32_t argb) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
    EXPECT_TRUE(gt::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }

  // A combo box "Rate" of 120 x 24 at (20, 30) of a 300 x 200 dialog (centred on the
  // 800 x 600 screen at (250, 200)); its drop button is the right 20 pixels, its items
  // 20 pixels high, its list at most 100 pixels high.
  CxSkinComboBox* Open(const std::function<void(CxSkinComboBox*)>& configure = nullptr, int top = 30) {
    CxSkinComboBox* made = nullptr;
    dialog_ = DialogFixture::Open(300, 200, [&](TestDialog* d) {
      d->SetHandler(new ComboLog(&log_));
      auto* c = new CxSkinComboBox;
      IxSkinCtrl* control = c;
      control->SetName(u"Rate");
      control->SetLeft(20);
      control->SetTop(top);
      control->SetWidth(120);
      control->SetHeight(24);
      c->SetLabelBkImage(label_);
      c->SetLabelRect(4, 0, 92, 24);
      c->SetDropButtonRect(RECT{100, 0, 120, 24});
      c->SetDropButtonNormalImage(arrow_);
      c->SetDropButtonSelectedImage(arrowOpen_);
      c->SetDropButtonOverImage(arrowOver_);
      c->SetItemHeight(20);
      c->SetDropListHeight(100);
      if (configure) configure(c);
      c->SetParent(d);
      EXPECT_TRUE(c->Create());
      made = c;
    });
    top_ = top;
    dialog_->Invalidate(1);
    Pump();
    return made;
  }
  // A click at the combo box's own point (x, y), through the dialog's input.
  void ClickOn(int x, int y) {
    Click(dialog_, 20 + x, top_ + y);
    Pump();
  }
  void ClickDropButton() { ClickOn(110, 12); }
  // A click on the list window at its client point.
  void ClickList(CxSkinDropList* list, int x, int y) {
    RECT r;
    ::GetWindowRect(list->GetSafeHwnd(), &r);
    t::Click(r.left + x, r.top + y);
    Pump();
  }
  static bool Shows(CxSkinDropList* list) {
    return list->GetSafeHwnd() != nullptr && ::IsWindowVisible(list->GetSafeHwnd());
  }
  static RECT ListRect(CxSkinDropList* list) {
    RECT r{};
    ::GetWindowRect(list->GetSafeHwnd(), &r);
    return r;
  }
  static std::string Screen(int left, int top, int width, int height) {
    return RectText(RECT{left, top, left + width, top + height});
  }

  std::u16string label_, arrow_, arrowOpen_, arrowOver_, listBack_, scrollBar_;
  std::vector<std::string> log_;
  TestDialog* dialog_ = nullptr;
  int top_ = 30;
};

// ---- Items and look, without a window ---------------------------------------------------

// The combo box's state after a case: the answer, the selection, the label and the count.
std::string State(CxSkinComboBox& c, long long answer) {
  return std::to_string(answer) + " sel=" + std::to_string(c.GetCurSel()) + " label=" + Narrow(c.GetLabelText()) +
         " count=" + std::to_string(c.GetCount());
}

TEST_F(ComboTest, ItemOperationsAnswerBadIndicesWithoutChangingAnything) {
  struct Case {
    const char* label;
    std::function<long long(CxSkinComboBox&)> run;
    std::string want;
  } cases[] = {
      {"select 1", [](CxSkinComboBox& c) { return c.SetCurSel(1, 1); }, "1 sel=1 label=B count=3"},
      {"select -1 keeps the label", [](CxSkinComboBox& c) { return c.SetCurSel(-1, 1); }, "-1 sel=-1 label=C count=3"},
      {"select the count", [](CxSkinComboBox& c) { return c.SetCurSel(3, 1); }, "-1 sel=2 label=C count=3"},
      {"select -2", [](CxSkinComboBox& c) { return c.SetCurSel(-2, 0); }, "-1 sel=2 label=C count=3"},
      {"delete the selected", [](CxSkinComboBox& c) { return c.DeleteString(2); }, "2 sel=-1 label= count=2"},
      {"delete one before", [](CxSkinComboBox& c) { return c.DeleteString(0); }, "2 sel=1 label=C count=2"},
      {"delete the count", [](CxSkinComboBox& c) { return c.DeleteString(3); }, "-1 sel=2 label=C count=3"},
      {"delete -1", [](CxSkinComboBox& c) { return c.DeleteString(-1); }, "-1 sel=2 label=C count=3"},
      {"reset", [](CxSkinComboBox& c) { return c.ResetContent(), 0; }, "0 sel=-1 label= count=0"},
      {"add", [](CxSkinComboBox& c) { return c.AddString(u"D"); }, "3 sel=2 label=C count=4"},
      {"name out of range", [](CxSkinComboBox& c) { return c.SetItemName(3, u"x"); }, "-1 sel=2 label=C count=3"},
      {"data out of range", [](CxSkinComboBox& c) { return c.GetItemData(3); }, "-1 sel=2 label=C count=3"},
      {"data set out of range", [](CxSkinComboBox& c) { return c.SetItemData(-1, 5); }, "-1 sel=2 label=C count=3"},
      {"data set and read",
       [](CxSkinComboBox& c) {
         EXPECT_EQ(c.SetItemData(1, 42), 1);
         return c.GetItemData(1);
       },
       "42 sel=2 label=C count=3"},
      {"name set and read",
       [](CxSkinComboBox& c) {
         EXPECT_EQ(c.SetItemName(0, u"first"), 0);
         EXPECT_EQ(c.GetItemName(0), u"first");
         EXPECT_EQ(c.GetItemName(3), u"");
         return 0;
       },
       "0 sel=2 label=C count=3"},
      {"text out of range leaves the output",
       [](CxSkinComboBox& c) {
         std::u16string out = u"kept";
         c.GetItemText(3, out);
         EXPECT_EQ(out, u"kept");
         c.GetItemText(1, out);
         EXPECT_EQ(out, u"B");
         return 0;
       },
       "0 sel=2 label=C count=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinComboBox combo;
    for (const char16_t* text : {u"A", u"B", u"C"}) combo.AddString(text);
    ASSERT_EQ(combo.SetCurSel(2, 0), 2);
    const long long answer = c.run(combo);
    EXPECT_EQ(State(combo, answer), c.want);
  }
}

TEST_F(ComboTest, LabelAndDropButtonRectanglesMoveOrSizeByOneSide) {
  CxSkinComboBox c;
  c.SetLabelRect(4, 2, 90, 20);
  EXPECT_EQ(RectText(c.GetLabelRect()), "4,2,94,22");
  c.SetLabelLeft(10);
  c.SetLabelTop(5);
  EXPECT_EQ(RectText(c.GetLabelRect()), "10,5,100,25") << "left and top keep the size";
  c.SetLabelWidth(50);
  c.SetLabelHeight(10);
  EXPECT_EQ(RectText(c.GetLabelRect()), "10,5,60,15");

  c.SetDropButtonRect(RECT{100, 0, 120, 24});
  c.SetDropButtonLeft(90);
  c.SetDropButtonTop(2);
  EXPECT_EQ(RectText(c.GetDropButtonRect()), "90,2,110,26");
  c.SetDropButtonWidth(16);
  c.SetDropButtonHeight(16);
  EXPECT_EQ(RectText(c.GetDropButtonRect()), "90,2,106,18");
  // The button's own layout box follows, so that it paints where it is placed.
  auto* button = static_cast<CxSkinCtrl*>(c.GetDropButton());
  EXPECT_EQ(RectText(button->GetLayoutBox()), "90,2,106,18");
}

TEST_F(ComboTest, ImageSettersThrowTheirMessagesAndKeepWhatTheyMust) {
  CxSkinComboBox c;
  EXPECT_EQ(MessageOf([&] { c.SetLabelBkImage(u"C:\\missing.png"); }),
            "SetLabelBkImage: failed to load C:\\missing.png");
  EXPECT_EQ(c.GetLabelBackground(), nullptr);
  EXPECT_EQ(MessageOf([&] { c.SetLabelBkImage(label_); }), "(nothing thrown)");
  EXPECT_EQ(c.GetLabelBackground()->Width(), 120);

  EXPECT_EQ(MessageOf([&] { c.SetDropButtonNormalImage(arrow_); }), "(nothing thrown)");
  EXPECT_EQ(MessageOf([&] { c.SetDropButtonNormalImage(u""); }), "Drop Buttom Normal: Empty");
  EXPECT_EQ(c.GetDropButtonNormalPath(), u"") << "the empty path is stored before the throw";

  // The list background gives the maximum height only while none is set.
  EXPECT_EQ(MessageOf([&] { c.SetDropListBkImage(u"C:\\gone.png"); }), "DropList background: failed to load C:\\gone.png");
  EXPECT_EQ(c.GetDropListHeight(), 0);
  c.SetDropListBkImage(listBack_);
  EXPECT_EQ(c.GetDropListHeight(), 77);
  c.SetDropListHeight(50);
  c.SetDropListBkImage(listBack_);
  EXPECT_EQ(c.GetDropListHeight(), 50);

  // The background colour is a value only: the control base does not paint it.
  c.SetLabelBackColor(0xFF112233);
  EXPECT_EQ(c.GetBackgroundColor(), 0xFF112233u);
  EXPECT_EQ(c.HasBackground(), 0);
}

TEST_F(ComboTest, ListLookSettersReachTheListAndBadStatesChangeNothing) {
  CxSkinComboBox c;
  c.SetItemHeight(18);
  c.SetDropListMargin(1, 2, 3, 4);
  c.SetDropListBottomHeight(6);
  for (int state : {-1, 0, 1, 2}) {
    c.SetItemBackColor(state, 0xFF000010u + static_cast<unsigned>(state + 1));
    c.SetItemTextColor(state, 0xFF000020u + static_cast<unsigned>(state + 1));
    c.SetItemFontName(state, u"Family " + std::u16string(1, static_cast<char16_t>(u'1' + state)));
    c.SetItemFontWeight(state, 1);
    c.SetItemFontHeight(state, 12 + state);
  }
  c.SetItemImage(1, arrowOpen_);
  c.SetScrollButtonImage(arrow_, 1, 0);
  c.SetScrollButtonImage(arrowOver_, 0, 3);
  CxSkinDropList* list = c.GetDropList();
  EXPECT_EQ(list->GetItemHeight(), 18);
  EXPECT_EQ(RectText(list->GetMargin()), "1,2,3,4");
  EXPECT_EQ(list->GetBottomHeight(), 6);
  struct Want {
    int state;
    Gdiplus::ARGB color, text;
    const char16_t* family;
    int height;
    bool image;
  } wants[] = {{0, 0xFF000011, 0xFF000021, u"Family 1", 12, false}, {1, 0xFF000012, 0xFF000022, u"Family 2", 13, true}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.state);
    const CxSkinDropListState* s = list->GetState(w.state);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->color, w.color);
    EXPECT_EQ(s->textColor, w.text);
    EXPECT_EQ(s->fontFamily, w.family);
    EXPECT_EQ(s->fontStyle, 1);
    EXPECT_EQ(s->fontHeight, w.height);
    EXPECT_EQ(s->image != nullptr, w.image);
  }
  EXPECT_NE(list->GetScrollButton(1)->GetNormalImage(), nullptr);
  EXPECT_EQ(list->GetScrollButton(1)->GetDisabledImage(), nullptr);
  EXPECT_NE(list->GetScrollButton(0)->GetDisabledImage(), nullptr);
  EXPECT_EQ(MessageOf([&] { c.SetItemImage(0, u"C:\\none.png"); }), "DropList ItemNormal: failed to load C:\\none.png");
}

TEST_F(ComboTest, ItemsTakeTheBoxsFontWhereTheMarkupGivesThemNone) {
  // The list's own default (10 pt) drew the items larger than the box's 9 pt text.
  const struct {
    const char* label;
    bool itemFace, itemSize;  // set for the items before the first item
    const char16_t* family;
    int height;
  } cases[] = {{"the box's face and size", false, false, u"Box Face", 9},
               {"the items' own size", false, true, u"Box Face", 12},
               {"the items' own face", true, false, u"Item Face", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinComboBox box;
    static_cast<IxSkinCtrl*>(&box)->SetFontFamily(u"Box Face");
    static_cast<IxSkinCtrl*>(&box)->SetFontSize(9);
    for (int state = 0; state < 2; ++state) {
      if (c.itemFace) box.SetItemFontName(state, u"Item Face");
      if (c.itemSize) box.SetItemFontHeight(state, 12);
    }
    box.AddString(u"First");
    // A later change of the box's font does not reach the items made.
    static_cast<IxSkinCtrl*>(&box)->SetFontSize(20);
    box.AddString(u"Second");
    for (int state = 0; state < 2; ++state) {
      const CxSkinDropListState* s = box.GetDropList()->GetState(state);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->fontFamily, c.family);
      EXPECT_EQ(s->fontHeight, c.height);
    }
  }
}

// ---- The list in a dialog --------------------------------------------------------------

TEST_F(ComboTest, TheListOpensDirectlyBelowWithThreeItemsHeightWhenEmpty) {
  struct Case {
    const char* label;
    int items;
    int maximum;
    int height;
  } cases[] = {
      {"empty: three items and the margins", 0, 100, 3 * 20 + 3 + 5},
      {"two items", 2, 100, 2 * 20 + 3 + 5},
      {"more than fit: the maximum", 10, 100, 100},
      {"empty, bounded by the maximum", 0, 50, 50},
      {"a maximum of 0", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinComboBox* combo = Open([&](CxSkinComboBox* combo) {
      combo->SetDropListMargin(2, 3, 2, 5);
      combo->SetDropListHeight(c.maximum);
      for (int i = 0; i < c.items; ++i) combo->AddString(u"item " + std::u16string(1, u'0' + i));
    });
    ClickDropButton();
    CxSkinDropList* list = combo->GetDropList();
    ASSERT_TRUE(Shows(list));
    EXPECT_EQ(RectText(ListRect(list)), Screen(250 + 20, 200 + 30 + 24, 120, c.height));
    EXPECT_EQ(combo->GetDropButton()->GetCheck(), 1);
    if (c.items == 0) {
      CxSkinSlider* slider = list->GetScrollSlider();
      EXPECT_TRUE(slider == nullptr || !slider->IsCreated() || !slider->IsVisible()) << "no scroll bar";
    }
    dialogs_.clear();
    Pump();
  }
}

TEST_F(ComboTest, DynamicWidthFollowsTheWidestItemBetweenOneAndTwoListWidths) {
  const std::u16string longText(60, u'W');
  struct Case {
    const char* label;
    int dynamic;
    std::u16string text;
    int rows;
    const char* want;  // "W": the list width, "2W": twice it, "content": the measured width
    int contentBelow = 0;
  } cases[] = {
      {"off", 0, longText, 1, "W"},
      {"a short item", 1, u"ab", 1, "W"},
      {"an item wider than twice", 1, longText, 1, "2W"},
      {"an item a little wider than twice", 1, std::u16string(20, u'W'), 1, "2W", 300},
      {"in between", 1, std::u16string(14, u'W'), 1, "content"},
      {"in between, with the scroll bar", 1, std::u16string(14, u'W'), 8, "content+bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinComboBox* combo = Open([&](CxSkinComboBox* combo) {
      combo->SetDropListDynamicWidth(c.dynamic);
      combo->SetScrollBkImage(scrollBar_);
      for (int i = 0; i < c.rows; ++i) combo->AddString(c.text);
    });
    ClickDropButton();
    CxSkinDropList* list = combo->GetDropList();
    ASSERT_TRUE(Shows(list));
    const RECT r = ListRect(list);
    const int width = r.right - r.left;
    EXPECT_EQ(combo->GetDropListWidth(), 120) << "the combo box's width, kept from the first opening";
    const int content = list->MeasureContent().cx;
    const std::string want = c.want;
    const int expected = want == "W" ? 120 : want == "2W" ? 240 : want == "content" ? content : content + 12;
    EXPECT_EQ(width, expected);
    if (want == "content") {
      EXPECT_GT(content, 120) << "the case lies between the bounds";
    }
    if (want == "2W") {
      EXPECT_GT(content, 240) << "the item is wider than twice the list";
    }
    if (c.contentBelow) {
      EXPECT_LT(content, c.contentBelow) << "the case lies just above the cap";
    }
    dialogs_.clear();
    Pump();
  }
}

TEST_F(ComboTest, AClickWhileOpenClosesTheListAndDoesNotReopenIt) {
  struct Case {
    const char* label;
    int x, y;
  } cases[] = {{"on the drop button", 110, 12}, {"on the label", 40, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinComboBox* combo = Open([](CxSkinComboBox* combo) { combo->AddString(u"44.1 kHz"); });
    CxSkinDropList* list = combo->GetDropList();
    ClickOn(c.x, c.y);
    ASSERT_TRUE(Shows(list));
    PauseBetweenClicks();
    ClickOn(c.x, c.y);
    EXPECT_FALSE(Shows(list)) << "closed by the click";
    EXPECT_EQ(combo->GetDropButton()->GetCheck(), 0);
    EXPECT_EQ(combo->IsOpenSuppressed(), 0) << "the swallowed click used the suppression up";
    PauseBetweenClicks();
    ClickOn(c.x, c.y);
    EXPECT_TRUE(Shows(list)) << "the next click opens it";
    EXPECT_TRUE(log_.empty()) << "no choice was made";
    dialogs_.clear();
    Pump();
  }
}

TEST_F(ComboTest, AChoiceFillsTheLabelAndTellsTheHandlerAKeyCloseTellsNoOne) {
  CxSkinComboBox* combo = Open([](CxSkinComboBox* combo) {
    for (const char16_t* text : {u"44.1 kHz", u"48 kHz", u"96 kHz"}) combo->AddString(text);
  });
  CxSkinDropList* list = combo->GetDropList();
  ClickDropButton();
  ASSERT_TRUE(Shows(list));
  ClickList(list, 30, 20 + 10);  // the second row
  EXPECT_FALSE(Shows(list));
  EXPECT_EQ(combo->GetLabelText(), u"48 kHz");
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"Rate:1"}));
  EXPECT_EQ(combo->GetDropButton()->GetCheck(), 0);
  // The dialog's tooltip shows the label.
  std::string tip = "(no tool)";
  for (const CxSkinToolTipInfo* tool : ToolTipOf(combo)->Tools())
    if (tool->element == combo) tip = Narrow(tool->text);
  EXPECT_EQ(tip, "48 kHz");

  ClickDropButton();
  ASSERT_TRUE(Shows(list));
  t::KeyDown(VK_ESCAPE);
  t::KeyUp(VK_ESCAPE);
  Pump();
  EXPECT_FALSE(Shows(list));
  EXPECT_EQ(combo->GetLabelText(), u"48 kHz");
  EXPECT_EQ(log_.size(), 1u) << "a key close tells no one";
  EXPECT_EQ(combo->GetDropButton()->GetCheck(), 0);
  ClickDropButton();
  EXPECT_TRUE(Shows(list)) << "a key close suppresses nothing";
}

// A handler may delete the combo box, or destroy the whole dialog, from inside the
// choice it is told about: neither the combo box nor its list touches itself on the
// way out (the sanitizer build sees any use of what was freed), and a dialog that
// stays goes on working.
TEST_F(ComboTest, TheHandlerMayDeleteTheComboBoxOrItsDialogFromInsideTheChoice) {
  for (bool wholeDialog : {false, true}) {
    SCOPED_TRACE(wholeDialog ? "the dialog destroyed" : "the combo box deleted");
    log_.clear();
    CxSkinComboBox* combo = Open([](CxSkinComboBox* combo) {
      for (const char16_t* text : {u"44.1 kHz", u"48 kHz", u"96 kHz"}) combo->AddString(text);
    });
    auto* handler = dynamic_cast<ComboLog*>(dialog_->GetHandler());
    ASSERT_NE(handler, nullptr);
    handler->then = [this, combo, wholeDialog] {
      if (wholeDialog) {
        dialogs_.clear();
        dialog_ = nullptr;
      } else {
        delete combo;
      }
    };
    CxSkinDropList* list = combo->GetDropList();
    ClickDropButton();
    ASSERT_TRUE(Shows(list));
    ClickList(list, 30, 20 + 10);
    EXPECT_EQ(log_, (std::vector<std::string>{"Rate:1"}));
    if (!wholeDialog) {
      EXPECT_EQ(dialog_->GetChildCount(), 0) << "the combo box left the tree";
      ClickOn(110, 12);
      dialog_->Invalidate(1);
      Pump();
      EXPECT_NE(Shown(dialog_, 20 + 110, 30 + 12), kArrow) << "nothing of it is painted";
    }
    dialogs_.clear();
    Pump();
  }
}

TEST_F(ComboTest, TheListIsNotMovedToStayOnTheScreen) {
  // The dialog spans y 200..400 of the 600-pixel screen; the combo box ends at 394.
  CxSkinComboBox* combo = Open(
      [](CxSkinComboBox* combo) {
        combo->SetDropListHeight(300);
        for (int i = 0; i < 15; ++i) combo->AddString(u"row");
      },
      170);
  ClickDropButton();
  ASSERT_TRUE(Shows(combo->GetDropList()));
  EXPECT_EQ(RectText(ListRect(combo->GetDropList())), Screen(270, 394, 120, 300));
}

TEST_F(ComboTest, PaintsTheLabelItsTextAndTheDropButtonOverIt) {
  CxSkinComboBox* combo = Open([](CxSkinComboBox* combo) {
    combo->AddString(u"MMMMMMMM");
    combo->SetLabelTextColor(0xFFFFFFFF);
    static_cast<IxSkinCtrl*>(combo)->SetFontSize(14);
    combo->SetCurSel(0, 1);
  });
  // Dialog coordinates: the combo box at (20, 30), its button's 12 x 12 content
  // image centred in (100..120, 0..24).
  EXPECT_EQ(Shown(dialog_, 20 + 50, 30 + 2), kLabel);
  EXPECT_EQ(Shown(dialog_, 20 + 110, 30 + 12), kArrow);
  int light = 0;
  for (int x = 24; x < 96; ++x)
    for (int y = 4; y < 20; ++y) light += (Shown(dialog_, 20 + x, 30 + y) & 0xFF) > 0xC0;
  EXPECT_GT(light, 20) << "the label text in white";

  ClickDropButton();
  ASSERT_TRUE(Shows(combo->GetDropList()));
  EXPECT_EQ(Shown(dialog_, 20 + 110, 30 + 12), kArrowOpen) << "the selected image while open";
  combo->SetEnabled(0, 1);
  Pump();
  EXPECT_NE(Shown(dialog_, 20 + 50, 30 + 2), kLabel) << "dimmed while disabled";
}

}  // namespace
