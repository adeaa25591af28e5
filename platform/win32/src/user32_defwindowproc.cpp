// The default window procedure.
#include <algorithm>

#include "user32_internal.h"
#include "win32_internal.h"

using namespace platform::win32;
using namespace platform::win32::user;

namespace {

// The modal loop of WM_SYSCOMMAND SC_MOVE: the window follows the mouse (capture held,
// WM_MOVING then the move itself for each position) until the left button comes up,
// or a click when the move did not start with the button down; Enter keeps the
// place, Esc puts the window back. Other messages are dispatched meanwhile, so
// timers and painting go on.
void MoveLoop(HWND h, WPARAM wp, LPARAM lp) {
  RECT start;
  if (!GetWindowRect(h, &start)) return;
  HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
  // A move from the caption starts at the press; one from the menu at the cursor.
  POINT origin;
  GetCursorPos(&origin);
  if ((wp & 0x000F) == HTCAPTION) origin = POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  const bool buttonDown = (GetKeyState(VK_LBUTTON) & 0x8000) != 0 || (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  auto place = [&](POINT at) {
    RECT r = start;
    OffsetRect(&r, at.x - origin.x, at.y - origin.y);
    CallProc(h, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
    if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(h, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  SetCapture(h);
  CallProc(h, WM_ENTERSIZEMOVE, 0, 0);
  for (;;) {
    MSG m;
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));  // the outer loop ends too
      break;
    }
    if (GetCapture() != h) {  // another window took the mouse
      DispatchMessageW(&m);
      break;
    }
    // Input queued before the capture was taken still comes as non-client messages.
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      place(m.pt);
      continue;
    }
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP ||
        (!buttonDown && (m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN))) {
      place(m.pt);
      break;
    }
    if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE)) {
      if (m.wParam == VK_ESCAPE) {
        RECT r = start;
        if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        SetWindowPos(h, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    }
    if ((m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
        (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCRBUTTONDBLCLK))
      continue;  // the loop owns the mouse
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (GetCapture() == h) ReleaseCapture();
  CallProc(h, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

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
    case WM_ERASEBKGND: {
      // The class background brush fills the (clipped) DC; without one nothing is erased.
      HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(h, GCLP_HBRBACKGROUND));
      if (!brush || !wp) return 0;
      RECT rc;
      GetClientRect(h, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
      return 1;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOMOVE)) CallProc(h, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE))
        CallProc(h, WM_SIZE, IsIconic(h) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(pos->cx, pos->cy));
      return 0;
    }
    case WM_CANCELMODE:
      // The window's mouse mode ends: it lets go of the capture it holds.
      if (GetCapture() == h) ReleaseCapture();
      return 0;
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
        case SC_MOVE: MoveLoop(h, wp, lp); break;
        default: break;
      }
      return 0;
    case WM_NCHITTEST: {
      // A window without a frame: all of its rectangle is client area.
      RECT r;
      if (!GetWindowRect(h, &r)) return HTNOWHERE;
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      return PtInRect(&r, pt) ? HTCLIENT : HTNOWHERE;
    }
    case WM_NCLBUTTONDOWN:
      // A press on the caption moves the window (SC_MOVE + HTCAPTION, as Windows sends it).
      if (wp == HTCAPTION) SendMessageW(h, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lp);
      return 0;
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

