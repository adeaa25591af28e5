// The container, static and shape elements loaded through the real controller into
// real skin controls: attribute tables, handler binding by name, embedded files with
// their placement and the nesting guard, the reserved contents, the window element
// on a skin dialog, and a missing image that leaves the rest of the file loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SkinDialog.h"
#include "SkinPanel.h"
#include "SkinShape.h"
#include "SkinStatic.h"
#include "SknCanvas.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknTestSupport.h"
#include "SknWindow.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

using skn_test::FakeShell;
using skn_test::RecordingHandler;
using skn_test::TestControl;
using skn_test::Wide;

// A handler that also fills the reserved contents, recording the rectangles.
class ContentHandler : public RecordingHandler, public IFrameContentHandler, public IProfileListHandler {
 public:
  using RecordingHandler::RecordingHandler;
  // Makes no panel; it notes which parent and rectangle were handed over. The lists belong to the
  // single handler, so a test can tell which of two handlers was asked.
  void CreateContentPanel(IxSkinObject* parent, const RECT& r) override { frames.push_back({parent, r}); }
  void EnumerateProfiles(IxSkinObject* parent, const RECT& r) override { lists.push_back({parent, r}); }
  std::vector<std::pair<IxSkinObject*, RECT>> frames, lists;
};

// The main dialog as the shell hands it out: a window that is a skin object.
class MainDialog : public CWnd, public CxSkinObject {};

// A shell whose handler factory knows "Page" and "Profiles".
class Shell : public FakeShell {
 public:
  // Null for any other name, which leaves the control without a handler. The latest handler is
  // kept in last so that a test can compare it, and a further known name replaces that pointer.
  IHandler* CreateHandler(const std::u16string& name) override {
    if (name != u"Page" && name != u"Profiles") return nullptr;
    // All handlers made here write to the one log, so it shows their calls in order.
    last = new ContentHandler(&log);
    return last;
  }
  CWnd* MainDialog() override { return main; }
  std::vector<std::string> log;
  ContentHandler* last = nullptr;
  // Null unless a test sets it, which is the state of a shell with no main dialog.
  CWnd* main = nullptr;
};

// Writes the four edges and not the size: a box at 10,20 that is 100 wide and 50 high gives
// "10,20,110,70".
std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class SknContainersTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    // The skin folder is the drive's root, so an embed named "Child" finds the Child.skn that a
    // test wrote there.
    shell_.skinFolder = u"C:\\";
    Drive().Write("DesignDictResource.skn", "<Control><Setter Property=\"Foreground\" Value=\"#FF010203\"/></Control>");
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
    controller_ = CSknController::Create();
    ASSERT_TRUE(controller_->HasParser());
    // An embed is not handed a controller; it takes the one registered here, so this must happen
    // before the first load that contains an embed.
    SetSknEmbedController(controller_);
  }
  void TearDown() override {
    // Unregistered before it is released, so that no embed can reach a controller that is gone.
    SetSknEmbedController(nullptr);
    controller_->Release();
    parent_->Release();
    // The controls and their images go before the base class takes GDI+ down; the root itself
    // lives on as a member.
    root_.DestroyChildren();
    GdiplusFixture::TearDown();
  }
  // Writes on the host's drive and answers the Windows path of the same file, which is what the
  // controller expects.
  std::u16string Write(const std::string& name, const std::string& text) {
    Drive().Write(name, text);
    return WindowsPath(name);
  }
  // Every call writes over Page.skn. The default rectangle suits the tests that don't look at the
  // root's position.
  IxSkinObject* Load(const std::string& text, RECT placement = RECT{0, 0, 300, 200}) {
    return controller_->LoadFile(Write("Page.skn", text).c_str(), parent_, &placement);
  }
  std::u16string Png(const std::string& name, int w, int h) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF336699);
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }

  // The first member and so the last to be destroyed, which keeps the log alive for handlers that
  // write to it.
  Shell shell_;
  TestControl root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

// Null when the child is of another class, so one check covers both presence and type.
template <class T>
T* ChildOf(CLayerWnd* element, int index) {
  return dynamic_cast<T*>(element->GetChild(index));
}

TEST_F(SknContainersTest, CanvasAndPanelMakePanelsAndANameTheFactoryKnowsBindsItsHandler) {
  auto* page = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Name=\"Page\" Width=\"300\" Height=\"200\" Scroll.cy=\"300\" Page.cy=\"120\" Scroll.cx=\"-5\""
           " Page.cx=\"40\" Animate.Style=\"2D\" Stretch=\"Uniform\">"
           "<Panel Name=\"Unknown\" Width=\"50\" Height=\"50\" Stretch=\"Fill\" Animate.Style=\"3D\""
           " Visibility=\"Hidden\"/>"
           "<Panel Animate.Style=\"D3D\" Stretch=\"UniformToFill\"/></Canvas>"));
  ASSERT_NE(page, nullptr);
  // Index 1 is the vertical direction and 0 the horizontal one.
  EXPECT_EQ(page->GetScrollMax(1), 300);
  EXPECT_EQ(page->GetPageSize(1), 120);
  // The markup asks for -5: a negative scroll range becomes 0.
  EXPECT_EQ(page->GetScrollMax(0), 0);
  EXPECT_EQ(page->GetPageSize(0), 40);
  // "2D" gives 1 and "D3D" gives 2 further down, while the unknown "3D" of the first child leaves
  // 0.
  EXPECT_EQ(page->GetAnimateStyle(), 1);
  // "Uniform" is 2, "Fill" 0 and "UniformToFill" 3. The numbers are what the control stores for
  // each word.
  EXPECT_EQ(page->GetBackgroundStretch(), 2);
  // Bound, given its panel, and refreshed once the file's root is complete.
  ASSERT_NE(shell_.last, nullptr);
  EXPECT_EQ(page->GetHandler(), shell_.last);
  // One entry of each kind: the handler learns of its panel first and is refreshed once, although
  // two more panels sit inside.
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"panel", "refresh"}));

  auto* unknown = ChildOf<CxSkinPanel>(page, 0);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetName(), u"Unknown");
  // A name the factory does not know is still given to the panel; it just brings no handler.
  EXPECT_EQ(unknown->GetHandler(), nullptr);
  EXPECT_EQ(unknown->GetBackgroundStretch(), 0);
  EXPECT_EQ(unknown->GetAnimateStyle(), 0);
  EXPECT_FALSE(unknown->IsVisible());
  auto* other = ChildOf<CxSkinPanel>(page, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetAnimateStyle(), 2);
  EXPECT_EQ(other->GetBackgroundStretch(), 3);
}

TEST_F(SknContainersTest, CanvasAnswersForItsOwnNamesOnly) {
  const std::u16string image = Png("back.png", 8, 8);
  CSknObject* element = NewSknCanvas();
  // An answer of 0 does not mean that nothing happened: Left is answered 0 here and yet applied. A
  // background that cannot be loaded is answered 0 as well, unlike a button's image, which counts
  // as taken.
  struct Case {
    const char16_t* name;
    std::u16string value;
    int answer;
  } cases[] = {
      {u"Scroll.cx", u"10", 1},          {u"Page.cy", u"5", 1},
      {u"Background.Image", image, 1},   {u"Background.Image", u"missing.png", 0},
      {u"Name", u"Anything", 1},         {u"Visibility", u"Hidden", 1},
      {u"Left", u"5", 0},                {u"Bogus", u"x", 0},
      {u"Scroll.cy", u"", 0},
  };
  // The order of the rows matters. The image that exists comes before the missing one, so the
  // background checked below can show that a failed load leaves the earlier image in place.
  for (const Case& c : cases) EXPECT_EQ(element->SetAttribute(c.name, c.value.c_str()), c.answer) << skn_test::Narrow(c.name);
  // The element's own class is needed to reach its panel.
  auto* canvas = dynamic_cast<CSknCanvas*>(element);
  ASSERT_NE(canvas, nullptr);
  // The common handling still took Left; a background that failed kept the first.
  EXPECT_EQ(canvas->GetPanel()->GetLayoutBox().left, 5);
  EXPECT_NE(canvas->GetPanel()->GetBackgroundBitmap(), nullptr);
  element->Release();
}

TEST_F(SknContainersTest, EmbedLoadsItsFileIntoTheRectangleOfItsParent) {
  // The inner canvas has no size or position, so whatever rectangle it ends up with comes from the
  // embed.
  Write("Child.skn", "<Canvas Name=\"Inner\"><TextBlock Name=\"Label\" Text=\"x\"/></Canvas>");
  auto* page = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Width=\"300\" Height=\"200\">"
           "<Embed Name=\"Child\" Left=\"10\" Top=\"20\" Width=\"100\" Height=\"50\" Text=\"ignored\"/>"
           "<Embed Name=\"Child\" Width=\"10\" Height=\"10\" Visibility=\"Hidden\"/>"
           "<Embed Name=\"Missing\" Width=\"10\" Height=\"10\"/></Canvas>"));
  ASSERT_NE(page, nullptr);
  // Two children from three embeds: the embed itself is no control, the root of the loaded file
  // takes its place, and a file that does not exist adds nothing.
  ASSERT_EQ(page->GetChildCount(), 2);
  auto* first = ChildOf<CxSkinPanel>(page, 0);
  ASSERT_NE(first, nullptr);
  RECT r;
  first->GetRect(&r);
  // Left 10 plus width 100 gives 110, and top 20 plus height 50 gives 70.
  EXPECT_EQ(RectText(r), "10,20,110,70");
  EXPECT_TRUE(first->IsVisible());
  EXPECT_NE(ChildOf<CxSkinStatic>(first, 0), nullptr);
  // The embed's visibility is passed on to the panel loaded from the file.
  EXPECT_FALSE(ChildOf<CxSkinPanel>(page, 1)->IsVisible());

  CSknObject* embed = NewSknEmbed();
  EXPECT_EQ(embed->GetTypeName(), u"Embed");
  // The embed refuses Text on its own too, which is why the "ignored" above has no effect.
  EXPECT_EQ(embed->SetAttribute(u"Text", u"x"), 0);
  EXPECT_EQ(embed->SetAttribute(u"Left", u"-4"), 1);
  // The right edge is left plus width. With no width set, -4 + 0 gives -4 again.
  EXPECT_EQ(RectText(dynamic_cast<CSknEmbed*>(embed)->GetPlacement()), "-4,0,-4,0");
  embed->Release();
}

// Counts the given element as well, so a control without children gives 1.
int CountElements(CLayerWnd* element) {
  int count = 1;
  for (int i = 0; i < element->GetChildCount(); ++i) count += CountElements(element->GetChild(i));
  return count;
}

// Counts the steps below the given element: a control without children gives 0, a canvas holding
// one text gives 1.
int DeepestLevel(CLayerWnd* element) {
  int deepest = 0;
  for (int i = 0; i < element->GetChildCount(); ++i) deepest = std::max(deepest, 1 + DeepestLevel(element->GetChild(i)));
  return deepest;
}

// A file that embeds itself, directly or through others, would load without end (and
// twice per file doubled each round): the cycle is refused where it closes, the rest
// of the file loads.
TEST_F(SknContainersTest, EmbedCyclesAreRefusedWhereTheyClose) {
  // The second embed writes the name in lower case. It leads to the same file on Windows, so the
  // cycle has to be noticed whatever the case.
  Write("Self.skn",
        "<Canvas Width=\"10\" Height=\"10\"><Embed Name=\"Self\" Width=\"10\" Height=\"10\"/>"
        "<Embed Name=\"self\" Width=\"10\" Height=\"10\"/><TextBlock Name=\"Kept\" Text=\"x\"/></Canvas>");
  Write("A.skn", "<Canvas Width=\"10\" Height=\"10\"><Embed Name=\"B\" Width=\"10\" Height=\"10\"/></Canvas>");
  Write("B.skn", "<Canvas Width=\"10\" Height=\"10\"><Embed Name=\"A\" Width=\"10\" Height=\"10\"/></Canvas>");
  const RECT placement{0, 0, 10, 10};
  auto* self = dynamic_cast<CLayerWnd*>(
      controller_->LoadFile((shell_.skinFolder + u"Self.skn").c_str(), parent_, &placement));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(CountElements(self), 2) << "the canvas and its text; neither embed";
  // The refusal can be read from the last error even though the load itself succeeded.
  EXPECT_NE(controller_->LastError().find(u"embed cycle"), std::u16string::npos);
  auto* a = dynamic_cast<CLayerWnd*>(controller_->LoadFile((shell_.skinFolder + u"A.skn").c_str(), parent_, &placement));
  ASSERT_NE(a, nullptr);
  // One canvas from each file. The embed in B is where the cycle closes, so that is the one left
  // out.
  EXPECT_EQ(CountElements(a), 2) << "A holds B, B does not hold A again";
}

// Distinct files embedded in a chain stop at the embed limit; each file nests deeply
// too, and all together never nest deeper than one file may (the stack one load
// needs is bounded by that of one deep file).
TEST_F(SknContainersTest, EmbedChainsStopAtTheEmbedLimitAndTheTotalNesting) {
  // Four more files than the limit allows, so the chain is cut by the limit and not by running out
  // of files. The last file names one that is not written.
  const int files = kMaxEmbedDepth + 4;
  for (int i = 0; i < files; ++i) {
    Write("Chain" + std::to_string(i) + ".skn",
          "<Canvas Width=\"10\" Height=\"10\"><Embed Name=\"Chain" + std::to_string(i + 1) +
              "\" Width=\"10\" Height=\"10\"/></Canvas>");
  }
  const RECT placement{0, 0, 10, 10};
  auto* chain = dynamic_cast<CLayerWnd*>(
      controller_->LoadFile((shell_.skinFolder + u"Chain0.skn").c_str(), parent_, &placement));
  ASSERT_NE(chain, nullptr);
  // The outermost canvas is level 0 and each embedded file adds one level, so the deepest level
  // equals the number of embeds that were followed.
  EXPECT_EQ(DeepestLevel(chain), kMaxEmbedDepth);

  // Three files of 200 canvases would nest 600 deep if all of them loaded.
  const int levels = 200;
  for (int i = 0; i < 3; ++i) {
    std::string text;
    for (int l = 0; l < levels; ++l) text += "<Canvas Width=\"10\" Height=\"10\">";
    text += "<Embed Name=\"Deep" + std::to_string(i + 1) + "\" Width=\"10\" Height=\"10\"/>";
    for (int l = 0; l < levels; ++l) text += "</Canvas>";
    Write("Deep" + std::to_string(i) + ".skn", text);
  }
  auto* deep = dynamic_cast<CLayerWnd*>(
      controller_->LoadFile((shell_.skinFolder + u"Deep0.skn").c_str(), parent_, &placement));
  ASSERT_NE(deep, nullptr);
  // The first file alone reaches level 199, since its outer canvas is level 0. Anything above 200
  // must come from the second.
  EXPECT_GT(DeepestLevel(deep), levels) << "the second file loads in part";
  EXPECT_LE(DeepestLevel(deep), static_cast<int>(kSknMaxNesting));
}

// Files that each embed the next twice double what one load makes per level: the
// load stops making elements at its bound and ends.
TEST_F(SknContainersTest, OneLoadMakesABoundedNumberOfElements) {
  // Level n of this tree holds 2 to the power n canvases. The chain stays within the embed limit,
  // so it is the bound on elements that has to end it.
  for (int i = 0; i < kMaxEmbedDepth; ++i) {
    const std::string next = "Twice" + std::to_string(i + 1);
    Write("Twice" + std::to_string(i) + ".skn",
          "<Canvas Width=\"10\" Height=\"10\"><Embed Name=\"" + next + "\" Width=\"10\" Height=\"10\"/>"
          "<Embed Name=\"" + next + "\" Width=\"10\" Height=\"10\"/></Canvas>");
  }
  const RECT placement{0, 0, 10, 10};
  auto* top = dynamic_cast<CLayerWnd*>(
      controller_->LoadFile((shell_.skinFolder + u"Twice0.skn").c_str(), parent_, &placement));
  ASSERT_NE(top, nullptr);
  const int made = CountElements(top);
  // The outermost file's own three, and what the files inside make together.
  EXPECT_LE(made, kSknMaxElementsInside + 3);
  // Each file makes a canvas and two embeds, of which the canvas joins the tree.
  EXPECT_GT(made, kSknMaxElementsInside / 4);
  // The bound is per load: the next load makes its own elements.
  EXPECT_NE(Load("<Canvas><TextBlock Text=\"x\"/></Canvas>"), nullptr);
}

// An embedded file over its own bound is cut; the file that embeds it, before and
// after the embed, and a second embedded file stay whole.
TEST_F(SknContainersTest, AnOversizedEmbeddedFileIsCutAndTheWindowAroundItStaysWhole) {
  std::string big = "<Canvas Width=\"10\" Height=\"10\">";
  // 500 canvases over the bound, so the cut falls inside this file and not at its end.
  for (int i = 0; i < kSknMaxElementsPerLoad + 500; ++i) big += "<Canvas/>";
  big += "</Canvas>";
  Write("Big.skn", big);
  Write("Small.skn", "<Canvas Width=\"10\" Height=\"10\"><TextBlock Name=\"SmallText\" Text=\"s\"/></Canvas>");
  auto* window = dynamic_cast<CLayerWnd*>(
      Load("<Canvas Width=\"300\" Height=\"200\"><TextBlock Name=\"Before\" Text=\"b\"/>"
           "<Embed Name=\"Big\" Width=\"10\" Height=\"10\"/><TextBlock Name=\"After\" Text=\"a\"/>"
           "<Embed Name=\"Small\" Width=\"10\" Height=\"10\"/><TextBlock Name=\"Last\" Text=\"l\"/></Canvas>"));
  ASSERT_NE(window, nullptr);
  // Each embed's load starts its own last error: the big file's trace is read from
  // a load of it alone.
  const RECT placement{0, 0, 10, 10};
  // Loaded beside the window under the same root; window still points at the first load and stays
  // valid.
  IxSkinObject* alone = controller_->LoadFile(WindowsPath("Big.skn").c_str(), parent_, &placement);
  ASSERT_NE(alone, nullptr);
  // The message spells out the bound as 8192, so a change to kSknMaxElementsPerLoad also needs a
  // change to this text.
  EXPECT_NE(controller_->LastError().find(u"Big.skn: more than 8192 elements; the rest of this file is skipped"),
            std::u16string::npos)
      << std::string(controller_->LastError().begin(), controller_->LastError().end());
  std::vector<std::u16string> names;
  CLayerWnd* bigCanvas = nullptr;
  for (int i = 0; i < window->GetChildCount(); ++i) {
    CLayerWnd* child = window->GetChild(i);
    if (auto* control = dynamic_cast<IxSkinCtrl*>(child)) names.push_back(control->GetName());
    // The embedded canvases have no names. More than 100 children is enough to pick out the big
    // one, as no other canvas here comes near that.
    if (child->GetChildCount() > 100) bigCanvas = child;
  }
  for (const char16_t* name : {u"Before", u"After", u"Last"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "the window's own element is there";
  ASSERT_NE(bigCanvas, nullptr);
  // The count includes the canvas itself, so it has one child fewer than the bound.
  EXPECT_EQ(CountElements(bigCanvas), kSknMaxElementsPerLoad) << "the big file's canvas and the texts it had room for";
  bool smallWhole = false;
  for (int i = 0; i < window->GetChildCount(); ++i) {
    CLayerWnd* child = window->GetChild(i);
    // The small file's canvas has no name either, so it is recognised by its single child. The
    // result is gathered with |= so that later children cannot undo a match.
    if (child->GetChildCount() == 1)
      if (auto* text = dynamic_cast<IxSkinCtrl*>(child->GetChild(0))) smallWhole |= text->GetName() == u"SmallText";
  }
  EXPECT_TRUE(smallWhole) << "the second embedded file loads whole";
}

TEST_F(SknContainersTest, ReservedContentsGoToTheMainHandlerAndTheNearestHandler) {
  MainDialog main;
  // Made by the test and not by the shell's factory, so the test also has to release it at the
  // end.
  ContentHandler* frameHandler = new ContentHandler(&shell_.log);
  main.SetHandler(frameHandler);
  shell_.main = &main;
  // "Profiles" is a name the factory knows, so this canvas gets a handler of its own. That makes
  // it the nearest handler for the profile list, while the frame content goes to the main
  // dialog's.
  auto* page = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Name=\"Profiles\" Width=\"300\" Height=\"200\">"
           "<Embed Name=\"FrameContent\" Left=\"1\" Top=\"2\" Width=\"3\" Height=\"4\"/>"
           "<Embed Name=\"PanelProfileListContent\" Left=\"5\" Top=\"6\" Width=\"7\" Height=\"8\"/></Canvas>"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(frameHandler->frames.size(), 1u);
  // The record holds the parent as an IxSkinObject, so the panel is cast to that base before the
  // two pointers are compared.
  EXPECT_EQ(frameHandler->frames[0].first, static_cast<IxSkinObject*>(page));
  // Edges again: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(RectText(frameHandler->frames[0].second), "1,2,4,6");
  ASSERT_EQ(shell_.last->lists.size(), 1u);
  EXPECT_EQ(RectText(shell_.last->lists[0].second), "5,6,12,14");
  // The main handler could take a profile list as well, so an empty list shows that it was not
  // asked.
  EXPECT_TRUE(frameHandler->lists.empty());
  // Without a main dialog the frame content is left alone.
  shell_.main = nullptr;
  EXPECT_NE(Load("<Canvas><Embed Name=\"FrameContent\"/></Canvas>"), nullptr);
  // Still the one call from the first load.
  EXPECT_EQ(frameHandler->frames.size(), 1u);
  // Detached first, so that the dialog does not hold a handler that is gone.
  main.SetHandler(nullptr);
  frameHandler->Release();
}

TEST_F(SknContainersTest, WindowAttributesConfigureTheDialog) {
  CxSkinDialog dialog;
  CSknObject* window = NewSknWindow(&dialog);
  struct OpacityCase {
    const char16_t* value;
    int transparency;
  };
  // Transparency is the opposite of opacity in percent, with the opacity held between 0 and 1: 1.5
  // counts as 1 and gives 0, -1 counts as 0 and gives 100, and 0.25 gives 75.
  for (const OpacityCase& c : {OpacityCase{u"1.5", 0}, OpacityCase{u"-1", 100}, OpacityCase{u"0.25", 75}}) {
    EXPECT_EQ(window->SetAttribute(u"Opacity", c.value), 1);
    EXPECT_EQ(dialog.GetTransparency(), c.transparency) << skn_test::Narrow(c.value);
  }
  EXPECT_EQ(window->SetAttribute(u"Width", u"400"), 1);
  EXPECT_EQ(window->GetSize().cx, 400);
  EXPECT_EQ(dialog.GetFrameWidth(), 400);
  // A window element does not take a position from its markup.
  EXPECT_EQ(window->SetAttribute(u"Left", u"30"), 0);
  // The name is taken and stored even when the factory has no handler for it.
  EXPECT_EQ(window->SetAttribute(u"Name", u"NoSuchHandler"), 1);
  EXPECT_EQ(dialog.GetName(), u"NoSuchHandler");
  EXPECT_EQ(dialog.GetHandler(), nullptr);
  EXPECT_EQ(window->SetAttribute(u"Name", u"Page"), 1);
  EXPECT_EQ(dialog.GetHandler(), shell_.last);
  // The handler was given its panel but not refreshed: no file has been loaded here, only
  // attributes set.
  EXPECT_EQ(shell_.log, std::vector<std::string>{"panel"});
  EXPECT_EQ(window->SetAttribute(u"AutoHidden", u"True"), 1);
  EXPECT_EQ(dialog.GetAutoHide(), 1);
  EXPECT_EQ(window->SetAttribute(u"CornerRadius", u"8"), 1);
  EXPECT_EQ(dialog.GetCorner(), 8);
  EXPECT_EQ(window->SetAttribute(u"Stretch", u"None"), 1);
  EXPECT_EQ(dialog.GetBackgroundStretch(), 1);
  EXPECT_EQ(window->SetAttribute(u"AllowsTransparency", u"True"), 1);
  // An empty height is answered 1 here, whereas the canvas answers 0 to an empty value.
  EXPECT_EQ(window->SetAttribute(u"Height", u""), 1);
  // A side larger than the screen is refused (its buffers would take gigabytes), and
  // so is a negative one; the size before is kept.
  platform::win32::test::SetSystemMetric(SM_CXSCREEN, 1280);
  platform::win32::test::SetSystemMetric(SM_CYSCREEN, 1024);
  // Exactly the height of the screen is still accepted, so the limit itself is allowed.
  EXPECT_EQ(window->SetAttribute(u"Height", u"1024"), 1);
  EXPECT_EQ(dialog.GetFrameHeight(), 1024);
  for (const char16_t* negative : {u"-1", u"-2147483648"}) {
    // A refused size is answered 1 all the same; the refusal shows only in the unchanged frame.
    EXPECT_EQ(window->SetAttribute(u"Height", negative), 1);
    EXPECT_EQ(dialog.GetFrameHeight(), 1024) << skn_test::Narrow(negative);
  }
  // 1281 is one more than the screen's width, and the two extremes are the largest and the
  // smallest int.
  for (const char16_t* huge : {u"20000", u"1281", u"2147483647", u"-1", u"-2147483648"}) {
    EXPECT_EQ(window->SetAttribute(u"Width", huge), 1);
    EXPECT_EQ(dialog.GetFrameWidth(), 400) << skn_test::Narrow(huge);
    // The element keeps a size of its own beside the dialog's, and both have to stay at 400.
    EXPECT_EQ(window->GetSize().cx, 400);
  }
  EXPECT_EQ(window->SetAttribute(u"Height", u"1025"), 1);
  EXPECT_EQ(dialog.GetFrameHeight(), 1024);
  EXPECT_EQ(window->SetAttribute(u"Width", u"1280"), 1);
  EXPECT_EQ(dialog.GetFrameWidth(), 1280);
  // The screen size is shared by all tests in the process, so it is set to 1920 by 1080 for those
  // that run after this one.
  platform::win32::test::SetSystemMetric(SM_CXSCREEN, 1920);
  platform::win32::test::SetSystemMetric(SM_CYSCREEN, 1080);
  // The element goes before the dialog it configures, which is a local object and ends after this
  // line.
  window->Release();
}

TEST_F(SknContainersTest, StaticAttributesAndAMissingSourceLeaveTheRestLoading) {
  const std::u16string ok = Png("ok.png", 12, 9);
  // The two elements differ in spelling on purpose: "wrap" against "Wrap", four border numbers
  // against three, and "True" against "true". The missing source stands before Stretch, so the
  // stretch shows whether loading went on.
  auto* page = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Width=\"300\" Height=\"200\">"
           "<TextBlock Name=\"T\" Text=\"Hello\" TextWrapping=\"wrap\" BorderLine=\"1,0,1,0\""
           " BorderLineColor=\"#FF102030\" PickColorControl=\"True\" Source=\"missing.png\" Stretch=\"None\"/>"
           "<Image Name=\"I\" Source=\"ok.png\" TextWrapping=\"Wrap\" BorderLine=\"1,1,1\" PickColorControl=\"true\"/>"
           "</Canvas>"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetChildCount(), 2);
  auto* text = ChildOf<CxSkinStatic>(page, 0);
  ASSERT_NE(text, nullptr);
  // The lower-case "wrap" is not recognised, so the text stays on one line. The exact "Wrap" of
  // the second element gives 0.
  EXPECT_EQ(text->GetTextFormatFlags(), kStaticNoWrap);
  EXPECT_EQ(RectText(text->GetBorders()), "1,0,1,0");
  EXPECT_EQ(text->GetBorderColor(), 0xFF102030u);
  EXPECT_EQ(text->GetPickMode(), 1);
  EXPECT_EQ(text->GetImage(), nullptr);
  // "None" is 1, read after the source that failed.
  EXPECT_EQ(text->GetBackgroundStretch(), 1);
  auto* image = ChildOf<CxSkinStatic>(page, 1);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->GetImage(), nullptr);
  EXPECT_EQ(image->GetTextFormatFlags(), 0);
  // Three numbers are not a border, so no side is set.
  EXPECT_EQ(RectText(image->GetBorders()), "0,0,0,0");
  // Picking needs exactly "True".
  EXPECT_EQ(image->GetPickMode(), 0);
  RECT r;
  image->GetRect(&r);
  EXPECT_EQ(RectText(r), "0,0,12,9");  // sized from its image
}

TEST_F(SknContainersTest, ShapeAttributesSkipMalformedPointsAndStops) {
  // The first shape has points with one and with three numbers and a stop without a colour. The
  // second has an unknown type and stops that run backwards. The third gives its start point
  // before its width.
  auto* page = dynamic_cast<CxSkinPanel*>(
      Load("<Canvas Width=\"300\" Height=\"200\">"
           "<Shape Width=\"100\" Height=\"60\" Type=\"Triangle\" Fill=\"Gradient\" Gradient.StartPoint=\"0.5\""
           " Gradient.EndPoint=\"0.5,1,2\" Gradient.Stops=\"0,#FFFF0000;0.5;1,#FF0000FF\"/>"
           "<Shape Width=\"100\" Height=\"60\" Type=\"Box\" Fill=\"Solid\" Solid.Color=\"#FF00FF00\""
           " Gradient.StartPoint=\"0.5,0\" Gradient.EndPoint=\"0.5,1\""
           " Gradient.Stops=\"0.5,#FFFF0000;0.2,#FF0000FF\"/>"
           "<Shape Gradient.StartPoint=\"0.5,0.5\" Width=\"100\" Type=\"Ellipse\" Fill=\"None\"/></Canvas>"));
  ASSERT_NE(page, nullptr);
  auto* first = ChildOf<CxSkinShape>(page, 0);
  auto* second = ChildOf<CxSkinShape>(page, 1);
  auto* third = ChildOf<CxSkinShape>(page, 2);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->GetShapeType(), kShapeTriangle);
  EXPECT_EQ(first->GetFillType(), kFillGradient);
  // "0.5" is a single number and not a point, so the start keeps its 0. The end point with three
  // numbers is dropped in the same way.
  EXPECT_EQ(first->GetGradientStart().x, 0);
  EXPECT_EQ(first->GetGradientEnd().y, 0);
  // "0.5" has no colour and is skipped, while the stops on both sides of it remain.
  ASSERT_EQ(first->GetStops().size(), 2u);
  EXPECT_EQ(first->GetStops()[1]->color, 0xFF0000FFu);
  // "Box" is not a known type and leaves the value at 0.
  EXPECT_EQ(second->GetShapeType(), 0);
  EXPECT_EQ(second->GetFillType(), kFillSolid);
  EXPECT_EQ(second->GetColor(), 0xFF00FF00u);
  // Points are fractions of the shape's size: 0.5 of 100 gives x 50, and 1 of 60 gives y 60.
  EXPECT_EQ(second->GetGradientStart().x, 50);
  EXPECT_EQ(second->GetGradientEnd().y, 60);
  EXPECT_TRUE(second->IsVerticalGradient());
  // The second stop lies at 0.2, before the 0.5 already stored, and is dropped.
  EXPECT_EQ(second->GetStops().size(), 1u);
  // The start point came before the width, so its x is 0.
  EXPECT_EQ(third->GetGradientStart().x, 0);
  EXPECT_EQ(third->GetShapeType(), kShapeEllipse);
  // "None" is fill type 0, and the fill does not keep the ellipse type from being set.
  EXPECT_EQ(third->GetFillType(), 0);
}

}  // namespace
