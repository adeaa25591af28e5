// The panel's shown windows and controls found by name, as the script's commands
// name them: on the user-interface thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SkinCtrl.h"
#include "platform/win32_display.h"

namespace varen_panel {

struct Found {
  RECT screen{};
  bool slider = false;
  POINT thumb{};                 // a slider's thumb centre
  POINT trackLow{}, trackHigh{};  // where its minimum and maximum lie
  double fraction = 0;           // its position within its range
  CxSkinCtrl* control = nullptr;  // valid on the user-interface thread, while it shows
  bool disabled = false;         // greyed: it takes no click
};

RECT Offset(RECT r, POINT by);
POINT Centre(const RECT& r);

// The top-level windows a person sees, front to back: shown, and not parked off the
// screen (the volume display between its showings).
std::vector<platform::win32::display::WindowInfo> SeenWindows();
// The shown skin window whose markup names it `name`.
HWND FindWindowNamed(const std::u16string& name);
// The item of a shown pop-up menu or a combo box's shown drop list (front to back)
// whose name or text is `item`, as a screen rectangle; `anyMenu` tells whether one is
// shown. A drop list's item scrolled out of its view has no size, and is not found.
bool FindMenuItem(const std::u16string& item, RECT* screen, bool* anyMenu);
// The items of the front shown pop-up menu or drop list, by name (by text where one
// has none), a menu's separators left out; `anyMenu` tells whether one is shown.
std::vector<std::u16string> ShownMenuItems(bool* anyMenu);
// The named control in the shown windows, front to back (in `only` alone when it is
// given).
bool FindControl(const std::u16string& name, Found* out, HWND only = nullptr);

}  // namespace varen_panel
