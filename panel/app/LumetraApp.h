// The application object: the program's start-up and exit around the panel's
// shell (folders, settings, language, message boxes, markup and driver access),
// the command line's switches, the one running instance, and the handler factory
// that knows every page.
//
// User-interface thread only.
#pragma once

#include <afxwin.h>

#include <memory>
#include <string>

#include "PanelShell.h"

class CSettings;
class CSknController;

// The start flags of the command line's switches.
constexpr int kStartBackground = 0x01;  // "/d"
constexpr int kStartHidden = 0x02;      // "/h"
constexpr int kStartCleanUp = 0x04;     // "/u"
constexpr int kStartQuit = 0x08;        // "/q"
constexpr int kStartRestore = 0x10;     // "/i"
constexpr int kStartDeviceMissing = 0x20;

// The switches of a command line (each argument compared whole, lower case only).
int ParseStartSwitches(const std::u16string& commandLine);

class CLumetraApp : public CPanelShell {
 public:
  // The program's one application object: folders, settings, language and the rest
  // come from InitInstance.
  CLumetraApp();
  // Folders are Windows paths ending in a backslash. `settings` (not owned) receives
  // the language tag loading falls back to; it may be null.
  CLumetraApp(std::u16string programFolder, std::u16string skinFolder, CSettings* settings);
  ~CLumetraApp() override;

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
  // Why start-up ended without a main window to show (the main window's markup could
  // not be loaded: the file and the reason), or empty. Kept for the host that started
  // the program, which reports it; the program itself just ends.
  const std::u16string& StartFailure() const { return m_startFailure; }
  void SetStartFailure(std::u16string why) { m_startFailure = std::move(why); }

  // Every page's handler, from the factory's rows; the child-dialog list is the
  // main dialog's (a CLumetraDlg); without one nothing is listed.
  IHandler* CreateHandler(const std::u16string& name) override;
  int AttachChildDialog(CWnd* dialog) override;
  int DetachChildDialog(CWnd* dialog) override;

 private:
  std::unique_ptr<CSettings> m_ownedSettings;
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
  std::u16string m_startFailure;
};

// The application object, or null while there is none (or the running shell is not
// the program's).
CLumetraApp* TheApp();
