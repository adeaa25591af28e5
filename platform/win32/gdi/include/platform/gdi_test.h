// Test API of the drawing layer: what each layered window last showed, the virtual
// screen the headless back end composes, and PNG output for inspection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32::gdi::test {

// The last buffer pushed with UpdateLayeredWindow: premultiplied BGRA pixels, top row
// first, exactly as the source DC held them, with the overall alpha of the push.
struct LayeredImage {
  bool valid = false;
  int width = 0, height = 0;
  POINT position{0, 0};  // screen position of the window's top-left
  BYTE constantAlpha = 255;
  DWORD flags = 0;
  int pushes = 0;  // number of successful pushes to this window
  std::vector<uint32_t> pixels;
  // The pixel as the screen shows it: premultiplied, scaled by the overall alpha.
  uint32_t Shown(int x, int y) const;
};

LayeredImage LayeredImageOf(HWND hwnd);

// What a top-level window shows, in the same form: a layered window's last pushed
// image; otherwise what it and its visible children last painted (opaque, children
// clipped to their parents), at the overall alpha of SetLayeredWindowAttributes for a
// window layered that way. `valid` is false while nothing was painted or pushed.
LayeredImage ShownImageOf(HWND hwnd);

// What the window's own device contexts (BeginPaint, GetDC) last left, without its
// children, also for a layered window whose screen shows its pushed image instead.
// `valid` is false while nothing was painted.
LayeredImage PaintedImageOf(HWND hwnd);

// The virtual screen (desktop colour under what every visible top-level window
// shows, back to front), opaque BGRA top row first, of the screen's size.
std::vector<uint32_t> ComposeScreen(int* width, int* height);

// Writes BGRA pixels (premultiplied or not, as `premultiplied` says) to a PNG file.
bool SavePng(const std::string& hostPath, const std::vector<uint32_t>& pixels, int width, int height,
             bool premultiplied);

// Installs the headless back end (the default when nothing else was installed).
void UseHeadless();

}  // namespace platform::win32::gdi::test
