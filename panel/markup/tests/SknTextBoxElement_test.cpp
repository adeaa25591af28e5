// The TextBox and ColorSelect elements: the text box's attributes as a table of the
// setter calls they make (on a text box that records them), its hint translated and
// shown once the box is created, and a colour select whose image cannot be loaded
// leaving the rest of the file loading.
#include "SknTextBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinColorSelect.h"
#include "SkinControlsException.h"
#include "SkinPanel.h"
#include "SkinTextBox.h"
#include "SknColorSelect.h"
#include "SknController.h"
#include "SknTestSupport.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeShell;
using skn_test::AttributeCase;
using skn_test::ExpectAttributeCases;
using skn_test::Narrow;

// Global because the overridden setters have no other way to reach the test. ExpectAttributeCases
// empties it before it makes the element, so a setter called during creation would be noted as
// well.
std::vector<std::string> gCalls;

// Eight lower-case digits with leading zeros, so the alpha byte keeps its place: #FF96B5DA is
// noted as ff96b5da.
std::string Hex(DWORD v) {
  char text[16];
  snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

void Note(const std::string& call) { gCalls.push_back(call); }

// These overrides note the call and do not pass it on to CxSkinTextBox, so the table checks which
// setter is called with what value and nothing about its effect.
class RecordingTextBox : public CxSkinTextBox {
 public:
  int SetBackgroundImage(const std::u16string& p) override {
    Note("SetBackgroundImage(" + Narrow(p) + ")");
    return 1;
  }
  int SetReadOnly(int v) override {
    Note("SetReadOnly(" + std::to_string(v) + ")");
    return v;
  }
  void SetNumberOnly(int v) override { Note("SetNumberOnly(" + std::to_string(v) + ")"); }
  void SetNatural(int v) override { Note("SetNatural(" + std::to_string(v) + ")"); }
  void SetPassword(int v) override { Note("SetPassword(" + std::to_string(v) + ")"); }
  void SetMaxLength(int v) override { Note("SetMaxLength(" + std::to_string(v) + ")"); }
  // Narrow writes a question mark for anything beyond ASCII, so expected texts in the table must
  // be plain ASCII to be told apart.
  void SetInputHintText(const std::u16string& t) override { Note("SetInputHintText(" + Narrow(t) + ")"); }
  void SetSelectedBackColor(Gdiplus::ARGB c) override { Note("SetSelectedBackColor(" + Hex(c) + ")"); }
  void SetCaretColor(Gdiplus::ARGB c) override { Note("SetCaretColor(" + Hex(c) + ")"); }
  void SetClearText(int v) override { Note("SetClearText(" + std::to_string(v) + ")"); }
};

class RecordingTextBoxElement : public CSknTextbox {
 public:
  // Two steps, because a virtual call made in a base constructor would not reach the NewControl of
  // this class.
  static CSknObject* New() {
    auto* element = new RecordingTextBoxElement;
    element->NewControl();
    return element;
  }
  // Swaps in the recording control while the attribute handling of CSknTextbox stays the real one,
  // which is what the table tests.
  void NewControl() override { SetNewControl(new RecordingTextBox); }
};

class RecordingColorSelect : public CxSkinColorSelect {
 public:
  // Unlike the text box above, this one passes the call on, so the row with missing.png goes
  // through a real failed load and hands its result back to the element.
  BOOL SetImage(const std::u16string& p) override {
    Note("SetImage(" + Narrow(p) + ")");
    return CxSkinColorSelect::SetImage(p);
  }
};

class RecordingColorSelectElement : public CSknColorSelect {
 public:
  static CSknObject* New() {
    auto* element = new RecordingColorSelectElement;
    element->NewControl();
    return element;
  }
  void NewControl() override { SetNewControl(new RecordingColorSelect); }
};

class SknTextBoxElementTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    shell_.skinFolder = u"C:\\";
    // The fake shell looks up only texts that begin with ml_ and returns others unchanged, which
    // is why the table has both ml_hint and plain.
    shell_.translations[u"ml_hint"] = u"Type a name";
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
    std::vector<uint32_t> pixels(40 * 30, 0xFF808080);
    ASSERT_TRUE(platform::win32::gdi::test::SavePng(Drive() / "palette.png", pixels, 40, 30, false));
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
    controller_ = CSknController::Create();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the
    // controller without checking it.
    ASSERT_TRUE(controller_->HasParser());
  }
  void TearDown() override {
    controller_->Release();
    parent_->Release();
    root_.DestroyChildren();
    GdiplusFixture::TearDown();
  }
  IxSkinObject* Load(const std::string& markup) {
    const RECT placement{0, 0, 300, 200};
    // The temporary path lives until the end of the full expression, so the pointer from c_str()
    // is valid for the whole of LoadFile.
    return controller_->LoadFile(WriteFile("Page.skn", markup).c_str(), parent_, &placement);
  }

  class Root : public CxSkinCtrl {};
  FakeShell shell_;
  Root root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

TEST_F(SknTextBoxElementTest, TextBoxAttributesCallTheirSettersAndSwitchesTakeOnlyTrueOrFalse) {
  // The answer and the calls are separate facts. MaxLength "many" is taken and sets 0, a switch
  // with a wrong word is taken without a call, and an empty value or an unknown name is answered
  // 0. Width is answered 1 with no call noted, since none of the recorded setters belongs to it.
  const std::vector<AttributeCase> cases = {
      {u"BackgroundImage", u"edit.png", 1, {"SetBackgroundImage(C:\\edit.png)"}},
      {u"ClearText", u"True", 1, {"SetClearText(1)"}},
      {u"Password", u"True", 1, {"SetPassword(1)"}},
      {u"IsNumberOnly", u"False", 1, {"SetNumberOnly(0)"}},
      {u"IsNatural", u"True", 1, {"SetNatural(1)"}},
      {u"IsReadOnly", u"True", 1, {"SetReadOnly(1)"}},
      {u"IsReadOnly", u"False", 1, {"SetReadOnly(0)"}},
      // A switch with any other value is taken and changes nothing.
      {u"IsReadOnly", u"true", 1, {}},
      {u"IsReadOnly", u"1", 1, {}},
      {u"Password", u"Yes", 1, {}},
      {u"MaxLength", u"12", 1, {"SetMaxLength(12)"}},
      {u"MaxLength", u"many", 1, {"SetMaxLength(0)"}},
      {u"InputHintText", u"ml_hint", 1, {"SetInputHintText(Type a name)"}},
      {u"InputHintText", u"plain", 1, {"SetInputHintText(plain)"}},
      {u"SelectedBackColor", u"#FF96B5DA", 1, {"SetSelectedBackColor(ff96b5da)"}},
      {u"CaretColor", u"#80000000", 1, {"SetCaretColor(80000000)"}},
      {u"readonly", u"True", 0, {}},
      {u"MaxLength", u"", 0, {}},
      {u"Width", u"80", 1, {}},
  };
  ExpectAttributeCases(cases, gCalls, [] { return RecordingTextBoxElement::New(); });
}

TEST_F(SknTextBoxElementTest, ColorSelectTakesSourceOnlyAndSurvivesAMissingImage) {
  // A picture that cannot be loaded is still answered 1 after one SetImage call. The slider
  // differs here: its missing image throws out of SetAttribute.
  const std::vector<AttributeCase> cases = {
      {u"Source", u"palette.png", 1, {"SetImage(C:\\palette.png)"}},
      {u"Source", u"missing.png", 1, {"SetImage(C:\\missing.png)"}},
      {u"Image", u"palette.png", 0, {}},
      {u"Source", u"", 0, {}},
      {u"Left", u"3", 1, {}},
  };
  ExpectAttributeCases(cases, gCalls, [] { return RecordingColorSelectElement::New(); });
}

TEST_F(SknTextBoxElementTest, LoadedControlsAreRealAndTheFileGoesOnAfterAMissingPicture) {
  auto* panel = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Width=\"300\" Height=\"200\">"
           "<ColorSelect Name=\"Led\" Width=\"286\" Height=\"178\" Source=\"missing.png\"/>"
           "<TextBox Name=\"Profile\" Width=\"120\" Height=\"20\" MaxLength=\"8\" InputHintText=\"ml_hint\""
           "/>"
           "</Canvas>"));
  ASSERT_NE(panel, nullptr) << Narrow(controller_->LastError());
  // Two children show that the picker was kept in spite of its missing picture and that the
  // element after it was still read.
  ASSERT_EQ(panel->GetChildCount(), 2);
  auto* picker = dynamic_cast<CxSkinColorSelect*>(panel->GetChild(0));
  auto* box = dynamic_cast<CxSkinTextBox*>(panel->GetChild(1));
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetName(), u"Profile");
  // The limit of 8 does not cut the hint, which has 11 characters.
  EXPECT_EQ(box->GetMaxLength(), 8);
  EXPECT_TRUE(box->IsHintShown()) << "the hint is shown once the box is created";
  // While the hint is shown, GetText answers the hint itself, here in its translated form.
  EXPECT_EQ(box->GetText(), u"Type a name");
}

}  // namespace
