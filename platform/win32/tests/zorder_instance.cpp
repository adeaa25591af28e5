// Another process of the session that changes the z-order of a window it finds by
// title, as a second start of a program brings the first one's window to the front.
// argv: window title, "topmost" or "notopmost". Exit status 0 when the window was
// found and the request left.
#include <windows.h>

#include <cstring>
#include <string>

#include "text_internal.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::u16string title = platform::win32::Utf8ToUtf16(argv[1]);
  HWND w = FindWindowW(nullptr, title.c_str());
  if (!w) return 1;
  HWND after = std::strcmp(argv[2], "topmost") == 0 ? HWND_TOPMOST : HWND_NOTOPMOST;
  return SetWindowPos(w, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE) ? 0 : 3;
}
