// Line breaking and trimming shared by gdi32's DrawTextW and GDI+'s string layout.
// Everything works on UTF-16 text and a caller's width function, so both libraries
// break and cut the same way and only measure differently (prefix characters, tabs,
// padding). Widths must not shrink when characters are added at the end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Width of a piece of text laid out from the start of a line.
using WidthFn = std::function<double(std::u16string_view)>;

struct Line {
  size_t begin = 0, end = 0;  // the characters on the line, trailing spaces excluded
  size_t spaceEnd = 0;  // the end with the trailing spaces (before the wrap point or break)
  size_t next = 0;  // where the following line starts
  bool paragraphEnd = false;  // the line ends at an explicit break or at the end of the text
};

struct BreakOptions {
  bool wrap = false;  // break lines at spaces to keep them within `width`
  double width = 0;
  bool explicitBreaks = true;  // CR, LF and CR LF end lines
  bool breakLongWords = true;  // a word wider than the line is split between characters
  bool finalBreakMakesLine = false;  // text ending in a line break has an empty last line
};

bool IsBreakSpace(char16_t c);
bool IsLineBreak(char16_t c);

std::vector<Line> BreakLines(std::u16string_view text, const BreakOptions& options, const WidthFn& width);

// The longest start of `text` (in UTF-16 units, never splitting a surrogate pair) whose
// width is at most `maxWidth`; 0 when not even one character fits.
size_t FitChars(std::u16string_view text, double maxWidth, const WidthFn& width);

enum class Trim { None, Character, Word, EllipsisCharacter, EllipsisWord, EllipsisPath };

struct Trimmed {
  std::u16string text;  // what is shown
  size_t shown = 0;  // characters of the original shown (head and tail for a path)
  bool cut = false;
};

// Cuts one line of text to `maxWidth` the way `mode` says. A line that fits comes back
// unchanged. Ellipsis modes fall back from words to characters when not even the first
// word fits; a path keeps the part from the last of `separators` on and cuts before it,
// or keeps both ends of text without a separator.
Trimmed TrimLine(std::u16string_view line, double maxWidth, Trim mode, std::u16string_view ellipsis,
                 std::u16string_view separators, const WidthFn& width);

}  // namespace platform::text
