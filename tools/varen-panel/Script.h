// The lines varen-panel takes from a script file or, with --control, from stdin: one
// command a line, words separated by blanks; empty lines and lines starting with '#'
// say nothing.
//
//   click CONTROL         a left click at the centre of the control, or at a point
//   rclick CONTROL        a right click there
//   dblclick CONTROL      a double click there (two left clicks at once)
//   drag CONTROL FRACTION the slider's thumb dragged to FRACTION (0..1) of its track
//   drag X Y TO-X TO-Y    the left button pressed at one screen point, released at another
//   type TEXT             TEXT typed to the focused control: everything after the one
//                         blank that follows the verb, printable ASCII only
//   key NAME              a key pressed and released: Enter (or Return), Escape, Tab, Space,
//                         Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up,
//                         Down, Left, Right, F1..F12, A..Z, 0..9, each after any of
//                         Shift+, Ctrl+, Alt+ (held meanwhile); letters in any case
//   tray left|right|double  the notification-area icon clicked
//   menu ITEM             the item of the shown pop-up menu whose name or text is ITEM
//                         (everything after the blank that follows the verb) clicked;
//                         `menu` alone answers the names of the shown menu's items
//   dismiss               the first-start welcome box closed, if it is shown
//   page [NAME]           the content page shown (NAME first shows it)
//   rect CONTROL          the control's screen rectangle (a slider's thumb and track too;
//                         "disabled" after it when the control is greyed)
//   state CONTROL         the control's value: "on" or "off" (a switch or radio button), a
//                         slider's fraction of its range, a list's chosen item ("none")
//   controls              the controls of the shown windows, front to back: a line
//                         "controls N", then N lines "control WINDOW NAME KIND LEFT TOP
//                         RIGHT BOTTOM STATE enabled|disabled shown|hidden ["TEXT"]"
//   shot FILE             the whole screen as a person sees it, as a PNG in the output
//                         folder (a plain name ending ".png")
//   shot --window NAME FILE  the shown window NAME (its skin name; "main" for the main
//                         window) alone
//   volume                the master volume as the driver reports it, and the device's
//   knob VALUE            the device's volume turned on the device to VALUE (0..1)
//   unrouted              the property names the panel sent that the driver backend has
//                         no route for, so far ("unrouted none" when every one had one)
//   unplug | plug         the device pulled out, plugged in again
//   memory                what the process holds: its heap in use and resident bytes,
//                         and the kernel stand-in's pool in use (paged, non-paged)
//   launched              the programs the panel asked the shell to start, in order,
//                         each "PROGRAM ARGUMENTS" and whether it started ("launched
//                         none" before the first)
//   wait CONDITION        until CONDITION holds or its deadline passes:
//                         shown | hidden (the main window), tray | no-tray (its icon),
//                         idle (nothing left to do), page NAME, value NAME FRACTION
//                         (a slider's position), volume FRACTION (the driver's)
//   lint [--lang TAG] [NAME]
//                         the skin lint (SkinLint.h) over the main window and every page
//                         of every endpoint the device shows, each shown in turn (NAME:
//                         that page only); each failure one line on stderr. With --lang
//                         the panel first changes to that language, as its settings
//                         dialog does
//   lint --window NAME    the skin lint over the shown dialog whose markup names it NAME;
//                         "menu": every shown pop-up menu (each item's text whole, every
//                         item inside the menu)
//   quit                  ends the panel
//
// CONTROL is the skin's name of a control (NAME), the INDEX-th of the controls that share
// that name in one window (NAME#INDEX, 1 the first), the text a control shows in double
// quotes ("Large", "Sample rate"#2), or, for the pointer commands, a point on the
// screen (X Y: pixels from the screen's top left corner, as `rect` and `controls`
// answer them). A control
// is looked up in the shown windows front to back and found in the topmost that has it;
// "--window WINDOW" before it looks in that shown window alone (its skin name, "main"
// for the main window, "menu" for the shown pop-up menu).
//
// Names are the skin's: 1 to 128 of A-Z a-z 0-9 _ . -; numbers are plain decimals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varen_panel {

enum class Verb {
  Click,
  RightClick,
  DoubleClick,
  Drag,
  Type,
  Key,
  Tray,
  Menu,
  Dismiss,
  Page,
  Rect,
  State,
  Shot,
  Volume,
  Property,
  Knob,
  Unrouted,
  Memory,
  Launched,
  Unplug,
  Plug,
  Wait,
  Lint,
  Controls,
  Quit
};
enum class Condition { Shown, Hidden, Tray, NoTray, Idle, Page, Value, Volume };
enum class TrayClick { Left, Right, Double };

// The modifiers a key is pressed with.
inline constexpr int kShift = 1, kCtrl = 2, kAlt = 4;

struct Command {
  Verb verb = Verb::Quit;
  Condition condition = Condition::Idle;  // of a wait
  std::string name;                       // control, page or file; empty for `page` alone
  std::string window;                     // a shot's or a control's window (--window NAME)
  int index = 0;                          // NAME#INDEX: the INDEX-th of that name; 0: the first
  bool byText = false;                    // `name` is the text the control shows
  bool atPoint = false;                   // a pointer command at the screen point x, y
  int x = 0, y = 0, toX = 0, toY = 0;     // (a drag between points ends at toX, toY)
  std::string argument;                   // what a `type` types, the item a `menu` picks
  double number = 0;                      // fraction or value
  int key = 0;                            // a `key`'s Windows virtual-key code
  int modifiers = 0;                      // and its modifiers (kShift ...)
  TrayClick tray = TrayClick::Left;       // a `tray`'s click
  std::string text;                       // the line as given (for answers)
};

// The longest line and script taken.
inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxScriptBytes = 1 << 20;

// One line (without its line break; a trailing '\r' is dropped). True with `*empty`
// set for a line that says nothing; false with a reason in `error` for a bad one.
bool ParseLine(std::string_view line, Command* out, bool* empty, std::string* error);

// A whole script: every line must parse. False with "line N: reason" in `error`.
bool ParseScript(std::string_view text, std::vector<Command>* out, std::string* error);

// The condition's words as a wait names them ("page SpeakerEQ", "no-tray").
std::string ConditionText(const Command& wait);

// The control a command names, as a script writes it: NAME, NAME#INDEX or "TEXT".
std::string ControlText(const Command& c);

}  // namespace varen_panel
