// The slider in a skin dialog on the headless back end, driven with synthetic mouse
// and keys on the virtual clock and checked by its listener's reports and by pixels:
// decimal scale, drag snapping, ticks, key steps, the page repeat (on the dialog's
// thread, never past the pressed point, safe when the slider goes mid-repeat), the
// progress bar, an empty range, the grey disabled look and the value tip's window.
#include <gtest/gtest.h>

#include <limits>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkinControlsException.h"
#include "SkinDialogFixture.h"
#include "SkinSlider.h"
#include "SkinToolTip.h"
#include "platform/clock.h"

using skin_test::DialogFixture;
using skin_test::RectText;
using skin_test::TestDialog;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace clk = platform::clock;

namespace {

constexpr uint32_t kBar = 0xFF404040, kFill = 0xFF00C000, kThumb = 0xFFC00000, kOver = 0xFFC0C000, kDown = 0xFF0000C0;

struct Report {
  std::u16string name;
  float value;
  int final;
  bool onDialogThread;
};

// The handler bound to the dialog: the slider finds it as its listener.
class SliderHandler : public IHandler, public IxSkinSliderListener {
 public:
  explicit SliderHandler(std::vector<Report>* log) : log_(log), thread_(std::this_thread::get_id()) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  int OnSliderChanged(const std::u16string& name, float value, int final) override {
    log_->push_back({name, value, final, std::this_thread::get_id() == thread_});
    return 0;
  }

 private:
  std::vector<Report>* log_;
  std::thread::id thread_;
};

std::vector<float> Values(const std::vector<Report>& log) {
  std::vector<float> v;
  for (const Report& r : log) v.push_back(r.value);
  return v;
}

class SliderTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    bar_ = Png("bar.png", 110, 6, kBar);
    fill_ = Png("fill.png", 110, 6, kFill);
    thumb_ = Png("thumb.png", 10, 16, kThumb);
    over_ = Png("over.png", 10, 16, kOver);
    down_ = Png("down.png", 10, 16, kDown);
    t::SetKeyboardDelayAndSpeed(1, 31);
  }
  std::u16string Png(const std::string& name, int w, int h, uint32_t bgra) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bgra);
    EXPECT_TRUE(gt::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }

  // A slider of 110 x 16 at (20, 20) of a 200 x 100 dialog. With the 10 x 16 thumb
  // its track runs from x 5 to 105: over the range 0..100 a unit is a pixel, and the
  // thumb of value v covers x v..v+10 of the slider.
  CxSkinSlider* Open(std::function<void(CxSkinSlider*)> configure = nullptr) {
    CxSkinSlider* made = nullptr;
    dialog_ = DialogFixture::Open(200, 100, [&](TestDialog* d) {
      d->SetHandler(new SliderHandler(&log_));
      auto* s = new CxSkinSlider;
      s->SetName(u"Volume");
      s->SetLeft(20);
      s->SetTop(20);
      s->SetWidth(110);
      s->SetHeight(16);
      s->SetBarImage(bar_);
      s->SetBarColorImage(fill_);
      s->SetThumbImage(thumb_);
      s->SetThumbOverImage(over_);
      s->SetThumbDownImage(down_);
      if (configure) configure(s);
      s->SetParent(d);
      s->Create();
      made = s;
    });
    dialog_->Invalidate(1);
    Pump();
    return made;
  }
  // Slider coordinates to the dialog's input.
  void MoveOn(int x, int y) { Move(dialog_, 20 + x, 20 + y), Pump(); }
  void DownOn(int x, int y) { Down(dialog_, 20 + x, 20 + y), Pump(); }
  void UpOn(int x, int y) { Up(dialog_, 20 + x, 20 + y), Pump(); }
  void Key(int vk) {
    t::KeyDown(vk);
    t::KeyUp(vk);
    Pump();
  }
  uint32_t ShownOn(int x, int y) { return Shown(dialog_, 20 + x, 20 + y); }
  // Lets the virtual clock run in 10 ms steps, the dialog's loop taking what arrives.
  void Wait(int ms) {
    for (; ms > 0; ms -= 10) {
      clk::Advance(10 * clk::kMillisecond);
      Pump();
    }
  }

  std::u16string bar_, fill_, thumb_, over_, down_;
  std::vector<Report> log_;
  TestDialog* dialog_ = nullptr;
};

// ---- Units and creation ---------------------------------------------------------------

TEST_F(SliderTest, DecimalScaleTurnsTheRangeIntoInternalUnitsAndReportsExternalOnes) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetDecimalScale(10);  // a markup step of 0.5
    s->SetSmallChange(5);
    s->SetMinimum(0);
    s->SetMaximum(10);
    s->SetPositionField(2.5f);
  });
  EXPECT_EQ(s->GetMinimum(), 0);
  EXPECT_EQ(s->GetMaximum(), 100);
  EXPECT_FLOAT_EQ(s->GetPos(), 25.0f);
  EXPECT_EQ(s->GetValueTipText(), u"2.5");
  s->SetFocus();
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Key(VK_LEFT);
  EXPECT_EQ(Values(log_), (std::vector<float>{3.0f, 3.5f, 3.0f}));
  EXPECT_EQ(log_.front().name, u"Volume");
  EXPECT_EQ(log_.front().final, 1);
  EXPECT_EQ(s->SetPos(7.5f, 1), 1);
  EXPECT_FLOAT_EQ(s->GetPos(), 75.0f);
  EXPECT_EQ(log_.size(), 3u) << "a position set through the interface is not reported";
}

TEST_F(SliderTest, ScaleBelowTenStaysOneAndTheTipShowsTheRoundedInteger) {
  struct Case {
    unsigned scale;
    float position;
    const char16_t* tip;
  } cases[] = {{1, 42.4f, u"42"}, {9, 42.5f, u"43"}, {100, 42.0f, u"0.42"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    CxSkinSlider s;
    s.SetDecimalScale(c.scale);
    s.SetPositionField(c.position);
    EXPECT_EQ(s.GetDecimalScale(), c.scale < 10 ? 1u : c.scale);
    EXPECT_EQ(s.GetValueTipText(), c.tip);
  }
}

TEST_F(SliderTest, CreateLandsAnUnsetPositionOnTheMinimumAndClampsOneBeyondTheRange) {
  struct Case {
    const char* label;
    float field;
    float want;
  } cases[] = {{"no Pos", -10000.0f, 20.0f}, {"beyond the maximum", 150.0f, 100.0f}, {"inside", 30.0f, 30.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinSlider* s = Open([&](CxSkinSlider* s) {
      s->SetMinimum(20);
      s->SetPositionField(c.field);
    });
    EXPECT_FLOAT_EQ(s->GetPos(), c.want);
    // 100 track pixels over 80 units, from x 5, less half the thumb.
    EXPECT_EQ(s->GetThumbRect().left, 5 + static_cast<int>(100.0f * (c.want - 20) / 80) - 5);
    dialogs_.clear();
  }
}

// A range set after the position (a page reads its device's range, then shows the same
// level again, which changes nothing): the thumb stands where the position now lies,
// the position held within the new range.
TEST_F(SliderTest, ANewEndMovesTheThumbToWhereThePositionNowStands) {
  CxSkinSlider* s = Open([](CxSkinSlider*) {});
  ASSERT_EQ(s->GetMinimum(), 0);
  ASSERT_EQ(s->GetMaximum(), 100);
  s->SetPos(0, 1);
  // 100 track pixels from x 5, less half the thumb.
  EXPECT_EQ(s->GetThumbRect().left, 0);
  s->SetMinimum(-60);
  EXPECT_EQ(s->GetThumbRect().left, 5 + 100 * 60 / 160 - 5);
  s->SetMaximum(0);
  EXPECT_EQ(s->SetPos(0, 1), 0);
  EXPECT_EQ(s->GetThumbRect().left, 100);
  s->SetMaximum(-30);
  EXPECT_FLOAT_EQ(s->GetPos(), -30);
  EXPECT_EQ(s->GetThumbRect().left, 100);
}

TEST_F(SliderTest, LayoutFailuresThrowWithTheirMessages) {
  auto messageOf = [](auto&& action) {
    try {
      action();
    } catch (CxSkinControlsException* e) {
      std::u16string m = e->Message();
      e->Delete();
      return m;
    }
    return std::u16string(u"(nothing thrown)");
  };
  CxSkinSlider noBar;
  noBar.SetThumbImage(thumb_);
  EXPECT_EQ(messageOf([&] { noBar.Create(); }), u"CxSkinSlider::SetMap: bar image is invalid!");
  CxSkinSlider noThumb;
  noThumb.SetBarImage(bar_);
  EXPECT_EQ(messageOf([&] { noThumb.Create(); }), u"CxSkinSlider::SetMap: thumb image is invalid!");
  CxSkinSlider progress;
  progress.SetType(1);
  progress.SetBarImage(bar_);
  EXPECT_EQ(messageOf([&] { progress.Create(); }), u"(nothing thrown)") << "a progress bar needs no thumb";
  EXPECT_EQ(messageOf([&] { progress.SetRange(5, 5); }), u"CxSkinSlider::SetRange: max <= min error, exchange them !");
  EXPECT_EQ(progress.GetMinimum(), 0);
  EXPECT_EQ(progress.GetMaximum(), 100);
  EXPECT_EQ(messageOf([&] { progress.SetBarImage(u"C:\\missing.png"); }),
            u"CxSkinSlider::SetSkinImage: failed to load skin (C:\\missing.png)!");
}

// ---- Drag -----------------------------------------------------------------------------

TEST_F(SliderTest, DragSnapsToWholeStepsOnlyPastHalfAStep) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetSmallChange(10);
    s->SetPositionField(50);
  });
  DownOn(55, 8);  // the thumb's centre
  ASSERT_TRUE(s->IsDragging());
  EXPECT_EQ(s->GetThumbState(), 2);
  // The mouse at slider x stands for the value x - 5.
  struct Step {
    int x;
    float position;
    size_t reports;
  } steps[] = {
      {60, 50, 0},    // 55: half a step is not enough
      {50, 50, 0},    // 45
      {61, 60, 1},    // 56 snaps to 60
      {72, 70, 2},    // 67
      {41, 40, 3},    // 36: three steps at once
      {40, 40, 3},    // 35: half a step back is not enough either
      {200, 100, 4},  // clamped to the track's end
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.x);
    MoveOn(st.x, 8);
    EXPECT_FLOAT_EQ(s->GetPos(), st.position);
    EXPECT_EQ(log_.size(), st.reports);
  }
  for (const Report& r : log_) EXPECT_EQ(r.final, 0);
  EXPECT_EQ(s->SetPos(30, 1), 0) << "refused while dragging";
  EXPECT_FLOAT_EQ(s->GetPos(), 100);
  UpOn(200, 8);
  ASSERT_EQ(log_.size(), 5u);
  EXPECT_EQ(log_.back().final, 1);
  EXPECT_FLOAT_EQ(log_.back().value, 100);

  // A press and release on the thumb without a move still ends with a final report.
  log_.clear();
  DownOn(s->GetThumbRect().left + 5, 8);
  UpOn(s->GetThumbRect().left + 5, 8);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].final, 1);
  EXPECT_FLOAT_EQ(log_[0].value, 100);
}

TEST_F(SliderTest, DragFromAPositionOffTheStepGridStaysInTheRange) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetSmallChange(10);
    s->SetPositionField(92);
  });
  DownOn(97, 8);
  MoveOn(200, 8);  // 100 - 92 = 8 is past half a step: one step would be 102
  EXPECT_FLOAT_EQ(s->GetPos(), 100);
  ASSERT_FALSE(log_.empty());
  EXPECT_FLOAT_EQ(log_.back().value, 100);
  UpOn(200, 8);
}

TEST_F(SliderTest, SetPosOfTheCurrentValueIsRefusedWithoutARedraw) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) { s->SetPositionField(40); });
  const int pushes = gt::LayeredImageOf(dialog_->GetSafeHwnd()).pushes;
  EXPECT_EQ(s->SetPos(40, 1), 0);
  EXPECT_EQ(gt::LayeredImageOf(dialog_->GetSafeHwnd()).pushes, pushes);
  EXPECT_EQ(s->SetPos(41, 1), 1);
  EXPECT_GT(gt::LayeredImageOf(dialog_->GetSafeHwnd()).pushes, pushes);
  EXPECT_EQ(s->SetPos(500, 0), 1);
  EXPECT_FLOAT_EQ(s->GetPos(), 100) << "clamped";
}

// Not a position: a NaN or an infinity is refused and the thumb stays where it was.
TEST_F(SliderTest, SetPosRefusesValuesThatAreNotFiniteNumbers) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetPositionField(std::numeric_limits<float>::quiet_NaN());
    s->SetPositionField(std::numeric_limits<float>::infinity());
    s->SetPositionField(40);
    s->SetPositionField(-std::numeric_limits<float>::infinity());
  });
  EXPECT_FLOAT_EQ(s->GetPos(), 40);
  const RECT thumb = s->GetThumbRect();
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(s->SetPos(bad, 1), 0);
    EXPECT_FLOAT_EQ(s->GetPos(), 40);
    EXPECT_EQ(s->GetThumbRect().left, thumb.left);
    EXPECT_EQ(s->GetThumbRect().top, thumb.top);
  }
}

// ---- Ticks and keys ---------------------------------------------------------------------

TEST_F(SliderTest, KeyStepsFollowTicksThenTheSmallChangeThenAHundredthOfTheRange) {
  struct Case {
    const char* label;
    int maximum;
    int smallChange;
    std::vector<int> ticks;
    float start;
    int key;
    float want;
  } cases[] = {
      {"tick up from 25", 100, 0, {0, 25, 100}, 25, VK_RIGHT, 100},
      {"tick down from 25", 100, 0, {0, 25, 100}, 25, VK_LEFT, 0},
      {"nearest tick of 30 is 25: up by 75", 100, 0, {0, 25, 100}, 30, VK_UP, 100},
      {"the last tick steps by the small change", 100, 7, {0, 25, 100}, 100, VK_UP, 100},
      {"small change", 100, 7, {}, 50, VK_DOWN, 43},
      {"range 0..50 steps by 1", 50, 0, {}, 10, VK_RIGHT, 11},
      {"range 0..1000 steps by 10", 1000, 0, {}, 10, VK_RIGHT, 20},
      {"other keys do nothing", 100, 0, {}, 10, VK_HOME, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinSlider* s = Open([&](CxSkinSlider* s) {
      s->SetMaximum(c.maximum);
      s->SetSmallChange(c.smallChange);
      s->SetTicks(c.ticks);
      s->SetPositionField(c.start);
    });
    s->SetFocus();
    Key(c.key);
    EXPECT_FLOAT_EQ(s->GetPos(), c.want);
    dialogs_.clear();
  }
}

TEST_F(SliderTest, TicksAreAppendedAcrossCalls) {
  CxSkinSlider s;
  s.SetTicks({0, 25});
  s.SetTicks({100});
  EXPECT_EQ(s.GetTicks(), (std::vector<int>{0, 25, 100}));
}

// ---- Page repeat ----------------------------------------------------------------------

TEST_F(SliderTest, HoldingOnTheBarStepsAtOnceThenAfterTheKeyboardDelayThenEvery100ms) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) { s->SetSmallChange(10); });
  DownOn(95, 8);  // right of the thumb at 0..10
  EXPECT_EQ(Values(log_), (std::vector<float>{10}));
  EXPECT_EQ(s->IsPageRepeating(), 1);
  Wait(490);  // a keyboard delay of 1 is 500 ms
  EXPECT_EQ(log_.size(), 1u);
  Wait(10);
  EXPECT_EQ(Values(log_), (std::vector<float>{10, 20}));
  Wait(300);
  EXPECT_EQ(Values(log_), (std::vector<float>{10, 20, 30, 40, 50}));
  // The thumb's centre reaches the point (value 90 puts it at x 95) and stays.
  Wait(1000);
  EXPECT_EQ(Values(log_), (std::vector<float>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(s->IsPageRepeating(), 0);
  for (const Report& r : log_) {
    EXPECT_TRUE(r.onDialogThread) << "every step runs on the dialog's thread";
    EXPECT_EQ(r.final, 1);
  }
  UpOn(95, 8);
  EXPECT_EQ(log_.size(), 9u);
}

TEST_F(SliderTest, PageRepeatStopsWhenTheButtonIsReleasedAndNeverOvershootsByMoreThanAStep) {
  struct Case {
    int smallChange;
    int pressX;
    float arrival;
  } cases[] = {{10, 95, 90}, {30, 95, 90}, {0, 40, 35}, {7, 70, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smallChange);
    log_.clear();
    CxSkinSlider* s = Open([&](CxSkinSlider* s) { s->SetSmallChange(c.smallChange); });
    DownOn(c.pressX, 8);
    Wait(5000);
    EXPECT_FLOAT_EQ(s->GetPos(), c.arrival);
    const float centre = static_cast<float>(s->GetThumbRect().left + 5);
    const float step = static_cast<float>(c.smallChange > 0 ? c.smallChange : 1);
    EXPECT_LE(centre - static_cast<float>(c.pressX), step);
    UpOn(c.pressX, 8);
    dialogs_.clear();
  }
  // Released halfway: no step follows the release.
  log_.clear();
  CxSkinSlider* s = Open([](CxSkinSlider* s) { s->SetSmallChange(10); });
  DownOn(95, 8);
  Wait(600);
  const size_t before = log_.size();
  UpOn(95, 8);
  Wait(1000);
  EXPECT_EQ(log_.size(), before);
  EXPECT_EQ(s->IsPageRepeating(), 0);
}

TEST_F(SliderTest, SliderDeletedWhileRepeatingLeavesNoTimerBehind) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) { s->SetSmallChange(1); });
  DownOn(95, 8);
  Wait(700);
  ASSERT_EQ(s->IsPageRepeating(), 2);
  // A repeat post may already be queued; the dialog must not hand it to a dead slider.
  PostMessageW(dialog_->GetSafeHwnd(), kSliderPageMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(s)), 0);
  delete s;
  const size_t before = log_.size();
  Wait(1000);
  EXPECT_EQ(log_.size(), before);
  UpOn(95, 8);
}

// ---- Progress bar, empty range, disabled ---------------------------------------------------

TEST_F(SliderTest, ProgressBarDrawsNoThumbAndIgnoresPressesAndKeys) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetType(1);
    s->SetPositionField(50);
  });
  EXPECT_EQ(ShownOn(20, 8), kFill);
  EXPECT_EQ(ShownOn(50, 8), kFill) << "no thumb over the fill";
  EXPECT_EQ(ShownOn(80, 8), kBar);
  DownOn(95, 8);
  UpOn(95, 8);
  s->SetFocus();
  Key(VK_RIGHT);
  EXPECT_FLOAT_EQ(s->GetPos(), 50);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(s->IsPageRepeating(), 0);
}

TEST_F(SliderTest, EmptyRangePutsTheThumbAtTheMinimumsEndAndDrawsNoFill) {
  struct Case {
    const char* label;
    int minimum, maximum;
  } cases[] = {{"max == min", 50, 50}, {"max < min", 60, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    CxSkinSlider* s = Open([&](CxSkinSlider* s) {
      s->SetMinimum(c.minimum);
      s->SetMaximum(c.maximum);
      s->SetPositionField(50);
    });
    EXPECT_EQ(RectText(s->GetThumbRect()), RectText(RECT{0, 0, 10, 16}));
    EXPECT_EQ(ShownOn(50, 8), kBar) << "no fill";
    DownOn(60, 8);
    UpOn(60, 8);
    s->SetFocus();
    Key(VK_LEFT);
    MoveOn(5, 8);
    EXPECT_EQ(log_.size(), 0u) << "presses do nothing";
    dialogs_.clear();
  }
}

TEST_F(SliderTest, DisabledSliderIsGreyAtHalfOpacityWithItsThumbAndNoFill) {
  // The skin's own disabled bar replaces the bar, but the thumb has no disabled look
  // of its own in either case: it greys as the bar would (a bright thumb on a grey
  // bar looked usable).
  const std::u16string disabledBar = Png("bar-disabled.png", 110, 6, 0xFF606060);
  for (const bool skinBar : {false, true}) {
    SCOPED_TRACE(skinBar ? "a disabled bar from the skin" : "the bar greyed");
    CxSkinSlider* s = Open([&](CxSkinSlider* s) {
      s->SetPositionField(50);
      if (skinBar) s->SetBarDisableImage(disabledBar);
    });
    s->SetEnabled(0);
    auto isGrey = [](uint32_t c) {
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      return std::abs(r - g) <= 2 && std::abs(g - b) <= 2;
    };
    const uint32_t background = Shown(dialog_, 10, 10);
    for (const POINT p : {POINT{20, 8}, POINT{80, 8}, POINT{55, 2}}) {
      SCOPED_TRACE(RectText(RECT{p.x, p.y, 0, 0}));
      const uint32_t shown = ShownOn(p.x, p.y);
      EXPECT_TRUE(isGrey(shown)) << std::hex << shown;
      EXPECT_NE(shown, background) << "half opacity still shows the image";
    }
    if (skinBar) {
      EXPECT_EQ(ShownOn(80, 8), 0xFF606060u) << "the skin's disabled bar, whole";
    }
    EXPECT_EQ(ShownOn(20, 8), ShownOn(80, 8)) << "no fill";
    EXPECT_NE(ShownOn(55, 2), ShownOn(80, 8)) << "the thumb is drawn";
    DownOn(95, 8);
    UpOn(95, 8);
    EXPECT_TRUE(log_.empty());
    dialogs_.clear();
  }
}

// ---- Hover and the value tip ----------------------------------------------------------------

TEST_F(SliderTest, HoverShowsTheOverThumbAndTheValueTipWhoseWindowGoesWhenTheMouseLeavesTheThumb) {
  CxSkinSlider* s = Open([](CxSkinSlider* s) {
    s->SetTooltipShow(1);
    s->SetPositionField(30);
  });
  MoveOn(35, 8);
  EXPECT_EQ(s->GetThumbState(), 1);
  EXPECT_EQ(ShownOn(35, 2), kOver);
  ASSERT_NE(s->GetValueTip(), nullptr);
  const HWND tip = s->GetValueTip()->GetSafeHwnd();
  ASSERT_TRUE(::IsWindow(tip));
  EXPECT_EQ(s->GetValueTip()->GetTipText(), u"30");
  // A window shown is erased with its first paint: the tip draws in WM_ERASEBKGND.
  Pump();
  const gt::LayeredImage shown = gt::ShownImageOf(tip);
  ASSERT_GT(shown.width, 4);
  EXPECT_EQ(shown.Shown(0, 0) & 0xFFFFFF, 0u) << "the black frame";
  const COLORREF back = ::GetSysColor(COLOR_INFOBK);
  EXPECT_EQ(shown.Shown(2, shown.height - 2) & 0xFFFFFF,
            static_cast<uint32_t>(GetRValue(back) << 16 | GetGValue(back) << 8 | GetBValue(back)))
      << "the tip's background";
  MoveOn(80, 8);
  EXPECT_EQ(s->GetValueTip(), nullptr);
  EXPECT_FALSE(::IsWindow(tip)) << "the tip's window is destroyed, not only sent WM_DESTROY";
  MoveOn(80, 2);  // off the bar
  EXPECT_EQ(s->GetThumbState(), 0);
  EXPECT_EQ(ShownOn(35, 2), kThumb);
}

}  // namespace
