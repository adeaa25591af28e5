// Pointer, buttons and keys as a person gives them: on the headless back end the
// synthetic input of the window manager; on an X server real input events (XTest),
// which the X11 back end turns into the same messages, so a script runs the same on
// both.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "Controls.h"
#include "UiThread.h"
#include "platform/win32_test.h"
#if VAREN_PANEL_X11
#include "X11Screen.h"
#include "platform/x11_display.h"
#endif

namespace varen_panel {

class PersonInput {
 public:
  virtual ~PersonInput() = default;
  virtual void Move(POINT at) = 0;
  virtual void Button(unsigned button, bool down) = 0;  // 1 left, 3 right
  // False for a key or character this keyboard cannot give.
  virtual bool Key(int virtualKey, bool down) = 0;
  virtual bool Character(char c) = 0;
  // Until all input sent so far became window messages (false when not in time).
  virtual bool Delivered() = 0;
  // A click at a point with either button, `times` clicks at once (2: a double click).
  void Click(POINT at, unsigned button, int times) {
    Move(at);
    for (int i = 0; i < times; ++i) {
      Button(button, true);
      Button(button, false);
    }
  }
};

class HeadlessInput : public PersonInput {
 public:
  void Move(POINT at) override {
    at_ = at;
    t::MouseMove(at.x, at.y);
  }
  void Button(unsigned button, bool down) override {
    if (button == 1) {
      down ? t::LeftDown(at_.x, at_.y) : t::LeftUp(at_.x, at_.y);
    } else {
      down ? t::RightDown(at_.x, at_.y) : t::RightUp(at_.x, at_.y);
    }
  }
  bool Key(int virtualKey, bool down) override {
    down ? t::KeyDown(virtualKey) : t::KeyUp(virtualKey);
    return true;
  }
  // As the keyboard gives it: a letter, digit or space as its key (a capital with
  // Shift held), whose WM_CHAR the program's loop makes; any other character as the
  // WM_CHAR alone.
  bool Character(char c) override {
    const bool capital = c >= 'A' && c <= 'Z';
    if (capital || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') {
      const int vk = c >= 'a' && c <= 'z' ? c - 32 : c;
      if (capital) t::KeyDown(VK_SHIFT);
      t::KeyDown(vk);
      t::KeyUp(vk);
      if (capital) t::KeyUp(VK_SHIFT);
    } else {
      t::Char(static_cast<char16_t>(c));
    }
    return true;
  }
  bool Delivered() override { return true; }

 private:
  POINT at_{0, 0};
};

#if VAREN_PANEL_X11
class XTestInput : public PersonInput {
 public:
  bool Open(const char* displayName, std::string* error) { return x_.Open(displayName, error); }
  void Move(POINT at) override { x_.Move(at.x, at.y); }
  void Button(unsigned button, bool down) override { x_.Button(button, down); }
  bool Key(int virtualKey, bool down) override {
    FocusActive();
    return x_.Key(virtualKey, down);
  }
  bool Character(char c) override {
    FocusActive();
    return x_.Character(c);
  }
  bool Delivered() override {
    unsigned long xid = 0;
    for (const display::WindowInfo& w : SeenWindows()) {
      if ((xid = platform::win32::x11::XWindowOf(w.hwnd)) != 0) break;
    }
    if (xid == 0) return true;  // no window of the panel's shows: the input reached none
    const long mark = x_.Mark(xid, platform::win32::x11::kInputMarkAtom);
    const auto deadline = Clock::now() + kCallDeadline;
    while (platform::win32::x11::InputMark() < mark) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  // The keys go to the X window of the active window, as a window manager gives them.
  void FocusActive() { x_.Focus(platform::win32::x11::XWindowOf(::GetActiveWindow())); }
  X11Input x_;
};
#endif

}  // namespace varen_panel
