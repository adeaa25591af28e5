/*
 * Reads an X server's screen and plays mouse and keyboard input into it through Xlib. The two
 * screen functions open a connection for a single call and close it before they return. The input
 * object instead holds one connection from a successful Open until its destructor, and its other
 * methods rely on that connection. Sharing it keeps input, focus changes and marks in the order
 * they were sent.
 */
#include "X11Screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace varen_panel {

namespace {

Display* Dpy(void* d) { return static_cast<Display*>(d); }

// The key symbol of a Windows virtual-key code (0 for one without).
KeySym SymOfVirtualKey(int vk) {
  // Letters map to the lower-case symbol, the one their key gives without Shift: 'C' becomes XK_a
  // + 2, which is XK_c. Shift has to be sent as a key of its own.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x09: return XK_Tab;
    case 0x20: return XK_space;
    case 0x08: return XK_BackSpace;
    case 0x2E: return XK_Delete;
    case 0x2D: return XK_Insert;
    case 0x24: return XK_Home;
    case 0x23: return XK_End;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x10: return XK_Shift_L;    // VK_SHIFT
    case 0x11: return XK_Control_L;  // VK_CONTROL
    case 0x12: return XK_Alt_L;      // VK_MENU
    default: return 0;
  }
}

}  // namespace

bool X11ScreenSize(const char* displayName, int* width, int* height) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return false;
  *width = DisplayWidth(display, DefaultScreen(display));
  *height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  return true;
}

// Writes `width` and `height` only when the image was read; on failure they keep the caller's
// values.
std::vector<std::uint32_t> X11ScreenPixels(const char* displayName, int* width, int* height) {
  std::vector<std::uint32_t> pixels;
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return pixels;
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image != nullptr) {
    pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        // Scales one colour field to 0..255, whatever its width. With the mask 0xF800 the shift is
        // 11 and `top` is 31, so a field of 16 gives 16 * 255 / 31 = 131 and 31 gives 255. An
        // empty mask must return early, as the loop below would find no set bit to stop at.
        const auto channel = [&](unsigned long mask) -> std::uint32_t {
          if (mask == 0) return 0;
          int shift = 0;
          while (((mask >> shift) & 1) == 0) ++shift;
          const unsigned long top = mask >> shift;
          return static_cast<std::uint32_t>(((p & mask) >> shift) * 255 / top);
        };
        pixels[static_cast<std::size_t>(y) * w + x] =
            0xFF000000u | channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
      }
    }
    XDestroyImage(image);
    *width = w;
    *height = h;
  }
  XCloseDisplay(display);
  return pixels;
}

X11Input::~X11Input() {
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
}

bool X11Input::Open(const char* displayName, std::string* error) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) {
    *error = "no X server answers";
    return false;
  }
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    *error = "the X server has no XTest extension";
    return false;
  }
  // Stored only once XTest is known to be there, so after a failed first Open the destructor finds
  // null and closes nothing twice.
  display_ = display;
  return true;
}

void X11Input::Move(int x, int y) {
  Display* d = Dpy(display_);
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  // Xlib buffers requests; without the flush the motion could stay in this process.
  XFlush(d);
}

void X11Input::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(Dpy(display_), button, down ? True : False, CurrentTime);
  XFlush(Dpy(display_));
}

bool X11Input::Key(int virtualKey, bool down) {
  const KeySym sym = SymOfVirtualKey(virtualKey);
  const KeyCode code = sym != 0 ? XKeysymToKeycode(Dpy(display_), sym) : 0;
  // Zero stands for both an unmapped code and a symbol the keyboard map lacks; no event is sent
  // for either.
  if (code == 0) return false;
  XTestFakeKeyEvent(Dpy(display_), code, down ? True : False, CurrentTime);
  XFlush(Dpy(display_));
  return true;
}

bool X11Input::Character(char c) {
  Display* d = Dpy(display_);
  // Printable ASCII characters are their own key symbols.
  const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  // The key's unshifted symbol decides: for 'A' the key gives 'a' at level 0, so Shift is needed.
  const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  // Checked before the first event, so a refusal leaves no key pressed.
  if (shifted && shift == 0) return false;
  if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XFlush(d);
  return true;
}

void X11Input::Focus(unsigned long xid) {
  if (xid == 0) return;
  // Should the window stop being viewable, focus reverts to the pointer root.
  XSetInputFocus(Dpy(display_), xid, RevertToPointerRoot, CurrentTime);
  XFlush(Dpy(display_));
}

long X11Input::Mark(unsigned long xid, const char* atomName) {
  Display* d = Dpy(display_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XInternAtom(d, atomName, False);
  ev.xclient.format = 32;
  // Incremented before use, so the first mark is 1.
  ev.xclient.data.l[0] = ++mark_;
  XSendEvent(d, xid, False, NoEventMask, &ev);
  // Waits until the server has processed the requests, not until the window's owner has handled
  // the mark.
  XSync(d, False);
  return mark_;
}

}  // namespace varen_panel
