// Window classes: registration, the system classes, and class data.
#include <algorithm>
#include <mutex>

#include "user32_internal.h"
#include "win32_internal.h"

namespace platform::win32::user {
namespace {

// Keeps the table of window classes and answers the calls that register, look up, change and
// remove them. Names are folded to upper case to form the key, while the class keeps the spelling
// it was registered with. Windows share the WndClass object with the table, so a change made
// through one window is seen by the others of its class. The table is reached under Lock(), and
// RegisterSystemClasses fills in the built-in classes through the same registration path that
// programs use.
struct Classes {
  std::map<std::u16string, std::shared_ptr<WndClass>> byName;  // upper-case names
  ATOM nextAtom = 0xC100;
};

Classes& Cls() {
  static Classes* c = new Classes;
  return *c;
}

}  // namespace

// Turns a class argument, either a string or an atom packed into the pointer, into a name. An atom
// that matches no class, including the zero of a null pointer, gives an empty name.
std::u16string ClassNameOf(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    WORD atom = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    // The dialog class has a fixed atom, which RegisterClassExW assigns to that name, so no lookup
    // is needed.
    if (atom == 0x8002) return u"#32770";
    std::lock_guard lk(Lock());
    for (auto& [n, c] : Cls().byName)
      if (c->atom == atom) return c->name;
    return {};
  }
  return name;
}

// The caller holds Lock(). The result is null for an unknown name; otherwise it shares ownership,
// so the class outlives its removal from the table.
std::shared_ptr<WndClass> FindClassLocked(const std::u16string& name) {
  auto it = Cls().byName.find(Upper(name));
  return it == Cls().byName.end() ? nullptr : it->second;
}

void RegisterSystemClasses() {
  static std::once_flag once;
  // Runs once per process. RegisterClassExW must not call back into this function, because
  // re-entering call_once with the same flag would deadlock.
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The dialog class asks for double clicks and saves what it covers, as Windows' does.
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = 30;
    wc.lpszClassName = u"#32770";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&wc);
    // The structure is reused: style, procedure and extra bytes are reset for the plain classes,
    // while the arrow cursor carries over.
    wc.style = 0;
    wc.lpfnWndProc = DefWindowProcW;
    wc.cbWndExtra = 0;
    for (const char16_t* n : {u"Static", u"Button", u"Edit", u"tooltips_class32", u"Shell_TrayWnd", u"TrayNotifyWnd",
                              u"SysPager", u"ToolbarWindow32"}) {
      wc.lpszClassName = n;
      RegisterClassExW(&wc);
    }
  });
}

}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = IS_INTRESOURCE(wc->lpszClassName) ? u"" : wc->lpszClassName;
  std::lock_guard lk(Lock());
  auto key = Upper(name);
  // The check and the insertion happen under one lock, so two threads cannot both register the
  // same name.
  if (Cls().byName.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->name = name;
  // Other classes are numbered upward from 0xC100 in order of registration; the dialog class does
  // not use up a number.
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
  // The small icon is null, as WNDCLASSW has no field for it.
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
  // A class cannot go while a window still uses it. Windows are compared by class object, not by
  // name.
  for (auto& [h, w] : Windows())
    if (w->cls == it->second) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  Cls().byName.erase(it);
  return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW out) {
  // Makes the built-in classes visible even when this is the first call into the class table.
  RegisterSystemClasses();
  std::u16string n = ClassNameOf(name);
  std::lock_guard lk(Lock());
  auto it = Cls().byName.find(Upper(n));
  if (it == Cls().byName.end() || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The name is the caller's own pointer, so it lives only as long as the caller's string. The
  // menu name is not stored at registration and reads back as null.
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
  // One place is kept for the terminator: "#32770" into a buffer of 4 copies "#32" and returns 3.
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
    // An unsupported index reads as 0, the same as an unknown window or an unset value, and no
    // error is set.
    default: return 0;
  }
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND h, int index, LONG_PTR v) {
  std::lock_guard lk(Lock());
  Window* w = Find(h);
  if (!w) return 0;
  // GetClassLongPtrW takes Lock() again on this thread, so this relies on a lock that its owner
  // can re-enter. The old value has to be read before the switch overwrites it.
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

