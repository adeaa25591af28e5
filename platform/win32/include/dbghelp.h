// dbghelp: the one helper the program uses.
#pragma once

#include <windows.h>

// Creates every missing folder of the path up to its last separator (a path that
// names a file creates only its folders). The path is in the ANSI code page (UTF-8).
BOOL WINAPI MakeSureDirectoryPathExists(PCSTR DirPath);
