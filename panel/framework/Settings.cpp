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
// Each number is held within the range its users know where the file is read: a
// switch is 0 or 1, a preset index not negative (the pages hold it within their
// lists). A stored 2147483647 or -159383553 is no value the program can act on. The
// transparency is kept as stored and held to a percentage where it is applied.
struct IntKey {
  const char16_t* key;
  int CSettings::*member;
  int least, most;
};
constexpr int kNoLimit = 0x7FFFFFFF;
constexpr IntKey kIntKeys[] = {
    {u"UITransparent", &CSettings::m_transparency, -kNoLimit - 1, kNoLimit},
    {u"SystemTray", &CSettings::m_systemTray, 0, 1},
    {u"WelcomeMsg", &CSettings::m_welcomeMsg, 0, 1},
    {u"MicInListenToDevice", &CSettings::m_micInListen, 0, 1},
    {u"LineInListenToDevice", &CSettings::m_lineInListen, 0, 1},
    {u"AuxInListenToDevice", &CSettings::m_auxInListen, 0, 1},
    {u"EQIndex", &CSettings::m_eqIndex, 0, kNoLimit},
    {u"QuarterEQIndex", &CSettings::m_quarterEqIndex, 0, kNoLimit},
    {u"VolumeOSD", &CSettings::m_volumeOsd, 0, 1},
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
    const int stored = static_cast<int>(GetPrivateProfileIntW(kSection, k.key, this->*k.member, m_filePath.c_str()));
    const int held = std::clamp(stored, k.least, k.most);
    if (held != stored) {
      char digits[48];
      std::snprintf(digits, sizeof digits, "%d; %d used", stored, held);
      Trace(m_filePath + u": \"" + k.key + u"\" is out of range: " +
            std::u16string(digits, digits + std::char_traits<char>::length(digits)));
    }
    this->*k.member = held;
  }
}

void CSettings::Save() const {
  // Each write replaces the whole file or leaves it as it was; the first refused one
  // (a read-only or full data folder) is traced, once: the program saves often.
  auto write = [&](const char16_t* key, const std::u16string& text) {
    if (WritePrivateProfileStringW(kSection, key, text.c_str(), m_filePath.c_str())) return;
    if (m_saveRefusalTraced) return;
    m_saveRefusalTraced = true;
    char code[16];
    std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
    OutputDebugStringW((u"CSettings::Save: " + m_filePath + u" cannot be written (error " +
                        std::u16string(code, code + std::char_traits<char>::length(code)) +
                        u"); the settings are not saved\n")
                           .c_str());
  };
  for (const StringKey& k : kStringKeys) {
    const std::u16string& value = this->*k.member;
    if (!value.empty()) write(k.key, value);
  }
  for (const IntKey& k : kIntKeys) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", this->*k.member);
    write(k.key, std::u16string(digits, digits + std::char_traits<char>::length(digits)));
  }
}

void CSettings::SetSystemTray(ISettingsTrayHost& host, int on) {
  if (on == m_systemTray) return;
  host.ShowTrayIcon(on);
  if (!on && !host.IsMainWindowVisible()) host.RestoreMainWindow();
  m_systemTray = on;
}

int CSettings::Transparency() const { return std::clamp(m_transparency, 0, 100); }
