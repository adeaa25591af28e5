// Where a display back end plugs into the window manager.
//
// The window manager keeps every window (class, styles, rectangle, owner, parent,
// visibility, the z-order of top-level windows). A back end (headless or X11, in the
// drawing layer) registers one Backend; the window manager calls it after each
// change, on the thread that made the change, without holding its own locks. The
// back end turns real input into the synthetic-input calls of win32_test.h (or
// tests call those directly), and serves device contexts for GetDC/BeginPaint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32::display {

struct WindowInfo {
  HWND hwnd;
  std::u16string className;
  std::u16string title;
  RECT rect;  // screen coordinates
  DWORD style;
  DWORD exStyle;
  bool visible;
  bool iconic;
  HWND owner;
  BYTE layeredAlpha;  // from SetLayeredWindowAttributes (255 when unset)
  // SetLayeredWindowAttributes was called since WS_EX_LAYERED was set: the window
  // shows what it paints at that alpha, and UpdateLayeredWindow fails.
  bool layeredByAttributes;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void WindowCreated(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  // Position, size, visibility, z-order, styles or title changed.
  virtual void WindowChanged(HWND) {}
  virtual void WindowInvalidated(HWND) {}
  virtual void CursorChanged(HCURSOR) {}
  // Device contexts of a window's client area (null when the back end has none).
  virtual HDC GetDC(HWND) { return nullptr; }
  virtual int ReleaseDC(HWND, HDC) { return 0; }
  // Whether a layered window lets the mouse through at `windowPoint` (its own
  // coordinates): its last pushed image is fully transparent there.
  virtual bool PassesMouseThrough(HWND, POINT /*windowPoint*/) { return false; }
};

// Installs the back end (null removes it). The back end outlives its use.
void SetBackend(Backend* backend);
Backend* GetBackend();

// Top-level windows of this process, front to back (top-most first).
std::vector<WindowInfo> TopLevelWindows();
bool GetWindowInfo(HWND hwnd, WindowInfo& out);
// The child windows of `parent`, front to back.
std::vector<HWND> ChildWindows(HWND parent);

// The desktop's pixels per logical inch (LOGPIXELSX/Y), settable by tests.
int DesktopDpi();

}  // namespace platform::win32::display
