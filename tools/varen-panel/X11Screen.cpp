#include "X11Screen.h"

#include <X11/Xlib.h>

namespace varen_panel {

bool X11ScreenSize(const char* displayName, int* width, int* height) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return false;
  *width = DisplayWidth(display, DefaultScreen(display));
  *height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  return true;
}

}  // namespace varen_panel
