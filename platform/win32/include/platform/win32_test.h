// Test API of the Win32 stand-in: configure the machine the program runs on,
// inject failures and events, and read what the program did.
//
// Everything here is C++ of our own; nothing in it is part of the Windows API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

struct IAccessible;

namespace platform::win32::test {

// ---- Files and paths ------------------------------------------------------

// Maps drive `letter` to a host folder. Drive C defaults to $VAREN_DRIVE_C, else "/".
void SetDriveRoot(char letter, const std::string& hostFolder);
void ClearDriveRoots();
// The current directory (a Windows path); defaults to the drive root of C.
void SetCurrentDirectory(const std::u16string& winPath);
// The path GetModuleFileNameW(NULL) answers; defaults to the running executable's
// path on the mapped drives.
void SetModuleFileName(const std::u16string& winPath);
// Environment variables seen by ExpandEnvironmentStringsW and GetEnvironmentVariableW
// (on top of the process environment; an empty optional removes one).
void SetEnvironmentVariable(const std::u16string& name, std::optional<std::u16string> value);
// Host path of a Windows path, as the file layer resolves it (for checks in tests).
std::string HostPathOf(const std::u16string& winPath);
// Makes ReadFile fail with `error` (ERROR_READ_FAULT ...): the next
// `count` reads of any file, or every read of the file at `winPath` (resolved as
// the file layer does) until ClearReadFailures. A failed read returns FALSE with
// nothing read and the file position unchanged.
void FailNextReads(DWORD error, int count = 1);
void FailReadsOf(const std::u16string& winPath, DWORD error);
void ClearReadFailures();
// Makes the next `count` CreateFileW calls that open for writing with any disposition
// but OPEN_EXISTING fail with `error` (nothing is created or truncated).
void FailNextCreates(DWORD error, int count = 1);
// From now on writes pass `bytes` more bytes in all; the write that reaches the limit
// writes what still fits and, like every later one, returns FALSE with `error`
// (ERROR_DISK_FULL ...). With 0 bytes and ERROR_DISK_FULL it is a full volume: files
// are still created, empty, and every write fails. A writer that makes one file at a
// time sees its write fail at byte offset `bytes`. ClearWriteFailures ends every
// injection of this group.
void FailWritesAfter(std::uint64_t bytes, DWORD error);
// Makes the next `count` MoveFileExW/MoveFileW calls fail with `error`, nothing moved.
void FailNextMoves(DWORD error, int count = 1);
void ClearWriteFailures();

// ---- Session --------------------------------------------------------------

// The folder shared by the processes of one session (named mutexes, registered
// message names, top-level windows, cross-process posts). Child processes inherit it
// ($VAREN_SESSION_DIR). Without one, each process has a private session, so
// parallel test runs never meet. Call before creating any named object or window.
void SetSessionDirectory(const std::string& dir);

// ---- Registry -------------------------------------------------------------

// Keeps the registry in `hostFile` (loaded now if it exists, saved after each change);
// an empty name keeps it in memory only. Either way the registry starts from what the
// file holds or, without one, from the default machine below. Each save writes the
// file whole beside the old one and renames it over it; a change whose save fails
// (FailWritesAfter ...) is undone and its call answers the error. A file larger than
// 16 MiB, cut or not written by a save is refused: false, the default machine, and the
// file neither read nor written from then on.
bool UseRegistryFile(const std::string& hostFile);
// Back to the default machine: "Common AppData" = "C:\ProgramData" under the shell
// folders, "MS Shell Dlg 2" = "Tahoma" under the font substitutes.
void ResetRegistry();
// root is HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; key without leading "\".
void SeedRegistryString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value);
void SeedRegistryDword(HKEY root, const std::u16string& key, const std::u16string& name, DWORD value);
void RemoveRegistryKey(HKEY root, const std::u16string& key);

// ---- Modules --------------------------------------------------------------

// A module that LoadLibraryW answers without a file: the system libraries the
// program probes ("ntdll.dll" is built in; other stand-ins register theirs).
void RegisterBuiltinModule(const std::u16string& fileName, std::map<std::string, void*> exports);
// Makes GetProcAddress answer null for `exportName` of the module whose file name
// (without folder, case-insensitive) is `moduleFileName`.
void HideExport(const std::u16string& moduleFileName, const std::string& exportName);
// Makes LoadLibraryW refuse the module with that file name (ERROR_MOD_NOT_FOUND).
void RefuseLibrary(const std::u16string& moduleFileName);
void ClearModuleRules();
// Number of modules currently loaded through LoadLibraryW (reference-counted).
int LoadedModuleCount();

// ---- System answers -------------------------------------------------------

struct VersionInfo {
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  DWORD major = 6, minor = 2, build = 9200;  // what GetVersionExW reports
  std::u16string servicePack;
  // What RtlGetNtVersionNumbers reports (the real version); build with its flag bits.
  DWORD realMajor = 10, realMinor = 0, realBuild = 0xF0000000u | 19045;
};
void SetVersion(const VersionInfo& v);
void SetSystemDefaultLcid(LCID lcid);
// CPUID answers: leaf (and subleaf) -> EAX, EBX, ECX, EDX. Once any is set, leaves
// not set answer zeros (the test describes the whole processor); ClearCpuid() goes
// back to the real processor.
void SetCpuid(int leaf, int subleaf, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx);
void ClearCpuid();
// A debugger's view of OutputDebugStringW/A: each string goes to `listener` (UTF-16,
// as passed), on the calling thread, besides stderr under VAREN_DEBUG_OUTPUT. An empty
// function detaches it.
void SetDebugOutputListener(std::function<void(const std::u16string&)> listener);

// ---- Windows, input and system values -------------------------------------------------

// Synthetic input, delivered as Windows would: the mouse to the window under the
// point (or the capture window) with WM_MOUSEACTIVATE and activation before a press
// reaches an inactive window; keys, characters and IME results to the focus window.
// Messages are posted to the target's queue (the program's loop dispatches them).
void MouseMove(int x, int y);
void LeftDown(int x, int y);
void LeftUp(int x, int y);
void RightDown(int x, int y);
void RightUp(int x, int y);
void Click(int x, int y);
void Wheel(int x, int y, int delta);
void KeyDown(int vk);
void KeyUp(int vk);
void Char(char16_t c);
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION (GCS_RESULTSTR), WM_IME_ENDCOMPOSITION;
// ImmGetCompositionStringW then answers `text`.
void ImeResult(const std::u16string& text);
void ImeComposition(const std::u16string& text);

// Waits (in real time, at most `realTimeoutMs`) until the thread `threadId`
// (GetCurrentThreadId of a user-interface thread) sits in GetMessageW with nothing
// left to take: what a test does after posting input or moving the virtual clock.
bool WaitForIdle(DWORD threadId, DWORD realTimeoutMs = 5000);

// The caret as the program left it (owner null when there is none).
struct CaretInfo {
  HWND owner = nullptr;
  POINT position{0, 0};  // client coordinates of the owner
  SIZE size{0, 0};
  bool visible = false;
};
CaretInfo Caret();

// The cursor the program set last and readable names of cursors ("IDC_ARROW", ...).
HCURSOR CurrentCursor();
std::string CursorName(HCURSOR cursor);
void AddProgramCursor(int resourceId, const std::string& name);
void AddProgramIcon(int resourceId, const std::string& name);
// The pixels of an icon loaded from an .ico file or a declared icon resource:
// premultiplied BGRA, top row first; empty for any other handle.
std::vector<uint32_t> IconPixels(HICON icon, int* width, int* height);
HKL CurrentKeyboardLayout();

void SetSystemMetric(int index, int value);
void SetKeyboardDelayAndSpeed(UINT delay, UINT speed);
void SetWorkArea(const RECT& r);
void SetCaretBlinkTime(UINT ms);
void SetSysColor(int index, COLORREF color);
void SetNonClientMetricsFail(bool fail);
void SetDesktopDpi(int dpi);

// Program resources: dialog templates (see win32/dialog_template.h) and strings.
void AddDialogResource(int id, const std::vector<BYTE>& dlgTemplate);
void AddStringResource(UINT id, const std::u16string& text);

// Notices from the system.
std::vector<HWND> DeviceNotificationRecipients();
// Makes every RegisterDeviceNotificationW fail with `error` (0: they pass again).
void FailDeviceNotificationRegistrations(DWORD error);
// WM_DEVICECHANGE (DBT_DEVICEARRIVAL ...) with the record to every registered window.
void InjectDeviceChange(WPARAM event, const std::vector<BYTE>& record);
// Sends a message to every top-level window (WM_POWERBROADCAST, WM_QUERYENDSESSION,
// WM_DISPLAYCHANGE, an app-bar callback ...).
void InjectToTopLevelWindows(UINT msg, WPARAM wParam, LPARAM lParam);

// The machine's mixer devices by name (one, "USB Audio Device", by default).
void SetMixerDevices(const std::vector<std::u16string>& names);
// Mixers opened and not closed.
int OpenMixerCount();
// The successful mixerOpen and mixerClose calls of the process so far (a reopen leaves
// OpenMixerCount as it was; the difference of two readings shows it).
struct MixerHistory {
  int opens = 0, closes = 0;
};
MixerHistory MixerOpensAndCloses();
// Posts MM_MIXM_LINE_CHANGE (or MM_MIXM_CONTROL_CHANGE) with the line (control)
// identifier to the window of every mixer of `device` opened with CALLBACK_WINDOW.
void InjectMixerLineChange(UINT device, DWORD lineId);
void InjectMixerControlChange(UINT device, DWORD controlId);

// Posts an application-bar notice (ABN_FULLSCREENAPP ...) to every window that
// registered with SHAppBarMessage(ABM_NEW), as its callback message.
void InjectAppBarNotice(UINT notice, LPARAM lParam);

// ---- Shell ------------------------------------------------------------------------

// Every ShellExecuteW call, in order: what the program asked to start, and whether a
// process started.
struct ShellExecuteCall {
  std::u16string verb, file, parameters, directory;
  int show;
  bool started = false;
};
// Maps a program name ("sndvol.exe") to a host executable that ShellExecuteW starts.
void RegisterProgram(const std::u16string& name, const std::string& hostExecutable);
void ClearPrograms();
std::vector<ShellExecuteCall> ShellExecuteCalls();

struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT flags;
  UINT callbackMessage;
  HICON icon;
  std::u16string tip;
};
std::vector<TrayIcon> TrayIcons();
// Every Shell_NotifyIconW call since the last ClearTrayCalls, with its answer.
struct TrayCall {
  DWORD message;  // NIM_ADD ...
  HWND hwnd;
  UINT id;
  UINT flags;
  BOOL result;
};
std::vector<TrayCall> TrayCalls();
void ClearTrayCalls();
void FailTrayCalls(bool fail);
// Posts the icon's callback message with the mouse message (WM_LBUTTONUP ...).
void ClickTrayIcon(UINT id, UINT mouseMessage);
// AccessibleObjectFromWindow answers `object` for `window` (no taskbar without one).
void SetAccessibleTaskbar(HWND window, ::IAccessible* object);

struct MessageBoxCall {
  std::u16string text, caption;
  UINT type;
};
void SetMessageBoxAnswer(int answer);
std::vector<MessageBoxCall> MessageBoxes();

}  // namespace platform::win32::test
