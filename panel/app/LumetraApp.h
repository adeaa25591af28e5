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
// User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ProfileParser.h"

class CSettings;

class CLumetraApp : public IProfileParserListener {
 public:
  // Folders are Windows paths ending in a backslash. `settings` (not owned) receives
  // the language tag loading falls back to; it may be null.
  CLumetraApp(std::u16string programFolder, std::u16string skinFolder, CSettings* settings);
  virtual ~CLumetraApp();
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
  std::u16string TranslateText(const std::u16string& text) const;
  // Empty stays empty, a path whose second character is ':' unchanged, anything
  // else gets the skin folder in front.
  std::u16string ResolveSkinPath(const std::u16string& path) const;

  const std::u16string& CurrentLanguageName() const { return m_languageName; }
  const std::u16string& ProgramFolder() const { return m_programFolder; }
  const std::u16string& SkinFolder() const { return m_skinFolder; }

  // IProfileParserListener: the language files' trees, harvested and released.
  IXmlObject* CreateNode(LPCWSTR elementName) override;
  void OnLoaded(IXmlObject* root) override;
  void OnError(std::u16string message) override;

 private:
  void Harvest(IXmlObject* root);
  // The folder of `tag` when it holds a "*.xaml" file, else empty.
  std::u16string LanguageFolderWithFiles(const std::u16string& tag) const;

  std::u16string m_programFolder;
  std::u16string m_skinFolder;
  CSettings* m_settings;
  // Created by the first load, emptied by every later one.
  std::unique_ptr<std::map<std::u16string, std::u16string>> m_strings;
  std::u16string m_languageName;
};

// A tag names one folder below "lang\": one that holds a path separator, "..", a
// colon or a control character names none (such a setting would reach outside it).
bool IsLanguageTagUsable(const std::u16string& tag);
