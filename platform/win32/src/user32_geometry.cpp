// Geometry: position, size, z-order and visibility, coordinates, hit-testing and
// the attributes of layered windows.
#include <algorithm>

#include "user32_internal.h"
#include "win32_internal.h"

namespace platform::win32::user {

void PlaceInZOrderLocked(HWND h, HWND after) {
  Window* w = Find(h);
  std::vector<HWND>& list = w->parent ? Find(w->parent)->children : TopLevel();
  list.erase(std::remove(list.begin(), list.end(), h), list.end());
  if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  bool topmost = !w->parent && (w->exStyle & WS_EX_TOPMOST);
  auto isTopmost = [](HWND x) {
    Window* xw = Find(x);
    return xw && !xw->parent && (xw->exStyle & WS_EX_TOPMOST);
  };
  std::size_t pos;
  if (after == HWND_BOTTOM) {
    pos = list.size();
    if (topmost) {  // a top-most window stays above the others
      pos = 0;
      while (pos < list.size() && isTopmost(list[pos])) ++pos;
    }
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    pos = 0;
    if (!topmost)
      while (pos < list.size() && isTopmost(list[pos])) ++pos;
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    pos = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
    if (!topmost)
      while (pos < list.size() && pos == 0 && isTopmost(list[pos])) ++pos;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())), h);
}

void RegisterSystemClasses();

}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (IsRemote(h)) return TRUE;  // another process's window: nothing this process can move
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
  bool show = false, hide = false;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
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
    if (show) w->needPaint = true;
  }
  if (show && !(flags & SWP_NOACTIVATE) && !(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) Activate(h, WA_ACTIVE);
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

static HWND ChildAt(HWND h, POINT screen) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    if (!cw || !(cw->style & WS_VISIBLE) || (cw->exStyle & WS_EX_TRANSPARENT)) continue;
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, screen)) return ChildAt(c, screen);
  }
  return h;
}

HWND WINAPI WindowFromPoint(POINT pt) {
  std::lock_guard lk(Lock());
  for (HWND h : TopLevel()) {
    Window* w = Find(h);
    if (!w || !(w->style & WS_VISIBLE) || w->iconic || (w->exStyle & WS_EX_TRANSPARENT)) continue;
    if (PtInRect(&w->rect, pt)) return ChildAt(h, pt);
  }
  return nullptr;
}

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
  ClientToScreen(parent, &pt);
  std::lock_guard lk(Lock());
  Window* w = Find(parent);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, pt)) return c;
  }
  return parent;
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

