// The size of an X server's screen, for the window manager's screen under the X11
// back end (kept apart: the X11 headers clash with the drawing layer's).
#pragma once

namespace varen_panel {

// False when no server answers on `displayName`.
bool X11ScreenSize(const char* displayName, int* width, int* height);

}  // namespace varen_panel
