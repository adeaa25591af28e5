// The panel in a skin dialog, driven by the wheel and the mouse as a person gives
// them and checked by the handler's scroll reports, by where the children stand at
// every repaint, and by pixels: the step accumulator, wheel fall-through from child to
// parent, presses on an empty panel, the background, the fade and the transform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "ItemAnimation.h"
#include "SkinDrawing.h"
#include "SkinPanel.h"

using skin_test::ContainerFixture;
using skin_test::TestDialog;
namespace t = platform::win32::test;

namespace {

// A control that records its top edge every time it is painted.
class Probe : public CxSkinCtrl {
 public:
  void Paint(CDC*, const RECT*) override {
    RECT r;
    GetRect(&r);
    tops.push_back(r.top);
    lefts.push_back(r.left);
  }
  std::vector<int> tops, lefts;
};

// A panel whose show animation can be held at a fade, as the panel switch does.
class FadingPanel : public CxSkinPanel {
 public:
  ~FadingPanel() override { Hold(0); }
  void Hold(int fade) {
    if (fade > 0 && m_animation == nullptr) {
      m_animation = new CItemAnimation;
      GetRect(&m_animationRect);
    } else if (fade == 0) {
      delete m_animation;
      m_animation = nullptr;
    }
    m_fade = fade;
  }
};

// A control that fills itself with its colour, counting its paints.
class Filler : public CxSkinCtrl {
 public:
  void Paint(CDC* dc, const RECT*) override {
    ++paints;
    RECT r;
    GetClientRect(&r);
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc->GetSafeHdc(), &r, brush);
    ::DeleteObject(brush);
  }
  COLORREF colour = RGB(200, 0, 0);
  int paints = 0;
};

class PanelTest : public ContainerFixture {
 protected:
  // A 200 x 150 panel at (20, 20) of a 300 x 200 dialog, with a probe at (10, 100).
  CxSkinPanel* OpenPanel(int maxY, int pageY, int maxX = 0, int pageX = 0) {
    OpenWith(300, 200, [&](TestDialog* d) {
      panel_ = Place(new CxSkinPanel, d, 20, 20, 200, 150);
      panel_->Create();
      panel_->SetScrollMax(maxY, 1);
      panel_->SetPageSize(pageY, 1);
      panel_->SetScrollMax(maxX, 0);
      panel_->SetPageSize(pageX, 0);
      probe_ = Place(new Probe, panel_, 10, 100, 50, 20);
      probe_->Create();
    });
    return panel_;
  }
  void WheelAt(int x, int y, int delta) {
    const POINT p = At(dialog_, x, y);
    t::Wheel(p.x, p.y, delta);
    Pump();
  }
  // The moves between the probe's successive paints.
  std::vector<int> Steps(int start) {
    std::vector<int> steps;
    int last = start;
    for (int top : probe_->tops) {
      if (top != last) steps.push_back(top - last);
      last = top;
    }
    return steps;
  }

  CxSkinPanel* panel_ = nullptr;
  Probe* probe_ = nullptr;
};

TEST_F(PanelTest, FiftyPixelsInTwentyStepsGatherTheFractionsAndEndExactly) {
  OpenPanel(300, 120);
  probe_->tops.clear();
  panel_->SetScrollPos(50, 1, 1);
  std::vector<int> expected = {-2, -2};
  for (int i = 2; i < 19; ++i) expected.push_back(i % 2 == 0 ? -3 : -2);
  expected.push_back(-3);
  EXPECT_EQ(Steps(100), expected);
  EXPECT_EQ(probe_->tops.back(), 50);
  EXPECT_EQ(panel_->GetScrollPos(1), 50);
  EXPECT_EQ(panel_->GetShownOffset(1), 50);

  // Unclamped, in one step; the next page step clamps again.
  probe_->tops.clear();
  panel_->SetScrollPos(-10, 1, 0);
  EXPECT_EQ(Steps(50), std::vector<int>{60});
  EXPECT_EQ(panel_->GetScrollPos(1), -10);
  panel_->PageForward(1);
  EXPECT_EQ(panel_->GetScrollPos(1), 110);
  EXPECT_EQ(probe_->tops.back(), -10);
}

TEST_F(PanelTest, SettersKeepTheirLimits) {
  OpenPanel(300, 120);
  EXPECT_EQ(panel_->SetScrollMax(-5, 0), 0);
  EXPECT_EQ(panel_->GetScrollMax(0), 0);
  panel_->SetPageSize(-1, 1);
  EXPECT_EQ(panel_->GetPageSize(1), 120);
  // No horizontal maximum: paging sideways moves nothing.
  panel_->PageForward(0);
  EXPECT_EQ(panel_->GetScrollPos(0), 0);
  panel_->SetAnimateStyle(2);
  EXPECT_EQ(panel_->GetAnimateStyle(), 2);
}

TEST_F(PanelTest, WheelNotchesTowardsTheUserPageDownToTheMaximumAndReportEachChange) {
  OpenPanel(300, 120);
  for (int i = 0; i < 4; ++i) WheelAt(100, 100, -120);
  EXPECT_EQ(log_, (std::vector<std::string>{"scroll 1 120", "scroll 1 240", "scroll 1 300"}));
  // Scrolled out of sight the probe is no longer painted: it stands there all the same.
  RECT placed;
  probe_->GetRect(&placed);
  EXPECT_EQ(placed.top, 100 - 300);
  WheelAt(100, 100, 120);
  EXPECT_EQ(log_.back(), "scroll 1 180");
  // Outside the panel the wheel does nothing.
  log_.clear();
  WheelAt(250, 100, 120);
  EXPECT_TRUE(log_.empty());
}

TEST_F(PanelTest, WheelGoesToTheChildPanelFirstThenSidewaysThenToTheParent) {
  CxSkinPanel* inner = nullptr;
  OpenWith(300, 200, [&](TestDialog* d) {
    panel_ = Place(new CxSkinPanel, d, 20, 20, 200, 150);
    panel_->Create();
    panel_->SetScrollMax(100, 1);
    panel_->SetPageSize(50, 1);
    // The inner panel has no vertical scrolling ("Scroll.cy" 0).
    inner = Place(new CxSkinPanel, panel_, 10, 10, 150, 100);
    inner->Create();
    inner->SetScrollMax(30, 0);
    inner->SetPageSize(30, 0);
  });
  for (int i = 0; i < 4; ++i) WheelAt(60, 60, -120);
  EXPECT_EQ(log_, (std::vector<std::string>{"scroll 0 30", "scroll 1 50", "scroll 1 100"}));
  EXPECT_EQ(inner->GetScrollPos(0), 30);
  EXPECT_EQ(panel_->GetScrollPos(1), 100);
}

TEST_F(PanelTest, PressOnAnEmptyPartOfAPanelTakesNeitherFocusNorCapture) {
  OpenPanel(0, 0);
  Down(dialog_, 150, 40);
  Pump();
  EXPECT_EQ(dialog_->GetFocusCtrl(), nullptr);
  EXPECT_EQ(dialog_->GetCaptureCtrl(), nullptr);
  Up(dialog_, 150, 40);
  Pump();
}

TEST_F(PanelTest, BackgroundIsDrawnBehindTheChildrenAndAReplacedOneIsFreed) {
  const std::u16string red = Png("red.png", 20, 20, 0xFFC00000);
  const std::u16string green = Png("green.png", 20, 20, 0xFF00C000);
  OpenPanel(0, 0);
  panel_->SetBackgroundBitmap(LoadBitmapFromFile(red.c_str()));
  panel_->SetBackgroundBitmap(LoadBitmapFromFile(green.c_str()));
  panel_->Redraw(1);
  Pump();
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 40), 0xFF00C000, 2));
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 250, 40), Shown(dialog_, 5, 5), 0));
}

// A control of a panel repainted on its own: of the panel's children only those it
// meets paint, and every pixel of the window comes out as a repaint of the whole
// window gives it (the panel's background and the child's neighbour around it too).
TEST_F(PanelTest, AChildRepaintedAloneShowsAsAWholeRepaintAndPaintsOnlyWhatItMeets) {
  const std::u16string tones = TwoTonePng("tones.png", 20, 20, 0xFFC00000, 0xFF0000C0);
  Filler* one = nullptr;
  Filler* other = nullptr;
  Filler* touching = nullptr;
  OpenWith(300, 200, [&](TestDialog* d) {
    panel_ = Place(new CxSkinPanel, d, 20, 20, 200, 150);
    panel_->Create();
    panel_->SetBackgroundBitmap(LoadBitmapFromFile(tones.c_str()));
    one = Place(new Filler, panel_, 30, 40, 40, 30);
    one->Create();
    other = Place(new Filler, panel_, 120, 90, 40, 30);
    other->Create();
    touching = Place(new Filler, panel_, 60, 60, 30, 30);  // overlaps `one`
    touching->Create();
  });
  auto picture = [&] {
    std::vector<uint32_t> shown;
    for (int y = 0; y < 200; y += 3)
      for (int x = 0; x < 300; x += 3) shown.push_back(Shown(dialog_, x, y));
    return shown;
  };
  one->colour = RGB(0, 160, 0);
  one->paints = other->paints = touching->paints = 0;
  one->Redraw(0);
  Pump();
  EXPECT_EQ(one->paints, 1);
  EXPECT_EQ(touching->paints, 1);
  EXPECT_EQ(other->paints, 0);
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 55, 65), 0xFF00A000, 2));
  const std::vector<uint32_t> alone = picture();
  panel_->Redraw(1);  // the whole window
  Pump();
  EXPECT_EQ(other->paints, 1);
  EXPECT_EQ(alone, picture());
}

// 250 full-window canvases, nested as markup nests them, keep at most the window's
// budget of compose bitmaps (about 1.5 MB each at 758 x 498, 436 MB for all of them
// before), and every one still composes: the innermost child shows, and a repaint of
// the whole window gives the same picture again. Closing the window gives it all back.
TEST_F(PanelTest, ManyFullWindowCanvasesKeepOneBudgetPerWindow) {
  constexpr int kW = 758, kH = 498, kCanvases = 250;
  Filler* inner = nullptr;
  std::vector<CxSkinPanel*> panels;
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  OpenWith(kW, kH, [&](TestDialog* d) {
    IxSkinObject* parent = d;
    for (int i = 0; i < kCanvases; ++i) {
      CxSkinPanel* canvas = Place(new CxSkinPanel, parent, 0, 0, kW, kH);
      canvas->Create();
      panels.push_back(canvas);
      parent = canvas;
    }
    inner = Place(new Filler, parent, 100, 100, 50, 40);
    inner->Create();
  });
  Pump();
  const void* window = panels[0]->GetRootLayer();
  EXPECT_LE(KeptComposeBytes(window), kKeptComposeBytesPerWindow);
  EXPECT_GT(KeptComposeBytes(window), kKeptComposeBytesPerWindow - std::size_t{kW} * kH * 4);
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 120), 0xFFC80000, 2));
  int traced = 0;
  for (const auto& line : traces) traced += line.find(u"budget of compose bitmaps") != std::u16string::npos;
  EXPECT_EQ(traced, 1);  // once a window
  const uint32_t around = Shown(dialog_, 400, 300);
  panels[0]->Redraw(1);
  Pump();
  EXPECT_LE(KeptComposeBytes(window), kKeptComposeBytesPerWindow);
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 120), 0xFFC80000, 2));
  EXPECT_EQ(Shown(dialog_, 400, 300), around);
  t::SetDebugOutputListener(nullptr);
  dialogs_.clear();
  dialog_ = nullptr;
  Pump();
  EXPECT_EQ(KeptComposeBytes(window), 0u);
}

TEST_F(PanelTest, TransformedPanelTurnsItsPictureAndAFadeThinsIt) {
  const std::u16string tones = TwoTonePng("tones.png", 20, 20, 0xFFC00000, 0xFF0000C0);
  FadingPanel* fading = nullptr;
  OpenWith(300, 200, [&](TestDialog* d) {
    fading = Place(new FadingPanel, d, 20, 20, 200, 150);
    fading->Create();
    fading->SetBackgroundBitmap(LoadBitmapFromFile(tones.c_str()));
  });
  const uint32_t back = Shown(dialog_, 5, 5);
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 40), 0xFFC00000, 2));

  fading->SetRotateAngle(180, 1);
  Pump();
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 40), 0xFF0000C0, 8));
  EXPECT_TRUE(skin_test::Near(Shown(dialog_, 120, 150), 0xFFC00000, 8));
  fading->SetRotateAngle(0, 1);

  // Half faded: the picture lies at half strength over the dialog.
  fading->Hold(50);
  fading->Redraw(1);
  Pump();
  const uint32_t half = Shown(dialog_, 120, 40);
  EXPECT_NEAR(skin_test::Red(half), (0xC0 + skin_test::Red(back)) / 2, 6);
  EXPECT_NEAR(skin_test::Blue(half), skin_test::Blue(back) / 2, 6);
  fading->Hold(0);
}

}  // namespace
