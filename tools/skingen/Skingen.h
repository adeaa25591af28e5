// skingen: lays out the control panel's program folder from resources/: draws the
// default skin's images (images.txt), expands the repetitive markup from the endpoint
// table (endpoints.txt), copies the authored markup and language files and makes the
// test sounds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace skingen {

struct Options {
  bool keepIconPngs = true;  // beside each .ico, the PNG of every entry (for comparisons)
};

// Splits a description line into blank-separated fields; a line whose first field
// begins with "#" is a comment and gives none.
std::vector<std::string> Fields(const std::string& line);

void DrawImage(const std::vector<std::string>& fields, const std::filesystem::path& skin, const Options& opt);

// One row of the endpoint table.
struct Endpoint {
  std::string key, panel, menu, defaultControl, direction, icon;
  std::vector<std::string> pages;
};
std::vector<Endpoint> ReadEndpoints(const std::filesystem::path& file);
// Writes the device list's rows into the template's "<!--@ROWS@-->" line, one jack
// menu per endpoint and, from each "apoEndpoint<feature>.skn.in", the page of every
// endpoint whose page list holds it.
void ExpandMarkup(const std::vector<Endpoint>& endpoints, const std::filesystem::path& templates,
                  const std::filesystem::path& skin);

// The wave files of the test-sound player in `soundFolder` (the program folder's
// "sound\"): the eight speaker tests, "KaroFX/" the voice previews, "Vol/" the tones.
void WriteSounds(const std::filesystem::path& soundFolder);

}  // namespace skingen
