// Any bytes as a varen-panel script: a script is taken whole or refused with a line
// number; every command taken says again what it said when its own line is read
// again; names hold only the skin's characters, numbers lie within 0..1, a shot's
// file is a plain name ending ".png" (it never reaches outside the output folder),
// typed text is printable ASCII, a menu item well-formed UTF-8 text, and a key a known
// key code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Script.h"

namespace {

using namespace varen_panel;

void Check(bool holds) {
  if (!holds) std::abort();
}

bool SkinName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-'))
      return false;
  }
  return true;
}

bool Utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || i + more >= text.size() + (more == 0 ? 1 : 0)) return false;
    unsigned int point = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    static constexpr unsigned int kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

bool KnownKey(int key) {
  return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') || (key >= 0x70 && key <= 0x7B) ||
         (key >= 0x21 && key <= 0x28) || key == 0x0D || key == 0x1B || key == 0x09 || key == 0x20 || key == 0x08 ||
         key == 0x2D || key == 0x2E;
}

void CheckCommand(const Command& c) {
  switch (c.verb) {
    case Verb::Click:
    case Verb::RightClick:
    case Verb::DoubleClick:
    case Verb::Rect:
    case Verb::State:
      Check(SkinName(c.name));
      break;
    case Verb::Type:
      Check(!c.argument.empty());
      for (char ch : c.argument) Check(ch >= 0x20 && ch <= 0x7E);
      break;
    case Verb::Menu:
      Check(Utf8(c.argument));  // empty: the shown menu's items asked for
      for (char ch : c.argument) Check((static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') && ch != 0x7F);
      break;
    case Verb::Key:
      Check(KnownKey(c.key) && (c.modifiers & ~(kShift | kCtrl | kAlt)) == 0);
      break;
    case Verb::Page:
      Check(c.name.empty() || SkinName(c.name));
      break;
    case Verb::Drag:
      Check(SkinName(c.name) && c.number >= 0 && c.number <= 1);
      break;
    case Verb::Knob:
      Check(c.number >= 0 && c.number <= 1);
      break;
    case Verb::Shot:
      Check(SkinName(c.name) && c.name.front() != '.' && c.name.size() > 4 &&
            c.name.compare(c.name.size() - 4, 4, ".png") == 0);
      Check(c.window.empty() || SkinName(c.window));
      break;
    case Verb::Wait:
      if (c.condition == Condition::Page) Check(SkinName(c.name));
      if (c.condition == Condition::Value) Check(SkinName(c.name));
      if (c.condition == Condition::Value || c.condition == Condition::Volume) Check(c.number >= 0 && c.number <= 1);
      break;
    default:
      break;
  }
  Command again;
  bool empty = true;
  std::string error;
  Check(ParseLine(c.text, &again, &empty, &error) && !empty);
  Check(again.verb == c.verb && again.condition == c.condition && again.name == c.name && again.number == c.number);
  Check(again.window == c.window && again.argument == c.argument && again.key == c.key &&
        again.modifiers == c.modifiers && again.tray == c.tray);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Command> script;
  std::string error;
  if (ParseScript(text, &script, &error)) {
    for (const Command& c : script) CheckCommand(c);
  } else {
    Check(error.rfind("line ", 0) == 0 || error.rfind("script ", 0) == 0);
  }
  // The first line alone, as a control line.
  Command c;
  bool empty = false;
  const std::string_view line = text.substr(0, text.find('\n'));
  if (ParseLine(line, &c, &empty, &error) && !empty) CheckCommand(c);
  return 0;
}
