// effecttables: writes the coefficient tables of the driver's effects engine as C++
// sources (read-only data of the driver image).
//
//   effecttables [--sofa FILE] OUTPUT_FOLDER
//
// Writes HrtfTables.cpp, ConvolverDirectTables.cpp, ConvolverTailTables.cpp and
// RoomTables.cpp into OUTPUT_FOLDER. The output depends only on the SOFA file (the
// MIT KEMAR normal-pinna set that libmysofa installs): every random choice comes from
// fixed seeds and nothing reads the time or the machine, so a rerun writes the same
// bytes. How each table is made is described in Tables.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "Tables.h"

int main(int argc, char** argv) {
  std::string sofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sofa") == 0 && i + 1 < argc) {
      sofa = argv[++i];
    } else if (argv[i][0] == '-' || !out.empty()) {
      std::fprintf(stderr, "usage: effecttables [--sofa FILE] OUTPUT_FOLDER\n");
      return 2;
    } else {
      out = argv[i];
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: effecttables [--sofa FILE] OUTPUT_FOLDER\n");
    return 2;
  }
  effecttables::HrirSet hrir44;
  effecttables::HrirSet hrir48;
  std::string error;
  if (!hrir44.Open(sofa, 44100, &error) || !hrir48.Open(sofa, 48000, &error)) {
    std::fprintf(stderr, "effecttables: %s\n", error.c_str());
    return 1;
  }
  const std::string outputs[] = {
      effecttables::WriteHrtfTables(hrir44, hrir48),
      effecttables::WriteConvolverDirectTables(hrir44),
      effecttables::WriteConvolverTailTables(hrir44),
      effecttables::WriteRoomTables(),
  };
  const char* names[] = {"HrtfTables.cpp", "ConvolverDirectTables.cpp", "ConvolverTailTables.cpp", "RoomTables.cpp"};
  for (int i = 0; i < 4; ++i) {
    const std::string path = out + "/" + names[i];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "effecttables: cannot write %s\n", path.c_str());
      return 1;
    }
    const bool ok = std::fwrite(outputs[i].data(), 1, outputs[i].size(), f) == outputs[i].size();
    if (std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "effecttables: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
