/*
 * Keeps the panel's table of display texts and gives other parts access to it, to the settings by
 * name, to skin paths and to modal message boxes. LoadLanguage empties the table, picks a language
 * folder and feeds its files to a parser that has this shell as listener. Each parsed tree comes
 * back through OnLoaded, where Harvest copies its entries into the table that GetString,
 * GetKeyOfText and TranslateText read. Message boxes put their text into the same table, so a
 * language reload drops those entries too.
 */
#include "PanelShell.h"

#include <windows.h>

#include "LanguageTags.h"
#include "ProfileControl.h"
#include "Settings.h"
#include "SknController.h"
#include "UIDialog.h"
#include "XmlObject.h"
#include "XmlReader.h"

namespace {

// Not owned: the first constructor to run sets it and that object's destructor clears it. A second
// shell made meanwhile changes nothing.
CPanelShell* g_shell = nullptr;

std::u16string LanguageFolder(const std::u16string& programFolder, const std::u16string& tag) {
  // With program folder "C:\P\" and tag "de-DE" this gives "C:\P\lang\de-DE\"; the closing
  // backslash lets callers append a file name or pattern directly.
  return programFolder + u"lang\\" + tag + u"\\";
}

void TraceLanguage(const std::u16string& text) { OutputDebugStringW((u"CPanelShell::LoadLanguage: " + text + u"\n").c_str()); }

// Loads one language file; one that is there and still adds nothing is traced with
// the reader's reason (garbage, too large, too deep, empty), since its keys then
// show raw or in another language. A missing file is traced only when `needed`.
void LoadLanguageFile(IProfileParser& parser, const std::u16string& path, bool needed) {
  // Zero covers a missing file as well as one that added nothing, so the steps below tell the two
  // apart.
  if (parser.Load(path.c_str()) != 0) return;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (needed) TraceLanguage(path + u": cannot be opened; its texts are not shown");
    return;
  }
  // The file is parsed a second time only to learn the reason. If this parse succeeds, the preset
  // "holds no element" stands.
  XmlDocument doc;
  doc.requireUtf8 = true;
  std::u16string why = u"holds no element";
  if (!XmlLoadFile(doc, path.c_str())) why = XmlDescribeError(doc);
  XmlFreeDocument(doc);
  TraceLanguage(path + u": refused: " + why + u"; its texts are not shown");
}

}  // namespace

bool IsLanguageTagUsable(const std::u16string& tag) {
  if (tag.empty()) return false;
  // Refused anywhere in the tag, so "a..b" fails as well as "..".
  if (tag.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : tag) {
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

CPanelShell* ThePanelShell() { return g_shell; }

CPanelShell::CPanelShell() : CWinApp(nullptr), m_settings(nullptr) {
  if (g_shell == nullptr) g_shell = this;
}

CPanelShell::CPanelShell(std::u16string programFolder, std::u16string skinFolder, CSettings* settings)
    : CWinApp(nullptr),
      m_programFolder(std::move(programFolder)), m_skinFolder(std::move(skinFolder)), m_settings(settings) {
  if (g_shell == nullptr) g_shell = this;
  ReadSystemVersion();
}

CPanelShell::~CPanelShell() {
  if (g_shell == this) g_shell = nullptr;
}

void CPanelShell::ReadSystemVersion() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    m_vistaOrLater = version.dwMajorVersion > 5;
    // Windows 7 is version 6.1: 6.0 sets only the Vista flag, while 6.1 and 10.0 set both.
    m_win7OrLater = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1);
  }
}

IHandler* CPanelShell::CreateHandler(const std::u16string& name) {
  // Calling an empty std::function throws, so a shell without a maker answers null here.
  return m_handlerMaker ? m_handlerMaker(name) : nullptr;
}

// Only the program's main dialog keeps a list of child dialogs.
int CPanelShell::AttachChildDialog(CWnd*) { return 0; }
int CPanelShell::DetachChildDialog(CWnd*) { return 0; }

void CPanelShell::SetString(const std::u16string& key, const std::u16string& text) {
  if (!m_strings) m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  (*m_strings)[key] = text;
}

int CPanelShell::ShowMessageBox(void*, CWnd* parent, const std::u16string& text, const std::u16string& title,
                                int type) {
  // The three entries must be in the table before DoModal, which returns only once the box is
  // closed. They stay there afterwards until the next box or a language load replaces them.
  SetString(u"Message_Text", text);
  SetString(u"Message_Title", title);
  const std::string digits = std::to_string(type);
  // Decimal digits are ASCII, so widening them one by one is exact: 16 becomes u"16".
  SetString(u"Message_Type", std::u16string(digits.begin(), digits.end()));
  CUIDialog dialog(200, parent);
  dialog.SetMarkupPath(m_skinFolder + u"DialogMessageBox.skn");
  return static_cast<int>(dialog.DoModal());
}

void CPanelShell::ShowFixedBox(int& busy, const std::u16string& text) {
  // The modal box runs its own message loop, so the same request can arrive again while it is
  // open. Each box has its own flag, so one kind does not block another.
  if (busy) return;
  busy = 1;
  ShowMessageBox(this, nullptr, text, GetString(u"ml_Main_Info"), MB_ICONERROR);
  busy = 0;
}

void CPanelShell::ShowDeviceJackEmpty() { ShowFixedBox(m_jackEmptyBusy, GetString(u"ml_Main_DeviceJackEmpty")); }
void CPanelShell::ShowDeviceNotExist() { ShowFixedBox(m_notExistBusy, GetString(u"ml_Main_DeviceNotExist")); }
void CPanelShell::ShowEffectSuiteMissing() { ShowFixedBox(m_suiteMissingBusy, u"Can't find Nahimic CPL."); }

void CPanelShell::ShowEncPrompt() {
  CUIDialog dialog(201, m_mainWindow);
  dialog.SetMarkupPath(m_skinFolder + u"Dialog_ENCPromptMsg.skn");
  dialog.DoModal();
}

int CPanelShell::LoadMarkupInto(const std::u16string& path, IxSkinObject* target) {
  if (m_markup == nullptr) return 0;
  return m_markup->LoadInto(path.c_str(), target, nullptr) ? 1 : 0;
}

bool CPanelShell::IsVistaOrLater() { return m_vistaOrLater; }

// Hands out the member's address so that reading and writing share one list of names. The pointer
// is valid only as long as the settings object.
std::u16string* CPanelShell::SettingString(const std::u16string& name) {
  if (m_settings == nullptr) return nullptr;
  CSettings& s = *m_settings;
  if (name == u"AudioDevice") return &s.m_audioDevice;
  if (name == u"AsioDriver") return &s.m_asioDriver;
  if (name == u"MultiLanguage") return &s.m_language;
  if (name == u"Skin") return &s.m_skin;
  if (name == u"LastAPOName") return &s.m_lastApoName;
  return nullptr;
}

int* CPanelShell::SettingInt(const std::u16string& name) {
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

std::u16string CPanelShell::GetSettingString(const std::u16string& name) {
  const std::u16string* value = SettingString(name);
  return value != nullptr ? *value : std::u16string();
}

void CPanelShell::SetSettingString(const std::u16string& name, const std::u16string& value) {
  if (std::u16string* member = SettingString(name)) *member = value;
}

int CPanelShell::GetSettingInt(const std::u16string& name) {
  const int* value = SettingInt(name);
  return value != nullptr ? *value : 0;
}

std::u16string CPanelShell::LanguageFolderWithFiles(const std::u16string& tag) const {
  if (!IsLanguageTagUsable(tag)) return {};
  const std::u16string folder = LanguageFolder(m_programFolder, tag);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
  // A failed search answers INVALID_HANDLE_VALUE, not null. Only the existence of a match matters,
  // so the handle is closed at once.
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  return folder;
}

int CPanelShell::LoadLanguage(const std::u16string& tag) {
  if (m_strings) {
    m_strings->clear();
  } else {
    m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  }
  if (!IsLanguageTagUsable(tag))
    TraceLanguage(u"the language tag \"" + tag + u"\" is refused: it is no plain folder name of the lang folder");
  std::u16string folder = LanguageFolderWithFiles(tag);
  if (folder.empty()) {
    // The order of kLanguageTags decides the fallback. The setting changes in memory only; nothing
    // is saved here.
    for (const char16_t* candidate : kLanguageTags) {
      folder = LanguageFolderWithFiles(candidate);
      if (folder.empty()) continue;
      if (m_settings != nullptr) m_settings->m_language = candidate;
      TraceLanguage(u"\"" + tag + u"\" has no language files; \"" + candidate + u"\" is used");
      break;
    }
    if (folder.empty()) TraceLanguage(m_programFolder + u"lang\\ holds no language files; keys show as keys");
  }
  if (!folder.empty()) {
    IProfileParser* parser = CProfileParser::Create(this);
    if (parser != nullptr) {
      // Every language's display name, each under its own tag's name.
      for (const char16_t* each : kLanguageTags) {
        // This pass comes first so that the chosen folder overrides keys both define. That
        // folder's own common.xaml is read again below, which also makes its LanguageName the
        // current one after the other languages have each set theirs.
        LoadLanguageFile(*parser, LanguageFolder(m_programFolder, each) + u"common.xaml", false);
      }
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          // The pattern can also match a directory whose name ends in ".xaml", which is no file to
          // parse.
          if (found.cFileName[0] == u'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
          LoadLanguageFile(*parser, folder + found.cFileName, true);
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
      parser->Release();
    }
  }
  return m_strings->empty() ? 0 : 1;
}

std::u16string CPanelShell::GetString(const std::u16string& key) const {
  if (!m_strings) return {};
  // Uses find because operator[] would insert an empty entry for every unknown key.
  auto it = m_strings->find(key);
  return it == m_strings->end() ? std::u16string() : it->second;
}

std::u16string CPanelShell::GetKeyOfText(const std::u16string& text) const {
  if (!m_strings) return {};
  for (const auto& [key, value] : *m_strings) {
    if (value == text) return key;
  }
  return {};
}

std::u16string CPanelShell::TranslateText(const std::u16string& text) {
  // A key without a text comes back as itself, so "ml_Foo" shows as "ml_Foo" instead of a blank.
  if (text.size() < 3 || text.compare(0, 3, u"ml_") != 0) return text;
  std::u16string translated = GetString(text);
  return translated.empty() ? text : translated;
}

std::u16string CPanelShell::ResolveSkinPath(const std::u16string& path) {
  if (path.empty()) return path;
  // "C:\a.png" passes unchanged, while "a.png" becomes the skin folder followed by "a.png".
  if (path.size() >= 2 && path[1] == u':') return path;
  return m_skinFolder + path;
}

IXmlObject* CPanelShell::CreateNode(LPCWSTR elementName) {
  (void)elementName;
  // Every element gets the same node type, whatever its name. When memory runs out the result is
  // null, not an exception.
  return new (std::nothrow) CProfileObject;
}

void CPanelShell::OnLoaded(IXmlObject* root) {
  if (root == nullptr) return;
  // The tree is this method's to release. Harvest keeps copies of the strings and no node
  // pointers, so releasing right after it is sound.
  Harvest(root);
  root->Release();
}

// A missing or malformed file adds nothing; the parser's text is not shown.
void CPanelShell::OnError(std::u16string message) { (void)message; }

void CPanelShell::Harvest(IXmlObject* root) {
  if (!m_strings) m_strings = std::make_unique<std::map<std::u16string, std::u16string>>();
  const int count = root->GetChildCount();
  for (int i = 0; i < count; ++i) {
    IXmlObject* entry = root->GetChild(i);
    if (entry->GetName() != u"sys:String") continue;
    std::u16string attribute, key;
    // Only the attribute at index 0 is looked at, so an entry with another attribute before x:Key
    // is skipped.
    if (!entry->GetAttributeAt(attribute, key, 0) || attribute != u"x:Key" || key.empty()) continue;
    std::u16string text = entry->GetText();
    // An empty text leaves any earlier entry standing, for example one from another language's
    // common.xaml.
    if (text.empty()) continue;
    // Order matters: the name must come before its description. "Deutsch" followed by the
    // description "German" stores LanguageName = "Deutsch" and then "Deutsch" = "German". A
    // description that comes first is filed under the name left by an earlier file.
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
