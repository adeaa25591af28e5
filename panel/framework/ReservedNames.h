// Names the user types that the panel keeps as names of files or of records that
// must survive a round trip: Windows addresses a device instead of a file for CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9 (and COM and LPT with
// a superscript one, two or three), in any letter case, with any extension; and a
// lone UTF-16 surrogate is no character, so it cannot be written as UTF-8 or shown.
#pragma once

#include <string>

// True for a reserved device name, whatever follows its first dot (spaces before
// that dot are dropped by the file system as well).
bool IsReservedDeviceName(const std::u16string& name);

// True when a high surrogate is not followed by a low one, or a low one does not
// follow a high one.
bool HasUnpairedSurrogate(const std::u16string& name);
