/*
 * Starts and ends the control panel process. InitInstance sets up folders, services, settings and
 * language, admits one running instance, brings up the driver access and then runs the main dialog
 * modally. It returns FALSE on every path, so the framework skips its message loop and goes
 * straight to ExitInstance, which therefore also runs after a refused start and must cope with
 * members that were not set. The instance mutex outlasts ExitInstance and is closed in the
 * destructor. Handler creation and child dialog calls from the rest of the program are passed on
 * from here.
 */
#include "LumetraApp.h"

#include <windows.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <shellapi.h>

#include "HandlerFactory.h"
#include "LumetraDlg.h"
#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "ProfileControl.h"
#include "Settings.h"
#include "SknEmbed.h"
#include "SknController.h"
#include "UIDialog.h"
#include "FeatureStartupHooks.h"
#include "XmlObject.h"

namespace {

// The application object when it is the running shell (set once it is made, so the
// main dialog's every message does not look it up again).
CLumetraApp* g_app = nullptr;

}  // namespace

CLumetraApp* TheApp() { return g_app; }

// Switches are matched exactly and in lower case, may come in any order, and unknown ones are
// ignored. "/d /h" gives kStartBackground and kStartHidden together.
int ParseStartSwitches(const std::u16string& commandLine) {
  int flags = 0;
  int count = 0;
  // CommandLineToArgvW treats the first word as the program's name, and for an empty string it
  // returns the path of the executable. The made-up first word avoids both, and is why the loop
  // starts at 1.
  LPWSTR* arguments = CommandLineToArgvW((u"Varen " + commandLine).c_str(), &count);
  if (arguments == nullptr) return 0;
  for (int i = 1; i < count; ++i) {
    const std::u16string argument = arguments[i];
    if (argument == u"/d") flags |= kStartBackground;
    if (argument == u"/h") flags |= kStartHidden;
    if (argument == u"/u") flags |= kStartCleanUp;
    if (argument == u"/q") flags |= kStartQuit;
    if (argument == u"/i") flags |= kStartRestore;
  }
  // The array and its strings are one block, so this single call frees everything.
  LocalFree(arguments);
  return flags;
}

CLumetraApp::CLumetraApp() {
  if (ThePanelShell() == this) g_app = this;
}

namespace {

// Needed because MakeSureDirectoryPathExists takes only narrow strings. The size from the first
// call counts the terminator, which the final resize removes: "C:\A" measures 5 and ends as 4.
std::string Ansi(const std::u16string& path) {
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

// The machine-wide application-data folder with a separator, or `fallback`. A value
// naming environment variables is expanded; one that still holds a '%' afterwards
// names no folder we could trust, so the fallback is used.
std::u16string CommonAppData(const std::u16string& fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return fallback;
  }
  std::u16string value;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    // One extra character, because a registry string may be stored without its terminator; the
    // copy through c_str then stops at the first null.
    std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &got) ==
        ERROR_SUCCESS) {
      value = buffer.c_str();
    }
  }
  RegCloseKey(key);
  if (value.find(u'%') != std::u16string::npos) {
    WCHAR expanded[MAX_PATH * 2] = {};
    const DWORD length = ExpandEnvironmentStringsW(value.c_str(), expanded, MAX_PATH * 2);
    // Zero means failure, and a length above the buffer size means the expanded text did not fit.
    if (length == 0 || length > MAX_PATH * 2) return fallback;
    value = expanded;
    if (value.find(u'%') != std::u16string::npos) return fallback;
  }
  return value + u"\\";
}

}  // namespace

void CLumetraApp::InitFolders() {
  WCHAR module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::u16string program = module;
  const size_t cut = program.rfind(u'\\');
  // Keeps the trailing backslash, since the folder names below are appended directly.
  program = cut == std::u16string::npos ? std::u16string() : program.substr(0, cut + 1);
  m_programFolder = program;
  m_dataFolder = CommonAppData(program) + u"Varen_A7_Crest\\";
  for (const std::u16string& folder :
       {m_dataFolder, m_dataFolder + u"Profile\\", m_dataFolder + u"EffectPlugins\\"}) {
    // Creates the missing parents as well. The path has to end in a backslash, or its last part
    // would be taken for a file name and not created.
    MakeSureDirectoryPathExists(Ansi(folder).c_str());
  }
  m_skinFolder = program + u"Skin\\" + u"Lumetra\\";
  m_profileFolder = program + u"profile\\";
  ReadSystemVersion();
}

BOOL CLumetraApp::InitInstance() {
  // Comes first because the settings are opened in the data folder set here.
  InitFolders();
  // The skin library and the driver access take their services from here.
  SetSkinShell(this);
  SetDriverShell(this);
  SetFeatureStartupHooks(&PageStartupHooks());
  // The effect pages' questions and range messages are this skinned box.
  SetEffectMessageBoxHook([this](CWnd* parent, const std::u16string& text, const std::u16string& caption, int type) {
    return ShowMessageBox(this, parent, text, caption, type);
  });
  // Lets ExitInstance remove the hook only if it was set here; the hook captures this object and
  // must not outlive it.
  m_messageBoxHookSet = true;
  m_startFlags = ParseStartSwitches(m_lpCmdLine != nullptr ? std::u16string(m_lpCmdLine) : std::u16string());
  m_ownedSettings = std::make_unique<CSettings>(m_dataFolder);
  m_settings = m_ownedSettings.get();
  if (!LoadLanguage(m_settings->m_language)) {
    // Every refusal of the start says why in one line, for the host that ran it.
    SetStartFailure(u"no language files were found in " + m_programFolder + u"lang\\");
    AfxMessageBox(u"Failed to find language resource!", MB_OK);
    return FALSE;
  }
  // Needs the loaded language for the title, and must come before the mutex name is built because
  // it may replace m_applicationName.
  RegisterActivationMessage();
  const std::u16string mutexName = u"Varen HD Audio.exe" + m_applicationName + u"KVRowan" + u"Varen" + u"A7_Crest";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  // The last error is read straight after CreateMutexW, before another call can overwrite it. An
  // existing mutex still returns a handle, which has to be closed.
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    mutex = nullptr;
    if (HWND running = FindWindowW(nullptr, m_applicationName.c_str())) {
      // The running instance is being called to the front, so the hidden flag is dropped before
      // the start flags travel in the message's first parameter.
      m_startFlags &= ~kStartHidden;
      SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      PostMessageW(HWND_BROADCAST, m_activationMessage, static_cast<WPARAM>(m_startFlags), 0);
    }
    return FALSE;
  }
  m_instanceMutex = mutex;
  // With the quit switch alone the start ends here; adding the clean-up switch deletes the files
  // first, and adding the restore switch lets the start carry on.
  if (m_startFlags & kStartQuit) {
    if (m_startFlags & kStartCleanUp) CleanUpFiles();
    if (!(m_startFlags & kStartRestore)) return FALSE;
  }
  Gdiplus::GdiplusStartupInput input;
  m_gdiplusStarted = Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
  m_ownedMarkup = CSknController::Create();
  m_markup = m_ownedMarkup;
  SetSknEmbedController(m_markup);
  m_driver = CreateDriverInstance();
  const int initialized = m_driver != nullptr ? m_driver->Initialize() : 0;
  // A background start goes on without a device and only records that in the flags. An ordinary
  // start explains the reason, an empty jack or a missing device, and ends.
  if (!initialized) {
    if (m_startFlags & kStartBackground) {
      m_startFlags |= kStartDeviceMissing;
    } else {
      const bool jackEmpty = m_driver != nullptr && m_driver->IsDeviceJackEmpty();
      SetStartFailure(m_driver == nullptr ? std::u16string(u"the driver access could not be made")
                      : jackEmpty         ? GetString(u"ml_Main_DeviceJackEmpty")
                                          : GetString(u"ml_Main_DeviceNotExist"));
      if (jackEmpty) {
        ShowDeviceJackEmpty();
      } else {
        ShowDeviceNotExist();
      }
      return FALSE;
    }
  }
  // A background start with the tray setting off has nothing to display, so the dialog is not
  // made.
  if (!((m_startFlags & kStartBackground) && m_settings->m_systemTray == 0)) {
    CLumetraDlg dialog;
    m_pMainWnd = &dialog;
    m_mainWindow = &dialog;
    dialog.DoModal();
    // The dialog is a local object, so both pointers are cleared before it goes out of scope;
    // AttachChildDialog then finds no window and returns 0.
    m_pMainWnd = nullptr;
    m_mainWindow = nullptr;
  }
  return FALSE;
}

// Only what this object made itself is saved or released, and borrowed pointers are set to null
// when they refer to it. Each step tests its member first, so an early refusal during the start
// can pass through here as well.
int CLumetraApp::ExitInstance() {
  if (m_ownedSettings) {
    m_ownedSettings->Save();
    if (m_settings == m_ownedSettings.get()) m_settings = nullptr;
    m_ownedSettings.reset();
  }
  if (m_ownedMarkup != nullptr) {
    // The embedding code lets go of the controller before it is released, so it is not left with a
    // dangling pointer.
    SetSknEmbedController(nullptr);
    if (m_markup == m_ownedMarkup) m_markup = nullptr;
    m_ownedMarkup->Release();
    m_ownedMarkup = nullptr;
  }
  CProfileControl::GetInstance()->Release();
  if (m_driver != nullptr) {
    m_driver->Release();
    m_driver = nullptr;
  }
  ReleaseStrings();
  // Placed after the settings are saved, so a file that saving leaves directly in the data folder
  // is deleted too.
  if (m_startFlags & kStartCleanUp) CleanUpFiles();
  if (m_gdiplusStarted) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusStarted = false;
  }
  // Each registration is withdrawn only if it still points here; one made by another shell in the
  // meantime stays in force.
  if (GetSkinShell() == this) SetSkinShell(nullptr);
  if (GetDriverShell() == this) SetDriverShell(nullptr);
  if (GetFeatureStartupHooks() == &PageStartupHooks()) SetFeatureStartupHooks(nullptr);
  if (m_messageBoxHookSet) SetEffectMessageBoxHook(nullptr);
  m_messageBoxHookSet = false;
  return CWinApp::ExitInstance();
}

// Takes folders and settings from the caller instead of working them out. The settings stay the
// caller's: m_ownedSettings is left empty, so they are not saved or freed as owned settings.
CLumetraApp::CLumetraApp(std::u16string programFolder, std::u16string skinFolder, CSettings* settings)
    : CPanelShell(std::move(programFolder), std::move(skinFolder), settings) {
  if (ThePanelShell() == this) g_app = this;
}

// Deletes only files lying directly in the data folder; subfolders such as "Profile" and their
// contents stay, as do names that begin with a dot.
void CLumetraApp::CleanUpFiles() {
  const std::u16string folder = m_dataFolder;
  // With an empty folder the search pattern would be a bare "*.*" and would match the current
  // directory.
  if (folder.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"*.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // The entry's own name decides: a dotted folder above the data folder does not
    // make its files look hidden.
    if (found.cFileName[0] == u'.') continue;
    DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Windows gives every process the same number for the same string, so a second instance with the
// same title can reach the first. An empty title leaves m_applicationName unchanged.
UINT CLumetraApp::RegisterActivationMessage() {
  const std::u16string title = GetString(u"ml_Main_Title");
  if (!title.empty()) m_applicationName = title;
  m_activationMessage = RegisterWindowMessageW((u"Varen HD Audio.exe" + title).c_str());
  return m_activationMessage;
}

CLumetraApp::~CLumetraApp() {
  // Until this handle is closed, a second start finds the mutex and gives way to this instance.
  if (m_instanceMutex != nullptr) CloseHandle(m_instanceMutex);
  if (g_app == this) g_app = nullptr;
}

IHandler* CLumetraApp::CreateHandler(const std::u16string& name) { return HandlerFactory(name); }

// Returns 0 when the main dialog is not open, or when the main window is of another class.
int CLumetraApp::AttachChildDialog(CWnd* dialog) {
  auto* main = dynamic_cast<CLumetraDlg*>(m_mainWindow);
  return main != nullptr ? main->AttachChildDialog(dialog) : 0;
}

int CLumetraApp::DetachChildDialog(CWnd* dialog) {
  auto* main = dynamic_cast<CLumetraDlg*>(m_mainWindow);
  return main != nullptr ? main->DetachChildDialog(dialog) : 0;
}
