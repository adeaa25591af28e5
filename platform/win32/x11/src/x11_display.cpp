// The X11 display back end. Every visible top-level window gets an X window at its
// screen rectangle showing what the window shows: a layered window's pushed image,
// or what the window and its children painted (with per-pixel alpha on a 32-bit
// visual, over the desktop colour otherwise). A thread
// reads the server's events: exposures redraw, mouse and keys become the synthetic
// input of the window manager, so the program sees the same messages as under tests.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/gdi_test.h"
#include "platform/win32_display.h"
#include "platform/win32_test.h"
#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

extern "C" {
// Referenced by the link options so that the start-up choice below is kept.
int varen_x11_display_linked = 0;
}

namespace platform::win32::x11 {
namespace {

namespace display = platform::win32::display;
namespace gt = platform::win32::gdi::test;
namespace wt = platform::win32::test;

int ShiftOf(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Scales an 8-bit channel into the bits of `mask`.
unsigned long Channel(uint32_t c, unsigned long mask) {
  if (!mask) return 0;
  int s = ShiftOf(mask);
  unsigned long m = mask >> s;
  return ((c * m + 127) / 255) << s;
}

int VirtualKey(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<int>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<int>('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<int>('0' + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F12) return static_cast<int>(VK_F1 + (k - XK_F1));
  switch (k) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Insert: return VK_INSERT;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_space: return VK_SPACE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
    default: return 0;
  }
}

unsigned int FontCursorFor(const std::string& name) {
  if (name == "IDC_HAND") return XC_hand2;
  if (name == "IDC_IBEAM") return XC_xterm;
  if (name == "IDC_WAIT" || name == "IDC_APPSTARTING") return XC_watch;
  if (name == "IDC_SIZEALL") return XC_fleur;
  if (name == "IDC_SIZEWE") return XC_sb_h_double_arrow;
  if (name == "IDC_SIZENS") return XC_sb_v_double_arrow;
  if (name == "IDC_CROSS") return XC_crosshair;
  if (name == "IDC_NO") return XC_X_cursor;
  return XC_left_ptr;
}

class X11Backend : public display::Backend {
 public:
  bool Open(const std::string& name) {
    XInitThreads();
    dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy_) return false;
    screen_ = DefaultScreen(dpy_);
    markAtom_ = XInternAtom(dpy_, kInputMarkAtom, False);
    XVisualInfo vi{};
    argb_ = XMatchVisualInfo(dpy_, screen_, 32, TrueColor, &vi) != 0;
    if (argb_) {
      visual_ = vi.visual;
      depth_ = 32;
      colormap_ = XCreateColormap(dpy_, RootWindow(dpy_, screen_), visual_, AllocNone);
    } else {
      visual_ = DefaultVisual(dpy_, screen_);
      depth_ = DefaultDepth(dpy_, screen_);
      colormap_ = DefaultColormap(dpy_, screen_);
    }
    if (pipe(wake_) != 0) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return false;
    }
    inner_ = display::GetBackend();
    if (!inner_) {
      gt::UseHeadless();
      inner_ = display::GetBackend();
    }
    display::SetBackend(this);
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    for (const auto& w : display::TopLevelWindows()) WindowChanged(w.hwnd);
    return true;
  }

  void Close() {
    display::SetBackend(inner_);
    stop_ = true;
    char c = 0;
    if (write(wake_[1], &c, 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    std::lock_guard lk(mu_);
    for (auto& [h, w] : windows_) XDestroyWindow(dpy_, w.xid);
    windows_.clear();
    byX_.clear();
    if (cursor_) XFreeCursor(dpy_, cursor_);
    cursor_ = 0;
    if (argb_) XFreeColormap(dpy_, colormap_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

  bool Argb() const { return argb_; }
  long InputMark() const { return mark_.load(); }

  unsigned long WindowOf(HWND h) {
    std::lock_guard lk(mu_);
    auto it = windows_.find(h);
    return it == windows_.end() ? 0 : it->second.xid;
  }

  void WindowCreated(HWND h) override {
    if (inner_) inner_->WindowCreated(h);
    WindowChanged(h);
  }

  void WindowDestroyed(HWND h) override {
    {
      std::lock_guard lk(mu_);
      auto it = windows_.find(h);
      if (it != windows_.end()) {
        byX_.erase(it->second.xid);
        XDestroyWindow(dpy_, it->second.xid);
        windows_.erase(it);
        XFlush(dpy_);
      }
    }
    if (inner_) inner_->WindowDestroyed(h);
  }

  void WindowChanged(HWND h) override {
    if (inner_) inner_->WindowChanged(h);
    display::WindowInfo info;
    if (!display::GetWindowInfo(h, info) || (info.style & WS_CHILD)) return;
    int w = std::max<LONG>(1, info.rect.right - info.rect.left);
    int hgt = std::max<LONG>(1, info.rect.bottom - info.rect.top);
    bool shown = info.visible && !info.iconic;
    std::lock_guard lk(mu_);
    auto it = windows_.find(h);
    if (it == windows_.end()) {
      if (!shown) return;
      XSetWindowAttributes a{};
      a.colormap = colormap_;
      a.border_pixel = 0;
      a.background_pixel = 0;
      a.override_redirect = (info.style & WS_CAPTION) != WS_CAPTION;
      a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     KeyReleaseMask | StructureNotifyMask;
      Window xid = XCreateWindow(dpy_, RootWindow(dpy_, screen_), info.rect.left, info.rect.top, w, hgt, 0,
                                 depth_, InputOutput, visual_,
                                 CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
      if (cursor_) XDefineCursor(dpy_, xid, cursor_);
      std::string title;
      for (char16_t c : info.title) title += c < 0x80 ? static_cast<char>(c) : '?';
      XStoreName(dpy_, xid, title.c_str());
      it = windows_.emplace(h, Shown{xid, false, info.rect}).first;
      byX_[xid] = h;
    }
    Shown& s = it->second;
    if (s.rect.left != info.rect.left || s.rect.top != info.rect.top || s.rect.right != info.rect.right ||
        s.rect.bottom != info.rect.bottom) {
      XMoveResizeWindow(dpy_, s.xid, info.rect.left, info.rect.top, w, hgt);
      s.rect = info.rect;
    }
    if (shown && !s.mapped) {
      XMapRaised(dpy_, s.xid);
      s.mapped = true;
      DrawLocked(h, s);
    } else if (!shown && s.mapped) {
      XUnmapWindow(dpy_, s.xid);
      s.mapped = false;
    }
    RestackLocked();
    XSync(dpy_, False);
  }

  void WindowInvalidated(HWND h) override {
    if (inner_) inner_->WindowInvalidated(h);
    std::lock_guard lk(mu_);
    auto it = windows_.find(h);
    if (it == windows_.end()) return;
    DrawLocked(h, it->second);
    XSync(dpy_, False);
  }

  void CursorChanged(HCURSOR c) override {
    if (inner_) inner_->CursorChanged(c);
    std::lock_guard lk(mu_);
    Cursor next = XCreateFontCursor(dpy_, FontCursorFor(wt::CursorName(c)));
    for (auto& [h, w] : windows_) XDefineCursor(dpy_, w.xid, next);
    if (cursor_) XFreeCursor(dpy_, cursor_);
    cursor_ = next;
    XFlush(dpy_);
  }

  HDC GetDC(HWND h) override { return inner_ ? inner_->GetDC(h) : nullptr; }
  // Painting ends with the DC's release: the top-level window shows it at once.
  int ReleaseDC(HWND h, HDC dc) override {
    int r = inner_ ? inner_->ReleaseDC(h, dc) : 0;
    if (HWND top = h ? GetAncestor(h, GA_ROOT) : nullptr) {
      std::lock_guard lk(mu_);
      auto it = windows_.find(top);
      if (it != windows_.end() && it->second.mapped) {
        DrawLocked(top, it->second);
        XFlush(dpy_);
      }
    }
    return r;
  }
  bool PassesMouseThrough(HWND h, POINT p) override { return inner_ && inner_->PassesMouseThrough(h, p); }

 private:
  struct Shown {
    Window xid;
    bool mapped;
    RECT rect;
  };

  // Keeps the X stacking order of the windows as the window manager's z-order.
  void RestackLocked() {
    std::vector<Window> order;
    for (const auto& w : display::TopLevelWindows()) {
      auto it = windows_.find(w.hwnd);
      if (it != windows_.end() && it->second.mapped) order.push_back(it->second.xid);
    }
    if (order.size() > 1) XRestackWindows(dpy_, order.data(), static_cast<int>(order.size()));
  }

  void DrawLocked(HWND h, Shown& s) {
    gt::LayeredImage img = gt::ShownImageOf(h);
    if (!img.valid || img.width <= 0 || img.height <= 0) return;
    uint32_t desk = GetSysColor(COLOR_DESKTOP);
    uint32_t dr = desk & 0xFF, dg = (desk >> 8) & 0xFF, db = (desk >> 16) & 0xFF;
    auto* data = static_cast<char*>(std::calloc(static_cast<size_t>(img.width) * img.height, 4));
    if (!data) return;
    XImage* xi = XCreateImage(dpy_, visual_, depth_, ZPixmap, 0, data, img.width, img.height, 32, 0);
    if (!xi) {
      std::free(data);
      return;
    }
    // Every channel's value in the visual's bits, and (on a visual without alpha) the
    // desktop colour each alpha lets through, are looked up from tables made once per
    // draw: the same values Channel and the blend give pixel by pixel, at a fraction
    // of a window's worth of divisions.
    const unsigned long amask = ~(visual_->red_mask | visual_->green_mask | visual_->blue_mask) & 0xFFFFFFFFul;
    std::array<unsigned long, 256> toR, toG, toB, toA;
    std::array<uint8_t, 256> underR, underG, underB;
    for (uint32_t c = 0; c < 256; ++c) {
      toR[c] = Channel(c, visual_->red_mask);
      toG[c] = Channel(c, visual_->green_mask);
      toB[c] = Channel(c, visual_->blue_mask);
      toA[c] = Channel(c, amask);
      underR[c] = static_cast<uint8_t>((dr * (255 - c) + 127) / 255);
      underG[c] = static_cast<uint8_t>((dg * (255 - c) + 127) / 255);
      underB[c] = static_cast<uint8_t>((db * (255 - c) + 127) / 255);
    }
    // A 32-bit image in the host's byte order takes each pixel as one store.
    const bool direct =
        std::endian::native == std::endian::little && xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst;
    for (int y = 0; y < img.height; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(xi->data + static_cast<size_t>(y) * xi->bytes_per_line);
      for (int x = 0; x < img.width; ++x) {
        uint32_t p = img.Shown(x, y);  // premultiplied BGRA
        uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        unsigned long px;
        if (argb_) {
          // A 32-bit visual takes premultiplied ARGB, the alpha in the bits no colour uses.
          px = toR[r] | toG[g] | toB[b] | toA[a];
        } else {
          r = std::min<uint32_t>(255, r + underR[a]);
          g = std::min<uint32_t>(255, g + underG[a]);
          b = std::min<uint32_t>(255, b + underB[a]);
          px = toR[r] | toG[g] | toB[b];
        }
        if (direct)
          line[x] = static_cast<uint32_t>(px);
        else
          XPutPixel(xi, x, y, px);
      }
    }
    GC gc = XCreateGC(dpy_, s.xid, 0, nullptr);
    XPutImage(dpy_, s.xid, gc, xi, 0, 0, 0, 0, img.width, img.height);
    XFreeGC(dpy_, gc);
    XDestroyImage(xi);
  }

  void Loop() {
    int fd = ConnectionNumber(dpy_);
    while (!stop_) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (!XPending(dpy_)) {
        if (poll(fds, 2, 200) < 0) continue;
        if (stop_) break;
      }
      while (!stop_ && XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        Handle(ev);
      }
    }
  }

  // Screen coordinates of an event: the server's root coordinates, or for an event
  // sent by a client (which carries none) the window's rectangle plus the event's
  // point. Root coordinates matter while a window moves under a grab.
  bool Target(Window xid, int ex, int ey, HWND& h, int& sx, int& sy, const XEvent* ev = nullptr, int rx = 0,
              int ry = 0) {
    std::lock_guard lk(mu_);
    auto it = byX_.find(xid);
    if (it == byX_.end()) return false;
    h = it->second;
    if (ev && !ev->xany.send_event) {
      sx = rx;
      sy = ry;
      return true;
    }
    const RECT& r = windows_[h].rect;
    sx = r.left + ex;
    sy = r.top + ey;
    return true;
  }

  void Handle(XEvent& ev) {
    HWND h = nullptr;
    int x = 0, y = 0;
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) {
          std::lock_guard lk(mu_);
          auto it = byX_.find(ev.xexpose.window);
          if (it != byX_.end()) DrawLocked(it->second, windows_[it->second]);
          XFlush(dpy_);
        }
        break;
      case ButtonPress:
        if (!Target(ev.xbutton.window, ev.xbutton.x, ev.xbutton.y, h, x, y, &ev, ev.xbutton.x_root, ev.xbutton.y_root)) break;
        if (ev.xbutton.button == Button1) wt::LeftDown(x, y);
        else if (ev.xbutton.button == Button3) wt::RightDown(x, y);
        else if (ev.xbutton.button == Button4) wt::Wheel(x, y, WHEEL_DELTA);
        else if (ev.xbutton.button == Button5) wt::Wheel(x, y, -WHEEL_DELTA);
        break;
      case ButtonRelease:
        if (!Target(ev.xbutton.window, ev.xbutton.x, ev.xbutton.y, h, x, y, &ev, ev.xbutton.x_root, ev.xbutton.y_root)) break;
        if (ev.xbutton.button == Button1) wt::LeftUp(x, y);
        else if (ev.xbutton.button == Button3) wt::RightUp(x, y);
        break;
      case MotionNotify:
        if (Target(ev.xmotion.window, ev.xmotion.x, ev.xmotion.y, h, x, y, &ev, ev.xmotion.x_root, ev.xmotion.y_root))
          wt::MouseMove(x, y);
        break;
      case KeyPress:
      case KeyRelease: {
        if (!Target(ev.xkey.window, 0, 0, h, x, y)) break;
        char text[8] = {};
        KeySym sym = 0;
        int n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr);
        int vk = VirtualKey(XLookupKeysym(&ev.xkey, 0));
        if (ev.type == KeyPress) {
          // A key with a virtual-key code becomes WM_KEYDOWN, and TranslateMessage in
          // the program's loop makes its WM_CHAR, as on Windows. Printable characters
          // of keys without a code here arrive as WM_CHAR alone.
          if (vk) wt::KeyDown(vk);
          else if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && static_cast<unsigned char>(text[0]) < 0x7F)
            wt::Char(static_cast<char16_t>(static_cast<unsigned char>(text[0])));
        } else if (vk) {
          wt::KeyUp(vk);
        }
        break;
      }
      case ClientMessage:
        // A client's mark after its input: every event it caused before is handled.
        if (ev.xclient.message_type == markAtom_ && ev.xclient.format == 32) mark_.store(ev.xclient.data.l[0]);
        break;
      default:
        break;
    }
  }

  Display* dpy_ = nullptr;
  Atom markAtom_ = 0;
  std::atomic<long> mark_{0};
  int screen_ = 0;
  bool argb_ = false;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  Colormap colormap_ = 0;
  Cursor cursor_ = 0;
  display::Backend* inner_ = nullptr;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<HWND, Shown> windows_;
  std::map<Window, HWND> byX_;
};

std::mutex gMu;
X11Backend* gActive = nullptr;

// VAREN_DISPLAY=x11 at start-up chooses this back end when a server answers.
[[maybe_unused]] const bool gStartup = [] {
  const char* v = std::getenv("VAREN_DISPLAY");
  if (v && std::strcmp(v, "x11") == 0) UseX11();
  return true;
}();

}  // namespace

bool UseX11(const std::string& displayName) {
  std::lock_guard lk(gMu);
  if (gActive) return true;
  auto* b = new X11Backend;
  if (!b->Open(displayName)) {
    delete b;
    return false;
  }
  gActive = b;
  return true;
}

void StopX11() {
  std::lock_guard lk(gMu);
  if (!gActive) return;
  gActive->Close();
  delete gActive;
  gActive = nullptr;
}

bool Active() {
  std::lock_guard lk(gMu);
  return gActive != nullptr;
}

unsigned long XWindowOf(HWND hwnd) {
  std::lock_guard lk(gMu);
  return gActive ? gActive->WindowOf(hwnd) : 0;
}

long InputMark() {
  std::lock_guard lk(gMu);
  return gActive ? gActive->InputMark() : 0;
}

bool UsesArgbVisual() {
  std::lock_guard lk(gMu);
  return gActive && gActive->Argb();
}

}  // namespace platform::win32::x11
