// The SkinMenu and SkinMenuItem elements: their attributes as tables read back from
// real menus and items, and files loaded through the controller into an existing
// menu (entries in markup order with the control ids), under a wrong parent, with an
// image that cannot be loaded, and as a new menu.
#include "SknMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SkinMenu.h"
#include "SkinPanel.h"
#include "SknController.h"
#include "SknTestSupport.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeShell;
namespace gt = platform::win32::gdi::test;

// Copies each UTF-16 unit into one char, so just the ASCII range comes through unchanged. That is
// enough for the names, values and font face compared here, and it lets them be joined with
// numbers into one expected string.
std::string Text(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Gives each test a skin folder with two pictures and a style dictionary. A controller is made on
// first use, so a test on a single attribute can work on the element alone, while the load tests
// go through markup files written by the test itself.
class SknMenuTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    // Relative picture names in the markup are resolved against this folder: "missing.png" turns
    // up as C:\missing.png in the error text checked further down.
    shell_.skinFolder = u"C:\\";
    Png("back.png", 20, 10);
    Png("icon.png", 16, 16);
    // Has to be on disk before the first call of Controller(), because a controller created
    // without the dictionary has no parser and fails every load. The Control entry is empty, so no
    // style setter mixes with the values under test.
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
  }
  void TearDown() override {
    // Still null in a test that made no load. The controller is let go before the base fixture
    // takes down what it set up.
    if (controller_ != nullptr) controller_->Release();
    GdiplusFixture::TearDown();
  }
  // Writes an opaque grey picture of w by h pixels. The ASSERT leaves just this function when
  // saving fails; SetUp carries on after it, and the failure is still recorded against the test.
  void Png(const std::string& name, int w, int h) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF808080);
    ASSERT_TRUE(gt::SavePng(Drive() / name, pixels, w, h, false));
  }
  CSknController* Controller() {
    if (controller_ == nullptr) controller_ = CSknController::Create();
    return controller_;
  }
  // Fills an existing menu from markup and returns 1 for success or 0 for a failed load. The null
  // rectangle matters: with one, the load would make a new root instead of using the menu. Each
  // call rewrites the same Menu.skn, so a second call in a test replaces the file but keeps what
  // the menu already holds.
  int LoadInto(CxSkinMenu* menu, const std::string& markup) {
    const std::u16string path = WriteFile("Menu.skn", markup);
    return Controller()->LoadInto(path.c_str(), menu, nullptr);
  }
  // One attribute on a fresh element, then `read` on its menu or item.
  static std::string MenuAttribute(const char16_t* name, const char16_t* value, int* taken,
                                   const std::function<std::string(CxSkinMenu&)>& read) {
    // The menu is owned here and outlives its element. Reading after the element's release shows
    // that the attribute was stored in the menu itself, and that the release leaves a menu it was
    // handed alive.
    CxSkinMenu menu;
    CSknObject* element = NewSknMenu(&menu);
    *taken = element->SetAttribute(name, value);
    element->Release();
    return read(menu);
  }

  class Root : public CxSkinCtrl {};
  FakeShell shell_;
  CSknController* controller_ = nullptr;
};

TEST_F(SknMenuTest, MenuAttributesSetTheMenu) {
  using Reader = std::function<std::string(CxSkinMenu&)>;
  const auto rect = [](RECT r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  const Reader color = [](CxSkinMenu& m) { return std::to_string(m.GetBackgroundColor()); };
  const Reader image = [](CxSkinMenu& m) { return std::string(m.GetBackgroundImage() ? "image" : "none"); };
  // This reader and the next hold the local rect lambda by reference, so they must not be kept
  // beyond this test body.
  const Reader back = [&](CxSkinMenu& m) { return rect(m.GetBackgroundMargin()); };
  const Reader items = [&](CxSkinMenu& m) { return rect(m.GetItemMargin()); };
  const Reader maxWidth = [](CxSkinMenu& m) { return std::to_string(m.GetMaxWidth()); };
  // Just the exact word "True" switches this on. "true" and "Yes" still count as taken, with
  // result 1, but leave the menu at 0.
  const Reader dynamic = [](CxSkinMenu& m) { return std::to_string(m.GetDynamicWidth()); };
  const Reader align = [](CxSkinMenu& m) { return std::to_string(m.GetTrackingAlign()); };
  const Reader offset = [](CxSkinMenu& m) {
    return std::to_string(m.GetTrackingOffset().x) + "," + std::to_string(m.GetTrackingOffset().y);
  };
  // Transparency is the reverse of opacity in percent: 0.9 reads back as 10. Values outside 0 to 1
  // are limited first, so 2 gives 0 and -1 gives 100.
  const Reader transparency = [](CxSkinMenu& m) { return std::to_string(m.GetTransparency()); };
  const Reader border = [](CxSkinMenu& m) { return std::to_string(m.GetBorderWidth()); };
  const Reader borderColor = [](CxSkinMenu& m) { return std::to_string(m.GetBorderColor()); };
  struct Case {
    const char16_t* name;
    const char16_t* value;
    // What SetAttribute returns: 1 when the name is handled, even if the value has no effect, and
    // 0 for a foreign name or an empty value.
    int taken;
    Reader read;
    std::string want;
  } cases[] = {
      {u"Background", u"#FF102030", 1, color, std::to_string(0xFF102030u)},
      {u"Background", u"", 0, color, std::to_string(0xFFFFFFFFu)},
      {u"Image.Background", u"back.png", 1, image, "image"},
      {u"Margin.Background", u"8,1,2,6", 1, back, "8,1,2,6"},
      {u"Margin.Item", u"3,4,5,6", 1, items, "3,4,5,6"},
      {u"MaxWidth", u"180", 1, maxWidth, "180"},
      {u"DynamicWidth", u"True", 1, dynamic, "1"},
      {u"DynamicWidth", u"true", 1, dynamic, "0"},
      {u"DynamicWidth", u"Yes", 1, dynamic, "0"},
      {u"TrackingAlign", u"Top", 1, align, "1"},
      {u"TrackingAlign", u"Bottom", 1, align, "0"},
      {u"TrackingOffset", u"-4,7", 1, offset, "-4,7"},
      {u"Opacity", u"0.9", 1, transparency, "10"},
      {u"Opacity", u"2", 1, transparency, "0"},
      {u"Opacity", u"-1", 1, transparency, "100"},
      {u"Border", u"3", 1, border, "3"},
      {u"Border.Color", u"#FFFF0000", 1, borderColor, std::to_string(0xFFFF0000u)},
      // No common attributes, no other names.
      {u"Left", u"10", 0, offset, "0,0"},
      {u"Margin", u"1,1,1,1", 0, items, "0,0,0,0"},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither result. The first expectation makes the call that fills
    // it, so the check of taken has to come second.
    int taken = -1;
    EXPECT_EQ(MenuAttribute(c.name, c.value, &taken, c.read), c.want) << Text(c.name) << "=" << Text(c.value);
    EXPECT_EQ(taken, c.taken) << Text(c.name);
  }
}

TEST_F(SknMenuTest, ItemAttributesSetTheItemAndItsStates) {
  using Reader = std::function<std::string(CxSkinMenuItem&)>;
  // Flags do not add up: "Disabled Checked" reads 8 rather than 10, and "Checked|Separator" reads
  // 2048. Case counts too, so "checked" leaves 0.
  const Reader flags = [](CxSkinMenuItem& i) { return std::to_string(i.GetFlags()); };
  // "None" is stored as 3, which differs from the 0 of an item that was given no Effect at all.
  const Reader effect = [](CxSkinMenuItem& i) { return std::to_string(i.GetEffect()); };
  const Reader text = [](CxSkinMenuItem& i) { return Text(i.GetName()) + "/" + Text(i.GetContent()); };
  // Height, title width, skip title and draw content, in that order. An untouched item reads
  // 24/24/0/1, so each row changes a single part of it.
  const Reader sizes = [](CxSkinMenuItem& i) {
    return std::to_string(i.GetItemHeight()) + "/" + std::to_string(i.GetTitleWidth()) + "/" +
           std::to_string(i.GetSkipTitleDrawing()) + "/" + std::to_string(i.GetDrawTextContent());
  };
  // One digit for each image slot, counted from 0: "00100" means that just slot 2, the icon, is
  // filled. A picture put in the wrong slot shows up as well as a missing one.
  const Reader images = [](CxSkinMenuItem& i) {
    std::string out;
    for (int n = 0; n < CxSkinMenuItem::kImages; ++n) out += i.GetImage(n) ? "1" : "0";
    return out;
  };
  // Builds a reader for one state, 0 for the Normal prefix and 1 for Over. The index is captured
  // by value because the parameter is gone by the time the reader runs.
  const auto state = [](int s) {
    return Reader([s](CxSkinMenuItem& i) {
      const CxSkinMenuItem::State* r = i.GetState(s);
      return std::to_string(r->textColor) + "/" + std::to_string(r->backColor) + "/" + Text(r->fontFamily) + "/" +
             std::to_string(r->fontStyle) + "/" + std::to_string(r->fontHeight) + "/" +
             (r->contentImage ? "c" : "-") + (r->backgroundImage ? "b" : "-");
    });
  };
  const std::string face = Text(CxSkinCtrl::DefaultFontFace());
  const std::string black = std::to_string(0xFF000000u);
  // The text of an untouched state. Its last two characters mark the content and background
  // images, so the image rows cut them off and append "c-" or "-b".
  const std::string plain = black + "/" + black + "/" + face + "/0/9/--";
  // An item has one light color for both states: either prefix sets it, while the bare name
  // without a prefix is refused and the default stays.
  const Reader glow = [](CxSkinMenuItem& i) { return std::to_string(i.GetLightColor()); };
  struct Case {
    const char16_t* name;
    const char16_t* value;
    // Matters to the font height rows: 12 reads back as 12 at 96 dpi and as 9 at 120, which fits
    // 12 * 96 / 120 = 9.6 with the fraction dropped. 12.9 likewise gives 12, and the result is
    // kept between 1 and 100, as the rows for 0 and 250 show.
    int dpi;
    int taken;
    Reader read;
    std::string want;
  } cases[] = {
      {u"Name", u"TextBox_Copy", 96, 1, text, "TextBox_Copy/"},
      {u"Content", u"Copy", 96, 1, text, "/Copy"},
      {u"Content", u"ml_copy", 96, 1, text, "/Kopieren"},
      {u"Height", u"30", 96, 1, sizes, "30/24/0/1"},
      {u"TitleWidth", u"40", 96, 1, sizes, "24/40/0/1"},
      {u"SkipTitleDrawing", u"True", 96, 1, sizes, "24/24/1/1"},
      {u"DrawTextContent", u"False", 96, 1, sizes, "24/24/0/0"},
      {u"Flags", u"Separator", 96, 1, flags, "2048"},
      {u"Flags", u"Checked", 96, 1, flags, "8"},
      {u"Flags", u"Disabled", 96, 1, flags, "2"},
      {u"Flags", u"Disabled Checked", 96, 1, flags, "8"},
      {u"Flags", u"Checked|Separator", 96, 1, flags, "2048"},
      {u"Flags", u"checked", 96, 1, flags, "0"},
      {u"Effect", u"Image", 96, 1, effect, "1"},
      {u"Effect", u"ColorMasking", 96, 1, effect, "2"},
      {u"Effect", u"None", 96, 1, effect, "3"},
      {u"Image.Icon", u"icon.png", 96, 1, images, "00100"},
      {u"Image.Check", u"icon.png", 96, 1, images, "00010"},
      {u"Image.SubMenu", u"icon.png", 96, 1, images, "00001"},
      {u"Image.Separator", u"icon.png", 96, 1, images, "10000"},
      {u"Over.Text.Foreground", u"#FFFF0000", 96, 1, state(1),
       std::to_string(0xFFFF0000u) + "/" + black + "/" + face + "/0/9/--"},
      {u"over.Text.Foreground", u"#FFFF0000", 96, 0, state(1), plain},
      {u"Normal.Background", u"#FF00FF00", 96, 1, state(0),
       black + "/" + std::to_string(0xFF00FF00u) + "/" + face + "/0/9/--"},
      {u"Normal.Text.FontName", u"Arial", 96, 1, state(0), black + "/" + black + "/Arial/0/9/--"},
      {u"Over.Text.FontWeight", u"Bold", 96, 1, state(1), black + "/" + black + "/" + face + "/1/9/--"},
      {u"Over.Text.FontWeight", u"bold", 96, 1, state(1), plain},
      {u"Normal.Text.FontHeight", u"12", 96, 1, state(0), black + "/" + black + "/" + face + "/0/12/--"},
      {u"Normal.Text.FontHeight", u"12", 120, 1, state(0), black + "/" + black + "/" + face + "/0/9/--"},
      {u"Normal.Text.FontHeight", u"12.9", 96, 1, state(0), black + "/" + black + "/" + face + "/0/12/--"},
      {u"Normal.Text.FontHeight", u"0", 96, 1, state(0), black + "/" + black + "/" + face + "/0/1/--"},
      {u"Normal.Text.FontHeight", u"250", 96, 1, state(0), black + "/" + black + "/" + face + "/0/100/--"},
      {u"Normal.Image.Content", u"icon.png", 96, 1, state(0), plain.substr(0, plain.size() - 2) + "c-"},
      {u"Over.Image.Background", u"icon.png", 96, 1, state(1), plain.substr(0, plain.size() - 2) + "-b"},
      {u"Over.Image.Background", u"icon.png", 96, 1, state(0), plain},
      {u"Over.LightColor", u"#FF0000FF", 96, 1, glow, std::to_string(0xFF0000FFu)},
      {u"Normal.LightColor", u"#FF0000FF", 96, 1, glow, std::to_string(0xFF0000FFu)},
      {u"LightColor", u"#FF0000FF", 96, 0, glow, std::to_string(0x3C288CF0u)},
      {u"Normal", u"#FF0000FF", 96, 0, state(0), plain},
      {u"Over.Unknown", u"1", 96, 0, state(1), plain},
      {u"Text", u"Common", 96, 0, text, "/"},
      {u"Name", u"", 96, 0, text, "/"},
  };
  // Content that matches a key of this table is replaced by its translation; "Copy" has no entry
  // and is kept as written.
  shell_.translations[u"ml_copy"] = u"Kopieren";
  for (const Case& c : cases) {
    // Set before the attribute is applied, since the font height is converted with the resolution
    // in force at that moment.
    shell_.dpi = c.dpi;
    CSknObject* element = NewSknMenuItem();
    // Here the element made the item itself and the item goes with it, so it is read before the
    // release, the other way round from the menu test.
    auto* item = dynamic_cast<CxSkinMenuItem*>(element->GetSkinObject());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(element->SetAttribute(c.name, c.value), c.taken) << Text(c.name);
    EXPECT_EQ(c.read(*item), c.want) << Text(c.name) << "=" << Text(c.value) << " at " << c.dpi;
    element->Release();
  }
}

TEST_F(SknMenuTest, AFileLoadedIntoAMenuAddsItsItemsInOrderWithTheirIds) {
  CxSkinMenu menu;
  ASSERT_EQ(LoadInto(&menu,
                     "<SkinMenu Background=\"#FF203040\" Margin.Item=\"2,3,4,5\" TrackingAlign=\"Top\">"
                     "  <SkinMenuItem Name=\"TextBox_Cut\" Content=\"Cut\" Height=\"22\"/>"
                     "  <SkinMenuItem Flags=\"Separator\" Image.Separator=\"back.png\"/>"
                     "  <SkinMenuItem Name=\"TextBox_Copy\" Content=\"Copy\" Flags=\"Disabled\"/>"
                     "</SkinMenu>"),
            1);
  EXPECT_EQ(menu.GetBackgroundColor(), 0xFF203040u);
  EXPECT_EQ(menu.GetTrackingAlign(), 1);
  // The margin lists left, top, right, bottom, so the top of "2,3,4,5" is 3.
  EXPECT_EQ(menu.GetItemMargin().top, 3);
  ASSERT_EQ(menu.GetItemCount(), 3);
  auto* cut = dynamic_cast<CxSkinMenuItem*>(menu.GetItem(0));
  auto* rule = dynamic_cast<CxSkinMenuItem*>(menu.GetItem(1));
  auto* copy = dynamic_cast<CxSkinMenuItem*>(menu.GetItem(2));
  EXPECT_EQ(cut->GetName(), u"TextBox_Cut");
  EXPECT_EQ(cut->GetItemHeight(), 22);
  EXPECT_EQ(cut->GetEffect(), 0) << "without Effect the item keeps its own default";
  EXPECT_EQ(rule->GetFlags(), 0x800);
  // Matches the height of back.png, which is 20 wide and 10 high; the markup gives this entry no
  // Height.
  EXPECT_EQ(rule->GetHeight(), 10);
  EXPECT_EQ(copy->GetFlags(), 2);
  EXPECT_EQ(cut->GetOwner(), static_cast<IxSkinObject*>(static_cast<CxSkinObject*>(&menu)));
  // Command ids are the control ids, in document order.
  EXPECT_GT(cut->GetId(), 10000);
  // The separator's element uses up a control id as well: with n for the first entry the separator
  // takes n + 1 and the last entry n + 2, although the separator itself reports 0 below.
  EXPECT_EQ(copy->GetId(), cut->GetId() + 2);
  EXPECT_EQ(rule->GetId(), 0);

  // The root's tag only picks its style: a second file of another root adds to the menu.
  ASSERT_EQ(LoadInto(&menu, "<Window><SkinMenuItem Name=\"TextBox_Paste\" Content=\"Paste\"/></Window>"), 1);
  // The three entries of the first load stay, and the new one is appended at index 3.
  ASSERT_EQ(menu.GetItemCount(), 4);
  EXPECT_EQ(menu.GetItem(3)->GetName(), u"TextBox_Paste");
}

TEST_F(SknMenuTest, ItemsUnderAnotherParentJoinNothing) {
  // A menu item under a panel and under a button: nothing is added anywhere, nothing
  // crashes, and the orphaned items go with their elements.
  Root root;
  root.Create(RECT{0, 0, 400, 300}, nullptr, 1);
  // The wrapper is an element of its own around the existing control. The test releases it
  // separately, and the page loaded through it stays in the root until its children are destroyed.
  CSknObject* parent = CSknObject::Wrap(&root);
  const std::u16string path =
      WriteFile("Page.skn",
                "<Canvas Width=\"100\" Height=\"50\">"
                "  <SkinMenuItem Name=\"lost\" Content=\"Lost\"/>"
                "  <Button Width=\"10\" Height=\"10\"><SkinMenuItem Name=\"under\" Content=\"Button\"/></Button>"
                "</Canvas>");
  const RECT placement{0, 0, 100, 50};
  IxSkinObject* page = Controller()->LoadFile(path.c_str(), parent, &placement);
  ASSERT_NE(page, nullptr);
  auto* panel = dynamic_cast<CxSkinPanel*>(page);
  ASSERT_NE(panel, nullptr);
  // The one child is the button; the menu item placed directly in the canvas is not counted as a
  // control.
  EXPECT_EQ(panel->GetChildCount(), 1);
  parent->Release();
  root.DestroyChildren();
}

TEST_F(SknMenuTest, AnItemImageThatCannotBeLoadedEndsTheLoad) {
  CxSkinMenu menu;
  EXPECT_EQ(LoadInto(&menu,
                     "<SkinMenu>"
                     "  <SkinMenuItem Name=\"first\" Content=\"First\"/>"
                     "  <SkinMenuItem Name=\"broken\" Image.Icon=\"missing.png\"/>"
                     "  <SkinMenuItem Name=\"never\" Content=\"Never\"/>"
                     "</SkinMenu>"),
            0);
  // A failed load is not rolled back: the entry finished before the bad picture stays in the menu,
  // the one with the picture is not added, and the third is not reached.
  ASSERT_EQ(menu.GetItemCount(), 1);
  EXPECT_EQ(menu.GetItem(0)->GetName(), u"first");
  EXPECT_NE(Controller()->LastError().find(u"LoadImage: failed to load C:\\missing.png"), std::u16string::npos);
}

TEST_F(SknMenuTest, NewMenusGoToTheCallerOrWithTheirElement) {
  Root root;
  root.Create(RECT{0, 0, 400, 300}, nullptr, 1);
  CSknObject* parent = CSknObject::Wrap(&root);
  const RECT placement{0, 0, 100, 50};
  // A menu at the root of a file is the caller's.
  const std::u16string menuPath =
      WriteFile("New.skn", "<SkinMenu MaxWidth=\"90\"><SkinMenuItem Name=\"a\" Content=\"A\"/></SkinMenu>");
  // The parent and the rectangle are needed even for a menu, because LoadFile returns null without
  // either of them.
  IxSkinObject* made = Controller()->LoadFile(menuPath.c_str(), parent, &placement);
  auto* menu = dynamic_cast<CxSkinMenu*>(made);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetMaxWidth(), 90);
  ASSERT_EQ(menu->GetItemCount(), 1);
  // Nothing else frees this menu: destroying the root's children at the end does not reach it.
  delete menu;
  // One nested in a page belongs to nobody and goes with its element (the leak check
  // of the sanitizer build holds this).
  const std::u16string pagePath = WriteFile(
      "Nested.skn", "<Canvas Width=\"100\" Height=\"50\"><SkinMenu><SkinMenuItem Name=\"b\"/></SkinMenu></Canvas>");
  // The page pointer need not be kept, as the page is a child of the root and goes with
  // DestroyChildren.
  ASSERT_NE(Controller()->LoadFile(pagePath.c_str(), parent, &placement), nullptr);
  parent->Release();
  root.DestroyChildren();
}

}  // namespace
