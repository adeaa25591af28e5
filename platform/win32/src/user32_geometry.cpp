// Geometry: position, size, z-order and visibility, coordinates, hit-testing and
// the attributes of layered windows.
#include <algorithm>

#include "user32_internal.h"
#include "win32_session.h"
#include "win32_internal.h"

namespace platform::win32::user {

namespace {
bool IsTopmostLocked(HWND x) {
  Window* xw = Find(x);
  return xw && !xw->parent && (xw->exStyle & WS_EX_TOPMOST);
}
bool IsSpecialInsertAfter(HWND after) {
  return after == HWND_TOP || after == HWND_BOTTOM || after == HWND_TOPMOST || after == HWND_NOTOPMOST;
}
}  // namespace

// Top-level windows keep two bands, top-most ones in front. A top-most window sent
// to the bottom or placed behind a window that is not top-most leaves its band, as
// on Windows; any other window never rises into the top-most band by its place.
void PlaceInZOrderLocked(HWND h, HWND after) {
  Window* w = Find(h);
  std::vector<HWND>& list = w->parent ? Find(w->parent)->children : TopLevel();
  list.erase(std::remove(list.begin(), list.end(), h), list.end());
  if (!w->parent) {
    if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST || after == HWND_BOTTOM || (!IsSpecialInsertAfter(after) && !IsTopmostLocked(after)))
      w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  }
  const bool topmost = IsTopmostLocked(h);
  std::size_t firstNormal = 0;
  while (firstNormal < list.size() && IsTopmostLocked(list[firstNormal])) ++firstNormal;
  std::size_t pos;
  if (after == HWND_BOTTOM) {
    pos = list.size();
  } else if (IsSpecialInsertAfter(after)) {
    pos = topmost ? 0 : firstNormal;
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    pos = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
  }
  if (!topmost) pos = std::max(pos, firstNormal);
  else pos = std::min(pos, firstNormal);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())), h);
}

// Brings a top-level window to the top of its band, with the windows it owns
// (keeping their order) in front of it.
void RaiseLocked(HWND top) {
  Window* w = Find(top);
  if (!w || w->parent) return;
  auto ownedBy = [&](HWND x) {
    for (Window* o = Find(x); o && o->owner; o = Find(o->owner))
      if (o->owner == top) return true;
    return false;
  };
  std::vector<HWND> owned;
  for (HWND t : TopLevel())
    if (t != top && ownedBy(t)) owned.push_back(t);
  PlaceInZOrderLocked(top, HWND_TOP);
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) PlaceInZOrderLocked(*it, HWND_TOP);
}

}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (IsRemote(h)) {
    // Another process's window: its z-order (what a second instance asks for when it
    // brings the first to the front) reaches it; moving and sizing do not.
    bool special = after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == HWND_TOP || after == HWND_BOTTOM;
    if (!(flags & SWP_NOZORDER) && special)
      return session::PostRemote(RemotePid(h), reinterpret_cast<std::uint64_t>(h), kRemoteSetWindowPos,
                                 reinterpret_cast<WPARAM>(after), static_cast<LPARAM>(flags & SWP_NOACTIVATE))
                 ? TRUE
                 : FALSE;
    return TRUE;
  }
  WINDOWPOS wp{h, after, x, y, cx, cy, flags};
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (flags & SWP_NOMOVE) wp.x = w->rect.left, wp.y = w->rect.top;
    if (flags & SWP_NOSIZE) wp.cx = w->rect.right - w->rect.left, wp.cy = w->rect.bottom - w->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) CallProc(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  bool show = false, hide = false, resized = false, visible = false, child = false;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    resized = w->rect.right - w->rect.left != wp.cx || w->rect.bottom - w->rect.top != wp.cy;
    w->rect = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    if (!(flags & SWP_NOZORDER)) PlaceInZOrderLocked(h, after);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      show = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      hide = true;
    }
    visible = (w->style & WS_VISIBLE) != 0;
    child = (w->style & WS_CHILD) != 0;
  }
  // A window shown, or resized while visible, is painted anew; one shown is erased at
  // once, as Windows does (a window that draws in WM_ERASEBKGND shows its face before
  // its first WM_PAINT).
  if (show || (resized && visible && !(flags & SWP_NOREDRAW))) InvalidateRect(h, nullptr, TRUE);
  if (show) platform::win32::user::EraseNow(h);
  // Without SWP_NOACTIVATE a top-level window is activated, which raises it.
  if (!(flags & SWP_NOACTIVATE) && !child && visible && !hide) Activate(h, WA_ACTIVE);
  if (hide) {
    HWND next = nullptr;
    {
      std::lock_guard lk(Lock());
      if (Input().active == h) {
        for (HWND t : TopLevel())
          if (t != h && IsWindowVisible(t) && !IsIconic(t) && ThreadOf(t) == CurrentThreadKey()) {
            next = t;
            break;
          }
      }
    }
    if (next || Input().active == h) Activate(next, WA_ACTIVE);
  }
  if (show) {
    std::lock_guard lk(MyQueue()->mu);
    MyQueue()->cv.notify_all();
  }
  wp.flags = flags;
  CallProc(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  Notify(h);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND h, int x, int y, int w, int ht, BOOL repaint) {
  return SetWindowPos(h, nullptr, x, y, w, ht, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ShowWindow(HWND h, int cmd) {
  bool wasVisible, iconic, child;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    iconic = w->iconic;
    child = (w->style & WS_CHILD) != 0;
  }
  bool show = cmd != SW_HIDE;
  bool activate = !child && (cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_SHOWMAXIMIZED ||
                             cmd == SW_RESTORE || cmd == SW_SHOWDEFAULT || cmd == SW_SHOWMINIMIZED);
  bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE || cmd == SW_FORCEMINIMIZE;
  bool restore = cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT || cmd == SW_SHOWMAXIMIZED;
  if (show != wasVisible) CallProc(h, WM_SHOWWINDOW, show, 0);
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return wasVisible;
    if (minimize) {
      w->iconic = true;
      w->style |= WS_MINIMIZE;
    } else if (restore) {
      w->iconic = false;
      w->zoomed = cmd == SW_SHOWMAXIMIZED;
      w->style &= ~static_cast<DWORD>(WS_MINIMIZE);
    }
  }
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (!activate) flags |= SWP_NOACTIVATE;
  SetWindowPos(h, nullptr, 0, 0, 0, 0, flags);
  if (activate && show && !minimize) Activate(h, WA_ACTIVE);
  if (minimize && Input().active == h) Activate(nullptr, WA_ACTIVE);
  if (iconic != IsIconic(h)) {
    RECT r;
    GetClientRect(h, &r);
    CallProc(h, WM_SIZE, IsIconic(h) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
  }
  return wasVisible;
}

BOOL WINAPI BringWindowToTop(HWND h) { return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL WINAPI GetWindowRect(HWND h, LPRECT r) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = ScreenRectLocked(w);
  return TRUE;
}

// Windows here have no non-client frame: the client area is the whole window.
BOOL WINAPI GetClientRect(HWND h, LPRECT r) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND h, LPPOINT p) {
  RECT r;
  if (!GetWindowRect(h, &r)) return FALSE;
  p->x += r.left;
  p->y += r.top;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND h, LPPOINT p) {
  RECT r;
  if (!GetWindowRect(h, &r)) return FALSE;
  p->x -= r.left;
  p->y -= r.top;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
  RECT a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (from && from != GetDesktopWindow()) GetWindowRect(from, &a);
  if (to && to != GetDesktopWindow()) GetWindowRect(to, &b);
  LONG dx = a.left - b.left, dy = a.top - b.top;
  for (UINT i = 0; i < n; ++i) pts[i].x += dx, pts[i].y += dy;
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

namespace platform::win32::user {
namespace {

// A window under the point that may take the mouse, with what its hit-test needs.
struct Candidate {
  HWND hwnd;
  HRGN shape;     // SetWindowRgn, window coordinates (null: the whole rectangle)
  POINT origin;   // the window's top-left on the screen
  std::uint64_t thread;
};

// The windows at `pt` inside `h` (which contains it), front to back: each child's
// own candidates before the child's parent.
void CollectLocked(HWND h, POINT pt, std::vector<Candidate>& out) {
  Window* w = Find(h);
  if (!w) return;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    if (!cw || !(cw->style & WS_VISIBLE) || (cw->exStyle & WS_EX_TRANSPARENT)) continue;
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, pt)) {
      CollectLocked(c, pt, out);
      break;
    }
  }
  RECT r = ScreenRectLocked(w);
  out.push_back(Candidate{h, w->shape, POINT{r.left, r.top}, w->thread});
}

}  // namespace

// Windows' hit-test: top-level windows front to back, skipping hidden and minimised
// ones, layered windows that are click-through (WS_EX_TRANSPARENT) or fully
// transparent at the point in their last pushed image, and points outside a window
// region; within a window the deepest visible child first. Each candidate answers
// WM_NCHITTEST (sent only to windows of this thread unless `everyThread`), and one
// that answers HTTRANSPARENT passes the point on to the next.
Hit HitTestPoint(POINT pt, bool everyThread) {
  struct Group {
    bool layered;
    std::vector<Candidate> candidates;
  };
  std::vector<Group> groups;
  {
    std::lock_guard lk(Lock());
    for (HWND h : TopLevel()) {
      Window* w = Find(h);
      if (!w || !(w->style & WS_VISIBLE) || w->iconic) continue;
      const bool layered = (w->exStyle & WS_EX_LAYERED) != 0;
      if (layered && (w->exStyle & WS_EX_TRANSPARENT)) continue;
      if (!PtInRect(&w->rect, pt)) continue;
      Group g{layered, {}};
      CollectLocked(h, pt, g.candidates);
      groups.push_back(std::move(g));
    }
  }
  for (const Group& g : groups) {
    const Candidate& top = g.candidates.back();
    if (top.shape && !PtInRegion(top.shape, pt.x - top.origin.x, pt.y - top.origin.y)) continue;
    if (g.layered) {
      auto* b = CurrentBackend();
      if (b && b->PassesMouseThrough(top.hwnd, POINT{pt.x - top.origin.x, pt.y - top.origin.y})) continue;
    }
    for (const Candidate& c : g.candidates) {
      if (c.shape && !PtInRegion(c.shape, pt.x - c.origin.x, pt.y - c.origin.y)) continue;
      if (!everyThread && c.thread != CurrentThreadKey()) return Hit{c.hwnd, HTCLIENT};
      LRESULT code = SendMessageW(c.hwnd, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
      if (code == HTTRANSPARENT) continue;
      return Hit{c.hwnd, code};
    }
  }
  return Hit{nullptr, HTNOWHERE};
}

}  // namespace platform::win32::user

HWND WINAPI WindowFromPoint(POINT pt) { return HitTestPoint(pt, false).hwnd; }

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
  POINT screen = pt;
  ClientToScreen(parent, &screen);
  std::lock_guard lk(Lock());
  Window* w = Find(parent);
  if (!w) return nullptr;
  RECT pr = ScreenRectLocked(w);
  if (!PtInRect(&pr, screen)) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    if (!cw) continue;
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, screen)) return c;
  }
  return parent;
}

// The system owns the region from here on; it goes with the next one or the window.
int WINAPI SetWindowRgn(HWND h, HRGN rgn, BOOL) {
  HRGN old;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    old = w->shape;
    w->shape = rgn;
  }
  if (old && old != rgn) DeleteObject(old);
  Notify(h);
  return 1;
}

int WINAPI GetWindowRgn(HWND h, HRGN out) {
  HRGN shape;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w || !w->shape) return ERROR;
    shape = w->shape;
  }
  return CombineRgn(out, shape, nullptr, RGN_COPY);
}

BOOL WINAPI AdjustWindowRectEx(LPRECT, DWORD, BOOL, DWORD) { return TRUE; }

BOOL WINAPI SetLayeredWindowAttributes(HWND h, COLORREF, BYTE alpha, DWORD flags) {
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (flags & LWA_ALPHA) w->alpha = alpha;
    w->layeredByAttributes = true;
  }
  Notify(h);
  return TRUE;
}

BOOL WINAPI GetLayeredWindowAttributes(HWND h, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  if (key) *key = 0;
  if (alpha) *alpha = w->alpha;
  if (flags) *flags = LWA_ALPHA;
  return TRUE;
}

