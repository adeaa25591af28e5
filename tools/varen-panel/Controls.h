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

// A control as a script names it: by its name (the index-th of the shown controls of
// that name in one window, 1 the first; 0 the first), or by the text it shows.
struct ControlRef {
  std::u16string name;  // or the text, with byText
  int index = 0;
  bool byText = false;
};
// The control in the topmost shown window that has one of that name or text (in `only`
// alone when it is given); a menu's items are found by their names (or texts) too.
// `count` is how many of them that window shows, also when the index lies past them.
bool FindControl(const ControlRef& ref, Found* out, HWND only, int* count);

// The shown window a script names: "main" the main window (`main`), "menu" the front
// pop-up menu or drop list, else the skin window of that markup name; null when none
// of that name shows.
HWND ShownWindowNamed(const std::string& name, HWND main);

// A control as the `controls` command lists it.
struct ShownControl {
  std::string window;  // "main", "menu" or the window's markup name
  std::u16string name;
  int index = 0;       // NAME#INDEX when its window shows more than one of its name; else 0
  std::string kind;    // slider, radio, switch, list, textbox, button, text, panel, item, control
  RECT screen{};
  std::string state;   // a switch's on/off, a slider's fraction, a list's item; "-" for none
  bool enabled = true;
  bool visible = true;  // it and every element holding it shown
  std::u16string text;
};
// Every control of the shown windows, front to back, each window's in the order a
// lookup goes (depth first), with a menu's or drop list's items; a control that has
// neither a name nor a text is left out.
std::vector<ShownControl> ShownControls(HWND main);

// A switch's or radio button's "on"/"off", a slider's fraction of its range, a list's
// chosen item by its name (its text where it has none; "none"); false for any other
// control.
bool ValueOf(CxSkinCtrl* control, std::string* value);

}  // namespace varen_panel
