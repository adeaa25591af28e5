#include "platform/x11_testing.h"

#include <signal.h>
#include <sys/stat.h>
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

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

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
  for (int n = 90 + static_cast<int>(getpid() % 50); n < 400; ++n) {
    if (Exists("/tmp/.X" + std::to_string(n) + "-lock") || Exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    name_ = ":" + std::to_string(n);
    break;
  }
  if (name_.empty()) {
    error_ = "no free display number";
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    execl(xvfb.c_str(), "Xvfb", name_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "Xvfb exited before it answered";
      return;
    }
    if (Display* probe = XOpenDisplay(name_.c_str())) {
      XCloseDisplay(probe);
      running_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "Xvfb did not answer on " + name_;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

std::vector<uint32_t> ShownOnServer(const std::string& displayName, HWND hwnd, int* width, int* height) {
  *width = *height = 0;
  const Window xid = XWindowOf(hwnd);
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

}  // namespace platform::win32::x11::test
