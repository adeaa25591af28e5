#include "LumetraApp.h"

#include <windows.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <shellapi.h>

#include "HandlerFactory.h"
#include "LanguageTags.h"
#include "LumetraDlg.h"
#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "ProfileControl.h"
#include "Settings.h"
#include "SknEmbed.h"
#include "SknController.h"
#include "UIDialog.h"
#include "stubs/StartupHooks.h"
#include "XmlObject.h"

namespace {

CLumetraApp* g_app = nullptr;

std::u16string LanguageFolder(const std::u16string& programFolder, const std::u16string& tag) {
  return programFolder + u"lang\\" + tag + u"\\";
}

}  // namespace

bool IsLanguageTagUsable(const std::u16string& tag) {
  if (tag.empty()) return false;
  if (tag.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : tag) {
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

CLumetraApp* TheApp() { return g_app; }

int ParseStartSwitches(const std::u16string& commandLine) {
  int flags = 0;
  int count = 0;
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
  LocalFree(arguments);
  return flags;
}

CLumetraApp::CLumetraApp() : CWinApp(nullptr), m_settings(nullptr) {
  if (g_app == nullptr) g_app = this;
}

namespace {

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
  program = cut == std::u16string::npos ? std::u16string() : program.substr(0, cut + 1);
  m_programFolder = program;
  m_dataFolder = CommonAppData(program) + u"Varen_A7_Crest\\";
  for (const std::u16string& folder :
       {m_dataFolder, m_dataFolder + u"Profile\\", m_dataFolder + u"EffectPlugins\\"}) {
    MakeSureDirectoryPathExists(Ansi(folder).c_str());
  }
  m_skinFolder = program + u"Skin\\" + u"Lumetra\\";
  m_profileFolder = program + u"profile\\";
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    m_vistaOrLater = version.dwMajorVersion > 5;
    m_win7OrLater = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1);
  }
}

BOOL CLumetraApp::InitInstance() {
  InitFolders();
  // The skin library and the driver access take their services from here.
  SetSkinShell(this);
  SetDriverShell(this);
  SetFeatureStartupHooks(&StandInStartupHooks());
  // The effect pages' questions and range messages are this skinned box.
  SetEffectMessageBoxHook([this](CWnd* parent, const std::u16string& text, const std::u16string& caption, int type) {
    return ShowMessageBox(this, parent, text, caption, type);
  });
  m_messageBoxHookSet = true;
  m_startFlags = ParseStartSwitches(m_lpCmdLine != nullptr ? std::u16string(m_lpCmdLine) : std::u16string());
  m_ownedSettings = std::make_unique<CSettings>(m_dataFolder);
  m_settings = m_ownedSettings.get();
  if (!LoadLanguage(m_settings->m_language)) {
    AfxMessageBox(u"Failed to find language resource!", MB_OK);
    return FALSE;
  }
  RegisterActivationMessage();
  const std::u16string mutexName = u"Varen HD Audio.exe" + m_applicationName + u"KVRowan" + u"Varen" + u"A7_Crest";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    mutex = nullptr;
    if (HWND running = FindWindowW(nullptr, m_applicationName.c_str())) {
      m_startFlags &= ~kStartHidden;
      SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      PostMessageW(HWND_BROADCAST, m_activationMessage, static_cast<WPARAM>(m_startFlags), 0);
    }
    return FALSE;
  }
  m_instanceMutex = mutex;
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
  if (!initialized) {
    if (m_startFlags & kStartBackground) {
      m_startFlags |= kStartDeviceMissing;
    } else {
      if (m_driver != nullptr && m_driver->IsDeviceJackEmpty()) {
        ShowDeviceJackEmpty();
      } else {
        ShowDeviceNotExist();
      }
      return FALSE;
    }
  }
  if (!((m_startFlags & kStartBackground) && m_settings->m_systemTray == 0)) {
    CLumetraDlg dialog;
    m_pMainWnd = &dialog;
    m_mainWindow = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    m_mainWindow = nullptr;
  }
  return FALSE;
}

int CLumetraApp::ExitInstance() {
  if (m_ownedSettings) {
    m_ownedSettings->Save();
    if (m_settings == m_ownedSettings.get()) m_settings = nullptr;
    m_ownedSettings.reset();
  }
  if (m_ownedMarkup != nullptr) {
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
  m_strings.reset();
  if (m_startFlags & kStartCleanUp) CleanUpFiles();
  if (m_gdiplusStarted) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusStarted = false;
  }
  if (GetSkinShell() == this) SetSkinShell(nullptr);
  if (GetDriverShell() == this) SetDriverShell(nullptr);
  if (GetFeatureStartupHooks() == &StandInStartupHooks()) SetFeatureStartupHooks(nullptr);
  if (m_messageBoxHookSet) SetEffectMessageBoxHook(nullptr);
  m_messageBoxHookSet = false;
  return CWinApp::ExitInstance();
}

CLumetraApp::CLumetraApp(std::u16string programFolder, std::u16string skinFolder, CSettings* settings)
    : CWinApp(nullptr),
      m_programFolder(std::move(programFolder)), m_skinFolder(std::move(skinFolder)), m_settings(settings) {
  if (g_app == nullptr) g_app = this;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    m_vistaOrLater = version.dwMajorVersion > 5;
    m_win7OrLater = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1);
  }
}

void CLumetraApp::CleanUpFiles() {
  const std::u16string folder = m_dataFolder;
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

UINT CLumetraApp::RegisterActivationMessage() {
  const std::u16string title = GetString(u"ml_Main_Title");
  if (!title.empty()) m_applicationName = title;
  m_activationMessage = RegisterWindowMessageW((u"Varen HD Audio.exe" + title).c_str());
  return m_activationMessage;
}

CLumetraApp::~CLumetraApp() {
  if (m_instanceMutex != nullptr) CloseHandle(m_instanceMutex);
  if (g_app == this) g_app = nullptr;
}

void CLumetraApp::SetString(const std::u16string& key, const std::u16string& text) {
  if (!m_strings) m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  (*m_strings)[key] = text;
}

int CLumetraApp::ShowMessageBox(void*, CWnd* parent, const std::u16string& text, const std::u16string& title,
                                int type) {
  SetString(u"Message_Text", text);
  SetString(u"Message_Title", title);
  const std::string digits = std::to_string(type);
  SetString(u"Message_Type", std::u16string(digits.begin(), digits.end()));
  CUIDialog dialog(200, parent);
  dialog.SetMarkupPath(m_skinFolder + u"DialogMessageBox.skn");
  return static_cast<int>(dialog.DoModal());
}

void CLumetraApp::ShowFixedBox(int& busy, const std::u16string& text) {
  if (busy) return;
  busy = 1;
  ShowMessageBox(this, nullptr, text, GetString(u"ml_Main_Info"), MB_ICONERROR);
  busy = 0;
}

void CLumetraApp::ShowDeviceJackEmpty() { ShowFixedBox(m_jackEmptyBusy, GetString(u"ml_Main_DeviceJackEmpty")); }
void CLumetraApp::ShowDeviceNotExist() { ShowFixedBox(m_notExistBusy, GetString(u"ml_Main_DeviceNotExist")); }
void CLumetraApp::ShowEffectSuiteMissing() { ShowFixedBox(m_suiteMissingBusy, u"Can't find Nahimic CPL."); }

void CLumetraApp::ShowEncPrompt() {
  CUIDialog dialog(201, m_mainWindow);
  dialog.SetMarkupPath(m_skinFolder + u"Dialog_ENCPromptMsg.skn");
  dialog.DoModal();
}

IHandler* CLumetraApp::CreateHandler(const std::u16string& name) { return HandlerFactory(name); }

int CLumetraApp::AttachChildDialog(CWnd* dialog) {
  auto* main = dynamic_cast<CLumetraDlg*>(m_mainWindow);
  return main != nullptr ? main->AttachChildDialog(dialog) : 0;
}

int CLumetraApp::DetachChildDialog(CWnd* dialog) {
  auto* main = dynamic_cast<CLumetraDlg*>(m_mainWindow);
  return main != nullptr ? main->DetachChildDialog(dialog) : 0;
}

int CLumetraApp::LoadMarkupInto(const std::u16string& path, IxSkinObject* target) {
  if (m_markup == nullptr) return 0;
  return m_markup->LoadInto(path.c_str(), target, nullptr) ? 1 : 0;
}

bool CLumetraApp::IsVistaOrLater() { return m_vistaOrLater; }

std::u16string* CLumetraApp::SettingString(const std::u16string& name) {
  if (m_settings == nullptr) return nullptr;
  CSettings& s = *m_settings;
  if (name == u"AudioDevice") return &s.m_audioDevice;
  if (name == u"AsioDriver") return &s.m_asioDriver;
  if (name == u"MultiLanguage") return &s.m_language;
  if (name == u"Skin") return &s.m_skin;
  if (name == u"LastAPOName") return &s.m_lastApoName;
  return nullptr;
}

int* CLumetraApp::SettingInt(const std::u16string& name) {
  if (m_settings == nullptr) return nullptr;
  CSettings& s = *m_settings;
  if (name == u"UITransparent") return &s.m_transparency;
  if (name == u"SystemTray") return &s.m_systemTray;
  if (name == u"WelcomeMsg") return &s.m_welcomeMsg;
  if (name == u"MicInListenToDevice") return &s.m_micInListen;
  if (name == u"LineInListenToDevice") return &s.m_lineInListen;
  if (name == u"AuxInListenToDevice") return &s.m_auxInListen;
  if (name == u"EQIndex") return &s.m_eqIndex;
  if (name == u"QuarterEQIndex") return &s.m_quarterEqIndex;
  if (name == u"VolumeOSD") return &s.m_volumeOsd;
  return nullptr;
}

std::u16string CLumetraApp::GetSettingString(const std::u16string& name) {
  const std::u16string* value = SettingString(name);
  return value != nullptr ? *value : std::u16string();
}

void CLumetraApp::SetSettingString(const std::u16string& name, const std::u16string& value) {
  if (std::u16string* member = SettingString(name)) *member = value;
}

int CLumetraApp::GetSettingInt(const std::u16string& name) {
  const int* value = SettingInt(name);
  return value != nullptr ? *value : 0;
}

std::u16string CLumetraApp::LanguageFolderWithFiles(const std::u16string& tag) const {
  if (!IsLanguageTagUsable(tag)) return {};
  const std::u16string folder = LanguageFolder(m_programFolder, tag);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  return folder;
}

int CLumetraApp::LoadLanguage(const std::u16string& tag) {
  if (m_strings) {
    m_strings->clear();
  } else {
    m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  }
  std::u16string folder = LanguageFolderWithFiles(tag);
  if (folder.empty()) {
    for (const char16_t* candidate : kLanguageTags) {
      folder = LanguageFolderWithFiles(candidate);
      if (folder.empty()) continue;
      if (m_settings != nullptr) m_settings->m_language = candidate;
      break;
    }
  }
  if (!folder.empty()) {
    IProfileParser* parser = CProfileParser::Create(this);
    if (parser != nullptr) {
      // Every language's display name, each under its own tag's name.
      for (const char16_t* each : kLanguageTags) {
        parser->Load((LanguageFolder(m_programFolder, each) + u"common.xaml").c_str());
      }
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          if (found.cFileName[0] == u'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
          parser->Load((folder + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
      parser->Release();
    }
  }
  return m_strings->empty() ? 0 : 1;
}

std::u16string CLumetraApp::GetString(const std::u16string& key) const {
  if (!m_strings) return {};
  auto it = m_strings->find(key);
  return it == m_strings->end() ? std::u16string() : it->second;
}

std::u16string CLumetraApp::GetKeyOfText(const std::u16string& text) const {
  if (!m_strings) return {};
  for (const auto& [key, value] : *m_strings) {
    if (value == text) return key;
  }
  return {};
}

std::u16string CLumetraApp::TranslateText(const std::u16string& text) {
  if (text.size() < 3 || text.compare(0, 3, u"ml_") != 0) return text;
  std::u16string translated = GetString(text);
  return translated.empty() ? text : translated;
}

std::u16string CLumetraApp::ResolveSkinPath(const std::u16string& path) {
  if (path.empty()) return path;
  if (path.size() >= 2 && path[1] == u':') return path;
  return m_skinFolder + path;
}

IXmlObject* CLumetraApp::CreateNode(LPCWSTR elementName) {
  (void)elementName;
  return new (std::nothrow) CProfileObject;
}

void CLumetraApp::OnLoaded(IXmlObject* root) {
  if (root == nullptr) return;
  Harvest(root);
  root->Release();
}

// A missing or malformed file adds nothing; the parser's text is not shown.
void CLumetraApp::OnError(std::u16string message) { (void)message; }

void CLumetraApp::Harvest(IXmlObject* root) {
  if (!m_strings) m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  const int count = root->GetChildCount();
  for (int i = 0; i < count; ++i) {
    IXmlObject* entry = root->GetChild(i);
    if (entry->GetName() != u"sys:String") continue;
    std::u16string attribute, key;
    if (!entry->GetAttributeAt(attribute, key, 0) || attribute != u"x:Key" || key.empty()) continue;
    std::u16string text = entry->GetText();
    if (text.empty()) continue;
    if (key == u"LanguageName") {
      m_languageName = text;
      (*m_strings)[key] = std::move(text);
    } else if (key == u"LanguageDescription") {
      (*m_strings)[m_languageName] = std::move(text);
    } else {
      (*m_strings)[key] = std::move(text);
    }
  }
}
