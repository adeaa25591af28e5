// The element tree: routing of input last to first with "enabled deep", hit tests,
// invalidation up to the root, tree edits, the destructor's clean-up and the
// synchronous show and hide animation, on a root bound to a layered window of the
// headless back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LayerWnd.h"
#include "SkinTestRoot.h"
#include "platform/gdiplus_test.h"

using skin_test::RecordingElement;
using skin_test::RectText;
using skin_test::TestRoot;

namespace {

// A root of 200 x 150 pixels at (100, 100) on the screen. Elements write what reaches them into
// log_ as lines, so the tests compare both the order of delivery and the points in the receiver's
// own coordinates.
class LayerWndTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    root_ = std::make_unique<TestRoot>(100, 100, 200, 150);
  }
  void TearDown() override {
    // The elements hold a pointer to log_, so the tree is destroyed here, while log_ is still
    // alive. Left to the member destructors, log_ would go first, being declared later.
    root_.reset();
    GdiplusFixture::TearDown();
  }
  // The rectangle is in the parent's coordinates. Create puts the element at the end of the
  // parent's list, so a later one lies on top of earlier ones. The element then belongs to the
  // tree, unless a test removes or deletes it.
  RecordingElement* Add(CLayerWnd* parent, const std::string& name, RECT r, BOOL container = 0, COLORREF fill = 0) {
    auto* e = new RecordingElement(name, &log_, container, fill);
    e->Create(r, parent, 0);
    return e;
  }
  std::unique_ptr<TestRoot> root_;
  std::vector<std::string> log_;
};

// Which child a press, release or double click reaches over two overlapping children
// "low" (added first) and "high", and with what point.
TEST_F(LayerWndTest, ButtonsGoToTheTopmostVisibleEnabledChildThatIsHit) {
  struct Case {
    const char* label;
    BOOL highVisible, highEnabled, highInParentDisabled;
    const char* expect;
  };
  const Case cases[] = {
      {"both usable: the later child", 1, 1, 0, "high down 5,5"},
      {"upper invisible: the lower one", 0, 1, 0, "low down 15,15"},
      {"upper disabled: the lower one", 1, 0, 0, "low down 15,15"},
      {"upper inside a disabled container: the lower one", 1, 1, 1, "low down 15,15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    // Each case builds its own tree; without this the children of the case before would still take
    // the press.
    root_->DestroyChildren();
    Add(root_.get(), "low", {10, 10, 60, 60});
    CLayerWnd* holder = root_.get();
    if (c.highInParentDisabled) {
      // The box stands where high stands in the other cases, so the press at (25, 25) would reach
      // high at 5,5 if the box were enabled. Only the box gets disabled: high keeps its own flag
      // and is passed over because of its parent.
      holder = Add(root_.get(), "box", {20, 20, 80, 80}, 1);
      holder->SetEnabledFlag(0);
      Add(holder, "high", {0, 0, 60, 60});
    } else {
      RecordingElement* high = Add(root_.get(), "high", {20, 20, 80, 80});
      high->SetVisible(c.highVisible, 0);
      high->SetEnabledFlag(c.highEnabled);
    }
    root_->OnLButtonDown(0, POINT{25, 25});
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], c.expect);
  }
}

TEST_F(LayerWndTest, AChildOfADisabledParentGetsNoInputButIsPainted) {
  RecordingElement* box = Add(root_.get(), "box", {10, 10, 110, 110}, 1);
  RecordingElement* inner = Add(box, "inner", {0, 0, 50, 50}, 0, RGB(0, 0, 255));
  // The inner element would take the wheel if it were asked, so the 0 from OnMouseWheel below
  // shows that it was not.
  inner->wheelAnswer = 1;
  box->SetEnabledFlag(0);
  // Argument 0 asks for the element's own flag, 1 takes the parent's flag into account as well.
  EXPECT_EQ(inner->IsEnabled(0), 1);
  EXPECT_EQ(inner->IsEnabled(1), 0);

  root_->OnLButtonDown(0, POINT{20, 20});
  root_->OnLButtonUp(0, POINT{20, 20});
  root_->OnRButtonDown(0, POINT{20, 20});
  root_->OnRButtonUp(0, POINT{20, 20});
  root_->OnLButtonDblClk(0, POINT{20, 20});
  root_->OnMouseMove(0, POINT{20, 20});
  root_->OnKeyDown(VK_SPACE, 1, 0);
  EXPECT_EQ(root_->OnMouseWheel(0, 120, POINT{120, 120}), 0);
  // log_.front() is evaluated only when the check fails, and then log_ is not empty.
  EXPECT_TRUE(log_.empty()) << log_.front();

  root_->Invalidate(1);
  EXPECT_EQ(inner->paints, 1);
  EXPECT_EQ(root_->Shown(30, 30), 0xFF0000FFu);  // premultiplied BGRA: blue
}

TEST_F(LayerWndTest, MovesVisitEveryChildAndKeysReachAllEnabledOnes) {
  RecordingElement* a = Add(root_.get(), "a", {0, 0, 50, 50});
  Add(root_.get(), "panel", {40, 0, 140, 100}, 1);
  // Marked as hovered by hand, so that the first move, which falls outside a, has a hover to end.
  a->SetHover(1);
  root_->OnMouseMove(0, POINT{60, 10});
  // Last to first: the container always gets the move; "a" is no longer hit and leaves.
  EXPECT_EQ(log_, (std::vector<std::string>{"panel move 20,10", "a leave"}));
  EXPECT_FALSE(a->IsHover());

  log_.clear();
  // This point lies in both children. The panel on top does not stop the move, whereas a button
  // press goes to one child only.
  root_->OnMouseMove(0, POINT{45, 10});
  EXPECT_EQ(log_, (std::vector<std::string>{"panel move 5,10", "a move 45,10"}));
  EXPECT_TRUE(a->IsHover());

  log_.clear();
  EXPECT_EQ(root_->OnKeyDown('A', 1, 0), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"panel key", "a key"}));
}

TEST_F(LayerWndTest, TheWheelStopsAtTheFirstChildThatTakesIt) {
  RecordingElement* low = Add(root_.get(), "low", {0, 0, 10, 10});
  RecordingElement* mid = Add(root_.get(), "mid", {100, 100, 110, 110});
  Add(root_.get(), "top", {50, 50, 60, 60});
  mid->wheelAnswer = 1;
  low->wheelAnswer = 1;
  // mid lies nowhere near the point and still takes the wheel, so delivery follows the list from
  // last to first without a hit test. low would take it too but is not asked.
  EXPECT_EQ(root_->OnMouseWheel(0, -120, POINT{0, 0}), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"top wheel", "mid wheel"}));
}

TEST_F(LayerWndTest, ChildFromPointLooksThroughEmptyPartsOfContainers) {
  RecordingElement* under = Add(root_.get(), "under", {0, 0, 100, 100});
  RecordingElement* panel = Add(root_.get(), "panel", {10, 10, 110, 110}, 1);
  RecordingElement* button = Add(panel, "button", {0, 0, 20, 20});
  struct Case {
    POINT p;
    CLayerWnd* expect;
  };
  const Case cases[] = {
      {{15, 15}, button},     // on the panel's child
      {{50, 50}, under},      // the panel is empty here: the element below answers
      {{105, 105}, nullptr},  // the panel only: nothing
      {{150, 140}, nullptr},  // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    EXPECT_EQ(root_->ChildFromPoint(c.p), c.expect);
  }
  // Enabled flags do not count here; visibility does.
  button->SetEnabledFlag(0);
  EXPECT_EQ(root_->ChildFromPoint(POINT{15, 15}), button);
  button->SetVisible(0, 0);
  EXPECT_EQ(root_->ChildFromPoint(POINT{15, 15}), under);
}

TEST_F(LayerWndTest, HitTestChildrenWithAndWithoutTheFlag) {
  RecordingElement* panel = Add(root_.get(), "panel", {10, 10, 110, 110}, 1);
  Add(panel, "button", {0, 0, 20, 20});
  // Flag set: any child's own rectangle counts, the empty panel too.
  EXPECT_EQ(root_->HitTestChildren(POINT{50, 50}, 1), 1);
  // Flag clear: a container answers through its children only.
  EXPECT_EQ(root_->HitTestChildren(POINT{50, 50}, 0), 0);
  // The button covers 10 to 30 in root coordinates, so the panel answers through its child here,
  // which it could not at (50, 50).
  EXPECT_EQ(root_->HitTestChildren(POINT{15, 15}, 0), 1);
}

TEST_F(LayerWndTest, InvalidationReachesTheRootInRootCoordinates) {
  RecordingElement* panel = Add(root_.get(), "panel", {10, 20, 110, 120}, 1);
  RecordingElement* inner = Add(panel, "inner", {5, 6, 25, 36});
  inner->Invalidate(0);
  ASSERT_EQ(root_->invalidated.size(), 1u);
  // Each level adds its origin: 10 + 5 and 20 + 6 give the corner (15, 26), and the size of 20 x
  // 30 leads to (35, 56).
  EXPECT_EQ(RectText(root_->invalidated[0]), "15,26,35,56");
  EXPECT_EQ(root_->fullFlags[0], 0);
  inner->SetRect(RECT{0, 0, 4, 4}, 1);
  EXPECT_EQ(root_->fullFlags.back(), 1);

  // Without a parent nothing happens.
  RecordingElement loose("loose", &log_);
  loose.Invalidate(1);
  // Two in all: one from Invalidate, one from SetRect and none from the element without a parent.
  EXPECT_EQ(root_->invalidated.size(), 2u);
}

TEST_F(LayerWndTest, SetVisibleWithTheSameValueDoesNotInvalidate) {
  RecordingElement* e = Add(root_.get(), "e", {0, 0, 10, 10});
  // Elements start visible, so this changes nothing and the request to repaint is dropped.
  e->SetVisible(1, 1);
  EXPECT_TRUE(root_->invalidated.empty());
  e->SetVisible(0, 1);
  EXPECT_EQ(root_->invalidated.size(), 1u);
  e->ShowWindow(SW_SHOW);
  EXPECT_TRUE(e->IsVisible());
  EXPECT_EQ(root_->invalidated.size(), 2u);
}

TEST_F(LayerWndTest, TreeEditsAndWalks) {
  RecordingElement* a = Add(root_.get(), "a", {0, 0, 1, 1});
  RecordingElement* b = Add(root_.get(), "b", {0, 0, 1, 1}, 1);
  RecordingElement* c = Add(b, "c", {0, 0, 1, 1});
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(b->GetNextSibling(), nullptr);  // the last child
  EXPECT_EQ(root_->GetNextSibling(), nullptr);
  EXPECT_EQ(root_->GetChild(-1), nullptr);
  EXPECT_EQ(root_->GetChild(2), nullptr);
  EXPECT_EQ(root_->GetChild(1), b);
  EXPECT_TRUE(root_->IsDescendant(c));
  EXPECT_FALSE(a->IsDescendant(c));
  // The end of the list is the top: it is painted last and asked for input first. SendToBack moves
  // an element to the start of the list instead.
  root_->BringToTop(a);
  EXPECT_EQ(root_->GetChild(1), a);
  root_->SendToBack(a);
  EXPECT_EQ(root_->GetFirstChild(), a);
  root_->RemoveChild(a);
  EXPECT_EQ(root_->GetChildCount(), 1);
  EXPECT_EQ(c->GetRootLayer(), root_.get());
  EXPECT_EQ(c->GetHostWnd(), static_cast<CWnd*>(root_.get()));
  delete a;  // no longer listed: its owner deletes it
}

TEST_F(LayerWndTest, CoordinatesInRootAndOnScreen) {
  RecordingElement* panel = Add(root_.get(), "panel", {10, 20, 110, 120}, 1);
  RecordingElement* inner = Add(panel, "inner", {5, 6, 25, 36});
  RECT r;
  inner->GetRectInRoot(&r);
  EXPECT_EQ(RectText(r), "15,26,35,56");
  root_->GetRectInRoot(&r);
  EXPECT_EQ(RectText(r), "0,0,200,150");
  POINT p{1, 2};
  inner->PointToScreen(&p);
  // The point, the element's place in the root and the root's place on the screen add up: 1 + 15 +
  // 100 across and 2 + 26 + 100 down.
  EXPECT_EQ(p.x, 116);
  EXPECT_EQ(p.y, 128);
  RECT s{0, 0, 20, 30};
  inner->RectToScreen(&s);
  EXPECT_EQ(RectText(s), "115,126,135,156");
}

TEST_F(LayerWndTest, ADeletedElementLeavesTheRootsReferencesAndItsParentsList) {
  RecordingElement* keeper = Add(root_.get(), "keeper", {0, 0, 10, 10});
  RecordingElement* gone = Add(root_.get(), "gone", {0, 0, 10, 10});
  // The root refers to the element in three ways: focus, capture and hover. The destructor has to
  // clear each of them, or the root would be left pointing at freed memory.
  gone->SetFocus();
  gone->SetCapture();
  root_->SetHoverElement(gone);
  delete gone;
  EXPECT_EQ(root_->GetFocusCtrl(), nullptr);
  EXPECT_EQ(root_->GetCaptureCtrl(), nullptr);
  EXPECT_EQ(root_->GetHoverElement(), nullptr);
  EXPECT_EQ(root_->GetChildCount(), 1);
  // Another element's focus stays.
  keeper->SetFocus();
  RecordingElement* other = Add(root_.get(), "other", {0, 0, 10, 10});
  delete other;
  EXPECT_EQ(root_->GetFocusCtrl(), keeper);
}

TEST_F(LayerWndTest, ChildrenPaintAtTheirPlaceAndInvisibleSubtreesAreSkipped) {
  RecordingElement* panel = Add(root_.get(), "panel", {20, 20, 120, 120}, 1, RGB(0, 255, 0));
  Add(panel, "red", {10, 10, 30, 30}, 0, RGB(255, 0, 0));
  RecordingElement* hidden = Add(root_.get(), "hidden", {150, 10, 190, 50}, 1, RGB(0, 0, 255));
  RecordingElement* inHidden = Add(hidden, "x", {0, 0, 10, 10}, 0, RGB(255, 255, 255));
  // Only the container is hidden; x keeps its own visible flag and is skipped along with its
  // parent.
  hidden->SetVisible(0, 0);
  root_->Invalidate(1);
  EXPECT_EQ(root_->Shown(5, 5), 0xFF202020u);
  EXPECT_EQ(root_->Shown(25, 25), 0xFF00FF00u);
  EXPECT_EQ(root_->Shown(35, 35), 0xFFFF0000u);  // nested: the panel's origin plus its own
  EXPECT_EQ(root_->Shown(155, 15), 0xFF202020u);
  EXPECT_EQ(inHidden->paints, 0);

  // A partial repaint paints only the children that meet the clip.
  const int before = panel->paints;
  // The clip starts at x 150, beyond the panel's right edge at 120, so the panel's paint count
  // must not move.
  root_->InvalidateRect(RECT{150, 100, 160, 110}, 0);
  EXPECT_EQ(panel->paints, before);
}

TEST_F(LayerWndTest, DrawPaintsOneElementAtItsPlaceInTheRoot) {
  RecordingElement* panel = Add(root_.get(), "panel", {20, 20, 120, 120}, 1);
  RecordingElement* red = Add(panel, "red", {10, 10, 30, 30}, 0, RGB(255, 0, 0));
  red->SetVisible(0, 0);
  root_->Invalidate(1);
  EXPECT_EQ(root_->Shown(31, 31), 0xFF202020u);
  // Made visible without a repaint, so the window still lacks it and the red pixel can only come
  // from Draw.
  red->SetVisible(1, 0);
  red->Draw(root_->BackBuffer());
  // Draw paints into the back buffer; the window shows the result only after the push.
  root_->Push();
  EXPECT_EQ(root_->Shown(31, 31), 0xFFFF0000u);
}

}  // namespace
