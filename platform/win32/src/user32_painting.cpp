// Painting: update regions, WM_PAINT and WM_ERASEBKGND, and window device contexts.
//
// A window's update region is a gdi32 region in client coordinates. Region calls take
// the drawing layer's lock, which is never taken under the window table's lock here:
// the region is changed under the painting lock alone, and only the "needs painting"
// flag the queues read is set under the table's lock.
#include <cstring>
#include <mutex>

#include "user32_internal.h"
#include "win32_internal.h"

using namespace platform::win32;
using namespace platform::win32::user;

namespace {

std::mutex& PaintLock() {
  static auto* m = new std::mutex;
  return *m;
}

// The update region of `h`, made when it has none yet; caller holds PaintLock().
HRGN UpdateRegionOf(HWND h) {
  HRGN rgn;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return nullptr;
    rgn = w->update;
  }
  if (rgn) return rgn;
  rgn = CreateRectRgn(0, 0, 0, 0);
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) {
    DeleteObject(rgn);
    return nullptr;
  }
  w->update = rgn;
  return rgn;
}

// Records whether the update region is empty now; caller holds PaintLock().
void PublishLocked(HWND h, HRGN rgn, bool erase) {
  RECT box;
  const bool empty = GetRgnBox(rgn, &box) == NULLREGION;
  std::lock_guard lk(Lock());
  if (Window* w = Find(h)) {
    w->needPaint = !empty;
    if (empty) w->erase = false;
    else if (erase) w->erase = true;
  }
}

void WakeOwner(HWND h) {
  auto q = QueueOf(ThreadOf(h));
  std::lock_guard lk(q->mu);
  q->cv.notify_all();
}

// Adds `part` (client coordinates; null = the whole client area) to the update region.
bool Invalidate(HWND h, HRGN part, bool erase) {
  RECT client;
  if (!GetClientRect(h, &client)) return false;
  {
    std::lock_guard lk(PaintLock());
    HRGN rgn = UpdateRegionOf(h);
    if (!rgn) return false;
    HRGN add = CreateRectRgnIndirect(&client);
    if (part) CombineRgn(add, add, part, RGN_AND);
    CombineRgn(rgn, rgn, add, RGN_OR);
    DeleteObject(add);
    PublishLocked(h, rgn, erase);
  }
  WakeOwner(h);
  NotifyInvalid(h);
  return true;
}

// Removes `part` (null = all) from the update region.
bool Validate(HWND h, HRGN part) {
  if (!IsWindow(h)) return false;
  std::lock_guard lk(PaintLock());
  HRGN rgn = UpdateRegionOf(h);
  if (!rgn) return false;
  if (part) CombineRgn(rgn, rgn, part, RGN_DIFF);
  else SetRectRgn(rgn, 0, 0, 0, 0);
  PublishLocked(h, rgn, false);
  return true;
}

// Sends WM_ERASEBKGND through a DC clipped to `clip` (client coordinates); true when
// the window erased.
bool EraseThrough(HWND h, HDC dc) { return SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0; }

}  // namespace

namespace platform::win32::user {
void ReleasePaintRegions(HRGN update) {
  if (!update) return;
  std::lock_guard lk(PaintLock());
  DeleteObject(update);
}

void EraseNow(HWND h) {
  if (ThreadOf(h) != CurrentThreadKey()) return;
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  bool erase = false;
  {
    std::lock_guard lk(PaintLock());
    if (HRGN rgn = UpdateRegionOf(h)) CombineRgn(clip, rgn, nullptr, RGN_COPY);
    std::lock_guard lk2(Lock());
    if (Window* w = Find(h)) erase = w->erase && w->needPaint;
  }
  if (erase) {
    if (HDC dc = GetDC(h)) {
      SelectClipRgn(dc, clip);
      const bool erased = EraseThrough(h, dc);
      ReleaseDC(h, dc);
      if (erased) {
        std::lock_guard lk(Lock());
        if (Window* w = Find(h)) w->erase = false;
      }
    }
  }
  DeleteObject(clip);
}
}  // namespace platform::win32::user

BOOL WINAPI InvalidateRect(HWND h, const RECT* r, BOOL erase) {
  if (!h) return TRUE;
  if (!r) return Invalidate(h, nullptr, erase);
  HRGN part = CreateRectRgnIndirect(r);
  bool ok = Invalidate(h, part, erase);
  DeleteObject(part);
  return ok;
}

BOOL WINAPI InvalidateRgn(HWND h, HRGN rgn, BOOL erase) {
  if (!h) return TRUE;
  return Invalidate(h, rgn, erase);
}

BOOL WINAPI ValidateRect(HWND h, const RECT* r) {
  if (!r) return Validate(h, nullptr);
  HRGN part = CreateRectRgnIndirect(r);
  bool ok = Validate(h, part);
  DeleteObject(part);
  return ok;
}

BOOL WINAPI ValidateRgn(HWND h, HRGN rgn) { return Validate(h, rgn); }

BOOL WINAPI RedrawWindow(HWND h, const RECT* r, HRGN rgn, UINT flags) {
  std::vector<HWND> targets{h};
  if (flags & RDW_ALLCHILDREN) EnumChildWindows(h, [](HWND c, LPARAM lp) {
      reinterpret_cast<std::vector<HWND>*>(lp)->push_back(c);
      return TRUE;
    }, reinterpret_cast<LPARAM>(&targets));
  for (HWND t : targets) {
    // The rectangle or region is the target window's own; children get all of theirs.
    if (flags & RDW_INVALIDATE) {
      if (t != h) InvalidateRect(t, nullptr, (flags & RDW_ERASE) != 0);
      else if (rgn) InvalidateRgn(t, rgn, (flags & RDW_ERASE) != 0);
      else InvalidateRect(t, r, (flags & RDW_ERASE) != 0);
    }
    if (flags & RDW_VALIDATE) {
      if (t != h || (!rgn && !r)) ValidateRect(t, nullptr);
      else if (rgn) ValidateRgn(t, rgn);
      else ValidateRect(t, r);
    }
  }
  if (flags & RDW_UPDATENOW)
    for (HWND t : targets) UpdateWindow(t);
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

BOOL WINAPI GetUpdateRect(HWND h, LPRECT r, BOOL erase) {
  RECT box{0, 0, 0, 0};
  bool eraseDue = false;
  {
    std::lock_guard lk(PaintLock());
    HRGN rgn = IsWindow(h) ? UpdateRegionOf(h) : nullptr;
    if (!rgn) return FALSE;
    GetRgnBox(rgn, &box);
    std::lock_guard lk2(Lock());
    if (Window* w = Find(h)) eraseDue = w->erase;
  }
  if (erase && eraseDue && !IsRectEmpty(&box)) {
    HDC dc = GetDC(h);
    if (dc) {
      IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
      if (EraseThrough(h, dc)) {
        std::lock_guard lk(Lock());
        if (Window* w = Find(h)) w->erase = false;
      }
      ReleaseDC(h, dc);
    }
  }
  if (r) *r = box;
  return !IsRectEmpty(&box);
}

int WINAPI GetUpdateRgn(HWND h, HRGN out, BOOL erase) {
  int kind;
  {
    std::lock_guard lk(PaintLock());
    HRGN rgn = IsWindow(h) ? UpdateRegionOf(h) : nullptr;
    if (!rgn || !out) return ERROR;
    kind = CombineRgn(out, rgn, nullptr, RGN_COPY);
  }
  if (erase && kind != NULLREGION) GetUpdateRect(h, nullptr, TRUE);
  return kind;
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

// Takes the update region: rcPaint is its bounds, the DC draws only inside it,
// WM_ERASEBKGND comes first when an invalidation asked for erasing, and the window
// is valid afterwards.
HDC WINAPI BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HRGN taken = CreateRectRgn(0, 0, 0, 0);
  bool erase = false;
  {
    std::lock_guard lk(PaintLock());
    if (HRGN rgn = UpdateRegionOf(h)) {
      CombineRgn(taken, rgn, nullptr, RGN_COPY);
      SetRectRgn(rgn, 0, 0, 0, 0);
    }
    {
      std::lock_guard lk2(Lock());
      if (Window* w = Find(h)) {
        erase = w->erase;
        w->erase = false;
        w->needPaint = false;
      }
    }
  }
  GetRgnBox(taken, &ps->rcPaint);
  ps->hdc = GetDC(h);
  if (ps->hdc) {
    SelectClipRgn(ps->hdc, taken);
    if (erase) ps->fErase = !EraseThrough(h, ps->hdc);
  }
  DeleteObject(taken);
  return ps->hdc;
}

BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(h, ps->hdc);
  return TRUE;
}
