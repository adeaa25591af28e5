// The repetitive markup of the default skin, expanded from the endpoint table: the 14
// rows of the device list, the 14 jack menus and every endpoint's feature pages that
// have a description in the templates (the first page, the equaliser, bass and treble,
// the sample rate, karaoke, environment and the branded level effects).
#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Skingen.h"

namespace skingen {
namespace {

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

constexpr int kRowPitch = 40;

// One row of the device list: a panel named for the row, holding the endpoint's
// entry (its first child, whose tooltip the list extends with the device name) and
// its default-device indicator. Entries form one group; the playback and the
// recording indicators one group each.
std::string Row(const Endpoint& e, int index) {
  std::ostringstream s;
  std::string group = e.direction == "out" ? "DefaultPlayback" : e.direction == "in" ? "DefaultRecording" : "DefaultLED";
  s << "    <Canvas Name=\"" << e.panel << "\" Left=\"0\" Top=\"" << index * kRowPitch
    << "\" Width=\"150\" Height=\"36\">\n"
    << "      <RadioButton Name=\"" << e.menu << "\" GroupName=\"DeviceEntries\" Left=\"0\" Top=\"0\" Width=\"124\""
    << " Height=\"36\" Tooltip=\"ml_Device_" << e.key << "\" Text=\"ml_Device_" << e.key << "\""
    << " Style=\"DeviceEntry\"/>\n"
    << "      <RadioButton Name=\"" << e.defaultControl << "\" GroupName=\"" << group
    << "\" Left=\"128\" Top=\"10\" Width=\"16\" Height=\"16\" Tooltip=\"ml_Device_Default\" Style=\"DefaultMark\""
    << (e.direction == "led" ? " Visibility=\"Hidden\"" : "") << "/>\n"
    << "    </Canvas>\n";
  return s.str();
}

std::string JackMenu(const Endpoint& e) {
  std::ostringstream s;
  s << "<SkinMenu Background=\"#FF222A3A\" Border.Color=\"#FF4A5A7A\" Border=\"1\" Margin.Item=\"4,4,4,4\""
       " MaxWidth=\"220\" Opacity=\"0.96\">\n";
  std::vector<std::string> items = e.pages;
  if (e.direction == "out") items.push_back("NahimicAudioEffects");
  if (e.direction == "in") items.push_back("NahimicMicEffects");
  for (const std::string& page : items) {
    std::string feature = page.rfind(e.key, 0) == 0 ? page.substr(e.key.size()) : page;
    s << "  <SkinMenuItem Name=\"" << page << "\" Content=\"ml_Page_" << feature << "\" Height=\"24\""
      << " Normal.Text.Foreground=\"#FFE0E6F0\" Over.Text.Foreground=\"#FFFFFFFF\" Over.Background=\"#FF2F6FB0\"/>\n";
  }
  s << "</SkinMenu>\n";
  return s.str();
}

// The setting page's two-channel choice: "HeadPhone" on the headphone and headset
// pages, "Channels2" elsewhere.
std::string TwoChannelChoice(const Endpoint& e) {
  const bool headphone = e.key == "HeadPhone" || e.key == "Headset";
  const std::string name = headphone ? "HeadPhone" : "Channels2";
  return "<Canvas Name=\"Canvas_" + name + "\" Left=\"0\" Top=\"20\" Width=\"120\" Height=\"20\">\n"
         "      <RadioButton Name=\"" + name + "\" GroupName=\"Channels\" Left=\"0\" Top=\"2\" Width=\"16\" Height=\"16\""
         " Style=\"RadioSetting\"/>\n"
         "      <TextBlock Name=\"" + name + "_Text\" Left=\"20\" Top=\"2\" Width=\"100\" Height=\"16\"" +
         " Text.HorizontalAlignment=\"Left\" Text=\"ml_Setting_" +
         name + "\"/>\n    </Canvas>";
}

}  // namespace

std::vector<Endpoint> ReadEndpoints(const std::filesystem::path& file) {
  std::vector<Endpoint> out;
  std::istringstream in(ReadText(file));
  std::string line;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (f.empty()) continue;
    if (f.size() < 7) throw std::runtime_error("endpoint row too short: " + line);
    Endpoint e{f[0], f[1], f[2], f[3], f[4], f[5], {}};
    if (e.direction != "out" && e.direction != "in" && e.direction != "led")
      throw std::runtime_error("bad direction in " + line);
    e.pages.assign(f.begin() + 6, f.end());
    out.push_back(e);
  }
  return out;
}

void ExpandMarkup(const std::vector<Endpoint>& endpoints, const std::filesystem::path& templates,
                  const std::filesystem::path& skin) {
  std::string rows;
  for (size_t i = 0; i < endpoints.size(); ++i) rows += Row(endpoints[i], static_cast<int>(i));
  std::string list = ReadText(templates / "PanelDeviceList.skn.in");
  if (list.find("<!--@ROWS@-->\n") == std::string::npos) throw std::runtime_error("no @ROWS@ line in the list");
  WriteText(skin / "PanelDeviceList.skn", Replace(list, "<!--@ROWS@-->\n", rows));
  for (const Endpoint& e : endpoints) WriteText(skin / (e.menu + ".skn"), JackMenu(e));
  // One description per feature page, "apoEndpoint<feature>.skn.in": written as
  // "apo<endpoint><feature>.skn" for every endpoint whose pages hold that page. A page
  // that goes by several feature words names them all: "apoEndpoint<a>+<b>.skn.in"; one
  // for playback endpoints only ends ".out.skn.in", one for recording endpoints only
  // ".in.skn.in"; one for some endpoints only names their keys:
  // "apoEndpoint<a>.<key>,<key>.skn.in". A page such a template wrote is not written
  // again by the general one (the qualified names sort first).
  std::vector<std::filesystem::path> pageTemplates;
  for (const auto& entry : std::filesystem::directory_iterator(templates)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("apoEndpoint", 0) == 0 && file.size() > 18 && file.compare(file.size() - 7, 7, ".skn.in") == 0)
      pageTemplates.push_back(entry.path());
  }
  std::sort(pageTemplates.begin(), pageTemplates.end());
  std::set<std::string> written;
  for (const auto& path : pageTemplates) {
    const std::string file = path.filename().string();
    std::string features = file.substr(11, file.size() - 11 - 7);
    const bool playbackOnly = features.size() > 4 && features.compare(features.size() - 4, 4, ".out") == 0;
    if (playbackOnly) features.resize(features.size() - 4);
    const bool recordingOnly = features.size() > 3 && features.compare(features.size() - 3, 3, ".in") == 0;
    if (recordingOnly) features.resize(features.size() - 3);
    std::vector<std::string> only;
    if (const size_t dot = features.find('.'); dot != std::string::npos) {
      for (size_t begin = dot + 1; begin <= features.size();) {
        size_t end = features.find(',', begin);
        if (end == std::string::npos) end = features.size();
        if (end > begin) only.push_back(features.substr(begin, end - begin));
        begin = end + 1;
      }
      features.resize(dot);
    }
    const std::string page = ReadText(path);
    for (size_t begin = 0; begin <= features.size();) {
      size_t end = features.find('+', begin);
      if (end == std::string::npos) end = features.size();
      const std::string feature = features.substr(begin, end - begin);
      begin = end + 1;
      if (feature.empty()) continue;
      for (const Endpoint& e : endpoints) {
        if (playbackOnly && e.direction != "out") continue;
        if (recordingOnly && e.direction != "in") continue;
        if (!only.empty() && std::find(only.begin(), only.end(), e.key) == only.end()) continue;
        if (std::find(e.pages.begin(), e.pages.end(), e.key + feature) == e.pages.end()) continue;
        std::string text = Replace(page, "@PAGE@", e.key + feature);
        text = Replace(text, "@KEY@", e.key);
        text = Replace(text, "@ICON@", e.icon);
        text = Replace(text, "<!--@TWO@-->", TwoChannelChoice(e));
        // Only the headphone amplifier's pages hide its box themselves, where the device
        // has none; the others never show it.
        text = Replace(text, "@AMPLIFIER@", e.key == "HeadPhone" || e.key == "Headset" ? "" : " Visibility=\"Hidden\"");
        if (!written.insert(e.key + feature).second) continue;
        WriteText(skin / ("apo" + e.key + feature + ".skn"), text);
      }
    }
  }
}

}  // namespace skingen
