// Test API of the X11 back end for the tests of other components: a private Xvfb
// server for one test, and what the server shows for a window, read back through a
// connection of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32::x11::test {

// Starts Xvfb (1024 x 768, 24 bits, no TCP) on a free display number and waits up to
// 15 s for it to answer; stops it when the object goes. Installed() is false when
// there is no Xvfb on the machine (the caller skips); Running() tells whether the
// server answered, Error() why not.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Installed() const { return installed_; }
  bool Running() const { return running_; }
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

 private:
  bool installed_ = false;
  bool running_ = false;
  std::string name_;
  std::string error_;
  int pid_ = -1;
};

// The pixels the server at `displayName` shows in the X window of `hwnd`, as opaque
// BGRA (0xFFRRGGBB) top row first; empty when the window has no X window or the
// server cannot be read.
std::vector<uint32_t> ShownOnServer(const std::string& displayName, HWND hwnd, int* width, int* height);

// For a program running in another process: the top-level X window (a child of the
// root) whose name is `title` (UTF-8), 0 when the server has none or cannot be
// reached; and what the server shows in an X window, in the form of ShownOnServer.
unsigned long FindTopLevelByTitle(const std::string& displayName, const std::string& title);
std::vector<uint32_t> ShownInXWindow(const std::string& displayName, unsigned long xid, int* width, int* height);

}  // namespace platform::win32::x11::test
