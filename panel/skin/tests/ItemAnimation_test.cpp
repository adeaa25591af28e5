// Key-frame interpolation, the zoom and fade key frames, the show and hide loop of the
// element tree that steps them, and the skin exception's message copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ItemAnimation.h"
#include "LayerWnd.h"
#include "SkinControlsException.h"
#include "SkinTestRoot.h"
#include "platform/gdiplus_test.h"

using skin_test::RecordingElement;
using skin_test::RectText;
using skin_test::TestRoot;

namespace {

// The value comes from the pair of keys around the time, with the default standing in at 0 when
// the first key comes later. So 0.25 lies halfway between the default 4 at 0 and 10 at 0.5, which
// gives 7. Just before the twin keys, 10 * 0.4999 / 0.5 gives 9.998; aiming at the second twin
// would give about 29.99, far outside the tolerance.
TEST(InterpolateKeysTest, Brackets) {
  const AnimationKeyList three{{0, 0}, {0.5f, 10}, {1, 20}};
  const AnimationKeyList late{{0.5f, 10}};
  const AnimationKeyList twins{{0.5f, 10}, {0.5f, 30}};
  struct Case {
    const char* label;
    const AnimationKeyList* list;
    float time, fallback, expect;
  };
  const Case cases[] = {
      {"between the second and last key", &three, 0.75f, 4, 15},
      {"exactly 1 gives the last key", &three, 1, 4, 20},
      {"below 0 is clamped to 0", &three, -1, 4, 0},
      {"a first key at 0 supplies its value at 0", &three, 0, 4, 0},
      {"before a first key after 0: from the default", &late, 0.25f, 4, 7},
      {"after the only key: towards it as the upper bracket at 1", &late, 0.75f, 4, 10},
      {"just before equal times: towards the first of them", &twins, 0.4999f, 0, 9.998f},
      {"at equal times: the second one", &twins, 0.5f, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NEAR(InterpolateKeys(c.time, *c.list, c.fallback), c.expect, 1e-3);
  }
  EXPECT_EQ(InterpolateKeys(0.3f, AnimationKeyList{}, 42), 42);
}

// A root at (50, 50) with one element 70 pixels wide and high. The animation runs to its end
// inside StartShowAnimation, so the tests record through the root's onPush hook and check the
// results as soon as the call returns.
class AnimationTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    root_ = std::make_unique<TestRoot>(50, 50, 200, 200);
    element_ = new RecordingElement("e", nullptr, 1, RGB(0, 0, 255));
    element_->Create(RECT{40, 40, 110, 110}, root_.get(), 1);
  }
  void TearDown() override {
    // The tree goes before the base fixture is torn down, the reverse of SetUp, so that nothing in
    // it outlives the graphics set-up.
    root_.reset();
    GdiplusFixture::TearDown();
  }
  std::unique_ptr<TestRoot> root_;
  RecordingElement* element_ = nullptr;
};

TEST_F(AnimationTest, KeysOutsideZeroToOneAreIgnoredAndEqualTimesKeepTheirOrder) {
  CItemAnimation a;
  a.SetItem(element_);
  a.setRatioAt(-0.1f, 50);
  a.setRatioAt(1.1f, 50);
  a.setRatioAt(0.5f, 20);
  a.setRatioAt(0.5f, 80);
  a.setRatioAt(0.25f, 0);
  // A value that none of the keys would give, so the 20 below can only come from the step.
  element_->SetFade(77);
  SelectAnimationBuilder(0, 2);  // the fade hook applies the ratio
  a.Step(0.5f);
  EXPECT_EQ(element_->GetFade(), 20);  // 100 - 80: the later of the equal keys
  a.Step(2);                           // ignored
  EXPECT_FLOAT_EQ(a.GetProgress(), 0.5f);
}

// The transform of a step: rotation, scale, a mirror in x before the shear, then the
// translation, each put in front of what is there. The mirror is part of every shear,
// a shear of 0 included.
TEST_F(AnimationTest, AShearIsMirroredInXFirst) {
  struct Case {
    const char* label;
    float scaleX, scaleY;  // 0: no scale keys
    float shearX, shearY;
    float translateX, translateY;  // 0, 0: no translation keys
    // In GDI+ order: m11, m12, m21, m22, dx, dy. In the last case the shear rows (1, 0.25) and
    // (0.5, 1) have x multiplied by -2 and y by 3, giving (-2, 0.75) and (-1, 3). The translation
    // (7, 9) passes through them: 7 * -2 + 9 * -1 = -23 and 7 * 0.75 + 9 * 3 = 32.25.
    float m[6];
  } cases[] = {
      {"shear", 0, 0, 0.5f, 0.25f, 0, 0, {-1, 0.25f, -0.5f, 1, 0, 0}},
      {"a shear of zero mirrors alone", 0, 0, 0, 0, 0, 0, {-1, 0, 0, 1, 0, 0}},
      {"scale, shear and translation", 2, 3, 0.5f, 0.25f, 7, 9, {-2, 0.75f, -1, 3, -23, 32.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CItemAnimation a;
    a.SetItem(element_);
    if (c.scaleX != 0) a.setScaleAt(1, c.scaleX, c.scaleY);
    a.setShearAt(1, c.shearX, c.shearY);
    if (c.translateX != 0 || c.translateY != 0) a.setTranslationAt(1, c.translateX, c.translateY);
    a.Step(1);
    ASSERT_EQ(element_->GetAnimationTransform(), a.GetCurrentTransform());
    Gdiplus::REAL m[6];
    a.GetCurrentTransform()->GetElements(m);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], c.m[i], 1e-5) << "element " << i;
    // The element holds the very pointer that the animation hands out, as the assertion above
    // shows, and the animation ends with this pass of the loop. Clearing it keeps the element from
    // holding on to a matrix that is gone.
    element_->SetAnimationTransform(nullptr);
  }
}

TEST_F(AnimationTest, AFadeShowStepsTransparencyDownByFivePercent) {
  std::vector<int> fades;
  root_->onPush = [&] { fades.push_back(element_->GetFade()); };
  // Hidden without a repaint, so that the pushes counted below are the animation's own.
  element_->SetVisible(0, 0);
  element_->SetAnimationStyle(1);  // a show always fades
  element_->StartShowAnimation(1);
  EXPECT_EQ(element_->GetAnimationStyle(), 2);
  // Each step pushes once, after the fade of that frame is set.
  ASSERT_EQ(fades.size(), 20u);
  // The frame at index i shows 100 - 5 * (i + 1): 95 at index 0, 10 at index 17 and 0 at index 19.
  EXPECT_EQ(fades[0], 95);
  EXPECT_EQ(fades[17], 10);
  EXPECT_EQ(fades[19], 0);
  EXPECT_TRUE(element_->IsVisible());
  EXPECT_EQ(element_->GetAnimation(), nullptr);
  EXPECT_EQ(element_->GetAnimationTransform(), nullptr);
}

TEST_F(AnimationTest, AFadeHideEndsInvisible) {
  std::vector<int> fades;
  root_->onPush = [&] { fades.push_back(element_->GetFade()); };
  // Unlike a show, a hide keeps to the style it is given: style 2 fades over 20 frames here, while
  // style 1 zooms over 7 in AnimatedInvalidationRepaintsTheStartRectangle.
  element_->SetAnimationStyle(2);
  element_->StartShowAnimation(0);
  ASSERT_EQ(fades.size(), 20u);
  EXPECT_EQ(fades[0], 5);
  EXPECT_EQ(fades[18], 90);
  EXPECT_FALSE(element_->IsVisible());
}

TEST_F(AnimationTest, AZoomHideEndsInvisibleAtItsStartPositionAndFullScale) {
  SelectAnimationBuilder(1, 1);
  ASSERT_EQ(AnimationFrameCount(), 7);
  CItemAnimation a;
  a.SetItem(element_);
  a.SetHide(1);
  a.SetStyle(1);
  BuildAnimationKeyFrames(&a, 1, 1);
  std::vector<std::string> places;
  for (int i = 1; i <= 7; ++i) {
    // The last pass gives exactly 1, the end of the range. A time above 1 would be ignored and the
    // closing state never reached.
    a.Step(static_cast<float>(i) / 7);
    POINT p;
    element_->GetPosition(&p);
    places.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
  }
  // Shrinking about the centre: at 1/7 the scale is 6/7 of 70 = 60, 5 px in.
  EXPECT_EQ(places.front(), "45,45");
  EXPECT_EQ(places.back(), "40,40");
  EXPECT_FALSE(element_->IsVisible());
  Gdiplus::REAL m[6];
  a.GetCurrentTransform()->GetElements(m);
  EXPECT_FLOAT_EQ(m[0], 1);
  EXPECT_FLOAT_EQ(m[3], 1);
  element_->SetAnimationTransform(nullptr);
}

TEST_F(AnimationTest, AnimatedInvalidationRepaintsTheStartRectangle) {
  std::vector<RECT> seen;
  element_->SetAnimationStyle(1);
  SelectAnimationBuilder(1, 1);
  root_->onPush = [&] { seen.push_back(root_->invalidated.back()); };
  // A hide zoom publishes a transform on every step and moves the element inwards;
  // every repaint still covers where it started.
  element_->StartShowAnimation(0);
  ASSERT_EQ(seen.size(), 7u);
  for (const RECT& r : seen) EXPECT_EQ(RectText(r), "40,40,110,110");
}

// The speaker lies clear of the animated element, so overlap cannot explain its repaints; it gets
// one for each of the 20 fade frames. element_ was not hidden first, yet the show still runs in
// full.
TEST_F(AnimationTest, OtherElementsThatAnimateAreRepaintedOnEveryFrame) {
  auto* speaker = new RecordingElement("speaker", nullptr);
  speaker->Create(RECT{150, 150, 160, 160}, root_.get(), 2);
  speaker->animating = 1;
  element_->StartShowAnimation(1);
  EXPECT_EQ(speaker->invalidations, 20);
}

TEST_F(AnimationTest, InputIsLockedWhileItRunsAndClicksMadeMeanwhileAreDropped) {
  std::vector<int> locks;
  const HWND hwnd = root_->GetSafeHwnd();
  root_->onPush = [&] {
    locks.push_back(root_->GetInputLock());
    if (locks.size() == 3) {
      PostMessageW(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
      PostMessageW(hwnd, WM_APP, 0, 0);
    }
  };
  element_->StartShowAnimation(1);
  EXPECT_EQ(root_->GetInputLock(), 0);
  ASSERT_FALSE(locks.empty());
  for (int lock : locks) EXPECT_EQ(lock, 1);
  MSG msg;
  // The click is gone while WM_APP is still queued: the clean-up takes out mouse messages and
  // leaves the other one alone.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

TEST_F(AnimationTest, WithoutARootTheAnimationDoesNothing) {
  RecordingElement loose("loose", nullptr);
  loose.SetVisible(0, 0);
  loose.StartShowAnimation(1);
  EXPECT_FALSE(loose.IsVisible());
  // A show under a root leaves style 2 behind; here both the style and the visibility stay as they
  // were.
  EXPECT_EQ(loose.GetAnimationStyle(), 0);
}

TEST_F(AnimationTest, AFadeMidAnimationIsWhatTheWindowShows) {
  // A panel-like element that paints its fade: alpha (100 - fade) % of opaque green.
  struct Fading : RecordingElement {
    Fading() : RecordingElement("fading", nullptr) {}
    void Paint(CDC* dc, const RECT*) override {
      Gdiplus::Graphics g(dc->GetSafeHdc());
      const BYTE alpha = static_cast<BYTE>((100 - GetFade()) * 255 / 100);
      Gdiplus::SolidBrush brush(Gdiplus::Color(alpha, 0, 255, 0));
      // Source copy writes the alpha as it is. Blending over the root's opaque background would
      // leave alpha 255 in the window and hide the fade from the probe.
      g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
      g.FillRectangle(&brush, Gdiplus::Rect(0, 0, 20, 20));
    }
  };
  auto* fading = new Fading;
  fading->Create(RECT{10, 10, 30, 30}, root_.get(), 3);
  fading->SetVisible(0, 0);
  std::vector<uint32_t> probes;
  root_->onPush = [&] { probes.push_back(root_->Shown(15, 15)); };
  fading->StartShowAnimation(1);
  ASSERT_EQ(probes.size(), 20u);
  // Frame 10: fade 50, alpha 127, premultiplied green 127.
  EXPECT_EQ(probes[9] >> 24, 127u);
  EXPECT_NEAR(static_cast<int>((probes[9] >> 8) & 0xFF), 127, 1);
  EXPECT_EQ(probes[19], 0xFF00FF00u);
}

TEST(SkinControlsExceptionTest, MessageCopyNeedsRoomForTheTerminator) {
  auto* e = new CxSkinControlsException(u"abc");
  char16_t buffer[8] = {u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(e->GetErrorMessage(buffer, 3), 0);  // exactly as long as the message
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(e->GetErrorMessage(nullptr, 8), 0);
  EXPECT_EQ(e->GetErrorMessage(buffer, 4), 1);
  // The fourth place held an x before, so without a written terminator this would read abcxx.
  EXPECT_EQ(std::u16string(buffer), u"abc");
  e->Delete();
  CxSkinControlsException empty(nullptr);
  EXPECT_EQ(empty.Message(), u"");
}

}  // namespace
