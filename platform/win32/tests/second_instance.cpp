// A second instance of a program: finds the first one's named mutex and window and
// hands it the registered activation message. argv: mutex name, window title,
// message name.
#include <windows.h>

#include <string>

#include "text_internal.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::u16string mutexName = platform::win32::Utf8ToUtf16(argv[1]);
  std::u16string title = platform::win32::Utf8ToUtf16(argv[2]);
  std::u16string msgName = platform::win32::Utf8ToUtf16(argv[3]);
  HANDLE m = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  UINT msg = RegisterWindowMessageW(msgName.c_str());
  HWND first = FindWindowW(nullptr, title.c_str());
  if (first) SetWindowPos(first, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  DWORD recipients = BSM_APPLICATIONS;
  BroadcastSystemMessageW(BSF_POSTMESSAGE, &recipients, msg, existed ? 0x11 : 0x22, first ? 1 : 0);
  CloseHandle(m);
  return 0;
}
