// The ComboBox and ComboBoxItem elements: every combo box attribute as a table of the
// setter calls it makes (on a combo box that records them), the font height as the
// common font size reads it, a failing setter that counts as taken, and files loaded
// through the controller whose items land in markup order in the real combo box, and
// whose items under anything but a combo box add nothing.
#include "SknComboBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinComboBox.h"
#include "SkinControlsException.h"
#include "SkinDropList.h"
#include "SkinPanel.h"
#include "SknController.h"
#include "SknTestSupport.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeShell;
using skn_test::AttributeCase;
using skn_test::ExpectAttributeCases;
using skn_test::Narrow;

// Global because each recording combo box is made inside its element, where a test has no way to
// hand it a list. The table test passes this list to ExpectAttributeCases for comparison with the
// expected calls.
std::vector<std::string> gCalls;

// Always eight lowercase digits, padded with zeros: 0xFF102030 becomes "ff102030" and 1 becomes
// "00000001". The expected calls in the table are written in this form.
std::string Hex(DWORD v) {
  char text[16];
  // The cast matches the argument to %x, whatever integer type DWORD is. Eight digits and the end
  // mark fit easily in 16 characters.
  snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// Records each setter the markup calls instead of running it; a path ending in
// "missing.png" throws as a file that cannot be loaded does.
class RecordingCombo : public CxSkinComboBox {
 public:
  // From here on each override turns its arguments into text in the order they arrive. No image is
  // loaded and no value is stored, so made-up paths and sizes are fine in the table.
  void SetLabelBkImage(const std::u16string& p) override { Path("SetLabelBkImage", p); }
  void SetLabelTextColor(Gdiplus::ARGB c) override { Note("SetLabelTextColor(" + Hex(c) + ")"); }
  void SetLabelLeft(int v) override { Int("SetLabelLeft", v); }
  void SetLabelTop(int v) override { Int("SetLabelTop", v); }
  void SetLabelWidth(int v) override { Int("SetLabelWidth", v); }
  void SetLabelHeight(int v) override { Int("SetLabelHeight", v); }
  void SetDropButtonLeft(int v) override { Int("SetDropButtonLeft", v); }
  void SetDropButtonTop(int v) override { Int("SetDropButtonTop", v); }
  void SetDropButtonWidth(int v) override { Int("SetDropButtonWidth", v); }
  void SetDropButtonHeight(int v) override { Int("SetDropButtonHeight", v); }
  void SetDropButtonNormalImage(const std::u16string& p) override { Path("SetDropButtonNormalImage", p); }
  void SetDropButtonSelectedImage(const std::u16string& p) override { Path("SetDropButtonSelectedImage", p); }
  void SetDropButtonOverImage(const std::u16string& p) override { Path("SetDropButtonOverImage", p); }
  void SetDropButtonDisableImage(const std::u16string& p) override { Path("SetDropButtonDisableImage", p); }
  void SetDropListWidth(int v) override { Int("SetDropListWidth", v); }
  // The flag arrives as an int, so the table expects 1 or 0 here and not the word from the markup.
  void SetDropListDynamicWidth(int v) override { Int("SetDropListDynamicWidth", v); }
  void SetDropListHeight(int v) override { Int("SetDropListHeight", v); }
  void SetItemHeight(int v) override { Int("SetItemHeight", v); }
  void SetDropListBkImage(const std::u16string& p) override { Path("SetDropListBkImage", p); }
  void SetDropListBottomHeight(int v) override { Int("SetDropListBottomHeight", v); }
  // The state comes before the path in this call, so it goes in through the last parameter of
  // Path: state 0 and C:\i0.png give "SetItemImage(0,C:\i0.png)".
  void SetItemImage(int s, const std::u16string& p) override { Path("SetItemImage", p, std::to_string(s) + ","); }
  void SetDropListMargin(int l, int t, int r, int b) override {
    Note("SetDropListMargin(" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
         std::to_string(b) + ")");
  }
  // The item setters take a state first: 0 for the normal item, 1 for the selected one.
  void SetItemBackColor(int s, Gdiplus::ARGB c) override { Note(State("SetItemBackColor", s, Hex(c))); }
  void SetItemTextColor(int s, Gdiplus::ARGB c) override { Note(State("SetItemTextColor", s, Hex(c))); }
  void SetItemFontName(int s, const std::u16string& f) override { Note(State("SetItemFontName", s, Narrow(f))); }
  void SetItemFontWeight(int s, int w) override { Note(State("SetItemFontWeight", s, std::to_string(w))); }
  void SetItemFontHeight(int s, int h) override { Note(State("SetItemFontHeight", s, std::to_string(h))); }
  void SetScrollBkImage(const std::u16string& p) override { Path("SetScrollBkImage", p); }
  void SetScrollThumbImage(const std::u16string& p) override { Path("SetScrollThumbImage", p); }
  // Written out by hand because two numbers follow the path. It does not go through Path, so a
  // name ending in "missing.png" would not throw here. In the table, top is 1 for the upper button
  // and 0 for the lower, and state runs from 0 to 3 for normal, mouse over, selected and disabled.
  void SetScrollButtonImage(const std::u16string& p, int top, int state) override {
    Note("SetScrollButtonImage(" + Narrow(p) + "," + std::to_string(top) + "," + std::to_string(state) + ")");
  }

 private:
  // Static like the helpers below, since the record belongs to the whole file and not to one
  // control.
  static void Note(const std::string& call) { gCalls.push_back(call); }
  static void Int(const char* name, int v) { Note(std::string(name) + "(" + std::to_string(v) + ")"); }
  static std::string State(const char* name, int s, const std::string& v) {
    return std::string(name) + "(" + std::to_string(s) + "," + v + ")";
  }
  // The call is noted before the exception is thrown, so a failing setter still appears in the
  // list and the table can tell "called and failed" from "not called".
  static void Path(const char* name, const std::u16string& p, const std::string& before = "") {
    Note(std::string(name) + "(" + before + Narrow(p) + ")");
    // 11 is the length of "missing.png". The size is tested first because size() - 11 would wrap
    // around for a shorter path and compare would then throw. C:\missing.png has 14 characters, so
    // its comparison starts at position 3.
    if (p.size() >= 11 && p.compare(p.size() - 11, 11, u"missing.png") == 0)
      throw new CxSkinControlsException(u"cannot load");
  }
};

// Keeps the real element's attribute code and swaps the control beneath it, so the table tests the
// mapping from names to setters and nothing further down.
class RecordingComboElement : public CSknComboBox {
 public:
  static CSknObject* New() {
    auto* element = new RecordingComboElement;
    // Called once the object is complete. A virtual call from the base constructor would not reach
    // the override below.
    element->NewControl();
    return element;
  }
  void NewControl() override { SetNewControl(new RecordingCombo); }
};

class SknComboBoxTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    // The skin folder is the root of the drive, so "label.png" turns into C:\label.png in the
    // expected calls.
    shell_.skinFolder = u"C:\\";
    shell_.translations[u"ml_rate48"] = u"48 kHz";
    // The dictionary file is in place before the controller is created.
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
    // The root control must exist before it is wrapped, and the wrapper is the parent that every
    // placed load hangs its root element under.
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
    controller_ = CSknController::Create();
    // A fatal failure in SetUp skips the test body, but TearDown still runs. By this point all the
    // pointers it uses have been set.
    ASSERT_TRUE(controller_->HasParser());
  }
  void TearDown() override {
    controller_->Release();
    parent_->Release();
    // The loaded controls go while the GDI+ fixture is still up. The root is a member and outlives
    // TearDown, so without this line its children and their images would still be there after the
    // base class had cleaned up.
    root_.DestroyChildren();
    GdiplusFixture::TearDown();
  }
  // Writes over the same file on each call, but controls from earlier loads stay under the root
  // until they are destroyed. The placement makes the file's root element a new control.
  IxSkinObject* Load(const std::string& markup) {
    const RECT placement{0, 0, 200, 100};
    return controller_->LoadFile(WriteFile("Page.skn", markup).c_str(), parent_, &placement);
  }
  // The entries of a combo box as "name=text" in order.
  static std::vector<std::string> Entries(CxSkinComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->GetCount(); ++i) {
      // A fresh string for every entry, so an item whose text is empty cannot show the text of the
      // one before it.
      std::u16string text;
      combo->GetItemText(i, text);
      out.push_back(Narrow(combo->GetItemName(i)) + "=" + Narrow(text));
    }
    return out;
  }

  // A plain control that serves as the parent of whatever a test loads.
  class Root : public CxSkinCtrl {};
  FakeShell shell_;
  Root root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

TEST_F(SknComboBoxTest, EachAttributeCallsItsSetter) {
  // Each row holds the name, the value, the answer and the expected calls. Numbers are read up to
  // the first character that does not fit, so "90px" gives 90 and "x" gives 0. Dynamic width is
  // off for exactly "False" and on for any other word here, while the font weight is bold for
  // exactly "Bold". The item font attributes write both states. Relative paths get the skin folder
  // in front; a full path stays as it is.
  const std::vector<AttributeCase> cases = {
      {u"Image.Background", u"label.png", 1, {"SetLabelBkImage(C:\\label.png)"}},
      {u"Label.Left", u"4", 1, {"SetLabelLeft(4)"}},
      {u"Label.Top", u"-2", 1, {"SetLabelTop(-2)"}},
      {u"Label.Width", u"90px", 1, {"SetLabelWidth(90)"}},
      {u"Label.Height", u"x", 1, {"SetLabelHeight(0)"}},
      {u"Label.Text.Color", u"#FF102030", 1, {"SetLabelTextColor(ff102030)"}},
      {u"Dropbutton.Left", u"100", 1, {"SetDropButtonLeft(100)"}},
      {u"Dropbutton.Top", u"1", 1, {"SetDropButtonTop(1)"}},
      {u"Dropbutton.Width", u"20", 1, {"SetDropButtonWidth(20)"}},
      {u"Dropbutton.Height", u"22", 1, {"SetDropButtonHeight(22)"}},
      {u"Dropbutton.Image.Normal", u"n.png", 1, {"SetDropButtonNormalImage(C:\\n.png)"}},
      {u"Dropbutton.Image.MouseOver", u"o.png", 1, {"SetDropButtonOverImage(C:\\o.png)"}},
      {u"Dropbutton.Image.Selected", u"s.png", 1, {"SetDropButtonSelectedImage(C:\\s.png)"}},
      {u"Dropbutton.Image.Disable", u"d.png", 1, {"SetDropButtonDisableImage(C:\\d.png)"}},
      {u"Droplist.Margin", u"1,2,3,4", 1, {"SetDropListMargin(1,2,3,4)"}},
      {u"Droplist.Width", u"150", 1, {"SetDropListWidth(150)"}},
      {u"Droplist.Height", u"120", 1, {"SetDropListHeight(120)"}},
      {u"Droplist.DynamicWidth", u"True", 1, {"SetDropListDynamicWidth(1)"}},
      {u"Droplist.DynamicWidth", u"Yes", 1, {"SetDropListDynamicWidth(1)"}},
      {u"Droplist.DynamicWidth", u"false", 1, {"SetDropListDynamicWidth(1)"}},
      {u"Droplist.DynamicWidth", u"False", 1, {"SetDropListDynamicWidth(0)"}},
      {u"Droplist.Background", u"#FF112233", 1, {"SetItemBackColor(0,ff112233)"}},
      {u"Droplist.Image.Background", u"list.png", 1, {"SetDropListBkImage(C:\\list.png)"}},
      {u"Droplist.Image.BottomHeight", u"6", 1, {"SetDropListBottomHeight(6)"}},
      {u"Item.Height", u"20", 1, {"SetItemHeight(20)"}},
      {u"Item.Image.Normal", u"i0.png", 1, {"SetItemImage(0,C:\\i0.png)"}},
      {u"Item.Image.Selected", u"C:\\skins\\i1.png", 1, {"SetItemImage(1,C:\\skins\\i1.png)"}},
      {u"Item.Background.Selected", u"#FF445566", 1, {"SetItemBackColor(1,ff445566)"}},
      {u"Item.Text.Color.Normal", u"#FF000001", 1, {"SetItemTextColor(0,ff000001)"}},
      {u"Item.Text.Color.Selected", u"#FF000002", 1, {"SetItemTextColor(1,ff000002)"}},
      {u"Item.Text.FontName", u"DejaVu Sans", 1, {"SetItemFontName(0,DejaVu Sans)", "SetItemFontName(1,DejaVu Sans)"}},
      {u"Item.Text.FontWeight", u"Bold", 1, {"SetItemFontWeight(0,1)", "SetItemFontWeight(1,1)"}},
      {u"Item.Text.FontWeight", u"bold", 1, {"SetItemFontWeight(0,0)", "SetItemFontWeight(1,0)"}},
      {u"Item.Text.FontHeight", u"12", 1, {"SetItemFontHeight(0,12)", "SetItemFontHeight(1,12)"}},
      {u"Scroll.Image.Background", u"bar.png", 1, {"SetScrollBkImage(C:\\bar.png)"}},
      {u"Scroll.Image.Thumb", u"thumb.png", 1, {"SetScrollThumbImage(C:\\thumb.png)"}},
      {u"ScrollButton.Top.Image.Normal", u"u0.png", 1, {"SetScrollButtonImage(C:\\u0.png,1,0)"}},
      {u"ScrollButton.Top.Image.MouseOver", u"u1.png", 1, {"SetScrollButtonImage(C:\\u1.png,1,1)"}},
      {u"ScrollButton.Top.Image.Selected", u"u2.png", 1, {"SetScrollButtonImage(C:\\u2.png,1,2)"}},
      {u"ScrollButton.Top.Image.Disable", u"u3.png", 1, {"SetScrollButtonImage(C:\\u3.png,1,3)"}},
      {u"ScrollButton.Bottom.Image.Normal", u"d0.png", 1, {"SetScrollButtonImage(C:\\d0.png,0,0)"}},
      {u"ScrollButton.Bottom.Image.MouseOver", u"d1.png", 1, {"SetScrollButtonImage(C:\\d1.png,0,1)"}},
      {u"ScrollButton.Bottom.Image.Selected", u"d2.png", 1, {"SetScrollButtonImage(C:\\d2.png,0,2)"}},
      {u"ScrollButton.Bottom.Image.Disable", u"d3.png", 1, {"SetScrollButtonImage(C:\\d3.png,0,3)"}},
      // A setter that throws still takes the attribute; the exception stays here.
      {u"Dropbutton.Image.Normal", u"missing.png", 1, {"SetDropButtonNormalImage(C:\\missing.png)"}},
      // Names are exact; empty values and unknown names take nothing.
      {u"ScrollButton.Top.Image.Hover", u"x.png", 0, {}},
      {u"label.left", u"4", 0, {}},
      {u"Item.Height", u"", 0, {}},
      {u"Name", u"Rate", 1, {}},
  };
  // The lambda supplies the recording element, so the helper needs no knowledge of the combo box.
  ExpectAttributeCases(cases, gCalls, [] { return RecordingComboElement::New(); });
}

TEST_F(SknComboBoxTest, FontHeightIsReadLikeTheCommonFontSize) {
  // The value is held between 1 and 100 first and then scaled by 96 over the dots per inch,
  // dropping the fraction. At 120, "12" gives 9.6 and so 9, and "250" gives 100 and so 80; scaling
  // first would have left 100. At 144, "1" gives 0.67 and so 0, which shows that the lower bound
  // is not applied again afterwards. With 0 dots per inch nothing is scaled.
  struct Case {
    int dpi;
    const char16_t* value;
    int points;
  } cases[] = {
      {96, u"12", 12}, {120, u"12", 9},   {96, u"0", 1},   {96, u"250", 100}, {120, u"250", 80},
      {96, u"12.9", 12}, {96, u"abc", 1}, {0, u"12", 12}, {144, u"1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, " + Narrow(c.value));
    // Set before both readings, since the function and the element each ask the shell for it.
    shell_.dpi = c.dpi;
    EXPECT_EQ(ReadMarkupFontHeight(c.value), c.points);
    // The same reading as "FontSize" on a control.
    CSknObject* element = NewSknComboBox();
    // Goes through the common attribute instead of the combo box's own, so if the two readings
    // drift apart this row fails.
    element->SetAttribute(u"FontSize", c.value);
    EXPECT_EQ(static_cast<int>(dynamic_cast<CxSkinComboBox*>(element->GetSkinObject())->GetFontSize()), c.points);
    // Each row makes its own element, released here before the next.
    element->Release();
  }
}

TEST_F(SknComboBoxTest, ItemsAreAddedInMarkupOrderWithTheirNames) {
  // The four items cover the name and text together, the text alone as a translation key, the name
  // alone, and the two in reverse order with an attribute that has no effect on the entry.
  auto* combo = dynamic_cast<CxSkinComboBox*>(
      Load("<ComboBox Name=\"Rate\" Image.Background=\"missing.png\" Item.Height=\"20\">"
           "<ComboBoxItem Name=\"r44\" Content=\"44.1 kHz\"/>"
           "<ComboBoxItem Content=\"ml_rate48\"/>"
           "<ComboBoxItem Name=\"r96\"/>"
           "<ComboBoxItem Content=\"192 kHz\" Name=\"r192\" Width=\"5\"/>"
           "</ComboBox>"));
  ASSERT_NE(combo, nullptr) << Narrow(controller_->LastError());
  EXPECT_EQ(combo->GetName(), u"Rate");
  EXPECT_EQ(combo->GetLabelBackground(), nullptr) << "a missing label image is dropped, the load goes on";
  // An item without a text still adds an entry, and one without a name gets an empty name. Nothing
  // is skipped, so the positions match the markup.
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"r44=44.1 kHz", "=48 kHz", "r96=", "r192=192 kHz"}));
  // The height stands after the failing image in the markup, so 20 shows that the later attributes
  // were still applied.
  EXPECT_EQ(combo->GetDropList()->GetItemHeight(), 20);
  // Adding items selects none of them.
  EXPECT_EQ(combo->GetCurSel(), -1);
}

TEST_F(SknComboBoxTest, AnItemOutsideAComboBoxAddsNothing) {
  struct Case {
    const char* label;
    // A std::string, because Load takes the markup in that form.
    std::string markup;
  } cases[] = {
      {"under a button", "<Button Name=\"B\"><ComboBoxItem Name=\"stray\" Content=\"x\"/></Button>"},
      {"under a panel", "<Canvas><ComboBoxItem Name=\"stray\" Content=\"x\"/><Button Name=\"After\"/></Canvas>"},
      {"as the file's root", "<ComboBoxItem Name=\"stray\" Content=\"x\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The result is ignored: what counts is what the load left under the root.
    Load(c.markup);
    // The root keeps the controls of earlier rows, so each round looks at them again along with
    // the new ones. A stray item must not have caused a combo box to be made for it.
    for (int i = 0; i < root_.GetChildCount(); ++i) {
      EXPECT_EQ(dynamic_cast<CxSkinComboBox*>(root_.GetChild(i)), nullptr);
    }
  }
  // Nested in an item, an item has no combo box above it either; only the outer one counts.
  auto* combo = dynamic_cast<CxSkinComboBox*>(
      Load("<ComboBox><ComboBoxItem Content=\"a\"><ComboBoxItem Content=\"nested\"/></ComboBoxItem></ComboBox>"));
  ASSERT_NE(combo, nullptr);
  // The outer item is added with its text, and the nested one leaves no entry.
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"=a"}));
  // The panel's button after the stray item is still made.
  root_.DestroyChildren();
  // The combo box above was destroyed together with the root's other children, so its pointer must
  // not be used from here on.
  auto* panel = dynamic_cast<CxSkinPanel*>(Load("<Canvas><ComboBoxItem Content=\"x\"/><Button Name=\"After\"/></Canvas>"));
  ASSERT_NE(panel, nullptr);
  // One child, the button: the stray item neither became a control nor stopped the elements after
  // it.
  EXPECT_EQ(panel->GetChildCount(), 1);
}

TEST_F(SknComboBoxTest, ItemsLoadedIntoAnExistingComboBoxJoinIt) {
  CxSkinComboBox* combo = new CxSkinComboBox;
  // Created under the root, so TearDown destroys it with the root's other children and the test
  // does not delete it.
  combo->Create(RECT{0, 0, 120, 24}, &root_, 7);
  combo->AddString(u"first");
  // With a null placement the file's root element stands for the control that is passed in. An
  // item in that place has no combo box element above it to add to, yet the load itself still
  // answers 1.
  ASSERT_EQ(controller_->LoadInto(WriteFile("Items.skn", "<ComboBoxItem Name=\"n\" Content=\"second\"/>").c_str(),
                                  combo, nullptr),
            1)
      << Narrow(controller_->LastError());
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"=first"})) << "an unplaced root element is not created";
  // Here the root element stands for the existing combo box, so the item inside it finds that
  // control and is appended after "first".
  ASSERT_EQ(controller_->LoadInto(WriteFile("Items.skn", "<ComboBox><ComboBoxItem Name=\"n\" Content=\"second\"/>"
                                                         "</ComboBox>")
                                      .c_str(),
                                  combo, nullptr),
            1);
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"=first", "n=second"}));
}

}  // namespace
