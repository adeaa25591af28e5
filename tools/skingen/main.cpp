// skingen RESOURCES OUT: lays the control panel's program folder out in OUT from the
// resources folder: OUT/Skin/Lumetra/ (markup, expanded markup, images),
// OUT/lang/<tag>/ (language files), OUT/Information.info (the module list of the
// information dialog), OUT/profile/ with OUT/FactoryDefault.xml (the entry template
// and the built-in profiles) and OUT/sound/ (the test sounds). Exit status 0 on success, 1
// with a one-line message on any error.
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Skingen.h"

namespace fs = std::filesystem;

namespace skingen {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) {
    if (out.empty() && f[0] == '#') break;  // a comment line (colours are "#..." too)
    out.push_back(f);
  }
  return out;
}

}  // namespace skingen

namespace {

// Copies the files of `from` with one of `extensions`, keeping the folder layout.
void CopyTree(const fs::path& from, const fs::path& to, const std::vector<std::string>& extensions) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    bool wanted = false;
    for (const auto& e : extensions) wanted |= ext == e;
    if (!wanted) continue;
    fs::path target = to / fs::relative(entry.path(), from);
    fs::create_directories(target.parent_path());
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: skingen RESOURCES OUT\n";
    return 1;
  }
  try {
    fs::path resources = argv[1], out = argv[2];
    fs::path skinSource = resources / "skin", skin = out / "Skin" / "Lumetra";
    fs::create_directories(skin);
    CopyTree(skinSource / "Lumetra", skin, {".skn"});
    CopyTree(resources / "lang", out / "lang", {".xaml"});
    fs::copy_file(resources / "Information.info", out / "Information.info", fs::copy_options::overwrite_existing);
    CopyTree(resources / "profile", out / "profile", {".skn", ".profile"});
    fs::copy_file(resources / "FactoryDefault.xml", out / "FactoryDefault.xml", fs::copy_options::overwrite_existing);
    skingen::ExpandMarkup(skingen::ReadEndpoints(skinSource / "endpoints.txt"), skinSource / "templates", skin);
    skingen::WriteSounds(out / "sound");
    std::ifstream images(skinSource / "images.txt");
    if (!images) throw std::runtime_error("cannot read images.txt");
    skingen::Options opt;
    for (std::string line; std::getline(images, line);) {
      auto f = skingen::Fields(line);
      if (!f.empty()) skingen::DrawImage(f, skin, opt);
    }
  } catch (const std::exception& e) {
    std::cerr << "skingen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
