/*
 * Starts an Xvfb server for a test and reads back what it shows, as a client apart from the code
 * under test. The constructor does the whole start, so the display name, running flag and error
 * text are settled when it returns; the destructor ends the process. The readers share no state
 * with the server object: they take a display name and use a connection opened for that one call.
 * A title search gives a window id, which the pixel reader turns into a size and 0xFFRRGGBB
 * values.
 */
#include "platform/x11_testing.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::win32::x11::test {

namespace {

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// Scales one colour field of a pixel to 0..255. With mask 0xF800 the shift is 11 and the mask
// becomes 31, so a field of 16 gives 16 * 255 / 31 = 131. A zero mask must leave early: the loop
// would never find a set bit.
unsigned Channel(unsigned long px, unsigned long mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return static_cast<unsigned>(((px >> s) & mask) * 255 / mask);
}

}  // namespace

XvfbServer::XvfbServer() {
  const std::string xvfb = FindXvfb();
  installed_ = !xvfb.empty();
  if (!installed_) {
    error_ = "Xvfb is not installed";
    return;
  }
  // The server picks a free display itself and writes its number to a pipe once it
  // accepts connections (-displayfd): tests started side by side never choose the same
  // number, nor probe a display another test's server answers on.
  int ready[2];
  if (pipe(ready) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    close(ready[0]);
    close(ready[1]);
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    // -noreset: the server would otherwise reset when its last client leaves (the probe
    // below, or a test's first connection), refusing connections while it does.
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24", "-nolisten",
          "tcp", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The parent must drop its write end, or read would not report end of file when the server dies.
  close(ready[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{ready[0], POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Clamped because a negative timeout makes poll wait without limit.
    if (poll(&wait, 1, left > 0 ? left : 0) <= 0) break;
    char c = 0;
    const ssize_t got = read(ready[0], &c, 1);
    if (got <= 0) break;  // the server exited or closed the pipe without a number
    if (c == '\n') {
      if (!number.empty()) break;
      continue;
    }
    if (c < '0' || c > '9') break;
    number += c;
  }
  close(ready[0]);
  if (number.empty() || number.size() > 6) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so the destructor must not signal this pid again. In the other branch
      // pid_ stays set and the destructor ends the server.
      pid_ = -1;
      error_ = "Xvfb exited before it answered";
    } else {
      error_ = "Xvfb did not tell its display";
    }
    return;
  }
  name_ = ":" + number;
  if (Display* probe = XOpenDisplay(name_.c_str())) {
    XCloseDisplay(probe);
    running_ = true;
    return;
  }
  error_ = "Xvfb did not answer on " + name_;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If the loop above already reaped the child, this returns -1 and the kill is skipped. 0 means
  // it outlived about two seconds of SIGTERM.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

std::vector<uint32_t> ShownOnServer(const std::string& displayName, HWND hwnd, int* width, int* height) {
  *width = *height = 0;
  const Window xid = XWindowOf(hwnd);
  if (!xid) return {};
  return ShownInXWindow(displayName, xid, width, height);
}

// Pixels come row by row, (x, y) at y * width + x. On failure the result is empty and both sizes
// stay 0.
std::vector<uint32_t> ShownInXWindow(const std::string& displayName, unsigned long xid, int* width, int* height) {
  *width = *height = 0;
  if (!xid) return {};
  Display* peer = XOpenDisplay(displayName.c_str());
  if (!peer) return {};
  std::vector<uint32_t> pixels;
  XWindowAttributes wa;
  if (XGetWindowAttributes(peer, xid, &wa)) {
    if (XImage* image = XGetImage(peer, xid, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap)) {
      const Visual* v = wa.visual;
      pixels.reserve(static_cast<size_t>(wa.width) * wa.height);
      for (int y = 0; y < wa.height; ++y)
        for (int x = 0; x < wa.width; ++x) {
          const unsigned long px = XGetPixel(image, x, y);
          // Alpha is forced to opaque, whatever the window's own pixel holds there.
          pixels.push_back(0xFF000000u | Channel(px, v->red_mask) << 16 | Channel(px, v->green_mask) << 8 |
                           Channel(px, v->blue_mask));
        }
      XDestroyImage(image);
      *width = wa.width;
      *height = wa.height;
    }
  }
  XCloseDisplay(peer);
  return pixels;
}

unsigned long FindTopLevelByTitle(const std::string& displayName, const std::string& title) {
  Display* peer = XOpenDisplay(displayName.c_str());
  if (!peer) return 0;
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (XQueryTree(peer, DefaultRootWindow(peer), &root, &parent, &children, &count)) {
    // Looks only at direct children of the root, bottom of the stack first, so of two equal titles
    // the lower window wins.
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(peer, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(peer);
  return found;
}

}  // namespace platform::win32::x11::test
