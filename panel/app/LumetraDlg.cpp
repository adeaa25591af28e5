/*
 * Runs the main window: it loads the window's markup, binds the page handler, and turns driver
 * notices, device changes, tray actions and command-line flags into work on the user-interface
 * thread. Notices arrive on the driver library's thread, where they are only translated and
 * posted; WindowProc receives them and calls the handler, the tray icon or the device routines.
 * Two atomic flags and the published window handle are the state both threads share. Open child
 * dialogs are kept in opening order, and modal ones are tracked separately, because the window
 * must not be destroyed while a child's modal loop is still on the stack.
 */
#include "LumetraDlg.h"

#include <dbt.h>
#include <ks.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "SknController.h"
#include "SkinShell.h"
#include "SystemTray.h"

namespace {

// The main window's handle for the library's thread; null until the dialog
// initialises and again once it goes.
std::atomic<HWND> g_mainWindow{nullptr};

CLumetraApp* App() { return TheApp(); }

// Without an application object this answers false while VistaOrLater answers true, so the window
// then takes neither the Windows 7 routing nor the old mixer path.
bool Win7OrLater() {
  CLumetraApp* app = App();
  return app != nullptr && app->IsWin7OrLater();
}

bool VistaOrLater() {
  CLumetraApp* app = App();
  return app == nullptr || app->IsVistaOrLater();
}

// Widening byte by byte is enough here, because to_string yields only ASCII digits and a minus
// sign.
std::u16string Decimal(int v) {
  const std::string digits = std::to_string(v);
  return std::u16string(digits.begin(), digits.end());
}

// Relies on the skin folder ending in a backslash, since none is added here. Without an
// application object the result is the bare file name, such as "MainWindow.skn".
std::u16string SkinFile(const char16_t* name) {
  CLumetraApp* app = App();
  return (app != nullptr ? app->SkinFolder() : std::u16string()) + name + u".skn";
}

// The dialog of that markup name among `children`, or null.
CUIDialog* OpenDialogNamed(const std::vector<CWnd*>& children, const char16_t* name) {
  // The comparison is of whole paths and respects case, so a dialog is found only if its markup
  // path was spelled exactly as SkinFile spells it.
  const std::u16string file = SkinFile(name);
  for (CWnd* child : children) {
    auto* dialog = dynamic_cast<CUIDialog*>(child);
    if (dialog != nullptr && dialog->GetMarkupPath() == file) return dialog;
  }
  return nullptr;
}

}  // namespace

// A function-local static is built on first use, whichever thread comes first. ExitProgram sets
// the flag; from then on the driver callback posts nothing.
std::atomic<int>& ExitingFlag() {
  static std::atomic<int> flag{0};
  return flag;
}

// Set by the driver callback and taken by the poll timer, so many volume notices between two ticks
// cost one poll.
std::atomic<int>& VolumePendingFlag() {
  static std::atomic<int> flag{0};
  return flag;
}

// The type decides first, and the kind counts only for types without a case of their own. Type 5
// with kind 64 gives the "Boost" refresh, while type 3 with kind 64 gives the default-endpoint
// message.
DriverNoticePost RouteDriverNotice(INT32 type, INT32 kind, bool win7OrLater) {
  DriverNoticePost post;
  switch (type) {
    case 0:
    case 1:
    case 2:
      // The relay carries the real message in its wParam; WindowProc unpacks it and posts it
      // coalesced from the user-interface thread.
      post.message = kRelayMessage;
      post.wParam = kVolumeChangedMessage;
      return post;
    case 5:
      post.message = kRefreshByWordMessage;
      post.wParam = 0;  // "Boost"
      return post;
    case 8:
      post.message = kTestSoundEndedMessage;
      post.coalesced = true;
      return post;
    case 12:
    case 13:
      post.message = kVolumeNoticeMessage;
      post.coalesced = true;
      post.volumePending = true;
      return post;
    case 14:
      post.message = kRefreshByWordMessage;
      post.wParam = 1;  // "AGC"
      return post;
    default:
      break;
  }
  post.coalesced = true;
  // Kinds are compared as whole numbers, not as bit masks: 3 is not taken as 1 and 2 together but
  // falls to the default.
  switch (kind) {
    case 0:
      post.message = kKind0Message;
      break;
    case 1:
    case 16:
      post.message = kDeviceArrivalMessage;
      break;
    case 2:
    case 8:
      post.message = kDeviceRemovalMessage;
      post.wParam = 1;
      break;
    case 4:
    case 32:
      post.message = kDeviceRemovalMessage;
      post.wParam = win7OrLater ? 0 : 1;
      break;
    case 64:
      post.message = kDefaultEndpointMessage;
      break;
    case 128:
      post.message = kVolumeNoticeMessage;
      post.volumePending = true;
      break;
    case 256:
      post.message = kKind256Message;
      break;
    case 512:
      post.message = kKind512Message;
      break;
    default:
      // Takes back the value set before the switch, since nothing was chosen to be posted.
      post.coalesced = false;
      break;
  }
  return post;
}

// Accepts 1 to 0x1F and gives -1 for the rest: 0x18 comes back as 24, while 0 and 0x20 give -1.
// The device-missing bit therefore cannot come in through an activation message.
int StartFlagsOfActivation(WPARAM wParam) {
  return wParam != 0 && (wParam & ~static_cast<WPARAM>(0x1F)) == 0 ? static_cast<int>(wParam) : -1;
}

bool IsAudioInterfaceRecord(LPARAM record) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
  if (header == nullptr) return false;
  // The size must reach as far as the name before the class GUID is read; a shorter record ends
  // before that field is complete.
  if (header->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) return false;
  if (header->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
  return IsEqualGUID(header->dbcc_classguid, KSCATEGORY_AUDIO);
}

// Called on the library's thread, so it touches no dialog member: it reads atomics and the Windows
// version, then posts. The exit flag and the window handle are both checked, because the window
// can go while the library is still sending notices.
void CLumetraDlg::DriverNotifyCallback(void*, void*, INT32 type, INT32 kind) {
  if (ExitingFlag().load()) return;
  const HWND window = g_mainWindow.load();
  if (window == nullptr) return;
  const DriverNoticePost post = RouteDriverNotice(type, kind, Win7OrLater());
  if (post.message == 0) return;
  // Posts of this thread are not coalesced (only the user-interface thread's queue
  // could be searched); the relay does that on the user-interface thread.
  ::PostMessageW(window, post.message, post.wParam, 0);
  // The posted message reaches the handler by itself; this flag additionally makes the next poll
  // tick read the volume state.
  if (post.volumePending) VolumePendingFlag().store(1);
}

CLumetraDlg::CLumetraDlg(CWnd* parent) : CUIDialog(102, parent) {
  CLumetraApp* app = App();
  m_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128), IMAGE_ICON, 0, 0, 0));
  if (app != nullptr) {
    m_trayIcon = static_cast<HICON>(
        LoadImageW(nullptr, (app->SkinFolder() + u"Main\\SystemTray.ico").c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  }
  // From here both members may hold the same icon handle, so code that destroys icons must not
  // destroy it twice.
  if (m_trayIcon == nullptr) m_trayIcon = m_icon;
  m_trayMessage = RegisterWindowMessageW(u"Lumetra tray notification");
  // Copied once at construction. The copy is cleared when the welcome command is posted, so the
  // dialog is asked for at most once through it in a run.
  if (CSettings* settings = Settings()) m_welcomePending = settings->m_welcomeMsg;
}

CLumetraDlg::~CLumetraDlg() {
  if (IDriverInstance* driver = GetDriverInstance()) driver->CloseHidDevice();
  // The lists hold plain pointers to dialogs owned elsewhere; clearing them deletes nothing.
  m_children.clear();
  m_modalChildren.clear();
}

CSettings* CLumetraDlg::Settings() const {
  CLumetraApp* app = App();
  return app != nullptr ? app->GetSettings() : nullptr;
}

// Without settings the answer is 0, which makes closing the window end the program instead of
// hiding it.
int CLumetraDlg::SystemTraySetting() const {
  CSettings* settings = Settings();
  return settings != nullptr ? settings->m_systemTray : 0;
}

// Null when there is no handler or when it is not a main handler, so callers test the result each
// time.
IMainHandler* CLumetraDlg::Main() const { return dynamic_cast<IMainHandler*>(GetHandler()); }

// The order matters: the window handle is published before the driver callback is registered, the
// handler is bound before the markup is loaded, and start flags are applied last, once the tray
// icon and timer exist. A failed load does not return early; it records the reason and posts the
// exit.
BOOL CLumetraDlg::OnInitDialog() {
  CUIDialog::OnInitDialog();
  CLumetraApp* app = App();
  IDriverInstance* driver = GetDriverInstance();
  CSettings* settings = Settings();
  g_mainWindow.store(m_hWnd);
  // A second start finds the running one by this title.
  if (app != nullptr) ::SetWindowTextW(m_hWnd, app->ApplicationName().c_str());

  if (HDC screen = ::GetDC(nullptr)) {
    if (app != nullptr) app->SetScreenDpi(GetDeviceCaps(screen, LOGPIXELSX));
    ::ReleaseDC(nullptr, screen);
  }
  ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
  if (m_icon != nullptr) {
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  }
  const int transparency = settings != nullptr ? settings->Transparency() : 0;
  SetTransparency(transparency, 0);
  // Before Vista, device and volume changes reach the window through the mixer, device broadcasts
  // and a registered winmm message. On later systems that message number is not registered and
  // WindowProc skips its test.
  if (!VistaOrLater()) {
    OpenMixer();
    RegisterDeviceNotices();
    m_winmmMessage = RegisterWindowMessageW(u"winmm_devicechange");
  }
  if (driver != nullptr) {
    driver->RegisterCallback(&CLumetraDlg::DriverNotifyCallback);
    driver->RefreshEndpoints();
    // Closing the handle does not stop the worker; it only gives up the means to wait for it,
    // which nobody does here.
    if (HANDLE worker = driver->PrepareFeaturePanels()) CloseHandle(worker);
    driver->OpenHidDevice(m_hWnd);
  }

  ISkinShell* shell = GetSkinShell();
  // Bound to the dialog, which owns it from here on and releases it with its window.
  if (IHandler* handler = shell != nullptr ? shell->CreateHandler(u"MainWindow") : nullptr) {
    SetHandler(handler);
    handler->SetPanel(this);
  }
  const int flags = app != nullptr ? app->GetStartFlags() : 0;
  int loaded = shell != nullptr ? shell->LoadMarkupInto(SkinFile(u"MainWindow"), static_cast<CxSkinObject*>(this)) : 0;
  std::u16string failure;
  if (!loaded) {
    CSknController* markup = app != nullptr ? app->GetMarkupController() : nullptr;
    failure = markup != nullptr ? markup->LastError() : std::u16string();
    // Also covers the case where there is no shell or no markup controller to give a reason, so
    // the host gets some text.
    if (failure.empty()) failure = SkinFile(u"MainWindow") + u": cannot be loaded";
  } else if (GetFrameWidth() <= 0 || GetFrameHeight() <= 0) {
    // A window of no area shows nothing and takes no click: as good as none.
    failure = SkinFile(u"MainWindow") + u": the main window has no area (" + Decimal(GetFrameWidth()) + u" x " +
              Decimal(GetFrameHeight()) + u"; its Width or Height is missing or was refused)";
    loaded = 0;
  }
  if (!loaded) {
    if (app != nullptr) app->SetStartFailure(failure);
    // Posted, because the dialog is still being initialised; the window is destroyed only after
    // this method has returned.
    PostMessage(WM_COMMAND, kCommandExit, 0);
  } else {
    // Loading the markup can change the transparency, so the user's setting is put back if it
    // differs.
    if (GetTransparency() != transparency) SetTransparency(transparency, 0);
    // 0x22 joins "device missing" (0x20) and "/h" (0x02); with either, the first display is
    // skipped. "/h /q" is 0x0A and skips it, "/d" is 0x01 and does not. A welcome left pending is
    // then shown by ShowMainWindow.
    if ((flags & 0x22) == 0) {
      if (IHandler* handler = GetHandler()) RefreshHandler(handler);
      Invalidate(1);
      // A device may have appeared since the refresh above; more devices than known endpoints
      // means that the list is out of date.
      if (driver != nullptr && driver->GetEndpointCount() < driver->EnumerateDevices()) {
        driver->RefreshEndpoints();
        if (IMainHandler* main = Main()) main->OnDevicesChanged(0);
      }
      if (m_welcomePending) {
        m_welcomePending = 0;
        PostMessage(WM_COMMAND, kCommandWelcome, 0);
      }
    }
    m_pollTimer = SetTimer(kPollTimer, kPollPeriodMs);
    if (SystemTraySetting() == 1) ShowTrayIcon(1);
    // Must follow the tray icon step, because the device-missing flag hides the icon again.
    if (flags != 0) ApplyStartFlags(flags);
  }
  if (driver != nullptr) driver->RestoreListenToDevice();
  APPBARDATA bar{};
  // Registering as an app bar makes the shell report full-screen programs through kAppBarMessage,
  // which WindowProc uses to hold back redraws.
  bar.cbSize = sizeof bar;
  bar.hWnd = m_hWnd;
  bar.uCallbackMessage = kAppBarMessage;
  SHAppBarMessage(ABM_NEW, &bar);
  if (IMainHandler* main = Main()) main->ShowVolumeOsd();
  return 1;
}

// New dialogs go to the end, and the rest of the class relies on that: closing and reshowing work
// from the newest back. Whether a dialog is modal is asked only here, so its modal state must be
// set before it is attached.
int CLumetraDlg::AttachChildDialog(CWnd* dialog) {
  if (dialog == nullptr) return 0;
  m_children.push_back(dialog);
  if (auto* box = dynamic_cast<CDialog*>(dialog); box != nullptr && box->IsModal()) m_modalChildren.push_back(box);
  return 1;
}

int CLumetraDlg::DetachChildDialog(CWnd* dialog) {
  // A child's window ends after its modal loop did, before the call that waited for it
  // has returned: what waits for the loops to unwind is posted, to run after it.
  const auto modal = std::find_if(m_modalChildren.begin(), m_modalChildren.end(),
                                  [dialog](CDialog* child) { return static_cast<CWnd*>(child) == dialog; });
  if (modal != m_modalChildren.end()) {
    m_modalChildren.erase(modal);
    // The count rises only if the post succeeded, since handling that message is what lowers it;
    // otherwise it would stay above zero.
    if (m_hWnd != nullptr && PostMessage(kModalLoopsEndedMessage, 0, 0)) ++m_modalUnwinding;
  }
  // CloseChildDialogs may have emptied this list already. The result is then 0, although the modal
  // bookkeeping above has been done.
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (*it == dialog) {
      m_children.erase(it);
      return 1;
    }
  }
  return 0;
}

// Works on a copy, newest first, because a closing dialog detaches itself and changes the list.
// Modal children stay in their own list until they detach, so ExitProgram still knows that their
// loops are running.
void CLumetraDlg::CloseChildDialogs() {
  const std::vector<CWnd*> children = m_children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto* object = dynamic_cast<CxSkinObject*>(*it)) {
      if (IHandler* handler = object->GetHandler()) handler->OnClose();
    }
    if (::IsWindow((*it)->GetSafeHwnd())) (*it)->SendMessage(WM_COMMAND, IDCANCEL, 0);
  }
  m_children.clear();
}

// Each bit is handled on its own. Clean-up and factory defaults run at once, while hiding,
// minimising and leaving are posted: "/u /i /q" (0x1C) deletes the files, restores the defaults,
// and exits when the posted command is reached. "/d" needs no step here.
void CLumetraDlg::ApplyStartFlags(int flags) {
  if (flags & 0x20) {
    PostMessage(WM_COMMAND, kCommandHideToTray, 0);
    ShowTrayIcon(0);
  }
  if (flags & 0x02) {
    if (SystemTraySetting() == 1) {
      // Until the posted hide has run, ShowMainWindow does nothing, so no other message can bring
      // the window up in between.
      m_hiddenStart = 1;
      PostMessage(WM_COMMAND, kCommandHideToTray, 0);
    } else {
      Invalidate(1);
      PostMessage(WM_COMMAND, kCommandMinimize, 0);
    }
  }
  if (flags & 0x04) {
    if (CLumetraApp* app = App()) app->CleanUpFiles();
  }
  if (flags & 0x10) {
    if (IMainHandler* main = Main()) main->RestoreFactoryDefaults();
  }
  if (flags & 0x08) PostMessage(WM_COMMAND, kCommandCloseAndExit, 0);
}

void CLumetraDlg::ShowTrayIcon(int on) {
  if (on) {
    // The icon object is made on first use and kept when hidden, so the tip text is looked up only
    // at that moment.
    if (!m_tray) {
      CLumetraApp* app = App();
      std::u16string tip = app != nullptr ? app->GetString(u"ml_Main_TrayMenu_SystemTray") : std::u16string();
      if (tip.empty() && app != nullptr) tip = app->ApplicationName();
      m_tray = std::make_unique<CSystemTray>();
      m_tray->Create(nullptr, m_trayMessage, tip, m_trayIcon, kTrayIconId);
    }
    m_tray->ShowIcon();
  } else if (m_tray) {
    m_tray->HideIcon();
  }
}

void CLumetraDlg::HideToTray() {
  CloseChildDialogs();
  const HWND active = ::GetActiveWindow();
  // For an owned pop-up window GetParent gives the owner, so this also hides an active window that
  // belongs to the main window but is not in the child list.
  if (active != nullptr && active != m_hWnd && ::GetParent(active) == m_hWnd) ::ShowWindow(active, SW_HIDE);
  ::ShowWindow(m_hWnd, SW_HIDE);
  // The hidden start is complete; later requests to show the window work again.
  m_hiddenStart = 0;
}

void CLumetraDlg::Minimize() {
  if (m_children.empty()) ::ShowWindow(m_hWnd, SW_MINIMIZE);
}

void CLumetraDlg::ShowWelcome() {
  if (OpenDialogNamed(m_children, u"Dialog_WelcomeMsg") != nullptr) return;
  CloseChildDialogs();
  CUIDialog welcome(201, this);
  welcome.SetMarkupPath(SkinFile(u"Dialog_WelcomeMsg"));
  // Blocks until the dialog closes, with the dialog object on this stack frame. This is the kind
  // of call ExitProgram has to let unwind.
  welcome.DoModal();
}

void CLumetraDlg::ShowMainWindow() {
  if (m_hiddenStart) return;
  if (IMainHandler* main = Main()) main->OnDevicesChanged(0);
  ::ShowWindow(m_hWnd, SW_RESTORE);
  if (m_welcomePending) {
    m_welcomePending = 0;
    PostMessage(WM_COMMAND, kCommandWelcome, 0);
  }
}

void CLumetraDlg::ShowAppSettings() {
  if (OpenDialogNamed(m_children, u"Dialog_AppSetting") != nullptr) return;
  // With other dialogs open, they are closed and the command is posted again. The second pass
  // finds the list empty, unless something opened meanwhile, and shows the settings.
  if (!m_children.empty()) {
    CloseChildDialogs();
    PostMessage(WM_COMMAND, kCommandAppSettings, 0);
    return;
  }
  if (IMainHandler* main = Main()) main->ShowSettingsDialog();
}

void CLumetraDlg::ExitProgram() {
  // Under a child's modal loop the window tree and its handlers stay: the call that
  // waits for the child is still on the stack. The children are closed, each loop is
  // ended, and the exit comes again once they have unwound.
  if (IsModalLoopRunning()) {
    CloseChildDialogs();
    // The copy protects the loop from DetachChildDialog, which removes entries from this list.
    for (CDialog* child : std::vector<CDialog*>(m_modalChildren)) child->EndDialog(IDCANCEL);
    PostMessage(WM_COMMAND, kCommandExit, 0);
    return;
  }
  KillTimer(kPollTimer);
  // The exchange lets only the first caller go on, so the window is destroyed once even if several
  // exit commands are queued.
  if (ExitingFlag().exchange(1)) return;
  if (HWND taskbar = ::FindWindowW(u"Shell_TrayWnd", nullptr)) {
    if (HWND area = ::FindWindowExW(taskbar, nullptr, u"TrayNotifyWnd", nullptr)) {
      ::InvalidateRect(area, nullptr, TRUE);
      ::UpdateWindow(area);
    }
  }
  m_tray.reset();
  DestroyWindow();
}

// Walks the live list, so reshowing a dialog must not attach or detach one.
void CLumetraDlg::ReshowAll() {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    if (auto* dialog = dynamic_cast<CUIDialog*>(*it)) dialog->ReshowAndRedraw();
  }
  ReshowAndRedraw();
}

// Brings the endpoint list, pages, tray icon and HID device up to date after a device has come.
// Notices that find no device end early, and the window is shown again only if its removal had
// hidden it.
void CLumetraDlg::OnDeviceArrival() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  // Blocks the user-interface thread for half a second before the devices are counted.
  Sleep(500);
  driver->StopAllListenToDevice(0);
  // Read before the refresh: zero means that there was nothing to show until now, and dialogs
  // opened in that state are closed.
  const int hadEndpoints = driver->GetEndpointCount();
  if (driver->EnumerateDevices() < 1) return;
  if (hadEndpoints == 0) CloseChildDialogs();
  driver->RefreshEndpoints();
  if (HANDLE worker = driver->PrepareFeaturePanels()) CloseHandle(worker);
  IMainHandler* main = Main();
  if (OutputTerminalSwitchFlag().load()) {
    // Starts at -1 so that a call that succeeds without writing a value is not mistaken for "not
    // the default" (0).
    INT32 isDefault = -1;
    void* out = &isDefault;
    if (driver->GetPrimaryPlaybackProperty(u"DefaultDeviceControl", &out, 0, 4, nullptr, 0, 0, 0, 0) == 0 &&
        isDefault == 0) {
      INT32 one = 1;
      driver->SetPrimaryPlaybackProperty(u"DefaultDeviceControl", &one, 0, 4, nullptr, 0, 0);
    }
    const std::u16string primary = driver->GetPrimaryPlaybackName();
    if (primary != driver->GetCurrentEndpointName() && main != nullptr) {
      main->ShowContentPanel(driver->GetLastPanel(primary.c_str()), 0);
    }
    OutputTerminalSwitchFlag().store(0);
  }
  if (main != nullptr) main->OnDevicesChanged(1);
  if (SystemTraySetting() == 1) ShowTrayIcon(1);
  if (main != nullptr) main->EnsureContentPanel();
  driver->OpenHidDevice(m_hWnd);
  driver->RestoreListenToDevice();
  if (m_hiddenByRemoval) {
    m_hiddenByRemoval = 0;
    ShowMainWindow();
  }
}

void CLumetraDlg::OnDeviceRemoval(int flag) {
  (void)flag;  // the device list takes no removal flag
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const int devices = driver->EnumerateDevices();
  // Acts only when devices were lost: 2 endpoints and 1 device go on, 2 and 2 return. A repeated
  // notice ends here once the counts agree.
  if (devices >= driver->GetEndpointCount()) return;
  // Copied before the refresh, which may make another endpoint the current one. The panel changes
  // only if the remembered endpoint no longer has state 1.
  const std::u16string remembered = driver->GetCurrentEndpointName();
  if (devices == 0) driver->StopAllListenToDevice(1);
  driver->CloseHidDevice();
  driver->RefreshEndpoints();
  IMainHandler* main = Main();
  if (devices > 0) {
    if (driver->GetEndpointState(remembered.c_str()) != 1 && main != nullptr) {
      main->ShowContentPanel(driver->GetLastPanel(driver->GetCurrentEndpointName().c_str()), 0);
    }
    if (main != nullptr) main->OnDevicesChanged(1);
    return;
  }
  // Nothing left: the ASIO panels the main window owns go, then the window hides.
  for (HWND window = ::GetWindow(::GetDesktopWindow(), GW_CHILD); window != nullptr;
       window = ::GetWindow(window, GW_HWNDNEXT)) {
    if (::GetWindow(window, GW_OWNER) != m_hWnd) continue;
    WCHAR title[256] = {};
    ::GetWindowTextW(window, title, 256);
    if (std::u16string(title).find(u"ASIO") != std::u16string::npos) ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  // The window that was shown comes back with the device; its pages belonged to
  // endpoints that are gone and are made again then.
  if (::IsWindowVisible(m_hWnd)) m_hiddenByRemoval = 1;
  // Comes after the visibility test, because hiding first would lose the fact that the window was
  // shown.
  HideToTray();
  ShowTrayIcon(0);
  if (main != nullptr) main->ReleaseContentPanel();
}

void CLumetraDlg::OpenMixer() {
  CloseMixer();
  m_mixerCount = mixerGetNumDevs();
  if (m_mixerCount == 0) return;
  if (mixerOpen(&m_mixer, 0, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
    // Null tells CloseMixer that there is nothing to close.
    m_mixer = nullptr;
    return;
  }
  MIXERCAPSW caps{};
  mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(m_mixer), &caps, sizeof caps);
}

void CLumetraDlg::CloseMixer() {
  if (m_mixer != nullptr) mixerClose(m_mixer);
  m_mixer = nullptr;
}

// Keeps one registration at a time by dropping the earlier one. The filter names the same
// interface class that IsAudioInterfaceRecord tests when the broadcast arrives.
int CLumetraDlg::RegisterDeviceNotices() {
  if (m_deviceNotify != nullptr) UnregisterDeviceNotification(m_deviceNotify);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_AUDIO;
  m_deviceNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (m_deviceNotify != nullptr) return 1;
  // Large enough: 35 characters of text, at most 11 for the number, a line break and the
  // terminator make 48.
  WCHAR text[96];
  wsprintfW(text, u"RegisterDeviceNotification failed: %d\n", static_cast<int>(GetLastError()));
  ::MessageBoxW(nullptr, text, u"Registration", MB_OK);
  return 0;
}

void CLumetraDlg::OnActivation(WPARAM flags) {
  // Start flags are made of the five switches' bits only ("/q /i" is 0x18, "/u /i"
  // 0x14); anything else asks the window to show itself.
  if (const int start = StartFlagsOfActivation(flags); start > 0) {
    if (CLumetraApp* app = App()) app->SetStartFlags(start);
    // The second start made this window top-most before it broadcast; it does not
    // stay so.
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ApplyStartFlags(start);
    return;
  }
  IDriverInstance* driver = GetDriverInstance();
  CLumetraApp* app = App();
  // With no active endpoint the window is not shown; the user is told whether the jack is empty or
  // the device is absent.
  if (driver == nullptr || driver->GetActiveEndpointCount() <= 0) {
    if (app != nullptr) {
      if (driver != nullptr && driver->IsDeviceJackEmpty()) {
        app->ShowDeviceJackEmpty();
      } else {
        app->ShowDeviceNotExist();
      }
    }
    return;
  }
  // After showing the window, it is made top-most and then normal again, which raises it above the
  // others without keeping it there.
  ShowMainWindow();
  ::SetForegroundWindow(m_hWnd);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CLumetraDlg::OnCommandId(UINT id) {
  switch (id) {
    case kCommandHideToTray:
      HideToTray();
      break;
    case kCommandMinimize:
      Minimize();
      break;
    case kCommandWelcome:
      ShowWelcome();
      break;
    case kCommandShowMainWindow:
      ShowMainWindow();
      break;
    case kCommandCloseAndExit:
      CloseChildDialogs();
      // Posted so that the closed children can finish before the exit is tried.
      PostMessage(WM_COMMAND, kCommandExit, 0);
      break;
    case kCommandAppSettings:
      ShowAppSettings();
      break;
    case kCommandExit:
      ExitProgram();
      break;
    default:
      break;
  }
}

void CLumetraDlg::OnCancel() {
  if (SystemTraySetting() == 1) {
    HideToTray();
  } else {
    ExitProgram();
  }
}

// Registered messages are compared first, because their numbers are known only at run time and
// cannot be case labels; zero means not registered. Cases that return consume the message, and
// those that break pass it on to CUIDialog.
LRESULT CLumetraDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  IHandler* handler = GetHandler();
  IMainHandler* main = dynamic_cast<IMainHandler*>(handler);
  CLumetraApp* app = App();
  if (app != nullptr && app->ActivationMessage() != 0 && message == app->ActivationMessage()) {
    OnActivation(wParam);
    return 0;
  }
  if (m_winmmMessage != 0 && message == m_winmmMessage) {
    PostCoalesced(kDefaultEndpointMessage, 0, 0);
    return 0;
  }
  switch (message) {
    case kRelayMessage:
      PostCoalesced(static_cast<UINT>(wParam), 0, 0);
      return 0;
    case kShowSettingPanelMessage:
      if (main) main->ShowEndpointSettingPanel(static_cast<int>(wParam));
      return 0;
    case kDeviceRemovalMessage:
      OnDeviceRemoval(static_cast<int>(wParam));
      return 0;
    case kDeviceArrivalMessage:
      OnDeviceArrival();
      return 0;
    case kDefaultEndpointMessage:
      if (main) main->OnDefaultEndpointChanged(0, wParam, lParam);
      return 0;
    case kVolumeNoticeMessage:
      if (handler) handler->OnEvent(0, 128, lParam);
      return 0;
    case kVolumeChangedMessage:
      if (main) main->OnVolumeChanged();
      if (m_tray) m_tray->RefreshPopup();
      // Setting the same timer again restarts it, so during a burst of changes the handler is told
      // only after the last one has been quiet for the whole period.
      SetTimer(kOsdTimer, kOsdPeriodMs);
      return 0;
    case kTestSoundEndedMessage:
      if (main) main->OnTestSoundEnded(0, wParam, lParam);
      return 0;
    case kReshowAllMessage:
      ReshowAll();
      return 0;
    case kKind512Message:
      if (handler) handler->OnEvent(0, 512, lParam);
      return 0;
    case kKind256Message:
      if (handler) handler->OnEvent(0, 256, lParam);
      return 0;
    case kKind0Message:
      if (handler) handler->OnEvent(0, 0, lParam);
      return 0;
    case kShowSurroundPanelMessage:
      if (main) main->ShowEndpointSurroundPanel(static_cast<int>(wParam));
      return 0;
    case kOsdShownMessage:
      SetTimer(kOsdTimer, kOsdPeriodMs);
      return 0;
    case kRefreshByWordMessage:
      if (main) main->RefreshPanelByName(wParam == 0 ? u"Boost" : u"AGC");
      return 0;
    case kModalLoopsEndedMessage:
      if (m_modalUnwinding > 0) --m_modalUnwinding;
      // Retired pages may still be in use by a call waiting under a modal loop, so they are freed
      // only when no loop is left.
      if (main && !IsModalLoopRunning()) main->FreeRetiredPages();
      return 0;
    case kHidFeatureMessage:
      if (handler) handler->OnEvent(kHidFeatureMessage, static_cast<unsigned>(wParam), lParam);
      return 0;
    case kAppBarMessage:
      if (wParam == ABN_FULLSCREENAPP) {
        if (lParam != 0) {
          m_fullScreen = 1;
        } else if (m_fullScreen) {
          // Redraws only on a real change from full screen back to normal, not on each closing
          // notice.
          m_fullScreen = 0;
          PostMessage(kReshowAllMessage, 0, 0);
        }
      }
      return 0;
    case WM_TIMER:
      if (wParam == kPollTimer) {
        // Reading and clearing are one step, so a notice that arrives during the poll sets the
        // flag again and is handled at the next tick.
        if (VolumePendingFlag().exchange(0) && main != nullptr) {
          int mainFlag = 0, sideFlag = 0, pageFlag = 0;
          std::u16string key;
          if (main->PollVolume(&mainFlag, &sideFlag, &pageFlag, &key)) main->ApplyPolledState(mainFlag, sideFlag, pageFlag, key);
        }
        return 0;
      }
      if (wParam == kOsdTimer) {
        KillTimer(kOsdTimer);
        if (handler) handler->OnEvent(kOsdShownMessage, kOsdShownMessage, 0);
        return 0;
      }
      break;
    case WM_COMMAND:
      // OK and Cancel are left to the base class, as are notifications from controls with a
      // non-zero code. Of the rest, only ids from kCommandHideToTray up are consumed.
      if (HIWORD(wParam) == 0 && LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) {
        OnCommandId(LOWORD(wParam));
        if (LOWORD(wParam) >= kCommandHideToTray) return 0;
      }
      break;
    case WM_MOVE: {
      RECT r;
      ::GetWindowRect(m_hWnd, &r);
      // Windows parks a minimised window near -32000, so a position beyond 10000 either way is
      // taken as off the screen and open menus are closed.
      if (r.left > 10000 || r.left < -10000 || r.top > 10000 || r.top < -10000) {
        if (main) main->CloseJackMenu();
        if (m_tray) m_tray->PostTrayMessage();
      }
      break;
    }
    case WM_QUERYENDSESSION:
      if (CSettings* settings = Settings()) settings->Save();
      break;
    case WM_DISPLAYCHANGE:
      // During a full-screen program the redraw is held back; it follows when that program ends.
      if (!m_fullScreen) PostMessage(kReshowAllMessage, 0, 0);
      break;
    case WM_POWERBROADCAST:
      if (IDriverInstance* driver = GetDriverInstance()) {
        if (wParam == PBT_APMSUSPEND) driver->CloseHidDevice();
        if (wParam == PBT_APMRESUMESUSPEND) driver->OpenHidDevice(m_hWnd);
      }
      break;
    case WM_DEVICECHANGE:
      // The event is tested before the record, because for other events lParam need not point to a
      // device record.
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && IsAudioInterfaceRecord(lParam)) {
        if (wParam == DBT_DEVICEARRIVAL) {
          if (!VistaOrLater()) OpenMixer();
          PostCoalesced(kDeviceArrivalMessage, 0, 0);
        } else {
          PostCoalesced(kDeviceRemovalMessage, 0, 0);
        }
      }
      break;
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
      if (!VistaOrLater() && main != nullptr) {
        if (main->HasMixerVolumeChanged()) {
          main->OnVolumeChanged();
          if (m_tray) m_tray->RefreshPopup();
        } else {
          // "Boost" is refreshed only if no "AGC" panel took the refresh; "HWEQ" is tried in both
          // cases.
          if (!main->RefreshPanelByName(u"AGC")) main->RefreshPanelByName(u"Boost");
          main->RefreshPanelByName(u"HWEQ");
        }
      }
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam itself, so they are masked off. With a child
      // open, the close goes to the newest child and not to the main window.
      if ((wParam & 0xFFF0) == SC_CLOSE && !m_children.empty()) {
        CWnd* newest = m_children.back();
        if (auto* object = dynamic_cast<CxSkinObject*>(newest)) {
          if (IHandler* handler = object->GetHandler()) handler->OnClose();
        }
        newest->SendMessage(WM_COMMAND, IDCANCEL, 0);
        return 0;
      }
      break;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_icon);
    case WM_PAINT:
      if (::IsIconic(m_hWnd) && m_icon != nullptr) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(m_hWnd, &paint);
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        // Centres the icon, rounding up: a 36-pixel client and a 32-pixel icon give (36 - 32 + 1)
        // / 2 = 2.
        DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, m_icon);
        ::EndPaint(m_hWnd, &paint);
        return 0;
      }
      break;
    case WM_DESTROY:
      // Cleared first, so that the library's thread stops posting to a window that is going away.
      g_mainWindow.store(nullptr);
      if (handler) handler->OnClose();
      if (!VistaOrLater()) {
        CloseMixer();
        if (m_deviceNotify != nullptr) UnregisterDeviceNotification(m_deviceNotify);
        m_deviceNotify = nullptr;
      }
      break;
    default:
      break;
  }
  return CUIDialog::WindowProc(message, wParam, lParam);
}
