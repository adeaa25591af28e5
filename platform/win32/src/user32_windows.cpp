// The window manager: classes, windows, geometry, z-order, visibility, activation
// and focus, and the default window procedure.
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/stop.h"
#include "platform/win32_hooks.h"
#include "platform/win32_test.h"
#include "user32_internal.h"
#include "win32_internal.h"
#include "win32_session.h"

namespace platform::win32::user {
namespace {

struct Classes {
  std::map<std::u16string, std::shared_ptr<WndClass>> byName;  // upper-case names
  ATOM nextAtom = 0xC100;
};

std::map<HWND, std::unique_ptr<Window>>& Windows() {
  static auto* m = new std::map<HWND, std::unique_ptr<Window>>;
  return *m;
}

Classes& Cls() {
  static Classes* c = new Classes;
  return *c;
}

std::u16string Upper(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

std::atomic<display::Backend*> gBackend{nullptr};
std::atomic<hooks::CreationHook> gCreationHook{nullptr};
std::atomic<int> gDpi{96};

std::uint64_t NextHwndValue() {
  static std::atomic<std::uint64_t> counter{0x10};
  return (static_cast<std::uint64_t>(getpid()) << 24) | (counter.fetch_add(1) << 1);
}

std::u16string ClassNameOf(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    WORD atom = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    if (atom == 0x8002) return u"#32770";
    std::lock_guard lk(Lock());
    for (auto& [n, c] : Cls().byName)
      if (c->atom == atom) return c->name;
    return {};
  }
  return name;
}

RECT ScreenRectLocked(const Window* w) {
  RECT r = w->rect;
  for (HWND p = w->parent; p;) {
    Window* pw = Find(p);
    if (!pw) break;
    OffsetRect(&r, pw->rect.left, pw->rect.top);
    p = pw->parent;
  }
  return r;
}

void PlaceInZOrderLocked(HWND h, HWND after) {
  Window* w = Find(h);
  std::vector<HWND>& list = w->parent ? Find(w->parent)->children : TopLevel();
  list.erase(std::remove(list.begin(), list.end(), h), list.end());
  if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  bool topmost = !w->parent && (w->exStyle & WS_EX_TOPMOST);
  auto isTopmost = [](HWND x) {
    Window* xw = Find(x);
    return xw && !xw->parent && (xw->exStyle & WS_EX_TOPMOST);
  };
  std::size_t pos;
  if (after == HWND_BOTTOM) {
    pos = list.size();
    if (topmost) {  // a top-most window stays above the others
      pos = 0;
      while (pos < list.size() && isTopmost(list[pos])) ++pos;
    }
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    pos = 0;
    if (!topmost)
      while (pos < list.size() && isTopmost(list[pos])) ++pos;
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    pos = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
    if (!topmost)
      while (pos < list.size() && pos == 0 && isTopmost(list[pos])) ++pos;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())), h);
}

void RegisterSystemClasses();

}  // namespace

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
  if (auto* b = gBackend.load()) b->WindowChanged(h);
  Window* w;
  {
    std::lock_guard lk(Lock());
    w = Find(h);
    if (w && !w->parent && !w->destroying) session::PublishWindow(reinterpret_cast<std::uint64_t>(h), w->cls->name, w->title);
  }
}

void NotifyInvalid(HWND h) {
  if (auto* b = gBackend.load()) b->WindowInvalidated(h);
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
    proc = w->proc;
  }
  return proc ? proc(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

// Activation in Windows' order: the old active window hears WM_NCACTIVATE and
// WM_ACTIVATE (inactive) first, then the new one; the new one's default handling of
// WM_ACTIVATE moves the focus to it (WM_KILLFOCUS to the old focus, WM_SETFOCUS).
void Activate(HWND top, WORD how) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().active;
    if (old == top) return;
    Input().active = top;
    if (top) Input().foreground = top;
  }
  if (old && IsWindow(old)) {
    CallProc(old, WM_NCACTIVATE, FALSE, 0);
    CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
  }
  if (top && IsWindow(top)) {
    CallProc(top, WM_NCACTIVATE, TRUE, 0);
    BOOL iconic = IsIconic(top);
    CallProc(top, WM_ACTIVATE, MAKEWPARAM(how, iconic), reinterpret_cast<LPARAM>(old));
  } else {
    HWND f;
    {
      std::lock_guard lk(Lock());
      f = Input().focus;
      Input().focus = nullptr;
    }
    if (f && IsWindow(f)) CallProc(f, WM_KILLFOCUS, 0, 0);
  }
  if (top) Notify(top);
}

namespace {

void RegisterSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = 30;
    wc.lpszClassName = u"#32770";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.cbWndExtra = 0;
    for (const char16_t* n : {u"Static", u"Button", u"Edit", u"tooltips_class32", u"Shell_TrayWnd", u"TrayNotifyWnd",
                              u"SysPager", u"ToolbarWindow32"}) {
      wc.lpszClassName = n;
      RegisterClassExW(&wc);
    }
  });
}

}  // namespace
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
  return true;
}

std::vector<WindowInfo> TopLevelWindows() {
  std::lock_guard lk(Lock());
  std::vector<WindowInfo> out;
  for (HWND h : TopLevel()) {
    WindowInfo i;
    if (GetWindowInfo(h, i)) out.push_back(i);
  }
  return out;
}
}  // namespace platform::win32::display

namespace platform::win32::hooks {
void SetCreationHook(CreationHook hook) { gCreationHook = hook; }
}  // namespace platform::win32::hooks

namespace platform::win32::test {
void SetDesktopDpi(int dpi) { gDpi = dpi; }
}  // namespace platform::win32::test

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = IS_INTRESOURCE(wc->lpszClassName) ? u"" : wc->lpszClassName;
  std::lock_guard lk(Lock());
  auto key = Upper(name);
  if (Cls().byName.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->name = name;
  c->atom = name == u"#32770" ? 0x8002 : Cls().nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->iconSm = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  Cls().byName[key] = c;
  return c->atom;
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof ex, wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
                 wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE) {
  std::u16string n = ClassNameOf(name);
  std::lock_guard lk(Lock());
  auto it = Cls().byName.find(Upper(n));
  if (it == Cls().byName.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [h, w] : Windows())
    if (w->cls == it->second) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  Cls().byName.erase(it);
  return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW out) {
  RegisterSystemClasses();
  std::u16string n = ClassNameOf(name);
  std::lock_guard lk(Lock());
  auto it = Cls().byName.find(Upper(n));
  if (it == Cls().byName.end() || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  const WndClass& c = *it->second;
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c.style, c.proc, c.clsExtra, c.wndExtra, c.instance, c.icon, c.cursor,
                     c.background, nullptr, name, c.iconSm};
  return c.atom;
}

BOOL WINAPI GetClassInfoW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSW out) {
  WNDCLASSEXW ex;
  if (!GetClassInfoExW(inst, name, &ex)) return FALSE;
  *out = WNDCLASSW{ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon, ex.hCursor,
                   ex.hbrBackground, nullptr, name};
  return TRUE;
}

int WINAPI GetClassNameW(HWND h, LPWSTR buf, int n) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !buf || n <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int k = std::min<int>(static_cast<int>(w->cls->name.size()), n - 1);
  std::copy_n(w->cls->name.begin(), k, buf);
  buf[k] = 0;
  return k;
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND h, int index) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return 0;
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCL_STYLE: return w->cls->style;
    default: return 0;
  }
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND h, int index, LONG_PTR v) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return 0;
  ULONG_PTR old = GetClassLongPtrW(h, index);
  switch (index) {
    case GCLP_HCURSOR: w->cls->cursor = reinterpret_cast<HCURSOR>(v); break;
    case GCLP_HICON: w->cls->icon = reinterpret_cast<HICON>(v); break;
    case GCLP_HBRBACKGROUND: w->cls->background = reinterpret_cast<HBRUSH>(v); break;
    case GCL_STYLE: w->cls->style = static_cast<UINT>(v); break;
    default: break;
  }
  return old;
}

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int cx, int cy,
                            HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  RegisterSystemClasses();
  std::u16string cn = className ? ClassNameOf(className) : u"";
  std::shared_ptr<WndClass> cls;
  HWND h;
  {
    std::lock_guard lk(Lock());
    auto it = Cls().byName.find(Upper(cn));
    if (it == Cls().byName.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    cls = it->second;
    if ((style & WS_CHILD) && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (parent && parent != HWND_MESSAGE && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
    auto w = std::make_unique<Window>();
    h = reinterpret_cast<HWND>(NextHwndValue());
    w->hwnd = h;
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + cx, y + cy};
    w->title = title && !IS_INTRESOURCE(title) ? title : u"";
    w->thread = CurrentThreadKey();
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent && parent != HWND_MESSAGE) {
      // A top-level window's "parent" is its owner (the owner's top-level window).
      w->owner = TopLevelOf(parent);
    }
    Windows()[h] = std::move(w);
    if (Find(h)->parent) Find(parent)->children.insert(Find(parent)->children.begin(), h);
    else if (parent != HWND_MESSAGE) PlaceInZOrderLocked(h, (exStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP);
  }
  MyQueue();
  if (auto hook = gCreationHook.load()) hook(h);
  if (auto* b = gBackend.load()) b->WindowCreated(h);
  CREATESTRUCTW cs{param, inst, menu, parent, cy, cx, y, x, static_cast<LONG>(style), title, className, exStyle};
  if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cx, cy));
  CallProc(h, WM_MOVE, 0, MAKELPARAM(x, y));
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
    CallProc(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(menu))),
             reinterpret_cast<LPARAM>(h));
  Notify(h);
  if (style & WS_VISIBLE) ShowWindow(h, (style & WS_CHILD) || (exStyle & WS_EX_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  return h;
}

BOOL WINAPI DestroyWindow(HWND h) {
  std::vector<HWND> children, owned;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread != CurrentThreadKey()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& [oh, ow] : Windows())
      if (ow->owner == h && !ow->destroying) owned.push_back(oh);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (IsWindowVisible(h)) {
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  {
    std::lock_guard lk(Lock());
    if (Input().active == h) Input().active = nullptr;
    if (Input().capture == h) Input().capture = nullptr;
    if (Input().tracking == h) Input().tracking = nullptr;
  }
  CallProc(h, WM_DESTROY, 0, 0);
  {
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) children = w->children;
  }
  for (HWND c : children) DestroyWindow(c);
  CallProc(h, WM_NCDESTROY, 0, 0);
  if (auto* b = gBackend.load()) b->WindowDestroyed(h);
  std::unique_ptr<Window> dead;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return TRUE;
    if (Input().focus == h) Input().focus = nullptr;
    if (Input().foreground == h) Input().foreground = nullptr;
    if (w->parent) {
      if (Window* p = Find(w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    } else {
      TopLevel().erase(std::remove(TopLevel().begin(), TopLevel().end(), h), TopLevel().end());
      session::UnpublishWindow(reinterpret_cast<std::uint64_t>(h));
    }
    auto it = Windows().find(h);
    dead = std::move(it->second);
    Windows().erase(it);
  }
  // Timers of the window go with it.
  auto q = QueueOf(dead->thread);
  {
    std::lock_guard lk(q->mu);
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                    q->timers.end());
    q->cv.notify_all();
  }
  return TRUE;
}

BOOL WINAPI IsWindow(HWND h) {
  std::lock_guard lk(Lock());
  return Find(h) != nullptr;
}

BOOL WINAPI IsWindowVisible(HWND h) {
  std::lock_guard lk(Lock());
  for (Window* w = Find(h); w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return Find(h) != nullptr;
}

BOOL WINAPI IsWindowEnabled(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else w->style |= WS_DISABLED;
    if (!enable && Input().focus && (Input().focus == h || IsChild(h, Input().focus))) Input().focus = nullptr;
  }
  if (wasDisabled == !enable) return wasDisabled;
  CallProc(h, WM_ENABLE, enable, 0);
  return wasDisabled;
}

BOOL WINAPI IsIconic(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  return w && w->iconic;
}

BOOL WINAPI IsZoomed(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  return w && w->zoomed;
}

BOOL WINAPI IsChild(HWND parent, HWND h) {
  std::lock_guard lk(Lock());
  for (Window* w = Find(h); w && (w->style & WS_CHILD); w = Find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

HWND WINAPI GetParent(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND WINAPI SetParent(HWND h, HWND parent) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  HWND old = w->parent;
  if (old) {
    if (Window* p = Find(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  } else {
    TopLevel().erase(std::remove(TopLevel().begin(), TopLevel().end(), h), TopLevel().end());
  }
  w->parent = parent;
  if (parent && Find(parent)) Find(parent)->children.insert(Find(parent)->children.begin(), h);
  else {
    w->parent = nullptr;
    PlaceInZOrderLocked(h, HWND_TOP);
  }
  return old;
}

HWND WINAPI GetAncestor(HWND h, UINT flags) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
  HWND top = TopLevelOf(h);
  if (flags == GA_ROOT) return top;
  for (Window* t = Find(top); t && t->owner; t = Find(t->owner)) top = t->owner;
  return top;
}

HWND WINAPI GetWindow(HWND h, UINT cmd) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  std::vector<HWND>& list = w->parent ? Find(w->parent)->children : TopLevel();
  auto it = std::find(list.begin(), list.end(), h);
  switch (cmd) {
    case GW_HWNDFIRST: return list.empty() ? nullptr : list.front();
    case GW_HWNDLAST: return list.empty() ? nullptr : list.back();
    case GW_HWNDNEXT: return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == list.begin() || it == list.end()) ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND h) {
  std::lock_guard lk(Lock());
  if (!h) return TopLevel().empty() ? nullptr : TopLevel().front();
  return GetWindow(h, GW_CHILD);
}

HWND WINAPI GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010)); }

static bool Matches(const Window* w, const std::u16string* cls, LPCWSTR title) {
  if (cls && _wcsicmp(w->cls->name.c_str(), cls->c_str()) != 0) return false;
  if (title && w->title != title) return false;
  return true;
}

HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR title) {
  std::u16string cn;
  const std::u16string* cls = nullptr;
  if (className) {
    cn = ClassNameOf(className);
    cls = &cn;
  }
  {
    std::lock_guard lk(Lock());
    const bool child = parent && parent != GetDesktopWindow();
    Window* p = child ? Find(parent) : nullptr;
    if (child && !p) return nullptr;
    const std::vector<HWND> list = child ? p->children : TopLevel();
    bool started = after == nullptr;
    for (HWND h : list) {
      if (!started) {
        started = h == after;
        continue;
      }
      Window* w = Find(h);
      if (w && !w->destroying && Matches(w, cls, title)) return h;
    }
  }
  if (!parent || parent == GetDesktopWindow()) {
    // Top-level windows of the session's other processes.
    for (const auto& r : session::RemoteWindows()) {
      if (cls && _wcsicmp(r.className.c_str(), cls->c_str()) != 0) continue;
      if (title && r.title != title) continue;
      return reinterpret_cast<HWND>(r.hwnd);
    }
  }
  return nullptr;
}

HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR title) { return FindWindowExW(nullptr, nullptr, className, title); }

BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lp) {
  std::vector<HWND> list;
  {
    std::lock_guard lk(Lock());
    list = TopLevel();
  }
  for (HWND h : list)
    if (IsWindow(h) && !fn(h, lp)) break;
  return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
  std::vector<HWND> list;
  {
    std::lock_guard lk(Lock());
    Window* p = Find(parent);
    if (!p) return FALSE;
    std::vector<HWND> stack(p->children.rbegin(), p->children.rend());
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      list.push_back(h);
      if (Window* w = Find(h)) stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
    }
  }
  for (HWND h : list)
    if (IsWindow(h) && !fn(h, lp)) break;
  return TRUE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  if (IsRemote(h)) {
    if (pid) *pid = static_cast<DWORD>(RemotePid(h));
    return 0;
  }
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return 0;
  if (pid) *pid = static_cast<DWORD>(getpid());
  return static_cast<DWORD>(w->thread);
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND h, int index) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->cls->instance);
    default:
      if (index < 0 || index + static_cast<int>(sizeof(LONG)) > w->cls->wndExtra + (w->isDialog ? 30 : 0)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      return w->extra.count(index) ? w->extra[index] : 0;
  }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND h, int index, LONG_PTR v) {
  LONG_PTR old;
  bool styleChange = false;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    old = GetWindowLongPtrW(h, index);
    switch (index) {
      case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(v); break;
      case GWL_STYLE:
        w->style = (w->style & WS_VISIBLE) | (static_cast<DWORD>(v) & ~static_cast<DWORD>(WS_VISIBLE));
        styleChange = true;
        break;
      case GWL_EXSTYLE:
        w->exStyle = static_cast<DWORD>(v);
        styleChange = true;
        break;
      case GWLP_USERDATA: w->userData = v; break;
      case GWLP_ID: w->id = v; break;
      case GWLP_HWNDPARENT:
        if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(v);
        break;
      default:
        if (index < 0 || index + static_cast<int>(sizeof(LONG)) > w->cls->wndExtra + (w->isDialog ? 30 : 0)) {
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
        }
        w->extra[index] = v;
    }
  }
  if (styleChange) Notify(h);
  return old;
}

LONG WINAPI GetWindowLongW(HWND h, int i) { return static_cast<LONG>(GetWindowLongPtrW(h, i)); }
LONG WINAPI SetWindowLongW(HWND h, int i, LONG v) { return static_cast<LONG>(SetWindowLongPtrW(h, i, v)); }

BOOL WINAPI SetWindowTextW(HWND h, LPCWSTR s) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return static_cast<BOOL>(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)));
}

int WINAPI GetWindowTextW(HWND h, LPWSTR buf, int n) {
  if (!buf || n <= 0) return 0;
  buf[0] = 0;
  if (!IsWindow(h)) return 0;
  return static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(buf)));
}

int WINAPI GetWindowTextLengthW(HWND h) { return static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)); }

BOOL WINAPI SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !name) return FALSE;
  w->props[Upper(name)] = data;
  return TRUE;
}

HANDLE WINAPI GetPropW(HWND h, LPCWSTR name) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !name) return nullptr;
  auto it = w->props.find(Upper(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE WINAPI RemovePropW(HWND h, LPCWSTR name) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !name) return nullptr;
  auto it = w->props.find(Upper(name));
  if (it == w->props.end()) return nullptr;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

int WINAPI GetDlgCtrlID(HWND h) { return static_cast<int>(GetWindowLongPtrW(h, GWLP_ID)); }

HWND WINAPI GetDlgItem(HWND dlg, int id) {
  std::lock_guard lk(Lock());
  Window* w = Find(dlg);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (Window* cw = Find(c); cw && cw->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// ---- Geometry -------------------------------------------------------------------------

BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (IsRemote(h)) return TRUE;  // another process's window: nothing this process can move
  WINDOWPOS wp{h, after, x, y, cx, cy, flags};
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (flags & SWP_NOMOVE) wp.x = w->rect.left, wp.y = w->rect.top;
    if (flags & SWP_NOSIZE) wp.cx = w->rect.right - w->rect.left, wp.cy = w->rect.bottom - w->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) CallProc(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  bool show = false, hide = false;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    w->rect = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    if (!(flags & SWP_NOZORDER)) PlaceInZOrderLocked(h, after);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      show = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      hide = true;
    }
    if (show) w->needPaint = true;
  }
  if (show && !(flags & SWP_NOACTIVATE) && !(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) Activate(h, WA_ACTIVE);
  if (hide) {
    HWND next = nullptr;
    {
      std::lock_guard lk(Lock());
      if (Input().active == h) {
        for (HWND t : TopLevel())
          if (t != h && IsWindowVisible(t) && !IsIconic(t) && ThreadOf(t) == CurrentThreadKey()) {
            next = t;
            break;
          }
      }
    }
    if (next || Input().active == h) Activate(next, WA_ACTIVE);
  }
  if (show) {
    std::lock_guard lk(MyQueue()->mu);
    MyQueue()->cv.notify_all();
  }
  wp.flags = flags;
  CallProc(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  Notify(h);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND h, int x, int y, int w, int ht, BOOL repaint) {
  return SetWindowPos(h, nullptr, x, y, w, ht, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ShowWindow(HWND h, int cmd) {
  bool wasVisible, iconic, child;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    iconic = w->iconic;
    child = (w->style & WS_CHILD) != 0;
  }
  bool show = cmd != SW_HIDE;
  bool activate = !child && (cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_SHOWMAXIMIZED ||
                             cmd == SW_RESTORE || cmd == SW_SHOWDEFAULT || cmd == SW_SHOWMINIMIZED);
  bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE || cmd == SW_FORCEMINIMIZE;
  bool restore = cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT || cmd == SW_SHOWMAXIMIZED;
  if (show != wasVisible) CallProc(h, WM_SHOWWINDOW, show, 0);
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return wasVisible;
    if (minimize) {
      w->iconic = true;
      w->style |= WS_MINIMIZE;
    } else if (restore) {
      w->iconic = false;
      w->zoomed = cmd == SW_SHOWMAXIMIZED;
      w->style &= ~static_cast<DWORD>(WS_MINIMIZE);
    }
  }
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (!activate) flags |= SWP_NOACTIVATE;
  SetWindowPos(h, nullptr, 0, 0, 0, 0, flags);
  if (activate && show && !minimize) Activate(h, WA_ACTIVE);
  if (minimize && Input().active == h) Activate(nullptr, WA_ACTIVE);
  if (iconic != IsIconic(h)) {
    RECT r;
    GetClientRect(h, &r);
    CallProc(h, WM_SIZE, IsIconic(h) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
  }
  return wasVisible;
}

BOOL WINAPI BringWindowToTop(HWND h) { return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL WINAPI GetWindowRect(HWND h, LPRECT r) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = ScreenRectLocked(w);
  return TRUE;
}

// Windows here have no non-client frame: the client area is the whole window.
BOOL WINAPI GetClientRect(HWND h, LPRECT r) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND h, LPPOINT p) {
  RECT r;
  if (!GetWindowRect(h, &r)) return FALSE;
  p->x += r.left;
  p->y += r.top;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND h, LPPOINT p) {
  RECT r;
  if (!GetWindowRect(h, &r)) return FALSE;
  p->x -= r.left;
  p->y -= r.top;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
  RECT a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (from && from != GetDesktopWindow()) GetWindowRect(from, &a);
  if (to && to != GetDesktopWindow()) GetWindowRect(to, &b);
  LONG dx = a.left - b.left, dy = a.top - b.top;
  for (UINT i = 0; i < n; ++i) pts[i].x += dx, pts[i].y += dy;
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

static HWND ChildAt(HWND h, POINT screen) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    if (!cw || !(cw->style & WS_VISIBLE) || (cw->exStyle & WS_EX_TRANSPARENT)) continue;
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, screen)) return ChildAt(c, screen);
  }
  return h;
}

HWND WINAPI WindowFromPoint(POINT pt) {
  std::lock_guard lk(Lock());
  for (HWND h : TopLevel()) {
    Window* w = Find(h);
    if (!w || !(w->style & WS_VISIBLE) || w->iconic || (w->exStyle & WS_EX_TRANSPARENT)) continue;
    if (PtInRect(&w->rect, pt)) return ChildAt(h, pt);
  }
  return nullptr;
}

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
  ClientToScreen(parent, &pt);
  std::lock_guard lk(Lock());
  Window* w = Find(parent);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    RECT r = ScreenRectLocked(cw);
    if (PtInRect(&r, pt)) return c;
  }
  return parent;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT, DWORD, BOOL, DWORD) { return TRUE; }

BOOL WINAPI SetLayeredWindowAttributes(HWND h, COLORREF, BYTE alpha, DWORD flags) {
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (flags & LWA_ALPHA) w->alpha = alpha;
  }
  Notify(h);
  return TRUE;
}

BOOL WINAPI GetLayeredWindowAttributes(HWND h, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  if (key) *key = 0;
  if (alpha) *alpha = w->alpha;
  if (flags) *flags = LWA_ALPHA;
  return TRUE;
}

// ---- Painting -----------------------------------------------------------------------

BOOL WINAPI InvalidateRect(HWND h, const RECT*, BOOL) {
  if (!h) return TRUE;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    w->needPaint = true;
  }
  auto q = QueueOf(ThreadOf(h));
  {
    std::lock_guard lk(q->mu);
    q->cv.notify_all();
  }
  NotifyInvalid(h);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND h, const RECT*) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return FALSE;
  w->needPaint = false;
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND h, const RECT* r, HRGN, UINT flags) {
  if (flags & RDW_INVALIDATE) InvalidateRect(h, r, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(h, r);
  if (flags & RDW_UPDATENOW) UpdateWindow(h);
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND h) {
  bool need;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    need = w->needPaint && (w->style & WS_VISIBLE);
  }
  if (need) CallProc(h, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND h, LPRECT r, BOOL) {
  bool need;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    need = w->needPaint;
  }
  if (r) {
    if (need) GetClientRect(h, r);
    else SetRectEmpty(r);
  }
  return need;
}

HDC WINAPI GetDC(HWND h) {
  auto* b = gBackend.load();
  return b ? b->GetDC(h) : nullptr;
}
HDC WINAPI GetWindowDC(HWND h) { return GetDC(h); }
int WINAPI ReleaseDC(HWND h, HDC dc) {
  auto* b = gBackend.load();
  return b ? b->ReleaseDC(h, dc) : 0;
}

HDC WINAPI BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  GetClientRect(h, &ps->rcPaint);
  ValidateRect(h, nullptr);
  ps->hdc = GetDC(h);
  return ps->hdc;
}

BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(h, ps->hdc);
  return TRUE;
}

// ---- Default processing ---------------------------------------------------------------

LRESULT WINAPI DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        std::lock_guard lk(Lock());
        if (Window* w = Find(h)) w->title = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard lk(Lock());
        Window* w = Find(h);
        if (!w) return FALSE;
        w->title = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      }
      Notify(h);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!w || !buf || wp == 0) return 0;
      std::size_t n = std::min<std::size_t>(w->title.size(), wp - 1);
      std::copy_n(w->title.begin(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOMOVE)) CallProc(h, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE))
        CallProc(h, WM_SIZE, IsIconic(h) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(pos->cx, pos->cy));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) SetFocus(h);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (parent) {
        LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (parent && SendMessageW(parent, WM_SETCURSOR, wp, lp)) return TRUE;
      if (LOWORD(lp) == HTCLIENT) {
        HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrW(h, GCLP_HCURSOR));
        if (c) SetCursor(c);
        return c != nullptr;
      }
      return FALSE;
    }
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU: {
      HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      return parent ? SendMessageW(parent, msg, wp, lp) : 0;
    }
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageW(h, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(h, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(h, SW_RESTORE); break;
        case SC_MAXIMIZE: ShowWindow(h, SW_SHOWMAXIMIZED); break;
        default: break;
      }
      return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_NCACTIVATE: return TRUE;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_QUERYDRAGICON: return 0;
    case WM_POWERBROADCAST:
    case WM_DEVICECHANGE: return TRUE;
    case WM_SETFONT: {
      std::lock_guard lk(Lock());
      if (Window* w = Find(h)) w->font = reinterpret_cast<HFONT>(wp);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    default: return 0;
  }
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(h, msg, wp, lp) : 0;
}

// ---- Activation and focus -------------------------------------------------------------------

HWND WINAPI GetForegroundWindow() {
  std::lock_guard lk(Lock());
  return Input().foreground;
}

BOOL WINAPI SetForegroundWindow(HWND h) {
  if (IsRemote(h)) return TRUE;
  HWND top = TopLevelOf(h);
  if (!top) return FALSE;
  Activate(top, WA_ACTIVE);
  return TRUE;
}

HWND WINAPI SetActiveWindow(HWND h) {
  HWND old = GetActiveWindow();
  HWND top = h ? TopLevelOf(h) : nullptr;
  if (h && !top) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Activate(top, WA_ACTIVE);
  return old;
}

HWND WINAPI GetActiveWindow() {
  std::lock_guard lk(Lock());
  return Input().active;
}

HWND WINAPI SetFocus(HWND h) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().focus;
    if (h && (!Find(h) || (Find(h)->style & WS_DISABLED))) return nullptr;
  }
  if (old == h) return old;
  if (h) {
    HWND top = TopLevelOf(h);
    if (GetActiveWindow() != top) {
      Activate(top, WA_ACTIVE);
      std::lock_guard lk(Lock());
      old = Input().focus;
      if (old == h) return old;
    }
  }
  {
    std::lock_guard lk(Lock());
    Input().focus = h;
  }
  if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h && IsWindow(h)) CallProc(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  std::lock_guard lk(Lock());
  return Input().focus;
}

HWND WINAPI SetCapture(HWND h) {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().capture;
    Input().capture = Find(h) ? h : nullptr;
  }
  if (old && old != h && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    std::lock_guard lk(Lock());
    old = Input().capture;
    Input().capture = nullptr;
  }
  if (old && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() {
  std::lock_guard lk(Lock());
  return Input().capture;
}
