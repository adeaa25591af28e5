// The lines varen-panel takes from a script file or, with --control, from stdin: one
// command a line, words separated by blanks; empty lines and lines starting with '#'
// say nothing.
//
//   click NAME            a left click at the centre of the control (any window)
//   drag NAME FRACTION    the slider's thumb dragged to FRACTION (0..1) of its track
//   page [NAME]           the content page shown (NAME first shows it)
//   rect NAME             the control's screen rectangle (a slider's thumb and track too)
//   shot FILE             the main window as a PNG in the output folder (a plain name
//                         ending ".png")
//   volume                the master volume as the driver reports it, and the device's
//   knob VALUE            the device's volume turned on the device to VALUE (0..1)
//   unplug | plug         the device pulled out, plugged in again
//   wait CONDITION        until CONDITION holds or its deadline passes:
//                         shown | hidden (the main window), tray | no-tray (its icon),
//                         idle (nothing left to do), page NAME, value NAME FRACTION
//                         (a slider's position), volume FRACTION (the driver's)
//   quit                  ends the panel
//
// Names are the skin's: 1 to 128 of A-Z a-z 0-9 _ . -; numbers are plain decimals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varen_panel {

enum class Verb { Click, Drag, Page, Rect, Shot, Volume, Knob, Unplug, Plug, Wait, Quit };
enum class Condition { Shown, Hidden, Tray, NoTray, Idle, Page, Value, Volume };

struct Command {
  Verb verb = Verb::Quit;
  Condition condition = Condition::Idle;  // of a wait
  std::string name;                       // control, page or file; empty for `page` alone
  double number = 0;                      // fraction or value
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

}  // namespace varen_panel
