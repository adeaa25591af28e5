#include "PanelVirtualSpeaker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "BaseObj.h"
#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinText.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CPanelVirtualSpeaker, CxSkinCtrl)

namespace {

// The speakers' default angles in radians: the angles in degrees (0, -45, -135, -90,
// 45, 135, 90, 15) computed with pi = 3.14159. A speaker at its default angle is
// drawn as its image is; away from it the image turns with it.
constexpr float kDefaultAngles[CPanelVirtualSpeaker::kSpeakerCount] = {
    0.0f, -0.7853975f, -2.3561926f, -1.5707951f, 0.7853975f, 2.3561926f, 1.5707951f, 0.2617992f};

// A quarter turn as the positions have always been computed with it (not the exact
// pi / 2): angles stored by the page and in profiles rely on it.
constexpr double kQuarterTurn = 1.570795;

// Within this of its default angle a speaker is drawn unrotated.
constexpr float kUnrotatedWithin = 0.02f;
// How far speaker 0 turns between two frames that a running animation repaints.
constexpr float kAnimationFrameAngle = 0.03f;
// Radians to the degrees of the world transform, with the factor always used.
constexpr float kDegreesPerRadian = 57.3f;

// Coordinates beyond any screen: positions from outside (the page's settings) may be
// huge or not numbers, and truncating those into an int is undefined.
constexpr double kCoordinateLimit = 1 << 20;

int TruncateCoordinate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

int Width(const RECT& r) { return r.right - r.left; }

// A Graphics on the paint DC whose flat handle the drawing helpers take.
class PaintGraphics : public Graphics {
 public:
  explicit PaintGraphics(HDC dc) : Graphics(dc) {}
  GpGraphics* Native() const { return nativeGraphics; }
};

// The turning panels by their timer. The timer procedure gets only the id; a panel
// that is gone has left this map, so a late tick finds nothing.
struct RotationTimers {
  std::mutex lock;
  std::map<UINT_PTR, CPanelVirtualSpeaker*> panels;
};

RotationTimers& Timers() {
  static auto* timers = new RotationTimers;
  return *timers;
}

void DrawWhole(GpGraphics* g, SkinBitmap* bitmap, const RECT& dest, GpImageAttributes* attributes) {
  if (bitmap == nullptr || bitmap->handle == nullptr) return;
  GdipDrawImageRectRectI(g, bitmap->handle, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, 0, 0,
                         bitmap->Width(), bitmap->Height(), UnitPixel, attributes, nullptr, nullptr);
}

const std::u16string& Empty() {
  static const auto* empty = new std::u16string;
  return *empty;
}

}  // namespace

CPanelVirtualSpeaker::CPanelVirtualSpeaker() {
  // The page places the speakers after creation; until then (and for any drag or turn
  // before it) they stand at their default angles on the outer ring.
  for (int i = 0; i < kSpeakerCount; ++i) {
    m_angles[i] = kDefaultAngles[i];
    m_anglesAtPress[i] = kDefaultAngles[i];
    m_distances[i] = 1.0f;
  }
}

CPanelVirtualSpeaker::~CPanelVirtualSpeaker() {
  // A panel deleted without its children being destroyed first must not be turned by
  // a later tick either.
  StopRotation();
  delete m_head;
  m_head = nullptr;
  for (CBaseObj*& speaker : m_speakers) {
    delete speaker;
    speaker = nullptr;
  }
  delete m_background;
  m_background = nullptr;
  delete m_disabledBackground;
  m_disabledBackground = nullptr;
}

// ---- Indices and setters -------------------------------------------------------------

int CPanelVirtualSpeaker::Slot(int index) {
  if (index == kHeadIndex) return kSpeakerCount;
  if (index >= 0 && index < kSpeakerCount) return index;
  return -1;
}

float CPanelVirtualSpeaker::DefaultAngle(int index) {
  return index >= 0 && index < kSpeakerCount ? kDefaultAngles[index] : 0.0f;
}

float CPanelVirtualSpeaker::GetAngle(int index) const {
  return index >= 0 && index < kSpeakerCount ? m_angles[index] : 0.0f;
}

float CPanelVirtualSpeaker::GetDistance(int index) const {
  return index >= 0 && index < kSpeakerCount ? m_distances[index] : 0.0f;
}

CBaseObj* CPanelVirtualSpeaker::GetSpeaker(int index) const {
  return index >= 0 && index < kSpeakerCount ? m_speakers[index] : nullptr;
}

const std::u16string& CPanelVirtualSpeaker::GetImagePath(int index) const {
  const int slot = Slot(index);
  return slot < 0 ? Empty() : m_imagePaths[slot];
}

const std::u16string& CPanelVirtualSpeaker::GetDisabledImagePath(int index) const {
  const int slot = Slot(index);
  return slot < 0 ? Empty() : m_disabledPaths[slot];
}

const std::u16string& CPanelVirtualSpeaker::GetTooltip(int index) const {
  const int slot = Slot(index);
  return slot < 0 ? Empty() : m_tooltips[slot];
}

void CPanelVirtualSpeaker::LoadBackground(SkinBitmap*& field, const std::u16string& path) {
  delete field;
  field = LoadBitmapFromFile(path.c_str());
  // Both setters report with the same words.
  if (field == nullptr)
    throw new CxSkinControlsException(
        FormatString(u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (%s)!", path.c_str()).c_str());
}

int CPanelVirtualSpeaker::SetBarNormalSkin(const std::u16string& path) {
  if (!path.empty()) LoadBackground(m_background, path);
  return 1;
}

int CPanelVirtualSpeaker::SetBarDisableSkin(const std::u16string& path) {
  if (!path.empty()) LoadBackground(m_disabledBackground, path);
  return 1;
}

int CPanelVirtualSpeaker::SetSpeakerImage(int index, const std::u16string& path) {
  const int slot = Slot(index);
  if (slot < 0) return 0;
  m_imagePaths[slot] = path;
  return 1;
}

int CPanelVirtualSpeaker::SetSpeakerDisableImage(int index, const std::u16string& path) {
  const int slot = Slot(index);
  if (slot < 0) return 0;
  m_disabledPaths[slot] = path;
  return 1;
}

int CPanelVirtualSpeaker::SetSpeakerTooltip(int index, const std::u16string& text) {
  const int slot = Slot(index);
  if (slot < 0) return 0;
  m_tooltips[slot] = text;
  return 1;
}

void CPanelVirtualSpeaker::SetSpeakerPosition(int index, float angle, float distance) {
  if (index < 0 || index >= kSpeakerCount) return;
  m_angles[index] = angle;
  m_distances[index] = distance;
  if (m_speakers[index]) m_speakers[index]->SetCenter(PolarToPoint(angle, distance));
}

void CPanelVirtualSpeaker::SetSpeakerDistance(int index, float distance) {
  if (index < 0 || index >= kSpeakerCount) return;
  m_distances[index] = distance;
  if (m_speakers[index]) m_speakers[index]->SetCenter(PolarToPoint(m_angles[index], distance));
}

// ---- Creation ------------------------------------------------------------------------

BOOL CPanelVirtualSpeaker::Create() {
  const RECT r = GetLayoutBox();
  const BOOL created = Create(r, m_parent, m_controlId);
  if (!created) return created;
  // Painted first, under its siblings.
  if (m_parent) m_parent->SendToBack(this);
  m_listener = dynamic_cast<IPanelVirtualSpeakerListener*>(CxSkinObject::GetListener(this));
  UpdateLayout();
  LayOutArea();
  return created;
}

BOOL CPanelVirtualSpeaker::Create(const RECT& rect, CLayerWnd* parent, int id) {
  if (parent == nullptr)
    throw new CxSkinControlsException(u"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");
  const BOOL created = CxSkinCtrl::Create(rect, parent, id);
  if (!created) return created;
  // The area is laid out here too, so that a panel created without its skin object's
  // Create still has a ring to place speakers on.
  LayOutArea();
  RECT client;
  GetClientRect(&client);
  CreateSpeakers(client);
  return 1;
}

void CPanelVirtualSpeaker::LayOutArea() {
  GetClientRect(&m_area);
  m_backgroundRect = m_area;
  ::InflateRect(&m_area, -30, -30);
  ::InflateRect(&m_backgroundRect, -10, -10);
}

void CPanelVirtualSpeaker::CreateSpeakers(const RECT& rect) {
  // Created once: a second Create keeps the objects (and what the page placed).
  if (m_head == nullptr) {
    m_head = new CBaseObj;
    m_head->Create(this, kHeadIndex, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    try {
      m_head->SetToolTipText(m_tooltips[kSpeakerCount]);
      m_head->setSkinImages(m_imagePaths[kSpeakerCount], u"", m_disabledPaths[kSpeakerCount], u"", u"Null",
                            POINT{-1, -1});
    } catch (CxSkinControlsException* e) {
      // A head image that cannot be loaded leaves the head with what it got.
      e->Delete();
    }
  }
  for (int i = 0; i < kSpeakerCount; ++i) {
    if (m_speakers[i] != nullptr) continue;
    m_speakers[i] = new CBaseObj;
    m_speakers[i]->Create(this, i, POINT{0, 0});
    try {
      m_speakers[i]->SetToolTipText(m_tooltips[i]);
      m_speakers[i]->setSkinImages(m_imagePaths[i], u"", m_disabledPaths[i], u"", u"Null", POINT{-1, -1});
    } catch (CxSkinControlsException* e) {
      e->Delete();
    }
  }
}

void CPanelVirtualSpeaker::DestroyChildren() {
  StopRotation();
  CxSkinCtrl::DestroyChildren();
}

// ---- Geometry ------------------------------------------------------------------------

void CPanelVirtualSpeaker::PointToPolar(POINT point, float* angle, float* distance) const {
  // An area of no width (a panel of 60 pixels or less) counts as one pixel wide rather
  // than dividing by zero.
  const float w = static_cast<float>(std::max<LONG>(Width(m_area), 1));
  const int cx = (m_area.left + m_area.right) / 2;
  const int cy = (m_area.top + m_area.bottom) / 2;
  const float u = 2.0f * static_cast<float>(point.x - cx) / w;
  const float v = -2.0f * static_cast<float>(point.y - cy) / w;
  *angle = static_cast<float>(kQuarterTurn - std::atan2(v, u));
  *distance = std::sqrt(u * u + v * v);
}

POINT CPanelVirtualSpeaker::PolarToPoint(float angle, float distance) const {
  const double w = Width(m_area);
  const int cx = (m_area.left + m_area.right) / 2;
  const int cy = (m_area.top + m_area.bottom) / 2;
  const float t = static_cast<float>(kQuarterTurn - static_cast<double>(angle));
  const float x = static_cast<float>(std::cos(static_cast<double>(t)) * distance);
  const float y = static_cast<float>(std::sin(static_cast<double>(t)) * distance);
  return POINT{cx + TruncateCoordinate(static_cast<double>(x) * w * 0.5),
               cy - TruncateCoordinate(static_cast<double>(y) * w * 0.5)};
}

POINT CPanelVirtualSpeaker::ClampToRing(POINT point, float* angle, float* distance) const {
  PointToPolar(point, angle, distance);
  if (*distance > kOuterRing) {
    *distance = kOuterRing;
    return PolarToPoint(*angle, *distance);
  }
  if (*distance <= kInnerRing) {
    *distance = kInnerRing;
    return PolarToPoint(*angle, *distance);
  }
  return point;
}

BOOL CPanelVirtualSpeaker::FitsInside(const RECT& rect, POINT point, SIZE size) {
  const LONG w = size.cx, h = size.cy;
  return point.x - w / 2 >= rect.left && point.x + w - w / 2 <= rect.right && point.y - h / 2 >= rect.top &&
         point.y - h / 2 + h <= rect.bottom;
}

// ---- Input ---------------------------------------------------------------------------

void CPanelVirtualSpeaker::OnLButtonDown(UINT flags, POINT point) {
  if (!IsEnabled(1)) return;
  m_selected = -1;
  for (int i = kSpeakerCount - 1; i >= 0; --i) {
    if (m_speakers[i] && m_speakers[i]->HitTest(point)) {
      m_selected = m_speakers[i]->GetId();
      ApplyCursor(1);
      break;
    }
  }
  if (m_mode == 3 && m_selected >= 0 && m_selected != kSubwoofer)
    std::copy(std::begin(m_angles), std::end(m_angles), std::begin(m_anglesAtPress));
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CPanelVirtualSpeaker::OnMouseMove(UINT flags, POINT point) {
  if (m_mode == 1 || m_mode == 2) {
    ApplyCursor(0);
  } else {
    BOOL over = 0;
    for (CBaseObj* speaker : m_speakers) over = over || (speaker && speaker->HitTest(point));
    ApplyCursor(over);
  }

  CBaseObj* selected = GetSpeaker(m_selected);
  if (selected != nullptr && m_mode == 3 && m_selected != kSubwoofer) {
    RECT client;
    GetClientRect(&client);
    const int cx = (client.left + client.right) / 2;
    const int cy = (client.top + client.bottom) / 2;
    const float pointed = static_cast<float>(
        kQuarterTurn - std::atan2(-static_cast<double>(point.y - cy), static_cast<double>(point.x - cx)));
    const float turn = pointed - m_anglesAtPress[m_selected];
    for (int i = 0; i < kSubwoofer; ++i) {
      m_angles[i] = m_anglesAtPress[i] + turn;
      if (m_speakers[i]) m_speakers[i]->SetCenter(PolarToPoint(m_angles[i], m_distances[i]));
    }
    if (m_listener) m_listener->OnSpeakersRotated(m_angles, 0);
    RequestRedraw();
  } else if (selected != nullptr && m_mode == 0) {
    RECT client;
    GetClientRect(&client);
    // A speaker whose image would leave the panel stays where it is.
    if (FitsInside(client, point, selected->GetSize())) {
      float angle = 0, distance = 0;
      const POINT placed = ClampToRing(point, &angle, &distance);
      m_angles[m_selected] = angle;
      m_distances[m_selected] = distance;
      selected->SetCenter(placed);
      RequestRedraw();
      if (m_listener) m_listener->OnSpeakerMoved(m_selected, angle, distance, 1);
    }
  }
  CLayerWnd::OnMouseMove(flags, point);
}

void CPanelVirtualSpeaker::OnLButtonUp(UINT flags, POINT point) {
  m_selected = -1;
  RequestRedraw();
  CLayerWnd::OnLButtonUp(flags, point);
}

LRESULT CPanelVirtualSpeaker::OnMouseLeave(WPARAM wParam, LPARAM) {
  if (wParam == 0) ApplyCursor(0);
  m_hover = 0;
  return 0;
}

CLayerWnd* CPanelVirtualSpeaker::ChildFromPoint(POINT point) {
  if (m_head && m_head->HitTest(point)) return m_head;
  for (CBaseObj* speaker : m_speakers) {
    if (speaker && speaker->HitTest(point)) return speaker;
  }
  return this;
}

// ---- Turning -------------------------------------------------------------------------

void CPanelVirtualSpeaker::RequestRedraw() {
  if ((m_mode == 1 || m_mode == 2) && m_rotationTimer == 0) return;
  Redraw(0);
}

void CPanelVirtualSpeaker::SetMode(int mode) {
  if (mode == m_mode) return;
  m_mode = mode;
  if (mode == 0 || mode == 3) {
    StopRotation();
  } else if (mode == 1 || mode == 2) {
    // A running timer simply turns the other way at its next step.
    if (m_rotationTimer == 0) StartRotation();
  }
  // Any other mode is only stored: a running timer goes on ticking and turns nothing.
}

void CPanelVirtualSpeaker::StartRotation() {
  // A thread timer of this thread: its ticks are dispatched by the thread's message
  // loop, between paints and mouse messages, never beside them.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kRotationPeriodMs, RotationTimerProc);
  if (timer == 0) return;
  RotationTimers& timers = Timers();
  std::lock_guard<std::mutex> lock(timers.lock);
  timers.panels[timer] = this;
  m_rotationTimer = timer;
}

void CPanelVirtualSpeaker::StopRotation() {
  if (m_rotationTimer == 0) return;
  const UINT_PTR timer = m_rotationTimer;
  m_rotationTimer = 0;
  ::KillTimer(nullptr, timer);
  RotationTimers& timers = Timers();
  std::lock_guard<std::mutex> lock(timers.lock);
  timers.panels.erase(timer);
}

void CALLBACK CPanelVirtualSpeaker::RotationTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  CPanelVirtualSpeaker* panel = nullptr;
  {
    RotationTimers& timers = Timers();
    std::lock_guard<std::mutex> lock(timers.lock);
    auto it = timers.panels.find(id);
    if (it != timers.panels.end()) panel = it->second;
  }
  // The step calls the listener, which may stop the timer or change the mode; nothing
  // of the panel is used after it.
  if (panel) panel->RotateStep();
}

void CPanelVirtualSpeaker::RotateStep() {
  if (m_mode == 1)
    RotateAll(kRotationStep);
  else if (m_mode == 2)
    RotateAll(-kRotationStep);
}

void CPanelVirtualSpeaker::RotateAll(float delta) {
  for (int i = 0; i < kSpeakerCount; ++i) {
    CBaseObj* speaker = m_speakers[i];
    if (speaker == nullptr || speaker->GetId() == kSubwoofer) continue;
    m_angles[i] += delta;
    speaker->SetCenter(PolarToPoint(m_angles[i], m_distances[i]));
  }
  // The page redraws the panel on OnRotationStep; a running show or hide animation
  // repaints it through IsAnimating.
  if (m_listener) m_listener->OnSpeakersRotated(m_angles, 0);
  if (m_listener) m_listener->OnRotationStep();
}

BOOL CPanelVirtualSpeaker::IsAnimating() {
  if (m_rotationTimer == 0 || std::fabs(m_angles[0] - m_lastReportedAngle) < kAnimationFrameAngle) return 0;
  m_lastReportedAngle = m_angles[0];
  return 1;
}

// ---- Painting ------------------------------------------------------------------------

void CPanelVirtualSpeaker::Paint(CDC* dc, const RECT* clip) {
  OnPrePaint(dc, clip);
  if (dc == nullptr) return;
  PaintGraphics graphics(dc->GetSafeHdc());
  GpGraphics* g = graphics.Native();
  if (g == nullptr) return;
  ApplyWorldTransform(&graphics);
  DrawBackground(g);
  DrawSpeakers(g);
  ResetWorldTransform(&graphics);
}

void CPanelVirtualSpeaker::DrawBackground(GpGraphics* g) {
  if (IsEnabled(1)) {
    DrawWhole(g, m_background, m_backgroundRect, nullptr);
  } else if (m_disabledBackground) {
    DrawWhole(g, m_disabledBackground, m_backgroundRect, nullptr);
  } else if (m_background) {
    static const ColorMatrix kGrey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                       {0.587f, 0.587f, 0.587f, 0, 0},
                                       {0.114f, 0.114f, 0.114f, 0, 0},
                                       {0, 0, 0, 1, 0},
                                       {0, 0, 0, 0, 1}}};
    GpImageAttributes* grey = nullptr;
    if (GdipCreateImageAttributes(&grey) == Ok && grey)
      GdipSetImageAttributesColorMatrix(grey, ColorAdjustTypeDefault, TRUE, &kGrey, nullptr, ColorMatrixFlagsDefault);
    DrawWhole(g, m_background, m_backgroundRect, grey);
    if (grey) GdipDisposeImageAttributes(grey);
  }
}

void CPanelVirtualSpeaker::DrawSpeakers(GpGraphics* g) {
  const int state = IsEnabled(1) ? 0 : 2;
  SkinGraphics target{g};
  if (m_head) {
    m_head->SetState(state);
    m_head->Draw(&target);
  }
  // The dragged speaker last, on top of the others.
  for (int i = 0; i < kSpeakerCount; ++i) {
    if (i != m_selected) DrawSpeaker(g, &target, i, state);
  }
  if (m_selected >= 0) DrawSpeaker(g, &target, m_selected, state);
}

void CPanelVirtualSpeaker::DrawSpeaker(GpGraphics* g, SkinGraphics* target, int index, int state) {
  CBaseObj* speaker = GetSpeaker(index);
  if (speaker == nullptr) return;
  speaker->SetState(state);
  const float turn = m_angles[index] - kDefaultAngles[index];
  if (!(std::fabs(turn) > kUnrotatedWithin)) {
    speaker->Draw(target);
    return;
  }
  // Turned about the speaker's centre on top of the panel's own transform, which is
  // put back afterwards (the panel may be turned or be in a show animation).
  GpMatrix* saved = nullptr;
  if (GdipCreateMatrix(&saved) != Ok) saved = nullptr;
  if (saved) GdipGetWorldTransform(g, saved);
  const POINT c = speaker->GetCenter();
  GdipTranslateWorldTransform(g, static_cast<REAL>(c.x), static_cast<REAL>(c.y), MatrixOrderPrepend);
  GdipRotateWorldTransform(g, turn * kDegreesPerRadian, MatrixOrderPrepend);
  GdipTranslateWorldTransform(g, static_cast<REAL>(-c.x), static_cast<REAL>(-c.y), MatrixOrderPrepend);
  speaker->Draw(target);
  if (saved) {
    GdipSetWorldTransform(g, saved);
    GdipDeleteMatrix(saved);
  } else {
    GdipResetWorldTransform(g);
  }
}
