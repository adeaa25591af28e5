// The command line of varen-panel: its options, their usage text and their reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace varen_panel {

struct Options {
  std::string device = "uac2-device";
  std::string page;
  std::string script;
  bool control = false;
  std::filesystem::path out = ".";
  std::filesystem::path program = VAREN_PANEL_PROGRAM;
  std::u16string switches;
  bool list = false;
  bool help = false;
  bool virtualClock = false;
  // --monkey SEED COUNT: the random journey (Monkey.cpp) instead of a script.
  bool monkey = false;
  std::uint64_t monkeySeed = 0;
  int monkeySteps = 0;
};

void Usage(std::FILE* to);
// The options of a command line; `error` names the first fault (empty when none).
Options Parse(int argc, char** argv, std::string* error);

}  // namespace varen_panel
