// The window tree: creation and destruction, parents, owners and siblings, searches,
// window data, text and properties.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "platform/win32_hooks.h"
#include "user32_internal.h"
#include "win32_internal.h"
#include "win32_session.h"

namespace platform::win32::user {
namespace {
// Creates, destroys, searches and edits windows in the table reached through Windows(), TopLevel()
// and Find(), which is used under the recursive Lock(). Operations that run window procedures or
// callbacks copy the handles they need, release the lock and look windows up again afterwards,
// because that outside code may create or destroy windows. CreateWindowExW enters the window in
// the table before its first message. DestroyWindow marks the whole tree, sends WM_DESTROY
// downwards, then WM_NCDESTROY upwards while the entries are removed.
std::atomic<hooks::CreationHook> gCreationHook{nullptr};
}  // namespace
}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

namespace platform::win32::hooks {
// The pointer is atomic, so the hook can be replaced while other threads create windows; a null
// hook switches the call off.
void SetCreationHook(CreationHook hook) { gCreationHook = hook; }
}  // namespace platform::win32::hooks

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int cx, int cy,
                            HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  RegisterSystemClasses();
  std::u16string cn = className ? ClassNameOf(className) : u"";
  std::shared_ptr<WndClass> cls;
  HWND h;
  {
    std::lock_guard lk(Lock());
    cls = FindClassLocked(cn);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A child needs a parent that is in this table. Null and HWND_MESSAGE fail here too, since
    // neither has an entry.
    if ((style & WS_CHILD) && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // For other windows a null parent means no owner and HWND_MESSAGE passes without a lookup;
    // anything else must be a known window.
    if (parent && parent != HWND_MESSAGE && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The default marker in x also overrides y, and the one in cx overrides cy: x = CW_USEDEFAULT
    // with y = 50 gives 0,0. The parameters themselves change, so CREATESTRUCTW, WM_SIZE and
    // WM_MOVE carry the replaced values.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
    auto w = std::make_unique<Window>();
    h = reinterpret_cast<HWND>(NextHwndValue());
    w->hwnd = h;
    w->cls = cls;
    w->proc = cls->proc;
    // WS_VISIBLE is held back until the creation messages have succeeded; ShowWindow at the end
    // makes the window visible. The CREATESTRUCTW still shows the style the caller asked for.
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + cx, y + cy};
    // An integer resource in place of a title is not a string pointer and must not be read as one,
    // so the stored title is empty.
    w->title = title && !IS_INTRESOURCE(title) ? title : u"";
    w->thread = CurrentThreadKey();
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child the menu argument is its control id, the value GetDlgItem compares.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent && parent != HWND_MESSAGE) {
      // A top-level window's "parent" is its owner (the owner's top-level window).
      w->owner = TopLevelOf(parent);
    }
    // The table owns the window from here on and w is null, so the lines below reach it through
    // Find(h).
    Windows()[h] = std::move(w);
    // A new child goes to the front of its siblings, the top of their z-order. Message-only
    // windows enter no list, so EnumWindows and FindWindowExW do not come across them.
    if (Find(h)->parent) Find(parent)->children.insert(Find(parent)->children.begin(), h);
    else if (parent != HWND_MESSAGE) PlaceInZOrderLocked(h, (exStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP);
  }
  MyQueue();
  // The hook and the back end run without the lock and before the window procedure gets its first
  // message.
  if (auto hook = gCreationHook.load()) hook(h);
  if (auto* b = CurrentBackend()) b->WindowCreated(h);
  CREATESTRUCTW cs{param, inst, menu, parent, cy, cx, y, x, static_cast<LONG>(style), title, className, exStyle};
  // The two messages refuse creation differently: WM_NCCREATE with 0, WM_CREATE only with -1.
  // Either way the window is already in the table, so DestroyWindow has to take it out again. The
  // error is set after that call so that the teardown cannot overwrite it.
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
  // The procedure may have destroyed the window during WM_CREATE and still returned something
  // other than -1.
  if (!IsWindow(h)) return nullptr;
  // The low word holds the width and the high word the height: 300 by 200 is sent as 0x00C8012C.
  CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cx, cy));
  CallProc(h, WM_MOVE, 0, MAKELPARAM(x, y));
  // The parent gets WM_CREATE in the low word and the child's id, cut to 16 bits, in the high
  // word.
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
    CallProc(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(menu))),
             reinterpret_cast<LPARAM>(h));
  Notify(h);
  // Children and WS_EX_NOACTIVATE windows are shown without being activated.
  if (style & WS_VISIBLE) ShowWindow(h, (style & WS_CHILD) || (exStyle & WS_EX_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  return h;
}

namespace {

// WM_DESTROY reaches a window before its children (each child after the window
// that contains it), in front-to-back order among siblings.
void SendDestroy(HWND h) {
  CallProc(h, WM_DESTROY, 0, 0);
  // The list is copied because the handlers run unlocked and may change it; IsWindow then skips
  // children that an earlier handler has already destroyed.
  std::vector<HWND> children;
  {
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) children = w->children;
  }
  for (HWND c : children)
    if (IsWindow(c)) SendDestroy(c);
}

// WM_NCDESTROY reaches the children first and the window last; each window leaves
// the table right after its WM_NCDESTROY.
void SendNcDestroyAndFree(HWND h) {
  // The children are read afresh, since WM_DESTROY handlers may have added or removed some after
  // SendDestroy made its copy.
  std::vector<HWND> children;
  {
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) children = w->children;
  }
  for (HWND c : children)
    if (IsWindow(c)) SendNcDestroyAndFree(c);
  CallProc(h, WM_NCDESTROY, 0, 0);
  // The back end is told before the entry is removed, so it can still look the window up.
  if (auto* b = CurrentBackend()) b->WindowDestroyed(h);
  // Declared outside the locked block so that the Window object outlives it: its regions are
  // released and its memory freed only after the lock is gone.
  std::unique_ptr<Window> dead;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return;
    auto& in = Input();
    // No input slot may keep the handle of a window that is about to leave the table.
    for (HWND* slot : {&in.focus, &in.foreground, &in.active, &in.capture, &in.tracking, &in.hover})
      if (*slot == h) *slot = nullptr;
    // The window sits in exactly one kind of list, chosen by its parent field. Only windows
    // without a parent are published to the session, so only they are withdrawn.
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
  ReleasePaintRegions(dead->update);
  if (dead->shape) DeleteObject(dead->shape);
}

}  // namespace

// Windows' order: the windows it owns go first, then the window is hidden, then
// WM_DESTROY goes down the tree and WM_NCDESTROY comes back up. Whatever waits in the
// queue for any window of the tree (posted messages, input, timers) is dropped.
BOOL WINAPI DestroyWindow(HWND h) {
  std::vector<HWND> owned;
  std::set<HWND> tree;
  std::uint64_t thread;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that created a window may destroy it.
    if (w->thread != CurrentThreadKey()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A nested call, for example from the window's own WM_DESTROY handler, reports success and
    // leaves the work to the outer call.
    if (w->destroying) return TRUE;
    thread = w->thread;
    // Marks h and its descendants before any message goes out, so nested calls on them return
    // early and searches skip them. The handles are kept in tree because the table no longer has
    // them when the queue is flushed.
    std::vector<HWND> stack{h};
    while (!stack.empty()) {
      Window* x = Find(stack.back());
      stack.pop_back();
      if (!x || x->destroying) continue;
      x->destroying = true;
      tree.insert(x->hwnd);
      stack.insert(stack.end(), x->children.begin(), x->children.end());
    }
    // Collects only windows owned directly by h; the recursive call does the same for the windows
    // those own.
    for (auto& [oh, ow] : Windows())
      if (ow->owner == h && !ow->destroying) owned.push_back(oh);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (IsWindowVisible(h)) {
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  {
    std::lock_guard lk(Lock());
    auto& in = Input();
    // Focus and foreground are not cleared here; SendNcDestroyAndFree clears them when it removes
    // the window that holds them.
    for (HWND* slot : {&in.active, &in.capture, &in.tracking, &in.hover})
      if (tree.count(*slot)) *slot = nullptr;
  }
  SendDestroy(h);
  SendNcDestroyAndFree(h);
  // Flushing last also drops what the destroy handlers themselves posted to these windows.
  FlushMessagesOf(thread, tree);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND h) {
  std::lock_guard lk(Lock());
  return Find(h) != nullptr;
}

BOOL WINAPI IsWindowVisible(HWND h) {
  std::lock_guard lk(Lock());
  // Each window on the way up the child chain must have WS_VISIBLE, so a visible child in a hidden
  // parent counts as hidden. Owners are not consulted.
  for (Window* w = Find(h); w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  // The loop also falls through for an unknown handle, which this lookup turns into FALSE.
  return Find(h) != nullptr;
}

BOOL WINAPI IsWindowEnabled(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  return w && !(w->style & WS_DISABLED);
}

// Disabling a window, as Windows does it: WM_CANCELMODE first (the window ends what it
// does with the mouse), then the style; a disabled window can hold neither the focus
// nor the capture, so a focus held by it or one of its children goes to no window
// (WM_KILLFOCUS to the loser, naming none), a capture held there is released
// (WM_CAPTURECHANGED to the loser), and WM_ENABLE comes last.
BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
  }
  // Nothing is sent if the state already matches: for an enabled window with enable TRUE both
  // sides are false. The result is the earlier disabled state, not success.
  if (wasDisabled == !enable) return wasDisabled;
  if (!enable) CallProc(h, WM_CANCELMODE, 0, 0);
  HWND capture = nullptr;
  HWND focus = nullptr;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) return FALSE;  // destroyed while it cancelled its mode
    if (enable) w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else w->style |= WS_DISABLED;
    // The holders are only noted under the lock. SetFocus and ReleaseCapture send messages, so
    // they run after it is released.
    if (!enable && Input().focus && (Input().focus == h || IsChild(h, Input().focus))) focus = Input().focus;
    if (!enable) capture = Input().capture;
  }
  // Focus and capture may have moved since they were noted, so each is checked again and taken
  // away only from the window that was recorded.
  if (focus && GetFocus() == focus) SetFocus(nullptr);
  if (capture && (capture == h || IsChild(h, capture)) && GetCapture() == capture) ReleaseCapture();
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
  // Climbs through WS_CHILD windows and compares each parent, so grandchildren count, a window is
  // not its own child, and ownership is ignored.
  for (Window* w = Find(h); w && (w->style & WS_CHILD); w = Find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

HWND WINAPI GetParent(HWND h) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  // For a window that is not a child the result is its owner, or null if it has none.
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND WINAPI SetParent(HWND h, HWND parent) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return nullptr;
  // The previous parent is the result, so null means either an unknown window or one that had no
  // parent.
  HWND old = w->parent;
  if (old) {
    if (Window* p = Find(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  } else {
    TopLevel().erase(std::remove(TopLevel().begin(), TopLevel().end(), h), TopLevel().end());
  }
  w->parent = parent;
  // A null or unknown parent makes the window top-level. Only the parent link and the sibling
  // lists change; the style bits stay as they are.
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
  // Other flags follow the owners up from the root: for a dialog owned by a main window, GA_ROOT
  // gives the dialog and this gives the main window.
  for (Window* t = Find(top); t && t->owner; t = Find(t->owner)) top = t->owner;
  return top;
}

HWND WINAPI GetWindow(HWND h, UINT cmd) {
  std::lock_guard lk(Lock());
  // The desktop's children are the top-level windows.
  if (h == GetDesktopWindow() && cmd == GW_CHILD) return TopLevel().empty() ? nullptr : TopLevel().front();
  Window* w = Find(h);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  // A reference into the live table, so the lock must be held until the result is read. The front
  // is the top of the z-order, so GW_HWNDNEXT moves downwards. A message-only window is in no list
  // and gets null for next and previous.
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

// The desktop has no table entry, so callers compare against this value before using Find. It
// cannot collide with a generated handle, as those carry the process id from bit 24 upwards.
HWND WINAPI GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010)); }

static bool Matches(const Window* w, const std::u16string* cls, LPCWSTR title) {
  // Class names compare without regard to case, titles exactly. A null criterion matches
  // everything, while an empty title matches only untitled windows.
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
    // With siblings A, B, C and after = A, the search tests B and then C. If after is not in the
    // list, no local window is returned.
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
  // Reached only when no local window matched, so windows of this process take precedence.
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
  // Runs on a copy without the lock, so the callback may create or destroy windows; those gone by
  // their turn are skipped.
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
    // Pushing in reverse makes the stack yield front-to-back order with each window ahead of its
    // own children: for A containing A1, followed by B, the list becomes A, A1, B.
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
  // For another process's window the id comes from the handle itself, and 0 stands in for the
  // thread.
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
    // The cast through LONG sign-extends, so a style with WS_POPUP (0x80000000) comes back as a
    // negative LONG_PTR.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->cls->instance);
    default:
      // A whole LONG must fit into the class's extra bytes: with wndExtra 8 the last valid index
      // is 4. Dialogs get 30 bytes more.
      if (index < 0 || index + static_cast<int>(sizeof(LONG)) > w->cls->wndExtra + (w->isDialog ? 30 : 0)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      // Extra data is kept as one full value per index, not as raw bytes, and an index never
      // written reads as 0.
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
    // Takes the lock a second time on the same thread, which works because it is recursive.
    old = GetWindowLongPtrW(h, index);
    switch (index) {
      case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(v); break;
      case GWL_STYLE:
        // WS_VISIBLE keeps its current state whatever the caller passes; the other bits are
        // replaced.
        w->style = (w->style & WS_VISIBLE) | (static_cast<DWORD>(v) & ~static_cast<DWORD>(WS_VISIBLE));
        styleChange = true;
        break;
      case GWL_EXSTYLE:
        // Clearing WS_EX_LAYERED ends the layering mode SetLayeredWindowAttributes chose.
        if (!(v & WS_EX_LAYERED)) w->layeredByAttributes = false;
        w->exStyle = static_cast<DWORD>(v);
        styleChange = true;
        break;
      case GWLP_USERDATA: w->userData = v; break;
      case GWLP_ID: w->id = v; break;
      case GWLP_HWNDPARENT:
        // This changes the owner, never the parent, and is ignored for a child.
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
  // Sent after the lock is released, because Notify calls into the back end.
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
  // The text travels as a message, so the window procedure decides what to do with it.
  return static_cast<BOOL>(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)));
}

int WINAPI GetWindowTextW(HWND h, LPWSTR buf, int n) {
  if (!buf || n <= 0) return 0;
  // Terminated up front, so the caller finds an empty string if the handle is unknown.
  buf[0] = 0;
  if (!IsWindow(h)) return 0;
  return static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(buf)));
}

int WINAPI GetWindowTextLengthW(HWND h) { return static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)); }

BOOL WINAPI SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w || !name) return FALSE;
  // Names are folded to upper case here and in the lookups, so "Foo" and "FOO" are one property.
  // Setting it again replaces the handle without freeing the old one.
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
  // Searches direct children only, front to back, so among duplicate ids the topmost one wins.
  for (HWND c : w->children)
    if (Window* cw = Find(c); cw && cw->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

