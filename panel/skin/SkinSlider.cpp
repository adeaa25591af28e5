/*
 * Runs a horizontal or vertical slider drawn from skin images, whose thumb can be dragged, paged
 * towards a held press or stepped with the arrow keys. Positions are kept multiplied by the
 * decimal scale, which is divided out again for the listener and the tip. SetPositionValue clamps
 * and stores a position, and PlaceThumb turns it into the thumb rectangle that painting and hit
 * tests read; a drag writes both directly. Paging runs on a multimedia timer whose callback posts
 * a message, and OnSkinMessage takes the step. The timer id, the repeat state and the host window
 * are shared with that callback under one lock.
 */
#include "SkinSlider.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinText.h"
#include "SkinToolTip.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinSlider, CxSkinCtrl)

namespace {

// One lock for the page repeat of every slider. It lives as long as the process, so
// a callback that leaves it never touches a slider's memory, and the destructor's
// stop orders itself against every callback that could still read the slider.
std::mutex& RepeatLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// A Graphics on the paint DC whose flat handle the drawing helpers take.
class SliderPaintGraphics : public Graphics {
 public:
  explicit SliderPaintGraphics(HDC dc) : Graphics(dc) {}
  // The flat handle is a protected member of Graphics, so a derived class is needed to hand it
  // out.
  GpGraphics* Native() const { return nativeGraphics; }
};

// Reads a bitmap's last failure and clears it.
bool Healthy(SkinBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->handle == nullptr) return false;
  const Status last = bitmap->lastStatus;
  // A failure is reported once: after this reset a second check of the same bitmap would pass.
  bitmap->lastStatus = Ok;
  return last == Ok;
}

int SliderWidth(const RECT& r) { return r.right - r.left; }
int SliderHeight(const RECT& r) { return r.bottom - r.top; }

void SliderDrawWhole(GpGraphics* g, SkinBitmap* bitmap, const RECT& dest, GpImageAttributes* attributes) {
  if (bitmap == nullptr || bitmap->handle == nullptr) return;
  GdipDrawImageRectRectI(g, bitmap->handle, dest.left, dest.top, SliderWidth(dest), SliderHeight(dest), 0, 0, bitmap->Width(),
                         bitmap->Height(), UnitPixel, attributes, nullptr, nullptr);
}

}  // namespace

CxSkinSlider::CxSkinSlider() = default;

CxSkinSlider::~CxSkinSlider() {
  // The repeat's callback holds this slider as its user data: it must be stopped,
  // and a running callback finished, before anything here goes.
  StopPageRepeat();
  DestroyValueTip();
  delete m_barImage;
  delete m_fillImage;
  delete m_disabledBarImage;
  for (SkinBitmap*& image : m_thumbImages) {
    delete image;
    image = nullptr;
  }
}

// Type 1 is a display-only bar: no thumb is drawn, and presses and arrow keys do nothing. Type 0
// turns both back on. Any other value is stored but leaves the two flags as they were.
void CxSkinSlider::SetType(int type) {
  m_type = type;
  if (type == 1) {
    m_thumbVisible = 0;
    m_interactive = 0;
  } else if (type == 0) {
    m_thumbVisible = 1;
    m_interactive = 1;
  }
}

// A disabled slider is drawn from other images or in grey, so the change needs a repaint.
void CxSkinSlider::SetEnabled(int enabled) {
  CxSkinCtrl::SetEnabled(enabled, 0);
  Redraw(0);
}

// An empty or reversed range throws before anything is stored, so the old range survives. The
// position and the thumb are not moved here; KeepPositionInRange does that. Create multiplies the
// range by the decimal scale, but this method stores its values as given, so after Create they
// have to be scaled already.
void CxSkinSlider::SetRange(int minimum, int maximum) {
  if (maximum <= minimum)
    throw new CxSkinControlsException(u"CxSkinSlider::SetRange: max <= min error, exchange them !");
  m_minimum = minimum;
  m_maximum = maximum;
}

int CxSkinSlider::SetPos(float value, int redraw) {
  // Not a position: nothing is stored (a NaN would place the thumb nowhere defined).
  if (!std::isfinite(value)) return 0;
  if (m_decimalScale >= 2) value *= static_cast<float>(m_decimalScale);
  return SetPositionValue(value, redraw);
}

// Adds to the ticks already held instead of replacing them. StepValue looks at neighbours by
// index, so its steps match the spacing of the ticks only when the list is in order.
void CxSkinSlider::SetTicks(std::vector<int> ticks) { m_ticks.insert(m_ticks.end(), ticks.begin(), ticks.end()); }

void CxSkinSlider::SetTooltipShow(int show) {
  m_valueTipEnabled = show;
  if (m_valueTip) m_valueTip->ShowTip();
}

// The number of divisions by ten gives the decimals shown: 100 goes to 10 and then 1, which makes
// two, so the format becomes "%.2f". A scale below 10 falls back to 1, where the tip shows whole
// numbers and the format is not used.
void CxSkinSlider::SetDecimalScale(unsigned scale) {
  if (scale < 10) {
    m_decimalScale = 1;
    return;
  }
  m_decimalScale = scale;
  int decimals = 0;
  for (unsigned s = scale; s > 1; s /= 10) ++decimals;
  m_tipFormat = FormatString(u"%%.%df", decimals);
}

// An empty path keeps the image already held. Otherwise the old image is freed first, and a load
// that returns null leaves the field null before the throw, so the destructor has no stale pointer
// to delete.
void CxSkinSlider::SetSkinImage(SkinBitmap*& field, const std::u16string& path) {
  if (path.empty()) return;
  delete field;
  field = LoadBitmapFromFile(path.c_str());
  if (field == nullptr)
    throw new CxSkinControlsException(
        FormatString(u"CxSkinSlider::SetSkinImage: failed to load skin (%s)!", path.c_str()).c_str());
}

// The images must be loaded before this call, since SetMap throws without a usable bar. The order
// of the later steps matters: the range and position are scaled first, SetMap then builds the
// track and clears m_positionSet, and the closing SetPositionValue can place the thumb even though
// it is handed the value already stored.
BOOL CxSkinSlider::Create() {
  const RECT r = GetLayoutBox();
  const BOOL created = CLayerWnd::Create(r, m_parent, m_controlId);
  if (!created) return created;
  // The cast gives null when the listener does not implement the slider's interface, and
  // NotifyListener then does nothing.
  m_listener = dynamic_cast<IxSkinSliderListener*>(CxSkinObject::GetListener(this));
  if (m_decimalScale >= 2) {
    // Markup values times the scale can pass the integer range; they stop at its ends.
    auto scaled = [this](int v) {
      // Widened before multiplying: 50,000,000 at a scale of 100 is 5,000,000,000, which an int
      // cannot hold.
      const long long r = static_cast<long long>(v) * m_decimalScale;
      return static_cast<int>(std::clamp<long long>(r, INT_MIN, INT_MAX));
    };
    m_minimum = scaled(m_minimum);
    m_maximum = scaled(m_maximum);
    m_position *= static_cast<float>(m_decimalScale);
  }
  SetMap();
  UpdateLayout();
  SetPositionValue(m_position, 0);
  return created;
}

// Derives the bar, track and thumb rectangles from the client area and the image sizes. The track
// is the path of the thumb's centre, so it starts and ends half a thumb inside the client. For a
// horizontal 200 x 20 client with a 10 x 20 thumb and a bar 6 high, the bar covers y 7 to 13 and
// the track x 5 to 195.
void CxSkinSlider::SetMap() {
  if (!Healthy(m_barImage)) throw new CxSkinControlsException(u"CxSkinSlider::SetMap: bar image is invalid!");
  if (m_type == 0 && !Healthy(m_thumbImages[0]))
    throw new CxSkinControlsException(u"CxSkinSlider::SetMap: thumb image is invalid!");
  // Marks the position as not yet placed, so the next SetPositionValue fits the thumb to the new
  // geometry even when the value is unchanged.
  m_positionSet = 0;
  RECT client;
  GetClientRect(&client);
  const int w = SliderWidth(client), h = SliderHeight(client);
  // Without a normal thumb image the thumb counts as 5 x 5. The limits below keep it within the
  // client, so the track's length cannot turn negative.
  int tw = 5, th = 5;
  if (m_thumbImages[0] && m_thumbImages[0]->handle) {
    tw = m_thumbImages[0]->Width();
    th = m_thumbImages[0]->Height();
  }
  tw = std::min(tw, w);
  th = std::min(th, h);
  const int barWidth = m_barImage->Width(), barHeight = m_barImage->Height();
  if (m_orientation == 1) {
    const int top = std::max(0, (th - barHeight) / 2);
    m_barRect = RECT{0, top, w, top + barHeight};
    m_trackRect = RECT{tw / 2, 0, tw / 2 + w - tw, th};
  } else if (m_orientation == 0) {
    const int left = std::max(0, (tw - barWidth) / 2);
    m_barRect = RECT{left, 0, left + barWidth, h};
    m_trackRect = RECT{0, th / 2, tw, th / 2 + h - th};
  } else {
    return;
  }
  // This fixes the thumb's size and its place across the track; PlaceThumb moves it along the
  // track.
  m_thumbRect = RECT{0, 0, tw, th};
}

// Widened before subtracting, because a range from INT_MIN to INT_MAX does not fit an int.
long long CxSkinSlider::Span() const { return static_cast<long long>(m_maximum) - m_minimum; }

int CxSkinSlider::TrackLength() const {
  return m_orientation == 1 ? m_trackRect.right - m_trackRect.left : m_trackRect.bottom - m_trackRect.top;
}

// Returns 1 when a position was stored and 0 when nothing changed, which StepValue uses to decide
// whether to tell the listener. The clamp comes before the comparison: at a maximum of 100, asking
// for 150 while already at 100 returns 0.
int CxSkinSlider::SetPositionValue(float value, BOOL redraw) {
  // A position scaled past the float range clamps to the range's end below; a NaN
  // compares with nothing and is refused.
  if (std::isnan(value)) return 0;
  if (value < static_cast<float>(m_minimum)) value = static_cast<float>(m_minimum);
  if (value > static_cast<float>(m_maximum)) value = static_cast<float>(m_maximum);
  // Once a position has been placed, a drag in progress wins over positions set from elsewhere.
  if (m_positionSet) {
    if (m_dragging) return 0;
    if (value == m_position) return 0;
  }
  m_position = value;
  m_positionSet = 1;
  PlaceThumb();
  if (redraw) Redraw(0);
  return 1;
}

// Fits the position to a range that has changed. It goes round SetPositionValue, whose early
// returns would leave the thumb where the old range put it when the value itself stays valid. It
// does not redraw.
void CxSkinSlider::KeepPositionInRange() {
  if (!m_positionSet) return;
  if (m_maximum > m_minimum)
    m_position = std::clamp(m_position, static_cast<float>(m_minimum), static_cast<float>(m_maximum));
  PlaceThumb();
}

// Horizontal offsets are measured from the minimum and vertical ones from the maximum, which puts
// the maximum at the top. With a range of 0 to 100, a position of 25, a track from x 5 to 195 and
// a thumb 10 wide, the offset is 190 * 25 / 100, truncated to 47, and the thumb covers x 47 to 57.
void CxSkinSlider::PlaceThumb() {
  const int tw = SliderWidth(m_thumbRect), th = SliderHeight(m_thumbRect);
  // Without a range the thumb rests where the minimum is drawn (nothing to divide by).
  const bool ranged = m_maximum > m_minimum;
  const float span = static_cast<float>(Span());
  if (m_orientation == 1) {
    const float length = static_cast<float>(m_trackRect.right - m_trackRect.left);
    const int offset = ranged ? static_cast<int>(length * (m_position - static_cast<float>(m_minimum)) / span) : 0;
    m_thumbRect.left = m_trackRect.left + offset - (tw >> 1);
    m_thumbRect.right = m_thumbRect.left + tw;
  } else if (m_orientation == 0) {
    const float length = static_cast<float>(m_trackRect.bottom - m_trackRect.top);
    const int offset = ranged ? static_cast<int>(length * (static_cast<float>(m_maximum) - m_position) / span)
                              : m_trackRect.bottom - m_trackRect.top;
    m_thumbRect.top = m_trackRect.top + offset - (th >> 1);
    m_thumbRect.bottom = m_thumbRect.top + th;
  }
}

void CxSkinSlider::Paint(CDC* dc, const RECT* clip) {
  OnPrePaint(dc, clip);
  DrawSlider(dc);
}

namespace {

// Image attributes that draw a picture in grey at half its opacity (the caller
// disposes of them); null when they cannot be made.
GpImageAttributes* GreyHalfOpacity() {
  // The first three rows feed the same weighted sum of red, green and blue into all three colour
  // channels, which makes the result grey; the fourth row halves the alpha.
  static const ColorMatrix kGrey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                     {0.587f, 0.587f, 0.587f, 0, 0},
                                     {0.114f, 0.114f, 0.114f, 0, 0},
                                     {0, 0, 0, 0.5f, 0},
                                     {0, 0, 0, 0, 1}}};
  GpImageAttributes* grey = nullptr;
  if (GdipCreateImageAttributes(&grey) != Ok || grey == nullptr) return nullptr;
  GdipSetImageAttributesColorMatrix(grey, ColorAdjustTypeBitmap, TRUE, &kGrey, nullptr, ColorMatrixFlagsDefault);
  return grey;
}

}  // namespace

void CxSkinSlider::DrawSlider(CDC* dc) {
  if (dc == nullptr) return;
  SliderPaintGraphics graphics(dc->GetSafeHdc());
  GpGraphics* g = graphics.Native();
  if (g == nullptr) return;
  ApplyWorldTransform(&graphics);
  const BOOL enabled = CLayerWnd::IsEnabled(1);

  // Made on first need, shared by the bar and the thumb, and disposed of at the end.
  GpImageAttributes* grey = nullptr;
  if (enabled) {
    SliderDrawWhole(g, m_barImage, m_barRect, nullptr);
  } else if (m_disabledBarImage) {
    SliderDrawWhole(g, m_disabledBarImage, m_barRect, nullptr);
  } else {
    // Grey at half opacity, for the bar and then the thumb.
    grey = GreyHalfOpacity();
    SliderDrawWhole(g, m_barImage, m_barRect, grey);
  }

  // The range test also protects the division by the span.
  if (enabled && m_fillImage && m_fillImage->handle && m_maximum > m_minimum) {
    const float f = (m_position - static_cast<float>(m_minimum)) / static_cast<float>(Span());
    const int iw = m_fillImage->Width(), ih = m_fillImage->Height();
    if (m_orientation == 1) {
      // The fill lies one pixel inside the bar: at half the range a bar 200 wide gets (200 - 2) *
      // 0.5 = 99 pixels. The source is cut by the same fraction, so the picture is uncovered at a
      // steady scale instead of being squeezed.
      const int n = static_cast<int>(static_cast<float>(SliderWidth(m_barRect) - 2) * f);
      if (n > 1)
        GdipDrawImageRectRectI(g, m_fillImage->handle, m_barRect.left + 1,
                               m_barRect.top + (SliderHeight(m_barRect) - ih) / 2 + 1, n, ih, 0, 0,
                               static_cast<int>(static_cast<float>(iw) * f), ih, UnitPixel, nullptr, nullptr, nullptr);
    } else {
      // A vertical fill grows upwards from the bar's bottom and shows the lower part of its
      // picture. With a bar 202 high, a picture 100 high and a quarter of the range, 50 pixels are
      // drawn from the 25 source rows that start at row 74.
      const int n = static_cast<int>(static_cast<float>(SliderHeight(m_barRect) - 2) * f);
      const int sh = static_cast<int>(static_cast<float>(ih) * f);
      if (n > 1)
        GdipDrawImageRectRectI(g, m_fillImage->handle, m_barRect.left + (SliderWidth(m_barRect) - iw) / 2 + 1,
                               m_barRect.bottom - n - 1, iw, n, 0, ih - sh - 1, iw, sh, UnitPixel, nullptr, nullptr,
                               nullptr);
    }
  }

  if (m_thumbVisible) {
    // An enabled thumb uses the picture of its state (0 at rest, 1 under the cursor, 2 dragged)
    // and a disabled one uses picture 3. A missing or empty picture falls back to the one at rest.
    SkinBitmap* thumb = m_thumbImages[enabled ? std::clamp(m_thumbState, 0, 2) : 3];
    if (thumb == nullptr || thumb->handle == nullptr || thumb->Width() == 0 || thumb->Height() == 0) {
      thumb = m_thumbImages[0];
      // A disabled slider without a disabled thumb greys its normal one, even where
      // the skin gives a disabled bar: a bright thumb on a grey bar looks usable.
      if (!enabled && grey == nullptr) grey = GreyHalfOpacity();
    }
    if (thumb && thumb->handle) SliderDrawWhole(g, thumb, m_thumbRect, grey);
  }
  if (grey) GdipDisposeImageAttributes(grey);
  ResetWorldTransform(&graphics);
}

void CxSkinSlider::OnLButtonDown(UINT flags, POINT point) {
  // Turning an empty range away here also keeps the division by Span below from dividing by zero.
  if (!CLayerWnd::IsEnabled(1) || m_maximum <= m_minimum || !m_interactive) return;
  RECT hit = m_thumbRect;
  const int unit = static_cast<int>(TrackLength() / Span());
  if (m_orientation == 1) {
    hit.left = std::max(hit.left, m_barRect.left - 5);
    hit.right = std::min(hit.right, m_barRect.right + 5);
    // DragTo subtracts this negative offset, so half a unit is added and the value changes midway
    // between two positions instead of at the next one. At 19 pixels a unit the offset is -9: 9
    // pixels into the track still gives the minimum, 10 give the next value.
    m_grabX = -(unit / 2);
    m_grabY = 0;
  } else {
    hit.top = std::max(hit.top, m_barRect.top - 5);
    hit.bottom = std::min(hit.bottom, m_barRect.bottom + 5);
    m_grabX = 0;
    m_grabY = -(unit / 2);
  }
  // 1 means that no direction is chosen yet. PageTowards picks one on its first step and then
  // keeps it, so a held press does not swing back once the thumb has passed the cursor.
  m_pageDirection = 1;
  RECT bar = m_barRect;
  ::InflateRect(&bar, 2, 2);
  // The thumb is tested first because it lies over the bar: a press on both is a drag.
  if (::PtInRect(&hit, point)) {
    m_dragging = 1;
    m_thumbState = 2;
    ApplyCursor(1);
    Redraw(0);
  } else if (::PtInRect(&bar, point)) {
    ApplyCursor(1);
    // The first step is taken at once. Later ones come from the timer and aim at this point, which
    // OnMouseMove keeps up to date while the button is held.
    m_pagingPoint = point;
    PageTowards(point);
    StartPageRepeat();
  }
  SetFocus();
  CxSkinCtrl::OnLButtonDown(flags, point);
}

// The second press of a quick pair arrives as a double click; handling it as a press keeps fast
// clicks stepping.
void CxSkinSlider::OnLButtonDblClk(UINT flags, POINT point) { OnLButtonDown(flags, point); }

void CxSkinSlider::OnMouseMove(UINT flags, POINT point) {
  if (!CLayerWnd::IsEnabled(1)) return;
  if (flags & MK_LBUTTON) {
    if (m_dragging) {
      DragTo(point);
      return;
    }
    m_pagingPoint = point;
    CLayerWnd::OnMouseMove(flags, point);
  } else if (::PtInRect(&m_thumbRect, point)) {
    ApplyCursor(1);
    // The tip is shown again only when the cursor has moved more than one pixel on an axis since
    // the last time, so a jitter does not keep refreshing it.
    if (m_valueTipEnabled && (std::abs(point.x - m_lastTipPoint.x) > 1 || std::abs(point.y - m_lastTipPoint.y) > 1)) {
      m_lastTipPoint = point;
      ShowValueTip();
    }
  } else {
    ApplyCursor(0);
    HideValueTip();
  }
  RECT hit = m_thumbRect;
  if (m_orientation == 1) {
    hit.left = std::max(hit.left, m_barRect.left);
    hit.right = std::min(hit.right, m_barRect.right);
  } else {
    hit.top = std::max(hit.top, m_barRect.top);
    hit.bottom = std::min(hit.bottom, m_barRect.bottom);
  }
  // On the bar but off the thumb the state stays as it is; it returns to 0 once the cursor is off
  // both.
  const int old = m_thumbState;
  if (::PtInRect(&hit, point))
    m_thumbState = 1;
  else if (!::PtInRect(&m_barRect, point))
    m_thumbState = 0;
  if (m_thumbState != old) Redraw(0);
}

// Turns the cursor into a value and lets SnapDragValue decide whether to take it. With a track
// from x 5 to 195 and a range of 0 to 100, an adjusted x of 100 gives 95 * 100 / 190 = 50. The
// product is formed in 64 bits, since a wide range would overflow an int.
void CxSkinSlider::DragTo(POINT point) {
  const int length = TrackLength();
  if (m_maximum <= m_minimum || length <= 0) return;
  const long long span = Span();
  float candidate;
  if (m_orientation == 1) {
    const int x = std::clamp(static_cast<int>(point.x - m_grabX), static_cast<int>(m_trackRect.left),
                             static_cast<int>(m_trackRect.right));
    candidate = static_cast<float>(m_minimum + ((x - m_trackRect.left) * span) / length);
  } else {
    const int y = std::clamp(static_cast<int>(point.y - m_grabY), static_cast<int>(m_trackRect.top),
                             static_cast<int>(m_trackRect.bottom));
    candidate = static_cast<float>(m_maximum - ((y - m_trackRect.top) * span) / length);
  }
  const bool snapped = SnapDragValue(&candidate);
  // The thumb is drawn at the accepted value, not under the cursor, so with a step size it moves
  // in jumps and stays put while a value is refused.
  if (snapped) {
    if (m_orientation == 1) {
      const float f = (candidate - static_cast<float>(m_minimum)) / static_cast<float>(span);
      const int tw = SliderWidth(m_thumbRect);
      m_thumbRect.left = std::max(0, static_cast<int>(f * static_cast<float>(length) + m_trackRect.left) - tw / 2);
      m_thumbRect.right = m_thumbRect.left + tw;
    } else {
      const int th = SliderHeight(m_thumbRect);
      const float g = (static_cast<float>(m_maximum) - candidate) / static_cast<float>(span);
      m_thumbRect.top = std::max(0, static_cast<int>(g * static_cast<float>(length) + m_trackRect.top) - th / 2);
      m_thumbRect.bottom = m_thumbRect.top + th;
    }
  }
  m_thumbState = 2;
  Redraw(0);
  ShowValueTip();
  // 0 marks a change still in progress; releasing the drag sends 1.
  if (snapped) NotifyListener(0);
}

// Stores the position itself, because SetPositionValue refuses changes during a drag. With a step
// of 10 and a position of 20, a candidate of 24 is only 4 away and is refused, while 26 is 6 away:
// 6 + 5 = 11 holds one whole step, so the value becomes 30. Without a step size every candidate is
// taken as it is.
bool CxSkinSlider::SnapDragValue(float* candidate) {
  const int step = m_smallChange;
  if (step <= 0) {
    m_position = *candidate;
    return true;
  }
  float d = *candidate - m_position;
  const float half = static_cast<float>(step) * 0.5f;
  if (d > half)
    d += half;
  else if (d < -half)
    d -= half;
  else
    return false;
  float value = m_position + static_cast<float>(std::trunc(d / static_cast<float>(step)) * step);
  // Whole steps from a position that is not on the step grid (SetPos put it there)
  // could pass the end of the range; a drag never reports a value outside it.
  value = std::clamp(value, static_cast<float>(m_minimum), static_cast<float>(m_maximum));
  // With ticks, a stepped value that misses all of them is refused and the thumb waits at its last
  // place.
  if (!m_ticks.empty() && !IsOnTick(value)) return false;
  *candidate = value;
  m_position = std::trunc(value);
  return true;
}

bool CxSkinSlider::IsOnTick(float value) const {
  if (m_ticks.empty()) return true;
  for (int t : m_ticks) {
    // The small tolerance absorbs float rounding in the position.
    if (std::fabs(value - static_cast<float>(t)) < 0.01f) return true;
  }
  return false;
}

void CxSkinSlider::OnLButtonUp(UINT flags, POINT point) {
  if (!CLayerWnd::IsEnabled(1)) return;
  // Stopped before anything else, so that a page message still in the queue is dropped by
  // OnSkinMessage.
  StopPageRepeat();
  if (m_thumbState != 0) {
    m_thumbState = 0;
    Redraw(0);
  }
  if (m_dragging) {
    // Cleared before the listener is told, so a position it sets in reply is not refused as a
    // change during a drag.
    m_dragging = 0;
    NotifyListener(1);
  } else {
    m_pageDirection = 1;
  }
  ApplyCursor(0);
  CLayerWnd::OnLButtonUp(flags, point);
}

LRESULT CxSkinSlider::OnMouseLeave(WPARAM, LPARAM) {
  StopPageRepeat();
  HideValueTip();
  ApplyCursor(0);
  m_dragging = 0;
  m_hover = 0;
  return 0;
}

// Takes the step from the gap to the neighbouring tick, else from m_smallChange, else a hundredth
// of the range but at least 1. With ticks 0, 10 and 50 and a position of 10, up goes to 50 and
// down to 0. Without ticks or a small change, a range of 0 to 1000 moves by 10.
int CxSkinSlider::StepValue(int up) {
  const int lo = GetMinimum(), hi = GetMaximum();
  float v = GetPos();
  float step = 0;
  if (!m_ticks.empty()) {
    size_t nearest = 0;
    for (size_t i = 1; i < m_ticks.size(); ++i) {
      if (std::fabs(static_cast<float>(m_ticks[i]) - v) < std::fabs(static_cast<float>(m_ticks[nearest]) - v))
        nearest = i;
    }
    if (up && nearest + 1 < m_ticks.size())
      step = static_cast<float>(std::abs(m_ticks[nearest + 1] - m_ticks[nearest]));
    else if (!up && nearest > 0)
      step = static_cast<float>(std::abs(m_ticks[nearest] - m_ticks[nearest - 1]));
  }
  // Still 0 at the first or last tick when there is no neighbour in the direction asked for, so
  // the general step applies there too.
  if (step == 0)
    step = static_cast<float>(m_smallChange > 0 ? m_smallChange
                                                : std::max<long long>(1, (static_cast<long long>(hi) - lo) / 100));
  v = up ? v + step : v - step;
  if (v > static_cast<float>(hi)) v = static_cast<float>(hi);
  if (v < static_cast<float>(lo)) v = static_cast<float>(lo);
  const int result = SetPositionValue(v, 1);
  // At the end of the range nothing changes, so neither the tip nor the listener is troubled, and
  // PageTowards takes the 0 as a reason to stop.
  if (result == 1) {
    ShowValueTip();
    NotifyListener(1);
  }
  return result;
}

// Returns 0 so that PageTowards can pass it on as "no step taken".
int CxSkinSlider::StopPaging() {
  StopPageRepeat();
  m_pageDirection = 1;
  m_thumbState = 2;
  ApplyCursor(1);
  return 0;
}

// Takes one step towards the point, or ends the repeat when the thumb has arrived. m_pageDirection
// is 2 towards the maximum, 0 towards the minimum and 1 while undecided.
int CxSkinSlider::PageTowards(POINT point) {
  if (m_maximum <= m_minimum || TrackLength() <= 0) return StopPaging();
  bool step = false;
  if (m_orientation == 1) {
    const int centre = (m_thumbRect.left + m_thumbRect.right) / 2;
    int left = m_thumbRect.left, right = m_thumbRect.right;
    const int unit = static_cast<int>(TrackLength() / Span());
    // When one unit is wider than the thumb, the zone that counts as arrived grows to a whole unit
    // around the centre. With a unit of 38 and a centre of 100 it runs from 81 to 119, and a press
    // inside it takes no step.
    if (unit > SliderWidth(m_thumbRect)) {
      left = centre - unit / 2;
      right = left + unit;
    }
    const int middle = (left + right) / 2;
    if (m_pageDirection == 1) {
      if (point.x >= right)
        m_pageDirection = 2;
      else if (point.x < left)
        m_pageDirection = 0;
      else
        return StopPaging();
    }
    // With the direction fixed, steps go on only while the cursor is still beyond the middle on
    // that side.
    step = (m_pageDirection == 2 && point.x > middle) || (m_pageDirection == 0 && point.x < middle);
  } else {
    // Smaller y lies nearer the maximum, so a press above the thumb's centre pages up.
    if (m_pageDirection == 1) m_pageDirection = point.y < (m_thumbRect.top + m_thumbRect.bottom) / 2 ? 2 : 0;
    step =
        (m_pageDirection == 2 && point.y <= m_thumbRect.top) || (m_pageDirection == 0 && point.y >= m_thumbRect.bottom);
  }
  if (step && StepValue(m_pageDirection == 2 ? 1 : 0) == 1) return 1;
  return StopPaging();
}

void CxSkinSlider::StartPageRepeat() {
  // Called before the lock is taken, because it locks the same mutex, which is not recursive.
  StopPageRepeat();
  UINT delay = 0;
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  CWnd* host = GetHostWnd();
  std::lock_guard<std::mutex> lock(RepeatLock());
  m_repeatHost = host ? host->GetSafeHwnd() : nullptr;
  // Started under the lock, so a tick that fires at once waits until the id and the state are
  // stored. A keyboard delay setting of 1 makes the first wait 500 ms.
  m_repeatTimer = timeSetEvent(delay * 250 + 250, 0, PageRepeatProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
  m_repeatState = 1;
}

// The id is taken and the state cleared in one locked step, so a callback that gets the lock
// afterwards finds state 0 and posts nothing.
void CxSkinSlider::StopPageRepeat() {
  UINT timer;
  {
    std::lock_guard<std::mutex> lock(RepeatLock());
    timer = m_repeatTimer;
    m_repeatTimer = 0;
    m_repeatState = 0;
  }
  // Outside the lock: the kill waits for a running callback, which takes the lock.
  if (timer) timeKillEvent(timer);
}

int CxSkinSlider::IsPageRepeating() {
  std::lock_guard<std::mutex> lock(RepeatLock());
  return m_repeatState;
}

// Runs on the multimedia timer's thread, so it reads the slider's fields under the lock and leaves
// the step to the thread that handles the message.
void CALLBACK CxSkinSlider::PageRepeatProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* slider = reinterpret_cast<CxSkinSlider*>(user);
  if (slider == nullptr) return;
  std::lock_guard<std::mutex> lock(RepeatLock());
  if (slider->m_repeatState == 1) {
    // The first repeat waited for the keyboard delay; the rest come every 100 ms.
    timeKillEvent(slider->m_repeatTimer);
    slider->m_repeatTimer = timeSetEvent(100, 0, PageRepeatProc, reinterpret_cast<DWORD_PTR>(slider), TIME_PERIODIC);
    slider->m_repeatState = 2;
  }
  if (slider->m_repeatState != 2) return;
  // The button is polled on each tick, so the repeat also ends when the slider does not receive
  // the release.
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
    // Sent as a CLayerWnd pointer, whose address can differ from the slider's own; the receiver
    // has to read it back as that type.
    PostMessageW(slider->m_repeatHost, kSliderPageMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(slider)),
                 0);
  } else {
    timeKillEvent(slider->m_repeatTimer);
    slider->m_repeatTimer = 0;
    slider->m_repeatState = 0;
  }
}

LRESULT CxSkinSlider::OnSkinMessage(UINT message, LPARAM, int) {
  // A step posted before the repeat stopped (button released, arrival) is stale.
  if (message == kSliderPageMessage && IsPageRepeating()) PageTowards(m_pagingPoint);
  return 0;
}

// Returns 1 for the four arrow keys even at the end of the range, where no step is possible, and 0
// for any other key.
BOOL CxSkinSlider::OnKeyDown(UINT key, UINT, UINT) {
  if (!CLayerWnd::IsEnabled(1) || !m_interactive) return 0;
  int changed;
  if (key == VK_LEFT || key == VK_DOWN)
    changed = StepValue(0);
  else if (key == VK_UP || key == VK_RIGHT)
    changed = StepValue(1);
  else
    return 0;
  // StepValue has just shown the tip; a step made by key takes it down again.
  if (changed) HideValueTip();
  return 1;
}

void CxSkinSlider::NotifyListener(int final) {
  if (m_listener == nullptr) return;
  float value = GetPos();
  // Back to the caller's units: 25 at a scale of 10 is reported as 2.5.
  if (m_decimalScale >= 2) value /= static_cast<float>(m_decimalScale);
  m_listener->OnSliderChanged(GetName(), value, final);
}

std::u16string CxSkinSlider::GetValueTipText() {
  // Rounded half away from zero; the ends of the integer range hold what lies beyond.
  const double rounded = std::trunc(m_position > 0 ? m_position + 0.5 : m_position - 0.5);
  const int n = static_cast<int>(std::clamp<double>(rounded, INT_MIN, INT_MAX));
  if (m_decimalScale < 2) return FormatString(u"%d", n);
  // A position of 1234 at a scale of 100 reads 12.34.
  return FormatString(m_tipFormat.c_str(),
                      static_cast<double>(static_cast<float>(n) / static_cast<float>(m_decimalScale)));
}

void CxSkinSlider::ShowValueTip() {
  if (!m_valueTipEnabled) return;
  CWnd* host = GetHostWnd();
  if (host == nullptr) return;
  if (m_valueTip == nullptr) {
    m_valueTip = new CIntelliTip;
    m_valueTip->CreateTip(host);
  }
  // The text is set before the tip is measured, since the anchor depends on its size.
  m_valueTip->SetTipText(GetValueTipText());
  const SIZE size = m_valueTip->GetTipSize();
  const int cx = (m_thumbRect.left + m_thumbRect.right) / 2, cy = (m_thumbRect.top + m_thumbRect.bottom) / 2;
  // Two pixels above the thumb on a horizontal slider and two to its left on a vertical one, in
  // the slider's own coordinates until the conversion below.
  POINT anchor = m_orientation == 1 ? POINT{cx + size.cx / 2, m_thumbRect.top - size.cy - 2}
                                    : POINT{m_thumbRect.left - 2, cy - size.cy / 2};
  PointToScreen(&anchor);
  m_valueTip->SetAnchor(anchor);
  m_valueTip->ShowTip();
}

// The tip is destroyed, not just hidden, and the next ShowValueTip builds a new one.
void CxSkinSlider::HideValueTip() {
  if (!m_valueTipEnabled || m_valueTip == nullptr) return;
  DestroyValueTip();
}

void CxSkinSlider::DestroyValueTip() {
  if (m_valueTip == nullptr) return;
  // The window goes first, through the window manager, so that it leaves the
  // screen and its owner's list before the object is freed.
  if (m_valueTip->GetSafeHwnd()) m_valueTip->DestroyWindow();
  delete m_valueTip;
  m_valueTip = nullptr;
}

// The destructor may still call DestroyValueTip after this; with the pointer null it returns at
// once.
void CxSkinSlider::DestroyChildren() {
  DestroyValueTip();
  CxSkinCtrl::DestroyChildren();
}
