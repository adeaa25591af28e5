/*
 * Checks how markup attributes set on an element reach the control behind it, how elements link
 * into trees and are released, and how markup numbers are read. The fixture supplies one unlinked
 * element; attributes go in through SetAttribute, and the tests read the result back from the
 * control or the element. The tests outside the fixture build their own elements, dialogs and
 * trees, since there the order of linking, creating and releasing is itself under test. The live
 * counters of the test control and element are shared by the whole program, so a test that leaves
 * an object behind also upsets the zero checks of tests that run after it.
 */
#include "SknObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SknTestSupport.h"

namespace {

using skn_test::FakeShell;
using skn_test::TestControl;
using skn_test::TestElement;

// The element here gets no parent and its control is not created, so attributes act on stored
// state alone. The control therefore still belongs to the element.
class SknObjectTest : public ::testing::Test {
 protected:
  // Also called by the table test to start afresh, so whatever is set here must bear being set
  // twice. The cast relies on TestElement supplying a TestControl.
  void SetUp() override {
    shell_.translations[u"ml_ok"] = u"OK";
    element_ = TestElement::New();
    control_ = static_cast<TestControl*>(element_->GetSkinObject());
  }
  void TearDown() override {
    // The control never joined a tree: it goes with its element.
    element_->Release();
    // Zero here proves that releasing the element also freed its uncreated control.
    EXPECT_EQ(TestControl::live, 0);
    EXPECT_EQ(TestElement::live, 0);
  }
  // Returns what the element answers: 1 when the attribute is taken, 0 when it is not.
  int Set(const char16_t* name, const char16_t* value) { return element_->SetAttribute(name, value); }

  FakeShell shell_;
  // Holds the reference that TearDown gives back.
  CSknObject* element_ = nullptr;
  // Borrowed from element_; it dangles once the element is released, so fetch it anew after SetUp.
  TestControl* control_ = nullptr;
};

// What a row reads back from the control after the attribute.
using Reader = std::function<double(TestControl&)>;

// One row of the attribute table. Reading back as double lets flags, angles, 32-bit positions and
// colours share a column, because a double holds 32-bit integers exactly.
struct AttributeCase {
  const char* label;
  const char16_t* name;
  const char16_t* value;
  // 1 means the name was known and the value not empty, even if the value was then clamped or
  // ignored.
  int taken;
  Reader read;
  double expected;
};

// Runs opposite to the Opacity attribute, in percent: 0 is opaque and 100 is invisible.
const Reader kTransparency = [](TestControl& c) { return c.GetTransparency(); };
const Reader kScaleX = [](TestControl& c) { return c.GetScaleX(); };
const Reader kScaleY = [](TestControl& c) { return c.GetScaleY(); };
const Reader kSkewX = [](TestControl& c) { return c.GetSkewX(); };
const Reader kSkewY = [](TestControl& c) { return c.GetSkewY(); };
const Reader kRotate = [](TestControl& c) { return c.GetRotateAngle(); };
const Reader kOriginX = [](TestControl& c) { return c.OriginX(); };
const Reader kOriginY = [](TestControl& c) { return c.OriginY(); };
const Reader kFontSize = [](TestControl& c) { return c.GetFontSize(); };
// A bit set: 1 for bold, 2 for italic, 4 for underline.
const Reader kFontStyle = [](TestControl& c) { return c.GetFontStyle(); };
// Derived from the layout box, so a box that was not touched gives 0.
const Reader kWidth = [](TestControl& c) { return c.GetLayoutBox().right - c.GetLayoutBox().left; };
const Reader kLeft = [](TestControl& c) { return c.GetLayoutBox().left; };
const Reader kHAlign = [](TestControl& c) { return c.GetTextHorizontalAlignment(); };
const Reader kVAlign = [](TestControl& c) { return c.GetTextVerticalAlignment(); };
const Reader kFreeze = [](TestControl& c) { return c.GetFreeze(); };
const Reader kVisible = [](TestControl& c) { return c.IsVisible(); };
const Reader kHasBackground = [](TestControl& c) { return c.HasBackground(); };
// The expected colour is an unsigned literal, 0xFF102030 or 4279246896; a getter returning a
// signed number would give a negative value and miss it.
const Reader kBackground = [](TestControl& c) { return c.GetBackgroundColor(); };

// Sets one attribute per row and compares one property. Opacity 0.333 leaves 66.7 percent
// transparency, cut to 66, so the cut falls on the transparency and not on the opacity. "nan"
// reads as 0, which makes opacity fully transparent, while a scale of 0 lies below 0.1 and becomes
// 1. Skew is stored as a share of 45 degrees: "9.9" reads as 9 and gives 0.2.
TEST_F(SknObjectTest, CommonAttributesReadClampAndConvertTheirValues) {
  // Rows that expect nothing to change rely on the control's starting values: transparency 0,
  // scale 1, origin 0.5, width 0 and alignment 1 for centre. A change to those defaults shows up
  // here.
  const AttributeCase cases[] = {
      {"opacity a quarter", u"Opacity", u"0.25", 1, kTransparency, 75},
      {"opacity above 1", u"Opacity", u"2", 1, kTransparency, 0},
      {"opacity below 0", u"Opacity", u"-1", 1, kTransparency, 100},
      {"opacity truncates", u"Opacity", u"0.333", 1, kTransparency, 66},
      {"opacity not a number", u"Opacity", u"nan", 1, kTransparency, 100},
      {"scale too small is none", u"ScaleX", u"0.05", 1, kScaleX, 1.0},
      {"scale at the low end", u"ScaleX", u"0.1", 1, kScaleX, 0.1},
      {"scale too large", u"ScaleX", u"12", 1, kScaleX, 10.0},
      {"scale Y", u"ScaleY", u"2.5", 1, kScaleY, 2.5},
      {"scale not a number", u"ScaleY", u"nan", 1, kScaleY, 1.0},
      {"skew 30", u"SkewAngleX", u"30", 1, kSkewX, 30 / 45.0},
      {"skew past 45", u"SkewAngleX", u"60", 1, kSkewX, 1.0},
      {"skew past -45", u"SkewAngleX", u"-60", 1, kSkewX, -1.0},
      {"skew reads integers", u"SkewAngleY", u"9.9", 1, kSkewY, 9 / 45.0},
      {"skew Y leaves X", u"SkewAngleY", u"45", 1, kSkewX, 0.0},
      {"rotation", u"RotateAngle", u"90", 1, kRotate, 90},
      {"rotation past a turn", u"RotateAngle", u"400", 1, kRotate, 360},
      {"rotation below 0", u"RotateAngle", u"-10", 1, kRotate, 0},
      {"origin pair", u"TransformOrigin", u"0.5,2", 1, kOriginX, 0.5},
      {"origin pair Y clamped", u"TransformOrigin", u"0.5,2", 1, kOriginY, 1.0},
      {"origin one number ignored", u"TransformOrigin", u"0.2", 1, kOriginX, 0.5},
      {"origin three numbers ignored", u"TransformOrigin", u"0.1,0.2,0.3", 1, kOriginY, 0.5},
      {"font size in points at 96 dpi", u"FontSize", u"12.9", 1, kFontSize, 12},
      {"font size below 1", u"FontSize", u"0.5", 1, kFontSize, 1},
      {"font size above 100", u"FontSize", u"150", 1, kFontSize, 100},
      {"font size too large to read", u"FontSize", u"1e300", 1, kFontSize, 100},
      {"bold", u"FontWeight", u"Bold", 1, kFontStyle, 1},
      {"bold in lower case is not", u"FontWeight", u"bold", 1, kFontStyle, 0},
      {"italic", u"FontItalic", u"True", 1, kFontStyle, 2},
      {"underline", u"FontUnderline", u"True", 1, kFontStyle, 4},
      {"width", u"Width", u"40", 1, kWidth, 40},
      {"negative width taken, nothing changes", u"Width", u"-5", 1, kWidth, 0},
      {"left reads the leading number", u"Left", u"12px", 1, kLeft, 12},
      {"left without a number", u"Left", u"x", 1, kLeft, 0},
      {"left clamped to 32 bits", u"Left", u"99999999999", 1, kLeft, 2147483647},
      {"align left", u"Text.HorizontalAlignment", u"Left", 1, kHAlign, 0},
      {"align right", u"Text.HorizontalAlignment", u"Right", 1, kHAlign, 2},
      {"align center changes nothing", u"Text.HorizontalAlignment", u"Center", 1, kHAlign, 1},
      {"align top", u"Text.VerticalAlignment", u"Top", 1, kVAlign, 0},
      {"align bottom", u"Text.VerticalAlignment", u"Bottom", 1, kVAlign, 2},
      {"freeze", u"Freeze", u"True", 1, kFreeze, 1},
      {"freeze other", u"Freeze", u"False", 1, kFreeze, 0},
      {"hidden", u"Visibility", u"Hidden", 1, kVisible, 0},
      {"hidden in lower case shows", u"Visibility", u"hidden", 1, kVisible, 1},
      {"background colour", u"Background", u"#FF102030", 1, kBackground, 0xFF102030},
      {"background colour paints", u"Background", u"#102030", 1, kHasBackground, 1},
      {"transparent background paints none", u"Background", u"Transparent", 1, kHasBackground, 0},
      {"empty value is not taken", u"Opacity", u"", 0, kTransparency, 0},
      {"names are case-sensitive", u"opacity", u"0.5", 0, kTransparency, 0},
      {"unknown name", u"Stretch", u"None", 0, kTransparency, 0},
      {"a name's start is not the name", u"Widt", u"40", 0, kWidth, 0},
      {"a name with more after it is not the name", u"Widths", u"40", 0, kWidth, 0},
      {"nor a longer name's start", u"Text.Horizontal", u"Right", 0, kHAlign, 1},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces the element and control for the row, so a value set by an earlier row cannot pass
    // for a default. The first pass drops the pair made by the framework's own SetUp, and the last
    // pair is left for its TearDown; the live counters are checked on the way.
    TearDown();
    SetUp();
    EXPECT_EQ(Set(c.name, c.value), c.taken);
    // Tolerates a few units in the last place, so quotients such as 30 / 45.0 need not match bit
    // for bit.
    EXPECT_DOUBLE_EQ(c.read(*control_), c.expected);
  }
}

// The size loses its fraction before it is scaled: 12.9 becomes 12, and 12 * 96 / 120 is 9.6, cut
// to 9. Scaling first would give 10.32 and end at 10. Likewise 10 * 96 / 144 is 6.67 and ends at
// 6. A resolution of zero or less counts as 96, which also keeps zero out of the division.
TEST_F(SknObjectTest, FontPixelsFollowTheScreenResolution) {
  struct Case {
    int dpi;
    const char16_t* size;
    double pixels;
  } cases[] = {
      {120, u"12.9", 9},                     // 12 * 96 / 120
      {144, u"10", 6},   {48, u"100", 200},  // the setter's limit
      {0, u"12", 12},                        // not read yet: counts as 96
      {-96, u"12", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // Set before the attribute, so that the size is converted with this row's resolution.
    shell_.dpi = c.dpi;
    EXPECT_EQ(Set(u"FontSize", c.size), 1);
    EXPECT_DOUBLE_EQ(control_->GetFontSize(), c.pixels);
  }
}

// Bold, italic and underline add up to 1 + 2 + 4 = 7. A value other than the expected word clears
// that attribute's own bit: "Yes" is not "True", so 7 drops to 5, and "Normal" then takes it to 4.
TEST_F(SknObjectTest, FontFlagsKeepTheOtherBits) {
  Set(u"FontWeight", u"Bold");
  Set(u"FontItalic", u"True");
  Set(u"FontUnderline", u"True");
  EXPECT_EQ(control_->GetFontStyle(), 7);
  Set(u"FontItalic", u"Yes");
  EXPECT_EQ(control_->GetFontStyle(), 5);
  Set(u"FontWeight", u"Normal");
  EXPECT_EQ(control_->GetFontStyle(), 4);
}

// Handles can be compared directly because LoadCursorW returns the same shared handle for repeated
// loads of one cursor; shared cursors must not be destroyed. A name outside the list is still
// taken and gives the arrow.
TEST_F(SknObjectTest, CursorNamesPickSystemOrProgramCursors) {
  struct Case {
    const char16_t* value;
    HCURSOR expected;
  } cases[] = {
      {u"Hand", LoadCursorW(nullptr, IDC_HAND)},
      {u"Ibeam", LoadCursorW(nullptr, IDC_IBEAM)},
      {u"Cross", LoadCursorW(nullptr, IDC_CROSS)},
      {u"No", LoadCursorW(nullptr, IDC_NO)},
      {u"SizeAll", LoadCursorW(nullptr, IDC_SIZEALL)},
      {u"SizeNESW", LoadCursorW(nullptr, IDC_SIZENESW)},
      {u"SizeNS", LoadCursorW(nullptr, IDC_SIZENS)},
      {u"SizeNWSE", LoadCursorW(nullptr, IDC_SIZENWSE)},
      {u"SizeWE", LoadCursorW(nullptr, IDC_SIZEWE)},
      {u"UpArrow", LoadCursorW(nullptr, IDC_UPARROW)},
      {u"WaitCursor", LoadCursorW(nullptr, IDC_WAIT)},
      {u"SelectColorCursor", LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(129))},
      {u"None", LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(301))},
      {u"Arrow", CxSkinCtrl::SharedArrow()},
      {u"hand", CxSkinCtrl::SharedArrow()},  // names are case-sensitive
      {u"Busy", CxSkinCtrl::SharedArrow()},
  };
  // The rows share one control, so the order matters: "Arrow" follows "None" and thus shows that
  // the arrow replaces a cursor chosen before.
  for (const Case& c : cases) {
    SCOPED_TRACE(skn_test::Narrow(c.value));
    EXPECT_EQ(Set(u"Cursor", c.value), 1);
    EXPECT_EQ(control_->GetCursorHandle(), c.expected);
  }
  // The system cursors are told apart from the arrow, else the table says nothing.
  EXPECT_NE(LoadCursorW(nullptr, IDC_HAND), CxSkinCtrl::SharedArrow());
}

// The retranslate flag reads 1 when the value was found as a key and 0 when it stands as itself.
// Setting a missing key after a found one shows that the flag is cleared again.
TEST_F(SknObjectTest, TextsAreTranslatedAndKeepWhatALanguageSwitchNeeds) {
  EXPECT_EQ(Set(u"Text", u"ml_ok"), 1);
  EXPECT_EQ(control_->GetText(), u"OK");
  EXPECT_EQ(control_->GetRetranslate(), 1);
  // A key without a text stands as itself and is not translated again.
  Set(u"Text", u"ml_missing");
  EXPECT_EQ(control_->GetText(), u"ml_missing");
  EXPECT_EQ(control_->GetRetranslate(), 0);

  Set(u"ToolTip", u"ml_ok");
  EXPECT_EQ(control_->GetToolTip(), u"OK");
  EXPECT_EQ(control_->GetToolTipKey(), u"ml_ok");
  // This second spelling of the name is taken as well. A tip without a translation replaces the
  // shown text but leaves the stored key as it was.
  Set(u"Tooltip", u"Plain tip");
  EXPECT_EQ(control_->GetToolTip(), u"Plain tip");
  EXPECT_EQ(control_->GetToolTipKey(), u"ml_ok");

  // The tag goes through the translations too.
  Set(u"Tag", u"ml_ok");
  EXPECT_EQ(control_->GetTag(), u"OK");
  Set(u"Name", u"Volume");
  EXPECT_EQ(control_->GetName(), u"Volume");
  Set(u"FontFamily", u"DejaVu Sans");
  EXPECT_EQ(control_->GetFontFamily(), u"DejaVu Sans");
}

TEST_F(SknObjectTest, PlainTextIsMarkedAsNotAKey) {
  Set(u"Text", u"Volume");
  EXPECT_EQ(control_->GetText(), u"Volume");
  EXPECT_EQ(control_->GetRetranslate(), 0);
}

TEST_F(SknObjectTest, WidthAndHeightAreRecordedOnTheElement) {
  Set(u"Width", u"40");
  Set(u"Height", u"30");
  // The table test sees a negative width on a fresh control; here an earlier width of 40 has to
  // survive it.
  Set(u"Width", u"-5");
  EXPECT_EQ(element_->GetSize().cx, 40);
  EXPECT_EQ(element_->GetSize().cy, 30);
}

// An element without a control (and one standing for a skin object that is not a
// control, such as a dialog) takes no common attribute and is never linked.
TEST(SknObjectBase, AnElementWithoutAControlTakesNothingAndIsNotLinked) {
  CSknObject* parent = TestElement::New();
  CSknObject* bare = skn_test::BareElement::New();
  EXPECT_EQ(bare->SetAttribute(u"Width", u"40"), 0);
  EXPECT_EQ(bare->GetTypeName(), u"");
  // Does nothing on either side: the child gets no parent and the parent no child. The bare
  // element therefore needs its own Release.
  bare->SetParent(parent);
  EXPECT_EQ(bare->GetParent(), nullptr);
  EXPECT_EQ(parent->GetChildCount(), 0);
  bare->Release();

  // Wrapping does not hand over the dialog, which lives on the stack; the wrapper is released
  // while the dialog still exists.
  skn_test::FakeDialog dialog;
  CSknObject* wrapper = CSknObject::Wrap(&dialog);
  EXPECT_EQ(wrapper->GetTypeName(), u"Dialog");
  EXPECT_EQ(wrapper->SetAttribute(u"Width", u"40"), 0);
  wrapper->Release();
  parent->Release();
  EXPECT_EQ(TestElement::live, 0);
  EXPECT_EQ(TestControl::live, 0);
}

// Two trees are followed here, one of elements and one of controls. Linking an element fills the
// element tree at once, while its control enters the control tree only on creation, and from then
// on outlives the element.
TEST(SknObjectBase, LinkingJoinsBothTreesAndReleaseGoesLastToFirst) {
  TestControl root;
  root.Create(RECT{0, 0, 100, 100}, nullptr, 1);
  // The wrapper does not own root, which is still counted as live after the wrapper is released.
  CSknObject* top = CSknObject::Wrap(&root);
  CSknObject* a = TestElement::New();
  CSknObject* b = TestElement::New();
  a->SetParent(top);
  b->SetParent(top);
  ASSERT_EQ(top->GetChildCount(), 2);
  EXPECT_EQ(top->GetChild(0), a);
  EXPECT_EQ(a->GetParent(), top);
  // The control's parent is the parent's control; it joins its children when made.
  a->SetId(7);
  a->CreateControl();
  auto* control = static_cast<TestControl*>(a->GetSkinObject());
  EXPECT_EQ(control->GetParent(), &root);
  EXPECT_EQ(control->GetControlId(), 7);
  // Both elements are linked, yet the count is 1, because b's control has not been created.
  EXPECT_EQ(root.GetChildCount(), 1);

  // Releasing a child leaves the parent's list; releasing the top frees the rest.
  // The created control stays in the tree, b's control (never created) goes.
  b->Release();
  EXPECT_EQ(top->GetChildCount(), 1);
  top->Release();
  EXPECT_EQ(TestElement::live, 0);
  EXPECT_EQ(TestControl::live, 2);  // root and a's control
  // The created control now belongs to root, so it is freed from that side. The one left over is
  // root itself, which goes at the end of the test.
  root.DestroyChildren();
  EXPECT_EQ(TestControl::live, 1);
}

// Complete acts on what the element stands for: a dialog with a handler builds its frame, a
// control with a handler has that handler refreshed, and without a handler neither happens.
TEST(SknObjectBase, CompleteBuildsADialogFrameOrRefreshesTheBoundHandler) {
  // Declared outside the block because the handlers write to it as they are released, so it has to
  // outlive the dialog.
  std::vector<std::string> log;
  {
    skn_test::FakeDialog dialog;
    CSknObject* wrapper = CSknObject::Wrap(&dialog);
    wrapper->Complete();  // no handler: nothing
    EXPECT_EQ(dialog.frames, 0);
    dialog.SetHandler(new skn_test::RecordingHandler(&log));
    wrapper->Complete();
    EXPECT_EQ(dialog.frames, 1);
    wrapper->Release();
  }
  // Read after the block, when the dialog is gone. The lone entry also shows that completing a
  // dialog does not refresh its handler.
  EXPECT_EQ(log, (std::vector<std::string>{"release"}));

  log.clear();
  CSknObject* element = TestElement::New();
  auto* control = static_cast<TestControl*>(element->GetSkinObject());
  // No handler is bound yet, so this call must leave no entry; the single "refresh" below comes
  // from the second call.
  element->Complete();
  control->SetHandler(new skn_test::RecordingHandler(&log));
  element->Complete();
  EXPECT_EQ(log, (std::vector<std::string>{"refresh"}));
  element->Release();  // the uncreated control goes, with its handler
  EXPECT_EQ(log, (std::vector<std::string>{"refresh", "release"}));
}

// Integer reading skips leading blanks, takes one sign and stops at the first character that is
// not a digit; without digits the result is 0. Values beyond 32 bits stop at the nearest limit
// instead of wrapping.
TEST(SknObjectMarkupNumbers, IntegersAndDecimalsReadAsTheMarkupWritesThem) {
  EXPECT_EQ(ReadMarkupInt(u" -12x"), -12);
  EXPECT_EQ(ReadMarkupInt(u"+7"), 7);
  EXPECT_EQ(ReadMarkupInt(u"abc"), 0);
  EXPECT_EQ(ReadMarkupInt(u"-99999999999999999999"), std::numeric_limits<INT32>::min());
  // The short forms read directly, at the edges of the nine digits they take, and
  // the forms past them.
  const struct {
    const char16_t* text;
    int value;
  } integers[] = {
      {u"0", 0},           {u"-0", 0},          {u"42", 42},         {u"0012", 12},
      {u"12x", 12},        {u"-7px", -7},       {u"-", 0},           {u"--1", 0},
      {u"999999999", 999999999}, {u"-999999999", -999999999}, {u"2147483647", 2147483647},
      {u"2147483648", std::numeric_limits<INT32>::max()}, {u"-2147483648", std::numeric_limits<INT32>::min()},
      {u"1234567890123", std::numeric_limits<INT32>::max()}, {u"12\u0663", 12},
  };
  for (const auto& c : integers) {
    const std::u16string text = c.text;
    EXPECT_EQ(ReadMarkupInt(c.text), c.value) << std::string(text.begin(), text.end());
  }
  EXPECT_DOUBLE_EQ(ReadMarkupDouble(u"1.5e1"), 15.0);
  // "nan" turns into 0 here, whereas infinity passes through, so callers still have to clamp.
  EXPECT_DOUBLE_EQ(ReadMarkupDouble(u"nan"), 0.0);
  EXPECT_TRUE(std::isinf(ReadMarkupDouble(u"inf")));
}

}  // namespace
