// Key-frame animation of one element of an element tree.
//
// An animation holds ten key-frame lists (position x and y, rotation, scale y and x,
// shear y and x, translation x and y, and a ratio that drives a fade) over a time from
// 0 to 1. Each Step interpolates the lists at one time, moves the element, publishes
// a transform for its painting, hands the ratio to the per-frame hook and invalidates
// the element. The element tree's show and hide animation creates one per run and
// fills it through the module-level builder selection below.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>
#include <vector>

class CLayerWnd;
class CItemAnimation;

// One (time, value) pair; lists keep ascending times, equal times in insertion order.
struct AnimationKey {
  float time;
  float value;
};
using AnimationKeyList = std::vector<AnimationKey>;

// The value of `list` at `time` (see the header of ItemAnimation.cpp for the brackets).
float InterpolateKeys(float time, const AnimationKeyList& list, float defaultValue);

class CItemAnimation {
 public:
  CItemAnimation();
  virtual ~CItemAnimation();
  CItemAnimation(const CItemAnimation&) = delete;
  CItemAnimation& operator=(const CItemAnimation&) = delete;

  virtual void OnStepBegin(float time);
  virtual void OnStepEnd(float time);

  // Binds the element and records its top-left as the start position.
  void SetItem(CLayerWnd* element);
  CLayerWnd* GetItem() const { return m_data->element; }
  void SetHide(int hide) { m_hide = hide; }
  void SetStyle(int style) { m_style = style; }
  int GetHide() const { return m_hide; }
  int GetStyle() const { return m_style; }
  POINT GetStartPosition() const;

  // Key-frame setters; a time outside 0..1 is ignored.
  void setPosAt(float time, const Gdiplus::PointF& point);
  void setRatioAt(float time, int ratio);
  void setRotationAt(float time, float degrees);
  void setScaleAt(float time, float scaleX, float scaleY);
  void setShearAt(float time, float shearX, float shearY);
  void setTranslationAt(float time, float dx, float dy);
  void ClearKeyFrames();

  void Step(float time);
  void Finish() { Step(1); }
  float GetProgress() const { return m_data->progress; }
  Gdiplus::Matrix* GetCurrentTransform() { return &m_transform; }

  float Interpolate(float time, const AnimationKeyList& list, float defaultValue) const {
    return InterpolateKeys(time, list, defaultValue);
  }

 private:
  enum List { kPosX, kPosY, kRotation, kScaleY, kScaleX, kShearY, kShearX, kTranslateX, kTranslateY, kRatio, kLists };
  struct KeyFrames {
    CItemAnimation* owner = nullptr;
    CLayerWnd* element = nullptr;
    float startX = 0, startY = 0;
    Gdiplus::Matrix base;
    float progress = 0;
    AnimationKeyList lists[kLists];
  };

  void AddKey(List list, float time, float value);
  void BuildMatrix(float time);

  std::unique_ptr<KeyFrames> m_data;
  int m_hide = 0;
  int m_style = 1000;
  Gdiplus::Matrix m_transform;
};

// The show and hide animation's key frames: style 1 zoom (7 frames), style 2 fade (20
// frames, with a per-frame hook that sets the element's fade); any other style chooses
// nothing and keeps the previous frame count (10 at first). Answers 1 when a builder
// was chosen. The choice is process-wide and stays as the last call left it.
int SelectAnimationBuilder(int hide, int style);
void BuildAnimationKeyFrames(CItemAnimation* animation, int hide, int style);
int AnimationFrameCount();

// The builders and the hook, for the selection above.
void BuildZoomKeyFrames(CItemAnimation* animation, int hide);
void BuildFadeKeyFrames(CItemAnimation* animation, int hide);
int ApplyFadeRatio(int hide, int style, CLayerWnd* element, float time, int ratio);
