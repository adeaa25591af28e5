/*
 * Turns script text into checked Command values and turns parts of a Command back into script
 * words. ParseScript cuts the text at line breaks and hands each line to ParseLine, which splits
 * it into words, picks a branch by the first word and fills a local Command. Commands aimed at a
 * control go through ParseTarget, which reads the raw line again because quoted text may hold
 * blanks. Failures end in Fail, which writes the reason and gives false up the chain. A caller's
 * output is replaced only once the whole line, or the whole script, has parsed.
 */
#include "Script.h"

#include <charconv>

#include <cmath>
#include <cstdlib>

namespace varen_panel {

namespace {

// The words are views into `line`, so they are good only as long as its characters live. Runs of
// blanks and tabs count as one separator.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    // With trailing blanks the last round finds no word: `start` is then the end of the line, and
    // this test keeps an empty word out. Callers rely on that when they take front() of a word
    // unchecked.
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Slash, backslash, colon, '#' and the double quote are all refused. IsShotFile needs the first
// three kept out, and ParseTarget needs the last two to tell a name from an index or a quoted
// text.
bool IsName(std::string_view word) {
  if (word.empty() || word.size() > 128) return false;
  for (char c : word) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A file name inside the output folder: a name (no separator, so no folder is
// reached), not starting with a dot, ending ".png".
bool IsShotFile(std::string_view word) {
  constexpr std::string_view suffix = ".png";
  // IsName comes first because it refuses an empty word, which makes front() valid. The size must
  // exceed the suffix so that something stands before it: "a.png" has 5 characters against 4.
  return IsName(word) && word.front() != '.' && word.size() > suffix.size() &&
         word.substr(word.size() - suffix.size()) == suffix;
}

// A plain decimal: optional sign, digits with at most one point, nothing else.
bool Number(std::string_view word, double* out) {
  // The scan below lets through only what strtod reads as a plain decimal, so "inf", "nan", "0x10"
  // and "1e5" fail here although strtod itself would take them.
  if (word.empty() || word.size() > 32) return false;
  std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  int digits = 0, points = 0;
  for (; i < word.size(); ++i) {
    if (word[i] >= '0' && word[i] <= '9') {
      ++digits;
    } else if (word[i] == '.' && points == 0) {
      ++points;
    } else {
      return false;
    }
  }
  // A sign or a point alone is no number; "5." and ".5" each have a digit and pass.
  if (digits == 0) return false;
  // strtod needs a terminating zero, which a view into the middle of a line does not have.
  const std::string copy(word);
  *out = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(*out);
}

// Number stores its result before the range is tested, so a word such as "1.5" gives false and
// still leaves 1.5 in `out`. Callers must go by the return value.
bool Fraction(std::string_view word, double* out) { return Number(word, out) && *out >= 0.0 && *out <= 1.0; }

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// Gives false so that a parser can store the reason and leave in one statement: `return
// Fail(error, ...)`.
bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// What follows the verb and the one blank after it ("type a b" gives "a b"); empty when
// nothing does.
std::string_view Rest(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  // Just one blank is skipped, so further ones belong to the text: "type" followed by two blanks
  // and "a" gives " a". Blanks at the end of the line are kept too.
  return at + 1 < line.size() ? line.substr(at + 1) : std::string_view();
}

// A tab is refused here, although ParseLine lets it through as a separator between words.
bool PrintableAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool Utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int more = 0;
    // `point` gathers the code point and `least` is the smallest one that needs this many bytes.
    // For C3 A9, `point` starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, which is not below 0x80,
    // so it passes.
    unsigned int point = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, point = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, point = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, point = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its following bytes are read.
    if (i + more >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // A point below `least` was written with more bytes than it needs: C0 80 decodes to 0, below
    // 0x80, and is refused.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Only A to Z are folded, by hand, so the result does not depend on the locale; other bytes must
// match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// A key's name (without modifiers) as its Windows virtual-key code; 0 for none.
int KeyCode(std::string_view name) {
  struct Named {
    const char* name;
    int code;
  };
  static constexpr Named kKeys[] = {
      {"Enter", 0x0D},  {"Return", 0x0D}, {"Escape", 0x1B}, {"Tab", 0x09},     {"Space", 0x20},    {"Backspace", 0x08},
      {"Delete", 0x2E}, {"Insert", 0x2D}, {"Home", 0x24},    {"End", 0x23},      {"PageUp", 0x21},
      {"PageDown", 0x22}, {"Left", 0x25}, {"Up", 0x26},      {"Right", 0x27},    {"Down", 0x28},
  };
  // The named keys are tried first, then single characters, then the function keys. A lone "F" is
  // one character long and so comes out as the letter.
  for (const Named& k : kKeys) {
    if (SameLetters(name, k.name)) return k.code;
  }
  if (name.size() == 1) {
    // The Windows codes of letters and digits equal the ASCII values of '0' to '9' and of the
    // capitals, so a small letter is moved up by 32: 'a' (97) gives 65.
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return c;
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= '0' && c <= '9') return c;
  }
  if ((name.size() == 2 || name.size() == 3) && (name[0] == 'F' || name[0] == 'f')) {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      n = n * 10 + (name[i] - '0');
    }
    // The test of the first digit refuses "F0" and "F05". "F12" gives 0x70 + 11 = 0x7B, and "F13"
    // falls through to 0.
    if (name[1] != '0' && n >= 1 && n <= 12) return 0x70 + n - 1;  // VK_F1 ...
  }
  return 0;
}

// "Shift+Ctrl+Tab": the modifiers (each once) and the key.
bool ParseKey(std::string_view word, int* code, int* modifiers) {
  *modifiers = 0;
  // Each round takes one modifier off the front. "Shift+Ctrl+Tab" collects kShift | kCtrl = 3 and
  // leaves "Tab", code 0x09. "Shift+" leaves an empty word, for which KeyCode gives 0, so it is
  // refused.
  for (;;) {
    const std::size_t plus = word.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = word.substr(0, plus);
    const int bit = SameLetters(modifier, "Shift") ? kShift
                    : SameLetters(modifier, "Ctrl") ? kCtrl
                    : SameLetters(modifier, "Alt")  ? kAlt
                                                    : 0;
    // A zero bit means an unknown or empty modifier, as in "+A"; a bit already set means the same
    // modifier was given twice.
    if (bit == 0 || (*modifiers & bit) != 0) return false;
    *modifiers |= bit;
    word.remove_prefix(plus + 1);
  }
  *code = KeyCode(word);
  return *code != 0;
}

// A screen coordinate: an integer of at most six digits, maybe negative (a point left
// of or above the screen is refused by the command, not the reader).
bool Coordinate(std::string_view word, int* out) {
  std::size_t i = !word.empty() && word[0] == '-' ? 1 : 0;
  // This refuses an empty word and a lone "-". Six digits at most keep the value within 999999, so
  // the sum below cannot overflow an int. `out` is written only on success.
  if (word.size() <= i || word.size() - i > 6) return false;
  int v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
  }
  *out = word[0] == '-' ? -v : v;
  return true;
}

// The words after the verb, where one in double quotes may hold blanks (the quotes
// kept, to tell it from a name; "#INDEX" may follow the closing one). False for a quote
// left open or followed by anything else.
bool TargetWords(std::string_view line, std::vector<std::string_view>* words) {
  // Works on the raw line, since Words would split "Sample rate" in two. The line `click "Sample
  // rate"#2` gives the single word `"Sample rate"#2`, quotes and index included.
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;  // the verb
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) return true;
    const std::size_t start = at;
    if (line[at] == '"') {
      // The next quote closes the text; there is no escape, so a text holding a double quote
      // cannot be written.
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      at = close + 1;
      if (at < line.size() && line[at] == '#') {
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      }
      if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
    } else {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    }
    words->push_back(line.substr(start, at - start));
  }
}

std::string TargetNeeds(std::string_view verb, bool points) {
  return std::string(verb) + " needs one control name (NAME, NAME#INDEX or \"TEXT\")" +
         (points ? std::string(" or a point X Y") : std::string());
}

// A pointer or control command's words after the verb: [--window WINDOW] then NAME,
// NAME#INDEX, "TEXT" or (with `points`) X Y; `more` words follow it, left in `rest`.
bool ParseTarget(std::string_view verb, std::string_view line, bool points, Command* c,
                 std::vector<std::string_view>* rest, std::string* error) {
  // Fields of `c` are filled as the words are read and may be partly set when this fails.
  // ParseLine passes its local Command, so its caller does not see them.
  const std::string what = TargetNeeds(verb, points);
  std::vector<std::string_view> w;
  if (!TargetWords(line, &w))
    return Fail(error, std::string(verb) + ": a quoted text needs its closing quote, then a blank or #INDEX");
  std::size_t at = 0;
  // The option is recognised only as the first word after the verb; `at` then points at the target
  // itself.
  if (!w.empty() && w[0] == "--window") {
    if (w.size() < 2 || !IsName(w[1])) return Fail(error, std::string(verb) + " --window needs a window's name");
    c->window = std::string(w[1]);
    at = 2;
  }
  if (at >= w.size()) return Fail(error, what);
  const std::string_view first = w[at];
  // NAME#INDEX or "TEXT"#INDEX: the index, from 1.
  auto index = [&](std::string_view word, std::size_t hash) {
    // Without a '#' the index stays 0, which means none was given. ControlText relies on this to
    // leave the '#' out again.
    if (hash == std::string_view::npos) return true;
    const std::string_view digits = word.substr(hash + 1);
    int n = 0;
    if (digits.empty() || digits.front() == '-' || !Coordinate(digits, &n) || n < 1 || n > 9999)
      return Fail(error, std::string(verb) + ": the index after # is a number from 1 to 9999");
    c->index = n;
    return true;
  };
  // Kept apart from `c` because the first word may read as a coordinate and the second not. In
  // "drag 10 0.5" the 10 is then taken as a control's name, and the command's x must stay
  // untouched.
  int x = 0, y = 0;
  if (first.front() == '"') {
    // In `"Sample rate"#2` the closing quote is at 12, so the text is the 11 characters from 1 and
    // the '#' is at 13.
    const std::size_t close = first.rfind('"');
    const std::string_view text = first.substr(1, close - 1);
    if (text.empty() || text.size() > 256 || !Utf8(text))
      return Fail(error, std::string(verb) + ": the quoted text must be 1 to 256 bytes of UTF-8");
    if (!index(first, close + 1 < first.size() ? close + 1 : std::string_view::npos)) return false;
    c->name = std::string(text);
    c->byText = true;
    ++at;
  } else if (points && at + 1 < w.size() && Coordinate(first, &x) && Coordinate(w[at + 1], &y)) {
    // Digits also make a valid name, but where points are allowed two integers in a row are read
    // as a point first. A point counts from the screen's corner, so a window given with it is
    // refused.
    if (!c->window.empty()) return Fail(error, std::string(verb) + " takes a point on the screen, not in a window");
    c->atPoint = true;
    c->x = x;
    c->y = y;
    at += 2;
  } else {
    // Without a '#' find gives npos, and substr then takes the whole word as the name.
    const std::size_t hash = first.find('#');
    const std::string_view name = first.substr(0, hash);
    if (!IsName(name)) return Fail(error, what);
    if (!index(first, hash)) return false;
    c->name = std::string(name);
    ++at;
  }
  // These words are views into the caller's line, like those of Words.
  rest->assign(w.begin() + static_cast<std::ptrdiff_t>(at), w.end());
  return true;
}

// `w` is the whole line's words with "wait" itself at 0. The verb is set by the caller; only the
// condition and its operands are set here.
bool ParseWait(const std::vector<std::string_view>& w, Command* out, std::string* error) {
  if (w.size() < 2) return Fail(error, "wait needs a condition");
  const std::string_view c = w[1];
  // Serves the conditions that stand alone, refusing any word after them.
  auto plain = [&](Condition condition) {
    if (w.size() != 2) return Fail(error, "wait " + std::string(c) + " takes nothing more");
    out->condition = condition;
    return true;
  };
  if (c == "shown") return plain(Condition::Shown);
  if (c == "hidden") return plain(Condition::Hidden);
  if (c == "tray") return plain(Condition::Tray);
  if (c == "no-tray") return plain(Condition::NoTray);
  if (c == "idle") return plain(Condition::Idle);
  if (c == "page") {
    if (w.size() != 3 || !IsName(w[2])) return Fail(error, "wait page needs one page name");
    out->condition = Condition::Page;
    out->name = std::string(w[2]);
    return true;
  }
  if (c == "value") {
    // "wait value Gain 0.5" has four words: Gain goes to `name`, and Fraction writes 0.5 straight
    // into `number`.
    if (w.size() != 4 || !IsName(w[2]) || !Fraction(w[3], &out->number))
      return Fail(error, "wait value needs a control name and a fraction from 0 to 1");
    out->condition = Condition::Value;
    out->name = std::string(w[2]);
    return true;
  }
  if (c == "volume") {
    if (w.size() != 3 || !Fraction(w[2], &out->number)) return Fail(error, "wait volume needs a fraction from 0 to 1");
    out->condition = Condition::Volume;
    return true;
  }
  return Fail(error, "unknown condition " + Quoted(c));
}

}  // namespace

bool ParseLine(std::string_view line, Command* out, bool* empty, std::string* error) {
  *empty = false;
  // Measured before the '\r' is dropped, so that byte counts towards the limit.
  if (line.size() > kMaxLineBytes) return Fail(error, "line longer than 4096 bytes");
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line) {
    // Bytes from 0x80 up pass here, because quoted control texts and menu items may be UTF-8; the
    // branches that take such text check it themselves.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return Fail(error, "control character in line");
  }
  const auto w = Words(line);
  // The '#' may follow leading blanks. `out` is left as it was for such a line, so the caller must
  // look at `empty` before using it.
  if (w.empty() || w[0].front() == '#') {
    *empty = true;
    return true;
  }
  // Filled step by step and moved to `out` only at the end, so a line that fails leaves the
  // caller's Command unchanged.
  Command c;
  c.text = std::string(line);
  const std::string_view verb = w[0];
  auto nameOnly = [&](Verb v, const char* what) {
    if (w.size() != 2 || !IsName(w[1])) return Fail(error, std::string(verb) + " needs one " + what);
    c.verb = v;
    c.name = std::string(w[1]);
    return true;
  };
  auto bare = [&](Verb v) {
    if (w.size() != 1) return Fail(error, std::string(verb) + " takes nothing more");
    c.verb = v;
    return true;
  };
  // A command on a control (or a point): nothing after it.
  auto onControl = [&](Verb v, bool points) {
    // Parses `line` anew instead of using `w`, whose words are wrong as soon as a quoted text
    // holds a blank. Words left over after the target are an error.
    std::vector<std::string_view> rest;
    if (!ParseTarget(verb, line, points, &c, &rest, error)) return false;
    if (!rest.empty()) return Fail(error, TargetNeeds(verb, points));
    c.verb = v;
    return true;
  };
  // Each branch below either sets this or returns through a failure. Where a helper gives false it
  // has already written the reason, so nothing is added at the end.
  bool ok = false;
  if (verb == "click") {
    ok = onControl(Verb::Click, true);
  } else if (verb == "rclick") {
    ok = onControl(Verb::RightClick, true);
  } else if (verb == "dblclick") {
    ok = onControl(Verb::DoubleClick, true);
  } else if (verb == "controls") {
    ok = bare(Verb::Controls);
  } else if (verb == "type") {
    // Taken from the raw line because joining the words again would lose runs of blanks in the
    // text.
    const std::string_view text = Rest(line);
    if (text.empty()) return Fail(error, "type needs the text to type");
    if (!PrintableAscii(text)) return Fail(error, "type takes printable ASCII text only");
    c.verb = Verb::Type;
    c.argument = std::string(text);
    ok = true;
  } else if (verb == "key") {
    if (w.size() != 2 || !ParseKey(w[1], &c.key, &c.modifiers))
      return Fail(error, "key needs one key name (Enter, Escape, Tab, Up, F1, A ...), after Shift+ Ctrl+ Alt+ if held");
    c.verb = Verb::Key;
    ok = true;
  } else if (verb == "tray") {
    if (w.size() != 2 || (w[1] != "left" && w[1] != "right" && w[1] != "double"))
      return Fail(error, "tray needs left, right or double");
    c.verb = Verb::Tray;
    c.tray = w[1] == "left" ? TrayClick::Left : w[1] == "right" ? TrayClick::Right : TrayClick::Double;
    ok = true;
  } else if (verb == "menu") {
    // Alone it names the shown menu's items; with an item it clicks that one.
    const std::string_view item = Rest(line);
    if (w.size() >= 2 && item.empty()) return Fail(error, "menu needs an item's name or text");
    if (!Utf8(item)) return Fail(error, "menu item is not UTF-8 text");
    c.verb = Verb::Menu;
    c.argument = std::string(item);
    ok = true;
  } else if (verb == "dismiss") {
    ok = bare(Verb::Dismiss);
  } else if (verb == "rect") {
    ok = onControl(Verb::Rect, false);
  } else if (verb == "state") {
    ok = onControl(Verb::State, false);
  } else if (verb == "page") {
    ok = w.size() == 1 ? bare(Verb::Page) : nameOnly(Verb::Page, "page name");
  } else if (verb == "drag") {
    // drag CONTROL FRACTION | drag X Y TO-X TO-Y
    std::vector<std::string_view> rest;
    if (!ParseTarget(verb, line, true, &c, &rest, error)) return false;
    // The target's form decides what must follow. "drag 10 20 300 20" is a point and leaves 300
    // and 20 as its end; "drag Gain 0.5" leaves one word, the fraction.
    if (c.atPoint) {
      ok = rest.size() == 2 && Coordinate(rest[0], &c.toX) && Coordinate(rest[1], &c.toY);
      if (!ok) return Fail(error, "drag from a point needs the point it ends at (X Y TO-X TO-Y)");
    } else {
      ok = rest.size() == 1 && Fraction(rest[0], &c.number);
      if (!ok) return Fail(error, "drag needs a control and a fraction from 0 to 1");
    }
    c.verb = Verb::Drag;
  } else if (verb == "knob") {
    ok = w.size() == 2 && Fraction(w[1], &c.number);
    if (!ok) return Fail(error, "knob needs a value from 0 to 1");
    c.verb = Verb::Knob;
  } else if (verb == "shot") {
    const bool window = w.size() >= 2 && w[1] == "--window";
    if (window && (w.size() != 4 || !IsName(w[2])))
      return Fail(error, "shot --window needs a window's name and a file name");
    // Two words are wanted without a window and four with one, the file name being last in both
    // forms.
    if (w.size() != (window ? 4u : 2u) || !IsShotFile(w.back()))
      return Fail(error, "shot needs a file name ending .png (no folder)");
    c.verb = Verb::Shot;
    if (window) c.window = std::string(w[2]);
    c.name = std::string(w.back());
    ok = true;
  } else if (verb == "volume") {
    // volume [playback|capture|shown] [master|CHANNEL]: the endpoint in `name` (shown:
    // the one the shown page acts on), the channel in `number` (-1 the master).
    c.verb = Verb::Volume;
    c.name = "playback";
    c.number = -1;
    // `at` steps over each optional word that is recognised, so "volume capture 1" ends with
    // `name` capture, `number` 1 and `at` equal to the word count.
    std::size_t at = 1;
    if (at < w.size() && (w[at] == "playback" || w[at] == "capture" || w[at] == "shown")) c.name = std::string(w[at++]);
    if (at < w.size() && w[at] != "master") {
      int channel = -1;
      const auto [end, fault] = std::from_chars(w[at].data(), w[at].data() + w[at].size(), channel);
      // The whole word must be used up, so "3x" is refused, and a number too large for an int
      // comes back as a fault. "-1" is refused too: the master is reached only by its word or by
      // leaving the channel out.
      if (fault != std::errc() || end != w[at].data() + w[at].size() || channel < 0 || channel > 31)
        return Fail(error, "volume takes playback, capture or shown, then master or a channel from 0 to 31");
      c.number = channel;
    }
    if (at < w.size()) ++at;
    // Words left over mean too many were given, or that they stood in the wrong order.
    if (at != w.size()) return Fail(error, "volume takes playback, capture or shown, then master or a channel from 0 to 31");
    ok = true;
  } else if (verb == "property") {
    // property [playback|capture|shown] NAME [master|CHANNEL]: the endpoint in `name`,
    // the property in `argument`, the aux integer in `number` (a channel, -1 the
    // master; 0 when none is given).
    static constexpr const char* kForm = "property takes playback, capture or shown, a property's name, then master or a channel from 0 to 31";
    c.verb = Verb::Property;
    c.name = "playback";
    // Unlike for `volume`, a missing channel gives 0 and not -1; the master has to be named.
    c.number = 0;
    std::size_t at = 1;
    // An endpoint word in first place is taken as the endpoint, so a property of that same name
    // needs an endpoint written before it.
    if (at < w.size() && (w[at] == "playback" || w[at] == "capture" || w[at] == "shown")) c.name = std::string(w[at++]);
    if (at >= w.size() || !IsName(w[at])) return Fail(error, kForm);
    c.argument = std::string(w[at++]);
    if (at < w.size()) {
      // Starts at -1 so that "master", which skips the number's parsing, stores the master's
      // value. "property shown Gain 2" ends with `name` shown, `argument` Gain and `number` 2.
      int channel = -1;
      if (w[at] != "master") {
        const auto [end, fault] = std::from_chars(w[at].data(), w[at].data() + w[at].size(), channel);
        if (fault != std::errc() || end != w[at].data() + w[at].size() || channel < 0 || channel > 31)
          return Fail(error, kForm);
      }
      c.number = channel;
      ++at;
    }
    if (at != w.size()) return Fail(error, kForm);
    ok = true;
  } else if (verb == "unrouted") {
    ok = bare(Verb::Unrouted);
  } else if (verb == "memory") {
    ok = bare(Verb::Memory);
  } else if (verb == "launched") {
    ok = bare(Verb::Launched);
  } else if (verb == "unplug") {
    ok = bare(Verb::Unplug);
  } else if (verb == "plug") {
    ok = bare(Verb::Plug);
  } else if (verb == "lint") {
    // lint [--lang TAG] [NAME] | lint --window NAME
    if (w.size() > 1 && w[1] == "--window") {
      if (w.size() != 3 || !IsName(w[2])) return Fail(error, "lint --window needs one shown window's name");
      c.verb = Verb::Lint;
      c.window = std::string(w[2]);
      ok = true;
    }
    // Where the optional page name would stand: 1, or 3 after "--lang TAG". "lint --lang de-DE
    // SpeakerEQ" has 4 words, which is `at` + 1, so the last is the page. The tests of `ok` skip
    // all this once the --window form has matched.
    std::size_t at = 1;
    if (!ok && w.size() > 1 && w[1] == "--lang") {
      if (w.size() < 3 || !IsName(w[2])) return Fail(error, "lint --lang needs a language tag (de-DE)");
      c.argument = std::string(w[2]);
      at = 3;
    }
    if (!ok && (w.size() > at + 1 || (w.size() == at + 1 && !IsName(w[at]))))
      return Fail(error, "lint takes at most one page name, after --lang TAG if given");
    if (!ok && w.size() == at + 1) c.name = std::string(w[at]);
    c.verb = Verb::Lint;
    ok = true;
  } else if (verb == "quit") {
    ok = bare(Verb::Quit);
  } else if (verb == "wait") {
    c.verb = Verb::Wait;
    ok = ParseWait(w, &c, error);
  } else {
    // The verb may be almost as long as the line, so the message shows its first 32 bytes at most.
    return Fail(error, "unknown command " + Quoted(verb.size() > 32 ? verb.substr(0, 32) : verb));
  }
  if (ok) *out = std::move(c);
  return ok;
}

bool ParseScript(std::string_view text, std::vector<Command>* out, std::string* error) {
  if (text.size() > kMaxScriptBytes) return Fail(error, "script longer than 1 MiB");
  // Collected apart so that one bad line leaves the caller's list as it was.
  std::vector<Command> commands;
  std::size_t at = 0;
  // Empty and comment lines are counted too, so the number in an error matches the script file. A
  // line break at the very end starts no further line.
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its line break. `at` then becomes one past the size, which ends the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    Command c;
    bool empty = false;
    std::string why;
    if (!ParseLine(text.substr(at, end - at), &c, &empty, &why)) {
      return Fail(error, "line " + std::to_string(number) + ": " + why);
    }
    if (!empty) commands.push_back(std::move(c));
    at = end + 1;
  }
  *out = std::move(commands);
  return true;
}

std::string ControlText(const Command& c) {
  // A command at a point has no name, so this comes first. For a drag it gives the starting point
  // only.
  if (c.atPoint) return std::to_string(c.x) + " " + std::to_string(c.y);
  const std::string name = c.byText ? "\"" + c.name + "\"" : c.name;
  // The '#' follows the closing quote, the form ParseTarget reads back. The window is not part of
  // the text.
  return c.index > 0 ? name + "#" + std::to_string(c.index) : name;
}

// The fraction of a `value` or `volume` wait is left out; only the condition and the name it
// concerns are given.
std::string ConditionText(const Command& wait) {
  switch (wait.condition) {
    case Condition::Shown: return "shown";
    case Condition::Hidden: return "hidden";
    case Condition::Tray: return "tray";
    case Condition::NoTray: return "no-tray";
    case Condition::Idle: return "idle";
    case Condition::Page: return "page " + wait.name;
    case Condition::Value: return "value " + wait.name;
    case Condition::Volume: return "volume";
  }
  return "";
}

}  // namespace varen_panel
