// The default window procedure.
#include <algorithm>

#include "user32_internal.h"
#include "win32_internal.h"

using namespace platform::win32;
using namespace platform::win32::user;

LRESULT WINAPI DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        std::lock_guard lk(Lock());
        if (Window* w = Find(h)) w->title = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard lk(Lock());
        Window* w = Find(h);
        if (!w) return FALSE;
        w->title = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      }
      Notify(h);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!w || !buf || wp == 0) return 0;
      std::size_t n = std::min<std::size_t>(w->title.size(), wp - 1);
      std::copy_n(w->title.begin(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOMOVE)) CallProc(h, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE))
        CallProc(h, WM_SIZE, IsIconic(h) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(pos->cx, pos->cy));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) SetFocus(h);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (parent) {
        LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (parent && SendMessageW(parent, WM_SETCURSOR, wp, lp)) return TRUE;
      if (LOWORD(lp) == HTCLIENT) {
        HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrW(h, GCLP_HCURSOR));
        if (c) SetCursor(c);
        return c != nullptr;
      }
      return FALSE;
    }
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      return parent ? SendMessageW(parent, msg, wp, lp) : 0;
    }
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageW(h, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(h, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(h, SW_RESTORE); break;
        case SC_MAXIMIZE: ShowWindow(h, SW_SHOWMAXIMIZED); break;
        default: break;
      }
      return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_NCACTIVATE: return TRUE;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_QUERYDRAGICON: return 0;
    case WM_POWERBROADCAST:
    case WM_DEVICECHANGE: return TRUE;
    case WM_SETFONT: {
      std::lock_guard lk(Lock());
      if (Window* w = Find(h)) w->font = reinterpret_cast<HFONT>(wp);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    default: return 0;
  }
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(h, msg, wp, lp) : 0;
}

