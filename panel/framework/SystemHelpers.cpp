/*
 * Works out the Windows release and starts system tools that fit it. Where a tool's name depends
 * on the release, the starter asks for the release code first; the starts all go through one
 * ShellExecuteW wrapper. The code comes from GetVersionExW, and ntdll is asked only when that
 * reports 6.2. Nothing is cached, so each call works the release out again.
 */
#include "SystemHelpers.h"

#include <shellapi.h>

#include <cstdint>
#include <cstring>

namespace {

// ShellExecuteW returns an HINSTANCE in type only: a value above 32 means started, 32 or less is
// an error code.
bool Launch(const std::u16string& file, LPCWSTR parameters = nullptr) {
  HINSTANCE result = ShellExecuteW(nullptr, nullptr, file.c_str(), parameters, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

// Vista to Windows 8.1: the recorder and mixer of the 6.x releases.
bool IsVersion6Family(int code) { return code == 7 || code == 9 || code == 10 || code == 11; }

}  // namespace

int GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
  if (ntdll == nullptr) return 0;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto query = reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  int answered = 0;
  if (query != nullptr) {
    // The top byte of the build holds flags, so 0xF0001DB1 becomes 0x1DB1, build 7601.
    query(major, minor, build);
    *build &= 0x00FFFFFF;
    answered = 1;
  }
  FreeLibrary(ntdll);
  return answered;
}

int GetWindowsVersionCode() {
  // Zeroed first, so a failed call leaves platform 0, which matches neither platform test below
  // and ends as 20.
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExW(&info);
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (info.dwMajorVersion != 4) return 20;
    switch (info.dwMinorVersion) {
      case 0: return 0;
      case 10: return info.szCSDVersion[1] == u'A' ? 2 : 1;
      case 90: return 3;
      default: return 20;
    }
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return 20;
  if (info.dwMajorVersion == 10) return 12;
  if (info.dwMajorVersion == 6) {
    if (info.dwMinorVersion == 1) return 9;
    if (info.dwMinorVersion != 2) return 7;
    // Later releases also report 6.2 to a program whose manifest does not name them, so ntdll
    // decides: a real 10.0 gives 12.
    DWORD major = 0, minor = 0, build = 0;
    if (!GetNtVersionNumbers(&major, &minor, &build)) return 7;
    if (major == 6 && minor == 2) return 10;
    if (major == 6 && minor == 3) return 11;
    if (major == 10 && minor == 0) return 12;
    return 7;
  }
  if (info.dwMajorVersion <= 4) return 4;
  if (info.dwMajorVersion == 5) return info.dwMinorVersion == 0 ? 5 : 6;
  return 20;
}

void OpenSoundControlPanel() { Launch(u"control.exe", u"mmsys.cpl"); }

void StartSoundRecorder(const std::u16string& programFolder) {
  const int code = GetWindowsVersionCode();
  if (IsVersion6Family(code)) {
    Launch(u"SoundRecorder.exe");
  } else if (code == 12) {
    Launch(programFolder + u"/SoundRecorder/Recorder.exe");
  } else {
    Launch(u"sndrec32.exe");
  }
}

void StartVolumeMixer() {
  const int code = GetWindowsVersionCode();
  Launch(IsVersion6Family(code) || code == 12 ? u"sndvol.exe" : u"sndvol32.exe");
}

void StartMediaPlayer() {
  if (!Launch(u"wmplayer.exe")) Launch(u"mplayer2.exe");
}
