// The services every page, dialog and the main window take from the running
// program: its folders, the settings, the string table of the current language with
// the lookups the rest of the panel uses, the skinned message box, the markup
// controller and the driver access. The program's application object (CLumetraApp)
// is one; a page's test makes one of its own and says which handlers it makes.
//
// Language files live below the program folder in "lang\<tag>\" as "*.xaml"
// documents whose root's children are entries
//   <sys:String x:Key="ml_Key">text</sys:String>
// (element name exact, "x:Key" the first attribute, key and text not empty; other
// children are skipped). "LanguageName" sets the current language name and is
// stored; "LanguageDescription" is stored under the current language name.
//
// The shell is also what the skin library and the driver access take their services
// from (ISkinShell, IDriverShell): folders, texts, handlers, markup loads and the
// settings by name.
//
// User-interface thread only.
#pragma once

#include <afxwin.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DriverShell.h"
#include "ProfileParser.h"
#include "SkinShell.h"

class CSettings;
class CSknController;
class IDriverInstance;

class CPanelShell : public CWinApp, public IProfileParserListener, public ISkinShell, public IDriverShell {
 public:
  // Makes the handler a markup name asks for; null for a name it does not know.
  using HandlerMaker = std::function<IHandler*(const std::u16string& name)>;

  // The first shell made becomes the one ThePanelShell answers, until it goes.
  CPanelShell();
  // Folders are Windows paths ending in a backslash. `settings` (not owned) receives
  // the language tag loading falls back to; it may be null.
  CPanelShell(std::u16string programFolder, std::u16string skinFolder, CSettings* settings);
  ~CPanelShell() override;
  CPanelShell(const CPanelShell&) = delete;
  CPanelShell& operator=(const CPanelShell&) = delete;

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
  // Replaces (or adds) one entry of the string table.
  void SetString(const std::u16string& key, const std::u16string& text);

  const std::u16string& ProfileFolder() const { return m_profileFolder; }
  // What start-up made (null before and after).
  IDriverInstance* GetDriver() const { return m_driver; }
  CSknController* GetMarkupController() const { return m_markup; }
  void SetMarkupController(CSknController* controller) { m_markup = controller; }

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

  // Read from the system's version when the shell is made.
  bool IsWin7OrLater() const { return m_win7OrLater; }
  const std::u16string& CurrentLanguageName() const { return m_languageName; }
  CSettings* GetSettings() const { return m_settings; }

  // ISkinShell: the folders, the screen's resolution (96 until the main dialog
  // stores the real one), handlers from the handler maker (none: no handler), markup
  // loads through the markup controller set here (not owned; none: nothing loads).
  // The program's main dialog keeps the child-dialog list; the shell alone lists
  // nothing.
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
  void SetHandlerMaker(HandlerMaker maker) { m_handlerMaker = std::move(maker); }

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

 protected:
  // The version flags from the system.
  void ReadSystemVersion();
  // The string table goes (at exit).
  void ReleaseStrings() { m_strings.reset(); }

  std::u16string m_programFolder;
  std::u16string m_skinFolder;
  std::u16string m_dataFolder;
  std::u16string m_profileFolder;
  CSettings* m_settings;
  IDriverInstance* m_driver = nullptr;
  CSknController* m_markup = nullptr;
  CWnd* m_mainWindow = nullptr;
  bool m_vistaOrLater = false;
  bool m_win7OrLater = false;

 private:
  void Harvest(IXmlObject* root);
  // The folder of `tag` when it holds a "*.xaml" file, else empty.
  std::u16string LanguageFolderWithFiles(const std::u16string& tag) const;
  std::u16string* SettingString(const std::u16string& name);
  int* SettingInt(const std::u16string& name);
  // A fixed box under `busy`: one at a time.
  void ShowFixedBox(int& busy, const std::u16string& text);

  HandlerMaker m_handlerMaker;
  int m_screenDpi = 96;
  int m_jackEmptyBusy = 0;
  int m_notExistBusy = 0;
  int m_suiteMissingBusy = 0;
  // Created by the first load, emptied by every later one.
  std::unique_ptr<std::map<std::u16string, std::u16string>> m_strings;
  std::u16string m_languageName;
};

// The running program's shell, or null while there is none.
CPanelShell* ThePanelShell();

// A tag names one folder below "lang\": one that holds a path separator, "..", a
// colon or a control character names none (such a setting would reach outside it).
bool IsLanguageTagUsable(const std::u16string& tag);
