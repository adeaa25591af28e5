// Hooks of the window manager for the MFC subset (not part of the Windows API).
#pragma once

#include <windows.h>

namespace platform::win32::hooks {

// Called on the creating thread for every new window, before WM_NCCREATE reaches
// it (MFC attaches its window object and subclasses the window here).
using CreationHook = void (*)(HWND hwnd);
void SetCreationHook(CreationHook hook);

}  // namespace platform::win32::hooks
