#include "Settings.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "ReservedNames.h"

namespace {

constexpr const char16_t* kSection = u"Setting";
// The profile read's buffer: longer values arrive cut to 99 characters.
constexpr DWORD kValueChars = 100;
constexpr const char16_t* kDefaultSkin = u"Lumetra";

void Trace(const std::u16string& text) { OutputDebugStringW((u"CSettings::Load: " + text + u"\n").c_str()); }

// Whether `name` names one folder directly inside the program's Skin folder: a single
// plain file-system name, so not a path (separators, a drive or stream colon), not "."
// or "..", no character Windows refuses in a name, no trailing dot or blank (Windows
// drops them, so "..." would name the Skin folder itself), and not a device name.
bool IsSkinFolderName(const std::u16string& name) {
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name) {
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
  }
  return !IsReservedDeviceName(name);
}

// The keys in the order they are read and written.
struct StringKey {
  const char16_t* key;
  std::u16string CSettings::*member;
};
constexpr StringKey kStringKeys[] = {
    {u"AudioDevice", &CSettings::m_audioDevice}, {u"AsioDriver", &CSettings::m_asioDriver},
    {u"MultiLanguage", &CSettings::m_language},  {u"Skin", &CSettings::m_skin},
    {u"LastAPOName", &CSettings::m_lastApoName},
};
struct IntKey {
  const char16_t* key;
  int CSettings::*member;
};
constexpr IntKey kIntKeys[] = {
    {u"UITransparent", &CSettings::m_transparency},
    {u"SystemTray", &CSettings::m_systemTray},
    {u"WelcomeMsg", &CSettings::m_welcomeMsg},
    {u"MicInListenToDevice", &CSettings::m_micInListen},
    {u"LineInListenToDevice", &CSettings::m_lineInListen},
    {u"AuxInListenToDevice", &CSettings::m_auxInListen},
    {u"EQIndex", &CSettings::m_eqIndex},
    {u"QuarterEQIndex", &CSettings::m_quarterEqIndex},
    {u"VolumeOSD", &CSettings::m_volumeOsd},
};

struct LanguageRow {
  WORD primary;
  const char16_t* tag;
};
// Chinese is decided by its sub-language, before this table.
constexpr LanguageRow kLanguageRows[] = {
    {0x01, u"ar-AE"}, {0x06, u"da-DK"}, {0x07, u"de-DE"}, {0x0A, u"es-ES"}, {0x0C, u"fr-FR"},
    {0x10, u"it-IT"}, {0x11, u"ja-JP"}, {0x12, u"ko-KR"}, {0x13, u"nl-NL"}, {0x16, u"pt-PT"},
    {0x19, u"ru-RU"}, {0x1D, u"sv-SE"}, {0x1E, u"th-TH"}, {0x1F, u"tr-TR"}, {0x21, u"id-ID"},
};

}  // namespace

std::u16string GetDefaultLanguageTag() {
  const WORD langId = static_cast<WORD>(GetSystemDefaultLCID() & 0xFFFF);
  const WORD primary = langId & 0x3FF;
  const WORD sub = langId >> 10;
  if (primary == 0x04) {
    if (sub == 1) return u"zh-TW";
    if (sub == 2) return u"zh-CN";
    return u"en-US";
  }
  for (const LanguageRow& row : kLanguageRows) {
    if (row.primary == primary) return row.tag;
  }
  return u"en-US";
}

CSettings::CSettings(std::u16string dataFolder)
    : m_language(GetDefaultLanguageTag()), m_filePath(std::move(dataFolder) + u"setting.ini") {
  Load();
}

void CSettings::Load() {
  for (const StringKey& k : kStringKeys) {
    // One character more than is kept, to tell a value that was cut.
    WCHAR buffer[kValueChars + 1] = {};
    const DWORD got = GetPrivateProfileStringW(kSection, k.key, u"", buffer, kValueChars + 1, m_filePath.c_str());
    if (got >= kValueChars) {
      buffer[kValueChars - 1] = 0;
      Trace(m_filePath + u": \"" + k.key + u"\" is longer than 99 characters; cut");
    }
    if (buffer[0] != 0) this->*k.member = buffer;
  }
  if (!IsSkinFolderName(m_skin)) {
    Trace(m_filePath + u": the skin \"" + m_skin + u"\" is not a folder of the Skin folder; refused, \"" + kDefaultSkin +
          u"\" used");
    m_skin = kDefaultSkin;
  }
  for (const IntKey& k : kIntKeys) {
    this->*k.member = static_cast<int>(GetPrivateProfileIntW(kSection, k.key, this->*k.member, m_filePath.c_str()));
  }
}

void CSettings::Save() const {
  for (const StringKey& k : kStringKeys) {
    const std::u16string& value = this->*k.member;
    if (!value.empty()) WritePrivateProfileStringW(kSection, k.key, value.c_str(), m_filePath.c_str());
  }
  for (const IntKey& k : kIntKeys) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", this->*k.member);
    const std::u16string text(digits, digits + std::char_traits<char>::length(digits));
    WritePrivateProfileStringW(kSection, k.key, text.c_str(), m_filePath.c_str());
  }
}

void CSettings::SetSystemTray(ISettingsTrayHost& host, int on) {
  if (on == m_systemTray) return;
  host.ShowTrayIcon(on);
  if (!on && !host.IsMainWindowVisible()) host.RestoreMainWindow();
  m_systemTray = on;
}

int CSettings::Transparency() const { return std::clamp(m_transparency, 0, 100); }
