#include "SknController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SknElementFactoryTesting.h"
#include "SknTestSupport.h"
#include "platform/testing.h"

namespace {

using skn_test::BareElement;
using skn_test::FakeDialog;
using skn_test::FakeShell;
using skn_test::Narrow;
using skn_test::TestControl;
using skn_test::TestElement;
using skn_test::Wide;

// The style dictionary: every element takes its foreground from "Control"; buttons
// have a type style and two named styles.
constexpr char kTop[] =
    "<ResourceDictionary.MergedDictionaries>"
    "<ResourceDictionary Source=\"Controls.skn\"/><ResourceDictionary Source=\"Buttons.skn\"/>"
    "</ResourceDictionary.MergedDictionaries>";
constexpr char kControls[] = "<Control><Setter Property=\"Foreground\" Value=\"#FF010203\"/></Control>";
constexpr char kButtons[] =
    "<ButtonStyles><Setter Property=\"Width\" Value=\"10\"/><Setter Property=\"Height\" Value=\"5\"/>"
    "<Style Key=\"Big\"><Setter Property=\"Width\" Value=\"60\"/><Setter Property=\"Height\" Value=\"30\"/></Style>"
    "<Style Key=\"Huge\"><Setter Property=\"FontSize\" Value=\"100\"/></Style>"
    "</ButtonStyles>";

TestControl* ControlOf(CLayerWnd* element) { return dynamic_cast<TestControl*>(element); }
TestControl* ControlOf(IxSkinObject* object) { return dynamic_cast<TestControl*>(object); }

// An element without a control that, once its attributes are read, loads the file
// its Name gives into its parent element, as the embed element does.
class LoadingElement : public TestElement {
 public:
  static CSknObject* New() { return new LoadingElement; }
  static inline CSknController* controller = nullptr;
  static inline std::u16string folder;

  int SetAttribute(LPCWSTR name, LPCWSTR value) override {
    if (std::u16string(name) != u"Name") return 0;
    content_ = value;
    return 1;
  }
  void SetParent(ISknObject* parent) override { LinkTo(dynamic_cast<CSknObject*>(parent)); }
  int CreateControl() override {
    const RECT placement{5, 5, 55, 25};
    controller->LoadFile((folder + content_ + u".skn").c_str(), parent_, &placement);
    return 1;
  }

 private:
  std::u16string content_;
};

// "name(child child(grandchild))" of the controls below `element`.
std::string Shape(CLayerWnd* element) {
  std::string out;
  for (int i = 0; i < element->GetChildCount(); ++i) {
    TestControl* child = ControlOf(element->GetChild(i));
    if (!out.empty()) out += ' ';
    out += child != nullptr ? Narrow(child->GetName()) : "?";
    if (child != nullptr && child->GetChildCount() > 0) out += "(" + Shape(child) + ")";
  }
  return out;
}

class SknControllerTest : public ::testing::Test {
 protected:
  SknControllerTest() {
    shell_.skinFolder = Wide(folder_.Path() + "/");
    folder_.Write("DesignDictResource.skn", kTop);
    folder_.Write("Controls.skn", kControls);
    folder_.Write("Buttons.skn", kButtons);
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
  }
  ~SknControllerTest() override {
    if (controller_ != nullptr) controller_->Release();
    parent_->Release();
    root_.DestroyChildren();
    // Every element of every load is gone, and no control outside the tree is left.
    EXPECT_EQ(TestElement::live, 0);
    EXPECT_EQ(TestControl::live, 1);
  }
  CSknController* Controller() {
    if (controller_ == nullptr) controller_ = CSknController::Create();
    return controller_;
  }
  std::u16string Markup(const std::string& text, const std::string& name = "Page.skn") {
    return Wide(folder_.Write(name, text));
  }
  IxSkinObject* LoadFile(const std::string& text, RECT placement = RECT{0, 0, 200, 100}) {
    return Controller()->LoadFile(Markup(text).c_str(), parent_, &placement);
  }

  platform::testing::ScratchFolder folder_;
  FakeShell shell_;
  ScopedSknElementClass canvas_{u"Canvas", TestElement::New};
  ScopedSknElementClass panel_{u"Panel", TestElement::New};
  ScopedSknElementClass button_{u"Button", TestElement::New};
  ScopedSknElementClass text_{u"TextBlock", TestElement::New};
  ScopedSknElementClass image_{u"Image", BareElement::New};
  // A tag of the table whose element class is taken away.
  ScopedSknElementClass slider_{u"Slider", nullptr};
  TestControl root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

TEST_F(SknControllerTest, StylesApplyInTheirOrderThroughTheController) {
  struct Case {
    const char* button;
    int width, height;
    Gdiplus::ARGB foreground;
  } cases[] = {
      {"<Button/>", 10, 5, 0xFF010203},
      {"<Button Style=\"Big\"/>", 60, 30, 0xFF010203},
      {"<Button Width=\"40\" Style=\"Big\"/>", 40, 30, 0xFF010203},
      {"<Button Style=\"Big\" Width=\"40\"/>", 40, 30, 0xFF010203},
      {"<Button Style=\"Missing\" Height=\"7\"/>", 10, 7, 0xFF010203},
      {"<Button Foreground=\"#FF00FF00\"/>", 10, 5, 0xFF00FF00},
      // Named styles are looked up with the element's own tag.
      {"<TextBlock Style=\"Big\"/>", 0, 0, 0xFF010203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    TestControl* panel = ControlOf(LoadFile(std::string("<Canvas>") + c.button + "</Canvas>"));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->GetChildCount(), 1);
    TestControl* button = ControlOf(panel->GetChild(0));
    const RECT box = button->GetLayoutBox();
    EXPECT_EQ(box.right - box.left, c.width);
    EXPECT_EQ(box.bottom - box.top, c.height);
    EXPECT_EQ(button->GetForegroundColor(), c.foreground);
  }
}

TEST_F(SknControllerTest, APlacedRootTakesTheRectangleAndOffsetsItsOwnPosition) {
  struct Case {
    const char* root;
    RECT placement;
    RECT box;
  } cases[] = {
      {"<Canvas/>", {10, 20, 110, 70}, {10, 20, 110, 70}},
      {"<Canvas Left=\"5\"/>", {10, 20, 110, 70}, {15, 20, 115, 70}},
      {"<Canvas Top=\"-3\" Width=\"30\"/>", {10, 20, 110, 70}, {10, 17, 40, 67}},
      {"<Canvas Left=\"x\" Top=\"4px\"/>", {10, 20, 110, 70}, {10, 24, 110, 74}},
      {"<Canvas/>", {0, 0, 0, 0}, {0, 0, 0, 0}},
      // A rectangle given upside down: the width is taken and ignored as negative.
      {"<Canvas/>", {50, 50, 10, 10}, {50, 50, 50, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    TestControl* panel = ControlOf(LoadFile(c.root, c.placement));
    ASSERT_NE(panel, nullptr);
    const RECT box = panel->GetLayoutBox();
    EXPECT_EQ(box.left, c.box.left);
    EXPECT_EQ(box.top, c.box.top);
    EXPECT_EQ(box.right, c.box.right);
    EXPECT_EQ(box.bottom, c.box.bottom);
    // Made in the parent's control at that place.
    EXPECT_EQ(panel->GetParent(), &root_);
    RECT rect;
    panel->GetRect(&rect);
    EXPECT_EQ(rect.left, c.box.left);
    EXPECT_EQ(rect.top, c.box.top);
  }
  EXPECT_EQ(root_.GetChildCount(), 6);
}

TEST_F(SknControllerTest, LoadIntoFillsADialogFromAWindowRoot) {
  FakeDialog dialog;
  const std::u16string path = Markup(
      "<Window Width=\"400\" Title=\"Settings\">"
      "<Button Name=\"ok\" Left=\"10\"/><TextBlock Name=\"title\"><Button Name=\"inner\"/></TextBlock>"
      "</Window>");
  EXPECT_EQ(Controller()->LoadInto(path.c_str(), &dialog, nullptr), 1);
  EXPECT_EQ(Shape(&dialog.root), "ok title(inner)");
  EXPECT_EQ(ControlOf(dialog.root.GetChild(0))->GetLayoutBox().left, 10);
  // No handler is bound, so the dialog's frame is not built by the markup.
  EXPECT_EQ(dialog.frames, 0);
}

TEST_F(SknControllerTest, LoadIntoAPanelGivesTheRootsAttributesToThePanel) {
  TestControl* panel = ControlOf(LoadFile("<Canvas Name=\"host\"/>"));
  ASSERT_NE(panel, nullptr);
  const std::u16string path = Markup("<Panel Background=\"#FF000080\" Name=\"page\"><Button Name=\"b\"/></Panel>");
  EXPECT_EQ(Controller()->LoadInto(path.c_str(), panel, nullptr), 1);
  EXPECT_EQ(panel->GetName(), u"page");
  EXPECT_EQ(panel->GetBackgroundColor(), 0xFF000080u);
  EXPECT_EQ(Shape(&root_), "page(b)");
}

TEST_F(SknControllerTest, LoadsFailWithoutParentTargetOrReadableFile) {
  FakeDialog dialog;
  const RECT placement{0, 0, 10, 10};
  const std::u16string good = Markup("<Canvas/>");
  const std::u16string missing = Wide(folder_ / "Missing.skn");
  const std::u16string broken = Markup("<Canvas><Button></Canvas>", "Broken.skn");
  CSknController* controller = Controller();
  EXPECT_EQ(controller->LoadFile(good.c_str(), nullptr, &placement), nullptr);
  EXPECT_EQ(controller->LoadFile(missing.c_str(), parent_, &placement), nullptr);
  EXPECT_EQ(controller->LoadFile(broken.c_str(), parent_, &placement), nullptr);
  EXPECT_NE(controller->LastError(), u"");
  // Without a rectangle the parent would stand for the root and be released.
  EXPECT_EQ(controller->LoadFile(good.c_str(), parent_, nullptr), nullptr);
  EXPECT_EQ(controller->LoadInto(good.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(controller->LoadInto(missing.c_str(), &dialog, nullptr), 0);
  EXPECT_EQ(controller->LoadInto(broken.c_str(), &dialog, nullptr), 0);
  EXPECT_EQ(root_.GetChildCount(), 0);
  EXPECT_EQ(dialog.root.GetChildCount(), 0);
  // A placed load into a target makes a new root, which is not what LoadInto is for.
  EXPECT_EQ(controller->LoadInto(good.c_str(), &dialog, &placement), 0);
}

TEST_F(SknControllerTest, WithoutTheStyleDictionaryEveryLoadFails) {
  platform::testing::ScratchFolder empty;
  shell_.skinFolder = Wide(empty.Path() + "/");
  const std::u16string path = Markup("<Canvas/>");
  EXPECT_FALSE(Controller()->HasParser());
  const RECT placement{0, 0, 10, 10};
  FakeDialog dialog;
  EXPECT_EQ(Controller()->LoadFile(path.c_str(), parent_, &placement), nullptr);
  EXPECT_EQ(Controller()->LoadInto(path.c_str(), &dialog, nullptr), 0);
}

TEST_F(SknControllerTest, TheFactoryKnowsItsTagsExactlyAndSkipsTheRestWithTheirSubtrees) {
  TestControl* panel =
      ControlOf(LoadFile("<Canvas Name=\"r\">"
                         "<Button Name=\"a\"/><button Name=\"b\"/>"
                         "<Window><Button Name=\"c\"/></Window><Dialog><Button Name=\"c2\"/></Dialog>"
                         "<Slider Name=\"s\"><Button Name=\"e\"/></Slider>"
                         "<Panel Name=\"p\"><TextBlock Name=\"t\"/></Panel><Button Name=\"d\"/>"
                         "</Canvas>"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Shape(&root_), "r(a p(t) d)");
  // A tag of the table without an element class is traced.
  EXPECT_NE(Controller()->LastError().find(u"\"Slider\""), std::u16string::npos);

  // At the root of LoadFile an unknown tag fails the load.
  for (const char* root : {"<Window/>", "<Dialog/>", "<canvas/>", "<Slider/>"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(LoadFile(root), nullptr);
  }
  EXPECT_EQ(root_.GetChildCount(), 1);
}

TEST_F(SknControllerTest, ElementsWithoutAControlAreReleasedWhenTheLoadEnds) {
  // The image element here has no control: it is not linked, so the root's release
  // never reaches it or the button below it.
  TestControl* panel = ControlOf(
      LoadFile("<Canvas Name=\"r\"><Image><Button Name=\"orphan\"/></Image><Button Name=\"kept\"/></Canvas>"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Shape(&root_), "r(kept)");
  // The fixture's end checks that the orphan's element and control are gone.
}

TEST_F(SknControllerTest, ControlIdsFollowDocumentOrderAndWrapAbove60000) {
  TestControl* panel = ControlOf(LoadFile("<Canvas><Button/><Slider/><Button/><Image/><Button/></Canvas>"));
  ASSERT_NE(panel, nullptr);
  const int first = panel->GetControlId();
  EXPECT_EQ(ControlOf(panel->GetChild(0))->GetControlId(), first + 1);
  // The slider makes no element and takes no id; the image's element takes one.
  EXPECT_EQ(ControlOf(panel->GetChild(1))->GetControlId(), first + 2);
  EXPECT_EQ(ControlOf(panel->GetChild(2))->GetControlId(), first + 4);

  UINT32 id = CSknController::NextControlId();
  for (int steps = 0; id != 60001 && steps < 60000; ++steps) id = CSknController::NextControlId();
  ASSERT_EQ(id, 60001u);
  EXPECT_EQ(CSknController::NextControlId(), 30001u);
  EXPECT_EQ(CSknController::NextControlId(), 30002u);
  TestControl* next = ControlOf(LoadFile("<Canvas/>"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetControlId(), 30003);
}

// A skin setter that throws (here a font size beyond the setter's limit at a
// resolution of 10 dpi) ends the load at the boundary: the exception is deleted, the
// elements are freed and what was created before stays. The fixture's end checks
// that no element and no control outside the tree is left.
TEST_F(SknControllerTest, ASkinExceptionEndsTheLoadAtTheBoundary) {
  shell_.dpi = 10;
  struct Case {
    const char* label;
    const char* markup;
    const char* kept;
  } cases[] = {
      {"in the placed root", "<Canvas Name=\"r\" FontSize=\"100\"><Button Name=\"a\"/></Canvas>", ""},
      {"in a child",
       "<Canvas Name=\"r\"><Button Name=\"a\"/><Button Name=\"b\" FontSize=\"100\"/><Button Name=\"c\"/></Canvas>",
       "r(a)"},
      {"in a named style",
       "<Canvas Name=\"r\"><Panel Name=\"p\"><Button Name=\"a\"/><Button Name=\"b\" Style=\"Huge\"/></Panel>"
       "<Button Name=\"c\"/></Canvas>",
       "r(p(a))"},
      {"below an element without a control",
       "<Canvas Name=\"r\"><Image><Button Name=\"x\" FontSize=\"100\"/></Image></Canvas>", "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LoadFile(c.markup), nullptr);
    EXPECT_NE(Controller()->LastError().find(u"font size is invalid"), std::u16string::npos);
    EXPECT_EQ(Shape(&root_), c.kept);
    EXPECT_EQ(TestElement::live, 0);
    root_.DestroyChildren();
    EXPECT_EQ(TestControl::live, 1);
  }

  FakeDialog dialog;
  const std::u16string path =
      Markup("<Window><Button Name=\"a\"/><Button Name=\"b\" FontSize=\"100\"/><Button Name=\"c\"/></Window>");
  EXPECT_EQ(Controller()->LoadInto(path.c_str(), &dialog, nullptr), 0);
  EXPECT_EQ(Shape(&dialog.root), "a");

  // The controller is whole after it: the next load works.
  shell_.dpi = 96;
  EXPECT_NE(LoadFile("<Canvas Name=\"after\" FontSize=\"100\"/>"), nullptr);
}

TEST_F(SknControllerTest, MarkupNestedPastTheReadersLimitFailsTheLoad) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<Canvas>";
    for (int i = 0; i < depth; ++i) text += "</Canvas>";
    return text;
  };
  EXPECT_NE(LoadFile(nested(200)), nullptr);
  root_.DestroyChildren();
  EXPECT_EQ(LoadFile(nested(400)), nullptr);
  EXPECT_NE(Controller()->LastError(), u"");
  EXPECT_EQ(root_.GetChildCount(), 0);
}

// A load inside a load (an element that loads a file while it is created): the inner
// load's failure, a skin exception included, ends at the inner boundary and the outer
// load goes on.
TEST_F(SknControllerTest, ALoadInsideALoadEndsAtItsOwnBoundary) {
  ScopedSknElementClass embed{u"Embed", LoadingElement::New};
  LoadingElement::controller = Controller();
  LoadingElement::folder = shell_.skinFolder;
  folder_.Write("Inner.skn", "<Canvas Name=\"in\"><Button Name=\"x\"/><Image><Button Name=\"lost\"/></Image></Canvas>");
  folder_.Write("Throws.skn", "<Canvas Name=\"in\"><Button Name=\"x\"/><Button Name=\"y\" FontSize=\"100\"/></Canvas>");
  struct Case {
    const char* content;
    int dpi;
    const char* shape;
  } cases[] = {
      {"Inner", 96, "r(a in(x) c)"},
      {"Throws", 10, "r(a in(x) c)"},
      {"Missing", 96, "r(a c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    shell_.dpi = c.dpi;
    const std::string markup = std::string("<Canvas Name=\"r\"><Button Name=\"a\"/><Embed Name=\"") + c.content +
                               "\"/><Button Name=\"c\"/></Canvas>";
    EXPECT_NE(LoadFile(markup), nullptr);
    EXPECT_EQ(Shape(&root_), c.shape);
    EXPECT_EQ(TestElement::live, 0);
    root_.DestroyChildren();
    EXPECT_EQ(TestControl::live, 1);
  }
}

}  // namespace
