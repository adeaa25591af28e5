// Activation, the foreground window, keyboard focus and mouse capture.
#include "user32_internal.h"
#include "win32_internal.h"

namespace platform::win32::user {

// Activation in Windows' order: the old active window hears WM_NCACTIVATE and
// WM_ACTIVATE (inactive) first, then the new one; the new one's default handling of
// WM_ACTIVATE moves the focus to it (WM_KILLFOCUS to the old focus, WM_SETFOCUS).
void Activate(HWND top, WORD how) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    // Activation brings the window to the top of its band, whether or not it was
    // already active.
    if (top) RaiseLocked(top);
    old = Input().active;
    if (old == top) {
      if (top) Input().foreground = top;
    }
  }
  if (old == top) {
    if (top) Notify(top);
    return;
  }
  {
    std::lock_guard lk(Lock());
    Input().active = top;
    if (top) Input().foreground = top;
  }
  if (old && IsWindow(old)) {
    CallProc(old, WM_NCACTIVATE, FALSE, 0);
    CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
  }
  if (top && IsWindow(top)) {
    CallProc(top, WM_NCACTIVATE, TRUE, 0);
    BOOL iconic = IsIconic(top);
    CallProc(top, WM_ACTIVATE, MAKEWPARAM(how, iconic), reinterpret_cast<LPARAM>(old));
  } else {
    HWND f;
    {
      std::lock_guard lk(Lock());
      f = Input().focus;
      Input().focus = nullptr;
    }
    if (f && IsWindow(f)) CallProc(f, WM_KILLFOCUS, 0, 0);
  }
  if (top) Notify(top);
}

}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

HWND WINAPI GetForegroundWindow() {
  std::lock_guard lk(Lock());
  return Input().foreground;
}

BOOL WINAPI SetForegroundWindow(HWND h) {
  if (IsRemote(h)) return TRUE;
  HWND top = TopLevelOf(h);
  if (!top) return FALSE;
  Activate(top, WA_ACTIVE);
  return TRUE;
}

HWND WINAPI SetActiveWindow(HWND h) {
  HWND old = GetActiveWindow();
  HWND top = h ? TopLevelOf(h) : nullptr;
  if (h && !top) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Activate(top, WA_ACTIVE);
  return old;
}

HWND WINAPI GetActiveWindow() {
  std::lock_guard lk(Lock());
  return Input().active;
}

HWND WINAPI SetFocus(HWND h) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().focus;
    if (h && (!Find(h) || (Find(h)->style & WS_DISABLED))) return nullptr;
  }
  if (old == h) return old;
  if (h) {
    HWND top = TopLevelOf(h);
    if (GetActiveWindow() != top) {
      Activate(top, WA_ACTIVE);
      std::lock_guard lk(Lock());
      old = Input().focus;
      if (old == h) return old;
    }
  }
  {
    std::lock_guard lk(Lock());
    Input().focus = h;
  }
  if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h && IsWindow(h)) CallProc(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  std::lock_guard lk(Lock());
  return Input().focus;
}

// A disabled window (or a child of one) gets no mouse input, so it cannot take the
// capture: the call changes nothing and answers null.
HWND WINAPI SetCapture(HWND h) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    for (Window* w = Find(h); w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
      if (w->style & WS_DISABLED) return nullptr;
    old = Input().capture;
    Input().capture = Find(h) ? h : nullptr;
  }
  if (old && old != h && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().capture;
    Input().capture = nullptr;
  }
  if (old && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() {
  std::lock_guard lk(Lock());
  return Input().capture;
}
