// What the journeys read besides the panel's answers: a file whole, the devices
// `varen-panel --list` offers, the devices the panel was tried on, and the skin's
// endpoint rows. One copy for every journey program.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace panel_journeys {

// The file's bytes; empty when it cannot be read.
inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The devices `--list` offers, by name (each line's first word), in its order.
inline std::vector<std::string> ListedDevices() {
  std::vector<std::string> names;
  FILE* list = popen((std::string("'") + VAREN_PANEL_PATH + "' --list").c_str(), "r");
  if (list == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::istringstream words(line);
    std::string name;
    if (words >> name) names.push_back(name);
  }
  pclose(list);
  return names;
}

// The devices the panel was tried on as a person meets it; a recording missing from
// this machine is left out by the journeys (it is not listed).
inline constexpr const char* kTriedDevices[] = {"uac2-device",
                                                "uac1-hercules-dj-console-0x06f8-0xb000",
                                                "uac1-headset",
                                                "uac1-headset-terminal",
                                                "birch",
                                                "rowan",
                                                "alder",
                                                "uac1-logitech-g633-0x046d-0x0a5c"};

#ifdef VAREN_ENDPOINT_TABLE
// The endpoint rows of the skin: each row's entry, which opens its jack menu (the
// light row opens no jack menu and is left out).
inline std::vector<std::string> RowEntries() {
  std::vector<std::string> entries;
  std::istringstream in(Read(VAREN_ENDPOINT_TABLE));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 7 && w[4] != "led") entries.push_back(w[2]);
  }
  return entries;
}
#endif

}  // namespace panel_journeys
