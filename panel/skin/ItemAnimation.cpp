// Interpolation: the value at a time lies between a lower bracket (time 0 with the
// default value, or the list's first key when that key is at 0, moved to the last key
// at or before the time) and an upper bracket (time 1 with the last key's value, moved
// to the earliest key after the time that follows no key at or before it), linearly
// in single precision. With two keys at one time the value approaches the first from
// below and is the second at that time.
#include "ItemAnimation.h"

#include <algorithm>

#include "LayerWnd.h"

namespace {

using Builder = void (*)(CItemAnimation*, int hide);
using FrameHook = int (*)(int hide, int style, CLayerWnd* element, float time, int ratio);

// The selection is not copied into an animation: Step looks the hook up here each time, so a new
// selection also changes what a running animation calls.
struct AnimationSelection {
  int frameCount = 10;
  Builder builder = nullptr;
  FrameHook hook = nullptr;
};

AnimationSelection& Selection() {
  static AnimationSelection selection;
  return selection;
}

bool InRange(float time) { return time >= 0.0f && time <= 1.0f; }

}  // namespace

// The list must be in ascending time order, as AddKey keeps it. With one key (0.5, 10) and default
// 0, time 0.25 lies between (0, 0) and (0.5, 10) and gives 5, while time 0.75 lies between (0.5,
// 10) and (1, 10) and gives 10.
float InterpolateKeys(float time, const AnimationKeyList& list, float defaultValue) {
  if (list.empty()) return defaultValue;
  time = std::clamp(time, 0.0f, 1.0f);
  // Without this return a key at 1 would put both brackets at 1, and the division below would be 0
  // / 0.
  if (time == 1.0f) return list.back().value;

  float lowerTime = 0.0f;
  float lowerValue = list.front().time == 0.0f ? list.front().value : defaultValue;
  for (const AnimationKey& key : list) {
    if (key.time <= time) {
      lowerTime = key.time;
      lowerValue = key.value;
    }
  }
  float upperTime = 1.0f;
  float upperValue = list.back().value;
  // The walk back from the end stops at the first key not after the time. Among later keys of
  // equal time the earliest inserted is assigned last, so it wins.
  for (auto it = list.rbegin(); it != list.rend() && it->time > time; ++it) {
    upperTime = it->time;
    upperValue = it->value;
  }
  // lowerTime <= time < upperTime, so the span is never empty.
  return lowerValue + (time - lowerTime) / (upperTime - lowerTime) * (upperValue - lowerValue);
}

CItemAnimation::CItemAnimation() : m_data(std::make_unique<KeyFrames>()) { m_data->owner = this; }

CItemAnimation::~CItemAnimation() = default;

void CItemAnimation::OnStepBegin(float) {}
void CItemAnimation::OnStepEnd(float) {}

// A null element keeps the start position recorded before. The zoom builder reads that position,
// so bind the element before building key frames.
void CItemAnimation::SetItem(CLayerWnd* element) {
  m_data->element = element;
  if (!element) return;
  POINT p;
  element->GetPosition(&p);
  m_data->startX = static_cast<float>(p.x);
  m_data->startY = static_cast<float>(p.y);
}

POINT CItemAnimation::GetStartPosition() const {
  return POINT{static_cast<LONG>(m_data->startX), static_cast<LONG>(m_data->startY)};
}

// The new key is appended before the stable sort, so it lands after keys already at its time and
// supplies the value from that time on.
void CItemAnimation::AddKey(List list, float time, float value) {
  AnimationKeyList& keys = m_data->lists[list];
  keys.push_back(AnimationKey{time, value});
  std::stable_sort(keys.begin(), keys.end(),
                   [](const AnimationKey& a, const AnimationKey& b) { return a.time < b.time; });
}

void CItemAnimation::setPosAt(float time, const Gdiplus::PointF& point) {
  if (!InRange(time)) return;
  AddKey(kPosX, time, point.X);
  AddKey(kPosY, time, point.Y);
}

void CItemAnimation::setRatioAt(float time, int ratio) {
  if (!InRange(time)) return;
  AddKey(kRatio, time, static_cast<float>(ratio));
}

void CItemAnimation::setRotationAt(float time, float degrees) {
  if (!InRange(time)) return;
  AddKey(kRotation, time, degrees);
}

void CItemAnimation::setScaleAt(float time, float scaleX, float scaleY) {
  if (!InRange(time)) return;
  AddKey(kScaleX, time, scaleX);
  AddKey(kScaleY, time, scaleY);
}

void CItemAnimation::setShearAt(float time, float shearX, float shearY) {
  if (!InRange(time)) return;
  AddKey(kShearX, time, shearX);
  AddKey(kShearY, time, shearY);
}

void CItemAnimation::setTranslationAt(float time, float dx, float dy) {
  if (!InRange(time)) return;
  AddKey(kTranslateX, time, dx);
  AddKey(kTranslateY, time, dy);
}

void CItemAnimation::ClearKeyFrames() {
  for (AnimationKeyList& list : m_data->lists) list.clear();
}

// GDI+ prepends each operation by default, so points pass through them in the reverse of the order
// written: translation first, rotation last.
void CItemAnimation::BuildMatrix(float time) {
  const AnimationKeyList* l = m_data->lists;
  m_transform.Reset();
  if (!l[kRotation].empty()) m_transform.Rotate(Interpolate(time, l[kRotation], 0));
  if (!l[kScaleX].empty() || !l[kScaleY].empty())
    m_transform.Scale(Interpolate(time, l[kScaleX], 1), Interpolate(time, l[kScaleY], 1));
  if (!l[kShearX].empty() || !l[kShearY].empty()) {
    m_transform.Scale(-1, 1);
    m_transform.Shear(Interpolate(time, l[kShearX], 0), Interpolate(time, l[kShearY], 0));
  }
  if (!l[kTranslateX].empty() || !l[kTranslateY].empty())
    m_transform.Translate(Interpolate(time, l[kTranslateX], 0), Interpolate(time, l[kTranslateY], 0));
}

// A time outside 0..1 does nothing, not even the two step calls. During OnStepBegin GetProgress
// still gives the previous step, and an element bound there is already animated in this step.
void CItemAnimation::Step(float time) {
  if (!InRange(time)) return;
  OnStepBegin(time);
  m_data->progress = time;
  CLayerWnd* element = m_data->element;
  const AnimationKeyList* l = m_data->lists;

  if (element) {
    // The element is hidden before the closing keys at time 1 are applied to it. As a double 0.99f
    // is slightly above 0.99, so a step at exactly 0.99f already hides. Style 0 leaves an
    // invisible element alone; any other, including the initial 1000, shows it.
    if (m_hide == 1 && static_cast<double>(time) > 0.99)
      element->SetVisible(0, 0);
    else if (m_style != 0 && !element->IsVisible())
      element->SetVisible(1, 0);

    if (!l[kPosX].empty() || !l[kPosY].empty()) {
      const float x = Interpolate(time, l[kPosX], m_data->startX);
      const float y = Interpolate(time, l[kPosY], m_data->startY);
      element->MoveTo(static_cast<int>(x), static_cast<int>(y));
    }
    if (!l[kRotation].empty() || !l[kScaleX].empty() || !l[kScaleY].empty() || !l[kShearX].empty() ||
        !l[kShearY].empty() || !l[kTranslateX].empty() || !l[kTranslateY].empty()) {
      BuildMatrix(time);
      m_transform.Multiply(&m_data->base, Gdiplus::MatrixOrderPrepend);
      element->SetAnimationTransform(&m_transform);
    }
    if (!l[kRatio].empty()) {
      const int ratio = static_cast<int>(Interpolate(time, l[kRatio], 0));
      if (FrameHook hook = Selection().hook) hook(m_hide, m_style, element, time, ratio);
    }
    element->Invalidate(0);
  }
  OnStepEnd(time);
}

int SelectAnimationBuilder(int, int style) {
  AnimationSelection& s = Selection();
  // Cleared first, so that the fade's hook does not survive into a zoom or an unsupported style.
  s.builder = nullptr;
  s.hook = nullptr;
  switch (style) {
    case 1:
      s.frameCount = 7;
      s.builder = BuildZoomKeyFrames;
      return 1;
    case 2:
      s.frameCount = 20;
      s.builder = BuildFadeKeyFrames;
      s.hook = ApplyFadeRatio;
      return 1;
    default:
      return 0;
  }
}

// `hide` sets only the direction of the keys here; Step goes by the value given to SetHide, so the
// caller must keep the two alike.
void BuildAnimationKeyFrames(CItemAnimation* animation, int hide, int) {
  if (Builder builder = Selection().builder) builder(animation, hide);
}

int AnimationFrameCount() { return Selection().frameCount; }

// At 7 frames the loop sets keys at 0/7 to 5/7, with scale i/7, or 1 - i/7 when hiding. The
// position keeps the scaled element centred: a width of 70 at scale 5/7 is moved right by (70 -
// 50) * 0.5 = 10.
void BuildZoomKeyFrames(CItemAnimation* animation, int hide) {
  const int n = Selection().frameCount;
  const POINT start = animation->GetStartPosition();
  const float x0 = static_cast<float>(start.x);
  const float y0 = static_cast<float>(start.y);
  CLayerWnd* element = animation->GetItem();
  RECT client{0, 0, 0, 0};
  if (element) element->GetClientRect(&client);
  const float w = static_cast<float>(client.right - client.left);
  const float h = static_cast<float>(client.bottom - client.top);
  const float fn = static_cast<float>(n);
  for (int i = 0; i <= n - 2; ++i) {
    const float b = static_cast<float>(i);
    float c = (1.0f / fn) * b;
    if (hide) c = 1.0f - c;
    animation->setScaleAt(b / fn, c, c);
    const Gdiplus::PointF position((w - w * c) * 0.5f + x0, (h - h * c) * 0.5f + y0);
    animation->setPosAt(b / fn, position);
    // The smallest scale when hiding, 1 - 5/7 = 2/7, is held until 0.99. Without this second key
    // the element would grow again toward the closing key at 1 while still visible.
    if (hide && i == n - 2) {
      animation->setScaleAt(0.99f, c, c);
      animation->setPosAt(0.99f, position);
    }
  }
  animation->setScaleAt(1, 1, 1);
  animation->setPosAt(1, Gdiplus::PointF(x0, y0));
}

void BuildFadeKeyFrames(CItemAnimation* animation, int hide) {
  const int n = Selection().frameCount;
  for (int i = 0; i <= n - 2; ++i) {
    const int r = (100 * i) / n;
    const float time = static_cast<float>(i) / static_cast<float>(n);
    if (hide) {
      animation->setRatioAt(time, 100 - r);
      // Holds the last ratio, 100 - 90 = 10 at 20 frames, until 0.99. The key at 1 goes back to
      // 100, by which time Step has hidden the element.
      if (i == n - 2) animation->setRatioAt(0.99f, 100 - r);
    } else {
      animation->setRatioAt(time, r);
    }
  }
  animation->setRatioAt(1, 100);
}

// Ratio 10 becomes fade 90 and ratio 100 becomes fade 0, so showing and hiding both leave fade 0
// after the step at time 1. Step ignores the result.
int ApplyFadeRatio(int, int, CLayerWnd* element, float, int ratio) {
  if (!element) return 0;
  element->SetFade(100 - ratio);
  return 1;
}
