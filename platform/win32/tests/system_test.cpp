// System values, keyboard input and translation, IME, device notices and the
// display back end's view of the windows.
#include <gtest/gtest.h>

#include <dbt.h>
#include <imm.h>
#include <shellapi.h>
#include <windows.h>
#include <dbt.h>
#include <ks.h>

#include <vector>

#include "platform/win32_display.h"
#include "platform/win32_test.h"

namespace t = platform::win32::test;

namespace {

// Feeds system values, keys and notices in through test hooks and checks what the Win32 calls and
// a window then see. Windows from MakeWindow hand their messages to Record, which adds them to
// gSeen before the default handling. Pump translates and dispatches whatever is queued, and Seen
// picks out a range of message numbers. gSeen is shared and also fills while a window is being
// made, so the keyboard and notice tests clear it before the input they measure.
std::vector<MSG> gSeen;

// Sent and posted messages both arrive here. The time and cursor position are left at zero, as a
// window procedure is not given them.
LRESULT CALLBACK Record(HWND h, UINT m, WPARAM w, LPARAM l) {
  gSeen.push_back(MSG{h, m, w, l, 0, {}});
  return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow() {
  static ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Record;
    wc.lpszClassName = u"VarenSystemTest";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  // The layered style is what lets the display test set an alpha value. Position 10, 20 and size
  // 300 by 200 put the bottom edge at 220.
  return CreateWindowExW(WS_EX_LAYERED, u"VarenSystemTest", u"sys", WS_POPUP | WS_VISIBLE, 10, 20, 300, 200, nullptr,
                         nullptr, nullptr, nullptr);
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Turns a key press into a posted WM_CHAR, which this same loop then picks up; without it no
    // characters would arrive.
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Clears the whole list, including messages outside the range, so a second call cannot look for
// another kind from the same input.
std::vector<MSG> Seen(UINT lo, UINT hi) {
  std::vector<MSG> out;
  for (auto& m : gSeen)
    if (m.message >= lo && m.message <= hi) out.push_back(m);
  gSeen.clear();
  return out;
}

// Rectangles moved or grown past the 32-bit range keep their edges at its ends (a sum
// that overflowed was undefined, and a wrapped edge brought a far rectangle back on
// screen); inside the range they move as they always did.
TEST(Rectangles, OffsetAndInflateStopAtTheEndsOfTheRange) {
  struct Case {
    const char* what;
    RECT start;
    int dx, dy;
    // True runs the case through InflateRect, false through OffsetRect.
    bool inflate;
    RECT want;
  };
  const LONG hi = INT32_MAX, lo = INT32_MIN;
  const Case cases[] = {
      {"near", {10, 20, 30, 40}, 5, -7, false, {15, 13, 35, 33}},
      {"right past the top", {hi - 10, 0, hi, 5}, 100, 0, false, {hi, 0, hi, 5}},
      {"left past the bottom", {lo + 10, lo, lo + 20, 5}, -100, -1, false, {lo, lo, lo, 4}},
      {"the widest step", {0, 0, 1, 1}, INT32_MAX, INT32_MIN, false, {hi, lo, hi, lo + 1}},
      {"grown near", {10, 10, 20, 20}, 2, 3, true, {8, 7, 22, 23}},
      {"grown past both ends", {lo + 1, -5, hi - 1, 5}, 10, INT32_MAX, true, {lo, lo, hi, hi}},
      {"shrunk by the most", {0, 0, 10, 10}, INT32_MIN, 0, true, {hi, 0, lo + 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT r = c.start;
    // Each edge is limited on its own, so a rectangle can lose its width. In "the widest step" the
    // left edge 0 lands exactly on hi, and the right edge 1 would pass it and stops there too.
    // Inflating subtracts from left and top: "shrunk by the most" takes INT32_MIN from 0, which is
    // one more than hi can hold, so left becomes hi while right becomes lo + 10.
    EXPECT_TRUE(c.inflate ? InflateRect(&r, c.dx, c.dy) : OffsetRect(&r, c.dx, c.dy));
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
  EXPECT_FALSE(InflateRect(nullptr, 1, 1));
}

TEST(SystemValues, SettableAnswers) {
  t::SetSystemMetric(SM_CXSCREEN, 1280);
  t::SetSystemMetric(SM_CYSCREEN, 720);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  t::SetKeyboardDelayAndSpeed(3, 20);
  // Starts at a value the setting never has here, so a call that wrote nothing would be noticed.
  int delay = -1;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0));
  EXPECT_EQ(delay, 3);
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  // Five LOGFONTW of 92 bytes and eleven 4-byte numbers make 504. Callers pass this size in
  // cbSize, so the layout has to agree with it.
  ASSERT_EQ(sizeof ncm, 504u);
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  EXPECT_NE(ncm.lfStatusFont.lfFaceName[0], 0);
  // A size that fits no form of the structure must be refused.
  ncm.cbSize = 12;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 12, &ncm, 0));
  t::SetWorkArea(RECT{0, 0, 1280, 680});
  RECT r{100, 100, 200, 200};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi));
  // The monitor rectangle follows the screen metrics set above, while the work area is set
  // separately and ends 40 pixels higher.
  EXPECT_EQ(mi.rcMonitor.right, 1280);
  EXPECT_EQ(mi.rcWork.bottom, 680);
  // Lies wholly outside the 1280 by 720 screen; with the null default no monitor is substituted.
  RECT off{5000, 5000, 5100, 5100};
  EXPECT_EQ(MonitorFromRect(&off, MONITOR_DEFAULTTONULL), nullptr);
  t::SetCaretBlinkTime(400);
  EXPECT_EQ(GetCaretBlinkTime(), 400u);
  t::SetSysColor(COLOR_INFOBK, RGB(1, 2, 3));
  EXPECT_EQ(GetSysColor(COLOR_INFOBK), RGB(1, 2, 3));
  t::SetDesktopDpi(120);
  EXPECT_EQ(platform::win32::display::DesktopDpi(), 120);
  // Keeps the 120 from carrying over into later tests.
  t::SetDesktopDpi(96);
  EXPECT_EQ(t::CursorName(LoadCursorW(nullptr, IDC_SIZEWE)), "IDC_SIZEWE");
  // The program's cursor 130 is unknown until it is added below, after which the same load
  // succeeds.
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(130)), nullptr);
  t::AddProgramCursor(130, "drag");
  EXPECT_EQ(t::CursorName(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(130))), "drag");
}

// Input waits behind posted messages, as on Windows: the WM_CHAR that
// TranslateMessage posts for a key comes before the next key still queued, and a
// message posted after the input was queued is still taken first.
TEST(Keyboard, PostedMessagesComeBeforeQueuedInput) {
  HWND h = MakeWindow();
  // Keys go to the window with the focus. Pumping and clearing afterwards removes what creation
  // and focus produced.
  SetFocus(h);
  Pump();
  gSeen.clear();
  t::KeyDown('A');
  t::KeyUp('A');
  t::KeyDown('B');
  t::KeyUp('B');
  PostMessageW(h, WM_APP + 1, 0, 0);
  Pump();
  std::vector<UINT> order;
  // Other messages a window may get in between are left out, so only the relative order of these
  // four kinds is compared.
  for (auto& m : gSeen)
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR || m.message == WM_APP + 1)
      order.push_back(m.message);
  gSeen.clear();
  const std::vector<UINT> expected{WM_APP + 1, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP};
  EXPECT_EQ(order, expected);
  DestroyWindow(h);
}

TEST(Keyboard, KeysCharactersAndIme) {
  HWND h = MakeWindow();
  SetFocus(h);
  Pump();
  gSeen.clear();
  t::KeyDown(VK_SHIFT);
  t::KeyDown('A');
  // Nothing has been pumped yet, so the key state must follow the input itself and not the
  // handling of its messages. The top bit means the key is down.
  EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  t::KeyUp('A');
  t::KeyUp(VK_SHIFT);
  t::KeyDown('B');
  t::KeyUp('B');
  Pump();
  std::u16string chars;
  // A was pressed with shift held and B after its release, which gives a capital and then a small
  // letter.
  for (auto& m : Seen(WM_CHAR, WM_CHAR)) chars.push_back(static_cast<char16_t>(m.wParam));
  EXPECT_EQ(chars, u"Ab");  // TranslateMessage made the characters
  t::Char(u'\u4e2d');
  t::ImeResult(u"\u97f3\u91cf");
  Pump();
  // WM_CHAR lies below this range, so the character injected above is not counted.
  auto ime = Seen(WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION);
  ASSERT_EQ(ime.size(), 3u);  // start, end, composition (by message number)
  HIMC ctx = ImmGetContext(h);
  // A null buffer asks for the size in bytes: two UTF-16 characters make 4. No terminator is
  // included, which is why the length 2 is given when the string is built below.
  LONG bytes = ImmGetCompositionStringW(ctx, GCS_RESULTSTR, nullptr, 0);
  EXPECT_EQ(bytes, 4);
  char16_t buf[4] = {};
  ImmGetCompositionStringW(ctx, GCS_RESULTSTR, buf, sizeof buf);
  EXPECT_EQ(std::u16string(buf, 2), u"\u97f3\u91cf");
  ImmReleaseContext(h, ctx);
  // Returns the layout that was active, which is put back afterwards.
  HKL old = ActivateKeyboardLayout(reinterpret_cast<HKL>(0x04040404), 0);
  EXPECT_EQ(t::CurrentKeyboardLayout(), reinterpret_cast<HKL>(0x04040404));
  ActivateKeyboardLayout(old, 0);
  DestroyWindow(h);
}

TEST(Notices, DeviceChangesReachRegisteredWindows) {
  HWND h = MakeWindow();
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HDEVNOTIFY n = RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  gSeen.clear();
  std::vector<BYTE> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
  reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data())->dbcc_size = static_cast<DWORD>(record.size());
  t::InjectDeviceChange(DBT_DEVICEARRIVAL, record);
  // There is no Pump before this, so the notice must have reached the window by the time the
  // injection returns.
  auto seen = Seen(WM_DEVICECHANGE, WM_DEVICECHANGE);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  EXPECT_TRUE(UnregisterDeviceNotification(n));
  t::FailDeviceNotificationRegistrations(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  t::FailDeviceNotificationRegistrations(0);
  // The first registration was removed and the second refused, so this removal has no one to
  // reach.
  t::InjectDeviceChange(DBT_DEVICEREMOVECOMPLETE, record);
  EXPECT_TRUE(Seen(WM_DEVICECHANGE, WM_DEVICECHANGE).empty());
  // A broadcast to top-level windows needs no registration, so the same window still gets it.
  t::InjectToTopLevelWindows(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_EQ(Seen(WM_POWERBROADCAST, WM_POWERBROADCAST).size(), 1u);
  APPBARDATA abd{};
  abd.cbSize = sizeof abd;
  abd.hWnd = h;
  // The program picks this message number, and the notice comes back under it with the code in
  // wParam and the argument in lParam.
  abd.uCallbackMessage = 1174;
  EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &abd));
  t::InjectAppBarNotice(ABN_FULLSCREENAPP, 1);
  Pump();
  auto bar = Seen(1174, 1174);
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].wParam, static_cast<WPARAM>(ABN_FULLSCREENAPP));
  EXPECT_EQ(bar[0].lParam, 1);
  EXPECT_TRUE(SHAppBarMessage(ABM_REMOVE, &abd));
  DestroyWindow(h);
}

struct CountingBackend : platform::win32::display::Backend {
  int created = 0, changed = 0, destroyed = 0;
  void WindowCreated(HWND) override { ++created; }
  void WindowChanged(HWND) override { ++changed; }
  void WindowDestroyed(HWND) override { ++destroyed; }
};

TEST(Display, BackEndSeesWindowsAndTheirState) {
  CountingBackend backend;
  // Set before the window is made so that its creation is counted. The backend is a local object,
  // so the pointer is taken out again before the test ends.
  platform::win32::display::SetBackend(&backend);
  HWND h = MakeWindow();
  EXPECT_EQ(backend.created, 1);
  // Only asks for at least one change, since creating a visible window may report several.
  EXPECT_GT(backend.changed, 0);
  SetLayeredWindowAttributes(h, 0, 128, LWA_ALPHA);
  platform::win32::display::WindowInfo info;
  ASSERT_TRUE(platform::win32::display::GetWindowInfo(h, info));
  EXPECT_EQ(info.layeredAlpha, 128);
  EXPECT_TRUE(info.visible);
  EXPECT_EQ(info.rect.left, 10);
  EXPECT_EQ(info.rect.bottom, 220);
  DestroyWindow(h);
  EXPECT_EQ(backend.destroyed, 1);
  platform::win32::display::SetBackend(nullptr);
}

}  // namespace

// The audio device-interface category that device notifications carry, as a user-mode
// program compares it against a WM_DEVICECHANGE record.
TEST(KernelStreamingHeader, AudioCategoryMatchesItsRegisteredValue) {
  DEV_BROADCAST_DEVICEINTERFACE_W record{};
  record.dbcc_classguid = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  EXPECT_TRUE(IsEqualGUID(record.dbcc_classguid, KSCATEGORY_AUDIO));
  // Flips one bit of the last byte, 0x96 to 0x97, to show that the comparison reaches the end of
  // the value.
  record.dbcc_classguid.Data4[7] ^= 1;
  EXPECT_FALSE(IsEqualGUID(record.dbcc_classguid, KSCATEGORY_AUDIO));
}
