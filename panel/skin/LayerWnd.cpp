/*
 * Routes input, painting, invalidation and root services through a tree of windowless elements.
 * Button and move input walks a child list from last to first and turns the point into the child's
 * own coordinates at each level; painting walks first to last and shifts the viewport origin
 * instead. Invalidated rectangles travel the other way, gaining one offset per parent. Focus,
 * capture and host calls climb to the nearest element with a host window and do nothing where
 * there is none. During a show or hide animation the element's saved rectangle replaces its normal
 * invalidation area.
 */
#include "LayerWnd.h"

#include <algorithm>

#include "ItemAnimation.h"
#include "LiveObjects.h"
#include "SkinMessages.h"

IMPLEMENT_DYNAMIC(CLayerWnd, CObject)

namespace {

// Turns a point in the parent's coordinates into the child's: (120, 50) against a rectangle at
// (100, 20) gives (20, 30). The edge is widened before it is negated, because negating the
// smallest 32-bit value would overflow.
POINT Relative(POINT point, const RECT& rect) {
  return POINT{SaturatedSum(point.x, -static_cast<long long>(rect.left)),
               SaturatedSum(point.y, -static_cast<long long>(rect.top))};
}

}  // namespace

CLayerWnd::CLayerWnd() { RecordLiveElement(this); }

CLayerWnd::~CLayerWnd() {
  // From here on a message that names this element finds nothing.
  ForgetLiveElement(this);
  // The root is found through m_parent, so the link must still be intact here. When this element
  // is itself the root, its derived part is already destroyed and the focus and capture calls
  // would reach the empty base versions, so they are skipped.
  if (CLayerWnd* root = GetRootLayer()) {
    if (root->m_hoverElement == this) root->m_hoverElement = nullptr;
    if (root != this) {
      if (root->GetCaptureCtrl() == this) root->SetCaptureCtrl(nullptr);
      if (root->GetFocusCtrl() == this) root->SetFocusCtrl(nullptr);
    }
  }
  // An element deleted by its owner without RemoveChild would otherwise stay in its
  // parent's list and be painted and routed to after it is gone.
  if (m_parent) m_parent->RemoveChild(this);
  // Children that survive are orphaned, not deleted; otherwise their own destructors would climb
  // through a freed parent. A child that has since been given another parent keeps it.
  for (CLayerWnd* child : m_children) {
    if (child->m_parent == this) child->m_parent = nullptr;
  }
}

void CLayerWnd::UpdateLayer(CLayerWnd* element) {
  CLayerWnd* root = GetRootLayer();
  // The test against this stops endless recursion at a root that does not override UpdateLayer. A
  // null element stands for the one that was called.
  if (root && root != this) root->UpdateLayer(element ? element : this);
}

BOOL CLayerWnd::Create(const RECT& rect, CLayerWnd* parent, int id) {
  m_rect = rect;
  m_id = id;
  m_parent = parent;
  if (parent) parent->AddChild(this);
  m_created = 1;
  return 1;
}

void CLayerWnd::DestroyChildren() {
  // The list is taken first: each child's destructor takes itself out of its parent's
  // list, which must not change the list being walked.
  std::vector<CLayerWnd*> children;
  children.swap(m_children);
  for (CLayerWnd* child : children) {
    // Grandchildren go first, since deleting the child would merely orphan them. The call is
    // virtual, so an override can stop its own work, such as a timer, before the delete.
    child->DestroyChildren();
    delete child;
  }
}

void CLayerWnd::Paint(CDC* dc, const RECT* clip) { PaintChildren(dc, clip); }

void CLayerWnd::GetClientRect(LPRECT rect) {
  RECT r;
  GetRect(&r);
  *rect = RECT{0, 0, SaturatedSum(r.right, -static_cast<long long>(r.left)),
               SaturatedSum(r.bottom, -static_cast<long long>(r.top))};
}

void CLayerWnd::GetRect(LPRECT rect) { *rect = m_rect; }

// The base has one rectangle for both purposes. PaintChildren places a child by this one, while
// invalidation and hit tests use GetRect, so an override may let the two differ.
void CLayerWnd::GetLayoutRect(LPRECT rect) { GetRect(rect); }

// Presses, releases and double clicks go to the topmost child that is visible,
// enabled with all its ancestors and hit, and to no other.
#define LAYER_ROUTE_BUTTON(Handler)                                                         \
  void CLayerWnd::Handler(UINT flags, POINT point) {                                        \
    for (auto i = m_children.size(); i-- > 0;) {                                            \
      CLayerWnd* child = m_children[i];                                                     \
      if (!child->m_visible || !child->IsEnabled(1) || !child->HitTest(point, 0)) continue; \
      RECT r;                                                                               \
      child->GetRect(&r);                                                                   \
      child->Handler(flags, Relative(point, r));                                            \
      return;                                                                               \
    }                                                                                       \
  }
// HitTest takes the point in this element's coordinates and the child's handler takes it relative
// to the child. The loop returns straight after the handler, so a handler that changes the child
// list does no harm to the walk.
LAYER_ROUTE_BUTTON(OnLButtonDown)
LAYER_ROUTE_BUTTON(OnRButtonDown)
LAYER_ROUTE_BUTTON(OnLButtonUp)
LAYER_ROUTE_BUTTON(OnLButtonDblClk)
LAYER_ROUTE_BUTTON(OnRButtonUp)
#undef LAYER_ROUTE_BUTTON

void CLayerWnd::OnMouseMove(UINT flags, POINT point) {
  // A move goes to every visible, enabled container, hit or not, so that elements nested in it can
  // notice that the mouse has left them. Other children get the move when hit, even if a sibling
  // above was hit too.
  for (auto i = m_children.size(); i-- > 0;) {
    // With five children, if the handler for index 4 leaves two in the list, indices 3 and 2 are
    // passed over and the walk resumes at 1.
    if (i >= m_children.size()) continue;  // a handler removed children
    CLayerWnd* child = m_children[i];
    if (!child->m_visible || !child->IsEnabled(1)) continue;
    RECT r;
    child->GetRect(&r);
    if (child->IsContainer()) {
      child->OnMouseMove(flags, Relative(point, r));
    } else if (child->HitTest(point, 0)) {
      // Raised before the handler runs, so the handler already sees the element as hovered.
      child->m_hover = 1;
      child->OnMouseMove(flags, Relative(point, r));
    } else if (child->m_hover) {
      // The base OnMouseLeave lowers the flag, so the next move outside the child does not report
      // the leave again.
      child->OnMouseLeave(0, 0);
    }
  }
}

// Reaches direct children that are hovered, visible and enabled; ClearHoverDeep goes down the tree
// and looks at neither the hover nor the enabled flag.
void CLayerWnd::ClearChildHover() {
  for (auto i = m_children.size(); i-- > 0;) {
    if (i >= m_children.size()) continue;
    CLayerWnd* child = m_children[i];
    if (child->m_hover && child->m_visible && child->IsEnabled(1)) child->OnMouseLeave(0, 0);
  }
}

LRESULT CLayerWnd::OnMouseLeave(WPARAM, LPARAM) {
  m_hover = 0;
  return 0;
}

BOOL CLayerWnd::OnMouseWheel(UINT flags, short delta, POINT screenPoint) {
  // The loop below does not look at the children's flags, so each element checks its own here. The
  // point stays in screen coordinates all the way down, and the first nonzero answer ends the
  // walk.
  if (!m_visible || !IsEnabled(1)) return 0;
  for (auto i = m_children.size(); i-- > 0;) {
    if (m_children[i]->OnMouseWheel(flags, delta, screenPoint)) return 1;
  }
  return 0;
}

BOOL CLayerWnd::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  BOOL answer = 0;
  for (auto i = m_children.size(); i-- > 0;) {
    if (i >= m_children.size()) continue;
    CLayerWnd* child = m_children[i];
    // Every visible, enabled child gets the key. The answers are not combined: the result is that
    // of the last child asked, the lowest one in the stack.
    if (child->m_visible && child->IsEnabled(1)) answer = child->OnKeyDown(key, repeat, flags);
  }
  return answer;
}

BOOL CLayerWnd::PreTranslateMessage(MSG* msg) {
  for (auto i = m_children.size(); i-- > 0;) {
    if (i >= m_children.size()) continue;
    CLayerWnd* child = m_children[i];
    if (child->m_visible && child->IsEnabled(1)) child->PreTranslateMessage(msg);
  }
  return 0;
}

void CLayerWnd::OnKillFocus(CLayerWnd*) {}

BOOL CLayerWnd::HitTest(POINT point, int) {
  RECT r;
  GetRect(&r);
  // PtInRect leaves out the right and bottom edges: for a rectangle from 0 to 10, 9 is a hit and
  // 10 is not. The flag makes no difference in the base.
  return ::PtInRect(&r, point);
}

void CLayerWnd::InvalidateRect(const RECT& rect, BOOL full) {
  if (!m_parent) return;
  RECT r;
  GetRect(&r);
  RECT moved = rect;
  // Each level adds its own top-left. A client rectangle (0, 0, 5, 5) in a child at (10, 20) whose
  // parent is at (100, 0) becomes (10, 20, 15, 25), then (110, 20, 115, 25).
  OffsetRectSaturated(&moved, r.left, r.top);
  // A transformed or faded element does not land where its rectangle says. m_animationRect is
  // already in the parent's coordinates, so it replaces the result without an offset.
  if (m_animation && (m_animationTransform || m_fade > 0)) moved = m_animationRect;
  m_parent->InvalidateRect(moved, full);
}

void CLayerWnd::SetFocus() {
  if (CLayerWnd* root = GetRootLayer()) root->SetFocusCtrl(this);
}

// Does not check that this element holds the focus; ReleaseCapture likewise asks the root to clear
// the capture whoever has it.
void CLayerWnd::KillFocus() {
  if (CLayerWnd* root = GetRootLayer()) root->SetFocusCtrl(nullptr);
}

void CLayerWnd::ReleaseCapture() {
  if (CLayerWnd* root = GetRootLayer()) root->SetCaptureCtrl(nullptr);
}

void CLayerWnd::Draw(CDC* dc) {
  RECT inRoot;
  GetRectInRoot(&inRoot);
  const CPoint saved = dc->GetViewportOrg();
  // The origin is set outright, not added to the saved one, because GetRectInRoot already counts
  // every ancestor.
  dc->SetViewportOrg(inRoot.left, inRoot.top);
  RECT own;
  GetRect(&own);
  Paint(dc, &own);
  dc->SetViewportOrg(saved);
}

CLayerWnd* CLayerWnd::ChildFromPoint(POINT point) {
  for (auto i = m_children.size(); i-- > 0;) {
    CLayerWnd* child = m_children[i];
    if (!child->m_visible || !child->HitTest(point, 0)) continue;
    if (!child->IsContainer()) return child;
    RECT r;
    child->GetRect(&r);
    // A container is not an answer itself. If nothing inside it is hit, the search goes on with
    // the siblings below it.
    if (CLayerWnd* found = child->ChildFromPoint(Relative(point, r))) return found;
  }
  return nullptr;
}

// Decides how the walks treat an element: one that answers 0 gets its hover flag from OnMouseMove
// and can be returned by ChildFromPoint, but IsDescendant and CollectAnimating do not look below
// it.
BOOL CLayerWnd::IsContainer() { return 1; }
void CLayerWnd::SetFocusCtrl(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetFocusCtrl() { return nullptr; }
void CLayerWnd::SetCaptureCtrl(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetCaptureCtrl() { return nullptr; }
BOOL CLayerWnd::IsAnimating() { return 0; }
LRESULT CLayerWnd::OnSkinMessage(UINT, LPARAM, int) { return 0; }

// The list is not checked for duplicates, so an element must be added once; RemoveChild takes out
// the first entry it finds.
void CLayerWnd::AddChild(CLayerWnd* element) { m_children.push_back(element); }

// An element that is not in the list is ignored, which DestroyChildren relies on after emptying
// it. The element's m_parent is left as it was.
void CLayerWnd::RemoveChild(CLayerWnd* element) {
  auto it = std::find(m_children.begin(), m_children.end(), element);
  if (it != m_children.end()) m_children.erase(it);
}

void CLayerWnd::SendToBack(CLayerWnd* element) {
  auto it = std::find(m_children.begin(), m_children.end(), element);
  if (it == m_children.end()) return;
  // Moves one element and keeps the order of the rest: c in [a, b, c, d] gives [c, a, b, d].
  // BringToTop mirrors it: b gives [a, c, d, b].
  std::rotate(m_children.begin(), it, it + 1);
}

void CLayerWnd::BringToTop(CLayerWnd* element) {
  auto it = std::find(m_children.begin(), m_children.end(), element);
  if (it == m_children.end()) return;
  std::rotate(it, it + 1, m_children.end());
}

CLayerWnd* CLayerWnd::GetChild(int index) const {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return m_children[static_cast<size_t>(index)];
}

CLayerWnd* CLayerWnd::GetFirstChild() const { return m_children.empty() ? nullptr : m_children.front(); }

CLayerWnd* CLayerWnd::GetNextSibling() const {
  if (!m_parent) return nullptr;
  const auto& list = m_parent->m_children;
  auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end() || it + 1 == list.end()) return nullptr;
  return *(it + 1);
}

BOOL CLayerWnd::IsDescendant(const CLayerWnd* element) const {
  for (CLayerWnd* child : m_children) {
    // The address is compared and never read through. An element does not count as its own
    // descendant.
    if (child == element) return 1;
    if (child->IsContainer() && child->IsDescendant(element)) return 1;
  }
  return 0;
}

// The root is the nearest element with a host window, starting with this one, not simply the one
// without a parent. A detached tree gives null.
CLayerWnd* CLayerWnd::GetRootLayer() {
  for (CLayerWnd* e = this; e; e = e->m_parent) {
    if (e->m_hostWnd) return e;
  }
  return nullptr;
}

CWnd* CLayerWnd::GetHostWnd() {
  CLayerWnd* root = GetRootLayer();
  return root ? root->m_hostWnd : nullptr;
}

CDC* CLayerWnd::GetHostDC() {
  CWnd* host = GetHostWnd();
  if (!host) return nullptr;
  HDC dc = ::GetDC(host->GetSafeHwnd());
  // FromHandle gives a temporary MFC object that must not be deleted or kept past the current
  // message. ReleaseHostDC looks the host up again, so call it while the element is still in the
  // same tree.
  return dc ? CDC::FromHandle(dc) : nullptr;
}

void CLayerWnd::ReleaseHostDC(CDC* dc) {
  CWnd* host = GetHostWnd();
  if (!host || !dc) return;
  ::ReleaseDC(host->GetSafeHwnd(), dc->GetSafeHdc());
}

BOOL CLayerWnd::PostMessageToHost(UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* host = GetHostWnd();
  if (!host) return 0;
  return ::PostMessageW(host->GetSafeHwnd(), message, wParam, lParam);
}

void CLayerWnd::GetRectInRoot(LPRECT rect) {
  // The recursion ends in a rectangle at (0, 0), so the root's own position is not counted. A
  // child at (5, 6) in a container at (50, 40) comes out at (55, 46).
  if (!m_parent || m_hostWnd) {
    GetClientRect(rect);
    return;
  }
  RECT parentRect;
  m_parent->GetRectInRoot(&parentRect);
  GetRect(rect);
  OffsetRectSaturated(rect, parentRect.left, parentRect.top);
}

void CLayerWnd::GetPosition(LPPOINT point) {
  RECT r;
  GetRect(&r);
  *point = POINT{r.left, r.top};
}

namespace {

// The screen position of an element's top-left: its place in the root plus the host
// window's place on the screen.
POINT ScreenOrigin(CLayerWnd* element) {
  RECT inRoot;
  element->GetRectInRoot(&inRoot);
  POINT origin{inRoot.left, inRoot.top};
  if (CWnd* host = element->GetHostWnd()) {
    RECT window;
    host->GetWindowRect(&window);
    origin.x = SaturatedSum(origin.x, window.left);
    origin.y = SaturatedSum(origin.y, window.top);
  }
  return origin;
}

}  // namespace

void CLayerWnd::PointToScreen(LPPOINT point) {
  const POINT origin = ScreenOrigin(this);
  point->x = SaturatedSum(point->x, origin.x);
  point->y = SaturatedSum(point->y, origin.y);
}

void CLayerWnd::RectToScreen(LPRECT rect) {
  const POINT origin = ScreenOrigin(this);
  OffsetRectSaturated(rect, origin.x, origin.y);
}

void CLayerWnd::SetRect(const RECT& rect, BOOL redraw) {
  m_rect = rect;
  if (redraw) Invalidate(1);
}

void CLayerWnd::MoveTo(int x, int y) {
  // Shifts all four edges, so the size is kept unless an edge saturates: (10, 10, 30, 20) moved to
  // (100, 50) becomes (100, 50, 120, 60). Nothing is redrawn.
  OffsetRectSaturated(&m_rect, static_cast<long long>(x) - m_rect.left, static_cast<long long>(y) - m_rect.top);
}

void CLayerWnd::SetVisible(BOOL visible, BOOL redraw) {
  // Normalised first, so that two different nonzero values do not count as a change.
  visible = visible ? 1 : 0;
  if (visible == m_visible) return;
  m_visible = visible;
  if (redraw) Invalidate(0);
}

// SW_SHOW alone shows the element; any other command, SW_SHOWNORMAL included, hides it.
void CLayerWnd::ShowWindow(int showCommand) { SetVisible(showCommand == SW_SHOW, 1); }

BOOL CLayerWnd::IsEnabled(BOOL deep) const {
  if (!deep) return m_enabled;
  for (const CLayerWnd* e = this; e; e = e->m_parent) {
    if (!e->m_enabled) return 0;
  }
  return 1;
}

void CLayerWnd::ClearHoverDeep(int flag) {
  if (flag != 0) return;
  for (size_t i = 0; i < m_children.size(); ++i) {
    CLayerWnd* child = m_children[i];
    if (!child->m_visible) continue;
    child->m_hover = 0;
    child->OnMouseLeave(0, 0);
    if (child->IsContainer()) child->ClearHoverDeep(0);
  }
}

BOOL CLayerWnd::HitTestChildren(POINT point, int flag) {
  for (auto i = m_children.size(); i-- > 0;) {
    CLayerWnd* child = m_children[i];
    if (!child->m_visible) continue;
    BOOL hit;
    // With flag 0 a container counts as hit through its children, not by its own area. The nested
    // call passes 1, so containers one level further down are tested by their own HitTest.
    if (!flag && child->IsContainer()) {
      RECT r;
      child->GetRect(&r);
      hit = child->HitTestChildren(Relative(point, r), 1);
    } else {
      hit = child->HitTest(point, 1);
    }
    if (hit) return hit;
  }
  return 0;
}

void CLayerWnd::SetCapture() {
  if (CLayerWnd* root = GetRootLayer()) root->SetCaptureCtrl(this);
}

void CLayerWnd::Invalidate(BOOL full) {
  RECT r;
  GetClientRect(&r);
  InvalidateRect(r, full);
}

void CLayerWnd::CollectAnimating(std::vector<CLayerWnd*>& list) {
  for (CLayerWnd* child : m_children) {
    // Asking can change the element: CPanelVirtualSpeaker records the angle it reports. Ask once
    // per frame. What lies below an animating element is not collected separately.
    if (child->IsAnimating())
      list.push_back(child);
    else if (child->IsContainer())
      child->CollectAnimating(list);
  }
}

void CLayerWnd::StartShowAnimation(BOOL show) {
  // The loop repaints through the root; an element outside a hosted tree has nothing
  // to show the animation on.
  CLayerWnd* root = GetRootLayer();
  if (!root) return;
  root->m_inputLock = 1;
  // Taken before the first step, because InvalidateRect uses it while the animation runs.
  GetRect(&m_animationRect);

  const int hide = show ? 0 : 1;
  // Showing always uses style 2 and leaves it stored; hiding uses whatever style is stored at that
  // moment.
  if (show) m_animationStyle = 2;
  const int style = m_animationStyle;

  m_animation = new CItemAnimation;
  m_animation->SetItem(this);
  m_animation->SetStyle(style);
  m_animation->SetHide(hide);
  SelectAnimationBuilder(hide, style);
  BuildAnimationKeyFrames(m_animation, hide, style);

  const int frames = AnimationFrameCount();
  // The loop blocks until the last frame. Progress ends at exactly 1: four frames give 0.25, 0.5,
  // 0.75 and 1. The list is gathered anew for each frame because the answers of IsAnimating
  // change.
  for (int i = 1; i <= frames; ++i) {
    std::vector<CLayerWnd*> animating;
    root->CollectAnimating(animating);
    for (CLayerWnd* element : animating) element->Invalidate(0);
    m_animation->Step(static_cast<float>(i) / static_cast<float>(frames));
  }

  m_animationTransform = nullptr;
  delete m_animation;
  m_animation = nullptr;
  root->m_inputLock = 0;
  PurgeMouseMessages();
}

namespace {
// The part of the root the repaint on this thread paints (RepaintClipScope).
thread_local const RECT* t_repaintPart = nullptr;
}  // namespace

// The earlier part is saved so that scopes can nest. The rectangle is not copied and must outlive
// the scope.
CLayerWnd::RepaintClipScope::RepaintClipScope(const RECT* part) : saved_(t_repaintPart) { t_repaintPart = part; }

CLayerWnd::RepaintClipScope::~RepaintClipScope() { t_repaintPart = saved_; }

const RECT* CLayerWnd::RepaintPart() { return t_repaintPart; }

POINT CLayerWnd::OriginInRoot() {
  POINT origin{0, 0};
  for (CLayerWnd* e = this; e != nullptr && e->m_parent != nullptr; e = e->m_parent) {
    RECT r;
    e->GetRect(&r);
    origin.x = SaturatedSum(origin.x, r.left), origin.y = SaturatedSum(origin.y, r.top);
  }
  return origin;
}

void CLayerWnd::PaintChildren(CDC* dc, const RECT* clip) {
  // Inside a repaint of part of the root: this element's origin in the root, as its
  // invalidation offsets a rectangle (each element's rectangle from its parent's).
  const RECT* part = clip == nullptr && m_parent != nullptr ? t_repaintPart : nullptr;
  const POINT origin = part != nullptr ? OriginInRoot() : POINT{0, 0};
  for (size_t i = 0; i < m_children.size(); ++i) {
    CLayerWnd* child = m_children[i];
    if (!child->m_visible) continue;
    // An explicit clip is compared in root coordinates. Without one, a child is tested against the
    // open scope's part, unless it is animated, transformed or faded.
    if (clip) {
      RECT inRoot, meet;
      child->GetRectInRoot(&inRoot);
      if (!::IntersectRect(&meet, clip, &inRoot)) continue;
    } else if (part != nullptr && !child->m_animation && !child->m_animationTransform && child->m_fade <= 0) {
      // Where it paints (its layout rectangle) and where it invalidates (its
      // rectangle) both outside the part: nothing of it shows.
      RECT placed, layout, meet;
      child->GetRect(&placed);
      child->GetLayoutRect(&layout);
      OffsetRectSaturated(&placed, origin.x, origin.y);
      OffsetRectSaturated(&layout, origin.x, origin.y);
      if (!::IntersectRect(&meet, part, &placed) && !::IntersectRect(&meet, part, &layout)) continue;
    }
    // The child's origin is its layout top-left from this element's own origin, so
    // that containers nested in containers paint where they are.
    RECT layout;
    child->GetLayoutRect(&layout);
    const CPoint saved = dc->GetViewportOrg();
    dc->SetViewportOrg(SaturatedSum(saved.x, layout.left), SaturatedSum(saved.y, layout.top));
    // The null clip makes a nested PaintChildren fall back on the scope's part. The origin is
    // restored afterwards, so the next sibling is again placed from this element.
    child->Paint(dc, nullptr);
    dc->SetViewportOrg(saved);
  }
}
