// The X server as a person meets it, for varen-panel under the X11 back end: the
// screen's size and pixels, and real input through XTest (kept apart: the X11 headers
// clash with the drawing layer's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varen_panel {

// False when no server answers on `displayName`.
bool X11ScreenSize(const char* displayName, int* width, int* height);

// What the server shows on its whole screen, as opaque BGRA (0xFFRRGGBB) top row
// first; empty when it cannot be read.
std::vector<std::uint32_t> X11ScreenPixels(const char* displayName, int* width, int* height);

// A connection of its own that sends XTest input: pointer motion and buttons at screen
// points, keys by Windows virtual-key code, printable ASCII characters with the keys
// (and Shift) that make them on the server's keyboard map.
class X11Input {
 public:
  X11Input() = default;
  ~X11Input();
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // False when no server answers or it has no XTest extension (`error` says which).
  bool Open(const char* displayName, std::string* error);
  void Move(int x, int y);
  void Button(unsigned button, bool down);  // 1 left, 3 right
  // False for a key the server's keyboard map has no key for.
  bool Key(int virtualKey, bool down);
  bool Character(char c);
  // Gives the window's keyboard focus to the X window `xid` (a panel window), as a
  // window manager does for the active window.
  void Focus(unsigned long xid);
  // Sends the back end's input mark (x11_display.h) to `xid` after everything sent so
  // far and answers its number.
  long Mark(unsigned long xid, const char* atomName);

 private:
  void* display_ = nullptr;
  long mark_ = 0;
};

}  // namespace varen_panel
