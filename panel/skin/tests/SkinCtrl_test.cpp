// The control base: setter rules, the layout box and its transform, the wedge clip,
// cursors, focus and capture, the listener walks, the destructor's clean-up and the
// default font face, with a transformed control painted into a layered window.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SkinControlsException.h"
#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinTestRoot.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

using skin_test::RecordingElement;
using skin_test::RectText;
using skin_test::TestRoot;

namespace {

// A control that fills its layout box with a colour through the world transform.
class FilledCtrl : public CxSkinCtrl {
 public:
  // The colour is ARGB, opaque red unless given, and the log is borrowed: the control only keeps
  // the pointer and skips logging when it is null.
  explicit FilledCtrl(Gdiplus::ARGB color = 0xFFFF0000, std::vector<std::string>* log = nullptr)
      : color_(color), log_(log) {}
  // The fill starts at 0,0 in the control's own coordinates, so where it lands is decided entirely
  // by ApplyWorldTransform. The Graphics is new on each call, which means the text hint read after
  // that call is the one ApplyWorldTransform left there; tests read it back through the hint
  // field.
  void Paint(CDC* dc, const RECT*) override {
    Gdiplus::Graphics g(dc->GetSafeHdc());
    ApplyWorldTransform(&g);
    hint = g.GetTextRenderingHint();
    Gdiplus::SolidBrush brush{Gdiplus::Color(color_)};
    g.FillRectangle(&brush, Gdiplus::Rect(0, 0, m_width, m_height));
    ResetWorldTransform(&g);
  }
  void OnKillFocus(CLayerWnd*) override {
    if (log_) log_->push_back("killfocus");
  }
  // Counts the request and then forwards it, so tests can compare counts before and after a setter
  // while the redraw still takes place.
  void InvalidateRect(const RECT& rect, BOOL full) override {
    ++invalidations;
    CxSkinCtrl::InvalidateRect(rect, full);
  }
  Gdiplus::TextRenderingHint hint = Gdiplus::TextRenderingHintSystemDefault;
  int invalidations = 0;

 private:
  Gdiplus::ARGB color_;
  std::vector<std::string>* log_;
};

// A container control, standing in for a panel with or without a bound handler.
class BoxCtrl : public CxSkinCtrl {
 public:
  BOOL IsContainer() override { return 1; }
};

// Must be created with new, because Release deletes the object. The optional counter is raised
// first and belongs to the test, so it has to outlive the handler.
class FakeHandler : public IHandler {
 public:
  explicit FakeHandler(int* released = nullptr) : released_(released) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override {
    if (released_) ++*released_;
    delete this;
  }

 private:
  int* released_;
};

// Gives each test a fresh root window. Set-up and tear-down mirror each other: the root is built
// after the base fixture is ready and destroyed before the base fixture is torn down, so no
// control outlives what that fixture provides.
class SkinCtrlTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    root_ = std::make_unique<TestRoot>(100, 100, 200, 150);
  }
  void TearDown() override {
    root_.reset();
    GdiplusFixture::TearDown();
  }
  // A control built as the markup builds one: setters, parent, id, Create.
  template <class T = FilledCtrl>
  T* Make(IxSkinObject* parent, RECT box, T* ctrl = nullptr) {
    // A test passes its own instance when it needs constructor arguments or setters applied before
    // Create; otherwise a default one is allocated. Width and height come from the box by
    // subtraction, so {20, 20, 40, 30} gives a control 20 wide and 10 high.
    if (!ctrl) ctrl = new T;
    ctrl->SetLeft(box.left);
    ctrl->SetTop(box.top);
    ctrl->SetWidth(box.right - box.left);
    ctrl->SetHeight(box.bottom - box.top);
    ctrl->SetParent(parent);
    ctrl->SetId(7);
    EXPECT_TRUE(ctrl->Create());
    return ctrl;
  }
  std::unique_ptr<TestRoot> root_;
};

// The markup reads a position and a size as any 32-bit values; the far edge of the
// control stops at the end of an int instead of wrapping round.
TEST_F(SkinCtrlTest, EdgesPastTheRangeOfAnIntStopAtItsEnds) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  // In the first row 4 + kMax would overflow, so the right and bottom edges stay at kMax. In the
  // second kMax - 10 + 10 is exactly kMax and needs no limit. In the third the bottom would be
  // kMin + 3 - 5, two below the range, and stays at kMin.
  const struct {
    const char* label;
    int left, top, width, height;
    RECT expected;
  } cases[] = {
      {"a huge size below a small offset", 4, 4, kMax, kMax, {4, 4, kMax, kMax}},
      {"the far edge exactly at the end", kMax - 10, 0, 10, 5, {kMax - 10, 0, kMax, 5}},
      {"a negative size at the start of the range", kMin, kMin + 3, -5, -5, {kMin, kMin + 3, kMin, kMin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Make is not used here because it derives the size from a RECT, and no int right edge lies
    // kMax to the right of 4.
    FilledCtrl* ctrl = new FilledCtrl;
    ctrl->SetLeft(c.left);
    ctrl->SetTop(c.top);
    ctrl->SetWidth(c.width);
    ctrl->SetHeight(c.height);
    ctrl->SetParent(root_.get());
    ctrl->SetId(7);
    ctrl->Create();
    RECT placed;
    ctrl->GetRect(&placed);
    EXPECT_EQ(RectText(placed), RectText(c.expected));
    delete ctrl;
  }
}

TEST_F(SkinCtrlTest, SetScaleStoresAndIgnoresChangesWithinATolerance) {
  FilledCtrl* c = Make(root_.get(), {20, 20, 40, 30});
  c->SetScale(2, 3, 1);
  EXPECT_EQ(c->GetScaleX(), 2);
  EXPECT_EQ(c->GetScaleY(), 3);
  // Taken after the first, real change, so that any further redraw must come from the second call.
  // That call differs by 0.0005 and 0.0009 only, and must leave the scale, the rectangle and the
  // count alone.
  const int invalidations = c->invalidations;
  RECT before;
  c->GetRect(&before);
  c->SetScale(2.0005, 3.0009, 1);
  EXPECT_EQ(c->GetScaleX(), 2);
  EXPECT_EQ(c->invalidations, invalidations);
  RECT after;
  c->GetRect(&after);
  EXPECT_EQ(RectText(after), RectText(before));
}

// The angle can be read back as -30, yet the rectangle stays the plain layout box instead of
// growing to the bounds of a turned one.
TEST_F(SkinCtrlTest, ANegativeRotationIsStoredButDoesNotTransform) {
  FilledCtrl* c = Make(root_.get(), {20, 20, 40, 30});
  c->SetRotateAngle(-30, 0);
  EXPECT_EQ(c->GetRotateAngle(), -30);
  EXPECT_FALSE(c->IsTransformed());
  RECT r;
  c->GetRect(&r);
  EXPECT_EQ(RectText(r), "20,20,40,30");
}

TEST_F(SkinCtrlTest, FontSizesAbove200OrBelow0Throw) {
  FilledCtrl c;
  for (int bad : {201, -1}) {
    SCOPED_TRACE(bad);
    // The exception is thrown by pointer, so it is kept past the catch block for the checks and
    // then freed through its own Delete.
    CxSkinControlsException* caught = nullptr;
    try {
      c.SetFontSize(bad);
    } catch (CxSkinControlsException* e) {
      caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->Message(), u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=" +
                                     std::u16string(bad == 201 ? u"201" : u"-1") + u")!");
    caught->Delete();
    EXPECT_EQ(c.GetFontSize(), 10.0);  // unchanged
  }
  // Both limits are inclusive: 200 and 0 are accepted as they are.
  c.SetFontSize(200);
  EXPECT_EQ(c.GetFontSize(), 200.0);
  c.SetFontSize(0);
  EXPECT_EQ(c.GetFontSize(), 0.0);
}

// The layout box centred on the element's rectangle, the pivot, and the bounding box
// of the transformed box, with integer halves truncated toward zero.
TEST_F(SkinCtrlTest, TransformBoxAndPivotArithmetic) {
  struct Case {
    const char* label;
    RECT rect;          // the element's rectangle before the update
    int width, height;  // layout size
    double originX, scaleX, scaleY;
    const char* expectRect;
    float pivotX, pivotY;
  };
  // First row: the centre of {10, 10, 41, 31} is 51/2 = 25 and 41/2 = 20, so a 20 by 10 box starts
  // at 15,15. Second row: -31/2 gives -15 and 11/2 gives 5, so the left edge is -20, where
  // rounding down would give -21; the pivot keeps its fraction, -20 + 5.5 = -14.5.
  const Case cases[] = {
      {"untransformed: the layout size centred on the rectangle",
       {10, 10, 41, 31},
       20,
       10,
       0.5,
       1,
       1,
       "15,15,35,25",
       25,
       20},
      {"negative centre truncates toward zero", {-31, -11, 0, 0}, 11, 4, 0.5, 1, 1, "-20,-7,-9,-3", -14.5f, -5},
      {"scale 2 about the centre", {0, 0, 20, 10}, 20, 10, 0.5, 2, 1, "-10,0,30,10", 10, 5},
      {"scale about a fractional pivot, truncated", {0, 0, 21, 10}, 21, 10, 0.25, 2, 1, "-5,0,37,10", 5.25f, 5},
      {"shrink about the centre", {0, 0, 20, 10}, 20, 10, 0.5, 0.5, 0.5, "5,3,15,7", 10, 5},
  };
  // The expected edges of the last two rows fit offsets measured from a whole-number pivot. With
  // 5.25 taken as 5, the offsets -5 and 16 double to -10 and 32, giving -5 and 37. With the scale
  // at 0.5, the vertical offsets -5 and 5 become -2.5 and 2.5, cut to -2 and 2, giving 3 and 7
  // around 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilledCtrl ctrl;
    ctrl.SetWidth(c.width);
    ctrl.SetHeight(c.height);
    ctrl.SetTransformOrigin(c.originX, 0.5);
    ctrl.SetScaleX(c.scaleX);
    ctrl.SetScaleY(c.scaleY);
    ctrl.SetRect(c.rect, 0);
    // Replaces the rectangle set just above with the transformed bounds, so it has to follow all
    // the setters. No parent or Create is needed for this arithmetic.
    ctrl.UpdateTransform(0);
    RECT r;
    ctrl.GetRect(&r);
    EXPECT_EQ(RectText(r), c.expectRect);
    EXPECT_FLOAT_EQ(ctrl.GetPivot().X, c.pivotX);
    EXPECT_FLOAT_EQ(ctrl.GetPivot().Y, c.pivotY);
  }
}

TEST_F(SkinCtrlTest, ATransformedControlIsPaintedTurnedAboutItsPivotAndHitOverItsBoundingBox) {
  std::vector<std::string> log;
  // Covers the whole root and is created before the control, so it lies below it and would log any
  // press the control did not take.
  auto* under = new RecordingElement("under", &log);
  under->Create(RECT{0, 0, 200, 150}, root_.get(), 1);
  FilledCtrl* c = Make(root_.get(), {40, 40, 60, 50});
  // The box spans 40 to 60 with its centre at 50; doubling the width about that centre gives 30 to
  // 70. The layout rectangle must not follow the scale.
  c->SetScale(2, 1, 1);
  RECT r;
  c->GetRect(&r);
  EXPECT_EQ(RectText(r), "30,40,70,50");
  c->GetLayoutRect(&r);
  EXPECT_EQ(RectText(r), "40,40,60,50");
  root_->Invalidate(1);
  struct Probe {
    int x, y;
    uint32_t expect;
  };
  // Two points just inside the widened edges, two just outside them, and one above the top edge at
  // 40, which a horizontal scale must not move.
  const Probe probes[] = {
      {31, 45, 0xFFFF0000}, {68, 45, 0xFFFF0000}, {28, 45, 0xFF202020}, {72, 45, 0xFF202020}, {50, 38, 0xFF202020}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(root_->Shown(p.x, p.y), p.expect);
  }
  // x = 32 lies outside the layout box but inside the scaled one, so the control can only be hit
  // here if hit testing uses the bounding box.
  root_->OnLButtonDown(0, POINT{32, 45});
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(root_->GetFocusCtrl(), c);
  EXPECT_EQ(root_->GetCaptureCtrl(), c);
}

TEST_F(SkinCtrlTest, AZoomInProgressPaintsThroughTheAnimationsTransform) {
  FilledCtrl* c = Make(root_.get(), {70, 40, 140, 110});
  c->SetAnimationStyle(1);
  root_->Invalidate(1);
  std::vector<std::pair<uint32_t, uint32_t>> probes;  // inside the shrunk box, outside it
  std::vector<int> transformed;
  // Samples the window on each push, which is the only way to see the intermediate frames:
  // StartShowAnimation has run the whole hide by the time it returns.
  root_->onPush = [&] {
    // In the first frame the box covers x 70 to 130 and y 40 to 100. The second point, 138,108, is
    // inside the full-size control but outside that shrunk box, so it tells a scaled frame from an
    // unscaled one.
    probes.emplace_back(root_->Shown(72, 42), root_->Shown(138, 108));
    transformed.push_back(c->IsTransformed());
  };
  c->StartShowAnimation(0);
  // Stops the test here if the frame count is wrong, since the checks below index the first entry.
  ASSERT_EQ(probes.size(), 7u);
  // First frame of the hide: scale 6/7 from the layout box's corner, 60 of 70 pixels.
  EXPECT_EQ(probes[0].first, 0xFFFF0000u);
  EXPECT_EQ(probes[0].second, 0xFF202020u);
  EXPECT_EQ(transformed[0], 1);
  EXPECT_FALSE(c->IsVisible());
  EXPECT_FALSE(c->IsTransformed());  // the published transform is gone with the animation
}

TEST_F(SkinCtrlTest, AFrozenControlLetsPressesThroughToWhatLiesBelow) {
  std::vector<std::string> log;
  auto* under = new RecordingElement("under", &log);
  under->Create(RECT{0, 0, 100, 100}, root_.get(), 1);
  FilledCtrl* c = Make(root_.get(), {10, 10, 50, 50});
  c->SetFreeze(1);
  // The point is inside both elements. The frozen control on top must neither take the press nor
  // gain the focus.
  root_->OnLButtonDown(0, POINT{20, 20});
  EXPECT_EQ(log, (std::vector<std::string>{"under down 20,20"}));
  EXPECT_EQ(root_->GetFocusCtrl(), nullptr);
  c->SetFreeze(0);
  root_->OnRButtonDown(0, POINT{20, 20});
  EXPECT_EQ(root_->GetFocusCtrl(), c);
  EXPECT_EQ(root_->GetCaptureCtrl(), nullptr);  // a right press takes the focus only
}

TEST_F(SkinCtrlTest, CursorRules) {
  namespace t = platform::win32::test;
  FilledCtrl* c = Make(root_.get(), {10, 10, 50, 50});
  EXPECT_EQ(c->GetCursorHandle(), CxSkinCtrl::SharedArrow());
  // Clears the current cursor through the global function, so that finding it still null
  // afterwards proves ApplyCursor set nothing.
  SetCursor(nullptr);
  c->ApplyCursor(1);  // the arrow: nothing happens
  EXPECT_EQ(t::CurrentCursor(), nullptr);
  EXPECT_FALSE(c->IsCursorShown());

  c->SetCursor(IDC_HAND, 1);
  // The hover state matters for the later step: disabling puts the arrow back because the pointer
  // is over this control.
  c->SetHover(1);
  c->ApplyCursor(1);
  EXPECT_EQ(t::CursorName(t::CurrentCursor()), "IDC_HAND");
  EXPECT_TRUE(c->IsCursorShown());
  // Disabling the hovered control restores the arrow.
  c->SetEnabled(0, 1);
  EXPECT_EQ(t::CursorName(t::CurrentCursor()), "IDC_ARROW");
  EXPECT_FALSE(c->IsCursorShown());
  // Choosing the arrow explicitly leads back to the shared handle, the same one a new control
  // starts with.
  c->SetCursor(IDC_ARROW, 1);
  EXPECT_EQ(c->GetCursorHandle(), CxSkinCtrl::SharedArrow());
}

TEST_F(SkinCtrlTest, SetEnabledWithTheSameValueDoesNothing) {
  FilledCtrl* c = Make(root_.get(), {10, 10, 50, 50});
  const int before = c->invalidations;
  c->SetEnabled(1, 1);
  EXPECT_EQ(c->invalidations, before);
  c->SetEnabled(0, 1);
  EXPECT_EQ(c->invalidations, before + 1);
  // The redraw flag passed to SetEnabled reaches the root as a request for a full repaint.
  EXPECT_EQ(root_->fullFlags.back(), 1);
}

TEST_F(SkinCtrlTest, ClipWedges) {
  struct Case {
    const char* label;
    int width, height, angle;
    std::vector<std::pair<POINT, bool>> probes;
  };
  // The wedge opens upwards from the bottom centre, half the angle to each side. At 90 degrees and
  // y = 40 it reaches 10 pixels either way, x 40 to 60, so 5 and 95 are outside. At 10 degrees and
  // y = 5 it reaches about 45 * tan 5 = 3.9, so 40 and 60 are outside. At 170 degrees on a width
  // of 20 the slanted edges meet the sides only about 0.9 above the bottom, so row 97 is whole and
  // row 99 loses its ends.
  const Case cases[] = {
      {"90 degrees on a wide control: a triangle with its apex at the bottom centre",
       100,
       50,
       90,
       {{{50, 10}, true}, {{5, 40}, false}, {{95, 40}, false}, {{50, 48}, true}}},
      {"10 degrees: a narrow wedge", 100, 50, 10, {{{50, 5}, true}, {{40, 5}, false}, {{60, 5}, false}}},
      {"170 degrees on a tall control: the five-point polygon",
       20,
       100,
       170,
       {{{2, 50}, true}, {{18, 97}, true}, {{2, 99}, false}, {{10, 99}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilledCtrl* ctrl = Make(root_.get(), {0, 0, c.width, c.height});
    ctrl->SetClipAngle(c.angle, 0);
    // Must stop the test when no path exists, because the probes below dereference it.
    ASSERT_NE(ctrl->GetClipPath(), nullptr);
    for (const auto& [p, inside] : c.probes) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      EXPECT_EQ(ctrl->GetClipPath()->IsVisible(static_cast<INT>(p.x), static_cast<INT>(p.y)) != 0, inside);
    }
    delete ctrl;
  }
}

TEST_F(SkinCtrlTest, TheSameClipAngleTwiceDoesNotRedrawAnd180RemovesTheClip) {
  FilledCtrl* c = Make(root_.get(), {0, 0, 100, 50});
  // The value a control has before any clip is set, outside the 0 to 360 of a real angle.
  EXPECT_EQ(c->GetClipAngle(), 361);
  c->SetClipAngle(90, 1);
  const int after = c->invalidations;
  c->SetClipAngle(90, 1);
  EXPECT_EQ(c->invalidations, after);
  // A wedge of 180 degrees from the bottom centre covers the whole control, so no path is kept for
  // it.
  c->SetClipAngle(180, 1);
  EXPECT_EQ(c->GetClipPath(), nullptr);
  // A negative angle is stored like any other but builds no path.
  c->SetClipAngle(-5, 0);
  EXPECT_EQ(c->GetClipAngle(), -5);
  EXPECT_EQ(c->GetClipPath(), nullptr);
}

TEST_F(SkinCtrlTest, DeletingAnyControlClearsFocusAndCaptureAndTellsTheFocusHolder) {
  std::vector<std::string> log;
  auto* holder = Make(root_.get(), {0, 0, 10, 10}, new FilledCtrl(0xFFFF0000, &log));
  FilledCtrl* other = Make(root_.get(), {20, 0, 30, 10});
  holder->SetFocus();
  holder->SetCapture();
  // The deleted control holds neither focus nor capture. Both are cleared all the same, and the
  // holder, which is still alive, is told through OnKillFocus.
  delete other;
  EXPECT_EQ(root_->GetFocusCtrl(), nullptr);
  EXPECT_EQ(root_->GetCaptureCtrl(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"killfocus"}));
}

TEST_F(SkinCtrlTest, AnEmptyTextMeasuresNothingAndGetsNoTextHint) {
  FilledCtrl* c = Make(root_.get(), {0, 0, 10, 10});
  // Starts at 1,1 so that the zeros below show MeasureText wrote the result instead of leaving it
  // alone.
  SIZE s{1, 1};
  c->MeasureText(&s);
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, 0);
  root_->Invalidate(1);
  EXPECT_NE(c->hint, Gdiplus::TextRenderingHintAntiAlias);

  c->SetText(u"Volume");
  c->MeasureText(&s);
  EXPECT_GT(s.cx, 5);
  EXPECT_GT(s.cy, 0);
  // The hint field changes only when Paint runs, so the control has to be repainted after the text
  // is set.
  root_->Invalidate(1);
  EXPECT_EQ(c->hint, Gdiplus::TextRenderingHintAntiAlias);
  c->FitToText();
  RECT r;
  c->GetRect(&r);
  EXPECT_EQ(r.right - r.left, s.cx);
  EXPECT_EQ(r.bottom - r.top, s.cy);
}

TEST_F(SkinCtrlTest, AFontFamilyGdiplusCannotMakeFallsBackToSansSerif) {
  FilledCtrl* c = Make(root_.get(), {0, 0, 10, 10});
  c->SetText(u"Volume");
  SIZE usual;
  c->MeasureText(&usual);
  // With no such family the text must still be measured in some face; a zero or tiny width would
  // mean that no usable font was made.
  c->SetFontFamily(u"No Such Face At All");
  SIZE fallback;
  c->MeasureText(&fallback);
  EXPECT_GT(fallback.cx, 5);
}

TEST_F(SkinCtrlTest, ListenerWalks) {
  int released = 0;
  auto* dialogHandler = new FakeHandler(&released);
  auto* panelHandler = new FakeHandler(&released);
  // The tree is root, boundPanel, plainPanel, inPlain, with inRoot directly under the root. Both
  // panels are containers, but only boundPanel gets a handler later.
  BoxCtrl* boundPanel = Make<BoxCtrl>(root_.get(), {0, 0, 100, 100});
  BoxCtrl* plainPanel = Make<BoxCtrl>(boundPanel, {0, 0, 50, 50});
  FilledCtrl* inPlain = Make(plainPanel, {0, 0, 10, 10});
  FilledCtrl* inRoot = Make(root_.get(), {120, 0, 130, 10});
  EXPECT_EQ(inPlain->GetParent(), plainPanel);

  // Nothing bound anywhere.
  EXPECT_EQ(CxSkinObject::GetListener(inPlain), nullptr);
  EXPECT_EQ(CxSkinObject::GetOwnerElement(inPlain), nullptr);

  root_->SetHandler(dialogHandler);
  boundPanel->SetHandler(panelHandler);
  struct Case {
    const char* label;
    IxSkinObject* from;
    IHandler* listener;
    CLayerWnd* owner;
  };
  // From inPlain the walk passes plainPanel, which has no handler, and ends at boundPanel without
  // going on to the dialog's handler. The owner found is the element that holds the handler, not
  // the nearest container.
  const Case cases[] = {
      {"through a panel without a handler to the bound one", inPlain, panelHandler, boundPanel},
      {"a bound panel answers for itself", boundPanel, panelHandler, boundPanel},
      {"a control of the dialog: the dialog's handler and root", inRoot, dialogHandler, root_.get()},
      {"the dialog itself", root_.get(), dialogHandler, root_.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CxSkinObject::GetListener(c.from), c.listener);
    EXPECT_EQ(CxSkinObject::GetOwnerElement(c.from), c.owner);
  }
  // A control outside any tree finds nothing.
  FilledCtrl loose;
  EXPECT_EQ(CxSkinObject::GetListener(&loose), nullptr);

  // Destroying the bound panel releases its handler; the dialog's goes with the root.
  root_->RemoveChild(boundPanel);
  boundPanel->DestroyChildren();
  delete boundPanel;
  EXPECT_EQ(released, 1);
  // The root is destroyed inside the test so that the second release can be counted, and while the
  // counter, a local of this test, still exists. The reset in TearDown then finds an empty
  // pointer.
  root_.reset();
  EXPECT_EQ(released, 2);
}

TEST_F(SkinCtrlTest, CopyToCarriesTheTextAndFontSettings) {
  FilledCtrl* source = Make(root_.get(), {10, 10, 50, 30});
  source->SetText(u"Bass");
  source->SetForegroundColor(0xFF112233);
  source->SetFontSize(14);
  source->SetFontFamily(u"DejaVu Sans");
  source->SetFontStyle(1);
  source->SetTextHorizontalAlignment(2);
  source->SetTextVerticalAlignment(0);
  auto* copy = new FilledCtrl;
  source->CopyTo(copy);
  EXPECT_EQ(copy->GetParent(), root_.get());
  // The id is not carried over: the source was given 7 by Make.
  EXPECT_EQ(copy->GetId(), 1);
  EXPECT_EQ(copy->GetText(), u"Bass");
  EXPECT_EQ(copy->GetForegroundColor(), 0xFF112233u);
  EXPECT_EQ(copy->GetFontSize(), 14.0);
  EXPECT_EQ(copy->GetFontFamily(), u"DejaVu Sans");
  EXPECT_EQ(copy->GetFontStyle(), 1);
  EXPECT_EQ(copy->GetTextHorizontalAlignment(), 2);
  EXPECT_EQ(copy->GetTextVerticalAlignment(), 0);
  // The size is copied, 50 - 10 by 30 - 10, but the position is not.
  EXPECT_EQ(RectText(copy->GetLayoutBox()), "0,0,40,20");
  EXPECT_EQ(source->Clone(), nullptr);
}

TEST_F(SkinCtrlTest, TheBackgroundCaptureCopiesWhatLayUnderTheControl) {
  FilledCtrl* c = Make(root_.get(), {10, 10, 30, 30});
  // Paints the control into the back buffer first. The capture copies whatever pixels the buffer
  // holds in the control's box, here the control's own red fill.
  root_->Invalidate(1);
  EXPECT_EQ(c->CaptureBackground(root_->BackBuffer()), 1);
  ASSERT_NE(c->GetBackgroundCapture(), nullptr);
  // Coordinates in the capture start at the control's corner, so 5,5 is 15,15 in the root.
  EXPECT_EQ(c->GetBackgroundCapture()->GetPixel(5, 5), RGB(255, 0, 0));
}

TEST_F(SkinCtrlTest, TooltipsReachTheDialogsTooltipWindowAndLeaveWithTheControl) {
  CxSkinToolTip* tip = root_->CreateToolTip();
  auto* c = new FilledCtrl;
  // Set before Make, because the tool is expected in the tooltip window as soon as the control has
  // been created.
  c->SetToolTip(u"Mute");
  Make(root_.get(), {10, 10, 30, 30}, c);
  ASSERT_EQ(tip->Tools().size(), 1u);
  EXPECT_EQ(tip->Tools()[0]->text, u"Mute");
  EXPECT_EQ(RectText(tip->Tools()[0]->rect), "10,10,30,30");
  c->UpdateToolTipText(u"Unmute");
  EXPECT_EQ(tip->Tools()[0]->text, u"Unmute");
  EXPECT_EQ(c->GetToolTip(), u"Mute");  // not stored in the control
  c->UpdateLayout();                    // registering again replaces the tool
  EXPECT_EQ(tip->Tools().size(), 1u);
  delete c;
  EXPECT_TRUE(tip->Tools().empty());
}

// The registry's face for "MS Shell Dlg 2" is read into 100 bytes; a value that fills
// them without a terminator ends there.
TEST(DefaultFontFaceTest, RegistryValueCases) {
  namespace t = platform::win32::test;
  const std::u16string key = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";
  // Fifty UTF-16 units of two bytes each fill the 100-byte buffer exactly, leaving no room for a
  // terminator.
  const std::u16string fifty(50, u'F');
  struct Case {
    const char* label;
    int kind;  // 0 default machine, 1 key removed, 2 unterminated 100 bytes, 3 too long, 4 not a string
    std::u16string expect;
  };
  const Case cases[] = {
      {"the default machine's substitute", 0, u"Tahoma"},
      {"no key", 1, u"Tahoma"},
      {"a face that fills the buffer without a terminator", 2, fifty},
      {"a face too long for the buffer", 3, u"Tahoma"},
      {"a value that is not a string", 4, u"Tahoma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t::UseRegistryFile("");
    // Each case starts from the default contents, so a value written or a key removed by the
    // previous one cannot leak into it.
    t::ResetRegistry();
    if (c.kind == 1) t::RemoveRegistryKey(HKEY_LOCAL_MACHINE, key);
    if (c.kind >= 2) {
      HKEY k = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
      if (c.kind == 2)
        RegSetValueExW(k, u"MS Shell Dlg 2", 0, REG_SZ, reinterpret_cast<const BYTE*>(fifty.data()), 100);
      if (c.kind == 3) {
        // Sixty characters and the terminator make 61 * 2 = 122 bytes, more than the buffer holds.
        // The expected result is the default face, not a cut-off name.
        const std::u16string longer(60, u'L');
        RegSetValueExW(k, u"MS Shell Dlg 2", 0, REG_SZ, reinterpret_cast<const BYTE*>(longer.c_str()), 122);
      }
      if (c.kind == 4) {
        // A number stored under the face's name must be rejected by its type, although its 4 bytes
        // would fit the buffer.
        const DWORD v = 7;
        RegSetValueExW(k, u"MS Shell Dlg 2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
      }
      RegCloseKey(k);
    }
    EXPECT_EQ(ReadDefaultFontFace(), c.expect);
  }
  // Leaves the default registry behind for whatever test runs next.
  t::ResetRegistry();
}

}  // namespace
