// The X11 display back end: one real X window per visible top-level window, showing
// the window's last layered image, with real mouse, wheel and keyboard input turned
// into the same window messages as the synthetic-input calls of win32_test.h.
//
// Chosen at start-up when the environment holds VAREN_DISPLAY=x11 (DISPLAY names the
// server), or by calling UseX11. The headless back end stays the default: it still
// keeps every image and serves window DCs under this one.
#pragma once

#include <string>

#include <windows.h>

namespace platform::win32::x11 {

// Connects to the server (`displayName`, or DISPLAY when empty) and installs the
// back end. False, with the previous back end kept, when no server answers.
bool UseX11(const std::string& displayName = "");
// Closes every X window and the connection, and puts the previous back end back.
void StopX11();
bool Active();

// Test API: the X window showing `hwnd` (0 when none), and whether images are shown
// with per-pixel alpha (a 32-bit visual) or composed over the desktop colour.
unsigned long XWindowOf(HWND hwnd);
bool UsesArgbVisual();

// A client that sends real input (XTest) and wants to know when it was handled sends,
// after it, a ClientMessage of type kInputMarkAtom (format 32, data.l[0] a number that
// grows) to any of the back end's windows: the back end handles events in the order
// the server delivers them, so once InputMark() answers that number every event the
// input caused has become window messages.
inline constexpr const char* kInputMarkAtom = "VAREN_INPUT_MARK";
long InputMark();

}  // namespace platform::win32::x11
