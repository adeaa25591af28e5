// Painting: update state, WM_PAINT, and window device contexts.
#include <cstring>

#include "user32_internal.h"
#include "win32_internal.h"

using namespace platform::win32;
using namespace platform::win32::user;

BOOL WINAPI InvalidateRect(HWND h, const RECT*, BOOL) {
  if (!h) return TRUE;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    w->needPaint = true;
  }
  auto q = QueueOf(ThreadOf(h));
  {
    std::lock_guard lk(q->mu);
    q->cv.notify_all();
  }
  NotifyInvalid(h);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND h, const RECT*) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return FALSE;
  w->needPaint = false;
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND h, const RECT* r, HRGN, UINT flags) {
  if (flags & RDW_INVALIDATE) InvalidateRect(h, r, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(h, r);
  if (flags & RDW_UPDATENOW) UpdateWindow(h);
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND h) {
  bool need;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    need = w->needPaint && (w->style & WS_VISIBLE);
  }
  if (need) CallProc(h, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND h, LPRECT r, BOOL) {
  bool need;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    need = w->needPaint;
  }
  if (r) {
    if (need) GetClientRect(h, r);
    else SetRectEmpty(r);
  }
  return need;
}

HDC WINAPI GetDC(HWND h) {
  auto* b = CurrentBackend();
  return b ? b->GetDC(h) : nullptr;
}
HDC WINAPI GetWindowDC(HWND h) { return GetDC(h); }
int WINAPI ReleaseDC(HWND h, HDC dc) {
  auto* b = CurrentBackend();
  return b ? b->ReleaseDC(h, dc) : 0;
}

HDC WINAPI BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  GetClientRect(h, &ps->rcPaint);
  ValidateRect(h, nullptr);
  ps->hdc = GetDC(h);
  return ps->hdc;
}

BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(h, ps->hdc);
  return TRUE;
}

