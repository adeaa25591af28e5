// The application object: its folders, the settings, and the string table of the
// current language with the lookups the rest of the panel uses.
//
// Language files live below the program folder in "lang\<tag>\" as "*.xaml"
// documents whose root's children are entries
//   <sys:String x:Key="ml_Key">text</sys:String>
// (element name exact, "x:Key" the first attribute, key and text not empty; other
// children are skipped). "LanguageName" sets the current language name and is
// stored; "LanguageDescription" is stored under the current language name.
//
// The application is also the shell the skin library and the driver access take
// their services from (ISkinShell, IDriverShell): folders, texts, handlers, markup
// loads and the settings by name.
//
// User-interface thread only.
#pragma once

#include <afxwin.h>

#include <map>
#include <memory>
#include <string>

#include "DriverShell.h"
#include "ProfileParser.h"
#include "SkinShell.h"

class CSettings;
class CSknController;
class IDriverInstance;

// The start flags of the command line's switches.
constexpr int kStartBackground = 0x01;  // "/d"
constexpr int kStartHidden = 0x02;      // "/h"
constexpr int kStartCleanUp = 0x04;     // "/u"
constexpr int kStartQuit = 0x08;        // "/q"
constexpr int kStartRestore = 0x10;     // "/i"
constexpr int kStartDeviceMissing = 0x20;

// The switches of a command line (each argument compared whole, lower case only).
int ParseStartSwitches(const std::u16string& commandLine);

class CLumetraApp : public CWinApp, public IProfileParserListener, public ISkinShell, public IDriverShell {
 public:
  // The program's one application object: folders, settings, language and the rest
  // come from InitInstance.
  CLumetraApp();
  // Folders are Windows paths ending in a backslash. `settings` (not owned) receives
  // the language tag loading falls back to; it may be null.
  CLumetraApp(std::u16string programFolder, std::u16string skinFolder, CSettings* settings);
  // The first application made becomes the one TheApp answers, until it goes.
  ~CLumetraApp() override;
  CLumetraApp(const CLumetraApp&) = delete;
  CLumetraApp& operator=(const CLumetraApp&) = delete;

  // Reloads the string table for `tag` (falling back to the first of the language
  // tags that has files, which is then stored as the setting "MultiLanguage"): every
  // language's "common.xaml" first, then every file of the chosen folder, later
  // files winning. 1 when the table holds an entry afterwards, else 0.
  int LoadLanguage(const std::u16string& tag);
  // The text of `key` (exact), or empty.
  std::u16string GetString(const std::u16string& key) const;
  // The first key, in UTF-16 order, whose text is exactly `text`; empty when none.
  std::u16string GetKeyOfText(const std::u16string& text) const;
  // A text of at least three characters beginning with "ml_": its string, or the
  // text itself when that is empty. Anything else unchanged.
  std::u16string TranslateText(const std::u16string& text) override;
  // Empty stays empty, a path whose second character is ':' unchanged, anything
  // else gets the skin folder in front.
  std::u16string ResolveSkinPath(const std::u16string& path) override;

  // Start-up as the program runs it (folders; the skin, driver and start-up-hook
  // services and the effect pages' message box pointed here; switches, settings,
  // language, the one instance, GDI+, markup controller, driver access, the modal
  // main dialog); always FALSE, so that MFC ends the program after it.
  BOOL InitInstance() override;
  // Saves and frees what start-up made, in reverse order; only what exists.
  int ExitInstance() override;
  // The program, skin, data and profile folders and the version flags. The data
  // folder is the machine-wide application-data folder + "Varen_A7_Crest" (with its
  // "Profile" and "EffectPlugins"), made where missing.
  void InitFolders();
  const std::u16string& ProfileFolder() const { return m_profileFolder; }
  // What start-up made (null before and after).
  IDriverInstance* GetDriver() const { return m_driver; }
  CSknController* GetMarkupController() const { return m_markup; }

  // Replaces (or adds) one entry of the string table.
  void SetString(const std::u16string& key, const std::u16string& text);

  // The skinned message box: the text, title and type (Windows message-box layout)
  // go into the string table as "Message_Text", "Message_Title" and "Message_Type",
  // then "DialogMessageBox.skn" of the skin folder runs modally under `parent`
  // (template 200). Answers the dialog's result (IDOK, IDCANCEL, IDYES, IDNO).
  int ShowMessageBox(void* owner, CWnd* parent, const std::u16string& text, const std::u16string& title, int type);
  // The three fixed error boxes (type 16, no parent, titled "ml_Main_Info"): a box
  // already open makes a second request of it do nothing.
  void ShowDeviceJackEmpty();
  void ShowDeviceNotExist();
  void ShowEffectSuiteMissing();
  // The noise-cancellation prompt under the main window; its result is not used.
  void ShowEncPrompt();

  // Deletes every file of the data folder; folders and what they hold stay, and so
  // do files whose name begins with a dot.
  void CleanUpFiles();

  // The window title ("Varen HD Audio" until RegisterActivationMessage finds
  // "ml_Main_Title"), and the message a second start broadcasts to this one:
  // "Varen HD Audio.exe" followed by the title text (nothing when it is empty).
  const std::u16string& ApplicationName() const { return m_applicationName; }
  UINT RegisterActivationMessage();
  UINT ActivationMessage() const { return m_activationMessage; }
  // The start flags of the command line and of activation messages (0x01 "/d",
  // 0x02 "/h", 0x04 "/u", 0x08 "/q", 0x10 "/i", 0x20 the device was missing).
  int GetStartFlags() const { return m_startFlags; }
  void SetStartFlags(int flags) { m_startFlags = flags; }
  // Read from the system's version when the application is made.
  bool IsWin7OrLater() const { return m_win7OrLater; }

  const std::u16string& CurrentLanguageName() const { return m_languageName; }
  CSettings* GetSettings() const { return m_settings; }

  // ISkinShell: the folders, the screen's resolution (96 until the main dialog
  // stores the real one), handlers from HandlerFactory, markup loads through the
  // markup controller set here (not owned; none: nothing loads). The child-dialog
  // list is the main dialog's (a CLumetraDlg); without one nothing is listed.
  std::u16string SkinFolder() override { return m_skinFolder; }
  std::u16string DataFolder() override { return m_dataFolder; }
  std::u16string ProgramFolder() override { return m_programFolder; }
  int ScreenDpi() override { return m_screenDpi; }
  CWnd* MainDialog() override { return m_mainWindow; }
  void SetMainWindow(CWnd* window) { m_mainWindow = window; }
  IHandler* CreateHandler(const std::u16string& name) override;
  int AttachChildDialog(CWnd* dialog) override;
  int DetachChildDialog(CWnd* dialog) override;
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override;
  void SetDataFolder(std::u16string folder) { m_dataFolder = std::move(folder); }
  void SetScreenDpi(int dpi) { m_screenDpi = dpi; }
  void SetMarkupController(CSknController* controller) { m_markup = controller; }

  // IDriverShell: the settings by their key in setting.ini (strings: "AudioDevice",
  // "AsioDriver", "MultiLanguage", "Skin", "LastAPOName"; the integers of the section
  // "Setting"); another key, or no settings object, reads empty or 0 and writes
  // nothing. The program is a 64-bit build.
  bool IsVistaOrLater() override;
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string& name) override;
  void SetSettingString(const std::u16string& name, const std::u16string& value) override;
  int GetSettingInt(const std::u16string& name) override;

  // IProfileParserListener: the language files' trees, harvested and released.
  IXmlObject* CreateNode(LPCWSTR elementName) override;
  void OnLoaded(IXmlObject* root) override;
  void OnError(std::u16string message) override;

 private:
  void Harvest(IXmlObject* root);
  // The folder of `tag` when it holds a "*.xaml" file, else empty.
  std::u16string LanguageFolderWithFiles(const std::u16string& tag) const;

  std::u16string* SettingString(const std::u16string& name);
  int* SettingInt(const std::u16string& name);

  std::u16string m_programFolder;
  std::u16string m_skinFolder;
  std::u16string m_dataFolder;
  CSettings* m_settings;
  // A fixed box under `busy`: one at a time.
  void ShowFixedBox(int& busy, const std::u16string& text);

  std::u16string m_profileFolder;
  std::unique_ptr<CSettings> m_ownedSettings;
  IDriverInstance* m_driver = nullptr;
  CSknController* m_ownedMarkup = nullptr;
  // The single-instance mutex, held until the application object goes (the end of
  // the process for the program's one object).
  HANDLE m_instanceMutex = nullptr;
  ULONG_PTR m_gdiplusToken = 0;
  bool m_gdiplusStarted = false;
  // Start-up points the effect pages' message box at ShowMessageBox; exit takes it back.
  bool m_messageBoxHookSet = false;
  std::u16string m_applicationName = u"Varen HD Audio";
  UINT m_activationMessage = 0;
  int m_startFlags = 0;
  bool m_vistaOrLater = false;
  bool m_win7OrLater = false;
  CSknController* m_markup = nullptr;
  CWnd* m_mainWindow = nullptr;
  int m_screenDpi = 96;
  int m_jackEmptyBusy = 0;
  int m_notExistBusy = 0;
  int m_suiteMissingBusy = 0;
  // Created by the first load, emptied by every later one.
  std::unique_ptr<std::map<std::u16string, std::u16string>> m_strings;
  std::u16string m_languageName;
};

// The application object, or null while there is none.
CLumetraApp* TheApp();

// A tag names one folder below "lang\": one that holds a path separator, "..", a
// colon or a control character names none (such a setting would reach outside it).
bool IsLanguageTagUsable(const std::u16string& tag);
