// Internals of the window manager and the message queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/clock.h"
#include "platform/win32_display.h"

namespace platform::win32::user {

struct WndClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0, wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  RECT rect{};  // top-level: screen; child: parent's client coordinates
  HWND parent = nullptr, owner = nullptr;
  std::vector<HWND> children;  // front to back
  std::u16string title;
  std::uint64_t thread = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  std::map<int, LONG_PTR> extra;  // window extra bytes and dialog slots by offset
  std::map<std::u16string, HANDLE> props;
  bool iconic = false, zoomed = false;
  bool destroying = false;
  // Painting: the update region (client coordinates; empty when null), whether the
  // next BeginPaint erases, and needPaint = the region is not empty.
  HRGN update = nullptr;
  bool erase = false;
  bool needPaint = false;
  HRGN shape = nullptr;  // SetWindowRgn (window coordinates), owned by the window
  BYTE alpha = 255;
  // SetLayeredWindowAttributes was called since WS_EX_LAYERED was last set: pushes
  // with UpdateLayeredWindow fail until the style is cleared and set again.
  bool layeredByAttributes = false;
  HFONT font = nullptr;
  // Dialogs.
  DLGPROC dlgProc = nullptr;
  bool isDialog = false;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  // The control that had the focus when the dialog was last deactivated or hidden,
  // given it back when the dialog is activated again.
  HWND dialogFocus = nullptr;
  // The owner a modal dialog box disabled, enabled again when the dialog is ended.
  HWND modalOwner = nullptr;
  // EndDialog enabled modalOwner again: the modal loop's end leaves the owner alone.
  bool modalOwnerHandedBack = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  platform::clock::Nanos due;
  TIMERPROC proc;
};

struct Queue;
struct SentMsg {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Queue {
  std::uint64_t thread = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<MSG> posted;
  // Mouse, keyboard and IME input; taken after every posted message, as Windows
  // keeps input apart from the posted queue (so a WM_CHAR that TranslateMessage
  // posts comes before the next key still waiting).
  std::deque<MSG> input;
  std::deque<std::shared_ptr<SentMsg>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  int inSend = 0;
  MSG last{};
  // The key state as of the last input message this thread took (GetKeyState).
  BYTE keys[256] = {};
  bool idle = false;  // blocked in GetMessage/WaitMessage with nothing to take
};

// The window table. Procedures are never called with this lock held.
std::recursive_mutex& Lock();
Window* Find(HWND h);  // caller holds Lock()
std::vector<HWND>& TopLevel();  // front to back; caller holds Lock()
std::map<HWND, std::unique_ptr<Window>>& Windows();  // caller holds Lock()
std::uint64_t NextHwndValue();
std::u16string Upper(std::u16string s);
display::Backend* CurrentBackend();  // null when none is installed

// Classes: the name a class argument stands for (atoms looked up), the class of a
// name (caller holds Lock()), and the classes every program finds registered.
std::u16string ClassNameOf(LPCWSTR name);
std::shared_ptr<WndClass> FindClassLocked(const std::u16string& name);
void RegisterSystemClasses();

// Geometry: a window's rectangle in screen coordinates, and its place among its
// siblings (`after` as SetWindowPos takes it; the top-most band is kept). Caller
// holds Lock().
RECT ScreenRectLocked(const Window* w);
void PlaceInZOrderLocked(HWND h, HWND after);
void RaiseLocked(HWND top);

// The window under a screen point and its WM_NCHITTEST answer (see the geometry part).
struct Hit {
  HWND hwnd;
  LRESULT code;
};
Hit HitTestPoint(POINT pt, bool everyThread);

std::shared_ptr<Queue> QueueOf(std::uint64_t thread);  // makes it when missing
std::shared_ptr<Queue> MyQueue();
std::uint64_t ThreadOf(HWND h);  // 0 when not a window of this process
// Queues an input message for the thread owning `h` (false when `h` is not a window here).
bool PostInput(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Drops what waits in the queue of `thread` for `windows` (posted and input messages,
// timers): they are being destroyed.
void FlushMessagesOf(std::uint64_t thread, const std::set<HWND>& windows);
// Frees a destroyed window's update region.
void ReleasePaintRegions(HRGN update);
// Sends a window of this thread its pending WM_ERASEBKGND now, through a DC clipped to
// the update region, as Windows erases a window at the moment it is shown; the paint
// that follows finds nothing left to erase when the window erased.
void EraseNow(HWND h);

// Calls the window procedure (and dialog procedure) of a window on this thread.
LRESULT CallProc(HWND h, UINT msg, WPARAM w, LPARAM l);
void Notify(HWND h);        // tells the back end a window changed
void NotifyInvalid(HWND h);

// Remote windows (other processes of the session) have HWNDs of that process.
bool IsRemote(HWND h);
// Carries a z-order change (SetWindowPos with HWND_TOPMOST, HWND_NOTOPMOST, HWND_TOP
// or HWND_BOTTOM) to a window of another process of the session: posted to the
// window, its thread applies it in DispatchMessageW. wParam is the insert-after
// value, lParam the flags to apply. A message number of the system range that
// Windows leaves unused.
constexpr UINT kRemoteSetWindowPos = 0x03FE;
int RemotePid(HWND h);

// Input state shared by the input and window parts.
struct InputState {
  POINT cursor{0, 0};
  HCURSOR current = nullptr;
  BYTE keys[256] = {};
  HWND capture = nullptr, focus = nullptr, active = nullptr, foreground = nullptr;
  HWND tracking = nullptr;  // TrackMouseEvent leave
  // TrackMouseEvent hover: the window, when WM_MOUSEHOVER falls due, and the
  // rectangle (screen) the mouse must stay in meanwhile.
  HWND hover = nullptr;
  platform::clock::Nanos hoverDue = 0;
  UINT hoverTime = 0;
  RECT hoverRect{};
  HWND lastClickHwnd = nullptr;
  UINT lastClickMsg = 0;
  platform::clock::Nanos lastClickTime = -1;
  POINT lastClickPt{};
  std::u16string imeResult, imeComposition;
  HKL layout = reinterpret_cast<HKL>(0x04090409);
};
InputState& Input();  // caller holds Lock()

// Activation with Windows' order of messages.
void Activate(HWND top, WORD how);
HWND TopLevelOf(HWND h);

}  // namespace platform::win32::user
