// The command line of varen-panel: its options, their usage text and their reader.
#pragma once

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
};

void Usage(std::FILE* to);
// The options of a command line; `error` names the first fault (empty when none).
Options Parse(int argc, char** argv, std::string* error);

}  // namespace varen_panel
