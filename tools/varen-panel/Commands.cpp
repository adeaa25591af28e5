// The script's commands: each carried out as a person would, and answered in one line.
#include "Runner.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iterator>

#include "DriverInstance.h"
#include "SkinCheckbox.h"
#include "SkinComboBox.h"
#include "SkinMenu.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "devcfglink/devcfglink_test.h"
#include "hostos/driver_bench.h"
#include "platform/win32_test.h"
#if VAREN_PANEL_X11
#include "X11Screen.h"
#endif

namespace varen_panel {

void Runner::LayOutTaskbar() {
  if (taskbar_ != nullptr) return;
  const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
  const RECT bar{0, height - 40, width, height};
  // On a 1920 x 1080 screen the bar covers y 1040 to 1080 and the icon x 1800 to 1824, y 1048 to
  // 1072. The rectangle is set before the windows are made, because ClickTray places the pointer
  // by it whether or not they could be created.
  taskbarIcon_ = RECT{width - 120, height - 32, width - 96, height - 8};
  const HWND taskbar = ::CreateWindowExW(WS_EX_TOOLWINDOW, u"Shell_TrayWnd", u"", WS_POPUP, bar.left, bar.top, width,
                                         40, nullptr, nullptr, nullptr, nullptr);
  const HWND area =
      ::CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD, width - 200, 0, 200, 40, taskbar, nullptr, nullptr, nullptr);
  const HWND toolbar =
      ::CreateWindowExW(0, u"ToolbarWindow32", u"", WS_CHILD, 0, 0, 200, 40, area, nullptr, nullptr, nullptr);
  if (taskbar == nullptr || area == nullptr || toolbar == nullptr) return;
  taskbar_ = taskbar;
  // The toolbar's window object: system menu, title bar, menu bar, then the client
  // area with one element per icon.
  taskbarTree_ = t::AccessibleNode::CreateRoot(u"Notification Area", bar);
  taskbarTree_->AddObject(u"System");
  taskbarTree_->AddElement(u"", RECT{});
  taskbarTree_->AddObject(u"Application");
  t::AccessibleNode* icons = taskbarTree_->AddObject(u"Client");
  // Before the application object exists the element gets an empty name. Its rectangle is the one
  // ClickTray rests the pointer on, so the tree and the pointer agree on where the icon is.
  const std::u16string name = TheApp() != nullptr ? TheApp()->ApplicationName() : std::u16string();
  icons->AddElement(name, taskbarIcon_);
  t::SetAccessibleTaskbar(toolbar, taskbarTree_);
}

// Works on the first registered tray icon. The pointer is put on the icon's place, but the click
// itself goes out as mouse messages through t::ClickTrayIcon, not through person_ as the other
// clicks do. The answer says that the click was delivered; it does not say that a window opened.
std::string Runner::ClickTray(const Command& c) {
  const std::vector<t::TrayIcon> icons = t::TrayIcons();
  if (icons.empty()) return "error " + c.text + ": no tray icon";
  const UINT id = icons.front().id;
  // The windows shown before the click. They must be noted before the first message goes out, or a
  // window that opens at once would count as already there and the wait below would run to its
  // deadline.
  std::vector<HWND> before;
  calls_->Run([&] {
    LayOutTaskbar();
    for (const display::WindowInfo& w : SeenWindows()) before.push_back(w.hwnd);
  });
  // The pointer rests on the icon, as a person's does.
  ::SetCursorPos(Centre(taskbarIcon_).x, Centre(taskbarIcon_).y);
  Paced(c.tray == TrayClick::Right ? 3 : 1);
  switch (c.tray) {
    case TrayClick::Left:
      for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP}) t::ClickTrayIcon(id, m);
      break;
    case TrayClick::Right:
      for (UINT m : {WM_RBUTTONDOWN, WM_RBUTTONUP}) t::ClickTrayIcon(id, m);
      break;
    case TrayClick::Double:
      // Windows reports the second press of a double click as WM_LBUTTONDBLCLK in place of a
      // second WM_LBUTTONDOWN, hence down, up, double click, up.
      for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) t::ClickTrayIcon(id, m);
      break;
  }
  calls_->Settle();
  // A program that tells single from double clicks can act on a left click only once the
  // double-click time has run out, so settling right after the click may be too early. With a
  // double-click time of 500 ms the wait lasts at most 2 x 500 + 1000 = 2000 ms.
  if (c.tray == TrayClick::Left) {
    const Deadline deadline = After(std::chrono::milliseconds(2 * ::GetDoubleClickTime() + 1000));
    for (;;) {
      std::vector<HWND> now;
      calls_->Run([&] {
        for (const display::WindowInfo& w : SeenWindows()) now.push_back(w.hwnd);
      });
      // The lists are compared element by element, so a window opened, closed or listed in another
      // place ends the wait. Running into the deadline is no error: a click may well change no
      // window.
      if (now != before || deadline.Passed() || calls_->Ended()) break;
      calls_->Settle(50);
      Pass(std::chrono::milliseconds(20));
    }
    calls_->Settle();
  }
  return "ok " + c.text;
}

// Finds the control and reads its value in one go by handing `read` to Locate. `known` keeps two
// failures apart: no such control, which Locate explains, and a control that has no value to
// report.
std::string Runner::State(const Command& c) {
  Found found;
  std::string why, value;
  bool known = false;
  // Read while the control is sure to be there. A menu's item has no control behind
  // it, and no value.
  const auto read = [&](const Found& f) { known = f.control != nullptr && ValueOf(f.control, &value); };
  if (!Locate(c, &found, &why, read)) return "error " + c.text + ": " + why;
  if (!known) return "error " + c.text + ": not a switch, radio button, slider or list";
  return "state " + ControlText(c) + " " + value;
}

// Looks up the window, then the control, then calls `then`, all within one calls_->Run, so that
// the control cannot go away between being found and being used. `then` may be empty and is called
// only on success. `why` is written only on failure, and `found` is to be used only when the
// result is true.
bool Runner::Locate(const Command& c, Found* found, std::string* why, const std::function<void(const Found&)>& then) {
  ControlRef ref{c.byText ? FromUtf8(c.name) : Wide(c.name), c.index, c.byText};
  // `window` starts true so that a command without a window name is not reported as naming a
  // missing one. These starting values also stand when Run does not carry out the call, which is
  // why `ran` is tested first below.
  bool ok = false, window = true;
  int count = 0;
  const bool ran = calls_->Run([&] {
    HWND only = nullptr;
    if (!c.window.empty()) {
      only = ShownWindowNamed(c.window, main_);
      window = only != nullptr;
      if (!window) return;
    }
    // `count` separates an ambiguous reference from a missing one: a failed search with count 3 is
    // answered with "shows 3 of that name", one with count 0 with "no shown control of that name".
    ok = FindControl(ref, found, only, &count);
    if (ok && then) then(*found);
  });
  if (!ran) {
    *why = "the panel did not answer";
  } else if (!window) {
    *why = "no shown window " + c.window;
  } else if (!ok && count > 0) {
    *why = "the topmost window that has it shows " + std::to_string(count) + " of that " + (c.byText ? "text" : "name");
  } else if (!ok) {
    *why = c.byText ? "no shown control shows that text" : "no shown control of that name";
  }
  return ran && ok;
}

// The pointer at a point of the screen: a click there, or a drag from it.
std::string Runner::AtPoint(const Command& c) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
  // The far edges are excluded: on a 1920 x 1080 screen the last point is 1919, 1079. The end
  // point is checked for a drag alone, as the other verbs have none.
  auto onScreen = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
  if (!onScreen(c.x, c.y) || (c.verb == Verb::Drag && !onScreen(c.toX, c.toY)))
    return "error " + c.text + ": the point lies off the " + std::to_string(width) + " x " + std::to_string(height) + " screen";
  const POINT at{c.x, c.y};
  if (c.verb == Verb::Drag) return Dragged(c, at, POINT{c.toX, c.toY});
  Paced(c.verb == Verb::RightClick ? 3 : 1);
  // The second argument is the button, 1 for left and 3 for right; the third is the number of
  // clicks.
  person_->Click(at, c.verb == Verb::RightClick ? 3 : 1, c.verb == Verb::DoubleClick ? 2 : 1);
  return Settled(c);
}

// The left button pressed at `from`, the pointer moved to `to` and the button released.
std::string Runner::Dragged(const Command& c, POINT from, POINT to) {
  person_->Move(from);
  Paced(1);
  person_->Button(1, true);
  if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
  // The panel takes in the press before the pointer moves, and the move before the release.
  // Without these pauses the control could meet the three steps in one burst instead of as a drag.
  calls_->Settle();
  person_->Move(to);
  if (!person_->Delivered()) return "error " + c.text + ": the input was not taken";
  calls_->Settle();
  person_->Button(1, false);
  return Settled(c);
}

// The shown windows' controls: a count line, then a line for each.
std::string Runner::Controls() {
  // Pending work is finished first, so that the list shows the panel after the previous command
  // and not halfway through it.
  calls_->Settle();
  std::vector<ShownControl> controls;
  if (!calls_->Run([&] { controls = ShownControls(main_); })) return "error controls: the panel did not answer";
  std::string answer = "controls " + std::to_string(controls.size());
  for (const ShownControl& s : controls) {
    // Four longs of up to 20 characters and five blanks make at most 85 characters, so 96 are
    // enough. The blanks at both ends separate the kind before and the state after.
    char rect[96];
    std::snprintf(rect, sizeof rect, " %ld %ld %ld %ld ", long(s.screen.left), long(s.screen.top), long(s.screen.right),
                  long(s.screen.bottom));
    // A nameless control shows as "-", which keeps the fields of the line in their places. The
    // index is added from 1 on: index 0 of BtnOk reads "BtnOk", index 2 reads "BtnOk#2".
    std::string name = s.name.empty() ? std::string("-") : Utf8Of(s.name);
    if (s.index > 0) name += "#" + std::to_string(s.index);
    answer += "\ncontrol " + s.window + " " + name + " " + s.kind + rect + s.state + (s.enabled ? " enabled" : " disabled") +
              (s.visible ? " shown" : " hidden");
    if (!s.text.empty()) {
      // The text in quotes as a script names it; a quote or line break in it as a blank.
      std::string text = Utf8Of(s.text);
      for (char& ch : text)
        if (ch == '"' || ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
      answer += " \"" + text + "\"";
    }
  }
  return answer;
}

// Writes a PNG into the output directory, either of one window or, when the command names none, of
// the whole screen. "main" stands for the main window; other names are looked up, and a window
// that exists but is hidden is refused.
std::string Runner::Shot(const Command& c) {
  const std::string path = (options_.out / c.name).string();
  bool saved = false;
  if (!c.window.empty()) {
    calls_->Run([&] {
      const HWND window = c.window == "main" ? main_ : FindWindowNamed(Wide(c.window));
      if (window == nullptr || !::IsWindowVisible(window)) return;
      const gt::LayeredImage image = gt::ShownImageOf(window);
      saved = image.valid && gt::SavePng(path, image.pixels, image.width, image.height, true);
    });
    return saved ? "ok " + c.text : "error " + c.text + ": no shown window of that name";
  }
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
#if VAREN_PANEL_X11
  if (!headless_) pixels = X11ScreenPixels(xDisplay_.c_str(), &width, &height);
#endif
  // The headless screen is composed from the panel's own windows and so needs calls_->Run; the X11
  // screen is read from the display without it. In a build without X11 that is not headless
  // neither branch fills `pixels`, and the empty picture becomes the error below.
  if (headless_) calls_->Run([&] { pixels = gt::ComposeScreen(&width, &height); });
  saved = !pixels.empty() && gt::SavePng(path, pixels, width, height, false);
  return saved ? "ok " + c.text : "error " + c.text + ": the screen could not be written";
}

// Reports the bytes the heap has handed out, the resident size of the process and, when the driver
// has a pool, the pool's use. A figure of 0 for the resident size means that /proc/self/statm
// could not be read.
std::string Runner::Memory() {
  const struct mallinfo2 heap = ::mallinfo2();
  long residentPages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    // The second field of statm is the resident size in pages, converted below: 2,500 pages of
    // 4,096 bytes give 10,240,000.
    if (std::fscanf(statm, "%ld %ld", &size, &residentPages) != 2) residentPages = 0;
    std::fclose(statm);
  }
  char text[256];
  // uordblks counts the bytes in use in malloc's arenas and hblkhd those in blocks mapped on their
  // own, so both are needed for large allocations to show. `n` is where the pool's part is
  // appended.
  int n = std::snprintf(text, sizeof text, "memory heap %zu resident %lld", heap.uordblks + heap.hblkhd,
                        static_cast<long long>(residentPages) * ::sysconf(_SC_PAGESIZE));
  LazyDriver::PoolUse pool;
  if (LazyDriver::Pool(&pool)) {
    std::snprintf(text + n, sizeof text - n, " pool paged %zu nonpaged %zu blocks %zu", pool.pagedBytes,
                  pool.nonPagedBytes, pool.blocks);
  } else {
    std::snprintf(text + n, sizeof text - n, " pool none");
  }
  return text;
}

// Carries out one parsed command and returns its answer. What touches the panel's windows goes
// through calls_->Run, and input goes through person_. Each verb returns from its own case, so a
// new one must do so too.
std::string Runner::Execute(const Command& c) {
  if (calls_->Ended()) return "error " + c.text + ": the panel has ended";
  if (main_ == nullptr) main_ = MainWindow();  // a box came first
  switch (c.verb) {
    case Verb::Click:
    case Verb::RightClick:
    case Verb::DoubleClick:
    case Verb::Drag:
      // With a point given no control is looked up. Otherwise the pointer verbs share the lookup
      // of Rect below, and part from it once the control is found.
      if (c.atPoint) return AtPoint(c);
      [[fallthrough]];
    case Verb::Rect: {
      Found found;
      std::string why;
      if (!Locate(c, &found, &why)) return "error " + c.text + ": " + why;
      if (c.verb == Verb::Rect) {
        char text[256];
        std::snprintf(text, sizeof text, " %ld %ld %ld %ld", long(found.screen.left), long(found.screen.top),
                      long(found.screen.right), long(found.screen.bottom));
        std::string answer = "rect " + ControlText(c) + text;
        if (found.slider) {
          std::snprintf(text, sizeof text, " thumb %ld %ld track %ld %ld %ld %ld", long(found.thumb.x),
                        long(found.thumb.y), long(found.trackLow.x), long(found.trackLow.y), long(found.trackHigh.x),
                        long(found.trackHigh.y));
          answer += text;
        }
        if (found.disabled) answer += " disabled";
        return answer;
      }
      if (c.verb != Verb::Drag) {
        Paced(c.verb == Verb::RightClick ? 3 : 1);
        person_->Click(Centre(found.screen), c.verb == Verb::RightClick ? 3 : 1, c.verb == Verb::DoubleClick ? 2 : 1);
        return Settled(c);
      }
      if (!found.slider) return "error " + c.text + ": not a slider";
      // The target lies at the fraction c.number of the way from the low to the high end, on both
      // axes, so one formula serves either direction. With a track from (100, 200) to (100, 100),
      // 0.25 gives y = 200 + round(0.25 x -100) = 175. The drag starts at the thumb, not at the
      // low end.
      const POINT to{found.trackLow.x + LONG(std::lround(c.number * (found.trackHigh.x - found.trackLow.x))),
                     found.trackLow.y + LONG(std::lround(c.number * (found.trackHigh.y - found.trackLow.y)))};
      return Dragged(c, found.thumb, to);
    }
    case Verb::Controls: return Controls();
    case Verb::Type: {
      // Typing stops at the first character without a key; those before it have already been
      // typed.
      for (char ch : c.argument) {
        if (!person_->Character(ch)) return "error " + c.text + ": the keyboard has no key for '" + ch + "'";
      }
      return Settled(c);
    }
    case Verb::Key: {
      static constexpr std::pair<int, int> kModifiers[] = {{kShift, VK_SHIFT}, {kCtrl, VK_CONTROL}, {kAlt, VK_MENU}};
      bool ok = true;
      // The key call stands before `&& ok`, so each requested modifier is pressed even after one
      // has failed; the main key is then left out.
      for (auto [bit, vk] : kModifiers)
        if (c.modifiers & bit) ok = person_->Key(vk, true) && ok;
      ok = ok && person_->Key(c.key, true) && person_->Key(c.key, false);
      // Released in reverse order and whatever `ok` says, so that no modifier stays down for the
      // next command. Ctrl+Shift+X runs Shift down, Ctrl down, X down, X up, Ctrl up, Shift up.
      for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it)
        if (c.modifiers & it->first) person_->Key(it->second, false);
      if (!ok) return "error " + c.text + ": the keyboard has no such key";
      return Settled(c);
    }
    case Verb::Tray: return ClickTray(c);
    case Verb::Menu: {
      // Without an argument the items are listed; with one the item is found and clicked.
      // `anyMenu` lets both forms tell "no menu is open" from a menu that has no such item.
      if (c.argument.empty()) {
        std::vector<std::u16string> items;
        bool anyMenu = false;
        calls_->Run([&] { items = ShownMenuItems(&anyMenu); });
        if (!anyMenu) return "error menu: no pop-up menu is shown";
        std::string text = "menu";
        for (const std::u16string& item : items) text += " " + Utf8Of(item);
        return text;
      }
      RECT item{};
      bool found = false, anyMenu = false;
      calls_->Run([&] { found = FindMenuItem(FromUtf8(c.argument), &item, &anyMenu); });
      if (!anyMenu) return "error " + c.text + ": no pop-up menu is shown";
      if (!found) return "error " + c.text + ": the shown menu has no item of that name or text";
      Paced(1);
      person_->Click(Centre(item), 1, 1);
      return Settled(c);
    }
    case Verb::Dismiss: {
      Found exit;
      bool shown = false, found = false;
      calls_->Run([&] {
        HWND welcome = FindWindowNamed(kWelcomeBox);
        shown = welcome != nullptr;
        found = shown && FindControl(u"BtnExit", &exit, welcome);
      });
      // A missing box counts as success, so a script can dismiss without knowing whether the box
      // came up.
      if (!shown) return "ok dismiss (no welcome box)";
      if (!found) return "error dismiss: the welcome box has no close button";
      Paced(1);
      person_->Click(Centre(exit.screen), 1, 1);
      const std::string answer = Settled(c);
      // Looked up again after the click has settled, since a click that was delivered does not
      // prove that the box closed.
      calls_->Run([&] { shown = FindWindowNamed(kWelcomeBox) != nullptr; });
      return shown ? "error dismiss: the welcome box stays" : answer;
    }
    case Verb::Page: {
      std::string shown;
      const bool ran = calls_->Run([&] {
        // With a name the page is switched by calling the main-window handler directly, not by a
        // click; without one the command just asks. The page is read back in the same call, so a
        // switch that did not take effect shows up as a different name.
        if (!c.name.empty()) {
          if (CMainHandler* main = MainHandler()) main->ShowContentPanel(Wide(c.name), 0);
        }
        shown = ShownPage();
      });
      calls_->Settle();
      if (!ran) return "error " + c.text + ": the panel did not answer";
      if (!c.name.empty() && shown != c.name) return "error " + c.text + ": the shown page is '" + shown + "'";
      return "page " + shown;
    }
    case Verb::State: return State(c);
    case Verb::Lint: return Lint(c);
    case Verb::Shot: return Shot(c);
    case Verb::Volume:
    case Verb::Property: {
      // The driver's scalar and dB of the channel, and the device's own level with the
      // unit and channel it was read from: "volume playback master 0.400 -13.50 dB
      // device unit 10 channel 1 -36.00 dB".
      hostos::DriverBench* bench = driver_->Bench();
      // Flow 1 is capture and 0 is playback, which is also what a name other than "capture" and
      // "shown" gets. For "shown" the flow is -1 and the endpoint is chosen by its type instead,
      // taken from the panel's current endpoint; in the other cases the type stays -1.
      int flow = c.name == "capture" ? 1 : 0, type = -1;
      if (c.name == "shown") {
        flow = -1;
        calls_->Run([&] {
          if (IDriverInstance* driver = GetDriverInstance())
            type = driver->EndpointTypeFromName(driver->GetCurrentEndpointName().c_str());
        });
        // `type` is still -1 here when there is no driver instance or the call did not run, so
        // this test covers those cases as well as a name that yields no type.
        if (type <= 0) return "error " + c.text + ": no page acts on an endpoint";
      }
      const int channel = int(c.number);
      if (c.verb == Verb::Property) {
        // The property as the driver answers it now, past every cache of the panel's.
        std::string value;
        std::int32_t result = 0;
        // Two separate failures: the endpoint could not be asked, or it was asked and the driver
        // answered with an error code.
        if (bench == nullptr || !bench->EndpointProperty(flow, type, Wide(c.argument), channel, &value, &result))
          return "error " + c.text + ": no " + c.name + " endpoint";
        if (result != 0) return "error " + c.text + ": the driver answers error " + std::to_string(result);
        return "property " + c.name + " " + c.argument + " " + value;
      }
      hostos::DriverBench::ChannelVolume v;
      if (bench == nullptr || !bench->EndpointVolume(flow, type, channel, &v))
        return "error " + c.text + ": no " + c.name + " endpoint with that channel";
      char text[160];
      // A negative channel means the master volume; from 0 on it is the channel's number.
      const std::string which = channel < 0 ? std::string("master") : std::to_string(channel);
      int n = std::snprintf(text, sizeof text, "volume %s %s %.3f %.2f dB", c.name.c_str(), which.c_str(), v.scalar,
                            v.dB);
      // snprintf returns the length the whole text would have had, which can exceed the buffer.
      // Without the check `text + n` could point past the end and the remaining size would wrap
      // round to a huge number.
      if (v.device && n > 0 && std::size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - std::size_t(n), " device unit %d channel %d %.2f dB", v.deviceUnit,
                      v.deviceChannel, v.deviceDb);
      return text;
    }
    case Verb::Knob: {
      hostos::DriverBench* bench = driver_->Bench();
      if (bench == nullptr || !bench->TurnVolumeKnob(c.number)) return "error " + c.text + ": no volume on the device";
      return "ok " + c.text;
    }
    case Verb::Unrouted: {
      hostos::DriverBench* bench = driver_->Bench();
      if (bench == nullptr) return "error unrouted: no driver runs";
      std::string text = "unrouted";
      for (const std::u16string& name : bench->UnroutedNames()) {
        text += ' ';
        // Each UTF-16 unit outside ASCII becomes one '?', so a character made of a surrogate pair
        // shows as two.
        for (char16_t ch : name) text += ch < 0x80 ? char(ch) : '?';
      }
      return text == "unrouted" ? "unrouted none" : text;
    }
    case Verb::Memory: return Memory();
    case Verb::Launched: {
      // What the shell was asked to start: the program as the panel named it, its
      // arguments, and whether a process started (the stand-in starts only programs
      // a test registered or that exist on the mapped drives).
      std::string text = "launched";
      // One answer line: a control character of a name shows as '?'.
      auto Printable = [](const std::u16string& s) {
        std::string out = Narrow(s);
        for (char& ch : out)
          if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
        return out;
      };
      const auto calls = platform::win32::test::ShellExecuteCalls();
      // The calls stay in the order of the list, parted by "; ", as in "launched a.exe -x
      // (started); b.exe (not started)".
      for (size_t i = 0; i < calls.size(); ++i) {
        text += i == 0 ? " " : "; ";
        text += Printable(calls[i].file);
        if (!calls[i].parameters.empty()) text += " " + Printable(calls[i].parameters);
        text += calls[i].started ? " (started)" : " (not started)";
      }
      return calls.empty() ? "launched none" : text;
    }
    case Verb::Unplug:
    case Verb::Plug: {
      hostos::DriverBench* bench = driver_->Bench();
      if (bench == nullptr) return "error " + c.text + ": no driver runs";
      // The driver's start and removal wait for the clock on this thread.
      const ClockMover::Waiting waiting;
      // `waiting` lives to the end of this case and so also covers the wait for the notice and the
      // settling below.
      if (c.verb == Verb::Unplug) {
        if (!bench->Unplug()) return "error unplug: the device is not plugged in";
      } else if (!bench->Replug()) {
        return "error plug: the device is plugged in or did not start";
      }
      // The answer comes once the panel has taken the change: the library's device
      // notice delivered and the user-interface thread idle after it, so that the
      // next command sees the panel as the removal or arrival left it (a `page` right
      // after an `unplug` could still answer the page the removal was about to take).
      testbench::devcfglink::WaitDelivered();
      // This must follow WaitDelivered: an idle thread proves nothing while the notice is still on
      // its way.
      calls_->Settle();
      return "ok " + c.text;
    }
    case Verb::Wait: {
      const Deadline deadline = After(kWaitDeadline);
      std::string now;
      // The condition is tested before the deadline, so one that already holds is answered at
      // once. `now` keeps what the last test saw, and the timeout answer shows it.
      while (!Holds(c, &now)) {
        if (deadline.Passed() || calls_->Ended())
          return "timeout " + c.text + (now.empty() ? std::string() : " (" + now + ")");
        Pass(std::chrono::milliseconds(20));
      }
      return "ok " + c.text;
    }
    case Verb::Quit: {
      // With a main window the handler is told first and the exit command is posted after it.
      // Without one, the boxes still shown are cancelled instead, so that the panel can end from
      // there. Both use PostMessageW, which does not hold this thread up while windows close.
      if (main_ != nullptr) {
        // As the tray's Exit ends the panel: the main-window handler stops listening,
        // then the children close before the exit.
        calls_->Run([&] {
          if (CMainHandler* main = MainHandler()) main->OnEvent(0, kCommandCloseAndExit, 0);
        });
        PostMessageW(main_, WM_COMMAND, kCommandCloseAndExit, 0);
      } else {
        for (HWND box : ShownWindows()) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      }
      const auto deadline = Clock::now() + kWaitDeadline;
      while (!calls_->Ended() && Clock::now() < deadline) {
        // The wait gives up mu_ while it sleeps and wakes early when uiEnded_ is signalled. The 20
        // ms limit makes the loop look at calls_->Ended() and the deadline again even without a
        // signal.
        std::unique_lock lock(mu_);
        lines_.wait_for(lock, std::chrono::milliseconds(20), [&] { return uiEnded_; });
      }
      return calls_->Ended() ? "ok quit" : "timeout quit";
    }
  }
  // Reached only by a verb that has no case above.
  return "error " + c.text;
}

}  // namespace varen_panel
