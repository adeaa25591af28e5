/*
 * Turns the Shell's mouse notifications for one icon into a volume panel, a tray menu or a
 * restored main window. OnTrayNotification sorts the clicks: a left release stores the icon's
 * place and starts a timer whose tick opens the panel, and a right release opens the menu at once.
 * Both pop-ups follow one path: drop the previous one, build the object, bind a handler, create
 * the window, load the markup, place it. Create must succeed before the icon functions do
 * anything, because they test m_enabled. Closing clears the member pointer before it destroys, so
 * nested calls find nothing to delete.
 */
#include "SystemTray.h"

#include <oleacc.h>

#include <cstring>
#include <new>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "SkinDialog.h"
#include "SkinMenu.h"
#include "SkinShell.h"
#include "SknController.h"

namespace {

constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr DWORD kIconDataSize = 976;

// The accessible children's positions from the toolbar's window object down to the
// object whose children are the icons: the client area, or under a pager the client
// area, its first child window and that window's client area.
constexpr LONG kToolbarPath[] = {3};
constexpr LONG kPagerPath[] = {3, 0, 3};

CWnd* MainWindow() {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->MainDialog() : nullptr;
}

// The folder and name are joined as they stand, so the folder text has to end with its own
// separator. Without an application object the bare file name is left.
std::u16string TraySkinFile(const char16_t* name) {
  CPanelShell* app = ThePanelShell();
  return (app != nullptr ? app->SkinFolder() : std::u16string()) + name + u".skn";
}

CSknController* Markup() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetMarkupController() : nullptr;
}

IHandler* NewTrayHandler() {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->CreateHandler(u"SystemTray") : nullptr;
}

// The accessible child at `position` (0-based) of `parent`, with a reference of its
// own; null when there is none or it is no object.
IAccessible* AccessibleChildAt(IAccessible* parent, LONG position) {
  // The count is read first because it sizes the array, and a position outside 0 to count - 1 ends
  // the search early.
  LONG count = 0;
  if (FAILED(parent->get_accChildCount(&count)) || position < 0 || position >= count) return nullptr;
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  LONG got = 0;
  if (FAILED(AccessibleChildren(parent, 0, count, children.data(), &got))) return nullptr;
  IAccessible* found = nullptr;
  // The loop does not stop at the match: AccessibleChildren hands over a reference on every object
  // it returns, and each must be released. The match survives its release because QueryInterface
  // added a reference, which the caller has to release. Children that are plain ids (VT_I4) carry
  // no object and are skipped.
  for (LONG i = 0; i < got; ++i) {
    VARIANT& v = children[static_cast<std::size_t>(i)];
    if (v.vt != VT_DISPATCH || v.pdispVal == nullptr) continue;
    if (i == position) {
      void* object = nullptr;
      if (SUCCEEDED(v.pdispVal->QueryInterface(IID_IAccessible, &object))) found = static_cast<IAccessible*>(object);
    }
    v.pdispVal->Release();
  }
  return found;
}

}  // namespace

BEGIN_MESSAGE_MAP(CSystemTray, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

CSystemTray::CSystemTray() { Init(); }

// The icon goes first so that the Shell stops sending notifications to a window about to vanish.
// DestroyWindow then runs OnDestroy, which already closes the pop-ups; the calls after it find
// null pointers in that case.
CSystemTray::~CSystemTray() {
  RemoveIcon();
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) DestroyWindow();
  // A tray whose window never existed, or went before it, still owns its pop-ups.
  CloseMenu();
  ClosePopup();
}

// The zeroed icon data matters beyond tidiness: a callback message of 0 tells WindowProc that no
// icon is registered yet.
void CSystemTray::Init() {
  std::memset(&m_iconData, 0, sizeof m_iconData);
  m_enabled = 0;
  m_hidden = 0;
  m_clickTimer = 0;
  m_leftDown = 0;
  m_popup = nullptr;
  m_menu = nullptr;
  m_busy = 0;
  ::SetRectEmpty(&m_iconRect);
  m_taskbarEdge = kTaskbarRight;
}

int CSystemTray::Create(CWnd* parent, UINT callbackMessage, const std::u16string& toolTip, HICON icon, UINT iconId) {
  // The low byte of GetVersion is the major Windows version.
  m_enabled = LOBYTE(LOWORD(::GetVersion())) >= 4 ? 1 : 0;
  if (!m_enabled) return 0;
  if (!CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
    m_enabled = 0;
    return 0;
  }
  static_assert(sizeof(NOTIFYICONDATAW) == kIconDataSize, "the icon data has Windows' size");
  m_iconData.cbSize = kIconDataSize;
  // With a parent window the Shell sends the callback there, past this class's WindowProc, so that
  // window has to pass it on to OnTrayNotification. Without one the hidden window receives it
  // directly.
  m_iconData.hWnd = parent != nullptr && parent->GetSafeHwnd() != nullptr ? parent->GetSafeHwnd() : m_hWnd;
  m_iconData.uID = iconId;
  m_iconData.hIcon = icon;
  m_iconData.uFlags = kIconFlags;
  m_iconData.uCallbackMessage = callbackMessage;
  // Cut to 127 UTF-16 units, which leaves room for the terminator: a text of 200 units keeps its
  // first 127 and szTip[127] becomes 0.
  const std::size_t length = toolTip.size() < kTrayTipLength ? toolTip.size() : kTrayTipLength;
  std::memcpy(m_iconData.szTip, toolTip.data(), length * sizeof(char16_t));
  m_iconData.szTip[length] = 0;
  m_enabled = ::Shell_NotifyIconW(NIM_ADD, &m_iconData) ? 1 : 0;
  return m_enabled;
}

// Only the Shell's registration goes. m_enabled and the window, id, icon and tip in m_iconData
// stay, so ShowIcon can add the same icon again.
void CSystemTray::HideIcon() {
  if (!m_enabled || m_hidden) return;
  m_iconData.uFlags = NIF_ICON;
  ::Shell_NotifyIconW(NIM_DELETE, &m_iconData);
  m_hidden = 1;
}

void CSystemTray::ShowIcon() {
  if (!m_enabled || !m_hidden) return;
  // The full flags must be restored, since HideIcon left only NIF_ICON; otherwise the icon would
  // come back without its callback message and tooltip.
  m_iconData.uFlags = kIconFlags;
  ::Shell_NotifyIconW(NIM_ADD, &m_iconData);
  m_hidden = 0;
}

// Unlike HideIcon this clears m_enabled, after which ShowIcon and HideIcon do nothing until Create
// adds an icon again.
void CSystemTray::RemoveIcon() {
  if (!m_enabled) return;
  m_iconData.uFlags = 0;
  ::Shell_NotifyIconW(NIM_DELETE, &m_iconData);
  m_enabled = 0;
}

void CSystemTray::PostTrayMessage() {
  // Posted rather than sent, so the pop-ups are deleted in a later message and not while a caller
  // may still be running inside one of them.
  if (m_hWnd != nullptr) ::PostMessageW(m_hWnd, kTrayClosePopupsMessage, 0, 0);
}

void CSystemTray::RefreshPopup() {
  if (m_popup == nullptr) return;
  if (IHandler* handler = m_popup->GetHandler()) handler->Refresh();
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The test against 0 keeps WM_NULL, and messages that arrive while the window is being created,
  // from being taken for the icon's callback.
  if (m_iconData.uCallbackMessage != 0 && message == m_iconData.uCallbackMessage) {
    return OnTrayNotification(wParam, lParam);
  }
  if (message == kTrayClosePopupsMessage) {
    // The pop-ups go whole: a window told only WM_DESTROY would free its tree and
    // handler and stay on screen with its last image.
    ClosePopup();
    CloseMenu();
    return DefWindowProc(message, wParam, lParam);
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

int CSystemTray::OnCreate(LPCREATESTRUCT create) {
  // Returning -1 aborts the window's creation, and Create then reports failure.
  return DefWindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(create)) == -1 ? -1 : 0;
}

void CSystemTray::OnDestroy() {
  DefWindowProc(WM_DESTROY, 0, 0);
  CloseMenu();
  ClosePopup();
}

LRESULT CSystemTray::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
  if (wParam != m_iconData.uID) return 0;
  CWnd* mainWindow = MainWindow();
  // Handling a click can send messages and so let another notification in; the flag turns that one
  // away with 1. Every case has to reach the end of the switch, because a return from inside would
  // leave the flag set and block all later clicks.
  if (m_busy) return 1;
  m_busy = 1;
  switch (LOWORD(lParam)) {
    case WM_LBUTTONDOWN:
      m_leftDown = 1;
      break;
    case WM_LBUTTONUP:
      // Only a release that follows a WM_LBUTTONDOWN counts. A double click arrives as down, up,
      // double click, up: the first release starts the timer, the double click stops it, and the
      // last release finds m_leftDown at 0 and starts no new one.
      if (m_leftDown) {
        m_leftDown = 0;
        // The place is taken now, while the cursor is still at the icon, because OpenPopup runs
        // 300 ms later and uses these stored values.
        GetIconRect(&m_iconRect, &m_taskbarEdge);
        m_clickTimer = SetTimer(kTrayClickTimer, kTrayClickDelayMs);
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (m_clickTimer != 0) {
        KillTimer(m_clickTimer);
        m_clickTimer = 0;
      }
      if (mainWindow != nullptr && mainWindow->GetSafeHwnd() != nullptr) {
        ::SendMessageW(mainWindow->GetSafeHwnd(), WM_COMMAND, kCommandShowMainWindow, 0);
        ::SetForegroundWindow(mainWindow->GetSafeHwnd());
      }
      break;
    case WM_RBUTTONDOWN:
      // A right press cancels a waiting left click, so the volume panel does not open on top of
      // the menu.
      if (m_clickTimer != 0) {
        KillTimer(m_clickTimer);
        m_clickTimer = 0;
      }
      break;
    case WM_RBUTTONUP:
      OpenMenu();
      break;
    default:
      break;
  }
  m_busy = 0;
  return 1;
}

void CSystemTray::OpenMenu() {
  CloseMenu();
  auto* menu = new (std::nothrow) CxSkinMenu();
  if (menu == nullptr) return;
  m_menu = menu;
  CWnd* mainWindow = MainWindow();
  // Bound into the main dialog's tree: the main-window handler is the owner and the
  // posts of the handler reach the main window.
  if (IHandler* handler = NewTrayHandler()) {
    handler->SetPanel(dynamic_cast<CLayerWnd*>(mainWindow));
    menu->SetHandler(handler);
  }
  menu->SetModelessPopup(1);
  CSknController* markup = Markup();
  const std::u16string path = TraySkinFile(u"SystemTrayRClick");
  // The window must exist before the markup is loaded into it. m_menu already holds the object, so
  // CloseMenu can free it on failure, with or without a window.
  if (!menu->Create(kTrayPopupTemplate, mainWindow) || markup == nullptr ||
      !markup->LoadInto(path.c_str(), menu, nullptr)) {
    CloseMenu();
    return;
  }
  RemoveAsioItemIfUnavailable();

  RECT icon{0, 0, 0, 0};
  int edge = kTaskbarRight;
  POINT at;
  // The menu is anchored at the icon's horizontal middle, on its lower side under a top taskbar
  // and on its upper side otherwise. Without a taskbar the cursor position is used.
  if (GetIconRect(&icon, &edge)) {
    menu->SetTrackingAlign(edge == kTaskbarTop ? 2 : 1);
    at.x = (icon.left + icon.right) / 2;
    at.y = edge == kTaskbarTop ? icon.bottom : icon.top;
  } else {
    ::GetCursorPos(&at);
  }
  menu->TrackPopup(at.x, at.y);
}

void CSystemTray::OnTimer(UINT_PTR id) {
  if (id != kTrayClickTimer) return;
  // Windows timers repeat, so the timer is stopped on its first tick.
  KillTimer(kTrayClickTimer);
  m_clickTimer = 0;
  OpenPopup();
}

void CSystemTray::OpenPopup() {
  ClosePopup();
  auto* popup = new (std::nothrow) CxSkinDialog();
  if (popup == nullptr) return;
  m_popup = popup;
  IHandler* handler = NewTrayHandler();
  if (handler != nullptr) {
    handler->SetPanel(popup);
    popup->SetHandler(handler);
  }
  popup->SetModelessPopup(1);
  popup->SetDragMove(0);
  CSknController* markup = Markup();
  const std::u16string path = TraySkinFile(u"SystemTrayLClick");
  if (!popup->Create(kTrayPopupTemplate, MainWindow()) || markup == nullptr ||
      !markup->LoadInto(path.c_str(), popup, nullptr)) {
    ClosePopup();
    return;
  }
  // The controls take their values from the driver before the window is shown.
  if (IHandler* bound = popup->GetHandler()) bound->Refresh();

  const HWND window = popup->GetSafeHwnd();
  RECT w;
  ::GetWindowRect(window, &w);
  const RECT& i = m_iconRect;
  // Shifts the window so that its middle meets the icon's, with a gap of 2 pixels. For an icon at
  // x 1000-1024, y 1050-1080 and a 300 by 200 window at 0,0, dx is 1012 - 150 = 862 and dy is 1050
  // - 200 - 2 = 848, so the window's bottom lands at 1048.
  const int dx = (i.left + i.right) / 2 - (w.left + w.right) / 2;
  const int dy = m_taskbarEdge == kTaskbarTop ? i.bottom - w.top + 2 : i.top - w.bottom - 2;
  ::OffsetRect(&w, dx, dy);
  const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
  // Keeps the panel on the primary screen's width, one pixel inside: a left side of -20 moves to
  // 1, and on a 1920 pixel screen a right side of 1950 moves to 1919.
  if (w.left < 0) {
    ::OffsetRect(&w, 1 - w.left, 0);
  } else if (w.right > screenWidth) {
    ::OffsetRect(&w, screenWidth - 1 - w.right, 0);
  }
  ::MoveWindow(window, w.left, w.top, w.right - w.left, w.bottom - w.top, FALSE);
  ::ShowWindow(window, SW_SHOW);
}

int CSystemTray::GetIconRect(RECT* rect, int* edge) {
  if (rect == nullptr || edge == nullptr) return 0;
  const HWND taskbar = ::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (taskbar == nullptr) return 0;
  RECT bar;
  ::GetWindowRect(taskbar, &bar);
  const HWND area = ::FindWindowExW(taskbar, nullptr, u"TrayNotifyWnd", nullptr);
  if (area == nullptr) return 0;
  HWND toolbar = ::FindWindowExW(area, nullptr, u"SysPager", nullptr);
  const bool paged = toolbar != nullptr;
  if (!paged) toolbar = ::FindWindowExW(area, nullptr, u"ToolbarWindow32", nullptr);
  if (toolbar == nullptr) return 0;

  void* object = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(toolbar, OBJID_WINDOW, IID_IAccessible, &object)) || object == nullptr) {
    return 0;
  }
  IAccessible* current = static_cast<IAccessible*>(object);
  const LONG* path = paged ? kPagerPath : kToolbarPath;
  const std::size_t steps = paged ? std::size(kPagerPath) : std::size(kToolbarPath);
  // Walks down one level per step, releasing each parent once its child is held, so only one
  // reference is open at a time.
  for (std::size_t s = 0; s < steps; ++s) {
    IAccessible* next = AccessibleChildAt(current, path[s]);
    current->Release();
    if (next == nullptr) return 0;
    current = next;
  }

  CLumetraApp* app = TheApp();
  const std::u16string appName = app != nullptr ? app->ApplicationName() : std::u16string();
  LONG count = 0;
  if (FAILED(current->get_accChildCount(&count))) count = 0;
  bool found = false;
  // Simple accessible children are numbered from 1; id 0 would mean the toolbar itself. The name
  // must equal the application's name exactly.
  for (LONG id = 1; id <= count && !found; ++id) {
    VARIANT child;
    ::VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    BSTR name = nullptr;
    if (SUCCEEDED(current->get_accName(child, &name)) && name != nullptr) {
      if (appName == name) {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (SUCCEEDED(current->accLocation(&left, &top, &width, &height, child))) {
          *rect = RECT{left, top, left + width, top + height};
          found = true;
        }
      }
      ::SysFreeString(name);
    }
  }
  current->Release();
  if (!found) {
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    *rect = RECT{cursor.x, cursor.y - 1, cursor.x + 2, cursor.y + 1};
  }

  // A side is chosen when both of the bar's edges lie in the same half of the screen. On 1920 by
  // 1080 a bar from 0,1040 to 1920,1080 spans both halves across, but 1040 and 1080 both exceed
  // 540, so it is at the bottom. The right side is what remains.
  const int halfWidth = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  const int halfHeight = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  if (bar.left < halfWidth && bar.right < halfWidth) {
    *edge = kTaskbarLeft;
  } else if (bar.top < halfHeight && bar.bottom < halfHeight) {
    *edge = kTaskbarTop;
  } else if (bar.top > halfHeight && bar.bottom > halfHeight) {
    *edge = kTaskbarBottom;
  } else {
    *edge = kTaskbarRight;
  }
  return 1;
}

void CSystemTray::RemoveAsioItemIfUnavailable() {
  if (m_menu == nullptr) return;
  // GetItem returning null ends the list. The function returns right after the removal, so the
  // shifted positions of later items do not matter.
  for (int i = 0; IxSkinMenuItem* item = m_menu->GetItem(i); ++i) {
    if (item->GetName() != u"ASIO") continue;
    IDriverInstance* driver = GetDriverInstance();
    // Offered only where it opens something: the device's driver offers ASIO and a
    // panel is named for it.
    if (driver == nullptr || !driver->IsAsioSupported() || !driver->CanShowAsioPanel()) m_menu->RemoveItem(i);
    return;
  }
}

void CSystemTray::CloseMenu() {
  CxSkinMenu* menu = m_menu;
  // Cleared before the window is destroyed, so a call that comes back here meanwhile cannot delete
  // the menu twice.
  m_menu = nullptr;
  if (menu == nullptr) return;
  if (menu->GetSafeHwnd() != nullptr && ::IsWindow(menu->GetSafeHwnd())) menu->DestroyWindow();
  delete menu;
}

void CSystemTray::ClosePopup() {
  CxSkinDialog* popup = m_popup;
  // Same order as in CloseMenu; RefreshPopup also sees no panel from here on.
  m_popup = nullptr;
  if (popup == nullptr) return;
  if (popup->GetSafeHwnd() != nullptr && ::IsWindow(popup->GetSafeHwnd())) popup->DestroyWindow();
  delete popup;
}
