// The windowless element every skinned window is built from.
//
// A tree of CLayerWnd elements: each element has a rectangle in its parent's
// coordinates, an ordered list of children (painted first to last, so the last is on
// top), visible, enabled and hover flags, and the bookkeeping of a running show or
// hide animation. Only the root of a tree has a host window; it keeps the dialog-wide
// focus, capture and hover elements (the skin dialog overrides the root services)
// and repaints its back buffer synchronously whenever an invalidation reaches it.
//
// Coordinates: GetRect and GetLayoutRect are in the parent's coordinates; mouse points
// handed to an element are in its own client coordinates, (0, 0) at its top-left; the
// wheel carries the screen point.
//
// Ownership: DestroyChildren deletes the whole subtree; the destructor does not delete
// children. A deleted element takes itself out of its parent's list and out of the
// root's hover, focus and capture references, so it is never addressed through them
// again. Everything runs on the user-interface thread; elements take no locks.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <vector>

namespace Gdiplus {
class Matrix;
}
class CItemAnimation;
class IxSkinObject;

// Sums and differences of element coordinates, kept to the 32-bit range: a skin may
// place an element anywhere a 32-bit integer reaches, and its place in the root or a
// point relative to it must not overflow.
inline LONG SaturatedSum(long long a, long long b) {
  const long long sum = a + b;
  return static_cast<LONG>(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
}
inline void OffsetRectSaturated(RECT* rect, long long dx, long long dy) {
  rect->left = SaturatedSum(rect->left, dx), rect->right = SaturatedSum(rect->right, dx);
  rect->top = SaturatedSum(rect->top, dy), rect->bottom = SaturatedSum(rect->bottom, dy);
}

class CLayerWnd : public CObject {
  DECLARE_DYNAMIC(CLayerWnd)
 public:
  CLayerWnd();
  ~CLayerWnd() override;
  CLayerWnd(const CLayerWnd&) = delete;
  CLayerWnd& operator=(const CLayerWnd&) = delete;

  // MFC's serialisation hook; elements are never serialised.
  virtual void Serialize() {}

  // The virtual operations, in this order.
  // 1. Asks the root to draw `element` over its back buffer and show the window.
  virtual void UpdateLayer(CLayerWnd* element);
  // 2. Copies the rectangle, stores id and parent, joins the parent's children (on top).
  virtual BOOL Create(const RECT& rect, CLayerWnd* parent, int id);
  // 3. Deletes the whole subtree below this element.
  virtual void DestroyChildren();
  // 4. Paints into `dc`, whose origin is this element's layout top-left; `clip` in root
  // coordinates, or null for everything.
  virtual void Paint(CDC* dc, const RECT* clip);
  virtual void GetClientRect(LPRECT rect);
  virtual void GetRect(LPRECT rect);
  virtual void GetLayoutRect(LPRECT rect);
  virtual void OnLButtonDown(UINT flags, POINT point);
  virtual void OnRButtonDown(UINT flags, POINT point);
  virtual void OnMouseMove(UINT flags, POINT point);
  virtual void OnLButtonUp(UINT flags, POINT point);
  virtual void OnLButtonDblClk(UINT flags, POINT point);
  virtual void OnRButtonUp(UINT flags, POINT point);
  virtual void ClearChildHover();
  virtual LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnMouseWheel(UINT flags, short delta, POINT screenPoint);
  virtual BOOL OnKeyDown(UINT key, UINT repeat, UINT flags);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void OnKillFocus(CLayerWnd* newFocus);
  // 20. `point` in parent coordinates.
  virtual BOOL HitTest(POINT point, int flag);
  // 21. `rect` in client coordinates; `full` asks the root to repaint its whole window.
  virtual void InvalidateRect(const RECT& rect, BOOL full);
  virtual void SetFocus();
  virtual void KillFocus();
  virtual void ReleaseCapture();
  // 25. Paints this element alone at its place in root coordinates.
  virtual void Draw(CDC* dc);
  virtual CLayerWnd* ChildFromPoint(POINT point);
  virtual BOOL IsContainer();
  // 28..31. Root services; the base keeps nothing.
  virtual void SetFocusCtrl(CLayerWnd* element);
  virtual CLayerWnd* GetFocusCtrl();
  virtual void SetCaptureCtrl(CLayerWnd* element);
  virtual CLayerWnd* GetCaptureCtrl();
  // 32. Whether the element must be repainted on every frame of an animation run
  // elsewhere in its tree.
  virtual BOOL IsAnimating();
  // 33. A private message 0x7E9..0xBCF addressed to this element through its host.
  virtual LRESULT OnSkinMessage(UINT message, LPARAM lParam, int reserved);
  // The root took the capture away from this element without a release (the window
  // was deactivated, or a message's handling failed): a drag in progress ends here
  // as a release would end it. The base does nothing.
  virtual void OnCaptureLost() {}

  // Tree edits and walks.
  void AddChild(CLayerWnd* element);
  void RemoveChild(CLayerWnd* element);
  void SendToBack(CLayerWnd* element);
  void BringToTop(CLayerWnd* element);
  CLayerWnd* GetChild(int index) const;
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  CLayerWnd* GetFirstChild() const;
  CLayerWnd* GetNextSibling() const;
  BOOL IsDescendant(const CLayerWnd* element) const;
  CLayerWnd* GetParent() const { return m_parent; }
  CLayerWnd* GetRootLayer();
  CWnd* GetHostWnd();
  CDC* GetHostDC();
  void ReleaseHostDC(CDC* dc);
  BOOL PostMessageToHost(UINT message, WPARAM wParam, LPARAM lParam);

  // Coordinates.
  void GetRectInRoot(LPRECT rect);
  void GetPosition(LPPOINT point);
  void PointToScreen(LPPOINT point);
  void RectToScreen(LPRECT rect);
  void SetRect(const RECT& rect, BOOL redraw);
  void MoveTo(int x, int y);

  // Flags.
  void SetVisible(BOOL visible, BOOL redraw);
  BOOL IsVisible() const { return m_visible; }
  void ShowWindow(int showCommand);
  void SetEnabledFlag(BOOL enabled) { m_enabled = enabled; }
  BOOL IsEnabled(BOOL deep) const;
  BOOL IsHover() const { return m_hover; }
  void SetHover(BOOL hover) { m_hover = hover; }
  void ClearHoverDeep(int flag);
  BOOL HitTestChildren(POINT point, int flag);
  BOOL IsCreated() const { return m_created; }
  int GetId() const { return m_id; }

  // Focus and capture through the root.
  void SetCapture();
  void Invalidate(BOOL full);

  // Animation.
  void CollectAnimating(std::vector<CLayerWnd*>& list);
  void StartShowAnimation(BOOL show);
  CItemAnimation* GetAnimation() const { return m_animation; }
  Gdiplus::Matrix* GetAnimationTransform() const { return m_animationTransform; }
  void SetAnimationTransform(Gdiplus::Matrix* transform) { m_animationTransform = transform; }
  int GetFade() const { return m_fade; }
  void SetFade(int fade) { m_fade = fade; }
  int GetAnimationStyle() const { return m_animationStyle; }
  void SetAnimationStyle(int style) { m_animationStyle = style; }

  // Root-only state.
  int GetInputLock() const { return m_inputLock; }
  void SetInputLock(int lock) { m_inputLock = lock; }
  int GetBackgroundStretch() const { return m_backgroundStretch; }
  void SetBackgroundStretch(int mode) { m_backgroundStretch = mode; }
  // The element under the mouse, kept by the root's hover tracking.
  CLayerWnd* GetHoverElement() const { return m_hoverElement; }
  void SetHoverElement(CLayerWnd* element) { m_hoverElement = element; }

  IxSkinObject* GetParentObject() const { return m_parentObject; }
  void SetParentObject(IxSkinObject* object) { m_parentObject = object; }

  // Paints the visible children that meet `clip` (root coordinates), each with the
  // device context's origin at its layout top-left. Without `clip` (an element painting
  // its children inside a repaint of part of the root), those that meet the part being
  // repainted, as the open RepaintClipScope gives it.
  void PaintChildren(CDC* dc, const RECT* clip);

  // While one lives, on its thread, the repaint of a root paints inside `part` (root
  // coordinates) only, so children wholly outside it are left out however deep they
  // lie; a null part paints them all (an element drawn transformed or faded, whose
  // children do not land where their rectangles say).
  // The part the open scope repaints, or null (everything).
  static const RECT* RepaintPart();
  // The top-left of this element in its root, as its invalidation offsets a rectangle.
  POINT OriginInRoot();

  class RepaintClipScope {
   public:
    explicit RepaintClipScope(const RECT* part);
    ~RepaintClipScope();
    RepaintClipScope(const RepaintClipScope&) = delete;
    RepaintClipScope& operator=(const RepaintClipScope&) = delete;

   private:
    const RECT* saved_;
  };

 protected:
  // The window that shows the tree; set at a root only.
  void SetHostWnd(CWnd* host) { m_hostWnd = host; }
  void SetParentElement(CLayerWnd* parent) { m_parent = parent; }

  int m_id = 0;
  BOOL m_hover = 0;
  BOOL m_visible = 1;
  std::vector<CLayerWnd*> m_children;
  BOOL m_created = 0;
  RECT m_rect{0, 0, 0, 0};
  CLayerWnd* m_parent = nullptr;
  IxSkinObject* m_parentObject = nullptr;
  CWnd* m_hostWnd = nullptr;
  Gdiplus::Matrix* m_animationTransform = nullptr;
  CItemAnimation* m_animation = nullptr;
  RECT m_animationRect{0, 0, 0, 0};
  int m_fade = 0;
  int m_animationStyle = 0;
  int m_inputLock = 0;
  int m_backgroundStretch = 0;
  BOOL m_enabled = 1;
  CLayerWnd* m_hoverElement = nullptr;
};
