// The drop list as its combo box opens it: a hidden popup owned by a dialog, sized,
// made, moved and shown, then driven with synthetic mouse, wheel and keys on the
// virtual clock and checked by its reports, its layout, its scrolling and its pixels.
#include "SkinDropList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SkinButtonFixture.h"
#include "SkinControlsException.h"
#include "SkinRepeatButton.h"
#include "SkinSlider.h"

namespace {

using skin_test::ButtonFixture;
using skin_test::TestDialog;
namespace t = platform::win32::test;

// These are 24-bit values in the form RgbOn returns, without alpha. All six differ, so a single
// pixel read tells which part of the list painted that spot.
constexpr uint32_t kNormal = 0x808080, kHighlight = 0x2040C0, kBar = 0x404040, kThumb = 0xC00000,
                   kButton = 0x00A000, kListBack = 0xE0E0E0;

// Item height 20 and margins (2, 3, 4, 5) in a list 120 wide: without a scroll bar
// the items area is (2, 3, 116, h - 5); with one, the 10-pixel column takes x 106..116.
constexpr int kItemHeight = 20, kWidth = 120;
// The RECT holds four margin widths, not a rectangle. HeightFor(3) is 3 + 5 + 60 = 68, and the
// items area then ends at y = 68 - 5 = 63.
constexpr RECT kMargins{2, 3, 4, 5};
// The height that shows `rows` whole items.
constexpr int HeightFor(int rows) { return kMargins.top + kMargins.bottom + rows * kItemHeight; }

// One call of the listener, kept in order of arrival. The tests read an index of 0 or more as a
// chosen item, -1 as closed by a click on empty space or by loss of focus, and -2 as closed by a
// key.
struct Report {
  std::u16string name;
  int index;
  bool onDialogThread;
};

// Stands in for the combo box as the list's listener. It only records, so a test can compare the
// whole sequence of reports and notice an extra one as well as a missing one.
class ReportLog : public IxSkinComboBoxListener {
 public:
  int OnComboBoxSelect(const std::u16string& name, int index) override {
    reports.push_back({name, index, std::this_thread::get_id() == thread_});
    return 0;
  }
  std::vector<Report> reports;

 private:
  // Taken when the log is constructed. The log is a member of the fixture, so this is the thread
  // that runs the test, opens the dialog and pumps its messages; a report from another thread gets
  // onDialogThread false.
  std::thread::id thread_ = std::this_thread::get_id();
};

// Drops names and threads, so that a test can compare the complete run of reported indices with
// one expected vector.
std::vector<int> Indices(const std::vector<Report>& reports) {
  std::vector<int> out;
  for (const Report& r : reports) out.push_back(r.index);
  return out;
}

// Each test starts with a host dialog and a configured list that has neither items nor a window.
// Tests add items first and then call Show, because the layout, the scroll bar and the initial
// highlight follow from the items and the selection present at opening.
class DropListTest : public ButtonFixture {
 protected:
  void SetUp() override {
    ButtonFixture::SetUp();
    // Fixes the repeat timing that a held scroll button uses.
    // ScrollButtonsStepOneItemAndRepeatWhileHeld counts its ticks from these two values, so
    // changing them changes its expected offset.
    t::SetKeyboardDelayAndSpeed(1, 31);
    host_ = DialogFixture::Open(400, 400);
    list_ = std::make_unique<CxSkinDropList>();
    list_->SetListener(&log_);
    list_->SetItemHeight(kItemHeight);
    list_->SetMargin(kMargins.left, kMargins.top, kMargins.right, kMargins.bottom);
    list_->SetItemBackColor(0, 0xFF000000u | kListBack);
    // The images must be set before the first AddItem, since an item keeps the image it was made
    // with. State 0 is the normal look and state 1 the highlighted one.
    list_->SetItemImage(0, Solid("normal.png", 8, 8, kNormal));
    list_->SetItemImage(1, Solid("highlight.png", 8, 8, kHighlight));
    // The width of this image sets the width of the scroll column: 10 pixels, so an overflowing
    // list's items end at 106 instead of 116.
    list_->SetScrollBkImage(Solid("bar.png", 10, 100, kBar));
    list_->SetScrollThumbImage(Solid("thumb.png", 10, 16, kThumb));
    // Here 1 names the up button and 0 the down button. Their height of 8 pixels shortens the
    // slider at both ends: in a list of eight rows the column runs from 3 to 163 and the slider
    // from 11 to 155.
    list_->SetScrollButtonImage(Solid("up.png", 10, 8, kButton), 1, 0);
    list_->SetScrollButtonImage(Solid("down.png", 10, 8, kButton), 0, 0);
  }
  void TearDown() override {
    // The list goes before the base fixture tears down its own state. In tests where the list was
    // already deleted, the reset does nothing.
    list_.reset();
    ButtonFixture::TearDown();
  }

  // The label ends in a single digit that wraps, so items 0, 10 and 20 carry the same text. Tests
  // must tell items apart by index, not by name.
  void AddItems(int count, const std::u16string& prefix = u"Item ") {
    for (int i = 0; i < count; ++i) list_->AddItem(prefix + std::u16string(1, u'0' + i % 10));
  }

  // What the combo box does to open its list: the window once, then size, back
  // buffer, place below the control and show.
  void Show(int height, int width = kWidth) {
    // The window survives closing, which hides it, so a second Show reuses it and only resizes and
    // shows it again. The assertion inside leaves this helper but not the calling test.
    if (!list_->GetSafeHwnd()) {
      ASSERT_TRUE(list_->CreateListWindow(host_, width, height));
    }
    list_->SetFrameSize(width, height);
    list_->Create();
    ::MoveWindow(list_->GetSafeHwnd(), 250, 150, width, height, TRUE);
    // The qualified call runs CWnd's own ShowWindow, whatever a derived class defines under that
    // name. The Pump after it lets the pending messages, painting among them, be handled before a
    // test reads state or pixels.
    list_->CWnd::ShowWindow(SW_SHOW);
    Pump();
  }
  bool Open() const { return ::IsWindowVisible(list_->GetSafeHwnd()) != FALSE; }

  // Input in the list's client coordinates.
  void MoveOn(int x, int y) { Move(list_.get(), x, y), Pump(); }
  void ClickOn(int x, int y) { Click(list_.get(), x, y), Pump(); }
  void Key(int vk) {
    t::KeyDown(vk);
    t::KeyUp(vk);
    Pump();
  }
  // The point (50, 50) must lie inside the list for the wheel to reach it. The smallest list that
  // a test scrolls is 60 wide and 68 high, so it does; a smaller list would need another point.
  void WheelBy(int delta) {
    const POINT p = At(list_.get(), 50, 50);
    t::Wheel(p.x, p.y, delta);
    Pump();
  }
  uint32_t RgbOn(int x, int y) { return Rgb(list_.get(), x, y); }
  // The list's client y of the middle of item `index` at the current scroll offset.
  int RowY(int index) const { return kMargins.top + index * kItemHeight - list_->GetScrollOffset() + kItemHeight / 2; }
  // The slider counts the opposite way to the scroll offset: position = maximum - offset. With 200
  // items in eight rows the maximum is 3840, so offset 0 gives 3840 and the end of the list gives
  // 0.
  float SliderPos() const { return list_->GetScrollSlider()->GetPos(); }

  // Not owned here: the dialog belongs to the base fixture's dialogs_, and whoever clears that
  // must also set this pointer to null.
  TestDialog* host_ = nullptr;
  // Declared before list_, so it is destroyed after it. The list is given the address of this log
  // and must not outlive it.
  ReportLog log_;
  std::unique_ptr<CxSkinDropList> list_;
};

std::string Text(const RECT& r) { return skin_test::RectText(r); }

// ---------------------------------------------------------------------------------
// Layout.

TEST_F(DropListTest, ItemsThatFitGetTheWholeWidthAndNoScrollBar) {
  // Three rows of 20 fill the items area exactly, which is the limit at which no scroll bar is
  // needed. The width is 120 - 2 - 4 = 114.
  AddItems(3);
  list_->SetCurSel(1);
  Show(HeightFor(3));
  EXPECT_EQ(Text(list_->GetItemsArea()), Text(RECT{2, 3, 116, 63}));
  EXPECT_EQ(list_->GetItemWidth(), 114);
  EXPECT_FALSE(list_->GetScrollSlider()->IsCreated()) << "no scroll bar is made for a list that fits";
  EXPECT_FALSE(list_->GetScrollButton(1)->IsCreated());
  // Items are drawn in place, the selection highlighted; the margins show the list's colour.
  EXPECT_EQ(RgbOn(100, RowY(0)), kNormal);
  EXPECT_EQ(RgbOn(100, RowY(1)), kHighlight);
  EXPECT_EQ(RgbOn(100, RowY(2)), kNormal);
  // x = 118 lies in the right margin (116 to 120) and, on the next line, y = 1 lies in the top
  // margin (0 to 3), where no item paints.
  EXPECT_EQ(RgbOn(118, 30), kListBack);
  EXPECT_EQ(RgbOn(60, 1), kListBack);
  EXPECT_EQ(Text(list_->GetItem(2)->GetRect()), Text(RECT{2, 43, 116, 63}));
}

TEST_F(DropListTest, ItemsThatOverflowLeaveAColumnToTheSliderBetweenItsButtons) {
  AddItems(200);
  Show(HeightFor(8));
  EXPECT_EQ(Text(list_->GetItemsArea()), Text(RECT{2, 3, 106, 163}));
  EXPECT_EQ(list_->GetItemWidth(), 104);
  CxSkinSlider* slider = list_->GetScrollSlider();
  ASSERT_TRUE(slider->IsCreated());
  EXPECT_TRUE(slider->IsVisible());
  EXPECT_EQ(slider->GetOrientation(), 0);
  RECT r;
  slider->GetRect(&r);
  EXPECT_EQ(Text(r), Text(RECT{106, 11, 116, 155}));
  list_->GetScrollButton(1)->GetRect(&r);
  EXPECT_EQ(Text(r), Text(RECT{106, 3, 116, 11}));
  list_->GetScrollButton(0)->GetRect(&r);
  EXPECT_EQ(Text(r), Text(RECT{106, 155, 116, 163}));
  // The range is the pixels that do not fit; the thumb starts at the top (offset 0).
  EXPECT_EQ(slider->GetMinimum(), 0);
  // 200 items of 20 pixels make 4000, less the 160 visible, which leaves 3840 to scroll.
  EXPECT_EQ(slider->GetMaximum(), 200 * kItemHeight - 160);
  EXPECT_EQ(SliderPos(), 3840.0f);
  // The thumb image is 16 high and starts below the up button, so it covers y 11 to 27. The reads
  // at 15 and 100 therefore fall on the thumb and on the bare bar.
  EXPECT_EQ(RgbOn(111, 15), kThumb);
  EXPECT_EQ(RgbOn(111, 100), kBar);
  EXPECT_EQ(RgbOn(111, 5), kButton);
  EXPECT_EQ(RgbOn(111, 160), kButton);
  // Items past the visible part have no size and cannot be hit.
  EXPECT_EQ(list_->GetItem(7)->height, kItemHeight);
  // Rows 0 to 7 fill the area, so item 8 is the first without a height. The next check uses the
  // spot item 50 would have if the rows simply continued, to show that hidden items keep no stale
  // or computed rectangle.
  EXPECT_EQ(list_->GetItem(8)->height, 0);
  EXPECT_FALSE(list_->GetItem(50)->Contains(POINT{2, 3 + 50 * kItemHeight}));
}

TEST_F(DropListTest, ReopenedWithFewerItemsTheScrollBarAndItsButtonsAreGone) {
  AddItems(20);
  Show(HeightFor(8));
  ASSERT_TRUE(list_->GetScrollSlider()->IsVisible());
  Key(VK_ESCAPE);
  ASSERT_FALSE(Open());
  while (list_->GetCount() > 3) list_->DeleteItem(3);
  // The height stays at eight rows while three items remain, so the items end at y = 63 but the
  // items area still reaches 163. That leaves the old place of the down button inside the area as
  // empty space.
  Show(HeightFor(8));
  EXPECT_FALSE(list_->GetScrollSlider()->IsVisible());
  EXPECT_FALSE(list_->GetScrollButton(1)->IsVisible());
  EXPECT_FALSE(list_->GetScrollButton(0)->IsVisible());
  EXPECT_EQ(list_->GetItemWidth(), 114);
  // Where the down button was, the click chooses nothing but the empty space below
  // the items, and no hidden button steps the list open again.
  ClickOn(111, 159);
  EXPECT_FALSE(Open());
  // The -2 comes from the Escape that closed the first opening, the -1 from the click on the empty
  // space.
  EXPECT_EQ(Indices(log_.reports), (std::vector<int>{-2, -1}));
}

TEST_F(DropListTest, OpeningScrollsTheSelectionIntoViewAtTheBottom) {
  AddItems(200);
  list_->SetCurSel(150);
  Show(HeightFor(8));
  EXPECT_EQ(list_->GetHighlight(), 150);
  // Item 150 ends at 151 * 20 = 3020, and bringing that edge to the bottom of the 160 visible
  // pixels gives 2860. The list scrolls no further than needed, so the selection is the last
  // visible row, centred at y = 153.
  EXPECT_EQ(list_->GetScrollOffset(), 151 * kItemHeight - 160);
  EXPECT_EQ(SliderPos(), static_cast<float>(3840 - list_->GetScrollOffset()));
  EXPECT_EQ(RgbOn(80, 163 - kItemHeight / 2), kHighlight);
}

// ---------------------------------------------------------------------------------
// Wheel, arrows, buttons.

TEST_F(DropListTest, EachWheelMessageScrollsOneItemWhateverItsDelta) {
  AddItems(200);
  Show(HeightFor(8));
  struct Step {
    int delta;
    int offset;
  };
  // Only the sign of the delta counts: -960 moves one row just as -1 does, and 720 brings 20 back
  // to 0, not beyond. The last step checks that the top holds.
  const Step steps[] = {{-120, 20}, {-1, 40}, {-960, 60}, {120, 40}, {1, 20}, {720, 0}, {120, 0}};
  for (const Step& s : steps) {
    WheelBy(s.delta);
    EXPECT_EQ(list_->GetScrollOffset(), s.offset) << "delta " << s.delta;
    EXPECT_EQ(SliderPos(), static_cast<float>(3840 - s.offset)) << "delta " << s.delta;
  }
  // From offset 0 it takes 192 steps of 20 to reach 3840, so the last three of the 195 must be
  // absorbed by the limit.
  for (int i = 0; i < 195; ++i) WheelBy(-120);
  EXPECT_EQ(list_->GetScrollOffset(), 3840) << "stops at the last item";
  EXPECT_TRUE(Open());
  EXPECT_TRUE(log_.reports.empty());
}

TEST_F(DropListTest, WheelDoesNothingWithoutAScrollBar) {
  AddItems(3);
  Show(HeightFor(3));
  WheelBy(-120);
  EXPECT_EQ(list_->GetScrollOffset(), 0);
}

TEST_F(DropListTest, ArrowsMoveTheHighlightAndKeepItVisible) {
  AddItems(12);
  list_->SetCurSel(5);
  Show(HeightFor(8));
  struct Step {
    int key, times;
    int highlight, offset;
  };
  // The steps build on each other. The greatest offset is 12 * 20 - 160 = 80. Seven moves up from
  // item 11 reach item 4, whose top is at 80, exactly the first visible row; one more reaches item
  // 3 at 60 and scrolls.
  const Step steps[] = {
      {VK_DOWN, 2, 7, 0},     // still inside the eight rows
      {VK_DOWN, 1, 8, 20},    // the ninth row brings the list up one item
      {VK_DOWN, 9, 11, 80},   // stops at the last item, at the bottom
      {VK_UP, 7, 4, 80},      // rows above the bottom are visible: no scroll
      {VK_UP, 1, 3, 60},      // the top row scrolls down with it
      {VK_UP, 9, 0, 0},       // stops at the first
  };
  for (const Step& s : steps) {
    for (int i = 0; i < s.times; ++i) Key(s.key);
    EXPECT_EQ(list_->GetHighlight(), s.highlight);
    EXPECT_EQ(list_->GetScrollOffset(), s.offset);
    EXPECT_EQ(SliderPos(), static_cast<float>(80 - s.offset));
    EXPECT_EQ(RgbOn(80, RowY(s.highlight)), kHighlight) << "highlight " << s.highlight << " drawn";
  }
  EXPECT_TRUE(Open());
  EXPECT_TRUE(log_.reports.empty()) << "arrows choose nothing";
  // Moving the highlight leaves the selection alone; only a choice changes it. This is what lets a
  // cancelled list keep its old value.
  EXPECT_EQ(list_->GetCurSel(), 5);
}

// With nothing highlighted Up scrolls to the first item, never above it.
TEST_F(DropListTest, UpWithoutAHighlightScrollsNoHigherThanTheFirstItem) {
  AddItems(12);
  Show(HeightFor(8));
  ASSERT_EQ(list_->GetHighlight(), -1);
  // The first pass presses Up at the top already. The second scrolls one row down beforehand, so
  // Up has to bring the offset back from 20 to 0, still without highlighting anything.
  for (const int wheel : {0, -120}) {
    if (wheel) WheelBy(wheel);
    Key(VK_UP);
    EXPECT_EQ(list_->GetHighlight(), -1);
    EXPECT_EQ(list_->GetScrollOffset(), 0);
    EXPECT_EQ(SliderPos(), 80.0f);
  }
  EXPECT_TRUE(log_.reports.empty());
}

TEST_F(DropListTest, ScrollButtonsStepOneItemAndRepeatWhileHeld) {
  AddItems(200);
  Show(HeightFor(8));
  ClickOn(111, 159);
  EXPECT_EQ(list_->GetScrollOffset(), 20);
  EXPECT_EQ(SliderPos(), 3820.0f);
  ClickOn(111, 5);
  EXPECT_EQ(list_->GetScrollOffset(), 0);
  // Held for a second at delay 1 and speed 31: ticks at 528 ms and every 28 ms after,
  // 17 up to 1000 ms.
  Down(list_.get(), 111, 159);
  Pump();
  Run(1000);
  Up(list_.get(), 111, 159);
  Pump();
  // The seventeen ticks account for all the movement, so a press that has repeated adds no further
  // step when it is released, while the short clicks above moved one row each.
  EXPECT_EQ(list_->GetScrollOffset(), 17 * kItemHeight);
  EXPECT_EQ(SliderPos(), static_cast<float>(3840 - 17 * kItemHeight));
  Run(200, 10);
  EXPECT_EQ(list_->GetScrollOffset(), 17 * kItemHeight) << "nothing after the release";
  // The button ids step too, as commands.
  list_->SendMessage(WM_COMMAND, CxSkinDropList::kScrollDownId, 0);
  EXPECT_EQ(list_->GetScrollOffset(), 18 * kItemHeight);
  list_->SendMessage(WM_COMMAND, CxSkinDropList::kScrollUpId, 0);
  EXPECT_EQ(list_->GetScrollOffset(), 17 * kItemHeight);
  EXPECT_TRUE(Open());
  EXPECT_TRUE(log_.reports.empty());
}

TEST_F(DropListTest, DraggingTheThumbScrollsAndItsReleaseOverTheItemsChoosesNothing) {
  AddItems(200);
  Show(HeightFor(8));
  // The press lands on the thumb, then the pointer leaves the column before the release. The
  // slider has to keep receiving the mouse until then; otherwise the release at (60, 90) would
  // count as a click on an item and close the list.
  Down(list_.get(), 111, 15);
  Pump();
  MoveOn(60, 90);
  Up(list_.get(), 60, 90);
  Pump();
  EXPECT_GT(list_->GetScrollOffset(), 0);
  // The exact offset depends on the thumb's travel and is left open. What must hold is that the
  // list and the slider agree after the drag.
  EXPECT_EQ(static_cast<float>(3840 - list_->GetScrollOffset()), SliderPos());
  EXPECT_TRUE(Open());
  EXPECT_TRUE(log_.reports.empty());
}

// ---------------------------------------------------------------------------------
// Closing.

TEST_F(DropListTest, AClickOnAnItemChoosesIt) {
  AddItems(200);
  Show(HeightFor(8));
  WheelBy(-120);
  WheelBy(-120);
  // After two wheel steps the offset is 40, so the middle of item 5 is at 3 + 100 - 40 + 10 = 73.
  // The reported index must include the scroll offset; from the position alone it would be 3.
  ClickOn(60, RowY(5));
  EXPECT_FALSE(Open());
  ASSERT_EQ(log_.reports.size(), 1u);
  EXPECT_EQ(log_.reports[0].name, u"");
  EXPECT_EQ(log_.reports[0].index, 5);
  EXPECT_TRUE(log_.reports[0].onDialogThread);
  EXPECT_EQ(list_->GetCurSel(), 5);
  // The next opening starts at the chosen item.
  Show(HeightFor(8));
  EXPECT_EQ(list_->GetHighlight(), 5);
  // Showing the list again resets the choice to -1, so the result of an earlier opening is not
  // taken for a new one.
  EXPECT_EQ(list_->GetChoice(), -1);
}

TEST_F(DropListTest, HoverHighlightsTheItemUnderThePointer) {
  AddItems(5);
  list_->SetCurSel(0);
  Show(HeightFor(5));
  MoveOn(60, RowY(3));
  EXPECT_EQ(list_->GetHighlight(), 3);
  EXPECT_EQ(RgbOn(100, RowY(3)), kHighlight);
  EXPECT_EQ(RgbOn(100, RowY(0)), kNormal) << "the item left behind is redrawn";
}

TEST_F(DropListTest, AClickBelowTheItemsClosesWithNoChoice) {
  AddItems(2);
  list_->SetCurSel(1);
  // At height 100 the items area runs from 3 to 95 and two items end at 43. So y = 70 is empty
  // space inside the area, and y = 1 is in the margin.
  Show(100);
  ClickOn(60, 1);
  EXPECT_TRUE(Open()) << "a click in the margin is outside the items area";
  ClickOn(60, 70);
  EXPECT_FALSE(Open());
  EXPECT_EQ(Indices(log_.reports), (std::vector<int>{-1}));
  EXPECT_EQ(list_->GetCurSel(), 1);
}

TEST_F(DropListTest, KeysOtherThanTheArrowsCloseWithNoChoiceAndKeepTheSelection) {
  for (int key : {VK_ESCAPE, int{'A'}, VK_HOME, VK_LEFT, VK_SPACE}) {
    SCOPED_TRACE(key);
    log_.reports.clear();
    if (list_->GetCount() == 0) AddItems(10);
    list_->SetCurSel(4);
    Show(HeightFor(5));
    // Moves the highlight off the selected item first, so the later checks can tell a kept
    // selection from a highlight that was taken over by mistake.
    Key(VK_DOWN);
    Key(key);
    EXPECT_FALSE(Open());
    EXPECT_EQ(Indices(log_.reports), (std::vector<int>{-2}));
    EXPECT_EQ(list_->GetChoice(), -2);
    EXPECT_EQ(list_->GetHighlight(), -1);
    EXPECT_EQ(list_->GetCurSel(), 4) << "the previous selection stays";
  }
}

TEST_F(DropListTest, EnterNeverReachesTheList) {
  AddItems(4);
  Show(HeightFor(4));
  Key(VK_RETURN);
  EXPECT_TRUE(Open());
  EXPECT_TRUE(log_.reports.empty());
}

TEST_F(DropListTest, LosingTheFocusClosesWithNoChoice) {
  AddItems(4);
  list_->SetCurSel(2);
  Show(HeightFor(4));
  ::SetActiveWindow(host_->GetSafeHwnd());
  Pump();
  EXPECT_FALSE(Open());
  EXPECT_EQ(Indices(log_.reports), (std::vector<int>{-1}));
  EXPECT_EQ(list_->GetCurSel(), 2);
  // WM_CLOSE cannot close it.
  Show(HeightFor(4));
  list_->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_TRUE(Open());
}

// ---------------------------------------------------------------------------------
// Tips for cut items.

TEST_F(DropListTest, CutItemsGetTipsWithTheirFullTextUntilTheyScrollAway) {
  const std::u16string longText = u"A text far too long for a list sixty pixels wide";
  list_->AddItem(longText);
  list_->AddItem(u"Ok");
  for (int i = 0; i < 8; ++i) list_->AddItem(u"B");
  // Ten items overflow three rows, so the scroll column is present and leaves 60 - 2 - 4 - 10 = 44
  // pixels for the text.
  Show(HeightFor(3), 60);
  EXPECT_EQ(list_->GetItem(0)->cut, 1);
  EXPECT_EQ(list_->GetItem(1)->cut, 0);
  const auto& tools = list_->GetItemTips().Tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].text, longText);
  EXPECT_EQ(Text(tools[0].rect), Text(list_->GetItem(0)->GetRect()));
  EXPECT_EQ(list_->GetToolTipCount(), 1);

  MoveOn(20, RowY(0));
  EXPECT_EQ(list_->GetItemTips().GetShownText(), longText);
  MoveOn(20, RowY(1));
  EXPECT_EQ(list_->GetItemTips().GetShownText(), u"") << "an item that fits has no tip";

  WheelBy(-120);
  EXPECT_TRUE(list_->GetItemTips().Tools().empty()) << "scrolled out, its tool is gone at the next paint";
  EXPECT_EQ(list_->GetToolTipCount(), 0);
}

TEST_F(DropListTest, ATextThatFitsExactlyIsNotCut) {
  list_->AddItem(u"Wide enough?");
  Show(HeightFor(1));
  CxSkinDropListItem* item = list_->GetItem(0);
  ASSERT_EQ(item->cut, 0);
  // Narrow the list until the text no longer fits: the flag follows.
  HDC screen = ::GetDC(nullptr);
  const int measured = item->MeasureWidth(screen);
  ::ReleaseDC(nullptr, screen);
  Key(VK_ESCAPE);
  // With one item there is no scroll column, so the margins plus the measured width would fit the
  // text exactly. Eight pixels less makes it too wide. The list is closed first because the new
  // width is applied on opening.
  Show(HeightFor(1), kMargins.left + kMargins.right + measured - 8);
  EXPECT_EQ(item->cut, 1);
  EXPECT_EQ(list_->GetItemTips().Tools().size(), 1u);
}

// ---------------------------------------------------------------------------------
// Look and state records.

TEST_F(DropListTest, ItemsKeepTheImageTheyWereMadeWith) {
  list_->AddItem(u"old");
  list_->SetItemImage(0, Solid("green.png", 8, 8, 0x00FF00));
  list_->AddItem(u"new");
  list_->SetItemImage(0, Solid("blue.png", 8, 8, 0x0000FF));
  Show(HeightFor(2));
  EXPECT_EQ(RgbOn(100, RowY(0)), kNormal) << "the replaced image still draws for the item made with it";
  EXPECT_EQ(RgbOn(100, RowY(1)), 0x00FF00u);
}

TEST_F(DropListTest, StateSettersIgnoreIndicesOtherThanZeroAndOne) {
  // These are copies on purpose: references into the list would change along with it and hide a
  // wrong write.
  const CxSkinDropListState before0 = *list_->GetState(0), before1 = *list_->GetState(1);
  for (int state : {-1, 2, 7, 0x7FFFFFFF}) {
    list_->SetItemBackColor(state, 0xFF112233);
    list_->SetItemTextColor(state, 0xFF445566);
    list_->SetItemFontName(state, u"Courier New");
    list_->SetItemFontWeight(state, 1);
    list_->SetItemFontHeight(state, 40);
    // The file does not exist, so a load attempt would throw. No exception shows that the index is
    // refused before the path is used.
    EXPECT_NO_THROW(list_->SetItemImage(state, WindowsPath("missing.png")));
    EXPECT_EQ(list_->GetState(state), nullptr);
  }
  for (int s : {0, 1}) {
    const CxSkinDropListState& now = *list_->GetState(s);
    const CxSkinDropListState& was = s ? before1 : before0;
    EXPECT_EQ(now.color, was.color);
    EXPECT_EQ(now.textColor, was.textColor);
    EXPECT_EQ(now.fontFamily, was.fontFamily);
    EXPECT_EQ(now.fontStyle, was.fontStyle);
    EXPECT_EQ(now.fontHeight, was.fontHeight);
    EXPECT_EQ(now.image, was.image);
  }
  // The records' first values.
  EXPECT_EQ(before0.fontHeight, 10);
  EXPECT_EQ(before1.color, 0xFF87CEFAu);
  EXPECT_EQ(before0.fontFamily, CxSkinCtrl::DefaultFontFace());
}

TEST_F(DropListTest, FontsAreMadeAtTheFirstItemAndSharedByAll) {
  list_->SetItemFontHeight(1, 14);
  EXPECT_EQ(list_->GetState(0)->font, nullptr);
  list_->AddItem(u"a");
  // Comes after the first item made the fonts, so it has no effect on them, while the height set
  // for state 1 before that item does: the sizes end up 10 and 14.
  list_->SetItemFontHeight(0, 30);
  list_->AddItem(u"b");
  ASSERT_NE(list_->GetState(0)->font, nullptr);
  for (int i : {0, 1})
    for (int s : {0, 1}) EXPECT_EQ(list_->GetItem(i)->states[s].font, list_->GetState(s)->font);
  Gdiplus::REAL size = 0;
  Gdiplus::DllExports::GdipGetFontSize(list_->GetState(0)->font, &size);
  EXPECT_EQ(size, 10.0f) << "a later height does not remake the font";
  Gdiplus::Unit unit{};
  Gdiplus::DllExports::GdipGetFontUnit(list_->GetState(1)->font, &unit);
  EXPECT_EQ(unit, Gdiplus::UnitPoint);
  Gdiplus::DllExports::GdipGetFontSize(list_->GetState(1)->font, &size);
  EXPECT_EQ(size, 14.0f);
}

TEST_F(DropListTest, ImagesThatCannotBeLoadedThrowTheirMessages) {
  struct Case {
    std::function<void(CxSkinDropList*, const std::u16string&)> set;
    std::u16string message;
  };
  const std::u16string path = WindowsPath("missing.png");
  const Case cases[] = {
      {[](CxSkinDropList* l, const std::u16string& p) { l->SetBkImage(p); }, u"DropList background: failed to load "},
      {[](CxSkinDropList* l, const std::u16string& p) { l->SetItemImage(0, p); }, u"DropList ItemNormal: failed to load "},
      {[](CxSkinDropList* l, const std::u16string& p) { l->SetItemImage(1, p); }, u"DropList ItemNormal: failed to load "},
      {[](CxSkinDropList* l, const std::u16string& p) { l->SetScrollBkImage(p); }, u"Scroll background: failed to load "},
      {[](CxSkinDropList* l, const std::u16string& p) { l->SetScrollThumbImage(p); }, u"Scroll Block: failed to load "},
  };
  for (const Case& c : cases) {
    // Starts empty, so a setter that throws nothing fails the comparison below. The message is
    // read before Delete, after which the exception object must not be used.
    std::u16string message;
    try {
      c.set(list_.get(), path);
    } catch (CxSkinControlsException* e) {
      message = e->Message();
      e->Delete();
    }
    EXPECT_EQ(message, c.message + path);
  }
  // Empty paths change nothing and throw nothing.
  const int barWidth = list_->GetScrollBarWidth();
  EXPECT_NO_THROW(list_->SetScrollBkImage(u""));
  EXPECT_NO_THROW(list_->SetItemImage(0, u""));
  // The failed load has already dropped the 10-pixel bar set in SetUp. The empty path afterwards
  // neither restores it nor changes anything else.
  EXPECT_EQ(list_->GetScrollBarWidth(), 0) << "the failed load above left no bar";
  (void)barWidth;
}

TEST_F(DropListTest, TheBackgroundImageKeepsItsEdgesAndBottomStrip) {
  // 60 x 40: 15 red, 26 green, 19 blue (the right part: right margin 4 + 15), the
  // last 6 rows yellow.
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      pixels.push_back(0xFF000000u | (y >= 34 ? 0xFFFF00u : x < 15 ? 0xFF0000u : x < 41 ? 0x00FF00u : 0x0000FFu));
  ASSERT_TRUE(platform::win32::gdi::test::SavePng(Drive().Path() + "/back.png", pixels, 60, 40, false));
  list_->SetBkImage(WindowsPath("back.png"));
  list_->SetBottomHeight(6);
  AddItems(1);
  Show(HeightFor(3));
  // In a list 120 wide the left 15 columns stay red and the right 19 stay blue from x = 101, while
  // the 26 green columns stretch over the 86 between. At height 68 the yellow strip keeps its six
  // rows, 62 to 67.
  EXPECT_EQ(RgbOn(5, 1), 0xFF0000u);
  EXPECT_EQ(RgbOn(14, 1), 0xFF0000u);
  EXPECT_EQ(RgbOn(60, 1), 0x00FF00u);
  EXPECT_EQ(RgbOn(90, 1), 0x00FF00u);
  EXPECT_EQ(RgbOn(102, 1), 0x0000FFu);
  EXPECT_EQ(RgbOn(119, 40), 0x0000FFu);
  EXPECT_EQ(RgbOn(60, HeightFor(3) - 1), 0xFFFF00u);
  EXPECT_EQ(RgbOn(60, HeightFor(3) - 6), 0xFFFF00u);
  EXPECT_EQ(RgbOn(100, RowY(0)), kNormal);
}

// ---------------------------------------------------------------------------------
// Items and their operations.

TEST_F(DropListTest, DeletingMovesTheSelectionWithItsItem) {
  struct Case {
    int selection, index;
    int result, selectionAfter;
  };
  // The result is the number of items left, or -1 for a refused index. Deleting the selected item
  // clears the selection, deleting one before it shifts it down by one (3 becomes 2), and deleting
  // one after it changes nothing.
  const Case cases[] = {
      {3, 3, 5, -1}, {3, 1, 5, 2}, {3, 5, 5, 3}, {-1, 0, 5, -1}, {3, 6, -1, 3}, {3, -1, -1, 3},
  };
  for (const Case& c : cases) {
    list_->RemoveAll();
    AddItems(6);
    list_->SetCurSel(c.selection);
    EXPECT_EQ(list_->DeleteItem(c.index), c.result) << c.selection << "/" << c.index;
    EXPECT_EQ(list_->GetCurSel(), c.selectionAfter) << c.selection << "/" << c.index;
  }
}

TEST_F(DropListTest, SelectionAndItemAccessorsRefuseIndicesOutOfRange) {
  AddItems(3);
  EXPECT_EQ(list_->SetCurSel(2), 2);
  for (int bad : {3, -2, 100}) {
    EXPECT_EQ(list_->SetCurSel(bad), -1);
    EXPECT_EQ(list_->GetCurSel(), 2);
    EXPECT_EQ(list_->SetItemName(bad, u"n"), -1);
    EXPECT_EQ(list_->GetItemName(bad), u"");
    EXPECT_EQ(list_->SetItemData(bad, 7), -1);
    EXPECT_EQ(list_->GetItemData(bad), static_cast<INT_PTR>(-1));
    std::u16string out = u"kept";
    EXPECT_FALSE(list_->GetItemText(bad, out));
    EXPECT_EQ(out, u"kept");
  }
  // Here -1 is a valid argument meaning no selection, yet the result is the same -1 a refused
  // index gives. The two can be told apart only through GetCurSel, which keeps 2 after a refusal
  // and becomes -1 here.
  EXPECT_EQ(list_->SetCurSel(-1), -1);
  EXPECT_EQ(list_->GetCurSel(), -1);
  EXPECT_EQ(list_->SetItemName(1, u"second"), 1);
  EXPECT_EQ(list_->GetItemName(1), u"second");
  EXPECT_EQ(list_->SetItemData(1, 0x1234), 1);
  EXPECT_EQ(list_->GetItemData(1), 0x1234);
  list_->SetCurSel(1);
  list_->RemoveAll();
  EXPECT_EQ(list_->GetCount(), 0);
  EXPECT_EQ(list_->GetCurSel(), -1);
}

TEST_F(DropListTest, ContentMeasuresThreeRowsWhenEmptyAndTheWidestItem) {
  SIZE empty = list_->MeasureContent();
  EXPECT_EQ(empty.cy, HeightFor(3));
  EXPECT_EQ(empty.cx, 0) << "no fonts yet";
  list_->AddItem(u"i");
  list_->AddItem(u"A much wider item");
  list_->AddItem(u"mid");
  const SIZE content = list_->MeasureContent();
  EXPECT_EQ(content.cy, HeightFor(3));
  HDC screen = ::GetDC(nullptr);
  const int widest = list_->GetItem(1)->MeasureWidth(screen);
  EXPECT_GT(widest, list_->GetItem(0)->MeasureWidth(screen));
  ::ReleaseDC(nullptr, screen);
  // The content width is the widest text plus both side margins. It leaves out the scroll bar's 10
  // pixels, which a caller can ask for separately.
  EXPECT_EQ(content.cx, widest + kMargins.left + kMargins.right);
  EXPECT_EQ(list_->GetScrollBarWidth(), 10);
}

// ---------------------------------------------------------------------------------
// Lifetime.

TEST_F(DropListTest, AListThatNeverOpenedFreesItsScrollParts) {
  auto never = std::make_unique<CxSkinDropList>();
  never->AddItem(u"x");
  never->SetScrollBkImage(Solid("bar2.png", 10, 10, kBar));
  never.reset();  // the leak check of the sanitizer build sees what stays
}

// The owner (the combo box, or the dialog it lives in) may delete the list from inside
// the report, as a handler that rebuilds its page does: the list then touches nothing
// of itself on the way out, whichever way it was closed. The sanitizer build sees any
// use of the freed list.
TEST_F(DropListTest, TheOwnerMayDeleteTheListFromInsideItsReport) {
  // It records the index before running the action, because the action destroys the list that is
  // calling it. The listener itself lives on the test's stack and outlasts the list.
  class Deleting : public IxSkinComboBoxListener {
   public:
    int OnComboBoxSelect(const std::u16string&, int index) override {
      indices.push_back(index);
      if (action) action();
      return 0;
    }
    std::vector<int> indices;
    std::function<void()> action;
  };
  struct Case {
    const char* label;
    int items;
    int height;
    std::function<void()> close;
    int index;
  } closes[] = {
      {"a click on an item", 3, HeightFor(3), [this] { ClickOn(60, RowY(1)); }, 1},
      {"a click on no item", 2, 100, [this] { ClickOn(60, 70); }, -1},
      {"a key", 3, HeightFor(3), [this] { Key(VK_ESCAPE); }, -2},
      {"another letter key", 3, HeightFor(3), [this] { Key('A'); }, -2},
      {"the focus lost", 3, HeightFor(3), [this] { ::SetActiveWindow(host_->GetSafeHwnd()), Pump(); }, -1},
  };
  for (bool wholeDialog : {false, true}) {
    for (const Case& c : closes) {
      SCOPED_TRACE(std::string(c.label) + (wholeDialog ? ", the whole dialog destroyed" : ", the list deleted"));
      if (!host_) host_ = DialogFixture::Open(400, 400);
      // The action emptied the pointer in the round before, so later rounds get a new list without
      // images or colours. These tests check no pixels, so only the item height and the margins
      // matter.
      if (!list_) {
        list_ = std::make_unique<CxSkinDropList>();
        list_->SetItemHeight(kItemHeight);
        list_->SetMargin(kMargins.left, kMargins.top, kMargins.right, kMargins.bottom);
      }
      Deleting owner;
      owner.action = [this, wholeDialog] {
        if (wholeDialog) {
          // The dialog goes first and takes the list's window with it; the C++ object follows on
          // the reset below. Both happen while the list is still inside its call to the listener.
          dialogs_.clear();
          host_ = nullptr;
        }
        list_.reset();
      };
      list_->SetListener(&owner);
      AddItems(c.items);
      Show(c.height);
      ASSERT_TRUE(Open());
      c.close();
      EXPECT_EQ(list_, nullptr);
      EXPECT_EQ(owner.indices, (std::vector<int>{c.index}));
      // Lets any message still queued from the closing be dispatched after the list is gone, so a
      // late use of it shows up in this round.
      Pump();
    }
  }
}

TEST_F(DropListTest, TheOwnerMayGoFirst) {
  AddItems(50);
  Show(HeightFor(5));
  Key(VK_ESCAPE);
  // Windows destroys an owned popup together with its owner, so the list's window disappears
  // although the list object stays. The object must notice this, release its items and still be
  // deletable afterwards.
  host_->DestroyWindow();
  Pump();
  EXPECT_FALSE(::IsWindow(list_->GetSafeHwnd()));
  EXPECT_TRUE(list_->IsReleased());
  EXPECT_EQ(list_->GetCount(), 0);
  list_.reset();
}

}  // namespace
