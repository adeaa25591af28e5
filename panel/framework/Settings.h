// The control panel's own preferences, kept in the section "Setting" of
// "setting.ini" in the data folder.
//
// Other parts change the members directly and call Save when they want a change
// kept. The same file's section "LED_Configuration" belongs to the driver-access
// object and is never read or written here.
#pragma once

#include <string>

// What the settings need of the main dialog to follow a change of the tray switch.
class ISettingsTrayHost {
 public:
  virtual void ShowTrayIcon(int show) = 0;
  virtual bool IsMainWindowVisible() = 0;
  // ShowWindow(SW_RESTORE) on the main window.
  virtual void RestoreMainWindow() = 0;

 protected:
  ~ISettingsTrayHost() = default;
};

class CSettings {
 public:
  // Sets the defaults, then reads "setting.ini" from `dataFolder` (a Windows path
  // ending in a backslash).
  explicit CSettings(std::u16string dataFolder);

  // Reads the section: a non-empty string value (cut to 99 characters) replaces its
  // member; integers follow the profile rules with the member as default.
  void Load();
  // Writes every non-empty string member (an empty one leaves the file's value)
  // and every integer member in decimal. The prompt flag is never written.
  void Save() const;
  // Shows or hides the tray icon through `host` when `on` differs from the stored
  // value; switching it off while the main window is hidden restores the window,
  // so that the program cannot vanish. Stores the value without saving.
  void SetSystemTray(ISettingsTrayHost& host, int on);

  // The transparency to apply to a window: "UITransparent" as stored, held to
  // 0..100 (the layered windows wrap values outside it into a wrong alpha).
  int Transparency() const;

  const std::u16string& FilePath() const { return m_filePath; }

  std::u16string m_audioDevice;
  std::u16string m_asioDriver;
  std::u16string m_language;
  std::u16string m_skin = u"Lumetra";
  int m_transparency = 1;  // as stored; apply Transparency()
  int m_systemTray = 1;
  int m_welcomeMsg = 1;
  int m_noiseCancelPrompt = 1;  // not stored
  int m_micInListen = 0;
  int m_lineInListen = 0;
  int m_auxInListen = 0;
  std::u16string m_lastApoName;
  int m_eqIndex = 0;
  int m_quarterEqIndex = 0;
  int m_volumeOsd = 0;

 private:
  std::u16string m_filePath;
  mutable bool m_saveRefusalTraced = false;  // a refused save is traced once
};

// The language tag of the system default locale: the default of "MultiLanguage".
std::u16string GetDefaultLanguageTag();
