// The window manager's table: windows by handle, the z-order of top-level windows,
// the installed display back end, and calls into window procedures.
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/win32_test.h"
#include "user32_internal.h"
#include "win32_internal.h"
#include "win32_session.h"

namespace platform::win32::user {
namespace {

// Keeps the process's windows in one map that owns them, beside a z-order list of the top-level
// ones, with a single recursive mutex for both. Find returns a bare pointer that is valid only
// while that lock is held and the entry exists. CallProc and Notify connect the table to window
// procedures, the installed back end and the session, while the display functions hand out copies
// that outlast the lock.
std::atomic<display::Backend*> gBackend{nullptr};
std::atomic<int> gDpi{96};

}  // namespace

std::map<HWND, std::unique_ptr<Window>>& Windows() {
  // Allocated once and never deleted, like the mutex and the top-level list, so windows can still
  // be looked up while static objects are destroyed at exit.
  static auto* m = new std::map<HWND, std::unique_ptr<Window>>;
  return *m;
}

std::u16string Upper(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

display::Backend* CurrentBackend() { return gBackend.load(); }

std::uint64_t NextHwndValue() {
  static std::atomic<std::uint64_t> counter{0x10};
  // The process id starts at bit 24 and the counter is doubled, so handles are even: process 5
  // begins with 0x5000020. IsRemote and RemotePid read the id back with the same shift.
  return (static_cast<std::uint64_t>(getpid()) << 24) | (counter.fetch_add(1) << 1);
}

RECT ScreenRectLocked(const Window* w) {
  RECT r = w->rect;
  // Rectangles are relative to the parent, so each ancestor's origin is added: a child at 10,10 in
  // a parent at 100,50 lands at 110,60.
  for (HWND p = w->parent; p;) {
    Window* pw = Find(p);
    if (!pw) break;
    OffsetRect(&r, pw->rect.left, pw->rect.top);
    p = pw->parent;
  }
  return r;
}


std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

Window* Find(HWND h) {
  auto& m = Windows();
  auto it = m.find(h);
  return it == m.end() ? nullptr : it->second.get();
}

std::vector<HWND>& TopLevel() {
  static auto* v = new std::vector<HWND>;
  return *v;
}

std::uint64_t ThreadOf(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  return w ? w->thread : 0;
}

bool IsRemote(HWND h) {
  auto v = reinterpret_cast<std::uint64_t>(h);
  int pid = static_cast<int>(v >> 24);
  return pid != 0 && pid != getpid() && v > 0xFFFF;
}
int RemotePid(HWND h) { return static_cast<int>(reinterpret_cast<std::uint64_t>(h) >> 24); }

void Notify(HWND h) {
  if (auto* b = CurrentBackend()) b->WindowChanged(h);
  Window* w;
  {
    std::lock_guard lk(Lock());
    w = Find(h);
    // Children are not published, and a window being destroyed is left out so that a late change
    // cannot announce it again.
    if (w && !w->parent && !w->destroying) session::PublishWindow(reinterpret_cast<std::uint64_t>(h), w->cls->name, w->title);
  }
}

void NotifyInvalid(HWND h) {
  if (auto* b = CurrentBackend()) b->WindowInvalidated(h);
}

HWND TopLevelOf(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  while (w && w->parent && (w->style & WS_CHILD)) w = Find(w->parent);
  return w ? w->hwnd : nullptr;
}

LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return 0;
    // Only the pointer is fetched under the lock. The procedure runs without it, so a slow or
    // nested handler does not block other threads, and it may destroy h.
    proc = w->proc;
  }
  return proc ? proc(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

namespace platform::win32::display {
void SetBackend(Backend* b) { gBackend = b; }
Backend* GetBackend() { return gBackend.load(); }
int DesktopDpi() { return gDpi.load(); }
bool GetWindowInfo(HWND h, WindowInfo& out) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return false;
  out.hwnd = h;
  out.className = w->cls->name;
  out.title = w->title;
  out.rect = ScreenRectLocked(w);
  out.style = w->style;
  out.exStyle = w->exStyle;
  out.visible = (w->style & WS_VISIBLE) != 0;
  out.iconic = w->iconic;
  out.owner = w->owner;
  out.layeredAlpha = w->alpha;
  out.layeredByAttributes = w->layeredByAttributes;
  return true;
}

std::vector<HWND> ChildWindows(HWND parent) {
  std::lock_guard lk(Lock());
  Window* w = Find(parent);
  return w ? w->children : std::vector<HWND>{};
}

std::vector<WindowInfo> TopLevelWindows() {
  std::lock_guard lk(Lock());
  std::vector<WindowInfo> out;
  for (HWND h : TopLevel()) {
    WindowInfo i;
    // GetWindowInfo locks again, which the recursive mutex allows.
    if (GetWindowInfo(h, i)) out.push_back(i);
  }
  return out;
}
}  // namespace platform::win32::display

namespace platform::win32::test {
void SetDesktopDpi(int dpi) { gDpi = dpi; }
}  // namespace platform::win32::test
