// The Windows release the panel runs on, and the four Windows tools the tray menu
// starts, each picked for that release. Free functions without state.
#pragma once

#include <windows.h>

#include <string>

// The release as a small code: 0 Windows 95, 1 Windows 98, 2 98 Second Edition,
// 3 Millennium, 4 NT 4 or lower, 5 Windows 2000, 6 XP and Server 2003, 7 Vista and
// other 6.x (and 6.2-reported systems of another real version), 9 Windows 7,
// 10 Windows 8, 11 Windows 8.1 (reported 6.2), 12 Windows 10 (reported, or real
// behind a reported 6.2), 20 anything else. 8 is never produced.
int GetWindowsVersionCode();

// The real version from ntdll's RtlGetNtVersionNumbers, with the build's flag byte
// cleared: 1 when it could be called, else 0 and the out-parameters untouched.
int GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

// Each through ShellExecuteW with the default verb, no working folder, SW_SHOWNORMAL.
// A program that cannot be started is not reported.
void OpenSoundControlPanel();
// `programFolder` ends in a backslash; Windows 10 gets the recorder shipped there.
void StartSoundRecorder(const std::u16string& programFolder);
void StartVolumeMixer();
// "wmplayer.exe", then "mplayer2.exe" once when that cannot be started.
void StartMediaPlayer();
