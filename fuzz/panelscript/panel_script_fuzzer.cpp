// Any bytes as a varen-panel script: a script is taken whole or refused with a line
// number; every command taken says again what it said when its own line is read
// again; names hold only the skin's characters, numbers lie within 0..1, and a shot's
// file is a plain name ending ".png" (it never reaches outside the output folder).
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

void CheckCommand(const Command& c) {
  switch (c.verb) {
    case Verb::Click:
    case Verb::Rect:
      Check(SkinName(c.name));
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
