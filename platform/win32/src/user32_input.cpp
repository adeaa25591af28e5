// Input: key state, cursor, mouse tracking, the synthetic-input API (used by tests
// and by the headless display back end), cursors, IME and keyboard layouts.
#include <algorithm>
#include <map>

#include <imm.h>

#include "platform/win32_test.h"
#include "user32_internal.h"
#include "win32_internal.h"

namespace clk = platform::clock;

namespace platform::win32::user {
// Gives the one input state that the code here shares. It is allocated once and never freed, so it
// stays usable while other statics are destroyed at exit. The reference carries no lock: callers
// hold Lock() for as long as they read or change fields.
InputState& Input() {
  static auto* s = new InputState;
  return *s;
}
}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

namespace {

// Cursors: system cursors are fixed handles by id; program cursors are registered
// resources; file cursors get handles of their own.
struct CursorTable {
  // Entries stay after a cursor is destroyed or its id is registered again, so CursorName can
  // still name an old handle.
  std::map<std::uintptr_t, std::string> names;  // handle -> readable name
  // Holds icons too, under the negated id, so cursor 5 and icon 5 do not collide.
  std::map<int, HCURSOR> programCursors;
  // System cursors take 0x10000 plus a 16-bit id, at most 0x1FFFF, so counting from here cannot
  // hand out one of their handles.
  std::uintptr_t next = 0x20000;
};
CursorTable& Cursors() {
  static auto* c = new CursorTable;
  return *c;
}

// Returns null for an id outside this list, which LoadCursorW turns into a resource-not-found
// error.
const char* SystemCursorName(int id) {
  switch (id) {
    case 32512: return "IDC_ARROW";
    case 32513: return "IDC_IBEAM";
    case 32514: return "IDC_WAIT";
    case 32515: return "IDC_CROSS";
    case 32516: return "IDC_UPARROW";
    case 32642: return "IDC_SIZENWSE";
    case 32643: return "IDC_SIZENESW";
    case 32644: return "IDC_SIZEWE";
    case 32645: return "IDC_SIZENS";
    case 32646: return "IDC_SIZEALL";
    case 32648: return "IDC_NO";
    case 32649: return "IDC_HAND";
    case 32650: return "IDC_APPSTARTING";
    case 32651: return "IDC_HELP";
    default: return nullptr;
  }
}

// Builds the MK_ flags from the live key table, not from the thread's snapshot. Button updates
// that table before it posts, so a left press carries MK_LBUTTON and the matching release does
// not.
WPARAM MouseKeys() {
  std::lock_guard lk(Lock());
  auto& k = Input().keys;
  WPARAM w = 0;
  if (k[VK_LBUTTON] & 0x80) w |= MK_LBUTTON;
  if (k[VK_RBUTTON] & 0x80) w |= MK_RBUTTON;
  if (k[VK_MBUTTON] & 0x80) w |= MK_MBUTTON;
  if (k[VK_SHIFT] & 0x80) w |= MK_SHIFT;
  if (k[VK_CONTROL] & 0x80) w |= MK_CONTROL;
  return w;
}

// Works on its own copy of the point. The casts keep the low 16 bits, so a client x of -5 is
// packed as 0xFFFB and a receiver that reads it as a signed short gets -5 back.
LPARAM ClientPoint(HWND h, POINT screen) {
  ScreenToClient(h, &screen);
  return MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y));
}

// Where the mouse goes: the capture window (as client input), else the window the
// hit-test finds, with its answer. A disabled window gets no mouse input, as on
// Windows: over a disabled child the first enabled window above it takes the point;
// over a disabled top-level window (the owner of a modal dialog) nothing does.
Hit MouseTarget(POINT pt) {
  HWND cap = GetCapture();
  if (cap) return Hit{cap, HTCLIENT};
  Hit hit = HitTestPoint(pt, true);
  HWND enabled = hit.hwnd;
  // Climbs from the hit window to its top-level window. A disabled window anywhere on the way
  // discards the candidate below it, and the next enabled ancestor becomes the new one. With a
  // disabled button in an enabled panel, the panel is the result.
  for (HWND x = hit.hwnd; x != nullptr; x = GetAncestor(x, GA_PARENT)) {
    if (!IsWindowEnabled(x)) enabled = nullptr;
    else if (enabled == nullptr) enabled = x;
    if (!(GetWindowLongW(x, GWL_STYLE) & WS_CHILD)) {
      if (!IsWindowEnabled(x)) return Hit{nullptr, HTNOWHERE};
      break;
    }
  }
  // The hit code belonged to the window first found, so an ancestor that takes over gets plain
  // client input instead.
  if (enabled != hit.hwnd) return Hit{enabled, HTCLIENT};
  return hit;
}

// The message a client mouse message is posted as at `hit`, and its parameters:
// outside the client area the non-client message with the hit code and the screen point.
void PostMouse(const Hit& hit, UINT clientMsg, POINT screen) {
  if (hit.code == HTCLIENT) {
    PostInput(hit.hwnd, clientMsg, MouseKeys(), ClientPoint(hit.hwnd, screen));
    return;
  }
  // Button messages run in the same order in both ranges, so the offset carries over: WM_RBUTTONUP
  // is 4 above WM_LBUTTONDOWN and becomes WM_NCLBUTTONDOWN + 4, which is WM_NCRBUTTONUP. The move
  // message lies outside that run and needs its own case.
  UINT nc = clientMsg == WM_MOUSEMOVE ? WM_NCMOUSEMOVE : clientMsg - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN;
  PostInput(hit.hwnd, nc, static_cast<WPARAM>(hit.code),
            MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
}

// Centres the hover area on the point. PtInRect leaves out the right and bottom edges, so the odd
// pixel goes there: around x = 100 a width of 4 gives 98 to 102 and a width of 5 gives 98 to 103.
// The minimum of 1 keeps the point itself inside.
RECT HoverRect(POINT pt) {
  int cx = std::max(1, GetSystemMetrics(SM_CXMOUSEHOVER)), cy = std::max(1, GetSystemMetrics(SM_CYMOUSEHOVER));
  return RECT{pt.x - cx / 2, pt.y - cy / 2, pt.x + (cx + 1) / 2, pt.y + (cy + 1) / 2};
}

// Bit 0x80 means held and bit 1 is the toggle state. From 0, a press gives 0x81, the release 0x01,
// the next press 0x80 and its release 0.
void SetKey(int vk, bool down) {
  std::lock_guard lk(Lock());
  BYTE& k = Input().keys[vk & 0xFF];
  // The toggle flips only when the key goes from up to down, so repeated downs of a held key leave
  // Caps Lock as it was.
  if (down && !(k & 0x80)) k ^= 1;
  k = down ? (k | 0x80) : (k & 0x7F);
}

}  // namespace

// The character a key makes with the thread's key state (as TranslateMessage sees it).
char16_t VarenCharOfKey(UINT vk) {
  // GetKeyState reports the state as of the last input message this thread took, so the character
  // fits the key being handled even when later input has already changed the live table.
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  if (GetKeyState(VK_CONTROL) & 0x8000) {
    // Control with a letter gives the control codes 1 to 26, so Ctrl+C gives 3. Other keys make no
    // character while Control is held.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(vk - 'A' + 1);
    return 0;
  }
  // Shift and Caps Lock cancel each other out: with both on, 'A' (65) becomes 'a' (97).
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>((shift != caps) ? vk : vk + 32);
  if (vk >= '0' && vk <= '9') {
    static const char16_t shifted[] = u")!@#$%^&*(";
    return shift ? shifted[vk - '0'] : static_cast<char16_t>(vk);
  }
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return u'\b';
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

namespace platform::win32::test {

// Stores the position, settles leave and hover tracking, then sends WM_SETCURSOR and queues the
// move. The lock is dropped before messages go out, because window procedures must not run with it
// held.
void MouseMove(int x, int y) {
  HWND leave = nullptr;
  {
    std::lock_guard lk(Lock());
    Input().cursor = POINT{x, y};
  }
  POINT pt{x, y};
  Hit hit = MouseTarget(pt);
  HWND target = hit.hwnd;
  {
    std::lock_guard lk(Lock());
    auto& in = Input();
    // Tracking is cleared as the leave is noted, so a window hears WM_MOUSELEAVE once per request
    // and must call TrackMouseEvent again for another.
    if (in.tracking && in.tracking != target) {
      leave = in.tracking;
      in.tracking = nullptr;
    }
    if (in.hover && in.hover != target) in.hover = nullptr;  // hover ends when the mouse leaves
    if (in.hover && !PtInRect(&in.hoverRect, pt)) {
      // Moving out of the hover rectangle starts the hover time again from here.
      in.hoverRect = HoverRect(pt);
      in.hoverDue = clk::Now() + static_cast<clk::Nanos>(in.hoverTime) * clk::kMillisecond;
    }
  }
  if (leave) PostMessageW(leave, WM_MOUSELEAVE, 0, 0);
  // Comes after the leave message, so a window is still told when the mouse moves to a place where
  // nothing takes input.
  if (!target) return;
  SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
               MAKELPARAM(static_cast<WORD>(hit.code), WM_MOUSEMOVE));
  PostMouse(hit, WM_MOUSEMOVE, pt);
}

// Shared path for presses and releases of the left and right buttons. It relies on the message
// order down, up, double click: the release is downMsg + 1 and the double click downMsg + 2.
static void Button(int x, int y, int vk, UINT downMsg, bool down) {
  {
    std::lock_guard lk(Lock());
    Input().cursor = POINT{x, y};
  }
  POINT pt{x, y};
  Hit hit = MouseTarget(pt);
  HWND target = hit.hwnd;
  // The key state changes even when no window takes the click, so a button released over nothing
  // does not stay held.
  SetKey(vk, down);
  if (!target) return;
  const WORD code = static_cast<WORD>(hit.code);
  UINT msg = down ? downMsg : downMsg + 1;
  if (down) {
    HWND top = TopLevelOf(target);
    // A press on an inactive top-level window first asks the target whether to activate it. A
    // target that already has the capture is not asked.
    if (top && top != GetActiveWindow() && GetCapture() != target) {
      LRESULT ma = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(code, downMsg));
      // An answer of 0 counts as MA_ACTIVATE, so a procedure that simply returns 0 still lets its
      // window come forward.
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) Activate(top, WA_CLICKACTIVE);
      // An eaten press ends here: no button message is queued, and the record used to detect
      // double clicks stays unchanged.
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return;
    }
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(code, downMsg));
    // A second press soon enough, close enough, on the same window of a class that
    // asks for them, is a double click.
    clk::Nanos now = clk::Now();
    bool dbl = false;
    {
      std::lock_guard lk(Lock());
      Window* w = Find(target);
      auto& in = Input();
      // The allowed distance is half the system size on either side: a width of 4 accepts a second
      // press up to 2 pixels left or right of the first. A press exactly at the time limit still
      // counts.
      dbl = w && (w->cls->style & CS_DBLCLKS) && in.lastClickHwnd == target && in.lastClickMsg == downMsg &&
            now - in.lastClickTime <= static_cast<clk::Nanos>(GetDoubleClickTime()) * clk::kMillisecond &&
            std::abs(in.lastClickPt.x - x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
            std::abs(in.lastClickPt.y - y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      // Forgetting the window after a double click makes a third quick press an ordinary one, so
      // four quick presses give two double clicks.
      in.lastClickHwnd = dbl ? nullptr : target;
      in.lastClickMsg = downMsg;
      in.lastClickTime = now;
      in.lastClickPt = pt;
    }
    if (dbl) msg = downMsg + 2;
  }
  PostMouse(hit, msg, pt);
}

void LeftDown(int x, int y) { Button(x, y, VK_LBUTTON, WM_LBUTTONDOWN, true); }
void LeftUp(int x, int y) { Button(x, y, VK_LBUTTON, WM_LBUTTONDOWN, false); }
void RightDown(int x, int y) { Button(x, y, VK_RBUTTON, WM_RBUTTONDOWN, true); }
void RightUp(int x, int y) { Button(x, y, VK_RBUTTON, WM_RBUTTONDOWN, false); }
void Click(int x, int y) {
  LeftDown(x, y);
  LeftUp(x, y);
}

// The wheel goes to the focus window wherever the mouse is, and to the window under the point only
// when nothing has the focus. The point stays in screen coordinates, unlike other client mouse
// messages.
void Wheel(int x, int y, int delta) {
  {
    std::lock_guard lk(Lock());
    Input().cursor = POINT{x, y};
  }
  HWND target = GetFocus();
  if (!target) target = WindowFromPoint(POINT{x, y});
  if (target)
    PostInput(target, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// Keys go to the active window when nothing has the focus. With neither, the key state still
// changes but no message is queued.
static HWND KeyTarget() {
  HWND f = GetFocus();
  return f ? f : GetActiveWindow();
}

void KeyDown(int vk) {
  bool alt;
  {
    std::lock_guard lk(Lock());
    // Read before the key changes, so it tells whether Alt was already held. With Alt down, F4
    // arrives as WM_SYSKEYDOWN; Alt itself is covered by the separate test below.
    alt = (Input().keys[VK_MENU] & 0x80) != 0;
  }
  SetKey(vk, true);
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    // A generic modifier also presses its left-hand key, so code that asks for VK_LSHIFT agrees
    // with VK_SHIFT. KeyUp must mirror this or the left key would stay held.
    int side = vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    SetKey(side, true);
  }
  if (HWND t = KeyTarget()) PostInput(t, (alt || vk == VK_MENU) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1);
}

void KeyUp(int vk) {
  bool alt;
  {
    std::lock_guard lk(Lock());
    alt = (Input().keys[VK_MENU] & 0x80) != 0;
  }
  SetKey(vk, false);
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    int side = vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    SetKey(side, false);
  }
  // The low word is a repeat count of 1; the two top bits say that the key was down before and is
  // now being released.
  if (HWND t = KeyTarget()) PostInput(t, (alt || vk == VK_MENU) ? WM_SYSKEYUP : WM_KEYUP, vk, 0xC0000001);
}

// Queues the character directly, without key messages or any change to the key state.
void Char(char16_t c) {
  if (HWND t = KeyTarget()) PostInput(t, WM_CHAR, c, 1);
}

// Stores the text first, because the messages carry only a flag: the receiver fetches the text
// with ImmGetCompositionStringW while handling WM_IME_COMPOSITION. The unfinished composition is
// cleared, since the result replaces it.
void ImeResult(const std::u16string& text) {
  {
    std::lock_guard lk(Lock());
    Input().imeResult = text;
    Input().imeComposition.clear();
  }
  HWND t = KeyTarget();
  if (!t) return;
  PostInput(t, WM_IME_STARTCOMPOSITION, 0, 0);
  PostInput(t, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  PostInput(t, WM_IME_ENDCOMPOSITION, 0, 0);
}

void ImeComposition(const std::u16string& text) {
  {
    std::lock_guard lk(Lock());
    Input().imeComposition = text;
  }
  if (HWND t = KeyTarget()) PostInput(t, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
}

// Gives an empty string for no cursor and "unknown" for a handle that was not made by the loaders
// or registration calls here.
std::string CursorName(HCURSOR c) {
  if (!c) return "";
  std::lock_guard lk(Lock());
  auto it = Cursors().names.find(reinterpret_cast<std::uintptr_t>(c));
  return it == Cursors().names.end() ? "unknown" : it->second;
}

HCURSOR CurrentCursor() {
  std::lock_guard lk(Lock());
  return Input().current;
}

HKL CurrentKeyboardLayout() {
  std::lock_guard lk(Lock());
  return Input().layout;
}

}  // namespace platform::win32::test

BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard lk(Lock());
  *p = Input().cursor;
  return TRUE;
}

// Only stores the position. No mouse message or leave check follows, unlike test::MouseMove.
BOOL WINAPI SetCursorPos(int x, int y) {
  std::lock_guard lk(Lock());
  Input().cursor = POINT{x, y};
  return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR c) {
  HCURSOR old;
  {
    std::lock_guard lk(Lock());
    old = Input().current;
    Input().current = c;
  }
  // The back end hears only of real changes, and is called after the lock is released.
  if (old != c)
    if (auto* b = platform::win32::display::GetBackend()) b->CursorChanged(c);
  return old;
}

HCURSOR WINAPI GetCursor() {
  std::lock_guard lk(Lock());
  return Input().current;
}

int WINAPI ShowCursor(BOOL show) {
  static int count = 0;
  return show ? ++count : --count;
}

// Reads the live table, which changes as soon as input is made, while GetKeyState follows the
// messages a thread has taken. Only the held bit is reported.
SHORT WINAPI GetAsyncKeyState(int vk) {
  std::lock_guard lk(Lock());
  return (Input().keys[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}


BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT t) {
  if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool leaveNow = false;
  {
    std::lock_guard lk(Lock());
    auto& in = Input();
    if (t->dwFlags & TME_CANCEL) {
      // A cancel removes a request only when it belongs to the named window, so one window cannot
      // end another's tracking. Cancelling something not tracked still succeeds.
      if ((t->dwFlags & TME_LEAVE) && in.tracking == t->hwndTrack) in.tracking = nullptr;
      if ((t->dwFlags & TME_HOVER) && in.hover == t->hwndTrack) in.hover = nullptr;
      return TRUE;
    }
    if ((t->dwFlags & TME_HOVER) && Find(t->hwndTrack)) {
      // WM_MOUSEHOVER once the mouse rests in the hover rectangle for the hover time.
      UINT ms = t->dwHoverTime;
      // The default is resolved now and the real time stored, because MouseMove uses it to restart
      // the wait when the mouse leaves the hover rectangle.
      if (ms == HOVER_DEFAULT) SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &ms, 0);
      in.hover = t->hwndTrack;
      in.hoverTime = ms;
      in.hoverRect = HoverRect(in.cursor);
      in.hoverDue = clk::Now() + static_cast<clk::Nanos>(ms) * clk::kMillisecond;
    }
    if (t->dwFlags & TME_LEAVE) {
      // A window the mouse is not over hears WM_MOUSELEAVE at once.
      if (WindowFromPoint(Input().cursor) != t->hwndTrack) leaveNow = true;
      else Input().tracking = t->hwndTrack;
    }
  }
  if (leaveNow) PostMessageW(t->hwndTrack, WM_MOUSELEAVE, 0, 0);
  return TRUE;
}

UINT WINAPI GetDoubleClickTime() { return 500; }

// Finds cursors by integer id only; string names fail. Without a module the id must be a system
// cursor, otherwise it must have been registered with AddProgramCursor.
HCURSOR WINAPI LoadCursorW(HINSTANCE inst, LPCWSTR name) {
  std::lock_guard lk(Lock());
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
  if (!inst) {
    const char* n = SystemCursorName(id);
    if (!n) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // The handle is computed from the id, so loading the same system cursor twice gives equal
    // handles: IDC_ARROW, 32512, is always 0x17F00.
    auto h = static_cast<std::uintptr_t>(0x10000 + id);
    Cursors().names[h] = n;
    return reinterpret_cast<HCURSOR>(h);
  }
  auto it = Cursors().programCursors.find(id);
  if (it == Cursors().programCursors.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

HCURSOR WINAPI LoadCursorFromFileW(LPCWSTR file) {
  DWORD err = 0;
  auto host = file ? HostPath(file, &err) : std::nullopt;
  // The null path is ruled out first, so GetFileAttributesW never sees it. A path that cannot be
  // mapped and a missing file report the same error.
  if (!host || GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lk(Lock());
  // Each load takes a fresh handle, even for a file loaded before.
  auto h = Cursors().next++;
  Cursors().names[h] = "file:" + *host;
  return reinterpret_cast<HCURSOR>(h);
}

// Tries the program's declared icon resources first, then the system application icon, then icons
// registered by AddProgramIcon. A string name becomes id 0, which skips the declared resources.
HICON WINAPI LoadIconW(HINSTANCE inst, LPCWSTR name) {
  int id = IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : 0;
  if (inst && id)
    if (HICON declared = icons::LoadResource(id, 0, 0, LR_DEFAULTSIZE)) return declared;
  std::lock_guard lk(Lock());
  if (!inst && id == 32512) {
    Cursors().names[0x30000 + 32512] = "IDI_APPLICATION";
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x30000 + 32512));
  }
  auto it = Cursors().programCursors.find(-id);  // program icons are kept under negative ids
  if (it == Cursors().programCursors.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HICON>(it->second);
}

HANDLE WINAPI LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    if (type == IMAGE_BITMAP) {
      SetLastError(ERROR_NOT_SUPPORTED);  // bitmaps from files belong to the drawing layer
      return nullptr;
    }
    // With the load-from-file flag the name is a path. Any type other than bitmap or icon is taken
    // as a cursor.
    if (type == IMAGE_ICON) return icons::LoadFromFile(name, cx, cy, flags);
    return LoadCursorFromFileW(name);
  }
  if (type == IMAGE_CURSOR) return LoadCursorW(inst, name);
  if (type == IMAGE_ICON) {
    int id = IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : 0;
    // Tried here with the requested size and flags, because the LoadIconW fallback can ask only
    // for the default size.
    if (inst && id)
      if (HICON declared = icons::LoadResource(id, cx, cy, flags)) return declared;
    return LoadIconW(inst, name);
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

BOOL WINAPI DestroyIcon(HICON icon) {
  icons::Destroy(icon);  // the name-only icons of the test API hold nothing to free
  return TRUE;
}
BOOL WINAPI DestroyCursor(HCURSOR) { return TRUE; }

namespace platform::win32::test {
// Registering an id again makes later loads return the new handle; the old one keeps its name.
void AddProgramCursor(int id, const std::string& name) {
  std::lock_guard lk(Lock());
  auto h = Cursors().next++;
  Cursors().names[h] = name;
  Cursors().programCursors[id] = reinterpret_cast<HCURSOR>(h);
}
void AddProgramIcon(int id, const std::string& name) {
  std::lock_guard lk(Lock());
  auto h = Cursors().next++;
  Cursors().names[h] = name;
  Cursors().programCursors[-id] = reinterpret_cast<HCURSOR>(h);
}
}  // namespace platform::win32::test

HKL WINAPI ActivateKeyboardLayout(HKL hkl, UINT) {
  std::lock_guard lk(Lock());
  HKL old = Input().layout;
  // Only one layout is stored, so stepping to the next or previous one leaves it in place.
  if (hkl == reinterpret_cast<HKL>(HKL_NEXT) || hkl == reinterpret_cast<HKL>(HKL_PREV)) return old;
  Input().layout = hkl;
  return old;
}

HKL WINAPI GetKeyboardLayout(DWORD) {
  std::lock_guard lk(Lock());
  return Input().layout;
}

HKL WINAPI LoadKeyboardLayoutW(LPCWSTR id, UINT flags) {
  if (!id) return nullptr;
  auto v = static_cast<std::uintptr_t>(wcstoul(id, nullptr, 16));
  // Puts the low word of the parsed id into both halves: "00000409" gives 0x04090409, the same
  // value the input state starts with.
  HKL hkl = reinterpret_cast<HKL>((v << 16) | (v & 0xFFFF));
  if (flags & KLF_ACTIVATE) ActivateKeyboardLayout(hkl, 0);
  return hkl;
}

BOOL WINAPI MessageBeep(UINT) { return TRUE; }

// ---- IME ---------------------------------------------------------------------------

HIMC WINAPI ImmGetContext(HWND h) {
  return IsWindow(h) ? reinterpret_cast<HIMC>(static_cast<std::uintptr_t>(0x1000)) : nullptr;
}

BOOL WINAPI ImmReleaseContext(HWND, HIMC) { return TRUE; }

// Copies the chosen text under the lock, then measures or copies it outside. The index must be
// exactly one of the two flags; a combination gives IMM_ERROR_NODATA.
LONG WINAPI ImmGetCompositionStringW(HIMC himc, DWORD index, LPVOID buf, DWORD size) {
  if (!himc) return IMM_ERROR_GENERAL;
  std::u16string s;
  {
    std::lock_guard lk(Lock());
    if (index == GCS_RESULTSTR) s = Input().imeResult;
    else if (index == GCS_COMPSTR) s = Input().imeComposition;
    else return IMM_ERROR_NODATA;
  }
  // Sizes are in bytes, without a terminator.
  LONG bytes = static_cast<LONG>(s.size() * sizeof(char16_t));
  // A call without a buffer asks for the length, so callers can size the buffer and call again.
  if (!buf || size == 0) return bytes;
  // Rounds down to whole UTF-16 units: two characters need 4 bytes, and a 3-byte buffer receives
  // 2.
  LONG n = std::min<LONG>(bytes, static_cast<LONG>(size)) & ~1;
  std::memcpy(buf, s.data(), static_cast<std::size_t>(n));
  return n;
}

BOOL WINAPI ImmSetCompositionWindow(HIMC, LPCOMPOSITIONFORM) { return TRUE; }
BOOL WINAPI ImmNotifyIME(HIMC, DWORD, DWORD, DWORD) { return TRUE; }
HIMC WINAPI ImmAssociateContext(HWND, HIMC h) { return h; }

// ---- Caret -----------------------------------------------------------------------------
// One caret, owned by a window; hidden when made, shown once every HideCaret is
// matched by a ShowCaret.

namespace {
// A null owner means there is no caret. The hidden count must reach 0 before the caret shows, so
// extra hides need as many extra shows.
struct CaretState {
  HWND owner = nullptr;
  SIZE size{0, 0};
  POINT pos{0, 0};
  int hidden = 1;
};
CaretState& TheCaret() {
  static auto* c = new CaretState;
  return *c;
}
}  // namespace

// Replaces any existing caret, whoever owned it, and starts hidden at the origin. A width or
// height of zero or less becomes 1. The bitmap is not used.
BOOL WINAPI CreateCaret(HWND h, HBITMAP, int width, int height) {
  std::lock_guard lk(Lock());
  if (!Find(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  CaretState& c = TheCaret();
  c.owner = h;
  c.size = SIZE{width > 0 ? width : 1, height > 0 ? height : 1};
  c.pos = POINT{0, 0};
  c.hidden = 1;
  return TRUE;
}

BOOL WINAPI DestroyCaret() {
  std::lock_guard lk(Lock());
  CaretState& c = TheCaret();
  if (!c.owner) return FALSE;
  c = CaretState{};
  return TRUE;
}

static BOOL ChangeCaretVisibility(HWND h, int step) {
  std::lock_guard lk(Lock());
  CaretState& c = TheCaret();
  // A null window stands for whichever window owns the caret. The owner is looked up again because
  // it may have been destroyed since CreateCaret.
  if (!c.owner || !Find(c.owner) || (h && h != c.owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (step > 0) {
    // From a new caret at 1, HideCaret gives 2, and two ShowCaret calls give 1 and then 0, which
    // is visible. Stopping at 0 means one later HideCaret is enough to hide it.
    if (c.hidden > 0) --c.hidden;  // showing a shown caret changes nothing
  } else {
    ++c.hidden;
  }
  return TRUE;
}

BOOL WINAPI ShowCaret(HWND h) { return ChangeCaretVisibility(h, 1); }
BOOL WINAPI HideCaret(HWND h) { return ChangeCaretVisibility(h, -1); }

BOOL WINAPI SetCaretPos(int x, int y) {
  std::lock_guard lk(Lock());
  CaretState& c = TheCaret();
  if (!c.owner) return FALSE;
  c.pos = POINT{x, y};
  return TRUE;
}

// Succeeds without a caret too and then gives the origin, since DestroyCaret resets the position.
BOOL WINAPI GetCaretPos(LPPOINT p) {
  std::lock_guard lk(Lock());
  if (!p) return FALSE;
  *p = TheCaret().pos;
  return TRUE;
}

namespace platform::win32::test {
CaretInfo Caret() {
  std::lock_guard lk(Lock());
  const CaretState& c = TheCaret();
  // A caret whose owner window is gone is reported as no caret, although its state is still
  // stored.
  if (!c.owner || !Find(c.owner)) return {};
  return CaretInfo{c.owner, c.pos, c.size, c.hidden == 0};
}
}  // namespace platform::win32::test
