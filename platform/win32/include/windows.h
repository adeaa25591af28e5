// The Windows API as this system sees it: kernel32, user32, advapi32 and the
// pieces of the C runtime that Windows programs rely on, for char16_t text.
#pragma once

#include <winnt.h>
#include <winerror.h>
#include <windef.h>
#include <winbase.h>
#include <winnls.h>
#include <winreg.h>
#include <win32/errors.h>
#include <win32/wcrt.h>
#include <winuser.h>
#if __has_include(<wingdi.h>)
#include <wingdi.h>
#endif
