// The control panel's main window: the main window's markup and its handler, the
// tray icon, the list of open child dialogs, and the hub where the configuration
// library's notices, Windows' device, power, session and display messages, a second
// start's activation message, two timers and the program's own private messages and
// commands become calls of the main-window handler on the user-interface thread.
//
// Threads. The library calls DriverNotifyCallback on its own thread. The callback
// reads only the process-wide exiting flag and an atomic copy of the main window's
// handle (never the dialog object, which the user-interface thread may be deleting),
// posts messages and sets the volume-pending flag; posting to a window that is gone
// fails harmlessly. Everything else runs on the user-interface thread.
//
// Private messages (posted to this window; "coalesced" through PostCoalesced):
//   1074  relay of volume notices: wParam the message to post coalesced (1131)
//   1124  show the setting page of endpoint type wParam
//   1127  device removal (wParam the removal flag); 1128 device arrival
//   1129  default endpoint changed; 1130 volume notice (kind 128)
//   1131  volume changed (from the relay); 1134 a test sound ended
//   1135  re-show every window; 1137, 1139, 1140 library kinds 512, 256, 0
//   1141  show the surround page of endpoint type wParam
//   1142  the on-screen volume display was shown: restart timer 4567
//   1143  refresh the shown page by a word: wParam 0 "Boost" (library type 5), 1 "AGC"
//         (type 14); the library's thread never touches a page itself
//   1144  the last modal loop of a child ended: the pages taken out under it go
//   1174  application-bar notices; 5120 HID feature events for the handler
// Commands: 1001 hide to the tray, 1002 minimise, 1010 welcome, 32887 show, 32888
// close the children then exit, 32889 settings dialog, 32890 exit.
// Timers: 1234 every 500 ms polls only after a volume notice; 4567 fires once 2000 ms
// after its last start and tells the handler (1142, 1142).
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "MainHandlerInterface.h"
#include "Settings.h"
#include "UIDialog.h"

class CSystemTray;
class IMainHandler;

constexpr UINT kRelayMessage = 1074;
constexpr UINT kShowSettingPanelMessage = 1124;
constexpr UINT kDeviceRemovalMessage = 1127;
constexpr UINT kDeviceArrivalMessage = 1128;
constexpr UINT kDefaultEndpointMessage = 1129;
constexpr UINT kVolumeNoticeMessage = 1130;
constexpr UINT kVolumeChangedMessage = 1131;
constexpr UINT kTestSoundEndedMessage = 1134;
constexpr UINT kReshowAllMessage = 1135;
constexpr UINT kKind512Message = 1137;
constexpr UINT kKind256Message = 1139;
constexpr UINT kKind0Message = 1140;
constexpr UINT kShowSurroundPanelMessage = 1141;
constexpr UINT kOsdShownMessage = 1142;
constexpr UINT kRefreshByWordMessage = 1143;
constexpr UINT kModalLoopsEndedMessage = 1144;
constexpr UINT kAppBarMessage = 1174;
constexpr UINT kHidFeatureMessage = 5120;

constexpr UINT kCommandHideToTray = 1001;
constexpr UINT kCommandMinimize = 1002;
constexpr UINT kCommandWelcome = 1010;
constexpr UINT kCommandShowMainWindow = 32887;
constexpr UINT kCommandCloseAndExit = 32888;
constexpr UINT kCommandAppSettings = 32889;
constexpr UINT kCommandExit = 32890;

constexpr UINT_PTR kPollTimer = 1234;
constexpr UINT kPollPeriodMs = 500;
constexpr UINT_PTR kOsdTimer = 4567;
constexpr UINT kOsdPeriodMs = 2000;
constexpr UINT kTrayIconId = 484;

// What a library notice (type, kind) is posted as: message 0 for none.
struct DriverNoticePost {
  UINT message = 0;
  WPARAM wParam = 0;
  bool coalesced = false;
  bool volumePending = false;
};
DriverNoticePost RouteDriverNotice(INT32 type, INT32 kind, bool win7OrLater);

// The start flags an activation message's wParam carries: any nonzero set of the five
// switch bits (0x01 to 0x10); -1 for anything else, which asks the window to show.
int StartFlagsOfActivation(WPARAM wParam);

// Whether a WM_DEVICECHANGE record names an interface of the audio device class
// (type, size and class checked before anything is read beyond the header).
bool IsAudioInterfaceRecord(LPARAM record);

// Process-wide: set once the exit began; set by a volume notice until the poll. (The
// output-terminal switch flag the next device arrival reads is in
// MainHandlerInterface.h, since the speaker setting page sets it.)
std::atomic<int>& ExitingFlag();
std::atomic<int>& VolumePendingFlag();

class CLumetraDlg : public CUIDialog, public ISettingsTrayHost {
 public:
  explicit CLumetraDlg(CWnd* parent = nullptr);
  ~CLumetraDlg() override;

  // The configuration library's notice, on its thread.
  static void DriverNotifyCallback(void* context, void* reserved, INT32 type, INT32 kind);

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override;

  int AttachChildDialog(CWnd* dialog);
  int DetachChildDialog(CWnd* dialog);
  // Whether a child runs its modal loop: a box or dialog that a call on this thread
  // waits for, with the call of some handler below it on the stack. Counted from the
  // child's start to its window's end, whether it is still in the list or not.
  bool IsModalLoopRunning() const { return !m_modalChildren.empty() || m_modalUnwinding > 0; }
  // From the newest to the oldest: the child's handler hears OnClose and the child
  // gets IDCANCEL at once; then the list is empty.
  void CloseChildDialogs();
  const std::vector<CWnd*>& ChildDialogs() const { return m_children; }

  // The start-flag actions in the order 0x20, 0x02, 0x04, 0x10, 0x08.
  void ApplyStartFlags(int flags);
  // Also the settings' tray switch (ISettingsTrayHost).
  void ShowTrayIcon(int on) override;
  void HideToTray();
  void Minimize();
  void ShowWelcome();
  void ShowMainWindow();
  void ShowAppSettings();
  void ExitProgram();
  void ReshowAll();
  void OnDeviceArrival();
  void OnDeviceRemoval(int flag);

  // ISettingsTrayHost.
  bool IsMainWindowVisible() override { return ::IsWindowVisible(m_hWnd) != FALSE; }
  void RestoreMainWindow() override { ::ShowWindow(m_hWnd, SW_RESTORE); }

  CSystemTray* GetTray() const { return m_tray.get(); }
  int IsWelcomePending() const { return m_welcomePending; }
  int IsHiddenStart() const { return m_hiddenStart; }
  int IsFullScreen() const { return m_fullScreen; }

 private:
  IMainHandler* Main() const;
  CSettings* Settings() const;
  int SystemTraySetting() const;
  void OpenMixer();
  void CloseMixer();
  int RegisterDeviceNotices();
  void OnActivation(WPARAM flags);
  void OnCommandId(UINT id);

  std::vector<CWnd*> m_children;
  // The children that started modal and whose windows still stand (compared only).
  std::vector<CDialog*> m_modalChildren;
  // Modal children whose windows went while the call that waits for them may still be
  // on the stack (a window destroyed inside its loop): counted until the message posted
  // then comes, which only a loop further out takes.
  int m_modalUnwinding = 0;
  HICON m_icon = nullptr;
  HICON m_trayIcon = nullptr;
  UINT m_trayMessage = 0;
  std::unique_ptr<CSystemTray> m_tray;
  HDEVNOTIFY m_deviceNotify = nullptr;
  HMIXER m_mixer = nullptr;
  UINT m_mixerCount = 0;
  UINT m_winmmMessage = 0;
  UINT_PTR m_pollTimer = 0;
  int m_welcomePending = 0;
  int m_hiddenStart = 0;
  // 1 while the window is hidden because the last device went: the device's return
  // shows it again.
  int m_hiddenByRemoval = 0;
  int m_fullScreen = 0;
};
