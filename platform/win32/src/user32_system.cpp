// System values (metrics, parameters, colours, monitors), rectangles, the clipboard,
// device notifications, program resources and dialogs.
#include <map>

#include "platform/stop.h"
#include "platform/win32_test.h"
#include "text_internal.h"
#include "user32_internal.h"
#include "win32/dialog_template.h"
#include "win32_internal.h"

namespace clk = platform::clock;
using namespace platform::win32;
using namespace platform::win32::user;

namespace {

// The defaults describe one 1920 x 1080 screen and hold until a function in the test namespace
// changes them. Metrics not listed here are either derived in GetSystemMetrics or reported as 0.
struct SystemValues {
  std::map<int, int> metrics{{SM_CXSCREEN, 1920}, {SM_CYSCREEN, 1080}, {SM_CXDOUBLECLK, 4}, {SM_CYDOUBLECLK, 4},
                             {SM_CXICON, 32},     {SM_CYICON, 32},     {SM_CXSMICON, 16},    {SM_CYSMICON, 16},
                             {SM_CXCURSOR, 32},   {SM_CYCURSOR, 32},   {SM_CMONITORS, 1},    {SM_MOUSEPRESENT, 1},
                             {SM_CXDRAG, 4},      {SM_CYDRAG, 4},      {SM_CYCAPTION, 23},   {SM_CXBORDER, 1},
                             {SM_CYBORDER, 1},    {SM_CXVSCROLL, 17},  {SM_CYHSCROLL, 17},
                             {SM_CXMOUSEHOVER, 4}, {SM_CYMOUSEHOVER, 4}};
  UINT keyboardDelay = 1;   // 0..3
  UINT keyboardSpeed = 31;  // 0..31
  // Used only once workAreaSet is true. Until then SPI_GETWORKAREA derives the area from the
  // screen metrics, so it follows a changed screen size.
  RECT workArea{0, 0, 1920, 1040};
  bool workAreaSet = false;
  UINT caretBlink = 530;
  UINT mouseHover = 400;  // ms
  std::map<int, COLORREF> colors{{COLOR_WINDOW, RGB(255, 255, 255)},     {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
                                 {COLOR_BTNFACE, RGB(240, 240, 240)},    {COLOR_BTNTEXT, RGB(0, 0, 0)},
                                 {COLOR_HIGHLIGHT, RGB(0, 120, 215)},    {COLOR_HIGHLIGHTTEXT, RGB(255, 255, 255)},
                                 {COLOR_GRAYTEXT, RGB(109, 109, 109)},   {COLOR_INFOBK, RGB(255, 255, 225)},
                                 {COLOR_INFOTEXT, RGB(0, 0, 0)},         {COLOR_MENU, RGB(240, 240, 240)},
                                 {COLOR_MENUTEXT, RGB(0, 0, 0)},         {COLOR_BTNSHADOW, RGB(160, 160, 160)},
                                 {COLOR_BTNHIGHLIGHT, RGB(255, 255, 255)}, {COLOR_3DDKSHADOW, RGB(105, 105, 105)},
                                 {COLOR_3DLIGHT, RGB(227, 227, 227)},    {COLOR_ACTIVECAPTION, RGB(153, 180, 209)},
                                 {COLOR_BACKGROUND, RGB(0, 0, 0)},       {COLOR_HOTLIGHT, RGB(0, 102, 204)}};
  // The face name given to all five fonts of SPI_GETNONCLIENTMETRICS, not only to the status font.
  std::u16string statusFace = u"Segoe UI";
  bool nonClientFails = false;
};

// Returns a reference without locking; callers hold gSysMu for as long as they use it.
SystemValues& Sys() {
  static auto* s = new SystemValues;
  return *s;
}
// Guards the system values, the device notifications, the resources and the strings. It is not
// recursive, so a function that holds it must not call another that takes it. The clipboard has a
// mutex of its own.
std::mutex gSysMu;

// The caller holds gSysMu.
RECT ScreenRect() {
  return RECT{0, 0, Sys().metrics[SM_CXSCREEN], Sys().metrics[SM_CYSCREEN]};
}

// The handle of the only monitor. It is compared and handed out but never dereferenced.
const HMONITOR kPrimary = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x10001));

// ---- Clipboard ----
struct Clipboard {
  std::mutex mu;
  bool open = false;
  // The thread that may close, empty, fill or read the clipboard while it is open.
  std::uint64_t openThread = 0;
  HWND openedBy = nullptr;  // the window OpenClipboard named
  HWND owner = nullptr;     // set by EmptyClipboard; data can be set only with one
  // One block per format. The clipboard owns these blocks and releases them with GlobalFree when
  // they are replaced or emptied.
  std::map<UINT, HANDLE> data;
};
Clipboard& Clip() {
  static auto* c = new Clipboard;
  return *c;
}

// ---- Device notifications ----
struct DevNotify {
  HANDLE recipient;
  // A copy of the caller's filter record, so the caller may release its own after registering.
  std::vector<BYTE> filter;
};
std::map<std::uintptr_t, DevNotify>& Notifications() {
  static auto* m = new std::map<std::uintptr_t, DevNotify>;
  return *m;
}
// Counts up and is not reused, so a handle that was unregistered stays invalid.
std::uintptr_t gNextNotify = 0x5000;
DWORD gNotifyRegistrationError = 0;  // what every registration fails with; 0: none fails

// ---- Resources ----
struct Resource {
  std::vector<BYTE> bytes;
};
// FindResourceW hands out pointers to the elements. That works because a std::map leaves its
// elements in place when others are added.
std::map<std::pair<std::uintptr_t, int>, Resource>& Resources() {  // (type, id)
  static auto* m = new std::map<std::pair<std::uintptr_t, int>, Resource>;
  return *m;
}
std::map<UINT, std::u16string>& Strings() {
  static auto* m = new std::map<UINT, std::u16string>;
  return *m;
}

}  // namespace

namespace platform::win32::test {
void SetSystemMetric(int index, int value) {
  std::lock_guard lk(gSysMu);
  Sys().metrics[index] = value;
}
void SetKeyboardDelayAndSpeed(UINT delay, UINT speed) {
  std::lock_guard lk(gSysMu);
  Sys().keyboardDelay = delay;
  Sys().keyboardSpeed = speed;
}
void SetWorkArea(const RECT& r) {
  std::lock_guard lk(gSysMu);
  Sys().workArea = r;
  // From here on the work area is fixed and no longer follows the screen metrics.
  Sys().workAreaSet = true;
}
void SetCaretBlinkTime(UINT ms) {
  std::lock_guard lk(gSysMu);
  Sys().caretBlink = ms;
}
void SetSysColor(int index, COLORREF c) {
  std::lock_guard lk(gSysMu);
  Sys().colors[index] = c;
}
void SetNonClientMetricsFail(bool fail) {
  std::lock_guard lk(gSysMu);
  Sys().nonClientFails = fail;
}
void AddDialogResource(int id, const std::vector<BYTE>& dlgTemplate) {
  std::lock_guard lk(gSysMu);
  // Type 5 is RT_DIALOG. Adding the same id again replaces the bytes in place: an HRSRC found
  // earlier stays valid, but a pointer from LockResource does not.
  Resources()[{5, id}] = Resource{dlgTemplate};
}
void AddStringResource(UINT id, const std::u16string& text) {
  std::lock_guard lk(gSysMu);
  Strings()[id] = text;
}
std::vector<HWND> DeviceNotificationRecipients() {
  std::lock_guard lk(gSysMu);
  std::vector<HWND> out;
  // One entry per registration, so a window that registered twice appears twice and gets an
  // injected device change twice.
  for (auto& [h, n] : Notifications()) out.push_back(static_cast<HWND>(n.recipient));
  return out;
}
void FailDeviceNotificationRegistrations(DWORD error) {
  std::lock_guard lk(gSysMu);
  // Stays in force for every later registration until it is set back to 0.
  gNotifyRegistrationError = error;
}
void InjectDeviceChange(WPARAM event, const std::vector<BYTE>& record) {
  // Takes a copy of the list first, so that gSysMu is free during the sends: a window procedure
  // may well call GetSystemMetrics or unregister itself, and both take that lock.
  std::vector<HWND> to = DeviceNotificationRecipients();
  for (HWND h : to)
    if (IsWindow(h)) SendMessageW(h, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
}
void InjectToTopLevelWindows(UINT msg, WPARAM wp, LPARAM lp) {
  for (const auto& w : platform::win32::display::TopLevelWindows()) SendMessageW(w.hwnd, msg, wp, lp);
}
}  // namespace platform::win32::test

int WINAPI GetSystemMetrics(int index) {
  std::lock_guard lk(gSysMu);
  switch (index) {
    // With a single monitor the virtual screen is the primary screen, starting at 0, 0.
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN: return Sys().metrics[SM_CXSCREEN];
    case SM_CYVIRTUALSCREEN: return Sys().metrics[SM_CYSCREEN];
    // The screen without one caption bar: 1080 - 23 = 1057 with the defaults.
    case SM_CYFULLSCREEN: return Sys().metrics[SM_CYSCREEN] - Sys().metrics[SM_CYCAPTION];
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    default: {
      // Uses find and not [], so asking for an unknown metric gives 0 without adding an entry for
      // it.
      auto it = Sys().metrics.find(index);
      return it == Sys().metrics.end() ? 0 : it->second;
    }
  }
}

BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID pv, UINT) {
  // Held for the whole switch, so callers must not hold gSysMu already.
  std::lock_guard lk(gSysMu);
  switch (action) {
    case SPI_GETKEYBOARDDELAY:
      if (!pv) return FALSE;
      *static_cast<int*>(pv) = static_cast<int>(Sys().keyboardDelay);
      return TRUE;
    case SPI_GETMOUSEHOVERTIME:
      if (!pv) return FALSE;
      *static_cast<UINT*>(pv) = Sys().mouseHover;
      return TRUE;
    case SPI_GETKEYBOARDSPEED:
      if (!pv) return FALSE;
      *static_cast<DWORD*>(pv) = Sys().keyboardSpeed;
      return TRUE;
    case SPI_GETWORKAREA: {
      if (!pv) return FALSE;
      RECT r = Sys().workArea;
      // Leaves 40 pixels free at the bottom of the screen. A 1280 x 720 screen gives a work area
      // of 1280 x 680.
      if (!Sys().workAreaSet) r.right = Sys().metrics[SM_CXSCREEN], r.bottom = Sys().metrics[SM_CYSCREEN] - 40;
      *static_cast<RECT*>(pv) = r;
      return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(pv);
      // The size field must name the record (504 bytes with the padded border, 500 without).
      if (!m || Sys().nonClientFails || (m->cbSize != sizeof(NONCLIENTMETRICSW) && m->cbSize != sizeof(NONCLIENTMETRICSW) - 4) ||
          param != m->cbSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Saved because the memset clears the size field as well. Only the size the caller named is
      // cleared, so nothing is written past the end of the shorter record.
      UINT size = m->cbSize;
      std::memset(m, 0, size);
      m->cbSize = size;
      m->iBorderWidth = 1;
      m->iScrollWidth = m->iScrollHeight = 17;
      m->iCaptionWidth = m->iCaptionHeight = 22;
      m->iMenuHeight = 19;
      for (LOGFONTW* f : {&m->lfCaptionFont, &m->lfSmCaptionFont, &m->lfMenuFont, &m->lfStatusFont, &m->lfMessageFont}) {
        // A negative height asks for the character height without internal leading, here 12
        // pixels; a positive one would mean the whole cell.
        f->lfHeight = -12;
        f->lfWeight = 400;
        f->lfCharSet = 1;
        // Copies at most LF_FACESIZE - 1 characters, 31 of 32. The memset above already left the
        // terminating zero behind them.
        std::size_t n = std::min<std::size_t>(Sys().statusFace.size(), LF_FACESIZE - 1);
        std::copy_n(Sys().statusFace.begin(), n, f->lfFaceName);
      }
      return TRUE;
    }
    case SPI_GETCARETWIDTH:
      if (!pv) return FALSE;
      *static_cast<DWORD*>(pv) = 1;
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!pv) return FALSE;
      *static_cast<UINT*>(pv) = 3;
      return TRUE;
    case SPI_GETFONTSMOOTHING:
      if (!pv) return FALSE;
      *static_cast<BOOL*>(pv) = TRUE;
      return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

UINT WINAPI GetCaretBlinkTime() {
  std::lock_guard lk(gSysMu);
  return Sys().caretBlink;
}

DWORD WINAPI GetSysColor(int index) {
  std::lock_guard lk(gSysMu);
  // An unknown index gives 0, which is also the value of black, so callers cannot tell the two
  // apart.
  auto it = Sys().colors.find(index);
  return it == Sys().colors.end() ? 0 : it->second;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT r, DWORD flags) {
  RECT screen, x;
  {
    std::lock_guard lk(gSysMu);
    screen = ScreenRect();
  }
  // Rectangles that only touch the screen's edge do not intersect it. A null rectangle is treated
  // like one that is off the screen.
  if (r && IntersectRect(&x, r, &screen)) return kPrimary;
  // With one monitor, "nearest" and "primary" have the same answer, so only MONITOR_DEFAULTTONULL
  // needs a case of its own.
  return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimary;
}

HMONITOR WINAPI MonitorFromWindow(HWND h, DWORD flags) {
  RECT r;
  if (!GetWindowRect(h, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimary;
  return MonitorFromRect(&r, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD flags) {
  // Right and bottom edges are exclusive, so a point needs a 1 x 1 rectangle; an empty one would
  // never intersect. On the default screen (1919, 1079) is inside and (1920, 0) is not.
  RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
  return MonitorFromRect(&r, flags);
}

BOOL WINAPI GetMonitorInfoW(HMONITOR m, LPMONITORINFO mi) {
  if (m != kPrimary || !mi || mi->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lambda limits the lock to this one read. SystemParametersInfoW below takes gSysMu itself
  // and would deadlock if it were still held.
  mi->rcMonitor = [] {
    std::lock_guard lk(gSysMu);
    return ScreenRect();
  }();
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &mi->rcWork, 0);
  mi->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

// ---- Rectangles -----------------------------------------------------------------------------
BOOL WINAPI SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL WINAPI CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
// Null, zero width or height, and inverted edges all count as empty; the intersection and union
// below rely on this.
BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// Left and top belong to the rectangle, right and bottom do not, so two rectangles side by side
// never both contain a point.
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
// Edges moved past the 32-bit range stop at its ends: a sum that overflowed would be
// undefined, and a wrapped edge would bring a far rectangle back onto the screen.
static LONG EdgePlus(LONG edge, long long d) {
  // The sum is formed in 64 bits and only then limited: 2147483640 + 100 gives 2147483647.
  const long long sum = static_cast<long long>(edge) + d;
  return static_cast<LONG>(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
}
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  // Each edge is limited on its own, so a rectangle pushed against the end of the range gets
  // narrower instead of keeping its size.
  r->left = EdgePlus(r->left, dx), r->right = EdgePlus(r->right, dx);
  r->top = EdgePlus(r->top, dy), r->bottom = EdgePlus(r->bottom, dy);
  return TRUE;
}
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  // Widened before the minus sign, because the negative of the smallest int does not fit in an
  // int. A negative dx shrinks the rectangle and may invert it, which IsRectEmpty then reports as
  // empty.
  r->left = EdgePlus(r->left, -static_cast<long long>(dx)), r->right = EdgePlus(r->right, dx);
  r->top = EdgePlus(r->top, -static_cast<long long>(dy)), r->bottom = EdgePlus(r->bottom, dy);
  return TRUE;
}
BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  // Computed in a local first, so the destination may be one of the sources. {0, 0, 10, 10} and
  // {10, 0, 20, 10} share only an edge: left and right both become 10, the result is empty and the
  // destination is set to zeros.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(d);
    return FALSE;
  }
  *d = r;
  return TRUE;
}
BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  // An empty rectangle adds nothing; taking its edges into account would stretch the result
  // towards wherever it lies, often the origin. When both are empty the result is FALSE.
  if (IsRectEmpty(a)) return CopyRect(d, b) && !IsRectEmpty(b);
  if (IsRectEmpty(b)) return CopyRect(d, a);
  *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  return TRUE;
}
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---- Clipboard: an in-process store ------------------------------------------------------------
BOOL WINAPI OpenClipboard(HWND owner) {
  std::lock_guard lk(Clip().mu);
  // Only another thread is refused. The thread that has the clipboard open may open it again,
  // which replaces the window recorded in openedBy.
  if (Clip().open && Clip().openThread != CurrentThreadKey()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Clip().open = true;
  Clip().openThread = CurrentThreadKey();
  Clip().openedBy = owner;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  std::lock_guard lk(Clip().mu);
  if (!Clip().open || Clip().openThread != CurrentThreadKey()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // The data and the owner stay, so what was set can be read after the next OpenClipboard.
  Clip().open = false;
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  std::map<UINT, HANDLE> old;
  {
    std::lock_guard lk(Clip().mu);
    if (!Clip().open || Clip().openThread != CurrentThreadKey()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    // The blocks are moved out under the lock and freed after it is released, so the lock is not
    // held during the GlobalFree calls.
    old.swap(Clip().data);
    // Opened without a window, the clipboard is left without an owner, and
    // SetClipboardData refuses until it is emptied by a window that opened it.
    Clip().owner = Clip().openedBy;
  }
  for (auto& [f, h] : old) GlobalFree(h);
  return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem) {
  HANDLE previous = nullptr;
  {
    std::lock_guard lk(Clip().mu);
    if (!Clip().open || Clip().openThread != CurrentThreadKey()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    if (!Clip().owner) {
      // The block stays the caller's.
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    auto it = Clip().data.find(format);
    if (it != Clip().data.end()) previous = it->second;
    // The clipboard owns the block from now on.
    Clip().data[format] = mem;
  }
  // Setting the handle that is already stored must not free it, since the clipboard still holds
  // it.
  if (previous && previous != mem) GlobalFree(previous);
  return mem;
}

// The returned block still belongs to the clipboard. The caller must not free it, and it lasts
// only until the format is replaced or the clipboard is emptied.
HANDLE WINAPI GetClipboardData(UINT format) {
  std::lock_guard lk(Clip().mu);
  if (!Clip().open || Clip().openThread != CurrentThreadKey()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = Clip().data.find(format);
  return it == Clip().data.end() ? nullptr : it->second;
}

// Unlike the calls above, this works without opening the clipboard.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  std::lock_guard lk(Clip().mu);
  return Clip().data.count(format) ? TRUE : FALSE;
}

// ---- Device notifications ---------------------------------------------------------------------
HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD) {
  if (!recipient || !filter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* hdr = static_cast<DEV_BROADCAST_HDR*>(filter);
  // The record gives its own length, and that many bytes are copied below, so a length shorter
  // than the header is refused first.
  if (hdr->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard lk(gSysMu);
  // Checked after the arguments, so a bad call still gets its own error and not the injected one.
  if (gNotifyRegistrationError != 0) {
    SetLastError(gNotifyRegistrationError);
    return nullptr;
  }
  auto h = gNextNotify++;
  auto* b = static_cast<BYTE*>(filter);
  Notifications()[h] = DevNotify{recipient, std::vector<BYTE>(b, b + hdr->dbch_size)};
  return reinterpret_cast<HDEVNOTIFY>(h);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY h) {
  std::lock_guard lk(gSysMu);
  if (!Notifications().erase(reinterpret_cast<std::uintptr_t>(h))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---- Resources --------------------------------------------------------------------------------
HRSRC WINAPI FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  // Only numeric ids are stored, so a name or type given as a string cannot be found. This check
  // also keeps a string pointer from being cut down to an int in the key.
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lk(gSysMu);
  auto key = std::make_pair(reinterpret_cast<std::uintptr_t>(type), static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
  auto it = Resources().find(key);
  if (it == Resources().end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The HRSRC is the address of the stored Resource. LoadResource passes it through unchanged, and
  // LockResource and SizeofResource cast it back, so these accept only handles that came from
  // here.
  return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC r) { return r; }
LPVOID WINAPI LockResource(HGLOBAL r) { return r ? static_cast<Resource*>(r)->bytes.data() : nullptr; }
DWORD WINAPI SizeofResource(HMODULE, HRSRC r) {
  return r ? static_cast<DWORD>(reinterpret_cast<Resource*>(r)->bytes.size()) : 0;
}

int WINAPI LoadStringW(HINSTANCE, UINT id, LPWSTR buf, int n) {
  std::lock_guard lk(gSysMu);
  auto it = Strings().find(id);
  if (!buf) return 0;
  if (it == Strings().end()) {
    if (n > 0) buf[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (n == 0) {
    // A zero size asks for a read-only pointer to the text.
    *reinterpret_cast<const char16_t**>(buf) = it->second.c_str();
    return static_cast<int>(it->second.size());
  }
  // Leaves room for the terminator, which the returned count leaves out. "Settings" with n = 5
  // copies "Sett", adds the zero and returns 4.
  int k = std::min<int>(static_cast<int>(it->second.size()), n - 1);
  std::copy_n(it->second.begin(), k, buf);
  buf[k] = 0;
  return k;
}
