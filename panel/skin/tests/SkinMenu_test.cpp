// The popup menu on the headless back end: sizes and outlines from TrackPopup,
// separators and disabled items, hover, sub-menus, the glow timer on the virtual
// clock, choosing with the mouse and what the listener hears, read back from the
// menu, its window and the pixels it pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MenuFixture.h"
#include "SkinControlsException.h"
#include "SkinCtrl.h"

using skin_test::MenuFixture;
using skin_test::MenuHandler;
using skin_test::MenuLog;
namespace t = platform::win32::test;
using namespace Gdiplus;

namespace {

// The text width an item measures with: one line, ellipsis trimming, on the desktop.
int TextWidth(const std::u16string& text, int style, int points = 9) {
  // Measures independently of the menu classes, so that expected widths follow the fonts installed
  // where the test runs instead of being fixed numbers.
  GpFontFamily* family = nullptr;
  GdipCreateFontFamilyFromName(CxSkinCtrl::DefaultFontFace().c_str(), nullptr, &family);
  // The default face may be absent on the machine; the generic sans serif family then stands in,
  // since a font cannot be created without a family.
  if (family == nullptr) GdipGetGenericFontFamilySansSerif(&family);
  GpFont* font = nullptr;
  GdipCreateFont(family, static_cast<REAL>(points), style, UnitPoint, &font);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &format);
  GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
  GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
  HDC dc = ::GetDC(::GetDesktopWindow());
  GpGraphics* g = nullptr;
  GdipCreateFromHDC(dc, &g);
  // The box is far wider than the texts used here, so neither trimming nor wrapping shortens the
  // measured width.
  const RectF layout(0, 0, 10000, 100);
  RectF box;
  GdipMeasureString(g, text.c_str(), -1, font, &layout, format, &box, nullptr, nullptr);
  // The graphics object draws on the device context, so it goes before the context is released.
  GdipDeleteGraphics(g);
  ::ReleaseDC(::GetDesktopWindow(), dc);
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  // The fraction is dropped, not rounded, and the exact width comparisons below depend on that.
  return static_cast<int>(box.Width);
}

// Pixels are 0xAARRGGBB. The value is unsigned, so the shift brings in zeros and an alpha of 0xFF
// reads as 255, not -1.
int Alpha(uint32_t pixel) { return static_cast<int>(pixel >> 24); }
int Red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
int Green(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
int Blue(uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

// Writes an outline as one string such as (8,0)(99,0), so a mismatch shows the whole shape at
// once.
std::string Points(const std::vector<POINT>& points) {
  std::string out;
  for (const POINT& p : points) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return out;
}

class MenuTest : public MenuFixture {
 protected:
  // The darkest channel sum of the pushed pixels in the rectangle (client coordinates).
  uint32_t Darkest(CxSkinMenu* menu, RECT r) {
    uint32_t darkest = 0xFFFFFFFF;
    // One more than the sum of white, 765, so the first pixel read is taken even if it is white.
    // An empty rectangle returns the initial white.
    int best = 3 * 255 + 1;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t p = Shown(menu, x, y);
        const int sum = Red(p) + Green(p) + Blue(p);
        if (sum < best) best = sum, darkest = p;
      }
    return darkest;
  }
  // How far the pixels of the rectangle are from white, summed.
  long Ink(CxSkinMenu* menu, RECT r) {
    // White adds 0 and black 765 per pixel. Alpha is not looked at, so the sum makes sense for
    // areas with an opaque background.
    long ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t p = Shown(menu, x, y);
        ink += 3 * 255 - Red(p) - Green(p) - Blue(p);
      }
    return ink;
  }
};

// ---- Sizes -----------------------------------------------------------------------------------

TEST_F(MenuTest, ItemWidthIsTheWiderStateFontPlusTitleAndContentImage) {
  const std::u16string icon = Image("icon.png", 16, 16, 0xFFFF0000);
  // The constant 34 is the title width of 24 plus 10; a title of 40 gives 50 in the same way. The
  // 16 pixel content image adds 16 + 4 = 20, so an item with an image and no text measures 24 + 10
  // + 20 = 54.
  struct Case {
    const char* label;
    std::u16string content;
    int titleWidth;
    bool image;
    bool overBold;
    int want;
  } cases[] = {
      {"no text", u"", 24, false, false, 34},
      {"text, regular states", u"Volume", 24, false, false, TextWidth(u"Volume", 0) + 34},
      {"bold highlight is wider", u"Volume", 40, false, true, TextWidth(u"Volume", 1) + 50},
      {"content image adds its width and 4", u"Volume", 24, true, false, TextWidth(u"Volume", 0) + 34 + 20},
      {"image without text", u"", 24, true, false, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinMenuItem item;
    item.SetContent(c.content);
    item.SetTitleWidth(c.titleWidth);
    if (c.image) item.SetItemContentImage(0, icon);
    // Makes state 1 alone bold while state 0 stays regular. The width must still be the bold one,
    // so that highlighting an item does not need a wider menu.
    if (c.overBold) item.SetFontWeight(1, 1);
    EXPECT_EQ(item.MeasureWidth(nullptr), c.want);
  }
}

TEST_F(MenuTest, StateRecordsStartRegularAtNinePointsAndBadStatesAreIgnored) {
  CxSkinMenuItem item;
  for (int state = 0; state < 3; ++state) {
    const CxSkinMenuItem::State* s = item.GetState(state);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fontStyle, 0);
    EXPECT_EQ(s->fontHeight, 9);
    EXPECT_EQ(s->fontFamily, CxSkinCtrl::DefaultFontFace());
    EXPECT_EQ(s->textColor, 0xFF000000u);
  }
  // The first two values lie just outside the valid states 0 to 2, the third far outside.
  for (int bad : {-1, 3, 1000}) {
    item.SetTextColor(bad, 0xFF112233);
    item.SetBackColor(bad, 0xFF112233);
    item.SetFontName(bad, u"Nothing");
    item.SetFontWeight(bad, 1);
    item.SetFontHeight(bad, 30);
    // With a valid state a path that cannot be loaded throws, so the state has to be checked
    // before the file is opened for this call to pass quietly.
    item.SetItemContentImage(bad, u"C:\\missing.png");
    item.SetBackgroundImage(bad, u"C:\\missing.png");
    EXPECT_EQ(item.GetState(bad), nullptr);
  }
  for (int state = 0; state < 3; ++state) {
    EXPECT_EQ(item.GetState(state)->textColor, 0xFF000000u);
    EXPECT_EQ(item.GetState(state)->fontHeight, 9);
  }
  // A fresh item has a title width of 24, and 24 + 10 = 34 shows that none of the ignored calls
  // changed the measurement.
  EXPECT_EQ(item.MeasureWidth(nullptr), 34);
}

TEST_F(MenuTest, MenuWidthFollowsTheMaximumAndDynamicWidth) {
  const int narrow = TextWidth(u"A", 0) + 34;
  const int wide = TextWidth(u"Equaliser presets and more", 0) + 34;
  // The cases with a maximum of 60 need one item below it and one above. Text widths depend on the
  // font, so this is confirmed before the table is used.
  ASSERT_LT(narrow, 60);
  ASSERT_GT(wide, 60);
  // The maximum limits the content, not the window: margins of 5 and 7 come on top, so a content
  // width of 60 gives a menu 72 wide. A maximum of 0 means no limit, whatever the dynamic setting.
  struct Case {
    const char* label;
    int maxWidth;
    int dynamic;
    int content;
  } cases[] = {
      {"no maximum: the widest item", 0, 1, wide},
      {"no maximum, not dynamic: still no limit", 0, 0, wide},
      {"dynamic: items above the maximum are cut to it", 60, 1, 60},
      {"dynamic: a wide maximum keeps the widest item", 500, 1, wide},
      {"not dynamic: every item takes the maximum", 500, 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinMenu* menu = NewMenu(u"Sizes");
    // The order is left, top, right, bottom. The two item heights of 20 and 30 plus 3 + 4 give the
    // window height of 57.
    menu->SetItemMargin(5, 3, 7, 4);
    menu->SetMaxWidth(c.maxWidth);
    menu->SetDynamicWidth(c.dynamic);
    Item(menu, u"a", u"A", 1, 20);
    Item(menu, u"b", u"Equaliser presets and more", 2, 30);
    ASSERT_EQ(menu->TrackPopup(100, 100), 1);
    EXPECT_EQ(menu->GetMenuSize().cx, 5 + 7 + c.content);
    EXPECT_EQ(menu->GetMenuSize().cy, 3 + 4 + 50);
    EXPECT_EQ(menu->GetContentWidth(), c.content);
    // The items area starts inside the left and top margins and leaves out the right and bottom
    // ones, so its height is the 50 of the items alone.
    const RECT area = menu->GetItemsArea();
    EXPECT_EQ(area.left, 5);
    EXPECT_EQ(area.top, 3);
    EXPECT_EQ(area.right, 5 + c.content);
    EXPECT_EQ(area.bottom, 3 + 50);
    const RECT window = Screen(menu);
    EXPECT_EQ(window.right - window.left, 5 + 7 + c.content);
    EXPECT_EQ(window.bottom - window.top, 57);
    ::ShowWindow(menu->GetSafeHwnd(), SW_HIDE);
  }
}

TEST_F(MenuTest, AnEmptyMenuDoesNotOpen) {
  CxSkinMenu* menu = NewMenu(u"Empty");
  // The result 0 tells the caller that nothing was shown; the outline stays empty too, as there
  // was no layout to build it from.
  EXPECT_EQ(menu->TrackPopup(100, 100), 0);
  EXPECT_FALSE(Visible(menu));
  EXPECT_TRUE(menu->GetOutline().empty());
}

// ---- Placement and outline ---------------------------------------------------------------------

TEST_F(MenuTest, OutlinePointsItsArrowAtThePointAlsoWhenTheWorkAreaMovesTheMenu) {
  // Two items of 100 x 30: W = 100, H = 60; arrows of 8. Work area 800 x 560.
  struct Case {
    // Right and bottom points are the last pixels, 99 and 59. The arrow starts 12 from the corner
    // and is 16 long, so its tip is at 12 + 8 = 20. When the work area shifts the window, the
    // arrow moves the other way to keep pointing at the same place: up 10 puts the tip at 30. Its
    // start is capped, at 60 - 16 - 12 = 32 vertically and 100 - 16 - 12 = 72 horizontally, which
    // puts the tip at 40 or 80.
    const char* label;
    int align;
    POINT at;
    POINT offset;
    RECT window;
    std::string outline;
  } cases[] = {
      {"left arrow", 0, {100, 100}, {0, 0}, {100, 100, 200, 160},
       "(8,0)(99,0)(99,59)(8,59)(8,28)(0,20)(8,12)(8,0)"},
      {"left arrow, moved up 10: the tip moves down 10", 0, {100, 510}, {0, 0}, {100, 500, 200, 560},
       "(8,0)(99,0)(99,59)(8,59)(8,38)(0,30)(8,22)(8,0)"},
      {"left arrow, moved up 30: the tip stops at H - 2a - 12", 0, {100, 530}, {0, 0}, {100, 500, 200, 560},
       "(8,0)(99,0)(99,59)(8,59)(8,48)(0,40)(8,32)(8,0)"},
      {"offset added to the point", 0, {100, 100}, {5, -3}, {105, 97, 205, 157},
       "(8,0)(99,0)(99,59)(8,59)(8,28)(0,20)(8,12)(8,0)"},
      {"above the point, arrow at the bottom", 1, {400, 300}, {0, 0}, {400, 240, 500, 300},
       "(0,0)(99,0)(99,52)(28,52)(20,59)(12,52)(0,52)(0,0)"},
      {"above, moved left 60: the arrow moves right 60", 1, {760, 300}, {0, 0}, {700, 240, 800, 300},
       "(0,0)(99,0)(99,52)(88,52)(80,59)(72,52)(0,52)(0,0)"},
      {"above, moved left 70: the arrow stops at W - 2b - 12", 1, {770, 300}, {0, 0}, {700, 240, 800, 300},
       "(0,0)(99,0)(99,52)(88,52)(80,59)(72,52)(0,52)(0,0)"},
      {"above, moved right off the left edge", 1, {-30, 300}, {0, 0}, {0, 240, 100, 300},
       "(0,0)(99,0)(99,52)(-2,52)(-10,59)(-18,52)(0,52)(0,0)"},
      {"below the point, arrow at the top", 2, {400, 300}, {0, 0}, {400, 300, 500, 360},
       "(0,59)(99,59)(99,8)(28,8)(20,0)(12,8)(0,8)(0,59)"},
      {"below, moved left 40", 2, {740, 300}, {0, 0}, {700, 300, 800, 360},
       "(0,59)(99,59)(99,8)(68,8)(60,0)(52,8)(0,8)(0,59)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinMenu* menu = NewMenu(u"Placed");
    // The margins of 8 give the arrows their depth: the body starts at x = 8 beside a left arrow
    // and ends at y = 60 - 8 = 52 above a bottom one.
    menu->SetBackgroundMargin(8, 0, 0, 8);
    menu->SetTrackingAlign(c.align);
    menu->SetTrackingOffset(c.offset.x, c.offset.y);
    // A title of 90 plus the fixed 10 makes the item exactly 100 wide without any text, so the
    // outline does not depend on fonts.
    for (int i = 0; i < 2; ++i) Item(menu, u"i", u"", i + 1, 30)->SetTitleWidth(90);
    ASSERT_EQ(menu->TrackPopup(c.at.x, c.at.y), 1);
    EXPECT_TRUE(Visible(menu));
    const RECT window = Screen(menu);
    EXPECT_EQ(window.left, c.window.left);
    EXPECT_EQ(window.top, c.window.top);
    EXPECT_EQ(window.right, c.window.right);
    EXPECT_EQ(window.bottom, c.window.bottom);
    EXPECT_EQ(Points(menu->GetOutline()), c.outline);
    // The body is filled; the corner beside the arrow lies outside the outline.
    EXPECT_EQ(Shown(menu, 50, 30), 0xFFFFFFFFu);
    // With the arrow at the bottom, the strip under y = 52 is outside the body; in the other two
    // alignments the top left corner is outside, left of x = 8 or above y = 8.
    const POINT outside = c.align == 1 ? POINT{2, 57} : POINT{2, 2};
    EXPECT_EQ(Alpha(Shown(menu, outside.x, outside.y)), 0);
    ::ShowWindow(menu->GetSafeHwnd(), SW_HIDE);
  }
}

// Every menu stays inside the work area of its monitor, on every side, whatever its
// alignment: a sub-menu beside an item at the right edge, a menu at the top edge.
TEST_F(MenuTest, EveryMenuStaysInsideTheWorkArea) {
  // The area starts away from 0,0 so that a clamp against zero instead of the real left and top
  // edges would show. Example: a menu above the point 300,80 would start at 80 - 60 = 20 and is
  // pushed down to 50.
  platform::win32::test::SetWorkArea(RECT{100, 50, 800, 560});
  struct Case {
    const char* label;
    int align;
    POINT at;
    POINT topLeft;
  } cases[] = {
      {"left arrow at the right edge", 0, {780, 200}, {700, 200}},
      {"left arrow at the top edge", 0, {300, 20}, {300, 50}},
      {"left arrow left of the work area", 0, {40, 200}, {100, 200}},
      {"above the point at the top edge", 1, {300, 80}, {300, 50}},
      {"above the point left of the work area", 1, {60, 300}, {100, 240}},
      {"below the point at the bottom edge", 2, {300, 540}, {300, 500}},
      {"below the point left of the work area", 2, {20, 100}, {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinMenu* menu = NewMenu(u"Kept");
    menu->SetBackgroundMargin(8, 0, 0, 8);
    menu->SetTrackingAlign(c.align);
    for (int i = 0; i < 2; ++i) Item(menu, u"i", u"", i + 1, 30)->SetTitleWidth(90);
    ASSERT_EQ(menu->TrackPopup(c.at.x, c.at.y), 1);
    const RECT window = Screen(menu);
    EXPECT_EQ(window.left, c.topLeft.x);
    EXPECT_EQ(window.top, c.topLeft.y);
    EXPECT_EQ(window.right - window.left, 100);
    EXPECT_EQ(window.bottom - window.top, 60);
    ::ShowWindow(menu->GetSafeHwnd(), SW_HIDE);
  }
  // The work area belongs to the test platform and not to a menu, so it outlives the menus made
  // here. The outline table is computed for this size.
  platform::win32::test::SetWorkArea(RECT{0, 0, 800, 560});
}

TEST_F(MenuTest, AlignBelowSwapsTheItemMarginsTopAndBottom) {
  CxSkinMenu* menu = NewMenu(u"Swap");
  menu->SetItemMargin(1, 4, 2, 10);
  // The steps run on one menu, so they check that leaving alignment 2 puts the margins back as
  // well as that entering it swaps them.
  struct Step {
    int align;
    LONG top, bottom;
  } steps[] = {{2, 10, 4}, {1, 4, 10}, {2, 10, 4}, {0, 4, 10}};
  for (const Step& s : steps) {
    menu->SetTrackingAlign(s.align);
    EXPECT_EQ(menu->GetItemMargin().top, s.top) << s.align;
    EXPECT_EQ(menu->GetItemMargin().bottom, s.bottom) << s.align;
    EXPECT_EQ(menu->GetItemMargin().left, 1);
  }
}

TEST_F(MenuTest, BackgroundImageAndBorderComposeTheWindow) {
  CxSkinMenu* menu = NewMenu(u"Skinned");
  // The point read below lies outside the image's own 10x10 pixels, so the image has to cover more
  // of the window than its natural size.
  menu->SetBackgroundImage(Image("back.png", 10, 10, 0xFF2040C0));
  menu->SetBorderWidth(0);
  Item(menu, u"a", u"", 1, 40)->SetTitleWidth(70);
  ASSERT_EQ(menu->TrackPopup(50, 50), 1);
  EXPECT_EQ(Shown(menu, 40, 20), 0xFF2040C0u);

  CxSkinMenu* plain = NewMenu(u"Outlined");
  plain->SetBackgroundColor(0xFF00FF00);
  plain->SetBorderWidth(3);
  plain->SetBorderColor(0xFFFF0000);
  Item(plain, u"a", u"", 1, 40)->SetTitleWidth(70);
  ASSERT_EQ(plain->TrackPopup(300, 50), 1);
  EXPECT_EQ(Shown(plain, 40, 20), 0xFF00FF00u);
  // The item is 70 + 10 = 80 wide, so x = 79 is the last column, where the border runs. Limits
  // instead of exact values allow for blending along the edge.
  const uint32_t edge = Shown(plain, 79, 20);
  EXPECT_GT(Red(edge), 0xC0);
  EXPECT_LT(Green(edge), 0x60);
}

// ---- Items -----------------------------------------------------------------------------------

TEST_F(MenuTest, SeparatorsTakeTheirImagesHeightAndCannotBeHoveredOrChosen) {
  const std::u16string line = Image("line.png", 50, 4, 0xFF000000);
  // The third row separates two rules. Any flags word with the separator bit has no text, cannot
  // be hit and takes its height from the image, but the id becomes 0 just when the separator bit
  // stands alone: 0x800 gives 0, while 0x808 keeps 7.
  struct Case {
    const char* label;
    int flags;
    bool image;
    int height;
    int id;
    std::u16string text;
  } cases[] = {
      {"separator without image", 0x800, false, 0, 0, u""},
      {"separator with image", 0x800, true, 4, 0, u""},
      {"separator that is also checked keeps its id", 0x808, true, 4, 7, u""},
      {"plain item", 0, true, 24, 7, u"Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinMenuItem item;
    item.SetFlags(c.flags);
    item.SetId(7);
    item.SetContent(u"Text");
    if (c.image) item.SetSeparatorImage(line);
    EXPECT_EQ(item.GetHeight(), c.height);
    EXPECT_EQ(item.GetId(), c.id);
    EXPECT_EQ(item.GetText(), c.text);
    // Gives the item a full 100x24 box, so the point 10,10 is inside it and a miss comes from the
    // flags, not from the position.
    item.SetPosition(POINT{0, 0}, SIZE{100, 24});
    EXPECT_EQ(item.HitTest(POINT{10, 10}), c.flags == 0 ? 1 : 0);
  }

  std::vector<std::string> lines;
  MenuLog log(&lines);
  CxSkinMenu* menu = NewMenu(u"Sep");
  menu->SetListener(&log);
  Item(menu, u"one", u"One", 1);
  Item(menu, u"gap", u"", 0)->SetFlags(0x800);
  CxSkinMenuItem* rule = Item(menu, u"rule", u"", 0);
  rule->SetFlags(0x800);
  rule->SetSeparatorImage(line);
  Item(menu, u"two", u"Two", 2);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  // The separator without an image takes no space, so the rule covers rows 24 to 27 and the points
  // at y = 26 fall on it.
  EXPECT_EQ(menu->GetMenuSize().cy, 24 + 0 + 4 + 24);
  // The rule is drawn right of the title column, over its 4 pixels.
  EXPECT_EQ(Shown(menu, 60, 26), 0xFF000000u);
  EXPECT_EQ(Shown(menu, 10, 26), 0xFFFFFFFFu);
  MoveIn(menu, 60, 26);
  EXPECT_EQ(menu->GetHover(), -1);
  ClickIn(menu, 60, 26);
  EXPECT_TRUE(Visible(menu));
  // Clicking the rule adds neither a hide nor a command report, so the log still holds just the
  // opening.
  EXPECT_EQ(lines, (std::vector<std::string>{"show Sep 1"}));
}

TEST_F(MenuTest, DisabledItemsDrawGreyAndAreSkippedByHoverAndClick) {
  const std::u16string red = Image("red.png", 16, 16, 0xFFFF0000);
  std::vector<std::string> lines;
  MenuLog log(&lines);
  CxSkinMenu* menu = NewMenu(u"Grey");
  menu->SetListener(&log);
  for (int flags : {0, 1, 2}) {
    // The flag value doubles as the row number and the last character of the name, so flags 0, 1
    // and 2 give item0, item1 and item2.
    CxSkinMenuItem* item = Item(menu, u"item" + std::u16string(1, u'0' + flags), u"WWWW", flags + 1, 30);
    item->SetFlags(flags);
    item->SetItemContentImage(0, red);
    for (int state : {0, 1}) {
      // Large bold strokes contain pixels that the text covers fully. Thin text would give blended
      // edge pixels, and the darkest one would not show the real text colour.
      item->SetFontHeight(state, 16);
      item->SetFontWeight(state, 1);
    }
  }
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  // Content image at (title width, top): red when enabled; grey at half opacity over
  // the white background when disabled.
  EXPECT_EQ(Shown(menu, 30, 5), 0xFFFF0000u);
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    // Pure red has a grey value of about 76. Mixed half and half with white that gives (76 + 255)
    // / 2, about 165, in all three channels.
    const uint32_t p = Shown(menu, 30, 30 * row + 5);
    EXPECT_NEAR(Red(p), 165, 3);
    EXPECT_NEAR(Green(p), 165, 3);
    EXPECT_NEAR(Blue(p), 165, 3);
    // The text in 0xFF808080: its darkest pixel is that grey, not the black of row 0.
    const uint32_t ink = Darkest(menu, RECT{40, 30 * row, menu->GetMenuSize().cx, 30 * row + 30});
    EXPECT_NEAR(Red(ink), 0x80, 8);
    EXPECT_EQ(Red(ink), Blue(ink));
  }
  // Reading starts at x = 40, right of the image (24 + 16), so the darkest pixel found belongs to
  // the text.
  const uint32_t black = Darkest(menu, RECT{40, 0, menu->GetMenuSize().cx, 30});
  EXPECT_LT(Red(black), 0x30);

  // Rows are 30 high, so y = 45 is the item with flag 1, y = 75 the one with flag 2 and y = 15 the
  // enabled one.
  MoveIn(menu, 60, 45);
  EXPECT_EQ(menu->GetHover(), -1);
  ClickIn(menu, 60, 75);
  EXPECT_TRUE(Visible(menu));
  MoveIn(menu, 60, 15);
  EXPECT_EQ(menu->GetHover(), 0);
  ClickIn(menu, 60, 15);
  EXPECT_FALSE(Visible(menu));
  // The menu reports that it is hidden before it reports the command, so a listener handling the
  // command finds the menu closed.
  EXPECT_EQ(lines, (std::vector<std::string>{"show Grey 1", "show Grey 0", "command Grey 1 item0"}));
}

TEST_F(MenuTest, EnableItemReplacesTheWholeFlagsWordOfEveryItemOfThatName) {
  // The new word is 0 or 2 and nothing of the old one survives: a checked item (8) that is
  // disabled becomes 2, not 10, and a separator that is enabled becomes a plain item. Callers that
  // need other flags have to set them again.
  struct Case {
    int flags;
    int enable;
    int want;
  } cases[] = {{8, 1, 0}, {8, 0, 2}, {1, 1, 0}, {0, 0, 2}, {0x800, 1, 0}, {0xA, 1, 0}};
  for (const Case& c : cases) {
    CxSkinMenu* menu = NewMenu(u"Enable");
    CxSkinMenuItem* a = Item(menu, u"same", u"A");
    CxSkinMenuItem* b = Item(menu, u"same", u"B");
    CxSkinMenuItem* other = Item(menu, u"other", u"C");
    for (CxSkinMenuItem* item : {a, b, other}) item->SetFlags(c.flags);
    menu->EnableItem(u"same", c.enable);
    EXPECT_EQ(a->GetFlags(), c.want) << c.flags << "/" << c.enable;
    EXPECT_EQ(b->GetFlags(), c.want);
    EXPECT_EQ(other->GetFlags(), c.flags);
  }
}

TEST_F(MenuTest, ItemListIgnoresIndicesOutOfRange) {
  CxSkinMenu* menu = NewMenu(u"List");
  CxSkinMenuItem* a = Item(menu, u"a", u"A");
  Item(menu, u"b", u"B");
  // The casts spell out the base path to IxSkinObject, so that both pointers refer to the same
  // base part of the menu and can be compared.
  EXPECT_EQ(a->GetOwner(), static_cast<IxSkinObject*>(static_cast<CxSkinObject*>(menu)));
  EXPECT_EQ(menu->GetItem(-1), nullptr);
  EXPECT_EQ(menu->GetItem(2), nullptr);
  menu->RemoveItem(-1);
  menu->RemoveItem(2);
  EXPECT_EQ(menu->GetItemCount(), 2);
  // Removal closes the gap: b moves from index 1 to 0, so indices held from before a removal no
  // longer match.
  menu->RemoveItem(0);
  ASSERT_EQ(menu->GetItemCount(), 1);
  EXPECT_EQ(menu->GetItem(0)->GetName(), u"b");
}

TEST_F(MenuTest, ImagesThatCannotBeLoadedThrowAndEmptyPathsChangeNothing) {
  const std::u16string dot = Image("dot.png", 6, 6, 0xFF000000);
  CxSkinMenuItem item;
  item.SetCheckImage(dot);
  // An empty path is not a way to clear an image: the one just loaded stays.
  item.SetCheckImage(u"");
  ASSERT_NE(item.GetImage(CxSkinMenuItem::kCheckImage), nullptr);
  struct Case {
    std::function<void()> set;
    std::u16string message;
  } cases[] = {
      {[&] { item.SetIconImage(u"C:\\no.png"); }, u"LoadImage: failed to load C:\\no.png"},
      {[&] { item.SetCheckImage(u"C:\\no.png"); }, u"LoadImage: failed to load C:\\no.png"},
      {[&] { item.SetSubMenuImage(u"C:\\no.png"); }, u"LoadImage: failed to load C:\\no.png"},
      {[&] { item.SetSeparatorImage(u"C:\\no.png"); }, u"LoadImage: failed to load C:\\no.png"},
      {[&] { item.SetItemContentImage(1, u"C:\\no.png"); }, u"SetItemContentImage: failed to load C:\\no.png"},
      {[&] { item.SetBackgroundImage(0, u"C:\\no.png"); }, u"SetItemContentImage: failed to load C:\\no.png"},
  };
  for (const Case& c : cases) {
    std::u16string message;
    // The exception is thrown as a pointer, so the handler has to free it with Delete, after the
    // message has been copied. If nothing is thrown the message stays empty and the comparison
    // fails.
    try {
      c.set();
    } catch (CxSkinControlsException* e) {
      message = e->Message();
      e->Delete();
    }
    EXPECT_EQ(message, c.message);
  }
  // The failed load in the table also targeted the check image, and the earlier one is still
  // there: a setter that throws leaves the item as it was. The icon, which never had an image,
  // stays null.
  EXPECT_NE(item.GetImage(CxSkinMenuItem::kCheckImage), nullptr);
  EXPECT_EQ(item.GetImage(CxSkinMenuItem::kIconImage), nullptr);
}

TEST_F(MenuTest, TextCutByTheMaximumWidthGetsATooltip) {
  CxSkinMenu* menu = NewMenu(u"Tips");
  // The long text needs more than 70 and is cut, while the short one fits in the space left after
  // the 34 pixels of title and padding. The number of tooltips must match the number of cut texts.
  menu->SetMaxWidth(70);
  Item(menu, u"long", u"A rather long item text that cannot fit", 1);
  Item(menu, u"short", u"Ok", 2);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  EXPECT_EQ(menu->GetToolTipCount(), 1);
  EXPECT_EQ(menu->GetItem(0)->IsTextCut(), 1);
  EXPECT_EQ(menu->GetItem(1)->IsTextCut(), 0);
}

// ---- Hover, glow and sub-menus ---------------------------------------------------------------

TEST_F(MenuTest, GlowThickensForTenTicksAndRestartsOnTheNextItem) {
  CxSkinMenu* menu = NewMenu(u"Glow");
  for (int i = 0; i < 2; ++i) {
    CxSkinMenuItem* item = Item(menu, u"g", u"Glowing", i + 1, 30);
    item->SetEffect(3);
    item->SetLightColor(0x80FF0000);
  }
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  // Covers the first item from the end of its title column to the right edge, so changes in the
  // second row do not count.
  const RECT row{24, 0, menu->GetMenuSize().cx, 30};
  const long before = Ink(menu, row);
  MoveIn(menu, 60, 15);
  EXPECT_EQ(menu->GetHover(), 0);
  // Hovering starts the timer but does not count as a tick; the first one comes 50 ms later on the
  // virtual clock.
  EXPECT_EQ(menu->GetGlowTicks(), 0);
  std::vector<long> ink;
  for (int tick = 1; tick <= 10; ++tick) {
    Wait(50);
    EXPECT_EQ(menu->GetGlowTicks(), tick);
    ink.push_back(Ink(menu, row));
  }
  EXPECT_GT(ink.front(), before);
  EXPECT_GT(ink.back(), ink.front());
  // Allows neighbouring ticks to be equal, as a small step need not change a pixel. The two checks
  // before it demand real growth over the whole run.
  EXPECT_TRUE(std::is_sorted(ink.begin(), ink.end()));
  // The eleventh tick stops the timer; nothing changes after it.
  Wait(200);
  // Four more intervals pass without a tick or a repaint that changes the row: the glow holds its
  // final look while the pointer rests.
  EXPECT_EQ(menu->GetGlowTicks(), 10);
  EXPECT_EQ(Ink(menu, row), ink.back());

  MoveIn(menu, 60, 45);
  EXPECT_EQ(menu->GetHover(), 1);
  EXPECT_EQ(menu->GetGlowTicks(), 0);
  // Three intervals of 50 ms give 3 ticks, which shows that the timer runs again after having
  // stopped on the first item and that the count began anew.
  Wait(150);
  EXPECT_EQ(menu->GetGlowTicks(), 3);
}

TEST_F(MenuTest, SubMenuOpensBesideItsItemCentredAndClosesOnAnItemWithout) {
  CxSkinMenu* menu = NewMenu(u"Main");
  Item(menu, u"plain", u"Plain", 1, 30);
  CxSkinMenuItem* opener = Item(menu, u"more", u"More", 2, 40);
  Item(menu, u"last", u"Last", 3, 30);
  CxSkinMenu* sub = NewLooseMenu(u"Sub");
  // The sub-menu needs its parent as well as being attached to the item below; the two links are
  // set separately.
  sub->SetParent(menu);
  Item(sub, u"deep", u"Deep", 10);
  opener->SetSubMenu(sub);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  const RECT main = Screen(menu);

  // The items cover rows 0 to 29, 30 to 69 and 70 to 99, so y = 50 hits the opener and y = 85
  // further down hits the last one.
  MoveIn(menu, 40, 50);
  EXPECT_EQ(menu->GetHover(), 1);
  ASSERT_TRUE(Visible(sub));
  EXPECT_TRUE(Visible(menu)) << "the parent stays open while the activation moves to its sub-menu";
  EXPECT_EQ(menu->GetOpenSubMenu(), sub);
  EXPECT_EQ(sub->GetTrackingAlign(), 0);
  const RECT beside = Screen(sub);
  EXPECT_EQ(beside.left, main.left + menu->GetMenuSize().cx);
  // The opener starts at 30 and is 40 high, so its middle is at 30 + 20 = 50. The sub-menu is
  // tracked at that point, with its left edge against the right edge of the parent.
  EXPECT_EQ(beside.top, main.top + 30 + 20);

  MoveIn(menu, 40, 85);
  EXPECT_EQ(menu->GetHover(), 2);
  EXPECT_FALSE(Visible(sub));
  EXPECT_EQ(menu->GetOpenSubMenu(), nullptr);
}

// ---- Choosing and reports ----------------------------------------------------------------------

TEST_F(MenuTest, AChoiceInTheSubMenuIsReportedThereThenTheParentReportsNothingChosen) {
  std::vector<std::string> lines;
  MenuLog log(&lines);
  CxSkinMenu* menu = NewMenu(u"Main");
  menu->SetListener(&log);
  CxSkinMenuItem* opener = Item(menu, u"more", u"More", 2, 30);
  CxSkinMenu* sub = NewLooseMenu(u"Sub");
  sub->SetParent(menu);
  Item(sub, u"deep", u"Deep", 10, 30);
  opener->SetSubMenu(sub);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  // Hovering alone opens the sub-menu; no click on the opener is needed.
  MoveIn(menu, 40, 15);
  ASSERT_TRUE(Visible(sub));
  MoveIn(sub, 40, 15);
  ClickIn(sub, 40, 15);
  EXPECT_FALSE(Visible(sub));
  EXPECT_FALSE(Visible(menu));
  // The sub-menu finishes its own reports first, then the parent closes. The parent reports id 0
  // because none of its own items was chosen, so a listener has to take the choice from the
  // sub-menu's command. The last line ends in a space, as the empty item name follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"show Main 1", "show Sub 1", "show Sub 0", "command Sub 10 deep",
                                             "show Main 0", "command Main 0 "}));
}

TEST_F(MenuTest, ClosingWithoutAChoiceReportsIdZeroAndAnEmptyName) {
  std::vector<std::string> lines;
  MenuLog log(&lines);
  CxSkinMenu* menu = NewMenu(u"Main");
  menu->SetListener(&log);
  Item(menu, u"a", u"A", 5, 30);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  ClickIn(host_, 150, 150);
  EXPECT_FALSE(Visible(menu));
  EXPECT_EQ(lines, (std::vector<std::string>{"show Main 1", "show Main 0", "command Main 0 "}));

  // The same menu opens again and reports its next choice.
  lines.clear();
  // Opening again must start without the result of the previous round; a leftover state would show
  // up as a missing or repeated report.
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  ClickIn(menu, 40, 15);
  EXPECT_EQ(lines, (std::vector<std::string>{"show Main 1", "show Main 0", "command Main 5 a"}));
}

// A shown menu closes with nothing chosen on each of the three ends of a pop-up menu's
// loop: Escape, a click outside it, and another window taking the activation; the key
// and the click then leave the menu open no longer.
TEST_F(MenuTest, EscapeAClickOutsideAndLostActivationCloseTheMenuWithNothingChosen) {
  // Each entry ends the menu in its own way and then lets the queued messages run, so the checks
  // after the call see the finished state.
  const std::function<void()> ends[] = {
      [] {
        platform::win32::test::KeyDown(VK_ESCAPE);
        platform::win32::test::KeyUp(VK_ESCAPE);
        Pump();
      },
      [this] { ClickIn(host_, 150, 150); },
      [this] {
        ::SetActiveWindow(host_->GetSafeHwnd());
        Pump();
      },
  };
  const char* labels[] = {"Escape", "a click outside", "lost activation"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(labels[i]);
    std::vector<std::string> lines;
    MenuLog log(&lines);
    CxSkinMenu* menu = NewMenu(u"Main");
    menu->SetListener(&log);
    Item(menu, u"a", u"A", 5, 30);
    ASSERT_EQ(menu->TrackPopup(100, 100), 1);
    // Key messages go to the focused window, so without the focus Escape would not reach the menu.
    ASSERT_EQ(::GetFocus(), menu->GetSafeHwnd());
    ends[i]();
    EXPECT_FALSE(Visible(menu));
    EXPECT_EQ(lines, (std::vector<std::string>{"show Main 1", "show Main 0", "command Main 0 "}));
    // The log lives for one round of the loop while the menu stays with the fixture, so the menu
    // must let go of it before it is destroyed.
    menu->SetListener(nullptr);
  }
}

// The listener may delete the menu (or destroy the dialog it belongs to and then the
// menu) from inside a report on hiding, of the menu or of its sub-menu: nothing of
// what went is touched afterwards (the sanitizer build sees any use of freed memory),
// and nothing more is reported.
TEST_F(MenuTest, TheListenerMayDeleteTheMenuFromInsideAReportOnHiding) {
  // A log that runs one action when a chosen line has just been written. It lives on the stack of
  // the test, outside the menus, so it survives the deletion it causes.
  class Deleting : public MenuLog {
   public:
    explicit Deleting(std::vector<std::string>* lines) : MenuLog(lines), lines_(lines) {}
    int OnMenuShow(const std::u16string& menu, int shown) override {
      // The line is recorded before the action runs, so the trigger is compared with the present
      // report and that report is in the log even if the menu goes away.
      MenuLog::OnMenuShow(menu, shown);
      return Act();
    }
    int OnMenuCommand(const std::u16string& menu, int id, const std::u16string& item) override {
      MenuLog::OnMenuCommand(menu, id, item);
      return Act();
    }
    std::string trigger;
    std::function<void()> action;

   private:
    int Act() {
      // The action is taken out of the member before it is called, so it runs once: reports that
      // arrive while it is deleting menus find no action and are merely logged.
      if (action && lines_->back() == trigger) std::exchange(action, nullptr)();
      return 0;
    }
    std::vector<std::string>* lines_;
  };
  const std::vector<std::string> opened{"show Main 1", "show Sub 1"};
  // The expected lines end with the trigger in each case, since nothing may follow the deletion.
  // For the choice in the sub-menu this means that the parent's usual hide and command reports are
  // missing.
  struct Case {
    const char* label;
    std::string trigger;
    std::function<void(CxSkinMenu* menu)> act;
    std::vector<std::string> want;
  } cases[] = {
      {"a choice, at its command", "command Main 5 a", [](CxSkinMenu* menu) { ClickIn(menu, 40, 15); },
       {"show Main 1", "show Main 0", "command Main 5 a"}},
      {"a choice, as it hides", "show Main 0", [](CxSkinMenu* menu) { ClickIn(menu, 40, 15); },
       {"show Main 1", "show Main 0"}},
      {"a choice in the sub-menu, at its command", "command Sub 10 deep",
       [](CxSkinMenu* menu) {
         // The second item covers rows 30 to 59, so y = 45 opens the sub-menu. It is then fetched
         // from the menu, as these functions receive just the parent.
         MoveIn(menu, 40, 45);
         MoveIn(menu->GetOpenSubMenu(), 40, 15);
         ClickIn(menu->GetOpenSubMenu(), 40, 15);
       },
       {"show Main 1", "show Sub 1", "show Sub 0", "command Sub 10 deep"}},
      {"a choice in the sub-menu, as it hides", "show Sub 0",
       [](CxSkinMenu* menu) {
         MoveIn(menu, 40, 45);
         MoveIn(menu->GetOpenSubMenu(), 40, 15);
         ClickIn(menu->GetOpenSubMenu(), 40, 15);
       },
       {"show Main 1", "show Sub 1", "show Sub 0"}},
      {"the sub-menu closed by a click outside", "command Sub 0 ",
       [this](CxSkinMenu* menu) {
         MoveIn(menu, 40, 45);
         // The press alone closes the menus, which may destroy the host before the
         // release: the point is taken first.
         const POINT outside = At(host_, 150, 150);
         t::LeftDown(outside.x, outside.y);
         t::LeftUp(outside.x, outside.y);
         Pump();
       },
       {"show Main 1", "show Sub 1", "show Sub 0", "command Sub 0 "}},
      {"the sub-menu closed by the pointer on another item", "command Sub 0 ",
       [](CxSkinMenu* menu) {
         MoveIn(menu, 40, 45);
         // Moves back to the first item, which has no sub-menu. The sub-menu closes and reports,
         // and the listener deletes the menu while its mouse message is still being handled.
         MoveIn(menu, 40, 15);
       },
       {"show Main 1", "show Sub 1", "show Sub 0", "command Sub 0 "}},
  };
  for (bool wholeDialog : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (wholeDialog ? ", the dialog destroyed" : ", the menu deleted"));
      // A round that destroyed the dialog leaves no host behind, so the next one opens a new one
      // before making its menu.
      if (host_ == nullptr) host_ = Open(300, 200);
      std::vector<std::string> lines;
      Deleting log(&lines);
      CxSkinMenu* menu = NewMenu(u"Main");
      menu->SetListener(&log);
      Item(menu, u"a", u"A", 5, 30);
      CxSkinMenuItem* opener = Item(menu, u"more", u"More", 2, 30);
      CxSkinMenu* sub = NewLooseMenu(u"Sub");
      sub->SetParent(menu);
      Item(sub, u"deep", u"Deep", 10, 30);
      opener->SetSubMenu(sub);
      log.trigger = c.trigger;
      log.action = [this, wholeDialog] {
        if (wholeDialog) {
          // The dialog goes first, while the menus still exist as objects, and the menus follow.
          // The pointer is reset so that the next round sees that the host is gone.
          dialogs_.clear();
          host_ = nullptr;
        }
        menus_.clear();
      };
      ASSERT_EQ(menu->TrackPopup(100, 100), 1);
      c.act(menu);
      // An empty list shows that the action ran; without this check, a trigger that never matched
      // could be mistaken for a correct run.
      EXPECT_TRUE(menus_.empty()) << "the listener deleted the menu";
      EXPECT_EQ(lines, c.want);
      // Messages still in the queue are delivered now, after the deletion, so one that refers to a
      // deleted menu would come to light in this round.
      Pump();
      menus_.clear();
    }
  }
}

TEST_F(MenuTest, SubMenuBorrowsTheParentsHandlerAndReleasesNothing) {
  std::vector<std::string> lines;
  int released = 0;
  {
    // Created by hand and not through the fixture, because the test has to delete the menu itself
    // before it counts the releases.
    auto* menu = new CxSkinMenu;
    menu->SetName(u"Main");
    ASSERT_TRUE(menu->Create(201u, host_));
    menu->SetHandler(new MenuHandler(&lines, &released));
    CxSkinMenuItem* opener = Item(menu, u"more", u"More", 2, 30);
    CxSkinMenu* sub = NewLooseMenu(u"Sub");
    sub->SetParent(menu);
    Item(sub, u"deep", u"Deep", 10, 30);
    opener->SetSubMenu(sub);
    // The sub-menu holds no handler of its own; its listener is found through the parent, which is
    // why SetParent has to come before it reports anything.
    EXPECT_EQ(sub->GetHandler(), nullptr);
    EXPECT_EQ(sub->GetEffectiveListener(), dynamic_cast<IxSkinMenuListener*>(menu->GetHandler()));
    ASSERT_EQ(menu->TrackPopup(100, 100), 1);
    MoveIn(menu, 40, 15);
    MoveIn(sub, 40, 15);
    ClickIn(sub, 40, 15);
    EXPECT_EQ(lines, (std::vector<std::string>{"show Main 1", "show Sub 1", "show Sub 0", "command Sub 10 deep",
                                               "show Main 0", "command Main 0 "}));
    delete menu;
  }
  // One release in all, made for the menu that was given the handler. A second one by the
  // borrowing sub-menu would make the count 2.
  EXPECT_EQ(released, 1);
}

// No listener is set and there is no parent to borrow one from, so hovering, choosing and closing
// must work with nobody to report to.
TEST_F(MenuTest, AMenuWithoutListenerStillWorks) {
  CxSkinMenu* menu = NewMenu(u"Alone");
  Item(menu, u"a", u"A", 5, 30);
  ASSERT_EQ(menu->TrackPopup(100, 100), 1);
  MoveIn(menu, 40, 15);
  ClickIn(menu, 40, 15);
  EXPECT_FALSE(Visible(menu));
}

}  // namespace
