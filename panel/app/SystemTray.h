// The notification-area icon: its Shell registration, a hidden window of its own that
// receives the icon's callback message, and the two skinned pop-ups the icon opens.
//
// A single left click opens the volume panel ("SystemTrayLClick.skn") above or below
// the icon once 300 ms passed without a second click (timer 3456); a double click
// restores the main window instead; a right click opens the tray menu
// ("SystemTrayRClick.skn") at the icon. Every click builds its pop-up afresh, with a
// new "SystemTray" handler from the handler factory: the panel's handler works on the
// panel's own tree, the menu's on the main dialog's, so that the main-window handler
// is its owner. A notification that arrives while another is handled is dropped.
//
// The icon is found on the taskbar through its windows ("Shell_TrayWnd",
// "TrayNotifyWnd", "SysPager" or a direct "ToolbarWindow32") and the toolbar's
// accessible tree, by the application's name; when it cannot be found the cursor
// stands in for it.
//
// Message 1136 (posted by PostTrayMessage) closes both pop-ups: their windows are
// destroyed and the objects deleted, so that no pop-up stays on screen without its
// content.
//
// The main dialog owns the one object; everything runs on the user-interface thread.
#pragma once

#include <afxwin.h>
#include <shellapi.h>

#include <string>

class CxSkinDialog;
class CxSkinMenu;

// Timer of the pending single click, its period, and the message that closes the pop-ups.
constexpr UINT_PTR kTrayClickTimer = 3456;
constexpr UINT kTrayClickDelayMs = 300;
constexpr UINT kTrayClosePopupsMessage = WM_USER + 112;  // 1136
// The dialog template both pop-ups are created from.
constexpr UINT kTrayPopupTemplate = 201;
// The longest tooltip the Shell takes, without its terminator.
constexpr int kTrayTipLength = 127;

// Where the taskbar sits.
enum TaskbarEdge { kTaskbarLeft = 0, kTaskbarTop = 1, kTaskbarBottom = 2, kTaskbarRight = 3 };

class CSystemTray : public CWnd {
 public:
  CSystemTray();
  ~CSystemTray() override;

  using CWnd::Create;
  // Adds the icon: `callbackMessage` reaches `parent`'s window, or the tray's own
  // hidden window when there is none. Nonzero when the Shell took the icon.
  int Create(CWnd* parent, UINT callbackMessage, const std::u16string& toolTip, HICON icon, UINT iconId);
  void ShowIcon();
  void HideIcon();
  void RemoveIcon();

  // Posts 1136 to the tray's window: both pop-ups close.
  void PostTrayMessage();
  // Refreshes the volume panel's controls, when the panel is open.
  void RefreshPopup();

  // The icon's callback message (the mouse message in the low word of lParam).
  virtual LRESULT OnTrayNotification(WPARAM wParam, LPARAM lParam);
  // The icon's screen rectangle and the taskbar's edge; 1 when the taskbar was found
  // (the rectangle is then the icon's, or one at the cursor), 0 with both untouched.
  int GetIconRect(RECT* rect, int* edge);
  // Removes the menu's "ASIO" item when the device offers no ASIO or no ASIO panel
  // can be opened for it.
  void RemoveAsioItemIfUnavailable();
  void CloseMenu();
  void ClosePopup();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Reads for the owner and for tests.
  int IsEnabled() const { return m_enabled; }
  int IsHidden() const { return m_hidden; }
  const NOTIFYICONDATAW& GetIconData() const { return m_iconData; }
  CxSkinDialog* GetPopup() const { return m_popup; }
  CxSkinMenu* GetMenu() const { return m_menu; }
  UINT_PTR GetClickTimer() const { return m_clickTimer; }
  RECT GetLastIconRect() const { return m_iconRect; }
  int GetTaskbarEdge() const { return m_taskbarEdge; }

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnDestroy();
  void OnTimer(UINT_PTR id);

 private:
  void Init();
  void OpenMenu();
  void OpenPopup();

  int m_enabled = 0;
  int m_hidden = 0;
  NOTIFYICONDATAW m_iconData;
  UINT_PTR m_clickTimer = 0;
  int m_leftDown = 0;
  CxSkinDialog* m_popup = nullptr;
  CxSkinMenu* m_menu = nullptr;
  int m_busy = 0;
  RECT m_iconRect{0, 0, 0, 0};
  int m_taskbarEdge = kTaskbarRight;

  DECLARE_MESSAGE_MAP()
};
